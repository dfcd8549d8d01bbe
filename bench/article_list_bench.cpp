// The back office's article list over a shop of 20,000 articles, 40 goods
// groups and 300,000 bill lines: the main window offscreen, the list made
// once. Each iteration is timed alone: the list filled (NapolniTabelo) and
// the grid's first screen of 30 rows read through its data source; a search
// for "KAV" (every 25th name holds it); the next free code (ProstaSifra);
// the delete's two usage counts over the bill lines and the compositions.
// Goals: the filled first screen under 0.5 s and each other case under
// 0.1 s, at the median (p50_ms).
//
// Beside them SQLite holds the same rows with the indexes our schema gives
// the same columns, and runs the same statements, reading the same rows.
// The ratios go to build/artifacts/article_list_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/lists/vnos_artikla_form.h"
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

// A multiple of 25, so the search's expected count is exact: 20,000 / 25 = 800.
constexpr int kArtiklov = 20'000;
constexpr int kSkupin = 40;
// 7 and 20,000 share no factor, so 20,000 lines in a row reach each article once and every
// article, kPreverjeni among them, stands on 300,000 / 20,000 = 15 lines.
constexpr int kPozicij = 300'000;
constexpr int kZaslon = 30;
constexpr int kPonovitev = 5;
// The article whose usage is counted: on bill lines, with no composition.
constexpr int kPreverjeni = 7'777;

// Codes are numbers without leading zeros, so as text "9999" sorts after "20000"; the highest code
// has to be found by value.
std::string Sifra(int I) { return std::to_string(I); }
// Every 25th name holds "KAV".
std::string Ime(int I) { return (I % 25 == 0 ? "KAVA " : "Artikel ") + std::to_string(I); }
// Article 1 goes to G2, 39 to G40 and 40 back to G1, so each group gets 20,000 / 40 = 500
// articles.
std::string Skupina(int I) { return "G" + std::to_string(1 + I % kSkupin); }
double Cena(int I) { return 0.5 + (I % 97) * 0.37; }
// Bill line L carries article 1 + (L * 7) % 20,000.
int ArtikelPozicije(int L) { return 1 + (L * 7) % kArtiklov; }

// Our side of the comparison, built once through Edini and shared by the BM_Rezezo cases, so what
// one case leaves in the windows the next one finds. Main is declared after Program and Shop and
// is therefore destroyed before them.
struct TNasa {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    korvex::backoffice::TSeznamArtiklov* Seznam = nullptr;
    korvex::backoffice::TVnosArtikla* Vnos = nullptr;

    // The order matters: the application object comes before any window, the tables before their
    // rows, and all rows before the start, because ZacniZaledje opens the main window over a copy
    // of Shop taken at that moment.
    TNasa()
    {
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema("update podatkimaticni set posdisplay = 'Brez', leto = '2026'");
        if (Shop.Fill("Artikli.dat", kArtiklov, [](TREZEZOTable& T, int I) {
                T.FieldByName("Sifra")->SetAsString(Sifra(I));
                T.FieldByName("Opis1")->SetAsString(Ime(I));
                T.FieldByName("Kratko")->SetAsString("Art " + std::to_string(I));
                T.FieldByName("Pc")->SetAsFloat(Cena(I));
                T.FieldByName("DDV")->SetAsFloat(I % 2 ? 22 : 9.5);
                T.FieldByName("Skupina")->SetAsString(Skupina(I));
                T.FieldByName("Status")->SetAsString("B");
            }) != kArtiklov)
            Fail("the articles were not seeded");
        Shop.Fill("BlagovneSkupine.dat", kSkupin, [](TREZEZOTable& T, int I) {
            T.FieldByName("Sifra")->SetAsString("G" + std::to_string(I));
            T.FieldByName("Opis1")->SetAsString("Skupina " + std::to_string(I));
            T.FieldByName("Tip")->SetAsString("Glavna");
        });
        if (Shop.Fill("Pozicije.dat", kPozicij, [](TREZEZOTable& T, int L) {
                T.FieldByName("Dokument")->SetAsString("MP");
                T.FieldByName("Stevilka")->SetAsString(std::to_string(1 + L / 3));
                T.FieldByName("Sifra")->SetAsString(Sifra(ArtikelPozicije(L)));
                T.FieldByName("Kolicina")->SetAsFloat(1);
                T.FieldByName("Pc")->SetAsFloat(Cena(L));
            }) != kPozicij)
            Fail("the bill lines were not seeded");
        Main = korvex::bench::ZacniZaledje(Shop, Program.path());
        Seznam = korvex::bench::PokaziOkno(korvex::ui::Create<korvex::backoffice::TSeznamArtiklov>(*Main));
        Vnos = korvex::ui::Create<korvex::backoffice::TVnosArtikla>(*Main, Seznam);
    }
};

