/*
 * Pins down the conversions between date-time doubles, day numbers, stored field bytes and the
 * fixed SQL text. Two tables drive parameterized tests, one for writing and one for reading, where
 * a row holds either an expected value or an exact error message. The remaining tests take single
 * calls through range limits, midnight rounding, raw field buffers and the local clock. The
 * separator settings and the clock are shared by the process, so tests that replace them do it
 * through scoped objects, and the closing brace must come before the restored state is looked at.
 */
#include "engine/core/values/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/values/field_types.h"

namespace rezezo {
namespace {

// The optional is dereferenced unchecked, so pass only real dates of years 1 to 9999; the time
// helper below likewise needs parts within their ranges.
TDateTime DtDate(int Y, int M, int D) { return *TryEncodeDate(Y, M, D); }
TDateTime DtTime(int H, int N, int S, int MS) { return *TryEncodeTime(H, N, S, MS); }

// The call is kept as a function so that it runs inside the test body, where an exception counts
// as a failure of that one case, and not while the table is being built.
struct WriteCase {
    const char* Call;
    std::function<std::string()> Write;
    const char* Want;
};

class SQLTextWriting : public ::testing::TestWithParam<WriteCase> {};

// The left side is a std::string, so this compares characters, not pointers.
TEST_P(SQLTextWriting, ExactText) { EXPECT_EQ(GetParam().Write(), GetParam().Want); }

// Milliseconds are written as a plain count, so 50 ms gives ".50", and they appear only after
// nonzero seconds: 10:00:00.250 becomes "10:00". Currency counts ten-thousandths, hence -5000 is
// "-0.5". Cases are named by index because test names cannot contain the spaces and colons of the
// Call texts.
INSTANTIATE_TEST_SUITE_P(
    DocumentedForms, SQLTextWriting,
    ::testing::Values(
        WriteCase{"FormatSQLDate 0045-03-07", [] { return FormatSQLDate(DtDate(45, 3, 7)); }, "0045-03-07"},
        WriteCase{"FormatSQLTime 1 09:05:00.000", [] { return FormatSQLTime(1, DtTime(9, 5, 0, 0)); }, "09:05"},
        WriteCase{"FormatSQLTime 1 09:05:07.000", [] { return FormatSQLTime(1, DtTime(9, 5, 7, 0)); }, "09:05:07"},
        WriteCase{"FormatSQLTime 1 09:05:07.050", [] { return FormatSQLTime(1, DtTime(9, 5, 7, 50)); }, "09:05:07.50"},
        WriteCase{"FormatSQLTime 1 10:00:00.250", [] { return FormatSQLTime(1, DtTime(10, 0, 0, 250)); }, "10:00"},
        WriteCase{"FormatSQLTime 0 00:30:00.000", [] { return FormatSQLTime(0, DtTime(0, 30, 0, 0)); }, "12:30 AM"},
        WriteCase{"FormatSQLTime 0 13:00:00.000", [] { return FormatSQLTime(0, DtTime(13, 0, 0, 0)); }, "01:00 PM"},
        WriteCase{"FormatSQLTime 0 12:00:00.000", [] { return FormatSQLTime(0, DtTime(12, 0, 0, 0)); }, "12:00 PM"},
        WriteCase{"FormatSQLBoolean true", [] { return FormatSQLBoolean(true); }, "True"},
        WriteCase{"FormatSQLBoolean false", [] { return FormatSQLBoolean(false); }, "False"},
        WriteCase{"FormatSQLTimeStamp 1 9999-12-31 23:59:59.999",
                  [] { return FormatSQLTimeStamp(1, ComposeDateTime(DtDate(9999, 12, 31), DtTime(23, 59, 59, 999))); },
                  "9999-12-31 23:59:59.999"},
        WriteCase{"FormatSQLTimeStamp 1 1899-12-29 06:00", [] { return FormatSQLTimeStamp(1, -1.25); },
                  "1899-12-29 06:00"},
        WriteCase{"FormatSQLFloat 1e15", [] { return FormatSQLFloat(1e15); }, "1E15"},
        WriteCase{"FormatSQLCurrency -0.5", [] { return FormatSQLCurrency(-5000); }, "-0.5"}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

enum class Parser { Date, Time, TimeStamp, Boolean };

// When Error is set, Day and MSecs are not compared, so the failing rows simply put 0 there.
struct ReadCase {
    Parser Kind;
    const char* Text;
    std::int32_t Day;    // day number, or 1/0 for booleans
    std::int32_t MSecs;  // milliseconds since midnight
    const char* Error;   // the message, or nullptr
};

class SQLTextReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SQLTextReading, ValueOrMessage) {
    const ReadCase& C = GetParam();
    try {
        if (C.Kind == Parser::Boolean) {
            EXPECT_EQ(ParseSQLBoolean(C.Text), C.Day == 1);
        } else {
            const TDateTime Value = C.Kind == Parser::Date   ? ParseSQLDate(C.Text)
                                    : C.Kind == Parser::Time ? ParseSQLTime(C.Text)
                                                             : ParseSQLTimeStamp(C.Text);
            // Splitting the double into whole days and milliseconds allows exact integer
            // comparison. Text "1899-12-29 06:00" is the double -1.25, which must come back as day
            // 693593 and 21,600,000 ms.
            const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
            EXPECT_EQ(Stamp.Date, C.Day);
            EXPECT_EQ(Stamp.Time, C.MSecs);
        }
        // Reached only when the parser returned normally, so a row that expects a message fails
        // here.
        EXPECT_EQ(C.Error, nullptr) << "no error for '" << C.Text << "'";
    } catch (const EConversionError& E) {
        // Stops at an unexpected exception and prints its message.
        ASSERT_NE(C.Error, nullptr) << E.what();
        EXPECT_STREQ(E.what(), C.Error);
    }
}

constexpr std::int32_t Day0 = DateDelta;  // 1899-12-30
// From 730120 for 2000-01-01: 366 days of a leap year, 31 of January and 2 more give 730519.
constexpr std::int32_t Day20010203 = 730519;

// Digits after the point count milliseconds and are not a decimal fraction: "10:00:01.5" is
// 36,001,005 ms, and ".1000" is refused as it exceeds 999. Text with only a time falls on day
// 693594. A timestamp with a bad time part is reported with its whole text.
INSTANTIATE_TEST_SUITE_P(
    DocumentedForms, SQLTextReading,
    ::testing::Values(
        ReadCase{Parser::Time, "12:15 am", Day0, 15 * 60000, nullptr},
        ReadCase{Parser::Time, "12:15 PM", Day0, 12 * 3600000 + 15 * 60000, nullptr},
        ReadCase{Parser::Time, "1:2:3.4", Day0, 3723004, nullptr},
        ReadCase{Parser::Time, "10:00:01.5", Day0, 36001005, nullptr},
        ReadCase{Parser::Time, "25:00", 0, 0, "'25:00' is not a valid time"},
        ReadCase{Parser::Time, "10", 0, 0, "'10' is not a valid time"},
        ReadCase{Parser::Time, "10:60", 0, 0, "'10:60' is not a valid time"},
        ReadCase{Parser::Time, "10:00:00.1000", 0, 0, "'10:00:00.1000' is not a valid time"},
        ReadCase{Parser::TimeStamp, "2001-02-03", Day20010203, 0, nullptr},
        ReadCase{Parser::TimeStamp, "10:20", Day0, 10 * 3600000 + 20 * 60000, nullptr},
        ReadCase{Parser::TimeStamp, "2001-02-03 10:20 PM", Day20010203, 22 * 3600000 + 20 * 60000, nullptr},
        ReadCase{Parser::TimeStamp, "1899-12-29 06:00", Day0 - 1, 6 * 3600000, nullptr},
        ReadCase{Parser::TimeStamp, "2001-02-03 25:00", 0, 0, "'2001-02-03 25:00' is not a valid date and time"},
        ReadCase{Parser::Boolean, "true", 1, 0, nullptr},
        ReadCase{Parser::Boolean, "FaLsE", 0, 0, nullptr},
        ReadCase{Parser::Boolean, "yes", 0, 0, "'yes' is not a valid boolean"},
        ReadCase{Parser::Boolean, "true ", 0, 0, "'true ' is not a valid boolean"},
        ReadCase{Parser::Date, "2001-2-3", Day20010203, 0, nullptr},
        ReadCase{Parser::Date, "1-1-1", 1, 0, nullptr},
        ReadCase{Parser::Date, "2023-02-29", 0, 0, "'2023-02-29' is not a valid date"},
        ReadCase{Parser::Date, "10000-01-01", 0, 0, "'10000-01-01' is not a valid date"},
        ReadCase{Parser::Date, "0-01-01", 0, 0, "'0-01-01' is not a valid date"},
        ReadCase{Parser::Date, "2001-02", 0, 0, "'2001-02' is not a valid date"},
        ReadCase{Parser::Date, "2001-02-03 ", 0, 0, "'2001-02-03 ' is not a valid date"}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

TEST(DateTime, KnownDayNumbers) {
    EXPECT_EQ(TryEncodeDayNumber(1, 1, 1), 1);
    EXPECT_EQ(TryEncodeDayNumber(1899, 12, 30), 693594);
    EXPECT_EQ(TryEncodeDayNumber(2000, 1, 1), 730120);
    EXPECT_EQ(TryEncodeDayNumber(9999, 12, 31), MaxDayNumber);
    EXPECT_EQ(TryEncodeDayNumber(2024, 2, 30), std::nullopt);
    EXPECT_EQ(TryEncodeDayNumber(1900, 2, 29), std::nullopt);
    // 2000 is a leap year because it divides by 400, while 1900 above is not; the sum is 730179.
    EXPECT_EQ(TryEncodeDayNumber(2000, 2, 29), 730120 + 31 + 28);
}

// Every day of years 1-9999 survives its fixed text.
TEST(DateTime, EveryDayRoundTripsThroughSQLText) {
    for (std::int32_t Day = MinDayNumber; Day <= MaxDayNumber; ++Day) {
        const std::string Text = FormatSQLDate(StoredDateToDateTime(Day));
        const std::int32_t Back = DateTimeToStoredDate(ParseSQLDate(Text));
        // A plain comparison that returns at the first mismatch keeps one defect from printing
        // millions of failures.
        if (Back != Day) {
            ADD_FAILURE() << Day << " wrote " << Text << " and read back " << Back;
            return;
        }
    }
}

// A fraction that rounds to 24:00:00.000 is midnight of the next day.
TEST(DateTime, MidnightCarriesIntoTheNextDay) {
    // 0.9999999999 of a day is 86,399,999.99 ms, which rounds to 86,400,000 and so becomes 0 ms of
    // day 693595.
    EXPECT_EQ(DateTimeToStoredDate(0.9999999999), 693595);
    EXPECT_EQ(DateTimeToStoredTime(0.9999999999), 0);
    EXPECT_EQ(DateTimeToStoredTimeStamp(0.9999999999), 693595.0 * MSecsPerDay);
    EXPECT_EQ(FormatSQLTimeStamp(1, 0.9999999999), "1899-12-31 00:00");
    // The whole part -1 is day 693593, and its rounded-up fraction carries forward to 693594
    // although the double is negative.
    EXPECT_EQ(DateTimeToStoredDate(-1.9999999999), 693594);
    // This fraction is 86,399,999.14 ms, which rounds down, so nothing carries.
    EXPECT_EQ(DateTimeToStoredTime(0.99999999), 86399999);
    // The carry would give day 3652060, one past MaxDayNumber.
    EXPECT_THROW(DateTimeToStoredDate(ComposeDateTime(DtDate(9999, 12, 31), 0.9999999999)), EConversionError);
}

TEST(DateTime, ImpossibleValuesRaise) {
    // The last two are day numbers misused as date-times: adding DateDelta to them gives 4345653,
    // beyond the maximum, and 0, just below day 1.
    const double Bad[] = {std::nan(""), 1e300, -1e300, 1.0 / 0.0, double(MaxDayNumber), -double(DateDelta)};
    for (double Value : Bad)
        EXPECT_THROW(DateTimeToTimeStamp(Value), EConversionError) << Value;
    EXPECT_THROW(StoredTimeToDateTime(MSecsPerDay), EConversionError);
    EXPECT_THROW(StoredTimeToDateTime(-1), EConversionError);
    EXPECT_THROW(StoredDateToDateTime(0), EConversionError);
    EXPECT_THROW(StoredTimeStampToDateTime(std::nan("")), EConversionError);
    EXPECT_THROW(StoredTimeStampToDateTime(0), EConversionError);
    // The stray 0.4 ms is rounded off first, leaving exactly midnight of 1899-12-30.
    EXPECT_EQ(StoredTimeStampToDateTime(693594.0 * MSecsPerDay + 0.4), 0.0);
}

TEST(DateTime, FixedFormsAcceptTheLocaleSeparatorToo) {
    TFormatSettings Before;
    SaveFormatSettings(Before);
    {
        korvex::testing::ScopedFormatSettings Scope(0);
        Scope.SetDecimalSeparator(',');
        // Proves the comma is in force; otherwise the checks below would say nothing about the
        // locale.
        EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
        EXPECT_EQ(ParseSQLFloat("1.5"), 1.5);
        EXPECT_EQ(ParseSQLFloat("1,5"), 1.5);
        EXPECT_EQ(FormatSQLFloat(1.5), "1.5");
        EXPECT_EQ(ParseSQLCurrency("2.25"), 22500);
        EXPECT_EQ(FormatSQLCurrency(22500), "2.25");
        // The largest double is about 1.8e308, so this overflows and must raise, not give
        // infinity.
        EXPECT_THROW(ParseSQLFloat("1e400"), EConversionError);
    }
    TFormatSettings After;
    SaveFormatSettings(After);
    // The scope has ended, so the settings must equal those saved before it.
    EXPECT_EQ(After, Before);
}

TEST(DateTime, SQLTextIntoFieldBuffers) {
    char Buffer[32];
    std::strcpy(Buffer, "2001-02-03 10:20:30.5");
    // Asserted, since after a failure the bytes read next would not be the expected timestamp.
    ASSERT_TRUE(SQLStrToDateTimeField(Buffer, sizeof Buffer, TypeTimestamp));
    double Stamp;
    // Copied out because a char array need not be aligned for a double.
    std::memcpy(&Stamp, Buffer, sizeof Stamp);
    // The product needs 64 bits; the time part is 36,000,000 + 1,200,000 + 30,000 + 5.
    EXPECT_EQ(Stamp, double(std::int64_t(Day20010203) * MSecsPerDay + 37230005));

    std::strcpy(Buffer, "13:14");
    ASSERT_TRUE(SQLStrToDateTimeField(Buffer, sizeof Buffer, TypeTime));
    std::int32_t Stored;
    std::memcpy(&Stored, Buffer, sizeof Stored);
    EXPECT_EQ(Stored, 13 * 3600000 + 14 * 60000);

    // A failed date stores 1899-12-30.
    std::strcpy(Buffer, "2001-13-01");
    EXPECT_FALSE(SQLStrToDateTimeField(Buffer, sizeof Buffer, TypeDate));
    std::memcpy(&Stored, Buffer, sizeof Stored);
    EXPECT_EQ(Stored, 693594);

    std::strcpy(Buffer, "anything");
    EXPECT_TRUE(SQLStrToDateTimeField(Buffer, sizeof Buffer, TypeInteger));
    EXPECT_STREQ(Buffer, "anything");
}

TEST(DateTime, HostileFieldBuffers) {
    // Filled to the capacity without a terminator (a heap block of exactly
    // that size, so a read past it would be caught).
    std::vector<char> Full(12, '1');
    // Twelve bytes have room for the 4-byte date, so the failure still stores the fallback day.
    EXPECT_FALSE(SQLStrToDateTimeField(Full.data(), Full.size(), TypeDate));
    std::int32_t Stored;
    std::memcpy(&Stored, Full.data(), sizeof Stored);
    EXPECT_EQ(Stored, 693594);

    // Longer than a short string, though it would parse once cut.
    std::string Long = "10:20" + std::string(300, ' ');
    std::vector<char> LongBuffer(Long.begin(), Long.end());
    // The iterator copy leaves out the string's terminator; with it added, only the length of 305
    // characters is at issue.
    LongBuffer.push_back('\0');
    EXPECT_FALSE(SQLStrToDateTimeField(LongBuffer.data(), LongBuffer.size(), TypeTime));

    char Small[6] = "10:20";
    // A timestamp takes 8 bytes and only 6 are offered, so the text must stay untouched.
    EXPECT_FALSE(SQLStrToDateTimeField(Small, 6, TypeTimestamp));
    EXPECT_STREQ(Small, "10:20");
}

TEST(DateTime, InjectedLocalClock) {
    const TDateTime Fixed = ComposeDateTime(DtDate(2024, 3, 7), DtTime(14, 7, 9, 45));
    {
        korvex::testing::ScopedLocalClock Clock(Fixed);
        EXPECT_EQ(LocalNow(), Fixed);
    }
    // The real clock reads a date of this century.
    const TDateTime Now = LocalNow();
    // Needs a machine clock set between 2020 and 2100.
    EXPECT_GT(Now, DtDate(2020, 1, 1));
    EXPECT_LT(Now, DtDate(2100, 1, 1));
}

}  // namespace
}  // namespace rezezo
