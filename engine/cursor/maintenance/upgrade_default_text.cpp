// Old minimum, maximum and default texts were stored in the writer's
// locale; the current format keeps them in fixed forms and SQL keywords.
#include <functional>
#include <optional>

#include "engine/core/text/ascii_case.h"
#include "engine/core/text/format_settings.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_text.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// What Parse reads, none when it raises the conversion error that the
// locale validity checks go by.
std::optional<TDateTime> TryParse(const std::function<TDateTime()>& Parse) {
    try {
        return Parse();
    } catch (const EConversionError&) {
        return std::nullopt;
    }
}

}  // namespace

void TDataCursor::GetUpgradeDefaultText(const std::string& Text, std::uint8_t DataType, std::string& Result) {
    Result = Text;
    if (Text.empty()) return;
    const auto Settings = CurrentFormatSettings();
    const auto Date = [&] { return TryParse([&] { return ParseFormattedDate(Text, Settings->ShortDateFormat); }); };
    const auto Time = [&] { return TryParse([&] { return ParseFormattedTime(Text, Settings->LongTimeFormat); }); };
    switch (DataType) {
    case TypeDate:
        if (EqualsAsciiNoCase(Text, "DATE"))
            Result = "CURRENT_DATE";
        else if (const auto Value = Date())
            Result = FormatSQLDate(*Value);
        return;
    case TypeTime:
        if (EqualsAsciiNoCase(Text, "TIME"))
            Result = "CURRENT_TIME";
        else if (const auto Value = Time())
            Result = FormatSQLTime(1, *Value);
        return;
    case TypeTimestamp:
        if (EqualsAsciiNoCase(Text, "NOW"))
            Result = "CURRENT_TIMESTAMP";
        else if (EqualsAsciiNoCase(Text, "DATE"))
            Result = "CURRENT_DATE";
        else if (EqualsAsciiNoCase(Text, "TIME"))
            Result = "CURRENT_TIME";
        else if (const auto Stamp = TryParse([&] {
                     return ParseFormattedTimeStamp(Text, Settings->ShortDateFormat, Settings->LongTimeFormat);
                 }))
            Result = FormatSQLTimeStamp(1, *Stamp);
        else if (const auto Value = Date())
            Result = FormatSQLDate(*Value);
        else if (const auto Value = Time())
            Result = FormatSQLTime(1, *Value);
        return;
    case TypeFloat:
        if (const auto Value = TryParseFloat(Text, Settings->DecimalSeparator)) Result = FormatSQLFloat(*Value);
        return;
    case TypeBCD:
        if (const auto Value = TryParseCurrency(Text, Settings->DecimalSeparator)) Result = FormatSQLCurrency(*Value);
        return;
    default:
        // Strings, booleans, integers and bytes are stored as they read.
        return;
    }
}

}  // namespace rezezo
