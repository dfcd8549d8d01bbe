// The reports menu as the general menu opens it: its preparation, the kind
// buttons with their headings and captions, the period buttons on chosen
// days, the period dialog, the article reports on a period without
// documents, and the window on screen.
#include "app/backoffice/reports/porocila_meni_form.h"

#include <gtest/gtest.h>

#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "platform/os/color.h"
#include "platform/ui/planner_calendar.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

// Written out again and not taken from the form's tables, so that an accidental change of a
// caption there fails the test.
const char* const kPromet[] = {"POROČILO PROMETA - RAČUNOVODSTVO",     "POROČILO PROMETA PO ARTIKLIH",
                               "POROČILO PROMETA PO ARTIKLIH - ZBIRNO", "POROČILO PROMETA PO BLAG.SKUPINAH",
                               "POROČILO PROMETA PO BLAG.PODSKUPINAH",  "POROČILO PROMETA PO UPORABNIKIH"};
const char* const kLastnaPoraba[] = {
    "POROČILO LASTNE PORABE - RAČUNOVODSTVO",     "POROČILO LASTNE PORABE PO ARTIKLIH",
    "POROČILO LASTNE PORABE PO ARTIKLIH - ZBIRNO", "POROČILO LASTNE PORABE PO BLAG.SKUPINAH",
    "POROČILO LASTNE PORABE PO BLAG.PODSKUPINAH",  "POROČILO LASTNE PORABE PO UPORABNIKIH"};

// All eight colours of the button are Barva.
void ExpectBarva(ui::TTouchButton& Gumb, os::TColor Barva)
{
    // The caption is added to the message because the same check runs for several buttons.
    for (os::TColor C : {Gumb.Color(), Gumb.ColorTo(), Gumb.ColorMirror(), Gumb.ColorMirrorTo(), Gumb.ColorHot(),
                         Gumb.ColorHotTo(), Gumb.ColorMirrorHot(), Gumb.ColorMirrorHotTo()})
        EXPECT_EQ(C, Barva) << Gumb.Caption().toStdString();
}

// Runs the shell on a clock the test controls. Danes holds the current moment, NastaviDan moves
// it, and the form's period buttons see the change at their next click.
class PorocilaMeniTest : public testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        NastaviDan(2026, 3, 31);
        // The function reads Danes through this at every call, so setting a new day needs no new
        // clock. The previous clock is kept for TearDown.
        StaraUra = rezezo::SetLocalClock([this] { return Danes; });
        MakeTables({{"podatkimaticni", {VersionStamp()}}});
        ASSERT_TRUE(Start().Started());
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        // The installed function points into this fixture, so it has to be replaced before the
        // fixture is destroyed; the shell is taken down first, while the clock still works.
        rezezo::SetLocalClock(StaraUra);
    }
    void NastaviDan(int Year, int Month, int Day)
    {
        // The time is fixed at 10:00, well away from midnight. Both results are dereferenced
        // unchecked, so pass only dates that exist.
        Danes = rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Year, Month, Day), *rezezo::TryEncodeTime(10, 0, 0, 0));
    }

    rezezo::TDateTime Danes = 0;
    rezezo::TLocalClock StaraUra;
};

