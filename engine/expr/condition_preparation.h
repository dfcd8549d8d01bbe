// Turning a verified condition into the form that cursor filters evaluate
// and optimise: column-free parts become typed constants, text = and <>
// against a constant become partial comparisons (kind 3), and LIKE with a
// prefix pattern becomes one.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/query_services.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {

// A new tree, every node of it new; Token is not changed. Null for a node
// of kind 0, 3 or 7. Owner, ColumnCallback and Locale are passed to the
// folds (EvaluateAsConstant with no record). A constant folded into its
// column's type keeps the type, as index keys are built from it, and the
// comparison around it is adjusted so that it selects what the condition
// selects: SmallCol < 100000 becomes SmallCol <= 32767. An error raised
// while folding passes on; what was built is freed.
TExpTreePtr PrepareConditionTree(const TExpToken* Token, TExpContext* Owner, TColumnCallback ColumnCallback,
                                 std::uint32_t Locale, bool CaseInsensitive, bool NoPartialCompare);

// A non-empty text ending in Wildcard with no other wildcard that matters:
// either made only of wildcards (the first not being Escape), or ending in
// an unescaped Wildcard where every other Wildcard is followed by another
// or preceded by Escape. Escape 0 is none. Looks at single bytes.
bool IsPrefixPattern(std::string_view Text, char Wildcard, char Escape);

}  // namespace rezezo
