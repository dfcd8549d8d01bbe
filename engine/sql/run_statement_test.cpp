// A statement run as a client runs it: "?" values given by position, the
// conditions verified again for the values' types, and the result's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::TSqlParam;

// Runs SELECT statements with bound values against one small table and compares the Ids that come
// back with Ids computed in plain C++. SetUp builds the table afresh for each test from two
// remainders of the Id, so a predicate over the loop number can restate a WHERE clause. LiveIds
// runs the statement and IdsWhere gives the expectation; both yield ascending Ids, so the two
// vectors compare directly. The last test calls RunStatement itself, to look at the plan text and
// at a wrong number of values.
class RunStatementTest : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::TSqlTableSpec T;
        T.Fields = {korvex::testing::CursorField(1, "Id", rezezo::TypeInteger),
                    korvex::testing::CursorField(2, "x", rezezo::TypeInteger),
                    korvex::testing::CursorField(3, "name", rezezo::TypeString, 0, 10)};
        T.Indexes = {korvex::testing::CursorIndex("", {1})};
        // x cycles through 0 to 3, five rows each, and name through n0 to n2: Id 7 gets x=3 and
        // name=n1. The expectations below rest on these remainders and on the count of 20.
        for (int i = 1; i <= 20; ++i)
            T.Rows.push_back("Id=" + std::to_string(i) + ";x=" + std::to_string(i % 4) + ";name=n" +
                             std::to_string(i % 3));
        korvex::testing::MakeSqlTable(*Own, "t", T);
    }

    // The Ids of the live result, sorted.
    std::vector<std::int64_t> LiveIds(const std::string& Text, const std::vector<TSqlParam>& Params) {
        auto Run = korvex::testing::RunStatement(*Own, Text, Params, korvex::testing::TRunOptions::Live());
        EXPECT_TRUE(Run.Completed) << Text;
        EXPECT_NE(Run.Result, nullptr) << Text;
        std::vector<std::int64_t> Ids;
        // EXPECT_NE lets the test go on, so a missing result has to leave here before it is
        // dereferenced below.
        if (!Run.Result) return Ids;
        // A NULL Id becomes -1, which no expected list holds, so it shows up as a mismatch.
        for (const auto& Id : korvex::testing::IntegerColumn(*Run.Result, "Id")) Ids.push_back(Id.value_or(-1));
        // The statements carry no ORDER BY; sorting keeps the comparison independent of the order
        // the rows came in.
        std::sort(Ids.begin(), Ids.end());
        EXPECT_EQ(Run.RowsAffected, static_cast<std::int32_t>(Ids.size())) << Text;
        return Ids;
    }

    // The Ids 1-20 that Keep accepts.
    template <typename TKeep>
    static std::vector<std::int64_t> IdsWhere(TKeep Keep) {
        std::vector<std::int64_t> Ids;
        for (int i = 1; i <= 20; ++i)
            if (Keep(i)) Ids.push_back(i);
        return Ids;
    }
};

TEST_F(RunStatementTest, ValuesGoToTheMarkersByPosition) {
    EXPECT_EQ(LiveIds("SELECT * FROM t WHERE x = ? AND Id > ?", {TSqlParam::Integer(1), TSqlParam::Integer(8)}),
              IdsWhere([](int i) { return i % 4 == 1 && i > 8; }));
    // The same two values in the same order, with the conditions swapped: x = 8 matches nothing,
    // since x ends at 3. Above, they give 9, 13 and 17.
    EXPECT_EQ(LiveIds("SELECT * FROM t WHERE Id > ? AND x = ?", {TSqlParam::Integer(1), TSqlParam::Integer(8)}),
              std::vector<std::int64_t>{});
    EXPECT_EQ(LiveIds("SELECT * FROM t WHERE name = ? AND Id < ?", {TSqlParam::String("n2"), TSqlParam::Integer(10)}),
              IdsWhere([](int i) { return i % 3 == 2 && i < 10; }));
}

