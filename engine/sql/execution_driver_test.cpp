// The execution driver: transactions by SQL, the plan's frame and timing,
// and a live SELECT run end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_text.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/row_walker.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/os_files.h"
#include "platform/os/os_system.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::sql::TDataQuery;

// Ticks handed out in turn; the driver reads one at its start and one at
// its end.
std::vector<std::uint32_t> DriverTicks;
// Once the list is used up it returns 0, so a run without ticks left measures 0 seconds. A
// statement with nested queries takes two ticks for each query, not two in all.
std::uint32_t NextDriverTick() {
    if (DriverTicks.empty()) return 0;
    const std::uint32_t Tick = DriverTicks.front();
    DriverTicks.erase(DriverTicks.begin());
    return Tick;
}

// The plan text with plain line ends.
std::string PlainPlan(const rezezo::sql::TQueryStatement& Statement) {
    std::string Text = Statement.PlanText();
    // Each search starts again from the beginning, and the loop ends because every replacement
    // removes one carriage return.
    for (std::size_t At; (At = Text.find("\r\n")) != std::string::npos;) Text.replace(At, 2, "\n");
    return Text;
}

// Fixture with two tables, t of 40 rows and u of one. The tests either go through Run, or call
// Parsed, switch GeneratePlan on and only then verify and execute, because the header is written
// as soon as execution begins. They then compare the plan text, the figures kept in the query and
// the tables themselves.
class ExecutionDriver : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger)};
        Spec.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
        // x runs 1 to 6, then 0, and repeats. Forty rows are five full rounds plus Ids 36 to 40,
        // so x values 1 to 5 occur six times each, and 6 and 0 five times.
        for (int i = 1; i <= 40; ++i)
            Spec.Rows.push_back("Id=" + std::to_string(i) + ";x=" + std::to_string(i % 7));
        korvex::testing::MakeSqlTable(*Own, "t", Spec);
        korvex::testing::TSqlTableSpec U;
        U.Fields = {CursorField(1, "Id", rezezo::TypeInteger)};
        U.Indexes = {CursorIndex("", {1})};  // a sub-query over Id is live
        U.Rows = {"Id=1"};
        korvex::testing::MakeSqlTable(*Own, "u", U);
    }
    // The tick source is global and outlives a test; left replaced, it would feed later tests from
    // DriverTicks.
    void TearDown() override { rezezo::sql::ExecutionTickSource = &korvex::os::OSTickCount; }

    // Parsed, verified and executed; the completed flag.
    bool Run(const std::string& Text, rezezo::TDataCursor** Result = nullptr) {
        TDataQuery& Q = Verified(Text);
        rezezo::TDataCursor* Cursor = nullptr;
        const bool Completed = Q.ExecuteStatement(Cursor);
        if (Result) *Result = Cursor;
        return Completed;
    }

    // Run parses, verifies and executes, so the error caught may come from any of the three
    // stages.
    rezezo::EREZEZOEngineError RunError(const std::string& Text) {
        return korvex::testing::CatchEngineError([&] { Run(Text); });
    }

    // Works through a cursor of its own on the same directory, so the row falls under whatever
    // transaction the directory has open. Only Id is given a value.
    void AppendThroughCursor(const std::string& Table, int Id) {
        rezezo::TDataCursor Cursor(*Own, false);
        Cursor.SetTableName(Table);
        Cursor.OpenCursor();
        auto Record = korvex::testing::NewRecordBuffer(Cursor);
        Cursor.InitRecord(*Record);
        korvex::testing::SetIntField(Cursor, *Record, "Id", Id);
        Cursor.AppendRecord(*Record, true, true, false, false, false);
    }

    // A new cursor is opened for each count, so the figure does not rest on what an earlier cursor
    // had read.
    std::uint32_t RowsOf(const std::string& Table) {
        rezezo::TDataCursor Cursor(*Own, false);
        Cursor.SetTableName(Table);
        Cursor.OpenCursor();
        return Cursor.GetTableRecordCount();
    }

    // Maps each file name of the table to its full contents, so two snapshots are equal only if
    // the same files hold the same bytes.
    std::map<std::string, std::string> TableFiles(const std::string& Table) {
        std::map<std::string, std::string> Files;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.path())) {
            const std::string Name = Entry.path().filename().string();
            // Finding the text at position 0 makes this a prefix test. The dot is part of the
            // prefix, so "t." does not take in a table whose name merely begins with t.
            if (Name.rfind(Table + ".", 0) != 0) continue;
            std::ifstream In(Entry.path(), std::ios::binary);
            Files[Name] = std::string(std::istreambuf_iterator<char>(In), {});
        }
        return Files;
    }

    // Kept after SetUp so that the SQLite copy can be filled from the same rows as t.
    korvex::testing::TSqlTableSpec Spec;
};

