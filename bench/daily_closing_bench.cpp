// The daily closing of the last day of a busy shop's month: 30 days of 2,000
// retail bills of three lines each (two card kinds, coupons, 40 groups, 10
// sellers, a third of the bills to VAT payers), seeded once into a shop
// folder. One iteration closes the last day as the program does (its reads,
// the day row's update in a transaction, the closing file into a folder of
// its own), the print doing nothing; a second case also fills the print
// window and prepares its wide layout. Beside it SQLite holds the same rows
// and runs the same statements ("iif" for "if") and the update.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/backoffice/closing/izpis_zakljucka_blagajne_form.h"
#include "app/backoffice/closing/poizvedbe_zakljucka.h"
#include "app/backoffice/closing/zakljucek_blagajne.h"
#include "app/backoffice/testing/dan_zakljucka.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/schema/make_db.h"
#include "bench/ratio_report.h"
#include "bench/shop_days.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace rezezo::dataset;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::testing::TDanZakljucka;
using korvex::testing::TDatumDneva;

// The day that gets closed, and the last of the seeded days. The SQLite case spells the same date
// out in its SQL, so the two must change together.
const TDatumDneva kZadnji{2026, 11, 30};
constexpr int kDni = 30;
constexpr int kRacunov = 2'000;

// Both sides are seeded from this one object. It is made on the first call and kept, so our shop
// and SQLite get the same bills and lines.
const TDanZakljucka& Mesec()
{
    static const TDanZakljucka Made = korvex::testing::TrgovinskiMesec(kZadnji, kDni, kRacunov, "2026");
    return Made;
}

// D must be a real calendar date, since the result of TryEncodeDate is dereferenced without a
// test.
rezezo::TDateTime Datum(TDatumDneva D) { return *rezezo::TryEncodeDate(D.Leto, D.Mesec, D.Dan); }
std::string Besedilo(TDatumDneva D) { return korvex::bench::BesediloDatuma(D); }

// The schema builder reports its progress on a widget.
QApplication& App()
{
    // QApplication keeps references to the argument count and array for as long as it lives, so
    // both are static rather than locals of the lambda.
    static int Argc = 1;
    static char Name[] = "daily_closing_bench";
    static char* Argv[] = {Name, nullptr};
    static QApplication* Made = [] {
        // Qt reads the platform variable while the application is constructed, so it has to be set
        // before the new below. The application is never deleted and lives until the process ends.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(Argc, Argv);
    }();
    return *Made;
}

// Our side's state for both closing cases: the seeded shop, the folder the closings run in, and a
// separate folder that receives the closing files.
struct TNasa {
    korvex::bench::TShopTemplate Shop;
    fs::path Mapa;
    korvex::testing::TempDir Prenosi;

    TNasa()
    {
        // Qt needs the application before any widget, and MakeSchema shows its progress on one.
        App();
        Shop.MakeSchema();
        korvex::bench::ZasejiDni(Shop, Mesec());
        // One closing row per day, already present when the closing starts, because the closing
        // updates the day's row. The SQLite case inserts the same dates, numbers and year.
        Shop.Fill("ZakljuckiBlagajne.dat", kDni, [](TREZEZOTable& T, int I) {
            T.FieldByName("Datum")->SetAsDateTime(Datum(kZadnji) - (kDni - I));
            T.FieldByName("Stevilka")->SetAsString(std::to_string(300 + I));
            T.FieldByName("Leto")->SetAsString("2026");
        });
        // Taken last, so that the copy holds the bills and the closing rows seeded above.
        Mapa = Shop.FreshCopy();
    }
};

// The seeding happens on the first call and is reused after that. Both cases therefore work in one
// folder, and when both run the later one closes a day whose row the earlier one has already
// updated.
TNasa& Nasa()
{
    static TNasa Made;
    return Made;
}

