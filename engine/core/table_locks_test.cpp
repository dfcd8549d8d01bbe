// Record, whole-table, slot and semaphore locks between two holders: a
// forked peer, or a second session in the test's own process, which must
// exclude each other alike.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "platform/os/os_files.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace table_locks_test {

using C = TLockCommand;
namespace os = korvex::os;
constexpr auto RecLockFailed = rezezo::REZEZO_RECLOCKFAILED;

// A directory holding the table "t" with no file of it open.
class TableLocksDir {
public:
    TableLocksDir() {
        TTestTableOwner Owner;
        CreateDataFile(Owner, Dir.file("t.dat"), ArtikliInfo(), ArtikliFields());
    }
    std::string Path() const { return Dir.path().string(); }

private:
    TempDir Dir;
};

// The other holder of the cases: a peer process or a second session.
struct TableLocksHolder {
    std::function<TLockReply(C, std::uint32_t, std::uint32_t)> Do;
    std::function<void()> Kill;  // empty for a session
};

// Opens the directory and "t" in a holder and in the test's session.
void TableLocksOpen(const std::function<TLockReply(C, const std::string&)>& Named, TLockSession& Me) {
    ASSERT_EQ(Named(C::OpenDirectory, ""), Done());
    ASSERT_EQ(Named(C::OpenTable, "t"), Done(1));
    ASSERT_EQ(Me.Do(C::OpenDirectory), Done());
    ASSERT_EQ(Me.Do(C::OpenTable, "t"), Done(1));
}

// The case table of record locks, for either kind of holder.
void RecordLockCases(TableLocksHolder& Other, TLockSession& Me) {
    auto& Mine = Me.Table(0);
    {
        SCOPED_TRACE("the other holds record 5");
        ASSERT_EQ(Other.Do(C::LockRecord, 0, 5), Done());
        EXPECT_EQ(Me.Do(C::LockRecord, 0, 5), Failed(RecLockFailed));
        // Refused: nothing held, no flag set.
        EXPECT_FALSE(Mine.Locks.IsRecordLocked(5));
        EXPECT_EQ(Mine.Locks.TableLocks->LockFlags, 0);
        EXPECT_EQ(Me.Do(C::LockRecord, 0, 6), Done());
        EXPECT_EQ(Mine.Locks.TableLocks->LockFlags, rezezo::TDataTableLocks::ReadLocked);
        Mine.Locks.ReadUnlock();
        EXPECT_EQ(Other.Do(C::UnlockRecord, 0, 5), Done());
        EXPECT_EQ(Me.Do(C::LockRecord, 0, 5), Done());
        Mine.Locks.ReadUnlock();
        EXPECT_EQ(Other.Do(C::LockRecord, 0, 5), Failed(RecLockFailed));
        EXPECT_EQ(Me.Do(C::UnlockAllRecords, 0, 0), Done());
    }
    {
        SCOPED_TRACE("the other holds the whole table");
        ASSERT_EQ(Other.Do(C::LockTable, 0, 0), Done());
        for (std::uint32_t Record : {1u, 5u, 200000000u})
            EXPECT_EQ(Me.Do(C::LockRecord, 0, Record), Failed(RecLockFailed)) << Record;
        EXPECT_EQ(Me.Do(C::LockTable, 0, 0), Failed(rezezo::REZEZO_LOCKED));
        EXPECT_EQ(Other.Do(C::UnlockTable, 0, 0), Done());
        EXPECT_EQ(Me.Do(C::LockRecord, 0, 1), Done());
        EXPECT_EQ(Other.Do(C::LockTable, 0, 0), Failed(rezezo::REZEZO_LOCKED));
        Mine.Locks.ReadUnlock();
        EXPECT_EQ(Me.Do(C::UnlockRecord, 0, 1), Done());
    }
    if (Other.Kill) {
        SCOPED_TRACE("the other is killed while it holds record 5");
        ASSERT_EQ(Other.Do(C::LockRecord, 0, 5), Done());
        EXPECT_EQ(Me.Do(C::LockRecord, 0, 5), Failed(RecLockFailed));
        Other.Kill();
        EXPECT_EQ(Me.Do(C::LockRecord, 0, 5), Done());
    }
}

class TableLocksFixture : public ::testing::Test {
protected:
    TLockTestEngine Started{3, 10};
    TableLocksDir Dir;
};

