// The remote statement handle over loopback against the scripted peer. The
// peer's replies are written by the shared statement messages and, where a
// test needs true rows, fed from a local statement over the fixture's real
// "Artikli" table (Naziv string, Zaloga integer, Opis memo; the primary on
// Naziv and PoZalogi on Zaloga).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/request_codes.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/testing/remote_statement_peer.h"
#include "engine/sql/testing/run_statement.h"

namespace korvex::testing {
namespace remote_statement_test {

using namespace rezezo;
using rezezo::sql::TQueryStatement;
namespace StatementKind = rezezo::sql::StatementKind;

// The handle the peer's create answer carries. The client sends it back in later requests on the
// statement, so the tests can compare it with what the prepare, save and free requests hold.
constexpr std::uint32_t StatementHandle = 0x51;

TPeerItems Written(const std::function<void(TRemoteItemWriter&)>& Fill) { return WrittenPeerItems(Fill); }

// The head and table name of a prepared statement of Kind.
TPeerItems PrepareReply(std::uint8_t Kind, std::uint32_t Version = 42600, std::string Table = "Artikli") {
    // The reply carries no result description, only a table name, so it suits kinds other than
    // Select: for a Select, RemotePrepare would go on to read a result directory and cursor from
    // it.
    return Written([=](TRemoteItemWriter& W) {
        WritePrepareStatementReply(W, {{Kind, true, false, false, 0}, std::nullopt, Table}, Version);
    });
}
// Kind, PlanAsked and Version have to match what the client holds when it reads the reply. The
// client expects a plan according to what it asked for, and table names only after a
// StartTransaction, so a mismatch would shift the items it reads. Kind 2 is Insert, the kind most
// tests prepare.
TPeerItems ExecuteReply(std::int32_t Rows, std::uint8_t Kind = 2, bool PlanAsked = false, std::string Plan = {},
                        std::vector<std::string> Tables = {}, std::uint32_t Version = 42600) {
    return Written([=](TRemoteItemWriter& W) {
        // 0.125 is exact in binary, so a test can compare ExecutionTime with EXPECT_EQ after the
        // round trip.
        WriteExecuteStatementReply(W, {{0.125, Rows, Plan}, std::nullopt, Tables}, Kind, PlanAsked, Version);
    });
}

// Scripts a server's side of a statement before Start and then drives a real client handle against
// it. The peer's answers are used up in order, so a script follows the requests one by one:
// create, prepare, execute, any record blocks, and free when the handle is destroyed. LocalRun
// gives real statements on LocalDirectory whose state can be written into those answers, while
// Create makes the handle under test on RemoteDirectory. Finish returns the requests received, for
// checks on their items.
class RemoteStatement : public remote_cursor_fixture::RemoteCursorRecords {
protected:
    explicit RemoteStatement(std::uint64_t ServerVersion = 42600) : RemoteCursorRecords(ServerVersion) {}

