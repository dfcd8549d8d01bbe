// The table map on the started sales screen, opened by its "MIZE" button
// and worked as a waiter works it: rooms, the tables an empty or a filled
// bill shows, a table chosen and the bill put on it or taken from it, the
// rows read back with fresh queries; the kitchen order a parked bill prints
// on a private print server; and the fitting to the screen.
#include "app/sales/tables/mize_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRect>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/sales/receipts/receipt_testsupport.h"
#include "app/sales/sales_screen_testsupport.h"
#include "app/sales/bill/document_storage_testsupport.h"
#include "app/sales/tables/restaurant_tables.h"
#include "app/sales/tables/restaurant_tables_testsupport.h"
#include "app/sales/tables/seznam_mize_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/palette.h"
#include "app/shell/schema/resolucija.h"
#include "app/shell/settings/nastavitve_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/grid_data_source.h"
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
    // What the next name dialog showed: its title, its entry's label, the
    // text it was prefilled with and the longest text its entry takes.
    struct TImeVDialogu {
        QString Naslov, Napis, Vnos;
        int Najvec = 0;
    };
    // The next name dialog gets Tipke typed into its emptied entry, then
    // "Shrani", or its close key when Shrani is false.
    static std::shared_ptr<TImeVDialogu> OdgovoriImenu(const QString& Tipke, bool Shrani = true)
    {
        auto Videno = std::make_shared<TImeVDialogu>();
        AnswerModal([Videno, Tipke, Shrani](ui::TForm& Form) {
            auto& Okno = dynamic_cast<shell::TNastavitve&>(Form);
            *Videno = {Okno.NaslovNastavitev->Caption(), Okno.Label31->Caption(), Okno.VnosIskanje->Text(),
                       Okno.VnosIskanje->MaxLength()};
            Okno.VnosIskanje->SetText(QString());
            testing::TypeKeys(*Okno.VnosIskanje, Tipke);
            Click(Shrani ? *Okno.GumbYES : *Okno.GumbNO);
        });
        return Videno;
    }
    // Table Miza's row as "naziv|status|cena".
    Rows Miza(int Miza) { return Select("select naziv, status, cena from mizenazivi where stevilka = '" + std::to_string(Miza) + "'"); }
    // The items window's rows as its grid shows them, "Artikel|Količina".
    static Rows Seznam(const TSeznamMize& S)
    {
        Rows Vrstice;
        const ui::TGridDataSource& Vir = *S.DBAdvGrid1->DataSource();
        for (int R = 1; R <= Vir.RecordCount(); ++R)
            Vrstice.push_back((Vir.DisplayText(R, "opis1") + "|" + Vir.DisplayText(R, "kolicina")).toStdString());
        return Vrstice;
    }
    // Opens the chosen table's items window with "POGLED" and runs Body in
    // it; the window is closed afterwards unless Body closed it.
    static void VPogledu(TMize& M, const std::function<void(TSeznamMize&)>& Body)
    {
        auto Odprto = std::make_shared<bool>(false);
        AnswerModal([Body, Odprto](ui::TForm& Form) {
            *Odprto = true;
            auto& S = dynamic_cast<TSeznamMize&>(Form);
            Body(S);
            if (S.Modal() && S.ModalResult() == ui::mrNone) S.Close();
        });
        Click(*M.GumbIsci);
        EXPECT_TRUE(*Odprto) << "the items window did not open";
    }
    // The next error box's message, answered with its OK key.
    static std::shared_ptr<QString> OdgovoriNapaki()
    {
        auto Napaka = std::make_shared<QString>();
        AnswerModal([Napaka](ui::TForm& Okno) {
            auto* Sporocilo = Okno.findChild<QLabel*>(QStringLiteral("Message"));
            *Napaka = Sporocilo != nullptr ? Sporocilo->text() : QStringLiteral("?");
            Click(*Okno.findChild<ui::TTouchButton*>(QStringLiteral("GumbOK")));
        });
        return Napaka;
    }
    Rows Racun() { return Vrstice({"sifra", "kolicina", "pc"}); }
    std::string Cena(const std::string& Miza)
    {
        return Select("select cena from mizenazivi where stevilka = '" + Miza + "'").at(0);
    }
    // Every visible control of M lies on a screen of Width x Height and
    // inside its parent.
    static void NaZaslonu(ui::TForm& M, int Width, int Height, int Najmanj = 40)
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
        EXPECT_GT(Kontrol, Najmanj);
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

        // Without a chosen table none of the three buttons does anything
        // (an items window would be a modal left unanswered).
        Click(*M.GumbKartica);
        Click(*M.GumbUredi);
        Click(*M.GumbIsci);
        EXPECT_EQ(M.ModalResult(), ui::mrNone);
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
        // The naming mode: every room, the switched-off table.
        Click(*M.GumbInfo);
        NaZaslonu(M, 1920, 1080);
        testing::ExpectNotBlank(testing::Grab(M, "mize_poimenovanje_1920x1080"), QSize(1920, 1080));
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
        if (Z.Sirina == 1280) {
            M->GumbInfoClick();
            NaZaslonu(*M, Z.Sirina, Z.Visina);
            testing::ExpectNotBlank(testing::Grab(*M, "mize_poimenovanje_1280x1024"), QSize(Z.Sirina, Z.Visina));
        }
        delete M;
    }
}

