// The commit journal of a directory. A journaled commit takes the write
// locks of all its tables, then the journal byte; rolls back a journal
// that a dead process left; writes the old bytes of everything it will
// overwrite; writes back every table; and deletes the journal, which is
// the commit point. A journal
// found in place by whoever takes a table lock over a table it lists, or
// the journal byte, belongs to a commit that died: its old bytes go back
// before anyone reads the table.
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include "engine/core/commit_journal.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/text/compare_functions.h"
#include "platform/os/os_files.h"

namespace rezezo {

namespace {

namespace os = korvex::os;

constexpr const char* JournalFileName = "Commit.jnl";
// Enough of a journal for its table names in most lists; a longer list is
// read again in full.
constexpr std::size_t JournalHeadBytes = 4096;
// Reads of old bytes stay within the file layer's 32-bit count.
constexpr std::uint64_t MaxRangeBytes = 16u << 20;
// How long a lock waits for another process's rollback of a journal.
constexpr auto JournalWaitLimit = std::chrono::seconds(30);

std::string BareFileName(const std::string& Name) {
    const std::size_t Slash = Name.find_last_of("/\\");
    return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
}

// Counts the writes of a commit's write-back for the crash tests' seam.
thread_local std::uint32_t SeamWrites = 0;
void CountSeamWrite() {
    ++SeamWrites;
    if (CommitWriteSeam != nullptr) CommitWriteSeam(SeamWrites);
}

// Old bytes of File at Offset into the journal, in reads of bounded size.
void JournalOldBytes(TCommitJournalWriter& Journal, std::uint32_t Index, TEngineFile& File, std::int64_t Offset,
                     std::uint64_t Length) {
    while (Length > 0) {
        const auto Step = static_cast<std::uint32_t>(std::min(Length, MaxRangeBytes));
        std::uint8_t* Into = Journal.AddRange(Index, Offset, Step);
        TFileSectionGuard Section(File);
        File.Seek(SeekFromStart, Offset);
        File.ReadBuffer(Into, static_cast<std::int32_t>(Step), false);
        Offset += Step;
        Length -= Step;
    }
}

// What a table's write-back will overwrite in File: the header block, the
// descriptors after it when they changed (Descriptors), and every changed
// unit that lies within the file now. Appended units need only the old
// size.
void JournalFile(TCommitJournalWriter& Journal, TBufferedFile& File, const std::vector<TBuffer*>& Changed,
                 bool Descriptors) {
    const std::int64_t OldSize = File.GetSize();
    const std::uint32_t Index = Journal.AddFile(BareFileName(File.FileName), OldSize);
    const std::int64_t HeaderSize = File.GetHeaderSize();
    const std::int64_t Written =
        Descriptors ? HeaderSize : std::min<std::int64_t>(HeaderSize, table_file_layout::HeaderSize);
    if (Written > 0 && OldSize > 0)
        JournalOldBytes(Journal, Index, File, 0, static_cast<std::uint64_t>(std::min(Written, OldSize)));
    const std::int64_t ImageSize = File.GetImageSize();
    for (std::size_t Start = 0; Start < Changed.size();) {
        std::size_t End = Start + 1;
        while (End < Changed.size() && Changed[End]->Number == Changed[End - 1]->Number + 1) ++End;
        const std::int64_t From = HeaderSize + (std::int64_t{Changed[Start]->Number} - 1) * ImageSize;
        const std::int64_t To = std::min(HeaderSize + std::int64_t{Changed[End - 1]->Number} * ImageSize, OldSize);
        if (From < To) JournalOldBytes(Journal, Index, File, From, static_cast<std::uint64_t>(To - From));
        Start = End;
    }
}

}  // namespace

void (*CommitWriteSeam)(std::uint32_t Writes) = nullptr;

bool TDataDirectory::UsesJournal() const {
    return !IsRemote() && !IsMemory() && !ReadOnly && Locks != nullptr && !Locks->LockingOff;
}

std::string TDataDirectory::JournalPath() const { return Path + JournalFileName; }

void TDataDirectory::TakeJournalByte(std::string_view TableName) {
    const auto Deadline = std::chrono::steady_clock::now() + JournalWaitLimit;
    while (!Locks->JournalLock()) {
        if (std::chrono::steady_clock::now() > Deadline) Locks->RaiseLockError(REZEZO_WRITELOCK, TableName);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HoldsJournal = true;
}

void TDataDirectory::ReleaseJournalByte() noexcept {
    HoldsJournal = false;
    try {
        Locks->JournalUnlock();
    } catch (...) {
        // The byte goes with the lock file's last close at the latest.
    }
}

void TDataDirectory::RecoverJournal(std::string_view TableName, TDataTable* Opening) {
    if (!UsesJournal() || HoldsJournal) return;
    const std::string Name = JournalPath();
    if (!os::OSExactFileExists(Name)) return;
    const auto Deadline = std::chrono::steady_clock::now() + JournalWaitLimit;
    for (;;) {
        if (!TableName.empty()) {
            // A journal of other tables belongs to a commit that may be
            // running: it is theirs to mind.
            std::vector<std::uint8_t> Head;
            if (!os::OSReadFileHead(Name, Head, JournalHeadBytes) && errno == ENOENT) return;
            std::vector<std::string> Listed;
            bool Whole = TCommitJournal::ParseTables(Head, Listed);
            if (!Whole && Head.size() == JournalHeadBytes) {
                if (!os::OSReadFileHead(Name, Head, SIZE_MAX) && errno == ENOENT) return;
                Whole = TCommitJournal::ParseTables(Head, Listed);
            }
            if (Whole) {
                bool Covers = false;
                for (const std::string& Table : Listed) Covers = Covers || CompareTableNames(Table, TableName) == 0;
                if (!Covers) return;
            }
        }
        if (Locks->JournalLock()) break;
        if (std::chrono::steady_clock::now() > Deadline) Locks->RaiseLockError(REZEZO_READLOCK, TableName);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!os::OSExactFileExists(Name)) return;
    }
    HoldsJournal = true;
    struct TRelease {
        TDataDirectory& Directory;
        ~TRelease() { Directory.ReleaseJournalByte(); }
    } Release{*this};
    RollBackHotJournal(Opening);
}

void TDataDirectory::RollBackHotJournal(TDataTable* Opening) {
    const std::string Name = JournalPath();
    std::vector<std::uint8_t> Image;
    if (!os::OSReadFileHead(Name, Image, SIZE_MAX)) {
        if (errno == ENOENT) return;
        Engine().SetOSError();
        RaiseTableError(REZEZO_READERR, JournalFileName);
    }
    // A journal that fails its check was never put in place whole, so no
    // table byte of its commit was written: it only goes.
    TCommitJournal Journal;
    if (TCommitJournal::Parse(Image, Journal)) RestoreFromJournal(Journal, Opening);
    if (!os::OSRemoveFile(Name) || !os::OSFlushDirectory(Path)) {
        Engine().SetOSError();
        RaiseTableError(REZEZO_WRITEERR, JournalFileName);
    }
}

void TDataDirectory::RestoreFromJournal(const TCommitJournal& Journal, TDataTable* Opening) {
    // The files go back through this process's openers where it has them:
    // a second file object of one path would break the shared position.
    std::vector<std::unique_ptr<TEngineFile>> Own;
    const auto OpenerOf = [&](const std::string& FileName) -> TEngineFile* {
        const auto Match = [&](TDataTable* Table) -> TEngineFile* {
            for (TEngineFile* File : {static_cast<TEngineFile*>(&Table->DataFile),
                                      static_cast<TEngineFile*>(&Table->IndexFile),
                                      static_cast<TEngineFile*>(&Table->BlobFile)})
                if (File->Opened && !File->ReadOnly && File->FileName == FileName) return File;
            return nullptr;
        };
        if (Opening != nullptr)
            if (TEngineFile* File = Match(Opening)) return File;
        for (const auto& Table : Tables)
            if (TEngineFile* File = Match(Table.get())) return File;
        auto File = std::make_unique<TEngineFile>();
        File->FileName = FileName;
        if (!File->Exists()) return nullptr;  // a table deleted since has nothing to restore
        File->OpenFile();
        Own.push_back(std::move(File));
        return Own.back().get();
    };
    for (std::uint32_t Index = 0; Index < Journal.Files.size(); ++Index) {
        TEngineFile* File = OpenerOf(Path + Journal.Files[Index].Name);
        if (File == nullptr) continue;
        {
            TFileSectionGuard Section(*File);
            for (const TCommitJournal::TRange& Range : Journal.Ranges) {
                if (Range.File != Index) continue;
                File->Seek(SeekFromStart, Range.Offset);
                File->WriteBuffer(Range.Bytes, static_cast<std::int32_t>(Range.Length));
            }
            File->Seek(SeekFromStart, Journal.Files[Index].OldSize);
            File->WriteBuffer(nullptr, 0);
        }
        File->FlushFile();
    }
    std::exception_ptr Ignored;
    for (auto& File : Own) RunKeeping(Ignored, [&File] { File->CloseFile(); });
}

void TDataDirectory::CommitJournaled(bool OSFlush, bool EndTransaction) {
    std::vector<TDataTable*> Listed;
    if (Restricted) {
        Listed = TransactionTables;
    } else {
        for (const auto& Table : Tables)
            if (Table->InTransaction && !Table->ReadOnly) Listed.push_back(Table.get());
    }
    // A restricted commit takes its tables' write regions in slot order,
    // all before the journal, so that no reader sees one table committed
    // and the next not yet.
    std::vector<TDataTableLocks*> Slots;
    const auto ReleaseRegions = [&](bool EndBytes) {
        std::exception_ptr First;
        if (Restricted) {
            for (auto It = Slots.rbegin(); It != Slots.rend(); ++It)
                RunKeeping(First, [It, EndBytes] { (*It)->WriteUnlock(EndBytes); });
        } else {
            RunKeeping(First, [this] { Locks->WriteUnlockAll(); });
            if (EndBytes) RunKeeping(First, [this] { Locks->TransUnlockAll(); });
        }
        return First;
    };
    try {
        if (Restricted) {
            for (TDataTable* Table : Listed) {
                TDataTableLocks* Slot = Table->Locks.TableLocks;
                if (Slot == nullptr || Table->ReadOnly) continue;
                Slot->WriteLock(false);
                Slots.push_back(Slot);
            }
        } else {
            Locks->WriteLockAll();
        }
        TakeJournalByte(Listed.empty() ? std::string_view{} : std::string_view{Listed.front()->TableName});
    } catch (...) {
        ReleaseRegions(false);
        throw;
    }

    std::vector<TBuffer*> Changed;  // every changed buffer, marked again if the commit fails
    std::vector<std::uint8_t> Image;
    bool Placed = false;
    try {
        RollBackHotJournal(nullptr);
        TCommitJournalWriter Journal;
        std::vector<TBuffer*> Data, Index, Blob;
        for (TDataTable* Table : Listed) {
            Journal.AddTable(Table->TableName);
            if (Table->IsRemote() || !Table->HasChangesToWrite()) continue;
            Table->CollectChangedBuffers(Data, Index, Blob);
            if (Table->DataFile.Opened)
                JournalFile(Journal, Table->DataFile, Data, Table->DataFile.GetFieldDescsChanged());
            if (Table->IndexFile.Opened)
                JournalFile(Journal, Table->IndexFile, Index, Table->IndexFile.GetIndexDescsChanged());
            if (Table->HasBlobs() && Table->BlobFile.Opened) JournalFile(Journal, Table->BlobFile, Blob, false);
            for (const auto* List : {&Data, &Index, &Blob}) Changed.insert(Changed.end(), List->begin(), List->end());
        }
        Image = Journal.Finish();
        // From here a journal may lie in place: a part of one fails its
        // check, and no table byte changes before it is whole.
        Placed = true;
        if (!os::OSWriteWholeFile(JournalPath(), Image.data(), Image.size(), OSFlush) ||
            (OSFlush && !os::OSFlushDirectory(Path))) {
            Engine().SetOSError();
            RaiseTableError(REZEZO_WRITEERR, JournalFileName);
        }
        SeamWrites = 0;
        if (CommitWriteSeam != nullptr) {
            CommitWriteSeam(0);
            FileWriteObserver = CountSeamWrite;
        }
        struct TStopCounting {
            ~TStopCounting() { FileWriteObserver = nullptr; }
        } StopCounting;
        for (auto It = Listed.rbegin(); It != Listed.rend(); ++It) (*It)->WriteBackTransaction(OSFlush);
        FileWriteObserver = nullptr;
        if (CommitWriteSeam != nullptr) CommitWriteSeam(CommitSeamBeforeDelete);
        if (!os::OSRemoveFile(JournalPath()) || (OSFlush && !os::OSFlushDirectory(Path))) {
            Engine().SetOSError();
            RaiseTableError(REZEZO_WRITEERR, JournalFileName);
        }
    } catch (...) {
        // The commit did not happen: the old bytes go back now when they
        // can (or at the next lock when they cannot), and the changes wait
        // in the caches for a rollback or another commit.
        std::exception_ptr Ignored;
        if (Placed) {
            RunKeeping(Ignored, [&] {
                TCommitJournal Journal;
                if (TCommitJournal::Parse(Image, Journal)) RestoreFromJournal(Journal, nullptr);
                if (!os::OSRemoveFile(JournalPath())) {
                    Engine().SetOSError();
                    RaiseTableError(REZEZO_WRITEERR, JournalFileName);
                }
                os::OSFlushDirectory(Path);
            });
        }
        for (TBuffer* Buffer : Changed) Buffer->Dirty = true;
        ReleaseJournalByte();
        ReleaseRegions(false);
        throw;
    }
    ReleaseJournalByte();
    std::exception_ptr First = ReleaseRegions(EndTransaction);
    for (TDataTable* Table : Listed) RunKeeping(First, [Table, EndTransaction] { Table->FinishCommit(EndTransaction); });
    if (First) std::rethrow_exception(First);
}

}  // namespace rezezo
