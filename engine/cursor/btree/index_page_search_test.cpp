/*
 * Tests the searches inside a single index page by filling a leaf and an inner page with the same
 * five keys and passing them straight to the cursor, so no tree is walked. Results come back
 * through reference arguments: the entry chosen, and a logical record number that the search
 * advances by what it passes over. On a leaf each entry passed counts as one record, while on an
 * inner page it counts as its whole sub-tree. The number is carried from call to call, so the
 * tests reset it before a search that adds to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/index_page.h"
#include "engine/cursor/cursor_testsupport.h"

namespace index_page_search_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::QuantityKey;
using rezezo::TDataCursor;
using rezezo::TPage;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t SearchIndex = 1;  // Kolicina, not unique: K = 9

// Values 10, 20, 30, 40, 50; on an inner page with sub-tree counts 3, 5,
// 2, 4 and 1.
class PageSearch : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    PageSearch() {
        Create("Zaloga", korvex::testing::QuantityDefinition());
        Cursor = &NewCursor("Zaloga", true);
        Cursor->OpenCursor();
        Cursor->SetIndexNumber(SearchIndex);
        Leaf = Filled(rezezo::PageLeaf);
        Inner = Filled(rezezo::PageInner);
        const std::uint32_t Counts[] = {3, 5, 2, 4, 1};
        for (std::uint32_t i = 1; i <= 5; ++i) Inner->SetSubtreeCount(i, Counts[i - 1]);
    }
    // Entries are numbered from 1. InsertEntry puts the key after Position and moves Position to
    // the new entry, so the pointer set next belongs to that entry: the first round goes in with 0
    // and sets pointer 101 on entry 1.
    std::unique_ptr<TPage> Filled(std::uint8_t Type) {
        std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
        Page->SetPageType(Type);
        for (std::uint32_t i = 1; i <= 5; ++i) {
            std::uint32_t Position = i - 1;
            Page->InsertEntry(QuantityKey(std::int32_t(i) * 10).data(), Position);
            Page->SetEntryPointer(Position, 100 + i);
        }
        return Page;
    }
    TDataCursor* Cursor = nullptr;
    std::unique_ptr<TPage> Leaf;
    std::unique_ptr<TPage> Inner;
};

// The searches never leave the page's entries, so a key outside them is clamped. Value 25 lies
// between entries 2 and 3 and gives 2 or 3 depending on the search; 5 gives entry 1 even for "last
// at or below", and 55 gives entry 5 even for "first at or above".
struct PageSearchCase {
    std::int32_t Value;
    // Leaf positions: exact, nearest, first at or above, last at or below.
    std::uint32_t Exact, Nearest, FirstGE, LastLE;
    bool Equal;
};

TEST_F(PageSearch, BisectionsOnALeaf) {
    const PageSearchCase Cases[] = {
        {30, 3, 3, 3, 3, true}, {25, 2, 3, 3, 2, false}, {5, 1, 1, 1, 1, false},
        {55, 5, 5, 5, 5, false}, {10, 1, 1, 1, 1, true}, {50, 5, 5, 5, 5, true},
    };
    for (const PageSearchCase& C : Cases) {
        SCOPED_TRACE(C.Value);
        const Bytes Key = QuantityKey(C.Value);
        std::uint32_t Position = 0;
        EXPECT_EQ(Cursor->PageFindExact(*Leaf, Key.data(), 9, Position), C.Equal);
        EXPECT_EQ(Position, C.Exact);
        // On a leaf the entries before Position are added to the incoming number, so a start of 1
        // makes Logical equal to Position.
        std::int32_t Logical = 1;
        EXPECT_EQ(Cursor->PageFindKey(*Leaf, Key.data(), false, Position, Logical), C.Equal);
        EXPECT_EQ(Position, C.Exact);
        EXPECT_EQ(Logical, std::int32_t(C.Exact));
        Logical = 1;
        EXPECT_EQ(Cursor->PageFindKey(*Leaf, Key.data(), true, Position, Logical), C.Equal);
        EXPECT_EQ(Position, C.Nearest);
        EXPECT_EQ(Logical, std::int32_t(C.Nearest));
        // A start of 10 shows that the search adds to Logical and does not overwrite it: entry 3
        // gives 10 + 2 = 12.
        Logical = 10;
        Cursor->PageFindRangeStart(*Leaf, Logical, Key.data(), Position);
        EXPECT_EQ(Position, C.FirstGE);
        EXPECT_EQ(Logical, std::int32_t(9 + C.FirstGE));
        Logical = 10;
        Cursor->PageFindRangeEnd(*Leaf, Logical, Key.data(), Position);
        EXPECT_EQ(Position, C.LastLE);
        EXPECT_EQ(Logical, std::int32_t(9 + C.LastLE));
    }
    // Over the field part alone, another RecordID is the same key.
    std::uint32_t Position = 0;
    EXPECT_TRUE(Cursor->PageFindExact(*Leaf, QuantityKey(40, 99).data(), 5, Position));
    EXPECT_EQ(Position, 4u);
    // Over all nine bytes the RecordID counts as well, so the same quantity with RecordID 99 is a
    // miss.
    EXPECT_FALSE(Cursor->PageFindExact(*Leaf, QuantityKey(40, 99).data(), 9, Position));
}

TEST_F(PageSearch, InnerPagesChooseTheChildThatCanHoldTheKeyAndCountItsPredecessors) {
    std::uint32_t Position = 0;
    // An equal inner entry is no record.
    EXPECT_FALSE(Cursor->PageFindExact(*Inner, QuantityKey(30).data(), 9, Position));
    EXPECT_EQ(Position, 3u);
    std::int32_t Logical = 1;
    // Asking for the nearest entry has no effect on an inner page: 25 can only lie under entry 2,
    // which starts at 20, although 30 is the next key up. The one child passed over holds 3
    // records.
    Cursor->PageFindKey(*Inner, QuantityKey(25).data(), true, Position, Logical);
    EXPECT_EQ(Position, 2u);
    EXPECT_EQ(Logical, 1 + 3);
    Logical = 1;
    // The range start may lie inside child 4, which covers 40 up to 50. Going to entry 5 would
    // skip a record with key 45.
    Cursor->PageFindRangeStart(*Inner, Logical, QuantityKey(45).data(), Position);
    EXPECT_EQ(Position, 4u);
    EXPECT_EQ(Logical, 1 + 3 + 5 + 2);
    Cursor->PageFindFirstGE(*Inner, QuantityKey(5).data(), Position);
    EXPECT_EQ(Position, 1u);
    // Entries 1 to 4 are passed over, 3 + 5 + 2 + 4 = 14 records; the count of the last entry
    // itself is not added.
    Logical = 1;
    Cursor->PageLast(*Inner, Logical, Position);
    EXPECT_EQ(Position, 5u);
    EXPECT_EQ(Logical, 1 + 14);
    // Logical still holds 15 here, so the expected 1 shows that PageFirst sets the number itself.
    Cursor->PageFirst(*Inner, Logical, Position);
    EXPECT_EQ(Position, 1u);
    EXPECT_EQ(Logical, 1);
}

TEST_F(PageSearch, ScanStopsAtTheEndKeyTheKeyOrTheFirstEntryAboveIt) {
    struct ScanCase {
        bool OnLeaf;
        std::int32_t Value, End;
        bool Nearest;
        std::uint32_t Position;
        bool Found;
        std::int32_t Logical;
    };
    // The end key caps the scan even when the key is larger: 47 with end 45 stays on entry 4,
    // because entry 5 (50) is past the end. On the inner page, 60 with end 45 stops at entry 4 for
    // the same reason, with Logical 1 + 3 + 5 + 2 = 11, and the equal key 30 is still not reported
    // as found.
    const ScanCase Cases[] = {
        {true, 25, 45, true, 3, false, 3},   {true, 25, 45, false, 2, false, 2}, {true, 30, 45, true, 3, true, 3},
        {true, 47, 45, true, 4, false, 4},   {true, 5, 3, true, 1, false, 1},    {true, 60, 99, true, 5, false, 5},
        {false, 25, 45, true, 2, false, 4},  {false, 30, 45, true, 3, false, 9}, {false, 60, 45, true, 4, false, 11},
    };
    for (const ScanCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.OnLeaf << " " << C.Value << " " << C.End << " " << C.Nearest);
        std::uint32_t Position = 0;
        std::int32_t Logical = 1;
        EXPECT_EQ(Cursor->PageScanKey(C.OnLeaf ? *Leaf : *Inner, QuantityKey(C.Value).data(), C.Nearest, Position,
                                      Logical, QuantityKey(C.End).data()),
                  C.Found);
        EXPECT_EQ(Position, C.Position);
        EXPECT_EQ(Logical, C.Logical);
    }
}

TEST_F(PageSearch, APageWithoutEntriesRaises8965) {
    // A newly allocated page has no entries, so only its type has to be set.
    std::unique_ptr<TPage> Empty = Cursor->AllocIndexPage();
    Empty->SetPageType(rezezo::PageLeaf);
    const Bytes Key = QuantityKey(1);
    std::uint32_t Position = 0;
    std::int32_t Logical = 1;
    // The calls share one key and one set of output variables. Each is expected to raise, so the
    // values left in them are not checked.
    const std::vector<std::function<void()>> Searches = {
        [&] { Cursor->PageFindExact(*Empty, Key.data(), 9, Position); },
        [&] { Cursor->PageFindKey(*Empty, Key.data(), true, Position, Logical); },
        [&] { Cursor->PageScanKey(*Empty, Key.data(), true, Position, Logical, Key.data()); },
        [&] { Cursor->PageFindFirstGE(*Empty, Key.data(), Position); },
        [&] { Cursor->PageFindRangeStart(*Empty, Logical, Key.data(), Position); },
        [&] { Cursor->PageFindLastLE(*Empty, Key.data(), Position); },
        [&] { Cursor->PageFindRangeEnd(*Empty, Logical, Key.data(), Position); },
        [&] { Cursor->PageFirst(*Empty, Logical, Position); },
        [&] { Cursor->PageLast(*Empty, Logical, Position); },
    };
    for (std::size_t i = 0; i < Searches.size(); ++i) {
        const rezezo::EREZEZOEngineError Error = CatchEngineError(Searches[i]);
        // The index printed on failure is the place of the search in the list above, counted from
        // 0.
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_INDEXCORRUPT) << i;
        EXPECT_EQ(Error.ErrorTableName, "Zaloga") << i;
    }
}

}  // namespace
}  // namespace index_page_search_test
