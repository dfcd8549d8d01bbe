// The record-block requests of the main server: blocks of records read
// forward or backward, re-read by bookmark, and records added, updated and
// deleted in batches. Each takes one block operation of the server cursor;
// the buffers it fills or consumes live only for the request.
#include "engine/server/requests/record_block_requests.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_frame_format.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/cursor/remote/record_block_messages.h"
#include "engine/server/requests/cursor_use.h"
#include "engine/server/server_thread.h"

namespace rezezo {

namespace {

// The cursor a block request names (held for the handler), which must have
// its table open: the block operations size their slots by it.
class TBlockCursor : public TCursorUse {
public:
    explicit TBlockCursor(TServerThread& Thread) : TCursorUse(Thread, LeadingHandle(Thread.Request())) {
        RequireOpen(**this);
    }
};

// The slots a request works on, owned by the request.
struct TOwnedSlots {
    std::vector<std::uint8_t> Records;
    std::vector<std::uint8_t> Bookmarks;
    TRecordSlots Slots;

    TOwnedSlots(std::int32_t Count, std::size_t RecordSize, std::size_t KeyLength)
        : Records(std::size_t(Count) * RecordSize), Bookmarks(std::size_t(Count) * KeyLength) {
        Slots = {Records, Bookmarks, Count};
    }
    // A copy of the request's block, whose sizes its reader checked.
    explicit TOwnedSlots(const TRecordBlock& Block)
        : Records(Block.Records.begin(), Block.Records.end()), Bookmarks(Block.Bookmarks.begin(), Block.Bookmarks.end()) {
        Slots = {Records, Bookmarks, Block.Count};
    }
};

void CheckCursorRight(TServerThread& Thread, TDataCursor& Cursor, TDatabaseRight Right) {
    Thread.EngineSession().CheckDatabaseRight(&Cursor.Directory, Right);
}

}  // namespace

std::int32_t ReadBlockSlots(std::int32_t Wanted, std::uint32_t RecordSize, std::uint16_t KeyLength,
                            std::uint32_t PhysicalRecords) {
    // Besides its blocks the reply holds the status, the ten state items
    // (the bookmark among them), the count and the blocks' two lengths.
    constexpr std::uint64_t ItemLength = 4;
    const std::uint64_t Fixed = (ItemLength + 2) + 10 * ItemLength + 5 * 4 + 8 + 4 + KeyLength + 2 +
                                (ItemLength + 4) + 2 * ItemLength;
    // Room is kept for the padding, and for compression, which can make
    // records that do not compress slightly longer.
    constexpr std::uint64_t Largest = RemoteMaxMessageSize;
    const std::uint64_t Room = Largest - RemoteHeaderSize - Fixed - 8 - (Largest >> 10) - 64;
    const std::uint64_t PerSlot = std::uint64_t(RecordSize) + KeyLength;
    // No view holds more records than the table has slots: one spare slot
    // lets a read that reaches the end say so.
    const std::uint64_t Cap = std::min(Room / std::max<std::uint64_t>(PerSlot, 1), std::uint64_t(PhysicalRecords) + 1);
    return std::int32_t(std::min<std::uint64_t>(std::uint64_t(std::max(Wanted, 0)), Cap));
}

void MarkCursorsOutOfStep(TDataSession& Session) {
    for (const auto& Directory : Session.Directories())
        for (TRegisteredCursor* Registered : Directory->Cursors)
            if (auto* Cursor = dynamic_cast<TDataCursor*>(Registered)) Cursor->InStep = false;
}

// ---- Handlers ----

void TServerThread::HandleReadRecordBlock() {
    const std::uint16_t Code = RequestCode();
    const TBlockCursor Use(*this);
    TDataCursor& Cursor = *Use;
    const std::uint32_t RecordSize = Cursor.GetRecordSize();
    const std::uint16_t KeyLength = Cursor.KeyLength();
    const TReadRecordBlockRequest Wanted = ReadReadRecordBlock(Request(), Code, KeyLength);
    TOwnedSlots Owned(ReadBlockSlots(Wanted.Count, RecordSize, KeyLength, Cursor.GetPhysicalRecordCount()), RecordSize,
                      KeyLength);
    TErrorCode Status = 0;
    switch (Code) {
        case REQUEST_READFIRSTRECORDBLOCK: Status = Cursor.ReadFirstRecordBlock(Owned.Slots); break;
        case REQUEST_READLASTRECORDBLOCK: Status = Cursor.ReadLastRecordBlock(Owned.Slots); break;
        case REQUEST_READNEXTRECORDBLOCK: Status = Cursor.ReadNextRecordBlock(Owned.Slots); break;
        case REQUEST_READPRIORRECORDBLOCK: Status = Cursor.ReadPriorRecordBlock(Owned.Slots); break;
        case REQUEST_READABSOLUTERECORDBLOCK:
            Status = Cursor.ReadAbsoluteRecordBlock(Wanted.Number, Owned.Slots);
            break;
        default:
            Status = Cursor.ReadBookmarkRecordBlock(Wanted.Number, Wanted.Bookmark, Wanted.Return, Owned.Slots);
            break;
    }
    TRecordBlockReply Answer;
    Answer.Code = std::uint16_t(Status);
    Answer.State = CursorStateOf(Cursor);
    Answer.Block = HandledBlock(Owned.Slots, RecordSize, KeyLength);
    SetReplyCode(0);
    BeginReply();
    WriteRecordBlockReply(Reply(), Answer, RecordSize, KeyLength);
    EncodeReply();
}

void TServerThread::HandleRefreshRecordBlock() {
    const TBlockCursor Use(*this);
    TDataCursor& Cursor = *Use;
    const std::uint32_t RecordSize = Cursor.GetRecordSize();
    const std::uint16_t KeyLength = Cursor.KeyLength();
    // The reader holds the items to n × size before anything is copied.
    TOwnedSlots Owned(ReadRecordBlockRequest(Request(), RecordSize, KeyLength).Block);
    Cursor.RefreshRecordBlock(Owned.Slots);
    SetReplyCode(0);
    BeginReply();
    WriteRefreshBlockReply(Reply(), CursorStateOf(Cursor), Owned.Slots, RecordSize, KeyLength);
    EncodeReply();
}

void TServerThread::HandlePackedRecordBlock() {
    const bool Update = RequestCode() == REQUEST_UPDATERECORDBLOCK;
    const TBlockCursor Use(*this);
    TDataCursor& Cursor = *Use;
    const std::uint32_t RecordSize = Cursor.GetRecordSize();
    const std::uint16_t KeyLength = Cursor.KeyLength();
    // Sized from the cursor's own fields: a BLOB's data item must be as long
    // as the length its field announces.
    const TPackedRecordRequest Wanted = ReadPackedRecordRequest(Request(), RecordSize, KeyLength, PackedShapes(Cursor));
    CheckCursorRight(*this, Cursor, Update ? drUpdate : drInsert);
    TOwnedSlots Owned(TRecordBlock{1, Wanted.Record, Wanted.Bookmark});
    if (Update)
        Cursor.UpdateRecordBlock({&Wanted.Packed, 1}, Owned.Slots);
    else
        Cursor.AddRecordBlock({&Wanted.Packed, 1}, Owned.Slots);
    TPackedRecordReply Answer;
    Answer.State = CursorStateOf(Cursor);
    Answer.Written = Owned.Slots.Count;
    Answer.Record = Owned.Records;
    Answer.Bookmark = Owned.Bookmarks;
    SetReplyCode(0);
    BeginReply();
    WritePackedRecordReply(Reply(), Answer);
    EncodeReply();
}

void TServerThread::HandleDeleteRecordBlock() {
    const TBlockCursor Use(*this);
    TDataCursor& Cursor = *Use;
    const std::uint32_t RecordSize = Cursor.GetRecordSize();
    const std::uint16_t KeyLength = Cursor.KeyLength();
    const TRecordBlockRequest Wanted = ReadRecordBlockRequest(Request(), RecordSize, KeyLength);
    CheckCursorRight(*this, Cursor, drDelete);
    TOwnedSlots Owned(Wanted.Block);
    const std::int32_t Offered = Owned.Slots.Count;
    Cursor.DeleteRecordBlock(Owned.Slots);
    SetReplyCode(0);
    BeginReply();
    WriteDeleteBlockReply(Reply(), CursorStateOf(Cursor), Owned.Slots.Count, Owned.Records, RecordSize, Offered);
    EncodeReply();
}

}  // namespace rezezo
