/*
 * Keeps the tables, cursors and statements of one data directory and runs its transactions, on
 * local files or through requests to a server. Tables stay sorted by name, so that a lookup can
 * bisect them; later opens share a listed table, and one that its last source cursor leaves may
 * stay idle for the next open. A transaction covers either the whole directory or a restricted
 * list of tables, and a start that fails is undone before the error passes on. Commit and rollback
 * walk the tables from last to first, then close those that nobody uses any more.
 */
#include "engine/core/data_directory.h"

#include <algorithm>
#include <exception>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/directory_request.h"
#include "engine/core/files/shared_files.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/query_services.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/table_replacement.h"
#include "platform/os/os_files.h"
#include "engine/core/text/compare_functions.h"
#include "engine/core/text/path_names.h"

namespace rezezo {

namespace {

// A table's bare name: no path, no data extension, trimmed.
std::string BareTableName(std::string_view Name, std::string_view Extension) {
    // The outer trim takes off blanks that come to light once the extension is cut: with the
    // extension ".dat", "Racuni .dat" leaves "Racuni " and then "Racuni".
    return TrimBlanks(ExtractBareFileName(NormalizePathDelimiters(TrimBlanks(Name)), Extension));
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& Session, std::string_view Path, std::string_view DatabaseName)
    : TSafeObject(SafeKind),
      Session(Session),
      DatabaseName(DatabaseName.substr(0, DatabaseNameMax)),
      Path(Path) {
    // A remote directory has no lock file here and its Locks stay null, which is why later code
    // tests the pointer first.
    if (IsRemote()) return;
    Locks = std::make_unique<TDataDirectoryLocks>(*this);
    Locks->OpenLockFile();
    // With locking off the whole directory is read-only: CheckWritable raises, and starting,
    // committing or rolling back a transaction returns at once.
    ReadOnly = Locks->LockingOff;
}

TDataDirectory::~TDataDirectory() {
    // Shut asks the cursors to leave but deletes none itself; those still registered after it are
    // freed below.
    Shut();
    // Cursors remove themselves when freed: take each out first, so that
    // its removal finds nothing.
    while (!Cursors.empty()) {
        TRegisteredCursor* Cursor = Cursors.back();
        Cursors.pop_back();
        delete Cursor;
    }
}

// Runs once: Shut_ makes a second call, such as the destructor's after an explicit close, do
// nothing. A rollback that fails is swallowed, so that the statements, cursors and tables are
// still closed.
void TDataDirectory::Shut() noexcept {
    if (Shut_) return;
    if (!IsRemote()) {
        try {
            Rollback(true);
        } catch (...) {
        }
    }
    // Statements remove themselves when freed, as cursors do.
    while (!Statements.empty()) {
        TQueryStatement* Statement = Statements.back();
        Statements.pop_back();
        delete Statement;
    }
    // A cursor's close may free another (a clone's source): walk a copy and
    // reach only the ones still registered.
    const std::vector<TRegisteredCursor*> Living = Cursors;
    // If closing cursor A frees cursor B, B has left Cursors by its turn; the search compares only
    // the pointer value and misses it, so the dead object is never touched.
    for (TRegisteredCursor* Cursor : Living)
        if (std::find(Cursors.begin(), Cursors.end(), Cursor) != Cursors.end()) Cursor->LeaveClosingDirectory();
    CloseRest();
    Shut_ = true;
}

// Closes what is left once statements and cursors are gone. TransactionTables holds plain pointers
// into Tables and is therefore emptied first; the locks are dropped only after the tables and the
// journal are closed.
void TDataDirectory::CloseRest() noexcept {
    TransactionTables.clear();
    // Each table closes itself, catching what the close raises.
    while (!Tables.empty()) {
        // The table leaves the list before it is destroyed, so that a lookup made during its close
        // cannot find it.
        std::unique_ptr<TDataTable> Table = std::move(Tables.back());
        Tables.pop_back();
        Table.reset();
    }
    CloseJournal();
    Locks.reset();
    DatabaseComponent_.reset();
}

bool TDataDirectory::IsRemote() const { return Session.IsRemote(); }

// Serves progress and log callbacks as they come and goes on waiting. It returns on the first
// reply that is no callback, or on a callback of another kind, whose code the caller then finds in
// CallbackCode.
std::uint16_t TDataDirectory::WaitForReply(std::uint16_t& CallbackCode) {
    for (;;) {
        const std::uint16_t Reply = Session.WaitForReply(CallbackCode);
        if (Reply != REZEZO_REMOTECALLBACK) return Reply;
        if (CallbackCode == CallbackBackupProgress) {
            const TBackupProgress Progress = ReadBackupProgress(Session.ReplyReader());
            DoProgress(Progress.Text, Progress.PercentDone);
        } else if (CallbackCode == CallbackBackupLog) {
            const std::string Line = Session.ReplyReader().ReadText();
            DoLog(Line);
        } else {
            return Reply;
        }
    }
}

// The lambda captures nothing: the directory travels as the Owner pointer and is cast back, so
// that the session's wait runs through WaitForReply above and callbacks are served here.
std::uint16_t TDataDirectory::SendAndWait(std::uint16_t& CallbackCode) {
    return Session.SendAndWait(CallbackCode, this, [](void* Owner, std::uint16_t& Code) {
        return static_cast<TDataDirectory*>(Owner)->WaitForReply(Code);
    });
}

// The callback code is dropped, since WaitForReply has already served progress and log callbacks;
// judging the reply is left to CheckReply.
void TDataDirectory::Exchange() {
    std::uint16_t CallbackCode = 0;
    SendAndWait(CallbackCode);
    Session.CheckReply();
}

namespace {

// For requests whose reply has no items to read, such as the start and end of a transaction.
void NoReplyItems(TRemoteItemReader&) {}

}  // namespace

bool TDataDirectory::IsMemory() const { return rezezo::IsMemoryDatabase(DatabaseName); }

// Remote directories and server sessions go by the database name, local ones by their folder
// without its trailing delimiter. Table errors carry this name too.
std::string TDataDirectory::GetDatabaseName() const {
    if (IsRemote() || Session.IsServerSession()) return DatabaseName;
    return RemoveTrailingDelimiter(Path);
}

// A listed cursor belongs to the directory, whose destructor deletes it. One freed elsewhere must
// remove itself first, or it would be deleted twice.
void TDataDirectory::AddCursor(TRegisteredCursor* Cursor) { Cursors.push_back(Cursor); }

// Finding nothing is normal: the destructor takes a cursor off the list before deleting it.
void TDataDirectory::RemoveCursor(TRegisteredCursor* Cursor) {
    auto It = std::find(Cursors.begin(), Cursors.end(), Cursor);
    if (It != Cursors.end()) Cursors.erase(It);
}

void TDataDirectory::AddStatement(TQueryStatement* Statement) { Statements.push_back(Statement); }

void TDataDirectory::RemoveStatement(TQueryStatement* Statement) {
    auto It = std::find(Statements.begin(), Statements.end(), Statement);
    if (It != Statements.end()) Statements.erase(It);
}

// Callers rely on this never returning: CloseTable, for one, goes on to use the table right after
// its check.
void TDataDirectory::RaiseTableError(TErrorCode Code, std::string_view TableName) const {
    Engine().RaiseError(Code, "", "", GetDatabaseName(), TableName, "", "", "", "", "", 0, 0);
}

// ---- Tables ----

bool TDataDirectory::FindTable(std::string_view Name, std::size_t& Index) const {
    // Bisects the sorted list. With tables A, C and E and the name D, Middle is 1 (C, too low),
    // then 2 (E, too high), and the search ends at 2.
    std::size_t Low = 0, High = Tables.size();
    while (Low < High) {
        const std::size_t Middle = Low + (High - Low) / 2;
        const int Order = CompareTableNames(Tables[Middle]->TableName, Name);
        if (Order == 0) {
            Index = Middle;
            return true;
        }
        if (Order < 0)
            Low = Middle + 1;
        else
            High = Middle;
    }
    // On a miss Index is the place where the name would keep the list sorted; InsertSorted uses it
    // so.
    Index = Low;
    return false;
}

// TableName must be set before the call, since it decides the position. Changing the name of a
// table already listed would break the order that FindTable relies on.
void TDataDirectory::InsertSorted(std::unique_ptr<TDataTable> Table) {
    std::size_t Index = 0;
    FindTable(Table->TableName, Index);
    Tables.insert(Tables.begin() + std::ptrdiff_t(Index), std::move(Table));
}

// Hands the table over to the caller, or null when it is not listed. Dropping the result destroys
// the table, which is how the other methods here close one for good.
std::unique_ptr<TDataTable> TDataDirectory::TakeTable(TDataTable* Table) {
    auto It = std::find_if(Tables.begin(), Tables.end(), [Table](const auto& T) { return T.get() == Table; });
    if (It == Tables.end()) return nullptr;
    std::unique_ptr<TDataTable> Taken = std::move(*It);
    Tables.erase(It);
    // A table that left a restricted transaction early (its commit done, a
    // later one failed) may be closed before the transaction ends.
    std::erase(TransactionTables, Table);
    return Taken;
}

TDataTable* TDataDirectory::OpenTable(const TOpenTableOptions& Options) {
    const std::string Name = BareTableName(Options.Name, Engine().TableDataExtension);
    // A cursor that outlived its directory's close opens nothing through it.
    if (Shut_) RaiseTableError(REZEZO_OSEBADF, Name);
    // Equal flags mean that the cursor is neither kind or both. CloseTable makes the same
    // comparison before it lowers the use count, so the two must change together.
    const bool CountUse = Options.ResultCursor == Options.SourceCursor;
    std::size_t Index = 0;
    // An idle table serves a shared open of a source or table cursor when
    // its files are as it left them; otherwise it is dropped and the open
    // starts afresh.
    if (FindTable(Name, Index) && Tables[Index]->Idle &&
        (Options.NoOpenCount || Options.Exclusive || Options.Temporary || !Tables[Index]->Resume()))
        TakeTable(Tables[Index].get()).reset();
    // Looked up again, because dropping an idle table above leaves Index pointing at its neighbour
    // or past the end.
    if (FindTable(Name, Index)) {
        TDataTable& Table = *Tables[Index];
        // An uncounted open takes a listed table as it stands, with no check for exclusive use and
        // no change to its counts.
        if (Options.NoOpenCount) return &Table;
        if (Table.OpenCount > 0 || Table.InTransaction || KeepTablesOpen) {
            // Exclusive use clashes with any other holder, unless the running transaction alone
            // keeps the table. One opener already there refuses an exclusive open; no opener and a
            // pending transaction let it through.
            const bool HeldByTransactionOnly = Table.OpenCount == 0 && Table.InTransaction;
            if ((Options.Exclusive || Table.Exclusive) && !HeldByTransactionOnly)
                RaiseTableError(REZEZO_OSEACCES, Table.GetDisplayName());
        } else {
            // Nobody holds the table, so this opener decides its modes afresh.
            Table.Exclusive = Options.Exclusive;
            Table.Temporary = Options.Temporary;
        }
        // Asked before Open, while the state still shows whether anyone held the table. This is
        // not the table's own Idle flag.
        const bool Idle = !(Table.OpenCount > 0 || Table.InTransaction || KeepTablesOpen);
        Table.Open(false, Options.Verify);
        if (CountUse) Table.IncUseCount();
        if (Idle && JoinsTransaction(Options)) {
            try {
                Table.StartTransaction();
            } catch (...) {
                // The open just made is taken back. A failure in that is swallowed, so that the
                // caller learns why the transaction could not be joined.
                std::exception_ptr Ignored;
                RunKeeping(Ignored,
                           [&] { CloseTable(&Table, false, Options.ResultCursor, Options.SourceCursor, false); });
                throw;
            }
        }
        return &Table;
    }
    // A new table is listed only after it is open and has joined the transaction. If a step
    // raises, Made destroys it and the list never held it.
    auto Made = std::make_unique<TDataTable>(*this);
    Made->TableName = Name.substr(0, 255);
    Made->DisplayName = Options.DisplayName.substr(0, 255);
    Made->Exclusive = Options.Exclusive;
    Made->Temporary = Options.Temporary;
    Made->ReadOnly = ReadOnly;
    Made->Open(Options.NoOpenCount, Options.Verify);
    if (!Options.NoOpenCount && CountUse) Made->IncUseCount();
    if (JoinsTransaction(Options)) Made->StartTransaction();
    TDataTable* Opened = Made.get();
    InsertSorted(std::move(Made));
    return Opened;
}

// Closes one use of a listed table and drops the table once neither a count, a transaction nor
// KeepTablesOpen holds it. A table that is not listed, null included, raises an error.
void TDataDirectory::CloseTable(TDataTable* Table, bool DiscardTemporary, bool ResultCursor, bool SourceCursor,
                                bool NoOpenCount) {
    auto It = std::find_if(Tables.begin(), Tables.end(), [Table](const auto& T) { return T.get() == Table; });
    if (It == Tables.end())
        RaiseTableError(REZEZO_OSENOENT, Table != nullptr ? Table->GetDisplayName() : std::string());
    // The counterpart of an uncounted open: the table goes only if no counted opener and no
    // transaction still needs it.
    if (NoOpenCount) {
        Table->Close(DiscardTemporary, true);
        if (Table->OpenCount == 0 && !Table->InTransaction) TakeTable(Table).reset();
        return;
    }
    // Only the last close, by a plain source cursor, may leave a table idle. LeaveTableIdle has
    // then settled the open count itself, so nothing more is to be done.
    if (SourceCursor && !ResultCursor && Table->OpenCount == 1 && !KeepTablesOpen && LeaveTableIdle(*Table)) return;
    if (Table->OpenCount > 0) Table->Close(DiscardTemporary, false);
    // A table in a transaction stays listed at count 0 until CloseUnusedTables finds it after the
    // end. KeepTablesOpen likewise keeps a shared table, but not an exclusive one.
    if (Table->OpenCount == 0 && !Table->InTransaction && (!KeepTablesOpen || Table->Exclusive)) {
        TakeTable(Table).reset();
        return;
    }
    if (ResultCursor == SourceCursor) Table->DecUseCount();
}

// The count goes down before CanGoIdle is asked and is put back whenever the answer is false,
// because the ordinary close that CloseTable then makes expects it unchanged.
bool TDataDirectory::LeaveTableIdle(TDataTable& Table) {
    Table.DecOpenCount();
    if (Table.CanGoIdle()) {
        try {
            Table.GoIdle();
        } catch (...) {
            // The close that follows gives the locks back or raises.
            Table.IncOpenCount();
            return false;
        }
        // The stamp only rises, so the smallest one marks the table that has been idle longest,
        // with no clock involved.
        Table.IdleSince = ++IdleStamp;
        TDataTable* Oldest = nullptr;
        std::size_t Count = 0;
        for (const auto& T : Tables) {
            if (!T->Idle) continue;
            ++Count;
            if (Oldest == nullptr || T->IdleSince < Oldest->IdleSince) Oldest = T.get();
        }
        // At most one table is dropped per call. The one just left has the highest stamp, so it
        // goes itself only when it is the sole idle table.
        if (Count > MaxIdleTables) TakeTable(Oldest).reset();
        return true;
    }
    Table.IncOpenCount();
    return false;
}

void TDataDirectory::CloseIdleTables() noexcept {
    // Walks from the end, so that taking a table out shifts only entries already visited.
    for (std::size_t i = Tables.size(); i-- > 0;)
        if (Tables[i]->Idle) TakeTable(Tables[i].get()).reset();
}

TDataTable* TDataDirectory::CreateTable(std::string_view Name, std::span<const TFieldDescriptor> Fields,
                                        const TTableIndexDefs& Indexes, const TDataTableInfo& Info,
                                        bool Encrypted, std::string_view Password, bool Temporary) {
    const std::string Bare = BareTableName(Name, Engine().TableDataExtension);
    // Checked before anything is dropped or made, so a read-only directory is left as it was.
    CheckWritable(Bare);
    std::size_t Index = 0;
    TDataTable* Table = nullptr;
    std::unique_ptr<TDataTable> Made;
    // An idle table has no opener and must not stand in the way; it is dropped and the creation
    // starts with a new object.
    if (FindTable(Bare, Index) && Tables[Index]->Idle) TakeTable(Tables[Index].get()).reset();
    if (FindTable(Bare, Index)) {
        Table = Tables[Index].get();
        // A listed table that is closed and outside a transaction can be used again for the new
        // files; any other is in use.
        if (Table->Opened || Table->InTransaction) RaiseTableError(REZEZO_OSEACCES, Table->GetDisplayName());
    } else {
        Made = std::make_unique<TDataTable>(*this);
        Made->TableName = Bare.substr(0, 255);
        Table = Made.get();
    }
    Table->Exclusive = true;
    Table->Temporary = Temporary;
    Table->ReadOnly = false;
    Table->CreateFiles(Fields, Indexes, Info, Encrypted, Password);
    // A new object is listed only once its files exist. When CreateFiles raises, Made frees it; a
    // reused object stays listed.
    if (Made) InsertSorted(std::move(Made));
    return Table;
}

// KeepTablesOpen is off for the length of the close, so that it does not hold the files open, and
// gets its old value back on both ways out.
void TDataDirectory::CloseKeptFiles(TDataTable& Table) {
    if (!Table.Opened) return;
    const bool Keep = KeepTablesOpen;
    KeepTablesOpen = false;
    try {
        Table.Close(false, true);
    } catch (...) {
        KeepTablesOpen = Keep;
        throw;
    }
    KeepTablesOpen = Keep;
}

void TDataDirectory::RenameTable(std::string_view OldName, TDataDirectory* Target, bool AsBackup,
                                 std::string_view NewName) {
    const std::string Bare = BareTableName(OldName, Engine().TableDataExtension);
    CheckWritable(Bare);
    // A null Target means this directory. Both the source and the target must be writable before
    // any file moves.
    TDataDirectory& Into = Target != nullptr ? *Target : *this;
    Into.CheckWritable(Bare);
    std::size_t Index = 0;
    if (!FindTable(Bare, Index)) {
        // A table that is not listed is renamed through a passing object that never enters Tables.
        TDataTable Temporary(*this);
        Temporary.TableName = Bare;
        Temporary.RenameFiles(Into, NewName, AsBackup);
        return;
    }
    TDataTable* Table = Tables[Index].get();
    if (Table->OpenCount > 0 || Table->InTransaction) RaiseTableError(REZEZO_OSEACCES, Table->GetDisplayName());
    CloseKeptFiles(*Table);
    // If this raises, the table stays listed under its old name, with its files closed.
    Table->RenameFiles(Into, NewName, AsBackup);
    // Taken out before the name changes, since the list is sorted by name: with A and M listed,
    // renaming A to Z moves it from first place to last.
    std::unique_ptr<TDataTable> Moved = TakeTable(Table);
    // An object that moved to another folder or became a backup names no
    // table of this directory any more.
    if (&Into != this || AsBackup) return;
    Moved->TableName = BareTableName(NewName, Engine().TableDataExtension).substr(0, 255);
    Moved->DisplayName.clear();
    InsertSorted(std::move(Moved));
}

void TDataDirectory::DeleteTable(std::string_view Name) {
    const std::string Bare = BareTableName(Name, Engine().TableDataExtension);
    CheckWritable(Bare);
    std::size_t Index = 0;
    if (!FindTable(Bare, Index)) {
        TDataTable Temporary(*this);
        Temporary.TableName = Bare;
        // A result that was never opened keeps its files in memory.
        Temporary.Temporary =
            !IsRemote() && !IsMemory() && Engine().FileExists(Path + Bare + Engine().TableDataTempExtension, true);
        Temporary.DeleteFiles();
        return;
    }
    TDataTable* Table = Tables[Index].get();
    if (Table->OpenCount > 0 || Table->InTransaction) RaiseTableError(REZEZO_OSEACCES, Table->GetDisplayName());
    CloseKeptFiles(*Table);
    // The object leaves the list only after its files are gone; when the deletion raises, it stays
    // listed.
    Table->DeleteFiles();
    TakeTable(Table).reset();
}

void TDataDirectory::GetTableNames(std::vector<std::string>& List) const {
    // Emptied first, so that a request or listing that fails does not leave the names of an
    // earlier call.
    List.clear();
    if (IsRemote()) {
        DirectoryRequest(
            Session, nullptr, REQUEST_GETTABLENAMES, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); },
            [&List](TRemoteItemReader& R) { List = ReadNameList(R); });
        return;
    }
    Engine().GetFileNames(IsMemory(), Path + "*" + Engine().TableDataExtension, List, false);
}

