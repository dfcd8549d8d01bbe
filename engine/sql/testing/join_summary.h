// Test support: a query's join tree as one line of text.
#pragma once

#include <string>

#include "engine/sql/data_query.h"

namespace korvex::testing {

// The tables in list order with their levels, joins (kind>target[condition])
// and row conditions, then the WHERE and scan expressions as SQL text, as
// "a1 1>b[a.x = b.x]; b2; WHERE a.z = 1; ".
std::string JoinTreeSummary(const rezezo::sql::TDataQuery& Query);

}  // namespace korvex::testing
