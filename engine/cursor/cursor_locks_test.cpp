// The cursor's locks, brackets, flushing and change detection: between a
// forked peer and the test's own session, and again between two sessions of
// one process, which must give the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/values/field_types.h"
#include "platform/os/syscall_counts_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace cursor_locks_test {

using K = TCursorCommand;
// The engine, the peer and the second session of a case all get these two values, so a refusal
// comes equally soon whichever party asks.
constexpr std::uint16_t LockRetries = 3;
constexpr std::uint16_t LockWait = 10;
constexpr char TableName[] = "Zaloga";

// Creates a table (the sample table unless another definition is given) in
// Path through a session of its own, which is gone again when this returns.
void CreateSampleTable(const std::string& Path, const std::string& Name,
                       rezezo::TTableDefinition Definition = SampleDefinition()) {
    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Path});
    {
        // The block destroys the cursor before FreeSession below, because the cursor works on a
        // directory that belongs to that session.
        rezezo::TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName(Name);
        Cursor.Exclusive = true;
        Cursor.CreateTable(Definition);
    }
    rezezo::Engine().FreeSession(Session);
}

// The bytes of the file of Name with Extension in Folder, whatever the case
// of its name.
std::vector<char> CursorLocksFileBytes(const std::filesystem::path& Folder, const std::string& Extension) {
    // The first file with the extension wins, in whatever order the directory lists them. The
    // result is therefore definite only while the folder holds one table, as it does in the tests
    // that call this.
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        std::string Ext = Entry.path().extension().string();
        // The cast matters: tolower on a negative char is undefined behaviour.
        for (char& C : Ext) C = char(std::tolower(static_cast<unsigned char>(C)));
        if (Ext != Extension) continue;
        std::ifstream In(Entry.path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    }
    // This marks the test as failed without stopping it, and the caller goes on with an empty
    // vector, which counts as size 0.
    ADD_FAILURE() << "no " << Extension << " file";
    return {};
}

// Adds up the sizes of the .dat, .idx and .blb files, for comparison with the answer to the
// TableSize command. The sum is narrowed to 32 bits because a reply carries its value in that
// width.
std::uint32_t CursorLocksDiskSize(const std::filesystem::path& Folder) {
    std::uint64_t Size = 0;
    for (const char* Extension : {".dat", ".idx", ".blb"}) Size += CursorLocksFileBytes(Folder, Extension).size();
    return std::uint32_t(Size);
}

// One party of the cases: a peer process or a session of this process.
struct CursorLocksParty {
    // The std::function hides whether a peer or a session answers, so one list of steps can run
    // against both kinds.
    std::function<TLockReply(K, std::uint32_t, std::uint32_t, const std::string&)> Run;
    // The defaults make A(K::BeginWrite) mean cursor 0, value 0 and an empty name.
    TLockReply operator()(K Command, std::uint32_t Cursor = 0, std::uint32_t Value = 0,
                          const std::string& Name = {}) const {
        return Run(Command, Cursor, Value, Name);
    }
};

// Wraps a peer or a session as a party. The lambda keeps a reference to H, so the holder must
// outlive the party and every copy of it.
template <class Holder>
CursorLocksParty CursorLocksPartyOf(Holder& H) {
    return {[&H](K Command, std::uint32_t Cursor, std::uint32_t Value, const std::string& Name) {
        return CursorDo(H, Command, Cursor, Value, Name);
    }};
}

// A started engine with lowered lock settings and a folder holding the
// sample table. The peer is forked before any file of the folder is open.
class CursorLocksFixture : public ::testing::Test {
protected:
    // Declared before the folder and thus destroyed after it. The sessions and peers kept by
    // derived fixtures, or local to a test, go before both.
    TLockTestEngine Started{LockRetries, LockWait};
    TempDir Folder;
    std::string Path() const { return Folder.path().string() + "/"; }
    std::unique_ptr<TLockPeer> StartPeer() {
        // Call this before creating tables or starting a session: a forked process inherits the
        // descriptors that are open at that moment.
        return std::make_unique<TLockPeer>(Path(), LockRetries, LockWait, &MakeCursorExtension);
    }
    std::unique_ptr<TLockSession> StartSession() {
        return std::make_unique<TLockSession>(Path(), LockRetries, LockWait, &MakeCursorExtension);
    }
};

enum class CursorLocksWho { A, B };

// One command, the party that gives it and the reply it must get. The steps are not independent,
// since each meets the locks that the earlier ones left behind.
struct CursorLocksStep {
    const char* What;
    CursorLocksWho Who;
    K Command;
    std::uint32_t Cursor;
    std::uint32_t Value;
    TLockReply Expected;
};

