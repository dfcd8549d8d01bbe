// The read locks a SELECT's refresh of its source tables takes, kept into
// the row loop's first batch instead of being given back in between.
#pragma once

#include <vector>

namespace rezezo {
class TDataCursor;
}  // namespace rezezo

namespace rezezo::sql {

class TDataQuery;

// The refresh at a statement's start takes each source table's read lock,
// re-reads the headers and lets the lock go; the row loop's first batch
// (TSourceReadBatch) then takes the same lock and reads the same headers
// again a moment later. For a query whose rows are read in batches, the
// refresh keeps its locks instead, and the first batch finds them held:
// one lock call, journal check and header read per table instead of two.
//
// What lies between is bounded engine work on the statement's own objects
// (the join order, the result table emptied, the plan's lines) and no
// callback, so a writer of another session waits no longer than for one
// batch. Anything that may read without bound gives the locks back first:
// a WHERE filter's set being built, and every way of generating rows but
// the plain and the distinct one, which go straight into the batch.
//
// Only the first table's lock may be waited for; each further one is
// tried once, as the batch tries them, and on a refusal every lock goes
// back and the rest are refreshed one by one as before.
class TRefreshHold {
public:
    TRefreshHold() = default;
    ~TRefreshHold() { End(); }
    TRefreshHold(const TRefreshHold&) = delete;
    TRefreshHold& operator=(const TRefreshHold&) = delete;

    // At the start of an execution: whether its refreshes may keep locks.
    void Start(const TDataQuery& Query);
    // Cursor refreshed (TDataCursor::Refresh), its table's read lock kept
    // where the query allows it.
    void Refresh(TDataCursor& Cursor);
    // Every kept lock given back; from now on refreshes keep none. Once
    // the first batch holds the locks, before unbounded work, and at the
    // end of every execution, errors included.
    void End() noexcept;

private:
    bool Keeping_ = false;
    std::vector<TDataCursor*> Held_;
};

}  // namespace rezezo::sql
