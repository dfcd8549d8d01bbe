#include "engine/core/files/buffered_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/md5.h"
#include "engine/core/files/unit_file_testsupport.h"
#include "platform/os/read_ring.h"
#include "platform/os/syscall_counts_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using korvex::testing::TestUnitBytes;
using korvex::testing::TTestCursor;
using korvex::testing::TTestUnitFile;
constexpr auto Forward = TReadDirection::Forward;
constexpr auto Backward = TReadDirection::Backward;
constexpr std::uint32_t UnitSize = TTestUnitFile::UnitSize;

using korvex::testing::ReadSysCalls;
using korvex::testing::TSysCalls;

// The calls Action makes, less those of reading the counters. The
// sanitizers' own probes add a write now and then and never take one away,
// so each figure is the least of three rounds, Setup running before each.
TSysCalls CountCalls(const std::function<void()>& Setup, const std::function<void()>& Action) {
    TSysCalls Empty{1L << 40, 1L << 40};
    TSysCalls Measured{1L << 40, 1L << 40};
    for (int Round = 0; Round < 3; ++Round) {
        if (Setup) Setup();
        std::fflush(nullptr);  // pending test output must not land inside
        const TSysCalls A = ReadSysCalls();
        const TSysCalls B = ReadSysCalls();
        const TSysCalls C = ReadSysCalls();
        Action();
        const TSysCalls D = ReadSysCalls();
        Empty = {std::min(Empty.Reads, B.Reads - A.Reads), std::min(Empty.Writes, B.Writes - A.Writes)};
        Measured = {std::min(Measured.Reads, D.Reads - C.Reads), std::min(Measured.Writes, D.Writes - C.Writes)};
    }
    return {Measured.Reads - Empty.Reads, Measured.Writes - Empty.Writes};
}

TErrorCode CodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EREZEZOEngineError& E) {
        return E.ErrorCode;
    }
    return 0;
}

class BufferCache : public ::testing::Test {
protected:
    BufferCache() { E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", ""); }

    // The data budget that gives Count buffers of 100-byte units.
    void Budget(std::int32_t Count) {
        E.MaxTableDataBufferSize = Count * static_cast<std::int32_t>(UnitSize + RecordBufferOverhead);
    }

    // A file of Count units written without the cache.
    void MakeFile(std::uint32_t Count, std::uint32_t Seed = 0) {
        Bytes Header(TTestUnitFile::HeaderSize, 0);
        std::memcpy(&Header[4], &Count, 4);
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Header.data()), static_cast<long>(Header.size()));
        for (std::uint32_t n = 1; n <= Count; ++n) {
            const Bytes Unit = TestUnitBytes(n, Seed);
            Out.write(reinterpret_cast<const char*>(Unit.data()), UnitSize);
        }
    }

    // A file of Count units enciphered with the password "geslo".
    void MakeCipherFile(std::uint32_t Count) {
        korvex::testing::TTestCipherUnitFile File(Table, "geslo");
        File.CreateUnitFile(Path);
        for (std::uint32_t n = 1; n <= Count; ++n) Put(File, n, TestUnitBytes(n));
        File.FlushBuffers(false);
        File.WriteHeader(false);
        File.CloseFile();
    }

    Bytes Raw() const {
        std::ifstream In(Path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(In), {});
    }
    Bytes RawUnit(std::uint32_t Number) const {
        const Bytes All = Raw();
        const std::size_t At = TTestUnitFile::HeaderSize + (Number - 1) * std::size_t{UnitSize};
        if (At + UnitSize > All.size()) return {};
        return Bytes(All.begin() + static_cast<long>(At), All.begin() + static_cast<long>(At + UnitSize));
    }

    template <class Kind = TTestUnitFile>
    std::unique_ptr<Kind> Open() {
        auto File = std::make_unique<Kind>(Table);
        File->OpenUnitFile(Path);
        return File;
    }

    // The unit's bytes through the cache.
    static Bytes Get(TBufferedFile& File, std::uint32_t Number, TCacheCursor* Cursor = nullptr,
                     TReadDirection Direction = TReadDirection::None) {
        TBuffer* Buffer = nullptr;
        EXPECT_TRUE(File.GetBuffer(Cursor, 0, Number, Cursor != nullptr, Direction, Buffer));
        Bytes Out(Buffer->DataSize);
        Buffer->GetData(Out.data());
        File.ReleaseBuffer(Buffer);
        return Out;
    }
    static void Put(TBufferedFile& File, std::uint32_t Number, const Bytes& Data) {
        TBuffer* Buffer = nullptr;
        ASSERT_TRUE(File.GetBuffer(nullptr, 0, Number, false, TReadDirection::None, Buffer));
        Buffer->SetData(Data.data());
        File.ReleaseBuffer(Buffer);
    }
    static std::vector<std::uint32_t> Cached(const TBufferedFile& File) {
        std::vector<std::uint32_t> Numbers;
        for (const auto& Buffer : File.GetBuffers()->Items) Numbers.push_back(Buffer->Number);
        return Numbers;
    }
    static std::vector<std::uint32_t> Range(std::uint32_t First, std::uint32_t Last) {
        std::vector<std::uint32_t> Numbers;
        for (std::uint32_t n = First; n <= Last; ++n) Numbers.push_back(n);
        return Numbers;
    }
    static int DirtyCount(const TBufferedFile& File) {
        int Count = 0;
        for (const auto& Buffer : File.GetBuffers()->Items) Count += Buffer->Dirty;
        return Count;
    }

    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    TDataEngine& E = Installed.engine();
    korvex::testing::TTestTable Table;
    std::string Path = Dir.file("units.dat");
};

TEST_F(BufferCache, TenThousandUnitsThroughTheDefaultCache) {
    {
        TTestUnitFile File(Table);
        File.CreateUnitFile(Path);
        ASSERT_EQ(File.GetBuffers()->Capacity, 240u);
        EXPECT_EQ(File.GetReadAheadLimit(), 120u);
        for (std::uint32_t n = 1; n <= 10000; ++n) Put(File, n, TestUnitBytes(n));
        EXPECT_EQ(File.UnitCount, 10000u);
        EXPECT_LE(File.GetBuffers()->Items.size(), 240u);
        File.FlushBuffers(false);
        File.WriteHeader(false);
        File.CloseFile();
    }
    ASSERT_EQ(Raw().size(), 512u + 10000u * UnitSize);
    EXPECT_EQ(RawUnit(7777), TestUnitBytes(7777));

    auto File = Open();
    ASSERT_EQ(File->UnitCount, 10000u);
    TTestCursor Cursor(1000);
    for (std::uint32_t n = 1; n <= 10000; ++n) ASSERT_EQ(Get(*File, n, &Cursor, Forward), TestUnitBytes(n)) << n;
    File->FreeBuffers();
    for (std::uint32_t n = 10000; n >= 1; --n) ASSERT_EQ(Get(*File, n, &Cursor, Backward), TestUnitBytes(n)) << n;
    EXPECT_LE(File->GetBuffers()->Items.size(), 240u);
}

// ---- The edge cases of the cache, on a file of 100 units ----

class BufferCacheEdges : public BufferCache {
protected:
    BufferCacheEdges() { MakeFile(100); }
};

TEST_F(BufferCacheEdges, AppendingReadsNothingAndCountsTheUnit) {
    auto File = Open();
    const std::int64_t Size = File->GetSize();
    TSysCalls Calls = CountCalls(nullptr, [&] {
        TBuffer* Buffer = nullptr;
        const std::uint32_t Next = File->UnitCount + 1;
        ASSERT_TRUE(File->GetBuffer(nullptr, 0, Next, true, Forward, Buffer));
        EXPECT_EQ(Buffer->Number, Next);
        EXPECT_EQ(Buffer->PinCount, 1);
        File->ReleaseBuffer(Buffer);
    });
    EXPECT_EQ(Calls.Reads, 0);
    EXPECT_EQ(Calls.Writes, 0);
    EXPECT_EQ(File->UnitCount, 103u);
    EXPECT_EQ(File->GetSize(), Size);
    EXPECT_EQ(File->GetEndOffset(), 512 + 103 * 100);

    // No room for one more: 9479 before anything changes.
    E.MaxRecords32 = 103;
    EXPECT_EQ(CodeOf([&] { Get(*File, 104); }), REZEZO_TABLEFULL);
    EXPECT_EQ(File->UnitCount, 103u);
    EXPECT_EQ(Cached(*File), Range(101, 103));
    EXPECT_EQ(CodeOf([&] { Get(*File, 0); }), REZEZO_FILECORRUPT);
}

