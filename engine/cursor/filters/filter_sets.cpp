// The filters' record sets: the starting set of each active filter, the
// record-by-record walks that build and clean them, and the range's set
// over the active index. The walks give the table's read lock back in
// batches, so that a long build never starves a writer.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/index_page.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/read_bracket.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_token.h"

namespace rezezo {

namespace {

bool HoldsReadLock(const TDataTable* Table) {
    const TDataTableLocks* Slot = Table != nullptr ? Table->Locks.TableLocks : nullptr;
    return Slot != nullptr && (Slot->LockFlags & TDataTableLocks::ReadLocked) != 0;
}

// A comparison, BETWEEN or IN list at the root: its build in All mode
// writes every word of the set (a key range's records after clearing it, or
// the record-by-record walk's own full start), so the set need not be
// filled first. Filling it would write a word for every 32 records of the
// table, and a point lookup's set holds one record.
bool BuildOverwritesSet(const TFilter& Filter) {
    const TExpToken* Root = Filter.Tree;
    if (Filter.IsCallback || Root == nullptr) return false;
    namespace Code = ExpOperatorCode;
    switch (Root->Kind) {
    case TokenKind::CompareOperator:
        return true;
    case TokenKind::BinaryOperator:
        return Root->Code >= Code::Equal && Root->Code <= Code::LessOrEqual;
    case TokenKind::ExtendedBinaryOperator:
        return Root->Code == Code::Between || Root->Code == Code::NotBetween || Root->Code == Code::InList ||
               Root->Code == Code::NotInList;
    default:
        return false;
    }
}

// Puts the cursor's index and physical position back and ends the walk's
// read, also when the walk raises.
class TWalkGuard {
public:
    TWalkGuard(TDataCursor& Cursor, std::uint8_t Index, std::int32_t Physical, std::int32_t& PhysicalSlot,
               int& Depth)
        : Cursor(Cursor), Index(Index), Physical(Physical), PhysicalSlot(PhysicalSlot), Depth(Depth) {
        ++Depth;
    }
    TWalkGuard(const TWalkGuard&) = delete;
    TWalkGuard& operator=(const TWalkGuard&) = delete;
    ~TWalkGuard() {
        --Depth;
        Cursor.SetIndexNumber(Index);
        PhysicalSlot = Physical;
        Cursor.RecalcFiltersActive();
        try {
            Cursor.EndRead();
        } catch (...) {
            // The walk's own error, if any, is the one to report.
        }
    }

private:
    TDataCursor& Cursor;
    std::uint8_t Index;
    std::int32_t Physical;
    std::int32_t& PhysicalSlot;
    int& Depth;
};

}  // namespace

bool TDataCursor::RangeInForce() const { return RangeActive_ && IndexNumber != NoIndex; }

// ---- Starting sets ----

void TDataCursor::ApplyFilter(TFilter& Filter) {
    if (!Filter.Active || !Filter.Records) return;
    const std::int32_t Physical = std::int32_t(GetPhysicalRecordCount());
    if (Physical == 0) return;
    FilterSet->SetRecordCount(Physical);
    TRecordsBitmap& Records = *Filter.Records;
    TFilterBuildMode Mode = TFilterBuildMode::All;
    bool Restricted = false;
    if (RangeInForce()) {
        BuildRangeRecords();
        Records.Assign(*FilterWorkSet);
        Restricted = true;
    } else {
        Records.SetRecordCount(Physical);
        if (!BuildOverwritesSet(Filter)) Records.SetAll();
    }
    if (Filter.OptimizeLevel != 2 && Filter.AfterOthers) {
        for (const auto& Before : Filters) {
            if (Before.get() == &Filter) break;
            if (!Before->Active || !Before->Records) continue;
            Before->Records->SetRecordCount(Physical);
            if (Restricted)
                Records.And(*Before->Records);
            else
                Records.Assign(*Before->Records);
            Restricted = true;
        }
    }
    if (Restricted) Mode = TFilterBuildMode::Restrict;
    Filter.BuildRecords(Mode);
}

void TDataCursor::ApplyAllFilters() {
    for (const auto& F : Filters)
        if (F->Active) ApplyFilter(*F);
}

void TDataCursor::BuildRangeRecords() {
    const std::int32_t Physical = std::int32_t(GetPhysicalRecordCount());
    FilterWorkSet->SetRecordCount(Physical);
    FilterWorkSet->ClearAll();
    if (Physical == 0 || !RangeInForce()) return;
    CollectKeyRange(RangeStartKey.data(), RangeEndKey.data(), *FilterWorkSet);
}

void TDataCursor::CollectKeyRange(const std::uint8_t* StartKey, const std::uint8_t* EndKey, TRecordsBitmap& Bitmap) {
    CollectKeyRange(StartKey, EndKey, Bitmap, nullptr);
}

void TDataCursor::CollectKeyRange(const std::uint8_t* StartKey, const std::uint8_t* EndKey, TRecordsBitmap& Bitmap,
                                  const std::function<bool(const std::uint8_t*)>& Match) {
    TEndReadGuard End(*this);
    // Taken, not borrowed, so that a walk nested in Match allocates its own.
    std::unique_ptr<TPage> Page = RangePage ? std::move(RangePage) : AllocIndexPage();
    struct TGiveBack {
        std::unique_ptr<TPage>& Slot;
        std::unique_ptr<TPage>& Page;
        ~TGiveBack() {
            if (!Slot) Slot = std::move(Page);
        }
    } GiveBack{RangePage, Page};
    for (;;) {
        std::uint32_t Entry = 0;
        bool Empty = false;
        if (!DescendCopy(*Page, Entry, Empty,
                         [&](const TPage& P, std::uint32_t& At) { PageFindFirstGE(P, StartKey, At); }))
            continue;
        if (Empty) return;
        // The leaf reached may end below the start key: its right
        // neighbour then holds the first key in range.
        if (Page->GetEntryCount() == 0) return;
        bool Restart = false;
        if (CompareKeys(Page->GetEntryKey(Entry), StartKey, KeyLength()) < 0 && !NextLeafPage(*Page, Entry, Restart)) {
            if (Restart) continue;
            return;
        }
        CollectRangeRecords(*Page, Bitmap, Restart, Entry, EndKey, Match ? &Match : nullptr);
        if (!Restart) return;
        // The table changed under the walk: collect again from scratch.
        Bitmap.ClearAll();
    }
}

// ---- Record-by-record walks ----

TRecord* TDataCursor::PinFilterRecord(std::int32_t Number) {
    TRecord* Record = nullptr;
    if (!GetRecordBuffer(std::uint32_t(Number), Record, true, TReadDirection::Forward) &&
        !GetRecordBuffer(std::uint32_t(Number), Record, true, TReadDirection::Forward))
        RaiseCursorError(REZEZO_FILECORRUPT);
    return Record;
}

void TDataCursor::WalkFilterCandidates(TRecordsBitmap& Records, TFilterBuildMode Mode,
                                       const std::function<void(TRecord&, std::int32_t)>& Test) {
    TWalkGuard Guard(*this, IndexNumber, PhysicalRecordNumber, PhysicalRecordNumber, FilterBuildDepth);
    SetIndexNumber(NoIndex);
    const std::int32_t Physical = std::int32_t(GetPhysicalRecordCount());
    Records.SetRecordCount(Physical);
    if (Mode == TFilterBuildMode::All) Records.SetAll();
    const std::int32_t Candidates = Mode == TFilterBuildMode::All ? Physical : Records.CountRecords();
    const std::int32_t PerLock = std::max<std::int32_t>(1, Engine().TableMaxReadLockCount);
    const std::int32_t Batch = std::max<std::int32_t>(1, Candidates / PerLock);
    // A writer tries for the lock every TableWriteLockWaitTime ms. A read
    // lock given back and taken again at the next cache miss leaves it a
    // gap of microseconds, which it all but never hits: a batch that held
    // the lock at least that long waits out one of its tries before going
    // on.
    const std::uint16_t WriterWait = Engine().TableWriteLockWaitTime;
    auto BatchStart = std::chrono::steady_clock::now();
    bool GiveWay = false;
    std::int32_t InBatch = 0;
    std::int32_t Number = 0;
    while (Records.FindNextRecord(Number, 1)) {
        if (GiveWay) {
            LockRetrySleep(std::uint16_t(WriterWait + 1));
            GiveWay = false;
            BatchStart = std::chrono::steady_clock::now();
        }
        // Read-ahead follows the walk.
        PhysicalRecordNumber = Number;
        TRecord* Record = PinFilterRecord(Number);
        struct TRelease {
            TDataCursor& Cursor;
            TRecord* Record;
            ~TRelease() { Cursor.ReleaseRecordBuffer(Record); }
        } Release{*this, Record};
        if (Record->GetStatus() == record_layout::StatusDeleted)
            Records.ClearRecord(Number);
        else
            Test(*Record, Number);
        if (++InBatch >= Batch) {
            InBatch = 0;
            const bool Held = HoldsReadLock(Table_);
            EndRead();
            GiveWay = Held && std::chrono::steady_clock::now() - BatchStart >= std::chrono::milliseconds(WriterWait);
            BatchStart = std::chrono::steady_clock::now();
        }
    }
}

void TDataCursor::TestRecordsOneByOne(TRecordsBitmap& Records, TExpToken* Tree, TFilterCallback Callback,
                                      void* CallbackOwner, TFilterBuildMode Mode) {
    WalkFilterCandidates(Records, Mode, [&](TRecord& Record, std::int32_t Number) {
        try {
            EvaluateFilterRecord(Record, Number, Callback, CallbackOwner, Tree, &Records);
        } catch (const EREZEZOEngineError& E) {
            // Changed or deleted by another cursor while it was read.
            if (E.ErrorCode != REZEZO_KEYORRECDELETED) throw;
            Records.ClearRecord(Number);
        }
    });
}

void TDataCursor::RemoveDeletedRecords(TRecordsBitmap& Records) {
    WalkFilterCandidates(Records, TFilterBuildMode::Restrict, [](TRecord&, std::int32_t) {});
}

}  // namespace rezezo
