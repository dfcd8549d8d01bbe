// Whole-tree management: free, deep copy and structural equality. The walks
// are recursive; every tree from the parser or the stream is within
// MaxExpressionDepth (exp_limits.h), which bounds the stack they take.
#pragma once

#include <memory>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace rezezo {

// Frees Left, Right and every argument that is there, recursively, then the
// node, and sets Tree to null. Nothing for a null tree.
void FreeExpressionTree(TExpToken*& Tree);

// The owner of a whole tree: whatever leaves its scope, an exception
// included, frees the tree with FreeExpressionTree.
struct TExpTreeDeleter {
    void operator()(TExpToken* Tree) const { FreeExpressionTree(Tree); }
};
using TExpTreePtr = std::unique_ptr<TExpToken, TExpTreeDeleter>;

// A deep copy (null for null): each node Assign-ed, then its operands and
// arguments replaced by their own copies; an empty argument position stays
// empty. A child whose Parent was its parent gets its parent's copy.
TExpTreePtr CopyExpressionTree(const TExpToken* Tree);

// Both null, or equal by TokensEqual with equal operands and, position by
// position, equal (or both empty) arguments.
bool ExpressionTreesEqual(const TExpToken* A, const TExpToken* B);

// The node that stands last in the source among a unary, binary or compare
// operator's operands (larger Line, then larger Column, the right one on a
// tie), searched recursively; any other node, and an operator without
// operands, is its own answer. Null for null.
TExpToken* FindRightmostOperand(TExpToken* Tree);

// The first column reference (kind 5), depth first: the node itself, then
// Left, Right and the arguments in order. Null when there is none.
TExpToken* FindFirstColumnReference(TExpToken* Tree);
const TExpToken* FindFirstColumnReference(const TExpToken* Tree);

// ---- Searches: each walks depth first and stops at the first hit ----

// A NOT (kind 1, code 9). A unary node answers by itself: the operand of a
// unary minus is not searched.
bool ContainsNotOperator(const TExpToken* Tree);
bool ContainsColumnReference(const TExpToken* Tree);
// A column outside the arguments of every aggregate (codes 21-27).
bool ContainsNonAggregatedColumn(const TExpToken* Tree);
bool ContainsConstant(const TExpToken* Tree);
bool ContainsTextSearch(const TExpToken* Tree);
// An aggregate call; the operands of a compare operator (kind 3) are not
// searched.
bool ContainsAggregate(const TExpToken* Tree);

// A call of SUM, RUNSUM, COUNT, MIN, MAX, AVG or STDDEV (codes 21-27).
bool IsAggregateCall(const TExpToken* Node);
// SUM 21, RUNSUM 22, COUNT 23, MIN 24, MAX 25, AVG 26, STDDEV 27, in any
// case of the code page; 0 for any other name.
std::uint8_t AggregateNameToCode(std::string_view Name);

// ---- Rewrites ----

// The boolean constant TRUE (kind 6, 2 bytes, value 1).
TExpTreePtr MakeTrueConstant();
// > and <, >= and <= exchanged, code and text; every other code stays.
void MirrorComparisonOperator(TExpToken* Node);
void SwapOperands(TExpToken* Node);
// Mirror, then swap: the comparison keeps its meaning.
void SwapComparisonSides(TExpToken* Node);
// A's parent gets B in A's operand slot and B's parent A in B's; the Parent
// fields of A and B stay as they were. Both must have parents, different
// ones, each holding its node as Left or Right.
void ExchangeTreeNodes(TExpToken* A, TExpToken* B);
// Tree := Condition when Tree is null, else a new AND of Tree and
// Condition. Depth is not checked: callers keep what they build within
// MaxExpressionDepth.
void AddAndCondition(TExpTreePtr& Tree, TExpTreePtr Condition);

}  // namespace rezezo
