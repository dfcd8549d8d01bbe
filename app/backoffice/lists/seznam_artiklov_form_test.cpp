// The article list and its entry window over a started main window with the
// back office's operations installed, on artikli, pozicije, sestavnice and
// tipkovnicaartiklov of the program's own schema; every stored row is read
// back with a fresh query.
#include "app/backoffice/lists/seznam_artiklov_form.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"
#include "app/backoffice/lists/izbira_slike_form.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/backoffice/lists/vnos_artikla_form.h"
#include "app/backoffice/lists/vnos_drugi_podatki_artikla_form.h"
#include "app/backoffice/lists/vnos_sestave_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/settings/nastavitve_meni_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

using testing::AnswerModal;
using testing::Click;
using testing::Cp;
using testing::IzberiMoznost;
using testing::KlikniVrstico;
using testing::OdgovoriNapaki;
using testing::OdgovoriObvestilu;
using testing::Pritisni;
using testing::Vrstice;
using testing::WaitUntil;

// The columns a save writes, and one nutrition value it leaves alone.
const std::string StolpciArtikla =
    "select sifra, opis1, enota, ddv, pc, skupina, podskupina, status, kratko, slika, barva, ean, gumbblagajne, "
    "lastnacena, kuhinja, gostinec, proteini from artikli where sifra = '";

// Adds to the list's fixture the reading back of one stored article and a short way to answer the
// entry window.
class ArtikliTest : public testing::SeznamArtiklovTest {
protected:
    // The select ends inside an open quote, which the code and the closing quote complete.
    std::string Artikel(const std::string& Sifra) { return testing::EnaVrstica(Select(StolpciArtikla + Sifra + "'"), Sifra); }
    // The parameter type names the expected window, so the tests can pass a bare lambda; for other
    // windows they wrap it in std::function themselves.
    void Vnesi(ui::TTouchButton& Gumb, const std::function<void(TVnosArtikla&)>& Odgovor)
    {
        testing::OdgovoriOknu(Gumb, Odgovor);
    }
};

// Calls the entry window's helpers directly, without showing it.
TEST_F(ArtikliTest, FreeCodesAndGroupLookups)
{
    Zacni({});
    // Never shown, so no close frees it; the pointer does.
    std::unique_ptr<TVnosArtikla> Vnos(ui::Create<TVnosArtikla>(*Main, nullptr));
    struct TPrimer {
        std::vector<std::string> Sifre;
        const char* Prosta;
    };
    // The highest by number, not by text.
    const TPrimer Primeri[] = {{{}, "1"}, {{"7", "12", "100"}, "101"}, {{"99", "100", "9"}, "101"}};
    // Each case starts from an empty table. Taken as text, "7" would be the highest of 7, 12 and
    // 100 and "99" of the last three codes, giving 8 and 100 instead of 101.
    for (const TPrimer& Primer : Primeri) {
        Main->Ukaz->Close();
        Main->Ukaz->SQL().Clear();
        Main->Ukaz->SQL().Add("delete from artikli");
        Main->Ukaz->ExecSQL();
        for (const std::string& Sifra : Primer.Sifre) AddRows("artikli", {"Sifra=" + Sifra});
        EXPECT_EQ(Vnos->ProstaSifra(), Primer.Prosta) << Primer.Sifre.size();
    }
    // Names by code, codes by name: a subgroup is found among all groups.
    EXPECT_EQ(Vnos->ImeBlagovneSkupine("G1"), "Pijače");
    EXPECT_EQ(Vnos->ImeBlagovneSkupine("P3"), "Juhe");
    // A blank code and an unknown one both give an empty name, not an error.
    EXPECT_EQ(Vnos->ImeBlagovneSkupine(" "), "");
    EXPECT_EQ(Vnos->ImeBlagovneSkupine("G9"), "");
    EXPECT_EQ(Vnos->SifraBlagovneSkupine("Vroče"), "P1");
    EXPECT_EQ(Vnos->SifraBlagovneSkupine("Hrana"), "G2");
    // Case counts when looking up a name, and an empty name finds no code.
    EXPECT_EQ(Vnos->SifraBlagovneSkupine("hrana"), "");
    EXPECT_EQ(Vnos->SifraBlagovneSkupine(""), "");
}

