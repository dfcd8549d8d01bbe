// Which source tables a part of a condition names: one correlation name, a
// ";"-joined set, or a set that spans several tables.
#pragma once

#include <string>
#include <string_view>

namespace rezezo::sql {

// The names of two sides together. Sets compare regardless of order and
// case: equal sets give A, a subset gives the larger set; different single
// names give "A;B". Spans is set when the result names several tables (and
// is left alone otherwise); two sets that neither hold the other span with
// an empty name.
std::string CombineTableNames(std::string_view A, std::string_view B, bool& Spans);

}  // namespace rezezo::sql
