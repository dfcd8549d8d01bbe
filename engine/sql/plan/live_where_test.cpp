// A live result, the single aggregate and every sub-query select the rows
// a canned result selects: lone booleans and constants included, and a
// NULL condition selects nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::IntegerColumn;
using korvex::testing::RunStatement;
using korvex::testing::TRunOptions;
using korvex::testing::TSqlTableSpec;
using TIds = std::vector<std::int64_t>;

// Runs one WHERE condition through several execution paths and compares the Ids that come back
// with lists worked out by hand. SetUp makes three small tables whose boolean column holds true,
// false and NULL, so a condition that treats NULL wrongly changes the list. The tests read rows
// through Ids, which also reports whether the result was live; the tests of changes read a table
// back with TableIds and check the affected row count as well.
class LiveWhere : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // b: true, false, NULL, true.
        TSqlTableSpec T;
        T.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "b", rezezo::TypeBoolean),
                    CursorField(3, "n", rezezo::TypeInteger)};
        T.Indexes = {CursorIndex("", {1})};
        // A field named without a value is NULL: b in row 3, n in row 4. Row 4 therefore passes b
        // but fails n > 0, which separates "b AND n > 0" (only 1) from "b" (1 and 4).
        T.Rows = {"Id=1;b=1;n=1", "Id=2;b=0;n=2", "Id=3;b;n=3", "Id=4;b=1;n"};
        korvex::testing::MakeSqlTable(*Own, "t", T);
        TSqlTableSpec U;
        U.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "adm", rezezo::TypeBoolean)};
        U.Indexes = {CursorIndex("", {1})};
        U.Rows = {"Id=1;adm=1", "Id=2;adm=0", "Id=3;adm", "Id=4;adm=1"};
        korvex::testing::MakeSqlTable(*Own, "u", U);
        // One administrator among v's rows: Id 2.
        U.Rows = {"Id=2;adm=1", "Id=3;adm=0", "Id=4;adm", "Id=5;adm=0"};
        // U keeps its fields and index; only its rows were replaced. v lacks Id 1 and has an Id 5
        // that t lacks, so the two tables overlap only in part.
        korvex::testing::MakeSqlTable(*Own, "v", U);
    }

    // The Id column of Text's rows in ascending order, and whether the
    // result was live.
    std::pair<TIds, bool> Ids(const std::string& Text, bool Live, const std::string& Column = "Id") {
        const auto Run = RunStatement(*Own, Text, {}, Live ? TRunOptions::Live() : TRunOptions{});
        TIds Out;
        // A NULL in the column becomes -1, which none of the expected lists contains.
        if (Run.Result)
            for (const auto& Value : IntegerColumn(*Run.Result, Column)) Out.push_back(Value.value_or(-1));
        // Sorted because the statements have no ORDER BY; the expected lists are ascending.
        std::sort(Out.begin(), Out.end());
        return {Out, Run.Statement->LiveResult};
    }

    TIds TableIds(const std::string& Table) { return Ids("SELECT Id FROM " + Table, false).first; }
};

