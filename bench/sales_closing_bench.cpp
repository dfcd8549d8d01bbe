// The closing of a bill at a till that has issued a year of bills: the main
// window offscreen with the sales screen, over a shop's data folder that
// holds 100,000 retail bills of this year, each with three lines and its
// fiscal record (seeded once, outside the timing). One iteration rings a
// five-line bill through the bill's entry (untimed) and presses "GOT"
// (timed): the number query, the five lines, the header and the fiscal
// record in one transaction, the receipt (a layout that only counts), the
// next empty bill with its provisional number. The display is "Brez" and
// fiscal mode is off. It runs once with the numbers read from the table
// and once on a fast register (HitraBlagajna). Each closing is timed alone;
// besides the mean, each run reports the 50th and 99th percentiles (p50_ms,
// p99_ms). Goal: the 99th percentile under 30 ms.
//
// Beside it SQLite, over the same rows with one-column indexes on the same
// columns, runs the same statements: the number query, the five line
// inserts, the header and the fiscal record in one transaction with its
// flush to disk (our closing commits with a flush too), then the
// provisional-number query twice. bill_append_bench gives the cursor-level
// floor of the same writes. The ratios go to
// build/artifacts/sales_closing_bench.json.
//
// KORVEX_BENCH_BILLS sets the bills held and KORVEX_BENCH_CLOSINGS the
// closings timed, for a quick run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/closing_shop.h"
#include "bench/ratio_report.h"
#include "bench/sqlite_peer.h"
#include "engine/core/values/date_time.h"

