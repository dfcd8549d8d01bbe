// The table component: creating a table from definitions and reading them
// back, the index array's limits checked before anything is written, and
// the table's names and life, over the database "BAZA" in a temporary
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <vector>
#include <string>
#include <utility>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/base/provider.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_record.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/base/stream.h"
#include "engine/dataset/rezezo_table.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;

// The table files of Folder (the session's lock file aside).
std::set<std::string> FolderFiles(const std::filesystem::path& Folder, const std::string& Prefix = "") {
    // A set, because directory_iterator gives names in no particular order and the tests compare
    // whole folders with ==.
    std::set<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        const std::string Name = Entry.path().filename();
        // rfind from position 0 can match only at the start, so this tests for a prefix, and the
        // empty default lets any name through. Callers pass the dot as well: "Racuni." takes
        // Racuni.dat but not racuni2.txt.
        if (Name != "rezezo.lck" && Name.rfind(Prefix, 0) == 0)
            Names.insert(Name);
    }
    return Names;
}

// Runs Fn and gives the code of the engine error it raises, or 0 when it returns normally, so
// EXPECT_NE(..., 0) means "an engine error was raised". Other kinds of exception are not caught
// and fail the test, which is why refusals with a text are checked through DatabaseErrorMessage
// instead.
TErrorCode EngineCodeOf(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const EREZEZOEngineError& E) {
        return E.ErrorCode;
    }
    return 0;
}

// Gives each test a closed component that is only named. No table exists until the test calls
// CreateTableOnDisk, so a test may first fill the definitions, rename the table or check that it
// is missing.
class TableComponent : public korvex::testing::ComponentLayerTest {
protected:
    TableComponent() {
        T = std::make_unique<TREZEZOTable>(nullptr);
        T->SetDatabaseName("BAZA");
        T->SetTableName("Artikli");
    }

    // A column of every type the schema uses, with Artikli's indexes, the
    // primary listed last.
    void DefineArtikli(TREZEZOTable& Table) {
        TREZEZOFieldDefs& F = Table.FieldDefs();
        // The number 7 is deliberately not the position. CreateTableOnDisk renumbers by position,
        // so this definition must come out as 1, which the read-back test checks with I + 1.
        F.AddFieldDefWithNumber(7, "Zapst", ftAutoInc, 0, false, "", "", "", "", fcNoChange, 0);
        // The description begins with a letter outside ASCII, so it passes through the conversion
        // to Windows-1250 and back; the upper-case rule is the one CharCase here that differs from
        // fcNoChange.
        F.AddFieldDef("Sifra", ftString, 13, false, "", "", "", "Šifra artikla", fcUpperCase, 0);
        F.AddFieldDef("Opis1", ftString, 40, true, "", "", "", "", fcNoChange, 0);
        F.AddFieldDef("EAN", ftString, 13, false, "", "", "", "", fcNoChange, 0);
        F.AddFieldDef("Cena", ftFloat, 0, false, "0", "0", "10000", "", fcNoChange, 0);
        F.AddFieldDef("Veljavnost", ftInteger, 0, false, "0", "", "", "", fcNoChange, 0);
        F.AddFieldDef("Kuhinja", ftBoolean, 0, false, "False", "", "", "", fcNoChange, 0);
        F.AddFieldDef("ZadnjaProdaja", ftDate, 0, false, "", "", "", "", fcNoChange, 0);
        F.AddFieldDef("Ura", ftTime, 0, false, "", "", "", "", fcNoChange, 0);
        F.AddFieldDef("Cas", ftDateTime, 0, false, "", "", "", "", fcNoChange, 0);
        // The one definition with a compression other than 0, so a read-back that lost the value
        // would show here.
        F.AddFieldDef("Opomba", ftMemo, 0, false, "", "", "", "", fcNoChange, 6);
        F.AddFieldDef("Slika", ftGraphic, 0, false, "", "", "", "", fcNoChange, 0);
        // The default value contains "č", two bytes in UTF-8 and one byte in the descriptor. The
        // read-back test looks at both forms.
        F.AddFieldDef("Gostinec", ftString, 8, false, "Pijača", "", "", "", fcNoChange, 0);
        TREZEZOIndexDefs& I = Table.IndexDefs();
        I.AddIndexDef("Sifra", "Sifra", {}, "", icNone);
        // Sifra is named as a descending field while the options leave out ixDescending. Read
        // back, the index carries that option too, so the expected row differs from what is given
        // here.
        I.AddIndexDef("EAN", "EAN;Sifra", {ixCaseInsensitive}, "Sifra", icFull);
        I.AddIndexDef("Opis1", "Opis1", {ixUnique}, "", icDuplicateByte);
        // Listed last on purpose: the engine puts the primary index at position 0 and drops its
        // name, so "Prvi" does not come back.
        I.AddIndexDef("Prvi", "Zapst", {ixPrimary, ixUnique}, "", icNone);
    }

    // Options that differ from the defaults where it matters for reading back: an encrypted table
    // needs its password in the session before another component can open it, and LastAutoIncValue
    // is 0 instead of the -1 that stands for none.
    static TTableOptions SchemaOptions() {
        TTableOptions O;
        O.LocaleID = 1060;
        O.Encrypted = true;
        O.Password = "geslo";
        O.IndexPageSize = 4096;
        O.BlobBlockSize = 512;
        O.LastAutoIncValue = 0;
        return O;
    }

    // Held by pointer so that a test can throw the component away with its definitions and start
    // again, as the limits test does for each case.
    std::unique_ptr<TREZEZOTable> T;
};

