// The fiscal records window's list over a year of 100,000 fiscal records,
// 500 of them without EOR: the main window offscreen, the window made once.
// Each iteration is timed alone: NapolniTabelo for "NE potrjeni" of the
// last day of the year (today) and of the whole year, and the grid's first
// screen of 30 rows read through its data source. Goal: today's list under
// 250 ms at the 99th percentile (p99_ms).
//
// Beside them SQLite holds the same rows, with no index on the date on
// either side, and runs the same statement ("EOR IS NULL" being its form
// of our "EOR = null"). The ratios go to
// build/artifacts/sales_fiscal_list_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDate>
#include <memory>
#include <string>

#include "app/sales/davcna_blagajna_form.h"
#include "app/shell/dzentavo_form.h"
#include "bench/back_office_bench.h"
#include "bench/ratio_report.h"
#include "bench/shop_template.h"
#include "engine/core/values/date_time.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/data_grid.h"

namespace {

using namespace rezezo::dataset;
using korvex::bench::Edini;
using korvex::bench::Exec;
using korvex::bench::Fail;
using korvex::bench::MeriKorak;
using korvex::bench::PrviZaslon;
using korvex::bench::TSqliteTrgovina;
constexpr auto Tekst = &TSqliteTrgovina::Tekst;

constexpr int kZapisov = 100'000;
// Every 200th record is unconfirmed: 500 of them.
constexpr int kBrezEOR = 200;
constexpr int kZaslon = 30;
constexpr int kDanes = 20;
constexpr int kLeto = 10;

// Record R's time: the year's 100,000 records spread evenly from 1 January
// 00:00 to 31 December, at whole milliseconds.
std::int64_t MsOd1Januarja(int R) { return std::int64_t(R - 1) * 365 * 86'400'000LL / kZapisov; }
bool BrezEOR(int R) { return R % kBrezEOR == 0; }
bool Danes(int R) { return MsOd1Januarja(R) >= 364 * 86'400'000LL; }

int NepotrjenihDanes()
{
    int N = 0;
    for (int R = 1; R <= kZapisov; ++R) N += BrezEOR(R) && Danes(R);
    return N;
}

std::string CasBesedilo(int R) { return korvex::bench::CasBesedilo(QDate(2026, 1, 1), MsOd1Januarja(R)); }

struct TNasa {
    korvex::testing::TempDir Program;
    korvex::bench::TShopTemplate Shop;
    std::unique_ptr<korvex::shell::TdZentavo> Main;
    korvex::sales::TDavcnaBlagajna* Okno = nullptr;

    TNasa()
    {
        korvex::bench::OffscreenApplication();
        Shop.MakeSchema("update podatkimaticni set posdisplay = 'Brez', leto = '2026'");
        const rezezo::TDateTime Zacetek = *rezezo::TryEncodeDate(2026, 1, 1);
        if (Shop.Fill("FURS.dat", kZapisov, [Zacetek](TREZEZOTable& T, int R) {
                korvex::bench::ZapisFursa(T, R, Zacetek + double(MsOd1Januarja(R)) / 86'400'000);
                T.FieldByName("ZnesekRacuna")->SetAsFloat(1 + R % 50);
                T.FieldByName("OrgZOI")->SetAsString("12345678" + std::to_string(R));
                if (!BrezEOR(R)) T.FieldByName("EOR")->SetAsString("eor-" + std::to_string(R));
            }) != kZapisov)
            Fail("the fiscal records were not seeded");
        Main = korvex::bench::ZacniZaledje(Shop, Program.path());
        Okno = korvex::bench::PokaziOkno(korvex::ui::Create<korvex::sales::TDavcnaBlagajna>(*Main));
    }
    void Seznam(const QDate& Od, int Pricakovanih)
    {
        Okno->NastaviObdobje(Od, QDate(2026, 12, 31));
        Okno->NapolniTabelo();
        if (PrviZaslon(*Okno->DBAdvGrid2, {"DatumUraRacuna", "StevilkaRacuna", "ZnesekRacuna", "EOR"}, kZaslon) !=
            Pricakovanih)
            Fail("the list holds other records");
    }
};

void BM_Rezezo_Today(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    const int N = NepotrjenihDanes();
    if (N == 0) Fail("no record of today is unconfirmed");
    MeriKorak(State, [&O, N] { O.Seznam(QDate(2026, 12, 31), N); });
}
BENCHMARK(BM_Rezezo_Today)->Unit(benchmark::kMillisecond)->Iterations(kDanes)->UseManualTime();

void BM_Rezezo_Year(benchmark::State& State)
{
    TNasa& O = Edini<TNasa>();
    MeriKorak(State, [&O] { O.Seznam(QDate(2026, 1, 1), kZapisov / kBrezEOR); });
}
BENCHMARK(BM_Rezezo_Year)->Unit(benchmark::kMillisecond)->Iterations(kLeto)->UseManualTime();

// The same rows in SQLite and the same statement.
struct TNjihova {
    korvex::testing::TempDir Mapa;
    TSqliteTrgovina Baza{Mapa.path() / "trgovina.db"};
    sqlite3* const Db = Baza.Db;

