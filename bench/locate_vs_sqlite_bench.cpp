// Searches over the 100,000 rows of the indexed-table benchmark, beside
// SQLite in the same run:
//   - 10,000 case-insensitive Locates of existing names given in lower case,
//     through a case-insensitive index on the name (SQLite: a prepared
//     SELECT ... WHERE name = ? COLLATE NOCASE LIMIT 1 over an index
//     COLLATE NOCASE);
//   - 1,000 key ranges over random code bands, each counted (SQLite:
//     SELECT count(*) ... WHERE code BETWEEN ? AND ? over its code index).
// Each side checks what it found against the rows themselves (the rows
// found and the sum of their amounts, the counts), and the run aborts on a
// mismatch. The times and the ratios ours/SQLite are printed and written to
// build/artifacts/locate_vs_sqlite_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "platform/os/codepage1250.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::Field;
using korvex::bench::TIndexedRow;

constexpr std::uint32_t RowCount = 100'000;
constexpr std::uint32_t LocateCount = 10'000;
constexpr std::uint32_t RangeCount = 1'000;
// Field numbers count from 1 and follow the order of D.Fields in LoadOurs: fName is 2, fCode 3,
// fAmount 4. Reordering one list means reordering the other.
enum : std::int16_t { fId = 1, fName, fCode, fAmount };

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "locate_vs_sqlite_bench: %s\n", Why.c_str());
    std::abort();
}

// Compares exactly, with no tolerance. That works for the amount sums because both searches add in
// the order of Names, as NameSum was added, so the rounding is the same; counts of this size are
// exact in a double.
void Check(const char* Side, const char* Pair, double Got, double Want) {
    if (Got != Want)
        Abort(std::string(Side) + " " + Pair + ": " + std::to_string(Got) + ", expected " + std::to_string(Want));
}

rezezo::TIndexDescriptor Index(const char* Name, std::int16_t FieldNumber, bool Unique, bool CaseInsensitive) {
    rezezo::TIndexDescriptor X = korvex::bench::KeyIndex(Name, {FieldNumber}, Unique);
    X.SetCaseInsensitive(CaseInsensitive);
    return X;
}

