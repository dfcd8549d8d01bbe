// Canned SELECT results run end to end: rows, TOP, DISTINCT and the set
// operations, against SQLite where it agrees and by hand where it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/os_system.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TSqlTableSpec;
using rezezo::sql::TDataQuery;
using TRow = std::vector<std::string>;

using korvex::testing::CannedRows;
using korvex::testing::CannedRowsText;
using korvex::testing::Sorted;

// The oracle's values are optional integers, so a missing one becomes the text NULL and the rest
// decimal text, the same form CannedRows gives. Results with string columns cannot pass through
// here, which is why those tests spell out their expected rows.
std::vector<TRow> OracleRows(korvex::testing::TSqliteOracle& Oracle, const std::string& Sql) {
    std::vector<TRow> Rows;
    for (const auto& Tuple : Oracle.Select(Sql)) {
        TRow Row;
        for (const auto& Value : Tuple) Row.push_back(Value ? std::to_string(*Value) : "NULL");
        Rows.push_back(Row);
    }
    return Rows;
}

// Rows equal as multisets, and with Ordered in order up to ties: each run
// of rows equal in their first Keys columns holds the same rows.
void ExpectSameRows(const std::vector<TRow>& Ours, const std::vector<TRow>& Theirs, bool Ordered, std::size_t Keys) {
    // The multiset check runs for ordered results too. Together with the key check below it proves
    // tied rows match without fixing their order inside a tie.
    EXPECT_EQ(CannedRowsText(Sorted(Ours)), CannedRowsText(Sorted(Theirs)));
    // A difference in size has already been reported by the check above. Leaving here keeps
    // Theirs[i] in range in the loop below.
    if (!Ordered || Ours.size() != Theirs.size()) return;
    // The min lets a row shorter than Keys serve whole as its own key instead of reading past its
    // end.
    auto Key = [&](const TRow& Row) { return TRow(Row.begin(), Row.begin() + std::ptrdiff_t(std::min(Keys, Row.size()))); };
    // In an ordered result equal keys stand side by side, so equal key sequences over equal
    // multisets mean that each run of ties holds the same rows on both sides.
    for (std::size_t i = 0; i < Ours.size(); ++i) EXPECT_EQ(Key(Ours[i]), Key(Theirs[i])) << "row " << i;
}

// Fixture with three small tables that exist under the same names and with the same rows in the
// engine's directory and in SQLite, so one statement can be run on both. Their rows mix
// duplicates, NULLs and values without a partner, which is what joins, DISTINCT and the set
// operations have to get right.
class CannedSelect : public korvex::testing::SqlStatementTest {
protected:
    // The base SetUp goes first because the directory behind Own, which takes the tables, is the
    // base fixture's. Many expected results are worked out by hand from these rows, so changing
    // one value here changes numbers in tests further down.
    void SetUp() override {
        SqlStatementTest::SetUp();
        // In a row's text a field named without a value is NULL: Id 4 has no n, Id 6 no k and Id 7
        // no s. In scan order n reads 3, 1, 2, NULL, 3, 5, 2, 1.
        TSqlTableSpec A;
        A.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "n", rezezo::TypeInteger),
                    CursorField(3, "k", rezezo::TypeInteger), CursorField(4, "s", rezezo::TypeString, 0, 20)};
        // ByN has to take duplicate keys, as n holds 1, 2 and 3 twice each. Id and n are the
        // indexed columns, so a condition or an order on k finds no index to use.
        A.Indexes = {CursorIndex("", {1}), CursorIndex("ByN", {2}, false)};
        A.Rows = {"Id=1;n=3;k=1;s=abcdef", "Id=2;n=1;k=2;s=abc",  "Id=3;n=2;k=2;s=ABC", "Id=4;n;k=3;s=x",
                  "Id=5;n=3;k=1;s=abc",    "Id=6;n=5;k;s=y",       "Id=7;n=2;k=4;s",    "Id=8;n=1;k=2;s=abcdef"};
        Oracle.AddTable(*Own, "a", A);
        // In b the value n=7 has no partner in a, n=2 has two rows, and both n and g hold a NULL.
        // Joins on n thus meet zero, one and several partners.
        TSqlTableSpec B;
        B.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "n", rezezo::TypeInteger),
                    CursorField(3, "g", rezezo::TypeInteger)};
        B.Indexes = {CursorIndex("", {1}), CursorIndex("ByG", {3}, false)};
        B.Rows = {"Id=11;n=1;g=3", "Id=12;n=2;g=1", "Id=13;n=2;g=2", "Id=14;n=7;g", "Id=15;n;g=5", "Id=16;n=3;g=3"};
        Oracle.AddTable(*Own, "b", B);
        // c declares no index and repeats n=2, so UNION ALL and INTERSECT ALL have a duplicate to
        // keep on their right side. Its n=9 is found in neither a nor b.
        TSqlTableSpec C;
        C.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "n", rezezo::TypeInteger)};
        C.Rows = {"Id=21;n=2", "Id=22;n=3", "Id=23;n=9", "Id=24;n=2"};
        Oracle.AddTable(*Own, "c", C);
    }

    // Rows is a copy as text, while Cursor points at the result the query holds. The cursor
    // therefore outlives the TRun itself, which ExpectRowDigests relies on, but not the fixture's
    // statement.
    struct TRun {
        std::vector<TRow> Rows;
        bool Completed = true;
        rezezo::TDataCursor* Cursor = nullptr;
    };

    // Runs on the fixture's own Statement, so a test can look at Statement->Query() afterwards,
    // for instance at AcceptedCandidates or ResultCursor. RowsOf uses a separate statement and
    // leaves nothing of the kind to look at.
    TRun Run(const std::string& Text) {
        TDataQuery& Q = Verified(Text);
        TRun Out;
        Out.Completed = Q.ExecuteStatement(Out.Cursor);
        if (Out.Cursor) Out.Rows = CannedRows(*Out.Cursor);
        // Without a result cursor Rows stays empty, so RowsAffected must then be 0.
        EXPECT_EQ(Q.RowsAffected, static_cast<std::int32_t>(Out.Rows.size())) << Text;
        return Out;
    }

    // Run as a client runs it, on a statement of its own.
    std::vector<TRow> RowsOf(const std::string& Text) {
        // Done holds the result, which goes when this method returns. The rows are therefore
        // copied out as text before that.
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Text);
        EXPECT_TRUE(Done.Completed) << Text;
        std::vector<TRow> Rows;
        if (Done.Result) Rows = CannedRows(*Done.Result);
        EXPECT_EQ(Done.RowsAffected, static_cast<std::int32_t>(Rows.size())) << Text;
        return Rows;
    }

    // Gives the engine error's text, or "no error" when the statement succeeds, so callers can
    // compare a string either way. An exception of another type passes through and fails the test.
    // The failed statement stays in Statement, where tests go on to check what it left of its
    // result.
    std::string RunMessage(const std::string& Text) {
        try {
            Run(Text);
        } catch (const rezezo::EREZEZOEngineError& E) {
            return E.what();
        }
        return "no error";
    }

    // Against SQLite; Keys columns lead the order when the statement has
    // an ORDER BY. Our spelling first, SQLite's second when it differs.
    void ExpectLikeSqlite(const std::string& Text, const std::string& Theirs = {}, std::size_t Keys = 0) {
        // Names the statement in each failure reported below, which matters for the generated
        // ones, as their text is written nowhere else.
        SCOPED_TRACE(Text);
        const std::vector<TRow> Ours = RowsOf(Text);
        // An empty Theirs means SQLite gets our text unchanged. Keys does double duty: above zero
        // it also switches the order check on.
        ExpectSameRows(Ours, OracleRows(Oracle, Theirs.empty() ? Text : Theirs), Keys > 0, Keys);
    }

    // Holds the tables added through AddTable. Those made with MakeSqlTable, such as m, plain or
    // wide, are unknown to it, and results over them are checked by hand.
    korvex::testing::TSqliteOracle Oracle;
};

