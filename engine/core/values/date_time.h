// Dates and times: the stored forms of Date, Time and Timestamp fields, the
// in-memory date-time double, the engine's fixed text forms (SQL text,
// filters, default values) and the local clock.
//
// Stored forms: a date is a day number, day 1 being 0001-01-01 of the
// proleptic Gregorian calendar (1899-12-30 is 693,594); a time is
// milliseconds since midnight; a timestamp is a double of day number x
// 86,400,000 + milliseconds. In memory a date-time is a double of days since
// 1899-12-30 with the time of day as its fraction, taken without its sign
// (-1.25 is 1899-12-29 06:00). Years run from 1 to 9999; anything outside
// raises EConversionError rather than wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/values/number_library.h"

namespace rezezo {

using TDateTime = double;

inline constexpr std::int32_t DateDelta = 693594;  // the day number of 1899-12-30
inline constexpr std::int32_t MSecsPerDay = 86'400'000;
inline constexpr std::int32_t MinDayNumber = 1;        // 0001-01-01
inline constexpr std::int32_t MaxDayNumber = 3652059;  // 9999-12-31

// A date-time split into its stored parts.
struct TTimeStamp {
    std::int32_t Date = 0;  // day number
    std::int32_t Time = 0;  // milliseconds since midnight, 0 .. 86,399,999
};

bool IsLeapYear(int Year);
// The day number of any proleptic Gregorian date, years outside 1..9999
// included (the ISO year starts of years 0 and 10000 need them).
std::int64_t ProlepticDayNumber(std::int64_t Year, int Month, int Day);
int DaysInMonth(int Year, int Month);  // 0 for a month outside 1..12

// Day numbers of years 1..9999; nullopt (or false) outside.
std::optional<std::int32_t> TryEncodeDayNumber(int Year, int Month, int Day);
bool DecodeDayNumber(std::int32_t DayNumber, int& Year, int& Month, int& Day);

std::optional<TDateTime> TryEncodeDate(int Year, int Month, int Day);
std::optional<TDateTime> TryEncodeTime(int Hour, int Minute, int Second, int MSec);
// The hour of a 12-hour reading: Offset 0 (AM) makes 12 into 0, Offset 12
// (PM) adds 12 to the hours other than 12; any other Offset (24-hour
// reading) leaves Hour as it is.
int AdjustTwelveHourClock(int Hour, int Offset);

// Date plus time of day for dates before 1899-12-30 as well: the time is
// taken away from a negative date, so that its fraction still reads as the
// time of that day.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);

// The day number and the fraction's milliseconds, rounded. A fraction that
// rounds to 24:00:00.000 carries into the next day. EConversionError for
// NaN, the infinities and days outside years 1..9999.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
// EConversionError for parts outside their ranges.
TDateTime TimeStampToDateTime(const TTimeStamp& Stamp);

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MSec);

// The stored forms. A time keeps only the time of day (24:00 after
// rounding becomes 00:00:00.000).
std::int32_t DateTimeToStoredDate(TDateTime Value);
std::int32_t DateTimeToStoredTime(TDateTime Value);
double DateTimeToStoredTimeStamp(TDateTime Value);
TDateTime StoredDateToDateTime(std::int32_t DayNumber);
TDateTime StoredTimeToDateTime(std::int32_t MSecs);
// The stored milliseconds are rounded to an integer first.
TDateTime StoredTimeStampToDateTime(double MSecs);

// The local clock: "now" as a date-time in local time. The real one reads
// CLOCK_REALTIME through localtime_r; tests install their own. Setting an
// empty clock goes back to the real one. Returns the clock it replaces.
using TLocalClock = std::function<TDateTime()>;
TLocalClock SetLocalClock(TLocalClock Clock);
TDateTime LocalNow();

// Fixed text forms, independent of the locale.
// Date "yyyy-mm-dd"; time "hh:mm", then ":ss" when the seconds are not 0 and
// then ".<ms>" unpadded when the milliseconds are not 0. Form 1 is the
// 24-hour form; any other is the 12-hour form with " AM" or " PM".
std::string FormatSQLDate(TDateTime Value);
std::string FormatSQLTime(int Form, TDateTime Value);
std::string FormatSQLTimeStamp(int Form, TDateTime Value);
std::string FormatSQLBoolean(bool Value);
std::string FormatSQLFloat(double Value);
std::string FormatSQLCurrency(TCurrency Value);

// Each raises EConversionError with its message naming the whole text.
TDateTime ParseSQLDate(std::string_view Text);
TDateTime ParseSQLTime(std::string_view Text);
TDateTime ParseSQLTimeStamp(std::string_view Text);
bool ParseSQLBoolean(std::string_view Text);
double ParseSQLFloat(std::string_view Text);
TCurrency ParseSQLCurrency(std::string_view Text);

// True when the fixed-form parser reads Text; never raise.
bool IsValidSQLBooleanStr(std::string_view Text);
bool IsValidSQLFloatStr(std::string_view Text);
bool IsValidSQLCurrencyStr(std::string_view Text);
bool IsValidSQLDateStr(std::string_view Text);
bool IsValidSQLTimeStr(std::string_view Text);
bool IsValidSQLTimeStampStr(std::string_view Text);

// In place, within Capacity bytes: the zero-terminated fixed-form text in
// Buffer becomes the stored Date (2), Time (10) or Timestamp (11). Text that
// does not parse, is longer than 255 characters or has no terminator within
// Capacity stores the value 0 (1899-12-30 00:00) and gives false; when
// Capacity cannot hold the stored value nothing is written and the result is
// false. Other types leave Buffer alone and give true.
bool SQLStrToDateTimeField(char* Buffer, std::size_t Capacity, std::uint8_t Type);

// The conversion behind both text-to-field converters, with the parser of
// the field's type (ParseSQLDate, ParseFormattedTime ...), which signals bad
// text with EConversionError.
bool StoreDateTimeText(char* Buffer, std::size_t Capacity, std::uint8_t Type,
                       const std::function<TDateTime(std::string_view Text)>& Parse);

}  // namespace rezezo
