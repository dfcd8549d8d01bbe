/*
 * Checks what the main window's start-up leaves behind in files, tables, datasets and controls. A
 * typical test fixes the clock, writes its tables with MakeTables, starts the window and then
 * compares two views: Select for what is stored, the window's own queries and controls for what
 * the running program sees. Steps that would open a dialog or rebuild tables are replaced through
 * the Seams of TShellServices, which have to be filled before the window is built. Answers to
 * modal notices are queued before the call that raises them, because that call does not return
 * until the notice is closed.
 */
#include "app/shell/dzentavo_form.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "app/bridges/dataset_grid_source.h"
#include "app/bridges/dataset_report_source.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/conversion_testsupport.h"
#include "engine/core/values/date_format.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "platform/os/os_errors.h"
#include "platform/report/report.h"
#include "platform/report/report_elements.h"
#include "platform/report/report_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

using testing::AnswerModal;

// Binary mode keeps each \r\n as two bytes, so the comparison covers the line ends too. A file
// that cannot be opened gives an empty text, which shows up as a failed comparison.
std::string StartupFileText(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// The local clock at a fixed moment for the life of the object.
class TFixedClock {
public:
    // SetLocalClock installs the new clock and hands back the one it replaces, which Old_ keeps
    // for the destructor. The date must exist in the calendar, since the encoded result is
    // dereferenced unchecked. The time is 14:58:07 whatever the date.
    TFixedClock(int Year, int Month, int Day)
        : Old_(rezezo::SetLocalClock([Year, Month, Day] {
              return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Year, Month, Day),
                                             *rezezo::TryEncodeTime(14, 58, 7, 0));
          }))
    {
    }
    // Puts the earlier clock back, so a later test in the same process does not inherit the fixed
    // date.
    ~TFixedClock() { rezezo::SetLocalClock(Old_); }

private:
    rezezo::TLocalClock Old_;
};

// The stored year 2007 differs from the 2026 of the fixed clocks, so a test can tell the stored
// year from the one the start puts in the open copy. With POSDisplay=Brez the start sets no
// display port.
const char* const kSettings = "Leto=2007;Verzija=17.02.10;AktivnaBaza=Trgovina;Naziv1=Kavarna Lipa;POSDisplay=Brez";

class StartupTest : public testing::ShellTest {
protected:
    // Reads the current row of an open query, including changes posted only to its own copy.
    // Select goes to the table instead, and the two can differ on purpose.
    std::string Text(rezezo::dataset::TREZEZOQuery* Query, const char* Field)
    {
        return Query->FieldByName(Field)->AsString();
    }
    // The notices shown, each "caption|line 1|line 2", answered with
    // continue or yes.
    void AnswerNotices(QStringList& Seen, int Count)
    {
        // One answer is queued for each notice expected. Seen is captured by reference, so it has
        // to outlive the last of these dialogs.
        for (int I = 0; I < Count; ++I)
            AnswerModal([&Seen](ui::TForm& Form) {
                auto* Caption = Form.Find<ui::TLabel>("NaslovSporocila");
                auto* Line1 = Form.Find<ui::TLabel>("PrvaVrstica");
                auto* Line2 = Form.Find<ui::TLabel>("DrugaVrstica");
                auto* Message = Form.Find<ui::TLabel>("Message");
                // The two kinds of dialog are told apart by their labels: one with NaslovSporocila
                // gives caption and two lines, one with Message gives that text. A form with
                // neither is recorded as "?", so an unexpected dialog appears in the comparison
                // instead of crashing the test.
                if (Caption != nullptr)
                    Seen << Caption->Caption() + "|" + Line1->Caption() + "|" + Line2->Caption();
                else
                    Seen << (Message != nullptr ? Message->Caption() : "?");
                Form.SetModalResult(ui::mrOk);
            });
    }
};

