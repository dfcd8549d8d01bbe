// The scripted peer as a remote cursor's server: the replies it sends are
// written by the shared cursor messages and, where a test needs true
// values, taken from a local cursor over a real table, so that the client
// is checked against what that cursor holds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace korvex::testing {

// What a server cursor reports of Local's position and table.
rezezo::TCursorState LocalCursorState(rezezo::TDataCursor& Local);
rezezo::TTableStructure LocalTableStructure(rezezo::TDataCursor& Local);

// The items of replies, from Local: the open's (with the structure or
// without), a state alone, and a record block of up to Count reads in one
// direction that ends early with the read that reaches the edge (each
// entry's record and state also into Records and States when given).
TPeerItems OpenReplyItems(rezezo::TDataCursor& Local, bool WithStructure, std::uint32_t PeerVersion = 42600);
TPeerItems StateItems(rezezo::TDataCursor& Local);
struct TBlockEntry {
    std::uint16_t Code = 0;
    std::vector<std::uint8_t> Record;
    rezezo::TCursorState State;
};
TPeerItems RecordBlockItems(rezezo::TDataCursor& Local, bool Forward, std::uint32_t Count,
                            std::vector<TBlockEntry>* Entries = nullptr);
// The items of a reply whose fields Fill writes.
TPeerItems CursorReplyItems(const std::function<void(rezezo::TRemoteItemWriter&)>& Fill);

// Steps: a cursor callback (reply 11284 with SubCode and what Fill
// writes), followed, when the callback is answered, by reading its answer
// (780) which the peer records.
TScriptedPeer& SendCursorCallback(TScriptedPeer& Peer, std::uint16_t SubCode,
                                  const std::function<void(rezezo::TRemoteItemWriter&)>& Fill, bool Answered);

}  // namespace korvex::testing
