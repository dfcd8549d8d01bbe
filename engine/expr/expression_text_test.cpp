/*
 * Checks the text printed for expression trees in two ways. The fixture parses and verifies source
 * text against fake columns and compares the print, which covers forms as the grammar makes them.
 * The other cases build nodes by hand, to reach single codes and shapes without the parser. The
 * expected strings are exact, down to the blanks around commas.
 */
#include "engine/expr/expression_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/core/data_engine_testsupport.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree_testsupport.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/parse_text.h"

namespace rezezo {
namespace expression_text_test {
namespace {

using korvex::testing::MakeColumn;
using korvex::testing::MakeIntegerConstant;
using korvex::testing::MakeOperator;
using korvex::testing::MakeStringConstant;

class ExpressionTextTest : public ::testing::Test {
protected:
    ExpressionTextTest() {
        // Runs after the members exist and before a test parses its first text.
        korvex::testing::StartEngineWithFunctions(Installed.engine(), korvex::testing::TestFunctions());
    }
    std::string TextOf(std::string_view Source) {
        // Verifying comes before printing because the verifier fills in the sizes a CAST prints:
        // VARCHAR(20) is stored as size 21. The string is complete before Tree is freed at the
        // return.
        TExpTreePtr Tree = korvex::testing::VerifyExpressionText(Parser, Verifier, Columns, Source, false);
        return ExpressionToText(Tree.get());
    }

    // Declared first, so the engine is destroyed last, after the parser, the verifier and the
    // columns.
    korvex::testing::InstalledEngine Installed;
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    korvex::testing::TFakeColumnSource Columns;
};

TEST_F(ExpressionTextTest, ParsedExpressionsPrintWithoutAddedParentheses) {
    struct TCase {
        std::string_view Source, Expected;
    };
    // Where the two texts differ, the print has its own form: parentheses dropped, FROM and FOR
    // turned into commas, ESCAPE left out, and list items parted by a comma with a blank on both
    // sides.
    const TCase Cases[] = {
        {"IntCol = 1 AND Name LIKE 'x%'", "IntCol = 1 AND Name LIKE 'x%'"},
        {"(IntCol + Amount) * Qty", "IntCol + Amount * Qty"},
        {"IntCol IN (1, 2)", "IntCol IN (1 , 2)"},
        {"IntCol NOT IN (1, 2, 3)", "IntCol NOT IN (1 , 2 , 3)"},
        {"EXTRACT(YEAR FROM DateCol)", "EXTRACT(YEAR,DateCol)"},
        {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"},
        {"NOT IntCol = 1", "NOT IntCol = 1"},
        {"-IntCol + 1", "-IntCol + 1"},
        {"Name NOT LIKE 'a\\%' ESCAPE '\\'", "Name NOT LIKE 'a\\%' '\\'"},
        {"IntCol BETWEEN 1 AND 2", "IntCol BETWEEN 1 AND 2"},
        {"IntCol NOT BETWEEN 1 AND 2", "IntCol NOT BETWEEN 1 AND 2"},
        {"TRIM(LEADING 'x' FROM Name)", "TRIM(LEADING 'x',Name)"},
        {"TRIM(TRAILING 'x' FROM Name)", "TRIM(TRAILING 'x',Name)"},
        {"TRIM(BOTH 'x' FROM Name)", "TRIM(BOTH 'x',Name)"},
        {"CAST(IntCol AS VARCHAR(20))", "CAST(IntCol,VARCHAR(20))"},
        {"CAST(Amount AS DECIMAL(10,2))", "CAST(Amount,DECIMAL(0,2))"},
        {"REPLACE('a', 'b', Name)", "REPLACE('a','b',Name)"},
    };
    for (const TCase& Case : Cases) EXPECT_EQ(TextOf(Case.Source), Case.Expected) << Case.Source;
}

TEST_F(ExpressionTextTest, EveryExtractPartIsNamed) {
    const std::string_view Parts[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK",
                                      "DAYOFYEAR", "HOUR", "MINUTE", "SECOND", "MSECOND"};
    // Relies on the ten codes being consecutive from ExtractYear; a change in either order shows
    // up as a wrong name for some i.
    for (std::size_t i = 0; i < std::size(Parts); ++i) {
        TExpTreePtr Node = MakeOperator(TokenKind::FunctionName, ExpOperatorCode::ExtractYear + i, "EXTRACT", nullptr);
        // release hands the column to the node, which owns its arguments from then on.
        Node->SetArgument(0, MakeColumn("TimestampCol").release());
        EXPECT_EQ(ExpressionToText(Node.get()), "EXTRACT(" + std::string(Parts[i]) + ",TimestampCol)");
    }
}

TEST(ExpressionTextNodeTest, HandBuiltKindsPrintByTheirShape) {
    EXPECT_EQ(ExpressionToText(nullptr), "");
    // A partial comparison prints like a binary one.
    TExpTreePtr Partial = MakeOperator(TokenKind::CompareOperator, ExpOperatorCode::Equal, "=", MakeColumn("Name"),
                                       MakeStringConstant("'Sm'", "Sm"));
    // The printer does not read PartialLength, so setting it must leave the text as it was.
    Partial->PartialLength = 2;
    EXPECT_EQ(ExpressionToText(Partial.get()), "Name = 'Sm'");

    // IN (SELECT ...): argument 0, the text, argument 1, then the rest.
    TExpTreePtr InSelect = MakeOperator(TokenKind::ExtendedBinaryOperator, ExpOperatorCode::NotInSubQuery, "NOT IN",
                                        nullptr);
    InSelect->SetArgument(0, MakeColumn("a").release());
    InSelect->SetArgument(1, MakeColumn("(SELECT b FROM t)").release());
    InSelect->SetArgument(2, MakeIntegerConstant(7).release());
    EXPECT_EQ(ExpressionToText(InSelect.get()), "a NOT IN (SELECT b FROM t) 7");

    // A predicate code without a form of its own: argument 0 and the text.
    TExpTreePtr Other = MakeOperator(TokenKind::ExtendedBinaryOperator, ExpOperatorCode::Upper, "IS ODD", nullptr);
    Other->SetArgument(0, MakeColumn("a").release());
    // Present to show that the default form stops after the node's text.
    Other->SetArgument(1, MakeColumn("ignored").release());
    EXPECT_EQ(ExpressionToText(Other.get()), "a IS ODD");

    // A unary minus prints its own text, never its operand's.
    TExpTreePtr Minus = MakeOperator(TokenKind::UnaryOperator, ExpOperatorCode::Negate, "-5", MakeIntegerConstant(5));
    EXPECT_EQ(ExpressionToText(Minus.get()), "-5");
}

}  // namespace
}  // namespace expression_text_test
}  // namespace rezezo
