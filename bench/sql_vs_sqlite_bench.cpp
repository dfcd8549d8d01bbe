// SELECT statements run through the SQL engine beside the same statements
// in SQLite, over the same seeded rows in the same temporary folder:
//   - Sales: 1,000,000 indexed rows (Id the primary key, Name, Code 0-999,
//     Amount), with a secondary index on Code on both sides;
//   - Customers: 1,000 rows, Id the primary key;
//   - Lines: 100,000 rows, indexed on CustId on both sides.
// Each pair reads the whole result and checks its row count and a sum on
// both sides, and aborts on a mismatch:
//   - WHERE on an indexed column (Code BETWEEN 100 AND 109);
//   - ORDER BY Name, which no index holds on either side;
//   - GROUP BY Code with SUM and COUNT(*);
//   - a join of Lines to Customers;
//   - a point lookup by Id prepared once and executed for 10,000 random
//     keys (the same on both sides), our result canned as the application
//     asks for it and live.
// The tables are loaded once, outside the timed part. The times and the
// ratios ours/SQLite are printed and written to
// build/artifacts/sql_vs_sqlite_bench.json.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/seeded_rows.h"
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
using korvex::bench::TIndexedRow;

constexpr std::uint32_t SalesCount = 1'000'000;
constexpr std::uint32_t CustomerCount = 1'000;
constexpr std::uint32_t LineCount = 100'000;
constexpr std::uint32_t LookupCount = 10'000;
constexpr const char* LookupSql = "SELECT Name, Amount FROM Sales WHERE Id = ?";

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "sql_vs_sqlite_bench: %s\n", Why.c_str());
    std::abort();
}

// What one statement gives: its rows and the sum of one column.
struct TTotals {
    std::uint64_t Rows = 0;
    double Sum = 0;
    bool operator==(const TTotals&) const = default;
};

struct TPair {
    const char* Name;
    const char* Sql;
    int SumColumn;  // 1-based
};

const TPair Pairs[] = {
    {"WhereIndexed", "SELECT Id, Name, Amount FROM Sales WHERE Code BETWEEN 100 AND 109", 3},
    {"OrderBy", "SELECT Id, Name, Amount FROM Sales ORDER BY Name", 3},
    {"GroupBy", "SELECT Code, SUM(Amount), COUNT(*) FROM Sales GROUP BY Code", 2},
    {"Join", "SELECT l.Id, c.Name, l.Amount FROM Lines l INNER JOIN Customers c ON l.CustId = c.Id", 3},
};

struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    sqlite3* Db = nullptr;
    // Per pair: what the rows say, checked against both sides.
    std::vector<TTotals> Expected;
    // The point lookup's keys and what their rows give.
    std::vector<std::int32_t> LookupKeys;
    TTotals LookupExpected;

    TSetup() {
        fs::create_directory(Dir.path() / "db");
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", (Dir.path() / "db").string()});
        CheckSqlite(sqlite3_open((Dir.path() / "peer.db").string().c_str(), &Db), Db);
        Exec(Db, "PRAGMA synchronous=OFF");
        Load();
        // The load freed millions of small blocks; the allocator would
        // sort them out at the first large allocation after it, inside the
        // first timed statement (a second of the first pair's time).
        malloc_trim(0);
    }
    ~TSetup() {
        sqlite3_close(Db);
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    void Run(const char* Sql) { korvex::testing::RunStatement(*Directory, Sql); }

    std::unique_ptr<rezezo::TDataCursor> Cursor(const std::string& Table) {
        auto C = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        C->SetTableName(Table);
        C->OpenCursor();
        return C;
    }

    void Load() {
        const std::vector<TIndexedRow> Sales = korvex::bench::IndexedRows(SalesCount);
        Run("CREATE TABLE Sales (Id INTEGER, Name VARCHAR(16), Code INTEGER, Amount FLOAT, PRIMARY KEY (Id))");
        Run("CREATE INDEX ByCode ON Sales (Code)");
        Run("CREATE TABLE Customers (Id INTEGER, Name VARCHAR(16), PRIMARY KEY (Id))");
        Run("CREATE TABLE Lines (Id INTEGER, CustId INTEGER, Amount FLOAT, PRIMARY KEY (Id))");
        Run("CREATE INDEX ByCustomer ON Lines (CustId)");
        {
            auto C = Cursor("Sales");
            korvex::bench::AppendIndexedRows(*C, *Directory, Sales);
        }
        Exec(Db, "CREATE TABLE Sales(Id INTEGER PRIMARY KEY, Name TEXT, Code INTEGER, Amount REAL)");
        Exec(Db, "CREATE INDEX Sales_Code ON Sales(Code)");
        Exec(Db, "CREATE TABLE Customers(Id INTEGER PRIMARY KEY, Name TEXT)");
        Exec(Db, "CREATE TABLE Lines(Id INTEGER PRIMARY KEY, CustId INTEGER, Amount REAL)");
        Exec(Db, "CREATE INDEX Lines_CustId ON Lines(CustId)");
        Exec(Db, "BEGIN");
        Insert("INSERT INTO Sales VALUES(?, ?, ?, ?)", Sales.size(), [&](sqlite3_stmt* S, std::size_t i) {
            korvex::bench::BindIndexedRow(S, Sales[i]);
        });

        // Customers named by the first Sales names; lines of quarters.
        std::mt19937 Gen(20261218);
        std::vector<std::int32_t> CustIds(LineCount);
        std::vector<double> Amounts(LineCount);
        for (std::uint32_t i = 0; i < LineCount; ++i) {
            CustIds[i] = std::int32_t(1 + Gen() % CustomerCount);
            Amounts[i] = double(Gen() % 400'000) / 4.0;
        }
        {
            auto C = Cursor("Customers");
            auto Record = C->Table()->AllocRecord();
            Directory->StartTransaction(false);
            for (std::uint32_t i = 1; i <= CustomerCount; ++i) {
                const std::int32_t Id = std::int32_t(i);
                C->InitRecord(*Record);
                C->PutField(1, *Record, &Id);
                C->PutField(2, *Record, Sales[i].Name.c_str());
                C->AppendRecord(*Record, false, true, false, false, false);
            }
            Directory->Commit(false, true, false);
        }
        {
            auto C = Cursor("Lines");
            auto Record = C->Table()->AllocRecord();
            Directory->StartTransaction(false);
            for (std::uint32_t i = 0; i < LineCount; ++i) {
                const std::int32_t Id = std::int32_t(i + 1);
                C->InitRecord(*Record);
                C->PutField(1, *Record, &Id);
                C->PutField(2, *Record, &CustIds[i]);
                C->PutField(3, *Record, &Amounts[i]);
                C->AppendRecord(*Record, false, true, false, false, false);
            }
            Directory->Commit(false, true, false);
        }
        Insert("INSERT INTO Customers VALUES(?, ?)", CustomerCount, [&](sqlite3_stmt* S, std::size_t i) {
            sqlite3_bind_int(S, 1, int(i + 1));
            sqlite3_bind_text(S, 2, Sales[i + 1].Name.c_str(), int(Sales[i + 1].Name.size()), SQLITE_STATIC);
        });
        Insert("INSERT INTO Lines VALUES(?, ?, ?)", LineCount, [&](sqlite3_stmt* S, std::size_t i) {
            sqlite3_bind_int(S, 1, int(i + 1));
            sqlite3_bind_int(S, 2, CustIds[i]);
            sqlite3_bind_double(S, 3, Amounts[i]);
        });
        Exec(Db, "COMMIT");

        // What each statement must give, from the rows themselves.
        TTotals Where, All, Join;
        for (const TIndexedRow& R : Sales) {
            All.Rows += 1;
            All.Sum += R.Amount;
            if (R.Code >= 100 && R.Code <= 109) {
                Where.Rows += 1;
                Where.Sum += R.Amount;
            }
        }
        for (double Amount : Amounts) {
            Join.Rows += 1;
            Join.Sum += Amount;
        }
        std::vector<bool> Codes(1000, false);
        for (const TIndexedRow& R : Sales) Codes[std::size_t(R.Code)] = true;
        TTotals Groups{0, All.Sum};
        for (bool Seen : Codes) Groups.Rows += Seen ? 1 : 0;
        Expected = {Where, All, Groups, Join};

        std::vector<double> AmountById(SalesCount + 1);
        for (const TIndexedRow& R : Sales) AmountById[std::size_t(R.Id)] = R.Amount;
        std::mt19937 Keys(20261214);
        for (std::uint32_t i = 0; i < LookupCount; ++i) {
            const auto Id = std::int32_t(1 + Keys() % SalesCount);
            LookupKeys.push_back(Id);
            LookupExpected.Rows += 1;
            LookupExpected.Sum += AmountById[std::size_t(Id)];
        }
    }

    template <class TBind>
    void Insert(const char* Sql, std::size_t Count, TBind&& Bind) {
        sqlite3_stmt* Insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &Insert, nullptr), Db);
        for (std::size_t i = 0; i < Count; ++i) {
            Bind(Insert, i);
            CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

void Check(const char* Side, const TPair& Pair, const TTotals& Got, const TTotals& Want) {
    if (Got == Want) return;
    Abort(std::string(Side) + " " + Pair.Name + ": " + std::to_string(Got.Rows) + " rows summing to " +
          std::to_string(Got.Sum) + ", expected " + std::to_string(Want.Rows) + " summing to " +
          std::to_string(Want.Sum));
}

// Every row of the result read, its columns fetched, one summed.
TTotals ReadOurs(rezezo::TDataCursor& Result, int SumColumn) {
    TTotals Totals;
    auto Record = Result.Table()->AllocRecord();
    Record->SetSize(Result.GetRecordSize());
    std::vector<std::uint8_t> Value(1024);
    const int Columns = Result.GetFieldCount();
    Result.SetToBegin();
    while (Result.GetNextRecord(Record->Data.get()) == 0) {
        for (int k = 1; k <= Columns; ++k) {
            rezezo::TFieldDescriptor* Field = Result.GetFieldDescAt(k);
            if (Field->Hidden()) continue;
            bool IsNull = true;
            Result.GetFieldValue(*Field, *Record, Value.data(), IsNull);
            benchmark::DoNotOptimize(Value.data());
            if (k == SumColumn && !IsNull) {
                double Amount = 0;
                std::memcpy(&Amount, Value.data(), sizeof Amount);
                Totals.Sum += Amount;
            }
        }
        ++Totals.Rows;
    }
    return Totals;
}

TTotals ReadSqlite(sqlite3* Db, const char* Sql, int SumColumn) {
    sqlite3_stmt* Query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &Query, nullptr), Db);
    TTotals Totals;
    while (sqlite3_step(Query) == SQLITE_ROW) {
        for (int k = 0; k < sqlite3_column_count(Query); ++k) benchmark::DoNotOptimize(sqlite3_column_text(Query, k));
        Totals.Sum += sqlite3_column_double(Query, SumColumn - 1);
        ++Totals.Rows;
    }
    sqlite3_finalize(Query);
    return Totals;
}

