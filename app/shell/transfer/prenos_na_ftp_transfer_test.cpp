// The transfer window's FTP operations against a real FTP peer on loopback,
// whose accounts MakerServices points at.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/net/ftp_client.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using net::testing::TFtpPeer;

// The names in a folder: a download leaves no temporary file behind.
std::set<std::string> FtpFilesIn(const fs::path& Folder)
{
    std::set<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder)) Names.insert(Entry.path().filename().string());
    return Names;
}

// Runs the window against the suite's FTP peer. Root() is the server's side, while Program, Data
// and Local are folders on this side, so a test can compare both ends of a transfer.
class PrenosTransferTest : public testing::FtpPeerShellTest {
protected:
    void TearDown() override
    {
        // The window holds an FTP session and queries, so it goes before the fixture that serves
        // them.
        if (PrenosNaFTP) delete PrenosNaFTP.get();
        FtpPeerShellTest::TearDown();
    }
    TPrenosNaFTP& Window()
    {
        // A new window replaces the reference without deleting the earlier one, so a test that
        // needs several must free each first. MapaPrograma needs its closing "/", since names are
        // appended to it directly.
        PrenosNaFTP = ui::Create<TPrenosNaFTP>();
        PrenosNaFTP->MapaPrograma = Program.path().string() + "/";
        return *PrenosNaFTP.get();
    }
    static fs::path Root() { return Peer().Root(); }

    // Apart from Data and Program, so that a listing of it holds nothing but what the test put or
    // downloaded there.
    testing::TempDir Local;
};

