// Import, export and table streams through the dataset with the cursor
// given, and the dataset events behind the engine's callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/core/values/field_types.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/stream.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_dataset.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::TCursorDataSetForTests;

// The transfers the table and the query run.
class TransferDataSet : public TCursorDataSetForTests {
public:
    using TCursorDataSetForTests::TCursorDataSetForTests;
    using TREZEZODataSet::ExportToFile;
    using TREZEZODataSet::ImportFromFile;
    using TREZEZODataSet::LoadCursorFromStream;
    using TREZEZODataSet::SaveCursorToStream;
};

// Returns 0 when Fn throws nothing, so a missing error shows up as a wrong code. An exception of
// another type passes through and fails the test.
int EngineErrorOf(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const EREZEZOEngineError& E) {
        return int(E.ErrorCode);
    }
    return 0;
}

// Baza and Dir come from the base fixture. Each test gets its own filled table with D open on the
// first record, and writes its files and copies under Dir.
class DataSetTransfers : public korvex::testing::TriggerTableTest {
protected:
    // Six records: Naziv "Čebula" and "Artikel N", Kolicina and Cena, and
    // a memo on the first two.
    DataSetTransfers() {
        D = std::make_unique<TransferDataSet>(*Baza, "Artikli");
        D->Open();
        // The values follow from Id, so 3 gives "Artikel 3", 30 and 3.25 with a null memo. Id
        // itself is not set here; the tests rely on the table numbering the records 1 to 6.
        for (int Id = 1; Id <= 6; ++Id) {
            D->Append();
            // The first name starts with a letter outside ASCII, which takes two bytes in UTF-8
            // and one in Windows-1250. The encoding checks depend on it.
            D->FieldByName("Naziv")->SetAsString(Id == 1 ? "Čebula" : "Artikel " + std::to_string(Id));
            D->FieldByName("Kolicina")->SetAsInteger(10 * Id);
            D->FieldByName("Cena")->SetAsFloat(Id + 0.25);
            if (Id <= 2)
                D->FieldByName("Opis")->SetAsString("opis " + std::to_string(Id));
            D->Post();
        }
        // The last Post leaves the dataset on the sixth record.
        D->First();
    }
    std::string Path(const std::string& Name) const { return Dir.path().string() + "/" + Name; }
    // An empty table of Artikli's definition, open.
    std::unique_ptr<TransferDataSet> EmptyCopy(const std::string& Name) {
        // The table must exist on disk before a dataset can open it by name.
        korvex::testing::CreateTableInFolder(Dir.path().string() + "/", Name, korvex::testing::ArtikliDefinition());
        auto Copy = std::make_unique<TransferDataSet>(*Baza, Name);
        Copy->Open();
        return Copy;
    }
    // Each record's fields as one line, in Id order.
    static std::vector<std::string> Rows(TDataSet& Set, bool WithMemo) {
        std::vector<std::string> Lines;
        // The walk leaves Set at its end, so a caller must move it before reading fields again.
        for (Set.First(); !Set.Eof(); Set.Next()) {
            std::string Line;
            for (const char* Name : {"Id", "Naziv", "Kolicina", "Cena"})
                Line += Set.FieldByName(Name)->AsString() + "|";
            // The marker keeps a null memo distinct from an empty one when the lines are compared.
            if (WithMemo)
                Line += Set.FieldByName("Opis")->IsNull() ? "(null)" : Set.FieldByName("Opis")->AsString();
            Lines.push_back(Line);
        }
        return Lines;
    }
    std::unique_ptr<TransferDataSet> D;
};