// Statements both engines accept, apart from TOP, which SQLite spells LIMIT. Each table row is one
// independent case, so a new one needs no other change.
TEST_F(CannedSelect, HandWrittenStatementsMatchSqlite) {
    struct TCase {
        const char* Ours;
        const char* Theirs;  // when SQLite spells it otherwise
        std::size_t Keys;    // leading columns of the order; 0 unordered
    };
    // Mixed set operations go from left to right: UNION last removes the duplicates of everything
    // before it, while UNION ALL last keeps c's 2, 3, 9, 2 whole. In ORDER BY 2 over k * 10 + n,
    // Ids 1 and 5 both give 13 and Ids 2 and 8 both give 21. Keys of 2 compares Id as well, so
    // these ties must also come in SQLite's order.
    const TCase Cases[] = {
        {"SELECT Id, n + k, n * 2 - k, -n FROM a", nullptr, 0},
        {"SELECT a.Id, b.Id, a.n * b.g + 1 FROM a JOIN b ON a.n = b.n WHERE a.n IS NOT NULL", nullptr, 0},
        {"SELECT a.Id, b.Id FROM a LEFT JOIN b ON a.n = b.n WHERE a.n IS NOT NULL AND (a.k > 1 OR a.k IS NULL)", nullptr, 0},
        {"SELECT a.Id, c.Id FROM a, c WHERE a.n = c.n AND a.k BETWEEN 1 AND 3", nullptr, 0},
        {"SELECT Id, n FROM a WHERE n IS NOT NULL ORDER BY n DESC, Id", nullptr, 2},
        {"SELECT Id, k * 10 + n FROM a WHERE n IS NOT NULL AND k IS NOT NULL ORDER BY 2", nullptr, 2},
        {"SELECT Id, n FROM a WHERE n IS NOT NULL ORDER BY n, Id TOP 3",
         "SELECT Id, n FROM a WHERE n IS NOT NULL ORDER BY n, Id LIMIT 3", 2},
        {"SELECT b.Id, a.Id FROM a JOIN b ON a.n = b.n WHERE b.n IS NOT NULL ORDER BY b.Id DESC, a.Id TOP 4",
         "SELECT b.Id, a.Id FROM a JOIN b ON a.n = b.n WHERE b.n IS NOT NULL ORDER BY b.Id DESC, a.Id LIMIT 4", 2},
        {"SELECT Id, k FROM a WHERE k IS NOT NULL ORDER BY k, Id TOP 0",
         "SELECT Id, k FROM a WHERE k IS NOT NULL ORDER BY k, Id LIMIT 0", 2},
        {"SELECT DISTINCT n, k FROM a", nullptr, 0},
        {"SELECT DISTINCT a.n FROM a, b WHERE a.n = b.n AND b.n > 0", nullptr, 0},
        {"SELECT DISTINCT n + 1 FROM a WHERE n IS NOT NULL ORDER BY 1", nullptr, 1},
        {"SELECT n FROM a UNION SELECT g FROM b", nullptr, 0},
        {"SELECT n, k FROM a UNION ALL SELECT n, g FROM b", nullptr, 0},
        {"SELECT n FROM a INTERSECT SELECT g FROM b", nullptr, 0},
        {"SELECT n FROM a EXCEPT SELECT n FROM b", nullptr, 0},
        {"SELECT n FROM a UNION ALL SELECT n FROM b UNION SELECT n FROM c", nullptr, 0},
        {"SELECT n FROM a UNION SELECT n FROM b UNION ALL SELECT n FROM c", nullptr, 0},
        {"SELECT n FROM a UNION ALL SELECT n FROM b UNION ALL SELECT n * 2 FROM c", nullptr, 0},
        {"SELECT n FROM a WHERE n IS NOT NULL UNION SELECT n FROM c ORDER BY 1", nullptr, 1},
        {"SELECT a.n FROM a JOIN c ON a.n = c.n EXCEPT SELECT g FROM b", nullptr, 0},
        // Canned IN sub-queries: an expression column, a join.
        {"SELECT Id FROM a WHERE n IN (SELECT n + 0 FROM b WHERE n IS NOT NULL)", nullptr, 0},
        {"SELECT Id FROM a WHERE n IN (SELECT b.n FROM b JOIN c ON b.n = c.n)", nullptr, 0},
        {"SELECT Id FROM a WHERE n NOT IN (SELECT n * 1 FROM c) AND n IS NOT NULL", nullptr, 0},
        {"SELECT a.Id, b.Id FROM a JOIN b ON a.n = b.n WHERE b.g IN (SELECT DISTINCT n FROM c)", nullptr, 0},
        {"SELECT Id FROM a WHERE k IN (SELECT b.g FROM b, c WHERE b.n = c.n) OR Id = 6", nullptr, 0},
    };
    // A null Theirs is turned into an empty text first, because a std::string cannot be built from
    // a null pointer.
    for (const TCase& Case : Cases) ExpectLikeSqlite(Case.Ours, Case.Theirs ? Case.Theirs : "", Case.Keys);
}

