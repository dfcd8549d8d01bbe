// The period dialog over a started main window with the back office's
// operations installed, opened by test windows that stand for its five
// callers and register their period controls as the callers do.
#include "app/backoffice/izbira_obdobja_form.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/obdobje.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "platform/ui/planner_calendar.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

using testing::AnswerModal;
using testing::Click;

// The sentinel that Ponastavi puts into both pickers and Nespremenjen looks for. No test picks 5
// May 2020 in the dialog, so a period written to the wrong caller shows as a difference.
const QDate kStariDatum(2020, 5, 5);
const QString kStariNaslov = QStringLiteral("staro obdobje");

// A caller: its period controls registered as "<Razred>.<control>", a
// clock, header labels and a count of its refreshes.
class TKlicateljObdobja : public ui::TForm {
public:
    // Builds what the dialog expects of an opener: two pickers and a heading in the registry, plus
    // a clock and header labels that carry names. Razred must be the class the tag stands for,
    // since the registry keys start with it.
    explicit TKlicateljObdobja(const QString& Razred)
    {
        DatumOd = new ui::TDatePicker(this);
        DatumDo = new ui::TDatePicker(this);
        NaslovniTekstObdobja = new ui::TLabel(this);
        for (const auto& [Ime, Besedilo] : {std::pair{"LabelVerzija", "ver.99.01.01"}, std::pair{"LabelUra", "8:15"},
                                           std::pair{"LabelUporabnik", "Ana Novak"}}) {
            auto* Label = new ui::TLabel(this);
            Label->SetName(Ime);
            Label->SetCaption(Besedilo);
        }
        Timer1 = new ui::TTimer(this);
        Timer1->SetName("Timer1");
        // An hour in milliseconds, so the clock does not tick during a test; the tests look only
        // at whether it is enabled.
        Timer1->SetInterval(3'600'000);
        Timer1->SetEnabled(true);
        Ponastavi();
        shell::RegistrirajCilj(Razred + ".DatumOd", DatumOd);
        shell::RegistrirajCilj(Razred + ".DatumDo", DatumDo);
        shell::RegistrirajCilj(Razred + ".NaslovniTekstObdobja", NaslovniTekstObdobja);
    }
    // Puts back the dates, the heading and the refresh count, but not the clock or the header
    // labels. It goes through the three control pointers, so it must not run once a test has
    // deleted the controls.
    void Ponastavi()
    {
        DatumOd->SetDate(kStariDatum);
        DatumDo->SetDate(kStariDatum);
        NaslovniTekstObdobja->SetCaption(kStariNaslov);
        Osvezitve = 0;
    }
    // Compares the three controls the dialog may write; the refresh count and the clock play no
    // part.
    bool Nespremenjen() const
    {
        return DatumOd->Date() == kStariDatum && DatumDo->Date() == kStariDatum &&
               NaslovniTekstObdobja->Caption() == kStariNaslov;
    }

    ui::TDatePicker* DatumOd;
    ui::TDatePicker* DatumDo;
    ui::TLabel* NaslovniTekstObdobja;
    ui::TTimer* Timer1;
    int Osvezitve = 0;
};

// Izvor is the tag handed to the dialog, Razred the class name under which that caller's controls
// are registered.
struct TKlicatelj {
    const char* Izvor;
    const char* Razred;
};
// The order matters: Klicatelji is filled in the same order, and the tests pick callers by index,
// such as 1 for SEZNAMDOKUMENTOV. The first test also treats the last row as its one-day case.
const std::array<TKlicatelj, 5> kKlicatelji = {{{"NAKNADNIFURS", "TDavcnaBlagajna"},
                                                {"SEZNAMDOKUMENTOV", "TSeznamDokumentov"},
                                                {"SEZNAMZAKLJUCKOV", "TSeznamZakljuckov"},
                                                {"POROCILAMENI", "TPorocilaMeni"},
                                                {"SEZNAMUR", "TSeznamDelovniCas"}}};

