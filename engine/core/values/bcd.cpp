/*
 * Converts between currency values, held as integers of ten-thousandths, and packed decimal
 * digits, and rewrites number fields as text and back in the same buffer. CurrencyToBCD and
 * TryBCDToCurrency are the core pair. StrToNumberField parses text and stores its digits through
 * the first, and NumberFieldToStr decodes through the second and formats the result. Both field
 * functions copy what they need out of Buffer before writing to it, since source and result share
 * the same bytes.
 */
#include "engine/core/values/bcd.h"

#include <cstring>
#include <limits>
#include <string>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/values/number_text.h"

namespace rezezo {

namespace {

constexpr std::uint8_t NegativeBit = 0x80;
constexpr std::uint8_t PlacesMask = 0x3F;

// Even indexes are the high nibble of a byte, odd ones the low. Index must stay below 64, which
// callers ensure by checking Precision first.
int DigitAt(const TBcd& Bcd, int Index) {  // 0-based
    const std::uint8_t Byte = Bcd.Fraction[std::size_t(Index / 2)];
    return Index % 2 == 0 ? Byte >> 4 : Byte & 0x0F;
}

}  // namespace

// Works on decimal text: 12345 (1.2345) at 6 places becomes "1234500", then is padded to 32
// digits.
bool CurrencyToBCD(std::uint8_t Decimals, TBcd& Bcd, TCurrency C) {
    if (Decimals > BCDPrecision)
        return false;
    // The value at Decimals places: rounded when fewer than 4, and the digits
    // of the ten-thousandths followed by zeros when more.
    std::int64_t Scaled = C;
    if (Decimals < 4) {
        std::int64_t Divisor = 1;
        for (int I = Decimals; I < 4; ++I)
            Divisor *= 10;
        // At 2 places the divisor is 100, so 12350 (1.2350) gives 123.5 and rounds to the even
        // 124.
        Scaled = DivideHalfEven(C, Divisor);
    }
    // Negating in unsigned arithmetic keeps the lowest 64-bit value exact, where a signed negation
    // would overflow.
    const std::uint64_t Magnitude = Scaled < 0 ? std::uint64_t(0) - std::uint64_t(Scaled) : std::uint64_t(Scaled);
    std::string Digits = std::to_string(Magnitude);
    if (Decimals > 4)
        Digits.append(std::size_t(Decimals - 4), '0');
    if (Digits.size() > BCDPrecision)
        return false;
    // Padding on the left puts the last digit in the last nibble and makes the length even, so the
    // loop below can take digits in pairs.
    Digits.insert(0, BCDPrecision - Digits.size(), '0');

    TBcd Result;
    Result.Precision = BCDPrecision;
    // The sign comes from the rounded value, so -1 at 2 places is stored as 0 without a sign.
    Result.SignSpecialPlaces = std::uint8_t(Decimals | (Scaled < 0 ? NegativeBit : 0));
    for (std::size_t I = 0; I < BCDPrecision; I += 2)
        Result.Fraction[I / 2] = std::uint8_t(((Digits[I] - '0') << 4) | (Digits[I + 1] - '0'));
    Bcd = Result;
    return true;
}

std::optional<TCurrency> TryBCDToCurrency(const TBcd& Bcd) {
    const int Precision = Bcd.Precision;
    const int Places = Bcd.SignSpecialPlaces & PlacesMask;
    if (Precision == 0)
        return 0;
    // Keeps the digit indexes inside Fraction and IntegerDigits from going negative.
    if (Precision > BCDMaxDigits || Places > Precision)
        return std::nullopt;
    for (int I = 0; I < Precision; ++I)
        if (DigitAt(Bcd, I) > 9)
            return std::nullopt;

    // The integer digits and four places, in ten-thousandths; stopped once
    // far beyond the currency range.
    constexpr __int128 Limit = __int128(1) << 64;
    const int IntegerDigits = Precision - Places;
    __int128 Value = 0;
    for (int I = 0; I < IntegerDigits; ++I) {
        Value = Value * 10 + DigitAt(Bcd, I);
        // Testing after each digit keeps Value small enough for 128 bits, also after the four
        // further places; 64 unchecked digits would overflow it.
        if (Value > Limit)
            return std::nullopt;
    }
    for (int I = 0; I < 4; ++I)
        Value = Value * 10 + (I < Places ? DigitAt(Bcd, IntegerDigits + I) : 0);
    if (Places > 4) {
        const int Next = DigitAt(Bcd, IntegerDigits + 4);
        bool MoreAfter = false;
        for (int I = IntegerDigits + 5; I < Precision; ++I)
            MoreAfter = MoreAfter || DigitAt(Bcd, I) != 0;
        // Rounds the magnitude before the sign is applied, so both signs round alike. With 1234450
        // at 6 places Value is 12344 and the rest exactly half, so the even 12344 stays; 1234451
        // goes up to 12345.
        if (Next > 5 || (Next == 5 && (MoreAfter || Value % 2 != 0)))
            ++Value;
    }
    if (Bcd.SignSpecialPlaces & NegativeBit)
        Value = -Value;
    // Checked after the sign, because the negative range reaches one further than the positive.
    if (Value > std::numeric_limits<std::int64_t>::max() || Value < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return TCurrency(Value);
}

// An invalid BCD cannot be told from a real 0 here; callers that must know use TryBCDToCurrency.
TCurrency BCDToCurrency(const TBcd& Bcd) { return TryBCDToCurrency(Bcd).value_or(0); }

// Moves the decimal point in text, so the lowest value needs no negation. 1502 has scale 2 and
// becomes "1.50"; 12 is padded from "1" to "01" and becomes "0.01".
TCurrency ScaledInt64ToCurrency(std::int64_t V) {
    std::string Text = std::to_string(V);
    const bool Negative = Text[0] == '-';
    if (Negative)
        Text.erase(0, 1);
    const std::size_t Scale = std::size_t(Text.back() - '0');
    Text.pop_back();
    if (Text.size() < Scale)
        Text.insert(0, Scale - Text.size(), '0');
    // The same separator is written and then parsed, so the result does not depend on the current
    // settings.
    const char Separator = CurrentFormatSettings()->DecimalSeparator;
    Text.insert(Text.size() - Scale, 1, Separator);
    if (Text[0] == Separator)
        Text.insert(0, 1, '0');
    if (Negative)
        Text.insert(0, 1, '-');
    const auto Value = TryParseCurrency(Text, Separator);
    if (!Value)
        RaiseConvertError("'%s' is not a valid currency value", {Text});
    return *Value;
}

bool StrToNumberField(char* Buffer, std::size_t Capacity, std::uint8_t Type, std::uint8_t Scale,
                      char Sep) {
    if (Type != TypeFloat && Type != TypeBCD)
        return true;
    const std::size_t StoredSize = Type == TypeFloat ? sizeof(double) : sizeof(TBcd);
    if (Capacity < StoredSize)
        return false;
    const void* Terminator = std::memchr(Buffer, '\0', Capacity);
    std::string Text;
    // The search is bounded by Capacity, and Text stays empty when no terminator is found.
    if (Terminator)
        Text.assign(Buffer, std::size_t(static_cast<const char*>(Terminator) - Buffer));
    bool Parsed = false;
    if (Type == TypeFloat) {
        double Value = 0;
        if (Terminator) {
            try {
                Value = ParseFloatWithSeparator(Text, Sep);
                Parsed = true;
            } catch (const EConversionError&) {
            }
        }
        std::memcpy(Buffer, &Value, sizeof Value);
        return Parsed;
    }
    TBcd Value;
    if (Terminator) {
        try {
            // Parsed also stays false when the digits do not fit at Scale places. Only
            // EConversionError is caught; another exception leaves Buffer as it was.
            Parsed = CurrencyToBCD(Scale, Value, ParseCurrencyWithSeparator(Text, Sep));
        } catch (const EConversionError&) {
        }
    }
    // The stored zero keeps Scale places where it can. With Scale above 32 that fails too, and the
    // default value with Precision 0 is stored, which also reads as 0.
    if (!Parsed && !CurrencyToBCD(Scale, Value, 0))
        Value = TBcd();
    std::memcpy(Buffer, &Value, sizeof Value);
    return Parsed;
}

bool NumberFieldToStr(char* Buffer, std::size_t Capacity, std::uint8_t Type, char Sep) {
    if (Type != TypeFloat && Type != TypeBCD)
        return true;
    if (Type == TypeFloat) {
        double Value;
        if (Capacity < sizeof Value) {
            PutTerminatedText(Buffer, Capacity, "");
            return false;
        }
        // Copying the bytes avoids any need for Buffer to be aligned for a double.
        std::memcpy(&Value, Buffer, sizeof Value);
        return PutTerminatedText(Buffer, Capacity, FormatFloatWithSeparator(Sep, Value));
    }
    TBcd Value;
    if (Capacity < sizeof Value) {
        PutTerminatedText(Buffer, Capacity, "");
        return false;
    }
    std::memcpy(&Value, Buffer, sizeof Value);
    const auto Currency = TryBCDToCurrency(Value);
    if (!Currency) {
        PutTerminatedText(Buffer, Capacity, "");
        return false;
    }
    return PutTerminatedText(Buffer, Capacity, FormatCurrencyWithSeparator(Sep, *Currency));
}

}  // namespace rezezo