// Asks the list of tables first, then the server or the files. With SkipFileCheck the answer says
// only whether the table is listed here and not idle.
bool TDataDirectory::TableExists(std::string_view Name, bool SkipFileCheck, bool Temporary, bool ExactName) const {
    const TDataEngine& E = Engine();
    const std::string& Extension = Temporary ? E.TableDataTempExtension : E.TableDataExtension;
    const std::string Bare = BareTableName(Name, Extension);
    std::size_t Index = 0;
    // An idle table is closed to everyone, its files may have gone.
    if (FindTable(Bare, Index) && !Tables[Index]->Idle) return true;
    if (SkipFileCheck) return false;
    if (IsRemote()) {
        bool Exists = false;
        DirectoryRequest(
            Session, nullptr, REQUEST_TABLEEXISTS,
            [&](TRemoteItemWriter& W) {
                // The server gets the name as the caller gave it, not the bare one; Temporary and
                // ExactName are not sent.
                WriteHandle(W, RemoteHandle);
                WriteTextItem(W, Name);
            },
            [&Exists](TRemoteItemReader& R) { Exists = R.ReadInteger<std::uint8_t>() != 0; });
        return Exists;
    }
    if (Engine().FileExists(Path + Bare + Extension, IsMemory(), ExactName)) return true;
    // A temporary table's files may be kept in memory (see TDataTable).
    if (Temporary) return Engine().FileExists(Path + Bare + Extension, true);
    // A swap cut off between moving the old data file aside and moving the
    // new one in: the table's next open finishes it.
    return !IsMemory() && ReplacementPending(Path, Bare);
}

