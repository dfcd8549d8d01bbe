// The turnover reports over a busy shop's year: about 100,000 retail bills
// of three lines (40 main groups, 400 articles, 10 sellers, rates 22, 9.5
// and 0), of which the last month holds about 100,000 lines, seeded once
// into a shop folder. One iteration runs a report as the menu does, through
// the print form's query and the wide layout's Prepare (no printer), for the
// month and for the year: the accounting report, the group report and the
// per-article summed report. Beside it SQLite holds the same rows and runs
// the same statements ("iif" for "if"). The list of closings runs its three
// statements over the month: every seller's days, one seller's, and the
// sellers of the month.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/backoffice/closing/seznam_zakljuckov_form.h"
#include "app/backoffice/reports/izpis_porocila_prometa_artikli_form.h"
#include "app/backoffice/reports/izpis_porocila_prometa_form.h"
#include "app/backoffice/testing/dan_zakljucka.h"
#include "bench/ratio_report.h"
#include "bench/shop_days.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::testing::TDanZakljucka;
using korvex::testing::TDatumDneva;

// The month of 30 days ending on kZadnji, and the 335 days before it.
const TDatumDneva kZadnji{2026, 11, 30};
// December 1, 2025 to October 31, 2026 is 335 days; with the 30 days of November the year has 365.
const TDatumDneva kPrviMeseca{2026, 11, 1};
const TDatumDneva kPrviLeta{2025, 12, 1};
// Bills per day: 1,111 over 30 days gives 33,330 bills, or 99,990 lines at three a bill. The 199 a
// day before that add 66,665 bills, which brings the year to 99,995.
constexpr int kRacunovMeseca = 1'111;
constexpr int kRacunovPrej = 199;

// Made once, on the first call, and shared by reference. Both databases are seeded from this one
// object, which is what makes their timings comparable.
const TDanZakljucka& Leto()
{
    static const TDanZakljucka Made = [] {
        TDanZakljucka Mesec = korvex::testing::TrgovinskiMesec(kZadnji, 30, kRacunovMeseca, "2026");
        const TDanZakljucka Prej = korvex::testing::TrgovinskiMesec({2026, 10, 31}, 335, kRacunovPrej, "2026");
        // The earlier bills numbered after the month's, so every key is one
        // bill's.
        const int Naprej = int(Mesec.Racuni.size());
        // Each bill is copied, since Prej is const, then renumbered and moved to the end of the
        // month's list. Only the bills are taken from Prej; the rest of the result is what Mesec
        // brought.
        for (korvex::testing::TRacunDneva R : Prej.Racuni) {
            // With 33,330 bills in the month, an earlier bill numbered 1 becomes 33331. The text
            // must start with a number, or std::stoi throws.
            R.Stevilka = std::to_string(std::stoi(R.Stevilka) + Naprej);
            Mesec.Racuni.push_back(std::move(R));
        }
        return Mesec;
    }();
    return Made;
}

QDate Dan(TDatumDneva D) { return QDate(D.Leto, D.Mesec, D.Dan); }

// The shop folder that our side of the comparison reads. The Qt application has to exist before
// any report form is built, the schema before the rows, and the folder is copied last so that the
// copy holds the seeded days.
struct TNasa {
    korvex::bench::TShopTemplate Shop;
    std::filesystem::path Mapa;

    TNasa()
    {
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema();
        korvex::bench::ZasejiDni(Shop, Leto());
        Mapa = Shop.FreshCopy();
    }
};

// The first benchmark to call this pays for the seeding, outside its timed loop as long as the
// call stays above it. Later ones reuse the folder.
TNasa& Nasa()
{
    static TNasa Made;
    return Made;
}

// One report per iteration, from the statement's run to the wide layout's
// prepared pages.
using TNovIzpis = std::function<std::unique_ptr<korvex::backoffice::TIzpisPorocila>(
    const rezezo::dataset::TREZEZODatabase&)>;
