/*
 * Tests descents, verification and leaf walks on a small tree of one root and two leaves, built
 * afresh for each test. Most tests follow one pattern: change a page or the root number, then
 * check whether a walk finds the key, answers false or raises REZEZO_INDEXCORRUPT. The descents
 * raise on damaged pointers, while VerifySubtree answers false for the same damage. The step tests
 * work on a private copy of a leaf, which the cursor replaces when it crosses to a sibling.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/index_page.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/btree/index_tree_testsupport.h"

namespace index_search_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::QuantityKey;
using rezezo::TDataCursor;
using rezezo::TPage;
using Bytes = std::vector<std::uint8_t>;

// Six records; a root of type 0 over two leaves, 10 20 30 (records 1-3)
// and 40 50 60 (records 4-6), linked both ways.
class TreeWalks : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TreeWalks() {
        Create("Zaloga", korvex::testing::QuantityDefinition());
        Cursor = &NewCursor("Zaloga", true);
        Cursor->OpenCursor();
        // The six records must exist before the tree points to them, because verification refuses
        // a leaf pointer beyond the table's record count.
        for (int i = 0; i < 6; ++i) {
            rezezo::TRecord* Record = nullptr;
            EXPECT_TRUE(Cursor->NewRecordSlot(Record));
            Cursor->ReleaseRecordBuffer(Record);
        }
        Cursor->SetIndexNumber(1);
        std::vector<std::pair<Bytes, std::uint32_t>> Entries;
        for (std::uint32_t i = 1; i <= 6; ++i) Entries.push_back({QuantityKey(std::int32_t(10 * i)), i});
        const korvex::testing::TBuiltTree Tree = korvex::testing::BuildIndexTree(*Cursor, Entries, 3, 3);
        // Levels[0] holds the leaves from left to right.
        LeftLeaf = Tree.Levels[0][0];
        RightLeaf = Tree.Levels[0][1];
        Root = Tree.Root;
    }
    void Edit(std::uint32_t Number, const std::function<void(TPage&)>& Change) {
        korvex::testing::EditIndexPage(*Cursor, Number, Change);
    }
    rezezo::TErrorCode ErrorOf(const std::function<void()>& Walk) { return CatchEngineError(Walk).ErrorCode; }

    TDataCursor* Cursor = nullptr;
    std::uint32_t LeftLeaf = 0, RightLeaf = 0, Root = 0;
};

TEST_F(TreeWalks, ExistenceAndPresenceFollowTheKeysAndRecords) {
    for (std::int32_t Value : {10, 30, 40, 60}) EXPECT_TRUE(Cursor->KeyExists(QuantityKey(Value).data())) << Value;
    for (std::int32_t Value : {5, 35, 45, 65}) EXPECT_FALSE(Cursor->KeyExists(QuantityKey(Value).data())) << Value;
    EXPECT_TRUE(Cursor->KeyPresent(QuantityKey(30).data(), 3));
    EXPECT_TRUE(Cursor->KeyPresent(QuantityKey(50).data(), 5));
    // Key 50 is in the tree but belongs to record 5, so presence fails on the record number alone.
    EXPECT_FALSE(Cursor->KeyPresent(QuantityKey(50).data(), 4));
    EXPECT_FALSE(Cursor->KeyPresent(QuantityKey(55).data(), 5));
    EXPECT_TRUE(Cursor->VerifySubtree(Root, nullptr, 6));
    // The leaves hold 3 + 3 = 6 records, so an expected count of 5 fails at the root.
    EXPECT_FALSE(Cursor->VerifySubtree(Root, nullptr, 5));
    // The parent key given is 20, but the first key of the root is 10.
    EXPECT_FALSE(Cursor->VerifySubtree(Root, QuantityKey(20).data(), 6));
    // Starting at a leaf is a partial check, so its link back to the left leaf is accepted
    // although that leaf is not visited.
    EXPECT_TRUE(Cursor->VerifySubtree(RightLeaf, QuantityKey(40).data(), 3));
    EXPECT_FALSE(Cursor->IsUniqueIndex(1));
    EXPECT_TRUE(Cursor->IsUniqueIndex(0));

    // Root number 0 stands for an empty tree: the searches answer false and raise nothing.
    Cursor->SetRootPage(0);
    EXPECT_FALSE(Cursor->KeyExists(QuantityKey(30).data()));
    EXPECT_FALSE(Cursor->KeyPresent(QuantityKey(30).data(), 3));
}

TEST_F(TreeWalks, AParentKeyThatDiffersFromItsChildFailsPresenceNotExistence) {
    // Entry 2 now says 45 over a leaf that starts at 40. Key 50 still goes down to that leaf and
    // is found, but the strict comparison of parent and child fails. Key 20 goes through the
    // untouched entry 1.
    Edit(Root, [](TPage& P) { P.SetEntryKey(QuantityKey(45).data(), 2); });
    EXPECT_TRUE(Cursor->KeyExists(QuantityKey(50).data()));
    EXPECT_FALSE(Cursor->KeyPresent(QuantityKey(50).data(), 5));
    EXPECT_TRUE(Cursor->KeyPresent(QuantityKey(20).data(), 2));
    EXPECT_FALSE(Cursor->VerifySubtree(Root, nullptr, 6));
}

TEST_F(TreeWalks, LeafRecordsOutsideTheTableFailVerification) {
    // Just outside the valid records 1 to 6 on either side.
    for (std::uint32_t Record : {0u, 7u}) {
        Edit(RightLeaf, [&](TPage& P) { P.SetEntryPointer(2, Record); });
        EXPECT_FALSE(Cursor->VerifySubtree(Root, nullptr, 6)) << Record;
    }
}

TEST_F(TreeWalks, DamagedPointersAndRootsGive8965AndNeverAHang) {
    // A child pointer to its own page (under the root's first key, so that
    // each level's key matches the next), one past the last page, and 0.
    const std::uint32_t PastEnd = Cursor->Table()->GetIndexPageCount() + 1;
    struct DamageCase {
        std::uint32_t Entry, Child;
        bool PresenceErrs;  // else false
    };
    // Only the first case lets KeyPresent go round: the root's entry 1 and its own first key are
    // both 10, so the keys match on each level until the level limit raises. Through entry 2 the
    // parent key 40 meets first key 10, which gives false at once. The other two pointers raise
    // before a page is read.
    const DamageCase Cases[] = {{1, Root, true}, {2, Root, false}, {2, PastEnd, true}, {2, 0, true}};
    for (const DamageCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Entry << " -> " << C.Child);
        const std::uint32_t Original = C.Entry == 1 ? LeftLeaf : RightLeaf;
        // One key leads through the damaged entry and the other through the sound one, which shows
        // that the damage stays confined to its own branch.
        const Bytes Below = QuantityKey(C.Entry == 1 ? 20 : 50);
        const Bytes Other = QuantityKey(C.Entry == 1 ? 50 : 20);
        Edit(Root, [&](TPage& P) { P.SetEntryPointer(C.Entry, C.Child); });
        EXPECT_EQ(ErrorOf([&] { Cursor->KeyExists(Below.data()); }), rezezo::REZEZO_INDEXCORRUPT);
        if (C.PresenceErrs)
            EXPECT_EQ(ErrorOf([&] { Cursor->KeyPresent(Below.data(), 2); }), rezezo::REZEZO_INDEXCORRUPT);
        else
            EXPECT_FALSE(Cursor->KeyPresent(Below.data(), 5));  // the root's first key is no child's
        // Where the root is its own child, verification stops at depth 2, since a page of a root's
        // type is allowed only at the top.
        EXPECT_FALSE(Cursor->VerifySubtree(Root, nullptr, 6));
        EXPECT_TRUE(Cursor->KeyExists(Other.data()));
        // The pointer is put back so that the next case starts from a sound tree, which the check
        // after the loop relies on.
        Edit(Root, [&](TPage& P) { P.SetEntryPointer(C.Entry, Original); });
    }
    EXPECT_TRUE(Cursor->VerifySubtree(Root, nullptr, 6));
    // No walk read a page past the end, which the cache would append.
    EXPECT_EQ(Cursor->Table()->GetIndexPageCount(), PastEnd - 1);

    // A leaf as root of the wrong type, a root number past the file.
    Cursor->SetRootPage(LeftLeaf);
    EXPECT_EQ(ErrorOf([&] { Cursor->KeyExists(QuantityKey(20).data()); }), rezezo::REZEZO_INDEXCORRUPT);
    Cursor->SetRootPage(PastEnd);
    EXPECT_EQ(ErrorOf([&] { Cursor->KeyExists(QuantityKey(20).data()); }), rezezo::REZEZO_INDEXCORRUPT);
    // Given the same page number past the end, verification answers false where the descent
    // raises.
    EXPECT_FALSE(Cursor->VerifySubtree(PastEnd, nullptr, 6));

    // A root without entries.
    Cursor->SetRootPage(Root);
    // Deleting entry 1 twice empties the root, as the second entry moves up. DeleteEntry takes its
    // position by reference, so it is set again before the second call.
    Edit(Root, [](TPage& P) {
        std::uint32_t First = 1;
        P.DeleteEntry(First);
        First = 1;
        P.DeleteEntry(First);
    });
    EXPECT_EQ(ErrorOf([&] { Cursor->KeyExists(QuantityKey(20).data()); }), rezezo::REZEZO_INDEXCORRUPT);
    // An expected count of 0 does not help: a page without entries is refused before the totals
    // are compared.
    EXPECT_FALSE(Cursor->VerifySubtree(Root, nullptr, 0));
}

TEST_F(TreeWalks, RecordKeySearchLeavesTheRecordIDOutOnANonUniqueIndex) {
    Bytes Key = QuantityKey(50);
    // The last of the nine key bytes lies in the RecordID, which this search leaves out on a
    // non-unique index, so the entry for 50 is still found.
    Key[8] = 99;  // another RecordID
    ASSERT_TRUE(Cursor->SearchRecordKey(Key.data()));
    EXPECT_EQ(Cursor->GetEntryNumber(), 2u);
    EXPECT_EQ(Bytes(Cursor->GetCurrentKey(), Cursor->GetCurrentKey() + 9), QuantityKey(50));
    EXPECT_FALSE(Cursor->Bof());
    EXPECT_FALSE(Cursor->Eof());
    EXPECT_FALSE(Cursor->SearchRecordKey(QuantityKey(55).data()));
    // The miss left the cursor on the entry of the earlier hit.
    EXPECT_EQ(Bytes(Cursor->GetCurrentKey(), Cursor->GetCurrentKey() + 9), QuantityKey(50));  // unmoved
}

TEST_F(TreeWalks, ConsecutiveRecordsRunByOneInTheGivenDirection) {
    // Records 4 5 7 8 9 3.
    std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
    Page->SetPageType(rezezo::PageLeaf);
    const std::uint32_t Records[] = {4, 5, 7, 8, 9, 3};
    for (std::uint32_t i = 0; i < 6; ++i) {
        std::uint32_t Position = i;
        Page->InsertEntry(QuantityKey(std::int32_t(i)).data(), Position);
        Page->SetEntryPointer(Position, Records[i]);
    }
    struct RunCase {
        std::uint32_t Max, Entry;
        std::int32_t Direction;
        std::uint32_t Count;
    };
    // The rows cover a break in the run (4 5, then 7), the cap (Max 2 cuts 7 8 9 to two), counting
    // down from 9 to 7, both ends of the page, and Max 0. A single entry counts as a run of 1.
    const RunCase Cases[] = {{10, 1, 1, 2}, {10, 3, 1, 3}, {2, 3, 1, 2},  {10, 5, -1, 3},
                             {10, 6, 1, 1}, {10, 1, -1, 1}, {10, 6, -1, 1}, {0, 3, 1, 0}};
    for (const RunCase& C : Cases)
        EXPECT_EQ(Cursor->CountConsecutiveRecords(*Page, C.Max, C.Entry, C.Direction), C.Count)
            << C.Max << " " << C.Entry << " " << C.Direction;
    std::unique_ptr<TPage> Empty = Cursor->AllocIndexPage();
    // An empty page raises, whereas an entry number out of range on a filled page would give 0.
    EXPECT_EQ(ErrorOf([&] { Cursor->CountConsecutiveRecords(*Empty, 5, 1, 1); }), rezezo::REZEZO_INDEXCORRUPT);
}

TEST_F(TreeWalks, RangeKeysCopyTheKeyLengthAndClearingRestoresTheWholeTable) {
    // The buffer is longer than the key and filled with 0xEE, so a copy of more than nine bytes
    // would show up in byte 9.
    Bytes Long(TDataCursor::KeyImageSize, 0xEE);
    const Bytes Start = QuantityKey(20);
    std::copy(Start.begin(), Start.end(), Long.begin());
    Cursor->SetRangeStartKey(Long.data());
    Cursor->SetRangeEndKey(QuantityKey(40).data());
    Cursor->ActivateRange();
    EXPECT_TRUE(Cursor->RangeActive());
    EXPECT_EQ(Bytes(Cursor->GetRangeStartKey(), Cursor->GetRangeStartKey() + 9), Start);
    EXPECT_EQ(Cursor->GetRangeStartKey()[9], 0);  // only K bytes taken
    EXPECT_EQ(Bytes(Cursor->GetRangeEndKey(), Cursor->GetRangeEndKey() + 9), QuantityKey(40));
    Cursor->ClearRange();
    EXPECT_FALSE(Cursor->RangeActive());
    EXPECT_EQ(Bytes(Cursor->GetRangeStartKey(), Cursor->GetRangeStartKey() + 9), Bytes(9, 0));
    EXPECT_EQ(Bytes(Cursor->GetRangeEndKey(), Cursor->GetRangeEndKey() + 9), Bytes(9, 0));
    EXPECT_EQ(Cursor->RangeFirst(), 1);
    // The range runs from 1 to the table's record count again, and not to the bounds of the range
    // just dropped.
    EXPECT_EQ(Cursor->RangeLast(), std::int32_t(Cursor->GetTableRecordCount()));
}

TEST_F(TreeWalks, StepsFollowTheLeafChainBothWays) {
    std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
    // The walk reads entries and sibling links from this copy, so no page stays pinned between
    // steps.
    Edit(LeftLeaf, [&](TPage& P) { Page->Assign(P); });
    std::uint32_t Entry = 2;
    std::int32_t Logical = 2;
    // Both flags start as true to show that StepNext clears them itself.
    bool Moved = true, Restart = true;
    ASSERT_TRUE(Cursor->StepNext(*Page, Logical, Moved, Restart, Entry));
    EXPECT_EQ(Entry, 3u);
    EXPECT_FALSE(Moved);
    ASSERT_TRUE(Cursor->StepNext(*Page, Logical, Moved, Restart, Entry));
    EXPECT_TRUE(Moved);
    EXPECT_FALSE(Restart);
    EXPECT_EQ(Page->Number, RightLeaf);
    EXPECT_EQ(Entry, 1u);
    EXPECT_EQ(Logical, 4);
    EXPECT_EQ(Bytes(Page->GetEntryKey(Entry), Page->GetEntryKey(Entry) + 9), QuantityKey(40));
    // Moves by hand to the last entry of the right leaf, which has no next page. The failed step
    // must leave both values alone.
    Entry = 3;
    Logical = 6;
    EXPECT_FALSE(Cursor->StepNext(*Page, Logical, Moved, Restart, Entry));  // the last record
    EXPECT_EQ(Logical, 6);
    EXPECT_EQ(Entry, 3u);

    Entry = 1;
    Logical = 4;
    // Going back from entry 1 enters the left leaf at its last entry, 3, and not at its first.
    ASSERT_TRUE(Cursor->StepPrior(*Page, Logical, Moved, Restart, Entry));
    EXPECT_TRUE(Moved);
    EXPECT_EQ(Page->Number, LeftLeaf);
    EXPECT_EQ(Entry, 3u);
    EXPECT_EQ(Logical, 3);
    Entry = 1;
    EXPECT_FALSE(Cursor->StepPrior(*Page, Logical, Moved, Restart, Entry));  // the first record
    EXPECT_EQ(Logical, 3);
}

TEST_F(TreeWalks, ADamagedSiblingLinkGives8965) {
    const std::uint32_t PastEnd = Cursor->Table()->GetIndexPageCount() + 1;
    std::unique_ptr<TPage> Page = Cursor->AllocIndexPage();
    // Past the file, and to the root, which is no leaf.
    for (std::uint32_t Next : {PastEnd, Root}) {
        Edit(LeftLeaf, [&](TPage& P) {
            P.SetNextPage(Next);
            // Copied after the link is changed, because NextLeafPage follows the link in the copy
            // and not the one in the stored page.
            Page->Assign(P);
        });
        std::uint32_t Entry = 3;
        bool Restart = false;
        EXPECT_EQ(ErrorOf([&] { Cursor->NextLeafPage(*Page, Entry, Restart); }), rezezo::REZEZO_INDEXCORRUPT)
            << Next;
    }
    // The page count is unchanged, so following the bad link did not make the cache append a page.
    EXPECT_EQ(Cursor->Table()->GetIndexPageCount(), PastEnd - 1);
}

}  // namespace
}  // namespace index_search_test
