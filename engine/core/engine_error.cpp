#include "engine/core/engine_error.h"

#include "engine/core/data_engine.h"

namespace rezezo {

EREZEZOEngineError::EREZEZOEngineError(TErrorCode Code, const TErrorRecord& Record)
    : std::runtime_error("REZEZO Engine Error # " + std::to_string(Code) + " " +
                         FormatErrorMessage(Code, Record)),
      ErrorCode(Code),
      OSErrorCode(Record.OSError),
      SocketErrorCode(Record.SocketError),
      ErrorServerName(Record.ServerName),
      ErrorUserName(Record.UserName),
      ErrorDatabaseName(Record.DatabaseName),
      ErrorTableName(Record.TableName),
      ErrorFieldName(Record.FieldName),
      ErrorIndexName(Record.IndexName),
      ErrorMessage(Record.Message),
      ErrorProcedureName(Record.ProcedureName),
      ErrorEventName(Record.EventName),
      ErrorLine(Record.Line),
      ErrorColumn(Record.Column) {}

void RaiseEngineError(TErrorCode Code) {
    throw Engine().BuildEngineError(Code);
}

}  // namespace rezezo
