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

const TDatumDneva kZadnji{2026, 11, 30};
constexpr int kDni = 30;
constexpr int kRacunov = 2'000;

const TDanZakljucka& Mesec()
{
    static const TDanZakljucka Made = korvex::testing::TrgovinskiMesec(kZadnji, kDni, kRacunov, "2026");
    return Made;
}

rezezo::TDateTime Datum(TDatumDneva D) { return *rezezo::TryEncodeDate(D.Leto, D.Mesec, D.Dan); }
std::string Besedilo(TDatumDneva D)
{
    char T[16];
    std::snprintf(T, sizeof T, "%04d-%02d-%02d", D.Leto, D.Mesec, D.Dan);
    return T;
}

void Postavi(TREZEZOTable& T, const char* Polje, const std::string& V) { T.FieldByName(Polje)->SetAsString(V); }
void Postavi(TREZEZOTable& T, const char* Polje, double V) { T.FieldByName(Polje)->SetAsFloat(V); }

void Zasejano(const char* Datoteka, int Vrstic, int Ima)
{
    if (Ima >= Vrstic) return;
    std::fprintf(stderr, "daily_closing_bench: %s holds %d rows, not %d\n", Datoteka, Ima, Vrstic);
    std::abort();
}

// The schema builder reports its progress on a widget.
QApplication& App()
{
    static int Argc = 1;
    static char Name[] = "daily_closing_bench";
    static char* Argv[] = {Name, nullptr};
    static QApplication* Made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(Argc, Argv);
    }();
    return *Made;
}

struct TNasa {
    korvex::bench::TShopTemplate Shop;
    fs::path Mapa;
    korvex::testing::TempDir Prenosi;

