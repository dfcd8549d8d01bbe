// The close of a bill: one transaction that appends a document row, its 10
// line rows and a fiscal row, into tables that already hold 100,000 bills
// (the document table with 4 indexes, the lines with 3, the fiscal rows
// with 2); beside it, in the same run, SQLite does the same inserts into
// the same tables and indexes in one transaction with synchronous off, our
// default of no operating-system flush. 1,000 bills on each side; besides
// the mean time, each side reports the 99th percentile of one bill's time
// (p99_ms). Both check the row counts and the sum of the line amounts, and
// the run aborts on a mismatch. The ratio goes to
// build/artifacts/bill_append_bench.json.
//
// KORVEX_BENCH_BILLS sets the bills held before the timed ones, for a
// quick run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::Field;
using korvex::bench::KeyIndex;

// Sizes the arrays in TBill and sets the expected number of line rows in both checks.
constexpr std::uint32_t LinesPerBill = 10;
constexpr std::uint32_t TimedBills = 1'000;
constexpr std::uint32_t PreloadBatch = 5'000;  // bills per transaction of the preload

// Text that is not a number gives 0 from strtoul, and then the preload loop does not run at all
// and the timed bills go into empty tables.
std::uint32_t HeldBills() {
    const char* Set = std::getenv("KORVEX_BENCH_BILLS");
    return Set != nullptr ? std::uint32_t(std::strtoul(Set, nullptr, 10)) : 100'000;
}

// Stops the process without unwinding, so a failed check ends the run before RunBesidePeer can
// return.
[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "bill_append_bench: %s\n", Why.c_str());
    std::abort();
}

// The values of bill Number (from 1), the same on both sides.
struct TBill {
    std::int32_t Number = 0;
    std::string Label;     // "2026-000001"
    std::int32_t Day = 0;  // days since the shop opened
    std::int32_t Buyer = 0;
    // The sum of the ten amounts. Because of this, adding up the bill totals gives the same figure
    // as adding up all stored lines, which both checks rely on.
    std::int64_t Total = 0;
    std::int32_t Article[LinesPerBill] = {};
    std::int32_t Quantity[LinesPerBill] = {};
    std::int64_t Amount[LinesPerBill] = {};  // cents
    std::string Zoi;                         // 32 hexadecimal digits

    // Everything follows from N, with no generator shared between bills. Either side can therefore
    // build bill N at its own time and get the same values.
    explicit TBill(std::int32_t N) : Number(N) {
        // The longest text written here is the 32 digits of Zoi and the closing zero byte, 33
        // bytes in all.
        char Text[40];
        // Bill 1 gives "2026-0000001": five characters and seven digits, 12 in all, which is the
        // length given to the Stevilka field. Numbers above 9,999,999 would need more room.
        std::snprintf(Text, sizeof Text, "2026-%07d", N);
        Label = Text;
        // Integer division puts 300 bills on a day: bills 1 to 299 fall on day 0, bill 300 on day
        // 1 and bill 100,000 on day 333.
        Day = N / 300;
        // Buyers run from 0 to 996, so bills 3 and 1,000 share buyer 3. Repeated values are why
        // the indexes on buyer and day are not unique.
        Buyer = N % 997;
        // Unsigned arithmetic wraps at 32 bits by definition, here and in the loop, so the values
        // do not depend on the platform.
        std::uint32_t Seed = std::uint32_t(N) * 2654435761u;
        for (std::uint32_t k = 0; k < LinesPerBill; ++k) {
            Seed = Seed * 1664525u + 1013904223u;
            Article[k] = std::int32_t(Seed % 5000);
            // Gives 1 to 9, never 0, since the remainder is taken before 1 is added.
            Quantity[k] = std::int32_t(1 + (Seed >> 13) % 9);
            // A price of 0 to 9,999 cents times the quantity: 2,500 cents and a quantity of 3 give
            // 7,500. A line is at most 89,991 cents and a bill at most 899,910.
            Amount[k] = std::int64_t((Seed >> 7) % 10000) * Quantity[k];
            Total += Amount[k];
        }
        // Four groups of eight digits. The third is the bill's number, 000000ff for bill 255, so
        // two different bills cannot get the same Zoi. Seed is here the state left by the last
        // line.
        std::snprintf(Text, sizeof Text, "%08x%08x%08x%08x", Seed, Seed ^ 0x5bd1e995u, std::uint32_t(N),
                      Seed * 31u);
        Zoi = Text;
    }
};

