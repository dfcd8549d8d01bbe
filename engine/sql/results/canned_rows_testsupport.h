// Test support: a canned result read back as text rows, for comparing
// with SQLite's rows or with rows written by hand.
#pragma once

#include <string>
#include <vector>

namespace rezezo {
class TDataCursor;
class TRecord;
}  // namespace rezezo

namespace korvex::testing {

using TCannedRow = std::vector<std::string>;

// A visible column's value as text: integers in decimal, floats as
// printed by %.10g, texts and memos as they are, dates yyyy-mm-dd, times
// hh:mm (hh:mm:ss.mmm with seconds), timestamps as a date and a time, NULL
// as "NULL".
std::string CannedValueText(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, int Position);
// The result's rows in its order, visible columns only.
std::vector<TCannedRow> CannedRows(rezezo::TDataCursor& Cursor);
// One "(a, b)" line a row.
std::string CannedRowsText(const std::vector<TCannedRow>& Rows);
std::vector<TCannedRow> Sorted(std::vector<TCannedRow> Rows);

}  // namespace korvex::testing