// Counts up from 0 and returns the first name that TableExists does not know: with 0 and 1 taken,
// the one with 2. Nothing reserves the name, so the table should be made before another name is
// asked for.
std::string TDataDirectory::GetTempTableName() const {
    const std::string Prefix = UniqueNamePrefix();
    for (std::uint32_t n = 0;; ++n) {
        std::string Name = Prefix + std::to_string(n) + Engine().TableDataExtension;
        if (!TableExists(Name, false, true, true)) return Name;
    }
}

void TDataDirectory::CheckWritable(std::string_view Name) const {
    if (ReadOnly) RaiseTableError(REZEZO_OSEACCES, Name);
}

void TDataDirectory::CloseUnusedTables() {
    for (std::size_t i = Tables.size(); i-- > 0;) {
        // Closing one table may take others with it. If i is 3 and only two tables are left, the
        // index is passed over instead of reading beyond the end.
        if (i >= Tables.size()) continue;
        TDataTable* Table = Tables[i].get();
        // A temporary result table is held open without a count by its
        // result cursor; it goes when that cursor closes, not here.
        if (Table->Temporary && Table->Opened) continue;
        // Idle tables wait for the session's next statement.
        if (Table->Idle) continue;
        if (Table->OpenCount == 0) CloseTable(Table, true, false, false, false);
    }
}

