// Searching, stepping and moving along the active index. The position is a
// copy of the current leaf, the entry in it and its logical number; a walk
// works on a page of its own and takes the position only once it knows where
// to stand, so a walk that must start again leaves the cursor as it was.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/tables/index_page.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

// ---- What is in view ----

bool TDataCursor::AboveRangeEnd(const TPage& Page, std::uint32_t Entry) const {
    return CompareKeys(Page.GetEntryKey(Entry), RangeEndKey.data(), KeyLength()) > 0;
}

bool TDataCursor::BelowRangeStart(const TPage& Page, std::uint32_t Entry) const {
    return CompareKeys(Page.GetEntryKey(Entry), RangeStartKey.data(), KeyLength()) < 0;
}

bool TDataCursor::EntryInView(const TPage& Page, std::uint32_t Entry) const {
    if (RangeActive_ && (BelowRangeStart(Page, Entry) || AboveRangeEnd(Page, Entry))) return false;
    return !FiltersActive_ || FilterSet->TestRecord(std::int32_t(Page.GetEntryPointer(Entry)));
}

void TDataCursor::CheckIndexOrder() const {
    // Key searches have no meaning over the physical record set.
    if (IndexNumber == NoIndex) RaiseCursorError(REZEZO_INDEXCORRUPT);
}

std::int32_t TDataCursor::GetRecordCount() const {
    if (IsRemote()) return std::int32_t(RemoteRecordCount);
    if (FiltersActive_) return FilteredCount;
    if (RangeFirst_ <= 0 || RangeLast_ <= 0) return 0;
    return std::max(0, RangeLast_ - RangeFirst_ + 1);
}

std::int32_t TDataCursor::GetRecordNumber() const {
    if (IsRemote()) return RecordNumber;
    if (GetRecordCount() == 0 || RecordNumber <= 0) return 0;
    return RecordNumber - RangeFirst_ + 1;
}

std::int32_t TDataCursor::GetPhysicalRecordNumber() const {
    if (IsRemote()) return PhysicalRecordNumber;
    if (GetRecordCount() == 0) return 0;
    if (IndexNumber == NoIndex) return PhysicalRecordNumber;
    if (CurrentPage == nullptr || EntryNumber < 1 || EntryNumber > CurrentPage->GetEntryCount()) return 0;
    return std::int32_t(CurrentPage->GetEntryPointer(EntryNumber));
}

// ---- Steps ----


bool TDataCursor::StepUntil(bool Forward, bool InRange, bool Filtered, TPage& Page, std::int32_t& Logical,
                            bool& Moved, bool& Restart, std::uint32_t& Entry) {
    Moved = false;
    Restart = false;
    // A filtered step may pass many leaves. Each leaf taken continues the
    // key order (SiblingLeafPage), but a damaged page out of order inside
    // can still hide a circle: never more leaves than there are pages.
    const std::uint32_t Bound = OpenTable().GetIndexPageCount();
    std::uint32_t LeafMoves = 0;
    for (;;) {
        bool Took = false;
        const bool Stepped = Forward ? StepNext(Page, Logical, Took, Restart, Entry)
                                     : StepPrior(Page, Logical, Took, Restart, Entry);
        if (!Stepped) return false;
        if (Took) {
            Moved = true;
            if (++LeafMoves > Bound) RaiseCursorError(REZEZO_INDEXCORRUPT);
        }
        if (InRange && (Forward ? AboveRangeEnd(Page, Entry) : BelowRangeStart(Page, Entry))) return false;
        if (!Filtered || FilterSet->TestRecord(std::int32_t(Page.GetEntryPointer(Entry)))) return true;
    }
}

bool TDataCursor::StepNextInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                  std::uint32_t& Entry) {
    return StepUntil(true, true, false, Page, Logical, Moved, Restart, Entry);
}

bool TDataCursor::StepPriorInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                   std::uint32_t& Entry) {
    return StepUntil(false, true, false, Page, Logical, Moved, Restart, Entry);
}

