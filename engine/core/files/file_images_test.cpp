/*
 * Checks file images by copying files out and back through TEngineFile and by taking the written
 * images apart with zlib directly. The tests of the FileImages fixture run twice, on disk and in
 * memory, with the parameter deciding both the file name and the InMemory flag. They create files
 * with Make, copy them into an image of their own or into a shared backup file, then compare the
 * restored bytes, positions, progress reports or error codes. Images inside a backup are found by
 * position alone, so those tests seek before they skip or restore.
 */
#include "engine/core/files/file_images.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/files/base_file.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/md5.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Half text-like, half random: compressible, but not to nothing.
Bytes FileBytes(std::size_t Count, unsigned Seed) {
    // The same count and seed give the same bytes on every run. Seeds only change the random
    // blocks, so two results of up to 512 bytes are equal whatever their seeds.
    std::mt19937 Gen(Seed);
    Bytes Out(Count);
    // Blocks of 512 bytes alternate: bytes 0 to 511 are repeating letters, 512 to 1023 random, and
    // so on.
    for (std::size_t i = 0; i < Count; ++i)
        Out[i] = (i / 512) % 2 ? static_cast<std::uint8_t>(Gen()) : static_cast<std::uint8_t>('a' + i % 26);
    return Out;
}

// Returns 0 when nothing is raised, which then differs from the code a caller expects; TableName
// is left as it was in that case.
TErrorCode ImageCodeOf(const std::function<void()>& Action, std::string* TableName = nullptr) {
    try {
        Action();
    } catch (const EREZEZOEngineError& E) {
        if (TableName) *TableName = E.ErrorTableName;
        return E.ErrorCode;
    }
    return 0;
}

// One chunk as stored: the length written before it and that many compressed bytes.
struct Chunk {
    std::int32_t Length;
    Bytes Data;
};

// The chunks of a compressed image, read with nothing of ours.
std::vector<Chunk> ParseChunks(const Bytes& Image) {
    std::vector<Chunk> Chunks;
    std::size_t At = ImageHeaderSize;
    while (At + 4 <= Image.size()) {
        std::int32_t Length;
        // Copies the length in the machine's own byte order, which matches the little-endian
        // format on a little-endian machine. The length is used as it stands, so the image has to
        // be intact.
        std::memcpy(&Length, &Image[At], 4);
        At += 4;
        Chunks.push_back({Length, Bytes(Image.begin() + static_cast<long>(At),
                                        Image.begin() + static_cast<long>(At + static_cast<std::size_t>(Length)))});
        At += static_cast<std::size_t>(Length);
    }
    // The loop also stops when fewer than four bytes remain; this check reports such a leftover.
    EXPECT_EQ(At, Image.size());
    return Chunks;
}

// The output buffer holds exactly one piece, so a stream that unpacks to more than 65536 bytes
// makes zlib return an error and fails the check. A shorter last piece is trimmed to the length
// zlib reports.
Bytes PlainUncompress(const Bytes& Stream) {
    Bytes Out(ImagePieceSize);
    uLongf Len = static_cast<uLongf>(Out.size());
    EXPECT_EQ(uncompress(Out.data(), &Len, Stream.data(), static_cast<uLong>(Stream.size())), Z_OK);
    Out.resize(Len);
    return Out;
}

class FileImages : public ::testing::TestWithParam<bool> {
protected:
    bool InMemory() const { return GetParam(); }
    std::string Name(const std::string& Bare) const { return InMemory() ? "Memory/" + Bare : Dir.file(Bare); }

