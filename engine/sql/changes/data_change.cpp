// INSERT, UPDATE and DELETE: the target columns and values bound and
// type-checked, then the executors that change the target table through
// its own cursor, inside a transaction of their own unless the database is
// already in one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/value_conversion.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

namespace {

// Binds the columns and values of a changing statement and then writes the rows. Verification
// resolves UpdateFields against the first source table and pairs them by position with
// UpdateValues; an INSERT with a sub-query first gets its values from the sub-query's result
// columns. The executors evaluate each value, StoreValue converts it to the column type left in
// the field's token, and the target's cursor writes the shared RecordBuffer. Execution therefore
// depends on a completed verification. Guard objects around the row loops handle the transaction,
// change detection and sub-query results, and are undone in reverse order of declaration, also
// when an exception is thrown.
constexpr std::size_t MaxStoredValue = 513;  // 512 characters and the #0
constexpr std::string_view CountMismatch = "The number of columns must match match the number of values";

// Selects the columns for which VerifyUpdateValues coerces a constant before it compares the
// types.
bool IsDateTimeColumn(std::uint8_t Type) {
    return Type == TypeDate || Type == TypeTime || Type == TypeTimestamp;
}

// The column and its token take the stored field's form.
void TakeField(TUpdateField& Field, TSourceTable& Table, const TFieldDescriptor& Descriptor, int Number) {
    // Only the address of the table is kept, here and in the token, so the source table must
    // outlive the update field.
    Field.Column = &Table;
    Field.FieldNo = static_cast<std::int16_t>(Number);
    Field.TableName = Table.CorrelationName;
    Field.ColumnName = Descriptor.FieldName();
    // The field must already have a token; AddTableUpdateFields creates one before it calls this.
    TExpToken& Token = *Field.Token;
    Token.SourceTable = &Table;
    Token.FieldNo = Field.FieldNo;
    // The correlation name replaces whatever qualifier the statement used, so later messages and
    // lookups see one form.
    Token.SetTableName(Table.CorrelationName);
    Token.SetColumnName(Field.ColumnName);
    // From here on the token describes the stored column. VerifyUpdateValues checks the value
    // against this type, and StoreValue takes type, size and scale from it as the target of the
    // conversion.
    Token.DataType = Descriptor.EngineDataType();
    Token.SubType = Descriptor.EngineDataSubType();
    Token.SetValueSize(Descriptor.PhysicalSize());
    Token.Scale = Descriptor.PhysicalDecimals();
}

}  // namespace

// ---- Verification ----

std::size_t TDataQuery::AddTableUpdateFields(std::size_t Place, TSourceTable& Table, const TUpdateField& Star) {
    // Puts one field per visible column of Table into UpdateFields, starting at Place, and returns
    // the place behind the last one. Without any visible column it returns Place unchanged.
    TDataCursor* Cursor = Table.Cursor();
    // Physical field numbers start at 1, and the first number without a descriptor ends the walk.
    for (int Number = 1;; ++Number) {
        const TFieldDescriptor* Descriptor = Cursor->GetPhysicalFieldDesc(Number);
        if (!Descriptor) return Place;
        // A hidden column is left out but keeps its number: if field 2 of three is hidden, the
        // fields added have the numbers 1 and 3, as the cursor expects them.
        if (Descriptor->Hidden()) continue;
        auto Field = std::make_unique<TUpdateField>(this);
        Field->Text = Descriptor->FieldName();
        Field->Token.reset(new TExpToken);
        Field->Token->Kind = TokenKind::ColumnName;
        Field->Token->Text = Field->Text;
        Field->Token->Query = Star.Token ? Star.Token->Query : SelfContext();
        // The new token borrows the star's position, so an error about an expanded column points
        // to the star in the statement. Without a star token the position is 0.
        Field->Token->Line = Star.Token ? Star.Token->Line : 0;
        Field->Token->Column = Star.Token ? Star.Token->Column : 0;
        TakeField(*Field, Table, *Descriptor, Number);
        // Place advances with each insertion, which keeps the columns in table order and pushes
        // the fields behind the star further back.
        UpdateFields.insert(UpdateFields.begin() + static_cast<std::ptrdiff_t>(Place++), std::move(Field));
    }
}

