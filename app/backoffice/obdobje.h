// The period buttons of the back office's lists ("Danes", "Včeraj", "Mesec",
// "Pretekli mesec") and the period heading they write. Each takes today's
// date (LocalNow() at the caller); a period holds dates without a time.
#pragma once

#include <QDate>
#include <QString>

#include "engine/core/values/date_time.h"

namespace korvex::backoffice {

struct TObdobje {
    QDate Od;
    QDate Do;
};

// The day of a date-time, without its time.
QDate DanDatuma(rezezo::TDateTime Value);
// A period's day as a date parameter's value.
rezezo::TDateTime DanParametra(const QDate& Dan);

TObdobje ObdobjeDanes(rezezo::TDateTime Danes);
TObdobje ObdobjeVceraj(rezezo::TDateTime Danes);
// The first of this month to today.
TObdobje ObdobjeMesec(rezezo::TDateTime Danes);
// The whole month that holds the day 30 days before today.
TObdobje ObdobjePretekliMesec(rezezo::TDateTime Danes);

// "Obdobje od dd.MM.yyyy do dd.MM.yyyy".
QString NaslovObdobja(const QDate& Od, const QDate& Do);

}  // namespace korvex::backoffice
