// Transactions of a data directory: changes that live in the caches until
// commit, rollback to the files as they were, the locks that keep other
// processes' writers out meanwhile, and the deferred unlocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/lock_wait_cancel.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace transaction_test {

namespace fs = std::filesystem;
using rezezo::TDataDirectory;
using rezezo::TDataTable;

using TSnapshot = std::map<std::string, rezezo::TMD5Digest>;

// Tables from MakeTable start with this many records, so expected counts are written relative to
// it, and the record numbers the tests lock or count up lie within it.
constexpr std::uint32_t BaseRecords = 20;

// A session of its own on the test's folder, with short lock waits.
class TransactionFiles : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the engine, the folder and a
    // null Session are already in place.
    TransactionFiles() { NewSession(); }
    // The session has to go first: after this body Dir and then Started are destroyed, in reverse
    // order of declaration.
    ~TransactionFiles() override { CloseSession(); }

    TLockTestEngine Started{3, 5};
    TempDir Dir;
    std::string Path = Dir.path().string() + "/";
    rezezo::TDataSession* Session = nullptr;
    TDataDirectory* D = nullptr;

    // Starts with empty caches, so what is read afterwards comes from the files. Table pointers of
    // the previous session must not be used any more; tables have to be opened again through the
    // new D.
    void NewSession() {
        CloseSession();
        Started.engine().CreateSession(Session);
        Session->SetLockRetryCount(2);
        Session->SetLockWaitTime(5);
        // MakeBothTables creates Secret under this password, so the session needs it to open that
        // table again.
        Session->AddPassword("Geslo");
        D = Session->OpenDataDirectory({"Baza", Dir.path().string()});
    }
    void CloseSession() {
        if (Session != nullptr) Started.engine().FreeSession(Session);
        Session = nullptr;
        D = nullptr;
    }
    std::string File(const std::string& Name) const { return Path + Name; }

    // Every table file of the folder.
    TSnapshot Snapshot() const {
        TSnapshot Digests;
        for (const auto& Entry : fs::directory_iterator(Dir.path())) {
            const std::string Ext = Entry.path().extension().string();
            if (Ext == ".dat" || Ext == ".idx" || Ext == ".blb")
                Digests[Entry.path().filename().string()] = FileDigest(Entry.path().string());
        }
        return Digests;
    }

    // A table with BaseRecords records, one index page and one BLOB block
    // on disk.
    void MakeTable(const std::string& Name, const std::string& Password = "") {
        CreateArtikli(*D, Name, Password);
        TDataTable* T = OpenCounted(*D, Name, true);
        AppendTableRecords(*T, BaseRecords);
        rezezo::TPage* Page = nullptr;
        // A failed ASSERT in a helper returns from the helper alone; the calling test goes on.
        ASSERT_TRUE(T->IndexFile.NewPage(nullptr, 0, Page));
        T->ReleaseIndexPage(Page);
        rezezo::TBlock* Block = nullptr;
        ASSERT_TRUE(T->BlobFile.TakeBlock(nullptr, Block));
        T->ReleaseBlobBlock(Block);
        CloseCounted(*D, T);
    }
    void MakeBothTables() {
        MakeTable("Secret", "Geslo");
        MakeTable("Plain");
    }
};

// XOR with a nonzero value is sure to change the byte, whatever it was, but a second flip of the
// same page restores it. Dirty is set while the page is still held, which marks it for writing.
void FlipIndexPage(TDataTable& T) {
    rezezo::TPage* Page = nullptr;
    ASSERT_TRUE(T.GetIndexPage(nullptr, 0, Page, 1));
    Page->Data[64] ^= 0x5A;
    Page->Dirty = true;
    T.ReleaseIndexPage(Page);
}

// Appends 50 records, counts up records 1-10, and changes index page 1 and
// BLOB block 1: every kind of unit, each only in the cache.
void ChangeTable(TDataTable& T) {
    AppendTableRecords(T, 50);
    for (std::uint32_t n = 1; n <= 10; ++n) AddTableCounter(T, n);
    FlipIndexPage(T);
    rezezo::TBlock* Block = nullptr;
    ASSERT_TRUE(T.GetBlobBlock(nullptr, 1, Block));
    Block->Data[64] ^= 0xA5;
    Block->Dirty = true;
    T.ReleaseBlobBlock(Block);
}

// Adds up the changed buffers of a table's data, index and BLOB file. A file without a buffer list
// counts as 0.
std::size_t DirtyBuffers(const TDataTable& T) {
    std::size_t Count = 0;
    for (const rezezo::TBufferedFile* F : {static_cast<const rezezo::TBufferedFile*>(&T.DataFile),
                                           static_cast<const rezezo::TBufferedFile*>(&T.IndexFile),
                                           static_cast<const rezezo::TBufferedFile*>(&T.BlobFile)}) {
        if (!F->GetBuffers()) continue;
        for (const rezezo::TBuffer* B : F->GetBuffers()->Items) Count += B->Dirty ? 1 : 0;
    }
    return Count;
}

