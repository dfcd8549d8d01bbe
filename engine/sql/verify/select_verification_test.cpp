// Whole SELECT statements verified on real tables: the choice between a
// live and a canned result, the result table as it lands on disk, the
// aggregate shortcut, IN sub-query columns and what a failed verification
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::sql::TDataQuery;

// Fixture that rebuilds tables t and u for each test and turns verified statements into short
// strings to compare. The base class's SetUp has to run first, because the tables are created
// through Own. FieldsOf, IndexOf and ResultKind pack several properties into one text, so a single
// mismatch shows the whole definition.
class SelectVerification : public korvex::testing::SqlStatementTest {
protected:
    // The expected field numbers, index numbers and block sizes in the tests below come from these
    // two definitions; reordering a field or an index here changes them.
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::TSqlTableSpec T;
        // Positions matter: b is field 2 here but field 1 in u, which lets a test tell from the
        // number alone in which table a column was bound.
        T.Fields = {CursorField(1, "a", rezezo::TypeInteger), CursorField(2, "b", rezezo::TypeInteger),
                    CursorField(3, "Name", rezezo::TypeString, 0, 20),
                    CursorField(4, "Memo", rezezo::TypeBLOB, rezezo::SubTypeMemo, 0),
                    CursorField(5, "c", rezezo::TypeFloat)};
        // Index 0 is keyed on a, index 1 on b and then a. No index leads with c, Name or Memo, so
        // ordering by one of those cannot be served by the table itself.
        T.Indexes = {CursorIndex("", {1}), CursorIndex("PoB", {2, 1}, false)};
        // The canned result tests expect this block size to be carried over to the result table.
        T.BlobBlockSize = 1024;
        korvex::testing::MakeSqlTable(*Own, "t", T);
        korvex::testing::TSqlTableSpec U;
        U.Fields = {CursorField(1, "b", rezezo::TypeInteger), CursorField(2, "Name", rezezo::TypeString, 0, 30),
                    CursorField(3, "k", rezezo::TypeInteger)};
        korvex::testing::MakeSqlTable(*Own, "u", U);
    }

    // The files of the database folder.
    std::set<std::string> Files() const {
        std::set<std::string> Out;
        // Only what the file system lists is counted; a file the engine holds in memory does not
        // appear here, which is why KeptInMemory exists beside it.
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.path()))
            Out.insert(Entry.path().filename().string());
        return Out;
    }
    // Whether the engine keeps the folder's file in memory (a small result's).
    bool KeptInMemory(const std::string& Name) const {
        return rezezo::Engine().FileExists(Dir.path().string() + "/" + Name, true);
    }

    // The result cursor's fields: "name:type:size", "+h" for a hidden one.
    static std::string FieldsOf(rezezo::TDataCursor& Cursor) {
        std::string Out;
        // Field numbers run from 1 to the count inclusive. An integer a followed by a 20 character
        // Name gives "a:6:0|Name:1:20".
        for (int n = 1; n <= Cursor.GetFieldCount(); ++n) {
            const rezezo::TFieldDescriptor& F = *Cursor.GetFieldDesc(n);
            Out += (Out.empty() ? "" : "|") + F.FieldName() + ":" + std::to_string(F.EngineDataType()) + ":" +
                   std::to_string(F.DeclaredSize()) + (F.Hidden() ? "+h" : "");
        }
        return Out;
    }

    // One index: its name, then its fields ("-" before a descending one).
    static std::string IndexOf(rezezo::TDataCursor& Cursor, std::uint8_t Number) {
        // Index 0 of t gives "[1]" and index 1 gives "PoB[2,1]". A minus sign has two sources: the
        // descending flag, or a field number that is itself negative, such as -1 for RecordID. The
        // text does not tell the two apart.
        const rezezo::TIndexDescriptor& X = Cursor.GetIndexDesc(Number);
        std::string Out = X.Name() + "[";
        for (std::size_t k = 0; k < X.FieldCount(); ++k)
            Out += std::string(k ? "," : "") + (X.FieldDescending(k) ? "-" : "") + std::to_string(X.FieldNumber(k));
        return Out + "]";
    }

    // The token of the IN predicate that stands for the sub-query's column;
    // the predicate spans queries, so it goes to the scan expression.
    static const rezezo::TExpToken* InHolder(const TDataQuery& Q) {
        // Works only when the IN predicate is the root of the condition, so the statements passed
        // here have nothing else in their WHERE. Argument 0 is the value tested and argument 1 the
        // sub-query's column.
        const rezezo::TExpToken* In = Q.ScanTree ? Q.ScanTree.get() : Q.WhereTree.get();
        return In ? In->GetArgument(1) : nullptr;
    }

    // "live@n" (the borrowed driving cursor at index n) or "canned".
    static std::string ResultKind(const TDataQuery& Q) {
        // The flags and the cursor pointer are checked against each other, so a result that is
        // live without being borrowed, or borrowed without being live, yields a text that no test
        // expects.
        if (!Q.LiveResult) return Q.BorrowedResultCursor ? "canned but borrowed" : "canned";
        // Borrowed means the very same cursor object as the first source table's, hence the
        // pointer comparison.
        if (!Q.BorrowedResultCursor || Q.ResultCursor != Q.SourceTables.front()->Cursor()) return "live, not borrowed";
        return "live@" + std::to_string(Q.ResultCursor->GetIndexNumber());
    }
};

