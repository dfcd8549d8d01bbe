#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/records_bitmap.h"
#include "engine/core/tables/index_page.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/btree/index_tree_testsupport.h"

namespace index_navigation_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::QuantityKey;
using rezezo::TCursorTestAccess;
using rezezo::TDataCursor;
using rezezo::TPage;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t NavCount = 30;

// Record i (1..30) holds Kolicina 5, 5, 10, 10, 15, 15, ... 75, 75 and
// RecordID i, so the non-unique index lists the records in their own order
// and record i is logical number i. Three entries to a page: ten leaves
// under four levels.
std::int32_t NavValue(std::int32_t Record) { return (Record + 1) / 2 * 5; }
Bytes NavKey(std::int32_t Record) { return QuantityKey(NavValue(Record), Record); }
// Kolicina Value with every RecordID byte Fill: 00 below, FF above each
// record of that value.
Bytes NavBound(std::int32_t Value, std::uint8_t Fill) {
    Bytes Key = QuantityKey(Value);
    std::fill(Key.begin() + 5, Key.end(), Fill);
    return Key;
}

class IndexNavigation : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    IndexNavigation() {
        Create("Zaloga", korvex::testing::QuantityDefinition());
        Cursor = &NewCursor("Zaloga", true);
        Cursor->OpenCursor();
        for (std::int32_t i = 1; i <= NavCount; ++i) {
            rezezo::TRecord* Record = nullptr;
            EXPECT_TRUE(Cursor->NewRecordSlot(Record));
            Cursor->ReleaseRecordBuffer(Record);
            Cursor->IncRecordCount();
        }
        Cursor->SetIndexNumber(1);
        std::vector<std::pair<Bytes, std::uint32_t>> Entries;
        for (std::int32_t i = 1; i <= NavCount; ++i) Entries.push_back({NavKey(i), std::uint32_t(i)});
        Tree = korvex::testing::BuildIndexTree(*Cursor, Entries, 3, 3);
        Cursor->RecalcRange();
    }
    void SetRange(const Bytes& Start, const Bytes& End) {
        Cursor->SetRangeStartKey(Start.data());
        Cursor->SetRangeEndKey(End.data());
        Cursor->ActivateRange();
        Cursor->RecalcRange();
    }
    // On Record (its entry, key and logical number) with the given flags.
    void ExpectAt(std::int32_t Record, bool Bof = false, bool Eof = false) {
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), Record);
        EXPECT_EQ(Cursor->GetLogicalRecordNumber(), Record);
        EXPECT_EQ(Bytes(Cursor->GetCurrentKey(), Cursor->GetCurrentKey() + 9), NavKey(Record));
        EXPECT_EQ(Cursor->Bof(), Bof);
        EXPECT_EQ(Cursor->Eof(), Eof);
    }
    void ExpectEmpty() {
        EXPECT_TRUE(Cursor->Bof() && Cursor->Eof());
        EXPECT_EQ(Cursor->GetRecordCount(), 0);
        EXPECT_EQ(Cursor->GetRecordNumber(), 0);
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 0);
    }
    void Edit(std::uint32_t Number, const std::function<void(TPage&)>& Change) {
        korvex::testing::EditIndexPage(*Cursor, Number, Change);
    }
    rezezo::TErrorCode ErrorOf(const std::function<void()>& Walk) { return CatchEngineError(Walk).ErrorCode; }

    TDataCursor* Cursor = nullptr;
    korvex::testing::TBuiltTree Tree;
};

TEST_F(IndexNavigation, TheBuiltTreeIsSoundAndFourLevelsDeep) {
    ASSERT_EQ(Tree.Levels.size(), 4u);
    EXPECT_EQ(Tree.Levels[0].size(), 10u);
    EXPECT_TRUE(Cursor->VerifySubtree(Tree.Root, nullptr, NavCount));
    for (std::int32_t i = 1; i <= NavCount; ++i) EXPECT_TRUE(Cursor->KeyPresent(NavKey(i).data(), i)) << i;
    EXPECT_EQ(Cursor->GetRecordCount(), NavCount);
}

