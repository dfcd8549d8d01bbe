// The WHERE filters a prepared SELECT of one table keeps on its source
// cursor from one execution to the next.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/expr/exp_tree.h"

namespace rezezo {
class TDataCursor;
class TFilter;
}  // namespace rezezo

namespace rezezo::sql {

class TDataQuery;

// A point lookup executed for key after key dropped its filter, added a new
// one, sized its record set to the whole table and filled it, only to clear
// it for the one record the index names. Kept, the filter and its set's
// storage serve the next execution: the condition is prepared again with
// the markers' new values and handed to the same filter, whose set is built
// again from the index. The set is built at every execution, never taken
// as it was: another session may have committed meanwhile. No lock is held
// between executions.
//
// Kept only where nothing but the WHERE filters could differ: a top-level
// SELECT of one local table without joins, sub-queries, set members, INTO
// or LASTAUTOINC(), and without a plan (the plan shows each filter's estimates, which a kept
// filter does not work out unless an AND chain is ordered by them).
//
// A lookup that can find one record at most (an equality on the only
// field of a unique index) holds the table's read lock from the start of
// the execution until the row loop's first batch takes it over, or the
// execution ends: its set-up is one descent of an index and one record,
// less than a batch of rows, and the refresh, the descent, the record and
// the batch then share one lock call instead of taking one each.
class TKeptWhereFilters {
public:
    // At the start of an execution. True when Cursor's filters are exactly
    // those the last execution kept: they stay, switched off, until the
    // WHERE conditions take them again. Otherwise nothing is kept and the
    // caller drops the filters as before.
    bool Hold(TDataQuery& Query, TDataCursor& Cursor);
    // The next held filter of Cursor takes Prepared, optimised as adding it
    // would have; null when none is held. The filter still has to be
    // activated.
    TFilter* Reuse(TDataCursor& Cursor, TExpTreePtr& Prepared);
    // A filter the WHERE conditions added in this execution.
    void Added(TFilter* Filter);
    // After the last pass: held filters no condition took are dropped, and
    // this execution's filters are kept when the query qualifies.
    void Settle(TDataQuery& Query);
    void Forget();
    // Gives back the lookup's read lock, if held: once the row loop's batch
    // holds the lock, and at the end of every execution, errors included.
    void EndHold() noexcept;

private:
    struct TKept {
        TFilter* Filter;
        const TExpToken* Tree;  // tells a filter put in the same place apart
    };
    // Cursor's filters are exactly Filters, in order.
    static bool FiltersAre(const TDataCursor& Cursor, const std::vector<TKept>& Filters);
    void BeginHold(TDataCursor& Cursor);

    TDataCursor* Cursor_ = nullptr;
    std::vector<TKept> Kept_;
    std::vector<TKept> Made_;
    std::size_t Reused_ = 0;
    bool Holding_ = false;
    TDataCursor* LockHolder_ = nullptr;
};

}  // namespace rezezo::sql
