// Record edits on one table of the seeded 100,000 rows (a primary index on
// Id, a second on Naziv, a memo on every 10th row):
//   - 10,000 modifications of random records found by primary key, each
//     committed on its own; beside them, in the same run, SQLite's UPDATE by
//     id on the same rows with synchronous off, each statement its own
//     transaction;
//   - a batch of 1,000 modifications that rewrite the memo, 200 appends with
//     a memo and 100 deletes, once inside one transaction and once outside
//     any: ours against ours, since the goal is the cost of the transaction.
// Each side checks the row count and the sum of Amount after its runs, and
// the run aborts on a mismatch. The ratios go to
// build/artifacts/record_editing_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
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
#include "engine/core/tables/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::TSeededRow;

constexpr std::uint32_t RowCount = 100'000;
constexpr std::uint32_t RandomModifyCount = 10'000;
constexpr std::uint32_t BatchModifies = 1'000;
constexpr std::uint32_t BatchAppends = 200;
constexpr std::uint32_t BatchDeletes = 100;
enum : int { fId = 1, fNaziv, fAmount, fKolicina, fOpis };

[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "record_editing_bench: %s\n", Why.c_str());
    std::abort();
}

// A table of the seeded rows on our side, the ids it holds and the sum of
// Amount it must show.
struct TOurTable {
    std::string Name;
    std::vector<std::int32_t> Live;
    std::int64_t Sum = 0;
    std::int32_t NextId = 0;
};

struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    sqlite3* Peer = nullptr;
    TOurTable Modified, Batched;
    std::int64_t PeerSum = 0;
    std::mt19937 Gen{4242};

    TSetup() {
        const std::vector<TSeededRow> Rows = korvex::bench::SeededRows(RowCount);
        const std::string Db = Dir.path().string() + "/db";
        std::filesystem::create_directory(Db);
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Db});
        for (TOurTable* T : {&Modified, &Batched}) {
            T->Name = T == &Modified ? "Promet" : "Urejanje";
            korvex::bench::CreateSeededMemoTable(*Directory, T->Name.c_str(), Rows);
            for (const TSeededRow& Row : Rows) T->Live.push_back(Row.Id);
            T->Sum = korvex::bench::SumOfAmount(Rows);
            T->NextId = std::int32_t(RowCount) + 1;
        }
        CheckSqlite(sqlite3_open((Dir.path().string() + "/peer.db").c_str(), &Peer), Peer);
        Exec(Peer, "PRAGMA synchronous=OFF");  // our default: no operating-system flush
        korvex::bench::CreateSeededMemoPeerTable(Peer, "t");
        korvex::bench::FillSeededMemoPeerTable(Peer, "t", Rows);
        PeerSum = korvex::bench::SumOfAmount(Rows);
    }
    ~TSetup() {
        sqlite3_close(Peer);
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    std::unique_ptr<rezezo::TDataCursor> Cursor(const TOurTable& T) {
        auto C = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        C->SetTableName(T.Name);
        C->OpenCursor();
        C->SetIndexName("");
        return C;
    }

    // Every row of T: the count and the sum of Amount as T expects them.
    void CheckOurs(const TOurTable& T) {
        auto C = Cursor(T);
        auto R = C->Table()->AllocRecord();
        std::uint64_t Count = 0;
        std::int64_t Sum = 0;
        C->SetToBegin();
        while (C->GetNextRecord(R->Data.get()) == 0) {
            ++Count;
            Sum += AmountOf(*C, *R);
        }
        if (Count != T.Live.size() || Sum != T.Sum)
            Abort("ours (" + T.Name + "): " + std::to_string(Count) + " rows summing to " + std::to_string(Sum) +
                  ", expected " + std::to_string(T.Live.size()) + " summing to " + std::to_string(T.Sum));
    }

    void CheckPeer() {
        sqlite3_stmt* Query = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Peer, "SELECT count(*), sum(amount) FROM t", -1, &Query, nullptr), Peer);
        CheckSqlite(sqlite3_step(Query), Peer, SQLITE_ROW);
        const std::int64_t Count = sqlite3_column_int64(Query, 0);
        const std::int64_t Sum = sqlite3_column_int64(Query, 1);
        sqlite3_finalize(Query);
        if (Count != std::int64_t(RowCount) || Sum != PeerSum)
            Abort("SQLite: " + std::to_string(Count) + " rows summing to " + std::to_string(Sum) + ", expected " +
                  std::to_string(RowCount) + " summing to " + std::to_string(PeerSum));
    }

    static std::int64_t AmountOf(rezezo::TDataCursor& C, const rezezo::TRecord& R) {
        std::int64_t Amount = 0;
        bool IsNull = true;
        C.GetField(fAmount, R, &Amount, IsNull);
        return Amount;
    }
};

TSetup& Setup() {
    static TSetup S;
    return S;
}

// The record of Id current in C (on its primary index) and read into R.
void Locate(rezezo::TDataCursor& C, rezezo::TRecord& Probe, rezezo::TRecord& R, std::int32_t Id) {
    std::vector<std::uint8_t> Key(rezezo::TDataCursor::KeyImageSize, 0);
    C.ClearRecord(Probe);
    C.PutField(fId, Probe, &Id);
    C.BuildKey(Probe, Key.data());
    if (!C.SetToBookmark(std::span<const std::uint8_t>(Key.data(), C.KeyLength()), false))
        Abort("record " + std::to_string(Id) + " not found");
    if (C.GetCurRecord(R, false) != 0) Abort("record " + std::to_string(Id) + " unreadable");
}

