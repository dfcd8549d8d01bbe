// The e-mail window over a started main window: every message goes through
// the mail peers on 127.0.0.1 and is read back by the independent oracle
// (mail_check.py); the support's archive is checked with unzip and its
// upload on the FTP peer.
#include "app/backoffice/mail/elektronska_posta_form.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QPointer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "app/backoffice/back_office_operations.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "app/shell/transfer/posta_dokumenta.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::testing::PeerScript;
using net::testing::TFtpPeer;
using net::testing::TMailPeers;

// Addresses the tests expect to see on the wire: a support message goes to the first with a copy
// to the second, and the third is the sender of the Halmira account. The .test domain is reserved,
// so none of them can belong to a real mailbox.
const char* const kEpPodpora = "podpora@tamberic.test";
const char* const kEpPodjetje = "info@tamberic.test";
const char* const kEpHalmira = "servis@halmira.test";

// One delivered message: its envelope from the journal, and the headers and
// attachments the oracle read ("Subject: …", "Attachment: name size sha256").
struct TDostavljeno {
    // Envelope sender and recipients, taken from the SMTP commands and not from the headers. A Cc
    // address therefore appears in Za as well, in the order in which the window named it to the
    // server.
    std::string Od;
    std::vector<std::string> Za;
    // Kept in the order the oracle printed them. The tests compare the whole vector, so an extra
    // header of a listed kind, such as an unexpected Cc, fails just as a missing one does.
    std::vector<std::string> Glava;
    std::vector<std::string> Telo;
};

// Runs the Python oracle on one stored message and returns its output line by line. A failed run
// is recorded with its error text but does not stop the caller, which then goes on with whatever
// lines were printed.
std::vector<std::string> PostaOracle(const std::string& Datoteka)
{
    const auto Izid = testing::RunProgram({"/usr/bin/python3", PeerScript("mail_check.py"), Datoteka}, 30s);
    EXPECT_TRUE(Izid.Ok()) << Izid.Err;
    std::vector<std::string> Vrstice;
    std::istringstream In(Izid.Out);
    for (std::string V; std::getline(In, V);) Vrstice.push_back(V);
    return Vrstice;
}

// The messages delivered from journal line Od on.
std::vector<TDostavljeno> DostavljenaPosta(const TMailPeers& Peers, std::size_t Od)
{
    // Replays the journal as a small state machine: MAIL FROM opens a new entry, and the RCPT TO
    // and DATA lines that follow fill the latest one. Lines that come before the first MAIL FROM
    // are skipped by the empty check.
    const std::vector<std::string> Dnevnik = Peers.Journal();
    std::vector<TDostavljeno> Vsa;
    for (std::size_t I = Od; I < Dnevnik.size(); ++I) {
        const std::string& V = Dnevnik[I];
        if (V.rfind("SMTP MAIL FROM ", 0) == 0) {
            // 15 is the length of "SMTP MAIL FROM ", and 13 below is that of "SMTP RCPT TO ", so
            // what remains is the bare address.
            Vsa.push_back({V.substr(15), {}, {}, {}});
        } else if (V.rfind("SMTP RCPT TO ", 0) == 0 && !Vsa.empty()) {
            Vsa.back().Za.push_back(V.substr(13));
        } else if (V.rfind("SMTP DATA ", 0) == 0 && !Vsa.empty()) {
            // The search for a space starts at 10, just behind "SMTP DATA ", so the first field
            // after the command is skipped and the rest of the line is taken as the stored
            // message's file name. Only that first space counts, so a path with spaces stays
            // whole.
            for (const std::string& O : PostaOracle(V.substr(V.find(' ', 10) + 1))) {
                if (O.rfind("Body: ", 0) == 0)
                    Vsa.back().Telo.push_back(O.substr(6));
                else
                    for (const char* Glava : {"Subject: ", "From: ", "To: ", "Cc: ", "X-Mailer: ", "Attachment: "})
                        if (O.rfind(Glava, 0) == 0) Vsa.back().Glava.push_back(O);
            }
        }
    }
    return Vsa;
}

// The index of the first journal line from Od on that starts with Predpona,
// or -1.
long VrsticaDnevnika(const std::vector<std::string>& Dnevnik, const std::string& Predpona, std::size_t Od = 0)
{
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test
    // that does not scan further.
    for (std::size_t I = Od; I < Dnevnik.size(); ++I)
        if (Dnevnik[I].rfind(Predpona, 0) == 0) return long(I);
    return -1;
}

