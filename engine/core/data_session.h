// TDataSession: one engine session, with its settings, its passwords, its
// open database directories and the hooks through which it asks the
// application. The engine object makes and frees sessions and keeps them in
// its session list. TDataPassword: one password known to a session.
//
// A remote session exchanges messages with a server through the frame
// operations below (the codec is engine/core/remote/); connecting, logging
// in and the requests themselves build on them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component_services.h"
#include "engine/core/database_rights.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/error_codes.h"
#include "engine/core/files/cache_seams.h"
#include "engine/core/md5.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"
#include "engine/core/remote/remote_trace_record.h"
#include "engine/core/request_codes.h"
#include "platform/os/os_socket.h"

namespace rezezo {

class TBaseThread;  // a server connection thread
class TPingThread;
class TThreadTimer;
class TDataDirectory;
class TDataSession;

enum class TSessionType : std::uint8_t { stLocal = 0, stRemote = 1 };
enum class TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// One password: its text (Windows-1250 bytes, compared byte for byte), the
// MD5 digest of the text and the cipher key built from the digest. The
// object that built a key frees it; a copy made by Assign shares it.
class TDataPassword {
public:
    explicit TDataPassword(TDataSession& Session) : Session(Session) {}
    ~TDataPassword();
    TDataPassword(const TDataPassword&) = delete;
    TDataPassword& operator=(const TDataPassword&) = delete;

    TDataSession& Session;
    std::string Text;  // at most 255 bytes
    TMD5Digest Digest{};
    void* Key = nullptr;
    std::int32_t KeySize = 0;

    // Text (cut to 255 bytes), its digest and a key of our own.
    void SetPassword(std::string_view Value);
    // Deciphering a copy of Block with Key gives Digest.
    bool CheckBlock(const TPasswordCheckBlock& Block) const;
    // The block a table stores for this password: Digest enciphered with
    // Key, which CheckBlock accepts.
    TPasswordCheckBlock MakeCheckBlock() const;
    bool SameText(std::string_view Value) const { return Text == Value; }
    // Text, Digest and the reference to Other's key, which Other keeps.
    void Assign(const TDataPassword& Other);
    // Forgets the text and the key (freed when this object built it).
    void Clear();

private:
    bool OwnsKey = false;
    void ReleaseKey();
};

// The session's hooks; each is a pair (Data, Procedure) as the engine's are.
using TRemoteLoginProc = bool (*)(void* Data, std::string& UserName, std::string& Password);
using TRemoteTimeoutProc = void (*)(void* Data, bool& StayConnected);
using TRemoteProgressProc = void (*)(void* Data, std::int32_t NumBytes, std::int32_t PercentDone);
using TRemoteTraceProc = void (*)(void* Data, const TRemoteTraceRecord& TraceRecord);
using TRemoteReconnectProc = void (*)(void* Data, bool& Continue, bool& StopAsking);
using TDatabaseDirectoryProc = void (*)(void* Data, std::string_view DatabaseName, std::string& Directory,
                                        std::uint16_t MaxLength);
using TDatabaseRightsProc = void (*)(void* Data, std::string_view DatabaseName, TDatabaseRights& Rights);
using TCheckRightProc = void (*)(void* Data, TDataDirectory* Directory, TDatabaseRight Right);
using TPasswordProc = bool (*)(void* Data);
using TProcedureProgressProc = void (*)(void* Data, std::string_view Status, std::int32_t PercentDone,
                                        bool& Abort);

template <class Proc>
struct TSessionHook {
    void* Data = nullptr;
    Proc Procedure = nullptr;
    explicit operator bool() const { return Procedure != nullptr; }
};

// Where a directory is opened: the database name and folder, in the order
// callers name them. MatchName also matches the name; KeepTablesOpen keeps
// the directory's tables open after their last cursor closes.
struct TOpenDirectoryOptions {
    std::string DatabaseName;
    std::string Directory;
    bool MatchName = false;
    bool NoRequest = false;
    bool KeepTablesOpen = false;
};

class TDataSession {
public:
    TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;
    // Frees the directories first (their tables closed and flushed with
    // keys that are still alive), then the passwords, the component and
    // the lists. Never raises.
    ~TDataSession();

