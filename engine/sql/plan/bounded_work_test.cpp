// Work a statement may do: joins of many linked tables read a few rows per
// result row whatever the order of their FROM list, every long row loop
// stops soon after its progress callback asks it to, and an IN list longer
// than the parser takes is refused before it takes the memory of its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/child_process_testsupport.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;

// Records every navigation of the query and of its sub-queries read.
std::uint64_t RecordsRead(const rezezo::sql::TDataQuery& Query) {
    std::uint64_t Read = Query.SourceRecordsRead;
    for (const auto& Sub : Query.SubQueries) Read += RecordsRead(*Sub);
    return Read;
}

class BoundedWork : public korvex::testing::SqlStatementTest {
protected:
    std::string Ours(korvex::testing::TStatementRun& Run) {
        if (!Run.Result) return "no result";
        return korvex::testing::CannedRowsText(korvex::testing::Sorted(korvex::testing::CannedRows(*Run.Result)));
    }
    std::string Sqlites(const std::string& Sql) {
        return korvex::testing::CannedRowsText(korvex::testing::Sorted(Oracle.SelectText(Sql)));
    }

    // tN(aN primary key, bN, xN) of ten rows: aN 1..10, bN a permutation of
    // them, so that every link between two tables matches one row.
    void LinkedTable(int N, std::mt19937& Random) {
        const std::string S = std::to_string(N);
        korvex::testing::TSqlTableSpec Spec;
        Spec.Fields = {CursorField(1, "a" + S, rezezo::TypeInteger), CursorField(2, "b" + S, rezezo::TypeInteger),
                       CursorField(3, "x" + S, rezezo::TypeString, 0, 40)};
        Spec.Indexes = {CursorIndex("", {1})};
        std::vector<int> B(10);
        std::iota(B.begin(), B.end(), 1);
        std::shuffle(B.begin(), B.end(), Random);
        for (int Row = 1; Row <= 10; ++Row)
            Spec.Rows.push_back("a" + S + "=" + std::to_string(Row) + ";b" + S + "=" + std::to_string(B[Row - 1]) +
                                ";x" + S + "=row " + std::to_string(Row) + " of t" + S);
        Oracle.AddTable(*Own, "t" + S, Spec);
    }

    korvex::testing::TSqliteOracle Oracle;
};

TEST_F(BoundedWork, SixteenLinkedTablesReadAFewRowsPerResultRow) {
    std::mt19937 Random(169);
    const int Count = 16;
    for (int N = 0; N < Count; ++N) LinkedTable(N, Random);
    // A tree of links: each table after the first compared with an earlier
    // one, aN with bM or bN with aM. The FROM list runs against the links.
    std::vector<std::string> Links;
    for (int N = 1; N < Count; ++N) {
        const std::string M = std::to_string(static_cast<int>(Random() % static_cast<unsigned>(N)));
        const std::string S = std::to_string(N);
        Links.push_back(Random() % 2 ? "a" + S + " = b" + M : "b" + M + " = a" + S);
    }
    std::shuffle(Links.begin(), Links.end(), Random);
    std::string From, Where, Select;
    for (int N = Count - 1; N >= 0; --N) From += (From.empty() ? "t" : ", t") + std::to_string(N);
    for (const std::string& Link : Links) Where += (Where.empty() ? "" : " AND ") + Link;
    for (int N = 0; N < Count; N += 5) Select += (Select.empty() ? "x" : ", x") + std::to_string(N);
    for (const std::string& Extra : {std::string(), std::string(" AND b7 > 2")}) {
        const std::string Sql = "SELECT " + Select + " FROM " + From + " WHERE " + Where + Extra;
        SCOPED_TRACE(Sql);
        korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Own, Sql);
        EXPECT_EQ(Ours(Run), Sqlites(Sql));
        // Ten driving rows, each met by one row of every other table: a plan
        // through the links reads about 16 x 10 records, a product of any
        // two unlinked ten-row branches already more than this bound.
        EXPECT_LE(RecordsRead(Run.Statement->Query()), 1000u);
    }
}

