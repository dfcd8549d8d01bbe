/*
 * Turns compile-time UTF-8 tables of locale conventions into Windows-1250 records and holds the
 * process-wide current record. A locale number selects a table, from which MakeRecord converts the
 * texts and composes the time patterns; the neutral record is the unknown locale's with some
 * fields overwritten. The current record sits behind an atomic shared pointer: readers load the
 * pointer, and a writer installs a fresh copy instead of changing the published one.
 */
#include "engine/core/text/format_settings.h"

#include <atomic>
#include <stdexcept>
#include <string_view>

#include "platform/os/codepage1250.h"

namespace rezezo {

namespace {

// A locale's conventions as we fix them, texts in UTF-8.
struct TLocaleFormats {
    std::string_view CurrencyString;
    std::int32_t CurrencyFormat;
    std::int32_t NegCurrFormat;
    char ThousandSeparator;
    char DecimalSeparator;
    std::int32_t CurrencyDecimals;
    char DateSeparator;
    std::string_view ShortDateFormat;
    std::string_view LongDateFormat;
    char TimeSeparator;
    std::string_view TimeAMString;
    std::string_view TimePMString;
    bool TimeLeadingZero;  // hours written with two digits
    bool Clock24;          // no AM/PM suffix
    std::array<std::string_view, 12> ShortMonthNames;
    std::array<std::string_view, 12> LongMonthNames;
    std::array<std::string_view, 7> ShortDayNames;
    std::array<std::string_view, 7> LongDayNames;
};

constexpr std::array<std::string_view, 12> EnglishShortMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> EnglishLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> EnglishShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> EnglishLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The tables are filled by position, so a field added to or moved within TLocaleFormats must be
// matched in all three of them.
constexpr TLocaleFormats Slovenian = {
    "€", 3, 8, '.', ',', 2, '.', "d.M.yyyy", "dddd, d. MMMM yyyy", ':', "", "", false, true,
    {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "avg", "sep", "okt", "nov", "dec"},
    {"januar", "februar", "marec", "april", "maj", "junij", "julij", "avgust", "september", "oktober",
     "november", "december"},
    {"ned", "pon", "tor", "sre", "čet", "pet", "sob"},
    {"nedelja", "ponedeljek", "torek", "sreda", "četrtek", "petek", "sobota"},
};

// The pound sign has no place in Windows-1250, so the currency string is the
// default one.
constexpr TLocaleFormats EnglishUnitedKingdom = {
    "$", 0, 1, ',', '.', 2, '/', "dd/MM/yyyy", "dd MMMM yyyy", ':', "AM", "PM", true, true,
    EnglishShortMonths, EnglishLongMonths, EnglishShortDays, EnglishLongDays,
};

// What a locale of which nothing is known gets: the default of every field.
constexpr TLocaleFormats UnknownLocale = {
    "$", 0, 0, ',', '.', 2, '/', "M/d/yyyy", "dddd, MMMM dd, yyyy", ':', "AM", "PM", false, false,
    EnglishShortMonths, EnglishLongMonths, EnglishShortDays, EnglishLongDays,
};

// The texts are constants of this file, so a failed conversion is a mistake in a table and not a
// run-time condition; hence a logic_error. The euro sign's three UTF-8 bytes become the single
// byte 0x80.
std::string Cp1250(std::string_view Utf8) {
    auto text = korvex::os::Utf8ToCp1250(Utf8);
    if (!text) throw std::logic_error("format settings table holds a text outside Windows-1250");
    return *text;
}

// Both arrays share N, so copying twelve month names into a seven-day array does not compile.
template <std::size_t N>
void CopyNames(const std::array<std::string_view, N>& From, std::array<std::string, N>& To) {
    for (std::size_t i = 0; i < N; ++i) To[i] = Cp1250(From[i]);
}

TFormatSettings MakeRecord(const TLocaleFormats& F) {
    TFormatSettings r;
    r.CurrencyString = Cp1250(F.CurrencyString);
    r.CurrencyFormat = F.CurrencyFormat;
    r.NegCurrFormat = F.NegCurrFormat;
    r.ThousandSeparator = F.ThousandSeparator;
    r.DecimalSeparator = F.DecimalSeparator;
    r.CurrencyDecimals = F.CurrencyDecimals;
    r.DateSeparator = F.DateSeparator;
    r.ShortDateFormat = Cp1250(F.ShortDateFormat);
    r.LongDateFormat = Cp1250(F.LongDateFormat);
    r.TimeSeparator = F.TimeSeparator;
    r.TimeAMString = Cp1250(F.TimeAMString);
    r.TimePMString = Cp1250(F.TimePMString);
    // The two flags are independent. The United Kingdom table, with both set, gives "hh:mm"; the
    // unknown locale, with neither, gives "h:mm AMPM".
    std::string hour = F.TimeLeadingZero ? "hh" : "h";
    std::string suffix = F.Clock24 ? "" : " AMPM";
    r.ShortTimeFormat = hour + ":mm" + suffix;
    r.LongTimeFormat = hour + ":mm:ss" + suffix;
    CopyNames(F.ShortMonthNames, r.ShortMonthNames);
    CopyNames(F.LongMonthNames, r.LongMonthNames);
    CopyNames(F.ShortDayNames, r.ShortDayNames);
    CopyNames(F.LongDayNames, r.LongDayNames);
    return r;
}

// Locale 0: fixed, and unlike every other locale not built by the time rule.
TFormatSettings NeutralRecord() {
    // What is not overwritten below stays as the unknown locale has it: the number separators, two
    // currency decimals, the colon, AM and PM, and the English names.
    TFormatSettings r = MakeRecord(UnknownLocale);
    r.CurrencyString.clear();
    r.CurrencyFormat = 0;
    r.NegCurrFormat = 0;
    r.DateSeparator = '-';
    r.ShortDateFormat = "yyyy-mm-dd";
    r.LongDateFormat = "dddd, mmmm dd, yyyy";
    r.ShortTimeFormat = "hh:mm";
    r.LongTimeFormat = "hh:mm:ss";
    return r;
}

std::shared_ptr<const TFormatSettings> InitialCurrent() {
    return std::make_shared<const TFormatSettings>(MakeRecord(Slovenian));
}

// A function-local static is built at the first call, under the language's own lock, so even a
// caller running during static initialisation finds the Slovenian record in place.
std::atomic<std::shared_ptr<const TFormatSettings>>& Current() {
    static std::atomic<std::shared_ptr<const TFormatSettings>> current{InitialCurrent()};
    return current;
}

}  // namespace

void GetLocaleFormatSettings(std::uint32_t LocaleID, TFormatSettings& Record) {
    switch (LocaleID) {
        case 0: Record = NeutralRecord(); break;
        case 1060: Record = MakeRecord(Slovenian); break;
        case 2057: Record = MakeRecord(EnglishUnitedKingdom); break;
        default: Record = MakeRecord(UnknownLocale); break;
    }
}

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() { return Current().load(); }

// The loaded pointer lives until the end of the statement, so the record being copied stays alive
// even if another thread stores a new one meanwhile.
void SaveFormatSettings(TFormatSettings& Record) { Record = *Current().load(); }

// The record is copied before the store, so the caller may change or destroy its own afterwards.
// The replaced record is freed when its last holder lets go. A save and a later restore are two
// separate steps: a store made between them by another thread is overwritten.
void RestoreFormatSettings(const TFormatSettings& Record) {
    Current().store(std::make_shared<const TFormatSettings>(Record));
}

}  // namespace rezezo