// One opened menu serves for all the checks, and later steps build on the state left by earlier
// ones: the last kind clicked and the period from the dialog are checked again at the end.
TEST_F(PorocilaMeniTest, KindsPeriodsAndReportsOfTheOpenedMenu)
{
    // A failed ASSERT inside the answer leaves just the lambda. The flag shows, once the menu has
    // closed, that the answer ran and met the right form.
    bool Odprt = false;
    // Registered before the menu opens, because OdpriPorocilaMeni doesn't return until the modal
    // window is closed.
    AnswerModal([&](ui::TForm& Form) {
        auto* Meni = dynamic_cast<TPorocilaMeni*>(&Form);
        ASSERT_NE(Meni, nullptr);
        Odprt = true;

        // As the general menu prepares it.
        EXPECT_EQ(Meni->DatumOd->Date(), QDate(2026, 3, 31));
        EXPECT_EQ(Meni->DatumDo->Date(), QDate(2026, 3, 31));
        EXPECT_EQ(Meni->NaslovniTekstObdobja->Caption(), "Obdobje od 31.03.2026 do 31.03.2026");
        EXPECT_EQ(Meni->KateriDokument->Text(), "MP");
        EXPECT_EQ(Meni->GumbPromet->Caption(), "PROMET");
        EXPECT_EQ(Meni->GumbLastnaRaba->Caption(), "LASTNA PORABA");
        EXPECT_EQ(Meni->GumbDobavnice->Caption(), "DOBAVNICE");
        ExpectBarva(*Meni->GumbPromet, 0x0000B977);
        ExpectBarva(*Meni->GumbLastnaRaba, 0x00001EB0);
        ExpectBarva(*Meni->GumbDobavnice, 0x00001EB0);
        // Both fields hold state for the reports and the dialog without being shown. isVisibleTo
        // asks about them relative to the menu, and the || makes either one being visible a
        // failure.
        EXPECT_FALSE(Meni->DatumOd->isVisibleTo(Meni) || Meni->KateriDokument->isVisibleTo(Meni));
        // The opener's header.
        EXPECT_EQ(Meni->LabelVerzija->Caption(), Main->LabelVerzija->Caption());
        EXPECT_EQ(Meni->LabelUporabnik->Caption(), Main->LabelUporabnik->Caption());
        EXPECT_EQ(Meni->LabelVerzija->Caption(), QStringLiteral("ver.") + shell::ProgramVersion);
        for (std::size_t I = 0; I < 6; ++I) {
            EXPECT_EQ(Meni->NazivMeni[I]->Caption(), QString::fromUtf8(kPromet[I]));
            EXPECT_EQ(Meni->Gumb[I]->Caption(), QString::number(I + 1));
        }
        testing::ExpectNotBlank(testing::Grab(*Meni, "reports menu"), QSize(1920, 1080));
        EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(Meni->Okvir->Widget()->geometry()));

        // The kinds: the chosen button, the kind, the heading, the captions.
        struct TVrsta {
            ui::TTouchButton* Gumb;
            const char* Dokument;
            const char* Naslov;
        };
        // The menu opens on "PROMET", so starting with another kind makes each click a real
        // change. The second step proves that the captions switch back, and the last leaves "LR"
        // and the own-use captions for the checks below.
        for (const TVrsta& V : {TVrsta{Meni->GumbLastnaRaba, "LR", "POROČILA MENI - LASTNA PORABA"},
                                TVrsta{Meni->GumbPromet, "MP", "POROČILA MENI - PROMET"},
                                TVrsta{Meni->GumbDobavnice, "LR", "POROČILA MENI - DOBAVNICE"}}) {
            SCOPED_TRACE(V.Naslov);
            Click(*V.Gumb);
            EXPECT_EQ(Meni->KateriDokument->Text(), V.Dokument);
            EXPECT_EQ(Meni->Label3->Caption(), QString::fromUtf8(V.Naslov));
            // All three buttons are compared, since a click must also take the colour from the one
            // chosen before.
            for (ui::TTouchButton* G : {Meni->GumbPromet, Meni->GumbLastnaRaba, Meni->GumbDobavnice})
                ExpectBarva(*G, G == V.Gumb ? 0x0000B977 : 0x00001EB0);
            const bool Promet = std::string(V.Dokument) == "MP";
            for (std::size_t I = 0; I < 6; ++I)
                EXPECT_EQ(Meni->NazivMeni[I]->Caption(), QString::fromUtf8(Promet ? kPromet[I] : kLastnaPoraba[I]));
        }
        // By now this button has been repainted several times, and its caption must have survived.
        EXPECT_EQ(Meni->GumbPromet->Caption(), "PROMET");
        // The longest captions, the own use's, fit their places.
        testing::ExpectReadable(*Meni, QSize(1920, 1080), "reports menu own use");

        // The period buttons on two days; each writes the heading.
        struct TObdobjeGumba {
            // Dan is the day in March 2026 on which the button is clicked; Od and Do are the
            // period expected from it.
            int Dan;
            ui::TTouchButton* Gumb;
            QDate Od, Do;
        };
        // The current month runs up to the day of the click and not to the month's end: clicked on
        // the 15th it gives 1 to 15 March, while on the 31st the two coincide.
        for (const TObdobjeGumba& O : {TObdobjeGumba{31, Meni->GumbRocnoPotrdi, {2026, 3, 30}, {2026, 3, 30}},
                                       TObdobjeGumba{31, Meni->AdvGlowButton1, {2026, 3, 1}, {2026, 3, 31}},
                                       TObdobjeGumba{31, Meni->GumbPretekliMesec, {2026, 3, 1}, {2026, 3, 31}},
                                       TObdobjeGumba{31, Meni->GumbTestPovezave, {2026, 3, 31}, {2026, 3, 31}},
                                       TObdobjeGumba{15, Meni->GumbPretekliMesec, {2026, 2, 1}, {2026, 2, 28}},
                                       TObdobjeGumba{15, Meni->AdvGlowButton1, {2026, 3, 1}, {2026, 3, 15}}}) {
            SCOPED_TRACE(O.Gumb->Caption().toStdString() + " on the " + std::to_string(O.Dan));
            // Must come before the click, as the handler reads the clock.
            NastaviDan(2026, 3, O.Dan);
            Click(*O.Gumb);
            EXPECT_EQ(Meni->DatumOd->Date(), O.Od);
            EXPECT_EQ(Meni->DatumDo->Date(), O.Do);
            // The expected heading is made from the expected dates, so it can't agree with wrong
            // pickers.
            EXPECT_EQ(Meni->NaslovniTekstObdobja->Caption(), NaslovObdobja(O.Od, O.Do));
        }

        // "Od-do": the dialog, tagged for this menu, writes the period and
        // the heading.
        AnswerModal([](ui::TForm& Dialog) {
            auto* Izbira = dynamic_cast<TIzbiraObdobja*>(&Dialog);
            ASSERT_NE(Izbira, nullptr);
            EXPECT_EQ(Izbira->IzvorVnosa->Text(), "POROCILAMENI");
            EXPECT_EQ(Izbira->KoledarOd->Date(), QDate(2026, 1, 1));
            // The calendar opens on January, so two steps forward bring March into view.
            Click(*Izbira->GumbOdNaprej);
            Click(*Izbira->GumbOdNaprej);
            for (auto [Koledar, Dan] : {std::pair{Izbira->KoledarOd, QDate(2026, 3, 9)},
                                        std::pair{Izbira->KoledarDo, QDate(2026, 3, 12)}}) {
                const QRect Polje = Koledar->DayRect(Dan);
                // Stops here if the day isn't in the displayed month, where a click at the centre
                // of an empty rectangle would choose something else or nothing.
                ASSERT_FALSE(Polje.isEmpty());
                Click(*Koledar, Polje.center());
            }
            // This is the dialog's button of that name, which accepts the period; the menu has
            // another one for the month.
            Click(*Izbira->AdvGlowButton1);
        });
        Click(*Meni->GumbOdDo);
        EXPECT_EQ(Meni->DatumOd->Date(), QDate(2026, 3, 9));
        EXPECT_EQ(Meni->DatumDo->Date(), QDate(2026, 3, 12));
        EXPECT_EQ(Meni->NaslovniTekstObdobja->Caption(), "Obdobje od 09.03.2026 do 12.03.2026");
        EXPECT_TRUE(Meni->Timer1->Enabled());

        // Each article report's panel runs its report: on these empty tables
        // each finds no rows and says so, and the period and kind stay.
        QStringList Obvestila;
        // Starts at 1 because entry 0 is the accounting report, which has its own class; indices 1
        // to 5 are the five article modes.
        for (std::size_t I = 1; I < 6; ++I) {
            AnswerModal([&](ui::TForm& Obvestilo) {
                // A cast to a reference throws on any other form, so an unexpected window can't
                // pass for the notice.
                auto& Notice = dynamic_cast<shell::TObvestilo&>(Obvestilo);
                Obvestila << Notice.PrvaVrstica->Caption() + " " + Notice.DrugaVrstica->Caption();
                Click(*Notice.GumbNadaljuj);
            });
            // Clicks the panel and not the numbered button, which shows that the entry's whole
            // area starts the report.
            Click(*Meni->Panel[I]);
        }
        // Five equal texts mean that each mode reached its own notice; a report that stayed silent
        // would leave the list short.
        EXPECT_EQ(Obvestila, QStringList(5, QString::fromUtf8("POROČILO JE PRAZNO! IZBERITE DRUGO OBDOBJE")));
        EXPECT_EQ(Meni->DatumOd->Date(), QDate(2026, 3, 9));
        EXPECT_EQ(Meni->KateriDokument->Text(), "LR");
        // Closes the menu, which lets OdpriPorocilaMeni below return.
        Click(*Meni->GumbNE);
    });
    OdpriPorocilaMeni(*Main, Main.get());
    EXPECT_TRUE(Odprt);
    // An answer still waiting would mean that an expected window never opened.
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

}  // namespace
}  // namespace korvex::backoffice
