// Navigation on a large non-unique index against a sorted model: 20,000
// records loaded through the raw record loader, their Kolicina values
// random, so that the secondary index has three levels at page 1024 and
// every value a run of duplicates that spans leaves. The table is loaded
// once for the suite; each test starts from the whole index without a
// range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/core/values/field_types.h"
#include "platform/os/syscall_counts_testsupport.h"

namespace index_navigation_model_test {
namespace {

using korvex::testing::QuantityKey;
using rezezo::TDataCursor;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t LoadedRecords = 20000;
constexpr std::int32_t LargestValue = 1999;  // about ten records to a value
constexpr std::uint8_t ByValue = 1;          // the non-unique index

// Kolicina Value with every RecordID byte Fill: 00 below, FF above each
// record of that value.
Bytes ModelBound(std::int32_t Value, std::uint8_t Fill) {
    Bytes Key = QuantityKey(Value);
    std::fill(Key.begin() + 5, Key.end(), Fill);
    return Key;
}

// Stevilka (the unique primary, the record's own number) and Kolicina, the
// random value that PoKolicini orders by.
rezezo::TTableDefinition ModelDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {korvex::testing::CursorField(1, "Stevilka", rezezo::TypeInteger),
                korvex::testing::CursorField(2, "Kolicina", rezezo::TypeInteger)};
    D.Indexes[0] = korvex::testing::CursorIndex("", {1});
    D.Indexes[1] = korvex::testing::CursorIndex("PoKolicini", {2}, false);
    D.IndexCount = 1;
    return D;
}

struct TModelEntry {
    Bytes Key;
    std::int32_t Record;
};

// The loaded table and its model: the entries of PoKolicini in key order.
struct TLoadedTable : korvex::testing::TCursorFixture {
    TLoadedTable() {
        Create("Promet", ModelDefinition());
        Cursor = &NewCursor("Promet", true);
        Cursor->OpenCursor();
        korvex::testing::RawRecordLoader Loader(*Cursor);
        std::mt19937 Random(LoadedRecords);
        for (std::int32_t r = 1; r <= LoadedRecords; ++r) {
            const std::int32_t Value = std::int32_t(Random() % (LargestValue + 1));
            Bytes Image = Loader.NewImage();
            Loader.SetInteger(Image, 1, r);
            Loader.SetInteger(Image, 2, Value);
            Loader.Append(Image, true);
            Model.push_back({QuantityKey(Value, r), r});  // RecordID r: the loader's counter
        }
        Cursor->SetIndexNumber(ByValue);
        std::sort(Model.begin(), Model.end(), [&](const TModelEntry& A, const TModelEntry& B) {
            return Cursor->CompareKeys(A.Key.data(), B.Key.data(), A.Key.size()) < 0;
        });
        // On disk, so that a dropped cache reads the pages back.
        Cursor->FlushBuffers(true, false);
    }
    TDataCursor* Cursor = nullptr;
    std::vector<TModelEntry> Model;
};

class IndexNavigationModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Loaded = new TLoadedTable; }
    static void TearDownTestSuite() {
        delete Loaded;
        Loaded = nullptr;
    }
    void SetUp() override {
        Cursor = Loaded->Cursor;
        Cursor->ClearRange();
        Cursor->RecalcRange();
    }

    void SetRange(const Bytes& Start, const Bytes& End) {
        Cursor->SetRangeStartKey(Start.data());
        Cursor->SetRangeEndKey(End.data());
        Cursor->ActivateRange();
        Cursor->RecalcRange();
    }
    // Logical numbers (from 1) of the first entry not below Key and of the
    // last entry not above it.
    static std::int32_t FirstNotBelow(const Bytes& Key) {
        return std::int32_t(std::partition_point(Model().begin(), Model().end(),
                                                 [&](const TModelEntry& E) { return E.Key < Key; }) -
                            Model().begin()) +
               1;
    }
    static std::int32_t LastNotAbove(const Bytes& Key) {
        return std::int32_t(std::partition_point(Model().begin(), Model().end(),
                                                 [&](const TModelEntry& E) { return E.Key <= Key; }) -
                            Model().begin());
    }
    // On the model's entry of logical number n (from 1).
    void ExpectAt(std::int32_t n, bool Bof = false, bool Eof = false) {
        const TModelEntry& E = Model()[std::size_t(n - 1)];
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), E.Record) << n;
        EXPECT_EQ(Cursor->GetLogicalRecordNumber(), n);
        EXPECT_EQ(Bytes(Cursor->GetCurrentKey(), Cursor->GetCurrentKey() + E.Key.size()), E.Key) << n;
        EXPECT_EQ(Cursor->Bof(), Bof) << n;
        EXPECT_EQ(Cursor->Eof(), Eof) << n;
    }
    static const std::vector<TModelEntry>& Model() { return Loaded->Model; }

    static TLoadedTable* Loaded;
    TDataCursor* Cursor = nullptr;
};

