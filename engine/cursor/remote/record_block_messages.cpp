/*
 * Writes and reads the messages that move several records at once, and those that add or update
 * one record field by field. Each writer has a reader that takes the same items in the same order,
 * and both must be given the same sizes, request code and field shapes, because the items do not
 * carry them. Writers check sizes and counts before the first item goes out, so a refused message
 * leaves nothing half written. Blocks that are read are views into the message, while requests for
 * single records copy their bytes.
 */
#include "engine/cursor/remote/record_block_messages.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// Bytes of Count items of Size each; products that no item can hold are
// refused rather than wrapped.
std::size_t BlockBytes(std::int32_t Count, std::size_t Size) {
    // The test has to come before the cast, since -1 as a std::size_t would be a huge number. A
    // count of 0 is allowed and gives 0 bytes.
    if (Count < 0) RaiseRemoteItemError();
    return std::size_t(Count) * Size;
}

// Both spans must match the count exactly, not just be long enough. With 3 records of 48 bytes and
// keys of 12, that is 144 and 36 bytes.
void CheckBlock(const TRecordBlock& Block, std::size_t RecordSize, std::size_t KeyLength) {
    if (Block.Records.size() != BlockBytes(Block.Count, RecordSize) ||
        Block.Bookmarks.size() != BlockBytes(Block.Count, KeyLength))
        RaiseRemoteItemError();
}

std::int32_t ReadBlockCount(TRemoteItemReader& Reader) {
    // A copy of the reader marks the place before the count, so that a refused count is put back
    // and the reader stands where it did.
    const TRemoteItemReader Start = Reader;
    const std::uint32_t Count = Reader.ReadInteger<std::uint32_t>();
    // The count travels unsigned but is kept signed. From 0x80000000 on it would turn negative in
    // the cast below.
    if (Count > std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
        Reader = Start;
        RaiseRemoteItemError();
    }
    return std::int32_t(Count);
}

void WriteBlockItems(TRemoteItemWriter& Writer, const TRecordBlock& Block, std::size_t RecordSize, std::size_t KeyLength) {
    CheckBlock(Block, RecordSize, KeyLength);
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Block.Count));
    WriteFixedItem(Writer, Block.Records);
    WriteFixedItem(Writer, Block.Bookmarks);
}

TRecordBlock ReadBlockItems(TRemoteItemReader& Reader, std::size_t RecordSize, std::size_t KeyLength) {
    TRecordBlock Block;
    // The count must be read first, because the sizes demanded of the next two items are worked
    // out from it. The block then points into the message's bytes and must not outlive them.
    Block.Count = ReadBlockCount(Reader);
    Block.Records = ReadFixedItem(Reader, BlockBytes(Block.Count, RecordSize));
    Block.Bookmarks = ReadFixedItem(Reader, BlockBytes(Block.Count, KeyLength));
    return Block;
}

// Copies the item, for requests whose bytes must last longer than the message they came in.
std::vector<std::uint8_t> ReadOwnedBlockItem(TRemoteItemReader& Reader, std::size_t Size) {
    const TRemoteView Item = ReadFixedItem(Reader, Size);
    return {Item.begin(), Item.end()};
}

void WriteBlockFlag(TRemoteItemWriter& Writer, bool Flag) { Writer.WriteInteger<std::uint8_t>(Flag ? 1 : 0); }
// A nonzero byte of whatever value reads as true, although the writer sends only 0 or 1.
bool ReadBlockFlag(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint8_t>() != 0; }

}  // namespace

TRecordBlock HandledBlock(const TRecordSlots& Slots, std::size_t RecordSize, std::size_t KeyLength) {
    const std::size_t Records = BlockBytes(Slots.Count, RecordSize);
    const std::size_t Bookmarks = BlockBytes(Slots.Count, KeyLength);
    // Slots may have room for more than were handled, and only the leading part is kept: 2 handled
    // records of 48 bytes give the first 96. Taking more than a span holds would be undefined,
    // hence the test. The result is a view of the slots and owns nothing.
    if (Records > Slots.Records.size() || Bookmarks > Slots.Bookmarks.size()) RaiseRemoteItemError();
    return {Slots.Count, Slots.Records.first(Records), Slots.Bookmarks.first(Bookmarks)};
}

// ---- Block reads ----

void WriteReadRecordBlock(TRemoteItemWriter& Writer, std::uint16_t Code, const TReadRecordBlockRequest& Request) {
    // Checked before the handle is written, though the count itself goes last.
    if (Request.Count < 0) RaiseRemoteItemError();
    WriteHandle(Writer, Request.Handle);
    // Two of the codes carry a number and one of them also a bookmark and a flag. For other codes
    // the handle is followed directly by the count.
    if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
        Writer.WriteInteger<std::int32_t>(Request.Number);
    if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
        WriteFixedItem(Writer, Request.Bookmark);
        WriteBlockFlag(Writer, Request.Return);
    }
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Request.Count));
}

