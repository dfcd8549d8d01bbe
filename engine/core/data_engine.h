// TDataEngine: the one engine object of a process. Engine code reaches it
// through Engine(); its owner makes it and installs it, and there is never
// a second one.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"

namespace rezezo {

class TDataEngine {
public:
    TDataEngine() = default;
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    // ---- Errors ----
    // The error record is guarded by the error-record section, so raises of
    // all threads are serialised and each exception gets its own context.
    // The pending OS and socket errors belong to the calling thread.

    // Fills the error record (texts cut to short strings) with the calling
    // thread's pending OS and socket errors, clears those, and throws
    // EREZEZOEngineError for Code. Callers pass "" and 0 for what does not
    // apply.
    [[noreturn]] void RaiseError(TErrorCode Code, std::string_view ServerName,
                                 std::string_view UserName, std::string_view DatabaseName,
                                 std::string_view TableName, std::string_view FieldName,
                                 std::string_view IndexName, std::string_view Message,
                                 std::string_view ProcedureName, std::string_view EventName,
                                 std::int32_t Line, std::int32_t Column);

    // The message of Code formatted from the error record, at most
    // ErrorMessageMax bytes.
    std::string ErrorMessage(TErrorCode Code) const;
    static std::string ErrorName(TErrorCode Code) { return rezezo::ErrorName(Code); }
    static std::string RequestName(TRequestCode Code) { return rezezo::RequestName(Code); }

    // The code an exception carries: ErrorCode of an EREZEZOEngineError,
    // REZEZO_OSUNKNOWN for any other exception of any type (and for none).
    static TErrorCode ExceptionErrorCode(std::exception_ptr E) noexcept;

    // Takes the calling thread's errno as its pending OS error and returns
    // the engine code it maps to. Call right after the failed OS call.
    TErrorCode SetOSError();
    // Sets the calling thread's pending socket error.
    void SetSocketError(std::int32_t SocketError);

    void LockErrorRecord() { ErrorSection.lock(); }
    void UnlockErrorRecord() { ErrorSection.unlock(); }
    // Zero code, numbers, line and column; empty texts.
    void ClearErrorRecord();
    // Stores Record, its texts cut to short strings.
    void SetErrorRecord(const TErrorRecord& Record);
    // The exception for Code built from the error record, under the section.
    EREZEZOEngineError BuildEngineError(TErrorCode Code) const;

private:
    mutable std::recursive_mutex ErrorSection;
    TErrorRecord ErrorRecord;  // guarded by ErrorSection
};

// The installed engine object. Throws std::logic_error when none is.
TDataEngine& Engine();

// For the engine's owner. Installing while one is installed, or removing
// one that is not installed, throws std::logic_error. An engine that is
// destroyed while installed removes itself.
void InstallEngine(TDataEngine& Engine);
void UninstallEngine(TDataEngine& Engine);

}  // namespace rezezo