TLoadedTable* IndexNavigationModel::Loaded = nullptr;

TEST_F(IndexNavigationModel, TheLoadedIndexIsSoundThreeLevelsDeepAndHoldsTheModel) {
    korvex::testing::BTreeChecker Checker(*Cursor);
    const auto Found = Checker.Check(LoadedRecords);
    ASSERT_TRUE(Found.empty()) << korvex::testing::JoinProblems(Found);
    EXPECT_EQ(Checker.Depth(), 3u);
    ASSERT_EQ(Checker.Records().size(), Model().size());
    const auto Keys = Checker.Keys();
    for (std::size_t i = 0; i < Model().size(); ++i) {
        ASSERT_EQ(Keys[i], Model()[i].Key) << i;
        ASSERT_EQ(Checker.Records()[i], std::uint32_t(Model()[i].Record)) << i;
    }
    EXPECT_EQ(Cursor->GetRecordCount(), LoadedRecords);
}

TEST_F(IndexNavigationModel, GotoRecNoStandsOnTheModelsEntry) {
    std::mt19937 Random(1000);
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t n = std::int32_t(Random() % LoadedRecords) + 1;
        Cursor->GotoRecNo(n);
        ExpectAt(n);
        ASSERT_EQ(Cursor->GetRecordNumber(), n);
    }
    for (const std::int32_t n : {1, LoadedRecords}) {
        Cursor->GotoRecNo(n);
        ExpectAt(n);
    }
}

TEST_F(IndexNavigationModel, GotoRecNoReadsOnePageBelowTheRootPerLevel) {
    korvex::testing::BTreeChecker Checker(*Cursor);
    ASSERT_TRUE(Checker.Check(LoadedRecords).empty());
    const std::int32_t Middle = LoadedRecords / 2;
    // The cache dropped, then only the root and the two edge paths back in.
    const auto FromTheEdges = [&] {
        Cursor->DiscardBuffers(false, false, false);
        Cursor->MoveFirst();
        Cursor->MoveLast();
    };
    EXPECT_EQ(korvex::testing::LeastReadCalls(FromTheEdges, [&] { Cursor->GotoRecNo(Middle); }), long(Checker.Depth()) - 1);
    ExpectAt(Middle);
    // Cached now: no reads at all.
    EXPECT_EQ(korvex::testing::LeastReadCalls([] {}, [&] { Cursor->GotoRecNo(Middle); }), 0);
}

TEST_F(IndexNavigationModel, NearestSearchesRangesAndKeepEdgesHoldTheirEdgeCases) {
    // Above every key: on the last entry, EOF set, no step back.
    EXPECT_FALSE(Cursor->SearchKey(ModelBound(LargestValue + 1, 0).data(), true, false));
    ExpectAt(LoadedRecords, false, true);
    // Below every key: entry 1 of the leftmost leaf, EOF clear.
    Cursor->GotoRecNo(LoadedRecords / 2);
    EXPECT_FALSE(Cursor->SearchKey(ModelBound(-1, 0xFF).data(), true, false));
    ExpectAt(1);

    // The range 10..20: start key with RecordID bytes 00, end key FF.
    const Bytes Start = ModelBound(10, 0), End = ModelBound(20, 0xFF);
    const std::int32_t First = FirstNotBelow(Start), Last = LastNotAbove(End);
    ASSERT_LT(First, Last);
    SetRange(Start, End);
    EXPECT_EQ(Cursor->RangeFirst(), First);
    EXPECT_EQ(Cursor->RangeLast(), Last);
    EXPECT_EQ(Cursor->GetRecordCount(), Last - First + 1);
    EXPECT_FALSE(Cursor->SearchKey(QuantityKey(5).data(), true, false));
    ExpectAt(First);
    EXPECT_EQ(Cursor->GetRecordNumber(), 1);
    EXPECT_FALSE(Cursor->SearchKey(QuantityKey(25).data(), true, false));
    ExpectAt(Last);
    EXPECT_EQ(Cursor->GetRecordNumber(), Last - First + 1);
    // Every duplicate of a bound value is inside; a found key gives its
    // number within the range.
    const std::int32_t Inside = (First + Last) / 2;
    EXPECT_TRUE(Cursor->SearchKey(Model()[std::size_t(Inside - 1)].Key.data(), false, false));
    ExpectAt(Inside);
    EXPECT_EQ(Cursor->GetRecordNumber(), Inside - First + 1);

    // Start above end: an empty view.
    SetRange(ModelBound(20, 0), ModelBound(10, 0xFF));
    EXPECT_EQ(Cursor->RangeFirst(), 0);
    EXPECT_EQ(Cursor->RangeLast(), 0);
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    EXPECT_FALSE(Cursor->SearchKey(QuantityKey(15).data(), true, false));
    EXPECT_TRUE(Cursor->Bof() && Cursor->Eof());
    Cursor->ClearRange();
    Cursor->RecalcRange();

    // KeepEdges from EOF: a key that is not the last clears EOF.
    for (const std::int32_t n : {1, 777, LoadedRecords / 2, LoadedRecords - 1}) {
        Cursor->MoveLast();
        Cursor->MoveBy(1);
        ASSERT_TRUE(Cursor->Eof());
        EXPECT_TRUE(Cursor->SearchKey(Model()[std::size_t(n - 1)].Key.data(), true, true));
        ExpectAt(n);
    }
    Cursor->MoveLast();
    Cursor->MoveBy(1);
    EXPECT_TRUE(Cursor->SearchKey(Model().back().Key.data(), true, true));
    ExpectAt(LoadedRecords, false, true);
}