TEST_F(BufferCacheEdges, ReadAheadWindowsInBothDirections) {
    TTestCursor Cursor(5);
    {
        auto File = Open();
        TSysCalls Calls = CountCalls([&] { File->FreeBuffers(); },
                                     [&] { EXPECT_EQ(Get(*File, 10, &Cursor, Forward), TestUnitBytes(10)); });
        EXPECT_EQ(Calls.Reads, 1);
        EXPECT_EQ(Cached(*File), Range(10, 14));
        EXPECT_EQ(File->GetMRUHead()->Number, 10u);
        EXPECT_EQ(File->GetMRUTail()->Number, 14u);
        // Hits ask nothing and read nothing.
        const int Checks = Cursor.ChangeChecks;
        Calls = CountCalls(nullptr, [&] { EXPECT_EQ(Get(*File, 13, &Cursor, Forward), TestUnitBytes(13)); });
        EXPECT_EQ(Calls.Reads, 0);
        EXPECT_EQ(Cursor.ChangeChecks, Checks);
    }
    {
        auto File = Open();
        EXPECT_EQ(Get(*File, 10, &Cursor, Backward), TestUnitBytes(10));
        EXPECT_EQ(Cached(*File), Range(6, 10));
        EXPECT_EQ(File->GetMRUHead()->Number, 10u);
    }
    {
        auto File = Open();
        EXPECT_EQ(Get(*File, 98, &Cursor, Forward), TestUnitBytes(98));
        EXPECT_EQ(Cached(*File), Range(98, 100));
    }
    {
        // Backward near the start: the window stays inside the file.
        auto File = Open();
        TSysCalls Calls = CountCalls([&] { File->FreeBuffers(); },
                                     [&] { EXPECT_EQ(Get(*File, 3, &Cursor, Backward), TestUnitBytes(3)); });
        EXPECT_EQ(Calls.Reads, 1);
        EXPECT_EQ(Cached(*File), Range(1, 3));
        EXPECT_EQ(File->GetMRUHead()->Number, 3u);
        EXPECT_EQ(Get(*File, 1, &Cursor, Backward), TestUnitBytes(1));
    }
}

// A forward read through a full cache gives up the lowest units for each
// window. Whatever else the cache holds (a unit above the windows, a
// changed one below them), the list stays in unit order, agrees with the
// lookup table and holds the windows last read.
TEST_F(BufferCacheEdges, AForwardReadThroughAFullCacheKeepsTheListInUnitOrder) {
    struct Case {
        const char* Name;
        std::uint32_t Above;    // a unit read before the walk; 0: none
        std::uint32_t Changed;  // a unit changed before the walk; 0: none
    };
    for (const Case C : {Case{"plain", 0, 0}, Case{"a unit above", 97, 0}, Case{"a changed unit", 0, 2},
                         Case{"both", 97, 2}}) {
        SCOPED_TRACE(C.Name);
        Budget(10);
        auto File = Open();
        if (C.Above != 0) Get(*File, C.Above);
        if (C.Changed != 0) Put(*File, C.Changed, Bytes(UnitSize, 0x5A));
        TTestCursor Cursor(4);
        for (std::uint32_t n = 1; n <= 90; ++n) {
            ASSERT_EQ(Get(*File, n, &Cursor, Forward), n == C.Changed ? Bytes(UnitSize, 0x5A) : TestUnitBytes(n))
                << n;
            const std::vector<std::uint32_t> Listed = Cached(*File);
            ASSERT_TRUE(std::is_sorted(Listed.begin(), Listed.end())) << n;
            ASSERT_EQ(std::adjacent_find(Listed.begin(), Listed.end()), Listed.end()) << n;
            ASSERT_EQ(File->CountCached(), Listed.size()) << n;
            for (TBuffer* B : File->GetBuffers()->Items) ASSERT_EQ(File->FindCached(B->Number), B) << n;
            // The window that holds n and the one before it stay.
            for (std::uint32_t k = n > 4 ? n - 4 : 1; k <= n; ++k)
                ASSERT_EQ(std::count(Listed.begin(), Listed.end(), k), 1) << n << " " << k;
            if (C.Changed != 0) ASSERT_EQ(std::count(Listed.begin(), Listed.end(), C.Changed), 1) << n;
        }
        EXPECT_LE(File->CountCached(), 12u);
    }
}

TEST_F(BufferCacheEdges, AWindowKeepsDirtyUnitsAndReloadsCleanOnes) {
    TTestCursor Cursor(5);
    auto File = Open();
    const Bytes Changed(UnitSize, 0xAB);
    Put(*File, 12, Changed);
    Get(*File, 13);
    File->GetBuffers()->Items[1]->Data[50] ^= 0xFF;  // a clean unit gone stale
    EXPECT_EQ(Get(*File, 10, &Cursor, Forward), TestUnitBytes(10));
    EXPECT_EQ(Cached(*File), Range(10, 14));
    EXPECT_EQ(Get(*File, 12), Changed);
    EXPECT_EQ(DirtyCount(*File), 1);
    EXPECT_EQ(Get(*File, 13), TestUnitBytes(13));
}

// A preload under a wide cache reads units 1..Count, never past the last,
// in windows of one read call each; a changed unit keeps its bytes, nothing
// stays pinned, and a walk in any order afterwards reads nothing.
TEST_F(BufferCacheEdges, APreloadReadsEveryUnitInWindowsAndKeepsChangedOnes) {
    Budget(10);
    auto File = Open();
    const Bytes Changed(UnitSize, 0xCD);
    Put(*File, 40, Changed);
    const TWideCache Wide(*File, 100);
    const TSysCalls Calls = CountCalls(nullptr, [&] { File->Preload(0, 150, 16); });
    EXPECT_EQ(Calls.Reads, 7);
    EXPECT_EQ(Cached(*File), Range(1, 100));
    EXPECT_EQ(DirtyCount(*File), 1);
    for (const auto& Buffer : File->GetBuffers()->Items) EXPECT_EQ(Buffer->PinCount, 0) << Buffer->Number;
    const TSysCalls Walk = CountCalls(nullptr, [&] {
        for (std::uint32_t n = 100; n >= 1; --n) EXPECT_EQ(Get(*File, n), n == 40 ? Changed : TestUnitBytes(n)) << n;
    });
    EXPECT_EQ(Walk.Reads, 0);
}

// A held image serves every miss, lone or scattered, from memory with the
// file's bytes; it goes when this file writes, when the cache is dropped
// for another writer's change, and when the file does not fit its budget.
TEST_F(BufferCacheEdges, AHeldImageServesMissesUntilAWriteOrADrop) {
    Budget(10);
    auto File = Open();
    const std::uint64_t Whole = TTestUnitFile::HeaderSize + 100u * UnitSize;
    EXPECT_FALSE(File->HoldImage(Whole - 1, 4096));
    EXPECT_FALSE(File->HoldsImage());
    TTestCursor Cursor(1);
    Cursor.Scattered = {97, 3, 55, 21, 80};
    const auto Hold = [&] {
        File->FreeBuffers();
        ASSERT_TRUE(File->HoldImage(Whole, 4096));
    };
    const TSysCalls Walk = CountCalls(Hold, [&] {
        const std::uint64_t Batches = korvex::os::ReadRingBatches();
        EXPECT_EQ(Get(*File, 60, &Cursor, Forward), TestUnitBytes(60));
        EXPECT_EQ(korvex::os::ReadRingBatches(), Batches);
        for (const std::uint32_t n : {100u, 1u, 33u}) EXPECT_EQ(Get(*File, n), TestUnitBytes(n)) << n;
    });
    EXPECT_EQ(Walk.Reads, 0);
    // The read-ahead takes the first four scattered units: half the cache, less the unit asked for.
    EXPECT_EQ(Cached(*File), (std::vector<std::uint32_t>{1, 3, 21, 33, 55, 60, 97, 100}));

    // This file's own write: the unit, evicted, is read back as written.
    const Bytes Mine(UnitSize, 0x5A);
    Put(*File, 5, Mine);
    File->FlushBuffers(false);
    for (std::uint32_t n = 40; n <= 52; ++n) Get(*File, n);
    ASSERT_EQ(File->FindCached(5), nullptr);
    EXPECT_EQ(Get(*File, 5), Mine);

    // Another writer's change, past this cache, then the drop that its
    // report brings.
    ASSERT_TRUE(File->HoldImage(Whole, 4096));
    const Bytes Theirs(UnitSize, 0xA5);
    {
        std::fstream Out(Path, std::ios::binary | std::ios::in | std::ios::out);
        Out.seekp(TTestUnitFile::HeaderSize + 6 * std::int64_t{UnitSize});
        Out.write(reinterpret_cast<const char*>(Theirs.data()), UnitSize);
    }
    File->FreeBuffers();
    EXPECT_EQ(Get(*File, 7), Theirs);
}

