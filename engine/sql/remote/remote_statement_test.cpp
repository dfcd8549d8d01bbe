// The remote statement handle over loopback against the scripted peer. The
// peer's replies are written by the shared statement messages and, where a
// test needs true rows, fed from a local statement over the fixture's real
// "Artikli" table (Naziv string, Zaloga integer, Opis memo; the primary on
// Naziv and PoZalogi on Zaloga).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/request_codes.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/testing/remote_statement_peer.h"
#include "engine/sql/testing/run_statement.h"

namespace korvex::testing {
namespace remote_statement_test {

using namespace rezezo;
using rezezo::sql::TQueryStatement;
namespace StatementKind = rezezo::sql::StatementKind;

constexpr std::uint32_t StatementHandle = 0x51;

TPeerItems Written(const std::function<void(TRemoteItemWriter&)>& Fill) { return WrittenPeerItems(Fill); }

// The head and table name of a prepared statement of Kind.
TPeerItems PrepareReply(std::uint8_t Kind, std::uint32_t Version = 42600, std::string Table = "Artikli") {
    return Written([=](TRemoteItemWriter& W) {
        WritePrepareStatementReply(W, {{Kind, true, false, false, 0}, std::nullopt, Table}, Version);
    });
}
TPeerItems ExecuteReply(std::int32_t Rows, std::uint8_t Kind = 2, bool PlanAsked = false, std::string Plan = {},
                        std::vector<std::string> Tables = {}, std::uint32_t Version = 42600) {
    return Written([=](TRemoteItemWriter& W) {
        WriteExecuteStatementReply(W, {{0.125, Rows, Plan}, std::nullopt, Tables}, Kind, PlanAsked, Version);
    });
}

class RemoteStatement : public remote_cursor_fixture::RemoteCursorRecords {
protected:
    explicit RemoteStatement(std::uint64_t ServerVersion = 42600) : RemoteCursorRecords(ServerVersion) {}

