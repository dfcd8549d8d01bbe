// The read side of the index trees: descents, presence and soundness
// checks. Every pointer taken from a page or the header is checked before it
// is read, and every descent is bounded, so a damaged file gives 8965 and
// never a hang.
#include <algorithm>
#include <cstring>

#include "engine/core/engine_error.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/text/key_encoding.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// Releases a pinned page when the walk leaves it, whatever the way out.
class TPinnedPage {
public:
    // Starts out empty; the page arrives when Page is passed as the output argument of a read. The
    // guard must be empty at that moment, or the page it held would never be released.
    explicit TPinnedPage(TDataCursor& Cursor) : Cursor(Cursor) {}
    ~TPinnedPage() { Release(); }
    TPinnedPage(const TPinnedPage&) = delete;
    TPinnedPage& operator=(const TPinnedPage&) = delete;
    // Clearing the pointer makes a second call, or the destructor after an early release, do
    // nothing.
    void Release() {
        if (Page != nullptr) Cursor.ReleaseIndexPage(Page);
        Page = nullptr;
    }
    // Passes the duty to release on to the caller, and the destructor then leaves the page alone.
    TPage* Take() {
        TPage* Result = Page;
        Page = nullptr;
        return Result;
    }
    TPage* Page = nullptr;

private:
    TDataCursor& Cursor;
};

}  // namespace

// A false result means that the page could not be had this time and the whole descent must start
// again from the root; a bad page number raises instead.
bool TDataCursor::ReadIndexPage(std::uint32_t Number, TPage*& Page) {
    // The cache appends a page for one past the count: a damaged pointer
    // must never reach it.
    if (Number == 0 || !OpenTable().IndexFile.IsValidPagePointer(Number)) RaiseCursorError(REZEZO_INDEXCORRUPT);
    return GetIndexPage(Number, Page);
}

// Has three outcomes: true with the root pinned in Page, false with Restart clear for an empty
// tree, and false with Restart set when the read must be repeated. Callers must look at Restart
// before they take false for "no records".
bool TDataCursor::GetRootPage(TPage*& Page, bool& Restart) {
    Page = nullptr;
    Restart = false;
    const std::uint32_t Root = GetRootPage();
    if (Root == 0) return false;
    TPinnedPage Pinned(*this);
    if (!ReadIndexPage(Root, Pinned.Page)) {
        Restart = true;
        return false;
    }
    const std::uint8_t Type = Pinned.Page->GetPageType();
    // An empty tree is stored as root number 0, so a root page without entries is damage and not
    // an empty index.
    if ((Type != PageRootInner && Type != PageRootLeaf) || Pinned.Page->GetEntryCount() == 0)
        RaiseCursorError(REZEZO_INDEXCORRUPT);
    Page = Pinned.Take();
    return true;
}

// Returns false only when the caller must start again. True with a null Leaf means an empty tree,
// otherwise Leaf is pinned and the caller must release it. ChooseEntry runs once on each page of
// the path, the leaf last, so whatever it stores on the way ends up describing the leaf.
template <class Choose>
bool TDataCursor::DescendTo(TPage*& Leaf, std::uint32_t& Position, Choose&& ChooseEntry) {
    Leaf = nullptr;
    TPinnedPage Pinned(*this);
    bool Restart = false;
    if (!GetRootPage(Pinned.Page, Restart)) return !Restart;
    for (std::size_t Level = 1;; ++Level) {
        TPage& Page = *Pinned.Page;
        CheckPageHasEntries(Page);
        ChooseEntry(Page, Position);
        // The leaf test comes before the level limit, so a leaf on level IndexPathLevels is still
        // accepted, while an inner page there raises. This limit ends a descent through a child
        // pointer that leads back up the tree.
        if (Page.IsLeaf()) break;
        if (!Page.IsInner() || Level >= IndexPathLevels) RaiseCursorError(REZEZO_INDEXCORRUPT);
        // The child number must be read before the release, since Page refers to the pinned page.
        const std::uint32_t Child = Page.GetEntryPointer(Position);
        Pinned.Release();
        if (!ReadIndexPage(Child, Pinned.Page)) return false;
    }
    Leaf = Pinned.Take();
    return true;
}

// Repeats the descent until one gets through. Found is overwritten on each level, and as
// PageFindExact reports false on inner pages, only the leaf can make it true. On a miss Leaf is
// still pinned and must be released; it is null only for an empty tree.
bool TDataCursor::DescendExact(const std::uint8_t* Key, std::uint16_t Length, TPage*& Leaf,
                               std::uint32_t& Position) {
    for (;;) {
        bool Found = false;
        if (DescendTo(Leaf, Position,
                      [&](const TPage& Page, std::uint32_t& At) { Found = PageFindExact(Page, Key, Length, At); }))
            return Found;
    }
}