    TNasa()
    {
        App();
        const TDanZakljucka& D = Mesec();
        Shop.MakeSchema();
        struct TVrstica {
            const korvex::testing::TRacunDneva* Racun;
            const korvex::testing::TVrsticaDneva* Vrstica;
        };
        std::vector<TVrstica> Vrstice;
        for (const auto& R : D.Racuni)
            for (const auto& V : R.Vrstice) Vrstice.push_back({&R, &V});
        const int Racunov = int(D.Racuni.size());
        Zasejano("Dokumenti.dat", Racunov, Shop.Fill("Dokumenti.dat", Racunov, [&D](TREZEZOTable& T, int I) {
            const auto& R = D.Racuni[std::size_t(I - 1)];
            Postavi(T, "Dokument", R.Dokument);
            Postavi(T, "Stevilka", R.Stevilka);
            Postavi(T, "Leto", R.Leto);
            T.FieldByName("Datum")->SetAsDateTime(Datum(R.Datum));
            Postavi(T, "Kljuc", R.Kljuc(D.StevilkaKase, D.KodaEnote));
            Postavi(T, "Znesek", R.Znesek());
            Postavi(T, "Gotovina", R.Gotovina);
            Postavi(T, "Kartica1", R.Kartica1);
            Postavi(T, "Kartica2", R.Kartica2);
            Postavi(T, "Kartice", R.Kartica1 + R.Kartica2);
            Postavi(T, "Negotovina", R.Negotovina);
            Postavi(T, "Obroki", R.Obroki);
            Postavi(T, "Boni", R.Boni);
            Postavi(T, "Ostalo", R.Ostalo);
            for (const auto& [Polje, V] : {std::pair<const char*, const std::string*>{"VrstaKartice1", &R.VrstaKartice1},
                                           {"VrstaKartice2", &R.VrstaKartice2}, {"Stranka", &R.Stranka},
                                           {"SifraUporabnika", &R.SifraUporabnika}, {"VrstaKupona", &R.VrstaKupona},
                                           {"StevilkaKupona", &R.StevilkaKupona}})
                if (!V->empty()) Postavi(T, Polje, *V);
        }));
        const int Pozicij = int(Vrstice.size());
        Zasejano("Pozicije.dat", Pozicij, Shop.Fill("Pozicije.dat", Pozicij, [&](TREZEZOTable& T, int I) {
            const auto& [R, V] = Vrstice[std::size_t(I - 1)];
            Postavi(T, "Dokument", R->Dokument);
            Postavi(T, "Stevilka", R->Stevilka);
            Postavi(T, "Leto", R->Leto);
            Postavi(T, "Kljuc", R->Kljuc(D.StevilkaKase, D.KodaEnote));
            Postavi(T, "Sifra", V->Sifra);
            Postavi(T, "Opis1", V->Opis);
            Postavi(T, "Kolicina", V->Kolicina);
            Postavi(T, "Pc", V->Pc);
            Postavi(T, "Povracilo", V->Povracilo);
            Postavi(T, "Rabat", V->Rabat);
            Postavi(T, "SuperRabat", V->SuperRabat);
            Postavi(T, "DDV", V->DDV);
        }));
        Zasejano("Artikli.dat", int(D.Artikli.size()), Shop.Fill("Artikli.dat", int(D.Artikli.size()), [&D](TREZEZOTable& T, int I) {
            const auto& A = D.Artikli[std::size_t(I - 1)];
            Postavi(T, "Sifra", A.Sifra);
            Postavi(T, "Opis1", A.Opis);
            Postavi(T, "Skupina", A.Skupina);
            Postavi(T, "Pc", A.Pc);
            Postavi(T, "DDV", A.DDV);
        }));
        Shop.Fill("BlagovneSkupine.dat", int(D.Skupine.size()), [&D](TREZEZOTable& T, int I) {
            Postavi(T, "Sifra", D.Skupine[std::size_t(I - 1)].Sifra);
            Postavi(T, "Opis1", D.Skupine[std::size_t(I - 1)].Opis);
        });
        Shop.Fill("Stranke.dat", int(D.Stranke.size()), [&D](TREZEZOTable& T, int I) {
            Postavi(T, "Stranka", D.Stranke[std::size_t(I - 1)].Stranka);
            Postavi(T, "Naziv1", D.Stranke[std::size_t(I - 1)].Naziv);
            Postavi(T, "AliZavezanec", D.Stranke[std::size_t(I - 1)].AliZavezanec);
        });
        Shop.Fill("Uporabniki.dat", int(D.Prodajalci.size()), [&D](TREZEZOTable& T, int I) {
            Postavi(T, "SifraUporabnika", D.Prodajalci[std::size_t(I - 1)].Sifra);
            Postavi(T, "Naziv1", D.Prodajalci[std::size_t(I - 1)].Naziv);
        });
        Shop.Fill("NacinPlacila.dat", int(D.NaciniPlacila.size()), [&D](TREZEZOTable& T, int I) {
            const auto& N = D.NaciniPlacila[std::size_t(I - 1)];
            Postavi(T, "VrstaPlacila", N.VrstaPlacila);
            if (!N.KodaKartice.empty()) Postavi(T, "KodaKartice", N.KodaKartice);
            Postavi(T, "Oblika", N.Oblika);
            T.FieldByName("Aktiven")->SetAsBoolean(N.Aktiven);
        });
        Shop.Fill("Kuponi.dat", int(D.Kuponi.size()), [&D](TREZEZOTable& T, int I) {
            Postavi(T, "SifraKupona", D.Kuponi[std::size_t(I - 1)].Sifra);
            Postavi(T, "OpisKupona", D.Kuponi[std::size_t(I - 1)].Opis);
        });
        Shop.Fill("ZakljuckiBlagajne.dat", kDni, [](TREZEZOTable& T, int I) {
            T.FieldByName("Datum")->SetAsDateTime(Datum(kZadnji) - (kDni - I));
            Postavi(T, "Stevilka", std::to_string(300 + I));
            Postavi(T, "Leto", std::string("2026"));
        });
        Mapa = Shop.FreshCopy();
    }
};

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
    TREZEZODatabase Baza(nullptr);
    Baza.SetDatabaseName("BAZA");
    Baza.SetDirectory(O.Mapa.string());
    Baza.Open();
    TREZEZOQuery Ukaz(nullptr), Maticni(nullptr);
    Ukaz.SetDatabaseName("BAZA");
    Maticni.SetDatabaseName("BAZA");
    Maticni.SQL().Add("select * from podatkimaticni");
    Maticni.Open();
    korvex::backoffice::TVhodZakljucka Vhod;
    Vhod.Datum = Datum(kZadnji);
    Vhod.StevilkaKase = "1";
    Vhod.Leto = "2026";
    Vhod.ObvezenProdajalec = true;
    Vhod.PrometNaZakljucek = true;
    Vhod.LahkoZakljuci = true;
    Vhod.Prenosi = O.Prenosi.path().string();
    Vhod.Trenutek = Vhod.Datum + 0.75;
    double Promet = 0;
    int Strani = 0;
    for (auto _ : State) {
        State.PauseTiming();
        for (const auto& Datoteka : fs::directory_iterator(O.Prenosi.path())) fs::remove(Datoteka.path());
        State.ResumeTiming();
        korvex::backoffice::TIzpisZakljuckaBlagajne Okno(Baza, Maticni, O.Mapa.string());
        korvex::backoffice::TZakljucekBlagajne Zakljucek(Baza, Ukaz, Okno.Poizvedbe());
        if (Izpis)
            Zakljucek.Natisni = [&Okno, &Strani](korvex::backoffice::TPoizvedbeZakljucka&,
                                                 const korvex::backoffice::TVhodZakljucka& V,
                                                 const korvex::backoffice::TRezultatZakljucka& R) {
                Okno.Napolni(V, R);
                Strani = Okno.QuickRep1().Prepare().PageCount();
            };
        Zakljucek.Izvedi(Vhod);
        Promet = Zakljucek.Rezultat().S;
        if (Zakljucek.Rezultat().Prodajalci.size() != 10 || Zakljucek.Rezultat().Skupine.size() != 40 ||
            (Izpis && Strani < 1)) {
            std::fprintf(stderr, "daily_closing_bench: the closing saw %zu sellers and %zu groups, printed %d pages\n",
                         Zakljucek.Rezultat().Prodajalci.size(), Zakljucek.Rezultat().Skupine.size(), Strani);
            std::abort();
        }
    }
    State.counters["promet"] = Promet;
}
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
    "select d.datum, "
    "sum(round(iif(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18, "
    "p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj20, "
    "sum(round(iif(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5, "
    "p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj85, "
    "sum(round(iif(p.ddv = 0, p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100), 0.0),2)) as skupaj0, "
    "sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj, "
    "sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti "
    "from pozicije p, dokumenti d where p.kljuc = d.kljuc and dokument = 'MP' and d.datum = ?1 group by d.datum",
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

