// The table map on the started sales screen, opened by its "MIZE" button
// and worked as a waiter works it: rooms, the tables an empty or a filled
// bill shows, a table chosen and the bill put on it or taken from it, the
// rows read back with fresh queries; the kitchen order a parked bill prints
// on a private print server; and the fitting to the screen.
#include "app/sales/tables/mize_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRect>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/receipts/receipt_testsupport.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/sales/tables/restaurant_tables_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/palette.h"
#include "app/shell/schema/resolucija.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using Rows = std::vector<std::string>;
using testing::AnswerModal;
using testing::Click;

class MizeTest : public testing::SalesScreenTest {
protected:
    void TearDown() override
    {
        print::SetPrintServer("");
        SalesScreenTest::TearDown();
    }
    // The sales screen over the tables' rows; coffee 1,50 and juice 3,00,
    // both for the kitchen.
    shell::TdZentavo& Zacni(const std::string& Maticni, const Rows& Mize, const Rows& Nazivi)
    {
        shell::TdZentavo& Okno =
            ZacniProdajo("POSDisplay=Brez;" + Maticni,
                         {{"mize", Mize},
                          {"mizenazivi", Nazivi},
                          {"artikli", {Artikel("A1", "Kava", 1.5) + ";Kuhinja=1",
                                       Artikel("A2", "Sok", 3, 9.5, "G") + ";Kuhinja=1"}}});
        Okno.Show();
        return Okno;
    }
    // Opens the map with its button and runs Body in it; the map is closed
    // afterwards unless Body closed it.
    void NaMapi(const std::function<void(TMize&)>& Body)
    {
        auto Odprto = std::make_shared<bool>(false);
        AnswerModal([Body, Odprto](ui::TForm& Form) {
            *Odprto = true;
            auto& M = dynamic_cast<TMize&>(Form);
            Body(M);
            if (M.Modal() && M.ModalResult() == ui::mrNone) M.Close();
        });
        Click(*Main->GumbMize);
        ASSERT_TRUE(*Odprto) << "the map did not open";
    }
    // The visible table buttons as "name:table:caption".
    static Rows Mize(const TMize& M)
    {
        Rows Vidne;
        for (int Slot = 1; Slot <= 36; ++Slot) {
            const ui::TTouchButton& G = M.GumbReza(Slot);
            if (G.isVisibleTo(&M))
                Vidne.push_back(G.Name().toStdString() + ":" + std::to_string(G.Tag()) + ":" +
                                G.Caption().toStdString());
        }
        return Vidne;
    }
    Rows Racun() { return Vrstice({"sifra", "kolicina", "pc"}); }
    std::string Cena(const std::string& Miza)
    {
        return Select("select cena from mizenazivi where stevilka = '" + Miza + "'").at(0);
    }
    // Every visible control of M lies on a screen of Width x Height and
    // inside its parent.
    static void NaZaslonu(TMize& M, int Width, int Height)
    {
        int Kontrol = 0;
        for (QWidget* W : M.findChildren<QWidget*>()) {
            auto* K = dynamic_cast<ui::TControl*>(W);
            if (K == nullptr || !W->isVisibleTo(&M)) continue;
            ++Kontrol;
            const QRect R(W->mapTo(&M, QPoint(0, 0)), W->size());
            EXPECT_TRUE(QRect(0, 0, Width, Height).contains(R)) << K->Name().toStdString();
            EXPECT_TRUE(W->parentWidget()->rect().contains(W->geometry())) << K->Name().toStdString();
        }
        EXPECT_GT(Kontrol, 40);
    }
};

// Table 7 holds lines of 2, 0 and −1 (2,50 open), table 12 "Okno" one of
// 4,00, table 37 in room 2 one of 2,50, table 144 in room 4 one of
// 1.234,50; table 40 is switched off.
const Rows MizeNaMapi = {"Stevilka=7;Sifra=A1;Opis1=Kava;Kolicina=2;Pc=1.5;DDV=22",
                          "Stevilka=7;Sifra=A2;Opis1=Sok;Kolicina=0;Pc=3;DDV=9.5;Tip=G",
                          "Stevilka=7;Sifra=POPUST;Opis1=POPUST;Kolicina=-1;Pc=0.5;DDV=22;Tip=S",
                          "Stevilka=12;Sifra=K1;Kolicina=2;Pc=2", "Stevilka=37;Sifra=A2;Kolicina=1;Pc=2.5",
                          "Stevilka=144;Sifra=A1;Kolicina=823;Pc=1.5"};