TEST_F(StartupTest, AFirstStartPreparesFoldersSettingsTheDayAndTheTables)
{
    // Set before the start, which takes the year, the day's date and the header's clock from it.
    TFixedClock Clock(2026, 3, 15);
    // The machine's own formats until the start sets the program's.
    testing::ScopedFormatSettings Formats(1060);
    std::vector<std::string> Tables;
    // Price 5 and status 0 mark the ten rows that exist beforehand. Rows added by the start come
    // out with price 0 and status 1, so an overwritten row would be noticed.
    for (int N = 1; N <= 10; ++N) Tables.push_back("Stevilka=" + std::to_string(N) + ";Naziv=Vrt " + std::to_string(N) + ";Cena=5;Status=0");
    // G1 holds exactly the colour text that the start replaces. G2 holds another one and must come
    // through unchanged.
    MakeTables({{"podatkimaticni", {kSettings}},
                {"podatkimaticnifurs", {"Produkcija=1;CertifikatFURS=cert/blagajna.p12"}},
                {"mizenazivi", Tables},
                {"blagovneskupine", {"Sifra=G1;Barva=0094E6FB", "Sifra=G2;Barva=00112233"}}});
    TdZentavo& Okno = Start();
    ASSERT_TRUE(Okno.Started());

    // No such file existed before, so this is the text the start writes by itself, with nine rows
    // of buttons.
    EXPECT_EQ(StartupFileText(Data.file("Resolucija.txt")),
              "sirina;160\r\nvisina;138\r\nrazmikx;5\r\nrazmiky;6\r\nstolpci;4\r\nvrstice;9\r\n");
    for (const char* Folder : {"Slike", "Temp", "Prenosi"})
        EXPECT_TRUE(std::filesystem::is_directory(Program.path() / Folder)) << Folder;
    // The working folders belong under the program folder; none may appear beside the data.
    EXPECT_FALSE(std::filesystem::exists(Data.path() / "Temp"));
    EXPECT_EQ(Okno.REZEZOSession1->PrivateDir(), Program.file("Temp"));

    // The year: current in the open copy, as stored in the table.
    EXPECT_EQ(Text(Okno.MaticniPodatki, "Leto"), "2026");
    EXPECT_EQ(Okno.TrenutnoTekoceLeto->Text(), "2026");
    EXPECT_EQ(Select("select leto from podatkimaticni"), std::vector<std::string>{"2007"});
    // Reopening drops the edited copy and reads 2007 again, so the year has to be replaced a
    // second time, still without reaching the table.
    Okno.OdpriMaticnePodatke();
    EXPECT_EQ(Text(Okno.MaticniPodatki, "Leto"), "2026");
    EXPECT_EQ(Select("select leto from podatkimaticni"), std::vector<std::string>{"2007"});
    EXPECT_EQ(Okno.Caption(), "Trgovina - 17.02.10 - Kavarna Lipa - 2026");

    // The day is opened in the current year (the first of its rows), and
    // the last login written as today.
    EXPECT_EQ(Select("select stevilka, leto, datum from zakljuckiblagajne"),
              std::vector<std::string>{"1|2026|15.03.2026"});
    EXPECT_EQ(Select("select zadnjaprijava from podatkimaticni"), std::vector<std::string>{"15.03.2026"});
    EXPECT_EQ(rezezo::FormatLogDateTime(rezezo::LocalNow()), "15.03.2026 14:58:07");
    // The colour repair ran.
    EXPECT_EQ(Select("select sifra, barva from blagovneskupine order by sifra"),
              (std::vector<std::string>{"G1|$00FFAE1F", "G2|00112233"}));

    // Tables 1 .. 10 kept, 11 .. 144 added, named by their numbers.
    const auto Names = Select("select stevilka, naziv, status, cena, zapst from mizenazivi order by zapst");
    // An ASSERT, because the indexes up to 143 below would run past a shorter list. Ten rows kept
    // plus 134 added make 144.
    ASSERT_EQ(Names.size(), 144u);
    EXPECT_EQ(Names[0], "1|Vrt 1|0|5|1");
    EXPECT_EQ(Names[9], "10|Vrt 10|0|5|10");
    // The insert gives just the number and the name; the status, the price and zapst 11 are filled
    // in by the table.
    EXPECT_EQ(Names[10], "11|11|1|0|11");
    EXPECT_EQ(Names[143], "144|144|1|0|144");

    // The sales screen's state and the header.
    EXPECT_EQ(Okno.LabelZnesekRacuna->Caption(), "0,00 €");
    EXPECT_EQ(Okno.LabelVerzija->Caption(), "ver.17.02.10");
    EXPECT_EQ(Okno.LabelUra->Caption(), "14:58");
    EXPECT_EQ(Okno.Prodaja().TrenutnaSkupina, 1);
    EXPECT_TRUE(Okno.Timer2->Enabled());
    EXPECT_EQ(Okno.Timer2->Interval(), 3000);
    EXPECT_EQ(Okno.Timer1->Interval(), 60000);
    EXPECT_EQ(Okno.DBAdvGrid1->FixedRowHeight(), 0);
    EXPECT_EQ(Okno.Prodaja().PortDisplay(), "");

    // Fiscal mode needs the certificate file.
    EXPECT_FALSE(Okno.AliZaresFURS());
    std::filesystem::create_directories(Program.path() / "cert");
    std::ofstream(Program.file("cert/blagajna.p12")) << "p12";
    EXPECT_TRUE(Okno.AliZaresFURS());

    // The painted window: frame panels black, the bill panel reaching the
    // right margin.
    Okno.Show();
    // The sum assumes a screen 1920 wide.
    EXPECT_EQ(Okno.AdvPanel3->Left() + Okno.AdvPanel3->Width(), 1920 - Okno.AdvPanel10->Width());
    const QImage Picture = testing::Grab(Okno, "glavno_okno");
    testing::ExpectNotBlank(Picture, Okno.size());
    testing::ExpectColorAt(Picture, Okno.AdvPanel11->Left() + Okno.AdvPanel11->Width() / 2,
                           Okno.AdvPanel11->Top() + Okno.AdvPanel11->Height() / 2, os::clBlack);

    Okno.PozapriBaze();
    EXPECT_FALSE(Okno.Uporabniki->Active());
    EXPECT_FALSE(Okno.MaticniPodatki->Active());
}