void BM_SQLite_DailyClosing(benchmark::State& State)
{
    const TDanZakljucka& D = Mesec();
    korvex::testing::TempDir Mapa;
    sqlite3* Db = nullptr;
    CheckSqlite(sqlite3_open((Mapa.path() / "trgovina.db").c_str(), &Db), Db);
    Exec(Db, "BEGIN");
    Exec(Db, "CREATE TABLE dokumenti (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, leto TEXT, datum TEXT, "
             "kljuc TEXT, znesek REAL, gotovina REAL, kartica1 REAL, kartica2 REAL, negotovina REAL, obroki REAL, boni "
             "REAL, ostalo REAL, vrstakartice1 TEXT, vrstakartice2 TEXT, stranka TEXT, sifrauporabnika TEXT, "
             "vrstakupona TEXT, stevilkakupona TEXT)");
    Exec(Db, "CREATE TABLE pozicije (zapst INTEGER PRIMARY KEY, kljuc TEXT, sifra TEXT, kolicina REAL, pc REAL, "
             "povracilo REAL, rabat REAL, superrabat REAL, ddv REAL)");
    Exec(Db, "CREATE TABLE artikli (zapst INTEGER PRIMARY KEY, sifra TEXT, skupina TEXT)");
    Exec(Db, "CREATE TABLE blagovneskupine (zapst INTEGER PRIMARY KEY, sifra TEXT, opis1 TEXT)");
    Exec(Db, "CREATE TABLE stranke (zapst INTEGER PRIMARY KEY, stranka TEXT, alizavezanec TEXT)");
    Exec(Db, "CREATE TABLE uporabniki (zapst INTEGER PRIMARY KEY, sifrauporabnika TEXT, naziv1 TEXT)");
    Exec(Db, "CREATE TABLE nacinplacila (zapst INTEGER PRIMARY KEY, vrstaplacila TEXT, kodakartice TEXT, oblika TEXT, "
             "aktiven BOOLEAN)");
    Exec(Db, "CREATE TABLE kuponi (zapst INTEGER PRIMARY KEY, sifrakupona TEXT, opiskupona TEXT)");
    Exec(Db, "CREATE TABLE zakljuckiblagajne (zapst INTEGER PRIMARY KEY, datum TEXT, stevilka TEXT, leto TEXT, gotovina "
             "REAL, kartice REAL, boni REAL, negotovina REAL, ostalo REAL, obroki REAL, promet REAL, urazakljucka TEXT)");
    // The indexes our schema gives the same columns.
    for (const char* Indeks : {"CREATE INDEX d_datum ON dokumenti(datum)", "CREATE INDEX d_kljuc ON dokumenti(kljuc)",
                               "CREATE INDEX d_dokument ON dokumenti(dokument)", "CREATE INDEX p_kljuc ON pozicije(kljuc)",
                               "CREATE INDEX p_sifra ON pozicije(sifra)", "CREATE INDEX a_sifra ON artikli(sifra)",
                               "CREATE INDEX b_sifra ON blagovneskupine(sifra)", "CREATE INDEX s_stranka ON stranke(stranka)",
                               "CREATE INDEX z_datum ON zakljuckiblagajne(datum)"})
        Exec(Db, Indeks);
    auto Vstavi = [Db](const char* Sql, const std::function<void(sqlite3_stmt*)>& Vezi) {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        Vezi(S);
        CheckSqlite(sqlite3_step(S), Db, SQLITE_DONE);
        sqlite3_finalize(S);
    };
    auto T = [](sqlite3_stmt* S, int I, const std::string& V) {
        if (V.empty())
            sqlite3_bind_null(S, I);
        else
            sqlite3_bind_text(S, I, V.c_str(), int(V.size()), SQLITE_TRANSIENT);
    };
    for (const auto& R : D.Racuni) {
        const std::string Kljuc = R.Kljuc(D.StevilkaKase, D.KodaEnote);
        Vstavi("INSERT INTO dokumenti (dokument, stevilka, leto, datum, kljuc, znesek, gotovina, kartica1, kartica2, "
               "negotovina, obroki, boni, ostalo, vrstakartice1, vrstakartice2, stranka, sifrauporabnika, vrstakupona, "
               "stevilkakupona) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
               [&](sqlite3_stmt* S) {
                   T(S, 1, R.Dokument), T(S, 2, R.Stevilka), T(S, 3, R.Leto), T(S, 4, Besedilo(R.Datum)), T(S, 5, Kljuc);
                   int I = 6;
                   for (double V : {R.Znesek(), R.Gotovina, R.Kartica1, R.Kartica2, R.Negotovina, R.Obroki, R.Boni, R.Ostalo})
                       sqlite3_bind_double(S, I++, V);
                   for (const std::string* V : {&R.VrstaKartice1, &R.VrstaKartice2, &R.Stranka, &R.SifraUporabnika,
                                                &R.VrstaKupona, &R.StevilkaKupona})
                       T(S, I++, *V);
               });
        for (const auto& V : R.Vrstice)
            Vstavi("INSERT INTO pozicije (kljuc, sifra, kolicina, pc, povracilo, rabat, superrabat, ddv) VALUES "
                   "(?,?,?,?,?,?,?,?)",
                   [&](sqlite3_stmt* S) {
                       T(S, 1, Kljuc), T(S, 2, V.Sifra);
                       int I = 3;
                       for (double X : {V.Kolicina, V.Pc, V.Povracilo, V.Rabat, V.SuperRabat, V.DDV})
                           sqlite3_bind_double(S, I++, X);
                   });
    }
    for (const auto& A : D.Artikli)
        Vstavi("INSERT INTO artikli (sifra, skupina) VALUES (?,?)", [&](sqlite3_stmt* S) { T(S, 1, A.Sifra), T(S, 2, A.Skupina); });
    for (const auto& B : D.Skupine)
        Vstavi("INSERT INTO blagovneskupine (sifra, opis1) VALUES (?,?)", [&](sqlite3_stmt* S) { T(S, 1, B.Sifra), T(S, 2, B.Opis); });
    for (const auto& K : D.Stranke)
        Vstavi("INSERT INTO stranke (stranka, alizavezanec) VALUES (?,?)",
               [&](sqlite3_stmt* S) { T(S, 1, K.Stranka), T(S, 2, K.AliZavezanec); });
    for (const auto& P : D.Prodajalci)
        Vstavi("INSERT INTO uporabniki (sifrauporabnika, naziv1) VALUES (?,?)",
               [&](sqlite3_stmt* S) { T(S, 1, P.Sifra), T(S, 2, P.Naziv); });
    for (const auto& N : D.NaciniPlacila)
        Vstavi("INSERT INTO nacinplacila (vrstaplacila, kodakartice, oblika, aktiven) VALUES (?,?,?,?)", [&](sqlite3_stmt* S) {
            T(S, 1, N.VrstaPlacila), T(S, 2, N.KodaKartice), T(S, 3, N.Oblika), sqlite3_bind_int(S, 4, N.Aktiven);
        });
    for (const auto& K : D.Kuponi)
        Vstavi("INSERT INTO kuponi (sifrakupona, opiskupona) VALUES (?,?)", [&](sqlite3_stmt* S) { T(S, 1, K.Sifra), T(S, 2, K.Opis); });
    Exec(Db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29) "
             "INSERT INTO zakljuckiblagajne (datum, stevilka, leto) SELECT date('2026-11-30', '-' || i || ' days'), 330 - i, "
             "'2026' FROM n");
    Exec(Db, "COMMIT");

    const std::string Dan = Besedilo(kZadnji);
    auto Vrstice = [Db, &Dan](const char* Sql, const std::vector<std::string>& Dodatni) {
        sqlite3_stmt* S = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Db);
        sqlite3_bind_text(S, 1, Dan.c_str(), int(Dan.size()), SQLITE_STATIC);
        for (std::size_t I = 0; I < Dodatni.size(); ++I)
            sqlite3_bind_text(S, int(I + 2), Dodatni[I].c_str(), int(Dodatni[I].size()), SQLITE_STATIC);
        int N = 0;
        double Vsota = 0;
        while (sqlite3_step(S) == SQLITE_ROW) {
            ++N;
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
            sqlite3_stmt* S = nullptr;
            CheckSqlite(sqlite3_prepare_v2(Db, "select * from nacinplacila where aktiven and oblika = 'K'", -1, &S, nullptr), Db);
            while (sqlite3_step(S) == SQLITE_ROW) Kartice.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(S, 1)));
            sqlite3_finalize(S);
        }
        for (const std::string& Vrsta : Kartice) {
            Vrstice("select datum, sum(round(kartica1,2)) as kartica1, dokument from dokumenti where dokument = 'MP' and "
                    "datum = ?1 and leto = ?2 and vrstakartice1 = ?3 group by datum",
                    {"2026", Vrsta});
            Vrstice("select datum, sum(round(kartica2,2)) as kartica2, dokument from dokumenti where dokument = 'MP' and "
                    "datum = ?1 and vrstakartice2 = ?2 group by datum",
                    {Vrsta});
        }
        Exec(Db, "BEGIN");
        sqlite3_stmt* U = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "update zakljuckiblagajne set gotovina = ?, kartice = ?, boni = ?, negotovina = ?, "
                                           "ostalo = ?, obroki = ?, promet = ?, urazakljucka = ? where datum = ?",
                                       -1, &U, nullptr),
                    Db);
        for (int I = 1; I <= 7; ++I) sqlite3_bind_double(U, I, Promet / I);
        sqlite3_bind_text(U, 8, "2026-11-30 18:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(U, 9, Dan.c_str(), int(Dan.size()), SQLITE_STATIC);
        CheckSqlite(sqlite3_step(U), Db, SQLITE_DONE);
        sqlite3_finalize(U);
        Exec(Db, "COMMIT");
    }
    State.counters["promet"] = Promet;
    sqlite3_close(Db);
}
BENCHMARK(BM_SQLite_DailyClosing)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "daily_closing_bench.json",
                               {{"daily_closing", "BM_Korvex_DailyClosing", "BM_SQLite_DailyClosing"}});
    benchmark::Shutdown();
    return 0;
}
