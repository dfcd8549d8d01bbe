// Joins planned through the conditions that link the tables. Where the
// extraction of join conditions leaves a comparison between two tables to
// the scan expression, the tables on either side of it are navigated as a
// product that the scan then thins out: over a dozen linked tables that is
// a product no statement lives to see. Such a tree of inner and cross joins
// is laid out again as a chain: each next table is one that a condition
// links to the tables before it, and every condition joins the last of its
// tables, so that it is applied as soon as all of them stand on a row.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/join_shape.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/verify/table_references.h"

namespace rezezo::sql {

namespace {

bool IsAndNode(const TExpToken* Node) {
    return Node->Kind == TokenKind::BinaryOperator && Node->Code == ExpOperatorCode::And;
}

void GatherConjuncts(TExpToken* Node, std::vector<TExpToken*>& Parts) {
    if (!Node) return;
    if (IsAndNode(Node)) {
        GatherConjuncts(Node->Left, Parts);
        GatherConjuncts(Node->Right, Parts);
        return;
    }
    Parts.push_back(Node);
}

// Node's AND nodes freed, its other parts handed out one by one.
void TakeConjuncts(TExpToken* Node, std::vector<TExpTreePtr>& Parts) {
    if (!Node) return;
    if (IsAndNode(Node)) {
        TExpToken* Left = Node->Left;
        TExpToken* Right = Node->Right;
        Node->Left = Node->Right = nullptr;
        FreeExpressionTree(Node);
        TakeConjuncts(Left, Parts);
        TakeConjuncts(Right, Parts);
        return;
    }
    Node->Parent = nullptr;
    Parts.emplace_back(Node);
}

std::vector<const TSourceTable*> DistinctTablesRead(const TDataQuery& Query, TExpToken* Node) {
    std::vector<const TSourceTable*> Read;
    CollectReadTables(Query, Node, Read);
    std::sort(Read.begin(), Read.end());
    Read.erase(std::unique(Read.begin(), Read.end()), Read.end());
    return Read;
}

// A comparison whose sides each read one table's columns, two tables in
// all, as a join's filter takes it: one side the target's, the other a
// value of a row before it.
bool IsLinkComparison(const TDataQuery& Query, TExpToken* Node) {
    if (!IsComparison(Node) || !Node->Left || !Node->Right) return false;
    if (ContainsConstant(Node->Left) || ContainsConstant(Node->Right)) return false;
    std::string Name;
    if (GetReferencedTables(Query, Node->Left, Name) || GetReferencedTables(Query, Node->Right, Name)) return false;
    const auto Left = DistinctTablesRead(Query, Node->Left);
    const auto Right = DistinctTablesRead(Query, Node->Right);
    return Left.size() == 1 && Right.size() == 1 && Left.front() != Right.front();
}

struct TLink {
    TExpTreePtr Condition;
    std::vector<const TSourceTable*> Tables;
    bool Equality = false;
};

}  // namespace

void TDataQuery::LinkJoinsThroughConditions() {
    if (StatementKind != StatementKind::Select || SourceTables.size() < 3 || !ScanTree) return;
    // Only trees of inner and cross joins whose every condition is a link:
    // outer joins and row conditions keep the places the Parts give them.
    for (const auto& Table : SourceTables) {
        if (Table->RowCondition) return;
        for (const auto& Join : Table->Joins) {
            if (Join->Kind != JoinKind::Inner && Join->Kind != JoinKind::Cross) return;
            std::vector<TExpToken*> Parts;
            GatherConjuncts(Join->Condition.get(), Parts);
            for (TExpToken* Part : Parts)
                if (DistinctTablesRead(*this, Part).size() < 2) return;
        }
    }
    std::vector<TExpToken*> ScanParts;
    GatherConjuncts(ScanTree.get(), ScanParts);
    if (std::none_of(ScanParts.begin(), ScanParts.end(),
                     [&](TExpToken* Part) { return IsLinkComparison(*this, Part); }))
        return;

    std::vector<TLink> Links;
    const auto AddLink = [&](TExpTreePtr Part) {
        TLink Link;
        Link.Tables = DistinctTablesRead(*this, Part.get());
        Link.Equality = IsComparison(Part.get()) && Part->Code == ExpOperatorCode::Equal;
        Link.Condition = std::move(Part);
        Links.push_back(std::move(Link));
    };
    for (const auto& Table : SourceTables) {
        for (const auto& Join : Table->Joins) {
            std::vector<TExpTreePtr> Parts;
            TakeConjuncts(Join->Condition.release(), Parts);
            for (TExpTreePtr& Part : Parts) AddLink(std::move(Part));
        }
        Table->Joins.clear();
    }
    std::vector<TExpTreePtr> Scan;
    TakeConjuncts(ScanTree.release(), Scan);
    for (TExpTreePtr& Part : Scan) {
        if (IsLinkComparison(*this, Part.get()))
            AddLink(std::move(Part));
        else
            AddAndCondition(ScanTree, std::move(Part));
    }
    ScanPresent = static_cast<bool>(ScanTree);

    // The driving table stays; each next table is the first, in the present
    // order, that an equality links to those before it, else one any link
    // does, else the next one (a cross join).
    std::vector<TSourceTable*> Order{SourceTables.front().get()};
    const auto Placed = [&](const TSourceTable* Table) {
        return std::find(Order.begin(), Order.end(), Table) != Order.end();
    };
    while (Order.size() < SourceTables.size()) {
        TSourceTable* Best = nullptr;
        int BestScore = -1;
        for (const auto& Each : SourceTables) {
            TSourceTable* Table = Each.get();
            if (Placed(Table)) continue;
            int Score = 0;
            for (const TLink& Link : Links) {
                if (std::find(Link.Tables.begin(), Link.Tables.end(), Table) == Link.Tables.end()) continue;
                const bool Ready = std::all_of(Link.Tables.begin(), Link.Tables.end(),
                                               [&](const TSourceTable* T) { return T == Table || Placed(T); });
                if (Ready) Score = std::max(Score, Link.Equality ? 2 : 1);
            }
            if (Score > BestScore) {
                Best = Table;
                BestScore = Score;
            }
        }
        Order.push_back(Best);
    }
    std::vector<std::unique_ptr<TSourceTable>> Tables;
    for (TSourceTable* Table : Order)
        for (auto& Each : SourceTables)
            if (Each.get() == Table) Tables.push_back(std::move(Each));
    SourceTables = std::move(Tables);
    NumberSourceTables();

    // Each table hangs below the one before it, so that every table placed
    // earlier stands on its row while its filter is built.
    const auto PlaceOf = [&](const TSourceTable* Table) {
        return static_cast<std::size_t>(std::find(Order.begin(), Order.end(), Table) - Order.begin());
    };
    std::vector<TExpTreePtr> Conditions(Order.size());
    for (TLink& Link : Links) {
        std::size_t Last = 0;
        for (const TSourceTable* Table : Link.Tables) Last = std::max(Last, PlaceOf(Table));
        AddAndCondition(Conditions[Last], std::move(Link.Condition));
    }
    for (std::size_t i = 1; i < Order.size(); ++i) {
        const std::uint8_t Kind = Conditions[i] ? JoinKind::Inner : JoinKind::Cross;
        Order[i - 1]->Joins.push_back(std::make_unique<TJoin>(Order[i - 1], Order[i], std::move(Conditions[i]), Kind));
    }
    MultiTable = true;
}

}  // namespace rezezo::sql