// Holds a clock the tests can set and one window for each row of kKlicatelji, over a main window
// started with the back office's operations.
class IzbiraObdobjaTest : public testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        NastaviDan(2026, 3, 18);
        // The clock reads Danes at each call, so a later NastaviDan changes today without
        // installing it again. The clock it replaces is kept for TearDown.
        StaraUra = rezezo::SetLocalClock([this] { return Danes; });
        MakeTables({{"podatkimaticni", {VersionStamp()}}});
        shell::TShellServices Services;
        Services.Zaledje = std::make_unique<TBackOfficeOperations>();
        // A failed start ends SetUp here, before any caller window is built.
        ASSERT_TRUE(Start(std::move(Services)).Started());
        for (const TKlicatelj& Klicatelj : kKlicatelji)
            Klicatelji.push_back(std::make_unique<TKlicateljObdobja>(QString::fromLatin1(Klicatelj.Razred)));
    }
    // The callers go before the base fixture is taken down. The former clock must come back
    // because the installed one reads a member of this fixture, which does not outlive the test.
    void TearDown() override
    {
        Klicatelji.clear();
        ShellTest::TearDown();
        rezezo::SetLocalClock(StaraUra);
    }
    // Today at 10:00 sharp. Both encoders' results are used unchecked, so the day must exist in
    // the calendar.
    void NastaviDan(int Year, int Month, int Day)
    {
        Danes = rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Year, Month, Day), *rezezo::TryEncodeTime(10, 0, 0, 0));
    }
    // Opens the dialog for Klicatelj as a caller does, Odgovor answering it.
    void Odpri(const QString& Izvor, TKlicateljObdobja* Klicatelj, bool Osvezi,
               std::function<void(TIzbiraObdobja& Izbira)> Odgovor)
    {
        // The answer is armed before the dialog opens, because opening it modally does not return
        // until it is closed. Odgovor therefore has to leave the dialog closed.
        AnswerModal([Odgovor = std::move(Odgovor)](ui::TForm& Form) {
            auto* Izbira = dynamic_cast<TIzbiraObdobja*>(&Form);
            ASSERT_NE(Izbira, nullptr);
            Odgovor(*Izbira);
        });
        // The pointer turns null when the caller is destroyed, so the refresh can tell a freed
        // window from a living one without touching it.
        QPointer<TKlicateljObdobja> Ziv(Klicatelj);
        // Stays empty when Osvezi is false, which is how a caller without a refresh opens the
        // dialog.
        std::function<void()> Osvezitev;
        if (Osvezi) Osvezitev = [this, Ziv] {
            if (Ziv)
                ++Ziv->Osvezitve;
            else
                ++OsvezitveBrezOkna;
        };
        // Opened through the main window's operations instead of by IzberiObdobje directly, so the
        // installed route is tested as well.
        Main->Zaledje().IzbiraObdobja(*Main, Izvor, Klicatelj, Osvezitev);
    }
    // Clicks the middle of a day's cell. The day must be on the month now shown or the expectation
    // fails, so tests step to the right month first.
    static void KlikniDan(ui::TPlannerCalendar& Koledar, const QDate& Dan)
    {
        const QRect Polje = Koledar.DayRect(Dan);
        ASSERT_FALSE(Polje.isEmpty()) << Dan.toString(Qt::ISODate).toStdString();
        Click(Koledar, Polje.center());
    }

    rezezo::TDateTime Danes = 0;
    rezezo::TLocalClock StaraUra;
    // Refreshes run for a caller already freed.
    int OsvezitveBrezOkna = 0;
    // Same order as kKlicatelji, so one index serves both.
    std::vector<std::unique_ptr<TKlicateljObdobja>> Klicatelji;
};

