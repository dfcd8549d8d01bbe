// The sales screen fitted to the screen from Resolucija.txt: the main window
// started over each file as the program starts, then shown; and the fitted
// screen on two screen sizes, each in a process of its own (a process has
// one offscreen screen).
#include "app/sales/grid_geometry.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/za_vzdrzevalce_form.h"
#include "app/shell/obvestilo_form.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using shell::TdZentavo;
using testing::Click;

int Dno(const ui::TControl& Control) { return Control.Top() + Control.Height(); }
int Desno(const ui::TControl& Control) { return Control.Left() + Control.Width(); }

class GridGeometryTest : public testing::SalesScreenTest {
protected:
    // A start over fresh tables with Resolucija (none: start-up writes its
    // defaults), then the first show.
    TdZentavo& ZacniZ(const std::string& Resolucija)
    {
        Stop();
        for (const auto& Datoteka : std::filesystem::directory_iterator(Data.path()))
            if (Datoteka.path().extension() != ".lck") std::filesystem::remove_all(Datoteka.path());
        if (!Resolucija.empty()) std::ofstream(Data.file("Resolucija.txt"), std::ios::binary) << Resolucija;
        // A subgroup with buttons in the third article column.
        TdZentavo& Okno = ZacniProdajo(
            "POSDisplay=Brez", {{"blagovneskupine", {"Sifra=G1;Opis1=Glavna;Tip=Glavna;Mesto=1",
                                                     "Sifra=S1;Opis1=Pod;Tip=Podskupina;Nadrejena=G1;Mesto=1"}},
                                {"tipkovnicaartiklov", {"Tipka=101131;Sifra=A1;Opis1=Prvi", "Tipka=101137;Sifra=A1;Opis1=Sedmi"}}});
        Okno.Show();
        return Okno;
    }
    ui::TTouchButton& G(int Mesto) { return *Main->Gumb[std::size_t(Mesto / 10 - 1)][std::size_t(Mesto % 10 - 1)]; }
};

TEST(GridGeometry, PlacingBelowAndBesideTruncates)
{
    testing::TestApplication();
    ui::TTouchButton Prejsnji(nullptr), Gumb(nullptr);
    Prejsnji.SetBounds(10, 100, 150, 56);
    Gumb.SetBounds(10, 0, 150, 56);
    ui::TFont Pisava = Gumb.Font();
    Pisava.Size = 12;
    Gumb.SetFont(Pisava);
    TGridGeometry::YPozicijaGumba(Gumb, Prejsnji, 1.38, 6);
    EXPECT_EQ(Gumb.Height(), 77);           // 77.28
    EXPECT_EQ(Gumb.Top(), 100 + 56 + 8);    // 8.28 below
    EXPECT_EQ(Gumb.Font().Size, 16);        // 16.56
    TGridGeometry::XPozicijaGumba(Gumb, Prejsnji, 1.05, 9);
    EXPECT_EQ(Gumb.Width(), 157);           // 157.5
    EXPECT_EQ(Gumb.Left(), 10 + 150 + 9);   // 9.45 beside
    // Alone: scaled in place.
    TGridGeometry::YPozicijaGumba(Prejsnji, Prejsnji, 1.5, 6);
    EXPECT_EQ(Prejsnji.Top(), 100);
    EXPECT_EQ(Prejsnji.Height(), 84);
}

