// The table engine beside SQLite on the same 100,000 seeded rows (an id in
// shuffled order, a unique 16-character name, a code and an amount), each
// with a primary key on the id and indexes on the name and the code:
//   - bulk insert from empty files in one transaction, committed without
//     an operating-system flush (SQLite: one BEGIN ... COMMIT with
//     synchronous off, its journal and cache as they come);
//   - 10,000 point lookups of random ids reading name and amount;
//   - a scan of every row in name order reading name and amount.
// Every pair checks the row count and the sum of the amounts on both sides
// and aborts on a mismatch. The times and the ratios ours/SQLite are
// printed and written to build/artifacts/storage_vs_sqlite_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/seeded_rows.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::TIndexedRow;

// Runs three workloads in pairs over one shared TSetup, which holds the rows, the expected totals
// and the names of the last table and database filled. The insert benchmarks write a new table or
// file per iteration and leave the last one in OurTable and PeerFile; lookups and scans read
// those, and EnsureLoaded fills them when the inserts were filtered out. Expected sums come from
// the rows in memory, so each side is checked against the source and not against the other. All
// results pass through CheckTotals, which aborts on any difference.
constexpr std::uint32_t RowCount = 100'000;
constexpr std::uint32_t LookupCount = 10'000;
// Field numbers as GetField and PutField take them, counted from 1, so fName is 2 and fAmount 4.
// They have to agree with the table that IndexedRowDefinition describes.
enum : int { fId = 1, fName, fCode, fAmount };

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "storage_vs_sqlite_bench: %s\n", Why.c_str());
    std::abort();
}

using korvex::bench::CheckSqlite;
using korvex::bench::Exec;

// The sums are compared exactly although insertion, key and name order add the amounts in
// different sequences. That works for amounts that add without rounding, such as 0.25 + 0.5, while
// with tenths the order can change the last bit: (0.1 + 0.2) + 0.3 differs from 0.1 + (0.2 + 0.3).
// Changed row data must keep to this.
void CheckTotals(const char* Side, const char* Pair, std::uint64_t Count, double Sum, std::uint64_t WantCount,
                 double WantSum) {
    if (Count != WantCount || Sum != WantSum)
        Abort(std::string(Side) + " " + Pair + ": " + std::to_string(Count) + " rows summing to " +
              std::to_string(Sum) + ", expected " + std::to_string(WantCount) + " summing to " +
              std::to_string(WantSum));
}

