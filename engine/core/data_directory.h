// TDataDirectory: one open database of a session: a folder on disk or the
// in-memory database "Memory". It keeps the TDataTable objects its cursors
// have open, sorted by name, the lock file of the folder, and the cursors
// and SQL statements made on it. The session opens and closes directories
// by reference count.
//
// A transaction lives in the tables' caches: commit writes them table after
// table under the write locks, rollback drops them. Between processes the
// transaction bytes of the lock file keep other writers out meanwhile.
//
// A remote directory is the server's: its operations are requests under
// the session lock (engine/core/directory_request.h), and its backup and
// restore run on the server, whose progress and log callbacks reach the
// directory's hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/commit_journal.h"
#include "engine/core/component_services.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/safe_object.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/index_descriptor.h"

namespace korvex::os {
class TExactFileSizeProbe;
}

namespace rezezo {

class TBaseThread;
class TDataSession;
class TDataTable;
struct TCommitJournal;
class TQueryStatement;

// What the directory needs of a cursor made on it. A cursor registers
// itself and removes itself when it is freed; the directory frees those
// still registered when it is destroyed.
class TRegisteredCursor {
public:
    virtual ~TRegisteredCursor() = default;
    // Every hook of the cursor that is set takes Thread as its owner.
    virtual void SetServerThread(TBaseThread* Thread) = 0;
    // Its directory closes while the cursor lives on: the cursor lets go of
    // its table and of its server cursor; whoever owns it frees it later.
    virtual void LeaveClosingDirectory() noexcept {}
};

// The directory's hooks for backup and restore: an owner and a procedure
// each.
using TDirectoryProgressProc = void (*)(void* Owner, std::string_view Text, std::int32_t PercentDone);
using TDirectoryLogProc = void (*)(void* Owner, std::string_view Text);

// How a cursor opens a table. The use count rises only when both cursor
// flags are equal (both off for an ordinary table cursor).
struct TOpenTableOptions {
    std::string Name;         // without path; an extension is ignored
    std::string DisplayName;  // the name in messages, when not empty
    bool Exclusive = false;
    bool Temporary = false;
    bool ResultCursor = false;
    bool SourceCursor = false;
    bool NoOpenCount = false;
    bool Verify = false;
};

// The indexes of a new table: the primary (entry 0), the secondaries
// (entries 1..n) and the text-index parameter block (entry 31).
struct TTableIndexDefs {
    TIndexDescriptor Primary;
    std::vector<TIndexDescriptor> Secondaries;
    TIndexDescriptor TextIndex;
};

class TDataDirectory : public TSafeObject, public TLockFileDirectory {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::DataDirectory;
    static constexpr std::size_t DatabaseNameMax = 60;

    // Made only by the session. A local directory opens its lock file; a
    // lock file it cannot use makes the directory read-only.
    TDataDirectory(TDataSession& Session, std::string_view Path, std::string_view DatabaseName);
    // Rolls back an active transaction, then frees the statements, cursors,
    // tables, the lock file object and the event database; never raises.
    ~TDataDirectory() override;
    // The close of a directory whose cursors outlive it: what the
    // destructor does, except that the cursors are only closed (their
    // owners still free them, after which the directory can go).
    void Shut() noexcept;
    bool IsShut() const { return Shut_; }

    TDataSession& Session;
    std::uint32_t RemoteHandle = 0;  // the server's handle of a remote directory
    std::string DatabaseName;        // at most 60 bytes
    std::string Path;                // with a trailing "/"; empty for "Memory" without a folder
    bool ReadOnly = false;
    bool KeepTablesOpen = false;
    std::unique_ptr<TDataDirectoryLocks> Locks;  // local only
    std::vector<std::unique_ptr<TDataTable>> Tables;  // sorted by name
    std::vector<TDataTable*> TransactionTables;      // a restricted transaction's
    // Source tables left idle between statements (TDataTable::GoIdle), at
    // most this many; the longest idle closes first.
    static constexpr std::size_t MaxIdleTables = 64;
    std::uint64_t IdleStamp = 0;
    std::vector<TRegisteredCursor*> Cursors;
    std::vector<TQueryStatement*> Statements;
    std::uint16_t RefCount = 0;
    // A server user's rights on this database, bit n = right n.
    std::uint32_t Rights = 0;
    bool InTransaction = false;
    bool Restricted = false;

    bool IsRemote() const;

