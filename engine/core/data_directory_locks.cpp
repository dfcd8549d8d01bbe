/*
 * Coordinates the sessions and processes that share a database directory, using byte-range locks
 * on one hidden lock file. OpenLockFile comes first and creates or loads the file; GetTableLocks
 * then maps a table name to a slot, whose number fixes where its locks lie. A reader locks one
 * random byte of a region and a writer the whole region, so readers can coexist while a writer
 * shuts them out. Slots record what they hold in LockFlags, and lock requests end in
 * LockRandomByte or LockRegion, which succeed without touching the file once LockingOff is set.
 */
#include "engine/core/data_directory_locks.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/core/little_endian.h"
#include "engine/core/lock_file_format.h"
#include "engine/core/lock_positions.h"
#include "engine/core/lock_wait_cancel.h"
#include "engine/core/read_lock_try.h"
#include "engine/core/text/compare_functions.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

// The directory locks have fixed tries: about 98 s in all.
constexpr std::uint16_t DirectoryLockRetryCount = 32768;
// Milliseconds between tries: 32768 sleeps of 3 ms make 98.3 s, not counting the time of the lock
// calls themselves.
constexpr std::uint16_t DirectoryLockWaitTime = 3;
// Opening an existing lock file: tries and the wait between them.
constexpr int OpenTries = 11;
// Milliseconds, slept after every failed try, the last one included: 11 failures cost about 1.1 s
// before locking is switched off.
constexpr std::uint16_t OpenWaitTime = 100;

}  // namespace

void LockRetrySleep(std::uint16_t WaitTime) {
    if (WaitTime > 0) std::this_thread::sleep_for(std::chrono::milliseconds(WaitTime));
}

// ---------------------------------------------------------------------------
// TDataTableLocks

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& Owner, std::uint32_t Slot, std::string TableName)
    : Owner(Owner), Slot(Slot), TableName(std::move(TableName)) {}

void TDataTableLocks::RaiseSlotError(TErrorCode Code) const { Owner.RaiseLockError(Code, TableName); }

void TDataTableLocks::SaveName(std::vector<std::uint8_t>& Image) const {
    lock_file_format::AppendName(Image, TableName);
}

// Returns false when no byte could be had, so the caller chooses the error. An exception from
// SlotLockTaken gives the byte back and goes on to the caller.
bool TakeSlotReadByte(TDataTableLocks& Slot, std::uint16_t RetryCount, std::uint16_t WaitTime) {
    std::uint16_t Pos = 0;
    if (!Slot.Owner.LockRandomByte(Pos, RetryCount, lock_positions::SlotRegion(Engine(), Slot.Slot).Offset,
                                   WaitTime))
        return false;
    // Position and flag are set before SlotLockTaken runs, because ReadUnlock in the handler needs
    // both: without the flag it would return at once and leave the byte locked.
    Slot.ReadLockPos = Pos;
    Slot.LockFlags |= TDataTableLocks::ReadLocked;
    try {
        Slot.Owner.Directory.SlotLockTaken(Slot.TableName);
    } catch (...) {
        Slot.ReadUnlock();
        throw;
    }
    return true;
}

bool TDataTableLocks::ReadLock() {
    // The flags do not count: however many ReadLock calls were made, the first ReadUnlock releases
    // the byte. A caller that got false took nothing and has nothing to release.
    if ((LockFlags & (ReadLocked | WriteLocked | TransLocked)) != 0) return false;
    const TDataEngine& E = Engine();
    if (!TakeSlotReadByte(*this, E.TableReadLockRetryCount, E.TableReadLockWaitTime)) RaiseSlotError(REZEZO_READLOCK);
    return true;
}

void TDataTableLocks::ReadUnlock() {
    if ((LockFlags & ReadLocked) == 0) return;
    // A refused release raises before the flag is cleared, so the slot still counts as locked and
    // a later call tries again.
    if (!Owner.UnlockRandomByte(ReadLockPos, lock_positions::SlotRegion(Engine(), Slot).Offset))
        RaiseSlotError(REZEZO_READUNLOCK);
    LockFlags &= std::uint8_t(~ReadLocked);
}

