// Joins executed through filters on their targets: the rows the candidate
// loop accepts against SQLite's over the same rows, the differences both
// systems mean to have, the join ordering and its plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/filter_trees.h"
#include "engine/sql/testing/join_summary.h"
#include "engine/sql/testing/row_walker.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/codepage1250.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TIdTuple;
using rezezo::sql::TDataQuery;

// Windows-1250 letters of the rows and statements.
const std::string LowC = "\xE8", LowS = "\x9A", LowZ = "\x9E", UpC = "\xC8", UpS = "\x8A", UpZ = "\x8E";

// Returns the spec by value, so a test can set Indexes and Rows on its own without touching
// another table's.
korvex::testing::TSqlTableSpec JoinTableSpec() { return korvex::testing::OracleTableSpec(); }

// Fixture for running one statement on two engines: MakeTables fills both from the same specs,
// Walk runs ours, and ExpectSameRows compares the two. Walk leaves its statement loaded, so
// PlanLines and the tree summaries describe whatever was walked last.
class JoinExecution : public korvex::testing::SqlStatementTest {
protected:
    // The three tables with Rows each (0 allowed), seeded; a has an index
    // on n, b on k, c on s and n.
    void MakeTables(std::mt19937& Random, const std::array<int, 3>& Rows, const std::string& Suffix = "") {
        // Ids run on through all the tables, so with 12, 9 and 7 rows a gets 1 to 12, b 13 to 21
        // and c 22 to 28. An Id therefore names one row of one table, and a tuple with its columns
        // swapped cannot pass for the right one.
        int Id = 1;
        for (int t = 0; t < 3; ++t) {
            korvex::testing::TSqlTableSpec Spec = JoinTableSpec();
            // Field numbers by table, in the order a, b, c: 2 is n, 4 is k and 7 is s. The plan
            // tests rest on this: a join looking up b.n finds no index, one looking up b.k does.
            const std::vector<std::vector<std::int16_t>> Indexed = {{2}, {4}, {7, 2}};
            // Assigned, not appended, so the table has exactly the indexes named here whatever the
            // spec came with.
            Spec.Indexes = {CursorIndex("", {1})};
            for (std::int16_t Field : Indexed[static_cast<std::size_t>(t)])
                Spec.Indexes.push_back(CursorIndex("By" + std::to_string(Field), {Field}, false));
            // Rows are drawn table after table from the one generator, so a different count for a
            // also changes the values in b and c, and all that is drawn afterwards.
            for (int i = 0; i < Rows[static_cast<std::size_t>(t)]; ++i) Spec.Rows.push_back(korvex::testing::OracleRow(Random, Id++));
            // The table's letter comes first, then the suffix: t = 1 with Suffix "2" makes b2.
            Oracle.AddTable(*Own, std::string(1, static_cast<char>('a' + t)) + Suffix, Spec);
        }
    }

    // Our candidates for Select over From/Where, with Suffix, as tuples.
    korvex::testing::TWalkedRows Walk(const std::string& Text, bool Plan = false) {
        TDataQuery& Q = Verified(Text);
        // Has to be set before the walk, because join filters are built, and their plan lines
        // written, while rows are being walked.
        Statement->GeneratePlan = Plan;
        korvex::testing::TWalkedRows Walked = korvex::testing::WalkCandidateRows(Q);
        // Asked after the walk, while its filters are still on the cursors. The result is kept in
        // Stray because the caller gets only the rows.
        Stray = korvex::testing::StrayFilterColumns(Q);
        return Walked;
    }

    // The statement in each of its three forms (Joined) or plain against
    // SQLite, as multisets of the tables' Ids.
    void ExpectSameRows(const std::string& Ids, const std::string& Rest, bool Joined = true) {
        // Rest starts with the tables and runs to the end of the statement, so a suffix clause can
        // simply be added behind it.
        const std::string Statement_ = "SELECT " + Ids + " FROM " + Rest;
        SCOPED_TRACE(Statement_);
        // Our engine takes the Windows-1250 bytes as they are, SQLite needs UTF-8: \xE8 becomes
        // the two bytes C4 8D. SQLite is asked once, without a suffix, since the optimizer clauses
        // are not part of its syntax. Sorting both sides removes the row order, which a join does
        // not promise, but keeps duplicates, so a row delivered twice still fails.
        const auto Expected = korvex::testing::SortedTuples(Oracle.Select(korvex::os::Cp1250ToUtf8(Statement_)));
        for (const std::string Suffix : {"", " NOJOINOPTIMIZE", " JOINOPTIMIZECOSTS"}) {
            // Relies on the empty suffix standing first in the list: with Joined false the plain
            // form has run by now and the other two are skipped.
            if (!Joined && !Suffix.empty()) break;
            SCOPED_TRACE(Suffix);
            const auto Got = korvex::testing::SortedTuples(Walk(Statement_ + Suffix).Rows);
            // Compared as text, so that a failure prints both row sets.
            EXPECT_EQ(korvex::testing::TuplesText(Got), korvex::testing::TuplesText(Expected));

            // Stray was set by the Walk of this same pass, so each of the forms is checked for it.
            EXPECT_EQ(Stray, "");
        }
    }

    // Splits the plan at its line breaks and keeps the blank lines: "A\r\n\r\nB" gives "A", "",
    // "B". Tests can then match a run of whole lines, blanks included.
    std::vector<std::string> PlanLines() const {
        std::vector<std::string> Lines;
        std::string Text = Statement->PlanText();
        for (std::size_t At; (At = Text.find("\r\n")) != std::string::npos;) {
            Lines.push_back(Text.substr(0, At));
            // Removes the line together with its two-byte break, so the next search starts at the
            // following line.
            Text.erase(0, At + 2);
        }
        // What follows the last break is added even when it is empty, so the result has at least
        // one line.
        Lines.push_back(Text);
        return Lines;
    }

    // JOIN_SEED replays a generated test's rounds.
    static unsigned GeneratedSeed() { return korvex::testing::OracleSeed("JOIN_SEED"); }

