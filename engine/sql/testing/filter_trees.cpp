/*
 * Walks the filter trees on each source table's cursor and lists the columns that are bound to
 * some other table.
 */
#include "engine/sql/testing/filter_trees.h"

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/plan/source_table.h"

namespace korvex::testing {

namespace {

// Compares table pointers, not names, so a column bound to no table, or to another instance of the
// same one, is stray too. Each node comes before its left, right and argument subtrees, which
// fixes the order of the lines.
void CollectStray(const rezezo::TExpToken* Node, const rezezo::sql::TSourceTable& Table, std::string& Out) {
    if (!Node) return;
    if (Node->Kind == rezezo::TokenKind::ColumnName && Node->SourceTable != &Table)
        Out += Table.CorrelationName + ": " + Node->TableName() + "." + Node->ColumnName() + "\n";
    CollectStray(Node->Left, Table, Out);
    CollectStray(Node->Right, Table, Out);
    for (const rezezo::TExpToken* Argument : Node->Arguments) CollectStray(Argument, Table, Out);
}

}  // namespace

std::string StrayFilterColumns(const rezezo::sql::TDataQuery& Query) {
    std::string Out;
    for (const auto& Table : Query.SourceTables) {
        const rezezo::TDataCursor* Cursor = Table->Cursor();
        // A table without a cursor has no filters to check.
        if (!Cursor) continue;
        for (std::size_t i = 0; i < Cursor->GetFilterCount(); ++i)
            if (const rezezo::TFilter* Filter = Cursor->GetFilter(i)) CollectStray(Filter->Tree, *Table, Out);
    }
    return Out;
}

}  // namespace korvex::testing
