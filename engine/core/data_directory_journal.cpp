// The commit journal of a directory. A journaled commit takes the write
// locks of all its tables, then the journal byte; rolls back a journal
// that a dead process left; writes the old bytes of everything it will
// overwrite; writes back every table; and empties the journal, which is
// the commit point. The file stays open, and in place, between commits:
// making and deleting it cost more than the rest of a small commit. A
// journal with content, found by whoever takes a table lock over a table
// it lists, or the journal byte, belongs to a commit that died: its old
// bytes go back before anyone reads the table.
#include <cerrno>
#include <cstring>
#include <exception>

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
    // Spans close together are read as one: a read costs more than the
    // few unchanged bytes between them, which go back unchanged.
    constexpr std::int64_t Gap = 4096;
    std::int64_t SpanFrom = 0, SpanTo = 0;
    const auto Flush = [&] {
        if (SpanTo > SpanFrom)
            JournalOldBytes(Journal, Index, File, SpanFrom, static_cast<std::uint64_t>(SpanTo - SpanFrom));
        SpanFrom = SpanTo = 0;
    };
    const auto Add = [&](std::int64_t From, std::int64_t To) {
        To = std::min(To, OldSize);
        if (From >= To) return;
        if (SpanTo > SpanFrom && From >= SpanTo && From - SpanTo <= Gap) {
            SpanTo = To;
            return;
        }
        Flush();
        SpanFrom = From;
        SpanTo = To;
    };
    const std::int64_t HeaderSize = File.GetHeaderSize();
    // The header block as the last read or write of it left it, when no
    // write has reached it since: copied, not read back.
    const std::int64_t Block = std::min<std::int64_t>({HeaderSize, table_file_layout::HeaderSize, OldSize});
    std::int64_t Unread = 0;
    if (Block > 0) {
        std::uint8_t* Into = Journal.AddRange(Index, 0, static_cast<std::uint32_t>(Block));
        if (File.CopyKeptHead(Into, static_cast<std::size_t>(Block))) Unread = Block;
        else Journal.DropLastRange();
    }
    Add(Unread, Descriptors ? HeaderSize : Block);
    const std::int64_t ImageSize = File.GetImageSize();
    const auto Offset = [&](const TBuffer* Buffer) {
        return HeaderSize + (std::int64_t{Buffer->Number} - 1) * ImageSize;
    };
    // A run of consecutive units whose images the cache keeps goes in as
    // one range, copied from memory; the others are read back.
    for (std::size_t Start = 0; Start < Changed.size();) {
        const bool Kept = File.KeptImage(*Changed[Start]) != nullptr;
        std::size_t End = Start + 1;
        while (End < Changed.size() && Changed[End]->Number == Changed[End - 1]->Number + 1 &&
               (File.KeptImage(*Changed[End]) != nullptr) == Kept &&
               std::uint64_t(End - Start + 1) * std::uint64_t(ImageSize) <= MaxRangeBytes)
            ++End;
        const std::int64_t From = Offset(Changed[Start]);
        const std::int64_t To = std::min(Offset(Changed[End - 1]) + ImageSize, OldSize);
        if (!Kept) {
            Add(From, To);
        } else if (From < To) {
            std::uint8_t* Into = Journal.AddRange(Index, From, static_cast<std::uint32_t>(To - From));
            for (std::size_t k = Start; k < End; ++k) {
                const std::int64_t At = Offset(Changed[k]) - From;
                if (At >= To - From) break;
                std::memcpy(Into + At, File.KeptImage(*Changed[k]),
                            static_cast<std::size_t>(std::min<std::int64_t>(ImageSize, To - From - At)));
            }
        }
        Start = End;
    }
    Flush();
}

}  // namespace

void (*CommitWriteSeam)(std::uint32_t Writes) = nullptr;

bool TDataDirectory::UsesJournal() const {
    return !IsRemote() && !IsMemory() && !ReadOnly && Locks != nullptr && !Locks->LockingOff;
}

std::string TDataDirectory::JournalPath() const { return Path + JournalFileName; }

std::int64_t TDataDirectory::JournalSize() {
    const std::string_view Name = JournalProbe ? std::string_view(JournalProbe->Name()) : std::string_view();
    const std::size_t Stem = Path.size();
    const bool Fits = Name.size() == Stem + std::char_traits<char>::length(JournalFileName) &&
                      Name.substr(0, Stem) == Path && Name.substr(Stem) == JournalFileName;
    if (!Fits) JournalProbe = std::make_unique<os::TExactFileSizeProbe>(JournalPath());
    return JournalProbe->Size();
}

