// The working-time list over real attendance rows in prijave: the shifts'
// durations and the totals as the statements compute them, the employee
// buttons of an administrator and of another user, the period buttons and
// the period dialog, the window on screen, and the print on a private print
// server's queue read back from the captured PDF, with the layouts' facts on
// the prepared pages.
#include "app/backoffice/reports/seznam_delovni_cas_form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/izpis_testsupport.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/backoffice/reports/izpis_ure_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/planner_calendar.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

using korvex::testing::Vrstice;

// The seven employees by tax number, inserted out of name order, and the
// administrator, who has no attendance.
struct TZaposleni {
    const char* Davcna;
    const char* Ime;
    const char* Sifra;
};
constexpr TZaposleni kGregor{"10000007", "Gregor", "U7"}, kAna{"10000001", "Ana", "U1"},
    kEva{"10000005", "Eva", "U5"}, kBojan{"10000002", "Bojan", "U2"}, kFranc{"10000006", "Franc", "U6"},
    kCvetka{"10000003", "Cvetka", "U3"}, kDavid{"10000004", "David", "U4"};

std::string Prijava(const TZaposleni& Z, const char* Datum, const char* Prihod, const char* Odhod = nullptr)
{
    std::string Vrstica = std::string("Zaposleni=") + Z.Davcna + ";Datum=" + Datum + ";Prihod=" + Prihod + ";Izvoz=0";
    if (Odhod != nullptr) Vrstica += std::string(";Odhod=") + Odhod;
    return Vrstica;
}

// Today is Tuesday 10 March 2026: "Včeraj" is the 9th, "Mesec" the 1st to
// the 10th, "Pretekli mesec" February.
std::vector<std::string> Prijave()
{
    return {
        // Ana's week of 2 to 8 March, one shift of each kind a day.
        Prijava(kAna, "2026-03-02", "08:50", "10:10"),
        Prijava(kAna, "2026-03-03", "22:15", "06:45"),
        Prijava(kAna, "2026-03-04", "22:45", "06:15"),
        Prijava(kAna, "2026-03-05", "10:10", "10:50"),
        Prijava(kAna, "2026-03-06", "10:50", "10:10"),
        Prijava(kAna, "2026-03-07", "08:00:59", "08:05:00"),
        Prijava(kAna, "2026-03-08", "09:00"),
        // Everybody else on the 5th.
        Prijava(kGregor, "2026-03-05", "14:00", "22:00"),
        Prijava(kBojan, "2026-03-05", "08:00", "12:00"),
        Prijava(kCvetka, "2026-03-05", "07:00", "15:30"),
        Prijava(kDavid, "2026-03-05", "09:15", "11:00"),
        Prijava(kEva, "2026-03-05", "12:00", "18:00"),
        Prijava(kFranc, "2026-03-05", "06:00", "07:10"),
        // The totals of the 9th: 1h 40min and 2h 35min; 3 hours and 60
        // minutes; one shift and an open one.
        Prijava(kBojan, "2026-03-09", "08:00", "09:40"),
        Prijava(kBojan, "2026-03-09", "10:00", "12:35"),
        Prijava(kCvetka, "2026-03-09", "08:30", "10:00"),
        Prijava(kCvetka, "2026-03-09", "11:30", "13:00"),
        Prijava(kCvetka, "2026-03-09", "14:00", "15:00"),
        Prijava(kDavid, "2026-03-09", "08:00", "10:10"),
        Prijava(kDavid, "2026-03-09", "13:00"),
        // February: two employees.
        Prijava(kEva, "2026-02-10", "08:00", "16:00"),
        Prijava(kFranc, "2026-02-12", "09:00", "13:30"),
    };
}

std::string Uporabnik(const TZaposleni& Z, bool Administrator)
{
    return std::string("Naziv1=") + Z.Ime + ";SifraUporabnika=" + Z.Sifra + ";Geslo=" + Z.Sifra + ";Davcna=" +
           Z.Davcna + ";Administrator=" + (Administrator ? "1" : "0");
}

// The caption of an employee button: the name, the touch button's line
// break, the total.
QString Napis(const QString& Ime, const char* Skupaj) { return Ime + QStringLiteral("\\n") + Skupaj; }

