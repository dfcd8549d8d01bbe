// INSERT, UPDATE and DELETE: target columns and values verified, rows
// stored, changed and deleted through the target's cursor, and the
// statement's own transaction with its interval commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/child_process_testsupport.h"

namespace {

using korvex::testing::CursorDo;
using korvex::testing::CursorField;
using korvex::testing::TCursorCommand;
using korvex::testing::CursorIndex;
using rezezo::sql::TDataQuery;

// Aborts the loop once the percent reaches AbortAt (0: never).
struct TChangeProgress {
    int AbortAt = 0;
    // Each report is logged before the abort test, so the percent that triggers the abort is
    // itself the last entry here.
    std::vector<int> Percents;
};
// Abort is only ever set to true here and otherwise left as the caller passed it. With AbortAt 50
// and reports at 25 and 50, the first passes and the second stops the loop.
void ChangeProgress(void* Data, std::uint16_t Percent, bool& Abort) {
    auto& Log = *static_cast<TChangeProgress*>(Data);
    Log.Percents.push_back(Percent);
    if (Log.AbortAt != 0 && Percent >= Log.AbortAt) Abort = true;
}

// A table's first record, read through a cursor of its own.
struct TFirstRecord {
    // The record buffer is made from the cursor only after OpenCursor. On an empty table Found
    // stays false and the buffer holds no row, so tests check Found before reading fields.
    TFirstRecord(rezezo::TDataDirectory& Directory, const std::string& Table) : Cursor(Directory, false) {
        Cursor.SetTableName(Table);
        Cursor.OpenCursor();
        Record = korvex::testing::NewRecordBuffer(Cursor);
        Cursor.SetToBegin();
        Found = Cursor.GetNextRecord(Record->Data.get()) == 0;
    }
    // Declared before Record, so the buffer is destroyed first and the cursor it was made for
    // last.
    rezezo::TDataCursor Cursor;
    std::unique_ptr<rezezo::TRecord> Record;
    bool Found = false;
};

// Fixture for the data change tests: small tables t and u, runners that verify and execute one
// statement, and readers that look at the outcome through separate cursors or a separate process.
// The query that ran stays in Statement until the next one is verified or a test resets it, so
// results can still be read from it after an error.
class DataChange : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // The rows leave d and s null, and b starts at 0 so that a changed b is easy to count.
        korvex::testing::TSqlTableSpec T;
        T.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "a", rezezo::TypeInteger),
                    CursorField(3, "b", rezezo::TypeInteger), CursorField(4, "d", rezezo::TypeDate),
                    CursorField(5, "s", rezezo::TypeString, 0, 10)};
        T.Indexes = {CursorIndex("", {1})};
        T.Rows = {"Id=1;a=10;b=0", "Id=2;a=20;b=0", "Id=3;a=30;b=0"};
        korvex::testing::MakeSqlTable(*Own, "t", T);
        korvex::testing::TSqlTableSpec U;
        U.Fields = {CursorField(1, "k", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger)};
        // The keys are chosen for the joins with t: k=1 matches record 1 twice, k=2 matches record
        // 2 once, and k=9 matches nothing. Record 3 of t has no partner.
        U.Rows = {"k=1;v=1", "k=1;v=2", "k=2;v=5", "k=9;v=7"};
        korvex::testing::MakeSqlTable(*Own, "u", U);
    }
    void TearDown() override {
        // The buffer size belongs to the engine object, which outlives a test.
        // ComputedIntervalBelowOneCommitsEveryRow lowers it to 1, and without this reset later
        // tests would compute their commit intervals from that value.
        rezezo::Engine().MaxTableDataBufferSize = 32768;
    }

    // Parsed, verified and executed; the rows affected.
    std::int32_t Run(const std::string& Text, TChangeProgress* Progress = nullptr) {
        TDataQuery& Q = Verified(Text);
        // The callback goes to the statement just verified, so it has to be set after Verified and
        // before ExecuteStatement.
        if (Progress) Statement->SetQueryProgressCallback(Progress, &ChangeProgress);
        rezezo::TDataCursor* Result = nullptr;
        // An aborted loop is not an error: the tests that abort come through here too and expect
        // true, with RowsAffected telling how much was kept.
        EXPECT_TRUE(Q.ExecuteStatement(Result)) << Text;
        return Q.RowsAffected;
    }
    rezezo::EREZEZOEngineError RunError(const std::string& Text) {
        // When the statement throws, Run never returns its count. Tests that need it read
        // Statement->Query().RowsAffected afterwards, before running another statement.
        return korvex::testing::CatchEngineError([&] { Run(Text); });
    }

    // Each record's integer columns in physical order, "Id:a:b", nulls as "-".
    std::vector<std::string> Rows(const std::string& Table, std::initializer_list<const char*> Columns) {
        rezezo::TDataCursor Cursor(*Own, false);
        Cursor.SetTableName(Table);
        Cursor.OpenCursor();
        // Without an active index the scan follows physical order, so expected lists do not depend
        // on key values that a statement has changed.
        Cursor.SetActiveIndex(rezezo::TDataCursor::NoIndex);
        auto Record = korvex::testing::NewRecordBuffer(Cursor);
        std::vector<std::string> Out;
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Record->Data.get()) == 0) {
            std::string Row;
            for (const char* Column : Columns) {
                const std::optional<std::int64_t> Value = korvex::testing::IntField(Cursor, *Record, Column);
                // An empty Row can only mean the first column, because even a null adds a
                // character. Values 1, 11 and null become "1:11:-".
                if (!Row.empty()) Row += ":";
                Row += Value ? std::to_string(*Value) : "-";
            }
            Out.push_back(Row);
        }
        return Out;
    }

    // n records Id 1..n with a = Id (the last LastA when given) and b = 0,
    // a unique index on a.
    void MakeNumbered(const std::string& Name, int Count, int LastA = 0) {
        korvex::testing::TSqlTableSpec N;
        N.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "a", rezezo::TypeInteger),
                    CursorField(3, "b", rezezo::TypeInteger)};
        // The index on a is what makes a shifted value collide. With Count 2000 and LastA 11500,
        // adding 10000 to each a fails at record 1500, as 1500 + 10000 is already held by record
        // 2000.
        N.Indexes = {CursorIndex("", {1}), CursorIndex("ByA", {2})};
        for (int i = 1; i <= Count; ++i)
            N.Rows.push_back("Id=" + std::to_string(i) + ";a=" + std::to_string(i == Count && LastA ? LastA : i) +
                             ";b=0");
        korvex::testing::MakeSqlTable(*Own, Name, N);
    }
    // Count records Id 1..Count with b = 0, of 96 bytes: records are laid
    // out in steps of 8 bytes, and 96 is the nearest to 100.
    void MakeWide(const std::string& Name, int Count) {
        korvex::testing::TSqlTableSpec H;
        H.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "b", rezezo::TypeInteger),
                    CursorField(3, "s", rezezo::TypeString, 0, 56)};
        H.Indexes = {CursorIndex("", {1})};
        for (int i = 1; i <= Count; ++i) H.Rows.push_back("Id=" + std::to_string(i) + ";b=0");
        korvex::testing::MakeSqlTable(*Own, Name, H);
        rezezo::TDataCursor Cursor(*Own, false);
        Cursor.SetTableName(Name);
        Cursor.OpenCursor();
        // The default interval is computed from the record size, so the counts expected in
        // DefaultIntervalsAreWhatAPeerFindsAtEachPause hold only for 96 bytes. A change to the
        // fields above must keep this size.
        ASSERT_EQ(Cursor.GetRecordSize(), 96);
    }
    // Records of Table whose b is not 0, as a new process finds them.
    std::uint32_t PeerChanged(const std::string& Table) {
        // Counting in another process shows what reached the table's files, not what this session
        // still holds in its own buffers. Callers reset Statement first, so no query of theirs is
        // alive while the peer reads.
        korvex::testing::TLockPeer Peer(Dir.path().string(), 3, 10, &korvex::testing::MakeCursorExtension);
        EXPECT_EQ(CursorDo(Peer, TCursorCommand::Open, 0, 0, Table), korvex::testing::Done(0));
        const korvex::testing::TLockReply Count = CursorDo(Peer, TCursorCommand::CountNonZero, 0, 0, "b");
        EXPECT_EQ(Count.Kind, '1') << korvex::testing::Describe(Count);
        EXPECT_EQ(Peer.Quit(), 0);
        return Count.Value;
    }
    // Records of Table whose b is not 0.
    int Changed(const std::string& Table) {
        // Compares text, so a null b, which Rows writes as "-", would count as changed. The tables
        // counted here start with b = 0.
        int Count = 0;
        for (const std::string& Row : Rows(Table, {"b"}))
            if (Row != "0") ++Count;
        return Count;
    }
};

