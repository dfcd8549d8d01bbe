// The admin server in-process: raw clients speak the admin requests to the
// server's own admin threads, beside main-server clients on its own
// connection threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_field_values.h"
#include "engine/core/request_codes.h"
#include "engine/server/admin/admin_messages.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/server_log_record.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/session_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::ServerEngine;
using Clock = std::chrono::steady_clock;

// Asks the condition every 10 ms until it holds or the time is up. The condition comes before the
// deadline check, so it is asked at least once, even with a timeout of 0.
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = 5000) {
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (Clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A procedure that sleeps, then uses the engine session it was given.
struct TSlowProcedure {
    // Atomic, as a server thread counts it up while the test's own thread reads it.
    std::atomic<int> Ended{0};
    int SleepMs = 1000;
};

// Touches the session only after the sleep, so a session freed during the sleep would be used
// after its end. Ended is raised last: once a test sees it, the procedure has finished with the
// session.
void SlowProcedure(void* Data, TDataSession* Session, std::string_view, const TProcedureParams&,
                   TProcedureParams&) {
    auto& Slow = *static_cast<TSlowProcedure*>(Data);
    std::this_thread::sleep_for(std::chrono::milliseconds(Slow.SleepMs));
    bool Abort = false;
    Session->DoProcedureProgress("Spim", 100, Abort);
    Session->AddPassword("geslo");
    Session->RemoveAllPasswords();
    ++Slow.Ended;
}

// Runs when a session ends for good, not when it merely loses its connection, which is how the
// tests tell a removed session from a dead one.
void CountLogout(void* Data, std::uint32_t&) { ++*static_cast<std::atomic<int>*>(Data); }

class AdminServerTest : public ::testing::Test {
protected:
    AdminServerTest() : Server(5, 16, true, false, true) {}

    // Sets up the users and hooks before the listeners start, so that no client can connect to a
    // half-prepared server.
    void SetUp() override {
        ConfigureAtOnce(Config(), "quorndapelt", [](TConfiguration& C) {
            // The account may exist already, in which case adding it fails and it is modified
            // instead. The number is the user's maximum of connections, the flag after it the
            // administrator right: Glavni gets 1 connection, and ana has 2 but is no
            // administrator.
            ASSERT_TRUE(C.AddUser("Admin", "px", 10, true, "") || C.ModifyUser("Admin", "px", 10, true, ""));
            ASSERT_TRUE(C.AddUser("Glavni", "pg", 1, true, ""));
            ASSERT_TRUE(C.AddUser("ana", "pa", 2, false, ""));
            ASSERT_TRUE(C.AddProcedure("Pocasi", ""));
            ASSERT_TRUE(C.AddProcedureUser("Pocasi", "ana", RightBit(drRead)));
        });
        Server.engine().SetServerProcedureHook(&Slow, SlowProcedure);
        Server.engine().SetServerLogoutHook(&Logouts, CountLogout);
        Server.StartListeners();
    }
    // Slow and Logouts are declared after Server and so are destroyed before it. The hooks that
    // point to them must be cleared while they still exist.
    void TearDown() override {
        Server.engine().SetServerProcedureHook(nullptr, nullptr);
        Server.engine().SetServerLogoutHook(nullptr, nullptr);
    }
    server::TDataServer& Data() { return Server.server(); }
    TConfiguration& Config() { return Data().Configuration(); }

    // An enciphered admin connection, connected (not logged in).
    std::unique_ptr<TSessionClient> AdminConnected(const std::string& Name = "ADMIN1") {
        auto Client = std::make_unique<TSessionClient>(Name, 7);
        EXPECT_EQ(Client->Open(Data().GetAdminPort(), 42600, true), 0);
        // Set after the handshake has been answered; what follows, the login first of all, is
        // enciphered.
        Client->UseCipher("quorndapelt");
        return Client;
    }
    std::unique_ptr<TSessionClient> Admin(const std::string& User = "Admin", const std::string& Password = "px") {
        auto Client = AdminConnected();
        EXPECT_EQ(Client->Login(User, Password), 0);
        return Client;
    }
    // Logs in as ana, who may have two connections, so a test can keep no more than two of these
    // clients logged in at a time.
    std::unique_ptr<TSessionClient> MainClient(const std::string& Name = "POS1") {
        auto Client = std::make_unique<TSessionClient>(Name, 1);
        EXPECT_EQ(Client->Open(Data().GetMainPort()), 0);
        EXPECT_EQ(Client->Login("ana", "pa"), 0);
        return Client;
    }
    static std::uint32_t U32(TSessionClient& Client, std::uint16_t Code) {
        EXPECT_EQ(Client.Ask(Code), 0) << Code;
        return Client.Items.ReadInteger<std::uint32_t>();
    }
    // Gives the reply's byte, 1 or 0, or the error code negated. An error can therefore not be
    // taken for either answer: code 5 would come back as -5.
    static int OnHandle(TSessionClient& Client, std::uint16_t Code, std::uint32_t Handle) {
        const int Reply = Client.Ask(Code, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Handle); });
        return Reply == 0 ? Client.Items.ReadInteger<std::uint8_t>() : -Reply;
    }

    ServerEngine Server;
    TSlowProcedure Slow;
    std::atomic<int> Logouts{0};
};