TEST_F(TransactionFiles, RollbackLeavesEveryFileAsItWas) {
    MakeBothTables();
    const TSnapshot Before = Snapshot();
    ASSERT_EQ(Before.size(), 6u);
    TDataTable* Secret = OpenCounted(*D, "Secret");
    TDataTable* Plain = OpenCounted(*D, "Plain");
    // The first pass covers both tables, the second just Plain. Both start from the same files,
    // because the rollback of the first has to leave them untouched.
    for (const bool Restricted : {false, true}) {
        SCOPED_TRACE(Restricted ? "restricted" : "whole directory");
        // Lower case and with an extension, yet it must match the table opened as "Plain".
        const std::vector<std::string> List = {"plain.dat"};
        // An empty span stands for the whole directory. List lives outside the call, so the span
        // into it stays valid.
        D->StartTransaction(false, Restricted ? std::span<const std::string>(List) : std::span<const std::string>());
        ASSERT_TRUE(D->InTransaction);
        EXPECT_EQ(D->Restricted, Restricted);
        EXPECT_EQ(Secret->InTransaction, !Restricted);
        ASSERT_TRUE(Plain->InTransaction);
        for (TDataTable* T : {Secret, Plain}) {
            // In the restricted pass Secret is outside the transaction, so a change to it would be
            // an ordinary write that no rollback takes back.
            if (!T->InTransaction) continue;
            ChangeTable(*T);
            T->FlushBuffers(false, true, true, true);
            T->FlushBuffers(true);
        }
        EXPECT_EQ(Snapshot(), Before) << "a write-back inside a transaction writes nothing";
        D->Rollback(false);
        EXPECT_FALSE(D->InTransaction || Secret->InTransaction || Plain->InTransaction);
        EXPECT_EQ(Snapshot(), Before);
        // The caches must have gone back as well as the files: from 70 records to 20, and record
        // 1's counter from 1 to 0.
        for (TDataTable* T : {Secret, Plain}) {
            EXPECT_EQ(T->GetRecordCount(), BaseRecords) << T->TableName;
            EXPECT_EQ(DirtyBuffers(*T), 0u) << T->TableName;
            EXPECT_EQ(ReadTableCounter(*T, 1), 0u) << T->TableName;
        }
    }
    CloseCounted(*D, Secret);
    CloseCounted(*D, Plain);
    // Closing must not write anything that the rollback should have dropped.
    EXPECT_EQ(Snapshot(), Before);
}

TEST_F(TransactionFiles, CommitWritesEveryTableAndMovesItsCounter) {
    MakeBothTables();
    const TSnapshot Before = Snapshot();
    TDataTable* Secret = OpenCounted(*D, "Secret");
    TDataTable* Plain = OpenCounted(*D, "Plain");
    const std::uint32_t SecretCounter = Secret->GetDataChangeCounter();
    const std::uint32_t PlainCounter = Plain->GetDataChangeCounter();
    D->StartTransaction(false);
    ChangeTable(*Secret);
    FlipIndexPage(*Plain);  // only an index page
    // A flush before the commit must not mark these changes as written, or the commit would leave
    // them out of the files.
    Secret->FlushBuffers(false);
    // The second argument decides whether the transaction ends: true ends it here, while the later
    // Commit(true, false, false) leaves it active.
    D->Commit(false, true, false);
    EXPECT_FALSE(D->InTransaction || Secret->InTransaction || Plain->InTransaction);
    const TSnapshot After = Snapshot();
    // ChangeTable touched all three files of Secret. Plain had one index page changed, and its
    // data file differs as well because the change counter is kept there; its BLOB file has to
    // stay as it was.
    for (const char* Name : {"Secret.dat", "Secret.idx", "Secret.blb", "Plain.dat", "Plain.idx"})
        EXPECT_NE(After.at(Name), Before.at(Name)) << Name;
    EXPECT_EQ(After.at("Plain.blb"), Before.at("Plain.blb"));
    CloseCounted(*D, Secret);
    CloseCounted(*D, Plain);

    // A new session reads counters and records from disk, so values left in the old caches cannot
    // make these checks pass.
    NewSession();
    Secret = OpenCounted(*D, "Secret", false, true);
    Plain = OpenCounted(*D, "Plain", false, true);
    EXPECT_GT(Secret->GetDataChangeCounter(), SecretCounter);
    EXPECT_GT(Plain->GetDataChangeCounter(), PlainCounter) << "an index page alone moves the data header";
    EXPECT_EQ(Secret->GetRecordCount(), BaseRecords + 50);
    EXPECT_EQ(ReadTableCounter(*Secret, 10), 1u);

    // A commit that goes on: its state is what a later rollback returns to.
    D->StartTransaction(false);
    AppendTableRecords(*Plain, 3);
    AddTableCounter(*Plain, 2);
    D->Commit(true, false, false);
    EXPECT_TRUE(D->InTransaction && Plain->InTransaction && Secret->InTransaction);
    const TSnapshot Committed = Snapshot();
    EXPECT_NE(Committed.at("Plain.dat"), After.at("Plain.dat"));
    ChangeTable(*Plain);
    ChangeTable(*Secret);
    // Goes back to the commit above and not to the start of the transaction: Plain has 23 records,
    // neither 20 nor 73, and record 2's counter is 1, though ChangeTable had raised it to 2.
    D->Rollback(false);
    EXPECT_EQ(Snapshot(), Committed);
    EXPECT_EQ(Plain->GetRecordCount(), BaseRecords + 3);
    EXPECT_EQ(ReadTableCounter(*Plain, 2), 1u);
    CloseCounted(*D, Secret);
    CloseCounted(*D, Plain);
}

