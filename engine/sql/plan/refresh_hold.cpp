/*
 * Refreshes cursors one at a time and stacks those whose read lock is kept, until End unwinds the
 * stack in reverse order.
 */
#include "engine/sql/plan/refresh_hold.h"

#include "engine/core/read_lock_try.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_read_batch.h"

namespace rezezo::sql {

void TRefreshHold::Start(const TDataQuery& Query) {
    End();
    Keeping_ = !Query.LiveResult && TSourceReadBatch::Applies(Query);
}

void TRefreshHold::Refresh(TDataCursor& Cursor) {
    TDataTable* Table = Cursor.IsOpen() && !Cursor.IsRemote() ? Cursor.Table() : nullptr;
    if (!Keeping_ || Table == nullptr || Table->Locks.TableLocks == nullptr) {
        Cursor.Refresh();
        return;
    }
    if (!Held_.empty() && !TryTableReadLock(*Table)) {
        // Refused while another is held: nothing is waited for holding one.
        End();
        // End has cleared Keeping_, so the cursors that follow take the plain refresh too.
        Cursor.Refresh();
        return;
    }
    try {
        HoldReadLock(Cursor);
    } catch (...) {
        End();
        throw;
    }
    // Listed only once the hold succeeded, so End never gives back one that failed.
    Held_.push_back(&Cursor);
}

void TRefreshHold::End() noexcept {
    Keeping_ = false;
    while (!Held_.empty()) {
        TDataCursor* Cursor = Held_.back();
        // Taken off the list before EndRead, so a throw there cannot make the loop meet the same
        // cursor again.
        Held_.pop_back();
        if (TDataTable* Table = Cursor->Table()) --Table->ReadHolds;
        try {
            Cursor->EndRead();
        } catch (...) {
            // Whatever is propagating matters more.
        }
    }
}

}  // namespace rezezo::sql
