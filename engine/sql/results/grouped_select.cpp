// Grouped canned results: aggregate columns filled per source row and
// folded into their group's row, then running sums, averages, standard
// deviations, per-group expressions and HAVING over the finished groups,
// and the single grouped row of aggregates without GROUP BY, answered from
// one end of an index or the record count where it can be.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/keep_first_error.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/value_conversion.h"
#include "engine/sql/results/canned_rows.h"
#include "engine/sql/results/held_groups.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

namespace {

// The pseudo-kinds of PrepareAggregateValue beside the aggregate kinds.
constexpr std::uint8_t SquareKind = 6;
// StoreAggregateValue applies this kind first for a standard deviation, so that SquareKind, which
// squares nothing but TypeFloat, finds a double to work on.
constexpr std::uint8_t FloatKind = 7;
// Every value buffer holds at least a BCD and a closing zero.
constexpr std::size_t MinValueBytes = 64;

// Copies the bytes instead of casting the pointer, because a value inside a byte buffer need not
// be aligned for T.
template <class T>
T LoadValue(const std::uint8_t* At) {
    T Value;
    std::memcpy(&Value, At, sizeof(T));
    return Value;
}

// The width written is that of T, so callers name T or cast the argument. Sums of 16-bit values
// are promoted to int, and without the cast back four bytes would be written where the column
// holds two.
template <class T>
void StoreBytes(std::uint8_t* At, T Value) {
    std::memcpy(At, &Value, sizeof(T));
}

// Only ever grows, so the value already in the buffer survives. Growing may move the storage: take
// data() after this call, not before it.
void GrowValueBuffer(std::vector<std::uint8_t>& Value, std::size_t Bytes) {
    if (Value.size() < Bytes) Value.resize(Bytes, 0);
}

// A float that cannot be stored raises the arithmetic's own errors.
double CheckedFloat(long double Value) {
    // The range test has to follow the narrowing, since a finite long double such as 1e300 squared
    // becomes infinite only when it is stored as a double.
    const double Stored = static_cast<double>(Value);
    if (std::isnan(Stored)) RaiseFloatError(InvalidFloatOperation);
    if (std::isinf(Stored)) RaiseFloatError(FloatOverflow);
    return Stored;
}

// Units counts steps of 1/CurrencyScale and arrives in 128 bits, so the sum of two 64-bit amounts
// cannot wrap before it is tested here. The amount is then rounded to Scale decimals, and the
// conversion to BCD can still refuse it, which raises the same overflow error.
TBcd CheckedBcd(__int128 Units, std::uint8_t Scale) {
    if (Units < INT64_MIN || Units > INT64_MAX) RaiseFloatError(FloatOverflow);
    const TCurrency Rounded = RoundCurrency(Scale, static_cast<TCurrency>(Units));
    TBcd Bcd;
    if (!CurrencyToBCD(Scale, Bcd, Rounded)) RaiseFloatError(FloatOverflow);
    return Bcd;
}

// Dates and times are held as 32-bit integers like TypeInteger, so sums and averages treat them as
// plain whole numbers.
bool IsInt32Family(std::uint8_t Type) {
    return Type == TypeInteger || Type == TypeDate || Type == TypeTime;
}

bool IsFloatFamily(std::uint8_t Type) { return Type == TypeFloat || Type == TypeTimestamp; }

// Numeric comparison of two stored values of Type; strings under Locale.
int CompareValues(std::uint8_t Type, const std::uint8_t* A, const std::uint8_t* B, std::uint32_t Locale) {
    // Uses nothing but the less-than operator, so a NaN compares as equal to everything, and a
    // minimum or maximum then keeps the value it already has.
    const auto Sign = [](auto X, auto Y) { return X < Y ? -1 : (Y < X ? 1 : 0); };
    switch (Type) {
    case TypeString:
        return LocaleCompareText(Locale, reinterpret_cast<const char*>(A), reinterpret_cast<const char*>(B), false, 0);
    case TypeSmallInt:
    case TypeBoolean: return Sign(LoadValue<std::int16_t>(A), LoadValue<std::int16_t>(B));
    case TypeWord: return Sign(LoadValue<std::uint16_t>(A), LoadValue<std::uint16_t>(B));
    case TypeInteger:
    case TypeDate:
    case TypeTime: return Sign(LoadValue<std::int32_t>(A), LoadValue<std::int32_t>(B));
    case TypeFloat:
    case TypeTimestamp: return Sign(LoadValue<double>(A), LoadValue<double>(B));
    case TypeLargeInt: return Sign(LoadValue<std::int64_t>(A), LoadValue<std::int64_t>(B));
    // Both sides are brought to scaled integers first, because comparing the digits as stored
    // would depend on how each BCD lays out its scale.
    case TypeBCD: return Sign(BCDToCurrency(LoadValue<TBcd>(A)), BCDToCurrency(LoadValue<TBcd>(B)));
    default: return 0;
    }
}

// Answers 0 for strings and for types without a fixed width here. Callers must handle that:
// AggregateValue copies strings by their closing zero and leaves a minimum or maximum of a
// widthless type alone, and PutAggregateValue passes at least 1 as the length.
std::size_t StoredBytes(std::uint8_t Type) {
    switch (Type) {
    case TypeSmallInt:
    case TypeBoolean:
    case TypeWord: return 2;
    case TypeInteger:
    case TypeDate:
    case TypeTime: return 4;
    case TypeFloat:
    case TypeTimestamp:
    case TypeLargeInt: return 8;
    case TypeBCD: return sizeof(TBcd);
    default: return 0;
    }
}

// A result row's column: its value into Value (zero-padded), answering
// whether it is NULL.
bool ReadColumn(TDataCursor& Cursor, int FieldNo, const TRecord& Row, std::vector<std::uint8_t>& Value) {
    const TFieldDescriptor* Field = Cursor.GetPhysicalFieldDesc(FieldNo);
    // The extra byte keeps a zero behind even the widest value, which strcpy and the text
    // comparison rely on. A column of 10 bytes, or a missing descriptor, gets 65 bytes, and one of
    // 200 bytes gets 201.
    const std::size_t Size = std::max<std::size_t>(Field ? std::size_t(Field->PhysicalSize()) : 0, MinValueBytes) + 1;
    Value.assign(Size, 0);
    bool IsNull = true;
    Cursor.GetPhysicalField(FieldNo, Row, Value.data(), IsNull);
    return IsNull;
}

// A NULL count reads as 0, so a group whose first row had no value can start counting from its
// support column without a special case.
std::int32_t ReadCount(TDataCursor& Cursor, int FieldNo, const TRecord& Row) {
    std::vector<std::uint8_t> Value;
    return ReadColumn(Cursor, FieldNo, Row, Value) ? 0 : LoadValue<std::int32_t>(Value.data());
}

// The address of a 32-bit integer goes straight to the column without conversion, so the count and
// support count columns must be of that width. ReadCount makes the same assumption.
void WriteCount(TDataCursor& Cursor, int FieldNo, TRecord& Row, std::int32_t Count) {
    Cursor.PutPhysicalField(FieldNo, Row, &Count);
}

void WriteFloat(TDataCursor& Cursor, int FieldNo, TRecord& Row, double Value) {
    Cursor.PutPhysicalField(FieldNo, Row, &Value);
}

// Every row of the active index, in its order, through Act, which may
// change or delete the row it stands on: the rows are found first.
template <class TAct>
void ForEachResultRow(TDataCursor& Cursor, TRecord& Work, TAct&& Act) {
    std::vector<std::vector<std::uint8_t>> Rows;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Work.Data.get()) == 0) {
        Rows.emplace_back();
        Cursor.GetBookmark(Rows.back());
    }
    for (const auto& Bookmark : Rows) {
        // A row that can no longer be found by its bookmark is passed over, so Act runs only with
        // the cursor standing on a row and Work filled from it.
        if (!Cursor.SetToBookmark(Bookmark, false)) continue;
        Cursor.GetCurRecord(Work, false);
        Cursor.GetCurRecord(Work, true);
        Act();
    }
}

