// The canned SELECT: a result table filled row by row from the join tree,
// made distinct, cut to TOP and merged with the results of UNION,
// INTERSECT and EXCEPT members. Every comparison of rows goes through the
// result cursor's own record digest, so that equal visible values always
// meet, whichever way a row came in.
#include <algorithm>
#include <cstring>
#include <limits>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/files/buffered_file.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_text.h"
#include "engine/expr/value_conversion.h"
#include "engine/sql/results/canned_rows.h"
#include "engine/sql/results/result_append_run.h"
#include "engine/sql/results/sorted_rows.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

namespace {

// The merge index exists while one set member is merged in and is dropped before the next.
constexpr std::string_view MergeIndexName = "Merge";
constexpr std::string_view DistinctIndexName = "Distinct";
constexpr std::string_view IntersectMarkName = "Sys__Intersect__Mark";
// A computed value is copied into its column up to this many bytes.
constexpr std::size_t MaxRowValueBytes = 512;
// ConvertValue works in place on a buffer of at least this size.
constexpr std::size_t ConversionBufferSize = 1024;
// What a result's index pages, and a grouped result's records, may hold
// in memory while it is generated. The result is private and new: with the
// engine's small caches each key put in re-read the pages its descent had
// left, and each group's row changed by a source row was written out and
// read back. Plain rows are appended in order and are better off in the
// usual cache: a wide one only slows the lookups of reading them back.
constexpr std::int32_t GenerationCacheBytes = 32 << 20;

// The widened caches for as long as this lives. What they hold then stays
// held (and is read back from memory) until the result is closed.
class TGenerationCaches {
public:
    // The index file's cache is widened for each result, the data file's only for a grouped one,
    // whose rows are changed again and again by their source rows.
    TGenerationCaches(TDataCursor& Result, bool Grouped)
        : Index(Result.Table()->IndexFile, Budget(Result.Table()->IndexFile, PageBufferOverhead)) {
        if (Grouped)
            Data.emplace(Result.Table()->DataFile, Budget(Result.Table()->DataFile, RecordBufferOverhead));
    }

private:
    // Turns the budget of 32 << 20 = 33,554,432 bytes into a number of buffers for one file. Each
    // file gets the full budget, so a grouped result may use it twice.
    static std::uint32_t Budget(TBufferedFile& File, std::uint32_t Overhead) {
        return CacheBufferCount(GenerationCacheBytes, std::numeric_limits<std::int32_t>::max(), File.GetDataSize(),
                                Overhead);
    }
    TWideCache Index;
    std::optional<TWideCache> Data;
};

// Reads the whole value into memory, closes it at the source, then writes it to the target row.
// FromPhysical says how the source field is numbered; the target number is always physical. The
// target value stays open for ToRecord, and the caller must end it through AppendRow or
// DiscardRow.
void CopyBlob(TDataCursor& From, int FromNumber, TRecord& FromRecord, bool FromPhysical, TDataCursor& To,
              int ToNumber, TRecord& ToRecord) {
    std::int32_t Size = 0;
    From.OpenBlob(FromNumber, FromRecord, BlobModeRead, FromPhysical, false, Size);
    std::vector<std::uint8_t> Bytes;
    std::int32_t Copied = 0;
    try {
        // The allocation stands inside the try so that running out of memory also closes the
        // source's value.
        Bytes.resize(static_cast<std::size_t>(std::max(Size, 0)));
        From.GetBlob(FromNumber, FromRecord, 0, Bytes.data(), Size, Copied, FromPhysical);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [&] { From.FreeBlob(FromNumber, FromRecord, FromPhysical); });
        std::rethrow_exception(First);
    }
    From.FreeBlob(FromNumber, FromRecord, FromPhysical);
    std::int32_t Open = 0;
    To.OpenBlob(ToNumber, ToRecord, BlobModeReadWrite, true, false, Open);
    // Writes the number of bytes that were really read, which need not be the size reported on
    // opening.
    To.PutBlob(ToNumber, ToRecord, 0, Bytes.data(), Copied, true);
}

bool IsIntersect(std::uint8_t Operation) {
    return Operation == SetOperation::Intersect || Operation == SetOperation::IntersectAll;
}

// The result table's INTERSECT mark (its last column); 0 when it has none.
int IntersectMarkField(TDataCursor& Cursor) {
    // Searches from the last column backwards and compares only the start of the name, so a suffix
    // on the mark's name does no harm. It returns the physical field number, not the position, as
    // the marks are read and written by physical number.
    for (int Position = Cursor.GetFieldCount(); Position >= 1; --Position) {
        const TFieldDescriptor* Field = Cursor.GetFieldDescAt(Position);
        if (Field && Field->FieldName().rfind(IntersectMarkName, 0) == 0) return Field->FieldNo();
    }
    return 0;
}

