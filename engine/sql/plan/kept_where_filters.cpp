#include "engine/sql/plan/kept_where_filters.h"

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/statement_kinds.h"

namespace rezezo::sql {

namespace {

TDataCursor* KeepingCursor(const TDataQuery& Query) {
    if (Query.StatementKind != StatementKind::Select || Query.NestingKind != NestingKind::TopLevel ||
        !Query.SubQueries.empty() || !Query.SetQueries.empty() || Query.SourceTables.size() != 1 ||
        Query.HasJoins() || Query.GetGeneratePlan())
        return nullptr;
    TDataCursor* Cursor = Query.SourceTables.front()->Cursor();
    if (Cursor == nullptr || !Cursor->IsOpen() || Cursor->IsRemote()) return nullptr;
    return Cursor;
}

bool ContainsAnd(const TExpToken* Node) {
    if (Node == nullptr) return false;
    if (Node->Kind == TokenKind::BinaryOperator && Node->Code == ExpOperatorCode::And) return true;
    if (ContainsAnd(Node->Left) || ContainsAnd(Node->Right)) return true;
    for (const TExpToken* Argument : Node->Arguments)
        if (ContainsAnd(Argument)) return true;
    return false;
}

}  // namespace

bool TKeptWhereFilters::FiltersAre(const TDataCursor& Cursor, const std::vector<TKept>& Filters) {
    if (Cursor.GetFilterCount() != Filters.size()) return false;
    for (std::size_t i = 0; i < Filters.size(); ++i) {
        const TFilter* Filter = Cursor.GetFilter(i);
        if (Filter != Filters[i].Filter || Filter->Tree != Filters[i].Tree) return false;
    }
    return true;
}

bool TKeptWhereFilters::Hold(TDataQuery& Query, TDataCursor& Cursor) {
    Made_.clear();
    Reused_ = 0;
    Holding_ = false;
    if (Kept_.empty() || &Cursor != Cursor_ || KeepingCursor(Query) != &Cursor || !FiltersAre(Cursor, Kept_)) {
        Forget();
        return false;
    }
    for (const TKept& Each : Kept_) Each.Filter->Active = false;
    Cursor.RecalcFiltersActive();
    Holding_ = true;
    return true;
}

TFilter* TKeptWhereFilters::Reuse(TDataCursor& Cursor, TExpTreePtr& Prepared) {
    if (!Holding_ || &Cursor != Cursor_ || Reused_ >= Kept_.size()) return nullptr;
    TKept& Held = Kept_[Reused_];
    TFilter& Filter = *Held.Filter;
    TExpToken* Tree = Prepared.get();
    // What AddFilter works out for a tree. The estimates it asks for (each
    // a descent of the index) decide only where an AND chain puts its
    // parts; elsewhere they feed the plan, which this path does not write.
    const bool Estimate = ContainsAnd(Tree);
    std::uint8_t Level = Cursor.OptimizeFilter(Tree, Estimate);
    const bool Reordered = Cursor.ReorderAndChains(Tree, Estimate);
    if (Reordered) Level = Cursor.OptimizeFilter(Tree, Estimate);
    if (Filter.OwnsTree) FreeExpressionTree(Filter.Tree);
    Filter.Tree = Prepared.release();
    Filter.OwnsTree = true;
    Filter.OptimizeLevel = Level;
    Filter.Reordered = Reordered;
    Held.Tree = Filter.Tree;
    ++Reused_;
    Made_.push_back(Held);
    return &Filter;
}

void TKeptWhereFilters::Added(TFilter* Filter) { Made_.push_back({Filter, Filter->Tree}); }

void TKeptWhereFilters::Settle(TDataQuery& Query) {
    if (Holding_) {
        Holding_ = false;
        for (std::size_t i = Reused_; i < Kept_.size(); ++i) Cursor_->DropFilter(Kept_[i].Filter);
    }
    Kept_.clear();
    Cursor_ = KeepingCursor(Query);
    if (Cursor_ != nullptr && !Made_.empty() && FiltersAre(*Cursor_, Made_)) Kept_ = Made_;
    Made_.clear();
    if (Kept_.empty()) Cursor_ = nullptr;
}

void TKeptWhereFilters::Forget() {
    Kept_.clear();
    Made_.clear();
    Cursor_ = nullptr;
    Reused_ = 0;
    Holding_ = false;
}

}  // namespace rezezo::sql
