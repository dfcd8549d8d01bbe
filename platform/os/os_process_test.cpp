// The launcher: a started program runs on its own and is reaped when it ends.
#include "platform/os/os_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/temp_dir_testsupport.h"

namespace korvex::os {
namespace {

namespace fs = std::filesystem;

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when the
// process is gone.
char ProcessStateOf(pid_t Pid)
{
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(Stat, Line)) return 0;
    const auto Close = Line.rfind(')');
    return Close == std::string::npos || Close + 2 >= Line.size() ? 0 : Line[Close + 2];
}

pid_t ReadPid(const std::string& File)
{
    std::ifstream In(File);
    long Pid = 0;
    In >> Pid;
    return pid_t(Pid);
}

bool WaitFor(const std::function<bool()>& Done, int Milliseconds)
{
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(OSStartProgram, StartsWithoutWaitingInItsOwnGroupAndLeavesNoZombie)
{
    testing::TempDir Dir;
    const std::string Script = Dir.file("Pomoc.exe");
    const std::string Mark = Dir.file("pid");
    {
        std::ofstream Out(Script);
        // The pid is written whole, then renamed into place.
        Out << "#!/bin/sh\necho $$ > " << Mark << ".tmp\nmv " << Mark
            << ".tmp " << Mark << "\nsleep 0.4\n";
    }
    // As fetched over FTP: no execute bit.
    fs::permissions(Script, fs::perms::owner_read | fs::perms::owner_write);

    const auto Before = std::chrono::steady_clock::now();
    ASSERT_TRUE(OSStartProgram(Script)) << std::strerror(errno);
    EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::milliseconds(400));
    EXPECT_NE(fs::status(Script).permissions() & fs::perms::owner_exec, fs::perms::none);

    ASSERT_TRUE(WaitFor([&] { return fs::exists(Mark); }, 5000));
    const pid_t Child = ReadPid(Mark);
    ASSERT_GT(Child, 0);
    EXPECT_EQ(::getpgid(Child), Child) << "the program leads a process group of its own";
    EXPECT_NE(ProcessStateOf(Child), 0) << "still running when the launcher returned";
    // Once it ends, the reaper takes it: neither a zombie nor any trace.
    EXPECT_TRUE(WaitFor([&] { return ProcessStateOf(Child) == 0; }, 5000))
        << "state " << ProcessStateOf(Child);
}

TEST(OSStartProgram, AFileThatIsNoProgramOrIsMissingGivesFalseWithTheReason)
{
    testing::TempDir Dir;
    const std::string Text = Dir.file("Navodila.exe");
    std::ofstream(Text) << "to ni program\n";
    errno = 0;
    EXPECT_FALSE(OSStartProgram(Text));
    EXPECT_EQ(errno, ENOEXEC);
    EXPECT_EQ(fs::status(Text).permissions() & fs::perms::owner_exec, fs::perms::none);

    errno = 0;
    EXPECT_FALSE(OSStartProgram(Dir.file("Manjka.exe")));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace korvex::os