TEST_F(GridGeometryTest, StartUpAndFittingOverEachFile)
{
    const std::string Vrstice = "sirina;160\r\nvisina;138\r\nrazmikx;5\r\nrazmiky;6\r\nstolpci;4\r\nvrstice;";
    struct TPrimer {
        std::string Datoteka;
        int R;
        int Visina, RazmikY, RazmikX, Stolpec;  // a button's height, the gaps, a column's width
        int Crta;                               // the line panel's height
    };
    for (const TPrimer& P : {
             // Start-up writes the defaults of the 1920 screen.
             TPrimer{"", 9, 77, 8, 8, 240, 528},
             // Factors of 0 and below read as 1.0: the design sizes stay.
             TPrimer{"sirina;0\r\nvisina;-5\r\nrazmikx;5\r\nrazmiky;6\r\nstolpci;4\r\nvrstice;12\r\n", 9, 56, 6, 5,
                     150, 388},
             TPrimer{Vrstice + "8\r\n", 8, 77, 8, 8, 240, 591},
             TPrimer{Vrstice + "7\r\n", 7, 77, 8, 8, 240, 512},
             TPrimer{Vrstice + "0\r\n", 9, 77, 8, 8, 240, 528},
         }) {
        SCOPED_TRACE(P.Datoteka.empty() ? std::string("the 1920 defaults") : P.Datoteka);
        TdZentavo& Okno = ZacniZ(P.Datoteka);
        EXPECT_EQ(Okno.StVrsticGumbov, P.R);
        EXPECT_EQ(Okno.width(), 1920);
        EXPECT_EQ(Okno.height(), 1080);
        EXPECT_EQ(G(11).Height(), P.Visina);
        EXPECT_EQ(G(12).Top(), Dno(G(11)) + P.RazmikY);
        EXPECT_EQ(Okno.GumbSkupine[0]->Top(), Dno(*Okno.GumbNaslovni[0]) + P.RazmikY);
        EXPECT_EQ(Okno.Gumbisci->Left(), Desno(*Okno.GumbUredi) + P.RazmikX);
        EXPECT_EQ(Okno.GumbUredi->Top(), Dno(G(10 + P.R)) + P.RazmikY);
        EXPECT_EQ(Okno.GumbArtikli->Top(), Dno(*Okno.GumbSkupine[std::size_t(P.R - 1)]) + P.RazmikY);
        EXPECT_EQ(Okno.GumbGotovina->Top(), Okno.GumbKartica->Top());
        EXPECT_EQ(Okno.AdvPanel1->Width(), P.Stolpec);
        EXPECT_EQ(G(21).Left(), Desno(*Okno.AdvPanel2) + P.RazmikX);
        EXPECT_EQ(Okno.GumbMarker->Top(), Okno.GumbSkupine[0]->Top());
        EXPECT_EQ(Desno(*Okno.GumbMarker), Desno(*Okno.GumbSkupine[0]));
        // Every row is laid out, hidden ones too; those beyond R hide.
        EXPECT_EQ(G(49).Top(), Dno(G(48)) + P.RazmikY);
        for (int Vrstica = 1; Vrstica <= 9; ++Vrstica)
            EXPECT_EQ(Okno.GumbSkupine[std::size_t(Vrstica - 1)]->Visible(), Vrstica <= P.R) << Vrstica;
        // The total level with the last row, the code panel below the row
        // two above it.
        EXPECT_EQ(Okno.AdvPanel7->Top(), G(40 + P.R).Top());
        EXPECT_EQ(Okno.AdvPanel7->Height(), G(40 + P.R).Height());
        EXPECT_EQ(Okno.AdvPanel14->Top(), Dno(G(40 + P.R - 2)));
        EXPECT_EQ(Okno.DBAdvGrid1->Top(), Dno(*Okno.GumbOsnovniMeni) + 6);
        EXPECT_EQ(Dno(*Okno.DBAdvGrid1), G(40 + P.R).Top() - 6);
        EXPECT_EQ(Okno.AdvPanel8->Height(), P.Crta);
        // With fewer than nine rows the third article column stays hidden
        // when a page is loaded.
        Click(*Okno.GumbSkupine[0]);
        EXPECT_EQ(G(31).Visible(), P.R == 9);
        EXPECT_EQ(G(37).Visible(), P.R == 9);
        // Shown again: not scaled again.
        Okno.Hide();
        Okno.Show();
        EXPECT_EQ(G(11).Height(), P.Visina);
        EXPECT_EQ(Okno.AdvPanel1->Width(), P.Stolpec);
    }

    // The button reset of the last start (a row count of 0) steps with
    // nine rows: the 36th article opens page 2 at position 12.
    std::vector<std::string> Artikli;
    for (int N = 1; N <= 36; ++N) {
        char Sifra[8];
        std::snprintf(Sifra, sizeof Sifra, "%03d", N);
        Artikli.push_back(std::string("Sifra=") + Sifra + ";Kratko=K" + Sifra +
                          ";Skupina=G1;PodSkupina=S1;Status=B;GumbBlagajne=1");
    }
    AddRows("artikli", Artikli);
    for (int Odgovor = 0; Odgovor < 2; ++Odgovor)
        testing::AnswerModal([](ui::TForm& Form) {
            auto& N = dynamic_cast<shell::TObvestilo&>(Form);
            Click(N.GumbNadaljuj->Visible() ? *N.GumbNadaljuj : *N.GumbYES);
        });
    ui::Create<shell::TZaVzdrzevalce>(*Main)->ResetirajGumbe();
    EXPECT_EQ(Select("select tipka from tipkovnicaartiklov where sifra = '035' or sifra = '036'"),
              (std::vector<std::string>{"101148", "101212"}));
}

// The main window on the screen the parent process chose: prints each
// visible control's rectangle on the window as "RECT name x y w h".
class GridScreenTest : public testing::SalesScreenTest {
protected:
    void SetUp() override
    {
        const char* Zaslon = std::getenv("KORVEX_GRID_SCREEN");
        if (Zaslon == nullptr || std::sscanf(Zaslon, "%dx%d", &Sirina, &Visina) != 2)
            FAIL() << "run by GridScreenSizes with KORVEX_GRID_SCREEN";
        testing::TestApplication(Sirina, Visina);
        SalesScreenTest::SetUp();
    }
    int Sirina = 0, Visina = 0;
};

