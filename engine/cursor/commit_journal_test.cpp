// Commits killed halfway: a forked writer commits transactions over two
// tables with memos and a word index and is killed after a seeded number
// of the write-back's writes (or just before its journal would go). The
// next opener must find every table sound without a repair, and each
// transaction wholly there or wholly gone, counted by the transaction
// number stored in its rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/commit_journal.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/lock_positions.h"
#include "engine/core/md5.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/os_files.h"
#include "platform/os/temp_dir_testsupport.h"

namespace commit_journal_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::ChildProcess;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::TDataCursor;
using rezezo::TRecord;

enum : int { fTx = 1, fNaziv, fOpis };
const char* const TableNames[] = {"Racuni", "Postavke"};

rezezo::TTableDefinition BillDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.BlobBlockSize = 512;
    D.Fields = {CursorField(fTx, "Tx", rezezo::TypeInteger), CursorField(fNaziv, "Naziv", rezezo::TypeString, 0, 30),
                CursorField(fOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[0] = CursorIndex("", {fNaziv});
    D.Indexes[1] = CursorIndex("PoTx", {fTx}, false);
    D.IndexCount = 1;
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {fOpis}, false);
    return D;
}

// Lock waits that outlast a rollback by another process.
class TKillEngine {
public:
    TKillEngine() { Start(20000); }
    // Settings are taken only while the engine is stopped. CacheBytes > 0
    // is each table file's cache budget.
    void Restart(std::uint16_t WriteRetries, std::int32_t CacheBytes = 0) {
        Installed.engine().Stop();
        if (CacheBytes > 0) {
            rezezo::TDataEngine& E = Installed.engine();
            E.MaxTableDataBufferSize = E.MaxTableIndexBufferSize = E.MaxTableBlobBufferSize = CacheBytes;
        }
        Start(WriteRetries);
    }
    ~TKillEngine() { Installed.engine().Stop(); }
    rezezo::TDataEngine& engine() { return Installed.engine(); }

private:
    korvex::testing::InstalledEngine Installed;
    void Start(std::uint16_t WriteRetries) {
        rezezo::TDataEngine& E = Installed.engine();
        E.TableReadLockWaitTime = 1;
        E.TableReadLockRetryCount = 20000;
        E.TableWriteLockWaitTime = 1;
        E.TableWriteLockRetryCount = WriteRetries;
        E.TableTransLockWaitTime = 1;
        E.TableTransLockRetryCount = 20000;
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    }
};

// What one transaction does: it deletes every row of transaction Drops
// (0: none) and appends Rows rows of number Tx, a quarter of them (at
// least one) to the first table.
struct TPlan {
    int Tx = 0;
    int Drops = 0;
    int Rows = 0;
    bool Restricted = true;
    std::uint32_t KillAt = 0;  // the seam's count to die at
    int KillAfterMicros = -1;  // >= 0: no seam; killed this long after the commit starts
    int FirstRows() const { return std::max(1, Rows / 4); }
    int SecondRows() const { return Rows - FirstRows(); }
};

std::uint32_t KillPoint = 0;
void KillAtSeam(std::uint32_t Writes) {
    if (Writes == KillPoint) kill(getpid(), SIGKILL);
}

std::string MemoText(int Tx, int Row) {
    // Words shared by many rows, and now and then a memo of several blocks.
    std::string Text = "racun" + std::to_string(Tx % 7) + " vrstica" + std::to_string(Row % 11);
    if (Row % 5 == 0)
        for (int k = 0; k < 120; ++k) Text += " postavka" + std::to_string((Tx + k) % 13);
    return Text;
}

void AppendRow(TDataCursor& C, TRecord& R, int Tx, int Row) {
    C.InitRecord(R);
    C.PutField(fTx, R, &Tx);
    const std::string Name = "t" + std::to_string(Tx) + "-" + std::to_string(Row);
    C.PutField(fNaziv, R, Name.c_str());
    if (Row % 3 == 0) {
        const std::string Memo = MemoText(Tx, Row);
        std::int32_t Old = 0;
        C.OpenBlob(fOpis, R, rezezo::BlobModeReadWrite, false, true, Old);
        C.PutBlob(fOpis, R, 0, Memo.data(), std::int32_t(Memo.size()), false);
    }
    C.AppendRecord(R, true, true, false, false, false);
    if (C.GetRecordErrorCode(R) == 0) throw std::runtime_error("append failed");
}

void DeleteTx(TDataCursor& C, TRecord& R, int Tx) {
    for (;;) {
        C.SetToBegin();
        if (C.GetNextRecord(nullptr) != 0) return;
        if (C.GetCurRecord(R, false) != 0) return;
        int Value = 0;
        bool IsNull = true;
        C.GetField(fTx, R, &Value, IsNull);
        if (IsNull || Value != Tx) return;
        C.DeleteRecord(R, true);
    }
}