void TDataDirectory::TakeJournalByte(std::string_view TableName) {
    // As long as a table's write lock would wait: the byte is held for one
    // write-back, or one rollback of a dead commit.
    const TDataEngine& E = Engine();
    std::uint32_t Failures = 0;
    while (!Locks->JournalLock()) {
        if (++Failures > E.TableWriteLockRetryCount) Locks->RaiseLockError(REZEZO_WRITELOCK, TableName);
        LockRetrySleep(E.TableWriteLockWaitTime);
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

std::int64_t TDataDirectory::KeepJournalOpen() {
    std::int64_t Size = 0;
    bool Linked = false;
    if (JournalHandle >= 0 && os::OSKeptFileState(JournalHandle, Size, Linked) && Linked) return Size;
    // Not open yet, or deleted meanwhile (a rollback deletes the journal
    // it undid): a file that no name leads to would be no journal.
    os::OSCloseKeptFile(JournalHandle);
    JournalHandle = -1;
    bool Created = false;
    JournalHandle = os::OSOpenKeptFile(JournalPath(), Created);
    if (JournalHandle < 0 || !os::OSKeptFileState(JournalHandle, Size, Linked)) {
        Engine().SetOSError();
        RaiseTableError(REZEZO_WRITEERR, JournalFileName);
    }
    // Whoever made it, its entry is known to be on disk only once a
    // flushed commit has flushed the directory.
    JournalEntryDurable = false;
    return Size;
}

void TDataDirectory::CloseJournal() noexcept {
    if (JournalHandle < 0) return;
    os::OSCloseKeptFile(JournalHandle);
    JournalHandle = -1;
    JournalEntryDurable = false;
    // An empty journal is deleted only under the byte: a committer that
    // keeps it open finds it gone there and makes it anew.
    try {
        if (Locks == nullptr || !Locks->JournalLock()) return;
        if (os::OSExactFileSize(JournalPath()) == 0) os::OSRemoveFile(JournalPath());
        Locks->JournalUnlock();
    } catch (...) {
        // Left in place, the empty journal is no hot one.
    }
}

void TDataDirectory::RefuseHotJournal(std::string_view TableName) {
    if (IsRemote() || IsMemory() || JournalSize() <= 0) return;
    std::vector<std::uint8_t> Image;
    if (!os::OSReadFileHead(JournalPath(), Image, SIZE_MAX)) return;
    // One that fails its check was never whole: no table byte of its
    // commit was written.
    TCommitJournal Journal;
    if (!TCommitJournal::Parse(Image, Journal)) return;
    bool Covers = TableName.empty();
    for (const std::string& Table : Journal.Tables) Covers = Covers || CompareTableNames(Table, TableName) == 0;
    if (Covers) RaiseTableError(REZEZO_OSEACCES, JournalFileName);
}

void TDataDirectory::RecoverJournal(std::string_view TableName, TDataTable* Opening) {
    if (HoldsJournal) return;
    // Files that cannot be written cannot be put back: their tables would
    // show a commit half written.
    if (!UsesJournal() || (Opening != nullptr && Opening->ReadOnly)) return RefuseHotJournal(TableName);
    // An emptied journal is a finished commit's.
    if (JournalSize() <= 0) return;
    const std::string Name = JournalPath();
    const TDataEngine& E = Engine();
    std::uint32_t Failures = 0;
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
        // Another process rolls it back, or commits: as long as a table's
        // write lock would wait.
        if (++Failures > E.TableWriteLockRetryCount) Locks->RaiseLockError(REZEZO_READLOCK, TableName);
        LockRetrySleep(E.TableWriteLockWaitTime);
        if (os::OSExactFileSize(Name) <= 0) return;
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
    if (Image.empty()) return;  // emptied: its commit ended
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
            for (TBufferedFile* File : {static_cast<TBufferedFile*>(&Table->DataFile),
                                        static_cast<TBufferedFile*>(&Table->IndexFile),
                                        static_cast<TBufferedFile*>(&Table->BlobFile)})
                if (File->Opened && !File->ReadOnly && File->FileName == FileName) {
                    // The old bytes go back under the cache's images.
                    File->ForgetImages();
                    return File;
                }
            return nullptr;
        };
        if (Opening != nullptr)
            if (TEngineFile* File = Match(Opening)) return File;
        for (const auto& Table : Tables)
            if (!Table->Idle)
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
    // The journal byte and every slot region taken in one range: a range
    // goes back only as it was taken.
    bool TookBoth = false;
    const auto ReleaseLocks = [&](bool EndBytes) {
        std::exception_ptr First;
        if (TookBoth) {
            HoldsJournal = false;
            TookBoth = false;
            RunKeeping(First, [this] { Locks->WriteUnlockAllWithJournal(); });
        } else {
            if (HoldsJournal) ReleaseJournalByte();
            if (Restricted) {
                for (auto It = Slots.rbegin(); It != Slots.rend(); ++It)
                    RunKeeping(First, [It, EndBytes] { (*It)->WriteUnlock(EndBytes); });
            } else {
                RunKeeping(First, [this] { Locks->WriteUnlockAll(); });
            }
        }
        if (!Restricted && EndBytes) RunKeeping(First, [this] { Locks->TransUnlockAll(); });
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
        } else if (Locks->WriteLockAllWithJournalNow()) {
            HoldsJournal = true;
            TookBoth = true;
        } else {
            Locks->WriteLockAll();
        }
        if (!HoldsJournal)
            TakeJournalByte(Listed.empty() ? std::string_view{} : std::string_view{Listed.front()->TableName});
    } catch (...) {
        ReleaseLocks(false);
        throw;
    }

    std::vector<TBuffer*> Changed;  // every changed buffer, marked again if the commit fails
    TCommitJournalWriter& Journal = JournalWriter;
    struct TEmpty {
        TCommitJournalWriter& Journal;
        ~TEmpty() { Journal.Clear(); }
    } Emptied{Journal};
    Journal.Clear();
    bool Placed = false;
    try {
        // Under the byte, a journal with content is a dead commit's.
        if (KeepJournalOpen() > 0) {
            RollBackHotJournal(nullptr);
            KeepJournalOpen();
        }
        struct TWrites {
            TDataTable* Table;
            std::vector<TBuffer*> Data, Index, Blob;
        };
        std::vector<TWrites> Writing;
        std::size_t Estimate = 0;
        for (TDataTable* Table : Listed) {
            Journal.AddTable(Table->TableName);
            if (Table->IsRemote() || !Table->HasChangesToWrite()) continue;
            TWrites& W = Writing.emplace_back();
            W.Table = Table;
            Table->CollectChangedBuffers(W.Data, W.Index, W.Blob);
            // Headers and descriptors, and the changed units, most of
            // which lie within the files.
            Estimate += 3 * 1024;
            for (const auto& [List, File] : {std::pair{&W.Data, static_cast<TBufferedFile*>(&Table->DataFile)},
                                             std::pair{&W.Index, static_cast<TBufferedFile*>(&Table->IndexFile)},
                                             std::pair{&W.Blob, static_cast<TBufferedFile*>(&Table->BlobFile)}})
                if (!List->empty()) Estimate += List->size() * (File->GetImageSize() + 16);
        }
        Journal.Reserve(Estimate);
        for (TWrites& W : Writing) {
            TDataTable* Table = W.Table;
            // The data file's header is written whenever the table writes
            // anything; the others only with changes of their own.
            if (Table->DataFile.Opened)
                JournalFile(Journal, Table->DataFile, W.Data, Table->DataFile.GetFieldDescsChanged());
            if (Table->IndexFile.Opened && (!W.Index.empty() || Table->IndexFile.GetHeaderMarked() ||
                                            Table->IndexFile.GetIndexDescsChanged()))
                JournalFile(Journal, Table->IndexFile, W.Index, Table->IndexFile.GetIndexDescsChanged());
            if (Table->HasBlobs() && Table->BlobFile.Opened && (!W.Blob.empty() || Table->BlobFile.GetHeaderMarked()))
                JournalFile(Journal, Table->BlobFile, W.Blob, false);
            for (const auto* List : {&W.Data, &W.Index, &W.Blob})
                Changed.insert(Changed.end(), List->begin(), List->end());
        }
        const TCommitJournalWriter::TParts& Parts = Journal.Finish();
        // From here a journal may lie in place: a part of one fails its
        // check, and no table byte changes before it is whole.
        Placed = true;
        if (!os::OSWriteKeptFile(JournalHandle, Parts) || (OSFlush && !os::OSSyncKeptFile(JournalHandle)) ||
            (OSFlush && !JournalEntryDurable && !os::OSFlushDirectory(Path))) {
            Engine().SetOSError();
            RaiseTableError(REZEZO_WRITEERR, JournalFileName);
        }
        if (OSFlush) JournalEntryDurable = true;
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
        if (!os::OSEmptyKeptFile(JournalHandle) || (OSFlush && !os::OSSyncKeptFile(JournalHandle))) {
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
                TCommitJournal View;
                Journal.View(View);
                RestoreFromJournal(View, nullptr);
                if (!os::OSEmptyKeptFile(JournalHandle)) {
                    Engine().SetOSError();
                    RaiseTableError(REZEZO_WRITEERR, JournalFileName);
                }
                if (OSFlush) os::OSSyncKeptFile(JournalHandle);
            });
        }
        // Written units went back to their old bytes, or are in doubt:
        // their images no longer say what the file holds.
        for (TBuffer* Buffer : Changed) {
            Buffer->Dirty = true;
            TBufferedFile::ForgetImage(*Buffer);
        }
        ReleaseLocks(false);
        throw;
    }
    std::exception_ptr First = ReleaseLocks(EndTransaction);
    for (TDataTable* Table : Listed) RunKeeping(First, [Table, EndTransaction] { Table->FinishCommit(EndTransaction); });
    if (First) std::rethrow_exception(First);
}

}  // namespace rezezo
