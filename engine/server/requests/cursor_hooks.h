// The cursor hooks through which a maintenance or stream operation on a
// server cursor reaches its client as callbacks, with the connection
// thread as their owner.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/cursor/data_cursor.h"
#include "engine/server/base_thread.h"

namespace rezezo {

// Percent (2), step progress (4) and log lines (5) are sent without
// waiting. Data lost (6) waits for continue and stop-asking; an update
// error (8) waits for the action. Without an answer (connection lost,
// thread terminated) data lost stops and an update error fails.
// The callbacks themselves, with the connection thread as Owner (null:
// nothing is sent), for the statement's callbacks of the same sub-codes.
void SendPercentCallback(void* Owner, std::int32_t Percent);
void SendProgressCallback(void* Owner, std::string_view Text, std::int32_t Percent);
void SendLogCallback(void* Owner, std::string_view Text);
void SendDataLostCallback(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool& StopAsking);

void InstallPercentHook(TDataCursor& Cursor, TBaseThread& Thread);
void InstallProgressHooks(TDataCursor& Cursor, TBaseThread& Thread, bool Progress, bool Log);
void InstallDataLostHook(TDataCursor& Cursor, TBaseThread& Thread);
void InstallUpdateErrorHook(TDataCursor& Cursor, TBaseThread& Thread);

// Names the cursor whose stream the update-error hook serves while a load
// runs on this thread.
class TStreamLoadScope {
public:
    explicit TStreamLoadScope(TDataCursor& Cursor);
    ~TStreamLoadScope();
    TStreamLoadScope(const TStreamLoadScope&) = delete;
    TStreamLoadScope& operator=(const TStreamLoadScope&) = delete;

private:
    TDataCursor* Previous;
};

}  // namespace rezezo
