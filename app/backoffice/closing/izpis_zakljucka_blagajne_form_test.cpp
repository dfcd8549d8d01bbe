// The printed closing over seeded days: its figures read back from real
// PDFs with pdftotext and compared with the test's own sums of the stored
// rows, the layout facts on the prepared pages' items (positions, type,
// what is left out), the logo, and real jobs on a private print server.
#include "app/backoffice/closing/izpis_zakljucka_blagajne_form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "app/backoffice/closing/zakljucek_testsupport.h"
#include "app/backoffice/izpis_testsupport.h"
#include "app/sales/bill/rounding.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

namespace fs = std::filesystem;
using korvex::testing::TDanZakljucka;
using korvex::testing::TDatumDneva;
using korvex::testing::Besedila;
using korvex::testing::Najdi;
using korvex::testing::Pojavitve;
using korvex::testing::PreveriBranje;
using korvex::testing::VrsticePdf;

const TDatumDneva kDanIzpisa{2026, 12, 14};
// The company of the settings row, as the fixture's rows and as an update.
const std::string kPodjetje =
    ";Naziv1=Trgovina Lipa d.o.o.;Naziv2=Poslovalnica Center;Naslov1=Glavna cesta 12;Naslov2=Pritličje;"
    "Posta=1000;Kraj=Ljubljana";
const std::string kPodjetjeSql =
    "Naziv1 = 'Trgovina Lipa d.o.o.', Naziv2 = 'Poslovalnica Center', Naslov1 = 'Glavna cesta 12', "
    "Naslov2 = 'Pritličje', Posta = '1000', Kraj = 'Ljubljana'";

std::string Z(double Vrednost) { return os::FormatFloat("###,##0.00", Vrednost); }
double R2(double Vrednost) { return sales::ZaokroziDecimalkeStevila(2, Vrednost); }
double B(double Bruto, double Stopnja) { return Bruto / (Stopnja / 100 + 1); }
double V(double Bruto, double Stopnja) { return Bruto * Stopnja / (Stopnja + 100); }

std::vector<std::string> Zacetki(const std::vector<std::string>& Vrstice, const std::string& Zacetek)
{
    std::vector<std::string> R;
    for (const std::string& V : Vrstice)
        if (V.rfind(Zacetek, 0) == 0) R.push_back(V);
    return R;
}

// The amounts among the words, sorted: what both layouts must show alike.
std::vector<std::string> Zneski(const std::vector<korvex::testing::PdfWord>& Besede)
{
    static const std::regex Znesek("-?[0-9.]+,[0-9][0-9]");
    std::vector<std::string> R;
    for (const auto& W : Besede)
        if (std::regex_match(W.Text, Znesek)) R.push_back(W.Text);
    std::sort(R.begin(), R.end());
    return R;
}

