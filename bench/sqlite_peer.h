// What the benchmarks that run beside SQLite share: its calls checked (a
// failure aborts the run, as a wrong result must), the fields of the seeded
// rows' tables, and a reporter that keeps each run's time for the ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& R : Runs)
            if (R.run_type == Run::RT_Iteration) Times[R.benchmark_name()] = R.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(Runs);
    }
};

}  // namespace korvex::bench
