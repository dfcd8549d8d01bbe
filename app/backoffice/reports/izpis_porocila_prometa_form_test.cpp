// The accounting turnover report over a seeded week: run from the reports
// menu as the user runs it, printed on a private print server's queue, the
// captured PDF read back with pdftotext and compared with the test's own
// sums of the lines it seeded; the layout facts on the prepared pages.
#include "app/backoffice/reports/izpis_porocila_prometa_form.h"

#include <gtest/gtest.h>

#include <map>

#include "app/backoffice/closing/zakljucek_testsupport.h"
#include "app/backoffice/izpis_testsupport.h"
#include "app/backoffice/reports/porocila_meni_form.h"
#include "app/backoffice/reports/porocilo_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

using korvex::testing::Besedila;
using korvex::testing::Najdi;
using korvex::testing::RacunMarca;
using korvex::testing::Zaokrozi2;
using korvex::testing::VrsticaPorocila;
using korvex::testing::VsotaPorocila;
using korvex::testing::TDanZakljucka;
using korvex::testing::TRacunDneva;
using korvex::testing::TVrsticaDneva;
using korvex::testing::VrsticePdf;


TVrsticaDneva L(const char* Sifra, double Kolicina, double Pc, double Rabat, double Ddv)
{
    TVrsticaDneva V;
    V.Sifra = Sifra;
    V.Opis = std::string("Artikel ") + Sifra;
    V.Kolicina = Kolicina;
    V.Pc = Pc;
    V.Rabat = Rabat;
    V.DDV = Ddv;
    return V;
}

// The week of 9 to 15 March 2026: retail bills on five days (the 12th holds
// one line at 9.5 % alone, the 13th a line at 8 %), own use on three, and
// beside them bills of the days before and after and a delivery note, which
// count nowhere.
TDanZakljucka Teden()
{
    TDanZakljucka D;
    D.Racuni = {
        RacunMarca("MP", 1, 8, {L("A1", 1, 100, 0, 22)}),
        RacunMarca("MP", 2, 9, {L("A1", 3, 2.35, 0, 22), L("A2", 1, 4.8, 5, 9.5), L("A3", 2, 1.15, 0, 0)}),
        RacunMarca("MP", 3, 9, {L("A1", 1, 12.99, 10, 22), L("A4", 0.456, 7.9, 0, 9.5)}),
        RacunMarca("MP", 4, 10, {L("A1", 5, 1.2, 15, 22), L("A3", 1, 3.33, 0, 0)}),
        RacunMarca("IP", 1, 10, {L("A1", 1, 50, 0, 22)}),
        RacunMarca("MP", 5, 12, {L("A2", 2, 10, 10, 9.5)}),
        RacunMarca("MP", 6, 13, {L("A5", 1, 6.4, 0, 8), L("A1", 2, 3.1, 0, 22)}),
        RacunMarca("MP", 7, 15, {L("A1", 4, 0.99, 20, 22), L("A2", 1, 2.49, 0, 9.5)}),
        RacunMarca("MP", 8, 16, {L("A1", 1, 200, 0, 22)}),
        RacunMarca("LR", 1, 9, {L("A1", 2, 1.7, 0, 22), L("A3", 1, 0.6, 0, 0)}),
        RacunMarca("LR", 2, 11, {L("A2", 3, 2.2, 0, 9.5)}),
        RacunMarca("LR", 3, 14, {L("A1", 1, 5.55, 12, 22)}),
    };
    return D;
}

// The test's own figures of a day, in the report's column order: each
// line's amounts rounded to 2 decimals, then summed.
using TZneski = std::array<double, 8>;
std::map<int, TZneski> Dnevi(const TDanZakljucka& D, const std::string& Dokument, int Od, int Do)
{
    std::map<int, TZneski> R;
    for (const TRacunDneva& Racun : D.Racuni) {
        if (Racun.Dokument != Dokument || Racun.Datum.Dan < Od || Racun.Datum.Dan > Do) continue;
        TZneski& Z = R[Racun.Datum.Dan];
        for (const TVrsticaDneva& V : Racun.Vrstice) {
            const double Bruto = V.Kolicina * V.Pc * (1 - V.Rabat / 100);
            const double Osnova = Bruto / (1 + V.DDV / 100), Ddv = Bruto * V.DDV / (100 + V.DDV);
            const double Popust = V.Kolicina * V.Pc * (V.Rabat / 100);
            for (double X : {Bruto, Osnova, Ddv, Popust, V.Kolicina})
                EXPECT_FALSE(korvex::testing::NaPolovici(X)) << X << " lies on a rounding half";
            Z[0] += Zaokrozi2(Bruto);
            if (V.DDV == 22) Z[1] += Zaokrozi2(Osnova), Z[4] += Zaokrozi2(Ddv);
            if (V.DDV == 9.5) Z[2] += Zaokrozi2(Osnova), Z[5] += Zaokrozi2(Ddv);
            if (V.DDV == 0) Z[3] += Zaokrozi2(Osnova);
            Z[6] += Zaokrozi2(Popust);
            Z[7] += Zaokrozi2(V.Kolicina);
        }
    }
    return R;
}

