// Where a cursor stands in its view and reading the record it stands on:
// physical order over the filtered record set, the read-and-skip sequences
// of the public moves, following another cursor, and finding the position
// again after a change. The index walks themselves are index_navigation's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/tables/data_file.h"
#include "engine/core/tables/index_page.h"
#include "engine/cursor/data_cursor.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/read_bracket.h"

namespace rezezo {

// ---- Physical order ----

void TDataCursor::MovePhysical(bool First) {
    if (GetRecordCount() == 0) {
        SetEmpty();
        return;
    }
    // The searches look beyond the position they are given, so they start just outside the set:
    // with 10 records, 0 for the first and 11 for the last.
    std::int32_t Position = First ? 0 : FilterSet->GetRecordCount() + 1;
    const bool Found = First ? FilterSet->FindNextRecord(Position, 1) : FilterSet->FindPriorRecord(Position, 1);
    if (!Found) {
        // Every record of the set was met deleted since it was built.
        SetEmpty();
        return;
    }
    Bof_ = Eof_ = false;
    // Physical order has no logical record numbers, so the number is held at 0.
    RecordNumber = 0;
    PhysicalRecordNumber = Position;
    ScatterBudget = 0;
}

void TDataCursor::MoveByPhysical(std::int32_t N) {
    if (GetRecordCount() == 0) {
        SetEmpty();
        return;
    }
    // The search works on a copy, so a move that runs off the set leaves the cursor on its record
    // and changes only the edge flags.
    std::int32_t Position = PhysicalRecordNumber;
    const bool Moved =
        N < 0 ? FilterSet->FindPriorRecord(Position, -N) : FilterSet->FindNextRecord(Position, N);
    if (Moved) {
        PhysicalRecordNumber = Position;
        Bof_ = Eof_ = false;
        return;
    }
    Bof_ = N < 0;
    Eof_ = N > 0;
}

void TDataCursor::RepositionPhysical() {
    const std::int32_t Size = FilterSet->GetRecordCount();
    // Starting one before the current number lets the current record itself be found if it is
    // still in the set. From 5, with 5 gone from the set, the search starts at 4 and gives 6. The
    // clamp covers a set that is now shorter than the position.
    std::int32_t Position = std::clamp(PhysicalRecordNumber - 1, 0, Size);
    if (FilterSet->FindNextRecord(Position, 1)) {
        PhysicalRecordNumber = Position;
        return;
    }
    // Nothing stands at or after the old place, so the nearest record before it is taken. With a
    // size of 10 and an old position of 12 the search starts at 11 and can still find 10.
    Position = std::clamp(PhysicalRecordNumber + 1, 1, Size + 1);
    if (FilterSet->FindPriorRecord(Position, 1)) {
        PhysicalRecordNumber = Position;
        return;
    }
    SetEmpty();
}

std::uint32_t TDataCursor::GetPhysicalRecordCount() const { return OpenTable().GetPhysicalRecordCount(); }

// ---- The filter state ----

void TDataCursor::RecalcFiltersActive() {
    // Physical order counts as filtered even without a filter, because its moves walk FilterSet
    // and need it built.
    FiltersActive_ = IndexNumber == NoIndex || HasActiveFilter();
}

bool TDataCursor::HasActiveFilter() const {
    return std::any_of(Filters.begin(), Filters.end(), [](const auto& F) { return F->Active; });
}

void TDataCursor::RecalcFilteredRecords() {
    if (!FiltersActive_) return;
    const std::int32_t Physical = std::int32_t(GetPhysicalRecordCount());
    const std::int32_t Live = std::int32_t(GetTableRecordCount());
    FilterSet->SetRecordCount(Physical);
    if (Physical == 0) {
        FilteredCount = 0;
        return;
    }
    const bool AnyActive = HasActiveFilter();
    if (!AnyActive && IndexNumber != NoIndex) {
        // Filters on in index order without an active filter: the set
        // stays as it was given.
        FilteredCount = std::min(FilterSet->CountRecords(), Live);
        return;
    }
    bool Started = false;
    // With a range in force the work set, which holds the records found within the range, is the
    // base that the filters then narrow.
    if (AnyActive && RangeInForce()) {
        FilterWorkSet->SetRecordCount(Physical);
        FilterSet->Assign(*FilterWorkSet);
        Started = true;
    }
    for (const auto& F : Filters) {
        // An active filter without a record set adds nothing here; RecordPassesFilters still asks
        // it about each record as it is read.
        if (!F->Active || !F->Records) continue;
        F->Records->SetRecordCount(Physical);
        if (Started) {
            FilterSet->And(*F->Records);
        } else {
            // The first set replaces the old contents. Intersecting with them instead would keep
            // out records that an earlier state had excluded.
            FilterSet->Assign(*F->Records);
            Started = true;
        }
    }
    if (!Started) {
        // Every number: the deleted ones cannot be told without reading
        // them, and the count must not read records.
        FilterSet->SetAll();
        FilteredCount = Live;
        return;
    }
    // The set may still hold deleted numbers, so the count is capped by the live records: 9 set
    // with 8 live gives 8.
    FilteredCount = std::min(FilterSet->CountRecords(), Live);
}

// Both bounds are inclusive and compared over the full key length, under the active index's own
// comparison.
bool TDataCursor::KeyWithinRange(const TRecord& Record) {
    std::vector<std::uint8_t> Key(KeyLength());
    BuildKey(Record, Key.data());
    return CompareKeys(Key.data(), RangeStartKey.data(), KeyLength()) >= 0 &&
           CompareKeys(Key.data(), RangeEndKey.data(), KeyLength()) <= 0;
}

bool TDataCursor::RecordPassesFilters(std::int32_t Number, const TRecord& Record) {
    if (GetPhysicalRecordCount() == 0) return false;
    // The status comes first in physical order too: the sets may hold
    // records deleted since they were built.
    if (Record.GetStatus() == record_layout::StatusDeleted) {
        if (FiltersActive_) FilterRecordDeleted(Number);
        return false;
    }
    // The physical moves choose their records from FilterSet, so once the deleted status is ruled
    // out nothing more is tested here.
    if (IndexNumber == NoIndex) return true;
    if (!FiltersActive_) return !RangeActive_ || KeyWithinRange(Record);
    bool Pass = true;
    // The answer is also written into the work set, so that the next RecalcFilteredRecords starts
    // from what the record's key says now.
    if (RangeActive_) {
        const std::int32_t Physical = std::int32_t(GetPhysicalRecordCount());
        FilterWorkSet->SetRecordCount(Physical);
        if (KeyWithinRange(Record)) {
            FilterWorkSet->SetRecord(Number);
        } else {
            FilterWorkSet->ClearRecord(Number);
            Pass = false;
        }
    }
    // Filters on in index order without an active filter means the set was given from outside, and
    // membership in it decides.
    if (!HasActiveFilter()) return Pass && FilterSet->TestRecord(Number);
    // Every filter runs, so that each set learns the record's answer.
    for (const auto& F : Filters)
        if (F->Active && !F->TestRecord(Number, Record)) Pass = false;
    return Pass;
}

// Called once a record has failed, so that later walks pass it by. With an active filter FilterSet
// is rebuilt from the sets behind it, which is why RecordPassesFilters must have updated those
// first. In physical order without a filter the count stays as it is, since it is the live count
// and leaves deleted records out already.
void TDataCursor::ForgetFilteredRecord(std::int32_t Number) {
    if (!FiltersActive_) return;
    FilterSet->ClearRecord(Number);
    ForgetListedRecord(Number);
    if (HasActiveFilter())
        RecalcFilteredRecords();
    else if (IndexNumber != NoIndex)
        FilteredCount = std::min(FilterSet->CountRecords(), std::int32_t(GetTableRecordCount()));
}

// ---- Ranges and writes ----

void TDataCursor::RecalcRange() {
    CalcRangeBounds();
    if (!FiltersActive_) return;
    // A refresh that a set walk itself set off leaves the sets to it.
    if (FilterBuildDepth == 0) ApplyAllFilters();
    // This only combines what the range and filter sets hold, so it has to follow their refresh.
    RecalcFilteredRecords();
    BuildFilterKeyList();
}

// Brings the sets behind FilterSet up to date, but of FilterSet itself only the size. The caller
// must run RecalcFilteredRecords afterwards for the change to reach the view and its count.
void TDataCursor::FilterRecordChanged(std::int32_t Number, const TRecord& Record) {
    if (!FiltersActive_ || GetPhysicalRecordCount() == 0) return;
    const std::int32_t Physical = std::int32_t(GetPhysicalRecordCount());
    FilterSet->SetRecordCount(Physical);
    FilterWorkSet->SetRecordCount(Physical);
    if (RangeInForce()) {
        if (KeyWithinRange(Record))
            FilterWorkSet->SetRecord(Number);
        else
            FilterWorkSet->ClearRecord(Number);
    }
    for (const auto& F : Filters)
        if (F->Active) (void)F->TestRecord(Number, Record);
}

void TDataCursor::FilterRecordDeleted(std::int32_t Number) {
    if (!FiltersActive_ || GetPhysicalRecordCount() == 0) return;
    if (RangeInForce()) FilterWorkSet->ClearRecord(Number);
    for (const auto& F : Filters)
        if (F->Active) F->ForgetRecord(Number);
}

void TDataCursor::RecalcAfterInsert(std::int32_t Number, const TRecord& NewRecord, const TRecord* OldRecord) {
    (void)OldRecord;
    CalcRangeBounds();
    if (!FiltersActive_) return;
    if (!HasActiveFilter()) {
        FilterSet->SetRecordCount(std::int32_t(GetPhysicalRecordCount()));
        // In physical order the new number joins the set and the count is the table's: 8 live
        // records and one added in a freed slot give 9. In index order the given set is only
        // resized and does not take the number in.
        if (IndexNumber == NoIndex) {
            FilterSet->SetRecord(Number);
            FilteredCount = std::int32_t(GetTableRecordCount());
        }
        return;
    }
    FilterRecordChanged(Number, NewRecord);
    RecalcFilteredRecords();
    UpdateFilterKeyList(Number, NewRecord, OldRecord);
}

void TDataCursor::RecalcAfterDelete(std::int32_t Number, const TRecord& Record) {
    // The list entry goes by the record's number, which a deleted record
    // keeps while its key bytes may not.
    (void)Record;
    CalcRangeBounds();
    if (!FiltersActive_) return;
    if (!HasActiveFilter()) {
        FilterSet->ClearRecord(Number);
        FilteredCount = IndexNumber == NoIndex
                            ? std::int32_t(GetTableRecordCount())
                            : std::min(FilterSet->CountRecords(), std::int32_t(GetTableRecordCount()));
        return;
    }
    // The number has to leave the range and filter sets before they are combined, or the rebuild
    // would bring it back.
    FilterRecordDeleted(Number);
    RecalcFilteredRecords();
    ForgetListedRecord(Number);
}

// ---- Reading records ----

void TDataCursor::LoadCurrentRecord(std::int32_t Number, TReadDirection ReadAhead) {
    // A cursor without its table has no record to load into: a move of a
    // closed cursor is refused, never carried out on nothing.
    if (!CurrentRecord) OpenTable();
    // Number 0 stands for no record: the buffer is blanked, and the calculated fields are still
    // computed on the blank record below.
    if (Number == 0) {
        ClearRecord(*CurrentRecord);
        CurrentRecord->Number = 0;
    } else {
        // Only an index entry can name a record past the file's end.
        if (std::uint32_t(Number) > GetPhysicalRecordCount()) RaiseCursorError(REZEZO_INDEXCORRUPT);
        TRecord* Record = nullptr;
        // A failed read is tried once more before the file is reported corrupt.
        if (!GetRecordToCopy(std::uint32_t(Number), Record, ReadAhead) &&
            !GetRecordToCopy(std::uint32_t(Number), Record, ReadAhead))
            RaiseCursorError(REZEZO_FILECORRUPT);
        // The copy is bounded by the smaller of the two sizes, and the buffer is released only
        // after its data and number have been taken.
        std::memcpy(CurrentRecord->Data.get(), Record->Data.get(),
                    std::min(CurrentRecord->DataSize, Record->DataSize));
        CurrentRecord->Number = Record->Number;
        ReleaseRecordBuffer(Record);
    }
    CalcFields(*CurrentRecord);
}

void TDataCursor::ReadCurrentRecord(TReadDirection ReadAhead) {
    LoadCurrentRecord(GetPhysicalRecordNumber(), ReadAhead);
}

// A number outside the file blanks the current record but leaves the position alone. One inside it
// is taken without asking the filters or the range, so the cursor may then stand on a record
// outside its view.
void TDataCursor::ReadRecordByNumber(std::int32_t N) {
    if (N < 1 || std::uint32_t(N) > GetPhysicalRecordCount()) {
        LoadCurrentRecord(0, TReadDirection::None);
        return;
    }
    PhysicalRecordNumber = N;
    Bof_ = Eof_ = false;
    LoadCurrentRecord(N, TReadDirection::Forward);
}

bool TDataCursor::CurrentRecordPasses() {
    const std::int32_t Number = GetPhysicalRecordNumber();
    return Number != 0 && RecordPassesFilters(Number, *CurrentRecord);
}

// Settles the cursor on a record in view, first along Direction, then back the other way; None
// counts as forward. Ahead and Behind refer to the cursor's own flags, so the moves inside the
// loops end them. Going forward over 1, 2, 3 with 3 failing, the step past 3 sets Eof_, the second
// loop steps back to 2, and the cursor stays there with Eof_ set.
void TDataCursor::SkipFiltered(TReadDirection Direction) {
    const bool Forward = Direction != TReadDirection::Backward;
    bool& Ahead = Forward ? Eof_ : Bof_;
    bool& Behind = Forward ? Bof_ : Eof_;
    const std::int32_t Step = Forward ? 1 : -1;
    const TReadDirection Back = Forward ? TReadDirection::Backward : TReadDirection::Forward;
    // Every failing record leaves the set or lies behind the walk, so each
    // loop ends at its edge.
    while (!Ahead) {
        if (CurrentRecordPasses()) return;
        ForgetFilteredRecord(GetPhysicalRecordNumber());
        MoveBy(Step);
        ReadCurrentRecord(Direction);
    }
    while (!Behind) {
        if (CurrentRecordPasses()) {
            // Stepping back onto a record cleared the flag, so it is set again: the view ended in
            // the direction asked for.
            Ahead = true;
            return;
        }
        ForgetFilteredRecord(GetPhysicalRecordNumber());
        MoveBy(-Step);
        ReadCurrentRecord(Back);
    }
    // Neither direction held a passing record, so the view is empty, which both flags together
    // express.
    Bof_ = Eof_ = true;
}

// ---- Public moves ----

void TDataCursor::SetToBegin() {
    if (IsRemote()) return RemoteStateRequest(REQUEST_SETTOBEGIN, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); });
    WithinRead([&] {
        MoveFirst();
        ReadCurrentRecord(TReadDirection::Forward);
        SkipFiltered(TReadDirection::Forward);
        // Stepping back from the first record in view runs into the edge: Bof_ is set while the
        // record stays loaded. The next forward step then gives this record and not the second
        // one.
        MoveBy(-1);
        ReadCurrentRecord(TReadDirection::Backward);
        SkipFiltered(TReadDirection::Backward);
    });
}