// The cases share one open list and run in order, each starting from the rows and the current
// record the one before left. Moving a case changes what the later ones must expect.
TEST_F(ArtikliTest, SavingStoresWhatTheWindowShowsAndBringsTheListInLine)
{
    // Kava's picture exists, Sok's does not.
    const std::string Slika = Program.file("kava.png");
    // A real image file, so that loading it into the preview can be told from skipping a missing
    // one.
    QImage Vzorec(40, 30, QImage::Format_RGB32);
    Vzorec.fill(Qt::red);
    ASSERT_TRUE(Vzorec.save(QString::fromStdString(Slika)));
    // Sok's rate 8.5, Voda's status X and her kind with a capital letter match none of the entry
    // window's choices, which is what their cases are about. Kava has three till buttons and two
    // components, the latter given against the order of their names.
    Zacni({{"artikli",
            {"Sifra=5;Opis1=Kava;Enota=kos;Pc=1.2;LastnaCena=0.4;DDV=22;Status=B;Gostinec=" + Cp("pijača") +
                 ";Kratko=Kava;Slika=" + Slika + ";Barva=$00AC0072;Skupina=G1;PodSkupina=P1;GumbBlagajne=1;"
                 "Kuhinja=1;Proteini=1.5",
             "Sifra=7;Opis1=Sok;Pc=2;DDV=8.5;Status=S;Gostinec=hrana;Kratko=Sok;Slika=/ni/je.png;Barva=$00878787",
             "Sifra=12;Opis1=Voda;Pc=1;DDV=22;Status=X;Gostinec=" + Cp("Pijača") + ";Barva=$00FFAE1F"}},
           {"tipkovnicaartiklov",
            {"Tipka=1101;Sifra=5;Barva=$00AC0072", "Tipka=1102;Sifra=5;Barva=$00AC0072",
             "Tipka=2101;Sifra=5;Barva=$00AC0072", "Tipka=1103;Sifra=7;Barva=$00878787"}},
           {"sestavnice", {"Sifra=5;SifraMateriala=12;Kolicina=1", "Sifra=5;SifraMateriala=7;Kolicina=2"}}});
    TSeznamArtiklov& Okno = Seznam();
    // The prices with the list's two decimals; the stored rows below read 1,2 and 2.
    EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "pc"), (QStringList{"1,20", "2,00", "1,00"}));
    // Ordered by key, so the comparison at the end doesn't hang on storage order.
    const auto Tipke = [this] {
        return Select("select tipka, sifra, barva from tipkovnicaartiklov order by tipka");
    };
    // Kava as stored after her recolouring, hence $0000B977 and not the seeded $00AC0072. The
    // field after it is the empty ean. The cases using this row must come after or at the colour
    // change.
    const std::string Kava = "5|Kava|kos|22|1,2|G1|P1|B|Kava|" + Slika + "|$0000B977||True|0,4|True|pijača|1,5";

    // A case runs Priprava if there is one, clicks Gumb, lets Vnos work the opened window, then
    // compares the stored row of Sifra and both grid columns.
    struct TPrimer {
        const char* Opis;
        std::function<void()> Priprava;
        ui::TTouchButton* Gumb;
        std::function<void(TVnosArtikla&)> Vnos;
        std::string Sifra;
        std::string Vrstica;
        QStringList Imena;
        QStringList Cene;
    };
    const std::vector<TPrimer> Primeri = {
        {"a new article typed, its group chosen, swatch 11 and both boxes", {}, Okno.GumbNov,
         [](TVnosArtikla& Vnos) {
             EXPECT_EQ(Vnos.VnosMode->Text(), "NOV");
             // One above 12, the highest code by number; 7 would be the highest as text.
             EXPECT_EQ(Vnos.VnosSifra->Text(), "13");
             // These are the values of a window no row was copied into.
             EXPECT_EQ(Vnos.VnosPc->Text(), "0,00");
             EXPECT_EQ(Vnos.IzbiraDDV->ItemIndex(), 0);
             EXPECT_EQ(Vnos.IzbiraStatus->ItemIndex(), 0);
             EXPECT_EQ(Vnos.IzbiraVrsta->ItemIndex(), 0);
             EXPECT_FALSE(Vnos.GumbBlagajne->Checked());
             EXPECT_EQ(Vnos.GumbSlika->Color(), 0x00FFAE1F);
             EXPECT_TRUE(Vnos.GumbSlika->Picture().Empty());
             EXPECT_TRUE(Vnos.LabelPCzDDV->Visible());
             Click(*Vnos.VnosOpis1);
             testing::TypeKeys(*Vnos.VnosOpis1, "ČAJ");
             Click(*Vnos.VnosEnota);
             // After CAPS the keys give small letters. The fourth letter does not get in: the
             // stored unit is "kos".
             Pritisni(*Vnos.Tipkovnica, {"CAPS", "k", "o", "s", "x"});
             // The physical keyboard's point reads as the comma.
             Click(*Vnos.VnosPc);
             // One DEL empties the whole field, otherwise the digits typed next would join the
             // 0,00.
             Pritisni(*Vnos.Tipkovnica, {"DEL"});
             testing::TypeKeys(*Vnos.VnosPc, "2.10");
             Click(*Vnos.VnosLastnaCena);
             Pritisni(*Vnos.Tipkovnica, {"DEL", "1", ",", "2"});
             Click(*Vnos.VnosEan);
             // Fourteen digits are typed and thirteen are stored, so the last one, 8, is dropped.
             testing::TypeKeys(*Vnos.VnosEan, "38300012345678");
             // Entering the empty caption takes the name.
             Click(*Vnos.VnosKratko);
             EXPECT_EQ(Vnos.VnosKratko->Text(), "ČAJ");
             EXPECT_EQ(Vnos.GumbSlika->Caption(), "ČAJ");
             // In the stored row these picks become the rate 9,5, the status S and the kind
             // pijača.
             IzberiMoznost(*Vnos.IzbiraDDV, 1);
             IzberiMoznost(*Vnos.IzbiraStatus, 3);
             IzberiMoznost(*Vnos.IzbiraVrsta, 1);
             // The answer is queued before the click, because the click doesn't return until the
             // opened window is closed.
             AnswerModal([](ui::TForm& Form) {
                 auto& Skupine = dynamic_cast<TSeznamBlagovnihSkupin&>(Form);
                 EXPECT_EQ(Skupine.VnosMode->Text(), "IZBERI");
                 // One step takes the subgroup from the first, Vroče, to Hladne, which is P2; the
                 // group stays at the first, G1.
                 Click(*Skupine.GumbPodskupinaNaprej);
                 Click(*Skupine.GumbPotrdi);
             });
             Click(*Vnos.GumbSkupina);
             EXPECT_EQ(Vnos.VnosSifraSkupine->Text(), "G1");
             EXPECT_EQ(Vnos.VnosSifraPodskupine->Text(), "P2");
             EXPECT_EQ(Vnos.VnosSkupina->Text(), "Pijače");
             EXPECT_EQ(Vnos.VnosPodskupina->Text(), "Hladne");
             // Counted from zero, so index 10 is swatch 11. Its colour is stored by name,
             // clYellow, while the others appear as hexadecimal.
             Click(*Vnos.Vzorci[10]);
             // The preview button has four colours, and a swatch must set them all.
             for (os::TColor Barva : {Vnos.GumbSlika->Color(), Vnos.GumbSlika->ColorTo(),
                                      Vnos.GumbSlika->ColorMirror(), Vnos.GumbSlika->ColorMirrorTo()})
                 EXPECT_EQ(Barva, os::clYellow);
             Click(*Vnos.GumbBlagajne);
             Click(*Vnos.Kuhinja);
             Click(*Vnos.GumbPotrdi);
         },
         "13", "13|ČAJ|kos|9,5|2,1|G1|P2|S|ČAJ||clYellow|3830001234567|True|1,2|True|pijača|0",
         {"ČAJ", "Kava", "Sok", "Voda"}, {"2,10", "1,20", "2,00", "1,00"}},
        // A picture that is not there leaves the preview without one.
        {"VAT 8.5 and status S saved unchanged", [this, &Okno] { Oznaci(Okno, "Sok"); }, Okno.GumbUredi,
         [](TVnosArtikla& Vnos) {
             EXPECT_EQ(Vnos.VnosMode->Text(), "UREDI");
             EXPECT_EQ(Vnos.VnosSifra->Text(), "7");
             // 8.5 is neither 22 nor 9.5 and opens on the third rate; confirming without touching
             // it stores 0. The row also gains the unit Kos, which was not seeded.
             EXPECT_EQ(Vnos.IzbiraDDV->ItemIndex(), 2);
             EXPECT_EQ(Vnos.IzbiraStatus->ItemIndex(), 3);
             EXPECT_EQ(Vnos.IzbiraVrsta->ItemIndex(), 0);
             EXPECT_TRUE(Vnos.GumbSlika->Picture().Empty());
             EXPECT_EQ(Vnos.GumbSlika->Color(), 0x00878787);
             // Sok has no components, so the first line stays empty.
             EXPECT_EQ(Vnos.Normativ[0]->Text(), "");
             Click(*Vnos.GumbPotrdi);
         },
         "7", "7|Sok|Kos|0|2|||S|Sok|/ni/je.png|$00878787||True|0|False|hrana|0", {"ČAJ", "Kava", "Sok", "Voda"},
         {"2,10", "1,20", "2,00", "1,00"}},
        {"status X opens as material, kind Pijača as razno", [this, &Okno] { Oznaci(Okno, "Voda"); }, Okno.GumbUredi,
         [](TVnosArtikla& Vnos) {
             EXPECT_EQ(Vnos.IzbiraDDV->ItemIndex(), 0);
             // X has no choice of its own, and confirming stores M in its place; likewise the
             // capitalised kind is stored as razno.
             EXPECT_EQ(Vnos.IzbiraStatus->ItemIndex(), 2);
             EXPECT_EQ(Vnos.IzbiraVrsta->ItemIndex(), 3);
             Click(*Vnos.GumbPotrdi);
         },
         "12", "12|Voda|Kos|22|1|||M|||$00FFAE1F||True|0|False|razno|0", {"ČAJ", "Kava", "Sok", "Voda"},
         {"2,10", "1,20", "2,00", "1,00"}},
        {"a colour change reaches the article's till buttons", [this, &Okno] { Oznaci(Okno, "Kava"); },
         Okno.GumbUredi,
         [](TVnosArtikla& Vnos) {
             // The entry window gets the plain value, 1,2, not the grid's 1,20.
             EXPECT_EQ(Vnos.VnosPc->Text(), "1,2");
             EXPECT_EQ(Vnos.VnosLastnaCena->Text(), "0,4");
             // The row holds the codes G1 and P1; the names are looked up when the window is
             // filled.
             EXPECT_EQ(Vnos.VnosSkupina->Text(), "Pijače");
             EXPECT_EQ(Vnos.VnosPodskupina->Text(), "Vroče");
             EXPECT_EQ(Vnos.IzbiraVrsta->ItemIndex(), 1);
             EXPECT_TRUE(Vnos.Kuhinja->Checked());
             EXPECT_EQ(Vnos.GumbSlika->Caption(), "Kava");
             EXPECT_EQ(Vnos.GumbSlika->Color(), 0x00AC0072);
             EXPECT_FALSE(Vnos.GumbSlika->Picture().Empty());
             // The components by name, the first three.
             EXPECT_EQ(Vnos.Normativ[0]->Text(), "Sok");
             EXPECT_EQ(Vnos.Normativ[1]->Text(), "Voda");
             EXPECT_EQ(Vnos.Normativ[2]->Text(), "");
             testing::PosnemiOkno(Vnos, "VnosArtikla");
             // The first swatch is $0000B977, expected below both on the article and on her three
             // till buttons.
             Click(*Vnos.Vzorci[0]);
             Click(*Vnos.GumbPotrdi);
         },
         "5", Kava, {"ČAJ", "Kava", "Sok", "Voda"}, {"2,10", "1,20", "2,00", "1,00"}},
        {"a price that is no number writes nothing", {}, Okno.GumbUredi,
         [](TVnosArtikla& Vnos) {
             // The case has no preparation and works on Kava, still current from the case before.
             // The text is set directly rather than typed, so it does not depend on what the keys
             // let through.
             for (const char* Cena : {"", "1,2,3"}) {
                 Vnos.VnosPc->SetText(Cena);
                 QString Sporocilo;
                 OdgovoriNapaki(Sporocilo);
                 Click(*Vnos.GumbPotrdi);
                 EXPECT_EQ(Sporocilo, QStringLiteral("'%1' is not a valid floating point value").arg(Cena));
                 EXPECT_TRUE(Vnos.isVisible());
             }
             // The price is now valid and the cost price is not. Kava must keep 1,2 even so, which
             // shows that both numbers are read before anything is written.
             Vnos.VnosPc->SetText("3");
             Vnos.VnosLastnaCena->SetText("x");
             QString Sporocilo;
             OdgovoriNapaki(Sporocilo);
             Click(*Vnos.GumbPotrdi);
             EXPECT_EQ(Sporocilo, "'x' is not a valid floating point value");
             // Leaves without saving, as the window stays up after each error.
             Click(*Vnos.GumbZapri);
         },
         "5", Kava, {"ČAJ", "Kava", "Sok", "Voda"}, {"2,10", "1,20", "2,00", "1,00"}},
        {"no VAT payer and no kitchen",
         [this] {
             // This changes the record the main window holds and is not put back, so the case
             // stands last.
             Main->MaticniPodatki->Edit();
             Main->MaticniPodatki->FieldByName("Zavezanec")->SetAsString("Ne");
             Main->MaticniPodatki->FieldByName("Kuhinja")->SetAsBoolean(false);
             Main->MaticniPodatki->Post();
         },
         Okno.GumbUredi,
         [](TVnosArtikla& Vnos) {
             // Kava comes in with the rate 22 and the kitchen box ticked; both are overridden and
             // hidden, and the stored row ends with 0 and False.
             EXPECT_EQ(Vnos.IzbiraDDV->ItemIndex(), 2);
             EXPECT_FALSE(Vnos.IzbiraDDV->Visible());
             EXPECT_FALSE(Vnos.LabelDDV->Visible());
             EXPECT_FALSE(Vnos.LabelPCzDDV->Visible());
             EXPECT_FALSE(Vnos.Kuhinja->Visible());
             EXPECT_FALSE(Vnos.Kuhinja->Checked());
             Click(*Vnos.GumbPotrdi);
         },
         "5", "5|Kava|kos|0|1,2|G1|P1|B|Kava|" + Slika + "|$0000B977||True|0,4|False|pijača|1,5",
         {"ČAJ", "Kava", "Sok", "Voda"}, {"2,10", "1,20", "2,00", "1,00"}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Opis);
        if (Primer.Priprava) Primer.Priprava();
        // Returns when the entry window has closed, so everything after it sees the finished save.
        Vnesi(*Primer.Gumb, Primer.Vnos);
        EXPECT_EQ(Artikel(Primer.Sifra), Primer.Vrstica);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1), Primer.Imena);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "pc"), Primer.Cene);
        // The clock rested during the entry and must be running again, after an abandoned entry as
        // well.
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
    // The three buttons of Kava took its new colour; Sok's kept its own.
    EXPECT_EQ(Tipke(), (std::vector<std::string>{"1101|5|$0000B977", "1102|5|$0000B977", "1103|7|$00878787",
                                                 "2101|5|$0000B977"}));
    // The three seeded articles and ČAJ: saving an edited one updated its row instead of adding
    // another.
    EXPECT_EQ(Select("select count(*) from artikli"), std::vector<std::string>{"4"});
}