TEST_F(IndexNavigation, SearchKeyStandsOnHitsAndOnTheNextEntryForNearestMisses) {
    struct SearchCase {
        Bytes Key;
        bool Nearest, Found;
        std::int32_t Record;
        bool Eof;
    };
    const SearchCase Cases[] = {
        {NavKey(3), false, true, 3, false},
        {NavKey(4), true, true, 4, false},             // first entry of a leaf
        {NavBound(12, 0), true, false, 5, false},      // inside a leaf
        {NavBound(15, 0xFF), true, false, 7, false},   // beyond its leaf: the next leaf's first
        {NavBound(1, 0), true, false, 1, false},       // below every key
        {NavBound(99, 0), true, false, NavCount, true},  // above every key: the last, no step back
    };
    for (const SearchCase& C : Cases) {
        SCOPED_TRACE(C.Record);
        Cursor->GotoRecNo(15);
        EXPECT_EQ(Cursor->SearchKey(C.Key.data(), C.Nearest, false), C.Found);
        ExpectAt(C.Record, false, C.Eof);
    }
    // A miss without Nearest leaves the position alone.
    Cursor->GotoRecNo(15);
    EXPECT_FALSE(Cursor->SearchKey(NavBound(12, 0).data(), false, false));
    ExpectAt(15);
}

TEST_F(IndexNavigation, RangeKeysBoundTheViewAndItsSearches) {
    // 10..20 with RecordID bytes 00 and FF: records 3-8, both duplicates of
    // each bound inside.
    SetRange(NavBound(10, 0), NavBound(20, 0xFF));
    EXPECT_EQ(Cursor->RangeFirst(), 3);
    EXPECT_EQ(Cursor->RangeLast(), 8);
    EXPECT_EQ(Cursor->GetRecordCount(), 6);

    EXPECT_FALSE(Cursor->SearchKey(QuantityKey(5).data(), true, false));
    ExpectAt(3);
    EXPECT_EQ(Cursor->GetRecordNumber(), 1);
    EXPECT_FALSE(Cursor->SearchKey(QuantityKey(25).data(), true, false));
    ExpectAt(8);
    EXPECT_EQ(Cursor->GetRecordNumber(), 6);
    EXPECT_TRUE(Cursor->SearchKey(NavKey(5).data(), false, false));
    EXPECT_EQ(Cursor->GetRecordNumber(), 3);
    // Above the last 20 but not above the end key: no next entry in range.
    EXPECT_FALSE(Cursor->SearchKey(QuantityKey(20, 9).data(), true, false));
    ExpectAt(8, false, true);

    struct BoundCase {
        Bytes Start, End;
        std::int32_t First, Last, Count;
    };
    const BoundCase Bounds[] = {
        {NavBound(10, 0), NavBound(20, 0), 3, 6, 4},         // an end key of 00 leaves the 20s out
        {NavBound(20, 0), NavBound(10, 0xFF), 0, 0, 0},      // start above end
        {NavBound(11, 0), NavBound(14, 0xFF), 5, 4, 0},      // nothing between
        {NavBound(15, 0xFF), NavBound(30, 0xFF), 7, 12, 6},  // start beyond a leaf's entries
        {NavBound(0, 0), NavBound(99, 0xFF), 1, NavCount, NavCount},
        {NavBound(76, 0), NavBound(99, 0xFF), 0, NavCount, 0},  // above every key
        {NavBound(0, 0), NavBound(4, 0xFF), 1, 0, 0},           // below every key
    };
    for (const BoundCase& B : Bounds) {
        SCOPED_TRACE(B.First);
        SetRange(B.Start, B.End);
        EXPECT_EQ(Cursor->RangeFirst(), B.First);
        EXPECT_EQ(Cursor->RangeLast(), B.Last);
        EXPECT_EQ(Cursor->GetRecordCount(), B.Count);
        if (B.Count == 0) {
            EXPECT_FALSE(Cursor->SearchKey(QuantityKey(10).data(), true, false));
            ExpectEmpty();
        }
    }
    Cursor->ClearRange();
    Cursor->RecalcRange();
    EXPECT_EQ(Cursor->GetRecordCount(), NavCount);
}

