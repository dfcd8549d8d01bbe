// The back office's customer list over a shop of 20,000 customers and
// 100,000 documents: the main window offscreen, the list made once. Each
// iteration is timed alone: the list filled as the till opens it
// (NapolniTabelo) and the grid's first screen of 30 rows read through its
// data source; a search for "Mar" (every 25th name holds it); the next free
// code (ProstaSifra); the delete's usage count over the documents, whose
// customer column has no index. Goals: the filled first screen under 0.5 s
// and each other case under 0.2 s, at the median (p50_ms).
//
// Beside them SQLite holds the same rows with the indexes our schema gives
// the same columns, and runs the same statements, reading the same rows.
// The ratios go to build/artifacts/customer_list_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/lists/seznam_strank_form.h"
#include "app/backoffice/lists/vnos_stranke_form.h"
#include "app/shell/dzentavo_form.h"
#include "bench/back_office_bench.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace {

using namespace rezezo::dataset;
using korvex::bench::Edini;
using korvex::bench::Exec;
using korvex::bench::Fail;
using korvex::bench::MeriKorak;
using korvex::bench::PrviZaslon;
using korvex::bench::TSqliteTrgovina;
constexpr auto Tekst = &TSqliteTrgovina::Tekst;

constexpr int kStrank = 20'000;
constexpr int kDokumentov = 100'000;
constexpr int kZaslon = 30;
constexpr int kPonovitev = 5;
// The customer whose usage is counted: named on documents.
constexpr int kPreverjena = 7'777;

std::string Sifra(int I) { return std::to_string(I); }
// Every 25th name holds "Mar"; no tax id does.
std::string Ime(int I) { return (I % 25 == 0 ? "Marija " : "Stranka ") + std::to_string(I); }
std::string Davcna(int I) { return "SI" + std::to_string(10'000'000 + I); }
std::string Naslov(int I) { return "Glavna cesta " + std::to_string(I % 300); }
// Every second document names a customer: document D names 1 + (D * 7) % 20,000.
std::string KupecDokumenta(int D) { return D % 2 == 0 ? Sifra(1 + (D * 7) % kStrank) : std::string(); }

// How many documents name customer kPreverjena.
int DokumentovPreverjene()
{
    int N = 0;
    for (int D = 1; D <= kDokumentov; ++D) N += KupecDokumenta(D) == Sifra(kPreverjena);
    return N;
}

struct TNasa {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    korvex::backoffice::TSeznamStrank* Seznam = nullptr;
    korvex::backoffice::TVnosStranke* Vnos = nullptr;

    TNasa()
    {
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema("update podatkimaticni set posdisplay = 'Brez', leto = '2026'");
        if (Shop.Fill("Stranke.dat", kStrank, [](TREZEZOTable& T, int I) {
                T.FieldByName("Stranka")->SetAsString(Sifra(I));
                T.FieldByName("Naziv1")->SetAsString(Ime(I));
                T.FieldByName("Naslov1")->SetAsString(Naslov(I));
                T.FieldByName("Posta")->SetAsString("1000");
                T.FieldByName("Kraj")->SetAsString("LJUBLJANA");
                T.FieldByName("ID")->SetAsString(Davcna(I));
                T.FieldByName("AliZavezanec")->SetAsString(I % 3 ? "Ne" : "Da");
            }) != kStrank)
            Fail("the customers were not seeded");
        if (Shop.Fill("Dokumenti.dat", kDokumentov, [](TREZEZOTable& T, int D) {
                T.FieldByName("Dokument")->SetAsString("MP");
                T.FieldByName("Stevilka")->SetAsString(std::to_string(D));
                T.FieldByName("Znesek")->SetAsFloat(1 + D % 50);
                T.FieldByName("Stranka")->SetAsString(KupecDokumenta(D));
                T.FieldByName("Kljuc")->SetAsString("MP" + std::to_string(D) + "2026");
            }) != kDokumentov)
            Fail("the documents were not seeded");
        Main = korvex::bench::ZacniZaledje(Shop, Program.path());
        Seznam = korvex::bench::PokaziOkno(korvex::ui::Create<korvex::backoffice::TSeznamStrank>(*Main));
        Vnos = korvex::ui::Create<korvex::backoffice::TVnosStranke>(*Main, Seznam);
    }
};

void BM_Rezezo_FillList(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] {
        O.Seznam->NapolniTabelo();
        if (PrviZaslon(*O.Seznam->DBAdvGrid1, {"naziv1", "id"}, kZaslon) != kStrank)
            Fail("the list does not hold every customer");
    });
}
BENCHMARK(BM_Rezezo_FillList)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_Search(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] {
        O.Seznam->FilterStrank->SetText("Mar");
        O.Seznam->NapolniTabelo();
        if (PrviZaslon(*O.Seznam->DBAdvGrid1, {"naziv1", "id"}, kZaslon) != kStrank / 25)
            Fail("the search found other customers");
    });
}
BENCHMARK(BM_Rezezo_Search)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_FreeCode(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] {
        if (O.Vnos->ProstaSifra() != QString::number(kStrank + 1)) Fail("the free code is wrong");
    });
}
BENCHMARK(BM_Rezezo_FreeCode)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_UsageCount(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    if (DokumentovPreverjene() == 0) Fail("the customer is on no document");
    MeriKorak(State, [&O] {
        if (!O.Seznam->StrankaVUporabi(QString::number(kPreverjena))) Fail("the customer was not in use");
    });
}
BENCHMARK(BM_Rezezo_UsageCount)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