void TDataCursor::SetToEnd() {
    if (IsRemote()) return RemoteStateRequest(REQUEST_SETTOEND, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); });
    WithinRead([&] {
        MoveLast();
        ReadCurrentRecord(TReadDirection::Backward);
        SkipFiltered(TReadDirection::Backward);
        MoveBy(1);
        ReadCurrentRecord(TReadDirection::Forward);
        SkipFiltered(TReadDirection::Forward);
    });
}

TErrorCode TDataCursor::StepAndRead(bool Forward, void* Buffer) {
    const TReadDirection Direction = Forward ? TReadDirection::Forward : TReadDirection::Backward;
    TErrorCode Code = REZEZO_NONE;
    WithinRead([&] {
        // From the edge behind it the cursor enters the view at its end.
        if (Forward ? Bof_ : Eof_) {
            if (Forward)
                MoveFirst();
            else
                MoveLast();
        } else {
            MoveBy(Forward ? 1 : -1);
        }
        ReadCurrentRecord(Direction);
        SkipFiltered(Direction);
        // The flag is read after the skip, since filtering can use up the rest of the view. The
        // buffer is filled from the record only when no edge was met.
        if (Forward ? Eof_ : Bof_) Code = Forward ? REZEZO_EOF : REZEZO_BOF;
    });
    if (Code == REZEZO_NONE && Buffer != nullptr) std::memcpy(Buffer, CurrentRecord->Data.get(), RecordSize);
    return ReadResult(Code, Buffer, RecordSize);
}

