// Writing changed BLOB values back into block chains. A rewrite reuses the
// old chain block for block, takes new blocks from the free chain or the
// end of the file, and frees what is left over.
//
// A damaged file must not make a walk run forever or reach into another
// value's chain: every block a walk reuses or frees after the first must
// carry the BLOB id the first block had, and a walk takes at most as many
// steps as the file has blocks. In a sound file every block of a chain
// carries its id, so nothing valid is refused.
#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/blob_file.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/pinned_blob_block.h"

namespace rezezo {

TBlock* TDataCursor::WriteChainBlock(std::uint32_t Number) {
    TDataTable& T = OpenTable();
    if (Number == 0 || Number > T.BlobFile.GetBlockCount()) RaiseCursorError(REZEZO_MEMOCORRUPT);
    TBlock* Block = nullptr;
    // Writes run under the table's write lock, whose refresh came first: a
    // miss is read for no cursor, so that no change check drops the cache
    // under the blocks the write holds.
    if (!T.GetBlobBlock(nullptr, Number, Block)) RaiseCursorError(REZEZO_MEMOCORRUPT);
    if (Block->PinCount > 1) {
        ReleaseBlobBlock(Block);
        RaiseCursorError(REZEZO_MEMOCORRUPT);
    }
    return Block;
}

void TDataCursor::AssignBlobIds(TRecord& Record, bool Physical) {
    for (TBlobBuffer* Value : OpenBlobs) {
        if (!Value->Modified || Value->Mode == BlobModeReadNoWriteBack) continue;
        Value->BlobID = std::int32_t(NextBlobNumber());
        const TFieldDescriptor& Field = OpenBlobField(*Value, Record, Physical);
        PutLittleEndian<std::int32_t>(Record.Data.get() + Field.NullOffset() + 1 + sizeof(std::int32_t),
                                      Value->BlobID);
        Record.Dirty = true;
    }
}

void TDataCursor::CheckChangedBlobsOfOneRecord() {
    // Values of two records in one write would put chains under the wrong
    // record: refused before anything is written.
    std::int32_t Before = 0;
    for (const TBlobBuffer* Value : OpenBlobs) {
        if (!Value->Modified || Value->Mode == BlobModeReadNoWriteBack) continue;
        if (Before != 0 && Value->RecordNumber != Before) RaiseCursorError(REZEZO_MEMOCORRUPT);
        Before = Value->RecordNumber;
    }
}

bool TDataCursor::WriteChangedBlobs() {
    // A remote cursor's changed values travel with its append or modify
    // (RemoteBlobUpdates).
    CheckLocal("BLOB");
    CheckChangedBlobsOfOneRecord();
    bool Written = false;
    for (TBlobBuffer* Value : OpenBlobs) {
        if (!Value->Modified || Value->Mode == BlobModeReadNoWriteBack) continue;
        if (Value->Size() <= 0)
            FreeBlobBlocks(*Value);
        else
            WriteBlob(*Value);
        Written = true;
    }
    return Written;
}

void TDataCursor::StoreOpenBlobs(TRecord& Record, bool Physical) {
    for (const TBlobBuffer* Value : OpenBlobs) {
        if (Value->Mode == BlobModeReadNoWriteBack) continue;
        PutBlobWord(OpenBlobField(*Value, Record, Physical), Record, Value->FirstBlock, Value->FirstBlock != 0);
    }
}

void TDataCursor::WriteBlob(TBlobBuffer& Value) {
    TDataTable& T = OpenTable();
    if (!T.HasBlobs()) RaiseCursorError(REZEZO_MEMOCORRUPT);
    const std::uint32_t Room = T.BlobFile.BlockSize() - block_layout::HeaderSize;
    const std::uint32_t Blocks = T.BlobFile.GetBlockCount();
    const std::uint32_t ID = std::uint32_t(Value.BlobID);

    // The chain holds the compressed image; the open value stays as the
    // caller wrote it.
    TByteBuffer Image;
    const std::uint8_t* Bytes = Value.Data.data();
    std::uint32_t Length = std::uint32_t(Value.Size());
    if (Value.Field.Compression() > 0 && Length > 0) {
        Engine().Compress(Value.Data.data(), Value.Size(), Value.Field.Compression(), Image);
        Bytes = Image.data();
        Length = std::uint32_t(Image.size());
    }

    TPinnedBlobBlock Current(*this);
    std::uint32_t Owner = 0;  // the old chain's id
    if (Value.FirstBlock != 0) {
        if (Value.FirstBlock < 0) RaiseCursorError(REZEZO_MEMOCORRUPT);
        Current.Block = WriteChainBlock(std::uint32_t(Value.FirstBlock));
        Owner = Current.Block->GetBlobID();
    } else {
        if (!T.BlobFile.TakeBlock(nullptr, Current.Block)) RaiseCursorError(REZEZO_MEMOCORRUPT);
        Value.FirstBlock = std::int32_t(Current.Block->Number);
    }
    Current.Block->SetBlobID(ID);
    Current.Block->SetBlobSize(Length);

    std::uint64_t Written = 0;
    std::uint32_t Steps = 1;
    for (;;) {
        const std::uint32_t Wanted = std::uint32_t(std::min<std::uint64_t>(Room, Length - Written));
        const std::uint32_t Wrote = Current.Block->WriteData(0, Wanted, Bytes + Written);
        Written += Wrote;
        if (Wrote == 0 || Wrote < Wanted || Written == Length) break;
        const std::uint32_t NextNumber = Current.Block->GetNextBlock();
        TPinnedBlobBlock Next(*this);
        if (NextNumber != 0) {
            if (++Steps > Blocks) RaiseCursorError(REZEZO_MEMOCORRUPT);
            Next.Block = WriteChainBlock(NextNumber);
            if (Next.Block->GetBlobID() != Owner) RaiseCursorError(REZEZO_MEMOCORRUPT);
        } else if (!T.BlobFile.TakeBlock(nullptr, Next.Block)) {
            RaiseCursorError(REZEZO_MEMOCORRUPT);
        }
        Current.Block->SetNextBlock(Next.Block->Number);
        Next.Block->SetPrevBlock(Current.Block->Number);
        Next.Block->SetBlobID(ID);
        Next.Block->SetBlobSize(0);
        Current.Release();
        Current.Block = Next.Take();
    }
    if (Written != Length) RaiseCursorError(REZEZO_ENDOFBLOB);

    // The old chain was longer: the rest goes to the free chain.
    const std::uint32_t Rest = Current.Block->GetNextBlock();
    if (Rest != 0) {
        if (++Steps > Blocks) RaiseCursorError(REZEZO_MEMOCORRUPT);
        TPinnedBlobBlock Tail(*this, WriteChainBlock(Rest));
        if (Tail.Block->GetBlobID() != Owner) RaiseCursorError(REZEZO_MEMOCORRUPT);
        Tail.Block->SetBlobID(ID);
        FreeBlobChain(Value, Tail.Take(), Owner, Steps);
        Current.Block->SetNextBlock(0);
    }
    Current.Release();
    Value.Modified = false;
}

void TDataCursor::FreeBlobBlocks(TBlobBuffer& Value) {
    if (Value.FirstBlock == 0) return;
    TDataTable& T = OpenTable();
    if (!T.HasBlobs() || Value.FirstBlock < 0) RaiseCursorError(REZEZO_MEMOCORRUPT);
    TPinnedBlobBlock First(*this, WriteChainBlock(std::uint32_t(Value.FirstBlock)));
    const std::uint32_t Owner = First.Block->GetBlobID();
    First.Block->SetBlobID(std::uint32_t(Value.BlobID));
    std::uint32_t Steps = 1;
    FreeBlobChain(Value, First.Take(), Owner, Steps);
    Value.FirstBlock = 0;
}

void TDataCursor::FreeBlobChain(TBlobBuffer& Value, TBlock* First, std::uint32_t Owner, std::uint32_t& Steps) {
    TPinnedBlobBlock Current(*this, First);
    TDataTable& T = OpenTable();
    const std::uint32_t Blocks = T.BlobFile.GetBlockCount();
    for (;;) {
        const std::uint32_t NextNumber = Current.Block->GetNextBlock();
        if (NextNumber == 0) break;
        if (++Steps > Blocks) RaiseCursorError(REZEZO_MEMOCORRUPT);
        TPinnedBlobBlock Next(*this, WriteChainBlock(NextNumber));
        if (Next.Block->GetBlobID() != Owner) RaiseCursorError(REZEZO_MEMOCORRUPT);
        Next.Block->SetBlobID(std::uint32_t(Value.BlobID));
        // Freed in chain order: the last block ends at the head.
        FreeBlobBlock(*Current.Block);
        Current.Release();
        Current.Block = Next.Take();
    }
    FreeBlobBlock(*Current.Block);
    Current.Release();
}

}  // namespace rezezo
