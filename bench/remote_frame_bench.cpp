// The remote frame codec (encode, then receive and decode) of 1 KiB, 64 KiB
// and 1 MiB payloads at levels 0, 1 and 6, with and without the cipher,
// beside the floor on the same buffers in the same run: zlib's compress2
// and uncompress, and OpenSSL's Blowfish CBC.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_items.h"

// OpenSSL's low-level Blowfish calls are deprecated; they are the floor
// here only (EVP offers Blowfish only through the legacy provider).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

namespace {

using namespace rezezo;

// Text-like bytes that compress about as records do.
std::vector<std::uint8_t> Payload(std::size_t Size) {
    static const char Words[] = "Kava z mlekom 2,40 EUR; Caj 1,80 EUR; Rogljic 1,20 EUR; Voda 1,00 EUR; ";
    std::vector<std::uint8_t> Data(Size);
    std::uint32_t X = 0x9e3779b9;
    for (std::size_t i = 0; i < Size; ++i) {
        X = X * 1664525 + 1013904223;
        Data[i] = (X >> 28) == 0 ? std::uint8_t(X >> 20) : std::uint8_t(Words[i % (sizeof(Words) - 1)]);
    }
    return Data;
}

struct Setup {
    TDataEngine Engine;
    void* Cipher = nullptr;
    TMD5Digest Key{};
    Setup() {
        InstallEngine(Engine);
        MD5DigestString("quorndapelt", Key);
        std::int32_t Size = 0;
        Engine.CryptoInit(Key.data(), 16, Cipher, Size);
    }
};

Setup& Shared() {
    static Setup S;
    return S;
}

// Encode a request with one item, then take it in and decode it.
void BM_RemoteFrame_EncodeDecode(benchmark::State& State) {
    Setup& S = Shared();
    const std::vector<std::uint8_t> Data = Payload(std::size_t(State.range(0)));
    const std::uint8_t Level = std::uint8_t(State.range(1));
    void* Cipher = State.range(2) != 0 ? S.Cipher : nullptr;
    TByteBuffer Sent, Received;
    TRemoteItemWriter Writer(Sent);
    TRemoteEncodeOptions Options;
    Options.Code = 1270;
    Options.Level = Level;
    Options.PeerVersion = 40500;  // always at the level given
    MD5DigestString(DefaultEngineSignature, Options.Digest);
    Options.Cipher = Cipher;
    TRemoteFrameReceiver Receiver(Received, {});
    Receiver.AcceptDigest(Options.Digest);
    for (auto _ : State) {
        Writer.Begin();
        Writer.WriteItem(Data.data(), std::uint32_t(Data.size()));
        TRemoteMessageHeader Header;
        if (!EncodeMessage(Sent, Writer.PayloadSize(), Options, Header)) State.SkipWithError("refused");
        Receiver.Reset();
        Receiver.Feed({Sent.data(), Header.TotalSize});
        const TRemoteDecoded Decoded = DecodeMessage(Received, Cipher, {});
        if (!Decoded) State.SkipWithError("not decoded");
        TRemoteItemReader Reader(std::span<const std::uint8_t>(Received.data(), Decoded.ContentEnd).subspan(27));
        benchmark::DoNotOptimize(Reader.ReadItemView().data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * State.range(0));
}

// The floor: compress2 and uncompress of the same payload (level 0: two
// copies), and Blowfish CBC both ways over it.
void BM_Floor_ZlibAndBlowfish(benchmark::State& State) {
    Setup& S = Shared();
    const std::vector<std::uint8_t> Data = Payload(std::size_t(State.range(0)));
    const int Level = int(State.range(1));
    const bool Cipher = State.range(2) != 0;
    BF_KEY Schedule;
    BF_set_key(&Schedule, 16, S.Key.data());
    std::vector<std::uint8_t> Packed(compressBound(uLong(Data.size())) + 64), Plain(Data.size() + 64);
    for (auto _ : State) {
        uLongf PackedSize = uLongf(Packed.size());
        if (Level > 0) {
            compress2(Packed.data(), &PackedSize, Data.data(), uLong(Data.size()), Level);
        } else {
            std::copy(Data.begin(), Data.end(), Packed.begin());
            PackedSize = uLongf(Data.size());
        }
        const long Whole = long(PackedSize / 8 * 8);
        if (Cipher) {
            unsigned char Chain[8] = {};
            BF_cbc_encrypt(Packed.data(), Packed.data(), Whole, &Schedule, Chain, BF_ENCRYPT);
            unsigned char Back[8] = {};
            BF_cbc_encrypt(Packed.data(), Packed.data(), Whole, &Schedule, Back, BF_DECRYPT);
        }
        uLongf PlainSize = uLongf(Plain.size());
        if (Level > 0) {
            uncompress(Plain.data(), &PlainSize, Packed.data(), PackedSize);
        } else {
            std::copy(Packed.begin(), Packed.begin() + std::ptrdiff_t(PackedSize), Plain.begin());
        }
        benchmark::DoNotOptimize(Plain.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * State.range(0));
}

void Arguments(benchmark::internal::Benchmark* B) {
    B->ArgNames({"bytes", "level", "cipher"});
    for (const std::int64_t Size : {1 << 10, 64 << 10, 1 << 20})
        for (const std::int64_t Level : {0, 1, 6})
            for (const std::int64_t Cipher : {0, 1}) B->Args({Size, Level, Cipher});
}

}  // namespace

BENCHMARK(BM_RemoteFrame_EncodeDecode)->Apply(Arguments);
BENCHMARK(BM_Floor_ZlibAndBlowfish)->Apply(Arguments);

BENCHMARK_MAIN();

#pragma GCC diagnostic pop
