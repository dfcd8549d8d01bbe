// The built program itself, started as users start it: copied into a
// program folder and run in a data folder of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::shell {
namespace {

using namespace std::chrono_literals;

TEST(Program, StartsInItsDataFolderAndEndsOnTerm)
{
    testing::TempDir Program;
    testing::TempDir Data;
    const std::filesystem::path Copy = Program.path() / "korvex";
    std::filesystem::copy_file(KORVEX_PROGRAM, Copy);
    // The folder name is quoted for the shell that moves into it.
    testing::PeerProcess Korvex({"/bin/sh", "-c", "cd '" + Data.path().string() + "' && exec '" + Copy.string() + "'"},
                                60s, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(Korvex.WaitForFile(Program.file("Prenosi"), 30s)) << Korvex.LogText();
    ASSERT_TRUE(Korvex.WaitForFile(Data.file("Resolucija.txt"), 5s)) << Korvex.LogText();
    for (const char* Folder : {"Slike", "Temp", "Prenosi"})
        EXPECT_TRUE(std::filesystem::is_directory(Program.path() / Folder)) << Folder;
    std::ifstream In(Data.file("Resolucija.txt"), std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    // The offscreen screen is 800 pixels wide: the last row of defaults.
    EXPECT_EQ(Text.str(), "sirina;160\r\nvisina;145\r\nrazmikx;6\r\nrazmiky;5\r\nstolpci;4\r\nvrstice;9\r\n");
    // The fresh folder gets the application's tables, the last one last.
    ASSERT_TRUE(Korvex.WaitForFile(Data.file("ZakljuckiBlagajne.dat"), 60s)) << Korvex.LogText();
    EXPECT_TRUE(std::filesystem::exists(Data.file("Artikli.dat")));
    const int Status = Korvex.Stop(30s);
    ASSERT_TRUE(WIFEXITED(Status)) << Korvex.LogText();
    EXPECT_EQ(WEXITSTATUS(Status), 0) << Korvex.LogText();
}

}  // namespace
}  // namespace korvex::shell
