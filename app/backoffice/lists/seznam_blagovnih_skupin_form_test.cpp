// The goods-group list and its entry window over a started main window
// with the back office's operations installed, on blagovneskupine of the
// program's own schema; every saved row is read back with a fresh query.
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/backoffice/lists/vnos_blagovne_skupine_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/settings/nastavitve_meni_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

using testing::AnswerModal;
using testing::Click;
using testing::Cp;
using testing::ExpectReadable;
using testing::KlikniVrstico;
using testing::Pritisni;
using testing::Vrstice;
using testing::WaitUntil;

// Main groups G1 .. G3 in the order G1, G2, G3; G3's colour text is no
// colour. G1's subgroups are P4 and P1 in that order, G2's P3 and P2; G3
// has none. X1 is of the column's default kind "Vse".
std::vector<std::string> Skupine()
{
    // Position order differs from code order on purpose-built rows: P4 at 1 precedes P1 at 2, and
    // P3 at 1 precedes P2 at 4, so a grid sorted by code would show. X1 names G1 and has position
    // 0, so it would come first if the kind were not checked.
    return {"Sifra=G1;Opis1=Kava;Tip=Glavna;Mesto=1;Barva=$00AC0072",
            "Sifra=G2;Opis1=Hrana;Tip=Glavna;Mesto=2;Barva=$00CCD800",
            "Sifra=G3;Opis1=Zelenjava;Tip=Glavna;Mesto=5;Barva=zelena",
            "Sifra=P1;Opis1=Sokovi;Tip=Podskupina;Nadrejena=G1;Mesto=2;Barva=$0000B977",
            "Sifra=P2;Opis1=" + Cp("Čaji") + ";Tip=Podskupina;Nadrejena=G2;Mesto=4;Barva=$00878787",
            "Sifra=P3;Opis1=Kruh;Tip=Podskupina;Nadrejena=G2;Mesto=1;Barva=$00002F63",
            "Sifra=P4;Opis1=Vina;Tip=Podskupina;Nadrejena=G1;Mesto=1;Barva=$001D98FF",
            "Sifra=X1;Opis1=Ostalo;Nadrejena=G1;Mesto=0"};
}

// Reads the row the list's own query stands on, so it tells where the cursor is, not what the
// table holds; Vrstica does the latter.
QString Sifra(const rezezo::dataset::TREZEZOQuery& Query)
{
    return QString::fromStdString(Query.FieldByName("sifra")->AsString());
}

// A test calls Zacni before anything else, since the windows are built over Main; the tests that
// need the list then open it with Seznam, which leaves it in Odprt for TearDown.
class BlagovneSkupineTest : public testing::ShellTest {
protected:
    // Passing {} starts with an empty group table. The tables are made before the start, and a
    // failed ASSERT here leaves only this helper, not the test that called it.
    void Zacni(const std::vector<std::string>& Vrstice = Skupine())
    {
        MakeTables({{"podatkimaticni", {VersionStamp()}}, {"blagovneskupine", Vrstice}});
        shell::TShellServices Services;
        Services.Zaledje = std::make_unique<TBackOfficeOperations>();
        ASSERT_TRUE(Start(std::move(Services)).Started());
    }
    void TearDown() override
    {
        // The list was built over Main, so it closes before the base class takes the shell down.
        // Odprt is null when the test never opened a list or the list has already freed itself.
        if (Odprt) Odprt->Close();
        ShellTest::TearDown();
    }
    // The list in keeping mode as its opener fills it, shown without a
    // modal loop.
    TSeznamBlagovnihSkupin& Seznam()
    {
        auto* Okno = ui::Create<TSeznamBlagovnihSkupin>(*Main);
        Okno->Razporedi(1920, 1080);
        // The order matters: the subgroups are those of the current main group, so the main-group
        // list has to be open and on a row before NapolniPodSkupine runs.
        Okno->NapolniSkupine();
        Okno->NapolniPodSkupine();
        Okno->Show();
        Odprt = Okno;
        return *Okno;
    }
    // The row of code Sifra, read afresh.
    std::string Vrstica(const std::string& Sifra)
    {
        // The expected texts in the tests hold these six columns in this order, so a main group,
        // having no nadrejena, shows two bars side by side, as in "G5|Pijače|Glavna||3|$00DCDCDC".
        return testing::EnaVrstica(
            Select("select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine where sifra = '" + Sifra + "'"),
            Sifra);
    }
    // Presses Gumb and has Odgovor work in the entry window that opens. Each Odgovor given here
    // ends by pressing GumbPotrdi or GumbZapri, so that the modal window closes and the test goes
    // on.
    void Vnesi(ui::TTouchButton& Gumb, const std::function<void(TVnosBlagovneSkupine&)>& Odgovor)
    {
        testing::OdgovoriOknu(Gumb, Odgovor);
    }
    // A guarded pointer, because the list frees itself on close and a plain one would be left
    // dangling.
    QPointer<TSeznamBlagovnihSkupin> Odprt;
};

