// Grouped canned results end to end: aggregates with and without GROUP BY,
// HAVING, running sums and averages, against SQLite where it agrees and by
// hand where it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/os_system.h"
#include "platform/os/syscall_counts_testsupport.h"

namespace {

using korvex::testing::CannedRows;
using korvex::testing::CannedRowsText;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::Sorted;
using korvex::testing::TCannedRow;
using korvex::testing::TSqlTableSpec;

// Common ground for the tests here: a statement runs on Own and comes back as rows of text, to be
// compared with literals or with what SQLite returns. Oracle takes part only in tests that add
// tables to it; the others create theirs with MakeSqlTable and state their results by hand.
class GroupedSelect : public korvex::testing::SqlStatementTest {
protected:
    // Rows of Text run as a client runs it; Completed must match.
    std::vector<TCannedRow> GroupedRowsOf(const std::string& Text, korvex::testing::TRunOptions Options = {},
                                          bool Completed = true) {
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Text, {}, Options);
        EXPECT_EQ(Done.Completed, Completed) << Text;
        std::vector<TCannedRow> Rows;
        if (Done.Result) Rows = CannedRows(*Done.Result);
        // The affected-row count must equal the rows read back, so a grouped statement has to
        // report its groups and not its source rows. Without a result cursor Rows stays empty and
        // the count must be 0.
        EXPECT_EQ(Done.RowsAffected, static_cast<std::int32_t>(Rows.size())) << Text;
        return Rows;
    }

    std::string GroupedText(const std::string& Text, bool Sort = false) {
        const std::vector<TCannedRow> Rows = GroupedRowsOf(Text);
        return CannedRowsText(Sort ? Sorted(Rows) : Rows);
    }

    // Turns a raised exception into its message. When nothing is raised, the text returned holds
    // none of the messages searched for, so a missing error fails the expectation.
    std::string ErrorOf(const std::string& Text) {
        try {
            korvex::testing::RunStatement(*Own, Text);
        } catch (const std::exception& E) {
            return E.what();
        }
        return "no error";
    }

    korvex::testing::TSqliteOracle Oracle;
};

// The float sum, sum of squares and spread of N equal values V as the
// grouped row computes them.
long double EqualValuesSpread(double V, int N) {
    double S = 0;
    double Q = 0;
    const double Square = static_cast<double>(static_cast<long double>(V) * V);
    for (int i = 0; i < N; ++i) {
        // Each step adds in long double and rounds back to double, so the rounding error of every
        // addition stays in the totals. Totals kept in long double could miss the small negative
        // spread the caller looks for.
        S = static_cast<double>(static_cast<long double>(S) + V);
        Q = static_cast<double>(static_cast<long double>(Q) + Square);
    }
    // In exact arithmetic this is 0, since N * V * V less (N * V) squared over N cancels out. What
    // is left is rounding error, and it can have either sign.
    return static_cast<long double>(Q) - static_cast<long double>(S) * S / N;
}