// Groups are held in memory unless a row carries BLOB values, which stay
// open only for the row's own time, or a key column is an aggregate, whose
// group would move as it is folded.
bool CanHoldKeys(TDataCursor& Result, const std::vector<std::unique_ptr<TResultField>>& Fields) {
    if (Result.GetBlobFieldCount() != 0) return false;
    const TCursorIndexInfo& Index = Result.IndexInfo();
    // One key column that is also an aggregate is enough to refuse holding. The columns are
    // matched by their number in the result table, not by their position in Fields.
    for (std::size_t k = 0; k < Index.FieldCount && k < MaxKeyFields; ++k)
        for (const auto& Each : Fields)
            if (Each->ResultNumber == Index.FieldNumbers[k] && Each->AggregateKind != AggregateKind::None)
                return false;
    return true;
}

}  // namespace

// Rewrites the value in place and returns the type the buffer holds afterwards, which the caller
// must carry on with in place of the old one. Sums and averages are widened one step: a small
// integer 300 becomes a 32-bit 300, and a 32-bit integer becomes a 64-bit one. Floats, 64-bit
// integers and BCDs stay as they are.
std::uint8_t TDataQuery::PrepareAggregateValue(std::uint8_t Kind, std::uint8_t Type, std::vector<std::uint8_t>& Value) {
    GrowValueBuffer(Value, MinValueBytes);
    std::uint8_t* At = Value.data();
    switch (Kind) {
    case AggregateKind::Sum:
    case AggregateKind::RunSum:
    case AggregateKind::Avg:
        if (Type == TypeSmallInt) {
            StoreBytes<std::int32_t>(At, LoadValue<std::int16_t>(At));
            return TypeInteger;
        }
        if (Type == TypeWord) {
            StoreBytes<std::int32_t>(At, LoadValue<std::uint16_t>(At));
            return TypeInteger;
        }
        if (Type == TypeInteger) {
            // The source is read out as a value before the wider store begins, so writing eight
            // bytes over the same four does no harm.
            StoreBytes<std::int64_t>(At, LoadValue<std::int32_t>(At));
            return TypeLargeInt;
        }
        return Type;
    case FloatKind: {
        double Float = 0;
        switch (Type) {
        case TypeSmallInt: Float = LoadValue<std::int16_t>(At); break;
        case TypeWord: Float = LoadValue<std::uint16_t>(At); break;
        case TypeInteger: Float = LoadValue<std::int32_t>(At); break;
        case TypeLargeInt: Float = static_cast<double>(LoadValue<std::int64_t>(At)); break;
        // The currency form is a scaled integer, so it is divided by CurrencyScale to get back the
        // plain number.
        case TypeBCD: Float = static_cast<double>(BCDToCurrency(LoadValue<TBcd>(At))) / CurrencyScale; break;
        default: return Type;
        }
        StoreBytes(At, Float);
        return TypeFloat;
    }
    case SquareKind:
        if (Type == TypeFloat) {
            // The product is formed in long double and narrowed by CheckedFloat, so a square too
            // large for a double raises an overflow and is not stored as infinity.
            const long double Float = LoadValue<double>(At);
            StoreBytes(At, CheckedFloat(Float * Float));
        }
        return Type;
    case AggregateKind::Count: StoreBytes<std::int32_t>(At, 1); return TypeInteger;
    default: return Type;
    }
}