// Runs each tag through a confirmed period and checks that its own caller gets the dates, the
// heading and the restarted clock, while the other four keep their old values.
TEST_F(IzbiraObdobjaTest, ConfirmWritesThePeriodIntoItsCallerAlone)
{
    NastaviDan(2026, 3, 18);
    for (std::size_t Vrsta = 0; Vrsta < kKlicatelji.size(); ++Vrsta) {
        const TKlicatelj& Klicatelj = kKlicatelji[Vrsta];
        TKlicateljObdobja& Okno = *Klicatelji[Vrsta];
        // The last row picks one day for both ends.
        const bool EnDan = Vrsta + 1 == kKlicatelji.size();
        // The period differs from row to row: row 0 takes 10 January to 10 March, row 3 takes 13
        // January to 7 March, and the last row 10 March twice. Equal ends must be accepted as a
        // period of one day.
        const QDate Od = EnDan ? QDate(2026, 3, 10) : QDate(2026, 1, 10 + int(Vrsta));
        const QDate Do(2026, 3, 10 - (EnDan ? 0 : int(Vrsta)));
        // The fiscal records list passes no refresh, as its window does.
        const bool Osvezi = std::string(Klicatelj.Izvor) != "NAKNADNIFURS";
        // Read inside the answer, since the clock stands still only while the dialog is up.
        // Starting from false, it also fails the row if the answer never ran.
        bool UraStoji = false;
        Odpri(Klicatelj.Izvor, &Okno, Osvezi, [&](TIzbiraObdobja& Izbira) {
            EXPECT_EQ(Izbira.Caption(), "Izbira obdobja");
            EXPECT_EQ(Izbira.IzvorVnosa->Text(), Klicatelj.Izvor);
            EXPECT_EQ(Izbira.KoledarOd->Date(), QDate(2026, 1, 1));
            EXPECT_EQ(Izbira.KoledarDo->Date(), QDate(2026, 3, 18));
            EXPECT_EQ(Izbira.MesecOd->Caption(), "JANUAR 2026");
            EXPECT_EQ(Izbira.MesecDo->Caption(), "MAREC 2026");
            EXPECT_EQ(Izbira.LabelUporabnik->Caption(), "Ana Novak");
            EXPECT_EQ(Izbira.LabelVerzija->Caption(), "ver.99.01.01");
            UraStoji = !Okno.Timer1->Enabled();
            if (EnDan) {
                // The first calendar opens on January, so two steps are needed before 10 March can
                // be clicked.
                Click(*Izbira.GumbOdNaprej);
                Click(*Izbira.GumbOdNaprej);
                EXPECT_EQ(Izbira.MesecOd->Caption(), "MAREC 2026");
            }
            KlikniDan(*Izbira.KoledarOd, Od);
            KlikniDan(*Izbira.KoledarDo, Do);
            Click(*Izbira.AdvGlowButton1);
        });
        EXPECT_TRUE(UraStoji) << Klicatelj.Izvor;
        EXPECT_TRUE(Okno.Timer1->Enabled()) << Klicatelj.Izvor;
        EXPECT_EQ(Okno.DatumOd->Date(), Od) << Klicatelj.Izvor;
        EXPECT_EQ(Okno.DatumDo->Date(), Do) << Klicatelj.Izvor;
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), NaslovObdobja(Od, Do)) << Klicatelj.Izvor;
        EXPECT_EQ(Okno.Osvezitve, Osvezi ? 1 : 0) << Klicatelj.Izvor;
        // A wrong class behind a tag would show here as a change in another caller; the message
        // names both.
        for (std::size_t Drugi = 0; Drugi < Klicatelji.size(); ++Drugi)
            if (Drugi != Vrsta) {
                EXPECT_TRUE(Klicatelji[Drugi]->Nespremenjen()) << Klicatelj.Izvor << " wrote " << kKlicatelji[Drugi].Razred;
            }
        // Without this the next rows would find this caller changed and blame their own tag.
        Okno.Ponastavi();
    }
}