    // Request plumbing over the session (whose lock the caller holds):
    // WaitForReply also serves the backup and restore progress (4) and log
    // (5) callbacks, which get no answer; other sub-codes go back to the
    // caller. Exchange sends, waits and checks the reply.
    std::uint16_t WaitForReply(std::uint16_t& CallbackCode);
    std::uint16_t SendAndWait(std::uint16_t& CallbackCode);
    void Exchange();
    bool IsMemory() const;
    // The name in messages: the path without its "/", or the database name
    // for remote and server sessions.
    std::string GetDatabaseName() const;

    void AddRef() { ++RefCount; }
    void Release() {
        if (RefCount > 0) --RefCount;
    }
    void AddCursor(TRegisteredCursor* Cursor);
    void RemoveCursor(TRegisteredCursor* Cursor);  // an absent one is no error
    void AddStatement(TQueryStatement* Statement);
    void RemoveStatement(TQueryStatement* Statement);

    // The event database component; the directory owns it.
    TDatabaseComponent* DatabaseComponent() const { return DatabaseComponent_.get(); }
    void SetDatabaseComponent(std::unique_ptr<TDatabaseComponent> Component) {
        DatabaseComponent_ = std::move(Component);
    }

    // ---- Tables ----
    // Binary search by trimmed name without regard to case: true and its
    // index, or false and the index to insert at.
    bool FindTable(std::string_view Name, std::size_t& Index) const;
    TDataTable* OpenTable(const TOpenTableOptions& Options);
    // 11010 for a table not in the list.
    void CloseTable(TDataTable* Table, bool DiscardTemporary, bool ResultCursor, bool SourceCursor,
                    bool NoOpenCount);
    // The table is left open, exclusive and counted, for the caller to close.
    TDataTable* CreateTable(std::string_view Name, std::span<const TFieldDescriptor> Fields,
                            const TTableIndexDefs& Indexes, const TDataTableInfo& Info, bool Encrypted,
                            std::string_view Password, bool Temporary);
    // Target may be another directory; AsBackup gives the files the backup
    // extensions. Never replaces a file.
    void RenameTable(std::string_view OldName, TDataDirectory* Target, bool AsBackup, std::string_view NewName);
    void DeleteTable(std::string_view Name);
    // Bare names (no path, no extension).
    void GetTableNames(std::vector<std::string>& List) const;
    // ExactName: a file on disk counts only under exactly this name.
    bool TableExists(std::string_view Name, bool SkipFileCheck, bool Temporary, bool ExactName = false) const;
    // The first free "<thread prefix><n>" with the data extension. Between
    // processes the check and the create that follows are not one step:
    // the create refuses a file another process holds open. The engine
    // makes these names in its own case, so no case variant is looked for
    // (one probe of the folder for each, not nine); a foreign file under a
    // variant makes the result's spill to disk refuse the name, never empty
    // that file (TMemoryFile::Spill creates only a new file).
    std::string GetTempTableName() const;
    // 11013 when read-only.
    void CheckWritable(std::string_view Name) const;
    // Tables no cursor counts, idle ones left waiting.
    void CloseUnusedTables();
    // Every idle table closed and dropped.
    void CloseIdleTables() noexcept;
    std::uint32_t GetServerVersion() const;
    std::uint16_t GetProgressStep() const;
    void SetServerThread(TBaseThread* Thread);

    // ---- Transactions; each does nothing in a read-only directory ----
    // Over the listed tables (restricted; their transaction bytes taken in
    // slot order), or over every table, also those opened later, when the
    // list is empty. Nothing while a transaction is active. A failure
    // leaves no transaction and no lock of it behind.
    void StartTransaction(bool NoRequest, std::span<const std::string> TableList = {});
    // Without EndTransaction the changes so far are written and the
    // transaction goes on with its locks and deferred unlocks. A failed
    // write-back leaves the transaction active.
    void Commit(bool OSFlush, bool EndTransaction, bool NoRequest);
    void Rollback(bool NoRequest);
    // The cursor's entry: ends an active transaction with a commit flushed
    // to disk.
    void CommitActiveTransaction();

