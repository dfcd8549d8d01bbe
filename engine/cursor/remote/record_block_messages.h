// The messages of the record-block requests (1270-1360), one writer and
// one reader each, for the server's handlers and the peers that test them.
//
// A block travels as its count (4), its records in one item of count ×
// record size bytes and its bookmarks in one item of count × key length
// bytes. The readers check every count against the bytes of its item and
// allocate nothing from it: records, bookmarks and BLOB data come back as
// views into the message buffer, valid while it is. A count beyond 2^31 − 1
// or an item of another size is 15002, as is a writer's block whose spans
// disagree with its count.
//
// A packed record (1340, 1350) is one item per cursor field in order: the
// has-value byte and the value (physical size + 1 bytes), or for a BLOB
// field the 9-byte BLOB wire form followed by its data item. The wire
// form's reference word is sent as 0 and ignored on receipt: the data
// always comes from the item that follows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/remote/remote_items.h"
#include "engine/cursor/records/record_blocks.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

class TDataCursor;
class TFieldDescriptor;

// Count records and Count bookmarks as they travel.
struct TRecordBlock {
    std::int32_t Count = 0;
    TRemoteView Records;
    TRemoteView Bookmarks;
};
// The slots an operation handled: the first Count of each span.
TRecordBlock HandledBlock(const TRecordSlots& Slots, std::size_t RecordSize, std::size_t KeyLength);

// ---- Block reads (1270-1320) ----
// 1270-1300: the count. 1310: the record number, the count. 1320: the
// offset, the bookmark, the return flag, the count. A negative count is
// 15002; how large a count a handler serves is its own cap.
struct TReadRecordBlockRequest {
    std::uint32_t Handle = 0;
    std::int32_t Number = 0;  // 1310 the record number, 1320 the offset
    std::vector<std::uint8_t> Bookmark;  // 1320
    bool Return = false;  // 1320
    std::int32_t Count = 0;
    bool operator==(const TReadRecordBlockRequest&) const = default;
};
void WriteReadRecordBlock(TRemoteItemWriter& Writer, std::uint16_t Code, const TReadRecordBlockRequest& Request);
TReadRecordBlockRequest ReadReadRecordBlock(TRemoteItemReader& Reader, std::uint16_t Code, std::uint16_t KeyLength);

// The reply: the operation's code (2), the state, the block read.
struct TRecordBlockReply {
    std::uint16_t Code = 0;
    TCursorState State;
    TRecordBlock Block;
};
void WriteRecordBlockReply(TRemoteItemWriter& Writer, const TRecordBlockReply& Reply, std::uint32_t RecordSize,
                           std::uint16_t KeyLength);
TRecordBlockReply ReadRecordBlockReply(TRemoteItemReader& Reader, std::uint32_t RecordSize, std::uint16_t KeyLength);

// ---- Refresh and delete (1330, 1360) ----
// The request: a block of records and their bookmarks.
struct TRecordBlockRequest {
    std::uint32_t Handle = 0;
    TRecordBlock Block;
};
void WriteRecordBlockRequest(TRemoteItemWriter& Writer, const TRecordBlockRequest& Request, std::uint32_t RecordSize,
                             std::uint16_t KeyLength);
TRecordBlockRequest ReadRecordBlockRequest(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                           std::uint16_t KeyLength);

// 1330's reply: the state, then the records and bookmarks of the request's
// Count slots, each record carrying its slot's status and code.
struct TRefreshBlockReply {
    TCursorState State;
    TRemoteView Records;
    TRemoteView Bookmarks;
};
void WriteRefreshBlockReply(TRemoteItemWriter& Writer, const TCursorState& State, const TRecordSlots& Slots,
                            std::uint32_t RecordSize, std::uint16_t KeyLength);
TRefreshBlockReply ReadRefreshBlockReply(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                         std::uint16_t KeyLength, std::int32_t Count);

// 1360's reply: the state, the number deleted (4), the records of all the
// request's Offered slots. More deleted than offered is 15002.
struct TDeleteBlockReply {
    TCursorState State;
    std::int32_t Deleted = 0;
    TRemoteView Records;
};
void WriteDeleteBlockReply(TRemoteItemWriter& Writer, const TCursorState& State, std::int32_t Deleted,
                           TRemoteView Records, std::uint32_t RecordSize, std::int32_t Offered);
TDeleteBlockReply ReadDeleteBlockReply(TRemoteItemReader& Reader, std::uint32_t RecordSize, std::uint16_t KeyLength,
                                       std::int32_t Offered);

// ---- Add and update (1340, 1350) ----
// What the wire needs of a cursor field to carry its packed value.
struct TPackedFieldShape {
    std::uint16_t ValueSize = 0;  // the physical size; unused for a BLOB
    bool Blob = false;
    bool operator==(const TPackedFieldShape&) const = default;
};
TPackedFieldShape PackedShapeOf(const TFieldDescriptor& Field);
// The shapes of the cursor's fields, in order.
std::vector<TPackedFieldShape> PackedShapes(TDataCursor& Cursor);

// The request: the slot's record (the token of an update), its bookmark,
// the packed record. The packed BLOB contents are views into the message.
struct TPackedRecordRequest {
    std::uint32_t Handle = 0;
    std::vector<std::uint8_t> Record;
    std::vector<std::uint8_t> Bookmark;
    TPackedRecord Packed;
};
// 15002 for a packed record not of the shapes given (a field missing, a
// value not of its size, value bytes in a BLOB field), before anything is
// written.
void WritePackedRecordRequest(TRemoteItemWriter& Writer, const TPackedRecordRequest& Request,
                              std::span<const TPackedFieldShape> Shapes);
// A field without a value comes back with no value bytes.
TPackedRecordRequest ReadPackedRecordRequest(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                             std::uint16_t KeyLength, std::span<const TPackedFieldShape> Shapes);

// The reply: the state, the records written (4: 0 or 1), the slot's
// record and bookmark as the operation left them.
struct TPackedRecordReply {
    TCursorState State;
    std::int32_t Written = 0;
    TRemoteView Record;
    TRemoteView Bookmark;
};
void WritePackedRecordReply(TRemoteItemWriter& Writer, const TPackedRecordReply& Reply);
TPackedRecordReply ReadPackedRecordReply(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                         std::uint16_t KeyLength);

}  // namespace rezezo
