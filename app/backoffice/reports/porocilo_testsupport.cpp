/*
 * Prepares what the turnover report tests run on and reads back what the reports print. Zacni
 * brings up a private print server, seeds the settings row and the bills, and starts the main
 * window last, so it has to run before the other fixture methods, which use both. PdfInNatis and
 * PraznoObdobje judge a print by the server's job count before and after it.
 */
#include "app/backoffice/reports/porocilo_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <QImage>

#include "app/backoffice/closing/zakljucek_testsupport.h"
#include "app/backoffice/izpis_testsupport.h"
#include "app/backoffice/reports/porocila_meni_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/obvestilo_form.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/number_format.h"
#include "platform/print/cups_printers.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::testing {

// Halves go away from zero: 0.125 becomes 12.5, then 13, then 0.13, and -0.125 gives -0.13.
double Zaokrozi2(double V) { return std::round(V * 100) / 100; }
std::string VrsticaPorocila(double V) { return os::FormatFloat("###,##0.00#", V); }
std::string VsotaPorocila(double V) { return os::FormatFloat("###,##0.00", V); }

TRacunDneva RacunMarca(const char* Dokument, int Stevilka, int Dan, std::vector<TVrsticaDneva> Vrstice)
{
    TRacunDneva R;
    R.Dokument = Dokument;
    R.Stevilka = std::to_string(Stevilka);
    R.Leto = "2026";
    R.Datum = {2026, 3, Dan};
    R.Vrstice = std::move(Vrstice);
    // Znesek() is asked only after the rows have been moved into R.
    R.Gotovina = R.Znesek();
    return R;
}

backoffice::TVhodPorocila VhodTedna(QStringList Ukaz)
{
    backoffice::TVhodPorocila Vhod;
    Vhod.Ukaz = std::move(Ukaz);
    Vhod.Od = QDate(2026, 3, 9);
    Vhod.Do = QDate(2026, 3, 15);
    Vhod.KateriDokument = "MP";
    Vhod.POSTiskalnik = "Kuhinja";
    return Vhod;
}

void PrvaStran(const report::TPreparedReport& Stran, const std::string& Ime)
{
    const QImage Slika = Stran.RenderPage(0, 150);
    // An A4 page at 150 dpi: 210 mm gives 1240.2 and 297 mm gives 1753.9, so 1240 by 1754 pixels.
    ExpectNotBlank(Slika, QSize(std::lround(210 * 150 / 25.4), std::lround(297 * 150 / 25.4)));
    Slika.save(QString::fromStdString((ArtifactsDir() / (Ime + ".png")).string()));
}

void PorociloTest::Zacni(const std::string& Maticni, const TDanZakljucka& Dan)
{
    Streznik = std::make_unique<CupsServer>();
    print::SetPrintServer(Streznik->Socket());
    Streznik->AddQueue("Blagajna");
    Streznik->AddQueue("Kuhinja");
    MakeTables({{"podatkimaticni", {VersionStamp() + ";" + Maticni}}});
    ZapisiDan(Data.path().string(), Dan);
    // A failed ASSERT leaves only Zacni; the calling test runs on unless it checks for a fatal
    // failure itself.
    ASSERT_TRUE(Start().Started());
}

void PorociloTest::TearDown()
{
    // The window goes first, then the server setting, and the server itself last, so nothing is
    // left pointing at a socket that is gone.
    ShellTest::TearDown();
    print::SetPrintServer("");
    Streznik.reset();
}

void PorociloTest::Nastavi(const std::string& Tiskalnik, int Sirina)
{
    Main->Ukaz->Close();
    Main->Ukaz->SQL().Clear();
    Main->Ukaz->SQL().Add("update podatkimaticni set POSTiskalnik = '" + Tiskalnik +
                          "', SirinaPapirja = " + std::to_string(Sirina));
    Main->Ukaz->ExecSQL();
    // Reopening makes the started window read the row just updated.
    Main->MaticniPodatki->Close();
    Main->MaticniPodatki->Open();
}

PorociloTest::TDvakrat PorociloTest::PdfInNatis(report::TReport& R, const std::string& Ime)
{
    const std::string Pot = (ArtifactsDir() / (Ime + ".pdf")).string();
    R.Prepare().SaveToPdf(Pot);
    TDvakrat D;
    D.Pdf = VrsticePdf(PdfWords(Pot));
    const auto Prej = Streznik->Jobs().size();
    R.Print();
    EXPECT_EQ(Streznik->Jobs().size(), Prej + 1);
    D.Natisnjeno = VrsticePdf(ZadnjiPosel(Ime + " printed").Besede);
    return D;
}

void PorociloTest::PraznoObdobje(backoffice::TPorocilaMeni& Meni, const std::function<void()>& Porocilo)
{
    QStringList Obvestila;
    // The answer has to be in place before Porocilo runs, because the modal notice would otherwise
    // wait for a click.
    AnswerModal([&](ui::TForm& Form) {
        auto& Notice = dynamic_cast<shell::TObvestilo&>(Form);
        Obvestila << Notice.NaslovSporocila->Caption() << Notice.PrvaVrstica->Caption()
                  << Notice.DrugaVrstica->Caption();
        Click(*Notice.GumbNadaljuj);
    });
    Meni.GumbLastnaRabaClick();
    Meni.DatumOd->SetDate(QDate(2026, 3, 12));
    Meni.DatumDo->SetDate(QDate(2026, 3, 13));
    const auto Prej = Streznik->Jobs().size();
    Porocilo();
    EXPECT_EQ(Obvestila, QStringList({"OBVESTILO", QString::fromUtf8("POROČILO JE PRAZNO!"), "IZBERITE DRUGO OBDOBJE"}));
    EXPECT_EQ(Streznik->Jobs().size(), Prej);
}

}  // namespace korvex::testing
