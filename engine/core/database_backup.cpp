// Backup, backup information and restore of a data directory, with its
// progress and log hooks. Backups run under all transaction bytes (readers
// go on), restores under the whole write-lock range as well; both hold them
// only for the call.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/backup_file.h"
#include "engine/core/backup_file_format.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/directory_request.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/short_string.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/text/compare_functions.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/date_format.h"

namespace rezezo {

namespace {

// A restore writes a table's images under names of this extension, which no
// table listing matches, before it moves them into place.
constexpr std::string_view RestoreTempExtension = ".rsw";

// A list entry or a stored name as the backup compares it: no path, no data
// extension.
std::string BackupTableName(std::string_view Entry) {
    return TrimBlanks(ExtractBareFileName(NormalizePathDelimiters(TrimBlanks(Entry)), Engine().TableDataExtension));
}

// A name that can only land in the directory itself: no path delimiter or
// drive, no control byte, and not a reference to a folder.
bool IsBareFileName(std::string_view Name) {
    if (Name.empty() || Name == "." || Name == "..") return false;
    for (char c : Name) {
        if (static_cast<std::uint8_t>(c) < 32 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

bool SameName(std::string_view A, std::string_view B) { return CompareFileNames(A, B) == 0; }

// A directory-wide lock of one operation, released on every way out.
template <void (TDataDirectoryLocks::*Lock)(), void (TDataDirectoryLocks::*Unlock)()>
class TAllLocksGuard {
public:
    explicit TAllLocksGuard(TDataDirectoryLocks& Locks) : Locks(&Locks) { (Locks.*Lock)(); }
    ~TAllLocksGuard() { Release(); }
    TAllLocksGuard(const TAllLocksGuard&) = delete;
    TAllLocksGuard& operator=(const TAllLocksGuard&) = delete;

    // Unlocks early; the destructor then has nothing left to do.
    void Release() {
        TDataDirectoryLocks* Held = std::exchange(Locks, nullptr);
        if (Held == nullptr) return;
        try {
            (Held->*Unlock)();
        } catch (...) {
        }
    }

private:
    TDataDirectoryLocks* Locks;
};
using TTransLockAllGuard = TAllLocksGuard<&TDataDirectoryLocks::TransLockAll, &TDataDirectoryLocks::TransUnlockAll>;
using TWriteLockAllGuard = TAllLocksGuard<&TDataDirectoryLocks::WriteLockAll, &TDataDirectoryLocks::WriteUnlockAll>;

// What the failure lines carry: the engine error's text as it was built.
std::string FailureText(std::exception_ptr E) {
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& Error) {
        return Error.what();
    } catch (...) {
        return "unknown error";
    }
}

void CloseQuietly(TEngineFile& File) {
    try {
        if (File.Opened) File.CloseFile();
    } catch (...) {
    }
}

// One table's restore: each image into a new file under a temporary name,
// then all of them swapped in together; any failure before the swap is
// complete leaves the table's old files in place and no temporary file.
class TTableRestore {
public:
    TTableRestore(TDataDirectory& Directory, TEngineFile& Backup, std::string Table)
        : Directory(Directory), Backup(Backup), Table(std::move(Table)) {}
    ~TTableRestore() {
        for (TFile& F : Files) {
            if (!F.Placed) Delete(F.Temp);
        }
    }
    TTableRestore(const TTableRestore&) = delete;
    TTableRestore& operator=(const TTableRestore&) = delete;

    // The image of Size bytes at the backup's position, into a new file
    // that will become Target. Progress names Target.
    void Read(const std::string& Target, std::int64_t Size) {
        TFile& F = Files.emplace_back();
        F.Target = Target;
        F.Temp = Engine().GetUniqueFileName(Directory.Path, RestoreTempExtension, Directory.IsMemory());
        TEngineFile New;
        New.InMemory = Directory.IsMemory();
        New.FileName = F.Temp;
        New.Exclusive = true;
        New.CreateFile();
        const TFileProgress Progress = [this, Target](std::string_view, int Percent) {
            Directory.DoProgress(Target, Percent);
        };
        New.CopyFromEngineFile(Backup, Size, Progress, Directory.GetProgressStep());
        New.CloseFile();
    }

    // Old files aside, new ones into place, old ones deleted; on a failure
    // every step taken is undone.
    void Swap() {
        const bool InMemory = Directory.IsMemory();
        try {
            for (TFile& F : Files) {
                if (!Engine().FileExists(F.Target, InMemory)) continue;
                const std::string Aside = Engine().GetUniqueFileName(Directory.Path, RestoreTempExtension, InMemory);
                Check(Engine().RenameSharedFile(F.Target, InMemory, Aside));
                F.Aside = Aside;
            }
            for (TFile& F : Files) {
                Check(Engine().RenameSharedFile(F.Temp, InMemory, F.Target));
                F.Placed = true;
            }
        } catch (...) {
            for (TFile& F : Files) {
                if (F.Placed && Engine().RenameSharedFile(F.Target, InMemory, F.Temp) == 0) F.Placed = false;
                if (!F.Aside.empty()) Engine().RenameSharedFile(F.Aside, InMemory, F.Target);
            }
            throw;
        }
        for (TFile& F : Files) {
            if (!F.Aside.empty()) Delete(F.Aside);
        }
    }

private:
    struct TFile {
        std::string Target;
        std::string Temp;
        std::string Aside;  // the old file while the new one moves in
        bool Placed = false;
    };

    void Check(std::int32_t Result) const {
        if (Result < 0) Directory.RaiseTableError(static_cast<TErrorCode>(-Result), Table);
    }
    void Delete(const std::string& Name) const {
        if (!Name.empty()) Engine().DeleteSharedFile(Name, Directory.IsMemory());
    }

    TDataDirectory& Directory;
    TEngineFile& Backup;
    std::string Table;
    std::vector<TFile> Files;
};

// The stored names of one table image must name files of one table in the
// directory itself; checked before any file of that table is written.
class TStoredNames {
public:
    explicit TStoredNames(TBackupReader& Reader) : Reader(Reader) {}

    // The table's name from its data file's name.
    std::string CheckData(std::string_view Name) {
        const std::string& Extension = Engine().TableDataExtension;
        if (!IsBareFileName(Name)) Reader.RaiseInvalid();
        Base = RemoveFileExt(Name, Extension);
        if (Base.empty() || Base.size() == Name.size()) Reader.RaiseInvalid();
        return Base;
    }
    void CheckCompanion(std::string_view Name, std::string_view Extension) const {
        if (!IsBareFileName(Name) || !SameName(Name, Base + std::string(Extension))) Reader.RaiseInvalid();
    }

private:
    TBackupReader& Reader;
    std::string Base;
};

// The remote form of a backup or restore: the directory's open
// transaction committed first, as locally, then one request (Run) whose
// result is the server's. The server logs its own steps and failures
// through the log callbacks; a request that fails on the way here (the
// server's refusal, a lost connection) is the one line this side writes,
// and raises: a caller must not take a refused backup for one that merely
// found nothing to do.
template <class RunFn>
bool RemoteBackupStep(TDataDirectory& Directory, const char* Operation, RunFn Run) {
    try {
        Directory.CommitActiveTransaction();
        return Run();
    } catch (...) {
        try {
            Directory.DoLog(std::string("Error during ") + Operation + " of database " + Directory.GetDatabaseName() +
                            " - " + FailureText(std::current_exception()));
        } catch (...) {
        }
        throw;
    }
}

}  // namespace

// ---- Hooks ----

void TDataDirectory::DoProgress(std::string_view Text, std::int32_t PercentDone) {
    if (!OnProgress) return;
    if (IsRemote()) {
        OnProgress.Procedure(OnProgress.Data, Text, PercentDone);
        return;
    }
    const TDataEngine& E = Engine();
    const std::string Name = ExtractFileName(NormalizePathDelimiters(Text));
    const std::pair<const std::string*, const char*> Kinds[] = {
        {&E.TableDataExtension, " (data)"}, {&E.TableIndexExtension, " (indexes)"}, {&E.TableBlobExtension, " (BLOBs)"}};
    for (const auto& [Extension, Kind] : Kinds) {
        const std::string Table = RemoveFileExt(Name, *Extension);
        if (Table.size() != Name.size()) {
            OnProgress.Procedure(OnProgress.Data, Table + Kind, PercentDone);
            return;
        }
    }
}

void TDataDirectory::DoLog(std::string_view Text) {
    if (OnLog) OnLog.Procedure(OnLog.Data, ShortString(Text));
}

// ---- Backup ----

bool TDataDirectory::Backup(std::string_view BackupFile, std::string_view Description, std::uint8_t Compression,
                            std::span<const std::string> TableList, bool WantProgress, bool WantLog) {
    if (IsRemote()) {
        return RemoteBackupStep(*this, "backup", [&] {
            bool Result = false;
            TBackupRequest Request{RemoteHandle, std::string(BackupFile), std::string(Description), Compression,
                                   std::vector<std::string>(TableList.begin(), TableList.end()), WantProgress, WantLog};
            DirectoryRequest(
                Session, this, REQUEST_BACKUP, [&](TRemoteItemWriter& W) { WriteBackupRequest(W, Request); },
                [&](TRemoteItemReader& R) { Result = ReadBackupResult(R); });
            return Result;
        });
    }
    const std::string Database = GetDatabaseName();
    try {
        CommitActiveTransaction();
        DoLog("Backup of database " + Database + " started at " + LogTimeNow());
        TTransLockAllGuard TransLocks(*Locks);
        // No transaction runs now, so no commit: a journal with content is
        // a dead one's. The tables' opens below take no lock of their own
        // that would find it.
        RecoverJournal({});
        TEngineFile File;
        File.FileName = NormalizePathDelimiters(BackupFile);
        File.Exclusive = true;
        File.CreateFile();
        DoLog("Backup file " + File.FileName + " created");
        try {
            TBackupHeader Header;
            Header.Signature = Engine().SignatureDigest();
            Header.Version = backup_file_format::BackupVersion;
            Header.DateTime = LocalNow();
            Header.Description = ShortString(Description);
            for (const std::string& Entry : TableList) Header.Names.push_back(ShortString(BackupTableName(Entry)));
            TBackupWriter Writer(File);
            Writer.WriteHeader(Header);
            const TFileProgress Progress = [this](std::string_view Name, int Percent) { DoProgress(Name, Percent); };
            for (const std::string& Name : Header.Names) {
                DoLog("Starting backup of table " + Name);
                TOpenTableOptions Options;
                Options.Name = Name;
                Options.DisplayName = Name;
                Options.Verify = true;
                TDataTable* Table = OpenTable(Options);
                try {
                    // The sizes on disk, under the locks: the image holds
                    // exactly what the entry before it announces.
                    auto Store = [&](TEngineFile& TableFile, const char* Kind, bool DataEntry) {
                        TBackupFileEntry Entry;
                        Entry.FileName = ExtractFileName(TableFile.FileName);
                        Entry.BlobFieldCount = Table->DataFile.GetBlobFieldCount();
                        Entry.Size = TableFile.GetSize();
                        if (DataEntry)
                            Writer.WriteDataEntry(Entry);
                        else
                            Writer.WriteFileEntry(Entry);
                        DoLog("Backing up table " + Name + Kind + std::to_string(Entry.Size) + " bytes");
                        TableFile.CopyToEngineFile(File, Entry.Size, Compression, Progress, GetProgressStep());
                    };
                    Store(Table->DataFile, " (data) ", true);
                    Store(Table->IndexFile, " (index) ", false);
                    if (Table->DataFile.GetBlobFieldCount() > 0) Store(Table->BlobFile, " (BLOBs) ", false);
                    DoLog("Backup of table " + Name + " completed");
                } catch (...) {
                    try {
                        CloseTable(Table, false, false, false, false);
                    } catch (...) {
                    }
                    throw;
                }
                CloseTable(Table, false, false, false, false);
            }
            File.CloseFile();
        } catch (...) {
            CloseQuietly(File);
            try {
                File.DeleteFile();
            } catch (...) {
            }
            throw;
        }
        TransLocks.Release();
        DoLog("Backup of database " + Database + " completed at " + LogTimeNow());
        return true;
    } catch (...) {
        try {
            DoLog("Error during backup of database " + Database + " - " + FailureText(std::current_exception()));
        } catch (...) {
        }
        return false;
    }
}

// ---- Backup information ----

bool TDataDirectory::GetBackupInfo(std::string_view BackupFile, std::string& Description,
                                   std::vector<std::string>& TableList, double& BackupDateTime) {
    TableList.clear();
    if (IsRemote()) {
        // A file the server cannot read is its false; a refused request
        // raises the server's code.
        TBackupInfoReply Reply;
        DirectoryRequest(
            Session, this, REQUEST_BACKUPINFO,
            [&](TRemoteItemWriter& W) { WriteBackupInfoRequest(W, {RemoteHandle, std::string(BackupFile)}); },
            [&](TRemoteItemReader& R) { Reply = ReadBackupInfoReply(R); });
        if (!Reply.Result) return false;
        Description = std::move(Reply.Description);
        TableList = std::move(Reply.Tables);
        BackupDateTime = Reply.DateTime;
        return true;
    }
    try {
        TEngineFile File;
        File.FileName = NormalizePathDelimiters(BackupFile);
        File.Exclusive = true;
        File.ReadOnly = true;
        File.OpenFile();
        TBackupReader Reader(File, File.FileName);
        TBackupHeader Header;
        Reader.ReadHeader(Header);
        File.CloseFile();
        Description = Header.Description;
        TableList = std::move(Header.Names);
        BackupDateTime = Header.DateTime;
        return true;
    } catch (...) {
        TableList.clear();
        return false;
    }
}

// ---- Restore ----

bool TDataDirectory::Restore(std::string_view BackupFile, std::span<const std::string> TableList, bool WantProgress,
                             bool WantLog) {
    if (IsRemote()) {
        return RemoteBackupStep(*this, "restore", [&] {
            bool Result = false;
            TRestoreRequest Request{RemoteHandle, std::string(BackupFile),
                                    std::vector<std::string>(TableList.begin(), TableList.end()), WantProgress, WantLog};
            DirectoryRequest(
                Session, this, REQUEST_RESTORE, [&](TRemoteItemWriter& W) { WriteRestoreRequest(W, Request); },
                [&](TRemoteItemReader& R) { Result = ReadBackupResult(R); });
            return Result;
        });
    }
    const std::string Database = GetDatabaseName();
    try {
        CommitActiveTransaction();
        DoLog("Restore of database " + Database + " started at " + LogTimeNow());
        // This session's idle tables may keep open the files the restore
        // replaces. They let them go before the locks are taken: a close
        // under the restore's locks would release those very locks.
        for (const auto& Idle : Tables)
            if (Idle->OpenCount == 0 && !Idle->InTransaction) CloseKeptFiles(*Idle);
        TTransLockAllGuard TransLocks(*Locks);
        TEngineFile File;
        File.FileName = NormalizePathDelimiters(BackupFile);
        File.Exclusive = true;
        File.ReadOnly = true;
        File.OpenFile();
        DoLog("Backup file " + File.FileName + " read");
        TWriteLockAllGuard WriteLocks(*Locks);
        // No commit runs now: a journal with content is a dead one's, and
        // its old bytes would later land on the restored files.
        RecoverJournal({});
        TBackupReader Reader(File, File.FileName);
        TBackupHeader Header;
        Reader.ReadHeader(Header);
        std::vector<std::string> Wanted;
        for (const std::string& Entry : TableList) Wanted.push_back(BackupTableName(Entry));
        const TDataEngine& E = Engine();
        for (std::size_t i = 0; i < Header.Names.size(); ++i) {
            TStoredNames Names(Reader);
            TBackupFileEntry Data, Index, Blob;
            Reader.ReadDataEntry(Data);
            const std::string Name = Names.CheckData(Data.FileName);
            bool Restored = false;
            for (const std::string& W : Wanted) Restored = Restored || SameName(W, Name);
            if (!Restored) {
                File.SkipImageInFile(File, Data.Size);
                Reader.ReadFileEntry(Index);
                Names.CheckCompanion(Index.FileName, E.TableIndexExtension);
                File.SkipImageInFile(File, Index.Size);
                if (Data.BlobFieldCount > 0) {
                    Reader.ReadFileEntry(Blob);
                    Names.CheckCompanion(Blob.FileName, E.TableBlobExtension);
                    File.SkipImageInFile(File, Blob.Size);
                }
                continue;
            }
            DoLog("Starting restore of table " + Name);
            CheckWritable(Name);
            TTableRestore Table(*this, File, Name);
            DoLog("Restoring table " + Name + " (data) " + std::to_string(Data.Size) + " bytes");
            Table.Read(Path + Data.FileName, Data.Size);
            Reader.ReadFileEntry(Index);
            Names.CheckCompanion(Index.FileName, E.TableIndexExtension);
            DoLog("Restoring table " + Name + " (indexes) " + std::to_string(Index.Size) + " bytes");
            Table.Read(Path + Index.FileName, Index.Size);
            if (Data.BlobFieldCount > 0) {
                Reader.ReadFileEntry(Blob);
                Names.CheckCompanion(Blob.FileName, E.TableBlobExtension);
                DoLog("Restoring table " + Name + " (BLOBs) " + std::to_string(Blob.Size) + " bytes");
                Table.Read(Path + Blob.FileName, Blob.Size);
            }
            Table.Swap();
            DoLog("Restore of table " + Name + " completed");
        }
        WriteLocks.Release();
        File.CloseFile();
        TransLocks.Release();
        DoLog("Restore of database " + Database + " completed at " + LogTimeNow());
        return true;
    } catch (...) {
        try {
            DoLog("Error during restore of database " + Database + " - " + FailureText(std::current_exception()));
        } catch (...) {
        }
        return false;
    }
}

}  // namespace rezezo
