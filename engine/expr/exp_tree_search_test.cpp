// Searches and small rewrites of whole expression trees.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "engine/expr/condition_preparation.h"

#include "engine/core/values/field_types.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_tree_testsupport.h"

namespace rezezo {
namespace exp_tree_search_test {
namespace {

using korvex::testing::MakeColumn;
using korvex::testing::MakeIntegerConstant;
using korvex::testing::MakeOperator;

// Removes the candidates one after another from a single tree, so that each step reveals the next
// place in the search order: b deep in Left, a in Right, then x among the arguments.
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
    // Frees the sub-tree and sets the slot to null, so the tree can be searched again at once.
    FreeExpressionTree(Tree->Left);
    EXPECT_EQ(FindFirstColumnReference(Tree.get())->ColumnName(), "a");
    FreeExpressionTree(Tree->Right);
    EXPECT_EQ(FindFirstColumnReference(Tree.get())->ColumnName(), "x");

    // The node itself is its own first column; none gives null.
    TExpTreePtr Column = MakeColumn("c");
    EXPECT_EQ(FindFirstColumnReference(Column.get()), Column.get());
    // A tree of several nodes without any column, so the null result comes from a full walk.
    TExpTreePtr Constant = MakeOperator(TokenKind::UnaryOperator, ExpOperatorCode::Negate, "-1",
                                        MakeIntegerConstant(1));
    EXPECT_EQ(FindFirstColumnReference(Constant.get()), nullptr);
    EXPECT_EQ(FindFirstColumnReference(static_cast<const TExpToken*>(nullptr)), nullptr);
}

namespace Code = ExpOperatorCode;

// Kind is a parameter so that the same helper can build a partial comparison with CompareOperator.
// The text "op" carries no meaning, since the searches look at kind and code.
TExpTreePtr SearchBinary(std::uint8_t Code, TExpTreePtr Left, TExpTreePtr Right, std::uint8_t Kind = TokenKind::BinaryOperator) {
    return MakeOperator(Kind, Code, "op", std::move(Left), std::move(Right));
}
TExpTreePtr SearchUnary(std::uint8_t Code, TExpTreePtr Operand) {
    return MakeOperator(TokenKind::UnaryOperator, Code, "u", std::move(Operand));
}
// The arguments are raw pointers because an initializer list hands out only const elements, from
// which a TExpTreePtr cannot be moved. Callers release their trees into it and the node takes them
// over; a nullptr makes an empty position.
TExpTreePtr SearchCall(std::uint8_t Kind, std::uint8_t Code, std::initializer_list<TExpToken*> Arguments) {
    TExpTreePtr Node = MakeOperator(Kind, Code, "f", nullptr);
    std::int32_t i = 0;
    for (TExpToken* Argument : Arguments) Node->SetArgument(i++, Argument);
    return Node;
}
TExpTreePtr SearchNot(TExpTreePtr Operand) { return SearchUnary(Code::Not, std::move(Operand)); }
TExpTreePtr SearchOne() { return MakeIntegerConstant(1); }
TExpTreePtr SearchColumn() { return MakeColumn("a"); }
// A leaf that holds Hidden under it: no search looks below a leaf.
TExpTreePtr SearchLeafOver(TExpTreePtr Hidden) {
    TExpTreePtr Leaf(new TExpToken);
    Leaf->Kind = TokenKind::Reserved;
    // The searches ignore this operand, but freeing does not: FreeExpressionTree follows Left for
    // every kind, so Hidden goes with its leaf.
    Leaf->Left = Hidden.release();
    return Leaf;
}

// Runs all six searches over small trees, one rule to a case. The cases expecting false matter as
// much as the others: they fix where a walk must stop, such as at a unary minus for NOT, at SUM
// for columns outside aggregates, and at a partial comparison for aggregates.
TEST(ExpTreeSearchTest, EachSearchDescendsWhereItsRuleSays) {
    using TSearch = bool (*)(const TExpToken*);
    // Tree is a function that builds the tree, not the tree itself, because the braced table could
    // not take move-only owners. What names the case when it fails.
    struct TCase {
        std::string_view What;
        TSearch Search;
        std::function<TExpTreePtr()> Tree;
        bool Expected;
    };
    // Takes the argument by value and releases it into the new call, so that ownership passes
    // straight through.
    auto Sum = [](TExpTreePtr Argument) {
        return SearchCall(TokenKind::FunctionName, Code::Sum, {Argument.release()});
    };
    auto TextSearch = [] {
        return SearchCall(TokenKind::FunctionName, Code::TextSearch, {MakeColumn("t").release()});
    };
    // Used for the case without a constant: both operands are columns, so the walk has to visit
    // each before it can answer false.
    auto ColumnsOnly = [] { return SearchBinary(Code::Add, SearchColumn(), SearchColumn()); };
    // The lambdas with [&] refer to Sum and TextSearch above, which outlive the table. In the
    // Between case the middle argument is null, so the search must pass a gap to reach the
    // constant behind it.
    const TCase Cases[] = {
        {"NOT in a binary operand", ContainsNotOperator,
         [] { return SearchBinary(Code::And, SearchOne(), SearchNot(SearchColumn())); }, true},
        {"NOT in a partial comparison", ContainsNotOperator,
         [] { return SearchBinary(Code::Equal, SearchNot(SearchColumn()), SearchOne(), TokenKind::CompareOperator); }, true},
        {"NOT in a function argument", ContainsNotOperator,
         [] { return SearchCall(TokenKind::FunctionName, Code::If, {SearchOne().release(), SearchNot(SearchColumn()).release()}); }, true},
        {"NOT in a predicate argument", ContainsNotOperator,
         [] { return SearchCall(TokenKind::ExtendedBinaryOperator, Code::InList, {SearchColumn().release(), SearchNot(SearchOne()).release()}); }, true},
        {"NOT under a unary minus", ContainsNotOperator,
         [] { return SearchUnary(Code::Negate, SearchNot(SearchColumn())); }, false},
        {"NOT under a leaf", ContainsNotOperator, [] { return SearchLeafOver(SearchNot(SearchOne())); }, false},

        {"column under a unary minus", ContainsColumnReference, [] { return SearchUnary(Code::Negate, SearchColumn()); }, true},
        {"column in a partial comparison", ContainsColumnReference,
         [] { return SearchBinary(Code::Equal, SearchOne(), SearchColumn(), TokenKind::CompareOperator); }, true},
        {"column in an aggregate", ContainsColumnReference, [&] { return Sum(SearchColumn()); }, true},
        {"column under a leaf", ContainsColumnReference, [] { return SearchLeafOver(SearchColumn()); }, false},
        {"no column", ContainsColumnReference, [] { return SearchBinary(Code::Add, SearchOne(), SearchOne()); }, false},

        {"column beside an aggregate", ContainsNonAggregatedColumn,
         [&] { return SearchBinary(Code::Add, Sum(SearchOne()), SearchColumn()); }, true},
        {"column in a function", ContainsNonAggregatedColumn,
         [] { return SearchCall(TokenKind::FunctionName, Code::Abs, {SearchColumn().release()}); }, true},
        {"column only inside SUM", ContainsNonAggregatedColumn,
         [&] { return SearchBinary(Code::Add, Sum(SearchColumn()), SearchOne()); }, false},

        {"constant in a predicate", ContainsConstant,
         [] { return SearchCall(TokenKind::ExtendedBinaryOperator, Code::Between, {SearchColumn().release(), nullptr, SearchOne().release()}); }, true},
        {"constant under a unary minus", ContainsConstant, [] { return SearchUnary(Code::Negate, SearchOne()); }, true},
        {"constant under a leaf", ContainsConstant, [] { return SearchLeafOver(SearchOne()); }, false},
        {"no constant", ContainsConstant, ColumnsOnly, false},

        {"TEXTSEARCH under NOT", ContainsTextSearch, [&] { return SearchNot(TextSearch()); }, true},
        {"TEXTSEARCH in a partial comparison", ContainsTextSearch,
         [&] { return SearchBinary(Code::Equal, TextSearch(), SearchOne(), TokenKind::CompareOperator); }, true},
        {"TEXTSEARCH under a leaf", ContainsTextSearch, [&] { return SearchLeafOver(TextSearch()); }, false},
        {"another function", ContainsTextSearch,
         [] { return SearchCall(TokenKind::FunctionName, Code::TextOccurs, {SearchColumn().release()}); }, false},

        {"aggregate in a binary operand", ContainsAggregate,
         [&] { return SearchBinary(Code::Greater, SearchOne(), Sum(SearchColumn())); }, true},
        {"aggregate under a unary minus", ContainsAggregate, [&] { return SearchUnary(Code::Negate, Sum(SearchColumn())); }, true},
        {"aggregate in a function argument", ContainsAggregate,
         [&] { return SearchCall(TokenKind::FunctionName, Code::Abs, {Sum(SearchColumn()).release()}); }, true},
        {"aggregate in a predicate argument", ContainsAggregate,
         [&] { return SearchCall(TokenKind::ExtendedBinaryOperator, Code::Like, {Sum(SearchColumn()).release()}); }, true},
        {"aggregate in a partial comparison", ContainsAggregate,
         [&] { return SearchBinary(Code::Equal, Sum(SearchColumn()), SearchOne(), TokenKind::CompareOperator); }, false},
    };
    // The temporary tree lives until the end of the whole expression, so the raw pointer is good
    // for the search and the tree is freed before the next case.
    for (const TCase& Case : Cases) EXPECT_EQ(Case.Search(Case.Tree().get()), Case.Expected) << Case.What;
    // Every search answers false for a null tree, so callers need no check of their own.
    for (TSearch Search : {ContainsNotOperator, ContainsColumnReference, ContainsNonAggregatedColumn, ContainsConstant,
                           ContainsTextSearch, ContainsAggregate})
        EXPECT_FALSE(Search(nullptr));
    // Every aggregate code counts, and the codes around them do not.
    for (std::uint8_t Aggregate = Code::Sum; Aggregate <= Code::StdDev; ++Aggregate)
        EXPECT_TRUE(ContainsAggregate(SearchCall(TokenKind::FunctionName, Aggregate, {}).get())) << int(Aggregate);
    // Divide and Like are given the function kind as well, so that the code alone decides the
    // answer.
    EXPECT_FALSE(ContainsAggregate(SearchCall(TokenKind::FunctionName, Code::Divide, {}).get()));
    EXPECT_FALSE(ContainsAggregate(SearchCall(TokenKind::FunctionName, Code::Like, {}).get()));
}

// The expected codes are written as numbers, which also pins the values of the constants. "SUMS"
// and "COUN" are one letter too long and one too short, so a match by prefix in either direction
// would fail.
TEST(ExpTreeSearchTest, AggregateNamesIgnoreCase) {
    const std::pair<std::string_view, std::uint8_t> Cases[] = {
        {"sum", 21}, {"RunSum", 22}, {"Count", 23}, {"mIN", 24}, {"Max", 25}, {"avg", 26}, {"StdDev", 27},
        {"TOTAL", 0}, {"", 0}, {"SUMS", 0}, {"COUN", 0}};
    for (const auto& [Name, Code] : Cases) EXPECT_EQ(AggregateNameToCode(Name), Code) << Name;
}

// Takes the rewrites in turn, the later steps working on the trees of the earlier ones: two
// comparisons are built, exchange an operand, and are then joined by AND. That the final tree can
// be freed also depends on the exchange leaving each node in exactly one slot.
TEST(ExpTreeRewriteTest, MirrorSwapExchangeAndAppend) {
    // Code before and after the swap. Equal and NotEqual map to themselves, yet their operands
    // must still change sides, which the loop checks for every pair.
    const std::pair<std::uint8_t, std::uint8_t> Mirrors[] = {
        {Code::Greater, Code::Less}, {Code::Less, Code::Greater}, {Code::GreaterOrEqual, Code::LessOrEqual},
        {Code::LessOrEqual, Code::GreaterOrEqual}, {Code::Equal, Code::Equal}, {Code::NotEqual, Code::NotEqual}};
    for (const auto& [From, To] : Mirrors) {
        TExpTreePtr Node = SearchBinary(From, MakeColumn("a"), MakeIntegerConstant(1));
        SwapComparisonSides(Node.get());
        EXPECT_EQ(Node->Code, To);
        // The texts identify the operands: the constant is now on the left and the column on the
        // right.
        EXPECT_EQ(Node->Left->Text, "1");
        EXPECT_EQ(Node->Right->Text, "a");
    }
    // The spelling follows the code: the SQL text of a plan is made from it.
    TExpTreePtr Greater = SearchBinary(Code::GreaterOrEqual, MakeColumn("a"), MakeIntegerConstant(1));
    // The helper writes "op" as text, so the real spelling is put in first to give a meaningful
    // starting point.
    Greater->Text = ">=";
    SwapComparisonSides(Greater.get());
    EXPECT_EQ(Greater->Text, "<=");

    // (a = 1) AND (b = 2): exchanging a with 2 moves both sub-trees, parents
    // as they were.
    TExpTreePtr Left = SearchBinary(Code::Equal, MakeColumn("a"), MakeIntegerConstant(1));
    TExpTreePtr Right = SearchBinary(Code::Equal, MakeColumn("b"), MakeIntegerConstant(2));
    TExpToken* A = Left->Left;
    TExpToken* Two = Right->Right;
    // The exchange finds a node's slot through its Parent, so both links are set by hand before
    // the call.
    A->Parent = Left.get();
    Two->Parent = Right.get();
    // Turns a = 1 and b = 2 into 2 = 1 and b = a: one node leaves a left slot, the other a right
    // one.
    ExchangeTreeNodes(A, Two);
    EXPECT_EQ(Left->Left, Two);
    EXPECT_EQ(Right->Right, A);
    // A now hangs under Right but still names Left as its parent; putting the links right is up to
    // the caller.
    EXPECT_EQ(A->Parent, Left.get());
    EXPECT_EQ(Two->Parent, Right.get());
    TExpToken Orphan;
    // A token without a parent has no slot. The lookup throws before anything is written, so A
    // stays where the exchange put it and the stack token never enters a tree that would free it.
    EXPECT_THROW(ExchangeTreeNodes(&Orphan, A), std::invalid_argument);

    TExpTreePtr Tree;
    // Remembers the address, as Left is empty after the move. The first condition must become the
    // tree itself, without an AND around it.
    TExpToken* First = Left.get();
    AddAndCondition(Tree, std::move(Left));
    EXPECT_EQ(Tree.get(), First);
    // With a tree already there, a new AND takes the old tree as its left operand and the new
    // condition as its right.
    AddAndCondition(Tree, std::move(Right));
    EXPECT_EQ(Tree->Kind, TokenKind::BinaryOperator);
    EXPECT_EQ(Tree->Code, Code::And);
    EXPECT_EQ(Tree->Text, "AND");
    EXPECT_EQ(Tree->DataType, TypeBoolean);
    EXPECT_EQ(Tree->Left, First);
    // The exchange touched only the right operand of this comparison, so b is still on its left.
    EXPECT_EQ(Tree->Right->Left->Text, "b");
}

TEST(ExpTreeRewriteTest, TrueConstantIsABooleanOne) {
    TExpTreePtr True = MakeTrueConstant();
    EXPECT_EQ(True->Kind, TokenKind::ConstantValue);
    EXPECT_EQ(True->Text, "TRUE");
    EXPECT_EQ(True->DataType, TypeBoolean);
    // Stops here if the size is wrong, as the next lines read two bytes.
    ASSERT_EQ(True->ValueSize(), 2);
    // The 16-bit value 1 with its low byte first.
    EXPECT_EQ(True->Value()[0], 1);
    EXPECT_EQ(True->Value()[1], 0);
    EXPECT_FALSE(True->IsNull);
}

// A pattern counts as a prefix pattern when an unescaped wildcard, or a run of them, stands at the
// end and nowhere else. Escape 0 means that there is no escape character.
TEST(PrefixPatternTest, WildcardAtTheEndOnly) {
    struct TCase {
        std::string_view Text;
        char Escape;
        bool Expected;
    };
    // With the escape, ab\* ends in a literal star and fails, while in ab\** the first star is
    // literal and the second a wildcard, so it passes. The pattern a\*b* appears twice: it passes
    // with the escape, but without it the backslash is an ordinary character, the first star is a
    // wildcard before b, and it fails.
    const TCase Cases[] = {
        {"abc*", 0, true},   {"*", 0, true},       {"**", 0, true},      {"*abc", 0, false},
        {"a*b", 0, false},   {"a**b*", 0, false},  {"", 0, false},       {"abc", 0, false},
        {"ab\\*", '\\', false}, {"\\*", '\\', false}, {"a\\*b*", '\\', true}, {"ab\\**", '\\', true},
        {"\\*b*", '\\', true},  {"a**", 0, true},     {"a\\*b*", 0, false},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(IsPrefixPattern(Case.Text, '*', Case.Escape), Case.Expected) << Case.Text;
    // The test looks at single bytes: a Windows-1250 letter is one.
    EXPECT_TRUE(IsPrefixPattern("\x8a%", '%', 0));
    // The wildcard comes first and the letter after it, so this is no prefix pattern. Here % is
    // the wildcard: the character comes from the caller and is not fixed.
    EXPECT_FALSE(IsPrefixPattern("%\x8a", '%', 0));
}

}  // namespace
}  // namespace exp_tree_search_test
}  // namespace rezezo
