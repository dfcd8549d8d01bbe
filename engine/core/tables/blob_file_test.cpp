// The BLOB file on real files: values laid out over blocks, the free-block
// chain, encryption, damaged blocks and headers; and TBlobBuffer.
#include "engine/core/tables/blob_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/blob_buffer.h"
#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/values/field_types.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;

constexpr std::uint32_t B = 512;
// Each block on disk starts with an 18-byte header, so a block of 512 bytes has room for 494 bytes
// of a value.
constexpr std::uint32_t Room = B - 18;

TBytes Le32(std::uint32_t Value) {
    TBytes Bytes(4);
    PutLittleEndian(Bytes.data(), Value);
    return Bytes;
}

// Byte i is Seed + 7i modulo 256, so no byte repeats within 256 places. Bytes 0 and 494 differ by
// 130, which means that blocks read back in the wrong order give a value that does not match.
TBytes Pattern(std::size_t Size, std::uint8_t Seed) {
    TBytes Bytes(Size);
    for (std::size_t i = 0; i < Size; ++i) Bytes[i] = static_cast<std::uint8_t>(Seed + i * 7);
    return Bytes;
}

// Lays Value out over new blocks as a cursor does: full blocks of 494
// bytes, the rest in the last, linked both ways, the total in the first.
std::uint32_t WriteValue(TBlobFile& Blob, const TBytes& Value, std::uint32_t BlobID) {
    std::uint32_t First = 0;
    // The block before the current one stays held until its successor has a number, because only
    // then can the forward link be set.
    TBlock* Previous = nullptr;
    for (std::size_t Done = 0; Done < Value.size();) {
        TBlock* Block = nullptr;
        EXPECT_TRUE(Blob.TakeBlock(nullptr, Block));
        // A value of 1000 bytes is cut into 494, 494 and 12.
        const auto Count = static_cast<std::uint32_t>(std::min<std::size_t>(Room, Value.size() - Done));
        EXPECT_EQ(Block->WriteData(0, Count, Value.data() + Done), Count);
        Block->SetBlobID(BlobID);
        if (Previous == nullptr) {
            First = Block->Number;
            // Only the first block carries the total length. Pattern(1000, 3) stores 1000 there,
            // while the data size of each block counts its own part.
            Block->SetBlobSize(static_cast<std::uint32_t>(Value.size()));
        } else {
            Previous->SetNextBlock(Block->Number);
            Block->SetPrevBlock(Previous->Number);
            Blob.ReleaseBuffer(Previous);
        }
        Previous = Block;
        Done += Count;
    }
    Blob.ReleaseBuffer(Previous);
    // Blocks and header reach the file here, so a test can look at the raw bytes while the BLOB
    // file is still open.
    Blob.FlushBuffers(false);
    Blob.WriteHeader(false);
    return First;
}

// Follows the forward links from First until a link of 0 and joins the parts. It does not look at
// the total in the first block, so the result shows what the chain itself holds.
TBytes ReadValue(TBlobFile& Blob, std::uint32_t First) {
    TBytes Value;
    for (std::uint32_t Number = First; Number != 0;) {
        TBlock* Block = nullptr;
        EXPECT_TRUE(Blob.GetBlock(nullptr, Number, false, TReadDirection::None, Block));
        TBytes Part(Room);
        // ReadData asked for a full block from offset 0 gives back only the bytes stored, so the
        // last part shrinks to its real size, 12 bytes for a value of 1000.
        Part.resize(Block->ReadData(0, Room, Part.data()));
        Value.insert(Value.end(), Part.begin(), Part.end());
        Number = Block->GetNextBlock();
        Blob.ReleaseBuffer(Block);
    }
    return Value;
}

void FreeValue(TBlobFile& Blob, std::uint32_t First) {
    for (std::uint32_t Number = First; Number != 0;) {
        TBlock* Block = nullptr;
        EXPECT_TRUE(Blob.GetBlock(nullptr, Number, false, TReadDirection::None, Block));
        // The link has to be read before FreeBlock, which uses the same field to chain the free
        // blocks. Read afterwards, it would lead into the free chain and not to the rest of the
        // value.
        Number = Block->GetNextBlock();
        Blob.FreeBlock(*Block);
        Blob.ReleaseBuffer(Block);
    }
    Blob.FlushBuffers(false);
    // One header write covers all the blocks freed above, so the change counter moves by one
    // however long the value was.
    Blob.WriteHeader(false);
}

