#include "engine/expr/exp_tree.h"

#include <algorithm>

#include "engine/expr/exp_operator_codes.h"

namespace rezezo {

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
    TExpTreePtr Copy(new TExpToken);
    Copy->Assign(Source);
    // Assign shared the source's children: let go of them before anything
    // can fail, so that freeing a half-made copy never frees the source's.
    Copy->Left = Copy->Right = nullptr;
    std::fill(Copy->Arguments.begin(), Copy->Arguments.end(), nullptr);
    // A parent link inside the copied tree points into the copy, so that
    // freeing the original leaves none dangling.
    if (SourceParent && Source.Parent == SourceParent) Copy->Parent = CopyParent;

    if (Source.Left) Copy->Left = CopyNode(*Source.Left, &Source, Copy.get());
    if (Source.Right) Copy->Right = CopyNode(*Source.Right, &Source, Copy.get());
    for (std::size_t i = 0; i < Source.Arguments.size(); ++i)
        if (Source.Arguments[i]) Copy->Arguments[i] = CopyNode(*Source.Arguments[i], &Source, Copy.get());
    return Copy.release();
}

}  // namespace

TExpTreePtr CopyExpressionTree(const TExpToken* Tree) {
    return TExpTreePtr(Tree ? CopyNode(*Tree, nullptr, nullptr) : nullptr);
}

bool ExpressionTreesEqual(const TExpToken* A, const TExpToken* B) {
    if (!A || !B) return A == B;
    if (!ExpressionTreesEqual(A->Left, B->Left) || !ExpressionTreesEqual(A->Right, B->Right))
        return false;
    if (A->Arguments.size() != B->Arguments.size()) return false;
    for (std::size_t i = 0; i < A->Arguments.size(); ++i)
        if (!ExpressionTreesEqual(A->Arguments[i], B->Arguments[i])) return false;
    return TokensEqual(*A, *B);
}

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
    if (!Tree || Tree->Kind == TokenKind::ColumnName) return Tree;
    if (const TExpToken* Found = FindFirstColumnReference(Tree->Left)) return Found;
    if (const TExpToken* Found = FindFirstColumnReference(Tree->Right)) return Found;
    for (const TExpToken* Argument : Tree->Arguments)
        if (const TExpToken* Found = FindFirstColumnReference(Argument)) return Found;
    return nullptr;
}

TExpToken* FindFirstColumnReference(TExpToken* Tree) {
    return const_cast<TExpToken*>(FindFirstColumnReference(static_cast<const TExpToken*>(Tree)));
}

}  // namespace rezezo
