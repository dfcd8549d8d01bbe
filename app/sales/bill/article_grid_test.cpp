// The article-button grid on the started main window: its headings,
// subgroup pages and article pages from real rows, touched as a cashier
// touches them, pictures from real files, and the definition of a button
// through a back office that answers the article list.
#include "app/sales/bill/article_grid.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/sales/sales_screen_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/za_vzdrzevalce_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/palette.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::sales {
namespace {

using shell::TdZentavo;
using testing::AnswerModal;
using testing::Click;

// What the article list was asked and what it answers: a pick fills the
// main window's pick fields, as the list does.
struct TOdgovorSeznama {
    std::vector<std::string> Klici;
    bool Izberi = false;
    QString Sifra, Naziv, Slika, Barva;
};

class TZaledjeSeznama : public shell::TBackOfficeWindows {
public:
    explicit TZaledjeSeznama(std::shared_ptr<TOdgovorSeznama> Odgovor) : Odgovor_(std::move(Odgovor)) {}
    void SeznamArtiklov(TdZentavo& Main, const shell::TIzbiraArtikla* Izbira) override
    {
        Odgovor_->Klici.push_back(Izbira ? (Izbira->VnosMode + "|" + Izbira->Naslov + "|" +
                                            QString::number(Izbira->Cetrtine))
                                               .toStdString()
                                         : "null");
        if (!Odgovor_->Izberi) return;
        Main.SifraIzbranegaGumba->SetText(Odgovor_->Sifra);
        Main.NazivIzbranegaGumba->SetText(Odgovor_->Naziv);
        Main.SlikaIzbranegaGumba->SetText(Odgovor_->Slika);
        Main.BarvaIzbranegaGumba->SetText(Odgovor_->Barva);
    }

private:
    std::shared_ptr<TOdgovorSeznama> Odgovor_;
};

class ArticleGridTest : public testing::SalesScreenTest {
protected:
    void SetUp() override
    {
        SalesScreenTest::SetUp();
        // The arrows 48 pixels wide, an article's picture 20.
        std::filesystem::create_directories(Program.path() / "Slike");
        for (const char* Smer : {"levo", "desno", "gor", "dol"})
            Slika((Program.path() / "Slike" / (std::string("Zentavo_ikona_puscica_") + Smer + "_48x48.png")).string(),
                  48);
        Slika(Data.file("kava.png"), 20);
    }
    static void Slika(const std::string& Pot, int Velikost)
    {
        QImage Slika(Velikost, Velikost, QImage::Format_RGB32);
        Slika.fill(Qt::red);
        ASSERT_TRUE(Slika.save(QString::fromStdString(Pot)));
    }
    void Ukaz(const std::string& Besedilo)
    {
        Main->Ukaz->Close();
        Main->Ukaz->SQL().Clear();
        Main->Ukaz->SQL().Add(Besedilo);
        Main->Ukaz->ExecSQL();
    }
    static std::string Tipka(const std::string& Kljuc, const std::string& Sifra, const std::string& Opis,
                             const std::string& Slika = "", const std::string& Barva = "$00112233")
    {
        return "Tipka=" + Kljuc + ";Sifra=" + Sifra + ";Opis1=" + Opis + ";Slika=" + Slika + ";Barva=" + Barva;
    }
    // Main groups G1 .. and Podskupin subgroups S1 .. of G1, captions P1 ..
    void Skupine(int Glavnih, int Podskupin)
    {
        Ukaz("delete from blagovneskupine");
        std::vector<std::string> Vrstice;
        for (int N = 1; N <= Glavnih; ++N)
            Vrstice.push_back("Sifra=G" + std::to_string(N) + ";Opis1=Glavna" + std::to_string(N) +
                              ";Tip=Glavna;Mesto=" + std::to_string(N));
        for (int N = 1; N <= Podskupin; ++N)
            Vrstice.push_back("Sifra=S" + std::to_string(N) + ";Opis1=P" + std::to_string(N) +
                              ";Tip=Podskupina;Nadrejena=G1;Barva=$00112233;Mesto=" + std::to_string(N));
        AddRows("blagovneskupine", Vrstice);
    }
    // Started and shown: only a shown window takes touches.
    void Zacni(std::unique_ptr<shell::TBackOfficeWindows> Zaledje = nullptr)
    {
        ZacniProdajo("POSDisplay=Brez", {}, std::move(Zaledje));
        Main->Show();
    }
    void Napolni()
    {
        Prodaja->NapolniPrvoVrsto(*Main);
        Prodaja->NapolniPrviStolpec(*Main);
    }
    // The subgroup column's rows in use: caption and Tag, "-" for a blank
    // button, an arrow by its word ("*" when its picture shows).
    std::string Stolpec()
    {
        std::string Besedilo;
        for (int Vrstica = 0; Vrstica < Main->StVrsticGumbov; ++Vrstica) {
            ui::TTouchButton& Gumb = *Main->GumbSkupine[std::size_t(Vrstica)];
            if (Gumb.Hint() == "DOL" || Gumb.Hint() == "GOR")
                Besedilo += Gumb.Hint().toStdString() + (Gumb.Picture().Empty() ? "" : "*");
            else
                Besedilo += (Gumb.Caption().isEmpty() ? std::string("-") : Gumb.Caption().toStdString()) + ":" +
                            std::to_string(Gumb.Tag());
            Besedilo += " ";
        }
        return Besedilo;
    }
    // The visible article buttons, "position=caption" or the arrow word.
    std::string Stran() const
    {
        std::string Besedilo;
        for (const auto& Stolpec : Main->Gumb)
            for (ui::TTouchButton* Gumb : Stolpec)
                if (Gumb->Visible())
                    Besedilo += std::to_string(Gumb->Tag()) + "=" +
                                (Gumb->Caption().isEmpty() ? Gumb->Hint() : Gumb->Caption()).toStdString() + " ";
        return Besedilo;
    }
    ui::TTouchButton& G(int Mesto) { return *Main->Gumb[std::size_t(Mesto / 10 - 1)][std::size_t(Mesto % 10 - 1)]; }
    // Answers the next notice as a cashier: yes to a question, continue
    // to a notice; keeps "caption|line 1|line 2".
    void Obvestilo(QStringList& Videno)
    {
        AnswerModal([&Videno](ui::TForm& Form) {
            auto& N = dynamic_cast<shell::TObvestilo&>(Form);
            Videno << N.NaslovSporocila->Caption() + "|" + N.PrvaVrstica->Caption() + "|" + N.DrugaVrstica->Caption();
            Click(N.GumbNadaljuj->Visible() ? *N.GumbNadaljuj : *N.GumbYES);
        });
    }
};

TEST_F(ArticleGridTest, SubgroupPagesHeadingsAndBlankGroups)
{
    Zacni();
    // No main group, and a subgroup whose parent is empty: nothing shows
    // under the blank headings.
    Ukaz("delete from blagovneskupine");
    const std::string Sirota = "Sifra=X;Opis1=Sirota;Tip=Podskupina;Nadrejena=;Mesto=1";
    AddRows("blagovneskupine", {Sirota});
    Napolni();
    for (ui::TTouchButton* Naslovni : Main->GumbNaslovni) {
        EXPECT_EQ(Naslovni->Caption(), "");
        EXPECT_EQ(Naslovni->Hint(), "");
    }
    EXPECT_EQ(Stolpec(), "-:1 -:2 -:3 -:4 -:5 -:6 -:7 -:8 -:9 ");
    for (ui::TTouchButton* Gumb : Main->GumbSkupine) EXPECT_EQ(Gumb->Color(), shell::BarvaTemnoSivaColor);
    // Two main groups: the blank fourth heading shows no subgroup either.
    Skupine(2, 0);
    AddRows("blagovneskupine", {Sirota});
    Napolni();
    EXPECT_EQ(Main->GumbNaslovni[1]->Caption(), "Glavna2");
    EXPECT_EQ(Main->GumbNaslovni[2]->Caption(), "");
    Click(*Main->GumbNaslovni[3]);
    EXPECT_EQ(Stolpec(), "-:1 -:2 -:3 -:4 -:5 -:6 -:7 -:8 -:9 ");
    EXPECT_EQ(Main->GumbNaslovni[3]->Color(), shell::BarvaTemnoSivaColor);
    EXPECT_EQ(Main->GumbNaslovni[0]->Color(), shell::BarvaSivaColor);

    struct TPrimer {
        int R, N;
        std::vector<std::string> Strani;  // each reached through "DOL"
        int Izbrana;                      // the subgroup chosen on the last
    };
    const TPrimer Primeri[] = {
        {9, 9, {"P1:1 P2:2 P3:3 P4:4 P5:5 P6:6 P7:7 P8:8 P9:9 "}, 1},
        {9, 10, {"P1:1 P2:2 P3:3 P4:4 P5:5 P6:6 P7:7 P8:8 DOL* ", "GOR* P9:9 P10:10 -:11 -:12 -:13 -:14 -:15 -:16 "}, 9},
        {8, 8, {"P1:1 P2:2 P3:3 P4:4 P5:5 P6:6 P7:7 P8:8 "}, 1},
        {8, 9, {"P1:1 P2:2 P3:3 P4:4 P5:5 P6:6 P7:7 DOL* ", "GOR* P8:8 P9:9 -:10 -:11 -:12 -:13 -:14 "}, 8},
        {9, 16,
         {"P1:1 P2:2 P3:3 P4:4 P5:5 P6:6 P7:7 P8:8 DOL* ", "GOR* P9:9 P10:10 P11:11 P12:12 P13:13 P14:14 P15:15 P16:16 "},
         9},
        {9, 17,
         {"P1:1 P2:2 P3:3 P4:4 P5:5 P6:6 P7:7 P8:8 DOL* ", "GOR* P9:9 P10:10 P11:11 P12:12 P13:13 P14:14 P15:15 DOL* ",
          "GOR* P16:16 P17:17 -:18 -:19 -:20 -:21 -:22 -:23 "},
         16},
    };
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE("R " + std::to_string(P.R) + ", " + std::to_string(P.N) + " subgroups");
        Main->StVrsticGumbov = P.R;
        Skupine(1, P.N);
        Main->StranPodskupin->SetIntValue(1);
        Prodaja->TrenutnaSkupina = 1;
        Napolni();
        for (std::size_t Stran = 0; Stran < P.Strani.size(); ++Stran) {
            if (Stran > 0) Click(*Main->GumbSkupine[std::size_t(P.R - 1)]);
            EXPECT_EQ(Stolpec(), P.Strani[Stran]) << "page " << Stran + 1;
        }
        // The page's first subgroup is chosen.
        EXPECT_EQ(Prodaja->TrenutnaPodskupina, P.Izbrana);
    }

