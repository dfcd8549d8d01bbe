// Test support: SQLite as the oracle of the SQL engine's row selection.
// The same rows go into one of our tables and into an in-memory SQLite
// database, SQLite's copy taken from what our table reads back, so that a
// statement run on both must select the same rows.
#pragma once

#include <functional>
#include <memory>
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
    void Execute(const std::string& Sql);

private:
    sqlite3* Db_ = nullptr;
};

}  // namespace korvex::testing