bool TDataCursor::StepNextFiltered(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                   std::uint32_t& Entry) {
    return StepUntil(true, false, true, Page, Logical, Moved, Restart, Entry);
}

bool TDataCursor::StepPriorFiltered(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                    std::uint32_t& Entry) {
    return StepUntil(false, false, true, Page, Logical, Moved, Restart, Entry);
}

bool TDataCursor::StepNextFilteredInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                          std::uint32_t& Entry) {
    return StepUntil(true, true, true, Page, Logical, Moved, Restart, Entry);
}

bool TDataCursor::StepPriorFilteredInRange(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                                           std::uint32_t& Entry) {
    return StepUntil(false, true, true, Page, Logical, Moved, Restart, Entry);
}

bool TDataCursor::StepInView(bool Forward, TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart,
                             std::uint32_t& Entry) {
    return StepUntil(Forward, RangeActive_, FiltersActive_, Page, Logical, Moved, Restart, Entry);
}

// ---- Standing somewhere ----

void TDataCursor::StandOn(const TPage& Page, std::uint32_t Entry, std::int32_t Logical) {
    if (&Page != CurrentPage.get()) {
        CurrentPage->Assign(Page);
        KeptStamp = 0;
        ScatterBudget = 0;
    }
    EntryNumber = std::uint16_t(Entry);
    RecordNumber = Logical;
    Bof_ = Eof_ = false;
}

void TDataCursor::StandOnListPage(std::uint32_t Entry, std::int32_t Logical) {
    std::swap(CurrentPage, ListPage);
    KeptStamp = 0;
    ScatterBudget = 0;
    StandOn(*CurrentPage, Entry, Logical);
}

bool TDataCursor::StandNearest(TPage& Page, std::uint32_t Entry, std::int32_t Logical, bool StandHere) {
    if (StandHere && EntryInView(Page, Entry)) {
        StandOn(Page, Entry, Logical);
        return true;
    }
    bool Moved = false;
    bool Restart = false;
    if (StepInView(true, Page, Logical, Moved, Restart, Entry)) {
        StandOn(Page, Entry, Logical);
        return true;
    }
    if (Restart) return false;
    // Nothing further: the last entry in view, at EOF.
    if (!EntryInView(Page, Entry) && !StepInView(false, Page, Logical, Moved, Restart, Entry)) {
        if (Restart) return false;
        SetEmpty();
        return true;
    }
    StandOn(Page, Entry, Logical);
    Eof_ = true;
    return true;
}

bool TDataCursor::StepOnKeptLeaf(bool Forward, const TPage& Fresh) {
    if (KeptStamp == 0 || Fresh.Stamp != KeptStamp) return false;
    // The copy is exact, so what the full check would find of the entry
    // holds: it stands where it stood, on a leaf.
    const std::uint32_t Count = CurrentPage->GetEntryCount();
    if (!CurrentPage->IsLeaf() || EntryNumber < 1 || EntryNumber > Count) return false;
    const std::uint32_t Entry = Forward ? EntryNumber + 1u : EntryNumber - 1u;
    if (Entry < 1 || Entry > Count || !EntryInView(*CurrentPage, Entry)) return false;
    StandOn(*CurrentPage, Entry, RecordNumber + (Forward ? 1 : -1));
    return true;
}

void TDataCursor::SetEmpty() {
    KeptStamp = 0;
    ScatterBudget = 0;
    RecordNumber = 0;
    RangeFirst_ = RangeLast_ = 0;
    FilteredCount = 0;
    Bof_ = Eof_ = true;
    if (CurrentPage != nullptr) {
        CurrentPage->Clear(IndexNumber);
        CurrentPage->Number = 0;
    }
    PhysicalRecordNumber = 0;
    FilterKeyPosition = 0;
}

// ---- Searches ----