    // Heading 2 chosen on page 2 of heading 1 opens on page 2; "GOR" goes
    // back to page 1.
    Main->StVrsticGumbov = 9;
    Skupine(2, 10);
    // A colour that does not convert paints the default colour; the others
    // theirs.
    AddRows("blagovneskupine", {"Sifra=T1;Opis1=D1;Tip=Podskupina;Nadrejena=G2;Mesto=1;Barva=$00112233",
                                "Sifra=T2;Opis1=D2;Tip=Podskupina;Nadrejena=G2;Mesto=2;Barva=zelena",
                                "Sifra=T9;Opis1=D9;Tip=Podskupina;Nadrejena=G2;Mesto=9"});
    Main->StranPodskupin->SetIntValue(1);
    Prodaja->TrenutnaSkupina = 1;
    Napolni();
    Click(*Main->GumbSkupine[8]);
    EXPECT_EQ(Main->StranPodskupin->IntValue(), 2);
    Click(*Main->GumbNaslovni[1]);
    EXPECT_EQ(Main->GumbNaslovni[1]->Caption(), "Glavna2");
    EXPECT_EQ(Main->GumbNaslovni[1]->Color(), shell::BarvaTemnoSivaColor);
    EXPECT_EQ(Stolpec(), "GOR* -:9 -:10 -:11 -:12 -:13 -:14 -:15 -:16 ");
    Click(*Main->GumbSkupine[0]);
    EXPECT_EQ(Stolpec(), "D1:1 D2:2 D9:3 -:4 -:5 -:6 -:7 -:8 -:9 ");
    EXPECT_EQ(Main->GumbSkupine[0]->Color(), os::TColor(0x00112233));
    EXPECT_EQ(Main->GumbSkupine[1]->Color(), os::TColor(0x00FFAE1F));
    EXPECT_EQ(Prodaja->TrenutnaSkupina, 2);
    EXPECT_EQ(Prodaja->TrenutnaPodskupina, 1);
}