// Random statements over random tables; CANNED_SEED replays one load.
TEST_F(CannedSelect, GeneratedStatementsMatchSqlite) {
    std::mt19937 Random;
    const char* Replay = std::getenv("CANNED_SEED");
    // Without CANNED_SEED the first seed is drawn anew for each run, so successive runs try
    // different statements. The traced seed is what makes a failure repeatable.
    const std::uint32_t First = Replay ? std::uint32_t(std::stoul(Replay)) : std::random_device()();
    // A replay does a single load, because the traced seed already belongs to one load: if the
    // third load of a run fails, its own seed replays it as load 0. The table names then differ,
    // but they take nothing from the generator.
    for (int Load = 0; Load < (Replay ? 1 : 3); ++Load) {
        const std::uint32_t Seed = First + std::uint32_t(Load);
        SCOPED_TRACE("CANNED_SEED=" + std::to_string(Seed));
        // Seeding again for each load makes its draws independent of how many the loads before it
        // used up. Without this a later load could not be replayed alone.
        Random.seed(Seed);
        // Gives 0 to Count - 1, so Count must be above zero.
        auto Pick = [&](int Count) { return int(Random() % std::uint32_t(Count)); };
        // Yields what follows a field name in a row's text: nothing, meaning NULL, once in six,
        // otherwise "=0" up to "=Max". Value(5) after x thus gives "x" or something like "x=3".
        auto Value = [&](int Max) { return Pick(6) == 0 ? std::string() : "=" + std::to_string(Pick(Max + 1)); };
        TSqlTableSpec P;
        P.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger),
                    CursorField(3, "y", rezezo::TypeInteger)};
        P.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
        // The second table starts as a copy with the same fields and then swaps the index on x for
        // one on y. The same random condition therefore meets an indexed column in one table and
        // an unindexed one in the other.
        TSqlTableSpec Q = P;
        Q.Indexes = {CursorIndex("", {1}), CursorIndex("ByY", {3}, false)};
        // Pick(30) is drawn once, in the loop's initialiser, and gives 0 to 29 rows. Empty tables
        // are thus among the tested inputs.
        for (int i = 1, Rows = Pick(30); i <= Rows; ++i) P.Rows.push_back("Id=" + std::to_string(i) + ";x" + Value(5) + ";y" + Value(5));
        // Ids start at 101 here while the first table's end at 29 or below, so a row taken from
        // the wrong table shows in the result.
        for (int i = 1, Rows = Pick(30); i <= Rows; ++i) Q.Rows.push_back("Id=" + std::to_string(100 + i) + ";x" + Value(5) + ";y" + Value(5));
        // The load's number is part of the names because the tables of earlier loads stay in the
        // directory and in the oracle.
        const std::string PName = "p" + std::to_string(Load), QName = "q" + std::to_string(Load);
        Oracle.AddTable(*Own, PName, P);
        Oracle.AddTable(*Own, QName, Q);
        const std::string Tables[] = {PName, QName};
        const char* Conditions[] = {"", " WHERE x > 2", " WHERE x = y OR y IS NULL", " WHERE y >= 3",
                                    " WHERE x IN (1, 3, 5)", " WHERE x BETWEEN 1 AND 3 AND y < 4"};
        // Pick(4) draws from the first four items and so leaves out Id and y - 1. The plain
        // projection draws from all six.
        const char* Items[] = {"x", "y", "x + y", "x * 3 - y", "Id", "y - 1"};
        const char* SetOperations[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
        for (int n = 0; n < 10; ++n) {
            const std::string T = Tables[Pick(2)];
            std::string Ours;
            std::string Theirs;
            std::size_t Keys = 0;
            // The five kinds are equally likely. Theirs stays empty and Keys 0 in all but the
            // ordered kind, which means the same text for SQLite and no order check.
            switch (Pick(5)) {
            case 0: {  // a projection, maybe distinct
                const std::string Distinct = Pick(2) ? "DISTINCT " : "";
                Ours = "SELECT " + Distinct + Items[Pick(6)] + ", " + Items[Pick(6)] + " FROM " + T + Conditions[Pick(6)];
                break;
            }
            case 1: {  // an order ending in Id, maybe cut by TOP
                // Id is unique, so ending the order in it leaves no ties. TOP and LIMIT then have
                // to cut at the same row in both engines, and both leading columns can be compared
                // as keys.
                const std::string Select = "SELECT x, Id, " + std::string(Items[Pick(4)]) + " FROM " + T +
                                           " WHERE x IS NOT NULL ORDER BY x" + (Pick(2) ? " DESC" : "") + ", Id";
                // Two statements in three get a TOP from 0 to 7, with 0 asking for an empty
                // result. The value -1 stands for no TOP.
                const int Top = Pick(3) ? Pick(8) : -1;
                Ours = Select + (Top >= 0 ? " TOP " + std::to_string(Top) : "");
                Theirs = Select + (Top >= 0 ? " LIMIT " + std::to_string(Top) : "");
                Keys = 2;
                break;
            }
            case 2:  // a join
                // With LEFT JOIN a row without a partner keeps its own Id and gets NULL for the
                // other Id and for the sum, so NULLs from missing rows are compared too.
                Ours = "SELECT " + PName + ".Id, " + QName + ".Id, " + PName + ".x + " + QName + ".y FROM " + PName +
                       (Pick(2) ? " LEFT JOIN " : " JOIN ") + QName + " ON " + PName + ".x = " + QName + ".y WHERE " +
                       PName + ".x IS NOT NULL";
                break;
            case 3:  // a set operation
                Ours = "SELECT " + std::string(Items[Pick(4)]) + " FROM " + PName + Conditions[Pick(6)] +
                       SetOperations[Pick(4)] + "SELECT " + Items[Pick(4)] + " FROM " + QName + Conditions[Pick(6)];
                break;
            default:  // a canned IN sub-query
                // The sub-query filters out NULLs because a single NULL in its list would keep NOT
                // IN from being true for any row. The + 0 makes its column an expression, and its
                // table may be the same as the outer one.
                Ours = "SELECT Id FROM " + T + " WHERE x IS NOT NULL AND x " + (Pick(2) ? "NOT " : "") +
                       "IN (SELECT y + 0 FROM " + Tables[Pick(2)] + " WHERE y IS NOT NULL)";
                break;
            }
            ExpectLikeSqlite(Ours, Theirs, Keys);
        }
    }
}

// The limit counts accepted candidates, duplicates included.
TEST_F(CannedSelect, MaximumRowCountCountsCandidates) {
    korvex::testing::TRunOptions Options;
    // In scan order n begins 3, 1, 2, NULL, 3. A limit of 5 accepts those five candidates and
    // DISTINCT leaves four rows; a limit of 3 stops after 3, 1, 2. If the limit counted distinct
    // rows instead, 5 would also bring in the value 5.
    for (const auto& [Limit, Expected] : std::vector<std::pair<int, std::string>>{
             {5, "(1)\n(2)\n(3)\n(NULL)\n"}, {3, "(1)\n(2)\n(3)\n"}, {0, ""}}) {
        Options.MaxRowCount = Limit;
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, "SELECT DISTINCT n FROM a", {}, Options);
        // Even a limit of 0 must give a result cursor, only an empty one. The assertion stops the
        // test before the cursor is dereferenced below.
        ASSERT_NE(Done.Result, nullptr);
        EXPECT_EQ(CannedRowsText(Sorted(CannedRows(*Done.Result))), Expected) << Limit;
    }
}