// One window is asked again and again while the table changes under it, so the code has to come
// from the rows present at each call.
TEST_F(BlagovneSkupineTest, CodesCountTheGroupsOfTheirKind)
{
    Zacni({});
    // This window is never shown, so closing cannot free it; the unique_ptr does.
    std::unique_ptr<TVnosBlagovneSkupine> Vnos(ui::Create<TVnosBlagovneSkupine>(*Main, nullptr));
    // The rows of one case, then the code due to a new main group and the one due to a new
    // subgroup.
    struct TPrimer {
        const char* Opis;
        std::vector<std::string> Vrstice;
        const char* Glavna;
        const char* Podskupina;
    };
    // The new code is the kind's letter and the number of its rows plus one. Subgroups are counted
    // across all main groups: two under G1 and three under G2 make five, hence P6.
    const TPrimer Primeri[] = {
        {"no rows", {}, "G1", "P1"},
        {"G1 .. G3", {"Sifra=G1;Tip=Glavna", "Sifra=G2;Tip=Glavna", "Sifra=G3;Tip=Glavna"}, "G4", "P1"},
        {"five subgroups under two main groups",
         {"Sifra=G1;Tip=Glavna", "Sifra=G2;Tip=Glavna", "Sifra=P1;Tip=Podskupina;Nadrejena=G1",
          "Sifra=P2;Tip=Podskupina;Nadrejena=G2", "Sifra=P3;Tip=Podskupina;Nadrejena=G2",
          "Sifra=P4;Tip=Podskupina;Nadrejena=G1", "Sifra=P5;Tip=Podskupina;Nadrejena=G2"},
         "G3",
         "P6"},
        {"rows of kind Vse count in neither", {"Sifra=G1;Tip=Glavna", "Sifra=X1", "Sifra=X2;Tip=Vse;Nadrejena=G1"},
         "G2",
         "P1"},
        // Counted, not the highest + 1: a gap gives a code that exists.
        {"a gap", {"Sifra=G1;Tip=Glavna", "Sifra=G3;Tip=Glavna"}, "G3", "P1"},
    };
    for (const TPrimer& Primer : Primeri) {
        // The command query belongs to the main window and is used again for each case, so it is
        // closed before its text is replaced. Emptying the table keeps one case's rows out of the
        // next one's count.
        Main->Ukaz->Close();
        Main->Ukaz->SQL().Clear();
        Main->Ukaz->SQL().Add("delete from blagovneskupine");
        Main->Ukaz->ExecSQL();
        AddRows("blagovneskupine", Primer.Vrstice);
        // ZadnjaSifraSkupine takes the kind to count from this field, so the text is set before
        // each call.
        Vnos->VnosTip->SetText("Glavna");
        EXPECT_EQ(Vnos->ZadnjaSifraSkupine(), Primer.Glavna) << Primer.Opis;
        Vnos->VnosTip->SetText("Podskupina");
        EXPECT_EQ(Vnos->ZadnjaSifraSkupine(), Primer.Podskupina) << Primer.Opis;
    }
}

