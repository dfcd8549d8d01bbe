// Appending, modifying, deleting and cancelling a client's records.
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

namespace {

// The new values of the BLOBs the client changed, each into the value the
// server holds open for it and, through the value's handle, into Record.
// Every handle is checked before any value changes.
// An appended record's values are its own: written with it, they are
// freed with the append, as the client frees its copies then. Left open,
// the next record written would take their references too.
void ApplyBlobUpdates(TServerThread& Thread, TDataCursor& Cursor, TRecord& Record,
                      std::vector<TBlobUpdate>& Updates, bool Append) {
    std::vector<TBlobBuffer*> Values;
    for (const TBlobUpdate& Update : Updates) {
        TBlobBuffer* Value = Cursor.FindBlobHandle(Update.Handle);
        if (Value == nullptr || Update.Handle > std::uint32_t(INT32_MAX)) Thread.RaiseInvalidRequest();
        Values.push_back(Value);
    }
    for (std::size_t i = 0; i < Updates.size(); ++i) {
        TBlobBuffer& Value = *Values[i];
        Value.Temporary = Append || Updates[i].State != 0;
        Value.Data = std::move(Updates[i].Data);
        Value.Modified = true;
        std::uint8_t Reference[4];
        PutLittleEndian<std::int32_t>(Reference, -std::int32_t(Value.Handle()));
        Cursor.PutField(Value.Field.FieldNo(), Record, Reference, false, Value.Data.empty());
    }
}

}  // namespace

void TServerThread::HandleRecordChange(std::uint16_t Code, TDatabaseRight Right) {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    // Before anything is read into the cursor's values.
    EngineSession().CheckDatabaseRight(&Cursor->Directory, Right);
    RequireOpen(*Cursor);
    TRecordChangeRequest Wanted = ReadRecordChange(Request(), Code, Cursor->KeyLength(), Cursor->GetRecordSize());
    const std::unique_ptr<TRecord> Record = RecordBuffer(*Cursor, Wanted.Record);
    SyncPosition(*Cursor, Wanted.Position);
    ApplyBlobUpdates(*this, *Cursor, *Record, Wanted.BlobUpdates, Code == REQUEST_APPENDRECORD);
    if (Code == REQUEST_APPENDRECORD)
        Cursor->AppendRecord(*Record, Wanted.Reposition, true, false, false, false);
    else if (Code == REQUEST_MODIFYRECORD)
        Cursor->ModifyRecord(*Record, Wanted.ReleaseLock, Wanted.Reposition, false);
    else
        Cursor->DeleteRecord(*Record, Wanted.Reposition);
    ReplyCursorState(*this, *Cursor);
}

void TServerThread::HandleAppendRecord() { HandleRecordChange(REQUEST_APPENDRECORD, drInsert); }

void TServerThread::HandleModifyRecord() { HandleRecordChange(REQUEST_MODIFYRECORD, drUpdate); }

void TServerThread::HandleDeleteRecord() { HandleRecordChange(REQUEST_DELETERECORD, drDelete); }

void TServerThread::HandleCancelRecord() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    Cursor->CancelRecord();
    ReplyDone();
}

}  // namespace rezezo