class IzpisZakljuckaTest : public korvex::testing::ShellTest {
protected:
    // The empty tables with the settings row (Maticni added to it) and the
    // day row, copied into a folder of the case's own, and Dan stored there.
    std::string Mapa(const TDanZakljucka& Dan, const std::string& Maticni = "")
    {
        Primeri_.push_back(std::make_unique<korvex::testing::TempDir>());
        const fs::path Kam = Primeri_.back()->path();
        if (!Tabele_) {
            MakeTables({{"podatkimaticni", {VersionStamp()}},
                        {"zakljuckiblagajne", {"Datum=2026-12-14;Stevilka=7;Leto=2026"}}});
            Tabele_ = true;
        }
        for (const auto& D : fs::directory_iterator(Data.path()))
            if (D.is_regular_file() && D.path().extension() != ".lck") fs::copy_file(D.path(), Kam / D.path().filename());
        korvex::testing::ZapisiDan(Kam.string(), Dan);
        if (!Maticni.empty()) {
            rezezo::dataset::TREZEZODatabase Baza(nullptr);
            Baza.SetDatabaseName("NASTAVITVE" + std::to_string(++Stevec_));
            Baza.SetDirectory(Kam.string());
            Baza.Open();
            rezezo::dataset::TREZEZOQuery Ukaz(nullptr);
            Ukaz.SetDatabaseName(Baza.DatabaseName());
            Ukaz.SQL().Add("update podatkimaticni set " + Maticni);
            Ukaz.ExecSQL();
        }
        return Kam.string();
    }
    static TVhodZakljucka Vhod(const std::string& Mapa)
    {
        TVhodZakljucka V;
        V.Datum = korvex::testing::DatumDneva(kDanIzpisa);
        V.StevilkaKase = "1";
        V.Leto = "2026";
        V.ObvezenProdajalec = true;
        V.SirinaPapirja = 80;
        V.LahkoZakljuci = true;
        V.Prenosi = Mapa + "/Prenosi";
        V.Trenutek = V.Datum + 0.75;
        return V;
    }
    // A closing of the folder's day with its print window filled, not
    // printed; the window, its database and settings live in the case.
    struct TZakljucen {
        rezezo::dataset::TREZEZODatabase Baza{nullptr};
        rezezo::dataset::TREZEZOQuery Ukaz{nullptr}, Maticni{nullptr};
        std::unique_ptr<TIzpisZakljuckaBlagajne> Izpis;
        TRezultatZakljucka Figure;  // the test's own sums
        TVhodZakljucka Vhod;
    };
    std::unique_ptr<TZakljucen> Zakljuci(const std::string& Mapa, bool Figure = true)
    {
        auto Z = std::make_unique<TZakljucen>();
        Z->Baza.SetDatabaseName("IZPIS" + std::to_string(++Stevec_));
        Z->Baza.SetDirectory(Mapa);
        Z->Baza.Open();
        for (auto* Q : {&Z->Ukaz, &Z->Maticni}) Q->SetDatabaseName(Z->Baza.DatabaseName());
        Z->Maticni.SQL().Add("select * from podatkimaticni");
        Z->Maticni.Open();
        Z->Izpis = std::make_unique<TIzpisZakljuckaBlagajne>(Z->Baza, Z->Maticni, Mapa);
        Z->Vhod = Vhod(Mapa);
        TZakljucekBlagajne Zakljucek(Z->Baza, Z->Ukaz, Z->Izpis->Poizvedbe());
        Zakljucek.Natisni = [&Z](TPoizvedbeZakljucka&, const TVhodZakljucka& Vh, const TRezultatZakljucka& R) {
            Z->Izpis->Napolni(Vh, R);
        };
        EXPECT_TRUE(Zakljucek.Izvedi(Z->Vhod));
        if (Figure) Z->Figure = korvex::testing::PricakovaniZakljucek(Mapa, Z->Vhod.Datum, "2026", true);
        return Z;
    }
    // Changes the settings row under a closing's print window, which reads
    // it as the layouts print.
    static void Nastavi(TZakljucen& Z, const std::string& Sql)
    {
        Z.Ukaz.Close();
        Z.Ukaz.SQL().Clear();
        Z.Ukaz.SQL().Add("update podatkimaticni set " + Sql);
        Z.Ukaz.ExecSQL();
        Z.Maticni.Close();
        Z.Maticni.Open();
    }
    // The layout prepared and saved as a PDF (a copy under the artifacts),
    // read back word by word.
    static std::vector<korvex::testing::PdfWord> Pdf(report::TReport& Report, const std::string& Ime,
                                                     report::TPreparedReport* Pripravljen = nullptr)
    {
        const report::TPreparedReport P = Report.Prepare();
        const std::string Pot = (korvex::testing::ArtifactsDir() / (Ime + ".pdf")).string();
        P.SaveToPdf(Pot);
        if (Pripravljen != nullptr) *Pripravljen = P;
        return korvex::testing::PdfWords(Pot);
    }

private:
    bool Tabele_ = false;
    int Stevec_ = 0;
    std::vector<std::unique_ptr<korvex::testing::TempDir>> Primeri_;
};

