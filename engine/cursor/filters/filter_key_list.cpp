// The filters' sorted key list: for a small filtered set in index order
// the cursor moves from listed key to listed key instead of stepping the
// B-tree over long runs of hidden entries. A listed key whose record is
// gone (deleted by another session since the list was built) leaves the
// list and the sets, and the move goes on to the next listed key.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/core/data_engine.h"
#include "engine/core/tables/data_file.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/read_bracket.h"

namespace rezezo {

namespace {

// Refreshes after which a walk gives up the list for the B-tree, which
// handles a changing table by itself.
constexpr int MaxListRestarts = 8;

}  // namespace

bool TDataCursor::InKeyListMode() const {
    return FiltersActive_ && IndexNumber != NoIndex && !FilterKeys.empty() && FilterKeysIndex == IndexNumber;
}

void TDataCursor::ClearFilterKeyList() {
    FilterKeys.clear();
    FilterKeyRecords.clear();
    FilterKeyPosition = 0;
    FilterKeyGone = false;
}

void TDataCursor::BuildFilterKeyList() {
    // A list left from filters now off would only be stale.
    ClearFilterKeyList();
    if (!FiltersActive_) return;
    const std::uint32_t Physical = GetPhysicalRecordCount();
    if (Physical == 0 || IndexNumber == NoIndex || RangeActive_ || FilteredCount <= 0) return;
    if (double(FilteredCount) / double(Physical) * 100.0 > double(Engine().TableFilterIndexThreshhold)) return;
    FilterKeysIndex = IndexNumber;
    TEndReadGuard End(*this);
    std::vector<std::pair<std::unique_ptr<TKeyEntry>, std::int32_t>> Entries;
    for (std::int32_t Number = 0; FilterSet->FindNextRecord(Number, 1);) {
        TRecord* Record = PinFilterRecord(Number);
        // A record deleted since the set was built has no key to list.
        if (Record->GetStatus() != record_layout::StatusDeleted) {
            auto Entry = std::make_unique<TKeyEntry>();
            Entry->Owner = this;
            try {
                BuildKey(*Record, Entry->Key.data());
            } catch (...) {
                ReleaseRecordBuffer(Record);
                throw;
            }
            Entries.emplace_back(std::move(Entry), Number);
        }
        ReleaseRecordBuffer(Record);
    }
    std::sort(Entries.begin(), Entries.end(),
              [](const auto& A, const auto& B) { return CompareKeyEntries(*A.first, B.first->Key.data()) < 0; });
    for (auto& E : Entries) {
        FilterKeys.push_back(std::move(E.first));
        FilterKeyRecords.push_back(E.second);
    }
}

bool TDataCursor::FindInKeyList(const std::uint8_t* Key, std::int32_t& Index) const {
    std::int32_t Low = 0;
    std::int32_t High = std::int32_t(FilterKeys.size()) - 1;
    Index = 0;
    while (Low <= High) {
        const std::int32_t Probe = (Low + High) / 2;
        const int Order = CompareKeyEntries(*FilterKeys[std::size_t(Probe)], Key);
        if (Order == 0) {
            Index = Probe;
            return true;
        }
        if (Order < 0) {
            Low = Probe + 1;
            Index = Low;
        } else {
            High = Probe - 1;
            Index = Probe;
        }
    }
    return false;
}

void TDataCursor::EraseFilterKey(std::size_t Index) {
    FilterKeys.erase(FilterKeys.begin() + std::ptrdiff_t(Index));
    FilterKeyRecords.erase(FilterKeyRecords.begin() + std::ptrdiff_t(Index));
    // The position keeps naming the entry it stood on; when that one goes,
    // it stands between its neighbours.
    if (std::int32_t(Index) < FilterKeyPosition)
        --FilterKeyPosition;
    else if (std::int32_t(Index) == FilterKeyPosition)
        FilterKeyGone = true;
}

void TDataCursor::ForgetListedRecord(std::int32_t Number) {
    const auto At = std::find(FilterKeyRecords.begin(), FilterKeyRecords.end(), Number);
    if (At != FilterKeyRecords.end()) EraseFilterKey(std::size_t(At - FilterKeyRecords.begin()));
}

void TDataCursor::DropListedRecord(std::size_t Index) {
    const std::int32_t Number = FilterKeyRecords[Index];
    EraseFilterKey(Index);
    if (RangeInForce()) FilterWorkSet->ClearRecord(Number);
    for (const auto& F : Filters)
        if (F->Active) F->ForgetRecord(Number);
    FilterSet->ClearRecord(Number);
    RecalcFilteredRecords();
}

void TDataCursor::RemoveFromFilterKeyList(const TRecord& Record) {
    if (FilterKeys.empty()) return;
    std::vector<std::uint8_t> Key(KeyImageSize, 0);
    BuildKey(Record, Key.data());
    std::int32_t Index = 0;
    if (FindInKeyList(Key.data(), Index)) EraseFilterKey(std::size_t(Index));
}

void TDataCursor::UpdateFilterKeyList(std::int32_t Number, const TRecord& NewRecord, const TRecord* OldRecord) {
    if (FilterKeys.empty()) return;
    (void)OldRecord;
    // The record's own entry, found by its number: its old key may no
    // longer be buildable.
    std::unique_ptr<TKeyEntry> Entry;
    const auto At = std::find(FilterKeyRecords.begin(), FilterKeyRecords.end(), Number);
    if (At != FilterKeyRecords.end()) {
        const std::size_t Index = std::size_t(At - FilterKeyRecords.begin());
        Entry = std::move(FilterKeys[Index]);
        EraseFilterKey(Index);
    } else {
        Entry = std::make_unique<TKeyEntry>();
        Entry->Owner = this;
    }
    if (FilteredCount <= 0 || !FilterSet->TestRecord(Number)) return;
    Entry->Key.fill(0);
    BuildKey(NewRecord, Entry->Key.data());
    std::int32_t Index = 0;
    (void)FindInKeyList(Entry->Key.data(), Index);
    FilterKeys.insert(FilterKeys.begin() + Index, std::move(Entry));
    FilterKeyRecords.insert(FilterKeyRecords.begin() + Index, Number);
    if (Index <= FilterKeyPosition && !FilterKeys.empty()) ++FilterKeyPosition;
}

// ---- Moves over the list ----

bool TDataCursor::StandOnListKey(std::int32_t Position, std::int32_t Direction) {
    bool Reversed = false;
    for (int Restarts = 0;;) {
        if (!InKeyListMode()) return false;
        const std::int32_t Size = std::int32_t(FilterKeys.size());
        if (Position < 0 || Position >= Size) {
            if (Reversed) {
                SetEmpty();
                return true;
            }
            // Nothing further this way: the nearest listed key the other
            // way, at this edge.
            Reversed = true;
            Position = Position < 0 ? 0 : Size - 1;
            Direction = -Direction;
            continue;
        }
        bool Restart = false;
        if (GotoListKey(FilterKeys[std::size_t(Position)]->Key.data(), Restart)) {
            FilterKeyPosition = Position;
            FilterKeyGone = false;
            if (Reversed) (Direction > 0 ? Bof_ : Eof_) = true;
            return true;
        }
        if (Bof_ && Eof_ && GetRecordCount() == 0) return true;
        if (Restart) {
            // The table changed under the walk: sets and list first.
            if (++Restarts > MaxListRestarts) return false;
            RecalcRange();
            continue;
        }
        DropListedRecord(std::size_t(Position));
        if (Direction < 0) --Position;
    }
}

bool TDataCursor::MoveInKeyList(std::int32_t N) {
    const std::int64_t Size = std::int64_t(FilterKeys.size());
    std::int64_t Target = std::int64_t(FilterKeyPosition) + N;
    // From a position whose entry is gone the next entry already stands
    // there.
    if (FilterKeyGone && N > 0) --Target;
    const bool Below = Target < 0;
    const bool Past = Target >= Size;
    Target = std::clamp<std::int64_t>(Target, 0, std::max<std::int64_t>(Size - 1, 0));
    if (!StandOnListKey(std::int32_t(Target), N > 0 ? 1 : -1)) return false;
    if (Bof_ && Eof_) return true;
    if (Below) {
        Bof_ = true;
        Eof_ = false;
    } else if (Past) {
        Eof_ = true;
        Bof_ = false;
    }
    return true;
}

bool TDataCursor::GotoRecNoInKeyList(std::int32_t RecNo) {
    std::int32_t Low = 0;
    std::int32_t High = std::int32_t(FilterKeys.size()) - 1;
    while (Low <= High) {
        const std::int32_t Probe = (Low + High) / 2;
        if (!StandOnListKey(Probe, 1)) return false;
        if (Bof_ && Eof_) return true;
        const std::int32_t Stood = FilterKeyPosition;
        const std::int32_t At = RecordNumber - RangeFirst_ + 1;
        if (At == RecNo) return true;
        High = std::min(High, std::int32_t(FilterKeys.size()) - 1);
        if (At < RecNo)
            Low = Stood + 1;
        else
            High = Stood - 1;
    }
    // No listed record has that number: the next one after it, as a
    // nearest search stands; before the first at BOF, after the last at EOF.
    const std::int32_t Size = std::int32_t(FilterKeys.size());
    if (Low >= Size) {
        if (!StandOnListKey(Size - 1, -1)) return false;
        if (!(Bof_ && Eof_)) Eof_ = true;
        return true;
    }
    if (!StandOnListKey(Low, 1)) return false;
    if (!(Bof_ && Eof_) && Low == 0) {
        Bof_ = true;
        Eof_ = false;
    }
    return true;
}

}  // namespace rezezo
