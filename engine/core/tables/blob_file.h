// TBlobFile: the BLOB file of one open table (".blb"), a buffered file
// whose units are blocks of B bytes, B being the data header's BLOB block
// size. A value is a chain of blocks linked both ways; free blocks form a
// last-in, first-out chain headed in the header. TBlock is one cached block.
// Layout: table_file_header.h.
//
// In an encrypted table the whole 512-byte header and every whole block are
// enciphered on disk, each as one chain; in memory they are plain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/buffered_file.h"
#include "engine/core/tables/table_file_header.h"

namespace rezezo {

class TBlobFile;
class TDataFile;

// One cached block: the B - 18 data bytes as the buffer's data, the 18-byte
// block header beside them. Setters mark the block changed only when the
// value differs.
class TBlock : public TBuffer {
public:
    explicit TBlock(TBlobFile& Owner);

    using THeader = TByteBlock<block_layout::HeaderSize>;

    // Used bytes as stored: a damaged block may say more than it can hold,
    // which ReadData refuses.
    std::uint16_t GetDataSize() const { return BlockHeader.Get<std::uint16_t, block_layout::UsedBytes>(); }
    // Also the buffer's data length; above B - 18 raises 10029.
    void SetDataSize(std::uint16_t Value);
    std::uint32_t GetBlobSize() const { return BlockHeader.Get<std::uint32_t, block_layout::BlobSize>(); }
    void SetBlobSize(std::uint32_t Value);
    std::uint32_t GetBlobID() const { return BlockHeader.Get<std::uint32_t, block_layout::BlobID>(); }
    void SetBlobID(std::uint32_t Value);
    std::uint32_t GetPrevBlock() const { return BlockHeader.Get<std::uint32_t, block_layout::PrevBlock>(); }
    void SetPrevBlock(std::uint32_t Value);
    std::uint32_t GetNextBlock() const { return BlockHeader.Get<std::uint32_t, block_layout::NextBlock>(); }
    void SetNextBlock(std::uint32_t Value);

    // Copies up to Count bytes of the block's data from Offset into Buffer:
    // as many as the block holds, at most Count. Count or Offset + Count
    // above B - 18 raises 10029; used bytes above B - 18 raise 8963.
    std::uint32_t ReadData(std::uint32_t Offset, std::uint32_t Count, void* Buffer);
    // Copies Count bytes to Offset; the block then holds Offset + Count
    // bytes. Count or Offset + Count above B - 18 raises 10029.
    std::uint32_t WriteData(std::uint32_t Offset, std::uint32_t Count, const void* Buffer);

    // Data and block header zero, not changed.
    void Clear(std::uint8_t Tag) override;
    // The buffer's copy plus the block header.
    void Assign(const TBuffer& Source) override;
    void LoadFromImage(const std::uint8_t* Image) override;
    void SaveToImage(std::uint8_t* Image) override;
    void LoadFromPlainImage(const std::uint8_t* Plain) override;
    void SaveToPlainImage(std::uint8_t* Plain) override;

    const THeader& GetBlockHeader() const { return BlockHeader; }

private:
    THeader BlockHeader;

    TBlobFile& File() const;
    std::uint32_t Capacity() const;
    template <class T, std::size_t At>
    void SetHeaderValue(T Value) {
        if (BlockHeader.Get<T, At>() == Value) return;
        BlockHeader.Put<T, At>(Value);
        Dirty = true;
    }
};

class TBlobFile : public TBufferedFile {
public:
    // DataFile is the table's data file, whose header gives the block size.
    TBlobFile(TTableFileOwner& Table, const TDataFile& DataFile);

    // ---- Slots ----
    std::string GetName() const override;  // the table's display name
    // Reads the header and checks its version and signature (12035, 12036)
    // and the block size (8961 outside 64..65,536 or not a multiple of 8);
    // then resets the cache. The header itself is checked by VerifyFile.
    void OpenFile() override;
    // A zero header with version 6, the engine's signature digest, next
    // block 1, first free block 0, marked changed.
    void CreateFile() override;
    std::unique_ptr<TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;  // 8963
    void CheckTableFull() override;                    // 9479 past MaxFileSize
    void AddUnit() override;
    std::uint32_t GetCacheSize() override;
    std::uint32_t GetReadAheadCount() override { return 1; }
    std::uint32_t GetImageSize() override;  // B
    std::uint32_t GetDataSize() override;   // B - 18
    std::int64_t GetHeaderSize() override { return table_file_layout::HeaderSize; }
    std::uint32_t GetUnitCount() override;  // next block - 1
    std::uint32_t GetChangeCounter() override { return Header.ChangeCounter(); }
    std::uint8_t GetMRUScanCount() override { return 4; }
    std::uint8_t GetCacheGrowth() override { return 32; }
    std::uint32_t GetCursorReadAhead(TCacheCursor* Cursor, TReadDirection Direction) override;
    void ReadHeader() override;
    bool WriteHeader(bool Force) override;
    void MarkHeaderChanged() override;
    // Back to 512 bytes: version 6, counters 0, next block 1, no free block,
    // marked; the signature digest stays.
    void Truncate() override;
    // 8961 when the first free block is not a valid block pointer.
    void VerifyFile() override;
    bool RepairFile(TCacheCursor* Cursor, bool VerifyOnly) override;
    bool HeaderChanged() override;

    // ---- Header ----
    // The first free block, or the next block number when the chain is
    // empty: the block a new value gets.
    std::uint32_t GetFreeBlock() const;
    // Marks the header when the value differs; the change counter stays.
    void SetFreeBlock(std::uint32_t Value);
    std::uint32_t GetBlockCount() const;
    std::uint32_t GetNextBlockNumber() const;
    TTableFileHeader GetBlobHeader() const { return Header; }
    bool GetHeaderMarked() const { return Header.Bytes[blob_header_layout::ChangedMark] != 0; }
    // 0 always; any other value only when it names an existing block.
    bool IsValidBlockPointer(std::uint32_t Block) const;

    // B from the data header; 8961 outside 64..65,536 or not a multiple of
    // 8, so that B - 18 never underflows and nothing divides by 0.
    std::uint32_t BlockSize() const;

    // ---- Blocks ----
    bool GetBlock(TCacheCursor* Cursor, std::uint32_t Number, bool ReadAhead, TReadDirection Direction,
                  TBlock*& Block);
    // A block for new data, pinned and cleared: the head of the free chain,
    // whose link becomes the head, or a block appended at the end (9479
    // when the file is full). A head that names no block raises 8963 before
    // anything changes. False, with nothing changed, when Cursor reports
    // that the table changed.
    bool TakeBlock(TCacheCursor* Cursor, TBlock*& Block);
    // Block (pinned by the caller) becomes the head of the free chain,
    // linked to the old head (0 when the chain was empty).
    void FreeBlock(TBlock& Block);

    // A remote table's header as received; nothing reads blocks by it.
    void SetRemoteHeader(const TTableFileHeader& Image) {
        Header = Image;
        Header.Bytes[blob_header_layout::ChangedMark] = 0;
    }

private:
    friend class TBlock;

    const TDataFile& DataFile;
    TTableFileHeader Header;
    std::vector<std::uint8_t> Work;  // a block image being enciphered or deciphered

    void MarkChanged() { Header.Bytes[blob_header_layout::ChangedMark] = 1; }
    void SetNextBlockNumber(std::uint32_t Value);
};

}  // namespace rezezo