TEST_F(TableComponent, CreatedDefinitionsReadBackAsGiven) {
    DefineArtikli(*T);
    T->CreateTableOnDisk(SchemaOptions());
    // The table was created encrypted, and Reader below is given no password of its own; the
    // session has to know it before Reader.Open().
    GlobalSession().AddTablePassword("geslo");
    // Creating numbers the field definitions by position.
    for (int I = 0; I < T->FieldDefs().Count(); ++I) EXPECT_EQ(T->FieldDefs().Items(I)->FieldNo(), I + 1);

    // A second component with no definitions of its own, so what is compared below was read from
    // the table and not left over from T.
    TREZEZOTable Reader;
    Reader.SetDatabaseName("BAZA");
    Reader.SetTableName("Artikli");
    Reader.Open();
    // ASSERT and not EXPECT: the loop indexes Reader's definitions by T's count, so a shorter list
    // must stop the test here.
    ASSERT_EQ(Reader.FieldDefs().Count(), T->FieldDefs().Count());
    for (int I = 0; I < T->FieldDefs().Count(); ++I) {
        const TREZEZOFieldDef& A = *T->FieldDefs().Items(I);
        const TREZEZOFieldDef& B = *Reader.FieldDefs().Items(I);
        SCOPED_TRACE(A.Name());
        EXPECT_EQ(B.Name(), A.Name());
        EXPECT_EQ(B.FieldNo(), A.FieldNo());
        EXPECT_EQ(B.DataType(), A.DataType());
        EXPECT_EQ(B.Size(), A.Size());
        EXPECT_EQ(B.Required(), A.Required());
        EXPECT_EQ(B.DefaultValue, A.DefaultValue);
        EXPECT_EQ(B.MinValue, A.MinValue);
        EXPECT_EQ(B.MaxValue, A.MaxValue);
        EXPECT_EQ(B.Description, A.Description);
        EXPECT_EQ(B.CharCase, A.CharCase);
        EXPECT_EQ(B.Compression, A.Compression);
    }
    // The descriptor holds Windows-1250, where "č" is the single byte E8, while the DefaultValue
    // compared above is UTF-8. The literal is split because a hex escape takes in every hex digit
    // that follows, and the "a" would be read as part of it.
    EXPECT_EQ(Reader.Cursor()->GetFieldDescByName("Gostinec")->DefaultValue(), "Pija\xE8"
                                                                                "a");

    // The primary index first, the others in their order.
    Reader.UpdateIndexDefs();
    TREZEZOIndexDefs& I = Reader.IndexDefs();
    // Four definitions given and four read back: with a primary among them the engine adds none of
    // its own. The next test gives two without a primary and gets three.
    ASSERT_EQ(I.Count(), 4);
    // One row for each index in the order read back, not in the order given: Sifra, EAN and Opis1
    // each move down by one place to make room for the primary.
    struct Expected {
        const char* Name;
        const char* Fields;
        const char* Desc;
        TIndexOptions Options;
        TIndexCompression Compression;
    } const Rows[] = {
        // The engine keeps the primary index unnamed.
        {"", "Zapst", "", {ixPrimary, ixUnique}, icNone},
        {"Sifra", "Sifra", "", {}, icNone},
        {"EAN", "EAN;Sifra", "Sifra", {ixCaseInsensitive, ixDescending}, icFull},
        {"Opis1", "Opis1", "", {ixUnique}, icDuplicateByte},
    };
    for (int N = 0; N < 4; ++N) {
        SCOPED_TRACE(N);
        EXPECT_EQ(I.Items(N)->Name(), Rows[N].Name);
        EXPECT_EQ(I.Items(N)->Fields(), Rows[N].Fields);
        EXPECT_EQ(I.Items(N)->DescFields(), Rows[N].Desc);
        EXPECT_TRUE(I.Items(N)->Options() == Rows[N].Options);
        EXPECT_EQ(I.Items(N)->Compression, Rows[N].Compression);
    }
    // Loading definitions from the table is no change by the user.
    EXPECT_FALSE(Reader.StoreDefs());
    // T's definitions were added through AddFieldDef and AddIndexDef, which counts as a change by
    // the user and turns the flag on from its default of false.
    EXPECT_TRUE(T->StoreDefs());
    EXPECT_EQ(Reader.EngineVersion(), "4.26 Build 3");
    // The setter has an empty body: a value is accepted and dropped, and the version read
    // afterwards is the same.
    Reader.SetEngineVersion("5");
    EXPECT_EQ(Reader.EngineVersion(), "4.26 Build 3");
}

TEST_F(TableComponent, WithoutAPrimaryDefinitionTheEngineKeysOnRecordID) {
    T->FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
    // No field definition has this name. It is matched to the engine's own RecordID column
    // whatever its case, and reads back as "RecordID".
    T->IndexDefs().AddIndexDef("PoId", "recordid", {});
    T->IndexDefs().AddIndexDef("Naziv", "Naziv", {});
    T->CreateTableOnDisk({});
    TREZEZOTable Reader;
    // The full path sets the database folder as well as the table name, so this component needs no
    // SetDatabaseName.
    Reader.SetTableName((Dir.path() / "Artikli").string());
    // Index definitions can be read without opening the table; Reader stays closed for the whole
    // test.
    Reader.UpdateIndexDefs();
    // Two were given; the third is the primary on RecordID, which the engine puts first. The given
    // ones keep their order behind it as numbers 1 and 2.
    ASSERT_EQ(Reader.IndexDefs().Count(), 3);
    EXPECT_EQ(Reader.IndexDefs().Items(0)->Fields(), "RecordID");
    EXPECT_TRUE(Reader.IndexDefs().Items(0)->Options().Contains(ixPrimary));
    EXPECT_EQ(Reader.IndexDefs().Items(1)->Name(), "PoId");
    EXPECT_EQ(Reader.IndexDefs().Items(1)->Fields(), "RecordID");
    EXPECT_EQ(Reader.IndexDefs().Items(2)->Name(), "Naziv");

    TREZEZOTable Twice;
    Twice.SetDatabaseName("BAZA");
    Twice.SetTableName("Dvakrat");
    Twice.FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
    // Both definitions are valid alone, so the refusal below comes from there being two primaries
    // and not from their names or fields.
    Twice.IndexDefs().AddIndexDef("A", "Naziv", {ixPrimary});
    Twice.IndexDefs().AddIndexDef("B", "Naziv", {ixPrimary});
    EXPECT_EQ(DatabaseErrorMessage([&] { Twice.CreateTableOnDisk({}); }), "Only one primary index allowed per table");
}