    // ---- Settings ----
    std::string SessionName;
    // The user a server session runs for (set at its login).
    std::string CurrentUserName;
    std::uint16_t GetProgressSteps() const { return ProgressSteps; }
    bool GetForceBufferFlush() const { return ForceBufferFlush; }
    bool GetStrictChangeDetection() const { return StrictChangeDetection; }
    std::uint8_t GetLockRetryCount() const { return LockRetryCount; }
    std::uint16_t GetLockWaitTime() const { return LockWaitTime; }
    TLockProtocol GetLockProtocol() const { return LockProtocol; }
    // Each stores only a changed value.
    void SetProgressSteps(std::uint16_t Value);
    void SetForceBufferFlush(bool Value);
    void SetStrictChangeDetection(bool Value);
    void SetLockRetryCount(std::uint8_t Value);
    void SetLockWaitTime(std::uint16_t Value);
    void SetLockProtocol(TLockProtocol Value);
    // The remote switches: ignored while connected.
    void SetRemote(bool Value);
    void SetRemoteEncryption(bool Value);
    void SetRemoteEncryptionPassword(std::string_view Value);
    // On starts pinging (while logged in), off stops it.
    void SetRemotePing(bool Value);
    // A changed interval restarts pinging with it.
    void SetRemotePingInterval(std::uint16_t Value);

    // The stored private directory, or the current one, with a trailing "/".
    std::string GetPrivateDir() const;
    // Empty stays empty; otherwise trimmed, delimiters as "/", with a
    // trailing "/".
    void SetPrivateDir(std::string_view Value);
    const std::string& StoredPrivateDir() const { return PrivateDir; }
    // The percent step between progress events.
    std::uint16_t GetProgressStep() const;

    // The remote settings; the transport reads them.
    TSessionType SessionType = TSessionType::stLocal;
    bool RemoteEncryption = false;
    std::string RemoteEncryptionPassword = "quorndapelt";
    std::uint8_t RemoteCompression = 0;
    std::string RemoteHost;
    std::string RemoteAddress = "127.0.0.1";
    std::int32_t RemotePort = 12005;
    std::string RemoteService;
    std::string RemoteUser;
    std::string RemotePassword;
    std::uint16_t RemoteTimeout = 300;
    bool RemotePing = false;
    std::uint16_t RemotePingInterval = 0;
    bool RemoteTrace = false;

    bool IsRemote() const { return SessionType == TSessionType::stRemote; }
    // A remote session is connected and logged in.
    bool Connected() const { return Connected_; }
    bool LoggedIn() const { return LoggedIn_; }
    std::uint32_t ServerVersion() const { return ServerVersion_; }

    // The last auto-increment value the cursor assigned in this session.
    std::int32_t LastAutoIncValue = 0;

    // ---- Passwords ----
    // Nothing for an empty or an active text; a removed one comes back as
    // the same object.
    void AddPassword(std::string_view Text);
    void RemovePassword(std::string_view Text);
    void RemoveAllPasswords();
    TDataPassword* FindPassword(std::string_view Text) const;
    TDataPassword* FindPasswordForBlock(const TPasswordCheckBlock& Block) const;
    bool PasswordExists(std::string_view Text) const { return FindPassword(Text) != nullptr; }
    const std::vector<std::unique_ptr<TDataPassword>>& Passwords() const { return Passwords_; }
    const std::vector<std::unique_ptr<TDataPassword>>& RemovedPasswords() const { return Removed_; }

    // ---- Directories ----
    // Reference-counted: a directory already open under that path (and
    // name, with MatchName) is returned with its count raised.
    TDataDirectory* OpenDataDirectory(const TOpenDirectoryOptions& Options);
    // Nothing for a directory not in the list or at count 0; the last
    // close frees it. Cursors still alive then are closed, not freed: their
    // owners free them as before, and the directory goes after them.
    void CloseDataDirectory(TDataDirectory* Directory, bool NoRequest = false);
    void FreeDirectories();
    const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return Directories_; }
    // The private directory opened as OpenDataDirectory opens it, for a
    // statement's temporary result. The session keeps one reference of
    // its own to a directory this open made, so that statements after the
    // first find it open with its lock file; that reference goes when the
    // private directory moves and with the session.
    TDataDirectory* OpenPrivateDirectory();

