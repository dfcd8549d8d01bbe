// TBlockSlabs: the data blocks of one file's cached buffers, cut from slabs
// of many blocks. A cache that fills (a preload, a copy, an index build)
// then asks the heap once per slab instead of once per unit; a block that a
// buffer gives back serves the next buffer of the cache.
//
// Every block has one size, fixed by the first block taken while none is
// out. Slabs stay until the last block comes back, then all go at once, so
// a closed or emptied cache holds no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rezezo {

class TBlockSlabs {
public:
    TBlockSlabs() = default;
    TBlockSlabs(const TBlockSlabs&) = delete;
    TBlockSlabs& operator=(const TBlockSlabs&) = delete;

    // Blocks of Size bytes can be taken now: none is out, or they have
    // that size. Size 0 never fits.
    bool Fits(std::uint32_t Size) const { return Size != 0 && (Out == 0 || Size == BlockSize); }
    // A zero-filled block of Size bytes, aligned for any scalar; Fits(Size)
    // must hold.
    std::uint8_t* Take(std::uint32_t Size);
    // Block must have come from Take and not yet come back.
    void Give(std::uint8_t* Block) noexcept;

    std::size_t BlocksOut() const { return Out; }
    std::size_t SlabCount() const { return Slabs.size(); }

private:
    // The first slab holds this many blocks, each next one twice as many,
    // up to MaxSlabBytes (at least one block): a small cache wastes little.
    static constexpr std::uint32_t FirstSlabBlocks = 16;
    static constexpr std::uint32_t MaxSlabBytes = 256u << 10;

    std::uint32_t BlockSize = 0;
    std::uint32_t Stride = 0;  // BlockSize rounded up to the alignment
    std::vector<std::unique_ptr<std::uint8_t[]>> Slabs;
    std::uint32_t LastSlabBlocks = 0;  // blocks the last slab holds
    std::uint32_t LastSlabCut = 0;     // of them cut so far
    std::size_t Capacity = 0;          // blocks of all slabs
    // Blocks given back; its room is kept for every block of every slab,
    // so that giving one back never allocates.
    std::vector<std::uint8_t*> Free;
    std::size_t Out = 0;

    void AddSlab();
    void Release() noexcept;
};

// The deleter of a buffer's block: back to its slabs, or to the heap.
struct TBlockRelease {
    TBlockSlabs* Slabs = nullptr;  // nil: the block came from the heap
    void operator()(std::uint8_t* Block) const noexcept {
        if (Slabs != nullptr) Slabs->Give(Block);
        else delete[] Block;
    }
};

using TDataBlock = std::unique_ptr<std::uint8_t[], TBlockRelease>;

}  // namespace rezezo
