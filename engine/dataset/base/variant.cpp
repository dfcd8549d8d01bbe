/*
 * Converts a tagged value between numbers, texts, dates, booleans and bytes. The tag says which
 * member holds the value: Int for whole numbers, booleans and scaled currency, Float for floats
 * and dates, Text for strings and bytes, Items for arrays. The getters test the tag, partly
 * through the Holds helpers, with special kinds before general ones, so the order of their tests
 * matters. Integer getters share IntegerInRange, and the float, currency and date paths lean on
 * AsFloat. What cannot convert ends in one of two throws: NotValid names the value, CannotConvert
 * the two kinds.
 */
#include "engine/dataset/base/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "engine/core/text/ascii_case.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/number_text.h"
#include "platform/os/codepage1250.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {

namespace {

using korvex::os::EConvertError;

char DecimalSeparator() { return CurrentFormatSettings()->DecimalSeparator; }

[[noreturn]] void NotValid(const std::string& Text, const char* What) {
    throw EConvertError("'" + Text + "' is not a valid " + What);
}

// The double nearest the shortest decimal text that reads back as V.
double SingleAsDouble(float V) {
    if (!std::isfinite(V)) return double(V);
    char buffer[64];
    // Widening directly would expose the float's binary error: 12.34f would become about
    // 12.34000015, while its shortest text 12.34 reads back as the double 12.34.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, V);
    double d = 0;
    std::from_chars(buffer, written.ptr, d);
    return d;
}

std::string DateText(TDateTime Value) {
    auto settings = CurrentFormatSettings();
    std::string format = settings->ShortDateFormat;
    // A fraction is a time of day: 2.5 gets the time format as well, 2.0 the date alone.
    if (Value != std::trunc(Value)) format += " " + settings->LongTimeFormat;
    return korvex::os::Cp1250ToUtf8(FormatDateTime(format, Value, *settings));
}

TDateTime ParseDateText(const std::string& Utf8) {
    // The date parsers take Windows-1250 text. A text without that form falls through to NotValid
    // like a failed parse, and the error quotes the original UTF-8.
    std::optional<std::string> text = korvex::os::Utf8ToCp1250(Utf8);
    if (text) {
        auto settings = CurrentFormatSettings();
        try {
            if (text->find(' ') != std::string::npos)
                return ParseFormattedTimeStamp(*text, settings->ShortDateFormat, settings->LongTimeFormat);
            return ParseFormattedDate(*text, settings->ShortDateFormat);
        } catch (const EConversionError&) {
        } catch (const EFloatingPointError&) {
        }
    }
    NotValid(Utf8, "date and time");
}

bool InInt64Range(long double V) {
    // 2^63 is exact in long double; every value below it fits.
    return V >= -9223372036854775808.0L && V < 9223372036854775808.0L;
}

// The value lies in Int as a whole number (the integer kinds and Boolean; Currency is scaled, so apart).
bool HoldsOrdinal(TVarType Type) {
    switch (Type) {
    case TVarType::varSmallint:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varInteger:
    case TVarType::varLongWord:
    case TVarType::varInt64:
    case TVarType::varBoolean:
        return true;
    default:
        return false;
    }
}

// The value lies in Float.
bool HoldsFloat(TVarType Type) {
    return Type == TVarType::varSingle || Type == TVarType::varDouble || Type == TVarType::varDate;
}

// The value lies in Text.
bool HoldsText(TVarType Type) { return Type == TVarType::varString || Type == TVarType::varBytes; }

// No number can be read from the value at all.
bool HoldsNoNumber(TVarType Type) {
    // varEmpty is left out because it reads as zero, and varString because its text may parse as a
    // number.
    return Type == TVarType::varNull || Type == TVarType::varBytes || Type == TVarType::varArray;
}

}  // namespace

TVariant::TVariant(std::int32_t Value) : Type(TVarType::varInteger), Int(Value) {}
TVariant::TVariant(double Value) : Type(TVarType::varDouble), Float(Value) {}
TVariant::TVariant(bool Value) : Type(TVarType::varBoolean), Int(Value ? 1 : 0) {}
TVariant::TVariant(std::string Value) : Type(TVarType::varString), Text(std::move(Value)) {}
// Without this overload a string literal would pick the bool constructor, as pointer to bool is a
// standard conversion. A null pointer gives an empty string, not an unassigned value.
TVariant::TVariant(const char* Value) : Type(TVarType::varString), Text(Value != nullptr ? Value : "") {}

TVariant TVariant::Null() {
    TVariant v;
    v.Type = TVarType::varNull;
    return v;
}