bool TDataCursor::SearchKey(const std::uint8_t* Key, bool Nearest, bool KeepEdges) {
    CheckLocal("SearchKey");
    CheckIndexOrder();
    const bool WasBof = Bof_;
    const bool WasEof = Eof_;
    const std::uint16_t Length = KeyLength();
    bool Found = false;
    for (;;) {
        if (GetRecordCount() == 0) {
            SetEmpty();
            return false;
        }
        if (InKeyListMode()) {
            std::int32_t Index = 0;
            const bool Hit = FindInKeyList(Key, Index);
            if (!Hit && !Nearest) return false;
            const std::int32_t Wanted = Hit ? FilterKeyRecords[std::size_t(Index)] : 0;
            if (StandOnListKey(Index, 1)) {
                Found = Hit && !(Bof_ && Eof_) && GetPhysicalRecordNumber() == Wanted;
                break;
            }
        }
        if (RangeActive_ && CompareKeys(Key, RangeStartKey.data(), Length) < 0) {
            MoveFirst();
            break;
        }
        if (RangeActive_ && CompareKeys(Key, RangeEndKey.data(), Length) > 0) {
            MoveLast();
            break;
        }
        std::uint32_t Entry = 0;
        std::int32_t Logical = 1;
        bool Hit = false;
        bool Empty = false;
        // The leaf is copied into the key list's spare page, taken here
        // after the list's own moves, which may trade it with CurrentPage.
        if (ListPage == nullptr) ListPage = AllocIndexPage();
        TPage& Page = *ListPage;
        const bool Done = DescendCopy(Page, Entry, Empty, [&](const TPage& P, std::uint32_t& At) {
            Hit = RangeActive_ ? PageScanKey(P, Key, Nearest, At, Logical, RangeEndKey.data())
                               : PageFindKey(P, Key, Nearest, At, Logical);
        });
        if (!Done) continue;
        if (Empty) {
            SetEmpty();
            return false;
        }
        Found = Hit && EntryInView(Page, Entry);
        if (Found) {
            // Trading the pages stands on the copy without copying it again.
            StandOnListPage(Entry, Logical);
            break;
        }
        if (!Nearest) return false;
        const bool Below = CompareKeys(Page.GetEntryKey(Entry), Key, Length) < 0;
        if (StandNearest(Page, Entry, Logical, !Below)) break;
    }
    // A cursor at one edge stays there only when the entry found is the
    // first (last) in view. An empty cursor had no edge to keep.
    if (KeepEdges && !(Bof_ && Eof_)) {
        if (WasBof && !WasEof) {
            MoveBy(-1);
            if (!Bof_) MoveBy(1);
        } else {
            Bof_ = false;
        }
        if (WasEof && !WasBof) {
            MoveBy(1);
            if (!Eof_) MoveBy(-1);
        } else {
            Eof_ = false;
        }
    }
    return Found;
}

bool TDataCursor::GotoListKey(const std::uint8_t* Key, bool& Restart) {
    CheckLocal("GotoListKey");
    CheckIndexOrder();
    Restart = false;
    if (GetRecordCount() == 0) {
        SetEmpty();
        return false;
    }
    // A walk over a list of one key, or a move that comes back to the key
    // it stands on, finds it here.
    if (StandsOnKeptKey(Key)) {
        StandOn(*CurrentPage, EntryNumber, RecordNumber);
        return true;
    }
    if (ListPage == nullptr) ListPage = AllocIndexPage();
    std::uint32_t Entry = 0;
    std::int32_t Logical = 1;
    bool Hit = false;
    bool Empty = false;
    if (!DescendCopy(*ListPage, Entry, Empty, [&](const TPage& P, std::uint32_t& At) {
            Hit = PageFindKey(P, Key, false, At, Logical);
        })) {
        Restart = true;
        return false;
    }
    if (Empty || !Hit) return false;
    // The copy holds all of the page: taking it is standing on it, and the
    // leaf's stamp comes along.
    StandOnListPage(Entry, Logical);
    KeptStamp = CopiedStamp;
    ListStandStamp = OpenTable().IndexFile.LatestStamp();
    return true;
}

