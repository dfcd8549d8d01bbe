// Display texts of numbers, with the Slovene separators fixed: "," before the
// decimals and "." between thousands. A value is first written with 15
// significant digits and then rounded half away from zero at the last place
// shown, so decimal amounts round as written (2.675 to "2,68"), not as their
// nearest binary value would.
#pragma once

#include <string>
#include <string_view>

namespace korvex::os {

enum TFloatFormat {
    ffGeneral,  // shortest text of at most Precision significant digits
    ffFixed,    // Digits decimals, no grouping
    ffNumber,   // Digits decimals, thousands grouped
};

// Mask characters: '0' a digit always shown, '#' a digit shown when
// significant, ',' anywhere before the decimal point turns grouping on, '.'
// the decimal point. Every other character is copied as it stands. An empty
// mask gives the general format.
std::string FormatFloat(std::string_view Mask, double Value);

// Rounds at Precision significant digits (at most 15) or at Digits decimals,
// whichever is the coarser place, then shows Digits decimals.
std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits);

// Reads a number written with a decimal comma and no grouping ("-12,5", "3",
// ",5"), with spaces around it allowed. False for anything else, leaving
// Value alone.
bool TextToFloat(std::string_view Text, double& Value);

}  // namespace korvex::os