// The same rows in SQLite, and the statements the list sends.
struct TNjihova {
    korvex::testing::TempDir Mapa;
    TSqliteTrgovina Baza{Mapa.path() / "trgovina.db"};
    sqlite3* const Db = Baza.Db;

    TNjihova()
    {
        Exec(Db, "BEGIN");
        // The columns of our stranke, so that "select *" reads as much.
        Exec(Db, "CREATE TABLE stranke (zapst INTEGER PRIMARY KEY, stranka TEXT, naziv1 TEXT, naziv2 TEXT, naslov1 "
                 "TEXT, kraj TEXT, posta TEXT, telefon TEXT, gsm TEXT, email TEXT, datumvpisa TEXT, rojdatum TEXT, "
                 "alizavezanec TEXT, id TEXT, minimaxid TEXT, status TEXT, krajrojstva TEXT, drzava TEXT, stdokumenta "
                 "TEXT, vrstadokumenta TEXT, grevmm BOOLEAN, izvoz INTEGER, promet REAL, popust REAL, boniteta REAL, "
                 "poslovalnica TEXT, opomba1 TEXT, opomba2 TEXT, vrstacene TEXT, dnivalute INTEGER, aktiven BOOLEAN, "
                 "placnik TEXT, blokada INTEGER, dolguje REAL, rabat REAL, clanarina BOOLEAN, kartica TEXT, potnik "
                 "TEXT, vrstadobavnice TEXT, zbirnik BOOLEAN, ujp BOOLEAN, trr TEXT, bic TEXT, maticnast TEXT)");
        Exec(Db, "CREATE TABLE dokumenti (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, datum TEXT, "
                 "znesek REAL, stranka TEXT, leto TEXT, poslovalnica TEXT, kljuc TEXT)");
        // Our schema's indexes; none on dokumenti.stranka.
        for (const char* Indeks :
             {"CREATE INDEX s_naziv1 ON stranke(naziv1)", "CREATE INDEX s_id ON stranke(id)",
              "CREATE INDEX s_stranka ON stranke(stranka)", "CREATE INDEX d_datum ON dokumenti(datum)",
              "CREATE INDEX d_dokument ON dokumenti(dokument)", "CREATE INDEX d_stevilka ON dokumenti(stevilka)",
              "CREATE INDEX d_poslovalnica ON dokumenti(poslovalnica)", "CREATE INDEX d_leto ON dokumenti(leto)",
              "CREATE INDEX d_kljuc ON dokumenti(kljuc)"})
            Exec(Db, Indeks);
        Baza.Vstavi("INSERT INTO stranke (stranka, naziv1, naslov1, posta, kraj, id, alizavezanec, status, grevmm, izvoz, "
               "promet, popust, boniteta, vrstacene, dnivalute, aktiven, blokada, dolguje, rabat, clanarina, "
               "vrstadobavnice, zbirnik, ujp) VALUES (?, ?, ?, '1000', 'LJUBLJANA', ?, ?, 'D', 1, 0, 0, 0, 0, 'MPC', "
               "8, 0, 0, 0, 0, 0, 'Navadna dobavnica', 0, 0)",
               kStrank, [](sqlite3_stmt* S, int I) {
                   Tekst(S, 1, Sifra(I)), Tekst(S, 2, Ime(I)), Tekst(S, 3, Naslov(I)), Tekst(S, 4, Davcna(I));
                   Tekst(S, 5, I % 3 ? "Ne" : "Da");
               });
        Baza.Vstavi("INSERT INTO dokumenti (dokument, stevilka, znesek, stranka, kljuc) VALUES ('MP', ?, ?, ?, ?)",
               kDokumentov, [](sqlite3_stmt* S, int D) {
                   Tekst(S, 1, std::to_string(D));
                   sqlite3_bind_double(S, 2, 1 + D % 50);
                   const std::string Kupec = KupecDokumenta(D);
                   if (Kupec.empty())
                       sqlite3_bind_null(S, 3);
                   else
                       Tekst(S, 3, Kupec);
                   Tekst(S, 4, "MP" + std::to_string(D) + "2026");
               });
        Exec(Db, "COMMIT");
    }
};

void BM_SQLite_FillList(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    MeriKorak(State, [&O] {
        if (O.Baza.Vrstice("select * from stranke where true order by naziv1", {}, kZaslon) != kStrank)
            Fail("SQLite's list does not hold every customer");
    });
}
BENCHMARK(BM_SQLite_FillList)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_Search(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    // SQLite's LIKE ignores the case of ASCII letters; ours does not, and no
    // other name holds "mar", so both find the same rows.
    MeriKorak(State, [&O] {
        if (O.Baza.Vrstice("select * from stranke where true and naziv1 like ? or ID like ? order by naziv1",
                      {"%Mar%", "%Mar%"}, kZaslon) != kStrank / 25)
            Fail("SQLite's search found other customers");
    });
}
BENCHMARK(BM_SQLite_Search)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_FreeCode(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    MeriKorak(State, [&O] { O.Baza.Vrstice("select max(cast(stranka as int)) as zadnja from stranke", {}, 1); });
}
BENCHMARK(BM_SQLite_FreeCode)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_UsageCount(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    const int Pricakovanih = DokumentovPreverjene();
    MeriKorak(State, [&O, Pricakovanih] {
        if (O.Baza.Vrstice("select * from dokumenti where stranka = ?", {Sifra(kPreverjena)}, 1 << 30) != Pricakovanih)
            Fail("SQLite counted other documents");
    });
}
BENCHMARK(BM_SQLite_UsageCount)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    korvex::bench::RunBesidePeer(argc, argv, "customer_list_bench.json", {"FillList", "Search", "FreeCode", "UsageCount"});
    return 0;
}
