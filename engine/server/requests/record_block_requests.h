// What the record-block handlers share with the rest of the main server.
#pragma once

#include <cstdint>

namespace rezezo {

class TDataSession;

// How many records a block read of Wanted serves: no more than a reply
// within the largest message holds, nor than a table of PhysicalRecords
// slots can give (one spare, for the end to show). Computed in 64 bits, so
// that no count of the client's sizes a buffer past the reply.
std::int32_t ReadBlockSlots(std::int32_t Wanted, std::uint32_t RecordSize, std::uint16_t KeyLength,
                            std::uint32_t PhysicalRecords);

// After a reconnect the client may not have read the last replies: every
// cursor of the session's directories takes the client's position from
// its next request that carries one.
void MarkCursorsOutOfStep(TDataSession& Session);

}  // namespace rezezo