// Changes the mark of the row the cursor stands on. The record is read twice for the same reason
// as in DeleteCurrentRow: the edit compares it with the one read before. Work is overwritten.
void SetMark(TDataCursor& Cursor, int MarkField, TRecord& Work, bool Marked) {
    Cursor.GetCurRecord(Work, false);
    Cursor.GetCurRecord(Work, true);
    const std::int16_t True = 1;
    // A mark is either 1 or null, never 0, because IsMarked tests for null alone.
    Cursor.PutPhysicalField(MarkField, Work, Marked ? &True : nullptr);
    Cursor.ModifyRecord(Work, true, false, false);
}

bool IsMarked(TDataCursor& Cursor, int MarkField, const TRecord& Row) {
    bool IsNull = true;
    // No buffer is passed: the null flag is the whole answer.
    Cursor.GetPhysicalField(MarkField, Row, nullptr, IsNull);
    return !IsNull;
}

// Each row whose mark is set (Marked) or clear (!Marked) goes through Act,
// in physical order, where a bookmark is the record number and stays valid
// while other rows are changed or deleted.
template <class TAct>
void ForEachMarkedRow(TDataCursor& Cursor, int MarkField, bool Marked, TRecord& Work, TAct&& Act) {
    // Works in two passes: first it collects the bookmarks of the matching rows, then it visits
    // them. Act changes marks or deletes rows, and doing so during the scan would disturb the scan
    // itself. Act takes no argument; it works on the cursor's current row.
    const std::uint8_t Previous = Cursor.GetIndexNumber();
    Restoring(
        [&] {
            Cursor.SetActiveIndex(TDataCursor::NoIndex);
            std::vector<std::vector<std::uint8_t>> Rows;
            Cursor.SetToBegin();
            while (Cursor.GetNextRecord(Work.Data.get()) == 0) {
                if (IsMarked(Cursor, MarkField, Work) != Marked) continue;
                Rows.emplace_back();
                Cursor.GetBookmark(Rows.back());
            }
            // A bookmark that no longer finds its row is skipped without an error.
            for (const auto& Bookmark : Rows)
                if (Cursor.SetToBookmark(Bookmark, false)) Act();
            return true;
        },
        [&] { Cursor.SetActiveIndex(Previous); });
}

}  // namespace

bool TDataQuery::RowLimitReached(std::int32_t Count) const {
    // MaxRowCount cuts whatever the statement's form, so it is tested first; a negative value
    // means no limit. With 0 the limit is reached before the first row.
    if (MaxRowCount >= 0 && Count >= MaxRowCount) return true;
    if (TopCount < 0 || Count < TopCount) return false;
    // TOP may not stop the row loop when a later step still merges, groups or removes rows: ten
    // candidates of a DISTINCT may be three rows. TrimToTop makes the cut at the end instead.
    if (!SetQueries.empty() || HavingTree || HavingPresent || GroupByPresent || ImplicitGroupBy || Distinct)
        return false;
    // Under ORDER BY the first rows to come are the first of the order only if the driving table
    // is read through a matching index. With TOP 10 and no such index, row 500 may still belong at
    // the front.
    return !OrderByPresent || OrderByIndexFound;
}

// Builds one result row from the rows the source tables currently hold. Plain columns are copied
// here, arguments of aggregates go to StoreAggregateValue, and calculated columns wait for one
// pass at the end. BLOBs copied into Row are left open, so each caller must append or discard the
// row.
void TDataQuery::FillResultRow(TRecord& Row) {
    TDataCursor& Result = *ResultCursor;
    Result.InitRecord(Row);
    // A member's buffer is used again for each row, which saves an allocation per row and column.
    std::vector<std::uint8_t>& Value = FillValue_;
    bool PerRow = false;
    for (const auto& Each : ResultFields) {
        const TResultField& Column = *Each;
        if (Column.Calculated) {
            // A column with an aggregate inside its expression has no value for a single source
            // row, so it does not ask for the pass at the end.
            PerRow = PerRow || !Column.AggregateInside;
            continue;
        }
        TSourceTable* Table = Column.SourceTable;
        TDataCursor* Source = Table ? Table->Cursor() : nullptr;
        if (!Source || !Table->RecordBuffer) RaiseError("Internal error: result column without a source row");
        // Source and result columns are both looked up by physical number here; visible positions
        // would not match when a table has hidden fields.
        const TFieldDescriptor* In = Source->GetPhysicalFieldDesc(Column.FieldNo);
        TFieldDescriptor* Out = Result.GetPhysicalFieldDesc(Column.ResultNumber);
        if (!In || !Out) RaiseError("Internal error: result column without a field");
        TRecord& SourceRow = *Table->RecordBuffer;
        bool IsNull = true;
        if (In->EngineDataType() == TypeBLOB) {
            Source->GetPhysicalField(Column.FieldNo, SourceRow, nullptr, IsNull);
            // An aggregate over a BLOB gets the type and the null flag; the BLOB's bytes are not
            // read for it.
            if (Column.AggregateKind != AggregateKind::None) {
                StoreAggregateValue(Column, Row, TypeBLOB, 0, Value, IsNull);
                continue;
            }
            if (!IsNull) CopyBlob(*Source, Column.FieldNo, SourceRow, true, Result, Column.ResultNumber, Row);
            continue;
        }
        // Holds the larger of the two fields, at least 64 bytes, plus one zero byte: a 20-byte
        // field gets 65 bytes, an 80-byte one 81. Zeroing it each time keeps the tail of a longer
        // earlier value out of this one.
        Value.assign(std::max<std::size_t>(std::size_t(std::max(In->PhysicalSize(), Out->PhysicalSize())), 64) + 1, 0);
        Source->GetPhysicalField(Column.FieldNo, SourceRow, Value.data(), IsNull);
        if (Column.AggregateKind != AggregateKind::None) {
            StoreAggregateValue(Column, Row, In->EngineDataType(), In->DeclaredDecimals(), Value, IsNull);
            continue;
        }
        Result.PutFieldValue(*Out, Row, IsNull ? nullptr : Value.data(), false, false);
    }
    if (PerRow) EvaluateRowExpressions(Row);
}