TReadRecordBlockRequest ReadReadRecordBlock(TRemoteItemReader& Reader, std::uint16_t Code, std::uint16_t KeyLength) {
    TReadRecordBlockRequest Request;
    Request.Handle = ReadHandle(Reader);
    // The same tests on Code as in the writer. With another code the reader would take the count
    // for the number, or the other way round.
    if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
        Request.Number = Reader.ReadInteger<std::int32_t>();
    if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
        Request.Bookmark = ReadOwnedBlockItem(Reader, KeyLength);
        Request.Return = ReadBlockFlag(Reader);
    }
    Request.Count = ReadBlockCount(Reader);
    return Request;
}

void WriteRecordBlockReply(TRemoteItemWriter& Writer, const TRecordBlockReply& Reply, std::uint32_t RecordSize,
                           std::uint16_t KeyLength) {
    // WriteBlockItems checks again, but by then the code and the state would already be in the
    // message.
    CheckBlock(Reply.Block, RecordSize, KeyLength);
    Writer.WriteInteger<std::uint16_t>(Reply.Code);
    WriteCursorState(Writer, Reply.State);
    WriteBlockItems(Writer, Reply.Block, RecordSize, KeyLength);
}

TRecordBlockReply ReadRecordBlockReply(TRemoteItemReader& Reader, std::uint32_t RecordSize, std::uint16_t KeyLength) {
    TRecordBlockReply Reply;
    Reply.Code = Reader.ReadInteger<std::uint16_t>();
    Reply.State = ReadCursorState(Reader, KeyLength);
    Reply.Block = ReadBlockItems(Reader, RecordSize, KeyLength);
    return Reply;
}

// ---- Refresh and delete ----

void WriteRecordBlockRequest(TRemoteItemWriter& Writer, const TRecordBlockRequest& Request, std::uint32_t RecordSize,
                             std::uint16_t KeyLength) {
    CheckBlock(Request.Block, RecordSize, KeyLength);
    WriteHandle(Writer, Request.Handle);
    WriteBlockItems(Writer, Request.Block, RecordSize, KeyLength);
}

TRecordBlockRequest ReadRecordBlockRequest(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                           std::uint16_t KeyLength) {
    TRecordBlockRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Block = ReadBlockItems(Reader, RecordSize, KeyLength);
    return Request;
}

void WriteRefreshBlockReply(TRemoteItemWriter& Writer, const TCursorState& State, const TRecordSlots& Slots,
                            std::uint32_t RecordSize, std::uint16_t KeyLength) {
    // A refresh handles every slot offered: the spans are the whole block.
    CheckBlock({Slots.Count, Slots.Records, Slots.Bookmarks}, RecordSize, KeyLength);
    // No count is sent here. The reader is told it by its caller, who must pass the number of
    // slots the reply was made for.
    WriteCursorState(Writer, State);
    WriteFixedItem(Writer, Slots.Records);
    WriteFixedItem(Writer, Slots.Bookmarks);
}

TRefreshBlockReply ReadRefreshBlockReply(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                         std::uint16_t KeyLength, std::int32_t Count) {
    TRefreshBlockReply Reply;
    Reply.State = ReadCursorState(Reader, KeyLength);
    Reply.Records = ReadFixedItem(Reader, BlockBytes(Count, RecordSize));
    Reply.Bookmarks = ReadFixedItem(Reader, BlockBytes(Count, KeyLength));
    return Reply;
}

void WriteDeleteBlockReply(TRemoteItemWriter& Writer, const TCursorState& State, std::int32_t Deleted,
                           TRemoteView Records, std::uint32_t RecordSize, std::int32_t Offered) {
    // Records spans all that were offered, not just those deleted: with 5 offered and 3 deleted, 5
    // records still go back.
    if (Deleted < 0 || Deleted > Offered || Records.size() != BlockBytes(Offered, RecordSize))
        RaiseRemoteItemError();
    WriteCursorState(Writer, State);
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Deleted));
    WriteFixedItem(Writer, Records);
}

TDeleteBlockReply ReadDeleteBlockReply(TRemoteItemReader& Reader, std::uint32_t RecordSize, std::uint16_t KeyLength,
                                       std::int32_t Offered) {
    TDeleteBlockReply Reply;
    Reply.State = ReadCursorState(Reader, KeyLength);
    // Taken after the state, so a refusal puts the reader back at the count and not at the start
    // of the reply.
    const TRemoteItemReader Start = Reader;
    Reply.Deleted = ReadBlockCount(Reader);
    if (Reply.Deleted > Offered) {
        Reader = Start;
        RaiseRemoteItemError();
    }
    Reply.Records = ReadFixedItem(Reader, BlockBytes(Offered, RecordSize));
    return Reply;
}

// ---- Add and update ----

TPackedFieldShape PackedShapeOf(const TFieldDescriptor& Field) {
    // A BLOB has no fixed size in the message, so its value size is 0 and its bytes take the
    // separate BLOB form.
    if (Field.EngineDataType() == TypeBLOB) return {0, true};
    return {Field.PhysicalSize(), false};
}