// Each of these is refused before a file is written.
TEST_F(TableComponent, LimitsAreCheckedBeforeAnythingIsCreated) {
    // The folder as it was before the refused creations; comparing the whole set afterwards shows
    // a file left by any one of them.
    const std::set<std::string> Before = FolderFiles(Dir.path());
    // Starts each case with a new component holding one valid field, so that definitions of the
    // case before do not count and only the limit under test is exceeded.
    auto Fresh = [&] {
        T = std::make_unique<TREZEZOTable>(nullptr);
        T->SetDatabaseName("BAZA");
        T->SetTableName("Meje");
        T->FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
    };
    std::string ManyFields;
    // 129 names joined by 128 semicolons, one more than an index may have. The same field is
    // repeated, since it is the length of the list that is tested. The std::string operand makes +
    // join texts; two plain literals could not be added.
    for (int N = 0; N < 129; ++N) ManyFields += (N ? ";" : "") + std::string("Naziv");

    Fresh();
    // 31 secondary indexes, numbered 0 to 30, against a limit of 30. None is primary, so all of
    // them count.
    for (int N = 0; N < 31; ++N) T->IndexDefs().AddIndexDef("I" + std::to_string(N), "Naziv", {});
    EXPECT_EQ(EngineCodeOf([&] { T->CreateTableOnDisk({}); }), REZEZO_INDEXLIMIT);

    Fresh();
    T->IndexDefs().AddIndexDef("Dolg", ManyFields, {});
    EXPECT_EQ(EngineCodeOf([&] { T->CreateTableOnDisk({}); }), REZEZO_INDEXLIMIT);

    Fresh();
    TTableOptions Text;
    // The fields of the text index come from the options and not from IndexDefs, yet their list is
    // held to the same 128 and gives the same code.
    Text.TextIndexFields = ManyFields;
    EXPECT_EQ(EngineCodeOf([&] { T->CreateTableOnDisk(Text); }), REZEZO_INDEXLIMIT);

    Fresh();
    // With Naziv from Fresh this makes 1025 fields, refused with the code for fields and not the
    // one for indexes.
    for (int N = 0; N < 1024; ++N)
        T->FieldDefs().AddFieldDef("F" + std::to_string(N), ftInteger, 0, false, "", "", "", "", fcNoChange, 0);
    EXPECT_EQ(EngineCodeOf([&] { T->CreateTableOnDisk({}); }), REZEZO_FLDLIMIT);

    Fresh();
    // The text that cannot be converted is in the second definition, after a good one. The message
    // must name that definition and the character, and the conversion must fail before anything is
    // created for the first.
    T->FieldDefs().AddFieldDef("Jed", ftString, 20, false, "", "", "", "Smørrebrød", fcNoChange, 0);
    EXPECT_EQ(DatabaseErrorMessage([&] { T->CreateTableOnDisk({}); }),
              "Character 'ø' (U+00F8) of field definition 'Jed' has no Windows-1250 form");

    // One comparison covers all five refusals above, since a file left behind by an earlier case
    // would still be in the folder.
    EXPECT_EQ(FolderFiles(Dir.path()), Before);
    // 30 secondaries are within the limit.
    Fresh();
    // Exactly at the limit. The primary on RecordID that the engine adds does not count as a
    // secondary index, or this creation would be refused as well.
    for (int N = 0; N < 30; ++N) T->IndexDefs().AddIndexDef("I" + std::to_string(N), "Naziv", {});
    T->CreateTableOnDisk({});
    EXPECT_TRUE(T->TableExists());
}

TEST_F(TableComponent, NamesAndLife) {
    // Either separator is accepted and the folder is stored with "/", a drive letter included:
    // "c:\pos\Artikli" splits at the last separator into "c:/pos" and "Artikli".
    const std::pair<const char*, const char*> Paths[] = {{"/pos/podatki/Artikli", "/pos/podatki"},
                                                         {"\\pos\\podatki\\Artikli", "/pos/podatki"},
                                                         {"c:\\pos\\Artikli", "c:/pos"}};
    for (const auto& [Path, Folder] : Paths) {
        TREZEZOTable Named;
        Named.SetTableName(Path);
        EXPECT_EQ(Named.TableName(), "Artikli") << Path;
        EXPECT_EQ(Named.DatabaseName(), Folder) << Path;
    }

    // Without a name, opening is an error while TableExists simply answers false, so it can be
    // asked in any state.
    T->SetTableName("");
    EXPECT_EQ(DatabaseErrorMessage([&] { T->Open(); }), "Missing table name");
    EXPECT_FALSE(T->TableExists());
    T->SetTableName("Artikli");
    EXPECT_FALSE(T->TableExists());

    T->FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
    T->IndexDefs().AddIndexDef("Naziv", "Naziv", {});
    T->CreateTableOnDisk({});
    EXPECT_TRUE(T->TableExists());
    // Chosen by fields before opening: the name of a fitting index is resolved when the table
    // opens.
    T->SetIndexFieldNames("Naziv");
    T->Open();
    // IndexName and IndexFieldNames share one text, and a flag tells which of them it belongs to;
    // the other reads as empty.
    EXPECT_EQ(T->IndexName(), "");
    // Number 0 is the primary, here the engine's own on RecordID, so the first secondary index is
    // 1.
    EXPECT_EQ(T->Cursor()->GetIndexNumber(), 1);
    // On an open table the change takes effect at once. An empty text clears the by-fields flag as
    // well and leads back to the primary index, number 0.
    T->SetIndexFieldNames("");
    EXPECT_EQ(T->IndexFieldNames(), "");
    EXPECT_EQ(T->Cursor()->GetIndexNumber(), 0);
    EXPECT_TRUE(T->TableExists());
    T->Close();
    Baza->Close();

    // Only the data and index files are looked for by name here, but after RemoveTable no file
    // with the table's prefix may remain, whatever its extension.
    const std::set<std::string> Files = FolderFiles(Dir.path(), "Artikli.");
    EXPECT_EQ(Files.count("Artikli.dat"), 1u);
    EXPECT_EQ(Files.count("Artikli.idx"), 1u);
    T->RemoveTable();
    EXPECT_EQ(FolderFiles(Dir.path(), "Artikli."), std::set<std::string>{});
    EXPECT_FALSE(T->TableExists());
}


// A table "Racuni" of Count records: Stevilka I, Naziv "Racun I", keyed
// on Stevilka with a secondary index on Naziv; closed afterwards, with the
// database, so that its files may be changed.
class TableMaintenance : public TableComponent {
protected:
    // WithMemo adds a third column "Opomba", a memo, so the table has a
    // BLOB file.
    void FillRacuni(int Count, bool WithMemo = false) {
        // Reuses the fixture's T under another name. It is closed at the end with its definitions
        // still filled, so tests work through Reopened() to see what the files hold.
        T->SetTableName("Racuni");
        T->FieldDefs().AddFieldDef("Stevilka", ftInteger, 0, false, "", "", "", "", fcNoChange, 0);
        T->FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
        if (WithMemo)
            T->FieldDefs().AddFieldDef("Opomba", ftMemo, 0, false, "", "", "", "", fcNoChange, 0);
        // Given before the primary but numbered 1 in the table, as the primary takes number 0. The
        // damage test relies on this number.
        T->IndexDefs().AddIndexDef("Naziv", "Naziv", {});
        T->IndexDefs().AddIndexDef("Prvi", "Stevilka", {ixPrimary, ixUnique});
        T->CreateTableOnDisk({});
        T->Open();
        // Keys run from 1 without gaps, so under the primary index record number N holds Stevilka
        // N; the master and detail test moves by record number on that ground.
        for (int I = 1; I <= Count; ++I) {
            T->Append();
            T->FieldByName("Stevilka")->SetAsInteger(I);
            T->FieldByName("Naziv")->SetAsString("Racun " + std::to_string(I));
            if (WithMemo)
                T->FieldByName("Opomba")->SetAsString("Opomba " + std::to_string(I));
            T->Post();
        }
        T->Close();
        Baza->Close();
    }
    // A fresh component on the table.
    std::unique_ptr<TREZEZOTable> Reopened() {
        // Starts without definitions. A test that restructures or recreates the table must first
        // read them with FieldDefs().Update() and UpdateIndexDefs().
        auto R = std::make_unique<TREZEZOTable>(nullptr);
        R->SetDatabaseName("BAZA");
        R->SetTableName("Racuni");
        return R;
    }
    std::vector<std::string> Audit() {
        // Opens the database only for the check and leaves it closed. Callers close their tables
        // and the database first, and an empty result means nothing was found.
        Baza->Open();
        std::vector<std::string> Findings = korvex::testing::TableAudit::Check(*Baza->DataDirectory(), "Racuni");
        Baza->Close();
        return Findings;
    }
};

