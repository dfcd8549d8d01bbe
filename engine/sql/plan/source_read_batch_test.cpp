// A SELECT reads its source tables in batches under their read locks,
// beside another process that writes them: what that process commits
// between two batches is seen as a reader record by record sees it, and a
// committer that locks the tables in either order is never kept waiting on
// the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_read_batch.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/row_walker.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorDo;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::Done;
using korvex::testing::TCursorCommand;
using korvex::testing::TLockCommand;
using korvex::testing::TLockPeer;

constexpr int Rows = 2000;

// What the progress callback does at a percent, between two batches.
struct TAtPercent {
    std::map<int, std::function<void()>> Steps;
    std::vector<int> Seen;
};

void RunStep(void* Data, std::uint16_t Percent, bool&) {
    auto& At = *static_cast<TAtPercent*>(Data);
    At.Seen.push_back(Percent);
    if (const auto Step = At.Steps.find(Percent); Step != At.Steps.end()) Step->second();
}

class SourceReadBatch : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        // Forked before this process opens the lock file, whose open file
        // the peer would otherwise share, and with it every lock.
        Peer = std::make_unique<TLockPeer>(Dir.path().string(), PeerRetries, PeerWait,
                                           &korvex::testing::MakeCursorExtension);
        SqlStatementTest::SetUp();
        // a: Rows rows, each joining the row of b its k names.
        korvex::testing::TSqlTableSpec A;
        A.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger),
                    CursorField(3, "k", rezezo::TypeInteger)};
        A.Indexes = {CursorIndex("", {1})};
        for (int i = 1; i <= Rows; ++i)
            A.Rows.push_back("Id=" + std::to_string(i) + ";v=0;k=" + std::to_string(1 + i % 50));
        korvex::testing::MakeSqlTable(*Own, "a", A);
        korvex::testing::TSqlTableSpec B;
        B.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger)};
        B.Indexes = {CursorIndex("", {1})};
        for (int i = 1; i <= 50; ++i) B.Rows.push_back("Id=" + std::to_string(i) + ";v=0");
        korvex::testing::MakeSqlTable(*Own, "b", B);
    }
    void TearDown() override { EXPECT_EQ(Peer->Quit(), 0); }

    // Each row of the query's result: its Id and v.
    static std::vector<std::pair<std::int64_t, std::int64_t>> ResultRows(rezezo::sql::TDataQuery& Q) {
        rezezo::TDataCursor* Result = nullptr;
        EXPECT_TRUE(Q.ExecuteStatement(Result));
        std::vector<std::pair<std::int64_t, std::int64_t>> Got;
        if (Result == nullptr) return Got;
        auto Record = korvex::testing::NewRecordBuffer(*Result);
        Result->SetToBegin();
        while (Result->GetNextRecord(Record->Data.get()) == 0)
            Got.emplace_back(korvex::testing::IntField(*Result, *Record, "Id").value_or(-1),
                             korvex::testing::IntField(*Result, *Record, "v").value_or(-1));
        return Got;
    }

    // With table First write-locked, the peer's few short tries must get
    // Second too; then it gives both back.
    void PeerTakesTheSecondAndGivesBothBack(unsigned First, unsigned Second) {
        const auto Taken = Peer->Do(TLockCommand::DataWriteLock, Second);
        EXPECT_NE(Taken.Kind, 'E') << "the second write lock was refused: " << Taken.Value;
        if (Taken.Kind != 'E') EXPECT_EQ(Peer->Do(TLockCommand::DataWriteUnlock, Second), Done());
        EXPECT_EQ(Peer->Do(TLockCommand::DataWriteUnlock, First), Done());
    }

    std::unique_ptr<TLockPeer> Peer;
    // The peer's tries for a lock and the milliseconds between them.
    std::uint16_t PeerRetries = 20;
    std::uint16_t PeerWait = 10;
};

