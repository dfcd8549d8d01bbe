// A thread's own evaluated-value limit: it bounds that thread only, nests,
// and gives back what it found.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "engine/expr/exp_values.h"

namespace rezezo {
namespace {

TEST(ExpThreadValueLimit, BoundsOnlyItsOwnThreadAndRestoresTheLimitItFound) {
    constexpr std::int32_t Unbounded = std::numeric_limits<std::int32_t>::max();
    ASSERT_EQ(MaxEvaluatedValueSize(), Unbounded);
    {
        const TThreadValueLimit Outer(1000);
        EXPECT_EQ(MaxEvaluatedValueSize(), 1000);
        std::int32_t Elsewhere = 0;
        std::thread Other([&] { Elsewhere = MaxEvaluatedValueSize(); });
        Other.join();
        EXPECT_EQ(Elsewhere, Unbounded);
        {
            // A looser inner limit never widens the outer one.
            const TThreadValueLimit Looser(5000);
            EXPECT_EQ(MaxEvaluatedValueSize(), 1000);
            const TThreadValueLimit Tighter(10);
            EXPECT_EQ(MaxEvaluatedValueSize(), 10);
        }
        EXPECT_EQ(MaxEvaluatedValueSize(), 1000);
        // The process's limit still holds where it is the lower one.
        const std::int32_t Previous = SetMaxEvaluatedValueSize(100);
        EXPECT_EQ(MaxEvaluatedValueSize(), 100);
        SetMaxEvaluatedValueSize(Previous);
    }
    EXPECT_EQ(MaxEvaluatedValueSize(), Unbounded);
}

}  // namespace
}  // namespace rezezo
