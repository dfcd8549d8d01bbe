// The engine's hook callers: what happens with and without an installed hook.
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"

namespace rezezo {
namespace {

// Marks a session as running application code for one call, unless it is
// marked already; the mark goes again however the call ends.
class TCallbackMark {
public:
    // Session_ stays null when there is no session or an outer call has marked it. A trigger fired
    // inside a server procedure thus leaves the mark alone, and it lasts until the procedure ends.
    explicit TCallbackMark(TDataSession* Session)
        : Session_(Session != nullptr && !Session->InCallback() ? Session : nullptr) {
        if (Session_ != nullptr)
            Session_->SetInCallback(true);
    }
    ~TCallbackMark() {
        if (Session_ != nullptr)
            Session_->SetInCallback(false);
    }
    // A copy would clear the mark a second time, possibly while application code still runs.
    TCallbackMark(const TCallbackMark&) = delete;
    TCallbackMark& operator=(const TCallbackMark&) = delete;

private:
    // The session to unmark, or null when this object set no mark.
    TDataSession* Session_;
};

}  // namespace

// OutText points either at InText or into OutBlock, so the caller keeps both alive while using it.
// The text has no terminating zero; OutLength gives its end.
void TDataEngine::DoTextIndexFilter(std::string_view TableName, std::string_view FieldName,
                                    const char* InText, std::uint32_t InLength,
                                    const char*& OutText, std::uint32_t& OutLength,
                                    std::unique_ptr<char[]>& OutBlock) {
    OutText = InText;
    OutLength = InLength;
    // The pair is read once, so the test and the call below see the same hook even if another
    // thread sets a new one in between.
    const auto Hook = TextIndexFilterHook();
    if (!Hook)
        return;
    try {
        // The filter changes a copy, never the caller's text.
        std::string Text(InText, InLength);
        Hook.Procedure(Hook.Data, TableName, FieldName, Text);
        // Text dies with the try block, so the result moves to memory the caller owns. A filter
        // may return an empty text; the block then has size 0.
        auto Block = std::make_unique<char[]>(Text.size());
        std::memcpy(Block.get(), Text.data(), Text.size());
        OutBlock = std::move(Block);
        OutText = OutBlock.get();
        OutLength = static_cast<std::uint32_t>(Text.size());
    } catch (...) {
        // A failing filter must not stop the record operation: the text is
        // indexed as stored.
        OutText = InText;
        OutLength = InLength;
    }
}

// Without a hook, or when it throws, the token is included. Otherwise Include reaches the hook
// with the caller's value, which stands if the hook does not set it.
void TDataEngine::DoTextIndexTokenFilter(std::string_view TableName, std::string_view FieldName,
                                         std::string_view Token, bool& Include) {
    const auto Hook = TextIndexTokenFilterHook();
    if (!Hook) {
        Include = true;
        return;
    }
    try {
        Hook.Procedure(Hook.Data, TableName, FieldName, Token, Include);
    } catch (...) {
        // The hook may have set false before it threw.
        Include = true;
    }
}

// Without a hook the result is NULL with size 0. Unlike in the text filters, an exception from the
// hook goes on to the caller.
void TDataEngine::DoCustomFunction(std::string_view Name, std::uint8_t ParamCount,
                                   const TFieldDescriptor* Params,
                                   const std::uint8_t* ParamBuffer,
                                   std::span<const TParamBlobView> Blobs, std::uint8_t ResultType,
                                   std::uint32_t& ResultSize, TFunctionResult& Result) {
    Result.reset();
    ResultSize = 0;
    const auto Hook = CustomFunctionHook();
    if (Hook)
        Hook.Procedure(Hook.Data, Name, ParamCount, Params, ParamBuffer, Blobs, ResultType,
                       ResultSize, Result);
}

void TDataEngine::DoTrigger(std::uint8_t Kind, TDataSession* Session, TDataDirectory* Directory,
                            TDataCursor* Cursor, std::int32_t RecordNumber,
                            TRecord& Current, TRecord& Old) {
    const auto Hook = TriggerHook();
    if (!Hook)
        return;
    // Set only when a hook will run. If the trigger throws, unwinding removes the mark and the
    // exception reaches the caller.
    TCallbackMark Mark(Session);
    Hook.Procedure(Hook.Data, Kind, Session, Directory, Cursor, RecordNumber, Current, Old);
}

// Without a hook Action keeps the value it came with, so the caller sets its default before the
// call.
void TDataEngine::DoTriggerError(std::uint8_t Kind, TDataSession* Session,
                                 TDataDirectory* Directory, TDataCursor* Cursor,
                                 std::int32_t RecordNumber, TRecord& Buffer,
                                 std::exception_ptr E, std::uint8_t& Action) {
    const auto Hook = TriggerErrorHook();
    if (!Hook)
        return;
    TCallbackMark Mark(Session);
    Hook.Procedure(Hook.Data, Kind, Session, Directory, Cursor, RecordNumber, Buffer, E, Action);
}

// Like the other server events below, this reaches the hook only when the engine runs as a server;
// elsewhere an installed hook stays silent.
void TDataEngine::DoServerStart() {
    const auto Hook = ServerStartHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data);
}

