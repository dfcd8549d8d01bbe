// The table statements end to end: CREATE TABLE, ALTER TABLE and CREATE
// INDEX verified into descriptors and carried out, and the maintenance
// statements run through the statement with its callbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/old_table_writer_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

namespace fs = std::filesystem;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::TDataCursor;
using rezezo::sql::TDataQuery;

// What the statement's callbacks heard.
struct TStatementEvents {
    // Percent values in the order they were reported. Tests look at back() to see that a finished
    // job ended on 100, so the order must be kept.
    std::vector<int> Percents;
    std::vector<std::string> Steps;
    std::vector<std::string> Log;
    // One entry for each question about lost data: the cause as a plain number and the context
    // text. The tests compare the number with 1 for a duplicate in a unique index and 4 for a
    // string that no longer fits.
    std::vector<std::pair<int, std::string>> Lost;
    // The answer DataLost gives back. It has to be set before the statement runs, and assigning {}
    // to the whole struct turns it back to true as well as emptying the lists.
    bool ContinueOnLoss = true;

    // The callbacks are static and take the struct as an untyped pointer, because the statement
    // stores a plain function with a data pointer. The struct handed to Run must therefore stay
    // alive while the statement can still call back.
    static void Percent(void* Data, std::uint16_t Value) {
        static_cast<TStatementEvents*>(Data)->Percents.push_back(Value);
    }
    static void Step(void* Data, std::string_view Text, std::uint16_t) {
        static_cast<TStatementEvents*>(Data)->Steps.emplace_back(Text);
    }
    static void Line(void* Data, std::string_view Text) { static_cast<TStatementEvents*>(Data)->Log.emplace_back(Text); }
    // The context is copied into a string, since the view is only known to be valid during the
    // call. The answer goes out through the Continue reference; the last reference parameter is
    // left untouched, so whatever the caller put there stands.
    static void DataLost(void* Data, std::uint8_t Cause, std::string_view Context, bool& Continue, bool&) {
        auto* Self = static_cast<TStatementEvents*>(Data);
        Self->Lost.emplace_back(Cause, std::string(Context));
        Continue = Self->ContinueOnLoss;
    }
};

// Each test works on a folder of its own tables: Dir is that folder, Own the open data directory
// on it, and Statement the statement last parsed, all from the base fixture. The helpers look at a
// result in three ways: through the query object, through a freshly opened cursor, and through the
// bytes of the files.
class TableStatements : public korvex::testing::SqlStatementTest {
protected:
    // Parsed, verified and executed, with the events' callbacks when given.
    TDataQuery& Run(const std::string& Text, TStatementEvents* Events = nullptr) {
        // The callbacks can only be set once Parsed has prepared Statement, and they must be in
        // place before verification and execution, or early reports would be missed.
        TDataQuery& Q = Parsed(Text);
        if (Events) {
            Statement->SetProgressCallback(Events, &TStatementEvents::Percent);
            Statement->SetStepProgressCallback(Events, &TStatementEvents::Step);
            Statement->SetLogCallback(Events, &TStatementEvents::Line);
            Statement->SetDataLostCallback(Events, &TStatementEvents::DataLost);
        }
        Q.VerifyStatement();
        // A table statement yields no result cursor, so the pointer must still be null after
        // execution. The tests read what they need from the returned query before they call Run
        // again.
        rezezo::TDataCursor* Result = nullptr;
        Q.ExecuteStatement(Result);
        EXPECT_EQ(Result, nullptr);
        return Q;
    }
    // The error may come from any of the three stages. A refusal by verification, such as
    // REZEZO_SQLPARSE, and a failure during execution, such as REZEZO_OSENOENT, are caught alike,
    // and the code tells them apart.
    rezezo::EREZEZOEngineError RunError(const std::string& Text, TStatementEvents* Events = nullptr) {
        return korvex::testing::CatchEngineError([&] { Run(Text, Events); });
    }

    // Every file of the folder but the lock file, with its bytes.
    std::map<std::string, std::string> Files() const {
        // The map is ordered by file name, so two snapshots compared with == differ if a file was
        // added, removed, renamed or changed by a single byte. This is how the tests prove that a
        // statement left the tables alone.
        std::map<std::string, std::string> All;
        for (const auto& Entry : fs::directory_iterator(Dir.path())) {
            // The lock file is left out because opening and locking tables may touch it without
            // any change to the tables themselves. Subfolders are skipped too.
            if (!Entry.is_regular_file() || Entry.path().extension() == ".lck") continue;
            std::ifstream In(Entry.path(), std::ios::binary);
            All[Entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(In), {});
        }
        return All;
    }
    // A missing file makes at() throw std::out_of_range, so a test that reads an export that was
    // not written fails here and does not compare against an empty text.
    std::string FileText(const std::string& Name) const { return Files().at(Name); }

    // Opens the table through a cursor of its own, apart from the statement. The caller owns it
    // and must let it go before a statement that needs the table to itself, which is why the tests
    // close and reset it or keep it in a block.
    std::unique_ptr<TDataCursor> OpenTable(const std::string& Name, bool Exclusive = false) {
        auto Cursor = std::make_unique<TDataCursor>(*Own, false);
        Cursor->SetTableName(Name);
        Cursor->Exclusive = Exclusive;
        Cursor->OpenCursor();
        return Cursor;
    }

    // The rows in primary order, each "field=value;..." over integer and
    // string fields (dates as day numbers), nulls as "-".
    std::vector<std::string> Rows(const std::string& Name) {
        auto Cursor = OpenTable(Name);
        std::vector<std::string> All;
        // The buffer is made from the open cursor, so the table has to be opened first.
        auto R = korvex::testing::NewRecordBuffer(*Cursor);
        Cursor->SetToBegin();
        // A result of 0 means a record was read; the first other result ends the loop, and with it
        // the list.
        while (Cursor->GetNextRecord(R->Data.get()) == 0) {
            std::string Row;
            // Fields are numbered from 1 and visited by position in the table, not by field
            // number. After ADD ... AT 1 the new field therefore comes first in the text.
            for (int n = 1; n <= Cursor->GetFieldCount(); ++n) {
                const rezezo::TFieldDescriptor& F = *Cursor->GetFieldDesc(n);
                const std::string Field = F.FieldName();
                std::string Value = "-";
                // The null test comes first because the integer value is dereferenced below, which
                // needs a value to be there. Only string fields go through TextField; others are
                // read as integers, so a table with a BLOB or BCD field does not suit this helper.
                if (!korvex::testing::IsNullField(*Cursor, *R, Field))
                    Value = F.EngineDataType() == rezezo::TypeString
                                ? korvex::testing::TextField(*Cursor, *R, Field)
                                : std::to_string(*korvex::testing::IntField(*Cursor, *R, Field));
                Row += Field + "=" + Value + ";";
            }
            All.push_back(Row);
        }
        return All;
    }