TEST_F(GroupedSelect, EdgeCasesAndMendedFaults) {
    TSqlTableSpec One;
    One.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger)};
    // A field named without "=" is left NULL, so the row exists but x has no value: COUNT(x) gives
    // 0.
    One.Rows = {"Id=1;x"};
    korvex::testing::MakeSqlTable(*Own, "one", One);

    // A group whose first row has a value and whose later two have none.
    TSqlTableSpec Counted;
    Counted.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                      CursorField(3, "x", rezezo::TypeInteger)};
    Counted.Rows = {"Id=1;k=1;x=5", "Id=2;k=1;x", "Id=3;k=1;x", "Id=4;k=2;x"};
    korvex::testing::MakeSqlTable(*Own, "counted", Counted);

    TSqlTableSpec Indexed;
    Indexed.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger)};
    Indexed.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
    // Both entries of ByX are NULL here, so MIN and MAX meet entries but no value. The same fields
    // and indexes without rows then make "empty", where there is no entry at all. Both tables must
    // answer NULL.
    Indexed.Rows = {"Id=1;x", "Id=2;x"};
    korvex::testing::MakeSqlTable(*Own, "nulls", Indexed);
    Indexed.Rows.clear();
    korvex::testing::MakeSqlTable(*Own, "empty", Indexed);

    // Values whose sum of squares rounds below the square of their sum.
    double Equal = 0;
    // Which values round below zero depends on the width of long double, so the candidates are
    // tried in turn and the first that does is used.
    for (double Candidate : {0.1, 0.7, 1.1, 0.3, 2.2, 0.9, 1.3, 3.3, 0.05, 7.7})
        if (EqualValuesSpread(Candidate, 3) < 0) {
            Equal = Candidate;
            break;
        }
    ASSERT_NE(Equal, 0) << "no value of the list rounds below zero";
    TSqlTableSpec Numbers;
    Numbers.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                      CursorField(3, "i", rezezo::TypeInteger), CursorField(4, "f", rezezo::TypeFloat),
                      CursorField(5, "b", rezezo::TypeBCD, 0, 0, 2)};
    char EqualText[64];
    // Seventeen significant digits carry a double through text and back unchanged. With fewer, the
    // table could hold a neighbouring value whose spread is not negative.
    std::snprintf(EqualText, sizeof EqualText, "%.17g", Equal);
    // Each k has its own use. Group 1 holds small values, group 2 adds 1e308 twice and so passes
    // the largest double, about 1.8e308, and group 3 holds the value found above three times, with
    // one b left NULL.
    Numbers.Rows = {"Id=1;k=1;i=1;f=1;b=1.00",    "Id=2;k=1;i=2;f=2;b=1.00",    "Id=3;k=2;i=5;f=1e308;b=1.01",
                    "Id=4;k=2;i=7;f=1e308;b=2.50", std::string("Id=5;k=3;i=1;b=0.01;f=") + EqualText,
                    std::string("Id=6;k=3;i=1;b=0.01;f=") + EqualText, std::string("Id=7;k=3;i=1;b;f=") + EqualText};
    korvex::testing::MakeSqlTable(*Own, "numbers", Numbers);

    struct TCase {
        const char* Statement;
        const char* Rows;
    };
    // An average keeps its column's type: 1 and 2 average to 1 over integers and to 1.5 over
    // floats. RUNSUM carries on from group to group: 3, then 3 + 12 = 15, then 15 + 3 = 18.
    // Averages of b round to its two decimals, so 3.51 / 2 = 1.755 shows as 1.7600, and group 3
    // divides 0.02 by two because its NULL does not count. STDDEV over group 3 must give 0, not
    // the root of a negative number.
    const TCase Cases[] = {
        {"SELECT COUNT(x) FROM one", "(0)\n"},
        {"SELECT k, COUNT(x), COUNT(*) FROM counted GROUP BY k", "(1, 1, 3)\n(2, 0, 1)\n"},
        {"SELECT COUNT(x) FROM counted", "(1)\n"},
        {"SELECT MIN(x) FROM nulls", "(NULL)\n"},
        {"SELECT MAX(x) FROM nulls", "(NULL)\n"},
        {"SELECT MIN(x) FROM empty", "(NULL)\n"},
        {"SELECT COUNT(*) FROM empty", "(0)\n"},
        {"SELECT SUM(x), COUNT(x), AVG(x) FROM empty", "(NULL, 0, NULL)\n"},
        {"SELECT AVG(i), AVG(f) FROM numbers WHERE k = 1", "(1, 1.5)\n"},
        {"SELECT STDDEV(f) FROM numbers WHERE Id = 1", "(0)\n"},
        {"SELECT STDDEV(f) FROM numbers WHERE k = 3", "(0)\n"},
        {"SELECT k, RUNSUM(i) FROM numbers GROUP BY k", "(1, 3)\n(2, 15)\n(3, 18)\n"},
        {"SELECT k, SUM(b), AVG(b) FROM numbers GROUP BY k", "(1, 2.0000, 1.0000)\n(2, 3.5100, 1.7600)\n(3, 0.0200, 0.0100)\n"},
        {"SELECT AVG(b) FROM numbers WHERE Id IN (1, 2, 3)", "(1.0000)\n"},
    };
    for (const TCase& Case : Cases) EXPECT_EQ(GroupedText(Case.Statement), Case.Rows) << Case.Statement;

    // MIN and MAX of texts under the table's locale: by bytes Č (0xC8) would
    // come after Ž (0x8E).
    TSqlTableSpec Names;
    Names.LocaleID = 1060;
    Names.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                    CursorField(3, "ime", rezezo::TypeString, 0, 20)};
    // The literals are split after the escapes because a hex escape takes in every hex digit that
    // follows it: the "aba" and the "e" of "ebula" would otherwise become part of the number.
    Names.Rows = {"Id=1;k=1;ime=Zima", "Id=2;k=1;ime=\x8E" "aba", "Id=3;k=1;ime=\xC8" "ebula", "Id=4;k=2;ime=Dom",
                  "Id=5;k=2;ime=Cesta", "Id=6;k=2;ime=\xC8" "rka"};
    korvex::testing::MakeSqlTable(*Own, "imena", Names);
    EXPECT_EQ(GroupedText("SELECT MIN(ime), MAX(ime) FROM imena"), "(Cesta, \x8E" "aba)\n");
    // In group 1 the bytes would make Zima (0x5A) the minimum and the name with 0xC8 the maximum;
    // the locale makes that same name the minimum. In group 2 the 0xC8 name sorts between Cesta
    // and Dom, where by bytes it would be the maximum.
    EXPECT_EQ(GroupedText("SELECT k, MIN(ime), MAX(ime) FROM imena GROUP BY k"),
              "(1, \xC8" "ebula, \x8E" "aba)\n(2, Cesta, Dom)\n");

    // Only group 2 overflows, yet the whole statement must fail and not return an infinity for
    // that group. The ungrouped sum below meets the same two values.
    EXPECT_NE(ErrorOf("SELECT k, SUM(f) FROM numbers GROUP BY k").find("Floating point overflow"), std::string::npos);
    EXPECT_NE(ErrorOf("SELECT SUM(f) FROM numbers").find("Floating point overflow"), std::string::npos);
}