    // A file created with Contents, left open.
    std::unique_ptr<TEngineFile> Make(const std::string& Bare, const Bytes& Contents) {
        auto File = std::make_unique<TEngineFile>();
        File->FileName = Name(Bare);
        File->InMemory = InMemory();
        File->CreateFile();
        // Writing zero bytes would mean a cut, so an empty file is simply left as created.
        // Otherwise the position ends up after the contents, not at the start.
        if (!Contents.empty()) File->WriteBuffer(Contents.data(), static_cast<std::int32_t>(Contents.size()));
        return File;
    }
    std::unique_ptr<TEngineFile> Open(const std::string& Bare, bool Exclusive = false) {
        auto File = std::make_unique<TEngineFile>();
        File->FileName = Name(Bare);
        File->InMemory = InMemory();
        File->Exclusive = Exclusive;
        File->OpenFile();
        return File;
    }
    Bytes Contents(const std::string& Bare) {
        auto File = Open(Bare);
        Bytes Out(static_cast<std::size_t>(File->GetSize()));
        // Openers of one file share its position, and another may have moved it, so reading begins
        // with a seek.
        File->Seek(SeekFromStart, 0);
        if (!Out.empty()) File->ReadBuffer(Out.data(), static_cast<std::int32_t>(Out.size()), false);
        return Out;
    }
    void Replace(const std::string& Bare, const Bytes& Data) {
        auto File = Open(Bare);
        File->Seek(SeekFromStart, 0);
        File->WriteBuffer(Data.data(), static_cast<std::int32_t>(Data.size()));
        // Cuts the file after Data, so that a longer old file leaves no tail.
        File->WriteBuffer(nullptr, 0);
    }

    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
};

TEST_P(FileImages, RoundTripsAtLevelsZeroAndSix) {
    struct Case { std::size_t Size; std::uint8_t Level; std::size_t Chunks; };
    // At level 6 there is one chunk per started piece of 65536 bytes: 200000 is three full pieces
    // and 3392 bytes, hence 4. A file of exactly one piece gets no empty chunk after it, and an
    // empty file gets the 17 header bytes alone.
    const Case Cases[] = {{0, 0, 0}, {0, 6, 0}, {65536, 0, 0}, {65536, 6, 1}, {200000, 0, 0}, {200000, 6, 4}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Size << " bytes at level " << int(C.Level));
        const Bytes Data = FileBytes(C.Size, 1);
        auto Source = Make("src.dat", Data);
        Source->CopyToFile(Name("img.bin"), C.Level, nullptr, 1);
        const Bytes Image = Contents("img.bin");
        if (C.Level == 0) {
            EXPECT_EQ(Image, Data);
        } else {
            ASSERT_GE(Image.size(), 17u);
            EXPECT_EQ(std::memcmp(Image.data(), ImageDigest.data(), 16), 0);
            EXPECT_EQ(Image[16], C.Level);
            const auto Chunks = ParseChunks(Image);
            ASSERT_EQ(Chunks.size(), C.Chunks);
            Bytes Joined;
            for (const Chunk& K : Chunks) {
                // Every chunk is a zlib stream of its own and unpacks without the ones before it.
                const Bytes Piece = PlainUncompress(K.Data);
                Joined.insert(Joined.end(), Piece.begin(), Piece.end());
            }
            EXPECT_EQ(Joined, Data);
            if (C.Size == 0) {
                EXPECT_EQ(Image.size(), 17u);
            }
        }
        // Restored over a longer file, which keeps no stale tail.
        auto Target = Make("dst.dat", FileBytes(C.Size + 1000, 2));
        Target->CopyFromFile(Name("img.bin"), nullptr, 1);
        Target.reset();
        EXPECT_EQ(Contents("dst.dat"), Data);
        // Lets go of the source before the next case creates the same names again.
        Source.reset();
    }
}

TEST_P(FileImages, DigestInAPlainImageMakesItCompressed) {
    const Bytes Text = {'h', 'e', 'l', 'l', 'o'};
    Bytes Stream(64);
    uLongf Len = static_cast<uLongf>(Stream.size());
    ASSERT_EQ(compress(Stream.data(), &Len, Text.data(), Text.size()), Z_OK);
    // Builds a file whose own contents form a complete compressed image of "hello": digest, level
    // byte, length and stream.
    Bytes Data(ImageDigest.begin(), ImageDigest.end());
    // The reader takes this byte in but does not use it, so it need not match the level that
    // compress() used.
    Data.push_back(1);
    const auto Length = static_cast<std::int32_t>(Len);
    Data.insert(Data.end(), reinterpret_cast<const std::uint8_t*>(&Length),
                reinterpret_cast<const std::uint8_t*>(&Length) + 4);
    Data.insert(Data.end(), Stream.begin(), Stream.begin() + static_cast<long>(Len));

    auto Source = Make("src.dat", Data);
    Source->CopyToFile(Name("img.bin"), 0, nullptr, 1);
    EXPECT_EQ(Contents("img.bin"), Data);
    auto Target = Make("dst.dat", {});
    // The level 0 copy kept the bytes unchanged, yet the reader goes by the first 16 bytes and
    // unpacks them. Such a file therefore comes back as "hello", not as itself.
    Target->CopyFromFile(Name("img.bin"), nullptr, 1);
    Target.reset();
    EXPECT_EQ(Contents("dst.dat"), Text);
}

