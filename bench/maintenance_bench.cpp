// Optimise and copy of one table of the seeded 100,000 rows (a primary
// index on Id, a second on Naziv, a memo on every 10th row); beside them,
// in the same run, SQLite's VACUUM of the same rows and INSERT INTO t2
// SELECT * FROM t with the same indexes on t2. Each side checks its result
// by the row count, and the run aborts on a mismatch. The ratios (ours over
// SQLite's time) go to build/artifacts/maintenance_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "engine/cursor/data_cursor.h"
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

}  // namespace

BENCHMARK(BM_Rezezo_Optimize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Vacuum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_InsertSelect)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "maintenance_bench.json",
                               {{"Optimize_over_Vacuum", "BM_Rezezo_Optimize", "BM_SQLite_Vacuum"},
                                {"Copy_over_InsertSelect", "BM_Rezezo_Copy", "BM_SQLite_InsertSelect"}});
    benchmark::Shutdown();
    return 0;
}