class DelovniCasTest : public testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        StaraUra = rezezo::SetLocalClock([] {
            return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 10), *rezezo::TryEncodeTime(10, 0, 0, 0));
        });
        std::vector<std::string> Uporabniki{Uporabnik({"90000000", "Admin", "A0"}, true)};
        for (const TZaposleni* Z : {&kGregor, &kAna, &kEva, &kBojan, &kFranc, &kCvetka, &kDavid})
            Uporabniki.push_back(Uporabnik(*Z, false));
        MakeTables({{"podatkimaticni",
                     {VersionStamp() + ";Naziv1=Bar Pri Lipi;Naziv2=Gostinstvo d.o.o.;Naslov1=Glavna 1;Posta=1000;"
                                       "Kraj=Ljubljana;Naslov2=Slovenija;POSTiskalnik=Blagajna;SirinaPapirja=80"}},
                    {"uporabniki", Uporabniki},
                    {"prijave", Prijave()}});
        ASSERT_TRUE(Start().Started());
        LogIn(*Main, "A0");
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        rezezo::SetLocalClock(StaraUra);
    }
    // The list as the general menu opens it, Answer run in its modal loop;
    // the list is closed afterwards.
    void Odpri(const std::function<void(TSeznamDelovniCas&)>& Answer)
    {
        bool Odprt = false;
        testing::AnswerModal([&](ui::TForm& Form) {
            auto* Okno = dynamic_cast<TSeznamDelovniCas*>(&Form);
            ASSERT_NE(Okno, nullptr);
            Odprt = true;
            Answer(*Okno);
            testing::Click(*Okno->GumbNE);
        });
        OdpriSeznamDelovniCas(*Main, Main.get());
        EXPECT_TRUE(Odprt);
    }
    // The period dialog, answered with Od .. Do confirmed.
    static void Obdobje(TSeznamDelovniCas& Okno, QDate Od, QDate Do)
    {
        testing::AnswerModal([=](ui::TForm& Form) {
            auto* Izbira = dynamic_cast<TIzbiraObdobja*>(&Form);
            ASSERT_NE(Izbira, nullptr);
            EXPECT_EQ(Izbira->IzvorVnosa->Text(), "SEZNAMUR");
            Izbira->KoledarOd->SetDate(Od);
            Izbira->KoledarDo->SetDate(Do);
            testing::Click(*Izbira->AdvGlowButton1);
        });
        testing::Click(*Okno.GumbOdDo);
    }

    rezezo::TLocalClock StaraUra;
};

// Every row the grid shows, "name|day|arrival|departure|duration".
QStringList Tabela(const TSeznamDelovniCas& Okno)
{
    const QStringList Ime = Vrstice(*Okno.DBAdvGrid1, "naziv1"), Datum = Vrstice(*Okno.DBAdvGrid1, "datum"),
                      Prihod = Vrstice(*Okno.DBAdvGrid1, "prihod"), Odhod = Vrstice(*Okno.DBAdvGrid1, "odhod"),
                      Ure = Vrstice(*Okno.DBAdvGrid1, "ure");
    QStringList R;
    for (int I = 0; I < Ime.size(); ++I)
        R << QStringList{Ime[I], Datum[I], Prihod[I], Odhod[I], Ure[I]}.join(QLatin1Char('|'));
    return R;
}

// The names in the list, once each, in the order they first show.
QStringList Imena(const TSeznamDelovniCas& Okno)
{
    QStringList R;
    for (const QString& Ime : Vrstice(*Okno.DBAdvGrid1, "naziv1"))
        if (!R.contains(Ime)) R << Ime;
    return R;
}

void ExpectBarvaUr(const ui::TTouchButton& Gumb, os::TColor Barva)
{
    EXPECT_EQ(Gumb.Color(), Barva) << Gumb.Caption().toStdString();
}

