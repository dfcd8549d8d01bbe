// A file of a table read in whole windows before a whole-table run: every
// unit cached at once, the run's reads then served from memory, the cache
// back to its own size afterwards, and a unit the preload cannot read left
// to the read that needs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/core/files/buffered_file.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "platform/os/read_ring.h"
#include "platform/os/syscall_counts_testsupport.h"

namespace preloaded_file_test {
namespace {

using rezezo::TDataCursor;

constexpr int PlRecords = 150;

std::string PlMemo(int n) { return std::string(700 + n % 5, char('a' + n % 26)) + std::to_string(n); }

class PreloadedFile : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    // Zapst 1..PlRecords, each with a memo of two blocks of 512.
    TDataCursor& Filled() {
        rezezo::TTableDefinition D;
        D.BlobBlockSize = 512;
        D.Fields = {korvex::testing::CursorField(1, "Zapst", rezezo::TypeInteger),
                    korvex::testing::CursorField(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
        D.Indexes[0] = korvex::testing::CursorIndex("", {1});
        Create("Zapiski", D);
        TDataCursor& C = NewCursor("Zapiski", true);
        C.OpenCursor();
        auto R = korvex::testing::NewRecordBuffer(C);
        for (int n = 1; n <= PlRecords; ++n) {
            C.InitRecord(*R);
            korvex::testing::SetIntField(C, *R, "Zapst", n);
            korvex::testing::SetTextField(C, *R, "Opis", PlMemo(n));
            C.AppendRecord(*R, false, true, false, false, false);
            C.FreeAllBlobs(true);
        }
        C.CloseCursor();
        TDataCursor& Reader = NewCursor("Zapiski", true);
        Reader.OpenCursor();
        return Reader;
    }
    // Every record's memo, checked against what was written.
    void ExpectMemos(TDataCursor& C) {
        auto R = korvex::testing::NewRecordBuffer(C);
        C.SetToBegin();
        int n = 0;
        while (C.GetNextRecord(R->Data.get()) == 0) {
            ++n;
            EXPECT_EQ(korvex::testing::TextField(C, *R, "Opis"), PlMemo(n)) << n;
            C.FreeAllBlobs(true);
        }
        EXPECT_EQ(n, PlRecords);
    }
    // Copies of a table of 1500 records, in the file's order and by an
    // index whose keys lie scattered over the file, each with fewer read
    // calls than a quarter of its records and holding every record.
    void CopyInBothOrders() {
        constexpr int Count = 1500;
        rezezo::TTableDefinition D;
        D.Fields = {korvex::testing::CursorField(1, "Zapst", rezezo::TypeInteger),
                    korvex::testing::CursorField(2, "Kljuc", rezezo::TypeInteger),
                    korvex::testing::CursorField(3, "Tekst", rezezo::TypeString, 0, 200)};
        D.Indexes[0] = korvex::testing::CursorIndex("", {1});
        D.Indexes[1] = korvex::testing::CursorIndex("PoKljucu", {2});
        D.IndexCount = 1;
        Create("Vrstice", D);
        TDataCursor& C = NewCursor("Vrstice", true);
        C.OpenCursor();
        auto R = korvex::testing::NewRecordBuffer(C);
        for (int n = 1; n <= Count; ++n) {
            C.InitRecord(*R);
            korvex::testing::SetIntField(C, *R, "Zapst", n);
            // A permutation of the record order: 577 and 1500 share no factor.
            korvex::testing::SetIntField(C, *R, "Kljuc", n * 577 % Count);
            korvex::testing::SetTextField(C, *R, "Tekst", std::string(150, char('a' + n % 26)));
            C.AppendRecord(*R, false, true, false, false, false);
        }
        ASSERT_LT(C.Table()->DataFile.GetBuffers()->Capacity, std::size_t{Count} / 8) << "the records must not fit";
        for (const char* Index : {"", "PoKljucu"}) {
            SCOPED_TRACE(*Index == 0 ? "file order" : "scattered");
            C.SetIndexName(Index);
            const long Reads = korvex::testing::LeastReadCalls([] {}, [&] { C.CopyTable("", "Kopija", true, false); });
            EXPECT_LT(Reads, long(Count) / 4);
            TDataCursor& Copy = NewCursor("Kopija");
            Copy.OpenCursor();
            EXPECT_EQ(Copy.GetRecordCount(), Count);
            Copy.SetIndexName("PoKljucu");
            Copy.SetToBegin();
            auto Read = korvex::testing::NewRecordBuffer(Copy);
            for (int Key = 0; Key < Count; ++Key) {
                ASSERT_EQ(Copy.GetNextRecord(Read->Data.get()), 0) << Key;
                const int n = int(*korvex::testing::IntField(Copy, *Read, "Zapst"));
                EXPECT_EQ(*korvex::testing::IntField(Copy, *Read, "Kljuc"), Key);
                EXPECT_EQ(n * 577 % Count, Key);
                EXPECT_EQ(korvex::testing::TextField(Copy, *Read, "Tekst"), std::string(150, char('a' + n % 26)));
            }
            Copy.CloseCursor();
        }
    }
};

TEST_F(PreloadedFile, EveryBlockIsReadInWindowsAndTheCacheShrinksBackAfterwards) {
    TDataCursor& C = Filled();
    rezezo::TBlobFile& Blobs = C.Table()->BlobFile;
    const std::uint32_t Blocks = Blobs.GetUnitCount();
    const std::size_t Capacity = Blobs.GetBuffers()->Capacity;
    ASSERT_GE(Blocks, 2u * PlRecords);
    ASSERT_LT(Capacity, Blocks) << "the file must not fit the cache";

    rezezo::TPreloadedFile Preloaded(Blobs, rezezo::PageBufferOverhead, Blocks);
    EXPECT_EQ(Blobs.CountCached(), Blocks);
    // Every memo again, the records read as well: no read call reaches the
    // BLOB file, so fewer calls than one a block.
    const long Reads = korvex::testing::LeastReadCalls([] {}, [&] { ExpectMemos(C); });
    EXPECT_LT(Reads, long(Blocks) / 4);

    Preloaded.Narrow();
    EXPECT_EQ(Blobs.GetBuffers()->Capacity, Capacity);
    EXPECT_LE(Blobs.CountCached(), Capacity);
    ExpectMemos(C);
}

TEST_F(PreloadedFile, AUnitThePreloadCannotReadIsLeftToTheReadThatNeedsIt) {
    TDataCursor& C = Filled();
    rezezo::TBlobFile& Blobs = C.Table()->BlobFile;
    const std::uint32_t Blocks = Blobs.GetUnitCount();
    // The last records' blocks are cut off behind the open table's back.
    std::filesystem::resize_file(path() + "Zapiski.blb", std::filesystem::file_size(path() + "Zapiski.blb") - 4096);
    {
        std::unique_ptr<rezezo::TPreloadedFile> Preloaded;
        EXPECT_NO_THROW(Preloaded = std::make_unique<rezezo::TPreloadedFile>(Blobs, rezezo::PageBufferOverhead, Blocks));
        EXPECT_LT(Blobs.CountCached(), Blocks);
        auto R = korvex::testing::NewRecordBuffer(C);
        C.SetToEnd();
        ASSERT_EQ(C.GetPriorRecord(R->Data.get()), 0);
        EXPECT_ANY_THROW(korvex::testing::TextField(C, *R, "Opis"));
        C.FreeAllBlobs(true);
    }
}

// Verify and repair check every BLOB chain through blocks read in whole
// windows, not one read call a block; a forced rebuild keeps every memo.
TEST_F(PreloadedFile, VerifyAndRepairReadTheBlobBlocksInWindows) {
    TDataCursor& C = Filled();
    const std::uint32_t Blocks = C.Table()->BlobFile.GetUnitCount();
    ASSERT_GE(Blocks, 2u * PlRecords);
    C.CloseCursor();
    TDataCursor& Run = NewCursor("Zapiski", true);
    const long Reads = korvex::testing::LeastReadCalls(
        [] {}, [&] { EXPECT_TRUE(Run.RepairTable(true, false, false, false, false)); });
    EXPECT_LT(Reads, long(Blocks) / 4);
    EXPECT_TRUE(Run.RepairTable(false, false, false, false, true));
    C.OpenCursor();
    ExpectMemos(C);
}

// A copy reads its records in whole windows whatever the order of its
// view, also by an index whose keys lie scattered over the file, where
// nearly every record would otherwise be a read call of its own. Either
// copy holds every record.
TEST_F(PreloadedFile, ACopyReadsItsRecordsInWindowsInAnyIndexOrder) { CopyInBothOrders(); }

// Without a read ring the scattered walk has no page-at-a-time reads to
// lean on: the copy then reads the whole records file in first, and still
// makes few read calls.
TEST_F(PreloadedFile, WithoutAReadRingAScatteredCopyReadsTheRecordsInFirst) {
    const bool Was = korvex::os::SetReadRingAllowed(false);
    CopyInBothOrders();
    korvex::os::SetReadRingAllowed(Was);
}

// Which walks make a copy read the whole records file in first: only
// those that meet the records scattered over the file, never one that the
// read-ahead serves, gaps of deleted records and a few moved ones
// included. The step of the verdict shows it comes early, not at the end.
TEST(WalkOrder, OnlyAScatteredWalkAsksForTheRecordsInAdvance) {
    constexpr std::uint32_t Count = 1500;
    struct TCase {
        const char* Name;
        std::uint32_t (*Number)(std::uint32_t Step);  // from step 0
        std::uint32_t ScatteredAt;                     // 0: never
    };
    const TCase Cases[] = {
        {"the file's order", [](std::uint32_t i) { return i + 1; }, 0},
        {"holes of deleted records", [](std::uint32_t i) { return 4 * i + 1; }, 0},
        {"wider holes", [](std::uint32_t i) { return 5 * i + 1; }, 33},
        {"one moved record in 40", [](std::uint32_t i) { return i % 40 == 39 ? 100000 + i : i + 1; }, 0},
        {"one moved record in 10", [](std::uint32_t i) { return i % 10 == 9 ? 100000 + i : i + 1; }, 161},
        {"another index's order", [](std::uint32_t i) { return (i + 1) * 577 % Count + 1; }, 33},
        {"backwards", [](std::uint32_t i) { return Count - i; }, 33},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        rezezo::TWalkOrder Order;
        std::uint32_t At = 0;
        for (std::uint32_t i = 0; i < Count && At == 0; ++i)
            if (Order.Step(Case.Number(i))) At = i + 1;
        EXPECT_EQ(At, Case.ScatteredAt);
    }
}

}  // namespace
}  // namespace preloaded_file_test
