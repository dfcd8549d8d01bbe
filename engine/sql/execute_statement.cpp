// The execution driver: the plan's frame, sub-queries and set members
// first, the dispatch by kind, transactions, and the timing.
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/text/string_library.h"
#include "engine/core/values/number_text.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/os/os_system.h"

namespace rezezo::sql {

// Runs one verified statement from plan header to plan footer. ExecuteStatement first runs the
// sub-queries and set members through itself, so their plan frames stand between the outer header
// and the outer query's own sections; it then carries out its own kind, takes the time and writes
// the footer. The plan helpers write nothing unless GetGeneratePlan() is true, but the steps that
// refresh cursors run either way. Both clock readings go through ExecutionTickSource, a global
// pointer that can be replaced to make the timing predictable. An error, or a nested query that
// does not complete, leaves the plan without its footer.
std::uint32_t (*ExecutionTickSource)() = &korvex::os::OSTickCount;

namespace {

constexpr int RuleWidth = 80;

std::string RightTrimmed(std::string Text) {
    // The empty test must come first, as back() on an empty string is undefined; text made only of
    // blanks ends up empty.
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r' || Text.back() == '\n'))
        Text.pop_back();
    return Text;
}

}  // namespace

// The frame depends on where the query stands: dash rules for a sub-query or set member, equals
// rules for the outermost statement. WritePlanFooter tests the same condition, so the two must
// change together.
void TDataQuery::WritePlanHeader() {
    if (!GetGeneratePlan()) return;
    if (NestingKind != NestingKind::TopLevel || SetOperation != SetOperation::None) {
        const std::string Rule = RepeatString("-", RuleWidth);
        AddPlanLine(*this, Rule);
        // The operation's name is used only for a set member at top level; a member inside a
        // sub-query is headed "Sub-query".
        AddPlanLine(*this, SetOperation != SetOperation::None && NestingKind == NestingKind::TopLevel
                               ? SetOperationToStr(SetOperation) + " query"
                               : std::string("Sub-query"));
        AddPlanLine(*this, Rule);
        AddPlanLine(*this, "");
        AddPlanLine(*this, RightTrimmed(Text));
    } else {
        const std::string Rule = RepeatString("=", RuleWidth);
        AddPlanLine(*this, Rule);
        AddPlanLine(*this, "SQL statement (Executed with 4.26 Build 3)");
        AddPlanLine(*this, Rule);
        AddPlanLine(*this, "");
        // The outermost header prints the parser's whole text, while a nested query prints only
        // its own part.
        AddPlanLine(*this, RightTrimmed(Parser().GetText()));
    }
    AddPlanLine(*this, "");
}

void TDataQuery::WritePlanFooter() {
    if (!GetGeneratePlan()) return;
    // A nested query closes with one rule and a blank line. Its RowsAffected and ExecutionTime are
    // still set, just not printed.
    if (NestingKind != NestingKind::TopLevel || SetOperation != SetOperation::None) {
        AddPlanLine(*this, RepeatString("-", RuleWidth));
        AddPlanLine(*this, "");
        return;
    }
    const std::string Rule = RepeatString("=", RuleWidth);
    AddPlanLine(*this, Rule);
    AddPlanLine(*this, ">>>>> " + std::to_string(RowsAffected) + " rows affected in " + FloatToStr(ExecutionTime) +
                           " seconds");
    AddPlanLine(*this, Rule);
}

// Not only a plan section: the cursors are refreshed here even when no plan is wanted, so the call
// cannot be skipped.
void TDataQuery::AddTablesInvolved() {
    const bool Plan = GetGeneratePlan();
    if (Plan) {
        AddPlanLine(*this, "Tables Involved");
        AddPlanLine(*this, "---------------");
        AddPlanLine(*this, "");
    }
    for (const auto& Source : SourceTables) {
        TDataCursor* Cursor = Source->Cursor();
        if (!Cursor) continue;
        // Refreshed before the plan line is built, so the row count printed is the one after the
        // refresh.
        RefreshHold.Refresh(*Cursor);
        if (Plan)
            AddPlanLine(*this, Source->TableName() + " (" + Source->CorrelationName + ") table opened " +
                                   (Source->Exclusive == 1 ? "exclusive" : "shared") + ", has " +
                                   std::to_string(Cursor->GetTableRecordCount()) + " rows");
    }
    if (Plan) AddPlanLine(*this, "");
}

// Stops with an error at the first function table whose cursor is missing or closed; those before
// it have been refreshed by then.
void TDataQuery::RefreshIdentityTables() {
    for (const auto& Function : FunctionTables) {
        TDataCursor* Cursor = Function->Cursor();
        if (!Cursor || !Cursor->IsOpen()) RaiseError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        Cursor->Refresh();
    }
}

// Conditions are verified again at each execution, but only for a statement that has parameters.
void TDataQuery::VerifyConditionsWithParameters() {
    if (OwnerStatement->Parameters.empty()) return;
    if (WhereTree) VerifyWhere(true);
    if (ScanTree) VerifyScanCondition(true);
    VerifyJoinConditions(true);
}

// NoIndex is a marker, not a position, so it is tested before a descriptor is looked up; 0 is the
// primary index, and only the remaining numbers have a name to print.
std::string IndexOrderLine(TDataCursor& Cursor, std::uint8_t Number, const std::string& Table) {
    if (Number == TDataCursor::NoIndex) return "Result set will be in physical record order for the table " + Table;
    if (Number == 0) return "Result set will be ordered by the primary index for the table " + Table;
    return "Result set will be ordered by the secondary index " + Cursor.GetIndexDesc(Number).Name() +
           " for the table " + Table;
}

// Filters the driving table's cursor in place and copies no rows. ResultCursor is not set here,
// yet ExecuteStatement takes the row count and the result from it afterwards.
bool TDataQuery::ExecuteLiveSelect() {
    TSourceTable* Driving = GetFirstSourceTable();
    TDataCursor* Cursor = Driving ? Driving->Cursor() : nullptr;
    if (!Cursor) RaiseError("Internal error: live result without a driving table");
    if (GetGeneratePlan()) {
        for (const char* Line : {"Result Set Generation", "---------------------", "", "Result set will be live", "",
                                 "Result set will consist of one or more rows", ""})
            AddPlanLine(*this, Line);
        AddPlanLine(*this, IndexOrderLine(*Cursor, Cursor->GetIndexNumber(), Driving->TableName()));
        AddPlanLine(*this, "");
    }
    AddWherePlanHeader();
    ApplyWhereClause(0);
    return true;
}

bool TDataQuery::ExecuteStatement(TDataCursor*& Result) {
    const std::uint32_t Start = ExecutionTickSource();
    WritePlanHeader();
    // Nested queries run before this one's own work, and their result cursors are dropped here.
    // Result is cleared only after both loops, so if one of them stops or throws, the caller's
    // value stays as it was.
    for (const auto& Sub : SubQueries) {
        TDataCursor* Ignored = nullptr;
        if (!Sub->ExecuteStatement(Ignored)) return false;
    }
    for (const auto& Member : SetQueries) {
        TDataCursor* Ignored = nullptr;
        if (!Member->ExecuteStatement(Ignored)) return false;
    }
    Result = nullptr;
    bool Completed = true;
    TDataDirectory& Directory = OwnerStatement->RequireDirectory();
    switch (StatementKind) {
        case StatementKind::Select:
            // Both holds are ended on the error path too, before the error goes on to the caller;
            // the lines after the block do the same for a normal end.
            try {
                ResetFilters();
                VerifyConditionsWithParameters();
                // Must come before AddTablesInvolved, which refreshes the source tables through
                // this hold.
                RefreshHold.Start(*this);
                AddTablesInvolved();
                RefreshIdentityTables();
                Completed = LiveResult ? ExecuteLiveSelect() : ExecuteCannedSelect();
                RowsAffected = ResultCursor ? ResultCursor->GetRecordCount() : 0;
            } catch (...) {
                RefreshHold.End();
                KeptWhere.EndHold();
                throw;
            }
            // No lock stays held between executions.
            RefreshHold.End();
            KeptWhere.EndHold();
            Result = ResultCursor;
            Executed = true;
            break;
        case StatementKind::Insert:
        case StatementKind::Update:
        case StatementKind::Delete:
            // Checked before any row is touched, though sub-queries have already run by now.
            CheckTargetRight();
            ResetFilters();
            if (!OwnerStatement->Parameters.empty() && StatementKind != StatementKind::Delete)
                VerifyUpdateValues(true);
            if (StatementKind != StatementKind::Insert) VerifyConditionsWithParameters();
            // An INSERT without a sub-query takes its rows from VALUES; with one, the query has
            // already run above and its rows are inserted.
            if (StatementKind == StatementKind::Insert && SubQueries.empty()) {
                ExecuteInsertValues();
            } else {
                AddTablesInvolved();
                RefreshIdentityTables();
                // An abort ends these statements with what was committed;
                // the statement still counts as carried out.
                if (StatementKind == StatementKind::Insert)
                    ExecuteInsertSelect();
                else if (StatementKind == StatementKind::Update)
                    ExecuteUpdate();
                else
                    ExecuteDelete();
            }
            break;
        case StatementKind::StartTransaction:
            // The state is tested before the directory is called, so a refused START TRANSACTION
            // leaves the open transaction alone.
            if (Directory.InTransaction)
                RaiseError("Transaction already in progress for " + Directory.GetDatabaseName() + " database");
            if (TransactionTables)
                Directory.StartTransaction(false, *TransactionTables);
            else
                Directory.StartTransaction(false);
            break;
        case StatementKind::Rollback:
            if (!Directory.InTransaction)
                RaiseError("No transaction in progress for " + Directory.GetDatabaseName() + " database");
            Directory.Rollback(false);
            break;
        case StatementKind::Commit:
            if (!Directory.InTransaction)
                RaiseError("No transaction in progress for " + Directory.GetDatabaseName() + " database");
            Directory.Commit(Flush, true, false);
            break;
        default:
            // No statement text gives any other kind (Backup and Restore
            // are only named).
            if (ExecuteTableStatement(StatementKind)) break;
            RaiseError("Internal error: " + std::string(GetStatementName(StatementKind)) +
                       " statements cannot be executed");
    }
    const std::uint32_t End = ExecutionTickSource();
    // Ticks are milliseconds: 1000 to 2500 gives 1.5 seconds. If the counter wraps between the
    // readings, End is below Start and the time is set to 0. An error never reaches this line, so
    // ExecutionTime then keeps its former value.
    ExecutionTime = End > Start ? korvex::os::ElapsedTicks(Start, End) / 1000.0 : 0.0;
    WritePlanFooter();
    return Completed;
}

}  // namespace rezezo::sql
