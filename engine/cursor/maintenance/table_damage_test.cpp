/*
 * Checks that damage written straight into a table's files shows up at exactly the places where
 * the engine reads it. The fixture builds a five-record table with a memo, a unique index and a
 * word index, then closes it. A test notes the sound state, patches the closed files through
 * TableDamage, and reopens the table through Inspect to compare. The table has to be closed
 * between those steps, because patches go to the files and not to an open cursor. The suite runs
 * on a plain and on an encrypted copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"

namespace table_damage_test {
namespace {

using korvex::testing::TableDamage;
using rezezo::TDataCursor;
using Counter = TableDamage::TCounter;
using BlockField = TableDamage::TBlockField;

constexpr int DmgNaziv = 1;
constexpr int DmgZaloga = 2;
constexpr int DmgOpis = 3;
// Several expectations depend on this count, such as record 6 being the first one refused and two
// deletions leaving 3.
constexpr std::uint32_t DmgRecords = 5;
constexpr const char* DmgTable = "Poskodba";
constexpr const char* DmgPassword = "Skrivnost";

// Naziv string 20 in the word index, Zaloga integer under the unique
// PoZalogi, Opis memo; pages of 1024, blocks of 512.
rezezo::TTableDefinition DamageDefinition(bool Encrypted) {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Fields = {korvex::testing::CursorField(DmgNaziv, "Naziv", rezezo::TypeString, 0, 20),
                korvex::testing::CursorField(DmgZaloga, "Zaloga", rezezo::TypeInteger),
                korvex::testing::CursorField(DmgOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[1] = korvex::testing::CursorIndex("PoZalogi", {DmgZaloga}, true);
    D.IndexCount = 1;
    // The word index has a slot of its own and an empty name. IndexCount above stays 1, so it
    // counts PoZalogi alone.
    D.Indexes[TDataCursor::TextIndexNumber] = korvex::testing::CursorIndex("", {DmgNaziv}, false);
    D.Encrypted = Encrypted;
    if (Encrypted) D.Password = DmgPassword;
    return D;
}

// Each case on a plain and on an encrypted copy: what a patch names is
// read back through the engine, which deciphers on its own.
class TableDamagePatches : public korvex::testing::TCursorFixture, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Create(DmgTable, DamageDefinition(GetParam()));
        // The session gets the password before the cursor below opens the encrypted table.
        if (GetParam()) session().AddPassword(DmgPassword);
        TDataCursor& Cursor = NewCursor(DmgTable, true);
        Cursor.OpenCursor();
        korvex::testing::RawRecordLoader Loader(Cursor);
        for (std::uint32_t i = 1; i <= DmgRecords; ++i) {
            auto Image = Loader.NewImage();
            Loader.SetString(Image, DmgNaziv, "izdelek " + std::to_string(i));
            // The values 10, 20, 30, 40 and 50 are all different, as the unique index on this
            // field requires.
            Loader.SetInteger(Image, DmgZaloga, std::int32_t(10 * i));
            // Record 2 holds a memo of three blocks.
            std::vector<korvex::testing::TLoaderBlob> Blobs;
            // A block of 512 bytes with an 18-byte header has room for at most 494, so two blocks
            // hold no more than 988 of the 1000 bytes and a third is needed.
            if (i == 2) Blobs.push_back({DmgOpis, std::vector<std::uint8_t>(1000, 'm')});
            const std::uint32_t Number = Loader.Append(Image, Blobs, true);
            // The words can only be added after the append, because they are filed under the
            // number that Append returned.
            korvex::testing::AddRecordWordsOf(Cursor, Number);
        }
        // The cursor is closed and destroyed before the directory drops its unused tables, so the
        // patches that follow meet files that no cursor has open and the next open reads them
        // afresh.
        Cursor.CloseCursor();
        delete &Cursor;
        directory().CloseUnusedTables();
    }
    TableDamage Damage() { return TableDamage(folder().path(), DmgTable, GetParam() ? DmgPassword : ""); }

    // Look runs on the table opened exclusively for repair, so that no
    // damage stops the open.
    void Inspect(const std::function<void(TDataCursor&)>& Look) {
        {
            // The inner scope destroys the cursor before CloseUnusedTables runs. A failed ASSERT
            // inside Look returns from Look alone, so the table is still closed, but the test then
            // carries on.
            TDataCursor Cursor(directory(), false);
            Cursor.SetTableName(DmgTable);
            Cursor.Exclusive = true;
            Cursor.RepairMode = true;
            Cursor.OpenCursor();
            Look(Cursor);
            Cursor.CloseCursor();
        }
        directory().CloseUnusedTables();
    }
    // Returns a copy of the image, since the buffer goes back to the cursor before the caller
    // looks at the bytes.
    static std::vector<std::uint8_t> Stored(TDataCursor& Cursor, std::uint32_t Number) {
        rezezo::TRecord* Record = nullptr;
        EXPECT_TRUE(Cursor.GetRecordBuffer(Number, Record, false));
        std::vector<std::uint8_t> Image(Record->Data.get(), Record->Data.get() + Record->DataSize);
        Cursor.ReleaseRecordBuffer(Record);
        return Image;
    }
    // Record n is found at index n - 1, so After[2] in the test below is record 3.
    std::vector<std::vector<std::uint8_t>> AllRecords() {
        std::vector<std::vector<std::uint8_t>> All;
        Inspect([&](TDataCursor& C) {
            for (std::uint32_t n = 1; n <= DmgRecords; ++n) All.push_back(Stored(C, n));
        });
        return All;
    }
};

// Copies the bytes in the machine's own order, which agrees with the little-endian words of the
// files on a little-endian machine. The caller must keep At + 4 within the image.
std::uint32_t DmgWord(const std::vector<std::uint8_t>& Image, std::size_t At) {
    std::uint32_t Value = 0;
    std::memcpy(&Value, Image.data() + At, 4);
    return Value;
}

// The expected images are built by hand from the sound ones and compared whole, so a patch that
// also touched a neighbouring byte would fail as surely as one that missed.
TEST_P(TableDamagePatches, RecordPatchesLandOnTheFieldsTheyName) {
    const auto Before = AllRecords();
    std::uint16_t Naziv = 0, Zaloga = 0, Opis = 0;
    Inspect([&](TDataCursor& C) {
        // NullOffset is the position of the field's null flag. The value starts one byte later,
        // which is where the extra 1 in the offsets below comes from.
        Naziv = C.GetFieldDesc(DmgNaziv)->NullOffset();
        Zaloga = C.GetFieldDesc(DmgZaloga)->NullOffset();
        Opis = C.GetFieldDesc(DmgOpis)->NullOffset();
    });
    TableDamage D = Damage();
    const std::vector<std::uint8_t> Hash = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    D.SetStatus(3, 3);
    D.SetLink(3, 77);
    D.SetRecordID(4, 99);
    D.SetHash(1, Hash);
    D.SetNullFlag(5, DmgZaloga, 0);
    D.SetFieldBytes(1, DmgNaziv, 2, {'X', 'Y'});
    D.SetFieldWord(2, DmgOpis, 4, 4242);
    EXPECT_EQ(D.RecordID(4), 99u);
    EXPECT_EQ(D.FieldWord(2, DmgOpis, 4), 4242u);

    auto After = Before;
    After[2][0] = 3;
    // The link takes bytes 1 to 4, low byte first, so 77 is one byte and three zeros. The record
    // ID follows in bytes 5 to 8 and the hash from byte 9.
    After[2][1] = 77, After[2][2] = After[2][3] = After[2][4] = 0;
    After[3][5] = 99, After[3][6] = After[3][7] = After[3][8] = 0;
    std::copy(Hash.begin(), Hash.end(), After[0].begin() + 9);
    After[4][Zaloga] = 0;
    // Value byte 2 lies at the flag's offset + 1 + 2, hence Naziv + 3.
    After[0][Naziv + 3] = 'X', After[0][Naziv + 4] = 'Y';
    // 4242 is 16 * 256 + 146, so the bytes are 146, 16, 0, 0. They start at the flag's offset + 1
    // + 4.
    After[1][Opis + 5] = 4242 % 256, After[1][Opis + 6] = 4242 / 256, After[1][Opis + 7] = After[1][Opis + 8] = 0;
    // Without a real difference here, the comparison below would also pass if no patch had been
    // written.
    ASSERT_NE(After, Before);
    EXPECT_EQ(AllRecords(), After);
    for (std::uint32_t n = 1; n <= DmgRecords; ++n) EXPECT_EQ(D.RecordImage(n), After[n - 1]) << n;
}

TEST_P(TableDamagePatches, BlockPageAndHeaderPatchesLandWhereTheEngineReadsThem) {
    std::uint32_t First = 0, Root = 0;
    Inspect([&](TDataCursor& C) {
        // The memo's value in the record begins with the number of its first block, right behind
        // the null flag.
        First = DmgWord(Stored(C, 2), C.GetFieldDesc(DmgOpis)->NullOffset() + 1);
        Root = C.Table()->GetIndexRootPage(1);
    });
    ASSERT_GT(First, 0u);
    TableDamage D = Damage();
    // The memo is the only BLOB and fills three blocks, so the last one is First + 2; with First
    // at 1 the count is 3.
    ASSERT_EQ(D.BlockCount(), First + 2);
    const std::uint32_t Second = D.Block(First, BlockField::Next);
    ASSERT_EQ(D.Block(Second, BlockField::Previous), First);
    ASSERT_EQ(D.Block(First, BlockField::Total), 1000u);
    ASSERT_EQ(D.Root(1), Root);
    // Taken before the patch, so the page can later be compared whole.
    const auto RootImage = D.PageImage(Root);

    D.SetBlock(First, BlockField::Total, 900);
    D.SetBlock(First, BlockField::Used, 7);
    D.SetBlock(Second, BlockField::Previous, 5);
    D.SetBlock(Second, BlockField::Next, 9);
    D.SetBlock(Second, BlockField::BlobID, 31);
    D.SetPageBytes(Root, rezezo::index_page_layout::PrevPage, {6, 0, 0, 0});
    D.SetCounter(Counter::LastRecordID, 3);
    D.SetCounter(Counter::LastAutoInc, 8);
    D.SetCounter(Counter::RecordCount, 10);
    D.SetCounter(Counter::NextRecord, 0xFFFFFFFF);
    D.SetDescriptorWord(DmgZaloga, rezezo::field_descriptor_layout::PhysicalSize, 2);
    EXPECT_EQ(D.Counter(Counter::RecordCount), 10u);
    auto Expected = RootImage;
    // Setting the low byte is enough only because the other three bytes of the link were already
    // zero in the root page.
    Expected[rezezo::index_page_layout::PrevPage] = 6;
    EXPECT_EQ(D.PageImage(Root), Expected);

    Inspect([&](TDataCursor& C) {
        rezezo::TBlock* Block = nullptr;
        ASSERT_TRUE(C.GetBlobBlock(First, Block));
        EXPECT_EQ(Block->GetBlobSize(), 900u);
        EXPECT_EQ(Block->GetDataSize(), 7u);
        C.ReleaseBlobBlock(Block);
        ASSERT_TRUE(C.GetBlobBlock(Second, Block));
        EXPECT_EQ(Block->GetPrevBlock(), 5u);
        EXPECT_EQ(Block->GetNextBlock(), 9u);
        EXPECT_EQ(Block->GetBlobID(), 31u);
        C.ReleaseBlobBlock(Block);
        C.SetIndexNumber(1);
        rezezo::TPage* Page = nullptr;
        ASSERT_TRUE(C.GetIndexPage(Root, Page));
        EXPECT_EQ(Page->GetPrevPage(), 6u);
        C.ReleaseIndexPage(Page);
        rezezo::TDataTable& T = *C.Table();
        EXPECT_EQ(T.GetLastRecordID(), 3u);
        EXPECT_EQ(T.GetLastAutoInc(), 8u);
        EXPECT_EQ(T.GetRecordCount(), 10u);
        // The header stores the number of the next record, so the physical count is one less:
        // 0xFFFFFFFF gives 0xFFFFFFFE.
        EXPECT_EQ(T.GetPhysicalRecordCount(), 0xFFFFFFFEu);
        EXPECT_EQ(C.GetFieldDesc(DmgZaloga)->PhysicalSize(), 2u);
    });

    // The index header, enciphered whole in an encrypted table.
    D.SetRoot(1, 99);
    D.SetIndexHeaderWord(rezezo::index_header_layout::FirstFreePage, 77);
    EXPECT_EQ(D.Root(1), 99u);
    Inspect([&](TDataCursor& C) {
        EXPECT_EQ(C.Table()->GetIndexRootPage(1), 99u);
        EXPECT_EQ(C.Table()->GetFreeIndexPage(), 77u);
        // The root beside the patched one must still agree, which shows that enciphering the whole
        // header again kept its other words.
        EXPECT_EQ(C.Table()->GetIndexRootPage(0), D.Root(0));
    });
}

TEST_P(TableDamagePatches, KeysAndWordsLeaveOneIndexAndRecordsTheFreeChain) {
    const auto Entries = [&] {
        std::vector<std::string> Lines;
        Inspect([&](TDataCursor& C) {
            C.SetIndexNumber(0);
            Lines = korvex::testing::TextIndexEntries(C);
        });
        return Lines;
    };
    // Builds the key from the stored record for the selected index and looks it up together with
    // the record number. A record that can't be read leaves Present false.
    const auto Keyed = [&](std::uint8_t Index, std::uint32_t Number) {
        bool Present = false;
        Inspect([&](TDataCursor& C) {
            C.SetIndexNumber(Index);
            rezezo::TRecord* Record = nullptr;
            ASSERT_TRUE(C.GetRecordBuffer(Number, Record));
            std::vector<std::uint8_t> Key(TDataCursor::KeyImageSize);
            C.BuildKey(*Record, Key.data());
            C.ReleaseRecordBuffer(Record);
            Present = C.KeyPresent(Key.data(), Number);
        });
        return Present;
    };
    const auto Words = Entries();
    ASSERT_TRUE(Keyed(1, 3) && Keyed(0, 3));

    TableDamage::RemoveKey(directory(), DmgTable, 1, 3);
    EXPECT_FALSE(Keyed(1, 3));
    // The same record in another index, another record in the same index and the word entries must
    // all be untouched.
    EXPECT_TRUE(Keyed(0, 3));
    EXPECT_TRUE(Keyed(1, 2));
    EXPECT_EQ(Entries(), Words);
    // A key that is gone cannot be removed again: the damage would be none.
    EXPECT_THROW(TableDamage::RemoveKey(directory(), DmgTable, 1, 3), std::runtime_error);

    const std::string Gone = "1 IZDELEK 4 @4";
    ASSERT_NE(std::find(Words.begin(), Words.end(), Gone), Words.end()) << ::testing::PrintToString(Words);
    TableDamage::RemoveWord(directory(), DmgTable, DmgNaziv, "IZDELEK", 4);
    auto Left = Words;
    // The ASSERT above guarantees that find succeeds here; erasing end() would be undefined.
    Left.erase(std::find(Left.begin(), Left.end(), Gone));
    EXPECT_EQ(Entries(), Left);

    TableDamage D = Damage();
    D.MarkDeleted(2);
    // Record 2 was freed first and ends the chain with link 0. Record 5 then links to 2 and
    // becomes the head, so the chain runs 5, 2, 0.
    D.MarkDeleted(5);
    EXPECT_EQ(D.Counter(Counter::RecordCount), DmgRecords - 2);
    Inspect([&](TDataCursor& C) {
        EXPECT_EQ((C.Table()->DataFile.GetDataHeader().Get<std::uint32_t, rezezo::data_header_layout::FirstFreeRecord>()),
                  5u);
        const auto Five = Stored(C, 5), Two = Stored(C, 2);
        EXPECT_EQ(Five[0], rezezo::record_layout::StatusDeleted);
        EXPECT_EQ(DmgWord(Five, 1), 2u);
        EXPECT_EQ(Two[0], rezezo::record_layout::StatusDeleted);
        EXPECT_EQ(DmgWord(Two, 1), 0u);
    });
    // The keys stay.
    EXPECT_TRUE(Keyed(1, 5));
}

TEST_P(TableDamagePatches, PatchesOutsideTheFilesAreRefused) {
    TableDamage D = Damage();
    const auto Before = AllRecords();
    // Record 6 passes the argument checks and is refused when the file is read, hence
    // runtime_error. The out_of_range and invalid_argument cases below are stopped by checks on
    // the arguments themselves.
    EXPECT_THROW(D.SetRecordID(DmgRecords + 1, 1), std::runtime_error);
    EXPECT_THROW(D.SetStatus(0, 1), std::out_of_range);
    EXPECT_THROW(D.SetBlock(D.BlockCount() + 1, BlockField::Next, 1), std::runtime_error);
    // 1020 + 5 is 1025, one byte past a page of 1024.
    EXPECT_THROW(D.SetPageBytes(1, 1020, {1, 2, 3, 4, 5}), std::out_of_range);
    EXPECT_THROW(D.SetDescriptorWord(4, 0, 1), std::out_of_range);
    EXPECT_THROW(D.SetHash(1, {1, 2}), std::invalid_argument);
    EXPECT_EQ(AllRecords(), Before);
    if (GetParam()) {
        // Without a password there is no key to decipher with, so the constructor itself refuses.
        EXPECT_THROW(TableDamage(folder().path(), DmgTable), std::logic_error);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, TableDamagePatches, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace table_damage_test