TEST_F(DataChange, VerificationRefusesWithTheStatementsMessageAndPlace) {
    // The expected texts are searched for as parts of the message, so an entry may give only the
    // position. A count mismatch is placed at VALUES (column 15) when no columns are listed, and
    // at the last listed column otherwise: a at column 20, b at column 23. A value that does not
    // convert is placed at the value itself, column 34.
    const struct {
        const char* Text;
        const char* Expected;
    } Cases[] = {
        {"INSERT INTO t VALUES (4, 1)",
         "The number of columns must match match the number of values in INSERT SQL statement at line 1, column 15"},
        {"INSERT INTO t (Id, a) VALUES (4, 1, 2)",
         "The number of columns must match match the number of values in INSERT SQL statement at line 1, column 20"},
        {"INSERT INTO t (Id, a, b) VALUES (4, 1)",
         "The number of columns must match match the number of values in INSERT SQL statement at line 1, column 23"},
        {"UPDATE t SET u.v = 1 FROM t INNER JOIN u ON t.Id = u.k",
         "Only columns from the table being updated can be assigned a value in UPDATE SQL statement at line 1, "
         "column 14"},
        {"UPDATE t SET zz = 1", "Expected column name but instead found zz in UPDATE SQL statement at line 1, column 14"},
        {"INSERT INTO t (u.a) VALUES (1)",
         "Expected column name but instead found u.a in INSERT SQL statement at line 1, column 16"},
        {"INSERT INTO t (Id, d) VALUES (4, '2024-13-01')", "line 1, column 34"},
        {"INSERT INTO t (Id, a) VALUES (4, 'abc')", "line 1, column 34"},
        {"UPDATE t SET a = 1 FROM t RIGHT OUTER JOIN u ON t.Id = u.k",
         "u table cannot be the target of a RIGHT OUTER JOIN in UPDATE SQL statement"},
        {"DELETE FROM t RIGHT OUTER JOIN u ON t.Id = u.k",
         "u table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement at line 1, column 32"},
    };
    for (const auto& Case : Cases) {
        const std::string Message = VerifyMessage(Case.Text);
        EXPECT_NE(Message.find(Case.Expected), std::string::npos) << Case.Text << "\n" << Message;
    }
    // Run as a client runs it, the refused DELETE leaves every row.
    EXPECT_NE(RunError("DELETE FROM t RIGHT OUTER JOIN u ON t.Id = u.k").ErrorCode, 0);
    // The count must still be the three rows of SetUp; a refusal that came only after some
    // deletions would show here.
    EXPECT_EQ(Rows("t", {"Id"}).size(), 3u);
}

