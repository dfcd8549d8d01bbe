// The connection thread of the database server: the request loop of one
// accepted connection. It receives one request at a time through the
// remote frame codec, hands it to its dispatcher, and sends the reply; in
// the middle of a request it can send server callbacks and serve the
// client's nested requests until the answer comes.
//
// Each accepted socket gets a new object, so nothing of an earlier client
// carries over. The object runs on one thread (Run); the server's other
// threads only ever call Terminate and CloseConnection, which shut the
// socket down and never close it: the descriptor is closed by its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"
#include "engine/server/server_log.h"
#include "platform/os/os_socket.h"

namespace rezezo {

namespace server {
class TDataServer;
}
class TBaseSession;

class TBaseThread {
public:
    // Nested requests served inside callback waits, at most.
    static constexpr std::size_t MaxNesting = 4;
    // The largest message before a login, whole and inflated: the connect
    // or reconnect message (a 255-byte client name) and the login (a block
    // of at most 512 bytes) take well under 1 KiB with their framing.
    static constexpr std::uint32_t PreLoginMessageMax = 4096;
    // Logged when an administrator's login from another machine is refused
    // because it used the public default password.
    static constexpr char PublicPasswordRefusal[] =
        "Login refused: the administrator's password is still the public default, which only a client on the "
        "server's machine may use; change it";

    TBaseThread(server::TDataServer& Server, std::unique_ptr<korvex::os::TDataSocket> Socket);
    virtual ~TBaseThread();
    TBaseThread(const TBaseThread&) = delete;
    TBaseThread& operator=(const TBaseThread&) = delete;

    // The connection loop, on the thread that owns the connection; returns
    // once the connection has ended (EndConnection done).
    void Run();
    // From any thread: the loop stops at its next test and the socket is
    // shut down, so that a wait in progress ends at once; a wait for a
    // transaction lock gives up with the engine's lock error.
    void Terminate();
    bool Terminated() const { return Terminated_.load(); }
    // The system's id of the thread running Run; 0 before it runs.
    std::uint32_t ThreadId() const { return ThreadId_.load(); }
    // From any thread; errors are swallowed.
    void CloseConnection();
    // Serves one request made of the items Items writes, as if it had come
    // over the connection, and sends nothing: the reply code, with the
    // reply's items in LastReply(). The request fuzzer's entry.
    std::uint16_t ServeRequest(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Items);
    TRemoteItemReader LastReply();
    bool Connected();

    // ---- For the request handlers ----
    std::uint16_t RequestCode() const;
    // The current request's items (views into its own buffer, valid until
    // the request is answered, also across callbacks).
    TRemoteItemReader& Request();
    // The next item into Destination (at most Capacity bytes); 15002 when
    // it is incomplete or longer.
    std::uint32_t ReadItem(void* Destination, std::uint32_t Capacity);

    void SetReplyCode(std::uint16_t Code);
    void BeginReply();
    TRemoteItemWriter& Reply();
    void WriteItem(const void* Data, std::uint32_t Length) { Reply().WriteItem(Data, Length); }
    void EncodeReply();
    bool SendReply();
    // Logs the error (not 8708, 8709, 8710 and 9729), and encodes its reply:
    // an engine error's code and context, or 11279 with the message.
    void SendErrorReply(std::exception_ptr Error, std::string_view SqlText = {});
    void SendInvalidRequest();

    // Sends a callback of SubCode whose items Items writes; when Waits, waits
    // for the client's answer (request 780) and returns 1 with its items in
    // CallbackAnswer(). 0 or 2 when the connection ended or the thread was
    // terminated: the caller then uses its default. Sub-codes 3, 6, 7 and 8
    // send nothing once the thread is terminated (0). The reply under
    // construction is left as it was.
    int SendCallback(std::uint16_t SubCode, const std::function<void(TRemoteItemWriter&)>& Items,
                     bool Waits);
    // The answer items of the last callback that returned 1; valid until
    // the next callback of this request level.
    TRemoteItemReader& CallbackAnswer();

    // Objects a handler's engine call works on: a nested request that names
    // one answers 11308 (the handlers test it with IsPinned).
    void Pin(std::uint32_t Handle);
    void Unpin(std::uint32_t Handle);
    bool IsPinned(std::uint32_t Handle) const;
    // True while a nested request is being served.
    bool Nested() const { return Depth > 0; }

    // The attached session. Set and cleared under the server's session
    // lock (attach and detach); read by this thread.
    TBaseSession* Session() const { return Session_.load(); }
    void SetSession(TBaseSession* Value) { Session_.store(Value); }
    std::string GetSessionUserName();
    std::uint32_t SessionHandle() const;

    // ---- Connection state ----
    bool Handshake() const { return Handshake_; }
    void SetCloseAfterReply() { CloseAfterReply = true; }
    std::uint32_t ClientVersion() const { return ClientVersion_; }
    void SetClientVersion(std::uint32_t Version) { ClientVersion_ = Version; }
    bool Encrypted() const { return Encrypted_; }
    void SetEncrypted(bool Value) { Encrypted_ = Value; }
    const std::string& RemoteAddress() const { return RemoteAddress_; }
    // The client is on this machine (a loopback address).
    bool LocalClient() const { return RemoteAddress_.starts_with("127."); }
    std::string ClientName;
    std::uint32_t ClientThreadId = 0;