TEST_F(AdminServerTest, OnlyEncipheredAdministratorsOfA4xClientGetIn) {
    // Unencrypted: refused and closed, although the server takes plain
    // connections on its main listener.
    TSessionClient Plain("ADMIN1", 7);
    EXPECT_EQ(Plain.Open(Data().GetAdminPort(), 42600, false), REZEZO_REMOTEENCRYPTREQ);
    EXPECT_TRUE(Plain.ClosedWithin(2000));
    // One below and one just above the accepted range of 40000 to 49999: divided by 10000 they
    // give 3 and 5 instead of 4.
    for (const std::uint64_t Version : {39999u, 50000u}) {
        TSessionClient Old("ADMIN1", 7);
        EXPECT_EQ(Old.Open(Data().GetAdminPort(), Version, true), REZEZO_REMOTEVERSION) << Version;
    }
    auto Client = AdminConnected();
    EXPECT_EQ(Client->Ask(REQUEST_GETUSERNAMES), REZEZO_REMOTEINVREQUEST);  // before login
    // The refused logins all use one connection, on which the right one then succeeds: a refusal
    // neither closes the connection nor spoils its session.
    EXPECT_EQ(Client->Login("Admin", "wrong"), REZEZO_REMOTEINVLOGIN);
    EXPECT_EQ(Client->Login("ana", "pa"), REZEZO_REMOTENOTADMIN);
    EXPECT_EQ(Client->Login("Admin", "px"), 0);
    // A code that exists but that the admin server does not serve is refused just like the unknown
    // 9999 below, though the session is logged in by now.
    EXPECT_EQ(Client->Ask(REQUEST_GETMAINTHREADCACHESIZE), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Client->Ask(9999), REZEZO_REMOTEINVREQUEST);
    // The text is no valid parameter list, yet the reply is 0, because the handler does not read
    // the items.
    EXPECT_EQ(Client->Ask(REQUEST_SESSIONPARAMS, [](TRemoteItemWriter& W) { W.WriteText("garbage"); }), 0);
    // A second handshake on the same socket changes nothing.
    EXPECT_EQ(Client->SendConnect(42600, true), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Data().AdminSessionCount(), 1u);
    // The wrong password and the user without administrator right get different reply codes but
    // the same log text, hence two entries.
    EXPECT_EQ(Server.log().Count("Invalid admin login"), 2u);
    EXPECT_EQ(Server.log().Count("Admin login"), 1u);
    // Logins are denied on the main server only.
    TConfigSettings Settings;
    Config().GetSettings(Settings);
    Settings.DenyLogins = true;
    Config().SetSettings(Settings);
    auto Second = AdminConnected();
    EXPECT_EQ(Second->Login("Admin", "px"), 0);
}

