/*
 * Checks block reads and writes against the same records read one at a time. The read tests fill a
 * table of twenty numbered records, keep each record and bookmark as the expected view, and
 * compare runs of slots with it from different starting points. The write tests use two sessions
 * on one shared table: slots are read first, the other session then changes, deletes or holds
 * records, and each slot's prefix must tell what became of it. The packed tests add and update
 * records with memo fields, including refused duplicates and values of the wrong shape. Several
 * tests end with a table audit, which needs the cursors closed first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/records/record_blocks.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "platform/os/temp_dir_testsupport.h"

namespace record_blocks_test {
namespace {

using korvex::testing::CatchEngineError;
using rezezo::TDataCursor;
using rezezo::TErrorCode;
using rezezo::TRecordSlots;
using Bytes = std::vector<std::uint8_t>;

// The expected counts and edges in the read tests are written out for this number, such as six
// records above 14, so a change here means changing those cases too.
constexpr std::int32_t BlockTableSize = 20;
// Neither zero nor a status the block code writes, so a slot left alone can be told from one that
// was cleared.
constexpr std::uint8_t Untouched = 0xAA;

// Kolicina integer under the default primary (RecordID): view order is
// append order.
rezezo::TTableDefinition BlockDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {korvex::testing::CursorField(1, "Kolicina", rezezo::TypeInteger)};
    return D;
}

// Caller-side slot storage, every byte Untouched to start with.
struct BlockBuffers {
    // Members are initialised in the order they are declared, so the two sizes must stay ahead of
    // the vectors and the vectors ahead of Slots, which only points into them. Resizing a vector
    // later would leave Slots looking at freed storage.
    BlockBuffers(const TDataCursor& Cursor, std::int32_t Count)
        : RecordSize(Cursor.GetRecordSize()),
          KeyLength(Cursor.KeyLength()),
          Records(std::size_t(Count) * RecordSize, Untouched),
          Bookmarks(std::size_t(Count) * KeyLength, Untouched),
          Slots{Records, Bookmarks, Count} {}
    Bytes Record(std::int32_t Slot) const {
        return Bytes(Records.begin() + Slot * RecordSize, Records.begin() + (Slot + 1) * RecordSize);
    }
    Bytes Bookmark(std::int32_t Slot) const {
        return Bytes(Bookmarks.begin() + Slot * KeyLength, Bookmarks.begin() + (Slot + 1) * KeyLength);
    }
    std::size_t RecordSize;
    std::size_t KeyLength;
    Bytes Records;
    Bytes Bookmarks;
    TRecordSlots Slots;
};

// Twenty records, Kolicina 1..20; the expected records and bookmarks come
// from reading the view one record at a time.
class RecordBlocks : public ::testing::Test {
protected:
    // The expected view comes from GetNextRecord, one record per call, so a block read is held
    // against a different way through the cursor and not against its own result.
    void SetUp() override {
        Env.Create("Bloki", BlockDefinition());
        Cursor = &Env.NewCursor("Bloki", true);
        Cursor->OpenCursor();
        korvex::testing::RawRecordLoader Loader(*Cursor);
        for (std::int32_t Value = 1; Value <= BlockTableSize; ++Value) {
            Bytes Image = Loader.NewImage();
            Loader.SetInteger(Image, 1, Value);
            // Kept in append order: Numbers[7] belongs to the record with Kolicina 8. The callback
            // filter and the raw delete name records by these numbers.
            Numbers.push_back(Loader.Append(Image, true));
        }
        Cursor->RecalcRange();
        Cursor->SetToBegin();
        Bytes Buffer(Cursor->GetRecordSize());
        while (Cursor->GetNextRecord(Buffer.data()) == rezezo::REZEZO_NONE) {
            Expected.push_back(Buffer);
            Bytes Bookmark;
            Cursor->GetBookmark(Bookmark);
            ExpectedBookmarks.push_back(Bookmark);
        }
        // Fatal, because the tests index Expected up to 19 without checking its size.
        ASSERT_EQ(Expected.size(), std::size_t(BlockTableSize));
        Cursor->SetToBegin();
    }
    // Slots 0..Count-1 hold the view's records First, First+1, ...
    void ExpectRun(const BlockBuffers& B, std::int32_t First, std::int32_t Count) {
        // First is an index from 0, not a record number. A wrong Count ends the comparison here,
        // before slots are compared that the read never filled; the calling test itself goes on.
        ASSERT_EQ(B.Slots.Count, Count);
        for (std::int32_t i = 0; i < Count; ++i) {
            EXPECT_EQ(B.Record(i), Expected[std::size_t(First + i)]) << "slot " << i;
            EXPECT_EQ(B.Bookmark(i), ExpectedBookmarks[std::size_t(First + i)]) << "slot " << i;
        }
    }
    korvex::testing::TCursorFixture Env;
    TDataCursor* Cursor = nullptr;
    std::vector<std::uint32_t> Numbers;
    std::vector<Bytes> Expected;
    std::vector<Bytes> ExpectedBookmarks;
};

// True for empty data as well.
bool AllBytes(const Bytes& Data, std::uint8_t Value) {
    for (std::uint8_t Byte : Data)
        if (Byte != Value) return false;
    return true;
}

// Expected positions are indexes from 0: the last 5 of 20 start at 15. Offering 50 slots meets the
// edge from either side, and both times the 20 records must begin at slot 0.
TEST_F(RecordBlocks, ReadsFromEitherEndReportTheSlotsHandledAndTheEdge) {
    enum class Start { First, Last };
    struct Case {
        const char* Name;
        Start From;
        std::int32_t Offered;
        std::int32_t Handled;
        std::int32_t FirstRecord;
        TErrorCode Code;
    };
    const Case Cases[] = {
        {"first 5 of 20", Start::First, 5, 5, 0, rezezo::REZEZO_NONE},
        {"first 20 of 20", Start::First, 20, 20, 0, rezezo::REZEZO_NONE},
        {"first 50 of 20", Start::First, 50, 20, 0, rezezo::REZEZO_EOF},
        {"last 5 of 20", Start::Last, 5, 5, 15, rezezo::REZEZO_NONE},
        {"last 50 of 20", Start::Last, 50, 20, 0, rezezo::REZEZO_BOF},
        {"none offered", Start::First, 0, 0, 0, rezezo::REZEZO_NONE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // New buffers for each case, so that every byte outside the handled slots is known to
        // start as Untouched.
        BlockBuffers B(*Cursor, C.Offered);
        const TErrorCode Code =
            C.From == Start::First ? Cursor->ReadFirstRecordBlock(B.Slots) : Cursor->ReadLastRecordBlock(B.Slots);
        EXPECT_EQ(Code, C.Code);
        ExpectRun(B, C.FirstRecord, C.Handled);
        // A full block has no slots left over to look at.
        if (C.Handled == C.Offered) continue;
        // Forward: the slot of the stop is zeroed and the rest left alone.
        // Backward: every slot behind the records moved to the front is
        // cleared, so no record stands in two slots.
        for (std::int32_t i = C.Handled; i < C.Offered; ++i) {
            // After 20 of 50 going forward, only slot 20 is zero and 21 to 49 are still Untouched;
            // going backward, 20 to 49 are all zero.
            const bool Zeroed = C.From == Start::Last || i == C.Handled;
            const std::uint8_t Fill = Zeroed ? 0 : Untouched;
            EXPECT_TRUE(AllBytes(B.Record(i), Fill)) << "slot " << i;
            EXPECT_TRUE(AllBytes(B.Bookmark(i), Fill)) << "slot " << i;
        }
    }
}

// An active filter that no index serves: a block read from either end
// holds exactly the records in the filter, and stops at its edge.
TEST_F(RecordBlocks, ABlockHoldsOnlyTheRecordsOfAFilterNoIndexServes) {
    // Values run from 1, indexes from 0: above 14 are the values 15 to 20 at indexes 14 to 19, and
    // below 5 are the values 1 to 4 at indexes 0 to 3. Eight slots are more than either filter
    // lets through, so both reads run into the edge.
    const struct {
        const char* Filter;
        bool FromFirst;
        std::int32_t FirstRecord;
        std::int32_t Handled;
        TErrorCode Code;
    } Cases[] = {
        {"Kolicina > 14", true, 14, 6, rezezo::REZEZO_EOF},
        {"Kolicina < 5", false, 0, 4, rezezo::REZEZO_BOF},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Filter);
        rezezo::TFilter* Filter =
            Cursor->AddFilter(nullptr, C.Filter, nullptr, true, nullptr, false, false, false, false);
        Cursor->ActivateFilter(Filter);
        BlockBuffers B(*Cursor, 8);
        EXPECT_EQ(C.FromFirst ? Cursor->ReadFirstRecordBlock(B.Slots) : Cursor->ReadLastRecordBlock(B.Slots), C.Code);
        ExpectRun(B, C.FirstRecord, C.Handled);
        // Dropped inside the loop, so that the next filter works on the whole view and not on what
        // this one left.
        Cursor->DropFilter(Filter);
    }
}

// A callback filter is asked again as each record is read: a record its
// owner refuses after the set was built is left out of a block, as a
// one-record read leaves it out.
bool PassesUnlessRefused(void* Owner, std::uint16_t, const std::uint8_t*, std::int32_t Number) {
    // Owner is the vector given to AddFilter as its first argument. It is read afresh on each
    // call, which is how a number added later takes effect.
    const auto& Refused = *static_cast<const std::vector<std::int32_t>*>(Owner);
    return std::ranges::find(Refused, Number) == Refused.end();
}

TEST_F(RecordBlocks, ABlockLeavesOutARecordTheFilterRefusesSinceItsSetWasBuilt) {
    std::vector<std::int32_t> Refused;
    rezezo::TFilter* Filter =
        Cursor->AddFilter(&Refused, nullptr, nullptr, false, &PassesUnlessRefused, false, false, false, false);
    Cursor->ActivateFilter(Filter);
    // Added only after the filter is active, so the sixteenth record was accepted when the set was
    // built and can be refused only by asking again.
    Refused.push_back(std::int32_t(Numbers[15]));
    for (const bool FromFirst : {true, false}) {
        SCOPED_TRACE(FromFirst ? "forward" : "backward");
        BlockBuffers B(*Cursor, BlockTableSize);
        EXPECT_EQ(FromFirst ? Cursor->ReadFirstRecordBlock(B.Slots) : Cursor->ReadLastRecordBlock(B.Slots),
                  FromFirst ? rezezo::REZEZO_EOF : rezezo::REZEZO_BOF);
        // Twenty slots for nineteen records, so each direction also meets its edge.
        ASSERT_EQ(B.Slots.Count, BlockTableSize - 1);
        // The gap is at index 15: slot 14 still holds Expected[14], while slot 15 holds
        // Expected[16].
        for (std::int32_t Slot = 0; Slot < B.Slots.Count; ++Slot)
            EXPECT_EQ(B.Record(Slot), Expected[std::size_t(Slot < 15 ? Slot : Slot + 1)]) << "slot " << Slot;
    }
    Cursor->DropFilter(Filter);
}

// One cursor runs through the whole test, and each block starts where the one before it stopped:
// indexes 0 to 5, 6 to 11, then 12 to 19 with two of ten slots unused.
TEST_F(RecordBlocks, NextAndPriorBlocksGoOnFromTheCursor) {
    BlockBuffers First(*Cursor, 6);
    ASSERT_EQ(Cursor->ReadFirstRecordBlock(First.Slots), rezezo::REZEZO_NONE);
    BlockBuffers Next(*Cursor, 6);
    EXPECT_EQ(Cursor->ReadNextRecordBlock(Next.Slots), rezezo::REZEZO_NONE);
    ExpectRun(Next, 6, 6);
    BlockBuffers Rest(*Cursor, 10);
    EXPECT_EQ(Cursor->ReadNextRecordBlock(Rest.Slots), rezezo::REZEZO_EOF);
    ExpectRun(Rest, 12, 8);

    // From EOF back: the last records, then the ones before them; a prior
    // read that meets BOF keeps its records at the front in view order.
    BlockBuffers Back(*Cursor, 7);
    // The cursor stands past the end here, so the block must include the very last record: indexes
    // 13 to 19.
    EXPECT_EQ(Cursor->ReadPriorRecordBlock(Back.Slots), rezezo::REZEZO_NONE);
    ExpectRun(Back, 13, 7);
    BlockBuffers MoreBack(*Cursor, 20);
    // Only 13 records are left before index 13, so seven of the twenty slots stay empty and the
    // records must move from slots 7 to 19 down to 0 to 12.
    EXPECT_EQ(Cursor->ReadPriorRecordBlock(MoreBack.Slots), rezezo::REZEZO_BOF);
    ExpectRun(MoreBack, 0, 13);
}

// The number counts from 1 and the indexes from 0, so record number 10 is index 9 and the block
// starts at index 10. After number 18 only two records are left for four slots.
TEST_F(RecordBlocks, AnAbsoluteReadGivesTheRecordsAfterTheNumber) {
    BlockBuffers B(*Cursor, 4);
    EXPECT_EQ(Cursor->ReadAbsoluteRecordBlock(10, B.Slots), rezezo::REZEZO_NONE);
    ExpectRun(B, 10, 4);
    BlockBuffers End(*Cursor, 4);
    EXPECT_EQ(Cursor->ReadAbsoluteRecordBlock(18, End.Slots), rezezo::REZEZO_EOF);
    ExpectRun(End, 18, 2);
}

TEST_F(RecordBlocks, ALiveResultWalksFromTheNearerEndToTheSameRecords) {
    // The walk is taken by a cursor that is both result and source; the
    // flags go back before the cursor closes, since they also steer what a
    // close discards.
    Cursor->Options.ResultCursor = true;
    Cursor->Options.SourceCursor = true;
    // With 20 records the walk turns at 10: numbers 3 and 10 go from the front, 11, 15 and 19 from
    // the back. The pair 10 and 11 stands on either side of the choice.
    for (const std::int32_t RecNo : {3, 10, 11, 15, 19}) {
        SCOPED_TRACE(RecNo);
        BlockBuffers B(*Cursor, 3);
        const TErrorCode Code = Cursor->ReadAbsoluteRecordBlock(RecNo, B.Slots);
        // After number 19 one record is left, so three slots give Count 1 and REZEZO_EOF; after 15
        // there are five left and the block is full.
        const std::int32_t Left = std::min(3, BlockTableSize - RecNo);
        EXPECT_EQ(Code, Left < 3 ? rezezo::REZEZO_EOF : rezezo::REZEZO_NONE);
        ExpectRun(B, RecNo, Left);
    }
    Cursor->Options.ResultCursor = false;
    Cursor->Options.SourceCursor = false;
}

TEST_F(RecordBlocks, ABookmarkReadStartsAtItsOffsetAndCanReturn) {
    struct Case {
        std::int32_t Offset;
        bool Return;
        std::int32_t FirstRecord;
    };
    // Offset 0 starts on the bookmark's own record at index 7, 1 on the next and 3 on index 10.
    for (const Case C : {Case{0, false, 7}, Case{1, false, 8}, Case{3, true, 10}}) {
        SCOPED_TRACE(C.Offset);
        BlockBuffers B(*Cursor, 3);
        EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(C.Offset, ExpectedBookmarks[7], C.Return, B.Slots),
                  rezezo::REZEZO_NONE);
        ExpectRun(B, C.FirstRecord, 3);
        Bytes Now;
        Cursor->GetBookmark(Now);
        // Without Return the cursor stays on the last of the three records read: index 9 for
        // offset 0, index 10 for offset 1. With Return it is back on index 7.
        EXPECT_EQ(Now, C.Return ? ExpectedBookmarks[7] : ExpectedBookmarks[std::size_t(C.FirstRecord + 2)]);
    }

    // A deleted record's bookmark reads nothing.
    korvex::testing::RawRecordLoader(*Cursor).Delete(Numbers[7], true);
    Cursor->RecalcRange();
    BlockBuffers Gone(*Cursor, 3);
    // Return is asked for, yet the read ends before any move, since there is no record to go back
    // to.
    EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(0, ExpectedBookmarks[7], true, Gone.Slots), rezezo::REZEZO_EOF);
    EXPECT_EQ(Gone.Slots.Count, 0);
}

TEST_F(RecordBlocks, SlotsThatDisagreeWithTheirCountAreRefusedBeforeAnyRead) {
    BlockBuffers B(*Cursor, 4);
    // The buffers hold four slots. A count too high, a negative count, and each span one byte
    // short must be refused on their own, with the other parts left right.
    TRecordSlots Cases[] = {
        {B.Records, B.Bookmarks, 5},
        {B.Records, B.Bookmarks, -1},
        {std::span(B.Records).first(B.Records.size() - 1), B.Bookmarks, 4},
        {B.Records, std::span(B.Bookmarks).first(B.Bookmarks.size() - 1), 4},
    };
    for (TRecordSlots& Slots : Cases) {
        EXPECT_EQ(CatchEngineError([&] { Cursor->ReadFirstRecordBlock(Slots); }).ErrorCode, rezezo::REZEZO_UNCOMPRESS);
        // A prior read is tried as well as a first read, because each of them checks the slots
        // itself.
        EXPECT_EQ(CatchEngineError([&] { Cursor->ReadPriorRecordBlock(Slots); }).ErrorCode, rezezo::REZEZO_UNCOMPRESS);
    }
    // Not one byte may be written before the refusal, not even into slots that would have fitted.
    EXPECT_TRUE(AllBytes(B.Records, Untouched));
    EXPECT_TRUE(AllBytes(B.Bookmarks, Untouched));
}

TEST_F(RecordBlocks, PositionSyncMovesOnlyWhenOutOfStepAndOntoAnotherRecord) {
    Bytes Now;
    const auto StandsOn = [&](std::size_t Index) {
        Cursor->GetBookmark(Now);
        return Now == ExpectedBookmarks[Index];
    };
    Cursor->SetToBookmark(ExpectedBookmarks[2], false);
    ASSERT_TRUE(StandsOn(2));

    // In step: the client's position is not looked at.
    Cursor->InStep = true;
    // Another record and both edges set: had any of the three been taken over, the checks below
    // would show it.
    Cursor->SyncClientPosition(ExpectedBookmarks[9], true, true);
    EXPECT_TRUE(StandsOn(2));
    EXPECT_FALSE(Cursor->Bof() || Cursor->Eof());

    // Out of step onto another record: moved, and in step again.
    Cursor->InStep = false;
    Cursor->SyncClientPosition(ExpectedBookmarks[9], false, false);
    EXPECT_TRUE(StandsOn(9));
    EXPECT_TRUE(Cursor->InStep);

    // Out of step on the same record: only the client's edges are taken.
    Cursor->InStep = false;
    // The bookmark is the one the cursor already stands on, so the change of Eof can come only
    // from the client's flag.
    Cursor->SyncClientPosition(ExpectedBookmarks[9], false, true);
    EXPECT_TRUE(StandsOn(9));
    EXPECT_FALSE(Cursor->Bof());
    EXPECT_TRUE(Cursor->Eof());
    EXPECT_TRUE(Cursor->InStep);
}

struct SlotOutcome {
    std::uint8_t Status;
    std::int32_t Code;
    // Lets EXPECT_EQ compare status and code in one go.
    bool operator==(const SlotOutcome&) const = default;
};

// GoogleTest finds this by its name and prints it on a failure, so a wrong outcome shows as
// numbers and not as raw bytes.
void PrintTo(const SlotOutcome& O, std::ostream* Out) { *Out << "status " << int(O.Status) << " code " << O.Code; }

// What a block write left in a slot record's prefix: the status byte and
// the little-endian code behind it.
SlotOutcome OutcomeOf(const Bytes& Record) {
    // The bytes are widened to unsigned before the shifts, so a high top byte does not run into a
    // sign bit; the cast at the end gives back negative codes.
    return {Record[0], std::int32_t(std::uint32_t(Record[1]) | std::uint32_t(Record[2]) << 8 |
                                    std::uint32_t(Record[3]) << 16 | std::uint32_t(Record[4]) << 24)};
}

// The record behind its prefix.
Bytes BodyOf(const Bytes& Record) { return Bytes(Record.begin() + 5, Record.end()); }

// A shared table whose records another session of this process changes,
// deletes and holds while this session's block writes run over slots read
// before. Each record's outcome is in its slot: status byte, code at 1.
class RecordBlockWrites : public ::testing::Test {
protected:
    using K = korvex::testing::TCursorCommand;
    static constexpr std::uint16_t Retries = 1;  // a held lock is refused at once
    static constexpr std::uint16_t Wait = 10;
    // The write tests name records 1, 2 and 4 and list five outcomes, so they depend on this
    // count.
    static constexpr std::int32_t Loaded = 5;
    void SetUp() override {
        ASSERT_EQ(CursorDo(Me, K::Strict, 0, 0), korvex::testing::Done());
        {
            // In a block of its own: this cursor holds the table exclusively and must be gone
            // before Shared and the other session open it.
            TDataCursor Maker(*Me.EngineDirectory(), false);
            Maker.SetTableName("Bloki");
            Maker.Exclusive = true;
            rezezo::TTableDefinition Definition = BlockDefinition();
            Maker.CreateTable(Definition);
        }
        Shared = std::make_unique<TDataCursor>(*Me.EngineDirectory(), false);
        Shared->SetTableName("Bloki");
        Shared->OpenCursor();
        ASSERT_EQ(OtherDo(K::Open, 0, "Bloki"), korvex::testing::Done(0));
        ASSERT_EQ(OtherDo(K::LockProtocol, 0), korvex::testing::Done());
        for (std::int32_t Value = 1; Value <= Loaded; ++Value) {
            ASSERT_EQ(OtherDo(K::InitRecord, 0, "Kolicina=" + std::to_string(Value)), korvex::testing::Done());
            ASSERT_EQ(OtherDo(K::Append).Kind, '1');
        }
        // The state every test starts from. Slots built from it later are out of date on purpose,
        // once the other session has made its changes.
        ReadAll(Records, Bookmarks);
        ASSERT_EQ(Records.size(), std::size_t(Loaded));
    }
    // Shared works in the engine directory of Me, so it is closed while that session still stands.
    void TearDown() override { Shared.reset(); }
    korvex::testing::TLockReply OtherDo(K Command, std::uint32_t Value = 0, const std::string& Name = {}) {
        return CursorDo(Other, Command, 0, Value, Name);
    }
    // Other takes record RecNo of the view for edit.
    void OtherEdits(std::uint32_t RecNo) {
        // RecNo counts from 1, so OtherEdits(2) takes the record at Records[1]. The record stays
        // held until a Modify, Delete or Cancel follows.
        ASSERT_EQ(OtherDo(K::GotoRecNo, RecNo).Kind, '1');
        ASSERT_EQ(OtherDo(K::GetRecord, 1), korvex::testing::Done(0));
    }
    // The view as this session sees it now, one record at a time.
    void ReadAll(std::vector<Bytes>& Into, std::vector<Bytes>& IntoBookmarks) {
        Into.clear();
        IntoBookmarks.clear();
        // Without this the cursor could still show the view from before the other session's
        // changes.
        Shared->Refresh();
        Shared->SetToBegin();
        Bytes Buffer(Shared->GetRecordSize());
        while (Shared->GetNextRecord(Buffer.data()) == rezezo::REZEZO_NONE) {
            Into.push_back(Buffer);
            IntoBookmarks.emplace_back();
            Shared->GetBookmark(IntoBookmarks.back());
        }
    }
    // Slots holding the given records and bookmarks, in that order.
    BlockBuffers SlotsOf(const std::vector<Bytes>& Of, const std::vector<Bytes>& OfBookmarks) {
        BlockBuffers B(*Shared, std::int32_t(Of.size()));
        for (std::size_t i = 0; i < Of.size(); ++i) {
            std::ranges::copy(Of[i], B.Records.begin() + std::ptrdiff_t(i * B.RecordSize));
            std::ranges::copy(OfBookmarks[i], B.Bookmarks.begin() + std::ptrdiff_t(i * B.KeyLength));
        }
        // Moving a vector keeps its storage, so the spans in Slots stay good in the returned
        // object. A copy would not do: its Slots would point into the original's vectors.
        return B;
    }
    // The order of these members matters: Path is built from Folder and both sessions from Path,
    // and on the way down, in reverse, the sessions go before the folder they work in.
    korvex::testing::TLockTestEngine Started{Retries, Wait};
    korvex::testing::TempDir Folder;
    std::string Path = Folder.path().string() + "/";
    korvex::testing::TLockSession Me{Path, Retries, Wait, &korvex::testing::MakeCursorExtension};
    korvex::testing::TLockSession Other{Path, Retries, Wait, &korvex::testing::MakeCursorExtension};
    std::unique_ptr<TDataCursor> Shared;
    std::vector<Bytes> Records;
    std::vector<Bytes> Bookmarks;
};

TEST_F(RecordBlockWrites, RefreshRenewsChangedRecordsAndReportsTheOnesGone) {
    // Record 2 is changed and record 4 deleted after Records was read, so slot 1 comes in stale
    // and slot 3 with a bookmark that leads nowhere.
    OtherEdits(2);
    ASSERT_EQ(OtherDo(K::SetFields, 0, "Kolicina=20"), korvex::testing::Done());
    ASSERT_EQ(OtherDo(K::Modify), korvex::testing::Done());
    OtherEdits(4);
    ASSERT_EQ(OtherDo(K::Delete), korvex::testing::Done());

    BlockBuffers B = SlotsOf(Records, Bookmarks);
    Shared->RefreshRecordBlock(B.Slots);
    // A refresh leaves Count as offered even with a record gone; only that slot's status tells.
    EXPECT_EQ(B.Slots.Count, Loaded);

    // Read anew one record at a time: 1, 20, 3, 5.
    std::vector<Bytes> Now, NowBookmarks;
    ReadAll(Now, NowBookmarks);
    ASSERT_EQ(Now.size(), 4u);
    // Makes sure that the other session's change is visible at all; otherwise slot 1 could pass
    // without being renewed.
    ASSERT_NE(BodyOf(Now[1]), BodyOf(Records[1]));
    // Slots of the records still there. Slot 3 has none, so slot 4 is compared with the fourth
    // record of the new view.
    const std::int32_t Live[] = {0, 1, 2, 4};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::int32_t Slot = Live[i];
        SCOPED_TRACE(Slot);
        EXPECT_EQ(OutcomeOf(B.Record(Slot)), (SlotOutcome{0, 0}));
        EXPECT_EQ(BodyOf(B.Record(Slot)), BodyOf(Now[i]));
        EXPECT_EQ(B.Bookmark(Slot), NowBookmarks[i]);
    }
    EXPECT_EQ(OutcomeOf(B.Record(3)), (SlotOutcome{1, rezezo::REZEZO_KEYORRECDELETED}));
    EXPECT_TRUE(AllBytes(BodyOf(B.Record(3)), 0));
}

TEST_F(RecordBlockWrites, DeleteReportsHeldChangedAndMissingRecordsAndDeletesTheRest) {
    // Record 2 changed and record 4 deleted since the slots were read;
    // record 1 held by the other session's edit.
    OtherEdits(2);
    ASSERT_EQ(OtherDo(K::SetFields, 0, "Kolicina=20"), korvex::testing::Done());
    ASSERT_EQ(OtherDo(K::Modify), korvex::testing::Done());
    OtherEdits(4);
    ASSERT_EQ(OtherDo(K::Delete), korvex::testing::Done());
    // This edit is left open, so record 1 is still locked while the block runs.
    OtherEdits(1);

    BlockBuffers B = SlotsOf(Records, Bookmarks);
    Shared->DeleteRecordBlock(B.Slots);
    // Slots 2 and 4 only: Count is the number deleted, not how far the block got.
    EXPECT_EQ(B.Slots.Count, 2);
    // Slots 1 and 3 carry the same code and differ in status: the changed record was found and
    // refused, the deleted one was not found. Slots 2 and 4 were deleted, which shows in the code
    // 0 beside status 1.
    const SlotOutcome Expected[] = {
        {2, rezezo::REZEZO_RECLOCKFAILED}, {2, rezezo::REZEZO_KEYORRECDELETED},
        {1, 0},                            {1, rezezo::REZEZO_KEYORRECDELETED},
        {1, 0},
    };
    for (std::int32_t Slot = 0; Slot < Loaded; ++Slot) {
        SCOPED_TRACE(Slot);
        EXPECT_EQ(OutcomeOf(B.Record(Slot)), Expected[Slot]);
    }
    // A refused record goes back as the caller's token.
    EXPECT_EQ(BodyOf(B.Record(0)), BodyOf(Records[0]));
    EXPECT_EQ(BodyOf(B.Record(1)), BodyOf(Records[1]));
    EXPECT_TRUE(AllBytes(BodyOf(B.Record(3)), 0));

    // Ends the edit that held record 1, before the table is read again.
    ASSERT_EQ(OtherDo(K::Cancel), korvex::testing::Done());
    std::vector<Bytes> Now, NowBookmarks;
    ReadAll(Now, NowBookmarks);
    // What is left are the two refused records, found under the bookmarks they had at the start.
    EXPECT_EQ(NowBookmarks, (std::vector<Bytes>{Bookmarks[0], Bookmarks[1]}));
    // The audit takes the table exclusively.
    Shared.reset();
    ASSERT_EQ(OtherDo(K::Close), korvex::testing::Done());
    EXPECT_EQ(korvex::testing::JoinProblems(korvex::testing::TableAudit::Check(*Me.EngineDirectory(), "Bloki")), "");
}

TEST_F(RecordBlockWrites, WritesRefuseSlotsThatDisagreeWithTheirCount) {
    BlockBuffers B = SlotsOf(Records, Bookmarks);
    const Bytes Before = B.Records;
    // Six slots claimed over storage for five.
    TRecordSlots TooMany{B.Records, B.Bookmarks, Loaded + 1};
    EXPECT_EQ(CatchEngineError([&] { Shared->RefreshRecordBlock(TooMany); }).ErrorCode, rezezo::REZEZO_UNCOMPRESS);
    EXPECT_EQ(CatchEngineError([&] { Shared->DeleteRecordBlock(TooMany); }).ErrorCode, rezezo::REZEZO_UNCOMPRESS);
    // Refused before the first slot, so no outcome was written into a prefix and, as the count
    // below shows, no record was deleted.
    EXPECT_EQ(B.Records, Before);
    std::vector<Bytes> Now, NowBookmarks;
    ReadAll(Now, NowBookmarks);
    EXPECT_EQ(Now.size(), std::size_t(Loaded));
}

// Koda text under the primary index, Kolicina, and an Opis memo that no
// word index reads.
rezezo::TTableDefinition PackedDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {korvex::testing::CursorField(1, "Koda", rezezo::TypeString, 0, 12),
                korvex::testing::CursorField(2, "Kolicina", rezezo::TypeInteger),
                korvex::testing::CursorField(3, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // The index on Koda is what makes a second "A1" a key violation in the add test.
    D.Indexes[0] = korvex::testing::CursorIndex("", {1});
    return D;
}

class PackedBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        Env.Create("Paketi", PackedDefinition());
        Cursor = &Env.NewCursor("Paketi", true);
        Cursor->OpenCursor();
    }
    // Opis is only borrowed, so the text behind it must outlive the packed record. An empty Opis
    // is packed as a field without a value.
    rezezo::TPackedRecord Pack(const std::string& Koda, std::int32_t Kolicina, std::span<const std::uint8_t> Opis) {
        rezezo::TPackedRecord P;
        P.Fields.resize(3);
        // Padded with zeros to the field's physical size, since a value of any other length is
        // refused. Koda must not be longer than that.
        Bytes Text(Cursor->GetFieldDesc(1)->PhysicalSize(), 0);
        std::ranges::copy(Koda, Text.begin());
        P.Fields[0] = {true, Text, {}};
        Bytes Number(Cursor->GetFieldDesc(2)->PhysicalSize(), 0);
        std::memcpy(Number.data(), &Kolicina, sizeof Kolicina);
        P.Fields[1] = {true, Number, {}};
        P.Fields[2] = {!Opis.empty(), {}, Opis};
        return P;
    }
    // The record a slot's bookmark leads to, read through the cursor.
    std::unique_ptr<rezezo::TRecord> At(const BlockBuffers& B, std::int32_t Slot) {
        // These checks do not stop the helper, since a fatal assertion is allowed only in
        // functions that return nothing.
        EXPECT_TRUE(Cursor->SetToBookmark(B.Bookmark(Slot), false));
        std::unique_ptr<rezezo::TRecord> Record = korvex::testing::NewRecordBuffer(*Cursor);
        EXPECT_EQ(Cursor->GetCurRecord(*Record, false), 0);
        return Record;
    }
    korvex::testing::TCursorFixture Env;
    TDataCursor* Cursor = nullptr;
};

TEST_F(PackedBlocks, AddReportsADuplicateInItsSlotAndAddsTheRestWithTheirMemos) {
    const std::string Memo3MB = [] {
        std::string Text(3 * 1024 * 1024, ' ');
        // The i / 1000 term shifts the pattern every 1000 bytes, so that a piece of the memo
        // stored in the wrong place would not easily match by chance.
        for (std::size_t i = 0; i < Text.size(); ++i) Text[i] = char('a' + (i * 7 + i / 1000) % 26);
        return Text;
    }();
    const std::span<const std::uint8_t> Big(reinterpret_cast<const std::uint8_t*>(Memo3MB.data()), Memo3MB.size());
    const std::string Short = "kratek opis";
    const std::span<const std::uint8_t> Small(reinterpret_cast<const std::uint8_t*>(Short.data()), Short.size());
    // The third record repeats the key of the first and carries a memo, so its BLOB is already
    // open when the add is refused.
    const std::vector<rezezo::TPackedRecord> Packed = {Pack("A1", 1, Big), Pack("B2", 2, {}), Pack("A1", 3, Small),
                                                       Pack("C3", 4, Small), Pack("D4", 5, {})};
    BlockBuffers B(*Cursor, 5);
    Cursor->AddRecordBlock(Packed, B.Slots);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u) << "also after the refused duplicate";

    EXPECT_EQ(B.Slots.Count, 4);
    // The refusal in slot 2 must not keep slots 3 and 4 from being added.
    const SlotOutcome Expected[] = {{0, 0}, {0, 0}, {2, rezezo::REZEZO_KEYVIOL}, {0, 0}, {0, 0}};
    for (std::int32_t Slot = 0; Slot < 5; ++Slot) EXPECT_EQ(OutcomeOf(B.Record(Slot)), Expected[Slot]) << Slot;
    EXPECT_TRUE(AllBytes(BodyOf(B.Record(2)), 0));
    EXPECT_EQ(Cursor->GetRecordCount(), 4);
    // The 0 only fills the place of the refused slot, which the loop leaves out.
    const std::int32_t Kolicina[] = {1, 2, 0, 4, 5};
    for (const std::int32_t Slot : {0, 1, 3, 4}) {
        SCOPED_TRACE(Slot);
        std::unique_ptr<rezezo::TRecord> Record = At(B, Slot);
        EXPECT_EQ(korvex::testing::IntField(*Cursor, *Record, "Kolicina"), Kolicina[Slot]);
        // The slot must hold the record as stored, the same bytes that a fresh read through its
        // bookmark gives.
        EXPECT_EQ(BodyOf(B.Record(Slot)), BodyOf(Bytes(Record->Data.get(), Record->Data.get() + Cursor->GetRecordSize())));
    }
    std::unique_ptr<rezezo::TRecord> First = At(B, 0);
    // Compared inside EXPECT_TRUE, so that a failure does not print two texts of 3 MB.
    EXPECT_TRUE(korvex::testing::TextField(*Cursor, *First, "Opis") == Memo3MB);
    std::unique_ptr<rezezo::TRecord> Fourth = At(B, 3);
    EXPECT_EQ(korvex::testing::TextField(*Cursor, *Fourth, "Opis"), Short);
}

TEST_F(PackedBlocks, UpdateWritesFoundRecordsAndReportsTheOnesGone) {
    const std::string Old = "star opis", New = "nov opis";
    const auto Span = [](const std::string& Text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size());
    };
    BlockBuffers Added(*Cursor, 2);
    Cursor->AddRecordBlock(std::vector{Pack("A1", 1, Span(Old)), Pack("B2", 2, Span(Old))}, Added.Slots);
    ASSERT_EQ(Added.Slots.Count, 2);
    // Slots as a client holds them: each record with its bookmark.
    BlockBuffers B(*Cursor, 2);
    // Both buffers have two slots, so the vectors are equal in size and keep the storage that
    // B.Slots points into.
    B.Records = Added.Records;
    B.Bookmarks = Added.Bookmarks;
    // Record B2 is deleted through a block of its own, while B still holds its old record and
    // bookmark.
    BlockBuffers Gone(*Cursor, 1);
    std::ranges::copy(Added.Record(1), Gone.Records.begin());
    std::ranges::copy(Added.Bookmark(1), Gone.Bookmarks.begin());
    Cursor->DeleteRecordBlock(Gone.Slots);
    ASSERT_EQ(Gone.Slots.Count, 1);

    // Only the first record can be found, so Count is 1 and the second slot reports its record as
    // gone without B2 being added anew.
    Cursor->UpdateRecordBlock(std::vector{Pack("A1", 10, Span(New)), Pack("B2", 20, Span(New))}, B.Slots);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(B.Slots.Count, 1);
    EXPECT_EQ(OutcomeOf(B.Record(0)), (SlotOutcome{0, 0}));
    EXPECT_EQ(OutcomeOf(B.Record(1)), (SlotOutcome{1, rezezo::REZEZO_KEYORRECDELETED}));
    std::unique_ptr<rezezo::TRecord> Record = At(B, 0);
    EXPECT_EQ(korvex::testing::IntField(*Cursor, *Record, "Kolicina"), 10);
    EXPECT_EQ(korvex::testing::TextField(*Cursor, *Record, "Opis"), New);
    EXPECT_EQ(Cursor->GetRecordCount(), 1);

    Record.reset();

    // The record buffer and the cursor are let go first, as the audit needs the table to itself.
    Cursor->CloseCursor();
    EXPECT_EQ(korvex::testing::JoinProblems(korvex::testing::TableAudit::Check(Env.directory(), "Paketi")), "");
}

TEST_F(PackedBlocks, ABlobWithoutAValueIsStoredEmptyWhateverContentsCameWithIt) {
    const std::string Stray = "ostanek";
    rezezo::TPackedRecord Packed =
        Pack("A1", 1, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Stray.data()), Stray.size()));
    // The contents stay in Blob while the flag says there is no value; the flag must win.
    Packed.Fields[2].HasValue = false;
    BlockBuffers B(*Cursor, 1);
    Cursor->AddRecordBlock(std::span(&Packed, 1), B.Slots);
    ASSERT_EQ(B.Slots.Count, 1);
    std::unique_ptr<rezezo::TRecord> Record = At(B, 0);
    EXPECT_EQ(korvex::testing::TextField(*Cursor, *Record, "Opis"), "");
}

TEST_F(PackedBlocks, PackedValuesOfTheWrongShapeAreRefusedBeforeAnyWrite) {
    rezezo::TPackedRecord Short = Pack("A1", 1, {});
    // One byte short of the physical size of Kolicina.
    Short.Fields[1].Value.pop_back();
    rezezo::TPackedRecord FieldMissing = Pack("A1", 1, {});
    FieldMissing.Fields.pop_back();
    rezezo::TPackedRecord BlobAsValue = Pack("A1", 1, {});
    // A BLOB field's contents belong in Blob, so any bytes in Value are refused, whatever their
    // number.
    BlobAsValue.Fields[2].Value = Bytes(9, 0);
    for (const rezezo::TPackedRecord& Bad : {Short, FieldMissing, BlobAsValue}) {
        BlockBuffers B(*Cursor, 2);
        // The good record comes first on purpose: if records were checked one by one as they are
        // written, B2 would be in the table by the time the bad one is met.
        const std::vector Packed{Pack("B2", 2, {}), Bad};
        EXPECT_EQ(CatchEngineError([&] { Cursor->AddRecordBlock(Packed, B.Slots); }).ErrorCode,
                  rezezo::REZEZO_UNCOMPRESS);
        EXPECT_TRUE(AllBytes(B.Records, Untouched));
    }
    BlockBuffers OneSlot(*Cursor, 1);
    // Two packed records for a single slot: each is well formed, but their number disagrees with
    // Count.
    EXPECT_EQ(CatchEngineError([&] { Cursor->AddRecordBlock(std::vector{Pack("B2", 2, {}), Pack("C3", 3, {})},
                                                            OneSlot.Slots); })
                  .ErrorCode,
              rezezo::REZEZO_UNCOMPRESS);
    // Covers all the refusals above at once, including the good B2 that led each batch.
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
}

}  // namespace
}  // namespace record_blocks_test