// Runs the ways in which a period must not reach the caller. Apart from the freed caller at the
// end, the clock must run again and the refresh must come once, confirmed or not.
TEST_F(IzbiraObdobjaTest, RefusedCancelledAndLostPeriodsWriteNothing)
{
    NastaviDan(2026, 3, 18);
    TKlicateljObdobja& Dokumenti = *Klicatelji[1];
    struct TPrimer {
        const char* Ime;
        const char* Izvor;
        // Acts on the open dialog and leaves it closed.
        std::function<void(TIzbiraObdobja& Izbira)> Odgovor;
        int Osvezitve;
    };
    // The cases share one caller and run in this order. The one that deletes the caller's controls
    // has to stay last, since the others need them.
    const std::vector<TPrimer> Primeri = {
        {"last day before the first", "SEZNAMDOKUMENTOV",
         [&](TIzbiraObdobja& Izbira) {
             // Three steps back from March 2026 reach December 2025. The 20th of that month lies
             // before 1 January 2026, on which the first calendar still stands.
             Click(*Izbira.GumbDoNazaj);
             Click(*Izbira.GumbDoNazaj);
             Click(*Izbira.GumbDoNazaj);
             EXPECT_EQ(Izbira.MesecDo->Caption(), "DECEMBER 2025");
             KlikniDan(*Izbira.KoledarDo, QDate(2025, 12, 20));
             QString Obvestilo;
             // The notice is a second modal window raised within the confirming click, so its
             // answer must be armed before that click.
             AnswerModal([&](ui::TForm& Form) {
                 auto& Notice = dynamic_cast<shell::TObvestilo&>(Form);
                 Obvestilo = Notice.NaslovSporocila->Caption() + "|" + Notice.PrvaVrstica->Caption() + "|" +
                             Notice.DrugaVrstica->Caption();
                 Click(*Notice.GumbNadaljuj);
             });
             Click(*Izbira.AdvGlowButton1);
             EXPECT_EQ(Obvestilo, QString::fromUtf8("OBVESTILO|Datum \"OD\" in \"DO\" se ne ujemata!|"
                                                    "Izbira teh datumov ni mogoče izbrati!"));
             // No modal result means the dialog is still open after the refusal, so the user can
             // correct the dates; the case then cancels it.
             EXPECT_EQ(Izbira.ModalResult(), ui::mrNone);
             EXPECT_TRUE(Dokumenti.Nespremenjen());
             Click(*Izbira.GumbNE);
         },
         1},
        {"cancel after moving the calendars", "SEZNAMDOKUMENTOV",
         [&](TIzbiraObdobja& Izbira) {
             // 3 February to 4 March would be a valid period, so only the cancel keeps it from
             // being written.
             Click(*Izbira.GumbOdNaprej);
             KlikniDan(*Izbira.KoledarOd, QDate(2026, 2, 3));
             KlikniDan(*Izbira.KoledarDo, QDate(2026, 3, 4));
             Click(*Izbira.GumbNE);
         },
         1},
        {"unknown tag", "NEZNANO",
         [&](TIzbiraObdobja& Izbira) {
             // With no class behind the tag, confirming neither writes nor closes, and the cancel
             // button has to end the dialog.
             Click(*Izbira.AdvGlowButton1);
             EXPECT_EQ(Izbira.ModalResult(), ui::mrNone);
             Click(*Izbira.GumbNE);
         },
         1},
        // The caller's period controls are freed while the dialog is up.
        {"caller's targets gone", "SEZNAMDOKUMENTOV",
         [&](TIzbiraObdobja& Izbira) {
             // Deleting the controls takes the targets away while the caller itself lives on. The
             // pointers are cleared so that the checks after the dialog can skip them, and
             // confirming still closes with mrOk.
             delete Dokumenti.DatumOd;
             delete Dokumenti.DatumDo;
             delete Dokumenti.NaslovniTekstObdobja;
             Dokumenti.DatumOd = Dokumenti.DatumDo = nullptr;
             Dokumenti.NaslovniTekstObdobja = nullptr;
             Click(*Izbira.AdvGlowButton1);
             EXPECT_EQ(Izbira.ModalResult(), ui::mrOk);
         },
         1},
    };
    for (const TPrimer& Primer : Primeri) {
        Odpri(Primer.Izvor, &Dokumenti, true, Primer.Odgovor);
        EXPECT_EQ(Dokumenti.Osvezitve, Primer.Osvezitve) << Primer.Ime;
        EXPECT_TRUE(Dokumenti.Timer1->Enabled()) << Primer.Ime;
        if (Dokumenti.DatumOd != nullptr) {
            EXPECT_EQ(Dokumenti.DatumOd->Date(), kStariDatum) << Primer.Ime;
            EXPECT_EQ(Dokumenti.DatumDo->Date(), kStariDatum) << Primer.Ime;
            // The heading is written again from the caller's own dates.
            const QString Naslov = std::string(Primer.Izvor) == "NEZNANO" ? kStariNaslov : NaslovObdobja(kStariDatum, kStariDatum);
            // Only a known tag leads to the caller's dates and heading; with NEZNANO the old
            // heading stays word for word.
            EXPECT_EQ(Dokumenti.NaslovniTekstObdobja->Caption(), Naslov) << Primer.Ime;
        }
        for (std::size_t Drugi = 0; Drugi < Klicatelji.size(); ++Drugi)
            if (Drugi != 1) {
                EXPECT_TRUE(Klicatelji[Drugi]->Nespremenjen()) << Primer.Ime;
            }
        if (Dokumenti.DatumOd != nullptr) Dokumenti.Ponastavi();
    }

    // A caller freed while the dialog is up: neither written nor refreshed.
    auto Zaprt = std::make_unique<TKlicateljObdobja>("TSeznamZakljuckov");
    // The answer empties Zaprt while the dialog is open, so the plain pointer is taken beforehand
    // for the call.
    TKlicateljObdobja* Zaprti = Zaprt.get();
    Odpri("SEZNAMZAKLJUCKOV", Zaprti, true, [&](TIzbiraObdobja& Izbira) {
        Zaprt.reset();
        Click(*Izbira.AdvGlowButton1);
        EXPECT_EQ(Izbira.ModalResult(), ui::mrOk);
    });
    // This window has the same class name as the freed one and registered the same keys earlier.
    // It must not receive the period in the other's place.
    EXPECT_TRUE(Klicatelji[2]->Nespremenjen());
    EXPECT_EQ(OsvezitveBrezOkna, 0);

    // Without an opener at all the dialog still opens and closes.
    Odpri("SEZNAMDOKUMENTOV", nullptr, false, [](TIzbiraObdobja& Izbira) { Click(*Izbira.GumbNE); });
}

