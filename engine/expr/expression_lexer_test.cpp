/*
 * Checks how the parser cuts a text into tokens, how it tracks positions and what its parse errors
 * say. A table of inputs drives one parameterized test that walks the tokens one by one and then
 * expects the end twice. Plain tests cover keywords, marked and saved text and clearing. The error
 * tests load a text through a shared helper, provoke an error and compare the caught exception's
 * message and position. In all of them SetText has to come before NextToken, as it loads the text
 * without reading a token.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/expr/exp_limits.h"
#include "engine/expr/expression_parser.h"

namespace rezezo {
namespace {

using korvex::testing::CatchEngineError;

// Text is the token as written, quotes included, while String is its value with the quotes taken
// off. Line and Column are where the token starts, counted from the start position given to
// SetText.
struct TExpectedToken {
    std::uint8_t Type;
    std::string Text;
    std::string String;
    std::uint32_t Line;
    std::int32_t Column;
};

struct TLexerCase {
    const char* Name;
    std::string Input;
    std::vector<TExpectedToken> Tokens;  // the end token follows
    // The position passed to SetText for the first character; a case sets it only when it tests a
    // piece of a larger text.
    std::int32_t Line = 1;
    std::int32_t Column = 1;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TLexerCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LexerTableTest : public ::testing::TestWithParam<TLexerCase> {};

TEST_P(LexerTableTest, CutsTheTextIntoTokens) {
    const TLexerCase& Case = GetParam();
    TExpressionParser Parser{TExpContext()};
    Parser.SetText(Case.Input, Case.Line, Case.Column);
    for (const TExpectedToken& Expected : Case.Tokens) {
        SCOPED_TRACE(Expected.Text);
        // A wrong type ends the case at once, while the checks below let it go on, so one failure
        // can show several wrong values.
        ASSERT_EQ(Parser.NextToken(), Expected.Type);
        EXPECT_EQ(Parser.GetTokenText(), Expected.Text);
        EXPECT_EQ(Parser.GetTokenString(), Expected.String);
        EXPECT_EQ(Parser.LineNo(), Expected.Line);
        EXPECT_EQ(Parser.GetTokenColumn(), Expected.Column);
    }
    EXPECT_EQ(Parser.NextToken(), ExpTokenType::End);
    EXPECT_EQ(Parser.GetTokenText(), "");
    EXPECT_EQ(Parser.NextToken(), ExpTokenType::End);  // the end stays put
}

using namespace ExpTokenType;

INSTANTIATE_TEST_SUITE_P(
    Lexer, LexerTableTest,
    ::testing::Values(
        TLexerCase{"empty", "", {}},
        TLexerCase{"line comment", "a--b", {{Identifier, "a", "a", 1, 1}}},
        TLexerCase{"two minus signs", "a - -b",
                   {{Identifier, "a", "a", 1, 1}, {'-', "-", "-", 1, 3}, {'-', "-", "-", 1, 5},
                    {Identifier, "b", "b", 1, 6}}},
        TLexerCase{"bracketed name", "[Order Date]", {{BracketedName, "[Order Date]", "Order Date", 1, 1}}},
        TLexerCase{"bracket closes at the first ]", "[a]]",
                   {{BracketedName, "[a]", "a", 1, 1}, {']', "]", "]", 1, 4}}},
        TLexerCase{"string with a doubled quote", "'It''s'", {{String, "'It''s'", "It's", 1, 1}}},
        TLexerCase{"string keeps doubled double quotes", "'a\"\"b'", {{String, "'a\"\"b'", "a\"\"b", 1, 1}}},
        TLexerCase{"double-quoted name", "\"a\"\"b\"", {{QuotedName, "\"a\"\"b\"", "a\"b", 1, 1}}},
        TLexerCase{"lone #", "#", {{CharCode, "#", "#", 1, 1}}},
        TLexerCase{"character code", "#65x", {{CharCode, "#65", "#65", 1, 1}, {Identifier, "x", "x", 1, 4}}},
        TLexerCase{"integer", "12", {{Integer, "12", "12", 1, 1}}},
        TLexerCase{"one float with two points", "1.2.3", {{Float, "1.2.3", "1.2.3", 1, 1}}},
        TLexerCase{"leading points", ".5.5", {{Float, ".5", ".5", 1, 1}, {Float, ".5", ".5", 1, 3}}},
        TLexerCase{"exponent without digits", "1e", {{Float, "1e", "1e", 1, 1}}},
        TLexerCase{"signed exponent", "1E+5-2",
                   {{Float, "1E+5", "1E+5", 1, 1}, {'-', "-", "-", 1, 5}, {Integer, "2", "2", 1, 6}}},
        TLexerCase{"exponent swallows e", "1end", {{Float, "1e", "1e", 1, 1}, {Identifier, "nd", "nd", 1, 3}}},
        TLexerCase{"sum", "1+2", {{Integer, "1", "1", 1, 1}, {'+', "+", "+", 1, 2}, {Integer, "2", "2", 1, 3}}},
        TLexerCase{"point after a name", "t.c",
                   {{Identifier, "t", "t", 1, 1}, {'.', ".", ".", 1, 2}, {Identifier, "c", "c", 1, 3}}},
        TLexerCase{"no two-character operators", "a<=b",
                   {{Identifier, "a", "a", 1, 1}, {'<', "<", "<", 1, 2}, {'=', "=", "=", 1, 3},
                    {Identifier, "b", "b", 1, 4}}},
        TLexerCase{"identifier bytes", "_\x8A" "ifra$1@!x",
                   {{Identifier, "_\x8A" "ifra$1@!x", "_\x8A" "ifra$1@!x", 1, 1}}},
        TLexerCase{"byte 255 is no identifier byte", "a\xFF" "b",
                   {{Identifier, "a", "a", 1, 1}, {255, "\xFF", "\xFF", 1, 2}, {Identifier, "b", "b", 1, 3}}},
        TLexerCase{"control characters are blanks", "\x01" "a\tb",
                   {{Identifier, "a", "a", 1, 2}, {Identifier, "b", "b", 1, 4}}},
        TLexerCase{"piece of a larger text", "a\nb",
                   {{Identifier, "a", "a", 3, 10}, {Identifier, "b", "b", 4, 1}}, 3, 10},
        TLexerCase{"line comment up to CR LF", "x -- c\r\ny", {{Identifier, "x", "x", 1, 1}, {Identifier, "y", "y", 2, 1}}},
        TLexerCase{"CR LF in a comment is one line", "a/*\r\n*/b",
                   {{Identifier, "a", "a", 1, 1}, {Identifier, "b", "b", 2, 3}}},
        TLexerCase{"lone CR in a comment is one line", "a/*\r*/b",
                   {{Identifier, "a", "a", 1, 1}, {Identifier, "b", "b", 2, 3}}},
        TLexerCase{"LF CR in a comment is two lines", "a/*\n\r*/b",
                   {{Identifier, "a", "a", 1, 1}, {Identifier, "b", "b", 3, 3}}},
        TLexerCase{"blank lines", "\r\n\n\ra", {{Identifier, "a", "a", 4, 1}}},
        TLexerCase{"a #0 ends the text", std::string("a\0b", 3), {{Identifier, "a", "a", 1, 1}}}),
    [](const ::testing::TestParamInfo<TLexerCase>& Info) { return "Case" + std::to_string(Info.index); });

