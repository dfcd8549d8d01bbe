/*
 * Writes a query's join tree as text that a test can compare whole.
 */
#include "engine/sql/testing/join_summary.h"

#include "engine/expr/expression_text.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"

namespace korvex::testing {

std::string JoinTreeSummary(const rezezo::sql::TDataQuery& Query) {
    std::string Out;
    for (const auto& T : Query.SourceTables) {
        Out += T->CorrelationName + std::to_string(T->JoinLevel);
        for (const auto& J : T->Joins) {
            // A join prints its kind as a number, and the brackets appear only when it has a
            // condition.
            Out += " " + std::to_string(J->Kind) + ">" + J->Target->CorrelationName;
            if (J->Condition) Out += "[" + rezezo::ExpressionToText(J->Condition.get()) + "]";
        }
        if (T->RowCondition) Out += " row[" + rezezo::ExpressionToText(T->RowCondition.get()) + "]";
        // Added after the last table too, and likewise after WHERE but not after SCAN, so the text
        // for tables alone ends in "; ".
        Out += "; ";
    }
    if (Query.WhereTree) Out += "WHERE " + rezezo::ExpressionToText(Query.WhereTree.get()) + "; ";
    if (Query.ScanTree) Out += "SCAN " + rezezo::ExpressionToText(Query.ScanTree.get());
    return Out;
}

}  // namespace korvex::testing
