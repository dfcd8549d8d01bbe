/*
 * Runs a script of queued steps on one thread, in order, until a step returns false or throws. The
 * builder methods only append closures to Steps, which the thread reads without a lock, so the
 * script must be complete before Start. Requests come in through ReceiveOne, which receives,
 * decodes, copies and records them; encoded replies go out through EncodePeerMessage and
 * SendSplit. Peer and Cipher belong to the script thread while it runs, whereas Mutex guards what
 * the test's thread also touches: the stop and done flags, the accept count, the failure text and
 * the recorded requests.
 */
#include "engine/core/remote/testing/scripted_peer.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/remote/remote_items.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/remote_transfer.h"

namespace korvex::testing {

// Writes the items into the member Buffer and then reads them back from just past the header
// space. The reader is made after the last write, because a write may grow the buffer and move its
// storage.
TPeerItemReader::TPeerItemReader(const TPeerItems& Items) {
    rezezo::TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    for (const auto& Item : Items) Writer.WriteItem(Item.data(), std::uint32_t(Item.size()));
    Reader = rezezo::TRemoteItemReader(
        std::span<const std::uint8_t>(Buffer.data(), rezezo::RemoteHeaderSize + Writer.PayloadSize())
            .subspan(rezezo::RemoteHeaderSize));
}

using namespace rezezo;

namespace {

// Limits each single wait, not a whole step: a receive in several reads may take this long for
// every one of them.
constexpr std::uint32_t PeerWaitMs = 10000;

TMD5Digest DefaultDigest() {
    TMD5Digest Digest;
    MD5DigestString(DefaultEngineSignature, Digest);
    return Digest;
}

}  // namespace

// Returns an empty buffer when the items exceed the limit or the encoding fails; the reply steps
// turn that into a failure.
TByteBuffer EncodePeerMessage(const TPeerMessage& Message, void* Cipher, const TRemoteFrameLimits& Limits) {
    TByteBuffer Buffer;
    TRemoteItemWriter Writer(Buffer);
    Writer.Begin(Limits.MaxMessageSize);
    for (const auto& Item : Message.Items) Writer.WriteItem(Item.data(), std::uint32_t(Item.size()));
    TRemoteEncodeOptions Options;
    Options.Code = Message.Code;
    Options.Level = Message.Level;
    Options.PeerVersion = Message.PeerVersion;
    Options.Digest = Message.Digest != nullptr ? *Message.Digest : DefaultDigest();
    Options.Cipher = Cipher;
    Options.Limits = Limits;
    TRemoteMessageHeader Header;
    if (Writer.Overflowed() || !EncodeMessage(Buffer, Writer.PayloadSize(), Options, Header)) return {};
    Buffer.resize(Header.TotalSize);
    return Buffer;
}

TScriptedPeer::TScriptedPeer() { Listener.Listen("127.0.0.1", 0); }

// Stops the script before joining it: the flag ends a pause or a message receive early. The cipher
// is freed only after the join, since steps use it until the thread ends.
TScriptedPeer::~TScriptedPeer() {
    {
        // Set under the mutex, so that a Pause that has just checked the flag and is about to
        // sleep cannot miss the notification.
        std::lock_guard<std::mutex> Guard(Mutex);
        Stopping = true;
    }
    Changed.notify_all();
    Listener.Shutdown();
    if (Runner.joinable()) Runner.join();
    if (Cipher != nullptr && CipherSize > 0) FreeCryptoContext(Cipher, CipherSize);
}

// Can succeed before the Accept step runs, because the system queues connections on a listening
// socket. Returns null when the connection cannot be opened.
std::unique_ptr<korvex::os::TDataSocket> TScriptedPeer::Connect() const {
    auto Socket = std::make_unique<korvex::os::TDataSocket>();
    if (!Socket->Open("", "127.0.0.1", Port(), "", PeerWaitMs)) return nullptr;
    return Socket;
}

void TScriptedPeer::SetReceiveBufferSize(int Bytes) {
    // Set on the listener so that the accepted socket's window is small
    // from its first byte.
    Listener.SetAcceptedReceiveBufferSize(Bytes);
    // Listening again on port 0 lets the system choose a port anew, so Port() must be read after
    // this call.
    Listener.Listen("127.0.0.1", 0);
}

void TScriptedPeer::SetCipherPassword(const std::string& Password) {
    TMD5Digest Digest;
    MD5DigestString(Password, Digest);
    Engine().CryptoInit(Digest.data(), std::int32_t(Digest.size()), Cipher, CipherSize);
}

TScriptedPeer& TScriptedPeer::Accept() {
    Steps.push_back([](TScriptedPeer& Self) {
        Self.Peer = Self.Listener.Accept(PeerWaitMs);
        if (!Self.Peer) Self.Fail("accept failed");
        // Locked only after Fail, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> Guard(Self.Mutex);
        if (Self.Peer) ++Self.Accepts_;
        return Self.Peer != nullptr;
    });
    return *this;
}

TScriptedPeer& TScriptedPeer::SendRaw(TByteBuffer Bytes, TPeerSplit Split) {
    Steps.push_back([Bytes = std::move(Bytes), Split](TScriptedPeer& Self) { return Self.SendSplit(Bytes, Split); });
    return *this;
}

TScriptedPeer& TScriptedPeer::ReceiveRequest() {
    Steps.push_back([](TScriptedPeer& Self) { return Self.ReceiveOne(); });
    return *this;
}

// Queues two steps, a receive loop and a reply. For ping, ping, request it records three requests
// and sends one answer.
TScriptedPeer& TScriptedPeer::AnswerAmidPings(std::uint16_t Code) {
    Steps.push_back([](TScriptedPeer& Self) {
        for (;;) {
            if (!Self.ReceiveOne()) return false;
            // Released at the end of each round, as ReceiveOne locks the mutex itself.
            std::lock_guard<std::mutex> Guard(Self.Mutex);
            if (Self.Requests_.back().Header.Code != REQUEST_PING) return true;
        }
    });
    return Reply({Code, {}, 0, 42600});
}

bool TScriptedPeer::ReceiveOne() {
    TScriptedPeer& Self = *this;
    {
        // Fail returns nothing; the comma operator makes the step's result false.
        if (!Self.Peer) return Self.Fail("receive without a connection"), false;
        TByteBuffer Buffer;
        TRemoteFrameReceiver Receiver(Buffer, Self.Limits_);
        // Either digest is accepted: that of the default signature or the engine's current one.
        Receiver.AcceptDigest(DefaultDigest());
        Receiver.AcceptDigest(Engine().SignatureDigest());
        TRemoteTransferOptions Options;
        Options.TimeoutMs = PeerWaitMs;
        Options.IdleTimeoutMs = PeerWaitMs;
        // Asked during the receive and locks Mutex, so ReceiveMessageBytes must be called without
        // holding it.
        Options.Cancel = [&Self] {
            std::lock_guard<std::mutex> Guard(Self.Mutex);
            return Self.Stopping;
        };
        const int Result = ReceiveMessageBytes(*Self.Peer, Receiver, Options);
        if (Result != RemoteReceiveComplete)
            return Self.Fail(std::string("request not received: ") + RemoteRefusalName(Receiver.Refusal())), false;
        TPeerRequest Request;
        Request.TotalSize = Receiver.TotalSize();
        const TRemoteDecoded Decoded = DecodeMessage(Buffer, Self.Cipher, Self.Limits_);
        if (!Decoded)
            return Self.Fail(std::string("request not decoded: ") + RemoteRefusalName(Decoded.Refusal)), false;
        Request.Header = Decoded.Header;
        Request.Used = Decoded.Used;
        Request.Wanted = Decoded.Wanted;
        // The items end at ContentEnd, not at the end of the buffer. They are copied, since the
        // views point into the local Buffer.
        TRemoteItemReader Reader(std::span<const std::uint8_t>(Buffer.data(), Decoded.ContentEnd).subspan(RemoteHeaderSize));
        std::span<const std::uint8_t> Item;
        while (Reader.TryReadItemView(Item)) Request.Items.emplace_back(Item.begin(), Item.end());
        std::lock_guard<std::mutex> Guard(Self.Mutex);
        Self.Requests_.push_back(std::move(Request));
        return true;
    }
}

TScriptedPeer& TScriptedPeer::Reply(TPeerMessage Message, TPeerSplit Split) {
    // Encoding waits until the step runs, so a cipher or limits set after this call but before
    // Start still apply. Message.Digest is copied as a pointer; the digest it points to must
    // outlive the script.
    Steps.push_back([Message = std::move(Message), Split](TScriptedPeer& Self) {
        const TByteBuffer Bytes = EncodePeerMessage(Message, Self.Cipher, Self.Limits_);
        if (Bytes.empty()) return Self.Fail("reply over the limit"), false;
        return Self.SendSplit(Bytes, Split);
    });
    return *this;
}

TScriptedPeer& TScriptedPeer::ReplyFrom(std::function<TPeerMessage(const std::vector<TPeerRequest>&)> Make) {
    Steps.push_back([Make = std::move(Make)](TScriptedPeer& Self) {
        // Make gets a copy of the requests and runs without the mutex held, so it may call the
        // peer's own accessors.
        const TByteBuffer Bytes = EncodePeerMessage(Make(Self.Requests()), Self.Cipher, Self.Limits_);
        if (Bytes.empty()) return Self.Fail("reply over the limit"), false;
        return Self.SendSplit(Bytes, {});
    });
    return *this;
}

TScriptedPeer& TScriptedPeer::ReceiveBytes(std::size_t Count) {
    Steps.push_back([Count](TScriptedPeer& Self) {
        if (!Self.Peer) return Self.Fail("receive without a connection"), false;
        std::vector<std::uint8_t> Buffer(4096);
        for (std::size_t Got = 0; Got < Count;) {
            if (!Self.Peer->WaitForData(PeerWaitMs)) return Self.Fail("bytes not received"), false;
            // Never asks for more than is still due, so later bytes stay in the socket. For a
            // Count of 10,000 and full reads, the sizes are 4,096, 4,096 and 1,808.
            const std::size_t Read = Self.Peer->ReceiveBuffer(Buffer.data(), std::min(Buffer.size(), Count - Got));
            if (Read == 0) return Self.Fail("connection closed before the bytes came"), false;
            Got += Read;
        }
        return true;
    });
    return *this;
}

TScriptedPeer& TScriptedPeer::Stall(std::uint32_t Milliseconds) {
    Steps.push_back([Milliseconds](TScriptedPeer& Self) { return Self.Pause(Milliseconds); });
    return *this;
}

TScriptedPeer& TScriptedPeer::Close() {
    Steps.push_back([](TScriptedPeer& Self) {
        // Peer stays set after closing; a later Accept step replaces it.
        if (Self.Peer) Self.Peer->Close();
        return true;
    });
    return *this;
}

// Cuts Bytes by seed, by list or not at all, the seed taking precedence. Pieces {3, 5} send 12
// bytes as 3, 5 and 4. With Pieces {4} and a pause after 6, the sends are 4, 2, pause, 4 and 2.
bool TScriptedPeer::SendSplit(const TByteBuffer& Bytes, const TPeerSplit& Split) {
    if (!Peer) return Fail("send without a connection"), false;
    std::mt19937 Random(Split.RandomSeed);
    std::size_t Sent = 0;
    std::size_t PieceIndex = 0;
    while (Sent < Bytes.size()) {
        std::size_t Piece = Bytes.size() - Sent;
        if (Split.RandomSeed != 0) {
            Piece = std::uniform_int_distribution<std::size_t>(1, 4096)(Random);
        } else if (!Split.Pieces.empty()) {
            Piece = Split.Pieces[std::min(PieceIndex++, Split.Pieces.size() - 1)];
        }
        // A pause point cuts the piece there.
        for (const std::size_t After : Split.PauseAfter)
            if (After > Sent && After < Sent + Piece) Piece = After - Sent;
        // A random or listed size may run past the end of the message.
        Piece = std::min(Piece, Bytes.size() - Sent);
        if (Peer->SendBuffer(Bytes.data() + Sent, Piece, PeerWaitMs) != Piece)
            return Fail("send failed"), false;
        Sent += Piece;
        // Checked after the send, so a pause point equal to the full size pauses after the last
        // byte, and one of 0 has no effect.
        if (std::find(Split.PauseAfter.begin(), Split.PauseAfter.end(), Sent) != Split.PauseAfter.end() &&
            !Pause(Split.PauseMs))
            return false;
    }
    return true;
}

// Counts the pauses of 10 ms rather than reading a clock, and asks before it checks the limit.
// With a TimeoutMs of 25 the condition is asked at 0, 10, 20 and 30, then the step fails.
// Condition runs on the script thread.
TScriptedPeer& TScriptedPeer::WaitUntil(std::function<bool()> Condition, std::uint32_t TimeoutMs) {
    Steps.push_back([Condition = std::move(Condition), TimeoutMs](TScriptedPeer& Self) {
        for (std::uint32_t Waited = 0; !Condition(); Waited += 10) {
            if (Waited >= TimeoutMs) {
                Self.Fail("the awaited condition never held");
                return false;
            }
            if (!Self.Pause(10)) return false;
        }
        return true;
    });
    return *this;
}

bool TScriptedPeer::Pause(std::uint32_t Milliseconds) {
    std::unique_lock<std::mutex> Guard(Mutex);
    Changed.wait_for(Guard, std::chrono::milliseconds(Milliseconds), [this] { return Stopping; });
    return !Stopping;
}

// Keeps the first reason only, so a later failure cannot hide the cause. Callers must not hold
// Mutex.
void TScriptedPeer::Fail(const std::string& Text) {
    std::lock_guard<std::mutex> Guard(Mutex);
    if (Failure_.empty()) Failure_ = Text;
}

void TScriptedPeer::Start() { Runner = std::thread([this] { Run(); }); }

// An exception leaving the thread function would end the process, so it becomes a failure text.
// Done is set after a failed step too, which lets Finish return without using up its time-out.
void TScriptedPeer::Run() {
    try {
        for (const TStep& Step : Steps)
            if (!Step(*this)) break;
    } catch (const std::exception& E) {
        Fail(std::string("step raised: ") + E.what());
    }
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Done = true;
    }
    Changed.notify_all();
}