// Each expansion defines one named constructor that widens the value into Int and records the
// kind, so equality and error texts can still tell a Byte from an Int64.
#define KORVEX_INTEGER_KIND(Name, CType, Kind) \
    TVariant TVariant::Name(CType Value) {     \
        TVariant v;                            \
        v.Type = TVarType::Kind;               \
        v.Int = Value;                         \
        return v;                              \
    }
KORVEX_INTEGER_KIND(Smallint, std::int16_t, varSmallint)
KORVEX_INTEGER_KIND(Byte, std::uint8_t, varByte)
KORVEX_INTEGER_KIND(Word, std::uint16_t, varWord)
KORVEX_INTEGER_KIND(Integer, std::int32_t, varInteger)
KORVEX_INTEGER_KIND(LongWord, std::uint32_t, varLongWord)
KORVEX_INTEGER_KIND(Int64, std::int64_t, varInt64)
KORVEX_INTEGER_KIND(Currency, TCurrency, varCurrency)
#undef KORVEX_INTEGER_KIND

TVariant TVariant::Single(float Value) {
    TVariant v;
    v.Type = TVarType::varSingle;
    v.Float = Value;
    return v;
}

TVariant TVariant::Double(double Value) { return TVariant(Value); }

TVariant TVariant::Date(TDateTime Value) {
    TVariant v;
    v.Type = TVarType::varDate;
    v.Float = Value;
    return v;
}

TVariant TVariant::Bytes(std::string Value) {
    TVariant v;
    v.Type = TVarType::varBytes;
    v.Text = std::move(Value);
    return v;
}

TVariant TVariant::Array(std::vector<TVariant> Elements) {
    TVariant v;
    v.Type = TVarType::varArray;
    v.Items = std::move(Elements);
    return v;
}

const std::vector<TVariant>& TVariant::Elements() const {
    if (Type != TVarType::varArray) CannotConvert("Array");
    return Items;
}

void TVariant::CannotConvert(const char* Target) const {
    throw EConvertError(std::string("Could not convert variant of type (") + VarTypeName(Type) +
                        ") into type (" + Target + ")");
}

// Brings each convertible kind to 64 bits first and checks Low and High once at the end. A
// LongWord of 4000000000 asked as Integer passes the first step and then fails against 2147483647.
std::int64_t TVariant::IntegerInRange(std::int64_t Low, std::int64_t High, const char* Target) const {
    std::int64_t value = 0;
    if (Type == TVarType::varEmpty) return 0;
    if (HoldsOrdinal(Type)) {
        value = Int;
    } else if (Type == TVarType::varCurrency) {
        // Int counts ten-thousandths: 25000 is 2.5 and rounds half to even to 2.
        value = DivideHalfEven(Int, CurrencyScale);
    } else if (HoldsFloat(Type)) {
        // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and
        // 3.5 gives 4.
        long double rounded = std::nearbyint(static_cast<long double>(AsFloat()));
        // The test must come before the cast, since casting a float outside the int64 range is
        // undefined.
        if (!std::isfinite(rounded) || !InInt64Range(rounded)) NotValid(AsString(), "integer value");
        value = static_cast<std::int64_t>(rounded);
    } else if (Type == TVarType::varString) {
        std::optional<std::int64_t> parsed = TryParseInt64(Text);
        if (!parsed) NotValid(Text, "integer value");
        value = *parsed;
    } else {
        CannotConvert(Target);
    }
    if (value < Low || value > High) NotValid(AsString(), "integer value");
    return value;
}

std::int32_t TVariant::AsInteger() const {
    return static_cast<std::int32_t>(IntegerInRange(std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max(), "Integer"));
}

std::int64_t TVariant::AsInt64() const {
    return IntegerInRange(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                          "Int64");
}

double TVariant::AsFloat() const {
    if (Type == TVarType::varEmpty) return 0;
    if (HoldsOrdinal(Type)) return double(Int);
    if (Type == TVarType::varCurrency) return double(static_cast<long double>(Int) / CurrencyScale);
    // Must precede the HoldsFloat test, which also accepts varSingle and would return the widened
    // float as it is.
    if (Type == TVarType::varSingle) return SingleAsDouble(float(Float));
    if (HoldsFloat(Type)) return Float;
    if (Type == TVarType::varString) {
        std::optional<double> parsed = TryParseFloat(Text, DecimalSeparator());
        if (!parsed) NotValid(Text, "floating point value");
        return *parsed;
    }
    CannotConvert("Double");
}

