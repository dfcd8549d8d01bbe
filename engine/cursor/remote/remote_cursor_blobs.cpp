// The remote cursor's BLOBs: the values live on the client, where reads,
// writes and truncations work without a request; the server keeps its own
// copies under its handles, opened by 640 (or by the 240 that cloned a
// record) and freed by 650 and 660. The changed values travel with the
// append or modify that writes them.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/blob_words.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/remote_blob_copies.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

using blob_words::FirstWord;
using blob_words::SecondWord;
using blob_words::StoredHandle;

using remote_blobs::LostServerCopy;
using remote_blobs::ServerHandleIn;

TBlobBuffer& TDataCursor::AdoptRemoteBlob(const TFieldDescriptor& Field, TRecord& Record, std::int32_t First,
                                          std::uint8_t Mode, bool Temporary, std::span<const std::uint8_t> Value) {
    if (OpenBlobs.size() >= MaxOpenBlobs) RaiseCursorError(REZEZO_OPENBLOBLIMIT);
    const std::int32_t Server = FirstWord(Field, Record);
    auto Opened = std::make_unique<TBlobBuffer>(this, Field);
    Opened->FirstBlock = First;
    Opened->RecordNumber = GetRecordErrorCode(Record);
    Opened->Mode = Mode;
    Opened->Temporary = Temporary;
    Opened->BlobID = SecondWord(Field, Record);
    Opened->RemoteHandle = Server < 0 && Server != INT_MIN ? -Server : 0;
    Opened->Data.assign(Value.begin(), Value.end());
    // A value read from the server is not empty when it counts as changed:
    // it travels again with the next append or modify.
    Opened->Modified = !Opened->Data.empty();
    Opened->OpenCount = 1;
    OpenBlobs.push_back(Opened.get());
    TBlobBuffer& Result = *Opened.release();
    PutBlobWord(Field, Record, StoredHandle(Result), Result.Size() != 0);
    return Result;
}

void TDataCursor::RemoteOpenBlob(int FieldNo, TRecord& Record, std::uint8_t Mode, bool Physical, bool Temporary,
                                 std::int32_t& Size, bool NoRequest) {
    const TFieldDescriptor& Field = BlobFieldDesc(FieldNo, Record, Physical);
    const std::int32_t First = FirstWord(Field, Record);
    if (First < 0) {
        if (const TBlobBuffer* Open = OpenAgain(First, Mode, Temporary)) {
            Size = Open->Size();
            return;
        }
        // A handle of the server's is what a reply being read leaves.
        if (!NoRequest) RaiseCursorError(REZEZO_INVALIDBLOBOFFSET);
    }
    if (OpenBlobs.size() >= MaxOpenBlobs) RaiseCursorError(REZEZO_OPENBLOBLIMIT);
    if (NoRequest) {
        const TRemoteView Value = First != 0 ? ReadBlobValue(GetSession().ReplyReader()) : TRemoteView{};
        Size = AdoptRemoteBlob(Field, Record, First, Mode, Temporary, Value).Size();
        return;
    }
    if (Record.DataSize < RecordSize) RaiseCursorError(REZEZO_FILECORRUPT);
    TOpenBlobRequest Request;
    Request.Handle = RemoteHandle;
    Request.FieldNo = std::int16_t(FieldNo);
    Request.Record.assign(Record.Data.get(), Record.Data.get() + RecordSize);
    Request.Mode = Mode;
    Request.Physical = Physical;
    Request.Temporary = Temporary;
    RemoteRequest(
        REQUEST_OPENBLOB, [&](TRemoteItemWriter& W) { WriteOpenBlob(W, Request); },
        [&](TRemoteItemReader& R) {
            // The value is there only for a field that held a stored value.
            const TOpenBlobReply Reply = ReadOpenBlobReply(R, RecordSize, First != 0);
            ServerHandleIn(Field, Reply.Record);
            std::memcpy(Record.Data.get(), Reply.Record.data(), RecordSize);
            Record.Dirty = true;
            Size = AdoptRemoteBlob(Field, Record, First, Mode, Temporary, Reply.Value).Size();
        });
}

