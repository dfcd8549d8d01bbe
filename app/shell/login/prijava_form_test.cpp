/*
 * Drives the dialog with clicks over a started main window and checks the tables, the main
 * window's controls and the notices. A modal window holds up the test body, so answers are queued
 * with AnswerModal before the call that opens the window, in the order the windows will appear.
 * StartWith fills the tables and starts the main window; Show puts a dialog over it in a chosen
 * mode. TKeypadClock sets the time, which decides the hour kind, the greeting and which attendance
 * row counts as today's. The last test calls the parsing and greeting functions without a window.
 */
#include "app/shell/login/prijava_form.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

using testing::AnswerModal;
using testing::Click;

// The local clock, movable during a test.
class TKeypadClock {
public:
    // Installs a clock that reads this object and keeps the previous one. The destructor has to
    // put that back, or the program would go on calling a lambda whose object is gone.
    TKeypadClock()
        : Old_(rezezo::SetLocalClock([this] { return Now_; }))
    {
    }
    ~TKeypadClock() { rezezo::SetLocalClock(Old_); }
    void Set(int Year, int Month, int Day, int Hour, int Minute)
    {
        Now_ = rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Year, Month, Day),
                                       *rezezo::TryEncodeTime(Hour, Minute, 0, 0));
    }

private:
    // Declared before Old_ so that it has its value by the time Old_'s initializer installs the
    // clock that reads it.
    rezezo::TDateTime Now_ = 0;
    rezezo::TLocalClock Old_;
};

const char* const kKeypadSettings = "Leto=2022;Verzija=17.02.10;AktivnaBaza=Trgovina;Naziv1=Kavarna Lipa;POSDisplay=Brez";
const char* const kAna = "Naziv1=Ana Novak;Geslo=4711;Kartica=998877;Davcna=12345678;Administrator=0";
// Has no Kartica, which the empty-entry test in fiscal mode depends on, and is the one operator
// here with the administrator flag.
const char* const kBlagajnik = "Naziv1=blagajnik;Geslo=12;SifraUporabnika=10;Davcna=20486395;Administrator=1";
const char* const kMarko = "Naziv1=Marko Kranjc;Geslo=555;Davcna=1234567;Administrator=0";
const char* const kPetra = "Naziv1=Petra Zupan;Geslo=556;Davcna=123456789;Administrator=0";