TEST_P(FileImages, ImagesInsideOneFileAreSkippedAndReadInPlace) {
    const Bytes Small = FileBytes(10000, 3);
    const Bytes Large = FileBytes(300000, 4);
    auto Backup = Make("backup.bin", {});
    // Images are written at the backup's current position, so the plain one takes bytes 0 to 9999
    // and the compressed one follows directly.
    Make("small.dat", Small)->CopyToEngineFile(*Backup, 10000, 0, nullptr, 1);
    Make("large.dat", Large)->CopyToEngineFile(*Backup, 300000, 9, nullptr, 1);
    const std::int64_t End = Backup->Seek(SeekFromCurrent, 0);
    // Bytes after the last image show that a reader stops at the size it is given and not at the
    // end of the file.
    Backup->WriteBuffer("END!", 4);

    Backup->Seek(SeekFromStart, 0);
    Backup->SkipImageInFile(*Backup, 10000);
    // A plain image has no header: after the digest comparison fails, the reader goes back to the
    // start and passes exactly 10000 bytes.
    EXPECT_EQ(Backup->Seek(SeekFromCurrent, 0), 10000);
    auto Restored = Make("restored.dat", FileBytes(400000, 5));
    Restored->CopyFromEngineFile(*Backup, 300000, nullptr, 1);
    EXPECT_EQ(Backup->Seek(SeekFromCurrent, 0), End);
    Restored.reset();
    EXPECT_EQ(Contents("restored.dat"), Large);

    Backup->Seek(SeekFromStart, 0);
    auto First = Make("first.dat", {});
    First->CopyFromEngineFile(*Backup, 10000, nullptr, 1);
    EXPECT_EQ(Backup->Seek(SeekFromCurrent, 0), 10000);
    // The stored lengths are compressed ones, so a skip must unpack the chunks to know when 300000
    // bytes have passed.
    Backup->SkipImageInFile(*Backup, 300000);
    EXPECT_EQ(Backup->Seek(SeekFromCurrent, 0), End);
    First.reset();
    EXPECT_EQ(Contents("first.dat"), Small);
}

// The image holds exactly the bytes its reader will be given: a file with
// bytes beyond the count keeps them out, one shorter than the count fails
// instead of writing a short image.
TEST_P(FileImages, AnImageInsideAFileHoldsExactlyTheGivenByteCount) {
    const Bytes Data = FileBytes(150000, 9);
    auto Source = Make("src.dat", Data);
    for (std::uint8_t Level : {0, 6}) {
        SCOPED_TRACE(int(Level));
        auto Backup = Make("backup.bin", {});
        // 131072 is two full pieces, so the last 18928 bytes of the source must stay out of the
        // image.
        Source->CopyToEngineFile(*Backup, 131072, Level, nullptr, 1);
        const std::int64_t End = Backup->Seek(SeekFromCurrent, 0);
        Backup->Seek(SeekFromStart, 0);
        Backup->SkipImageInFile(*Backup, 131072);
        EXPECT_EQ(Backup->Seek(SeekFromCurrent, 0), End);
        Backup->Seek(SeekFromStart, 0);
        auto Restored = Make("restored.dat", {});
        Restored->CopyFromEngineFile(*Backup, 131072, nullptr, 1);
        Restored.reset();
        EXPECT_EQ(Contents("restored.dat"), Bytes(Data.begin(), Data.begin() + 131072));

        std::string Table;
        // One byte more than the source holds: the third piece asks for 18929 bytes and gets
        // 18928. The error names the source, the file that fell short.
        EXPECT_EQ(ImageCodeOf([&] { Source->CopyToEngineFile(*Backup, 150001, Level, nullptr, 1); }, &Table),
                  REZEZO_READERR);
        EXPECT_EQ(Table, Source->FileName);
        Backup.reset();
    }
}

