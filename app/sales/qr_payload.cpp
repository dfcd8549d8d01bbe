/*
 * Builds the digits of a receipt's QR code in steps that the caller chains: ZOIDec rewrites the
 * hexadecimal mark in base 10, OblikujDatumQRKode formats the date and time, and QRKoda joins both
 * with the tax number. A bad mark is no error here: it becomes zeros, which QRKoda accepts like
 * any other digits. QRKoda itself is strict and raises a conversion error for a text of the wrong
 * kind or length.
 */
#include "app/sales/qr_payload.h"

#include <array>
#include <cstdint>

#include "engine/core/values/conversion_errors.h"

namespace korvex::sales {
namespace {

constexpr std::size_t MarkDigits = 39;
constexpr std::size_t TaxDigits = 8;
constexpr std::size_t DateDigits = 12;

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

std::string NoMark() { return std::string(MarkDigits, '0'); }

// Keeps the last two decimal digits of Value, which must not be negative: 7 gives "07" and 2016
// would give "16".
void AppendTwoDigits(std::string& Text, int Value) {
    Text += static_cast<char>('0' + Value / 10 % 10);
    Text += static_cast<char>('0' + Value % 10);
}

void CheckDigits(std::string_view Text) {
    for (char C : Text)
        if (C < '0' || C > '9') rezezo::RaiseConvertError("'%s' is not a valid integer value", {std::string_view(&C, 1)});
}

void CheckLength(std::string_view Text, std::size_t Length, std::string_view Format) {
    if (Text.size() != Length) rezezo::RaiseConvertError(Format, {Text});
}

}  // namespace

std::string ZOIDec(std::string_view Mark) {
    if (Mark.empty()) return NoMark();
    // Decimal digits, least significant first; one digit more than a mark
    // may have tells that the value no longer fits.
    std::array<std::uint8_t, MarkDigits + 1> Digits{};
    // Used stays at 1 or more, so the number zero is held as the single digit 0.
    std::size_t Used = 1;
    for (char C : Mark) {
        const int Value = HexValue(C);
        if (Value < 0) return NoMark();
        // The digit enters as the first carry while the number so far is multiplied by 16. For
        // "ff" the first f leaves 15; the second gives 5*16+15 = 95, digit 5 carry 9, then 1*16+9
        // = 25, digit 5 carry 2, and the leftover 2 becomes a new digit: 255.
        unsigned Carry = static_cast<unsigned>(Value);
        for (std::size_t I = 0; I < Used; ++I) {
            const unsigned Product = Digits[I] * 16u + Carry;
            Digits[I] = static_cast<std::uint8_t>(Product % 10);
            Carry = Product / 10;
        }
        while (Carry != 0) {
            // A number of 39 digits can grow to 41 in one step, one more than the array holds.
            if (Used == Digits.size()) return NoMark();
            Digits[Used++] = static_cast<std::uint8_t>(Carry % 10);
            Carry /= 10;
        }
        while (Used > 1 && Digits[Used - 1] == 0) --Used;
        if (Used > MarkDigits) return NoMark();
    }
    std::string Text(MarkDigits, '0');
    for (std::size_t I = 0; I < Used; ++I) Text[MarkDigits - 1 - I] = static_cast<char>('0' + Digits[I]);
    return Text;
}

std::string OblikujDatumQRKode(rezezo::TDateTime Value) {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    rezezo::DecodeTime(Value, Hour, Minute, Second, MSec);
    std::string Text;
    Text.reserve(DateDigits);
    AppendTwoDigits(Text, Year % 100);
    AppendTwoDigits(Text, Month);
    AppendTwoDigits(Text, Day);
    AppendTwoDigits(Text, Hour);
    AppendTwoDigits(Text, Minute);
    AppendTwoDigits(Text, Second);
    return Text;
}

std::string QRKoda(std::string_view DecimalZOI, std::string_view TaxNumber, std::string_view DateText) {
    // Characters are checked in all three texts before any length, so a text wrong in both ways is
    // reported by its first bad character.
    CheckDigits(DecimalZOI);
    CheckDigits(TaxNumber);
    CheckDigits(DateText);
    CheckLength(DecimalZOI, MarkDigits, "'%s' is not a 39-digit protective mark");
    CheckLength(TaxNumber, TaxDigits, "'%s' is not an 8-digit tax number");
    CheckLength(DateText, DateDigits, "'%s' is not a 12-digit date and time");
    std::string Payload;
    Payload.reserve(MarkDigits + TaxDigits + DateDigits + 1);
    Payload.append(DecimalZOI).append(TaxNumber).append(DateText);
    std::int64_t Sum = 0;
    for (char C : Payload) Sum += C - '0';
    Payload += static_cast<char>('0' + Sum % 10);
    return Payload;
}

}  // namespace korvex::sales