TEST_F(TableLocksFixture, RecordLocksAgainstAPeerProcess) {
    TLockPeer Peer(Dir.Path(), 3, 10);
    TLockSession Me(Dir.Path(), 3, 10);
    TableLocksOpen([&](C Command, const std::string& Name) {
        return Name.empty() ? Peer.Do(Command) : Peer.Do(Command, Name);
    }, Me);
    TableLocksHolder Other{[&](C Command, std::uint32_t T, std::uint32_t V) { return Peer.Do(Command, T, V); },
                           [&] { Peer.Kill(); }};
    RecordLockCases(Other, Me);
}

TEST_F(TableLocksFixture, RecordLocksAgainstASecondSession) {
    TLockSession Second(Dir.Path(), 3, 10);
    TLockSession Me(Dir.Path(), 3, 10);
    TableLocksOpen([&](C Command, const std::string& Name) {
        return Name.empty() ? Second.Do(Command) : Second.Do(Command, Name);
    }, Me);
    TableLocksHolder Other{[&](C Command, std::uint32_t T, std::uint32_t V) { return Second.Do(Command, T, V); },
                           {}};
    RecordLockCases(Other, Me);
}

class TableSlotLocks : public TableLocksFixture {
protected:
    TLockPeer Peer{Dir.Path(), 3, 10};
    TLockSession Me{Dir.Path(), 3, 10};
    void SetUp() override {
        ASSERT_EQ(Peer.Do(C::OpenDirectory), Done());
        ASSERT_EQ(Peer.Do(C::OpenTable, "t"), Done(1));
        ASSERT_EQ(Me.Do(C::OpenDirectory), Done());
        ASSERT_EQ(Me.Do(C::OpenTable, "t"), Done(1));
    }
    std::uint8_t MyFlags() { return Me.Table(0).Locks.TableLocks->LockFlags; }
};

TEST_F(TableSlotLocks, WriterWaitsForReadersAndGivesBackItsTransactionByte) {
    ASSERT_EQ(Peer.Do(C::SlotReadLock), Done());
    const auto Error = CatchEngineError([&] { Me.Table(0).Locks.TableLocks->WriteLock(true); });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_WRITELOCK);
    EXPECT_EQ(Error.ErrorTableName, "t");
    EXPECT_EQ(Error.ErrorDatabaseName, Dir.Path());
    EXPECT_EQ(MyFlags(), 0);
    // The transaction byte went back: the peer can take it.
    EXPECT_EQ(Peer.Do(C::SlotTransLock), Done());
    EXPECT_EQ(Peer.Do(C::SlotTransUnlock), Done());
    EXPECT_EQ(Peer.Do(C::SlotReadUnlock), Done());
    EXPECT_EQ(Me.Do(C::SlotWriteLock, 0, 1), Done());
    EXPECT_EQ(MyFlags(), rezezo::TDataTableLocks::WriteLocked | rezezo::TDataTableLocks::TransLocked);
    EXPECT_EQ(Peer.Do(C::SlotReadLock), Failed(rezezo::REZEZO_READLOCK));
    EXPECT_EQ(Me.Do(C::SlotWriteUnlock, 0, 1), Done());
    EXPECT_EQ(Peer.Do(C::SlotReadLock), Done());
}

TEST_F(TableSlotLocks, RefusedWriterKeepsATransactionsByte) {
    ASSERT_EQ(Me.Do(C::SlotTransLock), Done());
    ASSERT_EQ(Peer.Do(C::SlotReadLock), Done());
    EXPECT_EQ(Me.Do(C::SlotWriteLock, 0, 1), Failed(rezezo::REZEZO_WRITELOCK));
    EXPECT_EQ(MyFlags(), rezezo::TDataTableLocks::TransLocked);
    EXPECT_EQ(Peer.Do(C::SlotTransLock), Failed(rezezo::REZEZO_TRANSLOCK));
    EXPECT_EQ(Me.Do(C::SlotTransUnlock), Done());
    EXPECT_EQ(Peer.Do(C::SlotTransLock), Done());
}