std::uint16_t TDataCursor::ReadCloneReply(TRemoteItemReader& Reader, TRecord* Buffer) {
    const TRecordReply Reply = ReadRecordReply(Reader, KeyLength(), RecordSize, Buffer != nullptr);
    // The clone's values come after its record, for each BLOB field that
    // has one.
    std::vector<std::pair<const TFieldDescriptor*, TRemoteView>> Values;
    if (Buffer != nullptr && Reply.Code == 0) {
        for (const auto& Descriptor : FieldDescs) {
            const TFieldDescriptor& Field = *Descriptor;
            if (Field.EngineDataType() != TypeBLOB) continue;
            if (std::size_t(Field.NullOffset()) >= Reply.Record.size()) RaiseRemoteItemError();
            if (Reply.Record[Field.NullOffset()] == 0) continue;
            ServerHandleIn(Field, Reply.Record);
            Values.emplace_back(&Field, ReadBlobValue(Reader));
        }
        if (OpenBlobs.size() + Values.size() > MaxOpenBlobs) RaiseCursorError(REZEZO_OPENBLOBLIMIT);
    }
    TakeCursorState(Reply.State);
    if (Buffer == nullptr) return Reply.Code;
    if (Reply.Code != 0) {
        std::memset(Buffer->Data.get(), 0, RecordSize);
        return Reply.Code;
    }
    std::memcpy(Buffer->Data.get(), Reply.Record.data(), RecordSize);
    Buffer->Dirty = true;
    for (const auto& [Field, Value] : Values)
        AdoptRemoteBlob(*Field, *Buffer, FirstWord(*Field, *Buffer), BlobModeReadWrite, false, Value);
    return Reply.Code;
}

void TDataCursor::RemoteFreeBlob(int FieldNo, const TFieldDescriptor& Field, TRecord& Record, bool Physical,
                                 std::uint8_t Flag, TBlobBuffer& Value) {
    // A value the server never held has nothing to free there.
    if (Value.RemoteHandle <= 0) return;
    if (Record.DataSize < RecordSize) RaiseCursorError(REZEZO_FILECORRUPT);
    PutBlobWord(Field, Record, -Value.RemoteHandle, true);
    try {
        RemoteRequest(
            REQUEST_FREEBLOB,
            [&](TRemoteItemWriter& W) {
                WriteFreeBlob(W, {RemoteHandle, std::int16_t(FieldNo),
                                  {Record.Data.get(), Record.Data.get() + RecordSize}, Physical, Flag});
            },
            [](TRemoteItemReader&) {});
    } catch (...) {
        Value.AddRef();
        PutBlobWord(Field, Record, StoredHandle(Value), Value.Size() != 0);
        throw;
    }
}

void TDataCursor::RemoteFreeAllBlobs(bool All) {
    RemoteRequest(
        REQUEST_FREEALLBLOBS, [&](TRemoteItemWriter& W) { WriteFreeAllBlobs(W, {RemoteHandle, All}); },
        [](TRemoteItemReader&) {});
}

void TDataCursor::FreeRemoteBlobsAtClose() noexcept {
    if (OpenBlobs.empty()) return;
    try {
        RemoteFreeAllBlobs(true);
    } catch (...) {
        // The server frees them with the cursor at the latest.
    }
}

