#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_directory_locks.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"

namespace bookmarks_test {
namespace {

using korvex::testing::RawRecordLoader;
using rezezo::TDataCursor;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t BookmarkPhysical = TDataCursor::NoIndex;
constexpr std::int32_t BookmarkRecords = 5000;

Bytes BookmarkOfNumber(std::int32_t Number) {
    Bytes B(4);
    rezezo::PutLittleEndian<std::int32_t>(B.data(), Number);
    return B;
}

// Kolicina integer under the RecordID primary and PoKolicini, not unique,
// holding values that repeat so equal keys run across pages.
class BookmarkTable : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    BookmarkTable() {
        Create("Zaloga", korvex::testing::IntegerFieldDefinition("Kolicina", "PoKolicini", false));
        Cursor = &NewCursor("Zaloga", true);
        Cursor->OpenCursor();
        RawRecordLoader Loader(*Cursor);
        for (std::int32_t i = 0; i < BookmarkRecords; ++i) {
            Bytes Image = Loader.NewImage();
            Loader.SetInteger(Image, 1, (i * 37) % 997);
            Loader.Append(Image, true);
        }
        Cursor->RecalcRange();
    }
    void Use(std::uint8_t Index) {
        Cursor->SetIndexNumber(Index);
        Cursor->RecalcRange();
        Cursor->SetToBegin();
    }
    TDataCursor* Cursor = nullptr;
};

TEST_F(BookmarkTable, IndexBookmarkReturnsAndAfterADeleteStandsOnTheNeighbour) {
    Use(1);
    ASSERT_TRUE(Cursor->SetToRecNo(50));
    const std::int32_t Marked = Cursor->GetPhysicalRecordNumber();
    Bytes Bookmark;
    Cursor->GetBookmark(Bookmark);
    ASSERT_EQ(Bookmark.size(), Cursor->KeyLength());
    Cursor->MoveBy(100);
    ASSERT_NE(Cursor->GetPhysicalRecordNumber(), Marked);
    EXPECT_TRUE(Cursor->SetToBookmark(Bookmark, false));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), Marked);
    EXPECT_EQ(Cursor->GetCurrentRecord().Number, std::uint32_t(Marked));

    // The record after it in key order is where a miss must land.
    Bytes Buffer(Cursor->GetRecordSize());
    ASSERT_EQ(Cursor->GetNextRecord(Buffer.data()), 0);
    const std::int32_t Next = Cursor->GetPhysicalRecordNumber();

    RawRecordLoader(*Cursor).Delete(std::uint32_t(Marked), true);
    Cursor->RecalcRange();
    Cursor->MoveBy(100);
    EXPECT_FALSE(Cursor->SetToBookmark(Bookmark, false));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), Next);
    EXPECT_EQ(Cursor->GetCurrentRecord().Number, std::uint32_t(Next));
    Cursor->MoveBy(-20);
    EXPECT_TRUE(Cursor->SetToBookmark(Bookmark, true));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), Next);
}

TEST_F(BookmarkTable, PhysicalBookmarksAreRecordNumbers) {
    Use(BookmarkPhysical);
    ASSERT_EQ(Cursor->KeyLength(), 4);
    Cursor->ReadRecordByNumber(7);
    Bytes Bookmark;
    Cursor->GetBookmark(Bookmark);
    EXPECT_EQ(Bookmark, BookmarkOfNumber(7));

    RawRecordLoader(*Cursor).Delete(7, true);
    Cursor->RecalcRange();
    Cursor->ReadRecordByNumber(100);
    EXPECT_FALSE(Cursor->SetToBookmark(Bookmark, false));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 8);
    EXPECT_EQ(Cursor->GetCurrentRecord().Number, 8u);
    Cursor->ReadRecordByNumber(100);
    EXPECT_TRUE(Cursor->SetToBookmark(Bookmark, true));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 8);
    EXPECT_TRUE(Cursor->SetToBookmark(BookmarkOfNumber(12), false));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 12);

    struct CompareCase {
        std::int32_t A, B;
        int Expected;
    };
    for (const CompareCase& C : {CompareCase{7, 12, -1}, CompareCase{12, 7, 1}, CompareCase{9, 9, 0},
                                 CompareCase{-1, 2, -1}}) {
        EXPECT_EQ(Cursor->CompareBookmarks(BookmarkOfNumber(C.A), BookmarkOfNumber(C.B)), C.Expected)
            << C.A << " against " << C.B;
    }
}