    // ---- Hooks ----
    void SetRemoteLoginHook(void* Data, TRemoteLoginProc Procedure) { RemoteLogin = {Data, Procedure}; }
    void SetRemoteTimeoutHook(void* Data, TRemoteTimeoutProc Procedure) { RemoteTimeout_ = {Data, Procedure}; }
    void SetRemoteSendProgressHook(void* Data, TRemoteProgressProc Procedure) {
        RemoteSendProgress = {Data, Procedure};
    }
    void SetRemoteReceiveProgressHook(void* Data, TRemoteProgressProc Procedure) {
        RemoteReceiveProgress = {Data, Procedure};
    }
    void SetRemoteTraceHook(void* Data, TRemoteTraceProc Procedure) { RemoteTrace_ = {Data, Procedure}; }
    void SetRemoteReconnectHook(void* Data, TRemoteReconnectProc Procedure) {
        RemoteReconnect = {Data, Procedure};
    }
    void SetDatabaseDirectoryHook(void* Data, TDatabaseDirectoryProc Procedure) {
        DatabaseDirectory = {Data, Procedure};
    }
    void SetDatabaseRightsHook(void* Data, TDatabaseRightsProc Procedure) { DatabaseRights = {Data, Procedure}; }
    void SetCheckRightHook(void* Data, TCheckRightProc Procedure) { CheckRight = {Data, Procedure}; }
    void SetPasswordHook(void* Data, TPasswordProc Procedure) { Password = {Data, Procedure}; }
    void SetProcedureProgressHook(void* Data, TProcedureProgressProc Procedure) {
        ProcedureProgress = {Data, Procedure};
    }
    TSessionHook<TPasswordProc> PasswordHook() const { return Password; }

    // False without a hook.
    bool DoPassword();
    bool DoRemoteLogin(std::string& UserName, std::string& PasswordText);
    bool DoRemoteTimeout();
    bool DoRemoteReconnect(bool& StopAsking);
    // Not while a ping is in progress.
    void DoRemoteSendProgress(std::int32_t NumBytes, std::int32_t PercentDone);
    void DoRemoteReceiveProgress(std::int32_t NumBytes, std::int32_t PercentDone);
    // What the hook raises is dropped: tracing never breaks an exchange.
    void DoRemoteTrace(const TRemoteTraceRecord& TraceRecord);
    void DoProcedureProgress(std::string_view Status, std::int32_t PercentDone, bool& Abort);
    // Nothing happens without a hook: Directory and Rights stay as given.
    void GetDatabaseDirectory(std::string_view DatabaseName, std::string& Directory, std::uint16_t MaxLength);
    void GetDatabaseRights(std::string_view DatabaseName, TDatabaseRights& Rights);
    void CheckDatabaseRight(TDataDirectory* Directory, TDatabaseRight Right);

    // ---- Server support ----
    // A server engine's session that is not running application code.
    bool IsServerSession() const;
    // The session is running application code inside an engine event (a
    // trigger, a server procedure): the password hook is kept aside then,
    // so that a password asked for there reaches the application.
    bool InCallback() const { return InCallback_; }
    void SetInCallback(bool On);
    void DoServerProcedure(std::string_view ProcedureName, const TProcedureParams& Inputs,
                           TProcedureParams& Outputs);
    // The thread owns every hook that is set, and those of every
    // directory, cursor and statement of the session.
    void SetServerThread(TBaseThread* Thread);

    // ---- Remote connection and frame ----
    // Takes over a connected socket to a server of ServerVersion (0 while
    // it is not known yet); the session is then Connected.
    void AttachSocket(std::unique_ptr<korvex::os::TDataSocket> Socket, std::uint32_t ServerVersion);
    korvex::os::TDataSocket* Socket() const { return Socket_.get(); }
    // Closes and frees the socket; not Connected afterwards.
    void Disconnect();
    // The session cipher: the key context made from the MD5 digest of
    // RemoteEncryptionPassword, replacing the one before.
    void BuildSessionCipher();
    // During the connect and reconnect handshake nothing is enciphered.
    void SetHandshake(bool On) { Handshake_ = On; }
    bool Handshake() const { return Handshake_; }
    // RemoteHost when set, else RemoteAddress; empty for a local session.
    std::string GetServerName() const;