// MaxRowCount counts accepted source rows, not groups.
TEST_F(GroupedSelect, MaximumRowCountCountsSourceRows) {
    TSqlTableSpec Many;
    Many.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger)};
    // k runs 1, 2, 0, 1 and so on, so the first ten rows hold k = 1 four times and 2 and 0 three
    // times each. All three groups therefore begin before the limit is reached, and SUM(k) over
    // those rows is 4 + 6 + 0 = 10.
    for (int i = 1; i <= 30; ++i) Many.Rows.push_back("Id=" + std::to_string(i) + ";k=" + std::to_string(i % 3));
    korvex::testing::MakeSqlTable(*Own, "many", Many);
    korvex::testing::TRunOptions Options;
    Options.MaxRowCount = 10;
    // Completed keeps its default of true: reaching the row limit ends the run normally and is not
    // reported as an abort.
    const std::vector<TCannedRow> Rows = GroupedRowsOf("SELECT k, COUNT(*) FROM many GROUP BY k", Options);
    ASSERT_EQ(Rows.size(), 3u);
    int Counted = 0;
    for (const TCannedRow& Row : Rows) Counted += std::stoi(Row[1]);
    EXPECT_EQ(Counted, 10);
    EXPECT_EQ(CannedRowsText(GroupedRowsOf("SELECT COUNT(*), SUM(k) FROM many WHERE Id > 0", Options)), "(10, 10)\n");
}

class GroupedOracle : public GroupedSelect {
protected:
    // Runs one text through both engines. Both results are sorted first because SQL promises no
    // order without ORDER BY, so this compares which rows come back and how often, not their
    // order.
    void ExpectGroupedLikeSqlite(const std::string& Text) {
        SCOPED_TRACE(Text);
        const std::vector<TCannedRow> Ours = GroupedRowsOf(Text);
        EXPECT_EQ(CannedRowsText(Sorted(Ours)), CannedRowsText(Sorted(Oracle.SelectText(Text))));
    }
};

