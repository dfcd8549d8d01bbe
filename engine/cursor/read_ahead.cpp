// How many records the data file should read at once for this cursor: the
// run of records the next moves will read, so that a walk costs one system
// call per run rather than one per record.
#include <algorithm>

#include "engine/core/tables/index_page.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

std::uint32_t TDataCursor::GetReadAheadCount(std::uint32_t Count, TReadDirection Direction) {
    std::uint32_t Result = 1;
    if (ScanRecordsLeft > 0 && Direction == TReadDirection::Forward) {
        Result = std::min(Count, ScanRecordsLeft);
    } else if (IndexNumber == NoIndex) {
        Result = GetPhysicalReadAhead(Count, Direction);
    } else if (Direction != TReadDirection::None && Count > 1 && CurrentPage != nullptr && EntryNumber >= 1 &&
               EntryNumber <= CurrentPage->GetEntryCount()) {
        Result = CountConsecutiveRecords(*CurrentPage, Count, EntryNumber,
                                         Direction == TReadDirection::Backward ? -1 : 1);
    }
    Result = std::max<std::uint32_t>(Result, 1);
    ++ReadAheadAsked;
    ReadAheadTotal += Result;
    return Result;
}

void TDataCursor::GetScatteredReadAhead(std::uint32_t Number, std::uint32_t Limit, TReadDirection Direction,
                                        std::vector<std::uint32_t>& Units) {
    if (ScanRecordsLeft > 0 || Direction == TReadDirection::None) return;
    const bool Forward = Direction == TReadDirection::Forward;
    if (IndexNumber == NoIndex) {
        // In record order the set names what the next moves read: a join's
        // target walks a set spread over the whole file (a customer's lines
        // lie anywhere), so its physical window is a record or two and each
        // further record would be a read call of its own.
        if (FilterSet == nullptr || PhysicalRecordNumber != std::int32_t(Number)) return;
        Limit = std::min(Limit, ScatterBudget);
        ScatterBudget = std::max<std::uint32_t>(1, std::min<std::uint32_t>(ScatterBudget, 1u << 30) * 2);
        for (std::int32_t At = std::int32_t(Number); Limit > 0; --Limit) {
            if (!(Forward ? FilterSet->FindNextRecord(At, 1) : FilterSet->FindPriorRecord(At, 1))) return;
            Units.push_back(std::uint32_t(At));
        }
        return;
    }
    // Only a move's own read of the entry it stands on: the leaf in hand
    // names what the next moves read, as far as it reaches.
    if (CurrentPage == nullptr || !CurrentPage->IsLeaf()) return;
    const std::uint32_t Count = CurrentPage->GetEntryCount();
    if (EntryNumber < 1 || EntryNumber > Count || CurrentPage->GetEntryPointer(EntryNumber) != Number) return;
    Limit = std::min(Limit, ScatterBudget);
    ScatterBudget = std::max<std::uint32_t>(1, std::min<std::uint32_t>(ScatterBudget, 1u << 30) * 2);
    for (std::uint32_t i = Forward ? EntryNumber + 1u : EntryNumber - 1u; i >= 1 && i <= Count && Limit > 0;
         i = Forward ? i + 1 : i - 1) {
        // Past the range nothing more is read; outside the filtered set a
        // record is passed over.
        if (RangeActive_ && (Forward ? AboveRangeEnd(*CurrentPage, i) : BelowRangeStart(*CurrentPage, i))) return;
        const std::uint32_t Record = CurrentPage->GetEntryPointer(i);
        if (FiltersActive_ && !FilterSet->TestRecord(std::int32_t(Record))) continue;
        Units.push_back(Record);
        --Limit;
    }
}

std::uint32_t TDataCursor::GetPhysicalReadAhead(std::uint32_t Count, TReadDirection Direction) const {
    if (Direction == TReadDirection::None || Count <= 1 || FilterSet == nullptr) return 1;
    const bool Forward = Direction == TReadDirection::Forward;
    // A short run of records outside the set is cheaper to read through
    // than to end the window at; a long one is not.
    const std::int64_t Gap = Count / 4;
    std::int32_t At = PhysicalRecordNumber;
    std::uint32_t Span = 1;
    while (Span < Count) {
        std::int32_t Next = At;
        if (!(Forward ? FilterSet->FindNextRecord(Next, 1) : FilterSet->FindPriorRecord(Next, 1))) break;
        const std::int64_t Distance = Forward ? std::int64_t(Next) - At : std::int64_t(At) - Next;
        if (Distance - 1 > Gap || Span + Distance > Count) break;
        Span += std::uint32_t(Distance);
        At = Next;
    }
    return Span;
}

}  // namespace rezezo
