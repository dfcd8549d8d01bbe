// The admin requests' own messages, for the server's handlers and for the
// clients that speak them: the settings block (requests 1050 and 1060) and
// a main session's entry (request 1210).
#pragma once

#include <optional>

#include "engine/core/remote/remote_items.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"

namespace rezezo::server {

// denyLogins (u8), maxConnections, connectionTimeout, deadSessionInterval,
// deadSessionExpiration, maxDeadSessions (u16 each), tempDirectory (text),
// then the authorized and the blocked address patterns (a u32 count item
// and one text item each).
void WriteSettingsBlock(TRemoteItemWriter& Writer, const TConfigSettings& Settings);
TConfigSettings ReadSettingsBlock(TRemoteItemReader& Reader);

// found (u8); when found the handle (u32), createdAt and lastActivity
// (date-times), userName, currentAddress (text), encrypted (u8) and
// lastAddress (text).
void WriteSessionInfo(TRemoteItemWriter& Writer, const std::optional<TDataServer::TSessionInfo>& Info);
std::optional<TDataServer::TSessionInfo> ReadSessionInfo(TRemoteItemReader& Reader);

}  // namespace rezezo::server