TEST_F(GroupedOracle, GeneratedGroupsMatchSqlite) {
    std::mt19937 Random;
    const char* Replay = std::getenv("GROUPED_SEED");
    // Without GROUPED_SEED three loads run from a random start, each under its own seed. A failing
    // load prints that seed through the trace; setting the variable to it runs just that load
    // again, as load 0.
    const std::uint32_t First = Replay ? std::uint32_t(std::stoul(Replay)) : std::random_device()();
    for (int Load = 0; Load < (Replay ? 1 : 3); ++Load) {
        const std::uint32_t Seed = First + std::uint32_t(Load);
        SCOPED_TRACE("GROUPED_SEED=" + std::to_string(Seed));
        Random.seed(Seed);
        // A plain remainder is used in place of a standard distribution: the generator's sequence
        // is fixed by the C++ standard, while the distributions may differ between libraries.
        auto Pick = [&](int Count) { return int(Random() % std::uint32_t(Count)); };
        // One draw in six gives no "=" part and so a NULL; the others give 0 to Max, both
        // included.
        auto Value = [&](int Max) { return Pick(6) == 0 ? std::string() : "=" + std::to_string(Pick(Max + 1)); };
        TSqlTableSpec P;
        P.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger),
                    CursorField(3, "y", rezezo::TypeInteger), CursorField(4, "f", rezezo::TypeFloat)};
        P.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
        TSqlTableSpec Q = P;
        Q.Indexes = {CursorIndex("", {1}), CursorIndex("ByY", {3}, false)};
        // Floats in quarters add exactly in any order.
        auto Quarter = [&] { return Pick(6) == 0 ? std::string() : "=" + std::to_string(Pick(40) / 4.0); };
        for (int i = 1, Rows = Pick(40); i <= Rows; ++i)
            P.Rows.push_back("Id=" + std::to_string(i) + ";x" + Value(4) + ";y" + Value(9) + ";f" + Quarter());
        // The value ranges of x and y are swapped against P, so that P.y and Q.x, the two sides of
        // the join below, both run from 0 to 9. Ids start at 101 to keep them apart from P's.
        // Pick(40) can be 0, so either table may be empty.
        for (int i = 1, Rows = Pick(40); i <= Rows; ++i)
            Q.Rows.push_back("Id=" + std::to_string(100 + i) + ";x" + Value(9) + ";y" + Value(4) + ";f" + Quarter());
        const std::string PName = "gp" + std::to_string(Load), QName = "gq" + std::to_string(Load);
        Oracle.AddTable(*Own, PName, P);
        Oracle.AddTable(*Own, QName, Q);
        const char* Conditions[] = {"", " WHERE y > 2", " WHERE x = y OR y IS NULL", " WHERE f >= 3", " WHERE x IN (1, 3)"};
        // AVG is taken over f alone. Over an integer column this engine returns an integer, while
        // SQLite's AVG returns a real, so the two would differ. The Pick bounds below repeat the
        // lengths of these two arrays: an entry added here is drawn only once its bound is raised
        // too.
        const char* Aggregates[] = {"SUM(y)", "MIN(y)", "MAX(y)", "COUNT(y)", "COUNT(*)", "AVG(f)", "SUM(f)",
                                    "MIN(f)", "MAX(x)", "SUM(y * 2 + x)"};
        // One to three aggregates, and the same one may come twice, so repeated columns are
        // covered as well.
        auto Some = [&] {
            std::string Items = Aggregates[Pick(10)];
            for (int n = Pick(3); n > 0; --n) Items += std::string(", ") + Aggregates[Pick(10)];
            return Items;
        };
        for (int n = 0; n < 10; ++n) {
            const std::string T = Pick(2) ? PName : QName;
            std::string Text;
            switch (Pick(4)) {
            case 0:  // groups
                Text = "SELECT x, " + Some() + " FROM " + T + Conditions[Pick(5)] + " GROUP BY x";
                break;
            case 1:  // groups kept by HAVING
                // The two conditions treat NULL differently. COUNT(*) counts rows whatever y
                // holds, while SUM(y) is NULL for a group without any y value, and HAVING then
                // drops that group.
                Text = "SELECT x, COUNT(*), SUM(y) FROM " + T + Conditions[Pick(5)] + " GROUP BY x HAVING " +
                       (Pick(2) ? "COUNT(*) > 2" : "SUM(y) >= 10");
                break;
            case 2:  // one grouped row
                Text = "SELECT " + Some() + " FROM " + T + Conditions[Pick(5)];
                break;
            default:  // a join grouped by the driving table's column, without NULL keys
                Text = "SELECT " + PName + ".x, COUNT(*), SUM(" + QName + ".f), MAX(" + QName + ".Id) FROM " + PName +
                       " JOIN " + QName + " ON " + PName + ".y = " + QName + ".x WHERE " + PName + ".y IS NOT NULL GROUP BY " +
                       PName + ".x";
                break;
            }
            ExpectGroupedLikeSqlite(Text);
        }
    }
}