TEST_F(BookmarkTable, WithoutAnEntryTheBookmarkIsZerosAndClearZeroes) {
    Use(1);
    Cursor->SetToRecNo(3);
    Bytes Bookmark;
    Cursor->GetBookmark(Bookmark);
    EXPECT_NE(Bookmark, Bytes(Cursor->KeyLength(), 0));
    Cursor->ClearBookmark(Bookmark);
    EXPECT_EQ(Bookmark, Bytes(Cursor->KeyLength(), 0));
    Cursor->SetRangeStartKey(Bytes(Cursor->KeyLength(), 0xFF).data());
    Cursor->SetRangeEndKey(Bytes(Cursor->KeyLength(), 0xFF).data());
    Cursor->ActivateRange();
    Cursor->RecalcRange();
    Cursor->SetToBegin();
    Cursor->GetBookmark(Bookmark);
    EXPECT_EQ(Bookmark, Bytes(Cursor->KeyLength(), 0));
}

TEST_F(BookmarkTable, ABookmarkOfAnotherLengthIsNotFoundAndMovesNothing) {
    for (std::uint8_t Index : {std::uint8_t(1), BookmarkPhysical}) {
        Use(Index);
        Cursor->MoveBy(30);
        const std::int32_t Before = Cursor->GetPhysicalRecordNumber();
        Bytes Whole;
        Cursor->GetBookmark(Whole);
        // On the heap and exactly three bytes: a read past them is caught.
        Bytes Short(Whole.begin(), Whole.begin() + 3);
        for (bool Nearest : {false, true}) {
            EXPECT_FALSE(Cursor->SetToBookmark(Short, Nearest)) << int(Index) << " nearest " << Nearest;
            EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), Before);
        }
        Bytes Long = Whole;
        Long.push_back(0);
        EXPECT_FALSE(Cursor->SetToBookmark(Long, false));
        EXPECT_NE(Cursor->CompareBookmarks(Short, Whole), 0);
    }
}

// 20 sample records written by Shared (open, not exclusive) under its write
// lock; the bookmark of the sixth, on which Shared then stands.
Bytes BookmarkOfTheSixth(TDataCursor& Shared) {
    Shared.BeginWrite();
    RawRecordLoader Loader(Shared);
    for (std::int32_t i = 1; i <= 20; ++i) {
        Bytes Image = Loader.NewImage();
        Loader.SetString(Image, 1, "Artikel " + std::to_string(i));
        Loader.SetInteger(Image, 2, i);
        Loader.Append(Image, true);
    }
    Shared.FlushBuffers(false, false);
    Shared.EndWrite();
    Shared.RecalcRange();
    Shared.SetToBegin();
    Shared.MoveBy(5);
    Bytes Bookmark;
    Shared.GetBookmark(Bookmark);
    return Bookmark;
}

// Sifra under a unique index over many small pages, the even numbers
// 2..2 x LookupRecords appended out of order: the lookups by key that a
// sale makes, each standing on a leaf copied from the cache.
constexpr std::int32_t LookupRecords = 3000;

