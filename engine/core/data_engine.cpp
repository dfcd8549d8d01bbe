#include "engine/core/data_engine.h"

#include <atomic>
#include <cerrno>
#include <optional>
#include <stdexcept>

#include "engine/core/short_string.h"

namespace rezezo {
namespace {

std::atomic<TDataEngine*> Installed{nullptr};

// Kept per thread: an OS error seen by one thread must not show up in
// another thread's raise.
thread_local std::int32_t PendingOSError = 0;
thread_local std::int32_t PendingSocketError = 0;

}  // namespace

TDataEngine::~TDataEngine() {
    TDataEngine* Self = this;
    Installed.compare_exchange_strong(Self, nullptr);
}

void TDataEngine::RaiseError(TErrorCode Code, std::string_view ServerName,
                             std::string_view UserName, std::string_view DatabaseName,
                             std::string_view TableName, std::string_view FieldName,
                             std::string_view IndexName, std::string_view Message,
                             std::string_view ProcedureName, std::string_view EventName,
                             std::int32_t Line, std::int32_t Column) {
    std::optional<EREZEZOEngineError> Error;
    {
        std::lock_guard Guard(ErrorSection);
        ClearErrorRecord();
        SetErrorRecord(TErrorRecord{Code, PendingOSError, PendingSocketError,
                                    std::string(ServerName), std::string(UserName),
                                    std::string(DatabaseName), std::string(TableName),
                                    std::string(FieldName), std::string(IndexName),
                                    std::string(Message), std::string(ProcedureName),
                                    std::string(EventName), Line, Column});
        PendingOSError = 0;
        PendingSocketError = 0;
        Error.emplace(BuildEngineError(Code));
    }
    throw *Error;
}

std::string TDataEngine::ErrorMessage(TErrorCode Code) const {
    std::lock_guard Guard(ErrorSection);
    return FormatErrorMessage(Code, ErrorRecord);
}

TErrorCode TDataEngine::ExceptionErrorCode(std::exception_ptr E) noexcept {
    if (!E)
        return REZEZO_OSUNKNOWN;
    try {
        std::rethrow_exception(E);
    } catch (const EREZEZOEngineError& Error) {
        return Error.ErrorCode;
    } catch (...) {
        return REZEZO_OSUNKNOWN;
    }
}

TErrorCode TDataEngine::SetOSError() {
    const int OSError = errno;
    PendingOSError = OSError;
    return OSErrorToEngineError(OSError);
}

void TDataEngine::SetSocketError(std::int32_t SocketError) {
    PendingSocketError = SocketError;
}

void TDataEngine::ClearErrorRecord() {
    std::lock_guard Guard(ErrorSection);
    ErrorRecord = TErrorRecord{};
}

void TDataEngine::SetErrorRecord(const TErrorRecord& Record) {
    std::lock_guard Guard(ErrorSection);
    ErrorRecord = Record;
    for (std::string* Text : {&ErrorRecord.ServerName, &ErrorRecord.UserName,
                              &ErrorRecord.DatabaseName, &ErrorRecord.TableName,
                              &ErrorRecord.FieldName, &ErrorRecord.IndexName,
                              &ErrorRecord.Message, &ErrorRecord.ProcedureName,
                              &ErrorRecord.EventName})
        *Text = ShortString(*Text);
}

EREZEZOEngineError TDataEngine::BuildEngineError(TErrorCode Code) const {
    std::lock_guard Guard(ErrorSection);
    return EREZEZOEngineError(Code, ErrorRecord);
}

TDataEngine& Engine() {
    TDataEngine* Current = Installed.load();
    if (Current == nullptr)
        throw std::logic_error("no engine object is installed");
    return *Current;
}

void InstallEngine(TDataEngine& Engine) {
    TDataEngine* Expected = nullptr;
    if (!Installed.compare_exchange_strong(Expected, &Engine))
        throw std::logic_error("an engine object is already installed");
}

void UninstallEngine(TDataEngine& Engine) {
    TDataEngine* Expected = &Engine;
    if (!Installed.compare_exchange_strong(Expected, nullptr))
        throw std::logic_error("this engine object is not the installed one");
}

}  // namespace rezezo
