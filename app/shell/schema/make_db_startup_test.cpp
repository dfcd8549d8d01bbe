// The schema builder inside start-up: a fresh data folder gets its tables,
// seed rows and version before the main window starts, and the next start
// leaves the builder out.
#include <gtest/gtest.h>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/shell_fixture_testsupport.h"

namespace korvex::shell {
namespace {

class StartupSchema : public testing::ShellTest {};

TEST_F(StartupSchema, AFreshFolderIsBuiltAtStartAndTheNextStartSkipsTheBuilder)
{
    // The builder's "Končano." has done its work by the time the login
    // shows the header where the operator's name belongs. The version is
    // stamped only after the reindex: a start that dies while the tables
    // are rebuilt builds and reindexes again next time.
    QString HeaderAtLogin = "not asked";
    std::vector<std::string> SeenByReindex;
    TShellServices First;
    First.Seams.Prijava = [&HeaderAtLogin](TdZentavo& Main) {
        HeaderAtLogin = Main.LabelUporabnik->Caption();
        NobodyLogsIn(Main);
    };
    First.Seams.IndeksiranjePodatkov = [&](TdZentavo& Main) {
        SeenByReindex = Select("select verzija from podatkimaticni");
        EXPECT_TRUE(IndeksiranjePodatkov(Main));
    };
    EXPECT_TRUE(Start(std::move(First)).Started());
    EXPECT_EQ(HeaderAtLogin, "");
    EXPECT_EQ(SeenByReindex, std::vector<std::string>{""});
    EXPECT_EQ(Select("select verzija from podatkimaticni"), std::vector<std::string>{"17.02.10"});
    EXPECT_EQ(Select("select naziv1, sifrauporabnika, davcna from uporabniki"),
              std::vector<std::string>{"blagajnik|10|20486395"});
    EXPECT_EQ(Select("select count(*) from podatkimaticnifurs"), std::vector<std::string>{"1"});
    Stop();

    int Calls = 0;
    TShellServices Services;
    Services.Seams.MakeDatabase = [&Calls](TdZentavo&) { ++Calls; };
    EXPECT_TRUE(Start(std::move(Services)).Started());
    EXPECT_EQ(Calls, 0);
}

}  // namespace
}  // namespace korvex::shell
