/*
 * Implements the engine object's lifecycle, its session list, its error raising and the
 * process-wide pointer behind Engine(). An owner installs an engine, and Start then computes the
 * limits, loads the function table and, for a server engine, creates the server before marking the
 * engine active. Stop undoes this but leaves the sessions, which the destructor frees afterwards.
 * Errors build up in two steps: failing calls leave OS or socket codes in per-thread variables,
 * and RaiseError moves them into the shared record and throws. The session list and the error
 * record each have a recursive section, so code holding one can call further methods that take it
 * again.
 */
#include "engine/core/data_engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <stdexcept>

#include "engine/core/data_session.h"
#include "engine/core/short_string.h"

namespace rezezo {
namespace {

std::atomic<TDataEngine*> Installed{nullptr};

// Kept per thread: an OS error seen by one thread must not show up in
// another thread's raise.
thread_local std::int32_t PendingOSError = 0;
// Both pending codes stay set until the next RaiseError on the same thread reads and clears them.
thread_local std::int32_t PendingSocketError = 0;

}  // namespace

TDataEngine::TDataEngine() { SetEngineSignature(DefaultEngineSignature); }

// Sessions are freed while this engine is still installed, so Engine() keeps working during their
// destruction.
TDataEngine::~TDataEngine() {
    Stop();
    FreeAllSessions();
    TDataEngine* Self = this;
    // A failed exchange overwrites its first argument, hence the local copy of this. If another
    // engine is installed, or none, the pointer stays as it is.
    Installed.compare_exchange_strong(Self, nullptr);
}

void TDataEngine::SetEngineSignature(std::string_view Signature) {
    EngineSignature_ = ShortString(Signature);
    // The digest is taken from the cut text, so bytes beyond the short string limit do not affect
    // it.
    MD5DigestString(EngineSignature_, SignatureDigest_);
}

std::string TDataEngine::GetVersionText(std::uint8_t VersionByte) {
    static constexpr const char* Texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    // Texts needs one entry per version up to TableFormatVersion, since the version byte is the
    // index: 4 gives "2.00", 6 gives "4.00", and 7 gives empty text.
    return IsKnownVersion(VersionByte) ? Texts[VersionByte] : "";
}

// LockTop and MaxRecords must be set first, as the offsets are counted down from the top. Without
// large file support LockTop is 4294967295, so DirectoryBase is 4294901760, TableRegionsTop
// 4294897664 and SemaphoreTop 4094967295.
void TDataEngine::SetLimits() {
    if (LargeFileSupport) {
        MaxFileSize = 128'000'000'000ull;
        MaxRecords = 1'000'000'000ull;
        LockTop = 0x7FFFFFFFFFFFFFFFull;
    } else {
        MaxFileSize = 4'000'000'000ull;
        MaxRecords = 200'000'000ull;
        LockTop = 0xFFFFFFFFull;
    }
    // Lossless in both modes, as even 1,000,000,000 fits in 32 bits.
    MaxRecords32 = static_cast<std::uint32_t>(MaxRecords);
    DirectoryRegionSize = 65535;
    MaxTables = 4096;
    TableReadRegionSize = 65535;
    TableWriteRegionSize = 65535;
    AllSlotsWriteLength = MaxTables * TableWriteRegionSize;
    DirectoryBase = LockTop - DirectoryRegionSize;
    TableRegionsTop = DirectoryBase - MaxTables;
    SemaphoreTop = LockTop - MaxRecords;
    MaxSemaphores = 1024;
}

void TDataEngine::Start(std::string_view LockFileName, std::string_view ServerName,
                        std::string_view ServerDescription, std::string_view ServerMainAddress,
                        std::int32_t ServerMainPort, std::int32_t ServerMainThreadCacheSize,
                        std::string_view ServerAdminAddress, std::int32_t ServerAdminPort,
                        std::int32_t ServerAdminThreadCacheSize, bool ServerEncryptedOnly,
                        std::string_view ServerEncryptionPassword,
                        std::string_view ServerConfigFileName,
                        std::string_view ServerConfigPassword) {
    Random_.Seed();
    this->LockFileName = ShortString(LockFileName);
    SetLimits();
    LoadFunctionTable();
    // A server object left from an earlier Start without a Stop is kept, and the new server
    // arguments are then ignored.
    if (IsServer() && Server_ == nullptr) {
        // A failed creation must not leave this start's function table
        // behind: the next start would load it again.
        try {
            TDataServerFactory* Factory = DataServerFactory();
            if (Factory == nullptr)
                throw std::logic_error("a server engine needs the server module's factory");
            Server_ = Factory->Create(
                ShortString(ServerName), ShortString(ServerDescription),
                ShortString(ServerMainAddress), ServerMainPort, ServerMainThreadCacheSize,
                ShortString(ServerAdminAddress), ServerAdminPort, ServerAdminThreadCacheSize,
                ServerEncryptedOnly, ShortString(ServerEncryptionPassword),
                ShortString(ServerConfigFileName), ShortString(ServerConfigPassword));
        } catch (...) {
            FreeFunctionTable();
            throw;
        }
    }
    // Set last, so a thread that sees Active() true also sees the limits and function table
    // written above.
    Active_.store(true);
}

void TDataEngine::Stop() {
    FreeFunctionTable();
    Server_.reset();
    FreePhysicalFiles();
    FreeMemoryFiles();
    Active_.store(false);
}

// Also does nothing before Start or after Stop, when there is no server object.
void TDataEngine::StartServer() {
    if (IsServer() && Server_ != nullptr)
        Server_->StartServer();
}

void TDataEngine::StartAdminServer() {
    if (IsServer() && Server_ != nullptr)
        Server_->StartAdminServer();
}

void TDataEngine::CreateSession(TDataSession*& Session) {
    std::lock_guard Guard(SessionSection);
    Sessions.push_back(std::make_unique<TDataSession>());
    // The pointer stays valid when the vector grows, because only the owning unique_ptr moves, not
    // the session.
    Session = Sessions.back().get();
}

void TDataEngine::FreeSession(TDataSession* Session) {
    std::lock_guard Guard(SessionSection);
    // Compares addresses only and never dereferences Session, so null or an unlisted pointer
    // simply ends the call.
    auto It = std::find_if(Sessions.begin(), Sessions.end(),
                           [Session](const auto& Listed) { return Listed.get() == Session; });
    if (It == Sessions.end())
        return;
    // Out of the list before it is destroyed, so that whatever its
    // destruction does finds the list consistent.
    std::unique_ptr<TDataSession> Freed = std::move(*It);
    Sessions.erase(It);
    // Destroyed with the section still held; being recursive, it lets the destructor call session
    // methods on this thread.
    Freed.reset();
}

void TDataEngine::FreeAllSessions() {
    std::lock_guard Guard(SessionSection);
    // Emptiness is tested anew on each pass and no iterator is kept, so the list may change while
    // a session is destroyed.
    while (!Sessions.empty()) {
        std::unique_ptr<TDataSession> Freed = std::move(Sessions.back());
        Sessions.pop_back();
        Freed.reset();
    }
}

std::size_t TDataEngine::SessionCount() const {
    std::lock_guard Guard(SessionSection);
    return Sessions.size();
}

void TDataEngine::LoadFunctionTable() {
    const auto Hook = FunctionListHook();
    Functions.Load(Hook.Data, Hook.Procedure);
}

void TDataEngine::RaiseError(TErrorCode Code, std::string_view ServerName,
                             std::string_view UserName, std::string_view DatabaseName,
                             std::string_view TableName, std::string_view FieldName,
                             std::string_view IndexName, std::string_view Message,
                             std::string_view ProcedureName, std::string_view EventName,
                             std::int32_t Line, std::int32_t Column) {
    // Declared outside the block so the exception is built under the section but thrown after its
    // release.
    std::optional<EREZEZOEngineError> Error;
    {
        // Held across clearing, filling and building, so another thread's raise cannot mix its
        // context into this one.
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
    // Code comes from the caller and the details from the last stored record, so the two match
    // only if no other raise came between.
    return FormatErrorMessage(Code, ErrorRecord);
}

TErrorCode TDataEngine::ExceptionErrorCode(std::exception_ptr E) noexcept {
    // Rethrowing a null exception_ptr is undefined, so it is handled first.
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
    // Copied at once, because later library calls may change errno.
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
    // Cuts the stored copy in place; the caller's Record keeps its full texts.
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
    // Test and store are one atomic step, so of two threads installing at once one throws.
    // Installing the same engine twice throws too.
    if (!Installed.compare_exchange_strong(Expected, &Engine))
        throw std::logic_error("an engine object is already installed");
}

void UninstallEngine(TDataEngine& Engine) {
    TDataEngine* Expected = &Engine;
    if (!Installed.compare_exchange_strong(Expected, nullptr))
        throw std::logic_error("this engine object is not the installed one");
}

}  // namespace rezezo