bool TDataTableLocks::WriteLock(bool TakeTransByte) {
    if ((LockFlags & WriteLocked) != 0) return false;
    const TDataEngine& E = Engine();
    const TLockSpan Trans = lock_positions::TransactionByte(E, Slot);
    bool TookTransByte = false;
    // A transaction byte that is already held is neither locked again nor reported as taken, so it
    // stays with the transaction that owns it.
    if (TakeTransByte && (LockFlags & TransLocked) == 0) {
        if (!Owner.LockRegion(E.TableWriteLockRetryCount, E.TableWriteLockWaitTime, Trans.Offset, Trans.Length,
                              true))
            RaiseSlotError(REZEZO_WRITELOCK);
        LockFlags |= TransLocked;
        TookTransByte = true;
    }
    const TLockSpan Region = lock_positions::SlotRegion(E, Slot);
    if (!Owner.LockRegion(E.TableWriteLockRetryCount, E.TableWriteLockWaitTime, Region.Offset, Region.Length)) {
        // Only a byte taken here goes back: one held before belongs to a
        // transaction that goes on.
        if (TookTransByte) {
            // The result is not checked: the caller gets REZEZO_WRITELOCK either way, and the flag
            // is cleared.
            Owner.UnlockRegion(Trans.Offset, Trans.Length);
            LockFlags &= std::uint8_t(~TransLocked);
        }
        RaiseSlotError(REZEZO_WRITELOCK);
    }
    LockFlags |= WriteLocked;
    try {
        Owner.Directory.SlotLockTaken(TableName);
    } catch (...) {
        // Undoes just what this call did: the region is released, and the transaction byte only if
        // it was taken above.
        WriteUnlock(TookTransByte);
        throw;
    }
    // Handing this result to WriteUnlock as ReleaseTransByte releases the transaction byte only
    // where this call took it.
    return TookTransByte;
}

// Without the write lock this returns at once, even with ReleaseTransByte set; a transaction byte
// held alone is released by TransUnlock.
void TDataTableLocks::WriteUnlock(bool ReleaseTransByte) {
    if ((LockFlags & WriteLocked) == 0) return;
    const TDataEngine& E = Engine();
    const TLockSpan Region = lock_positions::SlotRegion(E, Slot);
    if (!Owner.UnlockRegion(Region.Offset, Region.Length)) RaiseSlotError(REZEZO_WRITEUNLOCK);
    // Each flag is cleared straight after its own release, so if the second release is refused,
    // LockFlags shows the transaction byte alone as still held.
    LockFlags &= std::uint8_t(~WriteLocked);
    if (ReleaseTransByte && (LockFlags & TransLocked) != 0) {
        const TLockSpan Trans = lock_positions::TransactionByte(E, Slot);
        if (!Owner.UnlockRegion(Trans.Offset, Trans.Length)) RaiseSlotError(REZEZO_WRITEUNLOCK);
        LockFlags &= std::uint8_t(~TransLocked);
    }
}

bool TDataTableLocks::TransLock() {
    if ((LockFlags & TransLocked) != 0) return false;
    const TDataEngine& E = Engine();
    const TLockSpan Trans = lock_positions::TransactionByte(E, Slot);
    // This wait is cancellable. A cancelled wait and used-up retries both make LockRegion return
    // false, so both raise REZEZO_TRANSLOCK.
    if (!Owner.LockRegion(E.TableTransLockRetryCount, E.TableTransLockWaitTime, Trans.Offset, Trans.Length, true))
        Owner.RaiseLockError(REZEZO_TRANSLOCK, "");
    LockFlags |= TransLocked;
    try {
        Owner.Directory.SlotLockTaken(TableName);
    } catch (...) {
        TransUnlock();
        throw;
    }
    return true;
}

void TDataTableLocks::TransUnlock() {
    if ((LockFlags & TransLocked) == 0) return;
    const TLockSpan Trans = lock_positions::TransactionByte(Engine(), Slot);
    if (!Owner.UnlockRegion(Trans.Offset, Trans.Length)) Owner.RaiseLockError(REZEZO_TRANSUNLOCK, "");
    LockFlags &= std::uint8_t(~TransLocked);
}

// ---------------------------------------------------------------------------
// TDataDirectoryLocks

TDataDirectoryLocks::TDataDirectoryLocks(TLockFileDirectory& Directory) : Directory(Directory) {
    LockFile.InMemory = Directory.IsMemoryDatabase();
    LockFile.Hidden = true;
    LockFile.FileName = LockFilePath();
}

TDataDirectoryLocks::~TDataDirectoryLocks() { CloseLockFile(); }