// Ukaz is the statement and Nov builds the form that shows it; the two must belong together. The
// database is opened once before the loop, so an iteration covers building the form, running the
// query, laying out the pages and destroying the form.
void Porocilo(benchmark::State& State, TDatumDneva Od, const QStringList& Ukaz, const TNovIzpis& Nov)
{
    TNasa& O = Nasa();
    rezezo::dataset::TREZEZODatabase Baza(nullptr);
    Baza.SetDatabaseName("BAZA");
    Baza.SetDirectory(O.Mapa.string());
    Baza.Open();
    korvex::backoffice::TVhodPorocila Vhod;
    Vhod.Ukaz = Ukaz;
    Vhod.Od = Dan(Od);
    Vhod.Do = Dan(kZadnji);
    // The same document kind that the SQLite statements get as ?3. A different value here would
    // make the two sides sum different rows.
    Vhod.KateriDokument = "MP";
    int Strani = 0;
    for (auto _ : State) {
        const auto Izpis = Nov(Baza);
        // An empty report would finish quickly and pass for a good time, so finding no rows ends
        // the whole run.
        if (!Izpis->Pripravi(Vhod)) {
            std::fprintf(stderr, "turnover_report_bench: the report found no rows\n");
            std::abort();
        }
        // The page count is kept for the counter, which shows whether two runs laid out the same
        // amount of paper.
        Strani = Izpis->QuickRep2().Prepare().PageCount();
    }
    State.counters["strani"] = Strani;
}
void Racunovodstvo(benchmark::State& State, TDatumDneva Od)
{
    Porocilo(State, Od, korvex::backoffice::TIzpisPorocilaPrometa::PrometRacunovodstvo(),
             [](const rezezo::dataset::TREZEZODatabase& Baza) {
                 return std::make_unique<korvex::backoffice::TIzpisPorocilaPrometa>(Baza);
             });
}
// Nacin goes both to the statement and to the form, so that the form's layout fits the columns it
// receives. The lambda keeps only the pointer, which is enough because callers pass string
// literals.
void Artikli(benchmark::State& State, TDatumDneva Od, const char* Nacin)
{
    Porocilo(State, Od, korvex::backoffice::TIzpisPorocilaPrometaArtikli::UkazArtiklov(Nacin),
             [Nacin](const rezezo::dataset::TREZEZODatabase& Baza) {
                 return std::make_unique<korvex::backoffice::TIzpisPorocilaPrometaArtikli>(Baza, Nacin, "Trgovina",
                                                                                          "Glavna ulica 1");
             });
}
void BM_Korvex_TurnoverMonth(benchmark::State& State) { Racunovodstvo(State, kPrviMeseca); }
void BM_Korvex_TurnoverYear(benchmark::State& State) { Racunovodstvo(State, kPrviLeta); }
// SKUPINE is compared with kSqliteSkupine and ZBIRNO below with kSqliteZbirno. A change to one
// side's statement needs the same change on the other.
void BM_Korvex_GroupsMonth(benchmark::State& State) { Artikli(State, kPrviMeseca, "SKUPINE"); }
void BM_Korvex_GroupsYear(benchmark::State& State) { Artikli(State, kPrviLeta, "SKUPINE"); }
void BM_Korvex_ArticlesMonth(benchmark::State& State) { Artikli(State, kPrviMeseca, "ZBIRNO"); }
void BM_Korvex_ArticlesYear(benchmark::State& State) { Artikli(State, kPrviLeta, "ZBIRNO"); }
// A single iteration has no averaging, so its time includes whatever the first read of the folder
// costs. Real time is reported, which also counts waiting for the disk.
BENCHMARK(BM_Korvex_TurnoverMonth)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Korvex_TurnoverYear)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Korvex_GroupsMonth)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Korvex_GroupsYear)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Korvex_ArticlesMonth)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Korvex_ArticlesYear)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The list of closings as one opening of the month fills it: its rows for
// every seller, for one seller, and the month's sellers, each read whole.
void BM_Korvex_ClosingsMonth(benchmark::State& State)
{
    TNasa& O = Nasa();
    rezezo::dataset::TREZEZODatabase Baza(nullptr);
    Baza.SetDatabaseName("BAZA");
    Baza.SetDirectory(O.Mapa.string());
    Baza.Open();
    using korvex::backoffice::TSeznamZakljuckov;
    // The flag chooses the variant for one seller: false gives the days of all sellers, true those
    // of the seller bound below.
    const QStringList Ukazi[] = {TSeznamZakljuckov::UkazZakljuckov(false), TSeznamZakljuckov::UkazZakljuckov(true),
                                 TSeznamZakljuckov::UkazUporabnikov()};
    // The result is dereferenced without a test, which holds only because the lambda is given the
    // two constant dates, both real calendar days.
    auto DanUr = [](TDatumDneva D) { return *rezezo::TryEncodeDate(D.Leto, D.Mesec, D.Dan); };
    int Vrstic = 0;
    for (auto _ : State) {
        // Reset in each iteration, so the check and the counter after the loop see the rows of one
        // pass, not the total of five.
        Vrstic = 0;
        double Vsota = 0;
        for (const QStringList& Ukaz : Ukazi) {
            rezezo::dataset::TREZEZOQuery Q(nullptr);
            Q.SetDatabaseName("BAZA");
            for (const QString& Vrstica : Ukaz) Q.SQL().Add(Vrstica.toStdString());
            Q.ParamByName("dat1")->SetParamDate(DanUr(kPrviMeseca));
            Q.ParamByName("dat2")->SetParamDate(DanUr(kZadnji));
            // Only a statement that has the upor1 parameter gets a seller, so one loop serves all
            // three. Seller 3 is also the literal in the second SQLite statement.
            if (auto* Prodajalec = Q.Params().FindParam("upor1")) Prodajalec->SetParamText("3");
            Q.Open();
            for (Q.First(); !Q.Eof(); Q.Next()) {
                ++Vrstic;
                // Reading a field of each row makes the pass fetch values and not just move the
                // cursor. The sum has no meaning of its own.
                Vsota += Q.Fields()[0]->AsFloat();
            }
        }
        benchmark::DoNotOptimize(Vsota);
    }
    // The least a full month can give: 30 days for all sellers, 30 days for the one seller and 10
    // sellers, so 70 rows. Fewer means that a statement lost rows, and its time would be
    // worthless.
    if (Vrstic < 30 + 30 + 10) {
        std::fprintf(stderr, "turnover_report_bench: the list of closings found %d rows\n", Vrstic);
        std::abort();
    }
    State.counters["vrstic"] = Vrstic;
}
BENCHMARK(BM_Korvex_ClosingsMonth)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