    // Set by the ping thread around a ping: no progress is reported then.
    void SetPingInProgress(bool On) { PingInProgress = On; }
    // The limits of what this session sends and accepts (tests lower them).
    TRemoteFrameLimits RemoteLimits;

    // Request side, under the session lock.
    void SetRequestCode(TRequestCode Code) { RequestCode_ = Code; }
    TRequestCode GetRequestCode() const { return RequestCode_; }
    void BeginRequest();
    void WriteItem(const void* Data, std::uint32_t Length);
    TRemoteItemWriter& RequestWriter() { return RequestWriter_; }
    // A field list and one record's values (WriteFieldValues in
    // engine/core/remote/remote_field_values.h).
    void WriteFieldValues(std::span<const TFieldDescriptor> Fields, std::span<const std::uint8_t> Record,
                          std::span<const TParamBlobView> Blobs) {
        rezezo::WriteFieldValues(RequestWriter_, Fields, Record, Blobs);
    }
    // Compresses, heads, pads and (when encryption applies) enciphers the
    // request; keeps the plain header. 11308 when the request would pass
    // the message limit, 15001 when RemoteCompression is above 9.
    void EncodeRequest();
    // The header of the last encoded request (the cursor reads it).
    const TRemoteMessageHeader& LastRequestHeader() const { return LastRequestHeader_; }
    // Sends the encoded request; when not every byte goes out, disconnects
    // and raises 11276 with the server name and the socket's error.
    void SendRequest();

    // Reply side. ReceiveMessage: 0 nothing came within RemoteTimeout, 1 a
    // whole reply came and decoded, 2 failed (see LastRefusal; a decode
    // refusal means the stream was in step but the message unusable).
    int ReceiveMessage();
    TRemoteRefusal LastRefusal() const { return LastRefusal_; }
    // Decodes the reply received last (ReceiveMessage does); when it does
    // not decode, disconnects and raises 15002.
    void DecodeReply();
    // The next reply item into Destination (at most Capacity bytes); 15002
    // when there is no such whole item or it is longer.
    std::uint32_t ReadItem(void* Destination, std::uint32_t Capacity) {
        return ReplyReader_.ReadItem(Destination, Capacity);
    }
    TRemoteItemReader& ReplyReader() { return ReplyReader_; }
    std::uint16_t GetReplyCode() const { return ReplyHeader_.Code; }
    const TRemoteMessageHeader& ReplyHeader() const { return ReplyHeader_; }
    // The decoded reply from offset 0 to its content end.
    std::span<const std::uint8_t> GetReplyBuffer() const {
        return {ReplyBuffer_.data(), ReplyContentEnd_};
    }
    // A reply code other than 0 is raised (RaiseReplyError).
    void CheckReply();
    // Raises the reply's code with the server name and the context the
    // reply carries: the eight texts, then line and column (from server
    // version 40900 on, or in a handshake before the version is known),
    // each only while a whole item remains.
    [[noreturn]] void RaiseReplyError();
    // The same with the context read from Reader's position on: a callback
    // whose own items come first.
    [[noreturn]] void RaiseReplyError(TRemoteItemReader Reader);

