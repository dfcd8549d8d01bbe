/*
 * Runs the raw printer against a CUPS server of the test's own, so that what arrives in a queue
 * can be compared byte for byte. The fixture points the print layer at that server, and the tests
 * drive BeginDoc, the writes and EndDoc or AbortDoc through success, refusal, cancelling and the
 * death of the server. Jobs end in their own time, so their final state is read after
 * WaitForJobEnd. Further tests cover the printer lookup, a missing server and the table of drawer
 * codes.
 */
#include "app/sales/printer_choice.h"
#include "app/sales/raw_printer.h"
#include "platform/print/cups_printers.h"
#include "platform/print/cups_server_testsupport.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using korvex::sales::EscKodaPredal;
using korvex::sales::IndeksPrinterja;
using korvex::sales::TRAWPrinter;
using korvex::testing::CupsJobInfo;
using korvex::testing::CupsServer;

// Server is a member, so it exists before the constructor's body runs and until the destructor's
// body is done; both calls of SetPrintServer therefore happen while it is there.
class RawPrinterCups : public ::testing::Test {
protected:
    RawPrinterCups() { korvex::print::SetPrintServer(Server.Socket()); }
    ~RawPrinterCups() override { korvex::print::SetPrintServer(""); }

    // The one job the server knows, after it has ended.
    CupsJobInfo OnlyJobEnded()
    {
        const std::vector<CupsJobInfo> All = Server.Jobs();
        EXPECT_EQ(All.size(), 1u) << Server.ErrorLog();
        // EXPECT_EQ goes on after a failure, so this return keeps All[0] from being read in an
        // empty list. An ASSERT is no choice here, as it cannot leave a function that returns a
        // value.
        if (All.size() != 1)
            return {};
        const auto Ended = Server.WaitForJobEnd(All[0].Id);
        EXPECT_TRUE(Ended) << "job " << All[0].Id << " never ended\n" << Server.ErrorLog();
        return Ended.value_or(CupsJobInfo{});
    }

    CupsServer Server;
};