std::string PostaSha256(const std::string& Bajti)
{
    // toHex gives lowercase digits, and the result is compared as text with the oracle's digest,
    // so the letter case matters.
    return QCryptographicHash::hash(QByteArray::fromStdString(Bajti), QCryptographicHash::Sha256).toHex().toStdString();
}

// A click on the box's indicator, as a user ticks it.
void Odkljukaj(ui::TCheckBox& Box) { testing::Click(Box, QPoint(8, Box.height() / 2)); }

// What happened to the window after its send button.
struct TIzidPosiljanja {
    QString Napaka;  // the error shown, if any
    // True when the click left ModalResult at mrNone, which is how a send stopped by an error
    // shows; a completed send closes the window.
    bool Odprto = false;
    bool GumbOmogocen = false;
    bool Povezano = false;  // a POP3 or SMTP connection left open
    // The progress bar afterwards.
    bool Vrstica = false;
    // The bar's scale depends on the mode: with a document it is the attachment's size in bytes,
    // with the support archive it is 100.
    int Najvec = 0;
    int Polozaj = 0;
};

// Fixture that starts the main window over prepared tables and drives the e-mail window as a user
// would. The usual order in a test is peers, Racuni, Zacni and then Poslji, with the journal read
// last. Racuni changes settings held outside the fixture, so SetUp saves them and TearDown puts
// them back.
class ElektronskaPostaTest : public testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        Izdelovalec = shell::MakerServices();
        Pdf = (Priloge.path() / "Racun-1-2026.pdf").string();
        std::string Bajti = "%PDF-1.4\n";
        // Makes an attachment of 70009 bytes: 9 of header and 70000 computed ones. The product
        // stays below 555 million, so it fits an int, and the cast keeps the low byte: I = 1 gives
        // 7919 >> 5 = 247. Values above 127 and control characters occur, so the content survives
        // only if the transfer encoding is right.
        for (int I = 0; I < 70000; ++I) Bajti += char((I * 7919) >> 5);
        testing::PutFileContents(Pdf, Bajti);
        PdfBajti = Bajti;
    }
    void TearDown() override
    {
        // The peers live inside the test body and have ended by now, so services left pointing at
        // their ports would make later tests fail to connect.
        shell::SetMakerServices(Izdelovalec);
        ShellTest::TearDown();
    }
    void Zacni(const std::string& Nastavitve)
    {
        // Writes the settings row and two customers. Nastavitve is appended as more "Field=value"
        // pairs separated by semicolons. Customer 7 has two addresses in one field and customer 8
        // has none, which the recipient cases rely on.
        MakeTables({{"podatkimaticni",
                     {VersionStamp() + ";Naziv1=" + testing::Cp("Gostilna Žabica") +
                      ";Naziv2=Lipa d.o.o.;ImeKontakta=Ana Lipa;TelefonKontakta=041 555 111;"
                      "MailKontakta=info@lipa.test;MailNaslov=trgovina@lipa.test;" +
                      Nastavitve}},
                    {"stranke", {"Stranka=7;Naziv1=Kupec;Email=a@kupec.si, b@kupec.si", "Stranka=8;Naziv1=Brez"}}});
        shell::TShellServices Services;
        // The real back office is installed, so opening the window through Main reaches the code
        // under test.
        Services.Zaledje = std::make_unique<TBackOfficeOperations>();
        ASSERT_TRUE(Start(std::move(Services)).Started());
    }
    void Nastavi(const char* Polje, const std::string& Vrednost)
    {
        // The record must be in edit mode before a field is set, and Post makes the change visible
        // to the next window. A window reads its settings while it is created, so call this before
        // opening it.
        Main->MaticniPodatki->Edit();
        Main->MaticniPodatki->FieldByName(Polje)->SetAsString(Vrednost);
        Main->MaticniPodatki->Post();
    }
    // The maker's mail accounts and the own account's SMTP port at the peers;
    // the support's addresses are the test's own.
    void Racuni(const TMailPeers& Peers, const std::string& Geslo = TMailPeers::Password)
    {
        // Starts from the current services and replaces only the mail parts. Geslo reaches the
        // Tamberic account alone, so a test can make that login fail while the Halmira one still
        // works.
        shell::TMakerServices S = shell::MakerServices();
        S.PostaTamberic = {"127.0.0.1", Peers.Pop3Port(), Peers.SmtpPort(), TMailPeers::User, Geslo, TMailPeers::User};
        S.PostaHalmira = {"127.0.0.1", Peers.Pop3Port(), Peers.SmtpPort(), TMailPeers::User, TMailPeers::Password,
                          kEpHalmira};
        // The own account takes its host and POP3 port from the settings row, but its SMTP port
        // comes from here.
        S.SmtpPortLastnega = Peers.SmtpPort();
        S.NaslovPodpore = kEpPodpora;
        S.NaslovPodjetja = kEpPodjetje;
        shell::SetMakerServices(S);
    }
    // Opens the window through Odpri, lets Uporabnik work in it and clicks
    // send; with Napaka an error display is expected and answered. A window
    // left open is closed with its close button.
    TIzidPosiljanja Poslji(const std::function<void()>& Odpri, const std::function<void(TElektronskaPosta&)>& Uporabnik,
                 bool Napaka = false)
    {
        TIzidPosiljanja Izid;
        bool Odprto = false;
        // The handler has to be queued before Odpri runs, because the modal window blocks there
        // until it is closed. Everything about the window is read inside the handler, since the
        // window frees itself on close and Okno must not be used afterwards.
        testing::AnswerModal([&](ui::TForm& Form) {
            auto* Okno = dynamic_cast<TElektronskaPosta*>(&Form);
            ASSERT_NE(Okno, nullptr);
            Odprto = true;
            if (Uporabnik) Uporabnik(*Okno);
            // Queued before the click because the error display blocks inside it. The title and
            // text the user would see end up in Izid.Napaka.
            if (Napaka) testing::OdgovoriNapaki(Izid.Napaka);
            testing::Click(*Okno->AdvGlowButton1);
            Izid.Odprto = Okno->ModalResult() == ui::mrNone;
            Izid.GumbOmogocen = Okno->AdvGlowButton1->Enabled();
            Izid.Povezano = Okno->POP.Connected() || Okno->SMTP.Connected();
            Izid.Vrstica = Okno->AdvProgressBar1->isVisibleTo(Okno);
            Izid.Najvec = Okno->AdvProgressBar1->Max();
            Izid.Polozaj = Okno->AdvProgressBar1->Position();
            // After a stopped send nothing else closes the window, and without this Odpri would
            // not return.
            if (Izid.Odprto) testing::Click(*Okno->AdvGlowButton11);
        });
        Odpri();
        EXPECT_TRUE(Odprto);
        // An answer still waiting means that an expected error was never shown.
        EXPECT_EQ(testing::PendingAnswers(), 0);
        return Izid;
    }
    std::string Priponka() const
    {
        // Builds the oracle's line for the attachment: name, size, digest and transfer encoding.
        // Size and digest come from the bytes in memory, so a truncated or altered attachment
        // cannot match.
        return "Attachment: Racun-1-2026.pdf " + std::to_string(PdfBajti.size()) + " " + PostaSha256(PdfBajti) +
               " cte=base64";
    }
    // The footer the window adds under the message.
    static std::vector<std::string> Noga()
    {
        return {" ",
                "*** To je avtomatsko sporočilo na katerega ne odgovarjajte. ",
                "*** ODGOVOR NA MAIL POŠLJITE NA info@lipa.test",
                " ",
                "Kontaktni podatki:",
                "---------------------------------------------",
                "Oseba  : Ana Lipa",
                "Telefon: 041 555 111",
                "Email  : info@lipa.test",
                "Verzija: " + shell::ProgramVersion.toStdString()};
    }

    shell::TMakerServices Izdelovalec;
    testing::TempDir Priloge;
    std::string Pdf;
    // The attachment's content as generated, the reference for its size, its digest and the
    // progress bar.
    std::string PdfBajti;
};

