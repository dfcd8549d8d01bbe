// Which source tables a part of a condition names: one correlation name, a
// ";"-joined set, or a set that spans several tables.
#pragma once

#include <string>
#include <string_view>

#include "engine/expr/exp_tree.h"

namespace rezezo::sql {

class TDataQuery;
class TSourceTable;

// A comparison operator (=, <>, <, >, <=, >=).
bool IsComparison(const TExpToken* Node);

// Column is a token of another query than Query: the one that stands for
// an IN sub-query's column.
bool IsOtherQueryColumn(const TDataQuery& Query, const TExpToken* Column);

// The table of Query that holds Column, which is bound to it on the way
// (table, correlation name, field number); null for a column no table of
// Query holds, such as an enclosing query's column.
TSourceTable* BindColumnTable(const TDataQuery& Query, TExpToken* Column);

// The names of two sides together. Sets compare regardless of order and
// case: equal sets give A, a subset gives the larger set; different single
// names give "A;B". Spans is set when the result names several tables (and
// is left alone otherwise); two sets that neither hold the other span with
// an empty name.
std::string CombineTableNames(std::string_view A, std::string_view B, bool& Spans);

// The correlation name(s) of the tables Expression reads, into Name; true
// when it spans tables in a way no single table's condition can. Column
// tokens are bound to their tables on the way; a column of an enclosing
// query names no table. A comparison between two tables' columns does not
// span: it is a join condition.
bool GetReferencedTables(const TDataQuery& Query, TExpToken* Expression, std::string& Name);

// An AND/OR tree holds a comparison between columns of two different tables.
bool HasCrossTableComparison(const TDataQuery& Query, TExpToken* Expression);

// Walk gets Tree's root as a raw slot it may replace, empty or take
// nodes out of; Tree owns what the slot holds afterwards, after a raise
// too. Answers what Walk answers.
template <class TWalk>
bool WalkTreeSlot(TExpTreePtr& Tree, TWalk&& Walk) {
    TExpToken* Root = Tree.release();
    struct TGiveBack {
        TExpTreePtr& Owner;
        TExpToken*& Root;
        ~TGiveBack() { Owner.reset(Root); }
    } GiveBack{Tree, Root};
    return Walk(Root);
}

}  // namespace rezezo::sql
