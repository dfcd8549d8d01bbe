// TScriptedPeer: the other end of a remote session in tests. It listens on
// 127.0.0.1 at a free port and runs a script of steps on its own thread:
// accept, send raw bytes in a chosen split with pauses, receive and decode
// a request as the server does, answer with a reply, stall, close. Every
// request it decoded is recorded. It frames messages with the same codec
// as both real ends, so it can also send what no real server sends
// (hostile frames, old versions).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"
#include "platform/os/os_socket.h"

namespace korvex::testing {

using TPeerItems = std::vector<std::vector<std::uint8_t>>;

// How the bytes of a raw send are cut into send calls.
struct TPeerSplit {
    std::vector<std::size_t> Pieces;     // sizes of successive sends, the last repeated; none: one send
    std::uint32_t RandomSeed = 0;        // not 0: random pieces of 1 to 4,096 bytes from this seed
    std::vector<std::size_t> PauseAfter;  // byte counts after which the peer pauses
    std::uint32_t PauseMs = 0;

    static TPeerSplit OneByte() { return {{1}, 0, {}, 0}; }
    static TPeerSplit Random(std::uint32_t Seed) { return {{}, Seed, {}, 0}; }
    static TPeerSplit Pauses(std::vector<std::size_t> After, std::uint32_t Ms) { return {{}, 0, std::move(After), Ms}; }
};

// A message as the codec frames it: the items, code and level, for a peer
// of PeerVersion, with the digest of the default signature unless one is
// given; enciphered when Cipher is set.
struct TPeerMessage {
    std::uint16_t Code = 0;
    TPeerItems Items;
    std::uint8_t Level = 0;
    std::uint32_t PeerVersion = 42600;
    const rezezo::TMD5Digest* Digest = nullptr;
};
rezezo::TByteBuffer EncodePeerMessage(const TPeerMessage& Message, void* Cipher = nullptr,
                                      const rezezo::TRemoteFrameLimits& Limits = {});

// Items of single values, as both ends write them.
template <class T>
std::vector<std::uint8_t> PeerInteger(T Value) {
    std::vector<std::uint8_t> Bytes(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) Bytes[i] = std::uint8_t(std::uint64_t(Value) >> (8 * i));
    return Bytes;
}
inline std::vector<std::uint8_t> PeerText(const std::string& Text) { return {Text.begin(), Text.end()}; }

// The items a message writer puts into a message (Fill gets the writer), as
// a peer sends or compares them.
template <class Fill>
TPeerItems WrittenPeerItems(Fill F) {
    rezezo::TByteBuffer Buffer;
    rezezo::TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    F(Writer);
    rezezo::TRemoteItemReader Reader(std::span<const std::uint8_t>(Buffer.data(), rezezo::RemoteHeaderSize + Writer.PayloadSize())
                                         .subspan(rezezo::RemoteHeaderSize));
    TPeerItems Items;
    std::span<const std::uint8_t> Item;
    while (Reader.TryReadItemView(Item)) Items.emplace_back(Item.begin(), Item.end());
    return Items;
}

// A reader over Items, as a handler reads a decoded message's items.
class TPeerItemReader {
public:
    explicit TPeerItemReader(const TPeerItems& Items);
    TPeerItemReader(const TPeerItemReader&) = delete;
    TPeerItemReader& operator=(const TPeerItemReader&) = delete;
    rezezo::TRemoteItemReader& operator*() { return Reader; }

private:
    rezezo::TByteBuffer Buffer;
    rezezo::TRemoteItemReader Reader;
};

// A request the peer received and decoded.
struct TPeerRequest {
    rezezo::TRemoteMessageHeader Header;  // plain; PayloadSize as decoded
    std::uint32_t TotalSize = 0;
    std::uint8_t Used = 0;
    std::uint8_t Wanted = 0;
    TPeerItems Items;
};

class TScriptedPeer {
public:
    // Listens at once; the script runs from Start.
    TScriptedPeer();
    // Stops a stall, waits for the script and closes.
    ~TScriptedPeer();
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    std::uint16_t Port() const { return Listener.BoundPort(); }
    // A client socket connected to this peer.
    std::unique_ptr<korvex::os::TDataSocket> Connect() const;