TEST_F(DelovniCasTest, DurationsTotalsAndTheAdministratorsButtons)
{
    Odpri([&](TSeznamDelovniCas& Okno) {
        // As the general menu opens it: today, nobody's rows.
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 10.03.2026 do 10.03.2026");
        EXPECT_EQ(Okno.Label2->Caption(), "DELOVNI ČAS - VSI UPORABNIKI");
        EXPECT_EQ(Okno.FilterUporabnik->Text(), "UPORABNIK");
        EXPECT_EQ(Okno.GumbVsiUporabniki->Caption(), Napis("Vsi uporabniki", "0h 0min"));
        EXPECT_TRUE(Tabela(Okno).isEmpty());
        for (ui::TTouchButton* G : Okno.GumbUporabnik) EXPECT_FALSE(G->isVisibleTo(&Okno));
        EXPECT_FALSE(Okno.DatumOd->isVisibleTo(&Okno) || Okno.FilterUporabnik->isVisibleTo(&Okno));
        EXPECT_EQ(Okno.LabelUporabnik->Caption(), Main->LabelUporabnik->Caption());

        // "Mesec": seven employees; six buttons in name order, each with
        // its total, and the seventh counted in "Vsi uporabniki".
        testing::Click(*Okno.GumbMesec);
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 01.03.2026 do 10.03.2026");
        EXPECT_EQ(Okno.GumbVsiUporabniki->Caption(), Napis("Vsi uporabniki", "81h 15min"));
        const struct {
            const TZaposleni& Z;
            const char* Skupaj;
        } Gumbi[] = {{kAna, "41h 25min"},  {kBojan, "8h 15min"}, {kCvetka, "12h 30min"},
                     {kDavid, "3h 55min"}, {kEva, "6h 0min"},    {kFranc, "1h 10min"}};
        for (std::size_t I = 0; I < 6; ++I) {
            SCOPED_TRACE(Gumbi[I].Z.Ime);
            EXPECT_TRUE(Okno.GumbUporabnik[I]->isVisibleTo(&Okno));
            EXPECT_EQ(Okno.GumbUporabnik[I]->Caption(), Napis(Gumbi[I].Z.Ime, Gumbi[I].Skupaj));
            EXPECT_EQ(Okno.GumbUporabnik[I]->Hint(), Gumbi[I].Z.Davcna);
        }
        EXPECT_EQ(Okno.VseUreMinute(kGregor.Davcna), "8h 0min");
        EXPECT_EQ(Imena(Okno).size(), 7);

        // Ana's durations, one kind of shift a day; seconds count for
        // nothing, an open shift has none. The times are times of day.
        testing::Click(*Okno.GumbUporabnik[0]);
        EXPECT_EQ(Okno.Label2->Caption(), "DELOVNI ČAS - Ana");
        EXPECT_EQ(Okno.FilterUporabnik->Text(), kAna.Davcna);
        EXPECT_EQ(Tabela(Okno), QStringList({
                                    "Ana|02.03.2026|08:50|10:10|1h 20min",
                                    "Ana|03.03.2026|22:15|06:45|8h 30min",
                                    "Ana|04.03.2026|22:45|06:15|7h 30min",
                                    "Ana|05.03.2026|10:10|10:50|0h 40min",
                                    "Ana|06.03.2026|10:50|10:10|23h 20min",
                                    "Ana|07.03.2026|08:00|08:05|0h 5min",
                                    "Ana|08.03.2026|09:00||",
                                }));
        // Read as times of day, whatever the display format.
        for (const char* Polje : {"prihod", "odhod"})
            EXPECT_EQ(Okno.Seznam->FieldByName(Polje)->DataType(), rezezo::dataset::ftTime) << Polje;
        ExpectBarvaUr(*Okno.GumbUporabnik[0], 0x0000B977);
        ExpectBarvaUr(*Okno.GumbVsiUporabniki, Okno.GumbSkupine->Color());
        ExpectBarvaUr(*Okno.GumbUporabnik[1], Okno.GumbSkupine->Color());
        // The rows move with the arrows.
        testing::Click(*Okno.GumbVrsticaDol);
        testing::Click(*Okno.GumbVrsticaDol);
        EXPECT_EQ(Okno.Seznam->RecNo(), 3);
        testing::Click(*Okno.GumbVrsticaGor);
        EXPECT_EQ(Okno.Seznam->RecNo(), 2);

        // Buttons 2 and 5 narrow the list as the first does; "Vsi
        // uporabniki" widens it again.
        for (const std::size_t I : {std::size_t(1), std::size_t(4)}) {
            SCOPED_TRACE(Gumbi[I].Z.Ime);
            testing::Click(*Okno.GumbUporabnik[I]);
            EXPECT_EQ(Okno.Label2->Caption(), QStringLiteral("DELOVNI ČAS - ") + Gumbi[I].Z.Ime);
            EXPECT_EQ(Imena(Okno), QStringList{Gumbi[I].Z.Ime});
            ExpectBarvaUr(*Okno.GumbUporabnik[I], 0x0000B977);
            ExpectBarvaUr(*Okno.GumbUporabnik[0], Okno.GumbSkupine->Color());
        }
        testing::Click(*Okno.GumbVsiUporabniki);
        EXPECT_EQ(Okno.Label2->Caption(), "DELOVNI ČAS - VSI UPORABNIKI");
        EXPECT_EQ(Okno.FilterUporabnik->Text(), "UPORABNIK");
        EXPECT_EQ(Imena(Okno).size(), 7);
        ExpectBarvaUr(*Okno.GumbVsiUporabniki, 0x0000B977);

        // The totals of the 9th ("Včeraj"): 1h 40min + 2h 35min; 3 hours and
        // 60 minutes; an open shift beside one; an empty period.
        testing::Click(*Okno.GumbVceraj);
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 09.03.2026 do 09.03.2026");
        const struct {
            const TZaposleni& Z;
            const char* Skupaj;
        } Vsote[] = {{kBojan, "4h 15min"}, {kCvetka, "4h 0min"}, {kDavid, "2h 10min"}, {kAna, "0h 0min"}};
        for (const auto& V : Vsote) EXPECT_EQ(Okno.VseUreMinute(V.Z.Davcna), V.Skupaj) << V.Z.Ime;
        EXPECT_EQ(Okno.VseUreMinute("UPORABNIK"), "10h 25min");
        EXPECT_FALSE(Okno.GumbUporabnik[3]->isVisibleTo(&Okno));
        testing::Click(*Okno.GumbDanes);
        EXPECT_EQ(Okno.VseUreMinute("UPORABNIK"), "0h 0min");

        // February: two employees, and buttons 3 to 6 hidden, none keeping an
        // earlier period's name.
        testing::Click(*Okno.GumbPretekliMesec);
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 01.02.2026 do 28.02.2026");
        EXPECT_EQ(Okno.GumbUporabnik[0]->Caption(), Napis("Eva", "8h 0min"));
        EXPECT_EQ(Okno.GumbUporabnik[1]->Caption(), Napis("Franc", "4h 30min"));
        for (std::size_t I = 0; I < 6; ++I) EXPECT_EQ(Okno.GumbUporabnik[I]->isVisibleTo(&Okno), I < 2) << I;
        testing::Click(*Okno.GumbUporabnik[1]);
        EXPECT_EQ(Tabela(Okno), QStringList{"Franc|12.02.2026|09:00|13:30|4h 30min"});

        // "Od-do" through the period dialog: the heading, the buttons and the
        // list of the chosen days.
        Obdobje(Okno, QDate(2026, 2, 10), QDate(2026, 3, 2));
        EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 10.02.2026 do 02.03.2026");
        EXPECT_EQ(Okno.GumbVsiUporabniki->Caption(), Napis("Vsi uporabniki", "13h 50min"));
        EXPECT_EQ(Okno.GumbUporabnik[2]->Caption(), Napis("Franc", "4h 30min"));
        EXPECT_FALSE(Okno.GumbUporabnik[3]->isVisibleTo(&Okno));
        // Franc's list: his button is the chosen one, wherever it now lies.
        EXPECT_EQ(Imena(Okno), QStringList{"Franc"});
        for (const ui::TTouchButton* G : {Okno.GumbVsiUporabniki, Okno.GumbUporabnik[0], Okno.GumbUporabnik[1],
                                          Okno.GumbUporabnik[2]})
            ExpectBarvaUr(*G, G == Okno.GumbUporabnik[2] ? 0x0000B977 : Okno.GumbSkupine->Color());
        // Nobody's button when the employee has none in the new period.
        testing::Click(*Okno.GumbDanes);
        for (const ui::TTouchButton* G : {Okno.GumbVsiUporabniki, Okno.GumbUporabnik[2]})
            ExpectBarvaUr(*G, Okno.GumbSkupine->Color());

        // On screen, with the two-line captions of the month.
        testing::Click(*Okno.GumbMesec);
        testing::Click(*Okno.GumbVsiUporabniki);
        testing::PosnemiOkno(Okno, QStringLiteral("SeznamDelovniCas"));
    });
}