// A loose read copies a unit out of the held image without a place in the
// cache; a unit the cache holds (changed here, unwritten) is left to
// GetBuffer, and so is every unit while the loose buffer is held or once
// the image is gone.
TEST_F(BufferCacheEdges, ALooseReadServesOnlyWhatTheHeldImageHasAndTheCacheDoesNot) {
    Budget(10);
    auto File = Open();
    const auto Loose = [&](std::uint32_t Number) -> TBuffer* {
        TBuffer* Buffer = nullptr;
        EXPECT_TRUE(File->GetLooseBuffer(nullptr, Number, TReadDirection::None, Buffer));
        return Buffer;
    };
    EXPECT_EQ(Loose(60), nullptr);
    const Bytes Changed(UnitSize, 0xCD);
    Put(*File, 40, Changed);
    ASSERT_TRUE(File->HoldImage(TTestUnitFile::HeaderSize + 100u * UnitSize, 4096));
    TBuffer* Held = nullptr;
    const TSysCalls Calls = CountCalls(nullptr, [&] {
        Held = Loose(60);
        ASSERT_NE(Held, nullptr);
        EXPECT_EQ(Held->Number, 60u);
        EXPECT_EQ(Bytes(Held->Data.get(), Held->Data.get() + UnitSize), TestUnitBytes(60));
        EXPECT_EQ(Loose(61), nullptr) << "the loose buffer is held";
        File->ReleaseBuffer(Held);
    });
    EXPECT_EQ(Calls.Reads, 0);
    EXPECT_EQ(File->FindCached(60), nullptr);
    EXPECT_EQ(Loose(40), nullptr) << "the cache's changed unit";
    EXPECT_EQ(Get(*File, 40), Changed);
    Held = Loose(61);
    ASSERT_NE(Held, nullptr);
    EXPECT_EQ(Bytes(Held->Data.get(), Held->Data.get() + UnitSize), TestUnitBytes(61));
    File->ReleaseBuffer(Held);
    File->FreeBuffers();
    EXPECT_EQ(Loose(61), nullptr) << "the image went with the buffers";
}

// A preload meets a cache that a smaller limit left spread over the file:
// its windows fall between the cached units, evict some of them when the
// cache is not widened, and the list stays in unit order throughout, with
// the lookup table agreeing and every unit read giving its own bytes.
TEST_F(BufferCacheEdges, APreloadIntoASpreadCacheKeepsTheListInUnitOrder) {
    struct Case {
        std::uint32_t Wide;    // 0: the cache keeps its own limit of 10
        std::uint32_t Window;
    };
    for (const Case C : {Case{100, 16}, Case{100, 7}, Case{0, 4}, Case{0, 3}}) {
        SCOPED_TRACE(testing::Message() << C.Wide << "/" << C.Window);
        Budget(10);
        auto File = Open();
        for (std::uint32_t n : {97u, 5u, 61u, 33u, 18u, 80u, 44u, 2u, 71u, 90u}) Get(*File, n);
        Put(*File, 61, Bytes(UnitSize, 0x61));
        std::unique_ptr<TWideCache> Wide;
        if (C.Wide != 0) Wide = std::make_unique<TWideCache>(*File, C.Wide);
        File->Preload(0, 100, C.Window);
        const std::vector<std::uint32_t> Listed = Cached(*File);
        EXPECT_TRUE(std::is_sorted(Listed.begin(), Listed.end()));
        EXPECT_EQ(std::adjacent_find(Listed.begin(), Listed.end()), Listed.end());
        if (C.Wide != 0) EXPECT_EQ(Listed, Range(1, 100));
        else EXPECT_TRUE(std::count(Listed.begin(), Listed.end(), 100u) == 1 && Listed.size() <= 10);
        EXPECT_EQ(File->CountCached(), Listed.size());
        for (TBuffer* B : File->GetBuffers()->Items) EXPECT_EQ(File->FindCached(B->Number), B);
        for (std::uint32_t n = 1; n <= 100; ++n)
            ASSERT_EQ(Get(*File, n), n == 61 ? Bytes(UnitSize, 0x61) : TestUnitBytes(n)) << n;
    }
}

// A cached unit is found by its place when the list holds consecutive
// units, and by the lookup table when it does not: in a spread cache the
// place a number points to holds another unit, which must never be taken
// for it. Either way every cached unit gives its own bytes with no read.
TEST_F(BufferCacheEdges, ACachedUnitIsFoundByPlaceOnlyWhereThePlaceHoldsIt) {
    for (const bool Spread : {true, false}) {
        SCOPED_TRACE(Spread ? "spread" : "consecutive");
        Budget(10);
        auto File = Open();
        const TWideCache Wide(*File, 60);
        std::vector<std::uint32_t> Held;
        if (Spread) {
            for (std::uint32_t n = 5; n <= 97; n += 4) Held.push_back(n);
            for (std::uint32_t n : Held) Get(*File, n);
        } else {
            File->Preload(0, 60, 16);
            Held = Range(1, 60);
        }
        ASSERT_EQ(Cached(*File), Held);
        const TSysCalls Walk = CountCalls(nullptr, [&] {
            for (auto n = Held.rbegin(); n != Held.rend(); ++n) EXPECT_EQ(Get(*File, *n), TestUnitBytes(*n)) << *n;
        });
        EXPECT_EQ(Walk.Reads, 0);
        // Units between the held ones are read, each as itself.
        if (Spread)
            for (std::uint32_t n = 6; n <= 30; n += 4) EXPECT_EQ(Get(*File, n), TestUnitBytes(n)) << n;
    }
}

// A trim that drops most of a preloaded cache leaves the list and the
// lookup table agreeing on the few that stay, and one that drops a few
// takes just those out of both.
TEST_F(BufferCacheEdges, ATrimLeavesTheListAndTheUnitTableAgreeingHoweverManyGo) {
    for (const std::uint32_t Kept : {10u, 55u}) {
        SCOPED_TRACE(Kept);
        Budget(static_cast<std::int32_t>(Kept));
        auto File = Open();
        {
            const TWideCache Wide(*File, 60);
            File->Preload(0, 60, 16);
        }
        for (std::uint32_t n = 60; n >= 1; n -= 3) Get(*File, n);
        File->TrimCache();
        const auto& Items = File->GetBuffers()->Items;
        ASSERT_EQ(Items.size(), Kept);
        EXPECT_EQ(File->CountCached(), Kept);
        for (TBuffer* B : Items) EXPECT_EQ(File->FindCached(B->Number), B) << B->Number;
        for (std::uint32_t n = 1; n <= 60; ++n) {
            const bool Listed =
                std::any_of(Items.begin(), Items.end(), [&](const TBuffer* B) { return B->Number == n; });
            EXPECT_EQ(File->FindCached(n) != nullptr, Listed) << n;
            EXPECT_EQ(Get(*File, n), TestUnitBytes(n)) << n;
        }
    }
}

// A bottom-up index build hands its grown block on from page to page. Each
// buffer keeps its own bytes; a trade that either block cannot carry, or
// that has no room to stage the other's data, leaves both as they were.
TEST_F(BufferCacheEdges, TradedBlocksChangeHandsAndEachBufferKeepsItsBytes) {
    struct Case {
        std::uint32_t BlockA, SizeA, BlockB, SizeB;
        bool Traded;
    };
    auto File = Open();
    const auto Fill = [](TBuffer& Buffer, std::uint32_t Block, std::uint32_t Size, std::uint8_t Seed) {
        Buffer.Reserve(Block);
        Buffer.SetSize(Size);
        for (std::uint32_t i = 0; i < Size; ++i) Buffer.Data[i] = static_cast<std::uint8_t>(Seed + i * 7);
        return Bytes(Buffer.Data.get(), Buffer.Data.get() + Size);
    };
    for (const Case C : {Case{300, 100, 100, 80, true}, Case{300, 100, 250, 200, true}, Case{300, 0, 100, 0, true},
                         Case{300, 101, 100, 80, false}, Case{300, 100, 250, 201, false}}) {
        SCOPED_TRACE(testing::Message() << C.BlockA << "/" << C.SizeA << " " << C.BlockB << "/" << C.SizeB);
        TBuffer A(*File), B(*File);
        const Bytes OfA = Fill(A, C.BlockA, C.SizeA, 0x11);
        const Bytes OfB = Fill(B, C.BlockB, C.SizeB, 0x80);
        const std::uint8_t* BlockOfA = A.Data.get();
        const std::uint8_t* BlockOfB = B.Data.get();
        EXPECT_EQ(A.TradeBlocks(B), C.Traded);
        EXPECT_EQ(A.Data.get(), C.Traded ? BlockOfB : BlockOfA);
        EXPECT_EQ(B.Data.get(), C.Traded ? BlockOfA : BlockOfB);
        EXPECT_EQ(A.AllocatedSize, C.Traded ? C.BlockB : C.BlockA);
        EXPECT_EQ(B.AllocatedSize, C.Traded ? C.BlockA : C.BlockB);
        ASSERT_EQ(A.DataSize, C.SizeA);
        ASSERT_EQ(B.DataSize, C.SizeB);
        EXPECT_EQ(Bytes(A.Data.get(), A.Data.get() + A.DataSize), OfA);
        EXPECT_EQ(Bytes(B.Data.get(), B.Data.get() + B.DataSize), OfB);
    }
}