void TDataCursor::PutServerBlobHandles(std::span<std::uint8_t> Record) const {
    for (const auto& Descriptor : FieldDescs) {
        const TFieldDescriptor& Field = *Descriptor;
        if (Field.EngineDataType() != TypeBLOB) continue;
        const std::size_t At = std::size_t(Field.NullOffset()) + 1;
        if (At + BlobReferenceSize > Record.size()) continue;
        const std::int32_t First = GetLittleEndian<std::int32_t>(Record.data() + At);
        const TBlobBuffer* Value = First < 0 ? FindBlobHandle(blob_words::HandleOf(First)) : nullptr;
        if (Value != nullptr && Value->RemoteHandle > 0)
            PutLittleEndian<std::int32_t>(Record.data() + At, -Value->RemoteHandle);
    }
}

void TDataCursor::RenewLostServerCopies(TRecord& Record) {
    for (std::size_t At = 0; At < FieldDescs.size(); ++At) {
        const TFieldDescriptor& Field = *FieldDescs[At];
        if (Field.EngineDataType() != TypeBLOB) continue;
        const std::int32_t First = FirstWord(Field, Record);
        TBlobBuffer* Value = First < 0 ? FindBlobHandle(blob_words::HandleOf(First)) : nullptr;
        if (Value == nullptr || Value->RemoteHandle != LostServerCopy) continue;
        // A new, empty copy: the value itself goes with the record.
        TOpenBlobRequest Request;
        Request.Handle = RemoteHandle;
        Request.FieldNo = std::int16_t(At + 1);
        Request.Record.assign(Record.Data.get(), Record.Data.get() + RecordSize);
        std::fill_n(Request.Record.begin() + Field.NullOffset(), 1 + BlobReferenceSize, std::uint8_t(0));
        Request.Mode = BlobModeReadWrite;
        Request.Physical = true;
        RemoteRequest(
            REQUEST_OPENBLOB, [&](TRemoteItemWriter& W) { WriteOpenBlob(W, Request); },
            [&](TRemoteItemReader& R) {
                const TOpenBlobReply Reply = ReadOpenBlobReply(R, RecordSize, false);
                Value->RemoteHandle = -ServerHandleIn(Field, Reply.Record);
            });
        Value->Modified = true;
    }
}

void TDataCursor::ForgetServerCopies(std::span<const std::uint8_t> SentRecord, const std::vector<TBlobUpdate>& Sent) {
    std::vector<std::int32_t> Gone;
    for (const TBlobUpdate& Update : Sent) Gone.push_back(std::int32_t(Update.Handle));
    for (const auto& Descriptor : FieldDescs) {
        const TFieldDescriptor& Field = *Descriptor;
        if (Field.EngineDataType() != TypeBLOB) continue;
        const std::size_t At = std::size_t(Field.NullOffset()) + 1;
        if (At + BlobReferenceSize > SentRecord.size()) continue;
        const std::int32_t First = GetLittleEndian<std::int32_t>(SentRecord.data() + At);
        if (First < 0 && First != INT_MIN) Gone.push_back(-First);
    }
    for (TBlobBuffer* Value : OpenBlobs)
        if (Value->RemoteHandle > 0 && std::find(Gone.begin(), Gone.end(), Value->RemoteHandle) != Gone.end()) {
            // Unchanged until its record goes again: a write of another
            // record neither takes it along nor counts it as that record's.
            Value->RemoteHandle = LostServerCopy;
            Value->Modified = false;
        }
}

std::vector<TBlobUpdate> TDataCursor::RemoteBlobUpdates() {
    CheckChangedBlobsOfOneRecord();
    std::vector<TBlobUpdate> Updates;
    for (const TBlobBuffer* Value : OpenBlobs) {
        // A lost copy's value is renewed when its record goes; no other
        // record takes it along.
        if (!Value->Modified || Value->Mode == BlobModeReadNoWriteBack || Value->RemoteHandle == LostServerCopy)
            continue;
        TBlobUpdate Update;
        Update.Handle = std::uint32_t(Value->RemoteHandle);
        Update.State = Value->Temporary ? 1 : 0;
        Update.Data.assign(Value->Data.begin(), Value->Data.end());
        Updates.push_back(std::move(Update));
    }
    return Updates;
}

}  // namespace rezezo
