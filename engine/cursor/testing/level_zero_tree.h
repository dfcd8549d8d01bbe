// A filter tree as the set builder would take it if no index answered any
// part of it: the engine has no switch that turns the optimiser off.
#pragma once

#include "engine/expr/exp_tree.h"

namespace korvex::testing {

// A CopyExpressionTree of Tree with every node's OptimizeLevel 0 (the rest
// of each node as it was). Building a record set over the copy tests it
// record by record, so its set is the one an analysed tree must equal:
//
//   TExpTreePtr Plain = LevelZeroCopy(*Filter->Tree);
//   Filter->BuildConditionRecords(Records, Plain.get(), Mode);
rezezo::TExpTreePtr LevelZeroCopy(const rezezo::TExpToken& Tree);

}  // namespace korvex::testing
