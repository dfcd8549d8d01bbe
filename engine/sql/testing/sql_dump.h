// Test support: a statement's query objects as text, for comparing parses
// with expected dumps. Only what differs from a fresh object is shown, one
// field a line in declaration order, so that fields added later leave the
// existing rows as they are.
//
//   Kind: 1 SELECT
//   SelectStar: true
//   ResultFields:
//     1. ColumnName="*" Text="*" Expression=K5 c:*
//   SourceTables:
//     1. TableName="t" CorrelationName="t" Position=1 Line=1 Column=15
//   Text: "SELECT * FROM t"
//
// List items are numbered; trees are shown by DumpExpressionTree; nested
// queries and set members follow their parent, indented, each with its own
// nesting kind or set operation among its fields.
#pragma once

#include <string>

#include "engine/sql/data_query.h"

namespace korvex::testing {

std::string DumpDataQuery(const rezezo::sql::TDataQuery& Query);

}  // namespace korvex::testing
