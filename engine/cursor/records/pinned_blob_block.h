// A BLOB block pinned for a chain walk, released when the walk leaves it
// by any way out. A walk whose cache was dropped under it lets the block go
// without releasing it: the block is gone with the cache.
#pragma once

#include "engine/core/tables/blob_file.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

class TPinnedBlobBlock {
public:
    explicit TPinnedBlobBlock(TDataCursor& Cursor, TBlock* Block = nullptr) : Block(Block), Cursor(Cursor) {}
    ~TPinnedBlobBlock() { Release(); }
    TPinnedBlobBlock(const TPinnedBlobBlock&) = delete;
    TPinnedBlobBlock& operator=(const TPinnedBlobBlock&) = delete;

    TBlock* Block;
    void Release() {
        if (Block != nullptr) Cursor.ReleaseBlobBlock(Block);
        Block = nullptr;
    }
    // Hands the pin on.
    TBlock* Take() {
        TBlock* Taken = Block;
        Block = nullptr;
        return Taken;
    }

private:
    TDataCursor& Cursor;
};

}  // namespace rezezo