bool TScriptedPeer::Finish(std::uint32_t TimeoutMs) {
    std::unique_lock<std::mutex> Guard(Mutex);
    if (!Changed.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [this] { return Done; })) {
        // Written directly because Guard already holds the mutex that Fail would lock. The text
        // stays, so a later Finish returns false even if the script has ended by then.
        if (Failure_.empty()) Failure_ = "script did not finish";
        return false;
    }
    return Failure_.empty();
}

std::string TScriptedPeer::Failure() const {
    std::lock_guard<std::mutex> Guard(Mutex);
    return Failure_;
}

// Returns a copy, as the script thread may append to the vector at any time.
std::vector<TPeerRequest> TScriptedPeer::Requests() const {
    std::lock_guard<std::mutex> Guard(Mutex);
    return Requests_;
}

int TScriptedPeer::Accepts() const {
    std::lock_guard<std::mutex> Guard(Mutex);
    return Accepts_;
}

int TScriptedPeer::RequestCount(std::uint16_t Code) const {
    std::lock_guard<std::mutex> Guard(Mutex);
    return int(std::count_if(Requests_.begin(), Requests_.end(),
                             [Code](const TPeerRequest& R) { return R.Header.Code == Code; }));
}

// Writes the connect reply with the session's own writer and splits it back into the items Answer
// takes. ServerVersion goes only into those items; the frame is still encoded for peer version
// 42600.
TScriptedPeer& TScriptedPeer::AcceptConnect(std::uint32_t SessionID, std::uint64_t ServerVersion) {
    TByteBuffer Items;
    TRemoteItemWriter Writer(Items);
    Writer.Begin();
    WriteConnectReply(Writer, {SessionID, ServerVersion, 3, "REZEZOVCLSTD"});
    TRemoteItemReader Reader(std::span<const std::uint8_t>(Items.data(), RemoteHeaderSize + Writer.PayloadSize())
                                 .subspan(RemoteHeaderSize));
    TPeerItems Reply;
    std::span<const std::uint8_t> Item;
    while (Reader.TryReadItemView(Item)) Reply.emplace_back(Item.begin(), Item.end());
    return Accept().Answer(0, std::move(Reply));
}

TScriptedPeer& TScriptedPeer::AcceptReconnect() { return Accept().Answer(0); }

TScriptedPeer& TScriptedPeer::Answer(std::uint16_t Code, TPeerItems Items) {
    return ReceiveRequest().Reply({Code, std::move(Items), 0, 42600});
}

}  // namespace korvex::testing