// Stores a value of Type in a result column, converting it inside Value when the column's type
// differs or, for BCD, when its number of decimals does. A value that cannot be converted raises
// an error and the column is not written.
void TDataQuery::PutAggregateValue(int FieldNo, TRecord& Row, std::uint8_t Type, std::uint8_t Scale,
                                   std::vector<std::uint8_t>& Value) {
    TDataCursor& Result = *ResultCursor;
    const TFieldDescriptor* Field = Result.GetPhysicalFieldDesc(FieldNo);
    if (!Field) RaiseError("Internal error: result column without a field");
    const std::uint8_t To = Field->EngineDataType();
    const bool Same = To == Type && (To != TypeBCD || Field->DeclaredDecimals() == Scale);
    // The conversion writes its result over its source, and text can be much longer than the
    // number it came from, so the buffer is enlarged before the call.
    GrowValueBuffer(Value, std::max<std::size_t>(std::size_t(Field->PhysicalSize()) + 1, 1024));
    if (!Same && !ConvertValue(Type, std::uint16_t(std::max<std::size_t>(StoredBytes(Type), 1)), Scale, To,
                               std::uint16_t(std::max<int>(Field->PhysicalSize(), 1)), Field->DeclaredDecimals(),
                               Value.data(), Value.size()))
        RaiseError("Internal error: an aggregate value does not fit its column");
    Result.PutPhysicalField(FieldNo, Row, Value.data());
}

