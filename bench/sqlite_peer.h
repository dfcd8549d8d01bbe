// What the benchmarks that run beside SQLite share: its calls checked (a
// failure aborts the run, as a wrong result must) and the fields of the
// seeded rows' tables.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace korvex::bench
