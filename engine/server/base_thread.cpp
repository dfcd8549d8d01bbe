/*
 * Serves one client connection from its handshake to its close. A loop receives a framed message
 * into the bottom level, decodes it, hands its code to DispatchRequest and sends the one reply
 * that was encoded. Handlers build that reply through the current level: set the code, begin,
 * write items, encode. A handler that needs the client in mid-request sends a callback and waits
 * one level deeper, where nested requests are served with buffers of their own. Handler failures
 * become error replies, while a message that cannot be received or decoded, or a reply that cannot
 * be sent, closes the connection.
 */
#include "engine/server/base_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/error_codes.h"
#include "engine/core/lock_wait_cancel.h"
#include "engine/core/md5.h"
#include "engine/core/remote/remote_error_items.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/remote_transfer.h"
#include "engine/core/request_codes.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/date_time.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "platform/os/os_system.h"

#include <thread>

namespace rezezo {

namespace {

// Clients of every build send this digest, whatever signature the server runs.
const TMD5Digest& DefaultSignatureDigest() {
    // Computed once, on first use; the language makes this initialisation safe when several
    // connection threads arrive together, and the returned reference stays valid.
    static const TMD5Digest Digest = [] {
        TMD5Digest D{};
        MD5DigestString("QZSOPB_ACO", D);
        return D;
    }();
    return Digest;
}

// These codes still reach the client as error replies; SendErrorReply only leaves them out of the
// log.
bool IsQuietError(TErrorCode Code) {
    return Code == REZEZO_KEYORRECDELETED || Code == REZEZO_NOCURRREC || Code == REZEZO_RECNOTFOUND ||
           Code == REZEZO_KEYVIOL;
}

// Callbacks that the client answers with a decision: a terminated thread
// decides for it, locally.
bool AnswersLocallyWhenTerminated(std::uint16_t SubCode) {
    return SubCode == 3 || SubCode == 6 || SubCode == 7 || SubCode == 8;
}

// Gives empty text when the peer cannot be queried or is not an IPv4 address, so callers must
// accept an empty address.
std::string PeerAddress(int Descriptor) {
    sockaddr_in Address{};
    socklen_t Length = sizeof(Address);
    if (::getpeername(Descriptor, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 ||
        Address.sin_family != AF_INET)
        return {};
    char Text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &Address.sin_addr, Text, sizeof(Text));
    return Text;
}

}  // namespace

// The writer is tied to this level's own ReplyBuffer, so a level must stay where it was built.
// Levels therefore holds pointers: growing the vector moves the pointers, not the levels.
TBaseThread::TLevel::TLevel() : Writer(ReplyBuffer) {
    GrowRemoteBuffer(RequestBuffer, RemoteBufferStep);
    GrowRemoteBuffer(ReplyBuffer, RemoteBufferStep);
}

// The reader is a view into RequestBuffer and would dangle once that buffer is reallocated, so it
// is reset along with the shrinking. Nothing may read request items after this.
void TBaseThread::TLevel::Shrink() {
    ShrinkRemoteBuffer(RequestBuffer);
    ShrinkRemoteBuffer(ReplyBuffer);
    Reader = TRemoteItemReader();
}

TBaseThread::TBaseThread(server::TDataServer& Server, std::unique_ptr<korvex::os::TDataSocket> Socket)
    : Server_(Server), Socket(std::move(Socket)) {
    // The bottom level exists from construction on, so Levels[0] needs no check anywhere.
    Levels.push_back(std::make_unique<TLevel>());
}

// EndConnection nulls Cipher after freeing it, so this frees only a context that EndConnection did
// not get to.
TBaseThread::~TBaseThread() {
    if (Cipher) FreeCryptoContext(Cipher, CipherSize);
}

// The flag is set before the shutdown, so a thread that the shutdown wakes from a socket wait
// already finds itself terminated.
void TBaseThread::Terminate() {
    Terminated_.store(true);
    CloseConnection();
}

// Only shuts the socket down and may be called from another thread through Terminate. The lock is
// the one EndConnection holds while closing, so the two cannot overlap.
void TBaseThread::CloseConnection() {
    std::lock_guard<std::mutex> Guard(SocketLock);
    if (Socket) Socket->Shutdown();
}

bool TBaseThread::Connected() { return Socket && Socket->IsConnected(); }

// The setting is in seconds: 180 gives 180000.
std::uint32_t TBaseThread::TimeoutMs() const {
    return std::uint32_t(Server_.Configuration().ConnectionTimeout()) * 1000u;
}

// Null for the whole handshake, even after TakeClient has set Encrypted_, so the handshake's reply
// is encoded without the cipher. It comes into use once Handshake_ is cleared.
void* TBaseThread::ActiveCipher() { return !Handshake_ && Encrypted_ ? Cipher : nullptr; }

void TBaseThread::Run() {
    ThreadId_.store(korvex::os::OSThreadID());
    // A stop joins this thread: a wait for another session's transaction
    // must not hold the stop up until its retries run out.
    const TLockWaitCancel CancelLockWaits(Terminated_);
    try {
        if (!Terminated() && Connected()) StartConnection();
        while (!Terminated() && Connected()) {
            int Result = RemoteReceiveFailed;
            try {
                Result = ReadRequest(*Levels[0]);
            } catch (const std::exception& Error) {
                LogError("Internal error receiving request [", Error.what());
                CloseConnection();
                break;
            }
            if (Result != RemoteReceiveComplete) {
                CloseConnection();
                continue;
            }
            try {
                ProcessRequest();
            } catch (const std::exception& Error) {
                // Dispatch turns a handler's exception into a reply, so what arrives here is
                // chiefly a message that did not decode. There is no request to answer then, and
                // the connection is given up.
                LogError("Internal error processing request [", Error.what());
                CloseConnection();
            }
        }
        EndConnection();
    } catch (const std::exception& Error) {
        LogError("Internal error [", Error.what());
    } catch (...) {
        LogError("Internal error [", "unknown exception");
    }
}

void TBaseThread::StartConnection() {
    Handshake_ = true;
    CloseAfterReply = false;
    ClientName.clear();
    ClientThreadId = 0;
    Encrypted_ = false;
    RemoteAddress_ = PeerAddress(Socket->Descriptor());
    RefusedLogins_ = 0;
    // The context is prepared before it is known whether the client wants encryption; ActiveCipher
    // withholds it until TakeClient has recorded that and the handshake is over.
    const TMD5Digest& Key = Server_.CipherKey();
    Engine().CryptoInit(Key.data(), std::int32_t(Key.size()), Cipher, CipherSize);
}

// Swapping with an empty buffer gives the memory back, which clear() would not do. Cipher is
// nulled so that the destructor does not free it again, and the readers are reset because their
// buffers are gone.
void TBaseThread::EndConnection() {
    if (Cipher) FreeCryptoContext(Cipher, CipherSize);
    Cipher = nullptr;
    for (auto& Level : Levels) {
        TByteBuffer().swap(Level->RequestBuffer);
        TByteBuffer().swap(Level->ReplyBuffer);
        Level->Reader = TRemoteItemReader();
    }
    TByteBuffer().swap(CallbackBuffer);
    Handshake_ = false;
    CloseAfterReply = false;
    std::lock_guard<std::mutex> Guard(SocketLock);
    Socket->Close();
}

// The default handling answers whatever code arrives as an invalid request.
void TBaseThread::DispatchRequest(std::uint16_t) { SendInvalidRequest(); }

// Asked anew for each message, so the cap that holds while a login is awaited is gone with the
// first message after the login.
TRemoteFrameLimits TBaseThread::RequestLimits() {
    TRemoteFrameLimits Limits;
    if (AwaitsLogin()) Limits.MaxMessageSize = PreLoginMessageMax;
    return Limits;
}

// Only RemoteReceiveComplete means that RequestBuffer holds a whole message; after any other
// result the buffer must not be decoded.
int TBaseThread::ReadRequest(TLevel& Level) {
    TRemoteFrameReceiver Receiver(Level.RequestBuffer, RequestLimits());
    Receiver.AcceptDigest(Engine().SignatureDigest());
    Receiver.AcceptDigest(DefaultSignatureDigest());
    TRemoteTransferOptions Options;
    // Read at each wait: the administrator may change it at any time. A
    // message, once begun, must be whole within the same time, so a client
    // that drips bytes cannot hold the thread.
    Options.IdleTimeoutMs = TimeoutMs();
    Options.TimeoutMs = Options.IdleTimeoutMs;
    Options.MessageDeadlineMs = Options.IdleTimeoutMs;
    // Lets a wait on a silent client end when the thread is terminated, rather than at the
    // timeout.
    Options.Cancel = [this] { return Terminated(); };
    return ReceiveMessageBytes(*Socket, Receiver, Options);
}

// Decodes within RequestBuffer and leaves the reader as a view of it, so the buffer must not
// change until the handler has read its items. Throws when the message is refused.
void TBaseThread::DecodeRequest(TLevel& Level, const TRemoteFrameLimits& Limits) {
    const TRemoteDecoded Decoded = DecodeMessage(Level.RequestBuffer, ActiveCipher(), Limits);
    if (!Decoded) throw std::runtime_error(std::string("Bad message: ") + RemoteRefusalName(Decoded.Refusal));
    Level.RequestHeader = Decoded.Header;
    // ContentEnd counts from the start of the buffer, header included, so the header size is taken
    // off to get the length of the items.
    Level.Reader = TRemoteItemReader(std::span<const std::uint8_t>(Level.RequestBuffer)
                                         .subspan(RemoteHeaderSize, Decoded.ContentEnd - RemoteHeaderSize));
    // Held by the thread and not by the level: it applies to each reply and callback encoded from
    // here on, until the next decoded message replaces it.
    ReplyLevel = Decoded.Wanted;
    // Cleared before the handler runs, so that Dispatch can tell whether this request was
    // answered.
    Level.ReplyEncoded = false;
}

void TBaseThread::ProcessRequest() {
    TLevel& Level = *Levels[0];
    // Runs on every way out, exceptions included, so one large message does not keep its memory
    // while the thread waits for the next. It must come after SendReply, which sends straight from
    // the reply buffer.
    struct TShrink {
        std::vector<std::unique_ptr<TLevel>>& Levels;
        ~TShrink() {
            for (auto& Each : Levels) Each->Shrink();
        }
    } Shrink{Levels};
    DecodeRequest(Level, RequestLimits());
    Dispatch(Level);
    // A ping gets no reply. It also leaves before Handshake_ is cleared, so a ping ahead of the
    // connect request does not end the handshake.
    if (Terminated() || !Connected() || Level.RequestHeader.Code == REQUEST_PING) return;
    if (!SendReply() || CloseAfterReply) CloseConnection();
    // Cleared only now: Dispatch encoded the reply while the handshake still held, and the next
    // request is the first for which the cipher can be active.
    Handshake_ = false;
}

// Runs a request through the same decoding and dispatch as one from the socket, but neither
// receives nor sends. The buffers are not shrunk afterwards, so LastReply can read the reply.
// Returns 0 when no reply was encoded, which a reply code of 0 also gives.
std::uint16_t TBaseThread::ServeRequest(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Items) {
    TLevel& Level = *Levels[0];
    TRemoteItemWriter Writer(Level.RequestBuffer);
    Writer.Begin();
    if (Items) Items(Writer);
    TRemoteEncodeOptions Options;
    Options.Code = Code;
    Options.PeerVersion = ClientVersion_;
    Options.Digest = Engine().SignatureDigest();
    TRemoteMessageHeader Header;
    if (Writer.Overflowed() || !EncodeMessage(Level.RequestBuffer, Writer.PayloadSize(), Options, Header))
        throw std::runtime_error("request larger than the largest message");
    // Uses the default limits, so the cap that applies before a login does not apply here.
    DecodeRequest(Level, TRemoteFrameLimits{});
    Dispatch(Level);
    Handshake_ = false;
    return Level.ReplyEncoded ? Level.ReplyCode : std::uint16_t(0);
}

// Decoding changes its buffer, so it works on a copy and the encoded reply stays whole. The
// returned reader views LastReplyPlain and is valid until the next call; without an encoded reply
// it is empty.
TRemoteItemReader TBaseThread::LastReply() {
    TLevel& Level = *Levels[0];
    if (!Level.ReplyEncoded) return {};
    // The reply as its client would decode it.
    TByteBuffer Copy(Level.ReplyBuffer.begin(), Level.ReplyBuffer.begin() + Level.ReplyTotal);
    const TRemoteDecoded Decoded = DecodeMessage(Copy, ActiveCipher(), TRemoteFrameLimits{});
    if (!Decoded) throw std::runtime_error("reply does not decode");
    LastReplyPlain.assign(Copy.begin() + RemoteHeaderSize, Copy.begin() + Decoded.ContentEnd);
    return TRemoteItemReader(std::span<const std::uint8_t>(LastReplyPlain));
}

void TBaseThread::Dispatch(TLevel& Level) {
    const std::uint16_t Code = Level.RequestHeader.Code;
    try {
        DispatchRequest(Code);
    } catch (...) {
        // A handler answers its own failures; what escapes it is answered
        // here all the same, so the client is never left waiting.
        SendErrorReply(std::current_exception());
    }
    // Catches a handler that returned without encoding anything, including one that began a reply
    // and never finished it.
    if (!Level.ReplyEncoded && Code != REQUEST_PING) SendInvalidRequest();
}

// While a nested request is served this is the nested request's code, not that of the outer one.
std::uint16_t TBaseThread::RequestCode() const { return Levels[Depth]->RequestHeader.Code; }

TRemoteItemReader& TBaseThread::Request() { return Current().Reader; }

std::uint32_t TBaseThread::ReadItem(void* Destination, std::uint32_t Capacity) {
    return Current().Reader.ReadItem(Destination, Capacity);
}

void TBaseThread::SetReplyCode(std::uint16_t Code) { Current().ReplyCode = Code; }

// Clearing the flag withdraws a reply encoded earlier for the same request: until EncodeReply runs
// again, SendReply has nothing to send.
void TBaseThread::BeginReply() {
    Current().Writer.Begin();
    Current().ReplyEncoded = false;
}

TRemoteItemWriter& TBaseThread::Reply() { return Current().Writer; }

// Built for each message, because the client version, the cipher and the reply level can change
// between two of them, above all during the handshake.
TRemoteEncodeOptions TBaseThread::EncodeOptions(std::uint16_t Code) {
    TRemoteEncodeOptions Options;
    Options.Code = Code;
    Options.Level = ReplyLevel;
    Options.PeerVersion = ClientVersion_;
    Options.Digest = Engine().SignatureDigest();
    Options.Cipher = ActiveCipher();
    return Options;
}

void TBaseThread::EncodeReply() {
    TLevel& Level = Current();
    TRemoteMessageHeader Header;
    if (Level.Writer.Overflowed() ||
        !EncodeMessage(Level.ReplyBuffer, Level.Writer.PayloadSize(), EncodeOptions(Level.ReplyCode), Header)) {
        // Too large for any message: the client gets an error in its place,
        // and the connection goes on.
        Level.ReplyCode = REZEZO_REMOTEUNKNOWN;
        // Starts over, dropping the items that did not fit.
        Level.Writer.Begin();
        WriteRemoteErrorItems(Level.Writer, "", "", "", "", "",
                              "Reply larger than the largest message (" +
                                  std::to_string(RemoteMaxMessageSize) + " bytes)",
                              "", "", 0, 0, ClientVersion_);
        EncodeMessage(Level.ReplyBuffer, Level.Writer.PayloadSize(), EncodeOptions(Level.ReplyCode), Header);
    }
    // The size of the whole message, which can be less than the size of the buffer; SendReply and
    // LastReply go by it.
    Level.ReplyTotal = Header.TotalSize;
    Level.ReplyEncoded = true;
}

// Turns every failure into false, exceptions included, so callers have one case to handle, and
// they close the connection on it.
bool TBaseThread::SendBytes(const std::uint8_t* Bytes, std::size_t Count) {
    try {
        TRemoteTransferOptions Options;
        Options.TimeoutMs = TimeoutMs();
        Options.Cancel = [this] { return Terminated(); };
        return !Terminated() && Connected() && SendMessageBytes(*Socket, Bytes, Count, Options);
    } catch (...) {
        return false;
    }
}

bool TBaseThread::SendReply() {
    TLevel& Level = Current();
    if (!Level.ReplyEncoded) return false;
    return SendBytes(Level.ReplyBuffer.data(), Level.ReplyTotal);
}

// Despite its name this only encodes the error as the current level's reply; ProcessRequest or
// WaitCallbackResponse sends it. Rethrowing sorts the error by type: an engine error keeps its
// code and details, anything else becomes REZEZO_REMOTEUNKNOWN with just a message.
void TBaseThread::SendErrorReply(std::exception_ptr Error, std::string_view SqlText) {
    TLevel& Level = Current();
    const auto Log = [&](std::string_view Message) {
        std::string Text = "Engine error [" + std::string(Message) + "]";
        if (!SqlText.empty()) Text += " SQL [" + std::string(SqlText) + "]";
        LogEntry(leError, lcError, Text);
    };
    try {
        std::rethrow_exception(Error);
    } catch (const EREZEZOEngineError& Engine) {
        if (!IsQuietError(Engine.ErrorCode)) Log(Engine.what());
        Level.ReplyCode = std::uint16_t(Engine.ErrorCode);
        Level.Writer.Begin();
        // The client gets the bare table name, without directory or table extension. Engine() is
        // qualified because the caught error of the same name hides it here.
        const std::string Table =
            RemoveFileExt(ExtractFileName(Engine.ErrorTableName), rezezo::Engine().TableDataExtension);
        WriteRemoteErrorItems(Level.Writer, Engine.ErrorUserName, Engine.ErrorDatabaseName, Table,
                              Engine.ErrorFieldName, Engine.ErrorIndexName, Engine.ErrorMessage,
                              Engine.ErrorProcedureName, Engine.ErrorEventName, Engine.ErrorLine,
                              Engine.ErrorColumn, ClientVersion_);
    } catch (const std::exception& Other) {
        Log(Other.what());
        Level.ReplyCode = REZEZO_REMOTEUNKNOWN;
        Level.Writer.Begin();
        WriteRemoteErrorItems(Level.Writer, "", "", "", "", "", Other.what(), "", "", 0, 0, ClientVersion_);
    } catch (...) {
        Log("unknown exception");
        Level.ReplyCode = REZEZO_REMOTEUNKNOWN;
        Level.Writer.Begin();
        WriteRemoteErrorItems(Level.Writer, "", "", "", "", "", "unknown exception", "", "", 0, 0,
                              ClientVersion_);
    }
    EncodeReply();
}

// Replaces whatever the current level had begun or encoded; like SendErrorReply, it leaves the
// sending to the caller.
void TBaseThread::SendInvalidRequest() {
    TLevel& Level = Current();
    Level.ReplyCode = REZEZO_REMOTEINVREQUEST;
    Level.Writer.Begin();
    WriteRemoteErrorItems(Level.Writer, "", "", "", "", "", "", "", "", 0, 0, ClientVersion_);
    EncodeReply();
}

// Returns 0 when nothing was sent, 1 when the callback was sent and no answer is awaited, and
// otherwise the receive result of the wait. The callback has its own buffer, since the current
// level may hold a half-built reply.
int TBaseThread::SendCallback(std::uint16_t SubCode, const std::function<void(TRemoteItemWriter&)>& Items,
                              bool Waits) {
    if (Terminated() && AnswersLocallyWhenTerminated(SubCode)) return 0;
    TRemoteItemWriter Writer(CallbackBuffer);
    Writer.Begin();
    Writer.WriteInteger<std::uint16_t>(SubCode);
    if (Items) Items(Writer);
    TRemoteMessageHeader Header;
    if (Writer.Overflowed() ||
        !EncodeMessage(CallbackBuffer, Writer.PayloadSize(), EncodeOptions(REZEZO_REMOTECALLBACK), Header) ||
        !SendBytes(CallbackBuffer.data(), Header.TotalSize)) {
        CloseConnection();
        ShrinkRemoteBuffer(CallbackBuffer);
        return 0;
    }
    ShrinkRemoteBuffer(CallbackBuffer);
    if (!Waits) return 1;
    // The answer is received one level below the current one: at Depth 0 that is Levels[1], so two
    // levels must exist. The level is kept for later callbacks.
    if (Levels.size() < Depth + 2) Levels.push_back(std::make_unique<TLevel>());
    return WaitCallbackResponse(*Levels[Depth + 1]);
}

// Creates the level if no callback has waited yet, so the caller then gets an empty reader. The
// items last until another message is received at that depth.
TRemoteItemReader& TBaseThread::CallbackAnswer() {
    if (Levels.size() < Depth + 2) Levels.push_back(std::make_unique<TLevel>());
    return Levels[Depth + 1]->Reader;
}

// The client may send other requests before it answers. Each is served here while the outer
// handler stands still, and the wait goes on until the callback response arrives or the connection
// ends.
int TBaseThread::WaitCallbackResponse(TLevel& Level) {
    int Result = RemoteReceiveTimedOut;
    while (!Terminated() && Connected()) {
        Result = ReadRequest(Level);
        if (Result != RemoteReceiveComplete) return Result;
        try {
            DecodeRequest(Level, RequestLimits());
        } catch (const std::exception& Error) {
            LogError("Internal error processing request [", Error.what());
            CloseConnection();
            return RemoteReceiveFailed;
        }
        if (Level.RequestHeader.Code == REQUEST_CALLBACKRESPONSE) return RemoteReceiveComplete;
        const std::size_t Outer = Depth;
        Depth = Outer + 1;
        // Puts Depth back at the end of each turn, also when something throws. Otherwise the outer
        // handler would go on writing into the nested level.
        struct TRestore {
            std::size_t& Depth;
            std::size_t Outer;
            ~TRestore() { Depth = Outer; }
        } Restore{Depth, Outer};
        // Depth has already been raised: a request at exactly MaxNesting is still served, and one
        // level deeper it is refused without running a handler, which bounds the recursion.
        if (Depth > MaxNesting)
            SendInvalidRequest();
        else
            Dispatch(Level);
        // Must run before Restore goes out of scope, because SendReply takes the reply of the
        // current level, and that is still the nested one.
        if (Level.RequestHeader.Code != REQUEST_PING && !SendReply()) CloseConnection();
    }
    // Ended without the answer: what was last received was a nested
    // request, whose items are no answer to read.
    return Result == RemoteReceiveComplete ? RemoteReceiveFailed : Result;
}

// Duplicates are kept, so a handle pinned twice stays pinned until it is unpinned twice.
void TBaseThread::Pin(std::uint32_t Handle) { Pinned.push_back(Handle); }

void TBaseThread::Unpin(std::uint32_t Handle) {
    const auto Found = std::find(Pinned.rbegin(), Pinned.rend(), Handle);
    // Removes one entry, the latest: {5, 7, 5} without 5 becomes {5, 7}. The base of a reverse
    // iterator points one element past it, hence the step with next. A handle that is not pinned
    // is ignored.
    if (Found != Pinned.rend()) Pinned.erase(std::next(Found).base());
}

bool TBaseThread::IsPinned(std::uint32_t Handle) const {
    return std::find(Pinned.begin(), Pinned.end(), Handle) != Pinned.end();
}

std::string TBaseThread::GetSessionUserName() {
    const TBaseSession* Attached = Session();
    return Attached ? Attached->UserName : std::string();
}

// Holds up only this connection's thread. The count is raised first, so the first refusal passes 1
// to the server, which sets the delay in milliseconds.
void TBaseThread::DelayRefusedLogin() {
    ++RefusedLogins_;
    const auto Until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(Server_.NoteRefusedLogin(RemoteAddress_, RefusedLogins_));
    while (!Terminated()) {
        const auto Left = Until - std::chrono::steady_clock::now();
        if (Left <= std::chrono::steady_clock::duration::zero()) break;
        // Sleeps in short slices so that a termination is noticed within about 20 ms: a delay of
        // 50 ms becomes 20, 20 and 10.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Left, std::chrono::milliseconds(20)));
    }
}

void TBaseThread::NoteLogin() {
    RefusedLogins_ = 0;
    Server_.NoteLogin(RemoteAddress_);
}

// 0 stands for no attached session.
std::uint32_t TBaseThread::SessionHandle() const {
    const TBaseSession* Attached = Session();
    return Attached ? Attached->Handle() : 0;
}

void TBaseThread::LogEntry(TLogEntryType EntryType, TLogCategory Category, std::string_view Text) {
    LogEntry(EntryType, Category, Text, GetSessionUserName(), RequestCode(), SessionHandle());
}

// Takes user, request code and session from the caller, for entries where the attached session is
// not the one to name, as in RejectHandshake.
void TBaseThread::LogEntry(TLogEntryType EntryType, TLogCategory Category, std::string_view Text,
                           std::string_view UserName, std::uint16_t Code, std::uint32_t SessionId) {
    Server_.LogEvent(EntryType, Category, LocalNow(), Text, EngineVersion, ClientVersion_, RemoteAddress_,
                     Encrypted_, UserName, Code, korvex::os::OSThreadID(), SessionId);
}

// ---- The handshake ----

namespace {

// What a connect reply names this server as.
constexpr std::string_view ConnectReplyText = "REZEZOVCLSTD";
// From client version 42300 on the connect reply carries this value too.
constexpr std::uint32_t ConnectExtraValue = 3;
// The reconnect asks again after this while the old connection lets go.
constexpr auto ReattachPause = std::chrono::milliseconds(200);

}  // namespace

// The client learns the outcome from the reply code alone.
void TBaseThread::ReplyWithoutItems(std::uint16_t Code) {
    SetReplyCode(Code);
    BeginReply();
    EncodeReply();
}

void TBaseThread::TakeClient(std::uint64_t Version, bool Encrypted, const std::string& Name, std::uint32_t ThreadId) {
    // Clamped, because a plain narrowing would wrap: 4294967296 would become 0 and pass for the
    // oldest client, whereas here it becomes 4294967295.
    ClientVersion_ = std::uint32_t(std::min<std::uint64_t>(Version, std::numeric_limits<std::uint32_t>::max()));
    Encrypted_ = Encrypted;
    ClientName = Name;
    ClientThreadId = ThreadId;
}

// The reply is only encoded here. ProcessRequest sends it first and closes afterwards, so the
// client still learns why it was turned away.
void TBaseThread::RejectHandshake(std::uint16_t Code, TLogCategory Category, std::string_view Text,
                                  std::uint32_t Session) {
    LogEntry(leWarning, Category, Text, "", RequestCode(), Session);
    SetCloseAfterReply();
    ReplyWithoutItems(Code);
}

// Unlike a failure caught in Dispatch, which leaves the connection open, a failed handshake step
// also ends the connection once the error has been sent.
void TBaseThread::GuardHandshake(const std::function<void()>& Handshake) {
    try {
        Handshake();
    } catch (...) {
        SetCloseAfterReply();
        SendErrorReply(std::current_exception());
    }
}

// The order of the items is part of the protocol. The extra value stands before the text, so an
// older client must not be sent it, or it would meet a number where it expects the text.
void TBaseThread::ReplyConnected(std::uint32_t Handle) {
    SetReplyCode(0);
    BeginReply();
    Reply().WriteInteger<std::uint32_t>(Handle);
    Reply().WriteInteger<std::uint64_t>(RemoteProtocolVersion);
    if (ClientVersion() >= RemoteConnectExtraVersion) Reply().WriteInteger<std::uint32_t>(ConnectExtraValue);
    Reply().WriteText(ConnectReplyText);
    EncodeReply();
}

// Attach returning false with Busy set means try again; false without Busy means there is nothing
// to attach to. The caller tells the two failures apart by NotFound, which stays false when the
// wait ran out or the connection ended.
bool TBaseThread::WaitToAttach(const std::function<bool(bool& Busy)>& Attach, bool& NotFound) {
    NotFound = false;
    const auto Deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(Server_.Configuration().ConnectionTimeout());
    for (;;) {
        bool Busy = false;
        if (Attach(Busy)) return true;
        if (!Busy) {
            NotFound = true;
            return false;
        }
        // Checked after the attempt, so Attach is tried at least once even with a timeout of 0.
        // With 1 second the tries come at about 0, 200, 400 ms and so on, and the last may fall
        // slightly past the deadline.
        if (Terminated() || !Connected() || std::chrono::steady_clock::now() >= Deadline) return false;
        std::this_thread::sleep_for(ReattachPause);
    }
}

// Remembers the name, so that the release later goes to the same user whatever has become of the
// session.
void TBaseThread::HoldUserConnection(const std::string& User) {
    HoldsUserConnection_ = true;
    HeldUser = User;
}

void TBaseThread::ReleaseUserConnection() {
    if (!HoldsUserConnection_) return;
    // Cleared before the release, so a second call does nothing and the user's count is not given
    // back twice.
    HoldsUserConnection_ = false;
    Server_.Configuration().ReleaseUserConnection(HeldUser);
}

// The prefix brings the opening bracket and the closing one is added here: "Internal error [" and
// "x" give "Internal error [x]".
void TBaseThread::LogError(std::string_view Prefix, std::string_view Message) {
    LogEntry(leError, lcError, std::string(Prefix) + std::string(Message) + "]");
}

}  // namespace rezezo
