// Conversions between the engine's native value forms (engine data types
// of field_types.h): the lenient in-place ConvertValue of CAST, import,
// export, streams and alter; the saturating ConvertNumericValue of constant
// folding; and the readers of any numeric value as a float or an integer.
// None keeps state, takes a lock or allocates beyond the call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rezezo {

// Converts the value in Buffer (its first FromSize bytes) from FromType to
// ToType in place; a BCD result gets ToScale decimals (FromScale is unused:
// a BCD carries its own scale). Raises nothing: false when the pair has no
// rule (the first ToSize bytes zeroed) or the value did not convert (the
// failure value of the target written). A text result is written whole and
// terminated, for the caller to cut. A number that does not fit a narrower
// integer target (smallint and word included) fails with 0: it is never
// cut to its low bits.
// BufferSize is the buffer's capacity: it must be at least 256 and hold
// FromSize and ToSize, which must be at least 1; otherwise the result is
// false and nothing is written.
bool ConvertValue(std::uint8_t FromType, std::uint16_t FromSize, std::uint8_t FromScale, std::uint8_t ToType,
                  std::uint16_t ToSize, std::uint8_t ToScale, std::uint8_t* Buffer, std::size_t BufferSize);

// Saturating conversion between the numeric, boolean, date and timestamp
// forms: a value outside the target's range becomes the nearer bound and
// sets NotFit, which starts false. Pairs without a rule leave Dest alone.
// Raises EFloatingPointError "Invalid floating point operation" for NaN
// toward an integer or BCD, a float outside the 64-bit range toward
// largeint, a float whose currency value does not fit toward BCD, and a
// NaN, infinite or out-of-range timestamp toward date; "Floating point
// overflow" for an integer whose currency value does not fit toward BCD;
// EConversionError for a date outside the calendar toward timestamp.
void ConvertNumericValue(std::uint8_t FromType, const void* Source, std::uint8_t ToType, std::uint8_t ToScale,
                         void* Dest, bool& NotFit);

// Whether ConvertNumericValue has a rule for the pair (a type into itself
// has none: it is left alone).
bool HasNumericConversion(std::uint8_t FromType, std::uint8_t ToType);

// Any numeric value as an extended float: integers exactly, a float as
// stored, a BCD as its currency value / 10,000; other types 0.
long double NumericValueToFloat(std::uint8_t Type, const void* Value);
// Smallint sign-extended, word zero-extended, integer, the low 32 bits of a
// largeint; other types 0.
std::int32_t NumericValueToInteger(std::uint8_t Type, const void* Value);

}  // namespace rezezo
