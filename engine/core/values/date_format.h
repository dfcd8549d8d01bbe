// Dates and times in caller-given formats: the pattern formatter, the
// readers of text import, the field-buffer converters and the checks of
// texts under the process's format settings.
//
// Pattern letters, in either case: d dd ddd dddd (day, two digits, short
// and long day name), m mm mmm mmmm (month, two digits, short and long
// month name; m and mm are minutes right after h or hh), yy yyyy, h hh,
// n nn, s ss, z zzz, am/pm and a/p (written in the case of the format) and
// ampm (the AM and PM strings of the settings), which also switch h and hh
// to the 12-hour clock. "/" and ":" are the date and time separators of the
// settings; text in single or double quotes is copied as it stands, and so
// is every other character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/values/date_time.h"
#include "engine/core/text/format_settings.h"

namespace rezezo {

std::string FormatDateTime(std::string_view Format, TDateTime Value, const TFormatSettings& Settings);
// With the process-wide settings.
std::string FormatDateTime(std::string_view Format, TDateTime Value);
// The date and time of the engine's log lines (backup, restore, verify,
// repair, upgrade): the short date and the long time of the process-wide
// settings, joined by one blank.
std::string FormatLogDateTime(TDateTime Value);
// FormatLogDateTime at LocalNow: the time of a log line's "started at" and
// "completed at".
std::string LogTimeNow();

// The two-digit-year window of the process: a two-digit year lands within
// Window years before the current year and the years after it. 50 by
// default; 0 puts it in the current century.
int TwoDigitYearCenturyWindow();
void SetTwoDigitYearCenturyWindow(int Window);

// Text in the order of the format's D, M and Y runs, cut at the format's
// first other non-blank character.
TDateTime ParseFormattedDate(std::string_view Text, std::string_view DateFormat);
// Text in the order of the format's H, M, S and Z runs ("N" is no part
// letter), cut at the format's first other non-blank character, with "."
// also ending a piece once that no longer occurs; "AM"/"PM" in the format
// switch to 12-hour reading. Text left over after the last part is refused.
TDateTime ParseFormattedTime(std::string_view Text, std::string_view TimeFormat);
// A date and a time separated by the first blank.
TDateTime ParseFormattedTimeStamp(std::string_view Text, std::string_view DateFormat,
                                  std::string_view TimeFormat);

// In place, within Capacity bytes, as SQLStrToDateTimeField with the
// caller's formats.
bool StrToDateTimeField(char* Buffer, std::size_t Capacity, std::uint8_t Type,
                        std::string_view DateFormat, std::string_view TimeFormat);
// The stored Date, Time or Timestamp becomes zero-terminated text: a date
// with DateFormat, a time with TimeFormat (on day 1), a timestamp with
// DateFormat + " " + TimeFormat after rounding it to whole milliseconds.
// An invalid stored value, or a text that does not fit Capacity with its
// terminator, writes an empty text and gives false. Other types give true.
bool DateTimeFieldToStr(char* Buffer, std::size_t Capacity, std::uint8_t Type,
                        std::string_view DateFormat, std::string_view TimeFormat);

// The caller-format readers with the process's short date format and long
// time format; never raise.
bool IsValidLocaleDateStr(std::string_view Text);
bool IsValidLocaleTimeStr(std::string_view Text);
bool IsValidLocaleDateTimeStr(std::string_view Text);

}  // namespace rezezo
