// A forward scan of the 100,000 indexed rows in name order, three ways in
// the same run:
//   - ReadNextRecordBlock of 200 records at a time, as the server answers a
//     client's block read;
//   - GetNextRecord, one record at a time;
//   - SQLite stepping SELECT name, amount ... ORDER BY name over its name
//     index (the plan is checked to walk the index, not sort).
// Each side counts the rows and sums their amounts and the run aborts on a
// mismatch, so a scan that skips or repeats records cannot pass as fast. The
// times, the records per second and the ratios are printed and written to
// build/artifacts/record_block_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/records/record_blocks.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::TIndexedRow;

constexpr std::uint32_t RowCount = 100'000;
constexpr std::int32_t BlockSize = 200;
// Field numbers count from 1, so fAmount is 4; the setup uses it to look up the amount's field
// descriptor.
enum : std::int16_t { fId = 1, fName, fCode, fAmount };

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "record_block_bench: %s\n", Why.c_str());
    std::abort();
}

// The doubles are compared exactly, with no tolerance, so a rounding difference alone would abort
// the run. The message is built only on a mismatch, which keeps the check cheap inside the timed
// loops.
void CheckTotals(const char* Side, std::uint64_t Count, double Total, double Sum) {
    if (Count != RowCount || Total != Sum)
        Abort(std::string(Side) + ": " + std::to_string(Count) + " rows summing " + std::to_string(Total) +
              ", expected " + std::to_string(RowCount) + " summing " + std::to_string(Sum));
}

struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    std::unique_ptr<rezezo::TDataCursor> Cursor;
    sqlite3* Peer = nullptr;
    std::vector<TIndexedRow> Rows = korvex::bench::IndexedRows(RowCount);
    // Members are initialised in the order declared, so Rows must stay above Sum, which is
    // computed from it.
    double Sum = korvex::bench::SumOfAmount(Rows);
    std::size_t AmountAt = 0;  // the amount's null byte in a record

    TSetup() {
        fs::create_directory(Dir.path() / "db");
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", (Dir.path() / "db").string()});
        Cursor = korvex::bench::CreateIndexedRowTable(*Directory, "Promet", Rows);
        // Selects the index that the scans on this shared cursor follow; neither scan sets it
        // again.
        Cursor->SetIndexName("PoImenu");
        AmountAt = Cursor->GetFieldDesc(fAmount)->NullOffset();

        CheckSqlite(sqlite3_open((Dir.path() / "peer.db").string().c_str(), &Peer), Peer);
        // Only the loading of the peer table gains from this, since the timed query just reads.
        Exec(Peer, "PRAGMA synchronous=OFF");
        korvex::bench::CreateIndexedRowPeerTable(Peer);
        korvex::bench::InsertIndexedRows(Peer, Rows);
    }
    // The cursor is reset by hand because members are destroyed only after this body has run, when
    // the session is already freed and the engine stopped. Dir is declared first and so goes last,
    // after both databases are closed.
    ~TSetup() {
        sqlite3_close(Peer);
        Cursor.reset();
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }
    double AmountOf(const std::uint8_t* Record) const { return korvex::bench::IndexedRowAmount(Record, AmountAt); }
};

// Built on the first call and then shared by the benchmarks. Each of ours calls it before its
// timed loop, so creating and filling the tables is not measured.
TSetup& Setup() {
    static TSetup S;
    return S;
}

void BM_Rezezo_BlockScan(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::TDataCursor& C = *S.Cursor;
    const std::size_t RecordSize = C.GetRecordSize();
    // Room for 200 records and 200 keys, allocated once and reused: the record in slot n starts at
    // byte n * RecordSize, so slot 3 starts at 3 * RecordSize.
    std::vector<std::uint8_t> Records(BlockSize * RecordSize), Bookmarks(BlockSize * C.KeyLength());
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        // The cursor is shared and the previous scan left it at the end, so each iteration must
        // rewind it first.
        C.SetToBegin();
        rezezo::TErrorCode Code = rezezo::REZEZO_NONE;
        while (Code == rezezo::REZEZO_NONE) {
            rezezo::TRecordSlots Slots{Records, Bookmarks, BlockSize};
            Code = C.ReadNextRecordBlock(Slots);
            // The slots are summed before the loop tests Code, so records delivered together with
            // the code that ends the scan still count. The next call reuses the same buffers, so
            // this cannot wait until later.
            for (std::int32_t Slot = 0; Slot < Slots.Count; ++Slot) Total += S.AmountOf(&Records[Slot * RecordSize]);
            Count += std::uint64_t(Slots.Count);
        }
        // The loop stops on any code but REZEZO_NONE; only the end of the table is a valid reason,
        // and anything else aborts with its number.
        if (Code != rezezo::REZEZO_EOF) Abort("ours, blocks: the scan ended with " + std::to_string(Code));
        CheckTotals("ours, blocks", Count, Total, S.Sum);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_Rezezo_RecordScan(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::TDataCursor& C = *S.Cursor;
    std::vector<std::uint8_t> Record(C.GetRecordSize());
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        C.SetToBegin();
        // Any code but REZEZO_NONE ends this loop, an error included. A scan cut short that way is
        // caught by CheckTotals, because its count falls below RowCount.
        while (C.GetNextRecord(Record.data()) == rezezo::REZEZO_NONE) {
            Total += S.AmountOf(Record.data());
            ++Count;
        }
        CheckTotals("ours, records", Count, Total, S.Sum);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_SQLite_Scan(benchmark::State& State) {
    TSetup& S = Setup();
    // SQLite's count and total go through the same check against the same Sum as our two scans.
    korvex::bench::ScanIndexedRowsByName(State, S.Peer, RowCount, [&](std::uint64_t Count, double Total) {
        CheckTotals("SQLite", Count, Total, S.Sum);
    });
}

}  // namespace

// The unit matters beyond display: the reporter keeps times in the run's unit, and main takes them
// as milliseconds.
BENCHMARK(BM_Rezezo_BlockScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_RecordScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Scan)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // A run left out by the command line's filter has no time and is skipped. The rate divides the
    // rows by seconds: 50 ms gives 100,000 / 0.05 = 2,000,000 records/s.
    for (const char* Run : {"BM_Rezezo_BlockScan", "BM_Rezezo_RecordScan", "BM_SQLite_Scan"})
        if (const double* Ms = Reporter.Find(Run)) std::printf("%s: %.0f records/s\n", Run, RowCount / (*Ms / 1000.0));
    // The side names become JSON keys, such as "blocks_of_200_over_one_at_a_time"; a ratio below 1
    // means the first side was faster. The 200 is plain text here and does not follow BlockSize.
    korvex::bench::WriteRatios(Reporter, "record_block_bench.json",
                               {{"BlockScanOverRecordScan", "BM_Rezezo_BlockScan", "BM_Rezezo_RecordScan",
                                 "blocks of 200", "one at a time"},
                                {"BlockScan", "BM_Rezezo_BlockScan", "BM_SQLite_Scan", "blocks of 200", "SQLite"},
                                {"RecordScan", "BM_Rezezo_RecordScan", "BM_SQLite_Scan", "one at a time", "SQLite"}});
    benchmark::Shutdown();
    return 0;
}
