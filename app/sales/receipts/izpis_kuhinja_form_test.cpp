// The kitchen order of the current bill: its two prepared layouts, and the
// orders the sales operations send to the kitchen printer of a private
// print server, read back with pdftotext.
#include "app/sales/receipts/izpis_kuhinja_form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/sales/receipts/receipt_testsupport.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"

namespace korvex::sales {
namespace {

class KitchenOrderTest : public testing::SalesScreenTest {
protected:
    void TearDown() override
    {
        print::SetPrintServer("");
        SalesScreenTest::TearDown();
    }

    // Soup and steak go to the kitchen; juice does not and beer has no
    // flag at all.
    shell::TdZentavo& Zacni(const std::string& Maticni)
    {
        return ZacniProdajo("Naziv1=Gostilna Lipa;Naziv2=;Naslov1=Trg 2;Naslov2=;Posta=4000;Kraj=Kranj;BarvaRacuna=Bela;"
                            "AliIzpisLogotipa=1;" + Maticni,
                            {{"artikli",
                              {Artikel("J1", "Juha", 3.5) + ";Kuhinja=1", Artikel("Z1", "Zrezek", 12) + ";Kuhinja=1",
                               Artikel("S1", "Sok", 2) + ";Kuhinja=0", Artikel("P1", "Pivo", 2.8)}}});
    }

    // A new bill of the codes, each once but the first, which is twice.
    void Racun(const std::vector<QString>& Sifre)
    {
        Prodaja->PripraviPrazenDokument(*Main, "MP");
        for (std::size_t I = 0; I < Sifre.size(); ++I) VpisiVrstico(Sifre[I], I == 0 ? 2 : 1);
    }

