// Open tables: passwords and enciphered files, write-back and its change
// counter, other processes through the lock peer, and sessions freed with
// modified tables still open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/engine_error.h"
#include "engine/core/little_endian.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/tables/index_file_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace data_table_test {

namespace fs = std::filesystem;
using rezezo::TDataDirectory;
using rezezo::TDataTable;

// Each test works on real table files in a directory of its own: it creates a table, changes it
// through an open TDataTable, closes or flushes it, and then judges the result from the file
// bytes, from a second open or from another process. The members are initialised in the order they
// stand, and D needs both F and Dir, so it has to stay below them. D and the tables opened through
// it belong to the current session, so a new session or a closed directory leaves the old pointers
// unusable.
class DataTableFiles : public ::testing::Test {
protected:
    TSessionFixture F;
    TempDir Dir;
    std::string Path = Dir.path().string() + "/";
    TDataDirectory* D = &F.Open(Dir.path().string());
    std::string File(const std::string& Name) const { return Path + Name; }
    // Replaces the session and opens the same folder again. The new session starts without the old
    // one's passwords and tables, so what a test reads afterwards comes from the files. A
    // TDataTable pointer taken before must be fetched anew.
    void Reopen() {
        F.NewSession();
        D = &F.Open(Dir.path().string());
    }
};

// ---- Passwords ----

struct THookState {
    rezezo::TDataSession* Session = nullptr;
    int Calls = 0;
    int SupplyOnCall = 0;  // the call that adds the right password; 0 never
    std::string Right;
};

// Calls is raised before the comparison, so the first call counts as 1. With SupplyOnCall 2 the
// first call adds "napacno1" and the second adds Right. The number keeps the wrong texts distinct:
// AddPassword ignores a text that is already active, and a hook that adds nothing is not asked
// again.
bool SupplyingHook(void* Data) {
    auto& S = *static_cast<THookState*>(Data);
    ++S.Calls;
    S.Session->AddPassword(S.Calls == S.SupplyOnCall ? S.Right : "napacno" + std::to_string(S.Calls));
    return true;
}

// Returns true like the other hook but leaves the password list as it was, so the engine has to
// notice for itself that asking again is pointless.
bool EmptyHandedHook(void* Data) {
    ++static_cast<THookState*>(Data)->Calls;
    return true;
}