TEST_F(IndexNavigation, KeepEdgesKeepsAnEdgeOnlyForTheFirstOrLastEntry) {
    const auto ToEof = [&] {
        Cursor->MoveLast();
        Cursor->MoveBy(1);
        ExpectAt(NavCount, false, true);
    };
    const auto ToBof = [&] {
        Cursor->MoveFirst();
        Cursor->MoveBy(-1);
        ExpectAt(1, true, false);
    };
    ToEof();
    EXPECT_TRUE(Cursor->SearchKey(NavKey(19).data(), true, true));
    ExpectAt(19);
    ToEof();
    EXPECT_TRUE(Cursor->SearchKey(NavKey(NavCount).data(), true, true));
    ExpectAt(NavCount, false, true);
    ToEof();
    EXPECT_FALSE(Cursor->SearchKey(NavBound(99, 0).data(), true, true));
    ExpectAt(NavCount, false, true);
    ToEof();
    EXPECT_TRUE(Cursor->SearchKey(NavKey(19).data(), true, false));  // without KeepEdges
    ExpectAt(19);

    ToBof();
    EXPECT_TRUE(Cursor->SearchKey(NavKey(1).data(), true, true));
    ExpectAt(1, true, false);
    ToBof();
    EXPECT_TRUE(Cursor->SearchKey(NavKey(3).data(), true, true));
    ExpectAt(3);
}

TEST_F(IndexNavigation, GotoRecNoStandsOnTheModelsRecord) {
    struct ViewCase {
        bool Range;
        std::int32_t First, Last;
    };
    for (const ViewCase& V : {ViewCase{false, 1, NavCount}, ViewCase{true, 3, 8}}) {
        if (V.Range) SetRange(NavBound(10, 0), NavBound(20, 0xFF));
        const std::int32_t Size = V.Last - V.First + 1;
        for (std::int32_t n = -1; n <= Size + 2; ++n) {
            SCOPED_TRACE(testing::Message() << V.Range << " " << n);
            Cursor->GotoRecNo(n);
            if (n < 1) {
                ExpectAt(V.First, true, false);
            } else if (n > Size) {
                ExpectAt(V.Last, false, true);
            } else {
                ExpectAt(V.First + n - 1);
                EXPECT_EQ(Cursor->GetRecordNumber(), n);
            }
        }
    }
    // Physical record positioning leaves index order (record 4 of the
    // range) alone.
    Cursor->GotoRecNo(4);
    Cursor->GotoPhysicalRecord(9);
    ExpectAt(6);
}

TEST_F(IndexNavigation, MoveByAcrossLeavesMatchesTheModel) {
    struct ViewCase {
        bool Range;
        std::int32_t First, Last;
    };
    const std::int32_t Moves[] = {1, -1, 2, -2, 3, -3, 4, -4, 7, -7, 13, -13, 29, -29, 30, -30, 1000, -1000};
    for (const ViewCase& V : {ViewCase{false, 1, NavCount}, ViewCase{true, 3, 8}}) {
        if (V.Range) SetRange(NavBound(10, 0), NavBound(20, 0xFF));
        const std::int32_t Size = V.Last - V.First + 1;
        for (std::int32_t Start : {1, 2, 3, 4, Size / 2, Size - 1, Size})
            for (std::int32_t k : Moves) {
                SCOPED_TRACE(testing::Message() << V.Range << " " << Start << " " << k);
                Cursor->GotoRecNo(Start);
                Cursor->MoveBy(k);
                const std::int32_t Target = Start + k;
                if (Target < 1)
                    ExpectAt(V.First, true, false);
                else if (Target > Size)
                    ExpectAt(V.Last, false, true);
                else
                    ExpectAt(V.First + Target - 1);
            }
    }
}

TEST_F(IndexNavigation, AMoveFromAStaleLeafCopyFindsItsKeyAgain) {
    Cursor->GotoRecNo(5);  // entry 2 of the second leaf
    // Record 4, the leaf's first entry, leaves the index under the cursor.
    Edit(Tree.Levels[0][1], [](TPage& P) {
        std::uint32_t First = 1;
        P.DeleteEntry(First);
    });
    Edit(Tree.Levels[1][0], [](TPage& P) {
        P.DecSubtreeCount(2);
        P.SetEntryKey(NavKey(5).data(), 2);
    });
    Edit(Tree.Levels[2][0], [](TPage& P) { P.DecSubtreeCount(1); });
    Edit(Tree.Root, [](TPage& P) { P.DecSubtreeCount(1); });
    Cursor->DecRecordCount();
    Cursor->RecalcRange();
    EXPECT_TRUE(Cursor->VerifySubtree(Tree.Root, nullptr, NavCount - 1));
    Cursor->MoveBy(1);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 6);
    EXPECT_EQ(Cursor->GetRecordNumber(), 5);
    EXPECT_FALSE(Cursor->Bof() || Cursor->Eof());
}

