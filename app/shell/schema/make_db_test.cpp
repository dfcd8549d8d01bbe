// The schema builder on real folders: the tables it makes read back equal to
// an oracle written apart from the builder's own table and to the SQL tests'
// second definition; options, defaults and seed rows; an upgrade that keeps
// every row; and the failures that must leave the folder as it was.
#include "app/shell/schema/make_db.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/table_holder_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/rezezo_table.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::shell {
namespace {

using namespace rezezo::dataset;
namespace fs = std::filesystem;

// The stamp Build hands to MakeDatabase. The tests compare against the literal 17.02.10, also
// inside the upgrade window's caption, so a change here needs those literals changed too.
const QString Version = "17.02.10";

// Code uses the spelling that CodeOf produces, for example S39 for a string of 39, so a definition
// read back compares as plain text.
struct OracleColumn {
    std::string Name, Code, Default;  // Default "-" none, "<constant>" the program's own
};
// Kind matters only as "primary" or something else, and Compression only as "icFull" or something
// else.
struct OracleIndex {
    std::string Name, Column, Kind, Compression;
};
// Columns and Indexes are compared by position, so their order is part of the expected schema.
struct OracleTable {
    std::string File;
    std::vector<OracleColumn> Columns;
    std::vector<OracleIndex> Indexes;
};

// Reads the text file line by line; the first word decides what the line adds. Column and index
// lines go to the latest table, so a table line must come before them. Lines with another first
// word are skipped, and a file that does not open gives an empty list, which the caller's count of
// 26 catches.
std::vector<OracleTable> ReadOracle() {
    std::ifstream In(fs::path(__FILE__).parent_path() / "testdata" / "application_schema.txt");
    std::vector<OracleTable> Tables;
    std::string Line;
    while (std::getline(In, Line)) {
        std::istringstream Words(Line);
        std::string Kind;
        Words >> Kind;
        if (Kind == "table") {
            Tables.emplace_back();
            Words >> Tables.back().File;
        } else if (Kind == "column") {
            // Read only to step over the number in the line; the order of the lines sets the
            // column's place.
            int Position = 0;
            OracleColumn C;
            // Skips the blanks before the default, so that getline takes the rest of the line with
            // any spaces inside it.
            Words >> Position >> C.Name >> C.Code >> std::ws;
            std::getline(Words, C.Default);
            // Quotes let the file write an empty default or one with blanks at its ends: "0" in
            // quotes has 3 characters and becomes 0, and a bare pair of quotes becomes the empty
            // string.
            if (C.Default.size() >= 2 && C.Default.front() == '"')
                C.Default = C.Default.substr(1, C.Default.size() - 2);
            Tables.back().Columns.push_back(C);
        } else if (Kind == "index") {
            OracleIndex I;
            Words >> I.Name >> I.Column >> I.Kind >> I.Compression;
            Tables.back().Indexes.push_back(I);
        }
    }
    return Tables;
}

// The type code of a definition read back.
std::string CodeOf(const TREZEZOFieldDef& Def) {
    switch (Def.DataType()) {
    case ftAutoInc: return "A";
    // Only strings carry their size in the code, so a column of the wrong width fails the
    // comparison as well as one of the wrong type.
    case ftString: return "S" + std::to_string(Def.Size());
    case ftInteger: return "I";
    case ftFloat: return "F";
    case ftBoolean: return "B";
    case ftDate: return "D";
    case ftTime: return "T";
    case ftDateTime: return "DT";
    case ftMemo: return "M";
    case ftGraphic: return "G";
    // An unlisted type matches no expected code, and its number shows up in the failure text.
    default: return "?" + std::to_string(int(Def.DataType()));
    }
}

std::string Lowered(std::string Text) {
    // The character passes through unsigned char because tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    return Text;
}

// Runs the builder on the test's own folder. Status and Ukaz stand in for the label and query the
// program would pass. Queries and Opened reach the folder through the database name BAZA, while
// CreateOlder and the builder get its path. Encrypted tables need GivePassword before a test
// touches them ahead of Build.
class MakeDb : public korvex::testing::ComponentLayerTest {
protected:
    void SetUp() override {
        // The application object has to exist before the label below, since widgets cannot be made
        // without one.
        korvex::testing::TestApplication(1920, 1080);
        ui::Application.Reset();
        Status = std::make_unique<ui::TLabel>(nullptr);
        Ukaz = NewQuery();
    }
    // A builder that throws leaves its upgrade window up, reachable through the global
    // PrenosNaFTP. It is deleted here so that the next test does not find it, and pending events
    // are run before the application state is reset.
    void TearDown() override {
        Ukaz.reset();
        if (PrenosNaFTP)
            delete PrenosNaFTP.get();
        QCoreApplication::processEvents();
        ui::Application.Reset();
    }