TEST_F(SourceReadBatch, ACommitBetweenTwoBatchesIsSeenFromTheNextRowOn) {
    // With and without strict change detection: the batch takes the lock
    // and looks at the table's header either way.
    for (const bool Strict : {false, true}) {
        SCOPED_TRACE(Strict ? "strict" : "not strict");
        Sessions.session().SetStrictChangeDetection(Strict);
        Sessions.session().SetProgressSteps(10);
        if (!Strict) ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Open, 0, 0, "a"), Done(0));
        const int Value = Strict ? 8 : 7;
        const auto Edit = [&](int Id) {
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GotoRecNo, 0, std::uint32_t(Id)).Kind, '1');
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GetRecord, 0, 1), Done(0));
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::SetFields, 0, 0, "v=" + std::to_string(Value)), Done(0));
            ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Modify, 0), Done(0));
        };
        // After row 200 the peer changes rows 300 and 1500 in a transaction
        // it commits only after row 1000: row 300 is read while the change
        // is not committed, row 1500 after the commit.
        TAtPercent At;
        At.Steps[10] = [&] {
            ASSERT_EQ(Peer->Do(TLockCommand::DataStartTransaction, 0, 0), Done());
            Edit(300);
            Edit(1500);
        };
        At.Steps[50] = [&] { ASSERT_EQ(Peer->Do(TLockCommand::DataCommit, 0, 1), Done()); };
        rezezo::sql::TDataQuery& Q = Verified("SELECT Id, v FROM a");
        Statement->SetQueryProgressCallback(&At, &RunStep);
        const auto Got = ResultRows(Q);
        EXPECT_EQ(At.Seen, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
        // Row 300 holds what the round before committed.
        const int Before = Strict ? 7 : 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> Want;
        for (int i = 1; i <= Rows; ++i) Want.emplace_back(i, i == 1500 ? Value : i == 300 ? Before : 0);
        EXPECT_EQ(Got, Want);
        // The committed change is there for the next statement.
        const auto After = ResultRows(Verified("SELECT Id, v FROM a WHERE Id = 300"));
        EXPECT_EQ(After, (std::vector<std::pair<std::int64_t, std::int64_t>>{{300, Value}}));
    }
}

TEST_F(SourceReadBatch, AJoinTargetReadFromMemorySeesACommitBetweenTwoBatches) {
    // c holds more records than its cache, and d's rows probe them far
    // from c's own order, so c's file is soon read whole and held. The peer
    // changes two of c's rows in a transaction after d's row 300 and
    // commits after row 1500: the row probed before the commit shows the
    // value committed before, the one probed after it the new value.
    constexpr int Count = 3000;
    const auto Probed = [](int Row) { return 1 + (Row * 1237) % Count; };
    korvex::testing::TSqlTableSpec C;
    C.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger)};
    C.Indexes = {CursorIndex("", {1})};
    korvex::testing::TSqlTableSpec D;
    D.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger)};
    D.Indexes = {CursorIndex("", {1})};
    for (int i = 1; i <= Count; ++i) {
        C.Rows.push_back("Id=" + std::to_string(i) + ";v=0");
        D.Rows.push_back("Id=" + std::to_string(i) + ";k=" + std::to_string(Probed(i)));
    }
    korvex::testing::MakeSqlTable(*Own, "c", C);
    korvex::testing::MakeSqlTable(*Own, "d", D);
    Sessions.session().SetProgressSteps(10);
    ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Open, 0, 0, "c"), Done(0));
    const auto Edit = [&](int Id) {
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GotoRecNo, 0, std::uint32_t(Id)).Kind, '1');
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GetRecord, 0, 1), Done(0));
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::SetFields, 0, 0, "v=5"), Done(0));
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Modify, 0), Done(0));
    };
    rezezo::sql::TDataQuery& Q = Verified("SELECT d.Id, c.v FROM d INNER JOIN c ON d.k = c.Id NOJOINOPTIMIZE");
    const auto TargetHeld = [&] {
        for (const auto& Source : Q.SourceTables)
            if (Source->TableName() == "c") return Source->Cursor()->Table()->DataFile.HoldsImage();
        return false;
    };
    bool HeldBefore = false;
    TAtPercent At;
    At.Steps[10] = [&] {
        HeldBefore = TargetHeld();
        ASSERT_EQ(Peer->Do(TLockCommand::DataStartTransaction, 0, 0), Done());
        Edit(Probed(900));
        Edit(Probed(2400));
    };
    At.Steps[50] = [&] { ASSERT_EQ(Peer->Do(TLockCommand::DataCommit, 0, 1), Done()); };
    Statement->SetQueryProgressCallback(&At, &RunStep);
    const auto Got = ResultRows(Q);
    EXPECT_TRUE(HeldBefore) << "c's file was never held: the case tests nothing of it";
    std::vector<std::pair<std::int64_t, std::int64_t>> Want;
    for (int i = 1; i <= Count; ++i) Want.emplace_back(i, i == 2400 ? 5 : 0);
    EXPECT_EQ(Got, Want);
    // The loop's end lets the bytes go.
    EXPECT_FALSE(TargetHeld());
}