// The naming mode on a bill with lines (every table in use shows): the
// switch, the rooms renamed, tables named, switched on and off, and what a
// cancelled dialog, a table in use with something open and no chosen table
// change: nothing.
TEST_F(MizeTest, TheNamingModeNamesRoomsAndTablesAndSwitchesThem)
{
    Zacni("Zavihek1=Notri;Zavihek2=Bar;Kuhinja=0", {"Stevilka=7;Sifra=A1;Kolicina=2;Pc=1.5"},
          testing::NaziviMiz({{7, "Cena=3"}, {12, "Naziv=Okno"}, {40, "Naziv=NEAKTIVNA;Status=0"}}));
    VpisiVrstico("A1");
    const auto Barva = [](const ui::TTouchButton& G) { return G.Color(); };
    const Rows Nazivi = Select("select stevilka, naziv, status, cena from mizenazivi");
    NaMapi([&](TMize& M) {
        M.PokaziProstor(2);
        EXPECT_FALSE(M.Gumb[0][3]->isVisibleTo(&M));
        M.PokaziProstor(1);

        // On: the info button green, the foot's captions, every room, and
        // the switched-off tables in dark grey.
        Click(*M.GumbInfo);
        EXPECT_TRUE(M.DefinicijaMiz->Checked());
        EXPECT_EQ(Barva(*M.GumbInfo), os::TColor(0x00008000));
        EXPECT_EQ(M.GumbInfo->ColorTo(), os::TColor(0x0000FF01));
        EXPECT_EQ(M.GumbInfo->Caption(), "");
        EXPECT_EQ(M.GumbInfo->Hint(), "");
        EXPECT_EQ((std::vector<QString>{M.GumbKartica->Caption(), M.GumbUredi->Caption(), M.GumbIsci->Caption()}),
                  (std::vector<QString>{"IME MIZE", "VKLOP", "IZKLOP"}));
        for (ui::TTouchButton* Prostor : M.GumbProstor) EXPECT_TRUE(Prostor->isVisibleTo(&M));
        EXPECT_EQ(Mize(M).size(), 36u);

        // No table chosen: the three buttons change nothing and ask
        // nothing.
        for (ui::TTouchButton* Gumb : {M.GumbKartica, M.GumbUredi, M.GumbIsci}) Click(*Gumb);
        EXPECT_EQ(Select("select stevilka, naziv, status, cena from mizenazivi"), Nazivi);

        // Another room's button shows it, with table 40 switched off.
        Click(*M.GumbProstor[1]);
        EXPECT_EQ(M.IzbraniProstor->Text(), "PROSTOR2");
        EXPECT_TRUE(M.Gumb[0][3]->isVisibleTo(&M));
        EXPECT_EQ(M.Gumb[0][3]->Caption(), "NEAKTIVNA");
        EXPECT_EQ(Barva(*M.Gumb[0][3]), shell::BarvaTemnoSivaColor);

        // The shown room's button renames it: cancelled, nothing; saved,
        // the table, the main window's copy and the caption.
        for (const bool Shrani : {false, true}) {
            SCOPED_TRACE(Shrani);
            const auto Dialog = OdgovoriImenu("Terasa", Shrani);
            Click(*M.GumbProstor[1]);
            EXPECT_EQ(Dialog->Naslov, "POIMENOVANJE PROSTORA");
            EXPECT_EQ(Dialog->Napis, "Naziv prostora:");
            EXPECT_EQ(Dialog->Vnos, "Bar");
            const std::string Ime = Shrani ? "Terasa" : "Bar";
            EXPECT_EQ(Select("select zavihek2 from podatkimaticni"), Rows{Ime});
            EXPECT_EQ(Main->MaticniPodatki->FieldByName("Zavihek2")->AsString(), Ime);
            EXPECT_EQ(M.GumbProstor[1]->Caption().toStdString(), Ime);
        }
        EXPECT_EQ(M.IzbraniProstor->Text(), "PROSTOR2");

        // A switched-off table asks for no name; "VKLOP" names it by its
        // number.
        Click(*M.Gumb[0][3]);
        EXPECT_EQ(Barva(*M.Gumb[0][3]), shell::BarvaOranznaColor);
        Click(*M.GumbKartica);
        EXPECT_EQ(Miza(40), Rows{"NEAKTIVNA|0|0"});
        Click(*M.GumbUredi);
        EXPECT_EQ(Miza(40), Rows{"40|1|0"});
        EXPECT_EQ(M.Gumb[0][3]->Caption(), "40");

        // A table in use: an empty entry, at most 20 characters kept; a
        // cancelled dialog keeps the name. The previous table turns back.
        Click(*M.Gumb[0][4]);
        EXPECT_EQ(Barva(*M.Gumb[0][3]), shell::BarvaSvetloModraColor);
        const auto Dialog = OdgovoriImenu("Miza pri oknu na levi");
        Click(*M.GumbKartica);
        EXPECT_EQ(Dialog->Naslov, "POIMENOVANJE MIZE");
        EXPECT_EQ(Dialog->Napis, "Naziv mize:");
        EXPECT_EQ(Dialog->Vnos, "");
        EXPECT_EQ(Dialog->Najvec, 20);
        EXPECT_EQ(Miza(41), Rows{"Miza pri oknu na lev|1|0"});
        EXPECT_EQ(M.Gumb[0][4]->Caption(), "Miza pri oknu na lev");
        OdgovoriImenu("Drugo", false);
        Click(*M.GumbKartica);
        EXPECT_EQ(Miza(41), Rows{"Miza pri oknu na lev|1|0"});

        // "IZKLOP": refused while something is open on table 7; table 12
        // goes.
        Click(*M.GumbProstor[0]);
        Click(*M.Gumb[0][6]);
        Click(*M.GumbIsci);
        EXPECT_EQ(Miza(7), Rows{"7|1|3"});
        EXPECT_EQ(M.Gumb[0][6]->Caption(), "7\\n3,00");
        Click(*M.Gumb[1][2]);
        Click(*M.GumbIsci);
        EXPECT_EQ(Miza(12), Rows{"NEAKTIVNA|0|0"});
        EXPECT_EQ(M.Gumb[1][2]->Caption(), "NEAKTIVNA");
        EXPECT_EQ(testing::PendingAnswers(), 0);

        // Off: the normal captions, the named rooms only; table 12 is gone
        // from the map, 40 back under its number.
        Click(*M.GumbInfo);
        EXPECT_FALSE(M.DefinicijaMiz->Checked());
        EXPECT_EQ(Barva(*M.GumbInfo), os::TColor(0x005A5A5A));
        EXPECT_EQ((std::vector<QString>{M.GumbKartica->Caption(), M.GumbUredi->Caption(), M.GumbIsci->Caption()}),
                  (std::vector<QString>{"NA MIZO", QString::fromUtf8("RAČUN"), "POGLED"}));
        EXPECT_EQ((std::vector<bool>{M.GumbProstor[0]->isVisibleTo(&M), M.GumbProstor[1]->isVisibleTo(&M),
                                     M.GumbProstor[2]->isVisibleTo(&M), M.GumbProstor[3]->isVisibleTo(&M)}),
                  (std::vector<bool>{true, true, false, false}));
        EXPECT_FALSE(M.Gumb[1][2]->isVisibleTo(&M));
        Click(*M.GumbProstor[1]);
        EXPECT_EQ(Mize(M).at(3), "Gumb14:40:40");
        EXPECT_EQ(Mize(M).at(4), "Gumb15:41:Miza pri oknu na lev");
        EXPECT_EQ(M.GumbProstor[1]->Caption(), "Terasa");
    });
}

