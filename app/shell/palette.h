// The shared colour swatches and the painting of touch buttons and panels
// from a colour text (a colour name, or a decimal or $-hexadecimal value).
#pragma once

#include <QString>

#include "platform/os/color.h"

namespace korvex::ui {
class TTouchButton;
class TTouchPanel;
}  // namespace korvex::ui

namespace korvex::shell {

constexpr os::TColor BarvaZelenaColor = 0x0000B977;
constexpr os::TColor BarvaRdecaColor = 0x00001EB0;
constexpr os::TColor BarvaSvetloModraColor = 0x00FFAE1F;
constexpr os::TColor BarvaTemnoSivaColor = 0x005A5A5A;
constexpr os::TColor BarvaOranznaColor = 0x0000B2F3;
constexpr os::TColor BarvaSivaColor = 0x00878787;
constexpr os::TColor BarvaCrnaColor = os::clNone;

// All eight appearance colours from Colour, the caption and the hint as
// given (empty clears them). A colour text that does not convert raises
// os::EConvertError and changes nothing.
void DolociGumb(ui::TTouchButton& Button, const QString& Colour, const QString& Hint, const QString& Caption);
void DolociBarvoGumba(ui::TTouchButton& Button, const QString& Colour);
// The panel's four colours from Colour.
void DolociBarvopanela(ui::TTouchPanel& Panel, const QString& Colour);

}  // namespace korvex::shell
