/*
 * Turns today's date-time into pairs of whole days for the list periods, and a pair into its
 * heading. DanDatuma drops the time on the way in; DanParametra goes the other way, for query
 * parameters.
 */
#include "app/backoffice/obdobje.h"

#include "app/shell/shell_helpers.h"

namespace korvex::backoffice {

QDate DanDatuma(rezezo::TDateTime Value)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    return QDate(Year, Month, Day);
}

rezezo::TDateTime DanParametra(const QDate& Dan) { return *rezezo::TryEncodeDate(Dan.year(), Dan.month(), Dan.day()); }

TObdobje ObdobjeDanes(rezezo::TDateTime Danes)
{
    const QDate Dan = DanDatuma(Danes);
    return {Dan, Dan};
}

TObdobje ObdobjeVceraj(rezezo::TDateTime Danes)
{
    // Steps over month and year ends: 1 January 2026 gives 31 December 2025.
    const QDate Vceraj = DanDatuma(Danes).addDays(-1);
    return {Vceraj, Vceraj};
}

TObdobje ObdobjeMesec(rezezo::TDateTime Danes)
{
    return {DanDatuma(shell::ZacetekMeseca(Danes)), DanDatuma(Danes)};
}

TObdobje ObdobjePretekliMesec(rezezo::TDateTime Danes)
{
    // 15 March 2026 goes back to 13 February and gives 1 to 28 February; 31 March goes back to 1
    // March and gives March itself.
    const rezezo::TDateTime PredMesecem = Danes - 30;
    return {DanDatuma(shell::ZacetekMeseca(PredMesecem)), DanDatuma(shell::KonecMeseca(PredMesecem))};
}

QString NaslovObdobja(const QDate& Od, const QDate& Do)
{
    const QString Oblika = QStringLiteral("dd.MM.yyyy");
    return QStringLiteral("Obdobje od ") + Od.toString(Oblika) + QStringLiteral(" do ") + Do.toString(Oblika);
}

}  // namespace korvex::backoffice