// A read that must make room flushes the changed units outside its window
// only: the window's image was read before the flush, so a changed unit
// written and evicted during the read would come back from it unchanged.
TEST_F(BufferCacheEdges, ARoomMakingFlushLeavesTheReadWindowsChangesAlone) {
    struct Case {
        TReadDirection Direction;
        std::uint32_t Asked;                        // a window of 5 units
        std::vector<std::uint32_t> ChangedInWindow;  // least recent first
    };
    const Case Cases[] = {
        {Forward, 20, {21, 22}},
        {Backward, 24, {22, 23}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Asked);
        MakeFile(100);
        Budget(4);
        TTestCursor Cursor(5);
        auto File = Open();
        // The window's changed units are the least recent, so they are the
        // first victims once a flush has written them, and the walk over the
        // window reaches them after the units that need room.
        const auto Changed = [](std::uint32_t n) { return Bytes(UnitSize, static_cast<std::uint8_t>(0x80 + n)); };
        std::vector<std::uint32_t> Dirty = C.ChangedInWindow;
        Dirty.insert(Dirty.end(), {50, 51});
        for (std::uint32_t n : Dirty) Put(*File, n, Changed(n));
        ASSERT_EQ(DirtyCount(*File), 4);

        EXPECT_EQ(Get(*File, C.Asked, &Cursor, C.Direction), TestUnitBytes(C.Asked));
        for (std::uint32_t n : C.ChangedInWindow) EXPECT_EQ(Get(*File, n), Changed(n)) << n;
        EXPECT_EQ(RawUnit(50), Changed(50));  // outside the window: written for room
        EXPECT_TRUE(File->FlushBuffers(false));
        for (std::uint32_t n : Dirty) EXPECT_EQ(RawUnit(n), Changed(n)) << n;
    }
}

// Appended units may exist only in the cache: a window that runs past the
// file's end reads short, which only a table that wrote while exclusive or
// in a transaction accepts. Only whole units read are loaded, and the
// cached appended units keep their bytes either way.
TEST_F(BufferCacheEdges, AWindowPastTheFileEndReadsShortOnlyWhenAllowed) {
    struct Case {
        bool Exclusive, InTransaction, Written;
    };
    for (const Case C : {Case{false, false, false}, Case{false, false, true}, Case{true, false, false},
                         Case{true, false, true}, Case{false, true, false}, Case{false, true, true},
                         Case{true, true, false}, Case{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "exclusive " << C.Exclusive << " transaction " << C.InTransaction
                                        << " written " << C.Written);
        MakeFile(100);
        {
            // Half a unit after the last one: not a whole unit, never loaded.
            std::ofstream Out(Path, std::ios::binary | std::ios::app);
            const Bytes Tail(UnitSize / 2, 0xEE);
            Out.write(reinterpret_cast<const char*>(Tail.data()), static_cast<long>(Tail.size()));
        }
        Table = {};
        auto File = std::make_unique<TTestUnitFile>(Table);
        File->OpenUnitFile(Path, false, C.Exclusive);
        const auto Appended = [](std::uint32_t n) { return Bytes(UnitSize, static_cast<std::uint8_t>(n)); };
        for (std::uint32_t n = 101; n <= 103; ++n) Put(*File, n, Appended(n));
        Table.InTransaction = C.InTransaction;
        Table.Written = C.Written;

        TTestCursor Cursor(5);
        const TErrorCode Code = CodeOf([&] { EXPECT_EQ(Get(*File, 99, &Cursor, Forward), TestUnitBytes(99)); });
        const bool Allowed = (C.Exclusive || C.InTransaction) && C.Written;
        EXPECT_EQ(Code, Allowed ? 0 : REZEZO_READERR);
        EXPECT_EQ(Cached(*File), Allowed ? Range(99, 103) : Range(101, 103));
        for (std::uint32_t n = 101; n <= 103; ++n) EXPECT_EQ(Get(*File, n), Appended(n)) << n;
        EXPECT_EQ(DirtyCount(*File), 3);
        if (Allowed) {
            EXPECT_EQ(Get(*File, 100), TestUnitBytes(100));
        }
    }
}

// The records a leaf names are read ahead in one batch where the kernel
// allows it, else one call each; both load the same units with the same
// bytes, and a file that another opener cut short ends the read-ahead at
// the same unit with the same error.
TEST_F(BufferCacheEdges, ScatteredUnitsReadInOneBatchOrOneByOneAlike) {
    struct Case {
        std::uint32_t Cut;  // units left by the other opener, 0: none cut
        bool Exclusive;     // with Written: a short read is no error
    };
    for (const Case C : {Case{0, false}, Case{160, false}, Case{160, true}, Case{0, true}}) {
        std::vector<std::vector<std::uint32_t>> Loaded;
        std::vector<TErrorCode> Codes;
        for (const bool Ring : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "cut " << C.Cut << " exclusive " << C.Exclusive << " ring " << Ring);
            const bool Was = korvex::os::SetReadRingAllowed(Ring);
            MakeFile(200);
            Table = {};
            TTestUnitFile File(Table);
            File.OpenUnitFile(Path, false, C.Exclusive);
            Table.Written = true;
            if (C.Cut != 0)
                ASSERT_EQ(::truncate(Path.c_str(), TTestUnitFile::HeaderSize + std::int64_t{C.Cut} * UnitSize), 0);
            TTestCursor Cursor(1);
            Cursor.Scattered = {150, 3, 199, 77, 120, 3, 170, 42, 5};
            const std::uint64_t Batches = korvex::os::ReadRingBatches();
            Codes.push_back(CodeOf([&] { Get(File, 60, &Cursor, Forward); }));
            if (Ring && korvex::os::ReadRingWorks()) EXPECT_GT(korvex::os::ReadRingBatches(), Batches);
            if (!Ring) EXPECT_EQ(korvex::os::ReadRingBatches(), Batches);
            Loaded.push_back(Cached(File));
            for (const std::uint32_t n : Loaded.back()) EXPECT_EQ(Get(File, n), TestUnitBytes(n)) << n;
            korvex::os::SetReadRingAllowed(Was);
        }
        SCOPED_TRACE(::testing::Message() << "cut " << C.Cut << " exclusive " << C.Exclusive);
        EXPECT_EQ(Loaded[0], Loaded[1]);
        EXPECT_EQ(Codes[0], Codes[1]);
        // In file order up to the first unit past the cut.
        const std::vector<std::uint32_t> Whole = {3, 5, 42, 60, 77, 120, 150, 170, 199};
        const std::vector<std::uint32_t> ShortAllowed = {3, 5, 42, 60, 77, 120, 150};
        const std::vector<std::uint32_t> ShortRefused = {3, 5, 42, 77, 120, 150};
        EXPECT_EQ(Codes[0], C.Cut != 0 && !C.Exclusive ? REZEZO_READERR : 0);
        EXPECT_EQ(Loaded[0], C.Cut == 0 ? Whole : C.Exclusive ? ShortAllowed : ShortRefused);
    }
}

TEST_F(BufferCacheEdges, AFullCacheOfDirtyUnitsIsWrittenInOneCallThenReused) {
    Budget(4);
    auto File = Open();
    const TSysCalls Calls = CountCalls(
        [&] {
            File->FreeBuffers();
            for (std::uint32_t n = 21; n <= 24; ++n) Put(*File, n, Bytes(UnitSize, static_cast<std::uint8_t>(n)));
            EXPECT_EQ(DirtyCount(*File), 4);
        },
        [&] { EXPECT_EQ(Get(*File, 50), TestUnitBytes(50)); });
    EXPECT_EQ(Calls.Writes, 1);
    EXPECT_EQ(Calls.Reads, 1);
    EXPECT_EQ(Cached(*File), (std::vector<std::uint32_t>{22, 23, 24, 50}));  // 21 was the least recent
    EXPECT_EQ(DirtyCount(*File), 0);
    EXPECT_EQ(RawUnit(21), Bytes(UnitSize, 21));
    EXPECT_EQ(RawUnit(24), Bytes(UnitSize, 24));
}