    // Activates the session and then adds the table password to it. Tests that create or open
    // encrypted tables before Build call this first; those that only read after Build do without
    // it.
    static void GivePassword() {
        GlobalSession().SetActive(true);
        GlobalSession().AddTablePassword(TablePassword);
    }
    std::string Folder() const { return Dir.path().string(); }

    // The caller owns the query. Run, Value and Rows each take a fresh one, so no statement or
    // open result carries over from one call to the next.
    std::unique_ptr<TREZEZOQuery> NewQuery() {
        auto Made = std::make_unique<TREZEZOQuery>(nullptr);
        Made->SetDatabaseName("BAZA");
        return Made;
    }
    // Uses the same folder, label and query on each call, so calling it twice in a test means a
    // second start on what the first one left behind.
    void Build(const std::string& Language = "") { MakeDatabase(Folder(), Status.get(), Language, *Ukaz, Version); }

    std::int32_t Run(const std::string& Text) {
        auto Command = NewQuery();
        Command->SQL().SetText(Text);
        Command->ExecuteStatement();
        return Command->RowsAffected();
    }
    // The first row's value of column Column, as text; "<null>" for NULL and
    // "<none>" without a row.
    std::string Value(const std::string& Text, const std::string& Column = "") {
        auto Reader = NewQuery();
        Reader->SQL().SetText(Text);
        Reader->Open();
        // No row and a NULL value give different texts, so a test expecting NULL cannot pass on an
        // empty table.
        if (Reader->IsEmpty())
            return "<none>";
        TField* F = Column.empty() ? Reader->Fields().at(0) : Reader->FieldByName(Column);
        return F->IsNull() ? "<null>" : F->AsString();
    }
    // Every row of a SELECT, "value|value|...".
    std::vector<std::string> Rows(const std::string& Text) {
        auto Reader = NewQuery();
        Reader->SQL().SetText(Text);
        Reader->Open();
        std::vector<std::string> Found;
        for (Reader->First(); !Reader->Eof(); Reader->Next()) {
            std::string Row;
            for (TField* F : Reader->Fields())
                Row += (F->IsNull() ? std::string("<null>") : F->AsString()) + "|";
            Found.push_back(Row);
        }
        return Found;
    }
    // The table stays open until the caller lets go of the pointer, which is why some tests reset
    // it before they go on.
    std::unique_ptr<TREZEZOTable> Opened(const std::string& File) {
        auto T = std::make_unique<TREZEZOTable>(nullptr);
        T->SetDatabaseName("BAZA");
        T->SetTableName(File);
        T->Open();
        T->UpdateIndexDefs();
        return T;
    }
    // Creates File with the first Columns of its schema entry (all when 0).
    void CreateOlder(const std::string& File, int Columns, bool Encrypted) {
        // Looks the table up by its exact file name, extension and case included; a name that
        // matches no entry creates nothing and raises no error.
        for (const TTableSpec& Spec : ApplicationSchema()) {
            if (File != Spec.FileName)
                continue;
            TTableSpec Older = Spec;
            // Keeps the leading columns only, so the missing ones are those an upgrade appends: 80
            // of the 88 in Artikli.dat leave 8 to add. Columns must not exceed the number in the
            // entry. The schema itself is not changed, because Older is a copy.
            if (Columns > 0)
                Older.Columns = Spec.Columns.first(std::size_t(Columns));
            // Set apart from the schema's own flag, so that a test can make an encrypted table the
            // schema wants in the clear, as it does with Prijave.dat.
            Older.Encrypted = Encrypted;
            TREZEZOTable T(nullptr);
            T.SetDatabaseName(Folder());
            T.SetTableName(File);
            DefineSchemaTable(T, Older);
            T.CreateTableOnDisk(SchemaTableOptions(Older, ""));
        }
    }
    // Opens the database just long enough to reach its data directory. An empty result means the
    // audit found nothing wrong.
    std::vector<std::string> Audit(const std::string& Table) {
        Baza->Open();
        std::vector<std::string> Findings = korvex::testing::TableAudit::Check(*Baza->DataDirectory(), Table);
        Baza->Close();
        return Findings;
    }
    std::vector<std::string> FilesHere() const {
        std::vector<std::string> Names;
        for (const auto& Entry : fs::directory_iterator(Dir.path()))
            Names.push_back(Entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to let two listings be
        // compared.
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    // The builder writes its progress here: the file it is working on, and "Končano." at the end.
    // After a failure it still shows the file where the builder stopped.
    std::unique_ptr<ui::TLabel> Status;
    std::unique_ptr<TREZEZOQuery> Ukaz;
};

// Checks the files on disk rather than the builder's list alone: each table is opened and its
// columns and indexes are compared by position with the oracle, then with the SQL tests'
// definitions where those have the table.
TEST_F(MakeDb, AnEmptyFolderGetsTheSchemaOfTheOracleAndOfTheSqlTests) {
    GivePassword();
    Build();
    const std::vector<OracleTable> Oracle = ReadOracle();
    // Without this check an oracle that could not be read would give no tables, and the loop below
    // would pass without comparing anything.
    ASSERT_EQ(Oracle.size(), 26u);
    ASSERT_EQ(ApplicationSchema().size(), 26u);
    std::map<std::string, int> Counts;
    int Total = 0;
    for (std::size_t N = 0; N < Oracle.size(); ++N) {
        const OracleTable& Want = Oracle[N];
        SCOPED_TRACE(Want.File);
        EXPECT_EQ(ApplicationSchema()[N].FileName, Want.File) << "the builder's order";
        auto T = Opened(Want.File);
        ASSERT_EQ(T->FieldDefs().Count(), int(Want.Columns.size()));
        Counts[Want.File] = T->FieldDefs().Count();
        Total += T->FieldDefs().Count();
        for (int I = 0; I < T->FieldDefs().Count(); ++I) {
            const TREZEZOFieldDef& Got = *T->FieldDefs().Items(I);
            const OracleColumn& C = Want.Columns[std::size_t(I)];
            SCOPED_TRACE(C.Name);
            EXPECT_EQ(Got.Name(), C.Name);
            EXPECT_EQ(Got.FieldNo(), I + 1);
            EXPECT_EQ(CodeOf(Got), C.Code);
            EXPECT_FALSE(Got.Required());
            // The oracle marks such a default without spelling it out, so the test can only
            // require that there is one.
            if (C.Default == "<constant>")
                EXPECT_FALSE(Got.DefaultValue.empty());
            else
                EXPECT_EQ(Got.DefaultValue, C.Default == "-" ? "" : C.Default);
            // The three texts are joined so that one comparison shows them all empty.
            EXPECT_EQ(Got.MinValue + Got.MaxValue + Got.Description, "");
            EXPECT_EQ(Got.CharCase, fcNoChange);
            EXPECT_EQ(Got.Compression, 0);
        }
        ASSERT_EQ(T->IndexDefs().Count(), int(Want.Indexes.size()));
        for (int I = 0; I < T->IndexDefs().Count(); ++I) {
            const TREZEZOIndexDef& Got = *T->IndexDefs().Items(I);
            const OracleIndex& X = Want.Indexes[std::size_t(I)];
            // The engine keeps the primary index unnamed.
            EXPECT_EQ(Got.Name(), X.Kind == "primary" ? "" : X.Name);
            EXPECT_EQ(Got.Fields(), X.Column);
            // The primary index must be unique as well; the others carry no options, so they
            // accept duplicate values.
            const TIndexOptions Options =
                X.Kind == "primary" ? TIndexOptions{ixPrimary, ixUnique} : TIndexOptions{};
            EXPECT_TRUE(Got.Options() == Options) << X.Name;
            EXPECT_EQ(Got.Compression, X.Compression == "icFull" ? icFull : icNone) << X.Name;
            EXPECT_EQ(Got.DescFields(), "");
        }
    }
    // The sum over the 26 tables. The five counted below make up 582 of it (88 + 332 + 72 + 46 +
    // 44), which leaves 264 columns for the other 21.
    EXPECT_EQ(Total, 846);
    EXPECT_EQ(Counts["Artikli.dat"], 88);
    EXPECT_EQ(Counts["PodatkiMaticni.dat"], 332);
    EXPECT_EQ(Counts["Dokumenti.dat"], 72);
    EXPECT_EQ(Counts["FURS.dat"], 46);
    EXPECT_EQ(Counts["Stranke.dat"], 44);

    // The SQL tests' definitions, wherever they cover a table; the four
    // defaults a program chooses for itself are its own.
    int Compared = 0;
    for (const korvex::testing::TSchemaTable& Other : korvex::testing::AppSchemaTables()) {
        SCOPED_TRACE(Other.Name);
        const TTableSpec* Mine = nullptr;
        // The other list holds names in lower case without an extension, so the file name is
        // lowered and compared with ".dat" added.
        for (const TTableSpec& Spec : ApplicationSchema())
            if (Lowered(Spec.FileName) == Other.Name + ".dat")
                Mine = &Spec;
        // Mine is dereferenced right below, so a table the builder does not know must end the test
        // here.
        ASSERT_NE(Mine, nullptr);
        auto T = Opened(Mine->FileName);
        ASSERT_EQ(T->FieldDefs().Count(), int(Other.Columns.size()));
        for (int I = 0; I < T->FieldDefs().Count(); ++I) {
            const korvex::testing::TSchemaColumn& C = Other.Columns[std::size_t(I)];
            const TREZEZOFieldDef& Got = *T->FieldDefs().Items(I);
            EXPECT_EQ(Got.Name(), C.Name);
            EXPECT_EQ(CodeOf(Got), C.Code) << C.Name;
            // The rfind call with position 0 is a prefix test: it matches any column whose name
            // starts with URLFURS.
            const bool Chosen = C.Name == "LinkSlike" || C.Name == "Halmira" || C.Name.rfind("URLFURS", 0) == 0;
            if (!Chosen)  // both in the descriptor's bytes
                EXPECT_EQ(T->Cursor()->GetFieldDescByName(C.Name)->DefaultValue(), C.Default) << C.Name;
        }
        ASSERT_EQ(T->IndexDefs().Count(), int(Other.Indexes.size()) + 1);
        EXPECT_EQ(T->IndexDefs().Items(0)->Compression, Other.PrimaryFull ? icFull : icNone);
        for (std::size_t I = 0; I < Other.Indexes.size(); ++I) {
            const TREZEZOIndexDef& Got = *T->IndexDefs().Items(int(I) + 1);
            EXPECT_EQ(Got.Name(), Other.Indexes[I].Name);
            EXPECT_EQ(Got.Fields(), Other.Indexes[I].Column);
            EXPECT_EQ(Got.Compression, Other.Indexes[I].Full ? icFull : icNone) << Got.Name();
        }
        EXPECT_EQ(Mine->Encrypted, Other.Encrypted);
        EXPECT_EQ(Mine->UserMajorVersion, Other.MajorVersion);
        ++Compared;
    }
    // Guards against a loop that ran over an empty or much shortened list and so proved little.
    EXPECT_GT(Compared, 10);
}

TEST_F(MakeDb, FirstRunSeedsTheRowsAndStampsTheVersion) {
    Build();
    EXPECT_EQ(Status->Caption(), QString::fromUtf8("Končano."));
    // The window may outlive the return from Build, so the test waits for the global pointer to
    // clear instead of checking it at once.
    EXPECT_TRUE(korvex::testing::WaitUntil([] { return PrenosNaFTP.IsNull(); }, 2000)) << "the upgrade window closes and frees itself";
    EXPECT_EQ(Value("select verzija from podatkimaticni"), "17.02.10");
    EXPECT_EQ(Value("select count(*) from podatkimaticni"), "1");
    EXPECT_EQ(Value("select count(*) from podatkimaticnifurs"), "1");
    EXPECT_EQ(Value("select zavezanec from podatkimaticni"), "Da");
    EXPECT_EQ(Value("select produkcija from podatkimaticnifurs"), "False");
    EXPECT_EQ(Value("select geslo from uporabniki"), DefaultOperatorPassword);
    // The conditions sit in one WHERE, so a single wrong value in the seeded operator turns the
    // count from 1 to 0.
    EXPECT_EQ(Value("select count(*) from uporabniki where naziv1 = 'blagajnik' and sifrauporabnika = '10' "
                    "and davcna = '20486395' and administrator = true and lahkostorno = true"),
              "1");

    // A second run finds its rows and inserts none; what was written stays.
    Run("update uporabniki set kartica = 'K1'");
    // The card value written before this call tells a row that was kept from one that was deleted
    // and seeded again; the count alone would be 1 in both cases.
    Build();
    EXPECT_EQ(Value("select count(*) from uporabniki"), "1");
    EXPECT_EQ(Value("select count(*) from podatkimaticni"), "1");
    EXPECT_EQ(Value("select kartica from uporabniki"), "K1");
}

TEST_F(MakeDb, OptionsAndDefaultsOfTheTables) {
    Build();
    // Inserted without values, as the application's statements leave them.
    struct Case {
        // Empty when the case reads a row that is already there: one inserted by an earlier case,
        // or the seeded settings row. The order of the cases therefore matters.
        const char* Insert;
        const char* Select;
        const char* Expected;
    };
    const Case Cases[] = {
        {"insert into mizenazivi (stevilka) values ('1')", "select status from mizenazivi", "1"},
        {"insert into prijave (zaposleni) values ('a')", "select poseg from prijave", "0"},
        {"insert into blagovneskupine (sifra) values ('1')", "select tip from blagovneskupine", "Vse"},
        {"insert into nacinplacila (vrstaplacila) values ('G')", "select popust from nacinplacila", "<null>"},
        {"insert into kuponi (sifrakupona) values ('K')", "select popust from kuponi", "<null>"},
        {"insert into artikli (sifra) values ('1')", "select kuhinja from artikli", "<null>"},
        {"", "select aktiven from artikli", "<null>"},
        {"", "select gostinec from artikli", "Pijača"},
        {"", "select enotadenarja from podatkimaticni", "€"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Select);
        if (*C.Insert)
            Run(C.Insert);
        EXPECT_EQ(Value(C.Select), C.Expected);
    }
    auto Settings = Opened("PodatkiMaticni.dat");
    // The descriptor holds the default as a single code page byte, and 0x80 is the euro sign in
    // Windows-1250. The query in the last case above returns the same default as text.
    EXPECT_EQ(Settings->Cursor()->GetFieldDescByName("EnotaDenarja")->DefaultValue(), "\x80");
    // 1060 is the Windows locale identifier for Slovenian, which the builder uses unless the
    // language is exactly "English".
    EXPECT_EQ(Settings->Cursor()->GetLocaleID(), 1060u);
    Settings.reset();

    // Another session without the table password: only the attendance opens.
    TREZEZOSession Other(nullptr);
    // Tables choose their session by this name. The password is never added to this one, so the
    // password held by the global session cannot help it.
    Other.SetSessionName("BrezGesla");
    Other.SetPrivateDir(Folder());
    Other.SetActive(true);
    for (const TTableSpec& Spec : ApplicationSchema()) {
        SCOPED_TRACE(Spec.FileName);
        TREZEZOTable T(nullptr);
        T.SetSessionName("BrezGesla");
        T.SetDatabaseName(Folder());
        T.SetTableName(Spec.FileName);
        if (!Spec.Encrypted) {
            EXPECT_NO_THROW(T.Open());
            continue;
        }
        try {
            T.Open();
            ADD_FAILURE() << "opened without the password";
        } catch (const rezezo::EREZEZOEngineError& E) {
            // Checking the code as well keeps an unrelated failure, such as a missing file, from
            // passing as a password refusal.
            EXPECT_EQ(E.ErrorCode, 10498) << E.what();
        }
    }
}

TEST_F(MakeDb, OnlyTheExactWordEnglishChoosesTheEnglishLocale) {
    const TTableSpec& Artikli = ApplicationSchema()[0];
    for (const auto& [Language, Locale] : {std::pair{"English", 2057u}, std::pair{"english", 1060u},
                                           std::pair{"ENGLISH", 1060u}, std::pair{"", 1060u},
                                           std::pair{"Slovenian", 1060u}})
        EXPECT_EQ(SchemaTableOptions(Artikli, Language).LocaleID, Locale) << Language;
    // The loop above tests only the options function. This build shows that the language also gets
    // through MakeDatabase to a table on disk; 2057 is British English.
    Build("English");
    EXPECT_EQ(Opened("Drzave.dat")->Cursor()->GetLocaleID(), 2057u);
}

// Starts from three older tables: Artikli lacks its last 8 columns, Prijave is complete but
// encrypted against the schema, and PodatkiMaticni is complete with an older version. Rows are
// recorded before Build and compared after it.
TEST_F(MakeDb, AnUpgradeKeepsEveryRowAndAppendsTheNewColumns) {
    GivePassword();
    CreateOlder("Artikli.dat", 80, true);
    CreateOlder("Prijave.dat", 0, true);
    CreateOlder("PodatkiMaticni.dat", 0, true);
    Run("insert into podatkimaticni (verzija) values ('17.01.01')");
    // 500 articles and 200 arrivals: a few written one by one, then doubled.
    {
        auto Append = NewQuery();
        Append->SQL().SetText("insert into artikli (sifra, opis1, cena, kuhinja) values (:s, :o, :c, :k)");
        for (int I = 1; I <= 125; ++I) {
            Append->ParamAt(0)->SetParamText("S" + std::to_string(I));
            Append->ParamAt(1)->SetParamText("Izdelek " + std::to_string(I));
            Append->ParamAt(2)->SetParamFloat(I * 1.25);
            Append->ParamAt(3)->SetParamBoolean(I % 2 == 0);
            Append->ExecuteStatement();
        }
        Append->SQL().SetText("insert into prijave (zaposleni, dejanskeminute) values (:z, :m)");
        for (int I = 1; I <= 25; ++I) {
            Append->ParamAt(0)->SetParamText("Z" + std::to_string(I));
            Append->ParamAt(1)->SetParamInteger(I);
            Append->ExecuteStatement();
        }
    }
    // Each insert copies the whole table, so its row count doubles: articles go 125, 250, 500 in
    // two rounds and arrivals 25, 50, 100, 200 in three. Codes repeat on the way: S1 becomes S1
    // and S1x, and the next round adds S1x again and S1xx. Only zapst tells such rows apart, so
    // the comparisons sort by it.
    for (int Round = 0; Round < 3; ++Round) {
        if (Round < 2)
            Run("insert into artikli (sifra, opis1, cena, kuhinja) select sifra || 'x', opis1, cena + 1000, kuhinja "
                "from artikli");
        Run("insert into prijave (zaposleni, dejanskeminute) select zaposleni || 'y', dejanskeminute + 100 "
            "from prijave");
    }
    // Names only columns the older table already has; with "select *" the appended columns would
    // make the rows differ after the upgrade.
    const std::string OldArtikli = "select zapst, sifra, opis1, cena, kuhinja, ean from artikli order by zapst";
    const std::string OldPrijave = "select zapst, zaposleni, dejanskeminute, poseg from prijave order by zapst";
    const std::vector<std::string> ArtikliBefore = Rows(OldArtikli), PrijaveBefore = Rows(OldPrijave);
    ASSERT_EQ(ArtikliBefore.size(), 500u);
    ASSERT_EQ(PrijaveBefore.size(), 200u);
    Build();

    auto Artikli = Opened("Artikli.dat");
    EXPECT_EQ(Artikli->FieldDefs().Count(), 88);
    Artikli.reset();
    EXPECT_EQ(Rows(OldArtikli), ArtikliBefore);
    EXPECT_EQ(Rows(OldPrijave), PrijaveBefore);
    // The appended columns took their defaults.
    EXPECT_EQ(Value("select count(*) from artikli where lastnacena = 0 and kalorije = 0 and "
                    "intrastatpretvorba = 1 and intrastattarifa is null and gumbblagajne = true and "
                    "barva = '$00FFAE1F'"),
              "500");
    Run("insert into artikli (sifra) values ('nov')");
    // Numbering goes on after the 500 existing rows, so the rebuild must carry the counter over as
    // well as the rows.
    EXPECT_EQ(Value("select zapst from artikli where sifra = 'nov'"), "501");

    // The rebuild leaves a copy of the old data file beside each of these two changed tables.
    for (const char* Backup : {"Artikli.dbk", "Prijave.dbk"})
        EXPECT_TRUE(fs::exists(Dir.path() / Backup)) << Backup;
    EXPECT_EQ(Value("select verzija from podatkimaticni"), "17.02.10");
    EXPECT_EQ(Value("select count(*) from podatkimaticni"), "1");

    // The attendance table now opens without the password.
    {
        TREZEZOSession Other(nullptr);
        Other.SetSessionName("BrezGesla");
        Other.SetPrivateDir(Folder());
        Other.SetActive(true);
        TREZEZOTable T(nullptr);
        T.SetSessionName("BrezGesla");
        T.SetDatabaseName(Folder());
        // The table was created encrypted, so opening it here shows that the rebuild dropped the
        // encryption and not merely added columns.
        T.SetTableName("Prijave");
        EXPECT_NO_THROW(T.Open());
    }

    for (const TTableSpec& Spec : ApplicationSchema()) {
        // Cuts the four characters of ".dat", so Artikli.dat is audited as Artikli.
        const std::string Name = std::string(Spec.FileName).substr(0, std::string(Spec.FileName).size() - 4);
        EXPECT_EQ(Audit(Name), std::vector<std::string>{}) << Name;
    }
    // Again: nothing changes.
    const std::vector<std::string> ArtikliAfter = Rows("select * from artikli order by zapst");
    // Both states now have the same columns, so this time whole rows can be compared.
    Build();
    EXPECT_EQ(Rows("select * from artikli order by zapst"), ArtikliAfter);
    EXPECT_EQ(Rows(OldPrijave), PrijaveBefore);
}

// Build must fail at Mize.dat while another holder has it open. The test then checks what was
// finished, what was not begun, and that the old version is still in place.
TEST_F(MakeDb, ATableHeldOpenElsewhereStopsTheBuilderBeforeTheStamp) {
    GivePassword();
    CreateOlder("PodatkiMaticni.dat", 0, true);
    CreateOlder("Mize.dat", 0, true);
    Run("insert into podatkimaticni (verzija) values ('17.01.01')");
    const std::string Where = Folder();
    const auto Holder = korvex::testing::HoldTableOpen(Where, "Mize");
    // Waits for the holder's signal that the table is open; without it Build could get to Mize.dat
    // first and succeed.
    ASSERT_EQ(Holder->Hear(), '1');
    try {
        Build();
        ADD_FAILURE() << "the builder went on";
    } catch (const rezezo::EREZEZOEngineError& E) {
        EXPECT_NE(std::string(E.what()).find("Mize"), std::string::npos) << E.what();
    }
    // The holder is told to quit and is waited for, so the table is free again before the checks
    // read the folder.
    Holder->Tell('q');
    Holder->Join();
    // The tables before it are done, the ones after it not touched.
    EXPECT_TRUE(fs::exists(Dir.path() / "Artikli.dat"));
    EXPECT_TRUE(fs::exists(Dir.path() / "Kuponi.dat"));
    // The builder creates tables that are missing, in schema order. A file absent here therefore
    // marks the point where it stopped: Kuponi.dat comes before Mize.dat, Obcine.dat after it.
    EXPECT_FALSE(fs::exists(Dir.path() / "Obcine.dat"));
    // The version is written after the tables, so a run cut short leaves the old one.
    EXPECT_EQ(Value("select verzija from podatkimaticni"), "17.01.01");
    EXPECT_EQ(Status->Caption(), "Mize.dat");

    // The upgrade window stays up as it was shown.
    ASSERT_FALSE(PrenosNaFTP.IsNull());
    TPrenosNaFTP& W = *PrenosNaFTP.get();
    EXPECT_EQ(W.Caption(), "Nadgradnja na Korvex 17.02.10");
    EXPECT_EQ(W.Memo1->Lines().Text().trimmed(), "Nadgradnja na Korvex 17.02.10");
    EXPECT_TRUE(W.isVisible());
    EXPECT_FALSE(W.GumbNO->isVisible());
    EXPECT_TRUE(W.StayOnTop());
    EXPECT_EQ(W.LabelUporabnik->Caption(), "");
    korvex::testing::ExpectNotBlank(korvex::testing::Grab(W, "nadgradnja"), W.size());
}

TEST_F(MakeDb, BackupCopiesWithoutTheirDataFileStopTheBuilderBeforeAnything) {
    // These files hold plain text and not real table data: their presence without Artikli.dat is
    // enough to stop the builder.
    for (const char* Name : {"Artikli.dbk", "Artikli.ibk", "Artikli.bbk"})
        std::ofstream(Dir.path() / Name) << "kopija";
    const std::vector<std::string> Before = FilesHere();
    try {
        Build();
        ADD_FAILURE() << "the builder went on";
    } catch (const EInterruptedRestructure& E) {
        const std::string Text = E.what();
        for (const char* Name : {"Artikli", "Artikli.dbk", "Artikli.ibk", "Artikli.bbk"})
            EXPECT_NE(Text.find(Name), std::string::npos) << Text;
    }
    // An unchanged listing shows that the check comes before the first table is created.
    EXPECT_EQ(FilesHere(), Before);
    EXPECT_TRUE(PrenosNaFTP.IsNull()) << "no window for a run that never starts";
}

// Drives the handler directly and through a real rebuild. The target bar is shared state set by
// SetProgressTarget, so the test sets it to null at the start and again at the end.
TEST_F(MakeDb, AlterProgressMovesTheTargetBarOnlyWhenOneIsSet) {
    TPrenosNaFTP Window;
    ui::TProgressBar* Bar = Window.AdvProgressBar1;
    TProgressHandler Handler;
    SetProgressTarget(nullptr);
    Handler.AlterProgress(nullptr, 50);
    EXPECT_EQ(Bar->Position(), 0);

    SetProgressTarget(Bar);
    GivePassword();
    // Two columns only, so that bringing the table to the schema is a real rebuild that reports
    // progress.
    CreateOlder("Poste.dat", 2, true);
    {
        auto Append = NewQuery();
        Append->SQL().SetText("insert into poste (posta) values (:p)");
        for (int I = 0; I < 125; ++I) {
            Append->ParamAt(0)->SetParamText(std::to_string(1000 + I));
            Append->ExecuteStatement();
        }
    }
    // Three doublings of 125 rows give 1000, which gives the rebuild some work to report on.
    for (int Round = 0; Round < 3; ++Round)
        Run("insert into poste (posta) select posta from poste");
    ASSERT_EQ(Value("select count(*) from poste"), "1000");
    std::vector<int> Seen;
    TREZEZOTable T(nullptr);
    T.SetDatabaseName(Folder());
    T.SetTableName("Poste.dat");
    T.SetExclusive(true);
    // Position 17 must be the Poste.dat entry; if tables are added or moved ahead of it in the
    // schema, both uses of this index have to follow.
    DefineSchemaTable(T, ApplicationSchema()[17]);
    T.OnAlterProgress = [&](TDataSet* Sender, std::uint16_t Percent) {
        // The handler runs before the position is recorded, so Seen holds what the bar showed
        // after each report.
        Handler.AlterProgress(Sender, Percent);
        Seen.push_back(Bar->Position());
    };
    T.RestructureTable(SchemaTableOptions(ApplicationSchema()[17], ""), false);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen.back(), 100);
    // Repeated positions are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));

    // A bar of another maximum gets the nearest position.
    Bar->SetMax(7);
    // Half of 7 is 3.5, which goes up to 4; 21 percent of 7 is 1.47, which goes down to 1. The two
    // calls together tell rounding to the nearest from cutting off or rounding up.
    Handler.AlterProgress(nullptr, 50);
    EXPECT_EQ(Bar->Position(), 4);
    Handler.AlterProgress(nullptr, 21);
    EXPECT_EQ(Bar->Position(), 1);
    // The bar belongs to the local Window and is destroyed with it, so the shared target must not
    // go on pointing at it.
    SetProgressTarget(nullptr);
}

}  // namespace
}  // namespace korvex::shell
