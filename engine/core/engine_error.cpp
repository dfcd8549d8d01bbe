/*
 * Builds the exceptions of the data-access layer. An engine error's text is formatted once from
 * code and record, kept as what() and converted from Windows-1250 to UTF-8 for Message().
 * RaiseEngineError has the installed engine build the exception and throws it.
 */
#include "engine/core/engine_error.h"

#include <utility>

#include "engine/core/data_engine.h"
#include "platform/os/codepage1250.h"

namespace rezezo {

namespace {

std::string EngineErrorText(TErrorCode Code, const TErrorRecord& Record) {
    return "REZEZO Engine Error # " + std::to_string(Code) + " " + FormatErrorMessage(Code, Record);
}

}  // namespace

EDatabaseError::EDatabaseError(const std::string& Message, std::string ComponentName)
    : std::runtime_error(Message), ComponentName(std::move(ComponentName)), Utf8Message(Message) {}

// Takes both texts ready made, since what() and Message() differ here.
EDatabaseError::EDatabaseError(const std::string& What, std::string Utf8, std::string ComponentName)
    : std::runtime_error(What), ComponentName(std::move(ComponentName)), Utf8Message(std::move(Utf8)) {}

// Delegates so that the formatted text has a name and can be used twice, as it is and converted.
EREZEZOEngineError::EREZEZOEngineError(TErrorCode Code, const TErrorRecord& Record)
    : EREZEZOEngineError(EngineErrorText(Code, Record), Code, Record) {}

// The component name stays empty: an engine error concerns no component.
EREZEZOEngineError::EREZEZOEngineError(const std::string& Text, TErrorCode Code, const TErrorRecord& Record)
    : EDatabaseError(Text, korvex::os::Cp1250ToUtf8(Text), {}),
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
