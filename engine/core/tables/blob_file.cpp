/*
 * Stores BLOB values as fixed-size blocks behind a header, on top of the generic buffered file and
 * its cache. The base class works through the overrides here: it has blocks made, loaded from and
 * saved to disk images, and asks for sizes, counts and header reads and writes. Table encryption
 * is applied as images are loaded and saved, so cached blocks stay plain. The file header holds
 * the next block number and the head of the free chain; TakeBlock pops that chain or goes on to
 * the next number, and FreeBlock pushes onto it. Block size comes from the data file's header, so
 * that must be readable first.
 */
#include "engine/core/tables/blob_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/data_engine.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/repair_log.h"

namespace rezezo {

namespace {

using namespace blob_header_layout;

}  // namespace

// ---- TBlock ----

TBlock::TBlock(TBlobFile& Owner) : TBuffer(Owner) { DataSize = 0; }

// The cast holds because the constructor accepts nothing but a TBlobFile as owner.
TBlobFile& TBlock::File() const { return *static_cast<TBlobFile*>(Owner); }

std::uint32_t TBlock::Capacity() const {
    const std::uint32_t Room = File().BlockSize() - block_layout::HeaderSize;
    // A block size that grew while this block was held (a header read
    // again) is not one its data was sized for.
    if (Room > AllocatedSize) File().RaiseBuffersCorrupt();
    return Room;
}

// Keeps the used bytes in the block header and the buffer's own length in step; setting one alone
// would let them disagree.
void TBlock::SetDataSize(std::uint16_t Value) {
    if (Value > Capacity()) RaiseTableError(File().Table, REZEZO_INVALIDBLOBLEN);
    SetHeaderValue<std::uint16_t, block_layout::UsedBytes>(Value);
    SetSize(Value);
}

void TBlock::SetBlobSize(std::uint32_t Value) { SetHeaderValue<std::uint32_t, block_layout::BlobSize>(Value); }
void TBlock::SetBlobID(std::uint32_t Value) { SetHeaderValue<std::uint32_t, block_layout::BlobID>(Value); }
void TBlock::SetPrevBlock(std::uint32_t Value) { SetHeaderValue<std::uint32_t, block_layout::PrevBlock>(Value); }
void TBlock::SetNextBlock(std::uint32_t Value) { SetHeaderValue<std::uint32_t, block_layout::NextBlock>(Value); }

std::uint32_t TBlock::ReadData(std::uint32_t Offset, std::uint32_t Count, void* Buffer) {
    const std::uint64_t Room = Capacity();
    // The sum is taken in 64 bits: in 32 bits an Offset of 4294967295 with a Count of 2 would wrap
    // to 1 and pass.
    if (Count > Room || std::uint64_t{Offset} + Count > Room) RaiseTableError(File().Table, REZEZO_INVALIDBLOBLEN);
    const std::uint16_t Used = GetDataSize();
    if (Used > Room) File().RaiseBuffersCorrupt();
    Count = std::min<std::uint32_t>(Count, Used);
    std::memcpy(Buffer, Data.get() + Offset, Count);
    return Count;
}

std::uint32_t TBlock::WriteData(std::uint32_t Offset, std::uint32_t Count, const void* Buffer) {
    const std::uint64_t Room = Capacity();
    if (Count > Room || std::uint64_t{Offset} + Count > Room) RaiseTableError(File().Table, REZEZO_INVALIDBLOBLEN);
    // The cast loses nothing, as the room is at most 65,536 - 18 = 65,518. Writing 10 bytes at
    // offset 20 leaves 30 used bytes, even if the block held 100 before.
    SetDataSize(static_cast<std::uint16_t>(Offset + Count));
    std::memcpy(Data.get() + Offset, Buffer, Count);
    // Needed besides the setter, which marks the block only when the length differs; new bytes of
    // the same length would otherwise go unwritten.
    Dirty = true;
    return Count;
}

void TBlock::Clear(std::uint8_t Tag) {
    TBuffer::Clear(Tag);
    BlockHeader.Bytes.fill(0);
    DataSize = 0;
}

void TBlock::Assign(const TBuffer& Source) {
    TBuffer::Assign(Source);
    // A source that is not a TBlock has no block header to give, so this block's header then stays
    // as it was.
    if (const auto* Other = dynamic_cast<const TBlock*>(&Source)) BlockHeader = Other->BlockHeader;
}

void TBlock::LoadFromImage(const std::uint8_t* Image) {
    TBlobFile& Blobs = File();
    if (!Blobs.Table.IsEncrypted()) return LoadFromPlainImage(Image);
    const std::uint32_t Size = Blobs.BlockSize();
    std::vector<std::uint8_t>& Plain = Blobs.Work;
    // The image is const, so it is deciphered in a copy. Work belongs to the file and is shared by
    // its blocks: its content is good only until the next encrypted load.
    Plain.assign(Image, Image + Size);
    Blobs.Table.DecryptBuffer(Plain.data(), static_cast<std::int32_t>(Size));
    LoadFromPlainImage(Plain.data());
}

void TBlock::LoadFromPlainImage(const std::uint8_t* Plain) {
    const std::uint32_t Room = File().BlockSize() - block_layout::HeaderSize;
    // The block size may have grown since this buffer was made (a header
    // read again); the buffer follows it.
    SetSize(Room);
    std::memcpy(BlockHeader.Bytes.data(), Plain, block_layout::HeaderSize);
    std::memcpy(Data.get(), Plain + block_layout::HeaderSize, Room);
    // Only the buffer's length is capped. The header keeps the used bytes as stored, so ReadData
    // can still detect a damaged count and raise.
    DataSize = std::min<std::uint32_t>(GetDataSize(), Room);
    Dirty = false;
}

void TBlock::SaveToImage(std::uint8_t* Image) {
    SaveToPlainImage(Image);
    TBlobFile& Blobs = File();
    if (!Blobs.Table.IsEncrypted()) return;
    try {
        Blobs.Table.EncryptBuffer(Image, static_cast<std::int32_t>(Blobs.BlockSize()));
    } catch (...) {
        // SaveToPlainImage has already cleared the mark. Setting it again keeps the change pending
        // when the image could not be enciphered.
        Dirty = true;
        throw;
    }
}

void TBlock::SaveToPlainImage(std::uint8_t* Plain) {
    const std::uint32_t Room = File().BlockSize() - block_layout::HeaderSize;
    // After the block size has grown, the buffer may be shorter than Room, and the copy below
    // would read past its end.
    if (AllocatedSize < Room) SetSize(Room);
    std::memcpy(Plain, BlockHeader.Bytes.data(), block_layout::HeaderSize);
    std::memcpy(Plain + block_layout::HeaderSize, Data.get(), Room);
    Dirty = false;
}

// ---- TBlobFile ----

TBlobFile::TBlobFile(TTableFileOwner& Table, const TDataFile& DataFile)
    : TBufferedFile(Table), DataFile(DataFile) {}

std::string TBlobFile::GetName() const { return Table.GetDisplayName(); }

std::uint32_t TBlobFile::BlockSize() const {
    const std::uint32_t Size = DataFile.GetBlobBlockSize();
    if (Size < MinBlobBlockSize || Size > MaxBlobBlockSize || Size % 8 != 0)
        RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    return Size;
}

void TBlobFile::OpenFile() {
    TBufferedFile::OpenFile();
    Header.Bytes.fill(0);
    ReadHeader();
    if (const TErrorCode Code = Header.Check(Engine().SignatureDigest())) RaiseTableError(Table, Code);
    // Called for its check alone, so that a bad block size fails the open and not some later block
    // access.
    BlockSize();
    ResetCache();
}

void TBlobFile::CreateFile() {
    TBufferedFile::CreateFile();
    Header.Init(Engine().SignatureDigest());
    // Blocks are numbered from 1, because 0 stands for no block in links and in the free chain
    // head.
    Header.Put<std::uint32_t, NextBlock>(1);
    MarkChanged();
}

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseTableError(Table, REZEZO_MEMOCORRUPT); }

