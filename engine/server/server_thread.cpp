/*
 * Serves the requests of one client connection: a request code is looked up in a table and its
 * handler runs only if the state of the attached session allows it. A connection first gets a
 * session by connecting or reconnecting, then logs in, and only then reaches the other handlers.
 * Hooks set on the engine session lead back to the thread, which answers from the configuration or
 * asks the client through a callback. Login and reconnect each take one of the user's counted
 * connections, and logout, the end of the connection and the destructor give it back. The session
 * itself can outlive the connection, which is what makes a reconnect possible.
 */
#include "engine/server/server_thread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/text/path_names.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/record_block_requests.h"

namespace rezezo {

namespace {

// The pointer must be read back as the type it was stored as. InstallSessionHooks stores a
// TBaseThread pointer, so the void pointer is cast to that first and only then down to
// TServerThread; a direct cast could give a wrong address if the base does not lie at the start of
// the object.
TServerThread& HookOwner(void* Data) { return static_cast<TServerThread&>(*static_cast<TBaseThread*>(Data)); }

// "Memory" is the client process's own in-memory database; any other name
// is a configured database the user may read.
void DirectoryHook(void* Data, std::string_view Database, std::string& Directory, std::uint16_t) {
    // For the in-memory database the client's name stands in for a directory, so neither the
    // configuration nor the user's rights are consulted.
    TServerThread& Thread = HookOwner(Data);
    if (IsMemoryDatabase(Database)) {
        Directory = Thread.ClientName;
        return;
    }
    // The lookup takes the user as well as the database, and its failure is reported by one error
    // code whatever the cause.
    if (!Thread.Server().Configuration().GetDatabaseDirectory(Thread.UserName(), Database, Directory))
        Thread.RaiseRefusal(REZEZO_REMOTENODB, Database);
}

// Mirrors DirectoryHook: the in-memory database grants every right, and for another name the
// configuration decides by user and database.
void RightsHook(void* Data, std::string_view Database, TDatabaseRights& Rights) {
    TServerThread& Thread = HookOwner(Data);
    Rights = IsMemoryDatabase(Database) ? TConfiguration::AllRights()
                                        : Thread.Server().Configuration().GetDatabaseRights(Thread.UserName(), Database);
}

// The rights stored in the directory when it was opened.
void CheckRightHook(void* Data, TDataDirectory* Directory, TDatabaseRight Right) {
    // A missing directory counts as having no rights. The error then carries an empty database
    // name, since there is no directory to take it from.
    if (Directory == nullptr || !HasRight(Directory->Rights, Right))
        HookOwner(Data).RaiseRefusal(REZEZO_REMOTENOTAUTH, Directory ? Directory->GetDatabaseName() : "");
}

// The client may add a password (request 80) before it answers.
bool PasswordHook(void* Data) {
    // Only a result of 1 means the client has answered. Anything else, such as a lost connection,
    // counts as no password given, and CallbackAnswer is not read.
    TServerThread& Thread = HookOwner(Data);
    if (Thread.SendCallback(CallbackPassword, {}, true) != 1) return false;
    return ReadCallbackAnswer(Thread.CallbackAnswer()) != 0;
}

void ProcedureProgressHook(void* Data, std::string_view Status, std::int32_t PercentDone, bool& Abort) {
    TServerThread& Thread = HookOwner(Data);
    TProcedureProgress Progress;
    // At most the first 255 bytes of the status text are sent; a longer one is cut without an
    // error.
    Progress.Status = std::string(Status.substr(0, 255));
    // The clamp has to come before the narrowing to 16 bits: -5 becomes 0 and 130 becomes 100,
    // whereas an unclamped -5 would go out as 65531.
    Progress.PercentDone = std::uint16_t(std::clamp(PercentDone, 0, 100));
    Progress.Abort = Abort;
    const int Answered =
        Thread.SendCallback(CallbackProcedureProgress, [&](TRemoteItemWriter& W) { WriteProcedureProgress(W, Progress); },
                            true);
    // An answer replaces Abort in either direction, so the client can also take back an abort
    // already set. Without an answer Abort keeps the caller's value, unless the thread is
    // terminating, in which case the procedure is told to stop.
    if (Answered == 1)
        Abort = ReadCallbackAnswer(Thread.CallbackAnswer()) != 0;
    else if (Thread.Terminated())
        Abort = true;
}

}  // namespace

TDataSession* OwningSession(const TDataDirectory& Directory) { return &Directory.Session; }

// The hooks receive a bare pointer to the thread, so the session must not call them after that
// thread is gone. A session that moves to another thread needs its hooks set again, or they would
// still lead to the old one.
void InstallSessionHooks(TDataSession& Session, TServerThread& Thread) {
    void* Owner = static_cast<TBaseThread*>(&Thread);
    Session.SetPasswordHook(Owner, PasswordHook);
    Session.SetDatabaseDirectoryHook(Owner, DirectoryHook);
    Session.SetDatabaseRightsHook(Owner, RightsHook);
    Session.SetCheckRightHook(Owner, CheckRightHook);
    Session.SetProcedureProgressHook(Owner, ProcedureProgressHook);
}

// Covers a thread that is destroyed without EndConnection having run. It may also follow
// EndConnection or a logout, or a connection that never logged in, so ReleaseUserConnection must
// do nothing when no connection is held. Exceptions stop here because one that leaves a destructor
// ends the process.
TServerThread::~TServerThread() {
    try {
        ReleaseUserConnection();
        if (Session()) Server().RemoveSessionOnDisconnect(SessionHandle());
    } catch (...) {
    }
}

// The attached pointer alone proves nothing, since the session may have been removed meanwhile.
// Its handle is therefore checked before the pointer is cast and handed out, and callers get null
// both for no session and for one that is gone.
TServerSession* TServerThread::LiveSession() {
    TBaseSession* Attached = Session();
    if (Attached == nullptr || !TSafeObject::IsValid(SessionHandle(), TSafeKind::BaseSession)) return nullptr;
    return static_cast<TServerSession*>(Attached);
}

// An empty User means the user of this thread, so callers pass a name only to report somebody
// else.
void TServerThread::RaiseRefusal(TErrorCode Code, std::string_view Database, std::string_view User) {
    Engine().RaiseError(Code, "", User.empty() ? std::string_view(UserName()) : User, Database, "", "", "", "", "", "",
                        0, 0);
}

void TServerThread::RaiseInvalidRequest() {
    Engine().RaiseError(REZEZO_REMOTEINVREQUEST, "", GetSessionUserName(), "", "", "", "", "", "", "", 0, 0);
}

// ---- Dispatch ----

TServerThread::THandler TServerThread::FindHandler(std::uint16_t Code) {
    // The table is built once and searched from the top, so if a code were listed twice the first
    // row would win. Handlers take no arguments: one that serves several codes, such as
    // HandleReadRecordBlock with its six, has to tell them apart from the current request.
    static const std::pair<std::uint16_t, THandler> Table[] = {
        {REQUEST_CONNECTPARAMS, &TServerThread::HandleConnect},
        {REQUEST_RECONNECT, &TServerThread::HandleReconnect},
        {REQUEST_LOGIN, &TServerThread::HandleLogin},
        {REQUEST_LOGOUT, &TServerThread::HandleLogout},
        {REQUEST_SESSIONPARAMS, &TServerThread::HandleSessionParams},
        {REQUEST_DELALLMEMTABLES, &TServerThread::HandleDeleteMemoryTables},
        {REQUEST_ADDPASSWORD, &TServerThread::HandleAddPassword},
        {REQUEST_DELPASSWORD, &TServerThread::HandleRemovePassword},
        {REQUEST_DELALLPASSWORDS, &TServerThread::HandleRemoveAllPasswords},
        {REQUEST_CHANGEPASSWORD, &TServerThread::HandleChangePassword},
        {REQUEST_GETDBNAMES, &TServerThread::HandleDatabaseNames},
        {REQUEST_GETPROCNAMES, &TServerThread::HandleProcedureNames},
        {REQUEST_GETDBUSER, &TServerThread::HandleDatabaseUser},
        {REQUEST_GETSERVERNAME, &TServerThread::HandleServerName},
        {REQUEST_GETSERVERDESC, &TServerThread::HandleServerDescription},
        {REQUEST_GETDATETIME, &TServerThread::HandleDateTime},
        {REQUEST_GETUTCDATETIME, &TServerThread::HandleUTCDateTime},
        {REQUEST_PROCEDURE, &TServerThread::HandleProcedure},
        {REQUEST_GETTABLENAMES, &TServerThread::HandleTableNames},
        {REQUEST_OPENDATADIR, &TServerThread::HandleOpenDirectory},
        {REQUEST_CLOSEDATADIR, &TServerThread::HandleCloseDirectory},
        {REQUEST_STARTTRANS, &TServerThread::HandleStartTransaction},
        {REQUEST_COMMITTRANS, &TServerThread::HandleCommit},
        {REQUEST_ROLLBACKTRANS, &TServerThread::HandleRollback},
        {REQUEST_BACKUP, &TServerThread::HandleBackup},
        {REQUEST_BACKUPINFO, &TServerThread::HandleBackupInfo},
        {REQUEST_RESTORE, &TServerThread::HandleRestore},
        {REQUEST_TABLEEXISTS, &TServerThread::HandleTableExists},
        {REQUEST_CREATECURSOR, &TServerThread::HandleCreateCursor},
        {REQUEST_OPENCURSOR, &TServerThread::HandleOpenCursor},
        {REQUEST_CLOSECURSOR, &TServerThread::HandleCloseCursor},
        {REQUEST_FREECURSOR, &TServerThread::HandleFreeCursor},
        {REQUEST_SETINDEXNAME, &TServerThread::HandleSetIndexName},
        {REQUEST_SETTOBEGIN, &TServerThread::HandleSetToBegin},
        {REQUEST_SETTOEND, &TServerThread::HandleSetToEnd},
        {REQUEST_SETTORECNO, &TServerThread::HandleSetToRecNo},
        {REQUEST_SETTOCURSOR, &TServerThread::HandleSetToCursor},
        {REQUEST_GETCURRECORD, &TServerThread::HandleGetCurRecord},
        {REQUEST_CLONECURRECORD, &TServerThread::HandleCloneCurRecord},
        {REQUEST_GETNEXTRECORD, &TServerThread::HandleGetNextRecord},
        {REQUEST_GETPRIORRECORD, &TServerThread::HandleGetPriorRecord},
        {REQUEST_APPENDRECORD, &TServerThread::HandleAppendRecord},
        {REQUEST_MODIFYRECORD, &TServerThread::HandleModifyRecord},
        {REQUEST_DELETERECORD, &TServerThread::HandleDeleteRecord},
        {REQUEST_CANCELRECORD, &TServerThread::HandleCancelRecord},
        {REQUEST_FLUSHBUFFERS, &TServerThread::HandleFlushBuffers},
        {REQUEST_FLUSHOSBUFFERS, &TServerThread::HandleFlushOSBuffers},
        {REQUEST_REFRESH, &TServerThread::HandleRefresh},
        {REQUEST_SETTOBOOKMARK, &TServerThread::HandleSetToBookmark},
        {REQUEST_FIND, &TServerThread::HandleFind},
        {REQUEST_LOCATE, &TServerThread::HandleLocate},
        {REQUEST_SETRANGE, &TServerThread::HandleSetRange},
        {REQUEST_RESETRANGE, &TServerThread::HandleResetRange},
        {REQUEST_LOCKTABLE, &TServerThread::HandleLockTable},
        {REQUEST_UNLOCKTABLE, &TServerThread::HandleUnlockTable},
        {REQUEST_UNLOCKRECORD, &TServerThread::HandleUnlockRecord},
        {REQUEST_LOCKSEMAPHORE, &TServerThread::HandleLockSemaphore},
        {REQUEST_UNLOCKSEMAPHORE, &TServerThread::HandleUnlockSemaphore},
        {REQUEST_TABLESIZE, &TServerThread::HandleTableSize},
        {REQUEST_READNEXTRECORDBLOCK, &TServerThread::HandleReadRecordBlock},
        {REQUEST_READPRIORRECORDBLOCK, &TServerThread::HandleReadRecordBlock},
        {REQUEST_READFIRSTRECORDBLOCK, &TServerThread::HandleReadRecordBlock},
        {REQUEST_READLASTRECORDBLOCK, &TServerThread::HandleReadRecordBlock},
        {REQUEST_READABSOLUTERECORDBLOCK, &TServerThread::HandleReadRecordBlock},
        {REQUEST_READBOOKMARKRECORDBLOCK, &TServerThread::HandleReadRecordBlock},
        {REQUEST_REFRESHRECORDBLOCK, &TServerThread::HandleRefreshRecordBlock},
        {REQUEST_ADDRECORDBLOCK, &TServerThread::HandlePackedRecordBlock},
        {REQUEST_UPDATERECORDBLOCK, &TServerThread::HandlePackedRecordBlock},
        {REQUEST_DELETERECORDBLOCK, &TServerThread::HandleDeleteRecordBlock},
        {REQUEST_GETDATAHEADER, &TServerThread::HandleGetDataHeader},
        {REQUEST_CREATETABLE, &TServerThread::HandleCreateTable},
        {REQUEST_ALTERTABLE, &TServerThread::HandleAlterTable},
        {REQUEST_REPAIRTABLE, &TServerThread::HandleRepairTable},
        {REQUEST_UPGRADETABLE, &TServerThread::HandleUpgradeTable},
        {REQUEST_EMPTYTABLE, &TServerThread::HandleEmptyTable},
        {REQUEST_DELETETABLE, &TServerThread::HandleDeleteTable},
        {REQUEST_RENAMETABLE, &TServerThread::HandleRenameTable},
        {REQUEST_OPTIMIZETABLE, &TServerThread::HandleOptimizeTable},
        {REQUEST_COPYTABLE, &TServerThread::HandleCopyTable},
        {REQUEST_IMPORTTABLE, &TServerThread::HandleImportTable},
        {REQUEST_EXPORTTABLE, &TServerThread::HandleExportTable},
        {REQUEST_LOADFROMSTREAM, &TServerThread::HandleLoadFromStream},
        {REQUEST_SAVETOSTREAM, &TServerThread::HandleSaveToStream},
        {REQUEST_ADDPRIMARYINDEX, &TServerThread::HandleAddPrimaryIndex},
        {REQUEST_ADDSECONDARYINDEX, &TServerThread::HandleAddSecondaryIndex},
        {REQUEST_DELETEINDEX, &TServerThread::HandleDeleteIndex},
        {REQUEST_DELETEALLINDEXES, &TServerThread::HandleDeleteAllIndexes},
        {REQUEST_OPENBLOB, &TServerThread::HandleOpenBlob},
        {REQUEST_FREEBLOB, &TServerThread::HandleFreeBlob},
        {REQUEST_FREEALLBLOBS, &TServerThread::HandleFreeAllBlobs},
        {REQUEST_GETBLOB, &TServerThread::HandleGetBlob},
        {REQUEST_PUTBLOB, &TServerThread::HandlePutBlob},
        {REQUEST_TRUNCATEBLOB, &TServerThread::HandleTruncateBlob},
        {REQUEST_GETBLOBSIZE, &TServerThread::HandleGetBlobSize},
        {REQUEST_TEXTINDEXPARAMS, &TServerThread::HandleTextIndexParams},
        {REQUEST_ADDEXPRFILTER, &TServerThread::HandleAddExprFilter},
        {REQUEST_ADDCALLBACKFILTER, &TServerThread::HandleAddCallbackFilter},
        {REQUEST_DROPFILTER, &TServerThread::HandleDropFilter},
        {REQUEST_ACTIVATEFILTER, &TServerThread::HandleActivateFilter},
        {REQUEST_DEACTIVATEFILTER, &TServerThread::HandleDeactivateFilter},
        {REQUEST_CREATESTMT, &TServerThread::HandleCreateStatement},
        {REQUEST_PREPARESTMT, &TServerThread::HandlePrepareStatement},
        {REQUEST_EXECUTESTMT, &TServerThread::HandleExecuteStatement},
        {REQUEST_FREESTMT, &TServerThread::HandleFreeStatement},
        {REQUEST_SAVERESULT, &TServerThread::HandleSaveResult},
        {REQUEST_CALLBACKRESPONSE, &TServerThread::NotServed},
    };
    const auto Found = std::find_if(std::begin(Table), std::end(Table),
                                    [Code](const auto& Row) { return Row.first == Code; });
    // Null stands for an unknown code, which DispatchRequest turns into an invalid request reply.
    return Found == std::end(Table) ? nullptr : Found->second;
}

// Lets requests through in stages: a ping at any time, a handshake only without a session, a login
// only with a live session, and the rest only once that session is logged in.
void TServerThread::DispatchRequest(std::uint16_t Code) {
    // Returns before any session check, so a client can ping even before it has connected.
    if (Code == REQUEST_PING) return;
    const THandler Handler = FindHandler(Code);
    if (Code == REQUEST_CONNECTPARAMS || Code == REQUEST_RECONNECT) {
        // One session per connection: a second handshake would leave the
        // first session attached to a thread that no longer knows it.
        if (Session() != nullptr)
            SendInvalidRequest();
        else
            (this->*Handler)();
        return;
    }
    // LiveSession is used here instead of Session so that a session removed by the server in the
    // meantime gives an invalid request reply and is not touched.
    TServerSession* Attached = LiveSession();
    if (Attached == nullptr) return SendInvalidRequest();
    if (Code == REQUEST_LOGIN) return HandleLogin();
    // An unknown code and a known one sent before login get the same reply. The null test also
    // protects the member call below.
    if (!Attached->LoggedIn() || Handler == nullptr) return SendInvalidRequest();
    (this->*Handler)();
}

// Gives a code that is listed in the table the same answer as an unknown one.
void TServerThread::NotServed() { SendInvalidRequest(); }

void TServerThread::ReplyDone() { ReplyWithoutItems(0); }

// Code 0 means success, so handlers in this file also end with Refuse(0) when the request was
// accepted. The code is sent as 16 bits.
void TServerThread::Refuse(TErrorCode Code) { ReplyWithoutItems(std::uint16_t(Code)); }

// ---- Connect, reconnect, login, logout ----

void TServerThread::HandleConnect() {
    // The checks run inside a function given to GuardHandshake, so a return on rejection leaves
    // only that function. The session is created last, and a connection rejected on the way leaves
    // none behind.
    GuardHandshake([&] {
        const TConnectParams Params = ReadConnectParams(Request());
        // The client's details are stored before the checks, so the thread already has them when
        // one of the checks rejects the connection.
        TakeClient(Params.ClientVersion, Params.Encryption, Params.ClientName, Params.ThreadID);
        // Rejections pass 0 as the session because none exists yet. For the version check below,
        // integer division lets 40000 to 49999 through, while 39999 gives 3 and -40000 gives -4,
        // and both are rejected.
        const auto Reject = [&](TErrorCode Code, TLogCategory Category, std::string_view Text) {
            RejectHandshake(std::uint16_t(Code), Category, Text, 0);
        };
        // The version travels as a signed 64-bit value: a negative one is
        // as wrong as any other outside 4.x.
        if (std::int64_t(Params.ClientVersion) / 10000 != 4)
            return Reject(REZEZO_REMOTEVERSION, lcConnectRejected, "Connection rejected, incorrect client version");
        if (Server().EncryptedOnly() && !Params.Encryption)
            return Reject(REZEZO_REMOTEENCRYPTREQ, lcConnectRejected,
                          "Connection rejected, encrypted connection required");
        if (!Server().CanAcceptConnection())
            return Reject(REZEZO_REMOTEMAXCONNECT, lcConnectRejected, "Connection rejected, max connections reached");
        if (!Server().Configuration().IsAddressAllowed(RemoteAddress()))
            return Reject(REZEZO_REMOTEADDRESSBLOCK, lcAddressBlocked, "Connection rejected, address is blocked");
        const std::uint32_t Handle = Server().CreateSession(*this);
        LogEntry(leInformation, lcConnect, "Connection accepted");
        // The client needs this handle later: a reconnect names the session to take back by it.
        ReplyConnected(Handle);
    });
}

void TServerThread::HandleReconnect() {
    GuardHandshake([&] {
        const TReconnectParams Params = ReadReconnectParams(Request());
        TakeClient(Params.ClientVersion, Params.Encryption, Params.ClientName, Params.ThreadID);
        // Unlike in HandleConnect, a rejection here names the session the client asked for.
        const auto Reject = [&](TErrorCode Code, TLogCategory Category, std::string_view Text) {
            RejectHandshake(std::uint16_t(Code), Category, Text, Params.SessionID);
        };
        if (Server().EncryptedOnly() && !Params.Encryption)
            return Reject(REZEZO_REMOTEENCRYPTREQ, lcConnectRejected,
                          "Re-connection rejected, encrypted connection required");
        if (!Server().CanAcceptConnection())
            return Reject(REZEZO_REMOTEMAXCONNECT, lcConnectRejected,
                          "Re-connection rejected, max connections reached");
        if (!Server().Configuration().IsAddressAllowed(RemoteAddress()))
            return Reject(REZEZO_REMOTEADDRESSBLOCK, lcAddressBlocked, "Re-connection rejected, address is blocked");
        bool NotFound = false;
        // Attaching is passed on as a function with a busy flag, which leaves it to WaitToAttach
        // to decide when to call it. Only a true result lets the reconnect go on.
        const auto Attach = [&](bool& Busy) { return Server().AttachToSession(*this, Params.SessionID, Busy); };
        if (!WaitToAttach(Attach, NotFound))
            return Reject(REZEZO_REMOTECONNECT, lcSessionNotFound, "Re-connection rejected, session not found");
        // The name comes from the session and not from the request, so it can be read only after
        // the attach has succeeded.
        const std::string User = GetSessionUserName();
        // The lost connection gave back its place in the user's count when it ended, so the
        // reconnect must take a new one. If other logins have filled the maximum since then, it is
        // refused, but the session stays on the server and the client can try again.
        if (!Server().Configuration().AcquireUserConnection(User)) {
            // Attached all the same: the close after the reply detaches it.
            LogEntry(leWarning, lcConnectRejected, "Connection rejected, max user connections reached");
            SetCloseAfterReply();
            return Refuse(REZEZO_REMOTEMAXCONNECT);
        }
        // Recorded only after the count was really taken, since this is what ReleaseUserConnection
        // later gives back.
        HoldUserConnection(User);
        // The client may have lost replies with the connection: its cursors
        // are not where the server's are.
        MarkCursorsOutOfStep(EngineSession());
        LogEntry(leInformation, lcReconnect, "Re-connection accepted");
        Refuse(0);
    });
}

void TServerThread::HandleLogin() {
    // Once logged in, a second login would take a second connection of a
    // user that the end of this connection gives back only once.
    if (LiveSession()->LoggedIn()) return SendInvalidRequest();
    // An empty result means the login data could not be read. The log entry then has an empty user
    // name.
    const std::optional<TLoginData> Login = ReadLogin(Request(), CipherContext());
    const std::string User = Login ? Login->UserName : std::string();
    // The user is passed explicitly because the session has no user until SetSessionUser has run.
    const auto Log = [&](TLogEntryType Type, TLogCategory Category, std::string_view Text) {
        LogEntry(Type, Category, Text, User, RequestCode(), SessionHandle());
    };
    if (!Login) {
        Log(leWarning, lcInvalidLogin, "Invalid login");
        // Unreadable login data and a wrong password get the same delay and the same code, so the
        // client cannot tell one from the other.
        DelayRefusedLogin();
        return Refuse(REZEZO_REMOTEINVLOGIN);
    }
    TConfiguration& Configuration = Server().Configuration();
    // Tested before the password, so while logins are denied no name or password is checked and
    // the refusal is not delayed.
    if (Configuration.DenyLogins()) {
        Log(leWarning, lcLoginDenied, "Login denied");
        return Refuse(REZEZO_REMOTENOLOGIN);
    }
    if (!Configuration.CheckLogin(Login->UserName, Login->Password)) {
        Log(leWarning, lcInvalidLogin, "Invalid login");
        DelayRefusedLogin();
        return Refuse(REZEZO_REMOTEINVLOGIN);
    }
    // Reached once the name and password have matched, even if one of the checks below still
    // refuses the login.
    NoteLogin();
    // An administrator who still has the public password can log in only from a local client. A
    // remote one gets the same code as for a wrong password, and only the log tells the reason.
    if (!LocalClient() && Configuration.IsAdministrator(Login->UserName) &&
        Login->Password == TConfiguration::PublicAdminPassword) {
        Log(leWarning, lcInvalidLogin, PublicPasswordRefusal);
        return Refuse(REZEZO_REMOTEINVLOGIN);
    }
    // Taken after all other checks, so none of the refusals above has a connection to give back.
    if (!Configuration.AcquireUserConnection(Login->UserName)) {
        Log(leWarning, lcConnectRejected, "Connection rejected, max user connections reached");
        return Refuse(REZEZO_REMOTEMAXCONNECT);
    }
    // Must come before SetSessionUser: if that call fails, the connection is already recorded and
    // is given back when this connection ends.
    HoldUserConnection(Login->UserName);
    // A failure of the application's login event is an error reply; the
    // session is logged in by then and keeps the user's connection.
    Server().SetSessionUser(SessionHandle(), Login->UserName);
    // Logged only after SetSessionUser has returned, so a failing login event leaves no entry for
    // a completed login.
    Log(leInformation, lcLogin, "Login");
    Refuse(0);
}

void TServerThread::HandleLogout() {
    // Served inside a callback wait, it would free the session under the
    // request that waits.
    if (Nested()) return SendInvalidRequest();
    // Written first, while the session that the entry belongs to still exists.
    LogEntry(leInformation, lcLogout, "Logout");
    ReleaseUserConnection();
    // The session is removed for good here, unlike at a disconnect, so its handle can no longer be
    // used for a reconnect.
    Server().RemoveSession(SessionHandle());
    // Nothing is sent: the connection is closed by now.
}

// Runs when a connection ends, with or without a session. The user's place in the count is given
// back even if the session stays for a reconnect: a user with a maximum of ten and ten dead
// sessions can still log in ten times.
void TServerThread::EndConnection() {
    // The user name and handle are read before the session is detached below, as they come from
    // it.
    LogEntry(leInformation, lcDisconnect, "Connection closed", GetSessionUserName(), 0, SessionHandle());
    ReleaseUserConnection();
    // Goes through the disconnect variant, which lets a logged-in session wait for its client to
    // return. A connection that never finished its handshake has no session and skips this.
    if (Session()) Server().RemoveSessionOnDisconnect(SessionHandle());
    // The base class part comes last, after the steps above that still need the session.
    TBaseThread::EndConnection();
}

}  // namespace rezezo
