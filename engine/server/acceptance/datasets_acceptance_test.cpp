// The dataset components over a remote session of the shop's server: a
// session component on the server's port as Pisar, a database component on
// "Trgovina", a table component on Promet and a query component with
// parameters; what they write is what a local session reads afterwards.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/rezezo_table.h"
#include "engine/server/acceptance/shop_testsupport.h"
#include "engine/server/testing/local_folder.h"

namespace {

using namespace rezezo;
using namespace rezezo::dataset;
using namespace rezezo::server::acceptance;

// Zaporedje -> Opomba of client Stranka's records, read by Dataset.
std::map<std::int64_t, std::string> SalesOf(TDataSet& Dataset) {
    // Takes in whatever records Dataset yields, without filtering by client. Records with the same
    // Zaporedje would fall together into one entry, and the map sorts by key, so a comparison
    // covers contents and not reading order. Dataset is left at its end, and callers must position
    // it again.
    std::map<std::int64_t, std::string> Seen;
    for (Dataset.First(); !Dataset.Eof(); Dataset.Next())
        Seen[Dataset.FieldByName("Zaporedje")->AsInteger()] = Dataset.FieldByName("Opomba")->AsString();
    return Seen;
}

// Members are built in the order they are declared and destroyed in reverse: the server child
// exists before the component layer and outlives it. Swapping Shop and Layer would break the fork
// rule noted below.
class ShopDatasets : public ::testing::Test {
protected:
    ShopDatasets() : Shop(Options()) {}
    // Static because it runs while the first member is still being initialised.
    static TShopOptions Options() {
        TShopOptions Given;
        Given.OwnEngine = false;
        return Given;
    }
    // Forked before the layer installs this process's engine.
    TShopServer Shop;
    std::unique_ptr<TComponentLayer> Layer = std::make_unique<TComponentLayer>();
};

TEST_F(ShopDatasets, TablesAndQueriesOfARemoteSessionWriteWhatALocalSessionReads) {
    // Sale 2 is missing because it is renumbered to 20 and then deleted. Sale 3 is posted without
    // an Opomba and reads back as an empty string, and 4 comes from the query.
    const std::map<std::int64_t, std::string> Expected = {{1, "prva"}, {3, ""}, {4, "s parametrom"}};
    {
        TREZEZOSession Remote(nullptr);
        // The components find each other by name: the database, the table and both queries each
        // give this session name, so it is set before any of them is opened.
        Remote.SetSessionName("Oddaljena");
        Remote.SetSessionType(TSessionType::stRemote);
        Remote.SetRemoteAddress("127.0.0.1");
        Remote.SetRemotePort(Shop.MainPort());
        Remote.SetRemoteUser(WriterUser);
        Remote.SetRemotePassword(WriterPassword);
        Remote.SetActive(true);
        TREZEZODatabase Database(nullptr);
        Database.SetSessionName("Oddaljena");
        // "TRG" is the name the table and the queries use on this side; SetRemoteDatabase ties it
        // to the server's own database name.
        Database.SetDatabaseName("TRG");
        Database.SetRemoteDatabase(ShopDatabase);
        Database.Open();

        TREZEZOTable Promet(nullptr);
        Promet.SetSessionName("Oddaljena");
        Promet.SetDatabaseName("TRG");
        Promet.SetTableName("Promet");
        Promet.Open();
        for (int Sequence = 1; Sequence <= 3; ++Sequence) {
            Promet.Append();
            Promet.FieldByName("Stranka")->SetAsInteger(5);
            Promet.FieldByName("Zaporedje")->SetAsInteger(Sequence);
            if (Sequence == 1) Promet.FieldByName("Opomba")->SetAsString("prva");
            Promet.Post();
        }
        // Edit the second into 4, then delete it.
        ASSERT_EQ(SalesOf(Promet).size(), 3u);
        // SalesOf has just run the table to its end, so the second record is reached again from
        // the first.
        Promet.First();
        Promet.Next();
        Promet.Edit();
        Promet.FieldByName("Zaporedje")->SetAsInteger(20);
        Promet.Post();
        EXPECT_EQ(SalesOf(Promet).count(20), 1u);
        // Delete acts on the current record, and SalesOf has moved the table again. The loop looks
        // for 20 from the start and stops on it, or at the end if it isn't there.
        for (Promet.First(); !Promet.Eof() && Promet.FieldByName("Zaporedje")->AsInteger() != 20;) Promet.Next();
        Promet.Delete();

        TREZEZOQuery Insert(nullptr);
        Insert.SetSessionName("Oddaljena");
        Insert.SetDatabaseName("TRG");
        Insert.SQL().SetText("INSERT INTO Promet (Stranka, Zaporedje, Opomba) VALUES (:s, :z, :o)");
        Insert.ParamByName("s")->SetParamInteger(5);
        Insert.ParamByName("z")->SetParamInteger(4);
        Insert.ParamByName("o")->SetParamMemo("s parametrom");
        Insert.ExecSQL();
        EXPECT_EQ(Insert.RowsAffected(), 1);

        TREZEZOQuery Select(nullptr);
        Select.SetSessionName("Oddaljena");
        Select.SetDatabaseName("TRG");
        Select.SQL().SetText("SELECT Zaporedje, Opomba FROM Promet WHERE Stranka = :s ORDER BY Zaporedje");
        Select.ParamByName("s")->SetParamInteger(5);
        Select.Open();
        EXPECT_EQ(SalesOf(Select), Expected);
        Select.Close();
        // The insert went through a query component, so the table component is refreshed before it
        // is read again.
        Promet.Refresh();
        EXPECT_EQ(SalesOf(Promet), Expected);
        Promet.Close();
        Database.Close();
        Remote.SetActive(false);
    }
    // The block above has closed all components by now, and the server is stopped before the
    // folder is opened locally.
    ASSERT_TRUE(Shop.Stop());
    server::testing::InLocalFolder(Shop.Folder(), [&](TDataDirectory& Directory) {
        {
            // The inner block closes this cursor before the audit goes over the same table.
            TDataCursor Local(Directory, false);
            Local.SetTableName("Promet");
            Local.OpenCursor();
            std::map<std::int64_t, std::string> Seen;
            auto Record = korvex::testing::NewRecordBuffer(Local);
            Local.SetToBegin();
            while (Local.GetNextRecord(Record->Data.get()) == 0) {
                Seen[*korvex::testing::IntField(Local, *Record, "Zaporedje")] =
                    korvex::testing::TextField(Local, *Record, "Opomba");
                // The buffer is used again for the next record, so this one's blobs are released
                // first, after the text has been copied into Seen.
                Local.FreeRecordBlobs(*Record);
            }
            EXPECT_EQ(Seen, Expected);
        }
        EXPECT_EQ(korvex::testing::TableAudit::Check(Directory, "Promet"), std::vector<std::string>{});
    });
}

}  // namespace