    // Seeded loads, each with its own tables a<L>, b<L> and c<L> of up to
    // MaxRows rows each, and Rounds(Random, L) run on them. The seed is
    // printed on failure; a failed load ends the test.
    template <typename TRounds>
    void GeneratedLoads(int Loads, const std::array<int, 3>& MaxRows, TRounds Rounds) {
        // One seed feeds one generator for row counts, row values and statements alike. Replaying
        // a late failure therefore goes through the earlier loads again to reach the same state.
        const unsigned Seed = GeneratedSeed();
        SCOPED_TRACE("seed " + std::to_string(Seed));
        std::mt19937 Random(Seed);
        // Stops at the first load that fails, so the traced seed and load number belong to the
        // first failure.
        for (int Load = 0; Load < Loads && !HasFailure(); ++Load) {
            SCOPED_TRACE("load " + std::to_string(Load));
            // The load number becomes the table suffix, so the tables of load 1 (a1, b1, c1) do
            // not collide with those of load 0.
            const std::string L = std::to_string(Load);
            std::array<int, 3> Rows{};
            // The remainder is taken by MaxRows + 1, so a limit of 40 gives 0 to 40 rows and an
            // empty table is a possible draw. A limit of 0 leaves the count at 0 and takes nothing
            // from the generator.
            for (std::size_t t = 0; t < Rows.size(); ++t)
                if (MaxRows[t] > 0) Rows[t] = static_cast<int>(Random() % static_cast<unsigned>(MaxRows[t] + 1));
            MakeTables(Random, Rows, L);
            // The rounds go on with the generator where MakeTables left it, so the statements
            // depend on the row counts drawn before them.
            Rounds(Random, L);
        }
    }

    static std::string CompareOp(std::mt19937& Random) { return korvex::testing::OracleCompareOp(Random); }
    // Outer says that T stands on the side of an outer join that can go unmatched, so that its
    // columns may all read as NULL.
    static std::string RandomCondition(std::mt19937& Random, const std::string& T, bool Outer) {
        return korvex::testing::OracleCondition(Random, T, Outer);
    }

    korvex::testing::TSqliteOracle Oracle;
    // Written by each Walk and read by ExpectSameRows right after it; the next Walk overwrites it.
    std::string Stray;
};

TEST_F(JoinExecution, HandWrittenStatementsSelectWhatSqliteSelects) {
    std::mt19937 Random(7);
    // Fixed seed and sizes, so the rows are the same in every run. The counts differ, which gives
    // the join optimizer something to choose by.
    MakeTables(Random, {12, 9, 7});
    const std::string S = "'" + LowS + "'";
    struct TCase {
        const char* Ids;
        std::string Rest;
    };
    // The same condition means different things in ON and in WHERE, and both are covered. With
    // "a.m > 2" in the ON of a left join, a row of a with m = 1 stays and gets a NULL b row; "b.Id
    // IS NULL" in the WHERE keeps just the rows of a that found no partner.
    const std::vector<TCase> Cases = {
        {"a.Id, b.Id", "a, b"},
        {"a.Id, b.Id", "a, b WHERE a.n = b.n"},
        {"a.Id, b.Id, c.Id", "a, b, c WHERE a.n = b.m AND b.n = c.n"},
        {"a.Id, b.Id", "a INNER JOIN b ON a.n = b.n AND b.k > 1"},
        {"a.Id, b.Id", "a INNER JOIN b ON a.n = b.m WHERE a.k IN (1, 3) OR a.f IS NULL"},
        {"a.Id, b.Id", "a LEFT OUTER JOIN b ON a.n = b.n"},
        {"a.Id, b.Id", "a LEFT OUTER JOIN b ON a.n = b.n AND b.k BETWEEN 1 AND 3"},
        {"a.Id, b.Id", "a LEFT OUTER JOIN b ON a.n = b.n AND a.m > 2"},
        {"a.Id, b.Id", "a LEFT OUTER JOIN b ON a.n = b.n WHERE b.Id IS NULL"},
        {"a.Id, b.Id", "a LEFT OUTER JOIN b ON a.n = b.n WHERE b.k IS NOT NULL AND a.s = " + S},
        {"a.Id, b.Id", "a RIGHT OUTER JOIN b ON a.n = b.n"},
        {"a.Id, b.Id", "a RIGHT OUTER JOIN b ON a.m = b.n WHERE a.w LIKE 'a%'"},
        {"a.Id, b.Id, c.Id", "a JOIN b ON a.n = b.n JOIN c ON b.m = c.m"},
        {"a.Id, b.Id, c.Id", "a LEFT OUTER JOIN b ON a.n = b.n LEFT OUTER JOIN c ON a.m = c.n"},
        {"a.Id, b.Id, c.Id", "a JOIN b ON a.n = b.n LEFT OUTER JOIN c ON b.m = c.n WHERE c.s IS NULL"},
        {"a.Id, b.Id", "a, b WHERE a.n = b.n AND NOT (a.m = 1) AND b.w NOT LIKE '%b'"},
        {"a.Id, b.Id", "a, b WHERE a.n = b.n AND (a.k = 1 OR b.k = 2)"},
        {"a.Id, b.Id", "a JOIN b ON a.g < b.g WHERE a.n NOT IN (1, 2) AND b.m NOT BETWEEN 1 AND 3"},
        {"a.Id, b.Id", "a JOIN b ON a.w = b.w WHERE a.s IN ('a', '" + UpS + "', '" + LowZ + "')"},
        {"a.Id, b.Id", "a, b WHERE a.n = b.n AND b.w LIKE '_a%' AND a.f >= -0.5"},
        {"a.Id, c.Id", "a JOIN c ON a.n = c.n AND a.w = c.w"},
        {"b.Id, c.Id", "b LEFT OUTER JOIN c ON b.k = c.n AND c.s = " + S},
    };
    // The 22 cases each run in three forms, making 66 walks against 22 SQLite results.
    for (const TCase& Case : Cases) ExpectSameRows(Case.Ids, Case.Rest);
}