void TBlobFile::CheckTableFull() {
    // The file ends after the block to come, as the data file's check counts.
    const std::uint64_t End =
        table_file_layout::HeaderSize + std::uint64_t{BlockSize()} * (std::uint64_t{GetBlockCount()} + 1);
    // With 512-byte blocks and 3 of them in the file, End is 512 + 512 * 4 = 2560. The 64-bit
    // factors keep large files from wrapping.
    if (End > Engine().MaxFileSize) RaiseTableError(Table, REZEZO_TABLEFULL);
}

void TBlobFile::AddUnit() { SetNextBlockNumber(GetNextBlockNumber() + 1); }

std::uint32_t TBlobFile::GetCacheSize() {
    // Read without the check in BlockSize, so a bad size gives a Room of 0 or an odd count here
    // and does not raise. A size of 512 gives 494.
    const std::uint32_t Size = DataFile.GetBlobBlockSize();
    const std::uint32_t Room = Size > block_layout::HeaderSize ? Size - block_layout::HeaderSize : 0;
    return CacheBufferCount(Engine().MaxTableBlobBufferSize, Engine().MaxTableBlobBufferCount, Room,
                            PageBufferOverhead);
}

std::uint32_t TBlobFile::GetImageSize() { return BlockSize(); }

std::uint32_t TBlobFile::GetDataSize() { return BlockSize() - block_layout::HeaderSize; }