std::uint32_t TDataDirectory::GetServerVersion() const { return Session.ServerVersion(); }

std::uint16_t TDataDirectory::GetProgressStep() const { return Session.GetProgressStep(); }

// Gives the thread to the progress and log handlers that are set and to the cursors and statements
// registered now; those added later are not reached by this call.
void TDataDirectory::SetServerThread(TBaseThread* Thread) {
    if (OnProgress) OnProgress.Data = Thread;
    if (OnLog) OnLog.Data = Thread;
    for (TRegisteredCursor* Cursor : Cursors) Cursor->SetServerThread(Thread);
    for (TQueryStatement* Statement : Statements) Statement->SetCallbackThread(Thread);
}

// Only an unrestricted transaction takes in tables opened after its start. A restricted one keeps
// to its list, and the tables of result cursors stay outside either kind.
bool TDataDirectory::JoinsTransaction(const TOpenTableOptions& Options) const {
    return InTransaction && !Restricted && !Options.ResultCursor;
}

// ---- Transactions ----

void TDataDirectory::StartTransaction(bool NoRequest, std::span<const std::string> TableList) {
    // A start inside a running transaction is ignored, not nested, and a read-only directory
    // starts none; neither raises an error.
    if (ReadOnly || InTransaction) return;
    // The server goes first: if its request raises, nothing has changed on this side.
    if (IsRemote() && !NoRequest) {
        const std::vector<std::string> Names(TableList.begin(), TableList.end());
        DirectoryRequest(
            Session, this, REQUEST_STARTTRANS,
            [&](TRemoteItemWriter& W) { WriteStartTransaction(W, RemoteHandle, Names, Session.ServerVersion()); },
            NoReplyItems);
    }
    if (!TableList.empty()) {
        Restricted = true;
        TransactionTables.clear();
        try {
            std::vector<std::string> Names;
            for (const std::string& Listed : TableList) {
                Names.push_back(BareTableName(Listed, Engine().TableDataExtension).substr(0, DatabaseNameMax));
                // Tables not yet open, or idle, are opened without a count. Only the transaction
                // then holds them, and CloseUnusedTables can drop them when it ends.
                if (!TableExists(Listed, true, false)) {
                    TOpenTableOptions Options;
                    Options.Name = Listed;
                    Options.NoOpenCount = true;
                    Options.Verify = true;
                    OpenTable(Options);
                }
            }
            // Walks the tables, not the names, so a table listed twice joins once: the names A, A
            // and B give two entries.
            for (const auto& Table : Tables) {
                for (const std::string& Name : Names) {
                    if (CompareTableNames(Table->TableName, Name) != 0) continue;
                    TransactionTables.push_back(Table.get());
                    break;
                }
            }
            // Tables start in the order of their slots, whatever the order of the caller's list,
            // so that overlapping lists take their common tables in the same order.
            std::stable_sort(TransactionTables.begin(), TransactionTables.end(), [](TDataTable* A, TDataTable* B) {
                return CompareTableSlots(A->SlotNumber(), B->SlotNumber()) < 0;
            });
            for (TDataTable* Table : TransactionTables) Table->StartTransaction();
        } catch (...) {
            // Rolls back the whole list, including tables whose start was never reached, so
            // RollbackTransaction has to bear one that has not begun. Failures here are swallowed
            // in favour of the first error.
            std::exception_ptr Ignored;
            for (auto It = TransactionTables.rbegin(); It != TransactionTables.rend(); ++It)
                RunKeeping(Ignored, [It] { (*It)->RollbackTransaction(); });
            TransactionTables.clear();
            InTransaction = false;
            throw;
        }
    } else {
        Restricted = false;
        // Every open table joins; idle ones count as closed. (A restricted
        // list opens its idle tables afresh: TableExists passes them over.)
        CloseIdleTables();
        // Taken outside the try block: if the locks are refused, no table has started and there is
        // nothing to roll back.
        if (Locks) Locks->TransLockAll();
        try {
            // Every transaction byte is held: a journal now belongs to a
            // commit that died.
            RecoverJournal({});
            for (const auto& Table : Tables) Table->StartTransaction();
        } catch (...) {
            std::exception_ptr Ignored;
            for (auto It = Tables.rbegin(); It != Tables.rend(); ++It)
                RunKeeping(Ignored, [It] { (*It)->RollbackTransaction(); });
            // Given up last, so that the tables are rolled back while the transaction locks are
            // still held.
            if (Locks) RunKeeping(Ignored, [this] { Locks->TransUnlockAll(); });
            InTransaction = false;
            throw;
        }
    }
    // Set only when every table has started; until then Commit and Rollback see no transaction.
    InTransaction = true;
}