// Fills the columns FillResultRow passed over: an expression without an aggregate is stored as it
// is, an aggregate over an expression is fed its argument's value. Columns with an aggregate
// inside a larger expression are left alone.
void TDataQuery::EvaluateRowExpressions(TRecord& Row) {
    std::vector<std::uint8_t> Value;
    for (const auto& Each : ResultFields) {
        const TResultField& Column = *Each;
        TExpToken* Expression = Column.Expression.get();
        if (!Column.Calculated || Column.AggregateInside || !Expression) continue;
        if (Column.AggregateKind == AggregateKind::None) {
            EvaluateRowValue(Expression);
            StoreExpressionValue(Column, Row, *Expression);
            continue;
        }
        // An aggregate over an expression takes its argument's value.
        TExpToken* Argument = Expression->GetArgument(0);
        if (!Argument) RaiseError("Internal error: an aggregate without its argument");
        EvaluateRowValue(Argument);
        // The reported size is held between 0 and the value's capacity, so the copy cannot read
        // past the token's buffer.
        const std::size_t Available =
            std::size_t(std::clamp(Argument->ValueSize(), 0, Argument->ValueCapacity()));
        // At least 513 zeroed bytes: a value of 20 bytes is followed by zeros, one of 600 gets a
        // buffer of 601.
        Value.assign(std::max(Available, MaxRowValueBytes) + 1, 0);
        // A null argument leaves the buffer zeroed; the null flag passed along tells it from a
        // real zero.
        if (!Argument->IsNull && Argument->Value()) std::memcpy(Value.data(), Argument->Value(), Available);
        StoreAggregateValue(Column, Row, Argument->DataType, Argument->Scale, Value, Argument->IsNull);
    }
}

// Writes an expression's value into its result column: null as null, a BLOB through the BLOB
// calls, anything else through a zeroed buffer. A BLOB value stays open in Row until the row is
// appended or discarded.
void TDataQuery::StoreExpressionValue(const TResultField& Column, TRecord& Row, TExpToken& Expression) {
    TDataCursor& Result = *ResultCursor;
    TFieldDescriptor* Out = Result.GetPhysicalFieldDesc(Column.ResultNumber);
    if (!Out) RaiseError("Internal error: result column without a field");
    if (Expression.IsNull) {
        Result.PutFieldValue(*Out, Row, nullptr, false, false);
        return;
    }
    const std::size_t Available = std::size_t(std::clamp(Expression.ValueSize(), 0, Expression.ValueCapacity()));
    if (Out->EngineDataType() == TypeBLOB) {
        std::size_t Size = Available;
        // Only text ends in a zero that does not belong to the value: "abc" has size 4 and is
        // stored as 3 bytes. In a binary BLOB a last zero byte is data and must stay.
        const bool Text = Expression.DataType == TypeString ||
                          (Expression.DataType == TypeBLOB && Expression.SubType == SubTypeMemo);
        if (Text && Size > 0 && Expression.Value()[Size - 1] == 0) --Size;
        std::int32_t Open = 0;
        Result.OpenBlob(Column.ResultNumber, Row, BlobModeReadWrite, true, false, Open);
        Result.PutBlob(Column.ResultNumber, Row, 0, Expression.Value(), static_cast<std::int32_t>(Size), true);
        return;
    }
    // Large enough for the column as well as for the copied value. The buffer is zeroed because
    // PutFieldValue is given no length, so a short value is followed by zeros and not by stray
    // bytes.
    std::vector<std::uint8_t> Value(std::max<std::size_t>(std::size_t(Out->PhysicalSize()), MaxRowValueBytes) + 1, 0);
    std::memcpy(Value.data(), Expression.Value(), std::min(Available, MaxRowValueBytes));
    Result.PutFieldValue(*Out, Row, Value.data(), false, false);
}