class KeyLookupTable : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    KeyLookupTable() {
        Create("Artikli", korvex::testing::IntegerFieldDefinition("Sifra", "PoSifri", true));
        Cursor = &Shared();
        RawRecordLoader Loader(*Cursor);
        for (std::int32_t i = 0; i < LookupRecords; ++i) {
            Bytes Image = Loader.NewImage();
            Loader.SetInteger(Image, 1, 2 * ((i * 7919) % LookupRecords) + 2);
            Loader.Append(Image, true);
        }
        Cursor->FlushBuffers(false, false);
        Cursor->RecalcRange();
    }
    TDataCursor& Shared() {
        TDataCursor& C = NewCursor("Artikli", false);
        C.OpenCursor();
        C.SetIndexNumber(1);
        C.RecalcRange();
        return C;
    }
    // The bookmark of key Value on C's index.
    static Bytes KeyOf(TDataCursor& C, std::int32_t Value) {
        auto Probe = C.Table()->AllocRecord();
        C.ClearRecord(*Probe);
        C.PutField(1, *Probe, &Value);
        Bytes Key(TDataCursor::KeyImageSize, 0);
        C.BuildKey(*Probe, Key.data());
        Key.resize(C.KeyLength());
        return Key;
    }
    // The key of the record C stands on, read from the record.
    static std::int32_t Standing(TDataCursor& C) {
        auto Record = C.Table()->AllocRecord();
        if (C.GetCurRecord(*Record, false) != 0) return -1;
        std::int32_t Value = 0;
        bool IsNull = true;
        C.GetField(1, *Record, &Value, IsNull);
        return Value;
    }
    static std::int32_t NextKey(TDataCursor& C) {
        Bytes Buffer(C.GetRecordSize());
        if (C.GetNextRecord(Buffer.data()) != 0) return -1;
        return Standing(C);
    }
    TDataCursor* Cursor = nullptr;
};

// Each lookup stands on its own leaf: the record read, the step after it
// and the found flag all come from the leaf of this search, never from the
// page the cursor stood on before.
TEST_F(KeyLookupTable, EachLookupStandsOnTheLeafOfItsKey) {
    constexpr std::int32_t Last = 2 * LookupRecords;
    struct Case {
        std::int32_t Value;
        bool Nearest;
        bool Found;
        std::int32_t Stands;  // the key stood on; -1: none
        std::int32_t Next;    // the key a step further; -1: the end
    };
    const Case Cases[] = {
        {Last - 200, false, true, Last - 200, Last - 198}, {2, false, true, 2, 4},
        {1001, false, false, 1002, 1004},                  {Last, false, true, Last, -1},
        {1501, true, true, 1502, 1504},                    {1, true, true, 2, 4},
        {Last / 2, false, true, Last / 2, Last / 2 + 2},   {Last + 1, false, false, -1, -1},
        {4000, false, true, 4000, 4002},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Value) + (C.Nearest ? " nearest" : ""));
        EXPECT_EQ(Cursor->SetToBookmark(KeyOf(*Cursor, C.Value), C.Nearest), C.Found);
        EXPECT_EQ(Standing(*Cursor), C.Stands);
        if (C.Stands > 0) EXPECT_EQ(NextKey(*Cursor), C.Next);
    }
}

// A key another cursor adds between two lookups is found by the next one,
// and a key it deletes is not: nothing of the earlier search is reused.
TEST_F(KeyLookupTable, ALookupSeesWhatAnotherCursorChanged) {
    TDataCursor& Writer = Shared();
    ASSERT_TRUE(Cursor->SetToBookmark(KeyOf(*Cursor, 1000), false));
    ASSERT_FALSE(Cursor->SetToBookmark(KeyOf(*Cursor, 1001), false));
    auto Record = Writer.Table()->AllocRecord();
    Writer.ClearRecord(*Record);
    const std::int32_t Added = 1001;
    Writer.PutField(1, *Record, &Added);
    Writer.AppendRecord(*Record, false, true, false, false, false);
    EXPECT_TRUE(Cursor->SetToBookmark(KeyOf(*Cursor, 1001), false));
    EXPECT_EQ(Standing(*Cursor), 1001);
    EXPECT_EQ(NextKey(*Cursor), 1002);
    ASSERT_TRUE(Writer.SetToBookmark(KeyOf(Writer, 1000), false));
    ASSERT_EQ(Writer.GetCurRecord(*Record, false), 0);
    Writer.DeleteRecord(*Record, true);
    EXPECT_FALSE(Cursor->SetToBookmark(KeyOf(*Cursor, 1000), false));
    EXPECT_EQ(Standing(*Cursor), 1001);
}

