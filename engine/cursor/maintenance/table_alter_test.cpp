/*
 * Exercises TDataCursor::AlterTable, which gives an existing table a new definition, and checks
 * that it takes one of three ways: a descriptive update, an index rebuild or a full restructure.
 * The fixture supplies a 500-record table, and a test usually reads its definition with Current,
 * edits that copy, hands it to Alter and then compares columns, raw file bytes, backups and the
 * audit with the state before. Callbacks record reported losses and progress, and can tell the
 * engine to stop or to ask no more. Cursors must be closed between these steps, because AlterTable
 * needs exclusive access and rejects an open cursor.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "platform/os/temp_dir_testsupport.h"

namespace table_alter_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::ErrorCodeOf;
using korvex::testing::NewRecordBuffer;
using korvex::testing::ReadFileBytes;
using korvex::testing::TableAudit;
using rezezo::TDataCursor;
using rezezo::TTableDefinition;

// Field numbers in the table before an alter; the index definitions name their key fields by them.
// Dropping a field shifts the numbers in the altered table, so without Koda the field Opis moves
// from 3 to 2.
constexpr int TaKoda = 1, TaNaziv = 2, TaOpis = 3, TaOznaka = 4, TaKolicina = 5, TaStevilka = 6, TaBesedilo = 7;
// Records appended by Fill. Ten of them are deleted again (7, 57, 107 and so on up to 457), which
// leaves the 490 of TaLive; change the two constants and the deletion loop together.
constexpr int TaPhysical = 500;
constexpr int TaLive = 490;
// Given as LastAutoInc, this value requests no counter of its own: the tests expect the old
// counter to carry over, or to be raised to the highest value copied.
constexpr std::uint32_t TaKeepCounter = 0xFFFFFFFF;

// Locale 1060, pages of 4096, blocks of 512: Koda (unique PoKodi), Naziv,
// Opis a memo and Oznaka (default "brez") in the word index, Kolicina
// (non-unique PoKolicini, default "0"), Stevilka and Besedilo (text of
// numbers, "abc" in every 10th record).
TTableDefinition TaDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Description = "Artikli";
    D.Fields = {CursorField(TaKoda, "Koda", rezezo::TypeString, 0, 20),
                CursorField(TaNaziv, "Naziv", rezezo::TypeString, 0, 20),
                CursorField(TaOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(TaOznaka, "Oznaka", rezezo::TypeString, 0, 20),
                CursorField(TaKolicina, "Kolicina", rezezo::TypeInteger),
                CursorField(TaStevilka, "Stevilka", rezezo::TypeInteger),
                CursorField(TaBesedilo, "Besedilo", rezezo::TypeString, 0, 10)};
    // Field numbers count from 1 and the vector from 0, hence the subtraction.
    D.Fields[TaOznaka - 1].SetDefaultValue("brez");
    D.Fields[TaKolicina - 1].SetDefaultValue("0");
    D.Indexes[1] = CursorIndex("PoKodi", {TaKoda});
    D.Indexes[2] = CursorIndex("PoKolicini", {TaKolicina}, false);
    D.IndexCount = 2;
    // The word index has a slot of its own and is not counted in IndexCount, which stays 2 for
    // slots 1 and 2.
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {TaOpis, TaOznaka}, false);
    return D;
}

// Gives the same text for the same n, from 6 to 14 words long. For n = 8 there are 14 words,
// starting "sol0 kruh1 mleko2 sir3"; for n = 1 there are 7, from "kruh0" to "riz6". The stop word
// tests rely on words such as "sol0" turning up.
std::string TaMemo(int n) {
    static const char* Words[] = {"sol", "kruh", "mleko", "sir", "kava", "med", "olje", "riz"};
    std::string Text;
    for (int i = 0; i < 6 + n % 9; ++i) Text += std::string(Words[(n + i) % 8]) + std::to_string(i % 7) + " ";
    return Text;
}

// The folder of the 500-record table, built once and copied per case.
std::unique_ptr<korvex::testing::TempDir>& TaMaster() {
    // Empty until the first SetUp has filled a table; from then on it holds the folder until the
    // process ends, so tests must only copy from it.
    static std::unique_ptr<korvex::testing::TempDir> Master;
    return Master;
}

// Record of the data-lost callback, filled by TaLostProc. Calls holds cause and name in the order
// reported. The tests see cause 1 with an index name for a duplicate key, and with a field name 2
// for a required field without a value, 3 for a dropped field and 4 for a failed conversion.
struct TaLost {
    std::vector<std::pair<int, std::string>> Calls;
    // Called with the 1-based number of the call.
    std::function<void(std::size_t, bool&, bool&)> Answer;
};

// Owner is the TaLost that was registered along with this function, so it must outlive the
// cursor's AlterTable call.
void TaLostProc(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool& StopAsking) {
    auto& L = *static_cast<TaLost*>(Owner);
    L.Calls.emplace_back(Cause, std::string(Text));
    // The call is stored first, so Answer sees 1 for the first report. Without an Answer both
    // flags stay as the engine passed them, and the alter then carries on and keeps asking.
    if (L.Answer) L.Answer(L.Calls.size(), Continue, StopAsking);
}

// Owner must point to a std::vector<int>; the values are appended in the order they arrive, which
// the progress tests depend on.
void TaPercentProc(void* Owner, std::int32_t Percent) { static_cast<std::vector<int>*>(Owner)->push_back(Percent); }

// Gives each test its own copy of the Artikli table and an empty private folder for the session.
// Lost and Percents collect over all Alter calls of one test, so a test that counts reports after
// a second Alter must know that the first made none, or reset Lost.
class TableAlter : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    // The session's folder for temporary files. Tests check that no table files remain here after
    // an alter, whether it succeeded or was stopped.
    korvex::testing::TempDir Private;
    TaLost Lost;
    std::vector<int> Percents;

    // The first test to run builds the table through the engine and saves its three files to the
    // master folder; later tests copy them back, which spares them 500 appends. Fill closes its
    // cursor before the files are copied.
    void SetUp() override {
        session().SetPrivateDir(Private.path().string());
        if (!TaMaster()) {
            Create("Artikli", TaDefinition());
            Fill();
            TaMaster() = std::make_unique<korvex::testing::TempDir>();
            for (const char* Ext : {".dat", ".idx", ".blb"})
                fs::copy_file(File(std::string("Artikli") + Ext), TaMaster()->file(std::string("Artikli") + Ext));
            return;
        }
        for (const char* Ext : {".dat", ".idx", ".blb"})
            fs::copy_file(TaMaster()->file(std::string("Artikli") + Ext), File(std::string("Artikli") + Ext));
    }

    // Writes values that depend only on n, so expected counts can be worked out by hand: 37
    // different quantities, 50 records with "abc", no memo where n is a multiple of 9, and
    // Stevilka running from 3 to 1500.
    void Fill() {
        TDataCursor& C = NewCursor("Artikli", true);
        C.OpenCursor();
        auto R = NewRecordBuffer(C);
        for (int n = 1; n <= TaPhysical; ++n) {
            C.InitRecord(*R);
            // Eight bytes are enough for "K001" to "K500" and the terminator.
            char Koda[8];
            std::snprintf(Koda, sizeof Koda, "K%03d", n);
            korvex::testing::SetTextField(C, *R, "Koda", Koda);
            korvex::testing::SetTextField(C, *R, "Naziv", "artikel " + std::to_string(n));
            if (n % 9 != 0) korvex::testing::SetTextField(C, *R, "Opis", TaMemo(n));
            korvex::testing::SetTextField(C, *R, "Oznaka", "oznaka w" + std::to_string(n % 5));
            korvex::testing::SetIntField(C, *R, "Kolicina", n % 37);
            korvex::testing::SetIntField(C, *R, "Stevilka", n * 3);
            // Multiples of 10 get a text that no integer conversion can take. The records deleted
            // below have numbers ending in 7, so all 50 of these survive.
            korvex::testing::SetTextField(C, *R, "Besedilo", n % 10 == 0 ? "abc" : std::to_string(n));
            C.AppendRecord(*R, false, true, false, false, false);
            // Releases the memo of this record before the buffer is used for the next one.
            C.FreeAllBlobs(true);
        }
        // Records were appended to an empty table, so physical number n is the record written in
        // round n. No index order is wanted for the deletions.
        C.SetActiveIndex(TDataCursor::NoIndex);
        // Leaves gaps in the data file, so that copying a table must cope with deleted records as
        // well as live ones.
        for (int n = 7; n <= TaPhysical; n += 50) {
            C.GotoPhysicalRecord(n);
            ASSERT_EQ(C.GetCurRecord(*R, false), 0);
            C.DeleteRecord(*R, false);
        }
        // NewCursor hands ownership to the caller. Deleting the cursor here closes the table
        // before SetUp copies its files.
        delete &C;
    }

    std::string File(const std::string& Name) const { return path() + Name; }
    bool Exists(const std::string& Name) const { return fs::exists(File(Name)); }
    // Returns bare names in a set, so two listings compare equal whatever order the directory
    // yields them in.
    static std::set<std::string> Files(const fs::path& Folder) {
        std::set<std::string> Out;
        for (const auto& E : fs::directory_iterator(Folder)) Out.insert(E.path().filename().string());
        return Out;
    }
    // The tables' files of a temporary directory: its lock file stays, as
    // in every directory a session opened.
    static std::set<std::string> TableFiles(const fs::path& Folder) {
        std::set<std::string> Out = Files(Folder);
        Out.erase("rezezo.lck");
        return Out;
    }
    // The order is data, index, blobs; the first test indexes the result as 0, 1 and 2. Cursors
    // should be closed first, or the bytes on disk may lag behind their buffers.
    std::vector<std::vector<std::uint8_t>> Contents() const {
        return {ReadFileBytes(File("Artikli.dat")), ReadFileBytes(File("Artikli.idx")),
                ReadFileBytes(File("Artikli.blb"))};
    }

    // The whole definition as the table holds it.
    TTableDefinition Current() {
        TDataCursor& C = NewCursor("Artikli", true);
        C.OpenCursor();
        TTableDefinition D;
        // The capture call fills this list as well, but only the definition is of use here.
        std::vector<int> Fields;
        rezezo::CaptureTableDefinition(C, true, true, D, Fields);
        // The cursor has to be gone before the caller goes on to Alter, which opens the table
        // exclusively.
        delete &C;
        return D;
    }
    // Runs one alter with both callbacks installed. D is taken by value, so the caller's copy
    // still holds what was asked for and can be compared with the result. The cursor is closed on
    // return, also when AlterTable throws, and a stop asked for by the callback comes back as a
    // normal return.
    void Alter(TTableDefinition D, bool NoBackup = false) {
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->SetOnDataLost(&Lost, TaLostProc);
        C->SetOnPercent(&Percents, TaPercentProc);
        C->AlterTable(D, NoBackup, false, false);
    }
    void ExpectAuditClean() {
        const auto Problems = TableAudit::Check(directory(), "Artikli");
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(Problems.empty()) << Problems.front();
    }

    // Per RecordID the field's text (integers as decimal text, null as
    // "<null>").
    std::map<std::uint32_t, std::string> Column(const std::string& Name) {
        std::map<std::uint32_t, std::string> Out;
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli"));
        C->OpenCursor();
        // Without an active index the walk does not depend on any key, so a column can still be
        // read after its index was dropped or changed.
        C->SetActiveIndex(TDataCursor::NoIndex);
        auto R = NewRecordBuffer(*C);
        C->SetToBegin();
        while (C->GetNextRecord(R->Data.get()) == 0) {
            std::string Text = "<null>";
            if (!korvex::testing::IsNullField(*C, *R, Name)) {
                const std::uint8_t Type = C->GetFieldDescByName(Name)->EngineDataType();
                // The type is looked up in the table as it is now. A quantity of 5 gives "5" both
                // as an integer and after conversion to a string, so maps taken before and after a
                // type change can be compared directly.
                Text = Type == rezezo::TypeInteger ? std::to_string(*korvex::testing::IntField(*C, *R, Name))
                                                   : korvex::testing::TextField(*C, *R, Name);
            }
            // Keyed by RecordID and not by position, because a restructure may close the gaps of
            // deleted records while the IDs carry over.
            Out[C->GetRecordID(*R)] = Text;
            C->FreeAllBlobs(true);
        }
        return Out;
    }
};

// Returns a reference into D.Fields, which becomes invalid once a field is added or dropped. An
// unknown name throws, so a misspelt test fails at once instead of altering nothing.
rezezo::TFieldDescriptor& TaField(TTableDefinition& D, const std::string& Name) {
    for (auto& F : D.Fields)
        if (F.FieldName() == Name) return F;
    throw std::runtime_error("no field " + Name);
}

// The field must exist, since erase needs a valid position. The remaining descriptors keep their
// old field numbers and the indexes still refer to those, so an index that uses the dropped field
// has to be changed by the caller.
void TaDropField(TTableDefinition& D, const std::string& Name) {
    D.Fields.erase(std::find_if(D.Fields.begin(), D.Fields.end(), [&](auto& F) { return F.FieldName() == Name; }));
}

// ---- The choice of the way ----

enum class TaWay { Descriptive, Rebuild, Restructure };

// One row of the table below: the edit made to the current definition, whether backups are
// suppressed, and the way AlterTable is expected to take for it.
struct TaChange {
    const char* Name;
    TaWay Way;
    bool NoBackup;
    std::function<void(TTableDefinition&)> Change;
};

// Applies each change to a fresh copy of the table and tells the way taken from its traces: which
// files kept their bytes and which backups appeared. It then reads the definition back and
// compares it with the request.
TEST_F(TableAlter, EachKindOfChangeTakesItsWayAndLeavesASoundTable) {
    const std::vector<TaChange> Changes = {
        {"field renamed", TaWay::Descriptive, false, [](auto& D) { TaField(D, "Naziv").SetFieldName("Ime"); }},
        {"field description", TaWay::Descriptive, false,
         [](auto& D) { TaField(D, "Naziv").SetDescription("ime artikla"); }},
        {"table description", TaWay::Descriptive, false, [](auto& D) { D.Description = "Zaloga"; }},
        {"default text in another case", TaWay::Descriptive, false,
         [](auto& D) { TaField(D, "Oznaka").SetDefaultValue("BREZ"); }},
        {"secondary added", TaWay::Rebuild, false,
         [](auto& D) {
             // The index is unique, as CursorIndex makes it unless told otherwise. Stevilka is n *
             // 3 and never repeats, so no record is lost to it.
             D.Indexes[3] = CursorIndex("PoStevilki", {TaStevilka});
             D.IndexCount = 3;
         }},
        {"secondary dropped", TaWay::Rebuild, true, [](auto& D) { D.IndexCount = 1; }},
        {"index flags", TaWay::Rebuild, false, [](auto& D) { D.Indexes[1].SetCaseInsensitive(true); }},
        {"whole-index descending option", TaWay::Rebuild, false, [](auto& D) { D.Indexes[2].SetDescending(true); }},
        {"stop words only", TaWay::Rebuild, false, [](auto& D) { D.StopWords = {"sol", "kruh"}; }},
        {"space set only", TaWay::Rebuild, false, [](auto& D) { D.SpaceChars = rezezo::StringToCharSet(" ,;"); }},
        {"string widened", TaWay::Restructure, false,
         [](auto& D) { TaField(D, "Naziv").SetDeclaredSize(30); }},
        {"type", TaWay::Restructure, false,
         [](auto& D) {
             TaField(D, "Stevilka").SetEngineDataType(rezezo::TypeLargeInt);
         }},
        {"required flag", TaWay::Restructure, false, [](auto& D) { TaField(D, "Kolicina").SetRequired(true); }},
        {"default text", TaWay::Restructure, false, [](auto& D) { TaField(D, "Kolicina").SetDefaultValue("1"); }},
        {"compression level", TaWay::Restructure, false, [](auto& D) { TaField(D, "Opis").SetCompression(6); }},
        {"locale", TaWay::Restructure, false, [](auto& D) { D.LocaleID = 0; }},
        {"page size", TaWay::Restructure, true, [](auto& D) { D.IndexPageSize = 8192; }},
        {"password", TaWay::Restructure, false, [](auto& D) { D.Password = "drugo"; }},
        {"encryption", TaWay::Restructure, false,
         [](auto& D) {
             // This row needs the password in the session before the table can be opened again,
             // which the loop arranges after the alter.
             D.Encrypted = true;
             D.Password = "novo";
         }},
        {"integer to auto-increment", TaWay::Restructure, false,
         [](auto& D) { TaField(D, "Stevilka").SetEngineDataSubType(rezezo::SubTypeAutoInc); }},
        {"field added", TaWay::Restructure, false,
         [](auto& D) { D.Fields.push_back(CursorField(8, "Cena", rezezo::TypeFloat)); }},
        {"field dropped", TaWay::Restructure, false, [](auto& D) { TaDropField(D, "Besedilo"); }},
    };
    // Records start behind the file header and the seven field descriptors. Comparing from here on
    // leaves out the part that a new name or description rewrites. The offset holds only while the
    // table has seven fields, which is true of the descriptive and rebuild rows.
    const std::size_t DataStart = rezezo::table_file_layout::HeaderSize + 7 * rezezo::TFieldDescriptor::Size;
    const std::size_t PagesStart = std::size_t(rezezo::IndexFileHeaderSize);
    const std::size_t BlocksStart = rezezo::table_file_layout::HeaderSize;
    // Read before the first change, from the copy SetUp made, so it serves as the reference for
    // the whole loop.
    const auto Master = Contents();
    for (const TaChange& Row : Changes) {
        SCOPED_TRACE(Row.Name);
        // Clears the folder of the previous row's tables and backups. Without this copy_file would
        // fail on the existing files, and old backups would be taken for new ones.
        for (const fs::directory_entry& E : fs::directory_iterator(path())) fs::remove(E.path());
        for (const char* Ext : {".dat", ".idx", ".blb"})
            fs::copy_file(TaMaster()->file(std::string("Artikli") + Ext), File(std::string("Artikli") + Ext));
        TTableDefinition D = Current();
        Row.Change(D);
        Alter(D, Row.NoBackup);
        // Must come before Current below, which could not open the encrypted table without it.
        if (D.Encrypted) session().AddPassword(D.Password);
        const auto After = Contents();
        // Bytes from an offset to the end. The offset is capped at the file's size, so a file
        // shorter than its header gives an empty result and not an iterator past the end.
        const auto Tail = [](const std::vector<std::uint8_t>& Bytes, std::size_t From) {
            return std::vector<std::uint8_t>(Bytes.begin() + std::ptrdiff_t(std::min(From, Bytes.size())), Bytes.end());
        };
        const bool Backups = !Row.NoBackup;
        switch (Row.Way) {
        case TaWay::Descriptive:
            // A descriptive update may touch headers and descriptors only: records, index pages
            // and blob blocks are identical byte for byte, and nothing is backed up.
            EXPECT_EQ(Tail(After[0], DataStart), Tail(Master[0], DataStart));
            EXPECT_EQ(Tail(After[1], PagesStart), Tail(Master[1], PagesStart));
            EXPECT_EQ(Tail(After[2], BlocksStart), Tail(Master[2], BlocksStart));
            EXPECT_FALSE(Exists("Artikli.ibk") || Exists("Artikli.dbk") || Exists("Artikli.bbk"));
            break;
        case TaWay::Rebuild:
            EXPECT_EQ(Tail(After[0], DataStart), Tail(Master[0], DataStart));
            EXPECT_EQ(Tail(After[2], BlocksStart), Tail(Master[2], BlocksStart));
            // The index pages must differ, or the rebuild did not take place. Data and blobs are
            // untouched, so the index file is the only one that gets a backup.
            EXPECT_NE(Tail(After[1], PagesStart), Tail(Master[1], PagesStart));
            EXPECT_EQ(Exists("Artikli.ibk"), Backups);
            EXPECT_FALSE(Exists("Artikli.dbk") || Exists("Artikli.bbk"));
            break;
        case TaWay::Restructure:
            // The two checks together rule out a partial set. With backups wanted all three files
            // must exist; with backups suppressed the second line fails if even one does.
            EXPECT_EQ(Exists("Artikli.dbk") && Exists("Artikli.ibk") && Exists("Artikli.bbk"), Backups);
            EXPECT_EQ(Exists("Artikli.dbk") || Exists("Artikli.ibk") || Exists("Artikli.bbk"), Backups);
            break;
        }
        EXPECT_TRUE(TableFiles(Private.path()).empty());
        if (!D.Encrypted) ExpectAuditClean();
        // What was asked for is what the table now holds.
        const TTableDefinition Now = Current();
        EXPECT_EQ(Now.Description, D.Description);
        EXPECT_EQ(Now.IndexCount, D.IndexCount);
        ASSERT_EQ(Now.Fields.size(), D.Fields.size());
        for (std::size_t i = 0; i < D.Fields.size(); ++i) {
            EXPECT_EQ(Now.Fields[i].FieldName(), D.Fields[i].FieldName());
            EXPECT_EQ(Now.Fields[i].DefaultValue(), D.Fields[i].DefaultValue());
            EXPECT_EQ(Now.Fields[i].EngineDataSubType(), D.Fields[i].EngineDataSubType());
            // In a descriptive or rebuild row no field may differ in the sense of FieldDefChanged.
            // Restructure rows are exempt from this check.
            EXPECT_FALSE(TDataCursor::FieldDefChanged(Now.Fields[i], D.Fields[i]) && Row.Way != TaWay::Restructure);
        }
        // The bound is inclusive because secondary indexes are numbered from 1 and slot 0 lies
        // outside IndexCount. The smaller count keeps to slots that both definitions have.
        for (std::uint8_t n = 0; n <= std::min(Now.IndexCount, D.IndexCount); ++n)
            EXPECT_EQ(Now.Indexes[n].Descending(), D.Indexes[n].Descending()) << int(n);
        // Compared as sets, because the table may return the stop words in another order than they
        // were given.
        EXPECT_EQ(std::set<std::string>(Now.StopWords.begin(), Now.StopWords.end()),
                  std::set<std::string>(D.StopWords.begin(), D.StopWords.end()));
        // Keeps the password of an encrypted row from helping the next row to open its table.
        session().RemoveAllPasswords();
    }
}

// ---- Restructure values ----

TEST_F(TableAlter, ConversionsKeepValuesOrReportTheFieldThatCannotTakeThem) {
    // Columns are read before the alter, to be compared by RecordID afterwards.
    const auto Naziv = Column("Naziv");
    const auto Kolicina = Column("Kolicina");
    const auto Besedilo = Column("Besedilo");
    TTableDefinition D = Current();
    TaField(D, "Naziv").SetDeclaredSize(30);
    TaField(D, "Kolicina").SetEngineDataType(rezezo::TypeString);
    TaField(D, "Kolicina").SetDeclaredSize(10);
    TaField(D, "Besedilo").SetEngineDataType(rezezo::TypeInteger);
    TaField(D, "Besedilo").SetDeclaredSize(0);
    // Fill writes only 1 to 500 and "abc" to this field, so -1 can come from nowhere but the
    // default.
    TaField(D, "Besedilo").SetDefaultValue("-1");
    Alter(D);
    EXPECT_EQ(Column("Naziv"), Naziv);
    EXPECT_EQ(Column("Kolicina"), Kolicina);
    // Records 10, 20 and so on up to 500 hold "abc", and none of them is among the deleted ones.
    // Their 50 values cannot become integers; each is reported once and replaced by the default,
    // while the record itself stays.
    ASSERT_EQ(Lost.Calls.size(), 50u);
    for (const auto& Call : Lost.Calls) EXPECT_EQ(Call, std::make_pair(4, std::string("Besedilo")));
    int Defaults = 0;
    for (const auto& [ID, Text] : Column("Besedilo")) {
        if (Besedilo.at(ID) == "abc") {
            EXPECT_EQ(Text, "-1");
            ++Defaults;
        } else {
            EXPECT_EQ(Text, Besedilo.at(ID));
        }
    }
    EXPECT_EQ(Defaults, 50);
    ExpectAuditClean();
}

TEST_F(TableAlter, AStringTooLongForItsNewSizeIsReportedNotCut) {
    TTableDefinition D = Current();
    TaField(D, "Naziv").SetDeclaredSize(9);  // "artikel 1".."artikel 9" fit
    Alter(D);
    // Records 1-9 but the deleted 7.
    EXPECT_EQ(Lost.Calls.size(), std::size_t(TaLive - 8));
    // The text "<null>" that Column gives for a lost value has six characters and passes as well.
    for (const auto& [ID, Text] : Column("Naziv")) EXPECT_TRUE(Text.size() <= 9) << Text;
    int Kept = 0;
    // Cutting would turn "artikel 10" into "artikel 1", which passes the length check above but
    // raises this count over 8. Only records 1 to 9 without 7 may still begin with the word.
    for (const auto& [ID, Text] : Column("Naziv")) Kept += Text.rfind("artikel ", 0) == 0;
    EXPECT_EQ(Kept, 8);
}

TEST_F(TableAlter, ADroppedFieldIsAskedPerRecordUntilStopAsking) {
    TTableDefinition D = Current();
    TaDropField(D, "Besedilo");
    // Only StopAsking is set, at the fifth report. Continue keeps the engine's value, so the copy
    // goes on silently and all 490 records arrive.
    Lost.Answer = [](std::size_t Call, bool&, bool& StopAsking) { StopAsking = Call == 5; };
    Alter(D);
    ASSERT_EQ(Lost.Calls.size(), 5u);
    EXPECT_EQ(Lost.Calls[0], std::make_pair(3, std::string("Besedilo")));
    EXPECT_EQ(Column("Naziv").size(), std::size_t(TaLive));
    ExpectAuditClean();
}

TEST_F(TableAlter, MemosGoIntoMemosWholeAndNeverIntoIntegers) {
    const auto Opis = Column("Opis");
    TTableDefinition D = Current();
    TaField(D, "Opis").SetCompression(9);
    Alter(D);
    // Also makes sure the reports counted further down belong to the second alter only.
    EXPECT_TRUE(Lost.Calls.empty());
    EXPECT_EQ(Column("Opis"), Opis);
    ExpectAuditClean();

    D = Current();
    // Opis has to leave the word index together with its change of type, so the index is reduced
    // to Oznaka in the same definition.
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {TaOznaka}, false);
    TaField(D, "Opis").SetEngineDataType(rezezo::TypeInteger);
    TaField(D, "Opis").SetEngineDataSubType(0);
    TaField(D, "Opis").SetCompression(0);
    Alter(D);
    // Counts only memos that were set: a null has nothing to lose and is not reported. Of the 490
    // live records 54 have an n divisible by 9 and so no memo, which leaves 436 reports.
    const auto Memos = std::count_if(Opis.begin(), Opis.end(), [](auto& P) { return P.second != "<null>"; });
    ASSERT_EQ(Lost.Calls.size(), std::size_t(Memos));
    EXPECT_EQ(Lost.Calls[0], std::make_pair(4, std::string("Opis")));
    // Opis has no default, so a value that cannot be converted becomes null, unlike Besedilo in
    // the conversion test with its default of -1.
    for (const auto& [ID, Text] : Column("Opis")) EXPECT_EQ(Text, "<null>");
}

TEST_F(TableAlter, RecordIDsAndCountersCarryOverAndHashesAreNew) {
    std::uint32_t LastID = 0;
    {
        // The braces close this exclusive cursor before the columns are read and the table is
        // altered.
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->OpenCursor();
        LastID = C->GetLastRecordID();
    }
    const auto Stevilka = Column("Stevilka");
    TTableDefinition D = Current();
    TaField(D, "Stevilka").SetEngineDataSubType(rezezo::SubTypeAutoInc);
    D.LastAutoInc = TaKeepCounter;
    Alter(D);
    EXPECT_EQ(Column("Stevilka"), Stevilka) << "integer to auto-increment keeps every value";
    // Opens the table afresh for each reading, so the counter comes from the files. It also checks
    // each time that the last RecordID has survived the alter.
    const auto Counter = [&] {
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->OpenCursor();
        EXPECT_EQ(C->GetLastRecordID(), LastID);
        return C->GetLastAutoInc();
    };
    // Record 500 is live and holds 500 * 3, the highest value copied, so the counter stands at
    // 1500.
    EXPECT_EQ(Counter(), std::uint32_t(TaPhysical * 3 - 3 * 0)) << "raised to the values copied";
    ExpectAuditClean();

    D = Current();
    TaField(D, "Naziv").SetDeclaredSize(25);
    D.LastAutoInc = TaKeepCounter;
    Alter(D);
    EXPECT_EQ(Counter(), std::uint32_t(TaPhysical * 3));
    D = Current();
    TaField(D, "Naziv").SetDeclaredSize(26);
    // An explicit counter above the present 1500 is taken as given. The steps after it start from
    // 5000 and show that 10 is ignored and 6000 accepted.
    D.LastAutoInc = 5000;
    Alter(D);
    EXPECT_EQ(Counter(), 5000u);
    // A descriptive update raises the counter too, and never lowers it:
    // values handed out stay unique.
    D = Current();
    D.Description = "Zaloga";
    D.LastAutoInc = 10;
    Alter(D);
    EXPECT_EQ(Counter(), 5000u);
    D = Current();
    D.Description = "Artikli";
    D.LastAutoInc = 6000;
    Alter(D);
    EXPECT_EQ(Counter(), 6000u);
    ExpectAuditClean();
}

// The new table's index pages stay cached for the whole restructure and
// are written at its close; the default index cache of every other table
// is cut to two pages here, so that the old table's pages are read and
// the new table's would be evicted all the way through.
TEST_F(TableAlter, ARestructureLargerThanTheIndexCacheKeepsEveryRecordAndKey) {
    // The limit belongs to the engine and so outlives this test; it is put back on both the normal
    // and the throwing path, or later tests would run with two pages.
    const std::int32_t SavedCount = rezezo::Engine().MaxTableIndexBufferCount;
    rezezo::Engine().MaxTableIndexBufferCount = 2;
    const auto Koda = Column("Koda");
    const auto Kolicina = Column("Kolicina");
    TTableDefinition D = Current();
    TaField(D, "Naziv").SetDeclaredSize(25);
    try {
        Alter(D);
    } catch (...) {
        rezezo::Engine().MaxTableIndexBufferCount = SavedCount;
        throw;
    }
    rezezo::Engine().MaxTableIndexBufferCount = SavedCount;
    EXPECT_TRUE(Lost.Calls.empty());
    EXPECT_EQ(Column("Koda"), Koda);
    EXPECT_EQ(Column("Kolicina"), Kolicina);
    ExpectAuditClean();
    // Every live record once in each index, in key order.
    std::unique_ptr<TDataCursor> C(&NewCursor("Artikli"));
    C->OpenCursor();
    // Counting a full walk through each index shows a lost key as fewer than 490 records and a
    // doubled one as more.
    for (const char* Index : {"PoKodi", "PoKolicini"}) {
        C->SetIndexName(Index);
        auto R = NewRecordBuffer(*C);
        C->SetToBegin();
        int Seen = 0;
        while (C->GetNextRecord(R->Data.get()) == 0) ++Seen;
        EXPECT_EQ(Seen, TaLive) << Index;
    }
}

TEST_F(TableAlter, AStopAtTheThirdRecordLeavesEverythingAsItWas) {
    // Both the bytes and the list of file names are kept: the first shows a changed table, the
    // second a leftover backup or temporary file.
    const auto Before = Contents();
    const auto FilesBefore = Files(path());
    TTableDefinition D = Current();
    auto Nova = CursorField(8, "Nova", rezezo::TypeInteger);
    // Nova is required and has no default, so every record copied raises a report, starting with
    // the first.
    Nova.SetRequired(true);
    D.Fields.push_back(Nova);
    // Calls 1 and 2 are told to continue and call 3 to stop. The two records already dealt with
    // must leave no trace in the table.
    Lost.Answer = [](std::size_t Call, bool& Continue, bool&) { Continue = Call < 3; };
    Alter(D);
    ASSERT_EQ(Lost.Calls.size(), 3u);
    for (const auto& Call : Lost.Calls) EXPECT_EQ(Call, std::make_pair(2, std::string("Nova")));
    EXPECT_EQ(Contents(), Before);
    EXPECT_EQ(Files(path()), FilesBefore);
    EXPECT_TRUE(TableFiles(Private.path()).empty());
}

TEST_F(TableAlter, WithoutACallbackARequiredFieldDropsEveryRecord) {
    TTableDefinition D = Current();
    auto Nova = CursorField(8, "Nova", rezezo::TypeInteger);
    Nova.SetRequired(true);
    D.Fields.push_back(Nova);
    // Uses its own cursor instead of Alter, which would install the callback this test has to do
    // without.
    std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
    C->AlterTable(D, true, false, false);
    // The exclusive cursor must be closed before Column opens the table.
    C.reset();
    // With nobody to ask, the engine goes on by itself: each of the 490 records lacks a value for
    // Nova and is left out, and the empty table replaces the old one.
    EXPECT_TRUE(Column("Koda").empty());
    ExpectAuditClean();
}

TEST_F(TableAlter, PercentRisesToOneHundredOnceEach) {
    TTableDefinition D = Current();
    TaField(D, "Naziv").SetDeclaredSize(30);
    Alter(D);
    ASSERT_FALSE(Percents.empty());
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
    EXPECT_EQ(Percents.back(), 100);
    EXPECT_EQ(std::count(Percents.begin(), Percents.end(), 100), 1);
    // Steps of 5 from 5 to 100 make 20 values. Together with the sorted order and the single 100
    // this fixes how often the callback runs.
    EXPECT_EQ(Percents.size(), 20u) << "steps of 5";
}

TEST_F(TableAlter, AnEmptyTableReportsOneHundredOnceAndSwaps) {
    TTableDefinition D = TaDefinition();
    Create("Leer", D);
    std::unique_ptr<TDataCursor> C(&NewCursor("Leer", true));
    C->SetOnPercent(&Percents, TaPercentProc);
    // Starts again from a fresh definition, so nothing the creation may have done to D reaches the
    // alter.
    D = TaDefinition();
    TaField(D, "Naziv").SetDeclaredSize(30);
    C->AlterTable(D, false, false, false);
    // There are no records to measure progress by, yet the callback must still hear of the end,
    // exactly once.
    EXPECT_EQ(Percents, std::vector<int>{100});
    EXPECT_TRUE(Exists("Leer.dbk"));
    // The same cursor can be opened again after the alter and then shows the new definition.
    C->OpenCursor();
    EXPECT_EQ(C->GetFieldDescByName("Naziv")->DeclaredSize(), 30);
}

TEST_F(TableAlter, AnInMemoryTableIsReplacedWithoutBackups) {
    rezezo::TDataDirectory& Memory = Open("", "Memory");
    {
        // The inner block ends this cursor's life before the audit opens the table and before the
        // directory is closed at the end.
        std::unique_ptr<TDataCursor> C(new TDataCursor(Memory, false));
        C->SetTableName("Artikli");
        C->Exclusive = true;
        TTableDefinition D = TaDefinition();
        C->CreateTable(D);
        C->OpenCursor();
        auto R = NewRecordBuffer(*C);
        for (int n = 1; n <= 20; ++n) {
            C->InitRecord(*R);
            korvex::testing::SetTextField(*C, *R, "Koda", "M" + std::to_string(n));
            korvex::testing::SetTextField(*C, *R, "Naziv", "spomin " + std::to_string(n));
            C->AppendRecord(*R, false, true, false, false, false);
        }
        // AlterTable refuses a cursor that is open, so the one used for appending is closed first.
        C->CloseCursor();
        D = TaDefinition();
        TaField(D, "Naziv").SetDeclaredSize(30);
        // Backups are not suppressed by the arguments, so their absence below is due to the table
        // being in memory.
        C->AlterTable(D, false, false, false);
        C->OpenCursor();
        EXPECT_EQ(C->GetRecordCount(), 20);
        EXPECT_EQ(C->GetFieldDescByName("Naziv")->DeclaredSize(), 30);
    }
    const auto Problems = TableAudit::Check(Memory, "Artikli");
    EXPECT_TRUE(Problems.empty()) << Problems.front();
    EXPECT_TRUE(TableFiles(Private.path()).empty());
    // Asks the engine and not the file system, because the files of an in-memory table do not show
    // up in a folder.
    for (const char* Ext : {".dbk", ".ibk", ".bbk"})
        EXPECT_FALSE(engine().FileExists(std::string("Artikli") + Ext, true)) << Ext;
    session().CloseDataDirectory(&Memory);
}

// ---- Index rebuild over duplicates ----

class TableAlterUnique : public TableAlter {
protected:
    // Asks for a unique index on a field with only 37 different values (n % 37) in 490 live
    // records, so the rebuild meets 453 duplicates. The rest of the definition is unchanged, which
    // keeps the alter an index rebuild.
    TTableDefinition WithUniqueQuantity() {
        TTableDefinition D = Current();
        D.Indexes[3] = CursorIndex("EnaKolicina", {TaKolicina});
        D.IndexCount = 3;
        return D;
    }
};

TEST_F(TableAlterUnique, ContinuingRemovesTheLaterDuplicatesWithAllTheyHold) {
    const auto Kolicina = Column("Kolicina");
    std::uint32_t FreeBefore = 0;
    {
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->OpenCursor();
        // Noted before the alter, to show later that the memos of the removed records gave back
        // their blocks.
        FreeBefore = C->Table()->BlobFile.GetFreeBlock();
    }
    Alter(WithUniqueQuantity());
    ASSERT_EQ(Lost.Calls.size(), std::size_t(TaLive - 37));
    EXPECT_EQ(Lost.Calls[0], std::make_pair(1, std::string("EnaKolicina")));
    // The first record of each quantity stays.
    std::map<std::string, std::uint32_t> First;
    // The map runs in ascending RecordID, so the first hit for a quantity is its earliest record.
    // With IDs in append order, quantity 1 keeps record 1 and loses 38 and 75, while quantity 7
    // keeps 44, since record 7 was deleted by Fill.
    for (const auto& [ID, Text] : Kolicina)
        if (!First.count(Text)) First[Text] = ID;
    std::map<std::uint32_t, std::string> Expected;
    for (const auto& [Text, ID] : First) Expected[ID] = Text;
    // Compares IDs as well as values, so keeping a later duplicate instead of the first would fail
    // although the count were right.
    EXPECT_EQ(Column("Kolicina"), Expected);
    {
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->OpenCursor();
        EXPECT_NE(C->Table()->BlobFile.GetFreeBlock(), FreeBefore) << "the memos' blocks are free";
        EXPECT_EQ(C->Table()->GetRecordCount(), 37u);
    }
    EXPECT_TRUE(Exists("Artikli.ibk"));
    ExpectAuditClean();
}

TEST_F(TableAlterUnique, AStopAtALaterDuplicateChangesNoFile) {
    // Small caches write changed records and blocks out as they go: a
    // record removed before the stop would reach the files.
    const auto Data = engine().MaxTableDataBufferSize, Blob = engine().MaxTableBlobBufferSize;
    // Engine-wide limits, put back at the end of the test.
    engine().MaxTableDataBufferSize = 1024;
    engine().MaxTableBlobBufferSize = 1024;
    const auto Before = Contents();
    // One stop right after a single permitted removal and one after 59. Both passes compare with
    // the same reference, so the first must leave the files exactly as it found them for the
    // second to begin from the same state.
    for (const std::size_t StopAt : {2u, 60u}) {
        SCOPED_TRACE(StopAt);
        // Drops the calls and the answer of the previous pass; otherwise the numbering would go on
        // from there.
        Lost = {};
        Lost.Answer = [StopAt](std::size_t Call, bool& Continue, bool&) { Continue = Call < StopAt; };
        // New stop words too: the word parameters must not reach the file.
        TTableDefinition D = WithUniqueQuantity();
        D.StopWords = {"sol0"};
        Alter(D);
        EXPECT_EQ(Lost.Calls.size(), StopAt);
        EXPECT_EQ(Contents(), Before);
        EXPECT_FALSE(Exists("Artikli.ibk"));
        EXPECT_TRUE(TableFiles(Private.path()).empty());
    }
    engine().MaxTableDataBufferSize = Data;
    engine().MaxTableBlobBufferSize = Blob;
    ExpectAuditClean();
}

TEST_F(TableAlterUnique, StopAskingRemovesTheRestWithoutFurtherCalls) {
    // The first answer covers the remaining 452 duplicates as well: one call is made, and still
    // just one record per quantity is left.
    Lost.Answer = [](std::size_t, bool&, bool& StopAsking) { StopAsking = true; };
    Alter(WithUniqueQuantity(), true);
    EXPECT_EQ(Lost.Calls.size(), 1u);
    EXPECT_EQ(Column("Kolicina").size(), 37u);
    EXPECT_FALSE(Exists("Artikli.ibk"));
    ExpectAuditClean();
}

// ---- The word index under new positions ----

TEST_F(TableAlter, WordsFollowTheirFieldsToTheNewPositions) {
    TTableDefinition D = Current();
    TaDropField(D, "Koda");
    // Slot 1 held PoKodi, whose only key field is being dropped. PoKolicini moves into its place
    // and the count shrinks with it.
    D.Indexes[1] = D.Indexes[2];
    D.IndexCount = 1;
    Alter(D);
    std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
    C->OpenCursor();
    // Opis was field 3 and Oznaka field 4; without Koda they become 2 and 3, and the word index
    // entries have to carry the new numbers.
    ASSERT_EQ(C->GetFieldDescByName("Opis")->FieldNo(), 2);
    const auto Entries = korvex::testing::TextIndexEntries(*C);
    ASSERT_FALSE(Entries.empty());
    std::set<std::string> Fields;
    // An entry begins with its field number followed by a space, so "2 SOL0" with whatever follows
    // contributes "2".
    for (const auto& E : Entries) Fields.insert(E.substr(0, E.find(' ')));
    EXPECT_EQ(Fields, (std::set<std::string>{"2", "3"}));
    C->SetActiveIndex(TDataCursor::NoIndex);
    std::vector<std::unique_ptr<rezezo::TRecord>> Records;
    C->SetToBegin();
    // Each buffer is moved into the list, so the loop step makes a new one before the next read.
    // The records are gathered first because checking one changes the active index, which would
    // upset a walk in progress.
    for (auto R = NewRecordBuffer(*C); C->GetNextRecord(R->Data.get()) == 0; R = NewRecordBuffer(*C))
        Records.push_back(std::move(R));
    ASSERT_EQ(Records.size(), std::size_t(TaLive));
    // Each check leaves the word index selected.
    for (auto& R : Records) EXPECT_TRUE(C->VerifyRecordWords(*R)) << C->GetRecordID(*R);
    C.reset();
    ExpectAuditClean();
}

// ---- Only the stop words ----

TEST_F(TableAlter, NewStopWordsRebuildTheWordIndexAlone) {
    // Collects the raw bytes of the pages in use by indexes 0 to GetIndexCount, keyed by index and
    // page number. The word index is not among them, so equal results before and after show that
    // the other indexes were neither rewritten nor moved.
    const auto Pages = [&] {
        std::map<std::pair<int, std::uint32_t>, std::vector<std::uint8_t>> Out;
        // Read before the cursor below opens the file, so the bytes are those the last alter left
        // behind.
        const auto Bytes = ReadFileBytes(File("Artikli.idx"));
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->OpenCursor();
        const std::uint32_t Size = C->Table()->GetIndexPageSize();
        for (std::uint8_t n = 0; n <= C->GetIndexCount(); ++n) {
            C->SetActiveIndex(n);
            // Walks the tree from its root with a stack of page numbers, so pages no longer in use
            // are not compared.
            std::vector<std::uint32_t> Todo{C->Table()->GetIndexRootPage(n)};
            while (!Todo.empty()) {
                const std::uint32_t Number = Todo.back();
                Todo.pop_back();
                rezezo::TPage* Page = nullptr;
                EXPECT_TRUE(C->ReadIndexPage(Number, Page));
                if (Page->IsInner())
                    for (std::uint32_t e = 1; e <= Page->GetEntryCount(); ++e) Todo.push_back(Page->GetEntryPointer(e));
                // Child pointers are taken from the page before it is released; after this the
                // page must not be used.
                C->ReleaseIndexPage(Page);
                // Page numbers start at 1. With pages of 4096 bytes, page 3 begins 8192 bytes
                // behind the file header.
                const auto At = Bytes.begin() + rezezo::IndexFileHeaderSize + std::ptrdiff_t(Number - 1) * Size;
                Out[{n, Number}] = std::vector<std::uint8_t>(At, At + Size);
            }
        }
        return Out;
    };
    // The index holds words in upper case, whereas the stop words are given to the alter in lower
    // case.
    const std::set<std::string> Stopped{"SOL0", "KRUH1", "MLEKO2"};
    const auto StoppedWords = [&] {
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->OpenCursor();
        std::size_t Count = 0;
        for (const auto& E : korvex::testing::TextIndexEntries(*C)) {
            const std::size_t From = E.find(' ') + 1;
            // Cuts out the second part of an entry. In one that starts "3 SOL0 ", From is 2 and
            // the next space is at 6, which gives the four characters of the word.
            Count += Stopped.count(E.substr(From, E.find(' ', From) - From));
        }
        return Count;
    };
    // Makes the zero expected afterwards meaningful: the words must be indexed before they are
    // stopped.
    ASSERT_GT(StoppedWords(), 0u);
    const auto Before = Pages();
    TTableDefinition D = Current();
    D.StopWords = {"sol0", "kruh1", "mleko2"};
    Alter(D);
    EXPECT_EQ(Pages(), Before);
    EXPECT_EQ(StoppedWords(), 0u);
    std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
    C->OpenCursor();
    // They come back sorted, in the spelling they were given.
    EXPECT_EQ(C->GetStopWords(), (std::vector<std::string>{"kruh1", "mleko2", "sol0"}));
    C.reset();
    ExpectAuditClean();
}

// ---- The temporary directory on another file system ----

TEST_F(TableAlter, ATemporaryDirectoryOnAnotherFileSystemLeavesNothingThere) {
    // The test needs two different devices, since a plain rename cannot move a file from one file
    // system to another. Where both paths are on the same one there is nothing to show, and it is
    // skipped.
    struct stat Shm{}, Here{};
    if (stat("/dev/shm", &Shm) != 0 || stat(path().c_str(), &Here) != 0 || Shm.st_dev == Here.st_dev)
        GTEST_SKIP() << "/dev/shm is missing or on the tables' own file system";
    // mkdtemp replaces the X characters in this array with a unique name, so it must be writable.
    char Pattern[] = "/dev/shm/korvex-alter-XXXXXX";
    ASSERT_NE(mkdtemp(Pattern), nullptr);
    const fs::path Shared = Pattern;
    // Takes the place of the private folder set in SetUp for the rest of this test.
    session().SetPrivateDir(Shared.string());
    TTableDefinition D = Current();
    TaField(D, "Naziv").SetDeclaredSize(30);
    Alter(D);
    D = Current();
    // Dropping an index takes the rebuild way, so both ways that need temporary files are tried
    // across the two file systems.
    D.IndexCount = 1;
    Alter(D);
    EXPECT_TRUE(TableFiles(Shared).empty());
    EXPECT_TRUE(Exists("Artikli.ibk"));
    EXPECT_EQ(Column("Naziv").size(), std::size_t(TaLive));
    ExpectAuditClean();

    // With the setting on, the new table is made beside the old one.
    engine().CreateTempTablesInDatabase = true;
    std::set<std::string> During;
    // Lists the table's folder at every progress step, because the temporary table is gone once
    // AlterTable returns. It captures nothing and so can serve as a plain callback; the folder and
    // the names reach it through Owner.
    const auto Watch = [](void* Owner, std::int32_t) {
        auto& F = *static_cast<std::pair<std::string, std::set<std::string>>*>(Owner);
        for (const auto& E : fs::directory_iterator(F.first)) F.second.insert(E.path().filename().string());
    };
    // Must live longer than the cursor in the block below, which holds a pointer to it.
    std::pair<std::string, std::set<std::string>> Seen{path(), {}};
    D = Current();
    TaField(D, "Naziv").SetDeclaredSize(31);
    {
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        C->SetOnPercent(&Seen, Watch);
        C->AlterTable(D, true, false, false);
    }
    engine().CreateTempTablesInDatabase = false;
    const auto Datas = std::count_if(Seen.second.begin(), Seen.second.end(),
                                     [](const std::string& N) { return N.ends_with(".dat"); });
    EXPECT_EQ(Datas, 2) << "the old table and the temporary one";
    EXPECT_TRUE(TableFiles(Shared).empty());
    // This folder was made by the test itself, so no fixture member clears it away.
    fs::remove_all(Shared);
}

// ---- A private folder shared with other processes ----

TEST_F(TableAlter, AnIndexRebuildLeavesALikeNamedCopyInThePrivateFolderAlone) {
    // Another process's rebuild of a table of the same name, in another
    // database, holds its copy of that index file in the same folder.
    const fs::path Theirs = Private.path() / "Artikli.ibk";
    // Recognisable content of a fixed length, so that both overwriting and deleting the file would
    // be noticed.
    const std::vector<std::uint8_t> TheirBytes(3000, 0x5A);
    std::ofstream(Theirs, std::ios::binary).write(reinterpret_cast<const char*>(TheirBytes.data()), 3000);
    TTableDefinition D = Current();
    // Leaving out an index is enough to force a rebuild with a backup of the index file.
    D.IndexCount = 1;
    Alter(D);
    EXPECT_EQ(ReadFileBytes(Theirs), TheirBytes);
    EXPECT_EQ(TableFiles(Private.path()), std::set<std::string>{"Artikli.ibk"}) << "no copy of ours is left there";
    ASSERT_TRUE(Exists("Artikli.ibk"));
    EXPECT_NE(ReadFileBytes(File("Artikli.ibk")), TheirBytes) << "the backup kept beside the table is its own";
    EXPECT_EQ(Column("Naziv").size(), std::size_t(TaLive));
    ExpectAuditClean();
}

// ---- Passwords and a failed swap ----

TEST_F(TableAlter, PasswordsComeAndGoWithTheEncryption) {
    // Copies the texts, so the list taken before an alter can be compared with the one after it.
    const auto Passwords = [&] {
        std::vector<std::string> Out;
        for (const auto& P : session().Passwords()) Out.push_back(P->Text);
        return Out;
    };
    const auto Listed = Passwords();
    TTableDefinition D = Current();
    D.Encrypted = true;
    D.Password = "novo";
    Alter(D);
    // Encrypting a table must not add its password to the session; users of the table have to
    // supply it themselves.
    EXPECT_EQ(Passwords(), Listed);
    // The temporary pointer deletes the cursor even though OpenCursor throws, so no cursor stays
    // behind to block the next exclusive open.
    EXPECT_EQ(ErrorCodeOf([&] { std::unique_ptr<TDataCursor>(&NewCursor("Artikli"))->OpenCursor(); }),
              rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    // A password that does not match gives the same error as having none.
    session().AddPassword("napacno");
    EXPECT_EQ(ErrorCodeOf([&] { std::unique_ptr<TDataCursor>(&NewCursor("Artikli"))->OpenCursor(); }),
              rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    session().AddPassword("novo");
    EXPECT_EQ(Column("Koda").size(), std::size_t(TaLive));

    // Reading the definition and altering the table both work here only because "novo" is now in
    // the session.
    D = Current();
    D.Encrypted = false;
    D.Password.clear();
    Alter(D);
    // With no password left, the count below shows that the table really is plain again.
    session().RemoveAllPasswords();
    EXPECT_EQ(Column("Koda").size(), std::size_t(TaLive));
    ExpectAuditClean();
}

TEST_F(TableAlter, AReadOnlyBackupStopsTheSwapWithTheOldTableIntact) {
    korvex::testing::WriteFileBytes(File("Artikli.dbk"), std::vector<std::uint8_t>(64, 1));
    // The backup name is already taken by a file without write permission, so the failure comes
    // late, when the files are exchanged and the new table is complete.
    ASSERT_EQ(chmod(File("Artikli.dbk").c_str(), 0444), 0);
    const auto Before = Contents();
    const auto Listed = session().Passwords().size();
    TTableDefinition D = Current();
    D.Encrypted = true;
    D.Password = "novo";
    std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
    EXPECT_EQ(ErrorCodeOf([&] { C->AlterTable(D, false, false, false); }), rezezo::REZEZO_OSEACCES);
    // After the error the cursor is closed but still usable; it is opened again further down.
    EXPECT_FALSE(C->IsOpen());
    EXPECT_EQ(session().Passwords().size(), Listed);
    // The password needed for the new table must not stay in the session when the alter fails.
    EXPECT_FALSE(session().PasswordExists("novo"));
    EXPECT_EQ(Contents(), Before);
    // The new table was built beside the old one and waits there until
    // the next exclusive open, which removes it: it is never read as a
    // table.
    EXPECT_TRUE(Exists("Artikli.new.dat"));
    // An exclusive open on the same cursor: it removes the leftover table and finds the old one
    // with its 490 records.
    C->OpenCursor();
    EXPECT_EQ(C->GetRecordCount(), TaLive);
    C.reset();
    for (const auto& N : Files(folder().path())) EXPECT_FALSE(N.starts_with("Artikli.new")) << N;
    // Makes the file writable again, so the test does not leave a read-only file in its folder.
    chmod(File("Artikli.dbk").c_str(), 0644);
}

// ---- Guards and validation ----

TEST_F(TableAlter, GuardsAndValidationTouchNoFile) {
    const auto Before = Contents();
    // Runs one rejected alter. Setup can spoil the cursor or the definition; the definition is
    // read before the exclusive cursor is made, and that cursor is closed before the bytes are
    // compared.
    const auto Rejects = [&](rezezo::TErrorCode Code, const std::function<void(TDataCursor&, TTableDefinition&)>& Setup) {
        TTableDefinition D = Current();
        std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
        Setup(*C, D);
        EXPECT_EQ(ErrorCodeOf([&] { C->AlterTable(D, false, false, false); }), Code);
        C.reset();
        EXPECT_EQ(Contents(), Before) << Code;
    };
    Rejects(rezezo::REZEZO_TABLEOPEN, [](TDataCursor& C, TTableDefinition&) { C.OpenCursor(); });
    Rejects(rezezo::REZEZO_NEEDEXCLACCESS, [](TDataCursor& C, TTableDefinition&) { C.Exclusive = false; });
    Rejects(rezezo::REZEZO_OSEACCES, [](TDataCursor& C, TTableDefinition&) { C.ReadOnly = true; });
    // Renaming Naziv to Koda gives two fields the same name.
    Rejects(rezezo::REZEZO_INVALIDFIELDNAME,
            [](TDataCursor&, TTableDefinition& D) { TaField(D, "Naziv").SetFieldName("Koda"); });
    // Validation meets an unknown key field before the comparison does.
    Rejects(rezezo::REZEZO_INVALIDIDXDESC,
            [](TDataCursor&, TTableDefinition& D) { D.Indexes[1].SetFieldNumber(0, 99); });
    EXPECT_TRUE(TableFiles(Private.path()).empty());

    TTableDefinition D = Current();
    std::unique_ptr<TDataCursor> C(&NewCursor("Artikli", true));
    C->OpenCursor();
    // Works on a copy, because the original descriptor is needed unchanged for the last check.
    rezezo::TIndexDescriptor Unknown = D.Indexes[1];
    Unknown.SetFieldNumber(0, 99);
    try {
        C->IndexDefChanged(C->GetIndexDesc(1), Unknown, D.Fields);
        // Reached only when the call above returns, which would mean that the unknown field number
        // went unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const rezezo::EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_OUTOFRANGE);
        EXPECT_EQ(E.ErrorFieldName, "99");
    }
    // The counterpart: a descriptor compared with its own captured definition counts as unchanged.
    EXPECT_FALSE(C->IndexDefChanged(C->GetIndexDesc(1), D.Indexes[1], D.Fields));
}

}  // namespace
}  // namespace table_alter_test