// The rows a block prints, as pdftotext reads them: wide, the rate table
// beside the day; narrow, below it.
std::vector<std::string> Blok(bool Siroka, const std::string& Dan, const TZneski& Z,
                              std::string (*F)(double))
{
    const std::string S22 = "22%: " + F(Z[1]) + " " + F(Z[4]), S95 = "9,5%: " + F(Z[2]) + " " + F(Z[5]),
                      S0 = "0%: " + F(Z[3]);
    if (Siroka)
        return {Dan + " Osnova DDV", F(Z[0]) + " " + S22, "Količina " + F(Z[7]) + " " + S95,
                "Popusti " + F(Z[6]) + " " + S0};
    return {Dan + " " + F(Z[0]), "Količina " + F(Z[7]), "Popusti " + F(Z[6]), "Osnova DDV", S22, S95, S0};
}

// The whole report's rows: the title, a block per day in date order, the
// summary of the printed days.
std::vector<std::string> Porocilo(bool Siroka, const std::string& Ime, const std::map<int, TZneski>& Dni)
{
    const std::string Obdobje = "od 09.03.2026 do 15.03.2026";
    std::vector<std::string> R;
    if (Siroka)
        R.push_back(Ime + " " + Obdobje);
    else
        R.insert(R.end(), {Ime, Obdobje});
    TZneski Skupaj{};
    for (const auto& [Dan, Z] : Dni) {
        char Datum[16];
        std::snprintf(Datum, sizeof Datum, "%02d.03.2026", Dan);
        for (const std::string& V : Blok(Siroka, Datum, Z, VrsticaPorocila)) R.push_back(V);
        for (std::size_t I = 0; I < Z.size(); ++I) Skupaj[I] += Z[I];
    }
    for (const std::string& V : Blok(Siroka, "SKUPAJ:", Skupaj, VsotaPorocila)) R.push_back(V);
    return R;
}

class PorociloPrometaTest : public korvex::testing::PorociloTest {
protected:
    void SetUp() override
    {
        PorociloTest::SetUp();
        Zacni("POSTiskalnik=Kuhinja;SirinaPapirja=80", Teden());
    }
};

// The menu's first report over the week, by kind and paper width: one job
// on the settings' printer whose every row is the test's; an empty period
// only the notice.
TEST_F(PorociloPrometaTest, TheMenuPrintsTheWeeksDaysAndTheirSumOnTheReceiptPrinter)
{
    const TDanZakljucka D = Teden();
    struct TPrimer {
        const char* Ime;
        void (TPorocilaMeni::*Vrsta)();
        const char* Dokument;
        const char* Tiskalnik;
        int Sirina;
        std::string Naslov, Glava;
    };
    const TPrimer Primeri[] = {
        {"retail wide", &TPorocilaMeni::GumbPrometClick, "MP", "Kuhinja", 80, "Poročilo prometa",
         "POROČILA MENI - PROMET"},
        {"own use narrow", &TPorocilaMeni::GumbDobavniceClick, "LR", "blagajna", 58, "Poročilo lastne rabe",
         "POROČILA MENI - DOBAVNICE"},
        {"retail narrow", &TPorocilaMeni::GumbPrometClick, "MP", "Blagajna", 58, "Poročilo prometa",
         "POROČILA MENI - PROMET"},
        {"own use at 40", &TPorocilaMeni::GumbLastnaRabaClick, "LR", "Kuhinja", 40, "Poročilo lastne rabe",
         "POROČILA MENI - LASTNA PORABA"},
    };
    TPorocilaMeni Meni(*Main);
    Meni.PripraviObOdprtju();
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        Nastavi(P.Tiskalnik, P.Sirina);
        (Meni.*P.Vrsta)();
        EXPECT_EQ(Meni.Label3->Caption().toStdString(), P.Glava);
        Meni.DatumOd->SetDate(QDate(2026, 3, 9));
        Meni.DatumDo->SetDate(QDate(2026, 3, 15));
        const auto Prej = Streznik->Jobs().size();
        Meni.Gumb1Click();
        ASSERT_EQ(Streznik->Jobs().size(), Prej + 1) << Streznik->ErrorLog();
        const korvex::testing::TPosel Posel = ZadnjiPosel(std::string("turnover report ") + P.Ime);
        EXPECT_TRUE(print::SamePrinterName(Posel.Tiskalnik, P.Tiskalnik)) << Posel.Tiskalnik;
        EXPECT_EQ(Posel.Naslov, P.Naslov + " od 09.03.2026 do 15.03.2026");
        const bool Siroka = P.Sirina != 58;
        EXPECT_EQ(VrsticePdf(Posel.Besede), Porocilo(Siroka, P.Naslov, Dnevi(D, P.Dokument, 9, 15)));
        // The narrow layout within its 48 mm, the wide one beyond it.
        double Desno = 0;
        for (const auto& W : Posel.Besede) Desno = std::max(Desno, W.XMax);
        if (Siroka)
            EXPECT_GT(Desno, 60 * 72 / 25.4);
        else
            EXPECT_LE(Desno, 48 * 72 / 25.4);
    }

    // The line at 9.5 % alone on the 12th, and the 8 % line of the 13th,
    // which counts in the day's value only.
    const auto Dni = Dnevi(D, "MP", 9, 15);
    EXPECT_EQ(Blok(true, "12.03.2026", Dni.at(12), VrsticaPorocila)[1], "18,00 22%: 0,00 0,00");
    EXPECT_EQ(Blok(true, "12.03.2026", Dni.at(12), VrsticaPorocila)[2], "Količina 2,00 9,5%: 16,44 1,56");
    EXPECT_EQ(VrsticaPorocila(Dni.at(13)[0]), "12,60");
    EXPECT_EQ(VrsticaPorocila(Dni.at(13)[1] + Dni.at(13)[4]), "6,20");

    // A period without documents of the kind: the notice, and no job.
    PraznoObdobje(Meni, [&] { Meni.Gumb1Click(); });
    const auto Prej = Streznik->Jobs().size();

    // A printer the system does not have, and no default printer: the
    // report layer's error reaches the window's guard, and nothing prints.
    Nastavi("Nikjer", 80);
    Meni.GumbPrometClick();
    Meni.DatumOd->SetDate(QDate(2026, 3, 9));
    EXPECT_THROW(Meni.Gumb1Click(), report::EReportError);
    EXPECT_EQ(Streznik->Jobs().size(), Prej);
}

