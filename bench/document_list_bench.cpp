// The document list over a busy shop's month: 30,000 retail bills of
// February with 100,000 lines, the main window offscreen, the list made
// once and today 30 March. Each iteration is timed alone: "Pretekli mesec"
// (NapolniTabelo of the month, which also writes the first bill's content)
// with the grid's first 20 rows read through its data source; one
// DokumentiAfterScroll of the selected bill; the search by bill number.
// Goals: the month's list under 1 s, the content and the search under
// 0.1 s, at the median (p50_ms).
//
// Beside them SQLite holds the same rows in tables of the same columns,
// with the indexes our schema gives the columns the statements read, and
// runs the same statements, reading as many rows. The ratios go to
// build/artifacts/document_list_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDate>
#include <memory>
#include <string>

#include "app/backoffice/documents/seznam_dokumentov_form.h"
#include "app/shell/dzentavo_form.h"
#include "bench/back_office_bench.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "bench/sqlite_peer.h"
#include "engine/core/values/date_time.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"

namespace {

using namespace rezezo::dataset;
using korvex::bench::Edini;
using korvex::bench::Exec;
using korvex::bench::Fail;
using korvex::bench::MeriKorak;
using korvex::bench::PrviZaslon;
using korvex::bench::TSqliteTrgovina;
// A using-declaration at namespace scope cannot name a class member, so this pointer to the static
// function gives the insert callbacks below a short name.
constexpr auto Tekst = &TSqliteTrgovina::Tekst;

constexpr int kRacunov = 30'000;
constexpr int kPozicij = 100'000;
constexpr int kDni = 28;
constexpr int kZaslon = 20;
constexpr int kPonovitev = 10;
// The bill whose content is shown and whose number is searched for.
constexpr int kIskani = 17'321;

// Bill R's day of February and its minute of that day, spread evenly.
int DanRacuna(int R) { return 1 + (R - 1) * kDni / kRacunov; }
// kRacunov / kDni is 1071 in whole numbers, so the remainder runs from 0 to 1070 and 13/16 of it
// from 0 to 869: minutes lie between 420 (07:00) and 1289 (21:29). Bill 17,321 gives 17,320 % 1071
// = 184, then 184 * 13 / 16 = 149 and minute 569, which is 09:29. Multiplying before dividing
// matters, as 13 / 16 alone is 0 in integers.
int MinutaRacuna(int R) { return 7 * 60 + (R - 1) % (kRacunov / kDni) * 13 / 16; }
// Ties the lines to their bill: both tables of both stores are filled with it, and SQLite's
// content query looks it up. The ending is fixed, so different bills get different keys; bill
// 17,321 has "MP1732120261PP1".
std::string Kljuc(int R) { return "MP" + std::to_string(R) + "20261PP1"; }
// Line L belongs to bill 1 + (L - 1) % 30,000: three or four lines a bill.
int RacunPozicije(int L) { return 1 + (L - 1) % kRacunov; }
// Amounts run from 1 to 121 in steps of 1.25, which a double holds exactly. Bill 17,321 gives
// 17,321 % 97 = 55 and so 69.75. The amount is not derived from the bill's lines.
double ZnesekRacuna(int R) { return 1 + R % 97 * 1.25; }

// Counts the line numbers that RacunPozicije maps to bill R. For bill 17,321 these are 17,321,
// 47,321 and 77,321, as 107,321 is past the end, so the result is 3; bills up to 10,000 get 4.
// Both Vsebina checks depend on it, so it must change together with RacunPozicije.
int PozicijRacuna(int R)
{
    int N = 0;
    for (int L = R; L <= kPozicij; L += kRacunov) ++N;
    return N;
}

std::string CasBesedilo(int R)
{
    return korvex::bench::CasBesedilo(QDate(2026, 2, DanRacuna(R)), MinutaRacuna(R) * 60'000LL);
}
// Only the date part may go into datum. SQLite compares these columns as text, and "2026-02-28"
// followed by a time sorts after "2026-02-28", so the month's upper bound would drop the bills of
// the last day.
std::string DanBesedilo(int R) { return CasBesedilo(R).substr(0, 10); }

// The clock that was in place before TNasa set its fixed one; main puts it back.
rezezo::TLocalClock StaraUra;

// Our side of the comparison: a seeded shop, the main window and the document list. Members are
// destroyed in reverse order, so Main goes before the shop and the folder it was started with.
// Okno is a plain pointer that this struct does not delete.
struct TNasa {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    korvex::backoffice::TSeznamDokumentov* Okno = nullptr;

    // The order counts: the schema comes before the rows, and the rows and the fixed clock are in
    // place before the back office starts and the list opens.
    TNasa()
    {
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema("update podatkimaticni set posdisplay = 'Brez', leto = '2026'");
        // The day before 1 February, so that adding DanRacuna, which starts at 1, gives the right
        // date.
        const rezezo::TDateTime Februar = *rezezo::TryEncodeDate(2026, 2, 1) - 1;
        if (Shop.Fill("Dokumenti.dat", kRacunov, [Februar](TREZEZOTable& T, int R) {
                const rezezo::TDateTime Dan = Februar + DanRacuna(R);
                T.FieldByName("Dokument")->SetAsString("MP");
                T.FieldByName("Stevilka")->SetAsString(std::to_string(R));
                T.FieldByName("Datum")->SetAsDateTime(Dan);
                // A TDateTime counts days, so a minute is 1/1440 of one: minute 420 adds 0.2917,
                // which is 07:00.
                T.FieldByName("Kreirano")->SetAsDateTime(Dan + MinutaRacuna(R) / 1440.0);
                T.FieldByName("Leto")->SetAsString("2026");
                T.FieldByName("Status")->SetAsInteger(4);
                T.FieldByName("SifraUporabnika")->SetAsString("1");
                T.FieldByName("Znesek")->SetAsFloat(ZnesekRacuna(R));
                T.FieldByName("Gotovina")->SetAsFloat(ZnesekRacuna(R));
                T.FieldByName("Kljuc")->SetAsString(Kljuc(R));
                T.FieldByName("PoslovniProstor")->SetAsString("PP1");
                T.FieldByName("ElektronskaNaprava")->SetAsString("EN1");
            }) != kRacunov)
            Fail("the bills were not seeded");
        // The values repeat the formulas of TNjihova's insert into pozicije. A change here must be
        // made there too, or the two sides no longer hold the same rows.
        if (Shop.Fill("Pozicije.dat", kPozicij, [](TREZEZOTable& T, int L) {
                const int R = RacunPozicije(L);
                T.FieldByName("Dokument")->SetAsString("MP");
                T.FieldByName("Stevilka")->SetAsString(std::to_string(R));
                T.FieldByName("Sifra")->SetAsString(std::to_string(100 + L % 400));
                T.FieldByName("Opis1")->SetAsString("Artikel " + std::to_string(100 + L % 400));
                T.FieldByName("Kolicina")->SetAsFloat(1 + L % 3);
                T.FieldByName("Pc")->SetAsFloat(0.5 + L % 40);
                T.FieldByName("Leto")->SetAsString("2026");
                T.FieldByName("Kljuc")->SetAsString(Kljuc(R));
            }) != kPozicij)
            Fail("the lines were not seeded");
        // With today at 30 March the previous month is February, where all the seeded bills lie.
        // With the real clock the month's check would depend on the day of the run.
        StaraUra = rezezo::SetLocalClock([] {
            return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 30), *rezezo::TryEncodeTime(10, 0, 0, 0));
        });
        Main = korvex::bench::ZacniZaledje(Shop, Program.path());
        Okno = korvex::bench::PokaziOkno<korvex::backoffice::TSeznamDokumentov>(
            korvex::ui::Create<korvex::backoffice::TSeznamDokumentov>(*Main),
            [](korvex::backoffice::TSeznamDokumentov& O) { O.PripraviObOdprtju(); });
    }
    // PrviZaslon reads only kZaslon rows, but its result is compared with all 30,000 bills, so a
    // list cut short or holding other bills stops the run.
    void Mesec()
    {
        Okno->GumbPretekliMesecClick();
        if (PrviZaslon(*Okno->DBAdvGrid1, {"Kreirano", "ElektronskaNaprava", "Stevilka", "SifraUporabnika", "Znesek"},
                       kZaslon) != kRacunov)
            Fail("the month's list holds other bills");
    }
    // Leaves the number in the search field and the one bill found in the list, which is the state
    // Vsebina needs.
    void Iskanje()
    {
        Okno->IskaniRacun->SetText(QString::number(kIskani));
        Okno->NapolniTabelo();
        if (PrviZaslon(*Okno->DBAdvGrid1, {"Kreirano", "Stevilka", "Znesek"}, kZaslon) != 1)
            Fail("the search found other bills");
    }
    // Works on the selected bill, so Iskanje must have run before it; otherwise the number of
    // lines would be that of another bill. For bill 17,321 the check expects 8 + 3 = 11 lines.
    void Vsebina()
    {
        Okno->DokumentiAfterScroll();
        // The company's four lines, date, customer, heading and the cash.
        if (Okno->VsebinaRacuna->Lines().Count() != 8 + PozicijRacuna(kIskani)) Fail("the content holds other lines");
    }
};

