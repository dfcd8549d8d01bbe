/*
 * Answers the requests of one admin connection. A request code first passes the handshake and
 * login gates in the dispatcher, then goes to an entry request on the configuration or to a
 * handler from a fixed table. The handlers read their items from the request, call the data server
 * or its configuration, and write one reply. They share the attached session and the user
 * connection held for it: the handshake attaches the session, login or reconnect takes the user
 * connection, and logout, the end of the connection or the destructor gives both up.
 */
#include "engine/server/admin/admin_thread.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/date_time.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/admin/entry_requests.h"
#include "engine/server/data_server.h"
#include "engine/server/server_log_record.h"

namespace rezezo {

namespace {

// Below this a connection would time out between two requests of an
// administrator at work.
constexpr std::uint16_t MinConnectionTimeout = 60;

}  // namespace

// Gives up the user connection before the session, the same order as EndConnection. The empty
// catch is needed because an exception that left a destructor would end the program.
TAdminThread::~TAdminThread() {
    try {
        ReleaseUserConnection();
        if (Session()) Server().RemoveAdminSessionOnDisconnect(SessionHandle());
    } catch (...) {
    }
}

// The attached pointer alone is not enough, since the session may have been removed meanwhile: its
// handle must still be valid as a base session. The cast holds because this thread attaches
// sessions through CreateAdminSession and AttachToAdminSession alone.
TAdminSession* TAdminThread::LiveSession() {
    TBaseSession* Attached = Session();
    if (Attached == nullptr || !TSafeObject::IsValid(SessionHandle(), TSafeKind::BaseSession)) return nullptr;
    return static_cast<TAdminSession*>(Attached);
}

// ---- Dispatch ----

TAdminThread::THandler TAdminThread::FindHandler(std::uint16_t Code) {
    // Built once, on the first call, and shared by all admin threads. A new request needs a row
    // here; a code without one gives null, which the dispatcher refuses unless an entry request
    // has that code.
    static const std::pair<std::uint16_t, THandler> Table[] = {
        {REQUEST_LOGOUT, &TAdminThread::HandleLogout},
        {REQUEST_SESSIONPARAMS, &TAdminThread::HandleSessionParams},
        {REQUEST_MODIFYCONFIG, &TAdminThread::HandleModifyConfig},
        {REQUEST_GETCONFIG, &TAdminThread::HandleGetConfig},
        {REQUEST_GETLOGCOUNT, &TAdminThread::HandleLogCount},
        {REQUEST_GETLOGRECORD, &TAdminThread::HandleLogRecord},
        {REQUEST_GETSERVERNAME, &TAdminThread::HandleServerName},
        {REQUEST_GETSERVERDESC, &TAdminThread::HandleServerDescription},
        {REQUEST_STARTSERVER, &TAdminThread::HandleStartServer},
        {REQUEST_STOPSERVER, &TAdminThread::HandleStopServer},
        {REQUEST_GETUPTIME, &TAdminThread::HandleUpTime},
        {REQUEST_GETMEMORYUSAGE, &TAdminThread::HandleMemoryUsage},
        {REQUEST_GETMAINPORT, &TAdminThread::HandleMainPort},
        {REQUEST_GETADMINPORT, &TAdminThread::HandleAdminPort},
        {REQUEST_GETMAINADDRESS, &TAdminThread::HandleMainAddress},
        {REQUEST_GETADMINADDRESS, &TAdminThread::HandleAdminAddress},
        {REQUEST_GETSESSIONS, &TAdminThread::HandleSessions},
        {REQUEST_GETCONNECTEDSESSIONS, &TAdminThread::HandleConnectedSessions},
        {REQUEST_GETSESSIONINFO, &TAdminThread::HandleSessionInfo},
        {REQUEST_DISCONNECTSESSION, &TAdminThread::HandleDisconnectSession},
        {REQUEST_REMOVESESSION, &TAdminThread::HandleRemoveSession},
        {REQUEST_GETDATETIME, &TAdminThread::HandleDateTime},
        {REQUEST_GETUTCDATETIME, &TAdminThread::HandleUTCDateTime},
    };
    const auto Found = std::find_if(std::begin(Table), std::end(Table),
                                    [Code](const auto& Row) { return Row.first == Code; });
    return Found == std::end(Table) ? nullptr : Found->second;
}

// The order of the gates matters. Ping passes without a session, the two handshakes need that
// there is none, login needs a live one, and everything after that needs a live session that is
// logged in.
void TAdminThread::DispatchRequest(std::uint16_t Code) {
    if (Code == REQUEST_PING) return;
    if (Code == REQUEST_CONNECTPARAMS || Code == REQUEST_RECONNECT) {
        // One session per connection, as on the main server.
        if (Session() != nullptr) return SendInvalidRequest();
        return Code == REQUEST_CONNECTPARAMS ? HandleConnect() : HandleReconnect();
    }
    TAdminSession* Attached = LiveSession();
    if (Attached == nullptr) return SendInvalidRequest();
    // Tested before LoggedIn below, as a session that has yet to log in must be able to reach this
    // handler.
    if (Code == REQUEST_LOGIN) return HandleLogin();
    const THandler Handler = FindHandler(Code);
    const server::TEntryRequest* Entry = server::FindEntryRequest(Code);
    if (!Attached->LoggedIn() || (Handler == nullptr && Entry == nullptr)) return SendInvalidRequest();
    // An entry request goes first if a code is found in both places. Past this line Handler cannot
    // be null, because the check above refused a code that neither lookup knows.
    if (Entry != nullptr) return server::ServeEntryRequest(*this, Server().Configuration(), *Entry);
    (this->*Handler)();
}

// ---- Connect, reconnect, login, logout ----

void TAdminThread::HandleConnect() {
    GuardHandshake([&] {
        const TConnectParams Params = ReadConnectParams(Request());
        // Taken before the checks, so that the client's data is already set when one of them
        // rejects the handshake.
        TakeClient(Params.ClientVersion, Params.Encryption, Params.ClientName, Params.ThreadID);
        const auto Reject = [&](TErrorCode Code, TLogCategory Category, std::string_view Text) {
            RejectHandshake(std::uint16_t(Code), Category, Text, 0);
        };
        // The integer division keeps the major version: 42600 / 10000 is 4 and passes, while 39999
        // gives 3 and 50000 gives 5, and both are rejected.
        if (std::int64_t(Params.ClientVersion) / 10000 != 4)
            return Reject(REZEZO_REMOTEVERSION, lcConnectRejected, "Connection rejected, incorrect client version");
        if (!Params.Encryption)
            return Reject(REZEZO_REMOTEENCRYPTREQ, lcConnectRejected,
                          "Admin connection rejected, encrypted connection required");
        if (!Server().Configuration().IsAddressAllowed(RemoteAddress()))
            return Reject(REZEZO_REMOTEADDRESSBLOCK, lcAddressBlocked, "Admin connection rejected, address is blocked");
        // Made only after the last check, so a rejected connect leaves no session behind. Its
        // handle goes back to the client, which needs it to reconnect.
        const std::uint32_t Handle = Server().CreateAdminSession(*this);
        LogEntry(leInformation, lcConnect, "Admin connection accepted");
        ReplyConnected(Handle);
    });
}

void TAdminThread::HandleReconnect() {
    GuardHandshake([&] {
        const TReconnectParams Params = ReadReconnectParams(Request());
        TakeClient(Params.ClientVersion, Params.Encryption, Params.ClientName, Params.ThreadID);
        // Unlike in HandleConnect, a rejection here names the session the client asked for, since
        // no session is attached yet that could supply it.
        const auto Reject = [&](TErrorCode Code, TLogCategory Category, std::string_view Text) {
            RejectHandshake(std::uint16_t(Code), Category, Text, Params.SessionID);
        };
        if (!Params.Encryption)
            return Reject(REZEZO_REMOTEENCRYPTREQ, lcConnectRejected,
                          "Admin re-connection rejected, encrypted connection required");
        if (!Server().Configuration().IsAddressAllowed(RemoteAddress()))
            return Reject(REZEZO_REMOTEADDRESSBLOCK, lcAddressBlocked,
                          "Admin re-connection rejected, address is blocked");
        bool NotFound = false;
        // Tries the attach once and reports through Busy; WaitToAttach is handed the attempt
        // rather than its result, so that it can repeat it.
        const auto Attach = [&](bool& Busy) { return Server().AttachToAdminSession(*this, Params.SessionID, Busy); };
        if (!WaitToAttach(Attach, NotFound))
            return Reject(REZEZO_REMOTECONNECT, lcSessionNotFound, "Admin re-connection rejected, session not found");
        // The name comes from the session just attached, so this cannot move above the attach. The
        // old connection gave its user connection back when it ended, so the new one has to take
        // one again and may find the maximum reached.
        const std::string User = GetSessionUserName();
        if (!Server().Configuration().AcquireUserConnection(User)) {
            // Attached all the same: the close after the reply detaches it.
            LogEntry(leWarning, lcConnectRejected, "Connection rejected, max user connections reached");
            SetCloseAfterReply();
            return ReplyWithoutItems(std::uint16_t(REZEZO_REMOTEMAXCONNECT));
        }
        // Done only after a successful acquire. The refused path above holds nothing, so its end
        // has no user connection to give back.
        HoldUserConnection(User);
        LogEntry(leInformation, lcReconnect, "Admin re-connection accepted");
        ReplyWithoutItems(0);
    });
}

// Checks name and password, then the administrator right, then the public password, and takes a
// user connection last, so that no refusal has to give one back. A refused client stays connected
// and may try again on the same session. The dispatcher has made sure that LiveSession is not null
// here.
void TAdminThread::HandleLogin() {
    // A second login would take a second connection of a user that the end
    // of this connection gives back only once.
    if (LiveSession()->LoggedIn()) return SendInvalidRequest();
    const std::optional<TLoginData> Login = ReadLogin(Request(), CipherContext());
    // Stays empty when the login could not be read; the refusal is then logged without a user
    // name.
    const std::string User = Login ? Login->UserName : std::string();
    const auto Log = [&](TLogEntryType Type, TLogCategory Category, std::string_view Text) {
        LogEntry(Type, Category, Text, User, RequestCode(), SessionHandle());
    };
    TConfiguration& Configuration = Server().Configuration();
    if (!Login || !Configuration.CheckLogin(Login->UserName, Login->Password)) {
        Log(leWarning, lcInvalidLogin, "Invalid admin login");
        // Only a wrong name or password is delayed; the refusals further down come after a
        // password that was right.
        DelayRefusedLogin();
        return ReplyWithoutItems(std::uint16_t(REZEZO_REMOTEINVLOGIN));
    }
    NoteLogin();
    if (!Configuration.IsAdministrator(Login->UserName)) {
        Log(leWarning, lcInvalidLogin, "Invalid admin login");
        return ReplyWithoutItems(std::uint16_t(REZEZO_REMOTENOTADMIN));
    }
    // The well-known password is accepted from a local client only. A remote one gets the same
    // reply code as for a wrong password, and just the log entry tells the two apart.
    if (!LocalClient() && Login->Password == TConfiguration::PublicAdminPassword) {
        Log(leWarning, lcInvalidLogin, PublicPasswordRefusal);
        return ReplyWithoutItems(std::uint16_t(REZEZO_REMOTEINVLOGIN));
    }
    if (!Configuration.AcquireUserConnection(Login->UserName)) {
        Log(leWarning, lcConnectRejected, "Connection rejected, max user connections reached");
        return ReplyWithoutItems(std::uint16_t(REZEZO_REMOTEMAXCONNECT));
    }
    HoldUserConnection(Login->UserName);
    // The session must carry its user before the reply goes out, because the client may send its
    // next request at once and the dispatcher then asks for LoggedIn.
    Server().SetAdminSessionUser(SessionHandle(), Login->UserName);
    Log(leInformation, lcLogin, "Admin login");
    ReplyWithoutItems(0);
}

// Logs first, while the session is still there, then frees the user connection before the session
// is removed. Whoever sees the session gone can therefore count on the user's connection being
// free.
void TAdminThread::HandleLogout() {
    if (Nested()) return SendInvalidRequest();
    LogEntry(leInformation, lcLogout, "Logout");
    ReleaseUserConnection();
    Server().RemoveAdminSession(SessionHandle());
    // Nothing is sent: the connection is closed by now.
}

// The log entry needs the user name and handle of the session, so it is written before anything is
// released. The base class ends the connection last.
void TAdminThread::EndConnection() {
    LogEntry(leInformation, lcDisconnect, "Admin connection closed", GetSessionUserName(), 0, SessionHandle());
    ReleaseUserConnection();
    if (Session()) Server().RemoveAdminSessionOnDisconnect(SessionHandle());
    TBaseThread::EndConnection();
}

// The items are not read: the admin server keeps no session parameters.
void TAdminThread::HandleSessionParams() { ReplyWithoutItems(0); }

// ---- Settings and log ----

void TAdminThread::HandleModifyConfig() {
    // A block that cannot be read raises here, before anything is stored, so a bad request leaves
    // the settings as they were.
    TConfigSettings Settings = server::ReadSettingsBlock(Request());
    // Raises a short timeout instead of refusing it: 10 is stored as 60, 300 stays 300. The client
    // sees the raised value when it reads the settings back.
    Settings.ConnectionTimeout = std::max(Settings.ConnectionTimeout, MinConnectionTimeout);
    Server().Configuration().SetSettings(Settings);
    // Storing the interval does not reach the running sweep timer, so it is passed on separately.
    Server().SetDeadSessionInterval(Settings.DeadSessionInterval);
    ReplyWithoutItems(0);
}

void TAdminThread::HandleGetConfig() {
    TConfigSettings Settings;
    Server().Configuration().GetSettings(Settings);
    SetReplyCode(0);
    BeginReply();
    server::WriteSettingsBlock(Reply(), Settings);
    EncodeReply();
}

void TAdminThread::HandleLogCount() {
    const std::int32_t Count = Server().GetLogCount();
    SetReplyCode(0);
    BeginReply();
    // A negative count is sent as 0; cast directly, -1 would arrive as 4294967295.
    Reply().WriteInteger<std::uint32_t>(std::uint32_t(std::max(Count, 0)));
    EncodeReply();
}

void TAdminThread::HandleLogRecord() {
    const std::uint32_t Number = Request().ReadInteger<std::uint32_t>();
    // Zeroed, because the number is not checked here: if nothing fills the record, the client gets
    // a record of zero bytes with reply code 0.
    TServerLogRecord Record{};
    Server().GetLogRecord(Number, Record);
    SetReplyCode(0);
    BeginReply();
    Reply().WriteItem(Record.Bytes.data(), std::uint32_t(Record.Bytes.size()));
    EncodeReply();
}

// ---- Identity and state ----

namespace {

// T is the width of the item on the wire. Callers name it instead of having it deduced, so that a
// change of a getter's return type cannot alter what the client must read.
template <class T>
void ReplyInteger(TBaseThread& Thread, T Value) {
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    Thread.Reply().WriteInteger<T>(Value);
    Thread.EncodeReply();
}

// Sends at most the first 255 bytes, so a text of 300 bytes loses its last 45. An empty text is
// sent as an empty item.
void ReplyText(TBaseThread& Thread, std::string_view Text) {
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    Thread.Reply().WriteText(Text.substr(0, 255));
    Thread.EncodeReply();
}

void ReplyDouble(TBaseThread& Thread, double Value) {
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    Thread.Reply().WriteDouble(Value);
    Thread.EncodeReply();
}

}  // namespace

void TAdminThread::HandleServerName() { ReplyText(*this, Server().ServerName()); }
void TAdminThread::HandleServerDescription() { ReplyText(*this, Server().ServerDescription()); }

// A listener that fails to start or stop raises; the data server has
// logged it, and the base loop answers it as an error reply.
void TAdminThread::HandleStartServer() {
    Server().StartServer();
    ReplyWithoutItems(0);
}

// Stops the main server only: this admin connection goes on, and can start it again with
// HandleStartServer.
void TAdminThread::HandleStopServer() {
    Server().StopServer();
    ReplyWithoutItems(0);
}

// Signed, because the up time is -1 while the main server is stopped.
void TAdminThread::HandleUpTime() { ReplyInteger<std::int64_t>(*this, Server().GetUpTime()); }
void TAdminThread::HandleMemoryUsage() { ReplyDouble(*this, Server().GetMemoryUsage()); }
void TAdminThread::HandleMainPort() { ReplyInteger<std::uint32_t>(*this, Server().MainPortSetting()); }
void TAdminThread::HandleAdminPort() { ReplyInteger<std::uint32_t>(*this, Server().AdminPortSetting()); }
void TAdminThread::HandleMainAddress() { ReplyText(*this, Server().MainAddressSetting()); }
void TAdminThread::HandleAdminAddress() { ReplyText(*this, Server().AdminAddressSetting()); }
void TAdminThread::HandleDateTime() { ReplyDouble(*this, LocalNow()); }
void TAdminThread::HandleUTCDateTime() { ReplyDouble(*this, Server().GetUTCDateTime()); }

// ---- Main-server sessions ----

void TAdminThread::HandleSessions() {
    ReplyInteger<std::uint32_t>(*this, std::uint32_t(std::max(Server().GetSessionCount(), 0)));
}

void TAdminThread::HandleConnectedSessions() {
    ReplyInteger<std::uint32_t>(*this, std::uint32_t(std::max(Server().GetConnectedSessionCount(), 0)));
}

void TAdminThread::HandleSessionInfo() {
    const std::uint32_t Number = Request().ReadInteger<std::uint32_t>();
    server::TDataServer::TSessionInfo Info;
    // Numbers above 2147483647 would turn negative in the cast, so they count as not found without
    // asking the server. A session that is not found is still a reply with code 0, written from an
    // empty optional.
    const bool Found = Number <= std::uint32_t(std::numeric_limits<std::int32_t>::max()) &&
                       Server().GetSessionInfo(std::int32_t(Number), Info);
    SetReplyCode(0);
    BeginReply();
    server::WriteSessionInfo(Reply(), Found ? std::optional(Info) : std::nullopt);
    EncodeReply();
}

// Another connection's session is only marked and its socket shut down:
// its own thread ends it once its request is over (see the data server).
void TAdminThread::HandleDisconnectSession() {
    const std::uint32_t Handle = Request().ReadInteger<std::uint32_t>();
    // Replies 1 when the server knew the handle and 0 when it did not. A session that is already
    // disconnected but still listed also gives 1.
    ReplyInteger<std::uint8_t>(*this, Server().RemoveSessionOnDisconnect(Handle, this) ? 1 : 0);
}

// Differs from a disconnect in that the session does not stay behind for a reconnect. A second
// removal of the same handle replies 0.
void TAdminThread::HandleRemoveSession() {
    const std::uint32_t Handle = Request().ReadInteger<std::uint32_t>();
    ReplyInteger<std::uint8_t>(*this, Server().RemoveSession(Handle, this) ? 1 : 0);
}

}  // namespace rezezo