TEST_F(TransactionFiles, StartCommitAndRollbackFollowTheState) {
    MakeBothTables();
    MakeTable("Tretji");
    TDataTable* Secret = OpenCounted(*D, "Secret");
    TDataTable* Plain = OpenCounted(*D, "Plain");

    // A second start does nothing; a table opened meanwhile stays out of a
    // restricted transaction.
    const std::vector<std::string> List = {"Plain"};
    D->StartTransaction(false, List);
    // Had this call taken effect, the transaction would now cover the whole directory and
    // Restricted would be false.
    D->StartTransaction(false);
    EXPECT_TRUE(D->Restricted);
    EXPECT_FALSE(Secret->InTransaction);
    TDataTable* Third = OpenCounted(*D, "Tretji");
    EXPECT_FALSE(Third->InTransaction);
    EXPECT_EQ(D->TransactionTables, std::vector<TDataTable*>{Plain});
    D->Rollback(false);
    CloseCounted(*D, Third);

    // A whole-directory transaction takes in the tables opened later; one
    // closed meanwhile keeps its files until the transaction ends.
    D->StartTransaction(false);
    Third = OpenCounted(*D, "Tretji");
    EXPECT_TRUE(Third->InTransaction);
    AppendTableRecords(*Third, 2);
    CloseCounted(*D, Third);
    std::size_t Index = 0;
    // The closed table is still listed and open, which is why Third may be used below until the
    // transaction ends.
    ASSERT_TRUE(D->FindTable("Tretji", Index));
    EXPECT_TRUE(Third->Opened);
    // The size still counts 20 records; the 2 appended ones are in the cache and reach the file
    // with the commit.
    EXPECT_EQ(fs::file_size(File("Tretji.dat")),
              512u + 768u * ArtikliFields().size() + BaseRecords * Third->GetRecordSize());

    // Inside the transaction the change check is refused, and the lock
    // calls never reach it.
    EXPECT_THROW(Plain->CheckForChanges(), std::logic_error);
    EXPECT_FALSE(Plain->ReadLock());
    EXPECT_FALSE(Plain->WriteLock());
    Plain->WriteUnlock();
    EXPECT_FALSE(Plain->LockRecord(4));
    Plain->UnlockRecord(4);
    EXPECT_FALSE(Secret->LockTable());
    Secret->UnlockTable();
    D->CommitActiveTransaction();
    EXPECT_FALSE(D->InTransaction);
    EXPECT_FALSE(D->FindTable("Tretji", Index)) << "closed when the transaction ended";
    // Third has left the directory's list by now, so Plain, created with the same fields, supplies
    // the record size.
    EXPECT_EQ(fs::file_size(File("Tretji.dat")),
              512u + 768u * ArtikliFields().size() + (BaseRecords + 2) * Plain->GetRecordSize());
    D->CommitActiveTransaction();  // nothing left to end
    CloseCounted(*D, Secret);
    CloseCounted(*D, Plain);

    // An exclusive table writes back its changes when it joins.
    TDataTable* Own = OpenCounted(*D, "Plain", true);
    // These 4 records are appended before the start, so they do not belong to the transaction.
    // Joining has to write them out first, or a rollback would lose them together with the changes
    // made later.
    AppendTableRecords(*Own, 4);
    const TSnapshot Before = Snapshot();
    D->StartTransaction(false);
    EXPECT_NE(Snapshot().at("Plain.dat"), Before.at("Plain.dat"));
    const TSnapshot Joined = Snapshot();
    AppendTableRecords(*Own, 4);
    // Freeing the session rolls the transaction back.
    CloseSession();
    // The first 4 records are kept and the second 4 are gone.
    EXPECT_EQ(Snapshot(), Joined);
}

