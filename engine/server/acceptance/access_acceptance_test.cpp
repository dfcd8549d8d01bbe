// The shop's server as a whole, at its door: nothing a client sends
// before its login touches a table, and a reader's writes are refused by
// the server itself, whatever path they take.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/server/acceptance/shop_testsupport.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;
using rezezo::server::testing::TSessionClient;

// Size and modification time of every file under Folder.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> FilesOf(const std::string& Folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder))
        if (Entry.is_regular_file())
            Files[Entry.path().string()] = {Entry.file_size(), Entry.last_write_time()};
    return Files;
}

TEST(ShopAccess, NothingBeforeLoginReachesATable) {
    TShopServer Shop;
    const auto Before = FilesOf(Shop.Folder());
    ASSERT_FALSE(Before.empty());

    TSessionClient Client("KASA1", 1);
    ASSERT_EQ(Client.Open(Shop.MainPort()), 0);
    int Sent = 0;
    for (int Code = 0; Code <= 0xFFFF; ++Code) {
        if (Code == REQUEST_PING || Code == REQUEST_LOGIN || RequestName(TRequestCode(Code)).empty()) continue;
        ++Sent;
        EXPECT_EQ(Client.Ask(std::uint16_t(Code)), REZEZO_REMOTEINVREQUEST) << RequestName(TRequestCode(Code));
    }
    // Every code of the main server's table has a name.
    EXPECT_GT(Sent, 120);
    // The connection went on throughout.
    EXPECT_EQ(Client.Login(WriterUser, WriterPassword), 0);
    EXPECT_EQ(FilesOf(Shop.Folder()), Before);
}

// A raw client of User with a cursor of Promet open.
struct TRawPromet {
    TSessionClient Client{"KASA2", 2};
    std::uint32_t Cursor = 0;
    TCursorState State;
};

void OpenRawPromet(TRawPromet& Raw, const TShopServer& Shop, std::uint16_t KeyLength) {
    ASSERT_EQ(Raw.Client.Open(Shop.MainPort()), 0);
    ASSERT_EQ(Raw.Client.Login(ReaderUser, ReaderPassword), 0);
    ASSERT_EQ(Raw.Client.Ask(REQUEST_OPENDATADIR,
                             [&](TRemoteItemWriter& W) {
                                 WriteOpenDirectory(W, {ShopDatabase, false}, Raw.Client.Version);
                             }),
              0);
    const std::uint32_t Directory = ReadOpenDirectoryReply(Raw.Client.Items).Handle;
    ASSERT_EQ(Raw.Client.Ask(REQUEST_CREATECURSOR, [&](TRemoteItemWriter& W) { WriteHandle(W, Directory); }), 0);
    Raw.Cursor = ReadHandle(Raw.Client.Items);
    ASSERT_EQ(Raw.Client.Ask(REQUEST_OPENCURSOR,
                             [&](TRemoteItemWriter& W) { WriteOpenCursor(W, {Raw.Cursor, "Promet", false, false}); }),
              0);
    Raw.State = ReadOpenCursorReply(Raw.Client.Items, KeyLength, Raw.Client.Version).State;
}

TEST(ShopAccess, AReadersWritesAreRefusedByTheServerAndChangeNothing) {
    TShopServer Shop;
    {
        TShopSession Pisar = Shop.Login(WriterUser, WriterPassword);
        TDataCursor Promet(*Pisar.Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        for (int I = 1; I <= 3; ++I) AppendSale(Promet, 1, I, I == 2 ? "opomba" : "");
    }
    TShopSession Ana = Shop.Login(ReaderUser, ReaderPassword);
    TDataCursor Promet(*Ana.Shop, false);
    Promet.SetTableName("Promet");
    Promet.OpenCursor();
    ASSERT_EQ(Promet.GetRecordCount(), 3);
    std::vector<std::string> Tables;
    Ana.Shop->GetTableNames(Tables);

    // The engine's own client: SQL and a new table.
    EXPECT_EQ(RaisedCode([&] {
                  sql::TQueryStatement Insert(*Ana.Shop);
                  Insert.Prepare("INSERT INTO Promet (Stranka, Zaporedje) VALUES (9, 9)");
                  TDataCursor* Result = nullptr;
                  std::string Plan;
                  Insert.Execute(Result, {}, false, Plan);
              }),
              REZEZO_REMOTENOTAUTH);
    EXPECT_EQ(RaisedCode([&] {
                  TDataCursor Novo(*Ana.Shop, false);
                  Novo.SetTableName("Novo");
                  Novo.Exclusive = true;
                  TTableDefinition Definition;
                  Definition.Fields = {korvex::testing::CursorField(1, "Koda", TypeInteger)};
                  Definition.Indexes[0] = korvex::testing::CursorIndex("", {1});
                  Novo.CreateTable(Definition);
              }),
              REZEZO_REMOTENOTAUTH);
    // A database without an entry of hers.
    EXPECT_EQ(RaisedCode([&] {
                  TOpenDirectoryOptions Options;
                  Options.DatabaseName = "Skladisce";
                  Ana.Session->OpenDataDirectory(Options);
              }),
              REZEZO_REMOTENODB);

    // Requests her client would not send: one record and a block.
    TRawPromet Raw;
    OpenRawPromet(Raw, Shop, Promet.KeyLength());
    ASSERT_NE(Raw.Cursor, 0u);
    const std::vector<std::uint8_t> Blank(Promet.GetRecordSize(), 0);
    EXPECT_EQ(Raw.Client.Ask(REQUEST_APPENDRECORD,
                             [&](TRemoteItemWriter& W) {
                                 WriteRecordChange(W, REQUEST_APPENDRECORD,
                                                   {Raw.Cursor, {Raw.State.Key, Raw.State.Bof, Raw.State.Eof}, Blank,
                                                    false, false, {}});
                             }),
              REZEZO_REMOTENOTAUTH);
    const std::vector<TPackedFieldShape> Shapes = PackedShapes(Promet);
    TPackedRecordRequest Block{Raw.Cursor, Blank, std::vector<std::uint8_t>(Promet.KeyLength(), 0), {}};
    Block.Packed.Fields.resize(Shapes.size());
    EXPECT_EQ(Raw.Client.Ask(REQUEST_ADDRECORDBLOCK,
                             [&](TRemoteItemWriter& W) { WritePackedRecordRequest(W, Block, Shapes); }),
              REZEZO_REMOTENOTAUTH);

    Promet.Refresh();
    EXPECT_EQ(Promet.GetRecordCount(), 3);
    std::vector<std::string> TablesAfter;
    Ana.Shop->GetTableNames(TablesAfter);
    EXPECT_EQ(TablesAfter, Tables);
}

}  // namespace
