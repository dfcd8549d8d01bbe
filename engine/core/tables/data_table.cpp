/*
 * Runs the life of one table kept in a data, an index and a BLOB file, from create or open through
 * transactions to close, rename and delete. An open completes interrupted work, opens the files
 * and reads their headers under the slot's read lock; an exclusive table is written back at its
 * last close. FlushBuffers is the common road to disk, yet with InTransaction set it just marks
 * headers, so the commit methods switch that flag off around it. Opened, OpenCount, Idle,
 * InTransaction and Locks.TableLocks are shared state, and error paths put them in order before
 * rethrowing. A remote table skips the file work.
 */
#include "engine/core/tables/data_table.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/files/base_file.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/core/tables/table_replacement_format.h"
#include "engine/core/text/path_names.h"

namespace rezezo {

namespace {

// Bytes of each temporary table file kept in memory.
constexpr std::int64_t TemporaryFileMemoryBound = 1 << 20;

// The pointers are borrowed from the session and compared by address before and after its password
// hook runs, so an unchanged list means that the hook brought no new entry.
std::vector<const TDataPassword*> ActivePasswords(const TDataSession& Session) {
    std::vector<const TDataPassword*> List;
    for (const auto& P : Session.Passwords()) List.push_back(P.get());
    return List;
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& Directory)
    : Directory(Directory),
      DataFile(*this),
      IndexFile(*this),
      BlobFile(*this, DataFile),
      Password(Directory.Session),
      Locks(*this) {}

TDataTable::~TDataTable() {
    // Every open ends here: an exclusive table writes back whatever its
    // cursors left, however many of them still counted an open.
    OpenCount = 0;
    // With NoOpenCount true the count stays at 0 and KeepTablesOpen does not hold the table. A
    // table still in a transaction makes Close return early, and so reaches the block below with
    // Opened set.
    try {
        Close(true, true);
    } catch (...) {
    }
    // A close that failed (a write-back refused) left the files open: give
    // them up without writing.
    std::exception_ptr Ignored;
    if (Opened) {
        RunKeeping(Ignored, [this] { ReleaseLocks(); });
        CloseFiles();
        Opened = false;
    }
}

TDataSession& TDataTable::GetSession() const { return Directory.Session; }
bool TDataTable::GetForceBufferFlush() const { return GetSession().GetForceBufferFlush(); }
bool TDataTable::GetStrictChangeDetection() const { return GetSession().GetStrictChangeDetection(); }
bool TDataTable::IsRemote() const { return Directory.IsRemote(); }
std::string TDataTable::GetDatabaseName() const { return Directory.GetDatabaseName(); }
std::uint16_t TDataTable::GetLockRetryCount() const { return GetSession().GetLockRetryCount(); }
std::uint16_t TDataTable::GetLockWaitTime() const { return GetSession().GetLockWaitTime(); }

// Nothing is put between path and name, so Directory.Path has to bring its own closing delimiter.
std::string TDataTable::FileNameFor(std::string_view Extension) const {
    return Directory.Path + TableName + std::string(Extension);
}

// Has to run before the files are opened, created, renamed or deleted, since it gives them their
// names and modes from the table's present flags. Only Open passes Opening as true; for the other
// callers the files are not marked temporary, even when the table is.
void TDataTable::AssignFileNames(bool Opening) {
    const TDataEngine& E = Engine();
    // The data file's name must be set before the test below, which looks for that name in memory.
    // The one answer then holds for all three files.
    DataFile.FileName = FileNameFor(Temporary ? E.TableDataTempExtension : E.TableDataExtension);
    IndexFile.FileName = FileNameFor(Temporary ? E.TableIndexTempExtension : E.TableIndexExtension);
    BlobFile.FileName = FileNameFor(Temporary ? E.TableBlobTempExtension : E.TableBlobExtension);
    // A temporary table's files are wherever its creation made them.
    const bool InMemory =
        Directory.IsMemory() || (Temporary && !IsRemote() && Engine().FileExists(DataFile.FileName, true));
    for (TEngineFile* File : {static_cast<TEngineFile*>(&DataFile), static_cast<TEngineFile*>(&IndexFile),
                              static_cast<TEngineFile*>(&BlobFile)}) {
        File->InMemory = InMemory;
        File->Exclusive = Exclusive;
        File->ReadOnly = ReadOnly;
        File->Temporary = Opening && Temporary;
    }
}

// Asks each file whether it is open, so it also serves an open or a create that failed halfway.
void TDataTable::CloseFiles() {
    if (IndexFile.Opened) IndexFile.CloseFile();
    if (BlobFile.Opened) BlobFile.CloseFile();
    if (DataFile.Opened) DataFile.CloseFile();
}

// Runs every release even when an earlier one throws, and raises the first error only at the end.
// Stopping at the first failure would leave the remaining locks held.
void TDataTable::ReleaseLocks() {
    std::exception_ptr First;
    RunKeeping(First, [this] { Locks.UnlockAllRecords(false); });
    RunKeeping(First, [this] { Locks.UnlockAllSemaphores(); });
    if (TDataTableLocks* Slot = Locks.TableLocks) {
        // LockFlags tells what is held in the slot, so a lock that was not taken is not given up.
        // The write unlock gives up the transaction byte too, unless a transaction is running.
        if (Slot->LockFlags & TDataTableLocks::ReadLocked) RunKeeping(First, [Slot] { Slot->ReadUnlock(); });
        if (Slot->LockFlags & TDataTableLocks::WriteLocked)
            RunKeeping(First, [this, Slot] { Slot->WriteUnlock(!InTransaction); });
    }
    // Cleared before the rethrow, so the table has no slot afterwards even when a release failed.
    // GoIdle, which needs the slot again later, saves it beforehand.
    Locks.TableLocks = nullptr;
    if (First) std::rethrow_exception(First);
}

// ---- Life and files ----

void TDataTable::RecreateIndexFile() {
    // Temporary is off while the file is made and closed, and gets the table's own value back
    // before the file is opened in the ordinary way. Header and descriptors are both forced out,
    // because a new file holds neither.
    IndexFile.CloseFile();
    IndexFile.Temporary = false;
    IndexFile.CreateFile();
    IndexFile.WriteHeader(true);
    IndexFile.WriteIndexDescs(true);
    IndexFile.CloseFile();
    IndexFile.Temporary = Temporary;
    IndexFile.OpenFile();
    // Tells VerifyFiles to leave out the index file, whose contents were written here a moment
    // ago.
    IndexRecreated = true;
}

// The open is counted before anything else, so opening an opened table costs just the count and
// shares the files, slot and headers of the first open. A caller that passes NoOpenCount has to
// pass it to Close as well, or the count goes wrong. An idle table still has Opened set and would
// return at once, so it must go through Resume first.
void TDataTable::Open(bool NoOpenCount, bool Verify) {
    if (!NoOpenCount) IncOpenCount();
    if (Opened) return;
    if (IsRemote()) {
        Opened = true;
        return;
    }
    try {
        IndexRecreated = false;
        Opened = true;
        AssignFileNames(true);
        const bool OnDisk = !Directory.IsMemory() && !Temporary && !BenchmarkWorksInPlace;
        // A replacement that reached its commit point is finished before a
        // byte of the table is read.
        if (OnDisk) RecoverReplacement(Directory.Path, TableName);
        DataFile.OpenFile();
        // Held exclusively, nobody else can be writing new files beside it.
        if (OnDisk && Exclusive) RemoveReplacementLeftovers(Directory.Path, TableName);
        try {
            IndexFile.OpenFile();
        } catch (const EREZEZOEngineError& E) {
            // Only a missing or unreadable index file is made anew. Other errors, a sharing
            // refusal for instance, fail the whole open, since replacing the file then could
            // destroy a good index.
            if (E.ErrorCode != REZEZO_OSENOENT && E.ErrorCode != REZEZO_READERR) throw;
            RecreateIndexFile();
        }
        if (HasBlobs()) BlobFile.OpenFile();
        // One read-only file makes the whole table read-only: with a writable data file and a
        // read-only index, a changed record could not be followed by its index entry.
        ReadOnly = DataFile.ReadOnly || IndexFile.ReadOnly || (HasBlobs() && BlobFile.ReadOnly);
        ReadOnlyAttribute =
            DataFile.FileReadOnly || IndexFile.FileReadOnly || (HasBlobs() && BlobFile.FileReadOnly);
        if (ReadOnlyAttribute) ReadOnly = true;
        Locks.TableLocks = nullptr;
        // The slot stays null for an exclusive table, for files with the read-only attribute and
        // for a directory without locks. Code that uses the slot has to test it for null.
        if (!Exclusive && !ReadOnlyAttribute && Directory.Locks)
            Locks.TableLocks = &Directory.Locks->GetTableLocks(TableName);
        TDataTableLocks* Slot = Locks.TableLocks;
        // An exclusive table takes no slot lock, whose taking would roll
        // back a journal that a dead commit left over it. Files in memory
        // have no journal.
        if (Slot == nullptr && !DataFile.InMemory) Directory.RecoverJournal(TableName, this);
        // The headers are read under one lock, so that a commit, which writes under the slot's
        // write lock, cannot change one of them between two reads. Held records whether the lock
        // was really obtained; only then is it given back.
        const bool Held = Slot != nullptr && Slot->ReadLock();
        try {
            ReadHeaders();
            if (Verify) VerifyFiles();
        } catch (...) {
            if (Held) Slot->ReadUnlock();
            throw;
        }
        if (Held) Slot->ReadUnlock();
    } catch (...) {
        // Nothing of a failed open is written back: only locks and files
        // are given up.
        std::exception_ptr Ignored;
        // An error from the release is kept aside, so that the caller gets the one that made the
        // open fail. The locks go before the files are closed.
        RunKeeping(Ignored, [this] { ReleaseLocks(); });
        CloseFiles();
        if (!NoOpenCount) DecOpenCount();
        Opened = false;
        IndexRecreated = false;
        Written = false;
        throw;
    }
}

// Idle suits a shared table on disk that nobody has open any more and that has nothing left to
// write. The walk over the cached buffers stands last, so it is reached only when the cheap tests
// have passed.
bool TDataTable::CanGoIdle() const {
    return Opened && !Idle && OpenCount == 0 && !InTransaction && !Exclusive && !Temporary && !IsRemote() &&
           !Directory.IsMemory() && !DataFile.InMemory && !IsEncrypted() && !HasChangesToWrite();
}

// Expects CanGoIdle to have said yes and does not ask again. Opened stays true, so Close and
// Resume still find a table to work on.
void TDataTable::GoIdle() {
    // Taken before ReleaseLocks, which sets Locks.TableLocks to null; Resume puts the saved slot
    // back.
    TDataTableLocks* Slot = Locks.TableLocks;
    ReleaseLocks();
    IdleSlot = Slot;
    for (TBufferedFile* File : {static_cast<TBufferedFile*>(&DataFile), static_cast<TBufferedFile*>(&IndexFile),
                                static_cast<TBufferedFile*>(&BlobFile)}) {
        if (!File->Opened) continue;
        File->TrimCache();
        File->GoIdle();
    }
    IndexRecreated = false;
    Written = false;
    Idle = true;
}

// True means that the files came back and their headers are byte for byte those from before the
// pause, so what the table holds in memory still fits. On false the table has been shut down and
// must be opened afresh.
bool TDataTable::Resume() {
    Idle = false;
    bool Same = true;
    // The loop goes on after a refusal, so each opened file is asked to resume.
    for (TEngineFile* File : {static_cast<TEngineFile*>(&DataFile), static_cast<TEngineFile*>(&IndexFile),
                              static_cast<TEngineFile*>(&BlobFile)})
        if (File->Opened && !File->Resume()) Same = false;
    if (Same) {
        try {
            // Copies, because ReadHeaders overwrites the originals. Without BLOB fields the BLOB
            // header is not read again and compares equal to itself.
            const TTableFileHeader Data = GetDataHeader(), Index = GetIndexHeader(), Blob = GetBlobHeader();
            TDataTableLocks* Slot = Locks.TableLocks = IdleSlot;
            if (Slot == nullptr) Directory.RecoverJournal(TableName, this);
            const bool Held = Slot != nullptr && Slot->ReadLock();
            try {
                ReadHeaders();
            } catch (...) {
                if (Held) Slot->ReadUnlock();
                throw;
            }
            if (Held) Slot->ReadUnlock();
            // A single differing byte, such as a moved change counter, is enough to give up the
            // idle state.
            Same = Data.Bytes == GetDataHeader().Bytes && Index.Bytes == GetIndexHeader().Bytes &&
                   Blob.Bytes == GetBlobHeader().Bytes;
        } catch (...) {
            // The open afresh meets the same refusal and raises it.
            Same = false;
        }
    }
    if (!Same) LeaveIdle();
    return Same;
}

// Also used by Resume after it has put the slot back, in which case ShutDown releases that slot's
// locks. The error ShutDown returns is dropped, as an idle table has no changes that could be
// lost.
void TDataTable::LeaveIdle() noexcept {
    Idle = false;
    IdleSlot = nullptr;
    ShutDown();
}

// Writes nothing back: a caller with changes to keep must flush first. The error is returned
// instead of thrown, so that Close can raise it once the state is reset, while LeaveIdle ignores
// it.
std::exception_ptr TDataTable::ShutDown() noexcept {
    std::exception_ptr First;
    RunKeeping(First, [this] { ReleaseLocks(); });
    CloseFiles();
    IndexRecreated = false;
    Written = false;
    Opened = false;
    return First;
}

// Bounds the field count before the image is taken over; a count of exactly MaxFieldCount passes.
void TDataTable::CheckRemoteDataHeader(const TTableFileHeader& Header) const {
    if (Header.Get<std::uint16_t, data_header_layout::FieldCount>() > MaxFieldCount)
        rezezo::RaiseTableError(*this, REZEZO_HEADERCORRUPT);
}

// The count is a single byte and covers the secondary indexes without the primary one.
void TDataTable::CheckRemoteIndexHeader(const TTableFileHeader& Header) const {
    if (Header.Bytes[index_header_layout::IndexCount] > MaxSecondaryIndexes)
        rezezo::RaiseTableError(*this, REZEZO_HEADERCORRUPT);
}

// Takes over a reply whole or not at all. Both counts are checked before the current state is
// saved, so a reply with a count out of range is refused before anything is touched.
void TDataTable::ReadRemoteHeaders(const TRemoteTableHeaders& Headers) {
    CheckRemoteDataHeader(Headers.DataHeader);
    CheckRemoteIndexHeader(Headers.IndexHeader);
    // The checks run on the images in place; a refusal puts back what the
    // table held, so a damaged reply changes nothing.
    const TTableFileHeader DataBefore = DataFile.GetDataHeader();
    std::vector<TFieldDescriptor> FieldsBefore;
    // Field descriptors are numbered from 1, while the index descriptors below start at 0 with the
    // primary index.
    for (std::size_t i = 1; i <= DataFile.FieldDescCount(); ++i) FieldsBefore.push_back(*DataFile.GetFieldDesc(int(i)));
    const TTableFileHeader IndexBefore = IndexFile.GetIndexHeader();
    std::vector<TIndexDescriptor> IndexesBefore;
    const TIndexDescriptor TextBefore = IndexFile.GetIndexDesc(TextIndexNumber);
    // The upper end is included: with 3 secondary indexes n runs from 0 to 3 and saves 4
    // descriptors. The bound keeps the walk within the table of indexes whatever count is held.
    for (std::uint32_t n = 0; n <= std::min<std::uint32_t>(IndexFile.GetIndexCount(), MaxSecondaryIndexes); ++n)
        IndexesBefore.push_back(IndexFile.GetIndexDesc(n));
    try {
        DataFile.SetRemoteImage(Headers.DataHeader, Headers.Fields);
        // Besides checking, this sets each field's physical size and decimals to what its type
        // gives, so the sizes in the reply are not relied on.
        DataFile.VerifyImage();
        IndexFile.SetRemoteImage(Headers.IndexHeader, Headers.Indexes, Headers.TextIndex);
        IndexFile.VerifyFile();
    } catch (...) {
        DataFile.SetRemoteImage(DataBefore, FieldsBefore);
        // The old index image goes back only if the saved list fits its header: a count of 3 needs
        // 4 saved descriptors.
        if (IndexesBefore.size() == std::size_t{IndexBefore.Bytes[index_header_layout::IndexCount]} + 1)
            IndexFile.SetRemoteImage(IndexBefore, IndexesBefore, TextBefore);
        throw;
    }
    // From here on nothing is undone, so these assignments wait until both images have passed
    // their checks.
    BlobFile.SetRemoteHeader(Headers.BlobHeader);
    ReadOnlyAttribute = Headers.ReadOnlyAttribute;
    ReadOnly = Headers.ReadOnly || Headers.ReadOnlyAttribute;
    Password.Text = Headers.Password;
}

// Takes back one open; the files are closed only when no reason to keep them is left.
// DiscardTemporary drops the changes of an exclusive temporary table, whose contents nobody will
// read again.
void TDataTable::Close(bool DiscardTemporary, bool NoOpenCount) {
    if (!Opened) return;
    if (Idle) {
        LeaveIdle();
        return;
    }
    if (!NoOpenCount) DecOpenCount();
    // With KeepTablesOpen, a shared table whose count falls from 1 to 0 stays open here at 0,
    // which is the state CanGoIdle looks for. A close without a count passes over that setting,
    // but not over a transaction or other opens.
    if (InTransaction || OpenCount > 0 || (Directory.KeepTablesOpen && !NoOpenCount && !Exclusive)) return;
    if (IsRemote()) {
        Locks.UnlockAllRecords(false);
        Opened = false;
        return;
    }
    // Only an exclusive table is written back here; for other tables ShutDown follows directly.
    if (Exclusive && !ReadOnly) {
        try {
            if (DiscardTemporary && Temporary) {
                DiscardBuffers(true);
            } else {
                FlushBuffers(true);
                // Comes after the flush, so that a newly created table appears under its own name
                // with its contents complete.
                PublishCreatedTable(*this);
            }
        } catch (...) {
            // The changes stay in the caches and the table open, so that
            // nothing is lost behind the error.
            if (!NoOpenCount) IncOpenCount();
            throw;
        }
    }
    // The table is already closed when the error is raised, so a caller that catches it must not
    // close again.
    if (std::exception_ptr First = ShutDown()) std::rethrow_exception(First);
}

// Leaves the table open with a count of 1 more, so the caller owes it a Close. For a remote table
// only the count and the Opened flag are set.
void TDataTable::CreateFiles(std::span<const TFieldDescriptor> Fields, const TTableIndexDefs& Indexes,
                             const TDataTableInfo& Info, bool Encrypted, std::string_view PasswordText) {
    IncOpenCount();
    Opened = true;
    if (IsRemote()) return;
    AssignFileNames(false);
    // A table on disk is written under new names and appears under its own
    // only when whole: at its first close (PublishCreatedTable).
    const bool OnDisk = !Directory.IsMemory() && !Temporary && !BenchmarkWorksInPlace;
    // A temporary table (a result) lives and dies in this process: its
    // files are kept in memory, and each moves to disk only when it grows
    // past the bound.
    const bool Spills = Temporary && !Directory.IsMemory();
    if (Spills)
        for (TEngineFile* File : {static_cast<TEngineFile*>(&DataFile), static_cast<TEngineFile*>(&IndexFile),
                                  static_cast<TEngineFile*>(&BlobFile)})
            File->InMemory = true;
    // The cast holds only for files with InMemory set, which Spills ensures, and only once
    // CreateFile has run. The bound counts per file: 1 << 20 is 1,048,576 bytes, so three files
    // may keep up to 3,145,728 bytes in memory.
    const auto Bound = [Spills](TEngineFile& File) {
        if (Spills) static_cast<TMemoryFile*>(File.FileObject)->SpillBound = TemporaryFileMemoryBound;
    };
    // Only files this create made are removed when it fails: a refused
    // create leaves another process's table alone.
    std::vector<TEngineFile*> Made;
    try {
        if (OnDisk) {
            // A create over a table that another opener holds is refused
            // before a byte is written, as the create of its files would be.
            CheckCreationTargets(*this);
            // Checks and clean-up run while the file names are still the table's own; the suffix
            // for new files goes on after them.
            RemoveReplacementLeftovers(Directory.Path, TableName);
            for (TEngineFile* File : {static_cast<TEngineFile*>(&DataFile), static_cast<TEngineFile*>(&IndexFile),
                                      static_cast<TEngineFile*>(&BlobFile)})
                File->FileName += std::string(replacement_format::NewFileSuffix);
        }
        DataFile.CreateFile();
        Made.push_back(&DataFile);
        Bound(DataFile);
        // Must come before SetTableInfo, which looks the text up among the session's passwords and
        // would otherwise turn to the password hook.
        if (Encrypted) GetSession().AddPassword(PasswordText);
        SetTableInfo(Info, Encrypted, PasswordText);
        DataFile.SetFieldDescs(Fields);
        DataFile.WriteHeader(true);
        DataFile.WriteFieldDescs();
        IndexFile.CreateFile();
        Made.push_back(&IndexFile);
        Bound(IndexFile);
        // The descriptors are set before the header and descriptors are written, so that both go
        // out complete.
        IndexFile.SetPrimaryIndexDesc(Indexes.Primary);
        for (const TIndexDescriptor& Secondary : Indexes.Secondaries) IndexFile.AddSecondaryIndexDesc(Secondary);
        IndexFile.SetTextIndexDesc(Indexes.TextIndex);
        IndexFile.WriteHeader(true);
        IndexFile.WriteIndexDescs(true);
        if (HasBlobs()) {
            BlobFile.CreateFile();
            Made.push_back(&BlobFile);
            Bound(BlobFile);
            BlobFile.WriteHeader(true);
        }
    } catch (...) {
        // The files are closed before they are deleted. Errors from the deletion are kept aside so
        // that the cause of the failure is the one raised.
        CloseFiles();
        std::exception_ptr Ignored;
        for (TEngineFile* File : Made) RunKeeping(Ignored, [File] { File->DeleteFile(); });
        DecOpenCount();
        Opened = false;
        Written = false;
        // SetTableInfo may already have assigned a password, which must not stay with a table that
        // was not created.
        Password.Clear();
        throw;
    }
}

// A swap cut off after its commit point has moved the old data file aside
// and not yet the new one in: deleting or renaming the files that stand
// would leave the marker to bring the table back, or to rebuild it under
// its old name, at the next open. Finished first, the work acts on the
// whole new table.
static void FinishCutReplacement(const TDataTable& T) {
    if (ReplacesBeside(T)) RecoverReplacement(T.Directory.Path, T.TableName);
}

void TDataTable::DeleteFiles() {
    if (IsRemote()) return;
    AssignFileNames(false);
    FinishCutReplacement(*this);
    // Unlike the other two, the data file is not asked whether it exists: without it there is no
    // table to delete.
    DataFile.DeleteFile();
    // A missing index is no fault: an open would have made it anew.
    if (IndexFile.Exists()) IndexFile.DeleteFile();
    if (BlobFile.Exists()) BlobFile.DeleteFile();
}

// Moves the files to Target under NewName, as a table or, with AsBackup, under the backup
// extensions. A file that does not exist is passed over, so a table without BLOBs needs no special
// case.
void TDataTable::RenameFiles(TDataDirectory& Target, std::string_view NewName, bool AsBackup) {
    if (IsRemote()) return;
    AssignFileNames(false);
    FinishCutReplacement(*this);
    const TDataEngine& E = Engine();
    // Blanks, path and data extension are taken off the given name; the directory comes from
    // Target alone.
    const std::string Bare = ExtractBareFileName(NormalizePathDelimiters(TrimBlanks(NewName)), E.TableDataExtension);
    struct TStep {
        TEngineFile* File;
        std::string Target;
    };
    const std::string Base = Target.Path + Bare;
    TStep Steps[] = {
        {&DataFile, Base + (AsBackup ? E.TableDataBackupExtension
                                     : (Temporary ? E.TableDataTempExtension : E.TableDataExtension))},
        {&IndexFile, Base + (AsBackup ? E.TableIndexBackupExtension
                                      : (Temporary ? E.TableIndexTempExtension : E.TableIndexExtension))},
        {&BlobFile, Base + (AsBackup ? E.TableBlobBackupExtension
                                     : (Temporary ? E.TableBlobTempExtension : E.TableBlobExtension))},
    };
    std::vector<std::pair<TEngineFile*, std::string>> Done;  // file, its old name
    try {
        for (TStep& Step : Steps) {
            if (!Step.File->Exists()) continue;
            // Only a backup clears away an older file of the same name. An ordinary rename does
            // not delete a file that stands in its way.
            if (AsBackup && Engine().FileExists(Step.Target, Target.IsMemory())) {
                TEngineFile Old;
                Old.FileName = Step.Target;
                Old.InMemory = Target.IsMemory();
                Old.DeleteFile();
            }
            // Kept before the rename, because the way back needs the old name once the file has
            // its new one.
            std::string OldName = Step.File->FileName;
            Step.File->RenameFile(Step.Target);
            Done.emplace_back(Step.File, std::move(OldName));
        }
    } catch (...) {
        // The files renamed so far go back, so that the table stays whole.
        std::exception_ptr Ignored;
        // Undone from the last to the first. If one step back fails, the others are still tried,
        // and the error of the failed rename is the one raised.
        for (auto It = Done.rbegin(); It != Done.rend(); ++It)
            RunKeeping(Ignored, [&It] { It->first->RenameFile(It->second); });
        throw;
    }
}

// The buffers are dropped after the cut: a changed page left in a cache could otherwise be written
// into the emptied files.
void TDataTable::EmptyTable() {
    if (DataFile.Opened) DataFile.Truncate();
    if (IndexFile.Opened) IndexFile.Truncate();
    if (HasBlobs() && BlobFile.Opened) BlobFile.Truncate();
    DiscardBuffers(true);
}

// The index pages in memory belong to the contents just cut off and must go with them.
void TDataTable::EmptyIndexFile() {
    if (!IndexFile.Opened) return;
    IndexFile.Truncate();
    IndexFile.FreeBuffers();
    IndexFile.TrimCache();
}

// Beside the table the copy is the backup a user keeps, under the table's
// own name. A temporary directory elsewhere (a session's private folder) is
// shared by every process and session that uses it: there the copy takes a
// name of this process and rebuild, so that rebuilds of like-named tables of
// other databases never overwrite, move or restore each other's copy.
std::string TDataTable::IndexBackupName(const TDataDirectory& Target) const {
    const std::string& Extension = Engine().TableIndexBackupExtension;
    // The directories are compared by address, so only the table's own directory object counts as
    // beside the table.
    if (&Target == &Directory || Target.IsMemory()) return Target.Path + TableName + Extension;
    static std::atomic<std::uint32_t> Serial{0};
    // For a table Orders in process 4242 the first copy is Orders~4242-1 and the next
    // Orders~4242-2, each with the extension. Two calls never give the same name, so the result
    // has to be kept.
    return Target.Path + TableName + "~" + std::to_string(::getpid()) + "-" + std::to_string(++Serial) + Extension;
}

// The flush comes first so that the copy contains changes still in the cache. During a transaction
// FlushBuffers writes no pages, so a complete copy needs a table outside one. IndexBackupPath
// hands the chosen name on to RestoreIndexFile.
void TDataTable::BackupIndexFile(TDataDirectory& Target) {
    FlushBuffers(false);
    IndexBackupPath = IndexBackupName(Target);
    IndexFile.CopyToFile(IndexBackupPath, 0, {}, Directory.GetProgressStep());
}

// Ends the life of a copy made by BackupIndexFile. KeepCurrent leaves the present index in place
// and settles only what becomes of the copy; otherwise the copy is loaded over it first.
void TDataTable::RestoreIndexFile(TDataDirectory& Source, bool KeepCurrent, bool DeleteBackup) {
    const std::string Backup =
        IndexBackupPath.empty() ? Source.Path + TableName + Engine().TableIndexBackupExtension : IndexBackupPath;
    if (!KeepCurrent) {
        IndexFile.CopyFromFile(Backup, {}, Directory.GetProgressStep());
        // Buffers, header and descriptors in memory still describe the index that was overwritten,
        // so they are dropped and read again from the restored file.
        IndexFile.FreeBuffers();
        IndexFile.ReadHeader();
        IndexFile.ReadIndexDescs();
    }
    TEngineFile BackupFile;
    BackupFile.FileName = Backup;
    BackupFile.InMemory = Source.IsMemory();
    if (DeleteBackup) {
        if (BackupFile.Exists()) BackupFile.DeleteFile();
        IndexBackupPath.clear();
        return;
    }
    // A copy in the table's own directory is already the backup the user keeps, so just its
    // recorded name is forgotten.
    if (&Source == &Directory) {
        IndexBackupPath.clear();
        return;
    }
    BackupFile.OpenFile();
    try {
        // A copy made elsewhere is brought beside the table under the plain backup name. Should
        // that fail, the copy and IndexBackupPath both stay, so it can still be found.
        BackupFile.CopyToFile(Directory.Path + TableName + Engine().TableIndexBackupExtension, 0, {},
                              Directory.GetProgressStep());
    } catch (...) {
        BackupFile.CloseFile();
        throw;
    }
    BackupFile.CloseFile();
    BackupFile.DeleteFile();
    IndexBackupPath.clear();
}

void TDataTable::ReadHeaders() {
    DataFile.ReadHeader();
    IndexFile.ReadHeader();
    if (HasBlobs()) BlobFile.ReadHeader();
}

void TDataTable::VerifyFiles() {
    DataFile.VerifyFile();
    if (!IndexRecreated) IndexFile.VerifyFile();
    if (HasBlobs()) BlobFile.VerifyFile();
}

// The three repairs run whatever the earlier ones reported, so the log covers each file. A table
// without BLOB fields reports BlobOK as true.
void TDataTable::RepairHeaders(TCacheCursor* Cursor, bool VerifyOnly, bool& BlobOK, bool& IndexOK, bool& DataOK) {
    DataOK = DataFile.RepairFile(Cursor, VerifyOnly);
    IndexOK = IndexFile.RepairFile(Cursor, VerifyOnly);
    BlobOK = HasBlobs() ? BlobFile.RepairFile(Cursor, VerifyOnly) : true;
}

// ---- Change detection and write-back ----

bool TDataTable::CheckForChanges() {
    // Dropping the caches inside a transaction would lose its unwritten changes. StartTransaction
    // therefore calls this before it sets InTransaction.
    if (InTransaction) throw std::logic_error("change check on table " + TableName + " inside its transaction");
    // The data header answers for all files: FlushBuffers writes it last, also when only index
    // pages or BLOB blocks have changed.
    if (!DataFile.Opened || !DataFile.HeaderChanged()) return false;
    DataFile.FreeBuffers();
    if (IndexFile.Opened) {
        IndexFile.ReadHeader();
        IndexFile.FreeBuffers();
    }
    if (HasBlobs() && BlobFile.Opened) {
        BlobFile.ReadHeader();
        BlobFile.FreeBuffers();
    }
    return true;
}

// True when anything was written, which FlushBuffers takes as a reason to write the data header as
// well. Written buffers force the file's own header out, and the system flush is spared when
// nothing was written.
bool TDataTable::FlushFile(TBufferedFile& File, bool Trim, bool ForceHeader, bool OSFlush) {
    const bool Buffers = File.FlushBuffers(false);
    bool Descriptors = false;
    if (&File == &IndexFile) Descriptors = IndexFile.WriteIndexDescs(false);
    const bool Header = File.WriteHeader(ForceHeader || Buffers);
    if ((Buffers || Descriptors || Header) && (OSFlush || GetForceBufferFlush())) File.FlushFile();
    if (Trim) File.TrimCache();
    return Buffers || Descriptors || Header;
}

void TDataTable::FlushBuffers(bool Trim, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                              bool OSFlush) {
    if (ReadOnly || !Opened || IsRemote()) return;
    // Inside a transaction nothing goes to disk: the forced headers are merely marked, and the
    // commit writes them with the rest.
    if (InTransaction) {
        BumpChangeCounters(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
        return;
    }
    // The data header goes last: a session that sees its counter move
    // finds every page and block of the change already on disk.
    bool DataWritten = false;
    if (DataFile.Opened) {
        DataWritten = DataFile.FlushBuffers(false);
        if (DataFile.WriteFieldDescs()) DataWritten = true;
    }
    bool OthersWritten = false;
    if (IndexFile.Opened && FlushFile(IndexFile, Trim, ForceIndexHeader, OSFlush)) OthersWritten = true;
    if (HasBlobs() && BlobFile.Opened && FlushFile(BlobFile, Trim, ForceBlobHeader, OSFlush)) OthersWritten = true;
    if (!DataFile.Opened) return;
    // If only an index page was changed, DataWritten is false but OthersWritten is true, and the
    // data header is still forced out. Without that, CheckForChanges in another session would miss
    // the change.
    const bool Header = DataFile.WriteHeader(ForceDataHeader || DataWritten || OthersWritten);
    if ((DataWritten || Header) && (OSFlush || GetForceBufferFlush())) DataFile.FlushFile();
    if (Trim) DataFile.TrimCache();
}

// Marks headers in memory without writing them. Written is set only if at least one of the three
// was asked for.
void TDataTable::BumpChangeCounters(bool Data, bool Index, bool Blob) {
    if (Data && DataFile.Opened) DataFile.MarkHeaderChanged();
    if (Index && IndexFile.Opened) IndexFile.MarkHeaderChanged();
    if (Blob && HasBlobs() && BlobFile.Opened) BlobFile.MarkHeaderChanged();
    if (Data || Index || Blob) Written = true;
}

// Throws away changed buffers along with the clean ones. ReReadHeaders also undoes header changes
// made in memory, which is what a rollback needs.
void TDataTable::DiscardBuffers(bool Trim, bool ReReadHeaders, bool ReloadIndexDescriptors) {
    for (TBufferedFile* File : {static_cast<TBufferedFile*>(&DataFile), static_cast<TBufferedFile*>(&IndexFile),
                                static_cast<TBufferedFile*>(&BlobFile)}) {
        if (!File->Opened) continue;
        File->FreeBuffers();
        if (Trim) File->TrimCache();
        if (ReReadHeaders) File->ReadHeader();
    }
    // Comes after the loop, so that descriptors are read against the index header just read again,
    // which holds their count.
    if (ReloadIndexDescriptors && IndexFile.Opened) IndexFile.ReadIndexDescs();
}

void TDataTable::FlushOSBuffers() {
    // With forced flushing on, the write-back has already sent each change through to the system,
    // so there is nothing to make up for.
    if (ReadOnly || GetForceBufferFlush()) return;
    if (DataFile.Opened) DataFile.FlushFile();
    if (IndexFile.Opened) IndexFile.FlushFile();
    if (BlobFile.Opened) BlobFile.FlushFile();
}

// ---- Transactions ----

std::uint32_t TDataTable::SlotNumber() const { return Locks.TableLocks != nullptr ? Locks.TableLocks->Slot : 0; }

// Does nothing on a read-only table or when a transaction already runs, so a second call does not
// nest.
void TDataTable::StartTransaction() {
    if (ReadOnly || InTransaction) return;
    if (!IsRemote()) {
        // From the first transaction on, a commit journals its units' old
        // bytes from the cache.
        for (TBufferedFile* File : {static_cast<TBufferedFile*>(&DataFile), static_cast<TBufferedFile*>(&IndexFile),
                                    static_cast<TBufferedFile*>(&BlobFile)})
            File->KeepImages(true);
        // An exclusive table may hold changes from before the transaction. They are written now,
        // because a rollback drops the caches and would take them along.
        if (Exclusive) FlushBuffers(false);
        TDataTableLocks* Slot = Locks.TableLocks;
        if (Directory.Restricted) {
            if (Slot != nullptr && Slot->TransLock()) {
                // The directory's rollback skips a table that has not
                // joined yet: the byte taken here goes back here.
                try {
                    // With the transaction byte held, caches that another session has made stale
                    // are dropped before the transaction builds on them.
                    CheckForChanges();
                } catch (...) {
                    std::exception_ptr Ignored;
                    RunKeeping(Ignored, [Slot] { Slot->TransUnlock(); });
                    throw;
                }
            }
        } else {
            // Here the slot is just flagged; TransLock is not called, and accordingly the rollback
            // makes no TransUnlock call.
            if (Slot != nullptr) Slot->LockFlags |= TDataTableLocks::TransLocked;
            CheckForChanges();
        }
    }
    // Set last: a failure above leaves the table outside a transaction, and CheckForChanges would
    // refuse to run with it on.
    InTransaction = true;
}

void TDataTable::CommitTransaction(bool OSFlush, bool EndTransaction) {
    if (ReadOnly || !InTransaction) return;
    // The slot's own calls, never the table-level wrappers: theirs follow
    // InTransaction, which is off for the write-back, and would give up the
    // transaction byte of a transaction that goes on.
    TDataTableLocks* Slot = IsRemote() || !Directory.Restricted ? nullptr : Locks.TableLocks;
    // With the flag on, FlushBuffers would only mark headers and write nothing.
    InTransaction = false;
    try {
        if (!IsRemote()) {
            if (Slot != nullptr) Slot->WriteLock(false);
            // The counters before and after the write-back are recorded as a pair, and only when
            // the write-back succeeded.
            const TChangeCounters Found = GetChangeCounters();
            try {
                FlushBuffers(EndTransaction, false, false, false, OSFlush);
            } catch (...) {
                // Only the region goes: the transaction byte stays with the
                // changes still to be written or dropped.
                std::exception_ptr Ignored;
                if (Slot != nullptr) RunKeeping(Ignored, [Slot] { Slot->WriteUnlock(false); });
                throw;
            }
            CommittedFrom = Found;
            CommittedTo = GetChangeCounters();
            if (Slot != nullptr) Slot->WriteUnlock(EndTransaction);
        }
    } catch (...) {
        // After a failure the transaction goes on with its changes and record locks, so the caller
        // can commit again or roll back.
        InTransaction = true;
        throw;
    }
    if (!EndTransaction) InTransaction = true;
    // Record locks go last, when the changes are written, so that the next holder of a record
    // finds its new contents.
    UnlockAllRecords(true);
}

// The writing half of a commit: no slot lock is taken, no record lock is released and the
// transaction stays on either way. FinishCommit does the rest.
void TDataTable::WriteBackTransaction(bool OSFlush) {
    if (ReadOnly || !InTransaction || IsRemote()) return;
    InTransaction = false;
    try {
        const TChangeCounters Found = GetChangeCounters();
        FlushBuffers(false, false, false, false, OSFlush);
        CommittedFrom = Found;
        CommittedTo = GetChangeCounters();
    } catch (...) {
        InTransaction = true;
        throw;
    }
    InTransaction = true;
}

// Ends what WriteBackTransaction began. That method leaves the caches untrimmed, so they are
// trimmed here when the transaction ends; the slot's transaction byte is not touched.
void TDataTable::FinishCommit(bool EndTransaction) {
    if (ReadOnly || !InTransaction) return;
    if (EndTransaction) {
        InTransaction = false;
        if (!IsRemote())
            for (TBufferedFile* File : {static_cast<TBufferedFile*>(&DataFile), static_cast<TBufferedFile*>(&IndexFile),
                                        static_cast<TBufferedFile*>(&BlobFile)})
                if (File->Opened) File->TrimCache();
    }
    UnlockAllRecords(true);
}

namespace {

// Clears the list first, so a vector used again holds nothing from an earlier call. The pointers
// still belong to the cache and last no longer than its buffers.
void ChangedBuffersOf(const TBufferedFile& File, std::vector<TBuffer*>& List) {
    List.clear();
    if (!File.Opened || !File.GetBuffers()) return;
    for (TBuffer* Buffer : File.GetBuffers()->Items)
        if (Buffer->Dirty) List.push_back(Buffer);
}

}  // namespace

void TDataTable::CollectChangedBuffers(std::vector<TBuffer*>& Data, std::vector<TBuffer*>& Index,
                                       std::vector<TBuffer*>& Blob) const {
    ChangedBuffersOf(DataFile, Data);
    ChangedBuffersOf(IndexFile, Index);
    // Cleared here as well, because without BLOB fields the call that would clear it is not made.
    Blob.clear();
    if (HasBlobs()) ChangedBuffersOf(BlobFile, Blob);
}

// Looks at headers and descriptors before walking the buffers, and stops at the first change
// found. Any one of them alone counts.
bool TDataTable::HasChangesToWrite() const {
    if (DataFile.GetHeaderMarked() || IndexFile.GetHeaderMarked() || DataFile.GetFieldDescsChanged() ||
        IndexFile.GetIndexDescsChanged() ||
        (HasBlobs() && BlobFile.GetHeaderMarked()))
        return true;
    for (const TBufferedFile* File : {static_cast<const TBufferedFile*>(&DataFile),
                                      static_cast<const TBufferedFile*>(&IndexFile),
                                      static_cast<const TBufferedFile*>(&BlobFile)}) {
        if (!File->Opened || !File->GetBuffers()) continue;
        for (const TBuffer* Buffer : File->GetBuffers()->Items)
            if (Buffer->Dirty) return true;
    }
    return false;
}

void TDataTable::RollbackTransaction() {
    if (ReadOnly || !InTransaction) return;
    InTransaction = false;
    std::exception_ptr First;
    // Headers are read again too, since the transaction may have altered them in memory. Each step
    // runs even if the one before failed, and the transaction byte goes last, when the caches hold
    // nothing of the transaction.
    if (!IsRemote()) RunKeeping(First, [this] { DiscardBuffers(true, true); });
    RunKeeping(First, [this] { UnlockAllRecords(true); });
    if (!IsRemote() && Directory.Restricted && Locks.TableLocks != nullptr)
        RunKeeping(First, [this] { Locks.TableLocks->TransUnlock(); });
    if (First) std::rethrow_exception(First);
}

// ---- Passwords and encryption ----

void TDataTable::RaiseNoPassword() const {
    Engine().RaiseError(REZEZO_NOTSUFFTABLERIGHTS, "", "", GetDatabaseName(), GetDisplayName(), "", "", "", "", "",
                        0, 0);
}

// Searches the session's passwords for one that fits the block and asks the hook for more until
// one does. If the hook adds a wrong password, the list has changed, so the search runs again and
// then asks once more.
void TDataTable::CheckPassword(const TPasswordCheckBlock& CheckBlock) {
    TDataSession& Session = GetSession();
    for (;;) {
        if (const TDataPassword* Found = Session.FindPasswordForBlock(CheckBlock)) {
            Password.Assign(*Found);
            return;
        }
        // A hook that declines, or agrees without supplying a password,
        // ends the asking.
        const auto Before = ActivePasswords(Session);
        if (!Session.DoPassword() || ActivePasswords(Session) == Before) RaiseNoPassword();
    }
}

// The counterpart for writing: the password is found by its text, and the block made from it is
// what CheckPassword later matches. It asks the hook by the same rules.
void TDataTable::GetPasswordBlock(std::string_view PasswordText, TPasswordCheckBlock& Block) {
    Block = {};
    TDataSession& Session = GetSession();
    for (;;) {
        if (const TDataPassword* Found = Session.FindPassword(PasswordText)) {
            Password.Assign(*Found);
            Block = Found->MakeCheckBlock();
            return;
        }
        const auto Before = ActivePasswords(Session);
        if (!Session.DoPassword() || ActivePasswords(Session) == Before) RaiseNoPassword();
    }
}

// Info is a copy, so the caller's stays as it was. The old check block is cleared first, and a
// table that is no longer encrypted keeps none.
void TDataTable::SetTableInfo(TDataTableInfo Info, bool Encrypted, std::string_view PasswordText) {
    Info.Encrypted = Encrypted;
    Info.PasswordCheck = {};
    if (Encrypted) GetPasswordBlock(PasswordText, Info.PasswordCheck);
    DataFile.SetTableInfo(Info);
}

void TDataTable::EncryptBuffer(void* Buffer, std::int32_t Length) {
    // A password must have been assigned first, by CheckPassword, GetPasswordBlock or a remote
    // reply; without one the buffer is left untouched.
    if (Password.Text.empty()) RaiseNoPassword();
    Engine().EncryptBuffer(Password.Key, Buffer, Length);
}

void TDataTable::DecryptBuffer(void* Buffer, std::int32_t Length) {
    if (Password.Text.empty()) RaiseNoPassword();
    Engine().DecryptBuffer(Password.Key, Buffer, Length);
}

void TDataTable::DecryptBufferParts(void* Buffer, std::int32_t Length, std::span<const TCipherPart> Parts) {
    if (Password.Text.empty()) RaiseNoPassword();
    Engine().DecryptBufferParts(Password.Key, Buffer, Length, Parts);
}

// ---- Buffers and sizes ----

std::unique_ptr<TRecord> TDataTable::AllocRecord() {
    auto Record = std::make_unique<TRecord>(DataFile);
    Record->SetSize(DataFile.GetDataSize());
    Record->Clear(0);
    return Record;
}

std::int64_t TDataTable::GetDataFileSize() {
    // Worked out from the counts in the headers, not asked of the file. The factors are widened
    // before multiplying: 100,000,000 records of 64 bytes make 6,400,000,000, which does not fit
    // in 32 bits.
    return DataFile.GetHeaderSize() + std::int64_t{GetPhysicalRecordCount()} * std::int64_t{GetRecordSize()};
}

std::int64_t TDataTable::GetIndexFileSize() {
    return IndexFile.GetHeaderSize() + std::int64_t{GetIndexPageCount()} * std::int64_t{IndexFile.PageSize()};
}

std::int64_t TDataTable::GetBlobFileSize() {
    // Without BLOB fields there is no BLOB file, so its block count and block size are not asked
    // for.
    if (!HasBlobs()) return 0;
    return BlobFile.GetHeaderSize() + std::int64_t{GetBlobBlockCount()} * std::int64_t{BlobFile.BlockSize()};
}

}  // namespace rezezo