// Statements drawn from the scope in which both systems agree (see the
// stated differences below); the seed of a failing round is printed.
TEST_F(JoinExecution, GeneratedStatementsSelectWhatSqliteSelects) {
    GeneratedLoads(3, {40, 40, 40}, [&](std::mt19937& Random, const std::string& L) {
        // Gives 0 to Count - 1; Count must be above zero, as it is the divisor.
        const auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<unsigned>(Count)); };
        // Each load's tables get the plain aliases a, b and c, so conditions can be written
        // without the load number.
        const std::string TA = "a" + L + " a", TB = "b" + L + " b", TC = "c" + L + " c";
        for (int Round = 0; Round < 8; ++Round) {
            // Non-NULL columns for comparisons between tables.
            const std::vector<std::string> Keys = {"n", "m", "g"};
            // A NULL key would split the two systems: here NULL join keys match each other, as
            // StatedDifferences pins, and in SQLite they do not.
            const auto Key = [&] { return Keys[static_cast<std::size_t>(Pick(3))]; };
            const auto Op = [&] { return CompareOp(Random); };
            const auto Condition = [&](const std::string& T, bool Outer) { return RandomCondition(Random, T, Outer); };
            std::string Ids = "a.Id, b.Id";
            std::string From;
            // The tables that WHERE conditions may be drawn on, each with a flag for being the
            // side that can go unmatched. The shapes below set the flag or add c, so this list
            // must be complete before the filter loop draws from it.
            std::vector<std::pair<std::string, bool>> Where = {{"a", false}, {"b", false}};
            // Draws 0 to 5; the value 5 lands in the default branch.
            const int Shape = Pick(6);
            switch (Shape) {
            case 0: From = TA + ", " + TB + " WHERE a." + Key() + " " + Op() + " b." + Key(); break;
            case 1: From = TA + " INNER JOIN " + TB + " ON a." + Key() + " = b." + Key(); break;
            case 2:
                From = TA + " LEFT OUTER JOIN " + TB + " ON a." + Key() + " " + Op() + " b." + Key();
                // Half of the left joins get a second ON condition on b alone. Outer is false here
                // although b is the outer side, because an ON condition is tested against real
                // rows of b, before an unmatched row is replaced by NULLs.
                if (Pick(2)) From += " AND " + Condition("b", false);
                Where[1].second = true;
                break;
            case 3:
                From = TA + " RIGHT OUTER JOIN " + TB + " ON a." + Key() + " = b." + Key();
                // In a right join it is a that may go unmatched, so the flag moves to the first
                // entry.
                Where[0].second = true;
                break;
            case 4:
                Ids += ", c.Id";
                // The second join hangs c on either a or b, so the join tree is sometimes a chain
                // and sometimes two branches from a.
                From = TA + " JOIN " + TB + " ON a." + Key() + " = b." + Key() + " JOIN " + TC + " ON " + (Pick(2) ? "a." : "b.") + Key() +
                       " = c." + Key();
                Where.push_back({"c", false});
                break;
            default:
                Ids += ", c.Id";
                From = TA + " JOIN " + TB + " ON a." + Key() + " = b." + Key() + " LEFT OUTER JOIN " + TC + " ON " + (Pick(2) ? "a." : "b.") +
                       Key() + " " + Op() + " c." + Key();
                // Just c can be NULL here: a and b are joined by an inner join.
                Where.push_back({"c", true});
                break;
            }
            std::string Filter;
            // Adds none, one or two conditions, joined by AND.
            for (int i = Pick(3); i > 0; --i) {
                const auto& [T, Outer] = Where[static_cast<std::size_t>(Pick(static_cast<int>(Where.size())))];
                std::string Part = Condition(T, Outer);
                // One condition in four becomes an OR whose halves may fall on different tables,
                // like "(a.k = 1 OR b.k = 2)". The parentheses are needed because AND binds
                // tighter than OR.
                if (Pick(4) == 0) {
                    const auto& [U, UOuter] = Where[static_cast<std::size_t>(Pick(static_cast<int>(Where.size())))];
                    Part = "(" + Part + " OR " + Condition(U, UOuter) + ")";
                }
                Filter += (Filter.empty() ? "" : " AND ") + Part;
            }
            // Shape 0 has already opened its WHERE for the join condition, so its filter goes on
            // with AND; the other shapes open the WHERE here.
            if (!Filter.empty()) From += (Shape == 0 ? " AND " : " WHERE ") + Filter;
            ExpectSameRows(Ids, From);
            // Leaves this load's rounds, and GeneratedLoads then starts no further load, so one
            // bad statement does not bury its output under later ones.
            if (HasFailure()) return;
        }
    });
}