void TDataQuery::StoreAggregateValue(const TResultField& Column, TRecord& Row, std::uint8_t Type, std::uint8_t Scale,
                                     std::vector<std::uint8_t>& Value, bool IsNull) {
    TDataCursor& Result = *ResultCursor;
    const int Number = Column.ResultNumber;
    // COUNT(*) counts rows, not values, so a NULL is ignored here and the row still contributes 1.
    if (Column.CountStar) IsNull = false;
    if (Column.AggregateKind == AggregateKind::Count) {
        // NULL counts 0, so that a group's count adds only the rows with a value.
        WriteCount(Result, Number, Row, IsNull ? 0 : 1);
        return;
    }
    // The support columns are not touched for a NULL. AccumulateGroupRow skips such a column as
    // well, so a NULL adds to neither the sum nor the count.
    if (IsNull) {
        Result.PutPhysicalField(Number, Row, nullptr);
        return;
    }
    switch (Column.AggregateKind) {
    case AggregateKind::Avg:
        Type = PrepareAggregateValue(AggregateKind::Sum, Type, Value);
        PutAggregateValue(Number, Row, Type, Scale, Value);
        WriteCount(Result, Column.SupportCountField, Row, 1);
        return;
    // The order matters because each step overwrites Value: the plain number must reach the
    // support sum before it is squared. A source value of 3 leaves 3 in the support sum, 9 in the
    // result column and 1 in the support count.
    case AggregateKind::StdDev: {
        Type = PrepareAggregateValue(FloatKind, Type, Value);
        PutAggregateValue(Column.SupportSumField, Row, Type, Scale, Value);
        Type = PrepareAggregateValue(SquareKind, Type, Value);
        PutAggregateValue(Number, Row, Type, Scale, Value);
        WriteCount(Result, Column.SupportCountField, Row, 1);
        return;
    }
    default:
        Type = PrepareAggregateValue(Column.AggregateKind, Type, Value);
        PutAggregateValue(Number, Row, Type, Scale, Value);
        return;
    }
}

// Folds NewValue into GroupValue in place. Both must already be of Type, and NewValue must not be
// NULL, which the callers test beforehand. GroupValue needs room for any string of the column, and
// both callers give it a buffer as large as the one ReadColumn made for the new value.
void TDataQuery::AggregateValue(std::uint8_t Kind, std::uint8_t Type, bool GroupIsNull, std::uint8_t* GroupValue,
                                const std::uint8_t* NewValue, std::uint8_t Scale) const {
    const std::size_t Bytes = StoredBytes(Type);
    if (GroupIsNull) {
        // The group's first value: copied whole.
        if (Type == TypeString)
            std::strcpy(reinterpret_cast<char*>(GroupValue), reinterpret_cast<const char*>(NewValue));
        else
            std::memcpy(GroupValue, NewValue, Bytes);
        return;
    }
    switch (Kind) {
    case AggregateKind::Sum:
    case AggregateKind::RunSum:
    case AggregateKind::Avg:
    case SquareKind:
    case AggregateKind::Count:
        if (IsInt32Family(Type)) {
            // Integer sums wrap as the integer operators do.
            StoreBytes(GroupValue, static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadValue<std::int32_t>(GroupValue)) +
                                                        static_cast<std::uint32_t>(LoadValue<std::int32_t>(NewValue))));
        } else if (Type == TypeSmallInt) {
            // Added as unsigned and cast back to 16 bits, so 32767 plus 1 is stored as -32768 and
            // does not spill over into the next bytes.
            StoreBytes(GroupValue, static_cast<std::int16_t>(static_cast<std::uint16_t>(LoadValue<std::int16_t>(GroupValue)) +
                                                        static_cast<std::uint16_t>(LoadValue<std::int16_t>(NewValue))));
        } else if (Type == TypeWord) {
            StoreBytes(GroupValue, static_cast<std::uint16_t>(LoadValue<std::uint16_t>(GroupValue) + LoadValue<std::uint16_t>(NewValue)));
        } else if (Type == TypeLargeInt) {
            StoreBytes(GroupValue, static_cast<std::int64_t>(static_cast<std::uint64_t>(LoadValue<std::int64_t>(GroupValue)) +
                                                        static_cast<std::uint64_t>(LoadValue<std::int64_t>(NewValue))));
        } else if (IsFloatFamily(Type)) {
            StoreBytes(GroupValue, CheckedFloat(static_cast<long double>(LoadValue<double>(GroupValue)) + LoadValue<double>(NewValue)));
        } else if (Type == TypeBCD) {
            // Two 64-bit amounts are added in 128 bits, so that CheckedBcd sees the true sum and
            // can raise an overflow.
            const __int128 Units = static_cast<__int128>(BCDToCurrency(LoadValue<TBcd>(GroupValue))) +
                                   BCDToCurrency(LoadValue<TBcd>(NewValue));
            StoreBytes(GroupValue, CheckedBcd(Units, Scale));
        }
        return;
    case AggregateKind::Min:
    case AggregateKind::Max: {
        if (Type != TypeString && Bytes == 0) return;
        // The new value is the left operand and only a strict difference replaces the old one. Of
        // strings that the locale holds equal, the group therefore keeps the one that came first.
        const int Order = CompareValues(Type, NewValue, GroupValue, static_cast<std::uint32_t>(LocaleID));
        if ((Kind == AggregateKind::Min && Order < 0) || (Kind == AggregateKind::Max && Order > 0)) {
            if (Type == TypeString)
                std::strcpy(reinterpret_cast<char*>(GroupValue), reinterpret_cast<const char*>(NewValue));
            else
                std::memcpy(GroupValue, NewValue, Bytes);
        }
        return;
    }
    default: return;
    }
}