// Field numbers start at 1. The same constants define the fields in CreateOurs and address them in
// PutField and GetField, so a new field must be added in both places.
enum : int { dId = 1, dLabel, dDay, dBuyer, dTotal };
enum : int { lId = 1, lBill, lArticle, lQuantity, lAmount };
enum : int { fId = 1, fBill, fZoi };

// Both databases stay open for the whole run, and each side has its own counters and sums. Either
// benchmark can therefore run first, or alone, without disturbing the other's expected figures.
struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    rezezo::TDataSession* Session = nullptr;
    rezezo::TDataDirectory* Directory = nullptr;
    sqlite3* Peer = nullptr;
    std::uint32_t Held = HeldBills();
    // What each side holds; the timed bills follow on from here.
    std::int32_t OurNext = 1, PeerNext = 1;
    // Line ids run on across bills, since the index on the line's Id is unique: bill 1 takes 1 to
    // 10, bill 2 takes 11 to 20.
    std::int32_t OurLineId = 1, PeerLineId = 1;
    // Grows by a bill's total after all its rows are in, and is compared at the end with the sum
    // read back from the line table.
    std::int64_t OurSum = 0, PeerSum = 0;

    TSetup() {
        const std::string Db = Dir.path().string() + "/db";
        std::filesystem::create_directory(Db);
        rezezo::TDataEngine& E = Installed.engine();
        E.Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        E.CreateSession(Session);
        Directory = Session->OpenDataDirectory({"Baza", Db});
        CreateOurs();
        CheckSqlite(sqlite3_open((Dir.path().string() + "/peer.db").c_str(), &Peer), Peer);
        Exec(Peer, "PRAGMA synchronous=OFF");
        Exec(Peer, "CREATE TABLE dokument(id INTEGER PRIMARY KEY, stevilka TEXT, dan INTEGER, kupec INTEGER, "
                   "znesek INTEGER)");
        // The INTEGER PRIMARY KEY is the SQLite table's own key, so these three indexes bring the
        // document table to the four that ours has.
        Exec(Peer, "CREATE UNIQUE INDEX dokument_stevilka ON dokument(stevilka)");
        Exec(Peer, "CREATE INDEX dokument_kupec ON dokument(kupec)");
        Exec(Peer, "CREATE INDEX dokument_dan ON dokument(dan)");
        Exec(Peer, "CREATE TABLE postavka(id INTEGER PRIMARY KEY, dokument INTEGER, artikel INTEGER, "
                   "kolicina INTEGER, znesek INTEGER)");
        Exec(Peer, "CREATE INDEX postavka_dokument ON postavka(dokument)");
        Exec(Peer, "CREATE INDEX postavka_artikel ON postavka(artikel)");
        Exec(Peer, "CREATE TABLE fiskal(id INTEGER PRIMARY KEY, dokument INTEGER, zoi TEXT)");
        Exec(Peer, "CREATE INDEX fiskal_dokument ON fiskal(dokument)");
        // Loads in batches, the last one possibly smaller: 12,000 held bills go in as 5,000, 5,000
        // and 2,000. The null Times makes each batch a single transaction and leaves the clock
        // readings unused.
        for (std::uint32_t Done = 0; Done < Held; Done += PreloadBatch) {
            const std::uint32_t Count = std::min(PreloadBatch, Held - Done);
            OursBills(Count, nullptr);
            PeerBills(Count, nullptr);
        }
    }
    ~TSetup() {
        // The cursors were opened on the session's directory, so they go first, before the session
        // is freed and the engine stopped.
        Ours.clear();
        if (Peer != nullptr) {
            // The statements must be finalized before sqlite3_close will close the connection. An
            // unused slot holds null, which sqlite3_finalize accepts.
            for (sqlite3_stmt* S : Statements) sqlite3_finalize(S);
            sqlite3_close(Peer);
        }
        Installed.engine().FreeSession(Session);
        Installed.engine().Stop();
    }

    // Although declared below the constructor, these vectors are ready when its body runs, because
    // all members are initialized before it. CreateOurs depends on that.
    std::vector<std::unique_ptr<rezezo::TDataCursor>> Ours;  // document, lines, fiscal
    // Records[n] belongs to the table of Ours[n] and is used again for row after row, so no record
    // is allocated in the timed part by this code.
    std::vector<std::unique_ptr<rezezo::TRecord>> Records;
    std::vector<sqlite3_stmt*> Statements;

    // Creates the table through one cursor, then opens it through a second that stays in Ours. The
    // order of the calls fixes the position, and the other methods address the tables by it.
    void Create(const char* Name, std::vector<rezezo::TFieldDescriptor> Fields,
                std::vector<rezezo::TIndexDescriptor> Indexes) {
        rezezo::TTableDefinition D;
        D.LocaleID = 1060;
        D.IndexPageSize = 4096;
        D.Fields = std::move(Fields);
        for (std::size_t n = 0; n < Indexes.size(); ++n) D.Indexes[n] = Indexes[n];
        // Holds the number of the last index slot, not how many there are: four indexes give 3. At
        // least one index must be passed, as an empty list would wrap round to 255.
        D.IndexCount = std::uint8_t(Indexes.size() - 1);
        rezezo::TDataCursor Creator(*Directory, false);
        Creator.SetTableName(Name);
        Creator.Exclusive = true;
        Creator.CreateTable(D);
        auto C = std::make_unique<rezezo::TDataCursor>(*Directory, false);
        C->SetTableName(Name);
        C->OpenCursor();
        Records.push_back(C->Table()->AllocRecord());
        Ours.push_back(std::move(C));
    }

    void CreateOurs() {
        // The three calls must stay in this order: AppendOurBill and CheckOurs expect documents at
        // 0, lines at 1 and fiscal rows at 2.
        Create("Dokument",
               {Field(dId, "Id", rezezo::TypeInteger), Field(dLabel, "Stevilka", rezezo::TypeString, 12),
                Field(dDay, "Dan", rezezo::TypeInteger), Field(dBuyer, "Kupec", rezezo::TypeInteger),
                Field(dTotal, "Znesek", rezezo::TypeLargeInt)},
               {KeyIndex("", {dId}, true), KeyIndex("PoStevilki", {dLabel}, true), KeyIndex("PoKupcu", {dBuyer}, false),
                KeyIndex("PoDnevu", {dDay}, false)});
        Create("Postavka",
               {Field(lId, "Id", rezezo::TypeInteger), Field(lBill, "Dokument", rezezo::TypeInteger),
                Field(lArticle, "Artikel", rezezo::TypeInteger), Field(lQuantity, "Kolicina", rezezo::TypeInteger),
                Field(lAmount, "Znesek", rezezo::TypeLargeInt)},
               {KeyIndex("", {lId}, true), KeyIndex("PoDokumentu", {lBill}, false), KeyIndex("PoArtiklu", {lArticle}, false)});
        Create("Fiskal",
               {Field(fId, "Id", rezezo::TypeInteger), Field(fBill, "Dokument", rezezo::TypeInteger),
                Field(fZoi, "Zoi", rezezo::TypeString, 32)},
               {KeyIndex("", {fId}, true), KeyIndex("PoDokumentu", {fBill}, false)});
    }

    // Starts no transaction itself. OursBills has one open around the call, either for this bill
    // or for a whole batch.
    void AppendOurBill(const TBill& B) {
        rezezo::TDataCursor& D = *Ours[0];
        rezezo::TRecord& DR = *Records[0];
        // The record still holds the previous bill's values, so it is initialized before the new
        // fields are put in.
        D.InitRecord(DR);
        D.PutField(dId, DR, &B.Number);
        D.PutField(dLabel, DR, B.Label.c_str());
        D.PutField(dDay, DR, &B.Day);
        D.PutField(dBuyer, DR, &B.Buyer);
        D.PutField(dTotal, DR, &B.Total);
        D.AppendRecord(DR, false, true, false, false, false);
        rezezo::TDataCursor& L = *Ours[1];
        rezezo::TRecord& LR = *Records[1];
        for (std::uint32_t k = 0; k < LinesPerBill; ++k) {
            // A copy is needed because PutField takes an address, while the counter has already
            // moved on to the next line.
            const std::int32_t Id = OurLineId++;
            L.InitRecord(LR);
            L.PutField(lId, LR, &Id);
            L.PutField(lBill, LR, &B.Number);
            L.PutField(lArticle, LR, &B.Article[k]);
            L.PutField(lQuantity, LR, &B.Quantity[k]);
            L.PutField(lAmount, LR, &B.Amount[k]);
            L.AppendRecord(LR, false, true, false, false, false);
        }
        rezezo::TDataCursor& F = *Ours[2];
        rezezo::TRecord& FR = *Records[2];
        F.InitRecord(FR);
        // There is one fiscal row for a bill, so the bill's number can serve as its unique Id as
        // well as its reference to the document.
        F.PutField(fId, FR, &B.Number);
        F.PutField(fBill, FR, &B.Number);
        F.PutField(fZoi, FR, B.Zoi.c_str());
        F.AppendRecord(FR, false, true, false, false, false);
        OurSum += B.Total;
    }

    // Count bills on our side, one transaction for all of them, or one per
    // bill with each bill's time added to Times.
    void OursBills(std::uint32_t Count, std::vector<double>* Times) {
        if (Times == nullptr) Directory->StartTransaction(false);
        for (std::uint32_t n = 0; n < Count; ++n) {
            // The bill is built before the clock is read, so making up its values is not counted.
            const TBill B(OurNext++);
            const auto Start = std::chrono::steady_clock::now();
            if (Times != nullptr) Directory->StartTransaction(false);
            AppendOurBill(B);
            if (Times != nullptr) {
                // The commit lies inside the measured interval, so a bill's time covers start, 12
                // appended rows and commit.
                Directory->Commit(false, true, false);
                Times->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
                                     .count());
            }
        }
        if (Times == nullptr) Directory->Commit(false, true, false);
    }

    // Prepares a statement on first use and keeps it. Sql is ignored once the slot is filled, so a
    // given position must always come with the same text. With a preload, the preparing happens
    // before the timed bills.
    sqlite3_stmt* Prepared(std::size_t At, const char* Sql) {
        if (Statements.size() <= At) Statements.resize(At + 1, nullptr);
        if (Statements[At] == nullptr) CheckSqlite(sqlite3_prepare_v2(Peer, Sql, -1, &Statements[At], nullptr), Peer);
        return Statements[At];
    }

    static void Step(sqlite3* Db, sqlite3_stmt* S) {
        CheckSqlite(sqlite3_step(S), Db, SQLITE_DONE);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(S);
    }

    void InsertPeerBill(const TBill& B) {
        sqlite3_stmt* D = Prepared(0, "INSERT INTO dokument VALUES(?, ?, ?, ?, ?)");
        sqlite3_bind_int(D, 1, B.Number);
        // SQLite keeps the pointer without copying. B lives until the insert has been stepped, and
        // the next bill binds its own text first.
        sqlite3_bind_text(D, 2, B.Label.c_str(), int(B.Label.size()), SQLITE_STATIC);
        sqlite3_bind_int(D, 3, B.Day);
        sqlite3_bind_int(D, 4, B.Buyer);
        sqlite3_bind_int64(D, 5, B.Total);
        Step(Peer, D);
        sqlite3_stmt* L = Prepared(1, "INSERT INTO postavka VALUES(?, ?, ?, ?, ?)");
        for (std::uint32_t k = 0; k < LinesPerBill; ++k) {
            sqlite3_bind_int(L, 1, PeerLineId++);
            sqlite3_bind_int(L, 2, B.Number);
            sqlite3_bind_int(L, 3, B.Article[k]);
            sqlite3_bind_int(L, 4, B.Quantity[k]);
            sqlite3_bind_int64(L, 5, B.Amount[k]);
            Step(Peer, L);
        }
        sqlite3_stmt* F = Prepared(2, "INSERT INTO fiskal VALUES(?, ?, ?)");
        sqlite3_bind_int(F, 1, B.Number);
        sqlite3_bind_int(F, 2, B.Number);
        sqlite3_bind_text(F, 3, B.Zoi.c_str(), int(B.Zoi.size()), SQLITE_STATIC);
        Step(Peer, F);
        PeerSum += B.Total;
    }

    // Follows OursBills step for step, with the bill again built before the clock is read and the
    // commit inside the interval, so that the two lists of times measure the same work.
    void PeerBills(std::uint32_t Count, std::vector<double>* Times) {
        if (Times == nullptr) Exec(Peer, "BEGIN");
        for (std::uint32_t n = 0; n < Count; ++n) {
            const TBill B(PeerNext++);
            const auto Start = std::chrono::steady_clock::now();
            if (Times != nullptr) Exec(Peer, "BEGIN");
            InsertPeerBill(B);
            if (Times != nullptr) {
                Exec(Peer, "COMMIT");
                Times->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
                                     .count());
            }
        }
        if (Times == nullptr) Exec(Peer, "COMMIT");
    }

    void CheckOurs() {
        // OurNext is the number of the bill to come. After 100,000 held and 1,000 timed bills it
        // is 101,001, so 101,000 documents and 1,010,000 lines are expected.
        const std::uint32_t Bills = std::uint32_t(OurNext - 1);
        const std::uint32_t Want[] = {Bills, Bills * LinesPerBill, Bills};
        for (std::size_t t = 0; t < 3; ++t)
            if (Ours[t]->GetRecordCount() != std::int32_t(Want[t]))
                Abort("ours: table " + std::to_string(t) + " holds " + std::to_string(Ours[t]->GetRecordCount()) +
                      " rows, expected " + std::to_string(Want[t]));
        rezezo::TDataCursor& L = *Ours[1];
        rezezo::TRecord& LR = *Records[1];
        std::int64_t Sum = 0;
        L.SetToBegin();
        // Zero means a record was delivered, and anything else ends the loop. Should it end too
        // early, the sum comes out short and the check below fails.
        while (L.GetNextRecord(LR.Data.get()) == 0) {
            std::int64_t Amount = 0;
            bool IsNull = true;
            L.GetField(lAmount, LR, &Amount, IsNull);
            Sum += Amount;
        }
        if (Sum != OurSum) Abort("ours: the lines sum to " + std::to_string(Sum) + ", expected " + std::to_string(OurSum));
    }

    void CheckPeer() {
        const std::int64_t Bills = PeerNext - 1;
        sqlite3_stmt* Q = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Peer,
                                       "SELECT (SELECT count(*) FROM dokument), (SELECT count(*) FROM postavka), "
                                       "(SELECT count(*) FROM fiskal), (SELECT sum(znesek) FROM postavka)",
                                       -1, &Q, nullptr),
                    Peer);
        CheckSqlite(sqlite3_step(Q), Peer, SQLITE_ROW);
        // The columns are read before the statement is finalized, after which they are no longer
        // available. With no bills at all the sum is NULL, which reads as 0 and equals PeerSum.
        const bool Right = sqlite3_column_int64(Q, 0) == Bills && sqlite3_column_int64(Q, 1) == Bills * LinesPerBill &&
                           sqlite3_column_int64(Q, 2) == Bills && sqlite3_column_int64(Q, 3) == PeerSum;
        sqlite3_finalize(Q);
        if (!Right) Abort("SQLite: the tables do not hold the bills appended");
    }
};

