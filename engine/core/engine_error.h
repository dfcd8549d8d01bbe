// EREZEZOEngineError: the one exception that carries an engine error. It
// holds copies of the error record's context, never a reference to it, so
// it stays valid after the record is reused by the next raise.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/core/error_codes.h"

namespace rezezo {

class EREZEZOEngineError : public std::runtime_error {
public:
    // what() is "REZEZO Engine Error # <Code> <message of Code from Record>".
    EREZEZOEngineError(TErrorCode Code, const TErrorRecord& Record);

    TErrorCode ErrorCode;
    std::int32_t OSErrorCode;
    std::int32_t SocketErrorCode;
    std::string ErrorServerName;
    std::string ErrorUserName;
    std::string ErrorDatabaseName;
    std::string ErrorTableName;
    std::string ErrorFieldName;
    std::string ErrorIndexName;
    std::string ErrorMessage;
    std::string ErrorProcedureName;
    std::string ErrorEventName;
    std::int32_t ErrorLine;
    std::int32_t ErrorColumn;
};

// Builds the exception for Code from the installed engine's error record and
// throws it. Only the engine raises, after filling the record
// (TDataEngine::RaiseError); a caller that fills the record itself holds the
// error-record section from filling until this call.
[[noreturn]] void RaiseEngineError(TErrorCode Code);

}  // namespace rezezo