// The expected rows are written by hand because SQLite has no INTERSECT ALL or EXCEPT ALL, and the
// oracle's values are integers while these rows also hold strings and memos.
TEST_F(CannedSelect, SetOperationEdgeCases) {
    TSqlTableSpec M;
    M.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "tag", rezezo::TypeString, 0, 10),
                CursorField(3, "memo", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // Tag x stands on three rows with different memos, so rows can agree in everything except the
    // memo.
    M.Rows = {"Id=1;tag=x;memo=the first long memo", "Id=2;tag=x;memo=another one", "Id=3;tag=y;memo=z",
              "Id=4;tag=x;memo=a third"};
    korvex::testing::MakeSqlTable(*Own, "m", M);
    struct TCase {
        const char* Text;
        std::vector<TRow> Expected;  // as a multiset
    };
    // INTERSECT ALL keeps the smaller count of each value: 2 is twice in both a and b and stays
    // twice, 3 is twice in a but once in b and stays once, and NULL pairs with NULL. Where memos
    // differ the row of the left side is kept, so the result shows the first long memo and not
    // another one.
    const TCase Cases[] = {
        {"SELECT n FROM c INTERSECT SELECT n FROM b INTERSECT SELECT n FROM a", {{"2"}, {"3"}}},
        {"SELECT n FROM a INTERSECT SELECT n FROM c INTERSECT SELECT n FROM b WHERE n < 3", {{"2"}}},
        // a.n holds 1 1 2 2 3 3 5 NULL, b.n 1 2 2 3 7 NULL: one row of a
        // goes for each equal row of b.
        {"SELECT n FROM a EXCEPT ALL SELECT n FROM b", {{"1"}, {"3"}, {"5"}}},
        {"SELECT n FROM a INTERSECT ALL SELECT n FROM b", {{"1"}, {"2"}, {"2"}, {"3"}, {"NULL"}}},
        {"SELECT n FROM b INTERSECT ALL SELECT n FROM a INTERSECT ALL SELECT n FROM c", {{"2"}, {"2"}, {"3"}}},
        // Rows equal in all but their memo match: the digest leaves BLOBs out.
        {"SELECT tag, memo FROM m WHERE Id = 1 INTERSECT ALL SELECT tag, memo FROM m WHERE Id = 2",
         {{"x", "the first long memo"}}},
        {"SELECT tag, memo FROM m WHERE Id IN (1, 3) INTERSECT ALL SELECT tag, memo FROM m WHERE Id >= 2",
         {{"x", "the first long memo"}, {"y", "z"}}},
        {"SELECT tag, memo FROM m WHERE Id IN (1, 3) EXCEPT ALL SELECT tag, memo FROM m WHERE Id = 2", {{"y", "z"}}},
        {"SELECT tag, memo FROM m WHERE Id = 3 UNION ALL SELECT tag, memo FROM m WHERE Id = 1",
         {{"y", "z"}, {"x", "the first long memo"}}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // Both sides are sorted, so the expected rows above can be listed in whatever order reads
        // best.
        EXPECT_EQ(CannedRowsText(Sorted(RowsOf(Case.Text))), CannedRowsText(Sorted(Case.Expected)));
    }
}

// The query-progress callback of a canned statement: what it saw of the
// result and of the temporary state while the rows were generated.
struct TCannedProgress {
    // Has to be set before the statement runs, because the callback dereferences it without a
    // check. Driving may stay null; its index is then not watched.
    TDataQuery* Query = nullptr;
    rezezo::TDataCursor* Driving = nullptr;
    // No percentage reaches 1000, so with the defaults the callback only watches and neither
    // aborts nor throws.
    int AbortAt = 1000;
    int ThrowAt = 1000;
    int Reports = 0;
    // The highest row count seen at a report. It can miss a peak between two reports, so a test
    // that depends on it needs a report for every row.
    int MostRows = 0;
    // Once seen set it stays true, so one report with the option on is enough.
    bool KeptRecordIDs = false;
    // The driving cursor's index at the last report below 100 percent; -1 means there was no such
    // report or no driving cursor.
    int DrivingIndex = -1;
};

// The state is recorded before the decision to throw or abort, so a stopped run still shows what
// its last report saw. Throwing is tested first and wins if both limits are reached.
void CannedProgress(void* Data, std::uint16_t Percent, bool& Abort) {
    auto& P = *static_cast<TCannedProgress*>(Data);
    ++P.Reports;
    rezezo::TDataCursor& Result = *P.Query->ResultCursor;
    P.MostRows = std::max(P.MostRows, int(Result.GetRecordCount()));
    P.KeptRecordIDs = P.KeptRecordIDs || Result.Options.KeepRecordIDs;
    // The report of 100 percent is passed over, so DrivingIndex tells of the time when rows were
    // still being generated.
    if (P.Driving && Percent < 100) P.DrivingIndex = P.Driving->GetIndexNumber();
    if (Percent >= P.ThrowAt) throw std::runtime_error("stopped by the callback");
    if (Percent >= P.AbortAt) Abort = true;
}

// The plan text with plain line ends.
std::string CannedPlan(const rezezo::sql::TQueryStatement& Statement) {
    std::string Text = Statement.PlanText();
    // Each pass takes out one carriage return, so the loop must end. It lets the expected plans be
    // written as ordinary multi-line literals.
    for (std::size_t At; (At = Text.find("\r\n")) != std::string::npos;) Text.replace(At, 2, "\n");
    return Text;
}

// A clock that stands still makes the elapsed time in a plan 0 seconds on every machine, so the
// plan can be compared as a whole text.
std::uint32_t FixedTick() { return 1000; }

// Adds tables of 100 rows, where one row is one percent. A progress report then says exactly how
// many rows have been read, and limits such as AbortAt 30 translate into row counts.
class CannedExecution : public CannedSelect {
protected:
    void SetUp() override {
        CannedSelect::SetUp();
        // v and w each run through 0..99 once, in different orders.
        TSqlTableSpec Big;
        Big.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger),
                      CursorField(3, "w", rezezo::TypeInteger)};
        Big.Indexes = {CursorIndex("", {1}), CursorIndex("ByV", {2}, false)};
        // 37 and 13 share no factor with 100, so the remainders hit every value from 0 to 99 once.
        // Id 100 gets 0 in both columns; w is 1 at Id 77, since 77 * 13 = 1001, and 2 at Id 54,
        // since 54 * 13 = 702.
        for (int i = 1; i <= 100; ++i)
            Big.Rows.push_back("Id=" + std::to_string(i) + ";v=" + std::to_string(i * 37 % 100) +
                               ";w=" + std::to_string(i * 13 % 100));
        Oracle.AddTable(*Own, "big", Big);
        Big.Indexes.clear();  // the default primary index
        // Same rows as big without the declared indexes. It is the source for the cases where the
        // result keeps the RecordIDs of its source rows.
        korvex::testing::MakeSqlTable(*Own, "plain", Big);
        // Ten steps over 100 rows report at every tenth row, so a limit of 30 takes effect right
        // after row 30.
        Sessions.session().SetProgressSteps(10);
    }
    // PlanOf replaces this clock for the whole process, not just for its test. Without putting it
    // back, later tests would measure time with the frozen one.
    void TearDown() override { rezezo::sql::ExecutionTickSource = &korvex::os::OSTickCount; }

    // Verified, with the callback watching, and executed: the completed
    // flag, or the callback's exception passed on.
    bool RunWatched(const std::string& Text, TCannedProgress& Progress) {
        // Verification comes first because the result cursor and the source table's cursor, which
        // the callback looks at, are taken from the verified query.
        TDataQuery& Q = Verified(Text);
        Progress.Query = &Q;
        // A statement without a source table, such as SELECT @@IDENTITY, has no driving cursor,
        // and null then tells the callback to leave it alone.
        Progress.Driving = Q.GetFirstSourceTable() ? Q.GetFirstSourceTable()->Cursor() : nullptr;
        Statement->SetQueryProgressCallback(&Progress, &CannedProgress);
        rezezo::TDataCursor* Result = nullptr;
        return Q.ExecuteStatement(Result);
    }

    // Starts from Parsed instead of Verified so that GeneratePlan is already set when verification
    // runs. The statement is also executed, so a caller can read its rows and counters from
    // Statement->Query() afterwards.
    std::string PlanOf(const std::string& Text) {
        // The fixed clock is in place before the statement is parsed and run, so no real time can
        // enter the plan. TearDown puts the real one back.
        rezezo::sql::ExecutionTickSource = &FixedTick;
        TDataQuery& Q = Parsed(Text);
        Statement->GeneratePlan = true;
        Q.VerifyStatement();
        rezezo::TDataCursor* Result = nullptr;
        Q.ExecuteStatement(Result);
        return CannedPlan(*Statement);
    }

    // Every row's stored digest is the one the result cursor computes.
    void ExpectRowDigests(const std::string& Text) {
        SCOPED_TRACE(Text);
        // The TRun is a temporary and gone after this line. The cursor stays valid because the
        // query in Statement holds it.
        rezezo::TDataCursor& Result = *Run(Text).Cursor;
        auto Record = korvex::testing::NewRecordBuffer(Result);
        int Rows = 0;
        Result.SetToBegin();
        // Any code other than 0, the end of the rows included, ends the loop.
        while (Result.GetNextRecord(Record->Data.get()) == 0) {
            EXPECT_EQ(Result.GetRecordHash(*Record), Result.CalcRecordHash(*Record)) << "row " << Rows;
            ++Rows;
        }
        // An empty result would pass the loop without comparing anything, so at least one row is
        // required.
        EXPECT_GT(Rows, 0);
    }
};

TEST_F(CannedExecution, TopOverATemporaryOrderNeverHoldsMoreRows) {
    // A hundred steps over 100 rows give a report for each row. With the fixture's ten, a fourth
    // row held for a moment between two reports would go unseen.
    Sessions.session().SetProgressSteps(100);
    TCannedProgress Progress;
    EXPECT_TRUE(RunWatched("SELECT Id, w FROM big ORDER BY w TOP 3", Progress));
    const auto Rows = CannedRows(*Progress.Query->ResultCursor);
    // w is unindexed and its order is not the scan's.
    EXPECT_EQ(CannedRowsText(Rows), CannedRowsText(OracleRows(Oracle, "SELECT Id, w FROM big ORDER BY w LIMIT 3")));
    // The literal pins the values themselves, so the test does not rest on the oracle's copy of
    // the table alone.
    EXPECT_EQ(CannedRowsText(Rows), "(100, 0)\n(77, 1)\n(54, 2)\n");
    EXPECT_GE(Progress.Reports, 100);
    // Three rather than "at most three": the count also has to be reached, or a callback that saw
    // an empty result would pass.
    EXPECT_EQ(Progress.MostRows, 3);
}

TEST_F(CannedExecution, TopOverAnIndexOrderStopsTheScan) {
    // ORDER BY v matches the index ByV, so rows arrive already in order and the first five are the
    // answer. The plan text shows that the index was chosen, the counter below that the scan made
    // use of it.
    const std::string Plan = PlanOf("SELECT Id, v FROM big ORDER BY v TOP 5");
    EXPECT_NE(Plan.find("Result set will be canned\n\nResult set will consist of one or more rows\n\n"
                        "Result set will be ordered by the secondary index ByV for the table big\n\n"),
              std::string::npos)
        << Plan;
    // Five accepted candidates mean the scan ended with the last row needed; reading on would have
    // counted up to 100.
    EXPECT_EQ(Statement->Query().AcceptedCandidates, 5);
    EXPECT_EQ(CannedRowsText(CannedRows(*Statement->Query().ResultCursor)),
              CannedRowsText(OracleRows(Oracle, "SELECT Id, v FROM big ORDER BY v LIMIT 5")));
    // Without the index order every row is a candidate.
    Run("SELECT Id, w FROM big ORDER BY w TOP 5");
    EXPECT_EQ(Statement->Query().AcceptedCandidates, 100);
}