TEST_F(ExecutionDriver, TransactionsBySqlKeepTheirStateOnRefusal) {
    const auto Before = TableFiles("t");
    // Without this check, two empty snapshots would compare equal and the test after ROLLBACK
    // would prove nothing.
    ASSERT_FALSE(Before.empty());
    const std::string Db = Own->GetDatabaseName();

    EXPECT_TRUE(Run("START TRANSACTION"));
    EXPECT_TRUE(Own->InTransaction);
    EXPECT_FALSE(Own->Restricted);
    AppendThroughCursor("t", 100);
    AppendThroughCursor("t", 101);
    // 40 rows plus the two appended: the directory sees its own uncommitted rows.
    EXPECT_EQ(RowsOf("t"), 42u);

    // The refusal must not end or alter the transaction already open, so both the flag and the 42
    // rows are checked again after it.
    const auto Again = RunError("START TRANSACTION");
    EXPECT_EQ(Again.ErrorCode, rezezo::REZEZO_SQLEXEC);
    EXPECT_EQ(Again.ErrorMessage, "Transaction already in progress for " + Db + " database");
    EXPECT_EQ(Again.ErrorDatabaseName, Db);
    EXPECT_TRUE(Own->InTransaction);
    EXPECT_EQ(RowsOf("t"), 42u);

    EXPECT_TRUE(Run("ROLLBACK"));
    EXPECT_FALSE(Own->InTransaction);
    EXPECT_EQ(RowsOf("t"), 40u);
    // Rollback has to leave the files byte for byte as they were, not just bring the row count
    // back to 40.
    EXPECT_EQ(TableFiles("t"), Before);
    {
        // Another process reads the table as it was.
        korvex::testing::TLockPeer Peer(Dir.path().string(), 3, 10, &korvex::testing::MakeCursorExtension);
        EXPECT_EQ(korvex::testing::CursorDo(Peer, korvex::testing::TCursorCommand::Open, 0, 0, "t"),
                  korvex::testing::Done(0));
        EXPECT_EQ(korvex::testing::CursorDo(Peer, korvex::testing::TCursorCommand::RecordCount, 0),
                  korvex::testing::Done(40));
        EXPECT_EQ(Peer.Quit(), 0);
    }

    // No transaction is open after the ROLLBACK above, so each of these is refused before the
    // directory is asked to do anything.
    for (const char* Text : {"COMMIT", "ROLLBACK", "COMMIT FLUSH"}) {
        const auto Outside = RunError(Text);
        EXPECT_EQ(Outside.ErrorCode, rezezo::REZEZO_SQLEXEC) << Text;
        EXPECT_EQ(Outside.ErrorMessage, "No transaction in progress for " + Db + " database") << Text;
        EXPECT_FALSE(Own->InTransaction) << Text;
    }
}