// The expected rows of the three VAT tables (caption left out): all
// turnover from rounded parts, payers and others unrounded.
std::vector<std::string> VrsticeDdv(const TRezultatZakljucka& F)
{
    const double B20 = B(F.S20, 22), B85 = B(F.S85, 9.5), V20 = V(F.S20, 22), V85 = V(F.S85, 9.5);
    const double ZB20 = B(F.Z20, 22), ZB85 = B(F.Z85, 9.5), ZV20 = V(F.Z20, 22), ZV85 = V(F.Z85, 9.5);
    auto T = [](double A, double C, double D) { return Z(A) + " " + Z(C) + " " + Z(D); };
    return {
        T(R2(B20), R2(V20), F.S20), T(R2(B85), R2(V85), F.S85), Z(F.S0) + " 0,00 " + Z(F.S0),
        T(R2(B20) + R2(B85) + R2(F.S0), R2(V20) + R2(V85), R2(F.S20) + R2(F.S85) + R2(F.S0)),
        T(ZB20, ZV20, F.Z20), T(ZB85, ZV85, F.Z85), Z(F.Z0) + " 0,00 " + Z(F.Z0),
        T(ZB20 + ZB85 + F.Z0, ZV20 + ZV85, F.Z20 + F.Z85 + F.Z0),
        T(B20 - ZB20, V20 - ZV20, F.S20 - F.Z20), T(B85 - ZB85, V85 - ZV85, F.S85 - F.Z85),
        Z(F.S0 - F.Z0) + " 0,00 " + Z(F.S0 - F.Z0),
        T((B20 + B85 + F.S0) - ZB20 - ZB85 - F.Z0, (V20 + V85) - ZV20 - ZV85, F.S - F.Z),
    };
}