// The cases share one open list and one table, and each starts from what the one before left: the
// current rows, the saved groups and the counts behind the new codes. Reordering or removing a
// case changes the expectations of those after it.
TEST_F(BlagovneSkupineTest, SavingWritesTheRowAndBringsTheListInLine)
{
    Zacni();
    TSeznamBlagovnihSkupin& Okno = Seznam();
    using TGumb = ui::TTouchButton* TSeznamBlagovnihSkupin::*;
    // One press of a button: what is done before it, what is done in the entry window, then the
    // stored row and both grids as they should be afterwards.
    struct TPrimer {
        const char* Opis;
        // Moves the list before the button; may be empty.
        std::function<void()> Priprava;
        // A pointer to member, so the table names the button and the loop looks it up in the open
        // list.
        TGumb Gumb;
        std::function<void(TVnosBlagovneSkupine&)> Vnos;
        // The code of the row to read back, whether the case saved it or should have left it
        // alone.
        const char* Sifra;
        const char* Vrstica;
        // The main-group grid, then the subgroup grid, afterwards.
        QStringList Glavne;
        QStringList Podrejene;
    };
    const std::vector<TPrimer> Primeri = {
        // G8 goes into the table behind the list's back: a refill would
        // show it, and it counts for the new code.
        {"a new main group typed with its position, no swatch",
         [this] { AddRows("blagovneskupine", {"Sifra=G8;Opis1=Skrita;Tip=Glavna;Mesto=9"}); },
         &TSeznamBlagovnihSkupin::GumbNovaSkupina,
         [](TVnosBlagovneSkupine& Vnos) {
             EXPECT_EQ(Vnos.NaslovVnosa->Caption(), "PODATKI O SKUPINI");
             EXPECT_EQ(Vnos.VnosMode->Text(), "NOVA");
             // Three main groups from the start and G8 make four, so the new code is G5 although
             // the grid shows three rows.
             EXPECT_EQ(Vnos.VnosSifra->Text(), "G5");
             EXPECT_EQ(Vnos.VnosTip->Text(), "Glavna");
             EXPECT_EQ(Vnos.VnosNadrejena->Text(), "");
             EXPECT_EQ(Vnos.VnosMesto->Text(), "0");
             EXPECT_EQ(Vnos.VnosBarva->Color(), 0x00DCDCDC);
             // The swatch at index 10 carries the main group's colour, which a main group has no
             // use for; its label hides with it.
             EXPECT_FALSE(Vnos.Vzorci[10]->Visible());
             EXPECT_FALSE(Vnos.LabelBarvaGlavne->Visible());
             Click(*Vnos.VnosOpis1);
             // The keys start in capitals, so "p" types "P", and CAPS turns the rest small:
             // "Pijače".
             Pritisni(*Vnos.Tipkovnica, {"p", "CAPS", "i", "j", "a", "č", "e"});
             Click(*Vnos.VnosMesto);
             testing::PressKey(*Vnos.VnosMesto, Qt::Key_Backspace);
             // Position 3 puts the row between Hrana at 2 and Zelenjava at 5. G8 stays out of the
             // grid, and the subgroup grid is empty because the new group is now current and has
             // none.
             testing::TypeKeys(*Vnos.VnosMesto, "3");
             Click(*Vnos.GumbPotrdi);
         },
         // The list's copy takes the row in its place by position.
         "G5", "G5|Pijače|Glavna||3|$00DCDCDC", {"Kava", "Hrana", "Pijače", "Zelenjava"}, {}},
        {"a new subgroup under G2 given its main group's colour by the label",
         [&Okno] { KlikniVrstico(*Okno.DBAdvGrid1, 2); }, &TSeznamBlagovnihSkupin::GumbNovaPodskupina,
         [](TVnosBlagovneSkupine& Vnos) {
             EXPECT_EQ(Vnos.NaslovVnosa->Caption(), "PODATKI O PODSKUPINI");
             EXPECT_EQ(Vnos.VnosMode->Text(), "NOVA");
             // Four subgroups exist, two under each of G1 and G2, so the next code is P5 and not
             // one counted within G2.
             EXPECT_EQ(Vnos.VnosSifra->Text(), "P5");
             EXPECT_EQ(Vnos.VnosTip->Text(), "Podskupina");
             EXPECT_EQ(Vnos.VnosNadrejena->Text(), "G2");
             const ui::TTouchPanel& Glavne = *Vnos.Vzorci[10];
             EXPECT_TRUE(Glavne.Visible());
             EXPECT_TRUE(Vnos.LabelBarvaGlavne->Visible());
             // All four shades of the swatch carry the main group's colour, so it shows that
             // colour flat, with no gradient.
             for (os::TColor Barva : {Glavne.Color(), Glavne.ColorTo(), Glavne.ColorMirror(), Glavne.ColorMirrorTo()})
                 EXPECT_EQ(Barva, 0x00CCD800);
             Click(*Vnos.LabelBarvaGlavne);
             EXPECT_EQ(Vnos.VnosBarva->Color(), 0x00CCD800);
             Click(*Vnos.VnosOpis1);
             Pritisni(*Vnos.Tipkovnica, {"s", "CAPS", "i", "r"});
             // The position stays at the 0 offered, which puts Sir ahead of Kruh at 1.
             Click(*Vnos.GumbPotrdi);
         },
         "P5", "P5|Sir|Podskupina|G2|0|$00CCD800", {"Kava", "Hrana", "Pijače", "Zelenjava"}, {"Sir", "Kruh", "Čaji"}},
        {"swatch 7 after the main group's", {}, &TSeznamBlagovnihSkupin::GumbNovaPodskupina,
         [](TVnosBlagovneSkupine& Vnos) {
             // No preparation here: the list still stands on G2 after the last case, and the saved
             // P5 raises the count to five.
             EXPECT_EQ(Vnos.VnosSifra->Text(), "P6");
             Click(*Vnos.Vzorci[10]);
             EXPECT_EQ(Vnos.VnosBarva->Color(), 0x00CCD800);
             // The later swatch wins: the colour saved is that of index 6, $005A5A5A, not the main
             // group's taken just before.
             Click(*Vnos.Vzorci[6]);
             Click(*Vnos.VnosOpis1);
             Pritisni(*Vnos.Tipkovnica, {"m", "e", "s", "o"});
             Click(*Vnos.VnosMesto);
             // Without a Backspace the digit goes behind the 0 already there; the text "02" is
             // stored as the number 2, between Kruh at 1 and Čaji at 4.
             testing::TypeKeys(*Vnos.VnosMesto, "2");
             Click(*Vnos.GumbPotrdi);
         },
         "P6", "P6|MESO|Podskupina|G2|2|$005A5A5A", {"Kava", "Hrana", "Pijače", "Zelenjava"},
         {"Sir", "Kruh", "MESO", "Čaji"}},
        {"an edited subgroup saved unchanged", [&Okno] { KlikniVrstico(*Okno.DBAdvGrid2, 4); },
         &TSeznamBlagovnihSkupin::GumbUrediPodskupino,
         [](TVnosBlagovneSkupine& Vnos) {
             EXPECT_EQ(Vnos.NaslovVnosa->Caption(), "PODATKI O PODSKUPINI");
             EXPECT_EQ(Vnos.VnosMode->Text(), "UREDI");
             // Row 4 of the grid is Čaji, after Sir, Kruh and MESO. Saving it untouched must give
             // back the same stored row, the text of its colour included.
             EXPECT_EQ(Vnos.VnosSifra->Text(), "P2");
             EXPECT_EQ(Vnos.VnosOpis1->Text(), "Čaji");
             EXPECT_EQ(Vnos.VnosMesto->Text(), "4");
             EXPECT_EQ(Vnos.VnosNadrejena->Text(), "G2");
             EXPECT_EQ(Vnos.VnosBarva->Color(), 0x00878787);
             EXPECT_TRUE(Vnos.Vzorci[10]->Visible());
             Click(*Vnos.GumbPotrdi);
         },
         "P2", "P2|Čaji|Podskupina|G2|4|$00878787", {"Kava", "Hrana", "Pijače", "Zelenjava"},
         {"Sir", "Kruh", "MESO", "Čaji"}},
        {"\"Zapri\" after changes", [&Okno] { KlikniVrstico(*Okno.DBAdvGrid1, 1); },
         &TSeznamBlagovnihSkupin::GumbUrediSkupino,
         [](TVnosBlagovneSkupine& Vnos) {
             EXPECT_EQ(Vnos.VnosSifra->Text(), "G1");
             EXPECT_EQ(Vnos.VnosBarva->Color(), 0x00AC0072);
             Click(*Vnos.VnosOpis1);
             // DEL takes the last letter off "Kava" and the x goes behind the rest; neither this
             // nor the swatch may reach the table or the grid, because GumbZapri ends the window.
             Pritisni(*Vnos.Tipkovnica, {"DEL", "x"});
             Click(*Vnos.Vzorci[0]);
             Click(*Vnos.GumbZapri);
         },
         "G1", "G1|Kava|Glavna||1|$00AC0072", {"Kava", "Hrana", "Pijače", "Zelenjava"}, {"Vina", "Sokovi"}},
        {"an edited main group", {}, &TSeznamBlagovnihSkupin::GumbUrediSkupino,
         [](TVnosBlagovneSkupine& Vnos) {
             EXPECT_EQ(Vnos.NaslovVnosa->Caption(), "PODATKI O SKUPINI");
             EXPECT_EQ(Vnos.VnosMode->Text(), "UREDI");
             EXPECT_FALSE(Vnos.Vzorci[10]->Visible());
             Click(*Vnos.VnosOpis1);
             // CAPS comes first because the keys add to the existing "Kava": the result is "Kava
             // in čaj".
             Pritisni(*Vnos.Tipkovnica, {"CAPS", " ", "i", "n", " ", "č", "a", "j"});
             Click(*Vnos.VnosMesto);
             testing::PressKey(*Vnos.VnosMesto, Qt::Key_Backspace);
             // The old 1 was removed first, or the field would read 17. Position 7 moves the group
             // behind Zelenjava at 5, and it stays the current one, so its own subgroups remain
             // shown.
             testing::TypeKeys(*Vnos.VnosMesto, "7");
             Click(*Vnos.Vzorci[0]);
             Click(*Vnos.GumbPotrdi);
         },
         "G1", "G1|Kava in čaj|Glavna||7|$0000B977", {"Hrana", "Pijače", "Zelenjava", "Kava in čaj"},
         {"Vina", "Sokovi"}},
        {"a position that is no number", [&Okno] { KlikniVrstico(*Okno.DBAdvGrid1, 1); },
         &TSeznamBlagovnihSkupin::GumbUrediSkupino,
         [](TVnosBlagovneSkupine& Vnos) {
             // The first row is now Hrana, since the case before moved G1 to the end.
             EXPECT_EQ(Vnos.VnosSifra->Text(), "G2");
             // A change that would show in the stored row if a refused confirmation wrote
             // anything.
             Click(*Vnos.Vzorci[1]);
             // The second text is all digits but beyond a 32-bit integer, whose highest value is
             // 2147483647, so it is refused like the empty one.
             for (const char* Mesto : {"", "99999999999"}) {
                 Vnos.VnosMesto->SetText(Mesto);
                 QString Sporocilo;
                 // The answer is lined up before the click, because the message box is modal and
                 // the click does not return until it is closed.
                 AnswerModal([&Sporocilo](ui::TForm& Box) {
                     Sporocilo = Box.Find<ui::TLabel>("Message")->Caption();
                     Click(*Box.Find<ui::TTouchButton>("GumbOK"));
                 });
                 Click(*Vnos.GumbPotrdi);
                 EXPECT_EQ(Sporocilo, QStringLiteral("'%1' is not a valid integer value").arg(Mesto));
                 // Still open, for the number to be put right.
                 EXPECT_TRUE(Vnos.isVisible());
             }
             Click(*Vnos.GumbZapri);
         },
         "G2", "G2|Hrana|Glavna||2|$00CCD800", {"Hrana", "Pijače", "Zelenjava", "Kava in čaj"},
         {"Sir", "Kruh", "MESO", "Čaji"}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Opis);
        if (Primer.Priprava) Primer.Priprava();
        Vnesi(*(Okno.*Primer.Gumb), Primer.Vnos);
        EXPECT_EQ(Vrstica(Primer.Sifra), Primer.Vrstica);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1), Primer.Glavne);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid2), Primer.Podrejene);
        // The list's clock rests while the entry window is open and has to run again after saving,
        // closing or a refused number alike.
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
    // Nothing else was written: nine rows put in and three new.
    EXPECT_EQ(Select("select count(*) from blagovneskupine"), std::vector<std::string>{"12"});
}

