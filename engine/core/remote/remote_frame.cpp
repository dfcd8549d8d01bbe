/*
 * Packs a payload into a framed message, collects such a message from a stream in pieces, and
 * unpacks it again. The sender fills a buffer behind the space for the header, and EncodeMessage
 * compresses, pads, adds the header and encrypts, in that order. On the other side
 * TRemoteFrameReceiver checks the digest and the announced size as soon as they are in, and brings
 * the whole message together in one buffer. DecodeMessage then undoes the steps in reverse. Both
 * directions work in place on a buffer that grows in fixed steps and measure against the same kind
 * of limits.
 */
#include "engine/core/remote/remote_frame.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/little_endian.h"

namespace rezezo {

namespace {

// Rounds header and payload up to a multiple of RemoteSizeUnit; a size that is already a multiple
// stays as it is. The sum is made in 64 bits so that it cannot wrap for a large payload.
std::uint32_t PaddedTotal(std::uint64_t PayloadSize) {
    const std::uint64_t Plain = RemoteHeaderSize + PayloadSize;
    return std::uint32_t((Plain + RemoteSizeUnit - 1) / RemoteSizeUnit * RemoteSizeUnit);
}

// The fixed floor holds even where MinTotalSize is set lower. DecodeMessage relies on it when it
// subtracts the header size from the total.
bool TotalSizeAllowed(std::uint32_t Total, const TRemoteFrameLimits& Limits) {
    return Total >= Limits.MinTotalSize && Total >= RemoteHeaderSize + 5 && Total % RemoteSizeUnit == 0 &&
           Total <= Limits.MaxMessageSize;
}

}  // namespace

// ---- Header ----

void TRemoteMessageHeader::Put(std::uint8_t* Out) const {
    std::memcpy(Out + RemoteDigestOffset, Digest.data(), RemoteDigestSize);
    PutLittleEndian<std::uint32_t>(Out + RemoteTotalSizeOffset, TotalSize);
    PutLittleEndian<std::uint8_t>(Out + RemoteCompressionOffset, Compression);
    PutLittleEndian<std::uint16_t>(Out + RemoteCodeOffset, Code);
    PutLittleEndian<std::uint32_t>(Out + RemotePayloadSizeOffset, PayloadSize);
}

// Takes the fields as they are, with no check of their values. DecodeMessage calls it after
// decryption, since the part from RemoteCipherOffset on is not readable before.
TRemoteMessageHeader TRemoteMessageHeader::Get(const std::uint8_t* In) {
    TRemoteMessageHeader Header;
    std::memcpy(Header.Digest.data(), In + RemoteDigestOffset, RemoteDigestSize);
    Header.TotalSize = GetLittleEndian<std::uint32_t>(In + RemoteTotalSizeOffset);
    Header.Compression = GetLittleEndian<std::uint8_t>(In + RemoteCompressionOffset);
    Header.Code = GetLittleEndian<std::uint16_t>(In + RemoteCodeOffset);
    Header.PayloadSize = GetLittleEndian<std::uint32_t>(In + RemotePayloadSizeOffset);
    return Header;
}

const char* RemoteRefusalName(TRemoteRefusal Refusal) {
    switch (Refusal) {
        case TRemoteRefusal::None: return "none";
        case TRemoteRefusal::BadDigest: return "bad digest";
        case TRemoteRefusal::BadTotalSize: return "bad total size";
        case TRemoteRefusal::PeerClosed: return "peer closed";
        case TRemoteRefusal::Stalled: return "stalled";
        case TRemoteRefusal::DeadlinePassed: return "deadline passed";
        case TRemoteRefusal::Cancelled: return "cancelled";
        case TRemoteRefusal::SocketFailed: return "socket failed";
        case TRemoteRefusal::BadPayloadSize: return "bad payload size";
        case TRemoteRefusal::BadCompressionByte: return "bad compression byte";
        case TRemoteRefusal::DecompressionFailed: return "decompression failed";
    }
    // Reached only by a value outside the listed ones. The switch has no default, so a compiler
    // can warn about a reason added without a name.
    return "unknown";
}

// ---- Buffers ----

void GrowRemoteBuffer(TByteBuffer& Buffer, std::size_t Needed, bool Amortized) {
    // Only grows; a smaller need leaves size and content unchanged.
    if (Needed <= Buffer.size()) return;
    const std::size_t Size = (Needed + RemoteBufferStep - 1) / RemoteBufferStep * RemoteBufferStep;
    // Amortized at least doubles the capacity, which keeps the copying low when a buffer grows by
    // many small writes. Otherwise just the rounded size is reserved. Either way the data may
    // move, so pointers into the buffer do not survive a call.
    if (Size > Buffer.capacity()) Buffer.reserve(Amortized ? std::max(Size, 2 * Buffer.capacity()) : Size);
    Buffer.resize(Size, 0);
}

// Returns the buffer to one step and keeps the bytes that fit. It swaps in a new vector because
// resizing the old one would not give up its capacity.
void ShrinkRemoteBuffer(TByteBuffer& Buffer) {
    if (Buffer.size() == RemoteBufferStep && Buffer.capacity() == RemoteBufferStep) return;
    TByteBuffer Smaller(RemoteBufferStep, 0);
    std::copy_n(Buffer.begin(), std::min(Buffer.size(), RemoteBufferStep), Smaller.begin());
    Buffer.swap(Smaller);
}

// ---- Encoding ----

std::uint8_t ChooseCompressionLevel(std::uint32_t PayloadSize, std::uint8_t C, std::uint32_t PeerVersion) {
    // With C = 6 and a peer from RemoteSmallPayloadVersion on, a payload up to
    // RemoteSmallPayloadPlain goes out uncompressed, one up to RemoteSmallPayloadFast at level 1,
    // and a larger one at 6. An older peer gets C for every size.
    if (C == 0 || PeerVersion < RemoteSmallPayloadVersion) return C;
    if (PayloadSize <= RemoteSmallPayloadPlain) return 0;
    if (PayloadSize <= RemoteSmallPayloadFast) return 1;
    return C;
}

// Expects the payload in Buffer from RemoteHeaderSize on. Each return of false comes before this
// function writes to Buffer or Header, so the caller still has its plain payload then.
bool EncodeMessage(TByteBuffer& Buffer, std::uint32_t PayloadSize, const TRemoteEncodeOptions& Options,
                   TRemoteMessageHeader& Header) {
    if (Options.Level > RemoteMaxLevel)
        Engine().RaiseError(REZEZO_COMPRESS, "", "", "", "", "", "", "", "", "", 0, 0);
    const TRemoteFrameLimits& Limits = Options.Limits;
    // The receiver refuses a plain size over the limit, so the sender does.
    if (RemoteHeaderSize + std::uint64_t(PayloadSize) > Limits.MaxMessageSize ||
        Buffer.size() < RemoteHeaderSize + std::size_t(PayloadSize))
        return false;
    const std::uint8_t Used = ChooseCompressionLevel(PayloadSize, Options.Level, Options.PeerVersion);
    std::uint32_t SentSize = PayloadSize;
    TByteBuffer Compressed;
    if (Used > 0) {
        // Goes to a separate buffer, as the result is meant for the place the input still
        // occupies.
        Engine().Compress(Buffer.data() + RemoteHeaderSize, std::int32_t(PayloadSize), Used, Compressed);
        // Compressed data can be larger than its input, so the limit is tested again, and before
        // the size is cut to 32 bits.
        if (RemoteHeaderSize + std::uint64_t(Compressed.size()) > Limits.MaxMessageSize) return false;
        SentSize = std::uint32_t(Compressed.size());
    }
    const std::uint32_t Total = PaddedTotal(SentSize);
    // Padding can push a payload that fits over the limit when the limit is not itself a multiple
    // of the unit.
    if (Total > Limits.MaxMessageSize) return false;

    GrowRemoteBuffer(Buffer, Total);
    if (Used > 0) std::copy(Compressed.begin(), Compressed.end(), Buffer.begin() + RemoteHeaderSize);
    // Clears the padding. After compression the tail of the plain payload still lies here, and it
    // would otherwise be sent along.
    std::fill(Buffer.begin() + RemoteHeaderSize + SentSize, Buffer.begin() + Total, std::uint8_t(0));
    Header = {};
    Header.Digest = Options.Digest;
    Header.TotalSize = Total;
    // Holds two levels: the one used for this payload and the one asked for. A small payload with
    // level 6 asked for may be sent with 0 used, and the receiver still learns of the 6.
    Header.Compression = EncodeCompressionByte(Used, Options.Level);
    Header.Code = Options.Code;
    // The size as sent, without padding, which is how the receiver finds the end of the data.
    Header.PayloadSize = SentSize;
    Header.Put(Buffer.data());
    // Has to be last, since it covers the padding and the header fields from RemoteCipherOffset
    // on. The total size must stay readable, because the receiver needs it before it decrypts.
    if (Options.Cipher != nullptr)
        Engine().EncryptBuffer(Options.Cipher, Buffer.data() + RemoteCipherOffset,
                               std::int32_t(Total - RemoteCipherOffset));
    return true;
}

// ---- Receiving ----

TRemoteFrameReceiver::TRemoteFrameReceiver(TByteBuffer& Buffer, const TRemoteFrameLimits& Limits)
    : Buffer(Buffer), Limits(Limits) {}

// Adds a digest once. While the list is empty, every message is refused as soon as its digest is
// in.
void TRemoteFrameReceiver::AcceptDigest(const TMD5Digest& Digest) {
    if (std::find(Accepted.begin(), Accepted.end(), Digest) == Accepted.end()) Accepted.push_back(Digest);
}

// Makes ready for the next message. The accepted digests stay, and so do the bytes in Buffer,
// which the next message overwrites.
void TRemoteFrameReceiver::Reset() {
    Steps.clear();
    BytesIn_ = 0;
    TotalSize_ = 0;
    Refusal_ = TRemoteRefusal::None;
}

// Counts towards the next border, not always the end: first the digest, then the total size, and
// only then the rest. With 10 of the 16 digest bytes in, it returns 6. After a refusal it is 0,
// which stops NextSpace and Feed.
std::size_t TRemoteFrameReceiver::Missing() const {
    if (Refusal_ != TRemoteRefusal::None) return 0;
    if (BytesIn_ < RemoteDigestSize) return RemoteDigestSize - BytesIn_;
    if (BytesIn_ < RemoteCompressionOffset) return RemoteCompressionOffset - BytesIn_;
    return TotalSize_ - BytesIn_;
}

// Gives the place for the next bytes, never across the end of a step. The caller fills some or all
// of it and reports the number to Advance; without that the next call gives the same place again.
std::span<std::uint8_t> TRemoteFrameReceiver::NextSpace(std::size_t MaxBytes) {
    const std::size_t Offset = BytesIn_ % RemoteBufferStep;
    const std::size_t Count = std::min({Missing(), MaxBytes, RemoteBufferStep - Offset});
    if (Count == 0) return {};
    if (BytesIn_ < RemoteBufferStep) {
        GrowRemoteBuffer(Buffer, RemoteBufferStep);
        return {Buffer.data() + BytesIn_, Count};
    }
    // The first step lives in Buffer, hence the - 1. At two full steps and 3 bytes, the next byte
    // goes to Steps[1] at offset 3.
    const std::size_t Step = BytesIn_ / RemoteBufferStep - 1;
    // A step is added only when the bytes reach it, so memory follows what has arrived and not the
    // size the peer announced.
    if (Step == Steps.size()) Steps.emplace_back(RemoteBufferStep, 0);
    return {Steps[Step].data() + Offset, Count};
}

// Moves the later steps behind the first one in Buffer. A message that fit into the first step has
// none and is already in place.
void TRemoteFrameReceiver::Gather() {
    if (Steps.empty()) return;
    GrowRemoteBuffer(Buffer, TotalSize_);
    std::size_t At = RemoteBufferStep;
    for (const TByteBuffer& Step : Steps) {
        // The last step is usually only partly filled, so its copy ends at the total size.
        const std::size_t Count = std::min(Step.size(), std::size_t(TotalSize_) - At);
        std::copy_n(Step.begin(), Count, Buffer.begin() + std::ptrdiff_t(At));
        At += Count;
    }
    Steps.clear();
}

// Counts the new bytes and checks what they complete. Comparing the count before and after makes
// each check run once, when its border is crossed, and Missing() stops at each border, so digest
// and size are judged in separate calls.
void TRemoteFrameReceiver::Advance(std::size_t Count) {
    const std::size_t Before = BytesIn_;
    BytesIn_ += std::min(Count, Missing());
    if (Before < RemoteDigestSize && BytesIn_ >= RemoteDigestSize) {
        TMD5Digest Digest;
        std::copy_n(Buffer.begin(), RemoteDigestSize, Digest.begin());
        if (std::find(Accepted.begin(), Accepted.end(), Digest) == Accepted.end()) {
            Refusal_ = TRemoteRefusal::BadDigest;
            return;
        }
    }
    if (Before < RemoteCompressionOffset && BytesIn_ >= RemoteCompressionOffset) {
        const std::uint32_t Total = GetLittleEndian<std::uint32_t>(Buffer.data() + RemoteTotalSizeOffset);
        if (!TotalSizeAllowed(Total, Limits)) {
            Refusal_ = TRemoteRefusal::BadTotalSize;
            return;
        }
        // Only an allowed size gets here, and from now on Missing() counts down from it.
        TotalSize_ = Total;
    }
    if (Complete()) Gather();
}

// Returns how many bytes it took. That is fewer than given once the message is complete or
// refused; the rest is left to the caller, for example as the start of the next message.
std::size_t TRemoteFrameReceiver::Feed(std::span<const std::uint8_t> Bytes) {
    std::size_t Taken = 0;
    while (Taken < Bytes.size()) {
        const std::span<std::uint8_t> Space = NextSpace(Bytes.size() - Taken);
        if (Space.empty()) break;
        std::copy_n(Bytes.begin() + std::ptrdiff_t(Taken), Space.size(), Space.begin());
        Taken += Space.size();
        Advance(Space.size());
    }
    return Taken;
}

// The first reason stays, so a later one, such as a closed connection, does not hide it.
void TRemoteFrameReceiver::Refuse(TRemoteRefusal Reason) {
    if (Refusal_ == TRemoteRefusal::None) Refusal_ = Reason;
}

// ---- Decoding ----

TRemoteDecoded DecodeMessage(TByteBuffer& Buffer, void* Cipher, const TRemoteFrameLimits& Limits) {
    TRemoteDecoded Result;
    // The total size lies before this offset and could not be read from a shorter buffer.
    if (Buffer.size() < RemoteCompressionOffset) {
        Result.Refusal = TRemoteRefusal::BadTotalSize;
        return Result;
    }
    const std::uint32_t Total = GetLittleEndian<std::uint32_t>(Buffer.data() + RemoteTotalSizeOffset);
    if (!TotalSizeAllowed(Total, Limits) || Total > Buffer.size()) {
        Result.Refusal = TRemoteRefusal::BadTotalSize;
        return Result;
    }
    // Works in place, so the buffer is already changed when a check below refuses the message, and
    // a second call on it would decrypt twice.
    if (Cipher != nullptr)
        Engine().DecryptBuffer(Cipher, Buffer.data() + RemoteCipherOffset, std::int32_t(Total - RemoteCipherOffset));
    Result.Header = TRemoteMessageHeader::Get(Buffer.data());
    // The subtraction cannot wrap, as an allowed total is larger than the header. A smaller
    // payload size is normal and leaves the padding out.
    if (Result.Header.PayloadSize > Total - RemoteHeaderSize) {
        Result.Refusal = TRemoteRefusal::BadPayloadSize;
        return Result;
    }
    if (Result.Header.Compression > Limits.MaxCompressionByte) {
        Result.Refusal = TRemoteRefusal::BadCompressionByte;
        return Result;
    }
    Result.Used = CompressionByteUsed(Result.Header.Compression);
    Result.Wanted = CompressionByteWanted(Result.Header.Compression);
    if (Result.Used == 0) {
        Result.ContentEnd = RemoteHeaderSize + Result.Header.PayloadSize;
        return Result;
    }
    TByteBuffer Plain;
    // Only an engine error becomes a refusal; another exception, such as one for lack of memory,
    // passes through to the caller.
    try {
        Engine().Decompress(Buffer.data() + RemoteHeaderSize, std::int32_t(Result.Header.PayloadSize), Plain,
                            std::int32_t(Limits.MaxMessageSize - RemoteHeaderSize));
    } catch (const EREZEZOEngineError&) {
        Result.Refusal = TRemoteRefusal::DecompressionFailed;
        return Result;
    }
    // The plain data may be longer than the message received, so the buffer grows before the copy.
    GrowRemoteBuffer(Buffer, RemoteHeaderSize + Plain.size());
    std::copy(Plain.begin(), Plain.end(), Buffer.begin() + RemoteHeaderSize);
    // From here on the size is that of the plain payload, while TotalSize and Compression still
    // describe the message as it was sent.
    Result.Header.PayloadSize = std::uint32_t(Plain.size());
    Result.ContentEnd = RemoteHeaderSize + Plain.size();
    return Result;
}

}  // namespace rezezo