bool TDataCursor::StandsOnKeptKey(const std::uint8_t* Key) {
    // A change to any page, another leaf's too, may move the logical
    // number; the leaf's own stamp catches a leaf read again meanwhile.
    if (KeptStamp == 0 || ListStandStamp != OpenTable().IndexFile.LatestStamp() || !CurrentPage->IsLeaf() ||
        EntryNumber < 1 || EntryNumber > CurrentPage->GetEntryCount() ||
        CompareKeys(CurrentPage->GetEntryKey(EntryNumber), Key, CurrentPage->GetKeyLength()) != 0)
        return false;
    TPage* Fresh = nullptr;
    if (!ReadIndexPage(CurrentPage->Number, Fresh)) return false;
    const bool Same = Fresh->Stamp == KeptStamp;
    ReleaseIndexPage(Fresh);
    return Same;
}

void TDataCursor::GotoRecNo(std::int32_t RecNo) {
    CheckLocal("GotoRecNo");
    if (IndexNumber == NoIndex) {
        RecordNumber = 0;
        Bof_ = Eof_ = false;
        std::int32_t Position = 0;
        ScatterBudget = 0;
        if (RecNo >= 1 && FilterSet->FindNextRecord(Position, RecNo))
            PhysicalRecordNumber = Position;
        else
            Eof_ = true;
        return;
    }
    for (;;) {
        if (InKeyListMode() && GotoRecNoInKeyList(RecNo)) return;
        MoveFirst();
        if (Bof_ && Eof_) return;
        if (RecNo < RecordNumber - RangeFirst_ + 1) {
            Bof_ = true;
            Eof_ = false;
            return;
        }
        MoveLast();
        if (Bof_ && Eof_) return;
        if (RecNo > RecordNumber - RangeFirst_ + 1) {
            Bof_ = false;
            Eof_ = true;
            return;
        }
        std::unique_ptr<TPage> Page = AllocIndexPage();
        std::uint32_t Entry = 0;
        std::int32_t Logical = 1;
        bool Hit = false;
        bool Empty = false;
        if (!DescendCopy(*Page, Entry, Empty, [&](const TPage& P, std::uint32_t& At) {
                Hit = PageFindRecNo(P, RecNo, At, Logical);
            }))
            continue;
        if (Empty) {
            SetEmpty();
            return;
        }
        if (Hit && EntryInView(*Page, Entry)) {
            StandOn(*Page, Entry, Logical);
            return;
        }
        if (StandNearest(*Page, Entry, Logical, false)) return;
    }
}

void TDataCursor::GotoPhysicalRecord(std::int32_t N) {
    CheckLocal("GotoPhysicalRecord");
    if (IndexNumber != NoIndex || N == 0) return;
    Bof_ = Eof_ = false;
    RecordNumber = 0;
    const std::int32_t Records = std::int32_t(OpenTable().GetPhysicalRecordCount());
    PhysicalRecordNumber = std::max(1, std::min(N, Records));
    RepositionPhysical();
}

// ---- Range bounds ----

bool TDataCursor::TakeSiblingLeaf(bool Next, TPage& Page, std::uint32_t& Entry, std::int32_t& Logical,
                                bool& Restart) {
    if (!(Next ? NextLeafPage(Page, Entry, Restart) : PriorLeafPage(Page, Entry, Restart))) return false;
    Logical += Next ? 1 : -1;
    return true;
}

bool TDataCursor::RangeBound(bool First, std::int32_t& Bound) {
    return KeyBound(First, First ? RangeStartKey.data() : RangeEndKey.data(), Bound);
}