// A value of another table folded into a narrower column type would be
// rounded, cut or clamped: 1.5 would match 1. Each pair runs both ways.
TEST_F(JoinExecution, LinkedValuesKeepTheirMeaning) {
    // p holds values that q's integer column cannot take: 1.5 and 0.75 lie between integers,
    // 2147483648 is one above the 32-bit range and -2147483649 one below it.
    korvex::testing::TSqlTableSpec P;
    P.LocaleID = 1060;
    P.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "price", rezezo::TypeFloat),
                CursorField(3, "sm", rezezo::TypeSmallInt), CursorField(4, "big", rezezo::TypeLargeInt),
                CursorField(5, "dec", rezezo::TypeBCD, 0, 0, 2)};
    P.Rows = {"Id=1;price=1.5;sm=1;big=2147483648;dec=1.5", "Id=2;price=2;sm=2;big=3;dec=2",
              "Id=3;price=0.75;sm=3;big=-2147483649;dec=0.25"};
    korvex::testing::TSqlTableSpec Q;
    Q.LocaleID = 1060;
    Q.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "qty", rezezo::TypeInteger)};
    Q.Indexes = {CursorIndex("", {1}), CursorIndex("ByQty", {2}, false)};
    // The quantities are those a changed value would land on. Clamped to 2147483647, the big value
    // of row 1 would equal row 15; clamped to -2147483648, that of row 3 would equal row 16.
    // Neither pair may come out for "=".
    Q.Rows = {"Id=11;qty=0", "Id=12;qty=1", "Id=13;qty=2", "Id=14;qty=3", "Id=15;qty=2147483647",
              "Id=16;qty=-2147483648"};
    Oracle.AddTable(*Own, "p", P);
    Oracle.AddTable(*Own, "q", Q);
    for (const std::string Column : {"price", "big", "dec"})
        for (const std::string Op : {"=", ">", "<="}) {
            ExpectSameRows("p.Id, q.Id", "p JOIN q ON p." + Column + " " + Op + " q.qty");
            // This is a different condition, not the one above turned round: "q.qty > p.price"
            // selects other rows than "p.price > q.qty". It also declares the tables the other
            // way, so under NOJOINOPTIMIZE the lookup goes into p.
            ExpectSameRows("q.Id, p.Id", "q JOIN p ON q.qty " + Op + " p." + Column);
        }
    // r's first row finds no p row, so p's join to q is first built over
    // p's cleared row: a NULL, which an index could answer, then refreshed
    // to a float, which it cannot.
    korvex::testing::TSqlTableSpec R;
    R.LocaleID = 1060;
    R.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "n", rezezo::TypeInteger)};
    // n = 9 has no equal in p.sm, which is 1, 2 and 3, and it stands in the first row on purpose.
    // The other two rows reach p's rows 1 and 3, with prices 1.5 and 0.75.
    R.Rows = {"Id=21;n=9", "Id=22;n=1", "Id=23;n=3"};
    Oracle.AddTable(*Own, "r", R);
    // Neither 1.5 nor 0.75 is a quantity, so no row at all is right here; any row that appears
    // comes from a price changed into an integer.
    ExpectSameRows("r.Id, p.Id, q.Id", "r JOIN p ON r.n = p.sm JOIN q ON p.price = q.qty");
    // 1.5 reaches the quantities 2, 3 and 2147483647, and 0.75 these and 1 as well: seven rows.
    // With 1.5 cut to 1 there would be an eighth, q's row 12.
    ExpectSameRows("r.Id, p.Id, q.Id", "r JOIN p ON r.n = p.sm JOIN q ON p.price <= q.qty");
    // A value that converts exactly still takes the column's type, and the
    // index answers the join; a float's value is tested record by record.
    const auto JoinLevel = [&](const std::string& Column) {
        // NOJOINOPTIMIZE keeps p as the driver, so the join looks values up in q.qty and its ByQty
        // index is the one in question.
        Walk("SELECT p.Id, q.Id FROM p JOIN q ON p." + Column + " = q.qty NOJOINOPTIMIZE", true);
        const std::vector<std::string> Lines = PlanLines();
        // The condition also stands in the join ordering section, under another heading. Checking
        // for "The expression:" two lines above picks the entry whose verdict follows two lines
        // below, with a blank line between each. The loop bound keeps i + 2 inside the plan.
        for (std::size_t i = 0; i + 2 < Lines.size(); ++i)
            if (Lines[i] == "p." + Column + " = q.qty" && Lines[i - 2] == "The expression:") return Lines[i + 2];
        // Matches neither expected verdict, so a plan without the entry fails the test.
        return std::string("no plan line");
    };
    EXPECT_EQ(JoinLevel("sm"), "is OPTIMIZED");
    EXPECT_EQ(JoinLevel("price"), "is UN-OPTIMIZED");
}

// What this engine means to do otherwise than SQLite, pinned against its
// own rules over a few rows.
TEST_F(JoinExecution, StatedDifferences) {
    // These tables are made for our engine alone and not added to the oracle, because SQLite would
    // give other rows; the expected rows are written out by hand.
    korvex::testing::TSqlTableSpec D = JoinTableSpec();
    const std::vector<std::string> Texts = {"C", UpC, "D", "S", UpS, "T", "Z", UpZ, "e", "\xE9"};
    // Ids are i + 1 and k is i % 3, so k = 1 falls on Ids 2, 5 and 8; the lower-case "ana" falls
    // on the even Ids.
    for (std::size_t i = 0; i < Texts.size(); ++i)
        D.Rows.push_back("Id=" + std::to_string(i + 1) + ";n=1;m=1;g=0;k=" + std::to_string(i % 3) +
                         ";s=" + Texts[i] + ";w=" + (i % 2 ? "ana" : "Ana"));
    // A field named without a value is NULL, so rows 11 and 12 have NULL in k, f and s.
    D.Rows.push_back("Id=11;n=1;m=1;g=0;k;f;s;w=x");
    D.Rows.push_back("Id=12;n=2;m=1;g=0;k;f;s;w=x");
    korvex::testing::MakeSqlTable(*Own, "d", D);
    korvex::testing::TSqlTableSpec E = JoinTableSpec();
    // Row 21 has the NULL k that the NULL join key case matches, and m = 7, which finds no row in
    // f. Row 22 has m = 1, which finds f's row 31.
    E.Rows = {"Id=21;n=1;m=7;g=0;k;w=y", "Id=22;n=2;m=1;g=0;k=1;w=y"};
    korvex::testing::MakeSqlTable(*Own, "e", E);
    korvex::testing::TSqlTableSpec F = JoinTableSpec();
    F.Rows = {"Id=31;n=1;m=1;g=0;k=1;w=z"};
    korvex::testing::MakeSqlTable(*Own, "f", F);
    const auto Ids = [&](const std::string& Text) {
        return korvex::testing::TuplesText(korvex::testing::SortedTuples(Walk(Text).Rows));
    };
    // Builds the text that Ids returns for single-column rows: One({1, 3}) gives "(1)\n(3)\n" and
    // One({}) an empty text. The values must be listed in ascending order, as Ids sorts its
    // tuples.
    const auto One = [](std::initializer_list<int> Values) {
        std::string Text;
        for (int V : Values) Text += "(" + std::to_string(V) + ")\n";
        return Text;
    };
    struct TCase {
        const char* Rule;
        std::string Statement;
        std::string Rows;
    };
    // For "k <> 1" the rows 2, 5 and 8 drop out because their k is 1, while 11 and 12 stay because
    // their k is NULL. The text cases can be traced in the same way from the position of each
    // letter in Texts.
    const std::vector<TCase> Cases = {
        {"<> with one NULL is true", "SELECT Id FROM d WHERE k <> 1", One({1, 3, 4, 6, 7, 9, 10, 11, 12})},
        {"a NULL text orders as ''", "SELECT Id FROM d WHERE s < 'C'", One({11, 12})},
        {"C before \xC8 before D", "SELECT Id FROM d WHERE s > 'C' AND s < 'D'", One({2})},
        {"S before \x8A before T", "SELECT Id FROM d WHERE s > 'S' AND s < 'T'", One({5})},
        {"Z before \x8E", "SELECT Id FROM d WHERE s > 'Z' AND s <= '" + UpZ + "'", One({8})},
        {"\xE9 equals e", "SELECT Id FROM d WHERE s = 'e'", One({9, 10})},
        {"LIKE respects case", "SELECT Id FROM d WHERE w LIKE 'a%'", One({2, 4, 6, 8, 10})},
        {"LIKE keeps \xE8 apart from c and \xC8", "SELECT Id FROM d WHERE s LIKE '" + LowC + "%'", One({})},
        {"LIKE over capitals", "SELECT Id FROM d WHERE s LIKE '" + UpS + "'", One({5})},
        {"NULL join keys match", "SELECT d.Id, e.Id FROM d JOIN e ON d.k = e.k WHERE d.Id > 10",
         "(11, 21)\n(12, 21)\n"},
        // f hangs below e, inside e's outer join: a row of d keeps its e
        // row only where that row has an f row; else e and f are NULL.
        {"an outer target's own join", "SELECT d.Id, e.Id, f.Id FROM d LEFT OUTER JOIN e ON d.n = e.n JOIN f ON e.m = f.m "
                                        "WHERE d.Id > 10",
         "(11, NULL, NULL)\n(12, 22, 31)\n"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Rule);
        EXPECT_EQ(Ids(Case.Statement), Case.Rows) << Case.Statement;
    }
}