// Member order matters: Sum is computed from Rows and must be declared after it, and Dir comes
// before Installed so that the folder is removed only after the engine object is gone.
struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    std::vector<TIndexedRow> Rows = korvex::bench::IndexedRows(RowCount);
    double Sum = korvex::bench::SumOfAmount(Rows);
    std::vector<std::int32_t> Lookups;  // the same random ids for both sides
    double LookupSum = 0;
    int Generation = 0;  // each insert run writes a new table and database
    // Empty until a table or file has been filled and checked, which is what EnsureLoaded tests.
    std::string OurTable, PeerFile;

    TSetup() {
        // The fixed seed gives the same ids in every run. 1 + Gen() % 100,000 lies in 1 to
        // 100,000, and ids may repeat.
        std::mt19937 Gen(10'000);
        for (std::uint32_t n = 0; n < LookupCount; ++n) Lookups.push_back(std::int32_t(1 + Gen() % RowCount));
        // Indexed directly by id, hence one slot more than there are rows; slot 0 stays unused.
        std::vector<double> ById(RowCount + 1);
        for (const TIndexedRow& R : Rows) ById[std::size_t(R.Id)] = R.Amount;
        // An id drawn twice adds its amount twice, just as the lookup loops do.
        for (const std::int32_t Id : Lookups) LookupSum += ById[std::size_t(Id)];
        fs::create_directory(Dir.path() / "db");
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", (Dir.path() / "db").string()});
    }
    ~TSetup() {
        // The session came from the engine, so it is given back before the engine stops.
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    std::unique_ptr<rezezo::TDataCursor> Cursor(const std::string& Table) {
        auto C = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        C->SetTableName(Table);
        C->OpenCursor();
        return C;
    }

    // A new empty table; what the insert does not time.
    std::string NewTable() {
        // Tables and database files share the counter, so no name is used twice: after Promet1 to
        // Promet3 the next file is peer4.db.
        const std::string Name = "Promet" + std::to_string(++Generation);
        rezezo::TTableDefinition D = korvex::bench::IndexedRowDefinition();
        rezezo::TDataCursor Creator(*Directory, false);
        Creator.SetTableName(Name);
        Creator.Exclusive = true;
        Creator.CreateTable(D);
        return Name;
    }

    // Opening the cursor falls inside the measured time, as opening and closing the database does
    // in InsertSqlite.
    void InsertOurs(const std::string& Table) {
        auto C = Cursor(Table);
        korvex::bench::AppendIndexedRows(*C, *Directory, Rows);
    }

    // Every row of Table in primary-key order: the count and the sum.
    void CheckOurTable(const std::string& Table) {
        auto C = Cursor(Table);
        auto Record = C->Table()->AllocRecord();
        std::uint64_t Count = 0;
        double Total = 0;
        C->SetToBegin();
        // Any non-zero result ends the loop, a failure included; the count then falls short and
        // CheckTotals aborts.
        while (C->GetNextRecord(Record->Data.get()) == 0) {
            ++Count;
            Total += AmountOf(*C, *Record);
        }
        CheckTotals("ours", "insert", Count, Total, RowCount, Sum);
    }

    // Amount starts at 0, so a row for which GetField writes nothing adds nothing to the sum.
    static double AmountOf(rezezo::TDataCursor& C, const rezezo::TRecord& Record) {
        double Amount = 0;
        bool IsNull = true;
        C.GetField(fAmount, Record, &Amount, IsNull);
        return Amount;
    }

    std::string NewDatabase() {
        const std::string File = (Dir.path() / ("peer" + std::to_string(++Generation) + ".db")).string();
        sqlite3* Db = Open(File);
        korvex::bench::CreateIndexedRowPeerTable(Db);
        // Closed again so that the timed insert opens the file itself.
        sqlite3_close(Db);
        return File;
    }

    // SQLite keeps the synchronous setting per connection and not in the file, so every connection
    // has to be opened through here. The caller closes the handle.
    static sqlite3* Open(const std::string& File) {
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(File.c_str(), &Db), Db);
        // Our default: no operating-system flush.
        Exec(Db, "PRAGMA synchronous=OFF");
        return Db;
    }

    void InsertSqlite(const std::string& File) {
        sqlite3* Db = Open(File);
        korvex::bench::InsertIndexedRows(Db, Rows);
        sqlite3_close(Db);
    }

    void CheckSqliteDatabase(const std::string& File) {
        sqlite3* Db = Open(File);
        sqlite3_stmt* Query = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "SELECT count(*), sum(amount) FROM t", -1, &Query, nullptr), Db);
        // An aggregate without GROUP BY yields exactly one row, even over an empty table, so
        // anything but SQLITE_ROW is a failure.
        CheckSqlite(sqlite3_step(Query), Db, SQLITE_ROW);
        CheckTotals("SQLite", "insert", std::uint64_t(sqlite3_column_int64(Query, 0)), sqlite3_column_double(Query, 1),
                    RowCount, Sum);
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // one.
        sqlite3_finalize(Query);
        sqlite3_close(Db);
    }

    // The tables the lookups and the scan read: the last ones inserted.
    void EnsureLoaded() {
        // Each side is loaded separately, so a filter that picks only one insert benchmark still
        // leaves both sides filled. The callers do this before their timed loops.
        if (OurTable.empty()) {
            OurTable = NewTable();
            InsertOurs(OurTable);
            CheckOurTable(OurTable);
        }
        if (PeerFile.empty()) {
            PeerFile = NewDatabase();
            InsertSqlite(PeerFile);
            CheckSqliteDatabase(PeerFile);
        }
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

void BM_Rezezo_BulkInsert(benchmark::State& State) {
    TSetup& S = Setup();
    std::string Table;
    for (auto _ : State) {
        State.PauseTiming();
        Table = S.NewTable();
        State.ResumeTiming();
        S.InsertOurs(Table);
    }
    // Checked after the loop, outside the measured time, and only for the last table. Its name is
    // handed on to the lookups and the scan once the check has passed.
    S.CheckOurTable(Table);
    S.OurTable = Table;
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_SQLite_BulkInsert(benchmark::State& State) {
    TSetup& S = Setup();
    std::string File;
    for (auto _ : State) {
        State.PauseTiming();
        // Creating the file with its table and indexes is left out of the time, as NewTable is on
        // the other side.
        File = S.NewDatabase();
        State.ResumeTiming();
        S.InsertSqlite(File);
    }
    S.CheckSqliteDatabase(File);
    S.PeerFile = File;
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_Rezezo_PointLookup(benchmark::State& State) {
    TSetup& S = Setup();
    S.EnsureLoaded();
    auto C = S.Cursor(S.OurTable);
    C->SetIndexName("");
    auto Record = C->Table()->AllocRecord();
    // Probe carries the id to search for and Record receives the row found, so reading a row never
    // disturbs the probe.
    auto Probe = C->Table()->AllocRecord();
    // Has room for the largest key image; the search passes only the first KeyLength() bytes.
    std::vector<std::uint8_t> Key(rezezo::TDataCursor::KeyImageSize, 0);
    char Name[korvex::bench::IndexedRowNameLength + 1];
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        for (const std::int32_t Id : S.Lookups) {
            // Cleared for each id so that nothing of the previous probe enters the key, which is
            // built from the id alone.
            C->ClearRecord(*Probe);
            C->PutField(fId, *Probe, &Id);
            C->BuildKey(*Probe, Key.data());
            // A miss is only skipped here, but it leaves Count at 9,999 or less of 10,000, and
            // CheckTotals then aborts.
            if (!C->SetToBookmark(std::span<const std::uint8_t>(Key.data(), C->KeyLength()), false)) continue;
            if (C->GetCurRecord(*Record, false) != 0) continue;
            bool IsNull = true;
            C->GetField(fName, *Record, Name, IsNull);
            // Nothing else uses the name, so this keeps the compiler from dropping the read.
            benchmark::DoNotOptimize(Name);
            Total += TSetup::AmountOf(*C, *Record);
            ++Count;
        }
        CheckTotals("ours", "lookup", Count, Total, LookupCount, S.LookupSum);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()) * LookupCount);
}

void BM_SQLite_PointLookup(benchmark::State& State) {
    TSetup& S = Setup();
    S.EnsureLoaded();
    sqlite3* Db = TSetup::Open(S.PeerFile);
    sqlite3_stmt* Query = nullptr;
    // Prepared once and bound anew for each id, so parsing and planning stay out of the measured
    // time.
    CheckSqlite(sqlite3_prepare_v2(Db, "SELECT name, amount FROM t WHERE id = ?", -1, &Query, nullptr), Db);
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        for (const std::int32_t Id : S.Lookups) {
            sqlite3_bind_int(Query, 1, Id);
            // The id is the primary key, so there is at most one row and one step is enough.
            if (sqlite3_step(Query) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(Query, 0));
                Total += sqlite3_column_double(Query, 1);
                ++Count;
            }
            // Needed after a hit and a miss alike, because SQLite rejects a new binding on a
            // statement that has been stepped and not reset.
            sqlite3_reset(Query);
        }
        CheckTotals("SQLite", "lookup", Count, Total, LookupCount, S.LookupSum);
    }
    sqlite3_finalize(Query);
    sqlite3_close(Db);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * LookupCount);
}