TEST_F(ElektronskaPostaTest, TheDocumentGoesToTheCustomerThroughPosljiEmail)
{
    TMailPeers Peers;
    Racuni(Peers);
    Zacni("KateriEmail=Tamberic;EMAILRac=;EMAILUprava=");
    // The customer is given by code: "7" is looked up in the customers table and its Email field
    // fills the recipient box.
    const TIzidPosiljanja Izid = Poslji([this] { shell::PosljiEmail(*Main, QString::fromStdString(Pdf), "Račun 1-2026", "7"); },
                              [](TElektronskaPosta& Okno) {
                                  EXPECT_EQ(Okno.Edit1->Text(), "UPORABNIK");
                                  EXPECT_EQ(Okno.AdvOfficePage3->Caption(), "Elektronsko sporočilo");
                                  EXPECT_EQ(Okno.AdvGlowButton1->Caption(), "Pošlji elektronsko sporočilo");
                                  EXPECT_TRUE(Okno.AdvOfficeCheckBox16->Checked());
                                  EXPECT_EQ(Okno.AdvOfficeCheckBox16->Caption(), "Račun 1-2026");
                                  EXPECT_EQ(Okno.Stranka->Text(), "a@kupec.si, b@kupec.si");
                                  EXPECT_EQ(Okno.Edit3->Text(), "info@lipa.test");
                                  EXPECT_FALSE(Okno.AdvProgressBar1->isVisibleTo(&Okno));
                                  testing::PosnemiOkno(Okno, "elektronska_posta_stranka");
                              });
    EXPECT_FALSE(Izid.Odprto);
    // The bar measured the attachment and followed the message out.
    EXPECT_TRUE(Izid.Vrstica);
    // Maximum and position both equal the attachment's 70009 bytes, so the bar must have reached
    // its end and not merely been shown.
    EXPECT_EQ(Izid.Najvec, int(PdfBajti.size()));
    EXPECT_EQ(Izid.Polozaj, int(PdfBajti.size()));

    const std::vector<std::string> Dnevnik = Peers.Journal();
    const long Pass = VrsticaDnevnika(Dnevnik, "POP3 PASS ");
    ASSERT_GE(Pass, 0);
    EXPECT_EQ(Dnevnik[std::size_t(VrsticaDnevnika(Dnevnik, "POP3 USER "))], std::string("POP3 USER ") + TMailPeers::User);
    // Some providers accept SMTP only after a POP3 login, so the order is checked. If the SMTP
    // login were missing the index would be -1, and the comparison would fail too.
    EXPECT_LT(Pass, VrsticaDnevnika(Dnevnik, "SMTP AUTH LOGIN"));
    // The POP3 session has to stay open until the message has been handed over.
    EXPECT_GT(VrsticaDnevnika(Dnevnik, "POP3 QUIT"), VrsticaDnevnika(Dnevnik, "SMTP DATA "));

    const std::vector<TDostavljeno> Vsa = DostavljenaPosta(Peers, 0);
    ASSERT_EQ(Vsa.size(), 1u);
    EXPECT_EQ(Vsa[0].Od, TMailPeers::User);
    // The comma-separated text becomes two envelope recipients, while the To header checked next
    // keeps both on one line.
    EXPECT_EQ(Vsa[0].Za, (std::vector<std::string>{"a@kupec.si", "b@kupec.si"}));
    EXPECT_EQ(Vsa[0].Glava, (std::vector<std::string>{"Subject: Tamberic pošta - Gostilna Žabica - BREZ ODGOVORA",
                                                     std::string("From: ") + TMailPeers::User,
                                                     "To: a@kupec.si, b@kupec.si", "X-Mailer: Tamberic",
                                                     Priponka()}));
    std::vector<std::string> Telo{"V prilogi pošiljam Račun 1-2026"};
    for (const std::string& V : Noga()) Telo.push_back(V);
    EXPECT_EQ(Vsa[0].Telo, Telo);
}

