// A statement verified as a whole: nested queries first, then the
// statement by its kind. For SELECT the order of the steps, the choice
// between a live result (the driving table's own cursor) and a canned one
// (a result table built here), and the index searches that choice uses.
#include <algorithm>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

namespace {

constexpr std::size_t MaxOrderKeyFields = 127;  // RecordID makes the 128th

// This asks whether the query is itself a member of a set operation. A query that holds members is
// recognised by its SetQueries instead.
bool IsSetMember(const TDataQuery& Query) { return Query.SetOperation != SetOperation::None; }

bool IsInSubQuery(const TDataQuery& Query) { return Query.NestingKind == NestingKind::SubQuery; }

}  // namespace

// Works from the inside out: by the time an outer statement is verified, its sub-queries and set
// members have been through their own full verification, including the choice of a live or canned
// result.
void TDataQuery::VerifyStatement() {
    for (const auto& Sub : SubQueries) Sub->VerifyStatement();
    for (const auto& Member : SetQueries) Member->VerifyStatement();
    switch (StatementKind) {
    case StatementKind::Select: VerifySelect(); return;
    case StatementKind::Insert: VerifyInsert(); return;
    case StatementKind::Update: VerifyUpdate(); return;
    case StatementKind::Delete: VerifyDelete(); return;
    case StatementKind::CreateTable: VerifyCreateTable(); return;
    case StatementKind::AlterTable: VerifyAlterTable(); return;
    case StatementKind::CreateIndex: VerifyCreateIndex(); return;
    case StatementKind::EmptyTable:
    case StatementKind::OptimizeTable:
    case StatementKind::ExportTable:
    case StatementKind::ImportTable:
    case StatementKind::VerifyTable:
    case StatementKind::RepairTable:
    case StatementKind::UpgradeTable:
    case StatementKind::DropTable:
    case StatementKind::RenameTable:
    // The kinds above share this one step and have nothing else verified here.
    case StatementKind::DropIndex: OpenTargetTable(); return;
    default: return;
    }
}

// Has two ways out after the select list and ORDER BY: the live branch borrows the driving table's
// cursor and returns early, the canned one plans the joins and builds a result table.
// CanReturnLiveResult decides from flags set by the steps before it, so those steps cannot be
// moved below it.
void TDataQuery::VerifySelect() {
    // No source tables or columns are involved, so the result table is built straight away.
    if (SelectIdentity) {
        OpenTargetTable();
        BuildResultTable();
        return;
    }
    // With both written only the grouping is carried out. Clearing the flag here keeps later steps
    // from seeing both.
    if (Distinct && GroupByPresent) Distinct = false;
    OpenSourceTables();
    VerifySelectColumns();
    if (!GroupByPresent) {
        if (HavingTree)
            Verifier().RaiseError(HavingTree.get(), "A GROUP BY clause must exist in order to use the HAVING clause");
        // Aggregates without GROUP BY treat all rows as one group. CanReturnLiveResult refuses a
        // query marked this way, so SELECT COUNT(*) FROM t gets a canned result.
        if (IsAggregateOnly()) {
            ImplicitGroupBy = true;
            AggregateShortcut = CanUseAggregateShortcut();
        }
    }
    if (OrderByPresent) VerifyOrderBy();
    // Needs the column numbers VerifyOrderBy has just worked out, and must come before the live
    // test, which accepts ORDER BY only if an index gives that order.
    FindOrderByIndex();

    if (CanReturnLiveResult()) {
        LiveResult = true;
        if (WhereTree) {
            VerifyWhere(true);
            ExtractJoinConditions();
        }
        // There is exactly one source table here, as CanReturnLiveResult has checked.
        TDataCursor* Driving = SourceTables.front()->Cursor();
        if (!IsInSubQuery(*this) && NestingKind == NestingKind::TopLevel && !IsSetMember(*this)) {
            // Closing the cursor with both marks gives the use back.
            Driving->Options.ResultCursor = true;
            Driving->Table()->IncUseCount();
            ResultUseCounted = true;
        }
        OpenFunctionTables();
        SetLiveFieldDefs();
        // The cursor still belongs to the source table; the second mark records that this query
        // only borrows it.
        ResultCursor = Driving;
        BorrowedResultCursor = true;
        const bool Unordered = IsInSubQuery(*this) || IsSetMember(*this);
        // Sub-queries and set members are read without an index, as their row order does not
        // count. Otherwise the ORDER BY index is used, or index 0 if none was found.
        Driving->SetActiveIndex(Unordered ? TDataCursor::NoIndex : OrderByIndexFound ? OrderByIndex : 0);
        return;
    }

    AllocRecordBuffers();
    LinkSourceTables();
    AddJoinClauses();
    ConvertRightOuterJoins();
    // A negative TopCount means no TOP, and then the canned result does not use an index for its
    // order. With TOP the search is repeated, because it looks at the front source table as the
    // join steps above have left it.
    if (TopCount < 0) {
        OrderByIndexFound = false;
        OrderByIndex = 0;
    } else {
        FindOrderByIndex();
    }
    if (WhereTree) {
        VerifyWhere(true);
        ExtractJoinConditions();
    }
    if (HavingTree) {
        VerifyHavingCondition(false);
        VerifyHaving();
        VerifyHavingCondition(true);
    }
    SortSourceTables();
    NumberSourceTables();
    CheckJoinTargets();
    if (GroupByPresent)
        VerifyGroupBy();
    else if (Distinct)
        VerifyDistinct();
    if (ScanTree) VerifyScanCondition(true);
    // A single table has no joins to verify or optimize. With several, conditions are extracted
    // from WHERE once more after the join conditions have been optimized.
    if (SourceTables.size() > 1) {
        VerifyJoinConditions(true);
        OptimizeJoinConditions();
        if (WhereTree) ExtractJoinConditions();
        LinkJoinsThroughConditions();
    }
    OpenTargetTable();
    BuildResultTable();
    OpenFunctionTables();
}