TEST_F(AdminServerTest, AUsersConnectionsBoundItsAdminLogins) {
    auto First = Admin("Glavni", "pg");
    auto Second = AdminConnected();
    EXPECT_EQ(Second->Login("Glavni", "pg"), REZEZO_REMOTEMAXCONNECT);
    // Logout answers nothing and closes; the user's connection is free again.
    ASSERT_TRUE(First->Logout());
    EXPECT_TRUE(First->ClosedWithin(2000));
    // The session that remains is Second's, connected but not logged in. Waiting for the count
    // also makes the next login certain to find a free connection, as logout frees it before it
    // removes the session.
    EXPECT_TRUE(WaitFor([&] { return Data().AdminSessionCount() == 1; }));
    EXPECT_EQ(Second->Login("Glavni", "pg"), 0);
}

TEST_F(AdminServerTest, OnlyALoggedInAdminSessionOutlivesItsConnection) {
    auto LoggedIn = Admin();
    const std::uint32_t Kept = LoggedIn->Handle;
    LoggedIn->Close();
    auto Anonymous = AdminConnected("ADMIN2");
    const std::uint32_t Freed = Anonymous->Handle;
    Anonymous->Close();
    // Both sessions existed when Anonymous was connected, so a count of 1 means that the one
    // without a login is gone. The server notices a close in its own time, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return Data().AdminSessionCount() == 1; }));

    TSessionClient Back("ADMIN1", 7);
    EXPECT_EQ(Back.Reconnect(Data().GetAdminPort(), Kept, true), 0);
    Back.UseCipher("quorndapelt");
    // Answered without a new login: the session kept its user over the lost connection.
    EXPECT_EQ(Back.Ask(REQUEST_GETSERVERNAME), 0);
    EXPECT_EQ(Back.Items.ReadText(), "DBSRVR");
    TSessionClient Gone("ADMIN2", 7);
    EXPECT_EQ(Gone.Reconnect(Data().GetAdminPort(), Freed, true), REZEZO_REMOTECONNECT);
    TSessionClient Plain("ADMIN1", 7);
    // Encryption is checked before the session is looked up, so the refusal is about encryption
    // although the handle is a good one.
    EXPECT_EQ(Plain.Reconnect(Data().GetAdminPort(), Kept, false), REZEZO_REMOTEENCRYPTREQ);
}

