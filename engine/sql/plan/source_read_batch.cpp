/*
 * Brackets a row loop's reads with table read locks, taken and released in groups. The constructor
 * fixes the list of lockable sources; Begin moves through it into the held list, AfterRow closes
 * and reopens the bracket at the bound, and End empties the held list. A query that does not
 * qualify leaves the source list empty, which turns every later call into a no-op.
 */
#include "engine/sql/plan/source_read_batch.h"

#include <algorithm>

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/read_lock_try.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/statement_kinds.h"

namespace rezezo::sql {

void HoldReadLock(TDataCursor& Cursor) {
    try {
        Cursor.StrictBeginRead();
    } catch (...) {
        // The lock may have been taken before the refresh failed.
        try {
            Cursor.EndRead();
        } catch (...) {
            // What StrictBeginRead raised is the error to report.
        }
        throw;
    }
    // Counted only once the read has begun, so a failure leaves the count untouched; End takes one
    // off per lock.
    ++Cursor.Table()->ReadHolds;
}

bool TSourceReadBatch::Applies(const TDataQuery& Query) {
    return Query.StatementKind == StatementKind::Select && Query.NestingKind == NestingKind::TopLevel &&
           Query.TableName.empty() && Query.SubQueries.empty() && Query.SetQueries.empty() &&
           Query.FunctionTables.empty();
}

TSourceReadBatch::TSourceReadBatch(TDataQuery& Query) {
    if (!Applies(Query)) return;
    for (const auto& Source : Query.SourceTables) {
        TDataCursor* Cursor = Source->Cursor();
        if (Cursor == nullptr || !Cursor->IsOpen() || Cursor->IsRemote()) continue;
        TDataTable* Table = Cursor->Table();
        if (Table == nullptr || Table->Locks.TableLocks == nullptr) continue;
        const bool Known = std::any_of(Sources_.begin(), Sources_.end(),
                                       [Table](const TSource& Each) { return Each.Table == Table; });
        if (!Known) Sources_.push_back({Cursor, Table});
    }
    const TDataEngine& E = Engine();
    WriterWait_ = E.TableWriteLockWaitTime;
    // At least 1 ms: with a wait of 0 the time bound would otherwise end the batch after every
    // row.
    MaxHold_ = std::chrono::milliseconds(std::max<std::uint16_t>(1, WriterWait_));
    if (!Sources_.empty()) Images_.emplace(Query);
}

TSourceReadBatch::~TSourceReadBatch() {
    try {
        End();
    } catch (...) {
        // See above.
    }
}

void TSourceReadBatch::Begin() {
    Rows_ = 0;
    Started_ = std::chrono::steady_clock::now();
    // The row count and clock restart even when locks are already held; those locks are kept, not
    // taken twice.
    if (Sources_.empty() || !Held_.empty()) return;
    try {
        for (const TSource& Source : Sources_) {
            if (!Held_.empty() && !TryTableReadLock(*Source.Table)) {
                // Record by record until the next batch.
                End();
                return;
            }
            // The lock (the first one waited for), the headers re-read and
            // the cursor's view refreshed when the table changed.
            Source.Cursor->StrictBeginRead();
            ++Source.Table->ReadHolds;
            // Listed last, so End never releases a lock whose refresh raised.
            Held_.push_back(Source);
        }
        if (Images_) Images_->Consider();
    } catch (...) {
        End();
        throw;
    }
}

void TSourceReadBatch::AfterRow() {
    if (Sources_.empty()) return;
    // Row 256 ends the batch however little time has passed.
    if (++Rows_ < BatchRows && std::chrono::steady_clock::now() - Started_ < MaxHold_) return;
    End();
    Begin();
}

void TSourceReadBatch::End() {
    if (Held_.empty()) return;
    bool WriterWaits = false;
    while (!Held_.empty()) {
        const TSource Source = Held_.back();
        // Removed before the release, so if EndRead raises, a later End goes on with the remaining
        // locks.
        Held_.pop_back();
        --Source.Table->ReadHolds;
        Source.Cursor->EndRead();
    }
    for (const TSource& Source : Sources_) WriterWaits = WriterWaits || TableTransactionByteTaken(*Source.Table);
    if (WriterWaits) LockRetrySleep(std::uint16_t(WriterWait_ + 1));
}

}  // namespace rezezo::sql