// A miss in a cache full of changed units writes them to make room after
// its read: units far apart, each written alone, whose images the cache
// keeps or not. The unit read is the file's, and so is every kept image.
TEST_F(BufferCacheEdges, AMissThatWritesUnitsForRoomLoadsTheUnitItRead) {
    for (const bool Keep : {false, true}) {
        SCOPED_TRACE(Keep ? "images kept" : "no images");
        Budget(4);
        auto File = Open();
        File->KeepImages(Keep);
        for (std::uint32_t n = 10; n <= 40; n += 10) Put(*File, n, Bytes(UnitSize, static_cast<std::uint8_t>(n)));
        ASSERT_EQ(DirtyCount(*File), 4);
        EXPECT_EQ(Get(*File, 50), TestUnitBytes(50));
        EXPECT_EQ(DirtyCount(*File), 0);
        for (std::uint32_t n = 10; n <= 50; n += 10) {
            const TBuffer* Buffer = File->FindCached(n);
            const std::uint8_t* Image = Buffer != nullptr ? File->KeptImage(*Buffer) : nullptr;
            if (Image != nullptr) EXPECT_EQ(Bytes(Image, Image + UnitSize), RawUnit(n)) << n;
        }
        EXPECT_EQ(RawUnit(30), Bytes(UnitSize, 30));
    }
}

// A flush writes changed units a short gap apart in one call, the units
// between them as the file holds them, but only where it knows those bytes:
// each gap unit cached, clean and with its disk image kept. The file ends
// up with the changes and every other unit as it was.
TEST_F(BufferCacheEdges, AFlushBridgesOnlyShortGapsOfUnitsWhoseFileBytesItKeeps) {
    struct TCase {
        const char* Name;
        std::vector<std::uint32_t> Changed;
        std::uint32_t PinnedChange;  // changed too, but pinned: not written
        bool KeepImages;
        std::int64_t Writes;
    };
    const TCase Cases[] = {
        {"gaps of one and two kept units", {2, 4, 7}, 0, true, 1},
        {"a gap of three", {2, 6}, 0, true, 2},
        {"a gap unit never read", {9, 12}, 0, true, 2},
        {"a gap unit changed and pinned", {2, 4}, 3, true, 2},
        {"no images kept", {2, 4}, 0, false, 2},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        MakeFile(100);
        Budget(32);
        auto File = Open();
        File->KeepImages(Case.KeepImages);
        TBuffer* Pinned = nullptr;
        const TSysCalls Calls = CountCalls(
            [&] {
                if (Pinned != nullptr) File->ReleaseBuffer(Pinned);
                File->FreeBuffers();
                for (std::uint32_t n = 1; n <= 10; ++n) Get(*File, n);
                for (const std::uint32_t n : Case.Changed) Put(*File, n, Bytes(UnitSize, static_cast<std::uint8_t>(n)));
                Pinned = nullptr;
                if (Case.PinnedChange != 0) {
                    ASSERT_TRUE(File->GetBuffer(nullptr, 0, Case.PinnedChange, false, TReadDirection::None, Pinned));
                    Pinned->SetData(Bytes(UnitSize, 0xEE).data());
                }
            },
            [&] { File->FlushBuffers(true); });
        EXPECT_EQ(Calls.Writes, Case.Writes);
        EXPECT_EQ(DirtyCount(*File), Case.PinnedChange != 0 ? 1 : 0);
        for (std::uint32_t n = 1; n <= 14; ++n) {
            const bool Changed = std::find(Case.Changed.begin(), Case.Changed.end(), n) != Case.Changed.end();
            EXPECT_EQ(RawUnit(n), Changed ? Bytes(UnitSize, static_cast<std::uint8_t>(n)) : TestUnitBytes(n))
                << "unit " << n;
        }
        if (Pinned != nullptr) File->ReleaseBuffer(Pinned);
        File->CloseFile();
    }
}

TEST_F(BufferCacheEdges, PinnedDirtyUnitsAndTrimming) {
    Budget(4);
    auto File = Open();
    TBuffer* Held = nullptr;
    ASSERT_TRUE(File->GetBuffer(nullptr, 0, 5, false, TReadDirection::None, Held));
    const Bytes Changed(UnitSize, 0x55);
    Held->SetData(Changed.data());
    EXPECT_EQ(CodeOf([&] { File->FlushBuffers(false); }), REZEZO_FILECORRUPT);
    EXPECT_FALSE(File->FlushBuffers(true));
    EXPECT_TRUE(Held->Dirty);

    // Pinned units stay through a trim; the limit follows them.
    std::vector<TBuffer*> Pinned{Held};
    for (std::uint32_t n = 6; n <= 10; ++n) {
        TBuffer* Buffer = nullptr;
        ASSERT_TRUE(File->GetBuffer(nullptr, 0, n, false, TReadDirection::None, Buffer));
        Pinned.push_back(Buffer);
    }
    EXPECT_EQ(File->GetBuffers()->Capacity, 68u);
    File->TrimCache();
    EXPECT_EQ(File->GetBuffers()->Items.size(), 6u);
    EXPECT_EQ(File->GetBuffers()->Capacity, 6u);
    for (TBuffer* Buffer : Pinned) File->ReleaseBuffer(Buffer);
    File->TrimCache();
    EXPECT_EQ(File->GetBuffers()->Items.size(), 4u);
    EXPECT_EQ(DirtyCount(*File), 1);
    EXPECT_TRUE(File->FlushBuffers(false));
    EXPECT_EQ(RawUnit(5), Changed);
}

TEST_F(BufferCacheEdges, ClosingDropsChangesUnwritten) {
    auto File = Open();
    const Bytes Before = Raw();
    Put(*File, 3, Bytes(UnitSize, 1));
    File->CloseFile();
    EXPECT_EQ(Raw(), Before);
    File = Open();
    EXPECT_EQ(Get(*File, 3), TestUnitBytes(3));
}

// Another writer's commit drops the cache: the buffer objects stay for the
// reads that follow, and each comes back holding what the disk holds now,
// never what it held before the drop.
TEST_F(BufferCacheEdges, ADropKeepsItsBuffersAndTheirReadsSeeTheDiskAnew) {
    auto File = Open();
    for (std::uint32_t n = 1; n <= 10; ++n) Get(*File, n);
    std::set<const TBuffer*> Before;
    for (std::uint32_t n = 1; n <= 10; ++n) Before.insert(File->FindCached(n));
    Put(*File, 3, Bytes(UnitSize, 0x33));  // dropped unwritten
    Bytes Fresh(UnitSize, 0x77);
    {
        // The other writer, past this cache.
        std::fstream Out(Path, std::ios::binary | std::ios::in | std::ios::out);
        Out.seekp(TTestUnitFile::HeaderSize + 4 * std::int64_t{UnitSize});
        Out.write(reinterpret_cast<const char*>(Fresh.data()), UnitSize);
    }
    File->FreeBuffers();
    EXPECT_EQ(File->CountCached(), 0u);
    EXPECT_EQ(File->CountIdle(), 10u);

    for (std::uint32_t n = 10; n >= 1; --n) {
        const Bytes Read = Get(*File, n);
        EXPECT_EQ(Read, n == 5 ? Fresh : TestUnitBytes(n)) << n;
        EXPECT_EQ(Before.count(File->FindCached(n)), 1u) << n;
        EXPECT_FALSE(File->FindCached(n)->Dirty) << n;
    }
    EXPECT_EQ(File->CountIdle(), 0u);
    EXPECT_EQ(Cached(*File), Range(1, 10));
    Get(*File, 11);  // none left: a new one
    EXPECT_EQ(Before.count(File->FindCached(11)), 0u);

    // The trim and the close give the kept buffers back.
    File->FreeBuffers();
    EXPECT_EQ(File->CountIdle(), 11u);
    File->TrimCache();
    EXPECT_EQ(File->CountIdle(), 0u);
    for (std::uint32_t n = 1; n <= 10; ++n) Get(*File, n);
    File->FreeBuffers();
    File->CloseFile();
    EXPECT_EQ(File->CountIdle(), 0u);
}

TEST_F(BufferCacheEdges, AReportedChangeStopsTheRead) {
    TTestCursor Cursor(5);
    auto File = Open();
    Cursor.Changed = true;
    TBuffer* Buffer = nullptr;
    EXPECT_FALSE(File->GetBuffer(&Cursor, 0, 40, true, Forward, Buffer));
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_TRUE(File->GetBuffers()->Items.empty());
    // With strict change detection the read lock was taken before: no check.
    Table.StrictChangeDetection = true;
    EXPECT_EQ(Get(*File, 40, &Cursor, Forward), TestUnitBytes(40));
    EXPECT_EQ(Cursor.ChangeChecks, 1);
}

