// A verify or repair holds its table exclusively and reads every record in
// turn: it reads records ahead and keeps a wide index cache for the run.
// Neither may change what it writes or reports: the same damaged table
// repaired with the shared budget alone gives the same bytes and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/files/buffered_file.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/core/values/date_time.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/maintenance/table_damage_testsupport.h"
#include "engine/cursor/maintenance/table_repair_testsupport.h"

namespace repair_cache_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::TableDamage;
using rezezo::TDataCursor;
using namespace korvex::testing::repair_table;

constexpr int Records = 1500;

using TImages = std::map<std::string, std::vector<std::uint8_t>>;

// What one run did: its lines, and the most index pages its cache held at
// a progress report.
struct TRunSeen {
    TDataCursor* Cursor = nullptr;
    std::vector<std::string> Log;
    std::size_t MostPagesHeld = 0;
    std::uint64_t Questions = 0, Granted = 0;
};

void LogTo(void* Owner, std::string_view Text) { static_cast<TRunSeen*>(Owner)->Log.emplace_back(Text); }

void ProgressTo(void* Owner, std::string_view, std::int32_t) {
    auto& Seen = *static_cast<TRunSeen*>(Owner);
    const auto& Pages = Seen.Cursor->Table()->IndexFile.GetBuffers();
    if (Pages) Seen.MostPagesHeld = std::max(Seen.MostPagesHeld, Pages->Items.size());
}

class RepairCache : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    RepairCache() {
        // Log lines carry the time: one instant for every run.
        SavedClock = rezezo::SetLocalClock([] {
            return *rezezo::TryEncodeDate(2020, 6, 15) + *rezezo::TryEncodeTime(10, 20, 30, 0);
        });
        session().AddPassword(RepairPassword);
    }
    ~RepairCache() override {
        rezezo::SetLocalClock(SavedClock);
        rezezo::Engine().MaxTableIndexBufferCount = SavedCount;
    }

    std::string FilePath(const std::string& Name, const char* Extension) const { return path() + Name + Extension; }
    TImages Images(const std::string& Name) const {
        TImages All;
        for (const char* Extension : {".dat", ".idx", ".blb"})
            if (fs::exists(FilePath(Name, Extension)))
                All[Extension] = korvex::testing::ReadFileBytes(FilePath(Name, Extension));
        return All;
    }
    void Restore(const std::string& Name, const TImages& All) {
        for (const auto& [Extension, Bytes] : All)
            korvex::testing::WriteFileBytes(FilePath(Name, Extension.c_str()), Bytes);
    }

    TRunSeen Run(const std::string& Name, bool VerifyOnly, bool Force) {
        TRunSeen Seen;
        TDataCursor& C = NewCursor(Name, true);
        Seen.Cursor = &C;
        C.SetOnLog(&Seen, LogTo);
        C.SetOnProgress(&Seen, ProgressTo);
        C.RepairTable(VerifyOnly, false, true, true, Force);
        Seen.Questions = C.ReadAheadQuestions();
        Seen.Granted = C.ReadAheadGranted();
        directory().CloseUnusedTables();
        return Seen;
    }

    // Every index of Name sound and holding Live keys.
    void ExpectSoundTrees(const std::string& Name, std::int64_t Live) {
        TDataCursor& C = NewCursor(Name, true);
        C.OpenCursor();
        for (std::uint8_t n = 0; n <= C.GetIndexCount(); ++n) {
            C.SetActiveIndex(n);
            const auto Problems = korvex::testing::BTreeChecker(C).Check(Live);
            EXPECT_TRUE(Problems.empty()) << int(n) << korvex::testing::JoinProblems(Problems);
        }
        C.CloseCursor();
    }

    // The damage every run starts from: a record whose checksum is off,
    // one deleted under its keys and one key gone from an index, so that a
    // repair writes records and rebuilds every index.
    void Damage(const std::string& Name, bool Encrypted) {
        directory().CloseUnusedTables();
        {
            TableDamage D(folder().path(), Name, Encrypted ? RepairPassword : "");
            D.SetHash(7, std::vector<std::uint8_t>(16, 0x5A));
            D.MarkDeleted(50);
        }
        TableDamage::RemoveKey(directory(), Name, 2, 900);
        directory().CloseUnusedTables();
    }

    const std::int32_t SavedCount = rezezo::Engine().MaxTableIndexBufferCount;

