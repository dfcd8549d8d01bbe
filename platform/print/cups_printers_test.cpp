/*
 * Runs the printer queries and raw jobs against a CUPS server that the test sets up, reached
 * through its socket. The tests cover the listing and the default, a job's bytes from Open to the
 * captured output, steps called out of order, and a server that is not there.
 */
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

namespace {

using korvex::print::DefaultPrinterName;
using korvex::print::PrinterNames;
using korvex::print::SetPrintServer;
using korvex::print::TRawJob;
using korvex::testing::CupsServer;

// Points the layer at a server for one test and back at the default after.
struct CupsPrintersServerSetting {
    explicit CupsPrintersServerSetting(const std::string& Server) { SetPrintServer(Server); }
    // The setting is shared by the whole process, so it must not outlast the test.
    ~CupsPrintersServerSetting() { SetPrintServer(""); }
};

TEST(CupsPrinters, ListsQueuesInDestinationOrderWithTheDefault)
{
    CupsServer Server;
    // Declared after Server and so destroyed before it: the layer stops pointing at the socket
    // before the server object goes.
    CupsPrintersServerSetting Setting(Server.Socket());
    EXPECT_EQ(PrinterNames(), std::vector<std::string>{}) << Server.ErrorLog();
    EXPECT_EQ(DefaultPrinterName(), "");
    // Added out of order, so the expected list shows sorting and not the order of creation.
    Server.AddQueue("beta");
    Server.AddQueue("Alpha");
    Server.AddQueue("gamma", true);
    EXPECT_EQ(PrinterNames(), (std::vector<std::string>{"Alpha", "beta", "gamma"})) << Server.ErrorLog();
    EXPECT_EQ(DefaultPrinterName(), "gamma");
}

TEST(CupsPrinters, RawJobArrivesByteForByteUnderTheServersSpelling)
{
    CupsServer Server;
    CupsPrintersServerSetting Setting(Server.Socket());
    Server.AddQueue("Blagajna");
    TRawJob Job;
    ASSERT_TRUE(Job.Open("BLAGAJNA")) << Server.ErrorLog();
    EXPECT_EQ(Job.Printer(), "Blagajna");
    ASSERT_TRUE(Job.Create("Test"));
    ASSERT_TRUE(Job.StartDocument());
    // The length is given because the first byte is zero; without it the string would be empty.
    const std::string Bytes("\x00\x1b\x70\xff\n", 5);
    EXPECT_EQ(Job.Write(Bytes.data(), Bytes.size()), Bytes.size());
    // Taken before Finish, which sets the id back to 0 on success.
    const int Id = Job.JobId();
    ASSERT_TRUE(Job.Finish());
    Job.Close();
    const auto Ended = Server.WaitForJobEnd(Id);
    ASSERT_TRUE(Ended) << Server.ErrorLog();
    EXPECT_EQ(Ended->State, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(Server.Capture("Blagajna", Id), Bytes) << Server.ErrorLog();
}

TEST(CupsPrinters, StepsOutOfOrderFailWithoutEffect)
{
    CupsServer Server;
    CupsPrintersServerSetting Setting(Server.Socket());
    Server.AddQueue("Q");
    TRawJob Job;
    EXPECT_FALSE(Job.Create("x"));
    EXPECT_FALSE(Job.StartDocument());
    EXPECT_EQ(Job.Write("a", 1), 0u);
    EXPECT_FALSE(Job.Finish());
    EXPECT_FALSE(Job.Open(""));
    // This one does connect, finds no such queue and closes again, which is why IsOpen is false
    // below.
    EXPECT_FALSE(Job.Open("Nobody"));
    EXPECT_FALSE(Job.IsOpen());
    EXPECT_TRUE(Server.Jobs().empty());
}

TEST(CupsPrinters, NoServerGivesEmptyAnswers)
{
    korvex::testing::TempDir Dir;
    // A path in a fresh directory, where no server listens.
    CupsPrintersServerSetting Setting(Dir.file("nobody.sock"));
    EXPECT_TRUE(PrinterNames().empty());
    EXPECT_EQ(DefaultPrinterName(), "");
    TRawJob Job;
    EXPECT_FALSE(Job.Open("Kuhinja"));
}

}  // namespace
