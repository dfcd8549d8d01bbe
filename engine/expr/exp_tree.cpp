#include "engine/expr/exp_tree.h"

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

// Copies Source's child into Slot of Copy, which must not share Source's
// children any more when this runs.
void CopyChild(const TExpToken& Source, const TExpToken* Child, TExpToken& Copy, TExpToken*& Slot) {
    if (!Child) return;
    TExpTreePtr ChildCopy = CopyExpressionTree(Child);
    if (Child->Parent == &Source) ChildCopy->Parent = &Copy;
    Slot = ChildCopy.release();
}

}  // namespace

TExpTreePtr CopyExpressionTree(const TExpToken* Tree) {
    if (!Tree) return nullptr;
    TExpTreePtr Copy(new TExpToken);
    Copy->Assign(*Tree);
    // Assign shared the source's children: let go of them before anything
    // can fail, so that freeing a half-made copy never frees the source's.
    Copy->Left = nullptr;
    Copy->Right = nullptr;
    for (TExpToken*& Argument : Copy->Arguments) Argument = nullptr;

    CopyChild(*Tree, Tree->Left, *Copy, Copy->Left);
    CopyChild(*Tree, Tree->Right, *Copy, Copy->Right);
    for (std::size_t i = 0; i < Tree->Arguments.size(); ++i)
        CopyChild(*Tree, Tree->Arguments[i], *Copy, Copy->Arguments[i]);
    return Copy;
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

}  // namespace rezezo