TEST_F(ArticleGridTest, ArticlePagesArrowsPicturesAndTouches)
{
    Zacni();
    DodajArtikel("A1", "Kava", 1.5);
    DodajArtikel("A2", "Čaj", 2);
    Skupine(1, 2);
    const std::string Kava = Data.file("kava.png");
    AddRows("tipkovnicaartiklov",
            {Tipka("101111", "A1", "Kava", Kava), Tipka("101112", "A2", "Caj"), Tipka("101113", "A1", "Prva"),
             Tipka("101113", "A1", "Druga"), Tipka("101114", "A1", "Brez", Data.file("ni.png")),
             Tipka("101115", "A1", "Zelena", "", "zelena"), Tipka("101116", "A1", "Rumena", "", "clYellow"),
             Tipka("101117", "", "Prazna"), Tipka("1011A1", "A1", "Tuja"), Tipka("10111", "A1", "Kratka"),
             Tipka("101212", "A2", "Druga stran"), Tipka("102111", "A2", "Podskupina 2")});
    Napolni();
    // Row 8 of column 4 is empty: no next-page arrow although page 2 holds
    // a button.
    EXPECT_EQ(Stran(), "11=Kava 12=Caj 13=Druga 14=Brez 15=Zelena 16=Rumena ");
    EXPECT_EQ(G(11).Picture().Image().width(), 20);
    EXPECT_TRUE(G(14).Picture().Empty());
    EXPECT_EQ(G(15).Color(), os::TColor(0x00FFAE1F));
    EXPECT_EQ(G(16).Color(), os::clYellow);
    EXPECT_EQ(G(12).Color(), os::TColor(0x00112233));

    AddRows("tipkovnicaartiklov", {Tipka("101148", "A2", "Zadnja")});
    Click(*Main->GumbSkupine[0]);
    EXPECT_EQ(Stran(), "11=Kava 12=Caj 13=Druga 14=Brez 15=Zelena 16=Rumena 48=Zadnja 49=DESNO ");
    EXPECT_EQ(G(49).Picture().Image().width(), 48);
    EXPECT_EQ(G(49).Caption(), "");

    // The arrows page and add no line.
    Click(G(49));
    EXPECT_TRUE(Vrstice({"sifra"}).empty());
    EXPECT_EQ(Main->StranArtiklov->IntValue(), 2);
    EXPECT_EQ(Stran(), "11=LEVO 12=Druga stran ");
    EXPECT_EQ(G(11).Picture().Image().width(), 48);
    Click(G(11));
    EXPECT_TRUE(Vrstice({"sifra"}).empty());
    EXPECT_EQ(Main->StranArtiklov->IntValue(), 1);
    EXPECT_EQ(G(11).Picture().Image().width(), 20);
    // A picture changed on disk shows changed; a removed one not at all.
    Slika(Kava, 30);
    Click(*Main->GumbSkupine[0]);
    EXPECT_EQ(G(11).Picture().Image().width(), 30);
    std::filesystem::remove(Kava);
    Click(*Main->GumbSkupine[0]);
    EXPECT_TRUE(G(11).Picture().Empty());

    // An article button adds one line of its article; the code panel
    // closes and the bill grid reaches down to Gumb48.
    Click(*Main->Gumbisci);
    ASSERT_TRUE(Main->AdvPanel14->Visible());
    Click(G(12));
    EXPECT_EQ(Vrstice({"sifra"}), std::vector<std::string>{"A2"});
    EXPECT_FALSE(Main->AdvPanel14->Visible());
    EXPECT_EQ(Main->DBAdvGrid1->Top() + Main->DBAdvGrid1->Height(), G(48).Top() + G(48).Height());

    // A subgroup touch starts its first page and moves the marker.
    Click(G(49));
    ASSERT_EQ(Main->StranArtiklov->IntValue(), 2);
    Click(*Main->GumbSkupine[1]);
    EXPECT_EQ(Main->StranArtiklov->IntValue(), 1);
    EXPECT_EQ(Prodaja->TrenutnaPodskupina, 2);
    EXPECT_EQ(Main->GumbMarker->Top(), Main->GumbSkupine[1]->Top());
    EXPECT_EQ(Main->GumbMarker->Tag(), 2);
    EXPECT_EQ(Stran(), "11=Podskupina 2 ");
    // The marker chooses the subgroup it marks.
    Click(G(11));
    Click(*Main->GumbMarker);
    EXPECT_EQ(Prodaja->TrenutnaPodskupina, 2);
    EXPECT_EQ(Vrstice({"sifra"}), (std::vector<std::string>{"A2", "A2"}));
}