TEST_F(JoinExecution, JoinOrderingPlans) {
    std::mt19937 Random(11);
    // The counts are far apart, 30 to 3 to 12, so the choice of driver does not hang on small
    // differences.
    MakeTables(Random, {30, 3, 12});
    // Cross joins: a sentence each; nothing to reorder.
    Walk("SELECT a.Id FROM a, b, c", true);
    // The plan is compared as a whole, down to blank lines and the space before some line breaks,
    // so any change of wording or layout shows here.
    const std::string Cross =
        "Join Ordering\r\n-------------\r\n\r\nThe driver table is the a table (a)\r\n\r\n"
        "The a table (a) is joined to the b table (b) with a CARTESIAN JOIN\r\n\r\n"
        "The b table (b) is joined to the c table (c) with a CARTESIAN JOIN\r\n\r\n"
        "Optimizer will attempt to re-order the joins to a more optimal order\r\n"
        "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the \r\n"
        "optimizer to leave the joins in their declared order\r\n\r\n"
        "The joins are already in optimal order and cannot be optimized any further\r\n\r\n"
        "Join Execution\r\n--------------\r\n\r\n"
        "Costs ARE NOT being taken into account when executing this join\r\n"
        "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the \r\n"
        "optimizer to consider costs when optimizing this join\r\n";
    EXPECT_EQ(Statement->PlanText(), Cross);

    // b is a tenth of a: it drives, and the plan is the whole text.
    const auto Walked = Walk("SELECT a.Id, b.Id FROM a INNER JOIN b ON a.n = b.n WHERE a.n > 1 JOINOPTIMIZECOSTS", true);
    // With b driving, a stands in the second place, index 1, and its cursor carries two filters:
    // the WHERE condition at 0, applied before any joins, and the join's at 1.
    const rezezo::TFilter* Filter = Statement->Query().SourceTables[1]->Cursor()->GetFilter(1);
    // Both filters must exist before going on, since the expected text below reads their trees.
    ASSERT_NE(Filter, nullptr);
    const rezezo::TFilter* Where = Statement->Query().SourceTables[1]->Cursor()->GetFilter(0);
    ASSERT_NE(Where, nullptr);
    // b is first, its target a is looked up with the condition turned round to "b.n = a.n", and a
    // follows in second place.
    EXPECT_EQ(korvex::testing::JoinTreeSummary(Statement->Query()), "b1 1>a[b.n = a.n]; a2; WHERE a.n > 1; ");
    // Counts and costs are taken from the filters themselves, so the test pins where they are
    // printed and not their values.
    const std::string Full =
        "WHERE Clause Execution\r\n----------------------\r\n\r\nThe expression:\r\n\r\na.n > 1\r\n\r\n"
        "is OPTIMIZED, covers " + std::to_string(Where->Tree->EstimatedCount) + " rows or index keys, costs " +
        std::to_string(Where->Tree->EstimatedCost) + " bytes, and will be \r\n"
        "applied to the a table (a) before any joins\r\n\r\n"
        "Join Ordering\r\n-------------\r\n\r\nThe driver table is the a table (a)\r\n\r\n"
        "The a table (a) is joined to the b table (b) with the INNER JOIN expression:\r\n\r\na.n = b.n\r\n\r\n"
        "Optimizer will attempt to re-order the joins to a more optimal order\r\n"
        "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the \r\n"
        "optimizer to leave the joins in their declared order\r\n\r\n"
        "Optimized Join Ordering\r\n-----------------------\r\n\r\nThe driver table is the b table (b)\r\n\r\n"
        "The b table (b) is joined to the a table (a) with the INNER JOIN expression:\r\n\r\nb.n = a.n\r\n\r\n"
        "Join Execution\r\n--------------\r\n\r\n"
        "Costs ARE being taken into account when executing this join\r\n"
        "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force \r\n"
        "the optimizer to stop considering costs when optimizing this join\r\n\r\n"
        "The expression:\r\n\r\nb.n = a.n\r\n\r\nis OPTIMIZED and is estimated to cost " +
        std::to_string(Filter->Tree->EstimatedCost) + " bytes per candidate row\r\n";
    EXPECT_EQ(Statement->PlanText(), Full);
    // The plan could be right over a walk that finds nothing; this makes sure that rows came out.
    EXPECT_FALSE(Walked.Rows.empty());

    // Equal counts and NOJOINOPTIMIZE keep the declared order.
    Walk("SELECT a.Id FROM a INNER JOIN b ON a.n = b.n NOJOINOPTIMIZE", true);
    std::string Flat = Statement->PlanText();
    // Line breaks are deleted, not replaced by spaces, so the search does not depend on where the
    // sentence wraps. That is why the text sought runs "clause" and "Join Execution" together.
    for (std::size_t At; (At = Flat.find("\r\n")) != std::string::npos;) Flat.erase(At, 2);
    EXPECT_NE(Flat.find("a.n = b.n"
                        "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                        "clauseJoin Execution"),
              std::string::npos)
        << Flat;
    EXPECT_EQ(korvex::testing::JoinTreeSummary(Statement->Query()), "a1 1>b[a.n = b.n]; b2; ");
    Walk("SELECT b1.Id FROM b b1 INNER JOIN b b2 ON b1.n = b2.n", true);
    // The summary writes the alias and then the position, so "b11" is the alias b1 in place 1 and
    // "b22" the alias b2 in place 2. Both are the same table with the same three rows, and the
    // declared order stays.
    EXPECT_EQ(korvex::testing::JoinTreeSummary(Statement->Query()), "b11 1>b2[b1.n = b2.n]; b22; ");
}

// A condition over several tables in an ON clause disables reordering; a
// new order that loses the index of a join is undone.
TEST_F(JoinExecution, OrderingRefusedOrUndone) {
    std::mt19937 Random(5);
    MakeTables(Random, {30, 3, 12});
    Walk("SELECT a.Id FROM a INNER JOIN b ON a.n = b.n AND a.k + b.k > 2", true);
    // The first two characters name the driver: a still leads, although it has 30 rows to b's 3.
    EXPECT_EQ(korvex::testing::JoinTreeSummary(Statement->Query()).substr(0, 2), "a1");
    // The row condition is written once, after the join's own condition.
    std::vector<std::string> Lines = PlanLines();
    const std::vector<std::string> RowCondition = {"The expression:", "", "a.k + b.k > 2", "", "is UN-OPTIMIZED", ""};
    const auto At = std::search(Lines.begin(), Lines.end(), RowCondition.begin(), RowCondition.end());
    // Must stop the test on failure, because the next lines step back and forward from the
    // position found.
    ASSERT_NE(At, Lines.end());
    // Two lines up, past a blank line, is the verdict on the join's own condition a.n = b.n. It is
    // un-optimized because b has an index on k and none on n.
    EXPECT_EQ(*(At - 2), "is UN-OPTIMIZED");
    // Searching again from one line further on must find nothing, which proves the condition is
    // written just once.
    EXPECT_EQ(std::search(At + 1, Lines.end(), RowCondition.begin(), RowCondition.end()), Lines.end());
    // b.k is indexed, a.m is not: driven by b the join would test a's
    // rows one by one, so the new order is undone.
    Walk("SELECT a.Id FROM a INNER JOIN b ON a.m = b.k", true);
    EXPECT_EQ(korvex::testing::JoinTreeSummary(Statement->Query()).substr(0, 2), "a1");
    // Lines still holds the plan of the earlier statement and has to be read again after the new
    // Walk.
    Lines = PlanLines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                        "The joins are already in optimal order and cannot be optimized any further"),
              Lines.end());
}

