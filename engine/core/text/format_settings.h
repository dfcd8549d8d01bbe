// The date, time and number format settings that the engine's conversions
// read, and the settings of each locale. Texts and characters are
// Windows-1250. The process-wide record starts as the Slovenian locale's
// (the shop machine's settings) and is never taken from the C library's
// locale, which the user interface changes at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace rezezo {

struct TFormatSettings {
    std::string CurrencyString;
    std::int32_t CurrencyFormat = 0;
    std::int32_t NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    std::int32_t CurrencyDecimals = 2;
    char DateSeparator = '-';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = ':';
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;  // Sunday first
    std::array<std::string, 7> LongDayNames;   // Sunday first

    bool operator==(const TFormatSettings&) const = default;
};

// The settings of a locale: 0 is the engine's neutral settings, 1060 and
// 2057 come from our own tables, and any other locale, of which we know
// nothing, gets the default of every field.
void GetLocaleFormatSettings(std::uint32_t LocaleID, TFormatSettings& Record);

// The process-wide record as it is now. A snapshot: a later Restore does
// not change what a reader already holds, so readers never see a record
// half written.
std::shared_ptr<const TFormatSettings> CurrentFormatSettings();

// Copy the process-wide record out, and write a record back in. Whoever
// swaps records for a while (the format upgrade of old tables) holds the
// engine's format-settings section meanwhile.
void SaveFormatSettings(TFormatSettings& Record);
void RestoreFormatSettings(const TFormatSettings& Record);

}  // namespace rezezo
