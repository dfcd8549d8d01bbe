// Preparing a record buffer for a write: clearing it, filling defaults,
// checking constraints, assigning auto-increment values and RecordIDs, the
// record hash, and computing the computed fields.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/text/ascii_case.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/core/values/number_text.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_values.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

constexpr std::string_view IntegerError = "'%s' is not a valid integer value";

// The bytes are copied out because a value starts one byte after its null flag, at an offset that
// need not suit the alignment of T. The caller must have at least sizeof(T) bytes at Value.
template <class T>
T ReadAs(const std::uint8_t* Value) {
    T Result;
    std::memcpy(&Result, Value, sizeof(T));
    return Result;
}

bool IsStored(const TFieldDescriptor& D) { return D.FieldNo() > 0 && !D.Computed(); }
bool IsAutoInc(const TFieldDescriptor& D) {
    return D.EngineDataType() == TypeInteger && D.EngineDataSubType() == SubTypeAutoInc;
}

// An integer default or bound in the range of its field.
std::int64_t ParseIntegerText(std::string_view Text, std::int64_t Min, std::int64_t Max) {
    // Parsed in 64 bits and range-checked before the callers narrow it, so a cast cannot wrap. For
    // a small integer, 40000 parses but exceeds 32767 and raises instead of being stored as
    // -25536.
    const std::int64_t Value = StrToInt64(Text);
    if (Value < Min || Value > Max) RaiseConvertError(IntegerError, {Text});
    return Value;
}

// The stored bytes of a default text for a field of Type (Size bytes).
void ConvertDefault(const TFieldDescriptor& D, std::string_view Text, std::uint8_t* Value) {
    const auto Keyword = [&](std::string_view Word) { return EqualsAsciiNoCase(Text, Word); };
    // Writes exactly sizeof V bytes, so each case casts to the stored width of its type first.
    // Without the cast a 64-bit parse result would run over into the next field.
    const auto Put = [&](auto V) { std::memcpy(Value, &V, sizeof V); };
    const std::uint16_t Size = D.PhysicalSize();
    switch (D.EngineDataType()) {
    case TypeString: {
        // Any text other than the keyword is taken literally. Longer text is cut to Size - 1
        // bytes, and the last byte stays the zero that InitRecord's clearing left there.
        const std::string Stored = Keyword("CURRENT_GUID") ? korvex::os::NewGUIDString() : std::string(Text);
        // The stored text keeps its terminator, as every string store does.
        std::memcpy(Value, Stored.data(), std::min<std::size_t>(Stored.size(), Size > 0 ? Size - 1 : 0));
        return;
    }
    case TypeDate:
        Put(DateTimeToStoredDate(Keyword("CURRENT_DATE") ? LocalNow() : ParseSQLDate(Text)));
        return;
    case TypeBoolean:
        Put(std::int16_t(ParseSQLBoolean(Text) ? 1 : 0));
        return;
    case TypeSmallInt:
        Put(std::int16_t(ParseIntegerText(Text, INT16_MIN, INT16_MAX)));
        return;
    case TypeInteger:
        Put(std::int32_t(ParseIntegerText(Text, INT32_MIN, INT32_MAX)));
        return;
    case TypeWord:
        Put(std::uint16_t(ParseIntegerText(Text, 0, UINT16_MAX)));
        return;
    case TypeLargeInt:
        Put(StrToInt64(Text));
        return;
    case TypeFloat:
        Put(ParseSQLFloat(Text));
        return;
    case TypeBCD: {
        TBcd Bcd{};
        // The amount is rounded into the field's own number of decimals by the conversion, whose
        // false result becomes a conversion error naming the default text.
        if (!CurrencyToBCD(D.PhysicalDecimals(), Bcd, ParseSQLCurrency(Text)))
            RaiseConvertError("'%s' is not a valid BCD value", {Text});
        std::memcpy(Value, &Bcd, std::min<std::size_t>(sizeof Bcd, Size));
        return;
    }
    case TypeTime:
        Put(DateTimeToStoredTime(Keyword("CURRENT_TIME") ? LocalNow() : ParseSQLTime(Text)));
        return;
    case TypeTimestamp: {
        TDateTime Stamp;
        if (Keyword("CURRENT_TIMESTAMP"))
            Stamp = LocalNow();
        else if (Keyword("CURRENT_DATE"))
            Stamp = std::floor(LocalNow());
        else if (Keyword("CURRENT_TIME")) {
            // The clock is read once, so both terms of the subtraction belong to the same instant.
            // Two reads on either side of midnight could give a result that is not a time of day.
            const TDateTime Now = LocalNow();
            Stamp = Now - std::floor(Now);
        } else
            Stamp = ParseSQLTimeStamp(Text);
        Put(DateTimeToStoredTimeStamp(Stamp));
        return;
    }
    default:
        return;
    }
}

