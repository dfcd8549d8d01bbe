// Backup and restore of one table of the seeded 100,000 rows, at levels 0
// and 6; beside it, in the same run, SQLite's online backup copies a file
// database of the same rows to a new file and back. Each side checks its
// copy by the row count and the sum of Amount, and the run aborts on a
// mismatch. The ratios (ours over SQLite's time) go to
// build/artifacts/backup_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/seeded_rows.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::Field;
using korvex::bench::TRatioReporter;
using korvex::bench::TSeededRow;

// Both sides load this many rows and both checks compare their counts with it, so changing it here
// keeps load and check in step.
constexpr std::uint32_t RowCount = 100'000;
// The record: each field's null-flag byte, then its value, from byte 25 on.
std::uint16_t IdAt = 0, NameAt = 0, AmountAt = 0, QuantityAt = 0;

// Ends the process at once instead of throwing. Since main writes the JSON after all benchmarks
// have run, a wrong copy leaves no new ratios behind.
[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "backup_bench: %s\n", Why.c_str());
    std::abort();
}

// Dir is declared first and so destroyed last: the destructor body stops the engine and Installed
// goes away before the folder with the files does.
struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    // Taken from the rows in memory before either database stores them, so both checks compare
    // with a value that no copy could have changed.
    std::int64_t Sum = 0;
    std::vector<std::string> Tables{"Promet"};

    // The engine's own directory. Copy() names files beside it, so the backups and the SQLite
    // files stay out of the directory that is being backed up.
    std::string Db() const { return Dir.path().string() + "/db"; }
    std::string Copy(const std::string& Name) const { return Dir.path().string() + "/" + Name; }

    TSetup() {
        const std::vector<TSeededRow> Rows = korvex::bench::SeededRows(RowCount);
        Sum = korvex::bench::SumOfAmount(Rows);
        fs::create_directory(Db());
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Db()});
        // The failure lines say why a run aborts.
        Directory->SetOnLog(nullptr, [](void*, std::string_view Line) {
            // rfind with position 0 can match at the start alone, which makes this a prefix test.
            // A string_view need not end in a zero byte, hence the explicit length in the format.
            if (Line.rfind("Error", 0) == 0) std::fprintf(stderr, "%.*s\n", int(Line.size()), Line.data());
        });
        rezezo::TTableDefinition Definition;
        Definition.LocaleID = 1060;
        Definition.Fields = {Field(1, "Id", rezezo::TypeInteger),
                             Field(2, "Naziv", rezezo::TypeString, korvex::bench::SeededRowNameMax),
                             Field(3, "Amount", rezezo::TypeLargeInt), Field(4, "Kolicina", rezezo::TypeInteger)};
        // Slot 0 is a unique index on field 1, the Id, the counterpart of the INTEGER PRIMARY KEY
        // in the SQLite table.
        Definition.Indexes[0].SetName("");
        Definition.Indexes[0].SetFields({1});
        Definition.Indexes[0].SetUnique(true);
        {
            // The creating cursor lives in this block alone, so it is gone before the table is
            // opened exclusively below.
            std::unique_ptr<rezezo::TDataCursor> Cursor(new rezezo::TDataCursor(*Directory, false));
            Cursor->SetTableName("Promet");
            Cursor->Exclusive = true;
            Cursor->CreateTable(Definition);
        }
        rezezo::TOpenTableOptions Options;
        Options.Name = "Promet";
        Options.Exclusive = true;
        rezezo::TDataTable* Table = Directory->OpenTable(Options);
        // The engine lays out the record, so the offsets are asked of the open table. They are
        // kept outside TSetup's constructor because CheckOurs needs AmountAt again after a
        // restore.
        IdAt = Table->DataFile.GetFieldDesc(1)->NullOffset();
        NameAt = Table->DataFile.GetFieldDesc(2)->NullOffset();
        AmountAt = Table->DataFile.GetFieldDesc(3)->NullOffset();
        QuantityAt = Table->DataFile.GetFieldDesc(4)->NullOffset();
        for (const TSeededRow& Row : Rows) {
            rezezo::TRecord* R = nullptr;
            if (!Table->DataFile.TakeRecordSlot(nullptr, R)) Abort("no record slot");
            std::uint8_t* D = R->Data.get();
            // The flag byte is set to 1 for a field that holds a value, and the value starts one
            // byte later: with IdAt at 25, the four bytes of the Id fill 26 to 29.
            D[IdAt] = 1;
            std::memcpy(D + IdAt + 1, &Row.Id, 4);
            D[NameAt] = 1;
            // Copies the characters without a terminator. A name must not be longer than
            // SeededRowNameMax, the length given to the field, or the copy would run past it.
            std::memcpy(D + NameAt + 1, Row.Name.data(), Row.Name.size());
            D[AmountAt] = 1;
            std::memcpy(D + AmountAt + 1, &Row.Amount, 8);
            D[QuantityAt] = 1;
            std::memcpy(D + QuantityAt + 1, &Row.Quantity, 4);
            // CheckOurs counts records with this status and passes over others, so a row left
            // without it would make the check fail.
            R->SetStatus(rezezo::record_layout::StatusLive);
            R->SetRecordID(Table->NextRecordID());
            Table->IncRecordCount();
            Table->ReleaseRecordBuffer(R);
        }
        Directory->CloseTable(Table, false, false, false, false);

        sqlite3* Source = nullptr;
        CheckSqlite(sqlite3_open(Copy("peer.db").c_str(), &Source), Source);
        Exec(Source, "CREATE TABLE promet(id INTEGER PRIMARY KEY, naziv TEXT, amount INTEGER, kolicina INTEGER)");
        // One transaction for the whole load. Without it SQLite would commit, and sync the file,
        // after each insert.
        Exec(Source, "BEGIN");
        sqlite3_stmt* Insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Source, "INSERT INTO promet VALUES(?, ?, ?, ?)", -1, &Insert, nullptr),
                    Source);
        for (const TSeededRow& Row : Rows) {
            sqlite3_bind_int(Insert, 1, Row.Id);
            // SQLITE_STATIC makes SQLite keep the pointer and not copy the text. That holds here
            // because Row outlives the step, and the next pass binds a new pointer before stepping
            // again.
            sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(Insert, 3, Row.Amount);
            sqlite3_bind_int(Insert, 4, Row.Quantity);
            CheckSqlite(sqlite3_step(Insert), Source, SQLITE_DONE);
            sqlite3_reset(Insert);
        }
        // Finalized before the close, since sqlite3_close refuses a connection that still has
        // prepared statements.
        sqlite3_finalize(Insert);
        Exec(Source, "COMMIT");
        sqlite3_close(Source);
    }
    ~TSetup() {
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    // The restored table: every record live, and the sum of Amount.
    void CheckOurs() {
        rezezo::TOpenTableOptions Options;
        Options.Name = "Promet";
        Options.Verify = true;
        rezezo::TDataTable* Table = Directory->OpenTable(Options);
        std::uint32_t Count = 0;
        std::int64_t Total = 0;
        // Record numbers run from 1 up to and including the record count.
        const std::uint32_t Records = Table->GetRecordCount();
        for (std::uint32_t n = 1; n <= Records; ++n) {
            rezezo::TRecord* R = nullptr;
            if (!Table->GetRecordBuffer(nullptr, n, R)) Abort("record missing");
            if (R->GetStatus() == rezezo::record_layout::StatusLive) {
                ++Count;
                std::int64_t Amount = 0;
                // Copied byte by byte because the value follows a flag byte and may not be aligned
                // for a 64-bit read. The offset comes from the table first loaded, so the restored
                // one must have the same layout.
                std::memcpy(&Amount, R->Data.get() + AmountAt + 1, 8);
                Total += Amount;
            }
            Table->ReleaseRecordBuffer(R);
        }
        Directory->CloseTable(Table, false, false, false, false);
        // The count catches lost rows and the sum catches changed amounts; the other fields are
        // not compared.
        if (Count != RowCount || Total != Sum) Abort("our restored table differs");
    }

    // Opens the file anew, after CopyDatabase has closed its handles, so the rows are read from
    // the finished copy. If the file were missing, sqlite3_open would make an empty database and
    // the prepare would fail for want of the table.
    void CheckSqliteCopy(const std::string& File) const {
        sqlite3* Db = nullptr;
        CheckSqlite(sqlite3_open(File.c_str(), &Db), Db);
        sqlite3_stmt* Query = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "SELECT count(*), sum(amount) FROM promet", -1, &Query, nullptr), Db);
        // An aggregate without GROUP BY gives one row even for an empty table, so SQLITE_ROW is
        // the right result to expect.
        CheckSqlite(sqlite3_step(Query), Db, SQLITE_ROW);
        const std::int64_t Count = sqlite3_column_int64(Query, 0);
        const std::int64_t Total = sqlite3_column_int64(Query, 1);
        sqlite3_finalize(Query);
        sqlite3_close(Db);
        if (Count != RowCount || Total != Sum) Abort("the SQLite copy differs");
    }
};