std::vector<TPackedFieldShape> PackedShapes(TDataCursor& Cursor) {
    std::vector<TPackedFieldShape> Shapes;
    // Fields are numbered from 1 while Shapes starts at 0, so field 1 has Shapes[0]. Packed fields
    // are matched to shapes by this place alone.
    for (int Number = 1; Number <= int(Cursor.GetFieldCount()); ++Number)
        Shapes.push_back(PackedShapeOf(*Cursor.GetFieldDesc(Number)));
    return Shapes;
}

void WritePackedRecordRequest(TRemoteItemWriter& Writer, const TPackedRecordRequest& Request,
                              std::span<const TPackedFieldShape> Shapes) {
    const std::vector<TPackedField>& Fields = Request.Packed.Fields;
    if (Fields.size() != Shapes.size()) RaiseRemoteItemError();
    for (std::size_t n = 0; n < Fields.size(); ++n) {
        // A BLOB may not carry a plain value, and its length must fit 32 bits. Another field may
        // not carry BLOB bytes, and its value must have the exact size, unless it is null, when
        // the value is ignored.
        const bool Fits = Shapes[n].Blob ? Fields[n].Value.empty() && Fields[n].Blob.size() <= UINT32_MAX
                                         : Fields[n].Blob.empty() && (!Fields[n].HasValue ||
                                                                      Fields[n].Value.size() == Shapes[n].ValueSize);
        if (!Fits) RaiseRemoteItemError();
    }
    WriteHandle(Writer, Request.Handle);
    WriteFixedItem(Writer, Request.Record);
    WriteFixedItem(Writer, Request.Bookmark);
    std::vector<std::uint8_t> Item;
    for (std::size_t n = 0; n < Fields.size(); ++n) {
        if (Shapes[n].Blob) {
            WriteBlobWireValue(Writer, Fields[n].HasValue, Fields[n].Blob);
            continue;
        }
        // One byte for the null flag and then the value, so a value of 4 bytes makes an item of 5.
        // Filling with zeros each time keeps the bytes of the field before out of a null one,
        // which is sent at full length.
        Item.assign(std::size_t(Shapes[n].ValueSize) + 1, 0);
        Item[0] = Fields[n].HasValue ? 1 : 0;
        if (Fields[n].HasValue) std::ranges::copy(Fields[n].Value, Item.begin() + 1);
        WriteFixedItem(Writer, Item);
    }
}

TPackedRecordRequest ReadPackedRecordRequest(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                             std::uint16_t KeyLength, std::span<const TPackedFieldShape> Shapes) {
    TPackedRecordRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.Record = ReadOwnedBlockItem(Reader, RecordSize);
    Request.Bookmark = ReadOwnedBlockItem(Reader, KeyLength);
    // Fields are added only as their items arrive, so a layout of many
    // fields against a short message costs nothing.
    for (const TPackedFieldShape& Shape : Shapes) {
        TPackedField& Field = Request.Packed.Fields.emplace_back();
        if (Shape.Blob) {
            const TBlobWireValue Blob = ReadBlobWireValue(Reader);
            Field.HasValue = Blob.HasValue;
            Field.Blob = Blob.Data;
            continue;
        }
        const TRemoteView Item = ReadFixedItem(Reader, std::size_t(Shape.ValueSize) + 1);
        // The item has at least this one byte, even for a value size of 0. A zero here means null:
        // the bytes after it are dropped and Value stays empty.
        Field.HasValue = Item[0] != 0;
        if (Field.HasValue) Field.Value.assign(Item.begin() + 1, Item.end());
    }
    return Request;
}

void WritePackedRecordReply(TRemoteItemWriter& Writer, const TPackedRecordReply& Reply) {
    // A single record is concerned, so the count can only be 0 or 1.
    if (Reply.Written < 0 || Reply.Written > 1) RaiseRemoteItemError();
    WriteCursorState(Writer, Reply.State);
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Reply.Written));
    WriteFixedItem(Writer, Reply.Record);
    WriteFixedItem(Writer, Reply.Bookmark);
}

TPackedRecordReply ReadPackedRecordReply(TRemoteItemReader& Reader, std::uint32_t RecordSize,
                                         std::uint16_t KeyLength) {
    TPackedRecordReply Reply;
    Reply.State = ReadCursorState(Reader, KeyLength);
    const TRemoteItemReader Start = Reader;
    Reply.Written = ReadBlockCount(Reader);
    // ReadBlockCount has already refused counts that would be negative, so only the upper limit is
    // left to test.
    if (Reply.Written > 1) {
        Reader = Start;
        RaiseRemoteItemError();
    }
    Reply.Record = ReadFixedItem(Reader, RecordSize);
    Reply.Bookmark = ReadFixedItem(Reader, KeyLength);
    return Reply;
}

}  // namespace rezezo
