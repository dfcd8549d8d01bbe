/*
 * Turns date and time values into text by a pattern, and reads such text back. Formatting rounds
 * the value to whole milliseconds, splits it into parts and walks the pattern once. Reading walks
 * the pattern first, to learn the order of the parts and a single separator, and then cuts the
 * text accordingly. The readers raise a conversion error on bad text; the field converters and the
 * locale checks at the end turn that error into false. The century window is shared by the whole
 * process, as are the format settings used where the caller passes none.
 */
#include "engine/core/values/date_format.h"

#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "engine/core/text/ascii_case.h"
#include "engine/core/values/calendar.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_text.h"
#include "engine/core/text/path_names.h"

namespace rezezo {

namespace {


// Atomic because one thread may set the window while another is parsing.
std::atomic<int> CenturyWindow{50};

// Letters of the same kind (either case) from At on.
std::size_t RunLength(std::string_view Format, std::size_t At) {
    // At must lie inside Format, since this character is read before any bounds check. The run
    // therefore holds at least one letter, and callers that step by it always move on.
    const char Letter = AsciiUpper(Format[At]);
    std::size_t End = At;
    while (End < Format.size() && AsciiUpper(Format[End]) == Letter)
        ++End;
    return End - At;
}

bool IsQuote(char C) { return C == '\'' || C == '"'; }

// The end of the quoted text starting at At (just past its closing quote,
// or the end of Format when it has none).
std::size_t QuotedEnd(std::string_view Format, std::size_t At) {
    // The search starts behind the opening quote so that it does not find itself, and it looks for
    // the same quote character. An apostrophe inside double quotes therefore ends nothing.
    const std::size_t Close = Format.find(Format[At], At + 1);
    return Close == std::string_view::npos ? Format.size() : Close + 1;
}

// am/pm, a/p or ampm anywhere outside quotes: h and hh count 1-12.
bool UsesTwelveHourClock(std::string_view Format) {
    for (std::size_t I = 0; I < Format.size();) {
        // Quoted text is skipped as a whole, otherwise a literal such as 'a/p' would switch the
        // hours to the 12-hour clock.
        if (IsQuote(Format[I])) {
            I = QuotedEnd(Format, I);
            continue;
        }
        const std::string_view Rest = Format.substr(I);
        if (StartsWithAsciiNoCase(Rest, "am/pm") || StartsWithAsciiNoCase(Rest, "a/p") ||
            StartsWithAsciiNoCase(Rest, "ampm"))
            return true;
        ++I;
    }
    return false;
}

// Pads with leading zeros up to Width but never cuts: 7 in width 2 gives "07", and 14 in width 1
// stays "14". Value must not be negative, or the zeros would stand before its sign.
void AppendNumber(std::string& Text, int Value, std::size_t Width) {
    std::string Digits = std::to_string(Value);
    if (Digits.size() < Width)
        Text.append(Width - Digits.size(), '0');
    Text += Digits;
}

std::optional<std::int32_t> ReadInteger(std::string_view Piece) { return TryParseInt32(Piece); }

}  // namespace

std::string FormatDateTime(std::string_view Format, TDateTime Value, const TFormatSettings& Settings) {
    // Date and time come from one rounded stamp, so they cannot disagree. 0.9999999999 rounds to
    // midnight and shows the next day with hour 0. A value that is not finite or is out of range
    // raises here, before any text is built.
    const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
    int Year = 0, Month = 0, Day = 0;
    // The result can be ignored because DateTimeToTimeStamp lets no day outside the supported
    // range through. Month is thus 1 to 12, which the name lookups below rely on.
    DecodeDayNumber(Stamp.Date, Year, Month, Day);
    // Stamp.Time counts milliseconds since midnight. For 14:07:09.045 it is 50,829,045, which
    // gives hour 14, minute 847 % 60 = 7, second 50,829 % 60 = 9 and 45 milliseconds.
    const int Hour = Stamp.Time / 3'600'000;
    const int Minute = Stamp.Time / 60'000 % 60;
    const int Second = Stamp.Time / 1000 % 60;
    const int MSec = Stamp.Time % 1000;
    // The remainder turns 7 into index 0 and leaves 1 to 6 as they are.
    const std::size_t DayIndex = std::size_t(ISODayOfWeek(Value) % 7);  // Sunday first
    // Settled before the walk because the hour letters usually stand ahead of their am/pm marker.
    const bool Clock12 = UsesTwelveHourClock(Format);

    std::string Text;
    // Separators, blanks, quoted text and am/pm markers leave this flag alone, so the mm of
    // "hh:mm" still counts as minutes. Any other pattern letter clears it.
    bool AfterHour = false;  // m and mm are minutes right after h or hh
    for (std::size_t I = 0; I < Format.size();) {
        const char C = Format[I];
        const std::string_view Rest = Format.substr(I);
        if (IsQuote(C)) {
            const std::size_t Close = Format.find(C, I + 1);
            const std::size_t End = Close == std::string_view::npos ? Format.size() : Close;
            Text += Format.substr(I + 1, End - I - 1);
            I = End + 1;
            continue;
        }
        switch (AsciiUpper(C)) {
        case 'D': {
            // A run is taken four letters at a time, so a fifth d starts a new run and writes the
            // day number after the long name.
            const std::size_t Count = std::min<std::size_t>(RunLength(Format, I), 4);
            if (Count == 1 || Count == 2)
                AppendNumber(Text, Day, Count);
            else if (Count == 3)
                Text += Settings.ShortDayNames[DayIndex];
            else
                Text += Settings.LongDayNames[DayIndex];
            I += Count;
            AfterHour = false;
            continue;
        }
        case 'M': {
            const std::size_t Count = std::min<std::size_t>(RunLength(Format, I), 4);
            // Only one or two letters can mean minutes; mmm and mmmm stay month names even after
            // an hour. With no hour before it, "mm:ss" starts with the month.
            if (Count <= 2 && AfterHour)
                AppendNumber(Text, Minute, Count);
            else if (Count <= 2)
                AppendNumber(Text, Month, Count);
            else if (Count == 3)
                Text += Settings.ShortMonthNames[std::size_t(Month - 1)];
            else
                Text += Settings.LongMonthNames[std::size_t(Month - 1)];
            I += Count;
            AfterHour = false;
            continue;
        }
        case 'Y': {
            const std::size_t Count = RunLength(Format, I);
            // A single y also gives two digits, and three or more give four. The whole run is
            // consumed however long it is. Year 5 becomes "05" or "0005".
            if (Count <= 2)
                AppendNumber(Text, Year % 100, 2);
            else
                AppendNumber(Text, Year, 4);
            I += Count;
            AfterHour = false;
            continue;
        }
        case 'H': {
            const std::size_t Count = std::min<std::size_t>(RunLength(Format, I), 2);
            int Shown = Hour;
            if (Clock12) {
                // Hour 14 shows as 2, while 0 and 12 both show as 12.
                Shown = Hour % 12;
                if (Shown == 0)
                    Shown = 12;
            }
            AppendNumber(Text, Shown, Count);
            I += Count;
            AfterHour = true;
            continue;
        }
        case 'N':
        case 'S': {
            const std::size_t Count = std::min<std::size_t>(RunLength(Format, I), 2);
            // n means minutes wherever it stands, so it is the letter to use when no hour comes
            // before.
            AppendNumber(Text, AsciiUpper(C) == 'N' ? Minute : Second, Count);
            I += Count;
            AfterHour = false;
            continue;
        }
        case 'Z': {
            const bool Padded = RunLength(Format, I) >= 3;
            // 45 milliseconds are "045" with zzz and "45" with z.
            AppendNumber(Text, MSec, Padded ? 3 : 1);
            I += Padded ? 3 : 1;
            AfterHour = false;
            continue;
        }
        case 'A':
            if (StartsWithAsciiNoCase(Rest, "am/pm")) {
                // The letters are copied out of the pattern itself, which keeps their case: offset
                // 0 is its "am" and offset 3 its "pm".
                Text += Rest.substr(Hour < 12 ? 0 : 3, 2);
                I += 5;
                continue;
            }
            if (StartsWithAsciiNoCase(Rest, "a/p")) {
                Text += Rest[Hour < 12 ? 0 : 2];
                I += 3;
                continue;
            }
            if (StartsWithAsciiNoCase(Rest, "ampm")) {
                Text += Hour < 12 ? Settings.TimeAMString : Settings.TimePMString;
                I += 4;
                continue;
            }
            // An a that starts no marker is copied like any other character.
            break;
        case '/':
            // The pattern's "/" is only a placeholder: "d/m/yy" gives "7-3-24" when the settings'
            // separator is "-".
            Text += Settings.DateSeparator;
            ++I;
            continue;
        case ':':
            Text += Settings.TimeSeparator;
            ++I;
            continue;
        default:
            break;
        }
        Text += C;
        ++I;
    }
    return Text;
}

std::string FormatDateTime(std::string_view Format, TDateTime Value) {
    return FormatDateTime(Format, Value, *CurrentFormatSettings());
}

std::string FormatLogDateTime(TDateTime Value) {
    // One fetch supplies the patterns as well as the names and separators, so both halves of the
    // text follow the same settings.
    const auto Settings = CurrentFormatSettings();
    return FormatDateTime(Settings->ShortDateFormat + " " + Settings->LongTimeFormat, Value, *Settings);
}

std::string LogTimeNow() { return FormatLogDateTime(LocalNow()); }

int TwoDigitYearCenturyWindow() { return CenturyWindow.load(); }

// The value is stored unchecked and affects the next two-digit year read anywhere in the process.
void SetTwoDigitYearCenturyWindow(int Window) { CenturyWindow.store(Window); }

// The format only tells the order and the separator; the length of its runs does not matter, so
// "d" also reads "05". Any failure raises an error that quotes the whole text.
TDateTime ParseFormattedDate(std::string_view Text, std::string_view DateFormat) {
    // The order of the parts and the separator, from the format.
    std::string Order;
    char Separator = '\0';
    for (std::size_t I = 0; I < DateFormat.size();) {
        const char Letter = AsciiUpper(DateFormat[I]);
        if (Letter == 'D' || Letter == 'M' || Letter == 'Y') {
            // Runs after the third are passed over. A format that lacks a day, month or year run
            // can read nothing, because its value stays empty and the check after the loop raises.
            if (Order.size() < 3)
                Order += Letter;
            I += RunLength(DateFormat, I);
            continue;
        }
        // The separator is taken literally. Unlike in FormatDateTime, "/" is not replaced by the
        // separator of the settings.
        if (DateFormat[I] != ' ' && Separator == '\0')
            Separator = DateFormat[I];
        ++I;
    }

    std::optional<std::int32_t> Year, Month, Day;
    std::size_t YearLength = 0;
    std::string_view Rest = Text;
    for (std::size_t Part = 0; Part < Order.size(); ++Part) {
        std::string_view Piece = Rest;
        const std::size_t Cut = Separator == '\0' ? std::string_view::npos : Rest.find(Separator);
        // The last part takes everything that is left, so surplus text ends up in its number and
        // fails there. When the separator is missing, the current part takes the rest and the
        // later ones get an empty piece.
        if (Part + 1 < Order.size() && Cut != std::string_view::npos) {
            Piece = Rest.substr(0, Cut);
            Rest = Rest.substr(Cut + 1);
        } else {
            Rest = {};
        }
        const auto Value = ReadInteger(Piece);
        if (Order[Part] == 'Y') {
            Year = Value;
            // The length as written, zeros included, decides about the window: "80" goes through
            // it, while "0080" is the year 80.
            YearLength = Piece.size();
        } else if (Order[Part] == 'M') {
            Month = Value;
        } else {
            Day = Value;
        }
    }
    if (!Year || !Month || !Day)
        RaiseConvertError(DateError, {Text});

    std::int64_t FullYear = *Year;
    if (YearLength <= 2) {
        const int Window = TwoDigitYearCenturyWindow();
        // With the year 2024 and a window of 50, Base is 1974 and its century 1900. "80" becomes
        // 1980 and "74" stays 1974, but "30" gives 1930, which lies before Base and moves to 2030.
        // With a window of 0 nothing is moved, so "05" is 2005 and not 2105.
        const int Base = CurrentYear() - Window;
        FullYear += Base / 100 * 100;
        if (Window != 0 && FullYear < Base)
            FullYear += 100;
    }
    // The range is checked before the year is narrowed to int. TryEncodeDate then refuses days the
    // month does not have, such as 31 February.
    const auto Value = FullYear >= 1 && FullYear <= 9999 ? TryEncodeDate(int(FullYear), *Month, *Day)
                                                         : std::nullopt;
    if (!Value)
        RaiseConvertError(DateError, {Text});
    return *Value;
}

// Collects the part order like the date reader, but cuts every part, the last one included, so
// that text beyond the format can be noticed.
TDateTime ParseFormattedTime(std::string_view Text, std::string_view TimeFormat) {
    std::string Order;
    char Separator = '\0';
    bool Clock12 = false;
    for (std::size_t I = 0; I < TimeFormat.size();) {
        const char Letter = AsciiUpper(TimeFormat[I]);
        // Tested before the part letters, since the M of "AM" would otherwise be taken for a
        // minutes run.
        if ((Letter == 'A' || Letter == 'P') && I + 1 < TimeFormat.size() && AsciiUpper(TimeFormat[I + 1]) == 'M') {
            Clock12 = true;
            I += 2;
            continue;
        }
        if (Letter == 'H' || Letter == 'M' || Letter == 'S' || Letter == 'Z') {
            if (Order.size() < 4)
                Order += Letter;
            I += RunLength(TimeFormat, I);
            continue;
        }
        if (TimeFormat[I] != ' ' && Separator == '\0')
            Separator = TimeFormat[I];
        ++I;
    }

    // Parts the format does not name stay 0, so "7:05" read with "h:mm" is 07:05:00.000.
    std::int32_t Parts[4] = {0, 0, 0, 0};  // hour, minute, second, millisecond
    // -1 means no marker has been seen, and the hour is then read on the 24-hour clock even if the
    // format allows a marker.
    int Offset = -1;
    std::string_view Rest = Text;
    for (const char Part : Order) {
        std::string_view Piece;
        std::size_t Cut = Separator == '\0' ? std::string_view::npos : Rest.find(Separator);
        // Lets one format hold two separators. In "10:30:15.250" the colon cuts off 10 and 30; no
        // colon is left in "15.250", so the point splits it into 15 and 250.
        if (Cut == std::string_view::npos)
            Cut = Rest.find('.');
        if (Cut != std::string_view::npos) {
            Piece = Rest.substr(0, Cut);
            Rest = Rest.substr(Cut + 1);
        } else {
            Piece = Rest;
            Rest = {};
        }
        std::string Cleaned(Piece);
        if (Clock12) {
            // Every piece is searched, because the marker usually follows the last number: "15 PM"
            // becomes "15" and the offset is kept for the hour, which was read earlier.
            std::size_t At = FindAsciiNoCase(Cleaned, "AM");
            int Found = 0;
            if (At == std::string::npos) {
                At = FindAsciiNoCase(Cleaned, "PM");
                Found = 12;
            }
            if (At != std::string::npos) {
                Offset = Found;
                Cleaned = TrimBlanks(Cleaned.erase(At, 2));
            }
        }
        const auto Value = ReadInteger(Cleaned);
        if (!Value)
            RaiseConvertError(TimeError, {Text});
        // The position of the letter in "HMSZ" is the index into Parts; Order holds no other
        // letters, so the search always succeeds.
        Parts[std::string_view("HMSZ").find(Part)] = *Value;
    }
    // What the format has no part for would be lost without a word.
    if (!Rest.empty())
        RaiseConvertError(TimeError, {Text});
    // The marker is applied only now that all pieces are read: 10 PM becomes 22 and 12 AM becomes
    // 0. Out-of-range parts, such as 1000 milliseconds, are refused here.
    const auto Value = TryEncodeTime(AdjustTwelveHourClock(Parts[0], Offset), Parts[1], Parts[2], Parts[3]);
    if (!Value)
        RaiseConvertError(TimeError, {Text});
    return *Value;
}

TDateTime ParseFormattedTimeStamp(std::string_view Text, std::string_view DateFormat,
                                  std::string_view TimeFormat) {
    // Only the first blank splits, so the time may hold more of them, as in "2:07:09 PM". A
    // missing, leading or trailing lone blank is refused with the whole text in the message,
    // whereas an error inside one half quotes just that half.
    const std::size_t Blank = Text.find(' ');
    if (Blank == std::string_view::npos || Blank == 0 || Blank + 1 == Text.size() || DateFormat.empty() ||
        TimeFormat.empty())
        RaiseConvertError(DateTimeError, {Text});
    return ComposeDateTime(ParseFormattedDate(Text.substr(0, Blank), DateFormat),
                           ParseFormattedTime(Text.substr(Blank + 1), TimeFormat));
}

bool StrToDateTimeField(char* Buffer, std::size_t Capacity, std::uint8_t Type,
                        std::string_view DateFormat, std::string_view TimeFormat) {
    switch (Type) {
    case TypeDate:
        // Capturing the format by reference is enough, as StoreDateTimeText calls the reader
        // before it returns.
        return StoreDateTimeText(Buffer, Capacity, Type,
                                 [&](std::string_view Text) { return ParseFormattedDate(Text, DateFormat); });
    case TypeTime:
        return StoreDateTimeText(Buffer, Capacity, Type,
                                 [&](std::string_view Text) { return ParseFormattedTime(Text, TimeFormat); });
    case TypeTimestamp:
        return StoreDateTimeText(Buffer, Capacity, Type, [&](std::string_view Text) {
            return ParseFormattedTimeStamp(Text, DateFormat, TimeFormat);
        });
    default:
        return true;
    }
}

bool DateTimeFieldToStr(char* Buffer, std::size_t Capacity, std::uint8_t Type,
                        std::string_view DateFormat, std::string_view TimeFormat) {
    if (Type != TypeDate && Type != TypeTime && Type != TypeTimestamp)
        return true;
    const std::size_t StoredSize = Type == TypeTimestamp ? sizeof(double) : sizeof(std::int32_t);
    // The text is built completely before Buffer is written, because it replaces the stored value
    // it was made from.
    std::string Text;
    bool Done = false;
    if (Capacity >= StoredSize) {
        try {
            if (Type == TypeTimestamp) {
                double Stored = 0;
                // Copied byte by byte because Buffer need not be aligned for a double.
                std::memcpy(&Stored, Buffer, sizeof Stored);
                std::string Format(DateFormat);
                Format += ' ';
                Format += TimeFormat;
                Text = FormatDateTime(Format, StoredTimeStampToDateTime(Stored));
            } else {
                std::int32_t Stored = 0;
                std::memcpy(&Stored, Buffer, sizeof Stored);
                // A time has no date of its own and is put on the lowest day. A count below 0 or
                // of a full day or more raises and ends as an empty text.
                Text = Type == TypeDate ? FormatDateTime(DateFormat, StoredDateToDateTime(Stored))
                                        : FormatDateTime(TimeFormat, TimeStampToDateTime({MinDayNumber, Stored}));
            }
            Done = true;
        } catch (const EConversionError&) {
        }
    }
    if (!Done) {
        PutTerminatedText(Buffer, Capacity, "");
        return false;
    }
    return PutTerminatedText(Buffer, Capacity, Text);
}

bool IsValidLocaleDateStr(std::string_view Text) {
    const auto Settings = CurrentFormatSettings();
    // The check is a full read whose value is dropped, so it accepts exactly what
    // ParseFormattedDate accepts, two-digit years included.
    return Succeeds([&] { ParseFormattedDate(Text, Settings->ShortDateFormat); });
}

bool IsValidLocaleTimeStr(std::string_view Text) {
    const auto Settings = CurrentFormatSettings();
    return Succeeds([&] { ParseFormattedTime(Text, Settings->LongTimeFormat); });
}

bool IsValidLocaleDateTimeStr(std::string_view Text) {
    const auto Settings = CurrentFormatSettings();
    return Succeeds([&] { ParseFormattedTimeStamp(Text, Settings->ShortDateFormat, Settings->LongTimeFormat); });
}

}  // namespace rezezo