    // A statement of the local directory, prepared and, for a SELECT, run,
    // as a server holds it when it answers 800.
    std::unique_ptr<TQueryStatement> LocalRun(const std::string& Sql, bool Live) {
        // The caller keeps the returned handle for as long as it uses the result cursor it got
        // from it.
        auto S = std::make_unique<TQueryStatement>(*LocalDirectory);
        S->RequestLive = Live;
        S->Prepare(Sql);
        TDataCursor* Result = nullptr;
        std::string Plan;
        S->Execute(Result, {}, false, Plan);
        return S;
    }
    // Construction sends the create request and destruction the free request, so a script needs
    // ScriptCreate before the statement's other answers and, as long as the peer is still there,
    // one more answer after them.
    std::unique_ptr<TQueryStatement> Create() { return std::make_unique<TQueryStatement>(*RemoteDirectory); }
    // The handle goes at the end of the function, so one call makes four requests: create,
    // prepare, execute and free.
    void Run(const char* Sql) {
        auto S = Create();
        S->Prepare(Sql);
        TDataCursor* Result = nullptr;
        std::string Plan;
        S->Execute(Result, {}, false, Plan);
    }
    // START TRANSACTION, then Ending, on one statement each, against a
    // server of Version whose START reply names Tables: the directory is in
    // a transaction over those tables (none: the whole database) after the
    // first, in none after the second, and no transaction request went out.
    void ExpectMirrored(std::uint32_t Version, std::vector<std::string> Tables, std::uint8_t Ending,
                        const char* StartSql, const char* EndSql) {
        // Four answers for each of the two statements, matching the four requests of Run. Both get
        // Tables, but the client reads names only from the StartTransaction reply.
        for (const std::uint8_t Kind : {StatementKind::StartTransaction, Ending}) {
            ScriptCreate();
            Peer->Answer(0, PrepareReply(Kind, Version, ""))
                .Answer(0, ExecuteReply(0, Kind, false, "", Tables, Version))
                .Answer(0);
        }
        Start();
        Run(StartSql);
        EXPECT_TRUE(RemoteDirectory->InTransaction);
        EXPECT_EQ(RemoteDirectory->TransactionTables.size(), Tables.size());
        Run(EndSql);
        EXPECT_FALSE(RemoteDirectory->InTransaction);
        Finish();
        // The client's transaction state changed above, so these zero counts show that
        // MirrorTransaction altered the directory object locally and did not ask the server a
        // second time.
        for (const TRequestCode Code : {REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS})
            EXPECT_EQ(Peer->RequestCount(Code), 0);
    }
    void ScriptCreate() { Peer->Answer(0, remote_cursor_fixture::HandleItems(StatementHandle)); }
    // A descriptor up to its list position: that and the source database
    // are each side's own (a cache filled on lookup, and the server's
    // folder that a client never knows).
    static std::vector<std::uint8_t> DescriptorOf(const TFieldDescriptor& D) {
        // The end iterator is exclusive: the bytes before ListPosition are compared, and the one
        // at ListPosition is already left out.
        return {D.Bytes.begin(), D.Bytes.begin() + field_descriptor_layout::ListPosition};
    }
};

// ---- Results fed from a real statement ----

struct TResultCase {
    const char* Name;
    const char* Sql;
    bool Live;
};

// One remote handle prepares and runs the four statements in turn, so each Prepare also has to
// clear away the result before it. What the client should see is taken from local statements, not
// written out by hand.
TEST_F(RemoteStatement, ResultsTakeTheLocalStatementsFieldsCountAndRows) {
    Fill(30);
    const TResultCase Cases[] = {
        {"live star", "SELECT * FROM Artikli WHERE Zaloga < 7", true},
        {"live columns", "SELECT Naziv, Zaloga FROM Artikli WHERE Zaloga >= 25", true},
        {"canned computed", "SELECT Naziv, Zaloga * 2 AS Dvojno FROM Artikli WHERE Zaloga < 4", false},
        {"live computed", "SELECT Naziv, Zaloga * 2 AS Dvojno FROM Artikli WHERE Zaloga < 4", true},
    };
    std::vector<std::unique_ptr<TQueryStatement>> Locals;
    // For each case, the codes and records that went into the peer's block, kept for comparison
    // with what the client's cursor returns.
    std::vector<std::vector<TBlockEntry>> Entries(std::size(Cases));
    // A single create answer, outside the loop, because the same handle serves the four cases.
    ScriptCreate();
    for (std::size_t i = 0; i < std::size(Cases); ++i) {
        // The local handles stay alive in Locals because the second loop compares fields and
        // record counts with their cursors.
        Locals.push_back(LocalRun(Cases[i].Sql, Cases[i].Live));
        TDataCursor& Result = *Locals.back()->GetResultCursor();
        Peer->Answer(0, PrepareReplyItems(*Locals.back())).Answer(0, ExecuteReplyItems(*Locals.back(), false));
        // The script holds one record block per case, so the client has to get that case's entries
        // out of a single reply. A further block request would take the answer meant for the next
        // Prepare.
        Peer->Answer(0, RecordBlockItems(Result, true, 100, &Entries[i]));
    }
    Peer->Answer(0);  // 820
    Start();
    // Taken once the session is up, so that later counts show whether a result's directory was
    // left open.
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
            // The cursor stays the statement's own: RemoteExecute hands out ResultCursor_.get(),
            // and the next Prepare destroys it. Result must not be used past this round of the
            // loop.
            EXPECT_EQ(Result, S->GetResultCursor());
            // ReadRemoteResult opens the result's directory under the name the reply yields: the
            // real database for a live result, a fixed name for a canned one.
            EXPECT_EQ(Result->Directory.GetDatabaseName(),
                      Cases[i].Live ? LocalResult.GetDatabaseName() : std::string(RemoteCannedResultDirectory));
            // An ASSERT, because the loop below asks both cursors for the same positions, which
            // count from 1.
            ASSERT_EQ(Result->GetFieldCount(), LocalResult.GetFieldCount());
            for (int f = 1; f <= Result->GetFieldCount(); ++f) {
                EXPECT_EQ(DescriptorOf(*Result->GetFieldDescAt(f)), DescriptorOf(*LocalResult.GetFieldDescAt(f)));
                // A live result's computed column arrives with its tree.
                if (Cases[i].Live && Result->GetFieldDescAt(f)->Computed()) {
                    EXPECT_NE(Result->GetCalcFieldExpression(f), nullptr);
                }
            }
            EXPECT_EQ(Result->GetRecordCount(), LocalResult.GetRecordCount());
            std::vector<std::uint8_t> Record(Result->GetRecordSize());
            for (const TBlockEntry& Entry : Entries[i]) {
                // Codes are compared for each entry, but the record bytes only when the code is 0,
                // as only then does the entry hold a record to compare.
                ASSERT_EQ(Result->GetNextRecord(Record.data()), Entry.Code);
                if (Entry.Code == 0) {
                    EXPECT_EQ(Record, Entry.Record);
                }
            }
            // Keeps the loop above from passing on an empty or nearly empty block.
            EXPECT_GE(Entries[i].size(), 3u);
            // Only this result's directory is open beside the fixture's.
            EXPECT_LE(int(Remote.Directories().size()), DirectoriesBefore + 1);
        }
    }
    // The handle is destroyed by the end of the block above, so its free request is among those
    // returned here.
    const auto Requests = Finish();
    EXPECT_EQ(Peer->RequestCount(REQUEST_OPENDATADIR), 1);  // the fixture's own
    EXPECT_EQ(Peer->RequestCount(REQUEST_FREESTMT), 1);
    // Freeing the statement is enough for the server. The client's cursor and directory were
    // opened without requests of their own, so closing them must not send any either.
    EXPECT_EQ(Peer->RequestCount(REQUEST_FREECURSOR), 0);
    EXPECT_EQ(Peer->RequestCount(REQUEST_CLOSEDATADIR), 0);
    EXPECT_EQ(int(Remote.Directories().size()), DirectoriesBefore);
    // Index 2 counts from zero: the third prepare, the canned case. The two before it asked for
    // live results on the same handle, so this also shows that RequestLive is read anew for each
    // Prepare.
    TPeerItemReader Prepare(RequestItems(Requests, REQUEST_PREPARESTMT, 2));
    const TPrepareStatementRequest Sent = ReadPrepareStatement(*Prepare, 42600);
    EXPECT_EQ(Sent.Handle, StatementHandle);
    EXPECT_EQ(Sent.Text, Cases[2].Sql);
    EXPECT_FALSE(Sent.RequestLive);
}