void TDataQuery::VerifyUpdateFields(bool AllowStar) {
    TExpressionVerifier& V = Verifier();
    TSourceTable* Target = GetFirstSourceTable();
    // The checks that use this go on to dereference Table or the descriptor, so they rely on the
    // raise not returning.
    const auto ColumnNameError = [&](const TUpdateField& Field) {
        V.RaiseErrorAt(Field.Token->Line, Field.Token->Column, "Expected column name but instead found " + Field.Text);
    };
    for (std::size_t i = 0; i < UpdateFields.size(); ++i) {
        TUpdateField& Field = *UpdateFields[i];
        int Number = 0;
        TSourceTable* Table = FindSourceColumn(Field.TableName, Field.ColumnName, Number, false);
        if (Field.ColumnName == "*") {
            // For a star only the table has to be found; there is no column number to check.
            // UPDATE passes AllowStar as false, so a star is rejected there.
            if (!AllowStar || !Table) ColumnNameError(Field);
            if (Table != Target)
                V.RaiseErrorAt(Field.Token->Line, Field.Token->Column,
                               "Only columns from the table being updated can be assigned a value");
            // The star is moved out before its slot is erased, because its token still supplies
            // context and position for the columns that replace it.
            const std::unique_ptr<TUpdateField> Star = std::move(UpdateFields[i]);
            UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
            const std::size_t After = AddTableUpdateFields(i, *Table, *Star);
            // The loop moves on past the columns the star became.
            i = After;
            if (i == 0) break;
            // Offsets the loop's own increment. With the fields a, *, b and a star of two columns,
            // i is 1 and After is 3; this makes it 2 and the increment 3, which is b.
            --i;
            continue;
        }
        // Number stays 0 when a table was found but no column in it, so both have to be tested.
        if (!Table || Number == 0) ColumnNameError(Field);
        // With joins the name may resolve to another source table, but only the first one is
        // written.
        if (Table != Target)
            V.RaiseErrorAt(Field.Token->Line, Field.Token->Column,
                           "Only columns from the table being updated can be assigned a value");
        const TFieldDescriptor* Descriptor = Table->Cursor()->FindPhysicalFieldDesc(Field.ColumnName);
        if (!Descriptor) ColumnNameError(Field);
        TakeField(Field, *Table, *Descriptor, Number);
    }
    // The counts are compared after the stars are expanded, since a star stands for as many values
    // as it has columns.
    if (UpdateFields.size() != UpdateValues.size()) {
        // Without columns there is no token to take a position from, and back() must not be called
        // on an empty list.
        if (UpdateFields.empty()) V.RaiseErrorAt(0, 0, CountMismatch);
        // Points to the last column when values are left over, otherwise to the first column
        // without a value: with 3 columns and 2 values that is index 2, the third column.
        const TUpdateField& At =
            UpdateFields.size() < UpdateValues.size() ? *UpdateFields.back() : *UpdateFields[UpdateValues.size()];
        V.RaiseErrorAt(At.Token->Line, At.Token->Column, CountMismatch);
    }
    // Computed last, because the data types are only in the tokens once TakeField has run for each
    // field.
    HasBlobColumn = std::any_of(UpdateFields.begin(), UpdateFields.end(),
                                [](const auto& Field) { return Field->Token->DataType == TypeBLOB; });
}