TEST(LexerTest, KeywordsAreIdentifiersOnlyAndTestsNeverAdvance) {
    TExpressionParser Parser{TExpContext()};
    Parser.SetText("AND And \"AND\" [AND] andx", 1, 1);
    // One entry for each token of the text. AND and And match whatever their case; the quoted and
    // the bracketed form are names and never keywords, and andx is a longer identifier.
    const bool Expected[] = {true, true, false, false, false};
    for (bool IsAnd : Expected) {
        const std::uint8_t Type = Parser.NextToken();
        const std::string Text = Parser.GetTokenText();
        EXPECT_EQ(Parser.IsKeyword("and"), IsAnd) << Text;
        EXPECT_TRUE(Parser.IsNameToken());
        EXPECT_FALSE(Parser.IsStringToken());
        EXPECT_TRUE(Parser.IsToken(Type));
        // Passes by not raising, as the token is compared with its own type.
        Parser.CheckToken(Type);
        if (IsAnd) Parser.CheckKeyword("AND");
        // No token here is a parenthesis, so SkipToken must refuse and stay put. The text and type
        // compared below prove that none of the calls moved the parser.
        EXPECT_FALSE(Parser.SkipToken('('));
        EXPECT_EQ(Parser.GetTokenText(), Text);
        EXPECT_EQ(Parser.TokenType(), Type);
    }
}