// A live result through the handle selects the rows the local canned one
// does, with conditions that compare nothing among them.
TEST_F(RemoteStatement, ALiveResultSelectsTheRowsOfTheCannedOne) {
    Fill(30);
    const char* const Wheres[] = {"FALSE", "NOT FALSE AND Zaloga < 5", "Zaloga < 3 OR FALSE",
                                  "TRUE AND Zaloga > 27", "NOT (Zaloga > 2 OR TRUE)", "Zaloga >= 28"};
    // Returns the Naziv values sorted, since the test asks which rows come back and not in what
    // order. The local cursor is first set to its beginning; the remote one is read from where
    // Execute leaves it. Any code other than 0 ends the list.
    const auto Names = [](TDataCursor& Cursor, bool FromStart) {
        auto Record = NewRecordBuffer(Cursor);
        std::vector<std::string> Out;
        if (FromStart) Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Record->Data.get()) == 0) Out.push_back(TextField(Cursor, *Record, "Naziv"));
        std::sort(Out.begin(), Out.end());
        return Out;
    };
    std::vector<std::unique_ptr<TQueryStatement>> Lives;
    std::vector<std::vector<std::string>> Canned;
    ScriptCreate();
    for (const char* Where : Wheres) {
        const std::string Sql = std::string("SELECT * FROM Artikli WHERE ") + Where;
        // This local statement lasts for one round of the loop, so its names are copied out at
        // once. The live one goes into Lives.
        auto Local = LocalRun(Sql, false);
        TDataCursor* CannedResult = Local->GetResultCursor();
        // A statement without a result cursor counts as one that selects no rows.
        Canned.push_back(CannedResult ? Names(*CannedResult, true) : std::vector<std::string>{});
        Lives.push_back(LocalRun(Sql, true));
        // Had the local statement fallen back to a canned result, the comparison below would set
        // one canned result against another and show nothing about live ones.
        ASSERT_TRUE(Lives.back()->LiveResult) << Sql;
        TDataCursor& Result = *Lives.back()->GetResultCursor();
        Peer->Answer(0, PrepareReplyItems(*Lives.back())).Answer(0, ExecuteReplyItems(*Lives.back(), false));
        Peer->Answer(0, RecordBlockItems(Result, true, 100));
    }
    Peer->Answer(0);  // 820
    Start();
    {
        auto S = Create();
        for (std::size_t i = 0; i < std::size(Wheres); ++i) {
            SCOPED_TRACE(Wheres[i]);
            S->RequestLive = true;
            S->Prepare(std::string("SELECT * FROM Artikli WHERE ") + Wheres[i]);
            TDataCursor* Result = nullptr;
            std::string Plan;
            S->Execute(Result, {}, false, Plan);
            ASSERT_NE(Result, nullptr);
            EXPECT_TRUE(S->LiveResult);
            EXPECT_EQ(Names(*Result, false), Canned[i]);
        }
    }
    Finish();
    // Fixed expectations for the first and last conditions. Without them, two sides that both
    // wrongly came back empty would still agree.
    EXPECT_EQ(Canned[0], std::vector<std::string>{});
    EXPECT_EQ(Canned[5].size(), 2u);
}


// ---- Execute ----

class RemoteStatementAt41000 : public RemoteStatement {
protected:
    RemoteStatementAt41000() : RemoteStatement(41000) {}
};

// The CR LF inside makes the comparison show that line breaks within a plan survive the trip.
const std::string PlanText = "Vrstni red: Artikli\r\nIndeks: PoZalogi";

TEST_F(RemoteStatement, AnInsertReportsItsRowsAndAPlanAskedComesBackWhole) {
    ScriptCreate();
    // The reply is written with a plan because the client below asks for one; RemoteExecute passes
    // its own wish to the reader of the reply head.
    Peer->Answer(0, PrepareReply(StatementKind::Insert)).Answer(0, ExecuteReply(1, 2, true, PlanText)).Answer(0);
    Start();
    {
        auto S = Create();
        // 4 and 7 differ from the defaults of 1 and from each other, so a lost or swapped position
        // would show up in the request below.
        S->Prepare("INSERT INTO Artikli (Naziv) VALUES ('Kava')", 4, 7);
        EXPECT_EQ(S->TableName, "Artikli");
        TDataCursor* Result = nullptr;
        std::string Plan;
        EXPECT_TRUE(S->Execute(Result, {}, true, Plan));
        // Only a Select hands out a cursor; for other kinds RemoteExecute leaves Result at the
        // null it set on entry.
        EXPECT_EQ(Result, nullptr);
        EXPECT_EQ(S->RowsAffected, 1);
        EXPECT_EQ(S->ExecutionTime, 0.125);
        EXPECT_EQ(Plan, PlanText);
    }
    const auto Requests = Finish();
    TPeerItemReader Prepare(RequestItems(Requests, REQUEST_PREPARESTMT));
    const TPrepareStatementRequest Sent = ReadPrepareStatement(*Prepare, 42600);
    EXPECT_EQ(std::pair(Sent.Line, Sent.Column), std::pair(4, 7));
    TPeerItemReader Execute(RequestItems(Requests, REQUEST_EXECUTESTMT));
    EXPECT_EQ(ReadExecuteStatement(*Execute, 42600).Flags, (TExecuteFlags{true, false, false, false}));
}