TEST_F(StartupTest, DatesAndTimesShowInTheProgramsFormatsInAGridAndAReport)
{
    MakeTables({{"podatkimaticni", {kSettings}},
                {"prijave", {"Zaposleni=12345678;Datum=2022-08-03;Prihod=08:00"}},
                {"dokumenti", {"Dokument=MP;Stevilka=1;Kreirano=2022-08-03 08:05"}}});
    TdZentavo& Okno = Start();
    ASSERT_TRUE(Okno.Started());
    // Declared before the data source and the grid that point to it, so it is destroyed after
    // them.
    rezezo::dataset::TREZEZOQuery Query(nullptr);
    Query.SetDatabaseName("BAZA");
    Query.SetSessionName("POS");
    // The join has no condition, yet one row in each table gives exactly one row with all three
    // kinds of value.
    Query.SQL().Add("select p.datum, p.prihod, d.kreirano from prijave p, dokumenti d");
    Query.Open();
    // The time was stored as 08:00 and has to show its seconds, and the dates turn from year first
    // to day first.
    const std::vector<std::string> Expected{"03.08.2022", "08:00:00", "03.08.2022 08:05:00"};

    rezezo::dataset::TDataSource Source(nullptr);
    Source.SetDataSet(&Query);
    bridges::TDataSetGridSource Rows(&Source);
    ui::TForm Form;
    Form.resize(700, 200);
    auto* Grid = new ui::TDataGrid(&Form);
    Grid->SetBounds(0, 0, 690, 190);
    for (const char* Column : {"datum", "prihod", "kreirano"}) Grid->AddColumn(Column, Column)->SetWidth(220);
    Form.show();
    Grid->SetDataSource(&Rows);
    testing::Grab(Form, "datumi_v_mrezi");
    std::vector<std::string> InGrid;
    // Takes the text the grid's model gives for display, so the check does not depend on the
    // painted picture.
    for (int Column = 0; Column < 3; ++Column)
        InGrid.push_back(Grid->model()->index(0, Column).data().toString().toStdString());
    EXPECT_EQ(InGrid, Expected);

    testing::EnsureGuiApplication();
    bridges::TDataSetReportSource Records(Query);
    report::TReport Report;
    Report.Page() = report::TReportPage{210, 297, 10, 10, 10, 10, false};
    Report.SetDataSet(&Records);
    auto& Detail = Report.AddBand(report::rbDetail, 19);
    // The fields start at 0, 220 and 440 and are 200 wide, which leaves a gap of 20 between
    // neighbours, so their texts stay apart in the PDF.
    int Left = 0;
    for (const char* Field : {"datum", "prihod", "kreirano"}) {
        auto& Text = Detail.Add<report::TReportDBText>();
        Text.SetDataField(Field);
        Text.SetLeft(Left);
        Text.SetWidth(200);
        Left += 220;
    }
    const std::string Path = (testing::ArtifactsDir() / "datumi_v_porocilu.pdf").string();
    Report.Prepare().SaveToPdf(Path);
    std::string Printed;
    // The PDF is read word by word, and the date with time counts as two words, so three fields
    // give four words joined by spaces.
    for (const auto& Word : testing::PdfWords(Path)) Printed += (Printed.empty() ? "" : " ") + Word.Text;
    EXPECT_EQ(Printed, "03.08.2022 08:00:00 03.08.2022 08:05:00");
}