// Compares a plain and an enciphered table with the same content area by area, then tries the
// enciphered one from a session that does not know the password.
TEST_F(DataTableFiles, EncryptedTableOnDisk) {
    CreateArtikli(*D, "Plain");
    CreateArtikli(*D, "Secret", "Geslo");
    // The data header stays plain; its check block is MD5(P) under P's key.
    const auto Header = FileBytes(File("Secret.dat"), 0, 512);
    // Builds the expected block by hand: the 16 digest bytes serve both as the key material and as
    // the text enciphered in place. This is the block TDataPassword::MakeCheckBlock describes,
    // reached without that class.
    rezezo::TMD5Digest Digest{};
    rezezo::MD5DigestString("Geslo", Digest);
    void* Key = nullptr;
    std::int32_t KeySize = 0;
    F.engine().CryptoInit(Digest.data(), 16, Key, KeySize);
    rezezo::TPasswordCheckBlock Expected{};
    std::copy(Digest.begin(), Digest.end(), Expected.begin());
    F.engine().EncryptBuffer(Key, Expected.data(), 16);
    rezezo::FreeCryptoContext(Key, KeySize);
    TDataTable* T = OpenCounted(*D, "Secret", true);
    EXPECT_TRUE(T->IsEncrypted());
    const rezezo::TPasswordCheckBlock Stored = T->DataFile.GetPasswordCheck();
    EXPECT_EQ(Stored, Expected);
    EXPECT_EQ(T->GetPassword(), "Geslo");
    EXPECT_EQ(T->GetLocaleID(), ArtikliInfo().LocaleID) << "the header reads as plain";
    AppendTableRecords(*T, 1);
    rezezo::TRecord* R = nullptr;
    ASSERT_TRUE(T->GetRecordBuffer(nullptr, 1, R));
    // The record is changed directly in its buffer, so Dirty has to be set before the release for
    // the close to write it. Both tables get the same value, which leaves the cipher as the reason
    // for the differing record bytes below.
    rezezo::PutLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset, 0x11223344);
    R->Dirty = true;
    T->ReleaseRecordBuffer(R);
    CloseCounted(*D, T);
    T = OpenCounted(*D, "Plain", true);
    AppendTableRecords(*T, 1);
    ASSERT_TRUE(T->GetRecordBuffer(nullptr, 1, R));
    rezezo::PutLittleEndian<std::uint32_t>(R->Data.get() + CounterOffset, 0x11223344);
    R->Dirty = true;
    T->ReleaseRecordBuffer(R);
    CloseCounted(*D, T);
    // Built from a pair of iterators, the strings keep zero bytes, so the search below matches all
    // 16 bytes of the check block.
    const std::string HeaderText(Header.begin(), Header.end());
    EXPECT_NE(HeaderText.find(ArtikliInfo().Description), std::string::npos) << "the description reads as plain";
    EXPECT_NE(HeaderText.find(std::string(Expected.begin(), Expected.end())), std::string::npos)
        << "the check block as stored";

    // Field descriptions take 768 bytes each and follow the 512-byte header; the records come
    // after them. With three fields, for example, the first record would start at 512 + 2304 =
    // 2816.
    const std::size_t DescBytes = 768 * ArtikliFields().size();
    EXPECT_NE(FileBytes(File("Secret.dat"), 512, DescBytes), FileBytes(File("Plain.dat"), 512, DescBytes));
    const std::size_t RecordAt = 512 + DescBytes;
    EXPECT_NE(FileBytes(File("Secret.dat"), RecordAt, 80), FileBytes(File("Plain.dat"), RecordAt, 80));
    // The comparison leaves out the first 512 bytes and covers the other 24576 up to 0x6200, the
    // size of an index file without pages. The blob file is compared from byte 0 instead.
    EXPECT_NE(FileBytes(File("Secret.idx"), 512, 0x6200 - 512), FileBytes(File("Plain.idx"), 512, 0x6200 - 512));
    EXPECT_NE(FileBytes(File("Secret.blb"), 0, 512), FileBytes(File("Plain.blb"), 0, 512));

    Reopen();
    const auto E = CatchEngineError([&] { OpenCounted(*D, "Secret"); });
    EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_NE(std::string(E.what()).find("Insufficient rights to the table 'Secret', a password is required"),
              std::string::npos)
        << E.what();
    // A refused open must not leave a half-opened table in the directory's list.
    EXPECT_TRUE(D->Tables.empty());

    THookState Empty{&F.session(), 0, 0, ""};
    F.session().SetPasswordHook(&Empty, EmptyHandedHook);
    EXPECT_EQ(CatchEngineError([&] { OpenCounted(*D, "Secret"); }).ErrorCode, rezezo::REZEZO_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(Empty.Calls, 1) << "a hook that adds nothing is not asked again";

    // Call 1 adds a wrong password, which is still a new one, so the engine tries again and asks
    // once more; call 2 adds the right one and the open succeeds.
    THookState Second{&F.session(), 0, 2, "Geslo"};
    F.session().SetPasswordHook(&Second, SupplyingHook);
    T = OpenCounted(*D, "Secret", false, true);
    EXPECT_EQ(Second.Calls, 2);
    EXPECT_EQ(ReadTableCounter(*T, 1), 0x11223344u);
    CloseCounted(*D, T);

    // Compares addresses, not texts: a removed password is set aside instead of freed, so adding
    // the same text must bring back the very same object.
    rezezo::TDataPassword* Known = F.session().FindPassword("Geslo");
    F.session().RemovePassword("Geslo");
    F.session().AddPassword("Geslo");
    EXPECT_EQ(F.session().FindPassword("Geslo"), Known);
}

// ---- Write-back ----

TEST_F(DataTableFiles, AnIndexPageAloneMovesTheDataCounter) {
    CreateArtikli(*D, "Artikli");
    TDataTable* T = OpenCounted(*D, "Artikli");
    const std::uint32_t Before = T->GetDataChangeCounter();
    rezezo::TPage* Page = nullptr;
    // Only the index gets something to write here; no record is touched. The data file's counter
    // must move all the same, by exactly one.
    ASSERT_TRUE(T->IndexFile.NewPage(nullptr, 0, Page));
    T->ReleaseIndexPage(Page);
    T->FlushBuffers(false);
    EXPECT_EQ(T->GetDataChangeCounter(), Before + 1);
    const auto Header = FileBytes(File("Artikli.dat"), 0, 512);
    // The raw header bytes are read through TTableFileHeader, so the counter on disk is checked
    // apart from the one held in memory.
    rezezo::TTableFileHeader OnDisk;
    std::copy(Header.begin(), Header.end(), OnDisk.Bytes.begin());
    EXPECT_EQ(OnDisk.ChangeCounter(), Before + 1);
    T->FlushBuffers(false);
    EXPECT_EQ(T->GetDataChangeCounter(), Before + 1) << "nothing to write, nothing moves";
    CloseCounted(*D, T);
}