std::string TDataDirectoryLocks::LockFilePath() const {
    std::string Path = Directory.GetLockDirectoryPath();
    // An empty path gets no separator, so the name stays relative instead of pointing at the root.
    // "data" becomes "data/", while "data/" and "data\" stay as they are.
    if (!Path.empty() && Path.back() != '/' && Path.back() != '\\') Path += '/';
    return Path + Engine().LockFileName;
}

// Does not return: the lock methods rely on this and set their flags right after the call without
// a further check.
void TDataDirectoryLocks::RaiseLockError(TErrorCode Code, std::string_view TableName) const {
    Engine().RaiseError(Code, "", "", Directory.GetLockDatabaseName(), TableName, "", "", "", "", "", 0, 0);
}

void TDataDirectoryLocks::CloseLockFile() {
    // The test allows a call in any state, which the error handlers need when creating or opening
    // failed halfway.
    if (LockFile.Opened) LockFile.CloseFile();
}

bool TDataDirectoryLocks::CreateLockFile() {
    TDataEngine& E = Engine();
    // Shared by all objects of the process and atomic, so two sessions creating lock files at the
    // same time draw different numbers.
    static std::atomic<std::uint32_t> Serial{0};
    const std::string Final = LockFile.FileName;
    // Never a table file's name, and unique to this process and object.
    const std::string Temp = Final + "." + std::to_string(korvex::os::OSProcessID()) + "-" +
                             std::to_string(++Serial) + ".tmp";
    bool Written = false;
    try {
        // The file is built under the temporary name, so other processes see the final name only
        // once the content is complete. FileName is set back below on success and on failure
        // alike.
        LockFile.FileName = Temp;
        LockFile.CreateFile();
        ChangeCount = 0;
        BuildTableLocks();
        SaveLockFile();
        CloseLockFile();
        Written = true;
    } catch (...) {
        CloseLockFile();
    }
    LockFile.FileName = Final;
    // On success the slots just built stay in TableLocks, and OpenLockFile does not need to load
    // them from the file.
    if (Written && E.RenameSharedFile(Temp, LockFile.InMemory, Final) >= 0) return true;
    E.DeleteSharedFile(Temp, LockFile.InMemory);
    // What is loaded from here on is the file that is there.
    TableLocks.clear();
    // With the slot list empty, OpenLockFile goes on to load the names that the other process
    // wrote.
    ChangeCount = 0;
    // A refused move with the file now there: another process was first.
    return Written && E.FileExists(Final, LockFile.InMemory);
}

void TDataDirectoryLocks::OpenLockFile() {
    TDataEngine& E = Engine();
    LockFile.FileName = LockFilePath();
    if (!E.FileExists(LockFile.FileName, LockFile.InMemory) && !CreateLockFile()) LockingOff = true;
    bool Opened = false;
    // The file is looked for before each try, so the loop ends early when it is missing instead of
    // using up all tries.
    for (int Try = 0; Try < OpenTries && E.FileExists(LockFile.FileName, LockFile.InMemory); ++Try) {
        bool ReadLocked = false;
        try {
            LockFile.ReadOnly = false;
            LockFile.Exclusive = false;
            LockFile.OpenFile();
            // A read-only file still counts as opened, but ReadLock and LoadLockFile below then do
            // nothing and the slot list stays as it is.
            if (LockFile.FileReadOnly) LockingOff = true;
            if (TableLocks.empty()) {
                ReadLock();
                ReadLocked = true;
                LoadLockFile();
                // Cleared before the release, so that a ReadUnlock that raises is not called a
                // second time by the handler.
                ReadLocked = false;
                ReadUnlock();
            }
            Opened = true;
            break;
        } catch (...) {
            if (ReadLocked) {
                try {
                    ReadUnlock();
                } catch (...) {
                }
            }
            CloseLockFile();
        }
        LockRetrySleep(OpenWaitTime);
    }
    if (!Opened) LockingOff = true;
}