TEST_F(TransactionFiles, ReadOnlyDirectoryHasNoTransactions) {
    MakeTable("Plain");
    CloseSession();
    // Without write access to the lock file the whole directory opens as read-only. The session is
    // closed before and opened again after, so that the directory is opened under the new mode.
    chmod(File("rezezo.lck").c_str(), 0444);
    NewSession();
    ASSERT_TRUE(D->ReadOnly);
    TDataTable* T = OpenCounted(*D, "Plain");
    const std::vector<std::string> List = {"Plain"};
    D->StartTransaction(false, List);
    EXPECT_FALSE(D->InTransaction || T->InTransaction);
    D->StartTransaction(false);
    EXPECT_FALSE(D->InTransaction || T->InTransaction);
    D->InTransaction = true;  // as if one were active: commit and rollback still do nothing
    D->Commit(true, true, false);
    D->Rollback(false);
    EXPECT_TRUE(D->InTransaction);
    // The forced flag has to go before the close, because a table closed inside a transaction is
    // kept open until the transaction ends.
    D->InTransaction = false;
    CloseCounted(*D, T);
}

// ---- Other processes ----

TEST_F(TransactionFiles, PeerWritersWaitAndReadersSeeTheOldRecord) {
    MakeBothTables();
    CloseSession();
    TLockPeer Peer(Dir.path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());
    // The 0 in the answer is the number by which the peer commands below name this table.
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Plain"), Done(0));
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Secret"), Failed(rezezo::REZEZO_NOTSUFFTABLERIGHTS));
    NewSession();
    TDataTable* Plain = OpenCounted(*D, "Plain");
    TDataTable* Secret = OpenCounted(*D, "Secret");
    const std::uint32_t Pending = 7;

    // The commit pass comes first, so the rollback pass starts from what it left: Old is 0 in the
    // first pass and 2 in the second.
    for (const bool Commit : {true, false}) {
        SCOPED_TRACE(Commit ? "commit" : "rollback");
        const std::uint32_t Old = ReadTableCounter(*Plain, 1);
        D->StartTransaction(false);
        AddTableCounter(*Plain, 1);
        Plain->FlushBuffers(false);
        EXPECT_EQ(Peer.Do(TLockCommand::DataWriteLock, 0), Failed(rezezo::REZEZO_WRITELOCK));
        // The peer's read lock answers whether it found a change: Refused() means that the lock is
        // held but nothing new was seen, Done() that there was a change. Either way it has to be
        // released.
        EXPECT_EQ(Peer.Do(TLockCommand::DataReadLock, 0), Refused()) << "granted, with no change seen";
        EXPECT_EQ(Peer.Do(TLockCommand::DataReadCounter, 0, 1), Done(Old));
        EXPECT_EQ(Peer.Do(TLockCommand::DataReadUnlock, 0), Done());

        // Releases inside the transaction are deferred to its end.
        Plain->LockRecord(Pending);
        // The unlock is just noted. If the record became free now, another process could lock it
        // while its change is still uncommitted and may yet be rolled back.
        Plain->UnlockRecord(Pending);
        Secret->LockTable();
        Secret->UnlockTable();
        EXPECT_TRUE(Plain->Locks.IsUnlockPending(Pending));
        EXPECT_TRUE(Secret->Locks.TableUnlockPending);
        EXPECT_EQ(Peer.Do(TLockCommand::DataLockRecord, 0, Pending), Failed(rezezo::REZEZO_RECLOCKFAILED));
        Plain->LockRecord(Pending);  // taken back without touching the file
        EXPECT_TRUE(Plain->IsRecordLocked(Pending));
        Plain->UnlockRecord(Pending);
        if (Commit) {
            // Puts the first count into the file but keeps the transaction going, so the write
            // lock and the deferred unlocks must outlast it. Readers get in and see Old + 1, while
            // writers are still refused.
            D->Commit(false, false, false);
            EXPECT_TRUE(D->InTransaction && Plain->InTransaction);
            EXPECT_TRUE(Plain->Locks.IsUnlockPending(Pending) && Secret->Locks.TableUnlockPending);
            EXPECT_EQ(Peer.Do(TLockCommand::DataReadLock, 0), Done()) << "the commit so far is seen";
            EXPECT_EQ(Peer.Do(TLockCommand::DataReadCounter, 0, 1), Done(Old + 1));
            EXPECT_EQ(Peer.Do(TLockCommand::DataReadUnlock, 0), Done());
            EXPECT_EQ(Peer.Do(TLockCommand::DataLockRecord, 0, Pending), Failed(rezezo::REZEZO_RECLOCKFAILED));
            EXPECT_EQ(Peer.Do(TLockCommand::DataWriteLock, 0), Failed(rezezo::REZEZO_WRITELOCK));
            AddTableCounter(*Plain, 1);
            D->Commit(false, true, false);
        } else {
            D->Rollback(false);
        }
        EXPECT_FALSE(Plain->Locks.IsUnlockPending(Pending) || Secret->Locks.TableUnlockPending);
        // One count came before the intermediate commit and one after it: the commit pass goes
        // from 0 to 2, the rollback pass stays at 2.
        const std::uint32_t Now = Commit ? Old + 2 : Old;
        EXPECT_EQ(ReadTableCounter(*Plain, 1), Now);
        // After a rollback the peer finds no change, because nothing was written to the file.
        EXPECT_EQ(Peer.Do(TLockCommand::DataReadLock, 0), Commit ? Done() : Refused()) << "the change is seen";
        EXPECT_EQ(Peer.Do(TLockCommand::DataReadCounter, 0, 1), Done(Now));
        EXPECT_EQ(Peer.Do(TLockCommand::DataReadUnlock, 0), Done());
        // Refused throughout the transaction and granted now, so the deferred unlock was really
        // carried out.
        EXPECT_EQ(Peer.Do(TLockCommand::DataLockRecord, 0, Pending), Done());
        EXPECT_EQ(Peer.Do(TLockCommand::DataUnlockRecord, 0, Pending), Done());
    }
    CloseCounted(*D, Plain);
    CloseCounted(*D, Secret);
    EXPECT_EQ(Peer.Quit(), 0);
}