class BlobFileTest : public ::testing::Test {
protected:
    StartedEngine Started;
    TempDir Dir;
    ScopedLocalClock Clock{36526.0};
    std::string DataPath = Dir.file("Artikli.dat");
    std::string BlobPath = Dir.file("Artikli.blb");

    // The Artikli data file, open, with the BLOB block size given.
    std::unique_ptr<TDataFile> OpenData(TTestTableOwner& Owner, std::uint32_t BlockSize = B,
                                        const std::string& Password = "") {
        // The BLOB file takes its block size and encryption from this data file, so both are
        // settled here before any TBlobFile is made.
        TDataTableInfo Info = ArtikliInfo();
        Info.BlobBlockSize = BlockSize;
        if (!Password.empty()) {
            Info.Encrypted = true;
            Info.PasswordCheck = Owner.PasswordBlock();
        }
        CreateDataFile(Owner, DataPath, Info, ArtikliFields());
        auto Data = std::make_unique<TDataFile>(Owner);
        Data->FileName = DataPath;
        Data->OpenFile();
        // The caller owns the data file through the returned pointer, and Owner merely refers to
        // it. The result has to stay alive as long as a TBlobFile of this owner is in use.
        Owner.DataFile = Data.get();
        return Data;
    }

    // Writes a file that holds nothing but its header. The TBlobFile is local, so each test opens
    // the result again through an object of its own.
    void CreateBlob(TTestTableOwner& Owner, const TDataFile& Data) {
        TBlobFile Blob(Owner, Data);
        Blob.FileName = BlobPath;
        Blob.CreateFile();
        Blob.WriteHeader(true);
    }

    void Open(TBlobFile& Blob) {
        Blob.FileName = BlobPath;
        Blob.OpenFile();
    }

    // A BLOB file of Count single blocks, one value each.
    void Fill(TTestTableOwner& Owner, const TDataFile& Data, int Count) {
        CreateBlob(Owner, Data);
        TBlobFile Blob(Owner, Data);
        Open(Blob);
        // Values of 100 bytes fit one block each, so value i lands in block i + 1 and has BLOB
        // number i + 1. A Count of 0 leaves just the header.
        for (int i = 0; i < Count; ++i) WriteValue(Blob, Pattern(100, std::uint8_t(i)), std::uint32_t(i + 1));
    }
};

// Follows one value of 1000 bytes from an empty file through its block layout on disk and back,
// using a new TBlobFile for the reading so that nothing comes from the buffers of the writer.
TEST_F(BlobFileTest, ValueOfAThousandBytesTakesThreeBlocks) {
    TTestTableOwner Owner;
    auto Data = OpenData(Owner);
    CreateBlob(Owner, *Data);
    EXPECT_EQ(ReadFileBytes(BlobPath).size(), 512u);
    EXPECT_EQ(FileBytes(BlobPath, 0, 4), Le32(1));   // change counter
    EXPECT_EQ(FileBytes(BlobPath, 8, 1), TBytes{6});  // version
    EXPECT_EQ(FileBytes(BlobPath, 29, 4), Le32(1));  // next block
    EXPECT_EQ(FileBytes(BlobPath, 33, 1), TBytes{1});  // the mark as it stood

    const TBytes Value = Pattern(1000, 3);
    std::uint32_t First = 0;
    {
        TBlobFile Blob(Owner, *Data);
        Open(Blob);
        EXPECT_NO_THROW(Blob.VerifyFile());
        First = WriteValue(Blob, Value, 1);
    }
    EXPECT_EQ(First, 1u);
    EXPECT_EQ(ReadFileBytes(BlobPath).size(), 512u + 3 * B);
    // The fixture holds the three 18-byte block headers one after another, so the header of block
    // k + 1 starts at 18k.
    const TBytes Headers = ReadHexFixture("blob_1000_blocks.hex");
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(FileBytes(BlobPath, 512 + k * B, 18), TBytes(Headers.begin() + 18 * k, Headers.begin() + 18 * (k + 1)))
            << "block " << k + 1;
    // Block 3 starts at 512 + 2 * 512 = 1536, and after its header come the last 12 bytes of the
    // value, from offset 988 on.
    EXPECT_EQ(FileBytes(BlobPath, 1536 + 18, 12), TBytes(Value.begin() + 988, Value.end()));
    EXPECT_EQ(FileBytes(BlobPath, 29, 4), Le32(4));

    TBlobFile Blob(Owner, *Data);
    Open(Blob);
    EXPECT_EQ(Blob.GetBlockCount(), 3u);
    EXPECT_EQ(ReadValue(Blob, First), Value);
    // 32,768 div (494 + 56) blocks, read one at a time.
    EXPECT_EQ(Blob.GetBuffers()->Capacity, 59u);
    EXPECT_EQ(Blob.GetReadAheadLimit(), 1u);
}

