#include "platform/os/lock_range_list.h"

#include <gtest/gtest.h>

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
