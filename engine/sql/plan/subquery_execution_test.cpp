// IN and NOT IN sub-queries run through the row walker: the sub-query
// executes once, its filter is refreshed per outer row, and the rows
// equal SQLite's.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/row_walker.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;

// Checks which outer rows IN and NOT IN sub-queries let through. The fixture loads small tables
// for the engine and the SQLite oracle from one spec, so the same statement text can run on both.
// Walk parses, verifies and walks a statement, and ExpectSameRows compares its tuples with the
// oracle's. Where NULLs make the two differ, literal Ids are expected instead. The last test reads
// the plan text to see that the sub-query ran once.
std::size_t Occurrences(const std::string& Text, const std::string& Part) {
    std::size_t Count = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
    return Count;
}

class SubQueryExecution : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::TSqlTableSpec O;
        O.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger),
                    CursorField(3, "price", rezezo::TypeFloat), CursorField(4, "big", rezezo::TypeLargeInt)};
        O.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
        // Values that would match wrongly if narrowed: 4294967297 and -4294967295 both leave 1 in
        // their low 32 bits, and 1.5 cut to an integer is 1, which is a qty in u. Id 4 names x
        // without a value, which makes it NULL.
        O.Rows = {"Id=1;x=1;price=1.5;big=4294967297", "Id=2;x=2;price=2;big=2", "Id=3;x=3;price=3.25;big=3",
                  "Id=4;x;price=1;big=-4294967295",   "Id=5;x=5;price=5;big=5",  "Id=6;x=1;price=0.5;big=1"};
        Oracle.AddTable(*Own, "o", O);
        korvex::testing::TSqlTableSpec U;
        U.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "y", rezezo::TypeInteger),
                    CursorField(3, "qty", rezezo::TypeInteger)};
        U.Indexes = {CursorIndex("", {1}), CursorIndex("ByY", {2}, false), CursorIndex("ByQty", {3}, false)};
        U.Rows = {"Id=11;y=1;qty=1", "Id=12;y=2;qty=5", "Id=13;y=2;qty=3", "Id=14;y=9;qty=0"};
        Oracle.AddTable(*Own, "u", U);
        korvex::testing::TSqlTableSpec N = U;  // a sub-query that holds a NULL
        N.Rows = {"Id=21;y=1;qty=1", "Id=22;y;qty"};
        Oracle.AddTable(*Own, "n", N);
    }

    korvex::testing::TWalkedRows Walk(const std::string& Text, bool Plan = false) {
        rezezo::sql::TDataQuery& Q = Parsed(Text);
        // Set before verification, so that verifying and walking both run with the plan switched
        // on or off.
        Statement->GeneratePlan = Plan;
        Q.VerifyStatement();
        return korvex::testing::WalkCandidateRows(Q);
    }

    void ExpectSameRows(const std::string& Text) {
        SCOPED_TRACE(Text);
        const auto Walked = Walk(Text);
        EXPECT_TRUE(Walked.Completed);
        // Both sides are sorted because the statements have no ORDER BY: row order is not part of
        // the comparison.
        EXPECT_EQ(korvex::testing::TuplesText(korvex::testing::SortedTuples(Walked.Rows)),
                  korvex::testing::TuplesText(korvex::testing::SortedTuples(Oracle.Select(Text))));
    }

    korvex::testing::TSqliteOracle Oracle;
};

