// Nested-loop navigation over the join tree: a source table reads its
// records through its cursor into its record buffer, and each of its joins
// positions the target for the current row. Backward reads mirror forward
// ones.
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/boolean_values.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"

namespace rezezo::sql {

// ---- TJoin ----

bool TJoin::Evaluate(bool Backward) {
    ApplyFilter();
    AddTargetConditionPlan();
    if (Backward ? Target->LastRow() : Target->FirstRow()) return true;
    // The target stands past its edge, its buffer cleared by the read:
    // its columns read as NULL.
    return Kind == JoinKind::LeftOuter;
}

// ---- TSourceTable ----

bool TSourceTable::IsDrivingTable() const { return Query->GetFirstSourceTable() == this; }

bool TSourceTable::StepMatch(bool Backward) {
    if (!RecordBuffer) AllocRecordBuffer();
    for (;;) {
        const TErrorCode Code = Backward ? Cursor_->GetPriorRecord(RecordBuffer->Data.get())
                                         : Cursor_->GetNextRecord(RecordBuffer->Data.get());
        const bool Edge = Code == (Backward ? REZEZO_BOF : REZEZO_EOF);
        (Backward ? AtBeginning : AtEnd) = Edge ? 1 : 0;
        OnNoRow_ = Edge;
        if (Edge) return false;
        ++RecordsRead;
        Query->CountSourceRecord();
        if (RecordBuffer->GetStatus() != 0) continue;
        if (!RowCondition) return true;
        EvaluateExpression(RowCondition.get(), nullptr, &Query->SelfContext(), &SourceColumnValue,
                           static_cast<std::uint32_t>(Query->LocaleID));
        if (IsTrueCondition(*RowCondition)) return true;
    }
}

bool TSourceTable::EdgeMatch(bool Backward) {
    if (Backward)
        Cursor_->SetToEnd();
    else
        Cursor_->SetToBegin();
    return StepMatch(Backward);
}

bool TSourceTable::FirstMatch() { return EdgeMatch(false); }
bool TSourceTable::NextMatch() { return StepMatch(false); }
bool TSourceTable::PriorMatch() { return StepMatch(true); }
bool TSourceTable::LastMatch() { return EdgeMatch(true); }

bool TSourceTable::JoinsPrepared() const {
    for (const auto& Join : Joins) {
        if (Join->Condition && !Join->Filter) return false;
        if (Join->Target->RowCondition && !Join->ConditionShown) return false;
        if (!Join->Target->JoinsPrepared()) return false;
    }
    return true;
}

bool TSourceTable::PositionJoins(bool Backward, bool Stop) {
    bool All = true;
    for (const auto& Join : Joins) {
        if (Join->Evaluate(Backward)) continue;
        All = false;
        if (Stop) break;
    }
    return All;
}

bool TSourceTable::EdgeRow(bool Backward) {
    bool Found = EdgeMatch(Backward);
    for (;;) {
        if (!Found) {
            // The tables below an outer join's target stand past their
            // edges too, so that the whole branch reads as NULL: even
            // where a join's condition holds for the NULLs it reads.
            if (!IsDrivingTable()) {
                // Probing the targets for this table's NULLs only matters
                // the first time, when it builds their filters and writes
                // their plan lines: whatever a probe finds is then put past
                // the edge. Later probes would rebuild each filter for a
                // NULL key, which no index answers (a walk of the whole
                // target per row that found nothing).
                if (!JoinsPrepared()) PositionJoins(Backward, false);
                for (const auto& Join : Joins) Join->Target->StandPastEdge(Backward);
            }
            return false;
        }
        if (Joins.empty() || PositionJoins(Backward, false)) return true;
        Found = StepMatch(Backward);
    }
}

void TSourceTable::StandPastEdge(bool Backward) {
    if (Backward)
        Cursor_->SetToBegin();
    else
        Cursor_->SetToEnd();
    StepMatch(Backward);
    for (const auto& Join : Joins) Join->Target->StandPastEdge(Backward);
}

bool TSourceTable::StepRow(bool Backward) {
    // On no row, as an outer join's target that found none: nothing below
    // it may move on to make more rows of that one.
    if (OnNoRow_) return false;
    if (Joins.empty()) return StepMatch(Backward);
    if (StepJoins(static_cast<int>(Joins.size()) - 1, Backward)) return true;
    for (;;) {
        if (!StepMatch(Backward)) return false;
        if (PositionJoins(Backward, true)) return true;
    }
}

bool TSourceTable::StepJoins(int Index, bool Backward) {
    if (Index < 0) return false;
    TJoin& Join = *Joins[static_cast<std::size_t>(Index)];
    if (Backward ? Join.Target->PriorRow() : Join.Target->NextRow()) return true;
    // Each new combination of the joins before this one positions its
    // target afresh; one that gives it no row is passed over unless the
    // join is an outer one, so that no later combination is lost.
    while (StepJoins(Index - 1, Backward)) {
        if (Backward ? Join.Target->LastRow() : Join.Target->FirstRow()) return true;
        if (Join.Kind == JoinKind::LeftOuter) return true;
    }
    return false;
}

bool TSourceTable::FirstRow() { return EdgeRow(false); }
bool TSourceTable::LastRow() { return EdgeRow(true); }
bool TSourceTable::NextRow() { return StepRow(false); }
bool TSourceTable::PriorRow() { return StepRow(true); }
bool TSourceTable::AdvanceJoins(int Index) { return StepJoins(Index, false); }
bool TSourceTable::RetreatJoins(int Index) { return StepJoins(Index, true); }

bool TSourceTable::NextDrivingRow() {
    if (!NextMatch()) {
        PositionJoins(false, false);
        return false;
    }
    for (;;) {
        if (Joins.empty() || PositionJoins(false, true)) return true;
        if (!NextMatch()) return false;
    }
}

}  // namespace rezezo::sql
