/*
 * Checks the records built for the neutral, Slovenian, United Kingdom and unknown locales, then
 * the saving and restoring of the process-wide record. The locale tests work on local records and
 * touch no shared state. The last test changes the process-wide record and puts the Slovenian one
 * back at its end.
 */
#include "engine/core/text/format_settings.h"

#include <gtest/gtest.h>

#include "platform/os/codepage1250.h"

namespace rezezo {
namespace {

// Lets an expected text be written in this file's UTF-8 and compared with a Windows-1250 result.
std::string Utf8(const std::string& cp1250) { return korvex::os::Cp1250ToUtf8(cp1250); }

TEST(FormatSettings, NeutralLocale) {
    TFormatSettings r;
    GetLocaleFormatSettings(0, r);
    EXPECT_EQ(r.CurrencyString, "");
    EXPECT_EQ(r.CurrencyFormat, 0);
    EXPECT_EQ(r.NegCurrFormat, 0);
    EXPECT_EQ(r.ThousandSeparator, ',');
    EXPECT_EQ(r.DecimalSeparator, '.');
    EXPECT_EQ(r.CurrencyDecimals, 2);
    EXPECT_EQ(r.DateSeparator, '-');
    EXPECT_EQ(r.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(r.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(r.TimeSeparator, ':');
    EXPECT_EQ(r.TimeAMString, "AM");
    EXPECT_EQ(r.TimePMString, "PM");
    // Neither time pattern carries the AMPM suffix, although the AM and PM texts above are filled.
    EXPECT_EQ(r.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(r.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(r.ShortMonthNames[0], "Jan");
    EXPECT_EQ(r.ShortMonthNames[11], "Dec");
    EXPECT_EQ(r.LongMonthNames[0], "January");
    EXPECT_EQ(r.LongMonthNames[11], "December");
    EXPECT_EQ(r.ShortDayNames[0], "Sun");
    EXPECT_EQ(r.ShortDayNames[6], "Sat");
    EXPECT_EQ(r.LongDayNames[0], "Sunday");
    EXPECT_EQ(r.LongDayNames[6], "Saturday");
}

TEST(FormatSettings, Slovenian) {
    TFormatSettings r;
    GetLocaleFormatSettings(1060, r);
    EXPECT_EQ(r.CurrencyString, "\x80");  // the euro sign in Windows-1250
    EXPECT_EQ(r.CurrencyFormat, 3);
    EXPECT_EQ(r.NegCurrFormat, 8);
    EXPECT_EQ(r.ThousandSeparator, '.');
    EXPECT_EQ(r.DecimalSeparator, ',');
    EXPECT_EQ(r.CurrencyDecimals, 2);
    EXPECT_EQ(r.DateSeparator, '.');
    EXPECT_EQ(r.ShortDateFormat, "d.M.yyyy");
    EXPECT_EQ(r.LongDateFormat, "dddd, d. MMMM yyyy");
    EXPECT_EQ(r.TimeSeparator, ':');
    EXPECT_EQ(r.TimeAMString, "");
    EXPECT_EQ(r.TimePMString, "");
    EXPECT_EQ(r.ShortTimeFormat, "h:mm");
    EXPECT_EQ(r.LongTimeFormat, "h:mm:ss");
    EXPECT_EQ(r.LongMonthNames[0], "januar");
    EXPECT_EQ(r.LongMonthNames[7], "avgust");
    EXPECT_EQ(r.ShortMonthNames[4], "maj");
    EXPECT_EQ(r.LongDayNames[0], "nedelja");
    EXPECT_EQ(r.LongDayNames[1], "ponedeljek");
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "e"
    // after E8 would count as one.
    EXPECT_EQ(r.LongDayNames[4], "\xE8" "etrtek");  // četrtek, one byte for č
    EXPECT_EQ(Utf8(r.ShortDayNames[4]), "čet");
    EXPECT_EQ(r.LongDayNames[6], "sobota");
}

TEST(FormatSettings, EnglishAndUnknownLocales) {
    TFormatSettings en;
    GetLocaleFormatSettings(2057, en);
    EXPECT_EQ(en.CurrencyString, "$");  // no pound sign in the code page
    EXPECT_EQ(en.DateSeparator, '/');
    EXPECT_EQ(en.ShortDateFormat, "dd/MM/yyyy");
    EXPECT_EQ(en.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(en.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(en.LongMonthNames[8], "September");

    TFormatSettings unknown;
    // 1031 has no case of its own in GetLocaleFormatSettings, so it takes the default branch.
    GetLocaleFormatSettings(1031, unknown);
    EXPECT_EQ(unknown.CurrencyString, "$");
    EXPECT_EQ(unknown.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(unknown.LongDateFormat, "dddd, MMMM dd, yyyy");
    EXPECT_EQ(unknown.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(unknown.LongTimeFormat, "h:mm:ss AMPM");
}

// Needs the process-wide record to be untouched when it starts, so a test that leaves another
// record behind makes the first check fail.
TEST(FormatSettings, ProcessWideRecordStartsSlovenianAndRestores) {
    TFormatSettings slovenian;
    GetLocaleFormatSettings(1060, slovenian);
    // Compares by the defaulted operator==, which covers all fields, the name arrays included.
    EXPECT_EQ(*CurrentFormatSettings(), slovenian);

    // As the format upgrade does: save, install a table locale's, restore.
    TFormatSettings neutral;
    GetLocaleFormatSettings(0, neutral);
    RestoreFormatSettings(neutral);
    TFormatSettings saved;
    SaveFormatSettings(saved);
    EXPECT_EQ(saved, neutral);
    // Taken while the neutral record is current, so that the next restore replaces the record
    // under a live holder.
    auto snapshot = CurrentFormatSettings();

    RestoreFormatSettings(slovenian);
    EXPECT_EQ(*CurrentFormatSettings(), slovenian);
    EXPECT_EQ(*snapshot, neutral);  // a reader's snapshot is never changed under it

    RestoreFormatSettings(saved);
    EXPECT_EQ(*CurrentFormatSettings(), neutral);
    // The checks are EXPECT and do not end the test, so this line is reached even after one has
    // failed.
    RestoreFormatSettings(slovenian);
}

}  // namespace
}  // namespace rezezo