    // A refused login (wrong user or password): the reply waits as
    // TDataServer::NoteRefusedLogin says, on this connection's thread
    // alone; a stop of the thread ends the wait.
    void DelayRefusedLogin();
    // A login that passed: the address's refusals are forgiven.
    void NoteLogin();

    // A log entry with this connection's fields.
    void LogEntry(TLogEntryType EntryType, TLogCategory Category, std::string_view Text);
    // The same with the user name, request code and session given.
    void LogEntry(TLogEntryType EntryType, TLogCategory Category, std::string_view Text,
                  std::string_view UserName, std::uint16_t RequestCode, std::uint32_t Session);

    server::TDataServer& Server() { return Server_; }

    // ---- The handshake both listeners share ----
    // A reply of Code without items.
    void ReplyWithoutItems(std::uint16_t Code);
    // The client's fields of a connect or reconnect (the version kept
    // within 32 bits).
    void TakeClient(std::uint64_t Version, bool Encrypted, const std::string& Name, std::uint32_t ThreadId);
    // A refused connect or reconnect: a warning naming Session, the code
    // without items, and the connection closed after the reply.
    void RejectHandshake(std::uint16_t Code, TLogCategory Category, std::string_view Text, std::uint32_t Session);
    // Runs a connect or reconnect; what it raises is an error reply after
    // which the connection closes.
    void GuardHandshake(const std::function<void()>& Handshake);
    // The accepted connect's reply: the handle, the server's version, from
    // client version 42300 on one more value, and the server's text.
    void ReplyConnected(std::uint32_t Handle);
    // The reconnect's wait: Attach is asked again every 200 ms while it
    // reports the session busy (its old connection is letting go), until
    // this thread is terminated, its socket closes or the connection
    // timeout passes. True once attached; NotFound when Attach found none.
    bool WaitToAttach(const std::function<bool(bool& Busy)>& Attach, bool& NotFound);
    // The one connection of User this connection holds (taken at login or
    // reconnect), given back once, at logout or at the end.
    void HoldUserConnection(const std::string& User);
    void ReleaseUserConnection();

protected:
    virtual void StartConnection();
    // The base frees the connection's buffers and cipher and closes the
    // socket (the owner is the only one that closes it).
    virtual void EndConnection();
    // The base answers every code with the invalid-request reply.
    virtual void DispatchRequest(std::uint16_t Code);
    // True while the connection's client has yet to log in: its messages
    // are held to PreLoginMessageMax. The base knows no login.
    virtual bool AwaitsLogin() { return false; }
    // This connection's copy of the server's cipher, whether or not the
    // connection is encrypted.
    void* CipherContext() const { return Cipher; }

private:
    // One request level: the outer request, or a nested one served inside a
    // callback wait. Each has its own buffers, so the items of the levels
    // below stay valid.
    struct TLevel {
        TLevel();
        TByteBuffer RequestBuffer;
        TRemoteMessageHeader RequestHeader;
        TRemoteItemReader Reader;
        TByteBuffer ReplyBuffer;
        TRemoteItemWriter Writer;
        std::uint16_t ReplyCode = 0;
        std::uint32_t ReplyTotal = 0;  // bytes of the encoded reply
        bool ReplyEncoded = false;
        void Shrink();
    };

    // What a client's next message may be: before its session has logged
    // in, no more than the handshake and the login need, sent or inflated.
    TRemoteFrameLimits RequestLimits();
    int ReadRequest(TLevel& Level);
    // Raises when the message cannot be decoded (the connection then closes).
    void DecodeRequest(TLevel& Level, const TRemoteFrameLimits& Limits);
    void ProcessRequest();
    // DispatchRequest, with an escaped exception or a missing reply answered.
    void Dispatch(TLevel& Level);
    TRemoteEncodeOptions EncodeOptions(std::uint16_t Code);
    int WaitCallbackResponse(TLevel& Level);
    bool SendBytes(const std::uint8_t* Bytes, std::size_t Count);
    void* ActiveCipher();
    TLevel& Current() { return *Levels[Depth]; }
    std::uint32_t TimeoutMs() const;
    void LogError(std::string_view Prefix, std::string_view Message);

    server::TDataServer& Server_;
    std::unique_ptr<korvex::os::TDataSocket> Socket;
    std::mutex SocketLock;  // the owner's close against the others' shutdown
    std::atomic<bool> Terminated_{false};
    std::atomic<std::uint32_t> ThreadId_{0};

    bool Handshake_ = true;
    bool CloseAfterReply = false;
    std::uint32_t ClientVersion_ = 0;
    bool Encrypted_ = false;
    std::uint8_t ReplyLevel = 0;
    void* Cipher = nullptr;
    std::int32_t CipherSize = 0;
    std::string RemoteAddress_;
    std::uint32_t RefusedLogins_ = 0;  // on this connection
    std::atomic<TBaseSession*> Session_{nullptr};

    std::vector<std::unique_ptr<TLevel>> Levels;  // Levels[0] the outer request
    std::size_t Depth = 0;
    TByteBuffer CallbackBuffer;
    std::vector<std::uint32_t> Pinned;
    std::vector<std::uint8_t> LastReplyPlain;
    bool HoldsUserConnection_ = false;
    std::string HeldUser;
};

}  // namespace rezezo