// With EndTransaction false the changes are committed, but the transaction and its locks go on.
void TDataDirectory::Commit(bool OSFlush, bool EndTransaction, bool NoRequest) {
    if (ReadOnly || !InTransaction) return;
    if (IsRemote() && !NoRequest) {
        DirectoryRequest(
            Session, this, REQUEST_COMMITTRANS,
            [&](TRemoteItemWriter& W) { WriteCommit(W, {RemoteHandle, EndTransaction, OSFlush}); }, NoReplyItems);
    }
    if (UsesJournal()) {
        CommitJournaled(OSFlush, EndTransaction);
    } else if (Restricted) {
        // A copy: a table that failed stays listed, one whose commit ended
        // may be closed by the caller later.
        const std::vector<TDataTable*> Listed = TransactionTables;
        for (auto It = Listed.rbegin(); It != Listed.rend(); ++It) (*It)->CommitTransaction(OSFlush, EndTransaction);
    } else {
        // The write locks span the commits of all tables, not each one by itself, and are given
        // back even when a table fails.
        if (Locks) Locks->WriteLockAll();
        try {
            for (auto It = Tables.rbegin(); It != Tables.rend(); ++It)
                (*It)->CommitTransaction(OSFlush, EndTransaction);
        } catch (...) {
            std::exception_ptr Ignored;
            if (Locks) RunKeeping(Ignored, [this] { Locks->WriteUnlockAll(); });
            // InTransaction and the transaction locks are left as they were, so the caller can
            // still roll back.
            throw;
        }
        if (Locks) {
            Locks->WriteUnlockAll();
            // The transaction locks go after the write locks, and only when the transaction really
            // ends.
            if (EndTransaction) Locks->TransUnlockAll();
        }
    }
    if (!EndTransaction) return;
    InTransaction = false;
    TransactionTables.clear();
    // Comes last, because a table kept only by the transaction counts as unused once its commit
    // has ended it.
    CloseUnusedTables();
}