// Edini is called outside the timed step, so the seeding is not measured. The case relies on an
// empty search box: after BM_Rezezo_Search has put "KAV" there, NapolniTabelo would give 800 rows
// and the check would stop the run, so this case has to come first.
void BM_Rezezo_FillList(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] {
        O.Seznam->NapolniTabelo();
        if (PrviZaslon(*O.Seznam->DBAdvGrid1, {"opis1", "pc"}, kZaslon) != kArtiklov)
            Fail("the list does not hold every article");
    });
}
// UseManualTime makes the library take the time MeriKorak sets for each iteration; the fixed count
// keeps it from choosing its own number of iterations.
BENCHMARK(BM_Rezezo_FillList)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_Search(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] {
        O.Seznam->VnosIskanje->SetText("KAV");
        // Called outright, as from the second iteration on the text is already "KAV" and each
        // iteration must fill the list again.
        O.Seznam->NapolniTabelo();
        if (PrviZaslon(*O.Seznam->DBAdvGrid1, {"opis1", "pc"}, kZaslon) != kArtiklov / 25)
            Fail("the search found other articles");
    });
}
BENCHMARK(BM_Rezezo_Search)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_FreeCode(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] {
        // The highest code is 20,000, so 20,001 is expected every time; the step must therefore
        // leave no new article behind.
        if (O.Vnos->ProstaSifra() != QString::number(kArtiklov + 1)) Fail("the free code is wrong");
    });
}
BENCHMARK(BM_Rezezo_FreeCode)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_UsageCounts(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] {
        if (!O.Seznam->ArtikelVUporabi(QString::number(kPreverjeni))) Fail("the article was not in use");
    });
}
BENCHMARK(BM_Rezezo_UsageCounts)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

// The same rows in SQLite, and the statements the list sends.
struct TNjihova {
    // Declared first because the database file lies in it: the folder exists before Baza opens and
    // goes only after Baza has closed.
    korvex::testing::TempDir Mapa;
    TSqliteTrgovina Baza{Mapa.path() / "trgovina.db"};
    sqlite3* const Db = Baza.Db;

    TNjihova()
    {
        // One transaction holds the whole load; otherwise SQLite would commit each of the 320,040
        // inserts to the file on its own.
        Exec(Db, "BEGIN");
        // The inserts leave zapst out: an INTEGER PRIMARY KEY is SQLite's row id and numbers
        // itself.
        Exec(Db, "CREATE TABLE artikli (zapst INTEGER PRIMARY KEY, sifra TEXT, opis1 TEXT, pc REAL, ddv REAL, skupina "
                 "TEXT, podskupina TEXT, status TEXT, enota TEXT, kratko TEXT, slika TEXT, barva TEXT, ean TEXT, "
                 "gumbblagajne BOOLEAN, lastnacena REAL, kuhinja BOOLEAN, gostinec TEXT, proteini REAL, hidrati REAL, "
                 "mascobe REAL, kalorije REAL)");
        Exec(Db, "CREATE TABLE blagovneskupine (zapst INTEGER PRIMARY KEY, sifra TEXT, opis1 TEXT, tip TEXT)");
        Exec(Db, "CREATE TABLE pozicije (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, sifra TEXT, "
                 "kolicina REAL, pc REAL)");
        // Stays empty, which is why the usage count expects no row from it.
        Exec(Db, "CREATE TABLE sestavnice (zapst INTEGER PRIMARY KEY, sifra TEXT, siframateriala TEXT, kolicina REAL)");
        // a_opis1 can deliver the list in name order without a sort, and p_sifra leads straight to
        // an article's 15 lines among 300,000.
        for (const char* Indeks : {"CREATE INDEX a_sifra ON artikli(sifra)", "CREATE INDEX a_ean ON artikli(ean)",
                                   "CREATE INDEX a_opis1 ON artikli(opis1)", "CREATE INDEX b_sifra ON blagovneskupine(sifra)",
                                   "CREATE INDEX p_sifra ON pozicije(sifra)", "CREATE INDEX s_sifra ON sestavnice(sifra)",
                                   "CREATE INDEX s_material ON sestavnice(siframateriala)"})
            Exec(Db, Indeks);
        Baza.Vstavi("INSERT INTO artikli (sifra, opis1, kratko, pc, ddv, skupina, status, barva, enota, gumbblagajne, "
               "lastnacena, gostinec, proteini, hidrati, mascobe, kalorije) "
               "VALUES (?, ?, ?, ?, ?, ?, 'B', '$00FFAE1F', 'Kos', 1, 0, 'Pijača', 0, 0, 0, 0)",
               kArtiklov, [](sqlite3_stmt* S, int I) {
                   // Markers count from 1. Tekst has SQLite copy the text, so the temporary
                   // strings may go at once.
                   Tekst(S, 1, Sifra(I)), Tekst(S, 2, Ime(I)), Tekst(S, 3, "Art " + std::to_string(I));
                   sqlite3_bind_double(S, 4, Cena(I));
                   sqlite3_bind_double(S, 5, I % 2 ? 22 : 9.5);
                   Tekst(S, 6, Skupina(I));
               });
        Baza.Vstavi("INSERT INTO blagovneskupine (sifra, opis1, tip) VALUES (?, ?, 'Glavna')", kSkupin,
               [](sqlite3_stmt* S, int I) {
                   Tekst(S, 1, "G" + std::to_string(I)), Tekst(S, 2, "Skupina " + std::to_string(I));
               });
        Baza.Vstavi("INSERT INTO pozicije (dokument, stevilka, sifra, kolicina, pc) VALUES ('MP', ?, ?, 1, ?)", kPozicij,
               [](sqlite3_stmt* S, int L) {
                   Tekst(S, 1, std::to_string(1 + L / 3)), Tekst(S, 2, Sifra(ArtikelPozicije(L)));
                   sqlite3_bind_double(S, 3, Cena(L));
               });
        Exec(Db, "COMMIT");
    }
};

