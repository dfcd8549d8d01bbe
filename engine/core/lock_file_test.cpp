// The lock file: where every lock lies, the file's bytes, slots that never
// move, the table limit, damaged files, a read-only file, and two processes
// that make a new lock file at the same moment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_directory_locks.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/lock_positions.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace lock_file_test {

using rezezo::TDataDirectoryLocks;
using rezezo::TLockSpan;
namespace lp = rezezo::lock_positions;

// Creates the file, or cuts an old one, and leaves the single byte 'x' in it. The temporary stream
// is closed before the function returns.
void LockFileTouch(const TempDir& Dir, const std::string& Name) { std::ofstream(Dir.file(Name)).put('x'); }

// The names are sorted because a directory iterator promises no order. The sort goes by bytes, so
// capitals come first: "Zaloga.dat" stands before "artikli.DAT" in the expected lists.
std::vector<std::string> LockFileListing(const TempDir& Dir) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.path()))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// One row of a position table. Got is worked out while the row is built, so the engine must
// already carry the settings under test.
struct LockSpanCase {
    const char* Name;
    TLockSpan Got;
    std::uint64_t Offset;
    std::uint64_t Length;
};

// EXPECT lets the remaining rows run after a mismatch, and the trace puts the row's name into the
// message.
void CheckSpans(const std::vector<LockSpanCase>& Cases) {
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Case.Got.Offset, Case.Offset);
        EXPECT_EQ(Case.Got.Length, Case.Length);
    }
}

// The spans count down from 0xFFFFFFFF. The directory starts 65,535 below it, at 0xFFFF0000, and
// slot n has its transaction byte n below that. The slot regions continue under the 4,096
// transaction bytes: slot 1 starts at 0xFFFEF000 - 65,535 = 0xFFFDF001. Record n lies n below the
// top, and semaphore n lies n below the last record, so 0xFFFFFFFF - 200,000,000 - 1 = 0xF4143DFE
// for semaphore 1.
TEST(LockPositions, WithoutLargeFileSupport) {
    TLockTestEngine Started(3, 3, false);
    const auto& E = Started.engine();
    CheckSpans({
        {"directory", lp::Directory(E), 0xFFFF0000u, 65535},
        {"transaction byte of slot 1", lp::TransactionByte(E, 1), 0xFFFEFFFFu, 1},
        {"transaction byte of slot 4096", lp::TransactionByte(E, 4096), 0xFFFEF000u, 1},
        {"all transaction bytes", lp::AllTransactionBytes(E), 0xFFFEF000u, 4096},
        {"region of slot 1", lp::SlotRegion(E, 1), 0xFFFDF001u, 65535},
        {"region of slot 4096", lp::SlotRegion(E, 4096), 0xEFFF0000u, 65535},
        {"all slot regions", lp::AllSlotRegions(E), 0xEFFF0000u, 268431360},
        {"record 1", lp::Record(E, 1), 0xFFFFFFFEu, 1},
        {"record MaxRecords", lp::Record(E, 200000000), 0xF4143DFFu, 1},
        {"whole table", lp::WholeTable(E), 0xF4143DFFu, 200000000},
        {"semaphore 1", lp::Semaphore(E, 1), 0xF4143DFEu, 1},
        {"semaphore 1024", lp::Semaphore(E, 1024), 0xF41439FFu, 1},
    });
}

// The same arithmetic from a higher top and with more records. Record 1,000,000,000 lies at
// 0x7FFFFFFFFFFFFFFF - 0x3B9ACA00 = 0x7FFFFFFFC46535FF, which is also where the whole-table span
// begins, and semaphore 1 is the byte below it.
TEST(LockPositions, WithLargeFileSupport) {
    TLockTestEngine Started(3, 3, true);
    const auto& E = Started.engine();
    // LockTop 0x7FFFFFFFFFFFFFFF, D = LockTop - 65,535, X = D - 4,096,
    // MaxRecords 1,000,000,000 (0x3B9ACA00).
    CheckSpans({
        {"directory", lp::Directory(E), 0x7FFFFFFFFFFF0000u, 65535},
        {"transaction byte of slot 1", lp::TransactionByte(E, 1), 0x7FFFFFFFFFFEFFFFu, 1},
        {"transaction byte of slot 4096", lp::TransactionByte(E, 4096), 0x7FFFFFFFFFFEF000u, 1},
        {"all transaction bytes", lp::AllTransactionBytes(E), 0x7FFFFFFFFFFEF000u, 4096},
        {"region of slot 1", lp::SlotRegion(E, 1), 0x7FFFFFFFFFFDF001u, 65535},
        {"region of slot 4096", lp::SlotRegion(E, 4096), 0x7FFFFFFFEFFF0000u, 65535},
        {"all slot regions", lp::AllSlotRegions(E), 0x7FFFFFFFEFFF0000u, 268431360},
        {"record 1", lp::Record(E, 1), 0x7FFFFFFFFFFFFFFEu, 1},
        {"record MaxRecords", lp::Record(E, 1000000000), 0x7FFFFFFFC46535FFu, 1},
        {"whole table", lp::WholeTable(E), 0x7FFFFFFFC46535FFu, 1000000000},
        {"semaphore 1", lp::Semaphore(E, 1), 0x7FFFFFFFC46535FEu, 1},
        {"semaphore 1024", lp::Semaphore(E, 1024), 0x7FFFFFFFC46531FFu, 1},
    });
}