TEST_F(BlagovneSkupineTest, KeysTypeIntoTheNameWhicheverFieldIsEntered)
{
    Zacni();
    TSeznamBlagovnihSkupin& Okno = Seznam();
    Vnesi(*Okno.GumbNovaSkupina, [](TVnosBlagovneSkupine& Vnos) {
        // The field entered before the keys are pressed, the keys, and the whole name expected
        // after them.
        struct TPrimer {
            ui::TControl* Polje;
            std::vector<const char*> Tipke;
            const char* Ime;
        };
        // The name carries over from case to case: "A", then "AB1", then DEL and c make "ABC". The
        // last case presses DEL four times on three letters, so the fourth meets an empty name and
        // must do no harm.
        const TPrimer Primeri[] = {
            {Vnos.VnosMesto, {"a"}, "A"},
            {Vnos.VnosBarva, {"b", "1"}, "AB1"},
            {Vnos.VnosOpis1, {"DEL", "c"}, "ABC"},
            {Vnos.VnosMesto, {"DEL", "DEL", "DEL", "DEL"}, ""},
        };
        for (const TPrimer& Primer : Primeri) {
            Click(*Primer.Polje);
            Pritisni(*Vnos.Tipkovnica, Primer.Tipke);
            EXPECT_EQ(Vnos.VnosOpis1->Text(), Primer.Ime) << Primer.Polje->Name().toStdString();
            // DEL pressed while the position is entered must not remove its 0 either.
            EXPECT_EQ(Vnos.VnosMesto->Text(), "0");
        }
        // The position takes digits only from the physical keyboard.
        Click(*Vnos.VnosMesto);
        // The letter and the comma are refused and the 5 goes behind the 0, giving "05", which is
        // stored as 5.
        testing::TypeKeys(*Vnos.VnosMesto, "x,5");
        EXPECT_EQ(Vnos.VnosMesto->Text(), "05");
        // Forty characters fit the column; the keys and the keyboard refuse
        // the 41st.
        Click(*Vnos.VnosBarva);
        // Even steps press z and odd ones š, twenty of each, to fill the name to its limit with
        // letters both inside and outside ASCII.
        for (int N = 0; N < 40; ++N) Pritisni(*Vnos.Tipkovnica, {N % 2 ? "š" : "z"});
        Pritisni(*Vnos.Tipkovnica, {"y"});
        testing::TypeKeys(*Vnos.VnosOpis1, "y");
        EXPECT_EQ(Vnos.VnosOpis1->Text().size(), 40);
        EXPECT_FALSE(Vnos.VnosOpis1->Text().contains('y'));
        Click(*Vnos.GumbPotrdi);
    });
    // Stored whole.
    QString Ime;
    // The keys are in capitals, yet the name expected has a capital Z beside a small š: the letter
    // outside ASCII is typed as it stands.
    for (int N = 0; N < 40; ++N) Ime += N % 2 ? QStringLiteral("š") : QStringLiteral("Z");
    EXPECT_EQ(Vrstica("G4"), "G4|" + Ime.toStdString() + "|Glavna||5|$00DCDCDC");
}

