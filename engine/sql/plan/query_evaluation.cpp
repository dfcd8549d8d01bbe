// The statement's trees evaluated for the rows at hand: conditions over the
// current source rows, HAVING over a result row, and values of the select
// list, of constants and of a sub-query's result row.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/core/little_endian.h"
#include "engine/core/values/boolean_values.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_read_batch.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

bool IsTrueCondition(const TExpToken& Result) {
    return !Result.IsNull && Result.Value() != nullptr && Result.ValueSize() >= 2 &&
           NormalizeBoolean(GetLittleEndian<std::int16_t>(Result.Value())) != 0;
}

bool TDataQuery::EvaluateScanCondition() {
    if (!ScanTree) return true;
    EvaluateRowValue(ScanTree.get());
    return IsTrueCondition(*ScanTree);
}

bool TDataQuery::EvaluateDeferredCondition() {
    if (!DeferredTree) return true;
    EvaluateRowValue(DeferredTree.get());
    return IsTrueCondition(*DeferredTree);
}

bool TDataQuery::EvaluateHavingExpression(const TRecord& ResultRow) {
    if (!HavingTree) return true;
    EvaluateExpression(HavingTree.get(), ResultRowBuffer(ResultRow), &SelfContext(), &ResultColumnValue,
                       static_cast<std::uint32_t>(LocaleID));
    return IsTrueCondition(*HavingTree);
}

void TDataQuery::EvaluateValue(TExpToken* Expression) {
    EvaluateExpression(Expression, nullptr, &SelfContext(), nullptr, static_cast<std::uint32_t>(LocaleID));
}

void TDataQuery::EvaluateSourceValue(TDataQuery& SubQuery, const TRecord& SubQueryRow, TExpToken* Expression) {
    EvaluateExpression(Expression, ResultRowBuffer(SubQueryRow), &SubQuery.SelfContext(), &ResultColumnValue,
                       static_cast<std::uint32_t>(LocaleID));
}

void TDataQuery::EvaluateRowValue(TExpToken* Expression) {
    EvaluateExpression(Expression, nullptr, &SelfContext(), &SourceColumnValue, static_cast<std::uint32_t>(LocaleID));
}

// ---- Rows ----

namespace {

bool HoldsColumns(const TExpTreePtr& Tree) { return Tree && ContainsColumnReference(Tree.get()); }

}  // namespace

bool TDataQuery::FirstRow() {
    // A condition of constants and parameters alone holds for every row or
    // for none.
    if (ScanTree && !HoldsColumns(ScanTree) && !EvaluateScanCondition()) return false;
    if (DeferredTree && !HoldsColumns(DeferredTree) && !EvaluateDeferredCondition()) return false;
    TSourceTable* Driving = GetFirstSourceTable();
    return Driving && Driving->FirstRow();
}

bool TDataQuery::NextRow() {
    TSourceTable* Driving = GetFirstSourceTable();
    return Driving && Driving->NextRow();
}

bool TDataQuery::LastRow() {
    TSourceTable* Driving = GetFirstSourceTable();
    return Driving && Driving->LastRow();
}

bool TDataQuery::PriorRow() {
    TSourceTable* Driving = GetFirstSourceTable();
    return Driving && Driving->PriorRow();
}

bool TDataQuery::NextDrivingRow() {
    TSourceTable* Driving = GetFirstSourceTable();
    return Driving && Driving->NextDrivingRow();
}

namespace {

// Thrown by the navigation when the progress callback asks to stop in the
// middle of a row loop; the loop that is running takes it.
struct TRowLoopAborted {};

// The row loop's mark on its query while it runs: the navigation asks the
// callback between rows only then.
class TRowLoopMark {
public:
    explicit TRowLoopMark(TDataQuery& Query) : Query_(Query) {
        if (Query_.RowLoopDepth++ == 0) {
            Query_.ReadsSinceAsked = 0;
            Query_.LastProgressPercent = 0;
        }
    }
    ~TRowLoopMark() { --Query_.RowLoopDepth; }
    TRowLoopMark(const TRowLoopMark&) = delete;
    TRowLoopMark& operator=(const TRowLoopMark&) = delete;

private:
    TDataQuery& Query_;
};

// Progress of a row loop over the join tree: a counter that moves once
// per driving record, reported in steps of the session's percent step.
class TRowProgress {
public:
    explicit TRowProgress(TDataQuery& Query, TSourceReadBatch* Batch = nullptr)
        : Query_(Query),
          Batch_(Batch),
          Wanted_(Query.OwnerStatement && Query.OwnerStatement->HasQueryProgressCallback()) {
        if (!Wanted_) return;
        const TSourceTable* Driving = Query.GetFirstSourceTable();
        Total_ = Driving && Driving->Cursor() ? Driving->Cursor()->GetRecordCount() : 0;
        Step_ = Query.GetProgressStep();
    }