// The live cases need one table, no grouping, and an order that an index already provides. ORDER
// BY b and ORDER BY b, a both fit index 1, keyed on b and then a, while b DESC and c fit none. The
// canned cases each add one thing the driving cursor cannot deliver, such as a join, DISTINCT,
// TOP, INTO or a BLOB expression.
TEST_F(SelectVerification, LiveOnlyWhenTheDrivingCursorCanServe) {
    RequestLive = true;
    const struct {
        std::string Text;
        std::string Kind;
    } Cases[] = {
        {"SELECT * FROM t WHERE a > 1", "live@0"},
        {"SELECT a + 1, Name FROM t", "live@0"},
        {"SELECT * FROM t ORDER BY b", "live@1"},
        {"SELECT * FROM t ORDER BY b, a", "live@1"},
        {"SELECT * FROM t ORDER BY b DESC", "canned"},
        {"SELECT * FROM t ORDER BY c", "canned"},
        {"SELECT a + 1 AS p FROM t ORDER BY p", "canned"},
        {"SELECT DISTINCT a FROM t", "canned"},
        {"SELECT * FROM t, u", "canned"},
        {"SELECT * FROM t INNER JOIN u ON t.b = u.b", "canned"},
        {"SELECT b FROM t GROUP BY b", "canned"},
        {"SELECT COUNT(*) FROM t", "canned"},
        {"SELECT b, COUNT(*) FROM t GROUP BY b HAVING COUNT(*) > 1", "canned"},
        {"SELECT * FROM t TOP 5", "canned"},
        {"SELECT a INTO r FROM t", "canned"},
        {"SELECT Memo + Memo FROM t", "canned"},
        {"SELECT a FROM t UNION SELECT b FROM u", "canned"},
        {"SELECT a FROM t WHERE b IN (SELECT b FROM u)", "canned"},
    };
    // For the IN case the kind is that of the outer statement; its sub-query is examined in
    // InSubQueryColumns.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(ResultKind(Verified(Case.Text)), Case.Kind);
    }
    // With the request withdrawn, even the plainest single-table statement gets a result table, so
    // a live result depends on being asked for as well as on being possible.
    RequestLive = false;
    EXPECT_EQ(ResultKind(Verified("SELECT * FROM t")), "canned");
}

// The live result is the source table's own cursor with its field list replaced by the SELECT
// list. The test checks that the fields still lead back to the real table and that sharing the
// cursor leaves one owner.
TEST_F(SelectVerification, LiveResultBorrowsTheDrivingCursorOnce) {
    RequestLive = true;
    TDataQuery& Q = Verified("SELECT x.Name, x.a + 1 AS Plus, RecordID FROM t x WHERE x.a > 1");
    rezezo::TDataCursor& Cursor = *Q.ResultCursor;
    // Both roles are set on one cursor: it still reads the source table and it also presents the
    // result.
    EXPECT_TRUE(Cursor.Options.ResultCursor && Cursor.Options.SourceCursor);
    // Source table and result share one cursor, so the table counts a single use and not two.
    EXPECT_EQ(Cursor.Table()->UseCount, 1);
    ASSERT_EQ(Cursor.GetFieldCount(), 3);
    // A plain column names its table, not the correlation name.
    const rezezo::TFieldDescriptor& Name = *Cursor.GetFieldDesc(1);
    EXPECT_EQ(Name.FieldName(), "Name");
    EXPECT_EQ(Name.SourceName(), "t.Name");
    // Name is field 3 of t but column 1 of the result: SourceFieldNo keeps the position in the
    // table, FieldNo the one in the SELECT list.
    EXPECT_EQ(Name.SourceFieldNo(), 3);
    EXPECT_EQ(Name.SourceDatabase(), Own->Path);
    EXPECT_EQ(Name.FieldNo(), 1);
    const rezezo::TFieldDescriptor& Plus = *Cursor.GetFieldDesc(2);
    EXPECT_TRUE(Plus.Computed());
    EXPECT_EQ(Plus.FieldName(), "Plus");
    EXPECT_EQ(Plus.EngineDataType(), rezezo::TypeInteger);
    // A computed column has no single field behind it, so its source name stays empty.
    EXPECT_EQ(Plus.SourceName(), "");
    // RecordID keeps the field number -1 although it stands third in the SELECT list.
    EXPECT_EQ(Cursor.GetFieldDesc(3)->FieldNo(), -1);
    EXPECT_EQ(Cursor.GetFieldDesc(3)->FieldName(), "RecordID_1");
    // Freed with the statement, by its source table only.
    Statement.reset();
    // The directory's table list empties once the statement is gone, so the borrowed cursor has
    // left no further use of the table behind.
    EXPECT_TRUE(Own->Tables.empty());
}

