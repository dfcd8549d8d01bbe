/*
 * Checks that separately seeded generators draw different values, across two forked processes and
 * within one, and that draws stay in range while another thread reseeds.
 */
#include "engine/core/engine_random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using rezezo::TEngineRandom;

std::array<uint32_t, 8> Draw(TEngineRandom& Random) {
    std::array<uint32_t, 8> Values{};
    // This bound allows 0 to 0xFFFFFFFE, so eight equal draws in a row are practically impossible
    // by chance.
    for (auto& Value : Values)
        Value = Random.Next(0xFFFFFFFFu);
    return Values;
}

// Two processes that seed at the same moment must not lock the same bytes.
TEST(EngineRandom, SeparateSeedsDrawDifferentlyAcrossProcesses) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    std::vector<pid_t> Children;
    for (int Child = 0; Child < 2; ++Child) {
        const pid_t Pid = fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) {
            TEngineRandom Random;
            const auto Values = Draw(Random);
            const ssize_t Written = write(Pipe[1], Values.data(), sizeof(Values));
            // Leaves the child at once, without returning into the test runner or flushing buffers
            // inherited from the parent.
            _exit(Written == static_cast<ssize_t>(sizeof(Values)) ? 0 : 1);
        }
        Children.push_back(Pid);
    }
    // With the parent's write end closed, a child that dies early makes read return 0 and fail the
    // assertion, where it would otherwise block forever.
    close(Pipe[1]);
    std::array<std::array<uint32_t, 8>, 2> Got{};
    for (auto& Values : Got) {
        std::size_t Have = 0;
        auto* Bytes = reinterpret_cast<char*>(Values.data());
        // A read may deliver fewer than the 32 bytes asked for, so it goes on until one array is
        // full.
        while (Have < sizeof(Values)) {
            const ssize_t N = read(Pipe[0], Bytes + Have, sizeof(Values) - Have);
            ASSERT_GT(N, 0);
            Have += static_cast<std::size_t>(N);
        }
    }
    close(Pipe[0]);
    for (pid_t Pid : Children) {
        int Status = 0;
        ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    }
    EXPECT_NE(Got[0], Got[1]);

    TEngineRandom A, B;
    EXPECT_NE(Draw(A), Draw(B));
}

TEST(EngineRandom, ManyThreadsDrawWithinTheBound) {
    TEngineRandom Random;
    EXPECT_EQ(Random.Next(0), 0u);
    EXPECT_EQ(Random.Next(1), 0u);
    std::atomic<int> OutOfRange{0};
    std::atomic<int> Zeros{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T) {
        Threads.emplace_back([&] {
            for (int I = 0; I < 20000; ++I) {
                const uint32_t Value = Random.Next(65535);
                if (Value >= 65535)
                    ++OutOfRange;
                if (Value == 0)
                    ++Zeros;
            }
        });
    }
    // A fifth thread reseeds while four others draw, so Seed and Next compete for the same lock.
    Threads.emplace_back([&] {
        for (int I = 0; I < 100; ++I)
            Random.Seed();
    });
    for (auto& Thread : Threads)
        Thread.join();
    EXPECT_EQ(OutOfRange.load(), 0);
    EXPECT_LT(Zeros.load(), 100);  // 80,000 draws: about 1.2 zeros expected
}

}  // namespace
