// The readers of old table files and the test writer that makes them: the
// writer pinned by hand-written fixtures, the readers by round trips
// through the writer and by damaged bytes that must raise their codes.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/maintenance/old_table_readers.h"
#include "engine/cursor/maintenance/old_table_writer_testsupport.h"

namespace {

using namespace korvex::testing;
using namespace rezezo;

// The path comes from the place of this source file at build time, so the hex fixtures are found
// whatever directory the tests run from, as long as the source tree is still there.
const std::filesystem::path OldFixtures = std::filesystem::path(__FILE__).parent_path() / "testdata";
const TOldTableName OldName{"Baza", "Stari"};

// The table the v3 data fixture spells out.
TOldTableSpec FixtureDataSpec(const std::string& Password) {
    // The hex fixtures hold these values byte for byte. A change to any of them, or to the order
    // of fields or records, needs the same change in both the plain and the encrypted fixture.
    TOldTableSpec S;
    S.Version = 3;
    S.ChangeCounter = 7;
    S.BlobBlockSize = 1020;
    S.LastUpdated = 45000.0;
    S.Description = "Stari";
    S.UserMajorVersion = 1;
    S.UserMinorVersion = 2;
    S.Password = Password;
    S.Fields = {{1, "Id", "Koda", TypeInteger, 0, 0, 0, 0, true, 0, "", "", "0"},
                {2, "Naziv", "Ime", TypeString, 0, 5, 0, 0, false, 0, "", "", "x"}};
    // The two records cover different cases. "Kruh" leaves one of the five characters of its field
    // unused, while "Mleko" fills it. The second record is marked deleted and has no value for its
    // first field, so the deleted mark and a null are pinned too.
    S.Records = {{false, 1, {OldValueInt32(10), OldValueString("Kruh", 5)}},
                 {true, 2, {std::nullopt, OldValueString("Mleko", 5)}}};
    // With the index switched off, the index bytes come back empty, which the fixture test checks.
    // The index header test switches it on again for its own copy.
    S.WriteIndex = false;
    return S;
}

TEST(OldTableWriter, DataFilesMatchTheHandWrittenFixtures) {
    for (const std::string Password : {"", "geslo"}) {
        SCOPED_TRACE(Password);
        const TOldTableFiles Files = TOldTableWriter(FixtureDataSpec(Password)).Build();
        const auto Expected =
            ReadHexFixture(Password.empty() ? "old_v3_data.hex" : "old_v3_data_encrypted.hex", OldFixtures);
        // The sizes are compared first and stop the test when they differ, because the loop below
        // indexes both byte arrays up to the expected size. Comparing byte by byte then names the
        // first position that differs.
        ASSERT_EQ(Files.Data.size(), Expected.size());
        for (std::size_t i = 0; i < Expected.size(); ++i) ASSERT_EQ(Files.Data[i], Expected[i]) << "byte " << i;
        EXPECT_TRUE(Files.Index.empty());
        EXPECT_TRUE(Files.Blob.empty()) << "no BLOB fields, no BLOB file";
    }
}

TEST(OldTableWriter, IndexHeaderMatchesTheHandWrittenFixture) {
    // The index test reuses the fixture table and changes only what an index file needs. The
    // secondary lists its key fields as 2, 1, against the order of the fields, so a writer that
    // sorted them would not match the fixture.
    TOldTableSpec S = FixtureDataSpec("");
    S.Version = 5;
    S.WriteIndex = true;
    S.Primary = {"", 5, false, false, true, 0, {1}};
    S.Secondaries = {{"PoNazivu", 7, false, true, false, 3, {2, 1}}};
    const TOldTableFiles Files = TOldTableWriter(S).Build();
    ASSERT_EQ(Files.Index.size(), 4096u) << "a version-5 header without a parameter chain";
    const auto Expected = ReadHexFixture("old_v5_index_header_200.hex", OldFixtures);
    ASSERT_EQ(Expected.size(), 200u);
    // Only the first 200 of the 4096 bytes are compared. Definitions start at byte 14 and take 120
    // bytes each, so this covers the whole primary definition up to byte 134 and the first 66
    // bytes of the secondary, which include its key field numbers from its byte 54 on.
    EXPECT_EQ(std::vector<std::uint8_t>(Files.Index.begin(), Files.Index.begin() + 200), Expected);
}

TEST(OldTableFormat, OffsetsBecomeBlockNumbers) {
    // Blocks are numbered from 1 after a 512-byte file header, and offset 0 stays 0, meaning no
    // block. Offset 1532 with blocks of 1020 gives (1532 - 512) / 1020 + 1 = 2, and 512 + 7 * 64
    // with blocks of 64 gives 8.
    const struct {
        std::uint32_t Offset, BlockSize, Block;
    } Cases[] = {{0, 1020, 0}, {512, 1020, 1}, {1532, 1020, 2}, {2552, 1020, 3}, {512 + 7 * 64, 64, 8}};
    for (const auto& C : Cases) EXPECT_EQ(OldOffsetToBlock(C.Offset, C.BlockSize), C.Block) << C.Offset;
}

// ---- Readers, with a started engine for their errors ----

class OldTableReaders : public TCursorFixture, public ::testing::Test {
protected:
    // Version V with an auto-increment key, a string, a BCD of scale 2, a
    // memo and a graphic; Count records, every fifth deleted, BLOB values
    // of 2,500 and 30 bytes, and blocks of BlockSize.
    static TOldTableSpec BlobSpec(std::uint8_t V, std::uint32_t Count, std::uint32_t BlockSize,
                                  const std::string& Password = "") {
        // The field numbers are given as 0 here, yet the index definitions refer to fields by
        // their place from 1: 1 is the key, 2 the string, 3 the BCD and 4 the memo. Keep the order
        // of the fields, since the tests also index them by position.
        TOldTableSpec S;
        S.Version = V;
        S.BlobBlockSize = BlockSize;
        S.Password = Password;
        S.Description = "Zaloga";
        S.Fields = {{0, "Id", "", TypeInteger, SubTypeAutoInc, 0, 0, 0, false, 0, "", "", ""},
                    {0, "Naziv", "", TypeString, 0, 20, 0, 0, false, 0, "", "", ""},
                    {0, "Cena", "", TypeBCD, 0, 10, 2, 2, false, 0, "", "", ""},
                    {0, "Opis", "", TypeBLOB, SubTypeMemo, 0, 0, 0, false, 0, "", "", ""},
                    {0, "Slika", "", TypeBLOB, SubTypeGraphic, 0, 0, 0, false, 0, "", "", ""}};
        S.Primary = {"", 5, false, false, true, 0, {1}};
        for (std::uint32_t r = 1; r <= Count; ++r) {
            TOldRecordSpec R;
            R.RecordID = r;
            R.Deleted = r % 5 == 0;
            // Below version 5 the BCD value is a scaled integer, so record 2 holds 24690, which is
            // 246.90 at scale 2. Version 5 keeps 34 raw bytes, filled here with the same byte for
            // each record, so tests can compare the number only in the older versions.
            const std::string Cena = V < 5 ? OldValueScaledBCD(std::int64_t(r) * 12345) : std::string(34, '\x01');
            // The memo needs three blocks and the graphic one, so each record exercises both a
            // chain and a single block. Deleted records get BLOB values as well, which the
            // expected BLOB ids rely on.
            R.Values = {OldValueInt32(std::int32_t(r)), OldValueString("Artikel " + std::to_string(r), 20), Cena,
                        MemoText(r), std::string(30, char('A' + r % 26))};
            S.Records.push_back(R);
        }
        return S;
    }
    // Each record gets its own byte pattern, which repeats after 256 bytes. A full old block of
    // 1020 holds 1002 bytes, not a multiple of 256, so blocks joined in the wrong order or taken
    // from another record's memo change the result. Zero bytes occur in it, so a reader that
    // stopped at a zero would fail.
    static std::string MemoText(std::uint32_t r) {
        std::string T(2500, '\0');
        for (std::size_t i = 0; i < T.size(); ++i) T[i] = char((i * 7 + r) & 0xFF);
        return T;
    }
    static const std::uint8_t* End(const std::vector<std::uint8_t>& B) { return B.data() + B.size(); }
    // Reading needs only the header bytes, while the limits are checked against the size of the
    // whole file. Both steps can raise, and the tests of damaged headers go through here so that
    // either one counts.
    static TOldDataHeader HeaderOf(const std::vector<std::uint8_t>& Data) {
        TOldDataHeader H = TOldDataHeader::Read(Data.data(), End(Data), OldName);
        H.CheckLimits(Data.size(), OldName);
        return H;
    }
};

TEST_F(OldTableReaders, EveryVersionReadsBackAsWritten) {
    for (const std::uint8_t V : {2, 3, 4, 5}) {
        for (const std::string Password : {"", "geslo"}) {
            SCOPED_TRACE(std::to_string(V) + " " + Password);
            const TOldTableSpec S = BlobSpec(V, 12, 1020, Password);
            const TOldTableFiles Files = TOldTableWriter(S).Build();
            const TOldDataHeader H = HeaderOf(Files.Data);
            EXPECT_EQ(H.Version, V);
            EXPECT_EQ(H.Encrypted, !Password.empty());
            EXPECT_EQ(H.Password, Password);
            EXPECT_EQ(H.Description, "Zaloga");
            EXPECT_EQ(H.FieldCount, 5);
            EXPECT_EQ(H.BlobFieldCount, 2);
            EXPECT_EQ(H.NextRecord, 13u);
            EXPECT_EQ(H.LocaleID(), MakeLocaleID(1060, 0));
            EXPECT_EQ(H.NewBlobBlockSize(), 1024u);
            EXPECT_FALSE(H.BlockSizeUnchanged());
            // Stored from version 4 (deleted records keep their values),
            // computed before.
            EXPECT_EQ(H.LastBlobID, 24u);

            // The data header takes 127 bytes and the field definitions follow it directly. The
            // reader takes the number of fields from the header, so the header must have been read
            // and checked first.
            const auto Fields = TOldFieldDefReader(H, OldName).Read(Files.Data.data() + 127, End(Files.Data));
            ASSERT_EQ(Fields.size(), 5u);
            EXPECT_EQ(Fields[1].Name, "Naziv");
            EXPECT_TRUE(Fields[0].IsAutoInc());
            EXPECT_EQ(Fields[0].OldWidth, 4) << "no null flag";
            // The width includes one byte for the null flag: 1 + 8 for the scaled integer below
            // version 5, and 1 + 34 for the raw form of version 5. The auto-increment key above
            // has no flag and takes just its four bytes.
            EXPECT_EQ(Fields[2].OldWidth, V < 5 ? 9 : 35);
            // A BLOB field is four bytes wider from version 4 on. Before that no BLOB id is kept
            // in the record, and the reader works it out from the record number and the position
            // of the field among the BLOB fields.
            EXPECT_EQ(Fields[3].OldWidth, V < 4 ? 5 : 9);
            EXPECT_EQ(Fields[2].Scale, 2);

            TOldMemoryBytes Blob(Files.Blob);
            const TOldBlobGeometry G = TOldBlobGeometry::Of(H, Blob.Size());
            const TOldBlobHeader BH = TOldBlobHeader::Read(H, G, Files.Blob.data(), End(Files.Blob), OldName);
            // Blocks count from 1 and the writer leaves none spare at the end, so the next block
            // to hand out is one past the last whole block in the file.
            EXPECT_EQ(BH.NextBlock, G.BlockCount + 1);
            const TOldRecordReader Reader(H, Fields, OldName);
            std::vector<std::uint8_t> Rec;
            // Record numbers start at 1, and the loop includes the deleted records 5 and 10. Their
            // values must read back like the others, since deletion only sets a mark in the
            // record.
            for (std::uint32_t r = 1; r <= 12; ++r) {
                const std::uint64_t At = H.RecordOffset(r);
                Reader.Read(Files.Data.data() + At, End(Files.Data), Rec);
                EXPECT_EQ(TOldRecordReader::IsDeleted(Rec), r % 5 == 0);
                EXPECT_EQ(TOldRecordReader::RecordID(Rec), r);
                EXPECT_EQ(GetLittleEndian<std::int32_t>(Reader.Value(Rec, Fields[0])), std::int32_t(r));
                if (V < 5) {
                    EXPECT_EQ(Reader.ScaledBCD(Rec, Fields[2]), std::int64_t(r) * 12345);
                }
                // The fourth argument is the place of the field among the BLOB fields, counted
                // from 1, and not its field number. The memo is field 4 of the table but BLOB
                // field 1.
                const TOldBlobReference Memo = Reader.BlobReference(Rec, Fields[3], r, 1, G);
                const TOldBlobReference Picture = Reader.BlobReference(Rec, Fields[4], r, 2, G);
                if (V < 4) {
                    EXPECT_EQ(Memo.BlobID, 2 * r - 1);
                    EXPECT_EQ(Picture.BlobID, 2 * r);
                }
                // The 2,500 bytes are spread over blocks of 1002, 1002 and 496 bytes, so the
                // reader has to follow two links and stop at the stored size. Encrypted tables
                // take the same path with the flag from the header.
                EXPECT_EQ(ReadOldBlobValue(Blob, G, Memo.FirstBlock, H.Encrypted, OldName), MemoText(r));
                EXPECT_EQ(ReadOldBlobValue(Blob, G, Picture.FirstBlock, H.Encrypted, OldName),
                          std::string(30, char('A' + r % 26)));
                const TOldBlobBlock First = TOldBlobBlock::Read(Blob, G, Memo.FirstBlock, H.Encrypted, OldName);
                EXPECT_EQ(First.BlobID(), Memo.BlobID) << "the chain carries the record's id";
                EXPECT_EQ(First.UsedBytes(), 1002) << "full old blocks of 1020 - 18";
            }
        }
    }
}

TEST_F(OldTableReaders, TheFifthRecordOfAVersionThreeTableGetsIdsNineAndTen) {
    // The block size of 1024 is already a multiple of 8, so it stays as it is in the new layout
    // and BlockSizeUnchanged is true at the end, unlike with the 1020 used elsewhere.
    const TOldTableSpec S = BlobSpec(3, 6, 1024);
    const TOldTableFiles Files = TOldTableWriter(S).Build();
    const TOldDataHeader H = HeaderOf(Files.Data);
    const auto Fields = TOldFieldDefReader(H, OldName).Read(Files.Data.data() + 127, End(Files.Data));
    TOldMemoryBytes Blob(Files.Blob);
    const TOldBlobGeometry G = TOldBlobGeometry::Of(H, Blob.Size());
    std::vector<std::uint8_t> Rec;
    TOldRecordReader(H, Fields, OldName).Read(Files.Data.data() + H.RecordOffset(5), End(Files.Data), Rec);
    const TOldRecordReader Reader(H, Fields, OldName);
    // The id is (record - 1) * BLOB fields + place, so record 5 gets 4 * 2 + 1 = 9 and 4 * 2 + 2 =
    // 10. Record 5 is a deleted one and still takes up its ids. Skipping it would shift the ids of
    // each record after it.
    EXPECT_EQ(Reader.BlobReference(Rec, Fields[3], 5, 1, G).BlobID, 9u);
    EXPECT_EQ(Reader.BlobReference(Rec, Fields[4], 5, 2, G).BlobID, 10u);
    EXPECT_EQ(H.LastBlobID, 2u * (H.NextRecord - 1));
    EXPECT_TRUE(H.BlockSizeUnchanged());
}

TEST_F(OldTableReaders, LinksOutsideTheBlobFileRaise8963) {
    TOldDataHeader H;
    H.Version = 4;
    H.BlobBlockSize = 1020;
    // The file size is made up, as only the geometry is tested and no BLOB bytes are read. The
    // division (512 + 3 * 1020 + 100 - 512) / 1020 gives 3 whole blocks and drops the 100 bytes
    // left over.
    TOldBlobGeometry G = TOldBlobGeometry::Of(H, 512 + 3 * 1020 + 100);
    ASSERT_EQ(G.BlockCount, 3u) << "a part block at the end is no block";
    // A code of 0 means nothing was raised. The valid offsets are 0 and the starts of blocks 1 to
    // 3. The values 100 and 511 point into the file header, 513 points inside a block, and 3572 =
    // 512 + 3 * 1020 would be the start of block 4.
    const struct {
        std::uint32_t Stored;
        TErrorCode Code;
    } Cases[] = {{0, 0},     {512, 0},   {1532, 0},  {2552, 0}, {511, REZEZO_MEMOCORRUPT}, {100, REZEZO_MEMOCORRUPT},
                 {513, REZEZO_MEMOCORRUPT}, {3572, REZEZO_MEMOCORRUPT}, {0xFFFFFFFF, REZEZO_MEMOCORRUPT}};
    for (const auto& C : Cases) EXPECT_EQ(ErrorCodeOf([&] { G.BlockOf(C.Stored, OldName); }), C.Code) << C.Stored;
    // Version 5 stores block numbers instead of byte offsets. The same geometry with three blocks
    // therefore accepts 3 as the last block and refuses 4.
    G.Version = 5;
    EXPECT_EQ(G.BlockOf(3, OldName), 3u);
    EXPECT_EQ(ErrorCodeOf([&] { G.BlockOf(4, OldName); }), REZEZO_MEMOCORRUPT);
}

TEST_F(OldTableReaders, DamagedBlobChainsRaise8963WithoutLooping) {
    const TOldTableFiles Files = TOldTableWriter(BlobSpec(4, 2, 1020)).Build();
    const TOldDataHeader H = HeaderOf(Files.Data);
    const std::uint32_t Link2 = 512 + 1020;  // block 2, the memo's second
    // Block 1 starts at byte 512. In the head of a block the link to the next one is at 4, the
    // used bytes at 8 and the size of the whole value at 14. In version 4 a link is a byte offset,
    // so 512 leads back to block 1. A size of 1500 is less than the three blocks of the memo
    // carry.
    const struct {
        const char* What;
        std::size_t At;
        std::uint32_t Value;
    } Cases[] = {{"next block back to the first", 512 + 1020 + 4, 512},
                 {"next block to itself", 512 + 4, Link2 - 1020},
                 {"used bytes above the data area", 512 + 8, 1003},
                 {"no used bytes", 512 + 8, 0},
                 {"size above the file", 512 + 14, 0x7FFFFFFF},
                 {"size short of the chain", 512 + 14, 1500}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::uint8_t> Bytes = Files.Blob;
        // The used bytes take 16 bits and the other damaged values 32, and the text of the case
        // decides which is written. A new case for the used bytes must have "used" in its text and
        // no other case may, or the write would have the wrong width and spill into the next two
        // bytes.
        if (std::string(C.What).find("used") != std::string::npos)
            PutLittleEndian<std::uint16_t>(Bytes.data() + C.At, std::uint16_t(C.Value));
        else
            PutLittleEndian<std::uint32_t>(Bytes.data() + C.At, C.Value);
        TOldMemoryBytes Blob(Bytes);
        const TOldBlobGeometry G = TOldBlobGeometry::Of(H, Blob.Size());
        // The chain is read from block 1, where the memo of the first record starts. The loops
        // must end in an error rather than run on, so a reader that followed links without a bound
        // would hang here.
        EXPECT_EQ(ErrorCodeOf([&] { ReadOldBlobValue(Blob, G, 1, false, OldName); }), REZEZO_MEMOCORRUPT);
    }
}

TEST_F(OldTableReaders, DataHeaderSizesAreCheckedBeforeUse) {
    const TOldTableFiles Files = TOldTableWriter(BlobSpec(4, 3, 1020)).Build();
    // The undamaged header has to pass first. Without this, a writer that made bad headers would
    // let each case below succeed for the wrong reason.
    ASSERT_NO_THROW(HeaderOf(Files.Data));
    // Each case overwrites a few little-endian bytes at a fixed place in the header. {1, 0, 1, 0}
    // is 65,537 and {0x01, 0x04} is 1,025. The file holds three records, so a next record of 5
    // claims a fourth one. A block size of 18 would be used up by the head of the block, leaving
    // no room for data.
    const struct {
        const char* What;
        std::size_t At;
        std::vector<std::uint8_t> Bytes;
    } Cases[] = {{"block size 0", 4, {0, 0, 0, 0}},
                 {"block size 18", 4, {18, 0, 0, 0}},
                 {"block size 65,537", 4, {1, 0, 1, 0}},
                 {"version 6", 8, {6}},
                 {"next record 0", 13, {0, 0, 0, 0}},
                 {"a record more than the file holds", 13, {5, 0, 0, 0}},
                 {"record length 9", 21, {9, 0}},
                 {"no fields", 23, {0, 0}},
                 {"1,025 fields", 23, {0x01, 0x04}},
                 {"more BLOB fields than fields", 25, {6, 0}},
                 {"129 BLOB fields", 25, {129, 0}},
                 {"a sort id of 16 bits", 105, {0, 1}},
                 {"a language no locale has", 103, {0x34, 0x12}}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::uint8_t> Bytes = Files.Data;
        std::copy(C.Bytes.begin(), C.Bytes.end(), Bytes.begin() + std::ptrdiff_t(C.At));
        EXPECT_EQ(ErrorCodeOf([&] { HeaderOf(Bytes); }), REZEZO_HEADERCORRUPT);
    }
    // The end given is one byte short of the 127-byte header. This must be refused by the read
    // itself, before the limits are looked at.
    EXPECT_EQ(ErrorCodeOf([&] { TOldDataHeader::Read(Files.Data.data(), Files.Data.data() + 126, OldName); }),
              REZEZO_HEADERCORRUPT);
    // The header is intact here and only the file is a byte too short, so it is the check against
    // the file size that has to raise.
    std::vector<std::uint8_t> Short(Files.Data.begin(), Files.Data.end() - 1);
    EXPECT_EQ(ErrorCodeOf([&] { HeaderOf(Short); }), REZEZO_HEADERCORRUPT) << "the last record cut";
}

TEST_F(OldTableReaders, BlockSizesRoundUpToEightAndAtLeast64) {
    // The old size is rounded up to a multiple of 8 and then raised to at least 64. So 19 becomes
    // 24 and then 64, 65 becomes 72, and 1020 becomes 1024. Only sizes that come out the same
    // count as unchanged.
    const struct {
        std::uint32_t Old, New;
    } Cases[] = {{19, 64}, {57, 64}, {64, 64}, {65, 72}, {1020, 1024}, {1024, 1024}, {65536, 65536}};
    for (const auto& C : Cases) {
        TOldDataHeader H;
        H.BlobBlockSize = C.Old;
        EXPECT_EQ(H.NewBlobBlockSize(), C.New) << C.Old;
        EXPECT_EQ(H.BlockSizeUnchanged(), C.Old == C.New) << C.Old;
    }
}

TEST_F(OldTableReaders, FieldDefinitionsMustFitTheOldRecord) {
    const TOldTableFiles Files = TOldTableWriter(BlobSpec(3, 1, 1020)).Build();
    // Definitions are 768 bytes each, so this is the start of the second one. Within it the cases
    // patch the type at 84, the length at 86 and the offset of the value in the record at 90.
    const std::size_t Def2 = 127 + 768;  // Naziv
    const struct {
        const char* What;
        std::size_t At;
        std::vector<std::uint8_t> Bytes;
    } Cases[] = {{"a type of no field", Def2 + 84, {13}},
                 {"offset inside the prefix", Def2 + 90, {8, 0}},
                 {"offset past the record", Def2 + 90, {0xF0, 0xFF}},
                 {"a string wider than the record", Def2 + 86, {200}},
                 {"a BLOB field more than the header says", Def2 + 84, {3}},
                 {"bytes of no size", Def2 + 84, {9, 0, 0}}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::uint8_t> Bytes = Files.Data;
        std::copy(C.Bytes.begin(), C.Bytes.end(), Bytes.begin() + std::ptrdiff_t(C.At));
        // The header is read outside the error check on purpose of the case: it must still pass,
        // so that the code caught below can come only from the field definitions.
        const TOldDataHeader H = HeaderOf(Bytes);
        EXPECT_EQ(ErrorCodeOf([&] { TOldFieldDefReader(H, OldName).Read(Bytes.data() + 127, End(Bytes)); }),
                  REZEZO_HEADERCORRUPT);
    }
    const TOldDataHeader H = HeaderOf(Files.Data);
    EXPECT_EQ(ErrorCodeOf([&] { TOldFieldDefReader(H, OldName).Read(Files.Data.data() + 127, Files.Data.data() + 127 + 5 * 768 - 1); }),
              REZEZO_HEADERCORRUPT)
        << "a definition cut by the end given";
    std::vector<std::uint8_t> Rec;
    const auto Fields = TOldFieldDefReader(H, OldName).Read(Files.Data.data() + 127, End(Files.Data));
    // Only ten bytes are left before the end, fewer than one record takes. A cut record raises the
    // code for a damaged file, while cut definitions above raise the one for a damaged header.
    EXPECT_EQ(ErrorCodeOf([&] { TOldRecordReader(H, Fields, OldName).Read(End(Files.Data) - 10, End(Files.Data), Rec); }),
              REZEZO_FILECORRUPT);
}

// ---- Index header and parameter chain ----

class OldIndexReaders : public OldTableReaders {
protected:
    // The table has no records, as the index tests look only at definitions and the text
    // parameters. The sweep at the end of the file adds records of its own. Compression is set
    // only from version 3 on and stays 0 in version 2.
    static TOldTableSpec IndexSpec(std::uint8_t V) {
        TOldTableSpec S = BlobSpec(V, 0, 1020);
        S.Secondaries = {{"PoNazivu", 21, false, true, false, std::uint8_t(V >= 3 ? 3 : 0), {2}},
                         {"PoCeni", 8, true, false, false, 0, {3, 0xFFFF}}};
        if (V == 5) {
            S.TextFields = {4};
            // The words have 26 fixed characters plus the digits of their number, 8,590 characters
            // in all. That is more than two pages of 4096 bytes, so the parameters cannot fit
            // without a chain of at least three pages.
            for (int i = 0; i < 300; ++i) S.StopWords.push_back("beseda" + std::to_string(i) + std::string(20, 'x'));
            S.SpaceChars = std::string(32, '\x0F');
            S.IncludeChars = std::string(32, '\xF0');
        }
        return S;
    }
    // The index reader checks key field numbers against the fields of the table, so the data file
    // has to be read before the index file.
    static std::vector<TOldFieldDef> FieldsOf(const TOldTableFiles& Files) {
        const TOldDataHeader H = HeaderOf(Files.Data);
        return TOldFieldDefReader(H, OldName).Read(Files.Data.data() + 127, End(Files.Data));
    }
};

TEST_F(OldIndexReaders, DefinitionsAndTheTextIndexReadBack) {
    for (const std::uint8_t V : {2, 3, 4, 5}) {
        for (const std::string Password : {"", "geslo"}) {
            SCOPED_TRACE(std::to_string(V) + " " + Password);
            TOldTableSpec S = IndexSpec(V);
            S.Password = Password;
            const TOldTableFiles Files = TOldTableWriter(S).Build();
            const auto Fields = FieldsOf(Files);
            const TOldIndexHeader X =
                TOldIndexHeader::Read(V, !Password.empty(), Fields, Files.Index.data(), End(Files.Index), OldName);
            // The count covers only the secondary indexes. The list of definitions also holds the
            // primary, in front at position 0, which makes it one longer.
            ASSERT_EQ(X.IndexCount, 2);
            ASSERT_EQ(X.Definitions.size(), 3u);
            EXPECT_TRUE(X.Definitions[0].Unique);
            EXPECT_EQ(X.Definitions[1].Name, "PoNazivu");
            EXPECT_EQ(X.Definitions[1].KeyLength, 21);
            EXPECT_TRUE(X.Definitions[1].CaseInsensitive);
            EXPECT_EQ(X.Definitions[1].Compression, V >= 3 ? 3 : 0);
            EXPECT_TRUE(X.Definitions[2].Descending);
            EXPECT_EQ(X.Definitions[2].FieldCount, 2);
            // The key field number 0xFFFF belongs to no field of this table, yet it must be
            // accepted and come back unchanged. Other numbers without a field raise an error, as
            // the test of damaged headers shows with 9.
            EXPECT_EQ(X.Definitions[2].FieldNumbers[1], 0xFFFF);
            // The text index exists only in version 5. Earlier versions report page 0 for its
            // parameters, which means there is no chain to read.
            if (V < 5) {
                EXPECT_EQ(X.TextParamsPage, 0u);
                continue;
            }
            EXPECT_EQ(X.TextFieldCount, 1);
            EXPECT_EQ(X.TextFieldNumbers[0], 4);
            ASSERT_GT(Files.ParamPages.size(), 2u) << "300 stop words take several pages";
            EXPECT_EQ(X.TextParamsPage, Files.ParamPages[0]);
            TOldMemoryBytes Index(Files.Index);
            const auto Pages = ReadOldParamChain(Index, X.TextParamsPage, !Password.empty(), OldName);
            ASSERT_EQ(Pages.size(), Files.ParamPages.size());
            EXPECT_EQ(Pages[0][0], PageTextParams);
            // The first 13 bytes of a page are its own head, with the number of the next page at
            // byte 7. The parameter stream starts after that, and a next page of 0 on the last
            // page ends the chain.
            EXPECT_EQ(GetLittleEndian<std::uint32_t>(Pages[0].data() + 13), 300u) << "the stream starts with the count";
            EXPECT_EQ(GetLittleEndian<std::uint32_t>(Pages.back().data() + 7), 0u);
        }
    }
}

TEST_F(OldIndexReaders, DamagedHeadersAndChainsRaise8965) {
    const TOldTableFiles Files = TOldTableWriter(IndexSpec(5)).Build();
    const auto Fields = FieldsOf(Files);
    // The primary definition starts at byte 14 and takes 120 bytes, so the first secondary starts
    // here. Within a definition the compression is at 36, the number of key fields at 37 and the
    // first key field number at 54.
    const std::size_t Def1 = 14 + 120;
    const struct {
        const char* What;
        std::size_t At;
        std::vector<std::uint8_t> Bytes;
    } Cases[] = {{"31 secondary indexes", 13, {31}},
                 {"an index of no key field", Def1 + 37, {0}},
                 {"17 key fields", Def1 + 37, {17}},
                 {"a key field no field has", Def1 + 54, {9, 0}},
                 {"compression 4", Def1 + 36, {4}},
                 {"a primary without key fields", 14 + 37, {0}},
                 {"17 text fields", 3891, {17}},
                 {"a text field no field has", 3908, {0x33, 0}}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::uint8_t> Bytes = Files.Index;
        std::copy(C.Bytes.begin(), C.Bytes.end(), Bytes.begin() + std::ptrdiff_t(C.At));
        EXPECT_EQ(ErrorCodeOf([&] { TOldIndexHeader::Read(5, false, Fields, Bytes.data(), End(Bytes), OldName); }),
                  REZEZO_INDEXCORRUPT);
    }
    // The primary of a table that defined none is not read.
    std::vector<std::uint8_t> NoPrimary = Files.Index;
    NoPrimary[14 + 37] = 0;
    // The byte at 3978 says that the table has no primary. With it set, the zero key fields
    // written just above are accepted, although the same zero raised an error in the cases before.
    NoPrimary[3978] = 1;
    EXPECT_TRUE(TOldIndexHeader::Read(5, false, Fields, NoPrimary.data(), End(NoPrimary), OldName).NoPrimary);
    EXPECT_EQ(ErrorCodeOf([&] { TOldIndexHeader::Read(5, false, Fields, Files.Index.data(), Files.Index.data() + 4095, OldName); }),
              REZEZO_INDEXCORRUPT);
    // The length of the header depends on the version: 4096 bytes in version 5 and 2560 in version
    // 2. Each end given here is one byte short of that.
    EXPECT_EQ(ErrorCodeOf([&] { TOldIndexHeader::Read(2, false, Fields, Files.Index.data(), Files.Index.data() + 2559, OldName); }),
              REZEZO_INDEXCORRUPT);

    // Chains: a loop, a page past the file, the header page.
    const std::uint32_t Last = Files.ParamPages.back();
    // Pages count from 0 and page 0 is the header, so this number is the first one past the end of
    // the file.
    const std::uint32_t PageCount = std::uint32_t(Files.Index.size() / 4096);
    // The last page normally ends the chain. Pointing it at the first page makes a long loop and
    // pointing it at itself a short one, and the other two numbers lie outside the file.
    for (const std::uint32_t Next : {Files.ParamPages[0], Last, PageCount, 0xFFFFFFFFu}) {
        SCOPED_TRACE(Next);
        std::vector<std::uint8_t> Bytes = Files.Index;
        PutLittleEndian<std::uint32_t>(Bytes.data() + std::size_t(Last) * 4096 + 7, Next);
        TOldMemoryBytes Index(Bytes);
        EXPECT_EQ(ErrorCodeOf([&] { ReadOldParamChain(Index, Files.ParamPages[0], false, OldName); }), REZEZO_INDEXCORRUPT);
    }
    TOldMemoryBytes Index(Files.Index);
    EXPECT_EQ(ErrorCodeOf([&] { ReadOldParamChain(Index, PageCount, false, OldName); }), REZEZO_INDEXCORRUPT);
}

// ---- GetDataHeader on a closed old table ----

class OldDataHeaderOfCursor : public OldTableReaders {};

TEST_F(OldDataHeaderOfCursor, ReportsTheCurrentLayout) {
    for (const std::string Password : {"", "geslo"}) {
        SCOPED_TRACE(Password);
        TOldTableSpec S = BlobSpec(4, 7, 1020, Password);
        S.UserMajorVersion = 3;
        S.UserMinorVersion = 9;
        S.ChangeCounter = 41;
        TOldTableWriter Writer(S);
        Writer.Write(path() + "Stari");
        // The password must be known to the session before the header is asked for, as no password
        // hook is set in this test.
        if (!Password.empty()) session().AddPassword(Password);
        TDataCursor& Cursor = NewCursor("Stari");
        TTableFileHeader Header;
        std::string Got;
        Cursor.GetDataHeader(Header, Got);
        namespace D = data_header_layout;
        // The file on disk is version 4, but the cursor reports it as a version 6 header. The
        // values below are therefore either carried over from the old header or worked out for the
        // new layout.
        EXPECT_EQ(Header.Version(), 6);
        EXPECT_EQ(Header.Signature(), engine().SignatureDigest());
        EXPECT_EQ(Header.ChangeCounter(), 41u);
        EXPECT_EQ((Header.Get<std::uint32_t, D::LocaleID>()), MakeLocaleID(1060, 0));
        EXPECT_EQ((Header.GetText<D::Description, D::DescriptionLength>()), "Zaloga");
        EXPECT_EQ((Header.Get<std::uint16_t, D::RecordLength>()), Writer.RecordLength()) << "unchanged";
        EXPECT_EQ((Header.Get<std::uint32_t, D::IndexPageSize>()), 4096u);
        EXPECT_EQ((Header.Get<std::uint32_t, D::BlobBlockSize>()), 1024u);
        EXPECT_EQ((Header.Get<std::uint32_t, D::NextRecord>()), 8u);
        // The record count is reported as 0 although six of the seven written records are not
        // deleted, so it cannot serve as the number of rows of an old table. The next record and
        // the last id do follow the records written.
        EXPECT_EQ((Header.Get<std::uint32_t, D::RecordCount>()), 0u);
        EXPECT_EQ((Header.Get<std::uint32_t, D::LastRecordID>()), 7u);
        EXPECT_EQ((Header.Get<std::uint32_t, D::LastAutoInc>()), 7u);
        // Seven records with two BLOB fields each use up 14 ids. The deleted record 5 counts too.
        EXPECT_EQ((Header.Get<std::uint32_t, D::BlobCounter>()), 14u);
        EXPECT_EQ((Header.Get<std::uint16_t, D::UserMajorVersion>()), 3);
        EXPECT_EQ((Header.Get<std::uint16_t, D::UserMinorVersion>()), 9);
        EXPECT_EQ(Header.Bytes[D::Encrypted], Password.empty() ? 0 : 1);
        EXPECT_EQ(Got, Password);
        EXPECT_EQ(Cursor.GetDescription(), "Zaloga");
        EXPECT_EQ(Cursor.GetLocaleID(), 1060u);
        if (!Password.empty()) {
            TPasswordCheckBlock Check;
            // The check block inside the header is copied out and looked up among the passwords of
            // the session, which shows that it was made from the password of the old table.
            std::copy_n(Header.Bytes.begin() + D::PasswordCheck, Check.size(), Check.begin());
            ASSERT_NE(session().FindPasswordForBlock(Check), nullptr) << "the check block opens with the old password";
            EXPECT_EQ(session().FindPasswordForBlock(Check)->Text, Password);
        }
        delete &Cursor;
    }
}

TEST_F(OldDataHeaderOfCursor, AnEncryptedTableAsksForItsPassword) {
    TOldTableWriter(BlobSpec(3, 2, 1020, "geslo")).Write(path() + "Stari");
    // The hook is a plain function without captures, so what it needs travels through the pointer
    // given along with it. Asked has to stay alive while the cursor can still call the hook.
    struct TAsked {
        int Count = 0;
        TDataSession* Session = nullptr;
        bool Supply = false;
    } Asked;
    Asked.Session = &session();
    session().SetPasswordHook(&Asked, [](void* Data) {
        auto& A = *static_cast<TAsked*>(Data);
        ++A.Count;
        if (A.Supply) A.Session->AddPassword("geslo");
        return A.Supply;
    });
    TDataCursor& Cursor = NewCursor("Stari");
    TTableFileHeader Header;
    std::string Got;
    EXPECT_EQ(ErrorCodeOf([&] { Cursor.GetDataHeader(Header, Got); }), REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(Asked.Count, 1);
    // The same cursor is used again after the refusal, which shows that a failed attempt leaves
    // nothing behind that blocks the next one. The hook is asked once per call, so the count ends
    // at 2.
    Asked.Supply = true;
    Cursor.GetDataHeader(Header, Got);
    EXPECT_EQ(Got, "geslo");
    EXPECT_EQ(Asked.Count, 2);
    delete &Cursor;
}

TEST_F(OldDataHeaderOfCursor, ADamagedOldHeaderRaises8961) {
    TOldTableWriter Writer(BlobSpec(2, 2, 1020));
    Writer.Write(path() + "Stari");
    TDataCursor& Cursor = NewCursor("Stari");
    // The file is damaged after the cursor was made, and the error is still expected from
    // GetDataHeader. The header is thus read on that call and not taken from an earlier one.
    PatchFile(path() + "Stari.dat", 23, {0, 0});  // no fields
    TTableFileHeader Header;
    std::string Got;
    EXPECT_EQ(ErrorCodeOf([&] { Cursor.GetDataHeader(Header, Got); }), REZEZO_HEADERCORRUPT);
    // An old file shorter than a current header still reads.
    TOldTableSpec Small = FixtureDataSpec("");
    Small.Records.clear();
    Small.Fields.resize(1);
    Small.Version = 2;
    TOldTableWriter(Small).Write(path() + "Majhna");
    ASSERT_LT(ReadFileBytes(path() + "Majhna.dat").size(), 512u);
    TDataCursor& SmallCursor = NewCursor("Majhna");
    SmallCursor.GetDataHeader(Header, Got);
    EXPECT_EQ((Header.Get<std::uint16_t, data_header_layout::FieldCount>()), 1);
    // A table without records reports 1, since the next record is one more than the number of
    // records written.
    EXPECT_EQ((Header.Get<std::uint32_t, data_header_layout::NextRecord>()), 1u);
    delete &Cursor;
    delete &SmallCursor;
}

// ---- Every byte damaged in turn ----

// The readers over a whole old table; each step works or raises a code of
// damaged old files.
class OldReaderSweep : public TDamageSweep {
public:
    // These four codes are the only errors a reader may raise on damaged bytes. A reader that
    // gains a new code for damage needs it added here.
    OldReaderSweep()
        : TDamageSweep({REZEZO_HEADERCORRUPT, REZEZO_FILECORRUPT, REZEZO_MEMOCORRUPT, REZEZO_INDEXCORRUPT}) {}

    bool Run(const TOldTableFiles& F, const std::string& What) {
        Begin(What);
        const auto End = [](const std::vector<std::uint8_t>& B) { return B.data() + B.size(); };
        TOldDataHeader H;
        std::vector<TOldFieldDef> Fields;
        // A raise with one of the listed codes is a proper outcome for damaged bytes, so the run
        // ends with Sound and not with a failure. It cannot go on, because the later steps depend
        // on the header and the fields.
        if (!Step("data header", [&] {
                H = TOldDataHeader::Read(F.Data.data(), End(F.Data), OldName);
                H.CheckLimits(F.Data.size(), OldName);
            }))
            return Sound;
        if (!Step("field definitions",
                  [&] { Fields = TOldFieldDefReader(H, OldName).Read(F.Data.data() + 127, End(F.Data)); }))
            return Sound;
        TOldMemoryBytes Blob(F.Blob);
        const TOldBlobGeometry G = TOldBlobGeometry::Of(H, Blob.Size());
        // The run goes on even if this step raises, since reading the records needs only the
        // geometry and not the BLOB header. Mixing the result into Digest makes use of what was
        // read.
        Step("BLOB header", [&] { Digest ^= TOldBlobHeader::Read(H, G, F.Blob.data(), End(F.Blob), OldName).NextBlock; });
        const TOldRecordReader Reader(H, Fields, OldName);
        // The loop is bounded even when the record number in the header is damaged, because
        // CheckLimits has already refused more records than the file holds.
        for (std::uint32_t r = 1; r <= H.PhysicalRecords(); ++r)
            Step("record " + std::to_string(r), [&] {
                std::vector<std::uint8_t> Rec;
                Reader.Read(F.Data.data() + H.RecordOffset(r), End(F.Data), Rec);
                // K counts only the BLOB fields. It must advance for each of them and for no other
                // field, as versions before 4 work out the BLOB id from it.
                std::uint32_t K = 0;
                for (const TOldFieldDef& Field : Fields) {
                    // Every byte the field says it takes.
                    const std::uint8_t* Value = Reader.Value(Rec, Field);
                    // The width includes the null flag, but Value points at the bytes behind it. A
                    // BCD field of width 9 is therefore read from 0 to 7. Adding the flag to i,
                    // rather than taking it off the width, keeps a width of 0 from wrapping
                    // around.
                    for (std::size_t i = 0; i + (Field.HasNullFlag() ? 1 : 0) < Field.OldWidth; ++i) Digest += Value[i];
                    if (!Field.IsBlob()) continue;
                    const TOldBlobReference Ref = Reader.BlobReference(Rec, Field, r, ++K, G);
                    Digest ^= std::uint32_t(ReadOldBlobValue(Blob, G, Ref.FirstBlock, H.Encrypted, OldName).size());
                }
            });
        if (!F.Index.empty()) {
            TOldIndexHeader X;
            // The page number may be looked at only when the header was read without an error, so
            // the order of the two conditions matters. Page 0 means there is no chain.
            if (Step("index header", [&] {
                    X = TOldIndexHeader::Read(H.Version, H.Encrypted, Fields, F.Index.data(), End(F.Index), OldName);
                }) &&
                X.TextParamsPage != 0) {
                TOldMemoryBytes Index(F.Index);
                Step("parameter chain", [&] {
                    Digest ^= std::uint32_t(ReadOldParamChain(Index, X.TextParamsPage, H.Encrypted, OldName).size());
                });
            }
        }
        return Sound;
    }
};

class OldReadersUnderDamage : public OldIndexReaders {
protected:
    // Each byte of File's range set to 0x00, 0xFF and its value + 1.
    void Sweep(std::uint8_t Version, std::vector<std::uint8_t> TOldTableFiles::*File, std::size_t From,
               std::size_t To) {
        // The index spec brings no records, so six are taken from the plain table spec. They have
        // the same fields, and record 5 among them is deleted.
        TOldTableSpec S = IndexSpec(Version);
        S.Records = BlobSpec(Version, 6, 1020).Records;
        const TOldTableFiles Clean = TOldTableWriter(S).Build();
        ASSERT_LE(To, (Clean.*File).size());
        OldReaderSweep Runner;
        // The undamaged table has to pass first, so that a failure later in the sweep can be put
        // down to the changed byte.
        ASSERT_TRUE(Runner.Run(Clean, "undamaged"));
        for (std::size_t At = From; At < To; ++At) {
            const std::uint8_t Was = (Clean.*File)[At];
            // Adding 1 gives a value just beside the right one, which tends to slip past coarse
            // checks, and 255 wraps to 0. Where the byte already has one of these values, that
            // round simply reads the undamaged table again.
            for (const std::uint8_t Value : {std::uint8_t(0), std::uint8_t(0xFF), std::uint8_t(Was + 1)}) {
                TOldTableFiles Damaged = Clean;
                (Damaged.*File)[At] = Value;
                // The sweep stops at the first failure, and its text names the byte and the value
                // that caused it. Each round starts from a fresh copy, so only one byte differs at
                // a time.
                if (!Runner.Run(Damaged, "byte " + std::to_string(At) + " = " + std::to_string(Value))) return;
            }
        }
    }
};

TEST_F(OldReadersUnderDamage, DataHeaderAndTwoFieldDefinitions) {
    // This covers the 127 bytes of the header and the definitions of the key and the string, 1,663
    // bytes with three values each.
    Sweep(4, &TOldTableFiles::Data, 0, 127 + 2 * 768);
}

TEST_F(OldReadersUnderDamage, IndexHeaderAndParameterChain) {
    Sweep(5, &TOldTableFiles::Index, 0, 300);
    // The second range holds the number of text fields at 3891 and the first text field number at
    // 3908. The first range covers the start of the header, the primary, the first secondary and
    // part of the second.
    Sweep(5, &TOldTableFiles::Index, 3880, 3960);
}

TEST_F(OldReadersUnderDamage, BlobHeaderAndOneBlock) {
    // The range is the 512-byte file header and all of block 1, the first block of the first memo,
    // including its 18-byte head with the link, the used bytes and the size.
    Sweep(4, &TOldTableFiles::Blob, 0, 512 + 1020);
}

}  // namespace