// January 2016 is chosen for two edges: a step back crosses the year, and a step forward from the
// 31st meets a February of 29 days.
TEST_F(IzbiraObdobjaTest, MonthsStepAndNameThemselves)
{
    NastaviDan(2016, 1, 10);
    Odpri("SEZNAMUR", Klicatelji[4].get(), true, [&](TIzbiraObdobja& Izbira) {
        EXPECT_EQ(Izbira.MesecOd->Caption(), "JANUAR 2016");
        Click(*Izbira.GumbOdNazaj);
        EXPECT_EQ(Izbira.MesecOd->Caption(), "DECEMBER 2015");
        EXPECT_EQ(Izbira.KoledarOd->Date(), QDate(2015, 12, 1));
        Click(*Izbira.GumbOdNaprej);
        Click(*Izbira.GumbOdNaprej);
        EXPECT_EQ(Izbira.MesecOd->Caption(), "FEBRUAR 2016");
        // A step keeps the day, cut to the month's length.
        KlikniDan(*Izbira.KoledarDo, QDate(2016, 1, 31));
        Click(*Izbira.GumbDoNaprej);
        EXPECT_EQ(Izbira.KoledarDo->Date(), QDate(2016, 2, 29));
        // The cut day is not restored: 31 January became 29 February, and two steps back give 29
        // January and then 29 December, not the 31st.
        Click(*Izbira.GumbDoNazaj);
        Click(*Izbira.GumbDoNazaj);
        EXPECT_EQ(Izbira.KoledarDo->Date(), QDate(2015, 12, 29));
        EXPECT_EQ(Izbira.MesecDo->Caption(), "DECEMBER 2015");
        // A day of the next month shown on the calendar moves its heading.
        KlikniDan(*Izbira.KoledarDo, QDate(2016, 1, 2));
        EXPECT_EQ(Izbira.MesecDo->Caption(), "JANUAR 2016");
        Click(*Izbira.GumbNE);
    });

    QString Ime;
    const char* const Imena[] = {"JANUAR", "FEBRUAR", "MAREC",     "APRIL",   "MAJ",      "JUNIJ",
                                 "JULIJ",  "AVGUST",  "SEPTEMBER", "OKTOBER", "NOVEMBER", "DECEMBER"};
    for (int Mesec = 1; Mesec <= 12; ++Mesec) {
        ImeMeseca(Mesec, Ime);
        EXPECT_EQ(Ime, Imena[Mesec - 1]) << Mesec;
    }
    // Numbers on both sides of 1 to 12. The preset X shows that Ime is neither cleared nor given a
    // name.
    for (int Mesec : {0, 13, -1}) {
        Ime = "X";
        ImeMeseca(Mesec, Ime);
        EXPECT_EQ(Ime, "X") << Mesec;
    }
}

