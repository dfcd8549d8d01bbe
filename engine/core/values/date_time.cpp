/*
 * Converts between date and time values, stored field numbers and SQL text. A TDateTime counts
 * days from 1899-12-30, with the time of day as its fraction, while a TTimeStamp holds a day
 * number and the milliseconds since midnight. DateTimeToTimeStamp and TimeStampToDateTime join the
 * two forms and check their ranges, so the stored forms and the SQL formatters are built on them.
 * The SQL parsers raise a conversion error on bad text, which the validity checks and
 * StoreDateTimeText turn into false. The replaceable local clock is the state shared between
 * threads, and a mutex guards it.
 */
#include "engine/core/values/date_time.h"

#include <time.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/text/ascii_case.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_text.h"
#include "engine/core/text/path_names.h"
#include "engine/core/short_string.h"

namespace rezezo {

namespace {

constexpr std::string_view BooleanError = "'%s' is not a valid boolean";

// Days since 1970-01-01 of a proleptic Gregorian date, any year.
std::int64_t DaysFromCivil(std::int64_t Year, int Month, int Day) {
    // Years are counted from March here, which puts the leap day at the very end; January and
    // February belong to the year before.
    Year -= Month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // belongs to era -1, not 0.
    const std::int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
    const std::int64_t YearOfEra = Year - Era * 400;
    // The months from March on repeat in groups of five with 153 days. The formula gives 0 for 1
    // March and (153 + 2) / 5 = 31 for 1 April.
    const std::int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const std::int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
    // 400 years always have 146,097 days. For 2024-03-07 the era is 5 and the day of the era
    // 8,772, so 730,485 + 8,772 - 719,468 = 19,789 days after 1970-01-01.
    return Era * 146097 + DayOfEra - 719468;
}

// The exact inverse of DaysFromCivil, with the same March-based years: 19,789 leads back to day
// 8,772 of era 5, year 24 of the era, day 6 of that year, and so to 2024-03-07.
void CivilFromDays(std::int64_t Days, std::int64_t& Year, int& Month, int& Day) {
    Days += 719468;
    const std::int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
    const std::int64_t DayOfEra = Days - Era * 146097;
    // The leap days passed so far are taken out before dividing by 365. Without this, the last
    // days of long runs of years would fall into the following year.
    const std::int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
    const std::int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
    const std::int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
    Day = int(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
    Month = int(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
    // Indexes 10 and 11 are January and February, which belong to the next calendar year.
    Year = YearOfEra + Era * 400 + (Month <= 2);
}

// Day number 1 (0001-01-01) is 719,162 days before 1970-01-01.
constexpr std::int64_t UnixDayOffset = 719163;

std::string TwoDigits(int Value) {
    if (Value >= 0 && Value < 100) return {char('0' + Value / 10), char('0' + Value % 10)};
    std::string Text(Value < 10 ? 1 : 0, '0');
    Text += std::to_string(Value);
    return Text;
}

// Guards InstalledClock, which is empty while the real clock is in use.
std::mutex ClockMutex;
TLocalClock InstalledClock;

TDateTime RealLocalNow() {
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    tm Local{};
    localtime_r(&Now.tv_sec, &Local);
    // The tm structure counts years from 1900 and months from 0.
    const auto Day = TryEncodeDayNumber(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday);
    if (!Day)
        RaiseConvertError("The local date is outside the years 1 to 9999", {});
    // Without the limit, 23:59:60 would give a full day of milliseconds, which TimeStampToDateTime
    // refuses.
    const int Second = Local.tm_sec > 59 ? 59 : Local.tm_sec;  // a leap second
    const std::int32_t MSecs = ((Local.tm_hour * 60 + Local.tm_min) * 60 + Second) * 1000 +
                               std::int32_t(Now.tv_nsec / 1'000'000);
    return TimeStampToDateTime({*Day, MSecs});
}

}  // namespace

// Does no range check, unlike TryEncodeDayNumber, and so also takes years outside 1 to 9999.
// 0001-01-01 is 1.
std::int64_t ProlepticDayNumber(std::int64_t Year, int Month, int Day) {
    return DaysFromCivil(Year, Month, Day) + UnixDayOffset;
}

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // With 0 days in a month that does not exist, TryEncodeDayNumber refuses every day in it and
    // needs no month check of its own.
    if (Month < 1 || Month > 12)
        return 0;
    return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

std::optional<std::int32_t> TryEncodeDayNumber(int Year, int Month, int Day) {
    if (Year < 1 || Year > 9999 || Day < 1 || Day > DaysInMonth(Year, Month))
        return std::nullopt;
    return std::int32_t(ProlepticDayNumber(Year, Month, Day));
}

bool DecodeDayNumber(std::int32_t DayNumber, int& Year, int& Month, int& Day) {
    // On false the output arguments keep what they held before.
    if (DayNumber < MinDayNumber || DayNumber > MaxDayNumber)
        return false;
    std::int64_t FullYear = 0;
    CivilFromDays(std::int64_t(DayNumber) - UnixDayOffset, FullYear, Month, Day);
    Year = int(FullYear);
    return true;
}

std::optional<TDateTime> TryEncodeDate(int Year, int Month, int Day) {
    const auto DayNumber = TryEncodeDayNumber(Year, Month, Day);
    if (!DayNumber)
        return std::nullopt;
    // Moves the origin from day number 1 to 1899-12-30, whose day number 693,594 becomes 0.
    return TDateTime(*DayNumber - DateDelta);
}

std::optional<TDateTime> TryEncodeTime(int Hour, int Minute, int Second, int MSec) {
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 ||
        MSec > 999)
        return std::nullopt;
    // The integer sum stays below 86,400,000, so the result is at least 0 and below 1: 6:00 gives
    // 21,600,000 / 86,400,000 = 0.25. The cast comes first to keep the division from truncating.
    return TDateTime(((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec) / MSecsPerDay;
}

// An Offset of 0 stands for AM, 12 for PM and anything else for the 24-hour reading. 12 AM becomes
// 0, 12 PM stays 12 and 10 PM becomes 22. The hour is not checked: 13 PM gives 25, which
// TryEncodeTime then refuses.
int AdjustTwelveHourClock(int Hour, int Offset) {
    if (Offset == 0 && Hour == 12)
        return 0;
    if (Offset == 12 && Hour != 12)
        return Hour + 12;
    return Hour;
}

TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
    // The fraction is a distance from the whole day, whatever the sign: 6:00 on day -1 is -1.25.
    return Date < 0 ? Date - Time : Date + Time;
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
    const auto Invalid = [&] {
        RaiseConvertError("'%s' is not a valid date and time", {FloatToText(Value, '.')});
    };
    // Has to come first: a NaN passes both range comparisons below, as each of them is false for
    // it, and would reach the integer conversion.
    if (!std::isfinite(Value))
        Invalid();
    // Truncating, not rounding down, matches ComposeDateTime: -1.25 is day -1 with a fraction of
    // 0.25, where rounding down would give day -2.
    const double Whole = std::trunc(Value);
    const double Day = Whole + DateDelta;
    if (Day < MinDayNumber || Day > MaxDayNumber)
        Invalid();
    TTimeStamp Stamp;
    Stamp.Date = std::int32_t(Day);
    const long double Fraction = std::fabs((long double)Value - Whole);
    Stamp.Time = std::int32_t(std::llround(Fraction * MSecsPerDay));
    // 0.9999999999 rounds to 86,400,000 milliseconds, a full day, and is carried over. On the last
    // supported day the carry leaves the range and raises.
    if (Stamp.Time >= MSecsPerDay) {
        // 24:00:00.000 is no time of day: it is midnight of the next day.
        Stamp.Time = 0;
        if (++Stamp.Date > MaxDayNumber)
            Invalid();
    }
    return Stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& Stamp) {
    // Checks both halves, so every stored value that is read back through here is validated.
    if (Stamp.Date < MinDayNumber || Stamp.Date > MaxDayNumber || Stamp.Time < 0 || Stamp.Time >= MSecsPerDay)
        RaiseConvertError("'%s' is not a valid date and time",
                          {std::to_string(Stamp.Date) + " " + std::to_string(Stamp.Time)});
    return ComposeDateTime(TDateTime(Stamp.Date - DateDelta), TDateTime(Stamp.Time) / MSecsPerDay);
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
    DecodeDayNumber(DateTimeToTimeStamp(Value).Date, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MSec) {
    std::int32_t Time = DateTimeToTimeStamp(Value).Time;
    // Takes the parts off from the smallest up, each division dropping the part just read.
    MSec = Time % 1000;
    Time /= 1000;
    Second = Time % 60;
    Time /= 60;
    Minute = Time % 60;
    Hour = Time / 60;
}

std::int32_t DateTimeToStoredDate(TDateTime Value) { return DateTimeToTimeStamp(Value).Date; }

std::int32_t DateTimeToStoredTime(TDateTime Value) { return DateTimeToTimeStamp(Value).Time; }

double DateTimeToStoredTimeStamp(TDateTime Value) {
    const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
    // Widened to 64 bits before multiplying, since the product is far beyond 32 bits. Even the
    // last day of year 9999 stays below 2^53, so the double holds each millisecond count exactly.
    return double(std::int64_t(Stamp.Date) * MSecsPerDay + Stamp.Time);
}

TDateTime StoredDateToDateTime(std::int32_t DayNumber) { return TimeStampToDateTime({DayNumber, 0}); }

// DateDelta is day 0, so the result is the bare fraction of the day.
TDateTime StoredTimeToDateTime(std::int32_t MSecs) { return TimeStampToDateTime({DateDelta, MSecs}); }

TDateTime StoredTimeStampToDateTime(double MSecs) {
    constexpr double Lowest = double(std::int64_t(MinDayNumber) * MSecsPerDay);
    // The first millisecond after the last day, and therefore excluded from the range.
    constexpr double Highest = double((std::int64_t(MaxDayNumber) + 1) * MSecsPerDay);
    const double Rounded = std::round(MSecs);
    // Written as a negated test so that NaN, for which both comparisons are false, is refused as
    // well. It must stand before the integer conversion, which cannot represent infinities.
    if (!(Rounded >= Lowest && Rounded < Highest))
        RaiseConvertError("'%s' is not a valid date and time", {FloatToText(MSecs, '.')});
    const std::int64_t Whole = std::int64_t(Rounded);
    return TimeStampToDateTime({std::int32_t(Whole / MSecsPerDay), std::int32_t(Whole % MSecsPerDay)});
}

TLocalClock SetLocalClock(TLocalClock Clock) {
    std::lock_guard Lock(ClockMutex);
    // After the swap the parameter holds the previous clock, which the caller can pass back later
    // to restore it. An empty clock brings back the system time.
    std::swap(InstalledClock, Clock);
    return Clock;
}

TDateTime LocalNow() {
    TLocalClock Clock;
    {
        std::lock_guard Lock(ClockMutex);
        // Copied under the lock but called after its release, so a clock that itself calls
        // SetLocalClock or LocalNow does not block on the mutex.
        Clock = InstalledClock;
    }
    return Clock ? Clock() : RealLocalNow();
}

std::string FormatSQLDate(TDateTime Value) {
    int Year = 0, Month = 0, Day = 0;
    DecodeDate(Value, Year, Month, Day);
    // Written in place: tables and exports write one text per date.
    if (Year >= 0 && Year <= 9999 && Month >= 0 && Month < 100 && Day >= 0 && Day < 100) {
        const char Text[] = {char('0' + Year / 1000), char('0' + Year / 100 % 10), char('0' + Year / 10 % 10),
                             char('0' + Year % 10), '-', char('0' + Month / 10), char('0' + Month % 10), '-',
                             char('0' + Day / 10), char('0' + Day % 10)};
        // The array has no terminator, so the length is passed explicitly.
        return std::string(Text, sizeof Text);
    }
    std::string Text = std::to_string(Year);
    Text.insert(0, 4 - Text.size(), '0');
    return Text + "-" + TwoDigits(Month) + "-" + TwoDigits(Day);
}

std::string FormatSQLTime(int Form, TDateTime Value) {
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    DecodeTime(Value, Hour, Minute, Second, MSec);
    // Form 1 is the 24-hour form; every other value writes AM or PM.
    const bool Clock12 = Form != 1;
    // Remembered before Hour is reduced, as the suffix is added last. 14 becomes 2 PM, 0 becomes
    // 12 AM and 12 stays 12 PM.
    const bool PM = Hour >= 12;
    if (Clock12) {
        if (PM)
            Hour -= 12;
        if (Hour == 0)
            Hour = 12;
    }
    std::string Text = TwoDigits(Hour);
    Text += ':';
    Text += TwoDigits(Minute);
    // A time whose seconds are 0 is written without its milliseconds;
    // stored texts and peers rely on this form.
    if (Second != 0) {
        Text += ':';
        Text += TwoDigits(Second);
        if (MSec != 0) {
            Text += '.';
            // Written as a plain count without padding, so 45 milliseconds give ".45".
            // ParseSQLTime reads the digits the same way and returns 45.
            Text += std::to_string(MSec);
        }
    }
    if (Clock12)
        Text += PM ? " PM" : " AM";
    return Text;
}

std::string FormatSQLTimeStamp(int Form, TDateTime Value) {
    return FormatSQLDate(Value) + " " + FormatSQLTime(Form, Value);
}

std::string FormatSQLBoolean(bool Value) { return Value ? "True" : "False"; }

std::string FormatSQLFloat(double Value) { return FormatFloatWithSeparator('.', Value); }

std::string FormatSQLCurrency(TCurrency Value) { return FormatCurrencyWithSeparator('.', Value); }

TDateTime ParseSQLDate(std::string_view Text) {
    const std::size_t First = Text.find('-');
    // A missing first dash is carried over into Second, so one test covers both.
    const std::size_t Second = First == std::string_view::npos ? First : Text.find('-', First + 1);
    if (Second == std::string_view::npos)
        RaiseConvertError(DateError, {Text});
    const auto Year = TryParseInt32(Text.substr(0, First));
    const auto Month = TryParseInt32(Text.substr(First + 1, Second - First - 1));
    const auto Day = TryParseInt32(Text.substr(Second + 1));
    // The parts are dereferenced only when all three were read, and TryEncodeDate then checks them
    // against the calendar.
    const auto Value = Year && Month && Day ? TryEncodeDate(*Year, *Month, *Day) : std::nullopt;
    if (!Value)
        RaiseConvertError(DateError, {Text});
    return *Value;
}

TDateTime ParseSQLTime(std::string_view Text) {
    std::string Rest(Text);
    int Offset = -1;  // -1: 24-hour reading; 0 or 12 in 12-hour mode
    // The marker is found in either case and at any position, and is cut out before the numbers
    // are read. AM is looked for first, and PM only when there is none.
    if (const std::size_t At = FindAsciiNoCase(Rest, "AM"); At != std::string::npos) {
        Offset = 0;
        Rest.erase(At, 2);
    } else if (const std::size_t At = FindAsciiNoCase(Rest, "PM"); At != std::string::npos) {
        Offset = 12;
        Rest.erase(At, 2);
    }
    Rest = TrimBlanks(Rest);

    const std::size_t HourEnd = Rest.find(':');
    if (HourEnd == std::string::npos)
        RaiseConvertError(TimeError, {Text});
    // A view into Rest, which must not change from here on.
    const std::string_view After = std::string_view(Rest).substr(HourEnd + 1);
    std::optional<std::int32_t> Hour = TryParseInt32(std::string_view(Rest).substr(0, HourEnd));
    // Seconds and milliseconds start at 0 because "14:07" is complete without them. Minute starts
    // empty and has to be read.
    std::optional<std::int32_t> Minute, Second = 0, MSec = 0;
    const std::size_t MinuteEnd = After.find(':');
    if (MinuteEnd != std::string_view::npos) {
        Minute = TryParseInt32(After.substr(0, MinuteEnd));
        const std::string_view Seconds = After.substr(MinuteEnd + 1);
        const std::size_t Dot = Seconds.find('.');
        if (Dot != std::string_view::npos) {
            Second = TryParseInt32(Seconds.substr(0, Dot));
            // Milliseconds are a plain integer: "01.5" is 5 ms.
            MSec = TryParseInt32(Seconds.substr(Dot + 1));
        } else {
            Second = TryParseInt32(Seconds);
        }
    } else {
        Minute = TryParseInt32(After);
    }
    if (!Hour || !Minute || !Second || !MSec)
        RaiseConvertError(TimeError, {Text});
    const auto Value = TryEncodeTime(AdjustTwelveHourClock(*Hour, Offset), *Minute, *Second, *MSec);
    if (!Value)
        RaiseConvertError(TimeError, {Text});
    return *Value;
}

TDateTime ParseSQLTimeStamp(std::string_view Text) {
    try {
        const std::size_t Blank = Text.find(' ');
        if (Blank == std::string_view::npos)
            return Text.find(':') != std::string_view::npos ? ParseSQLTime(Text) : ParseSQLDate(Text);
        return ComposeDateTime(ParseSQLDate(Text.substr(0, Blank)), ParseSQLTime(Text.substr(Blank + 1)));
    } catch (const EConversionError&) {
        // An error from either half is raised anew, so that the message quotes the whole text
        // instead of one half.
        RaiseConvertError(DateTimeError, {Text});
    }
}

bool ParseSQLBoolean(std::string_view Text) {
    if (EqualsAsciiNoCase(Text, "TRUE"))
        return true;
    if (EqualsAsciiNoCase(Text, "FALSE"))
        return false;
    RaiseConvertError(BooleanError, {Text});
}

double ParseSQLFloat(std::string_view Text) { return ParseFloatWithSeparator(Text, '.'); }

TCurrency ParseSQLCurrency(std::string_view Text) { return ParseCurrencyWithSeparator(Text, '.'); }

bool IsValidSQLBooleanStr(std::string_view Text) { return Succeeds([&] { ParseSQLBoolean(Text); }); }
bool IsValidSQLFloatStr(std::string_view Text) { return Succeeds([&] { ParseSQLFloat(Text); }); }
bool IsValidSQLCurrencyStr(std::string_view Text) { return Succeeds([&] { ParseSQLCurrency(Text); }); }
bool IsValidSQLDateStr(std::string_view Text) { return Succeeds([&] { ParseSQLDate(Text); }); }
bool IsValidSQLTimeStr(std::string_view Text) { return Succeeds([&] { ParseSQLTime(Text); }); }
bool IsValidSQLTimeStampStr(std::string_view Text) { return Succeeds([&] { ParseSQLTimeStamp(Text); }); }

// Replaces the text in Buffer by its stored form. Except for an unknown type or a buffer too small
// for the number, where Buffer stays as it is, a value is written even on failure, so the field
// never keeps part of the text as its number.
bool StoreDateTimeText(char* Buffer, std::size_t Capacity, std::uint8_t Type,
                       const std::function<TDateTime(std::string_view Text)>& Parse) {
    if (Type != TypeDate && Type != TypeTime && Type != TypeTimestamp)
        return true;
    const std::size_t StoredSize = Type == TypeTimestamp ? sizeof(double) : sizeof(std::int32_t);
    if (Capacity < StoredSize)
        return false;
    // Limited to Capacity, so a text without a terminator is not read past the buffer's end; it
    // counts as a failed conversion.
    const void* Terminator = std::memchr(Buffer, '\0', Capacity);
    // The stored forms of the value, or of 0 (1899-12-30 00:00) when the
    // text does not give one.
    double StoredStamp = double(std::int64_t(DateDelta) * MSecsPerDay);
    std::int32_t StoredDate = DateDelta, StoredTime = 0;
    bool Parsed = false;
    if (Terminator) {
        const std::string_view Text(Buffer, std::size_t(static_cast<const char*>(Terminator) - Buffer));
        if (Text.size() <= ShortStringMax) {
            try {
                // Both calls may raise, and they run before any result is assigned, so a failure
                // leaves all the defaults in place. Text points into Buffer, so the parse also has
                // to finish before the copies below overwrite it.
                const TTimeStamp Stamp = DateTimeToTimeStamp(Parse(Text));
                StoredDate = Stamp.Date;
                StoredTime = Stamp.Time;
                StoredStamp = double(std::int64_t(Stamp.Date) * MSecsPerDay + Stamp.Time);
                Parsed = true;
            } catch (const EConversionError&) {
            }
        }
    }
    if (Type == TypeTimestamp)
        std::memcpy(Buffer, &StoredStamp, sizeof StoredStamp);
    else if (Type == TypeDate)
        std::memcpy(Buffer, &StoredDate, sizeof StoredDate);
    else
        std::memcpy(Buffer, &StoredTime, sizeof StoredTime);
    return Parsed;
}

bool SQLStrToDateTimeField(char* Buffer, std::size_t Capacity, std::uint8_t Type) {
    // Picks the SQL parser for the field type. Other types need no conversion, so they count as
    // success and leave the buffer untouched.
    switch (Type) {
    case TypeDate: return StoreDateTimeText(Buffer, Capacity, Type, ParseSQLDate);
    case TypeTime: return StoreDateTimeText(Buffer, Capacity, Type, ParseSQLTime);
    case TypeTimestamp: return StoreDateTimeText(Buffer, Capacity, Type, ParseSQLTimeStamp);
    default: return true;
    }
}

}  // namespace rezezo
