// A prepared SELECT executed again and again keeps its WHERE filter, and
// still gives what a fresh statement would: another process's commit
// between two executions is seen by the next one, whatever the markers, and
// no lock of the statement keeps that process waiting in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/lock_peer_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_peer_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorDo;
using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::Done;
using korvex::testing::TCursorCommand;
using korvex::testing::TLockCommand;
using korvex::testing::TLockPeer;
using korvex::testing::TSqlParam;

constexpr int TableRows = 300;

// Id, k, v of a row.
using TIdKV = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

class KeptWhereFilters : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        // Forked before this process opens the lock file. Three tries 10 ms
        // apart: a read lock left held between executions refuses its
        // commit.
        Peer = std::make_unique<TLockPeer>(Dir.path().string(), 3, 10, &korvex::testing::MakeCursorExtension);
        SqlStatementTest::SetUp();
        // Id unique, k in tens (an index with duplicates), v changed by the
        // peer.
        korvex::testing::TSqlTableSpec A;
        A.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger),
                    CursorField(3, "v", rezezo::TypeInteger)};
        A.Indexes = {CursorIndex("", {1}), CursorIndex("ByK", {2}, false)};
        for (int i = 1; i <= TableRows; ++i) {
            A.Rows.push_back("Id=" + std::to_string(i) + ";k=" + std::to_string(i % 30) + ";v=0");
            Model[i] = {i % 30, 0};
        }
        korvex::testing::MakeSqlTable(*Own, "a", A);
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Open, 0, 0, "a"), Done(0));
    }
    void TearDown() override { EXPECT_EQ(Peer->Quit(), 0); }

    // The peer's commit: row Id's v set, and a new row appended.
    void PeerCommits(int Id, int V, int NewId, int NewK) {
        ASSERT_EQ(Peer->Do(TLockCommand::DataStartTransaction, 0, 0), Done());
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GotoRecNo, 0, std::uint32_t(Id)).Kind, '1');
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::GetRecord, 0, 1), Done(0));
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::SetFields, 0, 0, "v=" + std::to_string(V)), Done(0));
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Modify, 0), Done());
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::InitRecord, 0, 0,
                           "Id=" + std::to_string(NewId) + "\nk=" + std::to_string(NewK) + "\nv=" + std::to_string(V)),
                  Done());
        ASSERT_EQ(CursorDo(*Peer, TCursorCommand::Append, 0, 0).Kind, '1');
        const auto Committed = Peer->Do(TLockCommand::DataCommit, 0, 1);
        ASSERT_EQ(Committed, Done()) << "the commit was refused: " << Committed.Value;
        Model[Id].second = V;
        Model[NewId] = {NewK, V};
    }

    // The rows the model holds where Column (1 Id, 2 k) equals Key.
    std::vector<TIdKV> Want(int Column, std::optional<int> Key) const {
        std::vector<TIdKV> Rows;
        if (!Key) return Rows;
        for (const auto& [Id, Rest] : Model)
            if ((Column == 1 ? Id : Rest.first) == *Key) Rows.emplace_back(Id, Rest.first, Rest.second);
        return Rows;
    }

    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> Model;
    std::unique_ptr<TLockPeer> Peer;
};

// The result's rows, sorted.
std::vector<TIdKV> ExecuteWith(rezezo::sql::TQueryStatement& Statement, std::optional<int> Key) {
    const korvex::testing::TBuiltParams Params = korvex::testing::BuildStatementParams(
        {Key ? TSqlParam::Integer(*Key) : TSqlParam::Null(rezezo::TypeInteger)});
    rezezo::TDataCursor* Result = nullptr;
    std::string Plan;
    EXPECT_TRUE(Statement.Execute(Result, Params.View(), false, Plan));
    std::vector<TIdKV> Got;
    if (Result == nullptr) return Got;
    auto Record = korvex::testing::NewRecordBuffer(*Result);
    Result->SetToBegin();
    while (Result->GetNextRecord(Record->Data.get()) == 0)
        Got.emplace_back(korvex::testing::IntField(*Result, *Record, "Id").value_or(-1),
                         korvex::testing::IntField(*Result, *Record, "k").value_or(-1),
                         korvex::testing::IntField(*Result, *Record, "v").value_or(-1));
    std::sort(Got.begin(), Got.end());
    return Got;
}

TEST_F(KeptWhereFilters, EachExecutionSeesWhatThePeerCommittedSinceTheLast) {
    // By Id a lookup of one record (which holds its lock through the
    // set-up), by k one of ten records and more.
    struct TCase {
        const char* Name;
        int Column;
        bool Live;
    };
    const TCase Cases[] = {{"Id, canned", 1, false}, {"Id, live", 1, true},
                           {"k, canned", 2, false},  {"k, live", 2, true}};
    int Round = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ++Round;
        rezezo::sql::TQueryStatement Statement(*Own);
        Statement.RequestLive = Case.Live;
        Statement.Prepare(std::string("SELECT Id, k, v FROM a WHERE ") + (Case.Column == 1 ? "Id" : "k") + " = ?");
        ASSERT_EQ(Statement.LiveResult, Case.Live);
        const int First = 7;
        const int Second = Case.Column == 1 ? 250 : 11;
        EXPECT_EQ(ExecuteWith(Statement, First), Want(Case.Column, First));
        rezezo::TDataCursor& Source = *Statement.Query().GetFirstSourceTable()->Cursor();
        ASSERT_EQ(Source.GetFilterCount(), 1u);
        const rezezo::TFilter* Kept = Source.GetFilter(0);

        // Between two executions with the same value the peer changes a
        // row it selects and adds one it selects (by k) or one of another
        // key (by Id): the set is built again, not taken as it was.
        const int NewId = 1000 + Round;
        PeerCommits(First, 10 * Round, NewId, Case.Column == 1 ? 3 : First);
        EXPECT_EQ(ExecuteWith(Statement, First), Want(Case.Column, First));
        // New values, NULL (no row, and no index range) and back again.
        EXPECT_EQ(ExecuteWith(Statement, Second), Want(Case.Column, Second));
        PeerCommits(Second, 10 * Round + 1, NewId + 100, Case.Column == 1 ? 4 : Second);
        EXPECT_EQ(ExecuteWith(Statement, Case.Column == 1 ? NewId : Second),
                  Want(Case.Column, Case.Column == 1 ? NewId : Second));
        EXPECT_EQ(ExecuteWith(Statement, std::nullopt), Want(Case.Column, std::nullopt));
        EXPECT_EQ(ExecuteWith(Statement, First), Want(Case.Column, First));
        // The same filter served every execution.
        ASSERT_EQ(Source.GetFilterCount(), 1u);
        EXPECT_EQ(Source.GetFilter(0), Kept);
    }
}

}  // namespace
