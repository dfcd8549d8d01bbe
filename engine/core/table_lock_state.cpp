/*
 * Takes and releases a table's locks as byte ranges of its data file, next to the slot's own
 * locks, and notes in bitmaps and flags what is held. A released lock becomes free at once or,
 * inside a transaction, pending: its bytes stay locked until UnlockAllRecords(true) runs after the
 * transaction. Bits and flags change only after the file call has succeeded, so a refusal leaves
 * them true to the file. For a remote table the file calls are skipped and only the notes change.
 */
#include "engine/core/table_lock_state.h"

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/lock_positions.h"

namespace rezezo {

TDataTableLockState::TDataTableLockState(TTableLockOwner& Owner) : Owner(Owner) {
    LockedRecords.SetRecordCount(InitialRecordBits);
    PendingUnlocks.SetRecordCount(InitialRecordBits);
    // Sized once for the highest number LockSemaphore accepts, so unlike the record bitmaps it
    // needs no growth later.
    Semaphores.SetRecordCount(std::int32_t(Engine().MaxSemaphores));
}

void TDataTableLockState::RaiseTableError(TErrorCode Code) const {
    Engine().RaiseError(Code, "", "", Owner.GetDatabaseName(), Owner.GetDisplayName(), "", "", "", "", "", 0, 0);
}

bool TDataTableLockState::LockDataBytes(std::uint64_t Offset, std::uint64_t Length) {
    return Owner.GetLockDataFile().LockBytes(true, std::int64_t(Offset), std::int64_t(Length));
}

bool TDataTableLockState::UnlockDataBytes(std::uint64_t Offset, std::uint64_t Length) {
    return Owner.GetLockDataFile().LockBytes(false, std::int64_t(Offset), std::int64_t(Length));
}

bool TDataTableLockState::ReadLock() {
    // The slot lock comes first, so the change check runs under it. False means either that no
    // lock was taken or that nothing had changed.
    if (!SlotUsable() || !TableLocks->ReadLock()) return false;
    return Owner.CheckForChanges();
}

void TDataTableLockState::ReadUnlock() {
    if (SlotUsable()) TableLocks->ReadUnlock();
}

bool TDataTableLockState::WriteLock() {
    if (!SlotUsable() || !TableLocks->WriteLock(!Owner.GetInTransaction())) return false;
    return Owner.CheckForChanges();
}

void TDataTableLockState::WriteUnlock() {
    // The transaction state is asked anew here, so it must be the same as at WriteLock for the
    // same bytes to be given back.
    if (SlotUsable()) TableLocks->WriteUnlock(!Owner.GetInTransaction());
}

bool TDataTableLockState::LockRecord(std::uint32_t Number) {
    if (TableLocked || TableUnlockPending) return false;
    const TDataEngine& E = Engine();
    if (Number == 0 || Number > E.MaxRecords32 || IsRecordLocked(Number)) RaiseTableError(REZEZO_RECLOCKFAILED);
    bool Changed = false;
    // A pending record still has its byte locked, so locking it again only moves its bit back.
    if (!IsUnlockPending(Number) && !Owner.IsRemote()) {
        // A read lock the caller held before stays held; one taken here is
        // given up while waiting, so that the holder of the record can write.
        auto ReadFlag = [this] {
            return TableLocks != nullptr && (TableLocks->LockFlags & TDataTableLocks::ReadLocked) != 0;
        };
        const bool ReadHeld = ReadFlag();
        if (!Owner.GetStrictChangeDetection()) Changed = ReadLock();
        const TLockSpan Byte = lock_positions::Record(E, Number);
        const std::uint32_t RetryCount = Owner.GetLockRetryCount();
        // With a retry count of 3 there are four tries: the fourth failure makes Failures 4 and
        // raises. The read lock is given up before that check, so a raise does not leave behind
        // one taken here.
        for (std::uint32_t Failures = 0; !LockDataBytes(Byte.Offset, Byte.Length);) {
            if (!ReadHeld) ReadUnlock();
            if (++Failures > RetryCount) RaiseTableError(REZEZO_RECLOCKFAILED);
            LockRetrySleep(Owner.GetLockWaitTime());
            if (!ReadHeld && ReadLock()) Changed = true;
        }
    }
    const std::int32_t N = std::int32_t(Number);
    // Both bitmaps grow together, because UnlockRecord later moves the bit from one to the other
    // without growing either. Record 8193 is the first to need it.
    if (N > LockedRecords.GetRecordCount()) LockedRecords.SetRecordCount(N);
    if (N > PendingUnlocks.GetRecordCount()) PendingUnlocks.SetRecordCount(N);
    LockedRecords.SetRecord(N);
    LockedSpan.Add(N);
    PendingUnlocks.ClearRecord(N);
    return Changed;
}

void TDataTableLockState::UnlockRecord(std::uint32_t Number) {
    if (TableLocked || TableUnlockPending) return;
    if (Number == 0 || (!IsRecordLocked(Number) && !IsUnlockPending(Number)))
        RaiseTableError(REZEZO_UNLOCKFAILED);
    const std::int32_t N = std::int32_t(Number);
    // Only the bit moves; the byte stays locked. A record already pending just stays so.
    if (Owner.GetInTransaction()) {
        LockedRecords.ClearRecord(N);
        PendingUnlocks.SetRecord(N);
        PendingSpan.Add(N);
        return;
    }
    const TLockSpan Byte = lock_positions::Record(Engine(), Number);
    if (!Owner.IsRemote() && !UnlockDataBytes(Byte.Offset, Byte.Length)) RaiseTableError(REZEZO_UNLOCKFAILED);
    LockedRecords.ClearRecord(N);
    PendingUnlocks.ClearRecord(N);
}

void TDataTableLockState::ReleaseRecordRuns(TRecordsBitmap& Set, const TAddedSpan& Span) {
    const TDataEngine& E = Engine();
    const auto Release = [&](std::int32_t First, std::int32_t Last) {
        // Record bytes lie one below the other: a run of numbers is one span.
        const std::uint64_t Offset = lock_positions::Record(E, std::uint32_t(Last)).Offset;
        // For records 3 to 6 the span starts at the byte of 6 and is 4 bytes long. If that unlock
        // is refused, each record is tried alone, and UnlockRecord raises for one that cannot be
        // released.
        if (Last > First &&
            Owner.GetLockDataFile().UnlockByteRun(std::int64_t(Offset), std::int64_t(Last - First) + 1)) {
            for (std::int32_t N = First; N <= Last; ++N) {
                LockedRecords.ClearRecord(N);
                PendingUnlocks.ClearRecord(N);
            }
            return;
        }
        for (std::int32_t N = First; N <= Last; ++N) UnlockRecord(std::uint32_t(N));
    };
    // First is 0 while no run is open, as record numbers start at 1. With 3, 4, 5, 6, 9 and 11
    // set, reaching 9 releases 3 to 6, reaching 11 releases 9, and the call after the loop
    // releases 11. The bits cleared lie behind Pos, so the search is not disturbed.
    std::int32_t First = 0, Last = 0;
    for (std::int32_t Pos = Span.Low - 1; Pos < Span.High && Set.FindNextRecord(Pos, 1);) {
        if (First != 0 && Pos == Last + 1) {
            Last = Pos;
            continue;
        }
        if (First != 0) Release(First, Last);
        First = Last = Pos;
    }
    if (First != 0) Release(First, Last);
}

void TDataTableLockState::UnlockAllRecords(bool PendingOnly) {
    TRecordsBitmap& Set = PendingOnly ? PendingUnlocks : LockedRecords;
    TAddedSpan& Span = PendingOnly ? PendingSpan : LockedSpan;
    if (Span.High > 0) {
        // A copy: a release inside a transaction adds to the pending span.
        const TAddedSpan Within = Span;
        // A commit releases what its appends took, mostly runs of
        // neighbours: one call per run.
        if (!TableLocked && !TableUnlockPending && !Owner.GetInTransaction() && !Owner.IsRemote())
            ReleaseRecordRuns(Set, Within);
        else
            for (std::int32_t Pos = Within.Low - 1; Pos < Within.High && Set.FindNextRecord(Pos, 1);)
                UnlockRecord(std::uint32_t(Pos));
        // A release inside a transaction keeps the records pending; the
        // span goes only with the last of them.
        std::int32_t Left = Within.Low - 1;
        if (!Set.FindNextRecord(Left, 1) || Left > Within.High) Span = {};
    }
    // Inside a transaction this leaves a pending table lock pending, since UnlockTable only sets
    // the flags again.
    if (PendingOnly ? TableUnlockPending : TableLocked) UnlockTable();
}

bool TDataTableLockState::IsRecordLocked(std::uint32_t Number) const {
    // A number above 2147483647 would turn negative in the cast, so it counts as not locked.
    return Number <= 0x7FFFFFFFu && LockedRecords.TestRecord(std::int32_t(Number));
}

bool TDataTableLockState::IsUnlockPending(std::uint32_t Number) const {
    return Number <= 0x7FFFFFFFu && PendingUnlocks.TestRecord(std::int32_t(Number));
}

bool TDataTableLockState::LockTable() {
    if (TableLocked || LockedRecords.CountRecords() > 0 || PendingUnlocks.CountRecords() > 0)
        RaiseTableError(REZEZO_LOCKED);
    bool Changed = false;
    // A pending table lock still holds the whole range, so it is taken back with the flags alone.
    if (!TableUnlockPending) {
        if (!Owner.IsRemote()) {
            const TLockSpan Whole = lock_positions::WholeTable(Engine());
            if (!RetryLock(Owner.GetLockRetryCount(), Owner.GetLockWaitTime(),
                           [&] { return LockDataBytes(Whole.Offset, Whole.Length); }))
                RaiseTableError(REZEZO_LOCKED);
        }
        // The change check is left out while any slot lock is held, and when there is no slot.
        if (TableLocks != nullptr && TableLocks->LockFlags == 0) Changed = Owner.CheckForChanges();
    }
    TableLocked = true;
    TableUnlockPending = false;
    return Changed;
}

void TDataTableLockState::UnlockTable() {
    if (!TableLocked && !TableUnlockPending) RaiseTableError(REZEZO_UNLOCKFAILED);
    if (Owner.GetInTransaction()) {
        TableUnlockPending = true;
        TableLocked = false;
        return;
    }
    const TLockSpan Whole = lock_positions::WholeTable(Engine());
    if (!Owner.IsRemote() && !UnlockDataBytes(Whole.Offset, Whole.Length)) RaiseTableError(REZEZO_UNLOCKFAILED);
    TableLocked = false;
    TableUnlockPending = false;
}

// Reports refusal by false where record and table locks raise. Transactions play no part: a
// semaphore is released at once.
bool TDataTableLockState::LockSemaphore(std::int32_t Number) {
    const TDataEngine& E = Engine();
    if (Number < 1 || std::uint64_t(Number) > E.MaxSemaphores) return false;
    if (!Owner.IsRemote()) {
        const TLockSpan Byte = lock_positions::Semaphore(E, std::uint32_t(Number));
        if (!RetryLock(Owner.GetLockRetryCount(), Owner.GetLockWaitTime(),
                       [&] { return LockDataBytes(Byte.Offset, Byte.Length); }))
            return false;
    }
    Semaphores.SetRecord(Number);
    return true;
}

bool TDataTableLockState::UnlockSemaphore(std::int32_t Number) {
    const TDataEngine& E = Engine();
    // The bit must be set, so a semaphore held only by another session cannot be released from
    // here.
    if (Number < 1 || std::uint64_t(Number) > E.MaxSemaphores || !Semaphores.TestRecord(Number)) return false;
    const TLockSpan Byte = lock_positions::Semaphore(E, std::uint32_t(Number));
    if (!Owner.IsRemote() && !UnlockDataBytes(Byte.Offset, Byte.Length)) return false;
    Semaphores.ClearRecord(Number);
    return true;
}

void TDataTableLockState::UnlockAllSemaphores() {
    // Pos moves on even when an unlock is refused, so the loop ends after one pass and a refused
    // semaphore keeps its bit.
    for (std::int32_t Pos = 0; Semaphores.FindNextRecord(Pos, 1);) UnlockSemaphore(Pos);
}

}  // namespace rezezo
