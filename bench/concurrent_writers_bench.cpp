// Eight forked processes, each appending 10,000 rows one at a time into one
// shared table (an id, a unique 16-character name, a code and an amount;
// a primary key on the id, indexes on the name and the code), each append
// committed on its own without an operating-system flush; beside them, in
// the same run, eight processes doing the same single-row inserts into one
// SQLite database in WAL mode with synchronous off, each insert its own
// transaction. The processes start together and the time runs until the
// last one is done. Each side checks the row count and the sum of the
// amounts, and the run aborts on a mismatch. The ratio goes to
// build/artifacts/concurrent_writers_bench.json.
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
#include "bench/seeded_rows.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_random.h"
#include "engine/core/tables/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::TIndexedRow;
using korvex::testing::ChildProcess;

constexpr int Writers = 8;
constexpr std::uint32_t RowsPerWriter = 10'000;
enum : int { fId = 1, fName, fCode, fAmount };

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "concurrent_writers_bench: %s\n", Why.c_str());
    std::abort();
}

struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    std::vector<TIndexedRow> Rows = korvex::bench::IndexedRows(Writers * RowsPerWriter);
    double Sum = korvex::bench::SumOfAmount(Rows);
    int Generation = 0;

    TSetup() {
        Installed.engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
    }
    ~TSetup() { Installed.engine().Stop(); }

    // A new folder with the empty table; its path.
    std::string NewTable() {
        const std::string Folder = (Dir.path() / ("db" + std::to_string(++Generation))).string();
        std::filesystem::create_directory(Folder);
        rezezo::TDataSession* Session = nullptr;
        rezezo::Engine().CreateSession(Session);
        rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Folder});
        rezezo::TTableDefinition D = korvex::bench::IndexedRowDefinition();
        {
            rezezo::TDataCursor Creator(*Directory, false);
            Creator.SetTableName("Promet");
            Creator.Exclusive = true;
            Creator.CreateTable(D);
        }
        rezezo::Engine().FreeSession(Session);
        return Folder;
    }

    void CheckOurs(const std::string& Folder) {
        rezezo::TDataSession* Session = nullptr;
        rezezo::Engine().CreateSession(Session);
        rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Folder});
        std::uint64_t Count = 0;
        double Total = 0;
        {
            rezezo::TDataCursor C(*Directory, false);
            C.SetTableName("Promet");
            C.OpenCursor();
            auto R = C.Table()->AllocRecord();
            C.SetToBegin();
            while (C.GetNextRecord(R->Data.get()) == 0) {
                double Amount = 0;
                bool IsNull = true;
                C.GetField(fAmount, *R, &Amount, IsNull);
                Total += Amount;
                ++Count;
            }
        }
        rezezo::Engine().FreeSession(Session);
        if (Count != Rows.size() || Total != Sum)
            Abort("ours: " + std::to_string(Count) + " rows summing to " + std::to_string(Total));
    }

    std::string NewDatabase() {
        const std::string File = (Dir.path() / ("peer" + std::to_string(++Generation) + ".db")).string();
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(File.c_str(), &Db), Db);
        Exec(Db, "PRAGMA journal_mode=WAL");
        korvex::bench::CreateIndexedRowPeerTable(Db);
        sqlite3_close(Db);
        return File;
    }

    void CheckPeer(const std::string& File) {
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(File.c_str(), &Db), Db);
        sqlite3_stmt* Q = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "SELECT count(*), sum(amount) FROM t", -1, &Q, nullptr), Db);
        CheckSqlite(sqlite3_step(Q), Db, SQLITE_ROW);
        const bool Right = std::uint64_t(sqlite3_column_int64(Q, 0)) == Rows.size() && sqlite3_column_double(Q, 1) == Sum;
        sqlite3_finalize(Q);
        sqlite3_close(Db);
        if (!Right) Abort("SQLite: the rows differ");
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