TEST_F(CannedExecution, TemporaryOrderLines) {
    // Neither the primary index on Id nor ByN gives this order, so a temporary index is needed.
    // The plan writes out ASC for Id, although the statement leaves it unsaid, and the ===== right
    // after it shows that no WHERE section follows.
    const std::string Plan = PlanOf("SELECT Id, k FROM a ORDER BY k DESC, Id");
    EXPECT_NE(Plan.find("Result set will consist of one or more rows\n\n"
                        "Result set will be ordered by the following column(s) using a case-sensitive \n"
                        "temporary index:\n\nk DESC\nId ASC\n\n====="),
              std::string::npos)
        << Plan;
}

// Compares a complete plan, in which the UNION partner comes before the main SELECT. The partner
// is live because its rows go straight from c into the merge, while the main result is canned to
// hold the merged rows. No index covers k, hence the UN-OPTIMIZED condition.
TEST_F(CannedExecution, DistinctWithAUnionPartnerPlan) {
    const std::string Expected = R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT DISTINCT n FROM a WHERE k > 1 UNION SELECT n FROM c

--------------------------------------------------------------------------------
UNION query
--------------------------------------------------------------------------------

SELECT n FROM c

Tables Involved
---------------

c (c) table opened shared, has 4 rows

Result Set Generation
---------------------

Result set will be live

Result set will consist of one or more rows

Result set will be in physical record order for the table c

WHERE Clause Execution
----------------------

--------------------------------------------------------------------------------

Tables Involved
---------------

a (a) table opened shared, has 8 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more distinct rows

Duplicate result set rows will be removed using a temporary index on all of the 
result set columns

Result set will be merged with another result set by the UNION, INTERSECT, or 
EXCEPT operations, and any distinct merging will use a temporary index

WHERE Clause Execution
----------------------

The expression:

k > 1

is UN-OPTIMIZED and will be applied to each candidate row in the a table (a) as 
the result set is generated

================================================================================
>>>>> 5 rows affected in 0 seconds
================================================================================)";
    const std::string Plan = PlanOf("SELECT DISTINCT n FROM a WHERE k > 1 UNION SELECT n FROM c");
    // The whole text has to match, blank lines and the trailing blanks of wrapped lines included.
    // That works because PlanOf fixes the clock and CannedPlan evens out the line ends.
    EXPECT_EQ(Plan, Expected);
    // a.n where k > 1 gives 1, 2, NULL and 1, 2; c gives 2, 3, 9.
    EXPECT_EQ(CannedRowsText(Sorted(CannedRows(*Statement->Query().ResultCursor))),
              "(1)\n(2)\n(3)\n(9)\n(NULL)\n");
}

TEST_F(CannedExecution, IdentityAndTypeMismatch) {
    TSqlTableSpec Counted;
    Counted.Fields = {CursorField(1, "Id", rezezo::TypeInteger, rezezo::SubTypeAutoInc),
                      CursorField(2, "x", rezezo::TypeInteger)};
    // The rows give no Id, so the table numbers them 1, 2, 3 and the session remembers 3 as its
    // last value.
    Counted.Rows = {"x=1", "x=2", "x=3"};
    korvex::testing::MakeSqlTable(*Own, "counted", Counted);
    const std::int32_t Last = Sessions.session().LastAutoIncValue;
    EXPECT_EQ(Last, 3);
    rezezo::TDataCursor* Result = Run("SELECT @@IDENTITY").Cursor;
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(Result->GetFieldDescAt(1)->FieldName(), "Identity");
    EXPECT_EQ(CannedRowsText(CannedRows(*Result)), "(3)\n");
    // Setting the session's value by hand shows that @@IDENTITY reads it from there and not from
    // the table.
    Sessions.session().LastAutoIncValue = 77;
    EXPECT_EQ(CannedRowsText(RowsOf("SELECT @@IDENTITY")), "(77)\n");

    // The merge has to bring a float column into an integer one, with a value as large as 1e30,
    // and must end in the engine's error 11950.
    TSqlTableSpec F;
    F.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "f", rezezo::TypeFloat)};
    F.Rows = {"Id=1;f=1e30"};
    korvex::testing::MakeSqlTable(*Own, "f", F);
    EXPECT_EQ(RunMessage("SELECT n FROM a UNION SELECT f FROM f"),
              "REZEZO Engine Error # 11950 SQL execution error - Internal error: type mismatch between columns in "
              "UNION, INTERSECT, or EXCEPT operation");
    // RunMessage ran on the fixture's Statement, so the result of the failed merge can still be
    // examined here. Its temporary index must be gone and its order back on index 0.
    rezezo::TDataCursor& Main = *Statement->Query().ResultCursor;
    EXPECT_FALSE(Main.IndexExists("Merge"));
    EXPECT_EQ(Main.GetIndexNumber(), 0);
    // The main rows stay, made distinct by the unique merge index.
    EXPECT_EQ(CannedRowsText(Sorted(CannedRows(Main))), "(1)\n(2)\n(3)\n(5)\n(NULL)\n");
}

// The same expected text serves two ways of ordering, so a NULL has to land in the same place
// whichever index delivers the rows.
TEST_F(CannedExecution, NullPlacementAndSloveneOrder) {
    // NULL sorts below every number, so Id 4 comes first here and last in the descending case.
    // Descending turns round n alone: Ids 1 and 5, both with n=3, still stand in ascending order.
    const std::string Ascending = "(4, NULL)\n(2, 1)\n(8, 1)\n(3, 2)\n(7, 2)\n(1, 3)\n(5, 3)\n(6, 5)\n";
    // A temporary index, then the driving table's own index ByN.
    EXPECT_EQ(CannedRowsText(RowsOf("SELECT Id, n FROM a ORDER BY n, Id")), Ascending);
    // Table a has eight rows, so TOP 8 cuts none. Without Id in the ORDER BY the rows with equal n
    // have to come out of ByN in Id order.
    EXPECT_EQ(CannedRowsText(RowsOf("SELECT Id, n FROM a ORDER BY n TOP 8")), Ascending);
    EXPECT_EQ(CannedRowsText(RowsOf("SELECT Id, n FROM a ORDER BY n DESC, Id")),
              "(6, 5)\n(1, 3)\n(5, 3)\n(3, 2)\n(7, 2)\n(2, 1)\n(8, 1)\n(4, NULL)\n");

    // Locale 1060 is Slovene, where Č follows C, Š follows S and Ž follows Z. Plain byte order
    // would put all three after Zima, as their codes lie above those of the ASCII letters.
    TSqlTableSpec Names;
    Names.LocaleID = 1060;
    Names.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "ime", rezezo::TypeString, 0, 20)};
    // Windows-1250: \xC8 is Č, \x8A Š, \x8E Ž.
    const char* Written[] = {"Zima", "\x8E" "aba", "Sok", "\x8A" "ola", "Cesta", "\xC8" "ebula", "Dom", "Tina"};
    // The literals above are split after their escapes because a hexadecimal escape takes in every
    // hex digit that follows: the a and b of "aba" or the e of "ebula" would become part of the
    // number.
    for (int i = 0; i < 8; ++i) Names.Rows.push_back("Id=" + std::to_string(i + 1) + ";ime=" + Written[i]);
    korvex::testing::MakeSqlTable(*Own, "imena", Names);
    EXPECT_EQ(CannedRowsText(RowsOf("SELECT ime FROM imena ORDER BY ime")),
              "(Cesta)\n(\xC8" "ebula)\n(Dom)\n(Sok)\n(\x8A" "ola)\n(Tina)\n(Zima)\n(\x8E" "aba)\n");
}

