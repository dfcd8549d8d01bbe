// The tree-stream reader over any bytes, as a server meets a client's
// filter: read, renumber old kinds (for odd first bytes), check the shape.
// An accepted tree must survive a write and read back unchanged, and a deep
// copy must equal it. Leaks and sanitizer reports fail the run.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/fuzz/fuzz_engine.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::InstallFuzzEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace rezezo;
    TExpTreePtr Tree;
    const TTreeStreamRead Read = ReadExpressionTree(std::span(Data, Size), Tree);
    if (!Read.Accepted()) {
        Check(!Tree);
        return 0;
    }
    Check(Read.BytesRead <= Size);
    Check(Size == 0 || Tree);
    if (Size > 0 && (Data[0] & 1) != 0) TokenKindsFromStream(Tree.get());
    if (CheckExpressionTreeShape(Tree.get()) != TTreeShapeError::None) return 0;

    std::vector<std::uint8_t> Stream;
    const std::size_t Written = WriteExpressionTree(Tree.get(), Stream);
    TExpTreePtr Back;
    const TTreeStreamRead Reread = ReadExpressionTree(std::span(Stream.data(), Written), Back);
    Check(Reread.Accepted() && Reread.BytesRead == Written);
    Check(ExpressionTreesEqual(Tree.get(), Back.get()));

    TExpTreePtr Copy = CopyExpressionTree(Tree.get());
    Check(ExpressionTreesEqual(Tree.get(), Copy.get()));
    Tree.reset();
    Check(ExpressionTreesEqual(Copy.get(), Back.get()));
    return 0;
}