// Checks where the second argument of IN points after verification: into a source table of the
// sub-query when that is live, or at its first result column when it is canned.
TEST_F(SelectVerification, InSubQueryColumns) {
    RequestLive = true;
    // Live over an index of its column, unordered; the outer column binds
    // among the sub-query's tables.
    TDataQuery& Live = Verified("SELECT * FROM u WHERE b IN (SELECT b FROM t)");
    const TDataQuery& Sub = *Live.SubQueries.front();
    // Index number 255 is what this cursor reports when it is read without an index order, as
    // opposed to 0 or 1 for the table's own indexes.
    EXPECT_EQ(ResultKind(Sub), "live@255");
    // A live sub-query leaves the count at 0, unlike the 1 that a live outer statement shows in
    // the test above.
    EXPECT_EQ(Sub.ResultCursor->Table()->UseCount, 0);
    const rezezo::TExpToken* Holder = InHolder(Live);
    ASSERT_NE(Holder, nullptr);
    EXPECT_EQ(Holder->SourceTable, Sub.SourceTables.front().get());
    // The 2 proves the binding: b is field 2 of t, while in the outer table u it is field 1.
    EXPECT_EQ(Holder->FieldNo, 2);
    EXPECT_EQ(Holder->ColumnName(), "b");

    // An expression column makes it canned: the token is its first result
    // column.
    TDataQuery& Canned = Verified("SELECT * FROM u WHERE b IN (SELECT a + 1 FROM t)");
    EXPECT_EQ(ResultKind(*Canned.SubQueries.front()), "canned");
    Holder = InHolder(Canned);
    ASSERT_NE(Holder, nullptr);
    // A canned result has no source table to bind to, so the token carries only a result column
    // number, here 1 for the only column.
    EXPECT_EQ(Holder->SourceTable, nullptr);
    EXPECT_EQ(Holder->FieldNo, 1);
    EXPECT_EQ(Holder->ColumnName(), "Expression");
    EXPECT_EQ(Holder->DataType, rezezo::TypeInteger);
    // The implicit ORDER BY 1 needs an index of the column to stay live.
    EXPECT_EQ(ResultKind(*Verified("SELECT * FROM u WHERE k IN (SELECT c FROM t)").SubQueries.front()), "canned");

    // A column of the enclosing query is refused where it stands.
    EXPECT_NE(VerifyMessage("SELECT * FROM t WHERE a IN (SELECT b FROM u WHERE u.k = t.a)")
                  .find("Expected column name but instead found t.a in SELECT SQL statement at line 1, column 57"),
              std::string::npos);
}

// Reading the target while rows are being added to it needs a separate copy, so the source may be
// live only when it reads other tables. The third case spells the table as T to show that names
// match regardless of case. The test does not set RequestLive, so the source becomes live through
// its place in the INSERT.
TEST_F(SelectVerification, InsertSourceIsLiveUnlessItReadsTheTarget) {
    for (const auto& [Text, Live] : {std::pair<std::string, bool>{"INSERT INTO u SELECT b, Name, a FROM t", true},
                                     {"INSERT INTO t SELECT * FROM t", false},
                                     {"INSERT INTO t SELECT * FROM T", false}}) {
        SCOPED_TRACE(Text);
        // Parsed and not Verified, so that the steps can be run one by one and the source examined
        // in between.
        TDataQuery& Insert = Parsed(Text);
        // The target has to be opened before its source is verified, because the source is
        // compared with the target's database and table name.
        Insert.OpenSourceTables();
        TDataQuery& Source = *Insert.SubQueries.front();
        Source.VerifyStatement();
        EXPECT_EQ(Source.LiveResult, Live);
        const rezezo::sql::TSourceTable& Target = *Insert.SourceTables.front();
        // ReadsTable must give the opposite answer to LiveResult in all three cases, which ties
        // the choice to this one question.
        EXPECT_EQ(Source.ReadsTable(Target.DatabaseName, Target.TableName()), !Live);
    }
    // The statement as a whole: one value per column of the live source.
    TDataQuery& Whole = Verified("INSERT INTO u SELECT b, Name, a FROM t");
    // Three values, one each for b, Name and a, to fill the three fields of u.
    EXPECT_EQ(Whole.UpdateValues.size(), 3u);
}