// Set operations match rows by digest. If bytes of a longer earlier value stayed in a reused
// buffer and entered the digest, two rows that both read ABC would count as different and both
// survive.
TEST_F(CannedExecution, DigestsAreTheResultCursors) {
    // "abcdef" comes before "abc" and "ABC": each value is written over a
    // longer one in the buffers the rows reuse.
    EXPECT_EQ(CannedRowsText(Sorted(RowsOf("SELECT DISTINCT UPPER(s) FROM a"))),
              "(ABC)\n(ABCDEF)\n(NULL)\n(X)\n(Y)\n");
    EXPECT_EQ(CannedRowsText(Sorted(RowsOf("SELECT s FROM a WHERE Id < 5 UNION SELECT s FROM a WHERE Id >= 5"))),
              "(ABC)\n(NULL)\n(abc)\n(abcdef)\n(x)\n(y)\n");
    // UPPER(s) for n = 1 gives ABC from Id 2, which s already holds in Id 3, and ABCDEF from Id 8,
    // which is new. The six different values of s thus grow to seven.
    EXPECT_EQ(CannedRowsText(Sorted(RowsOf("SELECT s + '' FROM a UNION SELECT UPPER(s) FROM a WHERE n = 1"))),
              "(ABC)\n(ABCDEF)\n(NULL)\n(abc)\n(abcdef)\n(x)\n(y)\n");
    // The duplicates of the main result itself go with UNION, and stay
    // with UNION ALL.
    EXPECT_EQ(CannedRowsText(Sorted(RowsOf("SELECT n FROM a UNION SELECT n FROM c WHERE Id = 0"))),
              "(1)\n(2)\n(3)\n(5)\n(NULL)\n");
    // No row of c has Id 0, so the partner is empty and all eight rows of a must come through with
    // their duplicates.
    EXPECT_EQ(RowsOf("SELECT n FROM a UNION ALL SELECT n FROM c WHERE Id = 0").size(), 8u);
    // These take different ways to a stored row: an expression, DISTINCT, two kinds of merge, a
    // TOP that throws rows out again, and a result over plain. The digest has to be right after
    // each of them.
    for (const char* Text : {"SELECT Id, n + k, s FROM a", "SELECT DISTINCT UPPER(s), k FROM a",
                             "SELECT n FROM a UNION SELECT g FROM b", "SELECT n FROM a INTERSECT ALL SELECT n FROM b",
                             "SELECT Id, w FROM big ORDER BY w TOP 7", "SELECT Id, v FROM plain WHERE v < 50"})
        ExpectRowDigests(Text);
}

// The first run shows what the statement gives undisturbed, and the second aborts the same text
// after 30 rows. Their difference is then the effect of the abort alone.
TEST_F(CannedExecution, AbortKeepsTheRowsSkipsTopAndStillMerges) {
    TCannedProgress Progress;
    // Without an abort the merged values are 0 to 99 from big and 2, 3, 9, 2 from c, so the five
    // smallest are 0, 1, 2, 2, 2.
    const std::string Text = "SELECT v FROM big UNION ALL SELECT n FROM c ORDER BY 1 TOP 5";
    EXPECT_TRUE(RunWatched(Text, Progress));
    EXPECT_EQ(CannedRowsText(CannedRows(*Progress.Query->ResultCursor)), "(0)\n(1)\n(2)\n(2)\n(2)\n");
    // The reset clears what the first run recorded; RunWatched fills in Query and Driving again.
    Progress = {};
    Progress.AbortAt = 30;
    EXPECT_FALSE(RunWatched(Text, Progress));
    // The first 30 rows of big (the report of 30 comes after the 30th),
    // untrimmed, and the 4 of c.
    EXPECT_EQ(Progress.Query->ResultCursor->GetRecordCount(), 34);
    EXPECT_EQ(Progress.Query->RowsAffected, 34);
    // The four rows of c must be there although the scan of big was cut short: an abort ends the
    // generating of rows, not the merge. The order of this list does not matter, as both sides are
    // sorted.
    std::vector<TRow> Expected = {{"2"}, {"3"}, {"9"}, {"2"}};
    for (int i = 1; i <= 30; ++i) Expected.push_back({std::to_string(i * 37 % 100)});
    EXPECT_EQ(CannedRowsText(Sorted(CannedRows(*Progress.Query->ResultCursor))), CannedRowsText(Sorted(Expected)));
    // Index 0 shows that the aborted result was not left on a sort index for ORDER BY 1.
    EXPECT_EQ(Progress.Query->ResultCursor->GetIndexNumber(), 0);
}

// Running a statement changes cursors for a while: the driving table's index, the result's
// KeepRecordIDs option and a Merge index with its range. Each case ends by completion, abort or
// exception, and the same checks must hold after all three.
TEST_F(CannedExecution, TemporaryStateComesBackOnEveryExit) {
    struct TCase {
        const char* Text;
        int AbortAt;
        int ThrowAt;
    };
    // A limit of 1000 means the case does not stop that way. ORDER BY v TOP switches big to ByV,
    // plain makes the result keep RecordIDs, and the UNION and INTERSECT ALL cases build a merge
    // index.
    const TCase Cases[] = {
        {"SELECT Id, v FROM big ORDER BY v TOP 50", 1000, 1000}, {"SELECT Id, v FROM big ORDER BY v TOP 50", 30, 1000},
        {"SELECT Id, v FROM big ORDER BY v TOP 50", 1000, 30},   {"SELECT Id, v FROM plain", 1000, 1000},
        {"SELECT Id, v FROM plain", 30, 1000},                   {"SELECT Id, v FROM plain", 1000, 30},
        {"SELECT DISTINCT w FROM big", 1000, 30},                {"SELECT DISTINCT w FROM big", 30, 1000},
        {"SELECT v FROM big UNION SELECT n FROM c", 30, 1000},
        {"SELECT v FROM big INTERSECT ALL SELECT n FROM c", 1000, 1000},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Text) + " abort " + std::to_string(Case.AbortAt) + " throw " +
                     std::to_string(Case.ThrowAt));
        TCannedProgress Progress;
        Progress.AbortAt = Case.AbortAt;
        Progress.ThrowAt = Case.ThrowAt;
        TDataQuery& Q = Verified(Case.Text);
        rezezo::TDataCursor& Driving = *Q.GetFirstSourceTable()->Cursor();
        // Read before execution, because this is the value the driving cursor has to come back to.
        const std::uint8_t DrivingIndex = Driving.GetIndexNumber();
        Progress.Query = &Q;
        Progress.Driving = &Driving;
        Statement->SetQueryProgressCallback(&Progress, &CannedProgress);
        rezezo::TDataCursor* Result = nullptr;
        bool Completed = true;
        bool Thrown = false;
        try {
            Completed = Q.ExecuteStatement(Result);
        } catch (const std::runtime_error&) {
            // The callback's own exception has to arrive here with its type unchanged. Any other
            // type is not caught and fails the test.
            Thrown = true;
        }
        EXPECT_EQ(Thrown, Case.ThrowAt < 1000);
        // When the callback throws, the assignment to Completed never happens and it keeps its
        // initial true. The throwing cases have AbortAt 1000, so the comparison holds for them as
        // well.
        EXPECT_EQ(Completed, Case.AbortAt >= 1000);
        // While the rows were generated the state was in place.
        const bool IndexOrder = std::string(Case.Text).find("TOP") != std::string::npos;
        // One source table and a result on the default primary index.
        const bool KeepIDs = !IndexOrder && std::string(Case.Text).find("DISTINCT") == std::string::npos;
        // Among these cases TOP appears only with ORDER BY v, so finding it in the text marks the
        // ones that scan by an index. Index 1 is ByV, which follows the primary index in big's
        // list.
        if (IndexOrder) {
            EXPECT_EQ(Progress.DrivingIndex, 1);
        }
        EXPECT_EQ(Progress.KeptRecordIDs, KeepIDs);
        // And afterwards it is as before.
        rezezo::TDataCursor& Main = *Q.ResultCursor;
        EXPECT_EQ(Driving.GetIndexNumber(), DrivingIndex);
        EXPECT_FALSE(Main.Options.KeepRecordIDs);
        EXPECT_FALSE(Main.IndexExists("Merge"));
        EXPECT_FALSE(Main.RangeActive());
        // Checked for the completed run over plain alone: an abort or exception leaves fewer than
        // 100 rows, and the merge cases add or remove rows.
        if (KeepIDs && Completed && !Thrown && std::string(Case.Text).find("plain") != std::string::npos) {
            // Each row kept the RecordID of its source row, which is its Id.
            auto Record = korvex::testing::NewRecordBuffer(Main);
            Main.SetToBegin();
            int Rows = 0;
            // The ++Rows in the condition counts the row and is never zero, so only the cursor's
            // return code ends the loop.
            while (Main.GetNextRecord(Record->Data.get()) == 0 && ++Rows)
                EXPECT_EQ(std::int64_t(Main.GetRecordID(*Record)), korvex::testing::IntField(Main, *Record, "Id"));
            EXPECT_EQ(Rows, 100);
        }
    }
    // An error in the second merge: its range and index are gone.
    TSqlTableSpec F;
    // The first merge, between the integer columns of a and b, goes through, so the error comes up
    // when a second merge follows one that succeeded.
    F.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "f", rezezo::TypeFloat)};
    F.Rows = {"Id=1;f=2", "Id=2;f=1e30"};
    korvex::testing::MakeSqlTable(*Own, "f", F);
    EXPECT_NE(RunMessage("SELECT n FROM a INTERSECT ALL SELECT n FROM b INTERSECT ALL SELECT f FROM f"), "no error");
    EXPECT_FALSE(Statement->Query().ResultCursor->IndexExists("Merge"));
    EXPECT_FALSE(Statement->Query().ResultCursor->RangeActive());
}

