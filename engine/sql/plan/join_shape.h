// The join tree's shape as navigation walks it: which table each table
// hangs below, and whether every condition reads only rows that are
// positioned when it is tested. Verification asks it before it moves a
// table, join ordering before it keeps a new driving table.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/expr/exp_tree.h"

namespace rezezo::sql {

class TDataQuery;
class TSourceTable;

// The tables of Query whose columns Node reads, bound on the way; an
// enclosing query's or a sub-query's columns name none.
void CollectReadTables(const TDataQuery& Query, TExpToken* Node, std::vector<const TSourceTable*>& Tables);

class TJoinShape {
public:
    explicit TJoinShape(const TDataQuery& Query);

    // The table Table hangs below: the source of a join to it other than a
    // cross link, else of a cross link (which CheckJoinTargets drops beside
    // a real join); null for the root.
    const TSourceTable* Parent(const TSourceTable* Table) const;
    // A trial: Table hangs below NewParent from now on.
    void SetParent(const TSourceTable* Table, const TSourceTable* NewParent);
    // Above lies on the way from Table up to the root (Table itself not).
    bool IsAncestor(const TSourceTable* Above, const TSourceTable* Table) const;
    // Every join into a table of Top's branch, and that table's row
    // condition, reads only the table and those above it: a join's filter
    // is refreshed when a table above moves, never when a sibling does.
    bool BranchConditionsValid(const TSourceTable* Top) const;

private:
    // The kind of Source's join to Target; cross when there is none.
    static std::uint8_t FindJoinKind(const TSourceTable& Source, const TSourceTable* Target);
    bool ReadsAncestorsOnly(TExpToken* Condition, const TSourceTable* Target) const;

    const TDataQuery& Query_;
    std::map<const TSourceTable*, const TSourceTable*> Parents_;
};

// The first table roots a tree that holds every table once, through one
// join each, and every condition reads only its table and those above it:
// what nested navigation needs to produce each combined row once.
bool JoinTreeSound(const TDataQuery& Query);

}  // namespace rezezo::sql