// A and B each open the table as cursor 0; B then opens "Samo" exclusively
// as cursor 1.
std::vector<CursorLocksStep> CursorLocksCases() {
    using W = CursorLocksWho;
    // The replies fall into two kinds. The semaphore calls return a bool, whose false arrives as
    // Refused(), while the lock, unlock and write calls return nothing and report failure as an
    // engine error code, here one of the four below.
    const TLockReply Ok = Done();
    const auto RecLock = Failed(rezezo::REZEZO_RECLOCKFAILED);
    const auto TableLock = Failed(rezezo::REZEZO_LOCKED);
    const auto Unlock = Failed(rezezo::REZEZO_UNLOCKFAILED);
    const auto WriteLock = Failed(rezezo::REZEZO_WRITELOCK);
    // The order is part of the test. LockRecord leaves the read lock held, so EndRead follows it;
    // after record 7 that is delayed, and B's BeginWrite fails until it comes. B can then write
    // although A still has record 7 locked. A table lock fails while a record is locked, be it A's
    // own record 5 or B's record 6. Semaphores run from 1 to 1024, so 0 and 1025 are refused. No
    // record has been added to the table, yet 5, 6 and 7 can be locked by number.
    return {
        {"A locks record 5", W::A, K::LockRecord, 0, 5, Ok},
        {"A ends its read", W::A, K::EndRead, 0, 0, Ok},
        {"B is refused record 5", W::B, K::LockRecord, 0, 5, RecLock},
        {"B locks record 6", W::B, K::LockRecord, 0, 6, Ok},
        {"B ends its read", W::B, K::EndRead, 0, 0, Ok},
        {"record 0 without a current record", W::A, K::LockRecord, 0, 0, RecLock},
        {"A: the table, with record 5 locked", W::A, K::LockTable, 0, 0, TableLock},
        {"A unlocks record 5", W::A, K::UnlockRecord, 0, 5, Ok},
        {"A unlocks record 5 again", W::A, K::UnlockRecord, 0, 5, Unlock},
        {"A: the table, with B's record 6", W::A, K::LockTable, 0, 0, TableLock},
        {"B unlocks record 6", W::B, K::UnlockRecord, 0, 6, Ok},
        {"A locks the table", W::A, K::LockTable, 0, 0, Ok},
        {"B: a record of A's table", W::B, K::LockRecord, 0, 9, RecLock},
        {"B: A's table", W::B, K::LockTable, 0, 0, TableLock},
        {"A unlocks the table", W::A, K::UnlockTable, 0, 0, Ok},
        {"A unlocks the table again", W::A, K::UnlockTable, 0, 0, Unlock},
        {"B: the table without a lock", W::B, K::UnlockTable, 0, 0, Unlock},
        {"semaphore 0", W::A, K::LockSemaphore, 0, 0, Refused()},
        {"semaphore 1025", W::A, K::LockSemaphore, 0, 1025, Refused()},
        {"A takes semaphore 3", W::A, K::LockSemaphore, 0, 3, Ok},
        {"B is refused semaphore 3", W::B, K::LockSemaphore, 0, 3, Refused()},
        {"B takes semaphore 1024", W::B, K::LockSemaphore, 0, 1024, Ok},
        {"B cannot release A's semaphore 3", W::B, K::UnlockSemaphore, 0, 3, Refused()},
        {"A releases semaphore 3", W::A, K::UnlockSemaphore, 0, 3, Ok},
        {"B takes semaphore 3", W::B, K::LockSemaphore, 0, 3, Ok},
        {"A locks record 7, its read lock left held", W::A, K::LockRecord, 0, 7, Ok},
        {"B cannot write", W::B, K::BeginWrite, 0, 0, WriteLock},
        {"B still cannot write", W::B, K::BeginWrite, 0, 0, WriteLock},
        {"A ends its read", W::A, K::EndRead, 0, 0, Ok},
        {"B writes", W::B, K::BeginWrite, 0, 0, Ok},
        {"A cannot write meanwhile", W::A, K::BeginWrite, 0, 0, WriteLock},
        {"B ends its write", W::B, K::EndWrite, 0, 0, Ok},
        {"A unlocks record 7", W::A, K::UnlockRecord, 0, 7, Ok},
        {"B opens Samo exclusively", W::B, K::Open, 0, 1, Done(1)},
        {"exclusive: unlocking no table does nothing", W::B, K::UnlockTable, 1, 0, Ok},
        {"exclusive: record 0 takes nothing", W::B, K::LockRecord, 1, 0, Ok},
        {"exclusive: no write lock", W::B, K::BeginWrite, 1, 0, Ok},
        {"exclusive: a semaphore all the same", W::B, K::LockSemaphore, 1, 2, Ok},
        {"exclusive: its release", W::B, K::UnlockSemaphore, 1, 2, Ok},
        {"exclusive: released twice", W::B, K::UnlockSemaphore, 1, 2, Refused()},
    };
}