// Holds both databases and the searches with their expected results, so neither loading nor
// drawing falls inside a timed loop. Dir and Installed are declared first and so are destroyed
// last, after the members that depend on them.
struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    std::unique_ptr<rezezo::TDataCursor> Cursor;
    sqlite3* Peer = nullptr;
    // Filled by its initializer, before the constructor body draws names and codes from it.
    std::vector<TIndexedRow> Rows = korvex::bench::IndexedRows(RowCount);
    // The same searches for both sides, and what they must find.
    std::vector<std::string> Names;  // lower case
    double NameSum = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> Bands;
    std::int64_t BandTotal = 0;

    TSetup() {
        // The fixed seed gives the same names and bands on every run, so the order of the Gen()
        // calls below is part of the workload.
        std::mt19937 Gen(36'000);
        for (std::uint32_t n = 0; n < LocateCount; ++n) {
            // Rows are drawn with replacement: a row drawn twice is searched twice and its amount
            // is added twice.
            const TIndexedRow& R = Rows[Gen() % Rows.size()];
            // SQLite's NOCASE folds only ASCII letters, so a name in which this lowering changes
            // another letter could be missed there and fail the count check.
            Names.push_back(korvex::os::Cp1250Lower(R.Name));
            NameSum += R.Amount;
        }
        // Rows per code, so that a band is totalled by adding at most 50 counters instead of
        // scanning all rows. Codes must lie in 0 to 999, or the index runs outside the vector.
        std::vector<std::int64_t> PerCode(1000, 0);
        for (const TIndexedRow& R : Rows) ++PerCode[std::size_t(R.Code)];
        for (std::uint32_t n = 0; n < RangeCount; ++n) {
            const std::int32_t Low = std::int32_t(Gen() % 1000);
            // Both ends belong to the band. Low 980 with a draw of 35 gives 1015, cut to 999, so
            // the band holds 20 codes; a draw of 0 leaves a single code. Bands may overlap, and a
            // row then counts once in each.
            const std::int32_t High = std::min<std::int32_t>(999, Low + std::int32_t(Gen() % 50));
            Bands.emplace_back(Low, High);
            for (std::int32_t Code = Low; Code <= High; ++Code) BandTotal += PerCode[std::size_t(Code)];
        }
        fs::create_directory(Dir.path() / "db");
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", (Dir.path() / "db").string()});
        LoadOurs();
        LoadSqlite();
    }
    // The cursor goes before the session and the engine it works through; left to the member's own
    // destructor, it would be destroyed only after Stop.
    ~TSetup() {
        sqlite3_close(Peer);
        Cursor.reset();
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    void LoadOurs() {
        rezezo::TTableDefinition D;
        D.LocaleID = 1060;
        D.IndexPageSize = 4096;
        D.Fields = {Field(fId, "Id", rezezo::TypeInteger),
                    Field(fName, "Name", rezezo::TypeString, korvex::bench::IndexedRowNameLength),
                    Field(fCode, "Code", rezezo::TypeInteger), Field(fAmount, "Amount", rezezo::TypeFloat)};
        // Entry 0 is the unnamed unique index on Id, and IndexCount leaves it out: three entries
        // are filled and the count is 2.
        D.Indexes[0] = Index("", fId, true, false);
        D.Indexes[1] = Index("PoImenuCI", fName, false, true);
        D.Indexes[2] = Index("PoKodi", fCode, false, false);
        D.IndexCount = 2;
        {
            // The inner scope destroys the exclusive cursor before the working cursor opens the
            // same table.
            rezezo::TDataCursor Creator(*Directory, false);
            Creator.SetTableName("Promet");
            Creator.Exclusive = true;
            Creator.CreateTable(D);
        }
        Cursor = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        Cursor->SetTableName("Promet");
        Cursor->OpenCursor();
        korvex::bench::AppendIndexedRows(*Cursor, *Directory, Rows);
        Cursor->SetToBegin();
        Check("ours", "load", Cursor->GetRecordCount(), RowCount);
    }

    void LoadSqlite() {
        CheckSqlite(sqlite3_open((Dir.path() / "peer.db").string().c_str(), &Peer), Peer);
        // Spares the load the waits for the disk; the timed statements only read.
        Exec(Peer, "PRAGMA synchronous=OFF");
        // An INTEGER PRIMARY KEY is SQLite's rowid itself, so id needs no index of its own; the
        // two indexes below match PoImenuCI and PoKodi.
        Exec(Peer, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, code INTEGER, amount REAL)");
        Exec(Peer, "CREATE INDEX t_name ON t(name COLLATE NOCASE)");
        Exec(Peer, "CREATE INDEX t_code ON t(code)");
        korvex::bench::InsertIndexedRows(Peer, Rows);
    }

    // The statement, after its plan proved to search the index Index.
    sqlite3_stmt* Prepare(const std::string& Sql, const char* Index) {
        const std::string PlanText = korvex::bench::QueryPlan(Peer, Sql);
        // A plan that walks the whole table or index says SCAN instead. The index name is looked
        // for separately because the text between may vary, as in "USING INDEX" and "USING
        // COVERING INDEX".
        if (PlanText.find(std::string("SEARCH t USING")) == std::string::npos ||
            PlanText.find(Index) == std::string::npos)
            Abort("SQLite's plan does not search " + std::string(Index) + ":\n" + PlanText);
        sqlite3_stmt* Query = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Peer, Sql.c_str(), -1, &Query, nullptr), Peer);
        // The caller must finalize the statement, since sqlite3_close refuses to close a
        // connection that still has one.
        return Query;
    }
};

// Built on the first call and shared by all the benchmarks, so whatever one leaves set on the
// cursor is seen by the next.
TSetup& Setup() {
    static TSetup S;
    return S;
}