TEST_F(RawPrinterCups, DrawerCodeArrivesExactlyUnderItsTitle)
{
    Server.AddQueue("Blagajna");
    TRAWPrinter Printer;
    Printer.PrinterName = "Blagajna";
    Printer.DocumentTitle = "Predal";
    ASSERT_TRUE(Printer.BeginDoc()) << Server.ErrorLog();
    EXPECT_EQ(Printer.State(), 3);
    EXPECT_TRUE(Printer.WriteString(EscKodaPredal("STAR SP-200")));
    EXPECT_TRUE(Printer.EndDoc());
    EXPECT_EQ(Printer.State(), 0);
    const CupsJobInfo Job = OnlyJobEnded();
    EXPECT_EQ(Job.State, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(Job.Title, "Predal");
    // The code starts with a zero byte, so the expected string needs its length of 2; without it
    // the text would end before the first byte.
    EXPECT_EQ(Server.Capture("Blagajna", Job.Id), std::string("\x00\x07", 2)) << Server.ErrorLog();
}

TEST_F(RawPrinterCups, OneMebibyteOfEveryByteArrivesWhole)
{
    Server.AddQueue("Blagajna");
    // The bytes run through 0 to 255 a total of 4,096 times, so zeros, line ends and control codes
    // must all pass unchanged.
    std::string Bytes(1 << 20, '\0');
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<char>(I & 0xFF);
    TRAWPrinter Printer;
    Printer.PrinterName = "Blagajna";
    ASSERT_TRUE(Printer.BeginDoc()) << Server.ErrorLog();
    EXPECT_EQ(Printer.WriteBuffer(Bytes.data(), Bytes.size()), Bytes.size());
    EXPECT_TRUE(Printer.EndDoc());
    const CupsJobInfo Job = OnlyJobEnded();
    EXPECT_EQ(Job.State, IPP_JSTATE_COMPLETED);
    const auto Got = Server.Capture("Blagajna", Job.Id);
    ASSERT_TRUE(Got) << Server.ErrorLog();
    // Compared inside EXPECT_TRUE so that a failure reports the size instead of printing both
    // megabyte strings.
    EXPECT_TRUE(*Got == Bytes) << "capture of " << Got->size() << " bytes differs";
}

TEST_F(RawPrinterCups, EmptyCodeSendsNothingAndLeavesNoJobWaiting)
{
    Server.AddQueue("Blagajna");
    TRAWPrinter Printer;
    Printer.PrinterName = "Blagajna";
    Printer.DocumentTitle = "Predal";
    ASSERT_TRUE(Printer.BeginDoc()) << Server.ErrorLog();
    // This model name has no drawer code, so zero bytes are asked for and zero accepted, which
    // counts as written. EndDoc then finds an empty document and cancels the job.
    EXPECT_TRUE(Printer.WriteString(EscKodaPredal("EPSON TM-300")));
    EXPECT_TRUE(Printer.EndDoc());
    EXPECT_EQ(Printer.State(), 0);
    EXPECT_EQ(OnlyJobEnded().State, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(Server.Captures("Blagajna").empty());
}

TEST_F(RawPrinterCups, EmptyNameGoesToTheDefaultQueue)
{
    Server.AddQueue("Kuhinja");
    TRAWPrinter Printer;
    // A queue exists but is not the default, so BeginDoc must stay in state 0 instead of picking
    // it.
    EXPECT_FALSE(Printer.UseDefaultPrinter());
    EXPECT_FALSE(Printer.BeginDoc());
    EXPECT_EQ(Printer.State(), 0);
    EXPECT_TRUE(Printer.PrinterName.empty());

    Server.AddQueue("Blagajna", true);
    // The same object can try again: the failed call left an empty name, so the default printer is
    // looked up afresh and its name is kept.
    ASSERT_TRUE(Printer.BeginDoc()) << Server.ErrorLog();
    EXPECT_EQ(Printer.PrinterName, "Blagajna");
    EXPECT_TRUE(Printer.WriteString("\x07"));
    EXPECT_TRUE(Printer.EndDoc());
    const CupsJobInfo Job = OnlyJobEnded();
    EXPECT_EQ(Job.Printer, "Blagajna");
    EXPECT_EQ(Server.Capture("Blagajna", Job.Id), "\x07");
}

TEST_F(RawPrinterCups, LongDefaultNameIsTakenWhole)
{
    // The name has 9 + 100 = 109 characters, so one cut short on the way would not compare equal.
    const std::string Long = "Blagajna_" + std::string(100, 'x');
    Server.AddQueue(Long, true);
    TRAWPrinter Printer;
    ASSERT_TRUE(Printer.UseDefaultPrinter()) << Server.ErrorLog();
    EXPECT_EQ(Printer.PrinterName, Long);
    EXPECT_TRUE(Printer.BeginDoc());
    EXPECT_TRUE(Printer.AbortDoc());
}

TEST_F(RawPrinterCups, UnknownQueueAndRejectingQueueEndAtStateZero)
{
    Server.AddQueue("Blagajna");
    TRAWPrinter Printer;
    Printer.PrinterName = "Nobena";
    EXPECT_FALSE(Printer.BeginDoc());
    EXPECT_EQ(Printer.State(), 0);
    EXPECT_EQ(Printer.WriteBuffer("\x07", 1), 0u);
    // True although nothing was printed: no document had been started, so none was left
    // unfinished.
    EXPECT_TRUE(Printer.EndDoc());
    EXPECT_EQ(Printer.State(), 0);

    Server.RejectJobs("Blagajna");
    Printer.PrinterName = "Blagajna";
    EXPECT_FALSE(Printer.BeginDoc());
    // A queue that rejects jobs can still be opened, so the failure comes at Job.Create, one state
    // further than for an unknown queue.
    EXPECT_EQ(Printer.State(), 1);
    EXPECT_EQ(Printer.WriteBuffer("\x07", 1), 0u);
    EXPECT_TRUE(Printer.EndDoc());
    EXPECT_EQ(Printer.State(), 0);
    EXPECT_TRUE(Server.Jobs().empty());
}

TEST_F(RawPrinterCups, AbortAndDestructionCancelTheJob)
{
    Server.AddQueue("Blagajna");
    {
        TRAWPrinter Printer;
        Printer.PrinterName = "Blagajna";
        ASSERT_TRUE(Printer.BeginDoc()) << Server.ErrorLog();
        EXPECT_TRUE(Printer.WriteString("\x1B\x70\x30\x1E\x1E"));
        EXPECT_TRUE(Printer.AbortDoc());
        EXPECT_EQ(Printer.State(), 0);
    }
    EXPECT_EQ(OnlyJobEnded().State, IPP_JSTATE_CANCELED);
    {
        // The printer is destroyed at the end of this block with its document still open, so the
        // destructor has to abort it.
        auto Printer = std::make_unique<TRAWPrinter>();
        Printer->PrinterName = "Blagajna";
        ASSERT_TRUE(Printer->BeginDoc()) << Server.ErrorLog();
        EXPECT_TRUE(Printer->WriteString("\x1B\x70\x30\x1E\x1E"));
    }
    const std::vector<CupsJobInfo> All = Server.Jobs();
    // The aborted job and the destroyed one are both listed, which is why OnlyJobEnded no longer
    // fits here.
    ASSERT_EQ(All.size(), 2u);
    for (const CupsJobInfo& Job : All) {
        const auto Ended = Server.WaitForJobEnd(Job.Id);
        ASSERT_TRUE(Ended) << Server.ErrorLog();
        EXPECT_EQ(Ended->State, IPP_JSTATE_CANCELED) << "job " << Job.Id;
    }
    EXPECT_TRUE(Server.Captures("Blagajna").empty());
}

TEST_F(RawPrinterCups, SchedulerDeathMidJobLeavesThePrinterReady)
{
    Server.AddQueue("Blagajna");
    TRAWPrinter Printer;
    Printer.PrinterName = "Blagajna";
    ASSERT_TRUE(Printer.BeginDoc()) << Server.ErrorLog();
    EXPECT_TRUE(Printer.WriteString(std::string("\x00\x07", 2)));
    // The server dies after it accepted the bytes. EndDoc cannot finish the document and returns
    // false, but it still resets the state, so the same object can print again after the restart.
    Server.Kill();
    EXPECT_FALSE(Printer.EndDoc());
    EXPECT_EQ(Printer.State(), 0);

    Server.Restart();
    // The restarted server may still list the old job. CUPS numbers jobs upwards, so any number
    // above the highest one seen now belongs to the print that follows.
    int Before = 0;
    for (const CupsJobInfo& Job : Server.Jobs())
        Before = std::max(Before, Job.Id);
    ASSERT_TRUE(Printer.BeginDoc()) << Server.ErrorLog();
    EXPECT_TRUE(Printer.WriteString("\x07"));
    EXPECT_TRUE(Printer.EndDoc());
    bool Arrived = false;
    for (const CupsJobInfo& Job : Server.Jobs()) {
        if (Job.Id <= Before)
            continue;
        const auto Ended = Server.WaitForJobEnd(Job.Id);
        Arrived = Ended && Ended->State == IPP_JSTATE_COMPLETED && Server.Capture("Blagajna", Job.Id) == "\x07";
    }
    EXPECT_TRUE(Arrived) << Server.ErrorLog();
}

TEST_F(RawPrinterCups, IndeksPrinterjaIsThePlaceInThePrinterList)
{
    Server.AddQueue("Kuhinja");
    Server.AddQueue("Blagajna");
    Server.AddQueue("Sank");
    // The order of this list need not be the order in which the queues were added; the test asks
    // only that an index leads back to its name.
    const std::vector<std::string> Names = korvex::print::PrinterNames();
    ASSERT_EQ(Names.size(), 3u) << Server.ErrorLog();
    for (const std::string Name : {"Kuhinja", "Blagajna", "Sank"}) {
        const int Index = IndeksPrinterja(Name);
        ASSERT_GE(Index, 0) << Name;
        EXPECT_EQ(Names[static_cast<std::size_t>(Index)], Name);
    }
    // The lookup ignores case but needs the whole name, so "Kuhinja2" does not find "Kuhinja".
    EXPECT_EQ(IndeksPrinterja("KUHINJA"), IndeksPrinterja("Kuhinja"));
    EXPECT_EQ(IndeksPrinterja("Kuhinja2"), -1);
    EXPECT_EQ(IndeksPrinterja(""), -1);
}

TEST(RawPrinterNoServer, EverythingFailsQuietly)
{
    // Nothing listens on a socket path in a directory just made, so each call has to fail by its
    // return value.
    korvex::testing::TempDir Dir;
    korvex::print::SetPrintServer(Dir.file("nobody.sock"));
    TRAWPrinter Printer;
    EXPECT_TRUE(korvex::print::PrinterNames().empty());
    EXPECT_FALSE(Printer.UseDefaultPrinter());
    Printer.PrinterName = "Blagajna";
    EXPECT_FALSE(Printer.BeginDoc());
    EXPECT_EQ(Printer.State(), 0);
    EXPECT_TRUE(Printer.EndDoc());
    EXPECT_EQ(IndeksPrinterja("Blagajna"), -1);
    korvex::print::SetPrintServer("");
}

TEST(EscKodaPredalTable, ModelsGiveTheirBytesWithTheirLengths)
{
    using namespace std::string_literals;
    // The s suffix takes the length from the literal, so codes that begin with or contain a zero
    // byte stay whole. Models are matched with their case: "STAR TSP" has a code, "star tsp" has
    // none.
    const std::pair<const char*, std::string> Cases[] = {
        {"STAR SP-200", "\x00\x07"s},
        {"STAR TSP-600", "\x00\x07"s},
        {"STAR TSP", "\x00\x07"s},
        {"STAR SP-300", "\x07"s},
        {"EPSON TM-300-1", "\x1B\x70\x01\x32\xC8"s},
        {"EPSON TM-300-0", "\x1B\x70\x00\x32\xC8"s},
        {"PRP", "\x1B\x70\x00\x32\xC8"s},
        {"EPSON TM-930", "\x1B\x70\x70\x00\x19\xFA"s},
        {"POSIFLEX", "\x1B\x70\x30\x1E\x1E"s},
        {"SAMSUNG", "\x1B\x70\x30\x1E\x1E"s},
        {"RONGTA", "\x1B\x70\x30\x1E\x1E"s},
        {"PARTNER", "\x1B\x70\x30\x1E\x1E"s},
        {"OKI", "\x1B\x78\x01"s},
        {"EPSON TM-300", ""s},
        {"star tsp", ""s},
        {"", ""s},
    };
    for (const auto& [Model, Bytes] : Cases)
        EXPECT_EQ(EscKodaPredal(Model), Bytes) << Model;
    // Counts the bytes apart from the table, whose literals could lose a zero byte unnoticed.
    EXPECT_EQ(EscKodaPredal("STAR SP-200").size(), 2u);
    EXPECT_EQ(EscKodaPredal("EPSON TM-930").size(), 6u);
}

}  // namespace
