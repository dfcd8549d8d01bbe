// Test support: the combined rows a verified statement's candidate loop
// accepts, as the Id of each source table's row, with the plan written on
// the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/data_query.h"

namespace korvex::testing {

// One accepted candidate: each source table's Id in the order the tables
// are written in the statement; none for a table that stands on no row
// (an unmatched outer join's target).
using TIdTuple = std::vector<std::optional<std::int64_t>>;

struct TWalkedRows {
    std::vector<TIdTuple> Rows;
    std::string Plan;  // the statement's plan text, from this walk only
    bool Completed = true;  // false when a progress callback aborted the loop
};

// The filters reset, the candidate loop prepared and run to its end.
// The statement's plan lines are cleared first; a plan is collected when
// the statement asks for one.
TWalkedRows WalkCandidateRows(rezezo::sql::TDataQuery& Query);

// The tuples sorted, for comparison as multisets.
std::vector<TIdTuple> SortedTuples(std::vector<TIdTuple> Rows);
// "(1, 2, NULL)" lines, one per tuple.
std::string TuplesText(const std::vector<TIdTuple>& Rows);

}  // namespace korvex::testing
