/*
 * Computes weekdays, ISO weeks, elapsed spans and millisecond splits on whole numbers. Date-times
 * are first turned into day numbers or into a day and a millisecond of the day, so fractions of a
 * double take no part in the arithmetic. ISO weeks rest on StartOfISOYearDay, which in turn uses
 * the weekday of a day number.
 */
#include "engine/core/values/calendar.h"

#include "engine/core/values/conversion_errors.h"

namespace rezezo {

namespace {

constexpr std::int64_t MSecsPerYear = 31'536'000'000;
constexpr std::int64_t MSecsPerHour = 3'600'000;
constexpr std::int64_t MSecsPerMinute = 60'000;

// Day number 1 (0001-01-01) is a Monday.
int ISODayOfDayNumber(std::int64_t DayNumber) {
    // The remainder of a negative number is negative or zero, so it is moved into 0..6: day 0
    // gives -1, then 6, and so Sunday, 7.
    const std::int64_t Mod = (DayNumber - 1) % 7;
    return int(Mod < 0 ? Mod + 7 : Mod) + 1;
}

// January 4 always lies in ISO week 1, so stepping back to its Monday gives the start. In 2020 it
// is a Saturday, 6, and five days back is December 30, 2019.
std::int64_t StartOfISOYearDay(std::int64_t Year) {
    const std::int64_t January4 = ProlepticDayNumber(Year, 1, 4);
    return January4 - (ISODayOfDayNumber(January4) - 1);
}

// The span from From to To in whole Units of milliseconds, truncated
// toward zero; exact in 64 bits over any span of years 1..9999.
std::int64_t Elapsed(TDateTime From, TDateTime To, std::int64_t Unit) {
    const TTimeStamp A = DateTimeToTimeStamp(From);
    const TTimeStamp B = DateTimeToTimeStamp(To);
    const std::int64_t Days = std::int64_t(B.Date) - A.Date;
    const std::int64_t MSecs = std::int64_t(B.Time) - A.Time;
    // Days and milliseconds can differ in sign, so they are joined before the single division:
    // from 18:00 to 06:00 the next day is 1 day less 12 hours, which is 0 whole days.
    return (Days * MSecsPerDay + MSecs) / Unit;
}

int YearOf(std::int32_t DayNumber) {
    int Year = 0, Month = 0, Day = 0;
    DecodeDayNumber(DayNumber, Year, Month, Day);
    return Year;
}

}  // namespace

std::int64_t ElapsedSeconds(TDateTime From, TDateTime To) { return Elapsed(From, To, 1000); }
std::int64_t ElapsedHours(TDateTime From, TDateTime To) { return Elapsed(From, To, MSecsPerHour); }
std::int64_t ElapsedDays(TDateTime From, TDateTime To) { return Elapsed(From, To, MSecsPerDay); }
std::int64_t ElapsedWeeks(TDateTime From, TDateTime To) { return Elapsed(From, To, 7 * std::int64_t(MSecsPerDay)); }

bool MonthHasNthWeekday(int Selector, int Weekday, TDateTime Date) {
    if (Selector < FirstWeekdayOfMonth || Selector > LastWeekdayOfMonth || DayOfWeek(Date) != Weekday)
        return false;
    int Year = 0, Month = 0, Day = 0;
    DecodeDate(Date, Year, Month, Day);
    // The last occurrence is the one whose next week falls outside the month: March 26 gives 33,
    // above 31. It can also be the fourth.
    if (Selector == LastWeekdayOfMonth)
        return Day + 7 > DaysInMonth(Year, Month);
    // Days 1-7 give 0, days 8-14 give 1, so the 12th matches selector 33.
    return (Day - 1) / 7 == Selector - FirstWeekdayOfMonth;
}

// ISO Sunday, 7, wraps to 0 and becomes 1; Monday becomes 2 and Saturday 7.
int DayOfWeek(TDateTime Date) { return ISODayOfWeek(Date) % 7 + 1; }

int ISODayOfWeek(TDateTime Date) { return ISODayOfDayNumber(DateTimeToStoredDate(Date)); }

int DayNumberOfYear(TDateTime Date) {
    const std::int32_t DayNumber = DateTimeToStoredDate(Date);
    return int(DayNumber - ProlepticDayNumber(YearOf(DayNumber), 1, 1) + 1);
}

TDateTime StartOfISOYear(int Year) {
    if (Year < 1 || Year > 9999)
        RaiseConvertError("'%s' is not a valid year", {std::to_string(Year)});
    return StoredDateToDateTime(std::int32_t(StartOfISOYearDay(Year)));
}

// A date near New Year can belong to the ISO year before or after, so the latest start not after
// it is sought. January 3, 2021 falls back to the start of 2020 and is day 371, week 53.
// StartOfISOYearDay is used because years 0 and 10000 can be needed, which StartOfISOYear refuses.
int ISOWeekNumber(TDateTime Date) {
    const std::int32_t DayNumber = DateTimeToStoredDate(Date);
    const int Year = YearOf(DayNumber);
    std::int64_t Start = StartOfISOYearDay(Year + 1);
    if (Start > DayNumber)
        Start = StartOfISOYearDay(Year);
    if (Start > DayNumber)
        Start = StartOfISOYearDay(Year - 1);
    const std::int64_t Days = DayNumber - Start + 1;
    return int(Days / 7 + (Days % 7 != 0 ? 1 : 0));
}

std::int64_t YearsFromMSecs(std::int64_t MSecs) { return MSecs / MSecsPerYear; }
// The operators run from left to right, so the remainder is taken before the division. A negative
// count gives parts that are negative or zero.
std::int64_t DaysFromMSecs(std::int64_t MSecs) { return MSecs % MSecsPerYear / MSecsPerDay; }
std::int64_t HoursFromMSecs(std::int64_t MSecs) { return MSecs % MSecsPerYear % MSecsPerDay / MSecsPerHour; }
std::int64_t MinutesFromMSecs(std::int64_t MSecs) {
    return MSecs % MSecsPerYear % MSecsPerDay % MSecsPerHour / MSecsPerMinute;
}
std::int64_t SecondsFromMSecs(std::int64_t MSecs) {
    return MSecs % MSecsPerYear % MSecsPerDay % MSecsPerHour % MSecsPerMinute / 1000;
}
std::int64_t MSecsFromMSecs(std::int64_t MSecs) {
    return MSecs % MSecsPerYear % MSecsPerDay % MSecsPerHour % MSecsPerMinute % 1000;
}

int CurrentYear() {
    return YearOf(DateTimeToStoredDate(LocalNow()));
}

}  // namespace rezezo