    // ---- Remote requests ----
    // Every request: Lock; CheckConnected; SetRequestCode, BeginRequest,
    // the items, EncodeRequest; SendAndWait; CheckReply; the reply's items;
    // Unlock (TSessionLock does both ends).
    //
    // Reconnects when the socket is not connected (also when the server
    // closed an idle connection), except while the session is destroyed.
    void CheckConnected();
    // Receives until a reply ends the request: serves the password (0) and
    // procedure-progress (7) callbacks and waits again; any other callback
    // sub-code returns 11284 with CallbackCode set, for the caller to serve.
    // A time-out asks the time-out hook (staying waits again, declining
    // disconnects and aborts silently; no hook: 11276); a failure
    // disconnects and raises 11276, or 15002 for a reply that does not
    // decode.
    std::uint16_t WaitForReply(std::uint16_t& CallbackCode);
    // Sends the encoded request and waits (Wait, or WaitForReply). After a
    // failure it reconnects and sends the same bytes once more, but only
    // when the server cannot have run the request (not every byte went
    // out) or a second run changes nothing (IsRepeatableRequest).
    using TWaitForReplyFn = std::uint16_t (*)(void* Owner, std::uint16_t& CallbackCode);
    std::uint16_t SendAndWait(std::uint16_t& CallbackCode, void* Owner = nullptr, TWaitForReplyFn Wait = nullptr);
    // SendAndWait, then CheckReply.
    void Exchange();

    // Opens the socket, builds the session cipher and sends the connect
    // parameters; nothing when connected. 11280 when no connection is made,
    // the server's code when it refuses; disconnected after either.
    void Connect();
    // After a lost connection: aborts silently when told to stop asking or
    // when the reconnect hook declines; else ReconnectSocket.
    void Reconnect();
    // A new socket attached to the server session by its id.
    void ReconnectSocket();
    // Logs in with RemoteUser and RemotePassword, asking the login hook when
    // either is empty and after each refusal; the third refusal, or a hook
    // that gives up, is 11287, disconnected. Starts pinging.
    void Login();
    // Stops pinging, tells the server without waiting and disconnects;
    // ignores every failure. Nothing unless logged in.
    void Logout();
    void SendSessionParams();
    std::uint32_t SessionID() const { return SessionID_; }

    // Pinging keeps an idle connection alive: every RemotePingInterval
    // seconds the ping timer wakes the ping thread, which sends a ping
    // under the session lock without waiting for a reply. Only while
    // logged in with RemotePing on and an interval above 0; StartPing ends
    // a running ping thread first. StopPing may be called from any thread,
    // also one holding the session lock.
    void StartPing();
    void StopPing();
    void PingTimer();
    bool Pinging() const { return PingThread_ != nullptr; }

    std::size_t RequestBufferSize() const { return RequestBuffer_.size(); }
    std::size_t ReplyBufferSize() const { return ReplyBuffer_.size(); }

    // ---- Session lock ----
    // (TSessionLock holds it for a scope.)
    // Re-entrant for the owning thread; a timed attempt serves the ping.
    // The last Unlock of the owner shrinks both buffers back to 64 KiB.
    void Lock() {
        Section.lock();
        ++LockDepth;
    }
    bool TryLockFor(std::chrono::milliseconds Timeout) {
        if (!Section.try_lock_for(Timeout)) return false;
        ++LockDepth;
        return true;
    }
    void Unlock();

    // The component that wraps this session for engine events, if one was
    // made; the session owns it and destroys it with itself.
    TSessionComponent* SessionComponent() const { return SessionComponent_.get(); }
    void SetSessionComponent(std::unique_ptr<TSessionComponent> Component) {
        SessionComponent_ = std::move(Component);
    }

private:
    std::string PrivateDir;
    std::uint16_t ProgressSteps = 20;
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
    std::uint8_t LockRetryCount = 15;
    std::uint16_t LockWaitTime = 100;
    TLockProtocol LockProtocol = TLockProtocol::lpPessimistic;

    bool Connected_ = false;
    bool LoggedIn_ = false;
    std::atomic<bool> PingInProgress = false;
    std::uint32_t ServerVersion_ = 0;

