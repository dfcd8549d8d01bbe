/*
 * Answers questions about a statement's join tree from a map that gives each joined table its
 * parent, filled from the joins when the shape is built. JoinTreeSound first counts links and
 * walks the joins to establish that they form one tree over all tables, then builds the shape and
 * has its conditions checked from the root down. That check collects the tables a condition reads
 * and looks for each on the way up the map. A trial parent changes the map and leaves the joins as
 * they are.
 */
#include "engine/sql/plan/join_shape.h"

#include <algorithm>

#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/verify/table_references.h"

namespace rezezo::sql {

// Appends without clearing, one entry per column read, so Tables may hold a table several times. A
// null Node adds nothing.
void CollectReadTables(const TDataQuery& Query, TExpToken* Node, std::vector<const TSourceTable*>& Tables) {
    if (!Node) return;
    if (Node->Kind == TokenKind::ColumnName) {
        if (const TSourceTable* Table = BindColumnTable(Query, Node)) Tables.push_back(Table);
        return;
    }
    CollectReadTables(Query, Node->Left, Tables);
    CollectReadTables(Query, Node->Right, Tables);
    for (TExpToken* Argument : Node->Arguments) CollectReadTables(Query, Argument, Tables);
}

TJoinShape::TJoinShape(const TDataQuery& Query) : Query_(Query) {
    for (const auto& Table : Query.SourceTables)
        for (const auto& Join : Table->Joins) {
            // emplace keeps an entry that is already there, so among links of equal rank the first
            // source in SourceTables order stays the parent.
            auto [At, New] = Parents_.emplace(Join->Target, Table.get());
            // A real join outranks the cross link that verification drops.
            if (!New && Join->Kind != JoinKind::Cross && FindJoinKind(*At->second, Join->Target) == JoinKind::Cross)
                At->second = Table.get();
        }
}

std::uint8_t TJoinShape::FindJoinKind(const TSourceTable& Source, const TSourceTable* Target) {
    for (const auto& Join : Source.Joins)
        if (Join->Target == Target) return Join->Kind;
    return JoinKind::Cross;
}

const TSourceTable* TJoinShape::Parent(const TSourceTable* Table) const {
    auto At = Parents_.find(Table);
    return At == Parents_.end() ? nullptr : At->second;
}

void TJoinShape::SetParent(const TSourceTable* Table, const TSourceTable* NewParent) { Parents_[Table] = NewParent; }

bool TJoinShape::IsAncestor(const TSourceTable* Above, const TSourceTable* Table) const {
    // No way up is longer than the statement has tables; a cycle would be.
    std::size_t Steps = 0;
    for (const TSourceTable* At = Parent(Table); At && Steps <= Query_.SourceTables.size(); At = Parent(At), ++Steps)
        if (At == Above) return true;
    return false;
}

bool TJoinShape::ReadsAncestorsOnly(TExpToken* Condition, const TSourceTable* Target) const {
    std::vector<const TSourceTable*> Read;
    CollectReadTables(Query_, Condition, Read);
    // A condition that reads no table of the query, or is null, passes: all_of over an empty list
    // is true.
    return std::all_of(Read.begin(), Read.end(),
                       [&](const TSourceTable* Table) { return Table == Target || IsAncestor(Table, Target); });
}

bool TJoinShape::BranchConditionsValid(const TSourceTable* Top) const {
    for (const auto& Table : Query_.SourceTables) {
        const TSourceTable* Target = Table.get();
        if (Target != Top && !IsAncestor(Top, Target)) continue;
        if (!ReadsAncestorsOnly(Target->RowCondition.get(), Target)) return false;
        // The joins are searched in all tables, not just in the mapped parent: after SetParent the
        // parent need not be the table that owns the join.
        for (const auto& Each : Query_.SourceTables)
            for (const auto& Join : Each->Joins)
                if (Join->Target == Target && Join->Condition && !ReadsAncestorsOnly(Join->Condition.get(), Target))
                    return false;
    }
    return true;
}

bool JoinTreeSound(const TDataQuery& Query) {
    const auto& Tables = Query.SourceTables;
    if (Tables.empty()) return true;
    std::map<const TSourceTable*, int> Incoming;
    for (const auto& Table : Tables)
        for (const auto& Join : Table->Joins) ++Incoming[Join->Target];
    if (Incoming.count(Tables.front().get())) return false;
    // The lookup enters a zero for a table no join leads to, so both 0 and 2 links fail here.
    for (std::size_t i = 1; i < Tables.size(); ++i)
        if (Incoming[Tables[i].get()] != 1) return false;
    // With one way into each table, a walk from the root that meets every
    // table has met no cycle.
    std::vector<const TSourceTable*> Reached{Tables.front().get()};
    // If A joins nothing while B and C join each other, the counts above pass, but the walk
    // reaches 1 table of 3.
    for (std::size_t i = 0; i < Reached.size() && Reached.size() <= Tables.size(); ++i)
        for (const auto& Join : Reached[i]->Joins) Reached.push_back(Join->Target);
    if (Reached.size() != Tables.size()) return false;
    const TJoinShape Shape(Query);
    return Shape.BranchConditionsValid(Tables.front().get());
}

}  // namespace rezezo::sql