TEST_F(TableSlotLocks, DirectoryWideRangesMissTheOtherKindOfByte) {
    ASSERT_EQ(Peer.Do(C::SlotTransLock), Done());
    EXPECT_EQ(Me.Do(C::TransLockAll), Failed(rezezo::REZEZO_TRANSLOCK));
    EXPECT_EQ(MyFlags(), 0);
    EXPECT_EQ(Me.Do(C::WriteLockAll), Done());
    EXPECT_EQ(MyFlags(), rezezo::TDataTableLocks::WriteLocked);
    EXPECT_EQ(Me.Do(C::WriteUnlockAll), Done());
    EXPECT_EQ(Peer.Do(C::SlotTransUnlock), Done());

    ASSERT_EQ(Peer.Do(C::SlotReadLock), Done());
    EXPECT_EQ(Me.Do(C::WriteLockAll), Failed(rezezo::REZEZO_TRANSLOCK));
    EXPECT_EQ(Me.Do(C::TransLockAll), Done());
    EXPECT_EQ(MyFlags(), rezezo::TDataTableLocks::TransLocked);
    // Held by the directory-wide range, a slot's byte is not taken again.
    EXPECT_EQ(Me.Do(C::SlotTransLock), Refused());
    EXPECT_EQ(Me.Do(C::TransUnlockAll), Done());
    EXPECT_EQ(Peer.Do(C::SlotTransLock), Done());
}

// One try each: two readers collide only on an equal draw.
TEST(TableSlotReadBytes, ReadersRarelyCollide) {
    TLockTestEngine Started(0, 0);
    TableLocksDir Dir;
    {
        // The lock file exists before either opens it, so both draw once
        // there and then in step: a peer that drew the test's own numbers
        // would collide in every round.
        TTestLockDirectory Directory(Dir.Path());
        rezezo::TDataDirectoryLocks Locks(Directory);
        Locks.OpenLockFile();
    }
    TLockPeer Peer(Dir.Path(), 0, 0);
    TLockSession Me(Dir.Path(), 0, 0);
    ASSERT_EQ(Peer.Do(C::OpenDirectory), Done());
    ASSERT_EQ(Peer.Do(C::OpenTable, "t"), Done(1));
    ASSERT_EQ(Me.Do(C::OpenDirectory), Done());
    ASSERT_EQ(Me.Do(C::OpenTable, "t"), Done(1));
    int Refused = 0;
    for (int Round = 0; Round < 1000; ++Round) {
        ASSERT_EQ(Peer.Do(C::SlotReadLock), Done());
        const auto Mine = Me.Do(C::SlotReadLock);
        if (Mine == Failed(rezezo::REZEZO_READLOCK))
            ++Refused;
        else
            ASSERT_EQ(Mine, Done());
        ASSERT_EQ(Me.Do(C::SlotReadUnlock), Done());
        ASSERT_EQ(Peer.Do(C::SlotReadUnlock), Done());
    }
    EXPECT_LE(Refused, 2);
}

TEST_F(TableSlotLocks, TableLockRules) {
    auto& Locks = Me.Table(0).Locks;
    const auto Error = CatchEngineError([&] { Locks.LockRecord(0); });
    EXPECT_EQ(Error.ErrorCode, RecLockFailed);
    EXPECT_EQ(Error.ErrorTableName, "t");
    EXPECT_EQ(Error.ErrorDatabaseName, "Baza");
    EXPECT_EQ(Me.Do(C::LockRecord, 0, 5), Done());
    Locks.ReadUnlock();
    EXPECT_EQ(Me.Do(C::LockRecord, 0, 5), Failed(RecLockFailed));
    EXPECT_EQ(Me.Do(C::LockTable), Failed(rezezo::REZEZO_LOCKED));
    EXPECT_EQ(Me.Do(C::UnlockTable), Failed(rezezo::REZEZO_UNLOCKFAILED));
    EXPECT_EQ(Me.Do(C::UnlockRecord, 0, 9), Failed(rezezo::REZEZO_UNLOCKFAILED));
    EXPECT_EQ(Me.Do(C::UnlockRecord, 0, 0), Failed(rezezo::REZEZO_UNLOCKFAILED));
    EXPECT_EQ(Me.Do(C::UnlockRecord, 0, 5), Done());
    // A record beyond the first bitmap words grows both bitmaps.
    EXPECT_EQ(Me.Do(C::LockRecord, 0, 100000), Done());
    Locks.ReadUnlock();
    EXPECT_TRUE(Locks.IsRecordLocked(100000));
    EXPECT_EQ(Me.Do(C::UnlockRecord, 0, 100000), Done());
    // Locked whole: record locks are skipped, not refused.
    EXPECT_EQ(Me.Do(C::LockTable), Done());
    EXPECT_FALSE(Locks.LockRecord(3));
    EXPECT_FALSE(Locks.IsRecordLocked(3));
    EXPECT_EQ(Me.Do(C::LockTable), Failed(rezezo::REZEZO_LOCKED));
    EXPECT_EQ(Me.Do(C::UnlockTable), Done());
}

