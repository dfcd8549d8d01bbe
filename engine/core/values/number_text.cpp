/*
 * Converts text to integers, doubles and currency amounts, and formats doubles and currency as
 * text. The TryParse functions return nullopt for malformed or out-of-range text; the StrTo
 * functions and the parsers with a separator call them and raise a conversion error instead.
 * Floats and currency are first split by SplitDecimal, then floats go through std::from_chars and
 * currency through 128-bit integer arithmetic. FloatToText and CurrencyToText do the formatting
 * with the separator they are given. Functions without a separator argument that need one take it
 * from the current format settings.
 */
#include "engine/core/values/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/text/format_settings.h"

namespace rezezo {

namespace {

constexpr std::string_view IntegerError = "'%s' is not a valid integer value";
constexpr std::string_view FloatError = "'%s' is not a valid floating point value";
constexpr std::string_view CurrencyError = "'%s' is not a valid currency value";

// Accepts ASCII digits only, whatever the C locale, so C - '0' is valid wherever this returned
// true.
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Leading blanks and an optional sign: the position after them.
std::size_t SkipBlanksAndSign(std::string_view Text, bool& Negative) {
    // Only spaces are skipped, not tabs, and only before the sign. The result can equal the text's
    // length, so callers must test it before reading a character.
    std::size_t I = 0;
    while (I < Text.size() && Text[I] == ' ')
        ++I;
    Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        ++I;
    }
    return I;
}

// The magnitude and sign of an integer text; nullopt when it is not one or
// its magnitude exceeds 64 bits.
std::optional<std::uint64_t> ParseMagnitude(std::string_view Text, bool& Negative) {
    std::size_t I = SkipBlanksAndSign(Text, Negative);
    int Base = 10;
    // "$FF", "xFF" and "0xFF" all read as 255. The prefix comes after the sign, so "-$10" is -16.
    if (I < Text.size() && (Text[I] == '$' || Text[I] == 'x' || Text[I] == 'X')) {
        Base = 16;
        ++I;
    } else if (I + 1 < Text.size() && Text[I] == '0' && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
        Base = 16;
        I += 2;
    }
    // Refuses an empty text, a lone sign and a prefix without digits.
    if (I == Text.size())
        return std::nullopt;
    std::uint64_t Magnitude = 0;
    const char* End = Text.data() + Text.size();
    const auto [Stop, Error] = std::from_chars(Text.data() + I, End, Magnitude, Base);
    // An unsigned from_chars takes no sign, so "+-5" fails here. Comparing Stop with End rejects
    // trailing characters, blanks included, as in "12 ".
    if (Error != std::errc() || Stop != End)
        return std::nullopt;
    return Magnitude;
}

std::optional<std::int64_t> ParseInteger(std::string_view Text, std::int64_t Min, std::int64_t Max) {
    bool Negative = false;
    const auto Magnitude = ParseMagnitude(Text, Negative);
    if (!Magnitude)
        return std::nullopt;
    if (Negative) {
        // The unsigned subtraction gives the magnitude of Min even for the smallest 64-bit value,
        // 2^63. Min must not be positive. With Min = 0, "-0" still passes as 0 and "-1" is
        // refused.
        if (*Magnitude > std::uint64_t(0) - std::uint64_t(Min))
            return std::nullopt;
        return std::int64_t(std::uint64_t(0) - *Magnitude);
    }
    // Hexadecimal text gets no two's complement reading: "$FFFFFFFF" is 4294967295 and too large
    // for 32 bits, not -1.
    if (*Magnitude > std::uint64_t(Max))
        return std::nullopt;
    return std::int64_t(*Magnitude);
}

// A decimal number text split into its parts.
struct TDecimalText {
    bool Negative = false;
    // The digit fields are views into the parsed text, which must outlive this struct.
    std::string_view IntegerDigits;
    std::string_view FractionDigits;
    bool HasExponent = false;
    bool ExponentNegative = false;
    std::string_view ExponentDigits;
};

// Walks the text once from left to right. "-1.5e3" with '.' gives Negative, integer digits "1",
// fraction digits "5" and exponent digits "3". No digit is converted here, so digit strings of any
// length pass.
std::optional<TDecimalText> SplitDecimal(std::string_view Text, char DecimalSeparator, bool AllowExponent) {
    TDecimalText Result;
    std::size_t I = SkipBlanksAndSign(Text, Result.Negative);
    std::size_t Start = I;
    while (I < Text.size() && IsDigit(Text[I]))
        ++I;
    Result.IntegerDigits = Text.substr(Start, I - Start);
    if (I < Text.size() && Text[I] == DecimalSeparator) {
        Start = ++I;
        while (I < Text.size() && IsDigit(Text[I]))
            ++I;
        Result.FractionDigits = Text.substr(Start, I - Start);
    }
    // One side of the separator may be empty: "5." and ".5" are numbers, a lone "." is not.
    if (Result.IntegerDigits.empty() && Result.FractionDigits.empty())
        return std::nullopt;
    if (AllowExponent && I < Text.size() && (Text[I] == 'E' || Text[I] == 'e')) {
        Result.HasExponent = true;
        ++I;
        if (I < Text.size() && (Text[I] == '+' || Text[I] == '-'))
            Result.ExponentNegative = Text[I++] == '-';
        Start = I;
        while (I < Text.size() && IsDigit(Text[I]))
            ++I;
        Result.ExponentDigits = Text.substr(Start, I - Start);
        if (Result.ExponentDigits.empty())
            return std::nullopt;
    }
    // Whatever was not consumed makes the text invalid: trailing blanks, a second separator, or an
    // exponent when AllowExponent is false.
    if (I != Text.size())
        return std::nullopt;
    return Result;
}

// The decimal exponent of the first non-zero digit (value < 1 gives a
// negative one); only asked of texts that are not zero.
std::int64_t LeadingExponent(const TDecimalText& Number) {
    std::int64_t Exponent = 0;
    for (char C : Number.ExponentDigits) {
        // The early exit also keeps a long run of exponent digits from overflowing the 64-bit sum.
        Exponent = Exponent * 10 + (C - '0');
        if (Exponent > 1'000'000'000)
            break;  // far beyond any double either way
    }
    if (Number.ExponentNegative)
        Exponent = -Exponent;
    const std::string_view Int = Number.IntegerDigits;
    const std::size_t FirstInt = Int.find_first_not_of('0');
    // "1500" gives 4 - 0 - 1 = 3, the exponent of 1.5e3.
    if (FirstInt != std::string_view::npos)
        return Exponent + std::int64_t(Int.size() - FirstInt) - 1;
    const std::size_t FirstFraction = Number.FractionDigits.find_first_not_of('0');
    // "0.00123e5" has its first non-zero digit at fraction index 2, so 5 - 2 - 1 = 2, matching
    // 1.23e2. For a zero text the index would be npos, hence the precondition.
    return Exponent - std::int64_t(FirstFraction) - 1;
}

void ReplaceAll(std::string& Text, char From, char To) {
    for (char& C : Text)
        if (C == From)
            C = To;
}

char LocaleDecimalSeparator() { return CurrentFormatSettings()->DecimalSeparator; }

}  // namespace

std::optional<std::int32_t> TryParseInt32(std::string_view Text) {
    const auto Value = ParseInteger(Text, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
    if (!Value)
        return std::nullopt;
    return std::int32_t(*Value);
}

std::optional<std::int64_t> TryParseInt64(std::string_view Text) {
    return ParseInteger(Text, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
}

std::optional<double> TryParseFloat(std::string_view Text, char DecimalSeparator) {
    const auto Number = SplitDecimal(Text, DecimalSeparator, true);
    if (!Number)
        return std::nullopt;
    // std::from_chars accepts neither blanks, a leading '+' nor a separator other than '.', so the
    // number is rebuilt in its form: " +,5E+2" with a comma separator becomes "0.5e2".
    std::string Plain;
    Plain.reserve(Text.size() + 4);
    if (Number->Negative)
        Plain += '-';
    Plain += Number->IntegerDigits.empty() ? std::string_view("0") : Number->IntegerDigits;
    if (!Number->FractionDigits.empty()) {
        Plain += '.';
        Plain += Number->FractionDigits;
    }
    if (Number->HasExponent) {
        Plain += Number->ExponentNegative ? "e-" : "e";
        Plain += Number->ExponentDigits;
    }
    double Value = 0;
    const char* End = Plain.data() + Plain.size();
    const auto [Stop, Error] = std::from_chars(Plain.data(), End, Value, std::chars_format::general);
    if (Stop != End)
        return std::nullopt;
    // The same error code reports overflow and underflow, and the leading exponent tells them
    // apart: "1e400" is refused, "1e-400" becomes zero with its sign kept. A zero text does not
    // get here, which LeadingExponent relies on.
    if (Error == std::errc::result_out_of_range) {
        if (LeadingExponent(*Number) >= 0)
            return std::nullopt;  // would overflow to infinity
        return Number->Negative ? -0.0 : 0.0;
    }
    if (Error != std::errc() || !std::isfinite(Value))
        return std::nullopt;
    return Value;
}

std::optional<TCurrency> TryParseCurrency(std::string_view Text, char DecimalSeparator) {
    const auto Number = SplitDecimal(Text, DecimalSeparator, false);
    if (!Number)
        return std::nullopt;
    // Ten-thousandths, stopped once far beyond the range.
    constexpr __int128 Limit = __int128(1) << 64;
    __int128 Value = 0;
    for (char C : Number->IntegerDigits) {
        Value = Value * 10 + (C - '0');
        // Stopping at 2^64 leaves ample room in 128 bits for the four decimals appended below,
        // however long the text is.
        if (Value > Limit)
            return std::nullopt;
    }
    const std::string_view Fraction = Number->FractionDigits;
    // Missing decimals count as zeros: "1.5" becomes 15000.
    for (std::size_t I = 0; I < 4; ++I)
        Value = Value * 10 + (I < Fraction.size() ? Fraction[I] - '0' : 0);
    if (Fraction.size() > 4) {
        const int Next = Fraction[4] - '0';
        const bool MoreAfter = Fraction.find_first_not_of('0', 5) != std::string_view::npos;
        // Rounds the magnitude to nearest, ties to even. "1.00005" stays 10000, "1.00015" goes
        // from 10001 to 10002, and "1.000051" goes up to 10001 because a digit follows the 5.
        if (Next > 5 || (Next == 5 && (MoreAfter || Value % 2 != 0)))
            ++Value;
    }
    if (Number->Negative)
        Value = -Value;
    // Checked after the sign is applied, because the range reaches one unit further below zero:
    // "-922337203685477.5808" is accepted, its positive counterpart is not.
    if (Value > std::numeric_limits<std::int64_t>::max() || Value < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return TCurrency(Value);
}

std::string FloatToText(double Value, char DecimalSeparator) {
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value > 0 ? "INF" : "-INF";
    // Negative zero also compares equal to 0, so it prints without a sign.
    if (Value == 0)
        return "0";
    // d.dddddddddddddde±x: the value rounded to 15 significant digits.
    char Buffer[40];
    // The absolute value guarantees that the buffer starts with a digit; the sign is added later.
    // Fifteen digits hide binary noise, so 0.1 + 0.2 prints as 0.3, but the text does not always
    // read back as the same double.
    const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, std::fabs(Value),
                                            std::chars_format::scientific, 14);
    (void)Error;  // 40 bytes always hold it
    const std::string_view Scientific(Buffer, std::size_t(End - Buffer));
    const std::size_t EPos = Scientific.find('e');
    std::string Digits;
    Digits += Scientific[0];
    // Skips the point at index 1, leaving only digits. The trimming below keeps at least one of
    // them.
    Digits += Scientific.substr(2, EPos - 2);
    while (Digits.size() > 1 && Digits.back() == '0')
        Digits.pop_back();
    int Exponent = 0;
    std::string_view ExponentText = Scientific.substr(EPos + 1);
    const bool ExponentNegative = ExponentText[0] == '-';
    // The exponent always carries a sign, which is skipped because from_chars does not accept '+'.
    std::from_chars(ExponentText.data() + 1, ExponentText.data() + ExponentText.size(), Exponent);
    if (ExponentNegative)
        Exponent = -Exponent;

    std::string Result = Value < 0 ? "-" : "";
    // Plain notation covers 0.00001 up to values below 1E15; anything outside uses an exponent.
    if (Exponent >= -5 && Exponent < 15) {
        if (Exponent >= 0) {
            const std::size_t IntegerLength = std::size_t(Exponent) + 1;
            // 1500 has Digits "15" and Exponent 3, so two zeros are appended. 1234.5 has five
            // digits, and the separator goes after the fourth.
            if (Digits.size() <= IntegerLength) {
                Result += Digits;
                Result.append(IntegerLength - Digits.size(), '0');
            } else {
                Result += Digits.substr(0, IntegerLength);
                Result += DecimalSeparator;
                Result += Digits.substr(IntegerLength);
            }
        } else {
            Result += '0';
            Result += DecimalSeparator;
            // Exponent -3 needs two zeros after the separator: digits "123" give 0.00123.
            Result.append(std::size_t(-Exponent - 1), '0');
            Result += Digits;
        }
    } else {
        Result += Digits[0];
        if (Digits.size() > 1) {
            Result += DecimalSeparator;
            Result += Digits.substr(1);
        }
        Result += 'E';
        Result += std::to_string(Exponent);
    }
    return Result;
}

std::string CurrencyToText(TCurrency Value, char DecimalSeparator) {
    // Negated as unsigned, so the smallest amount has a magnitude too. The sign is written
    // separately; otherwise -0.5, whose whole part is 0, would lose it.
    const std::uint64_t Magnitude = Value < 0 ? std::uint64_t(0) - std::uint64_t(Value) : std::uint64_t(Value);
    std::string Result = Value < 0 ? "-" : "";
    Result += std::to_string(Magnitude / CurrencyScale);
    std::uint64_t Fraction = Magnitude % CurrencyScale;
    if (Fraction != 0) {
        // Filled from the right so leading zeros survive: 120500 leaves a fraction of 500, written
        // "0500" and trimmed to "05", giving 12.05. The trimming stops because the fraction is not
        // zero.
        std::string Digits(4, '0');
        for (int I = 3; I >= 0; --I, Fraction /= 10)
            Digits[std::size_t(I)] = char('0' + Fraction % 10);
        while (Digits.back() == '0')
            Digits.pop_back();
        Result += DecimalSeparator;
        Result += Digits;
    }
    return Result;
}

std::int32_t StrToInt(std::string_view Text) {
    const auto Value = TryParseInt32(Text);
    // RaiseConvertError must not return, since the line after it reads the optional. The other
    // raising parsers depend on this too.
    if (!Value)
        RaiseConvertError(IntegerError, {Text});
    return *Value;
}

std::int64_t StrToInt64(std::string_view Text) {
    const auto Value = TryParseInt64(Text);
    if (!Value)
        RaiseConvertError(IntegerError, {Text});
    return *Value;
}

double StrToFloat(std::string_view Text) {
    const auto Value = TryParseFloat(Text, LocaleDecimalSeparator());
    if (!Value)
        RaiseConvertError(FloatError, {Text});
    return *Value;
}

TCurrency StrToCurrency(std::string_view Text) {
    const auto Value = TryParseCurrency(Text, LocaleDecimalSeparator());
    if (!Value)
        RaiseConvertError(CurrencyError, {Text});
    return *Value;
}

std::string FloatToStr(double Value) { return FloatToText(Value, LocaleDecimalSeparator()); }

std::string CurrencyToStr(TCurrency Value) { return CurrencyToText(Value, LocaleDecimalSeparator()); }

double ParseFloatWithSeparator(std::string_view Text, char Sep) {
    // Read once, so that replacing and parsing use the same character.
    const char Locale = LocaleDecimalSeparator();
    std::string Local(Text);
    // Text that already uses the locale's separator is accepted as well: with a ',' locale and Sep
    // '.', both "1.5" and "1,5" parse. The error below quotes the text as the caller passed it.
    ReplaceAll(Local, Sep, Locale);
    const auto Value = TryParseFloat(Local, Locale);
    if (!Value)
        RaiseConvertError(FloatError, {Text});
    return *Value;
}

TCurrency ParseCurrencyWithSeparator(std::string_view Text, char Sep) {
    const char Locale = LocaleDecimalSeparator();
    std::string Local(Text);
    ReplaceAll(Local, Sep, Locale);
    const auto Value = TryParseCurrency(Local, Locale);
    if (!Value)
        RaiseConvertError(CurrencyError, {Text});
    return *Value;
}

std::string FormatFloatWithSeparator(char Sep, double Value) {
    const char Locale = LocaleDecimalSeparator();
    std::string Text = FloatToText(Value, Locale);
    ReplaceAll(Text, Locale, Sep);
    return Text;
}

std::string FormatCurrencyWithSeparator(char Sep, TCurrency Value) {
    const char Locale = LocaleDecimalSeparator();
    std::string Text = CurrencyToText(Value, Locale);
    ReplaceAll(Text, Locale, Sep);
    return Text;
}

bool PutTerminatedText(char* Buffer, std::size_t Capacity, std::string_view Text) {
    // With no room even for the terminator, the buffer is left untouched.
    if (Capacity == 0)
        return false;
    // Text is never cut short: five characters need a capacity of six, and anything smaller yields
    // an empty string and false.
    if (Text.size() + 1 > Capacity) {
        Buffer[0] = '\0';
        return false;
    }
    std::memcpy(Buffer, Text.data(), Text.size());
    Buffer[Text.size()] = '\0';
    return true;
}

// The validators follow the integer parser, so leading blanks, a '+' and hexadecimal forms such as
// "$FF" count as valid.
bool IsValidWordStr(std::string_view Text) { return ParseInteger(Text, 0, 65535).has_value(); }

bool IsValidSmallIntStr(std::string_view Text) { return ParseInteger(Text, -32768, 32767).has_value(); }

bool IsValidIntegerStr(std::string_view Text) { return TryParseInt32(Text).has_value(); }

bool IsValidLargeIntStr(std::string_view Text) { return TryParseInt64(Text).has_value(); }

}  // namespace rezezo