TEST_F(StartupTest, TheDayIsNumberedAfterTheHighestOfTheYearAndOpenedOnce)
{
    TFixedClock Clock(2026, 3, 15);
    // The highest number of 2026 is 12, so the new day must get 13. Day 40 belongs to 2025 and
    // would give 41 if the year were ignored.
    MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=17.02.10;VnosSCitalcem=1;POSDisplay=COM3"}},
                {"zakljuckiblagajne",
                 {"Datum=2026-03-13;Stevilka=7;Leto=2026", "Datum=2026-03-14;Stevilka=12;Leto=2026",
                  "Datum=2025-12-30;Stevilka=40;Leto=2025"}}});
    ASSERT_TRUE(Start().Started());
    // The second start on the same date finds the day already open. If it opened another, the
    // query below would return two rows.
    Stop();
    TdZentavo& Okno = Start();
    ASSERT_TRUE(Okno.Started());
    EXPECT_EQ(Select("select stevilka from zakljuckiblagajne where datum = '2026-03-15'"),
              std::vector<std::string>{"13"});
    // Entry with a barcode reader: the code panel shows and the bill grid
    // reaches down to the last article button; the display port is set.
    EXPECT_TRUE(Okno.AdvPanel14->Visible());
    EXPECT_EQ(Okno.DBAdvGrid1->Top() + Okno.DBAdvGrid1->Height(), Okno.Gumb[3][7]->Top() + Okno.Gumb[3][7]->Height());
    EXPECT_EQ(Okno.Prodaja().PortDisplay(), "COM3");
}

TEST_F(StartupTest, QuittingAtLoginStillOpensTheDayAndEndsAtOnce)
{
    TFixedClock Clock(2026, 3, 15);
    MakeTables({{"podatkimaticni", {kSettings}}});
    int Logins = 0;
    TShellServices Services;
    // Stands in for the login dialog. It opens no user, so ticking IzhodIzPrograma is what ends
    // the login loop, after a single pass.
    Services.Seams.Prijava = [&Logins](TdZentavo& Okno) {
        ++Logins;
        Okno.IzhodIzPrograma->SetChecked(true);
    };
    TdZentavo& Okno = Start(std::move(Services));
    ASSERT_TRUE(Okno.Started());
    EXPECT_EQ(Logins, 1);
    // The day is opened after the login returns, whatever the operator chose, so the first row is
    // there even though nobody logged in.
    EXPECT_EQ(Select("select stevilka from zakljuckiblagajne"), std::vector<std::string>{"1"});
    EXPECT_TRUE(ui::Application.Terminated());
    // The start has already asked the application to terminate, so Run has to return at once
    // instead of waiting for events. The two seconds are a generous limit for a slow machine.
    ui::Application.SetMainForm(&Okno);
    QElapsedTimer Elapsed;
    Elapsed.start();
    EXPECT_EQ(ui::Application.Run(), 0);
    EXPECT_LT(Elapsed.elapsed(), 2000);
    EXPECT_FALSE(Okno.isVisible());
}