    // t: Id (primary), Naziv string(20), Dan date, eight rows.
    void MakeGoods(const std::string& Name = "t", int Count = 8) {
        // With the defaults, row 1 is "Id=1;Naziv=Izdelek 1;Dan=737001" and row 8 ends in
        // Dan=737008. Id, Naziv and Dan are all distinct, so primary order is also the order of
        // insertion.
        korvex::testing::TSqlTableSpec Spec;
        Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "Naziv", rezezo::TypeString, 0, 20),
                       CursorField(3, "Dan", rezezo::TypeDate)};
        Spec.Indexes = {CursorIndex("", {1})};
        for (int i = 1; i <= Count; ++i)
            Spec.Rows.push_back("Id=" + std::to_string(i) + ";Naziv=Izdelek " + std::to_string(i) +
                                ";Dan=" + std::to_string(737000 + i));
        korvex::testing::MakeSqlTable(*Own, Name, Spec);
    }

    // The closing slash lets callers append a file or table name directly.
    std::string Path() const { return Dir.path().string() + "/"; }
};

// ---- CREATE TABLE ----

TEST_F(TableStatements, CreateTableStoresEveryColumnConstraintAndTableOption) {
    // The table is encrypted with this password, and the CREATE INDEX below has to open it again,
    // so the session must know the password beforehand.
    Sessions.session().AddPassword("skrivnost");
    Run("CREATE TABLE t ("
        "  Id INTEGER DESCRIPTION 'Kljuc' NOT NULL,"
        "  Naziv VARCHAR(30) NULLABLE DEFAULT 'brez' MIN 'a' MAX 'zz' CHARCASE UPPER,"
        "  Cena DECIMAL(12,3) DEFAULT 1.5 MINIMUM 0 MAXIMUM 1000,"
        "  Koda CHAR(8) CHARCASE LOWER,"
        "  Slika BLOB COMPRESS 6,"
        "  Podpis BYTES(16),"
        "  Opis MEMO,"
        "  PRIMARY KEY (Id DESC, Naziv) COMPRESS DUPBYTE"
        "  TEXT INDEX (Naziv, Opis) STOP WORDS 'in na' SPACE CHARS '-' INCLUDE CHARS '@'"
        "  DESCRIPTION 'Ceniki' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1060"
        "  ENCRYPTED WITH 'skrivnost' USER MAJOR VERSION 3 USER MINOR VERSION 7 LAST AUTOINC 40)");
    Run("CREATE UNIQUE NOCASE INDEX PoKodi ON t (Koda DESC) COMPRESS TRAILBYTE");

    // The statement belongs to the old session's directory, so it goes before that session is
    // replaced. Own must then be pointed at the directory opened in the new session, since
    // OpenTable and Parsed work through it. The new session knows no passwords, so the first open
    // is refused until the password is added again; this also shows that what is read below comes
    // from the files.
    Statement.reset();
    Sessions.NewSession();
    Own = &Sessions.Open(Path());
    EXPECT_EQ(korvex::testing::CatchEngineError([&] { OpenTable("t"); }).ErrorCode, rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    Sessions.session().AddPassword("skrivnost");
    auto C = OpenTable("t");
    ASSERT_EQ(C->GetFieldCount(), 7);
    struct TExpectedField {
        const char* Name;
        std::uint8_t Type, SubType;
        std::uint16_t Size;
        std::uint8_t Scale;
        bool Required;
        std::uint8_t Case, Compression;
        const char *Default, *Min, *Max, *Description;
    };
    // In declaration order, so entry n - 1 belongs to field n. CHARCASE LOWER is stored as 1 and
    // UPPER as 2. MEMO is a BLOB with a subtype and CHAR a string with one. For DECIMAL(12,3) only
    // the scale 3 shows up here; the declared size stays 0.
    const TExpectedField Expected[] = {
        {"Id", rezezo::TypeInteger, 0, 0, 0, true, 0, 0, "", "", "", "Kljuc"},
        {"Naziv", rezezo::TypeString, 0, 30, 0, false, 2, 0, "brez", "a", "zz", ""},
        {"Cena", rezezo::TypeBCD, 0, 0, 3, false, 0, 0, "1.5", "0", "1000", ""},
        {"Koda", rezezo::TypeString, rezezo::SubTypeFixedChar, 8, 0, false, 1, 0, "", "", "", ""},
        {"Slika", rezezo::TypeBLOB, 0, 0, 0, false, 0, 6, "", "", "", ""},
        {"Podpis", rezezo::TypeBytes, 0, 16, 0, false, 0, 0, "", "", "", ""},
        {"Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo, 0, 0, false, 0, 0, "", "", "", ""},
    };
    for (int n = 1; n <= 7; ++n) {
        const TExpectedField& E = Expected[n - 1];
        const rezezo::TFieldDescriptor& F = *C->GetFieldDesc(n);
        SCOPED_TRACE(E.Name);
        EXPECT_EQ(F.FieldName(), E.Name);
        EXPECT_EQ(F.FieldNo(), n);
        EXPECT_EQ(F.EngineDataType(), E.Type);
        EXPECT_EQ(F.EngineDataSubType(), E.SubType);
        EXPECT_EQ(F.DeclaredSize(), E.Size);
        EXPECT_EQ(F.DeclaredDecimals(), E.Scale);
        EXPECT_EQ(F.Required(), E.Required);
        EXPECT_EQ(F.CharCase(), E.Case);
        EXPECT_EQ(F.Compression(), E.Compression);
        EXPECT_EQ(F.DefaultValue(), E.Default);
        EXPECT_EQ(F.MinValue(), E.Min);
        EXPECT_EQ(F.MaxValue(), E.Max);
        EXPECT_EQ(F.Description(), E.Description);
    }
    // The count covers named secondary indexes only. The primary is reached as number 0 and the
    // text index under its own fixed number, so neither adds to the 1 expected here.
    ASSERT_EQ(C->GetIndexCount(), 1);
    const rezezo::TIndexDescriptor& Primary = C->GetIndexDesc(0);
    EXPECT_EQ(Primary.Name(), "");
    EXPECT_TRUE(Primary.Unique());
    // DUPBYTE is stored as 1 and TRAILBYTE, on the secondary index, as 2. The text index reports 3
    // although its clause names no compression.
    EXPECT_EQ(Primary.Compression(), 1);
    EXPECT_EQ(Primary.FieldCount(), 2);
    EXPECT_EQ(Primary.FieldNumber(0), 1);
    EXPECT_EQ(Primary.FieldNumber(1), 2);
    // The index as a whole counts as descending although only Id was declared DESC; the direction
    // of each key field is kept separately.
    EXPECT_TRUE(Primary.Descending());
    EXPECT_TRUE(Primary.FieldDescending(0));
    EXPECT_FALSE(Primary.FieldDescending(1));
    const rezezo::TIndexDescriptor& Secondary = C->GetIndexDesc(1);
    EXPECT_EQ(Secondary.Name(), "PoKodi");
    EXPECT_TRUE(Secondary.Unique());
    EXPECT_TRUE(Secondary.CaseInsensitive());
    EXPECT_EQ(Secondary.Compression(), 2);
    EXPECT_EQ(Secondary.FieldNumber(0), 4);
    EXPECT_TRUE(Secondary.FieldDescending(0));
    const rezezo::TIndexDescriptor& Text = C->GetIndexDesc(TDataCursor::TextIndexNumber);
    EXPECT_EQ(Text.Name(), "Sys Text");
    EXPECT_FALSE(Text.Unique() || Text.CaseInsensitive());
    EXPECT_EQ(Text.Compression(), 3);
    EXPECT_TRUE(Text.NoCounts());
    EXPECT_EQ(Text.FieldCount(), 2);
    EXPECT_EQ(Text.FieldNumber(0), 2);
    EXPECT_EQ(Text.FieldNumber(1), 7);

    EXPECT_EQ(C->GetIndexPageSize(), 8192u);
    EXPECT_EQ(C->GetBlobBlockSize(), 1024u);
    EXPECT_EQ(C->GetLocaleID(), 1060u);
    EXPECT_EQ(C->GetDescription(), "Ceniki");
    EXPECT_EQ(C->GetUserMajorVersion(), 3);
    EXPECT_EQ(C->GetUserMinorVersion(), 7);
    EXPECT_EQ(C->GetLastAutoInc(), 40u);
    EXPECT_TRUE(C->GetEncrypted());
    EXPECT_EQ(C->GetTablePassword(), "skrivnost");
    // Sorted before comparing, so the test does not depend on the order in which the table gives
    // its stop words.
    std::vector<std::string> Words = C->GetStopWords();
    std::sort(Words.begin(), Words.end());
    EXPECT_EQ(Words, (std::vector<std::string>{"in", "na"}));
    const rezezo::TCharSet Space = C->GetSpaceChars();
    const rezezo::TCharSet Include = C->GetIncludeChars();
    // The set holds one bit for each character: byte c / 8, bit c % 8. '-' is 45, so its bit is
    // bit 5 of byte 5; '@' is 64, so bit 0 of byte 8. The check that '@' is absent from Space
    // shows that the two lists were not mixed up.
    EXPECT_TRUE(Space['-' / 8] & (1u << ('-' % 8)));
    EXPECT_FALSE(Space['@' / 8] & (1u << ('@' % 8)));
    EXPECT_TRUE(Include['@' / 8] & (1u << ('@' % 8)));
}

// Builds each table of the application schema twice, by SQL in the test folder and by the cursor
// in a second folder, and compares the stored descriptors byte for byte. A difference in any
// descriptor byte the files keep is caught, even one no accessor shows.
TEST_F(TableStatements, ApplicationTablesMatchThoseMadeThroughTheCursor) {
    using korvex::testing::AppSchemaTables;
    // The reference tables have the same names as those made by SQL, so they need a folder of
    // their own, opened as a second directory of the same session.
    korvex::testing::TempDir Other;
    rezezo::TDataDirectory& Reference = Sessions.Open(Other.path().string() + "/", "Drugi");
    korvex::testing::MakeAppDatabase(Reference);
    for (const korvex::testing::TSchemaTable& Table : AppSchemaTables()) {
        SCOPED_TRACE(Table.Name);
        std::string Text = "CREATE TABLE " + Table.Name + " (";
        for (const korvex::testing::TSchemaColumn& Column : Table.Columns) {
            Text += Column.Name + " " + korvex::testing::SchemaType(Column.Code).Sql;
            if (!Column.Default.empty()) Text += " DEFAULT '" + Column.Default + "'";
            Text += ", ";
        }
        Text += std::string("PRIMARY KEY (Zapst) COMPRESS ") + (Table.PrimaryFull ? "FULL" : "NONE") +
                " INDEX PAGE SIZE 4096 BLOB BLOCK SIZE 512 LOCALE CODE 1060";
        if (Table.Encrypted) Text += " ENCRYPTED WITH '" + korvex::testing::AppTablePassword + "'";
        Text += " USER MAJOR VERSION " + std::to_string(Table.MajorVersion) + " USER MINOR VERSION 0)";
        Run(Text);
        // Indexes are created one by one in schema order, because the comparison below goes by
        // index number: the same indexes in another order would fail.
        for (const korvex::testing::TSchemaIndex& Index : Table.Indexes)
            Run("CREATE INDEX " + Index.Name + " ON " + Table.Name + " (" + Index.Column + ") COMPRESS " +
                (Index.Full ? "FULL" : "NONE"));

        auto Mine = OpenTable(Table.Name);
        TDataCursor Theirs(Reference, false);
        Theirs.SetTableName(Table.Name);
        Theirs.OpenCursor();
        ASSERT_EQ(Mine->GetFieldCount(), Theirs.GetFieldCount());
        for (int n = 1; n <= Mine->GetFieldCount(); ++n) {
            // Only the first StoredSize bytes are compared, the part of the descriptor that is
            // stored.
            const auto& A = Mine->GetPhysicalFieldDesc(n)->Bytes;
            const auto& B = Theirs.GetPhysicalFieldDesc(n)->Bytes;
            EXPECT_TRUE(std::equal(A.begin(), A.begin() + rezezo::TFieldDescriptor::StoredSize, B.begin())) << n;
        }
        ASSERT_EQ(Mine->GetIndexCount(), Theirs.GetIndexCount());
        // The loop includes GetIndexCount itself, since number 0 is the primary and the
        // secondaries run from 1 to the count. Number 31 is compared on its own because the loop
        // ends at the last secondary.
        for (int n = 0; n <= Mine->GetIndexCount(); ++n)
            EXPECT_EQ(Mine->GetIndexDesc(std::uint8_t(n)).Bytes, Theirs.GetIndexDesc(std::uint8_t(n)).Bytes) << n;
        EXPECT_EQ(Mine->GetIndexDesc(31).Bytes, Theirs.GetIndexDesc(31).Bytes);
        EXPECT_EQ(Mine->GetEncrypted(), Theirs.GetEncrypted());
        EXPECT_EQ(Mine->GetUserMajorVersion(), Theirs.GetUserMajorVersion());
        Theirs.CloseCursor();
    }
}

// A UNIQUE column makes a secondary index named after the column, even when it stands before the
// primary key. Without any PRIMARY KEY the table gets a default primary over the record ID. In the
// first case a is declared first, yet b (field 2) is the primary and a becomes secondary number 1.
TEST_F(TableStatements, ThePrimaryKeyClauseIsThePrimaryWhereverItStands) {
    struct TCase {
        const char* Text;
        std::vector<std::int16_t> Primary;  // the primary's fields
        std::vector<std::string> Secondaries;
    };
    const TCase Cases[] = {
        {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b))", {2}, {"a"}},
        {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER)", {rezezo::RecordIDFieldNo}, {"a"}},
        {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER PRIMARY KEY, c INTEGER UNIQUE)", {2}, {"a", "c"}},
        {"CREATE TABLE t (a INTEGER, b INTEGER)", {rezezo::RecordIDFieldNo}, {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        Run(Case.Text);
        auto C = OpenTable("t");
        const rezezo::TIndexDescriptor& Primary = C->GetIndexDesc(0);
        EXPECT_EQ(Primary.FieldCount(), Case.Primary.size());
        EXPECT_EQ(Primary.FieldNumber(0), Case.Primary[0]);
        // The default primary is recognised by its field: true exactly when the key is
        // RecordIDFieldNo.
        EXPECT_EQ(C->HasDefaultPrimaryIndex(), Case.Primary[0] == rezezo::RecordIDFieldNo);
        ASSERT_EQ(C->GetIndexCount(), Case.Secondaries.size());
        for (std::size_t i = 0; i < Case.Secondaries.size(); ++i) {
            const rezezo::TIndexDescriptor& X = C->GetIndexDesc(std::uint8_t(i + 1));
            EXPECT_EQ(X.Name(), Case.Secondaries[i]);
            EXPECT_TRUE(X.Unique());
        }
        // The cursor has to release the table before DROP TABLE, and the drop lets the next case
        // use the name t again. It also leaves the folder empty for the check after the loop.
        C->CloseCursor();
        C.reset();
        Run("DROP TABLE t");
    }
    // A second PRIMARY KEY becomes a secondary without a name, which table
    // creation refuses.
    const auto Second = RunError("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b))");
    // The refusal must come without a half-made table, so no file may be left in the folder.
    EXPECT_EQ(Second.ErrorCode, rezezo::REZEZO_INVALIDINDEXNAME) << Second.what();
    EXPECT_TRUE(Files().empty());
}

// The definition given differs from the table that exists, so replacing or altering it would
// change the bytes. Without IF NOT EXISTS the same text is an error, and that too must leave the
// files alone.
TEST_F(TableStatements, CreateTableIfNotExistsLeavesAnExistingTable) {
    MakeGoods();
    const auto Before = Files();
    Run("CREATE TABLE IF NOT EXISTS t (x VARCHAR(5))");
    EXPECT_EQ(Files(), Before);
    EXPECT_EQ(RunError("CREATE TABLE t (x VARCHAR(5))").ErrorCode, rezezo::REZEZO_TABLEEXISTS);
    EXPECT_EQ(Files(), Before);
}

TEST_F(TableStatements, TextIndexOptionsAndTheCounterReachTheTable) {
    // SPACE CHARS alone gives an empty stop-word list, which replaces the
    // default one.
    Run("CREATE TABLE t (a VARCHAR(10), TEXT INDEX (a) SPACE CHARS '-')");
    {
        // The block closes the cursor before the next statement runs.
        auto C = OpenTable("t");
        EXPECT_TRUE(C->GetStopWords().empty());
    }
    Run("CREATE TABLE u (a VARCHAR(10), TEXT INDEX (a))");
    {
        auto C = OpenTable("u");
        EXPECT_FALSE(C->GetStopWords().empty());
        EXPECT_EQ(C->GetLastAutoInc(), 0u);
    }
    // An ALTER that only gives a new counter or new stop words is carried
    // out; one without them keeps the table's.
    Run("ALTER TABLE u LAST AUTOINC 500");
    // Restructure is the query's mark that the table has to be rewritten. A new counter alone must
    // set it, though no field or index changes.
    EXPECT_TRUE(Statement->Query().Restructure);
    Run("ALTER TABLE u TEXT INDEX (a) STOP WORDS 'pa'");
    Run("ALTER TABLE u ADD b INTEGER");
    auto C = OpenTable("u");
    // The counter set by the first ALTER has come through two later ones, and the stop words set
    // by the second have come through the ADD of a column.
    EXPECT_EQ(C->GetLastAutoInc(), 500u);
    EXPECT_EQ(C->GetStopWords(), (std::vector<std::string>{"pa"}));
}

// ---- Verification messages ----

TEST_F(TableStatements, DefinitionsAreRefusedWithThePositionOfTheClause) {
    // The CREATE INDEX and ALTER TABLE cases are checked against this table, so its three fields
    // count towards the limits below.
    MakeGoods();
    // One definition past each limit: 1,025 columns for a new table, 32 UNIQUE columns plus a
    // primary key, and 1,022 ADDs, which with the three fields of t make 1,025.
    std::string Columns;
    for (int i = 1; i <= 1025; ++i) Columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
    std::string Uniques;
    for (int i = 1; i <= 32; ++i) Uniques += (i > 1 ? ", u" : "u") + std::to_string(i) + " INTEGER UNIQUE";
    std::string Adds;
    for (int i = 1; i <= 1022; ++i) Adds += (i > 1 ? ", ADD c" : "ADD c") + std::to_string(i) + " INTEGER";
    struct TCase {
        std::string Text;
        std::string Message;
    };
    const auto At = [](const std::string& Message, const char* Kind, int Line, int Column) {
        return Message + " in " + Kind + " SQL statement at line " + std::to_string(Line) + ", column " +
               std::to_string(Column);
    };
    // The same column 129 times over: the limit is on the length of the list, so one column is
    // enough to pass it.
    std::string KeyFields;
    for (int i = 1; i <= 129; ++i) KeyFields += i > 1 ? ", a" : "a";
    const std::string ColumnLimit = "Maximum number of columns (1024) exceeded";
    // The computed columns add the length of the text in front, plus one, to an offset counted
    // from 0. "CREATE TABLE n (" has 16 characters, hence 17; "ALTER TABLE t " has 14, hence 15.
    // For the key fields the first a stands at column 41 and each further one 3 later, so the
    // 129th is at 41 + 3 * 128 = 425. For the indexes the error is expected at the UNIQUE of u31,
    // not at u32 or at the primary key that follows.
    const TCase Cases[] = {
        {"CREATE TABLE n (a INTEGER,\nb INTEGER, PRIMARY KEY (a, x))",
         At("Expected column name but instead found x", "CREATE TABLE", 2, 28)},
        {"CREATE INDEX i ON t (Naziv, Cena)", At("Expected column name but instead found Cena", "CREATE INDEX", 1, 29)},
        {"ALTER TABLE t ADD Id INTEGER", At("Duplicate Id column not allowed", "ALTER TABLE", 1, 19)},
        {"ALTER TABLE t ADD PRIMARY KEY (Naziv)",
         At("Cannot REDEFINE an existing primary index using the ADD keyword", "ALTER TABLE", 1, 19)},
        {"ALTER TABLE t REDEFINE Kolicina INTEGER",
         At("Expected column name but instead found Kolicina", "ALTER TABLE", 1, 24)},
        {"ALTER TABLE t DROP Kolicina", At("Expected column name but instead found Kolicina", "ALTER TABLE", 1, 20)},
        {"ALTER TABLE t DROP Naziv, DROP Naziv",
         At("Expected column name but instead found Naziv", "ALTER TABLE", 1, 32)},
        {"CREATE TABLE n (" + Columns + ")", At(ColumnLimit, "CREATE TABLE", 1, 17 + int(Columns.find("c1025")))},
        {"CREATE TABLE n (" + Uniques + ", PRIMARY KEY (u1))",
         At("Maximum number of indexes (31) exceeded", "CREATE TABLE", 1, 17 + int(Uniques.find("UNIQUE", Uniques.find("u31 "))))},
        {"ALTER TABLE t " + Adds, At(ColumnLimit, "ALTER TABLE", 1, 15 + int(Adds.find("c1022")))},
        // More key fields than an index holds would wrap the field count.
        {"CREATE TABLE n (a INTEGER, PRIMARY KEY (" + KeyFields + "))",
         At("Maximum number of index fields (128) exceeded", "CREATE TABLE", 1, 41 + 3 * 128)},
    };
    for (const TCase& Case : Cases) {
        // Cut to 60 characters, since some of these statements run to thousands.
        SCOPED_TRACE(Case.Text.substr(0, 60));
        const std::string Message = VerifyMessage(Case.Text);
        EXPECT_NE(Message.find(Case.Message), std::string::npos) << Message;
    }
    // With IF EXISTS a missing column is passed over, and so is an ADD IF
    // NOT EXISTS of one that is there.
    for (const char* Text : {"ALTER TABLE t REDEFINE IF EXISTS Kolicina INTEGER", "ALTER TABLE t DROP IF EXISTS Kolicina",
                             "ALTER TABLE t ADD IF NOT EXISTS Naziv INTEGER"}) {
        // VerifyMessage gives "no error" when verification passes. The statement must then also
        // have nothing to carry out, so Restructure stays false.
        EXPECT_EQ(VerifyMessage(Text), "no error") << Text;
        EXPECT_FALSE(Statement->Query().Restructure) << Text;
    }
    // 1,021 added fields make 1,024: the limit itself is allowed.
    EXPECT_EQ(VerifyMessage("ALTER TABLE t " + Adds.substr(0, Adds.find(", ADD c1022"))), "no error");
    // The verified list holds the fields of t and the added ones together: 3 + 1,021.
    EXPECT_EQ(Statement->Query().FieldDescriptors.size(), 1024u);
}

// ---- ALTER TABLE ----

TEST_F(TableStatements, AddAtOnePlacesTheFieldFirstWithANewNumber) {
    // Position and field number are separate things. The new field stands first in the list but
    // takes number 4, one above the highest in use, while the old fields keep theirs; the indexes
    // refer to fields by number.
    MakeGoods();
    const auto Before = Rows("t");
    TDataQuery& Q = Run("ALTER TABLE t ADD c INTEGER AT 1");
    ASSERT_EQ(Q.FieldDescriptors.size(), 4u);
    const std::vector<std::pair<std::string, int>> Numbered = {{"c", 4}, {"Id", 1}, {"Naziv", 2}, {"Dan", 3}};
    for (std::size_t i = 0; i < Numbered.size(); ++i) {
        EXPECT_EQ(Q.FieldDescriptors[i].FieldName(), Numbered[i].first);
        EXPECT_EQ(Q.FieldDescriptors[i].FieldNo(), Numbered[i].second);
    }
    const auto After = Rows("t");
    ASSERT_EQ(After.size(), Before.size());
    // Each old row must come back unchanged behind the new field, which is null because it has no
    // default.
    for (std::size_t i = 0; i < After.size(); ++i) EXPECT_EQ(After[i], "c=-;" + Before[i]);
    EXPECT_TRUE(korvex::testing::TableAudit::Check(*Own, "t").empty());
}

// ADD alone is refused in verification while the table has a key of its own. The parts of one
// statement are verified in order, so a DROP in front clears the way for the ADD after it.
TEST_F(TableStatements, ThePrimaryKeyMayBeDroppedAndAddedInOneStatement) {
    MakeGoods();
    EXPECT_EQ(RunError("ALTER TABLE t ADD PRIMARY KEY (Naziv)").ErrorCode, rezezo::REZEZO_SQLPARSE);
    Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (Naziv DESC)");
    auto C = OpenTable("t");
    const rezezo::TIndexDescriptor& Primary = C->GetIndexDesc(0);
    EXPECT_EQ(Primary.FieldNumber(0), 2);
    EXPECT_TRUE(Primary.FieldDescending(0));
    // The new key on Naziv must not cost any rows: all eight names differ.
    EXPECT_EQ(C->GetRecordCount(), 8);
    C->CloseCursor();
    C.reset();
    // Without a key of its own the table takes one by ADD.
    Run("ALTER TABLE t DROP PRIMARY KEY");
    // Dropping the key does not leave the table without a primary; the default one over the record
    // ID takes its place, and a later ADD PRIMARY KEY may replace that.
    C = OpenTable("t");
    EXPECT_TRUE(C->HasDefaultPrimaryIndex());
    C->CloseCursor();
    C.reset();
    Run("ALTER TABLE t ADD PRIMARY KEY (Id)");
    C = OpenTable("t");
    EXPECT_EQ(C->GetIndexDesc(0).FieldNumber(0), 1);
}

// The last two texts name a field that exists but ask for what it already is: Naziv is VARCHAR(20)
// and Id stands at position 1. Neither may lead to a rewrite of the table, which the unchanged
// bytes confirm.
TEST_F(TableStatements, AlterationsThatChangeNothingTouchNoFile) {
    MakeGoods();
    const auto Before = Files();
    for (const char* Text : {"ALTER TABLE t ADD IF NOT EXISTS Naziv INTEGER", "ALTER TABLE t DROP IF EXISTS Kolicina",
                             "ALTER TABLE t REDEFINE IF EXISTS Kolicina INTEGER", "ALTER TABLE IF EXISTS nobene ADD x INTEGER",
                             "ALTER TABLE t REDEFINE Naziv VARCHAR(20)", "ALTER TABLE t REDEFINE Id AT 1"}) {
        Run(Text);
        EXPECT_FALSE(Statement->Query().Restructure) << Text;
        EXPECT_EQ(Files(), Before) << Text;
    }
    EXPECT_EQ(RunError("ALTER TABLE nobene ADD x INTEGER").ErrorCode, rezezo::REZEZO_OSENOENT);
}

// "Izdelek 1" has 9 characters and cannot fit in 5, so the statement asks. The same ALTER is run
// twice, first stopped and then allowed; the second run only makes sense because the first left
// the table as it was.
TEST_F(TableStatements, ALossAsksTheStatementAndAStopKeepsTheTable) {
    MakeGoods();
    TStatementEvents Events;
    Events.ContinueOnLoss = false;
    const auto Before = Files();
    Run("ALTER TABLE t REDEFINE Naziv VARCHAR(5)", &Events);
    ASSERT_FALSE(Events.Lost.empty());
    EXPECT_EQ(Events.Lost.front().first, 4);
    EXPECT_NE(Events.Lost.front().second.find("Naziv"), std::string::npos) << Events.Lost.front().second;
    EXPECT_EQ(Files(), Before);

    // Besides emptying the lists, this sets ContinueOnLoss back to true, so the second run goes
    // on.
    Events = {};
    Run("ALTER TABLE t REDEFINE Naziv VARCHAR(5)", &Events);
    EXPECT_FALSE(Events.Lost.empty());
    EXPECT_FALSE(Events.Percents.empty());
    // A value that does not fit is not kept in part.
    EXPECT_EQ(Rows("t").front(), "Id=1;Naziv=-;Dan=737001;");
}

// A new NOT NULL field without a default has no value for the rows already there, so going on
// means losing each of them. The stop must keep all files, which also lets the same column be
// added again below.
TEST_F(TableStatements, ARequiredFieldWithoutDefaultDropsTheRowsUnlessStopped) {
    MakeGoods();
    TStatementEvents Stop;
    Stop.ContinueOnLoss = false;
    const auto Before = Files();
    Run("ALTER TABLE t ADD c INTEGER NOT NULL", &Stop);
    EXPECT_FALSE(Stop.Lost.empty());
    EXPECT_EQ(Files(), Before);
    // No callback: the cursor's own answer, go on, stands.
    Run("ALTER TABLE t ADD c INTEGER NOT NULL");
    EXPECT_TRUE(Rows("t").empty());
    EXPECT_TRUE(korvex::testing::TableAudit::Check(*Own, "t").empty());
}

// ---- EXPORT, EMPTY and IMPORT ----

TEST_F(TableStatements, ExportEmptyAndImportGiveTheSameRows) {
    MakeGoods();
    const auto Before = Rows("t");
    // Import and export share the same options, because the file can only be read back with the
    // delimiter, date format and decimal sign it was written with.
    const std::string Options = " DELIMITER ';' WITH HEADERS DATE 'dd.mm.yyyy' DECIMAL ','";
    TStatementEvents Events;
    TDataQuery& Exported = Run("EXPORT TABLE t TO \"" + Path() + "f.txt\"" + Options, &Events);
    EXPECT_EQ(Exported.RowsAffected, 8);
    // Without a COLUMNS clause the list is absent, not empty, even after the export has run over
    // all columns.
    EXPECT_FALSE(Exported.ColumnNames);
    ASSERT_FALSE(Events.Percents.empty());
    EXPECT_EQ(Events.Percents.back(), 100);
    const std::string Text = FileText("f.txt");
    // Column names are written bare in the header line, while string values in the rows are quoted
    // and integers are not.
    EXPECT_EQ(Text.substr(0, Text.find("\r\n")), "Id;Naziv;Dan");
    EXPECT_NE(Text.find("1;\"Izdelek 1\";"), std::string::npos) << Text;

    EXPECT_EQ(Run("EMPTY TABLE t").RowsAffected, 8);
    EXPECT_TRUE(Rows("t").empty());
    Events = {};
    EXPECT_EQ(Run("IMPORT TABLE t FROM \"" + Path() + "f.txt\"" + Options, &Events).RowsAffected, 8);
    // The rows include the dates, so this also proves that a day number survives being written as
    // dd.mm.yyyy and read again.
    EXPECT_EQ(Rows("t"), Before);
    ASSERT_FALSE(Events.Percents.empty());
    EXPECT_EQ(Events.Percents.back(), 100);

    // COLUMNS: those columns in that order, the list left as given.
    TDataQuery& Some = Run("EXPORT TABLE t TO \"" + Path() + "g.txt\" WITH HEADERS COLUMNS (Naziv, Id)");
    // Reading the list after execution checks that the export did not replace or reorder it.
    ASSERT_TRUE(Some.ColumnNames);
    EXPECT_EQ(*Some.ColumnNames, (std::vector<std::string>{"Naziv", "Id"}));
    const std::string Chosen = FileText("g.txt");
    // No DELIMITER was given here, so the fields are separated by a comma.
    EXPECT_EQ(Chosen.substr(0, Chosen.find("\r\n")), "Naziv,Id");
    EXPECT_NE(Chosen.find("\r\n\"Izdelek 1\",1\r\n"), std::string::npos) << Chosen;

    // A list the descriptor array cannot take writes no file.
    std::string Many;
    // Id is repeated 1,025 times, one more than the limit. The refusal has the code
    // REZEZO_SQLEXEC, unlike the column limit of a definition, which verification reports, and it
    // must come before the file is created.
    for (int i = 0; i < 1025; ++i) Many += i ? ", Id" : "Id";
    const auto TooMany = RunError("EXPORT TABLE t TO \"" + Path() + "h.txt\" COLUMNS (" + Many + ")");
    EXPECT_EQ(TooMany.ErrorCode, rezezo::REZEZO_SQLEXEC);
    EXPECT_NE(std::string(TooMany.what()).find("Maximum number of columns (1024) exceeded"), std::string::npos);
    EXPECT_EQ(Files().count("h.txt"), 0u);
}

// ---- VERIFY, REPAIR and UPGRADE ----

TEST_F(TableStatements, VerifyReportsACutIndexFileAndRepairRebuildsIt) {
    // Naziv takes only 17 values, N0 to N16, over 300 rows, so the secondary index is full of
    // duplicates and has to be a non-unique one.
    korvex::testing::TSqlTableSpec Spec;
    Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "Naziv", rezezo::TypeString, 0, 20)};
    Spec.Indexes = {CursorIndex("", {1}), CursorIndex("PoNazivu", {2}, false)};
    for (int i = 1; i <= 300; ++i) Spec.Rows.push_back("Id=" + std::to_string(i) + ";Naziv=N" + std::to_string(i % 17));
    korvex::testing::MakeSqlTable(*Own, "t", Spec);
    const fs::path Index = Dir.path() / "t.idx";
    // Cutting 100 bytes off the end leaves the file shorter than its page count demands, while the
    // data file stays whole, so the indexes can be rebuilt from it. The snapshot is taken after
    // the cut.
    fs::resize_file(Index, fs::file_size(Index) - 100);
    const auto Cut = Files();

    TStatementEvents Events;
    Run("VERIFY TABLE t", &Events);
    EXPECT_FALSE(Events.Steps.empty());
    std::string Log;
    for (const std::string& Line : Events.Log) Log += Line + "\n";
    EXPECT_NE(Log.find("Index file size does not match its page count"), std::string::npos) << Log;
    // VERIFY only reports: the damaged file must still be exactly as it was cut.
    EXPECT_EQ(Files(), Cut);

    Events = {};
    Run("REPAIR TABLE t FORCEINDEXREBUILD", &Events);
    EXPECT_FALSE(Events.Log.empty());
    EXPECT_FALSE(Events.Steps.empty());
    // The audit gives a list of what it found, so an empty one means the rebuilt index agrees with
    // the data. The row count shows that the repair lost none of the 300 records.
    EXPECT_TRUE(korvex::testing::TableAudit::Check(*Own, "t").empty());
    EXPECT_EQ(Rows("t").size(), 300u);
}

// The engine's own CREATE TABLE makes current tables, so the old one is written byte by byte
// through a separate writer, in version 4 of the format: two fields, five records and a primary
// key over field 1.
TEST_F(TableStatements, UpgradeRewritesAnOldTableWithItsLogLines) {
    korvex::testing::TOldTableSpec Old;
    Old.Version = 4;
    korvex::testing::TOldFieldSpec Id;
    Id.Number = 1;
    Id.Name = "Id";
    Id.DataType = rezezo::TypeInteger;
    korvex::testing::TOldFieldSpec Name;
    Name.Number = 2;
    Name.Name = "Naziv";
    Name.DataType = rezezo::TypeString;
    Name.DeclaredSize = 20;
    Old.Fields = {Id, Name};
    for (std::int32_t i = 1; i <= 5; ++i) {
        korvex::testing::TOldRecordSpec R;
        R.RecordID = std::uint32_t(i);
        R.Values = {korvex::testing::OldValueInt32(i), korvex::testing::OldValueString("Star " + std::to_string(i), 20)};
        Old.Records.push_back(R);
    }
    Old.Primary = {"", 0, false, false, true, 0, {1}};
    // The writer gets the path without an extension, and the statement then finds the table by the
    // bare name.
    korvex::testing::TOldTableWriter(Old).Write(Path() + "stari");

    TStatementEvents Events;
    Run("UPGRADE TABLE stari", &Events);
    EXPECT_FALSE(Events.Log.empty());
    EXPECT_FALSE(Events.Steps.empty());
    const auto Upgraded = Rows("stari");
    ASSERT_EQ(Upgraded.size(), 5u);
    // The row must be readable through the ordinary cursor with its old values, not merely
    // present.
    EXPECT_EQ(Upgraded.front(), "Id=1;Naziv=Star 1;");
    EXPECT_TRUE(korvex::testing::TableAudit::Check(*Own, "stari").empty());
}

// ---- Indexes ----

TEST_F(TableStatements, DropIndexPrimaryOnARecordIdKey) {
    // The spec lists no index, so the table is made with the default primary over the record ID.
    // For IF EXISTS that does not count as a key that exists, and the statement does nothing.
    korvex::testing::TSqlTableSpec Spec;
    Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger)};
    Spec.Rows = {"Id=1", "Id=2"};
    korvex::testing::MakeSqlTable(*Own, "t", Spec);
    const auto Before = Files();
    Run("DROP INDEX IF EXISTS t.PRIMARY");
    EXPECT_EQ(Files(), Before);
    // Without IF EXISTS the cursor is asked to remove the default key,
    // which it keeps as it is, without an error.
    Run("DROP INDEX t.primary");
    auto C = OpenTable("t");
    EXPECT_TRUE(C->HasDefaultPrimaryIndex());
    EXPECT_EQ(C->GetRecordCount(), 2);
}