// Opens the table for both parties and plays the steps in order. A failed ASSERT returns from this
// function only, so the caller still carries on, for instance to end its peer.
void RunCursorLocksCases(const CursorLocksParty& A, const CursorLocksParty& B) {
    // The reply to Open carries the new cursor's number. It must be 0 here because the steps
    // address the table by that number.
    ASSERT_EQ(A(K::Open, 0, 0, TableName), Done(0));
    ASSERT_EQ(B(K::Open, 0, 0, TableName), Done(0));
    for (const CursorLocksStep& Step : CursorLocksCases()) {
        const CursorLocksParty& Who = Step.Who == CursorLocksWho::A ? A : B;
        // The one Open among the steps is B's, so its table name is supplied here instead of in
        // each step.
        const std::string Name = Step.Command == K::Open ? "Samo" : "";
        // EXPECT lets the later steps run after a mismatch. As they depend on the earlier ones,
        // the first step reported is the one to look at.
        EXPECT_EQ(Who(Step.Command, Step.Cursor, Step.Value, Name), Step.Expected) << Step.What;
    }
}

// The peer plays B and this process plays A. The peer is started first, then the tables are made,
// then the session opens.
TEST_F(CursorLocksFixture, CaseTableAgainstAPeerProcess) {
    auto Peer = StartPeer();
    CreateSampleTable(Path(), TableName);
    CreateSampleTable(Path(), "Samo");
    auto Me = StartSession();
    RunCursorLocksCases(CursorLocksPartyOf(*Me), CursorLocksPartyOf(*Peer));
    EXPECT_EQ(Peer->Quit(), 0);
}

// Here both parties live in one process, so the refusals have to come about without a process
// boundary between the holder of a lock and the one who asks.
TEST_F(CursorLocksFixture, CaseTableAgainstASecondSession) {
    CreateSampleTable(Path(), TableName);
    CreateSampleTable(Path(), "Samo");
    auto Second = StartSession();
    auto Me = StartSession();
    RunCursorLocksCases(CursorLocksPartyOf(*Me), CursorLocksPartyOf(*Second));
}

// A appends records under its write lock and flushes them.
void CursorLocksAppend(const CursorLocksParty& A, std::uint32_t Count) {
    // The flush stands inside the write bracket, so the new records are in the files before
    // another party can get the write lock. A failed ASSERT leaves this helper early, possibly
    // with the write lock still held.
    ASSERT_EQ(A(K::BeginWrite), Done());
    ASSERT_EQ(A(K::AppendRecords, 0, Count), Done());
    ASSERT_EQ(A(K::Flush, 0, CursorFlushFiles), Done());
    ASSERT_EQ(A(K::EndWrite), Done());
}

// A, the peer, writes; B, the test's session, reads; each has the table
// open as cursor 0.
class CursorLocksWriterAndReader : public CursorLocksFixture {
protected:
    // The initializer runs during construction, before SetUp creates the table, which keeps the
    // fork ahead of the first file. Peer must also stay above A, whose initializer dereferences
    // it.
    std::unique_ptr<TLockPeer> Peer = StartPeer();
    std::unique_ptr<TLockSession> Me;
    CursorLocksParty A = CursorLocksPartyOf(*Peer);
    CursorLocksParty B;
    void SetUp() override {
        CreateSampleTable(Path(), TableName);
        Me = StartSession();
        // B can be bound only now, because the session it refers to has just been created.
        B = CursorLocksPartyOf(*Me);
        ASSERT_EQ(A(K::Open, 0, 0, TableName), Done(0));
        ASSERT_EQ(B(K::Open, 0, 0, TableName), Done(0));
    }
};

