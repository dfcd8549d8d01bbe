// Locks, semaphores, flushing and the size of a client's table.
#include "engine/core/remote/remote_session_messages.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

void TServerThread::HandleFlushBuffers() {
    const TFlushBuffersRequest Wanted = ReadFlushBuffers(Request());
    TCursorUse Cursor(*this, Wanted.Handle);
    Cursor->FlushBuffers(Wanted.Force, Wanted.OSFlush, Wanted.Data, Wanted.Index, Wanted.Blob);
    ReplyDone();
}

void TServerThread::HandleFlushOSBuffers() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    Cursor->FlushOSBuffers();
    ReplyDone();
}

void TServerThread::HandleLockTable() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    Cursor->LockTable();
    // Locking answers with the cursor's state, while unlocking below only confirms.
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleUnlockTable() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    Cursor->UnlockTable();
    ReplyDone();
}

void TServerThread::HandleUnlockRecord() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    // The cursor is looked up by the leading handle first, because the position in this request
    // can only be read with the cursor's key length.
    const THandleNumberRequest Wanted = ReadHandleNumber(Request(), Cursor->KeyLength());
    // Brings the server's cursor to the client's position before the unlock.
    SyncPosition(*Cursor, *Wanted.Position);
    Cursor->UnlockRecord(Wanted.Number);
    ReplyDone();
}

void TServerThread::HandleSemaphore(bool Lock) {
    // No key length is passed, as a semaphore request needs no position; so the request can be
    // read before the cursor is looked up.
    const THandleNumberRequest Wanted = ReadHandleNumber(Request(), std::nullopt);
    TCursorUse Cursor(*this, Wanted.Handle);
    const std::int32_t Number = std::int32_t(Wanted.Number);
    const bool Done = Lock ? Cursor->LockSemaphore(Number) : Cursor->UnlockSemaphore(Number);
    SetReplyCode(0);
    BeginReply();
    // A semaphore that was not obtained or released is no error: the reply code is 0 either way
    // and the flag tells the outcome.
    WriteFlagItem(Reply(), Done);
    EncodeReply();
}

void TServerThread::HandleLockSemaphore() { HandleSemaphore(true); }

void TServerThread::HandleUnlockSemaphore() { HandleSemaphore(false); }

void TServerThread::HandleTableSize() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    // Asked before the reply is begun, so a failure leaves no half-written reply.
    const std::uint64_t Size = Cursor->TableSize();
    SetReplyCode(0);
    BeginReply();
    Reply().WriteInteger<std::uint64_t>(Size);
    EncodeReply();
}

}  // namespace rezezo