// Throws from the seam after FailPoint writes of a write-back: the commit
// fails there, as after a write error.
std::uint32_t FailPoint = 0;
void FailAtSeam(std::uint32_t Writes) {
    if (Writes == FailPoint) throw std::runtime_error("write refused");
}

// One transaction of Plan through D, the kill inside its commit.
void CommitPlan(ChildProcess& Self, rezezo::TDataDirectory& D, const TPlan& Plan) {
    std::vector<std::unique_ptr<TDataCursor>> Cursors;
    for (const char* Name : TableNames) {
        auto C = std::make_unique<TDataCursor>(D, false);
        C->SetTableName(Name);
        C->OpenCursor();
        C->SetIndexName("PoTx");
        Cursors.push_back(std::move(C));
    }
    if (Plan.Restricted) {
        const std::vector<std::string> List(std::begin(TableNames), std::end(TableNames));
        D.StartTransaction(false, List);
    } else {
        D.StartTransaction(false);
    }
    for (int t = 0; t < 2; ++t) {
        TDataCursor& C = *Cursors[std::size_t(t)];
        auto R = C.Table()->AllocRecord();
        if (Plan.Drops != 0) DeleteTx(C, *R, Plan.Drops);
        const int Rows = t == 0 ? Plan.FirstRows() : Plan.SecondRows();
        for (int Row = 0; Row < Rows; ++Row) AppendRow(C, *R, Plan.Tx, Row);
    }
    if (Plan.KillAfterMicros >= 0) {
        Self.Say('c');
        D.Commit(false, true, false);
        Self.Say('d');
    } else {
        KillPoint = Plan.KillAt;
        rezezo::CommitWriteSeam = KillAtSeam;
        D.Commit(false, true, false);
        rezezo::CommitWriteSeam = nullptr;
    }
}

// The child's whole life: one transaction, the kill inside its commit.
void RunPlan(ChildProcess& Self, const std::string& Path, const TPlan& Plan) {
    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    CommitPlan(Self, *Session->OpenDataDirectory({"Baza", Path}), Plan);
    rezezo::Engine().FreeSession(Session);
}

// Rows per transaction number in each table, read through D as any later
// process would; rows without a number count under -1.
std::vector<std::map<int, int>> CountRowsIn(rezezo::TDataDirectory& D) {
    std::vector<std::map<int, int>> Counts;
    for (const char* Name : TableNames) {
        TDataCursor C(D, false);
        C.SetTableName(Name);
        C.OpenCursor();
        auto R = C.Table()->AllocRecord();
        std::map<int, int> Rows;
        C.SetToBegin();
        while (C.GetNextRecord(R->Data.get()) == 0) {
            int Tx = 0;
            bool IsNull = true;
            C.GetField(fTx, *R, &Tx, IsNull);
            ++Rows[IsNull ? -1 : Tx];
        }
        C.CloseCursor();
        Counts.push_back(std::move(Rows));
    }
    return Counts;
}

