// The column callbacks of verification. Data is the context of the query
// being verified (TDataQuery::SelfContext).
#pragma once

#include <cstdint>

#include "engine/core/query_services.h"
#include "engine/core/tables/data_file.h"

namespace rezezo::sql {

// In the query: the table that holds the token's column (see
// FindSourceColumn), then the stored field's type, subtype, size and scale.
bool BindSourceColumn(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);
// Like BindSourceColumn; a column no table of the query holds binds in the
// queries around it, nearest first.
bool BindQueryColumn(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);

// HAVING, first pass: a column that is an aggregate call's argument binds
// like BindSourceColumn; any other is left for the second pass.
bool BindAggregateArgumentColumn(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);
// HAVING, second pass: the result column of that name (aggregates
// included) gives the token its table name, number and result type.
bool BindResultColumn(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);

// The column's value in the current row of the table it is bound to; an
// unbound column is NULL. OuterColumnValue is its twin for the queries
// around a correlated sub-query. Both return true.
bool SourceColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);
bool OuterColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);
// The column's value in a row of the query's result table: RecordBuffer is
// that row's TRecord, and the token's field number is its result number.
// A column the result table does not hold, or no row, is NULL.
bool ResultColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token);
// An evaluated condition is a true boolean (NULL is not).
bool IsTrueCondition(const TExpToken& Result);
// RecordBuffer for ResultColumnValue.
inline const std::uint8_t* ResultRowBuffer(const TRecord& Row) { return reinterpret_cast<const std::uint8_t*>(&Row); }

}  // namespace rezezo::sql