void TDataQuery::VerifyUpdateValues(bool AllowNull) {
    TExpressionVerifier& V = Verifier();
    // The values of an INSERT with a sub-query come from AddSubQueryValues and already carry
    // types, so the loop below does not verify them again and only matches them with their
    // columns.
    const bool InsertSelect = StatementKind == StatementKind::Insert && !SubQueries.empty();
    for (std::size_t i = 0; i < UpdateValues.size() && i < UpdateFields.size(); ++i) {
        TExpToken* Value = UpdateValues[i]->Expression.get();
        TExpToken* Column = UpdateFields[i]->Token.get();
        if (StatementKind == StatementKind::Update) {
            // The new value of an UPDATE may read columns of the row, so names in it are bound to
            // the statement's source tables.
            V.SetColumnCallback(&SelfContext(), &BindSourceColumn);
            V.Verify(Value, false, AllowNull);
        } else if (!InsertSelect) {
            // A column named here stays unbound: there is no row to read it from.
            V.SetColumnCallback(nullptr, nullptr);
            V.Verify(Value, false, AllowNull);
        }
        // Done ahead of the operand check, so that the check sees the constant in its coerced
        // form.
        if (IsDateTimeColumn(Column->DataType)) V.CoerceDateTimeConstant(Column, Value);
        V.CheckComparableOperands(Column, Value, AllowNull);
    }
}

void TDataQuery::AddSubQueryValues() {
    // A plain INSERT with VALUES has no sub-query and keeps the values it was parsed with.
    if (SubQueries.empty()) return;
    TDataQuery& Sub = *SubQueries.front();
    for (const auto& Each : Sub.ResultFields) {
        const TResultField& Column = *Each;
        // A hidden aggregate is no column of the SELECT list. Counted as a value, it would shift
        // the pairing and cause a count mismatch.
        if (Column.HiddenAggregate) continue;
        auto Value = std::make_unique<TUpdateValue>(this);
        Value->Text = Column.Text;
        if (Sub.LiveResult) {
            // A live result has no rows of its own, so the value is a copy of the column's
            // expression, evaluated on the sub-query's source rows.
            Value->Expression = CopyExpressionTree(Column.Expression.get());
        } else {
            TExpTreePtr Token(new TExpToken);
            Token->Kind = TokenKind::ColumnName;
            Token->Text = Column.Text;
            Token->Query = Sub.SelfContext();
            Token->SetTableName(Column.TableName);
            Token->SetColumnName(Column.ResultName);
            // For a canned result the token refers to the column by its number in the result
            // table. The expression behind it was evaluated when that table was filled, so only
            // its position is copied, for error messages.
            Token->FieldNo = static_cast<std::int16_t>(Column.ResultNumber);
            Token->DataType = Column.ResultType;
            Token->SubType = Column.ResultSubType;
            Token->SetValueSize(Column.ResultSize);
            Token->Scale = Column.ResultScale;
            if (Column.Expression) {
                Token->Line = Column.Expression->Line;
                Token->Column = Column.Expression->Column;
            }
            Value->Expression = std::move(Token);
        }
        UpdateValues.push_back(std::move(Value));
    }
}

void TDataQuery::CheckTargetRight() {
    TDataSession* Session = GetSession();
    TSourceTable* Target = GetFirstSourceTable();
    // The right is checked only in a server session; without a session or a target the check is
    // skipped.
    if (Session && Target && Session->IsServerSession()) CheckStatementRight(Target->Directory);
}

void TDataQuery::VerifyInsert() {
    OpenSourceTables();
    AllocRecordBuffers();
    CheckTargetRight();
    // Has to come before VerifyUpdateFields, which compares the number of columns with the number
    // of values.
    AddSubQueryValues();
    VerifyUpdateFields(true);
    VerifyUpdateValues(true);
    OpenFunctionTables();
}