TEST_F(IzpisZakljuckaTest, TheWideLayoutOfABusyDayShowsTheTestsOwnFigures)
{
    auto Z1 = Zakljuci(Mapa(korvex::testing::PolnDan(kDanIzpisa, "2026"), kPodjetjeSql));
    const TRezultatZakljucka& F = Z1->Figure;
    report::TPreparedReport Pripravljen;
    const auto Besede = Pdf(Z1->Izpis->QuickRep1(), "closing wide busy day", &Pripravljen);
    const auto Vrstice = VrsticePdf(Besede);

    // Each caption as often as the layout holds it.
    for (const auto& [Napis, Krat] : std::initializer_list<std::pair<const char*, int>>{
             {"Gotovina:", 1}, {"Kartice:", 1}, {"Boni:", 1}, {"Negotovina:", 1}, {"Ostalo:", 1}, {"Obroki:", 1},
             {"Specifikacija kartic", 1}, {"Skupaj:", 4}, {"Specifikacija Osnova DDV Vred.z DDV", 3},
             {"DDV 22%:", 3}, {"DDV 9.5 %:", 3}, {"brez DDV:", 3}, {"Promet zavezancev", 1},
             {"Promet NEzavezancev", 1}, {"Popusti", 1}, {"Promet po prodajalcih Znesek", 1},
             {"Zaključek blagajne za dan:", 1}, {"Številka zaključka:", 1}, {"Računi od:", 1}, {" do: ", 1}})
        EXPECT_EQ(Pojavitve(Vrstice, Napis), Krat) << Napis;

    for (const char* Vrsta : {"Trgovina Lipa d.o.o.", "Poslovalnica Center", "Glavna cesta 12", "Pritličje",
                              "1000 Ljubljana", "Zaključek blagajne za dan: 14.12.2026",
                              "Številka zaključka: 7-2026", "Računi od: 95 do: 154"})
        EXPECT_EQ(Pojavitve(Vrstice, Vrsta), 1) << Vrsta;
    ASSERT_EQ(F.PoKarticah.size(), 2u);
    for (const std::string& Vrsta :
         {"Gotovina: " + Z(F.Gotovina), "Kartice: " + Z(F.Kartice) + " VISA " + Z(F.PoKarticah[0].Znesek),
          "Boni: " + Z(F.Boni) + " MASTER " + Z(F.PoKarticah[1].Znesek), "Negotovina: " + Z(F.Negotovina),
          "Ostalo: " + Z(F.Ostalo), "Obroki: " + Z(F.Obroki), "Skupaj: " + Z(F.S), "Popusti " + Z(F.Popusti)})
        EXPECT_EQ(Pojavitve(Vrstice, Vrsta), 1) << Vrsta;
    ASSERT_EQ(F.Prodajalci.size(), 3u);
    for (const TZnesekZakljucka& P : F.Prodajalci)
        EXPECT_EQ(Pojavitve(Vrstice, P.Naziv.toStdString() + " " + Z(P.Znesek)), 1) << P.Naziv.toStdString();
    // The sellers' rows follow their heading.
    const auto Glava = std::find(Vrstice.begin(), Vrstice.end(), "Promet po prodajalcih Znesek");
    ASSERT_LT(Glava + 3, Vrstice.end());
    EXPECT_EQ(Glava[1], F.Prodajalci[0].Naziv.toStdString() + " " + Z(F.Prodajalci[0].Znesek));

    // The three tables row by row, in order.
    const std::vector<std::string> Ddv = VrsticeDdv(F);
    const char* Napisi[] = {"DDV 22%: ", "DDV 9.5 %: ", "brez DDV: ", "Skupaj: "};
    for (int R = 0; R < 4; ++R) {
        std::vector<std::string> Pricakovane;
        for (int T = 0; T < 3; ++T) Pricakovane.push_back(Napisi[R] + Ddv[std::size_t(T * 4 + R)]);
        std::vector<std::string> Dobljene = Zacetki(Vrstice, Napisi[R]);
        if (R == 3) Dobljene.erase(Dobljene.begin());  // the payment kinds' sum
        EXPECT_EQ(Dobljene, Pricakovane) << Napisi[R];
    }
    // Deposits and a rate of no class: S at full price under the payment
    // kinds, the table's gross less.
    EXPECT_GT(F.S - (R2(F.S20) + R2(F.S85) + R2(F.S0)), 1);

    // As a reader sees it: nothing outside the content's width, no text on
    // another, and the page not blank.
    ASSERT_EQ(Pripravljen.PageCount(), 1);
    PreveriBranje(Pripravljen.Page(0), report::MmToLayout(71));
    const QImage Slika = Pripravljen.RenderPage(0, 150);
    korvex::testing::ExpectNotBlank(Slika, QSize(std::lround(210 * 150 / 25.4), std::lround(297 * 150 / 25.4)));
    Slika.save(QString::fromStdString((korvex::testing::ArtifactsDir() / "closing wide busy day.png").string()));

    // The narrow layout of the same day: the same figures, narrower.
    report::TPreparedReport Ozek;
    const auto OzkeBesede = Pdf(Z1->Izpis->QuickRep5(), "closing narrow busy day", &Ozek);
    EXPECT_EQ(Zneski(OzkeBesede), Zneski(Besede));
    for (const auto& W : OzkeBesede) EXPECT_LE(W.XMax, 48 * 72 / 25.4) << W.Text;
    PreveriBranje(Ozek.Page(0), report::MmToLayout(48));
    const QImage OzkaSlika = Ozek.RenderPage(0, 150);
    korvex::testing::ExpectNotBlank(OzkaSlika, Slika.size());
    OzkaSlika.save(QString::fromStdString((korvex::testing::ArtifactsDir() / "closing narrow busy day.png").string()));
}