void TDataEngine::DoServerStop() {
    const auto Hook = ServerStopHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data);
}

void TDataEngine::DoServerLogEvent(const TServerLogRecord& LogRecord) {
    const auto Hook = ServerLogEventHook();
    if (!IsServer() || !Hook)
        return;
    // The hook gets a copy, so nothing it does reaches the caller's record.
    const TServerLogRecord Copy = LogRecord;
    Hook.Procedure(Hook.Data, Copy);
}

// Gives 0 without a server or hook, and also when the hook leaves the count alone.
std::int32_t TDataEngine::DoServerLogCount() {
    std::int32_t LogCount = 0;
    const auto Hook = ServerLogCountHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, LogCount);
    return LogCount;
}

void TDataEngine::DoServerLogRecord(std::uint32_t Number, TServerLogRecord& LogRecord) {
    // Zeros also without a hook: the record goes to the client as it is.
    LogRecord.Bytes.fill(0);
    const auto Hook = ServerLogRecordHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, Number, LogRecord);
}

// Returns the number the hook chose for the connection, or 0. Reconnect, login and disconnect pass
// such a number by value.
std::uint32_t TDataEngine::DoServerConnect(bool IsEncrypted, std::string_view ConnectAddress) {
    std::uint32_t UserData = 0;
    const auto Hook = ServerConnectHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, IsEncrypted, ConnectAddress, UserData);
    return UserData;
}

void TDataEngine::DoServerReconnect(bool IsEncrypted, std::string_view ConnectAddress,
                                    std::uint32_t UserData) {
    const auto Hook = ServerReconnectHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, IsEncrypted, ConnectAddress, UserData);
}

void TDataEngine::DoServerLogin(std::string_view UserName, std::uint32_t UserData) {
    const auto Hook = ServerLoginHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, UserName, UserData);
}

// UserData goes by reference, so the hook can change the number; without a hook it stays.
void TDataEngine::DoServerLogout(std::uint32_t& UserData) {
    const auto Hook = ServerLogoutHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, UserData);
}

void TDataEngine::DoServerDisconnect(std::uint32_t UserData,
                                     std::string_view LastConnectAddress) {
    const auto Hook = ServerDisconnectHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, UserData, LastConnectAddress);
}

// Completed is not set here, so without a server or hook the caller's value stands.
void TDataEngine::DoServerScheduledEvent(std::string_view EventName, bool& Completed) {
    const auto Hook = ServerScheduledEventHook();
    if (IsServer() && Hook)
        Hook.Procedure(Hook.Data, EventName, Completed);
}

void TDataEngine::DoServerProcedure(TDataSession* Session, std::string_view ProcedureName,
                                    const TProcedureParams& Inputs, TProcedureParams& Outputs) {
    // Cleared before the test, so a call that no hook serves returns no parameters instead of
    // those of an earlier call. Inputs and Outputs must be different objects, or the inputs would
    // be lost here.
    Outputs.Clear();
    const auto Hook = ServerProcedureHook();
    if (!IsServer() || !Hook)
        return;
    TCallbackMark Mark(Session);
    Hook.Procedure(Hook.Data, Session, ProcedureName, Inputs, Outputs);
}

}  // namespace rezezo