// Built on the first call. The benchmarks call it before their timing loops, so loading the rows
// is not part of a measured time.
TSetup& Setup() {
    static TSetup S;
    return S;
}

void BM_Rezezo_Backup(benchmark::State& State) {
    TSetup& S = Setup();
    const auto Level = static_cast<std::uint8_t>(State.range(0));
    const std::string File = S.Copy("promet" + std::to_string(Level) + ".bak");
    for (auto _ : State) {
        State.PauseTiming();
        // Removing the old file is kept out of the time. On the first pass there may be no file,
        // which fs::remove takes as no error.
        fs::remove(File);
        State.ResumeTiming();
        if (!S.Directory->Backup(File, "", Level, S.Tables, false, false)) Abort("backup failed");
    }
    // The base is the size of the table's data file, not of the backup, so the byte rates of
    // levels 0 and 6 can be compared directly.
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(fs::file_size(S.Db() + "/Promet.dat")));
}

void BM_Rezezo_Restore(benchmark::State& State) {
    TSetup& S = Setup();
    const auto Level = static_cast<std::uint8_t>(State.range(0));
    const std::string File = S.Copy("promet" + std::to_string(Level) + ".bak");
    // The backup benchmark leaves its last file behind for this one. When a filter runs the
    // restore alone, the file is made here, outside the timed loop.
    if (!fs::exists(File) && !S.Directory->Backup(File, "", Level, S.Tables, false, false)) Abort("backup failed");
    for (auto _ : State) {
        if (!S.Directory->Restore(File, S.Tables, false, false)) Abort("restore failed");
    }
    S.CheckOurs();
}

