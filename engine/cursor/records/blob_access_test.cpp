/*
 * Checks BLOB values both through the cursor's calls and in the bytes of the BLOB file. The
 * fixture creates and opens a fresh table for each test, and helpers flush the table and then read
 * block headers and the free list straight from disk. The tests follow a value from open through
 * edits to its stored chain and back. They also cover shared handles, the open limit, bad
 * arguments, record-wide calls, read locks and the wrap of handle numbers. The handle word in the
 * record buffer ties these steps together: negative while a value is open, a block number or 0
 * once it is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/safe_object.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"

namespace blob_access_test {
namespace {

using korvex::testing::ErrorCodeOf;
using korvex::testing::TBlobCursorFixture;
using rezezo::BlobModeRead;
using rezezo::BlobModeReadWrite;

// Gives repeatable bytes that differ by seed. Since 131 * 256 is a multiple of 256, the product
// alone would repeat every 256 bytes; the i >> 8 term shifts each such run. With seed 1, byte 0 is
// 7 and byte 256 is 8, so data copied from the wrong place shows up.
std::vector<std::uint8_t> Pattern(std::size_t Size, std::uint32_t Seed) {
    std::vector<std::uint8_t> Bytes(Size);
    for (std::size_t i = 0; i < Size; ++i) Bytes[i] = std::uint8_t((i * 131 + Seed * 7 + (i >> 8)) & 0xFF);
    return Bytes;
}

// The header fields in file order, 4 + 4 + 2 + 4 + 4 = 18 bytes. The struct itself may be padded,
// so Block() decodes the fields one by one rather than copying the bytes over it.
struct TBlockHeader {
    std::uint32_t Prev, Next;
    std::uint16_t Used;
    std::uint32_t ID, Total;
};

class CursorBlobAccess : public TBlobCursorFixture, public ::testing::Test {
protected:
    void SetUp() override {
        CreateBlobTable();
        OpenBlobTable();
    }

    // Reads a block's header from disk, after a flush so that cached changes are there. Blocks
    // count from 1 and follow a 512-byte file header, so block 1 starts at 512 and block 3 at
    // 1,536.
    TBlockHeader Block(std::uint32_t Number) {
        Cursor->Table()->FlushBuffers(false);
        const auto H = korvex::testing::FileBytes(BlobPath(), 512 + (Number - 1) * 512, 18);
        return {rezezo::GetLittleEndian<std::uint32_t>(&H[0]), rezezo::GetLittleEndian<std::uint32_t>(&H[4]),
                rezezo::GetLittleEndian<std::uint16_t>(&H[8]), rezezo::GetLittleEndian<std::uint32_t>(&H[10]),
                rezezo::GetLittleEndian<std::uint32_t>(&H[14])};
    }
    // The number of the first free block, four bytes at offset 25 of the file header. Free blocks
    // are linked through their Next field, and 0 ends the list.
    std::uint32_t FreeHead() {
        Cursor->Table()->FlushBuffers(false);
        return rezezo::GetLittleEndian<std::uint32_t>(korvex::testing::FileBytes(BlobPath(), 25, 4).data());
    }
};

// A 1,000-byte value at B = 512 takes three blocks of 494, 494 and 12 bytes,
// the total only in the first; rewritten shorter it keeps its first block,
// frees the rest in chain order, and emptied it keeps no block at all.
TEST_F(CursorBlobAccess, ChainsAtBlockSize512) {
    const std::uint32_t First = NewRecord();
    const auto Value = Pattern(1000, 1);
    WriteValue(Opis, Value);
    EXPECT_EQ(FirstWord(Opis), 1);
    EXPECT_TRUE(HasValue(Opis));
    // The ID is kept to show that every block of the chain carries it and that a rewrite replaces
    // it.
    const std::uint32_t ID = std::uint32_t(SecondWord(Opis));
    EXPECT_NE(ID, 0u);
    Cursor->Table()->FlushBuffers(false);
    EXPECT_EQ(std::filesystem::file_size(BlobPath()), 512u + 3 * 512);
    // Prev and Next link the blocks both ways with 0 at the ends, and the used sizes add up: 494 +
    // 494 + 12 = 1,000.
    const TBlockHeader Expected[] = {{0, 2, 494, ID, 1000}, {1, 3, 494, ID, 0}, {2, 0, 12, ID, 0}};
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const TBlockHeader H = Block(n);
        const TBlockHeader& E = Expected[n - 1];
        EXPECT_EQ(H.Prev, E.Prev) << n;
        EXPECT_EQ(H.Next, E.Next) << n;
        EXPECT_EQ(H.Used, E.Used) << n;
        EXPECT_EQ(H.ID, E.ID) << n;
        EXPECT_EQ(H.Total, E.Total) << n;
    }
    // The data starts right after the 18-byte header. The last block holds the value from byte 988
    // on, that is 2 * 494.
    EXPECT_EQ(korvex::testing::FileBytes(BlobPath(), 512 + 18, 494),
              std::vector<std::uint8_t>(Value.begin(), Value.begin() + 494));
    EXPECT_EQ(korvex::testing::FileBytes(BlobPath(), 512 + 2 * 512 + 18, 12),
              std::vector<std::uint8_t>(Value.begin() + 988, Value.end()));
    EXPECT_EQ(ReadValue(Opis), Value);

    WriteValue(Opis, Pattern(10, 2));
    EXPECT_EQ(FirstWord(Opis), 1);
    const std::uint32_t Rewritten = std::uint32_t(SecondWord(Opis));
    // The block number stays at 1, so only the new ID tells a reader with an old reference that
    // the chain was rewritten.
    EXPECT_NE(Rewritten, ID);
    const TBlockHeader Head = Block(1);
    EXPECT_EQ(Head.Next, 0u);
    EXPECT_EQ(Head.Used, 10);
    EXPECT_EQ(Head.Total, 10u);
    EXPECT_EQ(Head.ID, Rewritten);
    // Block 2 was freed before block 3, and each freed block goes to the front, so the list runs
    // 3, 2, end.
    EXPECT_EQ(FreeHead(), 3u);
    EXPECT_EQ(Block(3).Next, 2u);
    EXPECT_EQ(Block(2).Next, 0u);
    EXPECT_EQ(ReadValue(Opis), Pattern(10, 2));

    // The next new value takes the block freed last.
    NewRecord();
    WriteValue(Slika, Pattern(100, 3));
    EXPECT_EQ(FirstWord(Slika), 3);
    // The list moved on to the block after the one taken.
    EXPECT_EQ(FreeHead(), 2u);

    LoadRecord(First);
    std::int32_t Size = 0;
    // Opened as Temporary and emptied, the value goes through the normal write, which frees its
    // last block.
    Cursor->OpenBlob(Opis, *Record, BlobModeReadWrite, false, true, Size);
    Cursor->TruncateBlob(Opis, *Record, 0, false);
    WriteSequence();
    SaveRecord();
    EXPECT_EQ(FirstWord(Opis), 0);
    EXPECT_FALSE(HasValue(Opis));
    // Block 1 is now at the front of the free list. The file keeps its three blocks: freed space
    // is reused, not cut off.
    EXPECT_EQ(FreeHead(), 1u);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(std::filesystem::file_size(BlobPath()), 512u + 3 * 512);
}

// The chain holds the compressed image and its length; the value open
// through its handle after the write, and a reopen, give the original.
TEST_F(CursorBlobAccess, CompressedChainsKeepTheOpenValuePlain) {
    const std::uint32_t Number = NewRecord();
    const auto Value = Pattern(6000, 4);
    std::int32_t Size = 0;
    Cursor->OpenBlob(Stisnjen, *Record, BlobModeReadWrite, false, false, Size);
    Cursor->PutBlob(Stisnjen, *Record, 0, Value.data(), std::int32_t(Value.size()), false);
    // The handle is noted before the write, because afterwards the record holds the block number
    // instead.
    const std::int32_t Handle = FirstWord(Stisnjen);
    WriteSequence();
    SaveRecord();
    rezezo::TByteBuffer Image;
    // The same bytes are compressed separately to get the image expected on disk.
    rezezo::Engine().Compress(Value.data(), std::int32_t(Value.size()), 6, Image);
    // If the image were not smaller, the checks below could not tell a compressed chain from a
    // plain one.
    ASSERT_LT(Image.size(), Value.size());
    const TBlockHeader H = Block(std::uint32_t(FirstWord(Stisnjen)));
    EXPECT_EQ(H.Total, Image.size());
    // Only the first block's share of the image is compared; the total length was checked above.
    EXPECT_EQ(korvex::testing::FileBytes(BlobPath(), 512 + (FirstWord(Stisnjen) - 1) * 512 + 18, H.Used),
              std::vector<std::uint8_t>(Image.begin(), Image.begin() + H.Used));

    // The caller's copy still holds the handle.
    auto Held = Cursor->Table()->AllocRecord();
    std::memcpy(Held->Data.get(), Record->Data.get(), Record->DataSize);
    // Puts the handle back into the copied record, one byte past the flag, as if the caller's
    // buffer had never been updated.
    rezezo::PutLittleEndian<std::int32_t>(Held->Data.get() + Cursor->GetFieldDesc(Stisnjen)->NullOffset() + 1, Handle);
    Cursor->GetBlobSize(Stisnjen, *Held, Size, false);
    // The open value reports the plain length although the chain holds the shorter image.
    EXPECT_EQ(Size, std::int32_t(Value.size()));
    std::vector<std::uint8_t> Back(Value.size());
    std::int32_t Copied = 0;
    Cursor->GetBlob(Stisnjen, *Held, 0, Back.data(), Size, Copied, false);
    EXPECT_EQ(Back, Value);
    // A second write through the same handle stores the same image.
    Cursor->PutBlob(Stisnjen, *Held, 0, Value.data(), 1, false);
    // The byte put back equals the old one, so the value counts as modified with the same content.
    // The store steps come before FreeAllBlobs, which would otherwise discard the value unwritten.
    // Were the open value left compressed by the first write, this one would compress it twice and
    // the total would differ.
    Cursor->AssignBlobIds(*Held, false);
    Cursor->WriteChangedBlobs();
    Cursor->StoreOpenBlobs(*Held, false);
    Cursor->FreeAllBlobs(true);
    std::memcpy(Record->Data.get(), Held->Data.get(), Record->DataSize);
    SaveRecord();
    EXPECT_EQ(Block(std::uint32_t(FirstWord(Stisnjen))).Total, Image.size());

    // After a reopen the value can come only from the files, so this tests decompression on
    // reading.
    CloseBlobTable();
    OpenBlobTable();
    LoadRecord(Number);
    EXPECT_EQ(ReadValue(Stisnjen), Value);
}

// Follows the life of a handle: shared opens, the takeover of a Temporary value, and reads and
// writes at the edges of a value.
TEST_F(CursorBlobAccess, HandleRules) {
    NewRecord();
    WriteValue(Opis, Pattern(700, 5));
    std::int32_t Size = 0;

    // One field opened twice: one handle, two opens.
    Cursor->OpenBlob(Opis, *Record, BlobModeRead, false, false, Size);
    const std::int32_t Handle = FirstWord(Opis);
    ASSERT_LT(Handle, 0);
    Cursor->OpenBlob(Opis, *Record, BlobModeReadWrite, false, false, Size);
    EXPECT_EQ(FirstWord(Opis), Handle);
    // The record stores the handle negated, so the sign is turned back for the lookup.
    rezezo::TBlobBuffer* Value = Cursor->FindBlobHandle(std::uint32_t(-Handle));
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(Value->OpenCount, 2);
    // The first open's mode stands: writes change nothing and raise nothing.
    EXPECT_EQ(Value->Mode, BlobModeRead);
    const std::uint8_t Zeros[4] = {};
    Cursor->PutBlob(Opis, *Record, 0, Zeros, 4, false);
    Cursor->TruncateBlob(Opis, *Record, 1, false);
    Cursor->GetBlobSize(Opis, *Record, Size, false);
    EXPECT_EQ(Size, 700);
    EXPECT_FALSE(Value->Modified);
    // The first free only lowers the count from 2 to 1 and the handle stays. The second ends the
    // value and puts block number 1 back.
    Cursor->FreeBlob(Opis, *Record, false);
    EXPECT_EQ(FirstWord(Opis), Handle);
    EXPECT_TRUE(HasValue(Opis));
    Cursor->FreeBlob(Opis, *Record, false);
    EXPECT_EQ(FirstWord(Opis), 1);
    EXPECT_TRUE(HasValue(Opis));
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    // The word is now a positive block number, which is no handle, so a third free raises.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->FreeBlob(Opis, *Record, false); }), rezezo::REZEZO_INVALIDBLOBHANDLE);

    // A value the engine holds for one operation is taken over by an open
    // for writing, and then outlives the operation.
    Cursor->OpenBlob(Slika, *Record, BlobModeReadWrite, false, true, Size);
    // The second open does not add to the count: it makes the Temporary value the caller's own,
    // with one open.
    Cursor->OpenBlob(Slika, *Record, BlobModeReadWrite, false, false, Size);
    Value = Cursor->FindBlobHandle(std::uint32_t(-FirstWord(Slika)));
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(Value->OpenCount, 1);
    EXPECT_FALSE(Value->Temporary);
    // This call ends Temporary values only, so the one that is left proves the takeover.
    Cursor->FreeAllBlobs(false);
    EXPECT_EQ(Cursor->OpenBlobCount(), 1u);

    // Ten bytes at offset 100 of the empty value: 110 bytes, 100 zeros first.
    EXPECT_FALSE(HasValue(Slika));
    const auto Ten = Pattern(10, 6);
    Cursor->PutBlob(Slika, *Record, 100, Ten.data(), 10, false);
    EXPECT_TRUE(HasValue(Slika));
    Cursor->GetBlobSize(Slika, *Record, Size, false);
    EXPECT_EQ(Size, 110);
    // The filler differs from zero, so the zeros checked below must have come from the value.
    std::vector<std::uint8_t> Back(200, 0xEE);
    std::int32_t Copied = 0;
    Cursor->GetBlob(Slika, *Record, 0, Back.data(), 200, Copied, false);
    EXPECT_EQ(Copied, 110);
    EXPECT_EQ(std::vector<std::uint8_t>(Back.begin(), Back.begin() + 100), std::vector<std::uint8_t>(100, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(Back.begin() + 100, Back.begin() + 110), Ten);
    // In turn: a start exactly at the end, one beyond it, a range that crosses the end and gives
    // 110 - 105 = 5 bytes, a negative offset and a negative count.
    for (const auto& [Offset, Count, Expected] :
         {std::tuple{110, 5, 0}, std::tuple{500, 5, 0}, std::tuple{105, 10, 5}, std::tuple{-1, 5, 0},
          std::tuple{0, -1, 0}}) {
        Cursor->GetBlob(Slika, *Record, Offset, Back.data(), Count, Copied, false);
        EXPECT_EQ(Copied, Expected) << Offset << " " << Count;
    }
    Cursor->TruncateBlob(Slika, *Record, 0, false);
    EXPECT_FALSE(HasValue(Slika));
    Cursor->FreeAllBlobs(true);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
}

// Each refused call must raise before it changes the value, so its bytes and its Modified flag are
// checked after all of them.
TEST_F(CursorBlobAccess, HostileOffsetsAndSizesLeaveTheValueAlone) {
    NewRecord();
    WriteValue(Opis, Pattern(300, 7));
    std::int32_t Size = 0;
    Cursor->OpenBlob(Opis, *Record, BlobModeReadWrite, false, false, Size);
    const std::uint8_t Bytes[100] = {1, 2, 3};
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->PutBlob(Opis, *Record, -1, Bytes, 10, false); }),
              rezezo::REZEZO_INVALIDBLOBLEN);
    // The end would be 2,147,483,700, past the signed 32-bit limit of 2,147,483,647. Summed in 32
    // bits it would overflow and could slip past the check.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->PutBlob(Opis, *Record, 2147483600, Bytes, 100, false); }),
              rezezo::REZEZO_INVALIDBLOBLEN);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->PutBlob(Opis, *Record, 0, Bytes, -5, false); }),
              rezezo::REZEZO_INVALIDBLOBLEN);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->TruncateBlob(Opis, *Record, -5, false); }), rezezo::REZEZO_INVALIDBLOBLEN);
    const rezezo::TBlobBuffer* Value = Cursor->FindBlobHandle(std::uint32_t(-FirstWord(Opis)));
    ASSERT_NE(Value, nullptr);
    EXPECT_FALSE(Value->Modified);
    EXPECT_EQ(Value->Data, Pattern(300, 7));
    Cursor->FreeBlob(Opis, *Record, false);
}

// 128 values open at once, not one more; a handle from another cursor is
// no handle here.
TEST_F(CursorBlobAccess, OpenLimitAndForeignHandles) {
    // Every open needs a record buffer of its own: opening the same field of one buffer again
    // would only raise the count of a single value. The values are empty, which shows that these
    // count towards the limit too.
    std::vector<std::unique_ptr<rezezo::TRecord>> Buffers;
    std::int32_t Size = 0;
    for (int i = 0; i < 129; ++i) {
        Buffers.push_back(Cursor->Table()->AllocRecord());
        if (i < 128)
            Cursor->OpenBlob(Opis, *Buffers.back(), BlobModeRead, false, false, Size);
        else
            EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(Opis, *Buffers.back(), BlobModeRead, false, false, Size); }),
                      rezezo::REZEZO_OPENBLOBLIMIT);
    }
    EXPECT_EQ(Cursor->OpenBlobCount(), 128u);
    Cursor->FreeAllBlobs(true);

    CloseBlobTable();
    OpenBlobTable(false);
    rezezo::TDataCursor& Other = NewCursor("Blobi");
    Other.OpenCursor();
    Cursor->OpenBlob(Opis, *Record, BlobModeRead, false, false, Size);
    // Opening with an unknown handle and using one raise different codes: the open reports a bad
    // offset, the read below a bad handle.
    EXPECT_EQ(ErrorCodeOf([&] { Other.OpenBlob(Opis, *Record, BlobModeRead, false, false, Size); }),
              rezezo::REZEZO_INVALIDBLOBOFFSET);
    std::int32_t Copied = 0;
    char Byte = 0;
    EXPECT_EQ(ErrorCodeOf([&] { Other.GetBlob(Opis, *Record, 0, &Byte, 1, Copied, false); }),
              rezezo::REZEZO_INVALIDBLOBHANDLE);
    // The failed calls must not have left a value in the second cursor's list.
    EXPECT_EQ(Other.OpenBlobCount(), 0u);
    // Field 1 is not a BLOB, and the type check raises before any value is made.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(1, *Record, BlobModeRead, false, false, Size); }),
              rezezo::REZEZO_NOTABLOB);
    delete &Other;
}

TEST_F(CursorBlobAccess, RecordWideOperations) {
    NewRecord();
    WriteValue(Opis, Pattern(600, 8));
    WriteValue(Slika, Pattern(40, 9));
    // The stored words are kept to check that closing puts back exactly what opening replaced.
    const std::int32_t Stored[] = {FirstWord(Opis), FirstWord(Slika), FirstWord(Stisnjen)};
    EXPECT_TRUE(Cursor->IsTextIndexedField(Opis));
    EXPECT_FALSE(Cursor->IsTextIndexedField(Slika));

    // Trigger copies: every BLOB field open for reading, never written back.
    Cursor->OpenRecordBlobs(*Record, false);
    EXPECT_EQ(Cursor->OpenBlobCount(), 3u);
    for (const int Field : {Opis, Slika, Stisnjen}) {
        const rezezo::TBlobBuffer* Value = Cursor->FindBlobHandle(std::uint32_t(-FirstWord(Field)));
        ASSERT_NE(Value, nullptr) << Field;
        EXPECT_EQ(Value->Mode, rezezo::BlobModeReadNoWriteBack);
        // Only the word-indexed memo keeps its value as read.
        EXPECT_EQ(Value->SizeAsRead(), Field == Opis ? 600 : 0);
    }
    Cursor->AssignBlobIds(*Record, false);
    // False is expected because nothing was changed: opening alone must not cause a write.
    EXPECT_FALSE(Cursor->WriteChangedBlobs());
    // The values were opened through the cursor's layout and are closed through the physical one.
    // That works here because the handle in the record is what finds them.
    Cursor->CloseRecordBlobs(*Record, true);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    EXPECT_EQ((std::vector<std::int32_t>{FirstWord(Opis), FirstWord(Slika), FirstWord(Stisnjen)}),
              std::vector<std::int32_t>(std::begin(Stored), std::end(Stored)));
    EXPECT_FALSE(HasValue(Stisnjen));

    // Unchanged and Temporary values go; a changed one stays for its write.
    std::int32_t Size = 0;
    // Three cases for FreeRecordBlobs: a value changed and not Temporary, one unchanged, and one
    // changed but Temporary.
    Cursor->OpenBlob(Opis, *Record, BlobModeReadWrite, false, false, Size);
    Cursor->OpenBlob(Slika, *Record, BlobModeRead, false, false, Size);
    Cursor->OpenBlob(Stisnjen, *Record, BlobModeReadWrite, false, true, Size);
    Cursor->TruncateBlob(Opis, *Record, 3, false);
    Cursor->TruncateBlob(Stisnjen, *Record, 3, false);
    Cursor->FreeRecordBlobs(*Record);
    EXPECT_EQ(Cursor->OpenBlobCount(), 1u);
    EXPECT_LT(FirstWord(Opis), 0);
    // The unchanged value gets its block number back. The Temporary one never had a chain, so its
    // word returns to 0 and its change is dropped.
    EXPECT_EQ(FirstWord(Slika), Stored[1]);
    EXPECT_EQ(FirstWord(Stisnjen), 0);
    // Closing the table with a value open frees it.
}

// A read that misses the cache takes the table's read lock; the open gives
// it back, also when it fails.
TEST_F(CursorBlobAccess, OpensLeaveNoReadLock) {
    // Closing and reopening the table empties the cache, so the open below has to read from the
    // file.
    const std::uint32_t Number = NewRecord();
    WriteValue(Opis, Pattern(1000, 10));
    CloseBlobTable();
    OpenBlobTable(false);
    LoadRecord(Number);
    // A lambda, so that the flags are read afresh at each check.
    const auto Flags = [&] { return Cursor->Table()->Locks.TableLocks->LockFlags; };
    std::int32_t Size = 0;
    Cursor->OpenBlob(Opis, *Record, BlobModeRead, false, false, Size);
    EXPECT_EQ(Size, 1000);
    EXPECT_EQ(Flags(), 0);
    Cursor->FreeAllBlobs(true);
    LoadRecord(Number);
    Cursor->DiscardBuffers(false, true, false);
    // Offset 5 is the flag byte plus the four-byte first word, so this spoils the value's ID. The
    // chain then looks rewritten and the open goes back to the stored record for a new reference.
    rezezo::PutLittleEndian<std::int32_t>(Record->Data.get() + Cursor->GetFieldDesc(Opis)->NullOffset() + 5, 999);
    // With a different record ID the stored record no longer counts as the same one, so the second
    // step fails too and the open ends in an exception.
    Cursor->SetRecordID(*Record, 12345);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(Opis, *Record, BlobModeRead, false, false, Size); }),
              rezezo::REZEZO_KEYORRECDELETED);
    // The lock must be gone on this path as well, where the exception leaves OpenBlobRead and
    // OpenBlob ends the read before passing it on.
    EXPECT_EQ(Flags(), 0);
}

// Handles wrap after 2,147,483,647, so that each is stored negated.
TEST_F(CursorBlobAccess, HandlesWrapAtTheSignedEdge) {
    rezezo::THandleRegistry& Registry = rezezo::THandleRegistry::Process();
    // The registry serves the whole process, so other handles may be in use. The lowest free
    // number is looked up rather than taken to be 1.
    std::uint32_t Lowest = 1;
    while (Registry.Contains(Lowest)) ++Lowest;
    // The next open gets the largest handle whose negative fits a signed 32-bit word, and the one
    // after that has to wrap.
    Registry.SetNextHandle(2147483647u);
    // A second record buffer is needed, since opening the field in the same one would reuse its
    // handle.
    auto Second = Cursor->Table()->AllocRecord();
    std::int32_t Size = 0;
    Cursor->OpenBlob(Opis, *Record, BlobModeRead, false, false, Size);
    Cursor->OpenBlob(Opis, *Second, BlobModeRead, false, false, Size);
    const std::int32_t Words[] = {FirstWord(Opis),
                                  rezezo::GetLittleEndian<std::int32_t>(
                                      Second->Data.get() + Cursor->GetFieldDesc(Opis)->NullOffset() + 1)};
    EXPECT_EQ(Words[0], -2147483647);
    // After the wrap the search starts from 1 and takes the first number not in use.
    EXPECT_EQ(Words[1], -std::int32_t(Lowest));
    EXPECT_NE(Cursor->FindBlobHandle(2147483647u), nullptr);
    EXPECT_NE(Cursor->FindBlobHandle(Lowest), nullptr);
    // Each resolves to its own value.
    Cursor->OpenBlob(Opis, *Record, BlobModeRead, false, false, Size);
    // The repeated open went to the value with the high handle alone; the other still has its
    // single open.
    EXPECT_EQ(Cursor->FindBlobHandle(2147483647u)->OpenCount, 2);
    EXPECT_EQ(Cursor->FindBlobHandle(Lowest)->OpenCount, 1);
    Cursor->FreeBlob(Opis, *Second, false);
    // Its only open is given back, so the value leaves the list and its handle no longer resolves.
    EXPECT_EQ(Cursor->FindBlobHandle(Lowest), nullptr);
    Cursor->FreeAllBlobs(true);
}

}  // namespace
}  // namespace blob_access_test
