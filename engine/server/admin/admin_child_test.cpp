// The admin server of a server in a forked child, beside the engine's own
// remote session: what an administrator's requests do to a real client, and
// what outlives a restart of the server process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TServerChildSetup;
using rezezo::server::testing::TSessionClient;

TServerChildSetup AdminAndAna() {
    TServerChildSetup Setup;
    Setup.Configure = [](TConfiguration& Configuration) {
        // The configuration comes with an administrator of its own.
        if (!Configuration.AddUser("Admin", "px", 10, true, "")) Configuration.ModifyUser("Admin", "px", 10, true, "");
        Configuration.AddUser("ana", "pa", 2, false, "");
    };
    return Setup;
}

std::unique_ptr<TSessionClient> AdminOf(const TServerChild& Child) {
    auto Client = std::make_unique<TSessionClient>("ADMIN1", 7);
    EXPECT_EQ(Client->Open(Child.AdminPort(), 42600, true), 0);
    Client->UseCipher("quorndapelt");
    EXPECT_EQ(Client->Login("Admin", "px"), 0);
    return Client;
}

std::int64_t UpTime(TSessionClient& Admin) {
    EXPECT_EQ(Admin.Ask(REQUEST_GETUPTIME), 0);
    return Admin.Items.ReadInteger<std::int64_t>();
}

std::uint32_t Count(TSessionClient& Admin, std::uint16_t Code) {
    EXPECT_EQ(Admin.Ask(Code), 0) << Code;
    return Admin.Items.ReadInteger<std::uint32_t>();
}

TEST(AdminServerChild, SettingsOutliveARestartOfTheServerProcess) {
    korvex::testing::TempDir Dir;
    TConfigSettings Expected;
    {
        TServerChild First(Dir.path().string(), AdminAndAna());
        korvex::testing::InstalledEngine Installed;
        auto Admin = AdminOf(First);
        TConfigSettings Sent;
        Sent.MaxConnections = 7;
        Sent.ConnectionTimeout = 10;
        Sent.DeadSessionInterval = 3;
        Sent.DeadSessionExpiration = 300;
        Sent.MaxDeadSessions = 5;
        Sent.TempDirectory = Dir.path().string();
        Sent.AuthorizedAddresses = {"127.*"};
        Sent.BlockedAddresses = {"127.0.0.2"};
        ASSERT_EQ(Admin->Ask(REQUEST_MODIFYCONFIG, [&](TRemoteItemWriter& W) { server::WriteSettingsBlock(W, Sent); }),
                  0);
        Expected = Sent;
        Expected.ConnectionTimeout = 60;
        ASSERT_EQ(Admin->Ask(REQUEST_GETCONFIG), 0);
        EXPECT_TRUE(server::ReadSettingsBlock(Admin->Items) == Expected);
        ASSERT_TRUE(First.Stop());
    }
    TServerChildSetup Again;
    Again.KeepSavedSettings = true;
    TServerChild Second(Dir.path().string(), Again);
    korvex::testing::InstalledEngine Installed;
    auto Admin = AdminOf(Second);
    ASSERT_EQ(Admin->Ask(REQUEST_GETCONFIG), 0);
    EXPECT_TRUE(server::ReadSettingsBlock(Admin->Items) == Expected);
}

TEST(AdminServerChild, StoppingTheMainServerCutsTheClientWhichReconnectsOnceItStarts) {
    korvex::testing::TempDir Dir;
    TServerChild Child(Dir.path().string(), AdminAndAna());
    korvex::testing::InstalledEngine Installed;
    auto Admin = AdminOf(Child);

    TDataSession Session;
    Child.Aim(Session, "ana", "pa");
    Session.Login();
    ASSERT_TRUE(Session.LoggedIn());
    const std::uint32_t Handle = Session.SessionID();
    EXPECT_EQ(Count(*Admin, REQUEST_GETCONNECTEDSESSIONS), 1u);

    ASSERT_EQ(Admin->Ask(REQUEST_STOPSERVER), 0);
    EXPECT_EQ(UpTime(*Admin), -1);
    EXPECT_EQ(Count(*Admin, REQUEST_GETCONNECTEDSESSIONS), 0u);
    for (int I = 0; I < 200 && Session.Socket()->IsConnected(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Session.Socket()->IsConnected());
    // Dead, not gone: the server keeps it for the client's reconnect.
    EXPECT_EQ(Count(*Admin, REQUEST_GETSESSIONS), 1u);

    ASSERT_EQ(Admin->Ask(REQUEST_STARTSERVER), 0);
    // The child listens on a port the system picks, so a new one each start.
    Session.RemotePort = std::int32_t(Count(*Admin, REQUEST_GETMAINPORT));
    // The client's next request reconnects to its own session and goes on.
    Session.AddPassword("geslo");
    EXPECT_TRUE(Session.Connected());
    EXPECT_EQ(Session.SessionID(), Handle);
    EXPECT_EQ(Count(*Admin, REQUEST_GETCONNECTEDSESSIONS), 1u);
    const std::int64_t Up = UpTime(*Admin);
    EXPECT_GE(Up, 0);
    EXPECT_LE(Up, 2);
    Session.Logout();
}

}  // namespace