// Another user sees one button, their own, and only their own rows whatever
// they touch, also when the filter was set to everybody behind their back.
TEST_F(DelovniCasTest, AnotherUserSeesOnlyTheirOwnRows)
{
    LogIn(*Main, kBojan.Sifra);
    Odpri([&](TSeznamDelovniCas& Okno) {
        // The title names the first row's employee: today has no row.
        EXPECT_EQ(Okno.Label2->Caption(), "DELOVNI ČAS - ");
        EXPECT_EQ(Okno.GumbVsiUporabniki->Caption(), Napis("", "0h 0min"));
        const auto Samo = [&](const char* Kje, int Vrstic) {
            SCOPED_TRACE(Kje);
            EXPECT_EQ(Okno.FilterUporabnik->Text(), kBojan.Davcna);
            EXPECT_EQ(Vrstice(*Okno.DBAdvGrid1, "zaposleni"), QStringList(Vrstic, kBojan.Davcna));
            EXPECT_TRUE(Okno.GumbVsiUporabniki->isVisibleTo(&Okno));
            for (ui::TTouchButton* G : Okno.GumbUporabnik) EXPECT_FALSE(G->isVisibleTo(&Okno));
        };
        Samo("today", 0);
        testing::Click(*Okno.GumbMesec);
        EXPECT_EQ(Okno.GumbVsiUporabniki->Caption(), Napis("Bojan", "8h 15min"));
        EXPECT_EQ(Okno.GumbVsiUporabniki->Hint(), kBojan.Davcna);
        Samo("month", 3);
        testing::Click(*Okno.GumbVsiUporabniki);
        EXPECT_EQ(Okno.Label2->Caption(), "DELOVNI ČAS - Bojan");
        Samo("own button", 3);
        Okno.FilterUporabnik->SetText("UPORABNIK");
        Okno.NapolniTabelo();
        Samo("filter set to everybody", 3);
        testing::Click(*Okno.GumbVceraj);
        EXPECT_EQ(Okno.GumbVsiUporabniki->Caption(), Napis("Bojan", "4h 15min"));
        Samo("yesterday", 2);
        Obdobje(Okno, QDate(2026, 1, 1), QDate(2026, 3, 10));
        Samo("from-to", 3);
        testing::Click(*Okno.GumbPretekliMesec);
        Samo("last month", 0);
    });
}

