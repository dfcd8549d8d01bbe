/*
 * Writes doubles as text with a decimal comma and dots between thousands, and reads such text
 * without the dots. Formatting works on decimal digits, not on the binary value: ToDecimal takes
 * 15 significant digits, RoundToPlaces rounds that string, and SplitUnits or General then places
 * the point. So 1.005 at two decimals gives 1,01, although the nearest double lies slightly below
 * it. FloatToStrF and FormatFloat share these steps, while TextToFloat stands apart.
 */
#include "platform/os/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvex::os {
namespace {

// A decimal value: Digits without leading zeros ("0" for zero), the decimal
// point after PointPos of them (negative or beyond the end as needed).
struct DecimalText {
    bool Negative = false;
    std::string Digits = "0";
    int PointPos = 1;
    bool IsZero() const { return Digits == "0"; }
};

// Prints the value in exponent form and strips the point and trailing zeros: 1234.5 becomes Digits
// "12345" with PointPos 4, and 0.05 becomes "5" with PointPos -1. Expects a finite value.
DecimalText ToDecimal(double Value) {
    DecimalText Result;
    // Also catches negative zero, which therefore never gets a sign.
    if (Value == 0) return Result;
    Result.Negative = std::signbit(Value);
    char Buffer[40];
    std::snprintf(Buffer, sizeof Buffer, "%.14e", std::fabs(Value));
    // "d.dddddddddddddde±XX"
    std::string Digits;
    const char* P = Buffer;
    for (; *P && *P != 'e'; ++P)
        if (*P != '.') Digits += *P;
    const int Exponent = std::atoi(P + 1);
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
    Result.Digits = Digits;
    Result.PointPos = Exponent + 1;
    return Result;
}

// The value rounded half away from zero at Places decimals (negative: tens,
// hundreds...), as the integer count of units of 10^-Places.
std::string RoundToPlaces(const DecimalText& Value, int Places) {
    if (Value.IsZero()) return "0";
    const int Present = static_cast<int>(Value.Digits.size()) - Value.PointPos;
    // Nothing to round off, so the digits are only padded: 1.5 at three places gives "1500".
    if (Places >= Present) {
        std::string N = Value.Digits + std::string(Places - Present, '0');
        return N;
    }
    // The number of leading digits that stay. Below zero, the value is under a tenth of a unit and
    // rounds to nothing; at exactly zero the first digit still decides, so 0.06 at one place gives
    // "1".
    const int Keep = Value.PointPos + Places;
    if (Keep < 0) return "0";
    std::string N = Value.Digits.substr(0, Keep);
    if (Value.Digits[Keep] >= '5') {
        // Carries through trailing nines, and grows the string when all are nines: 9.96 at one
        // place keeps "99" and becomes "100", that is 10.0.
        int I = static_cast<int>(N.size()) - 1;
        while (I >= 0 && N[I] == '9') N[I--] = '0';
        if (I < 0)
            N.insert(N.begin(), '1');
        else
            ++N[I];
    }
    return N.empty() ? "0" : N;
}

struct FixedParts {
    bool Negative = false;
    std::string Integer;   // no leading zeros, empty for zero
    std::string Fraction;  // exactly the decimals asked for
};

// Units (from RoundToPlaces) split at Places decimals; Places >= 0.
FixedParts SplitUnits(bool Negative, std::string Units, int Places) {
    FixedParts Parts;
    // Pads on the left until one integer digit is there: "5" at two places becomes "005", so the
    // fraction is "05".
    if (Units.size() < static_cast<size_t>(Places) + 1) Units.insert(0, Places + 1 - Units.size(), '0');
    Parts.Fraction = Units.substr(Units.size() - Places);
    Parts.Integer = Units.substr(0, Units.size() - Places);
    const size_t First = Parts.Integer.find_first_not_of('0');
    Parts.Integer = First == std::string::npos ? "" : Parts.Integer.substr(First);
    const bool Zero = Parts.Integer.empty() && Parts.Fraction.find_first_not_of('0') == std::string::npos;
    // A value that rounds to zero loses its sign: -0.004 at two places is 0,00.
    Parts.Negative = Negative && !Zero;
    return Parts;
}

std::string Grouped(const std::string& Integer) {
    std::string Out;
    const int Count = static_cast<int>(Integer.size());
    for (int I = 0; I < Count; ++I) {
        Out += Integer[I];
        // A dot follows a digit when the number of digits still to come is a multiple of three,
        // except after the last: 1234567 gives 1.234.567.
        if ((Count - 1 - I) % 3 == 0 && I < Count - 1) Out += '.';
    }
    return Out;
}

std::string General(double Value, int Precision) {
    const DecimalText Text = ToDecimal(Value);
    if (Text.IsZero()) return "0";
    // Precision counts significant digits, so the places depend on the size of the value and may
    // be negative: 1234.5 at precision 3 is rounded at -1 places to "123".
    const std::string Units = RoundToPlaces(Text, Precision - Text.PointPos);
    // Re-read the rounded digits: a carry may have added one in front.
    DecimalText Rounded;
    Rounded.Digits = Units;
    // Taken from the length of Units so that a carry moves the point: 9.99 at precision 2 gives
    // "100" with PointPos 2, which prints as 10.
    Rounded.PointPos = static_cast<int>(Units.size()) - (Precision - Text.PointPos);
    while (Rounded.Digits.size() > 1 && Rounded.Digits.back() == '0') Rounded.Digits.pop_back();
    std::string Out = Text.Negative ? "-" : "";
    const std::string& D = Rounded.Digits;
    // Exponent form when the integer part needs more digits than Precision, or when more than
    // three zeros would follow the comma: 1234.5 at precision 3 gives 1,23E3, 0.0001 stays 0,0001
    // and 0.00001 becomes 1E-5.
    if (Rounded.PointPos > Precision || Rounded.PointPos < -3) {
        Out += D[0];
        if (D.size() > 1) Out += "," + D.substr(1);
        Out += "E" + std::to_string(Rounded.PointPos - 1);
        return Out;
    }
    if (Rounded.PointPos <= 0) return Out + "0," + std::string(-Rounded.PointPos, '0') + D;
    if (Rounded.PointPos >= static_cast<int>(D.size()))
        return Out + D + std::string(Rounded.PointPos - D.size(), '0');
    return Out + D.substr(0, Rounded.PointPos) + "," + D.substr(Rounded.PointPos);
}

// Null for a finite value. Callers ask this first, because ToDecimal can only take apart a number
// with digits.
const char* NonFinite(double Value) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    return nullptr;
}

}  // namespace