// Keeps the result at no more than TopCount rows while rows come in, so a TOP over a large table
// does not store them all. On each path the row is either appended or discarded, which ends its
// open BLOBs.
void TDataQuery::AddTopRow(TRecord& Row) {
    TDataCursor& Result = *ResultCursor;
    if (TopCount <= 0) {
        DiscardRow(Result, Row);
        return;
    }
    const std::uint8_t Previous = Result.GetIndexNumber();
    Restoring(
        [&] {
            // Index 0, the primary index, carries the ORDER BY columns; the search and the
            // deletion of the last row both rely on that order.
            if (Previous != 0) Result.SetActiveIndex(0);
            if (Result.GetRecordCount() < TopCount) {
                AppendRow(Result, Row, true);
                return true;
            }
            // The row's RecordID is not given yet: against a row of equal
            // ORDER BY values it sorts first, and is kept only when it
            // sorts before the last row.
            Result.FindByRecordPartial(&Row, static_cast<std::int32_t>(OrderByFields.size()));
            // Both keys are built by the result's own index, so collation and descending columns
            // are compared as the index sorts them.
            std::vector<std::uint8_t> Found(Result.KeyLength());
            std::vector<std::uint8_t> Wanted(Result.KeyLength());
            Result.BuildKey(Result.GetCurrentRecord(), Found.data());
            Result.BuildKey(Row, Wanted.data());
            // With TOP 3 and the rows 10, 20, 30, a new 40 finds only smaller keys and is dropped.
            // A new 15 meets 20, which is not smaller, so it goes in and 30 goes out.
            const bool After = Result.CompareKeys(Found.data(), Wanted.data(), Result.KeyLength()) < 0;
            if (After || Result.GetRecordNumber() > TopCount) {
                DiscardRow(Result, Row);
                return true;
            }
            // The row is added before the last one is removed, so the result holds TopCount + 1
            // rows for a moment. The active index then tells which one is last.
            AppendRow(Result, Row, true);
            auto Work = NewRow(Result);
            DeleteLastRow(Result, *Work);
            return true;
        },
        [&] {
            if (Result.GetIndexNumber() != Previous) Result.SetActiveIndex(Previous);
        });
}

// Runs the join and sends each accepted row to one of three places: the sorter, the TOP cut or
// straight to the result's end. Row is a single buffer used for every candidate, so whatever takes
// a row must be finished with it, or hold a copy, before the next one comes.
bool TDataQuery::GenerateRows(TSortedRows* Sorted) {
    TDataCursor& Result = *ResultCursor;
    TSourceTable* Driving = GetFirstSourceTable();
    TDataCursor* DrivingCursor = Driving ? Driving->Cursor() : nullptr;
    if (!DrivingCursor) RaiseError("Internal error: canned result without a driving table");
    // Record IDs are carried over only from a single source table: a joined row comes from several
    // records and has no one ID to take.
    const bool KeepIDs = Result.HasDefaultPrimaryIndex() && SourceTables.size() == 1;
    const bool KeptBefore = Result.Options.KeepRecordIDs;
    const std::uint8_t DrivingIndex = DrivingCursor->GetIndexNumber();
    const bool Top = TopWhileGenerating();
    auto Row = NewRow(Result);
    AcceptedCandidates = 0;
    return Restoring(
        [&] {
            if (KeepIDs) Result.Options.KeepRecordIDs = true;
            // Makes the driving table deliver its rows in ORDER BY order; RowLimitReached relies
            // on this when it lets TOP stop the loop.
            if (OrderByIndexFound) DrivingCursor->SetActiveIndex(OrderByIndex);
            // With TOP 0 or a row limit of 0 there is nothing to generate, and no candidate is
            // read.
            if (RowLimitReached(0)) return true;
            return ForEachCandidate([&] {
                FillResultRow(*Row);
                // Must follow FillResultRow, which initialises the record, and come before the
                // append, which keeps the ID only while KeepRecordIDs is set.
                if (KeepIDs) Result.SetRecordID(*Row, DrivingCursor->GetRecordID(*Driving->RecordBuffer));
                if (Sorted)
                    Sorted->Add(*Row);
                else if (Top)
                    AddTopRow(*Row);
                else
                    AppendRow(Result, *Row, true);
                // Counted after the row is stored, so TOP 5 over a matching index stops right
                // after the fifth row.
                return !RowLimitReached(++AcceptedCandidates);
            });
        },
        [&] {
            // Both cursors get back their former settings on a failure too; the driving cursor may
            // be used again by a later run.
            Result.Options.KeepRecordIDs = KeptBefore;
            if (DrivingCursor->GetIndexNumber() != DrivingIndex) DrivingCursor->SetActiveIndex(DrivingIndex);
        });
}