// The list refuses to edit or delete, while a new article is let in and refused at the save.
TEST_F(ArtikliTest, WithoutTheRightNothingChanges)
{
    Zacni({{"artikli", {"Sifra=5;Opis1=Kava;Pc=1.2;DDV=22;Status=B;Barva=$00AC0072"}}});
    // Logs in the user whose Brisanje right is not set, in place of the one the other tests work
    // with.
    Prijavi("2");
    TSeznamArtiklov& Okno = Seznam();
    // The notice carries today's date directly after its sentence, so the expected text is built
    // from the same date.
    const QString Danes = QDate::currentDate().toString("dd.MM.yyyy");
    struct TPrimer {
        ui::TTouchButton* Gumb;
        QString Obvestilo;
    };
    const TPrimer Primeri[] = {
        {Okno.GumbUredi, "OBVESTILO|Uporabnik nima ustreznega dovoljenja." + Danes + "|Urejanje artikla ni mogoče."},
        {Okno.GumbZbrisi, "OBVESTILO|Uporabnik nima ustreznega dovoljenja." + Danes + "|Brisanje artikla ni mogoče."},
    };
    for (const TPrimer& Primer : Primeri) {
        QString Obvestilo;
        OdgovoriObvestilu(Obvestilo);
        Click(*Primer.Gumb);
        EXPECT_EQ(Obvestilo, Primer.Obvestilo);
        // Nothing left in the queue means the notice did appear and took its answer.
        EXPECT_EQ(testing::PendingAnswers(), 0);
    }
    // A new article opens, but neither its save nor its picture goes on.
    Vnesi(*Okno.GumbNov, [](TVnosArtikla& Vnos) {
        Vnos.VnosOpis1->SetText("Sok");
        // Both buttons give the same notice and leave the window open, so one loop serves them.
        for (ui::TTouchButton* Gumb : {Vnos.GumbPotrdi, Vnos.GumbSlika}) {
            QString Obvestilo;
            OdgovoriObvestilu(Obvestilo);
            Click(*Gumb);
            EXPECT_EQ(Obvestilo, "OBVESTILO|Uporabnik nima dostopa do|spreminjanja artiklov Zentavo!");
            EXPECT_TRUE(Vnos.isVisible());
        }
        Click(*Vnos.GumbZapri);
    });
    // Neither the refused edit and delete nor the unsaved Sok left a trace in the table.
    EXPECT_EQ(Select("select sifra, opis1, barva from artikli"), std::vector<std::string>{"5|Kava|$00AC0072"});
    EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1), QStringList{"Kava"});
}

