/*
 * Converts colours to text and back through one table, scanned by value when writing and by name
 * when reading. IdentToColor does all the parsing: it tries the names first, then "$" and hex
 * digits, then a decimal number, and reports failure as false. StringToColor only turns that false
 * into EConvertError. Whatever ColorToString writes, IdentToColor reads back to the same value.
 */
#include "platform/os/color.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/os/os_errors.h"

namespace korvex::os {
namespace {

struct NamedColor {
    TColor Color;
    std::string_view Name;
};

// The size must match the rows: a spare entry would be zero with an empty name, and the empty text
// would then read as black.
constexpr std::array<NamedColor, 25> ColorNames{{
    {clBlack, "clBlack"},     {clMaroon, "clMaroon"},         {clGreen, "clGreen"},
    {clOlive, "clOlive"},     {clNavy, "clNavy"},             {clPurple, "clPurple"},
    {clTeal, "clTeal"},       {clGray, "clGray"},             {clSilver, "clSilver"},
    {clRed, "clRed"},         {clLime, "clLime"},             {clYellow, "clYellow"},
    {clBlue, "clBlue"},       {clFuchsia, "clFuchsia"},       {clAqua, "clAqua"},
    {clWhite, "clWhite"},     {clMoneyGreen, "clMoneyGreen"}, {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},     {clMedGray, "clMedGray"},       {clNone, "clNone"},
    {clDefault, "clDefault"}, {clBtnFace, "clBtnFace"},       {clWindow, "clWindow"},
    {clWindowText, "clWindowText"},
}};

bool SameNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
        if (Lower(A[I]) != Lower(B[I])) return false;
    }
    return true;
}

}  // namespace

std::string ColorToString(TColor Color) {
    for (const NamedColor& Entry : ColorNames)
        if (Entry.Color == Color) return std::string(Entry.Name);
    char Text[16];
    // The cast prints a negative colour as its 32 bits, so -1 gives "$FFFFFFFF".
    std::snprintf(Text, sizeof Text, "$%08X", static_cast<unsigned>(Color));
    return Text;
}

bool IdentToColor(std::string_view Text, TColor& Color) {
    for (const NamedColor& Entry : ColorNames)
        if (SameNoCase(Entry.Name, Text)) {
            Color = Entry.Color;
            return true;
        }
    if (Text.empty()) return false;
    const char* Begin = Text.data();
    const char* End = Text.data() + Text.size();
    if (*Begin == '$') {
        // Up to eight hex digits: a 32-bit value, the high bit included.
        ++Begin;
        if (Begin == End || End - Begin > 8) return false;
        std::uint32_t Value = 0;
        const auto [Ptr, Error] = std::from_chars(Begin, End, Value, 16);
        if (Error != std::errc() || Ptr != End) return false;
        // Values from $80000000 up become negative: $FF00000F is stored as -16777201.
        Color = static_cast<TColor>(Value);
        return true;
    }
    // Read in 64 bits, then held to the signed 32-bit range: 4278190095 is refused here although
    // $FF00000F, the same bits, is accepted.
    std::int64_t Value = 0;
    // std::from_chars takes a minus sign but no plus.
    if (*Begin == '+') ++Begin;
    if (Begin == End) return false;
    const auto [Ptr, Error] = std::from_chars(Begin, End, Value, 10);
    if (Error != std::errc() || Ptr != End || Value < INT32_MIN || Value > INT32_MAX) return false;
    Color = static_cast<TColor>(Value);
    return true;
}

TColor StringToColor(std::string_view Text) {
    TColor Color = 0;
    if (!IdentToColor(Text, Color))
        throw EConvertError("'" + std::string(Text) + "' is not a valid colour");
    return Color;
}

}  // namespace korvex::os