// Generates plain rows in bulk: the rows are written first, with a sort before that where it pays,
// and the indexes are built from the gathered keys at the end.
bool TDataQuery::GenerateGatheredRows() {
    TDataCursor& Result = *ResultCursor;
    // Only a TOP cut looks rows up while they come. Otherwise each row's
    // keys are kept aside and every index is built once, in key order, at
    // the end (also after an abort or an error, for the rows so far).
    if (TopWhileGenerating()) return GenerateRows();
    // Rows in the order of the result's primary index are read back from
    // consecutive records. That order is not the order the rows come in
    // for an ORDER BY no index answers, nor for a join, whose rows come in
    // the order of its outer tables while its result is keyed on the
    // driving table's key. A member of a set operation is left in the
    // order its rows came: the merge finds repeats by record there. An
    // enciphered result's rows never go to a run file in the clear.
    const bool OutOfOrder =
        OrderByPresent ? !OrderByIndexFound && !OrderByFields.empty() : SourceTables.size() > 1;
    // Besides the cases named above, no sort is made for rows with BLOBs, whose values are open in
    // the cursor only until their row is appended, or for a default primary index.
    const bool Sort = OutOfOrder && SetQueries.empty() && SetOperation == SetOperation::None &&
                      Result.GetBlobFieldCount() == 0 && !Result.HasDefaultPrimaryIndex() &&
                      !Result.GetEncrypted();
    std::optional<TSortedRows> Sorted;
    if (Sort) Sorted.emplace(Result, std::size_t{GenerationCacheBytes});
    // Once only: also after an abort or an error, the result holds the
    // rows that came so far, as it does unsorted.
    bool Drained = false;
    // Moves the sorted rows into the result. It does nothing for an unsorted run, so it can be
    // called on both paths below.
    const auto Drain = [&] {
        if (!Sorted || Drained) return;
        // Set before the work starts: if draining fails half way, the handler's call must not
        // append the same rows again.
        Drained = true;
        Sorted->Drain([&](TRecord& Row, const std::uint8_t* Key) {
            // The sorter already has the row's primary key, so it is handed over just before the
            // append it belongs to.
            Result.GivePrimaryKey(Key);
            AppendRow(Result, Row, true);
        });
    };
    // Begun before the first append and ended before the indexes are built, on the normal path and
    // on the failing one.
    TResultAppendRun Appending(Result);
    Result.GatherKeys();
    bool Completed = false;
    try {
        Completed = GenerateRows(Sorted ? &*Sorted : nullptr);
        Drain();
        Appending.End();
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        // The same three steps as on the normal path, in the same order. Each runs even if the one
        // before it fails, and the error that started it is the one raised again.
        RunKeeping(First, Drain);
        RunKeeping(First, [&] { Appending.End(); });
        RunKeeping(First, [&] { Result.BuildGatheredIndexes(); });
        std::rethrow_exception(First);
    }
    Result.BuildGatheredIndexes();
    return Completed;
}

// Looks each row up before adding it, through the Distinct index that ExecuteCannedSelect has made
// active. The first of several equal rows is the one that stays.
bool TDataQuery::GenerateDistinctRows() {
    TDataCursor& Result = *ResultCursor;
    auto Row = NewRow(Result);
    AcceptedCandidates = 0;
    if (RowLimitReached(0)) return true;
    return ForEachCandidate([&] {
        FillResultRow(*Row);
        // The hash must be in the row before the lookup, which searches by the row's own contents.
        // The append is then told not to compute it again.
        Result.SetRecordHash(*Row, Result.CalcRecordHash(*Row));
        if (Result.FindByRecord(Row.get(), nullptr))
            DiscardRow(Result, *Row);
        else
            AppendRow(Result, *Row, false);
        // RowLimitReached ignores TOP for a DISTINCT, so only MaxRowCount can end this loop early.
        // It counts candidates, repeats included.
        return !RowLimitReached(++AcceptedCandidates);
    });
}

// Makes the single row of SELECT @@IDENTITY from the session's last autoincrement value; no source
// table is read and no candidate loop runs.
bool TDataQuery::GenerateIdentityRow() {
    TDataCursor& Result = *ResultCursor;
    TDataSession* Session = GetSession();
    if (!Session) RaiseError("Internal error: SELECT @@IDENTITY without a session");
    auto Row = NewRow(Result);
    Result.InitRecord(*Row);
    const std::int32_t Value = Session->LastAutoIncValue;
    Result.PutPhysicalField(1, *Row, &Value);
    AppendRow(Result, *Row, true);
    return true;
}

// Adds an index on the record hash alone and makes it active, so that equal rows of the main
// result and a member meet by their digest.
void TDataQuery::CreateMergeIndex(std::uint8_t Operation) {
    TIndexDescriptor Merge;
    Merge.SetName(MergeIndexName);
    // The operations without ALL work on distinct rows, so building a unique index already clears
    // the main result of its own repeats. For the ALL forms repeats count and must stay.
    Merge.SetUnique(Operation == SetOperation::Union || Operation == SetOperation::Intersect ||
                    Operation == SetOperation::Except);
    Merge.SetCompression(1);
    Merge.SetFieldNumber(0, RecordHashFieldNo);
    Merge.SetFieldCount(1);
    // A unique build removes the rows that equal one before them.
    ResultCursor->AddSecondaryIndex(Merge, true);
    // FindByRecord and SetRange in the merge search through the active index, so this one has to
    // be active from here on.
    ResultCursor->SetIndexName(MergeIndexName);
}

