// The items of an error reply, as the server writes them and a client reads
// them: user, database, table, field, index, message, procedure and event
// texts, then, for peers from 40900 on, the line and the column. The server
// name never travels; the client fills in its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/remote/remote_items.h"

namespace rezezo {

// Each text is cut to 255 bytes, as the reader takes no more; the items are
// written by WriteErrorReply (remote_session_messages.h).
void WriteRemoteErrorItems(TRemoteItemWriter& Writer, std::string_view UserName,
                           std::string_view DatabaseName, std::string_view TableName,
                           std::string_view FieldName, std::string_view IndexName,
                           std::string_view Message, std::string_view ProcedureName,
                           std::string_view EventName, std::int32_t Line, std::int32_t Column,
                           std::uint32_t PeerVersion);
// The context of an engine error (its table name as it stands).
void WriteRemoteErrorItems(TRemoteItemWriter& Writer, const EREZEZOEngineError& Error,
                           std::uint32_t PeerVersion);

}  // namespace rezezo