// A reader's life: transactions of its own over both tables, each reading
// every row, until the file Stop appears. Any transaction seen in part, or
// any error (8961 among them), ends it with a failing status; it exits 0
// once it has read at least once.
void RunReader(ChildProcess& Self, const std::string& Path, const std::string& Stop) {
    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    rezezo::TDataDirectory& D = *Session->OpenDataDirectory({"Baza", Path});
    const std::vector<std::string> List(std::begin(TableNames), std::end(TableNames));
    Self.Say('r');
    int Reads = 0;
    while (!fs::exists(Stop)) {
        D.StartTransaction(false, List);
        const auto Counts = CountRowsIn(D);
        D.Rollback(false);
        // A whole transaction holds a quarter of its rows, at least one, in
        // the first table and the rest in the second.
        std::set<int> Seen;
        for (const auto& Table : Counts)
            for (const auto& Entry : Table) Seen.insert(Entry.first);
        for (const int Tx : Seen) {
            const int First = Counts[0].count(Tx) ? Counts[0].at(Tx) : 0;
            const int Second = Counts[1].count(Tx) ? Counts[1].at(Tx) : 0;
            if (First != std::max(1, (First + Second) / 4)) _exit(5);
        }
        ++Reads;
        // A client between two transactions: the writer gets its turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    rezezo::Engine().FreeSession(Session);
    _exit(Reads > 0 ? 0 : 6);
}

class CommitJournal : public ::testing::Test {
protected:
    korvex::testing::TempDir Folder;
    std::string Path = (Folder.path() / "baza").string() + "/";
    TKillEngine Engine;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;

    void SetUp() override {
        fs::create_directory(Folder.path() / "baza");
        OpenSession();
        for (const char* Name : TableNames) {
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName(Name);
            Cursor.Exclusive = true;
            rezezo::TTableDefinition Definition = BillDefinition();
            Cursor.CreateTable(Definition);
        }
        CloseSession();
    }
    void TearDown() override { CloseSession(); }
    void OpenSession() {
        Engine.engine().CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Path});
    }
    void CloseSession() {
        if (Session != nullptr) Engine.engine().FreeSession(Session);
        Session = nullptr;
        Directory = nullptr;
    }
    // A second directory of this process stands for another process that
    // holds the journal byte: its lock file is an open of its own.
    rezezo::TDataDirectory& HoldJournalByte(rezezo::TDataSession*& Holder) {
        Engine.engine().CreateSession(Holder);
        rezezo::TDataDirectory& H = *Holder->OpenDataDirectory({"Baza", Path});
        EXPECT_TRUE(H.Locks->JournalLock());
        return H;
    }
    // A whole-directory transaction that appends row 1 to the first table.
    std::unique_ptr<TDataCursor> StartOneRowTransaction() {
        auto C = std::make_unique<TDataCursor>(*Directory, false);
        C->SetTableName(TableNames[0]);
        C->OpenCursor();
        Directory->StartTransaction(false);
        auto R = C->Table()->AllocRecord();
        AppendRow(*C, *R, 1, 0);
        return C;
    }

    std::vector<std::map<int, int>> CountRows() { return CountRowsIn(*Directory); }

    // Each transaction of Live whole in both tables, and nothing else.
    static std::string Mismatch(const std::vector<std::map<int, int>>& Counts, const std::map<int, TPlan>& Live) {
        std::vector<std::map<int, int>> Expected(2);
        for (const auto& [Tx, Plan] : Live) {
            Expected[0][Tx] = Plan.FirstRows();
            Expected[1][Tx] = Plan.SecondRows();
        }
        std::string Found;
        for (std::size_t t = 0; t < 2; ++t)
            if (Counts[t] != Expected[t]) {
                Found += std::string(TableNames[t]) + ":";
                for (const auto& [Tx, Rows] : Counts[t]) Found += " " + std::to_string(Tx) + "x" + std::to_string(Rows);
                Found += " expected";
                for (const auto& [Tx, Rows] : Expected[t]) Found += " " + std::to_string(Tx) + "x" + std::to_string(Rows);
                Found += "\n";
            }
        return Found;
    }

    // Runs Plan in a forked writer, then checks from here that the
    // transaction is wholly there (and Live gains it) or wholly gone;
    // true when the writer was killed.
    bool PlayRound(const TPlan& Plan, std::map<int, TPlan>& Live) {
        const bool WasKilled = RunChild(Path, Plan);
        OpenSession();
        const auto Counts = CountRows();
        std::map<int, TPlan> After = Live;
        if (Plan.Drops != 0) After.erase(Plan.Drops);
        After[Plan.Tx] = Plan;
        // Every kill comes before the journal goes, so it undoes the whole
        // transaction; a commit that ran to its end is wholly there.
        if (Plan.KillAfterMicros >= 0) {
            const bool Absent = Mismatch(Counts, Live).empty();
            EXPECT_TRUE(Absent || Mismatch(Counts, After).empty())
                << "neither before nor after the transaction:\n" << Mismatch(Counts, After);
            if (!Absent) Live = After;
        } else if (WasKilled) {
            EXPECT_EQ(Mismatch(Counts, Live), "") << "a killed transaction left rows behind";
        } else {
            EXPECT_EQ(Mismatch(Counts, After), "") << "a finished commit is not whole";
            Live = After;
        }
        if (Plan.KillAt == 100000) {
            EXPECT_FALSE(WasKilled);
        }
        if (Plan.KillAt == 0 || Plan.KillAt == rezezo::CommitSeamBeforeDelete) {
            EXPECT_TRUE(WasKilled);
        }
        EXPECT_FALSE(fs::exists(Path + "Commit.jnl"));
        CloseSession();
        return WasKilled;
    }

    std::vector<std::string> Audit() {
        std::vector<std::string> Findings;
        for (const char* Name : TableNames)
            for (const std::string& Line : korvex::testing::TableAudit::Check(*Directory, Name))
                Findings.push_back(std::string(Name) + ": " + Line);
        return Findings;
    }

    // Forks a writer for Plan and waits for its end; true when the seam
    // killed it (a count past the write-back lets the commit finish). A
    // writer that failed otherwise is a test failure.
    static bool RunChild(const std::string& Path, const TPlan& Plan) {
        ChildProcess Child([&](ChildProcess& Self) {
            Self.Listen();
            try {
                RunPlan(Self, Path, Plan);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        });
        Child.Tell('g');
        if (Plan.KillAfterMicros >= 0) {
            // Killed from here at a random moment: whether the commit got
            // to its end first is not known.
            if (Child.Hear() != 'c') {
                ADD_FAILURE() << "writer status " << Child.Join();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(Plan.KillAfterMicros));
            Child.Kill();
            return true;
        }
        const int Status = Child.Join();
        EXPECT_TRUE(Status == 0 || Status == 128 + SIGKILL) << "writer status " << Status;
        return Status == 128 + SIGKILL;
    }
};