TEST_F(ExecutionDriver, CommitFlushesOnlyWhenAsked) {
    EXPECT_TRUE(Run("START TRANSACTION"));
    AppendThroughCursor("u", 2);
    // Read after the append, so flushes made by the append itself are not counted against COMMIT.
    std::uint64_t Flushes = korvex::os::OSFlushFileCalls();
    EXPECT_TRUE(Run("COMMIT"));
    EXPECT_FALSE(Own->InTransaction);
    EXPECT_EQ(korvex::os::OSFlushFileCalls(), Flushes);
    EXPECT_EQ(RowsOf("u"), 2u);

    EXPECT_TRUE(Run("START TRANSACTION"));
    AppendThroughCursor("u", 3);
    // Read again for the second half, once more after the append.
    Flushes = korvex::os::OSFlushFileCalls();
    EXPECT_TRUE(Run("COMMIT FLUSH"));
    // Any rise will do; how many flushes a commit makes is not fixed here.
    EXPECT_GT(korvex::os::OSFlushFileCalls(), Flushes);
    EXPECT_EQ(RowsOf("u"), 3u);
}

// Only u belongs to the transaction, so ROLLBACK takes back its new row and leaves u at 1, while
// the row added to t stays and makes 41.
TEST_F(ExecutionDriver, StartTransactionWithTablesRestrictsIt) {
    EXPECT_TRUE(Run("START TRANSACTION WITH u"));
    EXPECT_TRUE(Own->InTransaction);
    EXPECT_TRUE(Own->Restricted);
    AppendThroughCursor("u", 2);
    AppendThroughCursor("t", 200);  // outside the transaction: written at once
    EXPECT_TRUE(Run("ROLLBACK"));
    EXPECT_EQ(RowsOf("u"), 1u);
    EXPECT_EQ(RowsOf("t"), 41u);
}

TEST_F(ExecutionDriver, LiveSelectRunsEndToEndWithItsPlan) {
    Statement.reset();
    RequestLive = true;
    rezezo::sql::ExecutionTickSource = &NextDriverTick;
    // One query without nested ones reads the clock twice: 2500 - 1000 is 1500 ms, the 1.5 seconds
    // expected below.
    DriverTicks = {1000, 2500};
    TDataQuery& Q = Parsed("SELECT * FROM t WHERE x = 5");
    Statement->GeneratePlan = true;
    Q.VerifyStatement();
    ASSERT_TRUE(Q.LiveResult);
    rezezo::TDataCursor* Result = nullptr;
    ASSERT_TRUE(Q.ExecuteStatement(Result));
    ASSERT_NE(Result, nullptr);
    // A live result is the source table's own cursor, not a copy of the rows.
    EXPECT_EQ(Result, Q.SourceTables.front()->Cursor());

    std::vector<std::int64_t> Ids;
    auto Record = korvex::testing::NewRecordBuffer(*Result);
    Result->SetToBegin();
    // GetNextRecord returns 0 while it delivers a record; any other value ends the walk.
    while (Result->GetNextRecord(Record->Data.get()) == 0)
        Ids.push_back(*korvex::testing::IntField(*Result, *Record, "Id"));
    // SQLite answers the same question over the same rows as an independent check. With x = Id mod
    // 7, the matches are Ids 5, 12, 19, 26, 33 and 40.
    korvex::testing::TSqliteOracle Oracle;
    Oracle.AddTable(*Own, "t_copy", Spec);
    std::vector<std::int64_t> Expected;
    for (const auto& Tuple : Oracle.Select("SELECT Id FROM t_copy WHERE x = 5")) Expected.push_back(*Tuple.at(0));
    // Neither query asks for an order, so both lists are sorted before they are compared.
    std::sort(Ids.begin(), Ids.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Ids, Expected);
    EXPECT_EQ(Q.RowsAffected, static_cast<std::int32_t>(Expected.size()));
    EXPECT_DOUBLE_EQ(Q.ExecutionTime, 1.5);

    const std::string Equals(80, '='), Plan = PlainPlan(*Statement);
    // Expecting position 0 pins the whole opening of the plan: nothing may come before the header,
    // and the sections must follow in this order.
    EXPECT_EQ(Plan.find(Equals + "\nSQL statement (Executed with 4.26 Build 3)\n" + Equals +
                        "\n\nSELECT * FROM t WHERE x = 5\n\nTables Involved\n---------------\n\n"
                        "t (t) table opened shared, has 40 rows\n\n"
                        "Result Set Generation\n---------------------\n\nResult set will be live\n\n"
                        "Result set will consist of one or more rows\n\n"
                        "Result set will be ordered by the primary index for the table t\n\n"),
              0u)
        << Plan;
    EXPECT_NE(Plan.find("WHERE Clause Execution"), std::string::npos) << Plan;
    const std::string Footer = Equals + "\n>>>>> " + std::to_string(Expected.size()) +
                               " rows affected in " + rezezo::FloatToStr(1.5) + " seconds\n" + Equals;
    // Compares the tail of the plan, leaving out one closing line end if there is one, so nothing
    // else may follow the footer.
    EXPECT_EQ(Plan.substr(Plan.size() - Footer.size() - (Plan.back() == '\n' ? 1 : 0), Footer.size()), Footer)
        << Plan;
}

