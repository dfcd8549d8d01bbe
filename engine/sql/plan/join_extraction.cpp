// Join conditions taken out of the WHERE clause: a comparison between the
// columns of two tables becomes an inner join, and what spans tables in a
// way no join can hold goes to the scan expression, evaluated on each
// combined row.
#include <utility>

#include "engine/core/text/locale_compare.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/verify/table_references.h"

namespace rezezo::sql {

namespace {

// Each step answers whether the node left the WHERE clause.
class TJoinExtraction {
public:
    explicit TJoinExtraction(TDataQuery& Query) : Query_(Query) {}

    bool Take(TExpToken*& Slot) {
        TExpToken* Node = Slot;
        if (!Node) return false;
        std::string Name;
        if (Node->Kind == TokenKind::UnaryOperator && Node->Code == ExpOperatorCode::Not) {
            if (GetReferencedTables(Query_, Node->Left, Name) || HasCrossTableComparison(Query_, Node->Left))
                return ToScan(Slot);
            return false;
        }
        if (Node->Kind == TokenKind::BinaryOperator &&
            (Node->Code == ExpOperatorCode::And || Node->Code == ExpOperatorCode::Or)) {
            if (Node->Code == ExpOperatorCode::Or &&
                (GetReferencedTables(Query_, Node, Name) || HasCrossTableComparison(Query_, Node->Left) ||
                 HasCrossTableComparison(Query_, Node->Right)))
                return ToScan(Slot);
            const bool LeftTaken = Take(Node->Left);
            const bool RightTaken = Take(Node->Right);
            if (LeftTaken && RightTaken) {
                FreeExpressionTree(Slot);
                return true;
            }
            if (LeftTaken || RightTaken) {
                TExpToken*& Kept = LeftTaken ? Node->Right : Node->Left;
                Slot = Kept;
                Kept = nullptr;
                FreeExpressionTree(Node);
            }
            return false;
        }
        if (IsComparison(Node)) {
            const bool LeftColumn = ContainsColumnReference(Node->Left);
            const bool RightColumn = ContainsColumnReference(Node->Right);
            if (LeftColumn && RightColumn) return TakeComparison(Slot);
            if (RightColumn) SwapComparisonSides(Node);
        }
        if (IsComparison(Node) || Node->Kind == TokenKind::ExtendedBinaryOperator ||
            Node->Kind == TokenKind::FunctionName)
            return GetReferencedTables(Query_, Node, Name) ? ToScan(Slot) : false;
        return false;
    }

private:
    bool TakeComparison(TExpToken*& Slot) {
        TExpToken* Node = Slot;
        std::string LeftName;
        std::string RightName;
        if (GetReferencedTables(Query_, Node->Left, LeftName) || GetReferencedTables(Query_, Node->Right, RightName))
            return ToScan(Slot);
        // One side of the table itself, or a column of an enclosing query,
        // which is a constant for each row here: a single-table condition.
        if (LeftName.empty() || RightName.empty() || CompareNames(LeftName, RightName) == 0) return false;
        TSourceTable* L = Query_.FindSourceTable(LeftName);
        TSourceTable* R = Query_.FindSourceTable(RightName);
        if (!L || !R)
            Query_.Verifier().RaiseError(Node,
                                         "Internal error: cannot validate table correlation names involved in join");
        auto Swap = [&] {
            SwapComparisonSides(Node);
            std::swap(L, R);
        };
        if (R->JoinLevel < L->JoinLevel) Swap();
        if (!L->HasJoin(JoinKind::Inner, R)) {
            if (L->HasJoin(JoinKind::LeftOuter, R) || R->HasJoin(JoinKind::LeftOuter, L)) return ToScan(Slot);
            if (R->HasJoin(JoinKind::Inner, L)) {
                Swap();
            } else if (Query_.IsInnerJoinTarget(R)) {
                if (Reaches(L, R, 0) || Query_.IsInnerJoinTarget(L)) return ToScan(Slot);
                if (Query_.StatementKind != StatementKind::Select && L->JoinLevel == 1) {
                    // The statement's target keeps the driving place. Climbing
                    // on through the cross links would reach L itself and
                    // make R the root of the whole tree, L below it, and the
                    // join added next a cycle.
                    Query_.RerootJoins(JoinKind::Inner, R, false);
                    Query_.NumberSourceTables();
                } else {
                    Swap();
                    R->JoinLevel = L->JoinLevel + 1;
                    R->RenumberJoinLevels();
                }
            }
        }
        if (Node->Right->Kind != TokenKind::ConstantValue && ContainsConstant(Node->Right)) return ToScan(Slot);
        TExpTreePtr Condition(Slot);
        Slot = nullptr;
        L->AddJoin(JoinKind::Inner, std::move(Condition), R);
        Query_.MultiTable = true;
        return true;
    }

    // Target lies below From through joins other than cross joins.
    bool Reaches(const TSourceTable* From, const TSourceTable* Target, std::size_t Depth) const {
        if (Depth > Query_.SourceTables.size()) Query_.RaiseError(JoinOptimizationError);
        for (const auto& Join : From->Joins) {
            if (Join->Kind == JoinKind::Cross) continue;
            if (Join->Target == Target || Reaches(Join->Target, Target, Depth + 1)) return true;
        }
        return false;
    }

    bool ToScan(TExpToken*& Slot) {
        TExpTreePtr Part(Slot);
        Slot = nullptr;
        Query_.AddScanCondition(std::move(Part));
        return true;
    }

    TDataQuery& Query_;
};

}  // namespace

void TDataQuery::ExtractJoinConditions() {
    if (!WhereTree) return;
    TJoinExtraction Extraction(*this);
    if (WalkTreeSlot(WhereTree, [&](TExpToken*& Root) { return Extraction.Take(Root); })) WherePresent = false;
}

}  // namespace rezezo::sql