// One step at a time, as a scan moves: every step after the first stays on
// the leaf it kept where it can, and must still agree with the model at
// each leaf's edges, the range bounds and the filtered set.
TEST_F(IndexNavigation, StepByStepWalksMatchTheModelBothWays) {
    struct ViewCase {
        const char* Name;
        std::vector<std::int32_t> Records;
    };
    std::vector<std::int32_t> All;
    for (std::int32_t i = 1; i <= NavCount; ++i) All.push_back(i);
    const ViewCase Views[] = {{"all", All},
                              {"range", {3, 4, 5, 6, 7, 8}},
                              {"filtered", {2, 3, 9, 10, 11, 17, 30}}};
    for (const ViewCase& V : Views) {
        SCOPED_TRACE(V.Name);
        if (std::string(V.Name) == "range") SetRange(NavBound(10, 0), NavBound(20, 0xFF));
        if (std::string(V.Name) == "filtered") {
            Cursor->ClearRange();
            Cursor->RecalcRange();
            TCursorTestAccess::SetFilters(*Cursor, true, V.Records);
        }
        Cursor->MoveFirst();
        for (std::size_t i = 0; i < V.Records.size(); ++i) {
            if (i > 0) Cursor->MoveBy(1);
            EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), V.Records[i]);
            EXPECT_EQ(Cursor->GetLogicalRecordNumber(), V.Records[i]);
            EXPECT_FALSE(Cursor->Bof() || Cursor->Eof());
        }
        Cursor->MoveBy(1);
        EXPECT_TRUE(Cursor->Eof());
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), V.Records.back());
        for (std::size_t i = V.Records.size() - 1; i > 0; --i) {
            Cursor->MoveBy(-1);
            EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), V.Records[i - 1]);
            EXPECT_EQ(Cursor->GetLogicalRecordNumber(), V.Records[i - 1]);
        }
        Cursor->MoveBy(-1);
        EXPECT_TRUE(Cursor->Bof());
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), V.Records.front());
    }
}

// The leaf a cursor keeps between steps is only a copy: once a write
// changed the cached page, as another cursor's insert or delete does, the
// next step must read the page again rather than step along the copy.
TEST_F(IndexNavigation, AStepAfterTheCachedLeafChangedReadsItAgain) {
    Cursor->GotoRecNo(4);  // the first entry of the second leaf: 4, 5, 6
    Cursor->MoveBy(1);
    ASSERT_EQ(Cursor->GetPhysicalRecordNumber(), 5);
    Edit(Tree.Levels[0][1], [](TPage& P) { P.SetEntryPointer(3, 16); });
    Cursor->MoveBy(1);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 16);
    EXPECT_EQ(Cursor->GetLogicalRecordNumber(), 6);
}

TEST_F(IndexNavigation, AnEmptiedCursorIsEmptyUntilTheRangeIsRecomputedThenEntersAtTheEdge) {
    Cursor->GotoRecNo(10);
    Cursor->SetEmpty();
    ExpectEmpty();
    Cursor->MoveBy(3);
    ExpectEmpty();
    Cursor->RecalcRange();
    Cursor->MoveBy(2);  // the first record is the first step
    ExpectAt(2);
    Cursor->SetEmpty();
    Cursor->RecalcRange();
    Cursor->MoveBy(-1);
    ExpectAt(NavCount);
}