// The order of the members matters: the engine starts first and stops last, and Dir must exist
// before Directory reads its path. Lock objects are locals of the tests, so they are gone before
// any of these members.
class LockFileFixture : public ::testing::Test {
protected:
    TLockTestEngine Started{3, 3};
    TempDir Dir;
    TTestLockDirectory Directory{Dir.path().string()};
    std::string LockPath() const { return Dir.file("rezezo.lck"); }
};

TEST_F(LockFileFixture, NewFileListsTheTablesInListingOrder) {
    for (const char* Name : {"Zaloga.dat", "artikli.DAT", "Racuni.dat", "Racuni.idx", "notes.txt"})
        LockFileTouch(Dir, Name);
    // Three of the five files take a slot: the extension matches in either case, while the .idx
    // and .txt files are passed over.
    TDataDirectoryLocks Locks(Directory);
    Locks.OpenLockFile();
    EXPECT_FALSE(Locks.LockingOff);
    EXPECT_EQ(ReadFileBytes(LockPath()), ReadHexFixture("rezezo_lck_three_tables.hex"));
    ASSERT_EQ(Locks.TableLocks.size(), 3u);
    // Slot order ignores case. By bytes "Racuni" would come first, but artikli takes index 0.
    EXPECT_EQ(Locks.TableLocks[0]->TableName, "artikli");
    EXPECT_EQ(Locks.ChangeCount, 1);
    // Nothing but the lock file is left behind.
    EXPECT_EQ(LockFileListing(Dir),
              (std::vector<std::string>{"Racuni.dat", "Racuni.idx", "Zaloga.dat", "artikli.DAT", "notes.txt",
                                        "rezezo.lck"}));
}

// A slot belongs to a name and not to a file. Racuni keeps slot 2 after its file is deleted,
// Zaloga keeps slot 3 after the rename, and Skladisce, being a new name, gets slot 4.
TEST_F(LockFileFixture, SlotsOutliveDeletedAndRenamedTables) {
    for (const char* Name : {"Zaloga.dat", "artikli.DAT", "Racuni.dat"}) LockFileTouch(Dir, Name);
    {
        TDataDirectoryLocks First(Directory);
        First.OpenLockFile();
    }
    std::filesystem::remove(Dir.file("Racuni.dat"));
    std::filesystem::rename(Dir.file("Zaloga.dat"), Dir.file("Skladisce.dat"));
    TDataDirectoryLocks Second(Directory);
    Second.OpenLockFile();
    // Still three, although Skladisce.dat is already in the directory: an existing lock file is
    // loaded as it is, and a new name joins when GetTableLocks asks for it.
    ASSERT_EQ(Second.TableLocks.size(), 3u);
    EXPECT_EQ(Second.GetTableLocks("ARTIKLI").Slot, 1u);
    EXPECT_EQ(Second.GetTableLocks("racuni").Slot, 2u);
    EXPECT_EQ(Second.GetTableLocks("Zaloga").Slot, 3u);
    EXPECT_EQ(Second.GetTableLocks("Skladisce").Slot, 4u);
    // The first session's save made the counter 1 and the save that added Skladisce made it 2.
    // Asking for the three known names saved nothing.
    EXPECT_EQ(Second.ChangeCount, 2);
    // A third session loads the added name from the file.
    TDataDirectoryLocks Third(Directory);
    Third.OpenLockFile();
    ASSERT_EQ(Third.TableLocks.size(), 4u);
    EXPECT_EQ(Third.TableLocks[3]->TableName, "Skladisce");
    // The first session's view grows when it looks again.
    EXPECT_EQ(Second.FindTableLocks("skladisce"), 3);
}

