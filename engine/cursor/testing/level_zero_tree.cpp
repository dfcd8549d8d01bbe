#include "engine/cursor/testing/level_zero_tree.h"

#include <vector>

namespace korvex::testing {

rezezo::TExpTreePtr LevelZeroCopy(const rezezo::TExpToken& Tree) {
    rezezo::TExpTreePtr Copy = rezezo::CopyExpressionTree(&Tree);
    // A stack of its own: a given tree may be as deep as the limit allows.
    std::vector<rezezo::TExpToken*> Pending{Copy.get()};
    while (!Pending.empty()) {
        rezezo::TExpToken* Node = Pending.back();
        Pending.pop_back();
        if (Node == nullptr) continue;
        Node->OptimizeLevel = 0;
        Pending.push_back(Node->Left);
        Pending.push_back(Node->Right);
        Pending.insert(Pending.end(), Node->Arguments.begin(), Node->Arguments.end());
    }
    return Copy;
}

}  // namespace korvex::testing