TEST_F(GroupedOracle, HandWrittenGroupsMatchSqlite) {
    TSqlTableSpec S;
    S.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                CursorField(3, "v", rezezo::TypeInteger), CursorField(4, "w", rezezo::TypeSmallInt)};
    S.Indexes = {CursorIndex("", {1}), CursorIndex("ByV", {3}, false)};
    // The rows hold the awkward cases: a NULL v and a NULL w inside group 2, a row whose k is NULL
    // and so forms a group of its own, and two equal maxima in group 3. Group 3's sum of w is -2 +
    // 32767 + 32767 = 65532, beyond a smallint.
    S.Rows = {"Id=1;k=1;v=4;w=1", "Id=2;k=1;v=9;w=2", "Id=3;k=2;v;w=3", "Id=4;k=2;v=2;w", "Id=5;k;v=7;w=5",
              "Id=6;k=3;v=-1;w=-2", "Id=7;k=3;v=3;w=32767", "Id=8;k=3;v=3;w=32767"};
    Oracle.AddTable(*Own, "s", S);
    TSqlTableSpec T;
    T.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                CursorField(3, "name", rezezo::TypeString, 0, 10)};
    // k = 3 stands twice, so a join on k meets each of the three s rows of that group twice. The
    // inner join counts 6 rows with a sum of 10 there, and HAVING COUNT(s.Id) < 3 drops the group
    // in the left join while groups 1 and 2 stay with 2 rows each.
    T.Rows = {"Id=1;k=1;name=one", "Id=2;k=2;name=two", "Id=3;k=3;name=three", "Id=4;k=3;name=drei"};
    Oracle.AddTable(*Own, "t", T);
    for (const char* Text : {
             "SELECT k, SUM(v), MIN(v), MAX(v), COUNT(v), COUNT(*) FROM s GROUP BY k",
             // A smallint sum widens: no wrap at 32767.
             "SELECT k, SUM(w) FROM s GROUP BY k",
             "SELECT SUM(w), MIN(w), MAX(v) FROM s",
             "SELECT k, SUM(v) * 2 + COUNT(*) FROM s GROUP BY k",
             "SELECT k, SUM(v) FROM s GROUP BY k HAVING SUM(v) > 4",
             "SELECT MIN(v) FROM s",
             "SELECT MAX(v) FROM s",
             "SELECT COUNT(*) FROM s",
             "SELECT COUNT(*) FROM s WHERE v > 2",
             "SELECT MAX(v) FROM s WHERE k = 1",
             "SELECT MIN(v + 1) FROM s",
             "SELECT t.k, COUNT(*), SUM(s.v) FROM t JOIN s ON t.k = s.k GROUP BY t.k",
             "SELECT t.k, COUNT(s.Id) FROM t LEFT JOIN s ON t.k = s.k GROUP BY t.k HAVING COUNT(s.Id) < 3",
             "SELECT COUNT(*), SUM(s.v) FROM t, s WHERE t.k = s.k AND s.v > 0",
         })
        ExpectGroupedLikeSqlite(Text);
}

struct TGroupedProgress {
    // The default lies above 100 percent, so a run with a fresh TGroupedProgress goes through to
    // its end.
    int AbortAt = 1000;
};

// Data is the TGroupedProgress registered together with this callback. Abort is only ever set,
// never cleared, so a request made elsewhere would stand.
void GroupedProgress(void* Data, std::uint16_t Percent, bool& Abort) {
    if (Percent >= static_cast<TGroupedProgress*>(Data)->AbortAt) Abort = true;
}

// A clock that stands still makes the elapsed time 0, which the expected plan text needs for its
// "in 0 seconds".
std::uint32_t GroupedTick() { return 1000; }