TEST_F(BoundedWork, AJoinFilterIsRebuiltOnlyWhenTheValuesItReadsChange) {
    // d's join reads b and c, c's ten rows all hold z = 1: only b's three
    // rows give d's filter new values.
    const auto Make = [&](const std::string& Name, const std::string& Column, int Rows, bool Same) {
        korvex::testing::TSqlTableSpec Spec;
        Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, Column, rezezo::TypeInteger),
                       CursorField(3, "w", rezezo::TypeInteger)};
        for (int Row = 1; Row <= Rows; ++Row)
            Spec.Rows.push_back("Id=" + std::to_string(Row) + ";" + Column + "=" + std::to_string(Same ? 1 : Row) +
                                ";w=" + std::to_string(Row % 3 + 1));
        Oracle.AddTable(*Own, Name, Spec);
    };
    Make("a", "x", 1, false);
    Make("b", "y", 3, false);
    Make("c", "z", 10, true);
    Make("d", "z", 10, false);
    const std::string Sql = "SELECT a.Id, b.Id, c.Id, d.Id FROM a, b, c, d WHERE c.z = d.w AND d.z = b.y";
    korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Own, Sql);
    EXPECT_EQ(Ours(Run), Sqlites(Sql));
    // Built once, then brought up to date at each new row of b: 3, where
    // every row of c would be 30.
    EXPECT_LE(Run.Statement->Query().JoinFilterBuilds, 4u);
}

// The cartesian product of six 30-row tables, 729 million rows: only an
// abort ends a statement over it within a test.
class AbortedWork : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        rezezo::sql::TDataQuery::AbortCheckInterval = 500;
        for (int N = 0; N < 6; ++N) {
            korvex::testing::TSqlTableSpec Spec;
            Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger),
                           CursorField(3, "w", rezezo::TypeInteger)};
            for (int Row = 1; Row <= 30; ++Row)
                Spec.Rows.push_back("Id=" + std::to_string(Row) + ";v=" + std::to_string(Row % 7) +
                                    ";w=" + std::to_string(Row + 100));
            korvex::testing::MakeSqlTable(*Own, "c" + std::to_string(N), Spec);
        }
        korvex::testing::TSqlTableSpec Sink;
        Sink.Fields = {CursorField(1, "a", rezezo::TypeInteger), CursorField(2, "b", rezezo::TypeInteger)};
        korvex::testing::MakeSqlTable(*Own, "sink", Sink);
    }
    const std::uint32_t Interval_ = rezezo::sql::TDataQuery::AbortCheckInterval;

    void TearDown() override {
        rezezo::sql::TDataQuery::AbortCheckInterval = Interval_;
        SqlStatementTest::TearDown();
    }

    std::set<std::string> Files() const {
        std::set<std::string> Names;
        // The commit journal stays, empty, while the folder is open.
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.path()))
            if (Entry.path().filename() != "Commit.jnl") Names.insert(Entry.path().filename().string());
        return Names;
    }

    // A second process appends a row to every table of the folder: no lock
    // of the freed statement stands in its way.
    bool PeerInsertsEverywhere() {
        const std::string Path = Dir.path().string();
        korvex::testing::ChildProcess Child([&](korvex::testing::ChildProcess& Self) {
            Self.Listen();
            try {
                rezezo::TDataSession* Session = nullptr;
                rezezo::Engine().CreateSession(Session);
                rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Peer", Path});
                for (int N = 0; N < 6; ++N)
                    korvex::testing::RunStatement(*Directory,
                                                  "INSERT INTO c" + std::to_string(N) + " (Id, v) VALUES (99, 1)");
                korvex::testing::RunStatement(*Directory, "INSERT INTO sink (a, b) VALUES (99, 1)");
                Self.Say(true);
            } catch (...) {
                Self.Say(false);
            }
            _exit(0);
        });
        Child.Tell('g');
        const char Answer = Child.Hear();
        Child.Join();
        return Answer == '1';
    }

    std::int64_t SinkRows() {
        korvex::testing::TStatementRun Rows = korvex::testing::RunStatement(*Own, "SELECT a, b FROM sink");
        return static_cast<std::int64_t>(korvex::testing::CannedRows(*Rows.Result).size());
    }
};

// The callback's state: it sets abort on its AbortAt-th call and notes
// what the statement had read and changed by then.
struct TAbortAt {
    int AbortAt = 0;
    int Calls = 0;
    bool WhenChanging = false;  // count only calls once rows are changed
    rezezo::sql::TQueryStatement* Statement = nullptr;
    std::uint64_t ReadAtAbort = 0;
    std::int32_t ChangedAtAbort = 0;
};

void AbortOnCall(void* Data, std::uint16_t, bool& Abort) {
    auto& State = *static_cast<TAbortAt*>(Data);
    if (State.WhenChanging && State.Statement->Query().RowsAffected == 0) return;
    if (++State.Calls != State.AbortAt) return;
    State.ReadAtAbort = RecordsRead(State.Statement->Query());
    State.ChangedAtAbort = State.Statement->Query().RowsAffected;
    Abort = true;
}