// Building an index reads the whole table, hence the progress reports. A unique index over
// repeated values puts a question through the data loss callback instead of failing at once.
TEST_F(TableStatements, CreateIndexBuildsWithProgressAndAsksAboutDuplicates) {
    MakeGoods("t", 40);
    TStatementEvents Events;
    Run("CREATE INDEX PoDnevu ON t (Dan DESC)", &Events);
    ASSERT_FALSE(Events.Percents.empty());
    EXPECT_EQ(Events.Percents.back(), 100);
    {
        auto C = OpenTable("t");
        ASSERT_EQ(C->GetIndexCount(), 1);
        EXPECT_EQ(C->GetIndexDesc(1).Name(), "PoDnevu");
        EXPECT_EQ(C->GetIndexDesc(1).FieldNumber(0), 3);
    }
    EXPECT_TRUE(korvex::testing::TableAudit::Check(*Own, "t").empty());

    // Naziv repeats nothing, but its first letters do: a unique index over
    // a field of equal values asks, and a stop leaves the files.
    korvex::testing::TSqlTableSpec Same;
    // Rows 1 and 2 share x=5. The question comes when the second 5 is met, and the stop ends the
    // build, so exactly one entry is expected.
    Same.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger)};
    Same.Indexes = {CursorIndex("", {1})};
    Same.Rows = {"Id=1;x=5", "Id=2;x=5", "Id=3;x=6"};
    korvex::testing::MakeSqlTable(*Own, "d", Same);
    // Taken after both tables are in place, so the comparison covers d and also t with its new
    // index.
    const auto Before = Files();
    Events = {};
    Events.ContinueOnLoss = false;
    Run("CREATE UNIQUE INDEX PoX ON d (x)", &Events);
    ASSERT_EQ(Events.Lost.size(), 1u);
    EXPECT_EQ(Events.Lost.front().first, 1);
    EXPECT_EQ(Files(), Before);
}