// The same joined statement walked twice: the same rows, and after the
// reset no filter on any cursor.
TEST_F(JoinExecution, ResetAndRunAgain) {
    std::mt19937 Random(3);
    MakeTables(Random, {20, 15, 10});
    TDataQuery& Q = Verified("SELECT a.Id FROM a JOIN b ON a.n = b.n LEFT OUTER JOIN c ON b.m = c.m WHERE a.k > 0");
    const auto First = korvex::testing::WalkCandidateRows(Q).Rows;
    // A walk leaves its filters on the cursors, so the second walk starts with those of the first
    // in place.
    EXPECT_GT(Q.SourceTables[1]->Cursor()->GetFilterCount(), 0u);
    const auto Second = korvex::testing::WalkCandidateRows(Q).Rows;
    // Compared unsorted, so the second walk has to repeat the order of the rows too.
    EXPECT_EQ(First, Second);
    // Two empty results would also be equal, so at least one row is required.
    EXPECT_FALSE(First.empty());
    Q.ResetFilters();
    for (const auto& Table : Q.SourceTables) {
        EXPECT_EQ(Table->Cursor()->GetFilterCount(), 0u) << Table->CorrelationName;
        // Each join holds its own pointer to its filter, which has to be cleared along with the
        // cursor's list or it would still point at the removed filter.
        for (const auto& Join : Table->Joins) EXPECT_EQ(Join->Filter, nullptr);
    }
}

// A target that finds no row puts the joins below it past their edges:
// their filters are built and their plan lines written at the first such
// row, and the branch reads as NULL for every row, as in SQLite.
TEST_F(JoinExecution, JoinsBelowAnUnmatchedTarget) {
    std::mt19937 Random(5);
    // b is empty, so no row of a finds a partner and the join to c is reached with a NULL b.k in
    // every row.
    MakeTables(Random, {12, 0, 9});
    const std::string Chain = "a LEFT OUTER JOIN b ON a.n = b.n LEFT OUTER JOIN c ON b.k = c.n";
    const korvex::testing::TWalkedRows Walked = Walk("SELECT a.Id, b.Id, c.Id FROM " + Chain, true);
    // c.n is never NULL, so the NULL b.k matches none of c's rows, and each of a's 12 rows comes
    // out exactly once.
    EXPECT_EQ(Walked.Rows.size(), 12u);
    const std::vector<std::string> Lines = PlanLines();
    // The inner join's entry must be in the plan although b never had a row, and it is optimized
    // through c's index on n.
    const std::vector<std::string> Inner = {"The expression:", "", "b.k = c.n", "", "is OPTIMIZED", ""};
    EXPECT_NE(std::search(Lines.begin(), Lines.end(), Inner.begin(), Inner.end()), Lines.end())
        << Statement->PlanText();
    ExpectSameRows("a.Id, b.Id, c.Id", Chain + " WHERE a.k > 0", false);
}