private:
    rezezo::TLocalClock SavedClock;
};

TEST_F(RepairCache, VerifyAndRepairGiveTheSameLinesAndBytesWithTheSharedBudgetAlone) {
    for (bool Encrypted : {false, true}) {
        SCOPED_TRACE(Encrypted ? "encrypted" : "plain");
        const std::string Name = Encrypted ? "Zaklenjeni" : "Artikli";
        FillRepairTable(*this, Name, Records, Encrypted);
        Damage(Name, Encrypted);
        const TImages Damaged = Images(Name);
        // The shared budget of 1,024-byte pages, as the table's cache has it.
        const std::size_t Shared = rezezo::CacheBufferCount(rezezo::Engine().MaxTableIndexBufferSize,
                                                            rezezo::Engine().MaxTableIndexBufferCount, 1024 - 13,
                                                            rezezo::PageBufferOverhead);

        struct TOutcome {
            std::vector<std::string> Verify, Repair;
            TImages Repaired;
        };
        std::vector<TOutcome> Outcomes;
        for (bool SharedOnly : {false, true}) {
            SCOPED_TRACE(SharedOnly ? "shared budget alone" : "wide cache");
            // A count bound of 8 pages leaves the run no room beyond it.
            rezezo::Engine().MaxTableIndexBufferCount = SharedOnly ? 8 : SavedCount;
            Restore(Name, Damaged);
            TOutcome Outcome;
            const TRunSeen Verified = Run(Name, true, false);
            Outcome.Verify = Verified.Log;
            EXPECT_TRUE(Images(Name) == Damaged) << "a verify wrote";
            const TRunSeen Repaired = Run(Name, false, false);
            Outcome.Repair = Repaired.Log;
            Outcome.Repaired = Images(Name);
            if (SharedOnly) {
                EXPECT_LE(Repaired.MostPagesHeld, 8u);
            } else {
                EXPECT_GT(Verified.MostPagesHeld, Shared);
                EXPECT_GT(Repaired.MostPagesHeld, Shared);
            }
            // Records come in runs, not one read each.
            EXPECT_GT(Verified.Granted, 8 * Verified.Questions);
            rezezo::Engine().MaxTableIndexBufferCount = SavedCount;
            ExpectSoundTrees(Name, Records - 1);
            Outcomes.push_back(std::move(Outcome));
        }
        EXPECT_EQ(Outcomes[0].Verify, Outcomes[1].Verify);
        EXPECT_EQ(Outcomes[0].Repair, Outcomes[1].Repair);
        EXPECT_NE(std::find(Outcomes[0].Repair.begin(), Outcomes[0].Repair.end(), "Invalid indexes fixed"),
                  Outcomes[0].Repair.end())
            << RepairJoin(Outcomes[0].Repair);
        for (const auto& [Extension, Bytes] : Outcomes[0].Repaired)
            EXPECT_TRUE(Bytes == Outcomes[1].Repaired.at(Extension)) << Extension << " differs";
    }
}

TEST_F(RepairCache, AForcedRebuildGivesTheSameTreesWithTheSharedBudgetAlone) {
    FillRepairTable(*this, "Artikli", Records);
    directory().CloseUnusedTables();
    const TImages Sound = Images("Artikli");
    std::vector<TImages> Rebuilt;
    for (bool SharedOnly : {false, true}) {
        SCOPED_TRACE(SharedOnly ? "shared budget alone" : "wide cache");
        rezezo::Engine().MaxTableIndexBufferCount = SharedOnly ? 8 : SavedCount;
        Restore("Artikli", Sound);
        const TRunSeen Seen = Run("Artikli", false, true);
        EXPECT_EQ(Seen.Log.size(), 2u) << RepairJoin(Seen.Log);
        Rebuilt.push_back(Images("Artikli"));
        rezezo::Engine().MaxTableIndexBufferCount = SavedCount;
        ExpectSoundTrees("Artikli", Records);
    }
    EXPECT_TRUE(Rebuilt[0] == Rebuilt[1]);
}

}  // namespace
}  // namespace repair_cache_test
