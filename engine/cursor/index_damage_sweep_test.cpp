// Every byte of every page header and of every page's first entry pointer
// in a small three-level index is set in turn to 0x00, 0xFF and its value
// + 1, on disk. Opening the table, a search, a walk over the whole index, a
// positioning by record number, an insert and a delete then each either
// work or raise 8965 (a damaged index) or 9479 (a damaged free chain that
// would grow the file past its limit): never a crash, an over-read or a
// hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/index_file_testsupport.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/index_tree_testsupport.h"
#include "engine/cursor/raw_record_loader_testsupport.h"

namespace index_damage_sweep_test {
namespace {

using korvex::testing::FileBytes;
using korvex::testing::PageAt;
using korvex::testing::PatchFile;
using korvex::testing::ReadFileBytes;
using korvex::testing::WriteFileBytes;
using rezezo::TDataCursor;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t SweepPageSize = 1024;
constexpr std::uint32_t SweepKeys = 60;  // records 1-60 keyed; record 61 has none
constexpr const char* SweepTable = "Mreza";

// Naziv string(148), the unique primary on it, uncompressed: K 150 and six
// entries to a page, so 60 keys make three levels.
rezezo::TTableDefinition SweepDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = SweepPageSize;
    D.Fields = {korvex::testing::CursorField(1, "Naziv", rezezo::TypeString, 0, 148)};
    D.Indexes[0] = korvex::testing::CursorIndex("", {1});
    return D;
}

std::string SweepName(std::uint32_t Record) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "K%03u", Record);
    return Text;
}

class IndexDamageSweep : public korvex::testing::TCursorFixture, public ::testing::Test {
public:
    TDataCursor& OpenSweepCursor() {
        TDataCursor& Cursor = NewCursor(SweepTable, true);
        Cursor.OpenCursor();
        Cursor.SetIndexNumber(0);
        return Cursor;
    }
    void CloseSweepCursor(TDataCursor*& Cursor) {
        Cursor->CloseCursor();
        delete Cursor;
        Cursor = nullptr;
        // Closed tables stay open in the directory; a patched file must be
        // read afresh.
        directory().CloseUnusedTables();
    }
    std::string IndexPath() const { return (folder().path() / (std::string(SweepTable) + ".idx")).string(); }

    // The key of record Record (its Naziv SweepName(Record)).
    Bytes Keys[SweepKeys + 2];
};

// One run over the table as it lies on disk.
class TIndexSweepRun : public korvex::testing::TDamageSweep {
public:
    TIndexSweepRun(IndexDamageSweep& Test, const Bytes* Keys)
        : TDamageSweep({rezezo::REZEZO_INDEXCORRUPT, rezezo::REZEZO_TABLEFULL}), Test(Test), Keys(Keys) {}

    bool Run(const std::string& What) {
        Begin(What);
        TDataCursor* Cursor = nullptr;
        if (!Step("open", [&] { Cursor = &Test.OpenSweepCursor(); })) return Sound;
        Step("search", [&] {
            Cursor->SearchKey(Keys[30].data(), true, false);
            Digest ^= std::uint32_t(Cursor->GetPhysicalRecordNumber());
        });
        Step("walk", [&] {
            Cursor->MoveFirst();
            Cursor->MoveBy(std::int32_t(SweepKeys));
            Digest ^= std::uint32_t(Cursor->GetPhysicalRecordNumber());
        });
        Step("record number", [&] {
            Cursor->GotoRecNo(SweepKeys / 2);
            Digest ^= std::uint32_t(Cursor->GetPhysicalRecordNumber());
        });
        Step("insert", [&] { Cursor->InsertKey(Keys[SweepKeys + 1].data(), SweepKeys + 1); });
        Step("delete", [&] { Cursor->DeleteKey(Keys[20].data()); });
        Step("close", [&] { Test.CloseSweepCursor(Cursor); });
        if (Cursor != nullptr) {
            // A close that failed part way: the cursor still goes.
            delete Cursor;
            Test.directory().CloseUnusedTables();
        }
        return Sound;
    }

private:
    IndexDamageSweep& Test;
    const Bytes* Keys;
};

