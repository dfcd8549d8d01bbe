/*
 * Checks where a cursor lands and what it reads in index order and in physical order.
 * PositioningTable creates the table, loads it through the raw loader and offers shortcuts for
 * index and range; most fixtures here derive from it. PositioningModel instead shares one table of
 * 20,000 records across its suite and compares moves with a sorted list of the same values. The
 * remaining groups cover edges, deleted records, read-ahead and read calls from a cold cache, and
 * one cursor following another. A load or delete goes beneath the cursor, so a recalculation must
 * follow before the view is relied on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/records_bitmap.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/btree/index_tree_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "platform/os/syscall_counts_testsupport.h"

namespace record_positioning_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::QuantityKey;
using korvex::testing::RawRecordLoader;
using rezezo::TCursorTestAccess;
using rezezo::TDataCursor;
using rezezo::TReadDirection;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Physical = TDataCursor::NoIndex;

// Kolicina integer under the default primary (RecordID) and PoKolicini, not
// unique, on Kolicina: K = 9, pages of 1024.
rezezo::TTableDefinition PositioningDefinition() {
    return korvex::testing::IntegerFieldDefinition("Kolicina", "PoKolicini", false);
}

// PoKolicini's key of Kolicina Value with every RecordID byte Fill.
Bytes PositioningBound(std::int32_t Value, std::uint8_t Fill) {
    // The first five bytes carry the value and the rest the RecordID. Filled with 0x00 the key
    // sorts before the records of that value, filled with 0xFF after them, so a range from 5 to 9
    // takes in both end values whole.
    Bytes Key = QuantityKey(Value);
    std::fill(Key.begin() + 5, Key.end(), Fill);
    return Key;
}

std::uint32_t BufferRecordNumber(const Bytes& Buffer) {
    // A zero-filled buffer gives 0 here, which no record carries as its number.
    return rezezo::GetLittleEndian<std::uint32_t>(Buffer.data() + rezezo::record_layout::Link);
}

// A table of Kolicina records loaded with their keys.
class PositioningTable : public korvex::testing::TCursorFixture {
public:
    explicit PositioningTable(bool Exclusive = true) {
        Create("Zaloga", PositioningDefinition());
        Cursor = &NewCursor("Zaloga", Exclusive);
        Cursor->OpenCursor();
    }
    void Load(const std::vector<std::int32_t>& Values) {
        RawRecordLoader Loader(*Cursor);
        for (std::int32_t Value : Values) {
            Bytes Image = Loader.NewImage();
            Loader.SetInteger(Image, 1, Value);
            Loader.Append(Image, true);
        }
        // One refresh after the last append brings the cursor's bounds and counts up to the loaded
        // records.
        Cursor->RecalcRange();
    }
    // Leaves the cursor at the beginning with Bof set, so the next GetNextRecord gives the first
    // record. A range set earlier is not cleared.
    void Use(std::uint8_t Index) {
        Cursor->SetIndexNumber(Index);
        Cursor->RecalcRange();
        Cursor->SetToBegin();
    }
    // Does not place the cursor; a test calls SetToBegin afterwards.
    void SetRange(std::int32_t From, std::int32_t To) {
        Cursor->SetRangeStartKey(PositioningBound(From, 0x00).data());
        Cursor->SetRangeEndKey(PositioningBound(To, 0xFF).data());
        Cursor->ActivateRange();
        Cursor->RecalcRange();
    }
    // Filled with 0xAA, so a test can tell a buffer that was zeroed from one that was not touched.
    Bytes Buffer() const { return Bytes(Cursor->GetRecordSize(), 0xAA); }

    TDataCursor* Cursor = nullptr;
};

// ---- The 20,000-record model, loaded once for the suite ----

constexpr std::int32_t ModelRecords = 20000;

class PositioningModel : public ::testing::Test {
protected:
    struct Shared {
        std::unique_ptr<PositioningTable> Table;
        // (Kolicina, record) in PoKolicini's order.
        std::vector<std::pair<std::int32_t, std::uint32_t>> Sorted;
    };
    static Shared* Model;

    static void SetUpTestSuite() {
        Model = new Shared;
        Model->Table = std::make_unique<PositioningTable>();
        std::mt19937 Random(20000);
        std::vector<std::int32_t> Values(ModelRecords);
        // 20,000 records over 2,000 values give about ten per value, so many keys tie on the value
        // and are ordered by their tail. The fixed seed repeats the same table in every run.
        for (std::int32_t& V : Values) V = std::int32_t(Random() % 2000);
        Model->Table->Load(Values);
        // Records are appended to an empty table, so the value at index i belongs to record i + 1.
        // Sorting the pairs orders equal values by record number.
        for (std::int32_t i = 0; i < ModelRecords; ++i) Model->Sorted.push_back({Values[i], std::uint32_t(i + 1)});
        std::sort(Model->Sorted.begin(), Model->Sorted.end());
    }
    static void TearDownTestSuite() {
        delete Model;
        Model = nullptr;
    }
    // The table is shared, so a range left by an earlier test has to be cleared first; Use would
    // keep it.
    void SetUp() override {
        Cursor = Model->Table->Cursor;
        Cursor->ClearRange();
        Model->Table->Use(1);
    }
    // The record at logical number n (from 1).
    std::uint32_t At(std::int32_t n) const { return Model->Sorted[std::size_t(n - 1)].second; }

    TDataCursor* Cursor = nullptr;
};

PositioningModel::Shared* PositioningModel::Model = nullptr;

TEST_F(PositioningModel, TheTreeIsSeveralLevelsDeepAndCountsEveryRecord) {
    EXPECT_GT(Cursor->Table()->GetIndexPageCount(), 100u);
    EXPECT_EQ(Cursor->GetRecordCount(), ModelRecords);
    EXPECT_TRUE(Cursor->VerifySubtree(Cursor->GetRootPage(), nullptr, ModelRecords));
}

TEST_F(PositioningModel, SetToRecNoLandsOnTheModelsEntryAndReportsItsNumber) {
    // Steps of 97 visit 1, 98 and so on up to 19983, which is why the last record is checked
    // separately below.
    for (std::int32_t n = 1; n <= ModelRecords; n += 97) {
        ASSERT_TRUE(Cursor->SetToRecNo(n)) << n;
        EXPECT_EQ(Cursor->GetRecordNumber(), n);
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), std::int32_t(At(n)));
        EXPECT_EQ(Cursor->GetCurrentRecord().Number, At(n));
    }
    EXPECT_TRUE(Cursor->SetToRecNo(ModelRecords));
    EXPECT_EQ(Cursor->GetRecordNumber(), ModelRecords);
}

TEST_F(PositioningModel, MoveByCrossesLeavesToTheModelsEntry) {
    struct MoveCase {
        std::int32_t From, By;
    };
    // Two cases land exactly on an end, 5000 - 4999 = 1 and 2 + 19998 = 20000, and must do so
    // without raising a flag.
    const MoveCase Cases[] = {{1, 1},       {1, 57},      {100, 3000},   {19000, 999},  {10000, -1},
                              {10000, -57}, {5000, -4999}, {15000, -9000}, {2, 19998}};
    for (const MoveCase& C : Cases) {
        SCOPED_TRACE(C.From);
        SCOPED_TRACE(C.By);
        ASSERT_TRUE(Cursor->SetToRecNo(C.From));
        Cursor->MoveBy(C.By);
        EXPECT_FALSE(Cursor->Bof() || Cursor->Eof());
        EXPECT_EQ(Cursor->GetRecordNumber(), C.From + C.By);
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), std::int32_t(At(C.From + C.By)));
    }
    // Past either end: on the edge record with the flag.
    ASSERT_TRUE(Cursor->SetToRecNo(19990));
    // 19990 + 100 overshoots the 20,000 records, so the move stops on the last one.
    Cursor->MoveBy(100);
    EXPECT_TRUE(Cursor->Eof());
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), std::int32_t(At(ModelRecords)));
    Cursor->MoveBy(-30000);
    EXPECT_TRUE(Cursor->Bof());
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), std::int32_t(At(1)));
}

TEST_F(PositioningModel, WalksForwardAndBackwardFollowTheModel) {
    Bytes Buffer(Cursor->GetRecordSize());
    // The value starts one byte after the field's null flag.
    const std::size_t ValueAt = Cursor->GetPhysicalFieldDesc(1)->NullOffset() + 1;
    std::int32_t n = 0;
    while (Cursor->GetNextRecord(Buffer.data()) == 0) {
        ++n;
        // Stops a walk that fails to end before At would index past the model.
        ASSERT_LE(n, ModelRecords);
        ASSERT_EQ(BufferRecordNumber(Buffer), At(n)) << n;
        ASSERT_EQ(rezezo::GetLittleEndian<std::int32_t>(Buffer.data() + ValueAt),
                  Model->Sorted[std::size_t(n - 1)].first);
    }
    EXPECT_EQ(n, ModelRecords);
    // n still stands at the last number, so the backward walk counts it down from 20,000 and must
    // finish at 0.
    Cursor->SetToEnd();
    while (Cursor->GetPriorRecord(Buffer.data()) == 0) {
        ASSERT_GE(n, 1);
        ASSERT_EQ(BufferRecordNumber(Buffer), At(n)) << n;
        --n;
    }
    EXPECT_EQ(n, 0);
}

TEST_F(PositioningModel, ARangeOfValuesCountsAndNumbersFromOne) {
    // Record numbers start at 1, so the pair (5, 0) sorts before every record with value 5, and
    // (10, 0) before those with value 10. The span between them is exactly the values 5 to 9.
    const auto First = std::lower_bound(Model->Sorted.begin(), Model->Sorted.end(), std::make_pair(5, 0u));
    const auto End = std::lower_bound(Model->Sorted.begin(), Model->Sorted.end(), std::make_pair(10, 0u));
    const std::int32_t Expected = std::int32_t(End - First);
    // About fifty records are expected from five values; the check keeps the range from being too
    // small to prove anything.
    ASSERT_GT(Expected, 10);
    Model->Table->SetRange(5, 9);
    EXPECT_EQ(Cursor->GetRecordCount(), Expected);
    Cursor->SetToBegin();
    Bytes Buffer(Cursor->GetRecordSize());
    ASSERT_EQ(Cursor->GetNextRecord(Buffer.data()), 0);
    EXPECT_EQ(BufferRecordNumber(Buffer), First->second);
    // Numbers count from the start of the range, not from the start of the index.
    EXPECT_EQ(Cursor->GetRecordNumber(), 1);
    std::int32_t Seen = 1;
    while (Cursor->GetNextRecord(Buffer.data()) == 0) {
        ++Seen;
        EXPECT_EQ(Cursor->GetRecordNumber(), Seen);
    }
    EXPECT_EQ(Seen, Expected);
    EXPECT_EQ(BufferRecordNumber(Buffer), 0u) << "the end zero-fills";
}

TEST_F(PositioningModel, CountsReadNothing) {
    std::fflush(nullptr);
    std::int32_t Counted = 0;
    // Taking a reading may itself cost reads. A to B measures that cost alone, and B to C the loop
    // plus the same cost, so the loop may add nothing.
    const korvex::testing::TSysCalls A = korvex::testing::ReadSysCalls();
    const korvex::testing::TSysCalls B = korvex::testing::ReadSysCalls();
    for (int i = 0; i < 1000; ++i) Counted += Cursor->GetRecordCount() + Cursor->GetRecordNumber();
    const korvex::testing::TSysCalls C = korvex::testing::ReadSysCalls();
    EXPECT_GT(Counted, 0);
    EXPECT_LE(C.Reads - B.Reads, B.Reads - A.Reads) << "no read beyond the counter's own";
}

// ---- Edge cases ----

class PositioningEdges : public PositioningTable, public ::testing::Test {};

TEST_F(PositioningEdges, AnEmptyTableIsAnEmptyViewInEveryOrder) {
    for (std::uint8_t Index : {std::uint8_t{0}, std::uint8_t{1}, Physical}) {
        SCOPED_TRACE(int(Index));
        Use(Index);
        EXPECT_TRUE(Cursor->Bof() && Cursor->Eof());
        Bytes Buffer = this->Buffer();
        EXPECT_EQ(Cursor->GetNextRecord(Buffer.data()), rezezo::REZEZO_EOF);
        EXPECT_EQ(Buffer, Bytes(Buffer.size(), 0));
        // A null buffer is allowed: the step is made and its code returned without copying a
        // record.
        EXPECT_EQ(Cursor->GetPriorRecord(nullptr), rezezo::REZEZO_BOF);
        EXPECT_EQ(Cursor->GetRecordCount(), 0);
        EXPECT_EQ(Cursor->GetRecordNumber(), 0);
    }
}

TEST_F(PositioningEdges, ARangeMatchingNothingIsEmpty) {
    Load({1, 2, 3, 20, 30});
    Use(1);
    // The range falls into the gap between 3 and 20, so both bounds lie inside the index and still
    // enclose no key.
    SetRange(5, 9);
    Cursor->SetToBegin();
    EXPECT_TRUE(Cursor->Bof() && Cursor->Eof());
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    Bytes Buffer = this->Buffer();
    EXPECT_EQ(Cursor->GetNextRecord(Buffer.data()), rezezo::REZEZO_EOF);
    EXPECT_EQ(Buffer, Bytes(Buffer.size(), 0));
    EXPECT_EQ(Cursor->GetRecordNumber(), 0);
}

TEST_F(PositioningEdges, TheLastRecordThenPriorAndTheEdgesOfSetToRecNo) {
    Load({40, 10, 30, 20});  // PoKolicini: records 2, 4, 3, 1
    Use(1);
    Bytes Buffer = this->Buffer();
    Cursor->SetToEnd();
    ASSERT_EQ(Cursor->GetPriorRecord(Buffer.data()), 0);
    EXPECT_EQ(BufferRecordNumber(Buffer), 1u);
    Buffer = this->Buffer();
    EXPECT_EQ(Cursor->GetNextRecord(Buffer.data()), rezezo::REZEZO_EOF);
    EXPECT_EQ(Buffer, Bytes(Buffer.size(), 0));
    // The cursor still holds record 1 while Eof is set. A backward step from there enters the view
    // at its last record, so it gives record 1 again and not the one before it.
    ASSERT_EQ(Cursor->GetPriorRecord(Buffer.data()), 0);
    EXPECT_EQ(BufferRecordNumber(Buffer), 1u) << "back from the end gives the last record";

    // Before the first (after the last) record: at that edge, holding it.
    const auto ExpectEdge = [&](std::int32_t RecNo, bool AtBof, std::uint32_t Record) {
        SCOPED_TRACE(RecNo);
        // The cursor reports the number of the edge record it holds, 1 or 4, which is not the 0 or
        // 5 asked for.
        EXPECT_FALSE(Cursor->SetToRecNo(RecNo));
        EXPECT_EQ(Cursor->Bof(), AtBof);
        EXPECT_EQ(Cursor->Eof(), !AtBof);
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), std::int32_t(Record));
        EXPECT_EQ(Cursor->GetCurrentRecord().Number, Record);
    };
    // Record 2 holds 10, the lowest value, and record 1 holds 40, the highest; these are the two
    // edge records expected.
    ExpectEdge(0, true, 2);
    ASSERT_EQ(Cursor->GetNextRecord(Buffer.data()), 0);
    EXPECT_EQ(BufferRecordNumber(Buffer), 2u) << "from BOF the first record comes first";
    ExpectEdge(5, false, 1);
    EXPECT_EQ(Cursor->GetNextRecord(nullptr), rezezo::REZEZO_EOF);
}

// Records 1-10 with 3 and 4 deleted.
class PositioningPhysical : public PositioningEdges {
protected:
    PositioningPhysical() {
        Load({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        RawRecordLoader Loader(*Cursor);
        // The deletes take the keys out as well. The slots stay in the file, so the physical count
        // remains 10 while 8 records are live.
        Loader.Delete(3, true);
        Loader.Delete(4, true);
    }
};

TEST_F(PositioningPhysical, DeletedRecordsAreNeverReadAndNumbersStayZero) {
    Use(Physical);
    // No filter is set here; physical order alone turns the filter state on.
    EXPECT_TRUE(Cursor->FiltersActive());
    EXPECT_EQ(Cursor->GetRecordCount(), 8);
    EXPECT_EQ(Cursor->GetPhysicalRecordCount(), 10u);
    Bytes Buffer = this->Buffer();
    std::vector<std::uint32_t> Forward;
    while (Cursor->GetNextRecord(Buffer.data()) == 0) {
        Forward.push_back(BufferRecordNumber(Buffer));
        EXPECT_EQ(Cursor->GetRecordNumber(), 0);
    }
    EXPECT_EQ(Forward, (std::vector<std::uint32_t>{1, 2, 5, 6, 7, 8, 9, 10}));
    Cursor->SetToEnd();
    std::vector<std::uint32_t> Backward;
    while (Cursor->GetPriorRecord(Buffer.data()) == 0) {
        Backward.push_back(BufferRecordNumber(Buffer));
        EXPECT_EQ(Cursor->GetRecordNumber(), 0);
    }
    EXPECT_EQ(Backward, (std::vector<std::uint32_t>{10, 9, 8, 7, 6, 5, 2, 1}));
    EXPECT_EQ(Cursor->GetRecordCount(), 8);
    // The set starts with every number in it, deleted ones included, and a walk drops those it
    // meets.
    EXPECT_FALSE(TCursorTestAccess::FilteredRecords(*Cursor).TestRecord(3)) << "met deleted, left the set";
    EXPECT_FALSE(Cursor->SetToRecNo(3)) << "no numbers in physical order";
}

TEST_F(PositioningPhysical, RepositionMovesOffADeletedRecordToTheFollowingOne) {
    Use(Physical);
    Cursor->ReadRecordByNumber(5);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 5);
    RawRecordLoader(*Cursor).Delete(5, true);
    // Without a filter the refresh puts every number back into the set, 5 included. Reposition
    // therefore finds 5 first, reads it as deleted, drops it, and the skip moves on to 6.
    Cursor->RecalcRange();
    Cursor->Reposition();
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 6);
    EXPECT_EQ(Cursor->GetCurrentRecord().Number, 6u);
    EXPECT_EQ(Cursor->GetRecordCount(), 7);
    // In index order the record's key is gone: its neighbour in key order.
    Use(1);
    ASSERT_TRUE(Cursor->SetToRecNo(4));  // Kolicina 7, record 7
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 7);
    RawRecordLoader(*Cursor).Delete(7, true);
    Cursor->RecalcRange();
    // The key of record 7 is still in the cursor's buffer but no longer in the index, so the
    // search for it ends on the next key, that of record 8.
    Cursor->Reposition();
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 8);
    EXPECT_FALSE(Cursor->Bof() || Cursor->Eof());
}

TEST_F(PositioningPhysical, WritesKeepTheRecordSetAndTheCountsWithoutARebuild) {
    Use(Physical);
    const auto Walk = [&] {
        std::vector<std::uint32_t> Seen;
        Bytes Buffer = this->Buffer();
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(Buffer.data()) == 0) Seen.push_back(BufferRecordNumber(Buffer));
        return Seen;
    };
    // This first walk matters: it takes 3 and 4 out of the set, so that finding 4 again later
    // shows RecalcAfterInsert put it back.
    ASSERT_EQ(Walk(), (std::vector<std::uint32_t>{1, 2, 5, 6, 7, 8, 9, 10}));  // 3 and 4 leave the set
    RawRecordLoader Loader(*Cursor);
    Bytes Image = Loader.NewImage();
    Loader.SetInteger(Image, 1, 11);
    const std::uint32_t Added = Loader.Append(Image, true);
    ASSERT_EQ(Added, 4u) << "a freed slot is taken again";
    // Without an active filter the call works from the record number alone, so the record passed
    // along has no effect here.
    Cursor->RecalcAfterInsert(std::int32_t(Added), Cursor->GetCurrentRecord(), nullptr);
    EXPECT_EQ(Cursor->GetRecordCount(), 9);
    EXPECT_EQ(Walk(), (std::vector<std::uint32_t>{1, 2, 4, 5, 6, 7, 8, 9, 10}));
    Loader.Delete(2, true);
    Cursor->RecalcAfterDelete(2, Cursor->GetCurrentRecord());
    EXPECT_EQ(Cursor->GetRecordCount(), 8);
    EXPECT_FALSE(TCursorTestAccess::FilteredRecords(*Cursor).TestRecord(2));
    EXPECT_EQ(Walk(), (std::vector<std::uint32_t>{1, 4, 5, 6, 7, 8, 9, 10}));
    Cursor->SetToEnd();
    EXPECT_TRUE(Cursor->Eof());
    EXPECT_EQ(Cursor->GetCurrentRecord().Number, 10u) << "SetToEnd holds the last record";
}

TEST_F(PositioningPhysical, IndexReadAheadIsTheRunOfConsecutiveRecordsCappedAtCount) {
    Use(0);  // RecordID: entries name records 1, 2, 5, ... 10
    // The live records are 1, 2, 5, 6, 7, 8, 9 and 10, so logical number 3 is record 5.
    ASSERT_TRUE(Cursor->SetToRecNo(3));
    ASSERT_EQ(Cursor->GetPhysicalRecordNumber(), 5);
    const std::uint64_t Asked = Cursor->ReadAheadQuestions();
    const std::uint64_t Granted = Cursor->ReadAheadGranted();
    // Records 5 to 10 run on without a gap, which makes 6 although 20 were asked for.
    EXPECT_EQ(Cursor->GetReadAheadCount(20, TReadDirection::Forward), 6u);
    EXPECT_EQ(Cursor->GetReadAheadCount(4, TReadDirection::Forward), 4u);
    EXPECT_EQ(Cursor->GetReadAheadCount(20, TReadDirection::Backward), 1u) << "record 2 does not run on";
    EXPECT_EQ(Cursor->ReadAheadQuestions(), Asked + 3);
    // The three answers were 6, 4 and 1, together 11.
    EXPECT_EQ(Cursor->ReadAheadGranted(), Granted + 11);
    ASSERT_TRUE(Cursor->SetToRecNo(8));
    // Logical number 8 is record 10, and the run back from it ends at 5, again 6 records.
    EXPECT_EQ(Cursor->GetReadAheadCount(20, TReadDirection::Backward), 6u);
}

TEST_F(PositioningEdges, PhysicalReadAheadCountsThroughShortGapsOnly) {
    std::vector<std::int32_t> Values(40);
    Load(Values);
    Use(Physical);
    // Count 16 tolerates gaps of 4: 5-8 are counted through, 13-17 end it.
    rezezo::TRecordsBitmap& Set = TCursorTestAccess::FilteredRecords(*Cursor);
    // The numbers are only taken out of the set; the records themselves stay live in the table.
    for (std::int32_t n : {5, 6, 7, 8, 13, 14, 15, 16, 17}) Set.ClearRecord(n);
    struct AheadCase {
        std::int32_t From;
        std::uint32_t Count;
        TReadDirection Direction;
        std::uint32_t Expected;
    };
    // The expected counts include the records of a gap that is read through: 1 to 12 makes 12,
    // though 5 to 8 are outside the set. With a count of 8 the tolerated gap is 8 / 4 = 2, so the
    // run ends at 4.
    const AheadCase Cases[] = {
        {1, 16, TReadDirection::Forward, 12},   // 1-4, 9-12
        {12, 16, TReadDirection::Backward, 12},  // 12-9, 4-1
        {20, 16, TReadDirection::Backward, 3},   // 20-18
        {20, 16, TReadDirection::Forward, 16},   // capped
        {38, 16, TReadDirection::Forward, 3},    // the end of the file
        {1, 8, TReadDirection::Forward, 4},      // a gap of 4 is more than 8 div 4
        {1, 1, TReadDirection::Forward, 1},
        {1, 16, TReadDirection::None, 1},
    };
    for (const AheadCase& C : Cases) {
        SCOPED_TRACE(C.From);
        SCOPED_TRACE(C.Count);
        // Places the cursor on exactly the record named, whatever the set holds.
        Cursor->ReadRecordByNumber(C.From);
        EXPECT_EQ(Cursor->GetReadAheadCount(C.Count, C.Direction), C.Expected);
    }
}

// A miss in index order reads, under its one lock and change check, the
// records the rest of the leaf in hand names, wherever they lie: none
// after a lookup, more with each miss of a walk, and only those in view,
// so nothing past the range end and nothing outside the filtered set.
TEST_F(PositioningEdges, AnIndexOrderWalkReadsTheLeafsFollowingRecordsInViewOnly) {
    std::vector<std::int32_t> Values(40);
    for (std::int32_t i = 0; i < 40; ++i) Values[std::size_t(i)] = i;
    // The shuffle scatters neighbouring values over the file, so following the leaf differs from
    // reading consecutive records. The fixed seed keeps the layout the same in every run.
    std::shuffle(Values.begin(), Values.end(), std::mt19937(40));
    Load(Values);
    std::vector<std::uint32_t> RecordOf(40);
    // Turns the list round: RecordOf[v] is the record that holds value v.
    for (std::size_t r = 0; r < Values.size(); ++r) RecordOf[std::size_t(Values[r])] = std::uint32_t(r + 1);
    // The loading cursor must be gone before Reopen, since the exclusive one is opened anew in
    // each round.
    delete Cursor;
    Cursor = nullptr;
    for (const bool Filtered : {false, true}) {
        SCOPED_TRACE(Filtered);
        Reopen();
        Cursor = &NewCursor("Zaloga", true);
        Cursor->OpenCursor();
        Cursor->SetIndexNumber(1);
        SetRange(5, 30);
        if (Filtered) {
            // The filtered set holds the records of the even values, named by record number.
            std::vector<std::int32_t> Even;
            for (std::int32_t v = 0; v < 40; v += 2) Even.push_back(std::int32_t(RecordOf[std::size_t(v)]));
            TCursorTestAccess::SetFilters(*Cursor, true, Even);
        }
        // From a cold cache: the open may have read records already.
        rezezo::TDataFile& Data = Cursor->Table()->DataFile;
        Data.FreeBuffers();
        const auto InView = [&](std::int32_t v) { return v >= 5 && v <= 30 && (!Filtered || v % 2 == 0); };
        Cursor->SetToBegin();
        Bytes Record = Buffer();
        ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
        // The range begins at 5; with only even values in the set, the first in view is 6.
        ASSERT_EQ(BufferRecordNumber(Record), RecordOf[Filtered ? 6 : 5]);
        // A lookup reads its record and its consecutive run, nothing more.
        EXPECT_LE(Data.CountCached(), 2u);
        std::int32_t Walked = 1;
        while (Cursor->GetNextRecord(Record.data()) == 0) ++Walked;
        // Values 5 to 30 are 26 records, and the even ones from 6 to 30 are 13.
        EXPECT_EQ(Walked, Filtered ? 13 : 26);
        for (std::int32_t v = 0; v < 40; ++v) {
            SCOPED_TRACE(v);
            // Checked in both directions: a record in view must have been cached by the walk, and
            // one outside it must not have been read ahead.
            EXPECT_EQ(Data.FindCached(RecordOf[std::size_t(v)]) != nullptr, InView(v));
        }
        delete Cursor;
        Cursor = nullptr;
    }
}

// Lookups one after another, after a walk: each reads its record and its
// consecutive run, nothing more. The read-ahead a walk earned ends with
// the next placement.
TEST_F(PositioningEdges, EachLookupAfterAWalkReadsItsOwnRecordOnly) {
    std::vector<std::int32_t> Values(40);
    for (std::int32_t i = 0; i < 40; ++i) Values[std::size_t(i)] = i;
    std::shuffle(Values.begin(), Values.end(), std::mt19937(41));
    Load(Values);
    delete Cursor;
    Reopen();
    Cursor = &NewCursor("Zaloga", true);
    Cursor->OpenCursor();
    Use(1);
    rezezo::TDataFile& Data = Cursor->Table()->DataFile;
    Data.FreeBuffers();
    std::vector<Bytes> Bookmarks;
    std::vector<std::uint32_t> Records;
    Bytes Record = Buffer();
    // The walk does two jobs: it collects a bookmark for each record and lets the read-ahead grow
    // before the lookups begin.
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) {
        Bookmarks.emplace_back();
        Cursor->GetBookmark(Bookmarks.back());
        Records.push_back(BufferRecordNumber(Record));
    }
    ASSERT_EQ(Bookmarks.size(), 40u);
    // Emptied again so that the cached count below reflects the lookups alone.
    Data.FreeBuffers();
    // The places jump back and forth, so no lookup continues from the one before it.
    for (const std::size_t k : {3u, 17u, 29u, 8u, 35u, 12u, 21u, 1u}) {
        SCOPED_TRACE(k);
        const std::size_t Before = Data.CountCached();
        ASSERT_TRUE(Cursor->SetToBookmark(Bookmarks[k], false));
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), std::int32_t(Records[k]));
        EXPECT_NE(Data.FindCached(Records[k]), nullptr);
        // Each lookup may add two records at most: its own and one more from a consecutive run.
        EXPECT_LE(Data.CountCached(), Before + 2);
    }
}

// Records read by GetNextRecord from a cold cache, in calls.
class PositioningReadCalls : public PositioningTable, public ::testing::Test {
protected:
    // Walks the whole table from a fresh open and returns the read calls it took. The read-ahead
    // limit and the number of index pages go back through the parameters, because the cursor is
    // deleted before the return and the caller needs them for its bounds.
    long WalkReads(std::uint8_t Index, std::uint32_t& ReadAheadLimit, std::uint32_t& IndexPages) {
        Reopen();
        Cursor = &NewCursor("Zaloga", true);
        Cursor->OpenCursor();
        Cursor->SetIndexNumber(Index);
        Cursor->RecalcRange();
        ReadAheadLimit = Cursor->Table()->DataFile.GetReadAheadLimit();
        IndexPages = Cursor->Table()->GetIndexPageCount();
        Bytes Buffer(Cursor->GetRecordSize());
        std::fflush(nullptr);
        // Two readings in a row show what one reading costs; that cost is subtracted from the
        // walk's result.
        const korvex::testing::TSysCalls Calibrate = korvex::testing::ReadSysCalls();
        const korvex::testing::TSysCalls Before = korvex::testing::ReadSysCalls();
        Cursor->SetToBegin();
        std::int32_t Read = 0;
        while (Cursor->GetNextRecord(Buffer.data()) == 0) ++Read;
        const korvex::testing::TSysCalls After = korvex::testing::ReadSysCalls();
        // Guards the measurement: a walk that stopped early would look cheap.
        EXPECT_EQ(Read, 1000);
        delete Cursor;
        Cursor = nullptr;
        // Less the counter's own reads.
        return (After.Reads - Before.Reads) - (Before.Reads - Calibrate.Reads);
    }
};

TEST_F(PositioningReadCalls, AColdWalkReadsRunsOfRecords) {
    RawRecordLoader Loader(*Cursor);
    for (std::int32_t i = 0; i < 1000; ++i) {
        Bytes Image = Loader.NewImage();
        Loader.SetInteger(Image, 1, i);
        Loader.Append(Image, true);
    }
    delete Cursor;
    Cursor = nullptr;
    std::uint32_t Limit = 0;
    std::uint32_t Pages = 0;
    const long PhysicalReads = WalkReads(Physical, Limit, Pages);
    // With a limit of 1 there would be no runs, and the bound below would prove nothing.
    ASSERT_GT(Limit, 1u);
    // Division rounded up: a limit of 64 would give (1000 + 63) / 64 = 16 calls.
    const long RecordCalls = (1000 + long(Limit) - 1) / long(Limit);
    EXPECT_LE(PhysicalReads, RecordCalls + 2);
    EXPECT_GT(PhysicalReads, 0) << "the records were read from the file";
    const long IndexReads = WalkReads(0, Limit, Pages);
    // The walk in index order may also read each index page once, so their number is added to the
    // bound.
    EXPECT_LE(IndexReads, RecordCalls + 2 + long(Pages));
}

// ---- Following another cursor ----

class PositioningFollow : public PositioningTable, public ::testing::Test {
protected:
    // Opened shared so that a second cursor can open the same table; the load is therefore put
    // between BeginWrite and EndWrite. Records 2 and 6 both hold 10, which gives the index a pair
    // of equal values.
    PositioningFollow() : PositioningTable(false) {
        Cursor->BeginWrite();
        Load({50, 10, 40, 20, 30, 10});
        Cursor->EndWrite();
        Cursor->SetIndexNumber(1);
        Cursor->RecalcRange();
        Follower = &NewCursor("Zaloga");
        Follower->OpenCursor();
    }
    TDataCursor* Follower = nullptr;
};

TEST_F(PositioningFollow, SetToCursorFollowsInEveryOrderAndGives8710WhenTheRecordIsGone) {
    for (std::int32_t RecNo = 1; RecNo <= 6; ++RecNo) {
        // Every record is followed in all three orders, so the follower's order often differs from
        // that of the cursor it follows.
        ASSERT_TRUE(Cursor->SetToRecNo(RecNo));
        for (std::uint8_t Index : {std::uint8_t{0}, std::uint8_t{1}, Physical}) {
            SCOPED_TRACE(int(Index));
            Follower->SetIndexNumber(Index);
            Follower->RecalcRange();
            Follower->SetToCursor(*Cursor);
            EXPECT_EQ(Follower->GetPhysicalRecordNumber(), Cursor->GetPhysicalRecordNumber());
            EXPECT_FALSE(Follower->Bof() || Follower->Eof());
        }
    }
    ASSERT_TRUE(Cursor->SetToRecNo(2));  // Kolicina 10, record 6
    ASSERT_EQ(Cursor->GetPhysicalRecordNumber(), 6);
    Cursor->BeginWrite();
    // The cursor is not moved after the delete, so it still offers the number and key of record 6
    // to whoever follows it.
    RawRecordLoader(*Cursor).Delete(6, true);
    Cursor->EndWrite();
    for (std::uint8_t Index : {std::uint8_t{0}, std::uint8_t{1}, Physical}) {
        SCOPED_TRACE(int(Index));
        Follower->SetIndexNumber(Index);
        Follower->RecalcRange();
        // Record 2 holds the same value 10, and the follower must not settle on it in place of
        // record 6.
        EXPECT_EQ(CatchEngineError([&] { Follower->SetToCursor(*Cursor); }).ErrorCode, rezezo::REZEZO_RECNOTFOUND);
    }
}

}  // namespace
}  // namespace record_positioning_test