std::uint32_t TBlobFile::GetUnitCount() { return GetBlockCount(); }

std::uint32_t TBlobFile::GetCursorReadAhead(TCacheCursor* Cursor, TReadDirection) {
    if (Cursor == nullptr) return 1;
    // At least 1, since std::clamp needs its lower bound not to exceed the upper one.
    const std::uint32_t Limit = std::max<std::uint32_t>(ReadAheadCount, 1);
    return std::clamp<std::uint32_t>(Cursor->GetBlobReadAhead(Limit), 1, Limit);
}

void TBlobFile::ReadHeader() { ReadTableHeader(*this, Table, Header, blob_header_layout::ChangedMark, Table.IsEncrypted()); }

bool TBlobFile::WriteHeader(bool Force) {
    return WriteTableHeader(*this, Table, Header, blob_header_layout::ChangedMark, Table.IsEncrypted(), Force);
}

void TBlobFile::MarkHeaderChanged() { MarkTableHeaderChanged(Table, Header, blob_header_layout::ChangedMark); }

void TBlobFile::Truncate() {
    TBufferedFile::Truncate();
    Header.SetVersion(TableFormatVersion);
    // The change counter goes on: others compare it with what they saw.
    Header.Put<std::uint32_t, NextBlock>(1);
    Header.Put<std::uint32_t, FirstFreeBlock>(0);
    MarkChanged();
}

bool TBlobFile::HeaderChanged() {
    // Taken before ReadHeader replaces the header in memory. Whatever the answer, the header held
    // afterwards is the one just read.
    const std::uint32_t Before = Header.ChangeCounter();
    ReadHeader();
    return Header.ChangeCounter() != Before;
}

std::uint32_t TBlobFile::GetFreeBlock() const {
    const std::uint32_t Head = Header.Get<std::uint32_t, FirstFreeBlock>();
    return Head != 0 ? Head : GetNextBlockNumber();
}

void TBlobFile::SetFreeBlock(std::uint32_t Value) {
    if (Header.Get<std::uint32_t, FirstFreeBlock>() == Value) return;
    Header.Put<std::uint32_t, FirstFreeBlock>(Value);
    MarkChanged();
}

std::uint32_t TBlobFile::GetNextBlockNumber() const { return Header.Get<std::uint32_t, NextBlock>(); }

void TBlobFile::SetNextBlockNumber(std::uint32_t Value) {
    if (GetNextBlockNumber() == Value) return;
    Header.Put<std::uint32_t, NextBlock>(Value);
    MarkChanged();
}

std::uint32_t TBlobFile::GetBlockCount() const {
    const std::uint32_t Next = GetNextBlockNumber();
    // Without the test for 0 the subtraction would wrap to 4294967295, and IsValidBlockPointer
    // would accept any number.
    return Next == 0 ? 0 : Next - 1;
}

bool TBlobFile::IsValidBlockPointer(std::uint32_t Block) const {
    return Block == 0 || Block <= GetBlockCount();
}

void TBlobFile::VerifyFile() {
    if (!IsValidBlockPointer(Header.Get<std::uint32_t, FirstFreeBlock>()))
        RaiseTableError(Table, REZEZO_HEADERCORRUPT);
}