std::map<std::string, rezezo::TMD5Digest> TableDigests(const fs::path& Folder) {
    std::map<std::string, rezezo::TMD5Digest> Digests;
    for (const auto& Entry : fs::directory_iterator(Folder)) {
        const std::string Ext = Entry.path().extension().string();
        if (Ext != ".dat" && Ext != ".idx" && Ext != ".blb") continue;
        std::ifstream In(Entry.path(), std::ios::binary);
        const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        rezezo::TMD5Digest D{};
        rezezo::MD5DigestBuffer(Bytes.data(), Bytes.size(), D);
        Digests[Entry.path().filename().string()] = D;
    }
    return Digests;
}

TEST_F(CommitJournal, AKilledCommitLeavesEachTransactionWholeOrAbsent) {
    std::mt19937 Random(20261213);
    std::map<int, TPlan> Live;  // committed transactions whose rows remain
    int Killed = 0, Committed = 0;
    bool SawFirst = false, SawLast = false;
    constexpr int Rounds = 50;
    for (int Round = 0; Round < Rounds; ++Round) {
        TPlan Plan;
        Plan.Tx = Round + 1;
        Plan.Drops = Live.size() >= 2 ? Live.begin()->first : 0;
        // Mostly small bills, now and then a long one.
        Plan.Rows = Round % 10 == 3 ? 1 + int(Random() % 2000) : 1 + int(Random() % 60);
        Plan.Restricted = Round % 2 == 0;
        const std::uint32_t Pick = Random() % 8;
        Plan.KillAt = Pick == 0 ? 0 : Pick == 1 ? rezezo::CommitSeamBeforeDelete : 1 + Random() % 12;
        // A few commits run to the end, so that later rounds drop rows.
        if (Round % 5 == 4) Plan.KillAt = 100000;
        SawFirst = SawFirst || Plan.KillAt == 0;
        SawLast = SawLast || Plan.KillAt == rezezo::CommitSeamBeforeDelete;
        SCOPED_TRACE("round " + std::to_string(Round) + ": " + std::to_string(Plan.Rows) + " rows, kill at " +
                     std::to_string(Plan.KillAt));

        if (PlayRound(Plan, Live)) ++Killed;
        else ++Committed;
        // The audit samples every fifth table state, the cost of a round
        // being mostly its own.
        if (Round % 5 == 2 || Round == Rounds - 1) {
            OpenSession();
            const auto Findings = Audit();
            EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
            CloseSession();
        }
        if (HasFailure()) break;
    }
    EXPECT_TRUE(SawFirst);
    EXPECT_TRUE(SawLast);
    EXPECT_GT(Killed, 10);
    EXPECT_GT(Committed, 5);
}

TEST_F(CommitJournal, AReaderInItsOwnTransactionsNeverSeesAPartialCommit) {
    const std::string Stop = (Folder.path() / "stop").string();
    ChildProcess Reader([&](ChildProcess& Self) {
        try {
            RunReader(Self, Path, Stop);
        } catch (...) {
            _exit(4);
        }
    });
    ASSERT_EQ(Reader.Hear(), 'r');
    std::mt19937 Random(1312);
    std::map<int, TPlan> Live;
    int Killed = 0;
    for (int Round = 0; Round < 16; ++Round) {
        TPlan Plan;
        Plan.Tx = Round + 1;
        Plan.Drops = Live.size() >= 2 ? Live.begin()->first : 0;
        Plan.Rows = 1 + int(Random() % 400);
        Plan.Restricted = Round % 2 == 1;
        Plan.KillAt = Round % 4 == 3 ? 100000 : 1 + Random() % 10;
        SCOPED_TRACE("round " + std::to_string(Round) + ": " + std::to_string(Plan.Rows) + " rows, kill at " +
                     std::to_string(Plan.KillAt));
        if (PlayRound(Plan, Live)) ++Killed;
        if (HasFailure()) break;
    }
    std::ofstream{Stop}.put('s');
    EXPECT_EQ(Reader.Join(), 0) << "4: an error, 5: a transaction seen in part, 6: no read";
    EXPECT_GT(Killed, 4);
}

