/*
 * Exchanges framed messages with a server on the loopback address, leaving version, level, cipher
 * and raw bytes to the caller. Send gathers items in Buffer, encodes them there and passes the
 * bytes to SendRaw. Receive fills Received, copies it to Wire, decodes it in place and sets Items
 * over the decoded payload, so a reply's items should be read before the next Receive. One cipher
 * context serves both directions. RawMessage and DeflatedZeros build bytes without the frame
 * encoder.
 */
#include "engine/server/testing/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/little_endian.h"
#include "engine/core/md5.h"
#include "engine/core/remote/remote_transfer.h"

namespace rezezo::server::testing {

TRawClient::TRawClient() = default;

TRawClient::~TRawClient() {
    if (Cipher) FreeCryptoContext(Cipher, CipherSize);
}

bool TRawClient::Connect(std::uint16_t Port) {
    // Without a source address the socket class connects by itself; otherwise a plain descriptor
    // is made, because the local address has to be bound before connecting.
    if (SourceAddress.empty()) return Socket.Open("", "127.0.0.1", Port, "", 5000);
    const int Descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Descriptor < 0) return false;
    sockaddr_in Local{};
    // The local port stays 0, so the system picks a free one and only the address is fixed.
    Local.sin_family = AF_INET;
    sockaddr_in Server{};
    Server.sin_family = AF_INET;
    Server.sin_port = htons(Port);
    if (::inet_pton(AF_INET, SourceAddress.c_str(), &Local.sin_addr) != 1 ||
        ::inet_pton(AF_INET, "127.0.0.1", &Server.sin_addr) != 1 ||
        ::bind(Descriptor, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)) != 0 ||
        ::connect(Descriptor, reinterpret_cast<sockaddr*>(&Server), sizeof(Server)) != 0) {
        ::close(Descriptor);
        return false;
    }
    // Up to here this function owns the descriptor, which is why the failure path closes it by
    // hand.
    Socket.Adopt(Descriptor);
    return true;
}

void TRawClient::UseCipher(const std::string& Password) {
    if (Cipher) FreeCryptoContext(Cipher, CipherSize);
    // Cleared at once, so that an empty password leaves messages plain and the destructor does not
    // free the old context again.
    Cipher = nullptr;
    if (Password.empty()) return;
    TMD5Digest Key{};
    MD5DigestString(Password, Key);
    Engine().CryptoInit(Key.data(), std::int32_t(Key.size()), Cipher, CipherSize);
}

bool TRawClient::Send(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Items) {
    TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    if (Items) Items(Writer);
    TRemoteEncodeOptions Options;
    Options.Code = Code;
    Options.Level = Level;
    Options.PeerVersion = Version;
    Options.Digest = Engine().SignatureDigest();
    Options.Cipher = Cipher;
    TRemoteMessageHeader Sent;
    // On an overflow or a failed encode nothing is sent, and SentSize keeps the value of the
    // message before.
    if (Writer.Overflowed() || !EncodeMessage(Buffer, Writer.PayloadSize(), Options, Sent)) return false;
    return SendRaw(Buffer.data(), Sent.TotalSize);
}

bool TRawClient::SendRaw(const void* Bytes, std::size_t Count) {
    // Set before the transfer, so it holds the intended size even when sending fails.
    SentSize = Count;
    TRemoteTransferOptions Options;
    Options.TimeoutMs = 5000;
    return SendMessageBytes(Socket, static_cast<const std::uint8_t*>(Bytes), Count, Options);
}

// For 2.5 MiB (2621440 bytes) Whole is 2: one flushed piece with the header, one copy of its run,
// then the remaining 524288 zeros finish the stream. The check value is 2621440 mod 65521 = 600 in
// the high half and 1 in the low, stored as 02 58 00 01.
std::vector<std::uint8_t> DeflatedZeros(std::uint64_t Size) {
    // A MiB of zeros deflated and fully flushed is a run of whole bytes that
    // needs nothing before it: the stream repeats that run, deflates what
    // is left, and ends with the check value of all the zeros (for N zero
    // bytes Adler-32 is N mod 65521 in its high half and 1 in its low).
    constexpr std::size_t Piece = 1 << 20;
    const std::vector<std::uint8_t> Zeros(Piece, 0);
    z_stream Stream{};
    deflateInit(&Stream, 9);
    const auto Deflate = [&](std::size_t Count, int Flush) {
        std::vector<std::uint8_t> Chunk(deflateBound(&Stream, uLong(Count)) + 64);
        Stream.next_in = const_cast<Bytef*>(Zeros.data());
        Stream.avail_in = uInt(Count);
        Stream.next_out = Chunk.data();
        Stream.avail_out = uInt(Chunk.size());
        deflate(&Stream, Flush);
        // The chunk was sized for the largest output; what deflate left unused is cut off.
        Chunk.erase(Chunk.end() - std::ptrdiff_t(Stream.avail_out), Chunk.end());
        return Chunk;
    };
    std::vector<std::uint8_t> Out;
    const std::uint64_t Whole = Size / Piece;
    if (Whole > 0) {
        Out = Deflate(Piece, Z_FULL_FLUSH);
        // A zlib stream carries its header once, so the repeated run must not bring it along.
        const std::vector<std::uint8_t> Run(Out.begin() + 2, Out.end());  // without the 2-byte header
        Out.reserve(Out.size() + Run.size() * std::size_t(Whole - 1) + 64);
        for (std::uint64_t I = 1; I < Whole; ++I) Out.insert(Out.end(), Run.begin(), Run.end());
    }
    const std::vector<std::uint8_t> Last = Deflate(std::size_t(Size % Piece), Z_FINISH);
    Out.insert(Out.end(), Last.begin(), Last.end());
    deflateEnd(&Stream);
    const std::uint32_t Check = std::uint32_t((Size % 65521) << 16 | 1);
    // zlib computed its check value only over the zeros it was given, not over the copied runs, so
    // the last four bytes are replaced, the low byte going last.
    for (int I = 0; I < 4; ++I) Out[Out.size() - 1 - std::size_t(I)] = std::uint8_t(Check >> (8 * I));
    return Out;
}