// Writer's slice of the rows appended into the table in Folder; says '1'
// when done.
void WriteOurs(const TSetup& S, const std::string& Folder, int Writer, ChildProcess& Self) {
    rezezo::Engine().Random().Seed();
    rezezo::TDataSession* Session = nullptr;
    rezezo::Engine().CreateSession(Session);
    rezezo::TDataDirectory* Directory = Session->OpenDataDirectory({"Baza", Folder});
    {
        rezezo::TDataCursor C(*Directory, false);
        C.SetTableName("Promet");
        C.OpenCursor();
        auto R = C.Table()->AllocRecord();
        if (Self.Listen() != 'g') return;
        for (std::uint32_t n = 0; n < RowsPerWriter; ++n) {
            const TIndexedRow& Row = S.Rows[std::size_t(Writer) * RowsPerWriter + n];
            C.InitRecord(*R);
            C.PutField(fId, *R, &Row.Id);
            C.PutField(fName, *R, Row.Name.c_str());
            C.PutField(fCode, *R, &Row.Code);
            C.PutField(fAmount, *R, &Row.Amount);
            C.AppendRecord(*R, false, true, false, false, false);
        }
    }
    rezezo::Engine().FreeSession(Session);
    Self.Say('1');
}

void WritePeer(const TSetup& S, const std::string& File, int Writer, ChildProcess& Self) {
    sqlite3* Db = nullptr;
    CheckSqlite(sqlite3_open(File.c_str(), &Db), Db);
    sqlite3_busy_timeout(Db, 60'000);
    Exec(Db, "PRAGMA synchronous=OFF");
    sqlite3_stmt* Insert = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &Insert, nullptr), Db);
    if (Self.Listen() != 'g') return;
    for (std::uint32_t n = 0; n < RowsPerWriter; ++n) {
        const TIndexedRow& Row = S.Rows[std::size_t(Writer) * RowsPerWriter + n];
        korvex::bench::BindIndexedRow(Insert, Row);
        CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
        sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_close(Db);
    Self.Say('1');
}

// The writers started and waiting, then let go together; the time stops
// when the last has answered.
template <class TWrite>
void RunWriters(benchmark::State& State, TWrite Write) {
    std::vector<std::unique_ptr<ChildProcess>> Children;
    for (int w = 0; w < Writers; ++w)
        Children.push_back(std::make_unique<ChildProcess>([&, w](ChildProcess& Self) { Write(w, Self); }));
    State.ResumeTiming();
    for (auto& Child : Children) Child->Tell('g');
    for (auto& Child : Children)
        if (Child->Hear() != '1') Abort("a writer failed");
    State.PauseTiming();
    for (auto& Child : Children)
        if (Child->Join() != 0) Abort("a writer exited with an error");
}

void BM_Rezezo_EightWriters(benchmark::State& State) {
    TSetup& S = Setup();
    std::string Folder;
    for (auto _ : State) {
        State.PauseTiming();
        Folder = S.NewTable();
        RunWriters(State, [&](int w, ChildProcess& Self) { WriteOurs(S, Folder, w, Self); });
        State.ResumeTiming();
    }
    S.CheckOurs(Folder);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * Writers * RowsPerWriter);
}

void BM_SQLite_EightWriters(benchmark::State& State) {
    TSetup& S = Setup();
    std::string File;
    for (auto _ : State) {
        State.PauseTiming();
        File = S.NewDatabase();
        RunWriters(State, [&](int w, ChildProcess& Self) { WritePeer(S, File, w, Self); });
        State.ResumeTiming();
    }
    S.CheckPeer(File);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * Writers * RowsPerWriter);
}

}  // namespace

BENCHMARK(BM_Rezezo_EightWriters)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SQLite_EightWriters)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    korvex::bench::RunBesidePeer(argc, argv, "concurrent_writers_bench.json", {"EightWriters"});
    return 0;
}