// Covers the primary and the secondary wording of the order line, and a clock that passes its
// 32-bit limit during the run.
TEST_F(ExecutionDriver, OrderingLineNamesTheIndexAndAWrappedClockGivesZero) {
    RequestLive = true;
    rezezo::sql::ExecutionTickSource = &NextDriverTick;
    struct TCase {
        std::string Text, Line;
    } Cases[] = {
        {"SELECT * FROM t ORDER BY x", "Result set will be ordered by the secondary index ByX for the table t"},
        {"SELECT * FROM t WHERE x > 2", "Result set will be ordered by the primary index for the table t"},
    };
    for (const auto& Case : Cases) {
        // Filled again for each case, as every run uses up both ticks. The end reading, 16, is
        // below the start, so the driver reports 0 although 32 ticks have passed.
        DriverTicks = {0xFFFFFFF0u, 0x10u};
        TDataQuery& Q = Parsed(Case.Text);
        Statement->GeneratePlan = true;
        Q.VerifyStatement();
        rezezo::TDataCursor* Result = nullptr;
        ASSERT_TRUE(Q.ExecuteStatement(Result)) << Case.Text;
        const std::string Plan = PlainPlan(*Statement);
        // The line ends on both sides make this match a whole plan line, not part of a longer one.
        EXPECT_NE(Plan.find("\n" + Case.Line + "\n"), std::string::npos) << Plan;
        EXPECT_EQ(Q.ExecutionTime, 0.0) << Case.Text;
        EXPECT_NE(Plan.find("rows affected in 0 seconds"), std::string::npos) << Plan;
    }
}

// The plan switch governs only the text. Six rows have x = 1 (Ids 1, 8, 15, 22, 29 and 36), and
// 260 - 10 is 250 ms, or 0.25 seconds.
TEST_F(ExecutionDriver, WithoutAPlanNothingIsWrittenButFiguresAreKept) {
    RequestLive = true;
    rezezo::sql::ExecutionTickSource = &NextDriverTick;
    DriverTicks = {10, 260};
    rezezo::TDataCursor* Result = nullptr;
    EXPECT_TRUE(Run("SELECT * FROM t WHERE x = 1", &Result));
    EXPECT_TRUE(Statement->PlanLines.empty());
    EXPECT_EQ(Statement->Query().RowsAffected, 6);
    EXPECT_DOUBLE_EQ(Statement->Query().ExecutionTime, 0.25);
}