// The caller holds the directory read or write lock, so no other process rewrites the names during
// the read.
void TDataDirectoryLocks::LoadLockFile() {
    if (LockingOff) return;
    namespace fmt = lock_file_format;
    TFileSectionGuard Section(LockFile);
    std::uint8_t Head[4];
    LockFile.Seek(SeekFromStart, fmt::CounterOffset);
    LockFile.ReadBuffer(Head, 4, false);
    const std::int32_t Counter = std::int32_t(GetLittleEndian<std::uint32_t>(Head));
    // An equal counter means the names are already known, and the rest of the file is not read.
    if (Counter == ChangeCount) return;
    LockFile.ReadBuffer(Head, 4, false);
    const std::uint32_t Length = GetLittleEndian<std::uint32_t>(Head);
    // The length counts its own 4 bytes: 12 bytes of names are stored as 16, and 16 - 4 = 12 bytes
    // are read below. Checking it first keeps a damaged value from sizing the buffer.
    if (Length < fmt::MinLength || Length > fmt::MaxLength) LockFile.RaiseFileError(REZEZO_READERR);
    Image.resize(Length - 4);
    if (!Image.empty()) LockFile.ReadBuffer(Image.data(), std::int32_t(Image.size()), false);
    std::vector<std::string> Names;
    if (!fmt::ParseNames(Image.data(), Image.size(), Names) || Names.size() > Engine().MaxTables)
        LockFile.RaiseFileError(REZEZO_READERR);
    // Set only after the names parsed, so a failed load leaves the old count and the next call
    // reads again.
    ChangeCount = Counter;
    // Only the tail is added: with 3 slots here and 5 names in the file, slots 4 and 5 are
    // created. Existing slots keep their flags and their addresses, which tables may be using.
    for (std::size_t i = TableLocks.size(); i < Names.size(); ++i)
        TableLocks.push_back(std::make_unique<TDataTableLocks>(*this, std::uint32_t(i + 1), Names[i]));
}

// Needs the directory write lock once the file has its final name. CreateLockFile calls it without
// one, as its file is still under a temporary name.
void TDataDirectoryLocks::SaveLockFile() {
    if (LockingOff) return;
    namespace fmt = lock_file_format;
    TFileSectionGuard Section(LockFile);
    ChangeCount = fmt::NextChangeCount(ChangeCount);
    // Reserves 8 bytes for counter and length, filled in once the names are appended and the size
    // is known. With 12 bytes of names the image has 20 bytes and the stored length is 16.
    Image.assign(8, 0);
    for (const auto& Slot : TableLocks) Slot->SaveName(Image);
    PutLittleEndian<std::uint32_t>(Image.data(), std::uint32_t(ChangeCount));
    PutLittleEndian<std::uint32_t>(Image.data() + 4, std::uint32_t(Image.size() - 4));
    LockFile.Seek(SeekFromStart, fmt::CounterOffset);
    LockFile.WriteBuffer(Image.data(), std::int32_t(Image.size()));
    LockFile.FlushFile();
}

std::ptrdiff_t TDataDirectoryLocks::FindTableLocks(std::string_view TableName) const {
    for (std::size_t i = 0; i < TableLocks.size(); ++i)
        if (CompareFileNames(TableLocks[i]->TableName, TableName) == 0) return std::ptrdiff_t(i);
    return -1;
}

void TDataDirectoryLocks::BuildTableLocks() {
    TDataEngine& E = Engine();
    const std::string Path = LockFilePath();
    // Cutting the lock file's name off the path keeps the directory with its separator, so "data/"
    // plus "*" and the extension form the pattern.
    const std::string Pattern = Path.substr(0, Path.size() - E.LockFileName.size()) + "*" + E.TableDataExtension;
    std::vector<std::string> Names;
    E.GetFileNames(LockFile.InMemory, Pattern, Names, false);
    TableLocks.clear();
    // A slot beyond MaxTables would lie inside slot 1's region and outside
    // the directory-wide ranges: such a table gets 9480 when it is opened.
    for (std::size_t i = 0; i < Names.size() && i < E.MaxTables; ++i)
        TableLocks.push_back(std::make_unique<TDataTableLocks>(
            *this, std::uint32_t(i + 1), Names[i].substr(0, lock_file_format::MaxNameLength)));
}

void TDataDirectoryLocks::CheckTableLimit() const {
    // Tested before a slot is added, hence >=: with a limit of 4, a directory with 3 slots passes
    // and one with 4 raises.
    if (TableLocks.size() >= Engine().MaxTables) RaiseLockError(REZEZO_DATABASEFULL, "");
}