// Follows one block of settings through the request, the running server, the file and a restarted
// server, then sends a block that cannot be read.
TEST_F(AdminServerTest, SettingsAreStoredWithAtLeastAMinutesTimeoutAndSaved) {
    auto Client = Admin();
    TConfigSettings Sent;
    Sent.MaxConnections = 7;
    Sent.ConnectionTimeout = 10;
    // Stored and returned as 0; only the timer replaces it, with 1000 ms.
    Sent.DeadSessionInterval = 0;
    Sent.DeadSessionExpiration = 300;
    Sent.MaxDeadSessions = 5;
    Sent.TempDirectory = Server.dir().file("zacasno");
    Sent.AuthorizedAddresses = {"127.*", "10.0.0.*"};
    Sent.BlockedAddresses = {"127.0.0.2"};
    ASSERT_EQ(Client->Ask(REQUEST_MODIFYCONFIG, [&](TRemoteItemWriter& W) { server::WriteSettingsBlock(W, Sent); }),
              0);
    // A zero sweep interval would make the timer spin: it runs every second.
    EXPECT_EQ(Data().DeadSessionIntervalMs(), 1000u);
    ASSERT_EQ(Client->Ask(REQUEST_GETCONFIG), 0);
    TConfigSettings Expected = Sent;
    // The one value that differs from what was sent: 10 is below the minimum of 60.
    Expected.ConnectionTimeout = 60;
    EXPECT_TRUE(server::ReadSettingsBlock(Client->Items) == Expected);
    // On file: what a restarted server would load.
    TConfiguration Loaded;
    Loaded.SetPassword("quorndapelt");
    Loaded.SetFileName(Config().FileName());
    Loaded.LoadFromFile();
    TConfigSettings Read;
    Loaded.GetSettings(Read);
    EXPECT_TRUE(Read == Expected);
    // And a restarted server has them (the fixture sets its own timeout,
    // connection maximum and temporary directory again at its start).
    Client->Close();
    Server.engine().Stop();
    Server.Start();
    Data().Configuration().GetSettings(Read);
    EXPECT_EQ(Read.DeadSessionExpiration, 300);
    EXPECT_EQ(Read.MaxDeadSessions, 5);
    EXPECT_EQ(Read.AuthorizedAddresses, Expected.AuthorizedAddresses);
    EXPECT_EQ(Read.BlockedAddresses, Expected.BlockedAddresses);
    EXPECT_EQ(Data().DeadSessionIntervalMs(), 1000u);
    Server.StartListeners();
    // The restart ended the earlier connection, so a new client logs in. It gets in because the
    // restored address lists allow 127.*.
    Client = Admin();
    // A bad block is an error reply, and nothing changes.
    const std::uint16_t Timeout = Config().ConnectionTimeout();
    // A single byte is no compressed settings block. Reading it fails before anything is stored,
    // which the two checks below confirm.
    EXPECT_EQ(Client->Ask(REQUEST_MODIFYCONFIG, [](TRemoteItemWriter& W) { W.WriteInteger<std::uint8_t>(1); }),
              REZEZO_UNCOMPRESS);
    EXPECT_EQ(Config().ConnectionTimeout(), Timeout);
    EXPECT_EQ(Config().MaxDeadSessions(), 5);
}

// An address needs an entry in the authorized list to get in, so an empty list admits nobody.
// Addresses are checked in the handshake alone, which is why the administrator already connected
// can still work, and could put the list right.
TEST_F(AdminServerTest, EmptyAddressListsLockBothListenersOut) {
    auto Client = Admin();
    TConfigSettings Settings;
    Config().GetSettings(Settings);
    Settings.AuthorizedAddresses.clear();
    Settings.BlockedAddresses.clear();
    ASSERT_EQ(Client->Ask(REQUEST_MODIFYCONFIG, [&](TRemoteItemWriter& W) { server::WriteSettingsBlock(W, Settings); }),
              0);
    TSessionClient Main("POS1", 1);
    EXPECT_EQ(Main.Open(Data().GetMainPort()), REZEZO_REMOTEADDRESSBLOCK);
    TSessionClient Other("ADMIN3", 7);
    EXPECT_EQ(Other.Open(Data().GetAdminPort(), 42600, true), REZEZO_REMOTEADDRESSBLOCK);
    // The connection already in is not affected.
    EXPECT_EQ(Client->Ask(REQUEST_GETSERVERNAME), 0);
}

TEST_F(AdminServerTest, ABlockedAddressIsRefusedOnBothListenersAndTheAuthorizedOnesGetIn) {
    auto Client = Admin();
    TConfigSettings Settings;
    Config().GetSettings(Settings);
    Settings.AuthorizedAddresses = {"127.*"};
    Settings.BlockedAddresses = {"127.0.0.2"};
    ASSERT_EQ(Client->Ask(REQUEST_MODIFYCONFIG, [&](TRemoteItemWriter& W) { server::WriteSettingsBlock(W, Settings); }),
              0);
    struct TFrom {
        const char* Address;
        int Expected;
    };
    for (const TFrom& From : {TFrom{"127.0.0.1", 0}, TFrom{"127.0.0.2", REZEZO_REMOTEADDRESSBLOCK},
                              TFrom{"127.0.0.3", 0}}) {
        TSessionClient Main("POS1", 1);
        // Must be set before Open, as a socket's own address is fixed when it connects.
        Main.SourceAddress = From.Address;
        EXPECT_EQ(Main.Open(Data().GetMainPort()), From.Expected) << From.Address;
        TSessionClient Other("ADMIN3", 7);
        Other.SourceAddress = From.Address;
        EXPECT_EQ(Other.Open(Data().GetAdminPort(), 42600, true), From.Expected) << From.Address;
    }
}

