// The numbers of documents: the last one handed out for a kind and year.
#pragma once

#include <QString>
#include <cstdint>

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

// The last number handed out for the kind Dokument in the year Leto (the
// caller's year, not the clock's), without reserving the next one: for a
// retail bill ("MP") on a fast register (HitraBlagajna) whose settings year
// is the current year, the settings' counter StevilkaMP when it is above 0;
// otherwise the highest number of the kind and year among the stored
// documents that are not cancelled (status below 6), 0 when there is none.
// The next document takes the result + 1. Nothing is written.
std::int32_t ZadnjaStevilkaDokumenta(shell::TdZentavo& Main, const QString& Dokument, const QString& Leto);

}  // namespace korvex::sales