TEST_F(AbortedWork, LongStatementsStopWithinAnIntervalOfTheAbort) {
    const std::string Six = " FROM c0, c1, c2, c3, c4, c5";
    const std::uint64_t Interval = rezezo::sql::TDataQuery::AbortCheckInterval;
    struct TCase {
        std::string Sql;
        bool Changing;            // the abort is asked for once rows are inserted
        int Kept;  // a SELECT: -1 with rows, -2 without; else the sink keeps 0 nothing, 1 the committed intervals
    };
    const std::vector<TCase> Cases = {
        {"SELECT c0.Id, c5.Id" + Six, false, -1},
        {"SELECT c5.Id, c0.v" + Six + " ORDER BY c0.v DESC, c5.Id", false, -1},
        // Records read, but no combined row ever made: the join of c5
        // finds no row, so only the count of records read asks.
        {"SELECT c0.Id, c5.Id" + Six + " WHERE c5.Id = c4.w", false, -2},
        {"INSERT INTO sink (a, b) SELECT c0.Id, c5.Id" + Six + " COMMIT INTERVAL 100", false, 0},
        // Aborted while inserting: only the committed intervals stay. The
        // statement still counts as carried out: only an abort while rows
        // are selected makes it answer false.
        {"INSERT INTO sink (a, b) SELECT c0.Id, c2.Id FROM c0, c1, c2 COMMIT INTERVAL 100", true, 1},
    };
    const std::set<std::string> Before = Files();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Sql);
        korvex::testing::RunStatement(*Own, "DELETE FROM sink");
        TAbortAt State;
        State.AbortAt = 2;
        State.WhenChanging = Case.Changing;
        korvex::testing::TRunOptions Options;
        Options.Configure = [&](rezezo::sql::TQueryStatement& Statement) {
            State.Statement = &Statement;
            Statement.SetQueryProgressCallback(&State, &AbortOnCall);
        };
        korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Own, Case.Sql, {}, Options);
        EXPECT_EQ(Run.Completed, Case.Changing);
        EXPECT_EQ(State.Calls, 2);
        const std::uint64_t Read = RecordsRead(Run.Statement->Query());
        EXPECT_LE(Read, State.ReadAtAbort + Interval);
        if (Case.Kept < 0) {
            // The rows so far stay, in the result's order.
            ASSERT_NE(Run.Result, nullptr);
            const auto Rows = korvex::testing::CannedRows(*Run.Result);
            EXPECT_EQ(Rows.empty(), Case.Kept == -2);
            if (Case.Sql.find("ORDER BY") != std::string::npos) {
                auto Sorted = Rows;
                std::stable_sort(Sorted.begin(), Sorted.end(), [](const auto& A, const auto& B) {
                    return std::stoi(A[1]) != std::stoi(B[1]) ? std::stoi(A[1]) > std::stoi(B[1])
                                                              : std::stoi(A[0]) < std::stoi(B[0]);
                });
                EXPECT_EQ(Rows, Sorted);
            }
        } else {
            // An own transaction counts its rows at each interval's commit.
            if (Case.Changing) EXPECT_GE(State.ChangedAtAbort, 100);
            EXPECT_EQ(SinkRows(), Case.Kept ? State.ChangedAtAbort : 0);
        }
        Run.Statement.reset();
        EXPECT_EQ(Files(), Before);
        EXPECT_TRUE(PeerInsertsEverywhere());
    }
}

TEST_F(BoundedWork, InListsUpToTheLimitRunAndLongerOnesAreRefused) {
    korvex::testing::TSqlTableSpec Spec;
    Spec.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "v", rezezo::TypeInteger)};
    for (int Row = 1; Row <= 8; ++Row)
        Spec.Rows.push_back("Id=" + std::to_string(Row) + ";v=" + std::to_string(Row * 37501));
    Oracle.AddTable(*Own, "w", Spec);
    const auto InList = [](int Items) {
        std::string Text = "SELECT Id, v FROM w WHERE v IN (";
        for (int i = 1; i <= Items; ++i) Text += (i > 1 ? ", " : "") + std::to_string(i * 3);
        return Text + ")";
    };
    const std::string Longest = InList(100000);
    korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Own, Longest);
    EXPECT_EQ(Ours(Run), Sqlites(Longest));
    auto Refused = korvex::testing::ParseSql(InList(100001));
    ASSERT_TRUE(Refused.Error.has_value());
    EXPECT_EQ(Refused.Error->ErrorCode, rezezo::REZEZO_SQLPARSE);
    EXPECT_EQ(Refused.Error->ErrorMessage, "IN list of more than 100000 items in SELECT SQL statement");
}

}  // namespace