class GroupedExecution : public GroupedSelect {
protected:
    void SetUp() override {
        GroupedSelect::SetUp();
        TSqlTableSpec Big;
        Big.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                      CursorField(3, "v", rezezo::TypeInteger)};
        Big.Indexes = {CursorIndex("", {1}), CursorIndex("ByV", {3}, false)};
        // 37 and 100 share no factor, so v takes each value from 0 to 99 exactly once. Row 100
        // gets 3700 % 100 = 0, which puts the minimum in the last row of the file, and row 27 gets
        // 999 % 100 = 99. Each k from 0 to 9 has ten rows.
        for (int i = 1; i <= 100; ++i)
            Big.Rows.push_back("Id=" + std::to_string(i) + ";k=" + std::to_string(i % 10) +
                               ";v=" + std::to_string(i * 37 % 100));
        korvex::testing::MakeSqlTable(*Own, "gbig", Big);
        TSqlTableSpec Small;
        Small.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                        CursorField(3, "name", rezezo::TypeString, 0, 10)};
        Small.Indexes = {CursorIndex("", {1}), CursorIndex("ByK", {2}, false)};
        Small.Rows = {"Id=1;k=1;name=one", "Id=2;k=2;name=two", "Id=3;k=3;name=three", "Id=4;k=4;name=four"};
        korvex::testing::MakeSqlTable(*Own, "gsmall", Small);
        // Progress has to come often enough over the 100 rows of gbig for an abort at 30 percent
        // to stop after exactly 30 rows.
        Sessions.session().SetProgressSteps(10);
    }
    // The tick source is a global. Left on the fixed clock, it would reach into whatever runs
    // later in the same process.
    void TearDown() override { rezezo::sql::ExecutionTickSource = &korvex::os::OSTickCount; }

    // Returns what ExecuteStatement returns: true for a run that finished, false for one that was
    // aborted. Query is handed back because the rows of an aborted run are read from its
    // ResultCursor afterwards. Progress is passed on by address and must live through the
    // execution.
    bool RunAborted(const std::string& Text, TGroupedProgress& Progress, rezezo::sql::TDataQuery*& Query) {
        Query = &Verified(Text);
        Statement->SetQueryProgressCallback(&Progress, &GroupedProgress);
        rezezo::TDataCursor* Result = nullptr;
        return Query->ExecuteStatement(Result);
    }
};

// An abort keeps the groups so far, skips HAVING and TOP and still merges.
TEST_F(GroupedExecution, AbortKeepsTheGroupsSkipsHavingAndTopAndStillMerges) {
    // No group of gbig has more than 50 rows, so in a full run HAVING removes them all and the
    // first two gsmall rows are the whole result. Any gbig group in the aborted result therefore
    // shows that HAVING was skipped.
    const std::string Text = "SELECT k, COUNT(*) FROM gbig GROUP BY k HAVING COUNT(*) > 50 "
                             "UNION ALL SELECT k, Id FROM gsmall ORDER BY 1 TOP 2";
    TGroupedProgress Progress;
    rezezo::sql::TDataQuery* Query = nullptr;
    EXPECT_TRUE(RunAborted(Text, Progress, Query));
    EXPECT_EQ(CannedRowsText(CannedRows(*Query->ResultCursor)), "(1, 1)\n(2, 2)\n");
    Progress.AbortAt = 30;
    EXPECT_FALSE(RunAborted(Text, Progress, Query));
    // The first 30 rows of gbig in ten groups of three, and the 4 of gsmall.
    std::vector<TCannedRow> Expected = {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}};
    for (int k = 0; k < 10; ++k) Expected.push_back({std::to_string(k), "3"});
    EXPECT_EQ(CannedRowsText(Sorted(CannedRows(*Query->ResultCursor))), CannedRowsText(Sorted(Expected)));
    // Ten groups and four gsmall rows: more than 2, so TOP did not cut the result, and the second
    // SELECT was still merged in after the abort.
    EXPECT_EQ(Query->RowsAffected, 14);
}

// MIN and MAX from one end of the index, with the driving table back in
// physical order afterwards.
TEST_F(GroupedExecution, TheShortcutLeavesTheDrivingTableInPhysicalOrder) {
    for (const char* Text : {"SELECT MIN(v) FROM gbig", "SELECT MAX(v) FROM gbig", "SELECT COUNT(*) FROM gbig"}) {
        SCOPED_TRACE(Text);
        rezezo::sql::TDataQuery& Query = Verified(Text);
        // Without this check the test could pass on an ordinary scan, which would say nothing
        // about the shortcut.
        ASSERT_TRUE(Query.AggregateShortcut);
        rezezo::TDataCursor* Result = nullptr;
        EXPECT_TRUE(Query.ExecuteStatement(Result));
        EXPECT_EQ(Query.GetFirstSourceTable()->Cursor()->GetIndexNumber(), rezezo::TDataCursor::NoIndex);
        // No source row went through the normal accepting of candidates, so the answer came from
        // the shortcut alone.
        EXPECT_EQ(Query.AcceptedCandidates, 0);
    }
    EXPECT_EQ(GroupedText("SELECT MIN(v) FROM gbig"), "(0)\n");
    EXPECT_EQ(GroupedText("SELECT MAX(v) FROM gbig"), "(99)\n");
    EXPECT_EQ(GroupedText("SELECT COUNT(*) FROM gbig"), "(100)\n");
    // Conditions reach the shortcut as the driving cursor's filters.
    EXPECT_EQ(GroupedText("SELECT COUNT(*) FROM gbig WHERE v + 0 < 10"), "(10)\n");
    // A condition that is false for every row must still leave one grouped row, with 0 for a count
    // and NULL for a minimum.
    EXPECT_EQ(GroupedText("SELECT COUNT(*) FROM gbig WHERE 1 = 0"), "(0)\n");
    EXPECT_EQ(GroupedText("SELECT MIN(v) FROM gbig WHERE 1 = 0"), "(NULL)\n");
}