TEST_F(DataChange, InsertValuesStoresConvertedValuesAndRefusesWithoutInserting) {
    EXPECT_EQ(Run("INSERT INTO t VALUES (4, 40, 2, '2024-03-01', 'abc')"), 1);
    // Values follow the listed order, not the table's: 50 goes to a and 5 to Id. The columns left
    // out are stored as null, which reads back as "5:50:-:-".
    EXPECT_EQ(Run("INSERT INTO t (a, Id) VALUES (50, 5)"), 1);
    // The date column is read as an integer too. The years 1 to 2023 hold 738885 days, and 31 + 29
    // + 1 more reach 2024-03-01, giving 738946.
    const auto After = Rows("t", {"Id", "a", "b", "d"});
    ASSERT_EQ(After.size(), 5u);
    // 2024-03-01 as a day number from 0001-01-01 as day 1.
    EXPECT_EQ(After[3], "4:40:2:738946");
    EXPECT_EQ(After[4], "5:50:-:-");

    // A column in VALUES is unbound: the evaluator's coded error, no row.
    const auto Unbound = RunError("INSERT INTO t (Id, a) VALUES (6, a)");
    EXPECT_EQ(Unbound.ErrorCode, 11949) << Unbound.what();
    // A duplicate key: the row is refused whole.
    EXPECT_NE(RunError("INSERT INTO t (Id, a) VALUES (1, 99)").ErrorCode, 0);
    // Still the five rows from before the two refused statements.
    EXPECT_EQ(Rows("t", {"Id"}).size(), 5u);
}

TEST_F(DataChange, UpdateSeesEarlierAssignmentsAndJoinsChangeOncePerRow) {
    // Assignments run from left to right on the same record buffer, so b = a reads the a just
    // assigned: record 1 gets a = 10 + 1 = 11 and then b = 11, not 10.
    EXPECT_EQ(Run("UPDATE t SET a = a + 1, b = a WHERE Id < 3"), 2);
    EXPECT_EQ(Rows("t", {"Id", "a", "b"}), (std::vector<std::string>{"1:11:11", "2:21:21", "3:30:0"}));

    // Once per accepted combined row: record 1 gets both of its u rows.
    EXPECT_EQ(Run("UPDATE t SET b = b + u.v FROM t INNER JOIN u ON t.Id = u.k"), 3);
    // Record 1 goes from 11 to 12 and then to 14 through v=1 and v=2, so its second change builds
    // on the first. Record 2 becomes 21 + 5 = 26, and record 3 has no partner and keeps 0.
    // RowsAffected is 3 although only two records changed.
    EXPECT_EQ(Rows("t", {"Id", "b"}), (std::vector<std::string>{"1:14", "2:26", "3:0"}));

    // No matching row is a normal result with a count of 0, not an error.
    EXPECT_EQ(Run("UPDATE t SET s = 'x' WHERE Id = 99"), 0);
}

TEST_F(DataChange, DeleteWithJoinsDeletesEachRecordOnce) {
    // The join yields three combined rows, but record 1 is already gone when its second one comes
    // up. The count is therefore 2, where the UPDATE with the same join counts 3.
    EXPECT_EQ(Run("DELETE FROM t INNER JOIN u ON t.Id = u.k"), 2);
    EXPECT_EQ(Rows("t", {"Id"}), (std::vector<std::string>{"3"}));
    EXPECT_EQ(Run("DELETE FROM u WHERE v > 4"), 2);
    EXPECT_EQ(Rows("u", {"k", "v"}), (std::vector<std::string>{"1:1", "1:2"}));
}

TEST_F(DataChange, AbortedUpdateKeepsOnlyTheCommittedIntervals) {
    MakeNumbered("n", 100);
    // Ten steps over 100 records put a report at each tenth record, so one falls exactly on 50
    // percent.
    Sessions.session().SetProgressSteps(10);
    TChangeProgress Progress;
    Progress.AbortAt = 50;
    // The abort comes after record 50; intervals of 20 committed 40 of them.
    EXPECT_EQ(Run("UPDATE n SET b = 1 COMMIT INTERVAL 20", &Progress), 40);
    // Records 41 to 50 were changed after the second commit and are rolled back. RowsAffected
    // agrees with what was kept, not with what was tried.
    EXPECT_EQ(Changed("n"), 40);
    EXPECT_FALSE(Own->InTransaction);

    // COMMIT INTERVAL 0: nothing before the end, so an abort keeps nothing.
    const std::vector<std::string> Before = Rows("n", {"b"});
    TChangeProgress Again;
    Again.AbortAt = 50;
    EXPECT_EQ(Run("UPDATE n SET b = 2 COMMIT INTERVAL 0", &Again), 0);
    EXPECT_EQ(Rows("n", {"b"}), Before);
    EXPECT_EQ(Changed("n"), 40);
    for (const std::string& Row : Rows("n", {"b"})) EXPECT_NE(Row, "2");
}

TEST_F(DataChange, ComputedIntervalBelowOneCommitsEveryRow) {
    MakeNumbered("n", 30);
    // The default interval is twice this size divided by the record size in whole numbers, so it
    // comes out as 0 here. A computed 0 has to mean a commit after each row, unlike a written
    // COMMIT INTERVAL 0, which commits nothing before the end.
    rezezo::Engine().MaxTableDataBufferSize = 1;
    Sessions.session().SetProgressSteps(10);
    TChangeProgress Progress;
    Progress.AbortAt = 50;
    // round(15 / 30 * 100) = 50 comes after record 15 is changed.
    EXPECT_EQ(Run("UPDATE n SET b = 1", &Progress), 15);
    EXPECT_EQ(Changed("n"), 15);
}