// A shared cursor: the read the caller began with its strict BeginRead ends
// in SetToBookmark, and the table's read-lock flag with it.
TEST(BookmarkReadHeld, SetToBookmarkEndsTheReadItsCallerBegan) {
    korvex::testing::TCursorFixture Fixture;
    Fixture.Create("Kasa");
    TDataCursor& Shared = Fixture.NewCursor("Kasa", false);
    Shared.OpenCursor();
    const Bytes Bookmark = BookmarkOfTheSixth(Shared);
    const auto Flags = [&] { return Shared.Table()->Locks.TableLocks->LockFlags; };
    Shared.StrictBeginRead();
    ASSERT_EQ(Flags(), rezezo::TDataTableLocks::ReadLocked);
    EXPECT_TRUE(Shared.SetToBookmark(Bookmark, false, true));
    EXPECT_EQ(Flags(), 0);
    Bytes Short(Bookmark.begin(), Bookmark.begin() + 3);
    Shared.StrictBeginRead();
    EXPECT_FALSE(Shared.SetToBookmark(Short, false, true));
    EXPECT_EQ(Flags(), 0) << "also when the bookmark is not found";
}

// The same read against another process: while the caller's strict read
// holds the table's read lock the peer cannot write; SetToBookmark with
// ReadHeld ends that read, found or not, and the peer's write goes through.
TEST(BookmarkReadHeld, PeerWritesOnceSetToBookmarkEndsTheRead) {
    constexpr std::uint16_t Retries = 3;
    constexpr std::uint16_t Wait = 10;
    using K = korvex::testing::TCursorCommand;
    korvex::testing::TLockTestEngine Started(Retries, Wait);
    korvex::testing::TempDir Folder;
    const std::string Path = Folder.path().string() + "/";
    // Forked while no file of the folder is open.
    korvex::testing::TLockPeer Peer(Path, Retries, Wait, &korvex::testing::MakeCursorExtension);
    korvex::testing::TLockSession Me(Path, Retries, Wait, &korvex::testing::MakeCursorExtension);
    ASSERT_EQ(CursorDo(Me, K::Strict, 0, 1), korvex::testing::Done());
    {
        TDataCursor Maker(*Me.EngineDirectory(), false);
        Maker.SetTableName("Kasa");
        Maker.Exclusive = true;
        rezezo::TTableDefinition Definition = korvex::testing::SampleDefinition();
        Maker.CreateTable(Definition);
    }
    TDataCursor Shared(*Me.EngineDirectory(), false);
    Shared.SetTableName("Kasa");
    Shared.OpenCursor();
    const Bytes Bookmark = BookmarkOfTheSixth(Shared);
    ASSERT_EQ(CursorDo(Peer, K::Open, 0, 0, "Kasa"), korvex::testing::Done(0));

    const Bytes Short(Bookmark.begin(), Bookmark.begin() + 3);
    for (const bool Whole : {true, false}) {
        SCOPED_TRACE(Whole ? "a bookmark found" : "a bookmark of another length");
        Shared.StrictBeginRead();
        EXPECT_EQ(CursorDo(Peer, K::BeginWrite), korvex::testing::Failed(rezezo::REZEZO_WRITELOCK));
        EXPECT_EQ(Shared.SetToBookmark(Whole ? Bookmark : Short, false, true), Whole);
        EXPECT_EQ(CursorDo(Peer, K::BeginWrite), korvex::testing::Done());
        EXPECT_EQ(CursorDo(Peer, K::EndWrite), korvex::testing::Done());
    }
    EXPECT_EQ(Peer.Quit(), 0);
}

}  // namespace
}  // namespace bookmarks_test