// NewRow is a result row filled from one source row, so its aggregate columns hold that row's own
// contribution, and each is folded into the same column of GroupRow. Columns without an aggregate
// are left alone and keep the values of the group's first row.
void TDataQuery::AccumulateGroupRow(const TRecord& NewRow, TRecord& GroupRow) {
    TDataCursor& Result = *ResultCursor;
    std::vector<std::uint8_t> New;
    std::vector<std::uint8_t> Group;
    const auto Fold = [&](std::uint8_t Kind, int FieldNo) {
        // Answering false for a NULL also keeps the caller from raising the support count. An
        // average over 4, NULL and 6 thus ends with sum 10 and count 2, which gives 5.
        if (ReadColumn(Result, FieldNo, NewRow, New)) return false;
        const bool GroupIsNull = ReadColumn(Result, FieldNo, GroupRow, Group);
        const TFieldDescriptor* Field = Result.GetPhysicalFieldDesc(FieldNo);
        AggregateValue(Kind, Field->EngineDataType(), GroupIsNull, Group.data(), New.data(), Field->DeclaredDecimals());
        Result.PutPhysicalField(FieldNo, GroupRow, Group.data());
        return true;
    };
    for (const auto& Each : ResultFields) {
        const TResultField& Column = *Each;
        if (Column.AggregateKind == AggregateKind::None) continue;
        if (!Fold(Column.AggregateKind, Column.ResultNumber)) continue;
        if (Column.AggregateKind == AggregateKind::Avg || Column.AggregateKind == AggregateKind::StdDev)
            WriteCount(Result, Column.SupportCountField, GroupRow,
                       ReadCount(Result, Column.SupportCountField, GroupRow) + 1);
        if (Column.AggregateKind == AggregateKind::StdDev) Fold(AggregateKind::Sum, Column.SupportSumField);
    }
}

// Turns the sums in a group's row into the final figures, in the same columns. It must run once
// per row, after the last fold: a second run would divide an average again. A column that is NULL
// had no values and stays NULL.
void TDataQuery::FinishAverages(TRecord& Row) {
    TDataCursor& Result = *ResultCursor;
    std::vector<std::uint8_t> Value;
    for (const auto& Each : ResultFields) {
        const TResultField& Column = *Each;
        const std::uint8_t Kind = Column.AggregateKind;
        if (Kind != AggregateKind::Avg && Kind != AggregateKind::StdDev) continue;
        if (ReadColumn(Result, Column.ResultNumber, Row, Value)) continue;
        const std::int32_t Count = ReadCount(Result, Column.SupportCountField, Row);
        const TFieldDescriptor* Field = Result.GetPhysicalFieldDesc(Column.ResultNumber);
        const std::uint8_t Type = Field->EngineDataType();
        std::uint8_t* At = Value.data();
        if (Kind == AggregateKind::StdDev) {
            double Deviation = 0;
            // A single value has no spread to divide by Count - 1, so its deviation stays 0.
            if (Count > 1) {
                std::vector<std::uint8_t> Sum;
                const long double S = ReadColumn(Result, Column.SupportSumField, Row, Sum) ? 0 : LoadValue<double>(Sum.data());
                // The result column is read as the sum of squares and the support column as the
                // plain sum. For 2, 4 and 6 these are Q = 56 and S = 12, so the spread is 56 - 144
                // / 3 = 8, and the root of 8 / 2 gives 2.
                const long double Q = LoadValue<double>(At);
                // Rounding can take Q - S²/n of equal values below zero,
                // where the root would be NaN.
                const long double Spread = std::max<long double>(Q - S * S / Count, 0);
                Deviation = CheckedFloat(std::sqrt(Spread / (Count - 1)));
            }
            WriteFloat(Result, Column.ResultNumber, Row, Deviation);
            continue;
        }
        // Integer averages drop the fraction towards zero: a sum of 7 over 2 gives 3, and -7 gives
        // -3. BCD averages are instead rounded to the column's decimals.
        if (IsInt32Family(Type))
            StoreBytes<std::int32_t>(At, Count == 0 ? 0 : LoadValue<std::int32_t>(At) / Count);
        else if (IsFloatFamily(Type))
            StoreBytes<double>(At, Count == 0 ? 0 : CheckedFloat(static_cast<long double>(LoadValue<double>(At)) / Count));
        else if (Type == TypeLargeInt)
            StoreBytes<std::int64_t>(At, Count == 0 ? 0 : LoadValue<std::int64_t>(At) / Count);
        else if (Type == TypeBCD)
            StoreBytes(At, CheckedBcd(Count == 0 ? 0 : DivideHalfEven(BCDToCurrency(LoadValue<TBcd>(At)), Count),
                                 Field->DeclaredDecimals()));
        else
            continue;
        Result.PutPhysicalField(Column.ResultNumber, Row, At);
    }
}