TEST_P(FileImages, ProgressRisesByTheStepFromZeroToOneHundred) {
    // Sixteen pieces, each worth about 6.5 percent, so a step of 10 gives reports at 0, 13, 26, 39
    // and so on.
    auto Source = Make("src.dat", FileBytes(1000000, 6));
    std::vector<std::pair<std::string, int>> Reports;
    const TFileProgress Record = [&](std::string_view File, int Percent) {
        // Copies the name, because a view may not outlast the call.
        Reports.emplace_back(std::string(File), Percent);
    };
    const auto Check = [&](const std::string& File, int Step) {
        ASSERT_GE(Reports.size(), 3u);
        EXPECT_EQ(Reports.front().second, 0);
        EXPECT_EQ(Reports.back().second, 100);
        for (std::size_t i = 0; i < Reports.size(); ++i) {
            // The name reported is that of the file copied out or restored, not that of the image.
            EXPECT_EQ(Reports[i].first, File);
            if (i == 0) continue;
            EXPECT_GE(Reports[i].second, Reports[i - 1].second);
            // The closing 100 may come sooner than a full step: with a step of 10 it follows 91.
            if (i + 1 < Reports.size()) {
                EXPECT_GE(Reports[i].second, Reports[i - 1].second + Step);
            }
        }
        Reports.clear();
    };
    Source->CopyToFile(Name("img.bin"), 6, Record, 10);
    Check(Source->FileName, 10);
    auto Target = Make("dst.dat", {});
    // Here progress counts the image bytes consumed, while the restore by size further down counts
    // the bytes restored.
    Target->CopyFromFile(Name("img.bin"), Record, 25);
    Check(Target->FileName, 25);
    auto Image = Open("img.bin");
    Target->CopyFromEngineFile(*Image, 1000000, Record, 7);
    Check(Target->FileName, 7);
}