// Gives the caller a private copy, so no pin outlives the call. It tries once and leaves the retry
// to the caller, unlike DescendExact. When Empty is set, neither Leaf nor Position has been
// written.
bool TDataCursor::DescendCopy(TPage& Leaf, std::uint32_t& Position, bool& Empty, const TEntryChooser& Choose) {
    TPage* Reached = nullptr;
    Empty = false;
    if (!DescendTo(Reached, Position, Choose)) return false;
    if (Reached == nullptr) {
        Empty = true;
        return true;
    }
    Leaf.Assign(*Reached);
    // The stamp has to be taken while the page is still pinned, so that it belongs to the content
    // just copied.
    CopiedStamp = Reached->Stamp;
    ReleaseIndexPage(Reached);
    return true;
}

bool TDataCursor::KeyExists(const std::uint8_t* Key) {
    TPage* Leaf = nullptr;
    std::uint32_t Position = 0;
    const bool Found = DescendExact(Key, KeyLength(), Leaf, Position);
    if (Leaf != nullptr) ReleaseIndexPage(Leaf);
    return Found;
}

// Stricter than KeyExists: the entry must also point to RecordNumber, and on the way down each
// parent entry must equal the first key of its child. If a root entry says 45 over a leaf that
// starts at 40, key 50 exists but is not present. The comparison needs parent and child pinned
// together, so this does not go through DescendTo.
bool TDataCursor::KeyPresent(const std::uint8_t* Key, std::uint32_t RecordNumber) {
    const std::uint16_t Length = KeyLength();
    for (;;) {
        TPinnedPage Pinned(*this);
        bool Restart = false;
        if (!GetRootPage(Pinned.Page, Restart)) {
            if (Restart) continue;
            return false;
        }
        bool Again = false;
        for (std::size_t Level = 1;; ++Level) {
            TPage& Page = *Pinned.Page;
            CheckPageHasEntries(Page);
            std::uint32_t Position = 0;
            // On an inner page the result is false even for an equal key; there only Position
            // matters, as the choice of child.
            const bool Found = PageFindExact(Page, Key, Length, Position);
            if (Page.IsLeaf()) return Found && Page.GetEntryPointer(Position) == RecordNumber;
            if (!Page.IsInner() || Level >= IndexPathLevels) RaiseCursorError(REZEZO_INDEXCORRUPT);
            // The child's first key against the parent's entry: the parent
            // page stays pinned until the child is read.
            TPinnedPage Child(*this);
            if (!ReadIndexPage(Page.GetEntryPointer(Position), Child.Page)) {
                // Leaves only the inner loop. Both guards release their pages before the outer
                // loop reads the root again.
                Again = true;
                break;
            }
            CheckPageHasEntries(*Child.Page);
            if (CompareBytes(Page.GetEntryKey(Position), Child.Page->GetEntryKey(1), Page.GetKeyLength(), false) != 0)
                return false;
            // The parent is released before the guard takes over the child; overwriting the
            // pointer first would lose the parent's pin.
            Pinned.Release();
            Pinned.Page = Child.Take();
        }
        if (!Again) return false;
    }
}

// The sibling links are checked too: a leaf chain that skips, leaves the
// tree or closes into a cycle passes every descent, yet every walk along it
// fails, so a verified index must not hold one.
bool TDataCursor::VerifySubtree(std::uint32_t Number, const std::uint8_t* ParentKey, std::uint32_t ExpectedCount) {
    TVerifyLinks Links;
    if (!VerifyPage(Number, ParentKey, ExpectedCount, 1, Links)) return false;
    // The ends of the levels can be judged only from a real root. The last page of a partial tree
    // may rightly link to a neighbour outside it.
    if (!Links.FromRoot) return true;
    return std::all_of(Links.Next.begin(), Links.Next.end(), [](std::uint32_t Next) { return Next == 0; });
}

