/*
 * Runs a cursor over a one-field table with an expression filter and a callback filter, and checks
 * what writes and reads do to the filters' sets. Record counts, key counts and walks show the
 * sets' contents, while the shared Counter shows how often and about which records the callback
 * was asked. Counter is therefore reset just before a step whose questions are to be measured,
 * after any positioning that would ask questions of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_testsupport.h"
#include "engine/cursor/testing/record_values.h"

namespace filter_upkeep_test {
namespace {

using korvex::testing::TFilterCallCounter;
using rezezo::TDataCursor;
using rezezo::TFilter;
using rezezo::TRecord;

// Kolicina integer under the default primary and PoKolicini.
rezezo::TTableDefinition UpkeepDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {korvex::testing::CursorField(1, "Kolicina", rezezo::TypeInteger)};
    // Not unique, since the upkeep test appends a second record with Kolicina 4.
    D.Indexes[1] = korvex::testing::CursorIndex("PoKolicini", {1}, false);
    D.IndexCount = 1;
    return D;
}


class CursorFilterUpkeep : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    CursorFilterUpkeep() {
        Create("Zaloga", UpkeepDefinition());
        C = &NewCursor("Zaloga");
        C->OpenCursor();
        // Ask reads the value just past this offset, so it has to be set before a callback filter
        // is activated.
        Counter.Offset = C->GetPhysicalFieldDesc(1)->NullOffset();
    }
    std::int32_t Append(std::int32_t Kolicina) {
        auto R = korvex::testing::NewRecordBuffer(*C);
        C->InitRecord(*R);
        C->PutField(1, *R, &Kolicina);
        C->AppendRecord(*R, true, true, false, false, false);
        // The value answered is the new record's number: the tests expect i for the i-th append
        // and 1001 for the one after 1000.
        return C->GetRecordErrorCode(*R);
    }
    // Walks the view from its start, so a record that the filters or a deletion took out cannot be
    // reached. FAIL leaves only this method, and the calling test goes on.
    void StandOn(std::int32_t Number) {
        C->SetToBegin();
        while (C->GetNextRecord(nullptr) == 0)
            if (C->GetPhysicalRecordNumber() == Number) return;
        FAIL() << "record " << Number << " is not in view";
    }
    // The buffer is taken from the record the cursor stands on, so StandOn has to come first.
    std::unique_ptr<TRecord> ForEdit() {
        // The current record's hash is the edit token.
        auto R = korvex::testing::NewRecordBuffer(*C);
        std::memcpy(R->Data.get(), C->GetCurrentRecord().Data.get(), C->GetRecordSize());
        EXPECT_EQ(C->GetCurRecord(*R, true), 0);
        return R;
    }
    // Leaves the cursor where the last read failed; a test that goes on to edit must place it
    // again.
    std::vector<std::int32_t> Walk() {
        std::vector<std::int32_t> Seen;
        C->SetToBegin();
        while (C->GetNextRecord(nullptr) == 0) Seen.push_back(C->GetPhysicalRecordNumber());
        return Seen;
    }

    TDataCursor* C = nullptr;
    TFilterCallCounter Counter;
};

TEST_F(CursorFilterUpkeep, WritesThroughTheCursorKeepTheSetsAndTheListWithoutRebuilding) {
    // Here Kolicina equals the record number, so the numbers expected below can be read as values
    // too.
    for (std::int32_t i = 1; i <= 1000; ++i) ASSERT_EQ(Append(i), i);
    C->SetIndexName("PoKolicini");
    TFilter* Expression = C->AddFilter(nullptr, "Kolicina <= 10", nullptr, true, nullptr, false, true, false, false);
    TFilter* Callback = 
        C->AddFilter(&Counter, nullptr, nullptr, false, &TFilterCallCounter::Ask, true, true, false, false);
    C->ActivateFilter(Expression);
    C->ActivateFilter(Callback);
    // The expression filter is already active, so the callback is asked about its 10 records and
    // not about all 1000. Of those, 2, 4, 6, 8 and 10 are even, which gives the 5 below.
    EXPECT_EQ(Counter.Asked, (std::set<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(C->GetRecordCount(), 5);
    EXPECT_EQ(C->FilterKeyCount(), 5u);

    // An insert that passes: asked about once more (and about the record
    // the cursor then stands on), at its sorted place in the list.
    Counter.Reset();
    const std::int32_t New = Append(4);
    EXPECT_EQ(New, 1001);
    EXPECT_TRUE(Counter.Asked.count(New));
    EXPECT_LE(Counter.Calls, 2);
    EXPECT_EQ(C->GetRecordCount(), 6);
    EXPECT_EQ(C->FilterKeyCount(), 6u);
    // Record 1001 holds 4, so it sorts behind record 4, which has the same value, and before
    // record 6.
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{2, 4, 1001, 6, 8, 10}));

    // A modify after which the callback refuses: one fewer, the list too.
    StandOn(6);
    auto R = ForEdit();
    // 7 still satisfies "Kolicina <= 10", so it is the callback alone that turns record 6 away.
    const std::int32_t Seven = 7;
    C->PutField(1, *R, &Seven);
    C->ModifyRecord(*R, true, true, false);
    EXPECT_EQ(C->GetRecordCount(), 5);
    EXPECT_EQ(C->FilterKeyCount(), 5u);
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{2, 4, 1001, 8, 10}));

    // A delete: one fewer, the deleted record never asked about.
    StandOn(8);
    Counter.Reset();
    auto D = ForEdit();
    C->DeleteRecord(*D, true);
    EXPECT_FALSE(Counter.Asked.count(8));
    EXPECT_EQ(C->GetRecordCount(), 4);
    EXPECT_EQ(C->FilterKeyCount(), 4u);
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{2, 4, 1001, 10}));
}

TEST_F(CursorFilterUpkeep, StrictReadsRefreshAnActiveCallbackFiltersSet) {
    for (std::int32_t i = 1; i <= 50; ++i) Append(i);
    TFilter* Callback = 
        C->AddFilter(&Counter, nullptr, nullptr, false, &TFilterCallCounter::Ask, false, true, false, false);
    C->ActivateFilter(Callback);
    EXPECT_EQ(C->GetRecordCount(), 25);
    // Without strict change detection a read asks only about what it meets.
    Counter.Reset();
    C->SetToBegin();
    // Building the set anew would ask about all 50 records, so a count below 10 shows that it was
    // kept.
    EXPECT_LT(Counter.Calls, 10);
    // With it every read lock rebuilds the set.
    C->GetSession().SetStrictChangeDetection(true);
    Counter.Reset();
    C->SetToBegin();
    EXPECT_GE(Counter.Calls, 50);
    // Reset again so that the second count belongs to GetNextRecord alone.
    Counter.Reset();
    ASSERT_EQ(C->GetNextRecord(nullptr), 0);
    EXPECT_GE(Counter.Calls, 50);
    // Switched off, the sets stay as built.
    C->DeactivateFilter(Callback);
    Counter.Reset();
    C->SetToBegin();
    EXPECT_EQ(Counter.Calls, 0);
    C->GetSession().SetStrictChangeDetection(false);
}

}  // namespace
}  // namespace filter_upkeep_test