void TDataDirectory::Rollback(bool NoRequest) {
    if (ReadOnly || !InTransaction) return;
    if (IsRemote() && !NoRequest) {
        DirectoryRequest(
            Session, this, REQUEST_ROLLBACKTRANS, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); },
            NoReplyItems);
    }
    // Every table is rolled back and every lock given up, whatever fails
    // on the way; the first failure passes on.
    std::exception_ptr First;
    if (Restricted) {
        // A copy, since a table closed meanwhile is erased from TransactionTables, which would
        // upset a walk over the list itself.
        const std::vector<TDataTable*> Listed = TransactionTables;
        for (auto It = Listed.rbegin(); It != Listed.rend(); ++It)
            RunKeeping(First, [It] { (*It)->RollbackTransaction(); });
    } else {
        for (auto It = Tables.rbegin(); It != Tables.rend(); ++It)
            RunKeeping(First, [It] { (*It)->RollbackTransaction(); });
        if (Locks) RunKeeping(First, [this] { Locks->TransUnlockAll(); });
    }
    InTransaction = false;
    TransactionTables.clear();
    RunKeeping(First, [this] { CloseUnusedTables(); });
    // Raised only now, with InTransaction already off: a caller that catches the error finds the
    // transaction over and can start another.
    if (First) std::rethrow_exception(First);
}

// Commits with the flush, ends the transaction and tells the server if there is one; outside a
// transaction it does nothing.
void TDataDirectory::CommitActiveTransaction() {
    if (InTransaction) Commit(true, true, false);
}

}  // namespace rezezo
