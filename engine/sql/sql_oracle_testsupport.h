// Test support: SQLite as the oracle of the SQL engine's row selection.
// The same rows go into one of our tables and into an in-memory SQLite
// database, SQLite's copy taken from what our table reads back, so that a
// statement run on both must select the same rows.
#pragma once

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/testing/row_walker.h"
#include "engine/sql/testing/sql_tables.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rezezo {
class TDataDirectory;
}

namespace korvex::testing {

class TSqliteOracle {
public:
    TSqliteOracle();
    ~TSqliteOracle();
    TSqliteOracle(const TSqliteOracle&) = delete;
    TSqliteOracle& operator=(const TSqliteOracle&) = delete;

    // Table Name made in Directory from Spec, then copied into SQLite:
    // integers, booleans and dates as INTEGER, floats and BCDs as REAL,
    // texts (Windows-1250 here) as UTF-8 TEXT, NULL as NULL.
    void AddTable(rezezo::TDataDirectory& Directory, const std::string& Name, const TSqlTableSpec& Spec);
    // The rows of a query whose columns are integers or NULL; an SQLite
    // error raises std::runtime_error with its message and the statement.
    std::vector<TIdTuple> Select(const std::string& Sql);
    // The same with the statement's "?" given values by Bind before it runs.
    std::vector<TIdTuple> Select(const std::string& Sql, const std::function<void(sqlite3_stmt*)>& Bind);
    // The rows of any query as text: integers in decimal, reals as printed
    // by %.10g, texts as UTF-8, NULL as "NULL".
    std::vector<std::vector<std::string>> SelectText(const std::string& Sql);
    // Runs Sql; the rows the last statement changed.
    int Execute(const std::string& Sql);

private:
    sqlite3* Db_ = nullptr;
};

// Every row of our table Name, read through a cursor of its own, and every
// row of SQLite's, each as SelectText gives them, sorted: after a statement
// run on both, the two must be equal.
std::vector<std::vector<std::string>> OurSortedRows(rezezo::TDataDirectory& Directory, const std::string& Name);
std::vector<std::vector<std::string>> SqliteSortedRows(TSqliteOracle& Oracle, const std::string& Name);

// The differential tests' layout: Id, n, m, k, g, f, s, w. n, m, g and w
// hold no NULLs, so that columns compared with each other never meet one;
// k, f and s do. Locale 1060; no indexes.
TSqlTableSpec OracleTableSpec();
// A random row of that layout with the given Id.
std::string OracleRow(std::mt19937& Random, int Id);
// One of the comparison operators.
std::string OracleCompareOp(std::mt19937& Random);
// A condition on table T's own columns, from the scope in which both
// systems agree; Outer: its columns may read as NULL.
std::string OracleCondition(std::mt19937& Random, const std::string& T, bool Outer);
// The seed in environment variable Variable, to replay a failure; else a
// fresh one.
unsigned OracleSeed(const char* Variable);

}  // namespace korvex::testing
