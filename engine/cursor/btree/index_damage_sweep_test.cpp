// Every byte of every page header and of every page's first entry pointer
// in a small three-level index is set in turn to 0x00, 0xFF and its value
// + 1, on disk. Opening the table, a search, a walk over the whole index, a
// positioning by record number, an insert and a delete then each either
// work or raise 8965 (a damaged index) or 9479 (a damaged free chain that
// would grow the file past its limit): never a crash, an over-read or a
// hang. Then the damage the walks must recognise, patched on disk one at a
// time: a parent key that differs from its child's first key, a child
// pointer to its own page, a leaf chain closed into a cycle and a root
// without entries.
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
#include "engine/core/tables/index_page.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/btree/index_tree_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"

namespace index_damage_sweep_test {
namespace {

using korvex::testing::ReadFileBytes;
using korvex::testing::WriteFileBytes;
using rezezo::TDataCursor;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t SweepPageSize = 1024;
constexpr std::uint32_t SweepKeys = 60;  // records 1-60 keyed; record 61 has none
constexpr const char* SweepTable = "Mreza";
// A walk that the damage turns round never ends, so any bound finds it; a
// sound case takes well under a second alone but has taken 7 s under the
// sanitizers on two loaded cores, so the bound leaves room for far more.
constexpr auto HangBound = std::chrono::seconds(60);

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
    // Unpositioned, the open stands nowhere (a cursor for repair), so that
    // each check meets the damage itself.
    TDataCursor& OpenSweepCursor(bool Positioned = true) {
        TDataCursor& Cursor = NewCursor(SweepTable, true);
        Cursor.RepairMode = !Positioned;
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
    // A close that raised (a page left over-full by an insert that met the
    // damage is never written) leaves the table open in the directory: the
    // cursor goes, and a new session drops the table.
    void ForgetFailedClose(TDataCursor*& Cursor) {
        delete Cursor;
        Cursor = nullptr;
        Reopen();
    }

    // The table with records 1-61 and the keys of 1-60, written and closed;
    // its files kept to restore.
    void BuildSweepTable() {
        Create(SweepTable, SweepDefinition());
        TDataCursor* Cursor = &OpenSweepCursor();
        korvex::testing::RawRecordLoader Loader(*Cursor);
        for (std::uint32_t r = 1; r <= SweepKeys + 1; ++r) {
            Bytes Image = Loader.NewImage();
            Loader.SetString(Image, 1, SweepName(r));
            Loader.Append(Image);
            Keys[r] = Loader.KeyOf(Image);
            // The name's bytes as they stand, zeros after: the tests write
            // keys between and above these by changing bytes.
            Bytes Expected(Keys[r].size(), 0);
            Expected[0] = 1;
            const std::string Name = SweepName(r);
            std::copy(Name.begin(), Name.end(), Expected.begin() + 1);
            ASSERT_EQ(Keys[r], Expected);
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
        TreePages = Checker.TreePages();
        PageCount = Cursor->Table()->GetIndexPageCount();
        K = Cursor->KeyLength();
        for (std::uint32_t n = 1; n <= PageCount; ++n) Pages[n] = CopyPage(*Cursor, n);
        Root = Cursor->GetRootPage();
        CloseSweepCursor(Cursor);
        for (const auto& Entry : std::filesystem::directory_iterator(folder().path()))
            if (Entry.is_regular_file()) Original[Entry.path()] = ReadFileBytes(Entry.path().string());
    }
    void Restore() {
        for (const auto& [Path, Content] : Original) WriteFileBytes(Path.string(), Content);
    }
    static std::unique_ptr<rezezo::TPage> CopyPage(TDataCursor& Cursor, std::uint32_t Number) {
        std::unique_ptr<rezezo::TPage> Copy = Cursor.AllocIndexPage();
        korvex::testing::EditIndexPage(Cursor, Number, [&](rezezo::TPage& P) { Copy->Assign(P); });
        return Copy;
    }
    // Offsets of entry i's key and pointer in an uncompressed page.
    std::size_t KeyAt(std::uint32_t i) const {
        return rezezo::index_page_layout::HeaderSize + std::size_t{i - 1} * (K + 8u);
    }
    std::size_t PointerAt(std::uint32_t i) const { return KeyAt(i) + K; }
    // Count bytes of page n from At, as the file holds them.
    Bytes PageBytes(std::uint32_t n, std::size_t At, std::size_t Count) const {
        const Bytes Page = Damage().PageImage(n);
        return Bytes(Page.begin() + std::ptrdiff_t(At), Page.begin() + std::ptrdiff_t(At + Count));
    }
    korvex::testing::TableDamage Damage() const { return korvex::testing::TableDamage(folder().path(), SweepTable); }
    static Bytes LittleEndian(std::uint32_t Value) {
        Bytes Out(4);
        rezezo::PutLittleEndian<std::uint32_t>(Out.data(), Value);
        return Out;
    }

    // The key of record Record (its Naziv SweepName(Record)).
    Bytes Keys[SweepKeys + 2];
    std::uint32_t Root = 0, TreePages = 0, PageCount = 0, K = 0;
    std::map<std::uint32_t, std::unique_ptr<rezezo::TPage>> Pages;  // as built

private:
    std::map<std::filesystem::path, Bytes> Original;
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
        if (Cursor != nullptr) Test.ForgetFailedClose(Cursor);
        return Sound;
    }

private:
    IndexDamageSweep& Test;
    const Bytes* Keys;
};

TEST_F(IndexDamageSweep, EveryDamagedPageHeaderOrFirstPointerWorksOrGives8965Or9479) {
    ASSERT_NO_FATAL_FAILURE(BuildSweepTable());
    {
        TIndexSweepRun Clean(*this, Keys);
        ASSERT_TRUE(Clean.Run("the sound index"));
        Restore();
    }
    for (std::uint32_t n = 1; n <= PageCount; ++n) {
        std::vector<std::size_t> Offsets;
        for (std::size_t i = 0; i < rezezo::index_page_layout::HeaderSize; ++i) Offsets.push_back(i);
        // The pages of the tree have a first entry; the others only their
        // headers to sweep.
        if (Pages[n]->GetEntryCount() > 0) {
            ASSERT_EQ(PageBytes(n, PointerAt(1), 4), LittleEndian(Pages[n]->GetEntryPointer(1))) << "page " << n;
            for (std::size_t i = 0; i < 4; ++i) Offsets.push_back(PointerAt(1) + i);
        }
        const Bytes Sound = Damage().PageImage(n);
        for (const std::size_t At : Offsets) {
            const std::uint8_t Was = Sound[At];
            std::set<std::uint8_t> Values = {0x00, 0xFF, std::uint8_t(Was + 1)};
            Values.erase(Was);
            for (const std::uint8_t Value : Values) {
                Damage().SetPageBytes(n, At, {Value});
                const auto Started = std::chrono::steady_clock::now();
                TIndexSweepRun Damaged(*this, Keys);
                const std::string What =
                    "page " + std::to_string(n) + " byte " + std::to_string(At) + " = " + std::to_string(Value);
                const bool Passed = Damaged.Run(What);
                EXPECT_LT(std::chrono::steady_clock::now() - Started, HangBound) << What;
                Restore();
                if (!Passed) return;
            }
        }
    }
}

TEST_F(IndexDamageSweep, DamagedFilesGive8965OrFailVerificationWithinBoundedWalks) {
    ASSERT_NO_FATAL_FAILURE(BuildSweepTable());
    std::vector<std::uint32_t> Inner;  // the root's children, left to right
    for (std::uint32_t i = 1; i <= Pages[Root]->GetEntryCount(); ++i) Inner.push_back(Pages[Root]->GetEntryPointer(i));
    ASSERT_GE(Inner.size(), 2u);
    const std::uint32_t FirstLeaf = Pages[Inner.front()]->GetEntryPointer(1);
    std::uint32_t LastLeaf = Inner.back();
    LastLeaf = Pages[LastLeaf]->GetEntryPointer(Pages[LastLeaf]->GetEntryCount());
    ASSERT_TRUE(Pages[FirstLeaf]->IsLeaf() && Pages[LastLeaf]->IsLeaf());

    // Patch on the built files, then Check on a cursor opened afresh; the
    // files are restored after.
    const auto OnDamaged = [&](const std::function<void()>& Patch, const std::function<void(TDataCursor&)>& Check) {
        Restore();
        Patch();
        TDataCursor* Cursor = &OpenSweepCursor(false);
        const auto Started = std::chrono::steady_clock::now();
        Check(*Cursor);
        EXPECT_LT(std::chrono::steady_clock::now() - Started, HangBound);
        korvex::testing::ErrorCodeOf([&] { CloseSweepCursor(Cursor); });
        if (Cursor != nullptr) ForgetFailedClose(Cursor);
    };
    const auto Code = [](const std::function<void()>& Action) { return korvex::testing::ErrorCodeOf(Action); };

    // The root's second key lowered below its child's first key, above
    // every key of the first child: searches still go the right way.
    const std::uint32_t Second = Pages[Root]->GetEntryPointer(2);
    const Bytes ChildFirst(Pages[Root]->GetEntryKey(2), Pages[Root]->GetEntryKey(2) + K);
    std::uint32_t Record = 0;
    for (std::uint32_t r = 1; r <= SweepKeys; ++r)
        if (Keys[r] == ChildFirst) Record = r;
    ASSERT_GT(Record, 1u);
    ASSERT_EQ(PageBytes(Root, KeyAt(2), K), ChildFirst);
    ASSERT_EQ(PageBytes(Root, PointerAt(2), 4), LittleEndian(Second));
    OnDamaged([&] {
        Bytes Lower = Keys[Record - 1];  // "K0nn" of the record before, then "x"
        Lower[1 + 4] = 'x';
        Damage().SetPageBytes(Root, KeyAt(2), Lower);
    }, [&](TDataCursor& Cursor) {
        EXPECT_TRUE(Cursor.KeyExists(ChildFirst.data()));
        EXPECT_FALSE(Cursor.KeyPresent(ChildFirst.data(), Record));
        EXPECT_TRUE(Cursor.KeyPresent(Keys[1].data(), 1));
        EXPECT_FALSE(Cursor.VerifySubtree(Root, nullptr, SweepKeys));
    });

    struct DamageCase {
        const char* Name;
        std::function<void()> Patch;
        Bytes Search;            // a search that meets the damage
        bool MoveBackward;       // the whole-index move runs from the last entry
        std::uint32_t Inserted;  // keys put in for record 61: one under the first key, or more above the last
        std::vector<std::uint32_t> Deleted;
    };
    std::vector<std::uint32_t> LastLeafRecords;
    for (std::uint32_t i = 1; i <= Pages[LastLeaf]->GetEntryCount(); ++i)
        LastLeafRecords.push_back(Pages[LastLeaf]->GetEntryPointer(i));
    Bytes AboveAll = Keys[SweepKeys];
    AboveAll[1 + 4] = 'z';
    const DamageCase Cases[] = {
        // The first inner page's first child is that page itself: every
        // walk from the first key goes round.
        {"self-pointing child",
         [&] { Damage().SetPageBytes(Inner.front(), PointerAt(1), LittleEndian(Inner.front())); },
         Keys[1], false, 1, {1}},
        // The last leaf's next link back to the first leaf; to meet it an
        // insert splits the last leaf and a delete empties it.
        {"leaf chain cycle",
         [&] { Damage().SetPageBytes(LastLeaf, rezezo::index_page_layout::NextPage, LittleEndian(FirstLeaf)); },
         AboveAll, false, 7, LastLeafRecords},
        // ... and the first leaf's previous link to the last.
        {"leaf chain cycle backward",
         [&] { Damage().SetPageBytes(FirstLeaf, rezezo::index_page_layout::PrevPage, LittleEndian(LastLeaf)); },
         Bytes(), true, 0, {}},
        {"root without entries",
         [&] { Damage().SetPageBytes(Root, rezezo::index_page_layout::EntryCount, {0, 0}); },
         Keys[30], false, 1, {30}},
    };
    for (const DamageCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (!C.Search.empty())
            OnDamaged(C.Patch, [&](TDataCursor& Cursor) {
                EXPECT_EQ(Code([&] { Cursor.SearchKey(C.Search.data(), true, false); }), rezezo::REZEZO_INDEXCORRUPT);
            });
        OnDamaged(C.Patch, [&](TDataCursor& Cursor) {
            EXPECT_EQ(Code([&] {
                          if (C.MoveBackward) {
                              Cursor.MoveLast();
                              Cursor.MoveBy(-std::int32_t(SweepKeys));
                          } else {
                              Cursor.MoveFirst();
                              Cursor.MoveBy(std::int32_t(SweepKeys));
                          }
                      }),
                      rezezo::REZEZO_INDEXCORRUPT);
            EXPECT_FALSE(Cursor.VerifySubtree(Root, nullptr, SweepKeys));
        });
        if (C.Inserted > 0)
            OnDamaged(C.Patch, [&](TDataCursor& Cursor) {
                EXPECT_EQ(Code([&] {
                              for (std::uint32_t i = 0; i < C.Inserted; ++i) {
                                  // "K001a" under the first key, or "K060za", "K060zb", ...
                                  Bytes Key = C.Inserted == 1 ? Keys[1] : AboveAll;
                                  Key[C.Inserted == 1 ? 5 : 6] = std::uint8_t('a' + i);
                                  Cursor.InsertKey(Key.data(), SweepKeys + 1);
                              }
                          }),
                          rezezo::REZEZO_INDEXCORRUPT);
            });
        if (!C.Deleted.empty())
            OnDamaged(C.Patch, [&](TDataCursor& Cursor) {
                EXPECT_EQ(Code([&] {
                              for (const std::uint32_t r : C.Deleted) Cursor.DeleteKey(Keys[r].data());
                          }),
                          rezezo::REZEZO_INDEXCORRUPT);
            });
    }
}

}  // namespace
}  // namespace index_damage_sweep_test