TEST_F(ElektronskaPostaTest, TheCopiesGoToAccountingAndManagement)
{
    TMailPeers Peers;
    Racuni(Peers);
    Zacni("KateriEmail=Tamberic");
    // The customer's message and the internal copies differ in subject and also in sender: the
    // first leaves under the account's address, the copies under the shop's own MailNaslov.
    const std::string Glavno = "Tamberic pošta - Gostilna Žabica - BREZ ODGOVORA";
    const std::string Kopija = "Tamberic - Gostilna Žabica";
    struct TPricakovano {
        std::string Od;
        std::vector<std::string> Za;
        std::string Zadeva;
    };
    struct TPrimer {
        const char* Ime;
        const char* EMAILRac;
        // "1" brings the accounting copy without a click by the user. When the accountant is
        // already the recipient, no second message follows.
        const char* MailDokumentovVRac;
        // An empty code gives no recipient, "7" the customer's two addresses, "8" a customer
        // without an address, and "RACUNOVODSTVO" the address in EMAILRac.
        const char* Prejemnik;  // PosljiEmail's customer code
        bool Uprava;            // the user ticks the management box
        bool RacVidno;
        std::vector<TPricakovano> Sporocila;
    } Primeri[] = {
        {"an empty recipient with the accounting box", "rac@lipa.test", "1", "", false, true,
         {{"trgovina@lipa.test", {"rac@lipa.test"}, Kopija}}},
        {"the management box adds its copy", "rac@lipa.test", "0", "7", true, true,
         {{TMailPeers::User, {"a@kupec.si", "b@kupec.si"}, Glavno}, {"trgovina@lipa.test", {"uprava@lipa.test"}, Kopija}}},
        {"both boxes", "rac@lipa.test", "1", "7", true, true,
         {{TMailPeers::User, {"a@kupec.si", "b@kupec.si"}, Glavno},
          {"trgovina@lipa.test", {"rac@lipa.test"}, Kopija},
          {"trgovina@lipa.test", {"uprava@lipa.test"}, Kopija}}},
        {"the accountant as the recipient", "rac@lipa.test", "1", "RACUNOVODSTVO", false, true,
         {{TMailPeers::User, {"rac@lipa.test"}, Glavno}}},
        {"a blank accounting address hides its box", " ", "1", "7", false, false,
         {{TMailPeers::User, {"a@kupec.si", "b@kupec.si"}, Glavno}}},
        {"a customer without an address and no box", "rac@lipa.test", "0", "8", false, true, {}},
    };
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        Nastavi("EMAILRac", P.EMAILRac);
        // Zacni left this address out, and a blank address hides the management box, so it must be
        // set before the box can be ticked.
        Nastavi("EMAILUprava", "uprava@lipa.test");
        Nastavi("MailDokumentovVRac", P.MailDokumentovVRac);
        // One journal serves all the cases. Its length before the send marks where this case's
        // lines begin.
        const std::size_t Od = Peers.Journal().size();
        const TIzidPosiljanja Izid = Poslji(
            [this, &P] { shell::PosljiEmail(*Main, QString::fromStdString(Pdf), "Račun 1-2026", P.Prejemnik); },
            [&P](TElektronskaPosta& Okno) {
                EXPECT_EQ(Okno.AdvOfficeCheckBox1->isVisibleTo(&Okno), P.RacVidno);
                if (P.Uprava) Odkljukaj(*Okno.AdvOfficeCheckBox2);
                EXPECT_EQ(Okno.AdvOfficeCheckBox2->Checked(), P.Uprava);
            });
        EXPECT_FALSE(Izid.Odprto);
        const std::vector<TDostavljeno> Vsa = DostavljenaPosta(Peers, Od);
        // Stops before the loop indexes Sporocila. For customer 8 the expected count is 0: the
        // window closes without an error and nothing is sent.
        ASSERT_EQ(Vsa.size(), P.Sporocila.size());
        for (std::size_t I = 0; I < Vsa.size(); ++I) {
            const TPricakovano& E = P.Sporocila[I];
            std::string Za;
            for (const std::string& Naslov : E.Za) Za += (Za.empty() ? "" : ", ") + Naslov;
            EXPECT_EQ(Vsa[I].Od, E.Od);
            EXPECT_EQ(Vsa[I].Za, E.Za);
            EXPECT_EQ(Vsa[I].Glava, (std::vector<std::string>{"Subject: " + E.Zadeva, "From: " + E.Od, "To: " + Za,
                                                             "X-Mailer: Tamberic", Priponka()}));
            EXPECT_EQ(Vsa[I].Telo.front(), "V prilogi pošiljam Račun 1-2026");
        }
    }
}