const char* const kSqlitePromet =
    "select d.datum, "
    "sum(round(p.kolicina*p.pc*(1-p.rabat/100),2)) as mpvrednost, "
    "sum(round(iif(p.ddv = 22, p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100), 0.0),2)) as osnova22, "
    "sum(round(iif(p.ddv = 9.5, p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100), 0.0),2)) as osnova95, "
    "sum(round(iif(p.ddv = 0, p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100), 0.0),2)) as osnova0, "
    "sum(round(iif(p.ddv = 22, p.kolicina*p.pc*(1-p.rabat/100)*p.ddv/(100+p.ddv), 0.0),2)) as ddv22, "
    "sum(round(iif(p.ddv = 9.5, p.kolicina*p.pc*(1-p.rabat/100)*p.ddv/(100+p.ddv), 0.0),2)) as ddv95, "
    "sum(round(p.kolicina*p.pc*(p.rabat/100),2)) as popusti, "
    "sum(round(p.kolicina,2)) as kolicine "
    "from pozicije p left join dokumenti d on p.kljuc = d.kljuc where d.datum >= ?1 and d.datum <= ?2 and "
    "p.dokument = ?3 group by d.datum order by d.datum";

// SQLite's copy of the same year, in a folder of its own. The destructor's body closes the file
// before Mapa is destroyed.
struct TPeer {
    korvex::testing::TempDir Mapa;
    sqlite3* Db = nullptr;