// The error a read raises inside the shortcut still leaves the driving
// table in physical order.
TEST_F(GroupedExecution, AnErrorInsideTheShortcutLeavesTheDrivingTableInPhysicalOrder) {
    rezezo::sql::TDataQuery& Query = Verified("SELECT MIN(v) FROM gbig");
    ASSERT_TRUE(Query.AggregateShortcut);
    // Another process cut the data file in half: the last row, where MIN(v)
    // = 0 stands, can no longer be read, though the index still names it.
    const std::filesystem::path Data = Dir.path() / "gbig.dat";
    std::filesystem::resize_file(Data, std::filesystem::file_size(Data) / 2);
    // What this session cached of the rows it wrote goes too.
    Query.GetFirstSourceTable()->Cursor()->DiscardBuffers(false, false, false);
    rezezo::TDataCursor* Result = nullptr;
    // Starts at 0 so that a run which raises nothing fails the comparison with REZEZO_READERR. An
    // exception of another type is not caught here and fails the test by itself.
    rezezo::TErrorCode Code = 0;
    try {
        Query.ExecuteStatement(Result);
    } catch (const rezezo::EREZEZOEngineError& Error) {
        Code = Error.ErrorCode;
    }
    EXPECT_EQ(Code, rezezo::REZEZO_READERR);
    EXPECT_EQ(Query.GetFirstSourceTable()->Cursor()->GetIndexNumber(), rezezo::TDataCursor::NoIndex);
}

TEST_F(GroupedExecution, GroupedJoinPlan) {
    rezezo::sql::ExecutionTickSource = &GroupedTick;
    // Parsed, not Verified, so that GeneratePlan can be set before VerifyStatement runs. All four
    // names pass HAVING with ten rows each, and their sums put them in the order checked below:
    // for k = 4 the v values are 8, 18 and so on up to 98, which add to 530, against 520, 490 and
    // 460 for k = 1, 2 and 3.
    rezezo::sql::TDataQuery& Query =
        Parsed("SELECT s.name, COUNT(*), SUM(b.v) FROM gsmall s JOIN gbig b ON s.k = b.k "
               "GROUP BY s.name HAVING COUNT(*) > 5 ORDER BY 3 DESC");
    Statement->GeneratePlan = true;
    Query.VerifyStatement();
    rezezo::TDataCursor* Result = nullptr;
    EXPECT_TRUE(Query.ExecuteStatement(Result));
    std::string Plan = Statement->PlanText();
    // The plan's lines end in CR LF and the raw string's in LF alone. Each pass removes one CR, so
    // the loop ends when no pair is left.
    for (std::size_t At; (At = Plan.find("\r\n")) != std::string::npos;) Plan.replace(At, 2, "\n");
    const std::string Expected = R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT s.name, COUNT(*), SUM(b.v) FROM gsmall s JOIN gbig b ON s.k = b.k GROUP 
BY s.name HAVING COUNT(*) > 5 ORDER BY 3 DESC

Tables Involved
---------------

gsmall (s) table opened shared, has 4 rows
gbig (b) table opened shared, has 100 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more grouped rows

Result set will be grouped by the following column(s) using a temporary index:

name

The expression:

COUNT > 5

will be applied to each grouped row in the result set after the result set is 
generated

Result set will be ordered by the following column(s) using a case-sensitive 
temporary index:

Sum Of v DESC

Join Ordering
-------------

The driver table is the gsmall table (s)

The gsmall table (s) is joined to the gbig table (b) with the INNER JOIN 
expression:

s.k = b.k

Optimizer will attempt to re-order the joins to a more optimal order
Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the 
optimizer to leave the joins in their declared order

The joins are already in optimal order and cannot be optimized any further

Join Execution
--------------

Costs ARE NOT being taken into account when executing this join
Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the 
optimizer to consider costs when optimizing this join

The expression:

s.k = b.k

is UN-OPTIMIZED

================================================================================
>>>>> 4 rows affected in 0 seconds
================================================================================)";
    EXPECT_EQ(Plan, Expected);
    // Each gsmall row meets the ten gbig rows of its k.
    EXPECT_EQ(CannedRowsText(CannedRows(*Result)), "(four, 10, 530)\n(one, 10, 520)\n(two, 10, 490)\n(three, 10, 460)\n");
    // Without ORDER BY the groups keep their grouping order.
    EXPECT_EQ(GroupedText("SELECT name, COUNT(*) FROM gsmall GROUP BY name"),
              "(four, 1)\n(one, 1)\n(three, 1)\n(two, 1)\n");
}