TEST_F(TableMaintenance, RestructureKeepsEveryRecordAndFillsNewColumns) {
    FillRacuni(1000, true);
    auto R = Reopened();
    // Reading the definitions gives them the column numbers 1 to 3. Those numbers tie each
    // definition to its stored column; one numbered 0 is taken for a new column, and old values
    // would not be carried into it.
    R->FieldDefs().Update();
    ASSERT_EQ(R->FieldDefs().Count(), 3);
    // The restructured table takes its indexes from the definitions too, so they have to be read
    // before the change.
    R->UpdateIndexDefs();
    // Added without a number, so this and the next definition are new columns. Their defaults, "0"
    // and "Kos", are what the 1000 existing records must show afterwards.
    R->FieldDefs().AddFieldDef("Cena", ftFloat, 0, false, "0", "", "", "", fcNoChange, 0);
    R->FieldDefs().AddFieldDef("Enota", ftString, 3, false, "Kos", "", "", "", fcNoChange, 0);
    std::vector<std::uint16_t> Percents;
    R->OnAlterProgress = [&](TDataSet* Sender, std::uint16_t P) {
        EXPECT_EQ(Sender, R.get());
        Percents.push_back(P);
    };
    // The second argument keeps the backups, one each for the data, index and BLOB files; the memo
    // column is there so that the third exists.
    R->RestructureTable({}, false);
    // New columns are numbered after the highest number given: 3 was the highest, so they get 4
    // and 5.
    EXPECT_EQ(R->FieldDefs().Items(3)->FieldNo(), 4);
    EXPECT_EQ(R->FieldDefs().Items(4)->FieldNo(), 5);
    ASSERT_FALSE(Percents.empty());
    EXPECT_EQ(Percents.back(), 100);
    for (const char* Ext : {".dbk", ".ibk", ".bbk"})
        EXPECT_TRUE(std::filesystem::exists(Dir.path() / (std::string("Racuni") + Ext))) << Ext;

    auto Check = Reopened();
    Check->Open();
    EXPECT_EQ(Check->RecordCount(), 1000);
    int Expected = 1;
    // Expected advances together with Next, so it names the key due at each record and ends at
    // 1001 after 1000 records. That checks the walk itself, apart from RecordCount.
    for (Check->First(); !Check->Eof(); Check->Next(), ++Expected) {
        ASSERT_EQ(Check->FieldByName("Stevilka")->AsInteger(), Expected);
        ASSERT_EQ(Check->FieldByName("Naziv")->AsString(), "Racun " + std::to_string(Expected));
        ASSERT_EQ(Check->FieldByName("Opomba")->AsString(), "Opomba " + std::to_string(Expected));
        ASSERT_EQ(Check->FieldByName("Cena")->AsFloat(), 0.0);
        ASSERT_EQ(Check->FieldByName("Enota")->AsString(), "Kos");
    }
    EXPECT_EQ(Expected, 1001);
    Check->Close();
    // The audit opens and closes the database itself, so it is closed here first.
    Baza->Close();
    EXPECT_EQ(Audit(), std::vector<std::string>{});

    // Without backups; dropping a column asks about the lost data.
    for (const auto& Name : FolderFiles(Dir.path(), "Racuni."))
        if (Name.find("bk") != std::string::npos) std::filesystem::remove(Dir.path() / Name);
    auto Drop = Reopened();
    Drop->FieldDefs().Update();
    Drop->UpdateIndexDefs();
    // Positions start at 0, so this removes the fifth definition, Enota, and its column has
    // nothing to carry it over.
    Drop->FieldDefs().Items(4)->Collection()->Delete(4);
    std::vector<std::int32_t> Causes;
    Drop->OnDataLost = [&](TDataSet*, TREZEZODataSet::TDataLossCause Cause, const std::string&, bool& Continue,
                           bool& StopAsking) {
        Causes.push_back(Cause);
        // Continue lets the restructure go on in spite of the loss, and StopAsking answers for the
        // rest. All 1000 records hold a value in the dropped column, yet exactly one question is
        // expected.
        Continue = true;
        StopAsking = true;
    };
    Drop->RestructureTable({}, true);
    EXPECT_EQ(Causes.size(), 1u);
    // With backups suppressed just the three table files remain. The old backups were removed
    // above, so a .dbk, .ibk or .bbk here could come only from this run.
    EXPECT_EQ(FolderFiles(Dir.path(), "Racuni."), (std::set<std::string>{"Racuni.dat", "Racuni.idx", "Racuni.blb"}));
}

TEST_F(TableMaintenance, RepairRebuildsAMissingIndexFile) {
    FillRacuni(300);
    // The index file also holds the index definitions, so removing it loses both Naziv and the
    // primary on Stevilka, not just their pages.
    std::filesystem::remove(Dir.path() / "Racuni.idx");
    auto R = Reopened();
    std::vector<std::string> Log;
    R->OnRepairLog = [&](TDataSet*, const std::string& Line) { Log.push_back(Line); };
    // The engine rebuilds a missing index file without counting a fault.
    EXPECT_TRUE(R->RepairTableData(true));
    ASSERT_GE(Log.size(), 2u);
    // The log is framed by an opening and a closing line; only their fixed parts are compared,
    // because the rest varies from run to run.
    EXPECT_EQ(Log.front().rfind("Repair of table ", 0), 0u) << Log.front();
    EXPECT_NE(Log.back().find("completed at "), std::string::npos) << Log.back();
    R->UpdateIndexDefs();
    // With the definitions gone the repair can rebuild only the engine's own primary on RecordID.
    // The 300 records come from the data file and are all kept.
    ASSERT_EQ(R->IndexDefs().Count(), 1);
    EXPECT_EQ(R->IndexDefs().Items(0)->Fields(), "RecordID");
    R->Open();
    EXPECT_EQ(R->RecordCount(), 300);
    R->Close();
    Baza->Close();
    EXPECT_EQ(Audit(), std::vector<std::string>{});
    // A sound table answers so.
    EXPECT_TRUE(Reopened()->RepairTableData(false));
}

