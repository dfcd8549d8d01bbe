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
#include <fstream>
#include <map>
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
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"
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

rezezo::TFieldDescriptor Field(std::int16_t Number, const char* Name, std::uint8_t Type, std::uint8_t SubType = 0,
                               std::uint16_t Size = 0) {
    rezezo::TFieldDescriptor F;
    F.SetFieldNo(Number);
    F.SetFieldName(Name);
    F.SetEngineDataType(Type);
    F.SetEngineDataSubType(SubType);
    F.SetDeclaredSize(Size);
    return F;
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

std::string Memo(const TSeededRow& Row) {
    std::string Text;
    while (Text.size() < 600) Text += Row.Name + " ";
    return Text;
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
        rezezo::TTableDefinition D;
        D.LocaleID = 1060;
        D.Fields = {Field(1, "Id", rezezo::TypeInteger),
                    Field(2, "Naziv", rezezo::TypeString, 0, korvex::bench::SeededRowNameMax),
                    Field(3, "Amount", rezezo::TypeLargeInt), Field(4, "Kolicina", rezezo::TypeInteger),
                    Field(5, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
        D.Indexes[0].SetFields({1});
        D.Indexes[0].SetUnique(true);
        D.Indexes[1].SetName("PoNazivu");
        D.Indexes[1].SetFields({2});
        D.IndexCount = 1;
        NewCursor(*Directory, "Promet", true)->CreateTable(D);

        auto Cursor = NewCursor(*Directory, "Promet", true);
        Cursor->OpenCursor();
        auto R = Cursor->Table()->AllocRecord();
        R->SetSize(Cursor->GetRecordSize());
        for (const TSeededRow& Row : Rows) {
            Cursor->InitRecord(*R);
            Cursor->PutField(1, *R, &Row.Id);
            Cursor->PutField(2, *R, (Row.Name + '\0').c_str());
            Cursor->PutField(3, *R, &Row.Amount);
            Cursor->PutField(4, *R, &Row.Quantity);
            if (Row.Id % 10 == 0) {
                const std::string Text = Memo(Row);
                std::int32_t Size = 0;
                Cursor->OpenBlob(5, *R, rezezo::BlobModeReadWrite, false, false, Size);
                Cursor->PutBlob(5, *R, 0, Text.data(), std::int32_t(Text.size()), false);
            }
            Cursor->AppendRecord(*R, false, true, false, false, false);
            Cursor->FreeAllBlobs(true);
        }
        Cursor->CloseCursor();

        CheckSqlite(sqlite3_open((Dir.path().string() + "/peer.db").c_str(), &Peer), Peer);
        for (const char* Table : {"t", "t2"}) {
            Exec(Peer, (std::string("CREATE TABLE ") + Table +
                        "(id INTEGER PRIMARY KEY, naziv TEXT, amount INTEGER, kolicina INTEGER, opis TEXT)")
                           .c_str());
            Exec(Peer, (std::string("CREATE INDEX ") + Table + "_naziv ON " + Table + "(naziv)").c_str());
        }
        Exec(Peer, "BEGIN");
        sqlite3_stmt* Insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Peer, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &Insert, nullptr), Peer);
        for (const TSeededRow& Row : Rows) {
            const std::string Text = Memo(Row);
            sqlite3_bind_int(Insert, 1, Row.Id);
            sqlite3_bind_text(Insert, 2, Row.Name.c_str(), int(Row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(Insert, 3, Row.Amount);
            sqlite3_bind_int(Insert, 4, Row.Quantity);
            if (Row.Id % 10 == 0)
                sqlite3_bind_text(Insert, 5, Text.c_str(), int(Text.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(Insert, 5);
            CheckSqlite(sqlite3_step(Insert), Peer, SQLITE_DONE);
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
        Exec(Peer, "COMMIT");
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
    std::ofstream Out(korvex::bench::ArtifactsFolder() / "maintenance_bench.json");
    Out << "{\n";
    bool First = true;
    for (const auto& [Name, Ours, Theirs] :
         {std::tuple{"Optimize_over_Vacuum", "BM_Rezezo_Optimize", "BM_SQLite_Vacuum"},
          std::tuple{"Copy_over_InsertSelect", "BM_Rezezo_Copy", "BM_SQLite_InsertSelect"}}) {
        const double* OurTime = Reporter.Find(Ours);
        const double* TheirTime = Reporter.Find(Theirs);
        if (OurTime == nullptr || TheirTime == nullptr) continue;
        Out << (First ? "" : ",\n") << "  \"" << Name << "\": " << *OurTime / *TheirTime;
        First = false;
    }
    Out << "\n}\n";
    benchmark::Shutdown();
    return 0;
}
