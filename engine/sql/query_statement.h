// TQueryStatement: the SQL statement handle, as far as parsing needs it. It
// owns the statement's one parser and one verifier (both with the handle as
// their owner), the top query and the list of "?" markers, which belong to
// the trees and are only listed here.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/core/query_services.h"
#include "engine/core/safe_object.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/param_blob_reference.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"

namespace rezezo {
class TRemoteItemReader;
class TRemoteItemWriter;
}  // namespace rezezo

namespace rezezo::sql {

// The statement's callbacks: what the client is told while a statement
// runs, and how it can stop one.
using TQueryProgressProc = void (*)(void* Data, std::uint16_t Percent, bool& Abort);
using TProgressProc = void (*)(void* Data, std::uint16_t Percent);
using TStepProgressProc = void (*)(void* Data, std::string_view Step, std::uint16_t Percent);
using TDataLostProc = void (*)(void* Data, std::uint8_t Cause, std::string_view Context, bool& Continue,
                               bool& StopAsking);
using TLogProc = void (*)(void* Data, std::string_view Text);

// The parameter values of one execution, laid out as a record: each
// descriptor's NullOffset names its has-value byte in Buffer and its value
// follows it. A BLOB's value is a reference into Blobs
// (param_blob_reference.h). Descriptors' size is the capacity; the client
// and the server may hand over more descriptors than Count.
struct TStatementParams {
    std::int32_t Count = 0;
    std::span<const TFieldDescriptor> Descriptors;
    std::span<const std::uint8_t> Buffer;
    std::span<const TParamBlobView> Blobs;
};

// The first parameter of Params that cannot be bound safely (1-based), or
// 0 when every one of the first Count can: Count within the descriptors, a
// known type and subtype, a physical size within the type's limit, the
// value inside the buffer, and a BLOB's reference naming a copy of
// exactly its length.
std::int32_t FirstInvalidParameter(const TStatementParams& Params);

class TQueryStatement final : public rezezo::TQueryStatement, public TSafeObject {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::QueryStatement;

    // A statement of Directory's database: the directory lists it and
    // frees it when it goes first.
    explicit TQueryStatement(TDataDirectory& Directory);
    // Parse-only: DatabaseName names the database in messages; there is no
    // directory to open tables in.
    explicit TQueryStatement(std::string DatabaseName);
    ~TQueryStatement() override;

    std::unique_ptr<rezezo::TDataQuery> CreateQuery() override;
    std::unique_ptr<TDataQuery> CreateSqlQuery();
    void AddParameter(TExpToken* Marker) override { Parameters.push_back(Marker); }
    // Each callback whose procedure is set gets Thread as its data, so that
    // a server session's new connection thread answers them.
    void SetCallbackThread(TBaseThread* Thread) override;

    // ---- Callbacks: a null procedure clears one ----
    void SetQueryProgressCallback(void* Data, TQueryProgressProc Procedure);
    void SetProgressCallback(void* Data, TProgressProc Procedure);
    void SetStepProgressCallback(void* Data, TStepProgressProc Procedure);
    void SetDataLostCallback(void* Data, TDataLostProc Procedure);
    void SetLogCallback(void* Data, TLogProc Procedure);
    bool HasQueryProgressCallback() const { return static_cast<bool>(QueryProgress_); }
    // Each calls its callback when one is set; else the values stay.
    void DoQueryProgress(std::uint16_t Percent, bool& Abort) const;
    void DoProgress(std::uint16_t Percent) const;
    void DoStepProgress(std::string_view Step, std::uint16_t Percent) const;
    void DoDataLost(std::uint8_t Cause, std::string_view Context, bool& Continue, bool& StopAsking) const;
    void DoLog(std::string_view Text) const;

    // Parses Text (its first character at Line and Column) into a fresh top
    // query. A raise leaves the parameter list empty and the parser on the
    // top query, which the statement keeps until the next parse.
    void Parse(std::string_view Text, std::int32_t Line, std::int32_t Column);

    // Parse, then verify and prepare: the kind, the flags, the parameter
    // count and the table name are known afterwards. Line and Column are
    // where Text starts in the caller's script; messages count from them.
    // RequestLive and MaxRowCount are read here, so they are set first.
    void Prepare(std::string_view Text, std::int32_t Line = 1, std::int32_t Column = 1);
    // Binds Params to the markers by position (see FirstInvalidParameter:
    // an invalid one raises before any marker changes), then runs the
    // prepared statement. Result is the SELECT's result cursor, else null;
    // PlanText is this execution's plan with GeneratePlan, else empty.
    // False when a query-progress callback stopped it.
    bool Execute(TDataCursor*& Result, const TStatementParams& Params, bool GeneratePlan, std::string& PlanText,
                 bool ProgressWanted = false, bool DataLostWanted = false, bool LogWanted = false);
    // The result's table, indexes included, copied into TableName of
    // DatabaseName (as TDataCursor::CopyTable reads them); with
    // ReportProgress the percentages reach the progress callback.
    void SaveResult(std::string_view DatabaseName, std::string_view TableName, bool ReportProgress);
    // Stores N; a prepared SELECT takes it when it changed.
    void SetMaxRowCount(std::int32_t N);
    TDataCursor* GetResultCursor() const;
    bool IsRemote() const;
    // The connected server's version; 0 for a local session.
    std::uint32_t GetServerVersion() const;