// A unit kind whose decoding fails for one unit, as a corrupt page or a
// wrong key does.
class TFailingLoadFile : public TTestUnitFile {
public:
    using TTestUnitFile::TTestUnitFile;
    std::uint32_t FailAt = 0;
    std::unique_ptr<TBuffer> NewBuffer() override;
};

class TFailingLoadUnit : public TBuffer {
public:
    explicit TFailingLoadUnit(TFailingLoadFile& Owner) : TBuffer(Owner), File(Owner) {}
    void LoadFromImage(const std::uint8_t* Image) override {
        if (Number == File.FailAt) throw std::runtime_error("undecodable unit");
        TBuffer::LoadFromImage(Image);
    }
    TFailingLoadFile& File;
};

std::unique_ptr<TBuffer> TFailingLoadFile::NewBuffer() { return std::make_unique<TFailingLoadUnit>(*this); }

TEST_F(BufferCacheEdges, AUnitThatFailsToLoadLeavesTheCacheWhole) {
    struct Case {
        TReadDirection Direction;
        std::uint32_t Asked;   // its window of 4 (half the cache) evicts from a full cache of 50-57
        std::uint32_t FailAt;  // a new unit, or a cached one reloaded
    };
    for (const Case C : {Case{Forward, 20, 22}, Case{Forward, 48, 51}, Case{Backward, 30, 27},
                         Case{Backward, 60, 57}}) {
        SCOPED_TRACE(testing::Message() << "asked " << C.Asked << " failing " << C.FailAt);
        Budget(8);
        auto File = Open<TFailingLoadFile>();
        for (std::uint32_t n = 50; n <= 57; ++n) Get(*File, n);
        File->FailAt = C.FailAt;
        TTestCursor Cursor(5);
        TBuffer* Buffer = nullptr;
        EXPECT_THROW(File->GetBuffer(&Cursor, 0, C.Asked, true, C.Direction, Buffer), std::runtime_error);

        // Every listed buffer is owned, chained and in unit order, and the
        // failed unit is not among them.
        const auto& List = *File->GetBuffers();
        const std::vector<std::uint32_t> Listed = Cached(*File);
        EXPECT_TRUE(std::is_sorted(Listed.begin(), Listed.end()));
        EXPECT_EQ(std::adjacent_find(Listed.begin(), Listed.end()), Listed.end());
        EXPECT_EQ(std::count(Listed.begin(), Listed.end(), C.FailAt), 0);
        EXPECT_EQ(List.Storage.size(), List.Items.size());
        EXPECT_LE(List.Items.size(), List.Capacity);
        std::vector<std::uint32_t> Chained;
        for (TBuffer* B = File->GetMRUHead(); B != nullptr; B = B->Next) Chained.push_back(B->Number);
        std::sort(Chained.begin(), Chained.end());
        EXPECT_EQ(Chained, Listed);

        // And it goes on serving every unit right.
        File->FailAt = 0;
        for (std::uint32_t n = 1; n <= 100; ++n) ASSERT_EQ(Get(*File, n, &Cursor, Forward), TestUnitBytes(n)) << n;
    }
}

TEST_F(BufferCacheEdges, ARemoteTableKeepsNoCache) {
    Table.Remote = true;
    auto File = Open();
    EXPECT_FALSE(File->GetBuffers().has_value());
    EXPECT_FALSE(File->FlushBuffers(false));
    EXPECT_EQ(CodeOf([&] { Get(*File, 1); }), REZEZO_FILECORRUPT);
}

// ---- Transactions ----

TEST_F(BufferCacheEdges, TransactionsKeepChangesUntilCommitOrRollback) {
    Budget(4);
    TMD5Digest Before;
    const Bytes Original = Raw();
    MD5DigestBuffer(Original.data(), Original.size(), Before);
    const auto DirtyFour = [&](TTestUnitFile& File) {
        for (std::uint32_t n = 31; n <= 34; ++n) Put(File, n, Bytes(UnitSize, static_cast<std::uint8_t>(n)));
    };

    // Rollback: the file stays as it was.
    {
        auto File = Open();
        Table.InTransaction = true;
        const TSysCalls Calls = CountCalls(
            [&] {
                File->FreeBuffers();
                File->TrimCache();
                DirtyFour(*File);
            },
            [&] { EXPECT_EQ(Get(*File, 60), TestUnitBytes(60)); });
        EXPECT_EQ(Calls.Writes, 0);
        EXPECT_EQ(File->GetBuffers()->Capacity, 68u);
        EXPECT_EQ(DirtyCount(*File), 4);
        File->FreeBuffers();
        File->TrimCache();
        Table.InTransaction = false;
        const Bytes After = Raw();
        TMD5Digest Digest;
        MD5DigestBuffer(After.data(), After.size(), Digest);
        EXPECT_EQ(Digest, Before);
        EXPECT_EQ(Get(*File, 31), TestUnitBytes(31));
        EXPECT_EQ(File->GetBuffers()->Capacity, 4u);
    }
    // Commit: one write of the run, then back to the configured size.
    {
        auto File = Open();
        Table.InTransaction = true;
        const TSysCalls Calls = CountCalls(
            [&] {
                DirtyFour(*File);
                Get(*File, 60);
                Get(*File, 70);
                EXPECT_EQ(File->GetBuffers()->Items.size(), 6u);
            },
            [&] { EXPECT_TRUE(File->FlushBuffers(false)); });
        EXPECT_EQ(Calls.Writes, 1);
        File->TrimCache();
        Table.InTransaction = false;
        EXPECT_EQ(File->GetBuffers()->Items.size(), 4u);
        EXPECT_EQ(File->GetBuffers()->Capacity, 4u);
        for (std::uint32_t n = 31; n <= 34; ++n) EXPECT_EQ(RawUnit(n), Bytes(UnitSize, static_cast<std::uint8_t>(n)));
        EXPECT_EQ(RawUnit(35), TestUnitBytes(35));
    }
}

// The victim search remembers how far the changed buffers at the chain's
// tail reach. Whatever turns a buffer clean (a write, a kind reloading it)
// or unpins it, a miss still evicts the least recently used clean, unpinned
// buffer: the one a walk of the whole chain from its tail finds.
TEST_F(BufferCacheEdges, TheVictimStaysTheLeastRecentCleanUnpinnedBufferPastAChangedTail) {
    Budget(12);
    auto File = Open();
    std::mt19937 Gen(1117);
    std::vector<TBuffer*> Pinned;
    const auto ExpectedVictim = [&]() -> TBuffer* {
        for (TBuffer* B = File->GetMRUTail(); B != nullptr; B = B->Prev)
            if (!B->Dirty && B->PinCount == 0) return B;
        return nullptr;
    };
    const auto Chain = [&] {
        std::vector<TBuffer*> All;
        for (TBuffer* B = File->GetMRUHead(); B != nullptr; B = B->Next) All.push_back(B);
        return All;
    };
    int Misses = 0, Checked = 0;
    for (int Step = 0; Step < 3000; ++Step) {
        Table.InTransaction = Step % 1000 < 700;
        const std::vector<TBuffer*> Before = Chain();
        std::vector<std::uint32_t> BeforeNumbers;
        for (TBuffer* B : Before) BeforeNumbers.push_back(B->Number);
        const std::uint32_t Number = 1 + Gen() % 100;
        const unsigned Action = Gen() % 10;
        if (Action == 0 && !Before.empty()) {
            Before[Gen() % Before.size()]->Dirty = false;  // as a kind reloading it does
        } else if (Action == 1 && !Pinned.empty()) {
            File->ReleaseBuffer(Pinned.back());
            Pinned.pop_back();
        } else if (Action == 2 && !Table.InTransaction && Pinned.empty()) {
            File->FlushBuffers(false);
        } else {
            const bool Cached = std::any_of(Before.begin(), Before.end(), [&](TBuffer* B) { return B->Number == Number; });
            // The buffer itself is reused for the unit read: note its number.
            TBuffer* Victim = Cached || Before.size() < File->GetBuffers()->Capacity ? nullptr : ExpectedVictim();
            const std::uint32_t VictimNumber = Victim != nullptr ? Victim->Number : 0;
            TBuffer* Buffer = nullptr;
            ASSERT_TRUE(File->GetBuffer(nullptr, 0, Number, false, TReadDirection::None, Buffer));
            if (!Cached) ++Misses;
            if (Victim != nullptr) {
                ++Checked;
                const std::vector<TBuffer*> After = Chain();
                std::vector<std::uint32_t> Gone;
                for (const std::uint32_t N : BeforeNumbers)
                    if (std::none_of(After.begin(), After.end(), [&](TBuffer* A) { return A->Number == N; }))
                        Gone.push_back(N);
                ASSERT_EQ(Gone, std::vector<std::uint32_t>{VictimNumber}) << "step " << Step;
            }
            if (Action < 5) {
                const Bytes Changed(UnitSize, static_cast<std::uint8_t>(Step));
                Buffer->SetData(Changed.data());
            }
            if (Action == 3 && Pinned.size() < 3) Pinned.push_back(Buffer);
            else File->ReleaseBuffer(Buffer);
        }
        // Every buffer from the remembered run's start to the tail is changed.
        bool InRun = false;
        for (TBuffer* B = File->GetMRUHead(); B != nullptr; B = B->Next) {
            InRun = InRun || B == File->GetDirtyTailRun();
            ASSERT_TRUE(!InRun || B->Dirty) << "step " << Step;
        }
        ASSERT_TRUE(File->GetDirtyTailRun() == nullptr || InRun);
    }
    for (TBuffer* B : Pinned) File->ReleaseBuffer(B);
    Table.InTransaction = false;
    // Enough of the misses had a clean victim to choose among changed ones.
    EXPECT_GT(Checked, 200);
    EXPECT_GT(Misses, Checked);
}