TEST_F(TableSlotLocks, Semaphores) {
    for (std::uint32_t Number : {0u, 1025u}) EXPECT_EQ(Me.Do(C::LockSemaphore, 0, Number), Refused()) << Number;
    for (std::uint32_t Number : {1u, 1024u}) EXPECT_EQ(Me.Do(C::LockSemaphore, 0, Number), Done()) << Number;
    EXPECT_EQ(Peer.Do(C::LockSemaphore, 0, 1024), Refused());
    ASSERT_EQ(Peer.Do(C::LockSemaphore, 0, 7), Done());
    EXPECT_EQ(Me.Do(C::LockSemaphore, 0, 7), Refused());
    EXPECT_EQ(Me.Do(C::UnlockSemaphore, 0, 7), Refused());
    EXPECT_EQ(Me.Do(C::UnlockSemaphore, 0, 1025), Refused());
    Me.Table(0).Locks.UnlockAllSemaphores();
    EXPECT_EQ(Me.Table(0).Locks.Semaphores.CountRecords(), 0);
    EXPECT_EQ(Peer.Do(C::LockSemaphore, 0, 1024), Done());
    EXPECT_EQ(Peer.Do(C::UnlockSemaphore, 0, 7), Done());
    EXPECT_EQ(Me.Do(C::LockSemaphore, 0, 7), Done());
}

TEST_F(TableSlotLocks, TransactionDefersRecordReleases) {
    auto& Locks = Me.Table(0).Locks;
    ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 1), Done());
    ASSERT_EQ(Me.Do(C::LockRecord, 0, 7), Done());
    Locks.ReadUnlock();
    ASSERT_EQ(Me.Do(C::UnlockRecord, 0, 7), Done());
    EXPECT_TRUE(Locks.IsUnlockPending(7));
    EXPECT_FALSE(Locks.IsRecordLocked(7));
    EXPECT_EQ(Peer.Do(C::LockRecord, 0, 7), Failed(RecLockFailed));
    // Locked again it is simply taken back: a second lock of the byte would
    // be refused by the lock this table still holds.
    ASSERT_EQ(Me.Do(C::LockRecord, 0, 7), Done());
    EXPECT_TRUE(Locks.IsRecordLocked(7));
    EXPECT_FALSE(Locks.IsUnlockPending(7));
    EXPECT_EQ(Locks.TableLocks->LockFlags, 0);
    ASSERT_EQ(Me.Do(C::UnlockRecord, 0, 7), Done());
    // While the transaction goes on the releases stay deferred.
    ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 1), Done());
    EXPECT_EQ(Peer.Do(C::LockRecord, 0, 7), Failed(RecLockFailed));
    ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 0), Done());
    ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 1), Done());
    EXPECT_FALSE(Locks.IsUnlockPending(7));
    EXPECT_EQ(Peer.Do(C::LockRecord, 0, 7), Done());
    EXPECT_EQ(Peer.Do(C::UnlockRecord, 0, 7), Done());
}

TEST_F(TableSlotLocks, TransactionEndReleasesRunsOfNeighboursAndSingles) {
    auto& Locks = Me.Table(0).Locks;
    ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 1), Done());
    const std::uint32_t Held[] = {3, 4, 5, 6, 9, 11, 12};
    for (std::uint32_t Record : Held) {
        ASSERT_EQ(Me.Do(C::LockRecord, 0, Record), Done()) << Record;
        Locks.ReadUnlock();
    }
    // Released inside the transaction, all but 12, which stays locked: a
    // run of pending releases ends where the pending records end.
    for (std::uint32_t Record : Held)
        if (Record != 12) ASSERT_EQ(Me.Do(C::UnlockRecord, 0, Record), Done()) << Record;
    ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 0), Done());
    const std::uint64_t UnlocksBefore = os::OSUnlockFileCalls();
    ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 1), Done());
    // 3-6 in one, 9 and 11 alone (the slot's read lock is not held).
    EXPECT_EQ(os::OSUnlockFileCalls() - UnlocksBefore, 3u);
    EXPECT_TRUE(Locks.IsRecordLocked(12));
    EXPECT_EQ(Peer.Do(C::LockRecord, 0, 12), Failed(RecLockFailed));
    ASSERT_EQ(Me.Do(C::UnlockRecord, 0, 12), Done());
    for (std::uint32_t Record : Held) {
        EXPECT_FALSE(Locks.IsRecordLocked(Record)) << Record;
        EXPECT_FALSE(Locks.IsUnlockPending(Record)) << Record;
        EXPECT_EQ(Peer.Do(C::LockRecord, 0, Record), Done()) << Record;
        EXPECT_EQ(Peer.Do(C::UnlockRecord, 0, Record), Done()) << Record;
        // Gone from this handle's own list too: it takes the byte again.
        EXPECT_EQ(Me.Do(C::LockRecord, 0, Record), Done()) << Record;
        Locks.ReadUnlock();
    }
    ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 0), Done());
    for (std::uint32_t Record : Held) EXPECT_EQ(Peer.Do(C::LockRecord, 0, Record), Done()) << Record;
}