TEST_F(IndexNavigation, FilteredStepsSkipRecordsOutsideTheSetAndStillCountThem) {
    TCursorTestAccess::SetFilters(*Cursor, true, {2, 9, 10, 17, 30});
    EXPECT_EQ(Cursor->GetRecordCount(), 5);
    Cursor->MoveFirst();
    ExpectAt(2);
    EXPECT_EQ(Cursor->GetRecordNumber(), 2);
    Cursor->MoveBy(1);
    ExpectAt(9);
    Cursor->MoveBy(2);
    ExpectAt(17);
    EXPECT_EQ(Cursor->GetRecordNumber(), 17);
    Cursor->MoveBy(1);
    ExpectAt(30);
    Cursor->MoveBy(1);
    ExpectAt(30, false, true);
    Cursor->MoveBy(-100);
    ExpectAt(2, true, false);
    Cursor->MoveLast();
    ExpectAt(30);

    // A hit on a record outside the set is no hit.
    Cursor->GotoRecNo(17);
    EXPECT_FALSE(Cursor->SearchKey(NavKey(3).data(), false, false));
    ExpectAt(17);
    EXPECT_FALSE(Cursor->SearchKey(NavKey(3).data(), true, false));
    ExpectAt(9);
    EXPECT_TRUE(Cursor->SearchKey(NavKey(10).data(), false, false));
    ExpectAt(10);
    EXPECT_FALSE(Cursor->SearchKey(NavBound(99, 0).data(), true, false));
    ExpectAt(30, false, true);
    // Nothing in the set after the entry reached: back to the last that is,
    // at EOF.
    TCursorTestAccess::SetFilters(*Cursor, true, {2, 9, 10, 17});
    EXPECT_FALSE(Cursor->SearchKey(NavBound(70, 0).data(), true, false));
    ExpectAt(17, false, true);

    // Record numbers count the hidden records; one that is hidden stands on
    // the next in the set.
    struct RecNoCase {
        std::int32_t RecNo, Record;
        bool Bof, Eof;
    };
    for (const RecNoCase& C : {RecNoCase{9, 9, false, false}, RecNoCase{5, 9, false, false},
                               RecNoCase{1, 2, true, false}, RecNoCase{18, 17, false, true}}) {
        SCOPED_TRACE(C.RecNo);
        Cursor->GotoRecNo(C.RecNo);
        ExpectAt(C.Record, C.Bof, C.Eof);
    }

    // The step routines themselves, from record 2's entry.
    std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
    Edit(Tree.Levels[0][0], [&](TPage& P) { Page->Assign(P); });
    std::uint32_t Entry = 2;
    std::int32_t Logical = 2;
    bool Moved = false, Restart = false;
    ASSERT_TRUE(Cursor->StepNextFiltered(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Logical, 9);
    EXPECT_TRUE(Moved);
    EXPECT_EQ(Page->GetEntryPointer(Entry), 9u);
    ASSERT_TRUE(Cursor->StepPriorFiltered(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Logical, 2);
    EXPECT_FALSE(Cursor->StepPriorFiltered(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Logical, 1);  // stepped onto record 1, which is hidden
}

TEST_F(IndexNavigation, FilteredStepsInRangeStopAtTheRangeBounds) {
    SetRange(NavBound(10, 0), NavBound(20, 0xFF));
    TCursorTestAccess::SetFilters(*Cursor, true, {2, 5, 9});
    Cursor->RecalcRange();
    EXPECT_EQ(Cursor->GetRecordCount(), 3);  // the filtered count
    Cursor->MoveFirst();
    ExpectAt(5);
    Cursor->MoveBy(1);
    ExpectAt(5, false, true);
    Cursor->MoveBy(-1);
    ExpectAt(5, true, false);
    Cursor->MoveLast();
    ExpectAt(5);

    // A hidden hit in range: on through the range, then back to the last
    // record in view, at EOF.
    EXPECT_FALSE(Cursor->SearchKey(NavKey(6).data(), true, false));
    ExpectAt(5, false, true);

    std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
    Edit(Tree.Levels[0][1], [&](TPage& P) { Page->Assign(P); });  // records 4-6
    std::uint32_t Entry = 2;
    std::int32_t Logical = 5;
    bool Moved = false, Restart = false;
    EXPECT_FALSE(Cursor->StepNextFilteredInRange(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Page->GetEntryPointer(Entry), 9u);  // past the end key, not record 9's acceptance
    Entry = 2;
    Logical = 5;
    Edit(Tree.Levels[0][1], [&](TPage& P) { Page->Assign(P); });
    EXPECT_FALSE(Cursor->StepPriorFilteredInRange(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Page->GetEntryPointer(Entry), 2u);  // below the start key, record 2 not taken
    Entry = 2;
    Logical = 5;
    Edit(Tree.Levels[0][1], [&](TPage& P) { Page->Assign(P); });
    ASSERT_TRUE(Cursor->StepNextInRange(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Logical, 6);
    EXPECT_FALSE(Cursor->StepPriorInRange(*Page, Logical, Moved, Restart, Entry) &&
                 Cursor->StepPriorInRange(*Page, Logical, Moved, Restart, Entry) &&
                 Cursor->StepPriorInRange(*Page, Logical, Moved, Restart, Entry) &&
                 Cursor->StepPriorInRange(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Logical, 2);  // 5, 4, 3 in range; 2 below it
}

TEST_F(IndexNavigation, ListKeysAreFoundExactlyWithTheirLogicalNumbers) {
    bool Restart = true;
    ASSERT_TRUE(Cursor->GotoListKey(NavKey(17).data(), Restart));
    EXPECT_FALSE(Restart);
    ExpectAt(17);
    EXPECT_FALSE(Cursor->GotoListKey(NavBound(17, 0).data(), Restart));
    ExpectAt(17);
    TCursorTestAccess::SetFilters(*Cursor, true, {});
    EXPECT_FALSE(Cursor->GotoListKey(NavKey(17).data(), Restart));
    ExpectEmpty();
}

TEST_F(IndexNavigation, PhysicalOrderRecordNumbersComeFromTheRecordSet) {
    Cursor->SetIndexNumber(TDataCursor::NoIndex);
    TCursorTestAccess::SetFilters(*Cursor, true, {3, 7, 9});
    EXPECT_EQ(Cursor->GetRecordCount(), 3);
    Cursor->GotoRecNo(2);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 7);
    EXPECT_EQ(Cursor->GetRecordNumber(), 0);
    EXPECT_FALSE(Cursor->Bof() || Cursor->Eof());
    Cursor->GotoRecNo(4);
    EXPECT_TRUE(Cursor->Eof());
}

TEST_F(IndexNavigation, CollectRangeRecordsFollowsTheLeavesUpToTheEndKey) {
    struct CollectCase {
        std::uint32_t Leaf, Entry;
        Bytes End;
        std::vector<std::int32_t> Records;
    };
    const CollectCase Cases[] = {
        {0, 1, NavBound(20, 0xFF), {1, 2, 3, 4, 5, 6, 7, 8}},
        {1, 1, NavBound(10, 0xFF), {4}},
        {1, 2, NavBound(10, 0xFF), {}},
        {8, 2, NavBound(99, 0), {26, 27, 28, 29, 30}},
    };
    for (const CollectCase& C : Cases) {
        SCOPED_TRACE(C.Leaf);
        std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
        Edit(Tree.Levels[0][C.Leaf], [&](TPage& P) { Page->Assign(P); });
        rezezo::TRecordsBitmap Set;
        Set.SetRecordCount(NavCount);
        std::uint32_t Entry = C.Entry;
        bool Restart = true;
        Cursor->CollectRangeRecords(*Page, Set, Restart, Entry, C.End.data());
        EXPECT_FALSE(Restart);
        std::vector<std::int32_t> Got;
        for (std::int32_t i = 1; i <= NavCount; ++i)
            if (Set.TestRecord(i)) Got.push_back(i);
        EXPECT_EQ(Got, C.Records);
    }
}

TEST_F(IndexNavigation, DamagedTreesGive8965WithinBoundedWalks) {
    const std::uint32_t FirstLeaf = Tree.Levels[0].front();
    const std::uint32_t LastLeaf = Tree.Levels[0].back();
    const Bytes Above = NavBound(99, 0);
    const auto ExpectCorrupt = [&](const char* What, const std::function<void()>& Walk) {
        EXPECT_EQ(ErrorOf(Walk), rezezo::REZEZO_INDEXCORRUPT) << What;
    };

    // A child pointing to its own page, on the way to the first records.
    const std::uint32_t Inner = Tree.Levels[1].front();
    std::uint32_t Child = 0;
    Edit(Inner, [&](TPage& P) {
        Child = P.GetEntryPointer(1);
        P.SetEntryPointer(1, Inner);
    });
    ExpectCorrupt("search", [&] { Cursor->SearchKey(NavKey(1).data(), true, false); });
    ExpectCorrupt("first", [&] { Cursor->MoveFirst(); });
    ExpectCorrupt("recno", [&] { Cursor->GotoRecNo(2); });
    EXPECT_FALSE(Cursor->VerifySubtree(Tree.Root, nullptr, NavCount));
    Edit(Inner, [&](TPage& P) { P.SetEntryPointer(1, Child); });

    // A sub-tree count far past the records: logical numbers would pass
    // the 32-bit numbers.
    std::uint32_t Records = 0;
    Edit(Tree.Root, [&](TPage& P) {
        Records = P.GetSubtreeCount(1);
        P.SetSubtreeCount(1, 0xFFFFFFF0u);
    });
    ExpectCorrupt("last", [&] { Cursor->MoveLast(); });
    ExpectCorrupt("search", [&] { Cursor->SearchKey(NavKey(NavCount).data(), false, false); });
    ExpectCorrupt("recno", [&] { Cursor->GotoRecNo(5); });
    Edit(Tree.Root, [&](TPage& P) { P.SetSubtreeCount(1, Records); });
    ASSERT_TRUE(Cursor->VerifySubtree(Tree.Root, nullptr, NavCount));

    // A next link that skips three leaves: the leaf reached does not link
    // back, so no records are silently passed over.
    const std::uint32_t Second = Tree.Levels[0][1];
    Edit(Second, [&](TPage& P) { P.SetNextPage(Tree.Levels[0][5]); });
    Cursor->GotoRecNo(5);
    ExpectCorrupt("skipping move", [&] { Cursor->MoveBy(3); });
    Edit(Second, [&](TPage& P) { P.SetNextPage(Tree.Levels[0][2]); });

    // The last leaf's next link back to the first leaf.
    Edit(LastLeaf, [&](TPage& P) { P.SetNextPage(FirstLeaf); });
    ExpectCorrupt("search", [&] { Cursor->SearchKey(Above.data(), true, false); });
    Cursor->MoveFirst();
    ExpectCorrupt("move", [&] { Cursor->MoveBy(NavCount); });

    // Closed both ways, so that every link agrees with its neighbour: only
    // the key order shows where the chain wraps round.
    Edit(FirstLeaf, [&](TPage& P) { P.SetPrevPage(LastLeaf); });
    Cursor->MoveFirst();
    ExpectCorrupt("move forward", [&] { Cursor->MoveBy(NavCount); });
    Cursor->MoveLast();
    ExpectCorrupt("move back", [&] { Cursor->MoveBy(-NavCount); });
    ExpectCorrupt("search", [&] { Cursor->SearchKey(Above.data(), true, false); });
    // Collecting up to a key above every key.
    ExpectCorrupt("collect", [&] {
        std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
        Edit(FirstLeaf, [&](TPage& P) { Page->Assign(P); });
        rezezo::TRecordsBitmap Set;
        Set.SetRecordCount(NavCount);
        std::uint32_t Entry = 1;
        bool Restart = false;
        Cursor->CollectRangeRecords(*Page, Set, Restart, Entry, Above.data());
    });
    TCursorTestAccess::SetFilters(*Cursor, true, {1});
    Cursor->MoveFirst();
    ExpectCorrupt("filtered move", [&] { Cursor->MoveBy(1); });

    // A circle of two leaves whose keys agree at both joins, the first leaf
    // out of order inside: only the bound on leaf moves ends the walks.
    const std::uint32_t SecondLeaf = Tree.Levels[0][1];
    Edit(FirstLeaf, [&](TPage& P) {
        P.SetPrevPage(SecondLeaf);
        P.SetEntryKey(NavKey(20).data(), 1);
    });
    Edit(SecondLeaf, [&](TPage& P) { P.SetNextPage(FirstLeaf); });
    std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
    Edit(SecondLeaf, [&](TPage& P) { Page->Assign(P); });
    std::uint32_t Entry = 1;
    std::int32_t Logical = 4;
    bool Moved = false, Restart = false;
    TCursorTestAccess::SetFilters(*Cursor, true, {});
    ExpectCorrupt("filtered step", [&] { Cursor->StepNextFiltered(*Page, Logical, Moved, Restart, Entry); });
    ExpectCorrupt("collect", [&] {
        rezezo::TRecordsBitmap Set;
        Set.SetRecordCount(NavCount);
        Cursor->CollectRangeRecords(*Page, Set, Restart, Entry, Above.data());
    });
}

}  // namespace
}  // namespace index_navigation_test
