// The key that ties a stored document's header, its lines, its fiscal record
// and its copies together.
#pragma once

#include <QString>

namespace korvex::sales {

// Kind, number, year, register and business unit, each with the blanks at
// either end removed, joined without separators: "MP", "17", "2024", "01"
// and " PE1" give "MP17202401PE1". Every reader and writer of a document
// key builds it here.
QString KljucDokumenta(const QString& Dokument, const QString& Stevilka, const QString& Leto,
                       const QString& StevilkaKase, const QString& KodaEnote);

}  // namespace korvex::sales