// Running gets one slot per result field, at the same position as in ResultFields. A slot without
// a value means that no value has been seen yet for that column, or that it is not a running sum.
void TDataQuery::StartRunningSums(const TRecord& Row, TRunningSums& Running) {
    TDataCursor& Result = *ResultCursor;
    Running.assign(ResultFields.size(), std::nullopt);
    std::vector<std::uint8_t> Value;
    for (std::size_t k = 0; k < ResultFields.size(); ++k) {
        const TResultField& Column = *ResultFields[k];
        if (Column.AggregateKind != AggregateKind::RunSum) continue;
        // The first row's own value already is its running sum, so it is only remembered and the
        // row needs no change.
        if (!ReadColumn(Result, Column.ResultNumber, Row, Value)) Running[k] = Value;
    }
}

// Adds the row's value to the total and writes the total back into the row. A NULL stays NULL in
// its row while the total carries on: 5, NULL, 3 becomes 5, NULL, 8.
void TDataQuery::AddRunningSums(TRecord& Row, TRunningSums& Running) {
    TDataCursor& Result = *ResultCursor;
    std::vector<std::uint8_t> Value;
    for (std::size_t k = 0; k < ResultFields.size(); ++k) {
        const TResultField& Column = *ResultFields[k];
        if (Column.AggregateKind != AggregateKind::RunSum) continue;
        if (ReadColumn(Result, Column.ResultNumber, Row, Value)) continue;
        const TFieldDescriptor* Field = Result.GetPhysicalFieldDesc(Column.ResultNumber);
        const bool WasNull = !Running[k];
        // The total's buffer must exist, and be as large as the value's, before AggregateValue
        // copies the first value into it. That row already shows the right total, which is why it
        // is not written below.
        if (WasNull) Running[k].emplace(Value.size(), 0);
        AggregateValue(AggregateKind::Sum, Field->EngineDataType(), WasNull, Running[k]->data(), Value.data(),
                       Field->DeclaredDecimals());
        if (!WasNull) Result.PutPhysicalField(Column.ResultNumber, Row, Running[k]->data());
    }
}

// Handles only calculated columns with an aggregate inside. They are evaluated against the result
// row, not the source tables, so FinishAverages must have run on the row or an expression over an
// average would see the bare sum.
void TDataQuery::EvaluateGroupExpressions(TRecord& Row) {
    for (const auto& Each : ResultFields) {
        const TResultField& Column = *Each;
        TExpToken* Expression = Column.Expression.get();
        if (!Column.Calculated || !Column.AggregateInside || !Expression) continue;
        EvaluateExpression(Expression, ResultRowBuffer(Row), &SelfContext(), &ResultColumnValue,
                           static_cast<std::uint32_t>(LocaleID));
        StoreExpressionValue(Column, Row, *Expression);
    }
}

