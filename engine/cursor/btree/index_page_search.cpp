// Searches inside one index page, in the active index's key order.
#include <cstdint>

#include "engine/core/tables/index_page.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// The last entry not above Key by bisection, 0 when every entry is above
// it; Equal tells whether that entry equals Key.
std::uint32_t LastNotAbove(const TDataCursor& Cursor, const TPage& Page, const std::uint8_t* Key,
                           std::uint16_t Length, bool& Equal) {
    // Entries count from 1, so Upper can fall to 0 without wrapping and 0 can mean none. With keys
    // 10, 15, 15 and Key 12 the probes are entries 2 and 1, and 1 is returned.
    std::uint32_t Lower = 1;
    std::uint32_t Upper = Page.GetEntryCount();
    std::uint32_t Found = 0;
    Equal = false;
    while (Lower <= Upper) {
        const std::uint32_t Middle = (Lower + Upper) / 2;
        const int Order = Cursor.CompareKeys(Page.GetEntryKey(Middle), Key, Length);
        // If several entries match over Length, the first one probed is returned, not necessarily
        // the first in order.
        if (Order == 0) {
            Equal = true;
            return Middle;
        }
        if (Order < 0) {
            Found = Middle;
            Lower = Middle + 1;
        } else {
            Upper = Middle - 1;
        }
    }
    return Found;
}

}  // namespace

// Without this check a search on an empty page could hand out position 1, an entry that does not
// exist.
void TDataCursor::CheckPageHasEntries(const TPage& Page) const {
    if (Page.GetEntryCount() == 0) RaiseCursorError(REZEZO_INDEXCORRUPT);
}

// Logical is carried down the tree: each level adds the records under the entries before Position.
void TDataCursor::AddRecordsBefore(const TPage& Page, std::uint32_t Position, std::int32_t& Logical) const {
    // Counts come from the file: a sum past the 32-bit numbers is damage.
    const std::int64_t Sum = std::int64_t{Logical} + Page.GetRecordsBefore(Position);
    if (Sum > INT32_MAX) RaiseCursorError(REZEZO_INDEXCORRUPT);
    Logical = std::int32_t(Sum);
}

// Position is set on a miss too, so on an inner page it names the child to descend into; a match
// there is not yet a hit.
bool TDataCursor::PageFindExact(const TPage& Page, const std::uint8_t* Key, std::uint16_t Length,
                                std::uint32_t& Position) const {
    CheckPageHasEntries(Page);
    bool Equal = false;
    const std::uint32_t Last = LastNotAbove(*this, Page, Key, Length, Equal);
    Position = Last == 0 ? 1 : Last;
    return Equal && Page.IsLeaf();
}

// Unlike PageFindExact, this also returns true for a match on an inner page, so only the leaf's
// result tells whether the key exists.
bool TDataCursor::PageFindKey(const TPage& Page, const std::uint8_t* Key, bool Nearest, std::uint32_t& Position,
                              std::int32_t& Logical) const {
    CheckPageHasEntries(Page);
    bool Equal = false;
    const std::uint32_t Last = LastNotAbove(*this, Page, Key, Page.GetKeyLength(), Equal);
    // On a leaf with 10, 15, 15, a nearest search for 12 gives entry 2. For 17 it gives entry 3,
    // still below Key, and the caller has to go on to the next leaf.
    if (Page.IsLeaf() && Nearest && !Equal)
        Position = Last < Page.GetEntryCount() ? Last + 1 : Last;
    else
        Position = Last == 0 ? 1 : Last;
    AddRecordsBefore(Page, Position, Logical);
    return Equal;
}