TEST_F(ExecutionDriver, AnExecutorErrorWritesNoFooter) {
    // Kinds whose executors are not built are refused with the engine's
    // error; the plan gets its header and never a footer.
    TDataQuery& Q = Parsed("EMPTY TABLE u");
    Statement->GeneratePlan = true;
    // A marker value: the driver sets ExecutionTime only after the statement has been carried out,
    // so an error must leave the 7 in place.
    Q.ExecutionTime = 7;
    rezezo::TDataCursor* Result = nullptr;
    try {
        Q.ExecuteStatement(Result);
        ADD_FAILURE() << "EMPTY TABLE executed";
    } catch (const rezezo::EREZEZOEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLEXEC);
        EXPECT_NE(std::string(Error.what()).find("Internal error:"), std::string::npos) << Error.what();
    }
    const std::string Plan = PlainPlan(*Statement);
    EXPECT_NE(Plan.find("EMPTY TABLE u"), std::string::npos) << Plan;
    EXPECT_EQ(Plan.find(">>>>>"), std::string::npos) << Plan;
    EXPECT_EQ(Q.ExecutionTime, 7);
    EXPECT_EQ(RowsOf("u"), 1u);
}

TEST_F(ExecutionDriver, ASubQueryIsFramedByDashRules) {
    TDataQuery& Top = Parsed("SELECT * FROM t WHERE x IN (SELECT Id FROM u)");
    Statement->GeneratePlan = true;
    Top.VerifyStatement();
    ASSERT_EQ(Top.SubQueries.size(), 1u);
    TDataQuery& Sub = *Top.SubQueries.front();
    ASSERT_TRUE(Sub.LiveResult);
    rezezo::TDataCursor* Result = nullptr;
    // The sub-query is executed directly and not through Top, so the plan holds its frame alone,
    // starting at position 0.
    ASSERT_TRUE(Sub.ExecuteStatement(Result));
    EXPECT_NE(Result, nullptr);
    const std::string Dashes(80, '-'), Plan = PlainPlan(*Statement);
    EXPECT_EQ(Plan.find(Dashes + "\nSub-query\n" + Dashes + "\n\nSELECT Id FROM u\n\nTables Involved\n"), 0u)
        << Plan;
    // The rows-affected line belongs to the outermost statement only.
    EXPECT_EQ(Plan.find(">>>>>"), std::string::npos) << Plan;
    EXPECT_NE(Plan.find("\n" + Dashes + "\n"), Plan.find(Dashes + "\nSub-query")) << Plan;
    // The footer: one rule and a blank line, never the rows-affected line.
    EXPECT_EQ(Plan.substr(Plan.rfind(Dashes)), Dashes + "\n") << Plan;
}

}  // namespace

namespace {

// Without a correlation name in the text, the table's own name appears in the brackets. The one
// row of u is still reported as "1 rows".
TEST_F(ExecutionDriver, TablesInvolvedNamesAnExclusiveTable) {
    RequestLive = true;
    TDataQuery& Q = Parsed("SELECT * FROM u EXCLUSIVE");
    Statement->GeneratePlan = true;
    Q.VerifyStatement();
    rezezo::TDataCursor* Result = nullptr;
    ASSERT_TRUE(Q.ExecuteStatement(Result));
    const std::string Plan = PlainPlan(*Statement);
    EXPECT_NE(Plan.find("\nu (u) table opened exclusive, has 1 rows\n"), std::string::npos) << Plan;
}

}  // namespace