    // ---- Remote ----
    // The server's handle of the statement (0 until 790 answered).
    std::uint32_t RemoteHandle = 0;
    // The client's side of a remote SELECT's result: its directory (opened
    // without a request) and its cursor; null without one.
    TDataDirectory* ResultDirectory() const { return ResultDirectory_; }
    // Sends the encoded request and waits for its reply, serving the
    // statement's callbacks (HandleServerCallbacks), with the session's
    // rule for a resend after a lost connection.
    std::uint16_t SendRequestWithReconnect();
    // The session's wait for a reply, serving sub-codes 2 to 6; any other
    // sub-code goes back to the caller. A callback that raises still gets
    // its answer sent (3: abort; 6: stop), and what it raised passes on
    // once the reply has been read.
    std::uint16_t HandleServerCallbacks(std::uint16_t& CallbackCode);

    // 11950 "SQL execution error - <Message>" with the database name.
    [[noreturn]] void RaiseError(std::string_view Message) const;

    TDataQuery& Query() const { return *Query_; }
    const std::string& DatabaseName() const { return DatabaseName_; }
    // Null for a parse-only statement.
    TDataDirectory* GetDirectory() const { return Directory_; }
    // 11950 "Internal error: statement has no database" for a parse-only one.
    TDataDirectory& RequireDirectory() const;
    TDataSession* GetSession() const;
    std::string GetDatabaseName() const { return DatabaseName_; }

    TExpressionParser Parser;
    TExpressionVerifier Verifier;
    std::vector<TExpToken*> Parameters;  // markers in text order; not owned

    // Asked of the handle for a SELECT.
    bool RequestLive = false;
    // Asked of the handle for an execution: the plan lines are collected.
    bool GeneratePlan = false;
    // Each item one piece of the plan, already wrapped (CR LF inside).
    std::vector<std::string> PlanLines;
    // The plan lines joined with CR LF.
    std::string PlanText() const;
    std::int32_t MaxRowCount = -1;

    // What the last parse found.
    std::uint8_t StatementKind = StatementKind::Unknown;
    std::int32_t ParamCount = 0;
    // What the last Prepare found.
    bool LiveResult = false;
    bool BorrowedResult = false;
    bool SelectStar = false;
    // The first source table for INSERT, UPDATE and DELETE; the target
    // table for the table statements; else empty.
    std::string TableName;
    // What the last Execute reported.
    double ExecutionTime = 0;
    std::int32_t RowsAffected = 0;
    // Which callbacks the client of the last Execute handles; a server
    // acting for a remote client reads them.
    bool ProgressWanted = false;
    bool DataLostWanted = false;
    bool LogWanted = false;

private:
    // The remote forms.
    void RemoteCreate();
    void RemoteFree() noexcept;
    void RemotePrepare(std::string_view Text, std::int32_t Line, std::int32_t Column);
    void ReadRemoteResult(TRemoteItemReader& Reader, bool Live, bool Star);
    bool RemoteExecute(TDataCursor*& Result, const TStatementParams& Params, bool GeneratePlan, std::string& PlanText,
                       bool ProgressWanted, bool DataLostWanted, bool LogWanted);
    void MirrorTransaction(std::span<const std::string> Tables, bool TablesSent);
    void RemoteSaveResult(std::string_view DatabaseName, std::string_view TableName, bool ReportProgress);
    // One statement request: under the session lock, connected, Fill's
    // items sent with SendRequestWithReconnect, the reply checked and read
    // by Read; the lock released on every path.
    void StatementRequest(std::uint16_t Code, const std::function<void(TRemoteItemWriter&)>& Fill,
                          const std::function<void(TRemoteItemReader&)>& Read);
    // Closes and frees the client result: every step runs, each failure
    // swallowed.
    void CloseRemoteResult() noexcept;
    void AnswerCallback(const std::function<void(TRemoteItemWriter&)>& Fill);
    // Runs a callback; what it raises is kept for after the reply.
    template <class Call>
    bool GuardCallback(Call C);
    std::exception_ptr CallbackError_;
    TDataDirectory* ResultDirectory_ = nullptr;
    std::unique_ptr<TDataCursor> ResultCursor_;
    void BindParameters(const TStatementParams& Params);
    static void SavePercentBridge(void* Data, std::int32_t Percent);

    bool Prepared_ = false;
    THook<TQueryProgressProc> QueryProgress_;
    THook<TProgressProc> Progress_;
    THook<TStepProgressProc> StepProgress_;
    THook<TDataLostProc> DataLost_;
    THook<TLogProc> Log_;
    TDataDirectory* Directory_ = nullptr;
    std::string DatabaseName_;
    std::unique_ptr<TDataQuery> Query_;
};

// Text wrapped at Width columns: a line that would run longer breaks after
// its last space, "," or "-" within the width, or, without one, at the
// width, and CR LF goes in at the break. A CR or LF of the text itself
// starts a new line.
std::string WrapPlanText(std::string_view Text, std::size_t Width = 80);

// Text wrapped as one item of the plan lines of Query's statement; an
// empty text is an empty line.
void AddPlanLine(TDataQuery& Query, std::string_view Text);

}  // namespace rezezo::sql
