// The constant text expressions of a full-text index (STOP WORDS, SPACE
// CHARS, INCLUDE CHARS): refused at a column, typed, evaluated at parse time
// within a bounded size, and taken whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace rezezo::sql {
namespace {

using korvex::testing::CheckPrefixes;
using korvex::testing::DumpDataQuery;
using korvex::testing::ParseSql;

class SqlConstantString : public ::testing::Test {
protected:
    // The statement's query, or a test failure and null.
    const TDataQuery* Parse(const std::string& Text) {
        Parsed_ = ParseSql(Text);
        if (Parsed_.Error) {
            ADD_FAILURE() << Parsed_.Error->what();
            return nullptr;
        }
        return &Parsed_.Statement->Query();
    }
    // The error's message without its context, line and column; empty and a
    // test failure when the text parses.
    std::string Refusal(const std::string& Text, std::int32_t& Line, std::int32_t& Column) {
        Parsed_ = ParseSql(Text);
        if (!Parsed_.Error) {
            ADD_FAILURE() << Text << " parsed";
            return {};
        }
        EXPECT_EQ(Parsed_.Error->ErrorCode, 11949);
        Line = Parsed_.Error->ErrorLine;
        Column = Parsed_.Error->ErrorColumn;
        const std::string& Message = Parsed_.Error->ErrorMessage;
        return Message.substr(0, Message.rfind(" in CREATE TABLE SQL statement"));
    }

    korvex::testing::InstalledEngine Engine_;
    korvex::testing::TSqlParse Parsed_;
};

TEST_F(SqlConstantString, AColumnAnywhereIsRefusedAsNotAConstant) {
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    EXPECT_EQ(Refusal("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS Naziv)", Line, Column),
              "Expected constant value but instead found Naziv");
    EXPECT_EQ(Column, 53);
    EXPECT_EQ(Refusal("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 'a' + Naziv)", Line, Column),
              "Expected constant value but instead found Naziv");
    EXPECT_EQ(Column, 59);
    EXPECT_EQ(Refusal("CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE CHARS UPPER(Naziv))", Line, Column),
              "Expected constant value but instead found Naziv");
    EXPECT_EQ(Column, 60);
}

TEST_F(SqlConstantString, StopWordsAreTheWordsOfTheWholeText) {
    const TDataQuery* Query = Parse("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 'in na' + ' za')");
    ASSERT_NE(Query, nullptr);
    EXPECT_EQ(Query->StopWords, (std::vector<std::string>{"in", "na", "za"}));
    EXPECT_TRUE(Query->StopWordsGiven);

    // Runs of blanks make no empty words.
    Query = Parse("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS ' in  na ')");
    ASSERT_NE(Query, nullptr);
    EXPECT_EQ(Query->StopWords, (std::vector<std::string>{"in", "na"}));

    // Past 255 characters nothing is cut: the last word stays whole.
    std::string Text;
    std::vector<std::string> Words;
    for (int i = 0; i <= 60; ++i) {
        Words.push_back("s" + std::string(i < 10 ? "00" : "0") + std::to_string(i));
        Text += (Text.empty() ? "" : " ") + Words.back();
    }
    ASSERT_GT(Text.size(), 300u);
    Query = Parse("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS '" + Text + "')");
    ASSERT_NE(Query, nullptr);
    EXPECT_EQ(Query->StopWords, Words);
}

TEST_F(SqlConstantString, CharacterSetsHoldExactlyTheGivenBytes) {
    const TDataQuery* Query = Parse("CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE CHARS #9 + ' ')");
    ASSERT_NE(Query, nullptr);
    TCharacterSet Expected{};
    Expected[0] = (std::uint64_t{1} << 9) | (std::uint64_t{1} << 32);
    EXPECT_EQ(Query->SpaceCharacters, Expected);
    EXPECT_TRUE(Query->SpaceCharactersGiven);
    EXPECT_EQ(Query->IncludeCharacters, TCharacterSet{});

    // Bytes above 127 land in the upper half.
    Query = Parse("CREATE TABLE t (a INTEGER TEXT INDEX (a) INCLUDE CHARS #200 + '@')");
    ASSERT_NE(Query, nullptr);
    Expected = {};
    Expected[1] = std::uint64_t{1} << ('@' - 64);
    Expected[3] = std::uint64_t{1} << (200 - 192);
    EXPECT_EQ(Query->IncludeCharacters, Expected);
}

TEST_F(SqlConstantString, TheFullTextOptionsInTheirOrderDump) {
    const std::string Text =
        "CREATE TABLE t (a VARCHAR(10) TEXT INDEX (a) STOP WORDS 'in na' + ' za' SPACE CHARS #9 + ' ' + '-' "
        "INCLUDE CHARS '@#' DESCRIPTION 'x')";
    const TDataQuery* Query = Parse(Text);
    ASSERT_NE(Query, nullptr);
    EXPECT_EQ(DumpDataQuery(*Query),
              "Kind: 5 CREATE TABLE\n"
              "RequestLive: true\n"
              "TableName: \"t\"\n"
              "Description: \"x\"\n"
              "DescriptionGiven: true\n"
              "StopWords: \"in;na;za\"\n"
              "StopWordsGiven: true\n"
              "SpaceCharacters: \"\t -\"\n"
              "SpaceCharactersGiven: true\n"
              "IncludeCharacters: \"#@\"\n"
              "IncludeCharactersGiven: true\n"
              "CreateFields:\n"
              "  1. ColumnName=\"a\" DataType=1 Size=10 Text=\"a\" NameToken=K5 t1 s11 c:a [-, K6 t6 s4 v:10]\n"
              "TextIndex: Fields=[ColumnName=\"a\" Text=\"a\" Token=K5 c:a]\n"
              "Text: \"" + Text + "\"\n");
    EXPECT_EQ(CheckPrefixes(Text), "");
}

// An evaluation that fails is the parser's coded error at the expression,
// never the runtime library's exception.
TEST_F(SqlConstantString, AFailedEvaluationIsAParseErrorAtTheExpression) {
    struct TCase {
        const char* Expression;
        const char* Message;
        std::int32_t Column;
    };
    const TCase Cases[] = {
        {"CAST(SQRT(-1) AS VARCHAR(30))", "Invalid floating point operation", 53},
        {"CAST(POWER(0, -1) AS VARCHAR(30))", "Floating point overflow", 53},
        {"'x' + CAST(1E308 * 10 AS VARCHAR(30))", "Floating point overflow", 57},
        {"CAST(EXTRACT(YEAR FROM CAST('9999-12-31' AS DATE) + 1) AS VARCHAR(10))",
         "'3652060' is not a valid date", 53},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Expression);
        std::int32_t Line = 0;
        std::int32_t Column = 0;
        EXPECT_EQ(Refusal(std::string("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS ") + Case.Expression + ")",
                          Line, Column),
                  Case.Message);
        EXPECT_EQ(Line, 1);
        EXPECT_EQ(Column, Case.Column);
    }
}