void TDataQuery::VerifyChangeRows(bool Update) {
    OpenSourceTables();
    AllocRecordBuffers();
    LinkSourceTables();
    AddJoinClauses();
    ConvertRightOuterJoins();
    // The join conditions leave WHERE before it is type-checked.
    if (WhereTree) ExtractJoinConditions();
    SortSourceTables();
    NumberSourceTables();
    CheckTargetRight();
    CheckJoinTargets();
    // DELETE has neither columns nor values, and this block is the only difference between the two
    // statements.
    if (Update) {
        VerifyUpdateFields(false);
        VerifyUpdateValues(true);
    }
    // WhereTree is tested again here, because the extraction above takes conditions out of it.
    if (WhereTree) VerifyWhere(true);
    if (ScanTree) VerifyScanCondition(true);
    if (SourceTables.size() > 1) {
        VerifyJoinConditions(true);
        OptimizeJoinConditions();
        // A second extraction, made only with several tables and after the join conditions have
        // been verified and optimized.
        if (WhereTree) ExtractJoinConditions();
    }
    OpenFunctionTables();
}

void TDataQuery::VerifyUpdate() { VerifyChangeRows(true); }

void TDataQuery::VerifyDelete() { VerifyChangeRows(false); }

// ---- Execution ----

namespace {

// The transaction an INSERT ... SELECT, UPDATE or DELETE runs in: its own,
// restricted to the target, when the database is in none. The destructor
// rolls an own transaction back when the statement did not finish it.
class TChangeTransaction {
public:
    TChangeTransaction(TDataQuery& Query, TSourceTable& Target)
        : Query_(Query), Directory_(*Target.Directory), Cursor_(*Target.Cursor()) {
        // Decided once, before StartTransaction changes InTransaction; the later steps depend on
        // the state found here.
        Own_ = !Directory_.InTransaction;
        // An interval given in the statement counts even inside a surrounding transaction, where
        // Step then commits that transaction as well. A given value of 0 or less means no interval
        // commits.
        if (Query.CommitIntervalGiven) {
            Interval_ = Query.CommitInterval;
        } else if (Own_) {
            const TDataEngine& E = Engine();
            const std::int32_t Size = std::max<std::int32_t>(1, Cursor_.GetRecordSize());
            // As many rows as fill twice the table buffer, but not more than the buffer count:
            // with a buffer size of 1000, records of 300 bytes and a count of 100, 2000 / 300
            // gives 6. The lower limit of 1 on the record size prevents a division by zero.
            Interval_ = std::min(E.MaxTableDataBufferSize * 2 / Size, E.MaxTableDataBufferCount);
            // A record larger than twice the buffer still commits per row.
            Interval_ = std::max<std::int32_t>(Interval_, 1);
        }
        if (Own_) {
            // Naming the target alone keeps the other tables of the database out of the
            // transaction.
            const std::vector<std::string> Tables{Target.TableName()};
            Directory_.StartTransaction(false, Tables);
        }
    }
    ~TChangeTransaction() {
        // A surrounding transaction is left to whoever started it, and nothing is rolled back
        // after Finish or when the database is no longer in a transaction.
        if (!Own_ || Ended_ || !Directory_.InTransaction) return;
        try {
            Directory_.Rollback(false);
        } catch (...) {
            // The error that got here is the one worth passing on.
        }
    }
    TChangeTransaction(const TChangeTransaction&) = delete;
    TChangeTransaction& operator=(const TChangeTransaction&) = delete;

    // After each changed row.
    void Step() {
        ++Count_;
        // Inside a surrounding transaction without an interval there is nothing to commit, so the
        // count is simply published row by row.
        if (!Own_ && !Query_.CommitIntervalGiven) {
            Query_.RowsAffected = Count_;
            return;
        }
        if (!Own_) Query_.RowsAffected = Count_;
        // In an own transaction RowsAffected moves only with a commit. With an interval of 100 and
        // an error in row 250, it stays at 200 and the 49 changes after that commit are rolled
        // back.
        if (Interval_ > 0 && Count_ % Interval_ == 0) {
            // No new transaction is started afterwards, so the following rows and the final commit
            // rely on this one staying open. Finish passes true as the second argument instead.
            Directory_.Commit(Query_.Flush, false, false);
            Cursor_.SaveChangeCounters();
            Query_.RowsAffected = Count_;
        }
    }

