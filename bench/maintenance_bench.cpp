// Optimise and copy of one table of the seeded 100,000 rows (a primary
// index on Id, a second on Naziv, a memo on every 10th row); beside them,
// in the same run, SQLite's VACUUM of the same rows and INSERT INTO t2
// SELECT * FROM t with the same indexes on t2. Each side checks its result
// by the row count, and the run aborts on a mismatch.
//
// Then the cost of crash safety: the reindex, optimise and alter (a field
// added and dropped again; an index added and dropped again) of the same
// table, each timed both ways in one run, alternately: "beside", the
// product's work, which writes the new files beside the old, flushes them
// and moves them over the old whole; and "in place", the work as it ran
// before (BenchmarkWorksInPlace): the same records and pages written, but
// into the table's own files or a temporary table renamed over it, with
// no flush, no marker, no rename over. After each run the table must hold
// every row and verify clean.
//
// The ratios go to build/artifacts/maintenance_bench.json (ours over
// SQLite's) and maintenance_replacement.json (beside over in place: the
// median of the rounds' ratios, wall and CPU).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/seeded_memo_table.h"
#include "bench/seeded_rows.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::TSeededRow;

constexpr std::uint32_t RowCount = 100'000;

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "maintenance_bench: %s\n", Why.c_str());
    std::abort();
}

using korvex::bench::CheckSqlite;
using korvex::bench::Exec;

std::int64_t Count(sqlite3* Db, const char* Table) {
    sqlite3_stmt* Query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, (std::string("SELECT count(*) FROM ") + Table).c_str(), -1, &Query, nullptr),
                Db);
    CheckSqlite(sqlite3_step(Query), Db, SQLITE_ROW);
    const std::int64_t N = sqlite3_column_int64(Query, 0);
    sqlite3_finalize(Query);
    return N;
}

std::unique_ptr<rezezo::TDataCursor> NewCursor(rezezo::TDataDirectory& Directory, const char* Name, bool Exclusive) {
    auto Cursor = std::make_unique<rezezo::TDataCursor>(Directory, false);
    Cursor->SetTableName(Name);
    Cursor->Exclusive = Exclusive;
    return Cursor;
}

struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    sqlite3* Peer = nullptr;

    std::string Db() const { return Dir.path().string() + "/db"; }

    TSetup() {
        const std::vector<TSeededRow> Rows = korvex::bench::SeededRows(RowCount);
        fs::create_directory(Db());
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        // The in-place alter builds its new table in the private folder.
        fs::create_directory(Dir.path() / "private");
        Session->SetPrivateDir((Dir.path() / "private").string());
        Directory = Session->OpenDataDirectory({"Baza", Db()});
        korvex::bench::CreateSeededMemoTable(*Directory, "Promet", Rows);

        CheckSqlite(sqlite3_open((Dir.path().string() + "/peer.db").c_str(), &Peer), Peer);
        for (const char* Table : {"t", "t2"}) korvex::bench::CreateSeededMemoPeerTable(Peer, Table);
        korvex::bench::FillSeededMemoPeerTable(Peer, "t", Rows);
    }
    ~TSetup() {
        sqlite3_close(Peer);
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

void BM_Rezezo_Optimize(benchmark::State& State) {
    TSetup& S = Setup();
    for (auto _ : State) {
        auto Cursor = NewCursor(*S.Directory, "Promet", true);
        if (Cursor->OptimizeTable("PoNazivu", true, false) != RowCount) Abort("optimise wrote another count");
    }
}

void BM_SQLite_Vacuum(benchmark::State& State) {
    TSetup& S = Setup();
    for (auto _ : State) Exec(S.Peer, "VACUUM");
    if (Count(S.Peer, "t") != RowCount) Abort("VACUUM lost rows");
}

void BM_Rezezo_Copy(benchmark::State& State) {
    TSetup& S = Setup();
    auto Source = NewCursor(*S.Directory, "Promet", false);
    Source->OpenCursor();
    for (auto _ : State) Source->CopyTable("", "Kopija", true, false);
    Source->CloseCursor();
    auto Copy = NewCursor(*S.Directory, "Kopija", false);
    Copy->OpenCursor();
    if (Copy->GetRecordCount() != std::int32_t(RowCount)) Abort("the copy differs");
}

void BM_SQLite_InsertSelect(benchmark::State& State) {
    TSetup& S = Setup();
    for (auto _ : State) {
        State.PauseTiming();
        Exec(S.Peer, "DELETE FROM t2");
        State.ResumeTiming();
        Exec(S.Peer, "INSERT INTO t2 SELECT * FROM t");
    }
    if (Count(S.Peer, "t2") != RowCount) Abort("INSERT SELECT differs");
}

// ---- Beside over in place ----

constexpr int WayRounds = 9;

// One operation's rounds, in milliseconds: each round has one run each
// way, side by side.
struct TWayRounds {
    std::vector<double> BesideWall, InPlaceWall, BesideCpu, InPlaceCpu;
};
// By operation, in the order run.
std::vector<std::pair<std::string, TWayRounds>> WayResults;

double CpuMilliseconds() {
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return double(Now.tv_sec) * 1e3 + double(Now.tv_nsec) / 1e6;
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const std::size_t n = Values.size();
    return n == 0 ? 0 : n % 2 == 1 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// The median of the rounds' ratios beside over in place: a drift of the
// machine's load between rounds falls on both sides of each ratio.
double PairedRatio(const std::vector<double>& Beside, const std::vector<double>& InPlace) {
    std::vector<double> Ratios;
    for (std::size_t i = 0; i < Beside.size() && i < InPlace.size(); ++i) Ratios.push_back(Beside[i] / InPlace[i]);
    return Median(Ratios);
}

const char* WayName(bool InPlace) { return InPlace ? "in place" : "beside"; }

// Promet sound and whole after a run: every row there, and the engine's
// verify clean.
void CheckPromet(TSetup& S, const std::string& After) {
    auto Cursor = NewCursor(*S.Directory, "Promet", false);
    Cursor->OpenCursor();
    const std::int32_t Count = Cursor->GetRecordCount();
    Cursor->CloseCursor();
    if (Count != std::int32_t(RowCount)) Abort(After + " left " + std::to_string(Count) + " rows");
    if (!NewCursor(*S.Directory, "Promet", true)->RepairTable(true, false, false, false, false))
        Abort(After + " left a table that does not verify");
}

// Run timed WayRounds times each way, the order turned every round (in
// place, beside; beside, in place; ...) so that a drift of the load falls
// on both ways alike.
void TimeBothWays(benchmark::State& State, const std::string& Operation, const std::function<void(TSetup&)>& Run) {
    TSetup& S = Setup();
    TWayRounds Rounds;
    for (auto _ : State) {
        for (int Round = 0; Round < WayRounds; ++Round)
            for (int k = 0; k < 2; ++k) {
                const bool InPlace = (Round + k) % 2 == 0;
                rezezo::BenchmarkWorksInPlace = InPlace;
                const auto Wall0 = std::chrono::steady_clock::now();
                const double Cpu0 = CpuMilliseconds();
                Run(S);
                const double Cpu = CpuMilliseconds() - Cpu0;
                const double Wall = korvex::bench::Milliseconds(std::chrono::steady_clock::now() - Wall0);
                rezezo::BenchmarkWorksInPlace = false;
                (InPlace ? Rounds.InPlaceWall : Rounds.BesideWall).push_back(Wall);
                (InPlace ? Rounds.InPlaceCpu : Rounds.BesideCpu).push_back(Cpu);
                State.PauseTiming();
                CheckPromet(S, Operation + " " + WayName(InPlace));
                State.ResumeTiming();
            }
    }
    State.counters["beside_ms"] = Median(Rounds.BesideWall);
    State.counters["in_place_ms"] = Median(Rounds.InPlaceWall);
    State.counters["wall_ratio"] = PairedRatio(Rounds.BesideWall, Rounds.InPlaceWall);
    State.counters["cpu_ratio"] = PairedRatio(Rounds.BesideCpu, Rounds.InPlaceCpu);
    WayResults.emplace_back(Operation, std::move(Rounds));
}

// The ways' medians and ratios, printed and written as JSON to File in the
// artifacts folder.
void WriteWayRatios(const std::string& File) {
    std::ofstream Out(korvex::bench::ArtifactsFolder() / File);
    Out << "{\n";
    for (std::size_t i = 0; i < WayResults.size(); ++i) {
        const auto& [Name, R] = WayResults[i];
        const double Wall = PairedRatio(R.BesideWall, R.InPlaceWall), Cpu = PairedRatio(R.BesideCpu, R.InPlaceCpu);
        std::printf("%s beside over in place: wall %.2f (%.1f ms over %.1f ms), cpu %.2f (%.1f ms over %.1f ms)\n",
                    Name.c_str(), Wall, Median(R.BesideWall), Median(R.InPlaceWall), Cpu, Median(R.BesideCpu),
                    Median(R.InPlaceCpu));
        Out << "  \"" << Name << "\": {\"beside_ms\": " << Median(R.BesideWall)
            << ", \"in_place_ms\": " << Median(R.InPlaceWall) << ", \"beside_cpu_ms\": " << Median(R.BesideCpu)
            << ", \"in_place_cpu_ms\": " << Median(R.InPlaceCpu) << ", \"wall_beside_over_in_place\": " << Wall
            << ", \"cpu_beside_over_in_place\": " << Cpu << "}" << (i + 1 < WayResults.size() ? ",\n" : "\n");
    }
    Out << "}\n";
}

rezezo::TTableDefinition PrometDefinition(TSetup& S) {
    auto Cursor = NewCursor(*S.Directory, "Promet", true);
    Cursor->OpenCursor();
    rezezo::TTableDefinition Definition;
    std::vector<int> Fields;
    rezezo::CaptureTableDefinition(*Cursor, true, true, Definition, Fields);
    Cursor->CloseCursor();
    return Definition;
}

void AlterPromet(TSetup& S, const std::function<void(rezezo::TTableDefinition&)>& Change) {
    rezezo::TTableDefinition Definition = PrometDefinition(S);
    Change(Definition);
    NewCursor(*S.Directory, "Promet", true)->AlterTable(Definition, true, false, false);
}

void BM_Reindex(benchmark::State& State) {
    TimeBothWays(State, "Reindex", [](TSetup& S) {
        if (!NewCursor(*S.Directory, "Promet", true)->RepairTable(false, false, false, false, true))
            Abort("a forced rebuild reported a fault");
    });
}

void BM_Optimize(benchmark::State& State) {
    TimeBothWays(State, "Optimize", [](TSetup& S) {
        if (NewCursor(*S.Directory, "Promet", true)->OptimizeTable("PoNazivu", true, false) != RowCount)
            Abort("optimise wrote another count");
    });
}

// A field added, then dropped: two restructures, each copying every record.
void BM_AlterField(benchmark::State& State) {
    TimeBothWays(State, "AlterField", [](TSetup& S) {
        AlterPromet(S, [](rezezo::TTableDefinition& D) {
            D.Fields.push_back(korvex::bench::Field(6, "Cena", rezezo::TypeInteger));
        });
        if (PrometDefinition(S).Fields.size() != 6) Abort("the field was not added");
        AlterPromet(S, [](rezezo::TTableDefinition& D) { D.Fields.pop_back(); });
        if (PrometDefinition(S).Fields.size() != 5) Abort("the field was not dropped");
    });
}

// An index added, then dropped: two rebuilds of the index file alone.
void BM_AlterIndex(benchmark::State& State) {
    TimeBothWays(State, "AlterIndex", [](TSetup& S) {
        AlterPromet(S, [](rezezo::TTableDefinition& D) {
            D.Indexes[2] = korvex::bench::KeyIndex("PoKolicini", {4}, false);
            D.IndexCount = 2;
        });
        if (PrometDefinition(S).IndexCount != 2) Abort("the index was not added");
        AlterPromet(S, [](rezezo::TTableDefinition& D) { D.IndexCount = 1; });
        if (PrometDefinition(S).IndexCount != 1) Abort("the index was not dropped");
    });
}

}  // namespace

BENCHMARK(BM_Rezezo_Optimize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Vacuum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_InsertSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reindex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Optimize)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AlterField)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AlterIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "maintenance_bench.json",
                               {{"Optimize_over_Vacuum", "BM_Rezezo_Optimize", "BM_SQLite_Vacuum"},
                                {"Copy_over_InsertSelect", "BM_Rezezo_Copy", "BM_SQLite_InsertSelect"}});
    WriteWayRatios("maintenance_replacement.json");
    benchmark::Shutdown();
    return 0;
}
