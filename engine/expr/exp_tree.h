// Whole-tree management: free, deep copy and structural equality. The walks
// are recursive; every tree from the parser or the stream is within
// MaxExpressionDepth (exp_limits.h), which bounds the stack they take.
#pragma once

#include <memory>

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

}  // namespace rezezo
