// A filter over the 100,000 rows of the indexed-table benchmark, neither of its fields indexed:
// ours activates "Amount > 50.5 AND Code * 2 < 100" on a table, counts the
// set and walks it reading Name and Amount; SQLite, in the same run, counts
// and reads the same rows of a file database with the same WHERE. Each side
// checks its count and its sum of Amount against the rows themselves, and
// the run aborts on a mismatch. The ratio (ours over SQLite's time) goes to
// build/artifacts/filter_vs_sqlite_bench.json.
//
// Three more pairs run on a second copy of the rows, indexed on Code, Amount
// and Name on both sides, where our filters are answered over the indexes: a
// count of a 1 % band of Amount, a count of "Code = 7 AND Name LIKE 'A%'",
// and a walk of "Code = 7" in Name order (our key list; SQLite's ORDER BY
// name) reading Name and Amount. Counts, sums and the order of the names are
// checked against the rows; each ratio goes into the same JSON.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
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
#include <utility>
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
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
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

// The index-answered pairs: Amounts are quarters of 0..999,999.75, so the
// band holds about 1 % of the rows.
constexpr double BandLow = 400000.0, BandHigh = 409999.75;
constexpr char BandFilter[] = "Amount BETWEEN 400000 AND 409999.75";
constexpr char BandSql[] = "SELECT count(*) FROM indeksi WHERE amount BETWEEN 400000 AND 409999.75";
constexpr char CodeNameFilter[] = "Code = 7 AND Name LIKE 'A%'";
constexpr char CodeNameSql[] = "SELECT count(*) FROM indeksi WHERE code = 7 AND name LIKE 'A%'";
constexpr char WalkFilter[] = "Code = 7";
constexpr char WalkSql[] = "SELECT name, amount FROM indeksi WHERE code = 7 ORDER BY name";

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

// The order of a walk's names, as one number: equal sequences give equal
// numbers, and a swap of two names changes it.
struct TNameOrder {
    std::uint64_t Hash = 1469598103934665603ull;
    void Add(const char* Name) {
        for (const char* c = Name; *c != 0; ++c) Hash = (Hash ^ std::uint8_t(*c)) * 1099511628211ull;
        Hash = (Hash ^ 0xFF) * 1099511628211ull;
    }
};

// What one pair must give: the count, and for a walk the sum of Amount and
// the order of the names.
struct TExpected {
    std::int64_t Count = 0;
    std::int64_t Sum = 0;
    std::uint64_t Order = TNameOrder().Hash;
};

// Walks C's records from the start, reading Name and Amount of each.
TExpected WalkNamesAndAmounts(rezezo::TDataCursor& C, rezezo::TRecord& Record) {
    char Name[korvex::bench::IndexedRowNameLength + 1];
    TExpected Seen;
    TNameOrder Order;
    C.SetToBegin();
    while (C.GetNextRecord(Record.Data.get()) == 0) {
        bool NameNull = false, AmountNull = false;
        double Amount = 0;
        C.GetField(FieldName, Record, Name, NameNull);
        C.GetField(FieldAmount, Record, &Amount, AmountNull);
        Order.Add(Name);
        ++Seen.Count;
        Seen.Sum += Cents(Amount);
    }
    Seen.Order = Order.Hash;
    return Seen;
}