// Checks the layout at two screen sizes, then what the plain window operations do when asked for
// the same dialog.
TEST_F(IzbiraObdobjaTest, IsOnScreenAndInstalledByTheProgram)
{
    // A day in September puts the longest month name into the second heading of the captured
    // picture.
    NastaviDan(2026, 9, 30);
    // The dialog at both screen sizes: the design area whole on the screen,
    // the day names and the longest heading within their places.
    auto Preveri = [](TIzbiraObdobja& Izbira, QSize Zaslon) {
        const QString Ime = QStringLiteral("IzbiraObdobja-%1x%2").arg(Zaslon.width()).arg(Zaslon.height());
        testing::ExpectNotBlank(testing::Grab(Izbira, Ime), Zaslon);
        EXPECT_TRUE(QRect(QPoint(0, 0), Zaslon).contains(Izbira.Okvir->Widget()->geometry())) << Ime.toStdString();
        for (ui::TPlannerCalendar* Koledar : {Izbira.KoledarOd, Izbira.KoledarDo}) {
            // Asks whether the calendar would show once the dialog does, because the smaller
            // dialog below is never shown by the test.
            EXPECT_TRUE(Koledar->isVisibleTo(&Izbira));
            const QFontMetrics Merila(Koledar->font());
            for (const QString& Dan : ui::TPlannerCalendar::DayNames())
                EXPECT_LT(Merila.horizontalAdvance(Dan), Koledar->Width() / 7) << Dan.toStdString();
        }
        for (ui::TLabel* Mesec : {Izbira.MesecOd, Izbira.MesecDo})
            EXPECT_LE(QFontMetrics(Mesec->font()).horizontalAdvance("SEPTEMBER 2026"), Mesec->Width());
    };
    Odpri("POROCILAMENI", Klicatelji[3].get(), true, [&](TIzbiraObdobja& Izbira) {
        // The maximised size may arrive only after some events, so it is waited for before
        // anything is measured.
        EXPECT_TRUE(testing::WaitUntil([&] { return Izbira.width() == 1920 && Izbira.height() == 1080; }));
        Preveri(Izbira, QSize(1920, 1080));
        Click(*Izbira.GumbNE);
    });
    // Built directly and never run modally, so the test lays it out by hand for the smaller screen
    // and deletes it itself.
    QPointer<TIzbiraObdobja> Manjse = ui::Create<TIzbiraObdobja>(*Main);
    Manjse->Razporedi(1280, 1024);
    Preveri(*Manjse, QSize(1280, 1024));
    EXPECT_EQ(Manjse->Okvir->Top(), (1024 - TIzbiraObdobja::DesignHeight) / 2);
    delete Manjse.data();

    // The period dialog without the back office installed keeps the
    // interim notice.
    QStringList Obvestila;
    // Joins the notice's two lines with a space, since the expected sentence is spread over both.
    auto Zapisi = [&](ui::TForm& Form) {
        auto& Notice = dynamic_cast<shell::TObvestilo&>(Form);
        Obvestila << Notice.PrvaVrstica->Caption() + " " + Notice.DrugaVrstica->Caption();
        Click(*Notice.GumbNadaljuj);
    };
    AnswerModal(Zapisi);
    // The first part of this test left one refresh counted here; the count must start from zero
    // for the last check.
    Klicatelji[3]->Ponastavi();
    shell::TBackOfficeWindows Zacasna;
    Zacasna.IzbiraObdobja(*Main, "POROCILAMENI", Klicatelji[3].get(), [this] { ++Klicatelji[3]->Osvezitve; });
    EXPECT_EQ(Obvestila, QStringList({QString::fromUtf8("TIzbiraObdobja še ni na voljo.")}));
    EXPECT_EQ(Klicatelji[3]->Osvezitve, 0);
}

}  // namespace
}  // namespace korvex::backoffice