// The free chain works as a stack whose head is in the header and whose links use the next-block
// field of the freed blocks.
TEST_F(BlobFileTest, FreedBlocksAreTakenLastFreedFirst) {
    TTestTableOwner Owner;
    auto Data = OpenData(Owner);
    CreateBlob(Owner, *Data);
    TBlobFile Blob(Owner, *Data);
    Open(Blob);
    EXPECT_EQ(WriteValue(Blob, Pattern(Room, 1), 1), 1u);  // exactly one block
    EXPECT_EQ(FileBytes(BlobPath, 512 + 4, 4), Le32(0));
    EXPECT_EQ(WriteValue(Blob, Pattern(1000, 2), 2), 2u);  // blocks 2, 3, 4

    // With no freed block, the getter gives the number of the block that would be added next, here
    // 5 after four blocks.
    EXPECT_EQ(Blob.GetFreeBlock(), 5u);
    const std::uint32_t Counter = Blob.GetChangeCounter();
    FreeValue(Blob, 2);
    EXPECT_EQ(Blob.GetChangeCounter(), Counter + 1);  // the header write, not the setter
    // FreeValue frees 2, 3 and 4 in that order, so the head is 4 and the links run 4 to 3 to 2 to
    // 0.
    EXPECT_EQ(FileBytes(BlobPath, 25, 4), Le32(4));
    EXPECT_EQ(FileBytes(BlobPath, 512 + 1 * B + 4, 4), Le32(0));  // freed into an empty chain
    EXPECT_EQ(FileBytes(BlobPath, 512 + 2 * B + 4, 4), Le32(2));
    EXPECT_EQ(FileBytes(BlobPath, 512 + 3 * B + 4, 4), Le32(3));

    // The chain is used up first, and then 5 comes from growing the file.
    for (std::uint32_t Expected : {4u, 3u, 2u, 5u}) {
        TBlock* Block = nullptr;
        ASSERT_TRUE(Blob.TakeBlock(nullptr, Block));
        EXPECT_EQ(Block->Number, Expected);
        // A reused block must not show its old link, BLOB number or size, or a new value would run
        // on into the free chain.
        EXPECT_EQ(Block->GetNextBlock(), 0u);
        EXPECT_EQ(Block->GetBlobID(), 0u);
        EXPECT_EQ(Block->GetDataSize(), 0u);
        Blob.ReleaseBuffer(Block);
    }
    EXPECT_EQ(Blob.GetFreeBlock(), 6u);
}

// A pointer is valid when it is 0, which ends a chain, or names a block the file has. The next
// block to be added is not valid yet, so 1 fails in an empty file and 11 fails with 10 blocks.
TEST_F(BlobFileTest, BlockPointerValidity) {
    TTestTableOwner Owner;
    auto Data = OpenData(Owner);
    CreateBlob(Owner, *Data);
    {
        TBlobFile Blob(Owner, *Data);
        Open(Blob);
        EXPECT_TRUE(Blob.IsValidBlockPointer(0));
        EXPECT_FALSE(Blob.IsValidBlockPointer(1));
    }
    // Fill creates the file anew at the same path, so the ten blocks are counted from an empty
    // file.
    Fill(Owner, *Data, 10);
    TBlobFile Blob(Owner, *Data);
    Open(Blob);
    EXPECT_TRUE(Blob.IsValidBlockPointer(10));
    EXPECT_FALSE(Blob.IsValidBlockPointer(11));
}

