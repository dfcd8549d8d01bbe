#include "engine/sql/plan/kept_where_filters.h"

#include <utility>

#include "engine/core/tables/data_table.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_read_batch.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/statement_kinds.h"

namespace rezezo::sql {

namespace {

TDataCursor* KeepingCursor(const TDataQuery& Query) {
    // Nor a table of its own (INTO) or of a LASTAUTOINC(): neither may be
    // waited for while the lookup holds its lock.
    if (Query.StatementKind != StatementKind::Select || Query.NestingKind != NestingKind::TopLevel ||
        !Query.TableName.empty() || !Query.FunctionTables.empty() || !Query.SubQueries.empty() ||
        !Query.SetQueries.empty() || Query.SourceTables.size() != 1 || Query.HasJoins() || Query.GetGeneratePlan())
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

// Column = value, answered over an index, where a unique index of Column
// alone holds the value once at most.
bool FindsOneRecordAtMost(const TDataCursor& Cursor, const TFilter& Filter) {
    const TExpToken* Root = Filter.Tree;
    if (Root == nullptr || Filter.IsCallback || Filter.OptimizeLevel != 2) return false;
    if (Root->Kind != TokenKind::BinaryOperator || Root->Code != ExpOperatorCode::Equal) return false;
    const TExpToken* Column = Root->Left;
    const TExpToken* Value = Root->Right;
    if (Column == nullptr || Value == nullptr || Column->Kind != TokenKind::ColumnName ||
        Value->Kind != TokenKind::ConstantValue || Value->IsNull)
        return false;
    const std::uint8_t Count = Cursor.GetIndexCount();
    for (std::uint8_t n = 0; n <= Count && n < TDataCursor::TextIndexNumber; ++n) {
        const TIndexDescriptor& Index = Cursor.GetIndexDesc(n);
        // The primary index's keys are unique whatever its flag says.
        if (Index.FieldCount() == 1 && Index.FieldNumber(0) == Column->FieldNo && !Index.RemovalMark() &&
            (n == 0 || Index.Unique()))
            return true;
    }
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
    EndHold();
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
    // Switched off first: a table another session changed is then taken
    // in without rebuilding the sets of the last markers.
    if (Kept_.size() == 1 && FindsOneRecordAtMost(Cursor, *Kept_.front().Filter)) BeginHold(Cursor);
    return true;
}

void TKeptWhereFilters::BeginHold(TDataCursor& Cursor) {
    TDataTable* Table = Cursor.Table();
    if (LockHolder_ != nullptr || Table == nullptr) return;
    HoldReadLock(Cursor);
    LockHolder_ = &Cursor;
}

void TKeptWhereFilters::EndHold() noexcept {
    TDataCursor* Cursor = std::exchange(LockHolder_, nullptr);
    if (Cursor == nullptr) return;
    if (TDataTable* Table = Cursor->Table()) --Table->ReadHolds;
    try {
        Cursor->EndRead();
    } catch (...) {
        // Whatever is propagating matters more.
    }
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
    // New values may make it a lookup of many records: that set-up reads
    // as it did, without holding the lock.
    if (LockHolder_ != nullptr && !FindsOneRecordAtMost(Cursor, Filter)) EndHold();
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
    EndHold();
    Kept_.clear();
    Made_.clear();
    Cursor_ = nullptr;
    Reused_ = 0;
    Holding_ = false;
}

}  // namespace rezezo::sql
