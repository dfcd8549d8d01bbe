/*
 * Runs both mail clients against POP3 and SMTP peers on the loopback address and judges them by
 * what the peers recorded. The journal gives the order of commands, and its DATA entry names the
 * delivered file, which a Python script then parses independently of the code under test. One test
 * follows a full message from login to goodbye, one walks a table of failures that must deliver
 * nothing, and the last two cover refused addresses and a line break in the subject. MailSetUp
 * must run before a test changes single fields, since it overwrites host, port and login.
 */
#include "platform/net/mail_clients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/net/net_peers_testsupport.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::net {
namespace {

using namespace std::chrono_literals;
using korvex::net::testing::PeerScript;
using korvex::net::testing::TMailPeers;
using korvex::testing::RunProgram;
using korvex::testing::TempDir;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// In UTF-8 this is 50 bytes, two more than its 48 characters, so EncodeSubject cuts it into words
// of 45 and 5 bytes and the folded join between them is tested too.
const char* const MailSubject = "Tamberic pošta - Gostilna Žabica - BREZ ODGOVORA";

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string MailRandomBytes(size_t Count, unsigned Seed) {
    std::mt19937 Random(Seed);
    std::string Bytes(Count, '\0');
    for (char& C : Bytes) C = char(Random());
    return Bytes;
}

// sha256sum prints 64 hex digits and then the file name; only the digits are kept. If the program
// fails, the shorter text makes the later comparison fail.
std::string MailSha256(const fs::path& File) {
    const auto Result = RunProgram({"sha256sum", File.string()}, 20s);
    return Result.Out.substr(0, 64);
}

void MailSetUp(TPop3Client& Pop3, TSmtpClient& Smtp, const TMailPeers& Peers) {
    Pop3.Host = Smtp.Host = "127.0.0.1";
    Pop3.Port = Peers.Pop3Port();
    Smtp.Port = Peers.SmtpPort();
    Pop3.Username = Smtp.Username = TMailPeers::User;
    Pop3.Password = Smtp.Password = TMailPeers::Password;
    Pop3.StallLimit = Smtp.StallLimit = 10s;
    Smtp.MailAgent = "Tamberic";
}

// The line of the journal that starts with Prefix, or -1.
long MailJournalIndex(const std::vector<std::string>& Journal, const std::string& Prefix) {
    // rfind with position 0 can match only at the start of the line. The first match wins, so
    // comparing two indexes compares when the commands first appeared.
    for (size_t I = 0; I < Journal.size(); ++I)
        if (Journal[I].rfind(Prefix, 0) == 0) return long(I);
    return -1;
}

// What Python's own mail parser finds in the delivered message.
std::vector<std::string> MailOracle(const std::string& MessageFile) {
    // A plain EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
    // value. After a failure the caller still gets whatever lines were printed.
    const auto Result = RunProgram({"/usr/bin/python3", PeerScript("mail_check.py"), MessageFile}, 30s);
    EXPECT_TRUE(Result.Ok()) << Result.Err;
    std::vector<std::string> Lines;
    std::istringstream In(Result.Out);
    std::string Line;
    while (std::getline(In, Line)) Lines.push_back(Line);
    return Lines;
}

TEST(MailClientsSend, APop3LoginThenOneMessageWithAttachmentsArrivesWhole) {
    TMailPeers Peers;
    TempDir Files;
    const fs::path Random = Files.path() / "podatki.bin";
    const fs::path Pdf = Files.path() / "Dobavnica št. 5.pdf";
    // The temporary streams close at the end of each statement, so the files are complete before
    // Send reads them. The sizes differ in Base64: 30000 divides by 3, while 9 + 2000 = 2009
    // leaves 2 bytes over and needs one "=" as padding.
    std::ofstream(Random, std::ios::binary) << MailRandomBytes(30'000, 11);
    std::ofstream(Pdf, std::ios::binary) << "%PDF-1.4\n" << MailRandomBytes(2'000, 12);

    TMailMessage Message;
    Message.From = TMailPeers::User;
    Message.Recipients = {"podpora@tamberic.si", "racunovodstvo@zabica.si"};
    Message.CCList = {"uprava@zabica.si"};
    Message.Subject = MailSubject;
    // Each odd line tries one hazard: letters beyond ASCII, an empty line, a leading dot that SMTP
    // must double, and a line of one blank, which is lost unless quoted-printable encodes it.
    Message.Body = {"V prilogi pošiljam dobavnico.", "Čšž ČŠŽ đ Ć", "", ".ena pika na začetku", "x", " ",
                    "*** ODGOVOR NA MAIL POŠLJITE NA info@zabica.si"};
    Message.Attachments = {Random.string(), Pdf.string()};

    TPop3Client Pop3;
    TSmtpClient Smtp;
    MailSetUp(Pop3, Smtp, Peers);
    std::vector<std::int64_t> Work;
    Smtp.OnWork = [&](std::int64_t Bytes) { Work.push_back(Bytes); };
    Pop3.Connect();
    ASSERT_TRUE(Pop3.Connected());
    Smtp.Connect();
    Smtp.Send(Message);
    Smtp.Disconnect();
    Pop3.Disconnect();
    EXPECT_FALSE(Pop3.Connected());

    std::vector<std::string> Journal;
    // The peers may note QUIT only after Disconnect has returned, so the journal is read again for
    // up to 200 x 20 ms = 4 s. It starts empty, which guarantees at least one read.
    for (int Try = 0; Try < 200 && MailJournalIndex(Journal, "POP3 QUIT") < 0; ++Try) {
        std::this_thread::sleep_for(20ms);
        Journal = Peers.Journal();
    }
    const std::string Trace = ::testing::PrintToString(Journal);
    const long User = MailJournalIndex(Journal, "POP3 USER " + std::string(TMailPeers::User));
    const long Pass = MailJournalIndex(Journal, "POP3 PASS " + std::string(TMailPeers::Password));
    const long Auth = MailJournalIndex(Journal, "SMTP AUTH LOGIN");
    const long Data = MailJournalIndex(Journal, "SMTP DATA ");
    const long Quit = MailJournalIndex(Journal, "POP3 QUIT");
    // Only User needs a check against -1: with User at 0 or more, each comparison below can hold
    // only if the next entry was found as well.
    ASSERT_GE(User, 0) << Trace;
    EXPECT_LT(User, Pass) << Trace;
    EXPECT_LT(Pass, Auth) << Trace;
    EXPECT_LT(Auth, Data) << Trace;
    EXPECT_LT(Data, Quit) << Trace;
    EXPECT_EQ(std::count_if(Journal.begin(), Journal.end(),
                            [](const std::string& Line) { return Line.rfind("SMTP DATA ", 0) == 0; }),
              1)
        << Trace;
    const long From = MailJournalIndex(Journal, "SMTP MAIL FROM");
    ASSERT_GE(From, 0) << Trace;
    EXPECT_EQ(Journal[From], "SMTP MAIL FROM " + std::string(TMailPeers::User));
    // The slice from MAIL FROM to DATA must be exactly the recipients, To before CC, so an extra
    // or repeated RCPT fails as well.
    EXPECT_EQ(std::vector<std::string>(Journal.begin() + From + 1, Journal.begin() + Data),
              std::vector<std::string>({"SMTP RCPT TO podpora@tamberic.si", "SMTP RCPT TO racunovodstvo@zabica.si",
                                        "SMTP RCPT TO uprava@zabica.si"}));

    // "SMTP DATA <size> <file>"
    std::istringstream Delivered(Journal[Data].substr(10));
    // The prefix "SMTP DATA " is 10 characters long, hence the substr. Reading the name with the
    // stream operator stops at a blank, so the path must not contain one.
    std::int64_t Size = 0;
    std::string File;
    Delivered >> Size >> File;
    ASSERT_FALSE(Work.empty());
    // Sorted and without equal neighbours together mean strictly rising: no progress report
    // repeats the one before it.
    EXPECT_TRUE(std::is_sorted(Work.begin(), Work.end()));
    EXPECT_EQ(std::adjacent_find(Work.begin(), Work.end()), Work.end());
    // The message as it went out: SMTP doubles a dot that starts a line.
    std::ifstream Raw(File, std::ios::binary);
    std::int64_t Dots = 0;
    // The subject, the file name and the body hold letters beyond ASCII:
    // they go out encoded, so the message itself is plain 7-bit text.
    std::int64_t EightBitLines = 0;
    for (std::string Line; std::getline(Raw, Line);) {
        Dots += Line.rfind('.', 0) == 0 ? 1 : 0;
        EightBitLines += std::any_of(Line.begin(), Line.end(), [](char C) { return (C & 0x80) != 0; }) ? 1 : 0;
    }
    EXPECT_EQ(Dots, 1);
    EXPECT_EQ(EightBitLines, 0);
    // The delivered file holds the dot once and the wire carried it twice, so with one such line
    // the last report must be the file size plus 1.
    EXPECT_EQ(Work.back(), std::int64_t(fs::file_size(File)) + Dots);

    const std::vector<std::string> Found = MailOracle(File);
    const std::vector<std::string> Expected = {
        "Subject count 1",
        std::string("Subject: ") + MailSubject,
        "From count 1",
        std::string("From: ") + TMailPeers::User,
        "To count 1",
        "To: podpora@tamberic.si, racunovodstvo@zabica.si",
        "Cc count 1",
        "Cc: uprava@zabica.si",
        "Bcc count 0",
        "X-Mailer count 1",
        "X-Mailer: Tamberic",
        "MIME-Version count 1",
        "MIME-Version: 1.0",
        "Disposition-Notification-To count 0",
        "Date present True",
        "Message-ID present True",
        "Type: multipart/mixed",
        "Body type: text/plain; charset=utf-8; cte=quoted-printable",
        "Body: V prilogi pošiljam dobavnico.",
        "Body: Čšž ČŠŽ đ Ć",
        "Body: ",
        "Body: .ena pika na začetku", "Body: x",
        "Body:  ",
        "Body: *** ODGOVOR NA MAIL POŠLJITE NA info@zabica.si",
        "Attachment: podatki.bin 30000 " + MailSha256(Random) + " cte=base64",
        "Attachment: Dobavnica št. 5.pdf " + std::to_string(fs::file_size(Pdf)) + " " + MailSha256(Pdf) +
            " cte=base64",
    };
    // Comparing the whole list also catches an additional header, body line or attachment, and any
    // change in their order.
    EXPECT_EQ(Found, Expected);
}

// A failure and what it must leave in the peers' journal.
struct TMailFailure {
    std::string Name;
    std::string SmtpMode;
    // Runs after MailSetUp and after a valid message is filled in, so each case spoils one thing
    // and the error can be traced to it.
    std::function<void(TPop3Client&, TSmtpClient&, TMailMessage&)> Change;
    std::string Expected;  // in the error's message
    // False demands a journal without any SMTP entry; true merely drops that demand and does not
    // require the login to be there.
    bool SmtpReached;      // whether the SMTP login came before the failure
};

// The expected texts show where a failure arose: "-ERR" and "535" come from a server's reply, "no
// server given" from the check before connecting. The address cases count as SMTP reached because
// Connect succeeds and only Send refuses.
TEST(MailClientsFailures, EachFailureRaisesAndSendsNothing) {
    const std::vector<TMailFailure> Cases = {
        {"refused POP3 login", "normal", [](TPop3Client& P, TSmtpClient&, TMailMessage&) { P.Password = "x"; },
         "-ERR invalid login", false},
        {"refused SMTP login", "normal", [](TPop3Client&, TSmtpClient& S, TMailMessage&) { S.Password = "x"; },
         "535 ", true},
        {"no SMTP server", "normal",
         [](TPop3Client&, TSmtpClient& S, TMailMessage&) { S.Port = korvex::testing::FreeLoopbackPort(); },
         "127.0.0.1:", false},
        {"dropped at DATA", "drop-at-data", [](TPop3Client&, TSmtpClient&, TMailMessage&) {}, "SMTP Send", true},
        {"empty host", "normal", [](TPop3Client&, TSmtpClient& S, TMailMessage&) { S.Host.clear(); },
         "no server given", false},
        {"port 0", "normal", [](TPop3Client&, TSmtpClient& S, TMailMessage&) { S.Port = 0; }, "no server given",
         false},
        {"injected command", "normal",
         [](TPop3Client&, TSmtpClient&, TMailMessage& M) { M.Recipients = {"a@b.si\r\nRCPT TO:<x@y.si>"}; },
         "a@b.si", true},
        {"blank in an address", "normal",
         [](TPop3Client&, TSmtpClient&, TMailMessage& M) { M.CCList = {"a b@c.si"}; }, "a b@c.si", true},
        {"no @", "normal", [](TPop3Client&, TSmtpClient&, TMailMessage& M) { M.From = "ab.si"; }, "ab.si", true},
        {"two @", "normal", [](TPop3Client&, TSmtpClient&, TMailMessage& M) { M.From = "a@b@c.si"; }, "a@b@c.si",
         true},
        {"angle bracket", "normal",
         [](TPop3Client&, TSmtpClient&, TMailMessage& M) { M.Recipients = {"<a@b.si>"}; }, "<a@b.si>", true},
    };
    for (const TMailFailure& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // New peers for each case, so the journal holds nothing from the case before.
        TMailPeers Peers(Case.SmtpMode);
        TPop3Client Pop3;
        TSmtpClient Smtp;
        MailSetUp(Pop3, Smtp, Peers);
        Smtp.ConnectTimeout = 5s;
        TMailMessage Message;
        Message.From = TMailPeers::User;
        Message.Recipients = {"podpora@tamberic.si"};
        Message.Subject = "Preizkus";
        Message.Body = {"vrstica"};
        Case.Change(Pop3, Smtp, Message);
        // The window's order: POP3 login, then connect, send, disconnect
        // (the disconnect also after a failed send), then the POP3 goodbye.
        try {
            Pop3.Connect();
            try {
                Smtp.Connect();
                Smtp.Send(Message);
            } catch (...) {
                Smtp.Disconnect();
                throw;
            }
            ADD_FAILURE() << "sent";
        } catch (const ENetError& Error) {
            EXPECT_THAT(Error.what(), HasSubstr(Case.Expected));
        }
        Pop3.Disconnect();
        const std::vector<std::string> Journal = Peers.Journal();
        EXPECT_EQ(MailJournalIndex(Journal, "SMTP DATA "), -1) << ::testing::PrintToString(Journal);
        EXPECT_EQ(MailJournalIndex(Journal, "SMTP MAIL FROM"), -1) << ::testing::PrintToString(Journal);
        if (!Case.SmtpReached) {
            EXPECT_EQ(MailJournalIndex(Journal, "SMTP "), -1) << ::testing::PrintToString(Journal);
        }
    }
}

TEST(MailClientsSend, BadAddressesAreRefusedBeforeAnyConnection) {
    TSmtpClient Smtp;  // never connected: the addresses are checked first
    // The host is needed, with the default port, to get past CheckServer; otherwise its error
    // would come first and the addresses would never be looked at.
    Smtp.Host = "127.0.0.1";
    for (const char* Address : {"a@b.si\r\nRCPT TO:<x@y.si>", "a b@c.si", "ab.si", "a@b,c@d.si", "a,b@c.si", "a@b.si\n", "a\tb@c.si", ""}) {
        SCOPED_TRACE(Address);
        TMailMessage Message;
        Message.From = "blagajna@korvex.si";
        Message.Recipients = {Address};
        try {
            Smtp.Send(Message);
            ADD_FAILURE() << "sent";
        } catch (const ENetError& Error) {
            // Send checks addresses before it checks for an open connection, so on this client
            // "not connected" would mean that the address had been let through.
            EXPECT_THAT(Error.what(), ::testing::Not(HasSubstr("not connected")));
        }
    }
}

TEST(MailClientsSend, ASubjectWithALineBreakArrivesAsOneHeader) {
    TMailPeers Peers;
    TPop3Client Pop3;
    TSmtpClient Smtp;
    MailSetUp(Pop3, Smtp, Peers);
    TMailMessage Message;
    Message.From = TMailPeers::User;
    Message.Recipients = {"podpora@tamberic.si"};
    // Written raw, the part after the line break would be a Bcc header of its own. EncodeSubject
    // turns CR LF into one blank, and as the result is short ASCII it goes out unencoded.
    Message.Subject = "Prvi del\r\nBcc: skrit@drugje.si";
    Message.Body = {"vrstica"};
    Smtp.Connect();
    Smtp.Send(Message);
    Smtp.Disconnect();
    const std::vector<std::string> Journal = Peers.Journal();
    const long Data = MailJournalIndex(Journal, "SMTP DATA ");
    ASSERT_GE(Data, 0);
    // The envelope is built from Recipients and CCList alone, so text in the subject must not add
    // a recipient.
    EXPECT_EQ(MailJournalIndex(Journal, "SMTP RCPT TO skrit"), -1);
    std::istringstream Delivered(Journal[Data].substr(10));
    std::int64_t Size = 0;
    std::string File;
    Delivered >> Size >> File;
    const std::vector<std::string> Found = MailOracle(File);
    EXPECT_THAT(Found, ::testing::Contains("Subject count 1"));
    EXPECT_THAT(Found, ::testing::Contains("Subject: Prvi del Bcc: skrit@drugje.si"));
    EXPECT_THAT(Found, ::testing::Contains("Bcc count 0"));
    // A header block cut short by the line break would lose the Content-Type. The type is
    // multipart even here, since the text is a part of a MIME tree with or without attachments.
    EXPECT_THAT(Found, ::testing::Contains("Type: multipart/mixed"));
}

}  // namespace
}  // namespace korvex::net