// The scan section, and the NOT note of a join condition.
TEST_F(JoinExecution, ScanAndJoinNotes) {
    std::mt19937 Random(9);
    MakeTables(Random, {6, 5, 0});
    Walk("SELECT a.Id FROM a, b WHERE a.n = b.n AND (a.k = 1 OR b.k = 2)", true);
    std::vector<std::string> Lines = PlanLines();
    // The OR needs columns of both tables, so it cannot become a filter on either cursor and is
    // tested on each joined row instead.
    const std::vector<std::string> Scan = {"Scan Expression Execution", "-------------------------", "",
                                           "The expression:", "", "a.k = 1 OR b.k = 2", "",
                                           "is UN-OPTIMIZED and will be applied to each candidate row in the result "
                                           "set as ",
                                           "the result set is generated", "", "Join Execution"};
    EXPECT_NE(std::search(Lines.begin(), Lines.end(), Scan.begin(), Scan.end()), Lines.end()) << Statement->PlanText();
    Walk("SELECT a.Id FROM a LEFT OUTER JOIN b ON a.n = b.n AND NOT (b.m = 1)", true);
    Lines = PlanLines();
    // The note is matched line by line, so its wrapping counts, "partially-" and the space after
    // "deleted" included. The plan prints the condition without the parentheses the statement had
    // around b.m = 1.
    const std::vector<std::string> Note = {
        "NOTE: Using a NOT operator will force an optimized condition to be partially-",
        "optimized due to the need for an additional record scan to remove deleted ", "records", "",
        "The expression:", "", "a.n = b.n AND NOT b.m = 1", "", "is UN-OPTIMIZED", ""};
    EXPECT_NE(std::search(Lines.begin(), Lines.end(), Note.begin(), Note.end()), Lines.end()) << Statement->PlanText();
    // A table without rows: every row of a keeps its unmatched b row.
    Walk("SELECT a.Id FROM a LEFT OUTER JOIN c ON a.n = c.n", false);
}

// WHERE conditions over 10,000 rows with an index on x, alone and joined,
// against SQLite.
TEST_F(JoinExecution, WhereFiltersOverManyRows) {
    korvex::testing::TSqlTableSpec T;
    T.LocaleID = 1060;
    T.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger),
                CursorField(3, "y", rezezo::TypeString, 0, 12)};
    T.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
    // Each x from 0 to 99 occurs 100 times. Multiples of 7 get "zaz" (1428 rows), the remaining
    // multiples of 11 "wb" (780), all others "ab". For example, "t.x = 5 AND t.y LIKE '%z%'"
    // selects Ids 105, 805 and so on in steps of 700 up to 9905: 15 rows.
    for (int i = 1; i <= 10000; ++i)
        T.Rows.push_back("Id=" + std::to_string(i) + ";x=" + std::to_string(i % 100) + ";y=" +
                         (i % 7 == 0 ? "zaz" : i % 11 == 0 ? "wb" : "ab"));
    Oracle.AddTable(*Own, "t", T);
    korvex::testing::TSqlTableSpec U = JoinTableSpec();
    // Ids start at 20001, clear of t's 1 to 10000, and n runs from 1 to 8, so each row of u meets
    // 100 rows of t on x.
    for (int i = 1; i <= 8; ++i)
        U.Rows.push_back("Id=" + std::to_string(20000 + i) + ";n=" + std::to_string(i) + ";m=1;g=0;w=ab");
    Oracle.AddTable(*Own, "u", U);
    // Mixes conditions on the indexed x with conditions on y, which has no index, through AND, OR
    // and NOT. They name one table only, so the join clauses are left out.
    for (const std::string Where :
         {"t.x = 5 AND t.y LIKE '%z%'", "t.x = 5", "t.y LIKE '%z%'", "t.x BETWEEN 3 AND 4 OR t.y = 'wb'",
          "t.x IN (1, 99) AND NOT (t.y = 'ab')", "t.x >= 98 AND t.y <> 'zaz'"})
        ExpectSameRows("t.Id", "t WHERE " + Where, false);
    ExpectSameRows("t.Id, u.Id", "t, u WHERE t.x = u.n AND t.y LIKE '%z%' AND u.n > 2");
    // The test on y stands in the ON clause, so it narrows the partners of a row of u and cannot
    // remove the row itself; "u.n < 7" in the WHERE does remove rows.
    ExpectSameRows("u.Id, t.Id", "u LEFT OUTER JOIN t ON u.n = t.x AND t.y = 'wb' WHERE u.n < 7");
}