TEST_F(TableMaintenance, DetailFollowsItsMaster) {
    FillRacuni(3);
    // Reopened() names the component "Racuni"; the next line turns it into the detail table before
    // anything is read.
    auto Detail = Reopened();
    Detail->SetTableName("Postavke");
    Detail->FieldDefs().AddFieldDef("Stevilka", ftInteger, 0, false, "", "", "", "", fcNoChange, 0);
    Detail->FieldDefs().AddFieldDef("Vrsta", ftInteger, 0, false, "", "", "", "", fcNoChange, 0);
    // A plain secondary index: several lines may share one Stevilka. It must begin with the linked
    // field, because the master's range is set on the leading fields of the active index.
    Detail->IndexDefs().AddIndexDef("PoStevilki", "Stevilka", {});
    Detail->CreateTableOnDisk({});
    Detail->Open();
    // Master 1 has one line, 2 none, 3 three.
    for (auto [Stevilka, Vrsta] : {std::pair{3, 1}, {1, 1}, {3, 2}, {3, 3}}) {
        Detail->Append();
        Detail->FieldByName("Stevilka")->SetAsInteger(Stevilka);
        Detail->FieldByName("Vrsta")->SetAsInteger(Vrsta);
        Detail->Post();
    }
    Detail->Close();

    auto Master = Reopened();
    TDataSource MasterSource(nullptr);
    MasterSource.SetDataSet(Master.get());
    TDataSource DetailSource(nullptr);
    DetailSource.SetDataSet(Detail.get());
    // The index is chosen before the link, since the primary here is on RecordID and a range of
    // Stevilka values would not fit it.
    Detail->SetIndexName("PoStevilki");
    Detail->SetMasterFields("Stevilka");
    Detail->SetMasterSource(&MasterSource);
    // Detail already depends on Master, so linking Master to Detail's source would close a circle.
    // It is refused when the source is set, with both tables still closed.
    EXPECT_EQ(DatabaseErrorMessage([&] { Master->SetMasterSource(&DetailSource); }),
              "Circular data links are not allowed");
    Master->Open();
    Detail->Open();
    // Walks the detail as it is shown now and returns its line numbers, checking on the way that
    // each record carries the master's key.
    auto Shown = [&] {
        std::vector<int> Lines;
        for (Detail->First(); !Detail->Eof(); Detail->Next()) {
            EXPECT_EQ(Detail->FieldByName("Stevilka")->AsInteger(), Master->FieldByName("Stevilka")->AsInteger());
            Lines.push_back(Detail->FieldByName("Vrsta")->AsInteger());
        }
        return Lines;
    };
    const std::vector<int> Expected[] = {{1}, {}, {1, 2, 3}};
    for (int M = 1; M <= 3; ++M) {
        // Record number M of the master has Stevilka M, and the move alone resets the detail's
        // range: 1 shows {1}, 2 shows nothing and 3 shows {1, 2, 3}.
        Master->SetRecNo(M);
        EXPECT_EQ(Shown(), Expected[M - 1]) << M;
    }
    Master->First();
    Master->Next();
    Detail->Append();
    // Nothing here assigned the field: a new detail record takes its link value from the master's
    // current record, which is 2.
    EXPECT_EQ(Detail->FieldByName("Stevilka")->AsInteger(), 2);
    Detail->FieldByName("Vrsta")->SetAsInteger(9);
    Detail->Post();
    EXPECT_EQ(Shown(), std::vector<int>{9});
    Master->Close();
    // Closing the master drops the range, so all lines appear: the four entered first and the one
    // added under master 2.
    EXPECT_EQ(Detail->RecordCount(), 5);
    Detail->Close();
}

TEST_F(TableMaintenance, TransfersOfAClosedTableUseATemporaryCursorAndAnOpenTableItsOwn) {
    FillRacuni(5);
    // Kept open through the whole test, so that the directory reference below stays valid and the
    // cursor count has a fixed starting point.
    Baza->Open();
    TDataDirectory& Directory = *Baza->DataDirectory();
    const std::size_t Registered = Directory.Cursors.size();
    auto R = Reopened();
    // What is registered while each transfer runs, seen from its progress.
    std::vector<std::size_t> During;
    // Runs inside the transfer, the one moment when a temporary cursor can be seen; the count
    // after the call would miss it.
    const auto Seen = [&](TDataSet*, std::uint16_t) { During.push_back(Directory.Cursors.size()); };
    R->OnSaveToStreamProgress = R->OnLoadFromStreamProgress = R->OnExportProgress = R->OnImportProgress = Seen;
    // A closed table's transfer runs on one cursor more, gone afterwards.
    const auto RanOn = [&](std::size_t Cursors, std::size_t Afterwards, const char* What) {
        // Without this an event that was not raised would leave nothing to compare and the loop
        // would pass. Inside a lambda ASSERT leaves only the lambda, so the test itself goes on.
        ASSERT_FALSE(During.empty()) << What;
        for (std::size_t N : During) EXPECT_EQ(N, Cursors) << What;
        EXPECT_EQ(Directory.Cursors.size(), Afterwards) << What;
        // Emptied so that the next check sees only the counts of the next transfer.
        During.clear();
    };

    TMemoryStream Saved;
    R->SaveToStream(Saved);
    EXPECT_GT(Saved.Size(), 0);
    RanOn(Registered + 1, Registered, "save, closed");
    const std::string File = (Dir.path() / "racuni.txt").string();
    R->ExportTable(File, ',');
    RanOn(Registered + 1, Registered, "export, closed");
    std::vector<std::string> Lines;
    {
        // The block closes the file before it is imported further down.
        std::ifstream In(File);
        for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    }
    // One line for each record and none for column names; the first line already holds the first
    // record.
    ASSERT_EQ(Lines.size(), 5u);
    EXPECT_NE(Lines[0].find("Racun 1"), std::string::npos) << Lines[0];

    // Into the same table made anew: the stream and then the file.
    R->FieldDefs().Update();
    // The definitions must be in memory before RemoveTable, because CreateTableOnDisk builds the
    // new table from them. They stay there, so the second removal below needs no new reading.
    R->UpdateIndexDefs();
    R->RemoveTable();
    R->CreateTableOnDisk({});
    R->LoadFromStream(Saved);
    RanOn(Registered + 1, Registered, "load, closed");
    R->Open();
    EXPECT_EQ(R->RecordCount(), 5);
    EXPECT_EQ(R->FieldByName("Naziv")->AsString(), "Racun 1");
    R->Close();
    R->RemoveTable();
    R->CreateTableOnDisk({});
    R->ImportTable(File, ',');
    RanOn(Registered + 1, Registered, "import, closed");

    // An open table lends its own cursor.
    R->Open();
    EXPECT_EQ(R->RecordCount(), 5);
    EXPECT_EQ(R->FieldByName("Naziv")->AsString(), "Racun 1");
    const std::size_t WhileOpen = Directory.Cursors.size();
    // The same count as during a closed table's transfer, but here the extra cursor is the table's
    // own. A temporary one on top would make it Registered + 2 and fail the checks below.
    EXPECT_EQ(WhileOpen, Registered + 1);
    TMemoryStream Again;
    R->SaveToStream(Again);
    EXPECT_EQ(Again.Size(), Saved.Size());
    RanOn(WhileOpen, WhileOpen, "save, open");
    const std::string Second = (Dir.path() / "racuni2.txt").string();
    R->ExportTable(Second, ',');
    RanOn(WhileOpen, WhileOpen, "export, open");
    R->Close();
    // The key is unique: import into an emptied table through the open one.
    R->RemoveTable();
    R->CreateTableOnDisk({});
    R->Open();
    R->ImportTable(Second, ',');
    RanOn(WhileOpen, WhileOpen, "import, open");
    // The import worked on the cursor beneath the dataset, so the dataset is refreshed before its
    // records are counted.
    R->Refresh();
    EXPECT_EQ(R->RecordCount(), 5);
    R->Close();
}

