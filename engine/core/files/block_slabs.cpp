/*
 * Hands out zeroed blocks, reusing a returned one first and otherwise cutting the next from the
 * newest slab. A further slab is added once that one is used up. When the last block comes back
 * all slabs are freed, so the next Take may set another size.
 */
#include "engine/core/files/block_slabs.h"

#include <algorithm>
#include <cstring>

namespace rezezo {

namespace {

constexpr std::uint32_t Alignment = alignof(std::max_align_t);

}  // namespace

std::uint8_t* TBlockSlabs::Take(std::uint32_t Size) {
    if (Out == 0 && Size != BlockSize) {
        Release();
        BlockSize = Size;
        // With an Alignment of 16, a Size of 20 gives a Stride of 32.
        Stride = (Size + Alignment - 1) / Alignment * Alignment;
    }
    std::uint8_t* Block = nullptr;
    if (!Free.empty()) {
        Block = Free.back();
        Free.pop_back();
    } else {
        if (Slabs.empty() || LastSlabCut == LastSlabBlocks) AddSlab();
        Block = Slabs.back().get() + std::size_t{LastSlabCut} * Stride;
        ++LastSlabCut;
    }
    std::memset(Block, 0, BlockSize);
    ++Out;
    return Block;
}

void TBlockSlabs::Give(std::uint8_t* Block) noexcept {
    Free.push_back(Block);  // never grows: its room covers every block
    if (--Out == 0) Release();
}

void TBlockSlabs::AddSlab() {
    const std::uint32_t Limit = std::max<std::uint32_t>(MaxSlabBytes / Stride, 1);
    // For a Stride of 4096, Limit is 262144 / 4096 = 64, so slabs hold 16, 32, 64, 64 blocks.
    const std::uint32_t Blocks = Slabs.empty() ? std::min(FirstSlabBlocks, Limit) : std::min(2 * LastSlabBlocks, Limit);
    Free.reserve(Capacity + Blocks);
    // operator new[] of bytes is aligned for any scalar.
    Slabs.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{Blocks} * Stride));
    Capacity += Blocks;
    LastSlabBlocks = Blocks;
    LastSlabCut = 0;
}

void TBlockSlabs::Release() noexcept {
    std::vector<std::unique_ptr<std::uint8_t[]>>().swap(Slabs);
    std::vector<std::uint8_t*>().swap(Free);
    Capacity = 0;
    LastSlabBlocks = 0;
    LastSlabCut = 0;
}

}  // namespace rezezo
