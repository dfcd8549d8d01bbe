// Eight processes count in the records of one table, each round under its
// record lock and the table's write lock: a lost lock or a missed change of
// another process shows as a wrong count.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace lock_stress_test {

// Multiplies with StressRounds: 8 peers of 250 rounds make 2,000 counted rounds in all.
constexpr std::uint32_t StressPeers = 8;

TEST(LockStress, EightPeersCountWithoutLoss) {
    TLockTestEngine Started(32768, 1);
    TempDir Dir;
    const std::string Path = Dir.file("t.dat");
    std::uint32_t CounterBefore = 0;
    {
        TTestTableOwner Owner;
        CreateDataFile(Owner, Path, ArtikliInfo(), ArtikliFields());
        rezezo::TDataFile File(Owner);
        File.FileName = Path;
        File.OpenFile();
        AppendRecords(File, int(StressRecords));
        // Read after the appends, so that the difference checked at the end comes from the peers'
        // rounds alone.
        CounterBefore = File.GetChangeCounter();
        // Closed before the peers are forked: a child would share this open file description, and
        // its locks, with the test process.
        File.CloseFile();
    }
    // The 1 is the slot number expected from each peer that opens "t".
    RunStressPeers(Dir.path().string(), StressPeers, 15, TLockCommand::OpenDirectory, TLockCommand::OpenTable, 1,
                   TLockCommand::CounterRounds);
    // A fatal failure in the helper ends only the helper, so the test has to stop here itself.
    if (HasFatalFailure()) return;

    const std::vector<std::uint32_t> Expected = StressCounts(StressPeers);
    TTestTableOwner Owner;
    rezezo::TDataFile File(Owner);
    File.FileName = Path;
    File.OpenFile();
    for (std::uint32_t n = 1; n <= StressRecords; ++n) {
        rezezo::TRecord* R = nullptr;
        ASSERT_TRUE(File.GetRecord(nullptr, n, false, rezezo::TReadDirection::None, R));
        EXPECT_EQ(rezezo::GetLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset), Expected[n])
            << "record " << n;
        File.ReleaseBuffer(R);
    }
    // Each round must move the change counter by exactly one: 8 * 250 = 2,000 steps.
    EXPECT_EQ(File.GetChangeCounter(), CounterBefore + StressPeers * StressRounds);
    EXPECT_NO_THROW(File.VerifyFile());
    File.CloseFile();

    TTestLockDirectory Directory(Dir.path().string());
    rezezo::TDataDirectoryLocks Locks(Directory);
    Locks.OpenLockFile();
    // All peers opened the same name and must share one slot.
    ASSERT_EQ(Locks.TableLocks.size(), 1u);
    EXPECT_EQ(Locks.TableLocks[0]->TableName, "t");
}

}  // namespace lock_stress_test
}  // namespace korvex::testing
