/*
 * These tests write backup headers and entries with TBackupWriter, check the bytes one position at
 * a time, and read them back with TBackupReader. The fixture turns byte vectors into real files
 * and files back into byte vectors, so a test can cut or patch a valid image and hand it to a
 * reader. Refusals are observed as error codes through CodeOf. No compressed file images are
 * written here, so one entry directly follows another, which would not be so in a full backup.
 */
#include "engine/core/backup_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using BackupBytes = std::vector<std::uint8_t>;

class BackupFileCodec : public ::testing::Test {
protected:
    korvex::testing::StartedEngine Started;
    korvex::testing::TempDir Folder;

    std::string PathOf(const std::string& Name) const { return Folder.path().string() + "/" + Name; }

    // A new file holding Bytes, open at position 0.
    std::unique_ptr<TEngineFile> WithBytes(const std::string& Name, const BackupBytes& Bytes) {
        // An empty vector skips the write and leaves a file of zero bytes, which serves both as
        // the target for Written and as the shortest cut of a valid file. The rewind is needed
        // because reader and writer work at the file's current position.
        auto File = std::make_unique<TEngineFile>();
        File->FileName = PathOf(Name);
        File->CreateFile();
        if (!Bytes.empty()) File->WriteBuffer(Bytes.data(), static_cast<std::int32_t>(Bytes.size()));
        File->Seek(SeekFromStart, 0);
        return File;
    }

    // Runs Write on an empty file and returns what it produced. The size is taken first, then the
    // position goes back to 0, since the writer leaves it behind its last byte. The file is
    // deleted so that the name can be used again.
    BackupBytes Written(const std::function<void(TBackupWriter&)>& Write) {
        auto File = WithBytes("written.bak", {});
        TBackupWriter Writer(*File);
        Write(Writer);
        const auto Size = static_cast<std::int32_t>(File->GetSize());
        BackupBytes Out(static_cast<std::size_t>(Size));
        File->Seek(SeekFromStart, 0);
        File->ReadBuffer(Out.data(), Size, false);
        File->CloseFile();
        File->DeleteFile();
        return Out;
    }

    static TBackupHeader SampleHeader() {
        TBackupHeader H;
        H.Signature = Engine().SignatureDigest();
        H.Version = 42600;
        // Half a day is an exact binary fraction, so the value survives the trip through eight
        // bytes and can be compared with EXPECT_EQ.
        H.DateTime = 46000.5;
        H.Description = "Dnevna kopija";
        H.Names = {"Artikli", "Racuni"};
        return H;
    }

    // The code and the table name of what Action raised; 0 for nothing.
    static TErrorCode CodeOf(const std::function<void()>& Action, std::string* Name = nullptr) {
        // Only engine errors are turned into codes; another exception passes through and fails the
        // test. Name keeps its old value when nothing is raised.
        try {
            Action();
        } catch (const EREZEZOEngineError& E) {
            if (Name != nullptr) *Name = E.ErrorTableName;
            return E.ErrorCode;
        }
        return 0;
    }
};

// Puts eight little-endian bytes together, lowest first: 68 A6 followed by six zeros gives 0x68 +
// 0xA6 * 256 = 42600. B must hold At + 8 bytes, as nothing is checked here.
std::uint64_t BackupU64At(const BackupBytes& B, std::size_t At) {
    std::uint64_t V = 0;
    for (std::size_t i = 0; i < 8; ++i) V |= std::uint64_t{B[At + i]} << (8 * i);
    return V;
}