void TDataCursor::CalcRangeBounds() {
    if (IndexNumber == NoIndex || !RangeActive_ || FiltersActive_) {
        RangeFirst_ = 1;
        RangeLast_ = Table_ != nullptr ? std::int32_t(Table_->GetRecordCount()) : 0;
        return;
    }
    if (CompareKeys(RangeStartKey.data(), RangeEndKey.data(), KeyLength()) > 0) {
        RangeFirst_ = RangeLast_ = 0;
        return;
    }
    std::int32_t First = 0;
    std::int32_t Last = 0;
    while (!RangeBound(true, First)) {
    }
    while (!RangeBound(false, Last)) {
    }
    RangeFirst_ = First;
    RangeLast_ = Last;
}

void TDataCursor::CollectRangeRecords(TPage& Page, TRecordsBitmap& Bitmap, bool& Restart, std::uint32_t& Entry,
                                      const std::uint8_t* EndKey, const std::function<bool(const std::uint8_t*)>* Match) {
    Restart = false;
    const std::uint16_t Length = KeyLength();
    const std::uint32_t Bound = OpenTable().GetIndexPageCount();
    for (std::uint32_t LeafMoves = 0;;) {
        CheckPageHasEntries(Page);
        if (CompareKeys(Page.GetEntryKey(Entry), EndKey, Length) > 0) return;
        const std::uint32_t Count = Page.GetEntryCount();
        std::uint32_t Last = Count;
        if (CompareKeys(Page.GetEntryKey(Count), EndKey, Length) > 0) PageFindLastLE(Page, EndKey, Last);
        for (std::uint32_t i = Entry; i <= Last; ++i)
            if (Match == nullptr || (*Match)(Page.GetEntryKey(i))) Bitmap.SetRecord(std::int32_t(Page.GetEntryPointer(i)));
        if (Last < Count) return;
        if (!NextLeafPage(Page, Entry, Restart)) return;
        if (++LeafMoves > Bound) RaiseCursorError(REZEZO_INDEXCORRUPT);
    }
}

// ---- Moves ----

bool TDataCursor::EdgeInView(bool First) {
    if (GetRecordCount() == 0) {
        SetEmpty();
        return true;
    }
    // The leaf goes to the key list's spare page, as a search's does: no
    // page is allocated per move.
    if (ListPage == nullptr) ListPage = AllocIndexPage();
    TPage* const Page = ListPage.get();
    std::uint32_t Entry = 0;
    std::int32_t Logical = 1;
    bool Empty = false;
    const bool Done = DescendCopy(*Page, Entry, Empty, [&](const TPage& P, std::uint32_t& At) {
        if (RangeActive_ && First)
            PageFindRangeStart(P, Logical, RangeStartKey.data(), At);
        else if (RangeActive_)
            PageFindRangeEnd(P, Logical, RangeEndKey.data(), At);
        else if (First)
            PageFirst(P, Logical, At);
        else
            PageLast(P, Logical, At);
    });
    if (!Done) return false;
    if (Empty) {
        SetEmpty();
        return true;
    }
    bool Moved = false;
    bool Restart = false;
    if (RangeActive_) {
        if (First ? BelowRangeStart(*Page, Entry) : AboveRangeEnd(*Page, Entry)) {
            if (!TakeSiblingLeaf(First, *Page, Entry, Logical, Restart)) {
                if (Restart) return false;
                SetEmpty();
                return true;
            }
        }
        if (BelowRangeStart(*Page, Entry) || AboveRangeEnd(*Page, Entry)) {
            SetEmpty();
            return true;
        }
    }
    if (!EntryInView(*Page, Entry) && !StepInView(First, *Page, Logical, Moved, Restart, Entry)) {
        if (Restart) return false;
        SetEmpty();
        return true;
    }
    StandOnListPage(Entry, Logical);
    return true;
}

void TDataCursor::MoveFirst() {
    CheckLocal("MoveFirst");
    if (IndexNumber == NoIndex) {
        MovePhysical(true);
        return;
    }
    if (InKeyListMode() && StandOnListKey(0, 1)) return;
    while (!EdgeInView(true)) {
    }
}