TEST_F(BlagovneSkupineTest, SubgroupsFollowTheMainGroupAndConfirmWaitsForChoosing)
{
    Zacni();
    TSeznamBlagovnihSkupin& Okno = Seznam();
    EXPECT_EQ(Okno.NaslovSeznama->Caption(), "BLAGOVNE SKUPINE");
    EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1), (QStringList{"Kava", "Hrana", "Zelenjava"}));
    EXPECT_EQ(Okno.DBAdvGrid1->Columns(0)->Header(), "Skupina");
    EXPECT_EQ(Okno.DBAdvGrid2->Columns(0)->Header(), "Podskupina");
    // A move in the list, empty for the state at opening, and what must hold after it: the main
    // group's code, the subgroup rows and the grid named in VnosFokus.
    struct TPremik {
        std::function<void()> Premik;
        const char* Glavna;
        QStringList Podrejene;
        const char* Fokus;
    };
    // The moves follow one another. The buttons change the main group but leave VnosFokus alone,
    // so it still says "PODSKUPINE" on G3; a click in the first grid sets it back. The last move
    // goes back from the first row and stays there.
    const TPremik Premiki[] = {
        {{}, "G1", {"Vina", "Sokovi"}, "SKUPINE"},
        {[&Okno] { Click(*Okno.GumbSkupinaNaprej); }, "G2", {"Kruh", "Čaji"}, "SKUPINE"},
        {[&Okno] { KlikniVrstico(*Okno.DBAdvGrid2, 2); }, "G2", {"Kruh", "Čaji"}, "PODSKUPINE"},
        {[&Okno] { Click(*Okno.GumbSkupinaNaprej); }, "G3", {}, "PODSKUPINE"},
        {[&Okno] { KlikniVrstico(*Okno.DBAdvGrid1, 1); }, "G1", {"Vina", "Sokovi"}, "SKUPINE"},
        {[&Okno] { Click(*Okno.GumbSkupinaNazaj); }, "G1", {"Vina", "Sokovi"}, "SKUPINE"},
    };
    for (const TPremik& Premik : Premiki) {
        if (Premik.Premik) Premik.Premik();
        EXPECT_EQ(Sifra(*Okno.Skupine), Premik.Glavna);
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid2), Premik.Podrejene) << Premik.Glavna;
        EXPECT_EQ(Okno.VnosFokus->Text(), Premik.Fokus) << Premik.Glavna;
    }
    // The subgroup buttons move within the subgroups.
    Click(*Okno.GumbPodskupinaNaprej);
    // G1 is current again, with P4 at position 1 and P1 at position 2, so one step forward leads
    // to P1.
    EXPECT_EQ(Sifra(*Okno.Podskupine), "P1");
    Click(*Okno.GumbPodskupinaNazaj);
    EXPECT_EQ(Sifra(*Okno.Podskupine), "P4");

    // Keeping mode: the confirm button is hidden, and does nothing.
    EXPECT_EQ(Okno.VnosMode->Text(), "SIFRANT");
    EXPECT_FALSE(Okno.GumbPotrdi->Visible());
    int Izbire = 0;
    Okno.OnIzbira = [&Izbire](const QString&, const QString&) { ++Izbire; };
    // The handler is called directly, as the button is hidden; the mode itself has to stop it from
    // choosing or closing.
    Okno.GumbPotrdiClick();
    EXPECT_EQ(Izbire, 0);
    EXPECT_TRUE(Okno.isVisible());

    // As a user sees it, at both screen sizes.
    for (const QSize Size : {QSize(1280, 1024), QSize(1920, 1080)}) {
        Okno.Razporedi(Size.width(), Size.height());
        const QString Ime = QStringLiteral("SeznamBlagovnihSkupin-%1x%2").arg(Size.width()).arg(Size.height());
        testing::ExpectNotBlank(testing::Grab(Okno, Ime), Size);
        ExpectReadable(Okno, Size, Ime);
    }
    QPointer<TSeznamBlagovnihSkupin> Zaprto(&Okno);
    Click(*Okno.GumbZapri);
    // The list is freed some time after the click, not within it, so the test waits; Okno must not
    // be used from the click on.
    EXPECT_TRUE(WaitUntil([&Zaprto] { return Zaprto.isNull(); }));
}