TDataTableLocks& TDataDirectoryLocks::GetTableLocks(std::string_view TableName) {
    // Cut as the file stores it, so that a long name finds its slot again. Names that agree in
    // their first MaxNameLength bytes share one slot.
    const std::string Name(TableName.substr(0, lock_file_format::MaxNameLength));
    // The write lock is taken even for a known name, because loading, searching, adding and saving
    // must be one step. Otherwise two processes could give the same slot number to different
    // tables.
    WriteLock();
    bool Added = false;
    try {
        LoadLockFile();
        std::ptrdiff_t Index = FindTableLocks(Name);
        if (Index < 0) {
            CheckTableLimit();
            // The new slot goes at the end: after 5 slots it gets number 6 and index 5. Added is
            // set only after push_back succeeded, so the handler never removes an older slot.
            TableLocks.push_back(std::make_unique<TDataTableLocks>(*this, std::uint32_t(TableLocks.size() + 1), Name));
            Added = true;
            SaveLockFile();
            Index = std::ptrdiff_t(TableLocks.size() - 1);
        }
        WriteUnlock();
        // The reference outlives later additions: the vector may move its pointers, but not the
        // slots they own.
        return *TableLocks[std::size_t(Index)];
    } catch (...) {
        // A slot the file never got is not kept.
        if (Added) TableLocks.pop_back();
        WriteUnlock();
        throw;
    }
}

void TDataDirectoryLocks::ReadLock() {
    // There is a single ReadLockPos, so directory read locks do not nest: a second ReadLock before
    // ReadUnlock would overwrite the position of the first.
    if (!LockRandomByte(ReadLockPos, DirectoryLockRetryCount, lock_positions::Directory(Engine()).Offset,
                        DirectoryLockWaitTime))
        RaiseLockError(REZEZO_LOCKREADLOCK, "");
}

void TDataDirectoryLocks::ReadUnlock() {
    if (!UnlockRandomByte(ReadLockPos, lock_positions::Directory(Engine()).Offset))
        RaiseLockError(REZEZO_LOCKREADUNLOCK, "");
}

void TDataDirectoryLocks::WriteLock() {
    const TLockSpan Region = lock_positions::Directory(Engine());
    if (!LockRegion(DirectoryLockRetryCount, DirectoryLockWaitTime, Region.Offset, Region.Length))
        RaiseLockError(REZEZO_LOCKWRITELOCK, "");
}

void TDataDirectoryLocks::WriteUnlock() {
    const TLockSpan Region = lock_positions::Directory(Engine());
    if (!UnlockRegion(Region.Offset, Region.Length)) RaiseLockError(REZEZO_LOCKWRITEUNLOCK, "");
}

void TDataDirectoryLocks::TransLockAll() {
    const TDataEngine& E = Engine();
    const TLockSpan All = lock_positions::AllTransactionBytes(E);
    if (!LockRegion(E.TableTransLockRetryCount, E.TableTransLockWaitTime, All.Offset, All.Length, true))
        RaiseLockError(REZEZO_TRANSLOCK, "");
    // With the flag set, TransLock on a slot returns false instead of locking a byte inside the
    // range already held. SlotLockTaken is not called for these slots.
    for (auto& Slot : TableLocks) Slot->LockFlags |= TDataTableLocks::TransLocked;
}

void TDataDirectoryLocks::TransUnlockAll() {
    const TLockSpan All = lock_positions::AllTransactionBytes(Engine());
    if (!UnlockRegion(All.Offset, All.Length)) RaiseLockError(REZEZO_TRANSUNLOCK, "");
    for (auto& Slot : TableLocks) Slot->LockFlags &= std::uint8_t(~TDataTableLocks::TransLocked);
}

void TDataDirectoryLocks::WriteLockAll() {
    const TDataEngine& E = Engine();
    const TLockSpan All = lock_positions::AllSlotRegions(E);
    if (!LockRegion(E.TableWriteLockRetryCount, E.TableWriteLockWaitTime, All.Offset, All.Length))
        RaiseLockError(REZEZO_TRANSLOCK, "");
    // Makes WriteLock on each slot return at once, since its region lies inside the range held
    // here.
    for (auto& Slot : TableLocks) Slot->LockFlags |= TDataTableLocks::WriteLocked;
}

void TDataDirectoryLocks::WriteUnlockAll() {
    const TLockSpan All = lock_positions::AllSlotRegions(Engine());
    if (!UnlockRegion(All.Offset, All.Length)) RaiseLockError(REZEZO_TRANSUNLOCK, "");
    for (auto& Slot : TableLocks) Slot->LockFlags &= std::uint8_t(~TDataTableLocks::WriteLocked);
}

