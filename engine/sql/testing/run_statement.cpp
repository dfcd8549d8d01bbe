/*
 * Runs a statement with positional parameter values and reads columns back from its result. The
 * TSqlParam makers turn C++ values into bytes, BuildStatementParams lays those out as descriptors,
 * one buffer and separate BLOBs, and RunStatement prepares, checks the count of values and
 * executes. IntegerColumn and ColumnTexts then read a cursor from its first record to its last.
 */
#include "engine/sql/testing/run_statement.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <stdexcept>

#include "engine/core/little_endian.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/exp_token.h"

namespace korvex::testing {

namespace {

// The argument's C++ type sets the byte count, so callers must pass the exact width: an int32 of
// 258 becomes the four bytes 2, 1, 0, 0.
template <typename T>
TSqlParam FixedParam(std::uint8_t DataType, T Value) {
    TSqlParam Param;
    Param.DataType = DataType;
    Param.IsNull = false;
    Param.Bytes.resize(sizeof(T));
    rezezo::PutLittleEndian(Param.Bytes.data(), Value);
    return Param;
}

}  // namespace

// IsNull stays at its default of true and Bytes stays empty.
TSqlParam TSqlParam::Null(std::uint8_t DataType) {
    TSqlParam Param;
    Param.DataType = DataType;
    return Param;
}
TSqlParam TSqlParam::Integer(std::int32_t Value) { return FixedParam(rezezo::TypeInteger, Value); }
TSqlParam TSqlParam::LargeInt(std::int64_t Value) { return FixedParam(rezezo::TypeLargeInt, Value); }
// The bit pattern is stored as a 64-bit integer, so it is written in little-endian order like the
// other fixed types.
TSqlParam TSqlParam::Float(double Value) {
    return FixedParam(rezezo::TypeFloat, std::bit_cast<std::uint64_t>(Value));
}
// Stored as a 16-bit 1 or 0, hence two bytes and not one.
TSqlParam TSqlParam::Boolean(bool Value) {
    return FixedParam(rezezo::TypeBoolean, static_cast<std::int16_t>(Value ? 1 : 0));
}
TSqlParam TSqlParam::String(std::string_view Value) {
    // The test is >= because the closing zero needs a place too: a text one shorter than the limit
    // fills it exactly. A memo gets no closing zero.
    if (Value.size() >= rezezo::MaxNativeValueSize) return Blob(Value, rezezo::SubTypeMemo);
    TSqlParam Param;
    Param.DataType = rezezo::TypeString;
    Param.IsNull = false;
    Param.Bytes.assign(Value.begin(), Value.end());
    Param.Bytes.push_back(0);
    return Param;
}
TSqlParam TSqlParam::Date(std::int32_t DayNumber) { return FixedParam(rezezo::TypeDate, DayNumber); }
TSqlParam TSqlParam::Blob(std::string_view Bytes, std::uint8_t SubType) {
    TSqlParam Param;
    Param.DataType = rezezo::TypeBLOB;
    Param.SubType = SubType;
    Param.IsNull = false;
    Param.Bytes.assign(Bytes.begin(), Bytes.end());
    return Param;
}
TSqlParam TSqlParam::Text(std::string_view Value) {
    while (!Value.empty() && Value.back() == ' ') Value.remove_suffix(1);
    // Only trailing blanks were removed, so "ab  " becomes "ab" and "   " becomes a NULL string,
    // while leading blanks and tabs stay.
    return Value.empty() ? Null(rezezo::TypeString) : String(Value);
}

namespace {

// The bytes the value occupies in the buffer: a BLOB its reference, a
// fixed-size type its native size even when NULL.
std::size_t BufferedSize(const TSqlParam& Param) {
    // Types of variable length take the size of their own bytes, so a NULL string made by Null
    // takes none and leaves just its has-value byte in the buffer.
    switch (Param.DataType) {
        case rezezo::TypeBLOB: return rezezo::param_blob_reference_layout::Size;
        case rezezo::TypeNone:
        case rezezo::TypeString:
        case rezezo::TypeBytes:
        case rezezo::TypeVarBytes: return Param.Bytes.size();
        default: return rezezo::NativeValueSize(Param.DataType, Param.SubType);
    }
}

}  // namespace

// Sizes are summed first, then the buffer is allocated once and filled in order. The strings "ab"
// and "c" need (1 + 3) + (1 + 2) = 7 bytes, with null offsets 0 and 4. Both passes must use
// BufferedSize, or the writes would not match the allocation.
TBuiltParams BuildStatementParams(const std::vector<TSqlParam>& Params) {
    TBuiltParams Out;
    std::size_t Size = 0;
    for (const TSqlParam& Param : Params) Size += 1 + BufferedSize(Param);
    Out.Buffer.assign(Size, 0);
    std::size_t Offset = 0;
    for (std::size_t i = 0; i < Params.size(); ++i) {
        const TSqlParam& Param = Params[i];
        const bool IsBlob = Param.DataType == rezezo::TypeBLOB;
        const std::size_t ValueSize = BufferedSize(Param);
        rezezo::TFieldDescriptor& Descriptor = Out.Descriptors.emplace_back();
        Descriptor.SetFieldNo(static_cast<std::int16_t>(i + 1));
        Descriptor.SetEngineDataType(Param.DataType);
        Descriptor.SetEngineDataSubType(Param.SubType);
        Descriptor.SetPhysicalSize(static_cast<std::uint16_t>(ValueSize));
        if (Param.DataType == rezezo::TypeBCD) Descriptor.SetPhysicalDecimals(4);
        Descriptor.SetNullOffset(static_cast<std::uint16_t>(Offset));
        std::uint8_t* Value = Out.Buffer.data() + Offset;
        Value[0] = Param.IsNull ? 0 : 1;
        if (!Param.IsNull && IsBlob) {
            // Pushed before the reference is written, so Blobs.size() is this BLOB's number
            // counted from 1. A NULL BLOB adds nothing here and its reference stays zero.
            Out.Blobs.push_back(Param.Bytes);
            rezezo::WriteParamBlobReference(
                {Value + 1, ValueSize},
                {static_cast<std::int32_t>(Param.Bytes.size()), static_cast<std::uint32_t>(Out.Blobs.size())});
        } else if (!IsBlob && !Param.Bytes.empty()) {
            // The smaller size keeps the copy inside both the value and its place: a shorter value
            // leaves zeros behind it, a longer one is cut.
            std::memcpy(Value + 1, Param.Bytes.data(), std::min(Param.Bytes.size(), ValueSize));
        }
        Offset += 1 + ValueSize;
    }
    // One view per BLOB, in the order in which the references number them.
    for (const auto& Blob : Out.Blobs) Out.BlobViews.emplace_back(Blob);
    return Out;
}

TStatementRun RunStatement(rezezo::TDataDirectory& Directory, std::string_view Text,
                           const std::vector<TSqlParam>& Params, const TRunOptions& Options) {
    TStatementRun Run;
    Run.Statement = std::make_unique<rezezo::sql::TQueryStatement>(Directory);
    rezezo::sql::TQueryStatement& Statement = *Run.Statement;
    Statement.RequestLive = Options.RequestLive;
    Statement.MaxRowCount = Options.MaxRowCount;
    // Runs after the options are stored, so Configure can override RequestLive and MaxRowCount,
    // and before Prepare, so it also covers the parse.
    if (Options.Configure) Options.Configure(Statement);
    Statement.Prepare(Text, 1, 1);
    if (Params.size() != static_cast<std::size_t>(Statement.ParamCount))
        throw std::invalid_argument("the statement has " + std::to_string(Statement.ParamCount) + " markers, " +
                                    std::to_string(Params.size()) + " values were given");
    const TBuiltParams Built = BuildStatementParams(Params);
    // If this throws, Run and its statement are destroyed, so the caller gets no partial outcome.
    Run.Completed = Statement.Execute(Run.Result, Built.View(), Options.GeneratePlan, Run.Plan);
    Run.RowsAffected = Statement.RowsAffected;
    Run.ExecutionTime = Statement.ExecutionTime;
    return Run;
}

// Moves Cursor: it starts before the first record and reads until GetNextRecord returns something
// other than 0.
std::vector<std::optional<std::int64_t>> IntegerColumn(rezezo::TDataCursor& Cursor, const std::string& Name) {
    std::vector<std::optional<std::int64_t>> Values;
    auto Record = NewRecordBuffer(Cursor);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record->Data.get()) == 0) Values.push_back(IntField(Cursor, *Record, Name));
    return Values;
}

std::vector<std::string> ColumnTexts(rezezo::TDataCursor& Cursor, const std::string& Name,
                                     const std::function<void(rezezo::TRecord&)>& Before) {
    // Looked up once, before the loop. A column of any type other than TypeString is read as an
    // integer.
    const bool Text = Cursor.GetFieldDescByName(Name)->EngineDataType() == rezezo::TypeString;
    std::vector<std::string> Values;
    auto Record = NewRecordBuffer(Cursor);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record->Data.get()) == 0) {
        // Called before the field is looked at, so a value that Before writes into the record is
        // the one reported.
        if (Before) Before(*Record);
        // NULL is handled first, so it is told apart from 0 and from an empty string.
        if (IsNullField(Cursor, *Record, Name))
            Values.emplace_back("null");
        else if (Text)
            Values.push_back(TextField(Cursor, *Record, Name));
        else
            Values.push_back(std::to_string(IntField(Cursor, *Record, Name).value_or(0)));
    }
    return Values;
}

}  // namespace korvex::testing