TEST_F(BlagovneSkupineTest, ChoosingHandsTheCurrentCodesToTheOpener)
{
    Zacni();
    struct TPrimer {
        const char* Sifra;
        // Runs in the list before confirming; may be empty.
        std::function<void(TSeznamBlagovnihSkupin&)> Premik;
        const char* Glavna;
        const char* Podskupina;
    };
    // The subgroup handed over is the first by position unless moved: P3 for G2. G9, the empty
    // code and P2, which is a subgroup's code, match no main group and fall back to G1 with P4.
    // Moving to G2 in the list brings P3, not a subgroup left from G1.
    const TPrimer Primeri[] = {
        {"G2", {}, "G2", "P3"},
        {"G1", [](TSeznamBlagovnihSkupin& Okno) { Click(*Okno.GumbPodskupinaNaprej); }, "G1", "P1"},
        {"G3", {}, "G3", ""},
        {"G9", {}, "G1", "P4"},
        {"", {}, "G1", "P4"},
        {"P2", {}, "G1", "P4"},
        {"G1", [](TSeznamBlagovnihSkupin& Okno) { Click(*Okno.GumbSkupinaNaprej); }, "G2", "P3"},
    };
    // An unusual caption on the opener, so that finding it in the list proves the header labels
    // were copied.
    Main->LabelVerzija->SetCaption("ver.glavno");
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Sifra);
        QStringList Izbrano;
        // Lined up beforehand, since IzbiraBlagovneSkupine returns after the modal list has
        // closed. The cast to a reference throws if some other window opens.
        AnswerModal([&Primer](ui::TForm& Form) {
            auto& Okno = dynamic_cast<TSeznamBlagovnihSkupin&>(Form);
            EXPECT_EQ(Okno.VnosMode->Text(), "IZBERI");
            EXPECT_TRUE(Okno.GumbPotrdi->Visible());
            EXPECT_EQ(Okno.LabelVerzija->Caption(), "ver.glavno");
            if (Primer.Premik) Primer.Premik(Okno);
            Click(*Okno.GumbPotrdi);
        });
        IzbiraBlagovneSkupine(*Main, *Main, Primer.Sifra, [&Izbrano](const QString& Skupina, const QString& Podskupina) {
            // Appending rather than assigning makes a second call visible: the list would then
            // hold four texts.
            Izbrano << Skupina << Podskupina;
        });
        EXPECT_EQ(Izbrano, (QStringList{Primer.Glavna, Primer.Podskupina}));
        // Zero pending answers means the window did open and the answer was used.
        EXPECT_EQ(testing::PendingAnswers(), 0);
    }
    // "Zapri" chooses nothing.
    bool Izbrano = false;
    AnswerModal([](ui::TForm& Form) { Click(*dynamic_cast<TSeznamBlagovnihSkupin&>(Form).GumbZapri); });
    IzbiraBlagovneSkupine(*Main, *Main, "G1", [&Izbrano](const QString&, const QString&) { Izbrano = true; });
    EXPECT_FALSE(Izbrano);
}