// -1, 0 or 1: Value against the bound text, by the field's type; nullopt
// for a type without an order.
std::optional<int> CompareWithBound(const TFieldDescriptor& D, const std::uint8_t* Value, std::string_view Bound,
                                    std::uint32_t Locale) {
    // Built from two comparisons because a subtraction could overflow: two 64-bit values of
    // opposite sign may lie further apart than the type can hold.
    const auto Order = [](auto A, auto B) { return (A > B) - (A < B); };
    switch (D.EngineDataType()) {
    case TypeString: {
        std::string Text(reinterpret_cast<const char*>(Value), D.PhysicalSize());
        // Cuts the text at its first zero byte. A field filled to the end without one still
        // compares correctly, since the copy supplies its own terminator.
        Text.resize(strnlen(Text.c_str(), Text.size()));
        const std::string Limit(Bound);
        const int C = LocaleCompareText(Locale, Text.c_str(), Limit.c_str(), false, 0);
        return (C > 0) - (C < 0);
    }
    case TypeDate:
        return Order(StoredDateToDateTime(ReadAs<std::int32_t>(Value)), ParseSQLDate(Bound));
    case TypeTime:
        return Order(StoredTimeToDateTime(ReadAs<std::int32_t>(Value)), ParseSQLTime(Bound));
    case TypeTimestamp:
        return Order(StoredTimeStampToDateTime(ReadAs<double>(Value)), ParseSQLTimeStamp(Bound));
    case TypeSmallInt:
        // Both sides are widened to 64 bits and the bound is not limited to the field's range, so
        // a maximum of 100000 on a small integer compares as written and refuses nothing.
        return Order(std::int64_t(ReadAs<std::int16_t>(Value)), StrToInt64(Bound));
    case TypeInteger:
        return Order(std::int64_t(ReadAs<std::int32_t>(Value)), StrToInt64(Bound));
    case TypeWord:
        return Order(std::int64_t(ReadAs<std::uint16_t>(Value)), StrToInt64(Bound));
    case TypeLargeInt:
        return Order(ReadAs<std::int64_t>(Value), StrToInt64(Bound));
    case TypeFloat:
        return Order(ReadAs<double>(Value), ParseSQLFloat(Bound));
    case TypeBCD: {
        TBcd Bcd{};
        std::memcpy(&Bcd, Value, std::min<std::size_t>(sizeof Bcd, D.PhysicalSize()));
        return Order(BCDToCurrency(Bcd), ParseSQLCurrency(Bound));
    }
    case TypeBoolean: {
        // TRUE ranks below FALSE: a minimum of FALSE refuses TRUE, a maximum
        // of TRUE refuses FALSE, and the other two bounds refuse nothing.
        const auto Rank = [](bool B) { return B ? 0 : 1; };
        // Any non-zero stored value counts as TRUE. A stored -7 against a minimum of FALSE
        // compares rank 0 with rank 1, gives -1, and CheckBound reports it as below the minimum.
        return Order(Rank(ReadAs<std::int16_t>(Value) != 0), Rank(ParseSQLBoolean(Bound)));
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

void TDataCursor::ClearRecord(TRecord& Buffer) { std::memset(Buffer.Data.get(), 0, Buffer.DataSize); }

// Starts from an all-null record and fills the stored fields that have a default text. A default
// that fails to convert raises out of the loop, leaving the earlier fields filled and the failing
// one null.
void TDataCursor::InitRecord(TRecord& Buffer) {
    ClearRecord(Buffer);
    if (!HasDefaults_) return;
    for (const auto& D : FieldDescs) {
        if (!IsStored(*D) || D->EngineDataType() == TypeBLOB) continue;
        const std::string Text = D->DefaultValue();
        if (Text.empty()) continue;
        CheckFieldBounds(*D, Buffer);
        // A field occupies one flag byte at its null offset, zero for null, followed by
        // PhysicalSize value bytes. The other methods here rely on the same layout.
        std::uint8_t* Stored = Buffer.Data.get() + D->NullOffset();
        ConvertDefault(*D, Text, Stored + 1);
        // The flag is set after the conversion, so a default that raises does not leave a field
        // marked as having a value.
        Stored[0] = 1;
    }
}

// Returns true when the bound is broken, not when it holds. A value equal to the bound passes: 10
// against a minimum of 10 orders as 0. A type without an order breaks no bound.
bool TDataCursor::CheckBound(const TFieldDescriptor& Field, const std::uint8_t* Value, std::string_view Bound,
                             bool Minimum) {
    const std::optional<int> Order = CompareWithBound(Field, Value, Bound, OpenTable().GetLocaleID());
    if (!Order) return false;
    return Minimum ? *Order < 0 : *Order > 0;
}

// Checks fields in position order and raises on the first failure, so a record with several faults
// reports one of them. The record itself is left unchanged, because bounds are tested on a copy of
// the value.
void TDataCursor::CheckConstraints(TRecord& Buffer) {
    for (const auto& D : FieldDescs) {
        if (!IsStored(*D)) continue;
        const std::string Min = D->MinValue();
        const std::string Max = D->MaxValue();
        if (!D->Required() && Min.empty() && Max.empty()) continue;
        CheckFieldBounds(*D, Buffer);
        const std::uint8_t* Stored = Buffer.Data.get() + D->NullOffset();
        const bool HasValue = Stored[0] != 0;
        if (D->Required() && !HasValue) RaiseCursorError(REZEZO_REQDERR, D->FieldName());
        // A null passes its bounds except in a string field. There it goes on as empty text, so a
        // null string with a minimum of "B" raises the minimum error.
        if (!HasValue && D->EngineDataType() != TypeString) continue;
        // A null string reads as the empty text: its value bytes are zero.
        std::vector<std::uint8_t> Value(Stored + 1, Stored + 1 + D->PhysicalSize());
        // The flag alone decides that a field is null, so bytes left behind it must not take part
        // in the comparison.
        if (!HasValue) std::fill(Value.begin(), Value.end(), 0);
        if (!Min.empty() && CheckBound(*D, Value.data(), Min, true)) RaiseCursorError(REZEZO_MINVALERR, D->FieldName());
        if (!Max.empty() && CheckBound(*D, Value.data(), Max, false))
            RaiseCursorError(REZEZO_MAXVALERR, D->FieldName());
    }
}

// Works in two ways. Without KeepGiven it fills null fields with the next value and returns that
// value, or 0 if it filled none, while the table's last value stays put until UpdateLastValues.
// With KeepGiven it changes no field and raises the table's last value to the one in the record.
std::uint32_t TDataCursor::AssignAutoInc(TRecord& Buffer, bool KeepGiven) {
    std::uint32_t Assigned = 0;
    TDataTable& T = OpenTable();
    for (const auto& D : FieldDescs) {
        if (!IsStored(*D) || !IsAutoInc(*D)) continue;
        CheckFieldBounds(*D, Buffer);
        std::uint8_t* Stored = Buffer.Data.get() + D->NullOffset();
        if (!KeepGiven) {
            // A value already present, whether given by the caller or by a default, is kept and
            // not counted as assigned.
            if (Stored[0] != 0) continue;
            const std::int32_t Value = IncWrapped(std::int32_t(T.GetLastAutoInc()));
            std::memcpy(Stored + 1, &Value, sizeof Value);
            Stored[0] = 1;
            Assigned = std::uint32_t(Value);
        } else {
            // A null field reads as 0 and leaves the last value.
            const std::int32_t Value = Stored[0] != 0 ? ReadAs<std::int32_t>(Stored + 1) : 0;
            const std::int32_t Last = IntMax(std::int32_t(T.GetLastAutoInc()), Value);
            T.SetLastAutoInc(std::uint32_t(Last));
            // The session receives the resulting maximum, not the record's own value: with a last
            // value of 50 and a record holding 20, it gets 50.
            GetSession().LastAutoIncValue = Last;
        }
    }
    return Assigned;
}

// Follows the same two modes as AssignAutoInc, for the RecordID in the record's prefix. The
// table's last RecordID moves only in the KeepGiven mode.
std::uint32_t TDataCursor::AssignRecordID(TRecord& Buffer, bool KeepGiven) {
    TDataTable& T = OpenTable();
    if (KeepGiven) {
        const std::int32_t Last = IntMax(std::int32_t(T.GetLastRecordID()), std::int32_t(Buffer.GetRecordID()));
        T.SetLastRecordID(std::uint32_t(Last));
        return 0;
    }
    // The record keeps the RecordID it carries. The returned 0 makes UpdateLastValues take the
    // last value from the record instead.
    if (Options.KeepRecordIDs) return 0;
    const std::uint32_t Value = std::uint32_t(IncWrapped(std::int32_t(T.GetLastRecordID())));
    Buffer.SetRecordID(Value);
    return Value;
}

// Second half of the assignment: takes what AssignAutoInc and AssignRecordID returned for this
// record and moves the table's last values, with 0 meaning that nothing was assigned.
void TDataCursor::UpdateLastValues(TRecord& Stored, std::uint32_t AssignedAutoInc, std::uint32_t AssignedRecordID) {
    TDataTable& T = OpenTable();
    if (HasAutoInc_) {
        // An assigned value is set directly because taking the maximum would undo a wrap. After
        // 2147483647 the next value is 1, and the maximum of the two would keep 2147483647 for
        // good.
        if (AssignedAutoInc != 0) {
            T.SetLastAutoInc(AssignedAutoInc);
            GetSession().LastAutoIncValue = std::int32_t(AssignedAutoInc);
        }
        AssignAutoInc(Stored, true);
    }
    if (AssignedRecordID != 0)
        T.SetLastRecordID(AssignedRecordID);
    else
        AssignRecordID(Stored, true);
}

TMD5Digest TDataCursor::CalcRecordHash(const TRecord& Buffer) {
    TDataTable& T = OpenTable();
    TMD5Digest Digest{};
    const std::size_t Size = T.GetRecordSize();
    // Checked before any subtraction: both sizes are unsigned, so a record size below the prefix
    // would wrap to a huge length, and a short buffer would be read past its end.
    if (Size < record_layout::Fields || Buffer.DataSize < Size) RaiseCursorError(REZEZO_FILECORRUPT);
    // With no BLOB references to leave out, a table's own cursor digests the field area in place.
    // The prefix before it, with status and RecordID, does not count.
    if (T.GetBlobFieldCount() == 0 && !Options.ResultCursor) {
        MD5DigestBuffer(Buffer.Data.get() + record_layout::Fields, Size - record_layout::Fields, Digest);
        return Digest;
    }
    // The scratch record is shared by calls on this cursor, so it is cleared first. Each field is
    // copied to its own offset, which makes a skipped field hash as zero bytes, the same as a null
    // one.
    TRecord& Scratch = *HashRecord;
    std::memset(Scratch.Data.get(), 0, Scratch.DataSize);
    for (const auto& D : FieldDescs) {
        if (!IsStored(*D) || D->EngineDataType() == TypeBLOB || D->Hidden()) continue;
        CheckFieldBounds(*D, Buffer);
        CheckFieldBounds(*D, Scratch);
        std::memcpy(Scratch.Data.get() + D->NullOffset(), Buffer.Data.get() + D->NullOffset(),
                    std::size_t(D->PhysicalSize()) + 1);
    }
    MD5DigestBuffer(Scratch.Data.get() + record_layout::Fields, Scratch.DataSize - record_layout::Fields, Digest);
    return Digest;
}

// ---- Computed fields ----

void TDataCursor::SetCalcFieldExpression(int Position, std::shared_ptr<TExpToken> Expression) {
    GetFieldDescAt(Position);
    // Positions count from 1. The list grows only as far as the highest position set, with empty
    // entries in the gaps, so it may be shorter than the field list.
    if (CalcExpressions.size() < std::size_t(Position)) CalcExpressions.resize(std::size_t(Position));
    CalcExpressions[std::size_t(Position - 1)] = std::move(Expression);
}

// The pointer remains owned by the cursor. A position outside the list, or one without an
// expression, gives null.
TExpToken* TDataCursor::GetCalcFieldExpression(int Position) const {
    if (Position < 1 || CalcExpressions.size() < std::size_t(Position)) return nullptr;
    return CalcExpressions[std::size_t(Position - 1)].get();
}

void TDataCursor::CalcFields(TRecord& Buffer) {
    // CalcRecord marks a computation in progress as well as naming its record. A nested call, such
    // as one from a function inside an expression, returns here without touching the buffer.
    if (!HasComputed_ || CalcRecord != nullptr) return;
    CalcRecord = &Buffer;
    // Resets the mark on every way out, including an exception from an expression. It is created
    // after the check above, so a nested call cannot clear the outer call's mark.
    struct TDone {
        TRecord*& Flag;
        ~TDone() { Flag = nullptr; }
    } Done{CalcRecord};
    TExpContext Owner(this);
    const std::uint32_t Locale = OpenTable().GetLocaleID();
    TExpToken Result;
    for (std::size_t i = 0; i < FieldDescs.size() && i < CalcExpressions.size(); ++i) {
        const TFieldDescriptor& D = *FieldDescs[i];
        TExpToken* Expression = CalcExpressions[i].get();
        if (!D.Computed() || Expression == nullptr) continue;
        CheckFieldBounds(D, Buffer);
        // The evaluation leaves its value in the expression's own token, and EvaluateCast then
        // converts that into Result. Columns are fetched through GetCalcFieldValue, which finds
        // this cursor by way of Owner.
        EvaluateExpression(Expression, Buffer.Data.get(), &Owner, GetCalcFieldValue, Locale);
        // The value in the field's own type and size.
        Result.DataType = D.EngineDataType();
        Result.SubType = D.EngineDataSubType();
        Result.Scale = D.PhysicalDecimals();
        Result.SetValueSize(D.PhysicalSize());
        EvaluateCast(Result, *Expression);
        std::uint8_t* Stored = Buffer.Data.get() + D.NullOffset();
        // Flag and value are cleared first, so a null result or a shorter value leaves nothing of
        // an earlier computation behind.
        std::memset(Stored, 0, std::size_t(D.PhysicalSize()) + 1);
        if (Result.IsNull) continue;
        Stored[0] = 1;
        // A negative capacity is raised to 0 before the cast, since it would otherwise become a
        // huge unsigned size. The smaller of the two sizes keeps the copy within both source and
        // field.
        const std::size_t Size = std::min<std::size_t>(D.PhysicalSize(), std::size_t(std::max(Result.ValueCapacity(), 0)));
        std::memcpy(Stored + 1, Result.Value(), Size);
        // A string keeps its terminator within the field.
        if (D.EngineDataType() == TypeString && D.PhysicalSize() > 0) Stored[D.PhysicalSize()] = 0;
    }
}

// Column callback for EvaluateExpression. It works only while CalcFields is running, because
// CalcRecord is null at other times. Failures raise, so the result is true whenever it returns.
bool TDataCursor::GetCalcFieldValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    TDataCursor* Cursor = Data != nullptr ? Data->Cursor() : nullptr;
    // Only the record being computed is read, within its own size.
    if (Cursor == nullptr || Cursor->CalcRecord == nullptr || RecordBuffer != Cursor->CalcRecord->Data.get())
        RaiseIllegalNode(*Token);
    // A column names the table's field by its number: a result's fields
    // come in the result's order, and its record is the table's own.
    const TFieldDescriptor* Field = Cursor->GetPhysicalFieldDesc(Token->FieldNo);
    if (Field == nullptr) RaiseIllegalNode(*Token);
    // Read as a filter reads it: RecordID from the record's prefix, a
    // string up to its #0, a BLOB whole (a memo with its #0).
    Cursor->ReadColumnValue(*Field, *Cursor->CalcRecord, *Token);
    return true;
}

}  // namespace rezezo