// Writes the same value with and without a password in the same steps, then enciphers the plain
// file with an independent Blowfish and expects the encrypted file byte for byte.
TEST_F(BlobFileTest, EncryptedHeaderAndBlocksAreEncipheredWhole) {
    const TBytes Value = Pattern(1000, 9);
    std::string PlainPath;
    {
        TTestTableOwner Plain;
        auto Data = OpenData(Plain);
        Fill(Plain, *Data, 0);
        TBlobFile Blob(Plain, *Data);
        Open(Blob);
        WriteValue(Blob, Value, 1);
        // The plain file is copied away here, since the keyed run below creates its own file at
        // the same path.
        Blob.CloseFile();
        PlainPath = Dir.file("Plain.blb");
        WriteFileBytes(PlainPath, ReadFileBytes(BlobPath));
    }
    TTestTableOwner Keyed("geslo");
    auto Data = OpenData(Keyed, B, "geslo");
    Fill(Keyed, *Data, 0);
    {
        TBlobFile Blob(Keyed, *Data);
        Open(Blob);
        WriteValue(Blob, Value, 1);
    }
    TMD5Digest Key{};
    // The key is the 16-byte MD5 digest of the password.
    MD5DigestString("geslo", Key);
    const TBytes Plain = ReadFileBytes(PlainPath);
    const TBytes Ciphered = ReadFileBytes(BlobPath);
    ASSERT_EQ(Ciphered.size(), 512u + 3 * B);
    ASSERT_EQ(Plain.size(), Ciphered.size());
    const auto Area = [](const TBytes& File, std::size_t From, std::size_t Size) {
        return TBytes(File.begin() + static_cast<std::ptrdiff_t>(From),
                      File.begin() + static_cast<std::ptrdiff_t>(From + Size));
    };
    // The header and each block are enciphered in separate runs, which lets a single block be read
    // or rewritten without its neighbours. One CBC run over the whole file would already differ in
    // the first block.
    EXPECT_EQ(Area(Ciphered, 0, 512), OracleBlowfishCBC(Key.data(), 16, Area(Plain, 0, 512)));
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(Area(Ciphered, 512 + k * B, B), OracleBlowfishCBC(Key.data(), 16, Area(Plain, 512 + k * B, B)))
            << "block " << k + 1;

    TBlobFile Blob(Keyed, *Data);
    Open(Blob);
    EXPECT_EQ(Blob.GetBlockCount(), 3u);
    EXPECT_EQ(ReadValue(Blob, 1), Value);
}

