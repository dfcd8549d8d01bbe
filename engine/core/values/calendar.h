// Calendar functions behind the expression language's date arithmetic and
// the database server's scheduled events. Dates are date-time doubles
// (date_time.h); every span is computed in 64 bits.
#pragma once

#include <cstdint>

#include "engine/core/values/date_time.h"

namespace rezezo {

// Whole units from From to To, truncated toward zero.
std::int64_t ElapsedSeconds(TDateTime From, TDateTime To);
std::int64_t ElapsedHours(TDateTime From, TDateTime To);
std::int64_t ElapsedDays(TDateTime From, TDateTime To);
std::int64_t ElapsedWeeks(TDateTime From, TDateTime To);

// Selectors of MonthHasNthWeekday.
inline constexpr int FirstWeekdayOfMonth = 32;
inline constexpr int SecondWeekdayOfMonth = 33;
inline constexpr int ThirdWeekdayOfMonth = 34;
inline constexpr int FourthWeekdayOfMonth = 35;
inline constexpr int LastWeekdayOfMonth = 36;

// Date falls on the selected occurrence (32 first ... 35 fourth, 36 last)
// of Weekday (1 Sunday ... 7 Saturday) in its month. False for any other
// selector.
bool MonthHasNthWeekday(int Selector, int Weekday, TDateTime Date);

int DayOfWeek(TDateTime Date);     // Sunday 1 ... Saturday 7
int ISODayOfWeek(TDateTime Date);  // Monday 1 ... Sunday 7
int DayNumberOfYear(TDateTime Date);  // 1 for January 1
// The Monday on or before January 4 of Year (1..9999).
TDateTime StartOfISOYear(int Year);
int ISOWeekNumber(TDateTime Date);

// A millisecond count split into years of 365 days, days, hours, minutes,
// seconds and milliseconds; each takes what the larger units leave (signed
// division, truncating).
std::int64_t YearsFromMSecs(std::int64_t MSecs);
std::int64_t DaysFromMSecs(std::int64_t MSecs);
std::int64_t HoursFromMSecs(std::int64_t MSecs);
std::int64_t MinutesFromMSecs(std::int64_t MSecs);
std::int64_t SecondsFromMSecs(std::int64_t MSecs);
std::int64_t MSecsFromMSecs(std::int64_t MSecs);

// The year of today's local date (LocalNow).
int CurrentYear();

}  // namespace rezezo