TEST_F(CursorLocksWriterAndReader, SizesOfAnotherProcessesWritesWaitForRefreshUnlessStrict) {
    // The files are measured directly, which gives a size that doesn't depend on what either
    // cursor believes.
    const std::uint32_t Created = CursorLocksDiskSize(Folder.path());
    ASSERT_EQ(B(K::TableSize), Done(Created));

    CursorLocksAppend(A, 5);
    const std::uint32_t Grown = CursorLocksDiskSize(Folder.path());
    ASSERT_GT(Grown, Created);
    {
        SCOPED_TRACE("strict off: a read served without a lock sees nothing");
        // With strict detection off, BeginRead succeeds without looking at the files. B therefore
        // still reports the size from creation, until Refresh reads the headers again.
        EXPECT_EQ(B(K::BeginRead), Done());
        EXPECT_EQ(B(K::Changed), Refused());
        EXPECT_EQ(B(K::TableSize), Done(Created));
        EXPECT_EQ(B(K::EndRead), Done());
        EXPECT_EQ(B(K::Refresh), Done());
        EXPECT_EQ(B(K::TableSize), Done(Grown));
        EXPECT_EQ(B(K::Changed), Refused());
    }
    {
        SCOPED_TRACE("strict on: the next read sees the new sizes");
        ASSERT_EQ(B(K::Strict, 0, 1), Done());
        CursorLocksAppend(A, 7);
        const std::uint32_t Later = CursorLocksDiskSize(Folder.path());
        ASSERT_GT(Later, Grown);
        // Switching strict on changes nothing by itself: the old size stands until BeginRead takes
        // the lock and reads the headers.
        EXPECT_EQ(B(K::TableSize), Done(Grown));
        EXPECT_EQ(B(K::BeginRead), Done());
        EXPECT_EQ(B(K::TableSize), Done(Later));
        EXPECT_EQ(B(K::Changed), Refused());
        // The strict read holds the table's read lock until its end.
        EXPECT_EQ(A(K::BeginWrite), Failed(rezezo::REZEZO_WRITELOCK));
        EXPECT_EQ(B(K::EndRead), Done());
        EXPECT_EQ(A(K::BeginWrite), Done());
        EXPECT_EQ(A(K::EndWrite), Done());
    }
    EXPECT_EQ(B(K::Close), Done());
    // Close leaves the cursor object in its slot, so cursor 0 can still be asked, and a closed
    // cursor answers 0.
    EXPECT_EQ(B(K::TableSize), Done(0));
    EXPECT_EQ(Peer->Quit(), 0);
}

TEST_F(CursorLocksWriterAndReader, CacheMissTakesTheReadLockAndReportsAChange) {
    CursorLocksAppend(A, 3);
    // B opened the table before these records were written, so it has to refresh before it can
    // read record 1.
    ASSERT_EQ(B(K::Refresh), Done());

    // The miss took the read lock, which the operation's end releases.
    EXPECT_EQ(B(K::ReadRecord, 0, 1), Done(rezezo::record_layout::StatusLive));
    // The peer's failed attempt to write is how the test observes B's read lock from outside.
    EXPECT_EQ(A(K::BeginWrite), Failed(rezezo::REZEZO_WRITELOCK));
    EXPECT_EQ(B(K::EndRead), Done());
    // A hit takes no lock.
    EXPECT_EQ(B(K::ReadRecord, 0, 1), Done(rezezo::record_layout::StatusLive));
    EXPECT_EQ(A(K::BeginWrite), Done());
    EXPECT_EQ(A(K::EndWrite), Done());

    // The table now holds six records, and record 5 is not in B's cache. Changed stays Refused at
    // first, since B has not read the headers since its refresh.
    CursorLocksAppend(A, 3);
    EXPECT_EQ(B(K::Changed), Refused());
    EXPECT_EQ(B(K::ReadRecord, 0, 5), Refused()) << "the miss re-read the headers: the walk starts again";
    EXPECT_EQ(B(K::Changed), Done());
    // BeginRead refreshes the cursor, after which the same read succeeds. The single EndRead below
    // also ends the lock taken by the refused read, because the read lock is a flag and not a
    // count.
    EXPECT_EQ(B(K::BeginRead), Done());
    EXPECT_EQ(B(K::Changed), Refused());
    EXPECT_EQ(B(K::ReadRecord, 0, 5), Done(rezezo::record_layout::StatusLive));
    EXPECT_EQ(B(K::EndRead), Done());
    EXPECT_EQ(B(K::TableSize), Done(CursorLocksDiskSize(Folder.path())));
    EXPECT_EQ(Peer->Quit(), 0);
}