TErrorCode TDataCursor::GetNextRecord(void* Buffer) {
    if (IsRemote()) return RemoteReadRecord(true, Buffer);
    return StepAndRead(true, Buffer);
}

TErrorCode TDataCursor::GetPriorRecord(void* Buffer) {
    if (IsRemote()) return RemoteReadRecord(false, Buffer);
    return StepAndRead(false, Buffer);
}

bool TDataCursor::SetToRecNo(std::int32_t RecNo) {
    if (IsRemote()) {
        RemoteStateRequest(REQUEST_SETTORECNO, [&](TRemoteItemWriter& W) {
            WriteHandleNumber(W, {RemoteHandle, std::nullopt, std::uint32_t(RecNo)});
        });
        // The state the server answered says where the cursor stands, as a
        // local cursor's own does.
        return IndexNumber != NoIndex && GetRecordNumber() == RecNo;
    }
    WithinRead([&] {
        GotoRecNo(RecNo);
        ReadCurrentRecord(TReadDirection::Forward);
        SkipFiltered(TReadDirection::Forward);
    });
    // A number outside the view leaves the cursor on an edge record, whose own number differs:
    // asking for 5 of 4 records reports 4 and returns false. Physical order has no numbers and
    // returns false.
    return IndexNumber != NoIndex && GetRecordNumber() == RecNo;
}