TEST_F(ArtikliTest, TheOtherButtonsMoveAndOpenTheirWindows)
{
    Zacni({{"artikli", {"Sifra=5;Opis1=Kava", "Sifra=7;Opis1=Sok", "Sifra=12;Opis1=Voda"}}});
    TSeznamArtiklov& Okno = Seznam();
    const auto Sifra = [&Okno] { return Okno.Artikli->FieldByName("sifra")->AsString(); };
    // The rows stand by name, Kava, Sok, Voda, so two steps down from the first reach code 12.
    Click(*Okno.GumbDol);
    Click(*Okno.GumbDol);
    EXPECT_EQ(Sifra(), "12");
    Click(*Okno.GumbGor);
    EXPECT_EQ(Sifra(), "7");
    // The goods groups in keeping mode, both lists filled.
    testing::OdgovoriOknu(*Okno.GumbSkupine, std::function<void(TSeznamBlagovnihSkupin&)>([](TSeznamBlagovnihSkupin& S) {
                              // Opened from the list, the groups are for upkeep and have no
                              // confirming button; the entry window opens the same form with
                              // IZBERI.
                              EXPECT_EQ(S.VnosMode->Text(), "SIFRANT");
                              EXPECT_FALSE(S.GumbPotrdi->Visible());
                              EXPECT_EQ(Vrstice(*S.DBAdvGrid1), (QStringList{"Pijače", "Hrana"}));
                              EXPECT_EQ(Vrstice(*S.DBAdvGrid2), (QStringList{"Vroče", "Hladne"}));
                              Click(*S.GumbZapri);
                          }));
    // The article's other windows open over it, the list's clock resting
    // while the other data are up.
    bool UraMiruje = false;
    testing::OdgovoriOknu(*Okno.GumbDrugiPodatki,
                          std::function<void(TVnosDrugiPodatkiArtikla&)>([&](TVnosDrugiPodatkiArtikla& Drugi) {
                              // Code 7 is where the step up left the current row.
                              EXPECT_EQ(Drugi.VnosSifra->Text(), "7");
                              // Noted while the window is up, since the clock runs again once it
                              // closes. The flag starts false, so the test also fails if this
                              // lambda never runs.
                              UraMiruje = !Okno.Timer1->Enabled();
                              Click(*Drugi.GumbZapri);
                          }));
    EXPECT_TRUE(UraMiruje);
    EXPECT_TRUE(Okno.Timer1->Enabled());
    Vnesi(*Okno.GumbNov, [](TVnosArtikla& Vnos) {
        // The caption takes as much of a long name as its column holds.
        Vnos.VnosOpis1->SetText("Dvajset znakov dolgo");
        Click(*Vnos.VnosKratko);
        // Fifteen characters of the twenty, the last one being the space before "dolgo".
        EXPECT_EQ(Vnos.VnosKratko->Text(), "Dvajset znakov ");
        // The composition opens over an article not yet saved, and its title uses the full name,
        // not the shortened caption.
        testing::OdgovoriOknu(*Vnos.GumbSestava, std::function<void(TVnosSestave&)>([](TVnosSestave& Sestava) {
                                  EXPECT_EQ(Sestava.NaslovSestave->Caption(), "SESTAVNICA ARTIKLA Dvajset znakov dolgo");
                                  Click(*Sestava.GumbZapri);
                              }));
        testing::OdgovoriOknu(*Vnos.GumbSlika,
                              std::function<void(TIzbiraSlike&)>([](TIzbiraSlike& Slika) { Click(*Slika.GumbZapri); }));
        Click(*Vnos.GumbZapri);
    });
    // Closing without a save leaves the three seeded articles.
    EXPECT_EQ(Select("select count(*) from artikli"), std::vector<std::string>{"3"});
}