void TDataQuery::DropMergeIndex() {
    TDataCursor& Result = *ResultCursor;
    // The index may be missing, as when nothing but UNION ALL is left to do or when creating it
    // failed; deleting is therefore conditional.
    if (Result.IndexExists(MergeIndexName)) Result.DeleteIndex(MergeIndexName);
    Result.SetIndexName("");
}

// Cuts the finished result down to TopCount rows by deleting from the end of the primary order:
// with TOP 3 and 5 rows, the last two go. Called after merging, so TOP applies to the combined
// rows.
void TDataQuery::TrimToTop() {
    TDataCursor& Result = *ResultCursor;
    Result.SetIndexName("");
    auto Work = NewRow(Result);
    while (Result.GetRecordCount() > TopCount) DeleteLastRow(Result, *Work);
}

// Folds the members into the main result one after the other, in the order of SetQueries and
// without precedence: A UNION B EXCEPT C is taken as (A UNION B) EXCEPT C. Each member must have
// been executed already, and its result is only read.
void TDataQuery::MergeResultSets() {
    if (SetQueries.empty()) return;
    TDataCursor& Main = *ResultCursor;
    const std::uint8_t LastOperation = SetQueries.back()->SetOperation;
    const int MarkField = IntersectMarkField(Main);
    // Columns are matched by position from 1 to this count. Hidden helper aggregates have no
    // partner in a member, so the visible columns must come first.
    const std::size_t Visible = static_cast<std::size_t>(std::count_if(
        ResultFields.begin(), ResultFields.end(), [](const auto& Field) { return !Field->HiddenAggregate; }));
    auto Row = NewRow(Main);
    auto Work = NewRow(Main);
    std::vector<std::uint8_t> Value(ConversionBufferSize);
    for (const auto& Member : SetQueries) {
        const std::uint8_t Operation = Member->SetOperation;
        TDataCursor* From = Member->ResultCursor;
        if (!From) RaiseError("Internal error: a set member has no result");
        if (IsIntersect(Operation) && MarkField == 0) RaiseError("Internal error: the result has no INTERSECT mark");
        Restoring(
            [&] {
                // A UNION ALL member needs no lookups; when the last operation is UNION ALL too,
                // the index is not built for it.
                if (Operation != SetOperation::UnionAll || LastOperation != SetOperation::UnionAll)
                    CreateMergeIndex(Operation);
                // Rows that survived an earlier INTERSECT are still marked. In A INTERSECT B
                // INTERSECT C they would all outlive C, whether C has them or not, if the marks
                // were not cleared first.
                if (IsIntersect(Operation))
                    ForEachMarkedRow(Main, MarkField, true, *Work, [&] { SetMark(Main, MarkField, *Work, false); });
                // The member's records have their own layout and size, so they need a buffer made
                // by the member's table, not by the main one.
                auto In = From->Table()->AllocRecord();
                In->SetSize(From->GetRecordSize());
                std::memset(In->Data.get(), 0, In->DataSize);
                From->SetToBegin();
                while (From->GetNextRecord(In->Data.get()) == 0) {
                    // A record with a non-zero status takes no part in the merge.
                    if (From->GetRecordStatus(*In) != 0) continue;
                    Main.InitRecord(*Row);
                    for (std::size_t k = 1; k <= Visible; ++k) {
                        const int Number = static_cast<int>(k);
                        TFieldDescriptor* Source = From->GetFieldDesc(Number);
                        TFieldDescriptor* Target = Main.GetPhysicalFieldDesc(Number);
                        if (!Source || !Target) RaiseError("Internal error: a set member lacks a column");
                        bool IsNull = true;
                        if (Source->EngineDataType() == TypeBLOB && Target->EngineDataType() == TypeBLOB) {
                            From->GetFieldValue(*Source, *In, nullptr, IsNull);
                            // The member's field is numbered by visible position here, hence the
                            // false; the main result's is physical.
                            if (!IsNull) CopyBlob(*From, Number, *In, false, Main, Number, *Row);
                            continue;
                        }
                        const std::size_t Size =
                            std::max({std::size_t(Source->PhysicalSize()), std::size_t(Target->PhysicalSize()) + 1,
                                      ConversionBufferSize});
                        Value.assign(Size, 0);
                        From->GetFieldValue(*Source, *In, Value.data(), IsNull);
                        if (IsNull) {
                            Main.PutFieldValue(*Target, *Row, nullptr, false, false);
                            continue;
                        }
                        // Equal types are copied as they are. BCD values must also agree in their
                        // decimals: two decimals going into a column of four are converted.
                        const bool Same = Source->EngineDataType() == Target->EngineDataType() &&
                                          (Target->EngineDataType() != TypeBCD ||
                                           Source->DeclaredDecimals() == Target->DeclaredDecimals());
                        if (!Same &&
                            !ConvertValue(Source->EngineDataType(), std::uint16_t(std::max<int>(Source->PhysicalSize(), 1)),
                                          Source->DeclaredDecimals(), Target->EngineDataType(),
                                          std::uint16_t(std::max<int>(Target->PhysicalSize(), 1)),
                                          Target->DeclaredDecimals(), Value.data(), Value.size()))
                            RaiseError(
                                "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
                                "operation");
                        Main.PutFieldValue(*Target, *Row, Value.data(), false, false);
                    }
                    // Computed by the main cursor once all columns are filled and converted, so an
                    // integer 5 from a member and a 5 of the column's own type give the same
                    // digest.
                    Main.SetRecordHash(*Row, Main.CalcRecordHash(*Row));
                    // A row that only finds its equals keeps no values open: a
                    // change written to the main table would take them along.
                    if (Operation != SetOperation::Union && Operation != SetOperation::UnionAll)
                        DiscardRow(Main, *Row);
                    switch (Operation) {
                    case SetOperation::Union:
                        // A row just appended is found by the next equal one, so repeats within
                        // the member are dropped as well.
                        if (Main.FindByRecord(Row.get(), nullptr))
                            DiscardRow(Main, *Row);
                        else
                            AppendRow(Main, *Row, false);
                        break;
                    // Appended without a lookup; the hash is already in the row and is not
                    // computed again.
                    case SetOperation::UnionAll: AppendRow(Main, *Row, false); break;
                    case SetOperation::Intersect:
                        // A repeat in the member finds its row already marked and changes nothing,
                        // which saves writing the record a second time.
                        if (Main.FindByRecord(Row.get(), Work.get()) && !IsMarked(Main, MarkField, *Work))
                            SetMark(Main, MarkField, *Work, true);
                        DiscardRow(Main, *Row);
                        break;
                    case SetOperation::IntersectAll:
                        Restoring(
                            [&] {
                                // The range takes in the rows whose hash equals this row's, as the
                                // index has that one field.
                                Main.SetRange(false, Row->Data.get(), 1, Row->Data.get(), 1);
                                Main.SetToBegin();
                                while (Main.GetNextRecord(Work->Data.get()) == 0)
                                    if (!IsMarked(Main, MarkField, *Work)) {
                                        // One member row marks one unmarked row and stops. With
                                        // three equal rows in the main result and two in the
                                        // member, two get marked and the third is deleted below,
                                        // leaving the smaller of both counts.
                                        SetMark(Main, MarkField, *Work, true);
                                        break;
                                    }
                                return true;
                            },
                            [&] { Main.ResetRange(); });
                        DiscardRow(Main, *Row);
                        break;
                    case SetOperation::Except:
                    case SetOperation::ExceptAll:
                        // Each member row removes at most one equal row. For EXCEPT the unique
                        // index has left just one; for EXCEPT ALL three equal rows less two in the
                        // member leave one.
                        if (Main.FindByRecord(Row.get(), nullptr)) DeleteCurrentRow(Main, *Work);
                        DiscardRow(Main, *Row);
                        break;
                    default: RaiseError("Internal error: unknown set operation");
                    }
                }
                // Only now, with the whole member read, is it known which rows found no partner;
                // those without a mark go.
                if (IsIntersect(Operation))
                    ForEachMarkedRow(Main, MarkField, false, *Work, [&] { DeleteCurrentRow(Main, *Work); });
                return true;
            },
            [&] { DropMergeIndex(); });
    }
}