TEST_F(IndexNavigationModel, MoveByAcrossLeavesMatchesTheModel) {
    std::mt19937 Random(4242);
    struct ViewCase {
        Bytes Start, End;
    };
    const ViewCase Views[] = {{}, {ModelBound(100, 0), ModelBound(700, 0xFF)}};
    for (const ViewCase& V : Views) {
        std::int32_t First = 1, Last = LoadedRecords;
        if (!V.Start.empty()) {
            SetRange(V.Start, V.End);
            First = FirstNotBelow(V.Start);
            Last = LastNotAbove(V.End);
        }
        const std::int32_t Size = Last - First + 1;
        ASSERT_EQ(Cursor->GetRecordCount(), Size);
        for (int i = 0; i < 300; ++i) {
            const std::int32_t From = std::int32_t(Random() % Size) + 1;
            // Within a leaf, a leaf's worth, many leaves, and past either end.
            const std::int32_t Reach[] = {1, 30, 61, 150, 2500, 2 * LoadedRecords};
            std::int32_t k = std::int32_t(Random() % std::uint32_t(Reach[i % 6])) + 1;
            if (Random() % 2 == 0) k = -k;
            SCOPED_TRACE(testing::Message() << "view " << First << ".." << Last << ", from " << From << " by " << k);
            Cursor->GotoRecNo(From);
            Cursor->MoveBy(k);
            const std::int64_t Target = std::int64_t(From) + k;
            if (Target < 1)
                ExpectAt(First, true, false);
            else if (Target > Size)
                ExpectAt(Last, false, true);
            else {
                ExpectAt(First + std::int32_t(Target) - 1);
                EXPECT_EQ(Cursor->GetRecordNumber(), Target);
            }
            if (HasFailure()) return;
        }
    }
}

TEST_F(IndexNavigationModel, ARecalculatedRangeCountsFromItsFirstKey) {
    SetRange(ModelBound(5, 0), ModelBound(9, 0xFF));
    const std::int32_t First = FirstNotBelow(ModelBound(5, 0)), Last = LastNotAbove(ModelBound(9, 0xFF));
    ASSERT_EQ(Model()[std::size_t(First - 1)].Key, QuantityKey(5, Model()[std::size_t(First - 1)].Record));
    EXPECT_EQ(Cursor->GetRecordCount(), Last - First + 1);
    Cursor->MoveFirst();
    ExpectAt(First);
    EXPECT_EQ(Cursor->GetRecordNumber(), 1);
    EXPECT_TRUE(Cursor->SearchKey(Model()[std::size_t(First - 1)].Key.data(), false, false));
    EXPECT_EQ(Cursor->GetRecordNumber(), 1);
    Cursor->MoveLast();
    ExpectAt(Last);
    EXPECT_EQ(Cursor->GetRecordNumber(), Last - First + 1);
}

}  // namespace
}  // namespace index_navigation_model_test