// The cache finds a unit by its number in a table beside the ordered list.
// Every way a buffer comes in (a miss, a read-ahead window either way, an
// append) or goes (an eviction, a trim, freeing one or all) keeps the two
// the same, and a read through the table gives the unit's own bytes.
TEST_F(BufferCacheEdges, TheUnitTableAgreesWithTheOrderedListThroughEveryWayInAndOut) {
    Budget(10);
    auto File = Open();
    std::mt19937 Gen(2026);
    std::vector<Bytes> Expected(1);  // by unit number
    for (std::uint32_t n = 1; n <= File->UnitCount; ++n) Expected.push_back(TestUnitBytes(n));
    int Windows = 0, Trims = 0;
    for (int Step = 0; Step < 2000; ++Step) {
        Table.InTransaction = Step % 500 >= 350;
        const unsigned Action = Gen() % 20;
        const std::uint32_t Number = 1 + Gen() % File->UnitCount;
        if (Action < 8) {
            TTestCursor Cursor(1 + Gen() % 8);
            const TReadDirection Direction = Gen() % 2 == 0 ? Forward : Backward;
            const std::size_t Held = File->GetBuffers()->Items.size();
            ASSERT_EQ(Get(*File, Number, &Cursor, Direction), Expected[Number]) << "step " << Step;
            Windows += File->GetBuffers()->Items.size() > Held + 1;
        } else if (Action < 12) {
            Bytes Changed(UnitSize, static_cast<std::uint8_t>(Step));
            Changed[0] = static_cast<std::uint8_t>(Number);
            Put(*File, Number, Changed);
            Expected[Number] = Changed;
        } else if (Action < 14 && File->UnitCount < 400) {
            const std::uint32_t Next = File->UnitCount + 1;
            const Bytes Added(UnitSize, static_cast<std::uint8_t>(Next));
            Put(*File, Next, Added);
            Expected.push_back(Added);
        } else if (Action == 14) {
            File->FreeOneBuffer();
        } else if (Action == 15 && !Table.InTransaction) {
            File->TrimCache();
            ++Trims;
        } else if (Action == 16 && !Table.InTransaction) {
            File->FlushBuffers(false);
            File->WriteHeader(false);
            if (Gen() % 4 == 0) File->FreeBuffers();
        } else {
            ASSERT_EQ(Get(*File, Number), Expected[Number]) << "step " << Step;
        }
        const auto& Items = File->GetBuffers()->Items;
        ASSERT_EQ(File->CountCached(), Items.size()) << "step " << Step;
        ASSERT_TRUE(std::is_sorted(Items.begin(), Items.end(),
                                   [](const TBuffer* A, const TBuffer* B) { return A->Number < B->Number; }))
            << "step " << Step;
        for (TBuffer* B : Items) ASSERT_EQ(File->FindCached(B->Number), B) << "step " << Step;
        const std::uint32_t Probe = 1 + Gen() % (File->UnitCount + 5);
        const bool Listed = std::any_of(Items.begin(), Items.end(), [&](TBuffer* B) { return B->Number == Probe; });
        ASSERT_TRUE(Listed || File->FindCached(Probe) == nullptr) << "step " << Step;
    }
    Table.InTransaction = false;
    // The random walk reached the windows and the trims it is meant to.
    EXPECT_GT(Windows, 50);
    EXPECT_GT(Trims, 20);
}

// A transaction's changed units all stay cached until its end; the trim
// after it gives back the lookup table's room with the buffers.
TEST_F(BufferCacheEdges, TheTrimAfterALargeTransactionShrinksTheUnitTable) {
    Budget(10);
    auto File = Open();
    Table.InTransaction = true;
    for (std::uint32_t n = 1; n <= 2000; ++n) Put(*File, n, Bytes(UnitSize, static_cast<std::uint8_t>(n)));
    ASSERT_EQ(File->CountCached(), 2000u);
    EXPECT_GE(File->GetUnitTableRoom(), 4000u);
    Table.InTransaction = false;
    File->FlushBuffers(false);
    File->TrimCache();
    EXPECT_EQ(File->CountCached(), 10u);
    EXPECT_LE(File->GetUnitTableRoom(), 32u);
    for (std::uint32_t n = 1991; n <= 2000; ++n) EXPECT_EQ(Get(*File, n), Bytes(UnitSize, static_cast<std::uint8_t>(n)));
}

// ---- A run above the write bound ----

// A transaction can grow the cache without limit: a long run goes out in
// writes of at most 64 KB, each of consecutive units, so its work image stays
// bounded too, and the page cache keeps the file in small blocks that a later
// single-page write does not pay for whole.
TEST_F(BufferCache, ALongRunIsWrittenInPiecesOfAtMost64KiB) {
    constexpr std::uint32_t Bound = (64u << 10) / UnitSize;  // units in one write
    constexpr std::uint32_t Count = 3 * Bound + 5;
    Budget(static_cast<std::int32_t>(Count));
    E.MaxTableDataBufferCount = static_cast<std::int32_t>(Count);
    TTestUnitFile File(Table);
    File.CreateUnitFile(Path);
    for (std::uint32_t n = 1; n <= Count; ++n) Put(File, n, TestUnitBytes(n));
    ASSERT_EQ(DirtyCount(File), static_cast<int>(Count));
    const TSysCalls Calls = CountCalls(
        [&] {
            for (const auto& Buffer : File.GetBuffers()->Items) Buffer->Dirty = true;
        },
        [&] { EXPECT_TRUE(File.FlushBuffers(false)); });
    EXPECT_EQ(Calls.Writes, 4);
    EXPECT_EQ(DirtyCount(File), 0);
    File.WriteHeader(false);
    File.CloseFile();
    std::ifstream In(Path, std::ios::binary);
    Bytes All(512 + std::size_t{Count} * UnitSize + 1);
    In.read(reinterpret_cast<char*>(All.data()), static_cast<long>(All.size()));
    ASSERT_EQ(In.gcount(), static_cast<long>(All.size() - 1));
    for (std::uint32_t n : {1u, Bound, Bound + 1, Count}) {
        const auto At = All.begin() + 512 + static_cast<long>(n - 1) * UnitSize;
        EXPECT_EQ(Bytes(At, At + UnitSize), TestUnitBytes(n)) << n;
    }
}

// ---- A write that fails ----

