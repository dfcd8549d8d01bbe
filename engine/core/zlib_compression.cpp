#include "engine/core/zlib_compression.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace rezezo {

namespace {

constexpr std::int64_t kStep = 256;

std::int64_t RoundUpToStep(std::int64_t Value) {
    return std::max<std::int64_t>(kStep, (Value + kStep - 1) / kStep * kStep);
}

[[noreturn]] void Fail(const char* Prefix, const char* Reason) {
    throw std::runtime_error(std::string(Prefix) + Reason);
}

// Setting up a stream allocates and clears about 256 KB to deflate and
// 40 KB to inflate, far more than the work of a memo of a few hundred
// bytes. Each thread keeps one stream of each kind and resets it before a
// use (a reset stream writes the same bytes as a new one, and a reset
// clears what a failed use left).
template <int (*ResetStream)(z_streamp), int (*EndStream)(z_streamp)>
class TKeptStream {
public:
    TKeptStream() = default;
    TKeptStream(const TKeptStream&) = delete;
    TKeptStream& operator=(const TKeptStream&) = delete;
    ~TKeptStream() { End(); }

    // The stream reset, or new from Init where none is kept for Key (a
    // deflate stream's level, which a reset keeps).
    template <class TInit>
    z_stream& Take(int Key, const char* Prefix, TInit&& Init) {
        if (Ready && Key == StreamKey && ResetStream(&S) == Z_OK) return S;
        End();
        const int Rc = Init(S);
        if (Rc != Z_OK) Fail(Prefix, zError(Rc));
        Ready = true;
        StreamKey = Key;
        return S;
    }

private:
    void End() {
        if (Ready) EndStream(&S);
        S = z_stream{};
        Ready = false;
    }

    z_stream S{};
    bool Ready = false;
    int StreamKey = -1;
};

thread_local TKeptStream<deflateReset, deflateEnd> Deflater;
thread_local TKeptStream<inflateReset, inflateEnd> Inflater;

// Points zlib's output at the unused end of Out.
void SetOutput(z_stream& S, TByteBuffer& Out, std::int64_t Written) {
    S.next_out = Out.data() + Written;
    S.avail_out = static_cast<uInt>(static_cast<std::int64_t>(Out.size()) - Written);
}

}  // namespace

void CompressBuffer(const void* InBuffer, std::int32_t InBytes, int Level, TByteBuffer& OutBuffer) {
    constexpr const char* kPrefix = "Compression error: ";
    OutBuffer.clear();
    if (InBytes < 0 || (InBytes > 0 && InBuffer == nullptr)) Fail(kPrefix, "invalid input");
    if (Level < 0 || Level > 9) Fail(kPrefix, zError(Z_STREAM_ERROR));

    std::int64_t Capacity = std::min<std::int64_t>(
        RoundUpToStep(std::int64_t{InBytes} + InBytes / 10 + 12), MaxCompressedBytes);
    z_stream& S = Deflater.Take(Level, kPrefix, [Level](z_stream& New) {
        return deflateInit2(&New, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    });
    int Rc = Z_OK;
    try {
        OutBuffer.resize(static_cast<std::size_t>(Capacity));
        S.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
        S.avail_in = static_cast<uInt>(InBytes);
        SetOutput(S, OutBuffer, 0);
        for (;;) {
            Rc = deflate(&S, Z_FINISH);
            if (Rc == Z_STREAM_END) break;
            // A full output is the only reason to stop short of the end.
            if (S.avail_out != 0 || (Rc != Z_OK && Rc != Z_BUF_ERROR))
                Fail(kPrefix, zError(Rc < 0 ? Rc : Z_STREAM_ERROR));
            if (Capacity >= MaxCompressedBytes) Fail(kPrefix, "output too large");
            Capacity = std::min<std::int64_t>(Capacity + kStep, MaxCompressedBytes);
            OutBuffer.resize(static_cast<std::size_t>(Capacity));
            SetOutput(S, OutBuffer, static_cast<std::int64_t>(S.total_out));
        }
        OutBuffer.resize(S.total_out);
        OutBuffer.shrink_to_fit();
    } catch (...) {
        TByteBuffer().swap(OutBuffer);
        throw;
    }
}

void DecompressBuffer(const void* InBuffer, std::int32_t InBytes, TByteBuffer& OutBuffer,
                      std::int32_t MaxOutBytes) {
    constexpr const char* kPrefix = "Decompression error: ";
    OutBuffer.clear();
    if (InBytes < 0 || (InBytes > 0 && InBuffer == nullptr) || MaxOutBytes < 0)
        Fail(kPrefix, "invalid input");

    // One byte above the limit shows an output that would pass it.
    const std::int64_t Ceiling = std::int64_t{MaxOutBytes} + 1;
    std::int64_t Capacity = std::min(RoundUpToStep(InBytes), Ceiling);
    z_stream& S = Inflater.Take(0, kPrefix, [](z_stream& New) { return inflateInit(&New); });
    S.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
    S.avail_in = static_cast<uInt>(InBytes);
    int Rc = Z_OK;
    try {
        OutBuffer.resize(static_cast<std::size_t>(Capacity));
        SetOutput(S, OutBuffer, 0);
        for (;;) {
            Rc = inflate(&S, Z_NO_FLUSH);
            if (Rc == Z_STREAM_END) break;
            if (Rc == Z_NEED_DICT) Fail(kPrefix, zError(Z_DATA_ERROR));
            // Z_BUF_ERROR with room left means the input ended early.
            if (S.avail_out != 0) {
                if (Rc == Z_OK) continue;
                Fail(kPrefix, Rc == Z_BUF_ERROR ? "unexpected end of data" : zError(Rc));
            }
            if (Rc != Z_OK && Rc != Z_BUF_ERROR) Fail(kPrefix, zError(Rc));
            if (Capacity >= Ceiling) Fail(kPrefix, "output too large");
            // Doubling keeps growth linear on highly compressible data.
            Capacity = std::min(Capacity * 2, Ceiling);
            OutBuffer.resize(static_cast<std::size_t>(Capacity));
            SetOutput(S, OutBuffer, static_cast<std::int64_t>(S.total_out));
        }
        if (static_cast<std::int64_t>(S.total_out) > MaxOutBytes) Fail(kPrefix, "output too large");
        OutBuffer.resize(S.total_out);
        OutBuffer.shrink_to_fit();
    } catch (...) {
        TByteBuffer().swap(OutBuffer);
        throw;
    }
}

}  // namespace rezezo
