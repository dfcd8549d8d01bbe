// Colours as the application stores them: a 32-bit value $00BBGGRR (blue,
// green and red bytes; the high byte 0 for a plain colour, $FF for a system
// colour, and the two special values clNone and clDefault), and their text:
// a name of the colour-name table where one exists (clYellow), otherwise
// "$" and eight hexadecimal digits ("$00FFAE1F").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::os {

using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// System colours: $FF in the high byte, the element's number in the low byte.
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);

// The colour from its red, green and blue parts (0-255 each).
constexpr TColor RGBColor(int Red, int Green, int Blue) {
    return static_cast<TColor>((Red & 0xFF) | ((Green & 0xFF) << 8) | ((Blue & 0xFF) << 16));
}
constexpr int RedOf(TColor Color) { return Color & 0xFF; }
constexpr int GreenOf(TColor Color) { return (Color >> 8) & 0xFF; }
constexpr int BlueOf(TColor Color) { return (Color >> 16) & 0xFF; }

// The name where the colour has one, otherwise "$" and 8 hex digits.
std::string ColorToString(TColor Color);
// A colour name (any case), "$" and hex digits, or a decimal integer
// (optionally signed); anything else raises EConvertError.
TColor StringToColor(std::string_view Text);
// As StringToColor, but false instead of an exception.
bool IdentToColor(std::string_view Text, TColor& Color);

}  // namespace korvex::os