void TDataCursor::MoveLast() {
    CheckLocal("MoveLast");
    if (IndexNumber == NoIndex) {
        MovePhysical(false);
        return;
    }
    if (InKeyListMode() && StandOnListKey(std::int32_t(FilterKeys.size()) - 1, -1)) return;
    while (!EdgeInView(false)) {
    }
}

void TDataCursor::MoveBy(std::int32_t N) {
    if (N == 0) return;
    CheckLocal("MoveBy");
    if (IndexNumber == NoIndex) {
        MoveByPhysical(N);
        return;
    }
    if (InKeyListMode() && MoveInKeyList(N)) return;
    const bool Forward = N > 0;
    std::int64_t Steps = std::llabs(std::int64_t{N});
    if (MovePage == nullptr) MovePage = AllocIndexPage();
    TPage* const Page = MovePage.get();
    bool Repositioned = false;
    bool Restarted = false;
    for (;;) {
        if (GetRecordCount() == 0) {
            SetEmpty();
            return;
        }
        if (CurrentPage->GetEntryCount() == 0) {
            // Never stood anywhere (or emptied since): the move enters the
            // view at its edge, which is the first step.
            if (Forward)
                MoveFirst();
            else
                MoveLast();
            if ((Bof_ && Eof_) || --Steps == 0) return;
        }
        // The copy may be stale: take the page again, and when it no longer
        // holds the entry the copy stood on, find that key again.
        // A change met by a step makes the logical number stale as well,
        // even where the page still holds the entry: the key is found again
        // and the count taken afresh from the tree.
        TPage* Fresh = nullptr;
        const bool Changed = Restarted || !ReadIndexPage(CurrentPage->Number, Fresh);
        Restarted = false;
        bool Stale = Changed;
        if (!Changed) {
            if (Steps == 1 && StepOnKeptLeaf(Forward, *Fresh)) {
                ReleaseIndexPage(Fresh);
                return;
            }
            Stale = !Fresh->IsLeaf() || EntryNumber < 1 || EntryNumber > Fresh->GetEntryCount() ||
                    CompareKeys(Fresh->GetEntryKey(EntryNumber), CurrentPage->GetEntryKey(EntryNumber),
                                KeyLength()) != 0;
            if (!Stale) {
                Page->Assign(*Fresh);
                WalkStamp = Fresh->Stamp;
            }
            ReleaseIndexPage(Fresh);
            // A page just found is stale again only in a damaged tree.
            if (Stale && Repositioned) RaiseCursorError(REZEZO_INDEXCORRUPT);
        }
        if (Stale) {
            Repositioned = !Changed;
            const std::vector<std::uint8_t> Key(CurrentPage->GetEntryKey(EntryNumber),
                                                CurrentPage->GetEntryKey(EntryNumber) + KeyLength());
            SearchKey(Key.data(), true, false);
            if (Bof_ && Eof_) return;
            continue;
        }
        std::uint32_t Entry = EntryNumber;
        std::int32_t Logical = RecordNumber;
        bool Moved = false;
        bool Restart = false;
        bool Stepped = true;
        for (std::int64_t i = 0; i < Steps && Stepped; ++i)
            Stepped = StepInView(Forward, *Page, Logical, Moved, Restart, Entry);
        if (Restart) {
            Restarted = true;
            continue;
        }
        if (Stepped) {
            // The work page holds the leaf whole: taking it is standing on
            // it, and its stamp comes along.
            std::swap(CurrentPage, MovePage);
            StandOn(*CurrentPage, Entry, Logical);
            KeptStamp = WalkStamp;
            return;
        }
        // No further entry: stay on the last one in view, at the edge.
        if (!EntryInView(*Page, Entry) && !StepInView(!Forward, *Page, Logical, Moved, Restart, Entry)) {
            if (Restart) {
                Restarted = true;
                continue;
            }
            SetEmpty();
            return;
        }
        StandOn(*Page, Entry, Logical);
        (Forward ? Eof_ : Bof_) = true;
        return;
    }
}

}  // namespace rezezo