// The online backup API: the whole database in one step.
void CopyDatabase(const std::string& From, const std::string& To) {
    fs::remove(To);
    sqlite3* Source = nullptr;
    sqlite3* Target = nullptr;
    CheckSqlite(sqlite3_open(From.c_str(), &Source), Source);
    CheckSqlite(sqlite3_open(To.c_str(), &Target), Target);
    sqlite3_backup* Backup = sqlite3_backup_init(Target, "main", Source, "main");
    // A failed init returns null and leaves its error in the target connection, so the message is
    // read from there.
    if (Backup == nullptr) Abort(std::string("sqlite backup: ") + sqlite3_errmsg(Target));
    // -1 copies all remaining pages in one call, so SQLITE_DONE is the one good result; SQLITE_OK
    // would mean pages were left.
    if (sqlite3_backup_step(Backup, -1) != SQLITE_DONE) Abort("sqlite backup step");
    CheckSqlite(sqlite3_backup_finish(Backup), Target);
    sqlite3_close(Source);
    sqlite3_close(Target);
}

void BM_SQLite_Backup(benchmark::State& State) {
    TSetup& S = Setup();
    for (auto _ : State) CopyDatabase(S.Copy("peer.db"), S.Copy("peer-copy.db"));
    S.CheckSqliteCopy(S.Copy("peer-copy.db"));
}

void BM_SQLite_Restore(benchmark::State& State) {
    TSetup& S = Setup();
    if (!fs::exists(S.Copy("peer-copy.db"))) CopyDatabase(S.Copy("peer.db"), S.Copy("peer-copy.db"));
    for (auto _ : State) CopyDatabase(S.Copy("peer-copy.db"), S.Copy("peer-restored.db"));
    S.CheckSqliteCopy(S.Copy("peer-restored.db"));
}

}  // namespace

// The argument becomes part of the benchmark's name, as in "BM_Rezezo_Backup/6", and main builds
// the same names to look up the times.
BENCHMARK(BM_Rezezo_Backup)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Backup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_Restore)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Restore)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    std::ofstream Out(korvex::bench::ArtifactsFolder() / "backup_bench.json");
    Out << "{\n";
    bool First = true;
    for (const char* Operation : {"Backup", "Restore"}) {
        const std::string Peer = std::string("BM_SQLite_") + Operation;
        for (const char* Level : {"0", "6"}) {
            const std::string Ours = std::string("BM_Rezezo_") + Operation + "/" + Level;
            // A filter may have left out either side; such a pair is skipped, so the division uses
            // measured times alone.
            if (!Reporter.Times.count(Ours) || !Reporter.Times.count(Peer)) continue;
            // Writes for example "Backup_level6_ours_over_sqlite": 30 ms against 20 ms gives 1.5,
            // so above 1 we are slower. SQLite has no levels, and its one time serves both ratios.
            Out << (First ? "" : ",\n") << "  \"" << Operation << "_level" << Level
                << "_ours_over_sqlite\": " << Reporter.Times[Ours] / Reporter.Times[Peer];
            First = false;
        }
    }
    Out << "\n}\n";
    benchmark::Shutdown();
    return 0;
}