TEST_F(BackupFileCodec, TheHeaderAndEntriesLieWhereTheLayoutSays) {
    TBackupHeader H = SampleHeader();
    H.Description = std::string(300, 'd');  // cut to a short string
    const BackupBytes B = Written([&](TBackupWriter& W) {
        W.WriteHeader(H);
        // The four low bytes of this size all differ, so a wrong byte order could not go
        // unnoticed.
        W.WriteDataEntry({"Artikli.dat", 1, 0x0A020304LL});
        W.WriteFileEntry({"Artikli.idx", 0, 7});
    });
    // The description takes 1 + 255 bytes, the names 1 + 7 and 1 + 6. The data entry has a name of
    // 1 + 11 bytes, a 4-byte BLOB field count and an 8-byte size; the index entry has no count. An
    // ASSERT is used because the lines below index into B and must not run past its end.
    ASSERT_EQ(B.size(), 16u + 8 + 8 + 256 + 4 + 8 + 7 + (12 + 4 + 8) + (12 + 8));
    EXPECT_EQ(0, std::memcmp(B.data(), Engine().SignatureDigest().data(), 16));
    EXPECT_EQ(BackupU64At(B, 16), 42600u);
    double When = 0;
    const std::uint64_t Bits = BackupU64At(B, 24);
    std::memcpy(&When, &Bits, 8);
    EXPECT_EQ(When, 46000.5);
    EXPECT_EQ(B[32], 255);
    std::size_t At = 32 + 256;
    EXPECT_EQ(B[At], 2);  // N, little-endian
    EXPECT_EQ(B[At + 1] | B[At + 2] | B[At + 3], 0);
    At += 4;
    // The literal is split after the length byte because A is a hex digit and would otherwise be
    // read as part of the escape.
    EXPECT_EQ(std::string(B.begin() + long(At), B.begin() + long(At) + 8), "\x07" "Artikli");
    At += 8 + 7;
    EXPECT_EQ(std::string(B.begin() + long(At), B.begin() + long(At) + 12), "\x0b" "Artikli.dat");
    At += 12;
    EXPECT_EQ(B[At], 1);  // BLOB field count
    At += 4;
    EXPECT_EQ(BackupU64At(B, At), 0x0A020304u);

    // The same bytes are now read back, which shows that the reader agrees with the layout checked
    // above and not merely with the writer.
    auto File = WithBytes("b.bak", B);
    TBackupReader Reader(*File, "b.bak");
    TBackupHeader Read;
    Reader.ReadHeader(Read);
    EXPECT_EQ(Read.Version, 42600u);
    EXPECT_EQ(Read.DateTime, 46000.5);
    EXPECT_EQ(Read.Description, std::string(255, 'd'));
    EXPECT_EQ(Read.Names, H.Names);
    TBackupFileEntry Data, Index;
    Reader.ReadDataEntry(Data);
    Reader.ReadFileEntry(Index);
    EXPECT_EQ(Data.FileName, "Artikli.dat");
    EXPECT_EQ(Data.BlobFieldCount, 1u);
    EXPECT_EQ(Data.Size, 0x0A020304LL);
    EXPECT_EQ(Index.FileName, "Artikli.idx");
    EXPECT_EQ(Index.Size, 7);
}

