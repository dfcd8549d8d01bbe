// The BLOB fields of a client's cursor, and its table's text-index
// parameters. Each BLOB request names the field and carries the client's
// record buffer, whose field holds the handle of the server's open value.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/core/remote/remote_items.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/server/requests/cursor_use.h"

namespace rezezo {

namespace {

// The items every BLOB request starts with: the cursor (read ahead by the
// caller), the field number and the record buffer.
struct TBlobTarget {
    std::int16_t FieldNo = 0;
    std::unique_ptr<TRecord> Record;
};

TBlobTarget ReadBlobTarget(TRemoteItemReader& Reader, TDataCursor& Cursor) {
    TBlobTarget Target;
    ReadHandle(Reader);
    Target.FieldNo = Reader.ReadInteger<std::int16_t>();
    Target.Record = RecordBuffer(Cursor, ReadFixedItem(Reader, Cursor.GetRecordSize()));
    return Target;
}

// The most value bytes one reply carries next to a record: room is kept for
// the compression's growth, as with every large reply.
std::uint32_t BlobReplyRoom(std::uint32_t RecordSize) {
    return ReplyRoom - ReplyRoom / 1024 - RecordSize - 64;
}

// A value grows over the wire by what the request carries, never by a gap:
// one write far past the end, or a truncation to a huge size, would have the
// server fill gigabytes with zeros for a few bytes sent.
void RefuseGrowthBeyondTheEnd(TDataCursor& Cursor, const TBlobTarget& Target, std::int32_t From, bool Physical) {
    std::int32_t Size = 0;
    Cursor.GetBlobSize(Target.FieldNo, *Target.Record, Size, Physical);
    if (From > Size) RaiseEngineError(REZEZO_INVALIDBLOBLEN);
}

}  // namespace

void TServerThread::HandleOpenBlob() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const TOpenBlobRequest Wanted = ReadOpenBlob(Request(), Cursor->GetRecordSize());
    const std::unique_ptr<TRecord> Record = RecordBuffer(*Cursor, Wanted.Record);
    // The third flag is the client's own business.
    std::int32_t Size = 0;
    Cursor->OpenBlob(Wanted.FieldNo, *Record, Wanted.Mode, Wanted.Physical, false, Size);
    if (std::uint32_t(Size) > BlobReplyRoom(Cursor->GetRecordSize())) {
        // This open is undone; a value the client already holds open stays
        // open, and it reads that one in pieces.
        Cursor->FreeBlob(Wanted.FieldNo, *Record, Wanted.Physical);
        throw std::length_error("BLOB larger than the largest message (" + std::to_string(Size) +
                                " bytes); read it in pieces");
    }
    std::vector<std::uint8_t> Value(static_cast<std::size_t>(Size));
    std::int32_t Copied = 0;
    Cursor->GetBlob(Wanted.FieldNo, *Record, 0, Value.data(), Size, Copied, Wanted.Physical);
    Value.resize(std::size_t(std::max(Copied, 0)));
    SetReplyCode(0);
    BeginReply();
    WriteOpenBlobReply(Reply(), RecordBytes(*Cursor, *Record), Value);
    EncodeReply();
}

void TServerThread::HandleFreeBlob() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    const TFreeBlobRequest Wanted = ReadFreeBlob(Request(), Cursor->GetRecordSize());
    const std::unique_ptr<TRecord> Record = RecordBuffer(*Cursor, Wanted.Record);
    Cursor->FreeBlob(Wanted.FieldNo, *Record, Wanted.Physical);
    ReplyDone();
}

void TServerThread::HandleFreeAllBlobs() {
    const TFreeAllBlobsRequest Wanted = ReadFreeAllBlobs(Request());
    TCursorUse Cursor(*this, Wanted.Handle);
    Cursor->FreeAllBlobs(Wanted.All);
    ReplyDone();
}

void TServerThread::HandleGetBlob() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    TBlobTarget Target = ReadBlobTarget(Request(), *Cursor);
    const std::int32_t Offset = Request().ReadInteger<std::int32_t>();
    const std::uint32_t Length = Request().ReadInteger<std::uint32_t>();
    const bool Physical = ReadFlagItem(Request());
    // Only what the value holds past the offset, and what one reply
    // carries, is read: never a buffer of the client's length.
    std::int32_t Size = 0;
    Cursor->GetBlobSize(Target.FieldNo, *Target.Record, Size, Physical);
    const std::int64_t Left = Offset >= 0 ? std::max<std::int64_t>(std::int64_t(Size) - Offset, 0) : 0;
    const std::int64_t Take = std::min<std::int64_t>({std::int64_t(Length), Left, BlobReplyRoom(0)});
    std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(Take));
    std::int32_t Copied = 0;
    Cursor->GetBlob(Target.FieldNo, *Target.Record, Offset, Bytes.data(), std::int32_t(Take), Copied, Physical);
    Bytes.resize(std::size_t(std::max(Copied, 0)));
    SetReplyCode(0);
    BeginReply();
    WriteBlobValue(Reply(), Bytes);
    EncodeReply();
}

void TServerThread::HandlePutBlob() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    TBlobTarget Target = ReadBlobTarget(Request(), *Cursor);
    const std::int32_t Offset = Request().ReadInteger<std::int32_t>();
    // The announced length must be the data item's own.
    const TRemoteView Data = ReadBlobValue(Request());
    const bool Physical = ReadFlagItem(Request());
    RefuseGrowthBeyondTheEnd(*Cursor, Target, Offset, Physical);
    Cursor->PutBlob(Target.FieldNo, *Target.Record, Offset, Data.data(), std::int32_t(Data.size()), Physical);
    SetReplyCode(0);
    BeginReply();
    WriteFixedItem(Reply(), RecordBytes(*Cursor, *Target.Record));
    EncodeReply();
}

void TServerThread::HandleTruncateBlob() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    TBlobTarget Target = ReadBlobTarget(Request(), *Cursor);
    const std::int32_t NewSize = Request().ReadInteger<std::int32_t>();
    const bool Physical = ReadFlagItem(Request());
    RefuseGrowthBeyondTheEnd(*Cursor, Target, NewSize, Physical);
    Cursor->TruncateBlob(Target.FieldNo, *Target.Record, NewSize, Physical);
    SetReplyCode(0);
    BeginReply();
    WriteFixedItem(Reply(), RecordBytes(*Cursor, *Target.Record));
    EncodeReply();
}

void TServerThread::HandleGetBlobSize() {
    TCursorUse Cursor(*this, LeadingHandle(Request()));
    RequireOpen(*Cursor);
    TBlobTarget Target = ReadBlobTarget(Request(), *Cursor);
    const bool Physical = ReadFlagItem(Request());
    std::int32_t Size = 0;
    Cursor->GetBlobSize(Target.FieldNo, *Target.Record, Size, Physical);
    SetReplyCode(0);
    BeginReply();
    Reply().WriteInteger<std::int32_t>(Size);
    EncodeReply();
}

void TServerThread::HandleTextIndexParams() {
    TCursorUse Cursor(*this, ReadHandle(Request()));
    RequireOpen(*Cursor);
    Cursor->TextIndexParams();
    TRemoteTextIndexParams Params;
    Params.Words = Cursor->GetStopWords();
    Params.Separators = Cursor->GetSpaceChars();
    Params.Includes = Cursor->GetIncludeChars();
    SetReplyCode(0);
    BeginReply();
    WriteTextIndexParams(Reply(), Params);
    EncodeReply();
}

}  // namespace rezezo