    void Ukaz(const std::string& Sql)
    {
        Main->Ukaz->Close();
        Main->Ukaz->SQL().Clear();
        Main->Ukaz->SQL().Add(Sql);
        Main->Ukaz->ExecSQL();
    }
};

// Both layouts over one bill: soup with a note, juice, steak whose article
// was deleted after it was rung up, and beer; the narrow one with the logo
// and its blank company rows hidden.
TEST_F(KitchenOrderTest, TheWideAndTheNarrowLayout)
{
    Zacni("");
    NastaviDan(2026, 12, 16);
    {
        QImage Logotip(177, 63, QImage::Format_RGB32);
        Logotip.fill(Qt::darkGreen);
        ASSERT_TRUE(Logotip.save(QString::fromStdString(Data.file("Logotip.jpg")), "JPG"));
    }
    Racun({"J1", "S1", "Z1", "P1"});
    auto& Pozicije = *Main->MemPozicije;
    Pozicije.First();
    Pozicije.Edit();
    Pozicije.FieldByName("dodatentekst")->SetAsString("brez soli");
    Pozicije.Post();
    Ukaz("delete from artikli where sifra = 'Z1'");

    struct TPrimer {
        bool Ozek;
        bool Logotip;
        double Sirina;  // mm
        double Naslov, Drobno;  // sizes
        int TopMiza, TopNatakar;
    };
    for (const TPrimer& Primer : {TPrimer{false, false, 72.76, 14, 8, 28, 60}, TPrimer{true, true, 47.63, 10, 6, 24, 62}}) {
        SCOPED_TRACE(Primer.Ozek ? "narrow" : "wide");
        Nastavi("AliIzpisLogotipa", Primer.Logotip ? "True" : "False");
        TIzpisKuhinja Izpis(*Main);
        Izpis.Miza(Primer.Ozek)->SetCaption("Miza:12");
        auto& Report = Primer.Ozek ? Izpis.QuickRep2 : Izpis.QuickRep1;
        const auto Pripravljen = Report.Prepare();
        ASSERT_EQ(Pripravljen.PageCount(), 1);
        EXPECT_NEAR(Pripravljen.Page(0).WidthMm, Primer.Sirina, 1e-9);
        const TStran Stran{Pripravljen.Page(0).Items};
        const auto& P = Primer.Ozek ? Izpis.Ozka : Izpis.Siroka;

        // The company block: two blank rows hidden, the logo's room.
        EXPECT_EQ(P.Glava->Height(), 94 - 34 + (Primer.Logotip ? 66 : 0));
        EXPECT_EQ(P.Podjetje->Logotip->Enabled(), Primer.Logotip);
        const int Dol = Primer.Logotip ? 63 : 0;
        ASSERT_NE(Stran.Najdi("Gostilna Lipa"), nullptr);
        EXPECT_EQ(Stran.Najdi("Gostilna Lipa")->Rect.top(), 1 + Dol);
        EXPECT_EQ(Stran.Najdi("Trg 2")->Rect.top(), 23 + Dol);
        EXPECT_EQ(Stran.Najdi("Kranj")->Rect.top(), 41 + Dol);
        EXPECT_EQ(Stran.Najdi("Naziv2"), nullptr);

        // The title.
        const auto* Naslov = Stran.Najdi("Naročilo kuhinji");
        ASSERT_NE(Naslov, nullptr);
        EXPECT_EQ(Naslov->Font.Size, Primer.Naslov);
        EXPECT_TRUE(Naslov->Font.Bold);
        const int Vrh = Naslov->Rect.top();
        EXPECT_EQ(Vrh, P.Glava->Height());
        ASSERT_NE(Stran.Najdi("Miza:12"), nullptr);
        EXPECT_EQ(Stran.Najdi("Miza:12")->Rect.top() - Vrh, Primer.TopMiza);
        EXPECT_EQ(Stran.Najdi("Miza:12")->Alignment, report::taRightJustify);
        EXPECT_EQ(Stran.Najdi("16.12.2026")->Rect.top() - Vrh, 42);
        EXPECT_EQ(Stran.Najdi(Prodajalec)->Rect.top() - Vrh, Primer.TopNatakar);

        // The kitchen's lines only: soup with its note right below, no
        // juice, no beer, no steak whose article is gone.
        const auto* Juha = Stran.Najdi("Juha");
        ASSERT_NE(Juha, nullptr);
        EXPECT_EQ(Juha->Font.Size, Primer.Drobno);
        ASSERT_NE(Stran.Najdi("2,00"), nullptr);
        EXPECT_EQ(Stran.Najdi("2,00")->Rect.top(), Juha->Rect.top());
        ASSERT_NE(Stran.Najdi("brez soli"), nullptr);
        EXPECT_EQ(Stran.Najdi("brez soli")->Rect.top(), Juha->Rect.top() + 16);
        for (const char* Ni : {"Sok", "Pivo", "Zrezek"}) EXPECT_EQ(Stran.Najdi(Ni), nullptr) << Ni;
        // The column header's colour by BarvaRacuna.
        EXPECT_EQ(P.Stolpci->Color(), os::clWhite);
        Pripravljen.SavePagePng(
            0, (testing::ArtifactsDir() / (Primer.Ozek ? "kitchen_order_narrow.png" : "kitchen_order_wide.png")).string(),
            200);
    }
}

// The orders the sales operations print, as the closing and the tables ask
// for them, on the kitchen's queue of a private print server.
TEST_F(KitchenOrderTest, TheOrdersOnTheKitchenPrinter)
{
    testing::CupsServer Tiskanje;
    Tiskanje.AddQueue("Blagajna", true);
    Tiskanje.AddQueue("Kuhinja");
    print::SetPrintServer(Tiskanje.Socket());
    Zacni("POSTisk2=Kuhinja;VrsticeNaDnu2=80");
    testing::TempDir Mapa;

    struct TPrimer {
        const char* Ime;
        std::vector<QString> Sifre;
        QString Miza;
        const char* VrsticeNaDnu2;
        const char* Tiskalnik;  // POSTisk2
        // The queue that gets the order, none when nothing prints.
        const char* Vrsta;
        std::vector<std::string> Besede;
        std::vector<std::string> Brez;
        double Sirina = 72.76;
    };
    const std::vector<TPrimer> Primeri = {
        {"drinks only", {"S1", "P1"}, "0", "80", "Kuhinja", nullptr, {}, {}},
        {"a dish and two drinks, no table",
         {"J1", "S1", "P1"},
         "0",
         "80",
         "Kuhinja",
         "Kuhinja",
         {"Juha", "Miza:brez", "Natakar:"},
         {"Sok", "Pivo"}},
        {"table 12", {"S1", "J1"}, "12", "80", "Kuhinja", "Kuhinja", {"Juha", "Miza:12"}, {"Sok", "Miza:brez"}},
        {"58-mm paper", {"J1"}, "3", "58", "Kuhinja", "Kuhinja", {"Juha", "Miza:3"}, {}, 47.63},
        {"an unknown kitchen printer", {"J1"}, "0", "80", "Neznan", "Blagajna", {"Juha"}, {}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        Nastavi("VrsticeNaDnu2", Primer.VrsticeNaDnu2);
        Nastavi("POSTisk2", Primer.Tiskalnik);
        Racun(Primer.Sifre);
        Main->MemPozicije->Last();
        KuhinjskiIzpisi->clear();
        const std::size_t Prej = Tiskanje.Jobs().size();

        Prodaja->TiskajKuhinjo(*Main, Primer.Miza);

        // The grid of the lines is live again; the lines are back on the
        // first unless the order's print walked them.
        EXPECT_FALSE(Main->MemPozicije->ControlsDisabled());
        const auto Posli = Tiskanje.Jobs();
        if (!Primer.Vrsta) {
            EXPECT_EQ(Main->MemPozicije->RecNo(), 1);
            EXPECT_TRUE(KuhinjskiIzpisi->isEmpty());
            EXPECT_EQ(Posli.size(), Prej);
            continue;
        }
        ASSERT_EQ(KuhinjskiIzpisi->size(), 1);
        EXPECT_TRUE(KuhinjskiIzpisi->front().startsWith(Primer.Miza + (Primer.Sirina < 50 ? "|1|" : "|0|")));
        ASSERT_EQ(Posli.size(), Prej + 1);
        const auto Posel = Tiskanje.WaitForJobEnd(Posli.back().Id);
        ASSERT_TRUE(Posel);
        EXPECT_EQ(Posel->Printer, Primer.Vrsta);
        const auto Pdf = Tiskanje.Capture(Primer.Vrsta, Posel->Id);
        ASSERT_TRUE(Pdf);
        const std::string Pot = Mapa.file(std::to_string(Posel->Id) + ".pdf");
        std::ofstream(Pot, std::ios::binary) << *Pdf;
        EXPECT_NEAR(testing::ReadPdfInfo(Pot).Width, Primer.Sirina / 25.4 * 72, 0.5);
        const auto Besede = testing::PdfWords(Pot);
        for (const auto& Beseda : Primer.Besede) EXPECT_FALSE(testing::PdfWordsNamed(Besede, Beseda).empty()) << Beseda;
        for (const auto& Beseda : Primer.Brez) EXPECT_TRUE(testing::PdfWordsNamed(Besede, Beseda).empty()) << Beseda;
    }
}

}  // namespace
}  // namespace korvex::sales