// Visits the children from left to right, depth first, so the pages of one level come up in the
// order of their sibling chain, and Links need only remember the last page of each level. Damage
// gives false here where the descents raise.
bool TDataCursor::VerifyPage(std::uint32_t Number, const std::uint8_t* ParentKey, std::uint32_t ExpectedCount,
                             std::size_t Depth, TVerifyLinks& Links) {
    if (Depth > IndexPathLevels) return false;
    if (Number == 0 || !OpenTable().IndexFile.IsValidPagePointer(Number)) return false;
    TPinnedPage Pinned(*this);
    try {
        if (!GetIndexPage(Number, Pinned.Page)) return false;
    } catch (const EREZEZOEngineError&) {
        return false;  // a page the codec refuses
    }
    TPage& Page = *Pinned.Page;
    const std::uint32_t Count = Page.GetEntryCount();
    if (Count == 0 || !(Page.IsLeaf() || Page.IsInner())) return false;
    // The key is null when the caller has no parent entry to compare with, as at the root.
    if (ParentKey != nullptr && CompareBytes(ParentKey, Page.GetEntryKey(1), Page.GetKeyLength(), false) != 0)
        return false;
    const bool RootType = Page.GetPageType() == PageRootInner || Page.GetPageType() == PageRootLeaf;
    // Only the top of a tree may carry a root's type.
    if (Depth > 1 && RootType) return false;
    if (Depth == 1) Links.FromRoot = RootType;
    if (Links.Last.size() < Depth) {
        Links.Last.resize(Depth, 0);
        Links.Next.resize(Depth, 0);
    }
    // Both references must be done with before the recursion below: a deeper level may grow the
    // vectors and leave them dangling.
    std::uint32_t& Last = Links.Last[Depth - 1];
    std::uint32_t& Next = Links.Next[Depth - 1];
    // A page with a left neighbour on its level must be the one that neighbour links to, and must
    // link back to it. The first page of a level must have no predecessor, but only when the walk
    // began at a root.
    if (Last != 0 ? Next != Number || Page.GetPrevPage() != Last : Links.FromRoot && Page.GetPrevPage() != 0)
        return false;
    Last = Number;
    Next = Page.GetNextPage();
    // Summed in 64 bits so that damaged 32-bit counts cannot wrap round to the expected total.
    std::uint64_t Total = 0;
    if (Page.IsLeaf()) {
        const std::uint32_t Records = OpenTable().GetPhysicalRecordCount();
        for (std::uint32_t i = 1; i <= Count; ++i) {
            const std::uint32_t Record = Page.GetEntryPointer(i);
            if (Record < 1 || Record > Records) return false;
        }
        Total = Count;
    } else {
        for (std::uint32_t i = 1; i <= Count; ++i) {
            // The count is used twice, as the total the child must reach and as a part of this
            // page's own total, so a wrong count shows up on one level or the other.
            const std::uint32_t Sub = Page.GetSubtreeCount(i);
            if (!VerifyPage(Page.GetEntryPointer(i), Page.GetEntryKey(i), Sub, Depth + 1, Links)) return false;
            Total += Sub;
        }
    }
    return Page.GetNoCounts() || Total == ExpectedCount;
}

// On an index that is not unique the last four key bytes, the RecordID, are left out: with K = 9
// only 5 bytes are compared. The cursor moves only on a hit; after a miss it keeps its page and
// entry.
bool TDataCursor::SearchRecordKey(const std::uint8_t* Key) {
    const std::uint16_t Length = IndexInfo_->Unique ? KeyLength() : std::uint16_t(KeyLength() - 4);
    TPage* Leaf = nullptr;
    std::uint32_t Position = 0;
    const bool Found = DescendExact(Key, Length, Leaf, Position);
    if (Leaf == nullptr) return false;
    if (Found) {
        CurrentPage->Assign(*Leaf);
        KeptStamp = 0;
        ScatterBudget = 0;
        EntryNumber = std::uint16_t(Position);
        Bof_ = Eof_ = false;
    }
    ReleaseIndexPage(Leaf);
    return Found;
}

const std::uint8_t* TDataCursor::GetCurrentKey() const { return CurrentPage->GetEntryKey(EntryNumber); }

// Counts how many entries from Entry onwards point to records that run on by one in Direction (1
// or -1), up to Max and within this page. For records 4 5 7 8 9 3, entry 3 going up gives 7, 8, 9
// and then 3 instead of 10, so the result is 3.
std::uint32_t TDataCursor::CountConsecutiveRecords(const TPage& Page, std::uint32_t Max, std::uint32_t Entry,
                                                   std::int32_t Direction) const {
    CheckPageHasEntries(Page);
    const std::uint32_t Count = Page.GetEntryCount();
    if (Max == 0 || Entry < 1 || Entry > Count) return 0;
    const std::int64_t First = Page.GetEntryPointer(Entry);
    std::uint32_t n = 1;
    // Signed 64-bit values let the index drop to 0 and the expected record fall below 1 when
    // counting down, without wrapping.
    for (std::int64_t i = std::int64_t(Entry) + Direction; n < Max && i >= 1 && i <= std::int64_t(Count);
         i += Direction, ++n)
        if (std::int64_t(Page.GetEntryPointer(std::uint32_t(i))) != First + std::int64_t(n) * Direction) break;
    return n;
}