// Each lock that re-reads the headers refreshes the cursor, which then
// sees no change and the new sizes.
TEST_F(CursorLocksWriterAndReader, LocksRefreshAfterAnotherProcessesWrite) {
    // Release lists the commands that undo the lock, in order. Each one is sent the same Value as
    // the lock, which UnlockRecord needs and the others do not use.
    struct Case {
        const char* What;
        K Lock;
        std::uint32_t Value;
        std::vector<K> Release;
    };
    // A record lock needs two releases, as it takes the read lock too. Record 9 need not exist:
    // only two records have been appended when it is locked.
    const std::vector<Case> Cases = {
        {"record lock", K::LockRecord, 9, {K::EndRead, K::UnlockRecord}},
        {"table lock", K::LockTable, 0, {K::UnlockTable}},
        {"write lock", K::BeginWrite, 0, {K::EndWrite}},
        {"refresh", K::Refresh, 0, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Every round adds two more records, so each kind of lock has a fresh change to discover
        // and a new size to report.
        CursorLocksAppend(A, 2);
        // Not yet a change for B: the peer's write is in the files, but B's session has not read
        // the headers again.
        EXPECT_EQ(B(K::Changed), Refused());
        EXPECT_EQ(B(C.Lock, 0, C.Value), Done());
        EXPECT_EQ(B(K::Changed), Refused());
        EXPECT_EQ(B(K::TableSize), Done(CursorLocksDiskSize(Folder.path())));
        for (K Release : C.Release) EXPECT_EQ(B(Release, 0, C.Value), Done());
    }
    EXPECT_EQ(Peer->Quit(), 0);
}

TEST_F(CursorLocksFixture, ExclusiveCursorsUnforcedFlushesStayInItsCache) {
    auto Peer = StartPeer();
    CreateSampleTable(Path(), TableName);
    const CursorLocksParty A = CursorLocksPartyOf(*Peer);
    const std::vector<char> Created = CursorLocksFileBytes(Folder.path(), ".dat");
    // The value 1 opens the cursor exclusively.
    ASSERT_EQ(A(K::Open, 0, 1, TableName), Done(0));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(A(K::AppendRecords, 0, 1), Done());
        ASSERT_EQ(A(K::Flush, 0, CursorFlushFiles), Done());
    }
    EXPECT_EQ(CursorLocksFileBytes(Folder.path(), ".dat"), Created) << "an unforced flush wrote";
    // Taken before the forced flush. The size counts records that are still in the cache, so it is
    // above the size on disk now and must equal it once they are written.
    const TLockReply Cached = A(K::TableSize);
    EXPECT_GT(Cached.Value, CursorLocksDiskSize(Folder.path()));

    ASSERT_EQ(A(K::Flush, 0, CursorFlushForce | CursorFlushFiles), Done());
    const std::vector<char> Forced = CursorLocksFileBytes(Folder.path(), ".dat");
    ASSERT_GT(Forced.size(), Created.size());
    // Compares the first 512 bytes of both states, which must differ after the forced flush. Both
    // vectors must be at least that long.
    EXPECT_FALSE(std::equal(Created.begin(), Created.begin() + 512, Forced.begin())) << "the header stayed";
    EXPECT_EQ(Cached, Done(CursorLocksDiskSize(Folder.path())));

    // Four more records stay in the cache after an unforced flush, so that the close is what has
    // to write them. The size announced before the close must match the files after it.
    ASSERT_EQ(A(K::AppendRecords, 0, 4), Done());
    ASSERT_EQ(A(K::Flush, 0, CursorFlushFiles), Done());
    EXPECT_EQ(CursorLocksFileBytes(Folder.path(), ".dat"), Forced);
    const TLockReply BeforeClose = A(K::TableSize);
    ASSERT_EQ(A(K::Close), Done());
    EXPECT_EQ(BeforeClose, Done(CursorLocksDiskSize(Folder.path())));
    EXPECT_GT(CursorLocksFileBytes(Folder.path(), ".dat").size(), Forced.size());
    EXPECT_EQ(Peer->Quit(), 0);
}

// Kljuci: Naziv string 20 under a unique primary index, the shape the
// peer's LoadRecords fills.
rezezo::TTableDefinition CursorLocksKeyDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 20)};
    D.Indexes[0] = CursorIndex("", {1});
    return D;
}

// Naziv as LoadRecords writes it: Prefix and Place in 5 digits.
std::string CursorLocksNaziv(const std::string& Prefix, std::uint32_t Place) {
    char Digits[16];
    std::snprintf(Digits, sizeof Digits, "%05u", Place);
    return Prefix + Digits;
}

// A, the peer, loads keyed records into Kljuci; B reads them through
// cursors of its own over the test session's directory, strict detection
// off.
class CursorLocksKeyedReader : public CursorLocksFixture {
protected:
    std::unique_ptr<TLockPeer> Peer;
    std::unique_ptr<TLockSession> Me;
    CursorLocksParty A;
    std::unique_ptr<rezezo::TDataCursor> B;  // freed before the session