TEST_F(AdminServerTest, AZeroSweepIntervalSweepsOnceASecond) {
    auto Client = Admin();
    TConfigSettings Settings;
    Config().GetSettings(Settings);
    Settings.DeadSessionInterval = 0;
    ASSERT_EQ(Client->Ask(REQUEST_MODIFYCONFIG, [&](TRemoteItemWriter& W) { server::WriteSettingsBlock(W, Settings); }),
              0);
    const std::uint32_t Before = Data().SweepCount();
    // Three seconds at one sweep a second give about 3 sweeps; the range from 2 to 4 allows for
    // where the wait falls between two of them.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::uint32_t Swept = Data().SweepCount() - Before;
    // A timer of 0 ms would have swept thousands of times.
    EXPECT_GE(Swept, 2u);
    EXPECT_LE(Swept, 4u);
}

TEST_F(AdminServerTest, StoppingTheMainServerLeavesItsSessionsDeadUntilItStartsAgain) {
    auto Client = Admin();
    auto Ana = MainClient();
    EXPECT_EQ(U32(*Client, REQUEST_GETCONNECTEDSESSIONS), 1u);
    ASSERT_EQ(Client->Ask(REQUEST_STOPSERVER), 0);
    ASSERT_EQ(Client->Ask(REQUEST_GETUPTIME), 0);
    // The value for a stopped main server; after the start below it counts from 0 again.
    EXPECT_EQ(Client->Items.ReadInteger<std::int64_t>(), -1);
    EXPECT_EQ(U32(*Client, REQUEST_GETCONNECTEDSESSIONS), 0u);
    EXPECT_TRUE(Ana->ClosedWithin(2000));
    // The stop took the connection from Ana's session but left the session listed, so the total
    // stays 1 while the connected count is 0.
    EXPECT_EQ(U32(*Client, REQUEST_GETSESSIONS), 1u);  // dead, not gone
    ASSERT_EQ(Client->Ask(REQUEST_STARTSERVER), 0);
    ASSERT_EQ(Client->Ask(REQUEST_GETUPTIME), 0);
    const std::int64_t UpTime = Client->Items.ReadInteger<std::int64_t>();
    EXPECT_GE(UpTime, 0);
    EXPECT_LE(UpTime, 2);
    TSessionClient Back("POS1", 1);
    // The session outlived the stop and the start: the old handle is accepted, and the next
    // request is answered without a login.
    EXPECT_EQ(Back.Reconnect(Data().GetMainPort(), Ana->Handle), 0);
    EXPECT_EQ(Back.Ask(REQUEST_GETSERVERNAME), 0);
    // Identity, ports and addresses as configured.
    EXPECT_EQ(U32(*Client, REQUEST_GETMAINPORT), Data().GetMainPort());
    EXPECT_EQ(U32(*Client, REQUEST_GETADMINPORT), Data().GetAdminPort());
    ASSERT_EQ(Client->Ask(REQUEST_GETMAINADDRESS), 0);
    EXPECT_EQ(Client->Items.ReadText(), "127.0.0.1");
    ASSERT_EQ(Client->Ask(REQUEST_GETSERVERDESC), 0);
    EXPECT_EQ(Client->Items.ReadText(), "REZEZO Database Server");
    ASSERT_EQ(Client->Ask(REQUEST_GETMEMORYUSAGE), 0);
    EXPECT_EQ(Client->Items.ReadDouble(), 0.0);
}