TEST_F(TableMaintenance, RangesSetThroughTheKeyFields) {
    FillRacuni(20);
    auto R = Reopened();
    R->Open();
    // One field object serves two purposes: after SetRangeStart or SetRangeEnd an assignment goes
    // into that range bound and not into the record, and otherwise it reads the current record.
    TField* Stevilka = R->FieldByName("Stevilka");
    R->SetRangeStart();
    Stevilka->SetAsInteger(5);
    R->SetRangeEnd();
    Stevilka->SetAsInteger(8);
    // Moves away from the start, so that landing on 5 below is the work of ApplyRange. The bounds
    // entered before must survive the move.
    R->Last();
    R->ApplyRange();
    EXPECT_EQ(Stevilka->AsInteger(), 5) << "a new range starts at its first record";
    // Both bounds belong to the range: 5, 6, 7 and 8 make 4 records.
    EXPECT_EQ(R->RecordCount(), 4);
    R->Last();
    EXPECT_EQ(Stevilka->AsInteger(), 8);
    // The same range again does not move the record.
    R->SetRangeStart();
    Stevilka->SetAsInteger(5);
    R->SetRangeEnd();
    Stevilka->SetAsInteger(8);
    R->ApplyRange();
    EXPECT_EQ(Stevilka->AsInteger(), 8);
    R->CancelRange();
    EXPECT_EQ(R->RecordCount(), 20);
    EXPECT_EQ(Stevilka->AsInteger(), 8) << "cancelling keeps the record";
    R->Close();
}

TEST_F(TableMaintenance, EventsInOrder) {
    FillRacuni(2);
    std::vector<std::string> Events;
    auto R = Reopened();
    // Makes a handler that appends its own name. Name is captured by copy because the parameter is
    // gone when the event fires; Events is captured by reference and must outlive R's handlers.
    const auto Record = [&](const char* Name) { return [&Events, Name](TDataSet*) { Events.push_back(Name); }; };
    R->BeforeOpen = Record("BeforeOpen");
    R->AfterOpen = Record("AfterOpen");
    R->BeforeClose = Record("BeforeClose");
    R->AfterClose = Record("AfterClose");
    R->BeforeScroll = Record("BeforeScroll");
    R->AfterScroll = Record("AfterScroll");
    R->BeforeEdit = Record("BeforeEdit");
    R->AfterEdit = Record("AfterEdit");
    R->BeforeInsert = Record("BeforeInsert");
    R->AfterInsert = Record("AfterInsert");
    R->BeforePost = Record("BeforePost");
    R->AfterPost = Record("AfterPost");
    R->BeforeCancel = Record("BeforeCancel");
    R->AfterCancel = Record("AfterCancel");
    R->BeforeDelete = Record("BeforeDelete");
    R->AfterDelete = Record("AfterDelete");
    R->OnNewRecord = [&](TDataSet* D) {
        Events.push_back("OnNewRecord");
        // Records 1 and 2 exist and Stevilka is the unique primary key, so the inserted record
        // needs a new value before it can be posted.
        D->FieldByName("Stevilka")->SetAsInteger(3);
    };
    // The triggers belong to the global engine and not to R, so they would fire for other tables
    // too and outlive this test.
    TREZEZOEngine& E = GlobalEngine();
    const auto Trigger = [&](const char* Name) {
        return [&Events, Name](TREZEZOEngine&, TREZEZOSession&, TREZEZODatabase&, const std::string& Table,
                               TREZEZORecord&) { Events.push_back(std::string(Name) + " " + Table); };
    };
    E.BeforeInsertTrigger = Trigger("BeforeInsertTrigger");
    E.AfterInsertTrigger = Trigger("AfterInsertTrigger");
    E.BeforeUpdateTrigger = Trigger("BeforeUpdateTrigger");
    E.AfterUpdateTrigger = Trigger("AfterUpdateTrigger");
    E.BeforeDeleteTrigger = Trigger("BeforeDeleteTrigger");
    E.AfterDeleteTrigger = Trigger("AfterDeleteTrigger");

    R->Open();
    // The table already stands on its first record after opening, yet First still raises the
    // scroll pair.
    R->First();
    R->Edit();
    R->FieldByName("Naziv")->SetAsString("Popravljen");
    R->Post();
    // An edit that is cancelled stores nothing, so no trigger may appear for it.
    R->Edit();
    R->Cancel();
    R->Insert();
    R->Post();
    // The current record is the one just posted, so this deletes key 3 and leaves the two original
    // records.
    R->Delete();
    R->Close();
    // The handlers refer to the local Events; left in the global engine they would write to a
    // destroyed vector in a later test.
    E.BeforeInsertTrigger = E.AfterInsertTrigger = E.BeforeUpdateTrigger = E.AfterUpdateTrigger =
        E.BeforeDeleteTrigger = E.AfterDeleteTrigger = nullptr;

    // Grouped by the call that causes them. Opening raises AfterScroll without a BeforeScroll, the
    // triggers lie between BeforePost and AfterPost, and a delete raises BeforeScroll before its
    // triggers but AfterScroll only after AfterDelete.
    const std::vector<std::string> Expected = {
        "BeforeOpen", "AfterOpen", "AfterScroll",
        "BeforeScroll", "AfterScroll",
        "BeforeEdit", "AfterEdit",
        "BeforePost", "BeforeUpdateTrigger Racuni", "AfterUpdateTrigger Racuni", "AfterPost",
        "BeforeEdit", "AfterEdit",
        "BeforeCancel", "AfterCancel",
        "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
        "BeforePost", "BeforeInsertTrigger Racuni", "AfterInsertTrigger Racuni", "AfterPost",
        "BeforeDelete", "BeforeScroll", "BeforeDeleteTrigger Racuni", "AfterDeleteTrigger Racuni", "AfterDelete",
        "AfterScroll",
        "BeforeClose", "AfterClose"};
    EXPECT_EQ(Events, Expected);
}

