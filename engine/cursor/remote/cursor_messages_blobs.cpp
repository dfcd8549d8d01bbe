/*
 * Turns BLOB requests and the reply to an open into items and back. A reader takes its items in
 * the order the matching writer put them, because nothing here marks which field an item belongs
 * to. The record's size is not written as a number of its own, so the caller hands each record
 * reader a RecordSize equal to the size that was written. Requests keep their own copy of the
 * record, while the open reply keeps only views.
 */
#include "engine/cursor/remote/cursor_messages_blobs.h"

#include "engine/core/remote/remote_session_messages.h"

namespace rezezo {

void WriteBlobValue(TRemoteItemWriter& Writer, TRemoteView Value) {
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Value.size()));
    // An empty value is the length 0 alone, and a value of five bytes is the length 5 plus an item
    // of 5. ReadBlobValue stops after a 0, so an empty item written here would be left over and
    // taken for whatever is read next.
    if (!Value.empty()) WriteFixedItem(Writer, Value);
}

TRemoteView ReadBlobValue(TRemoteItemReader& Reader) {
    const std::uint32_t Length = Reader.ReadInteger<std::uint32_t>();
    if (Length == 0) return {};
    return ReadFixedItem(Reader, Length);
}

void WriteOpenBlob(TRemoteItemWriter& Writer, const TOpenBlobRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    Writer.WriteInteger<std::int16_t>(Request.FieldNo);
    WriteFixedItem(Writer, Request.Record);
    Writer.WriteInteger<std::uint8_t>(Request.Mode);
    WriteFlagItem(Writer, Request.Physical);
    WriteFlagItem(Writer, Request.Temporary);
}

TOpenBlobRequest ReadOpenBlob(TRemoteItemReader& Reader, std::uint32_t RecordSize) {
    TOpenBlobRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.FieldNo = Reader.ReadInteger<std::int16_t>();
    const TRemoteView Record = ReadFixedItem(Reader, RecordSize);
    Request.Record.assign(Record.begin(), Record.end());
    Request.Mode = Reader.ReadInteger<std::uint8_t>();
    Request.Physical = ReadFlagItem(Reader);
    Request.Temporary = ReadFlagItem(Reader);
    return Request;
}

void WriteOpenBlobReply(TRemoteItemWriter& Writer, TRemoteView Record, TRemoteView Value) {
    WriteFixedItem(Writer, Record);
    WriteBlobValue(Writer, Value);
}

TOpenBlobReply ReadOpenBlobReply(TRemoteItemReader& Reader, std::uint32_t RecordSize, bool WithValue) {
    TOpenBlobReply Reply;
    Reply.Record = ReadFixedItem(Reader, RecordSize);
    // Without WithValue the items of the value stay unread in Reader and Reply.Value keeps its
    // default, so the value must remain the last part of this reply.
    if (WithValue) Reply.Value = ReadBlobValue(Reader);
    return Reply;
}

void WriteFreeBlob(TRemoteItemWriter& Writer, const TFreeBlobRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    Writer.WriteInteger<std::int16_t>(Request.FieldNo);
    WriteFixedItem(Writer, Request.Record);
    WriteFlagItem(Writer, Request.Physical);
    Writer.WriteInteger<std::uint8_t>(Request.Flag);
}

TFreeBlobRequest ReadFreeBlob(TRemoteItemReader& Reader, std::uint32_t RecordSize) {
    TFreeBlobRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.FieldNo = Reader.ReadInteger<std::int16_t>();
    const TRemoteView Record = ReadFixedItem(Reader, RecordSize);
    Request.Record.assign(Record.begin(), Record.end());
    // Physical comes before the byte here, but after it in ReadOpenBlob, so the two bodies cannot
    // share one order.
    Request.Physical = ReadFlagItem(Reader);
    Request.Flag = Reader.ReadInteger<std::uint8_t>();
    return Request;
}

void WriteFreeAllBlobs(TRemoteItemWriter& Writer, const TFreeAllBlobsRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    WriteFlagItem(Writer, Request.All);
}

TFreeAllBlobsRequest ReadFreeAllBlobs(TRemoteItemReader& Reader) {
    TFreeAllBlobsRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.All = ReadFlagItem(Reader);
    return Request;
}

}  // namespace rezezo