// The all-turnover sum row adds the rounded parts: a day whose base and VAT
// sums round a cent away from the rounded sums of the unrounded parts.
TEST_F(IzpisZakljuckaTest, TheAllTurnoverSumRowAddsTheRoundedParts)
{
    TDanZakljucka Dan = korvex::testing::MajhenDan(kDanIzpisa, "2026");
    for (auto& R : Dan.Racuni)
        for (auto& L : R.Vrstice)
            if (L.Sifra == "A3") L.Pc = 1.59;
    auto Z1 = Zakljuci(Mapa(Dan));
    const TRezultatZakljucka& F = Z1->Figure;
    const double B20 = B(F.S20, 22), B85 = B(F.S85, 9.5), V20 = V(F.S20, 22), V85 = V(F.S85, 9.5);
    ASSERT_NE(Z(R2(B20) + R2(B85) + R2(F.S0)), Z(R2(B20 + B85 + F.S0)));
    ASSERT_NE(Z(R2(V20) + R2(V85)), Z(R2(V20 + V85)));
    for (report::TReport* Report : {&Z1->Izpis->QuickRep1(), &Z1->Izpis->QuickRep5()}) {
        const auto Vrstice = VrsticePdf(Pdf(*Report, "closing sum of rounded parts"));
        const std::string Vsota = Z(R2(B20) + R2(B85) + R2(F.S0)) + " " + Z(R2(V20) + R2(V85)) + " " +
                                  Z(R2(F.S20) + R2(F.S85) + R2(F.S0));
        EXPECT_EQ(Pojavitve(Vrstice, Vsota), 1) << Vsota;
    }
}

