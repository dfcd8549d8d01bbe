// The choice of driving table: the smallest table an INNER join reaches
// may drive instead of the one the statement names first, so that the
// joins start from fewer rows.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/join_shape.h"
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
    // Each table's first parent by an INNER and by a LEFT OUTER join, as
    // FindJoinParent finds them, so that the walks up the tree below cost a
    // step per level rather than a search of every table's joins.
    std::map<const TSourceTable*, const TSourceTable*> InnerParent, OuterParent;
    for (const auto& Each : Query.SourceTables)
        for (const auto& Join : Each->Joins) {
            if (Join->Kind == JoinKind::Inner) InnerParent.emplace(Join->Target, Each.get());
            if (Join->Kind == JoinKind::LeftOuter) OuterParent.emplace(Join->Target, Each.get());
        }
    const auto Find = [](const std::map<const TSourceTable*, const TSourceTable*>& Parents, const TSourceTable* Table) {
        const auto At = Parents.find(Table);
        return At == Parents.end() ? nullptr : At->second;
    };
    // IsUnderJoinKind(LeftOuter, Table), which also raises on a cycle.
    const auto UnderLeftOuter = [&](const TSourceTable* Table) {
        for (std::size_t Depth = 0; Table; ++Depth) {
            if (Depth > Query.SourceTables.size()) return Query.IsUnderJoinKind(JoinKind::LeftOuter, Table);
            if (Find(OuterParent, Table)) return true;
            Table = Find(InnerParent, Table);
        }
        return false;
    };
    for (const auto& Each : Query.SourceTables) {
        TSourceTable* Table = Each.get();
        const TSourceTable* Parent = Find(InnerParent, Table);
        if (!Parent || UnderLeftOuter(Parent)) continue;
        if (std::find(Query.TriedDrivers.begin(), Query.TriedDrivers.end(), Table) != Query.TriedDrivers.end())
            continue;
        const std::int32_t Rows = Table->Cursor()->GetRecordCount();
        if (!Best.Table || Rows < Best.Rows) Best = {Table, Rows};
    }
    return Best;
}

// The tree as it stood before a new driving table was tried: the table
// order, levels and each table's joins, which re-rooting only moves and
// turns round. Restore puts every join back where it was, turned back.
class TJoinTreeSnapshot {
public:
    explicit TJoinTreeSnapshot(const TDataQuery& Query) {
        for (const auto& Table : Query.SourceTables) {
            TTableState State{Table.get(), Table->JoinLevel, {}};
            for (const auto& Join : Table->Joins) {
                State.Joins.push_back(Join.get());
                Joins_.push_back({Join.get(), Join->Source, Join->Target, Join->Kind});
            }
            Tables_.push_back(std::move(State));
        }
    }

    void Restore(TDataQuery& Query) const {
        std::map<const TJoin*, std::unique_ptr<TJoin>> Pool;
        std::map<const TSourceTable*, std::unique_ptr<TSourceTable>> Tables;
        for (auto& Table : Query.SourceTables) {
            for (auto& Join : Table->Joins) Pool.emplace(Join.get(), std::move(Join));
            Table->Joins.clear();
            Tables.emplace(Table.get(), std::move(Table));
        }
        Query.SourceTables.clear();
        for (const TTableState& State : Tables_) {
            std::unique_ptr<TSourceTable> Table = std::move(Tables.at(State.Table));
            Table->JoinLevel = State.Level;
            for (TJoin* Join : State.Joins) Table->Joins.push_back(std::move(Pool.at(Join)));
            Query.SourceTables.push_back(std::move(Table));
        }
        for (const TJoinState& State : Joins_) {
            // A join turned round had its comparisons mirrored with it.
            if (State.Join->Source != State.Source) State.Join->MirrorComparisons();
            State.Join->Source = State.Source;
            State.Join->Target = State.Target;
            State.Join->Kind = State.Kind;
        }
    }

private:
    struct TTableState {
        TSourceTable* Table;
        std::int32_t Level;
        std::vector<TJoin*> Joins;
    };
    struct TJoinState {
        TJoin* Join;
        TSourceTable* Source;
        TSourceTable* Target;
        std::uint8_t Kind;
    };
    std::vector<TTableState> Tables_;
    std::vector<TJoinState> Joins_;
};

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

bool TDataQuery::TrySmallerDriver(std::uint8_t LevelBefore) {
    const TJoinTreeSnapshot Snapshot(*this);
    ChooseSmallerDriver();
    TriedDrivers.push_back(GetFirstSourceTable());
    // Turned round, a join may read a table that is no longer above its
    // target; its filter could not be built, so the level is asked after.
    if (JoinTreeSound(*this) && JoinExpressionsValid()) {
        const std::uint8_t After = GetJoinOptimizeLevel();
        if ((LevelBefore == 2 && After == 2) || (LevelBefore == 1 && After >= 1) || LevelBefore == 0) return true;
    }
    Snapshot.Restore(*this);
    return false;
}

bool TDataQuery::JoinExpressionsValid() const {
    for (const auto& Table : SourceTables)
        for (const auto& Join : Table->Joins)
            if (Join->Condition && !ReferencesEarlierTables(Join->Condition.get(), Join->Target->JoinLevel))
                return false;
    return true;
}

}  // namespace rezezo::sql
