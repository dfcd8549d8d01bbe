// EDatabaseError: the exception of the data-access layer, and
// EREZEZOEngineError, the one exception that carries an engine error. The
// engine error holds copies of the error record's context, never a
// reference to it, so it stays valid after the record is reused by the next
// raise.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/core/error_codes.h"

namespace rezezo {

// Message() is UTF-8, the text the application shows. what() is whatever the
// raiser built: for an engine error its Windows-1250 text (converted for
// Message()), for an error of the dataset layer the same UTF-8 text.
// ComponentName names the component the error concerns, or is empty.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& Message, std::string ComponentName = {});
    const std::string& Message() const noexcept { return Utf8Message; }

    std::string ComponentName;

protected:
    // For a subclass whose what() is not UTF-8.
    EDatabaseError(const std::string& What, std::string Utf8, std::string ComponentName);

private:
    std::string Utf8Message;
};

class EREZEZOEngineError : public EDatabaseError {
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

private:
    EREZEZOEngineError(const std::string& Text, TErrorCode Code, const TErrorRecord& Record);
};

// Builds the exception for Code from the installed engine's error record and
// throws it. Only the engine raises, after filling the record
// (TDataEngine::RaiseError); a caller that fills the record itself holds the
// error-record section from filling until this call.
[[noreturn]] void RaiseEngineError(TErrorCode Code);

}  // namespace rezezo