    // ---- The commit journal (data_directory_journal.cpp) ----
    // A local directory on disk that can write: its commits are journaled.
    bool UsesJournal() const;
    std::string JournalPath() const;
    // Rolls back and deletes a journal whose commit died, when it covers
    // table TableName (any table when empty); waits while another process
    // rolls it back. Opening's files serve the rollback when it names them.
    // Where it cannot be rolled back (a read-only folder or table files), a
    // whole journal that covers TableName refuses the table with 11013
    // naming the journal, so that no reader sees a commit half written.
    void RecoverJournal(std::string_view TableName, TDataTable* Opening = nullptr);
    void SlotLockTaken(const std::string& TableName) override { RecoverJournal(TableName); }

    // ---- Backup and restore (database_backup.cpp) ----
    // Locally none lets an exception out: a failure is false and a log
    // line. Remotely the server's result is the answer, and a request that
    // fails (refused, or its connection lost) raises, after its log line
    // for a backup or restore. A failed backup leaves no backup file; a restore replaces each table's
    // files together or not at all, and stops at the first failure.
    // WantProgress and WantLog ask a server for its callbacks; locally the
    // hooks are called whenever they are set.
    bool Backup(std::string_view BackupFile, std::string_view Description, std::uint8_t Compression,
                std::span<const std::string> TableList, bool WantProgress, bool WantLog);
    bool GetBackupInfo(std::string_view BackupFile, std::string& Description,
                       std::vector<std::string>& TableList, double& BackupDateTime);
    bool Restore(std::string_view BackupFile, std::span<const std::string> TableList, bool WantProgress,
                 bool WantLog);
    void SetOnProgress(void* Owner, TDirectoryProgressProc Procedure) { OnProgress = {Owner, Procedure}; }
    void SetOnLog(void* Owner, TDirectoryLogProc Procedure) { OnLog = {Owner, Procedure}; }
    // Locally Text is a table file's name: the event names the table and
    // the kind of file, and a file of any other extension gives none.
    void DoProgress(std::string_view Text, std::int32_t PercentDone);
    // The line cut to a short string.
    void DoLog(std::string_view Text);

    // ---- The lock file's view of the directory ----
    std::string GetLockDirectoryPath() const override { return Path; }
    std::string GetLockDatabaseName() const override { return GetDatabaseName(); }
    bool IsMemoryDatabase() const override { return IsMemory(); }

    [[noreturn]] void RaiseTableError(TErrorCode Code, std::string_view TableName) const;

private:
    // A source table's last close: true when the table went idle.
    bool LeaveTableIdle(TDataTable& Table);
    std::unique_ptr<TDatabaseComponent> DatabaseComponent_;
    bool Shut_ = false;
    // The tables, the journal, the lock file object and the event database.
    void CloseRest() noexcept;
    THook<TDirectoryProgressProc> OnProgress;
    THook<TDirectoryLogProc> OnLog;

    // Closes the files of an idle table object that the directory keeps
    // open, so that they can be renamed or deleted.
    void CloseKeptFiles(TDataTable& Table);
    void InsertSorted(std::unique_ptr<TDataTable> Table);
    // A whole-directory transaction is active and the open is no result
    // cursor's: the table joins.
    bool JoinsTransaction(const TOpenTableOptions& Options) const;
    std::unique_ptr<TDataTable> TakeTable(TDataTable* Table);

    // This directory holds the journal byte: its own journal is no hot one.
    bool HoldsJournal = false;
    // The journal file, kept open from the first commit to the close: its
    // emptying is the commit point. Negative when not open.
    int JournalHandle = -1;
    // Its directory entry is on disk (a commit with the OS flush made it so).
    bool JournalEntryDurable = false;
    // The journal of the running commit, kept between commits for its room.
    TCommitJournalWriter JournalWriter;
    // The journal's name ready for the size check that every table lock
    // makes; made anew when the directory's path moved.
    std::unique_ptr<korvex::os::TExactFileSizeProbe> JournalProbe;
    std::int64_t JournalSize();
    // Under the journal byte: the kept journal open under its name; its size.
    std::int64_t KeepJournalOpen();
    // The kept journal closed, and deleted when it is empty and the byte is
    // free: no file is left beside the tables while nobody commits.
    void CloseJournal() noexcept;
    void CommitJournaled(bool OSFlush, bool EndTransaction);
    // Under the journal byte: a journal in place is rolled back and deleted.
    void RollBackHotJournal(TDataTable* Opening);
    void RefuseHotJournal(std::string_view TableName);
    void RestoreFromJournal(const TCommitJournal& Journal, TDataTable* Opening);
    void TakeJournalByte(std::string_view TableName);
    void ReleaseJournalByte() noexcept;
};

}  // namespace rezezo
