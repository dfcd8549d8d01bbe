// The 34-byte BCD value, the stored form of BCD fields, and the in-place
// converters between number fields and text.
//
// A BCD is invalid when Precision is above 64 (the fraction holds 64 digits
// at most), the places are above Precision, a used digit nibble is above 9,
// or its value lies outside the currency range. An invalid BCD reads as 0,
// like Precision 0; nothing is read outside its 34 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/core/values/number_library.h"

namespace rezezo {

struct TBcd {
    std::uint8_t Precision = 0;          // digits held; 0 is no value
    std::uint8_t SignSpecialPlaces = 0;  // bit 7 negative, bits 0-5 decimal places
    std::array<std::uint8_t, 32> Fraction{};  // two digits a byte, high nibble first
};
static_assert(sizeof(TBcd) == 34);

inline constexpr std::uint8_t BCDPrecision = 32;  // what the engine writes
inline constexpr std::uint8_t BCDMaxDigits = 64;

// C with Decimals places (rounded half to even below 4, zeros appended above
// 4), written as 32 right-aligned digits. False, leaving Bcd unchanged, when
// the digits need more than 32 places or Decimals is above 32.
bool CurrencyToBCD(std::uint8_t Decimals, TBcd& Bcd, TCurrency C);

// The nearest currency value; places beyond 4 rounded half to even. 0 for
// Precision 0 and for an invalid BCD.
TCurrency BCDToCurrency(const TBcd& Bcd);
// The same, nullopt for an invalid BCD.
std::optional<TCurrency> TryBCDToCurrency(const TBcd& Bcd);

// The value of older table formats: V's last decimal digit is the number of
// decimals and its other digits are the unscaled value (1502 is 1.5). Read
// with the currency parser, so 4 decimals are kept; EConversionError when
// the value is beyond the currency range.
TCurrency ScaledInt64ToCurrency(std::int64_t V);

// In place, within Capacity bytes: the zero-terminated text in Buffer
// becomes the stored float (Type 7, 8 bytes) or BCD (Type 8, 34 bytes, with
// Scale places), read with the decimal separator Sep. A text that does not
// parse, or has no terminator within Capacity, stores 0 and gives false;
// when Capacity cannot hold the stored value nothing is written and the
// result is false. Other types leave Buffer alone and give true.
bool StrToNumberField(char* Buffer, std::size_t Capacity, std::uint8_t Type, std::uint8_t Scale,
                      char Sep);

// The reverse: the stored float or BCD becomes zero-terminated text with
// Sep. An invalid BCD, or text that does not fit Capacity with its
// terminator, writes an empty text and gives false.
bool NumberFieldToStr(char* Buffer, std::size_t Capacity, std::uint8_t Type, char Sep);

}  // namespace rezezo