// Without payers' bills, or with the short closing, the payers' and the
// others' tables give way to two plain lines and the sellers follow them.
// Shown, on a day of payers only, the others' rows are zero.
TEST_F(IzpisZakljuckaTest, TheVatSplitIsHiddenWithoutPayersOrInAShortClosing)
{
    // The short closing is read as the layouts print: one closing of a day
    // of payers' bills serves both of its cases.
    TDanZakljucka Dan = korvex::testing::MajhenDan(kDanIzpisa, "2026");
    auto BrezZavezancev = Zakljuci(Mapa(Dan), false);
    Dan.Stranke = {{"K1", "Podjetje d.o.o.", "Da"}};
    for (auto& R : Dan.Racuni) R.Stranka = "K1";
    auto ZZavezanci = Zakljuci(Mapa(Dan), false);
    struct TPrimer {
        const char* Ime;
        TZakljucen* Zakljucen;
        bool Kratek;
    };
    const TPrimer Primeri[] = {{"no payers", BrezZavezancev.get(), false},
                               {"short closing with payers", ZZavezanci.get(), true},
                               {"payers shown", ZZavezanci.get(), false}};
    for (const TPrimer& Primer : Primeri) {
        Nastavi(*Primer.Zakljucen, Primer.Kratek ? "KratekZakljucek = true" : "KratekZakljucek = false");
        TZakljucen* Z1 = Primer.Zakljucen;
        for (const bool Siroka : {true, false}) {
            SCOPED_TRACE(std::string(Primer.Ime) + (Siroka ? ", wide" : ", narrow"));
            TPostavitevZakljucka& P = Siroka ? Z1->Izpis->Siroka() : Z1->Izpis->Ozka();
            report::TPreparedReport Pripravljen;
            const auto Vrstice = VrsticePdf(Pdf(P.Report, std::string("closing ") + Primer.Ime + (Siroka ? " wide" : " narrow"),
                                                &Pripravljen));
            const auto Vsa = Besedila(Pripravljen.Page(0));
            PreveriBranje(Pripravljen.Page(0), report::MmToLayout(Siroka ? 71 : 48));
            const bool Skrito = Z1 == BrezZavezancev.get() || Primer.Kratek;
            const std::string Fizicne = "Promet je promet \"fizičnim osebam\".";
            const std::string Davcno = "Prometa \"na davčno\" ni bilo.";
            EXPECT_EQ(Pojavitve(Vrstice, "Osnova"), Skrito ? 1 : 3);
            EXPECT_EQ(Pojavitve(Vrstice, "Promet zavezancev"), Skrito ? 0 : 1);
            EXPECT_EQ(Pojavitve(Vrstice, "Promet NEzavezancev"), Skrito ? 0 : 1);
            EXPECT_EQ(Pojavitve(Vrstice, Fizicne), Skrito ? 1 : 0);
            EXPECT_EQ(Pojavitve(Vrstice, Davcno), Skrito ? 1 : 0);

            // Rows by the band's top, which the first payment caption marks.
            const auto* Gotovina = Najdi(Vsa, "Gotovina:");
            const auto* Prodajalci = Najdi(Vsa, "Promet po prodajalcih");
            const auto* Popusti = Najdi(Vsa, "Popusti");
            const auto* Prvi = Najdi(Vsa, "Ana Novak");
            ASSERT_TRUE(Gotovina && Prodajalci && Popusti && Prvi);
            const double Vrh = Gotovina->Okvir.top();
            // The first seller's row lies right under the heading.
            EXPECT_EQ(Prvi->Okvir.top(), Prodajalci->Okvir.top() + 17);
            if (!Skrito) {
                EXPECT_EQ(Prodajalci->Okvir.top(), Vrh + P.VrhProdajalcev);
                auto Nic = [](const std::string& V) { return V.ends_with(" 0,00 0,00 0,00"); };
                const auto Zavezanci = std::find(Vrstice.begin(), Vrstice.end(), "Promet zavezancev");
                const auto Drugi = std::find(Vrstice.begin(), Vrstice.end(), "Promet NEzavezancev");
                ASSERT_LT(Drugi + 6, Vrstice.end());
                EXPECT_FALSE(Nic(Zavezanci[5])) << Zavezanci[5];
                for (int R = 2; R < 6; ++R) EXPECT_TRUE(Nic(Drugi[R])) << Drugi[R];
                continue;
            }
            const auto* Prva = Najdi(Vsa, Fizicne);
            const auto* Druga = Najdi(Vsa, Davcno);
            ASSERT_TRUE(Prva && Druga);
            EXPECT_FALSE(Prva->Krepko);
            EXPECT_FALSE(Druga->Krepko);
            // On the payers' heading and first column caption (wide), on the
            // column captions and the 22 % row (narrow).
            const int* R = P.VrsticaZavezancev;
            EXPECT_EQ(Prva->Okvir.top(), Vrh + R[Siroka ? 0 : 1]);
            EXPECT_EQ(Druga->Okvir.top(), Vrh + R[Siroka ? 1 : 2]);
            EXPECT_EQ(Popusti->Okvir.top(), Vrh + R[Siroka ? 2 : 3]);
            EXPECT_EQ(Prodajalci->Okvir.top(), Vrh + R[Siroka ? 3 : 4]);
        }
    }
}