// Every cut of a valid file, a foreign signature, a count the file cannot
// hold and a size no table file can have: 12036 naming the backup file.
TEST_F(BackupFileCodec, DamagedFilesRaise12036NamingTheBackup) {
    const BackupBytes Valid = Written([&](TBackupWriter& W) {
        W.WriteHeader(SampleHeader());
        W.WriteDataEntry({"Artikli.dat", 1, 100});
        W.WriteFileEntry({"Artikli.idx", 0, 100});
    });
    // Reads in the order of writing: header, data entry, index entry. The name given to the reader
    // differs from the path on disk, so a check on the error's name shows that it comes from
    // BackupName.
    auto ReadAll = [&](const BackupBytes& Bytes) {
        auto File = WithBytes("bad.bak", Bytes);
        TBackupReader Reader(*File, "C:/kopije/bad.bak");
        TBackupHeader H;
        TBackupFileEntry E;
        Reader.ReadHeader(H);
        Reader.ReadDataEntry(E);
        Reader.ReadFileEntry(E);
    };
    // The uncut file must pass first; otherwise the refusals below would prove nothing.
    EXPECT_EQ(CodeOf([&] { ReadAll(Valid); }), 0);
    for (std::size_t Cut = 0; Cut < Valid.size(); ++Cut) {
        SCOPED_TRACE(Cut);
        std::string Name;
        EXPECT_EQ(CodeOf([&] { ReadAll(BackupBytes(Valid.begin(), Valid.begin() + long(Cut))); }, &Name),
                  REZEZO_BADSIGNATURE);
        EXPECT_EQ(Name, "C:/kopije/bad.bak");
    }

    struct Case {
        const char* What;
        std::size_t At;
        BackupBytes Bytes;
    };
    // The description "Dnevna kopija" has 13 characters after its length byte, so the count lies
    // at 46. From there 4 bytes of count, 8 and 7 of names, 12 of file name and 4 of BLOB field
    // count lead to the data file's size at 81.
    const std::size_t CountAt = 32 + 1 + 13;
    const std::size_t DataSizeAt = CountAt + 4 + 8 + 7 + 12 + 4;
    // The smallest size that must be refused, laid out little-endian to overwrite a size field.
    const std::uint64_t AboveMax = Engine().MaxFileSize + 1;
    BackupBytes Above(8);
    for (std::size_t i = 0; i < 8; ++i) Above[i] = static_cast<std::uint8_t>(AboveMax >> (8 * i));
    // Each case overwrites a few bytes of the valid file, whose 109 bytes leave 59 after the
    // count. A name takes at least its length byte, so a count of 60 cannot fit. For the negative
    // size, 0x80 goes into the highest of the eight bytes and sets the sign bit.
    const Case Cases[] = {
        {"a foreign signature", 3, {0x55}},
        {"a count of 4,000,000,000", CountAt, {0x00, 0x28, 0x6b, 0xee}},
        {"a count one above the bytes left", CountAt, {static_cast<std::uint8_t>(Valid.size() - CountAt - 4 + 1)}},
        {"a size above MaxFileSize", DataSizeAt, Above},
        {"a negative size", DataSizeAt + 7, {0x80}},
        {"an index size above MaxFileSize", Valid.size() - 8, Above},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        BackupBytes Bad = Valid;
        std::copy(C.Bytes.begin(), C.Bytes.end(), Bad.begin() + long(C.At));
        EXPECT_EQ(CodeOf([&] { ReadAll(Bad); }), REZEZO_BADSIGNATURE);
    }
}

// A header of 100 bytes claiming four billion tables is refused before any
// list grows by it (the sanitizers' allocation limits would catch one).
TEST_F(BackupFileCodec, AHugeCountInASmallFileAllocatesNothing) {
    TBackupHeader H = SampleHeader();
    H.Names.clear();
    BackupBytes B = Written([&](TBackupWriter& W) { W.WriteHeader(H); });
    // With no names the count is the last thing in the header: 32 + 14 + 4 = 50 bytes, so it
    // starts at 46. The padding to 100 leaves 50 bytes after it, far fewer than the names claimed.
    const std::size_t CountAt = B.size() - 4;
    const std::uint32_t Huge = 4'000'000'000u;
    for (std::size_t i = 0; i < 4; ++i) B[CountAt + i] = static_cast<std::uint8_t>(Huge >> (8 * i));
    B.resize(100, 'x');
    auto File = WithBytes("huge.bak", B);
    TBackupReader Reader(*File, "huge.bak");
    TBackupHeader Read;
    EXPECT_EQ(CodeOf([&] { Reader.ReadHeader(Read); }), REZEZO_BADSIGNATURE);
    // Capacity is checked rather than size, because a reserve made from the count would leave the
    // size at 0.
    EXPECT_LT(Read.Names.capacity(), 100u);
}

TEST_F(BackupFileCodec, TheDefaultSignatureIsAcceptedByAnyEngine) {
    TMD5Digest Default{}, Other{};
    MD5DigestString("QZSOPB_ACO", Default);
    MD5DigestString("Tretji", Other);
    const std::string Kept = Engine().EngineSignature();
    // The engine now has a signature of its own, so accepting Default cannot be due to it being
    // the current one. The checks are EXPECTs, which do not leave the test on failure, so the old
    // signature is put back below.
    Engine().SetEngineSignature("Drugo");
    EXPECT_TRUE(IsAcceptedBackupSignature(Default));
    EXPECT_TRUE(IsAcceptedBackupSignature(Engine().SignatureDigest()));
    EXPECT_FALSE(IsAcceptedBackupSignature(Other));
    Engine().SetEngineSignature(Kept);
}

}  // namespace
}  // namespace rezezo