class IzpisUrTest : public DelovniCasTest {
protected:
    void SetUp() override
    {
        DelovniCasTest::SetUp();
        Streznik = std::make_unique<korvex::testing::CupsServer>();
        print::SetPrintServer(Streznik->Socket());
        Streznik->AddQueue("Blagajna");
        Streznik->AddQueue("Kuhinja");
    }
    void TearDown() override
    {
        DelovniCasTest::TearDown();
        print::SetPrintServer("");
        Streznik.reset();
    }
    void Nastavi(const std::string& Nastavitve)
    {
        Main->Ukaz->Close();
        Main->Ukaz->SQL().Clear();
        Main->Ukaz->SQL().Add("update podatkimaticni set " + Nastavitve);
        Main->Ukaz->ExecSQL();
        Main->MaticniPodatki->Close();
        Main->MaticniPodatki->Open();
    }
    // The newest job's queue and rows, its PDF saved under the artifacts.
    std::pair<std::string, std::vector<std::string>> ZadnjiPosel(const std::string& Ime)
    {
        const korvex::testing::TPosel Posel = korvex::testing::ZadnjiPosel(*Streznik, Ime);
        return {Posel.Tiskalnik, korvex::testing::VrsticePdf(Posel.Besede)};
    }

    std::unique_ptr<korvex::testing::CupsServer> Streznik;
};