namespace {

// A set member is framed by dash rules under its operation's name, its own
// text in between, and ends on one rule.
TEST_F(ExecutionDriver, ASetMemberIsHeadedByItsOperation) {
    const std::string Dashes(80, '-');
    for (const char* Operation : {"UNION", "UNION ALL", "INTERSECT", "EXCEPT ALL"}) {
        SCOPED_TRACE(Operation);
        // The trailing blanks are there on purpose: the plan is expected to show the member's text
        // without them.
        TDataQuery& Top = Parsed(std::string("SELECT Id FROM t ") + Operation + " SELECT Id FROM u   ");
        Statement->GeneratePlan = true;
        Top.VerifyStatement();
        ASSERT_EQ(Top.SetQueries.size(), 1u);
        rezezo::TDataCursor* Result = nullptr;
        // Only the member is executed, so its dash frame opens the plan instead of following the
        // outer statement's header.
        ASSERT_TRUE(Top.SetQueries.front()->ExecuteStatement(Result));
        const std::string Plan = PlainPlan(*Statement);
        EXPECT_EQ(Plan.find(Dashes + "\n" + Operation + " query\n" + Dashes + "\n\nSELECT Id FROM u\n\nTables Involved\n"),
                  0u)
            << Plan;
        EXPECT_EQ(Plan.find(">>>>>"), std::string::npos) << Plan;
        // From the last rule to the end there is just one line end, so the footer is a single rule
        // and its blank line.
        EXPECT_EQ(Plan.substr(Plan.rfind(Dashes)), Dashes + "\n") << Plan;
    }
}

// A LASTAUTOINC() or IDENT_CURRENT() table is refreshed before the rows
// are made; one whose cursor has gone is refused, and nothing is returned.
TEST_F(ExecutionDriver, AnIdentityTableWithoutACursorIsRefused) {
    RequestLive = true;
    // One text uses its function in the select list, the other in the WHERE clause; both must
    // register u as a function table.
    for (const char* Text : {"SELECT Id, LASTAUTOINC('u') FROM t", "SELECT Id FROM t WHERE x < IDENT_CURRENT('u')"}) {
        SCOPED_TRACE(Text);
        TDataQuery& Q = Verified(Text);
        ASSERT_EQ(Q.FunctionTables.size(), 1u);
        rezezo::TDataCursor* Result = nullptr;
        // The first run, with the cursor still open, shows that the refusal below comes from
        // closing it and not from the text.
        ASSERT_TRUE(Q.ExecuteStatement(Result));
        EXPECT_NE(Result, nullptr);

        Q.FunctionTables.front()->Cursor()->CloseCursor();
        // Cleared so that the last check means something: the driver sets Result only after a
        // SELECT has succeeded, so it has to be null after the error.
        Result = nullptr;
        const auto Error = korvex::testing::CatchEngineError([&] { Q.ExecuteStatement(Result); });
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLEXEC);
        EXPECT_EQ(Error.ErrorMessage, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        EXPECT_EQ(Result, nullptr);
    }
}

}  // namespace

namespace {

// Treats Data as the address of a pointer and stores that same address there. A slot that ends up
// pointing at itself shows exactly which data the callback was given.
void MarkThread(void* Data, std::uint16_t, bool& Abort) {
    *static_cast<void**>(Data) = Data;
    Abort = true;
}

// The directory hands a server thread to every statement it lists; each
// takes it as the data of the callbacks that are set, and only of those.
TEST_F(ExecutionDriver, TheDirectorysServerThreadReachesItsStatements) {
    rezezo::sql::TQueryStatement WithCallback(*Own), WithNone(*Own);
    void *Slot = nullptr, *Given = nullptr;
    WithCallback.SetQueryProgressCallback(&Given, &MarkThread);
    // The slot's address merely stands in for a thread here; the callback uses it as plain data.
    // It is set after both statements exist, so it has to reach ones already listed.
    Own->SetServerThread(reinterpret_cast<rezezo::TBaseThread*>(&Slot));
    bool Abort = false;
    WithCallback.DoQueryProgress(40, Abort);
    // Slot points at itself and Given is untouched: the thread has taken the place of the data
    // passed when the callback was set.
    EXPECT_EQ(Slot, &Slot);
    EXPECT_EQ(Given, nullptr);
    EXPECT_TRUE(Abort);
    // Reset, so that a false value after the next call shows that no callback ran for the
    // statement without one.
    Abort = false;
    EXPECT_FALSE(WithNone.HasQueryProgressCallback());
    WithNone.DoQueryProgress(40, Abort);
    EXPECT_FALSE(Abort);
    // Slot is a local variable, so the directory must not keep its address once the test returns.
    Own->SetServerThread(nullptr);
}

}  // namespace
