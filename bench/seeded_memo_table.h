// The seeded rows as one table on each side, for the benchmarks of whole-
// table maintenance: ours with a unique primary index on Id, a second index
// PoNazivu on Naziv and a memo on every 10th row; SQLite's with the same
// columns and an index on naziv.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/seeded_rows.h"
#include "engine/core/data_directory.h"

namespace korvex::bench {

inline bool HasSeededMemo(const TSeededRow& Row) { return Row.Id % 10 == 0; }
// The memo of a row that has one: its name repeated to 600 bytes or more.
std::string SeededMemo(const TSeededRow& Row);

// Table Name created in Directory and filled with Rows through the cursor.
void CreateSeededMemoTable(rezezo::TDataDirectory& Directory, const char* Name, const std::vector<TSeededRow>& Rows);

// Table Name and its index created in Db, empty.
void CreateSeededMemoPeerTable(sqlite3* Db, const char* Name);
// Rows inserted into table Name of Db in one transaction.
void FillSeededMemoPeerTable(sqlite3* Db, const char* Name, const std::vector<TSeededRow>& Rows);

}  // namespace korvex::bench