TEST_F(DataChange, FailingUpdateKeepsWhatIntervalsCommitted) {
    // Record 1500's new a collides with record 2000's.
    MakeNumbered("n", 2000, 11500);
    // Records 1 to 1499 move to 10001 up to 11499 without trouble; record 1500 would need 11500.
    // Setting b as well lets Changed count the records that kept the update.
    const std::string Collide = "UPDATE n SET a = a + 10000, b = 1";
    // The interval is larger than the table, so no commit falls before the failure and the whole
    // statement is undone.
    auto Error = RunError(Collide + " COMMIT INTERVAL 5000");
    EXPECT_EQ(Error.ErrorCode, 9729) << Error.what();
    EXPECT_EQ(Changed("n"), 0);
    EXPECT_FALSE(Own->InTransaction);
    Statement.reset();
    EXPECT_EQ(PeerChanged("n"), 0u);

    // The first run left the table as it was, so the same statement fails at the same record
    // again.
    Error = RunError(Collide + " COMMIT INTERVAL 600");
    EXPECT_EQ(Error.ErrorCode, 9729) << Error.what();
    // Commits came after records 600 and 1200. Records 1201 to 1499 belonged to the third interval
    // and were rolled back, and the count was set back with them.
    EXPECT_EQ(Statement->Query().RowsAffected, 1200);
    EXPECT_EQ(Changed("n"), 1200);
    Statement.reset();
    EXPECT_EQ(PeerChanged("n"), 1200u);
    // The audit returns its findings as a list, and an empty one means that records and indexes
    // still agree after the partial rollback.
    EXPECT_EQ(korvex::testing::TableAudit::Check(*Own, "n"), std::vector<std::string>{});
}

TEST_F(DataChange, UpdateInsideTheUsersTransactionIsLeftToIt) {
    MakeNumbered("n", 2000, 11500);
    // Reads the bytes of each file in the directory whose name without extension is n, keyed by
    // file name. A file added or removed therefore shows up as a difference as well.
    const auto Files = [&] {
        std::map<std::string, std::string> Bytes;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.path()))
            if (Entry.path().stem() == "n") {
                std::ifstream In(Entry.path(), std::ios::binary);
                Bytes[Entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(In), {});
            }
        return Bytes;
    };
    const auto Before = Files();
    // Two empty maps would compare equal, so the later comparison proves something only if files
    // were found.
    ASSERT_FALSE(Before.empty());
    Run("START TRANSACTION");
    const auto Error = RunError("UPDATE n SET a = a + 10000, b = 1");
    EXPECT_EQ(Error.ErrorCode, 9729) << Error.what();
    // The statement did not open this transaction and so rolls nothing back. The 1499 rows changed
    // before the collision stay counted and pending until the user decides.
    EXPECT_EQ(Statement->Query().RowsAffected, 1499);
    EXPECT_TRUE(Own->InTransaction);
    Run("ROLLBACK");
    EXPECT_EQ(Changed("n"), 0);
    Statement.reset();
    EXPECT_EQ(PeerChanged("n"), 0u);
    // The rollback leaves the files byte for byte as they were before the transaction, not merely
    // the same rows.
    EXPECT_EQ(Files(), Before);

    // With an interval the commits inside the user's transaction stay.
    Run("START TRANSACTION");
    EXPECT_EQ(RunError("UPDATE n SET a = a + 10000, b = 1 COMMIT INTERVAL 600").ErrorCode, 9729);
    Run("ROLLBACK");
    // ROLLBACK can take back only what came after the last interval commit, records 1201 to 1499.
    // The two intervals of 600 are final even though the user opened the transaction.
    EXPECT_EQ(Changed("n"), 1200);
    Statement.reset();
    EXPECT_EQ(PeerChanged("n"), 1200u);

    Run("START TRANSACTION");
    // A statement that succeeds must not commit the user's transaction either: the three changed
    // rows go back to 0 with the ROLLBACK.
    EXPECT_EQ(Run("UPDATE t SET b = 7"), 3);
    Run("ROLLBACK");
    EXPECT_EQ(Rows("t", {"b"}), (std::vector<std::string>{"0", "0", "0"}));
}

TEST_F(DataChange, FailingWriteLeavesTheRecordUnlocked) {
    // The second value takes record 3's key: the write fails after b was set.
    const auto Error = RunError("UPDATE t SET b = 5, Id = 3 WHERE Id = 2");
    EXPECT_EQ(Error.ErrorCode, 9729) << Error.what();
    // The row is written as a whole, so the b = 5 that was assigned before the failing key is not
    // stored either.
    EXPECT_EQ(Rows("t", {"Id", "a", "b"}), (std::vector<std::string>{"1:10:0", "2:20:0", "3:30:0"}));
    // Another process edits the record at once.
    Statement.reset();
    korvex::testing::TLockPeer Peer(Dir.path().string(), 1, 10, &korvex::testing::MakeCursorExtension);
    // The steps from here to Modify are asserted, not just expected, because each one works on the
    // state the one before it left in the peer's cursor.
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Open, 0, 0, "t"), korvex::testing::Done(0));
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::GotoRecNo, 0, 2).Kind, '1');
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::GetRecord, 0, 1), korvex::testing::Done(0));
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::SetFields, 0, 0, "b=9"), korvex::testing::Done(0));
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Modify, 0), korvex::testing::Done(0));
    EXPECT_EQ(Peer.Quit(), 0);
    // Rows opens a new cursor here, so this reads the table after the peer's change: the 9 comes
    // from the other process, and the failed statement's 5 never shows.
    EXPECT_EQ(Rows("t", {"Id", "b"})[1], "2:9");
}

}  // namespace