void BM_Rezezo_Locate(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::TDataCursor& C = *S.Cursor;
    // Makes the unnamed index active, whatever an earlier benchmark chose. Locate therefore has to
    // find the name index itself, and the check after the loop expects number 0 still to be
    // active.
    C.SetIndexName("");
    auto Values = C.Table()->AllocRecord();
    auto Found = C.Table()->AllocRecord();
    const std::int16_t Fields[] = {fName};
    for (auto _ : State) {
        std::uint32_t Count = 0;
        double Total = 0;
        for (const std::string& Name : S.Names) {
            C.ClearRecord(*Values);
            C.PutField(fName, *Values, Name.c_str());
            // A miss is only skipped here; the count check after the pass then aborts, because
            // every name was taken from an existing row.
            if (!C.Locate(1, Fields, Values.get(), true, 0, Found.get())) continue;
            double Amount = 0;
            bool IsNull = true;
            C.GetField(fAmount, *Found, &Amount, IsNull);
            Total += Amount;
            ++Count;
        }
        Check("ours", "locate count", Count, LocateCount);
        Check("ours", "locate sum", Total, S.NameSum);
    }
    // The case-insensitive index was the one searched, never a filter.
    if (C.GetFilterCount() != 0 || C.GetIndexNumber() != 0) Abort("ours: Locate left the cursor changed");
    // One iteration is a whole pass of 10,000 searches, so the reported rate is searches per
    // second.
    State.SetItemsProcessed(std::int64_t(State.iterations()) * LocateCount);
}

void BM_SQLite_Locate(benchmark::State& State) {
    TSetup& S = Setup();
    sqlite3_stmt* Query = S.Prepare("SELECT amount FROM t WHERE name = ? COLLATE NOCASE LIMIT 1", "t_name");
    for (auto _ : State) {
        std::uint32_t Count = 0;
        double Total = 0;
        for (const std::string& Name : S.Names) {
            // SQLITE_STATIC makes SQLite keep the pointer without copying the text; the string
            // lives in S.Names, which does not change while the query runs.
            sqlite3_bind_text(Query, 1, Name.c_str(), int(Name.size()), SQLITE_STATIC);
            if (sqlite3_step(Query) == SQLITE_ROW) {
                Total += sqlite3_column_double(Query, 0);
                ++Count;
            }
            // A stepped statement must be reset before it can be bound again. LIMIT 1 makes one
            // step enough, so the end of the result is never read.
            sqlite3_reset(Query);
        }
        Check("SQLite", "locate count", Count, LocateCount);
        Check("SQLite", "locate sum", Total, S.NameSum);
    }
    sqlite3_finalize(Query);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * LocateCount);
}


void BM_Rezezo_RangeCount(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::TDataCursor& C = *S.Cursor;
    // The range below is set on the active index, so the code index has to be chosen first; its
    // only key field is fCode.
    C.SetIndexName("PoKodi");
    auto Start = C.Table()->AllocRecord();
    auto End = C.Table()->AllocRecord();
    for (auto _ : State) {
        std::int64_t Total = 0;
        for (const auto& [Low, High] : S.Bands) {
            C.ClearRecord(*Start);
            C.ClearRecord(*End);
            // PutField gets the address of the value, and Low and High are 32-bit integers, as the
            // Code field holds.
            C.PutField(fCode, *Start, &Low);
            C.PutField(fCode, *End, &High);
            C.SetRange(false, Start->Data.get(), 1, End->Data.get(), 1);
            Total += C.GetRecordCount();
        }
        Check("ours", "range count", double(Total), double(S.BandTotal));
    }
    // The cursor is shared: without this the last band would stay in force and limit later
    // searches.
    C.ResetRange();
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RangeCount);
}

void BM_SQLite_RangeCount(benchmark::State& State) {
    TSetup& S = Setup();
    sqlite3_stmt* Query = S.Prepare("SELECT count(*) FROM t WHERE code BETWEEN ? AND ?", "t_code");
    for (auto _ : State) {
        std::int64_t Total = 0;
        for (const auto& [Low, High] : S.Bands) {
            sqlite3_bind_int(Query, 1, Low);
            sqlite3_bind_int(Query, 2, High);
            // A count(*) without GROUP BY returns exactly one row even for an empty band, where it
            // is 0, so any result but SQLITE_ROW is an error.
            CheckSqlite(sqlite3_step(Query), S.Peer, SQLITE_ROW);
            Total += sqlite3_column_int64(Query, 0);
            sqlite3_reset(Query);
        }
        Check("SQLite", "range count", double(Total), double(S.BandTotal));
    }
    sqlite3_finalize(Query);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RangeCount);
}

}  // namespace

BENCHMARK(BM_Rezezo_Locate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Locate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_RangeCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_RangeCount)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Each name is the part shared by a BM_Rezezo_ and a BM_SQLite_ function; keep them in step
    // when renaming a benchmark.
    korvex::bench::RunBesidePeer(argc, argv, "locate_vs_sqlite_bench.json", {"Locate", "RangeCount"});
    return 0;
}
