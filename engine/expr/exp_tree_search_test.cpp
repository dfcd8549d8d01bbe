// Searches and small rewrites of whole expression trees.
#include <gtest/gtest.h>

#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_tree_testsupport.h"

namespace {

using namespace rezezo;
using korvex::testing::MakeColumn;
using korvex::testing::MakeIntegerConstant;
using korvex::testing::MakeOperator;

TEST(ExpTreeSearchTest, FirstColumnReferenceIsDepthFirstLeftRightThenArguments) {
    // (1 + b) = a: the column deep in Left comes before the one in Right.
    TExpTreePtr Tree = MakeOperator(
        TokenKind::BinaryOperator, ExpOperatorCode::Equal, "=",
        MakeOperator(TokenKind::BinaryOperator, ExpOperatorCode::Add, "+", MakeIntegerConstant(1), MakeColumn("b")),
        MakeColumn("a"));
    ASSERT_NE(FindFirstColumnReference(Tree.get()), nullptr);
    EXPECT_EQ(FindFirstColumnReference(Tree.get())->ColumnName(), "b");

    // Operands before arguments, arguments in order, empty positions skipped.
    Tree->SetArgument(1, MakeColumn("x").release());
    Tree->SetArgument(2, MakeColumn("y").release());
    FreeExpressionTree(Tree->Left);
    EXPECT_EQ(FindFirstColumnReference(Tree.get())->ColumnName(), "a");
    FreeExpressionTree(Tree->Right);
    EXPECT_EQ(FindFirstColumnReference(Tree.get())->ColumnName(), "x");

    // The node itself is its own first column; none gives null.
    TExpTreePtr Column = MakeColumn("c");
    EXPECT_EQ(FindFirstColumnReference(Column.get()), Column.get());
    TExpTreePtr Constant = MakeOperator(TokenKind::UnaryOperator, ExpOperatorCode::Negate, "-1",
                                        MakeIntegerConstant(1));
    EXPECT_EQ(FindFirstColumnReference(Constant.get()), nullptr);
    EXPECT_EQ(FindFirstColumnReference(static_cast<const TExpToken*>(nullptr)), nullptr);
}

}  // namespace