// The soak, run by tools/commit-kill-soak: KORVEX_COMMIT_SOAK_ROUNDS rounds
// of transactions of up to 20,000 rows, each writer killed at a random
// moment after its commit began, every table state audited.
TEST_F(CommitJournal, Soak) {
    const char* Setting = std::getenv("KORVEX_COMMIT_SOAK_ROUNDS");
    if (Setting == nullptr) GTEST_SKIP() << "KORVEX_COMMIT_SOAK_ROUNDS is not set";
    const int Rounds = std::atoi(Setting);
    std::mt19937 Random(std::random_device{}());
    std::map<int, TPlan> Live;
    for (int Round = 0; Round < Rounds; ++Round) {
        TPlan Plan;
        Plan.Tx = Round + 1;
        Plan.Drops = Live.size() >= 2 ? Live.begin()->first : 0;
        Plan.Rows = 1 + int(Random() % 20000);
        Plan.Restricted = Random() % 2 == 0;
        // Up to about the write-back of that many rows under the sanitizers.
        Plan.KillAfterMicros = int(Random() % std::uint32_t(50 * Plan.Rows + 1000));
        SCOPED_TRACE("round " + std::to_string(Round) + ": " + std::to_string(Plan.Rows) + " rows, kill after " +
                     std::to_string(Plan.KillAfterMicros) + " us");
        PlayRound(Plan, Live);
        OpenSession();
        const auto Findings = Audit();
        EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
        CloseSession();
        if (HasFailure()) break;
    }
}

TEST_F(CommitJournal, ADamagedJournalIsDroppedAndTheTablesStayAsBefore) {
    TPlan First;
    First.Tx = 1;
    First.Rows = 40;
    First.KillAt = 100000;
    ASSERT_FALSE(RunChild(Path, First));
    const auto Before = TableDigests(Folder.path() / "baza");
    for (const bool Cut : {true, false}) {
        SCOPED_TRACE(Cut ? "cut" : "one byte flipped");
        TPlan Plan;
        Plan.Tx = 2;
        Plan.Drops = 1;
        Plan.Rows = 30;
        Plan.KillAt = 0;  // the journal is in place, no table byte written
        ASSERT_TRUE(RunChild(Path, Plan));
        const std::string Journal = Path + "Commit.jnl";
        ASSERT_TRUE(fs::exists(Journal));
        if (Cut) {
            fs::resize_file(Journal, fs::file_size(Journal) - 3);
        } else {
            std::fstream F(Journal, std::ios::in | std::ios::out | std::ios::binary);
            F.seekp(std::streamoff(fs::file_size(Journal) / 2));
            char C = 0;
            F.read(&C, 1);
            F.seekp(std::streamoff(fs::file_size(Journal) / 2));
            C = char(C ^ 0x40);
            F.write(&C, 1);
        }
        OpenSession();
        const auto Counts = CountRows();
        std::map<int, TPlan> Live = {{1, First}};
        EXPECT_EQ(Mismatch(Counts, Live), "");
        EXPECT_FALSE(fs::exists(Journal));
        CloseSession();
        EXPECT_EQ(TableDigests(Folder.path() / "baza"), Before);
    }
}

// A folder whose files cannot be written (as on a read-only medium) cannot
// roll back the journal a killed commit left: its tables are refused with
// the journal's name and nothing changes, until a process that can write
// rolls it back.
TEST_F(CommitJournal, AHotJournalInAReadOnlyFolderRefusesItsTablesUntilRolledBack) {
    const auto Planned = [](int Tx, int Drops, int Rows, std::uint32_t KillAt) {
        TPlan Plan;
        std::tie(Plan.Tx, Plan.Drops, Plan.Rows, Plan.KillAt) = std::make_tuple(Tx, Drops, Rows, KillAt);
        return Plan;
    };
    const TPlan First = Planned(1, 0, 40, 100000);
    ASSERT_FALSE(RunChild(Path, First));
    // Killed with three table writes of its write-back done.
    ASSERT_TRUE(RunChild(Path, Planned(2, 1, 30, 3)));
    const std::string Journal = Path + "Commit.jnl";
    ASSERT_TRUE(fs::exists(Journal));
    const fs::path Base = Folder.path() / "baza";
    const auto HalfWritten = TableDigests(Base);
    std::vector<fs::path> Paths = {Base};
    for (const auto& Entry : fs::directory_iterator(Base)) Paths.push_back(Entry.path());
    const auto Writable = [&](bool On) {
        const fs::perms Write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        for (const fs::path& P : Paths) fs::permissions(P, Write, On ? fs::perm_options::add : fs::perm_options::remove);
    };
    Writable(false);
    OpenSession();
    for (const char* Name : TableNames) {
        SCOPED_TRACE(Name);
        TDataCursor C(*Directory, false);
        C.SetTableName(Name);
        const rezezo::EREZEZOEngineError Error = korvex::testing::CatchEngineError([&] { C.OpenCursor(); });
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_OSEACCES);
        EXPECT_NE(std::string(Error.what()).find("Commit.jnl"), std::string::npos) << Error.what();
        EXPECT_FALSE(C.IsOpen());
    }
    CloseSession();
    Writable(true);
    EXPECT_TRUE(fs::exists(Journal));
    EXPECT_EQ(TableDigests(Base), HalfWritten);
    OpenSession();
    EXPECT_EQ(Mismatch(CountRows(), {{1, First}}), "");
    EXPECT_FALSE(fs::exists(Journal));
}