TEST_F(AdminServerTest, TheSessionWalkFindsEverySessionAndNothingBeyond) {
    auto Client = Admin();
    auto First = MainClient("POS1");
    auto Second = MainClient("POS2");
    // Leaves the second session dead but still listed, so the walk meets one session of each kind.
    Second->DropWithReset();
    ASSERT_TRUE(WaitFor([&] { return Data().GetConnectedSessionCount() == 1; }));
    const std::uint32_t Count = U32(*Client, REQUEST_GETSESSIONS);
    ASSERT_EQ(Count, 2u);
    std::vector<server::TDataServer::TSessionInfo> Walked;
    // Session numbers start at 1. With two sessions the walk asks for 0 to 3, and 0 and 3 must
    // come back as empty answers with reply code 0, not as errors.
    for (std::uint32_t Number = 0; Number <= Count + 1; ++Number) {
        ASSERT_EQ(Client->Ask(REQUEST_GETSESSIONINFO, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Number); }),
                  0);
        const auto Info = server::ReadSessionInfo(Client->Items);
        EXPECT_EQ(Info.has_value(), Number >= 1 && Number <= Count) << Number;
        if (Info) Walked.push_back(*Info);
    }
    ASSERT_EQ(Walked.size(), 2u);
    EXPECT_EQ(Walked[0].Handle, First->Handle);
    EXPECT_EQ(Walked[0].UserName, "ana");
    EXPECT_EQ(Walked[0].CurrentAddress, "127.0.0.1");
    EXPECT_EQ(Walked[1].Handle, Second->Handle);
    // A dead session has no current address, but its last one is kept.
    EXPECT_EQ(Walked[1].CurrentAddress, "");  // dead
    EXPECT_EQ(Walked[1].LastAddress, "127.0.0.1");
    EXPECT_FALSE(Walked[0].Encrypted);
    EXPECT_GT(Walked[0].CreatedAt, 0.0);
    EXPECT_GE(Walked[1].LastActivity, Walked[1].CreatedAt);
}

// Shows the two ways to end a session side by side: a disconnect can be repeated and leaves the
// session listed, a removal ends it and can succeed once only.
TEST_F(AdminServerTest, DisconnectTwiceThenRemoveEndsASession) {
    auto Client = Admin();
    auto Ana = MainClient();
    EXPECT_EQ(OnHandle(*Client, REQUEST_DISCONNECTSESSION, Ana->Handle), 1);
    EXPECT_TRUE(Ana->ClosedWithin(2000));
    // Needed before the removal below: while the session's own thread is still attached, a removal
    // would only mark it, and the count would not be 0 at once.
    ASSERT_TRUE(WaitFor([&] { return Data().GetConnectedSessionCount() == 0; }));
    EXPECT_EQ(OnHandle(*Client, REQUEST_DISCONNECTSESSION, Ana->Handle), 1);
    EXPECT_EQ(Data().GetSessionCount(), 1);
    // Two disconnects and still no logout: the hook runs with the removal, three lines on.
    EXPECT_EQ(Logouts.load(), 0);
    EXPECT_EQ(OnHandle(*Client, REQUEST_REMOVESESSION, Ana->Handle), 1);
    EXPECT_EQ(Data().GetSessionCount(), 0);
    EXPECT_EQ(Logouts.load(), 1);
    TSessionClient Back("POS1", 1);
    EXPECT_EQ(Back.Reconnect(Data().GetMainPort(), Ana->Handle), REZEZO_REMOTECONNECT);
    EXPECT_EQ(OnHandle(*Client, REQUEST_REMOVESESSION, Ana->Handle), 0);
    EXPECT_EQ(OnHandle(*Client, REQUEST_DISCONNECTSESSION, 123456), 0);
}