// The shortcut takes a lone aggregate over a single table, and for MIN and MAX a plain column that
// leads an index: a leads index 0 and b leads index 1. An expression, the unindexed c, a second
// table, a second aggregate, arithmetic around the aggregate or an IN sub-query each rule it out.
TEST_F(SelectVerification, AggregateShortcut) {
    const struct {
        std::string Text;
        bool Shortcut;
        int Index;
    } Cases[] = {
        {"SELECT COUNT(*) FROM t", true, 0},
        {"SELECT MAX(a) FROM t", true, 0},
        {"SELECT MIN(b) FROM t", true, 1},
        {"SELECT MIN(a + 1) FROM t", false, 0},
        {"SELECT MIN(c) FROM t", false, 0},
        {"SELECT COUNT(*) FROM t, u", false, 0},
        {"SELECT COUNT(*), MAX(a) FROM t", false, 0},
        {"SELECT SUM(a) + 1 FROM t", false, 0},
        {"SELECT COUNT(*) FROM t WHERE a IN (SELECT b FROM u)", false, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        TDataQuery& Q = Verified(Case.Text);
        // Aggregates without GROUP BY form one implicit group whether or not the shortcut applies.
        EXPECT_TRUE(Q.ImplicitGroupBy);
        EXPECT_EQ(Q.AggregateShortcut, Case.Shortcut);
        // The index is 0 in the refused cases too, so it means something only together with the
        // flag.
        EXPECT_EQ(Q.AggregateShortcutIndex, Case.Index);
    }
    EXPECT_FALSE(Verified("SELECT b, COUNT(*) FROM t GROUP BY b").ImplicitGroupBy);
}

// Follows a canned result from creation to removal: its options, its files, its field and index
// definitions, and finally that releasing the statement takes the files away.
TEST_F(SelectVerification, CannedResultTableLivesAndDiesWithTheStatement) {
    // Taken before verification, so that the same set can be compared while the result exists and
    // again after it is gone.
    const std::set<std::string> Before = Files();
    TDataQuery& Q = Verified("SELECT a, Name, Memo FROM t ORDER BY Name DESC");
    rezezo::TDataCursor& Result = *Q.ResultCursor;
    EXPECT_FALSE(Q.BorrowedResultCursor);
    EXPECT_TRUE(Result.IsOpen());
    EXPECT_TRUE(Result.Options.ResultCursor && Result.Options.TemporaryExtensions && Result.Options.NoTriggers);
    EXPECT_EQ(Result.GetDisplayTableName(), "query (" + Result.GetTableName() + ")");
    // A small result's files are kept in memory under the folder's path.
    EXPECT_EQ(Files(), Before);
    const rezezo::TDataEngine& E = rezezo::Engine();
    // A copy, because the cursor that owns the name is gone after Statement.reset() and the name
    // is still needed to look for the files.
    const std::string Table = Result.GetTableName();
    // Memo in the SELECT list is what gives this result a BLOB file beside its data and index
    // files.
    for (const std::string& Extension : {E.TableDataTempExtension, E.TableIndexTempExtension, E.TableBlobTempExtension})
        EXPECT_TRUE(KeptInMemory(Table + Extension)) << Extension;
    EXPECT_EQ(FieldsOf(Result), "a:6:0|Name:1:20|Memo:3:0");
    EXPECT_EQ(Result.GetFieldDesc(2)->SourceName(), "t.Name");
    EXPECT_EQ(Result.GetFieldDesc(2)->SourceDatabase(), Own->Path);
    // Name is result field 2 and sorted descending, which gives -2. The -1 after it is the
    // RecordID, which keeps rows with equal names apart.
    EXPECT_EQ(IndexOf(Result, 0), "[-2,-1]");
    // The largest BLOB block of the sources.
    EXPECT_EQ(Result.GetBlobBlockSize(), 1024u);
    Statement.reset();
    EXPECT_EQ(Files(), Before);
    for (const std::string& Extension : {E.TableDataTempExtension, E.TableIndexTempExtension, E.TableBlobTempExtension})
        EXPECT_FALSE(KeptInMemory(Table + Extension)) << Extension;
}

// Spells out the hidden fields and indexes that verification adds. A hidden Sys__ field ends in
// its own position: AVG, STDDEV and the expression take 1 to 3, the hidden sum is 4, so the count
// for AVG is Sys__Avg__Count5. The first index holds the result order closed by RecordID; grouping
// and DISTINCT add a second one to find rows by.
TEST_F(SelectVerification, ResultTableDefinitions) {
    const struct {
        std::string Text;
        std::string Fields;
        std::vector<std::string> Indexes;
    } Cases[] = {
        // Without ORDER BY the driving table's key order is kept.
        {"SELECT b, a FROM t", "b:6:0|a:6:0", {"[2,-1]"}},
        {"SELECT AVG(a), STDDEV(b), SUM(a) + 1 FROM t",
         "Average Of a:18:0|StdDev Of b:7:0|Expression:18:0|Sum Of a:18:0+h|Sys__Avg__Count5:6:0+h|"
         "Sys__StdDev__Count6:6:0+h|Sys__StdDev__Sum7:7:0+h",
         {"[-1]"}},
        {"SELECT a FROM t INTERSECT SELECT b FROM u", "a:6:0|Sys__Intersect__Mark2:4:0+h", {"[1,-1]"}},
        {"SELECT b, COUNT(*) FROM t GROUP BY b", "b:6:0|Count Of *:6:0", {"[1,-1]", "GroupBy[1]"}},
        {"SELECT b, COUNT(*) FROM t GROUP BY b ORDER BY 2", "b:6:0|Count Of *:6:0", {"[2,-1]", "GroupBy[1]"}},
        {"SELECT DISTINCT Name FROM t", "Name:1:20", {"[-1]", "Distinct[-2]"}},
        {"SELECT @@IDENTITY", "Identity:6:0", {"[-1]"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        rezezo::TDataCursor& Result = *Verified(Case.Text).ResultCursor;
        EXPECT_EQ(FieldsOf(Result), Case.Fields);
        // GetIndexCount leaves out index 0, hence the + 1: a grouped result with two expected
        // entries reports 1. ASSERT stops here on a mismatch, so that the loop below does not ask
        // for an index that does not exist.
        ASSERT_EQ(Result.GetIndexCount() + 1u, Case.Indexes.size());
        for (std::size_t n = 0; n < Case.Indexes.size(); ++n)
            EXPECT_EQ(IndexOf(Result, static_cast<std::uint8_t>(n)), Case.Indexes[n]);
    }
    // DISTINCT beside GROUP BY is dropped.
    EXPECT_FALSE(Verified("SELECT DISTINCT b, COUNT(*) FROM t GROUP BY b").Distinct);
    TDataQuery& Grouped = Verified("SELECT b, COUNT(*) FROM t GROUP BY b");
    const rezezo::TIndexDescriptor& Group = Grouped.ResultCursor->GetIndexDesc(1);
    // The group index is not unique, so keeping one row per group does not rest on the index
    // refusing duplicates.
    EXPECT_FALSE(Group.Unique());
    EXPECT_EQ(Group.Compression(), 3);
    EXPECT_EQ(Grouped.ResultCursor->GetIndexDesc(0).Compression(), 3);
    TDataQuery& Unique = Verified("SELECT DISTINCT Name FROM t");
    EXPECT_EQ(Unique.ResultCursor->GetIndexDesc(1).Compression(), 1);
    // Two visible columns here, so the hidden ones start at 3: the count for AVG, then count and
    // sum for STDDEV at 4 and 5. ResultFields is indexed from 0, while the support numbers count
    // from 1.
    TDataQuery& Averaged = Verified("SELECT AVG(a), STDDEV(b) FROM t");
    EXPECT_EQ(Averaged.ResultFields[0]->SupportCountField, 3);
    EXPECT_EQ(Averaged.ResultFields[1]->SupportCountField, 4);
    EXPECT_EQ(Averaged.ResultFields[1]->SupportSumField, 5);
}

// More than 127 ORDER BY items order by the first 127; a GROUP BY of 130
// columns keeps 128 in "GroupBy" and orders by its first 127.
TEST_F(SelectVerification, LongOrderAndGroupLists) {
    // 130 fields are enough to pass both limits, 127 for an order and 128 for a group key.
    korvex::testing::TSqlTableSpec Wide;
    std::string Columns;
    for (int i = 1; i <= 130; ++i) {
        Wide.Fields.push_back(CursorField(static_cast<std::int16_t>(i), "f" + std::to_string(i), rezezo::TypeSmallInt));
        Columns += (i > 1 ? ", f" : "f") + std::to_string(i);
    }
    korvex::testing::MakeSqlTable(*Own, "w", Wide);
    // Builds the expected key text: Numbers(3, true) gives "1,2,3,-1", where -1 is the RecordID.
    const auto Numbers = [](int Count, bool WithRecordID) {
        std::string Out;
        for (int i = 1; i <= Count; ++i) Out += (i > 1 ? "," : "") + std::to_string(i);
        return Out + (WithRecordID ? ",-1" : "");
    };
    rezezo::TDataCursor& Ordered = *Verified("SELECT * FROM w ORDER BY " + Columns).ResultCursor;
    // 127 columns and the RecordID make 128 key fields, as many as "GroupBy" holds without a
    // RecordID. That is why the order keeps one column less than the group.
    EXPECT_EQ(IndexOf(Ordered, 0), "[" + Numbers(127, true) + "]");
    rezezo::TDataCursor& Grouped = *Verified("SELECT " + Columns + " FROM w GROUP BY " + Columns).ResultCursor;
    EXPECT_EQ(IndexOf(Grouped, 0), "[" + Numbers(127, true) + "]");
    EXPECT_EQ(IndexOf(Grouped, 1), "GroupBy[" + Numbers(128, false) + "]");
}

// INTO makes a permanent table and ENCRYPTED WITH lends the session a password while that table is
// created. The test checks that the loan ends on success and on failure, and that a password the
// session already had is not taken away with it.
TEST_F(SelectVerification, IntoAndPasswords) {
    rezezo::TDataSession& Session = Sessions.session();
    TDataQuery& Into = Verified("SELECT a, Name INTO r FROM t ENCRYPTED WITH 'skrivno'");
    // A permanent table uses the ordinary file extensions, which is why r.dat is looked for below.
    EXPECT_FALSE(Into.ResultCursor->Options.TemporaryExtensions);
    EXPECT_TRUE(Into.ResultCursor->GetEncrypted());
    // Lent for the creation only.
    EXPECT_FALSE(Session.PasswordExists("skrivno"));
    Statement.reset();
    EXPECT_TRUE(std::filesystem::exists(Dir.file("r.dat")));
    // The table stays: a second INTO finds it, and the failure leaves the
    // session's passwords as they were.
    Session.AddPassword("znano");
    // The count is compared after the failure, so a password left behind under any name would
    // show.
    const std::size_t Known = Session.Passwords().size();
    // The name r is taken by the table made above, so verification fails with its sources named
    // and a password in play, which exercises the clean-up on the error path.
    EXPECT_EQ(MessageAfter("SELECT a INTO r FROM t, u, u x ENCRYPTED WITH 'drugo'",
                           [](TDataQuery& Q) { Q.VerifyStatement(); }, rezezo::REZEZO_TABLEEXISTS)
                  .empty(),
              false);
    EXPECT_EQ(Session.Passwords().size(), Known);
    EXPECT_FALSE(Session.PasswordExists("drugo"));
    EXPECT_TRUE(Session.PasswordExists("znano"));
    // A password the session holds stays with it.
    Verified("SELECT a FROM t ENCRYPTED WITH 'znano'");
    EXPECT_TRUE(Session.PasswordExists("znano"));
}

// Every message of select verification, where it stands.
TEST_F(SelectVerification, Messages) {
    const std::string In = " in SELECT SQL statement";
    std::string Many;
    // 1024 items, and each text that uses them adds one more "a", which makes 1025 and breaks the
    // limit of 1024 at the last item. Each item is 3 characters long, so after the 7 of "SELECT "
    // the last one stands at 7 + 3072 + 1 = 3080; after the 25 of "SELECT a FROM t ORDER BY " it
    // stands at 3098.
    for (int i = 0; i < 1024; ++i) Many += "a, ";
    // Column is the position, counted from 1, of the item at fault. For set operations with
    // unequal column counts it is the last column of the second query, whether that query has too
    // many columns or too few.
    const struct {
        std::string Text;
        std::string Message;
        int Column;
    } Cases[] = {
        {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1", "A GROUP BY clause must exist in order to use the HAVING clause", 42},
        {"SELECT * AS x FROM t", "Invalid use of column correlation name x", 13},
        {"SELECT v.* FROM t", "Expected column name but instead found v.*", 8},
        {"SELECT zzz FROM t", "Expected column name but instead found zzz", 8},
        {"SELECT * FROM t WHERE a IN (SELECT b FROM u WHERE u.k = t.a)", "Expected column name but instead found t.a", 57},
        {"SELECT " + Many + "a FROM t", "Maximum number of columns (1024) exceeded", 3080},
        {"SELECT a, NULL FROM t", "Invalid column expression", 11},
        {"SELECT a, COUNT(*) FROM t", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing", 11},
        {"SELECT a FROM t WHERE a IN (SELECT b, k FROM u)",
         "The number of columns in an IN sub-query cannot be more than 1", 39},
        {"SELECT a, b FROM t UNION SELECT b, k, Name FROM u",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match", 39},
        {"SELECT a, b, Name FROM t UNION ALL SELECT b, k FROM u",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match", 46},
        {"SELECT Memo FROM t UNION SELECT Name FROM u",
         "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries containing "
         "BLOB columns",
         8},
        {"SELECT b FROM t GROUP BY b HAVING SUM(a) > 1", "Expression in HAVING clause not found in source columns", 35},
        {"SELECT a FROM t ORDER BY " + Many + "a", "Maximum number of ORDER BY columns (1024) exceeded", 3098},
        {"SELECT a FROM t GROUP BY " + Many + "a", "Maximum number of GROUP BY columns (1024) exceeded", 3098},
        {"SELECT a FROM t ORDER BY 5", "Expected column number but instead found 5", 26},
        {"SELECT a FROM t ORDER BY zzz", "Expected column name but instead found zzz", 26},
        {"SELECT Memo FROM t ORDER BY 1", "Invalid ORDER BY BLOB column number", 29},
        {"SELECT Memo FROM t ORDER BY Memo", "Invalid ORDER BY BLOB column name", 29},
        {"SELECT Memo, COUNT(*) FROM t GROUP BY 1", "Invalid GROUP BY BLOB column number", 39},
        {"SELECT Memo, COUNT(*) FROM t GROUP BY Memo", "Invalid GROUP BY BLOB column name", 39},
        {"SELECT DISTINCT Memo FROM t", "Invalid DISTINCT BLOB column", 17},
    };
    for (const auto& Case : Cases) {
        // Cut to 80 characters because the limit cases are more than 3000 characters long.
        SCOPED_TRACE(Case.Text.substr(0, 80));
        // CheckVerifyError returns an empty text when message, line and column all agree, and
        // otherwise what the test log should show.
        EXPECT_EQ(korvex::testing::CheckVerifyError(*Own, Case.Text, Case.Message + In, 1, Case.Column), "");
    }
}

// Fails once in WHERE, with three sources listed, and once in HAVING, then checks that neither
// failure leaves a table in use.
TEST_F(SelectVerification, FailedVerificationLeavesNothingOpen) {
    EXPECT_NE(VerifyMessage("SELECT * FROM t, u, u x WHERE zzz = 1")
                  .find("Expected column name but instead found zzz in SELECT SQL statement at line 1, column 31"),
              std::string::npos);
    // At the rightmost operand of the condition.
    EXPECT_NE(VerifyMessage("SELECT COUNT(*) FROM t HAVING COUNT(*) > 1")
                  .find("A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement at "
                        "line 1, column 42"),
              std::string::npos);
    Statement.reset();
    // Left idle for the next statement at most: no open counted, no lock.
    for (const auto& Table : Own->Tables) {
        // An idle table may stay in the directory's list, so the test asks for idle entries and
        // not for an empty list; an empty one passes as well.
        EXPECT_TRUE(Table->Idle) << Table->TableName;
        EXPECT_EQ(Table->OpenCount, 0u);
        EXPECT_EQ(Table->Locks.TableLocks, nullptr);
    }
    EXPECT_EQ(Sessions.session().Passwords().size(), 0u);
}

// These statements have a cursor that only names their table. It stays closed, and ResultDirectory
// tells which folder the name belongs to.
TEST_F(SelectVerification, MaintenanceStatementsFindTheirTable) {
    TDataQuery& Q = Verified("EMPTY TABLE t");
    ASSERT_NE(Q.ResultCursor, nullptr);
    EXPECT_EQ(Q.ResultCursor->GetTableName(), "t");
    EXPECT_FALSE(Q.ResultCursor->IsOpen());
    EXPECT_EQ(Q.ResultDirectory, Own);
    // A path in the name leads to another directory object. The test creates neither the folder
    // sub nor the table x, so verification has to resolve the name without opening the table.
    TDataQuery& Other = Verified("DROP TABLE \"" + Dir.path().string() + "/sub/x\"");
    EXPECT_EQ(Other.ResultCursor->GetTableName(), "x");
    EXPECT_NE(Other.ResultDirectory, Own);
    // COMMIT names no table and therefore gets no cursor.
    EXPECT_EQ(Verified("COMMIT").ResultCursor, nullptr);
}

}  // namespace

namespace {

// The dumps with the folder and the temporary table names made constant.
std::string StableDump(const TDataQuery& Q, const std::string& Folder) {
    std::string Out = korvex::testing::DumpDataQuery(Q);
    // Each round searches from the start and ends when the folder no longer occurs. Folder must
    // not be empty, since an empty text is found every time and the loop would not end.
    for (std::size_t At; (At = Out.find(Folder)) != std::string::npos;) Out.replace(At, Folder.size(), "<dir>");
    // The opening quote is part of the mark, so a borrowed cursor, which is dumped without quotes,
    // keeps its text.
    const std::string Mark = "ResultCursor: \"";
    for (std::size_t At = Out.find(Mark); At != std::string::npos; At = Out.find(Mark, At + 1)) {
        const std::size_t Start = At + Mark.size();
        // Replaces just the name between the quotes; the search then goes on one character past
        // this mark, so the cursors of sub-queries are covered too.
        Out.replace(Start, Out.find('"', Start) - Start, "<temp>");
    }
    return Out;
}

// Compares one dump in full and looks for single passages in the two IN dumps. In the full dump
// the visible expression is field 1 and the hidden SUM(a) field 2, linked back to item 1; its
// source is the integer a, its result the wider type 18.
TEST_F(SelectVerification, DumpsShowWhatVerificationFilled) {
    const std::string Folder = Dir.path().string();
    // The hidden aggregate stands behind the visible column, with its text,
    // and the call in the expression reads it.
    EXPECT_EQ(StableDump(Verified("SELECT SUM(a) + 1 FROM t"), Folder),
              "Kind: 1 SELECT\n"
              "AggregateInside: true\n"
              "Calculated: true\n"
              "HasAggregateColumn: true\n"
              "ImplicitGroupBy: true\n"
              "SourceTables:\n"
              "  1. TableName=\"t\" DatabaseName=\"<dir>\" CorrelationName=\"t\" Position=1 Line=1 Column=24 Level=1\n"
              "ResultFields:\n"
              "  1. TableName=\"t\" ResultName=\"Expression\" Calculated=true AggregateInside=true Text=\"SUM(a) + 1\" "
              "Expression=K2#17 t18 s8 [K5 t18 s8 c:Sum Of a, K6 t6 s4 v:1] Number=1 Table=1 Source=18:8 Result=18:8\n"
              "  2. ColumnName=\"a\" TableName=\"t\" ResultName=\"Sum Of a\" AggregateKind=1 HiddenAggregate=true "
              "Text=\"SUM(a)\" Expression=K8#21 t18 s8 [K5 t6 s4 c:t.a] LinkedFromItem=1 Number=2 Table=1 FieldNo=1 "
              "Source=6:4 Result=18:8\n"
              "ResultCursor: \"<temp>\"\n"
              "  BlobBlockSize=1024\n"
              "  Field FieldNo=1 Name=\"Expression\" Type=18\n"
              "  Field FieldNo=2 Name=\"Sum Of a\" Type=18 Hidden=true Origin=\"t.a\"\n"
              "  Index Unique=true Compression=3 Fields=[-1]\n"
              "Text: \"SELECT SUM(a) + 1 FROM t\"\n");

    // The IN predicate's column token: among a live sub-query's tables
    // (t.b), or the first result column of a canned one (t.Expression).
    RequestLive = true;
    const std::string Live = StableDump(Verified("SELECT * FROM u WHERE b IN (SELECT b FROM t)"), Folder);
    EXPECT_NE(Live.find("ScanTree: K4#30 t4 s2 [K5 t6 s4 c:u.b, K5 t6 s4 c:t.b]\n"), std::string::npos) << Live;
    EXPECT_NE(Live.find("    LiveResult: true\n"
                        "    BorrowedResultCursor: true\n"),
              std::string::npos)
        << Live;
    // The deeper indentation places this line in the sub-query's part of the dump, not in that of
    // the outer statement.
    EXPECT_NE(Live.find("    ResultCursor: borrowed from table 1 at index 255\n"), std::string::npos) << Live;
    const std::string Canned = StableDump(Verified("SELECT * FROM u WHERE b IN (SELECT a + 1 FROM t)"), Folder);
    EXPECT_NE(Canned.find("ScanTree: K4#30 t4 s2 [K5 t6 s4 c:u.b, K5 t6 s4 c:t.Expression]\n"), std::string::npos)
        << Canned;
    // The key [1,-1] is the implicit order on the sub-query's only column, closed by the RecordID.
    EXPECT_NE(Canned.find("    ResultCursor: \"<temp>\"\n"
                          "      BlobBlockSize=1024\n"
                          "      Field FieldNo=1 Name=\"Expression\" Type=6\n"
                          "      Index Unique=true Compression=3 Fields=[1,-1]\n"),
              std::string::npos)
        << Canned;
}

}  // namespace