// Backup, restore and repair each meet a journal that a killed commit left
// over both tables: the backup holds the tables as before that commit, the
// restore is not undone by the old journal, and the repair finds nothing
// to mend.
TEST_F(CommitJournal, BackupRestoreAndRepairRollBackAHotJournalFirst) {
    const std::string Journal = Path + "Commit.jnl";
    const std::string BackupFile = (Folder.path() / "baza.bak").string();
    const std::vector<std::string> Both(std::begin(TableNames), std::end(TableNames));
    std::map<int, TPlan> Live;
    int Tx = 0;
    const auto Commit = [&](int Rows) {
        TPlan Plan;
        Plan.Tx = ++Tx;
        Plan.Drops = Live.empty() ? 0 : Live.begin()->first;
        Plan.Rows = Rows;
        Plan.KillAt = 100000;
        ASSERT_FALSE(RunChild(Path, Plan));
        if (Plan.Drops != 0) Live.erase(Plan.Drops);
        Live[Plan.Tx] = Plan;
    };
    // Killed inside the write-back, some table writes done.
    const auto KillHalfway = [&] {
        TPlan Plan;
        Plan.Tx = ++Tx;
        Plan.Drops = Live.begin()->first;
        Plan.Rows = 300;
        Plan.KillAt = 4;
        ASSERT_TRUE(RunChild(Path, Plan));
        ASSERT_GT(korvex::os::OSExactFileSize(Journal), 0);
    };

    Commit(40);
    const std::map<int, TPlan> Saved = Live;
    KillHalfway();
    std::string Log;
    const auto KeepLog = [](void* Into, std::string_view Line) { *static_cast<std::string*>(Into) += std::string(Line) + "\n"; };
    OpenSession();
    Directory->SetOnLog(&Log, KeepLog);
    ASSERT_TRUE(Directory->Backup(BackupFile, "", 0, Both, false, false)) << Log;
    EXPECT_LE(korvex::os::OSExactFileSize(Journal), 0);
    CloseSession();
    {
        SCOPED_TRACE("the backup, restored elsewhere");
        korvex::testing::TempDir Other;
        rezezo::TDataSession* Second = nullptr;
        Engine.engine().CreateSession(Second);
        rezezo::TDataDirectory& D = *Second->OpenDataDirectory({"Druga", Other.path().string() + "/"});
        ASSERT_TRUE(D.Restore(BackupFile, Both, false, false));
        EXPECT_EQ(Mismatch(CountRowsIn(D), Saved), "");
        Engine.engine().FreeSession(Second);
    }

    Commit(60);
    KillHalfway();
    {
        SCOPED_TRACE("restored over a journal of later changes");
        OpenSession();
        ASSERT_TRUE(Directory->Restore(BackupFile, Both, false, false));
        EXPECT_LE(korvex::os::OSExactFileSize(Journal), 0);
        CloseSession();
        OpenSession();
        EXPECT_EQ(Mismatch(CountRows(), Saved), "");
        CloseSession();
    }
    Live = Saved;

    KillHalfway();
    {
        SCOPED_TRACE("repaired");
        OpenSession();
        for (const char* Name : TableNames) {
            TDataCursor C(*Directory, false);
            C.SetTableName(Name);
            C.Exclusive = true;
            EXPECT_TRUE(C.RepairTable(false, false, false, false, false)) << Name;
        }
        EXPECT_LE(korvex::os::OSExactFileSize(Journal), 0);
        EXPECT_EQ(Mismatch(CountRows(), Live), "");
        const auto Findings = Audit();
        EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
        CloseSession();
    }
}

// A lock that meets a journal which another process is rolling back
// waits for it as long as the engine's write-lock settings say, and no
// longer.
TEST_F(CommitJournal, TheWaitForAnotherRollbackFollowsTheLockSettings) {
    TPlan First;
    First.Tx = 1;
    First.Rows = 20;
    First.KillAt = 100000;
    ASSERT_FALSE(RunChild(Path, First));
    const std::map<int, TPlan> Live = {{1, First}};
    struct TCase {
        std::uint16_t Retries;  // of 1 ms each
        int HeldMillis;         // the byte's other holder lets go after this
        bool Waits;             // the lock outlasts it
    };
    for (const TCase& Case : {TCase{5, 600, false}, TCase{5000, 100, true}}) {
        SCOPED_TRACE("retries " + std::to_string(Case.Retries));
        TPlan Plan;
        Plan.Tx = 2;
        Plan.Drops = 1;
        Plan.Rows = 30;
        Plan.KillAt = 2;
        ASSERT_TRUE(RunChild(Path, Plan));
        Engine.Restart(Case.Retries);
        rezezo::TDataSession* Holder = nullptr;
        rezezo::TDataDirectory& H = HoldJournalByte(Holder);
        std::thread Release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(Case.HeldMillis));
            H.Locks->JournalUnlock();
        });
        OpenSession();
        try {
            const auto Counts = CountRows();
            EXPECT_TRUE(Case.Waits) << "the lock waited past its settings";
            EXPECT_EQ(Mismatch(Counts, Live), "");
        } catch (const rezezo::EREZEZOEngineError& E) {
            EXPECT_FALSE(Case.Waits) << E.what();
            EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_READLOCK);
        }
        CloseSession();
        Release.join();
        Engine.engine().FreeSession(Holder);
    }
    // The journal left by the case that gave up goes at the next look.
    OpenSession();
    EXPECT_EQ(Mismatch(CountRows(), Live), "");
    CloseSession();
    EXPECT_LE(korvex::os::OSExactFileSize(Path + "Commit.jnl"), 0);
}

