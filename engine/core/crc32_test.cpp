#include "engine/core/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace rezezo {
namespace {

// The folded CRC against zlib's on every length about the folding's steps
// (under one fold, whole 64-byte rounds, 16-byte rests, a few loose bytes),
// at every start within a 16-byte line, fresh and continued from another
// value: a journal checked one way and written the other is lost.
TEST(Crc32, AgreesWithZlibOnEveryLengthStartAndRunningValue) {
    std::mt19937 Gen(1234);
    std::vector<std::uint8_t> Bytes(9000);
    for (std::uint8_t& B : Bytes) B = static_cast<std::uint8_t>(Gen());
    std::vector<std::size_t> Lengths;
    for (std::size_t n = 0; n <= 300; ++n) Lengths.push_back(n);
    for (const std::size_t n : {511u, 512u, 4095u, 4096u, 4097u, 8191u, 8960u}) Lengths.push_back(n);
    for (const std::uint32_t Start : {0u, 0xFFFFFFFFu, 0x1234ABCDu})
        for (std::size_t Offset = 0; Offset < 16; ++Offset)
            for (const std::size_t Length : Lengths) {
                const std::uint8_t* At = Bytes.data() + Offset;
                ASSERT_EQ(Crc32(Start, At, Length), Crc32ByTable(Start, At, Length))
                    << "start " << Start << ", offset " << Offset << ", length " << Length;
            }
    // Continued in pieces, as the journal's head and body are.
    const std::uint32_t Whole = Crc32(0, Bytes.data(), 5000);
    EXPECT_EQ(Crc32(Crc32(0, Bytes.data(), 77), Bytes.data() + 77, 4923), Whole);
    EXPECT_EQ(Whole, Crc32ByTable(0, Bytes.data(), 5000));
    EXPECT_EQ(Crc32(0, reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
}  // namespace rezezo
