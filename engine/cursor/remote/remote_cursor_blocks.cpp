// The remote cursor's record blocks: the server cursor does each block
// operation, and the slots come back as it left them. Every reply is read
// whole before a slot or the mirror changes.
#include <algorithm>
#include <vector>

#include "engine/core/request_codes.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

namespace {

// The readers hold every view to the size asked for; the rest of Target,
// if any, is cleared so that no slot keeps a record from before.
void CopyIntoSlots(std::span<std::uint8_t> Target, TRemoteView Source) {
    // A source that is too long raises before a byte is written. A shorter one is followed by
    // zeros: with 300 bytes of slots and 200 received, bytes 200 to 299 are cleared.
    if (Source.size() > Target.size()) RaiseRemoteItemError();
    std::ranges::copy(Source, Target.begin());
    std::fill(Target.begin() + std::ptrdiff_t(Source.size()), Target.end(), std::uint8_t{0});
}

}  // namespace

// Slots.Count works both ways: it goes out as the number of records wanted and comes back as the
// number served. The server's code for the read is returned, while a malformed reply raises.
TErrorCode TDataCursor::RemoteReadBlock(TRequestCode Code, std::int32_t Number,
                                        std::span<const std::uint8_t> Bookmark, bool Return, TRecordSlots& Slots) {
    CheckSlots(Slots);
    const std::uint16_t Keys = KeyLength();
    TErrorCode Status = REZEZO_NONE;
    RemoteRequest(
        Code,
        [&](TRemoteItemWriter& W) {
            TReadRecordBlockRequest Request;
            Request.Handle = RemoteHandle;
            Request.Number = Number;
            Request.Bookmark.assign(Bookmark.begin(), Bookmark.end());
            Request.Return = Return;
            Request.Count = Slots.Count;
            WriteReadRecordBlock(W, Code, Request);
        },
        [&](TRemoteItemReader& R) {
            const TRecordBlockReply Reply = ReadRecordBlockReply(R, RecordSize, Keys);
            // A server may serve fewer than asked, never more.
            if (Reply.Block.Count > Slots.Count) RaiseRemoteItemError();
            CopyIntoSlots(Slots.Records, Reply.Block.Records);
            CopyIntoSlots(Slots.Bookmarks, Reply.Block.Bookmarks);
            Slots.Count = Reply.Block.Count;
            Status = Reply.Code;
            // Taken last, so a reply refused by the count check or by CopyIntoSlots leaves the
            // cursor's state as it was.
            TakeCursorState(Reply.State);
        });
    return Status;
}

// Sends the records and bookmarks and overwrites both from the reply. The count stays as it was,
// and the reader is given it to hold the reply to.
void TDataCursor::RemoteRefreshBlock(TRecordSlots& Slots) {
    CheckSlots(Slots);
    const std::uint16_t Keys = KeyLength();
    RemoteRequest(
        REQUEST_REFRESHRECORDBLOCK,
        [&](TRemoteItemWriter& W) {
            WriteRecordBlockRequest(W, {RemoteHandle, {Slots.Count, Slots.Records, Slots.Bookmarks}}, RecordSize, Keys);
        },
        [&](TRemoteItemReader& R) {
            const TRefreshBlockReply Reply = ReadRefreshBlockReply(R, RecordSize, Keys, Slots.Count);
            CopyIntoSlots(Slots.Records, Reply.Records);
            CopyIntoSlots(Slots.Bookmarks, Reply.Bookmarks);
            TakeCursorState(Reply.State);
        });
}

// On return Slots.Count is the number deleted, not the number offered, so a caller that needs the
// latter must keep it. The records are replaced from the reply, but the bookmarks stay as they
// were sent.
void TDataCursor::RemoteDeleteBlock(TRecordSlots& Slots) {
    CheckSlots(Slots);
    const std::uint16_t Keys = KeyLength();
    RemoteRequest(
        REQUEST_DELETERECORDBLOCK,
        [&](TRemoteItemWriter& W) {
            WriteRecordBlockRequest(W, {RemoteHandle, {Slots.Count, Slots.Records, Slots.Bookmarks}}, RecordSize, Keys);
        },
        [&](TRemoteItemReader& R) {
            const TDeleteBlockReply Reply = ReadDeleteBlockReply(R, RecordSize, Keys, Slots.Count);
            CopyIntoSlots(Slots.Records, Reply.Records);
            Slots.Count = Reply.Deleted;
            TakeCursorState(Reply.State);
        });
}

// Sends one request for each slot, so a failure partway leaves the earlier slots written on the
// server and refreshed here.
void TDataCursor::RemotePackedBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots, bool Update) {
    // Refused whole before the first slot is sent, as the local body does.
    CheckPacked(Packed, Slots);
    const std::vector<TPackedFieldShape> Shapes = PackedShapes(*this);
    const std::uint16_t Keys = KeyLength();
    const TRequestCode Code = Update ? REQUEST_UPDATERECORDBLOCK : REQUEST_ADDRECORDBLOCK;
    const std::int32_t Offered = Slots.Count;
    // Restarts as a count of what was written. If five slots are offered, the first three report
    // one each and the fourth raises, the caller finds 3.
    Slots.Count = 0;
    for (std::int32_t Slot = 0; Slot < Offered; ++Slot) {
        // Both spans point into the caller's slots: they supply what is sent and then receive the
        // reply for the same slot.
        const std::span<std::uint8_t> Record = Slots.Record(Slot, RecordSize);
        const std::span<std::uint8_t> Bookmark = Slots.Bookmark(Slot, Keys);
        RemoteRequest(
            Code,
            [&](TRemoteItemWriter& W) {
                TPackedRecordRequest Request;
                Request.Handle = RemoteHandle;
                // The request holds its own copies of the record and the bookmark, so writing the
                // reply into the slot cannot alter it.
                Request.Record.assign(Record.begin(), Record.end());
                Request.Bookmark.assign(Bookmark.begin(), Bookmark.end());
                Request.Packed = Packed[std::size_t(Slot)];
                WritePackedRecordRequest(W, Request, Shapes);
            },
            [&](TRemoteItemReader& R) {
                const TPackedRecordReply Reply = ReadPackedRecordReply(R, RecordSize, Keys);
                CopyIntoSlots(Record, Reply.Record);
                CopyIntoSlots(Bookmark, Reply.Bookmark);
                // A reply that reports 0 written still refreshes its slot but adds nothing to the
                // count, so the count alone does not tell which slots were written.
                Slots.Count += Reply.Written;
                TakeCursorState(Reply.State);
            });
    }
}

}  // namespace rezezo