TEST_F(StartupTest, SchemaCheck)
{
    // One start per case: Stored is the version in the settings table, Belvix puts that file in
    // the data folder, Opens counts how often the version query is opened, and Calls lists the
    // repair steps in the order they ran.
    struct TCase {
        const char* Name;
        const char* Stored;
        bool Belvix;
        int Opens;
        const char* Calls;
    };
    // An equal version is read once and nothing is built. 17.02.11 against 17.02.10 runs the
    // builder and then the reindexing. With the sibling's file present even version 1.0 is left
    // alone, and the version is not read at all.
    const TCase Cases[] = {
        {"equal", "17.02.10", false, 1, ""},
        {"one byte differs", "17.02.11", false, 1, "MakeDatabase IndeksiranjePodatkov "},
        {"sibling program present", "1.0", true, 0, ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The previous window has to go before its data folder is emptied and filled again for the
        // next case.
        Stop();
        std::filesystem::remove_all(Data.path());
        std::filesystem::create_directories(Data.path());
        MakeTables({{"podatkimaticni", {std::string("Leto=2026;Verzija=") + Case.Stored}}});
        if (Case.Belvix) std::ofstream(Data.file("Belvix.exe")) << "MZ";
        std::string Calls;
        TShellServices Services;
        Services.Seams.MakeDatabase = [&Calls](TdZentavo&) { Calls += "MakeDatabase "; };
        Services.Seams.Prijava = NobodyLogsIn;
        // The rest of a start-up after the repair is tested elsewhere.
        Services.Seams.IndeksiranjePodatkov = [&Calls](TdZentavo&) {
            Calls += "IndeksiranjePodatkov ";
            os::Abort();
        };
        int Opens = 0;
        // Built by hand and not through Start, because BeforeOpen must be attached after the
        // constructor has made the queries and before FormCreate opens them.
        Main = std::make_unique<TdZentavo>(Folders(), std::move(Services));
        Main->KontrolaVerzije->BeforeOpen = [&Opens](rezezo::dataset::TDataSet*) { ++Opens; };
        TdZentavo* Window = Main.get();
        Window->REZEZOSession1->OnPassword = [](rezezo::dataset::TREZEZOSession& Session, bool& Continue) {
            Session.AddTablePassword(korvex::testing::AppTablePassword);
            Continue = true;
        };
        ui::Guarded([Window] { Window->FormCreate(); });
        // The reindexing step aborts the start, so a case that reached the repair must not count
        // as started.
        EXPECT_EQ(Main->Started(), Calls.empty());
        EXPECT_EQ(Opens, Case.Opens);
        EXPECT_EQ(Calls, Case.Calls);
    }
}

TEST_F(StartupTest, AnEngineErrorInStartUpShowsItsTextOnce)
{
    // Any version other than the program's makes the start call the builder, where the error is
    // raised.
    MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=16.00.00"}}});
    TShellServices Services;
    Services.Seams.MakeDatabase = [](TdZentavo& Okno) {
        rezezo::dataset::TREZEZOQuery Query(nullptr);
        Query.SetDatabaseName("BAZA");
        Query.SetSessionName("POS");
        // The table does not exist, and its name has a letter outside ASCII, so the test also
        // shows that the engine's text reaches the notice undamaged.
        Query.SQL().Add("select * from \"Čaj\"");
        (void)Okno;
        Query.Open();
    };
    QStringList Seen;
    AnswerNotices(Seen, 1);
    EXPECT_FALSE(Start(std::move(Services)).Started());
    // Stops here when no notice came, since Seen[0] would not exist.
    ASSERT_EQ(Seen.size(), 1);
    EXPECT_TRUE(Seen[0].contains("Čaj")) << Seen[0].toStdString();
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

TEST_F(StartupTest, FewerRowsHideTheLastRowsAndShortenTheBill)
{
    // Every row below nine shortens the bill by 62: eight rows give 62, seven give 124, nine give
    // 0.
    const std::pair<int, int> Cases[] = {{7, 124}, {8, 62}, {9, 0}};
    for (const auto& [Rows, Shorter] : Cases) {
        // A new window for each case, so the heights measured first are the full ones and not
        // those left by the previous case.
        TdZentavo Okno(Folders(), {});
        const int Grid = Okno.DBAdvGrid1->Height();
        const int Panel = Okno.AdvPanel3->Height();
        Okno.SkrciMrezo(Rows);
        EXPECT_EQ(Okno.DBAdvGrid1->Height(), Grid - Shorter) << Rows;
        for (ui::TTouchPanel* P : {Okno.AdvPanel1, Okno.AdvPanel2, Okno.AdvPanel5, Okno.AdvPanel12, Okno.AdvPanel4,
                                   Okno.AdvPanel3})
            EXPECT_EQ(P->Height(), Panel - Shorter) << Rows << " " << P->Name().toStdString();
        // The arrays count from 0, so index 8 is the ninth row and index 7 the eighth.
        EXPECT_EQ(Okno.GumbSkupine[8]->Visible(), Rows >= 9);
        EXPECT_EQ(Okno.Gumb[3][8]->Visible(), Rows >= 9);
        EXPECT_EQ(Okno.GumbSkupine[7]->Visible(), Rows >= 8);
        EXPECT_EQ(Okno.Gumb[0][7]->Visible(), Rows >= 8);
        EXPECT_EQ(Okno.AdvPanel12->Visible(), Rows >= 9);
        // The function buttons and the total take the place of the first
        // hidden row.
        if (Rows < 9) {
            EXPECT_EQ(Okno.GumbKartica->Top(), Okno.GumbSkupine[std::size_t(Rows)]->Top()) << Rows;
            EXPECT_EQ(Okno.AdvPanel7->Top(), Okno.GumbSkupine[std::size_t(Rows - 1)]->Top()) << Rows;
        } else {
            // With nine rows there is no tenth group button to compare with, so its place is
            // worked out as one step of 62 below the ninth.
            EXPECT_EQ(Okno.GumbKartica->Top(), Okno.GumbSkupine[8]->Top() + 62);
            EXPECT_EQ(Okno.AdvPanel7->Top(), Okno.GumbSkupine[8]->Top());
        }
    }
}

TEST_F(StartupTest, TheInterimNeighboursSayWhatIsNotAvailable)
{
    TFixedClock Clock(2026, 3, 15);
    int Helps = 0;
    TShellServices Services;
    Services.Seams.OdpriPomocNaDaljavo = [&Helps](TdZentavo&) { ++Helps; };
    // FormCreate is not called, so no tables are needed; these neighbours work on a window that is
    // merely constructed.
    TdZentavo Okno(Folders(), std::move(Services));
    Okno.Show();
    QStringList Seen;
    // Three answers for the three calls that follow: the click on the menu button and the two
    // direct calls.
    AnswerNotices(Seen, 3);
    testing::Click(*Okno.GumbOsnovniMeni);
    Okno.Prodaja().TiskajMPRacun(Okno);
    Okno.Zaledje().SeznamStrank(Okno);
    EXPECT_EQ(Seen, QStringList({"OBVESTILO|TSplosniMeni|še ni na voljo.", "OBVESTILO|TiskajMPRacun|še ni na voljo.",
                                 "OBVESTILO|TSeznamStrank|še ni na voljo."}));
    // The clock stops while the menu is open and runs again after it.
    EXPECT_TRUE(Okno.Timer1->Enabled());
    // The tick is called directly, since waiting for the timer itself would take a minute.
    Okno.Timer1Timer();
    EXPECT_EQ(Okno.LabelUra->Caption(), "14:58");
    testing::DoubleClick(*Okno.LabelLogo2);
    EXPECT_EQ(Helps, 1);
    // A short text is filled with spaces on the left, a long one keeps its first characters, and
    // an empty one becomes spaces alone.
    const std::tuple<QString, int, QString> Widths[] = {{"12", 5, "   12"}, {"123456", 4, "1234"}, {"", 2, "  "}};
    for (const auto& [Text, Width, Expected] : Widths) EXPECT_EQ(Okno.Prodaja().LSirina(Text, Width), Expected);
}

TEST_F(StartupTest, StartUpReadsTheRowCountOfAnExistingFileAndKeepsIt)
{
    TFixedClock Clock(2026, 3, 15);
    const std::string Seven = "sirina;160\r\nvisina;138\r\nrazmikx;5\r\nrazmiky;6\r\nstolpci;4\r\nvrstice;7\r\n";
    // Written in binary so that \r\n reaches the file unchanged, as the byte comparison after the
    // start requires.
    std::ofstream(Data.file("Resolucija.txt"), std::ios::binary) << Seven;
    MakeTables({{"podatkimaticni", {kSettings}}});
    TdZentavo& Okno = Start();
    ASSERT_TRUE(Okno.Started());
    EXPECT_EQ(StartupFileText(Data.file("Resolucija.txt")), Seven);
    EXPECT_EQ(Okno.StVrsticGumbov, 7);
    // With seven rows index 6 is the last visible group button and index 7 the first hidden one.
    EXPECT_FALSE(Okno.GumbSkupine[7]->Visible());
    EXPECT_TRUE(Okno.GumbSkupine[6]->Visible());
}

}  // namespace
}  // namespace korvex::shell