void TDataCursor::SetToCursor(TDataCursor& Other) {
    if (IsRemote()) {
        if (!Other.IsOpen() || Other.Table() != Table_) RaiseCursorError(REZEZO_RECNOTFOUND);
        return RemoteStateRequest(REQUEST_SETTOCURSOR, [&](TRemoteItemWriter& W) {
            WriteSetToCursor(W, {RemoteHandle, RemotePosition(), Other.RemoteHandle, Other.RemotePosition()});
        });
    }
    if (!Other.IsOpen() || Other.Table() != Table_) RaiseCursorError(REZEZO_RECNOTFOUND);
    bool Found = false;
    WithinRead([&] {
        if (IndexNumber == NoIndex) {
            // A physical bookmark is the record number itself.
            const std::int32_t Number = std::int32_t(Other.GetCurrentRecord().Number);
            Found = Number >= 1 && FilterSet->TestRecord(Number);
            if (Found) {
                RecordNumber = 0;
                PhysicalRecordNumber = Number;
                Bof_ = Eof_ = false;
            }
            ReadCurrentRecord(TReadDirection::None);
            SkipFiltered(TReadDirection::None);
            // The set may still name a deleted record. Reading it then makes SkipFiltered walk to
            // a neighbour, so the number is compared again.
            Found = Found && GetPhysicalRecordNumber() == Number && !(Bof_ && Eof_);
            return;
        }
        const std::uint16_t Length = KeyLength();
        std::vector<std::uint8_t> Key(Length);
        // The key is built from the other cursor's record under this cursor's index, so the two
        // may be in different orders.
        BuildKey(Other.GetCurrentRecord(), Key.data());
        Found = SearchKey(Key.data(), false, false);
        ReadCurrentRecord(TReadDirection::None);
        SkipFiltered(TReadDirection::None);
        if (!Found || (Bof_ && Eof_)) {
            Found = false;
            return;
        }
        // The skip may have left the record that was found, so the key of the record now held is
        // compared with the one sought.
        std::vector<std::uint8_t> Now(Length);
        BuildKey(*CurrentRecord, Now.data());
        Found = CompareKeys(Key.data(), Now.data(), Length) == 0;
    });
    // Raised after the read bracket has ended. The cursor is not put back and stays where the
    // search and the skip left it.
    if (!Found) RaiseCursorError(REZEZO_RECNOTFOUND);
}

// ---- Finding the position again ----

void TDataCursor::RepositionByKey() {
    if (GetRecordCount() == 0) {
        SetEmpty();
        return;
    }
    std::vector<std::uint8_t> Key(KeyLength());
    // The key comes from the record as it was last read, so a record deleted since still leads to
    // its old place and the search ends on a neighbour. The current record must therefore not be
    // reloaded before this.
    BuildKey(*CurrentRecord, Key.data());
    SearchKey(Key.data(), true, true);
}

void TDataCursor::Reposition() {
    // A cursor opened for repair stands nowhere.
    if (!Opened || CurrentRecord == nullptr || IsRemote()) return;
    if (IndexNumber == NoIndex) {
        RecordNumber = 0;
        RepositionPhysical();
    } else {
        RepositionByKey();
    }
    ReadCurrentRecord(TReadDirection::None);
    SkipFiltered(TReadDirection::None);
}

}  // namespace rezezo
