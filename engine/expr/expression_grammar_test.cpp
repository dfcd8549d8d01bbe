/*
 * Checks how expression text becomes a tree by parsing short texts and comparing a compact dump of
 * the nodes with an expected string. The fixture starts an engine with a few registered functions,
 * and its parser is loaded with text and moved to the first token before an expression is asked
 * for. Large tables of rows cover function names, data types, operators, literals and error
 * messages, while single tests look at node text, positions, CASE and custom functions. SQL
 * constructs go through a fake statement that owns a main query, collects parameter markers and
 * creates sub-queries. The last part holds nesting and tree height to their limits on a chosen
 * stack and compares a parsed tree's byte stream with a stored file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/testing/exp_tree_dump.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"
#include "platform/os/stack_thread_testsupport.h"

namespace rezezo {
namespace {

using korvex::testing::HalfThreadStack;
using korvex::testing::RunWithStack;

using korvex::testing::CatchEngineError;
using korvex::testing::DumpExpressionTree;
using korvex::testing::InstalledEngine;
using korvex::testing::ParseFilterText;
using korvex::testing::TFakeDataQuery;
using korvex::testing::TFakeQueryStatement;
using korvex::testing::TTestFunction;
using namespace ParseFlags;

// The narrowest set used for successful parses: LIKE, BETWEEN, IN and IS NULL are admitted, while
// the error table shows SUM, t.Name, ? and a SELECT in brackets being refused under it. The error
// test also uses this exact value to tell filter rows from SQL rows.
constexpr TParseFlags Filter = AllowPredicates;
// A select list takes aggregates, stars and qualified names but lacks the parameter and sub-query
// flags.
constexpr TParseFlags SelectList = AllowAggregates | AllowStar | AllowPredicates | AllowQualifiedNames;
// A WHERE clause takes ? markers and sub-queries, but neither aggregates nor a star.
constexpr TParseFlags Where = AllowPredicates | AllowParameters | AllowSubQueries | AllowQualifiedNames;
constexpr TParseFlags Everything = 63;

// Every test runs with an engine that knows MYFUNC and ZERO, and a
// registration named UPPER that must never win over the built-in.
class GrammarTest : public ::testing::Test {
protected:
    // The body runs after both members exist, so the functions are registered after the parser is
    // built but before any text is parsed.
    GrammarTest() {
        std::vector<TTestFunction> Functions = korvex::testing::TestFunctions();
        // If this entry won over the built-in, UPPER(a) would dump as K8#98 with an f: name
        // instead of K8#31 t1, and the table row for UPPER would fail.
        Functions.push_back({"UPPER", TypeInteger, {TypeInteger}});
        korvex::testing::StartEngineWithFunctions(Installed.engine(), Functions);
    }

    // The parser as a filter sets it, with the given flags.
    TExpTreePtr Parse(std::string_view Text, TParseFlags Flags) {
        // These three values only shape errors: the code picks the message prefix, and the table
        // name and context are worked into the text, as in "Filter error for the table 'customer'
        // - ... in filter expression".
        Parser.ErrorCode = REZEZO_INVALIDFILTER;
        Parser.TableName = "customer";
        Parser.Context = "filter expression";
        Parser.SetText(Text, 1, 1);
        Parser.NextToken();
        return Parser.ParseExpression(Flags);
    }

    // The dump of Text parsed whole; the tree must be well formed.
    std::string ParseDump(std::string_view Text, TParseFlags Flags) {
        TExpTreePtr Tree = Parse(Text, Flags);
        // EXPECT is used because the ASSERT macros need a function returning void. A malformed
        // tree or leftover text therefore fails the test, but the dump is still built and
        // returned.
        EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None) << Text;
        // ParseExpression stops quietly at a token it cannot use, so "a b" yields just a. Without
        // this check a row could pass although half of its text was ignored.
        EXPECT_EQ(Parser.TokenType(), ExpTokenType::End) << Text << ": stopped at " << Parser.GetTokenText();
        return DumpExpressionTree(Tree.get());
    }

    InstalledEngine Installed;
    // The empty context means there is no query or statement behind this parser. Sub-queries are
    // refused for that reason, even when the flags admit them.
    TExpressionParser Parser{TExpContext()};
};

// One row: the text, the flags it is parsed with and the whole expected dump. In a dump, K is the
// node kind, # the operator or function code, t the data type with an optional subtype after a
// dot, s the size, v a literal's value and c a column name.
struct TTreeCase {
    std::string Text;
    TParseFlags Flags;
    std::string Dump;
};

// GoogleTest finds this overload through the namespace of the row type, so it has to stay beside
// the struct. A failing row is then shown by its expression text and not as raw bytes.
void PrintTo(const TTreeCase& Case, std::ostream* Out) { *Out << Case.Text; }

// GoogleTest takes only letters, digits and underscores in a parameter name and wants each one
// unique, which the expression texts cannot offer. The index serves instead, so a row inserted in
// the middle renumbers the cases after it.
std::string CaseName(const ::testing::TestParamInfo<TTreeCase>& Info) {
    return "Case" + std::to_string(Info.index);
}

// ---- Every name and data type ----

class FunctionTableTest : public GrammarTest, public ::testing::WithParamInterface<TTreeCase> {};

// ParseDump adds two checks to the comparison: the tree is well formed and the text was used up to
// its end.
TEST_P(FunctionTableTest, BuildsTheNodeOfTheName) {
    EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Flags), GetParam().Dump);
}

// The dump of the bare column a, the operand in nearly all rows of the table below.
const char* A = "K5 c:a";

// Builds the expected dump of a function node. Fn(46, " t1", {A, Two}) gives "K8#46 t1 [K5 c:a, K6
// t6 s4 v:2]". With no arguments the brackets are left out, so PI expects just "K8#85 t7 s8".
std::string Fn(int Code, const std::string& Result, const std::vector<std::string>& Arguments) {
    std::string Dump = "K8#" + std::to_string(Code) + Result;
    if (Arguments.empty()) return Dump;
    Dump += " [";
    for (std::size_t i = 0; i < Arguments.size(); ++i) Dump += (i ? ", " : "") + Arguments[i];
    return Dump + "]";
}

const std::string Two = "K6 t6 s4 v:2";
const std::string Str = "";
// Result types carry their own leading space because Fn appends them straight to the code. A
// function whose row passes an empty result, such as ABS or SUM, gets no type from the parser.
const std::string Int4 = " t6 s4";
const std::string Float8 = " t7 s8";
const std::string Large8 = " t18 s8";
const std::string Text1 = " t1";

// Aliases share a code: LTRIM is TRIM(LEADING) with a blank as the characters to trim, and those
// characters come before the operand in the arguments. CAST puts the target type on its own node
// and keeps the numbers in brackets as further arguments, so DECIMAL(10,2) yields the operand, 10
// and 2. CASE always holds two lists, conditions under 107 and results under 108. PI and RAND work
// with or without brackets.
INSTANTIATE_TEST_SUITE_P(
    Grammar, FunctionTableTest,
    ::testing::ValuesIn(std::vector<TTreeCase>{
        {"SUM(a)", AllowAggregates, Fn(21, "", {A})},
        {"RUNSUM(a)", AllowAggregates, Fn(22, "", {A})},
        {"AVG(a)", AllowAggregates, Fn(26, "", {A})},
        {"STDDEV(a)", AllowAggregates, Fn(27, "", {A})},
        {"MIN(a)", AllowAggregates, Fn(24, "", {A})},
        {"MAX(a)", AllowAggregates, Fn(25, "", {A})},
        {"COUNT(a)", AllowAggregates, Fn(23, "", {A})},
        {"COUNT(*)", AllowAggregates, Fn(23, "", {"K5 c:*"})},
        {"LOWER(a)", Filter, Fn(32, Text1, {A})},
        {"lcase(a)", Filter, Fn(32, Text1, {A})},
        {"UPPER(a)", Filter, Fn(31, Text1, {A})},
        {"UCase(a)", Filter, Fn(31, Text1, {A})},
        {"LEFT(a FOR 2)", Filter, Fn(46, Text1, {A, Two})},
        {"RIGHT(a, 2)", Filter, Fn(47, Text1, {A, Two})},
        {"REPEAT(a FOR 2)", Filter, Fn(48, Text1, {A, Two})},
        {"CONCAT(a WITH 2)", Filter, Fn(49, Text1, {A, Two})},
        {"LENGTH(a)", Filter, Fn(45, Int4, {A})},
        {"SUBSTRING(a FROM 2)", Filter, Fn(38, Text1, {A, Two})},
        {"SUBSTRING(a FROM 2 FOR 2)", Filter, Fn(38, Text1, {A, Two, Two})},
        {"REPLACE(a WITH 2 IN 2)", Filter, Fn(39, Text1, {A, Two, Two})},
        {"POS(a IN 2)", Filter, Fn(40, Int4, {A, Two})},
        {"POSITION(a, 2)", Filter, Fn(40, Int4, {A, Two})},
        {"OCCURS(a IN 2)", Filter, Fn(41, Int4, {A, Two})},
        {"CAST(a AS INTEGER)", Filter, Fn(50, " t6", {A})},
        {"TRIM(LEADING 'x' FROM a)", Filter, Fn(42, Text1, {"K6 t1 s2 v:'x'", A})},
        {"TRIM(TRAILING 'x' FROM a)", Filter, Fn(43, Text1, {"K6 t1 s2 v:'x'", A})},
        {"TRIM(BOTH 'x' FROM a)", Filter, Fn(44, Text1, {"K6 t1 s2 v:'x'", A})},
        {"ALLTRIM(a)", Filter, Fn(44, Text1, {"K6 t1 s2 v:' '", A})},
        {"LTRIM(a)", Filter, Fn(42, Text1, {"K6 t1 s2 v:' '", A})},
        {"RTRIM(a)", Filter, Fn(43, Text1, {"K6 t1 s2 v:' '", A})},
        {"EXTRACT(YEAR FROM a)", Filter, Fn(51, Int4, {A})},
        {"EXTRACT(MONTH, a)", Filter, Fn(52, Int4, {A})},
        {"EXTRACT(WEEK FROM a)", Filter, Fn(53, Int4, {A})},
        {"EXTRACT(DAY FROM a)", Filter, Fn(54, Int4, {A})},
        {"EXTRACT(DAYOFWEEK FROM a)", Filter, Fn(55, Int4, {A})},
        {"EXTRACT(DAYOFYEAR FROM a)", Filter, Fn(56, Int4, {A})},
        {"EXTRACT(HOUR FROM a)", Filter, Fn(57, Int4, {A})},
        {"EXTRACT(MINUTE FROM a)", Filter, Fn(58, Int4, {A})},
        {"EXTRACT(SECOND FROM a)", Filter, Fn(59, Int4, {A})},
        {"EXTRACT(MSECOND FROM a)", Filter, Fn(60, Int4, {A})},
        {"YEARSFROMMSECS(a)", Filter, Fn(61, Int4, {A})},
        {"DAYSFROMMSECS(a)", Filter, Fn(62, Int4, {A})},
        {"HOURSFROMMSECS(a)", Filter, Fn(63, Int4, {A})},
        {"MINSFROMMSECS(a)", Filter, Fn(64, Int4, {A})},
        {"SECSFROMMSECS(a)", Filter, Fn(65, Int4, {A})},
        {"MSECSFROMMSECS(a)", Filter, Fn(66, Int4, {A})},
        {"ABS(a)", Filter, Fn(70, "", {A})},
        {"ROUND(a)", Filter, Fn(71, "", {A})},
        {"ROUND(a TO 2)", Filter, Fn(71, "", {A, Two})},
        {"MOD(a, 2)", Filter, Fn(72, "", {A, Two})},
        {"ACOS(a)", Filter, Fn(73, Float8, {A})},
        {"ASIN(a)", Filter, Fn(74, Float8, {A})},
        {"ATAN(a)", Filter, Fn(75, Float8, {A})},
        {"ATAN2(a, 2)", Filter, Fn(76, Float8, {A, Two})},
        {"CEILING(a)", Filter, Fn(77, Large8, {A})},
        {"CEIL(a)", Filter, Fn(77, Large8, {A})},
        {"COS(a)", Filter, Fn(78, Float8, {A})},
        {"COT(a)", Filter, Fn(79, Float8, {A})},
        {"DEGREES(a)", Filter, Fn(80, Float8, {A})},
        {"EXP(a)", Filter, Fn(81, Float8, {A})},
        {"FLOOR(a)", Filter, Fn(82, Large8, {A})},
        {"LOG(a)", Filter, Fn(83, Float8, {A})},
        {"LOG10(a)", Filter, Fn(84, Float8, {A})},
        {"PI", Filter, Fn(85, Float8, {})},
        {"PI()", Filter, Fn(85, Float8, {})},
        {"POWER(a TO 2)", Filter, Fn(86, Float8, {A, Two})},
        {"RADIANS(a)", Filter, Fn(87, Float8, {A})},
        {"RAND", Filter, Fn(88, Float8, {})},
        {"RAND()", Filter, Fn(88, Float8, {})},
        {"RAND(5)", Filter, Fn(88, Float8, {"K6 t6 s4 v:5"})},
        {"RAND(RANGE 5)", Filter, Fn(88, Float8, {"K6 t6 s4 v:5"})},
        {"SIGN(a)", Filter, Fn(89, Int4, {A})},
        {"SIN(a)", Filter, Fn(90, Float8, {A})},
        {"SQRT(a)", Filter, Fn(91, Float8, {A})},
        {"TAN(a)", Filter, Fn(92, Float8, {A})},
        {"TRUNCATE(a)", Filter, Fn(93, "", {A})},
        {"TRUNC(a, 2)", Filter, Fn(93, "", {A, Two})},
        // IF admits predicates of its own; its arguments keep the star.
        {"IF(a LIKE 'x' THEN * ELSE 2)", AllowStar,
         Fn(67, "", {"K4#28 t4 [K5 c:a, K6 t1 s2 v:'x']", "K5 c:*", Two})},
        {"IFNULL(a THEN 2 ELSE 2)", Filter, Fn(69, "", {A, Two, Two})},
        {"NULLIF(a, 2)", Filter, Fn(105, "", {A, Two})},
        {"CASE WHEN a THEN 2 END", Filter, Fn(106, "", {Fn(107, "", {A}), Fn(108, "", {Two, "K6 null"})})},
        {"COALESCE(a)", Filter, Fn(68, "", {A})},
        {"COALESCE(a, 2, a = 2)", Filter, Fn(68, "", {A, Two, "K2#3 t4 [K5 c:a, K6 t6 s4 v:2]"})},
        {"TEXTSEARCH('x' IN a)", Filter, Fn(94, " t4", {"K6 t1 s2 v:'x'", A})},
        {"TEXTOCCURS('x', a)", Filter, Fn(95, " t12", {"K6 t1 s2 v:'x'", A})},
        {"LASTAUTOINC(a)", Filter, Fn(96, Int4, {A})},
        {"IDENT_CURRENT('t')", Filter, Fn(97, Int4, {"K6 t1 s2 v:'t'"})},
        {"CURRENT_DATE", Filter, Fn(99, " t2 s4", {})},
        {"CURRENT_TIME()", Filter, Fn(100, " t10 s4", {})},
        {"CURRENT_TIMESTAMP", Filter, Fn(101, " t11 s8", {})},
        {"CURRENT_GUID()", Filter, Fn(102, " t1 s39", {})},
        {"TRUE", Filter, "K6 t4 s2 v:TRUE"},
        {"false", Filter, "K6 t4 s2 v:FALSE"},
        {"NULL", Filter, "K6 null"},
        // The data types, read into the CAST node.
        {"CAST(a AS SMALLINT)", Filter, Fn(50, " t5", {A})},
        {"CAST(a AS WORD)", Filter, Fn(50, " t12", {A})},
        {"CAST(a AS INT)", Filter, Fn(50, " t6", {A})},
        {"CAST(a AS INTEGER IDENTITY)", Filter, Fn(50, " t6.29", {A})},
        {"CAST(a AS INT IDENTITY)", Filter, Fn(50, " t6.29", {A})},
        {"CAST(a AS LARGEINT)", Filter, Fn(50, " t18", {A})},
        {"CAST(a AS AUTOINC)", Filter, Fn(50, " t6.29", {A})},
        {"CAST(a AS DECIMAL)", Filter, Fn(50, " t8", {A})},
        {"CAST(a AS DECIMAL(10,2))", Filter, Fn(50, " t8", {A, "K6 t6 s4 v:10", Two})},
        {"CAST(a AS NUMERIC(10, 2))", Filter, Fn(50, " t8", {A, "K6 t6 s4 v:10", Two})},
        {"CAST(a AS FLOAT)", Filter, Fn(50, " t7", {A})},
        {"CAST(a AS FLOAT(10, 2))", Filter, Fn(50, " t7", {A, "K6 t6 s4 v:10", Two})},
        {"CAST(a AS MONEY)", Filter, Fn(50, " t7.21", {A})},
        {"CAST(a AS CHARACTER(10))", Filter, Fn(50, " t1.31", {A, "K6 t6 s4 v:10"})},
        {"CAST(a AS CHAR(10))", Filter, Fn(50, " t1.31", {A, "K6 t6 s4 v:10"})},
        {"CAST(a AS VARCHAR(10))", Filter, Fn(50, " t1", {A, "K6 t6 s4 v:10"})},
        {"CAST(a AS WIDECHAR(10))", Filter, Fn(50, " t1.32", {A, "K6 t6 s4 v:10"})},
        {"CAST(a AS GUID)", Filter, Fn(50, " t1.50", {A})},
        {"CAST(a AS BYTES(2))", Filter, Fn(50, " t9", {A, Two})},
        {"CAST(a AS BINARY(2))", Filter, Fn(50, " t9", {A, Two})},
        {"CAST(a AS VARBYTES(2))", Filter, Fn(50, " t15", {A, Two})},
        {"CAST(a AS VARBINARY(2))", Filter, Fn(50, " t15", {A, Two})},
        {"CAST(a AS DATE)", Filter, Fn(50, " t2", {A})},
        {"CAST(a AS TIME)", Filter, Fn(50, " t10", {A})},
        {"CAST(a, TIMESTAMP)", Filter, Fn(50, " t11", {A})},
        {"CAST(a AS BOOLEAN)", Filter, Fn(50, " t4", {A})},
        {"CAST(a AS BOOL)", Filter, Fn(50, " t4", {A})},
        {"CAST(a AS BIT)", Filter, Fn(50, " t4", {A})},
        {"CAST(a AS BLOB)", Filter, Fn(50, " t3", {A})},
        {"CAST(a AS LONGVARBINARY)", Filter, Fn(50, " t3", {A})},
        {"CAST(a AS LONGVARCHAR)", Filter, Fn(50, " t3.22", {A})},
        {"CAST(a AS MEMO)", Filter, Fn(50, " t3.22", {A})},
        {"CAST(a AS GRAPHIC)", Filter, Fn(50, " t3.26", {A})},
    }),
    CaseName);

// The two spellings place their arguments at different columns, so equality here concerns
// structure and values and not source position. The last pair even differs in function name, since
// ALLTRIM and TRIM(BOTH) build the same node.
TEST_F(GrammarTest, KeywordAndCommaFormsGiveEqualTrees) {
    const std::pair<const char*, const char*> Pairs[] = {
        {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING(s, 2, 3)"},
        {"TRIM(BOTH 'x' FROM Name)", "TRIM(BOTH 'x', Name)"},
        {"LEFT(s FOR 2)", "LEFT(s, 2)"},
        {"CONCAT(s WITH t)", "CONCAT(s, t)"},
        {"REPLACE(s WITH t IN u)", "REPLACE(s, t, u)"},
        {"OCCURS(s IN t)", "OCCURS(s, t)"},
        {"CAST(s AS DATE)", "CAST(s, DATE)"},
        {"EXTRACT(DAY FROM s)", "EXTRACT(DAY, s)"},
        {"ROUND(s TO 2)", "ROUND(s, 2)"},
        {"POWER(s TO 2)", "POWER(s, 2)"},
        {"IF(s THEN 1 ELSE 2)", "IF(s, 1, 2)"},
        {"TEXTSEARCH(s IN t)", "TEXTSEARCH(s, t)"},
        // The parser's blank equals a written one.
        {"ALLTRIM(Name)", "TRIM(BOTH ' ' FROM Name)"},
    };
    for (const auto& [Keywords, Commas] : Pairs) {
        // The first tree is still held while the same parser is given another text, so a finished
        // tree must not depend on what the parser is reading.
        TExpTreePtr First = Parse(Keywords, Filter);
        TExpTreePtr Second = Parse(Commas, Filter);
        EXPECT_TRUE(ExpressionTreesEqual(First.get(), Second.get())) << Keywords;
    }
    // Unequal trees are told apart, so the check above can fail.
    EXPECT_FALSE(ExpressionTreesEqual(Parse("LEFT(s, 2)", Filter).get(), Parse("RIGHT(s, 2)", Filter).get()));
}

// Brackets or double quotes turn a function name into a column name, which is how a column called
// Left or PI stays reachable. Blanks just inside the brackets are dropped, while the one within
// the name is kept.
TEST_F(GrammarTest, NamesAreFunctionsOnlyAsPlainIdentifiers) {
    EXPECT_EQ(ParseDump("[Left] = 1", Filter), "K2#3 t4 [K5 c:Left, K6 t6 s4 v:1]");
    EXPECT_EQ(ParseDump("\"PI\"", Filter), "K5 c:PI");
    EXPECT_EQ(ParseDump("[ Order Date ]", Filter), "K5 c:Order Date");
    // The doubled brackets matter. A built-in's argument does not admit a comparison directly, so
    // UPPER(a = b) is an error at the equals sign, but an inner pair of brackets starts a full
    // expression again.
    EXPECT_EQ(ParseDump("UPPER((a = b))", Filter), "K8#31 t1 [K2#3 t4 [K5 c:a, K5 c:b]]");
    // A byte above 127 may start an identifier. The literal is split in two because a hex escape
    // takes as many hex digits as follow it, and the a of "as" would be read as part of the
    // number.
    EXPECT_EQ(ParseDump("\xC8" "as", Filter), "K5 c:\xC8" "as");
}

TEST_F(GrammarTest, ParseDataTypeAlone) {
    TExpTreePtr Token(new TExpToken);
    Parser.ErrorCode = REZEZO_SQLPARSE;
    Parser.SetText("VARCHAR(20) rest", 1, 1);
    Parser.NextToken();
    // ASSERT stops the test here, since the checks below read what this call stored in the token.
    // The type goes into the caller's token, and the numbers in brackets are appended as arguments
    // from index 1 on.
    ASSERT_TRUE(Parser.ParseDataType(*Token, 0, false));
    EXPECT_EQ(Token->DataType, TypeString);
    ASSERT_EQ(Token->ArgumentCount(), 2);
    EXPECT_EQ(Token->GetArgument(0), nullptr);  // a CAST's operand would go here
    EXPECT_EQ(DumpExpressionTree(Token->GetArgument(1)), "K6 t6 s4 v:20");
    // After the closing bracket the next token is current but not consumed, so a caller can go on
    // with its own clause. IsKeyword only looks at it, which is why the same question can be asked
    // again further down.
    EXPECT_TRUE(Parser.IsKeyword("rest"));

    // Optional and no type: nothing consumed.
    TExpToken None;
    EXPECT_FALSE(Parser.ParseDataType(None, 0, true));
    EXPECT_TRUE(Parser.IsKeyword("rest"));
    EXPECT_EQ(None.ArgumentCount(), 0);
    Parser.Context = "CREATE TABLE SQL statement";
    // A type that is required but absent raises an error naming the token found. The context set
    // just above becomes the tail of the message after "in".
    const EREZEZOEngineError Error = CatchEngineError([&] { Parser.ParseDataType(None, 0, false); });
    EXPECT_EQ(Error.ErrorMessage, "Expected SQL data type but instead found rest in CREATE TABLE SQL statement");
}

// ---- Operators and literals ----

struct TOperatorCase {
    std::string Text;
    std::string Dump;
    // The source text the root node must carry. For operators of two words or signs it is the
    // stretch as written, so "a NOT  BETWEEN 1 AND 2" expects both blanks and "a | | b" expects "|
    // |".
    std::string RootText;
    std::string LeftCurrent = "";  // the token left current; the end by default
};

void PrintTo(const TOperatorCase& Case, std::ostream* Out) { *Out << Case.Text; }

class OperatorTableTest : public GrammarTest, public ::testing::WithParamInterface<TOperatorCase> {};

// ParseDump would not do here, because some rows stop before the end. "a = b = c" yields only a =
// b and leaves the second equals sign current, as comparisons do not chain. Operators of one level
// group from the left: "a - b / c MOD d" becomes a - ((b / c) MOD d). NOT binds looser than a
// comparison, so "NOT a = b" negates the whole comparison.
TEST_P(OperatorTableTest, NestsAsPrecedenceSays) {
    const TOperatorCase& Case = GetParam();
    TExpTreePtr Tree = Parse(Case.Text, Filter);
    EXPECT_EQ(DumpExpressionTree(Tree.get()), Case.Dump);
    EXPECT_EQ(Tree->Text, Case.RootText);
    EXPECT_EQ(Parser.GetTokenText(), Case.LeftCurrent);
    EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
}

// Integer literals widen with their value: 2147483647 is the last to take 4 bytes, 2147483648
// takes 8, and 9223372036854775808 no longer fits and becomes floating point. A minus sign is a
// separate unary node over a positive literal. A string's size is one more than its length, so 'x'
// has 2 and 'It''s' has 5. The empty string literal is null, whereas #0 is a string of one zero
// character.
INSTANTIATE_TEST_SUITE_P(
    Grammar, OperatorTableTest,
    ::testing::ValuesIn(std::vector<TOperatorCase>{
        {"NOT a = b", "K1#9 t4 [K2#3 t4 [K5 c:a, K5 c:b]]", "NOT"},
        {"-a * b", "K2#19 [K1#15 [K5 c:a], K5 c:b]", "*"},
        {"a + b * c", "K2#17 [K5 c:a, K2#19 [K5 c:b, K5 c:c]]", "+"},
        {"a - b / c MOD d", "K2#18 [K5 c:a, K2#72 [K2#20 [K5 c:b, K5 c:c], K5 c:d]]", "-"},
        {"a OR b AND c", "K2#11 t4 [K5 c:a, K2#10 t4 [K5 c:b, K5 c:c]]", "OR"},
        {"a AND NOT b OR c", "K2#11 t4 [K2#10 t4 [K5 c:a, K1#9 t4 [K5 c:b]], K5 c:c]", "OR"},
        {"a || b", "K2#17 [K5 c:a, K5 c:b]", "||"},
        {"a | | b", "K2#17 [K5 c:a, K5 c:b]", "| |"},
        {"1 + a", "K2#17 t6 [K6 t6 s4 v:1, K5 c:a]", "+"},  // typed as the left operand
        {"+a", "K1#16 [K5 c:a]", "+a"},
        {"a = b", "K2#3 t4 [K5 c:a, K5 c:b]", "="},
        {"a <> b", "K2#4 t4 [K5 c:a, K5 c:b]", "<>"},
        {"a < > b", "K2#4 t4 [K5 c:a, K5 c:b]", "< >"},
        {"a >< b", "K2#4 t4 [K5 c:a, K5 c:b]", "><"},
        {"a > b", "K2#5 t4 [K5 c:a, K5 c:b]", ">"},
        {"a < b", "K2#6 t4 [K5 c:a, K5 c:b]", "<"},
        {"a >= b", "K2#7 t4 [K5 c:a, K5 c:b]", ">="},
        {"a <= b", "K2#8 t4 [K5 c:a, K5 c:b]", "<="},
        {"a = b = c", "K2#3 t4 [K5 c:a, K5 c:b]", "=", "="},
        {"x IS NULL", "K2#3 t4 [K5 c:x, K6 null]", "IS NULL"},
        {"x IS NOT NULL", "K2#4 t4 [K5 c:x, K6 null]", "IS NOT NULL"},
        {"a LIKE 'x%' ESCAPE '!'", "K4#28 t4 [K5 c:a, K6 t1 s3 v:'x%', K6 t1 s2 v:'!']", "LIKE"},
        {"a NOT LIKE 'x'", "K4#35 t4 [K5 c:a, K6 t1 s2 v:'x']", "NOT LIKE"},
        {"a BETWEEN 1 AND b + 1", "K4#33 t4 [K5 c:a, K6 t6 s4 v:1, K2#17 [K5 c:b, K6 t6 s4 v:1]]", "BETWEEN"},
        {"a NOT  BETWEEN 1 AND 2", "K4#34 t4 [K5 c:a, K6 t6 s4 v:1, K6 t6 s4 v:2]", "NOT  BETWEEN"},
        {"a IN (1)", "K4#29 t4 [K5 c:a, K6 t6 s4 v:1]", "IN"},
        {"a NOT IN (1, 2)", "K4#36 t4 [K5 c:a, K6 t6 s4 v:1, K6 t6 s4 v:2]", "NOT IN"},
        {"2147483647", "K6 t6 s4 v:2147483647", "2147483647"},
        {"2147483648", "K6 t18 s8 v:2147483648", "2147483648"},
        {"9223372036854775807", "K6 t18 s8 v:9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "K6 t7 s8 v:9.22337203685478E18", "9223372036854775808"},
        {"-5", "K1#15 t6 [K6 t6 s4 v:5]", "-5"},
        {"- 5", "K1#15 t6 [K6 t6 s4 v:5]", "-5"},
        {"1.5", "K6 t7 s8 v:1.5", "1.5"},
        {".5", "K6 t7 s8 v:0.5", ".5"},
        {"1E+3", "K6 t7 s8 v:1000", "1E+3"},
        {"''", "K6 t1 s1 null", "''"},
        {"'It''s'", "K6 t1 s5 v:'It's'", "'It''s'"},
        {"#0", "K6 t1 s2 v:''", "#0"},
        {"#65", "K6 t1 s2 v:'A'", "#65"},
        {"#255", "K6 t1 s2 v:'\xFF'", "#255"},
        {"TRUE AND a", "K2#10 t4 [K6 t4 s2 v:TRUE, K5 c:a]", "AND"},
        {"a b", "K5 c:a", "a", "b"},  // what follows is the caller's business
    }),
    [](const ::testing::TestParamInfo<TOperatorCase>& Info) { return "Case" + std::to_string(Info.index); });

TEST_F(GrammarTest, NodesCarryTheirTextAndPosition) {
    TExpTreePtr Tree = Parse("a\n  <= ( b  +\n1 )", Filter);
    // The pointers followed below rest on this shape, so a mismatch has to end the test here.
    ASSERT_EQ(DumpExpressionTree(Tree.get()), "K2#8 t4 [K5 c:a, K2#17 [K5 c:b, K6 t6 s4 v:1]]");
    EXPECT_EQ(Tree->Text, "<=");
    EXPECT_EQ(Tree->Line, 2);
    EXPECT_EQ(Tree->Column, 3);
    EXPECT_EQ(Tree->Left->Line, 1);
    EXPECT_EQ(Tree->Left->Column, 1);
    EXPECT_EQ(Tree->Right->Text, "+");
    // Columns count from 1 and restart after each line break. In "  <= ( b  +" the b is at column
    // 8 and the plus, after two blanks, at column 11.
    EXPECT_EQ(Tree->Right->Column, 11);
    EXPECT_EQ(Tree->Right->Right->Line, 3);
    EXPECT_EQ(Tree->Right->Right->Column, 1);
    EXPECT_EQ(Tree->Right->Right->Text, "1");

    Tree = Parse("'a''b' + [x y]", Filter);
    // Node text keeps quotes and brackets as written, while the dump shows the decoded value or
    // the bare name.
    EXPECT_EQ(Tree->Left->Text, "'a''b'");
    EXPECT_EQ(Tree->Right->Text, "[x y]");
    Tree = Parse("ALLTRIM(n)", Filter);
    EXPECT_EQ(Tree->Text, "ALLTRIM");
    // The blank supplied by the parser has no source text, so its text is the plain character
    // without quotes. A written ' ' would keep them.
    EXPECT_EQ(Tree->GetArgument(0)->Text, " ");
}

// ---- Errors ----

struct TErrorCase {
    std::string Text;
    // The message without its tail. The test appends " in " and the context, so a row must not
    // contain them.
    std::string Message;
    std::int32_t Line;
    std::int32_t Column;
    // Any value other than Filter sends the row through the SQL path, including 0, which admits no
    // predicates at all. A row meant for the SQL form therefore cannot use the filter's own flags.
    TParseFlags Flags = Filter;  // other flags: the SQL form
    // Only read on the SQL path; filter rows always expect "filter expression".
    std::string Context = "SQL statement";
};

void PrintTo(const TErrorCase& Case, std::ostream* Out) { *Out << Case.Text; }

class ErrorTableTest : public GrammarTest, public ::testing::WithParamInterface<TErrorCase> {};

// Each row checks both the fields of the error and the full text from what(). The fields keep
// message, line and column apart, while what() joins the code, a prefix that depends on the code,
// the message and the position.
TEST_P(ErrorTableTest, RaisesWithMessageAndPosition) {
    const TErrorCase& Case = GetParam();
    if (Case.Flags != Filter) {
        // The same text under the SQL statement's code and context.
        TFakeQueryStatement Statement;
        Statement.Parser.DatabaseName = "shop";
        Statement.Parser.Context = Case.Context;
        const EREZEZOEngineError SQLError =
            CatchEngineError([&] { Statement.ParseText(Case.Text, Case.Flags); });
        const std::string Message = Case.Message + " in " + Case.Context;
        EXPECT_EQ(SQLError.ErrorMessage, Message);
        EXPECT_EQ(std::string(SQLError.what()), "REZEZO Engine Error # 11949 SQL parsing error - " + Message +
                                                    " at line " + std::to_string(Case.Line) + ", column " +
                                                    std::to_string(Case.Column));
        EXPECT_EQ(SQLError.ErrorDatabaseName, "shop");
        // An SQL statement's parser has no table name to report, unlike a filter's.
        EXPECT_EQ(SQLError.ErrorTableName, "");
        // After the error the parser must again point at the main query, or nodes of the next
        // parse would be tied to the wrong one.
        EXPECT_EQ(Statement.Parser.Query, TExpContext(static_cast<TDataQuery*>(&Statement.MainQuery())));
        return;
    }
    Parser.DatabaseName = "shop";
    // Only the database name is set in this test; the filter's code, table name and context are
    // expected in the error all the same.
    const EREZEZOEngineError Error = CatchEngineError([&] { ParseFilterText(Parser, Case.Text); });
    const std::string Message = Case.Message + " in filter expression";
    EXPECT_EQ(Error.ErrorCode, REZEZO_INVALIDFILTER);
    EXPECT_EQ(Error.ErrorMessage, Message);
    EXPECT_EQ(Error.ErrorLine, Case.Line);
    EXPECT_EQ(Error.ErrorColumn, Case.Column);
    EXPECT_EQ(Error.ErrorDatabaseName, "shop");
    EXPECT_EQ(Error.ErrorTableName, "customer");
    EXPECT_EQ(std::string(Error.what()), "REZEZO Engine Error # 10051 Filter error for the table 'customer' - " +
                                             Message + " at line " + std::to_string(Case.Line) + ", column " +
                                             std::to_string(Case.Column));
}

// When the text ends too early the message is "Missing" and the position is one past the last
// character: "ROUND(a TO 1" has 12 characters and reports column 13. After a trailing line break
// that is column 1 of the next line. Otherwise the position is that of the token named in the
// message, so "t.Name = 1" points at the dot in column 2. Where a keyword or a comma would do, the
// message offers both.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ErrorTableTest,
    ::testing::ValuesIn(std::vector<TErrorCase>{
        {"1.2.3", "Expected numeric expression but instead found 1.2.3", 1, 1},
        {"1e", "Expected numeric expression but instead found 1e", 1, 1},
        {"a = 1e400", "Expected numeric expression but instead found 1e400", 1, 5},
        {"SUM(x) > 1", "Invalid expression SUM found", 1, 1},
        {"t.Name = 1", "Invalid expression . found", 1, 2},
        {"x IN (SELECT a FROM t)", "Invalid expression SELECT found", 1, 7},
        {"a = ?", "Invalid expression ? found", 1, 5},
        {"Left = 1", "Expected ( but instead found =", 1, 6},
        {"UPPER(a = b)", "Expected ) but instead found =", 1, 9},
        {"a NOT b", "Expected expression but instead found b", 1, 7},
        {"PI(1)", "Expected ) but instead found 1", 1, 4},
        {"CASE a WHEN 1 THEN", "Missing expression", 1, 19},
        {"COUNT(*)", "Invalid expression COUNT found", 1, 1},
        {"SUM(*)", "Invalid expression * found", 1, 5, AllowAggregates},
        {"CAST(a AS CHAR)", "Expected ( but instead found )", 1, 15},
        {"MYFUNC(1)", "Expected , but instead found )", 1, 9},
        {"#256", "Expected character constant but instead found #256", 1, 1},
        {"a = #", "Expected character constant but instead found #", 1, 5},
        {"a |b", "Expected | but instead found b", 1, 4},
        {"x IS 5", "Expected NULL or NOT but instead found 5", 1, 6},
        {"x IS NOT 5", "Expected NULL but instead found 5", 1, 10},
        {"CASE 1 END", "Expected WHEN but instead found END", 1, 8},
        {"CASE WHEN a 1 END", "Expected THEN but instead found 1", 1, 13},
        {"CASE WHEN a THEN 1", "Missing END", 1, 19},
        {"x BETWEEN 1 OR 2", "Expected AND but instead found OR", 1, 13},
        {"* + 1", "Invalid expression * + found", 1, 1, SelectList, "SELECT SQL statement"},
        {"t.* = 1", "Invalid expression t.* = found", 1, 1, SelectList, "SELECT SQL statement"},
        {"t.*", "Invalid expression * found", 1, 3, AllowQualifiedNames},
        {"t.'x'", "Expected identifier but instead found 'x'", 1, 3, AllowQualifiedNames},
        {"*", "Invalid expression * found", 1, 1},
        {"a LIKE 'x'", "Invalid expression LIKE found", 1, 3, 0},
        {"a NOT BETWEEN 1 AND 2", "Invalid expression NOT BETWEEN found", 1, 3, 0},
        {"a IS NOT NULL", "Invalid expression IS NOT NULL found", 1, 3, 0},
        {"ZERO", "Missing (", 1, 5},
        {"", "Missing expression", 1, 1},
        {"(a", "Missing )", 1, 3},
        {"a =\n  (b\n", "Missing )", 3, 1},
        {"- -a", "Expected expression but instead found -", 1, 3},
        {"a IN 1", "Expected ( but instead found 1", 1, 6},
        {"a IN ()", "Expected expression but instead found )", 1, 7},
        {"EXTRACT(CENTURY FROM a)",
         "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead "
         "found CENTURY",
         1, 9},
        {"TRIM(a)", "Expected LEADING, TRAILING, or BOTH but instead found a", 1, 6},
        {"TRIM(BOTH 'x' a)", "Expected FROM or , but instead found a", 1, 15},
        {"LEFT(a 2)", "Expected FOR or , but instead found 2", 1, 8},
        {"CONCAT(a 2)", "Expected WITH or , but instead found 2", 1, 10},
        {"SUBSTRING(a 2)", "Expected FROM or , but instead found 2", 1, 13},
        {"REPLACE(a, b c)", "Expected IN or , but instead found c", 1, 14},
        {"POS(a b)", "Expected IN or , but instead found b", 1, 7},
        {"CAST(a b)", "Expected AS or , but instead found b", 1, 8},
        {"CAST(a AS FOO)", "Expected SQL data type but instead found FOO", 1, 11},
        {"POWER(a b)", "Expected TO or , but instead found b", 1, 9},
        {"IF(a b)", "Expected THEN or , but instead found b", 1, 6},
        {"IFNULL(a, b c)", "Expected ELSE or , but instead found c", 1, 13},
        {"NULLIF(a b)", "Expected , but instead found b", 1, 10},
        {"MOD(a b)", "Expected , but instead found b", 1, 7},
        {"ROUND(a TO 1", "Missing )", 1, 13},
        {"UPPER(a", "Missing )", 1, 8},
        // A CASE operand is copied once per WHEN, so a marker there could
        // be bound in none of its copies; the values around it take one.
        {"CASE ? WHEN 1 THEN 'x' END", "Invalid expression ? found", 1, 6, Where, "UPDATE SQL statement"},
        {"CASE a + ? WHEN 1 THEN 'x' END", "Invalid expression ? found", 1, 10, Where, "UPDATE SQL statement"},
    }),
    [](const ::testing::TestParamInfo<TErrorCase>& Info) { return "Case" + std::to_string(Info.index); });

// Messages are limited to 255 characters. The fixed start takes 38, so 217 of the 300 letters
// remain and the context at the end is lost. The column is stored apart from the text and survives
// the cut: "a NOT " fills six places, so the name starts at 7.
TEST_F(GrammarTest, LongMessagesAreCutToAShortString) {
    const std::string Name(300, 'b');
    const EREZEZOEngineError Error = CatchEngineError([&] { ParseFilterText(Parser, "a NOT " + Name); });
    const std::string Full = "Expected expression but instead found " + Name + " in filter expression";
    EXPECT_EQ(Error.ErrorMessage, Full.substr(0, 255));
    EXPECT_EQ(Error.ErrorColumn, 7);
}

TEST_F(GrammarTest, LiteralsIgnoreTheLocale) {
    korvex::testing::ScopedFormatSettings Settings;
    // With a comma as decimal separator, a conversion that followed the settings would trip over
    // 1.5 or take 1,5 as one number. Literals must read the same everywhere, and a comma has to
    // stay free to separate arguments.
    Settings.SetDecimalSeparator(',');
    EXPECT_EQ(ParseDump("1.5 + 2E-1", Filter), "K2#17 t7 [K6 t7 s8 v:1.5, K6 t7 s8 v:0.2]");
    // A comma is never part of a number.
    TExpTreePtr Tree = ParseFilterText(Parser, "1,5");
    EXPECT_EQ(DumpExpressionTree(Tree.get()), "K6 t6 s4 v:1");
    EXPECT_EQ(Parser.GetTokenText(), ",");
}

// ---- CASE ----

TEST_F(GrammarTest, CaseWithoutOperandGetsANullElse) {
    // With one WHEN the conditions list has one entry and the results list two, the ELSE value
    // coming last. The parser supplies a null literal when no ELSE is written, so results always
    // outnumber conditions by one.
    TExpTreePtr Tree = Parse("CASE WHEN a > 1 THEN 'x' END", Filter);
    EXPECT_EQ(DumpExpressionTree(Tree.get()),
              "K8#106 [K8#107 [K2#5 t4 [K5 c:a, K6 t6 s4 v:1]], K8#108 [K6 t1 s2 v:'x', K6 null]]");
    // The supplied literal also gets the text NULL, although the word is not in the source.
    EXPECT_EQ(Tree->GetArgument(1)->GetArgument(1)->Text, "NULL");
    EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
}

TEST_F(GrammarTest, CaseOperandIsComparedThroughCopiesOfItsOwn) {
    // With an operand each WHEN value is turned into a comparison, so a list of conditions results
    // just as in the form without an operand. CASE a WHEN 1 ... WHEN 2 ... gives a = 1 and a = 2.
    TExpTreePtr Tree = Parse("CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END", Filter);
    EXPECT_EQ(DumpExpressionTree(Tree.get()),
              "K8#106 [K8#107 [K2#3 t4 [K5 c:a, K6 t6 s4 v:1], K2#3 t4 [K5 c:a, K6 t6 s4 v:2]], "
              "K8#108 [K6 t1 s2 v:'x', K6 t1 s2 v:'y', K6 t1 s2 v:'z']]");
    const TExpToken* Conditions = Tree->GetArgument(0);
    const TExpToken* First = Conditions->GetArgument(0);
    const TExpToken* Second = Conditions->GetArgument(1);
    // The comparison is made by the parser, so its text is an equals sign that the source does not
    // contain.
    EXPECT_EQ(First->Text, "=");
    // The operands must be equal in content but separate nodes. One node under two parents would
    // no longer form a tree.
    EXPECT_NE(First->Left, Second->Left);
    EXPECT_TRUE(ExpressionTreesEqual(First->Left, Second->Left));
    EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
    // A nested CASE inside a result.
    EXPECT_EQ(ParseDump("CASE WHEN a THEN CASE b WHEN 1 THEN 2 END ELSE 3 END", Filter),
              "K8#106 [K8#107 [K5 c:a], K8#108 [K8#106 [K8#107 [K2#3 t4 [K5 c:b, K6 t6 s4 v:1]], "
              "K8#108 [K6 t6 s4 v:2, K6 null]], K6 t6 s4 v:3]]");
}

// ---- Custom functions ----

TEST_F(GrammarTest, CustomFunctionsComeAfterEveryBuiltInName) {
    // The lookup ignores case, but the node keeps the name as it was written. The second argument
    // is typed t6 because an addition takes the type of its left operand, here the literal 2.
    TExpTreePtr Tree = Parse("myfunc(1, 2 + a)", Filter);
    EXPECT_EQ(DumpExpressionTree(Tree.get()),
              "K8#98 t6 s4 f:myfunc [K6 t6 s4 v:1, K2#17 t6 [K6 t6 s4 v:2, K5 c:a]]");
    EXPECT_EQ(Tree->Text, "myfunc");
    // Full expressions, predicates included.
    EXPECT_EQ(ParseDump("MYFUNC(a = 1, b LIKE 'x')", Filter),
              "K8#98 t6 s4 f:MYFUNC [K2#3 t4 [K5 c:a, K6 t6 s4 v:1], K4#28 t4 [K5 c:b, K6 t1 s2 v:'x']]");
    // The brackets are required even without parameters: a bare ZERO raises "Missing (", whereas
    // the built-in PI may stand alone.
    EXPECT_EQ(ParseDump("ZERO()", Filter), "K8#98 t6 s4 f:ZERO");
    EXPECT_EQ(ParseDump("UPPER(a)", Filter), "K8#31 t1 [K5 c:a]");
    EXPECT_EQ(ParseDump("[MYFUNC]", Filter), "K5 c:MYFUNC");
    // The registration fixes the number of arguments. Once the last parameter is filled only a
    // closing bracket is accepted, so a surplus value or comma is reported as the token found in
    // its place.
    const EREZEZOEngineError Extra = CatchEngineError([&] { Parse("ZERO(1)", Filter); });
    EXPECT_EQ(Extra.ErrorMessage, "Expected ) but instead found 1 in filter expression");
    const EREZEZOEngineError More = CatchEngineError([&] { Parse("MYFUNC(1, 2, 3)", Filter); });
    EXPECT_EQ(More.ErrorMessage, "Expected ) but instead found , in filter expression");
}

// ---- SQL constructs ----

class SQLGrammarTest : public GrammarTest {
protected:
    TFakeQueryStatement Statement;
    // The context that nodes of the outer query are expected to carry. It is made from the
    // statement above, so it has to be declared after it.
    TExpContext Main{static_cast<TDataQuery*>(&Statement.MainQuery())};
};

// A quoted table name may be a path. Everything up to the last slash or backslash is removed, then
// a .dat ending in either case; another ending stays, so [c:\data\Orders.txt].Qty becomes
// Orders.txt.Qty.
TEST_F(SQLGrammarTest, QualifiedNamesLoseDirectoryAndExtension) {
    const std::pair<const char*, const char*> Cases[] = {
        {"t.Name", "K5 c:t.Name"},
        {"[dir/Orders.dat].Qty", "K5 c:Orders.Qty"},
        {"[dir\\Orders.DAT].Qty", "K5 c:Orders.Qty"},
        {"[c:\\data\\Orders.txt].Qty", "K5 c:Orders.txt.Qty"},
        {"\"Orders\" . [ Unit Price ]", "K5 c:Orders.Unit Price"},
        {"t.*", "K5 c:t.*"},
        {"*", "K5 c:*"},
    };
    for (const auto& [Text, Dump] : Cases) {
        TExpTreePtr Tree = Statement.ParseText(Text, SelectList);
        EXPECT_EQ(DumpExpressionTree(Tree.get()), Dump) << Text;
        // Only the stored name is shortened. The node's text is still the full source, with its
        // path, quotes and blanks.
        EXPECT_EQ(Tree->Text, Text);
        EXPECT_EQ(Tree->Query, Main);
    }
    EXPECT_EQ(DumpExpressionTree(Statement.ParseText("COUNT(*) + COUNT(t.*)", SelectList).get()),
              "K2#17 [K8#23 [K5 c:*], K8#23 [K5 c:t.*]]");
}

TEST_F(SQLGrammarTest, ParameterMarkersJoinTheStatementInTextOrder) {
    // Each marker becomes a null literal in the tree and is also listed by the statement, in the
    // order of the text, so values can be assigned by position.
    TExpTreePtr Tree = Statement.ParseText("a = ? AND b BETWEEN ? AND ?", Where);
    EXPECT_EQ(DumpExpressionTree(Tree.get()),
              "K2#10 t4 [K2#3 t4 [K5 c:a, K6 null], K4#33 t4 [K5 c:b, K6 null, K6 null]]");
    // The list holds pointers to the very nodes inside the tree, so it is only usable while the
    // tree is alive.
    const std::vector<TExpToken*> Expected = {Tree->Left->Right, Tree->Right->GetArgument(1),
                                              Tree->Right->GetArgument(2)};
    EXPECT_EQ(Statement.Parameters, Expected);
    for (const TExpToken* Marker : Expected) {
        // A marker dumps like a written NULL; its text of ? tells the two apart. It has no data
        // type yet, hence the 0.
        EXPECT_EQ(Marker->Text, "?");
        EXPECT_EQ(Marker->DataType, 0);
        EXPECT_TRUE(Marker->IsNull);
    }
    // A filter's markers have no statement to join.
    TExpressionParser FilterParser{TExpContext()};
    FilterParser.SetText("?", 1, 1);
    FilterParser.NextToken();
    // The flag alone is enough to admit the marker here. Under the filter's usual flags "a = ?" is
    // refused, as the error table shows.
    EXPECT_EQ(DumpExpressionTree(FilterParser.ParseExpression(AllowParameters).get()), "K6 null");
}

TEST_F(SQLGrammarTest, CaseTakesMarkersOutsideItsOperand) {
    // The markers land in different lists: the WHEN marker is the right side of the generated
    // comparison, and the THEN and ELSE markers are entries 0 and 1 of the results. The
    // statement's list still follows the order of the text.
    TExpTreePtr Tree = Statement.ParseText("CASE a WHEN ? THEN ? ELSE ? END", Where);
    ASSERT_EQ(Statement.Parameters.size(), 3u);
    EXPECT_EQ(Statement.Parameters[0], Tree->GetArgument(0)->GetArgument(0)->Right);
    EXPECT_EQ(Statement.Parameters[1], Tree->GetArgument(1)->GetArgument(0));
    EXPECT_EQ(Statement.Parameters[2], Tree->GetArgument(1)->GetArgument(1));
}

TEST_F(SQLGrammarTest, InSubQueryGetsAQueryOfItsOwn) {
    TExpTreePtr Tree = Statement.ParseText("x IN (SELECT a FROM t)", Where);
    // A sub-query has its own operator code, 30 against 29 for a list of values, and 37 against 36
    // for the negated forms. Its second argument is a nameless column node that only serves to
    // hold the query.
    ASSERT_EQ(DumpExpressionTree(Tree.get()), "K4#30 t4 [K5 c:x, K5]");
    EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
    ASSERT_EQ(Statement.MainQuery().SubQueryCount(), 1);
    // The main query hands out its children by base class. The cast relies on the fake statement
    // creating its sub-queries as TFakeDataQuery.
    auto* Sub = static_cast<TFakeDataQuery*>(Statement.MainQuery().SubQuery(0));
    const TExpToken* Holder = Tree->GetArgument(1);
    EXPECT_EQ(Holder->Query, TExpContext(static_cast<TDataQuery*>(Sub)));
    // The text runs from SELECT up to the closing bracket and leaves both brackets out.
    EXPECT_EQ(Holder->Text, "SELECT a FROM t");
    EXPECT_TRUE(Sub->IsSubQuery());
    EXPECT_EQ(Sub->SubQueryKind(), TDataQuery::SubQueryKindIn);
    EXPECT_EQ(Sub->ParentQuery(), &Statement.MainQuery());
    EXPECT_EQ(Sub->StatementText(), "SELECT a FROM t");
    EXPECT_EQ(DumpExpressionTree(Sub->SelectItem()), "K5 c:a");
    // The sub-query's own nodes were made in it; the parser is back.
    EXPECT_EQ(Sub->SelectItem()->Query, TExpContext(static_cast<TDataQuery*>(Sub)));
    EXPECT_EQ(Tree->Query, Main);
    // The parser's query is switched while the inner SELECT is read. If it were not switched back,
    // whatever follows the closing bracket would belong to the sub-query.
    EXPECT_EQ(Statement.Parser.Query, Main);

    Tree = Statement.ParseText("x NOT IN (SELECT a FROM t)", Where);
    EXPECT_EQ(DumpExpressionTree(Tree.get()), "K4#37 t4 [K5 c:x, K5]");
    EXPECT_EQ(Tree->Text, "NOT IN");
}

TEST_F(SQLGrammarTest, SubQueriesNest) {
    // The part after the closing brackets matters as much as the nesting: OR y = 1 must be read at
    // the outer level again, which makes OR the root with the IN predicate on its left.
    TExpTreePtr Tree = Statement.ParseText(
        "x IN (SELECT a FROM t WHERE a NOT IN (SELECT b FROM u WHERE b = ?)) OR y = 1", Where);
    EXPECT_EQ(DumpExpressionTree(Tree.get()),
              "K2#11 t4 [K4#30 t4 [K5 c:x, K5], K2#3 t4 [K5 c:y, K6 t6 s4 v:1]]");
    ASSERT_EQ(Statement.MainQuery().SubQueryCount(), 1);
    auto* Outer = static_cast<TFakeDataQuery*>(Statement.MainQuery().SubQuery(0));
    ASSERT_EQ(Outer->SubQueryCount(), 1);
    auto* Inner = static_cast<TFakeDataQuery*>(Outer->SubQuery(0));
    EXPECT_EQ(Inner->ParentQuery(), Outer);
    EXPECT_EQ(Inner->StatementText(), "SELECT b FROM u WHERE b = ?");
    EXPECT_EQ(Outer->StatementText(), "SELECT a FROM t WHERE a NOT IN (SELECT b FROM u WHERE b = ?)");
    EXPECT_EQ(Tree->Left->GetArgument(1)->Text, Outer->StatementText());
    EXPECT_EQ(DumpExpressionTree(Outer->Where()), "K4#37 t4 [K5 c:a, K5]");
    EXPECT_EQ(Inner->Where()->Right->Query, TExpContext(static_cast<TDataQuery*>(Inner)));
    ASSERT_EQ(Statement.Parameters.size(), 1u);
    // Markers at any depth join the list of the one statement and not a list per sub-query.
    EXPECT_EQ(Statement.Parameters[0], Inner->Where()->Right);
    EXPECT_EQ(Statement.Parser.Query, Main);
    EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
}

TEST_F(SQLGrammarTest, FailingSubParseRestoresTheQuery) {
    // A failure inside the hand-off, one in a nested sub-query, and one
    // after it returned.
    struct TFailure {
        // The position in the table tells the kind of failure: the first two rows let a hand-off
        // fail, the next two have broken text inside a sub-query, and the last has a stray word
        // where the bracket should close.
        const char* Text;
        // Says which hand-off to a sub-query fails, counted from 1; with 0 none is made to fail
        // and the text itself causes the error.
        int FailParseCall;
        const char* Message;
    };
    const TFailure Failures[] = {
        {"x IN (SELECT a FROM t)", 1, "Invalid expression SELECT found in SQL statement"},
        {"x IN (SELECT a FROM t WHERE a IN (SELECT b FROM u))", 2,
         "Invalid expression SELECT found in SQL statement"},
        {"x IN (SELECT a FROM)", 0, "Expected identifier but instead found ) in SQL statement"},
        {"x IN (SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b = ))", 0,
         "Expected expression but instead found ) in SQL statement"},
        {"x IN (SELECT a FROM t b)", 0, "Expected ) but instead found b in SQL statement"},
    };
    for (const TFailure& Failure : Failures) {
        // A new statement for each row keeps the sub-query count at the end from adding up over
        // the rows.
        TFakeQueryStatement Fresh;
        Fresh.FailParseCall = Failure.FailParseCall;
        const EREZEZOEngineError Error = CatchEngineError([&] { Fresh.ParseText(Failure.Text, Where); });
        EXPECT_EQ(Error.ErrorMessage, Failure.Message) << Failure.Text;
        // The switch back has to happen when an exception passes through as well, at each level of
        // nesting, or the parser would stay on a sub-query.
        EXPECT_EQ(Fresh.Parser.Query, TExpContext(static_cast<TDataQuery*>(&Fresh.MainQuery()))) << Failure.Text;
        // The query made stays with the outer one, which frees it.
        EXPECT_EQ(Fresh.MainQuery().SubQueryCount(), 1) << Failure.Text;
    }
}

TEST_F(GrammarTest, SubQueriesNeedAnSQLStatement) {
    // A filter's parser has no statement to make a query object, whatever
    // the flags say.
    const EREZEZOEngineError Error = CatchEngineError([&] { Parse("x IN (SELECT a FROM t)", Where); });
    EXPECT_EQ(Error.ErrorMessage, "Invalid expression SELECT found in filter expression");
    EXPECT_EQ(Error.ErrorColumn, 7);
}

// The flag admits the star as a complete item. As an operand or inside brackets it is refused even
// though the flag is set, while COUNT accepts it as its argument.
TEST_F(SQLGrammarTest, StarOnlyWhereAdmitted) {
    EXPECT_EQ(DumpExpressionTree(Statement.ParseText("*", SelectList).get()), "K5 c:*");
    const EREZEZOEngineError Error = CatchEngineError([&] { Statement.ParseText("a + *", SelectList); });
    EXPECT_EQ(Error.ErrorMessage, "Invalid expression * found in SQL statement");
    const EREZEZOEngineError InParens = CatchEngineError([&] { Statement.ParseText("(*)", SelectList); });
    EXPECT_EQ(InParens.ErrorMessage, "Invalid expression * found in SQL statement");
}

// ---- Depth ----


std::string Repeat(const std::string& Text, int Count) {
    std::string Out;
    for (int i = 0; i < Count; ++i) Out += Text;
    return Out;
}

// The full text of the nesting error for a filter on one line. Comparing all of it pins the column
// at which parsing gave up.
std::string TooDeep(std::int32_t Column) {
    return "REZEZO Engine Error # 10051 Filter error for the table 'customer' - Expression nested too deeply in "
           "filter expression at line 1, column " +
           std::to_string(Column);
}

TEST_F(GrammarTest, NestingStopsAtTheLimit) {
    RunWithStack(HalfThreadStack, [&] {
        // The outermost expression counts as a level itself, so 255 brackets make 256 levels and
        // are the most allowed.
        EXPECT_EQ(DumpExpressionTree(ParseFilterText(Parser, Repeat("(", 255) + "a" + Repeat(")", 255)).get()),
                  "K5 c:a");
        const EREZEZOEngineError Error =
            CatchEngineError([&] { ParseFilterText(Parser, Repeat("(", 256) + "a" + Repeat(")", 256)); });
        // With 256 brackets the error falls on the token after the last permitted step, column
        // 257.
        EXPECT_EQ(std::string(Error.what()), TooDeep(257));
        const EREZEZOEngineError Flood = CatchEngineError([&] { ParseFilterText(Parser, Repeat("(", 100000)); });
        // The column is the same for 100000 brackets as for 256, which shows that parsing stops at
        // the limit and does not descend further before complaining.
        EXPECT_EQ(std::string(Flood.what()), TooDeep(257));
        // The heavier cycles, through function arguments, CASE and IF.
        const std::pair<std::string, std::string> Cycles[] = {
            {"UPPER(", ")"}, {"CASE WHEN ", " THEN 1 END"}, {"IF(a, ", ", 1)"}, {"CAST(", " AS INT)"},
            {"MYFUNC(1, ", ")"}, {"-(", ")"}, {"SUBSTRING(a FROM ", ")"}, {"a IN ((", "))"}};
        for (const auto& Cycle : Cycles) {
            const std::string& Open = Cycle.first;
            const std::string& Close = Cycle.second;
            // One repetition costs one level whatever it contains, even "a IN ((" with its two
            // brackets. These forms pass through more parser functions per level than a plain
            // bracket and so need more stack at the same depth.
            TExpTreePtr Tree = ParseFilterText(Parser, Repeat(Open, 255) + "a" + Repeat(Close, 255));
            EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None) << Open;
            const EREZEZOEngineError Deep = CatchEngineError(
                [&] { ParseFilterText(Parser, Repeat(Open, 256) + "a" + Repeat(Close, 256)); });
            // Only the message is compared, since the column depends on the length of the opening
            // text.
            EXPECT_EQ(Deep.ErrorMessage, "Expression nested too deeply in filter expression") << Open;
        }
    });
}

TEST_F(GrammarTest, LongChainsStopAtTheTreeHeight) {
    RunWithStack(HalfThreadStack, [&] {
        std::string Chain = "a = 1";
        // A chain nests to the left, each new OR taking the tree so far as its left child. It is
        // the height that grows here and not the bracket depth: 4095 terms give 4094 ORs, one
        // comparison and one leaf, which is 4096 nodes on the longest path.
        for (int Term = 2; Term <= 4095; ++Term) Chain += " OR a = " + std::to_string(Term);
        TExpTreePtr Tree = ParseFilterText(Parser, Chain);
        EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
        // The stream takes every parsed tree back.
        std::vector<std::uint8_t> Stream;
        const std::size_t Written = WriteExpressionTree(Tree.get(), Stream);
        TExpTreePtr Back;
        // The span covers just the bytes reported as written, because the buffer may be longer
        // than the stream.
        EXPECT_TRUE(ReadExpressionTree(std::span(Stream.data(), Written), Back).Accepted());
        // Both trees are released here, so taking down a tree of full height also happens on the
        // limited stack.
        Tree.reset();
        Back.reset();

        // The last OR would be the 4,097th node on the path: it raises there.
        Chain += " OR a = 4096";
        const EREZEZOEngineError Error = CatchEngineError([&] { ParseFilterText(Parser, Chain); });
        // The position found in the string counts from 0 and columns count from 1, hence the added
        // one.
        EXPECT_EQ(std::string(Error.what()), TooDeep(static_cast<std::int32_t>(Chain.rfind("OR")) + 1));
        std::string Sum = "a";
        // The limit holds for other left-nested operators too: 4096 plus signs and the leaf make
        // 4097 nodes on the path, one too many.
        for (int Term = 1; Term <= 4096; ++Term) Sum += "+a";
        const EREZEZOEngineError Additive = CatchEngineError([&] { ParseFilterText(Parser, Sum); });
        EXPECT_EQ(Additive.ErrorMessage, "Expression nested too deeply in filter expression");
    });
}

TEST_F(SQLGrammarTest, NestedSubQueriesCountTowardsTheLimit) {
    RunWithStack(HalfThreadStack, [&] {
        auto Nested = [](int Depth) {
            // A depth of 1 gives "x IN (SELECT a FROM t WHERE x = 1)".
            return Repeat("x IN (SELECT a FROM t WHERE ", Depth) + "x = 1" + Repeat(")", Depth);
        };
        TFakeQueryStatement Deep;
        // The two depths leave room around the limit of 256: 120 stays below it even if a nested
        // SELECT costs two levels, and 300 exceeds it at one. The exact cost per level is left
        // open.
        TExpTreePtr Tree = Deep.ParseText(Nested(120), Where);
        EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
        TFakeQueryStatement TooDeepStatement;
        const EREZEZOEngineError Error = CatchEngineError([&] { TooDeepStatement.ParseText(Nested(300), Where); });
        EXPECT_EQ(Error.ErrorMessage, "Expression nested too deeply in SQL statement");
        // The error passes through a great many open sub-queries, and each has to restore its
        // predecessor for the parser to end on the main query.
        EXPECT_EQ(TooDeepStatement.Parser.Query,
                  TExpContext(static_cast<TDataQuery*>(&TooDeepStatement.MainQuery())));
    });
}

// ---- Stream cross-check ----

TEST_F(GrammarTest, ParsedTreeStreamsAsTheGoldenFile) {
    TExpTreePtr Tree = ParseFilterText(Parser, "a AND (b = 1)");
    std::vector<std::uint8_t> Stream;
    // The call returns the number of bytes used and the buffer is cut to it. Without that, spare
    // bytes at the end would count in the comparison below.
    Stream.resize(WriteExpressionTree(Tree.get(), Stream));
    // The stored file is looked up next to this source file, so the source tree has to be
    // reachable when the test runs.
    const auto Path = std::filesystem::path(__FILE__).parent_path() / "testdata" / "a_and_b_eq_1.stream";
    // Binary mode keeps the bytes unchanged on platforms that translate line endings in text mode.
    std::ifstream File(Path, std::ios::binary);
    ASSERT_TRUE(File) << Path;
    // Stream buffer iterators read raw bytes. Ordinary stream iterators would skip those that look
    // like white space.
    const std::vector<std::uint8_t> Golden{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
    // The comparison is byte for byte, so a change in the stream format or in the tree built for
    // this text shows up here. The brackets in the text are not visible in the tree.
    EXPECT_EQ(Stream, Golden);
}

}  // namespace
}  // namespace rezezo
