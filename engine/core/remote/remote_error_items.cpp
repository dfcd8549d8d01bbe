#include "engine/core/remote/remote_error_items.h"

#include <algorithm>

namespace rezezo {

namespace {

void WriteCutText(TRemoteItemWriter& Writer, std::string_view Text) {
    Writer.WriteText(Text.substr(0, std::min<std::size_t>(Text.size(), 255)));
}

}  // namespace

void WriteRemoteErrorItems(TRemoteItemWriter& Writer, std::string_view UserName,
                           std::string_view DatabaseName, std::string_view TableName,
                           std::string_view FieldName, std::string_view IndexName,
                           std::string_view Message, std::string_view ProcedureName,
                           std::string_view EventName, std::int32_t Line, std::int32_t Column,
                           std::uint32_t PeerVersion) {
    for (std::string_view Text :
         {UserName, DatabaseName, TableName, FieldName, IndexName, Message, ProcedureName, EventName})
        WriteCutText(Writer, Text);
    if (PeerVersion >= RemoteErrorPositionVersion) {
        Writer.WriteInteger<std::int32_t>(Line);
        Writer.WriteInteger<std::int32_t>(Column);
    }
}

void WriteRemoteErrorItems(TRemoteItemWriter& Writer, const EREZEZOEngineError& Error,
                           std::uint32_t PeerVersion) {
    WriteRemoteErrorItems(Writer, Error.ErrorUserName, Error.ErrorDatabaseName, Error.ErrorTableName,
                          Error.ErrorFieldName, Error.ErrorIndexName, Error.ErrorMessage,
                          Error.ErrorProcedureName, Error.ErrorEventName, Error.ErrorLine,
                          Error.ErrorColumn, PeerVersion);
}

}  // namespace rezezo