// Requests are checked against the 494 bytes of room and the stored size against the same limit,
// so neither a bad caller nor a damaged block reaches past the buffer.
TEST_F(BlobFileTest, BlockReadsAndWritesStayInsideTheBlock) {
    TTestTableOwner Owner;
    auto Data = OpenData(Owner);
    Fill(Owner, *Data, 2);
    // Block 2 says it holds 65,000 bytes.
    PatchFile(BlobPath, 512 + B + 8, {0xE8, 0xFD});
    TBlobFile Blob(Owner, *Data);
    Open(Blob);
    TBytes Buffer(B);
    TBlock* Block = nullptr;
    ASSERT_TRUE(Blob.GetBlock(nullptr, 2, false, TReadDirection::None, Block));
    // The block still loads, with its size as stored: E8 FD is 0xFDE8, or 65,000. The damage is
    // reported when data is asked for.
    EXPECT_EQ(Block->GetDataSize(), 65000);
    EXPECT_EQ(ErrorCodeOf([&] { Block->ReadData(0, 10, Buffer.data()); }), REZEZO_MEMOCORRUPT);
    Blob.ReleaseBuffer(Block);

    ASSERT_TRUE(Blob.GetBlock(nullptr, 1, false, TReadDirection::None, Block));
    EXPECT_EQ(Block->ReadData(0, Room, Buffer.data()), 100u);  // as many as it holds
    // 394 + 100 is exactly 494 and passes, while 395 + 100 below is one byte too many.
    EXPECT_EQ(Block->ReadData(394, 100, Buffer.data()), 100u);
    EXPECT_EQ(ErrorCodeOf([&] { Block->ReadData(395, 100, Buffer.data()); }), REZEZO_INVALIDBLOBLEN);
    EXPECT_EQ(ErrorCodeOf([&] { Block->ReadData(0, Room + 1, Buffer.data()); }), REZEZO_INVALIDBLOBLEN);
    EXPECT_EQ(ErrorCodeOf([&] { Block->WriteData(400, 95, Buffer.data()); }), REZEZO_INVALIDBLOBLEN);
    // In 32 bits this offset plus 100 wraps round to 84, so a check made on the plain sum would
    // let the write through.
    EXPECT_EQ(ErrorCodeOf([&] { Block->WriteData(0xFFFFFFF0u, 100, Buffer.data()); }), REZEZO_INVALIDBLOBLEN);
    EXPECT_EQ(ErrorCodeOf([&] { Block->SetDataSize(Room + 1); }), REZEZO_INVALIDBLOBLEN);
    // Refused writes and sizes leave the block as it was, with its 100 bytes and no need to be
    // saved.
    EXPECT_FALSE(Block->Dirty);
    EXPECT_EQ(Block->GetDataSize(), 100);
    EXPECT_EQ(Block->WriteData(400, 94, Buffer.data()), 94u);
    // The data size follows the end of the furthest write, here 400 + 94 = 494.
    EXPECT_EQ(Block->GetDataSize(), Room);
    EXPECT_TRUE(Block->Dirty);
    Blob.ReleaseBuffer(Block);
}

TEST_F(BlobFileTest, BlockSizeIsCheckedAtEveryOpen) {
    TTestTableOwner Owner;
    // 0 and 17 cannot even hold the block header, 60 and 65537 lie just outside the limits tested
    // below, and 516 lies between them, so the range alone does not make a size good.
    for (std::uint32_t Size : {0u, 17u, 60u, 65537u, 516u}) {
        auto Data = OpenData(Owner, Size);
        CreateBlob(Owner, *Data);  // the header alone needs no block size
        TBlobFile Blob(Owner, *Data);
        EXPECT_EQ(ErrorCodeOf([&] { Open(Blob); }), REZEZO_HEADERCORRUPT) << Size;
    }
    // The smallest and the largest size tested are both accepted.
    for (std::uint32_t Size : {64u, 65536u}) {
        auto Data = OpenData(Owner, Size);
        CreateBlob(Owner, *Data);
        TBlobFile Blob(Owner, *Data);
        EXPECT_EQ(ErrorCodeOf([&] { Open(Blob); }), 0) << Size;
    }
}