// The names of the folder's files on disk, and of those the engine keeps
// in memory under the folder's path.
std::vector<std::string> DiskFiles(const std::filesystem::path& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to make two listings
    // comparable. Only entries on disk appear here; KeptInMemory asks the engine about the others.
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Whether the engine keeps the data file of the folder's table in memory.
bool KeptInMemory(const std::filesystem::path& Folder, const std::string& Table) {
    // The engine is asked instead of the file system, as a file held in memory has no directory
    // entry. Table is the bare name; the folder and the extension of temporary data files are
    // added here.
    return rezezo::Engine().FileExists(Folder.string() + "/" + Table + rezezo::Engine().TableDataTempExtension, true);
}

// Executes one verified statement twice. The second run has to start from an empty result,
// otherwise the rows of the first would show up doubled.
TEST_F(CannedExecution, ExecutedTwiceTheSameRowsAndFreedWithItsFiles) {
    auto Files = [&] { return DiskFiles(Dir.path()); };
    const auto Before = Files();
    // DISTINCT leaves 1, 2, 3, 5, NULL of a. From c the values 2, 3, 2 follow, as b has no 9, and
    // UNION ALL keeps them, which makes three 2s and two 3s.
    TDataQuery& Q = Verified("SELECT DISTINCT n FROM a UNION ALL SELECT n FROM c WHERE n IN (SELECT n + 0 FROM b)");
    // Copied now because the name is still needed after Statement.reset(), when the cursor is
    // gone.
    const std::string Table = Q.ResultCursor->GetTableName();
    std::vector<std::vector<TRow>> Runs;
    for (int Run = 0; Run < 2; ++Run) {
        rezezo::TDataCursor* Result = nullptr;
        EXPECT_TRUE(Q.ExecuteStatement(Result));
        Runs.push_back(CannedRows(*Result));
    }
    EXPECT_EQ(CannedRowsText(Sorted(Runs[0])), "(1)\n(2)\n(2)\n(2)\n(3)\n(3)\n(5)\n(NULL)\n");
    EXPECT_EQ(CannedRowsText(Runs[1]), CannedRowsText(Runs[0]));
    // A small result keeps its table's files in memory, where the memory
    // database does not see them.
    EXPECT_EQ(Files(), Before);
    EXPECT_TRUE(KeptInMemory(Dir.path(), Table));
    rezezo::TDataDirectory& Memory = *Sessions.session().OpenDataDirectory({"Memory", ""});
    // The "?" is there to be removed: the list can only end up empty if GetTableNames clears what
    // it is given.
    std::vector<std::string> MemoryTables{"?"};
    Memory.GetTableNames(MemoryTables);
    EXPECT_EQ(MemoryTables, std::vector<std::string>());
    Sessions.session().CloseDataDirectory(&Memory);
    // Freeing the statement is what must drop the files in memory, which the two checks below
    // confirm.
    Statement.reset();
    EXPECT_EQ(Files(), Before);
    EXPECT_FALSE(KeptInMemory(Dir.path(), Table));
}

// A result whose files pass the memory bound moves them to the folder and
// reads, sorts and navigates as before; its files go with the statement.
TEST_F(CannedExecution, AResultPastTheMemoryBoundMovesToDiskAndGoesWithItsStatement) {
    TSqlTableSpec Wide;
    Wide.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "s", rezezo::TypeString, 0, 200)};
    // The letter follows from the Id, so every row's long string can be predicted: Id 1 gives b,
    // and Id 26 gives a.
    for (int i = 1; i <= 80; ++i)
        Wide.Rows.push_back("Id=" + std::to_string(i) + ";s=" + std::string(150, char('a' + i % 26)));
    korvex::testing::MakeSqlTable(*Own, "wide", Wide);
    const auto Before = DiskFiles(Dir.path());
    // 6,400 rows of over 150 bytes: past the bound of a megabyte.
    TDataQuery& Q = Verified("SELECT y.Id, x.Id, x.s FROM wide x, wide y ORDER BY y.Id DESC, x.Id");
    const std::string Table = Q.ResultCursor->GetTableName();
    rezezo::TDataCursor* Result = nullptr;
    ASSERT_TRUE(Q.ExecuteStatement(Result));
    // New files in the folder prove that the result did move to disk; without this check the rows
    // below could still be coming from memory.
    EXPECT_GT(DiskFiles(Dir.path()).size(), Before.size());
    const std::vector<TRow> Rows = CannedRows(*Result);
    ASSERT_EQ(Rows.size(), 6400u);
    // The stride of 97 is no multiple of 80, so the sampled rows differ in both Ids. Row 97, for
    // example, has y.Id 80 - 1 = 79 and x.Id 17 + 1 = 18, whose string is made of s.
    for (std::size_t k = 0; k < Rows.size(); k += 97) {
        const int X = int(k % 80) + 1;
        EXPECT_EQ(Rows[k], (TRow{std::to_string(80 - int(k / 80)), std::to_string(X), std::string(150, char('a' + X % 26))}))
            << "row " << k;
    }
    // The last row joins y.Id 1 with x.Id 80, and 80 % 26 = 2 gives the letter c.
    EXPECT_EQ(Rows.back(), (TRow{"1", "80", std::string(150, 'c')}));
    // Backwards from the end: the last rows in reverse.
    auto Record = korvex::testing::NewRecordBuffer(*Result);
    // Field 2 is x.Id, which runs upwards within the last y.Id, so going back from the end reads
    // 80, 79, 78.
    Result->SetToEnd();
    for (int Back = 0; Back < 3; ++Back) {
        ASSERT_EQ(Result->GetPriorRecord(Record->Data.get()), 0);
        EXPECT_EQ(korvex::testing::CannedValueText(*Result, *Record, 2), std::to_string(80 - Back));
    }
    // Rows and Record are not used after this point, and Result is invalid from here on.
    Statement.reset();
    EXPECT_EQ(DiskFiles(Dir.path()), Before);
    EXPECT_FALSE(KeptInMemory(Dir.path(), Table));
}