// The items window of table 7 (2 × Kava 1,50, 1 × Sok 3,00, beside a
// taken line): quantities up and down, a refused write, then "RAČUN",
// which also closes the map; an empty table's "RAČUN" closes both too.
TEST_F(MizeTest, TheItemsWindowChangesQuantitiesAndTakesTheTable)
{
    Zacni("Kuhinja=0",
          {"Stevilka=7;Sifra=A1;Opis1=Kava;Kolicina=2;Pc=1.5", "Stevilka=7;Sifra=A2;Opis1=Sok;Kolicina=1;Pc=3;Tip=G",
           "Stevilka=7;Sifra=OLD;Opis1=Staro;Kolicina=5;Pc=1;Status=1"},
          testing::NaziviMiz({{7, "Cena=6"}}));
    const auto Kolicine = [this] {
        return Select("select sifra, kolicina, status from mize where stevilka = '7'");
    };
    NaMapi([&](TMize& M) {
        Click(*M.Gumb[0][6]);
        VPogledu(M, [&](TSeznamMize& S) {
            EXPECT_FALSE(M.Timer1->Enabled());
            EXPECT_EQ(S.NaslovSeznama->Caption(), "MIZA POGLED");
            EXPECT_EQ(S.IzbranaMiza->Text(), "7");
            EXPECT_EQ(S.LabelUporabnik->Caption(), M.LabelUporabnik->Caption());
            EXPECT_TRUE(S.Timer1->Enabled());
            EXPECT_EQ(S.Timer1->Interval(), 1000);
            const ui::TDataGrid& G = *S.DBAdvGrid1;
            EXPECT_EQ(G.Columns(0)->Width(), 0);
            EXPECT_EQ(G.Columns(1)->Header(), "Artikel");
            EXPECT_EQ(G.Columns(2)->Header(), QString::fromUtf8("Količina"));
            EXPECT_EQ(G.Columns(2)->Alignment(), ui::taRightJustify);
            EXPECT_EQ(Seznam(S), (Rows{"Kava|2,00", "Sok|1,00"}));

            // Plus on Kava: 3 and 1,50 more on the table.
            Click(*S.GumbNov);
            EXPECT_EQ(Seznam(S), (Rows{"Kava|3,00", "Sok|1,00"}));
            EXPECT_EQ(Kolicine(), (Rows{"A1|3|0", "A2|1|0", "OLD|5|1"}));
            EXPECT_EQ(Cena("7"), "7,5");

            // Minus on Sok down to 0 keeps it listed; once more does
            // nothing.
            Click(*S.GumbVrsticaDol);
            for (int Krat = 0; Krat < 2; ++Krat) {
                SCOPED_TRACE(Krat);
                Click(*S.GumbUredi);
                EXPECT_EQ(Seznam(S), (Rows{"Kava|3,00", "Sok|0,00"}));
                EXPECT_EQ(Kolicine(), (Rows{"A1|3|0", "A2|0|0", "OLD|5|1"}));
                EXPECT_EQ(Cena("7"), "4,5");
            }

            // The table's amount refused: the line keeps its quantity, in
            // the table and in the list.
            rezezo::dataset::GlobalEngine().BeforeUpdateTrigger =
                [](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&,
                   rezezo::dataset::TREZEZODatabase&, const std::string& Ime, rezezo::dataset::TREZEZORecord&) {
                    if (QString::fromStdString(Ime).contains(QStringLiteral("mizenazivi"), Qt::CaseInsensitive))
                        throw std::runtime_error("Sprozilec zavrne mizenazivi");
                };
            const auto Napaka = OdgovoriNapaki();
            Click(*S.GumbNov);
            rezezo::dataset::GlobalEngine().BeforeUpdateTrigger = nullptr;
            EXPECT_TRUE(Napaka->contains("Sprozilec")) << Napaka->toStdString();
            EXPECT_EQ(Seznam(S), (Rows{"Kava|3,00", "Sok|0,00"}));
            EXPECT_EQ(Kolicine(), (Rows{"A1|3|0", "A2|0|0", "OLD|5|1"}));
            EXPECT_EQ(Cena("7"), "4,5");
            EXPECT_FALSE(Main->REZEZODatabase1->InTransaction());

            Click(*S.GumbVrsticaGor);
            EXPECT_EQ(S.Mize->FieldByName("sifra")->AsString(), "A1");
            Click(*S.GumbZapri);
        });
        // Back on the map: the amount after a blank, the map still open,
        // its clock running again.
        EXPECT_EQ(M.Gumb[0][6]->Caption(), "7 4,50");
        EXPECT_TRUE(M.Gumb[0][6]->isVisibleTo(&M));
        EXPECT_TRUE(M.Timer1->Enabled());
        EXPECT_EQ(M.ModalResult(), ui::mrNone);

        // "RAČUN" takes the lines above 0 and closes both windows; the
        // table's caption is its name alone.
        VPogledu(M, [&](TSeznamMize& S) {
            EXPECT_EQ(Seznam(S), (Rows{"Kava|3,00", "Sok|0,00"}));
            Click(*S.GumbKartica);
            EXPECT_NE(S.ModalResult(), ui::mrNone);
        });
        EXPECT_EQ(M.IzbranaMiza->Text(), "ZAPRI");
        EXPECT_EQ(M.Gumb[0][6]->Caption(), "7");
        EXPECT_NE(M.ModalResult(), ui::mrNone);
    });
    EXPECT_EQ(Racun(), Rows{"A1|3,00|1,50"});
    EXPECT_DOUBLE_EQ(Prodaja->ZnesekRacuna, 4.5);
    EXPECT_EQ(Main->LabelZnesekRacuna->Caption(), QString::fromUtf8("4,50 €"));
    EXPECT_EQ(Kolicine(), (Rows{"A1|3|1", "A2|0|1", "OLD|5|1"}));
    EXPECT_EQ(Cena("7"), "0");

    // An empty table: "RAČUN" adds nothing and still closes both.
    NaMapi([&](TMize& M) {
        Click(*M.Gumb[1][2]);
        VPogledu(M, [&](TSeznamMize& S) {
            EXPECT_TRUE(Seznam(S).empty());
            Click(*S.GumbKartica);
        });
        EXPECT_NE(M.ModalResult(), ui::mrNone);
    });
    EXPECT_EQ(Racun(), Rows{"A1|3,00|1,50"});
    EXPECT_DOUBLE_EQ(Prodaja->ZnesekRacuna, 4.5);

    // Its picture, on this screen and on a 1280 x 1024 one.
    AddRows("mize", {"Stevilka=8;Sifra=A1;Opis1=" + testing::V1250("Čaj z medom in limono") + ";Kolicina=12;Pc=1.5",
                     "Stevilka=8;Sifra=A2;Opis1=Sok;Kolicina=1234.5;Pc=3"});
    for (const QSize Zaslon : {QSize(1920, 1080), QSize(1280, 1024)}) {
        auto* S = ui::Create<TSeznamMize>(*Main, *Prodaja);
        S->IzbranaMiza->SetText("8");
        S->NaslovSeznama->SetCaption("MIZA POGLED");
        S->NapolniTabelo();
        S->Razporedi(Zaslon.width(), Zaslon.height());
        NaZaslonu(*S, Zaslon.width(), Zaslon.height(), 10);
        testing::ExpectNotBlank(
            testing::Grab(*S, QStringLiteral("seznam_mize_%1x%2").arg(Zaslon.width()).arg(Zaslon.height())), Zaslon);
        delete S;
    }
}