TEST_F(SourceReadBatch, ACommitterLockingBothTablesInEitherOrderIsNotKeptWaiting) {
    // Once the join runs, the peer write-locks one table, and while the
    // join finds it held, asks for the other with a few short tries. A
    // reader that kept the other table's lock while it waited for the first
    // would make those tries run out. Strict change detection makes every
    // read take its lock, cached or not.
    Sessions.session().SetStrictChangeDetection(true);
    Sessions.session().SetProgressSteps(10);
    std::vector<korvex::testing::TIdTuple> Want;
    for (int i = 1; i <= Rows; ++i) Want.push_back({i, 1 + i % 50});
    ASSERT_EQ(Peer->Do(TLockCommand::DataSession), Done());
    ASSERT_EQ(Peer->Do(TLockCommand::DataTable, "a"), Done(0));
    ASSERT_EQ(Peer->Do(TLockCommand::DataTable, "b"), Done(1));
    for (const auto& [First, Second] : {std::pair{0u, 1u}, std::pair{1u, 0u}}) {
        SCOPED_TRACE(First == 0 ? "a first" : "b first");
        // The reader stops at 10 % until the peer holds the first table.
        std::promise<void> Reached, Locked;
        std::shared_future<void> LockedSeen = Locked.get_future().share();
        TAtPercent At;
        At.Steps[10] = [&] {
            Reached.set_value();
            LockedSeen.wait();
        };
        rezezo::sql::TDataQuery& Q = Verified("SELECT a.Id, b.Id FROM a JOIN b ON a.k = b.Id");
        Statement->SetQueryProgressCallback(&At, &RunStep);
        korvex::testing::TWalkedRows Walked;
        std::string Error;
        std::thread Reader([&] {
            try {
                Walked = korvex::testing::WalkCandidateRows(Q);
            } catch (const std::exception& E) {
                Error = E.what();
            }
        });
        Reached.get_future().wait();
        EXPECT_NE(Peer->Do(TLockCommand::DataWriteLock, First).Kind, 'E');
        Locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PeerTakesTheSecondAndGivesBothBack(First, Second);
        Reader.join();
        EXPECT_EQ(Error, "");
        EXPECT_TRUE(Walked.Completed);
        EXPECT_EQ(korvex::testing::SortedTuples(Walked.Rows), Want);
    }
}