TEST_F(IndexDamageSweep, EveryDamagedPageHeaderOrFirstPointerWorksOrGives8965Or9479) {
    Create(SweepTable, SweepDefinition());
    TDataCursor* Cursor = &OpenSweepCursor();
    korvex::testing::RawRecordLoader Loader(*Cursor);
    for (std::uint32_t r = 1; r <= SweepKeys + 1; ++r) {
        Bytes Image = Loader.NewImage();
        Loader.SetString(Image, 1, SweepName(r));
        Loader.Append(Image);
        Keys[r] = Loader.KeyOf(Image);
    }
    // Shuffled in, so that the leaves are not all filled alike.
    for (std::uint32_t i = 0; i < SweepKeys; ++i) {
        const std::uint32_t r = i * 37 % SweepKeys + 1;
        Cursor->InsertKey(Keys[r].data(), r);
    }
    korvex::testing::BTreeChecker Checker(*Cursor);
    const auto Found = Checker.Check(SweepKeys);
    ASSERT_TRUE(Found.empty()) << korvex::testing::JoinProblems(Found);
    ASSERT_EQ(Checker.Depth(), 3u);
    const std::uint32_t Pages = Cursor->Table()->GetIndexPageCount();
    const std::uint32_t K = Cursor->KeyLength();
    // Each tree page's first entry pointer, to find its bytes on disk (the
    // other pages, without entries, only have their headers swept).
    std::map<std::uint32_t, std::uint32_t> FirstPointer;
    for (std::uint32_t n = 1; n <= Pages; ++n)
        korvex::testing::EditIndexPage(*Cursor, n, [&](rezezo::TPage& P) {
            if (P.GetEntryCount() > 0) FirstPointer[n] = P.GetEntryPointer(1);
        });
    CloseSweepCursor(Cursor);
    ASSERT_EQ(FirstPointer.size(), std::size_t(Checker.TreePages()));

    // The files as built; each run starts from them.
    std::map<std::filesystem::path, Bytes> Original;
    for (const auto& Entry : std::filesystem::directory_iterator(folder().path()))
        if (Entry.is_regular_file()) Original[Entry.path()] = ReadFileBytes(Entry.path().string());
    const auto Restore = [&] {
        for (const auto& [Path, Content] : Original) WriteFileBytes(Path.string(), Content);
    };

    {
        TIndexSweepRun Clean(*this, Keys);
        ASSERT_TRUE(Clean.Run("the sound index"));
        Restore();
    }

    for (std::uint32_t n = 1; n <= Pages; ++n) {
        std::vector<std::size_t> Offsets;
        for (std::size_t i = 0; i < rezezo::index_page_layout::HeaderSize; ++i) Offsets.push_back(PageAt(n, SweepPageSize, i));
        if (FirstPointer.count(n) != 0) {
            const std::size_t PointerAt = PageAt(n, SweepPageSize, rezezo::index_page_layout::HeaderSize + K);
            Bytes Pointer(4);
            rezezo::PutLittleEndian<std::uint32_t>(Pointer.data(), FirstPointer[n]);
            ASSERT_EQ(FileBytes(IndexPath(), PointerAt, 4), Pointer) << "page " << n;
            for (std::size_t i = 0; i < 4; ++i) Offsets.push_back(PointerAt + i);
        }
        const Bytes& Sound = Original[std::filesystem::path(IndexPath())];
        for (const std::size_t At : Offsets) {
            std::set<std::uint8_t> Values = {0x00, 0xFF, std::uint8_t(Sound[At] + 1)};
            Values.erase(Sound[At]);
            for (const std::uint8_t Value : Values) {
                PatchFile(IndexPath(), At, {Value});
                const auto Started = std::chrono::steady_clock::now();
                TIndexSweepRun Damaged(*this, Keys);
                const std::string What = "page " + std::to_string(n) + " byte " + std::to_string(At - PageAt(n, SweepPageSize)) +
                                         " = " + std::to_string(Value);
                const bool Passed = Damaged.Run(What);
                EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(5)) << What;
                Restore();
                if (!Passed) return;
            }
        }
    }
}

}  // namespace
}  // namespace index_damage_sweep_test