// Our table Name, loaded with Rows (keys in every index of Definition).
void LoadOurs(rezezo::TDataDirectory& Directory, const char* Name, rezezo::TTableDefinition Definition,
              const std::vector<TIndexedRow>& Rows) {
    rezezo::TDataCursor Loading(Directory, false);
    Loading.SetTableName(Name);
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

// SQLite's table Name, loaded with Rows.
void LoadPeer(sqlite3* Peer, const std::string& Name, const std::vector<TIndexedRow>& Rows) {
    Exec(Peer, ("CREATE TABLE " + Name + "(id INTEGER PRIMARY KEY, name TEXT, amount REAL, code INTEGER)").c_str());
    Exec(Peer, "BEGIN");
    sqlite3_stmt* Insert = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Peer, ("INSERT INTO " + Name + " VALUES(?, ?, ?, ?)").c_str(), -1, &Insert,
                                   nullptr),
                Peer);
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
    // The index-answered pairs: a cursor on the indexed copy for each (the
    // walk's in Name order) with its filter added, and what each must give.
    std::unique_ptr<rezezo::TDataCursor> BandCursor, CodeNameCursor, WalkCursor;
    rezezo::TFilter* BandF = nullptr;
    rezezo::TFilter* CodeNameF = nullptr;
    rezezo::TFilter* WalkF = nullptr;
    TExpected Band, CodeName, Walk;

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
        LoadOurs(*Directory, "Promet", Definition, Rows);
        Cursor = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        Cursor->SetTableName("Promet");
        Cursor->OpenCursor();
        Filter = Cursor->AddFilter(nullptr, FilterText, nullptr, true, nullptr, false, true, false, false);

        CheckSqlite(sqlite3_open((Dir.path() / "peer.db").c_str(), &Peer), Peer);
        LoadPeer(Peer, "promet", Rows);

        // The indexed copy, the same indexes on both sides.
        Definition.Indexes[1] = korvex::bench::KeyIndex("PoKodi", {FieldCode}, false);
        Definition.Indexes[2] = korvex::bench::KeyIndex("PoZnesku", {FieldAmount}, false);
        Definition.Indexes[3] = korvex::bench::KeyIndex("PoImenu", {FieldName}, false);
        Definition.IndexCount = 3;
        LoadOurs(*Directory, "Indeksi", Definition, Rows);
        LoadPeer(Peer, "indeksi", Rows);
        Exec(Peer, "CREATE INDEX indeksi_code ON indeksi(code)");
        Exec(Peer, "CREATE INDEX indeksi_amount ON indeksi(amount)");
        Exec(Peer, "CREATE INDEX indeksi_name ON indeksi(name)");
        Exec(Peer, "ANALYZE");
        const auto Open = [&](std::unique_ptr<rezezo::TDataCursor>& C, const char* Text, const char* IndexName) {
            C = std::make_unique<rezezo::TDataCursor>(*Directory, false);
            C->SetTableName("Indeksi");
            C->OpenCursor();
            C->SetIndexName(IndexName);
            rezezo::TFilter* F = C->AddFilter(nullptr, Text, nullptr, true, nullptr, false, true, false, false);
            if (F->OptimizeLevel == 0) Abort(std::string(Text) + ": not answered over an index");
            return F;
        };
        BandF = Open(BandCursor, BandFilter, "");
        CodeNameF = Open(CodeNameCursor, CodeNameFilter, "");
        WalkF = Open(WalkCursor, WalkFilter, "PoImenu");
        std::vector<const TIndexedRow*> Walked;
        for (const TIndexedRow& Row : Rows) {
            if (Row.Amount >= BandLow && Row.Amount <= BandHigh) ++Band.Count;
            if (Row.Code == 7 && Row.Name[0] == 'A') ++CodeName.Count;
            if (Row.Code == 7) Walked.push_back(&Row);
        }
        // Capitals and digits: the same order by the locale and by bytes.
        std::sort(Walked.begin(), Walked.end(), [](const TIndexedRow* A, const TIndexedRow* B) { return A->Name < B->Name; });
        TNameOrder Order;
        for (const TIndexedRow* Row : Walked) {
            ++Walk.Count;
            Walk.Sum += Cents(Row->Amount);
            Order.Add(Row->Name.c_str());
        }
        Walk.Order = Order.Hash;
    }
    ~TSetup() {
        sqlite3_close(Peer);
        Cursor.reset();
        BandCursor.reset();
        CodeNameCursor.reset();
        WalkCursor.reset();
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
    double Seconds = 0;
    for (auto _ : State) {
        const auto Start = Clock::now();
        C.ActivateFilter(S.Filter);
        const std::int64_t Counted = C.GetRecordCount();
        const TExpected Walked = WalkNamesAndAmounts(C, *Record);
        Seconds += SecondsSince(Start);
        State.PauseTiming();
        C.DeactivateFilter(S.Filter);
        S.Check("ours", Counted, Walked.Count, Walked.Sum);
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

void CheckPair(const char* Side, const char* Pair, const TExpected& Seen, const TExpected& Expected) {
    if (Seen.Count != Expected.Count || Seen.Sum != Expected.Sum || Seen.Order != Expected.Order)
        Abort(std::string(Side) + ", " + Pair + ": " + std::to_string(Seen.Count) + " rows, sum " +
              std::to_string(Seen.Sum) + (Seen.Order != Expected.Order ? ", names out of order" : "") +
              "; the rows give " + std::to_string(Expected.Count) + " and sum " + std::to_string(Expected.Sum));
}

// Ours: activate the filter, then its count, or with Walk its records in
// the cursor's order reading Name and Amount.
void OursIndexed(benchmark::State& State, rezezo::TDataCursor& C, rezezo::TFilter* F, const TExpected& Expected,
                 const char* Pair, bool Walk) {
    auto Record = C.Table()->AllocRecord();
    Record->SetSize(C.GetRecordSize());
    for (auto _ : State) {
        TExpected Seen;
        C.ActivateFilter(F);
        const std::int64_t Counted = C.GetRecordCount();
        Seen.Count = Counted;
        if (Walk) Seen = WalkNamesAndAmounts(C, *Record);
        State.PauseTiming();
        C.DeactivateFilter(F);
        if (Counted != Seen.Count)
            Abort(std::string("ours, ") + Pair + ": " + std::to_string(Counted) + " counted, " +
                  std::to_string(Seen.Count) + " walked");
        CheckPair("ours", Pair, Seen, Expected);
        State.ResumeTiming();
    }
}

// SQLite: the count of Sql, or with Walk its rows (name, amount).
void SqliteIndexed(benchmark::State& State, const char* Sql, const TExpected& Expected, const char* Pair,
                   bool Walk) {
    TSetup& S = Setup();
    sqlite3_stmt* Query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(S.Peer, Sql, -1, &Query, nullptr), S.Peer);
    for (auto _ : State) {
        TExpected Seen;
        if (Walk) {
            TNameOrder Order;
            int Step = SQLITE_ROW;
            while ((Step = sqlite3_step(Query)) == SQLITE_ROW) {
                Order.Add(reinterpret_cast<const char*>(sqlite3_column_text(Query, 0)));
                ++Seen.Count;
                Seen.Sum += Cents(sqlite3_column_double(Query, 1));
            }
            CheckSqlite(Step, S.Peer, SQLITE_DONE);
            Seen.Order = Order.Hash;
        } else {
            CheckSqlite(sqlite3_step(Query), S.Peer, SQLITE_ROW);
            Seen.Count = sqlite3_column_int64(Query, 0);
        }
        sqlite3_reset(Query);
        State.PauseTiming();
        CheckPair("SQLite", Pair, Seen, Expected);
        State.ResumeTiming();
    }
    sqlite3_finalize(Query);
}

void BM_Rezezo_Band(benchmark::State& State) {
    TSetup& S = Setup();
    OursIndexed(State, *S.BandCursor, S.BandF, S.Band, BandFilter, false);
}
void BM_SQLite_Band(benchmark::State& State) { SqliteIndexed(State, BandSql, Setup().Band, BandSql, false); }
void BM_Rezezo_CodeName(benchmark::State& State) {
    TSetup& S = Setup();
    OursIndexed(State, *S.CodeNameCursor, S.CodeNameF, S.CodeName, CodeNameFilter, false);
}
void BM_SQLite_CodeName(benchmark::State& State) {
    SqliteIndexed(State, CodeNameSql, Setup().CodeName, CodeNameSql, false);
}
void BM_Rezezo_WalkByName(benchmark::State& State) {
    TSetup& S = Setup();
    OursIndexed(State, *S.WalkCursor, S.WalkF, S.Walk, WalkFilter, true);
}
void BM_SQLite_WalkByName(benchmark::State& State) { SqliteIndexed(State, WalkSql, Setup().Walk, WalkSql, true); }

}  // namespace

BENCHMARK(BM_SQLite_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rezezo_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Band)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rezezo_Band)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_CodeName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rezezo_CodeName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_WalkByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rezezo_WalkByName)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter Reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&Reporter);
    } catch (const rezezo::EREZEZOEngineError& Error) {
        Abort("engine error " + std::to_string(Error.ErrorCode));
    }
    korvex::bench::WriteRatios(Reporter, "filter_vs_sqlite_bench.json", {"Filter", "Band", "CodeName", "WalkByName"});
    benchmark::Shutdown();
    return 0;
}