TEST(LexerTest, StatementTextKeepsLineBreaksThatExpressionTextDrops) {
    TExpressionParser Parser{TExpContext()};
    Parser.SetText("a\r\n+ b  c", 1, 1);
    Parser.NextToken();
    // Both marks are set while a is the current token, so both texts begin with a.
    Parser.MarkStatementStart();
    Parser.MarkExpressionStart();
    Parser.NextToken();
    Parser.NextToken();
    // This call records offset 6, right behind b, as the end of the previous token. The two blanks
    // before c therefore stay out of both texts.
    Parser.NextToken();  // c: the texts end with b
    EXPECT_EQ(Parser.GetStatementText(), "a\r\n+ b");
    EXPECT_EQ(Parser.GetExpressionText(), "a+ b");
    EXPECT_EQ(Parser.GetText(), "a\r\n+ b  c");
    // Nine characters and the end mark.
    EXPECT_EQ(Parser.TextSize(), 10u);
}

TEST(LexerTest, SavedTokenSpansWhatWasReadAfterIt) {
    TExpressionParser Parser{TExpContext()};
    Parser.SetText("x NOT\n BETWEEN y", 2, 7);
    Parser.NextToken();
    Parser.NextToken();
    // Has to be called while NOT is current, before BETWEEN is read.
    Parser.SaveTokenPosition();
    Parser.NextToken();
    EXPECT_EQ(Parser.GetSavedTokenText(), "NOT\n BETWEEN");
    EXPECT_EQ(Parser.SavedLine(), 2u);
    // The saved token lies on the piece's first line, which starts at
    // column 7, while the current line starts at column 1.
    EXPECT_EQ(Parser.GetSavedTokenColumn(), 9);
    EXPECT_EQ(Parser.LineNo(), 3u);
    EXPECT_EQ(Parser.GetTokenColumn(), 2);
}

TEST(LexerTest, ClearTextLeavesNothingToRead) {
    TExpressionParser Parser{TExpContext()};
    Parser.SetText("a b", 1, 1);
    Parser.NextToken();
    Parser.ClearText();
    EXPECT_EQ(Parser.TextSize(), 0u);
    EXPECT_EQ(Parser.GetText(), "");
    // Without a text NextToken returns End at once and touches no position.
    EXPECT_EQ(Parser.NextToken(), ExpTokenType::End);
    EXPECT_EQ(Parser.GetTokenText(), "");
    EXPECT_EQ(Parser.GetStatementText(), "");
}

// ---- Parse errors ----

class LexerErrorTest : public ::testing::Test {
protected:
    // Raise reports through Engine(), so the engine has to stay in place for the whole test.
    // GoogleTest builds a new fixture, and with it this member, for each test.
    korvex::testing::InstalledEngine Engine;

    // A filter parser on Text with its first token read, unless reading it
    // is what fails.
    static void Filter(TExpressionParser& Parser, const std::string& Text) {
        Parser.ErrorCode = REZEZO_INVALIDFILTER;
        Parser.DatabaseName = "shop";
        Parser.TableName = "customer";
        Parser.Context = "filter expression";
        // Loads the text and reads nothing, so a test calls NextToken or ReadAll itself. Calling
        // it again on the same parser replaces the text and resets the positions, which lets one
        // test try several inputs.
        Parser.SetText(Text, 1, 1);
    }
    // Stops at the end token or when an error is thrown; the callers here expect the error.
    static void ReadAll(TExpressionParser& Parser) {
        while (Parser.NextToken() != ExpTokenType::End) {
        }
    }
};