TEST_F(ElektronskaPostaTest, EachAccountLogsInAsItsSettingSaysOrStopsBeforeSending)
{
    TMailPeers Peers;
    Zacni("KateriEmail=Tamberic;MailHost=127.0.0.1;MailPort=" + std::to_string(Peers.Pop3Port()) +
          ";MailUserID=" + TMailPeers::User + ";MailGeslo=" + TMailPeers::Password);
    const std::string Manjka = (Priloge.path() / "Dobavnica 9.pdf").string();
    struct TPrimer {
        const char* Ime;
        const char* KateriEmail;
        std::string GesloTamberic;
        std::string Priloga;
        const char* Prejemnik;
        // A null here turns the case into a failing one: it tells Poslji to answer an error and
        // selects the checks in the else branch.
        const char* Od;       // the sender, or null when the send stops
        const char* Napaka;   // a part of the error shown
        // False for a missing attachment as well as for no account: the file is checked before any
        // connection is made.
        bool Pop3;            // a POP3 login was tried
    } Primeri[] = {
        {"own account", "lastni", TMailPeers::Password, Pdf, "kupec@lipa.test", "trgovina@lipa.test", "", true},
        {"the maker's account", "Halmira", TMailPeers::Password, Pdf, "kupec@lipa.test", kEpHalmira, "", true},
        {"no account", "nobeden", TMailPeers::Password, Pdf, "kupec@lipa.test", nullptr, "no server given", false},
        {"a wrong POP3 password", "Tamberic", "Napacno", Pdf, "kupec@lipa.test", nullptr, "invalid login", true},
        {"a missing attachment", "Tamberic", TMailPeers::Password, Manjka, "kupec@lipa.test", nullptr,
         "Dobavnica 9.pdf", false},
        // Refused by the send after the SMTP login: both sessions end.
        {"a recipient without @", "Tamberic", TMailPeers::Password, Pdf, "kupec lipa.test", nullptr, "kupec lipa.test",
         true},
    };
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE(P.Ime);
        Racuni(Peers, P.GesloTamberic);
        Nastavi("KateriEmail", P.KateriEmail);
        const std::size_t Od = Peers.Journal().size();
        shell::TPostaDokumenta Posta = shell::PripraviPostoDokumenta(*Main, QString::fromStdString(P.Priloga),
                                                                     "Račun 1-2026", "");
        // The recipient is written straight into the prepared values, past the customers table, so
        // that a malformed address can reach the window.
        Posta.Stranka = QString::fromUtf8(P.Prejemnik);
        const TIzidPosiljanja Izid =
            Poslji([this, &Posta] { Main->Zaledje().ElektronskaPostaDokumenta(*Main, Posta); }, {}, P.Od == nullptr);
        const std::vector<std::string> Dnevnik = Peers.Journal();
        const std::vector<TDostavljeno> Vsa = DostavljenaPosta(Peers, Od);
        EXPECT_EQ(VrsticaDnevnika(Dnevnik, "POP3 USER ", Od) >= 0, P.Pop3);
        if (!P.Pop3) EXPECT_EQ(Dnevnik.size(), Od) << "no connection at all";
        if (P.Od != nullptr) {
            EXPECT_FALSE(Izid.Odprto);
            ASSERT_EQ(Vsa.size(), 1u);
            EXPECT_EQ(Vsa[0].Od, P.Od);
            EXPECT_EQ(Vsa[0].Za, std::vector<std::string>{"kupec@lipa.test"});
            EXPECT_EQ(Dnevnik[std::size_t(VrsticaDnevnika(Dnevnik, "POP3 USER ", Od))],
                      std::string("POP3 USER ") + TMailPeers::User);
        } else {
            // Nothing sent; the window stays open with its button disabled.
            EXPECT_TRUE(Izid.Odprto);
            EXPECT_FALSE(Izid.GumbOmogocen);
            EXPECT_FALSE(Izid.Povezano);
            EXPECT_TRUE(Izid.Napaka.contains(QString::fromUtf8(P.Napaka))) << Izid.Napaka.toStdString();
            // Even the address without @ is refused before MAIL FROM, so the server never sees the
            // start of a message.
            EXPECT_EQ(VrsticaDnevnika(Dnevnik, "SMTP MAIL", Od), -1);
        }
    }
}