    // Completed: the final commit of an own transaction; otherwise (an
    // abort) its rollback back to the last interval commit.
    void Finish(bool Completed) {
        // In a surrounding transaction the changes stay pending, even after an abort, until its
        // owner commits or rolls back.
        if (!Own_) return;
        // Set before the call, so that a commit or rollback that throws is not followed by another
        // rollback from the destructor.
        Ended_ = true;
        if (Completed) {
            Directory_.Commit(Query_.Flush, true, false);
            Query_.RowsAffected = Count_;
        } else {
            Directory_.Rollback(false);
        }
    }

private:
    TDataQuery& Query_;
    TDataDirectory& Directory_;
    TDataCursor& Cursor_;
    bool Own_ = false;
    bool Ended_ = false;
    // Rows between two commits; 0 means that only Finish commits.
    std::int32_t Interval_ = 0;
    // Counts changed rows including those not yet committed, so it can be ahead of RowsAffected.
    std::int32_t Count_ = 0;
};

// Change detection suspended on the cursors that read the target for as
// long as the statement writes it.
class TTargetCursorMark {
public:
    // The executors declare this after the transaction, and Finish runs inside its lifetime, so
    // detection is still suspended during the final commit.
    explicit TTargetCursorMark(TDataQuery& Query) : Query_(Query) { Query_.MarkTargetCursors(true); }
    ~TTargetCursorMark() { Query_.MarkTargetCursors(false); }
    TTargetCursorMark(const TTargetCursorMark&) = delete;
    TTargetCursorMark& operator=(const TTargetCursorMark&) = delete;

private:
    TDataQuery& Query_;
};

// A result table is opened uncounted; when it lives in the target's database
// the statement's commits (which close unused tables) must not close it
// under the rows still to be read. Holds every sub-query's result for the
// statement's run.
class TSubQueryResultHold {
public:
    explicit TSubQueryResultHold(const TDataQuery& Query) { Take(Query); }
    ~TSubQueryResultHold() {
        // A table reached through two sub-queries is listed twice and released twice, matching its
        // two increments.
        for (TDataTable* Table : Tables_) Table->DecOpenCount();
    }
    TSubQueryResultHold(const TSubQueryResultHold&) = delete;
    TSubQueryResultHold& operator=(const TSubQueryResultHold&) = delete;

private:
    void Take(const TDataQuery& Query) {
        for (const auto& Sub : Query.SubQueries) {
            if (Sub->ResultCursor && Sub->ResultCursor->Table()) {
                // Reserving first means that push_back cannot run out of memory after the count
                // was raised, which would leave a count that nobody lowers.
                Tables_.reserve(Tables_.size() + 1);
                Sub->ResultCursor->Table()->IncOpenCount();
                Tables_.push_back(Sub->ResultCursor->Table());
            }
            // Nested sub-queries have results of their own, so the walk goes down through all
            // levels.
            Take(*Sub);
        }
    }
    std::vector<TDataTable*> Tables_;
};

void MarkReadingCursors(const TDataQuery& Query, const TSourceTable& Target, bool Suspend) {
    for (const auto& Table : Query.SourceTables) {
        TDataCursor* Cursor = Table->Cursor();
        if (!Cursor) continue;
        // Tables are matched by database and table name, not by correlation name, so a self-join
        // or a sub-query on the target is included. The flag is plainly set to Suspend; its
        // earlier value is not restored.
        if (CompareNames(Table->DatabaseName, Target.DatabaseName) == 0 &&
            CompareNames(Table->TableName(), Target.TableName()) == 0)
            Cursor->Options.ChangeDetectionSuspended = Suspend;
    }
    for (const auto& Sub : Query.SubQueries) MarkReadingCursors(*Sub, Target, Suspend);
}

}  // namespace

void TDataQuery::MarkTargetCursors(bool Suspend) {
    const TSourceTable* Target = GetFirstSourceTable();
    if (Target) MarkReadingCursors(*this, *Target, Suspend);
}

