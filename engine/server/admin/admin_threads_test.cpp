// The admin server's session and state requests while main-server clients
// are at work: twenty clients connect, log in, ask, drop and log out while
// an administrator walks, disconnects and removes their sessions, stops and
// starts the main server and changes the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/request_codes.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/session_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using Clock = std::chrono::steady_clock;

constexpr int Clients = 20;
// Twenty clients share the user "ana", and the end of the test takes exactly this many
// connections, so even one that was never given back shows up.
constexpr std::uint16_t UserMaximum = 100;

// Each pass is a fresh connection. Seeding by Index gives every client its own repeatable run of
// choices, though the interleaving with the other threads still varies.
void MainClientAtWork(std::uint16_t Port, int Index, const std::atomic<bool>& Stop) {
    std::mt19937 Random{std::uint32_t(Index)};
    while (!Stop.load()) {
        TSessionClient Client("POS" + std::to_string(Index), 1);
        // The administrator stops the main server now and then, so a refused open or login is an
        // ordinary outcome here: wait and try again rather than fail the test.
        if (Client.Open(Port) != 0 || Client.Login("ana", "pa") != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Asks 0 to 4 times. A nonzero answer ends the asking, since the administrator may have
        // ended this session.
        for (int Asked = int(Random() % 5); Asked > 0 && !Stop.load(); --Asked)
            if (Client.Ask(REQUEST_GETSERVERNAME) != 0) break;
        if (Random() % 2 == 0)
            Client.Logout();
        else
            Client.DropWithReset();
    }
}

TEST(AdminServerThreads, SessionsStayConsistentUnderAnAdministratorAtWork) {
    korvex::testing::ServerEngine Server(5, 64, true, false, true);
    server::TDataServer& Data = Server.server();
    ConfigureAtOnce(Data.Configuration(), "quorndapelt", [](TConfiguration& C) {
        ASSERT_TRUE(C.AddUser("Admin", "px", 10, true, "") || C.ModifyUser("Admin", "px", 10, true, ""));
        ASSERT_TRUE(C.AddUser("ana", "pa", UserMaximum, false, ""));
    });
    Server.StartListeners();

    std::atomic<bool> Stop{false};
    std::vector<std::thread> Workers;
    // The atomic cannot be copied into the thread, hence std::cref. The port is passed by value
    // once, so after a stop the clients get on again only if the main server returns on that port.
    for (int Index = 0; Index < Clients; ++Index)
        Workers.emplace_back(MainClientAtWork, Data.GetMainPort(), Index, std::cref(Stop));

    TSessionClient Admin("ADMIN1", 7);
    ASSERT_EQ(Admin.Open(Data.GetAdminPort(), 42600, true), 0);
    Admin.UseCipher("quorndapelt");
    ASSERT_EQ(Admin.Login("Admin", "px"), 0);
    // Value is a handle for disconnect and remove, but a session number for
    // REQUEST_GETSESSIONINFO.
    const auto OnHandle = [&](std::uint16_t Code, std::uint32_t Value) {
        return Admin.Ask(Code, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Value); });
    };
    std::mt19937 Random(42);
    int Rounds = 0;
    const auto End = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < End) {
        ++Rounds;
        ASSERT_EQ(Admin.Ask(REQUEST_GETSESSIONS), 0);
        const std::uint32_t Count = Admin.Items.ReadInteger<std::uint32_t>();
        // Picks 1 to Count + 1: with 3 sessions, 4 is one past the end. Such a number must still
        // answer 0, and the reply then yields no Info.
        ASSERT_EQ(OnHandle(REQUEST_GETSESSIONINFO, 1 + Random() % (Count + 1)), 0);
        if (const auto Info = server::ReadSessionInfo(Admin.Items)) {
            // The session may have ended since it was read; both requests must answer 0 even so.
            ASSERT_EQ(OnHandle(Random() % 2 ? REQUEST_DISCONNECTSESSION : REQUEST_REMOVESESSION, Info->Handle), 0);
        }
        if (Rounds % 50 == 0) {
            ASSERT_EQ(Admin.Ask(REQUEST_STOPSERVER), 0);
            ASSERT_EQ(Admin.Ask(REQUEST_STARTSERVER), 0);
        }
        if (Rounds % 20 == 0) {
            ASSERT_EQ(Admin.Ask(REQUEST_GETCONFIG), 0);
            // The settings go back just as they were read, so the change runs under load without
            // altering what the test relies on.
            const TConfigSettings Settings = server::ReadSettingsBlock(Admin.Items);
            ASSERT_EQ(Admin.Ask(REQUEST_MODIFYCONFIG,
                                [&](TRemoteItemWriter& W) { server::WriteSettingsBlock(W, Settings); }),
                      0);
        }
    }
    Stop = true;
    for (auto& Worker : Workers) Worker.join();
    // Round 20 is the first to send the settings back, so more than 20 rounds means that path ran.
    EXPECT_GT(Rounds, 20);

    // Every connection has ended; the dead sessions left are listed and
    // counted alike, and removing them frees every connection of the user.
    const auto Deadline = Clock::now() + std::chrono::seconds(10);
    // The administrator is still connected here, so a count of 0 also shows that admin sessions
    // are not part of it.
    while (Data.GetConnectedSessionCount() != 0 && Clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Data.GetConnectedSessionCount(), 0);
    std::vector<std::uint32_t> Dead;
    server::TDataServer::TSessionInfo Info;
    // Numbers start at 1 and a false answer ends the walk. Handles are gathered first, so nothing
    // is removed while the list is walked.
    for (std::int32_t Number = 1; Data.GetSessionInfo(Number, Info); ++Number) {
        EXPECT_EQ(Info.CurrentAddress, "");
        Dead.push_back(Info.Handle);
    }
    EXPECT_EQ(std::int32_t(Dead.size()), Data.GetSessionCount());
    for (const std::uint32_t Handle : Dead) {
        ASSERT_EQ(OnHandle(REQUEST_REMOVESESSION, Handle), 0);
        EXPECT_EQ(Admin.Items.ReadInteger<std::uint8_t>(), 1);
    }
    EXPECT_EQ(Data.GetSessionCount(), 0);
    TConfiguration& Config = Data.Configuration();
    // One connection still held would make the attempt at Taken 99 fail; the refusal after the
    // loop shows that the limit still holds.
    for (int Taken = 0; Taken < UserMaximum; ++Taken) ASSERT_TRUE(Config.AcquireUserConnection("ana")) << Taken;
    EXPECT_FALSE(Config.AcquireUserConnection("ana"));
    for (int Taken = 0; Taken < UserMaximum; ++Taken) Config.ReleaseUserConnection("ana");
}

}  // namespace