// Covers both ways of matching columns: first by the header row with no list, then by a list of
// names over a file without headers.
TEST_F(DataSetTransfers, AnExportImportsIntoAnEmptyCopy) {
    std::vector<int> Percents;
    D->OnExportProgress = [&](TDataSet*, std::uint16_t Percent) { Percents.push_back(Percent); };
    D->ExportToFile(*D->Cursor(), Path("artikli.txt"), ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
    ASSERT_FALSE(Percents.empty());
    EXPECT_EQ(Percents.back(), 100);
    std::ifstream In(Path("artikli.txt"), std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the "eb" of "ebula" would be read as part of the number.
    EXPECT_NE(Bytes.find("\xC8" "ebula"), std::string::npos) << "the file holds Windows-1250";
    EXPECT_EQ(Bytes.find("Čebula"), std::string::npos);

    auto Copy = EmptyCopy("Kopija");
    Copy->ImportFromFile(*Copy->Cursor(), Path("artikli.txt"), ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
    // The memo is left out of the comparison because the export does not carry it; the loop below
    // checks it by itself.
    EXPECT_EQ(Rows(*Copy, false), Rows(*D, false));
    for (Copy->First(); !Copy->Eof(); Copy->Next())
        EXPECT_TRUE(Copy->FieldByName("Opis")->IsNull()) << "an export writes BLOBs empty";

    // A list of names: a name the cursor lacks skips its column.
    auto Named = EmptyCopy("Imenovana");
    // The lists pair up by position. Nima is not a field of the table, so it stands against the
    // exported Cena and drops that column, while Kolicina still meets the third.
    const std::vector<std::string> Fields = {"Naziv", "Nima", "Kolicina"};
    const std::vector<std::string> Exported = {"Naziv", "Cena", "Kolicina"};
    // The delimiter changes to a semicolon here because the comma now serves as the decimal
    // separator.
    D->ExportToFile(*D->Cursor(), Path("dva.txt"), ';', false, &Exported, "yyyy-mm-dd", "hh:nn:ss", ',');
    Named->ImportFromFile(*Named->Cursor(), Path("dva.txt"), ';', false, &Fields, "yyyy-mm-dd", "hh:nn:ss", ',');
    ASSERT_EQ(Named->RecordCount(), 6);
    Named->First();
    EXPECT_EQ(Named->FieldByName("Naziv")->AsString(), "Čebula");
    // Cena is null, not 0: a skipped column leaves its field unset.
    EXPECT_TRUE(Named->FieldByName("Cena")->IsNull()) << "the second column skipped";
    EXPECT_EQ(Named->FieldByName("Kolicina")->AsInteger(), 10);
}

TEST_F(DataSetTransfers, AStreamRoundTripsIntoAnEmptyTable) {
    TMemoryStream Stream;
    // Leaves the stream with old content and its position at 5, so the save has to both empty and
    // rewind it.
    Stream.WriteBuffer("stale", 5);
    std::vector<int> Saved, Loaded;
    D->OnSaveToStreamProgress = [&](TDataSet*, std::uint16_t Percent) { Saved.push_back(Percent); };
    // Any record but the first will do: a dataset that was merely rewound after the save would
    // then fail the check on RecNo.
    D->SetRecNo(4);
    D->SaveCursorToStream(*D->Cursor(), Stream);
    ASSERT_FALSE(Saved.empty());
    EXPECT_EQ(Saved.back(), 100);
    EXPECT_EQ(D->RecNo(), 4) << "the dataset is put back on its record";
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 4);

    auto Copy = EmptyCopy("Kopija");
    Copy->OnLoadFromStreamProgress = [&](TDataSet*, std::uint16_t Percent) { Loaded.push_back(Percent); };
    // At the end of the stream nothing is left to read, so the load succeeds only if it rewinds by
    // itself.
    Stream.SetPosition(Stream.Size());
    Copy->LoadCursorFromStream(*Copy->Cursor(), Stream);
    // The memo is compared this time, including the nulls of records 3 to 6.
    EXPECT_EQ(Rows(*Copy, true), Rows(*D, true)) << "memos travel inline";
    ASSERT_FALSE(Loaded.empty());
    EXPECT_EQ(Loaded.back(), 100);
}

TEST_F(DataSetTransfers, AFailedImportShowsTheRecordsBeforeIt) {
    auto Copy = EmptyCopy("Kopija");
    {
        std::ofstream Out(Path("napaka.txt"), std::ios::binary);
        for (int Line = 1; Line <= 9; ++Line)
            Out << "\"Vrstica " << Line << "\"," << (Line == 7 ? "sedem" : std::to_string(Line)) << "\r\n";
    }
    const std::vector<std::string> Fields = {"Naziv", "Kolicina"};
    EXPECT_EQ(EngineErrorOf([&] {
                  Copy->ImportFromFile(*Copy->Cursor(), Path("napaka.txt"), ',', false, &Fields, "yyyy-mm-dd",
                                       "hh:nn:ss", '.');
              }),
              11309);
    // Resynchronised: the ring holds the new records without a move.
    EXPECT_FALSE(Copy->IsEmpty());
    // Read before any First or Next, so the field can only be filled if the resynchronisation ran
    // although the import threw. The rfind with position 0 tests for a prefix.
    EXPECT_EQ(Copy->FieldByName("Naziv")->AsString().rfind("Vrstica ", 0), 0u);
    std::vector<std::string> Shown;
    for (Copy->First(); !Copy->Eof(); Copy->Next())
        Shown.push_back(Copy->FieldByName("Naziv")->AsString());
    EXPECT_EQ(Shown, (std::vector<std::string>{"Vrstica 1", "Vrstica 2", "Vrstica 3", "Vrstica 4", "Vrstica 5",
                                                "Vrstica 6"}));

    // Progress: unassigned nothing is raised; assigned it rises to 100.
    auto Again = EmptyCopy("Ponovno");
    std::vector<int> Percents;
    Again->OnImportProgress = [&](TDataSet*, std::uint16_t Percent) { Percents.push_back(Percent); };
    D->ExportToFile(*D->Cursor(), Path("vse.txt"), ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
    Again->ImportFromFile(*Again->Cursor(), Path("vse.txt"), ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
    ASSERT_FALSE(Percents.empty());
    // Equal neighbours pass as sorted, so a percentage may be reported twice but may not fall.
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
    EXPECT_EQ(Percents.back(), 100);
    // Unassigned, the cursor is left with no percent callback at all, not
    // even one that was bound to it before.
    auto Quiet = EmptyCopy("Tiho");
    int Called = 0;
    // Bound directly on the cursor, past the dataset. A count above 0 would mean the import had
    // left this hook in place instead of clearing it for an unassigned event.
    Quiet->Cursor()->SetOnPercent(&Called, [](void* Count, std::int32_t) { ++*static_cast<int*>(Count); });
    Quiet->ImportFromFile(*Quiet->Cursor(), Path("vse.txt"), ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
    EXPECT_EQ(Called, 0);
    // Shows that the silence was not due to an import that did nothing.
    EXPECT_FALSE(Quiet->IsEmpty());
}

TEST_F(DataSetTransfers, AFieldListLongerThanTheCursorTakesIsRefusedBeforeAnyFile) {
    // Kolicina is required; Naziv fills the rest.
    std::vector<std::string> TooMany(1025, "Naziv");
    TooMany.back() = "Kolicina";
    EXPECT_EQ(EngineErrorOf([&] {
                  D->ExportToFile(*D->Cursor(), Path("prevec.txt"), ',', false, &TooMany, "yyyy-mm-dd", "hh:nn:ss",
                                  '.');
              }),
              REZEZO_FLDLIMIT);
    // The list is checked before the cursor gets the file name, so a refused export leaves no file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(Path("prevec.txt")));

    // Exactly at the limit: every entry gets a slot of its own, and the last column carries
    // Kolicina.
    std::vector<std::string> Most(1024, "Naziv");
    Most.back() = "Kolicina";
    D->ExportToFile(*D->Cursor(), Path("najvec.txt"), ',', false, &Most, "yyyy-mm-dd", "hh:nn:ss", '.');
    auto Copy = EmptyCopy("Kopija");
    // The file is good and is imported by the shorter list below, so the refusal can only come
    // from the list's length.
    EXPECT_EQ(EngineErrorOf([&] {
                  Copy->ImportFromFile(*Copy->Cursor(), Path("najvec.txt"), ',', false, &TooMany, "yyyy-mm-dd",
                                       "hh:nn:ss", '.');
              }),
              REZEZO_FLDLIMIT);
    EXPECT_EQ(Copy->RecordCount(), 0);
    Copy->ImportFromFile(*Copy->Cursor(), Path("najvec.txt"), ',', false, &Most, "yyyy-mm-dd", "hh:nn:ss", '.');
    EXPECT_EQ(Copy->RecordCount(), 6);
}

TEST_F(DataSetTransfers, EngineCallbacksRaiseTheEventsInUtf8) {
    // A closed dataset owns the callbacks; the table is free for the repair.
    D.reset();
    CloseCursor();
    // Never opened before the repair: the callbacks need only its address and its handlers.
    auto Events = std::make_unique<TransferDataSet>(*Baza, "Artikli");
    std::vector<std::string> Log;
    std::vector<int> Steps;
    Events->OnRepairLog = [&](TDataSet* Sender, const std::string& Line) {
        EXPECT_EQ(Sender, Events.get());
        Log.push_back(Line);
    };
    Events->OnRepairProgress = [&](TDataSet*, const std::string&, std::uint16_t Percent) { Steps.push_back(Percent); };
    {
        // The scope destroys the repairing cursor, and with it the exclusive use, before the alter
        // needs the table.
        TDataCursor Repair(*Baza->DataDirectory(), false);
        Repair.SetTableName("Artikli");
        Repair.Exclusive = true;
        Repair.SetOnLog(Events.get(), &TREZEZODataSet::RepairLogCallback);
        Repair.SetOnProgress(Events.get(), &TREZEZODataSet::RepairProgressCallback);
        Repair.RepairTable(false, false, true, true, false);
    }
    ASSERT_FALSE(Log.empty());
    // Only the start of the line is checked, so the rest of the wording is free to change.
    EXPECT_EQ(Log.front().rfind("Repair of table ", 0), 0u) << Log.front();
    ASSERT_FALSE(Steps.empty());
    EXPECT_EQ(Steps.back(), 100);

    // An alter that adds a required field loses each record's value: the
    // engine's cause reaches the handler unchanged, and the answers reach
    // the engine.
    std::vector<std::pair<int, std::string>> Calls;
    // Drives both answers of the handler: false stops the alter at the first question, true goes
    // on and asks no more.
    bool Stop = false;
    Events->OnDataLost = [&](TDataSet*, TREZEZODataSet::TDataLossCause Cause, const std::string& Text,
                             bool& Continue, bool& StopAsking) {
        Calls.emplace_back(Cause, Text);
        Continue = Stop;
        StopAsking = Stop;
    };
    auto AlterWithNova = [&] {
        // The definition is read afresh on each run, so both start from the table as it then
        // stands. The reading cursor is closed before the altering one asks for exclusive use.
        TTableDefinition Definition;
        {
            TDataCursor Read(*Baza->DataDirectory(), false);
            Read.SetTableName("Artikli");
            Read.OpenCursor();
            std::vector<int> Fields;
            CaptureTableDefinition(Read, true, true, Definition, Fields);
            Read.CloseCursor();
        }
        // Windows-1250, as the engine keeps names.
        TFieldDescriptor Nova = korvex::testing::CursorField(7, "Zaloga\xE8", rezezo::TypeInteger);
        // Required and with no value in the existing records, which is what makes the alter report
        // a loss.
        Nova.SetRequired(true);
        Definition.Fields.push_back(Nova);
        TDataCursor Alter(*Baza->DataDirectory(), false);
        Alter.SetTableName("Artikli");
        Alter.Exclusive = true;
        Alter.SetOnDataLost(Events.get(), &TREZEZODataSet::DataLostCallback);
        Alter.AlterTable(Definition, true, false, true);
    };
    AlterWithNova();  // the first answer stops the alter
    // There are six records but one question, since the first refusal ends the alter.
    ASSERT_EQ(Calls.size(), 1u);
    // The name went in as one Windows-1250 byte for its last letter and must reach the handler in
    // UTF-8.
    EXPECT_EQ(Calls[0], std::make_pair(2, std::string("Zalogač")));
    Events->Open();
    EXPECT_EQ(Events->FindField("Zalogač"), nullptr) << "a stopped alter changes nothing";
    EXPECT_EQ(Events->RecordCount(), 6);
    // Closed again because the next alter needs the table exclusively.
    Events->Close();
    Calls.clear();
    Stop = true;  // go on, and ask no more
    AlterWithNova();
    // Still one call for six records: StopAsking holds for the rest of the alter.
    EXPECT_EQ(Calls.size(), 1u);
    Events->Open();
    EXPECT_NE(Events->FindField("Zalogač"), nullptr);
    EXPECT_EQ(Events->RecordCount(), 0) << "going on loses every record without the required value";
    Events->Close();

    // Unassigned events leave the engine's defaults.
    Events->OnDataLost = nullptr;
    // Set to differ from each other, so a callback that overwrote both flags with one value would
    // be noticed.
    bool Continue = true, StopAsking = false;
    TREZEZODataSet::DataLostCallback(Events.get(), 1, "x", Continue, StopAsking);
    EXPECT_TRUE(Continue);
    EXPECT_FALSE(StopAsking);
    // These pass simply by returning: with no handler assigned, nothing may be called.
    TREZEZODataSet::CopyProgressCallback(Events.get(), 50);
    TREZEZODataSet::VerifyLogCallback(Events.get(), "x");
}

}  // namespace
}  // namespace rezezo::dataset
