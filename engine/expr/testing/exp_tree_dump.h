// Test support: a tree as one line of text, for comparing parsed trees in
// tables of cases.
#pragma once

#include <string>

#include "engine/expr/exp_token.h"

namespace korvex::testing {

// Each node as "K<kind>", then "#<code>", " t<DataType>", ".<SubType>" and
// " s<ValueSize>" where they are not 0, " null" for IsNull, then its names
// or value: " c:[table.]column" for a named column (a sub-query's holder
// has none), " v:<value>" for a constant
// that is not NULL (texts in quotes, booleans TRUE or FALSE, numbers in
// decimal, other types in hex), " f:<Text>" for a custom function; then its
// operands and arguments in brackets, "-" for an empty position.
//   a AND (b = 1)   K2#10 t4 [K5 c:a, K2#3 t4 [K5 c:b, K6 t6 s4 v:1]]
std::string DumpExpressionTree(const rezezo::TExpToken* Tree);

}  // namespace korvex::testing