TEST_F(GridScreenTest, DISABLED_TheFittedScreen)
{
    TdZentavo& Okno = ZacniProdajo(
        "POSDisplay=Brez",
        {{"artikli", {Artikel("A1", "Kava z mlekom", 1.8)}},
         {"blagovneskupine",
          {"Sifra=G1;Opis1=" + testing::V1250("PIJAČE") + ";Tip=Glavna;Mesto=1", "Sifra=G2;Opis1=HRANA;Tip=Glavna;Mesto=2",
           "Sifra=S1;Opis1=TOPLI NAPITKI;Tip=Podskupina;Nadrejena=G1;Mesto=1;Barva=$00B97700",
           "Sifra=S2;Opis1=SOKOVI;Tip=Podskupina;Nadrejena=G1;Mesto=2;Barva=$000080FF"}},
         {"tipkovnicaartiklov",
          {"Tipka=101111;Sifra=A1;Opis1=Kava z mlekom;Barva=$00FFAE1F", "Tipka=101112;Sifra=A1;Opis1=" + testing::V1250("Čaj") + ";Barva=clTeal",
           "Tipka=101121;Sifra=A1;Opis1=Kakav;Barva=$00FFAE1F"}}});
    Okno.Show();
    VpisiVrstico("A1");
    EXPECT_EQ(ui::Screen.Width(), Sirina);
    const QImage Slika = testing::Grab(Okno, QStringLiteral("sales_grid_%1x%2").arg(Sirina).arg(Visina));
    testing::ExpectNotBlank(Slika, QSize(Sirina, Visina));
    for (QWidget* Gradnik : Okno.findChildren<QWidget*>()) {
        auto* Kontrola = dynamic_cast<ui::TControl*>(Gradnik);
        if (Kontrola == nullptr || !Gradnik->isVisibleTo(&Okno)) continue;
        const QPoint Kje = Gradnik->mapTo(&Okno, QPoint(0, 0));
        std::printf("RECT %s %d %d %d %d\n", Gradnik->objectName().toUtf8().constData(), Kje.x(), Kje.y(),
                    Gradnik->width(), Gradnik->height());
    }
    std::fflush(stdout);
}

TEST(GridScreenSizes, EveryVisibleControlOfTheFittedScreenLiesOnIt)
{
    const std::string Program = std::filesystem::read_symlink("/proc/self/exe").string();
    struct TZaslon {
        const char* Ime;
        int Sirina, Visina;
    };
    for (const TZaslon& Z : {TZaslon{"1280x1024", 1280, 1024}, TZaslon{"1920x1080", 1920, 1080}}) {
        SCOPED_TRACE(Z.Ime);
        ::setenv("KORVEX_GRID_SCREEN", Z.Ime, 1);
        const auto Izid = testing::RunProgram(
            {Program, "--gtest_filter=GridScreenTest.DISABLED_TheFittedScreen", "--gtest_also_run_disabled_tests"},
            std::chrono::seconds(120));
        ::unsetenv("KORVEX_GRID_SCREEN");
        EXPECT_TRUE(Izid.Ok()) << Izid.Out << Izid.Err;
        std::istringstream Izpis(Izid.Out);
        std::string Vrstica;
        int Kontrol = 0;
        std::set<std::string> Imena;
        while (std::getline(Izpis, Vrstica)) {
            std::istringstream Polja(Vrstica);
            std::string Oznaka, Ime;
            int X = 0, Y = 0, W = 0, H = 0;
            if (!(Polja >> Oznaka >> Ime >> X >> Y >> W >> H) || Oznaka != "RECT") continue;
            ++Kontrol;
            Imena.insert(Ime);
            EXPECT_TRUE(X >= 0 && Y >= 0 && W > 0 && H > 0 && X + W <= Z.Sirina && Y + H <= Z.Visina)
                << Ime << " at " << X << "," << Y << " " << W << "x" << H;
        }
        // The screen's own controls were listed, not a handful.
        for (const char* Ime : {"GumbZapri", "LabelUra", "AdvPanel7", "LabelZnesekRacuna", "GumbVrsticaGor", "Gumb11",
                                "GumbArtikli", "GumbKartica", "DBAdvGrid1", "AdvPanel10"})
            EXPECT_EQ(Imena.count(Ime), 1u) << Ime;
        EXPECT_GT(Kontrol, 40);
    }
}

}  // namespace
}  // namespace korvex::sales