TEST_F(LexerErrorTest, UnterminatedStringNamesTheLineUpToItsLastCharacter) {
    TExpressionParser Parser{TExpContext()};
    // The quote has offset 7, hence column 8. The scan meets the end mark at offset 11 and ends
    // the token one character before it, at offset 10, so the message shows 'ab and not 'abc.
    Filter(Parser, "Name = 'abc");
    const EREZEZOEngineError Error = CatchEngineError([&] { ReadAll(Parser); });
    EXPECT_STREQ(Error.what(),
                 "REZEZO Engine Error # 10051 Filter error for the table 'customer' - Expected ' but "
                 "instead found 'ab in filter expression at line 1, column 8");
    EXPECT_EQ(Error.ErrorCode, REZEZO_INVALIDFILTER);
    // ErrorMessage is the bare parser message, while what() puts the error code and the table
    // before it and the position after it.
    EXPECT_EQ(Error.ErrorMessage, "Expected ' but instead found 'ab in filter expression");
    EXPECT_EQ(Error.ErrorDatabaseName, "shop");
    EXPECT_EQ(Error.ErrorTableName, "customer");
    EXPECT_EQ(Error.ErrorLine, 1);
    EXPECT_EQ(Error.ErrorColumn, 8);
    // Raise passes empty strings for the names a parse error does not have.
    EXPECT_EQ(Error.ErrorServerName, "");
    EXPECT_EQ(Error.ErrorUserName, "");
    EXPECT_EQ(Error.ErrorFieldName, "");
    EXPECT_EQ(Error.ErrorIndexName, "");
    EXPECT_EQ(Error.ErrorProcedureName, "");
    EXPECT_EQ(Error.ErrorEventName, "");
    EXPECT_EQ(Parser.GetText(), "Name = 'abc");  // the text stays after an error
}

TEST_F(LexerErrorTest, UnterminatedNamesAndBracketsAtALineBreak) {
    TExpressionParser Parser{TExpContext()};
    // The line break ends the scan, so the quote on the second line is not reached and cannot
    // close the name.
    Filter(Parser, "\"ab\ncd\"");
    EXPECT_EQ(CatchEngineError([&] { ReadAll(Parser); }).ErrorMessage,
              "Expected \" but instead found \"a in filter expression");
    // The bracket has offset 2 and so column 3. The CR at offset 5 ends the scan, which leaves [a
    // as the token text.
    Filter(Parser, "x [ab\r");
    const EREZEZOEngineError Error = CatchEngineError([&] { ReadAll(Parser); });
    EXPECT_EQ(Error.ErrorMessage, "Expected ] but instead found [a in filter expression");
    EXPECT_EQ(Error.ErrorColumn, 3);
    // With nothing behind the quote the token text is empty, hence the two blanks in the message.
    // It still says "Expected", because the character at the token start is the quote and not the
    // end mark.
    Filter(Parser, "'");
    EXPECT_EQ(CatchEngineError([&] { ReadAll(Parser); }).ErrorMessage,
              "Expected ' but instead found  in filter expression");
}

TEST_F(LexerErrorTest, UnterminatedCommentNamesTheTextFromTheLastToken) {
    TExpressionParser Parser{TExpContext()};
    // No token has been read before the comment, so the text shown runs from offset 0, where
    // SetText put the token start.
    Filter(Parser, "/* abc");
    EREZEZOEngineError Error = CatchEngineError([&] { ReadAll(Parser); });
    EXPECT_EQ(Error.ErrorMessage, "Expected / but instead found /* abc in filter expression");
    EXPECT_EQ(Error.ErrorLine, 1);
    EXPECT_EQ(Error.ErrorColumn, 1);

    // Across lines the position stays that of the token the text starts at.
    Filter(Parser, "x\n  a /* b\n c");
    Error = CatchEngineError([&] { ReadAll(Parser); });
    EXPECT_EQ(Error.ErrorMessage, "Expected / but instead found a /* b\n c in filter expression");
    EXPECT_EQ(Error.ErrorLine, 2);
    EXPECT_EQ(Error.ErrorColumn, 3);
}

