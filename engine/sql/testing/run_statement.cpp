#include "engine/sql/testing/run_statement.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "engine/core/little_endian.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/exp_token.h"

namespace korvex::testing {

namespace {

template <typename T>
TSqlParam FixedParam(std::uint8_t DataType, T Value) {
    TSqlParam Param;
    Param.DataType = DataType;
    Param.IsNull = false;
    Param.Bytes.resize(sizeof(T));
    rezezo::PutLittleEndian(Param.Bytes.data(), Value);
    return Param;
}

void BindMarker(rezezo::TExpToken& Marker, const TSqlParam& Param) {
    Marker.DataType = Param.DataType;
    Marker.SubType = Param.SubType;
    Marker.IsNull = Param.IsNull;
    Marker.Scale = 0;
    Marker.SetValueSize(static_cast<std::int32_t>(Param.Bytes.size()));
    if (!Param.Bytes.empty()) std::memcpy(Marker.Value(), Param.Bytes.data(), Param.Bytes.size());
}

}  // namespace

TSqlParam TSqlParam::Null(std::uint8_t DataType) {
    TSqlParam Param;
    Param.DataType = DataType;
    return Param;
}
TSqlParam TSqlParam::Integer(std::int32_t Value) { return FixedParam(rezezo::TypeInteger, Value); }
TSqlParam TSqlParam::LargeInt(std::int64_t Value) { return FixedParam(rezezo::TypeLargeInt, Value); }
TSqlParam TSqlParam::Float(double Value) {
    return FixedParam(rezezo::TypeFloat, std::bit_cast<std::uint64_t>(Value));
}
TSqlParam TSqlParam::Boolean(bool Value) {
    return FixedParam(rezezo::TypeBoolean, static_cast<std::int16_t>(Value ? 1 : 0));
}
TSqlParam TSqlParam::String(std::string_view Value) {
    TSqlParam Param;
    Param.DataType = rezezo::TypeString;
    Param.IsNull = false;
    Param.Bytes.assign(Value.begin(), Value.end());
    Param.Bytes.push_back(0);
    return Param;
}

TStatementRun RunStatement(rezezo::TDataDirectory& Directory, std::string_view Text,
                           const std::vector<TSqlParam>& Params, const TRunOptions& Options) {
    TStatementRun Run;
    Run.Statement = std::make_unique<rezezo::sql::TQueryStatement>(Directory);
    rezezo::sql::TQueryStatement& Statement = *Run.Statement;
    Statement.RequestLive = Options.RequestLive;
    Statement.MaxRowCount = Options.MaxRowCount;
    Statement.GeneratePlan = Options.GeneratePlan;
    if (Options.Configure) Options.Configure(Statement);
    Statement.Parse(Text, 1, 1);
    rezezo::sql::TDataQuery& Query = Statement.Query();
    Query.VerifyStatement();
    if (Params.size() != Statement.Parameters.size())
        throw std::invalid_argument("the statement has " + std::to_string(Statement.Parameters.size()) +
                                    " markers, " + std::to_string(Params.size()) + " values were given");
    for (std::size_t i = 0; i < Params.size(); ++i) BindMarker(*Statement.Parameters[i], Params[i]);
    Run.Completed = Query.ExecuteStatement(Run.Result);
    Run.RowsAffected = Query.RowsAffected;
    Run.ExecutionTime = Query.ExecutionTime;
    if (Statement.GeneratePlan) Run.Plan = Statement.PlanText();
    return Run;
}

std::vector<std::optional<std::int64_t>> IntegerColumn(rezezo::TDataCursor& Cursor, const std::string& Name) {
    std::vector<std::optional<std::int64_t>> Values;
    auto Record = NewRecordBuffer(Cursor);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record->Data.get()) == 0) Values.push_back(IntField(Cursor, *Record, Name));
    return Values;
}

}  // namespace korvex::testing
