/*
 * Lays out an index tree by hand inside a cursor's index and sets the cursor's filter state
 * directly. BuildIndexTree turns the keys into leaf entries and passes one level at a time to
 * BuildLevel, which fills pages and returns one entry per page for the level above. The rounds end
 * when a level comes out as a single page, whose number becomes the cursor's root. Both page
 * writers keep one order: get the page, change it, mark it dirty, release it.
 */
#include "engine/cursor/btree/index_tree_testsupport.h"

#include <stdexcept>

#include "engine/core/tables/index_page.h"

namespace rezezo {

void TCursorTestAccess::SetFilters(TDataCursor& Cursor, bool Active, const std::vector<std::int32_t>& Records) {
    TRecordsBitmap& Set = *Cursor.FilterSet;
    // The bitmap is sized and emptied before any number is set. With Active false the records
    // still go in, but the count stays 0.
    Set.SetRecordCount(std::int32_t(Cursor.OpenTable().GetPhysicalRecordCount()));
    Set.ClearAll();
    for (std::int32_t Record : Records) Set.SetRecord(Record);
    Cursor.FiltersActive_ = Active;
    Cursor.FilteredCount = Active ? Set.CountRecords() : 0;
}

}  // namespace rezezo

namespace korvex::testing {

namespace {

// In a leaf entry Pointer is a record number and Count is 1; further up, Pointer is a child page
// and Count the number of records below it.
struct TTreeEntry {
    std::vector<std::uint8_t> Key;
    std::uint32_t Pointer;
    std::uint32_t Count;
};

// One level of pages over Entries; the entries of the level above.
std::vector<TTreeEntry> BuildLevel(rezezo::TDataCursor& Cursor, const std::vector<TTreeEntry>& Entries,
                                   std::uint32_t PerPage, bool Leaves, std::vector<std::uint32_t>& Pages) {
    // A level that fits one page is the root: with PerPage 3, three entries make one root page,
    // while four make two pages and call for a level above.
    const bool Root = Entries.size() <= PerPage;
    std::vector<TTreeEntry> Above;
    for (std::size_t First = 0; First < Entries.size(); First += PerPage) {
        rezezo::TPage* Page = nullptr;
        if (!Cursor.NewIndexPage(Page)) throw std::runtime_error("no index page");
        Page->SetPageType(Leaves ? (Root ? rezezo::PageRootLeaf : rezezo::PageLeaf)
                                 : (Root ? rezezo::PageRootInner : rezezo::PageInner));
        std::uint32_t Total = 0;
        for (std::size_t i = First; i < Entries.size() && i < First + PerPage; ++i) {
            std::uint32_t Position = Page->GetEntryCount();
            Page->InsertEntry(Entries[i].Key.data(), Position);
            Page->SetEntryPointer(Position, Entries[i].Pointer);
            if (!Leaves) Page->SetSubtreeCount(Position, Entries[i].Count);
            Total += Entries[i].Count;
        }
        if (Leaves) Page->RecalcPackedSize();
        // The left neighbour was released when its own round ended, so it is fetched again by
        // number to receive its forward link.
        if (!Pages.empty()) {
            rezezo::TPage* Left = nullptr;
            if (!Cursor.GetIndexPage(Pages.back(), Left)) throw std::runtime_error("no index page");
            Left->SetNextPage(Page->Number);
            Left->Dirty = true;
            Cursor.ReleaseIndexPage(Left);
            Page->SetPrevPage(Pages.back());
        }
        Page->Dirty = true;
        Pages.push_back(Page->Number);
        // The page goes up under its first key. Seven leaf entries at three per page give totals
        // 3, 3 and 1.
        Above.push_back({Entries[First].Key, Page->Number, Total});
        Cursor.ReleaseIndexPage(Page);
    }
    return Above;
}

}  // namespace

void EditIndexPage(rezezo::TDataCursor& Cursor, std::uint32_t Number, const std::function<void(rezezo::TPage&)>& Change) {
    rezezo::TPage* Page = nullptr;
    if (!Cursor.GetIndexPage(Number, Page)) throw std::runtime_error("no index page");
    Change(*Page);
    Page->Dirty = true;
    Cursor.ReleaseIndexPage(Page);
}

TBuiltTree BuildIndexTree(rezezo::TDataCursor& Cursor,
                          const std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>>& Entries,
                          std::uint32_t PerLeaf, std::uint32_t PerInner) {
    TBuiltTree Tree;
    if (Entries.empty()) {
        Cursor.SetRootPage(0);
        return Tree;
    }
    std::vector<TTreeEntry> Level;
    for (const auto& [Key, Record] : Entries) Level.push_back({Key, Record, 1});
    bool Leaves = true;
    // Ten entries with PerLeaf 3 and PerInner 2 give levels of 4, 2 and 1 pages. PerInner must be
    // at least 2 once there are several leaves, or a level would not shrink and the loop would not
    // end.
    do {
        Tree.Levels.emplace_back();
        Level = BuildLevel(Cursor, Level, Leaves ? PerLeaf : PerInner, Leaves, Tree.Levels.back());
        Leaves = false;
    } while (Level.size() > 1);
    Tree.Root = Level.front().Pointer;
    Cursor.SetRootPage(Tree.Root);
    return Tree;
}

}  // namespace korvex::testing