// Tells whether one COUNT(*), MIN or MAX over one table can be answered without reading all rows.
// COUNT(*) needs no index and leaves the number at 0. MIN(a) needs an index for field a, whereas
// MIN(a + 1) fails because its argument is not a plain column.
bool TDataQuery::CanUseAggregateShortcut() {
    AggregateShortcutIndex = 0;
    if (!SubQueries.empty() || SourceTables.size() != 1 || ResultFields.size() != 1) return false;
    const TResultField& Field = *ResultFields.front();
    if (Field.CountStar) return true;
    if (Field.AggregateKind != AggregateKind::Min && Field.AggregateKind != AggregateKind::Max) return false;
    const TExpToken* Argument = Field.Expression ? Field.Expression->GetArgument(0) : nullptr;
    if (!Argument || Argument->Kind != TokenKind::ColumnName || Field.FieldNo <= 0) return false;
    const std::int16_t Wanted[] = {Field.FieldNo};
    std::uint8_t Number = 0;
    TDataCursor* Cursor = SourceTables.front()->Cursor();
    // A text column's index must compare as MIN and MAX do, with case.
    if (!Cursor || !Cursor->FindIndexForFields(1, Wanted, false, false, Number)) return false;
    AggregateShortcutIndex = Number;
    return true;
}

