/*
 * Holds the wrapper to plain zlib: its compressed bytes must equal those of zlib's one-shot call,
 * and zlib must be able to read them back. The helpers make repeatable data, call zlib directly
 * and turn a failed decompression into its message. The remaining tests cover damaged, shortened
 * and oversized streams and arguments out of range.
 */
#include "engine/core/zlib_compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

namespace rezezo {
namespace {

// The generator's sequence is fixed by the seed, so a failure repeats. The low byte of each number
// is kept, which gives data that hardly compresses.
TByteBuffer RandomBuffer(std::size_t Count, unsigned Seed) {
    std::mt19937 Gen(Seed);
    TByteBuffer Out(Count);
    for (auto& B : Out) B = static_cast<std::uint8_t>(Gen());
    return Out;
}

// Plain zlib must read every stream we write.
TByteBuffer PlainUncompress(const TByteBuffer& Stream, std::size_t Expected) {
    // The spare byte keeps the buffer non-empty when Expected is 0, and lets an output one byte
    // too long show up as a wrong size.
    TByteBuffer Out(Expected + 1);
    uLongf Len = static_cast<uLongf>(Out.size());
    EXPECT_EQ(uncompress(Out.data(), &Len, Stream.data(), static_cast<uLong>(Stream.size())), Z_OK);
    Out.resize(Len);
    return Out;
}

// Plain zlib's one-shot compression at Level: the bytes a new stream writes.
TByteBuffer PlainCompress(const TByteBuffer& Data, int Level) {
    // compressBound is zlib's upper limit for the output, so the call cannot run out of room at
    // any level.
    uLongf Len = compressBound(static_cast<uLong>(Data.size()));
    TByteBuffer Out(Len);
    EXPECT_EQ(compress2(Out.data(), &Len, Data.data(), static_cast<uLong>(Data.size()), Level), Z_OK);
    Out.resize(Len);
    return Out;
}

std::string FailureText(const TByteBuffer& Stream, std::int32_t Limit = MaxCompressedBytes) {
    // Starts with old content, so that the emptiness check below proves a failure discards it.
    TByteBuffer Out(3, 7);
    try {
        DecompressBuffer(Stream.data(), static_cast<std::int32_t>(Stream.size()), Out, Limit);
    } catch (const std::runtime_error& E) {
        EXPECT_TRUE(Out.empty());
        return E.what();
    }
    return "no failure";
}

TEST(ZlibCompression, RoundTripsAndPlainZlibReadsEveryOutput) {
    struct Case { TByteBuffer Data; int Level; };
    // One thread runs them all, each after another's at the same level or
    // at a new one: every output is the bytes a new stream writes.
    const Case Cases[] = {
        {{}, 6}, {{}, 0}, {RandomBuffer(1, 1), 9}, {RandomBuffer(256, 2), 1},
        {RandomBuffer(70000, 3), 0}, {RandomBuffer(70000, 4), 6}, {RandomBuffer(700, 7), 6},
        {RandomBuffer(300000, 5), 9}, {TByteBuffer(16u << 20, 0), 6}, {TByteBuffer(5000, 'a'), 6},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Data.size() << " bytes at level " << C.Level);
        TByteBuffer Packed;
        CompressBuffer(C.Data.data(), static_cast<std::int32_t>(C.Data.size()), C.Level, Packed);
        // Stops here on a shorter output, before the first byte is read below.
        ASSERT_GE(Packed.size(), 2u);
        EXPECT_EQ(Packed[0], 0x78);
        EXPECT_EQ(Packed, PlainCompress(C.Data, C.Level));
        EXPECT_EQ(PlainUncompress(Packed, C.Data.size()), C.Data);
        TByteBuffer Unpacked;
        DecompressBuffer(Packed.data(), static_cast<std::int32_t>(Packed.size()), Unpacked);
        EXPECT_EQ(Unpacked, C.Data);
    }
}

TEST(ZlibCompression, DamagedTruncatedAndOversizedStreamsFail) {
    const TByteBuffer Data = RandomBuffer(5000, 6);
    TByteBuffer Packed;
    CompressBuffer(Data.data(), static_cast<std::int32_t>(Data.size()), 6, Packed);

    TByteBuffer Flipped = Packed;
    // One flipped bit can surface as different zlib errors depending on where it lands, so only
    // the prefix is compared.
    Flipped[Flipped.size() / 2] ^= 0x01;
    EXPECT_EQ(FailureText(Flipped).rfind("Decompression error: ", 0), 0u);

    // Half a stream is valid as far as it goes: inflate uses up the input with output room left,
    // which is reported as an early end.
    TByteBuffer Cut(Packed.begin(), Packed.begin() + static_cast<long>(Packed.size() / 2));
    EXPECT_EQ(FailureText(Cut), "Decompression error: unexpected end of data");
    EXPECT_NE(FailureText(TByteBuffer{}), "no failure");

    // Zeros compress a thousandfold: the limit stops them before memory does.
    const TByteBuffer Zeros(1 << 20, 0);
    CompressBuffer(Zeros.data(), static_cast<std::int32_t>(Zeros.size()), 9, Packed);
    EXPECT_EQ(FailureText(Packed, 65536), "Decompression error: output too large");
    // One byte under the true size. The wrapper's buffer may grow to the limit plus one, 1048576
    // bytes here, so the output fits the buffer and must still be refused.
    EXPECT_EQ(FailureText(Packed, (1 << 20) - 1), "Decompression error: output too large");
    TByteBuffer Exact;
    // A limit equal to the output size is accepted.
    DecompressBuffer(Packed.data(), static_cast<std::int32_t>(Packed.size()), Exact, 1 << 20);
    EXPECT_EQ(Exact, Zeros);
}

TEST(ZlibCompression, BadArgumentsFail) {
    TByteBuffer Out;
    const std::uint8_t Byte = 1;
    // Level 10 is one above the highest; the next two calls pass a negative length, refused before
    // the input is read.
    EXPECT_THROW(CompressBuffer(&Byte, 1, 10, Out), std::runtime_error);
    EXPECT_THROW(CompressBuffer(&Byte, -1, 6, Out), std::runtime_error);
    EXPECT_THROW(DecompressBuffer(&Byte, -1, Out), std::runtime_error);
}

}  // namespace
}  // namespace rezezo