// Each condition runs twice, first canned and then with a live result requested.
TEST_F(LiveWhere, EveryWhereShapeSelectsTheSameRowsCannedAndLive) {
    struct TCase {
        const char* Where;
        TIds Expected;
    };
    // A NULL b fails b and b = TRUE, while NOT b and b <> FALSE take it:
    // comparisons order NULL as a value of its own.
    const TCase Cases[] = {
        {"b", {1, 4}},
        {"NOT b", {2, 3}},
        {"FALSE", {}},
        {"TRUE", {1, 2, 3, 4}},
        {"b = TRUE", {1, 4}},
        {"b <> FALSE", {1, 3, 4}},
        {"b AND n > 0", {1}},
        {"n > 0 AND NOT b", {2, 3}},
        {"b OR n = 3", {1, 3, 4}},
        {"FALSE OR b", {1, 4}},
        {"1 = 1 AND b", {1, 4}},
        {"TRUE AND FALSE", {}},
        {"b IS NULL", {3}},
        {"n IS NULL OR b", {1, 4}},
        {"n >= 2", {2, 3}},
        {"Id IN (SELECT Id FROM u WHERE adm)", {1, 4}},
        {"Id IN (SELECT Id FROM u WHERE NOT adm)", {2, 3}},
        {"Id IN (SELECT Id FROM v WHERE adm)", {2}},
        {"Id IN (SELECT Id FROM v WHERE FALSE)", {}},
        {"Id NOT IN (SELECT Id FROM v WHERE adm)", {1, 3, 4}},
    };
    for (const TCase& Case : Cases) {
        const std::string Text = std::string("SELECT Id FROM t WHERE ") + Case.Where;
        SCOPED_TRACE(Text);
        const auto [Canned, WasLive] = Ids(Text, false);
        const auto [Live, IsLive] = Ids(Text, true);
        EXPECT_FALSE(WasLive);
        // A query around a sub-query is canned; its sub-query is live.
        EXPECT_EQ(IsLive, std::string(Case.Where).find("SELECT") == std::string::npos);
        // Both results are held against the fixed list, not against each other, so an error common
        // to both paths still shows.
        EXPECT_EQ(Canned, Case.Expected);
        EXPECT_EQ(Live, Case.Expected);
    }
}

// The aggregate yields one row even when nothing is selected: COUNT over FALSE must give a row
// holding 0, not an empty result. MAX(Id) over NOT b is 3, where the unfiltered table would give
// 4.
TEST_F(LiveWhere, TheSingleAggregateCountsOnlyTheSelectedRows) {
    for (const auto& [Text, Expected] : std::vector<std::pair<std::string, std::int64_t>>{
             {"SELECT COUNT(*) AS c FROM t WHERE b", 2},
             {"SELECT COUNT(*) AS c FROM t WHERE NOT b", 2},
             {"SELECT COUNT(*) AS c FROM t WHERE FALSE", 0},
             {"SELECT MAX(Id) AS c FROM t WHERE NOT b", 3},
             {"SELECT MIN(n) AS c FROM t WHERE b", 1}}) {
        SCOPED_TRACE(Text);
        EXPECT_EQ(Ids(Text, false, "c").first, TIds{Expected});
    }
}

// The steps build on each other: the rows expected in u after the INSERT assume the DELETE before
// it.
TEST_F(LiveWhere, ChangesThroughASubQueryTouchOnlyItsSelectedRows) {
    // The sub-query yields Id 2 alone, so one row leaves u and 1, 3 and 4 remain.
    auto Deleted = RunStatement(*Own, "DELETE FROM u WHERE Id IN (SELECT Id FROM v WHERE adm)");
    EXPECT_EQ(Deleted.RowsAffected, 1);
    EXPECT_EQ(TableIds("u"), (TIds{1, 3, 4}));

    auto Updated = RunStatement(*Own, "UPDATE t SET n = 7 WHERE Id IN (SELECT Id FROM v WHERE adm)");
    EXPECT_EQ(Updated.RowsAffected, 1);
    EXPECT_EQ(Ids("SELECT Id FROM t WHERE n = 7", false).first, TIds{2});

    // Adding 10 turns v's Id 2 into 12, a key u does not hold yet.
    auto Inserted = RunStatement(*Own, "INSERT INTO u SELECT Id + 10, adm FROM v WHERE adm");
    EXPECT_EQ(Inserted.RowsAffected, 1);
    EXPECT_EQ(TableIds("u"), (TIds{1, 3, 4, 12}));

    // The UPDATE changed only n, so b still selects rows 1 and 4; the NULL in row 3 does not count
    // as true and that row stays.
    auto Kept = RunStatement(*Own, "DELETE FROM t WHERE b");
    EXPECT_EQ(Kept.RowsAffected, 2);
    EXPECT_EQ(TableIds("t"), (TIds{2, 3}));
}

}  // namespace