// One closing of the last day per iteration; with Izpis the closing's
// print fills the print window and prepares its wide layout (no printer),
// as the program does up to sending the pages.
void ZakljuciMesec(benchmark::State& State, bool Izpis)
{
    TNasa& O = Nasa();
    // The queries below find this database by the name BAZA, so it is named, pointed at the shop
    // copy and opened before them. All of this happens ahead of the loop and is not timed.
    TREZEZODatabase Baza(nullptr);
    Baza.SetDatabaseName("BAZA");
    Baza.SetDirectory(O.Mapa.string());
    Baza.Open();
    TREZEZOQuery Ukaz(nullptr), Maticni(nullptr);
    Ukaz.SetDatabaseName("BAZA");
    Maticni.SetDatabaseName("BAZA");
    // Opened once and left open for all iterations, since each print window is constructed over
    // it.
    Maticni.SQL().Add("select * from podatkimaticni");
    Maticni.Open();
    korvex::backoffice::TVhodZakljucka Vhod;
    Vhod.Datum = Datum(kZadnji);
    Vhod.StevilkaKase = "1";
    Vhod.Leto = "2026";
    Vhod.ObvezenProdajalec = true;
    Vhod.PrometNaZakljucek = true;
    Vhod.LahkoZakljuci = true;
    // The closing file goes to a folder of its own, so emptying that folder between iterations
    // cannot touch the shop's tables.
    Vhod.Prenosi = O.Prenosi.path().string();
    // A day is 1, so 0.75 is 18:00, the same moment the SQLite update writes as urazakljucka.
    Vhod.Trenutek = Vhod.Datum + 0.75;
    double Promet = 0;
    int Strani = 0;
    for (auto _ : State) {
        // Each closing starts with an empty folder, and the clock stands still while the earlier
        // files are removed.
        State.PauseTiming();
        for (const auto& Datoteka : fs::directory_iterator(O.Prenosi.path())) fs::remove(Datoteka.path());
        State.ResumeTiming();
        // The window is made even when nothing is printed, because it supplies the queries the
        // closing runs, so its construction counts in both cases. Declared before Zakljucek, it is
        // also destroyed after it.
        korvex::backoffice::TIzpisZakljuckaBlagajne Okno(Baza, Maticni, O.Mapa.string());
        korvex::backoffice::TZakljucekBlagajne Zakljucek(Baza, Ukaz, Okno.Poizvedbe());
        // Without Izpis the print callback stays unset. With it, the callback holds references to
        // Okno and Strani, which both outlive Zakljucek.
        if (Izpis)
            Zakljucek.Natisni = [&Okno, &Strani](korvex::backoffice::TPoizvedbeZakljucka&,
                                                 const korvex::backoffice::TVhodZakljucka& V,
                                                 const korvex::backoffice::TRezultatZakljucka& R) {
                // The window has to be filled from the closing's input and result before its
                // report is laid out, as the page count comes from the prepared pages.
                Okno.Napolni(V, R);
                Strani = Okno.QuickRep1().Prepare().PageCount();
            };
        Zakljucek.Izvedi(Vhod);
        Promet = Zakljucek.Rezultat().S;
        // The seeded month has 10 sellers and 40 groups, and the last day must show them all.
        // Fewer would mean the closing read only part of the day, so the run aborts instead of
        // reporting a time. Strani is still 0 if the print callback never ran.
        if (Zakljucek.Rezultat().Prodajalci.size() != 10 || Zakljucek.Rezultat().Skupine.size() != 40 ||
            (Izpis && Strani < 1)) {
            std::fprintf(stderr, "daily_closing_bench: the closing saw %zu sellers and %zu groups, printed %d pages\n",
                         Zakljucek.Rezultat().Prodajalci.size(), Zakljucek.Rezultat().Skupine.size(), Strani);
            std::abort();
        }
    }
    State.counters["promet"] = Promet;
}
// The pair in main refers to this case by its name, so a rename has to be made there too.
void BM_Korvex_DailyClosing(benchmark::State& State) { ZakljuciMesec(State, false); }
void BM_Korvex_DailyClosingPrepared(benchmark::State& State) { ZakljuciMesec(State, true); }
// One iteration: the engine's join of the lines and the bills takes minutes over this month.
BENCHMARK(BM_Korvex_DailyClosing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// From the closing's start to the wide layout's prepared pages.
BENCHMARK(BM_Korvex_DailyClosingPrepared)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The closing's statements as SQLite takes them.
const char* const SqliteBranja[] = {
    "select datum, round(sum(gotovina),2) as gotovina, round(sum(kartica1+kartica2),2) as kartice, "
    "round(sum(negotovina),2) as negotovina, round(sum(obroki),2) as obroki, round(sum(boni),2) as boni, "
    "round(sum(ostalo),2) as ostalo from dokumenti where dokument = 'MP' and datum = ?1 group by datum",
    // The peer's lines carry their kind as ours do: the kind named is the bill's.
    "select d.datum, "
    "sum(round(iif(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18, "
    "p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj20, "
    "sum(round(iif(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5, "
    "p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj85, "
    "sum(round(iif(p.ddv = 0, p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj0, "
    "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj, "
    "sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti "
    "from pozicije p, dokumenti d where p.kljuc = d.kljuc and d.dokument = 'MP' and d.datum = ?1 group by d.datum",
    "select stevilka || '-' || leto as stevilka from zakljuckiblagajne where datum = ?1",
    "select d.datum, "
    "sum(round(iif(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18, "
    "p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj20, "
    "sum(round(iif(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5, "
    "p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj85, "
    "sum(round(iif(p.ddv = 0, p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj0, "
    "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj, "
    "sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti "
    "from pozicije p, dokumenti d, stranke s where p.kljuc = d.kljuc and d.datum = ?1 and d.dokument = 'MP' "
    "and d.stranka = s.stranka and s.alizavezanec = 'Da' group by d.datum",
    "select d.datum, b.sifra, b.opis1, p.ddv, sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as "
    "znesek from pozicije p, dokumenti d, artikli a, blagovneskupine b where p.kljuc = d.kljuc and d.datum = ?1 and "
    "d.dokument = 'MP' and p.sifra = a.sifra and a.skupina = b.sifra group by b.sifra",
    "select d.datum, d.sifrauporabnika, u.naziv1, sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) "
    "as znesek from pozicije p, dokumenti d, uporabniki u where p.kljuc = d.kljuc and d.sifrauporabnika = "
    "u.sifrauporabnika and d.datum = ?1 and d.dokument = 'MP' group by d.sifrauporabnika",
    "select cast(min(cast(d.stevilka as integer)) as text) as stevilka, d.dokument from dokumenti d where d.datum = ?1 "
    "and d.dokument = 'MP' group by d.dokument",
    "select cast(max(cast(d.stevilka as integer)) as text) as stevilka, d.dokument from dokumenti d where d.datum = ?1 "
    "and d.dokument = 'MP' group by d.dokument",
    "select d.ostalo, d.vrstakupona, d.stevilkakupona, k.opiskupona from dokumenti d left join kuponi k on "
    "d.vrstakupona = k.sifrakupona where dokument = 'MP' and d.datum = ?1 and d.ostalo <> 0 and d.vrstakupona is not "
    "null",
};

// Each call builds its own database in a temporary folder. Seeding, table and index are all
// finished before the loop, so only the statements are timed.
void BM_SQLite_DailyClosing(benchmark::State& State)
{
    const TDanZakljucka& D = Mesec();
    korvex::testing::TempDir Mapa;
    sqlite3* Db = nullptr;
    CheckSqlite(sqlite3_open((Mapa.path() / "trgovina.db").c_str(), &Db), Db);
    korvex::bench::ZasejiDniSqlite(Db, D);
    // One transaction covers the table, the index and the rows; otherwise SQLite would commit each
    // statement by itself.
    Exec(Db, "BEGIN");
    Exec(Db, "CREATE TABLE zakljuckiblagajne (zapst INTEGER PRIMARY KEY, datum TEXT, stevilka TEXT, leto TEXT, gotovina "
             "REAL, kartice REAL, boni REAL, negotovina REAL, ostalo REAL, obroki REAL, promet REAL, urazakljucka TEXT)");
    // Both the read of the day's closing number and the update look rows up by datum.
    Exec(Db, "CREATE INDEX z_datum ON zakljuckiblagajne(datum)");
    // The recursion counts i from 0 to 29: i = 0 gives 2026-11-30 with number 330, i = 29 gives
    // 2026-11-01 with number 301, as on our side. The 29, the 330 and the date are literals and
    // must follow kDni and kZadnji.
    Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29) "
             "INSERT INTO zakljuckiblagajne (datum, stevilka, leto) SELECT date('2026-11-30', '-' || i || ' days'), 330 - i, "
             "'2026' FROM n");
    Exec(Db, "COMMIT");

    const std::string Dan = Besedilo(kZadnji);
    // Runs one statement to its end and returns the number of rows with the sum of their last
    // column. The day is always ?1, and the entries of Dodatni follow from ?2 on.
    auto Vrstice = [Db, &Dan](const char* Sql, const std::vector<std::string>& Dodatni) {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. Dan and Dodatni both
        // stay unchanged until the statement is finalized below.
        sqlite3_bind_text(S, 1, Dan.c_str(), int(Dan.size()), SQLITE_STATIC);
        // Parameters count from 1 and the first is taken by the day, so Dodatni[0] goes to ?2.
        for (std::size_t I = 0; I < Dodatni.size(); ++I)
            sqlite3_bind_text(S, int(I + 2), Dodatni[I].c_str(), int(Dodatni[I].size()), SQLITE_STATIC);
        int N = 0;
        double Vsota = 0;
        while (sqlite3_step(S) == SQLITE_ROW) {
            ++N;
            // SQLite converts text to a number by its leading digits: a last column of '330-2026'
            // adds 330, while 'MP' or a null adds 0.
            Vsota += sqlite3_column_double(S, sqlite3_column_count(S) - 1);
        }
        sqlite3_finalize(S);
        return std::pair{N, Vsota};
    };
    double Promet = 0;
    for (auto _ : State) {
        for (const char* Sql : SqliteBranja) {
            const auto [N, Vsota] = Vrstice(Sql, {});
            if (Sql == SqliteBranja[1]) Promet = Vsota;
            benchmark::DoNotOptimize(N);
        }
        std::vector<std::string> Kartice;
        {
            // The card kinds are read anew in each iteration, inside the timed span. Columns count
            // from 0, so column 1 is the second one of the table, and its text is copied because
            // SQLite's pointer is valid only until the next step.
            sqlite3_stmt* S = nullptr;
            CheckSqlite(sqlite3_prepare_v2(Db, "select * from nacinplacila where aktiven and oblika = 'K'", -1, &S, nullptr), Db);
            while (sqlite3_step(S) == SQLITE_ROW) Kartice.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(S, 1)));
            sqlite3_finalize(S);
        }
        // Two sums per card kind, since a bill has two card columns, each with its own kind.
        for (const std::string& Vrsta : Kartice) {
            Vrstice("select datum, sum(round(kartica1,2)) as kartica1, dokument from dokumenti where dokument = 'MP' and "
                    "datum = ?1 and leto = ?2 and vrstakartice1 = ?3 group by datum",
                    {"2026", Vrsta});
            // This statement has no condition on the year, so the card kind is ?2 here and not ?3.
            Vrstice("select datum, sum(round(kartica2,2)) as kartica2, dokument from dokumenti where dokument = 'MP' and "
                    "datum = ?1 and vrstakartice2 = ?2 group by datum",
                    {Vrsta});
        }
        // The update gets a transaction of its own, and its commit is part of the measured time.
        Exec(Db, "BEGIN");
        sqlite3_stmt* U = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "update zakljuckiblagajne set gotovina = ?, kartice = ?, boni = ?, negotovina = ?, "
                                           "ostalo = ?, obroki = ?, promet = ?, urazakljucka = ? where datum = ?",
                                       -1, &U, nullptr),
                    Db);
        // Parameters 1 to 7 are the amounts from gotovina to promet in the order of the statement,
        // 8 is the time of closing and 9 the day in the where clause.
        for (int I = 1; I <= 7; ++I) sqlite3_bind_double(U, I, Promet / I);
        sqlite3_bind_text(U, 8, "2026-11-30 18:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(U, 9, Dan.c_str(), int(Dan.size()), SQLITE_STATIC);
        // An update returns no rows, so a successful step ends with SQLITE_DONE and not
        // SQLITE_ROW.
        CheckSqlite(sqlite3_step(U), Db, SQLITE_DONE);
        sqlite3_finalize(U);
        Exec(Db, "COMMIT");
    }
    State.counters["promet"] = Promet;
    // sqlite3_close refuses while a statement is still open, so each one above is finalized first.
    // The folder is deleted after this, when Mapa goes out of scope.
    sqlite3_close(Db);
}
// Wall time is used here as in our cases, so both sides go by the same clock. Times are reported
// per iteration, which lets 15 iterations stand beside one.
BENCHMARK(BM_SQLite_DailyClosing)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The library takes its own flags out of the arguments here, so this comes before the run.
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // Runs after the benchmarks, because it takes their results from the reporter. The case with
    // the prepared print has no counterpart in SQLite and so is in no pair.
    korvex::bench::WriteRatios(Reporter, "daily_closing_bench.json",
                               {{"daily_closing", "BM_Korvex_DailyClosing", "BM_SQLite_DailyClosing"}});
    benchmark::Shutdown();
    return 0;
}
