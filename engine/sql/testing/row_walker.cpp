/*
 * Runs a query's candidate loop and records which row each source table stood on for every
 * accepted candidate. WalkCandidateRows executes the sub-queries, resets the filters, prepares the
 * candidates and then loops, reading the rows through RowId. SortedTuples and TuplesText make the
 * outcome comparable and readable.
 */
#include "engine/sql/testing/row_walker.h"

#include <algorithm>
#include <stdexcept>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"

namespace korvex::testing {

namespace {

// Reads the Id through a column token built by hand, so no expression has to be parsed.
// SourceColumnValue fills the token from the table's current row, and a NULL there becomes an
// empty optional.
std::optional<std::int64_t> RowId(rezezo::sql::TDataQuery& Query, rezezo::sql::TSourceTable& Table) {
    const int Number = Table.FindFieldNumber("Id");
    if (Number <= 0) throw std::runtime_error("table " + Table.TableName() + " has no Id column");
    rezezo::TExpToken Token;
    Token.Kind = rezezo::TokenKind::ColumnName;
    Token.SourceTable = &Table;
    Token.FieldNo = static_cast<std::int16_t>(Number);
    rezezo::sql::SourceColumnValue(&Query.SelfContext(), nullptr, &Token);
    if (Token.IsNull) return std::nullopt;
    return rezezo::ReadIntegerFamilyValue(Token);
}

}  // namespace

TWalkedRows WalkCandidateRows(rezezo::sql::TDataQuery& Query) {
    Query.OwnerStatement->PlanLines.clear();
    TWalkedRows Walked;
    // The sub-queries run first, as the statement's execution runs them.
    for (const auto& Sub : Query.SubQueries) {
        // The sub-query's cursor is not used here. When one is aborted the walk ends with no rows,
        // but with the plan lines written so far.
        rezezo::TDataCursor* Result = nullptr;
        if (!Sub->ExecuteStatement(Result)) {
            Walked.Completed = false;
            Walked.Plan = Query.OwnerStatement->PlanText();
            return Walked;
        }
    }
    Query.ResetFilters();
    Query.PrepareCandidateRows();
    Walked.Completed = Query.ForEachCandidate([&] {
        std::vector<rezezo::sql::TSourceTable*> Tables;
        for (const auto& Table : Query.SourceTables) Tables.push_back(Table.get());
        // Sorted by Position because the order of SourceTables need not be the written one; the
        // tuple's places would otherwise shift with it.
        std::sort(Tables.begin(), Tables.end(), [](const auto* A, const auto* B) { return A->Position < B->Position; });
        TIdTuple Tuple;
        for (auto* Table : Tables) Tuple.push_back(RowId(Query, *Table));
        Walked.Rows.push_back(std::move(Tuple));
        return true;
    });
    Walked.Plan = Query.OwnerStatement->PlanText();
    return Walked;
}

// Takes a copy, so the caller's rows keep their order. An empty optional sorts before any number:
// (1, NULL) comes before (1, 2).
std::vector<TIdTuple> SortedTuples(std::vector<TIdTuple> Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

std::string TuplesText(const std::vector<TIdTuple>& Rows) {
    std::string Text;
    for (const TIdTuple& Tuple : Rows) {
        Text += "(";
        for (std::size_t i = 0; i < Tuple.size(); ++i) {
            if (i) Text += ", ";
            Text += Tuple[i] ? std::to_string(*Tuple[i]) : "NULL";
        }
        Text += ")\n";
    }
    return Text;
}

}  // namespace korvex::testing
