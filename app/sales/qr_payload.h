// The 60 digits of a fiscally verified receipt's QR code: the protective
// mark as a 39-digit decimal number, the 8-digit tax number, the bill's
// date and time as yymmddhhnnss, and a check digit (the sum of the 59
// digits before it, modulo 10). Free functions without state; the fiscal
// window's members of the same names forward here.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/values/date_time.h"

namespace korvex::sales {

// The hexadecimal mark as decimal digits, padded with "0" to 39. A text
// that is empty, holds anything but 0-9, a-f and A-F, or whose value needs
// more than 39 digits is no mark and gives 39 zeros.
std::string ZOIDec(std::string_view Mark);

// yymmddhhnnss of the date and time, rounded to the millisecond as every
// date text of the system is. EConversionError for values no date has.
std::string OblikujDatumQRKode(rezezo::TDateTime Value);

// The three texts joined, then their check digit. EConversionError when a
// text holds anything but digits, or is not 39, 8 and 12 digits long.
std::string QRKoda(std::string_view DecimalZOI, std::string_view TaxNumber, std::string_view DateText);

}  // namespace korvex::sales