TEST_F(ElektronskaPostaTest, TheSupportWindowAsCreatedAndItsMessage)
{
    TMailPeers Peers;
    Racuni(Peers);
    // With an accounting address and a blank management address, the first copy box is visible and
    // the second hidden in each language.
    Zacni("KateriEmail=Tamberic;EMAILRac=rac@lipa.test;EMAILUprava=");
    struct TPrimer {
        const char* Jezik;
        const char* Okno;
        const char* Stran;
        const char* Arhiv;
        const char* Gumb;
    } Primeri[] = {
        {"SLO", "Elektronska pošta", "Elektronsko sporočilo podpori Tamberic", "priloži arhiv mojih podatkov",
         "Pošlji sporočilo podpori Tamberic"},
        {"HR", "Email", "Email Belvix servisu", "dodaj backup mojih podataka", "Šalji mail servisu Belvix"},
        {"SRB", "Email", "Email Belvix servisu", "dodaj backup mojih podataka", "Šalji mail servisu Belvix"},
    };
    for (const TPrimer& P : Primeri) {
        SCOPED_TRACE(P.Jezik);
        Nastavi("Jezik", P.Jezik);
        bool Odprto = false;
        // Answered directly and not through Poslji, because this part only looks at the window and
        // closes it without sending.
        testing::AnswerModal([&](ui::TForm& Form) {
            auto& Okno = dynamic_cast<TElektronskaPosta&>(Form);
            Odprto = true;
            EXPECT_EQ(Okno.Caption(), QString::fromUtf8(P.Okno));
            EXPECT_EQ(Okno.AdvOfficePage3->Caption(), QString::fromUtf8(P.Stran));
            EXPECT_EQ(Okno.AdvOfficeCheckBox16->Caption(), QString::fromUtf8(P.Arhiv));
            EXPECT_EQ(Okno.AdvGlowButton1->Caption(), QString::fromUtf8(P.Gumb));
            EXPECT_EQ(Okno.Edit1->Text(), "TAMBERIC");
            EXPECT_EQ(Okno.Edit3->Text(), "info@lipa.test");
            EXPECT_TRUE(Okno.Edit3->ReadOnly());
            EXPECT_FALSE(Okno.Edit1->isVisibleTo(&Okno) || Okno.Edit2->isVisibleTo(&Okno));
            EXPECT_TRUE(Okno.AdvOfficeCheckBox1->isVisibleTo(&Okno));
            EXPECT_FALSE(Okno.AdvOfficeCheckBox2->isVisibleTo(&Okno));
            EXPECT_FALSE(Okno.AdvOfficeCheckBox1->Checked() || Okno.AdvOfficeCheckBox16->Checked());
            EXPECT_EQ(Okno.LabelVerzija->Caption(), Main->LabelVerzija->Caption());
            if (P.Jezik == std::string("SLO")) testing::PosnemiOkno(Okno, "elektronska_posta_podpora");
            testing::Click(*Okno.AdvGlowButton11);
        });
        Main->Zaledje().ElektronskaPosta(*Main);
        EXPECT_TRUE(Odprto);
    }
    EXPECT_TRUE(Peers.Journal().empty());

    // With the accounting box the support gets the same message twice.
    Nastavi("Jezik", "SLO");
    const TIzidPosiljanja Izid = Poslji([this] { Main->Zaledje().ElektronskaPosta(*Main); }, [](TElektronskaPosta& Okno) {
        Okno.Memo1->SetText("Blagajna ne tiska.\r\nProsim za klic.");
        Odkljukaj(*Okno.AdvOfficeCheckBox1);
    });
    EXPECT_FALSE(Izid.Odprto);
    const std::vector<TDostavljeno> Vsa = DostavljenaPosta(Peers, 0);
    ASSERT_EQ(Vsa.size(), 2u);
    for (const TDostavljeno& S : Vsa) {
        EXPECT_EQ(S.Od, TMailPeers::User);
        // The Cc address is an envelope recipient too, so each of the two messages has two.
        EXPECT_EQ(S.Za, (std::vector<std::string>{kEpPodpora, kEpPodjetje}));
        EXPECT_EQ(S.Glava, (std::vector<std::string>{"Subject: Tamberic pošta - Gostilna Žabica - BREZ ODGOVORA",
                                                    std::string("From: ") + TMailPeers::User,
                                                    std::string("To: ") + kEpPodpora, std::string("Cc: ") + kEpPodjetje,
                                                    "X-Mailer: Tamberic"}));
        std::vector<std::string> Telo{"Blagajna ne tiska.", "Prosim za klic."};
        for (const std::string& V : Noga()) Telo.push_back(V);
        EXPECT_EQ(S.Telo, Telo);
    }
}