// A claimed text is refused before it is built, so that no statement makes
// a parse allocate more than the bound; at the bound it is taken whole.
TEST_F(SqlConstantString, ATextAboveTheBoundIsRefusedBeforeItIsBuilt) {
    const std::string Prefix = "CREATE TABLE t (a INTEGER TEXT INDEX (a) ";
    const std::string TooLong = "Constant string expression longer than 65535 characters";
    struct TCase {
        std::string Clause;
        std::int32_t Column;
    };
    const TCase Cases[] = {
        // A billion bytes would fit the evaluator's own limit.
        {"STOP WORDS REPEAT('a ' FOR 500000000)", 53},
        {"STOP WORDS REPEAT('a ' FOR 999999999)", 53},
        {"SPACE CHARS REPEAT('a' FOR 65536)", 54},
        {"INCLUDE CHARS 'x' + REPEAT('a' FOR 65535)", 60},
        // The bound holds for every value on the way, not only the last.
        {"STOP WORDS LEFT(REPEAT('ab' FOR 40000) FOR 2)", 53},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Clause);
        std::int32_t Line = 0;
        std::int32_t Column = 0;
        EXPECT_EQ(Refusal(Prefix + Case.Clause + ")", Line, Column), TooLong);
        EXPECT_EQ(Column, Case.Column);
        // The parse's bound does not outlive it.
        EXPECT_EQ(MaxEvaluatedValueSize(), std::numeric_limits<std::int32_t>::max());
    }

    const TDataQuery* Query = Parse(Prefix + "STOP WORDS REPEAT('a' FOR 65535))");
    ASSERT_NE(Query, nullptr);
    EXPECT_EQ(Query->StopWords, std::vector<std::string>{std::string(65535, 'a')});
}

}  // namespace
}  // namespace rezezo::sql