// In a child process whose file-size limit stops the write: the flush
// raises 9218 and keeps the units Dirty; once the limit is raised the next
// flush writes them. The child reports each step through a pipe.
TEST_F(BufferCacheEdges, AFailedFlushLosesNothing) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        close(Pipe[0]);
        std::string Report;
        try {
            signal(SIGXFSZ, SIG_IGN);
            auto File = Open();
            Put(*File, 99, Bytes(UnitSize, 0x99));
            Put(*File, 100, Bytes(UnitSize, 0x10));
            for (std::uint32_t n = 101; n <= 104; ++n) Put(*File, n, Bytes(UnitSize, static_cast<std::uint8_t>(n)));
            rlimit Limit{};
            getrlimit(RLIMIT_FSIZE, &Limit);
            rlimit Low = Limit;
            Low.rlim_cur = static_cast<rlim_t>(File->GetSize() + 50);
            setrlimit(RLIMIT_FSIZE, &Low);
            Report += "code " + std::to_string(CodeOf([&] { File->FlushBuffers(false); })) + "\n";
            Report += "dirty " + std::to_string(DirtyCount(*File)) + "\n";
            setrlimit(RLIMIT_FSIZE, &Limit);
            Report += "flushed " + std::to_string(File->FlushBuffers(false)) + "\n";
            Report += "dirty " + std::to_string(DirtyCount(*File)) + "\n";
            File->WriteHeader(false);
            File->CloseFile();
        } catch (const std::exception& Error) {
            Report += std::string("exception ") + Error.what() + "\n";
        }
        const ssize_t Written = write(Pipe[1], Report.data(), Report.size());
        _exit(Written == static_cast<ssize_t>(Report.size()) ? 0 : 1);
    }
    close(Pipe[1]);
    std::string Report;
    char Chunk[256];
    for (ssize_t Got; (Got = read(Pipe[0], Chunk, sizeof Chunk)) > 0;) Report.append(Chunk, static_cast<std::size_t>(Got));
    close(Pipe[0]);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    EXPECT_EQ(Report, "code 9218\ndirty 6\nflushed 1\ndirty 0\n");
    ASSERT_EQ(Raw().size(), 512u + 104 * UnitSize);
    EXPECT_EQ(RawUnit(98), TestUnitBytes(98));
    EXPECT_EQ(RawUnit(99), Bytes(UnitSize, 0x99));
    EXPECT_EQ(RawUnit(100), Bytes(UnitSize, 0x10));
    EXPECT_EQ(RawUnit(104), Bytes(UnitSize, 104));
    EXPECT_EQ(Open()->UnitCount, 104u);
}

// Appends in a run stay out of the cache and reach the file in whole runs
// of at most 64 KiB; a read of a unit of the run, a flush and the end of the
// run write what is pending, and the file holds the bytes the cache would
// have written for the same appends.
TEST_F(BufferCacheEdges, AnAppendRunWritesTheCachesBytesInWholeRunsBesideIt) {
    const auto AppendAll = [&](TTestUnitFile& File, std::uint32_t Last) {
        for (std::uint32_t n = File.UnitCount + 1; n <= Last; ++n) Put(File, n, TestUnitBytes(n, 5));
    };
    const std::string CachedPath = Dir.file("cached.dat");
    std::filesystem::copy_file(Path, CachedPath);
    {
        TTestUnitFile File(Table);
        File.OpenUnitFile(CachedPath);
        AppendAll(File, 1500);
        File.FlushBuffers(false);
        File.WriteHeader(false);
        File.CloseFile();
    }
    const std::uint32_t PerRun = (64u << 10) / UnitSize;
    auto File = Open();
    File->BeginAppendRun();
    AppendAll(*File, 100 + PerRun);
    EXPECT_EQ(File->CountCached(), 0u) << "appended units stay out of the cache";
    EXPECT_EQ(File->GetSize(), 512 + 100 * std::int64_t{UnitSize}) << "a run is written only once it is full";
    AppendAll(*File, 100 + PerRun + 1);
    EXPECT_EQ(File->GetSize(), 512 + (100 + PerRun) * std::int64_t{UnitSize});
    AppendAll(*File, 1500);
    EXPECT_EQ(File->GetSize(), 512 + (100 + 2 * PerRun) * std::int64_t{UnitSize});
    // The last unit is served as it stands, pinned like a cached one; an
    // earlier one of the pending run is read from the file after the run
    // is written.
    TBuffer* Last = nullptr;
    ASSERT_TRUE(File->GetBuffer(nullptr, 0, 1500, false, TReadDirection::None, Last));
    EXPECT_EQ(Bytes(Last->Data.get(), Last->Data.get() + UnitSize), TestUnitBytes(1500, 5));
    EXPECT_EQ(CodeOf([&] { File->FlushBuffers(false); }), REZEZO_FILECORRUPT) << "a changed unit still held";
    File->ReleaseBuffer(Last);
    EXPECT_EQ(Get(*File, 1450), TestUnitBytes(1450, 5));
    EXPECT_EQ(File->GetSize(), 512 + 1499 * std::int64_t{UnitSize});
    EXPECT_EQ(Cached(*File), std::vector<std::uint32_t>{1450});
    File->EndAppendRun();
    EXPECT_FALSE(File->InAppendRun());
    File->WriteHeader(false);
    File->CloseFile();
    const Bytes Through = [&] {
        std::ifstream In(CachedPath, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(In), {});
    }();
    EXPECT_EQ(Raw().size(), Through.size());
    EXPECT_TRUE(Raw() == Through) << "the same bytes as through the cache";

    // A drop leaves a pending run unwritten, as it leaves changed buffers.
    File = Open();
    File->BeginAppendRun();
    AppendAll(*File, 1503);
    File->FreeBuffers();
    EXPECT_FALSE(File->FlushBuffers(false));
    EXPECT_TRUE(Raw() == Through);
}

// ---- The encrypting kind ----

TEST_F(BufferCache, EncryptedUnitsAreOneChainEachOnDisk) {
    MakeCipherFile(300);
    TMD5Digest Key;
    MD5DigestString("geslo", Key);
    for (std::uint32_t n : {1u, 2u, 150u, 300u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(RawUnit(n), korvex::testing::OracleBlowfishCBC(Key.data(), 16, TestUnitBytes(n)));
    }
    korvex::testing::TTestCipherUnitFile File(Table, "geslo");
    File.OpenUnitFile(Path);
    TTestCursor Cursor(50);
    for (std::uint32_t n = 1; n <= 300; ++n) ASSERT_EQ(Get(File, n, &Cursor, Forward), TestUnitBytes(n)) << n;
}

// A commit journals a changed unit's old bytes from the image its buffer
// keeps. Whatever the cache does (reads, writes, evictions, a write that
// makes room inside a transaction), a kept image is the file's bytes of
// that unit as they are, never the unit's data (these units are
// enciphered on disk), or there is none.
TEST_F(BufferCache, AKeptImageIsTheFilesBytesOfItsUnitOrNothing) {
    MakeCipherFile(100);
    Budget(8);
    korvex::testing::TTestCipherUnitFile File(Table, "geslo");
    File.OpenUnitFile(Path);
    const auto Kept = [&](std::uint32_t Number) -> const std::uint8_t* {
        TBuffer* Buffer = File.FindCached(Number);
        return Buffer == nullptr ? nullptr : File.KeptImage(*Buffer);
    };
    // Every image the cache holds is its unit's bytes on disk.
    const auto CheckAll = [&](const char* Step) {
        SCOPED_TRACE(Step);
        for (const TBuffer* Buffer : File.GetBuffers()->Items)
            if (const std::uint8_t* Image = File.KeptImage(*Buffer))
                EXPECT_EQ(Bytes(Image, Image + UnitSize), RawUnit(Buffer->Number)) << "unit " << Buffer->Number;
    };
    Get(File, 1);
    EXPECT_EQ(Kept(1), nullptr) << "kept before any transaction";
    File.KeepImages(true);
    TTestCursor Cursor(4);
    Get(File, 10, &Cursor, Forward);
    for (std::uint32_t n = 10; n <= 13; ++n) EXPECT_NE(Kept(n), nullptr) << "a read left no image of unit " << n;
    CheckAll("read ahead");

    Put(File, 11, Bytes(UnitSize, 0x11));
    File.FlushBuffers(false);
    ASSERT_NE(Kept(11), nullptr) << "a write left no image";
    CheckAll("written");

    // Evictions give buffers to other units. A unit read or written alone
    // takes its image block in trade for the one its buffer had: each still
    // holds its own unit's bytes.
    for (std::uint32_t n = 40; n <= 60; ++n) Get(File, n);
    for (std::uint32_t n = 53; n <= 60; ++n) EXPECT_NE(Kept(n), nullptr) << "a read alone left no image of unit " << n;
    CheckAll("evicted and reused");
    Put(File, 58, Bytes(UnitSize, 0x58));
    File.FlushBuffers(false);
    ASSERT_NE(Kept(58), nullptr) << "a write alone left no image";
    CheckAll("written alone");
    Get(File, 11);
    CheckAll("read again");

    // A unit written to make room inside a transaction no longer holds
    // what it held before the transaction.
    Table.InTransaction = true;
    for (std::uint32_t n = 61; n <= 68; ++n) Put(File, n, Bytes(UnitSize, static_cast<std::uint8_t>(n)));
    ASSERT_TRUE(File.FreeOneBuffer());
    for (std::uint32_t n = 61; n <= 68; ++n) EXPECT_EQ(Kept(n), nullptr) << "unit " << n << " written early";
    CheckAll("written early");
    Table.InTransaction = false;
    File.FlushBuffers(false);
    CheckAll("committed");
}

}  // namespace
}  // namespace rezezo