bool TDataDirectoryLocks::JournalLock() {
    const TLockSpan Byte = lock_positions::JournalByte(Engine());
    // A retry count of 0 still makes one try, and no sleep follows it.
    return LockRegion(0, 0, Byte.Offset, Byte.Length);
}

void TDataDirectoryLocks::JournalUnlock() {
    const TLockSpan Byte = lock_positions::JournalByte(Engine());
    if (!UnlockRegion(Byte.Offset, Byte.Length)) RaiseLockError(REZEZO_WRITEUNLOCK, "");
}

namespace {
TLockSpan SlotRegionsWithJournalByte(const TDataEngine& E) {
    const TLockSpan Byte = lock_positions::JournalByte(E);
    // One range is enough because the byte adjoins the regions: a byte at 100 and regions of 5000
    // bytes give offset 100 and length 5001.
    return {Byte.Offset, Byte.Length + lock_positions::AllSlotRegions(E).Length};
}
}  // namespace

bool TDataDirectoryLocks::WriteLockAllWithJournalNow() {
    const TLockSpan Both = SlotRegionsWithJournalByte(Engine());
    // LockingOff is tested here because LockRegion would report success. The false sends the
    // caller to the separate locks, which then succeed at once.
    if (LockingOff || !LockRegion(0, 0, Both.Offset, Both.Length)) return false;
    for (auto& Slot : TableLocks) Slot->LockFlags |= TDataTableLocks::WriteLocked;
    return true;
}

void TDataDirectoryLocks::WriteUnlockAllWithJournal() {
    // Must follow a successful WriteLockAllWithJournalNow, as it releases the same combined range
    // and clears the write flag of every slot.
    const TLockSpan Both = SlotRegionsWithJournalByte(Engine());
    if (!UnlockRegion(Both.Offset, Both.Length)) RaiseLockError(REZEZO_TRANSUNLOCK, "");
    for (auto& Slot : TableLocks) Slot->LockFlags &= std::uint8_t(~TDataTableLocks::WriteLocked);
}

bool TDataDirectoryLocks::LockRandomByte(std::uint16_t& Pos, std::uint16_t RetryCount, std::uint64_t Offset,
                                         std::uint16_t WaitTime) {
    if (LockingOff) return true;
    return RetryLock(RetryCount, WaitTime, [&] {
        // A fresh byte for every try: an equal draw is what made it fail.
        const std::uint16_t P = std::uint16_t(std::max<std::uint32_t>(
            1, Engine().Random().Next(lock_positions::RandomByteRange)));
        // Positions count from 1, so offset 1000 with P = 7 locks byte 1006. A draw of 0 is raised
        // to 1, and Pos is written only when the lock was granted.
        if (!LockFile.LockBytes(true, std::int64_t(Offset + P - 1), 1)) return false;
        Pos = P;
        return true;
    });
}

bool TDataDirectoryLocks::UnlockRandomByte(std::uint16_t Pos, std::uint64_t Offset) {
    if (LockingOff) return true;
    // Position 0 means that no byte was taken. It is refused, since it would address the byte just
    // below the region.
    return Pos >= 1 && LockFile.LockBytes(false, std::int64_t(Offset + Pos - 1), 1);
}

bool TDataDirectoryLocks::LockRegion(std::uint16_t RetryCount, std::uint16_t WaitTime, std::uint64_t Offset,
                                     std::uint64_t Length, bool Cancellable) {
    if (LockingOff) return true;
    if (Length == 0) return false;
    // Cancelling is looked at only after a failed try, so a free region is taken even when a
    // cancel was requested. During a wait, a request is noticed after the next failed try.
    return RetryLock(
        RetryCount, WaitTime, [&] { return LockFile.LockBytes(true, std::int64_t(Offset), std::int64_t(Length)); },
        [Cancellable] { return Cancellable && TLockWaitCancel::Requested(); });
}

bool TDataDirectoryLocks::RegionFree(std::uint64_t Offset, std::uint64_t Length) {
    if (LockingOff) return true;
    // The answer holds only for the moment of the call: another process may lock the region right
    // afterwards, so a caller that needs it must still call LockRegion.
    return Length != 0 && LockFile.CanLockBytes(std::int64_t(Offset), std::int64_t(Length));
}

bool TDataDirectoryLocks::UnlockRegion(std::uint64_t Offset, std::uint64_t Length) {
    if (LockingOff) return true;
    return Length != 0 && LockFile.LockBytes(false, std::int64_t(Offset), std::int64_t(Length));
}

}  // namespace rezezo
