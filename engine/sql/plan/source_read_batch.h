// The read bracket of a SELECT's row loop, held over a batch of rows
// instead of being taken and dropped for every record read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/sql/plan/join_target_images.h"

namespace rezezo {
class TDataCursor;
class TDataTable;
}  // namespace rezezo

namespace rezezo::sql {

class TDataQuery;

// Holds the read lock of every source table over a batch of rows, so that
// the records read inside it cost no lock call, journal check or header
// read of their own; between batches every lock is given back, and a table
// another session changed meanwhile is seen at the next batch's start, as
// a reader record by record sees it at its next read.
//
// A batch ends after BatchRows rows or once it has held its locks for the
// writers' wait between tries, whichever comes first: a writer of another
// session then waits about as long as for one block read, the bound the
// filters' own record walks keep. A writer waiting for a table's write lock
// holds its transaction byte; when one does, the next batch starts only
// after one of its tries, or the gap of microseconds between batches would
// keep it out for all of them.
//
// Only the first table's lock may be waited for. Each further one is tried
// once: a committer that holds it and waits for one this batch holds would
// otherwise wait on a reader waiting on it. On a refusal every lock goes
// back and the batch reads record by record, as every read did before.
//
// Only a top-level SELECT without sub-queries batches: anything else may
// write a table it reads, or read tables outside the batch while it holds.
// A batch that holds every lock may take a join target's image
// (TJoinTargetImages).
// Takes Cursor's read lock with its refresh and counts it among its table's
// held locks, for a batch to take over; a failed refresh gives back what it
// took and raises.
void HoldReadLock(TDataCursor& Cursor);

class TSourceReadBatch {
public:
    static constexpr std::uint32_t BatchRows = 256;

    // Whether Query's row loop reads in batches (see above).
    static bool Applies(const TDataQuery& Query);

    explicit TSourceReadBatch(TDataQuery& Query);
    // Gives the locks back; an error of that is dropped, since whatever is
    // propagating matters more.
    ~TSourceReadBatch();
    TSourceReadBatch(const TSourceReadBatch&) = delete;
    TSourceReadBatch& operator=(const TSourceReadBatch&) = delete;

    // The first batch.
    void Begin();
    // After a row: at the bound, the batch ends and the next begins.
    void AfterRow();
    // Every lock given back, before anything that may wait on another
    // session (the progress callback) and at the end of the loop.
    void End();

private:
    struct TSource {
        TDataCursor* Cursor;
        TDataTable* Table;
    };
    // One cursor per table object: two cursors of a table share its lock.
    std::vector<TSource> Sources_;
    std::vector<TSource> Held_;
    std::uint32_t Rows_ = 0;
    std::chrono::steady_clock::time_point Started_;
    std::chrono::milliseconds MaxHold_{0};
    std::uint16_t WriterWait_ = 0;
    std::optional<TJoinTargetImages> Images_;
};

}  // namespace rezezo::sql