bool TDataQuery::GenerateGroupedRows() {
    TDataCursor& Result = *ResultCursor;
    auto Row = NewRow(Result);
    auto Group = NewRow(Result);
    // Counts accepted source rows, not groups, so the limit ends the reading after that many rows
    // however few groups they form.
    AcceptedCandidates = 0;
    if (RowLimitReached(0)) return true;
    // The groups are held in memory until the bound, and written once in
    // the order they came, as the rows that found them through the table
    // would have left them: after an abort or an error too.
    std::optional<THeldGroups> Held;
    if (CanHoldKeys(Result, ResultFields)) Held.emplace(Result);
    const auto Put = [&](TRecord& Kept) { AppendRow(Result, Kept, true); };
    // The held groups go to the still empty table with their keys kept
    // aside, and each index is built once, in key order, also after an
    // error in the middle.
    const auto WriteHeld = [&] {
        // With nothing pending, no gathering is started. Once GatherKeys has been called,
        // BuildGatheredIndexes follows on both the normal and the failing path, as the index
        // entries of the rows written so far would otherwise be left out.
        if (!Held->Pending()) return;
        Result.GatherKeys(static_cast<std::uint32_t>(Held->Pending()));
        try {
            Held->Drain(Put);
        } catch (...) {
            std::exception_ptr First = std::current_exception();
            RunKeeping(First, [&] { Result.BuildGatheredIndexes(); });
            std::rethrow_exception(First);
        }
        Result.BuildGatheredIndexes();
    };
    // The row's group looked up through the group index and changed there.
    const auto FoldThroughTable = [&] {
        // A row whose group is not there yet becomes the group itself and is handed to the table.
        // A row that finds its group is only folded into it, so it is discarded afterwards, on
        // success as well as on failure.
        if (!Result.FindByRecord(Row.get(), nullptr)) {
            AppendRow(Result, *Row, true);
            return;
        }
        Result.GetCurRecord(*Group, false);
        Result.GetCurRecord(*Group, true);
        try {
            AccumulateGroupRow(*Row, *Group);
            Result.ModifyRecord(*Group, true, false, false);
        } catch (...) {
            DiscardRow(Result, *Row);
            throw;
        }
        DiscardRow(Result, *Row);
    };
    const auto Fold = [&] {
        std::uint8_t* Kept = nullptr;
        switch (Held->Place(*Row, Kept)) {
        case THeldGroups::TPlace::Found:
            // Folded into a copy: a failing aggregate leaves the group as
            // it stood.
            std::memcpy(Group->Data.get(), Kept, Result.GetRecordSize());
            AccumulateGroupRow(*Row, *Group);
            std::memcpy(Kept, Group->Data.get(), Result.GetRecordSize());
            return true;
        case THeldGroups::TPlace::Added: return true;
        case THeldGroups::TPlace::Full: break;
        }
        // Past the bound every group goes to the table, and the rest of the
        // rows find theirs there.
        WriteHeld();
        // Dropping the held groups sends every later row straight to the table. The false answer
        // does the same for the current row, which found no place in memory and would otherwise be
        // lost.
        Held.reset();
        return false;
    };
    bool Completed = false;
    try {
        Completed = ForEachCandidate([&] {
            FillResultRow(*Row);
            if (!Held || !Fold()) FoldThroughTable();
            return !RowLimitReached(++AcceptedCandidates);
        });
    } catch (...) {
        // The groups gathered before the error are still written to the table, and then the error
        // goes on to the caller.
        std::exception_ptr First = std::current_exception();
        if (Held) RunKeeping(First, WriteHeld);
        std::rethrow_exception(First);
    }
    if (Held) WriteHeld();
    // An aborted generation keeps its groups as they stand.
    if (!Completed) return false;
    // Running sums are formed before HAVING removes any group, so removed groups still count in
    // the totals. Groups of 5, 3 and 4 get 5, 8 and 12, and if the middle one is then removed, 5
    // and 12 remain.
    if (UsesRunSum) {
        Result.SetIndexName("");
        TRunningSums Running;
        bool First = true;
        ForEachResultRow(Result, *Group, [&] {
            if (First) {
                StartRunningSums(*Group, Running);
                First = false;
                return;
            }
            AddRunningSums(*Group, Running);
            Result.ModifyRecord(*Group, true, false, false);
        });
    }
    if (UsesAvg || UsesStdDev || AggregateInside) {
        Result.SetIndexName(GroupByIndexName);
        ForEachResultRow(Result, *Group, [&] {
            // Averages come first because the expressions read the finished columns. Both changes
            // are then stored with a single ModifyRecord.
            FinishAverages(*Group);
            EvaluateGroupExpressions(*Group);
            Result.ModifyRecord(*Group, true, false, false);
        });
    }
    // Comes last, so that the condition sees finished averages, running sums and expressions.
    if (HavingTree) {
        Result.SetIndexName(GroupByIndexName);
        ForEachResultRow(Result, *Group, [&] {
            if (!EvaluateHavingExpression(*Group)) Result.DeleteRecord(*Group, false);
        });
    }
    Result.SetIndexName("");
    return true;
}

