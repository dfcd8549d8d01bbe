// The file-size limit of the data, index and BLOB files: the last append
// that keeps the file within the engine's maximum passes, the next one
// raises 9479 and changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/index_file.h"
#include "engine/core/tables/index_file_testsupport.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace table_file_limits_test {
namespace {

using namespace korvex::testing;

// Append adds one unit through the cache and writes it and the header.
// Each case lowers MaxFileSize to the file's end after the next append plus
// Slack; a refused append leaves the unit count, the header and the file's
// bytes as they were.
void ExpectAppendsStopAtTheFileSize(TDataEngine& Engine, TBufferedFile& File, const std::string& Path,
                                    const std::function<void()>& Append) {
    const std::int64_t Unit = File.GetImageSize();
    const auto EndWith = [&](std::uint64_t Units) { return File.GetHeaderSize() + Unit * Units; };
    const auto ExpectRefused = [&] {
        const std::uint32_t Units = File.GetUnitCount();
        const TMD5Digest Before = FileDigest(Path);
        EXPECT_EQ(ErrorCodeOf(Append), REZEZO_TABLEFULL);
        EXPECT_EQ(File.GetUnitCount(), Units);
        EXPECT_FALSE(File.FlushBuffers(false));
        EXPECT_FALSE(File.WriteHeader(false));
        EXPECT_EQ(FileDigest(Path), Before);
    };
    struct Case {
        std::int64_t Slack;
        bool Passes;
    };
    for (const Case C : {Case{-1, false}, Case{0, true}, Case{Unit - 1, true}}) {
        SCOPED_TRACE(C.Slack);
        const std::uint32_t Units = File.GetUnitCount();
        Engine.MaxFileSize = static_cast<std::uint64_t>(EndWith(Units + 1) + C.Slack);
        if (!C.Passes) {
            ExpectRefused();
            continue;
        }
        ASSERT_EQ(ErrorCodeOf(Append), 0);
        EXPECT_EQ(File.GetUnitCount(), Units + 1);
        EXPECT_EQ(ReadFileBytes(Path).size(), static_cast<std::size_t>(EndWith(Units + 1)));
        ExpectRefused();  // the next append would pass the limit
    }
}

TEST(TableFileLimits, DataFileStopsAtTheFileSize) {
    StartedEngine Started;
    TempDir Dir;
    TTestTableOwner Owner;
    const std::string Path = Dir.file("Artikli.dat");
    CreateDataFile(Owner, Path, ArtikliInfo(), ArtikliFields());
    TDataFile File(Owner);
    File.FileName = Path;
    File.OpenFile();
    AppendRecords(File, 2);
    ExpectAppendsStopAtTheFileSize(Started.engine(), File, Path, [&] { AppendRecords(File, 1); });
}

TEST(TableFileLimits, IndexFileStopsAtTheFileSize) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex());
    T.ReopenIndex();
    const auto Append = [&] {
        TPage* Page = nullptr;
        if (!T.Index.NewPage(nullptr, 0, Page)) throw std::logic_error("no cursor, no change");
        Page->SetPageType(PageLeaf);
        T.Index.ReleaseBuffer(Page);
        T.Index.FlushBuffers(false);
        T.Index.WriteHeader(false);
    };
    Append();
    ExpectAppendsStopAtTheFileSize(Started.engine(), T.Index, T.IndexPath, Append);
}

TEST(TableFileLimits, BlobFileStopsAtTheFileSize) {
    StartedEngine Started;
    TempDir Dir;
    TTestTableOwner Owner;
    const std::string DataPath = Dir.file("Artikli.dat");
    const std::string BlobPath = Dir.file("Artikli.blb");
    CreateDataFile(Owner, DataPath, ArtikliInfo(), ArtikliFields());
    TDataFile Data(Owner);
    Data.FileName = DataPath;
    Data.OpenFile();
    Owner.DataFile = &Data;
    TBlobFile Blob(Owner, Data);
    Blob.FileName = BlobPath;
    Blob.CreateFile();
    Blob.WriteHeader(true);
    const auto Append = [&] {
        TBlock* Block = nullptr;
        if (!Blob.TakeBlock(nullptr, Block)) throw std::logic_error("no cursor, no change");
        Blob.ReleaseBuffer(Block);
        Blob.FlushBuffers(false);
        Blob.WriteHeader(false);
    };
    Append();
    ExpectAppendsStopAtTheFileSize(Started.engine(), Blob, BlobPath, Append);
    Owner.DataFile = nullptr;
}

}  // namespace
}  // namespace table_file_limits_test
}  // namespace rezezo
