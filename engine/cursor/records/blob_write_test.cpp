/*
 * Tests how a cursor writes, frees and opens BLOB chains, on sound files and on files whose block
 * headers were damaged on purpose. A damage test stores values, patches or replaces the file on
 * disk and checks the error code or the bytes read back. WriteValue, ReadValue and Empty work on
 * the record loaded last, so NewRecord or LoadRecord comes first. The block numbers follow from
 * 512-byte blocks with an 18-byte header, which leaves 494 bytes of value in each: 1000 bytes take
 * three blocks. Tests that expect a write to fail then drop the open BLOBs with FreeAllBlobs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"

namespace blob_write_test {
namespace {

using korvex::testing::BlobChainChecker;
using korvex::testing::ErrorCodeOf;
using korvex::testing::TBlobCursorFixture;
using rezezo::BlobModeRead;
using rezezo::BlobModeReadWrite;
using BlockField = korvex::testing::TableDamage::TBlockField;

// Takes one 32-bit word from Random for each four bytes started and cuts it up from the low byte,
// so the contents depend on the order of the calls before it. Compressible text changes letter
// every seven bytes, shifted by one random bit: at i = 14 the index is 2 or 3, giving 'c' or 'd'.
std::vector<std::uint8_t> Bytes(std::size_t Size, std::mt19937& Random, bool Compressible = false) {
    std::vector<std::uint8_t> Out(Size);
    std::uint32_t Word = 0;
    for (std::size_t i = 0; i < Size; ++i) {
        if (i % 4 == 0) Word = Random();
        const std::uint8_t Byte = std::uint8_t(Word >> (8 * (i % 4)));
        Out[i] = Compressible ? std::uint8_t("abcdefgh \n"[(i / 7 + (Byte & 1)) % 10]) : Byte;
    }
    return Out;
}

class CursorBlobWrite : public TBlobCursorFixture, public ::testing::Test {
protected:
    // The seed is fixed and each test gets its own fixture object, so a failing test repeats with
    // the same bytes and sizes.
    std::mt19937 Random{20261212};

    void SetUp() override {
        CreateBlobTable();
        OpenBlobTable();
    }
    // Block Number's header field on disk.
    void PatchBlock(std::uint32_t Number, BlockField Field, std::uint32_t Value) {
        // Changes the file behind an open cursor's back: a block the cursor still has cached would
        // hide the patch, so callers close the table or discard its buffers first.
        korvex::testing::TableDamage(folder().path(), "Blobi").SetBlock(Number, Field, Value);
    }
    // Writes back, damages the file through Damage, and opens it again so
    // that nothing is read from an old cache.
    template <class Damage>
    void Reopen(Damage&& Patch) {
        CloseBlobTable();
        Patch();
        OpenBlobTable();
    }
    // Empties the value and saves the record through the write sequence. When the chain is
    // damaged, an earlier step throws and SaveRecord is not reached.
    void Empty(int Field) {
        std::int32_t Size = 0;
        Cursor->OpenBlob(Field, *Record, BlobModeReadWrite, false, true, Size);
        Cursor->TruncateBlob(Field, *Record, 0, false);
        WriteSequence();
        SaveRecord();
    }
    // One text per fault found; an empty list means the chains are sound.
    std::vector<std::string> Faults() { return BlobChainChecker::Check(*Cursor); }
};

// The last block of the chain is pointed back at the first block and then at itself. Either way
// the links never reach an end, so the walk that frees the chain has to notice the cycle and stop
// with an error.
TEST_F(CursorBlobWrite, CycleInAChainEndsTheFreeWalk) {
    const std::uint32_t Number = NewRecord();
    WriteValue(Opis, Bytes(1000, Random));  // blocks 1, 2, 3
    EXPECT_TRUE(Faults().empty());
    for (const std::uint32_t Target : {1u, 3u}) {
        Reopen([&] { PatchBlock(3, BlockField::Next, Target); });
        LoadRecord(Number);
        // The read stops at the value's length; freeing walks on.
        EXPECT_EQ(ReadValue(Opis).size(), 1000u);
        const auto Started = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorCodeOf([&] { Empty(Opis); }), rezezo::REZEZO_MEMOCORRUPT) << Target;
        // The time limit fails a walk that does end with the right code, but only after going
        // round the cycle a great many times.
        EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(10));
        // The next round's Reopen closes the table, which writes back. The half-freed chain is
        // dropped here so that it does not reach the file.
        Cursor->FreeAllBlobs(true);
        Cursor->Table()->DiscardBuffers(false, true);
    }
}

// A damaged link leads from the first record's chain into the second record's. Neither a longer
// rewrite nor a freeing of the first value may change the second one.
TEST_F(CursorBlobWrite, LinkIntoAnotherChainIsRefusedBeforeItIsTouched) {
    const std::uint32_t First = NewRecord();
    WriteValue(Opis, Bytes(1000, Random));  // blocks 1, 2, 3
    const std::uint32_t Second = NewRecord();
    const auto Other = Bytes(900, Random);
    WriteValue(Opis, Other);  // blocks 4, 5
    CloseBlobTable();
    OpenBlobTable();

    LoadRecord(First);
    std::int32_t Size = 0;
    // The open happens while the chain is still intact. Only then are the cached blocks dropped
    // and block 1 patched, so it is the write, not the open, that meets the bad link.
    Cursor->OpenBlob(Opis, *Record, BlobModeReadWrite, false, false, Size);
    Cursor->Table()->DiscardBuffers(false, true);
    PatchBlock(1, BlockField::Next, 4);
    // 1400 bytes need three blocks (494 + 494 + 412), so the write has to go on from block 1 and
    // follows its link to block 4.
    const auto Longer = Bytes(1400, Random);
    Cursor->PutBlob(Opis, *Record, 0, Longer.data(), std::int32_t(Longer.size()), false);
    EXPECT_EQ(ErrorCodeOf([&] { WriteSequence(); }), rezezo::REZEZO_MEMOCORRUPT);
    Cursor->FreeAllBlobs(true);

    LoadRecord(Second);
    EXPECT_EQ(ReadValue(Opis), Other);
    // The value was just compared through the cache. Dropping the buffers and reading again
    // compares what the file holds as well.
    Cursor->Table()->DiscardBuffers(false, true);
    LoadRecord(Second);
    EXPECT_EQ(ReadValue(Opis), Other);

    // Freeing a chain whose last block links into the other value gives
    // none of the other value's blocks away.
    Reopen([&] { PatchBlock(3, BlockField::Next, 4); });
    LoadRecord(First);
    EXPECT_EQ(ErrorCodeOf([&] { Empty(Opis); }), rezezo::REZEZO_MEMOCORRUPT);
    Cursor->FreeAllBlobs(true);
    // Blocks 4 and 5 hold the other value's 900 bytes (494 + 406), so neither may be offered as
    // free.
    EXPECT_NE(Cursor->Table()->BlobFile.GetFreeBlock(), 4u);
    EXPECT_NE(Cursor->Table()->BlobFile.GetFreeBlock(), 5u);
    LoadRecord(Second);
    EXPECT_EQ(ReadValue(Opis), Other);
}

// Each case changes one header field of an otherwise sound ten-block chain. Damage as far along as
// block 9 must already fail the open, before any byte is asked for.
TEST_F(CursorBlobWrite, DamagedLengthsAndLinksAreRefused) {
    const std::uint32_t Number = NewRecord();
    WriteValue(Opis, Bytes(4940, Random));  // ten full blocks
    // Field At of block Block is set to Value, and the open must then fail with Code; What only
    // labels a failure.
    struct Case {
        const char* What;
        std::uint32_t Block;
        BlockField At;
        std::uint32_t Value;
        rezezo::TErrorCode Code;
    };
    // The limits sit right at the edge: ten blocks hold 10 * 494 = 4940 bytes, so a total of 4941
    // cannot be true, and 11 is the first number past the last block. Ending the chain at block 9
    // leaves 9 * 494 = 4446 of the 4940 bytes, which is reported as the end of the BLOB, not as
    // corruption.
    const Case Cases[] = {
        {"a total of 2,000,000,000", 1, BlockField::Total, 2000000000u, rezezo::REZEZO_MEMOCORRUPT},
        {"a total just past what ten blocks hold", 1, BlockField::Total, 4941, rezezo::REZEZO_MEMOCORRUPT},
        {"a next block past the block count", 1, BlockField::Next, 11, rezezo::REZEZO_MEMOCORRUPT},
        {"a negative next block", 4, BlockField::Next, 0x80000000u, rezezo::REZEZO_MEMOCORRUPT},
        {"a chain that ends early", 9, BlockField::Next, 0, rezezo::REZEZO_ENDOFBLOB},
        {"a block of another value", 5, BlockField::BlobID, 12345, rezezo::REZEZO_MEMOCORRUPT},
    };
    // The written blocks may still be only in the cache; without the flush the copy taken next
    // could lack them.
    Cursor->Table()->FlushBuffers(false);
    const auto Pristine = korvex::testing::ReadFileBytes(BlobPath());
    ASSERT_EQ(Pristine.size(), 512u + 10 * 512);
    for (const Case& C : Cases) {
        // The whole file is put back before each patch, so the cases do not add up. Reopen has
        // closed the table by then, so its write-back cannot overwrite the restored file.
        Reopen([&] {
            korvex::testing::WriteFileBytes(BlobPath(), Pristine);
            PatchBlock(C.Block, C.At, C.Value);
        });
        LoadRecord(Number);
        std::int32_t Size = 0;
        EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(Opis, *Record, BlobModeRead, false, false, Size); }), C.Code)
            << C.What;
        // A refused open must not leave an entry behind among the open BLOBs.
        EXPECT_EQ(Cursor->OpenBlobCount(), 0u) << C.What;
    }
}

// A record buffer read before its value was rewritten still opens the new
// value; one whose record is gone gives 8708.
TEST_F(CursorBlobWrite, StaleReferencesAreTakenAnewFromTheRecord) {
    const std::uint32_t Number = NewRecord();
    WriteValue(Opis, Bytes(700, Random));
    auto Stale = Cursor->Table()->AllocRecord();
    // Copies only the record's bytes, and with them the reference to the 700-byte chain that the
    // rewrite below replaces.
    std::memcpy(Stale->Data.get(), Record->Data.get(), Record->DataSize);
    const auto Newer = Bytes(800, Random);
    WriteValue(Opis, Newer);
    // The reference follows the has-value byte, so its second 32-bit word starts at 1 + 4 = 5. If
    // the rewrite had left that word unchanged, the copy would not be stale and the test would
    // prove nothing.
    ASSERT_NE(SecondWord(Opis), rezezo::GetLittleEndian<std::int32_t>(
                                    Stale->Data.get() + Cursor->GetFieldDesc(Opis)->NullOffset() + 5));
    std::int32_t Size = 0;
    Cursor->OpenBlob(Opis, *Stale, BlobModeRead, false, false, Size);
    // 800 is the new value's length; 700 would mean that the open had followed the old reference.
    EXPECT_EQ(Size, 800);
    std::vector<std::uint8_t> Back(800);
    std::int32_t Copied = 0;
    Cursor->GetBlob(Opis, *Stale, 0, Back.data(), 800, Copied, false);
    EXPECT_EQ(Back, Newer);
    Cursor->FreeBlob(Opis, *Stale, false);

    // The stale copy now names the record's current chain; make it stale
    // again and delete the record.
    WriteValue(Opis, Bytes(50, Random));
    rezezo::TRecord* Slot = nullptr;
    // The slot is freed while its buffer is pinned, and the pin is given back afterwards.
    ASSERT_TRUE(Cursor->GetRecordBuffer(Number, Slot, false));
    Cursor->FreeRecordSlot(*Slot);
    Cursor->ReleaseRecordBuffer(Slot);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(Opis, *Stale, BlobModeRead, false, false, Size); }),
              rezezo::REZEZO_KEYORRECDELETED);
    // A buffer that was never read from the table has no record to ask.
    auto Fresh = Cursor->Table()->AllocRecord();
    std::memcpy(Fresh->Data.get(), Stale->Data.get(), Fresh->DataSize);
    // The copied bytes bring the record number along. Setting it to 0 leaves the open no record to
    // look up.
    Cursor->SetRecordErrorCode(*Fresh, 0);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(Opis, *Fresh, BlobModeRead, false, false, Size); }),
              rezezo::REZEZO_KEYORRECDELETED);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
}

// Two records each have a changed value open at once. One call of WriteChangedBlobs must refuse
// the mix.
TEST_F(CursorBlobWrite, ValuesOfTwoRecordsAreNotWrittenTogether) {
    NewRecord();
    auto Other = Cursor->Table()->AllocRecord();
    std::memset(Other->Data.get(), 0, Other->DataSize);
    korvex::testing::AppendTestRecord(*Cursor, *Other);
    std::int32_t Size = 0;
    const std::uint8_t Byte = 1;
    Cursor->OpenBlob(Opis, *Record, BlobModeReadWrite, false, false, Size);
    Cursor->PutBlob(Opis, *Record, 0, &Byte, 1, false);
    Cursor->OpenBlob(Opis, *Other, BlobModeReadWrite, false, false, Size);
    Cursor->PutBlob(Opis, *Other, 0, &Byte, 1, false);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->WriteChangedBlobs(); }), rezezo::REZEZO_MEMOCORRUPT);
    // No block was added, so the refusal came before anything was written.
    EXPECT_EQ(Cursor->Table()->GetBlobBlockCount(), 0u);
    Cursor->FreeAllBlobs(true);
}

// Every byte of the three block headers of a value set to 0x00 and 0xFF
// and each of its bits flipped: every open and rewrite ends with a value
// or with one of the codes of a damaged chain.
class CursorBlobDamageSweep : public korvex::testing::TDamageSweep, public TBlobCursorFixture, public ::testing::Test {
protected:
    // The codes a damaged chain may end with; the sweep accepts these as outcomes.
    CursorBlobDamageSweep()
        : TDamageSweep({rezezo::REZEZO_MEMOCORRUPT, rezezo::REZEZO_ENDOFBLOB, rezezo::REZEZO_KEYORRECDELETED}) {}
};

TEST_F(CursorBlobDamageSweep, BlockHeaders) {
    CreateBlobTable();
    OpenBlobTable();
    std::mt19937 Random(7);
    const std::uint32_t Number = NewRecord();
    WriteValue(Opis, Bytes(1000, Random));
    NewRecord();
    WriteValue(Opis, Bytes(600, Random));  // a neighbour to reach into
    CloseBlobTable();
    const std::string Data = path() + "Blobi.dat";
    const auto PristineBlobs = korvex::testing::ReadFileBytes(BlobPath());
    const auto PristineData = korvex::testing::ReadFileBytes(Data);
    const auto Longer = Bytes(1300, Random);
    const auto Shorter = Bytes(200, Random);
    int Runs = 0;
    for (std::size_t Byte = 0; Byte < 3 * 18; ++Byte) {
        // Maps 0 to 53 onto the headers of blocks 1 to 3, past the 512-byte file header. Byte 20
        // gives 512 + 512 + 2 = 1026, the third byte of block 2.
        const std::size_t At = 512 + (Byte / 18) * 512 + Byte % 18;
        // Ten values per byte. Where the byte is already 0x00 or 0xFF, one of them leaves the file
        // undamaged.
        std::vector<std::uint8_t> Variants = {0x00, 0xFF};
        for (int Bit = 0; Bit < 8; ++Bit) Variants.push_back(std::uint8_t(PristineBlobs[At] ^ (1u << Bit)));
        for (const std::uint8_t Value : Variants) {
            std::vector<std::uint8_t> Damaged = PristineBlobs;
            Damaged[At] = Value;
            // Both files are restored for each run, since the rewrite can change the record's side
            // as well as the chain.
            korvex::testing::WriteFileBytes(BlobPath(), Damaged);
            korvex::testing::WriteFileBytes(Data, PristineData);
            Begin("byte " + std::to_string(Byte) + " = " + std::to_string(Value));
            OpenBlobTable();
            LoadRecord(Number);
            std::int32_t Size = 0;
            if (Step("open", [&] { Cursor->OpenBlob(Opis, *Record, BlobModeReadWrite, false, true, Size); })) {
                Digest += std::uint32_t(Size);
                // 1300 bytes again need three blocks, while 200 need one and leave two to be
                // freed. With ten runs per byte the choice depends on the variant alone: 0x00 and
                // the even bits get the longer value, 0xFF and the odd bits the shorter.
                const auto& Value2 = (Runs % 2 == 0) ? Longer : Shorter;
                Step("rewrite", [&] {
                    Cursor->TruncateBlob(Opis, *Record, 0, false);
                    Cursor->PutBlob(Opis, *Record, 0, Value2.data(), std::int32_t(Value2.size()), false);
                    WriteSequence();
                });
            }
            // Whatever the run left open or cached is dropped before the close, so a half-done
            // rewrite is not written back.
            Cursor->FreeAllBlobs(true);
            Cursor->Table()->DiscardBuffers(false, true);
            CloseBlobTable();
            ++Runs;
        }
    }
    EXPECT_EQ(Runs, 3 * 18 * 10);
    EXPECT_TRUE(Sound);
}

// Values of random sizes written, rewritten, emptied and cleared at random
// through the write sequence read back byte for byte after a reopen, and
// the chains stay sound.
TEST_F(CursorBlobWrite, Soak) {
    constexpr std::uint32_t RecordCount = 500;
    const int Fields[] = {Opis, Stisnjen};
    std::map<std::pair<std::uint32_t, int>, std::vector<std::uint8_t>> Expected;
    std::vector<std::uint32_t> Numbers;
    for (std::uint32_t i = 0; i < RecordCount; ++i) Numbers.push_back(NewRecord());
    // Both ends are included: 0 gives a value that must read back as absent, and 65536 bytes make
    // a chain of 133 blocks.
    std::uniform_int_distribution<std::size_t> Size(0, 65536);
    for (const std::uint32_t Number : Numbers)
        for (const int Field : Fields) {
            LoadRecord(Number);
            Expected[{Number, Field}] = Bytes(Size(Random), Random, Field == Stisnjen);
            WriteValue(Field, Expected[{Number, Field}]);
        }
    std::uniform_int_distribution<std::uint32_t> Pick(0, RecordCount - 1);
    for (int Round = 0; Round < 1000; ++Round) {
        const std::uint32_t Number = Numbers[Pick(Random)];
        const int Field = Fields[Random() % 2];
        LoadRecord(Number);
        // Half of the rounds rewrite one value, a quarter empty one, and a quarter clear the
        // record's BLOBs altogether.
        switch (Random() % 4) {
            case 0:
            case 1:
                Expected[{Number, Field}] = Bytes(Size(Random), Random, Field == Stisnjen);
                WriteValue(Field, Expected[{Number, Field}]);
                break;
            case 2:
                Expected[{Number, Field}].clear();
                Empty(Field);
                break;
            default:
                Cursor->ClearRecordBlobs(*Record);
                WriteSequence();
                SaveRecord();
                // The record's BLOBs went together, so both fields are expected empty, not just
                // the one picked.
                for (const int F : Fields) Expected[{Number, F}].clear();
                break;
        }
        // An open BLOB left over from one round would be carried into the next round's write
        // sequence.
        ASSERT_EQ(Cursor->OpenBlobCount(), 0u);
    }
    // The chains are checked as the running cursor sees them and, after the reopen, once more as
    // they were stored.
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    CloseBlobTable();
    OpenBlobTable();
    for (const auto& [Key, Value] : Expected) {
        LoadRecord(Key.first);
        ASSERT_EQ(ReadValue(Key.second), Value) << Key.first << " " << Key.second;
        EXPECT_EQ(HasValue(Key.second), !Value.empty());
    }
    EXPECT_EQ(Faults(), std::vector<std::string>{});
}

// An exclusive cursor's unforced flushes keep the written chains in its
// cache: the file on disk keeps its old header until a forced flush.
TEST_F(CursorBlobWrite, ExclusiveUnforcedFlushesStayCached) {
    const auto Header = korvex::testing::ReadFileBytes(BlobPath());
    ASSERT_EQ(Header.size(), 512u);
    for (int i = 0; i < 20; ++i) {
        NewRecord();
        // The lengths run from 1 to 381 bytes, below the 494 a block holds, so each record takes
        // exactly one block. That gives the 20 blocks expected after the forced flush.
        WriteValue(Opis, Bytes(1 + std::size_t(i) * 20, Random));
        Cursor->FlushBuffers(false, false);
        ASSERT_EQ(korvex::testing::ReadFileBytes(BlobPath()), Header) << i;
    }
    Cursor->FlushBuffers(true, false);
    EXPECT_EQ(korvex::testing::ReadFileBytes(BlobPath()).size(), 512u + 20 * 512);
    EXPECT_EQ(Faults(), std::vector<std::string>{});
}

// Tests the checker itself: each single patch of a sound file must give at least one fault, or the
// empty fault lists in the other tests would mean little.
TEST_F(CursorBlobWrite, CheckerFindsDamage) {
    const std::uint32_t First = NewRecord();
    WriteValue(Opis, Bytes(1000, Random));
    NewRecord();
    WriteValue(Slika, Bytes(300, Random));
    LoadRecord(First);
    // The first value had blocks 1 to 3 and the second has block 4. Ten bytes fit in block 1,
    // which gives the checker a free chain to look at too.
    WriteValue(Opis, Bytes(10, Random));  // blocks 2 and 3 free
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    struct Case {
        std::uint32_t Block;
        BlockField At;
        std::uint32_t Value;
    };
    const auto Pristine = korvex::testing::ReadFileBytes(BlobPath());
    // In turn: a foreign BLOB ID, a back link on a first block, a free chain cut short, a value
    // linked into a free block, a total one above the stored 300 bytes, and a free chain running
    // into a value's block.
    for (const Case& C : {Case{1, BlockField::BlobID, 99}, Case{4, BlockField::Previous, 1}, Case{3, BlockField::Next, 0},
                          Case{1, BlockField::Next, 2}, Case{4, BlockField::Total, 301}, Case{3, BlockField::Next, 4}}) {
        Reopen([&] {
            korvex::testing::WriteFileBytes(BlobPath(), Pristine);
            PatchBlock(C.Block, C.At, C.Value);
        });
        EXPECT_FALSE(Faults().empty()) << C.Block << " " << int(C.At);
    }
    // With the file restored the faults must be gone, which shows that they came from the patches.
    Reopen([&] { korvex::testing::WriteFileBytes(BlobPath(), Pristine); });
    EXPECT_EQ(Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace blob_write_test