TEST_F(ArticleGridTest, AfterTheResetOfALargeSubgroupEveryArticleIsReached)
{
    Zacni();
    ASSERT_EQ(Main->StVrsticGumbov, 9);
    Skupine(1, 1);
    std::vector<std::string> Artikli;
    for (int N = 1; N <= 320; ++N) {
        char Sifra[8];
        std::snprintf(Sifra, sizeof Sifra, "%03d", N);
        Artikli.push_back(std::string("Sifra=") + Sifra + ";Kratko=K" + Sifra + ";Opis1=K" + Sifra +
                          ";Skupina=G1;PodSkupina=S1;Status=B;GumbBlagajne=1");
    }
    AddRows("artikli", Artikli);
    QStringList Videno;
    Obvestilo(Videno);
    Obvestilo(Videno);
    ui::Create<shell::TZaVzdrzevalce>(*Main)->ResetirajGumbe();
    ASSERT_EQ(Videno.size(), 2);

    std::set<QString> Dosezeni;
    int Strani = 1;
    for (;; ++Strani) {
        int Na = 0;
        for (const auto& Stolpec : Main->Gumb)
            for (ui::TTouchButton* Gumb : Stolpec)
                if (Gumb->Visible() && Gumb->Hint() != "LEVO" && Gumb->Hint() != "DESNO") {
                    Dosezeni.insert(Gumb->Hint());
                    ++Na;
                }
        if (!G(49).Visible()) {
            EXPECT_EQ(Na, 13);
            break;
        }
        ASSERT_LT(Strani, 12);
        Click(G(49));
    }
    EXPECT_EQ(Strani, 10);
    EXPECT_EQ(Dosezeni.size(), 320u);
    EXPECT_EQ(*Dosezeni.begin(), "001");
    EXPECT_EQ(*Dosezeni.rbegin(), "320");
}