// A temporary result table that cannot be opened after its creation: the
// open's error reaches the caller, and neither the table's files nor the
// lent password of an encrypted result stay behind; the statement runs
// again once the open works.
TEST_F(CannedExecution, AResultTableThatCannotBeOpenedLeavesNothingBehind) {
    const auto Files = [&] { return DiskFiles(Dir.path()); };
    const auto Before = Files();
    const std::string Text = "SELECT v, w FROM plain WHERE v < 10 ORDER BY w";
    // Noted as a probe: if the failed statement left a table behind, on disk or in memory, this
    // name would be taken and the second call would return another one.
    const std::string FirstFreeName = Own->GetTempTableName();
    TDataQuery& Q = Parsed(Text);
    // Set between parsing and verifying, because it is VerifyStatement that creates and opens the
    // result table.
    Q.Encrypted = true;
    Q.Password = "Rezultat";
    // Stands in for a failed open by raising an access error at that point, after the table has
    // been created.
    rezezo::sql::ResultTableOpenSeam = [] {
        rezezo::Engine().RaiseError(rezezo::REZEZO_OSEACCES, "", "", "", "", "", "", "", "", "", 0, 0);
    };
    const rezezo::TErrorCode Code = korvex::testing::RaisedCode([&] { Q.VerifyStatement(); });
    // Cleared before the first check, since the seam is global and would make later opens fail
    // too. RaisedCode catches the error, so this line is reached.
    rezezo::sql::ResultTableOpenSeam = nullptr;
    EXPECT_EQ(Code, rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(Files(), Before);
    // Nothing kept in memory either: the result's name is free again.
    EXPECT_EQ(Own->GetTempTableName(), FirstFreeName);
    EXPECT_FALSE(Sessions.session().PasswordExists("Rezultat"));
    rezezo::TDataCursor* Result = nullptr;
    // Verified parses the text afresh, this time without encryption. v takes each value from 0 to
    // 99 once, so v < 10 gives ten rows.
    ASSERT_TRUE(Verified(Text).ExecuteStatement(Result));
    EXPECT_EQ(CannedRows(*Result).size(), 10u);
}

// How many of this process's descriptors lead into Folder.
int DescriptorsInto(const std::filesystem::path& Folder) {
    // The links under /proc/self/fd hold resolved paths, so the folder's path is resolved too. The
    // closing slash keeps out a sibling folder whose name merely begins the same way.
    const std::string Prefix = std::filesystem::canonical(Folder).string() + "/";
    int Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code Error;
        // The error code form does not throw if a descriptor, such as the one used for this very
        // listing, can no longer be read. Such an entry is skipped.
        const std::string Target = std::filesystem::read_symlink(Entry.path(), Error).string();
        if (!Error && Target.rfind(Prefix, 0) == 0) ++Count;
    }
    return Count;
}

// The session keeps its private folder open from one statement to the
// next; another process works in that folder meanwhile as if it were not
// open, and the session's end leaves no descriptor and no file behind.
TEST_F(CannedSelect, ThePrivateFolderStaysOpenBetweenStatementsAndHindersNoOne) {
    korvex::testing::TempDir Private;
    Sessions.session().SetPrivateDir(Private.path().string());
    // RowsOf frees its statement before returning, so what is still open afterwards belongs to the
    // session.
    const auto Rows = [&] { return CannedRowsText(Sorted(RowsOf("SELECT n FROM a WHERE n > 1"))); };
    const std::string Expected = Rows();
    EXPECT_EQ(Expected, "(2)\n(2)\n(3)\n(3)\n(5)\n");
    // Only the lock file stays open; the result went with its statement.
    EXPECT_EQ(DescriptorsInto(Private.path()), 1);
    const std::vector<std::string> Kept = DiskFiles(Private.path());
    // A second statement must find the folder already open: one descriptor again and not two.
    EXPECT_EQ(Rows(), Expected);
    EXPECT_EQ(DescriptorsInto(Private.path()), 1);

    const std::string Folder = Private.path().string();
    // A second process is needed because both the engine and the descriptors belong to a process;
    // another session in this one would share them.
    korvex::testing::ChildProcess Child([&](korvex::testing::ChildProcess& Self) {
        // Waits for the parent's Tell, so the work starts only when the parent is ready.
        Self.Listen();
        bool Ok = false;
        try {
            rezezo::TDataSession* Session = nullptr;
            rezezo::Engine().CreateSession(Session);
            // The folder serves the child as private folder and as database directory at once, so
            // its table and its results meet in the folder the parent keeps open.
            Session->SetPrivateDir(Folder);
            rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Peer", Folder});
            // Made, taken exclusively, filled, read with a result in the
            // same folder, and deleted.
            korvex::testing::RunStatement(*Directory, "CREATE TABLE peer (Id INTEGER, PRIMARY KEY (Id))");
            korvex::testing::RunStatement(*Directory, "INSERT INTO peer (Id) VALUES (7)");
            korvex::testing::TStatementRun Read = korvex::testing::RunStatement(*Directory, "SELECT Id FROM peer WHERE Id > 0");
            Ok = Read.Result && CannedRows(*Read.Result).size() == 1;
            // Lets go of the result, and with it the hold on peer, before the table is dropped.
            Read = {};
            korvex::testing::RunStatement(*Directory, "DROP TABLE peer");
            rezezo::Engine().FreeSession(Session);
        } catch (...) {
            // A failure is reported as false instead of leaving the child, so the parent gets an
            // answer and does not wait in vain.
            Ok = false;
        }
        Self.Say(Ok);
        // Ends the child on the spot, without the exit handlers and destructors it shares with the
        // parent's test run.
        _exit(0);
    });
    Child.Tell('g');
    EXPECT_EQ(Child.Hear(), '1');
    Child.Join();
    // The child's table and results are gone and the parent's own files untouched.
    EXPECT_EQ(DiskFiles(Private.path()), Kept);

    // A new private folder lets go of the old one at once.
    Sessions.session().SetPrivateDir(Dir.path().string());
    EXPECT_EQ(DescriptorsInto(Private.path()), 0);
    Sessions.session().SetPrivateDir(Folder);
    EXPECT_EQ(Rows(), Expected);
    EXPECT_EQ(DescriptorsInto(Private.path()), 1);
    // The statement belongs to the old session and is freed before that session is replaced.
    Statement.reset();
    Sessions.NewSession();
    EXPECT_EQ(DescriptorsInto(Private.path()), 0);
    EXPECT_EQ(DiskFiles(Private.path()), Kept);
}

// A result that moves to disk creates its files anew: a file that took a
// result's name meanwhile makes the move fail, and is left as it was.
TEST_F(CannedExecution, AResultMovingToDiskNeverEmptiesAFileThatTookItsName) {
    TSqlTableSpec Wide;
    Wide.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "s", rezezo::TypeString, 0, 200)};
    for (int i = 1; i <= 80; ++i) Wide.Rows.push_back("Id=" + std::to_string(i) + ";s=" + std::string(150, 'w'));
    korvex::testing::MakeSqlTable(*Own, "wide", Wide);
    // Not const like in the tests above, because the planted file is added to it below.
    auto Before = DiskFiles(Dir.path());
    TDataQuery& Q = Verified("SELECT y.Id, x.Id, x.s FROM wide x, wide y ORDER BY y.Id DESC, x.Id");
    // Verification has already given the result its name, while its data is still in memory. That
    // leaves a moment in which another file can take the name on disk.
    const std::string Name = Q.ResultCursor->GetTableName() + rezezo::Engine().TableDataTempExtension;
    // The stream is a temporary and closes at the end of the line, so the text is on disk before
    // the query runs.
    std::ofstream(Dir.path() / Name) << "not a result";
    Before.push_back(Name);
    // DiskFiles returns sorted names, so the list has to be sorted again after the addition.
    std::sort(Before.begin(), Before.end());
    rezezo::TDataCursor* Result = nullptr;
    EXPECT_NE(korvex::testing::RaisedCode([&] { Q.ExecuteStatement(Result); }), 0);
    // Freed before the file is checked, so the check covers the statement's cleanup too: it must
    // not delete a file it did not create.
    Statement.reset();
    std::ifstream Read(Dir.path() / Name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Read), {}), "not a result");
    // Besides the planted file nothing may remain, so the failed move has to take back whatever it
    // had already written.
    EXPECT_EQ(DiskFiles(Dir.path()), Before);
}

}  // namespace
