// The statement's source tables as a whole: opening, buffers, numbering and
// order, and the conditions that verification collects beside them.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace rezezo::sql {

// Readies a query's source tables: checks the database right its statement kind needs, opens the
// tables, has them allocate record buffers, and keeps JoinLevel in step with their order. Session
// and directory come from the owning statement. Conditions gathered during verification are
// collected in separate trees, each with a flag.
TDataSession* TDataQuery::GetSession() const { return OwnerStatement->GetSession(); }

TDataDirectory* TDataQuery::GetDirectory() const { return OwnerStatement->GetDirectory(); }

void TDataQuery::CheckStatementRight(TDataDirectory* Directory) {
    const std::optional<std::uint8_t> Right = StatementRight(StatementKind);
    if (!Right) return;
    Directory->Session.CheckDatabaseRight(Directory, static_cast<TDatabaseRight>(*Right));
}

void TDataQuery::OpenSourceTables() {
    OwnerStatement->RequireDirectory();
    // RequestLive counts for a SELECT alone; other kinds of statement open their tables live
    // regardless.
    const bool Live = StatementKind == StatementKind::Select ? RequestLive : true;
    std::int32_t Level = 0;
    for (const auto& Table : SourceTables) {
        Table->JoinLevel = ++Level;
        Table->Open(Live);
    }
    // A locale given by the statement wins; otherwise the first table's cursor supplies it, so
    // this must follow the opening loop.
    if (!LocaleGiven && !SourceTables.empty())
        LocaleID = static_cast<std::int32_t>(SourceTables.front()->Cursor()->GetLocaleID());
}

void TDataQuery::OpenFunctionTables() {
    OwnerStatement->RequireDirectory();
    // Tables that already have a cursor are skipped, so a repeated call does not reopen them.
    for (const auto& Table : FunctionTables)
        if (!Table->Cursor()) Table->Open(false);
}

void TDataQuery::AllocRecordBuffers() {
    for (const auto& Table : SourceTables) Table->AllocRecordBuffer();
}

void TDataQuery::SortSourceTables() {
    // Tables of equal level keep their present order, and the levels themselves are not
    // renumbered.
    std::stable_sort(SourceTables.begin(), SourceTables.end(),
                     [](const auto& A, const auto& B) { return A->JoinLevel < B->JoinLevel; });
}

void TDataQuery::NumberSourceTables() {
    std::int32_t Level = 0;
    // Levels follow position, from 1: tables standing with levels 3, 1, 2 get 1, 2, 3 and do not
    // move.
    for (const auto& Table : SourceTables) Table->JoinLevel = ++Level;
}

void TDataQuery::VerifyJoinConditions(bool AllowNull) {
    for (const auto& Table : SourceTables) Table->VerifyJoinConditions(AllowNull);
}

void TDataQuery::AddWhereCondition(TExpTreePtr Condition) {
    AddAndCondition(WhereTree, std::move(Condition));
    WherePresent = true;
}

void TDataQuery::AddScanCondition(TExpTreePtr Condition) {
    AddAndCondition(ScanTree, std::move(Condition));
    ScanPresent = true;
}

void TDataQuery::AddDeferredCondition(TExpTreePtr Condition) {
    AddAndCondition(DeferredTree, std::move(Condition));
    DeferredPresent = true;
}

}  // namespace rezezo::sql
