// Test support: the filters the engine laid on a query's source cursors
// must read columns of their own table only.
#pragma once

#include <string>

#include "engine/sql/data_query.h"

namespace korvex::testing {

// Empty when every column of every filter tree on each source cursor is
// bound to that cursor's table; else one line per stray column.
std::string StrayFilterColumns(const rezezo::sql::TDataQuery& Query);

}  // namespace korvex::testing