void BM_Rezezo_ScanByName(benchmark::State& State) {
    TSetup& S = Setup();
    S.EnsureLoaded();
    auto C = S.Cursor(S.OurTable);
    C->SetIndexName("PoImenu");
    auto Record = C->Table()->AllocRecord();
    char Name[korvex::bench::IndexedRowNameLength + 1];
    for (auto _ : State) {
        std::uint64_t Count = 0;
        double Total = 0;
        // Every pass rewinds, since the one before left the cursor at the end.
        C->SetToBegin();
        while (C->GetNextRecord(Record->Data.get()) == 0) {
            bool IsNull = true;
            C->GetField(fName, *Record, Name, IsNull);
            benchmark::DoNotOptimize(Name);
            Total += TSetup::AmountOf(*C, *Record);
            ++Count;
        }
        CheckTotals("ours", "scan", Count, Total, RowCount, S.Sum);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_SQLite_ScanByName(benchmark::State& State) {
    TSetup& S = Setup();
    S.EnsureLoaded();
    sqlite3* Db = TSetup::Open(S.PeerFile);
    // The index t_name holds no amounts, so SQLite also fetches each row from the table. The
    // helper finalizes its statement before it returns, which lets the close below succeed.
    korvex::bench::ScanIndexedRowsByName(State, Db, RowCount, [&](std::uint64_t Count, double Total) {
        CheckTotals("SQLite", "scan", Count, Total, RowCount, S.Sum);
    });
    sqlite3_close(Db);
}

}  // namespace

// Benchmarks run in the order registered here, so the inserts come first and leave their tables to
// the rest. Three fixed iterations bound the disk space, as each leaves another 100,000 rows
// behind.
BENCHMARK(BM_Rezezo_BulkInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_BulkInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rezezo_PointLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_PointLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_ScanByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ScanByName)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Each name is the part that a pair's two functions share after BM_Rezezo_ and BM_SQLite_, so
    // renaming a benchmark means changing it here too.
    korvex::bench::RunBesidePeer(argc, argv, "storage_vs_sqlite_bench.json", {"BulkInsert", "PointLookup", "ScanByName"});
    return 0;
}
