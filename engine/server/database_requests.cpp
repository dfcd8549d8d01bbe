// The main server's database requests: opening and closing a database for
// the session, its table names, transactions, and backup and restore.
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/text/path_names.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"

namespace rezezo {

namespace {

// Serves a session's database requests: a handler reads its items from the request in a fixed
// order, calls the session or directory object and writes a reply. Apart from opening, the
// requests name their database by a handle, which comes first and is looked up among the session's
// objects. Backup and restore check the user's right, then the file name, and only then start
// work; while they run, the two hooks send progress and log lines to the client as callbacks.
void BackupProgressHook(void* Owner, std::string_view Text, std::int32_t PercentDone) {
    TBackupProgress Progress;
    Progress.Text = std::string(Text.substr(0, 255));
    // Clamped before the narrowing cast: -1 would otherwise turn into 65535. A value of 130 goes
    // out as 100.
    Progress.PercentDone = std::uint16_t(std::clamp(PercentDone, 0, 100));
    static_cast<TBaseThread*>(Owner)->SendCallback(
        CallbackBackupProgress, [&](TRemoteItemWriter& W) { WriteBackupProgress(W, Progress); }, false);
}

void BackupLogHook(void* Owner, std::string_view Text) {
    static_cast<TBaseThread*>(Owner)->SendCallback(
        CallbackBackupLog, [&](TRemoteItemWriter& W) { WriteTextItem(W, Text); }, false);
}

// A count (4 bytes), then that many names.
std::vector<std::string> ReadCountedNames(TRemoteItemReader& Reader) {
    const std::uint32_t Count = Reader.ReadInteger<std::uint32_t>();
    std::vector<std::string> Names;
    for (std::uint32_t I = 0; I < Count; ++I) Names.push_back(Reader.ReadText());
    return Names;
}

}  // namespace

// Consumes the handle from the request, so a handler calls it once and before reading the items
// that follow.
TDataDirectory* TServerThread::RequestDirectory() {
    return FindSessionObject<TDataDirectory>(Request().ReadInteger<std::uint32_t>());
}

void TServerThread::HandleTableNames() {
    TDataDirectory* Directory = RequestDirectory();
    std::vector<std::string> Names;
    // Collected before the reply is begun, so an exception here leaves no half-written reply.
    Directory->GetTableNames(Names);
    SetReplyCode(0);
    BeginReply();
    WriteNameList(Reply(), Names);
    EncodeReply();
}

void TServerThread::HandleOpenDirectory() {
    const TOpenDirectoryRequest Wanted = ReadOpenDirectory(Request(), ClientVersion());
    TDataSession& Session = EngineSession();
    TOpenDirectoryOptions Options;
    Options.DatabaseName = Wanted.DatabaseName;
    Options.KeepTablesOpen = Wanted.KeepTablesOpen;
    const bool Memory = IsMemoryDatabase(Wanted.DatabaseName);
    if (Memory) {
        // A memory database has no configured directory; the client's name takes that place, so
        // clients with different names open different directories.
        Options.Directory = ClientName;
    } else {
        // The lookup depends on the user as well as the name, and a false result ends in the same
        // refusal whatever the cause.
        if (!Server().Configuration().GetDatabaseDirectory(UserName(), Wanted.DatabaseName, Options.Directory))
            RaiseRefusal(REZEZO_REMOTENODB, Wanted.DatabaseName);
        Options.MatchName = true;
    }
    TDataDirectory* Directory = Session.OpenDataDirectory(Options);
    try {
        // Frozen at the open: later changes of the configuration reach the
        // next open only.
        Directory->Rights = Memory ? TConfiguration::AllRights()
                                   : Server().Configuration().GetDatabaseRights(UserName(), Wanted.DatabaseName);
        SetReplyCode(0);
        BeginReply();
        WriteOpenDirectoryReply(Reply(), {Directory->Handle(), Directory->ReadOnly});
        EncodeReply();
    } catch (...) {
        // The reply with the handle was not completed, so the client could not close this
        // directory itself; without this call it would stay open in the session.
        Session.CloseDataDirectory(Directory);
        throw;
    }
}

void TServerThread::HandleCloseDirectory() {
    // Read here and not through RequestDirectory, because the pin test needs the number itself
    // before the object is looked up.
    const std::uint32_t Handle = Request().ReadInteger<std::uint32_t>();
    // The request a callback waits in works on it.
    if (IsPinned(Handle)) RaiseInvalidRequest();
    EngineSession().CloseDataDirectory(FindSessionObject<TDataDirectory>(Handle));
    ReplyDone();
}

void TServerThread::HandleStartTransaction() {
    TDataDirectory* Directory = RequestDirectory();
    std::vector<std::string> Tables;
    // Older clients send no table list, so reading one would run past their last item. For them
    // the list stays empty.
    if (ClientVersion() >= RemoteTransactionTablesVersion) Tables = ReadCountedNames(Request());
    Directory->StartTransaction(false, Tables);
    ReplyDone();
}

void TServerThread::HandleCommit() {
    const TCommitRequest Commit = ReadCommit(Request());
    // The transaction ends only when the client asks for it: a client that
    // commits and goes on keeps its transaction here too.
    FindSessionObject<TDataDirectory>(Commit.Handle)->Commit(Commit.OSFlush, Commit.EndTransaction, false);
    ReplyDone();
}

void TServerThread::HandleRollback() {
    RequestDirectory()->Rollback(false);
    ReplyDone();
}

// Data, index and BLOB files, each in its live, backup, upgrade and temporary form. ClientFileName
// refuses names with these endings, so a new kind of table file has to be added here to be
// covered.
std::vector<std::string> TableFileExtensions(const TDataEngine& E) {
    return {E.TableDataExtension,        E.TableIndexExtension,        E.TableBlobExtension,
            E.TableDataBackupExtension,  E.TableIndexBackupExtension,  E.TableBlobBackupExtension,
            E.TableDataUpgradeExtension, E.TableIndexUpgradeExtension, E.TableBlobUpgradeExtension,
            E.TableDataTempExtension,    E.TableIndexTempExtension,    E.TableBlobTempExtension};
}

// Turns a name sent by the client into the one the engine opens. An administrator's name comes
// back exactly as sent, not even trimmed. Anyone else's is taken relative to the database's
// directory, and is refused when it is empty, absolute, has a drive or a ".." part, or names one
// of the engine's own files.
std::string TServerThread::ClientFileName(TDataDirectory& Directory, std::string_view Name) {
    if (Server().Configuration().IsAdministrator(UserName())) return std::string(Name);
    const std::string Normal = NormalizePathDelimiters(TrimBlanks(Name));
    bool Climbs = false;
    // Looks at each part between delimiters. At the last part find returns npos, which min turns
    // into the size, so Start becomes size + 1 and the loop ends. With "/" as the delimiter,
    // "a/../b" gives "a", ".." and "b", and the second sets Climbs; "a..b" is one part and passes.
    for (std::size_t Start = 0; Start <= Normal.size();) {
        const std::size_t End = std::min(Normal.find(PathDelimiter, Start), Normal.size());
        Climbs = Climbs || Normal.compare(Start, End - Start, "..") == 0;
        Start = End + 1;
    }
    if (Normal.empty() || Normal[0] == PathDelimiter || Normal.find(DriveDelimiter) != std::string::npos || Climbs)
        RaiseRefusal(REZEZO_REMOTENOTAUTH, Directory.GetDatabaseName());
    // The directory's own files are the engine's alone: a text written over
    // a table, its lock or its journal would destroy the database.
    const std::string File = ExtractFileName(Normal);
    // Joined without adding a delimiter, so Path has to end in one.
    const std::string Full = Directory.Path + Normal;
    // The lock file is matched by its name alone, in subdirectories too, while the journal is
    // matched by its full path. An empty file part means the name ends at a directory.
    bool Owned = File.empty() || SameNameText(File, Engine().LockFileName) || SameNameText(Full, Directory.JournalPath());
    // The length test keeps the substr offset from wrapping below zero. If an extension were
    // ".dat", "stock.dat" (9 characters) would be compared from offset 5 and refused.
    for (const std::string& Extension : TableFileExtensions(Engine()))
        Owned = Owned || (File.size() > Extension.size() &&
                          SameNameText(std::string_view(File).substr(File.size() - Extension.size()), Extension));
    if (Owned) RaiseRefusal(REZEZO_REMOTENOTAUTH, Directory.GetDatabaseName());
    return Full;
}

void TServerThread::HandleBackup() {
    TDataDirectory* Directory = RequestDirectory();
    const std::string File = Request().ReadText();
    const std::string Description = Request().ReadText();
    const std::uint8_t Compression = Request().ReadInteger<std::uint8_t>();
    const std::vector<std::string> Tables = ReadCountedNames(Request());
    const bool Progress = Request().ReadInteger<std::uint8_t>() != 0;
    const bool Log = Request().ReadInteger<std::uint8_t>() != 0;
    // Comes before the file name check and the hooks, so a user without the right is turned away
    // before the directory is changed. The call returns nothing that is used here: it stops the
    // request by throwing.
    EngineSession().CheckDatabaseRight(Directory, drBackup);
    const std::string Target = ClientFileName(*Directory, File);
    // The hook receives this pointer as void* and casts it back to TBaseThread*, so it must be
    // converted to that type first; a plain TServerThread* might not have the same address.
    if (Progress) Directory->SetOnProgress(static_cast<TBaseThread*>(this), BackupProgressHook);
    if (Log) Directory->SetOnLog(static_cast<TBaseThread*>(this), BackupLogHook);
    const bool Written = Directory->Backup(Target, Description, Compression, Tables, Progress, Log);
    SetReplyCode(0);
    BeginReply();
    // A false result still travels under reply code 0; only this byte tells the client that the
    // backup was not made.
    Reply().WriteInteger<std::uint8_t>(Written ? 1 : 0);
    EncodeReply();
}

void TServerThread::HandleBackupInfo() {
    TDataDirectory* Directory = RequestDirectory();
    const std::string File = Request().ReadText();
    // Looking into a backup asks for the restore right, not the backup right.
    EngineSession().CheckDatabaseRight(Directory, drRestore);
    // These three go into the reply even when Read is false, so they start out empty or zero in
    // case the call leaves them untouched.
    std::string Description;
    std::vector<std::string> Tables;
    double When = 0;
    const bool Read = Directory->GetBackupInfo(ClientFileName(*Directory, File), Description, Tables, When);
    SetReplyCode(0);
    BeginReply();
    Reply().WriteInteger<std::uint8_t>(Read ? 1 : 0);
    Reply().WriteText(Description);
    Reply().WriteDouble(When);
    WriteNameList(Reply(), Tables);
    EncodeReply();
}

// Works like HandleBackup, but the request has no description or compression between the file name
// and the table list.
void TServerThread::HandleRestore() {
    TDataDirectory* Directory = RequestDirectory();
    const std::string File = Request().ReadText();
    const std::vector<std::string> Tables = ReadCountedNames(Request());
    const bool Progress = Request().ReadInteger<std::uint8_t>() != 0;
    const bool Log = Request().ReadInteger<std::uint8_t>() != 0;
    EngineSession().CheckDatabaseRight(Directory, drRestore);
    const std::string Source = ClientFileName(*Directory, File);
    if (Progress) Directory->SetOnProgress(static_cast<TBaseThread*>(this), BackupProgressHook);
    if (Log) Directory->SetOnLog(static_cast<TBaseThread*>(this), BackupLogHook);
    const bool Restored = Directory->Restore(Source, Tables, Progress, Log);
    SetReplyCode(0);
    BeginReply();
    Reply().WriteInteger<std::uint8_t>(Restored ? 1 : 0);
    EncodeReply();
}

// A missing table is an answer and not an error: reply code 0 with a byte of 0.
void TServerThread::HandleTableExists() {
    TDataDirectory* Directory = RequestDirectory();
    const std::string Name = Request().ReadText();
    SetReplyCode(0);
    BeginReply();
    Reply().WriteInteger<std::uint8_t>(Directory->TableExists(Name, false, false) ? 1 : 0);
    EncodeReply();
}

}  // namespace rezezo