// Key must hold at least KeyLength() bytes. The buffer is cleared first so that no bytes of a
// longer earlier key remain behind the new one.
void TDataCursor::SetRangeStartKey(const std::uint8_t* Key) {
    std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
    std::copy_n(Key, KeyLength(), RangeStartKey.begin());
}

void TDataCursor::SetRangeEndKey(const std::uint8_t* Key) {
    std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
    std::copy_n(Key, KeyLength(), RangeEndKey.begin());
}

void TDataCursor::ClearRange() {
    RangeActive_ = false;
    // For a remote cursor only the flag is dropped; the range keys and bounds here stay as they
    // were.
    if (IsRemote()) return;
    std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
    std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
    RangeFirst_ = 1;
    // Without a table the bounds become 1 to 0, which is an empty range.
    RangeLast_ = Table_ != nullptr ? std::int32_t(Table_->GetRecordCount()) : 0;
}

// Replaces Page by a copy of its neighbour and sets Entry to the end where the walk enters it. On
// false Page and Entry are unchanged: Restart tells a read to be repeated from the end of the
// chain, and a neighbour without entries counts as the end too.
bool TDataCursor::SiblingLeafPage(TPage& Page, std::uint32_t Sibling, bool Last, std::uint32_t& Entry,
                                  bool& Restart) {
    Restart = false;
    if (Sibling == 0) return false;
    TPinnedPage Pinned(*this);
    if (!ReadIndexPage(Sibling, Pinned.Page)) {
        Restart = true;
        return false;
    }
    // The sibling must link back: a chain closed into a cycle, or a link
    // into another level, is damage, not a longer walk.
    const std::uint32_t Back = Last ? Pinned.Page->GetNextPage() : Pinned.Page->GetPrevPage();
    if (Pinned.Page->GetPageType() != PageLeaf || Back != Page.Number) RaiseCursorError(REZEZO_INDEXCORRUPT);
    const TPage& Taken = *Pinned.Page;
    if (Taken.GetEntryCount() == 0) return false;
    // Keys ascend along the chain, so a chain closed into a circle with
    // both links agreeing shows where it wraps round.
    if (Page.GetEntryCount() > 0) {
        const std::uint16_t Length = Page.GetKeyLength();
        const int Order = Last ? CompareKeys(Page.GetEntryKey(1), Taken.GetEntryKey(Taken.GetEntryCount()), Length)
                               : CompareKeys(Taken.GetEntryKey(1), Page.GetEntryKey(Page.GetEntryCount()), Length);
        // Equal keys are refused as well. Going forward from a leaf 40 50 60 to one that starts at
        // 10 compares 10 with 60 and raises.
        if (Order <= 0) RaiseCursorError(REZEZO_INDEXCORRUPT);
    }
    Page.Assign(*Pinned.Page);
    WalkStamp = Pinned.Page->Stamp;
    Entry = Last ? Page.GetEntryCount() : 1;
    return true;
}

bool TDataCursor::NextLeafPage(TPage& Page, std::uint32_t& Entry, bool& Restart) {
    return SiblingLeafPage(Page, Page.GetNextPage(), false, Entry, Restart);
}

bool TDataCursor::PriorLeafPage(TPage& Page, std::uint32_t& Entry, bool& Restart) {
    return SiblingLeafPage(Page, Page.GetPrevPage(), true, Entry, Restart);
}

// Within the page only Entry moves. Past its last entry Page itself is replaced and Moved is set:
// entry 3 of 3 with Logical 3 becomes entry 1 of the next leaf with Logical 4. On false Logical
// and Entry keep their values, and Restart must be checked before taking it as the last record.
bool TDataCursor::StepNext(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry) {
    Moved = false;
    Restart = false;
    if (Entry >= Page.GetEntryCount()) {
        Moved = NextLeafPage(Page, Entry, Restart);
        if (!Moved) return false;
    } else {
        ++Entry;
    }
    ++Logical;
    return true;
}

// Mirrors StepNext, entering the earlier leaf at its last entry.
bool TDataCursor::StepPrior(TPage& Page, std::int32_t& Logical, bool& Moved, bool& Restart, std::uint32_t& Entry) {
    Moved = false;
    Restart = false;
    if (Entry <= 1) {
        Moved = PriorLeafPage(Page, Entry, Restart);
        if (!Moved) return false;
    } else {
        --Entry;
    }
    --Logical;
    return true;
}

bool TDataCursor::IsUniqueIndex(std::uint8_t Number) const { return OpenTable().GetIndexDesc(Number).Unique(); }

}  // namespace rezezo