TEST_F(ArtikliTest, DeleteRefusesAnArticleInUse)
{
    // Sok stands on a bill line, Kava has a composition of her own, and Voda is merely a component
    // in it: two kinds of use and one that does not count.
    Zacni({{"artikli", {"Sifra=5;Opis1=Kava", "Sifra=7;Opis1=Sok", "Sifra=12;Opis1=Voda"}},
           {"pozicije", {"Dokument=MP;Stevilka=1;Sifra=7;Kolicina=1"}},
           {"sestavnice", {"Sifra=5;SifraMateriala=12;Kolicina=1"}}});
    TSeznamArtiklov& Okno = Seznam();
    struct TPrimer {
        const char* Ime;
        bool Da;
        // The second notice, or none.
        const char* Zavrnitev;
        QStringList Ostali;
    };
    // Voda is first declined and then deleted. The deletion comes last because the earlier cases
    // expect all three names.
    const TPrimer Primeri[] = {
        {"Sok", true, "OBVESTILO|Artikel je v uporabi.|Brisanje ni mogoče!", {"Kava", "Sok", "Voda"}},
        {"Kava", true, "OBVESTILO|Artikel je v uporabi.|Brisanje ni mogoče!", {"Kava", "Sok", "Voda"}},
        {"Voda", false, nullptr, {"Kava", "Sok", "Voda"}},
        // Only a component of Kava's: it goes, Kava's composition stays.
        {"Voda", true, nullptr, {"Kava", "Sok"}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        Oznaci(Okno, Primer.Ime);
        QString Vprasanje, Zavrnitev;
        // The answers are queued in the order the notices come up: the question first, then the
        // refusal where one is due. A refusal that failed to appear would leave its answer
        // pending.
        OdgovoriObvestilu(Vprasanje, Primer.Da);
        if (Primer.Zavrnitev) OdgovoriObvestilu(Zavrnitev);
        Click(*Okno.GumbZbrisi);
        EXPECT_EQ(Vprasanje, "OBVESTILO|Izbrani artikel bo zbrisan iz seznama!|Ali nadaljujem z brisanjem?!");
        EXPECT_EQ(Zavrnitev, Primer.Zavrnitev ? QString::fromUtf8(Primer.Zavrnitev) : QString());
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1), Primer.Ostali);
        QStringList Shranjeni;
        // The grid shows the list's own rows, so the table is read separately; a delete that
        // reached just one of them would show up in this pair of checks.
        for (const std::string& Ime : Select("select opis1 from artikli order by opis1"))
            Shranjeni << QString::fromStdString(Ime);
        EXPECT_EQ(Shranjeni, Primer.Ostali);
    }
    // The composition line still names 12, though that article is gone.
    EXPECT_EQ(Select("select sifra, siframateriala from sestavnice"), std::vector<std::string>{"5|12"});
}