TEST_F(SubQueryExecution, InAndNotInMatchSqlite) {
    // IS NOT NULL in the second statement keeps the two comparable: for Id 4, SQLite's NULL NOT IN
    // (...) is NULL and drops the row, while the walker would keep it; Ids 3 and 5 remain. Of the
    // uncut values, price IN qty holds for Ids 4 and 5, and big IN qty for Ids 3, 5 and 6.
    for (const char* Text : {
             "SELECT o.Id FROM o WHERE o.x IN (SELECT y FROM u)",
             "SELECT o.Id FROM o WHERE o.x NOT IN (SELECT y FROM u) AND o.x IS NOT NULL",
             "SELECT o.Id FROM o WHERE o.x IN (SELECT qty FROM u WHERE qty > 1)",
             "SELECT o.Id FROM o WHERE o.x + 1 IN (SELECT y FROM u) OR o.Id = 5",
             "SELECT o.Id, u.Id FROM o JOIN u ON o.x = u.y WHERE o.x IN (SELECT qty FROM u)",
             "SELECT o.Id, u.Id FROM o, u WHERE o.x = u.qty AND u.y NOT IN (SELECT y FROM u WHERE y > 1)",
             // The fault: a float or a wide value is never cut to the
             // integer column it is compared with.
             "SELECT o.Id FROM o WHERE o.price IN (SELECT qty FROM u)",
             "SELECT o.Id FROM o WHERE o.price NOT IN (SELECT qty FROM u)",
             "SELECT o.Id FROM o WHERE o.big IN (SELECT qty FROM u)",
             "SELECT o.Id FROM o WHERE o.big NOT IN (SELECT qty FROM u)",
         })
        ExpectSameRows(Text);
}

TEST_F(SubQueryExecution, NullsFollowTheRowCount) {
    // IN holds when the sub-query has a row equal to the value, NOT IN when
    // it has none, whatever NULLs either side holds: NULL equals NULL, as
    // between join keys, and a NULL value finds no row of values.
    struct TCase {
        std::string Text, Ids;
    } Cases[] = {
        {"SELECT o.Id FROM o WHERE o.x IN (SELECT y FROM n)", "(1)\n(4)\n(6)\n"},
        {"SELECT o.Id FROM o WHERE o.x NOT IN (SELECT y FROM n)", "(2)\n(3)\n(5)\n"},
        {"SELECT o.Id FROM o WHERE o.x NOT IN (SELECT y FROM u)", "(3)\n(4)\n(5)\n"},
    };
    // The oracle cannot serve here: with a NULL in n, SQLite's NOT IN is never true, so it would
    // return no rows for the second case, where Ids 2, 3 and 5 are expected.
    for (const auto& Case : Cases) {
        const auto Walked = Walk(Case.Text);
        EXPECT_EQ(korvex::testing::TuplesText(korvex::testing::SortedTuples(Walked.Rows)), Case.Ids) << Case.Text;
    }
}

TEST_F(SubQueryExecution, TheSubQueryRunsOnceOverManyOuterRows) {
    korvex::testing::TSqlTableSpec Big;
    Big.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger)};
    for (int i = 1; i <= 1000; ++i) Big.Rows.push_back("Id=" + std::to_string(i) + ";x=" + std::to_string(i % 10));
    Oracle.AddTable(*Own, "w", Big);
    const std::string Text = "SELECT w.Id FROM w WHERE w.x IN (SELECT y FROM u)";
    const auto Walked = Walk(Text, true);
    EXPECT_EQ(korvex::testing::TuplesText(korvex::testing::SortedTuples(Walked.Rows)),
              korvex::testing::TuplesText(korvex::testing::SortedTuples(Oracle.Select(Text))));
    // u.y holds 1, 2, 2 and 9. Each digit from 0 to 9 is the x of 100 rows, so three distinct
    // matches give 300; the repeated 2 must not add rows.
    EXPECT_EQ(Walked.Rows.size(), 300u);
    EXPECT_EQ(Occurrences(Walked.Plan, "Sub-Query Execution"), 1u) << Walked.Plan;
    // The search is case-sensitive, so the "Sub-Query Execution" heading is not counted here.
    EXPECT_EQ(Occurrences(Walked.Plan, "Sub-query"), 1u) << Walked.Plan;
    EXPECT_NE(Walked.Plan.find("bytes per candidate row"), std::string::npos) << Walked.Plan;
}

}  // namespace