TEST_F(ElektronskaPostaTest, TheSupportArchiveAndItsDescriptionAreUploaded)
{
    // Fixes the time at 5 March 2026, 14:07, because the archive's name and the first line of the
    // description contain it. The call returns the previous clock, which is kept for restoring.
    const rezezo::TLocalClock Ura = rezezo::SetLocalClock(
        [] { return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 5), *rezezo::TryEncodeTime(14, 7, 0, 0)); });
    // Restores the clock when the test's scope ends, also when an ASSERT leaves it early.
    struct TVrniUro {
        rezezo::TLocalClock Ura;
        ~TVrniUro() { rezezo::SetLocalClock(Ura); }
    } VrniUro{Ura};
    TFtpPeer Ftp;
    testing::PointMakerAccountsAt(Ftp.Port());
    const fs::path Prejeto = Ftp.Root() / "Halmira" / "Tamberic" / "PodatkiStrank";
    fs::create_directories(Prejeto);
    Zacni("ID=SI 123.456;KodaEnote=PE.1");
    // A .dat file outside the data folder. The comparison of names further down would fail if the
    // archive picked it up.
    testing::PutFileContents((Program.path() / "Stari.dat").string(), "stray");

    auto Arhiviraj = [this] {
        const TIzidPosiljanja Izid = Poslji([this] { Main->Zaledje().ElektronskaPosta(*Main); }, [](TElektronskaPosta& Okno) {
            Okno.Memo1->SetText("Prva\r\nDruga vrstica s šumniki: čšž\r\nTretja");
            Odkljukaj(*Okno.AdvOfficeCheckBox16);
        });
        EXPECT_FALSE(Izid.Odprto);
        EXPECT_TRUE(Izid.Vrstica);
        EXPECT_EQ(Izid.Najvec, 100);
        EXPECT_EQ(Izid.Polozaj, 100);
    };
    Arhiviraj();
    // The name joins ID and KodaEnote without spaces and dots, then the date and a running number:
    // "SI 123.456" and "PE.1" give SI123456PE1, followed by 05-03-2026 and 1.
    const fs::path Zip = Program.path() / "Backup" / "SI123456PE1-05-03-2026-1.zip";
    const fs::path Opis = Program.path() / "Backup" / "SI123456PE1-05-03-2026-1.txt";
    ASSERT_TRUE(fs::exists(Zip));

    // Exactly the data folder's tables, whole.
    EXPECT_TRUE(testing::RunProgram({"unzip", "-tq", Zip.string()}).Ok());
    std::set<std::string> Tabele;
    for (const auto& Datoteka : fs::directory_iterator(Data.path())) {
        const std::string Koncnica = Datoteka.path().extension().string();
        if (Koncnica == ".dat" || Koncnica == ".idx" || Koncnica == ".blb")
            Tabele.insert(Datoteka.path().filename().string());
    }
    ASSERT_FALSE(Tabele.empty());
    testing::TempDir Razpakirano;
    ASSERT_TRUE(testing::RunProgram({"unzip", "-q", Zip.string(), "-d", Razpakirano.path().string()}).Ok());
    std::set<std::string> VArhivu;
    for (const auto& Datoteka : fs::directory_iterator(Razpakirano.path())) {
        const std::string Ime = Datoteka.path().filename().string();
        VArhivu.insert(Ime);
        // Compares each unpacked file byte for byte with its source, so a table cut short or
        // packed under the wrong name is noticed.
        EXPECT_EQ(testing::GetFileContents(Datoteka.path().string()),
                  testing::GetFileContents((Data.path() / Ime).string()))
            << Ime;
    }
    EXPECT_EQ(VArhivu, Tabele);

    // The description in the code page, line by line.
    std::string Pricakovano;
    for (const char* V : {"05.03.2026-14:07", "Gostilna Žabica Lipa d.o.o.", "ID:SI 123.456", "Kontakt:Ana Lipa",
                          "Email:info@lipa.test", "Telefon:041 555 111"})
        Pricakovano += testing::Cp(V) + "\r\n";
    // The memo's last line is followed by two empty ones. Unlike in the file name, the ID above
    // keeps its space and dot.
    Pricakovano += "Verzija: " + shell::ProgramVersion.toStdString() + "\r\n\r\n" + testing::Cp("Sporočilo:") +
                   "\r\nPrva\r\n" + testing::Cp("Druga vrstica s šumniki: čšž") + "\r\nTretja\r\n\r\n\r\n";
    EXPECT_EQ(testing::GetFileContents(Opis.string()), Pricakovano);

    // Both arrived whole in the maker's folder.
    EXPECT_EQ(testing::GetFileContents((Prejeto / Zip.filename()).string()), testing::GetFileContents(Zip.string()));
    EXPECT_EQ(testing::GetFileContents((Prejeto / Opis.filename()).string()), Pricakovano);

    // No server listening: the next number, nothing uploaded, no word said.
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    // Run again on the same fixed day, so only the running number changes, from 1 to 2. The local
    // pair is still written, the bar still ends at 100 and the window still closes.
    Arhiviraj();
    EXPECT_TRUE(fs::exists(Program.path() / "Backup" / "SI123456PE1-05-03-2026-2.zip"));
    EXPECT_TRUE(fs::exists(Program.path() / "Backup" / "SI123456PE1-05-03-2026-2.txt"));
    std::set<std::string> Naslednje;
    for (const auto& Datoteka : fs::directory_iterator(Prejeto)) Naslednje.insert(Datoteka.path().filename().string());
    // The maker's folder must hold just the first pair, which proves that the second run uploaded
    // nothing.
    EXPECT_EQ(Naslednje, (std::set<std::string>{Zip.filename().string(), Opis.filename().string()}));
}

}  // namespace
}  // namespace korvex::backoffice