// Goes through the real dialog, which hands its text to the list's hidden field.
TEST_F(ArtikliTest, SearchListsTheNamesHoldingTheTypedText)
{
    // The same word in small, mixed and capital letters, at the start and inside a name, beside
    // one name without it.
    Zacni({{"artikli", {"Sifra=1;Opis1=" + Cp("Ledeni čaj"), "Sifra=2;Opis1=Kava", "Sifra=3;Opis1=" + Cp("Čaj zeleni"),
                        "Sifra=4;Opis1=" + Cp("ČAJNA KUHINJA")}}});
    TSeznamArtiklov& Okno = Seznam();
    struct TPrimer {
        const char* Vneseno;
        bool Potrdi;
        QStringList Vrstice;
    };
    // The expected order follows the alphabet, not character codes: Č comes before K, and "Čaj
    // zeleni" before "ČAJNA KUHINJA". A dialog closed with NO passes nothing on, so the full list
    // returns even though ČAJ was typed.
    const TPrimer Primeri[] = {
        {"ČAJ", true, {"Čaj zeleni", "ČAJNA KUHINJA", "Ledeni čaj"}},
        {"ČAJ", false, {"Čaj zeleni", "ČAJNA KUHINJA", "Kava", "Ledeni čaj"}},
        // As typed: the name is upper-cased, the text is not.
        {"čaj", true, {}},
        {"", true, {"Čaj zeleni", "ČAJNA KUHINJA", "Kava", "Ledeni čaj"}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(std::string(Primer.Vneseno) + (Primer.Potrdi ? " confirmed" : " closed"));
        AnswerModal([&Primer, &Okno](ui::TForm& Form) {
            auto& Dialog = dynamic_cast<shell::TNastavitve&>(Form);
            EXPECT_EQ(Dialog.NaslovNastavitev->Caption(), "ISKANJE ARTIKLA");
            EXPECT_EQ(Dialog.VnosMode->Text(), "SEZNAMARTIKLOV");
            // The list's clock has to rest under the search dialog too.
            EXPECT_FALSE(Okno.Timer1->Enabled());
            testing::TypeKeys(*Dialog.VnosIskanje, QString::fromUtf8(Primer.Vneseno));
            Click(Primer.Potrdi ? *Dialog.GumbYES : *Dialog.GumbNO);
        });
        Click(*Okno.GumbNajdi);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1), Primer.Vrstice);
        // The mark is back after each round, confirmed or not, so no search carries over into the
        // next case.
        EXPECT_EQ(Okno.VnosIskanje->Text(), "ISKALNIK");
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
}