TCurrency TVariant::AsCurrency() const {
    // The largest whole number that still fits after scaling, 922337203685477; testing against it
    // first keeps the multiplication from overflowing.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / CurrencyScale;
    if (Type == TVarType::varEmpty) return 0;
    if (Type == TVarType::varCurrency) return Int;
    if (HoldsOrdinal(Type)) {
        if (Int > limit || Int < -limit) NotValid(AsString(), "currency value");
        return Int * CurrencyScale;
    }
    if (HoldsFloat(Type)) {
        // Scaled before rounding, so four decimals are kept: 1.23456 becomes 12345.6 and then
        // 12346.
        long double scaled = std::nearbyint(static_cast<long double>(AsFloat()) * CurrencyScale);
        if (!std::isfinite(scaled) || !InInt64Range(scaled)) NotValid(AsString(), "currency value");
        return static_cast<TCurrency>(scaled);
    }
    if (Type == TVarType::varString) {
        std::optional<TCurrency> parsed = TryParseCurrency(Text, DecimalSeparator());
        if (!parsed) NotValid(Text, "floating point value");
        return *parsed;
    }
    CannotConvert("Currency");
}

TDateTime TVariant::AsDateTime() const {
    // Text is parsed as a date, whereas other kinds go through AsFloat as a day count: an Integer
    // 2 gives 2.0 and an unassigned value 0.
    if (Type == TVarType::varString) return ParseDateText(Text);
    if (HoldsNoNumber(Type)) CannotConvert("Date");
    return AsFloat();
}

bool TVariant::AsBoolean() const {
    if (Type == TVarType::varEmpty) return false;
    if (Type == TVarType::varString) {
        if (EqualsAsciiNoCase(Text, "True")) return true;
        if (EqualsAsciiNoCase(Text, "False")) return false;
        std::optional<std::int64_t> number = TryParseInt64(Text);
        if (!number) NotValid(Text, "boolean value");
        return *number != 0;
    }
    // Compared without rounding, so 0.4 is true here although AsInteger gives 0.
    if (HoldsFloat(Type)) return Float != 0;
    if (HoldsNoNumber(Type)) CannotConvert("Boolean");
    // Whole numbers, booleans and currency are left; a currency of 0.0001 is held as 1 and so is
    // true.
    return Int != 0;
}

std::string TVariant::AsString() const {
    if (Type == TVarType::varEmpty) return {};
    // Booleans and dates are tested before HoldsOrdinal and HoldsFloat, which accept them too and
    // would write a bare number such as 1 or 2.5.
    if (Type == TVarType::varBoolean) return Int != 0 ? "True" : "False";
    if (HoldsOrdinal(Type)) return std::to_string(Int);
    if (Type == TVarType::varCurrency) return CurrencyToText(Int, DecimalSeparator());
    if (Type == TVarType::varDate) return DateText(Float);
    if (HoldsFloat(Type)) return FloatToText(AsFloat(), DecimalSeparator());
    if (HoldsText(Type)) return Text;
    CannotConvert("String");
}

std::string TVariant::AsBytes() const {
    if (Type == TVarType::varEmpty) return {};
    if (HoldsText(Type)) return Text;
    CannotConvert("Bytes");
}

bool TVariant::operator==(const TVariant& Other) const {
    // Kinds are not reconciled: an Integer 1 and an Int64 1 differ.
    if (Type != Other.Type) return false;
    if (Type == TVarType::varEmpty || Type == TVarType::varNull) return true;
    if (HoldsFloat(Type)) return Float == Other.Float;
    if (HoldsText(Type)) return Text == Other.Text;
    // Compares lengths, then elements through this same operator, so nested arrays work.
    if (Type == TVarType::varArray) return Items == Other.Items;
    return Int == Other.Int;
}
const char* VarTypeName(TVarType Type) {
    switch (Type) {
    case TVarType::varEmpty: return "Empty";
    case TVarType::varNull: return "Null";
    case TVarType::varSmallint: return "Smallint";
    case TVarType::varByte: return "Byte";
    case TVarType::varWord: return "Word";
    case TVarType::varInteger: return "Integer";
    case TVarType::varLongWord: return "LongWord";
    case TVarType::varInt64: return "Int64";
    case TVarType::varSingle: return "Single";
    case TVarType::varDouble: return "Double";
    case TVarType::varCurrency: return "Currency";
    case TVarType::varDate: return "Date";
    case TVarType::varBoolean: return "Boolean";
    case TVarType::varString: return "String";
    case TVarType::varBytes: return "Bytes";
    case TVarType::varArray: return "Array";
    }
    // Reached only by a value outside the enumeration; with no default case, compilers can warn
    // when a new kind is missing above.
    return "Unknown";
}

}  // namespace rezezo::dataset