// Fills the list to MaxSlots one name at a time, then checks that the next name is refused without
// harm to the list.
TEST(LockFileLimits, MemoryDatabaseTakes4096Names) {
    TLockTestEngine Started(3, 3);
    TTestLockDirectory Memory("Memory/", true);
    TDataDirectoryLocks Locks(Memory);
    Locks.OpenLockFile();
    ASSERT_FALSE(Locks.LockingOff);
    // ASSERT ends the test at the first wrong slot, which keeps one mistake from being reported
    // thousands of times.
    for (int i = 1; i <= 4096; ++i) ASSERT_EQ(Locks.GetTableLocks("T" + std::to_string(i)).Slot, std::uint32_t(i));
    const auto Error = CatchEngineError([&] { Locks.GetTableLocks("T4097"); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_DATABASEFULL);
    // The directory was given as "Memory/". GetLockDatabaseName cuts the slash, and the error
    // shows the shortened name.
    EXPECT_EQ(Error.ErrorDatabaseName, "Memory");
    EXPECT_NE(std::string(Error.what()).find("The database 'Memory' is full and cannot contain any more tables"),
              std::string::npos);
    // The refused name was not kept, and the file still holds 4,096.
    EXPECT_EQ(Locks.TableLocks.size(), 4096u);
    // A second lock object on the same directory has to load the names from the lock file, so its
    // size shows what was really saved.
    TDataDirectoryLocks Again(Memory);
    Again.OpenLockFile();
    EXPECT_EQ(Again.TableLocks.size(), 4096u);
    EXPECT_EQ(Again.GetTableLocks("t4096").Slot, 4096u);
}

// Building a new lock file from too many tables is no error. The list stops at 4,096, and the
// table left over is refused when its slot is asked for.
TEST_F(LockFileFixture, DirectoryOf4097TablesBuilds4096Slots) {
    for (int i = 0; i < 4097; ++i) {
        char Name[24];
        // Zero padding makes name order equal number order, so T0000 gets slot 1, T4095 gets slot
        // 4,096 and T4096 is the one left out.
        std::snprintf(Name, sizeof Name, "T%04d.dat", i);
        LockFileTouch(Dir, Name);
    }
    TDataDirectoryLocks Locks(Directory);
    Locks.OpenLockFile();
    ASSERT_FALSE(Locks.LockingOff);
    EXPECT_EQ(Locks.TableLocks.size(), 4096u);
    EXPECT_EQ(Locks.GetTableLocks("T4095").Slot, 4096u);
    EXPECT_EQ(ErrorCodeOf([&] { Locks.GetTableLocks("T4096"); }), rezezo::REZEZO_DATABASEFULL);
}

// Damaged lock files: each fails to load with 9217 and leaves the slots as
// they were.
TEST_F(LockFileFixture, DamagedFilesFailToLoad) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
    };
    // The largest L is 4 + 4,096 * 256 = 1,048,580, or 0x100004, so the bytes 05 00 10 00 are one
    // too many. With L = 10 six list bytes are due but three follow. In the last row L = 7 gives a
    // list of three bytes, 1 'a' 5: the second name claims five bytes with none left in the list,
    // though the file itself goes on.
    const std::vector<Case> Cases = {
        {"empty file", {}},
        {"counter only", {1, 0, 0, 0}},
        {"L = 0", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"L = 3", {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}},
        {"L = 0xFFFFFFFF", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 'a'}},
        {"L one above the bound", {1, 0, 0, 0, 0x05, 0x00, 0x10, 0x00, 1, 'a'}},
        {"file shorter than L", {1, 0, 0, 0, 10, 0, 0, 0, 2, 'a', 'b'}},
        {"name running past L", {1, 0, 0, 0, 7, 0, 0, 0, 1, 'a', 5, 'b', 'c', 'd', 'e', 'f'}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFileBytes(LockPath(), C.Bytes);
        TDataDirectoryLocks Locks(Directory);
        // The file is opened and loaded in two steps here, because OpenLockFile would turn the
        // error into LockingOff and the code could not be checked.
        Locks.LockFile.OpenFile();
        const auto Error = CatchEngineError([&] { Locks.LoadLockFile(); });
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_READERR);
        EXPECT_EQ(Error.ErrorTableName, LockPath());
        EXPECT_TRUE(Locks.TableLocks.empty());
        EXPECT_EQ(Locks.ChangeCount, 0);
    }
    // 4,097 names of no length fit the bound on L, but not the slots.
    std::vector<std::uint8_t> TooMany = {1, 0, 0, 0};
    // L is 4,101, written low byte first as 05 10 00 00.
    const std::uint32_t L = 4 + 4097;
    for (int i = 0; i < 4; ++i) TooMany.push_back(std::uint8_t(L >> (8 * i)));
    // The zeros added here are length bytes of empty names. ParseNames takes 4,096 of them and
    // returns false at the next.
    TooMany.resize(8 + 4097, 0);
    WriteFileBytes(LockPath(), TooMany);
    TDataDirectoryLocks Locks(Directory);
    Locks.LockFile.OpenFile();
    EXPECT_EQ(ErrorCodeOf([&] { Locks.LoadLockFile(); }), rezezo::REZEZO_READERR);
}

