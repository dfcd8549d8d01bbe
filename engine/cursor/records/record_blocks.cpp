// Record-block reads and writes: many records of the view per call, for a
// server that answers its clients' block requests with one reply.
#include "engine/cursor/records/record_blocks.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_bracket.h"

namespace rezezo {

// Both spans must match Count exactly, because the slot accessors cut them with subspan and leave
// the bounds to the caller. The negative test comes first: cast to size_t, -1 would become a huge
// number.
void TDataCursor::CheckSlots(const TRecordSlots& Slots) const {
    // The spans usually come straight from a request's items: a count that
    // disagrees with them is a damaged request, never a reason to read or
    // write past a slot.
    if (Slots.Count < 0 || Slots.Records.size() != std::size_t(Slots.Count) * RecordSize ||
        Slots.Bookmarks.size() != std::size_t(Slots.Count) * KeyLength())
        RaiseCursorError(REZEZO_UNCOMPRESS);
}

// Copies the record the cursor stands on, with its bookmark, into one slot; CurrentRecord must
// already hold that record.
void TDataCursor::FillSlot(TRecordSlots& Slots, std::int32_t Slot) {
    const std::span<std::uint8_t> Record = Slots.Record(Slot, RecordSize);
    std::memcpy(Record.data(), CurrentRecord->Data.get(), RecordSize);
    std::vector<std::uint8_t> Bookmark;
    GetBookmark(Bookmark);
    const std::span<std::uint8_t> Target = Slots.Bookmark(Slot, KeyLength());
    // The shorter length bounds the copy: a longer bookmark is cut at the slot's edge, a shorter
    // one leaves the slot's last bytes as they were.
    std::copy_n(Bookmark.begin(), std::min(Bookmark.size(), Target.size()), Target.begin());
}

namespace {

void ZeroSlot(TRecordSlots& Slots, std::int32_t Slot, std::size_t RecordSize, std::size_t KeyLength) {
    std::ranges::fill(Slots.Record(Slot, RecordSize), std::uint8_t{0});
    std::ranges::fill(Slots.Bookmark(Slot, KeyLength), std::uint8_t{0});
}

// A block write's outcome for one slot, in the prefix of its record.
constexpr std::uint8_t SlotDone = 0;
// No record was had from the bookmark. DeleteRecordBlock also leaves this status on a record it
// has deleted, and there the code tells the two apart: REZEZO_NONE against REZEZO_KEYORRECDELETED.
constexpr std::uint8_t SlotMissing = 1;
constexpr std::uint8_t SlotFailed = 2;

// Copies the whole of Work over the slot's record, not just the prefix, so the caller must first
// put into Work the bytes that are to go back: a record, the token or zeros.
void ReportSlot(TDataCursor& Cursor, TRecord& Work, std::span<std::uint8_t> Target, std::uint8_t Status,
                TErrorCode Code) {
    Cursor.SetRecordStatus(Work, Status);
    Cursor.SetRecordErrorCode(Work, Code);
    std::memcpy(Target.data(), Work.Data.get(), Target.size());
}

void ZeroRecord(TRecord& Work, std::size_t RecordSize) { std::fill_n(Work.Data.get(), RecordSize, std::uint8_t{0}); }

}  // namespace

// Fills slots from the front and steps the cursor before each read, so callers place it one record
// before the first they want. A full block leaves the cursor on its last record, from where the
// next block goes on. With no slots offered nothing moves and the result is REZEZO_NONE.
TErrorCode TDataCursor::ReadForwardBlock(TRecordSlots& Slots) {
    const std::int32_t Offered = Slots.Count;
    for (std::int32_t Slot = 0; Slot < Offered; ++Slot) {
        if (Bof_)
            MoveFirst();
        else if (!Eof_)
            MoveBy(1);
        ReadCurrentRecord(TReadDirection::Forward);
        SkipFiltered(TReadDirection::Forward);
        // Tested after SkipFiltered, so an end met while passing over filtered records stops the
        // block too. With 50 slots and 20 records, slot 20 is zeroed, Count becomes 20 and slots
        // 21 to 49 are not touched.
        if (Eof_) {
            ZeroSlot(Slots, Slot, RecordSize, KeyLength());
            Slots.Count = Slot;
            return REZEZO_EOF;
        }
        FillSlot(Slots, Slot);
    }
    return REZEZO_NONE;
}

// Fills from the last slot down, so a full block stands in view order although the cursor walks
// backwards. Past the end, the first step is MoveLast and the last record is read first.
TErrorCode TDataCursor::ReadBackwardBlock(TRecordSlots& Slots) {
    const std::int32_t Offered = Slots.Count;
    for (std::int32_t Slot = Offered - 1; Slot >= 0; --Slot) {
        if (Eof_)
            MoveLast();
        else if (!Bof_)
            MoveBy(-1);
        ReadCurrentRecord(TReadDirection::Backward);
        SkipFiltered(TReadDirection::Backward);
        if (!Bof_) {
            FillSlot(Slots, Slot);
            continue;
        }
        // With 50 slots and 20 records the stop is at slot 29, so Filled is 50 - 1 - 29 = 20, and
        // slots 30 to 49 move to 0 to 19.
        const std::int32_t Filled = Offered - 1 - Slot;
        const std::size_t Keys = KeyLength();
        // The records read lie behind the stop; they go to the front, and
        // the slots they leave are cleared so that no record stands twice.
        const auto MoveToFront = [&](std::span<std::uint8_t> All, std::size_t Size) {
            const std::size_t From = std::size_t(Slot + 1) * Size;
            // Source and target overlap once more than half of the slots are filled, hence
            // memmove: with 13 of 20 filled, slots 7 to 19 move onto 0 to 12.
            std::memmove(All.data(), All.data() + From, std::size_t(Filled) * Size);
            std::fill(All.begin() + std::ptrdiff_t(std::size_t(Filled) * Size), All.end(), std::uint8_t{0});
        };
        MoveToFront(Slots.Records, RecordSize);
        MoveToFront(Slots.Bookmarks, Keys);
        Slots.Count = Filled;
        return REZEZO_BOF;
    }
    return REZEZO_NONE;
}

TErrorCode TDataCursor::ReadFirstRecordBlock(TRecordSlots& Slots) {
    if (IsRemote()) return RemoteReadBlock(REQUEST_READFIRSTRECORDBLOCK, 0, {}, false, Slots);
    CheckSlots(Slots);
    TErrorCode Code = REZEZO_NONE;
    WithinRead([&] {
        // First, then back one: the cursor stands before the view, and the opening step of
        // ReadForwardBlock lands on the first record, not the second.
        MoveFirst();
        MoveBy(-1);
        Code = ReadForwardBlock(Slots);
    });
    return Code;
}

TErrorCode TDataCursor::ReadLastRecordBlock(TRecordSlots& Slots) {
    if (IsRemote()) return RemoteReadBlock(REQUEST_READLASTRECORDBLOCK, 0, {}, false, Slots);
    CheckSlots(Slots);
    TErrorCode Code = REZEZO_NONE;
    WithinRead([&] {
        // One step past the last record, so that ReadBackwardBlock steps back onto it.
        MoveLast();
        MoveBy(1);
        Code = ReadBackwardBlock(Slots);
    });
    return Code;
}

TErrorCode TDataCursor::ReadNextRecordBlock(TRecordSlots& Slots) {
    if (IsRemote()) return RemoteReadBlock(REQUEST_READNEXTRECORDBLOCK, 0, {}, false, Slots);
    CheckSlots(Slots);
    TErrorCode Code = REZEZO_NONE;
    WithinRead([&] { Code = ReadForwardBlock(Slots); });
    return Code;
}

TErrorCode TDataCursor::ReadPriorRecordBlock(TRecordSlots& Slots) {
    if (IsRemote()) return RemoteReadBlock(REQUEST_READPRIORRECORDBLOCK, 0, {}, false, Slots);
    CheckSlots(Slots);
    TErrorCode Code = REZEZO_NONE;
    WithinRead([&] { Code = ReadBackwardBlock(Slots); });
    return Code;
}

TErrorCode TDataCursor::ReadAbsoluteRecordBlock(std::int32_t RecNo, TRecordSlots& Slots) {
    if (IsRemote()) return RemoteReadBlock(REQUEST_READABSOLUTERECORDBLOCK, RecNo, {}, false, Slots);
    CheckSlots(Slots);
    // RecNo counts from 1 and names the record before the block: with 10 the cursor goes to the
    // tenth record and slot 0 gets the eleventh.
    if (!(Options.ResultCursor && Options.SourceCursor)) {
        SetToRecNo(RecNo);
        TErrorCode Code = REZEZO_NONE;
        WithinRead([&] { Code = ReadForwardBlock(Slots); });
        return Code;
    }
    TErrorCode Code = REZEZO_NONE;
    WithinRead([&] {
        // A live result has no positions to go to by number: it is walked,
        // from the nearer end.
        const std::int32_t Count = GetRecordCount();
        // Both branches stop on record RecNo. With Count 20, RecNo 15 goes to record 20 and back
        // 5; RecNo 3 goes to record 1 and forward 2.
        if (RecNo > Count / 2) {
            MoveLast();
            MoveBy(RecNo - Count);
        } else {
            MoveFirst();
            MoveBy(RecNo - 1);
        }
        Code = ReadForwardBlock(Slots);
    });
    return Code;
}

TErrorCode TDataCursor::ReadBookmarkRecordBlock(std::int32_t Offset, std::span<const std::uint8_t> Bookmark,
                                                bool Return, TRecordSlots& Slots) {
    if (IsRemote()) return RemoteReadBlock(REQUEST_READBOOKMARKRECORDBLOCK, Offset, Bookmark, Return, Slots);
    CheckSlots(Slots);
    // A bookmark that is not found gives an empty block, and Return then has no effect.
    if (!SetToBookmark(Bookmark, false)) {
        Slots.Count = 0;
        return REZEZO_EOF;
    }
    TErrorCode Code = REZEZO_NONE;
    WithinRead([&] {
        // One less than Offset, because ReadForwardBlock steps before it reads. Offset 0 puts the
        // bookmark's own record in slot 0, and 3 puts the third record after it there.
        MoveBy(Offset - 1);
        // With Eof_ still set, ReadForwardBlock would leave out its first step.
        Eof_ = false;
        Code = ReadForwardBlock(Slots);
    });
    if (Return) SetToBookmark(Bookmark, true);
    return Code;
}

void TDataCursor::RefreshRecordBlock(TRecordSlots& Slots) {
    if (IsRemote()) return RemoteRefreshBlock(Slots);
    CheckSlots(Slots);
    if (!StrictChangeDetection()) Refresh();
    const std::unique_ptr<TRecord> Work = OpenTable().AllocRecord();
    for (std::int32_t Slot = 0; Slot < Slots.Count; ++Slot) {
        std::uint8_t Status = SlotMissing;
        TErrorCode Code = REZEZO_KEYORRECDELETED;
        try {
            if (SetToBookmark(Slots.Bookmark(Slot, KeyLength()), false) &&
                GetCurRecord(*Work, false) == REZEZO_NONE) {
                // FillSlot is needed for the bookmark; the record it copies is overwritten by
                // ReportSlot below with Work, which GetCurRecord filled.
                FillSlot(Slots, Slot);
                Status = SlotDone;
                Code = REZEZO_NONE;
            }
        } catch (...) {
            Status = SlotFailed;
            Code = TDataEngine::ExceptionErrorCode(std::current_exception());
        }
        // Only a record read now is worth sending: anything else is zeroed
        // rather than passed back as if it were current.
        if (Status != SlotDone) ZeroRecord(*Work, RecordSize);
        ReportSlot(*this, *Work, Slots.Record(Slot, RecordSize), Status, Code);
    }
}

// Each slot succeeds or fails alone, and the loop goes on after a refusal. Count comes out as the
// number deleted, so the deleted slots need not be the first ones.
void TDataCursor::DeleteRecordBlock(TRecordSlots& Slots) {
    if (IsRemote()) return RemoteDeleteBlock(Slots);
    CheckSlots(Slots);
    const std::unique_ptr<TRecord> Work = OpenTable().AllocRecord();
    const std::int32_t Offered = Slots.Count;
    Slots.Count = 0;
    for (std::int32_t Slot = 0; Slot < Offered; ++Slot) {
        const std::span<std::uint8_t> Target = Slots.Record(Slot, RecordSize);
        std::uint8_t Status = SlotMissing;
        TErrorCode Code = REZEZO_KEYORRECDELETED;
        bool Deleted = false;
        try {
            if (SetToBookmark(Slots.Bookmark(Slot, KeyLength()), false)) {
                // The slot's record is the caller's token: a record changed
                // since the caller read it is refused.
                std::memcpy(Work->Data.get(), Target.data(), RecordSize);
                DeleteRecord(*Work, true);
                Deleted = true;
                Code = REZEZO_NONE;
                ++Slots.Count;
            }
        } catch (...) {
            Status = SlotFailed;
            Code = TDataEngine::ExceptionErrorCode(std::current_exception());
        }
        // After a refusal the slot's own bytes are taken again, so the caller gets its token back
        // whatever DeleteRecord did to Work.
        if (Status == SlotFailed)
            std::memcpy(Work->Data.get(), Target.data(), RecordSize);
        else if (!Deleted)
            ZeroRecord(*Work, RecordSize);
        ReportSlot(*this, *Work, Target, Status, Code);
        // Stepping back is no part of the record's outcome: a failure here
        // is the cursor's and raises.
        if (Deleted) WithinRead([&] { MoveBy(-1); });
    }
}

// Checks the whole batch before WritePackedBlock writes its first record, so a damaged request
// leaves no part of itself in the table.
void TDataCursor::CheckPacked(std::span<const TPackedRecord> Packed, const TRecordSlots& Slots) const {
    CheckSlots(Slots);
    if (Packed.size() != std::size_t(Slots.Count)) RaiseCursorError(REZEZO_UNCOMPRESS);
    for (const TPackedRecord& Record : Packed) {
        if (Record.Fields.size() != FieldDescs.size()) RaiseCursorError(REZEZO_UNCOMPRESS);
        for (std::size_t n = 0; n < FieldDescs.size(); ++n) {
            const TPackedField& Field = Record.Fields[n];
            const bool Blob = FieldDescs[n]->EngineDataType() == TypeBLOB;
            // PutField gets a bare pointer without a length, so a value of another size must stop
            // here. A BLOB's size must fit the int32 that ApplyPacked casts it to.
            if (Blob ? !Field.Value.empty() || Field.Blob.size() > std::size_t(INT32_MAX)
                     : Field.HasValue && Field.Value.size() != FieldDescs[n]->PhysicalSize())
                RaiseCursorError(REZEZO_UNCOMPRESS);
        }
    }
}

// BLOBs opened here are still open on Record when this returns; WritePackedBlock lets go of them
// with FreeRecordBlobs after a write, or DropRecordBlobs after a failure.
void TDataCursor::ApplyPacked(const TPackedRecord& Packed, TRecord& Record) {
    for (int Number = 1; Number <= int(FieldDescs.size()); ++Number) {
        const TPackedField& Field = Packed.Fields[std::size_t(Number - 1)];
        if (FieldDescs[std::size_t(Number - 1)]->EngineDataType() != TypeBLOB) {
            PutField(Number, Record, Field.HasValue ? Field.Value.data() : nullptr);
            continue;
        }
        std::int32_t Size = 0;
        OpenBlob(Number, Record, BlobModeReadWrite, false, true, Size);
        // Cut to nothing before the new bytes go in, so that an update to a shorter text keeps no
        // tail of the old one.
        TruncateBlob(Number, Record, 0, false);
        // A BLOB without a value is stored empty, whatever bytes came with it.
        if (Field.HasValue && !Field.Blob.empty())
            PutBlob(Number, Record, 0, Field.Blob.data(), std::int32_t(Field.Blob.size()), false);
    }
}

void TDataCursor::WritePackedBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots, bool Update) {
    CheckPacked(Packed, Slots);
    const std::unique_ptr<TRecord> Work = OpenTable().AllocRecord();
    const std::int32_t Offered = Slots.Count;
    Slots.Count = 0;
    for (std::int32_t Slot = 0; Slot < Offered; ++Slot) {
        const std::span<std::uint8_t> Target = Slots.Record(Slot, RecordSize);
        std::uint8_t Status = SlotMissing;
        TErrorCode Code = REZEZO_KEYORRECDELETED;
        bool Editing = false;
        try {
            if (Update) {
                if (SetToBookmark(Slots.Bookmark(Slot, KeyLength()), false)) {
                    // The slot's record is the caller's token for the edit.
                    std::memcpy(Work->Data.get(), Target.data(), RecordSize);
                    Editing = GetCurRecord(*Work, true) == REZEZO_NONE;
                }
            } else {
                InitRecord(*Work);
                Editing = true;
            }
            if (Editing) {
                ApplyPacked(Packed[std::size_t(Slot)], *Work);
                if (Update)
                    ModifyRecord(*Work, true, true, false);
                else
                    AppendRecord(*Work, true, true, false, false, false);
                // Cleared as soon as the record is written, so that a failure in the steps below
                // does not cancel an edit that is already over.
                Editing = false;
                FreeRecordBlobs(*Work);
                FillSlot(Slots, Slot);
                Status = SlotDone;
                Code = REZEZO_NONE;
                ++Slots.Count;
            }
        } catch (...) {
            Status = SlotFailed;
            Code = TDataEngine::ExceptionErrorCode(std::current_exception());
            // The record's failure is what the slot reports; tidying up
            // after it must not replace it.
            try {
                DropRecordBlobs(*Work);
                if (Editing) CancelRecord();
            } catch (...) {
            }
        }
        // A record written goes back as it now stands (FillSlot put it in
        // the slot); nothing else is worth sending back.
        if (Status == SlotDone)
            std::memcpy(Work->Data.get(), Target.data(), RecordSize);
        else
            ZeroRecord(*Work, RecordSize);
        ReportSlot(*this, *Work, Target, Status, Code);
    }
}

// An add reads nothing from the slots: FillSlot writes both the new record and its bookmark into
// them.
void TDataCursor::AddRecordBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots) {
    if (IsRemote()) return RemotePackedBlock(Packed, Slots, false);
    WritePackedBlock(Packed, Slots, false);
}

// Each slot must come in with the bookmark and the record as the caller last read them; the first
// finds the record, the second is the token for its edit.
void TDataCursor::UpdateRecordBlock(std::span<const TPackedRecord> Packed, TRecordSlots& Slots) {
    if (IsRemote()) return RemotePackedBlock(Packed, Slots, true);
    WritePackedBlock(Packed, Slots, true);
}

// In step, the client's position is ignored. Otherwise its edge flags are taken even if both stand
// on the same record, and the cursor moves only when the bookmarks differ.
void TDataCursor::SyncClientPosition(std::span<const std::uint8_t> Bookmark, bool ClientBof, bool ClientEof) {
    if (InStep) return;
    Bof_ = ClientBof;
    Eof_ = ClientEof;
    InStep = true;
    std::vector<std::uint8_t> Current;
    GetBookmark(Current);
    if (CompareBookmarks(Current, Bookmark) != 0) SetToBookmark(Bookmark, true);
}

}  // namespace rezezo
