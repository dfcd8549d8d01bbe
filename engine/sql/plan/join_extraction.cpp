// Join conditions taken out of the WHERE clause: a comparison between the
// columns of two tables becomes an inner join, and what spans tables in a
// way no join can hold goes to the scan expression, evaluated on each
// combined row.
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/core/text/locale_compare.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/join_shape.h"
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
        // Under a NOT or an OR no part may leave alone: a comparison of two
        // tables there, however deep, takes the whole node to the scan.
        if (Node->Kind == TokenKind::UnaryOperator && Node->Code == ExpOperatorCode::Not)
            return ReadsSeveralTables(Node->Left) ? ToScan(Slot) : false;
        if (Node->Kind == TokenKind::BinaryOperator &&
            (Node->Code == ExpOperatorCode::And || Node->Code == ExpOperatorCode::Or)) {
            if (Node->Code == ExpOperatorCode::Or) return ReadsSeveralTables(Node) ? ToScan(Slot) : false;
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
        // A table under an outer join may stand on no row: the WHERE tests
        // the joined rows, those made up of NULLs too, where a join
        // condition would only turn a match into such a row.
        if (Query_.IsUnderJoinKind(JoinKind::LeftOuter, L) || Query_.IsUnderJoinKind(JoinKind::LeftOuter, R))
            return ToScan(Slot);
        if (L->HasJoin(JoinKind::Inner, R)) return ToJoin(Slot, L, R);
        if (R->HasJoin(JoinKind::Inner, L)) {
            Swap();
            return ToJoin(Slot, L, R);
        }
        TJoinShape Shape(Query_);
        if (Query_.IsInnerJoinTarget(R)) {
            if (Reaches(L, R, 0) || Query_.IsInnerJoinTarget(L)) return ToScan(Slot);
            if (Query_.StatementKind != StatementKind::Select && L->JoinLevel == 1) {
                // The statement's target keeps the driving place. Climbing
                // on through the cross links would reach L itself and
                // make R the root of the whole tree, L below it, and the
                // join added next a cycle.
                Query_.RerootJoins(JoinKind::Inner, R, false);
                Query_.NumberSourceTables();
                return ToJoin(Slot, L, R);
            }
            if (Shape.IsAncestor(L, R)) {
                // The root L may hang below R: the cross link from it down
                // towards R is cut and the table it led to drives.
                if (TSourceTable* Driver = RootSwapDriver(Shape, L, R)) {
                    std::erase_if(L->Joins, [&](const auto& Join) { return Join->Target == Driver; });
                    Driver->JoinLevel = 1;
                    Swap();
                    return ToJoin(Slot, L, R);
                }
                // Else R's own join reads L's current row as it reads its
                // source's: L stands above R through cross links.
                return ToJoin(Slot, Query_.FindJoinParent(JoinKind::Inner, R), R);
            }
            // L's branch moves below R.
            if (!CanHang(Shape, L, R)) return ToScan(Slot);
            Swap();
            return ToJoin(Slot, L, R);
        }
        // R's branch moves below L, or else L's below R.
        if (CanHang(Shape, R, L)) return ToJoin(Slot, L, R);
        if (!Query_.IsInnerJoinTarget(L) && CanHang(Shape, L, R)) {
            Swap();
            return ToJoin(Slot, L, R);
        }
        return ToScan(Slot);
    }

    // Table with all below it may hang below NewParent: no cycle, and
    // every condition of the branch still reads rows positioned before it.
    static bool CanHang(TJoinShape& Shape, const TSourceTable* Table, const TSourceTable* NewParent) {
        if (Table == NewParent || Shape.IsAncestor(Table, NewParent)) return false;
        const TSourceTable* Old = Shape.Parent(Table);
        Shape.SetParent(Table, NewParent);
        const bool Valid = Shape.BranchConditionsValid(Table);
        Shape.SetParent(Table, Old);
        return Valid;
    }

    // The table below the root L on the way to R, when that way starts
    // with a cross link and the tree stays sound with that table driving
    // and L hanging below R; else null.
    TSourceTable* RootSwapDriver(TJoinShape& Shape, TSourceTable* L, const TSourceTable* R) const {
        if (Shape.Parent(L)) return nullptr;
        const TSourceTable* Below = R;
        while (Below && Shape.Parent(Below) != L) Below = Shape.Parent(Below);
        if (!Below) return nullptr;
        TSourceTable* Driver = nullptr;
        for (const auto& Join : L->Joins)
            if (Join->Target == Below && Join->Kind == JoinKind::Cross) Driver = Join->Target;
        if (!Driver) return nullptr;
        Shape.SetParent(L, R);
        Shape.SetParent(Driver, nullptr);
        const bool Valid = Shape.BranchConditionsValid(Driver);
        Shape.SetParent(Driver, L);
        Shape.SetParent(L, nullptr);
        return Valid ? Driver : nullptr;
    }

    // The comparison joins Target from Source. Target's levels follow; a
    // cross link that led to it is dropped now, as CheckJoinTargets would,
    // so that a later pass leaves no second way into it.
    bool ToJoin(TExpToken*& Slot, TSourceTable* Source, TSourceTable* Target) {
        if (Slot->Right->Kind != TokenKind::ConstantValue && ContainsConstant(Slot->Right)) return ToScan(Slot);
        for (const auto& Table : Query_.SourceTables) {
            if (Table.get() == Source) continue;
            auto& Joins = Table->Joins;
            std::erase_if(Joins, [&](const auto& Join) { return Join->Target == Target && Join->Kind == JoinKind::Cross; });
        }
        if (Target->JoinLevel <= Source->JoinLevel) {
            Target->JoinLevel = Source->JoinLevel + 1;
            Target->RenumberJoinLevels();
        }
        TExpTreePtr Condition(Slot);
        Slot = nullptr;
        Source->AddJoin(JoinKind::Inner, std::move(Condition), Target);
        Query_.MultiTable = true;
        return true;
    }

    // Node reads the columns of more than one table, or spans them.
    bool ReadsSeveralTables(TExpToken* Node) const {
        std::string Name;
        if (GetReferencedTables(Query_, Node, Name)) return true;
        std::vector<const TSourceTable*> Read;
        CollectReadTables(Query_, Node, Read);
        return std::any_of(Read.begin(), Read.end(), [&](const TSourceTable* Table) { return Table != Read.front(); });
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
