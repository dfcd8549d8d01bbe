/*
 * Prints a short receipt through a CUPS test server and checks which queue gets the job, its
 * title, and the PDF the queue captured. Each test makes its own server, points the print layer at
 * it through a scoped setting, adds queues and then prints. A printer that cannot be resolved, or
 * a queue that refuses the job, must end in EReportError with nothing captured.
 */
#include "platform/report/report.h"
#include "platform/report/report_testsupport.h"

#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace korvex::report {
namespace report_print_test {

using korvex::testing::CupsServer;

// Points the print layer at the test's server, and back after.
struct ReportPrintServerSetting {
    explicit ReportPrintServerSetting(const std::string& Server) { print::SetPrintServer(Server); }
    ~ReportPrintServerSetting()
    {
        print::SetPrintServer("");
        // The list function is reset here too, so a test that stops at a failed ASSERT does not
        // leave its own printer names to the next one.
        SetPrinterListFunction(nullptr);
    }
};

// A one-page receipt: 72.76 mm wide, as long as its three bands.
void BuildReceipt(TReport& Report, const std::string& Title)
{
    Report.Page() = TReportPage{72.76, 1000, 0, 0, 0, 1, true};
    Report.SetReportTitle(Title);
    auto AddBandWithText = [&](TBandType Type, int Height, const std::string& Text) {
        auto& Label = Report.AddBand(Type, Height).Add<TReportLabel>();
        Label.SetCaption(Text);
    };
    AddBandWithText(rbPageHeader, 40, "Trgovina");
    AddBandWithText(rbTitle, 60, "Račun");
    AddBandWithText(rbSummary, 50, "Hvala");
}

// Gives a name's position in the print layer's list, as SetPrinterIndex takes it; a missing name
// gives the list's size, one past the last valid index.
int IndexOf(const std::string& Name)
{
    const auto Names = print::PrinterNames();
    return static_cast<int>(std::find(Names.begin(), Names.end(), Name) - Names.begin());
}

class ReportPrintTest : public ::testing::Test {
protected:
    void SetUp() override { korvex::testing::EnsureGuiApplication(); }
};

TEST_F(ReportPrintTest, PrinterIndexChoosesTheQueueAndMissingPrintersSendNothing)
{
    CupsServer Server;
    // Declared after the server and so destroyed before it: the setting is put back while the
    // server still exists.
    ReportPrintServerSetting Setting(Server.Socket());
    Server.AddQueue("Kuhinja");
    TReport Report;
    BuildReceipt(Report, "Račun 1-1-15");

    // No default printer yet, an index past the list, a name no longer
    // installed: each an error, and no job anywhere.
    Report.SetPrinterIndex(-1);
    EXPECT_THROW(Report.Print(), EReportError);
    Report.SetPrinterIndex(1);
    EXPECT_THROW(Report.Print(), EReportError);
    // Both the list and its default name a queue the server does not have, so index 1 and the
    // default, -1, must fail alike.
    SetPrinterListFunction([] { return TPrinterList{{"Kuhinja", "Izginil"}, "Izginil"}; });
    Report.SetPrinterIndex(1);
    EXPECT_THROW(Report.Print(), EReportError);
    Report.SetPrinterIndex(-1);
    EXPECT_THROW(Report.Print(), EReportError);
    SetPrinterListFunction(nullptr);
    EXPECT_TRUE(Server.Jobs().empty()) << Server.ErrorLog();

    Server.AddQueue("Blagajna", true);
    struct Case {
        int Index;
        const char* Queue;
    };
    // IndexOf runs after the second queue is added, because a new queue may shift positions in the
    // list.
    for (const Case& C : {Case{IndexOf("Kuhinja"), "Kuhinja"}, Case{-1, "Blagajna"}}) {
        SCOPED_TRACE(C.Queue);
        const auto Before = Server.Jobs().size();
        Report.SetPrinterIndex(C.Index);
        Report.Print();
        const auto Jobs = Server.Jobs();
        ASSERT_EQ(Jobs.size(), Before + 1) << Server.ErrorLog();
        // Job ids grow, so the highest one is the job just sent, whatever order the server lists
        // them in.
        const auto Job = std::max_element(Jobs.begin(), Jobs.end(),
                                          [](const auto& A, const auto& B) { return A.Id < B.Id; });
        EXPECT_EQ(Job->Printer, C.Queue);
        EXPECT_EQ(Job->Title, "Račun 1-1-15");
        const auto Ended = Server.WaitForJobEnd(Job->Id);
        ASSERT_TRUE(Ended) << Server.ErrorLog();
        EXPECT_EQ(Ended->State, IPP_JSTATE_COMPLETED) << Server.ErrorLog();
        const auto Bytes = Server.Capture(C.Queue, Job->Id);
        ASSERT_TRUE(Bytes) << Server.ErrorLog();
        const std::string Path = (korvex::testing::ArtifactsDir() / ("report printed on " + std::string(C.Queue) + ".pdf")).string();
        std::ofstream(Path, std::ios::binary) << *Bytes;
        const auto Info = korvex::testing::ReadPdfInfo(Path);
        EXPECT_EQ(Info.Pages, 1);
        EXPECT_NEAR(Info.Width, 72.76 * 72 / 25.4, 1);
        // Layout pixels are 1/96 inch and points 1/72, hence 0.75: the bands' 150 pixels make
        // 112.5 points, not the 1000 given as page length.
        EXPECT_NEAR(Info.Height, (40 + 60 + 50) * 0.75, 1);
        const auto Words = korvex::testing::PdfWords(Path);
        for (const char* Text : {"Trgovina", "Račun", "Hvala"})
            EXPECT_EQ(korvex::testing::PdfWordsNamed(Words, Text).size(), 1u) << Text;
    }
    // One capture per queue shows that neither print also reached the other printer.
    EXPECT_EQ(Server.Captures("Kuhinja").size(), 1u);
    EXPECT_EQ(Server.Captures("Blagajna").size(), 1u);
}

TEST_F(ReportPrintTest, QueueThatRefusesTheJobIsAnError)
{
    CupsServer Server;
    ReportPrintServerSetting Setting(Server.Socket());
    Server.AddQueue("Blagajna", true);
    Server.RejectJobs("Blagajna");
    TReport Report;
    BuildReceipt(Report, "Zavrnjen");
    Report.SetPrinterIndex(-1);
    EXPECT_THROW(Report.Print(), EReportError);
    EXPECT_TRUE(Server.Captures("Blagajna").empty());
}

}  // namespace report_print_test
}  // namespace korvex::report
