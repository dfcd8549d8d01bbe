// Verify and a forced index rebuild of one table of the seeded 100,000 rows
// (a primary index on Id, a second on Naziv, a memo on every 10th row);
// beside them, in the same run, SQLite's PRAGMA integrity_check and REINDEX
// over the same rows with the same index. Each side checks its verdict: a
// verify or check that finds a fault, or a rebuild that loses a row, aborts
// the run. The ratios (ours over SQLite's time) go to
// build/artifacts/verify_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

using korvex::bench::CheckSqlite;
using korvex::bench::Exec;

constexpr std::uint32_t VerifyRows = 100'000;

[[noreturn]] void Fail(const std::string& Why) {
    std::fprintf(stderr, "verify_bench: %s\n", Why.c_str());
    std::abort();
}

// The first column of the first row of Sql.
std::string FirstValue(sqlite3* Db, const char* Sql) {
    sqlite3_stmt* Query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &Query, nullptr), Db);
    CheckSqlite(sqlite3_step(Query), Db, SQLITE_ROW);
    const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Query, 0));
    std::string Value = Text != nullptr ? Text : "";
    sqlite3_finalize(Query);
    return Value;
}

struct TVerifySetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    sqlite3* Peer = nullptr;

    TVerifySetup() {
        const std::vector<korvex::bench::TSeededRow> Rows = korvex::bench::SeededRows(VerifyRows);
        const std::string Db = Dir.path().string() + "/db";
        std::filesystem::create_directory(Db);
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Db});
        korvex::bench::CreateSeededMemoTable(*Directory, "Promet", Rows);
        CheckSqlite(sqlite3_open((Dir.path().string() + "/peer.db").c_str(), &Peer), Peer);
        korvex::bench::CreateSeededMemoPeerTable(Peer, "t");
        korvex::bench::FillSeededMemoPeerTable(Peer, "t", Rows);
    }
    ~TVerifySetup() {
        sqlite3_close(Peer);
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    // One verify or repair of Promet on a fresh exclusive cursor.
    bool Repair(bool VerifyOnly, bool Force) {
        rezezo::TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName("Promet");
        Cursor.Exclusive = true;
        return Cursor.RepairTable(VerifyOnly, false, false, false, Force);
    }
    std::int32_t RecordCount() {
        rezezo::TDataCursor Cursor(*Directory, false);
        Cursor.SetTableName("Promet");
        Cursor.OpenCursor();
        const std::int32_t Count = Cursor.GetRecordCount();
        Cursor.CloseCursor();
        return Count;
    }
};

TVerifySetup& Setup() {
    static TVerifySetup S;
    return S;
}

void BM_Rezezo_Verify(benchmark::State& State) {
    TVerifySetup& S = Setup();
    for (auto _ : State)
        if (!S.Repair(true, false)) Fail("verify found a fault in the sound table");
}

void BM_SQLite_IntegrityCheck(benchmark::State& State) {
    TVerifySetup& S = Setup();
    for (auto _ : State)
        if (FirstValue(S.Peer, "PRAGMA integrity_check") != "ok") Fail("integrity_check found a fault");
}

void BM_Rezezo_RebuildIndexes(benchmark::State& State) {
    TVerifySetup& S = Setup();
    for (auto _ : State)
        if (!S.Repair(false, true)) Fail("a forced rebuild reported a fault");
    if (S.RecordCount() != std::int32_t(VerifyRows)) Fail("the rebuild lost records");
    if (!S.Repair(true, false)) Fail("the rebuilt table does not verify");
}

void BM_SQLite_Reindex(benchmark::State& State) {
    TVerifySetup& S = Setup();
    for (auto _ : State) Exec(S.Peer, "REINDEX");
    if (FirstValue(S.Peer, "SELECT count(*) FROM t") != std::to_string(VerifyRows)) Fail("REINDEX lost rows");
}

}  // namespace

BENCHMARK(BM_Rezezo_Verify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_IntegrityCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_RebuildIndexes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Reindex)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "verify_bench.json",
                               {{"Verify_over_IntegrityCheck", "BM_Rezezo_Verify", "BM_SQLite_IntegrityCheck"},
                                {"RebuildIndexes_over_Reindex", "BM_Rezezo_RebuildIndexes", "BM_SQLite_Reindex"}});
    benchmark::Shutdown();
    return 0;
}
