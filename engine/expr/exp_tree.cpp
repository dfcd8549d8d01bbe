/*
 * Implements the handling of whole expression trees: freeing, copying, comparing, searching and
 * small rewrites. A node's children hang in Left, Right and Arguments, and each node must sit in
 * one such slot only, because freeing goes through all of them; Parent is a plain back link.
 * Copies and newly built nodes are held in TExpTreePtr until they are complete, so an exception
 * frees what exists so far. The Contains functions share one walk, Search, and differ in what
 * counts as a hit and which kinds of node they enter.
 */
#include "engine/expr/exp_tree.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/little_endian.h"
#include "engine/core/values/field_types.h"
#include "platform/os/codepage1250.h"

#include "engine/expr/exp_operator_codes.h"

namespace rezezo {

// A range test, which works because the aggregate codes lie side by side from Sum (21) to StdDev
// (27). An aggregate added outside that range would be missed here and in the searches built on
// this. Null answers false.
bool IsAggregateCall(const TExpToken* Node) {
    return Node && Node->Kind == TokenKind::FunctionName && Node->Code >= ExpOperatorCode::Sum && Node->Code <= ExpOperatorCode::StdDev;
}

// Takes the slot by reference, so a sub-tree can be freed in place: its parent then holds null
// there and remains a usable tree. Children go before the node, since their slots are inside it.
// Parent and SourceExpression are not followed.
void FreeExpressionTree(TExpToken*& Tree) {
    if (!Tree) return;
    FreeExpressionTree(Tree->Left);
    FreeExpressionTree(Tree->Right);
    for (TExpToken*& Argument : Tree->Arguments) FreeExpressionTree(Argument);
    delete Tree;
    Tree = nullptr;
}

namespace {

// The copy of Source, whose parent SourceParent is copied as CopyParent.
TExpToken* CopyNode(const TExpToken& Source, const TExpToken* SourceParent, TExpToken* CopyParent) {
    // Owned from the start: if copying a child throws, this node and the children already attached
    // are freed on the way out.
    TExpTreePtr Copy(new TExpToken);
    Copy->Assign(Source);
    // Assign shared the source's children: let go of them before anything
    // can fail, so that freeing a half-made copy never frees the source's.
    Copy->Left = Copy->Right = nullptr;
    // Empties the positions but keeps their number, so an argument stays at its index and a gap
    // stays a gap.
    std::fill(Copy->Arguments.begin(), Copy->Arguments.end(), nullptr);
    // A parent link inside the copied tree points into the copy, so that
    // freeing the original leaves none dangling.
    if (SourceParent && Source.Parent == SourceParent) Copy->Parent = CopyParent;

    // This node becomes the child's SourceParent and its copy the CopyParent, which is how the
    // child recognises a link to redirect.
    if (Source.Left) Copy->Left = CopyNode(*Source.Left, &Source, Copy.get());
    if (Source.Right) Copy->Right = CopyNode(*Source.Right, &Source, Copy.get());
    for (std::size_t i = 0; i < Source.Arguments.size(); ++i)
        if (Source.Arguments[i]) Copy->Arguments[i] = CopyNode(*Source.Arguments[i], &Source, Copy.get());
    // Ownership passes to the caller, which at once puts the pointer into its own copy's slot or
    // into a TExpTreePtr.
    return Copy.release();
}

}  // namespace

// The root is given no source parent, so its Parent link is not redirected and stays as Assign
// left it.
TExpTreePtr CopyExpressionTree(const TExpToken* Tree) {
    return TExpTreePtr(Tree ? CopyNode(*Tree, nullptr, nullptr) : nullptr);
}

bool ExpressionTreesEqual(const TExpToken* A, const TExpToken* B) {
    if (!A || !B) return A == B;
    if (!ExpressionTreesEqual(A->Left, B->Left) || !ExpressionTreesEqual(A->Right, B->Right))
        return false;
    // Must come before the loop, which indexes B by A's count. It also means that an extra empty
    // position at the end makes two trees differ.
    if (A->Arguments.size() != B->Arguments.size()) return false;
    for (std::size_t i = 0; i < A->Arguments.size(); ++i)
        if (!ExpressionTreesEqual(A->Arguments[i], B->Arguments[i])) return false;
    return TokensEqual(*A, *B);
}

// The range takes in the unary, binary and compare kinds, which must stay consecutive. A function
// call is its own answer: its arguments are not looked at.
TExpToken* FindRightmostOperand(TExpToken* Tree) {
    if (!Tree || Tree->Kind < TokenKind::UnaryOperator || Tree->Kind > TokenKind::CompareOperator)
        return Tree;
    TExpToken* Left = FindRightmostOperand(Tree->Left);
    TExpToken* Right = FindRightmostOperand(Tree->Right);
    if (!Left) return Right ? Right : Tree;
    if (!Right) return Left;
    const bool RightLater = Right->Line > Left->Line || (Right->Line == Left->Line && Right->Column >= Left->Column);
    return RightLater ? Right : Left;
}

const TExpToken* FindFirstColumnReference(const TExpToken* Tree) {
    // One return for two cases: null for an empty tree, and the node itself when it is a column.
    if (!Tree || Tree->Kind == TokenKind::ColumnName) return Tree;
    // Unlike Search below, this walk enters the children of every kind of node, aggregates and
    // leaves included.
    if (const TExpToken* Found = FindFirstColumnReference(Tree->Left)) return Found;
    if (const TExpToken* Found = FindFirstColumnReference(Tree->Right)) return Found;
    for (const TExpToken* Argument : Tree->Arguments)
        if (const TExpToken* Found = FindFirstColumnReference(Argument)) return Found;
    return nullptr;
}

TExpToken* FindFirstColumnReference(TExpToken* Tree) {
    // The cast to const selects the other overload; without it the function would call itself for
    // ever. Casting back is sound because the caller's tree was not const.
    return const_cast<TExpToken*>(FindFirstColumnReference(static_cast<const TExpToken*>(Tree)));
}

namespace {

namespace Code = ExpOperatorCode;


// What a search descends into besides Left and Right of kinds 2 and 3.
enum class TDescent { Unary = 1, Compare = 2, AggregateArguments = 4 };
// Bits 1, 2 and 4, together 7. A search that must stay out of some operands clears the bit for
// them.
constexpr int Everywhere = int(TDescent::Unary) | int(TDescent::Compare) | int(TDescent::AggregateArguments);

// Tests the node first and only then decides where to go on. A cleared bit therefore hides what
// lies under such a node, not the node itself.
template <class Hit>
bool Search(const TExpToken* Tree, int Descent, const Hit& IsHit) {
    if (!Tree) return false;
    if (IsHit(*Tree)) return true;
    switch (Tree->Kind) {
    case TokenKind::UnaryOperator:
        return (Descent & int(TDescent::Unary)) && Search(Tree->Left, Descent, IsHit);
    case TokenKind::CompareOperator:
        if (!(Descent & int(TDescent::Compare))) return false;
        [[fallthrough]];
    case TokenKind::BinaryOperator:
        return Search(Tree->Left, Descent, IsHit) || Search(Tree->Right, Descent, IsHit);
    case TokenKind::FunctionName:
        // An aggregate may end the walk here; other functions fall through to the loop over the
        // arguments. Left and Right of a call are not searched.
        if (IsAggregateCall(Tree) && !(Descent & int(TDescent::AggregateArguments))) return false;
        [[fallthrough]];
    case TokenKind::ExtendedBinaryOperator:
        for (const TExpToken* Argument : Tree->Arguments)
            if (Search(Argument, Descent, IsHit)) return true;
        return false;
    // Leaves: anything hanging under one is ignored.
    default:
        return false;
    }
}

}  // namespace

// NOT is itself unary, yet it is found although the Unary bit is cleared, because Search tests a
// node before it descends. In -(NOT a) the minus is no hit and ends the walk.
bool ContainsNotOperator(const TExpToken* Tree) {
    return Search(Tree, Everywhere & ~int(TDescent::Unary), [](const TExpToken& Node) {
        return Node.Kind == TokenKind::UnaryOperator && Node.Code == Code::Not;
    });
}

bool ContainsColumnReference(const TExpToken* Tree) {
    return Search(Tree, Everywhere, [](const TExpToken& Node) { return Node.Kind == TokenKind::ColumnName; });
}

// SUM(a) + 1 gives false, as the walk stops at SUM; SUM(1) + a gives true through the right
// operand.
bool ContainsNonAggregatedColumn(const TExpToken* Tree) {
    return Search(Tree, Everywhere & ~int(TDescent::AggregateArguments),
                  [](const TExpToken& Node) { return Node.Kind == TokenKind::ColumnName; });
}

bool ContainsConstant(const TExpToken* Tree) {
    return Search(Tree, Everywhere, [](const TExpToken& Node) { return Node.Kind == TokenKind::ConstantValue; });
}

bool ContainsTextSearch(const TExpToken* Tree) {
    return Search(Tree, Everywhere, [](const TExpToken& Node) {
        return Node.Kind == TokenKind::FunctionName && Node.Code == Code::TextSearch;
    });
}

bool ContainsAggregate(const TExpToken* Tree) {
    return Search(Tree, Everywhere & ~int(TDescent::Compare), [](const TExpToken& Node) { return IsAggregateCall(&Node); });
}

std::uint8_t AggregateNameToCode(std::string_view Name) {
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 7> Names{{
        {"SUM", Code::Sum}, {"RUNSUM", Code::RunSum}, {"COUNT", Code::Count}, {"MIN", Code::Min},
        {"MAX", Code::Max}, {"AVG", Code::Avg}, {"STDDEV", Code::StdDev}}};
    // The table is in capitals, so the name is brought to the same form, by the rules of code page
    // 1250. The comparison is of whole names: "SUMS" is not SUM.
    const std::string Upper = korvex::os::Cp1250Upper(Name);
    for (const auto& [Known, Code] : Names)
        if (Upper == Known) return Code;
    // No aggregate has code 0, so it can stand for an unknown name.
    return 0;
}

TExpTreePtr MakeTrueConstant() {
    TExpTreePtr True(new TExpToken);
    True->Text = "TRUE";
    True->Kind = TokenKind::ConstantValue;
    True->DataType = TypeBoolean;
    True->DeclareValueSize(2);
    // A boolean is stored as a 16-bit integer, low byte first: the bytes 1, 0.
    PutLittleEndian(True->Value(), std::int16_t{1});
    return True;
}

void MirrorComparisonOperator(TExpToken* Node) {
    // The text goes with the code: plans and messages rebuild the condition
    // from it.
    switch (Node->Code) {
    case Code::Greater: Node->Code = Code::Less, Node->Text = "<"; break;
    case Code::Less: Node->Code = Code::Greater, Node->Text = ">"; break;
    case Code::GreaterOrEqual: Node->Code = Code::LessOrEqual, Node->Text = "<="; break;
    case Code::LessOrEqual: Node->Code = Code::GreaterOrEqual, Node->Text = ">="; break;
    // Equal and NotEqual read the same from either side. Codes that are no comparison also end
    // here and keep code and text.
    default: break;
    }
}

// Both operands keep the same parent, so their Parent links need no change.
void SwapOperands(TExpToken* Node) { std::swap(Node->Left, Node->Right); }

// a > 1 becomes 1 < a. Doing only one of the two steps would change the result of the condition.
void SwapComparisonSides(TExpToken* Node) {
    MirrorComparisonOperator(Node);
    SwapOperands(Node);
}

namespace {

// Returns the parent's own pointer, so that assigning to the result relinks the tree. A node held
// only as an argument counts as having no slot and throws, as does one without a parent.
TExpToken*& SlotOf(TExpToken* Node) {
    TExpToken* Parent = Node->Parent;
    if (Parent && Parent->Left == Node) return Parent->Left;
    if (Parent && Parent->Right == Node) return Parent->Right;
    throw std::invalid_argument("ExchangeTreeNodes: a node is not an operand of its parent");
}

}  // namespace

// Both slots are looked up before either is written, so a throw leaves the trees untouched. Since
// Parent is not updated, a moved node no longer sits under the parent it names, and exchanging it
// again first needs that link set.
void ExchangeTreeNodes(TExpToken* A, TExpToken* B) {
    TExpToken*& SlotA = SlotOf(A);
    TExpToken*& SlotB = SlotOf(B);
    SlotA = B;
    SlotB = A;
}

void AddAndCondition(TExpTreePtr& Tree, TExpTreePtr Condition) {
    if (!Tree) {
        Tree = std::move(Condition);
        return;
    }
    // The new node is built completely before the two owners let go below; if the allocation
    // throws, Tree and Condition still own their trees.
    TExpTreePtr And(new TExpToken);
    And->Kind = TokenKind::BinaryOperator;
    And->Code = Code::And;
    And->Text = "AND";
    And->DataType = TypeBoolean;
    // The old tree goes to the left, so adding a, b and c in turn gives (a AND b) AND c, one level
    // deeper with each call after the first. The operands' Parent links are not set here.
    And->Left = Tree.release();
    And->Right = Condition.release();
    Tree = std::move(And);
}

}  // namespace rezezo