// A client logs out behind a request still running and closes at once. The
// reply then meets a closed peer, whose reset reaches the server before it
// reads the queued logout: the logout must still end the session.
TEST_F(AdminServerTest, ALogoutQueuedBeforeThePeersResetStillEndsTheSession) {
    std::atomic<int> Ended{0};
    // Replaces the fixture's slow procedure by a shorter one that leaves the session alone. Its
    // counter is a local of this test, so the test must not end before the procedure has, which
    // the wait below sees to.
    Server.engine().SetServerProcedureHook(
        &Ended, [](void* Data, TDataSession*, std::string_view, const TProcedureParams&, TProcedureParams&) {
            // Long enough for the logout and the close to arrive while the request is still
            // running.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ++*static_cast<std::atomic<int>*>(Data);
        });
    auto Ana = MainClient();
    ASSERT_TRUE(Ana->Send(REQUEST_PROCEDURE, [](TRemoteItemWriter& W) {
        W.WriteText("Pocasi");
        WriteFieldValues(W, {}, {}, {});
    }));
    ASSERT_TRUE(Ana->Logout());
    Ana->Close();
    // The end of the procedure alone is not enough, as the queued logout is read after it. If the
    // reset had won, the session would be left dead: one session listed and no logout counted.
    ASSERT_TRUE(WaitFor([&] { return Ended.load() == 1 && Data().GetConnectedSessionCount() == 0; }));
    EXPECT_EQ(Data().GetSessionCount(), 0);
    EXPECT_EQ(Logouts.load(), 1);
}

