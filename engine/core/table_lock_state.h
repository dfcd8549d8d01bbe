// The locks an open table holds: its slot's read and write locks in the
// lock file, and on its data file its record locks, the whole-table lock and
// its semaphores. Locks belong to the table object, not to a cursor: two
// cursors of one session on one table share them. Inside a transaction a
// released record or table lock stays held until the transaction ends
// (UnlockAllRecords(true)).
//
// A refused lock raises and leaves every flag and bitmap as it was before
// the call. A remote table keeps the bookkeeping only: the server holds its
// locks.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/files/cache_seams.h"
#include "engine/core/records_bitmap.h"

namespace rezezo {

class TEngineFile;
class TDataTableLocks;

// What the lock state needs of its table beyond what the table files ask.
class TTableLockOwner : public TTableFileOwner {
public:
    // The data file, which carries the record, table and semaphore locks.
    virtual TEngineFile& GetLockDataFile() = 0;
    // The session's tries and wait (milliseconds) for those locks.
    virtual std::uint16_t GetLockRetryCount() const = 0;
    virtual std::uint16_t GetLockWaitTime() const = 0;
    // Re-reads the headers and drops the caches when another session or
    // process changed the table; true then.
    virtual bool CheckForChanges() = 0;
};

class TDataTableLockState {
public:
    // Bitmaps sized for the first records; they grow on demand.
    static constexpr std::int32_t InitialRecordBits = 8192;

    explicit TDataTableLockState(TTableLockOwner& Owner);
    TDataTableLockState(const TDataTableLockState&) = delete;
    TDataTableLockState& operator=(const TDataTableLockState&) = delete;

    TTableLockOwner& Owner;
    // The slot; none for an exclusive, read-only-attribute or remote table.
    TDataTableLocks* TableLocks = nullptr;
    TRecordsBitmap LockedRecords;
    TRecordsBitmap PendingUnlocks;  // released in a transaction, held until its end
    bool TableLocked = false;
    bool TableUnlockPending = false;
    TRecordsBitmap Semaphores;

    // The slot's read lock (skipped while locked whole); true when it was
    // taken and the table had changed.
    bool ReadLock();
    void ReadUnlock();
    // The slot's write lock, with the transaction byte outside a
    // transaction; true when the table had changed.
    bool WriteLock();
    void WriteUnlock();

    // False, doing nothing, while the table is locked whole. 10258 for
    // record 0, one above MaxRecords, one this table holds, and when refused
    // after all tries. True when the table had changed meanwhile. On success
    // the slot read lock taken for it stays held, for the caller to release.
    bool LockRecord(std::uint32_t Number);
    // In a transaction the lock is only marked pending. 10242 for a record
    // that is neither locked nor pending, and when the release is refused.
    void UnlockRecord(std::uint32_t Number);
    // The pending releases (and a pending table release), or every lock.
    void UnlockAllRecords(bool PendingOnly);
    bool IsRecordLocked(std::uint32_t Number) const;
    bool IsUnlockPending(std::uint32_t Number) const;

    // 10241 when locked whole already, with a record locked or pending, or
    // refused after all tries; true when the headers were re-read.
    bool LockTable();
    // 10242 when not locked, or refused.
    void UnlockTable();

    // False for a number outside 1..MaxSemaphores or when refused.
    bool LockSemaphore(std::int32_t Number);
    bool UnlockSemaphore(std::int32_t Number);
    void UnlockAllSemaphores();

private:
    // The lowest and highest number added to a bitmap since a release of
    // all found it empty; 0 when none. The bitmaps grow to the highest
    // record ever locked, and a commit releases the few records it
    // appended at the top of a large table: its search for them starts and
    // ends here instead of crossing the whole bitmap.
    struct TAddedSpan {
        std::int32_t Low = 0;
        std::int32_t High = 0;
        void Add(std::int32_t Number) {
            if (Low == 0 || Number < Low) Low = Number;
            if (Number > High) High = Number;
        }
    };
    TAddedSpan LockedSpan, PendingSpan;

    [[noreturn]] void RaiseTableError(TErrorCode Code) const;
    bool SlotUsable() const { return TableLocks != nullptr && !TableLocked; }
    bool LockDataBytes(std::uint64_t Offset, std::uint64_t Length);
    bool UnlockDataBytes(std::uint64_t Offset, std::uint64_t Length);
    // Releases the records of Set within Span, each run of neighbours in
    // one unlock; a single, or a run whose unlock is refused, goes one by
    // one.
    void ReleaseRecordRuns(TRecordsBitmap& Set, const TAddedSpan& Span);
};

}  // namespace rezezo
