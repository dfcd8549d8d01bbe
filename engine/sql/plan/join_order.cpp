// The choice of driving table: the smallest table an INNER join reaches
// may drive instead of the one the statement names first, so that the
// joins start from fewer rows.
#include <algorithm>
#include <cstdint>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/statement_kinds.h"

namespace rezezo::sql {

namespace {

// The fewest-rows candidate (the earlier on equal counts) and its count;
// null when no table may drive.
struct TDriverCandidate {
    TSourceTable* Table = nullptr;
    std::int32_t Rows = 0;
};

TDriverCandidate FindSmallerDriver(const TDataQuery& Query) {
    TDriverCandidate Best;
    for (const auto& Table : Query.SourceTables)
        if (Table->RowCondition) return {};
    // An UPDATE or DELETE changes the rows of its driving table. Every other
    // table hangs below it, through cross links at least, so re-rooting at
    // any of them would take that role away: such statements keep their
    // declared order.
    if (Query.StatementKind != StatementKind::Select) return {};
    for (const auto& Each : Query.SourceTables) {
        TSourceTable* Table = Each.get();
        const TSourceTable* Parent = Query.FindJoinParent(JoinKind::Inner, Table);
        if (!Parent || Query.IsUnderJoinKind(JoinKind::LeftOuter, Parent)) continue;
        if (std::find(Query.TriedDrivers.begin(), Query.TriedDrivers.end(), Table) != Query.TriedDrivers.end())
            continue;
        const std::int32_t Rows = Table->Cursor()->GetRecordCount();
        if (!Best.Table || Rows < Best.Rows) Best = {Table, Rows};
    }
    return Best;
}

bool IsSmallerThanDriver(const TDataQuery& Query, const TDriverCandidate& Candidate) {
    const TSourceTable* Driving = Query.GetFirstSourceTable();
    return Candidate.Table && Driving && Candidate.Table != Driving &&
           Candidate.Rows < Driving->Cursor()->GetRecordCount();
}

}  // namespace

bool TDataQuery::HasSmallerDriver() const {
    if (NoJoinOptimize) return false;
    return IsSmallerThanDriver(*this, FindSmallerDriver(*this));
}

TSourceTable* TDataQuery::ChooseSmallerDriver() {
    TSourceTable* Old = GetFirstSourceTable();
    if (NoJoinOptimize) return Old;
    const TDriverCandidate Candidate = FindSmallerDriver(*this);
    if (IsSmallerThanDriver(*this, Candidate)) MakeDriver(Candidate.Table);
    return Old;
}

void TDataQuery::MakeDriver(TSourceTable* Table) {
    RerootJoins(JoinKind::Inner, Table);
    NumberSourceTables();
}

bool TDataQuery::JoinExpressionsValid() const {
    for (const auto& Table : SourceTables)
        for (const auto& Join : Table->Joins)
            if (Join->Condition && !ReferencesEarlierTables(Join->Condition.get(), Join->Target->JoinLevel))
                return false;
    return true;
}

}  // namespace rezezo::sql