    // The buffer size is set before the peer and the session start and before a cursor opens. The
    // peer again comes before the table's files.
    void SetUp() override {
        // The walks' records fit B's cache.
        Started.engine().MaxTableDataBufferSize = 1 << 20;
        Peer = StartPeer();
        CreateSampleTable(Path(), "Kljuci", CursorLocksKeyDefinition());
        Me = StartSession();
        A = CursorLocksPartyOf(*Peer);
        ASSERT_EQ(A(K::Open, 0, 0, "Kljuci"), Done(0));
        ASSERT_EQ(CursorDo(*Me, K::Strict, 0, 0), Done());
        B = OpenReader();
    }
    // B is freed while its session still exists. If SetUp stopped early B is null, and resetting
    // it does nothing.
    void TearDown() override {
        B.reset();
        EXPECT_EQ(Peer->Quit(), 0);
    }
    // Each reader opens through the directory of the test's session, so B and later readers belong
    // to the same session.
    std::unique_ptr<rezezo::TDataCursor> OpenReader() {
        auto C = std::make_unique<rezezo::TDataCursor>(*Me->EngineDirectory(), false);
        C->SetTableName("Kljuci");
        C->OpenCursor();
        return C;
    }
    void ALoads(std::uint32_t Count, const std::string& Prefix) {
        ASSERT_EQ(A(K::BeginWrite), Done());
        ASSERT_EQ(A(K::LoadRecords, 0, Count, Prefix), Done());
        ASSERT_EQ(A(K::Flush, 0, CursorFlushFiles), Done());
        ASSERT_EQ(A(K::EndWrite), Done());
    }
    // Builds the key as the index would store it, by filling field 1 of a blank record image and
    // deriving the key from that. B serves for the table's layout and must be open; its position
    // plays no part.
    std::vector<std::uint8_t> KeyOf(const std::string& Naziv) {
        RawRecordLoader Loader(*B);
        std::vector<std::uint8_t> Image = Loader.NewImage();
        Loader.SetString(Image, 1, Naziv);
        return Loader.KeyOf(Image);
    }
    std::vector<std::uint8_t> CurrentKey(rezezo::TDataCursor& C) {
        // Copies KeyLength bytes out of the cursor, so the result stays valid when the cursor
        // moves.
        return {C.GetCurrentKey(), C.GetCurrentKey() + C.KeyLength()};
    }
};

TEST_F(CursorLocksKeyedReader, CachedWalkMakesNoReadCallUnlessStrict) {
    // One record more than a walk reads, so that 1000 steps end on a record and not at the end of
    // the table.
    ALoads(1001, "k");
    B->Refresh();
    std::vector<std::uint8_t> Buffer(B->GetRecordSize());
    std::int32_t Read = 0;
    const auto FromTheStart = [&] { B->SetToBegin(); };
    const auto Walk = [&] {
        // Reset in every walk, since LeastReadCalls may run it repeatedly; the count checked
        // afterwards is that of the last walk alone.
        Read = 0;
        for (int i = 0; i < 1000; ++i) Read += B->GetNextRecord(Buffer.data()) == 0 ? 1 : 0;
    };
    // This first walk brings the records into the cache. The measured walk after it must then find
    // all 1000 there and make no read call.
    FromTheStart();
    Walk();
    ASSERT_EQ(Read, 1000);
    EXPECT_EQ(LeastReadCalls(FromTheStart, Walk), 0);
    EXPECT_EQ(Read, 1000);
    // The setting belongs to the session, so it takes effect for B without opening it again.
    Me->EngineSession()->SetStrictChangeDetection(true);
    EXPECT_GE(LeastReadCalls(FromTheStart, Walk), 1000) << "each read takes the read lock and reads the headers";
    EXPECT_EQ(Read, 1000);
}