// Ends in "where true" so that a case can append either an "and" condition or just the order.
constexpr const char* kSeznam =
    "select sifra, opis1, pc, ddv, skupina, podskupina, status, enota, kratko, slika, barva, ean, gumbblagajne, "
    "lastnacena, kuhinja, gostinec, proteini, hidrati, mascobe, kalorije from artikli where true";

// Vrstice prepares the statement, steps through all 20,000 rows, reads the columns of the first 30
// and finalizes, all within the timed step.
void BM_SQLite_FillList(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    const std::string Sql = std::string(kSeznam) + " order by opis1";
    MeriKorak(State, [&O, &Sql] {
        if (O.Baza.Vrstice(Sql.c_str(), {}, kZaslon) != kArtiklov) Fail("SQLite's list does not hold every article");
    });
}
BENCHMARK(BM_SQLite_FillList)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_Search(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    // The upper() and the leading % rule out an index search on the name, so every name is tested.
    const std::string Sql = std::string(kSeznam) + " and upper(opis1) like ? order by opis1";
    MeriKorak(State, [&O, &Sql] {
        if (O.Baza.Vrstice(Sql.c_str(), {"%KAV%"}, kZaslon) != kArtiklov / 25) Fail("SQLite's search found other articles");
    });
}
BENCHMARK(BM_SQLite_Search)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_FreeCode(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    // The cast makes the maximum numeric, 20,000 and not "9999", and no index holds the cast
    // value, so all articles are read.
    MeriKorak(State, [&O] { O.Baza.Vrstice("select max(cast(sifra as int)) as zadnja from artikli", {}, 1); });
}
BENCHMARK(BM_SQLite_FreeCode)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_UsageCounts(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    const std::string Koda = Sifra(kPreverjeni);
    MeriKorak(State, [&O, &Koda] {
        // 1 << 30 lies above any count here, so every column of all 15 rows found is read.
        const int Pozicije = O.Baza.Vrstice("select * from pozicije where sifra = ?", {Koda}, 1 << 30);
        const int Sestavnice = O.Baza.Vrstice("select * from sestavnice where sifra = ?", {Koda}, 1 << 30);
        if (Pozicije == 0 || Sestavnice != 0) Fail("SQLite counted other rows");
    });
}
BENCHMARK(BM_SQLite_UsageCounts)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    korvex::bench::RunBesidePeer(argc, argv, "article_list_bench.json", {"FillList", "Search", "FreeCode", "UsageCounts"});
    return 0;
}