TEST_F(MizeTest, RoomsTablesAndTheBillOnTheMap)
{
    Zacni("Zavihek1=Terasa;Zavihek3=Vrt;Kuhinja=0", MizeNaMapi,
          testing::NaziviMiz({{7, "Cena=2.5"}, {12, "Naziv=Okno;Cena=4"}, {37, "Cena=2.5"},
                              {40, "Naziv=NEAKTIVNA;Status=0"}, {144, "Cena=1234.5"}}));
    const auto Barva = [](const ui::TTouchButton& G) { return G.Color(); };

    // An empty bill: room 1 and the named room 3, the occupied tables
    // only; the main window's clock rests meanwhile.
    NaMapi([&](TMize& M) {
        EXPECT_FALSE(Main->Timer1->Enabled());
        EXPECT_EQ(M.LabelUporabnik->Caption(), Main->LabelUporabnik->Caption());
        EXPECT_EQ(M.LabelVerzija->Caption(), Main->LabelVerzija->Caption());
        const struct {
            bool Vidna;
            QString Napis;
            os::TColor Barva;
        } Prostori[] = {{true, "Terasa", shell::BarvaZelenaColor},
                        {false, "PROSTOR 2", shell::BarvaRdecaColor},
                        {true, "Vrt", shell::BarvaRdecaColor},
                        {false, "PROSTOR 4", shell::BarvaRdecaColor}};
        for (std::size_t N = 0; N < 4; ++N) {
            SCOPED_TRACE(N + 1);
            EXPECT_EQ(M.GumbProstor[N]->isVisibleTo(&M), Prostori[N].Vidna);
            EXPECT_EQ(M.GumbProstor[N]->Caption(), Prostori[N].Napis);
            EXPECT_EQ(M.GumbProstor[N]->Hint(), "1");
            EXPECT_EQ(Barva(*M.GumbProstor[N]), Prostori[N].Barva);
        }
        EXPECT_EQ(Mize(M), (Rows{"Gumb17:7:7\\n2,50", "Gumb23:12:Okno\\n4,00"}));
        EXPECT_EQ(Barva(*M.Gumb[1][2]), shell::BarvaSvetloModraColor);
        EXPECT_EQ(M.Gumb[0][0]->Tag(), 1);
        EXPECT_EQ(M.Gumb[3][8]->Tag(), 36);
        EXPECT_EQ(M.IzbraniProstor->Text(), "PROSTOR1");
        EXPECT_EQ(M.IzbranaMiza->Text(), "IZBIRA");
        EXPECT_FALSE(M.DefinicijaMiz->Checked());
        // 1920 pixels: the foot keeps its own font, scaled.
        EXPECT_EQ(M.GumbKartica->Font().Size, 22);

        // Tables 37-39 are the first slots of room 2, 144 the last of 4.
        M.PokaziProstor(2);
        EXPECT_EQ(M.IzbraniProstor->Text(), "PROSTOR2");
        EXPECT_EQ((std::vector<long long>{M.Gumb[0][0]->Tag(), M.Gumb[0][1]->Tag(), M.Gumb[0][2]->Tag()}),
                  (std::vector<long long>{37, 38, 39}));
        EXPECT_EQ(Mize(M), Rows{"Gumb11:37:37\\n2,50"});
        EXPECT_EQ(Barva(*M.GumbProstor[1]), shell::BarvaZelenaColor);
        EXPECT_EQ(Barva(*M.GumbProstor[0]), shell::BarvaRdecaColor);
        M.PokaziProstor(4);
        EXPECT_EQ(Mize(M), Rows{"Gumb49:144:144\\n1.234,50"});

        // Without a chosen table neither button does anything.
        Click(*M.GumbKartica);
        Click(*M.GumbUredi);
        EXPECT_EQ(M.ModalResult(), ui::mrNone);

        // The items window and the naming mode are not built yet.
        for (const auto& [Gumb, Videno] : {std::pair(M.GumbIsci, "OBVESTILO|TSeznamMize|še ni na voljo."),
                                           std::pair(M.GumbInfo, "OBVESTILO|Poimenovanje miz|še ni na voljo.")}) {
            OdgovoriObvestilu();
            Click(*Gumb);
            EXPECT_EQ(*Obvestilo, QString::fromUtf8(Videno));
        }
        Click(*M.GumbZapri);
    });
    EXPECT_TRUE(Main->Timer1->Enabled());
    EXPECT_EQ(Select("select count(*) from mize where status = 0"), Rows{"6"});
    EXPECT_TRUE(Racun().empty());

    // A bill with lines: every table in use. Table 12 chosen in room 1
    // stays chosen in room 3: "NA MIZO" puts the bill on it.
    VpisiVrstico("A1", 2);
    VpisiVrstico("A2");
    NaMapi([&](TMize& M) {
        EXPECT_EQ(Mize(M).size(), 36u);
        EXPECT_EQ(Mize(M).at(6), "Gumb17:7:7\\n2,50");
        EXPECT_EQ(Mize(M).at(0), "Gumb11:1:1");
        Click(*M.Gumb[1][2]);
        EXPECT_EQ(Barva(*M.Gumb[1][2]), shell::BarvaOranznaColor);
        Click(*M.Gumb[0][6]);
        EXPECT_EQ(Barva(*M.Gumb[1][2]), shell::BarvaSvetloModraColor);
        EXPECT_EQ(Barva(*M.Gumb[0][6]), shell::BarvaOranznaColor);
        EXPECT_EQ(M.IzbranaMiza->Text(), "7");
        Click(*M.Gumb[1][2]);
        EXPECT_EQ(M.IzbranaMiza->Text(), "12");
        M.PokaziProstor(2);
        EXPECT_EQ(Mize(M).size(), 35u);
        EXPECT_EQ(M.Gumb[0][3]->Tag(), 40);
        EXPECT_FALSE(M.Gumb[0][3]->isVisibleTo(&M));
        M.PokaziProstor(1);
        EXPECT_EQ(Barva(*M.Gumb[1][2]), shell::BarvaOranznaColor);
        Click(*M.GumbProstor[2]);
        EXPECT_EQ(M.IzbraniProstor->Text(), "PROSTOR3");
        EXPECT_EQ(M.Gumb[0][0]->Tag(), 73);
        EXPECT_EQ(Barva(*M.Gumb[1][2]), shell::BarvaSvetloModraColor);
        EXPECT_EQ(M.IzbranaMiza->Text(), "12");
        Click(*M.GumbKartica);
        EXPECT_NE(M.ModalResult(), ui::mrNone);
    });
    EXPECT_EQ(Cena("12"), "10");
    EXPECT_EQ(Select("select sifra, kolicina, pc, status from mize where stevilka = '12'"),
              (Rows{"K1|2|2|0", "A1|2|1,5|0", "A2|1|3|0"}));
    EXPECT_TRUE(Racun().empty());
    EXPECT_EQ(Prodaja->ZnesekRacuna, 0);
    EXPECT_EQ(Main->LabelZnesekRacuna->Caption(), "0,00 €");
    EXPECT_TRUE(Kuhinja->isEmpty());

    // "RAČUN" of table 7 into a bill of one line: the lines of 2 and −1
    // follow it, the totals agree, the table is empty.
    VpisiVrstico("A2");
    NaMapi([&](TMize& M) {
        Click(*M.Gumb[0][6]);
        Click(*M.GumbUredi);
        EXPECT_NE(M.ModalResult(), ui::mrNone);
    });
    EXPECT_EQ(Racun(), (Rows{"A2|1,00|3,00", "A1|2,00|1,50", "POPUST|-1,00|0,50"}));
    const double Skupaj = Prodaja->Racun().IzracunZneskaRacuna();
    EXPECT_DOUBLE_EQ(Skupaj, 5.5);
    EXPECT_DOUBLE_EQ(Prodaja->ZnesekRacuna, Skupaj);
    EXPECT_DOUBLE_EQ(Main->DokMemDokument->FieldByName("Znesek")->AsFloat(), Skupaj);
    EXPECT_EQ(Main->LabelZnesekRacuna->Caption(), "5,50 €");
    EXPECT_EQ(Select("select status from mize where stevilka = '7'"), (Rows{"1", "1", "1"}));
    EXPECT_EQ(Cena("7"), "0");

    // A kitchen order that fails once the bill lies on table 3: the error
    // shows, yet the bill is emptied and the map closed, so that a second
    // press cannot park it twice.
    Main->MaticniPodatki->Edit();
    Main->MaticniPodatki->FieldByName("Kuhinja")->SetAsBoolean(true);
    Main->MaticniPodatki->Post();
    *KuhinjaNapaka = true;
    auto Napaka = std::make_shared<QString>();
    NaMapi([&](TMize& M) {
        Click(*M.Gumb[0][2]);
        AnswerModal([Napaka](ui::TForm& Okno) {
            auto* Sporocilo = Okno.findChild<QLabel*>(QStringLiteral("Message"));
            *Napaka = Sporocilo != nullptr ? Sporocilo->text() : QStringLiteral("?");
            Click(*Okno.findChild<ui::TTouchButton*>(QStringLiteral("GumbOK")));
        });
        Click(*M.GumbKartica);
        EXPECT_NE(M.ModalResult(), ui::mrNone);
    });
    EXPECT_TRUE(Napaka->contains("Kuhinjski tiskalnik ni pripravljen")) << Napaka->toStdString();
    EXPECT_EQ(*Kuhinja, QStringList{"3"});
    EXPECT_TRUE(Racun().empty());
    EXPECT_EQ(Select("select sifra, kolicina from mize where stevilka = '3'"),
              (Rows{"A2|1", "A1|2", "POPUST|-1"}));
    EXPECT_EQ(Cena("3"), "5,5");
}