std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits) {
    if (const char* Text = NonFinite(Value)) return Text;
    // ToDecimal supplies 15 digits, so a higher precision would have nothing to work on.
    Precision = std::clamp(Precision, 1, 15);
    Digits = std::clamp(Digits, 0, 18);
    if (Format == ffGeneral) return General(Value, Precision);
    const DecimalText Text = ToDecimal(Value);
    // Precision may run out before the decimals asked for, or even before the point. 1234.56 with
    // Precision 3 and Digits 2 is rounded at -1 places to "123"; the next step adds three zeros,
    // and the split at two decimals gives 1230,00.
    const int Places = std::min(Digits, Precision - Text.PointPos);
    std::string Units = RoundToPlaces(Text, Places);
    if (Units != "0") Units += std::string(Digits - Places, '0');
    const FixedParts Parts = SplitUnits(Text.Negative, Units, Digits);
    const std::string Integer = Parts.Integer.empty() ? "0" : Parts.Integer;
    std::string Out = Parts.Negative ? "-" : "";
    Out += Format == ffNumber ? Grouped(Integer) : Integer;
    if (Digits > 0) Out += "," + Parts.Fraction;
    return Out;
}

// Fills a mask in two passes: the first counts the slots on each side of the point, the second
// writes digits and literal characters in mask order. In the mask '.' and ',' mean decimal point
// and grouping; in the result they change roles. "#,##0.00" turns 1234567.891 into 1.234.567,89.
std::string FormatFloat(std::string_view Mask, double Value) {
    if (const char* Text = NonFinite(Value)) return Text;
    const size_t Point = Mask.find('.');
    const std::string_view IntMask = Mask.substr(0, Point);
    const std::string_view FracMask = Point == std::string_view::npos ? std::string_view() : Mask.substr(Point + 1);
    auto IsDigitSlot = [](char C) { return C == '0' || C == '#'; };

    int IntSlots = 0, MinInt = 0;
    bool SeenZero = false, Grouping = false;
    for (char C : IntMask) {
        if (C == ',') Grouping = true;
        if (!IsDigitSlot(C)) continue;
        ++IntSlots;
        SeenZero = SeenZero || C == '0';
        // Every slot from the first '0' on demands a digit, so "#,##0" needs one and "0##" three.
        if (SeenZero) ++MinInt;
    }
    int FracSlots = 0, MinFrac = 0;
    for (char C : FracMask) {
        if (!IsDigitSlot(C)) continue;
        ++FracSlots;
        // Counts up to the last '0', so a '#' before it is kept as well.
        if (C == '0') MinFrac = FracSlots;
    }
    if (IntSlots == 0 && FracSlots == 0) {
        if (Mask.empty()) return General(Value, 15);
        return std::string(Mask);
    }

    const DecimalText Text = ToDecimal(Value);
    // Rounds at all the fraction slots first; only then do zeros in the optional ones fall away,
    // so 2.5 under "0.0#" gives 2,5.
    FixedParts Parts = SplitUnits(Text.Negative, RoundToPlaces(Text, FracSlots), FracSlots);
    while (static_cast<int>(Parts.Fraction.size()) > MinFrac && Parts.Fraction.back() == '0') Parts.Fraction.pop_back();
    std::string Integer = Parts.Integer;
    if (static_cast<int>(Integer.size()) < MinInt) Integer.insert(0, MinInt - Integer.size(), '0');

    std::string Out = Parts.Negative ? "-" : "";
    const int Count = static_cast<int>(Integer.size());
    int Emitted = 0;  // integer digits written so far
    auto EmitDigits = [&](int Upto) {
        for (; Emitted < Upto; ++Emitted) {
            Out += Integer[Emitted];
            if (Grouping && (Count - 1 - Emitted) % 3 == 0 && Emitted < Count - 1) Out += '.';
        }
    };
    // Slots are matched from the right. For 5 under "##0" the first two get nothing and the last
    // gets the digit; for 12345 under "##0" the first writes 123.
    int Slot = 0;
    for (char C : IntMask) {
        if (C == ',') continue;
        if (!IsDigitSlot(C)) {
            Out += C;
            continue;
        }
        // The first slot takes every digit the mask has no slot for.
        EmitDigits(std::max(0, Count - (IntSlots - Slot - 1)));
        ++Slot;
    }
    // Matters when the mask has no integer slot: 12.5 under ".00" still gives 12,50.
    EmitDigits(Count);
    if (Point != std::string_view::npos) {
        // No comma without a fraction digit behind it: 3 under "0.##" is just 3.
        if (!Parts.Fraction.empty()) Out += ',';
        int FracSlot = 0;
        for (char C : FracMask) {
            if (!IsDigitSlot(C)) {
                Out += C;
                continue;
            }
            if (FracSlot < static_cast<int>(Parts.Fraction.size())) Out += Parts.Fraction[FracSlot];
            ++FracSlot;
        }
    }
    return Out;
}

// Rewrites the text in the form std::from_chars reads, with a point for the comma and no plus
// sign. Grouping dots and exponents are refused, so "1.234,5" and "1E3" fail. Value is set only on
// success.
bool TextToFloat(std::string_view Text, double& Value) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    std::string Plain;
    size_t I = 0;
    if (I < Text.size() && (Text[I] == '-' || Text[I] == '+')) {
        if (Text[I] == '-') Plain += '-';
        ++I;
    }
    bool Digit = false, Comma = false;
    for (; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C >= '0' && C <= '9') {
            Digit = true;
            Plain += C;
        } else if (C == ',' && !Comma) {
            Comma = true;
            Plain += '.';
        } else {
            return false;
        }
    }
    // A sign or comma alone is no number, but ",5" and "5," both pass.
    if (!Digit) return false;
    double Result = 0;
    const auto [End, Error] = std::from_chars(Plain.data(), Plain.data() + Plain.size(), Result);
    if (Error != std::errc() || End != Plain.data() + Plain.size() || !std::isfinite(Result)) return false;
    Value = Result;
    return true;
}

}  // namespace korvex::os
