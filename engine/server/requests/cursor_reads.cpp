// Positioning a client's cursor and reading its records.
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

namespace {

// CursorStateOf describes the cursor as it stands at this call, so call it straight after the read
// that filled Record. State and record bytes follow whatever Code is, so a BOF or EOF entry has
// the same layout as a successful one.
void WriteRecordEntry(TRemoteItemWriter& Writer, TDataCursor& Cursor, std::uint16_t Code, const TRecord& Record) {
    WriteRecordReply(Writer, Code, CursorStateOf(Cursor), RecordBytes(Cursor, Record));
}

}  // namespace

void TServerThread::HandleSetIndexName() {
    // The handle is needed before the rest can be read: the position's key has the length of the
    // cursor's active index, which only the cursor knows.
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    const TSetIndexNameRequest Wanted = ReadSetIndexName(Request(), Cursor->KeyLength());
    // Must come before the index changes, because the client's position key belongs to the index
    // active until now.
    SyncPosition(*Cursor, Wanted.Position);
    Cursor->SetIndexName(Wanted.IndexName);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleSetToBegin() {
    // Only a handle is sent: the start of the order does not depend on where the client stood, so
    // nothing is synced first.
    TCursorUse Cursor(*this, ReadHandle(Request()));
    Cursor->SetToBegin();
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleSetToEnd() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    Cursor->SetToEnd();
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleSetToRecNo() {
    // Passing no key length means the request has no position, just the handle and the record
    // number.
    const THandleNumberRequest Wanted = ReadHandleNumber(Request(), std::nullopt);
    TCursorUse Cursor(*this, Wanted.Handle);
    Cursor->SetToRecNo(std::int32_t(Wanted.Number));
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleSetToCursor() {
    // The other cursor's handle follows this one's position, and its key
    // length decides how its own position is read.
    TRemoteItemReader Ahead = Request();
    TCursorUse Cursor(*this, ReadHandle(Ahead));
    ReadClientPosition(Ahead, Cursor->KeyLength());
    TCursorUse Other(*this, ReadHandle(Ahead));
    // Ahead was a copy, so this reads the request again from its first item, now with both key
    // lengths known.
    const TSetToCursorRequest Wanted = ReadSetToCursor(Request(), Cursor->KeyLength(), Other->KeyLength());
    SyncPosition(*Cursor, Wanted.Position);
    // Other has to stand where its client believes it to be before Cursor is moved to it; the
    // reply then describes Cursor alone.
    SyncPosition(*Other, Wanted.OtherPosition);
    Cursor->SetToCursor(*Other);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleGetCurRecord() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    // The record size used to read the request below comes from the open table.
    RequireOpen(*Cursor);
    const TGetCurRecordRequest Wanted = ReadGetCurRecord(Request(), Cursor->KeyLength(), Cursor->GetRecordSize());
    const std::unique_ptr<TRecord> Record = RecordBuffer(*Cursor, Wanted.Record);
    SyncPosition(*Cursor, Wanted.Position);
    // A nonzero Code does not refuse the request: the reply code stays 0 and Code travels inside
    // the record entry.
    const std::int16_t Code = Cursor->GetCurRecord(*Record, Wanted.ForEdit);
    SetReplyCode(0);
    BeginReply();
    WriteRecordEntry(Reply(), *Cursor, std::uint16_t(Code), *Record);
    EncodeReply();
}

void TServerThread::HandleCloneCurRecord() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const THandlePositionRequest Wanted = ReadHandlePosition(Request(), Cursor->KeyLength());
    const std::unique_ptr<TRecord> Record = RecordBuffer(*Cursor);
    SyncPosition(*Cursor, Wanted.Position);
    const std::int16_t Code = Cursor->CloneCurRecord(Record.get());
    SetReplyCode(0);
    BeginReply();
    WriteRecordEntry(Reply(), *Cursor, std::uint16_t(Code), *Record);
    // The clone's values, opened here for it: one per BLOB field that has
    // a value, in field order, each behind the handle its field now holds.
    if (Code == 0) {
        for (int Position = 1; Position <= int(Cursor->GetFieldCount()); ++Position) {
            const TFieldDescriptor& Field = *Cursor->GetFieldDescAt(Position);
            // The null byte is 0 for a field without a value. Such a field gets no item, so the
            // client must skip it by the same test to match values to fields.
            if (Field.EngineDataType() != TypeBLOB || Record->Data[Field.NullOffset()] == 0) continue;
            // An open BLOB is held as its negated handle in the four bytes after the null byte: -7
            // means handle 7. Negating in 64 bits keeps the lowest 32-bit value from overflowing.
            const std::int32_t First = GetLittleEndian<std::int32_t>(Record->Data.get() + Field.NullOffset() + 1);
            const TBlobBuffer* Value = First < 0 ? Cursor->FindBlobHandle(std::uint32_t(-std::int64_t(First))) : nullptr;
            if (Value == nullptr) Cursor->CheckError(REZEZO_INVALIDBLOBHANDLE);
            WriteBlobValue(Reply(), Value->Data);
        }
    }
    EncodeReply();
}

// Serves both directions. Entries are written until the count is reached, a read returns a status,
// or the reply is full. With 20 records, a huge count from the start gives 21 entries, the last
// being EOF; a count of 0 gives none.
void TServerThread::HandleReadAhead(bool Forward) {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const THandleNumberRequest Wanted = ReadHandleNumber(Request(), Cursor->KeyLength());
    const std::unique_ptr<TRecord> Record = RecordBuffer(*Cursor);
    SyncPosition(*Cursor, *Wanted.Position);
    // The client reads the entries after the first from its own copy, so
    // the next request's position puts the cursor back where it stopped.
    if (Wanted.Number > 1) Cursor->InStep = false;
    SetReplyCode(0);
    BeginReply();
    // Every entry takes the same room; no record is read that the reply
    // has no room for, and the client takes fewer entries than it asked.
    std::uint32_t EntrySize = 0;
    for (std::uint32_t Entry = 0; Entry < Wanted.Number; ++Entry) {
        // The first entry is written without this check, since its size is not yet known. With
        // room for 1000 bytes and entries of 300, the fourth is not read, as 900 + 300 passes the
        // limit. The sum is taken in 64 bits so that it cannot wrap.
        if (Entry > 0 && std::uint64_t(Reply().PayloadSize()) + EntrySize > ReplyRoom) break;
        const std::uint32_t Before = Reply().PayloadSize();
        const TErrorCode Code = Forward ? Cursor->GetNextRecord(Record->Data.get())
                                        : Cursor->GetPriorRecord(Record->Data.get());
        WriteRecordEntry(Reply(), *Cursor, std::uint16_t(Code), *Record);
        EntrySize = Reply().PayloadSize() - Before;
        // Leaving only after the entry is written lets the client see the status that ended the
        // run.
        if (Code != 0) break;
    }
    EncodeReply();
}

void TServerThread::HandleGetNextRecord() { HandleReadAhead(true); }

void TServerThread::HandleGetPriorRecord() { HandleReadAhead(false); }

void TServerThread::HandleRefresh() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    const THandlePositionRequest Wanted = ReadHandlePosition(Request(), Cursor->KeyLength());
    // The refresh then starts from the client's place, not from where reading ahead left the
    // cursor.
    SyncPosition(*Cursor, Wanted.Position);
    Cursor->Refresh();
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleSetToBookmark() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    const TSetToBookmarkRequest Wanted = ReadSetToBookmark(Request(), Cursor->KeyLength());
    // No position is synced here, as the bookmark itself says where to go. A bookmark not found is
    // still answered with reply code 0, and Found tells the client.
    const bool Found = Cursor->SetToBookmark(Wanted.Bookmark, Wanted.Nearest, Wanted.ReadHeld);
    const TCursorState State = CursorStateOf(*Cursor);
    SetReplyCode(0);
    BeginReply();
    WriteFlagItem(Reply(), Found);
    WriteCursorState(Reply(), State);
    EncodeReply();
}

}  // namespace rezezo
