/*
 * Checks the calendar functions against the standard library's calendar over two centuries, then
 * against chosen dates at the edges of years and of the supported range. The remaining tests cover
 * the weekday selectors, spans beyond 32 bits, truncation in both directions and the millisecond
 * splits. Dates are built with Date, and the current year is read under a fixed local clock, so
 * results do not depend on the day of the run.
 */
#include "engine/core/values/calendar.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/conversion_testsupport.h"

namespace rezezo {
namespace {

// The result is dereferenced unchecked, so the arguments must form a valid date.
TDateTime Date(int Y, int M, int D) { return *TryEncodeDate(Y, M, D); }

// ISO weekday, day of year and ISO week of every day of 1900-2100, against
// the standard library's calendar (the ISO week from the Thursday of the
// date's week, which decides the ISO year).
TEST(Calendar, AgreesWithChronoOn1900To2100) {
    using namespace std::chrono;
    const sys_days First = year{1900} / January / 1;
    const sys_days Last = year{2100} / December / 31;
    for (sys_days Day = First; Day <= Last; Day += days{1}) {
        const year_month_day Ymd{Day};
        const TDateTime Value = Date(int(Ymd.year()), int(unsigned(Ymd.month())), int(unsigned(Ymd.day())));
        const unsigned IsoWeekday = weekday{Day}.iso_encoding();
        // Sunday, 7, goes back three days and Monday, 1, forward three, both to the Thursday of
        // the same week.
        const sys_days Thursday = Day + days{4 - int(IsoWeekday)};
        const sys_days IsoYearStart = year_month_day{Thursday}.year() / January / 1;
        // The first Thursday of the year is at most 6 days after January 1 and gives week 1.
        const int Week = int((Thursday - IsoYearStart).count() / 7 + 1);
        const int DayOfYear = int((Day - sys_days{Ymd.year() / January / 1}).count() + 1);
        if (ISODayOfWeek(Value) != int(IsoWeekday) || ISOWeekNumber(Value) != Week ||
            DayNumberOfYear(Value) != DayOfYear) {
            ADD_FAILURE() << int(Ymd.year()) << "-" << unsigned(Ymd.month()) << "-" << unsigned(Ymd.day())
                          << ": ISO weekday " << ISODayOfWeek(Value) << "/" << IsoWeekday << ", week "
                          << ISOWeekNumber(Value) << "/" << Week << ", day of year " << DayNumberOfYear(Value)
                          << "/" << DayOfYear;
            // Stops at the first difference, since one error would otherwise repeat over thousands
            // of days.
            return;
        }
    }
}

TEST(Calendar, DocumentedDays) {
    // This Sunday still belongs to ISO year 2020, which has 53 weeks; the next day starts week 1.
    EXPECT_EQ(ISOWeekNumber(Date(2021, 1, 3)), 53);
    EXPECT_EQ(ISOWeekNumber(Date(2021, 1, 4)), 1);
    EXPECT_EQ(ISODayOfWeek(Date(2021, 1, 3)), 7);
    EXPECT_EQ(DayOfWeek(Date(2021, 1, 3)), 1);
    EXPECT_EQ(DayOfWeek(Date(2021, 1, 9)), 7);
    EXPECT_EQ(StartOfISOYear(2021), Date(2021, 1, 4));
    EXPECT_EQ(StartOfISOYear(2020), Date(2019, 12, 30));
    EXPECT_EQ(StartOfISOYear(1), Date(1, 1, 1));
    EXPECT_THROW(StartOfISOYear(0), EConversionError);
    EXPECT_EQ(ISOWeekNumber(Date(1, 1, 1)), 1);
    // Finding this week also computes the start of year 10000, beyond the range StartOfISOYear
    // accepts.
    EXPECT_EQ(ISOWeekNumber(Date(9999, 12, 31)), 52);
    EXPECT_EQ(DayNumberOfYear(Date(2024, 12, 31)), 366);
}

TEST(Calendar, NthWeekdayOfMonth) {
    // The Tuesdays of March 2024 are the 5th, 12th, 19th and 26th, so the 26th is both fourth and
    // last. February 29 is a fifth Thursday, which only the last selector can match. 31 and 37 lie
    // just outside the selectors.
    const struct {
        int Selector, Weekday;
        TDateTime Day;
        bool Want;
    } Cases[] = {
        {SecondWeekdayOfMonth, 3, Date(2024, 3, 12), true},
        {SecondWeekdayOfMonth, 3, Date(2024, 3, 5), false},
        {FirstWeekdayOfMonth, 3, Date(2024, 3, 5), true},
        {ThirdWeekdayOfMonth, 3, Date(2024, 3, 19), true},
        {FourthWeekdayOfMonth, 3, Date(2024, 3, 26), true},
        {LastWeekdayOfMonth, 3, Date(2024, 3, 26), true},
        {LastWeekdayOfMonth, 3, Date(2024, 3, 19), false},
        {LastWeekdayOfMonth, 5, Date(2024, 2, 29), true},
        {SecondWeekdayOfMonth, 4, Date(2024, 3, 12), false},  // a Tuesday, not a Wednesday
        {31, 3, Date(2024, 3, 5), false},
        {37, 3, Date(2024, 3, 26), false},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(MonthHasNthWeekday(C.Selector, C.Weekday, C.Day), C.Want) << C.Selector << " " << C.Day;
}

TEST(Calendar, ElapsedUnitsIn64Bits) {
    const TDateTime From = Date(1950, 1, 1);
    // 30000 days and one second: the second shows in ElapsedSeconds and is cut off in the larger
    // units. 30000 / 7 is 4285.7, so 4285 weeks.
    const TDateTime To = From + 30000 + 1.0 / 86400;
    EXPECT_EQ(ElapsedSeconds(From, To), 2592000001);
    EXPECT_EQ(ElapsedSeconds(To, From), -2592000001);
    EXPECT_EQ(ElapsedHours(From, To), 720000);
    EXPECT_EQ(ElapsedDays(From, To), 30000);
    EXPECT_EQ(ElapsedWeeks(From, To), 4285);
    EXPECT_EQ(ElapsedSeconds(Date(1, 1, 1), Date(9999, 12, 31)), 315537811200);
    EXPECT_EQ(ElapsedDays(From, From + 1.5), 1);
    // -1.5 days gives -1, as truncation goes toward zero and not down to -2.
    EXPECT_EQ(ElapsedDays(From + 1.5, From), -1);
    EXPECT_EQ(ElapsedSeconds(From + 0.25, From + 1), 64800);
    // Across 1899-12-30, where the fraction changes its sign.
    EXPECT_EQ(ElapsedHours(-1.25, 0.25), 24);  // 1899-12-29 06:00 to 1899-12-30 06:00
}

TEST(Calendar, MillisecondSplits) {
    // Two years of 365 days, one day and one millisecond; the hours between must read 0.
    const std::int64_t M = 2 * 31'536'000'000 + 86'400'000 + 1;
    EXPECT_EQ(YearsFromMSecs(M), 2);
    EXPECT_EQ(DaysFromMSecs(M), 1);
    EXPECT_EQ(HoursFromMSecs(M), 0);
    EXPECT_EQ(MSecsFromMSecs(M), 1);
    const std::int64_t N = 3'723'004;  // 1:02:03.004
    EXPECT_EQ(HoursFromMSecs(N), 1);
    EXPECT_EQ(MinutesFromMSecs(N), 2);
    EXPECT_EQ(SecondsFromMSecs(N), 3);
    EXPECT_EQ(MSecsFromMSecs(N), 4);
    // The sign carries into each part, so the minutes are -2 and not a wrapped positive value.
    EXPECT_EQ(MinutesFromMSecs(-N), -2);
}

TEST(Calendar, CurrentYearFromTheLocalClock) {
    // Less than two minutes before midnight, so rounding the time up to the next day would give
    // 2025.
    korvex::testing::ScopedLocalClock Clock(Date(2024, 12, 31) + 0.999);
    EXPECT_EQ(CurrentYear(), 2024);
}

}  // namespace
}  // namespace rezezo