TEST_F(BlagovneSkupineTest, AColourTextThatIsNoColourStopsOnlyThatOpening)
{
    Zacni();
    TSeznamBlagovnihSkupin& Okno = Seznam();
    // The list shows the group; editing it, or adding a subgroup that would
    // show its colour, gives the error and opens nothing.
    KlikniVrstico(*Okno.DBAdvGrid1, 3);
    ASSERT_EQ(Sifra(*Okno.Skupine), "G3");
    // Editing G3 needs its own colour, and a new subgroup needs it for the main group's swatch, so
    // both meet the text "zelena".
    for (ui::TTouchButton* Gumb : {Okno.GumbUrediSkupino, Okno.GumbNovaPodskupina}) {
        QString Sporocilo;
        AnswerModal([&Sporocilo](ui::TForm& Box) {
            Sporocilo = Box.Find<ui::TLabel>("Message")->Caption();
            Click(*Box.Find<ui::TTouchButton>("GumbOK"));
        });
        Click(*Gumb);
        EXPECT_EQ(Sporocilo, "'zelena' is not a valid colour") << Gumb->Name().toStdString();
        EXPECT_EQ(testing::PendingAnswers(), 0);
        // The error must not leave the list's clock stopped.
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
    // Looks through all top-level windows, hidden ones included, so an entry window created and
    // then abandoned by the error would be found.
    for (QWidget* Window : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<TVnosBlagovneSkupine*>(Window), nullptr);
    EXPECT_EQ(Vrstica("G3"), "G3|Zelenjava|Glavna||5|zelena");
    // The list goes on: another group opens, and is saved.
    Click(*Okno.GumbSkupinaNazaj);
    // One step back from G3 is G2, whose colour is readable; the swatch at index 8 then gives
    // $00FFAE1F.
    Vnesi(*Okno.GumbUrediSkupino, [](TVnosBlagovneSkupine& Vnos) {
        EXPECT_EQ(Vnos.VnosSifra->Text(), "G2");
        Click(*Vnos.Vzorci[8]);
        Click(*Vnos.GumbPotrdi);
    });
    EXPECT_EQ(Vrstica("G2"), "G2|Hrana|Glavna||2|$00FFAE1F");
}

TEST_F(BlagovneSkupineTest, TheSettingsMenuOpensTheListInKeepingMode)
{
    Zacni();
    Main->LabelVerzija->SetCaption("ver.glavno");
    Main->LabelUporabnik->SetCaption("Ana");
    auto* Meni = ui::Create<shell::TNastavitveMeni>(*Main);
    Meni->show();
    QPointer<shell::TNastavitveMeni> MeniOdprt(Meni);
    // Two modal windows nest here: this answer runs inside the list, and lines up the one for the
    // entry window before the click that opens it.
    AnswerModal([Meni](ui::TForm& Form) {
        auto& Okno = dynamic_cast<TSeznamBlagovnihSkupin&>(Form);
        EXPECT_EQ(Okno.VnosMode->Text(), "SIFRANT");
        EXPECT_FALSE(Okno.GumbPotrdi->Visible());
        EXPECT_EQ(Okno.DBAdvGrid1->FixedRowHeight(), 0);
        EXPECT_EQ(Okno.DBAdvGrid2->FixedRowHeight(), 0);
        EXPECT_EQ(Okno.LabelVerzija->Caption(), "ver.glavno");
        EXPECT_EQ(Okno.LabelUporabnik->Caption(), "Ana");
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1), (QStringList{"Kava", "Hrana", "Zelenjava"}));
        EXPECT_EQ(Vrstice(*Okno.DBAdvGrid2), (QStringList{"Vina", "Sokovi"}));
        // The menu's clock rests while the list is over it, and the list's own runs.
        EXPECT_FALSE(Meni->Timer1->Enabled());
        EXPECT_TRUE(Okno.Timer1->Enabled());
        // The entry window over it, as a user sees it at both screen sizes.
        AnswerModal([](ui::TForm& Form) {
            auto& Vnos = dynamic_cast<TVnosBlagovneSkupine&>(Form);
            EXPECT_EQ(Vnos.LabelVerzija->Caption(), "ver.glavno");
            for (const QSize Size : {QSize(1280, 1024), QSize(1920, 1080)}) {
                Vnos.Razporedi(Size.width(), Size.height());
                const QString Ime = QStringLiteral("VnosBlagovneSkupine-%1x%2").arg(Size.width()).arg(Size.height());
                const QImage Slika = testing::Grab(Vnos, Ime);
                testing::ExpectNotBlank(Slika, Size);
                ExpectReadable(Vnos, Size, Ime);
                // The middle of the colour field in the window's coordinates, worked out anew for
                // each size because Razporedi moves the controls; a new subgroup shows the grey
                // 0x00DCDCDC there.
                const QPoint Sredina = Vnos.VnosBarva->mapTo(&Vnos, Vnos.VnosBarva->rect().center());
                testing::ExpectColorAt(Slika, Sredina.x(), Sredina.y(), 0x00DCDCDC);
            }
            Click(*Vnos.GumbZapri);
        });
        Click(*Okno.GumbNovaPodskupina);
        EXPECT_TRUE(Okno.Timer1->Enabled());
        Click(*Okno.GumbZapri);
    });
    Click(*Meni->Gumb[1]);
    // Both answers, the list's and the entry window's, must have been used.
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_TRUE(Meni->Timer1->Enabled());
    // The eight rows of the start: the entry window was closed with GumbZapri, so the new subgroup
    // was not written.
    EXPECT_EQ(Select("select count(*) from blagovneskupine"), std::vector<std::string>{"8"});
    Meni->Close();
    EXPECT_TRUE(WaitUntil([&MeniOdprt] { return MeniOdprt.isNull(); }));
}

}  // namespace
}  // namespace korvex::backoffice