// The first benchmark to call this pays for creating and preloading both sides, before its timing
// loop begins.
TSetup& Setup() {
    static TSetup S;
    return S;
}

void BM_Rezezo_BillAppend(benchmark::State& State) {
    TSetup& S = Setup();
    std::vector<double> Times;
    for (auto _ : State) S.OursBills(TimedBills, &Times);
    S.CheckOurs();
    // Times holds one entry in milliseconds for each bill, while the benchmark's own time covers
    // all 1,000 bills of an iteration.
    State.counters["p99_ms"] = korvex::bench::Percentile(Times, 99);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * TimedBills);
}

void BM_SQLite_BillAppend(benchmark::State& State) {
    TSetup& S = Setup();
    std::vector<double> Times;
    for (auto _ : State) S.PeerBills(TimedBills, &Times);
    S.CheckPeer();
    State.counters["p99_ms"] = korvex::bench::Percentile(Times, 99);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * TimedBills);
}

}  // namespace

// One iteration is fixed because a pass adds its bills for good. Further passes would measure ever
// larger tables.
BENCHMARK(BM_Rezezo_BillAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_BillAppend)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // "BillAppend" is what the two benchmark names have in common after their prefixes, so
    // renaming a benchmark means changing it here too.
    korvex::bench::RunBesidePeer(argc, argv, "bill_append_bench.json", {"BillAppend"});
    return 0;
}