// Damages the file in three ways and repairs each. RepairFile with true only reports, with false
// it also mends, and in both cases it returns false when it found something.
TEST_F(BlobFileTest, DamagedHeaderIsLoggedAndMended) {
    TTestTableOwner Owner;
    auto Data = OpenData(Owner);

    // 2.5 blocks behind a header that counts 2: only the alignment is wrong.
    Fill(Owner, *Data, 2);
    TBytes Bytes = ReadFileBytes(BlobPath);
    // 512 + 1280 = 1792 bytes, which is 256 more than the two blocks the header counts.
    Bytes.resize(512 + 5 * B / 2, 0x33);
    WriteFileBytes(BlobPath, Bytes);
    const TMD5Digest Damaged = FileDigest(BlobPath);
    {
        TBlobFile Blob(Owner, *Data);
        Open(Blob);
        EXPECT_NO_THROW(Blob.VerifyFile());
        TLogCursor Log;
        EXPECT_FALSE(Blob.RepairFile(&Log, true));
        EXPECT_EQ(Log.Lines, std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries"});
        // A run that only reports must leave the header unmarked, and the digest below shows that
        // the file is untouched too.
        EXPECT_FALSE(Blob.GetHeaderMarked());
    }
    EXPECT_EQ(FileDigest(BlobPath), Damaged);
    {
        TBlobFile Blob(Owner, *Data);
        Open(Blob);
        TLogCursor Log;
        EXPECT_FALSE(Blob.RepairFile(&Log, false));
        EXPECT_EQ(Log.Lines,
                  std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed"});
        // The mended header is marked as changed, so even an unforced write goes ahead.
        EXPECT_TRUE(Blob.WriteHeader(false));
    }
    EXPECT_EQ(ReadFileBytes(BlobPath).size(), 512u + 2 * B);

    // A first free block of 11 with 10 blocks.
    Fill(Owner, *Data, 10);
    // A stored head of 11 is out of range with 10 blocks. An empty chain is stored as 0, and the
    // getter alone turns that into the next block number.
    PatchFile(BlobPath, 25, Le32(11));
    {
        TBlobFile Blob(Owner, *Data);
        Open(Blob);
        EXPECT_EQ(ErrorCodeOf([&] { Blob.VerifyFile(); }), REZEZO_HEADERCORRUPT);
        TBlock* Block = nullptr;
        // Taking a block checks the head as well, so a damaged chain cannot hand out a block even
        // when nobody verified the file.
        EXPECT_EQ(ErrorCodeOf([&] { Blob.TakeBlock(nullptr, Block); }), REZEZO_MEMOCORRUPT);
        TLogCursor Log;
        EXPECT_FALSE(Blob.RepairFile(&Log, true));
        EXPECT_EQ(Log.Lines, std::vector<std::string>{"Invalid free BLOB block pointer in header"});
        Log.Lines.clear();
        // The fault is logged a second time because the run before only reported it.
        EXPECT_FALSE(Blob.RepairFile(&Log, false));
        EXPECT_EQ(Log.Lines, std::vector<std::string>{"Invalid free BLOB block pointer in header, error fixed"});
        Blob.WriteHeader(false);
    }
    // A block count that the file does not hold.
    PatchFile(BlobPath, 29, Le32(40));
    TBlobFile Blob(Owner, *Data);
    Open(Blob);
    TLogCursor Log;
    EXPECT_FALSE(Blob.RepairFile(&Log, false));
    EXPECT_EQ(Log.Lines, std::vector<std::string>{"Physical BLOB block count not correct, error fixed"});
    // The count is taken from the length of the file, ten blocks, and not from the 39 that a next
    // block of 40 implies.
    EXPECT_EQ(Blob.GetBlockCount(), 10u);
    EXPECT_EQ(Blob.GetFreeBlock(), 11u);
    Blob.WriteHeader(false);
    Blob.CloseFile();
    // Opening again reads the header from disk, which shows that the repair was saved and not just
    // made in memory.
    Open(Blob);
    Log.Lines.clear();
    EXPECT_TRUE(Blob.RepairFile(&Log, true));
    EXPECT_TRUE(Log.Lines.empty());
    EXPECT_NO_THROW(Blob.VerifyFile());
}

TEST_F(BlobFileTest, TruncateGoesBackToTheHeaderAndKeepsTheSignature) {
    TTestTableOwner Owner;
    auto Data = OpenData(Owner);
    Fill(Owner, *Data, 3);
    TBlobFile Blob(Owner, *Data);
    Open(Blob);
    // Gives the chain a head, so that the test can see Truncate reset it. With no blocks left, the
    // free block is then 1.
    Blob.SetFreeBlock(2);
    const std::uint32_t Counter = Blob.GetChangeCounter();
    Blob.Truncate();
    EXPECT_EQ(ReadFileBytes(BlobPath).size(), 512u);
    // The counter only grows: a cursor that saw it must see the emptying.
    EXPECT_EQ(Blob.GetChangeCounter(), Counter);
    EXPECT_EQ(Blob.GetBlockCount(), 0u);
    EXPECT_EQ(Blob.GetFreeBlock(), 1u);
    EXPECT_TRUE(Blob.GetHeaderMarked());
    EXPECT_EQ(Blob.GetBlobHeader().Signature(), DefaultSignatureDigest());
    Blob.FreeBuffers();
    Blob.WriteHeader(false);
    // Truncate itself leaves the counter alone, and the header write after it adds the one.
    EXPECT_EQ(FileBytes(BlobPath, 0, 4), Le32(Counter + 1));
}

// ---- TBlobBuffer ----

TEST(BlobBuffer, RegisteredSizedAndCounted) {
    StartedEngine Started;
    // Kept outside the inner scope so that the handle can be looked up after the buffer is gone.
    std::uint32_t Handle = 0;
    {
        TBlobBuffer Buffer(nullptr, MakeField(4, "Opis", TypeBLOB, SubTypeMemo, 0, 71));
        Handle = Buffer.Handle();
        EXPECT_EQ(TSafeObject::Find<TBlobBuffer>(Handle), &Buffer);
        EXPECT_EQ(Buffer.Size(), 0);
        EXPECT_FALSE(Buffer.Modified);
        EXPECT_EQ(Buffer.OpenCount, 0);

        Buffer.SetSize(0);
        EXPECT_FALSE(Buffer.Modified);
        Buffer.SetSize(5);
        EXPECT_TRUE(Buffer.Modified);
        // Growth fills with zeros, and shrinking below keeps the leading bytes.
        EXPECT_EQ(Buffer.Data, TBytes(5, 0));
        Buffer.Data = {1, 2, 3, 4, 5};
        Buffer.SetSize(3);
        EXPECT_EQ(Buffer.Data, (TBytes{1, 2, 3}));
        EXPECT_EQ(ErrorCodeOf([&] { Buffer.SetSize(-1); }), REZEZO_INVALIDBLOBLEN);
        // A refused size leaves the data at the 3 bytes it had.
        EXPECT_EQ(Buffer.Size(), 3);
        Buffer.SaveDataAsRead();
        EXPECT_EQ(Buffer.SizeAsRead(), 3);
        EXPECT_EQ(Buffer.DataAsRead, Buffer.Data);

        Buffer.AddRef();
        Buffer.Release();
        // One release more than references taken: the count stops at 0 and does not go negative.
        Buffer.Release();
        EXPECT_EQ(Buffer.OpenCount, 0);
    }
    EXPECT_FALSE(TSafeObject::IsValid(Handle));
}

// The compression level in the field descriptor decides whether Compress does anything, and a
// failed Decompress must leave the data as it was.
TEST(BlobBuffer, CompressionRoundTripsAndDamageIsRefused) {
    StartedEngine Started;
    TFieldDescriptor Field = MakeField(4, "Opis", TypeBLOB, SubTypeMemo, 0, 71);
    Field.SetCompression(6);
    TBlobBuffer Buffer(nullptr, Field);
    TBytes Text;
    // 200 pieces of 6 bytes make 1200 bytes that differ only in one digit, so they pack to less
    // than a sixth.
    for (int i = 0; i < 200; ++i) Text.insert(Text.end(), {'k', 'r', 'u', 'h', ' ', std::uint8_t('0' + i % 10)});
    Buffer.Data = Text;
    Buffer.Compress();
    EXPECT_LT(Buffer.Size(), 200);
    EXPECT_EQ(Buffer.Data[0], 0x78);  // a zlib stream
    Buffer.Decompress();
    EXPECT_EQ(Buffer.Data, Text);

    Buffer.Compress();
    // A flipped byte in the middle and a cut end damage both the packed data and the checksum that
    // closes a zlib stream.
    Buffer.Data[Buffer.Data.size() / 2] ^= 0xFF;
    Buffer.Data.resize(Buffer.Data.size() - 3);
    const TBytes Damaged = Buffer.Data;
    EXPECT_EQ(ErrorCodeOf([&] { Buffer.Decompress(); }), REZEZO_UNCOMPRESS);
    EXPECT_EQ(Buffer.Data, Damaged);

    Field.SetCompression(0);
    TBlobBuffer Plain(nullptr, Field);
    // Level 0 means no compression, so Compress leaves the text unchanged.
    Plain.Data = Text;
    Plain.Compress();
    EXPECT_EQ(Plain.Data, Text);
}

}  // namespace
}  // namespace rezezo
