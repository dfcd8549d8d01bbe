// Order-preserving key images. Index keys compare as unsigned bytes, so
// every number goes into a key big-endian, signed integers with the sign bit
// inverted and doubles with a sign-dependent transform: memcmp order of the
// images is the order of the values. There are no decoders; values are
// always read back from the record.
#pragma once

#include <cstdint>

namespace rezezo {

// Value first, destination second; Dest receives exactly 4, 2 and 2 bytes.
void EncodeIntegerKey(std::int32_t Value, std::uint8_t* Dest);
void EncodeSmallIntKey(std::int16_t Value, std::uint8_t* Dest);
void EncodeWordKey(std::uint16_t Value, std::uint8_t* Dest);

// Destination first; 8 bytes each. EncodeCurrencyKey is the second entry
// point of the 64-bit encoder, used for BCD fields as counts of
// ten-thousandths; it behaves exactly like EncodeLargeIntKey.
void EncodeLargeIntKey(std::uint8_t* Dest, std::int64_t Value);
void EncodeCurrencyKey(std::uint8_t* Dest, std::int64_t Value);
// Non-negative values (-0.0 included) keep their bits with the sign bit set;
// negative values, and NaN, which is not >= 0, have every bit inverted.
void EncodeFloatKey(std::uint8_t* Dest, double Value);

// -1, 0 or 1 at the first differing byte of Count (unsigned bytes),
// reversed when Descending. A null A compares greater, whatever B is.
// Inline: index searches and sorts make it the most frequent call of
// whole-table work, mostly on keys of a few bytes that differ early.
inline int CompareBytes(const void* A, const void* B, std::uint16_t Count, bool Descending) {
    if (A == nullptr) return 1;
    const auto* a = static_cast<const std::uint8_t*>(A);
    const auto* b = static_cast<const std::uint8_t*>(B);
    for (std::uint16_t i = 0; i < Count; ++i)
        if (a[i] != b[i]) return (a[i] > b[i]) != Descending ? 1 : -1;
    return 0;
}

// Equal leading bytes of A and B within Count, never more than 254.
int CommonPrefixLength(const void* A, const void* B, int Count);
// Zero bytes ending at LastByte (the last byte of the area), going back at
// most Count bytes and never more than 254.
int TrailingZeroCount(const void* LastByte, int Count);
void ZeroBytes(void* Dest, std::uint8_t Count);

}  // namespace rezezo
