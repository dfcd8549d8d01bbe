/*
 * Gives request handlers a common way to hold the cursor a request names and to answer with its
 * state. A handler reads the leading handle, builds the holder, which pins cursor and directory
 * until it is destroyed, checks that the table is open and, where the request carries a position,
 * applies it before working on the cursor. The reply is then written from a state taken after that
 * work.
 */
#include "engine/server/requests/cursor_use.h"

#include <algorithm>
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/remote/cursor_reports.h"

namespace rezezo {

TCursorUse::TCursorUse(TServerThread& Thread, std::uint32_t Handle)
    : Thread(Thread),
      Cursor(Thread.FindSessionObject<TDataCursor>(Handle)),
      Handle(Handle),
      DirectoryHandle(Cursor->Directory.Handle()) {
    // The check stands before both pins because a constructor that throws runs no destructor, so
    // nothing would take a pin back.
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

std::uint32_t LeadingHandle(const TRemoteItemReader& Request) {
    TRemoteItemReader Ahead = Request;
    return ReadHandle(Ahead);
}

void RequireOpen(TDataCursor& Cursor) {
    if (!Cursor.IsOpen() || Cursor.Table() == nullptr) Cursor.CheckError(REZEZO_OSENOENT);
}

std::unique_ptr<TRecord> RecordBuffer(TDataCursor& Cursor, TRemoteView Bytes) {
    RequireOpen(Cursor);
    std::unique_ptr<TRecord> Record = Cursor.Table()->AllocRecord();
    // A live result's computed fields lie past the table's own record.
    if (Record->DataSize < Cursor.GetRecordSize()) Record->SetSize(Cursor.GetRecordSize());
    // Surplus bytes are cut and missing ones leave the buffer as it was: 120 bytes for a record of
    // 100 copy 100.
    if (!Bytes.empty()) std::memcpy(Record->Data.get(), Bytes.data(), std::min<std::size_t>(Bytes.size(), Record->DataSize));
    return Record;
}

TRemoteView RecordBytes(TDataCursor& Cursor, const TRecord& Record) {
    return {Record.Data.get(), Cursor.GetRecordSize()};
}

void SyncPosition(TDataCursor& Cursor, const TClientPosition& Position) {
    Cursor.SyncClientPosition(Position.Key, Position.Bof, Position.Eof);
}

TTableStructure ClientTableStructure(TDataCursor& Cursor) {
    TTableStructure Structure = TableStructureOf(Cursor);
    const TDatabaseRights Rights = Cursor.Directory.Rights;
    // One of the three rights is enough to leave the structure's own ReadOnly as it was.
    if (!HasRight(Rights, drInsert) && !HasRight(Rights, drUpdate) && !HasRight(Rights, drDelete))
        Structure.ReadOnly = true;
    return Structure;
}

void ReplyCursorState(TServerThread& Thread, TDataCursor& Cursor,
                      const std::function<void(TRemoteItemWriter&)>& More) {
    const TCursorState State = CursorStateOf(Cursor);
    Thread.SetReplyCode(0);
    Thread.BeginReply();
    WriteCursorState(Thread.Reply(), State);
    if (More) More(Thread.Reply());
    Thread.EncodeReply();
}

}  // namespace rezezo