void BM_Rezezo(benchmark::State& State) {
    TSetup& S = Setup();
    const std::size_t At = std::size_t(State.range(0));
    const TPair& Pair = Pairs[At];
    for (auto _ : State) {
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*S.Directory, Pair.Sql);
        if (!Done.Result) Abort(std::string("no result for ") + Pair.Sql);
        Check("ours", Pair, ReadOurs(*Done.Result, Pair.SumColumn), S.Expected[At]);
    }
    State.SetLabel(Pair.Name);
}

void BM_SQLite(benchmark::State& State) {
    TSetup& S = Setup();
    const std::size_t At = std::size_t(State.range(0));
    const TPair& Pair = Pairs[At];
    for (auto _ : State) Check("SQLite", Pair, ReadSqlite(S.Db, Pair.Sql, Pair.SumColumn), S.Expected[At]);
    State.SetLabel(Pair.Name);
}

const TPair LookupPair = {"PointLookup", LookupSql, 2};

// Prepared once; each key bound and executed as the application does it,
// range(0) 1 asking for a live result.
void BM_RezezoLookup(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::sql::TQueryStatement Statement(*S.Directory);
    Statement.RequestLive = State.range(0) != 0;
    Statement.Prepare(LookupSql);
    for (auto _ : State) {
        TTotals Got;
        for (const std::int32_t Id : S.LookupKeys) {
            const korvex::testing::TBuiltParams Params =
                korvex::testing::BuildStatementParams({korvex::testing::TSqlParam::Integer(Id)});
            rezezo::TDataCursor* Result = nullptr;
            std::string Plan;
            Statement.Execute(Result, Params.View(), false, Plan);
            if (!Result) Abort("no result for the point lookup");
            const TTotals One = ReadOurs(*Result, LookupPair.SumColumn);
            Got.Rows += One.Rows;
            Got.Sum += One.Sum;
        }
        Check("ours", LookupPair, Got, S.LookupExpected);
    }
    State.SetLabel(Statement.RequestLive ? "PointLookupLive" : "PointLookupCanned");
}

void BM_SQLiteLookup(benchmark::State& State) {
    TSetup& S = Setup();
    sqlite3_stmt* Query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(S.Db, LookupSql, -1, &Query, nullptr), S.Db);
    for (auto _ : State) {
        TTotals Got;
        for (const std::int32_t Id : S.LookupKeys) {
            sqlite3_bind_int(Query, 1, Id);
            while (sqlite3_step(Query) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(Query, 0));
                Got.Sum += sqlite3_column_double(Query, 1);
                ++Got.Rows;
            }
            sqlite3_reset(Query);
        }
        Check("SQLite", LookupPair, Got, S.LookupExpected);
    }
    sqlite3_finalize(Query);
    State.SetLabel("PointLookup");
}

}  // namespace

BENCHMARK(BM_RezezoLookup)->Unit(benchmark::kMillisecond)->DenseRange(0, 1)->Iterations(3);
BENCHMARK(BM_SQLiteLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rezezo)->Unit(benchmark::kMillisecond)->DenseRange(0, 3)->Iterations(3);
BENCHMARK(BM_SQLite)->Unit(benchmark::kMillisecond)->DenseRange(0, 3)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    std::vector<korvex::bench::TRatio> Ratios;
    for (std::size_t k = 0; k < std::size(Pairs); ++k)
        Ratios.push_back({Pairs[k].Name, "BM_Rezezo/" + std::to_string(k), "BM_SQLite/" + std::to_string(k)});
    Ratios.push_back({"PointLookupCanned", "BM_RezezoLookup/0", "BM_SQLiteLookup"});
    Ratios.push_back({"PointLookupLive", "BM_RezezoLookup/1", "BM_SQLiteLookup"});
    korvex::bench::WriteRatios(Reporter, "sql_vs_sqlite_bench.json", Ratios);
    benchmark::Shutdown();
    return 0;
}