TEST_F(TableMaintenance, RepairRebuildsAnIndexWithADamagedPage) {
    FillRacuni(300);
    // The first page of the Naziv index's tree, overwritten.
    std::uint32_t Root = 0;
    {
        korvex::testing::TableDamage Damage(Dir.path(), "Racuni");
        // Index number 1 is Naziv, as the primary holds number 0. The block ends the helper's life
        // before the file is overwritten.
        Root = Damage.Root(1);
    }
    // Pages are numbered from 1. With 0 the unsigned Root - 1 below would wrap round to a huge
    // offset.
    ASSERT_GT(Root, 0u);
    // Page N begins at the file header's size plus (N - 1) times the page size, which is 4096 by
    // default; page 3, say, lies 8192 bytes behind the header. Only the first 64 bytes of the page
    // are overwritten.
    korvex::testing::PatchFile((Dir.path() / "Racuni.idx").string(),
                               std::size_t(IndexFileHeaderSize) + std::size_t(Root - 1) * 4096,
                               std::vector<std::uint8_t>(64, 0xFF));
    auto R = Reopened();
    std::vector<std::string> Log;
    R->OnRepairLog = [&](TDataSet*, const std::string& Line) { Log.push_back(Line); };
    // Unlike a missing index file, a damaged page counts as a fault, so the answer is false
    // although the repair succeeds.
    EXPECT_FALSE(R->RepairTableData(true)) << "the table was not sound";
    ASSERT_GE(Log.size(), 2u);
    EXPECT_EQ(Log.front().rfind("Repair of table ", 0), 0u) << Log.front();
    EXPECT_NE(Log.back().find("completed at "), std::string::npos) << Log.back();
    // Both indexes were rebuilt and count every record.
    R->UpdateIndexDefs();
    // The index file and its definitions were still there, so both indexes survive; with the file
    // missing only the key on RecordID comes back.
    ASSERT_EQ(R->IndexDefs().Count(), 2);
    // The empty name stands for the primary index. The index is set while the table is closed and
    // takes effect with the next Open.
    for (const char* Index : {"", "Naziv"}) {
        R->SetIndexName(Index);
        R->Open();
        EXPECT_EQ(R->RecordCount(), 300) << Index;
        int Walked = 0;
        // Walking reads the index from end to end, which checks its pages separately from the
        // number RecordCount reports.
        for (R->First(); !R->Eof(); R->Next()) ++Walked;
        EXPECT_EQ(Walked, 300) << Index;
        R->Close();
    }
    Baza->Close();
    EXPECT_EQ(Audit(), std::vector<std::string>{});
}

TEST_F(TableMaintenance, SuspendedFiltersLeaveTheMasterAndDetailLinkFieldsFollowTheIndex) {
    FillRacuni(3);
    auto Detail = Reopened();
    Detail->SetTableName("Postavke");
    Detail->FieldDefs().AddFieldDef("Stevilka", ftInteger, 0, false, "", "", "", "", fcNoChange, 0);
    Detail->FieldDefs().AddFieldDef("Vrsta", ftInteger, 0, false, "", "", "", "", fcNoChange, 0);
    // Two fields in the index but only one in the link, to tell the index's full field list from
    // the fields actually linked.
    Detail->IndexDefs().AddIndexDef("PoStevilki", "Stevilka;Vrsta", {});
    Detail->CreateTableOnDisk({});
    Detail->Open();
    for (auto [Stevilka, Vrsta] : {std::pair{1, 1}, {3, 1}, {3, 2}}) {
        Detail->Append();
        Detail->FieldByName("Stevilka")->SetAsInteger(Stevilka);
        Detail->FieldByName("Vrsta")->SetAsInteger(Vrsta);
        Detail->Post();
    }
    Detail->Close();

    // Each starts with one entry, so being empty afterwards shows that the call clears its results
    // and does not merely add nothing.
    std::vector<TField*> MasterFields{nullptr}, DetailFields{nullptr};
    Detail->GetDetailLinkFields(MasterFields, DetailFields);
    EXPECT_TRUE(MasterFields.empty() && DetailFields.empty()) << "no master";

    auto Master = Reopened();
    TDataSource MasterSource(nullptr);
    MasterSource.SetDataSet(Master.get());
    // Chosen by fields this time: "Stevilka" is matched by the index on "Stevilka;Vrsta", whose
    // leading field it is.
    Detail->SetIndexFieldNames("Stevilka");
    Detail->SetMasterFields("Stevilka");
    Detail->SetMasterSource(&MasterSource);
    Master->Open();
    Detail->Open();
    Detail->GetDetailLinkFields(MasterFields, DetailFields);
    ASSERT_EQ(MasterFields.size(), 1u);
    EXPECT_EQ(MasterFields[0], Master->FieldByName("Stevilka"));
    // The index found for the field names, with all its fields.
    ASSERT_EQ(DetailFields.size(), 2u);
    EXPECT_EQ(DetailFields[0], Detail->FieldByName("Stevilka"));
    EXPECT_EQ(DetailFields[1], Detail->FieldByName("Vrsta"));

    // Returns the link value of each record shown, so the result tells both which master is
    // followed and how many lines it has.
    auto Kinds = [&] {
        std::vector<int> Lines;
        for (Detail->First(); !Detail->Eof(); Detail->Next()) Lines.push_back(Detail->FieldByName("Stevilka")->AsInteger());
        return Lines;
    };
    Master->Last();
    EXPECT_EQ(Kinds(), (std::vector<int>{3, 3}));
    // Takes the link away for the time being: source and field names read as empty until
    // ResumeFilters puts the saved ones back.
    Detail->SuspendFilters();
    EXPECT_EQ(Detail->MasterSource(), nullptr);
    EXPECT_EQ(Detail->MasterFields(), "");
    Master->First();
    EXPECT_EQ(Kinds(), (std::vector<int>{3, 3})) << "the master's move does not reach the suspended table";
    Detail->ResumeFilters();
    EXPECT_EQ(Detail->MasterSource(), &MasterSource);
    EXPECT_EQ(Detail->MasterFields(), "Stevilka");
    // Resuming uses the master's present record, which moved to 1 meanwhile, and not the 3 it had
    // when the link was put aside.
    EXPECT_EQ(Kinds(), (std::vector<int>{1})) << "and the link follows the master again";
    Master->Close();
    Detail->Close();
}

