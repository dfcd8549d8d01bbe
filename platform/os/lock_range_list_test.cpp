#include "platform/os/lock_range_list.h"

#include <gtest/gtest.h>

#include <utility>

namespace korvex::os {
namespace {

TEST(LockRangeList, OverlapsFailAndRangesStaySorted)
{
    TLockRangeList list;
    EXPECT_TRUE(list.Add(100, 10));
    EXPECT_FALSE(list.Add(109, 1));
    EXPECT_FALSE(list.Add(95, 6));
    EXPECT_FALSE(list.Add(100, 1));
    EXPECT_TRUE(list.Add(110, 5));
    EXPECT_TRUE(list.Add(0, 100));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0].Start, 0);
    EXPECT_EQ(list[1].End, 109);
    EXPECT_EQ(list[2].Length, 5);

    EXPECT_EQ(list.Find(105), -1);
    std::ptrdiff_t at = list.Find(100);
    ASSERT_EQ(at, 1);
    list.RemoveAt(at);
    EXPECT_TRUE(list.Add(109, 1));
}

TEST(LockRangeList, RunsMustBeCoveredEndToEndByHeldRanges)
{
    // Held: [10,10] [11,11] [12,14] [16,16] [20,29].
    TLockRangeList list;
    for (auto [start, length] : {std::pair{10, 1}, {11, 1}, {12, 3}, {16, 1}, {20, 10}})
        ASSERT_TRUE(list.Add(start, length));
    struct Case {
        std::int64_t Start, Length;
        std::ptrdiff_t Index;
        std::size_t Count;
    } cases[] = {
        {10, 5, 0, 3},   // three ranges end to end
        {11, 4, 1, 2},   // from the middle of the list
        {16, 1, 3, 1},   // one range alone
        {20, 10, 4, 1},  // one range alone, at the end
        {10, 7, -1, 0},  // byte 15 is not held
        {10, 4, -1, 0},  // ends inside [12,14]
        {13, 2, -1, 0},  // starts inside [12,14]
        {9, 3, -1, 0},   // byte 9 is not held
        {20, 11, -1, 0}, // runs past the last range
        {30, 1, -1, 0},  // nothing held there
        {10, 0, -1, 0},  // no range at all
    };
    for (const Case& c : cases) {
        std::size_t count = 99;
        EXPECT_EQ(list.FindRun(c.Start, c.Length, count), c.Index) << c.Start << "+" << c.Length;
        EXPECT_EQ(count, c.Count) << c.Start << "+" << c.Length;
    }
    std::size_t count = 0;
    list.RemoveRun(list.FindRun(11, 4, count), count);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0].Start, 10);
    EXPECT_EQ(list[1].Start, 16);
    EXPECT_TRUE(list.Add(11, 4));
}

TEST(LockRangeList, InvalidRanges)
{
    const std::int64_t top = 0x7FFFFFFFFFFFFFFF;
    EXPECT_FALSE(TLockRangeList::ValidRange(0, 0));
    EXPECT_FALSE(TLockRangeList::ValidRange(-1, 1));
    EXPECT_FALSE(TLockRangeList::ValidRange(top, 2));
    EXPECT_TRUE(TLockRangeList::ValidRange(top, 1));
    EXPECT_TRUE(TLockRangeList::ValidRange(0, top));
    EXPECT_TRUE(TLockRangeList::ValidRange(1, top));
    EXPECT_FALSE(TLockRangeList::ValidRange(2, top));
}

}  // namespace
}  // namespace korvex::os
