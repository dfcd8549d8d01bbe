// The scripted peer as a statement's server: its replies are written by the
// shared statement messages and fed from a local statement over a real
// table, so that the remote handle is checked against what that statement
// holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote/statement_messages.h"

namespace korvex::testing {

// The result description of Local's result cursor, as a server writes it
// for its client: the cursor under Handle, its directory under
// DirectoryHandle, the structure when WithStructure (always for a canned
// result), the fields with each computed field's tree.
rezezo::TResultDescription LocalResultDescription(rezezo::sql::TQueryStatement& Local, std::uint32_t Handle,
                                                  std::uint32_t DirectoryHandle, bool WithStructure);

// The 800 reply for Local, prepared (and, for a SELECT, run so that its
// result exists) by the caller.
TPeerItems PrepareReplyItems(rezezo::sql::TQueryStatement& Local, std::uint32_t PeerVersion = 42600,
                             std::uint32_t CursorHandle = 0x66, std::uint32_t DirectoryHandle = 9);
// The 810 reply for Local as its last execution left it: time, rows, the
// plan when asked, a SELECT's result state, a started transaction's Tables.
TPeerItems ExecuteReplyItems(rezezo::sql::TQueryStatement& Local, bool PlanAsked, const std::string& Plan = {},
                             const std::vector<std::string>& Tables = {}, std::uint32_t PeerVersion = 42600);

// The items of the Nth (from 0) request with Code among Requests; fails the
// test when there is none.
TPeerItems RequestItems(const std::vector<TPeerRequest>& Requests, std::uint16_t Code, std::size_t Nth = 0);

}  // namespace korvex::testing
