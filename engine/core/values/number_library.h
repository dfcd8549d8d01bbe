// The engine's number library: rounding and truncation of floats in 80-bit
// extended precision (the results of ROUND and TRUNC depend on it, so
// x86-64 long double it is, never -ffast-math), currency as a count of
// ten-thousandths, and the small integer helpers of sorted lists and
// auto-increment values.
#pragma once

#include <cstdint>

namespace rezezo {

// A money value: the value times 10,000 (four fixed decimals).
using TCurrency = std::int64_t;
inline constexpr TCurrency CurrencyScale = 10000;
inline constexpr TCurrency CurrencyFromUnits(std::int64_t Units) { return Units * CurrencyScale; }

// Base raised to N by repeated multiplication, each product rounded to
// extended precision. N = 0 gives 1; Base = 0 or N = 1 gives Base. Callers
// pass 10 or 0.1L, the extended value nearest 0.1.
long double PowerOfTen(std::uint8_t N, long double Base);

// The integral part of X, truncated toward zero.
long double IntPart(long double X);

// X rounded to min(Decimals, 20) decimals by adding or subtracting one half
// in extended precision; at two or more decimals exact ties fall just below
// the half, because 0.1^D is held slightly above its true value.
double RoundFloat(std::uint8_t Decimals, long double X);

// X truncated toward zero to min(Decimals, 20) decimals. X x 10^Decimals
// must fit a signed 64-bit integer, otherwise (NaN and the infinities too)
// EFloatingPointError.
double TruncFloat(std::uint8_t Decimals, long double X);

// C rounded half away from zero, or truncated toward zero, to min(Decimals,
// 4) decimals. A result beyond the currency range raises
// EFloatingPointError.
TCurrency RoundCurrency(std::uint8_t Decimals, TCurrency C);
TCurrency TruncCurrency(std::uint8_t Decimals, TCurrency C);
TCurrency TruncCurrencyUnits(TCurrency C);

// Base raised to N, each product rounded to the nearest 0.0001 (ties to
// even); N = 0 gives 1, Base = 0 or N = 1 gives Base. EFloatingPointError
// when a product leaves the currency range.
TCurrency CurrencyPower(std::uint8_t N, TCurrency Base);

// Value / Divisor (Divisor > 0) rounded to the nearest integer, ties to
// even.
std::int64_t DivideHalfEven(std::int64_t Value, std::int64_t Divisor);

// V + 1, where 2147483647 wraps to 1 so an auto-increment value stays
// positive.
std::int32_t IncWrapped(std::int32_t V);
// -V; the smallest value, which has no positive partner, stays itself.
std::int32_t NegateInt(std::int32_t V);

// -1, 0 or 1: a cursor's sorted integer lists.
int CompareInts(std::int32_t A, std::int32_t B);

// Typed minimum and maximum of two values.
inline std::int32_t IntMax(std::int32_t A, std::int32_t B) { return A > B ? A : B; }
inline std::int32_t IntMin(std::int32_t A, std::int32_t B) { return A < B ? A : B; }
inline std::int64_t LargeIntMax(std::int64_t A, std::int64_t B) { return A > B ? A : B; }
inline std::int64_t LargeIntMin(std::int64_t A, std::int64_t B) { return A < B ? A : B; }
inline std::int16_t SmallIntMax(std::int16_t A, std::int16_t B) { return A > B ? A : B; }
inline std::int16_t SmallIntMin(std::int16_t A, std::int16_t B) { return A < B ? A : B; }
inline std::uint16_t WordMax(std::uint16_t A, std::uint16_t B) { return A > B ? A : B; }
inline std::uint16_t WordMin(std::uint16_t A, std::uint16_t B) { return A < B ? A : B; }
inline std::uint8_t ByteMax(std::uint8_t A, std::uint8_t B) { return A > B ? A : B; }
inline TCurrency CurrencyMax(TCurrency A, TCurrency B) { return A > B ? A : B; }
inline TCurrency CurrencyMin(TCurrency A, TCurrency B) { return A < B ? A : B; }
inline long double FloatMax(long double A, long double B) { return A > B ? A : B; }
inline long double FloatMin(long double A, long double B) { return A < B ? A : B; }

}  // namespace rezezo
