// The frame codec: pure functions over byte buffers, no socket, no session.
// The client session and the server's connection thread both call it, so
// neither end has header, compression-byte, padding or cipher code of its
// own. The layout and the limits are in remote_frame_format.h.
//
// The API, for either end:
//   sending:   items go into a buffer from offset 27 (TRemoteItemWriter),
//              EncodeMessage finishes the message in place (compression,
//              header, zero padding, cipher) and SendMessageBytes sends it
//              (remote_transfer.h);
//   receiving: ReceiveMessageBytes drives a TRemoteFrameReceiver over a
//              socket to one whole message, DecodeMessage deciphers and
//              inflates it in place, and TRemoteItemReader reads its items
//              up to the content end.
// A refusal of the receiver or the decoder is a reason (TRemoteRefusal),
// never an exception; the caller decides what its end raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/md5.h"
#include "engine/core/remote/remote_frame_format.h"
#include "engine/core/zlib_compression.h"

namespace rezezo {

// The 27 header bytes, field by field.
struct TRemoteMessageHeader {
    TMD5Digest Digest{};
    std::uint32_t TotalSize = 0;
    std::uint8_t Compression = 0;
    std::uint16_t Code = 0;
    std::uint32_t PayloadSize = 0;

    void Put(std::uint8_t* Out) const;  // RemoteHeaderSize bytes
    static TRemoteMessageHeader Get(const std::uint8_t* In);
};

enum class TRemoteRefusal : std::uint8_t {
    None,
    // Receiving (result 2 of a receive):
    BadDigest,         // the first 16 bytes are no accepted signature digest
    BadTotalSize,      // below the minimum, not a multiple of 8, or over the limit
    PeerClosed,        // the connection ended inside the message
    Stalled,           // no byte for the stall limit once the message had started
    DeadlinePassed,    // the whole message took longer than its deadline
    Cancelled,         // the caller's cancel predicate said stop
    SocketFailed,      // the socket failed
    // Decoding (a whole message that cannot be used):
    BadPayloadSize,    // more than total - 27
    BadCompressionByte,  // above the limit's highest byte
    DecompressionFailed,  // damaged, or its plain size would pass the limit
};

const char* RemoteRefusalName(TRemoteRefusal Refusal);
// A reason of the decoder: the stream was in step, the message was not.
constexpr bool IsDecodeRefusal(TRemoteRefusal Refusal) {
    return Refusal == TRemoteRefusal::BadPayloadSize || Refusal == TRemoteRefusal::BadCompressionByte ||
           Refusal == TRemoteRefusal::DecompressionFailed;
}

// Buffer grown to hold Needed bytes, its size a multiple of 64 KiB, the
// grown part zero-filled; never shrinks. Allocates exactly the new size,
// or, Amortized (a writer appending many items), at least twice the old
// capacity.
void GrowRemoteBuffer(TByteBuffer& Buffer, std::size_t Needed, bool Amortized = false);
// Back to one 64 KiB step, the memory beyond it freed.
void ShrinkRemoteBuffer(TByteBuffer& Buffer);

// The level U a payload is compressed at, for the configured level C and
// the peer's version (the small-payload rule from 41100 on).
std::uint8_t ChooseCompressionLevel(std::uint32_t PayloadSize, std::uint8_t C, std::uint32_t PeerVersion);

struct TRemoteEncodeOptions {
    std::uint16_t Code = 0;
    std::uint8_t Level = 0;          // C, 0-9
    std::uint32_t PeerVersion = 0;   // the other end's version, for the level rule
    TMD5Digest Digest{};             // the sender's signature digest
    void* Cipher = nullptr;          // the session cipher's context, or none
    TRemoteFrameLimits Limits;
};

// Finishes the message whose PayloadSize bytes of items lie in Buffer from
// offset 27: compresses them at the chosen level, writes the header, pads
// with zeros to the total and enciphers from offset 20 when a cipher is
// given. Header gets the plain header. False, before anything is changed,
// when the total or the plain size would pass the limit; a level above 9
// raises 15001 first, as does a compression that fails.
bool EncodeMessage(TByteBuffer& Buffer, std::uint32_t PayloadSize, const TRemoteEncodeOptions& Options,
                   TRemoteMessageHeader& Header);

// Takes the bytes of one message as they arrive, into Buffer. It asks for
// exactly the bytes still missing, so it never reads into the next message;
// checks the digest once 16 bytes are in and the total once 20 are; and
// holds what arrived in 64 KiB steps, never sized from a claim: past the
// first 64 KiB the bytes wait in steps of their own, gathered into Buffer
// once the message is whole (no copying over and over as it grows).
class TRemoteFrameReceiver {
public:
    TRemoteFrameReceiver(TByteBuffer& Buffer, const TRemoteFrameLimits& Limits);
    TRemoteFrameReceiver(const TRemoteFrameReceiver&) = delete;
    TRemoteFrameReceiver& operator=(const TRemoteFrameReceiver&) = delete;

    // Digests a message may start with; none accepted at first.
    void AcceptDigest(const TMD5Digest& Digest);
    // Ready for the next message (the accepted digests stay).
    void Reset();

    // Bytes still missing up to the next check, or to the end; 0 when the
    // message is complete or refused.
    std::size_t Missing() const;
    // Room in Buffer for the next at most MaxBytes (and Missing) bytes.
    std::span<std::uint8_t> NextSpace(std::size_t MaxBytes = RemotePieceSize);
    // Count bytes were written at the start of the last NextSpace.
    void Advance(std::size_t Count);
    // Copies what the message still lacks from Bytes; the count taken.
    std::size_t Feed(std::span<const std::uint8_t> Bytes);
    // The transfer driver's own reasons (peer closed, stall, ...).
    void Refuse(TRemoteRefusal Reason);

    bool Started() const { return BytesIn_ > 0; }
    bool Complete() const { return TotalSize_ != 0 && BytesIn_ == TotalSize_ && Refusal_ == TRemoteRefusal::None; }
    TRemoteRefusal Refusal() const { return Refusal_; }
    std::size_t BytesIn() const { return BytesIn_; }
    std::uint32_t TotalSize() const { return TotalSize_; }  // 0 until 20 bytes are in

private:
    void Gather();

    TByteBuffer& Buffer;  // the first 64 KiB, then the whole message
    std::vector<TByteBuffer> Steps;  // the bytes past the first 64 KiB, a step each
    TRemoteFrameLimits Limits;
    std::vector<TMD5Digest> Accepted;
    std::size_t BytesIn_ = 0;
    std::uint32_t TotalSize_ = 0;
    TRemoteRefusal Refusal_ = TRemoteRefusal::None;
};

// What DecodeMessage found. Items lie from offset 27 up to ContentEnd.
struct TRemoteDecoded {
    TRemoteRefusal Refusal = TRemoteRefusal::None;
    TRemoteMessageHeader Header;  // PayloadSize is the plain size when it was compressed
    std::uint8_t Used = 0;        // U: the level the payload came compressed at
    std::uint8_t Wanted = 0;      // C: the sender's configured level
    std::size_t ContentEnd = 0;
    explicit operator bool() const { return Refusal == TRemoteRefusal::None; }
};

// Decodes in place the whole message a receiver took into Buffer: deciphers
// from offset 20 when a cipher is given, checks the payload size and the
// compression byte, and inflates a compressed payload within the limit
// (so memory stays bounded by it), placing it after the header.
TRemoteDecoded DecodeMessage(TByteBuffer& Buffer, void* Cipher, const TRemoteFrameLimits& Limits);

}  // namespace rezezo
