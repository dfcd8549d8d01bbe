/*
 * Writes numbers as byte images whose unsigned order matches the order of the values, and counts
 * the equal leading and zero trailing bytes used in packing keys. Each encoder first adjusts the
 * bits for sign, then StoreBigEndian lays them out with the highest byte first.
 */
#include "engine/core/text/key_encoding.h"

#include <bit>
#include <cstring>

namespace rezezo {

namespace {

// Packed page entries store these counts in a byte where 255 is reserved.
constexpr int MaxPackedCount = 254;

void StoreBigEndian(std::uint64_t Bits, int Size, std::uint8_t* Dest) {
    for (int i = Size - 1; i >= 0; --i) {
        Dest[i] = std::uint8_t(Bits);
        Bits >>= 8;
    }
}

}  // namespace

void EncodeIntegerKey(std::int32_t Value, std::uint8_t* Dest) {
    // Inverting the sign bit moves negatives below the rest: -1 becomes 7FFFFFFF and 0 becomes
    // 80000000.
    StoreBigEndian(std::uint32_t(Value) ^ 0x80000000u, 4, Dest);
}

void EncodeSmallIntKey(std::int16_t Value, std::uint8_t* Dest) {
    StoreBigEndian(std::uint16_t(Value) ^ 0x8000u, 2, Dest);
}

void EncodeWordKey(std::uint16_t Value, std::uint8_t* Dest) { StoreBigEndian(Value, 2, Dest); }

void EncodeLargeIntKey(std::uint8_t* Dest, std::int64_t Value) {
    StoreBigEndian(std::uint64_t(Value) ^ 0x8000000000000000ull, 8, Dest);
}

void EncodeCurrencyKey(std::uint8_t* Dest, std::int64_t Value) { EncodeLargeIntKey(Dest, Value); }

void EncodeFloatKey(std::uint8_t* Dest, double Value) {
    if (Value >= 0.0) {
        // -0.0 compares equal to 0.0 and takes its image.
        std::uint64_t bits = Value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(Value);
        StoreBigEndian(bits | 0x8000000000000000ull, 8, Dest);
    } else {
        // Larger magnitudes have larger bits, so inversion reverses them: -2.0 gives 3FFF... and
        // sorts below -1.0 at 400F....
        StoreBigEndian(~std::bit_cast<std::uint64_t>(Value), 8, Dest);
    }
}

int CommonPrefixLength(const void* A, const void* B, int Count) {
    const auto* a = static_cast<const std::uint8_t*>(A);
    const auto* b = static_cast<const std::uint8_t*>(B);
    int limit = Count < MaxPackedCount ? Count : MaxPackedCount;
    int n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

int TrailingZeroCount(const void* LastByte, int Count) {
    // Walks backwards, so Count must not reach past the start of the area.
    const auto* p = static_cast<const std::uint8_t*>(LastByte);
    int limit = Count < MaxPackedCount ? Count : MaxPackedCount;
    int n = 0;
    while (n < limit && *(p - n) == 0) ++n;
    return n;
}

void ZeroBytes(void* Dest, std::uint8_t Count) { std::memset(Dest, 0, Count); }

}  // namespace rezezo