namespace {

TEST_F(DataChange, InsertSelectCopiesALiveSourceAndKeepsCommittedRowsOnAbort) {
    korvex::testing::TSqlTableSpec W;
    W.Fields = {CursorField(1, "k", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger)};
    W.Rows = {"k=11;v=1", "k=12;v=1", "k=15;v=2", "k=17;v=9"};
    korvex::testing::MakeSqlTable(*Own, "w", W);
    // The same specification without rows makes x an empty table with the columns of w.
    W.Rows.clear();
    korvex::testing::MakeSqlTable(*Own, "x", W);

    EXPECT_EQ(Run("INSERT INTO t (Id, a) SELECT k, v FROM w"), 4);
    EXPECT_EQ(Rows("t", {"Id", "a"}),
              (std::vector<std::string>{"1:10", "2:20", "3:30", "11:1", "12:1", "15:2", "17:9"}));

    // Progress per row read: 25 passes, 50 aborts before the second row.
    Sessions.session().SetProgressSteps(10);
    TChangeProgress Progress;
    Progress.AbortAt = 50;
    // Four source rows put 25 percent between reports. The first row is inserted and committed by
    // the interval of 1, then the report for the second row aborts before that row is stored.
    EXPECT_EQ(Run("INSERT INTO x SELECT k, v FROM w COMMIT INTERVAL 1", &Progress), 1);
    EXPECT_EQ(Progress.Percents, (std::vector<int>{25, 50}));
    EXPECT_EQ(Rows("x", {"k"}), (std::vector<std::string>{"11"}));
    TChangeProgress Again;
    Again.AbortAt = 50;
    // Without the clause no commit falls before the abort at the second row, so the first one is
    // rolled back and x keeps only its earlier record.
    EXPECT_EQ(Run("INSERT INTO x SELECT k, v FROM w", &Again), 0);
    EXPECT_EQ(Rows("x", {"k"}).size(), 1u);

    // A computed column makes the source canned.
    EXPECT_EQ(Run("INSERT INTO x SELECT k + 100, v FROM w"), 4);
    EXPECT_FALSE(Statement->Query().SubQueries.front()->LiveResult);
    // The record 11 left by the aborted run is still there, followed by the four copies with k
    // raised by 100.
    EXPECT_EQ(Rows("x", {"k"}), (std::vector<std::string>{"11", "111", "112", "115", "117"}));
}

TEST_F(DataChange, UpdateThroughASubQueryOnItsOwnTarget) {
    // The subquery reads the same table the UPDATE is writing. Only records 2 and 3 have a above
    // 10, and b is raised once in each.
    EXPECT_EQ(Run("UPDATE t SET b = b + 1 WHERE Id IN (SELECT Id FROM t WHERE a > 10)"), 2);
    EXPECT_EQ(Rows("t", {"Id", "b"}), (std::vector<std::string>{"1:0", "2:1", "3:1"}));
    // Change detection is suspended only while the statement runs.
    EXPECT_FALSE(Statement->Query().SourceTables.front()->Cursor()->Options.ChangeDetectionSuspended);
}

TEST_F(DataChange, MemoValuesAreReplacedAndNullEmptiesThem) {
    korvex::testing::TSqlTableSpec M;
    M.Fields = {CursorField(1, "Id", rezezo::TypeInteger),
                CursorField(2, "m", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    M.Indexes = {CursorIndex("", {1})};
    M.Rows = {"Id=1"};
    korvex::testing::MakeSqlTable(*Own, "m", M);
    // Returns the text and the BLOB size of record 1, reading the two separately. Size starts at
    // -1, so a size that OpenBlob failed to set cannot pass for an empty memo.
    const auto Memo = [&] {
        TFirstRecord First(*Own, "m");
        EXPECT_TRUE(First.Found);
        std::int32_t Size = -1;
        First.Cursor.OpenBlob(2, *First.Record, rezezo::BlobModeRead, true, false, Size);
        First.Cursor.FreeBlob(2, *First.Record, true);
        return std::make_pair(korvex::testing::TextField(First.Cursor, *First.Record, "m"), Size);
    };
    EXPECT_EQ(Run("INSERT INTO m VALUES (2, 'first')"), 1);
    EXPECT_EQ(Run("UPDATE m SET m = 'a longer text' WHERE Id = 1"), 1);

    EXPECT_EQ(Memo(), std::make_pair(std::string("a longer text"), 13));
    // Going from 13 characters to 5 shows that the old tail is dropped: both the size and the text
    // must shrink.
    EXPECT_EQ(Run("UPDATE m SET m = 'short' WHERE Id = 1"), 1);
    EXPECT_EQ(Memo(), std::make_pair(std::string("short"), 5));
    EXPECT_EQ(Run("UPDATE m SET m = NULL WHERE Id = 1"), 1);
    EXPECT_EQ(Memo().second, 0);
    Statement.reset();
    rezezo::TDataCursor Cursor(*Own, false);
    Cursor.SetTableName("m");
    Cursor.OpenCursor();
    // After growing, shrinking and emptying the memo the chains of BLOB blocks must still be
    // consistent. The checker returns its findings, and none are expected.
    EXPECT_EQ(korvex::testing::BlobChainChecker::Check(Cursor), std::vector<std::string>{});
}

// Graphic values are bytes: zeros are kept, a shorter value truncates, and
// NULL empties the BLOB.
TEST_F(DataChange, GraphicValuesAreCopiedWholeAndTruncated) {
    korvex::testing::TSqlTableSpec G;
    G.Fields = {CursorField(1, "Id", rezezo::TypeInteger),
                CursorField(2, "p", rezezo::TypeBLOB, rezezo::SubTypeGraphic),
                CursorField(3, "q", rezezo::TypeBLOB, rezezo::SubTypeGraphic)};
    G.Indexes = {CursorIndex("", {1})};
    G.Rows = {"Id=1", "Id=2"};
    korvex::testing::MakeSqlTable(*Own, "g", G);
    // Column FieldNo of the record Id (in Id order) as bytes, or set to them.
    const auto Graphic = [&](int Id, int FieldNo, const std::string* Put) {
        // Each call works through a cursor of its own, so it reads what was stored and not the
        // buffer of an earlier call. Put decides the direction: null reads the column and returns
        // its bytes, anything else replaces them.
        rezezo::TDataCursor Cursor(*Own, false);
        Cursor.SetTableName("g");
        Cursor.OpenCursor();
        auto Record = korvex::testing::NewRecordBuffer(Cursor);
        Cursor.SetToBegin();
        // Id is really a position in key order, as the loop steps that many records. The record
        // with Id 11 inserted later is therefore read as number 3.
        for (int i = 0; i < Id; ++i) EXPECT_EQ(Cursor.GetNextRecord(Record->Data.get()), 0);
        std::int32_t Size = 0;
        if (Put) {
            Cursor.GetCurRecord(*Record, true);
            Cursor.OpenBlob(FieldNo, *Record, rezezo::BlobModeReadWrite, true, false, Size);
            // Emptying the BLOB before writing keeps the end of a longer old value from surviving
            // behind a shorter new one.
            Cursor.TruncateBlob(FieldNo, *Record, 0, true);
            Cursor.PutBlob(FieldNo, *Record, 0, Put->data(), std::int32_t(Put->size()), true);
            Cursor.ModifyRecord(*Record, true, true, false);
            return std::string();
        }
        Cursor.OpenBlob(FieldNo, *Record, rezezo::BlobModeRead, true, false, Size);
        std::string Bytes(std::size_t(Size), '\0');
        std::int32_t Copied = 0;
        Cursor.GetBlob(FieldNo, *Record, 0, Bytes.data(), Size, Copied, true);
        Cursor.FreeBlob(FieldNo, *Record, true);
        // Cut to the bytes actually copied, so a short read makes the comparison fail instead of
        // being padded with zeros.
        Bytes.resize(std::size_t(Copied));
        return Bytes;
    };
    std::string Long(1300, '\0'), Short(40, '\0');
    // The pattern wraps at 256, for example 37 * 7 = 259 gives 3, and it holds zero bytes at 0,
    // 256, 512 and so on. Code that treated the value as text ending at a zero would lose data.
    for (std::size_t i = 0; i < Long.size(); ++i) Long[i] = char(i * 7 % 256);
    // One 0xFF followed by two zeros, repeated, which ends in 0xFF because 39 divides by 3.
    for (std::size_t i = 0; i < Short.size(); ++i) Short[i] = char(i % 3 ? 0 : 0xFF);
    Graphic(1, 3, &Long);
    Graphic(2, 3, &Short);

    EXPECT_EQ(Run("UPDATE g SET p = q"), 2);
    EXPECT_EQ(Graphic(1, 2, nullptr), Long);
    EXPECT_EQ(Graphic(2, 2, nullptr), Short);
    Graphic(1, 3, &Short);
    // Column p of record 1 still holds the 1300 bytes, so this copy of 40 bytes has to truncate
    // it.
    EXPECT_EQ(Run("UPDATE g SET p = q WHERE Id = 1"), 1);
    EXPECT_EQ(Graphic(1, 2, nullptr), Short);
    EXPECT_EQ(Run("INSERT INTO g (Id, p) SELECT Id + 10, p FROM g WHERE Id = 1"), 1);
    EXPECT_EQ(Graphic(3, 2, nullptr), Short);
    EXPECT_EQ(Run("UPDATE g SET p = NULL WHERE Id = 1"), 1);
    EXPECT_EQ(Graphic(1, 2, nullptr), "");
    Statement.reset();
    rezezo::TDataCursor Cursor(*Own, false);
    Cursor.SetTableName("g");
    Cursor.OpenCursor();
    EXPECT_EQ(korvex::testing::BlobChainChecker::Check(Cursor), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST_F(DataChange, InsertSelectReadsACannedResultOfItsOwnTarget) {
    // The source has to be complete before the first insert. Read live, the new record 102 would
    // itself satisfy Id > 1 and be copied again.
    EXPECT_EQ(Run("INSERT INTO t (Id, a, s) SELECT Id + 100, a * 2, 'copy' FROM t WHERE Id > 1"), 2);
    EXPECT_FALSE(Statement->Query().SubQueries.front()->LiveResult);
    EXPECT_EQ(Rows("t", {"Id", "a"}), (std::vector<std::string>{"1:10", "2:20", "3:30", "102:40", "103:60"}));
}

TEST_F(DataChange, AValueThatDoesNotConvertIsRefusedAndStoresNothing) {
    // Verification refuses such a value; the executor's guard meets one
    // only when a value changes type after it, as a parameter may.
    TDataQuery& Q = Verified("UPDATE t SET b = 5, a = 7 WHERE Id = 2");
    // Index 1 is the second assignment, a = 7. Changing its token after verification puts a string
    // where the executor expects an integer.
    rezezo::TExpToken& Value = *Q.UpdateValues[1]->Expression;
    Value.DataType = rezezo::TypeString;
    // Four bytes are the three letters and the terminating zero that the copy below takes along.
    Value.SetValueSize(4);
    std::memcpy(Value.Value(), "abc", 4);
    rezezo::TDataCursor* Result = nullptr;
    // Executed directly and not through Run, which would verify the text afresh and lose the
    // altered token.
    const auto Error = korvex::testing::CatchEngineError([&] { Q.ExecuteStatement(Result); });
    EXPECT_EQ(Error.ErrorCode, 11950) << Error.what();
    EXPECT_NE(std::string(Error.what()).find(
                  "Internal error: type mismatch between column a and constant value a in UPDATE statement"),
              std::string::npos)
        << Error.what();
    // The first assignment, b = 5, had already been made when a was refused, and it must not reach
    // the table.
    EXPECT_EQ(Rows("t", {"Id", "a", "b"}), (std::vector<std::string>{"1:10:0", "2:20:0", "3:30:0"}));
    EXPECT_FALSE(Own->InTransaction);
}

}  // namespace

namespace {

void CountChangeTrigger(void* Data, std::uint8_t Kind, rezezo::TDataSession*, rezezo::TDataDirectory*,
                        rezezo::TDataCursor*, std::int32_t, rezezo::TRecord&, rezezo::TRecord&) {
    // A missing kind starts at 0 in the map, so the first call makes it 1.
    ++(*static_cast<std::map<int, int>*>(Data))[Kind];
}

TEST_F(DataChange, EachChangedRowFiresItsBeforeAndAfterTriggersOnce) {
    std::map<int, int> Calls;
    // The hook is set on the engine and points at the local map, so it is cleared again before the
    // test ends and the map goes away.
    rezezo::Engine().SetTriggerHook(&Calls, CountChangeTrigger);
    Run("INSERT INTO t (Id) VALUES (4)");
    Run("UPDATE t SET b = 1 WHERE Id > 1");
    Run("DELETE FROM t WHERE Id < 3");
    rezezo::Engine().SetTriggerHook(nullptr, nullptr);
    // The UPDATE reaches records 2, 3 and 4, the new one included, and the DELETE records 1 and 2.
    // Comparing whole maps also fails on a trigger of any other kind.
    EXPECT_EQ(Calls, (std::map<int, int>{{rezezo::TriggerBeforeInsert, 1},
                                         {rezezo::TriggerAfterInsert, 1},
                                         {rezezo::TriggerBeforeUpdate, 3},
                                         {rezezo::TriggerAfterUpdate, 3},
                                         {rezezo::TriggerBeforeDelete, 2},
                                         {rezezo::TriggerAfterDelete, 2}}));
}

}  // namespace

namespace {

// Runs At on every progress report.
struct TPauses {
    // Must hold a function before the statement runs, as calling an empty std::function throws.
    std::function<void(std::uint16_t Percent)> At;
};
// Leaves the abort flag alone, so a pause only interrupts the statement and never ends it.
void PausedProgress(void* Data, std::uint16_t Percent, bool&) { static_cast<TPauses*>(Data)->At(Percent); }

// 32,768 x 2 div 96 = 682 records to an interval by default.
TEST_F(DataChange, DefaultIntervalsAreWhatAPeerFindsAtEachPause) {
    MakeWide("h", 5000);
    Statement.reset();
    korvex::testing::TLockPeer Peer(Dir.path().string(), 3, 10, &korvex::testing::MakeCursorExtension);
    ASSERT_EQ(CursorDo(Peer, TCursorCommand::Open, 0, 0, "h"), korvex::testing::Done(0));
    Sessions.session().SetProgressSteps(5);
    std::vector<std::uint16_t> Percents;
    std::vector<std::uint32_t> Seen;
    // Runs inside the UPDATE, while its current interval is still uncommitted. What the peer
    // counts here is therefore exactly what other processes can see at that moment.
    TPauses Pauses{[&](std::uint16_t Percent) {
        // Another process's changes reach a session that is not strict on
        // its refresh.
        EXPECT_EQ(CursorDo(Peer, TCursorCommand::Refresh, 0), korvex::testing::Done(0));
        const korvex::testing::TLockReply Count = CursorDo(Peer, TCursorCommand::CountNonZero, 0, 0, "b");
        EXPECT_EQ(Count.Kind, '1') << korvex::testing::Describe(Count);
        Percents.push_back(Percent);
        Seen.push_back(Count.Value);
    }};
    TDataQuery& Q = Verified("UPDATE h SET b = 1");
    Statement->SetQueryProgressCallback(&Pauses, &PausedProgress);
    rezezo::TDataCursor* Result = nullptr;
    EXPECT_TRUE(Q.ExecuteStatement(Result));
    EXPECT_EQ(Q.RowsAffected, 5000);
    // At each pause the intervals committed so far, none of the rows
    // changed since, and more at each pause.
    std::vector<std::uint32_t> Expected;
    // One percent is 50 records, and the integer division keeps whole intervals only. The reports
    // come at 1000, 2000, 3000, 4000 and 5000 records, which gives 682, 1364, 2728, 3410 and 4774.
    for (std::uint16_t Percent : Percents) Expected.push_back(std::uint32_t(Percent) * 50 / 682 * 682);
    EXPECT_EQ(Seen, Expected);
    EXPECT_EQ(Percents, (std::vector<std::uint16_t>{20, 40, 60, 80, 100}));
    // The last report still lacks the final 226 rows, since 4774 + 226 = 5000. They are committed
    // at the end of the statement, so the peer refreshes once more before counting.
    EXPECT_EQ(CursorDo(Peer, TCursorCommand::Refresh, 0), korvex::testing::Done(0));
    EXPECT_EQ(CursorDo(Peer, TCursorCommand::CountNonZero, 0, 0, "b"), korvex::testing::Done(5000));
    EXPECT_EQ(Peer.Quit(), 0);

    // An abort at the report of record 3,000 keeps the four intervals
    // before it.
    TChangeProgress Abort;
    Abort.AbortAt = 50;
    // Five steps report at 20, 40 and 60 percent, so the limit of 50 is first reached at 60, which
    // is record 3000. Four intervals of 682 are committed by then.
    EXPECT_EQ(Run("UPDATE h SET b = 0", &Abort), 2728);
    // This statement sets b back to 0, so the records still not 0 are those it did not keep.
    EXPECT_EQ(Changed("h"), 5000 - 2728);
}

// A process killed in the middle of an UPDATE leaves the intervals it
// committed, whole, and nothing of the one it was in.
TEST_F(DataChange, AKilledUpdateLeavesExactlyItsCommittedIntervals) {
    MakeWide("k", 3000);
    Statement.reset();
    const std::string Path = Dir.path().string();
    korvex::testing::ChildProcess Child([&](korvex::testing::ChildProcess& Self) {
        // The child waits for the parent's word before it opens anything.
        Self.Listen();
        try {
            rezezo::TDataSession* Session = nullptr;
            rezezo::Engine().CreateSession(Session);
            // A hundred steps over 3000 records give a report about every 30 records, close enough
            // together that one falls early in the third interval.
            Session->SetProgressSteps(100);
            rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Killed", Path});
            // Held at the first report after the second interval commit.
            rezezo::sql::TQueryStatement* Running = nullptr;
            TPauses Hold{[&](std::uint16_t) {
                // Running is null until Configure has stored the statement. Earlier reports return
                // at once, and the first one with 2000 rows or more counted holds the update.
                if (!Running || Running->Query().RowsAffected < 2000) return;
                Self.Say('h');
                // Blocks inside the running UPDATE after telling the parent, so the kill arrives
                // while the third interval is open.
                Self.Listen();
            }};
            korvex::testing::TRunOptions Options;
            Options.Configure = [&](rezezo::sql::TQueryStatement& Statement) {
                Running = &Statement;
                Statement.SetQueryProgressCallback(&Hold, &PausedProgress);
            };
            korvex::testing::RunStatement(*Directory, "UPDATE k SET b = 1 COMMIT INTERVAL 1000", {}, Options);
        } catch (...) {
            // _exit leaves without the cleanup and exit handlers that belong to the parent's test
            // run. Status 3 marks an exception, and the parent prints it when it does not hear
            // 'h'.
            _exit(3);
        }
        _exit(0);
    });
    Child.Tell('g');
    ASSERT_EQ(Child.Hear(), 'h') << "child status " << Child.Join();
    Child.Kill();
    // Two full intervals of 1000, counted by a new process as well as by this session below.
    EXPECT_EQ(PeerChanged("k"), 2000u);
    EXPECT_EQ(Changed("k"), 2000);
    // Index 1999 is record 2000, the last one of the second interval, so the commit ends exactly
    // on its boundary.
    EXPECT_EQ(Rows("k", {"Id", "b"})[1999], "2000:1");
    EXPECT_EQ(korvex::testing::TableAudit::Check(*Own, "k"), std::vector<std::string>{});
    // The table the update did not touch is audited too, since it shares the directory with the
    // killed process.
    EXPECT_EQ(korvex::testing::TableAudit::Check(*Own, "t"), std::vector<std::string>{});
}

}  // namespace

namespace {

// Runs statements against the application's own tables instead of the small ones of DataChange.
class AppDataChange : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::MakeAppDatabase(*Own);
    }
};

TEST_F(AppDataChange, TheCounterUpdateChangesItsOneRow) {
    TDataQuery& Insert = Verified("insert into podatkimaticni (Naziv1) values ('Trgovina')");
    rezezo::TDataCursor* Result = nullptr;
    Insert.ExecuteStatement(Result);
    EXPECT_EQ(Insert.RowsAffected, 1);
    // The statement is parsed and verified anew in each round, and the second must build on the
    // first: the counter ends at 2. As null + 1 would stay null, the INSERT must have given the
    // column 0 as its start.
    for (int Round = 1; Round <= 2; ++Round) {
        TDataQuery& Update = Verified("update podatkimaticni set stevilkamp = stevilkamp + 1");
        Update.ExecuteStatement(Result);
        EXPECT_EQ(Update.RowsAffected, 1);
    }
    Statement.reset();
    TFirstRecord First(*Own, "podatkimaticni");
    ASSERT_TRUE(First.Found);
    rezezo::TDataCursor& Cursor = First.Cursor;
    rezezo::TRecord* Record = First.Record.get();
    // Column names are found regardless of case; the UPDATE wrote this one in small letters.
    EXPECT_EQ(korvex::testing::IntField(Cursor, *Record, "StevilkaMP"), 2);
    EXPECT_EQ(korvex::testing::TextField(Cursor, *Record, "Naziv1"), "Trgovina");
    // The defaults of the columns the INSERT left out.
    EXPECT_EQ(korvex::testing::TextField(Cursor, *Record, "Leto"), "2007");
    // Continues from the record the constructor read, so anything but 0 means that the table has
    // just one row.
    EXPECT_NE(Cursor.GetNextRecord(Record->Data.get()), 0);
}

}  // namespace

namespace {

// The candidates are gathered before the first change: one deleted, and one
// changed so that it no longer matches, by another cursor meanwhile are
// passed over, as a scan reaching them then would pass them over.
TEST_F(DataChange, RecordsGoneOrNoLongerMatchingMeanwhileArePassedOver) {
    MakeNumbered("n", 10);
    // Ten steps over ten records give a report per record, so the first pause comes long before
    // records 8 and 9 are reached.
    Sessions.session().SetProgressSteps(10);
    rezezo::TDataCursor Other(*Own, false);
    Other.SetTableName("n");
    Other.OpenCursor();
    std::unique_ptr<rezezo::TRecord> Record = korvex::testing::NewRecordBuffer(Other);
    // Makes the interference happen once, at the first report; later reports leave the table
    // alone. The test also checks it at the end, to be sure that a report came at all.
    bool Done = false;
    TPauses Pauses{[&](std::uint16_t) {
        if (Done) return;
        Done = true;
        Other.SetToBegin();
        while (Other.GetNextRecord(Record->Data.get()) == 0) {
            const std::optional<std::int64_t> Id = korvex::testing::IntField(Other, *Record, "Id");
            if (Id == 8) {
                Other.GetCurRecord(*Record, true);
                // With b = 7 record 8 no longer meets WHERE b = 0, although it did when the
                // candidates were gathered.
                korvex::testing::SetIntField(Other, *Record, "b", 7);
                Other.ModifyRecord(*Record, true, true, false);
            } else if (Id == 9) {
                Other.DeleteRecord(*Record, false);
            }
        }
    }};
    TDataQuery& Q = Verified("UPDATE n SET b = 1 WHERE b = 0 COMMIT INTERVAL 1");
    Statement->SetQueryProgressCallback(&Pauses, &PausedProgress);
    rezezo::TDataCursor* Result = nullptr;
    EXPECT_TRUE(Q.ExecuteStatement(Result));
    EXPECT_TRUE(Done);
    // Ten candidates less the one changed and the one deleted.
    EXPECT_EQ(Q.RowsAffected, 8);
    // Record 8 keeps the other cursor's 7 and record 9 is gone. Record 10 is still updated, so
    // passing over a candidate does not end the loop.
    EXPECT_EQ(Rows("n", {"Id", "b"}),
              (std::vector<std::string>{"1:1", "2:1", "3:1", "4:1", "5:1", "6:1", "7:1", "8:7", "10:1"}));
}

}  // namespace
