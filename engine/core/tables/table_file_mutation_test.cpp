// Every byte of the data header, of the first two field descriptors and of
// the BLOB header is set in turn to 0x00, 0xFF and its value + 1. Opening,
// verifying, a verify-only repair and reading every record and block then
// each either work or raise one of the engine's coded errors for a damaged
// table: never a crash, an over-read or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tables/blob_file.h"
#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;

const std::set<TErrorCode> TableDamageCodes = {
    REZEZO_HEADERCORRUPT, REZEZO_FILECORRUPT, REZEZO_MEMOCORRUPT,   REZEZO_READERR,      REZEZO_INVALIDBLOBLEN,
    REZEZO_NOTSUFFTABLERIGHTS, REZEZO_OLDVERSION, REZEZO_BADSIGNATURE, REZEZO_CANNOTLOADLDDRV,
};

// Records and blocks read per run: more than the files hold, so that a
// count the header overstates is read past the end as well.
constexpr std::uint32_t TableReadLimit = 6;

class TableSweep : public TDamageSweep {
public:
    TableSweep(const std::string& DataPath, const std::string& BlobPath)
        : TDamageSweep(TableDamageCodes), DataPath(DataPath), BlobPath(BlobPath) {}

    // Runs every step on the files as they lie; false when a step failed in
    // a way no damaged table may make it fail.
    bool Run(const std::string& What) {
        Begin(What);
        TTestTableOwner Owner;
        TDataFile Data(Owner);
        Owner.DataFile = &Data;
        Data.FileName = DataPath;
        if (!Step("open the data file", [&] { Data.OpenFile(); })) return Sound;
        Step("verify the data file", [&] { Data.VerifyFile(); });
        Step("verify-only repair of the data file", [&] {
            TLogCursor Log;
            Data.RepairFile(&Log, true);
        });
        const std::uint32_t Records = std::min(Data.GetUnitCount(), TableReadLimit);
        for (std::uint32_t n = 1; n <= Records; ++n)
            Step("read record " + std::to_string(n), [&] {
                TRecord* Record = nullptr;
                if (!Data.GetRecord(nullptr, n, true, TReadDirection::Forward, Record)) return;
                Digest ^= Record->GetStatus() ^ Record->GetNextFree() ^ Record->GetRecordID() ^
                          Record->GetRecordHash()[15];
                Data.ReleaseBuffer(Record);
            });

        TBlobFile Blob(Owner, Data);
        Blob.FileName = BlobPath;
        if (!Step("open the BLOB file", [&] { Blob.OpenFile(); })) return Sound;
        Step("verify the BLOB file", [&] { Blob.VerifyFile(); });
        Step("verify-only repair of the BLOB file", [&] {
            TLogCursor Log;
            Blob.RepairFile(&Log, true);
        });
        const std::uint32_t Blocks = std::min(Blob.GetBlockCount(), TableReadLimit);
        for (std::uint32_t n = 1; n <= Blocks; ++n)
            Step("read block " + std::to_string(n), [&] {
                TBlock* Block = nullptr;
                if (!Blob.GetBlock(nullptr, n, false, TReadDirection::None, Block)) return;
                struct Release {
                    TBlobFile& File;
                    TBlock* Block;
                    ~Release() { File.ReleaseBuffer(Block); }
                } Held{Blob, Block};
                TBytes Value(Blob.GetDataSize());
                Block->ReadData(0, static_cast<std::uint32_t>(Value.size()), Value.data());
            });
        return Sound;
    }

private:
    std::string DataPath;
    std::string BlobPath;

};

TEST(TableFileMutation, EveryHeaderByteDamagedWorksOrRaisesACodedError) {
    StartedEngine Started;
    TempDir Dir;
    ScopedLocalClock Clock{36526.0};
    const std::string DataPath = Dir.file("Artikli.dat");
    const std::string BlobPath = Dir.file("Artikli.blb");

    // Three records; a BLOB of 1,000 bytes in blocks 1-3 and a freed block 4.
    {
        TTestTableOwner Owner;
        CreateDataFile(Owner, DataPath, ArtikliInfo(), ArtikliFields());
        TDataFile Data(Owner);
        Data.FileName = DataPath;
        Data.OpenFile();
        AppendRecords(Data, 3);
        TBlobFile Blob(Owner, Data);
        Blob.FileName = BlobPath;
        Blob.CreateFile();
        TBlock* Previous = nullptr;
        for (int i = 0; i < 4; ++i) {
            TBlock* Block = nullptr;
            ASSERT_TRUE(Blob.TakeBlock(nullptr, Block));
            const TBytes Part(i < 2 ? 494 : 12, std::uint8_t(0x40 + i));
            Block->WriteData(0, static_cast<std::uint32_t>(Part.size()), Part.data());
            Block->SetBlobID(1);
            if (Previous != nullptr) {
                Previous->SetNextBlock(Block->Number);
                Block->SetPrevBlock(Previous->Number);
                Blob.ReleaseBuffer(Previous);
            } else {
                Block->SetBlobSize(1000);
            }
            Previous = Block;
        }
        Previous->SetPrevBlock(0);
        Blob.FreeBlock(*Previous);
        Blob.ReleaseBuffer(Previous);
        Blob.FlushBuffers(false);
        Blob.WriteHeader(true);
    }
    TableSweep Clean(DataPath, BlobPath);
    ASSERT_TRUE(Clean.Run("the sound table"));

    struct Region {
        const char* Name;
        const std::string& Path;
        std::size_t From;
        std::size_t To;
    };
    const Region Regions[] = {
        {"data header", DataPath, 0, 512},
        {"descriptors 1 and 2", DataPath, 512, 512 + 2 * 768},
        {"BLOB header", BlobPath, 0, 512},
    };
    for (const Region& R : Regions) {
        const TBytes Original = ReadFileBytes(R.Path);
        for (std::size_t At = R.From; At < R.To; ++At) {
            std::set<std::uint8_t> Values = {0x00, 0xFF, static_cast<std::uint8_t>(Original[At] + 1)};
            Values.erase(Original[At]);
            for (std::uint8_t Value : Values) {
                PatchFile(R.Path, At, {Value});
                TableSweep Damaged(DataPath, BlobPath);
                if (!Damaged.Run(std::string(R.Name) + " byte " + std::to_string(At) + " = " + std::to_string(Value)))
                    break;
            }
            PatchFile(R.Path, At, {Original[At]});
        }
        ASSERT_EQ(ReadFileBytes(R.Path), Original);
    }
}

}  // namespace
}  // namespace rezezo