bool TDataCursor::PageScanKey(const TPage& Page, const std::uint8_t* Key, bool Nearest, std::uint32_t& Position,
                              std::int32_t& Logical, const std::uint8_t* EndKey) const {
    CheckPageHasEntries(Page);
    const std::uint16_t Length = Page.GetKeyLength();
    const std::uint32_t Count = Page.GetEntryCount();
    bool Found = false;
    std::uint32_t i = 1;
    for (;; ++i) {
        const std::uint8_t* Entry = Page.GetEntryKey(i);
        // Tested before Key, so that a Key past the range stops inside it: with 10, 15, 20, EndKey
        // 15 and Key 17, Position is 2.
        if (CompareKeys(Entry, EndKey, Length) > 0) {
            if (i > 1) --i;
            break;
        }
        const int Order = CompareKeys(Entry, Key, Length);
        if (Order == 0) {
            Found = Page.IsLeaf();
            break;
        }
        if (Order > 0) {
            // On an inner page Key belongs under the entry before the first greater one; a nearest
            // search on a leaf wants the greater one itself.
            if (i > 1 && !(Page.IsLeaf() && Nearest)) --i;
            break;
        }
        if (i == Count) break;
    }
    Position = i;
    AddRecordsBefore(Page, Position, Logical);
    return Found;
}

// When a leaf's entries are all below Key, Position is the last of them, so it can name an entry
// before the range.
void TDataCursor::PageFindFirstGE(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const {
    CheckPageHasEntries(Page);
    bool Equal = false;
    const std::uint32_t Last = LastNotAbove(*this, Page, Key, Page.GetKeyLength(), Equal);
    if (Equal)
        Position = Last;
    else if (Page.IsLeaf())
        Position = Last < Page.GetEntryCount() ? Last + 1 : Last;
    else
        Position = Last == 0 ? 1 : Last;
}

void TDataCursor::PageFindRangeStart(const TPage& Page, std::int32_t& Logical, const std::uint8_t* Key,
                                     std::uint32_t& Position) const {
    PageFindFirstGE(Page, Key, Position);
    AddRecordsBefore(Page, Position, Logical);
}

// With Key below every entry, Position is 1 although that entry is above Key.
void TDataCursor::PageFindLastLE(const TPage& Page, const std::uint8_t* Key, std::uint32_t& Position) const {
    CheckPageHasEntries(Page);
    bool Equal = false;
    const std::uint32_t Last = LastNotAbove(*this, Page, Key, Page.GetKeyLength(), Equal);
    Position = Last == 0 ? 1 : Last;
}

void TDataCursor::PageFindRangeEnd(const TPage& Page, std::int32_t& Logical, const std::uint8_t* Key,
                                   std::uint32_t& Position) const {
    PageFindLastLE(Page, Key, Position);
    AddRecordsBefore(Page, Position, Logical);
}

// Logical is set, not added to as in PageLast, because the leftmost path starts at record 1 on
// each level.
void TDataCursor::PageFirst(const TPage& Page, std::int32_t& Logical, std::uint32_t& Position) const {
    CheckPageHasEntries(Page);
    Position = 1;
    Logical = 1;
}

void TDataCursor::PageLast(const TPage& Page, std::int32_t& Logical, std::uint32_t& Position) const {
    CheckPageHasEntries(Page);
    Position = Page.GetEntryCount();
    AddRecordsBefore(Page, Position, Logical);
}

bool TDataCursor::PageFindRecNo(const TPage& Page, std::int32_t Target, std::uint32_t& Position,
                                 std::int32_t& Logical) const {
    CheckPageHasEntries(Page);
    const std::uint32_t Count = Page.GetEntryCount();
    std::int64_t Running = Logical;
    bool Hit = false;
    std::uint32_t i = 1;
    for (;; ++i) {
        // Target counts from the range start, Running from the index start: with RangeFirst_ 3,
        // Target 4 is logical number 6.
        const std::int64_t Relative = Running - RangeFirst_ + 1;
        if (Relative == Target) {
            Hit = Page.IsLeaf();
            break;
        }
        if (Relative > Target || Running > RangeLast_) {
            // The target lies under the previous entry, so its count comes off again. With
            // RangeFirst_ 1, Target 5 and children starting at 1, 4 and 7, Running goes back from
            // 7 to 4.
            if (i > 1) Running -= Page.GetSubtreeCount(--i);
            break;
        }
        // Leaving before the last count is added keeps Running at the number where entry Position
        // starts.
        if (i == Count) break;
        Running += Page.GetSubtreeCount(i);
        if (Running > INT32_MAX) RaiseCursorError(REZEZO_INDEXCORRUPT);
    }
    Position = i;
    Logical = std::int32_t(Running);
    return Hit;
}

}  // namespace rezezo
