// The constant text expressions of a full-text index (STOP WORDS, SPACE
// CHARS, INCLUDE CHARS). Typing is in place; the column search and the
// evaluation come with the expression evaluator, so every expression that
// types as a string is refused for now, and the tests of the values it will
// give are disabled until then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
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

TEST_F(SqlConstantString, EveryStringIsRefusedAsNotSupportedYetUntilExpressionsEvaluate) {
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    EXPECT_EQ(Refusal("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 'in na' + ' za')", Line, Column),
              "Constant string expressions not supported yet");
    EXPECT_EQ(Column, 61);
    EXPECT_EQ(Refusal("CREATE TABLE t (a INTEGER TEXT INDEX (a) INCLUDE CHARS '@')", Line, Column),
              "Constant string expressions not supported yet");
    EXPECT_EQ(Column, 56);
    EXPECT_EQ(CheckPrefixes("CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE CHARS #9 + ' ')"), "");
}

TEST_F(SqlConstantString, AColumnIsRefusedAtTheColumn) {
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    // The message changes once columns are searched for (the disabled test
    // below); the place does not.
    EXPECT_NE(Refusal("CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS Naziv)", Line, Column), "");
    EXPECT_EQ(Line, 1);
    EXPECT_EQ(Column, 53);
}

// Disabled until the evaluator and FindFirstColumnReference are on main:
// EvaluateConstantString (constant_string.cpp) still raises "not supported
// yet".
TEST_F(SqlConstantString, DISABLED_AColumnAnywhereIsRefusedAsNotAConstant) {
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

// Disabled until the evaluator is on main (see above).
TEST_F(SqlConstantString, DISABLED_StopWordsAreTheWordsOfTheWholeText) {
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

// Disabled until the evaluator is on main (see above).
TEST_F(SqlConstantString, DISABLED_CharacterSetsHoldExactlyTheGivenBytes) {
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

// Disabled until the evaluator is on main (see above).
TEST_F(SqlConstantString, DISABLED_TheFullTextOptionsInTheirOrderDump) {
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

}  // namespace
}  // namespace rezezo::sql