// Whether Iskane occur in Vrstice in their order.
bool PoVrsti(const std::vector<std::string>& Vrstice, const std::vector<std::string>& Iskane)
{
    auto It = Vrstice.begin();
    for (const std::string& I : Iskane) {
        It = std::find(It, Vrstice.end(), I);
        if (It == Vrstice.end()) {
            ADD_FAILURE() << "missing or out of order: " << I;
            return false;
        }
        ++It;
    }
    return true;
}

// The week of 2 to 8 March printed on the settings' queue, wide and narrow:
// every row with its name, day, times and duration, the period, the name
// label and the total.
TEST_F(IzpisUrTest, TheWeekPrintsOnTheReceiptPrinterWideAndNarrow)
{
    // The rows of the week in the list's order, and their total: 67 hours
    // and 230 minutes.
    const std::vector<std::vector<std::string>> Teden = {
        {"Ana", "02.03.2026", "08:50", "10:10", "1h 20min"},  {"Ana", "03.03.2026", "22:15", "06:45", "8h 30min"},
        {"Ana", "04.03.2026", "22:45", "06:15", "7h 30min"},  {"Franc", "05.03.2026", "06:00", "07:10", "1h 10min"},
        {"Cvetka", "05.03.2026", "07:00", "15:30", "8h 30min"}, {"Bojan", "05.03.2026", "08:00", "12:00", "4h 0min"},
        {"David", "05.03.2026", "09:15", "11:00", "1h 45min"},  {"Ana", "05.03.2026", "10:10", "10:50", "0h 40min"},
        {"Eva", "05.03.2026", "12:00", "18:00", "6h 0min"},     {"Gregor", "05.03.2026", "14:00", "22:00", "8h 0min"},
        {"Ana", "06.03.2026", "10:50", "10:10", "23h 20min"},   {"Ana", "07.03.2026", "08:00", "08:05", "0h 5min"},
        {"Ana", "08.03.2026", "09:00"},
    };
    Odpri([&](TSeznamDelovniCas& Okno) {
        Obdobje(Okno, QDate(2026, 3, 2), QDate(2026, 3, 8));
        for (const auto& [Tiskalnik, Sirina] : {std::pair<const char*, int>{"Kuhinja", 80}, {"blagajna", 58}}) {
            SCOPED_TRACE(Sirina);
            Nastavi(std::string("POSTiskalnik = '") + Tiskalnik + "', SirinaPapirja = " + std::to_string(Sirina));
            const auto Prej = Streznik->Jobs().size();
            testing::Click(*Okno.GumbSkupine);
            ASSERT_EQ(Streznik->Jobs().size(), Prej + 1) << Streznik->ErrorLog();
            const auto [Vrsta, Vrstice] = ZadnjiPosel("IzpisUr-" + std::to_string(Sirina));
            EXPECT_TRUE(print::SamePrinterName(Vrsta, Tiskalnik)) << Vrsta;
            // Wide, a row a shift; narrow, the name above the rest.
            std::vector<std::string> Iskane{"Bar Pri Lipi", "Obdobje od 02.03.2026 do 08.03.2026"};
            for (const auto& V : Teden) {
                std::string Ostalo;
                for (std::size_t I = 1; I < V.size(); ++I) Ostalo += (I > 1 ? " " : "") + V[I];
                if (Sirina == 58) {
                    Iskane.push_back(V[0]);
                    Iskane.push_back(Ostalo);
                } else {
                    Iskane.push_back(V[0] + " " + Ostalo);
                }
            }
            Iskane.push_back("Skupaj ure: 70h 50min");
            EXPECT_TRUE(PoVrsti(Vrstice, Iskane));
            EXPECT_EQ(korvex::testing::Pojavitve(Vrstice, "vsi uporabniki"), 1);
        }
        // One employee's print names that employee.
        testing::Click(*Okno.GumbUporabnik[1]);
        testing::Click(*Okno.GumbSkupine);
        const auto Vrstice = ZadnjiPosel("IzpisUr-Bojan").second;
        EXPECT_TRUE(PoVrsti(Vrstice, {"Bojan", "Bojan", "05.03.2026 08:00 12:00 4h 0min", "Skupaj ure: 4h 0min"}));
        EXPECT_EQ(korvex::testing::Pojavitve(Vrstice, "Ana"), 0);
    });
}

