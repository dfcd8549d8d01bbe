// Every byte of the index header, of descriptor blocks 0, 1 and 31, of a
// leaf page and of an inner page is set in turn to 0x00, 0xFF and its
// value + 1. Opening, verifying, a verify-only repair, loading every page
// and reading the parameter chain then each either work or raise one of the
// engine's coded errors for a damaged index: never a crash, an over-read or
// a hang (every test case runs under CTest's time limit).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tables/index_file.h"
#include "engine/core/tables/index_file_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

using namespace korvex::testing;

using TBytes = std::vector<std::uint8_t>;

const std::set<TErrorCode> DamageCodes = {REZEZO_HEADERCORRUPT, REZEZO_INDEXCORRUPT, REZEZO_READERR,
                                          REZEZO_OLDVERSION, REZEZO_BADSIGNATURE};

constexpr std::uint32_t PageSize = 1024;
// Pages read per run: more than the file holds, so that a page count the
// header overstates is read past the end as well.
constexpr std::uint32_t ReadLimit = 6;

// Page 1: the inner root of "PoNazivu" over leaves 2 and 3; page 4: the
// parameter chain.
void BuildIndex(TIndexTable& T) {
    CreateIndexFile(T.Index, ZapstPrimary(), {PoNazivu()}, NazivTextIndex());
    TPage* Pages[4] = {};
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(T.Index.NewPage(nullptr, 1, Pages[i]));
    Pages[1]->SetPageType(PageRootInner);
    for (int Leaf = 2; Leaf <= 3; ++Leaf) {
        TPage& Page = *Pages[Leaf];
        Page.SetPageType(PageLeaf);
        for (std::uint32_t i = 1; i <= 6; ++i) {
            TBytes Key(36, 0);
            Key[0] = 1;
            Key[1] = std::uint8_t('A' + Leaf);
            Key[2] = std::uint8_t('a' + i / 2);
            Key[3] = std::uint8_t('0' + i);
            Key[35] = std::uint8_t(10 * Leaf + i);
            std::uint32_t Position = i - 1;
            Page.InsertEntry(Key.data(), Position);
            Page.SetEntryPointer(Position, 10 * Leaf + i);
            Page.UpdateEntryCompression(Position, true);
        }
        std::uint32_t Position = Leaf - 2;
        Pages[1]->InsertEntry(Page.GetEntryKey(1), Position);
        Pages[1]->SetEntryPointer(Position, Page.Number);
        Pages[1]->SetSubtreeCount(Position, Page.GetEntryCount());
    }
    Pages[2]->SetNextPage(3);
    Pages[3]->SetPrevPage(2);
    for (int i = 1; i <= 3; ++i) T.Index.ReleaseBuffer(Pages[i]);
    T.Index.SetRootPage(1, 1);
    TTextIndexParams Params;
    Params.StopWords = {"in", "ter", "ali"};
    Params.SpaceChars[4] = 1;
    ASSERT_TRUE(T.Index.WriteTextIndexParams(nullptr, Params));
    T.Index.FlushBuffers(false);
    T.Index.WriteHeader(false);
    T.Index.CloseFile();
}

class Sweep : public TDamageSweep {
public:
    Sweep(TIndexTableOwner& Owner, const std::string& Path) : TDamageSweep(DamageCodes), Owner(Owner), Path(Path) {}

    // Runs every step on the file as it lies; false when a step failed in a
    // way no damaged index may make it fail.
    bool Run(const std::string& What) {
        Begin(What);
        TIndexFile Index(Owner);
        Index.FileName = Path;
        if (!Step("open", [&] { Index.OpenFile(); })) return Sound;
        Step("verify", [&] { Index.VerifyFile(); });
        Step("verify-only repair", [&] {
            TLogCursor Log;
            Index.RepairFile(&Log, true);
        });
        const std::uint32_t Pages = std::min(Index.GetPageCount(), ReadLimit);
        for (std::uint32_t n = 1; n <= Pages; ++n)
            Step("load page " + std::to_string(n), [&] {
                TPage* Page = nullptr;
                if (!Index.GetPage(nullptr, n <= 3 ? 1 : TextIndexNumber, n, Page)) return;
                struct Release {
                    TIndexFile& File;
                    TPage* Page;
                    ~Release() { File.ReleaseBuffer(Page); }
                } Held{Index, Page};
                for (std::uint32_t i = 1; i <= Page->GetEntryCount(); ++i)
                    Digest ^= Page->GetEntryKey(i)[Page->GetKeyLength() - 1] ^ Page->GetEntryPointer(i) ^
                              Page->GetSubtreeCount(i);
            });
        Step("read the parameters", [&] {
            TTextIndexParams Params;
            Index.ReadTextIndexParams(nullptr, Params);
            Digest ^= static_cast<std::uint32_t>(Params.StopWords.size());
        });
        return Sound;
    }

private:
    TIndexTableOwner& Owner;
    std::string Path;

};

TEST(IndexFileMutation, EveryDamagedByteWorksOrRaisesACodedError) {
    StartedEngine Started;
    TempDir Dir;
    TIndexTable T(Dir.path().string());
    BuildIndex(T);
    ASSERT_FALSE(HasFatalFailure());
    Sweep Clean(T.Owner, T.IndexPath);
    ASSERT_TRUE(Clean.Run("the sound index"));

    struct Region {
        const char* Name;
        std::size_t From;
        std::size_t To;
    };
    const Region Regions[] = {
        {"header", 0, 512},
        {"block 0", IndexDescAt(0, 0), IndexDescAt(1, 0)},
        {"block 1", IndexDescAt(1, 0), IndexDescAt(2, 0)},
        {"block 31", IndexDescAt(31, 0), IndexDescAt(32, 0)},
        {"inner page 1", PageAt(1, PageSize), PageAt(2, PageSize)},
        {"leaf page 2", PageAt(2, PageSize), PageAt(3, PageSize)},
    };
    const TBytes Original = ReadFileBytes(T.IndexPath);
    for (const Region& R : Regions) {
        for (std::size_t At = R.From; At < R.To; ++At) {
            std::set<std::uint8_t> Values = {0x00, 0xFF, static_cast<std::uint8_t>(Original[At] + 1)};
            Values.erase(Original[At]);
            for (std::uint8_t Value : Values) {
                PatchFile(T.IndexPath, At, {Value});
                Sweep Damaged(T.Owner, T.IndexPath);
                if (!Damaged.Run(std::string(R.Name) + " byte " + std::to_string(At) + " = " + std::to_string(Value)))
                    break;
            }
            PatchFile(T.IndexPath, At, {Original[At]});
        }
    }
    ASSERT_EQ(ReadFileBytes(T.IndexPath), Original);
}

}  // namespace
}  // namespace rezezo