    TPeer()
    {
        CheckSqlite(sqlite3_open((Mapa.path() / "trgovina.db").c_str(), &Db), Db);
        korvex::bench::ZasejiDniSqlite(Db, Leto());
    }
    ~TPeer() { sqlite3_close(Db); }
};

TPeer& Peer()
{
    static TPeer Made;
    return Made;
}

// The article reports' statements as SQLite takes them.
const char* const kSqliteSkupine =
    "select b.sifra, b.opis1, sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, "
    "sum(round(p.kolicina*pc*(rabat/100),2)) as rabat from pozicije p "
    "left join dokumenti d on p.kljuc = d.kljuc left join artikli a on p.sifra = a.sifra "
    "left join blagovneskupine b on b.sifra = a.skupina "
    "where d.datum >= ?1 and d.datum <= ?2 and p.dokument = ?3 and b.tip = 'Glavna' group by b.sifra order by b.opis1";
// Grouped by p.sifra alone, so SQLite takes p.opis1 from one of the group's rows. znesek is the
// amount before discount; the discount is summed apart as rabat.
const char* const kSqliteZbirno =
    "select p.sifra, p.opis1, sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, "
    "sum(round(p.kolicina*pc*(rabat/100),2)) as rabat "
    "from pozicije p left join dokumenti d on p.kljuc = d.kljuc where d.datum >= ?1 and d.datum <= ?2 and "
    "p.dokument = ?3 group by p.sifra order by p.opis1";

// The list of closings' three statements as SQLite takes them.
const char* const kSqliteZakljucki[] = {
    "select datum, sum(znesek) as znesek, sum(gotovina) as gotovina, sum(kartica1+kartica2) as kartice, "
    "sum(ostalo) as ostalo, sum(negotovina) as negotovina, sum(boni) as boni from dokumenti "
    "where datum >= ?1 and datum <= ?2 group by datum order by datum desc",
    "select datum, sum(znesek) as znesek, sum(gotovina) as gotovina, sum(kartica1+kartica2) as kartice, "
    "sum(ostalo) as ostalo, sum(negotovina) as negotovina, sum(boni) as boni from dokumenti "
    "where datum >= ?1 and datum <= ?2 and sifrauporabnika = '3' group by datum order by datum desc",
    "select sum(d.znesek) as skupaj, d.sifrauporabnika, u.naziv1 from dokumenti d "
    "left join uporabniki u on d.sifrauporabnika = u.sifrauporabnika "
    "where d.datum >= ?1 and d.datum <= ?2 group by d.sifrauporabnika",
};

