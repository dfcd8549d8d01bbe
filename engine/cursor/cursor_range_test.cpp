/*
 * Checks key ranges on a cursor against a model kept in memory. The fixture adds 300 pseudo-random
 * records and keeps a copy of each beside its physical number, so a test can state the expected
 * records as a predicate and compare that set with the cursor's count and with a walk over it.
 * Tests pick an index, pass partly filled records as the bounds, then look at the count, the walk,
 * the position and RangeActive, also after a reset, an index change, an added filter and a refused
 * range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/records_bitmap.h"
#include "engine/cursor/filters/find_testsupport.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/filter_oracle.h"

namespace cursor_range_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::TIzdelek;
using rezezo::TDataCursor;

// Index numbers for SetActiveIndex; some tests select the same indexes by name instead.
constexpr std::uint8_t PoKodi = 1, PoKolicini = 2, PoKoliciniNavzdol = 3;

// 300 records: Koda one of 12 codes, Verzija 1.., Kolicina 0..49 or null.
class RangeTest : public korvex::testing::TIzdelkiFixture, public ::testing::Test {
public:
    // The fixed seed gives every test the same records. Versions count up from 1 within each code,
    // so the pair of Koda and Verzija never repeats. Adding or moving a Random() call changes
    // every record made after it.
    RangeTest() {
        std::mt19937 Random(1105);
        std::vector<int> NextVersion(12, 1);
        for (int i = 0; i < 300; ++i) {
            const int Code = int(Random() % 12);
            TIzdelek Item{"K" + std::to_string(10 + Code), NextVersion[Code]++, std::nullopt};
            if (Random() % 10 != 0) Item.Kolicina = std::int32_t(Random() % 50);
            // Numbers and Items grow together: the same position in both means the same record,
            // which Where relies on.
            Numbers.push_back(Add(Item));
            Items.push_back(Item);
        }
        C().SetIndexName("PoKodi");
    }
    std::vector<TIzdelek> Items;
    std::vector<std::int32_t> Numbers;
    // Physical numbers of the records Keep accepts, ascending.
    template <class Keep>
    std::set<std::int32_t> Where(Keep&& Accept) const {
        // Works from the copies alone and never asks the cursor, so a wrong range cannot also
        // spoil the expected set.
        std::set<std::int32_t> Out;
        for (std::size_t i = 0; i < Items.size(); ++i)
            if (Accept(Items[i])) Out.insert(Numbers[i]);
        return Out;
    }
    // Loses order and repeats, so a walk that returned a record twice would still compare equal;
    // tests that care compare the sizes as well.
    static std::set<std::int32_t> Set(const std::vector<std::int32_t>& Walk) { return {Walk.begin(), Walk.end()}; }
    // One record serves as both bounds. With a field count of 1 only Koda is given; the rest of
    // the key is filled low for the start and high for the end, so the 0 in Verzija does not
    // matter.
    void RangeOnKoda(const std::string& Koda) {
        auto Bound = Record({Koda, 0});
        C().SetRange(false, Bound->Data.get(), 1, Bound->Data.get(), 1);
    }
    // Low and High are the first and last keys in index order, not in number order: on a
    // descending index the larger number goes first.
    void RangeOnKolicina(std::int32_t Low, std::int32_t High) {
        auto Start = Record({"", 0, Low});
        auto End = Record({"", 0, High});
        C().SetRange(false, Start->Data.get(), 0, End->Data.get(), 0);
    }
};

TEST_F(RangeTest, ALeadingFieldRangeHoldsEveryRecordOfThatValue) {
    // The lowest, a middle and the highest of the twelve codes, K10 to K21, so that a range at
    // either end of the index is covered too.
    for (const std::string Code : {"K10", "K15", "K21"}) {
        SCOPED_TRACE(Code);
        RangeOnKoda(Code);
        const auto Expected = Where([&](const TIzdelek& I) { return I.Koda == Code; });
        // Without this an empty range would match an empty expectation and prove nothing.
        ASSERT_FALSE(Expected.empty());
        EXPECT_EQ(C().GetRecordCount(), std::int32_t(Expected.size()));
        EXPECT_EQ(Set(WalkForward()), Expected);
        C().SetToBegin();
        ASSERT_EQ(C().GetNextRecord(nullptr), 0);
        // Record numbers count within the range: the first K15 record is number 1 although the K10
        // to K14 records come before it in the index.
        EXPECT_EQ(C().GetRecordNumber(), 1);
        EXPECT_EQ(Koda(), Code);
        EXPECT_EQ(Verzija(), 1);
    }
    // A code between two stored ones gives an empty range.
    RangeOnKoda("K105");
    // K105 sorts after K10 and before K11, so neither neighbour may slip in.
    EXPECT_EQ(C().GetRecordCount(), 0);
    EXPECT_TRUE(WalkForward().empty());
}

TEST_F(RangeTest, NonUniqueBoundsTakeInEveryRecordIDAndANilEndIsEmpty) {
    C().SetActiveIndex(PoKolicini);
    RangeOnKolicina(10, 19);
    const auto Expected = Where([](const TIzdelek& I) { return I.Kolicina && *I.Kolicina >= 10 && *I.Kolicina <= 19; });
    EXPECT_EQ(C().GetRecordCount(), std::int32_t(Expected.size()));
    EXPECT_EQ(Set(WalkForward()), Expected);
    auto Start = Record({"", 0, 10});
    // A null end does not mean an open end. RangeBoundKey returns early for null on either side,
    // without the high fill, so this range ends before it starts.
    C().SetRange(false, Start->Data.get(), 0, nullptr, 0);
    EXPECT_EQ(C().GetRecordCount(), 0);
    // A nil start is the lowest key: the nulls and everything up to the end.
    auto End = Record({"", 0, 4});
    C().SetRange(false, nullptr, 0, End->Data.get(), 0);
    // Nulls sort below every value here, so they fall inside a range that starts at the lowest
    // key.
    EXPECT_EQ(Set(WalkForward()), Where([](const TIzdelek& I) { return !I.Kolicina || *I.Kolicina <= 4; }));
}

TEST_F(RangeTest, ARangeOnADescendingIndexHoldsExactlyItsValues) {
    C().SetActiveIndex(PoKoliciniNavzdol);
    // Descending: the start is the higher value.
    RangeOnKolicina(30, 20);
    const auto Expected = Where([](const TIzdelek& I) { return I.Kolicina && *I.Kolicina >= 20 && *I.Kolicina <= 30; });
    EXPECT_EQ(C().GetRecordCount(), std::int32_t(Expected.size()));
    const auto Walk = WalkForward();
    EXPECT_EQ(Set(Walk), Expected);
    // Equal sizes rule out a record met twice, which the set comparison above would hide.
    EXPECT_EQ(Walk.size(), Expected.size());
    // Bounds given against the index's order are not swapped; they hold nothing.
    RangeOnKolicina(20, 30);
    EXPECT_EQ(C().GetRecordCount(), 0);
}

TEST_F(RangeTest, ResetRangeKeepsTheCurrentRecordAndRestoresTheCount) {
    RangeOnKoda("K17");
    C().SetToBegin();
    ASSERT_EQ(C().GetNextRecord(nullptr), 0);
    // The second step puts the cursor on version 2 of K17, a record that is not first in the
    // range, so a reset that went back to the start would show.
    ASSERT_EQ(C().GetNextRecord(nullptr), 0);
    const std::int32_t Current = C().GetPhysicalRecordNumber();
    C().ResetRange();
    EXPECT_FALSE(C().RangeActive());
    EXPECT_EQ(C().GetRecordCount(), 300);
    EXPECT_EQ(C().GetPhysicalRecordNumber(), Current);
    EXPECT_EQ(Koda(), "K17");
    EXPECT_EQ(Verzija(), 2);
    EXPECT_EQ(WalkForward().size(), 300u);
}

TEST_F(RangeTest, ChangingTheIndexClearsTheRange) {
    struct Change {
        const char* What;
        std::function<void()> Run;
    };
    // Each row is one way to change the active index or the set of indexes. The delete stands last
    // because its index is gone for any row after it.
    const Change Changes[] = {
        {"SetIndexName", [&] { C().SetIndexName("PoKolicini"); }},
        {"SetActiveIndex", [&] { C().SetActiveIndex(PoKolicini); }},
        {"an index build",
         [&] { C().AddSecondaryIndex(korvex::testing::CursorIndex("PoNazivu", {4}, false), false); }},
        {"an index delete", [&] { C().DeleteIndex("PoKoliciniNavzdol"); }},
    };
    for (const Change& Each : Changes) {
        SCOPED_TRACE(Each.What);
        // Every round goes back to the same index and sets a new range, as the round before has
        // cleared its own.
        C().SetIndexName("PoKodi");
        RangeOnKoda("K12");
        ASSERT_TRUE(C().RangeActive());
        // Shows that the range really narrowed the view; otherwise the 300 expected after the
        // change would say nothing.
        ASSERT_LT(C().GetRecordCount(), 300);
        Each.Run();
        EXPECT_FALSE(C().RangeActive());
        EXPECT_EQ(C().GetRecordCount(), 300);
        EXPECT_EQ(WalkForward().size(), 300u);
    }
}

TEST_F(RangeTest, ARangeWithAFilterGivesTheOraclesSetWithinIt) {
    const char* Text = "Kolicina > 25 OR Kolicina IS NULL";
    // The oracle judges single records by physical number, apart from any range, so one oracle
    // serves both indexes.
    const auto Oracle = korvex::testing::FilterOracle(C(), Text);
    for (const std::uint8_t Index : {PoKodi, PoKolicini}) {
        SCOPED_TRACE(int(Index));
        C().SetActiveIndex(Index);
        rezezo::TFilter* F = C().AddFilter(nullptr, Text, nullptr, true, nullptr, false, false, false, false);
        C().ActivateFilter(F);
        std::set<std::int32_t> Expected;
        if (Index == PoKodi) {
            RangeOnKoda("K14");
            Expected = Where([](const TIzdelek& I) { return I.Koda == "K14"; });
        } else {
            RangeOnKolicina(20, 40);
            Expected = Where([](const TIzdelek& I) { return I.Kolicina && *I.Kolicina >= 20 && *I.Kolicina <= 40; });
        }
        // The expected set is the range less what the filter refuses. On PoKolicini, 20 to 40
        // shrinks to 26 to 40 and holds no nulls; on PoKodi the nulls of K14 stay in.
        std::erase_if(Expected, [&](std::int32_t N) { return !Oracle->TestRecord(N); });
        ASSERT_FALSE(Expected.empty());
        EXPECT_EQ(C().GetRecordCount(), std::int32_t(Expected.size()));
        const auto Forward = WalkForward();
        auto Backward = WalkBackward();
        EXPECT_EQ(Set(Forward), Expected);
        EXPECT_EQ(Forward.size(), Expected.size());
        // The walk back, once turned round, must give the same records in the same order as the
        // walk forward.
        std::reverse(Backward.begin(), Backward.end());
        EXPECT_EQ(Backward, Forward);
        // The next index starts without this round's filter and range.
        C().DropFilter(nullptr);
        C().ResetRange();
    }
}

TEST_F(RangeTest, FieldCountsOutsideTheKeyAreBounded) {
    for (const std::uint8_t Index : {PoKodi, PoKolicini}) {
        SCOPED_TRACE(int(Index));
        C().SetActiveIndex(Index);
        auto Start = Record({"K13", 2, 5});
        auto End = Record({"K16", 3, 30});
        // These counts set the reference result that the out-of-bounds counts below must
        // reproduce.
        C().SetRange(false, Start->Data.get(), 0, End->Data.get(), 2);
        const auto Expected = WalkForward();
        const std::int32_t Count = C().GetRecordCount();
        ASSERT_GT(Count, 0);
        C().ResetRange();
        // -5 must act as the 0 above and 300 as the 2.
        C().SetRange(false, Start->Data.get(), -5, End->Data.get(), 300);
        EXPECT_EQ(C().GetRecordCount(), Count);
        EXPECT_EQ(WalkForward(), Expected);
        // Under ASan: no bound reaches past the key image.
        C().SetRange(false, Start->Data.get(), INT32_MIN, End->Data.get(), INT32_MAX);
        EXPECT_EQ(C().GetRecordCount(), Count);
    }
}

TEST_F(RangeTest, PhysicalOrderRefusesARangeAndStaysAsItWas) {
    C().SetActiveIndex(TDataCursor::NoIndex);
    C().SetToBegin();
    // Gives the cursor a current record, so the refused call has a position it could disturb.
    ASSERT_EQ(C().GetNextRecord(nullptr), 0);
    const std::int32_t Current = C().GetPhysicalRecordNumber();
    auto Bound = Record({"K12", 0});
    // SetRange tests for a missing index before it builds a key or touches the range, which is why
    // the state checked below is unchanged.
    const auto Error = CatchEngineError([&] { C().SetRange(false, Bound->Data.get(), 1, Bound->Data.get(), 1); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_INVALIDINDEXNAME);
    EXPECT_FALSE(C().RangeActive());
    EXPECT_EQ(C().GetPhysicalRecordNumber(), Current);
    EXPECT_EQ(C().GetRecordCount(), 300);
}

}  // namespace
}  // namespace cursor_range_test