TEST_F(RemoteStatementAt41000, AnOlderServerIsAskedNoPlanAndSendsNone) {
    ScriptCreate();
    // The plan is marked as asked, as the client will ask, but at this version neither the request
    // nor the reply carries anything for it.
    Peer->Answer(0, PrepareReply(StatementKind::Insert, 41000))
        .Answer(0, ExecuteReply(1, 2, true, "", {}, 41000))
        .Answer(0);
    Start();
    {
        auto S = Create();
        S->Prepare("INSERT INTO Artikli (Naziv) VALUES ('Kava')", 4, 7);
        TDataCursor* Result = nullptr;
        // Starts out filled to show that Execute replaces the text even when the server sends no
        // plan.
        std::string Plan = "stale";
        S->Execute(Result, {}, true, Plan);
        EXPECT_EQ(Plan, "");
        EXPECT_EQ(S->RowsAffected, 1);
    }
    const auto Requests = Finish();
    // 800: handle, length, text, live, maximum rows, line, column; 810:
    // handle, the count of values, the three wanted flags.
    EXPECT_EQ(RequestItems(Requests, REQUEST_PREPARESTMT).size(), 7u);
    // Five items here against the newer form's extra flag for the plan: the handle, a count of
    // zero and three flags. The client's wish for a plan is dropped without an error.
    EXPECT_EQ(RequestItems(Requests, REQUEST_EXECUTESTMT).size(), 5u);
}