// Inside a transaction a flush raises the counter in memory and sets Written but leaves the data
// file alone. The bytes reach the disk with the first flush after InTransaction is cleared.
TEST_F(DataTableFiles, InATransactionTheWriteBackOnlyMarks) {
    CreateArtikli(*D, "Artikli");
    TDataTable* T = OpenCounted(*D, "Artikli");
    AppendTableRecords(*T, 1);
    T->FlushBuffers(false);
    const auto Data = FileDigest(File("Artikli.dat"));
    const std::uint32_t Counter = T->GetDataChangeCounter();
    T->InTransaction = true;
    // Cleared first, so that the true found below can only come from this flush.
    T->Written = false;
    AddTableCounter(*T, 1);
    T->FlushBuffers(true, true, false, false, true);
    EXPECT_EQ(FileDigest(File("Artikli.dat")), Data);
    EXPECT_EQ(T->GetDataChangeCounter(), Counter + 1);
    EXPECT_TRUE(T->Written);
    CloseCounted(*D, T);
    EXPECT_TRUE(T->Opened) << "a table in a transaction stays open";
    T->InTransaction = false;
    T->FlushBuffers(false);
    EXPECT_EQ(ReadTableCounter(*T, 1), 1u);
    EXPECT_NE(FileDigest(File("Artikli.dat")), Data);
    // The close above already gave up the table's use and only the transaction kept it open, so
    // now it can go.
    D->CloseUnusedTables();
    EXPECT_TRUE(D->Tables.empty());
}

TEST_F(DataTableFiles, DiscardedTemporaryTableKeepsItsFiles) {
    // Made as an ordinary table, its files lie on disk, as those of a
    // temporary table that outgrew memory do.
    CreateArtikli(*D, "Zacasna");
    TDataTable* T = OpenCounted(*D, "Zacasna", true, false, true);
    ASSERT_FALSE(T->DataFile.InMemory);
    AppendTableRecords(*T, 3);
    T->FlushBuffers(false);
    const char* Exts[] = {".dat", ".idx", ".blb"};
    std::vector<rezezo::TMD5Digest> Before;
    for (const char* Ext : Exts) Before.push_back(FileDigest(File(std::string("Zacasna") + Ext)));
    // Changes both a record already on disk and the table's length, and the new page changes the
    // index. If the discarding close wrote any of this, the digests of the second names would
    // differ.
    AddTableCounter(*T, 2);
    AppendTableRecords(*T, 2);
    rezezo::TPage* Page = nullptr;
    ASSERT_TRUE(T->IndexFile.NewPage(nullptr, 0, Page));
    T->ReleaseIndexPage(Page);
    // A temporary table's files go with its close: second names keep what
    // the close left in them.
    for (const char* Ext : Exts)
        fs::create_hard_link(File(std::string("Zacasna") + Ext), File(std::string("Kept") + Ext));
    CloseCounted(*D, T, true);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(fs::exists(File(std::string("Zacasna") + Exts[i])));
        EXPECT_EQ(FileDigest(File(std::string("Kept") + Exts[i])), Before[i]) << Exts[i];
    }
}

// The plain file system must not see these files, while the engine's FileExists with true does
// find them. After the close neither may find them.
TEST_F(DataTableFiles, ATemporaryTableIsMadeInMemoryAndGoesWithItsClose) {
    CreateArtikli(*D, "Zacasna", "", true);
    const char* Exts[] = {".dat", ".idx", ".blb"};
    for (const char* Ext : Exts) {
        EXPECT_FALSE(fs::exists(File(std::string("Zacasna") + Ext))) << Ext;
        EXPECT_TRUE(rezezo::Engine().FileExists(File(std::string("Zacasna") + Ext), true)) << Ext;
    }
    TDataTable* T = OpenCounted(*D, "Zacasna", true, false, true);
    EXPECT_TRUE(T->DataFile.InMemory && T->IndexFile.InMemory && T->BlobFile.InMemory);
    AppendTableRecords(*T, 3);
    T->FlushBuffers(false);
    EXPECT_EQ(T->GetRecordCount(), 3u);
    CloseCounted(*D, T, true);
    for (const char* Ext : Exts) {
        EXPECT_FALSE(fs::exists(File(std::string("Zacasna") + Ext))) << Ext;
        EXPECT_FALSE(rezezo::Engine().FileExists(File(std::string("Zacasna") + Ext), true)) << Ext;
    }
}