class PrijavaTest : public testing::ShellTest {
protected:
    // Fills the tables before Start, since the main window reads them as it starts. Produkcija
    // switches the fiscal mode that Prijava and Odjava look up.
    TdZentavo& StartWith(bool Produkcija)
    {
        MakeTables({{"podatkimaticni", {kKeypadSettings}},
                    {"podatkimaticnifurs", {Produkcija ? "Produkcija=1" : "Produkcija=0"}},
                    {"uporabniki", {kBlagajnik, kAna, kMarko, kPetra}}});
        TdZentavo& Okno = Start();
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    // Presses the keys of Text (digits, ',' and 'D' for delete) with real
    // clicks.
    static void Press(TPrijava& Dialog, const QString& Text)
    {
        for (QChar Key : Text) {
            if (Key == ',')
                Click(*Dialog.TipkaPika);
            else if (Key == 'D')
                Click(*Dialog.TipkaDEL);
            else
                Click(*Dialog.Tipka[std::size_t(Key.unicode() - '0')]);
        }
    }
    // Queues the dialog's answer: the keys, then confirm; Seen gets the
    // notices that follow ("caption|line 1|line 2").
    void AnswerNotice(QStringList& Seen)
    {
        // The callback holds a reference to Seen, so the list must still exist when the notice
        // appears.
        AnswerModal([&Seen](ui::TForm& Form) {
            Seen << Form.Find<ui::TLabel>("NaslovSporocila")->Caption() + "|" +
                        Form.Find<ui::TLabel>("PrvaVrstica")->Caption() + "|" +
                        Form.Find<ui::TLabel>("DrugaVrstica")->Caption();
            Form.SetModalResult(ui::mrOk);
        });
    }
    // A dialog over the main window in Mode, answered by Answer.
    void Show(TdZentavo& Okno, const QString& Mode, std::function<void(TPrijava&)> Answer)
    {
        TPrijava* Dialog = ui::Create<TPrijava>(Okno);
        Dialog->VnosMode->SetText(Mode);
        Dialog->TipkaPika->SetVisible(true);
        Dialog->VnosGeslo->SetPasswordChar(QChar());
        // The cast to a reference throws if another form takes this answer, so a mix-up in the
        // queue does not pass unnoticed.
        AnswerModal([Answer](ui::TForm& Form) { Answer(dynamic_cast<TPrijava&>(Form)); });
        Dialog->ShowModal();
    }
    // Rows read ordered by their first column, which is then dropped.
    static std::vector<std::string> WithoutOrder(std::vector<std::string> Rows)
    {
        // Cuts through the first separator: "3|200" becomes "200". In a row without one, npos + 1
        // wraps to 0 and nothing is erased.
        for (std::string& Row : Rows) Row.erase(0, Row.find('|') + 1);
        return Rows;
    }
    std::vector<std::string> Attendance()
    {
        // Leaves out the rows of 'K', which HourKindsAndLogOutMinutes writes directly to test the
        // kinds. The row number is selected to sort by and then dropped, so expectations do not
        // depend on numbering.
        return WithoutOrder(Select("select zapst, zaposleni, vrstaure, datum, prihod, odhod, dejanskeminute, "
                                   "odbitkiminutemalica from prijave where zaposleni <> 'K' order by zapst"));
    }

    TKeypadClock Clock;
};

TEST_F(PrijavaTest, ACardLogsInAtStartUpOnceADayAndTheLoginButtonOpensNoDay)
{
    Clock.Set(2022, 5, 1, 12, 0);
    // Set before StartWith, because the login dialog comes up during the start itself.
    RealLogin = true;
    QStringList Notices;
    QImage Picture;
    AnswerModal([&Picture](ui::TForm& Form) {
        auto& Dialog = dynamic_cast<TPrijava&>(Form);
        Picture = testing::Grab(Dialog, "prijava");
        EXPECT_EQ(Dialog.VnosGeslo->PasswordChar(), QChar('*'));
        EXPECT_FALSE(Dialog.TipkaPika->Visible());
        EXPECT_EQ(Dialog.LabelVerzija->Caption(), "ver.17.02.10");
        Press(Dialog, "998877");
        Click(*Dialog.TipkaVpis);
    });
    // Queued after the dialog's own answer, as the greeting opens when confirm is clicked.
    AnswerNotice(Notices);
    TdZentavo& Okno = StartWith(false);
    testing::ExpectNotBlank(Picture, QSize(420, 600));
    EXPECT_EQ(Notices, QStringList{"PRIJAVA V KORVEX|Dober dan, Ana Novak|Ura prijave: 12:00:00"});
    // The day is both a Sunday and a holiday, and the stored kind is 200: the holiday wins.
    EXPECT_EQ(Attendance(), std::vector<std::string>{"12345678|200|01.05.2022|30.12.1899 12:00:00||0|0"});
    EXPECT_EQ(Okno.LabelUporabnik->Caption(), "Ana Novak");
    EXPECT_EQ(Select("select count(*) from zakljuckiblagajne"), std::vector<std::string>{"1"});
    // Times are stored as times of day; the fixture's reader shows them on
    // the day before the first.

    // The next day through the login button: a row and a greeting, but no
    // day opening and no last-login date.
    Clock.Set(2022, 5, 2, 20, 15);
    Notices.clear();
    // Queues keys and confirm for the next dialog. The keys are captured by value because the
    // callback runs after this lambda has returned.
    auto Login = [](const QString& Keys) {
        AnswerModal([Keys](ui::TForm& Form) {
            auto& Dialog = dynamic_cast<TPrijava&>(Form);
            Press(Dialog, Keys);
            Click(*Dialog.TipkaVpis);
        });
    };
    Okno.Show();
    Login("4711");
    AnswerNotice(Notices);
    Click(*Okno.GumbPrazen);
    EXPECT_EQ(Notices, QStringList{"PRIJAVA V KORVEX|Dober večer, Ana Novak|Ura prijave: 20:15:00"});
    // The same day again: no row and no notice.
    Login("998877");
    Click(*Okno.GumbPrazen);
    // No notice was queued for this log-in; an empty queue and an unchanged Notices show that the
    // dialog was answered and nothing followed it.
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_EQ(Notices.size(), 1);
    EXPECT_EQ(Attendance().size(), 2u);
    EXPECT_EQ(Select("select count(*) from zakljuckiblagajne"), std::vector<std::string>{"1"});
    // Still the day of the start-up log-in, though the second log-in came a day later.
    EXPECT_EQ(Select("select zadnjaprijava from podatkimaticni"), std::vector<std::string>{"01.05.2022"});
    EXPECT_EQ(Okno.LabelUporabnik->Caption(), "Ana Novak");
}

TEST_F(PrijavaTest, QuittingOnTheFirstDialogStillOpensTheDayAndEndsWithStatusZero)
{
    Clock.Set(2022, 8, 3, 9, 0);
    RealLogin = true;
    AnswerModal([](ui::TForm& Form) {
        auto& Dialog = dynamic_cast<TPrijava&>(Form);
        // A code that is neither a password nor a card in the fixture.
        Press(Dialog, "1");
        Click(*Dialog.TipkaVpis);  // nobody: the entry clears, the dialog stays
        EXPECT_EQ(Dialog.VnosGeslo->Text(), "");
        EXPECT_TRUE(Dialog.isVisible());
        // The close key in log-in mode ticks IzhodIzPrograma, which the checks after the start
        // look for.
        Click(*Dialog.AdvGlowButton1);
    });
    TdZentavo& Okno = StartWith(false);
    EXPECT_TRUE(Okno.IzhodIzPrograma->Checked());
    EXPECT_EQ(Select("select count(*) from zakljuckiblagajne"), std::vector<std::string>{"1"});
    EXPECT_TRUE(Attendance().empty());
    EXPECT_TRUE(ui::Application.Terminated());
    ui::Application.SetMainForm(&Okno);
    // Termination was already requested during the start, so Run has to return at once and with
    // status 0.
    EXPECT_EQ(ui::Application.Run(), 0);
}

TEST_F(PrijavaTest, HourKindsAndLogOutMinutes)
{
    TdZentavo& Okno = StartWith(false);
    // A Sunday, two holidays on weekdays, a plain weekday, and a holiday that is also a Sunday.
    // The last one fails if VpisPrijave tests the holiday before the Sunday.
    struct TCase {
        int Year, Month, Day;
        const char* Kind;
    } Cases[] = {{2022, 8, 7, "300"}, {2023, 1, 2, "200"}, {2021, 3, 25, "200"}, {2022, 8, 3, "100"},
                 {2022, 5, 1, "200"}};
    std::vector<std::string> Kinds;
    for (const TCase& Case : Cases) {
        Clock.Set(Case.Year, Case.Month, Case.Day, 10, 0);
        QPointer<TPrijava> Dialog = ui::Create<TPrijava>(Okno);
        Dialog->VpisPrijave("K");
        // The dialog was never shown, so its close handler will not free it and the test has to.
        delete Dialog.data();
        Kinds.push_back(Case.Kind);
    }
    std::vector<std::string> Stored = WithoutOrder(Select("select zapst, vrstaure from prijave order by zapst"));
    EXPECT_EQ(Stored, Kinds);

    // Logs Ana in at 12:00 and out at 13:35 through the dialog.
    QStringList Notices;
    // The days of arrival and leaving are passed separately so that a log-out can fall on the day
    // after. The notice's answer is queued inside the dialog's answer, just ahead of the confirm
    // click that opens it.
    auto Shift = [&](int Year, int Month, int InDay, int OutDay) {
        Clock.Set(Year, Month, InDay, 12, 0);
        Show(Okno, "PRIJAVA", [this, &Notices](TPrijava& D) {
            AnswerNotice(Notices);
            Press(D, "4711");
            Click(*D.TipkaVpis);
        });
        Clock.Set(Year, Month, OutDay, 13, 35);
        Show(Okno, "ODJAVA", [this, &Notices](TPrijava& D) {
            AnswerNotice(Notices);
            Press(D, "4711");
            Click(*D.TipkaVpis);
            // After the farewell the dialog waits for the next operator.
            EXPECT_TRUE(D.isVisible());
            EXPECT_EQ(D.VnosMode->Text(), "PRIJAVA");
            EXPECT_EQ(D.NaslovSporocila->Caption(), "PRIJAVA");
            EXPECT_EQ(D.VnosGeslo->Text(), "");
            // A log-out leaves the dialog open, so it must be closed here for Show to return. The
            // mode is log-in again by then, which is why IzhodIzPrograma is ticked at the end of
            // the test.
            Click(*D.AdvGlowButton1);
        });
    };
    Shift(2022, 5, 1, 1);
    Shift(2022, 8, 3, 3);
    Shift(2022, 8, 9, 10);  // begun the day before: stays open
    // 12:00 to 13:35 is 95 minutes. The holiday row, kind 200, stores 95 - 30 = 65 in the last
    // column and the ordinary row 0. The third row has no leaving time, since OdprtaPrijava
    // searches the current day.
    EXPECT_EQ(Attendance(), (std::vector<std::string>{"12345678|200|01.05.2022|30.12.1899 12:00:00|30.12.1899 13:35:00|95|65",
                                                      "12345678|100|03.08.2022|30.12.1899 12:00:00|30.12.1899 13:35:00|95|0",
                                                      "12345678|100|09.08.2022|30.12.1899 12:00:00||0|0"}));
    // Each shift adds two notices, so index 1 is the first farewell; hour 13 is within the limit
    // of 18 for "Adijo".
    EXPECT_EQ(Notices.at(1), "ODJAVA IZ KORVEX|Adijo, Ana Novak|Ura odjave: 13:35:00");
    EXPECT_TRUE(Okno.IzhodIzPrograma->Checked());
}

TEST_F(PrijavaTest, KeypadModesWriteTheirTargetsAndTheCloseKeyNothing)
{
    TdZentavo& Okno = StartWith(false);
    auto* Placilo = new ui::TNumericEdit(&Okno);
    auto* Vracilo = new ui::TLabel(&Okno);
    RegistrirajCilj(CiljZnesekNacinaPlacila, Placilo);
    RegistrirajCilj(CiljZnesekZaVrnit, Vracilo);
    // The bill against which the 20 entered under PREJETAGOTOVINA gives 6.60 in change.
    Okno.Prodaja().ZnesekRacuna = 13.40;
    struct TCase {
        const char* Mode;
        const char* Keys;
        bool Confirm;
        // A result of 7 therefore means that nothing was written: four decimals, an empty
        // fraction, or the close key instead of confirm.
        double Amount;  // Placilo afterwards, set to 7 before
    } Cases[] = {{"ZNESEKNACINAPLACILA", "12,5", true, 12.5},     {"ZNESEKNACINAPLACILA", "12,05", true, 12.05},
                 {"ZNESEKNACINAPLACILA", "12,0005", true, 7},     {"ZNESEKNACINAPLACILA", "12", true, 12},
                 {"ZNESEKNACINAPLACILA", "12,", true, 7},         {"ZNESEKPOPUSTZAKLJUCEK", "3,25", true, 3.25},
                 {"ZNESEKNACINAPLACILA", "99", false, 7}};
    for (const TCase& Case : Cases) {
        Placilo->SetFloatValue(7);
        const QString Keys = Case.Keys;
        const bool Confirm = Case.Confirm;
        Show(Okno, Case.Mode, [Keys, Confirm](TPrijava& D) {
            Press(D, Keys);
            Click(Confirm ? *D.TipkaVpis : *D.AdvGlowButton1);
        });
        EXPECT_DOUBLE_EQ(Placilo->FloatValue(), Case.Amount) << Case.Mode << " " << Case.Keys;
    }
    // Closing a keypad, unlike closing the login, must not ask the program to end.
    EXPECT_FALSE(Okno.IzhodIzPrograma->Checked());

    Show(Okno, "PROCENTPOPUSTBLAGAJNA", [](TPrijava& D) {
        Press(D, "15");
        Click(*D.TipkaVpis);
    });
    EXPECT_EQ(Okno.ProcentPopusta->IntValue(), 15);
    Show(Okno, "ZNESEKPOPUSTBLAGAJNA", [](TPrijava& D) {
        Press(D, "2,5");
        Click(*D.TipkaVpis);
    });
    EXPECT_DOUBLE_EQ(Okno.ProcentPopusta->FloatValue(), 2.5);
    Show(Okno, "CRTNAKODABLAGAJNA", [](TPrijava& D) {
        Press(D, "3830001");
        Click(*D.TipkaVpis);
    });
    EXPECT_EQ(Okno.Edit1->Text(), "3830001");
    Show(Okno, "PREJETAGOTOVINA", [](TPrijava& D) {
        Press(D, "20");
        Click(*D.TipkaVpis);
    });
    EXPECT_EQ(Vracilo->Caption(), "6,60 €");

    // A target whose window is gone, and one never registered.
    delete Placilo;
    // The control was deleted without OdjaviCilj, so this checks the guarded pointer; the lookup
    // also removes the entry.
    EXPECT_EQ(Cilj(CiljZnesekNacinaPlacila), nullptr);
    for (const char* Mode : {"ZNESEKNACINAPLACILA", "STEVILKADOKUMENTA"}) {
        // Goes null when the dialog is freed. A missing target must not keep the window open, and
        // the check waits because freeing may come after ShowModal has returned.
        QPointer<TPrijava> Shown;
        Show(Okno, Mode, [&Shown](TPrijava& D) {
            Shown = &D;
            Press(D, "42");
            Click(*D.TipkaVpis);
        });
        EXPECT_TRUE(testing::WaitUntil([&] { return Shown.isNull(); })) << Mode;
    }
    // The map of targets is process-wide, so the name is removed rather than left for later tests.
    OdjaviCilj(CiljZnesekZaVrnit);
}

TEST_F(PrijavaTest, DeleteKeyAndEntryFont)
{
    TdZentavo& Okno = StartWith(false);
    Show(Okno, "ZNESEKNACINAPLACILA", [](TPrijava& D) {
        Press(D, "123D");
        EXPECT_EQ(D.VnosGeslo->Text(), "12");
        // Two presses empty the entry and the third meets an empty one, which has to stay empty.
        Press(D, "DDD");
        EXPECT_EQ(D.VnosGeslo->Text(), "");
        // Five characters must leave this size alone; the sixth brings 28 points and the eighth
        // 18.
        const int Initial = D.VnosGeslo->Font().Size;
        Press(D, "12345");
        EXPECT_EQ(D.VnosGeslo->Font().Size, Initial);
        Press(D, "6");
        EXPECT_EQ(D.VnosGeslo->Font().Size, 28);
        Press(D, "78");
        EXPECT_EQ(D.VnosGeslo->Font().Size, 18);
        // The entry holds 13 characters at most.
        Press(D, "1234567890");
        EXPECT_EQ(D.VnosGeslo->Text(), "1234567812345");
        Click(*D.AdvGlowButton1);
    });
}

TEST_F(PrijavaTest, AnEmptyEntryInTestModeLogsInTheFirstAdministrator)
{
    TdZentavo& Okno = StartWith(false);
    Clock.Set(2022, 8, 3, 8, 0);
    QStringList Notices;
    // No answer is queued for a notice, because this way of logging in shows none.
    Show(Okno, "PRIJAVA", [](TPrijava& D) { Click(*D.TipkaVpis); });
    EXPECT_EQ(testing::PendingAnswers(), 0);
    EXPECT_EQ(Okno.Uporabniki->FieldByName("Naziv1")->AsString(), "blagajnik");
    EXPECT_EQ(Attendance(), std::vector<std::string>{"20486395|100|03.08.2022|30.12.1899 08:00:00||0|0"});
}

// Runs a short, a long and a matching tax number through the same dialog steps. The refused
// operators must leave no trace in the attendance table, which is checked once after the loop.
TEST_F(PrijavaTest, InFiscalModeOnlyAnOperatorWithAnEightCharacterTaxNumberLogsIn)
{
    TdZentavo& Okno = StartWith(true);
    Clock.Set(2022, 8, 3, 8, 0);
    const struct {
        const char* Code;
        const char* Name;
        bool Refused;
    } Cases[] = {
        {"555", "Marko Kranjc", true},  // 7 characters
        {"556", "Petra Zupan", true},   // 9 characters
        {"4711", "Ana Novak", false},   // 8 characters
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        QStringList Notices;
        bool LoggedIn = false;
        Show(Okno, "PRIJAVA", [&](TPrijava& D) {
            AnswerNotice(Notices);
            Press(D, C.Code);
            Click(*D.TipkaVpis);
            // A refused operator leaves nobody loaded and the dialog open.
            LoggedIn = Okno.Uporabniki->Active();
            // A successful log-in has already closed the dialog; a refused one has to be closed by
            // the key below.
            if (LoggedIn) return;
            EXPECT_EQ(D.VnosGeslo->Text(), "");
            Click(*D.AdvGlowButton1);
        });
        EXPECT_EQ(LoggedIn, !C.Refused);
        ASSERT_EQ(Notices.size(), 1);
        if (C.Refused)
            EXPECT_EQ(Notices[0], "OBVESTILO|Uporabnik " + QString(C.Name) + " nima vpisane DŠ.|Prijava v KORVEX ni mogoča!");
        else
            EXPECT_TRUE(Notices[0].startsWith("PRIJAVA V KORVEX|")) << Notices[0].toStdString();
    }
    const std::vector<std::string> Rows = Attendance();
    // One row for three attempts: the two refusals wrote nothing.
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].substr(0, 9), "12345678|");
}