TEST_F(TableMaintenance, ProviderOperations) {
    FillRacuni(4);
    auto R = Reopened();
    EXPECT_EQ(R->PSGetTableName(), "Racuni");
    // An empty text leaves the table name alone; any other text replaces it.
    R->PSSetCommandText("");
    EXPECT_EQ(R->TableName(), "Racuni");
    R->PSSetCommandText("Drugo");
    EXPECT_EQ(R->TableName(), "Drugo");
    R->PSSetCommandText("Racuni");

    // An empty set of options selects every index, not none, and the table need not be open.
    const std::unique_ptr<TIndexDefs> All = R->PSGetIndexDefs({});
    ASSERT_EQ(All->Count(), 2);
    EXPECT_EQ(All->Items(0)->Fields(), "Stevilka");
    EXPECT_EQ(All->Items(1)->Name(), "Naziv");
    // Options given select the indexes that have them: the primary is also unique, while Naziv has
    // neither option.
    const std::unique_ptr<TIndexDefs> Unique = R->PSGetIndexDefs({ixUnique});
    ASSERT_EQ(Unique->Count(), 1);
    EXPECT_TRUE(Unique->Items(0)->Options().Contains(ixPrimary));

    R->Open();
    EXPECT_EQ(R->PSGetKeyFields(), "Stevilka");
    std::unique_ptr<TIndexDef> Order = R->PSGetDefaultOrder();
    ASSERT_NE(Order, nullptr);
    EXPECT_EQ(Order->Fields(), "Stevilka") << "the primary index";
    R->SetIndexName("Naziv");
    Order = R->PSGetDefaultOrder();
    ASSERT_NE(Order, nullptr);
    EXPECT_EQ(Order->Name(), "Naziv") << "the active index";

    // Parameters by name, then by index position; none cancels the range.
    R->SetIndexName("");
    TParams Params;
    Params.CreateParam(ftInteger, "Stevilka")->SetValue(TVariant(2));
    R->PSSetParams(&Params);
    EXPECT_EQ(R->RecordCount(), 1);
    EXPECT_EQ(R->FieldByName("Stevilka")->AsInteger(), 2);
    // Without a name the parameter goes by position to the active index's fields. The index was
    // set back to the primary above, so the first position is Stevilka; under the Naziv index the
    // value 3 would be looked for among the names.
    Params.Items(0)->SetName("");
    Params.Items(0)->SetValue(TVariant(3));
    R->PSSetParams(&Params);
    EXPECT_EQ(R->RecordCount(), 1);
    EXPECT_EQ(R->FieldByName("Naziv")->AsString(), "Racun 3");
    R->PSSetParams(nullptr);
    EXPECT_EQ(R->RecordCount(), 4);
    // A parameter that names no field is refused and leaves no key open.
    Params.Items(0)->SetName("Nobena");
    EXPECT_EQ(DatabaseErrorMessage([&] { R->PSSetParams(&Params); }), "Field 'Nobena' not found");
    // Setting parameters uses the key buffer as SetRangeStart does, so a failure half way must
    // bring the table back to browsing, with no range left over.
    EXPECT_EQ(R->State(), dsBrowse);
    EXPECT_EQ(R->RecordCount(), 4);
    R->Close();

    // Without a primary definition the engine's key on RecordID is no field
    // of the dataset; the unique index is the order and the key.
    auto K = Reopened();
    K->SetTableName("Kupci");
    K->FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
    // Unique but not primary, so the engine's key on RecordID comes first in the index list and
    // has to be passed over for this one.
    K->IndexDefs().AddIndexDef("PoNazivu", "Naziv", {ixUnique});
    K->CreateTableOnDisk({});
    K->Open();
    Order = K->PSGetDefaultOrder();
    ASSERT_NE(Order, nullptr);
    EXPECT_EQ(Order->Name(), "PoNazivu");
    EXPECT_EQ(K->PSGetKeyFields(), "Naziv");
    K->Close();
}

TEST_F(TableComponent, AnInMemoryTableLivesWhileADesignerHasItOpen) {
    TREZEZOTable Designed;
    Designed.SetDesigning(true);
    Designed.SetDatabaseName("Memory");
    Designed.SetTableName("Skica");
    // Opening at design time creates a missing in-memory table from FieldDefs, and with none
    // defined there is nothing to create it from.
    EXPECT_EQ(DatabaseErrorMessage([&] { Designed.Open(); }),
              "You must define at least one field before you can open an in-memory table at design-time");
    Designed.FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
    Designed.Open();
    EXPECT_EQ(Designed.FieldCount(), 1);

    TREZEZOTable Reader;
    Reader.SetDatabaseName("Memory");
    Reader.SetTableName("Skica");
    // An ordinary component can open the table while the designer has it open. It closes again
    // before the designer does, because that close deletes the table.
    Reader.Open();
    Reader.Close();
    Designed.Close();
    EXPECT_NE(EngineCodeOf([&] { Reader.Open(); }), 0) << "the table went with the designer's close";

    // At run time nothing is created.
    TREZEZOTable Running;
    // The same names and a field definition as before but without SetDesigning, so a missing table
    // stays missing and opening gives the engine's error.
    Running.SetDatabaseName("Memory");
    Running.SetTableName("Skica");
    Running.FieldDefs().AddFieldDef("Naziv", ftString, 20, false, "", "", "", "", fcNoChange, 0);
    EXPECT_NE(EngineCodeOf([&] { Running.Open(); }), 0);
}

}  // namespace
}  // namespace rezezo::dataset
