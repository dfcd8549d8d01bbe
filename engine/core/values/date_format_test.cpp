/*
 * Exercises the pattern formatter, the readers and the field-buffer converters with fixed inputs.
 * Scoped helpers replace the process's format settings and clock, so that names, separators and
 * the century window give the same results on any machine. Most tests compare against literal
 * texts or stored numbers, and the refusals also pin the wording of the error.
 */
#include "engine/core/values/date_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/values/field_types.h"

namespace rezezo {
namespace {

// Both helpers dereference the result unchecked, so they may only be given valid dates and times.
TDateTime FormatDate(int Y, int M, int D) { return *TryEncodeDate(Y, M, D); }
TDateTime FormatTime(int H, int N, int S, int MS) { return *TryEncodeTime(H, N, S, MS); }

// Thursday 2024-03-07 14:07:09.045.
const TDateTime Fixed = ComposeDateTime(FormatDate(2024, 3, 7), FormatTime(14, 7, 9, 45));

// Puts Fixed into a buffer in the stored form of Type, converts it in place and returns the text
// up to its terminator. A failing conversion is reported but does not stop the test.
std::string FieldText(std::uint8_t Type, std::string_view DateFormat, std::string_view TimeFormat) {
    char Buffer[128] = {};
    const TTimeStamp Stamp = DateTimeToTimeStamp(Fixed);
    if (Type == TypeTimestamp) {
        const double Stored = DateTimeToStoredTimeStamp(Fixed);
        std::memcpy(Buffer, &Stored, sizeof Stored);
    } else {
        // Dates and times are stored as 32-bit integers and timestamps as a double, so the copied
        // size has to follow Type.
        const std::int32_t Stored = Type == TypeDate ? Stamp.Date : Stamp.Time;
        std::memcpy(Buffer, &Stored, sizeof Stored);
    }
    EXPECT_TRUE(DateTimeFieldToStr(Buffer, sizeof Buffer, Type, DateFormat, TimeFormat));
    return Buffer;
}

TEST(DateFormat, FieldTextWithTheNamesOfEachLocale) {
    {
        // The block ends these settings before the neutral ones are installed further down.
        korvex::testing::ScopedFormatSettings Slovenian(1060);
        EXPECT_EQ(FieldText(TypeTimestamp, "dd.mm.yyyy", "hh:nn:ss.zzz"), "07.03.2024 14:07:09.045");
        EXPECT_EQ(FieldText(TypeTimestamp, "d/m/yy", "h:nn am/pm"), "7.3.24 2:07 pm");
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // "e" would become part of it.
        EXPECT_EQ(FieldText(TypeDate, "dddd, d. mmmm yyyy", ""), "\xE8" "etrtek, 7. marec 2024");
        EXPECT_EQ(FieldText(TypeTime, "", "hh:mm:ss"), "14:07:09");
        EXPECT_EQ(FormatDateTime("d.M.yyyy", Fixed), "7.3.2024");
        EXPECT_EQ(FormatDateTime("dddd, d. MMMM yyyy", Fixed), "\xE8" "etrtek, 7. marec 2024");
        EXPECT_EQ(FormatDateTime("ddd d. mmm", Fixed), "\xE8" "et 7. mar");
    }
    korvex::testing::ScopedFormatSettings Neutral(0);
    EXPECT_EQ(FieldText(TypeTimestamp, "dd.mm.yyyy", "hh:nn:ss.zzz"), "07.03.2024 14:07:09.045");
    // The same pattern as above now shows "-", since "/" stands for the date separator of the
    // settings.
    EXPECT_EQ(FieldText(TypeTimestamp, "d/m/yy", "h:nn am/pm"), "7-3-24 2:07 pm");
    EXPECT_EQ(FieldText(TypeDate, "dddd, d. mmmm yyyy", ""), "Thursday, 7. March 2024");
}

TEST(DateFormat, PatternLetters) {
    korvex::testing::ScopedFormatSettings Neutral(0);
    // Single-digit parts and hour 0 make both the zero padding and the 12 of the 12-hour clock
    // visible.
    const TDateTime Morning = ComposeDateTime(FormatDate(5, 1, 2), FormatTime(0, 4, 5, 6));
    const struct {
        const char* Format;
        TDateTime Value;
        const char* Want;
    } Cases[] = {
        {"yyyy-mm-dd", Morning, "0005-01-02"},
        {"yy/m/d", Morning, "05-1-2"},
        {"h:m:s.z", Morning, "0:4:5.6"},
        {"hh:mm", Morning, "00:04"},
        {"h AM/PM", Morning, "12 AM"},
        {"h a/p", Fixed, "2 p"},
        {"h A/P", Morning, "12 A"},
        {"hh ampm", Fixed, "02 PM"},
        {"HH:NN:SS", Fixed, "14:07:09"},
        {"'at' h \"o'clock\"", Fixed, "at 14 o'clock"},
        {"'dd", Fixed, "dd"},
        {"mm:ss", Fixed, "03:09"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FormatDateTime(C.Format, C.Value), C.Want) << C.Format;
    // This is less than a hundredth of a millisecond before midnight, so it rounds into the next
    // day. Day 0 is 1899-12-30, which makes it the 31st.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", 0.9999999999), "31.12.1899");
}

TEST(DateFormat, TwoDigitYearsFollowTheWindow) {
    // A fixed current year of 2024 puts the start of the default window at 1974.
    korvex::testing::ScopedLocalClock Clock(FormatDate(2024, 6, 1));
    EXPECT_EQ(ParseFormattedDate("05.03.30", "dd.MM.yy"), FormatDate(2030, 3, 5));
    EXPECT_EQ(ParseFormattedDate("05.03.80", "dd.MM.yy"), FormatDate(1980, 3, 5));
    // The first year inside the window: "73" would already be 2073.
    EXPECT_EQ(ParseFormattedDate("05.03.74", "dd.MM.yy"), FormatDate(1974, 3, 5));
    // Four written digits bypass the window, so this is the year 80.
    EXPECT_EQ(ParseFormattedDate("5.3.0080", "d.M.yyyy"), FormatDate(80, 3, 5));
    EXPECT_EQ(ParseFormattedDate("2024/3/5", "yyyy/mm/dd"), FormatDate(2024, 3, 5));
    SetTwoDigitYearCenturyWindow(0);
    EXPECT_EQ(ParseFormattedDate("05.03.80", "dd.MM.yy"), FormatDate(2080, 3, 5));
    // The window belongs to the process, not to this test, so the default has to be put back for
    // the tests that follow.
    SetTwoDigitYearCenturyWindow(50);

    // In order: month 13, a missing year, a format without a year, the wrong separator, a trailing
    // blank and an empty text.
    const char* Bad[][2] = {{"05.13.30", "dd.MM.yy"}, {"05.03", "dd.MM.yy"}, {"05.03.30", "dd.MM"},
                            {"05-03-30", "dd.MM.yy"}, {"05.03.30 ", "dd.MM.yy"}, {"", "dd.MM.yy"}};
    for (const auto& C : Bad) {
        try {
            ParseFormattedDate(C[0], C[1]);
            // Reached only when the text was accepted, which is the failure here.
            ADD_FAILURE() << C[0];
        } catch (const EConversionError& E) {
            EXPECT_EQ(E.what(), "'" + std::string(C[0]) + "' is not a valid date");
        }
    }
}

TEST(DateFormat, FormattedTimes) {
    // 10 PM is hour 22, and 22:30:15 is 81,015 seconds after midnight.
    EXPECT_EQ(DateTimeToStoredTime(ParseFormattedTime("10:30:15 PM", "hh:mm:ss AM/PM")), 81015000);
    // 12 am is hour 0, which leaves 30 minutes and 15 seconds, or 1,815 seconds.
    EXPECT_EQ(DateTimeToStoredTime(ParseFormattedTime("12:30:15 am", "hh:mm:ss AM/PM")), 1815000);
    // The format's separator is the colon; the milliseconds are split off by the point.
    EXPECT_EQ(DateTimeToStoredTime(ParseFormattedTime("10:30:15.250", "hh:mm:ss.zzz")), 37815250);
    EXPECT_EQ(DateTimeToStoredTime(ParseFormattedTime("10.30", "hh.mm")), 37800000);
    EXPECT_EQ(DateTimeToStoredTime(ParseFormattedTime("7:05", "h:mm")), 25500000);
    // In order: an hour past 23, text left over after the last part, missing seconds, a marker the
    // format does not announce, a letter in a number and milliseconds past 999.
    const char* Bad[][2] = {{"25:00", "hh:mm"},           {"10:30:15", "hh:mm"},  {"10:30", "hh:mm:ss"},
                            {"10:30 PM", "hh:mm"},        {"10:3x", "hh:mm"},     {"10:30:15.1000", "hh:mm:ss.zzz"}};
    for (const auto& C : Bad) {
        try {
            ParseFormattedTime(C[0], C[1]);
            ADD_FAILURE() << C[0];
        } catch (const EConversionError& E) {
            EXPECT_EQ(E.what(), "'" + std::string(C[0]) + "' is not a valid time");
        }
    }
}

TEST(DateFormat, FormattedTimeStamps) {
    EXPECT_EQ(DateTimeToStoredTimeStamp(ParseFormattedTimeStamp("7.3.2024 14:07:09", "d.M.yyyy", "h:mm:ss")),
              DateTimeToStoredTimeStamp(ComposeDateTime(FormatDate(2024, 3, 7), FormatTime(14, 7, 9, 0))));
    // Day -1 with a quarter of a day. Before day 0 the time is subtracted, so the result is -1.25
    // and not -0.75.
    EXPECT_EQ(ParseFormattedTimeStamp("29.12.1899 6:00", "d.M.yyyy", "h:mm"), -1.25);
    // No blank at all, nothing after the blank and nothing before it.
    for (const char* Text : {"7.3.2024", "7.3.2024 ", " 14:07"}) {
        try {
            ParseFormattedTimeStamp(Text, "d.M.yyyy", "h:mm");
            ADD_FAILURE() << Text;
        } catch (const EConversionError& E) {
            EXPECT_EQ(E.what(), "'" + std::string(Text) + "' is not a valid date and time");
        }
    }
    EXPECT_THROW(ParseFormattedTimeStamp("7.3.2024 14:07", "", "h:mm"), EConversionError);
}

TEST(DateFormat, FieldBuffersInCallerFormats) {
    char Buffer[40];
    std::strcpy(Buffer, "07.03.2024 2:07:09 PM");
    ASSERT_TRUE(StrToDateTimeField(Buffer, sizeof Buffer, TypeTimestamp, "dd.mm.yyyy", "h:mm:ss AMPM"));
    double Stamp;
    std::memcpy(&Stamp, Buffer, sizeof Stamp);
    EXPECT_EQ(Stamp, DateTimeToStoredTimeStamp(ComposeDateTime(FormatDate(2024, 3, 7), FormatTime(14, 7, 9, 0))));

    std::strcpy(Buffer, "31.02.2024");
    EXPECT_FALSE(StrToDateTimeField(Buffer, sizeof Buffer, TypeDate, "dd.mm.yyyy", ""));
    std::int32_t Stored;
    std::memcpy(&Stored, Buffer, sizeof Stored);
    // A refused text still overwrites the buffer, with the day number of 1899-12-30.
    EXPECT_EQ(Stored, 693594);

    // Stored values that are no date or time write an empty text.
    const std::int32_t BadTime = MSecsPerDay;
    std::memcpy(Buffer, &BadTime, sizeof BadTime);
    EXPECT_FALSE(DateTimeFieldToStr(Buffer, sizeof Buffer, TypeTime, "", "hh:nn"));
    EXPECT_STREQ(Buffer, "");
    // Day numbers start at 1, so 0 is just below the range.
    const std::int32_t BadDate = 0;
    std::memcpy(Buffer, &BadDate, sizeof BadDate);
    EXPECT_FALSE(DateTimeFieldToStr(Buffer, sizeof Buffer, TypeDate, "dd.mm.yyyy", ""));
    const double BadStamp = std::numeric_limits<double>::infinity();
    std::memcpy(Buffer, &BadStamp, sizeof BadStamp);
    EXPECT_FALSE(DateTimeFieldToStr(Buffer, sizeof Buffer, TypeTimestamp, "dd.mm.yyyy", "hh:nn"));

    // A text longer than the buffer.
    std::vector<char> Eight(8);
    const double Good = DateTimeToStoredTimeStamp(Fixed);
    std::memcpy(Eight.data(), &Good, sizeof Good);
    EXPECT_FALSE(DateTimeFieldToStr(Eight.data(), Eight.size(), TypeTimestamp, "dd.mm.yyyy", "hh:nn"));
    EXPECT_EQ(Eight[0], '\0');

    // A text filling the buffer without a terminator.
    std::vector<char> Full(10, '7');
    EXPECT_FALSE(StrToDateTimeField(Full.data(), Full.size(), TypeTime, "", "hh:mm"));
}

TEST(DateFormat, LocaleChecksUseTheProcessFormats) {
    {
        korvex::testing::ScopedFormatSettings Slovenian(1060);
        EXPECT_TRUE(IsValidLocaleDateStr("7.3.2024"));
        EXPECT_FALSE(IsValidLocaleDateStr("2024-03-07"));
        EXPECT_TRUE(IsValidLocaleTimeStr("14:07:09"));
        // The long time format of these settings has a seconds part, which this text leaves empty.
        EXPECT_FALSE(IsValidLocaleTimeStr("14:07"));
        EXPECT_TRUE(IsValidLocaleDateTimeStr("7.3.2024 14:07:09"));
        EXPECT_FALSE(IsValidLocaleDateTimeStr("7.3.2024"));
    }
    // The two date texts swap their results, which shows that the check follows the settings in
    // force.
    korvex::testing::ScopedFormatSettings Neutral(0);
    EXPECT_TRUE(IsValidLocaleDateStr("2024-03-07"));
    EXPECT_FALSE(IsValidLocaleDateStr("7.3.2024"));
}

}  // namespace
}  // namespace rezezo