// On a table many times the cache, MIN, MAX and COUNT(*) read one end of
// the index or nothing, where an aggregate over an expression reads every
// record.
TEST_F(GroupedSelect, TheShortcutsReadAHandfulOfPagesOfALargeTable) {
    TSqlTableSpec Spec;
    // The padding makes each record some 510 bytes: 1 MB of records
    // against a data cache of 32 KB.
    Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger),
                   CursorField(3, "pad", rezezo::TypeString, 0, 500)};
    // ByV gives MIN and MAX their short way. 7919 shares no factor with 2000, so rows 1 to 2000
    // hold each value from 0 to 1999 once; row 2000 holds the 0.
    Spec.Indexes = {CursorIndex("", {1}), CursorIndex("ByV", {2}, false)};
    // 20 rows without v come first in ByV and are stepped over.
    for (int i = 1; i <= 2020; ++i)
        Spec.Rows.push_back("Id=" + std::to_string(i) + (i > 2000 ? ";v" : ";v=" + std::to_string(i * 7919 % 2000)));
    korvex::testing::MakeSqlTable(*Own, "glarge", Spec);
    const struct {
        const char* Text;
        const char* Rows;
    } Shortcuts[] = {{"SELECT MIN(v) FROM glarge", "(0)\n"},
                     {"SELECT MAX(v) FROM glarge", "(1999)\n"},
                     {"SELECT COUNT(*) FROM glarge", "(2020)\n"}};
    // COUNT(*) reads the headers and no record: what any statement on the
    // table reads. MIN and MAX add the index's pages down one edge and the
    // few records at its end.
    long Headers = 0, Most = 0;
    for (const auto& Case : Shortcuts) {
        const std::string Text = Case.Text;
        SCOPED_TRACE(Text);
        std::string Rows;
        // Only the statement itself is measured, so the first callback, which could prepare a run,
        // is empty. Rows is filled inside the measured one, to check the answer along with its
        // cost.
        const long Reads = korvex::testing::LeastReadCalls(
            [] {}, [&] { Rows = CannedRowsText(CannedRows(*korvex::testing::RunStatement(*Own, Text).Result)); });
        EXPECT_EQ(Rows, Case.Rows);
        if (Text.find("COUNT") != std::string::npos) Headers = Reads;
        Most = std::max(Most, Reads);
    }
    EXPECT_LE(Headers, 20);
    // Most includes the header reads as well, so the difference is what the index and its end
    // records cost. A fixed bound of 10 holds whatever the table's size, as long as the shortcut
    // does not start to scan.
    EXPECT_LE(Most, Headers + 10);
    std::string Rows;
    // The same aggregate over v + 1 cannot be taken from the index and has to read every record.
    // About 1 MB in windows of 10 KB makes some 100 reads, so the bound of 60 below leaves room
    // for larger windows.
    const long Scan = korvex::testing::LeastReadCalls([] {}, [&] {
        Rows = CannedRowsText(CannedRows(*korvex::testing::RunStatement(*Own, "SELECT MIN(v + 1) FROM glarge").Result));
    });
    EXPECT_EQ(Rows, "(1)\n");
    // The scan's reads grow with the table, read ahead in windows of some
    // 10 KB under one read lock per batch of rows; the shortcuts' stay
    // where they are.
    EXPECT_GE(Scan, Headers + 60) << "the shortcuts read " << Most;
}

}  // namespace