void WriteMemo(rezezo::TDataCursor& C, rezezo::TRecord& R, const std::string& Text) {
    std::int32_t Old = 0;
    C.OpenBlob(fOpis, R, rezezo::BlobModeReadWrite, false, true, Old);
    C.TruncateBlob(fOpis, R, 0, false);
    C.PutBlob(fOpis, R, 0, Text.data(), std::int32_t(Text.size()), false);
}

// Amount of record Id raised by one, the memo rewritten when Memo is set.
void ModifyOne(rezezo::TDataCursor& C, rezezo::TRecord& Probe, rezezo::TRecord& R, std::int32_t Id,
               const std::string* Memo) {
    Locate(C, Probe, R, Id);
    if (C.GetCurRecord(R, true) != 0) Abort("record " + std::to_string(Id) + " not editable");
    const std::int64_t Amount = TSetup::AmountOf(C, R) + 1;
    C.PutField(fAmount, R, &Amount);
    if (Memo != nullptr) WriteMemo(C, R, *Memo);
    C.ModifyRecord(R, true, false, false);
    C.FreeAllBlobs(true);
}

void BM_Rezezo_RandomModify(benchmark::State& State) {
    TSetup& S = Setup();
    auto C = S.Cursor(S.Modified);
    auto R = C->Table()->AllocRecord();
    auto Probe = C->Table()->AllocRecord();
    std::mt19937 Gen(10'000);
    for (auto _ : State) {
        for (std::uint32_t n = 0; n < RandomModifyCount; ++n)
            ModifyOne(*C, *Probe, *R, std::int32_t(1 + Gen() % RowCount), nullptr);
        S.Modified.Sum += RandomModifyCount;
    }
    C.reset();
    S.CheckOurs(S.Modified);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RandomModifyCount);
}

void BM_SQLite_RandomModify(benchmark::State& State) {
    TSetup& S = Setup();
    sqlite3_stmt* Update = nullptr;
    CheckSqlite(sqlite3_prepare_v2(S.Peer, "UPDATE t SET amount = amount + 1 WHERE id = ?", -1, &Update, nullptr),
                S.Peer);
    std::mt19937 Gen(10'000);
    for (auto _ : State) {
        for (std::uint32_t n = 0; n < RandomModifyCount; ++n) {
            sqlite3_bind_int(Update, 1, std::int32_t(1 + Gen() % RowCount));
            CheckSqlite(sqlite3_step(Update), S.Peer, SQLITE_DONE);
            if (sqlite3_changes(S.Peer) != 1) Abort("SQLite updated no row");
            sqlite3_reset(Update);
        }
        S.PeerSum += RandomModifyCount;
    }
    sqlite3_finalize(Update);
    S.CheckPeer();
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RandomModifyCount);
}

// One batch on the Batched table: modifications with the memo rewritten,
// appends with a memo, deletes, each of random live records.
void RunBatch(TSetup& S, bool InTransaction) {
    TOurTable& T = S.Batched;
    auto C = S.Cursor(T);
    auto R = C->Table()->AllocRecord();
    auto Probe = C->Table()->AllocRecord();
    if (InTransaction) S.Directory->StartTransaction(false);
    for (std::uint32_t n = 0; n < BatchModifies; ++n) {
        const std::int32_t Id = T.Live[S.Gen() % T.Live.size()];
        const std::string Memo = "Popravek " + std::to_string(n) + " zapisa " + std::to_string(Id);
        ModifyOne(*C, *Probe, *R, Id, &Memo);
        ++T.Sum;
    }
    for (std::uint32_t n = 0; n < BatchAppends; ++n) {
        const std::int32_t Id = T.NextId++;
        const std::int64_t Amount = Id % 1000;
        const std::int32_t Kolicina = 1;
        const std::string Naziv = "NOV" + std::to_string(Id);
        C->InitRecord(*R);
        C->PutField(fId, *R, &Id);
        C->PutField(fNaziv, *R, Naziv.c_str());
        C->PutField(fAmount, *R, &Amount);
        C->PutField(fKolicina, *R, &Kolicina);
        WriteMemo(*C, *R, std::string(640, char('a' + Id % 26)));
        C->AppendRecord(*R, false, true, false, false, false);
        C->FreeAllBlobs(true);
        T.Live.push_back(Id);
        T.Sum += Amount;
    }
    for (std::uint32_t n = 0; n < BatchDeletes; ++n) {
        const std::size_t At = S.Gen() % T.Live.size();
        Locate(*C, *Probe, *R, T.Live[At]);
        T.Sum -= TSetup::AmountOf(*C, *R);
        C->DeleteRecord(*R, false);
        T.Live[At] = T.Live.back();
        T.Live.pop_back();
    }
    if (InTransaction) S.Directory->Commit(false, true, false);
}

void BM_Rezezo_EditBatchInTransaction(benchmark::State& State) {
    TSetup& S = Setup();
    for (auto _ : State) RunBatch(S, true);
    S.CheckOurs(S.Batched);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * (BatchModifies + BatchAppends + BatchDeletes));
}

void BM_Rezezo_EditBatchOutside(benchmark::State& State) {
    TSetup& S = Setup();
    for (auto _ : State) RunBatch(S, false);
    S.CheckOurs(S.Batched);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * (BatchModifies + BatchAppends + BatchDeletes));
}

}  // namespace

BENCHMARK(BM_Rezezo_RandomModify)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_RandomModify)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Rezezo_EditBatchInTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rezezo_EditBatchOutside)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(
        Reporter, "record_editing_bench.json",
        {{"RandomModify", "BM_Rezezo_RandomModify", "BM_SQLite_RandomModify"},
         {"EditBatch_in_over_outside_transaction", "BM_Rezezo_EditBatchInTransaction", "BM_Rezezo_EditBatchOutside",
          "in a transaction", "outside"}});
    benchmark::Shutdown();
    return 0;
}
