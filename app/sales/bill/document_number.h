// The numbers of documents: the last one handed out for a kind and year, and
// the reservation of the next one.
#pragma once

#include <QString>
#include <cstdint>

namespace rezezo::dataset {
class TREZEZOQuery;
}

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

// What numbering reads and writes: the number query (PoisciStevilko), the
// command query (Ukaz), the open copy of the settings row (MaticniPodatki)
// and the current year as the main window shows it (TrenutnoTekoceLeto).
struct TNumberSources {
    rezezo::dataset::TREZEZOQuery& PoisciStevilko;
    rezezo::dataset::TREZEZOQuery& Ukaz;
    rezezo::dataset::TREZEZOQuery& Maticni;
    QString TrenutnoLeto;
};

// The last number handed out for the kind Dokument in the year Leto (the
// caller's year, not the clock's). For a retail bill ("MP") on a fast
// register (HitraBlagajna) whose settings year is the current year, the
// counter StevilkaMP when it is above 0; otherwise the highest number of the
// kind and year among the stored documents that are not cancelled (status
// below 6), 0 when there is none. The next document takes the result + 1.
//
// Without Rezerviraj nothing is written and the counter is the settings
// copy's. With Rezerviraj the counter is read from the table first (the
// copy is brought to it) and, for "MP", moved on past the next number in
// the table and the copy alike; another till must not slip in between, so
// the caller runs it inside a transaction over dokumenti and podatkimaticni.
std::int32_t ZadnjaStevilkaDokumenta(TNumberSources Viri, const QString& Dokument, const QString& Leto,
                                     bool Rezerviraj = false);
std::int32_t ZadnjaStevilkaDokumenta(shell::TdZentavo& Main, const QString& Dokument, const QString& Leto,
                                     bool Rezerviraj = false);

}  // namespace korvex::sales