// Edini is called before MeriKorak, so seeding the shop and opening the windows stay out of the
// measured steps. The other benchmarks here do the same.
void BM_Rezezo_Month(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] { O.Mesec(); });
}
// UseManualTime makes the library report the time handed to it for each iteration instead of its
// own clock, and the fixed iteration count keeps it from choosing one itself.
BENCHMARK(BM_Rezezo_Month)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_Content(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    // Selects the bill outside the measurement. It also lets this benchmark run alone under a name
    // filter, without Month or Search before it.
    O.Iskanje();
    MeriKorak(State, [&O] { O.Vsebina(); });
}
BENCHMARK(BM_Rezezo_Content)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_Rezezo_Search(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] { O.Iskanje(); });
}
BENCHMARK(BM_Rezezo_Search)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

// The same rows in SQLite and the same statements.
struct TNjihova {
    // The folder must be declared before Baza, whose file lies in it, and Baza before Db, which
    // copies its handle; members are initialised in this order.
    korvex::testing::TempDir Mapa;
    TSqliteTrgovina Baza{Mapa.path() / "trgovina.db"};
    sqlite3* const Db = Baza.Db;

    TNjihova()
    {
        // One transaction spans the tables, indexes and rows, so SQLite does not commit after each
        // insert. It refuses a BEGIN inside an open transaction, so the calls up to COMMIT must
        // not start their own.
        Exec(Db, "BEGIN");
        // The full set of columns matters because the statements use select *; those the insert
        // leaves out stay NULL. As an INTEGER PRIMARY KEY, zapst is the rowid and is assigned in
        // rising order on insert, so "order by zapst desc" lists the last bill first.
        Exec(Db,
             "CREATE TABLE dokumenti (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, datum TEXT, "
             "datumdok TEXT, znesek REAL, stranka TEXT, nabznesek REAL, gotovina REAL, kartice REAL, negotovina REAL, "
             "ostalo REAL, boni REAL, opis TEXT, status INTEGER, zaporednastevilka INTEGER, leto TEXT, kreirano TEXT, "
             "zakljuceno TEXT, sifrauporabnika TEXT, vrstakartice1 TEXT, kartica1 REAL, vrstakartice2 TEXT, "
             "kartica2 REAL, izvoz INTEGER, poslovalnica TEXT, kljuc TEXT, tekst1 TEXT, tekst2 TEXT, "
             "strankabon TEXT, strankaostalo TEXT, minimaxid TEXT, fakturirano INTEGER, datumdob TEXT, tekst3 TEXT, "
             "tekst4 TEXT, vrstalastnerabe INTEGER, zaprto BOOLEAN, naslovnik TEXT, vrstacene TEXT, odprema TEXT, "
             "placilo TEXT, osnova20 REAL, ddv20 REAL, osnova85 REAL, ddv85 REAL, osnova0 REAL, ddv0 REAL, lkw TEXT, "
             "pariteta TEXT, bruto TEXT, neto TEXT, narocilo TEXT, potnik TEXT, skladisce TEXT, nosnova20 REAL, "
             "nddv20 REAL, nosnova85 REAL, nddv85 REAL, vrstakupona TEXT, stevilkakupona TEXT, eracuniid TEXT, "
             "obroki REAL, kopija INTEGER, izvorkljuc TEXT, stornoracun TEXT, stornodatumura TEXT, "
             "poslovniprostor TEXT, elektronskanaprava TEXT, vkrset TEXT, vkrstevilka TEXT, parameter1 TEXT)");
        Exec(Db,
             "CREATE TABLE pozicije (zapst INTEGER PRIMARY KEY, dokument TEXT, stevilka TEXT, sifra TEXT, opis1 TEXT, "
             "kolicina REAL, vhcena REAL, rabat REAL, cena REAL, pc REAL, ddv REAL, marza REAL, staracena REAL, "
             "status INTEGER, leto TEXT, kreirano TEXT, zakljuceno TEXT, embalaza TEXT, poslovalnica TEXT, "
             "kljuc TEXT, povracilo REAL, inventura REAL, stanje REAL, tip TEXT, deviznacena REAL, vpc1 REAL, "
             "vpc2 REAL, superrabat REAL, drugiopis TEXT, tujiddv REAL, kalkrazlika REAL, paket TEXT, "
             "dodatentekst TEXT)");
        // Our schema's indexes on the columns the statements read.
        for (const char* Indeks :
             {"CREATE INDEX d_datum ON dokumenti(datum)", "CREATE INDEX d_dokument ON dokumenti(dokument)",
              "CREATE INDEX d_stevilka ON dokumenti(stevilka)", "CREATE INDEX d_kljuc ON dokumenti(kljuc)",
              "CREATE INDEX p_kljuc ON pozicije(kljuc)"})
            Exec(Db, Indeks);
        // The callback's numbers count the question marks from 1, not the columns: the fixed 'MP',
        // year, status, user and device take no number. Position 4 is thus znesek and 6 is kljuc.
        Baza.Vstavi("INSERT INTO dokumenti (dokument, stevilka, datum, kreirano, leto, status, sifrauporabnika, "
                    "znesek, gotovina, kljuc, poslovniprostor, elektronskanaprava) "
                    "VALUES ('MP', ?, ?, ?, '2026', 4, '1', ?, ?, ?, 'PP1', 'EN1')",
                    kRacunov, [](sqlite3_stmt* S, int R) {
                        Tekst(S, 1, std::to_string(R));
                        Tekst(S, 2, DanBesedilo(R));
                        Tekst(S, 3, CasBesedilo(R));
                        sqlite3_bind_double(S, 4, ZnesekRacuna(R));
                        sqlite3_bind_double(S, 5, ZnesekRacuna(R));
                        Tekst(S, 6, Kljuc(R));
                    });
        Baza.Vstavi("INSERT INTO pozicije (dokument, stevilka, sifra, opis1, kolicina, pc, leto, kljuc) "
                    "VALUES ('MP', ?, ?, ?, ?, ?, '2026', ?)",
                    kPozicij, [](sqlite3_stmt* S, int L) {
                        const int R = RacunPozicije(L);
                        Tekst(S, 1, std::to_string(R));
                        Tekst(S, 2, std::to_string(100 + L % 400));
                        Tekst(S, 3, "Artikel " + std::to_string(100 + L % 400));
                        sqlite3_bind_double(S, 4, 1 + L % 3);
                        sqlite3_bind_double(S, 5, 0.5 + L % 40);
                        Tekst(S, 6, Kljuc(R));
                    });
        Exec(Db, "COMMIT");
    }
    void Mesec()
    {
        // The bounds are bound as text in the same year-month-day form as datum, where text order
        // equals date order. kZaslon limits the rows read, while the result is still checked
        // against the whole month.
        if (Baza.Vrstice("select * from dokumenti\r\nwhere datum >= ? and datum <= ?\r\nand dokument = ? \r\n"
                         "order by zapst desc",
                         {"2026-02-01", "2026-02-28", "MP"}, kZaslon) != kRacunov)
            Fail("SQLite's month holds other bills");
    }
    void Vsebina()
    {
        // The limit here is kPozicij, more than a bill can have, so all of the bill's lines are
        // read.
        if (Baza.Vrstice("select * from pozicije where kljuc = ?", {Kljuc(kIskani)}, kPozicij) !=
            PozicijRacuna(kIskani))
            Fail("SQLite's content holds other lines");
    }
    void Iskanje()
    {
        if (Baza.Vrstice("select * from dokumenti\r\nwhere stevilka = ?\r\nand dokument = ? \r\norder by zapst desc",
                         {std::to_string(kIskani), "MP"}, kZaslon) != 1)
            Fail("SQLite's search found other bills");
    }
};

void BM_SQLite_Month(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    MeriKorak(State, [&O] { O.Mesec(); });
}
BENCHMARK(BM_SQLite_Month)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_Content(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    MeriKorak(State, [&O] { O.Vsebina(); });
}
BENCHMARK(BM_SQLite_Content)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

void BM_SQLite_Search(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    MeriKorak(State, [&O] { O.Iskanje(); });
}
BENCHMARK(BM_SQLite_Search)->Unit(benchmark::kMillisecond)->Iterations(kPonovitev)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    // The three names are the endings shared by the BM_Rezezo_ and BM_SQLite_ functions; renaming
    // a benchmark means changing them here as well.
    korvex::bench::RunBesidePeer(argc, argv, "document_list_bench.json", {"Month", "Content", "Search"});
    // Comes after the run because TNasa's constructor replaces the clock only once a benchmark
    // first asks for it.
    rezezo::SetLocalClock(StaraUra);
    return 0;
}