std::vector<std::uint8_t> TRawClient::RawMessage(std::uint16_t Code, std::uint8_t Compression,
                                                 const std::vector<std::uint8_t>& Payload,
                                                 std::uint32_t TotalSize) {
    TRemoteMessageHeader Header;
    Header.Digest = Engine().SignatureDigest();
    Header.Code = Code;
    Header.Compression = Compression;
    Header.PayloadSize = std::uint32_t(Payload.size());
    const std::size_t Plain = RemoteHeaderSize + Payload.size();
    // A given TotalSize goes into the header as it is, even when it disagrees with the bytes
    // returned. With 0 the size is rounded up to a multiple of 8: a header and payload of 45 bytes
    // give 48, the last three being zeros.
    Header.TotalSize = TotalSize ? TotalSize : std::uint32_t((Plain + 7) / 8 * 8);
    std::vector<std::uint8_t> Bytes(std::max<std::size_t>(Plain, (Plain + 7) / 8 * 8), 0);
    Header.Put(Bytes.data());
    std::copy(Payload.begin(), Payload.end(), Bytes.begin() + RemoteHeaderSize);
    return Bytes;
}

bool TRawClient::Receive(std::uint32_t TimeoutMs) {
    TRemoteFrameReceiver Receiver(Received, TRemoteFrameLimits{});
    Receiver.AcceptDigest(Engine().SignatureDigest());
    TRemoteTransferOptions Options;
    Options.IdleTimeoutMs = TimeoutMs;
    Options.TimeoutMs = TimeoutMs;
    if (ReceiveMessageBytes(Socket, Receiver, Options) != RemoteReceiveComplete) return false;
    // Copied before decoding, which changes Received in place. If decoding fails, Wire already
    // holds the new bytes, but Header and Plain still belong to the reply before.
    Wire.assign(Received.begin(), Received.begin() + Receiver.TotalSize());
    const TRemoteDecoded Decoded = DecodeMessage(Received, Cipher, TRemoteFrameLimits{});
    if (!Decoded) return false;
    // Inflating can carry the content past the size on the wire, and padding can leave it short of
    // it, so the longer of the two is kept.
    Plain.assign(Received.begin(), Received.begin() + std::max(Wire.size(), Decoded.ContentEnd));
    Header = Decoded.Header;
    Items = TRemoteItemReader(
        std::span<const std::uint8_t>(Received).subspan(RemoteHeaderSize, Decoded.ContentEnd - RemoteHeaderSize));
    return true;
}

// Reading uses up Items, so call this once per reply. The result has eight texts and up to two
// numbers after them.
std::vector<std::string> TRawClient::ErrorTexts() {
    std::vector<std::string> Texts;
    for (int i = 0; i < 8; ++i) Texts.push_back(Items.ReadText());
    if (Items.ItemsLeft()) Texts.push_back(std::to_string(Items.ReadInteger<std::int32_t>()));
    if (Items.ItemsLeft()) Texts.push_back(std::to_string(Items.ReadInteger<std::int32_t>()));
    return Texts;
}

bool TRawClient::ClosedWithin(std::uint32_t TimeoutMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < Deadline) {
        // Waiting in steps of 50 ms lets the deadline be checked between them; the last step may
        // run past it by that much.
        if (!Socket.WaitForData(50)) continue;
        std::uint8_t Byte = 0;
        return Socket.ReceiveBuffer(&Byte, 1) == 0;  // a byte is a reply: not a silent close
    }
    return false;
}

bool TRawClient::SilentFor(std::uint32_t TimeoutMs) {
    // The connection is looked at only after the full wait, so the answer describes its state at
    // the end.
    return !Socket.WaitForData(TimeoutMs) && Socket.IsConnected();
}

}  // namespace rezezo::server::testing
