// The data file on real files: the golden new table, records through the
// cache, encryption, the limits at create and open, header setters and the
// chain of deleted records.
#include "engine/core/tables/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;

// A TDateTime counts days from 30 December 1899. The clock is held at this value because the
// header stores the time of its last write, which would otherwise differ from the fixture on each
// run.
constexpr TDateTime Jan1st2000 = 36526.0;
constexpr std::size_t GoldenHeaderArea = 3584;  // the golden table: 512 + 4 x 768
constexpr std::size_t GoldenRecordSize = 80;

// All 16 bytes differ, so a shifted or reversed digest cannot pass.
const TMD5Digest GivenHash = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// A field's null flag and value, laid out as the cursor lays them out.
void PutField(TRecord& Record, const TFieldDescriptor& Field, const TBytes& Value) {
    Record.Data[Field.NullOffset()] = 1;
    std::memcpy(&Record.Data[Field.NullOffset() + 1u], Value.data(), Value.size());
    // The bytes are written past the record's setters, so the change has to be marked by hand or a
    // flush could skip the record.
    Record.Dirty = true;
}

TBytes DataLe32(std::uint32_t Value) {
    TBytes Bytes(4);
    PutLittleEndian(Bytes.data(), Value);
    return Bytes;
}

// Copies the double in the host's own byte order, whereas DataLe32 fixes the order itself.
TBytes DoubleBytes(double Value) {
    TBytes Bytes(8);
    std::memcpy(Bytes.data(), &Value, 8);
    return Bytes;
}