TEST_P(FileImages, DamagedImagesRaiseAndLeaveTheImageClosed) {
    const Bytes Data = FileBytes(200000, 7);
    auto Source = Make("src.dat", Data);
    Source->CopyToFile(Name("img.bin"), 6, nullptr, 1);
    const Bytes Image = Contents("img.bin");
    const auto Chunks = ParseChunks(Image);
    auto Target = Make("dst.dat", {});

    Bytes Flipped = Image;
    // Passes the header, the first chunk and the second length to flip one bit in the middle of
    // the second chunk's data. The lengths stay right, so it is the unpacking that must notice.
    Flipped[ImageHeaderSize + 4 + Chunks[0].Data.size() + 4 + Chunks[1].Data.size() / 2] ^= 0x20;
    Replace("img.bin", Flipped);
    EXPECT_EQ(ImageCodeOf([&] { Target->CopyFromFile(Name("img.bin"), nullptr, 1); }), REZEZO_UNCOMPRESS);
    // An exclusive open is refused while anyone has the file open, so its success shows that the
    // failed restore closed the image.
    auto Exclusive = Open("img.bin", true);
    Exclusive->CloseFile();
    Exclusive->DeleteFile();
    EXPECT_FALSE(Exclusive->Exists());

    Bytes Oversized = Image;
    const std::int32_t Huge = 200000;
    // Overwrites the first chunk's length with 200000, above the 131072 bytes of the chunk buffer,
    // so it is refused before any chunk data is read.
    std::memcpy(&Oversized[ImageHeaderSize], &Huge, 4);
    Make("img.bin", Oversized).reset();
    EXPECT_EQ(ImageCodeOf([&] { Target->CopyFromFile(Name("img.bin"), nullptr, 1); }), REZEZO_UNCOMPRESS);

    // A chunk that unpacks to more than one piece is damage too.
    const Bytes Zeros(ImagePieceSize + 1, 0);
    Bytes Stream(1024);
    uLongf Len = static_cast<uLongf>(Stream.size());
    ASSERT_EQ(compress(Stream.data(), &Len, Zeros.data(), Zeros.size()), Z_OK);
    // Keeps a genuine header, so the reader takes the compressed path and meets a stream that
    // unpacks to one byte more than a piece.
    Bytes TooLong(Image.begin(), Image.begin() + ImageHeaderSize);
    const auto Length = static_cast<std::int32_t>(Len);
    TooLong.insert(TooLong.end(), reinterpret_cast<const std::uint8_t*>(&Length),
                   reinterpret_cast<const std::uint8_t*>(&Length) + 4);
    TooLong.insert(TooLong.end(), Stream.begin(), Stream.begin() + static_cast<long>(Len));
    Make("img.bin", TooLong).reset();
    EXPECT_EQ(ImageCodeOf([&] { Target->CopyFromFile(Name("img.bin"), nullptr, 1); }), REZEZO_UNCOMPRESS);

    // Cut in the middle: the restore fails instead of coming out short.
    for (std::uint8_t Level : {0, 6}) {
        SCOPED_TRACE(int(Level));
        auto Backup = Make("backup.bin", {});
        Source->CopyToEngineFile(*Backup, 200000, Level, nullptr, 1);
        const std::int64_t Whole = Backup->GetSize();
        Backup->Seek(SeekFromStart, Whole / 2);
        // Cuts the backup at half its length. At level 0 that leaves 100000 bytes, and the second
        // piece gets 34464 of its 65536.
        Backup->WriteBuffer(nullptr, 0);
        std::string Table;
        Backup->Seek(SeekFromStart, 0);
        EXPECT_EQ(ImageCodeOf([&] { Target->CopyFromEngineFile(*Backup, 200000, nullptr, 1); }, &Table), REZEZO_READERR);
        EXPECT_EQ(Table, Backup->FileName);
        // The failed restore moved the position, so the skip needs its own seek. It must fail as
        // well, though it writes nothing.
        Backup->Seek(SeekFromStart, 0);
        EXPECT_EQ(ImageCodeOf([&] { Backup->SkipImageInFile(*Backup, 200000); }), REZEZO_READERR);
        Backup.reset();
    }

    std::string Table;
    EXPECT_EQ(ImageCodeOf([&] { Target->CopyFromFile(Name("missing.bin"), nullptr, 1); }, &Table), REZEZO_OSENOENT);
    // An image that cannot be opened is reported under the name of the file being restored, unlike
    // the cut backup above, which is reported under its own.
    EXPECT_EQ(Table, Target->FileName);
}

TEST_P(FileImages, AShortWriteRaisesWithTheFileName) {
    auto Source = Make("src.dat", FileBytes(1000, 8));
    Make("ro.dat", {}).reset();
    // Set up by hand because Open has no read-only choice; the file itself was created and
    // released just before.
    auto ReadOnly = std::make_unique<TEngineFile>();
    ReadOnly->FileName = Name("ro.dat");
    ReadOnly->InMemory = InMemory();
    ReadOnly->ReadOnly = true;
    ReadOnly->OpenFile();
    std::string Table;
    // The first thing written is the digest, and the destination refuses it; the error names the
    // destination, not the source.
    EXPECT_EQ(ImageCodeOf([&] { Source->CopyToEngineFile(*ReadOnly, 1000, 6, nullptr, 1); }, &Table), REZEZO_WRITEERR);
    EXPECT_EQ(Table, ReadOnly->FileName);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, FileImages, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

TEST(FileImageFormat, DigestIsTheDigestOfTheMarker) {
    TMD5Digest Digest;
    // Recomputes the digest from its text. Readers tell compressed images by this constant, so a
    // changed value would make existing ones pass for plain files.
    MD5DigestString("REZEZO_COMP", Digest);
    EXPECT_EQ(Digest, ImageDigest);
}

}  // namespace
}  // namespace rezezo