    // Remote state.
    std::unique_ptr<korvex::os::TDataSocket> Socket_;
    bool Handshake_ = false;
    void* Cipher = nullptr;  // the session cipher's key context
    std::int32_t CipherSize = 0;
    TRequestCode RequestCode_ = 0;
    TByteBuffer RequestBuffer_ = TByteBuffer(RemoteBufferStep, 0);
    TRemoteItemWriter RequestWriter_{RequestBuffer_};
    TRemoteMessageHeader LastRequestHeader_;
    TByteBuffer ReplyBuffer_ = TByteBuffer(RemoteBufferStep, 0);
    TRemoteMessageHeader ReplyHeader_;
    std::size_t ReplyContentEnd_ = 0;
    bool ReplyDecoded = false;
    TRemoteItemReader ReplyReader_;
    TRemoteRefusal LastRefusal_ = TRemoteRefusal::None;
    std::uint32_t SessionID_ = 0;
    bool StopAsking = false;  // the reconnect hook said so; until the next Connect
    bool Destroying = false;
    std::unique_ptr<TThreadTimer> PingTimer_;
    std::unique_ptr<TPingThread> PingThread_;
    friend class TPingThread;
    void SendPing();
    // A request the server does not answer (logout, ping): sent once, and
    // once more over a new connection when the first send fails.
    void SendUnanswered(TRequestCode Code);
    // Entries of the owning thread into Section; only the owner changes it.
    int LockDepth = 0;

    void* EncryptionContext();  // the cipher when encryption applies, else none
    bool TryDecodeReply();
    void FreeSessionCipher();
    void OpenSocket(TRemoteTraceEvent Event);
    // A trace record of the step that began at Start, when tracing is on.
    void Trace(TRemoteTraceEvent Event, std::chrono::steady_clock::time_point Start, std::uint16_t Code = 0,
               std::uint32_t Size = 0);
    std::chrono::steady_clock::time_point ReceiveStart_;
    TDataDirectory* OpenRemoteDirectory(const TOpenDirectoryOptions& Options);
    [[noreturn]] void RaiseServerError(TErrorCode Code);
    [[noreturn]] void RaiseRefusedReply();
    void AnswerCallback(std::uint8_t Answer);
    void BuildRequest(TRequestCode Code);
    void SendRemoteText(TRequestCode Code, std::string_view Text);

    bool InCallback_ = false;
    std::vector<std::unique_ptr<TDataPassword>> Passwords_;
    std::vector<std::unique_ptr<TDataPassword>> Removed_;
    std::vector<std::unique_ptr<TDataDirectory>> Directories_;
    // The private directory the session keeps a reference to, or none.
    TDataDirectory* KeptPrivateDirectory_ = nullptr;
    void ReleasePrivateDirectory();
    // Closed directories whose cursors live on; each goes once its last
    // cursor has been freed (looked at on the next close) or with the
    // session.
    std::vector<std::unique_ptr<TDataDirectory>> ShutDirectories_;
    void FreeShutDirectories();

    TSessionHook<TRemoteLoginProc> RemoteLogin;
    TSessionHook<TRemoteTimeoutProc> RemoteTimeout_;
    TSessionHook<TRemoteProgressProc> RemoteSendProgress;
    TSessionHook<TRemoteProgressProc> RemoteReceiveProgress;
    TSessionHook<TRemoteTraceProc> RemoteTrace_;
    TSessionHook<TRemoteReconnectProc> RemoteReconnect;
    TSessionHook<TDatabaseDirectoryProc> DatabaseDirectory;
    TSessionHook<TDatabaseRightsProc> DatabaseRights;
    TSessionHook<TCheckRightProc> CheckRight;
    TSessionHook<TPasswordProc> Password;
    TSessionHook<TPasswordProc> SavedPassword;  // while InCallback
    TSessionHook<TProcedureProgressProc> ProcedureProgress;

    std::recursive_timed_mutex Section;
    std::unique_ptr<TSessionComponent> SessionComponent_;

    // A changed setting of a logged-in remote session travels to the
    // server; the remote transport fills this in.
    void SettingChanged();
    template <class T>
    void ChangeSetting(T& Field, T Value) {
        if (Field == Value) return;
        Field = Value;
        SettingChanged();
    }
};

// Holds the session lock for a scope.
class TSessionLock {
public:
    explicit TSessionLock(TDataSession& Session) : Session(Session) { Session.Lock(); }
    ~TSessionLock() { Session.Unlock(); }
    TSessionLock(const TSessionLock&) = delete;
    TSessionLock& operator=(const TSessionLock&) = delete;

private:
    TDataSession& Session;
};

}  // namespace rezezo