    // After a row: true when the callback asked to stop.
    bool Row() {
        if (!Wanted_) return false;
        const TSourceTable* Driving = Query_.GetFirstSourceTable();
        const std::int32_t Record = Driving->Cursor()->GetPhysicalRecordNumber();
        if (Seen_ && Record != Record_) ++Counter_;
        Seen_ = true;
        Record_ = Record;
        return Counted();
    }

    // After a row of a scan without joins, whose every row is a record of
    // its own: true when the callback asked to stop.
    bool NextRecord() {
        if (!Wanted_) return false;
        if (Seen_) ++Counter_;
        Seen_ = true;
        return Counted();
    }

    // After a loop that was not aborted.
    void Finish() {
        if (Batch_) Batch_->End();
        Batch_ = nullptr;
        if (Wanted_ && Last_ != 100) Report(100);
    }

private:
    bool Counted() {
        // Rows that come without the percent growing still ask, once per
        // interval, with the percent as it stands.
        if (++RowsSinceAsked_ >= TDataQuery::AbortCheckInterval) return Report(Last_);
        if (Total_ <= 0) return false;
        const double Exact = std::round(static_cast<double>(Counter_) / Total_ * 100.0);
        const auto Percent = static_cast<std::int32_t>(std::clamp(Exact, 0.0, 100.0));
        if (Percent < Last_ + Step_) return false;
        return Report(Percent);
    }

    bool Report(std::int32_t Percent) {
        bool Abort = false;
        // The callback may wait on another session: no read lock is held
        // through it.
        if (Batch_) Batch_->End();
        TDataQuery::QueryProgressBridge(&Query_, static_cast<std::uint16_t>(Percent), Abort);
        if (Batch_ && !Abort) Batch_->Begin();
        Last_ = Percent;
        Query_.LastProgressPercent = Percent;
        RowsSinceAsked_ = 0;
        Query_.ReadsSinceAsked = 0;
        return Abort;
    }

    TDataQuery& Query_;
    TSourceReadBatch* Batch_;
    bool Wanted_;
    std::int32_t Total_ = 0;
    std::int32_t Step_ = 100;
    std::int32_t Counter_ = 1;
    std::int32_t Last_ = 0;
    bool Seen_ = false;
    std::int32_t Record_ = 0;
    std::uint32_t RowsSinceAsked_ = 0;
};

}  // namespace

void TDataQuery::CountSourceRecord() {
    ++SourceRecordsRead;
    if (RowLoopDepth == 0 || !OwnerStatement || !OwnerStatement->HasQueryProgressCallback()) return;
    if (++ReadsSinceAsked < AbortCheckInterval) return;
    ReadsSinceAsked = 0;
    bool Abort = false;
    // The callback may wait on another session: no read lock is held
    // through it.
    if (ActiveReadBatch) ActiveReadBatch->End();
    QueryProgressBridge(this, static_cast<std::uint16_t>(LastProgressPercent), Abort);
    if (Abort) throw TRowLoopAborted{};
    if (ActiveReadBatch) ActiveReadBatch->Begin();
}

