// A walk in record order through a filter's set spread over the whole file
// (every record a window of its own) reads the set's next records with each
// miss, from none on the first miss after the walk was placed to more with
// each further one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/cursor/filters/filter_optimizer_testsupport.h"

namespace filtered_read_ahead_test {
namespace {

using korvex::testing::TWarenFixture;
using korvex::testing::TWarenRow;
using rezezo::TDataCursor;

TEST(FilteredReadAhead, AWalkThroughASpreadSetReadsTheSetsNextRecordsWithAMiss) {
    TWarenFixture T;
    TDataCursor& C = *T.Cursor;
    for (std::int32_t i = 0; i < 1500; ++i) T.Append(TWarenRow{.Kolicina = i % 50});
    ASSERT_EQ(C.GetPhysicalRecordCount(), 1500u);
    rezezo::TFilter* F = T.AddText("Kolicina = 7");
    ASSERT_EQ(F->OptimizeLevel, 2);
    C.SetActiveIndex(TDataCursor::NoIndex);
    C.ActivateFilter(F);
    std::vector<std::int32_t> Set = T.Members(*F->Records);
    ASSERT_EQ(Set.size(), 30u);
    auto& Data = C.Table()->DataFile;
    std::vector<std::uint8_t> Buffer(C.GetRecordSize());
    for (const bool Forward : {true, false}) {
        SCOPED_TRACE(Forward ? "forward" : "backward");
        C.FlushBuffers(true, false);
        C.DiscardBuffers(false, false, false);
        ASSERT_EQ(Data.CountCached(), 0u);
        std::vector<std::int32_t> Order = Set;
        if (!Forward) Order.assign(Set.rbegin(), Set.rend());
        Forward ? C.SetToBegin() : C.SetToEnd();
        std::vector<std::int32_t> Read;
        int Misses = 0;
        for (;;) {
            const std::size_t Next = Read.size();
            const bool Cached = Next < Order.size() && Data.FindCached(std::uint32_t(Order[Next])) != nullptr;
            if (Next == 1) EXPECT_FALSE(Cached) << "a lookup reads no more than its record";
            const rezezo::TErrorCode Code = Forward ? C.GetNextRecord(Buffer.data()) : C.GetPriorRecord(Buffer.data());
            if (Code != 0) {
                EXPECT_EQ(Code, Forward ? rezezo::REZEZO_EOF : rezezo::REZEZO_BOF);
                break;
            }
            Misses += Cached ? 0 : 1;
            Read.push_back(C.GetPhysicalRecordNumber());
        }
        EXPECT_EQ(Read, Order);
        // One read per record would be 30 misses; doubling reads ahead
        // 0, 1, 2, 4, 8, 16 records after the first two.
        EXPECT_LE(Misses, 8);
    }
    C.DropFilter(F);
}

}  // namespace
}  // namespace filtered_read_ahead_test