TEST_F(SourceReadBatch, TheRefreshKeepsNoLockWhileItWaitsForAnother) {
    // The statement's refresh keeps each table's read lock into the first
    // batch. While the peer holds one table's write lock, the refresh must
    // not keep the other's as it waits: the peer's few short tries for
    // that one would run out. Either table first, whatever order the
    // refresh takes them in.
    ASSERT_EQ(Peer->Do(TLockCommand::DataSession), Done());
    ASSERT_EQ(Peer->Do(TLockCommand::DataTable, "a"), Done(0));
    ASSERT_EQ(Peer->Do(TLockCommand::DataTable, "b"), Done(1));
    std::vector<std::pair<std::int64_t, std::int64_t>> Want;
    for (int i = 1; i <= Rows; ++i) Want.emplace_back(i, 0);
    for (const auto& [First, Second] : {std::pair{0u, 1u}, std::pair{1u, 0u}}) {
        SCOPED_TRACE(First == 0 ? "a held" : "b held");
        rezezo::sql::TDataQuery& Q = Verified("SELECT a.Id, b.v FROM a JOIN b ON a.k = b.Id");
        ASSERT_NE(Peer->Do(TLockCommand::DataWriteLock, First).Kind, 'E');
        std::vector<std::pair<std::int64_t, std::int64_t>> Got;
        std::thread Reader([&] { Got = ResultRows(Q); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PeerTakesTheSecondAndGivesBothBack(First, Second);
        Reader.join();
        std::sort(Got.begin(), Got.end());
        EXPECT_EQ(Got, Want);
    }
}

TEST_F(SourceReadBatch, NoRefreshLockOutlivesAnExecution) {
    // Each way a SELECT generates its rows: after the execution, the peer
    // write-locks both tables at its first tries.
    ASSERT_EQ(Peer->Do(TLockCommand::DataSession), Done());
    ASSERT_EQ(Peer->Do(TLockCommand::DataTable, "a"), Done(0));
    ASSERT_EQ(Peer->Do(TLockCommand::DataTable, "b"), Done(1));
    for (const char* Sql : {"SELECT a.Id, b.v FROM a JOIN b ON a.k = b.Id",
                            "SELECT DISTINCT b.Id FROM a JOIN b ON a.k = b.Id", "SELECT MAX(Id) FROM a",
                            "SELECT COUNT(*) FROM b", "SELECT k, COUNT(*) FROM a GROUP BY k",
                            "SELECT a.Id FROM a JOIN b ON a.k = b.Id WHERE a.Id > 1990",
                            "SELECT a.Id, b.v FROM a, b WHERE a.k = b.Id ORDER BY b.v, a.Id DESC"}) {
        SCOPED_TRACE(Sql);
        rezezo::sql::TDataQuery& Q = Verified(Sql);
        rezezo::TDataCursor* Result = nullptr;
        EXPECT_TRUE(Q.ExecuteStatement(Result));
        for (const std::uint32_t Table : {0u, 1u}) {
            EXPECT_NE(Peer->Do(TLockCommand::DataWriteLock, Table).Kind, 'E') << "table " << Table;
            EXPECT_EQ(Peer->Do(TLockCommand::DataWriteUnlock, Table), Done());
        }
    }
}

// A writer that tries as often as this engine's own writers do.
class SourceReadBatchWriter : public SourceReadBatch {
protected:
    SourceReadBatchWriter() {
        PeerRetries = 2000;
        PeerWait = rezezo::Engine().TableWriteLockWaitTime;
    }
};

TEST_F(SourceReadBatchWriter, AWriterCommitsWithinABatchOfARunningSelect) {
    // The reader works a little on every row, as an application does; the
    // peer changes a row well ahead of it, three times, each one record
    // written outside a transaction. Counted in the reader's rows, each
    // write waits at most one batch, lands while the SELECT runs, and the
    // rows after it show it.
    ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Open, 0, 0, "a"), Done(0));
    rezezo::sql::TDataQuery& Q = Verified("SELECT Id, v FROM a");
    std::atomic<int> Read{0};
    std::atomic<bool> Finished{false};
    std::vector<std::pair<std::int64_t, std::int64_t>> Got;
    std::string Error;
    std::thread Reader([&] {
        try {
            Q.ResetFilters();
            Q.PrepareCandidateRows();
            rezezo::sql::TSourceTable& Table = *Q.GetFirstSourceTable();
            Q.ForEachCandidate([&] {
                Got.emplace_back(korvex::testing::IntField(*Table.Cursor(), *Table.RecordBuffer, "Id").value_or(-1),
                                 korvex::testing::IntField(*Table.Cursor(), *Table.RecordBuffer, "v").value_or(-1));
                ++Read;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                return true;
            });
        } catch (const std::exception& E) {
            Error = E.what();
        }
        Finished = true;
    });
    struct TWrite {
        int Before, After, Row;
    };
    std::vector<TWrite> Writes;
    constexpr int Batch = int(rezezo::sql::TSourceReadBatch::BatchRows);
    while (Read < 200 && !Finished) std::this_thread::yield();
    // The thread is joined on every path: the checks that stop the test
    // come after.
    for (int Round = 1; Round <= 3 && !Finished && !HasFailure(); ++Round) {
        TWrite W{Read, 0, 0};
        W.Row = std::max(W.Before + 2 * Batch + 100, Writes.empty() ? 0 : Writes.back().Row + 1);
        EXPECT_EQ(CursorDo(*Peer, TCursorCommand::GotoRecNo, 0, std::uint32_t(W.Row)).Kind, '1');
        EXPECT_EQ(CursorDo(*Peer, TCursorCommand::GetRecord, 0, 1), Done(0));
        EXPECT_EQ(CursorDo(*Peer, TCursorCommand::SetFields, 0, 0, "v=" + std::to_string(Round)), Done(0));
        W.Before = Read;
        EXPECT_EQ(CursorDo(*Peer, TCursorCommand::Modify, 0), Done()) << "round " << Round;
        W.After = Read;
        EXPECT_LE(W.After - W.Before, Batch) << "round " << Round << " waited from row " << W.Before << " to row "
                                             << W.After;
        Writes.push_back(W);
    }
    Reader.join();
    ASSERT_EQ(Error, "");
    ASSERT_EQ(Got.size(), std::size_t(Rows));
    EXPECT_EQ(Writes.size(), 3u);
    // Each write came before the reader reached its row.
    for (std::size_t i = 0; i < Writes.size(); ++i)
        EXPECT_EQ(Got[std::size_t(Writes[i].Row - 1)],
                  std::make_pair(std::int64_t(Writes[i].Row), std::int64_t(i + 1)));
}

}  // namespace
