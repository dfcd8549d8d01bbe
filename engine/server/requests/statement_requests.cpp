// A client's SQL statements: made in one of its directories, prepared,
// run with the client's parameters and callbacks, saved and freed. The
// statement's result cursor is the client's to read through the cursor
// requests, with the rights stored in its directory.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/remote/cursor_reports.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/exp_stream_format.h"
#include "engine/expr/exp_tree.h"
#include "engine/server/configuration.h"
#include "engine/server/requests/cursor_hooks.h"
#include "engine/server/requests/cursor_use.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/statement_kinds.h"

namespace rezezo {

namespace {

using TStatement = sql::TQueryStatement;

// The SQL text as the log keeps it.
constexpr std::size_t LoggedSqlMax = 255;
std::string LoggedSql(std::string_view Text) { return std::string(Text.substr(0, LoggedSqlMax)); }

// Pins the statement and its directory while a handler works on them, as
// TCursorUse does for a cursor.
class TStatementUse {
public:
    TStatementUse(TServerThread& Thread, std::uint32_t Handle)
        : Thread(Thread),
          Statement(Thread.FindSessionObject<TStatement>(Handle)),
          Handle(Handle),
          DirectoryHandle(Statement->RequireDirectory().Handle()) {
        // Freeing or preparing again frees the result cursor too: not while
        // a request of a callback wait below works on it.
        const TDataCursor* Result = Statement->GetResultCursor();
        if (Thread.IsPinned(Handle) || (Result != nullptr && Thread.IsPinned(Result->Handle())))
            Thread.RaiseInvalidRequest();
        Thread.Pin(Handle);
        Thread.Pin(DirectoryHandle);
    }
    ~TStatementUse() {
        Thread.Unpin(DirectoryHandle);
        Thread.Unpin(Handle);
    }
    TStatementUse(const TStatementUse&) = delete;
    TStatementUse& operator=(const TStatementUse&) = delete;
    TStatement& operator*() const { return *Statement; }
    TStatement* operator->() const { return Statement; }

private:
    TServerThread& Thread;
    TStatement* Statement;
    std::uint32_t Handle;
    std::uint32_t DirectoryHandle;
};

// ---- The statement's callbacks: the connection thread is their data ----

void QueryProgressCallback(void* Owner, std::uint16_t Percent, bool& Abort) {
    if (Owner == nullptr) return;
    TBaseThread& Thread = *static_cast<TBaseThread*>(Owner);
    const TQueryProgressItems Items{Percent, Abort};
    const int Answered = Thread.SendCallback(
        CallbackQueryProgress, [&](TRemoteItemWriter& W) { WriteQueryProgressCallback(W, Items); }, true);
    if (Answered == 1)
        Abort = ReadQueryProgressAnswer(Thread.CallbackAnswer());
    else if (Thread.Terminated())
        Abort = true;
    // A lost connection leaves the abort as it was: the statement runs to
    // its end, and its reply has nobody to go to.
}

void ProgressCallback(void* Owner, std::uint16_t Percent) { SendPercentCallback(Owner, Percent); }

void StepProgressCallback(void* Owner, std::string_view Step, std::uint16_t Percent) {
    SendProgressCallback(Owner, Step, Percent);
}

void DataLostCallback(void* Owner, std::uint8_t Cause, std::string_view Context, bool& Continue, bool& StopAsking) {
    SendDataLostCallback(Owner, Cause, Context, Continue, StopAsking);
}

void LogCallback(void* Owner, std::string_view Text) { SendLogCallback(Owner, Text); }

// The callbacks the statement's kind forwards, each only when its flag
// asks for it; the others are cleared, so that nothing of an earlier run
// stays installed.
void InstallStatementCallbacks(TStatement& Statement, TBaseThread& Thread, const TExecuteFlags& Flags) {
    namespace K = sql::StatementKind;
    const std::uint8_t Kind = Statement.StatementKind;
    void* Owner = static_cast<void*>(&Thread);
    const bool Changes = Kind >= K::Select && Kind <= K::Delete;
    const bool Alters = Kind == K::AlterTable || Kind == K::CreateIndex;
    const bool Percent = Alters || (Kind >= K::OptimizeTable && Kind <= K::ImportTable);
    const bool Steps = Kind >= K::VerifyTable && Kind <= K::UpgradeTable;
    Statement.SetQueryProgressCallback(Owner, Changes && Flags.ProgressWanted ? QueryProgressCallback : nullptr);
    Statement.SetProgressCallback(Owner, Percent && Flags.ProgressWanted ? ProgressCallback : nullptr);
    Statement.SetDataLostCallback(Owner, Alters && Flags.DataLostWanted ? DataLostCallback : nullptr);
    Statement.SetStepProgressCallback(Owner, Steps && Flags.ProgressWanted ? StepProgressCallback : nullptr);
    Statement.SetLogCallback(Owner, Steps && Flags.LogWanted ? LogCallback : nullptr);
}

// A live result has the user's rights on its database ("Memory" all of
// them, through the rights hook); a canned one lives in the session's
// private folder and has all rights.
// Only a SELECT's: any other kind's result cursor is its target table, in
// a directory the session shares, whose rights stay the user's own.
void StoreResultRights(TStatement& Statement, TDataSession& Session) {
    TDataCursor* Result = Statement.GetResultCursor();
    if (Result == nullptr || Statement.StatementKind != RemoteSelectKind) return;
    TDatabaseRights Rights = TConfiguration::AllRights();
    if (Statement.LiveResult) Session.GetDatabaseRights(Result->Directory.GetDatabaseName(), Rights);
    Result->Directory.Rights = Rights;
}

// The text file of an EXPORT or IMPORT TABLE follows the rule of the text
// transfer requests, in the folder of the table's database, for the one
// execution: the statement keeps the name as written, so that each run
// decides anew.
class TConfinedTransferFile {
public:
    TConfinedTransferFile(TServerThread& Thread, TStatement& Statement) {
        namespace K = sql::StatementKind;
        if (Statement.StatementKind != K::ExportTable && Statement.StatementKind != K::ImportTable) return;
        sql::TDataQuery& Q = Statement.Query();
        if (Q.ResultDirectory == nullptr) Statement.RaiseError("Internal error: statement has no target table");
        std::string Confined = Thread.ClientFileName(*Q.ResultDirectory, Q.FileName);
        Query = &Q;
        Given = std::exchange(Q.FileName, std::move(Confined));
    }
    ~TConfinedTransferFile() {
        if (Query != nullptr) Query->FileName = std::move(Given);
    }
    TConfinedTransferFile(const TConfinedTransferFile&) = delete;
    TConfinedTransferFile& operator=(const TConfinedTransferFile&) = delete;

private:
    sql::TDataQuery* Query = nullptr;
    std::string Given;
};

TResultDescription ResultDescriptionOf(TStatement& Statement, std::uint32_t PeerVersion) {
    TDataCursor* Found = Statement.GetResultCursor();
    if (Found == nullptr || !Found->IsOpen() || Found->Table() == nullptr)
        Statement.RaiseError("Internal error: statement has no open result");
    TDataCursor& Cursor = *Found;
    const bool Live = Statement.LiveResult;
    TResultDescription D;
    D.Directory = {Cursor.GetDatabaseName(), Cursor.Directory.Handle()};
    D.Cursor = {Cursor.Handle(), Cursor.GetTableName(), Cursor.Exclusive, Cursor.Options.TemporaryExtensions,
                Cursor.Options.ResultCursor, Cursor.Options.SourceCursor};
    // The client keeps a live table's structure for its later cursors in
    // the directory; a canned result's table is new every time.
    if (!Live || Cursor.Table()->UseCount == 1) D.Open.Structure = ClientTableStructure(Cursor);
    D.Open.State = CursorStateOf(Cursor);
    D.Open.IndexNumber = Cursor.GetIndexNumber();
    if (!ResultCarriesFieldDefs(Live, Statement.SelectStar)) return D;
    for (int i = 1; i <= Cursor.GetFieldCount(); ++i) {
        TFieldDef& Def = D.Fields.emplace_back();
        Def.Descriptor = *Cursor.GetFieldDescAt(i);
        if (!Def.Descriptor.Computed()) continue;
        // The tree the cursor computes the field with.
        TExpToken* Tree = Cursor.GetCalcFieldExpression(i);
        if (Tree == nullptr) Statement.RaiseError("Internal error: computed field without its expression");
        // An old client reads the old token kinds; the tree itself is the
        // one the result evaluates, so a copy is renumbered.
        if (PeerVersion <= std::uint32_t(exp_stream::OldKindsVersion)) {
            TExpTreePtr Copy = CopyExpressionTree(Tree);
            TokenKindsToStream(Copy.get());
            WriteExpressionTree(Copy.get(), Def.Tree);
        } else {
            WriteExpressionTree(Tree, Def.Tree);
        }
    }
    return D;
}

}  // namespace

void TServerThread::HandleCreateStatement() {
    TDataDirectory* Directory = FindSessionObject<TDataDirectory>(ReadStatementHandle(Request()));
    auto Statement = std::make_unique<TStatement>(*Directory);
    SetReplyCode(0);
    BeginReply();
    WriteStatementHandle(Reply(), Statement->Handle());
    EncodeReply();
    // From here the directory holds it until 820 or the session's end.
    Statement.release();
}

void TServerThread::HandlePrepareStatement() {
    const TPrepareStatementRequest Wanted = ReadPrepareStatement(Request(), ClientVersion());
    try {
        TStatementUse Statement(*this, Wanted.Handle);
        Statement->RequestLive = Wanted.RequestLive;
        Statement->SetMaxRowCount(Wanted.MaxRowCount);
        Statement->Prepare(Wanted.Text, Wanted.Line, Wanted.Column);
        StoreResultRights(*Statement, EngineSession());
        const TPrepareReplyHead Head{Statement->StatementKind, Statement->LiveResult, Statement->BorrowedResult,
                                     Statement->SelectStar, Statement->ParamCount};
        const bool Select = Statement->StatementKind == RemoteSelectKind;
        TResultDescription Description;
        if (Select) Description = ResultDescriptionOf(*Statement, ClientVersion());
        SetReplyCode(0);
        BeginReply();
        WritePrepareReplyHead(Reply(), Head, ClientVersion());
        if (Select)
            WriteResultDescription(Reply(), Description, Statement->LiveResult, Statement->SelectStar, ClientVersion());
        else
            WritePrepareTableName(Reply(), std::string_view(Statement->TableName).substr(0, RemoteTextMax),
                                  ClientVersion());
        EncodeReply();
    } catch (...) {
        SendErrorReply(std::current_exception(), LoggedSql(Wanted.Text));
    }
}

void TServerThread::HandleExecuteStatement() {
    // The values are read and bounded whole before the statement is looked
    // at; their checks against the markers are the statement's own.
    TExecuteStatementRequest Wanted = ReadExecuteStatement(Request(), ClientVersion());
    TStatementUse Statement(*this, Wanted.Handle);
    const std::vector<TParamBlobView> Blobs = Wanted.Params.BlobViews();
    sql::TStatementParams Params;
    Params.Count = std::int32_t(Wanted.Params.Fields.size());
    Params.Descriptors = Wanted.Params.Fields;
    Params.Buffer = Wanted.Params.Record;
    Params.Blobs = Blobs;
    InstallStatementCallbacks(*Statement, *this, Wanted.Flags);
    const bool PlanAsked = Wanted.Flags.GeneratePlan && ClientVersion() >= RemotePlanVersion;
    TDataCursor* Result = nullptr;
    std::string Plan;
    const TConfinedTransferFile File(*this, *Statement);
    Statement->Execute(Result, Params, PlanAsked, Plan, Wanted.Flags.ProgressWanted, Wanted.Flags.DataLostWanted,
                       Wanted.Flags.LogWanted);
    TExecuteStatementReply Out;
    Out.Head = {Statement->ExecutionTime, Statement->RowsAffected, Plan};
    const std::uint8_t Kind = Statement->StatementKind;
    if (Kind == RemoteSelectKind) {
        StoreResultRights(*Statement, EngineSession());
        TDataCursor* Cursor = Statement->GetResultCursor();
        if (Cursor == nullptr) Statement->RaiseError("Internal error: statement has no result");
        Out.State = CursorStateOf(*Cursor);
    }
    if (Kind == RemoteStartTransactionKind && Statement->Query().TransactionTables)
        Out.Tables = *Statement->Query().TransactionTables;
    SetReplyCode(0);
    BeginReply();
    WriteExecuteStatementReply(Reply(), Out, Kind, PlanAsked, ClientVersion());
    EncodeReply();
}

void TServerThread::HandleFreeStatement() {
    std::string Text;
    try {
        const std::uint32_t Handle = ReadStatementHandle(Request());
        // The text is taken before the pin check: a statement that may not
        // be freed now is logged with it too.
        Text = FindSessionObject<TStatement>(Handle)->Parser.GetText();
        TStatement* Statement = nullptr;
        {
            TStatementUse Use(*this, Handle);
            Statement = &*Use;
        }
        // Its result cursor goes with it; that handle is unknown from now on.
        delete Statement;
        ReplyDone();
    } catch (...) {
        SendErrorReply(std::current_exception(), LoggedSql(Text));
    }
}

void TServerThread::HandleSaveResult() {
    const TSaveResultRequest Wanted = ReadSaveResult(Request());
    TStatementUse Statement(*this, Wanted.Handle);
    // The right that counts is create on the target database, whatever the
    // user may do in the statement's own: the copy opens the target through
    // the session's directory hook, which demands it there.
    Statement->SetProgressCallback(static_cast<void*>(static_cast<TBaseThread*>(this)),
                                   Wanted.ReportProgress ? ProgressCallback : nullptr);
    Statement->SaveResult(Wanted.DatabaseName, Wanted.TableName, Wanted.ReportProgress);
    ReplyDone();
}

}  // namespace rezezo
