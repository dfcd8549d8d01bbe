// Hostile sizes: deep sub-queries, long FROM lists and set chains, and
// every prefix of the texts the other tests parse.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/text/string_library.h"
#include "engine/expr/exp_limits.h"
#include "engine/sql/testing/parse_sql.h"
#include "platform/os/stack_thread_testsupport.h"

namespace rezezo::sql {
namespace {

using korvex::testing::ParseSql;

// Feeds the parser nesting, parentheses and lists far beyond ordinary statements and checks that
// each one either parses in full or ends in a returned error. The texts are built by repetition,
// and where they parse, the resulting queries are counted against the number used to build them.
// The fixture keeps the engine in place around each test body.
class SqlLimits : public ::testing::Test {
protected:
    korvex::testing::InstalledEngine Engine_;
};

// Depth 1 gives "SELECT a FROM t WHERE x IN (SELECT a FROM t WHERE x = ?)". Whatever the depth,
// the single ? lies in the innermost query.
std::string NestedSubQueries(int Depth) {
    return "SELECT a FROM t WHERE " + RepeatString("x IN (SELECT a FROM t WHERE ", Depth) + "x = ?" +
           RepeatString(")", Depth);
}

TEST_F(SqlLimits, SubQueriesNestAsDeepAsTheGuardAdmits) {
    korvex::testing::RunWithStack(korvex::testing::HalfThreadStack, [] {
        // Each sub-query holds one nesting level of the grammar.
        const int Deepest = MaxExpressionNesting - 1;
        auto Deep = ParseSql(NestedSubQueries(Deepest));
        ASSERT_FALSE(Deep.Error.has_value()) << Deep.Error->what();
        EXPECT_EQ(Deep.Statement->ParamCount, 1);
        EXPECT_EQ(korvex::testing::CheckParameterList(*Deep.Statement), "");
        int Levels = 0;
        // The innermost query has no sub-query, which ends the walk before SubQueries[0] is read.
        // Each step down counts one level, so the total must equal the depth of the text.
        for (const TDataQuery* Query = &Deep.Statement->Query(); Query->SubQueryCount() == 1;
             Query = Query->SubQueries[0].get())
            ++Levels;
        EXPECT_EQ(Levels, Deepest);

        auto TooDeep = ParseSql(NestedSubQueries(Deepest + 1));
        ASSERT_TRUE(TooDeep.Error.has_value());
        EXPECT_EQ(TooDeep.Error->ErrorMessage, "Expression nested too deeply in SELECT SQL statement");
        EXPECT_EQ(TooDeep.Statement->Parser.Query,
                  TExpContext(static_cast<rezezo::TDataQuery*>(&TooDeep.Statement->Query())));
        EXPECT_TRUE(TooDeep.Statement->Parameters.empty());
    });
}

TEST_F(SqlLimits, ManyOpenParenthesesEndInAnError) {
    auto Parsed = ParseSql("SELECT a FROM " + std::string(100000, '('));
    ASSERT_TRUE(Parsed.Error.has_value());
    EXPECT_EQ(Parsed.Error->ErrorMessage, "Missing table name in SELECT SQL statement");
    auto Closed = ParseSql("SELECT a FROM " + std::string(100000, '(') + "t" + std::string(100000, ')'));
    ASSERT_TRUE(Closed.Error.has_value());
    EXPECT_EQ(Closed.Error->ErrorCode, REZEZO_SQLPARSE);
}

TEST_F(SqlLimits, LongSetChainsStayFlat) {
    std::string Text = "SELECT a FROM t0";
    for (int i = 1; i < 10000; ++i) Text += " UNION ALL SELECT a FROM t" + std::to_string(i);
    Text += " ORDER BY 1";
    auto Parsed = ParseSql(Text);
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    const TDataQuery& Top = Parsed.Statement->Query();
    // The SELECTs on t1 to t9999 all land in the one list of the first query, the one on t0,
    // instead of nesting inside each other.
    ASSERT_EQ(Top.SetQueries.size(), 9999u);
    EXPECT_EQ(Top.SetQueries.back()->StatementText(), "SELECT a FROM t9999");
    EXPECT_EQ(Top.SetQueries.back()->SetOperation, SetOperation::UnionAll);
    EXPECT_EQ(Top.OrderByFields.size(), 1u);
}

TEST_F(SqlLimits, LongFromListsParseAndFindTheirDuplicate) {
    std::string Text = "SELECT a FROM t1";
    for (int i = 2; i <= 100000; ++i) Text += ", t" + std::to_string(i);
    auto Parsed = ParseSql(Text);
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    const TDataQuery& Top = Parsed.Statement->Query();
    ASSERT_EQ(Top.SourceTables.size(), 100000u);
    EXPECT_EQ(Top.SourceTables.back()->Position, 100000);
    EXPECT_EQ(Top.SourceTables.back()->TableName(), "t100000");

    // T1 differs from t1 only in case and still counts as a duplicate. The message names the later
    // spelling, T1, but the expected column is 15, where t1 stands at the head of the list.
    auto Duplicate = ParseSql(Text + ", T1");
    ASSERT_TRUE(Duplicate.Error.has_value());
    EXPECT_EQ(Duplicate.Error->ErrorMessage, "Duplicate table or table correlation name T1 in SELECT SQL statement");
    EXPECT_EQ(Duplicate.Error->ErrorLine, 1);
    EXPECT_EQ(Duplicate.Error->ErrorColumn, 15);
}

}  // namespace
}  // namespace rezezo::sql
