/*
 * Independent helpers for times, dates, a label colour and the fiscal check. They keep no state of
 * their own, but NastaviOblikeDatumov changes the format settings of the whole process.
 */
#include "app/shell/shell_helpers.h"

#include <filesystem>
#include <system_error>

#include "app/shell/palette.h"
#include "engine/core/text/format_settings.h"
#include "platform/ui/std_controls.h"

namespace korvex::shell {

QString OblikaUre(const QString& Text)
{
    const qsizetype First = Text.indexOf(':');
    const QString Hours = First < 0 ? QString() : Text.left(First);
    // Without a colon the rest is read from the first character.
    const QString Rest = Text.mid(First < 0 ? 0 : First + 1, 10);
    // Minutes count only up to a second colon: "14:58:07" leaves "58:07" and yields "58", while
    // "14:58" leaves "58" and gives "14:".
    const qsizetype Second = Rest.indexOf(':');
    return Hours + ':' + (Second < 0 ? QString() : Rest.left(Second));
}

QString TrenutniCas()
{
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    rezezo::DecodeTime(rezezo::LocalNow(), Hour, Minute, Second, MSec);
    // All three parts come from one reading of the clock and are padded to two digits, as in
    // "09:05:03".
    return QString::asprintf("%02d:%02d:%02d", Hour, Minute, Second);
}

void PostaviLogo(ui::TLabel& /*Label1*/, ui::TLabel& Label2)
{
    ui::TFont Font = Label2.Font();
    Font.Color = BarvaOranznaColor;
    Label2.SetFont(Font);
}

void NastaviOblikeDatumov()
{
    rezezo::TFormatSettings Settings;
    // Despite its name, this call fills the local copy with the current settings, so the formats
    // not set below keep their values when the copy is written back.
    rezezo::SaveFormatSettings(Settings);
    Settings.ShortDateFormat = "dd.MM.yyyy";
    Settings.LongTimeFormat = "HH:mm:ss";
    Settings.DateSeparator = '.';
    rezezo::RestoreFormatSettings(Settings);
}

rezezo::TDateTime ZacetekLeta(rezezo::TDateTime Date)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Date, Year, Month, Day);
    // The result can be dereferenced unchecked, since 1 January exists in any year DecodeDate
    // returns. The time of day is dropped.
    return *rezezo::TryEncodeDate(Year, 1, 1);
}

rezezo::TDateTime ZacetekMeseca(rezezo::TDateTime Date)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Date, Year, Month, Day);
    return *rezezo::TryEncodeDate(Year, Month, 1);
}

rezezo::TDateTime KonecMeseca(rezezo::TDateTime Date)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Date, Year, Month, Day);
    // The day comes from the month's real length, so a date in February 2024 gives the 29th.
    return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Year, Month, rezezo::DaysInMonth(Year, Month)),
                                   *rezezo::TryEncodeTime(23, 59, 59, 999));
}

bool AliZaresFURS(bool Produkcija, const std::string& CertifikatFURS, const std::string& ProgramFolder)
{
    if (!Produkcija) return false;
    std::error_code Error;
    // With the error code passed in, a missing or unreadable path gives false instead of raising.
    return std::filesystem::is_regular_file(ProgramFolder + CertifikatFURS, Error);
}

}  // namespace korvex::shell