TEST_F(PrijavaTest, InFiscalModeAnEmptyEntryNamesNobody)
{
    // The administrator has no card: an empty entry must not match it.
    TdZentavo& Okno = StartWith(true);
    Clock.Set(2022, 8, 3, 8, 0);
    Show(Okno, "PRIJAVA", [&Okno](TPrijava& D) {
        // Set directly because the pad has no blank key. Blanks must count as empty too, not as a
        // password to look up.
        D.VnosGeslo->SetText("   ");
        Click(*D.TipkaVpis);
        EXPECT_TRUE(D.isVisible());
        EXPECT_TRUE(Okno.Uporabniki->IsEmpty());
        // The same dialog is switched to log-out, which goes through the same lookup and must also
        // find nobody.
        D.VnosMode->SetText("ODJAVA");
        Click(*D.TipkaVpis);
        // VPrijavo would have set the mode back to log-in, so the unchanged mode shows that Odjava
        // stopped early.
        EXPECT_EQ(D.VnosMode->Text(), "ODJAVA") << "nobody was logged out";
        Click(*D.AdvGlowButton1);
    });
    EXPECT_TRUE(Attendance().empty());
}

// An empty entry is the amount 0, while a comma with nothing after it is no amount at all. With
// nothing before the comma the whole part counts as 0, so ",5" is 0.5.
TEST(KeypadEntry, AmountsAndIntegerValues)
{
    struct TCase {
        const char* Entry;
        std::optional<double> Amount;
    } Cases[] = {{"12,5", 12.5}, {"12,05", 12.05}, {"12,005", 12.005}, {"12,0005", std::nullopt},
                 {"12,", std::nullopt}, {"12", 12.0}, {"", 0.0}, {",5", 0.5}};
    for (const TCase& Case : Cases) {
        const auto Amount = ZnesekVnosa(Case.Entry);
        ASSERT_EQ(Amount.has_value(), Case.Amount.has_value()) << Case.Entry;
        if (Amount) {
            EXPECT_DOUBLE_EQ(*Amount, *Case.Amount) << Case.Entry;
        }
    }
    EXPECT_EQ(CelaVrednost("20"), 20);
    EXPECT_EQ(CelaVrednost("15x3"), 15);
    EXPECT_EQ(CelaVrednost(""), 0);
    // The hours on both sides of each limit: 9 and 10, then 18 and 19.
    EXPECT_EQ(Pozdrav(9) + Pozdrav(10) + Pozdrav(18) + Pozdrav(19), "Dobro jutroDober danDober danDober večer");
    EXPECT_EQ(Slovo(18) + Slovo(19), "AdijoLahko noč");
}

}  // namespace
}  // namespace korvex::shell