namespace {

using korvex::bench::ArticleCode;
using korvex::bench::ArticlePrice;
using korvex::bench::BillKey;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::TClosingShop;

const int HeldBills = korvex::bench::CountFromEnvironment("KORVEX_BENCH_BILLS", 100, 100'000);
const int Closings = korvex::bench::CountFromEnvironment("KORVEX_BENCH_CLOSINGS", 1, 300);
constexpr int BillLines = TClosingShop::BillLines;

[[noreturn]] void Fail(const char* What) { korvex::bench::Fail("sales_closing_bench", What); }

double Ms(std::chrono::steady_clock::duration Time) { return std::chrono::duration<double, std::milli>(Time).count(); }

// The values both sides seed.
std::string Leto() { return korvex::bench::ThisYear(); }
std::string Kljuc(int N) { return BillKey(N); }
std::string Sifra(int I) { return ArticleCode(I); }
double Cena(int I) { return ArticlePrice(I); }

std::unique_ptr<TClosingShop> Shop;

TClosingShop& Ours()
{
    if (!Shop) Shop = std::make_unique<TClosingShop>(HeldBills);
    return *Shop;
}

void BM_Korvex_CloseBill(benchmark::State& State)
{
    TClosingShop& O = Ours();
    O.SetFlag("podatkimaticni", "HitraBlagajna", State.range(0) != 0);
    const int Prej = O.Documents();
    const int IzpisovPrej = O.Receipts();
    std::vector<double> Times;
    for (auto _ : State) {
        O.RingBill();
        const double Time = O.PressCash();
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    if (O.Documents() != Prej + static_cast<int>(State.iterations()) ||
        O.Receipts() != IzpisovPrej + static_cast<int>(State.iterations()))
        Fail("a closing went missing");
    korvex::bench::ReportPercentiles(State, Times);
}
BENCHMARK(BM_Korvex_CloseBill)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(Closings)->UseManualTime();

struct TPeer {
    korvex::testing::TempDir Dir;
    sqlite3* Db = nullptr;
    sqlite3_stmt* Number = nullptr;
    sqlite3_stmt* Line = nullptr;
    sqlite3_stmt* Header = nullptr;
    sqlite3_stmt* Fiscal = nullptr;
    int Next = HeldBills + 1;
    const std::string Letos = Leto();

    TPeer()
    {
        CheckSqlite(sqlite3_open((Dir.path() / "shop.db").c_str(), &Db), Db);
        Exec(Db, "PRAGMA synchronous = FULL");
        Exec(Db, "CREATE TABLE dokumenti (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, datum REAL, "
                 "znesek REAL, gotovina REAL, kartice REAL, status INTEGER, leto TEXT, kreirano REAL, zakljuceno REAL, "
                 "sifrauporabnika TEXT, poslovalnica TEXT, kljuc TEXT, poslovniprostor TEXT, elektronskanaprava TEXT)");
        Exec(Db, "CREATE TABLE pozicije (zapst INTEGER PRIMARY KEY, dokument TEXT, sifra TEXT, opis1 TEXT, "
                 "kolicina REAL, pc REAL, ddv REAL, rabat REAL, status INTEGER, leto TEXT, kreirano REAL, "
                 "zakljuceno REAL, kljuc TEXT, stevilka TEXT, poslovalnica TEXT, tip TEXT, dodatentekst TEXT)");
        Exec(Db, "CREATE TABLE furs (zapst INTEGER PRIMARY KEY, kljuc TEXT, zoi TEXT, datumuraposiljanja REAL, "
                 "davcna TEXT, datumuraracuna REAL, stevilcenje TEXT, poslovniprostor TEXT, elektronskanaprava TEXT, "
                 "stevilkaracuna TEXT, znesekracuna REAL, sosnovaddv REAL, sznesekddv REAL, zosnovaddv REAL, "
                 "zznesekddv REAL, orgzoi TEXT, vsistemu INTEGER)");
        for (const char* Index :
             {"dokumenti(datum)", "dokumenti(dokument)", "dokumenti(stevilka)", "dokumenti(poslovalnica)",
              "dokumenti(leto)", "dokumenti(kljuc)", "pozicije(sifra)", "pozicije(dokument)", "pozicije(stevilka)",
              "pozicije(poslovalnica)", "pozicije(leto)", "pozicije(kljuc)", "furs(kljuc)"}) {
            std::string Name = Index;
            for (char& C : Name)
                if (C == '(' || C == ')') C = '_';
            Exec(Db, ("CREATE INDEX i_" + Name + " ON " + Index).c_str());
        }
        Exec(Db, "BEGIN");
        for (int N = 1; N <= HeldBills; ++N) {
            const std::string K = Kljuc(N), S = std::to_string(N);
            Exec(Db, ("INSERT INTO dokumenti (dokument, stevilka, status, leto, znesek, gotovina, poslovalnica, kljuc) "
                      "VALUES ('MP', '" + S + "', 4, '" + Letos + "', 12, 12, 'PE1', '" + K + "')")
                         .c_str());
            for (int I = 1; I <= 3; ++I)
                Exec(Db, ("INSERT INTO pozicije (dokument, stevilka, sifra, kolicina, pc, ddv, leto, poslovalnica, "
                          "kljuc) VALUES ('MP', '" + S + "', '" + Sifra(I) + "', 1, 4, 22, '" + Letos + "', '01PE1', '" +
                          K + "')")
                             .c_str());
            Exec(Db, ("INSERT INTO furs (kljuc, stevilkaracuna, znesekracuna) VALUES ('" + K + "', '" + S + "', 12)")
                         .c_str());
        }
        Exec(Db, "COMMIT");
        const char* Sql = "SELECT max(cast(stevilka AS INTEGER)) AS stevilka, dokument FROM dokumenti "
                          "WHERE dokument = ? AND leto = ? AND status < 6 GROUP BY dokument";
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &Number, nullptr), Db);
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO pozicije (dokument, sifra, opis1, kolicina, pc, ddv, rabat, status, "
                                       "leto, kreirano, zakljuceno, kljuc, stevilka, poslovalnica, tip, dodatentekst) "
                                       "VALUES ('MP', ?, ?, 1, ?, ?, 0, 1, ?, ?, ?, ?, ?, '01PE1', 'B', '')",
                                       -1, &Line, nullptr),
                    Db);
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO dokumenti (dokument, stevilka, datum, znesek, gotovina, kartice, "
                                       "status, leto, kreirano, zakljuceno, sifrauporabnika, poslovalnica, kljuc, "
                                       "poslovniprostor, elektronskanaprava) "
                                       "VALUES ('MP', ?, ?, ?, ?, 0, 4, ?, ?, ?, '1', 'PE1', ?, 'PP1', 'BL1')",
                                       -1, &Header, nullptr),
                    Db);
        CheckSqlite(sqlite3_prepare_v2(Db,
                                       "INSERT INTO furs (kljuc, zoi, datumuraposiljanja, davcna, datumuraracuna, "
                                       "stevilcenje, poslovniprostor, elektronskanaprava, stevilkaracuna, "
                                       "znesekracuna, sosnovaddv, sznesekddv, zosnovaddv, zznesekddv, orgzoi, "
                                       "vsistemu) VALUES (?, '', ?, '12345678', ?, 'B', 'PP1', 'BL1', ?, ?, ?, ?, ?, "
                                       "?, 'ORGZOI', 0)",
                                       -1, &Fiscal, nullptr),
                    Db);
    }
    ~TPeer()
    {
        for (sqlite3_stmt* S : {Number, Line, Header, Fiscal}) sqlite3_finalize(S);
        sqlite3_close(Db);
    }
    int NumberQuery()
    {
        sqlite3_bind_text(Number, 1, "MP", -1, SQLITE_STATIC);
        sqlite3_bind_text(Number, 2, Letos.c_str(), -1, SQLITE_TRANSIENT);
        const int N = sqlite3_step(Number) == SQLITE_ROW ? sqlite3_column_int(Number, 0) : 0;
        sqlite3_reset(Number);
        return N;
    }
    void Close()
    {
        const double Cas = rezezo::LocalNow();
        Exec(Db, "BEGIN IMMEDIATE");
        const int N = NumberQuery() + 1;
        if (N != Next) Fail("SQLite numbered a bill wrongly");
        const std::string S = std::to_string(N), K = Kljuc(N);
        double Znesek = 0;
        for (int I = 1; I <= BillLines; ++I) {
            const std::string A = Sifra(I), O = "Artikel " + std::to_string(I);
            sqlite3_bind_text(Line, 1, A.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Line, 2, O.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Line, 3, Cena(I));
            sqlite3_bind_double(Line, 4, I % 2 ? 22 : 9.5);
            sqlite3_bind_text(Line, 5, Letos.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Line, 6, Cas);
            sqlite3_bind_double(Line, 7, Cas);
            sqlite3_bind_text(Line, 8, K.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(Line, 9, S.c_str(), -1, SQLITE_TRANSIENT);
            CheckSqlite(sqlite3_step(Line), Db, SQLITE_DONE);
            sqlite3_reset(Line);
            Znesek += Cena(I);
        }
        sqlite3_bind_text(Header, 1, S.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Header, 2, Cas);
        sqlite3_bind_double(Header, 3, Znesek);
        sqlite3_bind_double(Header, 4, Znesek);
        sqlite3_bind_text(Header, 5, Letos.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Header, 6, Cas);
        sqlite3_bind_double(Header, 7, Cas);
        sqlite3_bind_text(Header, 8, K.c_str(), -1, SQLITE_TRANSIENT);
        CheckSqlite(sqlite3_step(Header), Db, SQLITE_DONE);
        sqlite3_reset(Header);
        sqlite3_bind_text(Fiscal, 1, K.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Fiscal, 2, Cas);
        sqlite3_bind_double(Fiscal, 3, Cas);
        sqlite3_bind_text(Fiscal, 4, S.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Fiscal, 5, Znesek);
        for (int I = 6; I <= 9; ++I) sqlite3_bind_double(Fiscal, I, Znesek / I);
        CheckSqlite(sqlite3_step(Fiscal), Db, SQLITE_DONE);
        sqlite3_reset(Fiscal);
        Exec(Db, "COMMIT");
        // The next empty bill's number, prepared twice.
        for (int I = 0; I < 2; ++I)
            if (NumberQuery() != N) Fail("SQLite's provisional number is wrong");
        ++Next;
    }
};

TPeer& Peer()
{
    static TPeer Made;
    return Made;
}

void BM_SQLite_CloseBill(benchmark::State& State)
{
    TPeer& P = Peer();
    std::vector<double> Times;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        P.Close();
        const double Time = Ms(std::chrono::steady_clock::now() - Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
    }
    korvex::bench::ReportPercentiles(State, Times);
}
BENCHMARK(BM_SQLite_CloseBill)->Unit(benchmark::kMillisecond)->Iterations(Closings)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "sales_closing_bench.json",
                               {{"CloseBill", "BM_Korvex_CloseBill/fast:0", "BM_SQLite_CloseBill"},
                                {"CloseBillFast", "BM_Korvex_CloseBill/fast:1", "BM_SQLite_CloseBill"}});
    Shop.reset();
    return 0;
}