TEST_F(RunStatementTest, EachValueComparesAsItsOwnType) {
    // One text, verified with its markers still untyped, then run with
    // values of other types: each compares as its own type.
    struct TCase {
        // 2.5 cut to an integer would wrongly find the rows with x=2, and 4294967296 + 3 cut to 32
        // bits those with x=3. A NULL equals nothing, not even x=0.
        TSqlParam Value;
        std::vector<std::int64_t> Ids;
    } Cases[] = {
        {TSqlParam::Float(2.5), {}},
        {TSqlParam::Float(2.0), IdsWhere([](int i) { return i % 4 == 2; })},
        {TSqlParam::LargeInt(3), IdsWhere([](int i) { return i % 4 == 3; })},
        {TSqlParam::LargeInt(4294967296 + 3), {}},
        {TSqlParam::Null(rezezo::TypeInteger), {}},
        {TSqlParam::Null(), {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(static_cast<int>(Case.Value.DataType));
        EXPECT_EQ(LiveIds("SELECT * FROM t WHERE x = ?", {Case.Value}), Case.Ids);
    }
}

TEST_F(RunStatementTest, ExpressionsOverMarkersTakeTheValuesTypes) {
    // Typed at verification with an untyped NULL, these nodes only give
    // the right value once verified again with the bound one.
    struct TCase {
        // 0.5 + 1 is 1.5 and matches no integer, while 0.5 * 2 is 1 and finds x=1. Were 0.5 taken
        // as the integer 0, these would find x=1 and x=0 instead.
        const char* Text;
        TSqlParam Value;
        std::vector<std::int64_t> Ids;
    } Cases[] = {
        {"SELECT * FROM t WHERE x = ? + 1", TSqlParam::Integer(1), IdsWhere([](int i) { return i % 4 == 2; })},
        {"SELECT * FROM t WHERE x = ? + 1", TSqlParam::Float(0.5), {}},
        {"SELECT * FROM t WHERE x = ? * 2", TSqlParam::Float(0.5), IdsWhere([](int i) { return i % 4 == 1; })},
        {"SELECT * FROM t WHERE name = ? || '2'", TSqlParam::String("n"), IdsWhere([](int i) { return i % 3 == 2; })},
        {"SELECT * FROM t WHERE UPPER(name) = UPPER(?)", TSqlParam::String("N1"),
         IdsWhere([](int i) { return i % 3 == 1; })},
    };
    for (const auto& Case : Cases) EXPECT_EQ(LiveIds(Case.Text, {Case.Value}), Case.Ids) << Case.Text;
}

TEST_F(RunStatementTest, FiguresPlanAndAWrongValueCount) {
    auto Run = korvex::testing::RunStatement(*Own, "SELECT * FROM t WHERE x = 0", {},
                                             korvex::testing::TRunOptions::Live(true));
    EXPECT_TRUE(Run.Completed);
    // The rows with x=0 are Ids 4, 8, 12, 16 and 20.
    EXPECT_EQ(Run.RowsAffected, 5);
    EXPECT_NE(Run.Plan.find("Result set will be live\r\n"), std::string::npos) << Run.Plan;
    EXPECT_NE(Run.Plan.find(">>>>> 5 rows affected in "), std::string::npos) << Run.Plan;
    // Without the argument true, Live leaves the plan text empty.
    EXPECT_EQ(korvex::testing::RunStatement(*Own, "SELECT * FROM t", {}, korvex::testing::TRunOptions::Live()).Plan, "");

    // One marker, given no value and then two: too few and too many are both refused.
    for (const auto& Params : {std::vector<TSqlParam>{}, {TSqlParam::Integer(1), TSqlParam::Integer(2)}})
        EXPECT_THROW(korvex::testing::RunStatement(*Own, "SELECT * FROM t WHERE x = ?", Params),
                     std::invalid_argument);
}

}  // namespace
