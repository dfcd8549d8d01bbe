// The lock file of a local database directory and the slots it lends the
// tables. TDataDirectoryLocks owns the file and one TDataTableLocks per
// slot; a table's slot number decides where its read, write and
// transaction locks lie (lock_positions.h). Every lock is a byte-range lock
// that never waits: the callers here try retry count + 1 times with the
// wait time slept between tries. Two sessions of one process have separate
// objects whose locks exclude each other as those of two processes do.
//
// A lock file that cannot be created, opened, loaded or written is no error:
// the directory runs with LockingOff, every lock then succeeds at once, and
// the directory counts as read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/files/engine_file.h"

namespace rezezo {

class TDataDirectoryLocks;

// What the lock file needs of its directory.
class TLockFileDirectory {
public:
    virtual ~TLockFileDirectory() = default;
    // The directory's path, with or without its trailing "/".
    virtual std::string GetLockDirectoryPath() const = 0;
    // The database name of messages: the path without its trailing "/", or
    // the database name for remote and server sessions.
    virtual std::string GetLockDatabaseName() const = 0;
    // The in-memory database, whose lock file is a memory file.
    virtual bool IsMemoryDatabase() const = 0;
    // A slot's read, write or transaction lock was just taken: before
    // anything of the table is read, a commit journal that a dead process
    // left over it is rolled back. What this raises gives the lock back.
    virtual void SlotLockTaken(const std::string& /*TableName*/) {}
};

void LockRetrySleep(std::uint16_t WaitTime);

struct TKeepTrying {
    bool operator()() const { return false; }
};

// Tries TryOnce up to RetryCount + 1 times, sleeping WaitTime milliseconds
// between tries; true once a try succeeds. A failed try after which GiveUp
// answers true ends the wait as the last retry would.
template <class TTry, class TGiveUp = TKeepTrying>
bool RetryLock(std::uint32_t RetryCount, std::uint16_t WaitTime, TTry&& TryOnce, TGiveUp GiveUp = {}) {
    for (std::uint32_t Failures = 0;;) {
        if (TryOnce()) return true;
        if (++Failures > RetryCount || GiveUp()) return false;
        LockRetrySleep(WaitTime);
    }
}

// One slot of the lock file: the locks of the table of that name.
class TDataTableLocks {
public:
    static constexpr std::uint8_t ReadLocked = 1;
    static constexpr std::uint8_t WriteLocked = 2;
    // The transaction byte is held, or covered by TransLockAll.
    static constexpr std::uint8_t TransLocked = 4;

    TDataTableLocks(TDataDirectoryLocks& Owner, std::uint32_t Slot, std::string TableName);
    TDataTableLocks(const TDataTableLocks&) = delete;
    TDataTableLocks& operator=(const TDataTableLocks&) = delete;

    TDataDirectoryLocks& Owner;
    const std::uint32_t Slot;  // from 1
    std::string TableName;     // as stored in the file
    std::uint8_t LockFlags = 0;
    std::uint16_t ReadLockPos = 0;  // p of the held read lock

    // One random byte of the slot's region; false, taking nothing, while
    // any flag is set (a writer or a transaction already keeps writers
    // out). 10225 when refused.
    bool ReadLock();
    // 10226 when the release is refused.
    void ReadUnlock();
    // The transaction byte first when TakeTransByte and not held, then the
    // whole region. False at once when the region is held; true exactly
    // when the transaction byte was taken in this call. 10227 when refused,
    // after giving back a transaction byte taken here.
    bool WriteLock(bool TakeTransByte);
    // 10228 when a release is refused.
    void WriteUnlock(bool ReleaseTransByte);
    // False when held already; 10229 when refused.
    bool TransLock();
    // 10230 when refused.
    void TransUnlock();

    // The name from a file image; the name, cut to 255 bytes, into one.
    void LoadName(const std::string& Name) { TableName = Name; }
    void SaveName(std::vector<std::uint8_t>& Image) const;

private:
    [[noreturn]] void RaiseSlotError(TErrorCode Code) const;
};

class TDataDirectoryLocks {
public:
    // The file object and the empty slot list; nothing is opened yet.
    explicit TDataDirectoryLocks(TLockFileDirectory& Directory);
    // Closes this opener of the file. Locks go with the shared file's last
    // opener, so the tables release their slot locks before (a second
    // session of the process may keep the file open).
    ~TDataDirectoryLocks();
    TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
    TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

    TLockFileDirectory& Directory;
    TEngineFile LockFile;
    std::int32_t ChangeCount = 0;  // last read from or written to the file
    std::uint16_t ReadLockPos = 0;  // p of the held directory read lock
    std::vector<std::unique_ptr<TDataTableLocks>> TableLocks;  // index i: slot i + 1
    bool LockingOff = false;

    // Opens the lock file, or builds a new one from the directory's table
    // files; never raises, a failure ends in LockingOff.
    void OpenLockFile();
    // The slot of a table, added at the end (and saved) when the name is
    // new: 9480 when MaxTables slots exist.
    TDataTableLocks& GetTableLocks(std::string_view TableName);

    // All transaction bytes, and all slot regions, each in one range; they
    // set or clear flag 4 (2) on every slot. 10229 and 10230 when refused.
    void TransLockAll();
    void TransUnlockAll();
    void WriteLockAll();
    void WriteUnlockAll();
    // The commit journal's byte, tried once; false when another holds it.
    bool JournalLock();
    void JournalUnlock();
    // The byte lies just below the slot regions: a whole-directory commit
    // takes both in one call, tried once (false: take them one by one),
    // and lets both go in one.
    bool WriteLockAllWithJournalNow();
    void WriteUnlockAllWithJournal();

    // ---- Internal steps, open for the table locks and for tests ----
    // The directory read lock (one random byte) and write lock (the whole
    // region): 10221-10224 when refused.
    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();
    // Reads the names when the counter changed; a damaged file raises 9217
    // and changes nothing. Nothing under LockingOff.
    void LoadLockFile();
    // Raises the counter and writes the counter, L and every name, then
    // flushes. Nothing under LockingOff.
    void SaveLockFile();
    // The index of the slot whose name matches (without regard to case), or -1.
    std::ptrdiff_t FindTableLocks(std::string_view TableName) const;
    // One slot for each table file of the directory, in listing order, at
    // most MaxTables.
    void BuildTableLocks();
    // 9480 when no slot is left.
    void CheckTableLimit() const;

    // The primitives; each returns true at once under LockingOff.
    bool LockRandomByte(std::uint16_t& Pos, std::uint16_t RetryCount, std::uint64_t Offset,
                        std::uint16_t WaitTime);
    bool UnlockRandomByte(std::uint16_t Pos, std::uint64_t Offset);
    // A Cancellable wait also ends when the thread's TLockWaitCancel flag is
    // set: only waits for a transaction byte, which can last minutes.
    bool LockRegion(std::uint16_t RetryCount, std::uint16_t WaitTime, std::uint64_t Offset,
                    std::uint64_t Length, bool Cancellable = false);
    bool UnlockRegion(std::uint64_t Offset, std::uint64_t Length);
    // Whether LockRegion would take the region at its first try; takes
    // nothing.
    bool RegionFree(std::uint64_t Offset, std::uint64_t Length);

    std::string LockFilePath() const;
    [[noreturn]] void RaiseLockError(TErrorCode Code, std::string_view TableName) const;

private:
    // The complete new file under a name of this process, moved into place
    // without replacing: false when that failed and no other process's file
    // took its place.
    bool CreateLockFile();
    void CloseLockFile();

    std::vector<std::uint8_t> Image;  // L and the names while read or written
};

}  // namespace rezezo
