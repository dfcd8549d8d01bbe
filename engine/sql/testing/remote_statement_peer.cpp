/*
 * Turns a local statement's state into the items of a server's prepare and execute replies, and
 * looks up the requests a client sent. Both reply builders fill a message struct and pass it to
 * the shared writers through WrittenPeerItems. A SELECT's part is read from its result cursor, so
 * the statement must have one by then; other kinds need none.
 */
#include "engine/sql/testing/remote_statement_peer.h"

#include <stdexcept>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/remote_cursor_peer.h"
#include "engine/expr/exp_stream.h"
#include "engine/sql/sql_nodes.h"

namespace korvex::testing {

// Declarations, not a directive: this file shares its unit with others.
using rezezo::TDataCursor;
using rezezo::TExpToken;
using rezezo::TExecuteStatementReply;
using rezezo::TFieldDef;
using rezezo::TPrepareStatementReply;
using rezezo::TRemoteItemWriter;
using rezezo::TResultDescription;
namespace sql = rezezo::sql;

namespace {

// A null result cursor means the calling test skipped a step, so it stops with std::logic_error
// before the callers use the reference.
TDataCursor& ResultOf(sql::TQueryStatement& Local) {
    TDataCursor* Cursor = Local.GetResultCursor();
    if (Cursor == nullptr) throw std::logic_error("the local statement has no result");
    return *Cursor;
}

}  // namespace

TResultDescription LocalResultDescription(sql::TQueryStatement& Local, std::uint32_t Handle,
                                          std::uint32_t DirectoryHandle, bool WithStructure) {
    TDataCursor& Cursor = ResultOf(Local);
    TResultDescription D;
    D.Directory = {Cursor.GetDatabaseName(), DirectoryHandle};
    D.Cursor = {Handle, Cursor.GetTableName(), Cursor.Exclusive, Cursor.Options.TemporaryExtensions,
                Cursor.Options.ResultCursor, Cursor.Options.SourceCursor};
    // PrepareReplyItems passes true, so LiveResult decides only for a direct caller that passes
    // false.
    if (WithStructure || !Local.LiveResult) D.Open.Structure = LocalTableStructure(Cursor);
    D.Open.State = LocalCursorState(Cursor);
    D.Open.IndexNumber = Cursor.GetIndexNumber();
    // Field numbers start at 1 while D.Fields starts at 0: field 3 lands in D.Fields[2].
    for (int i = 1; i <= Cursor.GetFieldCount(); ++i) {
        TFieldDef& Def = D.Fields.emplace_back();
        Def.Descriptor = *Cursor.GetFieldDescAt(i);
        // Def.Tree keeps its initial value for a stored field; only a computed one goes on to the
        // tree below.
        if (!Def.Descriptor.Computed()) continue;
        TExpToken* Tree = Cursor.GetCalcFieldExpression(i);
        if (Tree == nullptr) throw std::logic_error("a computed field without its expression");
        rezezo::WriteExpressionTree(Tree, Def.Tree);
    }
    return D;
}

TPeerItems PrepareReplyItems(sql::TQueryStatement& Local, std::uint32_t PeerVersion, std::uint32_t CursorHandle,
                             std::uint32_t DirectoryHandle) {
    TPrepareStatementReply Reply;
    Reply.Head = {Local.StatementKind, Local.LiveResult, Local.BorrowedResult, Local.SelectStar, Local.ParamCount};
    // The reply carries either a result description or a table name. Asking for the description of
    // a statement without a result cursor would throw.
    if (Local.StatementKind == rezezo::RemoteSelectKind)
        Reply.Result = LocalResultDescription(Local, CursorHandle, DirectoryHandle, true);
    else
        Reply.TableName = Local.TableName;
    return WrittenPeerItems([&](TRemoteItemWriter& W) { rezezo::WritePrepareStatementReply(W, Reply, PeerVersion); });
}

TPeerItems ExecuteReplyItems(sql::TQueryStatement& Local, bool PlanAsked, const std::string& Plan,
                             const std::vector<std::string>& Tables, std::uint32_t PeerVersion) {
    TExecuteStatementReply Reply;
    Reply.Head = {Local.ExecutionTime, Local.RowsAffected, Plan};
    // Only a SELECT reaches ResultOf here; for other kinds Reply.State keeps its initial value.
    if (Local.StatementKind == rezezo::RemoteSelectKind) Reply.State = LocalCursorState(ResultOf(Local));
    Reply.Tables = Tables;
    return WrittenPeerItems([&](TRemoteItemWriter& W) {
        rezezo::WriteExecuteStatementReply(W, Reply, Local.StatementKind, PlanAsked, PeerVersion);
    });
}

// Nth counts down only on a matching code, since && skips the decrement otherwise. With codes 800,
// 810, 800 and Nth 1, the first 800 lowers it to 0, 810 leaves it, and the second 800 is returned.
TPeerItems RequestItems(const std::vector<TPeerRequest>& Requests, std::uint16_t Code, std::size_t Nth) {
    for (const TPeerRequest& Request : Requests)
        if (Request.Header.Code == Code && Nth-- == 0) return Request.Items;
    throw std::logic_error("no such request: " + std::to_string(Code));
}

}  // namespace korvex::testing