// The release at a transaction's end looks for its records only between
// the lowest and highest ever added since the last release found none: each
// round here holds records below, at and above the last round's, far apart
// in a large bitmap, and every one of them must come free.
TEST_F(TableSlotLocks, TransactionEndReleasesRecordsFarBelowAndAboveTheLastOnes) {
    auto& Locks = Me.Table(0).Locks;
    const std::vector<std::vector<std::uint32_t>> Rounds = {
        {900'000, 900'001}, {3, 900'000}, {950'000}, {950'001, 2, 5}, {1}};
    for (const auto& Round : Rounds) {
        SCOPED_TRACE(::testing::PrintToString(Round));
        ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 1), Done());
        for (std::uint32_t Record : Round) {
            ASSERT_EQ(Me.Do(C::LockRecord, 0, Record), Done()) << Record;
            Locks.ReadUnlock();
            ASSERT_EQ(Me.Do(C::UnlockRecord, 0, Record), Done()) << Record;
        }
        ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 0), Done());
        ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 1), Done());
        for (std::uint32_t Record : Round) {
            EXPECT_FALSE(Locks.IsUnlockPending(Record)) << Record;
            EXPECT_EQ(Peer.Do(C::LockRecord, 0, Record), Done()) << Record;
            EXPECT_EQ(Peer.Do(C::UnlockRecord, 0, Record), Done()) << Record;
        }
    }
    // Outside a transaction too, after a record far above was released alone.
    ASSERT_EQ(Me.Do(C::LockRecord, 0, 990'000), Done());
    ASSERT_EQ(Me.Do(C::UnlockRecord, 0, 990'000), Done());
    for (std::uint32_t Record : {4u, 990'000u}) ASSERT_EQ(Me.Do(C::LockRecord, 0, Record), Done()) << Record;
    Locks.ReadUnlock();
    ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 0), Done());
    for (std::uint32_t Record : {4u, 990'000u}) EXPECT_EQ(Peer.Do(C::LockRecord, 0, Record), Done()) << Record;
}

TEST_F(TableSlotLocks, TransactionDefersTheTableRelease) {
    auto& Locks = Me.Table(0).Locks;
    ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 1), Done());
    ASSERT_EQ(Me.Do(C::LockTable), Done());
    ASSERT_EQ(Me.Do(C::UnlockTable), Done());
    EXPECT_TRUE(Locks.TableUnlockPending);
    EXPECT_FALSE(Locks.TableLocked);
    EXPECT_EQ(Peer.Do(C::LockRecord, 0, 8), Failed(RecLockFailed));
    // Taken back without a second lock of the range, which would be refused.
    ASSERT_EQ(Me.Do(C::LockTable), Done());
    EXPECT_TRUE(Locks.TableLocked);
    EXPECT_FALSE(Locks.TableUnlockPending);
    ASSERT_EQ(Me.Do(C::UnlockTable), Done());
    ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 1), Done());
    EXPECT_TRUE(Locks.TableUnlockPending);
    EXPECT_EQ(Peer.Do(C::LockRecord, 0, 8), Failed(RecLockFailed));
    ASSERT_EQ(Me.Do(C::SetInTransaction, 0, 0), Done());
    ASSERT_EQ(Me.Do(C::UnlockAllRecords, 0, 1), Done());
    EXPECT_FALSE(Locks.TableUnlockPending);
    EXPECT_EQ(Peer.Do(C::LockRecord, 0, 8), Done());
}

}  // namespace table_locks_test
}  // namespace korvex::testing