// Single-table SELECTs asked live, run as a client runs them, some of their
// constants given as "?" values: the live result's rows are SQLite's, and
// an ORDER BY on the indexed n comes back in n's order.
TEST_F(JoinExecution, GeneratedLiveResultsSelectWhatSqliteSelects) {
    using korvex::testing::TSqlParam;
    // Only a gets rows; b and c are created empty and are not queried.
    GeneratedLoads(2, {40, 0, 0}, [&](std::mt19937& Random, const std::string& L) {
        const auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<unsigned>(Count)); };
        for (int Round = 0; Round < 12; ++Round) {
            std::string Filter, OracleFilter;
            std::vector<TSqlParam> Params;
            // Extends both texts in step: ours may carry a "?" where the oracle's has the constant
            // written out, and the two must go on meaning the same.
            const auto Add = [&](const std::string& Ours, const std::string& Theirs) {
                Filter += (Filter.empty() ? "" : " AND ") + Ours;
                OracleFilter += (OracleFilter.empty() ? "" : " AND ") + Theirs;
            };
            // These conditions are complete as drawn and hold no "?", so they can go in front
            // without shifting the parameters' positions.
            for (int i = Pick(3); i > 0; --i) {
                std::string Part = RandomCondition(Random, "a", false);
                if (Pick(4) == 0) Part = "(" + Part + " OR " + RandomCondition(Random, "a", false) + ")";
                Add(Part, Part);
            }
            // Constants given by position, the oracle seeing them written.
            for (int i = Pick(3); i > 0; --i) {
                const std::string Op = CompareOp(Random);
                switch (Pick(3)) {
                case 0: {
                    const int Value = Pick(5);
                    // The value is added to Params in the same step as its "?" is added to the
                    // text, which keeps the list in the order of the marks.
                    Params.push_back(TSqlParam::Integer(Value));
                    Add("a.k " + Op + " ?", "a.k " + Op + " " + std::to_string(Value));
                    break;
                }
                case 1: {
                    // Values go from -1 to 1 in quarters. These are exact in binary and in the six
                    // decimals of to_string, so -0.75 reaches the oracle as -0.750000 and both
                    // sides compare the same number.
                    const double Value = Pick(9) * 0.25 - 1;
                    Params.push_back(TSqlParam::Float(Value));
                    Add("a.n " + Op + " ?", "a.n " + Op + " " + std::to_string(Value));
                    break;
                }
                default: {
                    const std::string Value = std::vector<std::string>{"a", LowC, UpZ, "ab"}[static_cast<std::size_t>(Pick(4))];
                    // The parameter carries the raw Windows-1250 bytes; the oracle's copy is
                    // converted together with its whole statement further down.
                    Params.push_back(TSqlParam::String(Value));
                    Add("a.s = ?", "a.s = '" + Value + "'");
                }
                }
            }
            const bool Ordered = Pick(2);
            const std::string Where = Filter.empty() ? "" : " WHERE " + Filter;
            const std::string Text = "SELECT * FROM a" + L + " a" + Where + (Ordered ? " ORDER BY n" : "");
            // The oracle needs neither the order nor the other columns: row sets are compared
            // sorted by Id, and the order is checked separately on our result.
            const std::string OracleText =
                "SELECT a.Id FROM a" + L + " a" + (OracleFilter.empty() ? "" : " WHERE " + OracleFilter);
            SCOPED_TRACE(Text);
            auto Run = korvex::testing::RunStatement(*Own, Text, Params, korvex::testing::TRunOptions::Live());
            ASSERT_NE(Run.Result, nullptr);
            // Asking for a live result is not enough; the query must also have produced one.
            EXPECT_TRUE(Run.Statement->Query().LiveResult);
            std::vector<TIdTuple> Got;
            for (const auto& Id : korvex::testing::IntegerColumn(*Run.Result, "Id")) Got.push_back({Id});
            // The affected count of a SELECT has to be the number of rows the result really
            // delivers.
            EXPECT_EQ(Run.RowsAffected, static_cast<std::int32_t>(Got.size()));
            EXPECT_EQ(korvex::testing::TuplesText(korvex::testing::SortedTuples(Got)),
                      korvex::testing::TuplesText(
                          korvex::testing::SortedTuples(Oracle.Select(korvex::os::Cp1250ToUtf8(OracleText)))));
            if (Ordered) {
                // Read in the order the result delivers them. Rows with equal n may come in any
                // order, so only n is checked.
                const auto N = korvex::testing::IntegerColumn(*Run.Result, "n");
                EXPECT_TRUE(std::is_sorted(N.begin(), N.end()));
            }
            if (HasFailure()) return;
        }
    });
}

// IN and NOT IN sub-queries over c's indexed, never NULL n, in the WHERE
// of one table or of a join, walked: the outer rows are SQLite's. The
// tested values are never NULL; g is a float tested against integers.
TEST_F(JoinExecution, GeneratedInSubQueriesSelectWhatSqliteSelects) {
    GeneratedLoads(2, {30, 20, 20}, [&](std::mt19937& Random, const std::string& L) {
        const auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<unsigned>(Count)); };
        const std::string TA = "a" + L + " a", TB = "b" + L + " b", TC = "c" + L + " c";
        for (int Round = 0; Round < 12; ++Round) {
            const bool Joined = Pick(2);
            std::vector<std::string> Tables = {"a"};
            if (Joined) Tables.push_back("b");
            // Picks a or, in a joined statement, b, so a sub-query's tested value may come from
            // either table.
            const auto Table = [&] { return Tables[static_cast<std::size_t>(Pick(static_cast<int>(Tables.size())))]; };
            const auto SubQuery = [&] {
                // "n + 1" becomes "a.n + 1", a computed value and not a plain column.
                const std::vector<std::string> Tested = {"n", "m", "g", "n + 1"};
                std::string Text = Table() + "." + Tested[static_cast<std::size_t>(Pick(4))] +
                                   (Pick(2) ? " IN " : " NOT IN ") + "(SELECT c.n FROM " + TC;
                // Two sub-queries in three are filtered, which can leave one without rows: then IN
                // holds for no outer row and NOT IN for every one.
                if (Pick(3)) Text += " WHERE " + RandomCondition(Random, "c", false);
                return Text + ")";
            };
            std::string Where = SubQuery();
            // Grouped, so that the condition added next applies to the pair as a whole and not
            // just to the second half of an OR.
            if (Pick(3) == 0) Where = "(" + Where + (Pick(2) ? " OR " : " AND ") + SubQuery() + ")";
            if (Pick(2)) Where += " AND " + RandomCondition(Random, Table(), false);
            if (Joined)
                ExpectSameRows("a.Id, b.Id", TA + " JOIN " + TB + " ON a.n = b." + (Pick(2) ? "n" : "m") + " WHERE " + Where,
                               false);
            else
                ExpectSameRows("a.Id", TA + " WHERE " + Where, false);
            if (HasFailure()) return;
        }
    });
}

}  // namespace