// The layouts' facts on the prepared pages: the narrow detail on two rows,
// the header closing the gap of an empty Naziv2, the column header's colour,
// the logo's room; and a rendered first page of each.
TEST_F(IzpisUrTest, TheLayoutsCompactColourAndMakeRoomForTheLogo)
{
    TSeznamDelovniCas Okno(*Main);
    Okno.PripraviObOdprtju();
    Okno.GumbMesecClick();
    {
        TVhodIzpisaUr Vhod{Okno.NaslovniTekstObdobja->Caption(), "vsi uporabniki", "Skupaj ure: 81h 15min", -1};
        struct TPrimer {
            const char* Ime;
            std::string Nastavitve;
            bool Logotip;
            int Visina;       // the page header's
            int Naziv2Vrh, Naslov1Vrh;
            os::TColor Stolpci;
        };
        const TPrimer Primeri[] = {
            {"as set", "BarvaRacuna = 'Siva'", false, 94, 22, 40, os::clGray},
            {"no Naziv2", "Naziv2 = '  ', BarvaRacuna = 'Zelena'", false, 77, 22, 23, os::clSilver},
            {"logo", "Naziv2 = 'Gostinstvo', AliIzpisLogotipa = True, BarvaRacuna = 'Srebrna'", true, 160, 85, 103,
             os::clSilver},
            {"white", "AliIzpisLogotipa = False, BarvaRacuna = 'Bela'", false, 94, 22, 40, os::clWhite},
        };
        for (const TPrimer& P : Primeri) {
            SCOPED_TRACE(P.Ime);
            Nastavi(P.Nastavitve);
            const std::string Logotip = Main->Folders().InData("Logotip.jpg");
            if (P.Logotip) {
                QImage Slika(40, 20, QImage::Format_RGB32);
                Slika.fill(Qt::darkRed);
                ASSERT_TRUE(Slika.save(QString::fromStdString(Logotip), "JPG"));
            }
            TIzpisUre Izpis(*Main, *Okno.Seznam);
            Izpis.Postavi(Vhod);
            for (const bool Ozka : {false, true}) {
                SCOPED_TRACE(Ozka ? "narrow" : "wide");
                TIzpisUre::TPostavitev& L = Ozka ? Izpis.Ozka : Izpis.Siroka;
                const auto Strani = Izpis.Postavitev(Ozka ? 58 : 80).Prepare();
                ASSERT_EQ(Strani.PageCount(), 1);
                EXPECT_NEAR(Strani.Page(0).WidthMm, Ozka ? 47.63 : 72.76, 1e-9);
                EXPECT_EQ(L.Glava->Height(), P.Visina);
                EXPECT_EQ(L.Podjetje->Naziv2->Top(), P.Naziv2Vrh);
                EXPECT_EQ(L.Podjetje->Naslov1->Top(), P.Naslov1Vrh);
                EXPECT_EQ(L.Podjetje->Logotip->Enabled(), P.Logotip);
                EXPECT_EQ(L.Stolpci->Color(), P.Stolpci);
                for (auto* N : L.NapisiStolpcev) EXPECT_EQ(N->Color(), P.Stolpci);
                // The narrow detail puts the day under the name.
                const auto Besedila = korvex::testing::Besedila(Strani.Page(0));
                const auto* Ime = korvex::testing::Najdi(Besedila, "Ana");
                const auto* Dan = korvex::testing::Najdi(Besedila, "02.03.2026");
                ASSERT_TRUE(Ime && Dan);
                if (Ozka)
                    EXPECT_GT(Dan->Okvir.top(), Ime->Okvir.bottom());
                else
                    EXPECT_NEAR(Dan->Okvir.top(), Ime->Okvir.top(), 1);
                korvex::testing::PreveriBranje(Strani.Page(0), Ozka ? 176 : 271);
                const QImage Slika = Strani.RenderPage(0, 150);
                testing::ExpectNotBlank(Slika, Slika.size());
                Slika.save(QString::fromStdString(
                    (korvex::testing::ArtifactsDir() / (std::string("IzpisUr-") + P.Ime + (Ozka ? "-58" : "-80") +
                                                        ".png"))
                        .string()));
            }
            std::filesystem::remove(Logotip);
        }
    }
}

}  // namespace
}  // namespace korvex::backoffice
