// The cursor a request names, held for the length of its handler.
#pragma once

#include <functional>

#include <cstdint>
#include <memory>

#include "engine/core/remote/remote_frame_format.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/server/server_thread.h"

namespace rezezo {

// A reply's room for items: the message limit less its header and the
// padding that rounds it to 8 bytes.
inline constexpr std::uint32_t ReplyRoom = RemoteMaxMessageSize - RemoteHeaderSize - 8;

// Pins the cursor and its directory while a handler works on them: a
// request nested in one of the handler's callback waits that names the
// cursor (or closes the directory) answers 11308.
class TCursorUse {
public:
    TCursorUse(TServerThread& Thread, std::uint32_t Handle);
    ~TCursorUse();
    TCursorUse(const TCursorUse&) = delete;
    TCursorUse& operator=(const TCursorUse&) = delete;

    TDataCursor& operator*() const { return *Cursor; }
    TDataCursor* operator->() const { return Cursor; }

private:
    TServerThread& Thread;
    TDataCursor* Cursor;
    // Kept apart: a handler may free the cursor.
    std::uint32_t Handle;
    std::uint32_t DirectoryHandle;
};

// The handle that starts the request's items, which stay unread: the
// cursor's key length and record size decide how the rest is read.
std::uint32_t LeadingHandle(const TRemoteItemReader& Request);

// 11010 for a cursor without its table open.
void RequireOpen(TDataCursor& Cursor);

// A record buffer of Cursor's table, holding Bytes when given.
std::unique_ptr<TRecord> RecordBuffer(TDataCursor& Cursor, TRemoteView Bytes = {});
TRemoteView RecordBytes(TDataCursor& Cursor, const TRecord& Record);

// The client's position applied to Cursor (nothing while it is in step).
void SyncPosition(TDataCursor& Cursor, const TClientPosition& Position);

// The table's structure as the client gets it: read-only for a user who
// may change nothing in the cursor's directory, so that the client refuses
// edits before it asks.
TTableStructure ClientTableStructure(TDataCursor& Cursor);

// The reply of the requests that answer with the cursor's state alone.
// The cursor's state, then what More writes after it.
void ReplyCursorState(TServerThread& Thread, TDataCursor& Cursor,
                      const std::function<void(TRemoteItemWriter&)>& More = {});

}  // namespace rezezo