void TDataQuery::StoreValue(TDataCursor& Cursor, TRecord& Record, const TUpdateField& Field, TExpToken& Value,
                            bool Update) {
    const int Number = Field.FieldNo;
    const std::uint8_t Type = Field.Token->DataType;
    if (Type == TypeBLOB) {
        // A null on INSERT is stored as null without opening a BLOB. On UPDATE the code goes on,
        // because old contents may have to be removed.
        if (Value.IsNull && !Update) {
            Cursor.PutPhysicalField(Number, Record, nullptr);
            return;
        }
        std::int32_t Size = 0;
        Cursor.OpenBlob(Number, Record, BlobModeReadWrite, true, false, Size);
        // The old contents are cut to length 0 first; otherwise a shorter new value would keep the
        // tail of the old one.
        if (Update) Cursor.TruncateBlob(Number, Record, 0, true);
        // On UPDATE a null value ends here, leaving the BLOB truncated to length 0.
        if (Value.IsNull || !Value.Value()) return;
        std::int32_t Count = Value.ValueSize();
        // Text ends at its first #0, so "abc" in a value of size 21 is written as 3 bytes. Other
        // values are written at full size, since a zero byte in them is data.
        if (Value.DataType == TypeString || (Value.DataType == TypeBLOB && Value.SubType == SubTypeMemo))
            Count = static_cast<std::int32_t>(strnlen(reinterpret_cast<const char*>(Value.Value()),
                                                      static_cast<std::size_t>(std::max(Count, 0))));
        Cursor.PutBlob(Number, Record, 0, Value.Value(), Count, true);
        return;
    }
    if (Value.IsNull || !Value.Value()) {
        Cursor.PutPhysicalField(Number, Record, nullptr);
        return;
    }
    // Room for the largest value and for its conversion.
    std::uint8_t Buffer[1024] = {};
    // A negative size counts as 0, and a longer value is cut to the limit, which leaves at least
    // half of the zeroed buffer free behind it.
    const std::size_t Given = std::min<std::size_t>(static_cast<std::size_t>(std::max(Value.ValueSize(), 0)),
                                                    MaxStoredValue);
    // The conversion works in place, so it gets a copy and the value held by the expression token
    // stays as it was.
    std::memcpy(Buffer, Value.Value(), Given);
    if (Value.DataType != Type) {
        // Both sizes are raised to at least 1, so the conversion is never given a size of zero.
        const auto FromSize = static_cast<std::uint16_t>(std::max<std::size_t>(Given, 1));
        const auto ToSize = static_cast<std::uint16_t>(std::max<std::int32_t>(Field.Token->ValueSize(), 1));
        if (!ConvertValue(Value.DataType, FromSize, Value.Scale, Type, ToSize, Field.Token->Scale, Buffer,
                          sizeof(Buffer)))
            RaiseError("Internal error: type mismatch between column " + Field.ColumnName + " and constant value " +
                       Field.Text + " in " + std::string(Update ? "UPDATE" : "INSERT") + " statement");
    }
    Cursor.PutPhysicalField(Number, Record, Buffer);
}

void TDataQuery::ExecuteInsertValues() {
    RowsAffected = 0;
    TSourceTable& Target = *GetFirstSourceTable();
    TDataCursor& Cursor = *Target.Cursor();
    TRecord& Record = *Target.RecordBuffer;
    // Columns the statement does not name keep whatever InitRecord puts into the record.
    Cursor.InitRecord(Record);
    try {
        for (std::size_t i = 0; i < UpdateFields.size(); ++i) {
            TExpToken* Value = UpdateValues[i]->Expression.get();
            EvaluateValue(Value);
            StoreValue(Cursor, Record, *UpdateFields[i], *Value, false);
        }
        Cursor.AppendRecord(Record, true, true, false, false, false);
    } catch (...) {
        // BLOBs are written while the values are stored, before the record exists in the table. If
        // a value or the append fails, they have to be dropped with the record.
        Cursor.DropRecordBlobs(Record);
        throw;
    }
    RowsAffected = 1;
}