// Takes one of three ways to its single row: the record count, the first usable row from one end
// of an index, or a fold over every candidate. A row is appended even when no source row
// qualifies, and only an aborted scan leaves the result without one.
bool TDataQuery::GenerateSingleGroupRow() {
    TDataCursor& Result = *ResultCursor;
    TSourceTable* Driving = GetFirstSourceTable();
    TDataCursor* DrivingCursor = Driving ? Driving->Cursor() : nullptr;
    if (!DrivingCursor || !Driving->RecordBuffer) RaiseError("Internal error: canned result without a driving table");
    auto Group = NewRow(Result);
    AcceptedCandidates = 0;
    // A single table's conditions are all its cursor's filters here, which
    // the record count and the index ends honour.
    if (AggregateShortcut) {
        const TResultField& Column = *ResultFields.front();
        if (Column.CountStar) {
            Result.InitRecord(*Group);
            WriteCount(Result, Column.ResultNumber, *Group, DrivingCursor->GetRecordCount());
        } else {
            Restoring(
                [&] {
                    DrivingCursor->SetActiveIndex(AggregateShortcutIndex);
                    const TIndexDescriptor& Index = DrivingCursor->GetIndexDesc(AggregateShortcutIndex);
                    const bool Descending = Index.FieldCount() > 0 && Index.FieldDescending(0);
                    // The smallest value lies at the front of an ascending index and at the back
                    // of a descending one. MIN on ascending gives true != false, so it reads
                    // forward; MIN on descending and MAX on ascending read backward, and MAX on
                    // descending reads forward.
                    const bool Forward = (Column.AggregateKind == AggregateKind::Min) != Descending;
                    TRecord& Source = *Driving->RecordBuffer;
                    Result.InitRecord(*Group);
                    if (Forward)
                        DrivingCursor->SetToBegin();
                    else
                        DrivingCursor->SetToEnd();
                    for (;;) {
                        const auto Code = Forward ? DrivingCursor->GetNextRecord(Source.Data.get())
                                                  : DrivingCursor->GetPriorRecord(Source.Data.get());
                        if (Code != 0) break;
                        bool IsNull = true;
                        // No buffer is passed because only the NULL flag matters here. NULLs take
                        // no part in MIN or MAX, so they are passed over until the first real
                        // value, which is the answer. If every value is NULL, the row stays as
                        // InitRecord left it.
                        DrivingCursor->GetPhysicalField(Column.FieldNo, Source, nullptr, IsNull);
                        if (IsNull) continue;
                        FillResultRow(*Group);
                        break;
                    }
                    return true;
                },
                [&] { DrivingCursor->SetActiveIndex(TDataCursor::NoIndex); });
        }
        AppendRow(Result, *Group, true);
        return true;
    }
    auto Row = NewRow(Result);
    // The first candidate is filled straight into Group and needs no folding. Later ones go
    // through Row, which is discarded after each fold since it never enters the table.
    bool Any = false;
    bool Completed = true;
    if (!RowLimitReached(0))
        Completed = ForEachCandidate([&] {
            if (!Any) {
                FillResultRow(*Group);
                Any = true;
            } else {
                FillResultRow(*Row);
                try {
                    AccumulateGroupRow(*Row, *Group);
                } catch (...) {
                    DiscardRow(Result, *Row);
                    throw;
                }
                DiscardRow(Result, *Row);
            }
            return !RowLimitReached(++AcceptedCandidates);
        });
    // Unlike the grouped case, a partial aggregate is thrown away after an abort, since a single
    // unfinished total would look like a complete one.
    if (!Completed) {
        DiscardRow(Result, *Group);
        return false;
    }
    // Without any source row, each count must still read 0, and the other columns stay as
    // InitRecord left them. A row limit of zero leads here too, as no candidate is read then.
    if (!Any) {
        Result.InitRecord(*Group);
        for (const auto& Each : ResultFields)
            if (Each->AggregateKind == AggregateKind::Count) WriteCount(Result, Each->ResultNumber, *Group, 0);
    }
    // Until AppendRow takes it, the row belongs to this method, so a failing average or expression
    // has to discard it before the error goes on.
    try {
        FinishAverages(*Group);
        EvaluateGroupExpressions(*Group);
    } catch (...) {
        DiscardRow(Result, *Group);
        throw;
    }
    AppendRow(Result, *Group, true);
    return true;
}

}  // namespace rezezo::sql
