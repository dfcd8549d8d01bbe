#include "engine/server/requests/cursor_use.h"

#include "engine/cursor/remote/cursor_reports.h"

namespace rezezo {

TCursorUse::TCursorUse(TServerThread& Thread, std::uint32_t Handle)
    : Thread(Thread),
      Cursor(Thread.FindSessionObject<TDataCursor>(Handle)),
      Handle(Handle),
      DirectoryHandle(Cursor->Directory.Handle()) {
    if (Thread.IsPinned(Handle)) Thread.RaiseInvalidRequest();
    // The directory too, so that it is not closed under the cursor; other
    // cursors of it stay free to use.
    Thread.Pin(Handle);
    Thread.Pin(DirectoryHandle);
}

TCursorUse::~TCursorUse() {
    Thread.Unpin(DirectoryHandle);
    Thread.Unpin(Handle);
}

void SyncPosition(TDataCursor& Cursor, const TClientPosition& Position) {
    Cursor.SyncClientPosition(Position.Key, Position.Bof, Position.Eof);
}

void ReplyCursorState(TServerThread& Thread, TDataCursor& Cursor) {
    const TCursorState State = CursorStateOf(Cursor);
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    WriteCursorState(Thread.Reply(), State);
    Thread.EncodeReply();
}

}  // namespace rezezo