// Checks the file's length and the header's two block numbers against each other. Next and Free
// are working copies, put into the header only when VerifyOnly is false.
bool TBlobFile::RepairFile(TCacheCursor* Cursor, bool VerifyOnly) {
    TRepairLog Log(Cursor, VerifyOnly);
    const std::int64_t B = BlockSize();
    const std::int64_t HeaderSize = table_file_layout::HeaderSize;
    std::uint32_t Next = GetNextBlockNumber();
    std::uint32_t Free = Header.Get<std::uint32_t, FirstFreeBlock>();

    std::int64_t S = GetSize();
    if (S > HeaderSize && (S - HeaderSize) % B != 0 &&
        Log.Fixable("BLOB blocks not aligned on even block size boundaries"))
        CutFile(*this, S - (S - HeaderSize) % B, Table.GetForceBufferFlush());
    // Read again because the cut may have changed it. 2048 bytes give 3 blocks, so Next should be
    // 4; an uncut tail is dropped by the division.
    S = GetSize();
    const std::uint64_t Blocks = S > HeaderSize ? static_cast<std::uint64_t>((S - HeaderSize) / B) : 0;
    if (Next != Blocks + 1) {
        // The header field has 32 bits, so a larger count cannot be stored and is only reported.
        if (Blocks + 1 > std::numeric_limits<std::uint32_t>::max())
            Log.Unfixable("Physical BLOB block count not correct");
        else if (Log.Fixable("Physical BLOB block count not correct"))
            Next = static_cast<std::uint32_t>(Blocks + 1);
    }
    // Judged against the next block number as it now stands.
    const std::uint32_t Count = Next == 0 ? 0 : Next - 1;
    // With Next at 4 the last block is 3, so a free head of 5 is reset to 0, an empty chain.
    if (Free != 0 && Free > Count && Log.Fixable("Invalid free BLOB block pointer in header")) Free = 0;

    if (!VerifyOnly) {
        Header.Put<std::uint32_t, NextBlock>(Next);
        Header.Put<std::uint32_t, FirstFreeBlock>(Free);
        Header.SetVersion(TableFormatVersion);
        MarkChanged();
    }
    return Log.Sound();
}

// ---- Blocks ----

bool TBlobFile::GetBlock(TCacheCursor* Cursor, std::uint32_t Number, bool ReadAhead, TReadDirection Direction,
                         TBlock*& Block) {
    Block = nullptr;
    TBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, 0, Number, ReadAhead, Direction, Buffer)) return false;
    // Valid because NewBuffer makes nothing but TBlock objects for this file.
    Block = static_cast<TBlock*>(Buffer);
    return true;
}

bool TBlobFile::TakeBlock(TCacheCursor* Cursor, TBlock*& Block) {
    Block = nullptr;
    const std::uint32_t Head = Header.Get<std::uint32_t, FirstFreeBlock>();
    // GetFreeBlock passes on any head other than 0 unchecked, so a bad one has to be caught before
    // a block is fetched by it.
    if (!IsValidBlockPointer(Head)) RaiseBuffersCorrupt();
    TBlock* Taken = nullptr;
    if (!GetBlock(Cursor, GetFreeBlock(), false, TReadDirection::None, Taken)) return false;
    // Must precede Clear, which zeroes the link, and follow the fetch, so that a false return
    // leaves the chain alone. If the head is 3 and block 3 links to 7, block 3 is taken and 7
    // becomes the head.
    SetFreeBlock(Taken->GetNextBlock());
    // Cleared as a change, so that nothing the block held before it was
    // freed reaches the new value on disk.
    Taken->Clear(0);
    Taken->Dirty = true;
    Block = Taken;
    return true;
}

void TBlobFile::FreeBlock(TBlock& Block) {
    const std::uint32_t Head = GetFreeBlock();
    // GetFreeBlock gives the next block number for an empty chain, and that must be stored as 0,
    // not as a link to a block that does not exist yet. With Next at 10, an empty chain gives link
    // 0 and a head of 7 gives link 7.
    Block.SetNextBlock(Head == GetNextBlockNumber() ? 0 : Head);
    SetFreeBlock(Block.Number);
}

}  // namespace rezezo