TEST_F(TransactionFiles, StartSeesWhatAnotherProcessCommitted) {
    MakeTable("Plain");
    CloseSession();
    TLockPeer Peer(Dir.path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Plain"), Done(0));
    NewSession();
    TDataTable* T = OpenCounted(*D, "Plain");
    const std::vector<std::string> List = {"Plain"};
    // The pass for 1 starts a whole-directory transaction on both sides, the pass for 2 a
    // restricted one.
    for (const std::uint32_t Expected : {1u, 2u}) {
        const bool Restricted = Expected == 2;
        // Reading the record first puts it in this session's cache. Without that the later read
        // would go to the file anyway and could not show a stale value.
        ASSERT_EQ(ReadTableCounter(*T, 1), Expected - 1) << "now in the cache";
        ASSERT_EQ(Peer.Do(TLockCommand::DataStartTransaction, 0, Restricted ? 1 : 0), Done());
        ASSERT_EQ(Peer.Do(TLockCommand::DataAddCounter, 0, 1), Done());
        ASSERT_EQ(Peer.Do(TLockCommand::DataCommit, 0, 1), Done());
        D->StartTransaction(false, Restricted ? std::span<const std::string>(List) : std::span<const std::string>());
        // The start itself has to notice the peer's commit and drop the old buffers, since
        // CheckForChanges is refused once the transaction is active. A stale cache would give
        // Expected - 1.
        EXPECT_EQ(ReadTableCounter(*T, 1), Expected) << Restricted;
        EXPECT_EQ(T->GetRecordCount(), BaseRecords);
        D->Rollback(false);
    }
    CloseCounted(*D, T);
    EXPECT_EQ(Peer.Quit(), 0);
}

TEST_F(TransactionFiles, PeerIsRefusedATableLockedWholeUntilTheEnd) {
    MakeTable("Plain");
    MakeTable("Drugi");
    CloseSession();
    TLockPeer Peer(Dir.path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Drugi"), Done(0));
    NewSession();
    TDataTable* Plain = OpenCounted(*D, "Plain");
    TDataTable* Second = OpenCounted(*D, "Drugi");
    const std::vector<std::string> List = {"Plain", "Drugi"};
    for (const bool Restricted : {false, true}) {
        D->StartTransaction(false, Restricted ? std::span<const std::string>(List) : std::span<const std::string>());
        // Locking and unlocking within the transaction leaves the table's unlock pending, so for
        // the peer the table stays locked as a whole.
        Second->LockTable();
        Second->UnlockTable();
        EXPECT_EQ(Peer.Do(TLockCommand::DataLockTable, 0), Failed(rezezo::REZEZO_LOCKED)) << Restricted;
        // A commit that does not end the transaction must not carry out the pending unlock; the
        // one with true as its second argument does.
        D->Commit(false, false, false);
        EXPECT_EQ(Peer.Do(TLockCommand::DataLockTable, 0), Failed(rezezo::REZEZO_LOCKED)) << Restricted;
        EXPECT_EQ(Peer.Do(TLockCommand::DataWriteLock, 0), Failed(rezezo::REZEZO_WRITELOCK)) << Restricted;
        D->Commit(false, true, false);
        EXPECT_EQ(Peer.Do(TLockCommand::DataLockTable, 0), Done()) << Restricted;
        EXPECT_EQ(Peer.Do(TLockCommand::DataUnlockTable, 0), Done()) << Restricted;
        // The reply kind '0' is checked here because the lock is granted without a change to
        // report: neither commit had anything to write.
        EXPECT_EQ(Peer.Do(TLockCommand::DataWriteLock, 0).Kind, '0') << "granted, no change: " << Restricted;
        EXPECT_EQ(Peer.Do(TLockCommand::DataWriteUnlock, 0), Done()) << Restricted;
    }
    CloseCounted(*D, Plain);
    CloseCounted(*D, Second);
    EXPECT_EQ(Peer.Quit(), 0);
}

TEST_F(TransactionFiles, RestrictedStartTakesTheBytesInSlotOrder) {
    MakeTable("T1");
    MakeTable("T2");
    CloseSession();
    TLockPeer Peer(Dir.path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::OpenDirectory), Done());
    const TLockReply First = Peer.Do(TLockCommand::OpenTable, "T1");
    const TLockReply Second = Peer.Do(TLockCommand::OpenTable, "T2");
    ASSERT_EQ(First.Kind, '1');
    ASSERT_LT(First.Value, Second.Value) << "T1 lies on the lower slot";
    // The peer holds T2's byte, so the start below can get T1's byte but has to wait for the
    // second one.
    ASSERT_EQ(Peer.Do(TLockCommand::SlotTransLock, 1), Done());
    NewSession();
    TDataTable* T1 = OpenCounted(*D, "T1");
    TDataTable* T2 = OpenCounted(*D, "T2");
    Started.engine().TableTransLockRetryCount = 200;  // about a second
    // Given in reverse on purpose: a start that followed the list would wait for T2 first and
    // never hold T1's byte. One fixed order keeps two starts with overlapping lists from each
    // holding a byte the other needs.
    const std::vector<std::string> List = {"T2", "T1"};
    std::uint32_t Code = 0;
    // Runs on its own thread so that the peer can be asked while the start waits. Code is read
    // after the join, which makes the thread's write visible.
    std::thread Starting([&] { Code = CatchEngineError([&] { D->StartTransaction(false, List); }).ErrorCode; });
    // While the start waits for T2's byte it holds T1's.
    TLockReply Seen;
    // Tries T1's byte up to 100 times, 2 ms apart, until it is refused. When the peer does get the
    // byte, it gives it back at once so that the start can take it.
    for (int i = 0; i < 100 && (Seen = Peer.Do(TLockCommand::SlotTransLock, 0)) == Done(); ++i) {
        Peer.Do(TLockCommand::SlotTransUnlock, 0);
        usleep(2000);
    }
    EXPECT_EQ(Seen, Failed(rezezo::REZEZO_TRANSLOCK));
    Starting.join();
    EXPECT_EQ(Code, rezezo::REZEZO_TRANSLOCK);
    EXPECT_FALSE(D->InTransaction || T1->InTransaction || T2->InTransaction);
    ASSERT_EQ(Peer.Do(TLockCommand::SlotTransUnlock, 1), Done());
    EXPECT_EQ(Peer.Do(TLockCommand::TransLockAll), Done()) << "the failed start left no byte held";
    EXPECT_EQ(Peer.Do(TLockCommand::TransUnlockAll), Done());
    CloseCounted(*D, T1);
    CloseCounted(*D, T2);
    EXPECT_EQ(Peer.Quit(), 0);
}

TEST_F(TransactionFiles, CancelledThreadGivesUpItsWaitForTheByte) {
    MakeTable("T1");
    CloseSession();
    TLockPeer Peer(Dir.path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::OpenDirectory), Done());
    ASSERT_EQ(Peer.Do(TLockCommand::OpenTable, "T1").Kind, '1');
    ASSERT_EQ(Peer.Do(TLockCommand::SlotTransLock, 0), Done());
    NewSession();
    TDataTable* T1 = OpenCounted(*D, "T1");
    // 32768 tries with 3 ms between them come to about 98 s, so an end within seconds can only be
    // due to the cancel flag.
    Started.engine().TableTransLockRetryCount = 32768;  // about 100 s
    Started.engine().TableTransLockWaitTime = 3;
    const std::vector<std::string> List = {"T1"};
    std::atomic<bool> Cancel{false};
    std::promise<std::uint32_t> Ended;
    std::thread Starting([&] {
        // Made on the thread that waits, and alive for the whole StartTransaction call, so that
        // the wait can see Cancel.
        const rezezo::TLockWaitCancel Watch(Cancel);
        Ended.set_value(CatchEngineError([&] { D->StartTransaction(false, List); }).ErrorCode);
    });
    std::future<std::uint32_t> Code = Ended.get_future();
    EXPECT_EQ(Code.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "it waits until cancelled";
    Cancel.store(true);
    // Well short of the 100 s the tries would take.
    ASSERT_EQ(Code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Starting.join();
    // A cancelled wait reports the same error as one that ran out of tries, so callers cannot tell
    // them apart by the code.
    EXPECT_EQ(Code.get(), rezezo::REZEZO_TRANSLOCK);
    EXPECT_FALSE(D->InTransaction || T1->InTransaction);

    // A free byte is still taken: only the wait is cut short.
    ASSERT_EQ(Peer.Do(TLockCommand::SlotTransUnlock, 0), Done());
    {
        // Cancel is still true here, so this start runs as a cancelled one from the beginning and
        // succeeds because it does not have to wait.
        const rezezo::TLockWaitCancel Watch(Cancel);
        D->StartTransaction(false, List);
    }
    EXPECT_TRUE(D->InTransaction);
    D->Rollback(false);
    CloseCounted(*D, T1);
    EXPECT_EQ(Peer.Quit(), 0);
}

TEST_F(TransactionFiles, FailedChangeCheckGivesTheByteBack) {
    MakeTable("Plain");
    CloseSession();
    TLockPeer Peer(Dir.path().string(), 2, 5);
    NewSession();
    TDataTable* T = OpenCounted(*D, "Plain");
    // Cut the data file short behind the table's back: the header can no
    // longer be read.
    const auto Whole = ReadFileBytes(File("Plain.dat"));
    const int Fd = open(File("Plain.dat").c_str(), O_WRONLY);
    ASSERT_GE(Fd, 0);
    // 100 bytes are less than the 512 that the table's file size counts before its fields, so
    // reading the header comes up short.
    ASSERT_EQ(ftruncate(Fd, 100), 0);
    close(Fd);
    const std::vector<std::string> List = {"Plain"};
    EXPECT_EQ(CatchEngineError([&] { D->StartTransaction(false, List); }).ErrorCode, rezezo::REZEZO_READERR);
    EXPECT_FALSE(D->InTransaction || T->InTransaction);
    // No lock flag may remain from the failed start; the peer then confirms from outside that the
    // byte is free.
    EXPECT_EQ(T->Locks.TableLocks->LockFlags, 0);
    // The contents are put back first, because the peer has to open the same table to ask for its
    // byte.
    WriteFileBytes(File("Plain.dat"), Whole);
    ASSERT_EQ(Peer.Do(TLockCommand::OpenDirectory), Done());
    ASSERT_EQ(Peer.Do(TLockCommand::OpenTable, "Plain").Kind, '1');
    EXPECT_EQ(Peer.Do(TLockCommand::SlotTransLock, 0), Done());
    EXPECT_EQ(Peer.Quit(), 0);
    CloseSession();
}

// A child that cannot grow the data file past its size runs a restricted
// or a whole-directory transaction; the test process watches its locks and
// the files. The whole commit takes its write regions and the journal byte
// in one range, which its failure must give back as taken.
TEST_F(TransactionFiles, FailedCommitKeepsTheTransaction) {
    MakeTable("Plain");
    CloseSession();
    std::uint32_t Committed = 0;
    // Rollback comes before the repeated commit for each kind of transaction. The two commits add
    // 5 records each, so the table ends with 30, and the snapshot has to be taken anew in each
    // pass.
    for (const bool Whole : {false, true})
    for (const bool RetryCommit : {false, true}) {
        SCOPED_TRACE(std::string(Whole ? "whole directory, " : "restricted, ") +
                     (RetryCommit ? "repeated commit" : "rollback"));
        const TSnapshot Before = Snapshot();
        const rlim_t Limit = fs::file_size(File("Plain.dat"));
        ChildProcess Child([&](ChildProcess& Self) {
            // By default this signal would kill the child. Ignored, it lets the write past the
            // limit fail with an error that the commit can report.
            signal(SIGXFSZ, SIG_IGN);
            // Just the soft limit is lowered to the present file size. The hard limit stays open,
            // so the child can lift the cap again later.
            rlimit Cap{Limit, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &Cap);
            rezezo::TDataSession* Own = nullptr;
            rezezo::Engine().CreateSession(Own);
            TDataDirectory& Dd = *Own->OpenDataDirectory({"Baza", Dir.path().string()});
            TDataTable* T = OpenCounted(Dd, "Plain");
            const std::vector<std::string> List = {"Plain"};
            Dd.StartTransaction(false, Whole ? std::vector<std::string>{} : List);
            // Leaves an unlock pending on record 3. It serves as a sign for both processes: as
            // long as the record is refused to the parent, the transaction still holds its locks.
            T->LockRecord(3);
            T->UnlockRecord(3);
            // Five more records make the file longer than the limit, so the commit cannot write
            // them.
            AppendTableRecords(*T, 5);
            try {
                Dd.Commit(true, true, false);
                // Each exit code marks one failed step and reaches the parent through Join. _exit
                // skips destructors and exit handlers, so the child does not tear down its copies
                // of the test's objects.
                _exit(2);
            } catch (const rezezo::EREZEZOEngineError& E) {
                if (E.ErrorCode != rezezo::REZEZO_WRITEERR) _exit(3);
            }
            if (!Dd.InTransaction || !T->InTransaction || !T->Locks.IsUnlockPending(3)) _exit(4);
            // The letters keep the processes in step: 'f' after the failed commit, 'g' to go on,
            // 'd' when the transaction has ended and 'q' to quit. The child waits after 'f' and
            // 'd' while the parent checks locks and files.
            Self.Say('f');
            Self.Listen();
            rlimit Raised{RLIM_INFINITY, RLIM_INFINITY};
            if (RetryCommit) {
                setrlimit(RLIMIT_FSIZE, &Raised);
                // The 5 records are not appended again: the failed commit must have kept them in
                // the cache for this one.
                Dd.Commit(true, true, false);
            } else {
                // Runs with the limit still in force, so undoing the changes must not need a
                // longer file.
                Dd.Rollback(false);
                setrlimit(RLIMIT_FSIZE, &Raised);
                // Cleared so that the flush shows whether it wrote anything. The limit is lifted
                // before that, so that a leftover change would be written and noticed instead of
                // failing.
                T->Written = false;
                T->FlushBuffers(false);
                if (T->Written) _exit(5);  // nothing was left to write
            }
            Self.Say('d');
            Self.Listen();
            CloseCounted(Dd, T);
            rezezo::Engine().FreeSession(Own);
            _exit(0);
        });
        ASSERT_EQ(Child.Hear(), 'f');
        // Opened while the child still holds its transaction, so the lock on record 3 is tested
        // between two processes.
        NewSession();
        TDataTable* T = OpenCounted(*D, "Plain");
        EXPECT_EQ(CatchEngineError([&] { T->LockRecord(3); }).ErrorCode, rezezo::REZEZO_RECLOCKFAILED);
        Child.Tell('g');
        ASSERT_EQ(Child.Hear(), 'd');
        EXPECT_NO_THROW(T->LockRecord(3));
        T->ReadUnlock();
        T->UnlockRecord(3);
        if (RetryCommit) {
            Committed += 5;
            // The read lock lets the table notice the other process's commit, so that the count is
            // not taken from old buffers.
            T->ReadLock();
            EXPECT_EQ(T->GetRecordCount(), BaseRecords + Committed);
            T->ReadUnlock();
        } else {
            EXPECT_EQ(Snapshot(), Before);
        }
        CloseCounted(*D, T);
        CloseSession();
        Child.Tell('q');
        EXPECT_EQ(Child.Join(), 0);
    }
    // A last look with fresh caches: 20 records and the 10 from the two repeated commits.
    NewSession();
    TDataTable* T = OpenCounted(*D, "Plain", false, true);
    EXPECT_EQ(T->GetRecordCount(), BaseRecords + Committed);
    CloseCounted(*D, T);
}

TEST(TransactionStress, NoUpdateIsLost) {
    TLockTestEngine Started(32768, 3);
    TempDir Dir;
    {
        // The table is filled and its session freed before the peers start, so that they all begin
        // with the same finished files.
        rezezo::TDataSession* Session = nullptr;
        Started.engine().CreateSession(Session);
        TDataDirectory& D = *Session->OpenDataDirectory({"Baza", Dir.path().string()});
        CreateArtikli(D, "t");
        TDataTable* T = OpenCounted(D, "t", true);
        AppendTableRecords(*T, StressRecords);
        CloseCounted(D, T);
        Started.engine().FreeSession(Session);
    }
    constexpr std::uint32_t Peers = 2;
    std::vector<std::unique_ptr<TLockPeer>> Running;
    for (std::uint32_t i = 0; i < Peers; ++i)
        Running.push_back(std::make_unique<TLockPeer>(Dir.path().string(), 255, 1));
    for (auto& Peer : Running) {
        ASSERT_EQ(Peer->Do(TLockCommand::DataSession), Done());
        ASSERT_EQ(Peer->Do(TLockCommand::DataTable, "t"), Done(0));
    }
    // Send does not wait for the answer, so the peers are already running their rounds while this
    // process does its own. The answers are collected after that.
    for (std::uint32_t i = 0; i < Peers; ++i) Running[i]->Send(TLockCommand::DataTransactionRounds, 0, i);
    {
        TLockSession Own(Dir.path().string(), 255, 1);
        ASSERT_EQ(Own.Do(TLockCommand::DataSession), Done());
        ASSERT_EQ(Own.Do(TLockCommand::DataTable, "t"), Done(0));
        // This process takes part as number Peers, that is 2, next to the peers 0 and 1.
        EXPECT_EQ(Own.Do(TLockCommand::DataTransactionRounds, 0, Peers), Done());
    }
    for (auto& Peer : Running) EXPECT_EQ(Peer->Answer(TLockCommand::DataTransactionRounds), Done());
    for (auto& Peer : Running) EXPECT_EQ(Peer->Quit(), 0);

    // Records are numbered from 1, so there is one element more and index 0 stays unused.
    std::vector<std::uint32_t> Expected(StressRecords + 1, 0);
    // Runs up to and including Peers to count this process too. Each round adds 1 to the record
    // that StressRecord picks, so several processes may share a record and their counts add up.
    for (std::uint32_t Peer = 0; Peer <= Peers; ++Peer)
        for (std::uint32_t Round = 0; Round < TransactionRounds; ++Round) ++Expected[StressRecord(Peer, Round)];
    rezezo::TDataSession* Session = nullptr;
    Started.engine().CreateSession(Session);
    TDataDirectory& D = *Session->OpenDataDirectory({"Baza", Dir.path().string()});
    TDataTable* T = OpenCounted(D, "t", false, true);
    // If two transactions had read the same old value and both written it back plus 1, the
    // record's counter would be lower than expected.
    for (std::uint32_t n = 1; n <= StressRecords; ++n) EXPECT_EQ(ReadTableCounter(*T, n), Expected[n]) << n;
    CloseCounted(D, T);
    Started.engine().FreeSession(Session);
}

}  // namespace transaction_test
}  // namespace korvex::testing
