/*
 * Turns the context of an error into the items of an error reply: the overload for an engine error
 * unpacks its fields into the one for separate texts, which gathers them in a TErrorReplyContext
 * for WriteErrorReply.
 */
#include "engine/core/remote/remote_error_items.h"

#include <string>

#include "engine/core/remote/remote_session_messages.h"

namespace rezezo {

void WriteRemoteErrorItems(TRemoteItemWriter& Writer, std::string_view UserName,
                           std::string_view DatabaseName, std::string_view TableName,
                           std::string_view FieldName, std::string_view IndexName,
                           std::string_view Message, std::string_view ProcedureName,
                           std::string_view EventName, std::int32_t Line, std::int32_t Column,
                           std::uint32_t PeerVersion) {
    TErrorReplyContext Context;
    // The position gives each text its meaning, from user at 0 to event at 7. Swapping two entries
    // would still compile and send the texts under the wrong names.
    Context.Texts = {std::string(UserName),  std::string(DatabaseName),  std::string(TableName),
                     std::string(FieldName), std::string(IndexName),     std::string(Message),
                     std::string(ProcedureName), std::string(EventName)};
    Context.Line = Line;
    Context.Column = Column;
    WriteErrorReply(Writer, Context, PeerVersion);
}

// Passes on the context alone. The error's code is not among these items and has to reach the peer
// by another way.
void WriteRemoteErrorItems(TRemoteItemWriter& Writer, const EREZEZOEngineError& Error,
                           std::uint32_t PeerVersion) {
    WriteRemoteErrorItems(Writer, Error.ErrorUserName, Error.ErrorDatabaseName, Error.ErrorTableName,
                          Error.ErrorFieldName, Error.ErrorIndexName, Error.ErrorMessage,
                          Error.ErrorProcedureName, Error.ErrorEventName, Error.ErrorLine,
                          Error.ErrorColumn, PeerVersion);
}

}  // namespace rezezo