TEST_F(ArticleGridTest, DefiningAButtonAndTheArticleList)
{
    auto Odgovor = std::make_shared<TOdgovorSeznama>();
    Zacni(std::make_unique<TZaledjeSeznama>(Odgovor));
    DodajArtikel("A7", "Sok", 3);
    Skupine(1, 3);
    AddRows("tipkovnicaartiklov", {Tipka("101211", "A7", "Druga")});
    Napolni();
    const auto Tipke = [this] { return Select("select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov"); };
    const auto Prej = Tipke();

    // Without the right: the notice, and nothing changes.
    Ukaz("update uporabniki set brisanje = false");
    Main->Uporabniki->Close();
    Main->Uporabniki->Open();
    QStringList Videno;
    Obvestilo(Videno);
    Click(*Main->GumbInfo);
    EXPECT_EQ(Videno, QStringList{"OBVESTILO|Uporabnik nima dostopa do|spreminjanja gumbov Zentavo!"});
    EXPECT_FALSE(Main->DefinicijaGumbov->Checked());
    EXPECT_EQ(Main->GumbInfo->Caption(), "INFO");

    Ukaz("update uporabniki set brisanje = true");
    Main->Uporabniki->Close();
    Main->Uporabniki->Open();
    Click(*Main->GumbInfo);
    ASSERT_TRUE(Main->DefinicijaGumbov->Checked());
    EXPECT_EQ(Main->GumbInfo->Color(), os::TColor(0x00008000));
    EXPECT_EQ(Main->GumbInfo->ColorTo(), os::TColor(0x0000FF01));
    EXPECT_EQ(Main->GumbInfo->Caption(), "");
    int Vidnih = 0;
    for (const auto& Stolpec : Main->Gumb)
        for (ui::TTouchButton* Gumb : Stolpec) Vidnih += Gumb->Visible() ? 1 : 0;
    EXPECT_EQ(Vidnih, 36);

    // The next-page slot is reserved: refused without asking the list.
    Click(G(49));
    EXPECT_TRUE(Odgovor->Klici.empty());
    // Closed without a pick: nothing changes.
    Click(G(23));
    EXPECT_EQ(Odgovor->Klici, std::vector<std::string>{"DOLOCANJEGUMBOV|IZBIRA ARTIKLA GUMBA|2"});
    EXPECT_EQ(Tipke(), Prej);
    EXPECT_EQ(G(23).Hint(), "");
    EXPECT_TRUE(Main->Timer1->Enabled());

    // A pick writes one row under the button's key and paints it.
    Odgovor->Izberi = true;
    Odgovor->Sifra = "A7";
    Odgovor->Naziv = "Sok";
    Odgovor->Slika = QString::fromStdString(Data.file("kava.png"));
    Odgovor->Barva = "clYellow";
    Click(G(23));
    auto Vrstice = Tipke();
    EXPECT_EQ(Vrstice, (std::vector<std::string>{"101211|A7|Druga||$00112233",
                                                 "101123|A7|Sok|" + Data.file("kava.png") + "|clYellow"}));
    EXPECT_EQ(G(23).Color(), os::clYellow);
    EXPECT_EQ(G(23).Caption(), "Sok");
    EXPECT_EQ(G(23).Hint(), "A7");
    EXPECT_TRUE(Main->DefinicijaGumbov->Checked());
    EXPECT_TRUE(this->Vrstice({"sifra"}).empty());
    // Defined again: the same row changes.
    Odgovor->Naziv = "Sok 2";
    Odgovor->Barva = "zelena";
    Click(G(23));
    EXPECT_EQ(Tipke(), (std::vector<std::string>{"101211|A7|Druga||$00112233",
                                                 "101123|A7|Sok 2|" + Data.file("kava.png") + "|zelena"}));
    EXPECT_EQ(G(23).Color(), os::TColor(0x00FFAE1F));

    // The mode off hides the buttons until a subgroup is chosen.
    Click(*Main->GumbInfo);
    EXPECT_FALSE(Main->DefinicijaGumbov->Checked());
    EXPECT_EQ(Main->GumbInfo->Color(), os::TColor(0x005A5A5A));
    EXPECT_EQ(Stran(), "");
    Click(*Main->GumbSkupine[0]);
    EXPECT_EQ(Stran(), "23=Sok 2 ");

    // "ART": a pick adds one line; without one nothing; the hint returns.
    Odgovor->Klici.clear();
    Click(*Main->GumbArtikli);
    EXPECT_EQ(this->Vrstice({"sifra"}), std::vector<std::string>{"A7"});
    EXPECT_EQ(Main->GumbArtikli->Hint(), "SeznamArtiklov");
    EXPECT_EQ(Main->GumbArtikli->Caption(), "ART");
    Odgovor->Izberi = false;
    Click(*Main->GumbArtikli);
    EXPECT_EQ(this->Vrstice({"sifra"}), std::vector<std::string>{"A7"});
    EXPECT_EQ(Odgovor->Klici, (std::vector<std::string>{"||1", "||1"}));
    EXPECT_EQ(Main->GumbArtikli->Hint(), "SeznamArtiklov");
}

}  // namespace
}  // namespace korvex::sales
