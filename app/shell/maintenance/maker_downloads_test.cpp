// The arrow pictures fetched at start-up and remote help, against a real FTP
// peer on loopback.
#include "app/shell/maintenance/maker_downloads.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cerrno>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using net::testing::TFtpPeer;

const char* const kArrows[] = {"Zentavo_ikona_puscica_desno_48x48.png", "Zentavo_ikona_puscica_levo_48x48.png",
                               "Zentavo_ikona_puscica_gor_48x48.png", "Zentavo_ikona_puscica_dol_48x48.png"};

std::set<QWidget*> DownloadTransferWindows()
{
    std::set<QWidget*> Found;
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (dynamic_cast<TPrenosNaFTP*>(Window)) Found.insert(Window);
    return Found;
}

// Earlier tests of the process may keep the application's own transfer
// window (the global one): only windows made since Before count.
bool NoTransferWindowLeft(const std::set<QWidget*>& Before)
{
    for (QWidget* Window : DownloadTransferWindows())
        if (!Before.count(Window)) return false;
    return true;
}

class MakerDownloadsTest : public testing::ShellTest {
protected:
    TdZentavo& StartWithDownloads()
    {
        MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=17.02.10"}}});
        TShellServices Services;
        Services.Seams.PrenesiPuscice = PrenesiPuscice;
        Services.Seams.OdpriPomocNaDaljavo = PomocNaDaljavo;
        return Start(std::move(Services));
    }
    // The notice's title and two lines, answered with continue.
    void ExpectNotice()
    {
        auto Seen = std::make_shared<QStringList>();
        testing::AnswerModal([Seen](ui::TForm& Form) {
            auto& N = dynamic_cast<TObvestilo&>(Form);
            *Seen = {N.NaslovSporocila->Caption(), N.PrvaVrstica->Caption(), N.DrugaVrstica->Caption()};
            testing::Click(*N.GumbNadaljuj);
        });
        Notices.push_back(Seen);
    }
    std::vector<std::shared_ptr<QStringList>> Notices;
    testing::TempDir Local;
};

TEST_F(MakerDownloadsTest, StartUpFetchesOnlyTheMissingArrows)
{
    TFtpPeer Peer;
    for (const char* Arrow : kArrows) testing::WriteFileIn(Peer.Root() / "Slike" / Arrow, std::string("nova ") + Arrow);
    // The same names under Halmira must not be the ones taken.
    for (const char* Arrow : kArrows) testing::WriteFileIn(Peer.Root() / "Halmira/Slike" / Arrow, "napacna");
    testing::WriteFileIn(Program.path() / "Slike" / kArrows[0], "stara");
    testing::WriteFileIn(Program.path() / "Slike" / kArrows[2], "stara");
    testing::PointMakerAccountsAt(Peer.Port());
    const std::set<QWidget*> Before = DownloadTransferWindows();
    ASSERT_TRUE(StartWithDownloads().Started());
    for (int I = 0; I < 4; ++I)
        EXPECT_EQ(testing::GetFileContents((Program.path() / "Slike" / kArrows[I]).string()),
                  I % 2 == 0 ? std::string("stara") : std::string("nova ") + kArrows[I])
            << kArrows[I];
    // The hidden transfer window is gone.
    EXPECT_TRUE(testing::WaitUntil([&Before] { return NoTransferWindowLeft(Before); }, 2000));
}

TEST_F(MakerDownloadsTest, StartUpGoesOnWhenTheServerCannotBeReached)
{
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    ASSERT_TRUE(StartWithDownloads().Started());
    for (const char* Arrow : kArrows) EXPECT_FALSE(fs::exists(Program.path() / "Slike" / Arrow)) << Arrow;
}

TEST_F(MakerDownloadsTest, RemoteHelpFetchesAndStartsTheClientOrSaysWhyNot)
{
    TFtpPeer Peer;
    const std::string Mark = Local.file("zagnan");
    testing::WriteFileIn(Peer.Root() / "Halmira/Tamberic/Isllightclient4.exe",
            "#!/bin/sh\necho \"$0\" > " + Mark + ".tmp\nmv " + Mark + ".tmp " + Mark + "\n");
    testing::WriteFileIn(Program.path() / "isllightclient.exe", "stari odjemalec");
    testing::PointMakerAccountsAt(Peer.Port());
    TdZentavo& Okno = StartWithDownloads();
    ASSERT_TRUE(Okno.Started());
    const fs::path Client = Program.path() / "Isllightclient4.exe";

    // Fetched from Tamberic, made executable and started; the old client goes.
    Okno.OdpriPomocNaDaljavo();
    EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(Mark); }));
    EXPECT_FALSE(fs::exists(Program.path() / "isllightclient.exe"));
    EXPECT_NE(fs::status(Client).permissions() & fs::perms::owner_exec, fs::perms::none);

    // Present: started again with no server to reach.
    fs::remove(Mark);
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    Okno.OdpriPomocNaDaljavo();
    EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(Mark); }));

    // A client that is no program: the notice gives the system's reason.
    testing::WriteFileIn(Client, "to ni program");
    ExpectNotice();
    Okno.OdpriPomocNaDaljavo();
    // Missing and not to be fetched.
    fs::remove(Client);
    ExpectNotice();
    Okno.OdpriPomocNaDaljavo();
    ASSERT_EQ(Notices.size(), 2u);
    EXPECT_EQ(*Notices[0], (QStringList{"OBVESTILO", "Pomoč na daljavo ni mogoča!",
                                        QString::fromLocal8Bit(std::strerror(ENOEXEC))}));
    EXPECT_EQ(*Notices[1], (QStringList{"OBVESTILO", "Pomoč na daljavo ni mogoča!", "Manjka IslLightClient4.exe"}));
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

}  // namespace
}  // namespace korvex::shell