TEST_F(PrenosTransferTest, EachAccountReachesItsFolderOrGivesFalse)
{
    // The same name with a different text in each folder: the text that a download brings back
    // tells where the session stands.
    testing::WriteFileIn(Root() / "Halmira/Tamberic/oznaka.txt", "tamberic");
    testing::WriteFileIn(Root() / "Halmira/Slike/oznaka.txt", "halmira");
    testing::WriteFileIn(Root() / "Slike/oznaka.txt", "koren");
    // A port on which nothing listens stands for a server that is down.
    const int Closed = testing::ClosedLoopbackPort();
    // Port 0 means the running peer's port. Result and ConnectedAfter are separate because a
    // failed folder change gives false and yet leaves the session connected, as in the "Nima"
    // case.
    struct TCase {
        const char* Name;
        bool (TPrenosNaFTP::*Connect)(const std::string&);
        const char* Folder;
        std::string Password;
        int Port;
        bool Result, ConnectedAfter;
        const char* Marker;  // oznaka.txt where the session stands, "" for none
    } Cases[] = {
        {"maintenance, Tamberic", &TPrenosNaFTP::VzpostaviPovezavo, "Tamberic", TFtpPeer::Password, 0, true, true,
         "tamberic"},
        {"maintenance, blank folder", &TPrenosNaFTP::VzpostaviPovezavo, "  ", TFtpPeer::Password, 0, true, true, ""},
        {"maintenance, no such folder", &TPrenosNaFTP::VzpostaviPovezavo, "Nima", TFtpPeer::Password, 0, false, true,
         ""},
        {"phone service goes through Halmira", &TPrenosNaFTP::VzpostaviPovezavoQuennet, "Slike", TFtpPeer::Password,
         0, true, true, "halmira"},
        {"product account from the root", &TPrenosNaFTP::VzpostaviPovezavoKorvex, "Slike", TFtpPeer::Password, 0,
         true, true, "koren"},
        {"wrong password", &TPrenosNaFTP::VzpostaviPovezavo, "Tamberic", "Napacno", 0, false, false, ""},
        {"stopped peer", &TPrenosNaFTP::VzpostaviPovezavoKorvex, "Slike", TFtpPeer::Password, Closed, false, false,
         ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The accounts must be set before the window connects, as they give it both port and
        // password.
        testing::PointMakerAccountsAt(Case.Port ? Case.Port : Peer().Port(), Case.Password);
        TPrenosNaFTP& W = Window();
        EXPECT_EQ((W.*Case.Connect)(Case.Folder), Case.Result);
        EXPECT_EQ(W.IdFTP1->Connected(), Case.ConnectedAfter);
        // A blank server folder downloads from wherever the connection left the session. The copy
        // is removed afterwards, so that the next case cannot pass on a file left by this one.
        if (*Case.Marker) {
            ASSERT_TRUE(W.PotegniDatoteko("oznaka.txt", Data.path().string(), ""));
            EXPECT_EQ(testing::GetFileContents((Data.path() / "oznaka.txt").string()), Case.Marker);
            fs::remove(Data.path() / "oznaka.txt");
        }
        // Each case needs a session of its own. After the last one the reference is null and
        // TearDown has nothing to free.
        delete PrenosNaFTP.get();
    }
}

TEST_F(PrenosTransferTest, ADownloadArrivesWholeAndAFailedOneLeavesNoFile)
{
    std::string Big(5 * 1024 * 1024, '\0');
    // As 7919 is odd, every 2048 bytes in a row hold each of the 256 byte values eight times, line
    // ends and zero included, so a transfer in text mode would change the content. Position 1, for
    // instance, gives 7919 >> 3 = 989, stored as 221.
    for (std::size_t I = 0; I < Big.size(); ++I) Big[I] = char((I * 7919) >> 3);
    testing::WriteFileIn(Root() / "Halmira/Tamberic/Velika.bin", Big);
    TPrenosNaFTP& W = Window();

    // Before any connection: false and not a word in the memo.
    EXPECT_FALSE(W.PotegniDatoteko("Velika.bin", Local.path().string(), ""));
    EXPECT_EQ(W.Memo1->Lines().Count(), 0);

    ASSERT_TRUE(W.VzpostaviPovezavo("Tamberic"));
    W.Show();
    ASSERT_TRUE(W.PotegniDatoteko("Velika.bin", Local.path().string(), ""));
    // Compared with == inside EXPECT_TRUE, so that a failure does not print two strings of 5 MB.
    EXPECT_TRUE(testing::GetFileContents((Local.path() / "Velika.bin").string()) == Big);
    // The bar counts bytes: its maximum is the file's size, here 5242880, and a finished download
    // stands at that maximum.
    EXPECT_EQ(W.AdvProgressBar1->Max(), int(Big.size()));
    EXPECT_EQ(W.AdvProgressBar1->Position(), int(Big.size()));
    EXPECT_EQ(W.Memo1->Lines().ToStringList(),
              (QStringList{"Kopiram podatke v računalo.", "Podatki skopirani na računalo!"}));
    testing::ExpectNotBlank(testing::Grab(W, "prenos_na_ftp_prenos"), W.size());

    // A blank local folder is the program folder; a server folder leads
    // from the current one.
    testing::WriteFileIn(Root() / "Halmira/Tamberic/Podmapa/Namestitev.exe", "namestitev");
    // The server folder is relative to Halmira/Tamberic, where the connection left the session.
    ASSERT_TRUE(W.PotegniDatoteko("Namestitev.exe", " ", "Podmapa"));
    EXPECT_EQ(testing::GetFileContents((Program.path() / "Namestitev.exe").string()), "namestitev");

    // A missing server file: false, no file where there was none, and an
    // older file as it was.
    EXPECT_FALSE(W.PotegniDatoteko("Manjka.bin", Local.path().string(), ""));
    EXPECT_FALSE(fs::exists(Local.path() / "Manjka.bin"));
    testing::WriteFileIn(Local.path() / "Stara.bin", "starejsa");
    // Stara.bin exists only on this side, so the download fails with a local file of the same name
    // in place.
    EXPECT_FALSE(W.PotegniDatoteko("Stara.bin", Local.path().string(), ""));
    EXPECT_EQ(testing::GetFileContents((Local.path() / "Stara.bin").string()), "starejsa");
    EXPECT_EQ(FtpFilesIn(Local.path()), (std::set<std::string>{"Stara.bin", "Velika.bin"}));
}

TEST_F(PrenosTransferTest, AnUploadTakesTheBareNameAndAFailedOneSaysNothingOfSuccess)
{
    // The deep local path shows that none of its folders reach the server; only the last part of
    // the path names the stored file.
    const fs::path Deep = Data.path() / "a/b/c/d/e/f/Promet_2026-03-15.txt";
    testing::WriteFileIn(Deep, "promet");
    // The empty file is there to make the folder PodatkiStrank exist, because an upload does not
    // create missing server folders.
    testing::WriteFileIn(Root() / "Halmira/Tamberic/PodatkiStrank/.mapa", "");
    TPrenosNaFTP& W = Window();
    ASSERT_TRUE(W.VzpostaviPovezavo(""));
    EXPECT_TRUE(W.SkopirajDatoteko(Deep.string(), ""));
    EXPECT_EQ(testing::GetFileContents((Root() / "Halmira/Promet_2026-03-15.txt").string()), "promet");
    // The backslash must act as a folder separator on the server. Were it taken as part of a name,
    // the file would not turn up in Tamberic/PodatkiStrank.
    EXPECT_TRUE(W.SkopirajDatoteko(Deep.string(), "Tamberic\\PodatkiStrank"));
    EXPECT_EQ(testing::GetFileContents((Root() / "Halmira/Tamberic/PodatkiStrank/Promet_2026-03-15.txt").string()),
              "promet");
    // The maximum is the size of the uploaded file: "promet" is 6 bytes.
    EXPECT_EQ(W.AdvProgressBar1->Max(), 6);
    EXPECT_EQ(W.Memo1->Lines().ToStringList().count("Podatki skopirani na strežnik!"), 2);

    // A local file that cannot be read raises, whereas a refusal by the server gives false, as the
    // missing folder below shows.
    EXPECT_THROW(W.SkopirajDatoteko((Data.path() / "Manjka.txt").string(), ""), fs::filesystem_error);

    // The two uploads above left their success lines; without this the check below could not tell
    // whether the failed one added another.
    W.Memo1->Lines().Clear();
    EXPECT_FALSE(W.SkopirajDatoteko(Deep.string(), "Nima\\Mape"));
    EXPECT_EQ(W.Memo1->Lines().ToStringList(), QStringList{"Kopiram podatke na strežnik."});
}

TEST_F(PrenosTransferTest, RenameMarksTheFileImportedAndTheListingKeepsThePrefix)
{
    testing::WriteFileIn(Root() / "Halmira/Uvoz/0001/Artikli.txt", "artikli");
    // The name has 50 characters, and the listing is expected to give back the first 40.
    const std::string Long = "Artikli_zelo_dolgo_ime_datoteke_s_cenikom_2026.txt";
    for (const std::string& Name : std::initializer_list<std::string>{"Artikli-2.txt", "Artikli.txt", "Uvozeno-Artikli.txt", "Bonitete1.txt",
                                   "Bolezen.txt", "Stranke.txt", Long})
        testing::WriteFileIn(Root() / "Halmira/Uvoz" / Name, "x");
    // Fajli selects from podatkimaticni, so the table must exist and the program must be started
    // before the listing can open it.
    MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=17.02.10"}}});
    ASSERT_TRUE(Start().Started());
    TPrenosNaFTP& W = Window();
    ASSERT_TRUE(W.VzpostaviPovezavo("Uvoz"));

    // The folder 0001 lies below Uvoz. The listings further down find the names of Uvoz itself, so
    // a rename, even a failed one, must leave the session in the folder where it was.
    W.PreimenujDatoteko("Artikli.txt", "0001");
    EXPECT_TRUE(fs::exists(Root() / "Halmira/Uvoz/0001/Uvozeno-Artikli.txt"));
    EXPECT_FALSE(fs::exists(Root() / "Halmira/Uvoz/0001/Artikli.txt"));
    EXPECT_EQ(W.Memo1->Lines()[0], "Podatki skopirani na računalo!");
    // A rename has no result to return, so its failure comes as an exception.
    EXPECT_THROW(W.PreimenujDatoteko("Manjka.txt", "0001"), net::ENetError);

    struct TCase {
        const char* Prefix;
        // A multiset, so that a name listed twice would fail the comparison.
        std::multiset<std::string> Names;
    } Cases[] = {
        {"Artikli", {"Artikli-2.txt", "Artikli.txt", Long.substr(0, 40)}},
        {"Bo", {"Bonitete1.txt"}},
        {"S", {"Stranke.txt"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Prefix);
        // A listing appends to Fajli's result, so without closing it first the names of the
        // previous prefix would be counted again.
        W.Fajli->Close();
        W.ListaDatotekNaFtp(Case.Prefix);
        EXPECT_EQ(W.Edit1->Text(), Case.Prefix);
        std::multiset<std::string> Names;
        for (W.Fajli->First(); !W.Fajli->Eof(); W.Fajli->Next())
            Names.insert(W.Fajli->FieldByName("NAZIV1")->AsString());
        EXPECT_EQ(Names, Case.Names);
    }
    // Nothing reached the table.
    EXPECT_TRUE(Select("select naziv1 from podatkimaticni where naziv1 like 'Artikli%'").empty());
}

TEST_F(PrenosTransferTest, GumbNODisconnectsOnlyInModePrenos)
{
    // The maintenance account lands in its folder, which no earlier case of
    // the suite need have made.
    fs::create_directories(Root() / "Halmira");
    for (const char* Mode : {"PRENOS", "ARHIVA", "UVOZCENIKA"}) {
        SCOPED_TRACE(Mode);
        TPrenosNaFTP& W = Window();
        ASSERT_TRUE(W.VzpostaviPovezavo(""));
        // The mode is changed after connecting, so each case enters the click with the same live
        // session and differs only in what the button makes of it.
        W.ModeDelovanja->SetText(Mode);
        W.Show();
        testing::Click(*W.GumbNO);
        // W can still be read here, since the window is freed only when the wait below lets events
        // run.
        EXPECT_EQ(W.IdFTP1->Connected(), std::string(Mode) != "PRENOS");
        EXPECT_TRUE(testing::WaitUntil([] { return PrenosNaFTP.IsNull(); }, 2000));
    }
}

TEST_F(PrenosTransferTest, TheButtonsRestDuringAThrottledTransferAndAKilledPeerLeavesTheOldFile)
{
    // A peer of the test's own, because it gets killed, which would take the suite's shared peer
    // away from later tests.
    TFtpPeer Slow(1024 * 1024);
    testing::WriteFileIn(Slow.Root() / "Halmira/Tamberic/Pocasna.bin", std::string(2 * 1024 * 1024, 'p'));
    // This must come before the connection, or the window would log in to the suite's peer.
    testing::PointMakerAccountsAt(Slow.Port());
    TPrenosNaFTP& W = Window();
    ASSERT_TRUE(W.VzpostaviPovezavo("Tamberic"));
    W.Show();
    testing::WriteFileIn(Local.path() / "Pocasna.bin", "starejsa");

    // A click that the transfer's repaint lets through finds the buttons
    // disabled; the peer dies halfway.
    bool Killed = false, SeenDisabled = false, StillOpen = true;
    // Replacing the handler drops the window's own, so it is called first to keep the bar and the
    // repaint working as in normal use.
    W.IdFTP1->OnWork = [&](std::int64_t Bytes) {
        W.IdFTP1Work(Bytes);
        // Below 512 KiB of the 2 MiB nothing is done, so that part of the file has arrived when
        // the peer dies. Killed keeps the rest from running twice.
        if (Killed || Bytes < 512 * 1024) return;
        SeenDisabled = !W.GumbNO->Enabled() && !W.GumbIzberi->Enabled();
        // In mode PRENOS an effective click would disconnect and close the window; StillOpen
        // checks both.
        testing::Click(*W.GumbNO);
        StillOpen = W.isVisible() && W.IdFTP1->Connected();
        // kill gives 0 on success; otherwise Killed stays false and the next report of progress
        // tries again.
        Killed = ::kill(Slow.Id(), SIGKILL) == 0;
    };
    EXPECT_FALSE(W.PotegniDatoteko("Pocasna.bin", Local.path().string(), ""));
    EXPECT_TRUE(Killed);
    EXPECT_TRUE(SeenDisabled);
    EXPECT_TRUE(StillOpen);
    EXPECT_EQ(testing::GetFileContents((Local.path() / "Pocasna.bin").string()), "starejsa");
    EXPECT_EQ(FtpFilesIn(Local.path()), std::set<std::string>{"Pocasna.bin"});
    // The buttons must come back after a failed transfer too, or the window could no longer be
    // closed with GumbNO.
    EXPECT_TRUE(W.GumbNO->Enabled());
    EXPECT_TRUE(W.GumbIzberi->Enabled());
}

}  // namespace
}  // namespace korvex::shell