TEST_F(LexerErrorTest, MissingAtTheEndOfTheText) {
    TExpressionParser Parser{TExpContext()};
    Filter(Parser, "(a");
    Parser.NextToken();
    // The parenthesis is already current: ExpectToken checks the current token first and then
    // reads the next one.
    Parser.ExpectToken('(');
    EXPECT_TRUE(Parser.SkipToken(ExpTokenType::Identifier));
    EREZEZOEngineError Error = CatchEngineError([&] { Parser.ExpectToken(')'); });
    EXPECT_EQ(Error.ErrorMessage, "Missing ) in filter expression");
    // The end token starts at offset 2, one past the last character, which makes column 3.
    EXPECT_EQ(Error.ErrorColumn, 3);

    Filter(Parser, "");
    Parser.NextToken();
    Error = CatchEngineError([&] { Parser.RaiseExpected("expression", false); });
    EXPECT_EQ(Error.ErrorMessage, "Missing expression in filter expression");
    EXPECT_EQ(Error.ErrorLine, 1);
    EXPECT_EQ(Error.ErrorColumn, 1);
}

TEST_F(LexerErrorTest, ExpectedFormsAtTheCurrentAndTheSavedToken) {
    TExpressionParser Parser{TExpContext()};
    Filter(Parser, "a b\n c");
    Parser.NextToken();
    EXPECT_EQ(CatchEngineError([&] { Parser.CheckKeyword("FROM"); }).ErrorMessage,
              "Expected FROM but instead found a in filter expression");
    // ExpectToken raises before it advances, so a is still the current token and the next call
    // moves on to b.
    EXPECT_EQ(CatchEngineError([&] { Parser.ExpectToken(')'); }).ErrorMessage,
              "Expected ) but instead found a in filter expression");
    Parser.NextToken();
    Parser.SaveTokenPosition();
    Parser.NextToken();
    // With the saved token asked for, the text runs from b to the end of c, and the position is
    // that of b although c is current.
    EREZEZOEngineError Error = CatchEngineError([&] { Parser.RaiseExpected("operator", true); });
    EXPECT_EQ(Error.ErrorMessage, "Expected operator but instead found b\n c in filter expression");
    EXPECT_EQ(Error.ErrorLine, 1);
    EXPECT_EQ(Error.ErrorColumn, 3);
    Error = CatchEngineError([&] { Parser.RaiseInvalidExpression(false); });
    EXPECT_EQ(Error.ErrorMessage, "Invalid expression c found in filter expression");
    EXPECT_EQ(Error.ErrorLine, 2);
    EXPECT_EQ(Error.ErrorColumn, 2);
    EXPECT_EQ(CatchEngineError([&] { Parser.RaiseInvalidExpression(true); }).ErrorMessage,
              "Invalid expression b\n c found in filter expression");
    Error = CatchEngineError([&] { Parser.RaiseTooDeep(); });
    EXPECT_EQ(Error.ErrorMessage, "Expression nested too deeply in filter expression");
    EXPECT_EQ(Error.ErrorColumn, 2);
}

TEST_F(LexerErrorTest, SqlStatementsUseTheirOwnCodeAndForm) {
    TExpressionParser Parser{TExpContext()};
    // No table or database name is set here, so the error's table name stays empty.
    Parser.ErrorCode = REZEZO_SQLPARSE;
    Parser.Context = "SELECT SQL statement";
    Parser.SetText("Name = 'abc", 1, 1);
    const EREZEZOEngineError Error = CatchEngineError([&] {
        while (Parser.NextToken() != ExpTokenType::End) {
        }
    });
    EXPECT_STREQ(Error.what(),
                 "REZEZO Engine Error # 11949 SQL parsing error - Expected ' but instead found 'ab in "
                 "SELECT SQL statement at line 1, column 8");
    EXPECT_EQ(Error.ErrorTableName, "");
}

TEST_F(LexerErrorTest, MessagesAreCutToShortStrings) {
    TExpressionParser Parser{TExpContext()};
    // The 19 characters of "Invalid expression " leave room for 236 of the 300 letters within the
    // 255 that a short string keeps; the context at the end is cut off.
    Filter(Parser, std::string(300, 'n'));
    Parser.NextToken();
    const EREZEZOEngineError Error = CatchEngineError([&] { Parser.RaiseInvalidExpression(false); });
    EXPECT_EQ(Error.ErrorMessage.size(), 255u);
    EXPECT_EQ(Error.ErrorMessage.substr(0, 19), "Invalid expression ");
}

}  // namespace
}  // namespace rezezo