// B stands on k30000 of 50,000 keys; A's 5,000 keys sort between k10000 and
// k10001. B's move misses the cache, finds the table changed and starts
// again from its key: it ends where a fresh cursor's search and move end,
// not 5,000 records short of it.
TEST_F(CursorLocksKeyedReader, WalkThatMissesTheCacheRestartsFromItsKey) {
    constexpr std::uint32_t Loaded = 50000;
    {
        RawRecordLoader Loader(*B);
        B->BeginWrite();
        for (std::uint32_t i = 0; i < Loaded; ++i) {
            std::vector<std::uint8_t> Image = Loader.NewImage();
            Loader.SetString(Image, 1, CursorLocksNaziv("k", i));
            Loader.Append(Image, true);
        }
        B->FlushBuffers(false, false);
        B->EndWrite();
    }
    B->RecalcRange();
    // Keys start at k00000, which is record 1, so k30000 is record 30001.
    const std::vector<std::uint8_t> Key = KeyOf("k30000");
    // Only the path to B's key stays cached.
    B->DiscardBuffers(false, false, false);
    B->BeginRead();
    ASSERT_TRUE(B->SearchKey(Key.data(), false, false));
    B->EndRead();
    ASSERT_EQ(B->GetRecordNumber(), 30001);

    // Prefix "k1" with five digits gives k100000 to k104999, all of which sort below k30000. B's
    // key therefore moves from record 30001 to 35001 without B being told.
    ALoads(5000, "k1");
    B->BeginRead();
    B->MoveBy(5000);
    // Strict detection is off, so BeginRead alone would not have set this flag.
    EXPECT_EQ(B->Table()->Locks.TableLocks->LockFlags, rezezo::TDataTableLocks::ReadLocked)
        << "the walk took the read lock on a cache miss";
    B->EndRead();

    std::unique_ptr<rezezo::TDataCursor> Fresh = OpenReader();
    Fresh->BeginRead();
    ASSERT_TRUE(Fresh->SearchKey(Key.data(), false, false));
    // From k30000, now record 35001, 5000 steps lead to record 40001. That is k35000, whose number
    // also counts A's 5000 keys before it.
    Fresh->MoveBy(5000);
    Fresh->EndRead();
    EXPECT_EQ(Fresh->GetRecordNumber(), 40001);
    EXPECT_EQ(CurrentKey(*Fresh), KeyOf("k35000"));
    // B must agree with the fresh cursor on all three: the key, the place in the index and the
    // physical record.
    EXPECT_EQ(CurrentKey(*B), CurrentKey(*Fresh));
    EXPECT_EQ(B->GetRecordNumber(), Fresh->GetRecordNumber());
    EXPECT_EQ(B->GetPhysicalRecordNumber(), Fresh->GetPhysicalRecordNumber());
}

// Two cursors of one session share one table object.
class CursorChangeDetection : public ::testing::Test, public TCursorFixture {
protected:
    // The table is created in the constructor, so it exists before a test opens its first cursor.
    CursorChangeDetection() { Create(TableName); }
    rezezo::TDataCursor& Opened(bool Exclusive = false) {
        rezezo::TDataCursor& C = NewCursor(TableName, Exclusive);
        C.OpenCursor();
        return C;
    }
    // Records with their keys, so that a refresh finds its place again.
    void Append(rezezo::TDataCursor& C, int Count) {
        korvex::testing::RawRecordLoader Loader(C);
        for (int i = 0; i < Count; ++i) {
            std::vector<std::uint8_t> Image = Loader.NewImage();
            ++Appended;
            Loader.SetString(Image, 1, "Artikel " + std::to_string(Appended));
            Loader.SetInteger(Image, 2, Appended);
            Loader.Append(Image, true);
        }
    }
    // Runs on across calls and cursors, so that each record gets a key of its own: two calls for 2
    // records give Artikel 1 and 2, then 3 and 4.
    std::int32_t Appended = 0;
};

TEST_F(CursorChangeDetection, OwnFlushIsNoChangeAndSuspensionKeepsTheView) {
    rezezo::TDataCursor& X = Opened();
    rezezo::TDataCursor& Y = Opened();
    // The shared table object is what lets Y learn of X's flush without reading the headers from
    // disk; what each cursor has seen remains its own.
    ASSERT_EQ(X.Table(), Y.Table());
    X.BeginWrite();
    Append(X, 2);
    X.FlushBuffers(false, false);
    X.EndWrite();
    EXPECT_FALSE(X.HasTableChanged());
    EXPECT_TRUE(Y.HasTableChanged());
    EXPECT_EQ(Y.RangeLast(), 0);

    // While detection is suspended, CheckForChanges leaves the cursor alone: the change stays
    // reported and the range stays empty. Nothing is lost, as the next BeginRead after resuming
    // catches up.
    Y.Options.ChangeDetectionSuspended = true;
    Y.CheckForChanges();
    EXPECT_TRUE(Y.HasTableChanged());
    EXPECT_EQ(Y.RangeLast(), 0);
    Y.Options.ChangeDetectionSuspended = false;
    Y.BeginRead();
    EXPECT_FALSE(Y.HasTableChanged());
    EXPECT_EQ(Y.RangeLast(), 2) << "the refresh recounts the range";
    Y.EndRead();
}