TEST_F(DataTableFiles, EmptyTableKeepsTheBlobCounter) {
    CreateArtikli(*D, "Artikli");
    TDataTable* T = OpenCounted(*D, "Artikli", true);
    AppendTableRecords(*T, 4);
    T->NextBlobNumber();
    T->NextBlobNumber();
    rezezo::TPage* Page = nullptr;
    ASSERT_TRUE(T->IndexFile.NewPage(nullptr, 0, Page));
    T->ReleaseIndexPage(Page);
    T->FlushBuffers(false);
    // Makes sure that the index really grew past its empty size; otherwise the size check after
    // EmptyTable would prove nothing.
    ASSERT_GT(fs::file_size(File("Artikli.idx")), 0x6200u);
    T->EmptyTable();
    EXPECT_EQ(T->GetRecordCount(), 0u);
    EXPECT_EQ(T->GetPhysicalRecordCount(), 0u);
    // Two numbers were drawn above, and emptying the table must not set the counter back. The
    // second open below checks that the value also reached the disk.
    EXPECT_EQ(T->DataFile.GetBlobCounter(), 2u);
    CloseCounted(*D, T);
    // Only the header and the field descriptions remain, without a byte of record data.
    EXPECT_EQ(fs::file_size(File("Artikli.dat")), 512u + 768u * ArtikliFields().size());
    EXPECT_EQ(fs::file_size(File("Artikli.idx")), 0x6200u);
    T = OpenCounted(*D, "Artikli", false, true);
    EXPECT_EQ(T->DataFile.GetBlobCounter(), 2u);
    EXPECT_EQ(T->GetIndexPageCount(), 0u);
    CloseCounted(*D, T);
}

// ---- Other processes ----