// Opening a damaged file raises no error. The session goes on with locking off, and the file keeps
// its bytes instead of being built anew.
TEST_F(LockFileFixture, DamagedFileAtOpenMeansNoLocks) {
    WriteFileBytes(LockPath(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    TDataDirectoryLocks Locks(Directory);
    Locks.OpenLockFile();
    EXPECT_TRUE(Locks.LockingOff);
    EXPECT_EQ(ReadFileBytes(LockPath()), (std::vector<std::uint8_t>{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// With locking off the lock calls answer true without holding anything, so a database on read-only
// media can still be used by its readers.
TEST_F(LockFileFixture, ReadOnlyLockFileTurnsLockingOff) {
    LockFileTouch(Dir, "t.dat");
    {
        // The first session makes the lock file while it can still be written; its scope ends
        // before the mode is changed.
        TDataDirectoryLocks First(Directory);
        First.OpenLockFile();
    }
    const auto Before = ReadFileBytes(LockPath());
    ASSERT_EQ(::chmod(LockPath().c_str(), 0444), 0);
    TDataDirectoryLocks Locks(Directory);
    Locks.OpenLockFile();
    EXPECT_TRUE(Locks.LockingOff);
    std::uint16_t Pos = 0;
    const auto& E = Started.engine();
    EXPECT_TRUE(Locks.LockRandomByte(Pos, 0, lp::Directory(E).Offset, 0));
    EXPECT_TRUE(Locks.UnlockRandomByte(Pos, lp::Directory(E).Offset));
    EXPECT_TRUE(Locks.LockRegion(0, 0, lp::AllSlotRegions(E).Offset, lp::AllSlotRegions(E).Length));
    // The same region is asked for a second time and granted again, and the unlock below names a
    // region that was not locked. Both answers are true because nothing is tracked.
    EXPECT_TRUE(Locks.LockRegion(0, 0, lp::AllSlotRegions(E).Offset, lp::AllSlotRegions(E).Length));
    EXPECT_TRUE(Locks.UnlockRegion(1, 1));
    // A new table still gets a slot of its own, which is never written.
    auto& Slot = Locks.GetTableLocks("novo");
    EXPECT_TRUE(Slot.WriteLock(true));
    Slot.WriteUnlock(true);
    Locks.TransLockAll();
    Locks.TransUnlockAll();
    EXPECT_EQ(ReadFileBytes(LockPath()), Before);
    struct stat St {};
    ASSERT_EQ(::stat(LockPath().c_str(), &St), 0);
    // The mask drops the file type bits, leaving the permissions to compare: the lock file must
    // still be read-only afterwards.
    EXPECT_EQ(St.st_mode & 07777, 0444u);
}

// Two processes open a new directory at the same moment: one lock file, no
// temporary file, the same slots in both, and locks in both.
TEST(LockFileRace, TwoPeersMakeOneFile) {
    TLockTestEngine Started(3, 3);
    // Listed in order without regard to case, so the entry at index i must get slot i + 1.
    const std::vector<std::string> Tables = {"Artikli", "dokumenti", "Furs", "pozicije", "Stranke"};
    for (int Round = 0; Round < 20; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        // A fresh directory each round makes the peers race for the creation again. It is declared
        // before the peers and so outlives them.
        TempDir Dir;
        for (const auto& Name : Tables) LockFileTouch(Dir, Name + ".dat");
        TLockPeer A(Dir.path().string(), 0, 0);
        TLockPeer B(Dir.path().string(), 0, 0);
        // Both commands are sent before either answer is awaited. Using Do here would let A finish
        // before B began, and there would be no race.
        A.Send(TLockCommand::OpenDirectory);
        B.Send(TLockCommand::OpenDirectory);
        EXPECT_EQ(A.Answer(TLockCommand::OpenDirectory), Done());
        EXPECT_EQ(B.Answer(TLockCommand::OpenDirectory), Done());
        for (std::size_t i = 0; i < Tables.size(); ++i) {
            const auto SlotA = A.Do(TLockCommand::SlotOf, Tables[i]);
            EXPECT_EQ(SlotA, Done(std::uint32_t(i + 1))) << Tables[i];
            EXPECT_EQ(B.Do(TLockCommand::SlotOf, Tables[i]), SlotA) << Tables[i];
        }
        auto Listing = LockFileListing(Dir);
        EXPECT_EQ(std::count(Listing.begin(), Listing.end(), "rezezo.lck"), 1);
        // Five tables and the lock file make six entries, so a temporary file left by either peer
        // would show up as a seventh.
        EXPECT_EQ(Listing.size(), Tables.size() + 1);
    }
}

}  // namespace lock_file_test
}  // namespace korvex::testing