// Another till on the same data folder, a forked child that parks one
// line (1 × 2,50) on the table it is told, while this till's map or items
// window is up: a table it occupied is not switched off, also when it parks
// while the switching off holds the table; and "RAČUN" in the items window
// bills its line too.
TEST_F(MizeTest, AnotherTillsLinesAreNeitherHiddenNorLeftUnbilled)
{
    // Forked before this process opens any table, so that it shares no
    // open file or lock with the main window.
    const std::string Mapa = Folders().DataFolder;
    const std::string Zasebna = Program.path().string() + "/druga";
    std::filesystem::create_directories(Zasebna);
    testing::ChildProcess Druga([Mapa, Zasebna](testing::ChildProcess& Jaz) {
        try {
            rezezo::dataset::GlobalSession().SetPrivateDir(Zasebna);
            rezezo::dataset::GlobalSession().SetActive(true);
            rezezo::dataset::GlobalSession().AddTablePassword(shell::TablePassword);
            std::unique_ptr<testing::TBlagajnaBrezOkna> B;
            for (char Miza = Jaz.Listen(); Miza != '\0' && Miza != 'x'; Miza = Jaz.Listen()) {
                if (!B) B = std::make_unique<testing::TBlagajnaBrezOkna>(Mapa);
                B->NovRacun("MP", "1");
                B->Vrstica("P1", "Pivo", 1, 2.5);
                TRestaurantTables Parkiranje({*B->Baza, *B->Glava, *B->Pozicije, *B->Ukaz});
                const QString Stevilka = Miza == '7' ? "7" : QStringLiteral("1%1").arg(Miza);
                Jaz.Say(Parkiranje.DajNaMizo(Stevilka, 45292.5));
            }
        } catch (const std::exception& E) {
            std::fprintf(stderr, "till: %s\n", E.what());
            Jaz.Say('E');
        }
    });
    Zacni("Kuhinja=0", {"Stevilka=7;Sifra=A1;Opis1=Kava;Kolicina=2;Pc=1.5"}, testing::NaziviMiz({{7, "Cena=3"}}));
    VpisiVrstico("A2");
    const auto Odprte = [this](const std::string& Miza) {
        return Select("select sifra, kolicina from mize where status = 0 and stevilka = '" + Miza + "'");
    };
    NaMapi([&](TMize& M) {
        Click(*M.GumbInfo);
        // Table 12, empty when the map showed it, occupied meanwhile.
        Click(*M.Gumb[1][2]);
        Druga.Tell('2');
        ASSERT_EQ(Druga.Hear(), '1');
        Click(*M.GumbIsci);
        EXPECT_EQ(Miza(12), Rows{"12|1|2,5"});
        EXPECT_EQ(Odprte("12"), Rows{"P1|1"});
        EXPECT_EQ(M.Gumb[1][2]->Caption(), "12");

        // Table 13: the other till parks while the switching off holds
        // the table; it waits, then finds the table off and parks nothing.
        Click(*M.Gumb[1][3]);
        bool Cakala = false;
        TRestaurantTables::PredIzklopom = [&] {
            Druga.Tell('3');
            Cakala = !Druga.AnswerWaiting(500);
        };
        Click(*M.GumbIsci);
        TRestaurantTables::PredIzklopom = nullptr;
        EXPECT_TRUE(Cakala);
        EXPECT_EQ(Druga.Hear(), '0');
        EXPECT_EQ(Miza(13), Rows{"NEAKTIVNA|0|0"});
        EXPECT_TRUE(Odprte("13").empty());

        // Table 7's items window lists Kava; the other till parks a beer
        // before "RAČUN": both reach the bill.
        Click(*M.GumbInfo);
        Click(*M.Gumb[0][6]);
        VPogledu(M, [&](TSeznamMize& S) {
            EXPECT_EQ(Seznam(S), Rows{"Kava|2,00"});
            Druga.Tell('7');
            EXPECT_EQ(Druga.Hear(), '1');
            Click(*S.GumbKartica);
        });
        EXPECT_NE(M.ModalResult(), ui::mrNone);
    });
    Druga.Tell('x');
    EXPECT_EQ(Druga.Join(), 0);
    EXPECT_EQ(Racun(), (Rows{"A2|1,00|3,00", "A1|2,00|1,50", "P1|1,00|2,50"}));
    EXPECT_TRUE(Odprte("7").empty());
    EXPECT_EQ(Cena("7"), "0");
}

}  // namespace
}  // namespace korvex::sales
