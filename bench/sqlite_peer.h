// What the benchmarks that run beside SQLite share: its calls checked (a
// failure aborts the run, as a wrong result must) and the fields of the
// seeded rows' tables.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/seeded_rows.h"

#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"

namespace korvex::bench {

inline void CheckSqlite(int Result, sqlite3* Db, int Expected = SQLITE_OK) {
    if (Result == Expected) return;
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
    std::abort();
}

inline void Exec(sqlite3* Db, const char* Sql) {
    CheckSqlite(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr), Db);
}

inline rezezo::TFieldDescriptor Field(std::int16_t Number, const char* Name, std::uint8_t Type,
                                      std::uint16_t Size = 0) {
    rezezo::TFieldDescriptor F;
    F.SetFieldNo(Number);
    F.SetFieldName(Name);
    F.SetEngineDataType(Type);
    F.SetDeclaredSize(Size);
    return F;
}

inline rezezo::TIndexDescriptor KeyIndex(const char* Name, std::initializer_list<std::int16_t> Fields, bool Unique) {
    rezezo::TIndexDescriptor X;
    X.SetName(Name);
    X.SetFields(Fields);
    X.SetUnique(Unique);
    return X;
}

// SQLite's plan for Sql, one line per step of EXPLAIN QUERY PLAN.
inline std::string QueryPlan(sqlite3* Db, const std::string& Sql) {
    sqlite3_stmt* Plan = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, ("EXPLAIN QUERY PLAN " + Sql).c_str(), -1, &Plan, nullptr), Db);
    std::string Text;
    while (sqlite3_step(Plan) == SQLITE_ROW)
        Text += std::string(reinterpret_cast<const char*>(sqlite3_column_text(Plan, 3))) + "\n";
    sqlite3_finalize(Plan);
    return Text;
}

// The table t(id, name, code, amount) of the indexed rows, with indexes on
// the name and the code, empty.
inline void CreateIndexedRowPeerTable(sqlite3* Db) {
    Exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, code INTEGER, amount REAL)");
    Exec(Db, "CREATE INDEX t_name ON t(name)");
    Exec(Db, "CREATE INDEX t_code ON t(code)");
}

// R's values bound to "INSERT INTO t VALUES(?, ?, ?, ?)"; R outlives the step.
inline void BindIndexedRow(sqlite3_stmt* Insert, const TIndexedRow& R) {
    sqlite3_bind_int(Insert, 1, R.Id);
    sqlite3_bind_text(Insert, 2, R.Name.c_str(), int(R.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(Insert, 3, R.Code);
    sqlite3_bind_double(Insert, 4, R.Amount);
}

// Rows into the table t(id, name, code, amount), in one transaction.
inline void InsertIndexedRows(sqlite3* Db, const std::vector<TIndexedRow>& Rows) {
    Exec(Db, "BEGIN");
    sqlite3_stmt* Insert = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &Insert, nullptr), Db);
    for (const TIndexedRow& R : Rows) {
        BindIndexedRow(Insert, R);
        CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
        sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Exec(Db, "COMMIT");
}

// SQLite stepping SELECT name, amount FROM t ORDER BY name over the indexed
// rows, the run aborted unless its plan walks the name index (a sort would
// not be the same scan); Check gets each pass's row count and sum of amount.
template <class CheckFn>
void ScanIndexedRowsByName(benchmark::State& State, sqlite3* Db, std::uint32_t RowCount, CheckFn Check) {
    const char* Sql = "SELECT name, amount FROM t ORDER BY name";
    const std::string PlanText = QueryPlan(Db, Sql);
    if (PlanText.find("t_name") == std::string::npos || PlanText.find("TEMP B-TREE") != std::string::npos) {
        std::fprintf(stderr, "SQLite's plan does not walk the name index:\n%s", PlanText.c_str());
        std::abort();
    }
    sqlite3_stmt* Query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &Query, nullptr), Db);
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        while (sqlite3_step(Query) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(Query, 0));
            Total += sqlite3_column_double(Query, 1);
            ++Count;
        }
        sqlite3_reset(Query);
        Check(Count, Total);
    }
    sqlite3_finalize(Query);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

}  // namespace korvex::bench
