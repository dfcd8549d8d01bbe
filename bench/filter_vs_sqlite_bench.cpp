// A filter over the 100,000 rows of the indexed-table benchmark, neither of its fields indexed:
// ours activates "Amount > 50.5 AND Code * 2 < 100" on a table, counts the
// set and walks it reading Name and Amount; SQLite, in the same run, counts
// and reads the same rows of a file database with the same WHERE. Each side
// checks its count and its sum of Amount against the rows themselves, and
// the run aborts on a mismatch. The ratio (ours over SQLite's time) goes to
// build/artifacts/filter_vs_sqlite_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/seeded_rows.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/cursor/raw_record_loader_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::Field;
using korvex::bench::TRatioReporter;
using korvex::bench::TIndexedRow;

constexpr std::uint32_t RowCount = 100'000;
constexpr char FilterText[] = "Amount > 50.5 AND Code * 2 < 100";
constexpr char SqliteWhere[] = " FROM promet WHERE amount > 50.5 AND code * 2 < 100";
constexpr int FieldId = 1, FieldName = 2, FieldAmount = 3, FieldCode = 4;

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "filter_vs_sqlite_bench: %s\n", Why.c_str());
    std::abort();
}

// SQLite's time for one count and walk, for our side's ratio counter.
double SqliteSeconds = 0;

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// The sums are kept in cents so that they compare exactly.
std::int64_t Cents(double Amount) { return std::llround(Amount * 100.0); }

struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    std::unique_ptr<rezezo::TDataCursor> Cursor;
    rezezo::TFilter* Filter = nullptr;
    sqlite3* Peer = nullptr;
    // What the filter selects, computed from the rows themselves.
    std::int64_t Count = 0;
    std::int64_t Sum = 0;

    std::string Db() const { return Dir.path().string() + "/db"; }

    TSetup() {
        const std::vector<TIndexedRow> Rows = korvex::bench::IndexedRows(RowCount);
        for (const TIndexedRow& Row : Rows)
            if (Row.Amount > 50.5 && Row.Code * 2 < 100) {
                ++Count;
                Sum += Cents(Row.Amount);
            }
        fs::create_directory(Db());
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Db()});
        // Only the default primary index: neither Amount nor Code is indexed.
        rezezo::TTableDefinition Definition;
        Definition.LocaleID = 1060;
        Definition.Fields = {Field(FieldId, "Id", rezezo::TypeInteger),
                             Field(FieldName, "Name", rezezo::TypeString, korvex::bench::IndexedRowNameLength),
                             Field(FieldAmount, "Amount", rezezo::TypeFloat),
                             Field(FieldCode, "Code", rezezo::TypeInteger)};
        {
            rezezo::TDataCursor Loading(*Directory, false);
            Loading.SetTableName("Promet");
            Loading.Exclusive = true;
            Loading.CreateTable(Definition);
            Loading.OpenCursor();
            korvex::testing::RawRecordLoader Loader(Loading);
            for (const TIndexedRow& Row : Rows) {
                std::vector<std::uint8_t> Image = Loader.NewImage();
                const double Amount = Row.Amount;
                Loader.SetInteger(Image, FieldId, Row.Id);
                Loader.SetString(Image, FieldName, Row.Name);
                Loader.SetField(Image, FieldAmount, &Amount, sizeof Amount);
                Loader.SetInteger(Image, FieldCode, Row.Code);
                Loader.Append(Image, true);
            }
            Loading.FlushBuffers(true, false, true, true, true);
        }
        Cursor = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        Cursor->SetTableName("Promet");
        Cursor->OpenCursor();
        Filter = Cursor->AddFilter(nullptr, FilterText, nullptr, true, nullptr, false, true, false, false);

        CheckSqlite(sqlite3_open((Dir.path() / "peer.db").c_str(), &Peer), Peer);
        Exec(Peer, "CREATE TABLE promet(id INTEGER PRIMARY KEY, name TEXT, amount REAL, code INTEGER)");
        Exec(Peer, "BEGIN");
        sqlite3_stmt* Insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Peer, "INSERT INTO promet VALUES(?, ?, ?, ?)", -1, &Insert, nullptr), Peer);
        for (const TIndexedRow& Row : Rows) {
            sqlite3_bind_int(Insert, 1, Row.Id);
            sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_double(Insert, 3, Row.Amount);
            sqlite3_bind_int(Insert, 4, Row.Code);
            CheckSqlite(sqlite3_step(Insert), Peer, SQLITE_DONE);
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
        Exec(Peer, "COMMIT");
    }
    ~TSetup() {
        sqlite3_close(Peer);
        Cursor.reset();
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }
    void Check(const char* Side, std::int64_t SeenCount, std::int64_t Listed, std::int64_t SeenSum) const {
        if (SeenCount != Count || Listed != Count || SeenSum != Sum)
            Abort(std::string(Side) + ": " + std::to_string(SeenCount) + " counted, " + std::to_string(Listed) +
                  " read, sum " + std::to_string(SeenSum) + "; the rows give " + std::to_string(Count) +
                  " and sum " + std::to_string(Sum));
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

void BM_Rezezo_Filter(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::TDataCursor& C = *S.Cursor;
    auto Record = C.Table()->AllocRecord();
    Record->SetSize(C.GetRecordSize());
    char Name[korvex::bench::IndexedRowNameLength + 1];
    double Seconds = 0;
    for (auto _ : State) {
        const auto Start = Clock::now();
        C.ActivateFilter(S.Filter);
        const std::int64_t Counted = C.GetRecordCount();
        std::int64_t Listed = 0, Sum = 0;
        C.SetToBegin();
        while (C.GetNextRecord(Record->Data.get()) == 0) {
            bool NameNull = false, AmountNull = false;
            double Amount = 0;
            C.GetField(FieldName, *Record, Name, NameNull);
            C.GetField(FieldAmount, *Record, &Amount, AmountNull);
            benchmark::DoNotOptimize(Name);
            ++Listed;
            Sum += Cents(Amount);
        }
        Seconds += SecondsSince(Start);
        State.PauseTiming();
        C.DeactivateFilter(S.Filter);
        S.Check("ours", Counted, Listed, Sum);
        State.ResumeTiming();
    }
    if (SqliteSeconds > 0 && State.iterations() > 0)
        State.counters["ours_over_sqlite"] = Seconds / double(State.iterations()) / SqliteSeconds;
}

void BM_SQLite_Filter(benchmark::State& State) {
    TSetup& S = Setup();
    sqlite3_stmt* CountQuery = nullptr;
    sqlite3_stmt* RowsQuery = nullptr;
    CheckSqlite(sqlite3_prepare_v2(S.Peer, (std::string("SELECT count(*)") + SqliteWhere).c_str(), -1, &CountQuery,
                                   nullptr),
                S.Peer);
    CheckSqlite(sqlite3_prepare_v2(S.Peer, (std::string("SELECT name, amount") + SqliteWhere).c_str(), -1,
                                   &RowsQuery, nullptr),
                S.Peer);
    double Seconds = 0;
    for (auto _ : State) {
        const auto Start = Clock::now();
        CheckSqlite(sqlite3_step(CountQuery), S.Peer, SQLITE_ROW);
        const std::int64_t Counted = sqlite3_column_int64(CountQuery, 0);
        sqlite3_reset(CountQuery);
        std::int64_t Listed = 0, Sum = 0;
        int Step = SQLITE_ROW;
        while ((Step = sqlite3_step(RowsQuery)) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(RowsQuery, 0));
            ++Listed;
            Sum += Cents(sqlite3_column_double(RowsQuery, 1));
        }
        CheckSqlite(Step, S.Peer, SQLITE_DONE);
        sqlite3_reset(RowsQuery);
        Seconds += SecondsSince(Start);
        State.PauseTiming();
        S.Check("SQLite", Counted, Listed, Sum);
        State.ResumeTiming();
    }
    sqlite3_finalize(CountQuery);
    sqlite3_finalize(RowsQuery);
    if (State.iterations() > 0) SqliteSeconds = Seconds / double(State.iterations());
}

}  // namespace

BENCHMARK(BM_SQLite_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_Filter)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter Reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&Reporter);
    } catch (const rezezo::EREZEZOEngineError& Error) {
        Abort("engine error " + std::to_string(Error.ErrorCode));
    }
    std::ofstream Out(korvex::bench::ArtifactsFolder() / "filter_vs_sqlite_bench.json");
    Out << "{\n";
    const std::string Ours = "BM_Rezezo_Filter", Peer = "BM_SQLite_Filter";
    if (Reporter.Times.count(Ours) && Reporter.Times.count(Peer))
        Out << "  \"filter_ours_over_sqlite\": " << Reporter.Times[Ours] / Reporter.Times[Peer] << "\n";
    Out << "}\n";
    benchmark::Shutdown();
    return 0;
}