// The session's own thread is still running the procedure on its engine
// session: the admin's request may only mark it.
TEST_F(AdminServerTest, ASessionInTheMiddleOfARequestEndsWhenItsRequestDoes) {
    // Runs the same scene for a removal and for a disconnect. Both are answered at once and wait
    // for the running request, and they differ in what is left after it.
    for (const std::uint16_t Code : {REQUEST_REMOVESESSION, REQUEST_DISCONNECTSESSION}) {
        SCOPED_TRACE(Code);
        // Both passes share the fixture, so the counters start again from 0.
        Slow.Ended = 0;
        Logouts = 0;
        auto Client = Admin();
        auto Ana = MainClient();
        ASSERT_TRUE(Ana->Send(REQUEST_PROCEDURE, [](TRemoteItemWriter& W) {
            W.WriteText("Pocasi");
            WriteFieldValues(W, {}, {}, {});
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the handler is asleep by now
        const auto Asked = Clock::now();
        EXPECT_EQ(OnHandle(*Client, Code, Ana->Handle), 1);
        // Shows that the administrator does not wait for the procedure. It sleeps 1000 ms and was
        // given 200 ms, so an answer within 500 ms comes at about 700 ms at the latest, which
        // leaves the next check some 300 ms to find it still running.
        EXPECT_LT(Clock::now() - Asked, std::chrono::milliseconds(500));
        EXPECT_EQ(Slow.Ended.load(), 0);
        EXPECT_EQ(Data().GetSessionCount(), 1);  // still the handler's
        TSessionClient Early("POS1", 1);
        // A removed session cannot be taken over any more, even while its last request keeps it
        // listed.
        if (Code == REQUEST_REMOVESESSION) {
            EXPECT_EQ(Early.Reconnect(Data().GetMainPort(), Ana->Handle), REZEZO_REMOTECONNECT);
        }
        EXPECT_TRUE(Ana->ClosedWithin(3000));
        // Waits for both: Ended says that the procedure is through, the connected count that the
        // session's own thread has let go of it.
        ASSERT_TRUE(WaitFor([&] { return Slow.Ended.load() == 1 && Data().GetConnectedSessionCount() == 0; }));
        TSessionClient Back("POS1", 1);
        if (Code == REQUEST_REMOVESESSION) {
            EXPECT_EQ(Data().GetSessionCount(), 0);
            EXPECT_EQ(Logouts.load(), 1);
            EXPECT_EQ(Back.Reconnect(Data().GetMainPort(), Ana->Handle), REZEZO_REMOTECONNECT);
        } else {
            // A disconnected session stays listed without a logout and can be taken up again. The
            // logout that follows ends it, so that nothing is left for the check after this block.
            EXPECT_EQ(Data().GetSessionCount(), 1);
            EXPECT_EQ(Logouts.load(), 0);
            EXPECT_EQ(Back.Reconnect(Data().GetMainPort(), Ana->Handle), 0);
            EXPECT_TRUE(Back.Logout());
            EXPECT_TRUE(WaitFor([&] { return Data().GetSessionCount() == 0; }));
        }
        // The user's connections are all free again (maximum 2).
        auto One = MainClient("POS3");
        auto Two = MainClient("POS4");
        One->Logout();
        Two->Logout();
        // The next pass expects exactly one session while its procedure runs, so the list has to
        // be empty first.
        EXPECT_TRUE(WaitFor([&] { return Data().GetSessionCount() == 0; }));
    }
}

// The application's log: the count and the records come from its hooks.
struct TKeptLog {
    std::vector<TServerLogRecord> Records;
};

void KeepCount(void* Data, std::int32_t& Count) { Count = std::int32_t(static_cast<TKeptLog*>(Data)->Records.size()); }

// Record numbers start at 1, so number 1 is Records[0]. For 0 or a number past the end the record
// stays as it was handed in.
void KeepRecord(void* Data, std::uint32_t Number, TServerLogRecord& Record) {
    const auto& Records = static_cast<TKeptLog*>(Data)->Records;
    if (Number >= 1 && Number <= Records.size()) Record = Records[Number - 1];
}

TEST_F(AdminServerTest, LogRecordsComeAsTheApplicationKeepsThem) {
    auto Client = Admin();
    TKeptLog Kept;
    // A copy taken once, so entries logged later do not shift the count or the numbers. The
    // login's entry is in it for certain, because the server logs a login before it replies to it.
    Kept.Records = Server.log().Records();
    std::uint32_t Login = 0;
    // Does not stop at the first match, so the last admin login counts. Numbers are the index plus
    // 1, which leaves 0 free to mean that none was found.
    for (std::size_t i = 0; i < Kept.Records.size(); ++i)
        if (korvex::testing::LogRecordText(Kept.Records[i], server::LogMessageOffset) == "Admin login")
            Login = std::uint32_t(i + 1);
    ASSERT_NE(Login, 0u);
    Server.engine().SetServerLogCountHook(&Kept, KeepCount);
    Server.engine().SetServerLogRecordHook(&Kept, KeepRecord);
    EXPECT_EQ(U32(*Client, REQUEST_GETLOGCOUNT), Kept.Records.size());
    const auto Record = [&](std::uint32_t Number) {
        EXPECT_EQ(Client->Ask(REQUEST_GETLOGRECORD, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Number); }),
                  0);
        // The view points into the client's received items, so the bytes are copied out before the
        // next request replaces them.
        std::span<const std::uint8_t> Bytes;
        EXPECT_TRUE(Client->Items.TryReadItemView(Bytes));
        return std::vector<std::uint8_t>(Bytes.begin(), Bytes.end());
    };
    const auto& Expected = Kept.Records[Login - 1].Bytes;
    EXPECT_EQ(Record(Login), std::vector<std::uint8_t>(Expected.begin(), Expected.end()));
    // Past the end the hook leaves the record alone, and the client gets the zeros the server
    // started with, in the full length of a record.
    EXPECT_EQ(Record(100000), std::vector<std::uint8_t>(Expected.size(), 0));
    // Kept is a local of this test and TearDown does not clear these two hooks, so they must go
    // before it does.
    Server.engine().SetServerLogCountHook(nullptr, nullptr);
    Server.engine().SetServerLogRecordHook(nullptr, nullptr);
}

}  // namespace
