/*
 * Runs real programs (sh, cat, true, python3) through RunProgram and PeerProcess and checks
 * output, exit status, deadlines and start failures. The programs must be on PATH, and the time
 * limits are wide so that a slow machine does not fail a test.
 */
#include "platform/os/peer_process_testsupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, GivesOutputErrorsAndStatus) {
    const ProgramResult R = RunProgram({"sh", "-c", "cat; echo err >&2; exit 3"}, 10s, "from stdin");
    EXPECT_EQ(R.Out, "from stdin");
    EXPECT_EQ(R.Err, "err\n");
    EXPECT_EQ(R.ExitStatus, 3);
    EXPECT_FALSE(R.Ok());
    EXPECT_TRUE(RunProgram({"true"}).Ok());
}

TEST(RunProgram, ReportsAProgramThatDoesNotExist) {
    const ProgramResult R = RunProgram({"korvex-no-such-program"});
    EXPECT_EQ(R.ExitStatus, 127);
    EXPECT_NE(R.Err.find("korvex-no-such-program"), std::string::npos);
}

TEST(RunProgram, KillsAProgramAtItsDeadline) {
    const auto Start = std::chrono::steady_clock::now();
    const ProgramResult R = RunProgram({"sh", "-c", "sleep 30"}, 300ms);
    EXPECT_TRUE(R.TimedOut);
    EXPECT_FALSE(R.Ok());
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s);
}

// The 1 MiB input is larger than a default Linux pipe holds. Writing it all before reading would
// block both sides, with cat stuck on its full output.
TEST(RunProgram, ReadsLargeOutputWhileFeedingLargeInput) {
    const std::string Input(1 << 20, 'q');
    const ProgramResult R = RunProgram({"cat"}, 20s, Input);
    EXPECT_TRUE(R.Ok());
    EXPECT_EQ(R.Out, Input);
}

TEST(PeerProcess, ServesOnLoopbackUntilStopped) {
    TempDir Dir;
    const uint16_t Port = FreeLoopbackPort();
    PeerProcess Peer({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", Dir.path().string(),
                      std::to_string(Port)});
    ASSERT_TRUE(Peer.WaitForPort(Port)) << Peer.LogText();
    EXPECT_TRUE(Peer.Running());
    const int Status = Peer.Stop();
    EXPECT_FALSE(Peer.Running());
    // A server may die of SIGTERM or catch it and exit, so both kinds of wait status pass.
    EXPECT_TRUE(WIFSIGNALED(Status) || WIFEXITED(Status));
    // The peer is already reaped, so this ends after a last failed connect, without using up the
    // 200 ms.
    EXPECT_FALSE(Peer.WaitForPort(Port, 200ms));
}

TEST(PeerProcess, WaitForPortFailsWhenThePeerExits) {
    PeerProcess Peer({"sh", "-c", "echo gone; exit 2"});
    EXPECT_FALSE(Peer.WaitForPort(FreeLoopbackPort(), 10s));
    // The shell has already been reaped, so Stop sends no signal and returns the status saved
    // then.
    EXPECT_EQ(WEXITSTATUS(Peer.Stop()), 2);
    EXPECT_EQ(Peer.LogText(), "gone\n");
}

TEST(PeerProcess, ThrowsWhenTheProgramCannotStart) {
    EXPECT_THROW(PeerProcess({"korvex-no-such-program"}), std::runtime_error);
}

}  // namespace
}  // namespace korvex::testing