TEST_F(IzpisZakljuckaTest, TheLogoPrintsOnlyWhenWantedAndPresent)
{
    // The setting and the file are looked at as the layouts print.
    const std::string M = Mapa(korvex::testing::MajhenDan(kDanIzpisa, "2026"), kPodjetjeSql);
    auto Z1 = Zakljuci(M, false);
    struct TPrimer {
        const char* Ime;
        bool Vklopljen, Datoteka;
        bool Pokvarjena = false;  // a file that is no picture
    };
    const TPrimer Primeri[] = {{"on with the file", true, true},
                               {"on without the file", true, false},
                               {"off with the file", false, true},
                               {"on with a damaged file", true, false, true}};
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        Nastavi(*Z1, Primer.Vklopljen ? "AliIzpisLogotipa = true" : "AliIzpisLogotipa = false");
        fs::remove(M + "/MPLogotip.jpg");
        if (Primer.Datoteka) {
            QImage Logotip(200, 66, QImage::Format_RGB32);
            Logotip.fill(Qt::darkBlue);
            ASSERT_TRUE(Logotip.save(QString::fromStdString(M + "/MPLogotip.jpg"), "JPG"));
        }
        if (Primer.Pokvarjena) std::ofstream(M + "/MPLogotip.jpg") << "not a picture";
        const bool Ima = Primer.Vklopljen && Primer.Datoteka;
        for (report::TReport* Report : {&Z1->Izpis->QuickRep1(), &Z1->Izpis->QuickRep5()}) {
            const report::TPreparedReport P = Report->Prepare();
            const auto& Elementi = P.Page(0).Items;
            const auto Slika = std::find_if(Elementi.begin(), Elementi.end(),
                                            [](const auto& I) { return I.Kind == report::TPlacedItem::ikImage; });
            EXPECT_EQ(Slika != Elementi.end(), Ima);
            if (Slika != Elementi.end()) {
                EXPECT_GE(Slika->Rect.top(), 0);
                EXPECT_LE(Slika->Rect.bottom(), 66);
                // The file's picture, its colour as JPEG keeps it.
                const QColor Barva = Slika->Image.pixelColor(10, 10);
                EXPECT_LE(std::abs(Barva.red()) + std::abs(Barva.green()) + std::abs(Barva.blue() - 128), 8);
            }
            // The company's first line starts right under the logo band.
            const auto Vsa = Besedila(P.Page(0));
            const auto* Naziv = Najdi(Vsa, "Trgovina Lipa d.o.o.");
            ASSERT_TRUE(Naziv);
            EXPECT_EQ(Naziv->Okvir.top(), Ima ? 66 : 0);
        }
    }
}

