// The slabs of a cache's blocks: every block its own, aligned and zero,
// given back blocks serve again, and the slabs go with the last block.
#include "engine/core/files/block_slabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rezezo {
namespace {

bool AllZero(const std::uint8_t* Block, std::uint32_t Size) {
    return std::all_of(Block, Block + Size, [](std::uint8_t b) { return b == 0; });
}

TEST(BlockSlabs, BlocksAreDistinctAlignedZeroAndServeAgainUntilTheLastGoes) {
    struct Case {
        std::uint32_t Size;
        std::size_t Blocks;
        std::size_t Slabs;  // after taking Blocks
    } Cases[] = {
        {100, 50, 3},      // 16 + 32 + 64 blocks
        {1, 16, 1},        // a whole first slab and no more
        {4083, 17, 2},     // an index page of 4 KiB
        {65536, 9, 3},     // a BLOB block: four to a slab
        {300000, 2, 2},    // above a slab's bytes: one to a slab
    };
    TBlockSlabs Slabs;
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Size << " bytes");
        ASSERT_TRUE(Slabs.Fits(C.Size));
        std::vector<std::uint8_t*> Taken;
        for (std::size_t i = 0; i < C.Blocks; ++i) {
            Taken.push_back(Slabs.Take(C.Size));
            ASSERT_TRUE(AllZero(Taken.back(), C.Size));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Taken.back()) % alignof(std::max_align_t), 0u);
            std::fill(Taken.back(), Taken.back() + C.Size, std::uint8_t(i + 1));
        }
        EXPECT_EQ(Slabs.SlabCount(), C.Slabs);
        EXPECT_EQ(Slabs.BlocksOut(), C.Blocks);
        EXPECT_FALSE(Slabs.Fits(C.Size + 1));
        EXPECT_FALSE(Slabs.Fits(0));
        // No block overlaps another: each still holds its own bytes.
        for (std::size_t i = 0; i < Taken.size(); ++i)
            EXPECT_TRUE(std::all_of(Taken[i], Taken[i] + C.Size, [&](std::uint8_t b) { return b == std::uint8_t(i + 1); }))
                << "block " << i;

        // Given back, a block is the next one taken, zero again.
        std::uint8_t* Second = Taken[1];
        Slabs.Give(Second);
        Taken.erase(Taken.begin() + 1);
        std::uint8_t* Again = Slabs.Take(C.Size);
        EXPECT_EQ(Again, Second);
        EXPECT_TRUE(AllZero(Again, C.Size));
        Taken.push_back(Again);
        EXPECT_EQ(Slabs.SlabCount(), C.Slabs);

        for (std::uint8_t* Block : Taken) Slabs.Give(Block);
        EXPECT_EQ(Slabs.BlocksOut(), 0u);
        EXPECT_EQ(Slabs.SlabCount(), 0u);
    }
}

}  // namespace
}  // namespace rezezo
