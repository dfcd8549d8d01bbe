/*
 * Turns what a cursor reports while it works into callback messages to its client. The install
 * functions give the cursor a send function and the connection thread's address, which comes back
 * as an untyped owner on each call. Percent, progress and log messages are sent without waiting;
 * data lost and update error wait, then read the client's answer from the thread. A stream load
 * also needs a TStreamLoadScope around it, because the update-error hook takes the record size
 * from the thread-local cursor which that scope sets.
 */
#include "engine/server/requests/cursor_hooks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/remote/remote_error_items.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

namespace {

// A session without a thread (detached, between connections) has nobody
// to ask: the hooks then send nothing and take their defaults.
TBaseThread& OwnerThread(void* Owner) { return *static_cast<TBaseThread*>(Owner); }

// Clamps before narrowing: 250 becomes 100 and -1 becomes 0, where a bare cast would turn -1 into
// 65535.
std::uint16_t ClampedPercent(std::int32_t Percent) { return std::uint16_t(std::clamp(Percent, 0, 100)); }

}  // namespace

void SendPercentCallback(void* Owner, std::int32_t Percent) {
    if (Owner == nullptr) return;
    OwnerThread(Owner).SendCallback(
        CallbackPercent, [&](TRemoteItemWriter& W) { WritePercentCallback(W, ClampedPercent(Percent)); }, false);
}

void SendProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent) {
    if (Owner == nullptr) return;
    TBackupProgress Progress;
    Progress.Text = std::string(Text.substr(0, RemoteTextMax));
    Progress.PercentDone = ClampedPercent(Percent);
    OwnerThread(Owner).SendCallback(
        CallbackCursorProgress, [&](TRemoteItemWriter& W) { WriteBackupProgress(W, Progress); }, false);
}

void SendLogCallback(void* Owner, std::string_view Text) {
    if (Owner == nullptr) return;
    OwnerThread(Owner).SendCallback(
        CallbackCursorLog, [&](TRemoteItemWriter& W) { W.WriteText(Text.substr(0, RemoteTextMax)); }, false);
}

void SendDataLostCallback(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool& StopAsking) {
    if (Owner == nullptr) {
        Continue = false;
        return;
    }
    TBaseThread& Thread = OwnerThread(Owner);
    // The current values of both flags travel with the question.
    const TDataLostCallbackItems Items{std::uint8_t(Cause), std::string(Text.substr(0, RemoteTextMax)), Continue,
                                       StopAsking};
    // Only a result of 1 means there is an answer to read. Otherwise the operation stops and
    // StopAsking keeps its value.
    if (Thread.SendCallback(CallbackDataLost, [&](TRemoteItemWriter& W) { WriteDataLostCallback(W, Items); }, true) !=
        1) {
        Continue = false;
        return;
    }
    const auto [Go, Stop] = ReadDataLostAnswer(Thread.CallbackAnswer());
    Continue = Go;
    StopAsking = Stop;
}

namespace {

// The cursor whose stream this connection thread is loading: the hook's
// owner is the thread, and the records' size is the cursor's.
thread_local TDataCursor* LoadingCursor = nullptr;

// The engine hands the hook only the table's version of the record (none
// for an append): it travels as both records, zeros when there is none.
std::int32_t UpdateErrorHook(void* Owner, std::uint8_t Kind, const EREZEZOEngineError& Error, const TRecord* Current) {
    if (Owner == nullptr || LoadingCursor == nullptr) return 0;
    TBaseThread& Thread = OwnerThread(Owner);
    // Zero-filled to the cursor's record size, which also bounds the copy: with 80 bytes of data
    // for a 100-byte record the last 20 stay zero.
    std::vector<std::uint8_t> Version(LoadingCursor->GetRecordSize(), 0);
    if (Current != nullptr)
        std::memcpy(Version.data(), Current->Data.get(), std::min<std::size_t>(Version.size(), Current->DataSize));
    TUpdateErrorCallbackItems Items;
    Items.Record = Version;
    Items.Current = Version;
    Items.Kind = Kind;
    const std::uint32_t Peer = Thread.ClientVersion();
    const auto Write = [&](TRemoteItemWriter& W) {
        WriteUpdateErrorCallback(W, Items, Peer);
        WriteRemoteErrorItems(W, Error, Peer);
    };
    if (Thread.SendCallback(CallbackUpdateError, Write, true) != 1) return 0;
    return ReadCallbackAnswer(Thread.CallbackAnswer());
}

}  // namespace

// Keeps the cursor set before, so that a nested load gives it back when it ends. The scope must
// end on the thread that began it, as LoadingCursor is per thread.
TStreamLoadScope::TStreamLoadScope(TDataCursor& Cursor) : Previous(LoadingCursor) { LoadingCursor = &Cursor; }

TStreamLoadScope::~TStreamLoadScope() { LoadingCursor = Previous; }

void InstallPercentHook(TDataCursor& Cursor, TBaseThread& Thread) {
    // The cast goes through TBaseThread because OwnerThread casts back to exactly that type.
    Cursor.SetOnPercent(static_cast<void*>(&Thread), SendPercentCallback);
}

// A false flag leaves the cursor's present hook as it is; it does not clear it.
void InstallProgressHooks(TDataCursor& Cursor, TBaseThread& Thread, bool Progress, bool Log) {
    if (Progress) Cursor.SetOnProgress(static_cast<void*>(&Thread), SendProgressCallback);
    if (Log) Cursor.SetOnLog(static_cast<void*>(&Thread), SendLogCallback);
}

void InstallDataLostHook(TDataCursor& Cursor, TBaseThread& Thread) {
    Cursor.SetOnDataLost(static_cast<void*>(&Thread), SendDataLostCallback);
}

// Not enough by itself: outside a TStreamLoadScope the hook asks nobody and returns 0.
void InstallUpdateErrorHook(TDataCursor& Cursor, TBaseThread& Thread) {
    Cursor.SetOnUpdateError(static_cast<void*>(&Thread), UpdateErrorHook);
}

}  // namespace rezezo