// "NA MIZO" of 2 × 1,50 with a note and 1 × 3,00 onto table 12 at 4,00,
// with the kitchen on: the table's rows, the empty bill and the kitchen's
// order with the table on the kitchen queue of a private print server.
TEST_F(MizeTest, AParkedBillGoesToTheKitchen)
{
    testing::CupsServer Tiskanje;
    Tiskanje.AddQueue("Blagajna", true);
    Tiskanje.AddQueue("Kuhinja");
    print::SetPrintServer(Tiskanje.Socket());
    Zacni("Kuhinja=1;POSTisk2=Kuhinja;VrsticeNaDnu2=80", {"Stevilka=12;Sifra=K1;Kolicina=2;Pc=2"},
          testing::NaziviMiz({{12, "Cena=4"}}));
    VpisiVrstico("A1", 2);
    Main->MemPozicije->First();
    Main->MemPozicije->Edit();
    Main->MemPozicije->FieldByName("dodatentekst")->SetAsString("brez sladkorja");
    Main->MemPozicije->Post();
    VpisiVrstico("A2");
    NaMapi([&](TMize& M) {
        Click(*M.Gumb[1][2]);
        Click(*M.GumbKartica);
        EXPECT_NE(M.ModalResult(), ui::mrNone);
    });
    EXPECT_EQ(Cena("12"), "10");
    EXPECT_EQ(Select("select sifra, kolicina, pc, status, tip, dodatentekst from mize where stevilka = '12' and "
                     "kreirano is not null"),
              (Rows{"A1|2|1,5|0|B|brez sladkorja", "A2|1|3|0|G|"}));
    EXPECT_TRUE(Racun().empty());
    EXPECT_EQ(*Kuhinja, QStringList{"12"});
    const auto Posli = Tiskanje.Jobs();
    ASSERT_EQ(Posli.size(), 1u);
    const auto Posel = Tiskanje.WaitForJobEnd(Posli.back().Id);
    ASSERT_TRUE(Posel);
    EXPECT_EQ(Posel->Printer, "Kuhinja");
    const auto Pdf = Tiskanje.Capture("Kuhinja", Posel->Id);
    ASSERT_TRUE(Pdf);
    testing::TempDir Mapa;
    const std::string Pot = Mapa.file("kuhinja.pdf");
    std::ofstream(Pot, std::ios::binary) << *Pdf;
    const auto Besede = testing::PdfWords(Pot);
    for (const char* Beseda : {"Miza:12", "Kava", "Sok"})
        EXPECT_FALSE(testing::PdfWordsNamed(Besede, Beseda).empty()) << Beseda;
}