TEST_F(CursorChangeDetection, OwnCommitIsNoChangeToCursorsThatSawEverything) {
    rezezo::TDataCursor& X = Opened();
    rezezo::TDataCursor& Y = Opened();
    rezezo::TDataCursor& Behind = Opened();
    // The first round commits and leaves the transaction open, the second commits and ends it.
    // That is why a transaction is started only when none is running.
    for (const bool End : {false, true}) {
        SCOPED_TRACE(End);
        if (!directory().InTransaction) directory().StartTransaction(false);
        Append(X, 2);
        X.FlushBuffers(false, false);
        // This read bracket brings Y up to date before the commit. Behind gets none, which is the
        // difference the test is about.
        Y.BeginRead();
        Y.EndRead();
        ASSERT_FALSE(X.HasTableChanged());
        ASSERT_FALSE(Y.HasTableChanged());
        ASSERT_TRUE(Behind.HasTableChanged());
        const std::uint32_t Before = X.Table()->GetDataChangeCounter();
        directory().Commit(false, End, false);
        // The commit wrote the headers: the counters moved.
        EXPECT_GT(X.Table()->GetDataChangeCounter(), Before);
        EXPECT_FALSE(X.HasTableChanged());
        EXPECT_FALSE(Y.HasTableChanged());
        // One that had not looked since the appends still sees them.
        EXPECT_TRUE(Behind.HasTableChanged());
    }
    Behind.BeginRead();
    Behind.EndRead();
    // Two rounds of two records each.
    EXPECT_EQ(Behind.RangeLast(), 4);
    // A later write by this session is a change again.
    X.BeginWrite();
    Append(X, 1);
    X.FlushBuffers(false, false);
    X.EndWrite();
    EXPECT_TRUE(Y.HasTableChanged());
}

TEST_F(CursorChangeDetection, DiscardBuffersDropsWhatWasNotWritten) {
    rezezo::TDataCursor& X = Opened();
    const std::uint64_t Created = X.TableSize();
    X.BeginWrite();
    // The records are not flushed, so they exist in the buffers alone, and discarding them takes
    // both the size and the record count back to the start.
    Append(X, 3);
    EXPECT_GT(X.TableSize(), Created);
    X.DiscardBuffers(false, true, false);
    X.EndWrite();
    EXPECT_EQ(X.TableSize(), Created);
    EXPECT_EQ(X.GetTableRecordCount(), 0u);
}

TEST_F(CursorChangeDetection, ReadLockIsOneFlagPerTable) {
    rezezo::TDataCursor& X = Opened();
    rezezo::TDataCursor& Y = Opened();
    const auto Flags = [&] { return X.Table()->Locks.TableLocks->LockFlags; };
    // Locking a record sets the read lock as well, and no EndRead follows here, so Y's lock is
    // still in place when X begins its read.
    Y.LockRecord(3);
    EXPECT_EQ(Flags(), rezezo::TDataTableLocks::ReadLocked);
    X.BeginRead();
    X.EndRead();
    EXPECT_EQ(Flags(), 0) << "the first EndRead releases it for every cursor";
    EXPECT_TRUE(X.Table()->IsRecordLocked(3));
    EXPECT_THROW(X.LockRecord(3), rezezo::EREZEZOEngineError) << "locks belong to the table object";
    // X may release the lock that Y took, for the same reason that it could not take it again.
    X.UnlockRecord(3);
    EXPECT_FALSE(Y.Table()->IsRecordLocked(3));
}

TEST_F(CursorChangeDetection, ExclusiveCursorTakesNoLocksAndSeesNoChanges) {
    rezezo::TDataCursor& E = Opened(true);
    E.BeginRead();
    E.BeginWrite();
    E.LockRecord(4);
    E.LockTable();
    // Both lock calls returned without an error but left no trace in the table object.
    EXPECT_FALSE(E.Table()->IsRecordLocked(4));
    EXPECT_FALSE(E.Table()->Locks.TableLocked);
    Append(E, 1);
    // Moves the change counters by hand, which an exclusive cursor must not take for a change.
    E.Table()->BumpChangeCounters(true, true, true);
    EXPECT_FALSE(E.HasTableChanged());
    E.EndWrite();
    E.EndRead();
    // Semaphores are the exception: an exclusive cursor really takes and releases them.
    EXPECT_TRUE(E.LockSemaphore(5));
    EXPECT_TRUE(E.UnlockSemaphore(5));
}

}  // namespace cursor_locks_test
}  // namespace korvex::testing
