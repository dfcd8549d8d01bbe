// Statements whose work explodes unless it is planned: joins of 4, 8, 16
// and 39 ten-row tables linked by equalities, their FROM lists in an order
// that does not follow the links, and a SELECT with an IN list of 100,000
// values over a ten-row table and over 1,000 rows, through the SQL engine
// beside the same statements in SQLite (in memory), over the same rows; a
// SELECT of one ten-row table shows what a statement costs before any of
// that. Each run checks its row count and a sum on
// both sides and aborts on a mismatch. The tables are tiny: the point is
// that none of the statements explodes (goal: each at most ten times
// SQLite's time). The times and the ratios ours/SQLite are printed and
// written to build/artifacts/linked_joins_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;

constexpr int TableCount = 39;
constexpr int InListItems = 100'000;
constexpr int WideRows = 1'000;

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "linked_joins_bench: %s\n", Why.c_str());
    std::abort();
}

struct TTotals {
    std::uint64_t Rows = 0;
    std::int64_t Sum = 0;
    bool operator==(const TTotals&) const = default;
};

struct TStatement {
    std::string Name;
    std::string Sql;
};

// Tables t<i> chosen at random, each after the first linked by an
// equality (aN = bM or bN = aM) to one chosen before it; the FROM list
// shuffled. The first selected column, an integer, is summed.
std::string LinkedJoin(int Count, std::mt19937& Random) {
    std::vector<int> Tables(TableCount);
    std::iota(Tables.begin(), Tables.end(), 0);
    std::shuffle(Tables.begin(), Tables.end(), Random);
    Tables.resize(static_cast<std::size_t>(Count));
    std::vector<std::string> Links;
    for (int i = 1; i < Count; ++i) {
        const std::string N = std::to_string(Tables[static_cast<std::size_t>(i)]);
        const std::string M = std::to_string(Tables[Random() % static_cast<unsigned>(i)]);
        Links.push_back(Random() % 2 ? "a" + N + " = b" + M : "b" + M + " = a" + N);
    }
    std::shuffle(Links.begin(), Links.end(), Random);
    std::vector<int> From = Tables;
    std::shuffle(From.begin(), From.end(), Random);
    std::string Sql = "SELECT a" + std::to_string(Tables.front());
    for (int i = 1; i < Count; i += 3) Sql += ", x" + std::to_string(Tables[static_cast<std::size_t>(i)]);
    Sql += " FROM ";
    for (std::size_t i = 0; i < From.size(); ++i) Sql += (i ? ", t" : "t") + std::to_string(From[i]);
    Sql += " WHERE ";
    for (std::size_t i = 0; i < Links.size(); ++i) Sql += (i ? " AND " : "") + Links[i];
    return Sql;
}

// Over a ten-row table like the joins', and over Wide, whose every row is
// compared with the list.
std::string InListSelect(const std::string& From) {
    std::string Sql = From + " IN (";
    for (int i = 1; i <= InListItems; ++i) Sql += (i > 1 ? ", " : "") + std::to_string(i * 7);
    return Sql + ")";
}

struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    sqlite3* Db = nullptr;
    std::vector<TStatement> Statements;

    TSetup() {
        fs::create_directory(Dir.path() / "db");
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", (Dir.path() / "db").string()});
        CheckSqlite(sqlite3_open(":memory:", &Db), Db);
        Load();
        std::mt19937 Random(20261216);
        // One table alone: what any statement costs before it joins.
        Statements.push_back({"OneTable", "SELECT a0, x0 FROM t0"});
        for (int Count : {4, 8, 16, 39})
            Statements.push_back({"Linked" + std::to_string(Count), LinkedJoin(Count, Random)});
        Statements.push_back({"InList100000", InListSelect("SELECT a0 FROM t0 WHERE b0")});
        Statements.push_back({"InList100000Wide", InListSelect("SELECT Id FROM Wide WHERE v")});
    }
    ~TSetup() {
        sqlite3_close(Db);
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    void Both(const std::string& Sql) {
        korvex::testing::RunStatement(*Directory, Sql);
        Exec(Db, Sql.c_str());
    }

    void Load() {
        std::mt19937 Random(169);
        Exec(Db, "BEGIN");
        for (int t = 0; t < TableCount; ++t) {
            const std::string N = std::to_string(t);
            Both("CREATE TABLE t" + N + " (a" + N + " INTEGER, b" + N + " INTEGER, x" + N + " VARCHAR(40), PRIMARY KEY (a" +
                 N + "))");
            std::vector<int> B(10);
            std::iota(B.begin(), B.end(), 1);
            std::shuffle(B.begin(), B.end(), Random);
            for (int Row = 1; Row <= 10; ++Row)
                Both("INSERT INTO t" + N + " VALUES (" + std::to_string(Row) + ", " + std::to_string(B[std::size_t(Row - 1)]) +
                     ", 'row " + std::to_string(Row) + " of table " + N + "')");
        }
        Both("CREATE TABLE Wide (Id INTEGER, v INTEGER, PRIMARY KEY (Id))");
        for (int Row = 1; Row <= WideRows; ++Row)
            Both("INSERT INTO Wide VALUES (" + std::to_string(Row) + ", " + std::to_string(Row * 13) + ")");
        Exec(Db, "COMMIT");
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

TTotals ReadOurs(rezezo::TDataCursor& Result) {
    TTotals Totals;
    auto Record = Result.Table()->AllocRecord();
    Record->SetSize(Result.GetRecordSize());
    std::vector<std::uint8_t> Value(1024);
    const int Columns = Result.GetFieldCount();
    Result.SetToBegin();
    while (Result.GetNextRecord(Record->Data.get()) == 0) {
        bool First = true;
        for (int k = 1; k <= Columns; ++k) {
            rezezo::TFieldDescriptor* Field = Result.GetFieldDescAt(k);
            if (Field->Hidden()) continue;
            bool IsNull = true;
            Result.GetFieldValue(*Field, *Record, Value.data(), IsNull);
            benchmark::DoNotOptimize(Value.data());
            if (First && !IsNull) {
                std::int32_t Number = 0;
                std::memcpy(&Number, Value.data(), sizeof Number);
                Totals.Sum += Number;
            }
            First = false;
        }
        ++Totals.Rows;
    }
    return Totals;
}

TTotals ReadSqlite(sqlite3* Db, const std::string& Sql) {
    sqlite3_stmt* Query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Query, nullptr), Db);
    TTotals Totals;
    while (sqlite3_step(Query) == SQLITE_ROW) {
        for (int k = 0; k < sqlite3_column_count(Query); ++k) benchmark::DoNotOptimize(sqlite3_column_text(Query, k));
        Totals.Sum += sqlite3_column_int64(Query, 0);
        ++Totals.Rows;
    }
    sqlite3_finalize(Query);
    return Totals;
}

void Check(const TStatement& Statement, const TTotals& Ours, const TTotals& Theirs) {
    if (Ours == Theirs && Ours.Rows > 0) return;
    Abort(Statement.Name + ": ours " + std::to_string(Ours.Rows) + " rows summing to " + std::to_string(Ours.Sum) +
          ", SQLite " + std::to_string(Theirs.Rows) + " summing to " + std::to_string(Theirs.Sum) + "\n" +
          Statement.Sql.substr(0, 2000));
}

void BM_Rezezo(benchmark::State& State) {
    TSetup& S = Setup();
    const TStatement& Statement = S.Statements[std::size_t(State.range(0))];
    const TTotals Theirs = ReadSqlite(S.Db, Statement.Sql);
    for (auto _ : State) {
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*S.Directory, Statement.Sql);
        if (!Done.Result) Abort("no result for " + Statement.Name);
        Check(Statement, ReadOurs(*Done.Result), Theirs);
    }
    State.SetLabel(Statement.Name);
}

void BM_SQLite(benchmark::State& State) {
    TSetup& S = Setup();
    const TStatement& Statement = S.Statements[std::size_t(State.range(0))];
    const TTotals Theirs = ReadSqlite(S.Db, Statement.Sql);
    for (auto _ : State) {
        // Prepared each time, as ours is.
        const TTotals Again = ReadSqlite(S.Db, Statement.Sql);
        if (!(Again == Theirs)) Abort(Statement.Name + ": SQLite's rows changed");
    }
    State.SetLabel(Statement.Name);
}

}  // namespace

BENCHMARK(BM_Rezezo)->Unit(benchmark::kMillisecond)->DenseRange(0, 6);
BENCHMARK(BM_SQLite)->Unit(benchmark::kMillisecond)->DenseRange(0, 6);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    std::vector<korvex::bench::TRatio> Ratios;
    const char* Names[] = {"OneTable", "Linked4", "Linked8", "Linked16", "Linked39", "InList100000", "InList100000Wide"};
    for (std::size_t k = 0; k < std::size(Names); ++k)
        Ratios.push_back({Names[k], "BM_Rezezo/" + std::to_string(k), "BM_SQLite/" + std::to_string(k)});
    korvex::bench::WriteRatios(Reporter, "linked_joins_bench.json", Ratios);
    benchmark::Shutdown();
    return 0;
}