    // A statement of the local directory, prepared and, for a SELECT, run,
    // as a server holds it when it answers 800.
    std::unique_ptr<TQueryStatement> LocalRun(const std::string& Sql, bool Live) {
        auto S = std::make_unique<TQueryStatement>(*LocalDirectory);
        S->RequestLive = Live;
        S->Prepare(Sql);
        TDataCursor* Result = nullptr;
        std::string Plan;
        S->Execute(Result, {}, false, Plan);
        return S;
    }
    std::unique_ptr<TQueryStatement> Create() { return std::make_unique<TQueryStatement>(*RemoteDirectory); }
    void ScriptCreate() { Peer->Answer(0, remote_cursor_fixture::HandleItems(StatementHandle)); }
    // A descriptor up to its list position: that and the source database
    // are each side's own (a cache filled on lookup, and the server's
    // folder that a client never knows).
    static std::vector<std::uint8_t> DescriptorOf(const TFieldDescriptor& D) {
        return {D.Bytes.begin(), D.Bytes.begin() + field_descriptor_layout::ListPosition};
    }
};

// ---- Results fed from a real statement ----

struct TResultCase {
    const char* Name;
    const char* Sql;
    bool Live;
};

TEST_F(RemoteStatement, ResultsTakeTheLocalStatementsFieldsCountAndRows) {
    Fill(30);
    const TResultCase Cases[] = {
        {"live star", "SELECT * FROM Artikli WHERE Zaloga < 7", true},
        {"live columns", "SELECT Naziv, Zaloga FROM Artikli WHERE Zaloga >= 25", true},
        {"canned computed", "SELECT Naziv, Zaloga * 2 AS Dvojno FROM Artikli WHERE Zaloga < 4", false},
        {"live computed", "SELECT Naziv, Zaloga * 2 AS Dvojno FROM Artikli WHERE Zaloga < 4", true},
    };
    std::vector<std::unique_ptr<TQueryStatement>> Locals;
    std::vector<std::vector<TBlockEntry>> Entries(std::size(Cases));
    ScriptCreate();
    for (std::size_t i = 0; i < std::size(Cases); ++i) {
        Locals.push_back(LocalRun(Cases[i].Sql, Cases[i].Live));
        TDataCursor& Result = *Locals.back()->GetResultCursor();
        Peer->Answer(0, PrepareReplyItems(*Locals.back())).Answer(0, ExecuteReplyItems(*Locals.back(), false));
        Peer->Answer(0, RecordBlockItems(Result, true, 100, &Entries[i]));
    }
    Peer->Answer(0);  // 820
    Start();
    const int DirectoriesBefore = int(Remote.Directories().size());
    {
        auto S = Create();
        for (std::size_t i = 0; i < std::size(Cases); ++i) {
            SCOPED_TRACE(Cases[i].Name);
            TDataCursor& LocalResult = *Locals[i]->GetResultCursor();
            S->RequestLive = Cases[i].Live;
            S->Prepare(Cases[i].Sql);
            EXPECT_EQ(S->StatementKind, StatementKind::Select);
            EXPECT_EQ(S->LiveResult, Locals[i]->LiveResult);
            EXPECT_EQ(S->SelectStar, Locals[i]->SelectStar);
            TDataCursor* Result = nullptr;
            std::string Plan;
            S->Execute(Result, {}, false, Plan);
            ASSERT_NE(Result, nullptr);
            EXPECT_EQ(Result, S->GetResultCursor());
            EXPECT_EQ(Result->Directory.GetDatabaseName(),
                      Cases[i].Live ? LocalResult.GetDatabaseName() : std::string(RemoteCannedResultDirectory));
            ASSERT_EQ(Result->GetFieldCount(), LocalResult.GetFieldCount());
            for (int f = 1; f <= Result->GetFieldCount(); ++f) {
                EXPECT_EQ(DescriptorOf(*Result->GetFieldDescAt(f)), DescriptorOf(*LocalResult.GetFieldDescAt(f)));
                // A live result's computed column arrives with its tree.
                if (Cases[i].Live && Result->GetFieldDescAt(f)->Computed())
                    EXPECT_NE(Result->GetCalcFieldExpression(f), nullptr);
            }
            EXPECT_EQ(Result->GetRecordCount(), LocalResult.GetRecordCount());
            std::vector<std::uint8_t> Record(Result->GetRecordSize());
            for (const TBlockEntry& Entry : Entries[i]) {
                ASSERT_EQ(Result->GetNextRecord(Record.data()), Entry.Code);
                if (Entry.Code == 0) EXPECT_EQ(Record, Entry.Record);
            }
            EXPECT_GE(Entries[i].size(), 3u);
            // Only this result's directory is open beside the fixture's.
            EXPECT_LE(int(Remote.Directories().size()), DirectoriesBefore + 1);
        }
    }
    const auto Requests = Finish();
    EXPECT_EQ(Peer->RequestCount(REQUEST_OPENDATADIR), 1);  // the fixture's own
    EXPECT_EQ(Peer->RequestCount(REQUEST_FREESTMT), 1);
    EXPECT_EQ(Peer->RequestCount(REQUEST_FREECURSOR), 0);
    EXPECT_EQ(Peer->RequestCount(REQUEST_CLOSEDATADIR), 0);
    EXPECT_EQ(int(Remote.Directories().size()), DirectoriesBefore);
    TPeerItemReader Prepare(RequestItems(Requests, REQUEST_PREPARESTMT, 2));
    const TPrepareStatementRequest Sent = ReadPrepareStatement(*Prepare, 42600);
    EXPECT_EQ(Sent.Handle, StatementHandle);
    EXPECT_EQ(Sent.Text, Cases[2].Sql);
    EXPECT_FALSE(Sent.RequestLive);
}

}  // namespace remote_statement_test
}  // namespace korvex::testing