TEST_F(RemoteStatement, ParametersTravelAsFieldValuesWithTheMemoAsItsBytes) {
    Fill(5);
    const auto Local = LocalRun("SELECT * FROM Artikli WHERE Zaloga = ? OR Naziv = ? OR Zaloga = ? OR Opis = ?", true);
    // 3072 bytes of a repeating alphabet, so that a shifted or shortened memo would not compare
    // equal. The length matters below, where its bytes are checked.
    std::string Memo(3072, ' ');
    for (std::size_t i = 0; i < Memo.size(); ++i) Memo[i] = char('a' + i % 26);
    // Holds two bytes above 0x7F, which have to arrive unchanged.
    const std::string Slovene = "\x8A" "ola \xE8" "rk";
    // One value per marker, in text order: Zaloga, Naziv, Zaloga as null, Opis.
    TBuiltParams Params = BuildStatementParams({TSqlParam::Integer(4), TSqlParam::String(Slovene),
                                                TSqlParam::Null(TypeInteger), TSqlParam::Blob(Memo)});
    ScriptCreate();
    Peer->Answer(0, PrepareReplyItems(*Local)).Answer(0, ExecuteReplyItems(*Local, false)).Answer(0);
    Start();
    {
        auto S = Create();
        S->RequestLive = true;
        S->Prepare("SELECT * FROM Artikli WHERE Zaloga = ? OR Naziv = ? OR Zaloga = ? OR Opis = ?");
        EXPECT_EQ(S->ParamCount, 4);
        TDataCursor* Result = nullptr;
        std::string Plan;
        // A value past the buffer is refused with nothing sent.
        TBuiltParams Bad = Params;
        // Spoils a copy, so Params stays usable. Index 1 here is parameter 2 in the message, which
        // counts from 1.
        Bad.Descriptors[1].SetNullOffset(std::uint16_t(Bad.Buffer.size() + 10));
        const auto Error = CatchEngineError([&] { S->Execute(Result, Bad.View(), false, Plan); });
        EXPECT_EQ(Error.ErrorCode, REZEZO_SQLEXEC);
        EXPECT_NE(std::string(Error.what()).find("Internal error: invalid parameter 2"), std::string::npos);
        // RemoteExecute checks the parameters before it starts a request, so the peer has seen no
        // 810 yet.
        EXPECT_EQ(Peer->RequestCount(REQUEST_EXECUTESTMT), 0);
        // The refusal leaves the statement prepared, so the good values can follow without another
        // Prepare.
        S->Execute(Result, Params.View(), false, Plan);
        EXPECT_EQ(Result, S->GetResultCursor());
    }
    const auto Requests = Finish();
    EXPECT_EQ(Peer->RequestCount(REQUEST_EXECUTESTMT), 1);
    const TPeerItems Items = RequestItems(Requests, REQUEST_EXECUTESTMT);
    // Handle, count, four descriptors, three values, the memo's form and
    // its bytes, four flags.
    ASSERT_EQ(Items.size(), 15u);
    // Counting from zero, the handle is item 0, the count 1, the descriptors 2 to 5 and the values
    // 6 to 8, which puts the memo's form at 9 and its bytes at 10. After the leading 1 comes the
    // length in eight bytes, lowest first: 0x00, 0x0C is 12 * 256 = 3072.
    EXPECT_EQ(Items[9], (std::vector<std::uint8_t>{1, 0x00, 0x0C, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(Items[10].begin(), Items[10].end()), Memo);
    TPeerItemReader Reader(Items);
    const TExecuteStatementRequest Read = ReadExecuteStatement(*Reader, 42600);
    ASSERT_EQ(Read.Params.Fields.size(), 4u);
    ASSERT_EQ(Read.Params.Blobs.size(), 1u);
    EXPECT_EQ(std::string(Read.Params.Blobs[0].begin(), Read.Params.Blobs[0].end()), Memo);
    const auto& Text = Read.Params.Fields[1];
    // The has-value byte sits at NullOffset and the value right after it, hence the + 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Read.Params.Record[Text.NullOffset() + 1]), Slovene.size()),
              Slovene);
    // The null parameter keeps its place among the fields, with its has-value byte at 0.
    EXPECT_EQ(Read.Params.Record[Read.Params.Fields[2].NullOffset()], 0);
}

// ---- Callbacks ----

struct TSeen {
    // Calls lists the callbacks in the order they ran. Abort is what SeeQueryProgress hands back,
    // and Raise makes it throw instead.
    std::vector<std::string> Calls;
    bool Abort = false;
    bool Raise = false;
};

void SeeProgress(void* Data, std::uint16_t Percent) {
    static_cast<TSeen*>(Data)->Calls.push_back("progress " + std::to_string(Percent));
}
void SeeStep(void* Data, std::string_view Step, std::uint16_t Percent) {
    static_cast<TSeen*>(Data)->Calls.push_back("step " + std::string(Step) + " " + std::to_string(Percent));
}
void SeeLog(void* Data, std::string_view Text) { static_cast<TSeen*>(Data)->Calls.push_back("log " + std::string(Text)); }
void SeeQueryProgress(void* Data, std::uint16_t Percent, bool& Abort) {
    auto& Seen = *static_cast<TSeen*>(Data);
    Seen.Calls.push_back("query " + std::to_string(Percent));
    // Not an engine error, so a test can tell the callback's own exception from one the exchange
    // raised. The call is noted first and so is recorded even then.
    if (Seen.Raise) throw std::runtime_error("stopped by the user");
    // Overwrites the value the server sent, whichever it was.
    Abort = Seen.Abort;
}

// The callbacks a server sends during an 810, then its reply.
void SendCallbacks(TScriptedPeer& Peer, bool QueryAbort, TDataLostCallbackItems Lost) {
    // The last argument is true for the two callbacks the client answers, query progress and data
    // lost. After the other three the client just goes on waiting, so an answer expected for them
    // would never come.
    SendCursorCallback(Peer, CallbackPercent, [](TRemoteItemWriter& W) { WritePercentCallback(W, 10); }, false);
    SendCursorCallback(Peer, CallbackCursorProgress, [](TRemoteItemWriter& W) { WriteBackupProgress(W, {"Korak", 20}); },
                       false);
    SendCursorCallback(Peer, CallbackCursorLog, [](TRemoteItemWriter& W) { W.WriteText("Vrstica"); }, false);
    SendCursorCallback(Peer, CallbackQueryProgress,
                       [QueryAbort](TRemoteItemWriter& W) { WriteQueryProgressCallback(W, {30, QueryAbort}); }, true);
    SendCursorCallback(Peer, CallbackDataLost, [Lost](TRemoteItemWriter& W) { WriteDataLostCallback(W, Lost); }, true);
    // A reply that is not a callback ends the loop in HandleServerCallbacks and completes the
    // execution.
    Peer.Reply({0, ExecuteReply(1)});
}

TEST_F(RemoteStatement, CallbacksReachTheStatementAndTheWaitingOnesAreAnswered) {
    ScriptCreate();
    Peer->Answer(0, PrepareReply(StatementKind::Insert));
    // The request is taken by itself here, because the callbacks have to go out between the 810
    // and its reply.
    Peer->ReceiveRequest();
    SendCallbacks(*Peer, false, {2, "Kontekst", true, false});
    Peer->ReceiveRequest();
    // The second run sends the opposite flags of the first, so an answer that merely used fixed
    // defaults would fail in one of the two.
    SendCallbacks(*Peer, true, {3, "Drugo", false, true});
    Peer->Answer(0);
    Start();
    TSeen Seen;
    // The server sends false in the first run, so an answer of true can come only from the
    // callback.
    Seen.Abort = true;
    {
        auto S = Create();
        S->Prepare("UPDATE Artikli SET Zaloga = 1");
        S->SetProgressCallback(&Seen, SeeProgress);
        S->SetStepProgressCallback(&Seen, SeeStep);
        S->SetLogCallback(&Seen, SeeLog);
        S->SetQueryProgressCallback(&Seen, SeeQueryProgress);
        TDataCursor* Result = nullptr;
        std::string Plan;
        S->Execute(Result, {}, false, Plan, true, true, true);
        // The data-lost callback is not set in either run, so it leaves no entry, yet the server
        // still gets its answer.
        EXPECT_EQ(Seen.Calls, (std::vector<std::string>{"progress 10", "step Korak 20", "log Vrstica", "query 30"}));
        // Unset callbacks: each answer is what the server sent.
        S->SetProgressCallback(nullptr, nullptr);
        S->SetStepProgressCallback(nullptr, nullptr);
        S->SetLogCallback(nullptr, nullptr);
        S->SetQueryProgressCallback(nullptr, nullptr);
        // The wanted flags are left false this time, but the client serves whatever callbacks
        // arrive regardless of them.
        S->Execute(Result, {}, false, Plan);
        EXPECT_EQ(Seen.Calls.size(), 4u);
    }
    const auto Requests = Finish();
    std::vector<TPeerItems> Answers;
    // Two answers per run, query progress before data lost: 0 and 1 belong to the first Execute, 2
    // and 3 to the second.
    for (std::size_t i = 0; i < 4; ++i) Answers.push_back(RequestItems(Requests, REQUEST_CALLBACKRESPONSE, i));
    const auto Flag = [](const TPeerItems& Items, std::size_t i) { return Items.at(i) == std::vector<std::uint8_t>{1}; };
    EXPECT_TRUE(Flag(Answers[0], 0));  // the callback's abort
    EXPECT_TRUE(Flag(Answers[1], 0) && !Flag(Answers[1], 1));  // continue, stop asking as sent
    EXPECT_TRUE(Flag(Answers[2], 0));  // the abort received
    EXPECT_TRUE(!Flag(Answers[3], 0) && Flag(Answers[3], 1));
}

bool SessionUnlocked(TDataSession& Session) {
    // Tries the lock from another thread, so that the result does not depend on whether the
    // session lets a thread lock it twice. The wait is bounded, so a lock left held makes the
    // check fail and not hang, and get() waits for the thread before Session can go away.
    return std::async(std::launch::async, [&Session] {
               if (!Session.TryLockFor(std::chrono::milliseconds(200))) return false;
               Session.Unlock();
               return true;
           }).get();
}

TEST_F(RemoteStatement, ARaisingCallbackIsAnsweredAndAnUnservedSubCodeDisconnects) {
    ScriptCreate();
    Peer->Answer(0, PrepareReply(StatementKind::Insert));
    Peer->ReceiveRequest();
    // Asks with abort false, so the true found in the answer at the end comes from the raise.
    SendCursorCallback(*Peer, CallbackQueryProgress, [](TRemoteItemWriter& W) { WriteQueryProgressCallback(W, {50, false}); },
                       true);
    Peer->Reply({0, ExecuteReply(1)});
    Peer->Answer(0, ExecuteReply(2));
    Peer->ReceiveRequest();
    // Sub-code 8 is none of those HandleServerCallbacks serves, so it goes back to the caller and
    // ends as an error.
    SendCursorCallback(*Peer, 8, [](TRemoteItemWriter&) {}, false);
    // The third Execute costs the connection, so the free request of the handle arrives over a new
    // one.
    Peer->AcceptReconnect().Answer(0);
    Start();
    TSeen Seen;
    Seen.Raise = true;
    {
        auto S = Create();
        S->Prepare("DELETE FROM Artikli");
        S->SetQueryProgressCallback(&Seen, SeeQueryProgress);
        TDataCursor* Result = nullptr;
        std::string Plan;
        // The exception is kept while the exchange runs on and is thrown again by StatementRequest
        // after the reply has been read.
        EXPECT_THROW(S->Execute(Result, {}, false, Plan), std::runtime_error);
        // The reply did report one row, but the rethrow leaves RemoteExecute before it stores the
        // reply's values in the statement.
        EXPECT_EQ(S->RowsAffected, 0);
        EXPECT_TRUE(SessionUnlocked(Remote));
        // Works over the same connection, which shows that the earlier reply was read to its end
        // and nothing of it was left to confuse this one.
        S->Execute(Result, {}, false, Plan);
        EXPECT_EQ(S->RowsAffected, 2);
        EXPECT_EQ(CatchEngineError([&] { S->Execute(Result, {}, false, Plan); }).ErrorCode, REZEZO_REMOTECALLBACKERR);
        EXPECT_FALSE(Remote.Connected());
        EXPECT_TRUE(SessionUnlocked(Remote));
    }
    const auto Requests = Finish();
    EXPECT_EQ(RequestItems(Requests, REQUEST_CALLBACKRESPONSE), (TPeerItems{{1}}));  // abort
    // The one answer is that of the raising callback; the unserved sub-code got none.
    EXPECT_EQ(Peer->RequestCount(REQUEST_CALLBACKRESPONSE), 1);
}

// ---- Transactions ----

class RemoteStatementAt40500 : public RemoteStatement {
protected:
    RemoteStatementAt40500() : RemoteStatement(40500) {}
};

TEST_F(RemoteStatement, StatementTransactionsAreMirroredWithoutRequests) {
    Fill(1);
    // Two names, so that the size check tells a transaction over these tables from one over the
    // whole database, whose list is empty.
    ExpectMirrored(42600, {"Artikli", "Dobavnice"}, StatementKind::Commit, "START TRANSACTION WITH Artikli, Dobavnice",
                   "COMMIT");
}

TEST_F(RemoteStatementAt40500, AnOlderServersTransactionCoversTheWholeDatabase) {
    // With no names to pass on, the directory's StartTransaction gets an empty list. The ending is
    // a rollback here, which covers the other branch of MirrorTransaction.
    ExpectMirrored(40500, {}, StatementKind::Rollback, "START TRANSACTION", "ROLLBACK");
}

// ---- Lost replies ----

TEST_F(RemoteStatement, AStatementTheServerMayHaveRunIsNotSentAgain) {
    ScriptCreate();
    Peer->Answer(0, PrepareReply(StatementKind::Insert));
    // The peer has the whole request when it closes, so the client cannot tell whether the insert
    // was carried out. RemoteExecute asks again after a cut only for a Select.
    Peer->ReceiveRequest().Close().AcceptReconnect();  // 810 read whole, reply lost
    Peer->ReceiveRequest().Close().AcceptReconnect();  // 830 the same
    Peer->Answer(0, ExecuteReply(1)).Answer(0);
    Start();
    {
        auto S = Create();
        S->Prepare("INSERT INTO Artikli (Naziv) VALUES ('Kava')");
        TDataCursor* Result = nullptr;
        std::string Plan;
        EXPECT_EQ(CatchEngineError([&] { S->Execute(Result, {}, false, Plan); }).ErrorCode, REZEZO_REMOTEOUTCOMEUNKNOWN);
        // Saving writes a table, so it too is sent once and its unknown outcome reported.
        EXPECT_EQ(CatchEngineError([&] { S->SaveResult("Arhiv", "Kopija", true); }).ErrorCode, REZEZO_REMOTEOUTCOMEUNKNOWN);
        EXPECT_TRUE(SessionUnlocked(Remote));
        // The error does not spoil the handle: the caller may decide to run the statement again,
        // over the new connection.
        S->Execute(Result, {}, false, Plan);
        EXPECT_EQ(S->RowsAffected, 1);
    }
    Finish();
    // The lost one and the repeat made by the test itself. A resend by the client would make it
    // three.
    EXPECT_EQ(Peer->RequestCount(REQUEST_EXECUTESTMT), 2);
    EXPECT_EQ(Peer->RequestCount(REQUEST_SAVERESULT), 1);
    // The first connection and one reconnect after each of the two cuts.
    EXPECT_EQ(Peer->Accepts(), 3);
}

TEST_F(RemoteStatement, AnExecuteCutShortBeforeItsLastByteIsSentOnceMore) {
    ScriptCreate();
    Peer->Answer(0, PrepareReply(StatementKind::Insert));
    // Here the peer closes after 64 KB of a request whose memo alone is 3 MB. A request that never
    // arrived whole cannot have been carried out, so even an insert may be sent again without
    // running twice.
    Peer->ReceiveBytes(64 << 10).Close().AcceptReconnect().Answer(0, ExecuteReply(1)).Answer(0);
    Start();
    TBuiltParams Params = BuildStatementParams({TSqlParam::Blob(std::string(3 << 20, 'm'))});
    {
        auto S = Create();
        S->Prepare("INSERT INTO Artikli (Opis) VALUES (?)");
        TDataCursor* Result = nullptr;
        std::string Plan;
        S->Execute(Result, Params.View(), false, Plan);
        EXPECT_EQ(S->RowsAffected, 1);
    }
    const auto Requests = Finish();
    EXPECT_EQ(Peer->RequestCount(REQUEST_EXECUTESTMT), 1);  // the whole one, decoded
    // Item 4 is the memo's bytes, after the handle, the count, the one descriptor and the memo's
    // form.
    EXPECT_EQ(RequestItems(Requests, REQUEST_EXECUTESTMT).at(4).size(), std::size_t(3 << 20));
    EXPECT_EQ(Peer->Accepts(), 2);
}

// ---- Hostile replies ----

TEST_F(RemoteStatement, HostileRepliesAreRefusedAndTheSessionGoesOn) {
    Fill(3);
    const auto Local = LocalRun("SELECT Naziv, Zaloga FROM Artikli", true);
    // Builds a correct Select reply from the local statement and lets Spoil change one thing in
    // it, so a refusal can be put down to that change.
    const auto Description = [&](const std::function<void(TResultDescription&)>& Spoil) {
        TPrepareStatementReply Reply;
        Reply.Head = {1, true, false, false, 0};
        Reply.Result = LocalResultDescription(*Local, 0x66, 9, true);
        Spoil(*Reply.Result);
        return Written([Reply](TRemoteItemWriter& W) { WritePrepareStatementReply(W, Reply, 42600); });
    };
    struct TCase {
        const char* Name;
        std::uint8_t Kind;
        TPeerItems Prepare;
        TPeerItems Execute;  // none: the prepare is refused
        TErrorCode Code;
        // Given to Execute, since the client looks for a plan in the reply only when it asked for
        // one.
        bool PlanAsked = false;
    };
    const std::string Long(300, 'x');
    const std::vector<TCase> Cases = {
        {"plan length unequal to its item", 2, PrepareReply(2),
         Written([](TRemoteItemWriter& W) {
             // Time, rows, plan length and plan text. The length says 10, but the text that
             // follows has 6 bytes.
             W.WriteDouble(0);
             W.WriteInteger<std::int32_t>(1);
             W.WriteInteger<std::uint32_t>(10);
             W.WriteText("kratko");
         }),
         REZEZO_UNCOMPRESS, true},
        {"table count of 2^31 over two names", 18, PrepareReply(18, 42600, ""),
         Written([](TRemoteItemWriter& W) {
             // Claims 2,147,483,648 names where two follow. The kind is 18, a start of a
             // transaction, because only then does the client read table names.
             W.WriteDouble(0);
             W.WriteInteger<std::int32_t>(0);
             W.WriteInteger<std::uint32_t>(0x80000000u);
             W.WriteText("Artikli");
             W.WriteText("Dobavnice");
         }),
         REZEZO_UNCOMPRESS},
        {"table name of 300 bytes", 2, PrepareReply(2, 42600, Long), {}, REZEZO_UNCOMPRESS},
        {"kind 21", 21, PrepareReply(21), {}, REZEZO_UNCOMPRESS},
        {"field definitions of 2,000 fields", 1,
         Description([](TResultDescription& D) { D.Fields.resize(2000, D.Fields[0]); }), {}, REZEZO_UNCOMPRESS},
        {"structure of 2,000 fields", 1,
         Description([](TResultDescription& D) {
             // 2000 is 0x07D0, stored low byte first: 0xD0 in byte 47 and 0x07 in byte 48.
             auto& Header = D.Open.Structure->DataHeader;
             Header[47] = 2000 & 0xFF;
             Header[48] = 2000 >> 8;
         }),
         {}, REZEZO_HEADERCORRUPT},
    };
    for (const TCase& Case : Cases) {
        ScriptCreate();
        Peer->Answer(0, Case.Prepare);
        // A case without an execute reply is refused during Prepare, so no 810 goes out and a
        // scripted answer would be taken by the next request.
        if (!Case.Execute.empty()) Peer->Answer(0, Case.Execute);
        Peer->Answer(0, PrepareReply(2)).Answer(0);  // the next request works
    }
    Start();
    const int DirectoriesBefore = int(Remote.Directories().size());
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto S = Create();
        TDataCursor* Result = nullptr;
        std::string Plan;
        const auto Error = CatchEngineError([&] {
            // The client does not parse the text. The kind in the peer's reply decides what it
            // reads next, so the same SQL serves the cases of every kind.
            S->Prepare("SELECT 1");
            S->Execute(Result, {}, Case.PlanAsked, Plan);
        });
        EXPECT_EQ(Error.ErrorCode, Case.Code);
        EXPECT_TRUE(SessionUnlocked(Remote));
        // For the Select cases ReadRemoteResult may already have opened a directory and made a
        // cursor when the bad part is met. RemotePrepare closes them before it passes the error
        // on, which this and the next check confirm.
        EXPECT_EQ(S->GetResultCursor(), nullptr);
        EXPECT_EQ(int(Remote.Directories().size()), DirectoriesBefore);
        // The same handle takes a new Prepare, so a refused reply leaves neither the statement nor
        // the session stuck.
        S->Prepare("INSERT INTO Artikli (Naziv) VALUES ('Kava')");
        EXPECT_EQ(S->StatementKind, StatementKind::Insert);
    }
    Finish();
    // One connection lasts through the whole list: a reply with bad contents is refused without
    // disconnecting, unlike an unserved callback sub-code.
    EXPECT_EQ(Peer->Accepts(), 1);
}