// A writer keeps its journal open from one commit to the next. When
// another process deletes the emptied file as it closes, the writer's next
// journal must still lie where the next opener looks.
TEST_F(CommitJournal, AKeptJournalDeletedByAnotherCloseIsMadeAnew) {
    TPlan First;
    First.Tx = 1;
    First.Rows = 20;
    First.KillAt = 100000;
    TPlan Second;
    Second.Tx = 2;
    Second.Drops = 1;
    Second.Rows = 200;
    Second.KillAt = 3;
    ChildProcess Writer([&](ChildProcess& Self) {
        try {
            rezezo::TDataSession* Own = nullptr;
            rezezo::Engine().CreateSession(Own);
            rezezo::TDataDirectory& D = *Own->OpenDataDirectory({"Baza", Path});
            CommitPlan(Self, D, First);
            Self.Say('1');
            Self.Listen();
            CommitPlan(Self, D, Second);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    });
    ASSERT_EQ(Writer.Hear(), '1');
    const std::string Journal = Path + "Commit.jnl";
    ASSERT_EQ(korvex::os::OSExactFileSize(Journal), 0);
    // This process commits too, and so keeps the journal; its close
    // deletes the emptied file.
    OpenSession();
    Directory->StartTransaction(false);
    Directory->Commit(false, true, false);
    CloseSession();
    ASSERT_FALSE(fs::exists(Journal));
    Writer.Tell('2');
    ASSERT_EQ(Writer.Join(), 128 + SIGKILL);
    EXPECT_GT(korvex::os::OSExactFileSize(Journal), 0);
    OpenSession();
    EXPECT_EQ(Mismatch(CountRows(), {{1, First}}), "");
    const auto Findings = Audit();
    EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
    CloseSession();
}

// A whole-directory commit takes its write regions and the journal byte
// in one call when it can. While another holds the byte it waits as long
// as the lock settings say; one that gave up keeps its transaction.
TEST_F(CommitJournal, AWholeCommitWaitsForTheJournalByte) {
    Engine.Restart(5);
    rezezo::TDataSession* Holder = nullptr;
    rezezo::TDataDirectory& H = HoldJournalByte(Holder);
    OpenSession();
    {
        auto C = StartOneRowTransaction();
        try {
            Directory->Commit(false, true, false);
            ADD_FAILURE() << "committed while another held the journal byte";
        } catch (const rezezo::EREZEZOEngineError& E) {
            EXPECT_EQ(E.ErrorCode, rezezo::REZEZO_WRITELOCK) << E.what();
        }
        H.Locks->JournalUnlock();
        Directory->Commit(false, true, false);
        C->CloseCursor();
    }
    const auto Counts = CountRows();
    EXPECT_EQ(Counts[0], (std::map<int, int>{{1, 1}}));
    EXPECT_TRUE(Counts[1].empty());
    CloseSession();
    Engine.engine().FreeSession(Holder);
}

// One that found the byte held takes the regions and the byte apart, and
// gives back each as it took it: afterwards the whole range is free again.
TEST_F(CommitJournal, AWholeCommitThatWaitedGivesEveryLockBack) {
    Engine.Restart(30000);
    rezezo::TDataSession* Holder = nullptr;
    rezezo::TDataDirectory& H = HoldJournalByte(Holder);
    // The byte goes once the committer holds the slot regions it took alone:
    // the last byte of a slot's region, which no read lock takes, of a slot
    // no table has.
    std::thread Release([&] {
        const std::uint64_t Probe = rezezo::lock_positions::AllSlotRegions(Engine.engine()).Offset +
                                    Engine.engine().TableWriteRegionSize - 1;
        while (H.Locks->LockRegion(0, 0, Probe, 1)) {
            H.Locks->UnlockRegion(Probe, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        H.Locks->JournalUnlock();
    });
    OpenSession();
    {
        auto C = StartOneRowTransaction();
        EXPECT_NO_THROW(Directory->Commit(false, true, false));
        Release.join();
        C->CloseCursor();
    }
    EXPECT_TRUE(H.Locks->WriteLockAllWithJournalNow()) << "the commit kept a region or the byte";
    H.Locks->WriteUnlockAllWithJournal();
    const auto Counts = CountRows();
    EXPECT_EQ(Counts[0], (std::map<int, int>{{1, 1}}));
    CloseSession();
    Engine.engine().FreeSession(Holder);
}

// A commit's journal must hold the bytes the files held before it, also
// where the cache knows them without reading: one process commits twice,
// then in a third transaction drops those rows and appends others over the
// same pages and records (each changed more than once), sometimes sees a
// commit fail halfway and put back, and is killed in the commit after.
// The next opener must find every table file as the second commit left
// it, byte for byte.
TEST_F(CommitJournal, AKilledCommitOfAProcessThatCommittedBeforeLeavesTheFilesAsTheyWere) {
    struct TCase {
        const char* Name;
        std::uint32_t FailAt;  // a commit that fails after this many writes first; 0: none
        std::uint32_t KillAt;
        std::int32_t CacheBytes;  // 0: the usual budget
    };
    const TCase Cases[] = {
        {"all written back", 0, rezezo::CommitSeamBeforeDelete, 0},
        {"three written back", 0, 3, 0},
        {"after a failed commit", 4, rezezo::CommitSeamBeforeDelete, 0},
        {"a cache of three units", 0, rezezo::CommitSeamBeforeDelete, 3 * 1100},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (Case.CacheBytes > 0) Engine.Restart(20000, Case.CacheBytes);
        // Each case on tables that hold rows of their own only.
        OpenSession();
        for (const char* Name : TableNames) {
            TDataCursor Emptier(*Directory, false);
            Emptier.SetTableName(Name);
            Emptier.Exclusive = true;
            Emptier.OpenCursor();
            Emptier.EmptyTable();
            Emptier.CloseCursor();
        }
        CloseSession();
        ChildProcess Child([&](ChildProcess& Self) {
            try {
                rezezo::TDataSession* S = nullptr;
                rezezo::Engine().CreateSession(S);
                rezezo::TDataDirectory& D = *S->OpenDataDirectory({"Baza", Path});
                std::vector<std::unique_ptr<TDataCursor>> Cursors;
                std::vector<std::unique_ptr<TRecord>> Records;
                for (const char* Name : TableNames) {
                    Cursors.push_back(std::make_unique<TDataCursor>(D, false));
                    Cursors.back()->SetTableName(Name);
                    Cursors.back()->OpenCursor();
                    Cursors.back()->SetIndexName("PoTx");
                    Records.push_back(Cursors.back()->Table()->AllocRecord());
                }
                // Two commits: the second changes pages the first wrote.
                for (const int From : {0, 40}) {
                    D.StartTransaction(false);
                    for (std::size_t t = 0; t < 2; ++t)
                        for (int Row = From; Row < From + (From == 0 ? 40 : 20); ++Row)
                            AppendRow(*Cursors[t], *Records[t], 1, Row);
                    D.Commit(false, true, false);
                }
                Self.Say('1');
                Self.Listen();
                D.StartTransaction(false);
                for (std::size_t t = 0; t < 2; ++t) {
                    for (int Row = 0; Row < 20; ++Row) AppendRow(*Cursors[t], *Records[t], 2, Row);
                    DeleteTx(*Cursors[t], *Records[t], 1);
                    for (int Row = 20; Row < 70; ++Row) AppendRow(*Cursors[t], *Records[t], 2, Row);
                }
                if (Case.FailAt != 0) {
                    FailPoint = Case.FailAt;
                    rezezo::CommitWriteSeam = FailAtSeam;
                    try {
                        D.Commit(false, true, false);
                        _exit(7);  // the seam did not fail it
                    } catch (const std::runtime_error&) {
                    }
                }
                KillPoint = Case.KillAt;
                rezezo::CommitWriteSeam = KillAtSeam;
                D.Commit(false, true, false);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        });
        ASSERT_EQ(Child.Hear(), '1');
        const auto Committed = TableDigests(Folder.path() / "baza");
        Child.Tell('g');
        ASSERT_EQ(Child.Join(), 128 + SIGKILL) << "3: an error, 7: the failing seam was not met";
        OpenSession();
        const auto Counts = CountRows();
        EXPECT_EQ(Counts[0], (std::map<int, int>{{1, 60}}));
        EXPECT_EQ(Counts[1], (std::map<int, int>{{1, 60}}));
        const auto Findings = Audit();
        EXPECT_TRUE(Findings.empty()) << (Findings.empty() ? "" : Findings.front());
        CloseSession();
        EXPECT_TRUE(TableDigests(Folder.path() / "baza") == Committed) << "a table file differs from the last commit's";
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace commit_journal_test
