// Starting and stopping a server engine while clients keep connecting: every
// connection thread, accept thread and timer thread is joined by the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/raw_client.h"

namespace {

// Runs eight client threads against a server engine that is started and stopped twenty times, then
// checks that the process has as many threads as before. Threads are counted as the entries of
// /proc/self/task, so the test needs Linux. The clients learn the current port through one shared
// atomic, where 0 means there is nothing to connect to.
std::size_t ThreadCount() {
    std::size_t Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/task")) ++Count;
    return Count;
}

TEST(DataServerCycles, StartAndStopWithClientsConnectingLeaveNoThreadBehind) {
    korvex::testing::ServerEngine Server;
    Server.engine().Stop();
    // Counted with the engine stopped and no client thread made yet, the same state as at the
    // final count.
    const std::size_t Before = ThreadCount();

    std::atomic<std::uint16_t> Port{0};
    std::atomic<bool> Done{false};
    std::atomic<int> Echoes{0};
    std::vector<std::thread> Clients;
    for (int i = 0; i < 8; ++i)
        Clients.emplace_back([&] {
            while (!Done.load()) {
                const std::uint16_t Now = Port.load();
                rezezo::server::testing::TRawClient Client;
                if (Now == 0 || !Client.Connect(Now)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                if (Client.Send(rezezo::server::testing::TestEcho,
                                [](rezezo::TRemoteItemWriter& W) { W.WriteText("cycle"); }) &&
                    Client.Receive(2000) && Client.Header.Code == 0)
                    ++Echoes;
            }
        });
    for (int Cycle = 0; Cycle < 20; ++Cycle) {
        Server.Start();
        Server.StartListeners();
        Port.store(Server.server().GetMainPort());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        // Cleared before the stop, so clients that read it from here on wait 5 ms and look again;
        // one that already holds the old port may still be connecting while the server stops.
        Port.store(0);
        Server.engine().Stop();
    }
    Done.store(true);
    // The clients have to be gone before the final count, which would otherwise include them.
    for (auto& Client : Clients) Client.join();
    EXPECT_GT(Echoes.load(), 0);
    EXPECT_EQ(ThreadCount(), Before);
}

}  // namespace