// Describes the wanted order as an index and takes the first index of the driving table that
// matches. For SELECT b, a FROM t ORDER BY 2 DESC, 1, with a as field 1 and b as field 2, it asks
// for field 1 descending, then field 2 ascending. Index 0 can be a real match, so only
// OrderByIndexFound tells whether there is one.
void TDataQuery::FindOrderByIndex() {
    OrderByIndexFound = false;
    OrderByIndex = 0;
    OrderByExpression = false;
    if (!OrderByPresent || OrderByFields.empty()) return;
    TIndexDescriptor Wanted;
    bool AllDescending = true;
    std::size_t Count = 0;
    for (const auto& Item : OrderByFields) {
        // Column numbers count from 1; outside the list there is nothing to look up.
        if (Item->ColumnNumber == 0 || Item->ColumnNumber > ResultFields.size()) return;
        const TResultField& Column = *ResultFields[Item->ColumnNumber - 1u];
        // A computed or aggregate column has no stored field that an index could order. The flag
        // also rules out a live result.
        if (Column.Calculated || Column.AggregateKind != AggregateKind::None || Column.FieldNo == 0) {
            OrderByExpression = true;
            break;
        }
        if (Count == MaxKeyFields) break;
        Wanted.SetFieldNumber(Count, Column.FieldNo);
        Wanted.SetFieldDescending(Count, Item->Descending);
        AllDescending = AllDescending && Item->Descending;
        ++Count;
    }
    if (!SetQueries.empty() || OrderByExpression || SourceTables.empty()) return;
    Wanted.SetFieldCount(static_cast<std::uint8_t>(Count));
    Wanted.SetDescending(AllDescending);
    Wanted.SetCaseInsensitive(OrderByNoCase);
    TDataCursor* Cursor = SourceTables.front()->Cursor();
    if (!Cursor) return;
    const std::uint8_t Indexes = Cursor->GetIndexCount();
    // The upper bound is included: a count of 2 means trying 0, 1 and 2.
    for (std::uint8_t Number = 0; Number <= Indexes; ++Number) {
        const TIndexDescriptor& Index = Cursor->GetIndexDesc(Number);
        // The implicit ORDER BY 1 of an IN sub-query asks for no direction
        // or case of its own.
        if (OrderByImplicit) Wanted.SetCaseInsensitive(Index.CaseInsensitive());
        if (Cursor->IndexMatchesFields(Wanted, Index, !OrderByImplicit, true)) {
            OrderByIndexFound = true;
            OrderByIndex = Number;
            return;
        }
    }
}

// A live result shows the rows of one table as they stand, so whatever regroups, joins, limits or
// removes rows rules it out. Nested queries and set members ask for one without RequestLive.
bool TDataQuery::CanReturnLiveResult() const {
    const bool Requested = RequestLive || NestingKind != NestingKind::TopLevel || IsSetMember(*this);
    if (!Requested || !TableName.empty() || Distinct) return false;
    if (SourceTables.size() != 1 || !JoinExpressions.empty()) return false;
    if (GroupByPresent || ImplicitGroupBy || HavingTree || HavingPresent) return false;
    // A live cursor cannot sort, so its order must come from an index.
    if (OrderByPresent && (!OrderByIndexFound || OrderByExpression)) return false;
    if (HasBlobExpression || TopCount >= 0) return false;
    if (!SetQueries.empty() || !SubQueries.empty()) return false;
    // The merge reads a member's rows as stored: a computed column of a
    // live member has no stored value to read.
    if (IsSetMember(*this) &&
        std::any_of(ResultFields.begin(), ResultFields.end(), [](const auto& Field) { return Field->Calculated; }))
        return false;
    switch (NestingKind) {
    case NestingKind::TopLevel: return true;
    case NestingKind::SubQuery:
        return std::none_of(ResultFields.begin(), ResultFields.end(),
                            [](const auto& Field) { return Field->Calculated; });
    case NestingKind::InsertSelect: {
        // A computed column makes the live cursor's rows wider than the
        // records it reads; such a source is canned.
        if (std::any_of(ResultFields.begin(), ResultFields.end(), [](const auto& Field) { return Field->Calculated; }))
            return false;
        // An INSERT reading from its own target must not read live, or the new rows could turn up
        // in the cursor that feeds it.
        const TSourceTable* Target = Parent ? Parent->GetFirstSourceTable() : nullptr;
        return !Target || !ReadsTable(Target->DatabaseName, Target->TableName());
    }
    default: return false;
    }
}

// Both the database and the table name must match, here or at any depth of nesting. When
// CanReturnLiveResult calls this, it has already ruled out sub-queries and members, so the query's
// own tables decide.
bool TDataQuery::ReadsTable(std::string_view DatabaseName, std::string_view TableName) const {
    for (const auto& Table : SourceTables)
        if (CompareNames(Table->DatabaseName, DatabaseName) == 0 && CompareNames(Table->TableName(), TableName) == 0)
            return true;
    for (const auto& Sub : SubQueries)
        if (Sub->ReadsTable(DatabaseName, TableName)) return true;
    for (const auto& Member : SetQueries)
        if (Member->ReadsTable(DatabaseName, TableName)) return true;
    return false;
}

}  // namespace rezezo::sql