TBytes Concat(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

class DataFileTest : public ::testing::Test {
protected:
    StartedEngine Started;
    TempDir Dir;
    ScopedLocalClock Clock{Jan1st2000};
    TTestTableOwner Owner;
    std::string Path = Dir.file("Artikli.dat");

    // Takes the owner and the path as parameters because the encryption test makes two tables,
    // each with an owner of its own.
    void CreateGolden(TTestTableOwner& Table, const std::string& At, const TDataTableInfo& Info) {
        CreateDataFile(Table, At, Info, ArtikliFields());
    }

    void Open(TDataFile& File, const std::string& At) {
        File.FileName = At;
        File.OpenFile();
    }

    // Record 1 of the golden record fixture, written through the cache.
    void WriteRecord1(TDataFile& File) {
        TRecord* Record = nullptr;
        ASSERT_TRUE(File.TakeRecordSlot(nullptr, Record));
        ASSERT_EQ(Record->Number, 1u);
        // The slot is not a row until its status says so. The ID below comes from the header's
        // counter, which starts at 0 in a new table and so gives 1.
        Record->SetStatus(record_layout::StatusLive);
        Record->SetRecordID(File.NextRecordID());
        Record->SetRecordHash(GivenHash);
        PutField(*Record, *File.GetFieldDesc(1), DataLe32(1));
        // The characters end with a zero byte, which belongs to the value. The slot has 31 bytes,
        // and those behind the zero stay as the new record had them.
        PutField(*Record, *File.GetFieldDesc(2), {0xC8, 0x61, 0x6A, 0x00});
        PutField(*Record, *File.GetFieldDesc(3), DoubleBytes(2.5));
        // Two 32-bit numbers, the second being the BLOB's number taken from the header. Drawing it
        // raises the BLOB counter, which the tests read back as 1.
        PutField(*Record, *File.GetFieldDesc(4), Concat(DataLe32(1), DataLe32(File.NextBlobNumber())));
        // TakeRecordSlot hands the record out pinned, so each take needs one release.
        File.ReleaseBuffer(Record);
        // Taking a slot moves the next record number but not the count of live records; that is
        // left to the caller, as it is with DecRecordCount after a delete.
        File.IncRecordCount();
        // The records go out before the header that counts them. Both calls return true because
        // there was something to write.
        EXPECT_TRUE(File.FlushBuffers(false));
        EXPECT_TRUE(File.WriteHeader(false));
    }

    // Record numbers start at 1, so record 3 lies at 3,584 + 2 x 80 = 3,744. This reads the file
    // itself, past the cache, and holds only for the golden layout at Path.
    TBytes Record(std::uint32_t Number) {
        return FileBytes(Path, GoldenHeaderArea + (Number - 1) * GoldenRecordSize, GoldenRecordSize);
    }
};

TEST_F(DataFileTest, NewTableEqualsTheHandWrittenFixtureAndVerifies) {
    CreateGolden(Owner, Path, ArtikliInfo());
    EXPECT_EQ(ReadFileBytes(Path), ReadHexFixture("artikli_new_dat.hex"));
    // Creating a table writes its header once, and the owner is told once.
    EXPECT_EQ(Owner.HeaderChanges, 1);

    TDataFile File(Owner);
    Open(File, Path);
    EXPECT_NO_THROW(File.VerifyFile());
    EXPECT_EQ(File.GetHeaderSize(), 3584);
    EXPECT_EQ(File.GetUnitCount(), 0u);
    // The chain is empty, so the answer is the next record number and not the stored 0.
    EXPECT_EQ(File.GetFreeRecord(), 1u);
    EXPECT_EQ(File.GetLastUpdated(), Jan1st2000);
    EXPECT_EQ(File.GetDescription(), "Artikli");
    // A header just read counts as unchanged, whatever mark byte was written with it.
    EXPECT_FALSE(File.GetHeaderMarked());
    // 32,768 div (80 + 36) records, reading half of them ahead.
    EXPECT_EQ(File.GetBuffers()->Capacity, 282u);
    EXPECT_EQ(File.GetReadAheadLimit(), 141u);
}

TEST_F(DataFileTest, RecordThroughTheCacheLiesAfterTheDescriptors) {
    CreateGolden(Owner, Path, ArtikliInfo());
    {
        TDataFile File(Owner);
        Open(File, Path);
        WriteRecord1(File);
    }
    // 3,584 + 80 bytes: the record follows the descriptors directly, with no gap or trailer.
    EXPECT_EQ(ReadFileBytes(Path).size(), GoldenHeaderArea + GoldenRecordSize);
    EXPECT_EQ(Record(1), ReadHexFixture("artikli_record1.hex"));

    // A new object starts with an empty cache, so what follows has come from the disk.
    TDataFile File(Owner);
    Open(File, Path);
    EXPECT_NO_THROW(File.VerifyFile());
    EXPECT_EQ(File.GetRecordCount(), 1u);
    EXPECT_EQ(File.GetLastRecordID(), 1u);
    EXPECT_EQ(File.GetBlobCounter(), 1u);
    TRecord* Read = nullptr;
    ASSERT_TRUE(File.GetRecord(nullptr, 1, false, TReadDirection::None, Read));
    EXPECT_EQ(TBytes(Read->Data.get(), Read->Data.get() + GoldenRecordSize), ReadHexFixture("artikli_record1.hex"));
    EXPECT_EQ(Read->GetRecordHash(), GivenHash);
    // Bytes 1-4 of a live record hold its own number, 1 here. GetNextFree has to look at the
    // status first and give 0, or a row would seem to link to itself.
    EXPECT_EQ(Read->GetNextFree(), 0u);
    File.ReleaseBuffer(Read);
}

TEST_F(DataFileTest, EncryptedTableEnciphersDescriptorsAndEachRecordAsOneChain) {
    // A plain twin with the same contents, written under the same fixed clock. Whatever differs
    // between the two files is then the work of the encryption.
    const std::string PlainPath = Dir.file("Plain.dat");
    CreateGolden(Owner, PlainPath, ArtikliInfo());
    {
        TDataFile File(Owner);
        Open(File, PlainPath);
        WriteRecord1(File);
    }

    TTestTableOwner Keyed("geslo");
    TDataTableInfo Info = ArtikliInfo();
    Info.Encrypted = true;
    Info.PasswordCheck = Keyed.PasswordBlock();
    CreateGolden(Keyed, Path, Info);
    {
        TDataFile File(Keyed);
        // The owner holds a bare pointer to a local object, so it is set to null again before the
        // scope ends.
        Keyed.DataFile = &File;
        Open(File, Path);
        EXPECT_NO_THROW(File.VerifyFile());
        WriteRecord1(File);
        Keyed.DataFile = nullptr;
    }

    const TBytes Plain = ReadFileBytes(PlainPath);
    const TBytes Ciphered = ReadFileBytes(Path);
    // Enciphering adds no bytes. Blowfish works on blocks of 8, and both the descriptor area of
    // 3,072 bytes and the record of 80 are multiples of that; a record length that was not would
    // need padding.
    ASSERT_EQ(Ciphered.size(), Plain.size());
    TMD5Digest Key{};
    // The cipher key is the MD5 digest of the password, 16 bytes, not the password text.
    MD5DigestString("geslo", Key);
    for (std::size_t i = 0; i < 512; ++i) {
        // Byte 172 is the encrypted flag and 173 to 188 the password check block; the two tables
        // may differ only there, as the rest of the header stays plain.
        if (i < 172 || i > 188) {
            EXPECT_EQ(Ciphered[i], Plain[i]) << "header byte " << i;
        }
    }
    EXPECT_EQ(Ciphered[172], 1);
    // The check block is the key enciphered with itself, so a password can be tested at open
    // without its digest standing in the header.
    const TBytes CheckBlock = OracleBlowfishCBC(Key.data(), 16, TBytes(Key.begin(), Key.end()));
    EXPECT_EQ(TBytes(Ciphered.begin() + 173, Ciphered.begin() + 189), CheckBlock);
    const auto Area = [](const TBytes& File, std::size_t From, std::size_t To) {
        return TBytes(File.begin() + static_cast<std::ptrdiff_t>(From), File.begin() + static_cast<std::ptrdiff_t>(To));
    };
    // The four descriptors form one chain over 3,072 bytes. In CBC a block depends on those before
    // it, so a changed descriptor changes the bytes of the later ones, and the area has to be
    // written as a whole.
    EXPECT_EQ(Area(Ciphered, 512, GoldenHeaderArea), OracleBlowfishCBC(Key.data(), 16, Area(Plain, 512, GoldenHeaderArea)));
    // Each record starts a chain of its own, which is what lets a single record be read or written
    // without its neighbours.
    EXPECT_EQ(Area(Ciphered, GoldenHeaderArea, GoldenHeaderArea + GoldenRecordSize),
              OracleBlowfishCBC(Key.data(), 16, Area(Plain, GoldenHeaderArea, GoldenHeaderArea + GoldenRecordSize)));

    {
        TDataFile File(Keyed);
        Open(File, Path);
        EXPECT_EQ(File.GetFieldDesc(2)->FieldName(), "Naziv");
        TRecord* Read = nullptr;
        ASSERT_TRUE(File.GetRecord(nullptr, 1, false, TReadDirection::None, Read));
        // The cached record is plain again and equals the fixture of the plain table, so code that
        // works on records need not know about the encryption.
        EXPECT_EQ(TBytes(Read->Data.get(), Read->Data.get() + GoldenRecordSize), ReadHexFixture("artikli_record1.hex"));
        File.ReleaseBuffer(Read);
    }
    // The empty entry stands for an owner that was given no password, since SetPassword is skipped
    // for it; the other is a wrong one. Both have to end in the same error.
    for (const char* Password : {"", "napacno"}) {
        TTestTableOwner Other;
        if (*Password != '\0') Other.SetPassword(Password);
        TDataFile File(Other);
        EXPECT_EQ(ErrorCodeOf([&] { Open(File, Path); }), REZEZO_NOTSUFFTABLERIGHTS) << Password;
    }
}

TEST_F(DataFileTest, RecordLengthLimitAtCreate) {
    // 127 strings of 512 characters take 127 x 514 bytes; with the prefix
    // and a last string of Last characters the record is 25 + 65,278 +
    // Last + 2 bytes.
    const auto Fields = [](std::uint16_t Last) {
        std::vector<TFieldDescriptor> List;
        std::uint16_t Offset = 25;
        for (std::int16_t i = 1; i <= 128; ++i) {
            List.push_back(MakeField(i, "F" + std::to_string(i), TypeString, 0, i < 128 ? 512 : Last, Offset));
            // Even the longest list stays within 16 bits: 25 + 127 x 514 = 65,303, and a last
            // string of 224 characters adds 226, which gives 65,529.
            Offset = static_cast<std::uint16_t>(Offset + List.back().PhysicalSize() + 1);
        }
        return List;
    };
    // 65,528 is a multiple of 8, so this record needs no rounding and is the longest one that can
    // be read back.
    CreateDataFile(Owner, Path, ArtikliInfo(), Fields(223));  // exactly 65,528
    TDataFile File(Owner);
    Open(File, Path);
    EXPECT_EQ(File.GetRecordSize(), 65528);
    EXPECT_NO_THROW(File.VerifyFile());
    File.CloseFile();

    TDataFile Bigger(Owner);
    Bigger.FileName = Dir.file("Bigger.dat");
    Bigger.CreateFile();
    // One character more is rounded up to 65,536, which is above the limit and no longer fits the
    // 16-bit record length.
    EXPECT_EQ(ErrorCodeOf([&] { Bigger.SetFieldDescs(Fields(224)); }), REZEZO_RECTOOBIG);  // 65,529
    // The limits are checked before anything is stored, so a refused list leaves the new table
    // without fields.
    EXPECT_EQ(Bigger.FieldDescCount(), 0u);
    EXPECT_EQ(Bigger.GetFieldCount(), 0);
}

TEST_F(DataFileTest, FieldCountLimitsAtCreateAndOpen) {
    TDataFile File(Owner);
    File.FileName = Path;
    File.CreateFile();
    // The null offsets are all 0, which SetFieldDescs accepts; wrong offsets are found by the
    // verification, not at create.
    std::vector<TFieldDescriptor> Blobs;
    for (std::int16_t i = 1; i <= 129; ++i)
        Blobs.push_back(MakeField(i, "B" + std::to_string(i), TypeBLOB, SubTypeMemo, 0, 0));
    EXPECT_EQ(ErrorCodeOf([&] { File.SetFieldDescs(Blobs); }), REZEZO_BLOBLIMIT);
    // With one field fewer the list holds exactly 128, the last count allowed. ErrorCodeOf gives 0
    // when nothing was raised.
    Blobs.pop_back();
    EXPECT_EQ(ErrorCodeOf([&] { File.SetFieldDescs(Blobs); }), 0);
    EXPECT_EQ(File.GetBlobFieldCount(), 128);
    // The same descriptor 1,025 times: the count alone has to refuse it.
    const std::vector<TFieldDescriptor> TooMany(1025, MakeField(1, "X", TypeBoolean, 0, 0, 25));
    EXPECT_EQ(ErrorCodeOf([&] { File.SetFieldDescs(TooMany); }), REZEZO_HEADERCORRUPT);
    File.CloseFile();

    CreateGolden(Owner, Path, ArtikliInfo());
    // 1,025 is 0x0401, low byte first. The open has to refuse the count itself, before it reads
    // the descriptors.
    PatchFile(Path, data_header_layout::FieldCount, {0x01, 0x04});  // 1,025
    TDataFile Opened(Owner);
    EXPECT_EQ(ErrorCodeOf([&] { Open(Opened, Path); }), REZEZO_HEADERCORRUPT);
}

TEST_F(DataFileTest, VersionAndSignatureAtOpen) {
    struct Case {
        const char* What;
        std::size_t At;
        TBytes Bytes;
        TErrorCode Code;
    };
    TMD5Digest ForeignDigest{};
    MD5DigestString("TUJ_MOTOR", ForeignDigest);
    const TBytes Foreign(ForeignDigest.begin(), ForeignDigest.end());
    const Case Cases[] = {
        {"version 5, a known older format", table_file_layout::Version, {5}, REZEZO_OLDVERSION},
        {"version 0", table_file_layout::Version, {0}, REZEZO_OLDVERSION},
        {"version 9, unknown", table_file_layout::Version, {9}, REZEZO_BADSIGNATURE},
        {"a foreign signature digest", table_file_layout::Signature, Foreign, REZEZO_BADSIGNATURE},
    };
    for (const Case& C : Cases) {
        // The table is created anew for each case, so one patch does not carry over into the next.
        CreateGolden(Owner, Path, ArtikliInfo());
        PatchFile(Path, C.At, C.Bytes);
        TDataFile File(Owner);
        // Versions known as older are told apart from unknown ones: 5 and 0 ask for an upgrade,
        // while 9 is treated like a file that is not the engine's.
        EXPECT_EQ(ErrorCodeOf([&] { Open(File, Path); }), C.Code) << C.What;
    }

    // A file created with the default signature opens under another one;
    // one created under another does not open under the default.
    CreateGolden(Owner, Path, ArtikliInfo());
    Started.engine().Stop();
    Started.engine().SetEngineSignature("TUJ_MOTOR");
    Started.engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    {
        // The scope makes sure that no file is still open when the engine is stopped below.
        TDataFile File(Owner);
        // The default signature is accepted beside the engine's own, so changing the signature
        // does not shut out tables made before. The reverse does not hold, as the last open shows.
        EXPECT_EQ(ErrorCodeOf([&] { Open(File, Path); }), 0);
    }
    const std::string Foreigner = Dir.file("Tuji.dat");
    CreateGolden(Owner, Foreigner, ArtikliInfo());
    EXPECT_EQ(FileBytes(Foreigner, table_file_layout::Signature, 16), Foreign);
    Started.engine().Stop();
    Started.engine().SetEngineSignature(DefaultEngineSignature);
    Started.engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    TDataFile File(Owner);
    // The whole error is caught and not only its code, because it must also name the table and the
    // database for the user.
    const EREZEZOEngineError Error = CatchEngineError([&] { Open(File, Foreigner); });
    EXPECT_EQ(Error.ErrorCode, REZEZO_BADSIGNATURE);
    EXPECT_EQ(Error.ErrorTableName, "Artikli");
    EXPECT_EQ(Error.ErrorDatabaseName, "Baza");
}

TEST_F(DataFileTest, UninstalledLocaleFailsVerification) {
    TDataTableInfo Info = ArtikliInfo();
    // Creating and opening take the locale as it is; only VerifyFile asks whether it is installed.
    Info.LocaleID = 9999;
    CreateGolden(Owner, Path, Info);
    TDataFile File(Owner);
    Open(File, Path);
    EXPECT_EQ(ErrorCodeOf([&] { File.VerifyFile(); }), REZEZO_CANNOTLOADLDDRV);
}

TEST_F(DataFileTest, FullTableRefusesAnAppendAndChangesNothing) {
    CreateGolden(Owner, Path, ArtikliInfo());
    // The record count is the next number less 1, so this makes the table look exactly full
    // without writing a single row. It opens because OpenFile does not compare the number with the
    // file's size.
    PatchFile(Path, data_header_layout::NextRecord, DataLe32(static_cast<std::uint32_t>(Started.engine().MaxRecords + 1)));
    const TMD5Digest Before = FileDigest(Path);
    {
        TDataFile File(Owner);
        Open(File, Path);
        TRecord* Record = nullptr;
        // The chain is empty, so the slot would have to be appended, and that is refused before
        // the next number moves or a buffer is handed out.
        EXPECT_EQ(ErrorCodeOf([&] { File.TakeRecordSlot(nullptr, Record); }), REZEZO_TABLEFULL);
        EXPECT_EQ(Record, nullptr);
        EXPECT_EQ(File.GetNextRecordNumber(), Started.engine().MaxRecords + 1);
        EXPECT_FALSE(File.GetHeaderMarked());
        // Both writes return false: the refused append left neither a marked header nor a changed
        // record.
        EXPECT_FALSE(File.WriteHeader(false));
        EXPECT_FALSE(File.FlushBuffers(false));
    }
    EXPECT_EQ(FileDigest(Path), Before);
}

TEST_F(DataFileTest, DeletedRecordsChainLastInFirstOut) {
    CreateGolden(Owner, Path, ArtikliInfo());
    {
        TDataFile File(Owner);
        Open(File, Path);
        AppendRecords(File, 10);
        // 5 is freed first and gets link 0, the end of the chain; 9 then becomes the head and
        // links to 5.
        for (std::uint32_t Number : {5u, 9u}) {
            TRecord* Record = nullptr;
            ASSERT_TRUE(File.GetRecord(nullptr, Number, false, TReadDirection::None, Record));
            // Works on a record the caller has pinned, so the release comes after it. The live
            // count is lowered separately.
            File.FreeRecordSlot(*Record);
            File.ReleaseBuffer(Record);
            File.DecRecordCount();
        }
        File.FlushBuffers(false);
        File.WriteHeader(false);
    }
    EXPECT_EQ(FileBytes(Path, data_header_layout::FirstFreeRecord, 4), DataLe32(9));
    // Record 9 starts 8 x 80 bytes behind the header area. Its first byte is the deleted status,
    // 1, and the next four are the link.
    EXPECT_EQ(FileBytes(Path, GoldenHeaderArea + 8 * GoldenRecordSize, 5), Concat({1}, DataLe32(5)));  // record 9
    EXPECT_EQ(FileBytes(Path, GoldenHeaderArea + 4 * GoldenRecordSize, 5), Concat({1}, DataLe32(0)));  // record 5

    TDataFile File(Owner);
    Open(File, Path);
    EXPECT_NO_THROW(File.VerifyFile());
    // The chain gives 9 and then 5. After that it is empty, so the third slot is appended as
    // record 11.
    for (std::uint32_t Expected : {9u, 5u, 11u}) {
        TRecord* Record = nullptr;
        ASSERT_TRUE(File.TakeRecordSlot(nullptr, Record));
        EXPECT_EQ(Record->Number, Expected);
        // The same four bytes held the link until the slot was taken. The link has to be moved
        // into the header before the record's own number overwrites it, or the rest of the chain
        // would be lost.
        EXPECT_EQ(GetLittleEndian<std::uint32_t>(&Record->Data[record_layout::Link]), Expected);
        Record->SetStatus(record_layout::StatusLive);
        File.ReleaseBuffer(Record);
    }
    EXPECT_EQ(File.GetUnitCount(), 11u);
    // The chain is used up, so the next row would get 12, the next record number after 11 units.
    EXPECT_EQ(File.GetFreeRecord(), 12u);
}

TEST_F(DataFileTest, DamagedChainHeadRaisesBeforeAnythingChanges) {
    CreateGolden(Owner, Path, ArtikliInfo());
    {
        TDataFile File(Owner);
        Open(File, Path);
        AppendRecords(File, 4);
    }
    const TBytes Live = Record(3);
    for (std::uint32_t Head : {3u, 50u}) {  // a live record; beyond the records
        // 3 lies within the 4 records, so only its status gives the fault away; 50 fails on the
        // number alone. Taking record 3 would overwrite a live row.
        PatchFile(Path, data_header_layout::FirstFreeRecord, DataLe32(Head));
        const TMD5Digest Before = FileDigest(Path);
        {
            TDataFile File(Owner);
            Open(File, Path);
            TRecord* Record = nullptr;
            EXPECT_EQ(ErrorCodeOf([&] { File.TakeRecordSlot(nullptr, Record); }), REZEZO_FILECORRUPT) << Head;
            // The bad head stays in place. Replacing it is left to a repair, and a failed insert
            // must not leave anything a later flush would write.
            EXPECT_EQ(File.GetFreeRecord(), Head);
            EXPECT_FALSE(File.GetHeaderMarked());
            EXPECT_FALSE(File.FlushBuffers(false));
        }
        EXPECT_EQ(FileDigest(Path), Before);
        EXPECT_EQ(Record(3), Live);
    }
}

TEST_F(DataFileTest, TruncateStartsTheRecordsOverAndKeepsTheBlobAndChangeCounters) {
    CreateGolden(Owner, Path, ArtikliInfo());
    TDataFile File(Owner);
    Open(File, Path);
    AppendRecords(File, 3);
    // Leaves the BLOB counter at 3, so the number drawn after the emptying has to be 4 and not 1.
    for (int i = 0; i < 3; ++i) File.NextBlobNumber();
    File.SetLastAutoInc(7);
    File.WriteHeader(false);
    File.FreeBuffers();
    // A second opener that remembers the change counter from before the emptying.
    TDataFile Other(Owner);
    Open(Other, Path);
    const std::uint32_t Seen = Other.GetChangeCounter();
    File.Truncate();
    EXPECT_EQ(ReadFileBytes(Path).size(), GoldenHeaderArea);
    // The emptying marks the header but does not restart or raise the counter; only the writes
    // below do.
    EXPECT_EQ(File.GetChangeCounter(), Seen);
    EXPECT_EQ(File.GetNextRecordNumber(), 1u);
    EXPECT_EQ(File.GetFreeRecord(), 1u);
    EXPECT_EQ(File.GetLastRecordID(), 0u);
    EXPECT_EQ(File.GetLastAutoInc(), 0u);
    EXPECT_EQ(File.GetRecordCount(), 0u);
    EXPECT_TRUE(File.GetHeaderMarked());
    EXPECT_EQ(File.NextBlobNumber(), 4u);
    // Another opener that last looked before the emptying sees a change
    // however many writes follow: as many as the counter stood at too.
    for (std::uint32_t Write = 0; Write < Seen; ++Write) File.WriteHeader(true);
    EXPECT_TRUE(Other.HeaderChanged());
    EXPECT_EQ(Other.GetChangeCounter(), 2 * Seen);
}

TEST_F(DataFileTest, HeaderSettersMarkOnlyRealChangesAndCountersWrap) {
    CreateGolden(Owner, Path, ArtikliInfo());
    // The highest number before the wrap, so the first BLOB number drawn below has to be 1.
    PatchFile(Path, data_header_layout::BlobCounter, DataLe32(2147483647));
    TDataFile File(Owner);
    Open(File, Path);
    // These three set what the header already holds, so they must not mark it, or reading code
    // that stores a value back would cause needless writes. The stored free record is 0, although
    // GetFreeRecord would report 1.
    File.SetRecordCount(0);
    File.SetFreeRecord(0);
    File.SetLastAutoInc(0);
    EXPECT_FALSE(File.GetHeaderMarked());
    EXPECT_EQ(File.GetChangeCounter(), 1u);

    File.SetLastRecordID(2147483646);
    EXPECT_TRUE(File.GetHeaderMarked());
    EXPECT_EQ(File.GetChangeCounter(), 1u);  // setters never count
    // The last value is still given out. After it comes 1 and not 0, so 0 is never handed out as
    // an ID.
    EXPECT_EQ(File.NextRecordID(), 2147483647u);
    EXPECT_EQ(File.NextRecordID(), 1u);
    EXPECT_EQ(File.NextBlobNumber(), 1u);
    EXPECT_EQ(File.NextBlobNumber(), 2u);

    // The mark byte is written as it stands, then cleared.
    EXPECT_TRUE(File.WriteHeader(false));
    EXPECT_EQ(FileBytes(Path, data_header_layout::ChangedMark, 1), TBytes{1});
    // The change counter is the first four bytes of the file. It went from 1 to 2 with the write,
    // not with the setters before it.
    EXPECT_EQ(FileBytes(Path, 0, 4), DataLe32(2));
    EXPECT_FALSE(File.GetHeaderMarked());
    // Unmarked and not forced, so nothing is written and the counter stays. The forced write after
    // it counts although nothing changed, and stores the mark as 0.
    EXPECT_FALSE(File.WriteHeader(false));
    EXPECT_TRUE(File.WriteHeader(true));
    EXPECT_EQ(FileBytes(Path, data_header_layout::ChangedMark, 1), TBytes{0});
    EXPECT_EQ(FileBytes(Path, 0, 4), DataLe32(3));

    // Marking counts without writing; another opener sees the change only
    // once the header is written.
    TDataFile Other(Owner);
    Open(Other, Path);
    // Cleared so that the check below shows that marking alone sets it.
    Owner.Written = false;
    File.MarkHeaderChanged();
    EXPECT_EQ(File.GetChangeCounter(), 4u);
    EXPECT_TRUE(File.GetHeaderMarked());
    EXPECT_TRUE(Owner.Written);
    // The counter is 4 only in memory; the file still holds 3, which is what Other compares with.
    EXPECT_FALSE(Other.HeaderChanged());
    File.WriteHeader(false);
    EXPECT_TRUE(Other.HeaderChanged());
    // The write adds 1 of its own to the 4 from the marking, so the file goes from 3 straight to
    // 5. Openers may only compare for a difference, not count the changes.
    EXPECT_EQ(Other.GetChangeCounter(), 5u);
    // HeaderChanged takes over the counter it has read, so it reports each change once.
    EXPECT_FALSE(Other.HeaderChanged());
}

TEST_F(DataFileTest, RecordAccessorsMarkChangesButNotTheRecordsOwnNumber) {
    CreateGolden(Owner, Path, ArtikliInfo());
    TDataFile File(Owner);
    Open(File, Path);
    AppendRecords(File, 1);
    // Drops the cached records, so the one fetched next is loaded from the file and starts out
    // unchanged.
    File.FreeBuffers();
    TRecord* Record = nullptr;
    ASSERT_TRUE(File.GetRecord(nullptr, 1, false, TReadDirection::None, Record));
    EXPECT_FALSE(Record->Dirty);
    Record->SetRecordNo(1);
    EXPECT_FALSE(Record->Dirty);
    EXPECT_EQ(Record->GetNextFree(), 0u);  // a live record has no link
    EXPECT_EQ(Record->GetRecordID(), 1u);
    // Each setter stores the value the record already has, and still has to mark it. Unlike the
    // header's setters, these do not compare first.
    const std::function<void()> Setters[] = {
        [&] { Record->SetStatus(record_layout::StatusLive); },
        [&] { Record->SetNextFree(1); },
        [&] { Record->SetRecordID(1); },
        [&] { Record->SetRecordHash(Record->GetRecordHash()); },
    };
    for (const auto& Set : Setters) {
        Record->Dirty = false;
        Set();
        EXPECT_TRUE(Record->Dirty);
    }
    Record->SetStatus(record_layout::StatusDeleted);
    // The link of 1 was stored while the record was live and was hidden then; it shows once the
    // status says deleted.
    EXPECT_EQ(Record->GetNextFree(), 1u);
    File.ReleaseBuffer(Record);
}

TEST_F(DataFileTest, FieldLookupsByPositionNumberAndName) {
    CreateGolden(Owner, Path, ArtikliInfo());
    TDataFile File(Owner);
    Open(File, Path);

    const TFieldDescriptor* ID = File.GetFieldDesc(-1);
    ASSERT_NE(ID, nullptr);
    EXPECT_EQ(ID->FieldName(), "RecordID");
    EXPECT_EQ(ID->EngineDataType(), TypeInteger);
    // The hidden fields have no null flag: RecordID fills bytes 5-8 and RecordHash 9-24, so for
    // them this offset is that of the value itself. The table's own fields start at 25.
    EXPECT_EQ(ID->NullOffset(), 5);
    const TFieldDescriptor* Hash = File.FindFieldDesc(" recordhash ");
    ASSERT_NE(Hash, nullptr);
    EXPECT_EQ(Hash->FieldNo(), -2);
    EXPECT_EQ(Hash->EngineDataSubType(), SubTypeRecordHash);
    EXPECT_EQ(Hash->PhysicalSize(), 16);
    EXPECT_EQ(Hash->NullOffset(), 9);
    // Positions start at 1 and the table has 4 fields, so 0 and 5 lie just outside on either side.
    EXPECT_EQ(File.GetFieldDesc(0), nullptr);
    EXPECT_EQ(File.GetFieldDesc(5), nullptr);

    TFieldDescriptor* Cena = File.FindFieldDesc("  CENA");
    ASSERT_NE(Cena, nullptr);
    EXPECT_EQ(Cena, File.GetFieldDesc(3));
    // The lookup leaves the position in the descriptor itself, so a caller that holds only the
    // pointer can tell which field it is.
    EXPECT_EQ(Cena->ListPosition(), 3);
    EXPECT_EQ(File.FindFieldDescByNumber(4), File.GetFieldDesc(4));
    EXPECT_EQ(File.GetFieldDesc(4)->ListPosition(), 4);
    EXPECT_EQ(File.FindFieldDescByNumber(9), nullptr);
    EXPECT_EQ(File.FindFieldDesc("Kolicina"), nullptr);
    EXPECT_EQ(File.GetFieldNumber("naziv"), 2);
    EXPECT_EQ(File.GetFieldNumber("RECORDID"), -1);
    // Here 0 means not found; a test for a negative result would hit the hidden fields instead.
    EXPECT_EQ(File.GetFieldNumber("Kolicina"), 0);

    // A copy, so the changes below do not reach the table's own descriptor until UpdateFieldDesc
    // takes them.
    TFieldDescriptor Source = *File.GetFieldDesc(2);
    Source.SetFieldName("Ime");
    Source.SetDefaultValue("brez");
    Source.SetEngineDataType(TypeBytes);  // the type is not copied
    EXPECT_FALSE(File.GetFieldDescsChanged());
    File.UpdateFieldDesc(2, Source);
    EXPECT_TRUE(File.GetFieldDescsChanged());
    EXPECT_EQ(File.GetFieldDesc(2)->FieldName(), "Ime");
    EXPECT_EQ(File.GetFieldDesc(2)->DefaultValue(), "brez");
    EXPECT_EQ(File.GetFieldDesc(2)->EngineDataType(), TypeString);
    EXPECT_TRUE(File.WriteFieldDescs());
    // The first write cleared the flag, so the second has nothing to do.
    EXPECT_FALSE(File.WriteFieldDescs());
    File.CloseFile();
    Open(File, Path);
    EXPECT_EQ(File.GetFieldNumber("Ime"), 2);
    // The position noted by a lookup is not carried through the file; after a reopen it is 0 until
    // a lookup sets it again.
    EXPECT_EQ(File.GetFieldDesc(2)->ListPosition(), 0);  // memory only
}

TEST_F(DataFileTest, RecordsAreRefusedWhileTheRecordLengthIsUnusable) {
    CreateGolden(Owner, Path, ArtikliInfo());
    {
        TDataFile File(Owner);
        Open(File, Path);
        AppendRecords(File, 2);
    }
    // 0 and 24 are below the least length of 32, 81 is not a multiple of 8, and the last two are
    // above 65,528.
    for (std::uint16_t Length : {0, 24, 81, 65534, 65535}) {
        PatchFile(Path, data_header_layout::RecordLength, {std::uint8_t(Length), std::uint8_t(Length >> 8)});
        TDataFile File(Owner);
        Open(File, Path);  // as a repair opens it: without verification
        TRecord* Record = nullptr;
        // Read-ahead is asked for as well, so the length has to be checked before a block of
        // records is sized from it.
        EXPECT_EQ(ErrorCodeOf([&] { File.GetRecord(nullptr, 1, true, TReadDirection::Forward, Record); }),
                  REZEZO_FILECORRUPT)
            << Length;
        EXPECT_EQ(ErrorCodeOf([&] { File.TakeRecordSlot(nullptr, Record); }), REZEZO_FILECORRUPT) << Length;
        // Two records were appended, so 3 shows that the refused insert did not move the next
        // number.
        EXPECT_EQ(File.GetNextRecordNumber(), 3u);
    }
}

}  // namespace
}  // namespace rezezo