// IF NOT EXISTS looks at the name only: PoNazivu exists over Naziv, and asking for it over Dan
// still counts as present. Since nothing will be written, the statement must get by while another
// user has the table open.
TEST_F(TableStatements, CreateIndexIfNotExistsOpensSharedBesideAPeer) {
    MakeGoods();
    Run("CREATE INDEX PoNazivu ON t (Naziv)");
    // Releases the last statement, and whatever it may still hold, before the snapshot is taken
    // and the peer opens the table.
    Statement.reset();
    const auto Before = Files();
    korvex::testing::TLockPeer Peer(Path(), 2, 5, &korvex::testing::MakeCursorExtension);
    ASSERT_EQ(korvex::testing::CursorDo(Peer, korvex::testing::TCursorCommand::Open, 0, 0, "t"),
              korvex::testing::Done(0));
    Run("CREATE INDEX IF NOT EXISTS PoNazivu ON t (Dan)");
    EXPECT_EQ(Files(), Before);
    // A new index needs the table to itself.
    EXPECT_EQ(RunError("CREATE INDEX PoDnevu ON t (Dan)").ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(Files(), Before);
    EXPECT_EQ(Peer.Quit(), 0);
}

// ---- The rest ----

TEST_F(TableStatements, OptimizeDropAndRenameActOnTheFiles) {
    MakeGoods("t", 30);
    Run("CREATE INDEX PoNazivu ON t (Naziv)");
    EXPECT_EQ(Run("OPTIMIZE TABLE t ON PoNazivu NOBACKUP").RowsAffected, 30);
    // Only the names matter here, as the rewrite may change the bytes. With NOBACKUP the two files
    // of the table must be all that is left.
    std::set<std::string> Names;
    for (const auto& [Name, Bytes] : Files()) Names.insert(Name);
    EXPECT_EQ(Names, (std::set<std::string>{"t.dat", "t.idx"}));
    EXPECT_EQ(Rows("t").size(), 30u);
    // Without NOBACKUP the old files stay beside the new ones.
    EXPECT_EQ(Run("OPTIMIZE TABLE t").RowsAffected, 30);
    // The backups are deleted again so that the rename can be checked against exactly two files.
    // The loop runs over a snapshot, so removing files does not disturb it.
    EXPECT_GT(Files().size(), 2u);
    for (const auto& [Name, Bytes] : Files())
        if (Name != "t.dat" && Name != "t.idx") fs::remove(Dir.path() / Name);

    Run("RENAME TABLE t TO u");
    // The set still holds the names from before the rename and would otherwise contain t.dat and
    // t.idx as well.
    Names.clear();
    for (const auto& [Name, Bytes] : Files()) Names.insert(Name);
    EXPECT_EQ(Names, (std::set<std::string>{"u.dat", "u.idx"}));
    EXPECT_EQ(Rows("u").size(), 30u);
    Run("DROP TABLE u");
    EXPECT_TRUE(Files().empty());
}

// Each statement kind is run against a missing table x, and the last one against a missing index
// of a table that exists. None may report rows or touch a file, and the export must not leave an
// x.txt behind.
TEST_F(TableStatements, IfExistsOverAMissingTableDoesNothing) {
    MakeGoods();
    const auto Before = Files();
    for (const char* Text : {"EMPTY TABLE IF EXISTS x", "OPTIMIZE TABLE IF EXISTS x", "VERIFY TABLE IF EXISTS x",
                             "REPAIR TABLE IF EXISTS x", "UPGRADE TABLE IF EXISTS x", "DROP TABLE IF EXISTS x",
                             "RENAME TABLE IF EXISTS x TO y", "DROP INDEX IF EXISTS x.i",
                             "EXPORT TABLE IF EXISTS x TO \"x.txt\"", "IMPORT TABLE IF EXISTS x FROM \"x.txt\"",
                             "DROP INDEX IF EXISTS t.nobenega"}) {
        TDataQuery& Q = Run(Text);
        EXPECT_EQ(Q.RowsAffected, 0) << Text;
        EXPECT_EQ(Files(), Before) << Text;
    }
    for (const char* Text : {"EMPTY TABLE x", "DROP TABLE x", "VERIFY TABLE x"})
        EXPECT_EQ(RunError(Text).ErrorCode, rezezo::REZEZO_OSENOENT) << Text;
    // A missing index has its own error code, apart from the one for a missing table.
    EXPECT_EQ(RunError("DROP INDEX t.nobenega").ErrorCode, rezezo::REZEZO_INVALIDINDEXNAME);
}

// A cursor left open by a failed statement would keep the table from others, so after the failures
// a peer tries to open it. The test has to use a second party, since it is the locks seen from
// outside that count.
TEST_F(TableStatements, CursorsAreClosedOnEveryPath) {
    MakeGoods();
    // The stream is a temporary, so it is closed and its text written out before the import reads
    // the file. The first line has x where the date belongs and the second has too few fields.
    std::ofstream(Dir.path() / "slabo.txt") << "1,\"a\",x\r\nnot a row at all,\r\n";
    using korvex::testing::CursorDo;
    using korvex::testing::Done;
    using korvex::testing::TCursorCommand;
    // The cursor's error: a missing table.
    EXPECT_EQ(RunError("EMPTY TABLE nobene").ErrorCode, rezezo::REZEZO_OSENOENT);
    // The import's error on a malformed file; the statement stays, so its
    // cursor would still hold the table had the error left it open.
    EXPECT_EQ(RunError("IMPORT TABLE t FROM \"" + Path() + "slabo.txt\"").ErrorCode, rezezo::REZEZO_IMPORTERROR);

    korvex::testing::TLockPeer Peer(Path(), 2, 5, &korvex::testing::MakeCursorExtension);
    // This open succeeds only if neither failed statement still holds t. The peer numbers its
    // opened cursors 0, 1, 2 in turn and returns that number in Done; Close takes the same number.
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Open, 0, 1, "t"), Done(0));
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Close, 0), Done(0));
    // The lock error while the peer has the table.
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Open, 0, 0, "t"), Done(1));
    // The peer's cursor is enough to refuse each of these. EXPORT is among them because of its
    // EXCLUSIVE; DROP INDEX names an index that does not exist, yet the lock error comes first.
    for (const char* Text : {"EMPTY TABLE t", "CREATE INDEX i ON t (Naziv)", "DROP INDEX t.i",
                             "EXPORT TABLE t EXCLUSIVE TO \"e.txt\""})
        EXPECT_EQ(RunError(Text).ErrorCode, rezezo::REZEZO_OSEACCES) << Text;
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Close, 1), Done(0));
    // After four lock errors the peer must get the table again, which shows that none of those
    // statements left a cursor open on the way out.
    EXPECT_EQ(CursorDo(Peer, TCursorCommand::Open, 0, 1, "t"), Done(2));
    EXPECT_EQ(Peer.Quit(), 0);
}

}  // namespace
