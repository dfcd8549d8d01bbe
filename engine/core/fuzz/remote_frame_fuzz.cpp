// The remote frame over any bytes. The first byte picks the mode and its
// options: bit 0 the mode, bit 1 the session cipher, bits 2-4 how the bytes
// are cut into pieces, bits 5-7 the level and the peer version.
//   Decode: the rest goes in pieces to the receiver, a whole message to the
//   decoder, and its items are read with varying capacities. A refusal or a
//   15002 is expected; any other exception, content past the message or a
//   plain size above the 64 KiB limit aborts.
//   Round trip: the rest is cut into items, encoded, fed back in pieces and
//   decoded; the items must come back equal.
// The whole message is handed to the decoder in a buffer of exactly its
// size, so a read past it is the sanitizer's to report.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"

namespace {

using namespace rezezo;

constexpr std::uint32_t FuzzLimit = 64 * 1024;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

void* Cipher = nullptr;
TMD5Digest Digest{};

std::size_t PieceSize(std::uint8_t Pattern, std::size_t Index) {
    static const std::size_t Sizes[] = {1, 3, 7, 16, 20, 64, 4096, 1 << 20};
    if (Pattern == 0) return 1 + Index % 13;  // varying
    return Sizes[Pattern];
}

// Feeds Bytes in pieces; true when a whole message came in.
bool FeedInPieces(TRemoteFrameReceiver& Receiver, const std::uint8_t* Bytes, std::size_t Size, std::uint8_t Pattern) {
    std::size_t At = 0;
    for (std::size_t Index = 0; At < Size && !Receiver.Complete() && Receiver.Refusal() == TRemoteRefusal::None;
         ++Index) {
        const std::size_t Piece = std::min(PieceSize(Pattern, Index), Size - At);
        const std::size_t Taken = Receiver.Feed({Bytes + At, Piece});
        Check(Taken <= Piece);
        At += Taken;
        if (Taken < Piece) break;  // the message ended or was refused inside the piece
    }
    Check(Receiver.BytesIn() <= Size);
    return Receiver.Complete();
}

TRemoteFrameLimits Limits() {
    TRemoteFrameLimits L;
    L.MaxMessageSize = FuzzLimit;
    return L;
}

// The whole message in a buffer of exactly its size.
TByteBuffer Exact(const TByteBuffer& Buffer, std::uint32_t Total) {
    return TByteBuffer(Buffer.begin(), Buffer.begin() + Total);
}

void DecodeMode(const std::uint8_t* Data, std::size_t Size, std::uint8_t Options) {
    TByteBuffer Buffer;
    TRemoteFrameReceiver Receiver(Buffer, Limits());
    Receiver.AcceptDigest(Digest);
    const bool Whole = FeedInPieces(Receiver, Data, Size, (Options >> 2) & 7);
    Check(Buffer.size() <= std::max<std::size_t>(Receiver.BytesIn(), 1) + RemoteBufferStep);
    if (!Whole) return;
    const std::uint32_t Total = Receiver.TotalSize();
    Check(Total >= 32 && Total % 8 == 0 && Total <= FuzzLimit);
    TByteBuffer Message = Exact(Buffer, Total);
    const TRemoteDecoded Decoded = DecodeMessage(Message, (Options & 2) ? Cipher : nullptr, Limits());
    if (!Decoded) return;
    Check(Decoded.ContentEnd <= FuzzLimit);
    Check(Decoded.ContentEnd <= Message.size());
    if (Decoded.Used == 0) Check(Decoded.ContentEnd <= Total);
    TRemoteItemReader Reader(std::span<const std::uint8_t>(Message.data(), Decoded.ContentEnd).subspan(27));
    std::vector<std::uint8_t> Destination(300);
    for (std::uint32_t Round = 0; Round < 64; ++Round) {
        try {
            const std::uint32_t Capacity = (Round * 37 + Options) % 300;
            switch (Round % 4) {
                case 0: Check(Reader.ReadItem(Destination.data(), Capacity) <= Capacity); break;
                case 1: Check(Reader.ReadText().size() <= 255); break;
                case 2: Reader.ReadInteger<std::uint32_t>(); break;
                default: Check(Reader.ReadItemView().size() <= Decoded.ContentEnd); break;
            }
        } catch (const EREZEZOEngineError& Error) {
            Check(Error.ErrorCode == REZEZO_UNCOMPRESS);
            if (!Reader.ItemsLeft()) break;
        }
    }
}

void RoundTripMode(const std::uint8_t* Data, std::size_t Size, std::uint8_t Options) {
    static const std::uint32_t Versions[] = {40500, 41000, 41100, 42600};
    const std::uint8_t Level = std::uint8_t((Options >> 5) % 10);
    const std::uint32_t Version = Versions[(Options >> 5) & 3];
    std::vector<std::vector<std::uint8_t>> Items;
    for (std::size_t At = 0; At < Size;) {
        const std::size_t Length = std::min<std::size_t>(Data[At] % 64 * 17, Size - At - 1);
        Items.emplace_back(Data + At + 1, Data + At + 1 + Length);
        At += 1 + Length;
    }
    TByteBuffer Buffer;
    TRemoteItemWriter Writer(Buffer);
    Writer.Begin(FuzzLimit);
    for (const auto& Item : Items) Writer.WriteItem(Item.data(), std::uint32_t(Item.size()));
    TRemoteEncodeOptions Encode;
    Encode.Code = 1270;
    Encode.Level = Level;
    Encode.PeerVersion = Version;
    Encode.Digest = Digest;
    Encode.Cipher = (Options & 2) ? Cipher : nullptr;
    Encode.Limits = Limits();
    TRemoteMessageHeader Header;
    if (Writer.Overflowed() || !EncodeMessage(Buffer, Writer.PayloadSize(), Encode, Header)) return;
    Check(Header.TotalSize % 8 == 0 && Header.TotalSize <= FuzzLimit);
    Check(Header.Compression == EncodeCompressionByte(ChooseCompressionLevel(Writer.PayloadSize(), Level, Version), Level));

    TByteBuffer Received;
    TRemoteFrameReceiver Receiver(Received, Limits());
    Receiver.AcceptDigest(Digest);
    Check(FeedInPieces(Receiver, Buffer.data(), Header.TotalSize, (Options >> 2) & 7));
    TByteBuffer Message = Exact(Received, Header.TotalSize);
    const TRemoteDecoded Decoded = DecodeMessage(Message, Encode.Cipher, Limits());
    Check(bool(Decoded));
    Check(Decoded.Header.Code == 1270 && Decoded.Wanted == Level);
    TRemoteItemReader Reader(std::span<const std::uint8_t>(Message.data(), Decoded.ContentEnd).subspan(27));
    for (const auto& Item : Items) {
        const std::span<const std::uint8_t> Back = Reader.ReadItemView();
        Check(std::equal(Back.begin(), Back.end(), Item.begin(), Item.end()));
    }
    Check(!Reader.ItemsLeft());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static rezezo::TDataEngine Engine;
    rezezo::InstallEngine(Engine);
    rezezo::MD5DigestString(rezezo::DefaultEngineSignature, Digest);
    rezezo::TMD5Digest Key;
    rezezo::MD5DigestString("quorndapelt", Key);
    std::int32_t Size = 0;
    Engine.CryptoInit(Key.data(), 16, Cipher, Size);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    const std::uint8_t Options = Data[0];
    if (Options & 1) {
        try {
            RoundTripMode(Data + 1, Size - 1, Options);
        } catch (...) {
            std::abort();  // what was encoded must decode
        }
        return 0;
    }
    try {
        DecodeMode(Data + 1, Size - 1, Options);
    } catch (const rezezo::EREZEZOEngineError& Error) {
        Check(Error.ErrorCode == rezezo::REZEZO_UNCOMPRESS);
    } catch (...) {
        std::abort();
    }
    return 0;
}