TEST_F(DataTableFiles, PeerSeesAWriteAfterItsReadLock) {
    CreateArtikli(*D, "Artikli");
    {
        // The exclusive open has to end before the peer opens the table, or the peer would be
        // refused.
        TDataTable* T = OpenCounted(*D, "Artikli", true);
        AppendTableRecords(*T, 2);
        CloseCounted(*D, T);
    }
    F.session().CloseDataDirectory(D);
    TLockPeer Peer(Dir.path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::DataSession), Done());
    ASSERT_EQ(Peer.Do(TLockCommand::DataTable, "Artikli"), Done(0));
    // Brings the record into the peer's cache with counter 0, the stale value that the later steps
    // depend on.
    ASSERT_EQ(Peer.Do(TLockCommand::DataReadCounter, 0, 1), Done(0));

    D = &F.Open(Dir.path().string());
    TDataTable* T = OpenCounted(*D, "Artikli");
    // The flush comes before the unlock, so a process that gets its lock afterwards finds the new
    // record on disk.
    ASSERT_FALSE(T->WriteLock());
    AddTableCounter(*T, 1);
    T->FlushBuffers(false);
    T->WriteUnlock();
    EXPECT_EQ(Peer.Do(TLockCommand::DataReadCounter, 0, 1), Done(0)) << "still the peer's cache";
    // Taking the read lock is what makes the peer drop its old copy: the same read gives 0 before
    // it and 1 after it.
    EXPECT_EQ(Peer.Do(TLockCommand::DataReadLock, 0, 0), Done());
    EXPECT_EQ(Peer.Do(TLockCommand::DataReadCounter, 0, 1), Done(1));
    EXPECT_EQ(Peer.Do(TLockCommand::DataReadUnlock, 0, 0), Done());
    CloseCounted(*D, T);

    // Exclusive against the peer's open, in both directions, and a create
    // over the table it holds.
    EXPECT_EQ(CatchEngineError([&] { OpenCounted(*D, "Artikli", true); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    // Taken before the refused create, to show that it fails before it truncates or rewrites
    // either file.
    const auto Data = FileDigest(File("Artikli.dat")), Index = FileDigest(File("Artikli.idx"));
    EXPECT_EQ(CatchEngineError([&] { CreateArtikli(*D, "Artikli"); }).ErrorCode, rezezo::REZEZO_OSEACCES);
    EXPECT_EQ(FileDigest(File("Artikli.dat")), Data);
    EXPECT_EQ(FileDigest(File("Artikli.idx")), Index);
    EXPECT_TRUE(D->Tables.empty());
    EXPECT_EQ(Peer.Quit(), 0);

    TLockPeer Second(Dir.path().string(), 2, 5);
    // The roles are now reversed: this process holds the table exclusively and the peer is the one
    // refused.
    T = OpenCounted(*D, "Artikli", true);
    ASSERT_EQ(Second.Do(TLockCommand::DataSession), Done());
    EXPECT_EQ(Second.Do(TLockCommand::DataTable, "Artikli"), Failed(rezezo::REZEZO_OSEACCES));
    CloseCounted(*D, T);
    EXPECT_EQ(Second.Quit(), 0);
}

// A lock looks for the commit journal beside the table files it guards. A
// directory renamed while open takes its open tables along: a journal in a
// directory made in its old place belongs to other files and stays as it
// is. Removed while open, its open table is still locked and read.
TEST(DataTableJournal, ALockLooksForTheJournalBesideTheOpenFiles) {
    TSessionFixture F;
    TempDir Dir;
    const fs::path Db = Dir.path() / "db", Moved = Dir.path() / "moved";
    fs::create_directory(Db);
    TDataDirectory* D = &F.Open(Db.string());
    CreateArtikli(*D, "Artikli");
    TDataTable* T = OpenCounted(*D, "Artikli");
    ASSERT_FALSE(T->ReadLock());
    T->ReadUnlock();
    const std::uint32_t Counter = T->GetDataChangeCounter();

    // The open files follow the rename, so the table now lies under Moved while Db is a new folder
    // that merely has the old name. A lock that looked for the journal by the remembered path
    // would find the foreign one.
    fs::rename(Db, Moved);
    fs::create_directory(Db);
    const std::vector<std::uint8_t> Foreign(600, 0x5A);
    WriteFileBytes((Db / "Commit.jnl").string(), Foreign);
    EXPECT_FALSE(T->ReadLock());
    T->ReadUnlock();
    EXPECT_EQ(ReadFileBytes((Db / "Commit.jnl").string()), Foreign);

    // Both names are gone, but the files stay readable through their open descriptors, so locking
    // must not depend on the folder still existing.
    fs::remove_all(Db);
    fs::remove_all(Moved);
    EXPECT_FALSE(T->ReadLock());
    T->ReadUnlock();
    EXPECT_EQ(T->GetDataChangeCounter(), Counter);
    CloseCounted(*D, T);
}

TEST_F(DataTableFiles, ReadOnlyFilesOpenUnderAWriteLockAll) {
    CreateArtikli(*D, "Artikli");
    F.session().CloseDataDirectory(D);
    for (const char* Ext : {".dat", ".idx", ".blb"}) chmod(File(std::string("Artikli") + Ext).c_str(), 0444);
    TLockPeer Peer(Dir.path().string(), 2, 5);
    ASSERT_EQ(Peer.Do(TLockCommand::OpenDirectory), Done());
    ASSERT_EQ(Peer.Do(TLockCommand::WriteLockAll), Done());
    D = &F.Open(Dir.path().string());
    TDataTable* T = OpenCounted(*D, "Artikli", false, true);
    EXPECT_TRUE(T->ReadOnly && T->ReadOnlyAttribute);
    // Without a table lock object the open has nothing to wait for, which is why it succeeds while
    // the peer holds its lock on everything.
    EXPECT_EQ(T->Locks.TableLocks, nullptr);
    CloseCounted(*D, T);
    EXPECT_EQ(Peer.Quit(), 0);
}

TEST(DataTableStress, EightSessionsCountThroughTheirTables) {
    TLockTestEngine Started(32768, 1);
    TempDir Dir;
    std::uint32_t CounterBefore = 0;
    {
        rezezo::TDataSession* Session = nullptr;
        Started.engine().CreateSession(Session);
        TDataDirectory& D = *Session->OpenDataDirectory({"Baza", Dir.path().string()});
        CreateArtikli(D, "t");
        TDataTable* T = OpenCounted(D, "t", true);
        AppendTableRecords(*T, StressRecords);
        T->FlushBuffers(false);
        CounterBefore = T->GetDataChangeCounter();
        CloseCounted(D, T);
        // Ends the exclusive use of the table before the peers start; they could not open it
        // otherwise.
        Started.engine().FreeSession(Session);
    }
    constexpr std::uint32_t Peers = 8;
    RunStressPeers(Dir.path().string(), Peers, 255, TLockCommand::DataSession, TLockCommand::DataTable, 0,
                   TLockCommand::DataCounterRounds);
    // A fatal assertion inside a helper returns only from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;

    const std::vector<std::uint32_t> Expected = StressCounts(Peers);
    rezezo::TDataSession* Session = nullptr;
    Started.engine().CreateSession(Session);
    TDataDirectory& D = *Session->OpenDataDirectory({"Baza", Dir.path().string()});
    TDataTable* T = OpenCounted(D, "t", false, true);
    // Record numbers start at 1 and index Expected directly.
    for (std::uint32_t n = 1; n <= StressRecords; ++n) EXPECT_EQ(ReadTableCounter(*T, n), Expected[n]) << n;
    // Each peer round must move the counter exactly once. If StressRounds were 100, eight peers
    // would add 800; a smaller sum would mean that one process overwrote another's step.
    EXPECT_EQ(T->GetDataChangeCounter(), CounterBefore + Peers * StressRounds);
    CloseCounted(D, T);
    Started.engine().FreeSession(Session);
}

// ---- Sessions freed with tables open ----

TEST_F(DataTableFiles, FreedSessionFlushesAnEncryptedExclusiveTable) {
    CreateArtikli(*D, "Secret", "Geslo");
    TDataTable* T = OpenCounted(*D, "Secret", true);
    AppendTableRecords(*T, 1);
    AddTableCounter(*T, 1);
    // With the count at two, freeing the session must still write and close the table, though
    // nobody has given up either use. The write needs the password's key, so it has to happen
    // before the passwords are freed.
    T->IncOpenCount();  // a second use, as a result table counts one
    Reopen();  // frees the session with the table open and modified
    // The password went with the old session; without it this open would be refused.
    F.session().AddPassword("Geslo");
    T = OpenCounted(*D, "Secret", false, true);
    EXPECT_EQ(T->GetRecordCount(), 1u);
    EXPECT_EQ(ReadTableCounter(*T, 1), 1u);
    CloseCounted(*D, T);
}

TEST_F(DataTableFiles, FreedSessionEndsNormallyWhenTheWriteBackFails) {
    CreateArtikli(*D, "Artikli");
    const auto Data = FileDigest(File("Artikli.dat")), Index = FileDigest(File("Artikli.idx"));
    // The present size of the data file becomes the limit, so the first appended record already
    // fails to fit.
    const rlim_t Limit = fs::file_size(File("Artikli.dat"));
    F.session().CloseDataDirectory(D);
    // The limit holds for a whole process and, with the hard limit lowered too, cannot be raised
    // again without privilege, so a child takes it. SIGXFSZ is ignored because it would otherwise
    // end the child, where the test needs a write that fails with an error. Leaving by _exit skips
    // the destructors and exit handlers copied from the parent. Exit code 2 means the close did
    // not raise, 3 another error, 4 a lost table or lost changes.
    ChildProcess Child([&](ChildProcess&) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit Cap{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &Cap);
        rezezo::TDataSession* Session = nullptr;
        rezezo::Engine().CreateSession(Session);
        TDataDirectory& Own = *Session->OpenDataDirectory({"Baza", Dir.path().string()});
        TDataTable* T = OpenCounted(Own, "Artikli", true);
        AppendTableRecords(*T, 5);
        // An explicit close raises and keeps the table with its changes.
        try {
            CloseCounted(Own, T);
            _exit(2);
        } catch (const rezezo::EREZEZOEngineError& E) {
            if (E.ErrorCode != rezezo::REZEZO_WRITEERR) _exit(3);
        }
        if (Own.Tables.size() != 1 || !T->Opened || T->GetRecordCount() != 5) _exit(4);
        // The five records still cannot be written, and the destructor must neither raise nor hang
        // on them; only then is exit code 0 reached.
        rezezo::Engine().FreeSession(Session);
        _exit(0);
    });
    EXPECT_EQ(Child.Join(), 0);
    // The digests cover the whole files, so even the data header, which lies below the limit, must
    // not have been rewritten for records that never arrived.
    EXPECT_EQ(FileDigest(File("Artikli.dat")), Data);
    EXPECT_EQ(FileDigest(File("Artikli.idx")), Index);
}

}  // namespace data_table_test
}  // namespace korvex::testing