// Runs any statement that takes the first day, the last day and the document kind as ?1 to ?3. By
// default that is the accounting report.
void PorociloSqlite(benchmark::State& State, TDatumDneva Od, const char* Ukaz = kSqlitePromet)
{
    sqlite3* Db = Peer().Db;
    // Bound as text and without a copy, so both strings live outside the loop. Their format has to
    // match the dates stored in the rows, or the range test would select the wrong days.
    const std::string Prvi = korvex::bench::BesediloDatuma(Od), Zadnji = korvex::bench::BesediloDatuma(kZadnji);
    int Dni = 0;
    for (auto _ : State) {
        // Prepared anew in each iteration, so SQLite's time includes parsing and planning, as our
        // side builds its query anew for each report.
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Ukaz, -1, &S, nullptr), Db);
        sqlite3_bind_text(S, 1, Prvi.c_str(), int(Prvi.size()), SQLITE_STATIC);
        sqlite3_bind_text(S, 2, Zadnji.c_str(), int(Zadnji.size()), SQLITE_STATIC);
        sqlite3_bind_text(S, 3, "MP", 2, SQLITE_STATIC);
        double Vsota = 0;
        Dni = 0;
        while (sqlite3_step(S) == SQLITE_ROW) {
            ++Dni;
            // Starts at 1 to pass over the key column. In the article statements column 1 is a
            // description, which SQLite converts to a number; the aim is only to read each value.
            for (int I = 1; I < sqlite3_column_count(S); ++I) Vsota += sqlite3_column_double(S, I);
        }
        sqlite3_finalize(S);
        benchmark::DoNotOptimize(Vsota);
    }
    // Rows of the last iteration: days for the accounting report, but groups or articles for the
    // other two.
    State.counters["vrstic"] = Dni;
}
void BM_SQLite_TurnoverMonth(benchmark::State& State) { PorociloSqlite(State, kPrviMeseca); }
void BM_SQLite_TurnoverYear(benchmark::State& State) { PorociloSqlite(State, kPrviLeta); }
BENCHMARK(BM_SQLite_TurnoverMonth)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_SQLite_TurnoverYear)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
void BM_SQLite_GroupsMonth(benchmark::State& State) { PorociloSqlite(State, kPrviMeseca, kSqliteSkupine); }
void BM_SQLite_GroupsYear(benchmark::State& State) { PorociloSqlite(State, kPrviLeta, kSqliteSkupine); }
void BM_SQLite_ArticlesMonth(benchmark::State& State) { PorociloSqlite(State, kPrviMeseca, kSqliteZbirno); }
void BM_SQLite_ArticlesYear(benchmark::State& State) { PorociloSqlite(State, kPrviLeta, kSqliteZbirno); }
BENCHMARK(BM_SQLite_GroupsMonth)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_SQLite_GroupsYear)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_SQLite_ArticlesMonth)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_SQLite_ArticlesYear)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
void BM_SQLite_ClosingsMonth(benchmark::State& State)
{
    sqlite3* Db = Peer().Db;
    // The closing statements take only these two parameters; the seller is written into the text
    // of the second one.
    const std::string Prvi = korvex::bench::BesediloDatuma(kPrviMeseca), Zadnji = korvex::bench::BesediloDatuma(kZadnji);
    int Vrstic = 0;
    for (auto _ : State) {
        Vrstic = 0;
        double Vsota = 0;
        for (const char* Ukaz : kSqliteZakljucki) {
            sqlite3_stmt* S = nullptr;
            CheckSqlite(sqlite3_prepare_v2(Db, Ukaz, -1, &S, nullptr), Db);
            sqlite3_bind_text(S, 1, Prvi.c_str(), int(Prvi.size()), SQLITE_STATIC);
            sqlite3_bind_text(S, 2, Zadnji.c_str(), int(Zadnji.size()), SQLITE_STATIC);
            while (sqlite3_step(S) == SQLITE_ROW) {
                ++Vrstic;
                // Column 0 alone is read, as on our side: the date in the first two statements and
                // the seller's total in the third.
                Vsota += sqlite3_column_double(S, 0);
            }
            sqlite3_finalize(S);
        }
        benchmark::DoNotOptimize(Vsota);
    }
    // Rows of all three statements together, to be held against the counter of the same name from
    // BM_Korvex_ClosingsMonth.
    State.counters["vrstic"] = Vrstic;
}
BENCHMARK(BM_SQLite_ClosingsMonth)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // Needs the finished runs in Reporter, so it follows RunSpecifiedBenchmarks. Each entry names
    // our benchmark first and SQLite's second, as plain strings: after a function is renamed the
    // compiler will not point out the old name here.
    korvex::bench::WriteRatios(Reporter, "turnover_report_bench.json",
                               {{"turnover_month", "BM_Korvex_TurnoverMonth", "BM_SQLite_TurnoverMonth"},
                                {"turnover_year", "BM_Korvex_TurnoverYear", "BM_SQLite_TurnoverYear"},
                                {"groups_month", "BM_Korvex_GroupsMonth", "BM_SQLite_GroupsMonth"},
                                {"groups_year", "BM_Korvex_GroupsYear", "BM_SQLite_GroupsYear"},
                                {"articles_month", "BM_Korvex_ArticlesMonth", "BM_SQLite_ArticlesMonth"},
                                {"articles_year", "BM_Korvex_ArticlesYear", "BM_SQLite_ArticlesYear"},
                                {"closings_month", "BM_Korvex_ClosingsMonth", "BM_SQLite_ClosingsMonth"}});
    benchmark::Shutdown();
    return 0;
}