bool TDataQuery::ForEachCandidate(const std::function<bool()>& Action) {
    const TRowLoopMark Mark(*this);
    TSourceReadBatch Batch(*this);
    TRowProgress Progress(*this, &Batch);
    // The navigation's own callbacks give the batch's locks back too.
    struct TActive {
        TDataQuery& Query;
        TSourceReadBatch* Outer;
        ~TActive() { Query.ActiveReadBatch = Outer; }
    } const Active{*this, std::exchange(ActiveReadBatch, &Batch)};
    NextFromDrivingRow_ = false;
    Batch.Begin();
    // The batch holds the locks the refresh and a kept lookup's set-up
    // held: no gap, no call.
    RefreshHold.End();
    KeptWhere.EndHold();
    try {
        for (bool Row = FirstRow(); Row;) {
            bool GoOn = true;
            try {
                if (EvaluateScanCondition() && EvaluateDeferredCondition()) GoOn = Action();
            } catch (...) {
                ReleaseSourceBlobs();
                throw;
            }
            ReleaseSourceBlobs();
            if (Progress.Row()) return false;
            if (!GoOn) break;
            Batch.AfterRow();
            const bool FromDriving = NextFromDrivingRow_;
            NextFromDrivingRow_ = false;
            Row = FromDriving ? NextDrivingRow() : NextRow();
        }
    } catch (const TRowLoopAborted&) {
        ReleaseSourceBlobs();
        return false;
    }
    Progress.Finish();
    return true;
}

bool TDataQuery::ForEachGatheredCandidate(const std::function<void()>& Action) {
    TSourceTable& Target = *GetFirstSourceTable();
    TDataCursor& Cursor = *Target.Cursor();
    // Each candidate's bookmark, with the number of rows the scan had read
    // before it: the changes come only after the whole scan, so a change
    // that moves a record within the scanned index can neither hide the
    // records after it nor bring it round again.
    struct TGathered {
        std::vector<std::uint8_t> Bookmark;
        std::size_t RowsBefore = 0;
    };
    std::vector<TGathered> Candidates;
    std::size_t Rows = 0;
    const TRowLoopMark Mark(*this);
    try {
        for (bool Row = FirstRow(); Row; Row = NextRow(), ++Rows) {
            bool Passed = false;
            try {
                Passed = EvaluateScanCondition() && EvaluateDeferredCondition();
            } catch (...) {
                ReleaseSourceBlobs();
                throw;
            }
            ReleaseSourceBlobs();
            if (!Passed) continue;
            Candidates.push_back(TGathered{{}, Rows});
            Cursor.GetBookmark(Candidates.back().Bookmark);
        }
    } catch (const TRowLoopAborted&) {
        // Stopped while gathering: nothing has been changed yet.
        ReleaseSourceBlobs();
        return false;
    }
    // Progress is reported as the scan would have reported it had the
    // changes been made while scanning, so an abort keeps the same changes.
    TRowProgress Progress(*this);
    std::size_t Reported = 0;
    const auto ReportUpTo = [&](std::size_t Count) {
        for (; Reported < Count; ++Reported)
            if (Progress.NextRecord()) return true;
        return false;
    };
    for (const TGathered& Candidate : Candidates) {
        if (ReportUpTo(Candidate.RowsBefore)) return false;
        // Another session may have deleted the record, or changed it so
        // that it no longer matches, since it was gathered: it is passed
        // over as the scan would have passed it.
        try {
            if (Cursor.SetToBookmark(Candidate.Bookmark, false)) {
                Cursor.GetCurRecord(*Target.RecordBuffer, false);
                if (EvaluateScanCondition() && EvaluateDeferredCondition()) Action();
            }
        } catch (...) {
            ReleaseSourceBlobs();
            throw;
        }
        ReleaseSourceBlobs();
        if (ReportUpTo(Candidate.RowsBefore + 1)) return false;
    }
    if (ReportUpTo(Rows)) return false;
    Progress.Finish();
    return true;
}

void TDataQuery::ReleaseSourceBlobs() {
    for (const auto& Table : SourceTables) {
        TDataCursor* Cursor = Table->Cursor();
        if (!Cursor || !Cursor->IsOpen() || Cursor->GetBlobFieldCount() == 0 || !Table->RecordBuffer) continue;
        Cursor->StoreOpenBlobs(*Table->RecordBuffer, true);
        Cursor->FreeAllBlobs(true);
    }
}

bool ResultColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    const TDataQuery* Query = AsSqlQuery(*Data);
    TDataCursor* Cursor = Query ? Query->ResultCursor : nullptr;
    const TFieldDescriptor* Field =
        Cursor && RecordBuffer && Cursor->IsOpen() ? Cursor->GetPhysicalFieldDesc(Token->FieldNo) : nullptr;
    if (!Field) {
        Token->IsNull = true;
        return true;
    }
    Cursor->ReadColumnValue(*Field, *reinterpret_cast<const TRecord*>(RecordBuffer), *Token);
    return true;
}

}  // namespace rezezo::sql