bool TDataQuery::ExecuteInsertSelect() {
    TSourceTable& Target = *GetFirstSourceTable();
    TDataCursor& Cursor = *Target.Cursor();
    TRecord& Record = *Target.RecordBuffer;
    TDataQuery& Sub = *SubQueries.front();
    TDataCursor* Source = Sub.ResultCursor;
    // The sub-query must have been run before this point; its cursor is used from here on.
    if (!Source) RaiseError("Internal error: the sub-query has no result");
    // Declared before the transaction and so released after it: a rollback in the transaction's
    // destructor still finds the result tables held.
    const TSubQueryResultHold Hold(*this);
    TChangeTransaction Transaction(*this, Target);
    RowsAffected = 0;

    const bool Wanted = OwnerStatement->HasQueryProgressCallback();
    // The records are counted only when somebody listens; a total of 0 switches off the progress
    // reports in the loop.
    const std::int32_t Total = Wanted ? static_cast<std::int32_t>(Source->GetRecordCount()) : 0;
    const std::int32_t Step = GetProgressStep();
    std::int32_t Last = 0;
    std::int32_t Read = 0;
    bool Aborted = false;
    const auto Report = [&](std::int32_t Percent) {
        bool Abort = false;
        QueryProgressBridge(this, static_cast<std::uint16_t>(Percent), Abort);
        Last = Percent;
        return Abort;
    };

    // A live source is walked over its own tables, and the copied column
    // expressions read its source rows; a canned one is read row by row.
    const bool Live = Sub.LiveResult;
    std::unique_ptr<TRecord> Row = Source->Table()->AllocRecord();
    Row->SetSize(Source->GetRecordSize());
    std::memset(Row->Data.get(), 0, Row->DataSize);
    const auto NextRow = [&](bool First) {
        if (Live) {
            // For a live source this moves on until a row passes both conditions, so the caller
            // sees only rows that belong to the result. Rows rejected here are not counted in
            // Read.
            for (bool Found = First ? Sub.FirstRow() : Sub.NextRow(); Found; Found = Sub.NextRow())
                if (Sub.EvaluateScanCondition() && Sub.EvaluateDeferredCondition()) return true;
            return false;
        }
        if (First) Source->SetToBegin();
        // A return value of 0 means that a record was read; anything else ends the loop.
        return Source->GetNextRecord(Row->Data.get()) == 0;
    };
    std::int32_t AskedAt = 0;
    for (bool Found = NextRow(true); Found; Found = NextRow(false)) {
        ++Read;
        if (Wanted && Total > 0) {
            // With 200 records, row 50 gives 25 percent. If Last is 20 and Step is 5, that row is
            // due, while row 48 with 24 percent is not. The clamp keeps the result within 100 when
            // more rows are read than were counted.
            const double Exact = std::round(static_cast<double>(Read) / Total * 100.0);
            const auto Percent = static_cast<std::int32_t>(std::clamp(Exact, 0.0, 100.0));
            // Asked when the percent grows, and at least once per interval.
            const bool Due = Percent >= Last + Step ||
                             Read - AskedAt >= static_cast<std::int32_t>(AbortCheckInterval);
            if (Due) {
                AskedAt = Read;
                // When only the row interval made the call due, the last percent is repeated: the
                // callback gets its chance to abort without progress appearing to jump.
                if (Report(Percent >= Last + Step ? Percent : Last)) {
                    Aborted = true;
                    break;
                }
            }
        }
        // Records with status 1 are passed over, but only after being counted in Read, since the
        // progress refers to records read.
        if (!Live && Source->GetRecordStatus(*Row) == 1) continue;
        // The same buffer serves all rows, so without this a value or BLOB reference of the
        // previous row could carry over.
        Cursor.InitRecord(Record);
        try {
            for (std::size_t i = 0; i < UpdateFields.size(); ++i) {
                TExpToken* Value = UpdateValues[i]->Expression.get();
                if (Live)
                    EvaluateRowValue(Value);
                else
                    EvaluateSourceValue(Sub, *Row, Value);
                StoreValue(Cursor, Record, *UpdateFields[i], *Value, false);
            }
            Cursor.AppendRecord(Record, true, true, false, false, false);
        } catch (...) {
            // Only the unfinished record is cleaned up here. The rethrown error then leaves
            // through the transaction's destructor, which rolls back an own transaction.
            Cursor.DropRecordBlobs(Record);
            throw;
        }
        Transaction.Step();
    }
    Transaction.Finish(!Aborted);
    // Sent after the final commit. The callback's answer is ignored, because the rows can no
    // longer be held back by an abort.
    if (!Aborted && Wanted && Last != 100) Report(100);
    return !Aborted;
}