    TNjihova()
    {
        Exec(Db, "BEGIN");
        korvex::bench::UstvariFurs(Db);
        Baza.Vstavi("INSERT INTO furs (kljuc, zoi, eor, davcna, datumuraracuna, poslovniprostor, elektronskanaprava, "
                    "stevilkaracuna, znesekracuna, znesekpovracil, znesekzaplacilo, sstopnjaddv, sosnovaddv, "
                    "sznesekddv, zstopnjaddv, zosnovaddv, zznesekddv, pstopnjaddv, posnovaddv, pznesekddv, "
                    "oproscenedobave, dobave76clen, neobdavcljivedobave, posebnaureditev, neslovenec, "
                    "naknadnoposiljanje, orgzoi, drugidavki, vsistemu) VALUES (?, "
                    "'a7e5f55e1dbb48b799268e1a6d8618a3', ?, '12345678', ?, 'PP1', 'BL1', ?, ?, 0, 0, 0, 0, 0, 0, "
                    "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, 0, 0)",
                    kZapisov, [](sqlite3_stmt* S, int R) {
                        Tekst(S, 1, "MP" + std::to_string(R) + "2026");
                        if (BrezEOR(R))
                            sqlite3_bind_null(S, 2);
                        else
                            Tekst(S, 2, "eor-" + std::to_string(R));
                        Tekst(S, 3, CasBesedilo(R));
                        Tekst(S, 4, std::to_string(R));
                        sqlite3_bind_double(S, 5, 1 + R % 50);
                        Tekst(S, 6, "12345678" + std::to_string(R));
                    });
        Exec(Db, "COMMIT");
    }
    void Seznam(const std::string& Od, int Pricakovanih)
    {
        if (Baza.Vrstice("select * from furs\r\nwhere datumuraracuna >= ? and datumuraracuna <= ?\r\n"
                         "and EOR is null\r\norder by stevilkaracuna",
                         {Od, "2026-12-31 23:59:59.999"}, kZaslon) != Pricakovanih)
            Fail("SQLite's list holds other records");
    }
};

void BM_SQLite_Today(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    const int N = NepotrjenihDanes();
    MeriKorak(State, [&O, N] { O.Seznam("2026-12-31", N); });
}
BENCHMARK(BM_SQLite_Today)->Unit(benchmark::kMillisecond)->Iterations(kDanes)->UseManualTime();

void BM_SQLite_Year(benchmark::State& State)
{
    TNjihova& O = Edini<TNjihova>();
    MeriKorak(State, [&O] { O.Seznam("2026-01-01", kZapisov / kBrezEOR); });
}
BENCHMARK(BM_SQLite_Year)->Unit(benchmark::kMillisecond)->Iterations(kLeto)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    korvex::bench::RunBesidePeer(argc, argv, "sales_fiscal_list_bench.json", {"Today", "Year"});
    return 0;
}