// Both layouts prepared as the run prepares them: the figures' type, the
// narrow block stacked in one column, the same sums when a PDF is made
// before the print, and pages that are not blank.
TEST_F(PorociloPrometaTest, TheLayoutsStackNarrowAndSumAfreshEachTimeTheyPrepare)
{
    const auto Dni = Dnevi(Teden(), "MP", 9, 15);
    TIzpisPorocilaPrometa Izpis(*Main->REZEZODatabase1);
    ASSERT_TRUE(Izpis.Pripravi(korvex::testing::VhodTedna(TIzpisPorocilaPrometa::PrometRacunovodstvo())));
    EXPECT_EQ(&Izpis.Postavitev(58), &Izpis.QuickRep3());
    EXPECT_EQ(&Izpis.Postavitev(80), &Izpis.QuickRep2());

    for (const bool Siroka : {true, false}) {
        SCOPED_TRACE(Siroka ? "wide" : "narrow");
        report::TReport& R = Siroka ? Izpis.QuickRep2() : Izpis.QuickRep3();
        const report::TPreparedReport Stran = R.Prepare();
        ASSERT_EQ(Stran.PageCount(), 1);
        korvex::testing::PreveriBranje(Stran.Page(0), report::MmToLayout(Siroka ? 71 : 48));
        const auto Vsa = Besedila(Stran.Page(0));
        const auto* Dan = Najdi(Vsa, "09.03.2026");
        const auto* Vrednost = Najdi(Vsa, VrsticaPorocila(Dni.at(9)[0]));
        const auto* Popusti = Najdi(Vsa, "Popusti");
        const auto* Osnova = Najdi(Vsa, "Osnova");
        const auto* Stopnja = Najdi(Vsa, "0%:");
        ASSERT_TRUE(Dan && Vrednost && Popusti && Osnova && Stopnja);
        EXPECT_TRUE(Dan->Krepko && Vrednost->Krepko);
        EXPECT_FALSE(Popusti->Krepko || Osnova->Krepko);
        for (const auto& I : Stran.Page(0).Items)
            if (I.Kind == report::TPlacedItem::ikText && (I.Text == "09.03.2026" || I.Text == "SKUPAJ:"))
                EXPECT_EQ(I.Font.Size, 10);
        if (Siroka) {
            // The rate table beside the day: its captions on the day's row.
            EXPECT_EQ(Osnova->Okvir.top(), Dan->Okvir.top());
            EXPECT_LT(Stopnja->Okvir.top(), Popusti->Okvir.bottom());
            EXPECT_GT(Osnova->Okvir.left(), Vrednost->Okvir.right());
        } else {
            // Stacked: the rate table below the day's last row, the block no
            // wider than the narrow paper.
            EXPECT_GE(Osnova->Okvir.top(), Popusti->Okvir.bottom());
            EXPECT_LE(Vrednost->Okvir.right(), report::MmToLayout(48));
        }

        // A PDF first, then the print: the same rows and sums.
        const auto Dvakrat =
            PdfInNatis(R, std::string("turnover report twice ") + (Siroka ? "wide" : "narrow"));
        EXPECT_EQ(Dvakrat.Natisnjeno, Dvakrat.Pdf);
        EXPECT_EQ(Dvakrat.Natisnjeno, Porocilo(Siroka, "Poročilo prometa", Dni));

        korvex::testing::PrvaStran(Stran, std::string("turnover report ") + (Siroka ? "wide" : "narrow"));
    }
}

}  // namespace
}  // namespace korvex::backoffice