// ---- Clean-up and saving ----

void SeeSaveProgress(void* Data, std::uint16_t Percent) {
    static_cast<std::vector<int>*>(Data)->push_back(Percent);
}

TEST_F(RemoteStatement, SaveResultReportsProgressAndFreeingClosesTheResultEvenWhenTheServerIsGone) {
    Fill(3);
    const auto Local = LocalRun("SELECT * FROM Artikli", true);
    ScriptCreate();
    Peer->Answer(0, PrepareReplyItems(*Local)).Answer(0, ExecuteReplyItems(*Local, false));
    Peer->ReceiveRequest();
    SendCursorCallback(*Peer, CallbackPercent, [](TRemoteItemWriter& W) { WritePercentCallback(W, 50); }, false);
    SendCursorCallback(*Peer, CallbackPercent, [](TRemoteItemWriter& W) { WritePercentCallback(W, 100); }, false);
    Peer->Reply({0, {}});
    Start();
    const int DirectoriesBefore = int(Remote.Directories().size());
    std::vector<int> Percents;
    // Declared outside an inner block because the test destroys it by hand, after the peer is
    // gone.
    auto S = Create();
    S->RequestLive = true;
    S->Prepare("SELECT * FROM Artikli");
    TDataCursor* Result = nullptr;
    std::string Plan;
    S->Execute(Result, {}, false, Plan);
    S->SetProgressCallback(&Percents, SeeSaveProgress);
    S->SaveResult("Arhiv", "Kopija", true);
    EXPECT_EQ(Percents, (std::vector<int>{50, 100}));
    // Saving leaves the result open: its directory is still listed until the handle is freed.
    EXPECT_EQ(int(Remote.Directories().size()), DirectoriesBefore + 1);
    const auto Requests = Finish();
    TPeerItemReader Save(RequestItems(Requests, REQUEST_SAVERESULT));
    EXPECT_EQ(ReadSaveResult(*Save), (TSaveResultRequest{StatementHandle, "Arhiv", "Kopija", true}));
    // With the peer gone, the free request that the next line causes cannot succeed. RemoteFree
    // swallows that failure and still closes the cursor and the directory on the client, so the
    // count returns to where it began.
    Peer.reset();
    EXPECT_NO_THROW(S.reset());
    EXPECT_EQ(int(Remote.Directories().size()), DirectoriesBefore);
    EXPECT_TRUE(SessionUnlocked(Remote));
}

TEST_F(RemoteStatement, FreeingSendsTheHandleAndNoDirectoryClose) {
    ScriptCreate();
    Peer->Answer(0);
    Start();
    Create().reset();
    const auto Requests = Finish();
    // The create request carries the handle of the directory the statement belongs to, which is 9
    // in this fixture; the free request carries the statement's own.
    EXPECT_EQ(RequestItems(Requests, REQUEST_CREATESTMT), remote_cursor_fixture::HandleItems(9));
    EXPECT_EQ(RequestItems(Requests, REQUEST_FREESTMT), remote_cursor_fixture::HandleItems(StatementHandle));
    EXPECT_EQ(Peer->RequestCount(REQUEST_CLOSEDATADIR), 0);
}

}  // namespace remote_statement_test
}  // namespace korvex::testing
