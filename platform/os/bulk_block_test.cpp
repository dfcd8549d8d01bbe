#include "platform/os/bulk_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace korvex::os {
namespace {

// Whether the page of At is mapped in this process: an overrun into a
// neighbouring mapping would not fault.
bool Mapped(const std::uint8_t* At) {
    const auto Page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    unsigned char Resident = 0;
    return ::mincore(reinterpret_cast<void*>(std::uintptr_t(At) / Page * Page), 1, &Resident) == 0;
}

// Every byte of a block is its own, also past the last whole huge page,
// and a moved block leaves nothing behind to free twice.
TEST(BulkBlock, HoldsEveryByteAskedForAndMovesWhole) {
    for (const std::size_t Size : {std::size_t{1}, std::size_t{4096}, (std::size_t{3} << 20) + 5}) {
        SCOPED_TRACE(Size);
        TBulkBlock Block(Size);
        ASSERT_NE(Block.Data(), nullptr);
        ASSERT_EQ(Block.Size(), Size);
        ASSERT_TRUE(Mapped(Block.Data() + Size - 1));
        std::memset(Block.Data(), 0x5A, Size);
        EXPECT_EQ(Block.Data()[0], 0x5A);
        EXPECT_EQ(Block.Data()[Size - 1], 0x5A);
        std::uint8_t* const At = Block.Data();
        TBulkBlock Moved(std::move(Block));
        EXPECT_EQ(Block.Data(), nullptr);
        EXPECT_EQ(Block.Size(), 0u);
        EXPECT_EQ(Moved.Data(), At);
        TBulkBlock Assigned;
        Assigned = std::move(Moved);
        EXPECT_EQ(Assigned.Data(), At);
        EXPECT_EQ(Assigned.Data()[Size - 1], 0x5A);
        Assigned = TBulkBlock();
        EXPECT_FALSE(Mapped(At));
        EXPECT_FALSE(Mapped(At + Size - 1)) << "the last byte lay in another mapping";
    }
    const TBulkBlock Empty(0);
    EXPECT_EQ(Empty.Data(), nullptr);
    EXPECT_EQ(Empty.Size(), 0u);
}

TEST(BulkBlock, ASizeNoMemoryHoldsIsRefused) {
    EXPECT_THROW(TBulkBlock(~std::size_t{0}), std::bad_alloc);
    EXPECT_THROW(TBulkBlock(std::size_t{1} << 62), std::bad_alloc);
}

}  // namespace
}  // namespace korvex::os