// Covers both ways into the list, from the settings menu without a choice offered and from the
// till with one, and reads the four fields after each.
TEST_F(ArtikliTest, APickWritesTheMainWindowsFourFields)
{
    // Sok has no picture, so a pick must write an empty text there. Her price checks rounding and
    // the missing thousands mark: 12345.678 shows as 12345,68.
    Zacni({{"artikli", {"Sifra=5;Opis1=Kava;Pc=1.2;Kratko=Kava;Slika=C:/slike/kava.png;Barva=$00AC0072",
                        "Sifra=7;Opis1=Sok;Pc=12345.678;Kratko=Jabolko;Barva=clYellow"}}});
    const auto Polja = [this] {
        return QStringList{Main->SifraIzbranegaGumba->Text(), Main->NazivIzbranegaGumba->Text(),
                           Main->SlikaIzbranegaGumba->Text(), Main->BarvaIzbranegaGumba->Text()};
    };
    // The height the screen has beyond the design, from which the expected top margins are taken.
    const int Rezerva = ui::Screen.Height() - shell::TOkvirnoOkno::DesignHeight;

    // The settings menu's entry 1: keeping articles, a double click picks.
    Main->LabelVerzija->SetCaption("ver.glavno");
    auto* Meni = ui::Create<shell::TNastavitveMeni>(*Main);
    Meni->show();
    // Turns null when the menu is destroyed, which the wait further down uses to see that closing
    // frees it.
    QPointer<shell::TNastavitveMeni> MeniOdprt(Meni);
    // The pick comes first on purpose: in the second round the list is closed with ZAPRI, and the
    // fields must then show XXX beside the name, picture and colour left from the first.
    for (bool Izberi : {true, false}) {
        AnswerModal([Izberi](ui::TForm& Form) {
            auto& Okno = dynamic_cast<TSeznamArtiklov&>(Form);
            EXPECT_EQ(Okno.VnosMode->Text(), "SEZNAM");
            EXPECT_EQ(Okno.Label3->Caption(), "SEZNAM ARTIKLOV");
            // The button is hidden, and the double click below picks all the same.
            EXPECT_FALSE(Okno.GumbIzberi->Visible());
            EXPECT_EQ(Okno.LabelVerzija->Caption(), "ver.glavno");
            EXPECT_EQ(Okno.DBAdvGrid1->Columns(0)->Header(), "Artikel");
            EXPECT_EQ(Okno.DBAdvGrid1->Columns(1)->Header(), "Cena");
            EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "pc"), (QStringList{"1,20", "12345,68"}));
            if (!Izberi) {
                Click(*Okno.GumbZapri);
                return;
            }
            testing::PosnemiOkno(Okno, "SeznamArtiklov");
            // Rows are counted from one in this helper, so row 2 is Sok, code 7.
            KlikniVrstico(*Okno.DBAdvGrid1, 2, true);
        });
        Click(*Meni->Gumb[0]);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(Polja(), Izberi ? (QStringList{"7", "Jabolko", "", "clYellow"})
                                  : (QStringList{"XXX", "Jabolko", "", "clYellow"}));
    }
    Meni->Close();
    EXPECT_TRUE(WaitUntil([&MeniOdprt] { return MeniOdprt.isNull(); }));

    // The till's openings: its mode, title and margins, and the pick shown.
    struct TPrimer {
        shell::TIzbiraArtikla Izbira;
        const char* Mode;
        const char* Naslov;
        int Zgoraj;
    };
    // The first case centres the list and replaces mode and title. The second passes empty texts,
    // which keep the defaults, and one quarter, which is Rezerva / 4 on a screen at least 1000
    // high; a lower one would get the fixed margin.
    const TPrimer Primeri[] = {
        {{"DOLOCANJEGUMBOV", "IZBIRA ARTIKLA GUMBA", 2}, "DOLOCANJEGUMBOV", "IZBIRA ARTIKLA GUMBA", Rezerva / 2},
        {{"", "", 1}, "SEZNAM", "SEZNAM ARTIKLOV", Rezerva / 4},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Naslov);
        AnswerModal([&Primer](ui::TForm& Form) {
            auto& Okno = dynamic_cast<TSeznamArtiklov&>(Form);
            EXPECT_EQ(Okno.VnosMode->Text(), Primer.Mode);
            EXPECT_EQ(Okno.Label3->Caption(), Primer.Naslov);
            EXPECT_TRUE(Okno.GumbIzberi->Visible());
            EXPECT_EQ(Okno.Okvir->Top(), Primer.Zgoraj);
            // A single click just makes Kava current; the pick is then made with the button.
            KlikniVrstico(*Okno.DBAdvGrid1, 1);
            Click(*Okno.GumbIzberi);
        });
        // Called through the main window's installed operations, so their link to the list is
        // tested as well. The call returns after the pick, when the fields can be read.
        Main->Zaledje().SeznamArtiklov(*Main, &Primer.Izbira);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        EXPECT_EQ(Polja(), (QStringList{"5", "Kava", "C:/slike/kava.png", "$00AC0072"}));
    }
}

}  // namespace
}  // namespace korvex::backoffice