// Runs the whole statement: it writes the plan if asked, empties the result, picks the index the
// row generator needs, generates the rows, merges the set members, cuts to TOP and leaves the
// cursor on the primary order before the first row. It returns false when generation was broken
// off.
bool TDataQuery::ExecuteCannedSelect() {
    TDataCursor& Result = *ResultCursor;
    const bool Grouped = GroupByPresent || ImplicitGroupBy;
    // Aggregates without GROUP BY make the whole input one group, which needs no grouping index.
    const bool OneGroup = Grouped && !GroupByPresent;
    const bool Plan = GetGeneratePlan();
    if (Plan) {
        for (const char* Line : {"Result Set Generation", "---------------------", "", "Result set will be canned", ""})
            AddPlanLine(*this, Line);
        if (OneGroup) {
            AddPlanLine(*this, "Result set will consist of one grouped row");
        } else if (Grouped) {
            AddPlanLine(*this, "Result set will consist of one or more grouped rows");
            AddPlanLine(*this, "");
            AddPlanLine(*this,
                        "Result set will be grouped by the following column(s) using a temporary index:");
            AddPlanLine(*this, "");
            for (const auto& Item : GroupByFields)
                if (const TFieldDescriptor* Field = Result.GetPhysicalFieldDesc(Item->ColumnNumber))
                    AddPlanLine(*this, Field->FieldName());
            if (HavingTree) {
                AddPlanLine(*this, "");
                AddPlanLine(*this, "The expression:");
                AddPlanLine(*this, "");
                AddPlanLine(*this, ExpressionToText(HavingTree.get()));
                AddPlanLine(*this, "");
                AddPlanLine(*this, "will be applied to each grouped row in the result set after the result set is "
                                   "generated");
            }
        } else if (Distinct) {
            AddPlanLine(*this, "Result set will consist of one or more distinct rows");
            AddPlanLine(*this, "");
            AddPlanLine(*this, "Duplicate result set rows will be removed using a temporary index on all of the "
                               "result set columns");
        } else {
            AddPlanLine(*this, "Result set will consist of one or more rows");
        }
        AddPlanLine(*this, "");
        // The same choice GenerateRows makes: with a matching index the driving table's own order
        // is used, and the plan names that index.
        if (OrderByPresent && OrderByIndexFound) {
            TSourceTable* Driving = GetFirstSourceTable();
            AddPlanLine(*this, IndexOrderLine(*Driving->Cursor(), OrderByIndex, Driving->TableName()));
            AddPlanLine(*this, "");
        } else if (OrderByPresent) {
            AddPlanLine(*this, std::string("Result set will be ordered by the following column(s) using a ") +
                                   (OrderByNoCase ? "case-insensitive" : "case-sensitive") + " temporary index:");
            AddPlanLine(*this, "");
            const TIndexDescriptor& Primary = Result.GetIndexDesc(0);
            for (std::size_t k = 0; k < Primary.FieldCount(); ++k) {
                const std::int16_t Number = Primary.FieldNumber(k);
                // The primary index may also hold the record ID or the hash; these are not ORDER
                // BY columns and are left out of the plan.
                if (Number == RecordIDFieldNo || Number == RecordHashFieldNo) continue;
                const TFieldDescriptor* Field = Result.GetPhysicalFieldDesc(Number);
                if (!Field) continue;
                AddPlanLine(*this, Field->FieldName() + (Primary.FieldDescending(k) ? " DESC" : " ASC"));
            }
            AddPlanLine(*this, "");
        } else if (Grouped && !OneGroup) {
            AddPlanLine(*this, "Result set will be ordered by the temporary index created for the grouping");
            AddPlanLine(*this, "");
        }
        if (!SetQueries.empty()) {
            AddPlanLine(*this, "Result set will be merged with another result set by the UNION, INTERSECT, or "
                               "EXCEPT operations, and any distinct merging will use a temporary index");
            AddPlanLine(*this, "");
        }
    }
    // A re-executed statement starts from an empty result.
    if (Result.GetFilterCount() != 0) Result.DropFilter(nullptr);
    Result.EmptyTable();
    // The active index must suit the generator: grouping and DISTINCT look rows up through their
    // own index while adding them. A subquery or set member is left in the order its rows come;
    // anything else uses the primary index.
    if (Grouped)
        Result.SetIndexName(OneGroup ? std::string_view() : GroupByIndexName);
    else if (Distinct)
        Result.SetIndexName(DistinctIndexName);
    else if (NestingKind == NestingKind::SubQuery || SetOperation != SetOperation::None)
        Result.SetActiveIndex(TDataCursor::NoIndex);
    else
        Result.SetIndexName("");

    // Lives until the function returns, so merging and cutting to TOP also run with the wide
    // caches.
    const TGenerationCaches Wide(Result, Grouped);
    // Only the plain and the distinct rows go straight into the row loop's
    // batch; grouping may read the driving table on its own first.
    if (SelectIdentity || Grouped) RefreshHold.End();
    bool Completed = true;
    if (SelectIdentity) {
        Completed = GenerateIdentityRow();
    } else {
        // Sets up the source tables for the candidate loop, so it has to come before any of the
        // generators below. @@IDENTITY reads no source and skips it.
        PrepareCandidateRows();
        if (OneGroup)
            Completed = GenerateSingleGroupRow();
        else if (Grouped)
            Completed = GenerateGroupedRows();
        else if (Distinct)
            Completed = GenerateDistinctRows();
        else
            Completed = GenerateGatheredRows();
    }
    // Merging comes before the cut: TOP must count the combined rows, and an EXCEPT could
    // otherwise leave fewer rows than asked for.
    MergeResultSets();
    // An aborted generation keeps its rows as they came.
    if (Completed && TopCount >= 0) TrimToTop();
    // The rows were changed under several indexes, so the cursor is brought back in step before it
    // goes to the first row of the primary order.
    Result.Resync();
    Result.SetIndexName("");
    Result.SetToBegin();
    return Completed;
}

}  // namespace rezezo::sql
