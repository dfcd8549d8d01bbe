// Numbers as text: our own integer, float and currency parsers and
// general-format writers, in place of the C library's, which follow the
// process locale. The decimal separator is always given, or taken from the
// process-wide format settings (format_settings.h).
//
// Syntax read: leading blanks, an optional sign, then
//  - integers: decimal digits, or hexadecimal digits after "$", "x" or "0x";
//  - floats: digits with at most one decimal separator (at least one
//    digit), then an optional exponent "E" or "e", a sign and digits;
//  - currency: as floats without the exponent; decimals beyond the fourth
//    are rounded half to even.
// Nothing may follow. A value outside the type's range is refused, and so
// is a float that would overflow to infinity; one that underflows reads as
// zero.
//
// General text written: a float has at most 15 significant digits, trailing
// zeros dropped, in fixed notation when 1e-5 <= |x| < 1e15 after rounding,
// else mantissa "E" exponent ("1E15", "1.5E-7"); NaN and the infinities are
// "NAN", "INF" and "-INF". Currency has up to 4 decimals, trailing zeros
// dropped. No thousands separators, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/values/number_library.h"

namespace rezezo {

std::optional<std::int32_t> TryParseInt32(std::string_view Text);
std::optional<std::int64_t> TryParseInt64(std::string_view Text);
std::optional<double> TryParseFloat(std::string_view Text, char DecimalSeparator);
std::optional<TCurrency> TryParseCurrency(std::string_view Text, char DecimalSeparator);

std::string FloatToText(double Value, char DecimalSeparator);
std::string CurrencyToText(TCurrency Value, char DecimalSeparator);

// The same with the process's decimal separator; the parsers raise
// EConversionError naming the text.
std::int32_t StrToInt(std::string_view Text);
std::int64_t StrToInt64(std::string_view Text);
double StrToFloat(std::string_view Text);
TCurrency StrToCurrency(std::string_view Text);
std::string FloatToStr(double Value);
std::string CurrencyToStr(TCurrency Value);

// Every Sep in Text becomes the process's decimal separator, and the text
// is then read as above (raising EConversionError).
double ParseFloatWithSeparator(std::string_view Text, char Sep);
TCurrency ParseCurrencyWithSeparator(std::string_view Text, char Sep);
// The general text with the process's decimal separator replaced by Sep.
std::string FormatFloatWithSeparator(char Sep, double Value);
std::string FormatCurrencyWithSeparator(char Sep, TCurrency Value);

// Writes Text and its terminator into a buffer of Capacity bytes; when they
// do not fit, an empty text (when Capacity allows one) and false.
bool PutTerminatedText(char* Buffer, std::size_t Capacity, std::string_view Text);

// Integer texts of field value limits; never raise.
bool IsValidWordStr(std::string_view Text);      // 0 .. 65535
bool IsValidSmallIntStr(std::string_view Text);  // -32768 .. 32767
bool IsValidIntegerStr(std::string_view Text);   // 32-bit
bool IsValidLargeIntStr(std::string_view Text);  // 64-bit

}  // namespace rezezo