// The fitting for the 1920 defaults of Resolucija.txt, then for those of a
// 1280 x 1024 and a 1024 x 768 screen: every control on the screen, and a
// picture of each for a person to look at.
TEST_F(MizeTest, TheMapFitsTheScreen)
{
    Zacni("Zavihek1=Terasa;Zavihek2=" + testing::V1250("Šank") + ";Zavihek3=Vrt;Zavihek4=Klet", MizeNaMapi,
          testing::NaziviMiz({{7, "Cena=2.5"}, {12, "Naziv=Okno;Cena=4"}, {40, "Naziv=NEAKTIVNA;Status=0"},
                              {20, "Naziv=" + testing::V1250("Velika miza ob oknu") + ";Cena=1234.5"}}));
    VpisiVrstico("A1");
    NaMapi([&](TMize& M) {
        // Columns × 1,60 side by side, centred.
        for (std::size_t C = 0; C < 4; ++C) {
            EXPECT_EQ(M.Stolpec[C]->Width(), 288);
            EXPECT_EQ(M.Stolpec[C]->Left(), 384 + 288 * int(C));
        }
        EXPECT_EQ(M.AdvPanelLevo->Width(), (1920 - 4 * 288) / 2);
        EXPECT_EQ(M.AdvPanelDesno->Left(), 384 + 4 * 288);
        // Heights × 1,38 (56 → 77), the gap 6 → 8; row 1 keeps its top.
        for (std::size_t C = 0; C < 4; ++C)
            for (std::size_t R = 0; R < 9; ++R)
                EXPECT_EQ(std::pair(M.Gumb[C][R]->Top(), M.Gumb[C][R]->Height()), std::pair(54 + 85 * int(R), 77))
                    << M.Gumb[C][R]->Name().toStdString();
        for (ui::TTouchButton* Noga : {M.GumbUredi, M.GumbIsci, M.GumbKartica, M.GumbInfo, M.GumbZapri})
            EXPECT_EQ(std::pair(Noga->Top(), Noga->Height()), std::pair(819, 77)) << Noga->Name().toStdString();
        // Widths: the foot × 1,60, "ZAPRI" trunc(1,6 × 5) = 8 right of the
        // info button; the room buttons as designed.
        EXPECT_EQ(M.GumbUredi->Width(), 275);
        EXPECT_EQ(M.GumbInfo->Width(), 131);
        EXPECT_EQ(M.GumbZapri->Left(), 4 + 131 + 8);
        EXPECT_EQ(M.GumbZapri->Width(), 136);
        EXPECT_EQ(std::pair(M.GumbProstor[0]->Width(), M.GumbProstor[0]->Height()), std::pair(172, 44));
        EXPECT_EQ(M.Gumb[0][0]->Font().Size, 15);
        EXPECT_EQ(M.AdvPanelZgoraj->Height(), (1080 - 900) / 2);
        NaZaslonu(M, 1920, 1080);
        testing::ExpectNotBlank(testing::Grab(M, "mize_1920x1080"), QSize(1920, 1080));
    });

    const struct {
        int Sirina, Visina, Pisava;
    } Zasloni[] = {{1280, 1024, 16}, {1024, 768, 14}};
    for (const auto& Z : Zasloni) {
        SCOPED_TRACE(Z.Sirina);
        std::ofstream(Data.file("Resolucija.txt"), std::ios::binary) << shell::ResolucijaDefaults(Z.Sirina);
        TMize* M = ui::Create<TMize>(*Main, *Prodaja);
        M->PripraviPrikaz();
        M->ManjsaPisava(Z.Sirina);
        M->KorekcijaMrezeGumbov(Z.Sirina, Z.Visina);
        EXPECT_EQ(M->GumbKartica->Font().Size, Z.Pisava);
        EXPECT_EQ(M->GumbIsci->Font().Size, Z.Pisava);
        NaZaslonu(*M, Z.Sirina, Z.Visina);
        testing::ExpectNotBlank(testing::Grab(*M, QStringLiteral("mize_%1x%2").arg(Z.Sirina).arg(Z.Visina)),
                                QSize(Z.Sirina, Z.Visina));
        delete M;
    }
}

}  // namespace
}  // namespace korvex::sales