// The back office's entry prints on the receipt printer of the settings,
// the layout by the paper width; a printer that is not there ends the
// closing after the day row and the file.
TEST_F(IzpisZakljuckaTest, TheClosingPrintsOnTheReceiptPrinterInTheLayoutOfThePaperWidth)
{
    korvex::testing::CupsServer Streznik;
    print::SetPrintServer(Streznik.Socket());
    struct TPonastavi {
        ~TPonastavi() { print::SetPrintServer(""); }
    } Ponastavi;
    Streznik.AddQueue("Blagajna");
    Streznik.AddQueue("Kuhinja");

    // The fixture's rows are stored bytes: Windows-1250.
    MakeTables({{"podatkimaticni", {os::Utf8ToCp1250Substituted(VersionStamp() + kPodjetje +
                                                                ";StevilkaKase=1;Leto=2026;ObvezenProdajalec=1")}},
                {"zakljuckiblagajne", {"Datum=2026-12-14;Stevilka=7;Leto=2026"}}});
    korvex::testing::ZapisiDan(Data.path().string(), korvex::testing::MajhenDan(kDanIzpisa, "2026"));
    shell::TShellServices Services;
    Services.Seams.Prijava = [](shell::TdZentavo& Okno) { LogIn(Okno, "1"); };
    shell::TdZentavo& Okno = Start(std::move(Services));
    ASSERT_TRUE(Okno.Started());
    const rezezo::TDateTime Dan = korvex::testing::DatumDneva(kDanIzpisa);
    const TRezultatZakljucka F =
        korvex::testing::PricakovaniZakljucek(Data.path().string(), Dan, "2026", true);
    const std::string Prenosi = Folders().InProgram("Prenosi");
    auto Nastavi = [&Okno](const std::string& Tiskalnik, int Sirina) {
        Okno.Ukaz->Close();
        Okno.Ukaz->SQL().Clear();
        Okno.Ukaz->SQL().Add("update podatkimaticni set POSTiskalnik = '" + Tiskalnik +
                             "', SirinaPapirja = " + std::to_string(Sirina));
        Okno.Ukaz->ExecSQL();
        Okno.MaticniPodatki->Close();
        Okno.MaticniPodatki->Open();
    };

    struct TPrimer {
        const char* Tiskalnik;
        int Sirina;
        bool Ozek;
    };
    std::map<bool, std::vector<std::string>> ZneskiPo;
    for (const TPrimer& Primer : {TPrimer{"Kuhinja", 80, false}, TPrimer{"blagajna", 58, true}, TPrimer{"Kuhinja", 40, false}}) {
        SCOPED_TRACE(std::string(Primer.Tiskalnik) + " " + std::to_string(Primer.Sirina));
        Nastavi(Primer.Tiskalnik, Primer.Sirina);
        const auto Prej = Streznik.Jobs().size();
        TIzpisZakljuckaBlagajne* Izpis = ZakljucekBlagajne(Okno, Dan);
        ASSERT_NE(Izpis, nullptr);
        // The window stays filled over open queries: its other layout
        // prepares again with the day's figures.
        const auto Drugi = Besedila((Primer.Ozek ? Izpis->QuickRep1() : Izpis->QuickRep5()).Prepare().Page(0));
        EXPECT_TRUE(Najdi(Drugi, Z(F.S)) && Najdi(Drugi, "14.12.2026") && Najdi(Drugi, "Ana Novak"));
        const auto Posli = Streznik.Jobs();
        ASSERT_EQ(Posli.size(), Prej + 1) << Streznik.ErrorLog();
        const auto Posel = std::max_element(Posli.begin(), Posli.end(), [](const auto& A, const auto& C) { return A.Id < C.Id; });
        EXPECT_EQ(Posel->Printer, Primer.Ozek ? "Blagajna" : "Kuhinja");
        EXPECT_EQ(Posel->Title, "Zaključek blagajne 14.12.2026");
        ASSERT_TRUE(Streznik.WaitForJobEnd(Posel->Id)) << Streznik.ErrorLog();
        const auto Bajti = Streznik.Capture(Posel->Printer, Posel->Id);
        ASSERT_TRUE(Bajti) << Streznik.ErrorLog();
        const std::string Pot = (korvex::testing::ArtifactsDir() /
                                 ("closing printed " + std::to_string(Primer.Sirina) + ".pdf")).string();
        std::ofstream(Pot, std::ios::binary) << *Bajti;
        const auto Besede = korvex::testing::PdfWords(Pot);
        const auto Vrstice = VrsticePdf(Besede);
        EXPECT_EQ(Pojavitve(Vrstice, "Gotovina: " + Z(F.Gotovina)), 1);
        EXPECT_EQ(Pojavitve(Vrstice, "Skupaj: " + Z(F.S)), 1);
        EXPECT_EQ(Pojavitve(Vrstice, "Pritličje"), 1);
        const double Desno = std::max_element(Besede.begin(), Besede.end(), [](const auto& A, const auto& C) {
                                 return A.XMax < C.XMax;
                             })->XMax;
        if (Primer.Ozek)
            EXPECT_LE(Desno, 48 * 72 / 25.4);
        else
            EXPECT_GT(Desno, 60 * 72 / 25.4);
        ZneskiPo[Primer.Ozek] = Zneski(Besede);
    }
    EXPECT_EQ(ZneskiPo[true], ZneskiPo[false]);

    // A printer not in the list, and no default printer: the error comes
    // after the day row and the file, and nothing prints.
    Nastavi("Nikjer", 80);
    const auto Prej = Streznik.Jobs().size();
    const auto Datoteke = korvex::testing::ImenaVMapi(Prenosi).size();
    EXPECT_THROW(ZakljucekBlagajne(Okno, Dan), report::EReportError);
    EXPECT_EQ(Streznik.Jobs().size(), Prej);
    EXPECT_EQ(korvex::testing::ImenaVMapi(Prenosi).size(), Datoteke + 1);
    const auto Vrstica = korvex::testing::VrsticaZakljucka(Data.path().string(), Dan);
    EXPECT_FALSE(Vrstica.UraNull);
    EXPECT_NEAR(Vrstica.Gotovina, F.Gotovina, 1e-9);
}

}  // namespace
}  // namespace korvex::backoffice