bool TDataQuery::ExecuteUpdate() {
    // Comes before the hold, which can only count the sub-query results that exist when it is
    // constructed.
    PrepareCandidateRows();
    const TSubQueryResultHold Hold(*this);
    TSourceTable& Target = *GetFirstSourceTable();
    TDataCursor& Cursor = *Target.Cursor();
    TRecord& Record = *Target.RecordBuffer;
    TChangeTransaction Transaction(*this, Target);
    TTargetCursorMark Mark(*this);
    RowsAffected = 0;
    const auto Change = [&] {
        // Reads the record anew for the change. If anything fails before ModifyRecord completes,
        // the catch block gives the change up with CancelRecord.
        Cursor.GetCurRecord(Record, true);
        try {
            for (std::size_t i = 0; i < UpdateFields.size(); ++i) {
                TExpToken* Value = UpdateValues[i]->Expression.get();
                EvaluateRowValue(Value);
                StoreValue(Cursor, Record, *UpdateFields[i], *Value, true);
            }
            Cursor.ModifyRecord(Record, true, true, false);
        } catch (...) {
            // The BLOBs are dropped while the record buffer still refers to them, and only then is
            // the change cancelled.
            Cursor.DropRecordBlobs(Record);
            Cursor.CancelRecord();
            throw;
        }
        // Reads the stored row back into the shared buffer, so the walk continues with the record
        // as it is after the change.
        Cursor.GetCurRecord(Record, false);
        Transaction.Step();
    };
    // A change that moves the record within the index the scan walks must
    // not hide the records after it nor meet it again, so the candidates are
    // gathered first. A joined target is changed once per joined row.
    const bool Completed = HasJoins() ? ForEachCandidate([&] {
        Change();
        // Returning true continues the walk; the change itself never asks to stop.
        return true;
    }) : ForEachGatheredCandidate(Change);
    Transaction.Finish(Completed);
    return Completed;
}

bool TDataQuery::ExecuteDelete() {
    PrepareCandidateRows();
    const TSubQueryResultHold Hold(*this);
    TSourceTable& Target = *GetFirstSourceTable();
    TDataCursor& Cursor = *Target.Cursor();
    TRecord& Record = *Target.RecordBuffer;
    TChangeTransaction Transaction(*this, Target);
    TTargetCursorMark Mark(*this);
    RowsAffected = 0;
    const bool Completed = ForEachCandidate([&] {
        // Deletes the record the walk is on. The rows are not gathered first as in ExecuteUpdate,
        // since a deleted record cannot turn up again at another place in the index.
        Cursor.DeleteRecord(Record, false);
        Transaction.Step();
        // The deleted record's other joined rows are not visited.
        NextFromDrivingRow_ = true;
        return true;
    });
    // A walk that was cut short rolls an own transaction back to its last interval commit, and the
    // false result tells the caller that the statement did not complete.
    Transaction.Finish(Completed);
    return Completed;
}

}  // namespace rezezo::sql
