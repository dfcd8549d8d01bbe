// The receipt printer's driver fetched from the maintenance account and
// started, against a real FTP peer on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;

// The body needs nothing beyond the shared shell fixture, so the class just gives the suite its
// name.
class GonilnikTest : public testing::ShellTest {};

// One settings window serves the whole table of cases. For each case the test sets both width
// groups, opens the page that holds the button and clicks it. It then checks the mark file, which
// shows that the installer ran, and the copy in the program folder, which shows that it was
// fetched.
TEST_F(GonilnikTest, TheReceiptWidthChoosesTheDriverThatIsFetchedAndStarted)
{
    net::testing::TFtpPeer Peer;
    testing::TempDir Oznake;
    // Each installer leaves a mark file named after itself when it runs.
    for (const char* Namestitev : {"RP58Setup.exe", "RP80SetupENG.exe"}) {
        const std::string Oznaka = Oznake.file(Namestitev);
        // The mark is created under a .tmp name and then renamed, so it appears under its final
        // name only with the script's last command.
        testing::WriteFileIn(Peer.Root() / "Halmira/Tamberic" / Namestitev,
                             "#!/bin/sh\ntouch " + Oznaka + ".tmp\nmv " + Oznaka + ".tmp " + Oznaka + "\n");
    }
    // The maker accounts are pointed at the loopback peer before the program starts, so that the
    // driver is fetched from Peer.
    testing::PointMakerAccountsAt(Peer.Port());
    MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=17.02.10"}}});
    TdZentavo& Glavno = Start();
    ASSERT_TRUE(Glavno.Started());
    auto* Okno = ui::Create<TNastavitve>(Glavno);
    Okno->show();

    struct TPrimer {
        const char* Ime;
        int Racun, Kuhinja;
        bool KuhinjskiGumb;
        const char* Zagnan;
    };
    // Item 1 stands for 58 and item 0 for 78. The two groups hold opposite widths in every case,
    // so a button that read the kitchen group would fetch the wrong installer. In the third case
    // the kitchen button is clicked with receipt 58 and kitchen 78, and RP58Setup.exe is still
    // expected.
    const TPrimer Primeri[] = {
        {"receipt 58", 1, 0, false, "RP58Setup.exe"},
        {"receipt 78", 0, 1, false, "RP80SetupENG.exe"},
        {"kitchen button, receipt 58, kitchen 78", 1, 0, true, "RP58Setup.exe"},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        for (const char* Namestitev : {"RP58Setup.exe", "RP80SetupENG.exe"}) {
            // Leftovers are cleared before each case: the third expects the same installer as the
            // first and would otherwise pass on the first one's files. Removing a file that is not
            // there is no error.
            fs::remove(Oznake.file(Namestitev));
            fs::remove(Program.path() / Namestitev);
        }
        Okno->VnosSirinaPapirja->SetItemIndex(Primer.Racun);
        Okno->VnosSirinaPapirjaKuhinja->SetItemIndex(Primer.Kuhinja);
        Okno->Zavihki->SetActivePage(Primer.KuhinjskiGumb ? Okno->ZavihekKuhinja : Okno->ZavihekBlagajna);
        testing::Click(Primer.KuhinjskiGumb ? *Okno->AdvGlowButton4 : *Okno->AdvGlowButton3);
        // The installer is a separate process, so its mark is waited for rather than read straight
        // after the click.
        EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(Oznake.file(Primer.Zagnan)); }));
        EXPECT_TRUE(fs::exists(Program.path() / Primer.Zagnan));
        const std::string Drugi = std::string(Primer.Zagnan) == "RP58Setup.exe" ? "RP80SetupENG.exe" : "RP58Setup.exe";
        EXPECT_FALSE(fs::exists(Program.path() / Drugi));
    }

    // Neither on the server nor in the program folder: the notice.
    fs::remove_all(Peer.Root() / "Halmira/Tamberic");
    // Item 0, set below, selects this installer, so this is the copy that must be missing from the
    // program folder.
    fs::remove(Program.path() / "RP80SetupENG.exe");
    // The list is shared with the handler, which holds its own reference to it.
    auto Videno = std::make_shared<QStringList>();
    // The answer is arranged before the click, since the captions are compared as soon as the
    // click returns.
    testing::AnswerModal([Videno](ui::TForm& Form) {
        auto& N = dynamic_cast<TObvestilo&>(Form);
        *Videno = {N.NaslovSporocila->Caption(), N.PrvaVrstica->Caption(), N.DrugaVrstica->Caption()};
        testing::Click(*N.GumbNadaljuj);
    });
    Okno->VnosSirinaPapirja->SetItemIndex(0);
    Okno->Zavihki->SetActivePage(Okno->ZavihekBlagajna);
    testing::Click(*Okno->AdvGlowButton3);
    EXPECT_EQ(*Videno, (QStringList{"OBVESTILO", "Instalacija gonilnika ni mogoča.", "Gonilnik ne obstaja."}));
    EXPECT_FALSE(fs::exists(Program.path() / "RP80SetupENG.exe"));
    Okno->Close();
}

}  // namespace
}  // namespace korvex::shell