    // Before Start: the receive buffer of the accepted socket (a peer that
    // does not read then fills quickly), the cipher of both directions
    // (from the MD5 digest of Password), and the limits of decoding.
    void SetReceiveBufferSize(int Bytes);
    void SetCipherPassword(const std::string& Password);
    void SetLimits(const rezezo::TRemoteFrameLimits& Limits) { Limits_ = Limits; }

    // ---- Steps ----
    TScriptedPeer& Accept();
    TScriptedPeer& SendRaw(rezezo::TByteBuffer Bytes, TPeerSplit Split = {});
    // Receives and decodes one request (server direction) and records it.
    TScriptedPeer& ReceiveRequest();
    // Encodes and sends a reply (with the peer's cipher when set).
    TScriptedPeer& Reply(TPeerMessage Message, TPeerSplit Split = {});
    // Encodes and sends the reply Make builds, when the step runs, from the
    // requests received so far (a peer that echoes what it was sent).
    TScriptedPeer& ReplyFrom(std::function<TPeerMessage(const std::vector<TPeerRequest>&)> Make);
    // Reads the first Count bytes of what the client sends, undecoded (a
    // peer that cuts a request short closes next).
    TScriptedPeer& ReceiveBytes(std::size_t Count);
    TScriptedPeer& Stall(std::uint32_t Milliseconds);
    // Waits until Condition holds (asked every 10 ms), for at most
    // TimeoutMs; the step fails when it never does.
    TScriptedPeer& WaitUntil(std::function<bool()> Condition, std::uint32_t TimeoutMs = 10000);
    TScriptedPeer& Close();

    void Start();
    // Waits for the script's end; true when every step succeeded.
    bool Finish(std::uint32_t TimeoutMs = 30000);
    std::string Failure() const;
    std::vector<TPeerRequest> Requests() const;
    // Connections accepted, and the requests decoded with a given code.
    int Accepts() const;
    int RequestCount(std::uint16_t Code) const;

    // ---- Session steps ----
    // Accepts, reads the connect request and answers it with SessionID,
    // ServerVersion (the extra u32 from 42300 on) and a text.
    TScriptedPeer& AcceptConnect(std::uint32_t SessionID = 7, std::uint64_t ServerVersion = 42600);
    // Accepts, reads the reconnect request and answers 0.
    TScriptedPeer& AcceptReconnect();
    // Reads a request and answers with Code and Items (peer version 42600).
    TScriptedPeer& Answer(std::uint16_t Code = 0, TPeerItems Items = {});
    // Reads requests, recording pings without an answer, until one that
    // is not a ping, and answers that one with Code.
    TScriptedPeer& AnswerAmidPings(std::uint16_t Code = 0);

private:
    using TStep = std::function<bool(TScriptedPeer&)>;
    bool ReceiveOne();
    bool SendSplit(const rezezo::TByteBuffer& Bytes, const TPeerSplit& Split);
    bool Pause(std::uint32_t Milliseconds);  // false when told to stop
    void Fail(const std::string& Text);
    void Run();

    korvex::os::TListenSocket Listener;
    std::unique_ptr<korvex::os::TDataSocket> Peer;
    void* Cipher = nullptr;
    std::int32_t CipherSize = 0;
    rezezo::TRemoteFrameLimits Limits_;
    std::vector<TStep> Steps;
    std::thread Runner;

    mutable std::mutex Mutex;
    std::condition_variable Changed;
    bool Stopping = false;  // guarded by Mutex
    bool Done = false;
    int Accepts_ = 0;
    std::string Failure_;
    std::vector<TPeerRequest> Requests_;
};

}  // namespace korvex::testing
