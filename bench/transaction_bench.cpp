// A transaction of N changed records committed with the flush to disk, N =
// 100 and 1,000, through a table's unit access; beside it, on the same disk
// in the same run, SQLite commits N row updates in one transaction with
// synchronous=FULL. Both count committed records per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using rezezo::TDataTable;

// Both tables hold this many rows, numbered from 1, so a benchmark's N must not exceed it. Past it
// GetRecordBuffer finds no record, while SQLite's UPDATE matches no row, still returns SQLITE_DONE
// and would be counted as work.
constexpr std::uint32_t RecordCount = 1'000;
constexpr std::uint32_t RowBytes = 100;
// Used as an index on both sides, so it must also stay below RowBytes. Naziv has null offset 30
// and declared size 60, which puts 40 within its text.
constexpr std::uint32_t ChangedByte = 40;  // inside the Naziv field

rezezo::TFieldDescriptor Field(std::int16_t Number, const char* Name, std::uint8_t Type, std::uint8_t SubType,
                               std::uint16_t Size, std::uint16_t Offset) {
    rezezo::TFieldDescriptor F;
    F.SetFieldNo(Number);
    F.SetFieldName(Name);
    F.SetEngineDataType(Type);
    F.SetEngineDataSubType(SubType);
    F.SetDeclaredSize(Size);
    // The physical size and decimals are worked out from the descriptor itself, so type, subtype
    // and declared size have to be set before these two calls.
    rezezo::SetFieldPhysicalSize(F);
    rezezo::SetFieldPhysicalDecimals(F);
    F.SetNullOffset(Offset);
    return F;
}

// Expected is SQLITE_DONE for a step that returns no row. The text comes from the connection's
// latest error, so Db must be the connection that made the failing call.
void CheckSqlite(int Result, sqlite3* Db, int Expected = SQLITE_OK) {
    if (Result != Expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(Db));
}

void Exec(sqlite3* Db, const char* Sql) { CheckSqlite(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr), Db); }

// One fixture serves both benchmarks. Members are destroyed in reverse order after the
// destructor's body, so the engine goes before the temporary folder that holds its table and
// peer.db.
struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    TDataTable* Table = nullptr;
    sqlite3* Db = nullptr;

    TSetup() {
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Dir.path().string()});
        // The last argument is the null offset: 25 and 30 leave five bytes for Zapst before Naziv
        // begins.
        const std::vector<rezezo::TFieldDescriptor> Fields = {
            Field(1, "Zapst", rezezo::TypeInteger, rezezo::SubTypeAutoInc, 0, 25),
            Field(2, "Naziv", rezezo::TypeString, 0, 60, 30),
        };
        rezezo::TTableIndexDefs Indexes;
        Indexes.Primary = rezezo::TIndexDescriptor::DefaultPrimary();
        rezezo::TDataTableInfo Info;
        Info.LocaleID = 1060;
        Info.IndexPageSize = 1024;
        Info.BlobBlockSize = 512;
        Table = Directory->CreateTable("Racuni", Fields, Indexes, Info, false, "", false);
        // Records are laid down straight in the data file, without a cursor, so the loop itself
        // sets the status, assigns the record ID and raises the record count. Each buffer taken is
        // released before the next.
        for (std::uint32_t n = 0; n < RecordCount; ++n) {
            rezezo::TRecord* R = nullptr;
            if (!Table->DataFile.TakeRecordSlot(nullptr, R)) throw std::runtime_error("no record slot");
            R->SetStatus(rezezo::record_layout::StatusLive);
            R->SetRecordID(Table->NextRecordID());
            Table->IncRecordCount();
            Table->ReleaseRecordBuffer(R);
        }
        // The handle from CreateTable is given up and replaced by the one OpenTable returns, which
        // is the handle the benchmark works on.
        Directory->CloseTable(Table, false, false, false, false);
        rezezo::TOpenTableOptions Options;
        Options.Name = "Racuni";
        Table = Directory->OpenTable(Options);

        CheckSqlite(sqlite3_open(Dir.file("peer.db").c_str(), &Db), Db);
        // The setting belongs to this connection and cannot change inside a transaction, so it
        // comes before BEGIN and holds for the timed commits too.
        Exec(Db, "PRAGMA synchronous=FULL");
        Exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
        // One transaction around the inserts keeps the seeding to one synced commit instead of
        // 1,000.
        Exec(Db, "BEGIN");
        sqlite3_stmt* Insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?)", -1, &Insert, nullptr), Db);
        const std::vector<std::uint8_t> Row(RowBytes, 0);
        for (std::uint32_t n = 1; n <= RecordCount; ++n) {
            sqlite3_bind_int64(Insert, 1, n);
            // SQLITE_STATIC makes SQLite read Row in place, so the vector must outlive the steps
            // that use it.
            sqlite3_bind_blob(Insert, 2, Row.data(), RowBytes, SQLITE_STATIC);
            CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
        Exec(Db, "COMMIT");
    }
    ~TSetup() {
        // sqlite3_close refuses a connection with open statements, so a user of Db must finalize
        // its own first. The session is freed while the engine still runs.
        sqlite3_close(Db);
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

// range(1): 1 when the commit asks for the operating-system flush.
void BM_Rezezo_CommitChangedRecords(benchmark::State& State) {
    TSetup& S = Setup();
    const auto N = static_cast<std::uint32_t>(State.range(0));
    const bool OSFlush = State.range(1) != 0;
    // Wraps from 255 to 0, yet two successive rounds differ, so each commit carries a changed
    // byte.
    std::uint8_t Round = 0;
    for (auto _ : State) {
        ++Round;
        S.Directory->StartTransaction(false);
        for (std::uint32_t n = 1; n <= N; ++n) {
            rezezo::TRecord* R = nullptr;
            if (!S.Table->GetRecordBuffer(nullptr, n, R)) {
                State.SkipWithError("record missing");
                // Leaves only the inner loop: the transaction still reaches Commit and is not left
                // open for the next run.
                break;
            }
            R->Data[ChangedByte] = Round;
            // The byte is written directly into the buffer, so the record has to be marked as
            // changed by hand before its release.
            R->Dirty = true;
            S.Table->ReleaseRecordBuffer(R);
        }
        S.Table->FlushBuffers(false);
        S.Directory->Commit(OSFlush, true, false);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()) * N);
}

void BM_SQLite_CommitUpdatedRows(benchmark::State& State) {
    TSetup& S = Setup();
    const auto N = static_cast<std::uint32_t>(State.range(0));
    sqlite3_stmt* Update = nullptr;
    CheckSqlite(sqlite3_prepare_v2(S.Db, "UPDATE t SET v=? WHERE id=?", -1, &Update, nullptr), S.Db);
    std::vector<std::uint8_t> Row(RowBytes, 0);
    for (auto _ : State) {
        ++Row[ChangedByte];
        Exec(S.Db, "BEGIN");
        for (std::uint32_t n = 1; n <= N; ++n) {
            sqlite3_bind_blob(Update, 1, Row.data(), RowBytes, SQLITE_STATIC);
            sqlite3_bind_int64(Update, 2, n);
            if (sqlite3_step(Update) != SQLITE_DONE) State.SkipWithError("update failed");
            // A stepped statement must be reset before its parameters can be bound again for the
            // next row.
            sqlite3_reset(Update);
        }
        Exec(S.Db, "COMMIT");
    }
    sqlite3_finalize(Update);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * N);
}

}  // namespace

// SQLite has no run without the flush, so only the pairs ending in 1 compare with it.
BENCHMARK(BM_Rezezo_CommitChangedRecords)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_CommitUpdatedRows)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
