// Server sessions over loopback, in-process: the server's own connection
// threads against raw clients that speak the session handshake, with the
// engine's server events recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/request_codes.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/server_log_record.h"
#include "engine/server/server_thread.h"
#include "engine/server/testing/configure_at_once.h"
#include "engine/server/testing/session_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::CapturedServerLog;
using korvex::testing::LogRecordText;
using korvex::testing::ServerEngine;
using Clock = std::chrono::steady_clock;

// Polls because the server's threads act some time after the client sees a reply or a close. Done
// is tested before the deadline, so it runs at least once, and false is returned only after a
// failed test past the deadline.
bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 5000) {
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (Clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The engine's server events, as the application would see them.
class RecordedEvents {
public:
    void Add(std::string Event) {
        // Events arrive on connection threads while the test thread reads them, so the list is
        // locked throughout.
        std::lock_guard<std::mutex> Guard(Lock);
        List.push_back(std::move(Event));
    }
    std::vector<std::string> Snapshot() {
        std::lock_guard<std::mutex> Guard(Lock);
        return List;
    }
    // Lets a test look at later events alone. Wait for the earlier ones first, or a late one lands
    // in the emptied list.
    void Clear() {
        std::lock_guard<std::mutex> Guard(Lock);
        List.clear();
    }

private:
    std::mutex Lock;
    std::vector<std::string> List;
};

void OnConnect(void* Data, bool, std::string_view Address, std::uint32_t& UserData) {
    static_cast<RecordedEvents*>(Data)->Add("connect " + std::string(Address));
    // A recognisable value: the session stores it and hands it to the later events, so their
    // recorded texts must carry 77 as well.
    UserData = 77;
}
void OnReconnect(void* Data, bool, std::string_view Address, std::uint32_t UserData) {
    static_cast<RecordedEvents*>(Data)->Add("reconnect " + std::string(Address) + " " + std::to_string(UserData));
}
void OnLogin(void* Data, std::string_view User, std::uint32_t UserData) {
    static_cast<RecordedEvents*>(Data)->Add("login " + std::string(User) + " " + std::to_string(UserData));
}
void OnLogout(void* Data, std::uint32_t& UserData) {
    static_cast<RecordedEvents*>(Data)->Add("logout " + std::to_string(UserData));
}
void OnDisconnect(void* Data, std::uint32_t UserData, std::string_view Address) {
    static_cast<RecordedEvents*>(Data)->Add("disconnect " + std::to_string(UserData) + " " + std::string(Address));
}

using Strings = std::vector<std::string>;

// A server with its real connection threads on the main port, two users and recorded events. Tests
// drive it with TSessionClient and then compare reply codes, session counts, events and log
// entries.
class SessionServerTest : public ::testing::Test {
protected:
    // Connections time out after 5 seconds. The third argument selects the server's own threads
    // instead of test dispatch threads.
    explicit SessionServerTest(std::uint16_t MaxConnections = 16, bool EncryptedOnly = false)
        : Server(5, MaxConnections, true, EncryptedOnly) {}

    void SetUp() override {
        TDataEngine& E = Server.engine();
        // The hooks and users are in place before the listeners start, so the first client already
        // finds them.
        E.SetServerConnectHook(&Events, OnConnect);
        E.SetServerReconnectHook(&Events, OnReconnect);
        E.SetServerLoginHook(&Events, OnLogin);
        E.SetServerLogoutHook(&Events, OnLogout);
        E.SetServerDisconnectHook(&Events, OnDisconnect);
        ConfigureAtOnce(Config(), "quorndapelt", [](TConfiguration& C) {
            // ana may hold 100 connections, so her own limit stays out of the way; bor may hold
            // one, which lets a second login show the per-user limit.
            ASSERT_TRUE(C.AddUser("ana", "pa", 100, false, ""));
            ASSERT_TRUE(C.AddUser("bor", "pb", 1, false, ""));
        });
        Server.StartListeners();
    }
    void TearDown() override {
        // The engine still runs at this point, since the fixture's members are destroyed after
        // TearDown.
        Server.engine().SetServerConnectHook(nullptr, nullptr);
        Server.engine().SetServerReconnectHook(nullptr, nullptr);
        Server.engine().SetServerLoginHook(nullptr, nullptr);
        Server.engine().SetServerLogoutHook(nullptr, nullptr);
        Server.engine().SetServerDisconnectHook(nullptr, nullptr);
    }
    server::TDataServer& Data() { return Server.server(); }
    TConfiguration& Config() { return Data().Configuration(); }
    std::uint16_t Port() { return Data().GetMainPort(); }
    // SetSettings takes the whole structure, so the change is made on a copy of the current one;
    // the timeout and temporary directory set by ServerEngine stay as they are.
    void ChangeSettings(const std::function<void(TConfigSettings&)>& Change) {
        TConfigSettings Settings;
        Config().GetSettings(Settings);
        Change(Settings);
        Config().SetSettings(Settings);
    }
    // Both counts reach the values within a few seconds.
    void ExpectCounts(std::int32_t Sessions, std::int32_t Connected) {
        // The first count includes dead sessions, the second only those with a connection, so (1,
        // 0) means one dead session. Both are polled because a server thread changes them after
        // the client's close.
        EXPECT_TRUE(WaitUntil([&] {
            return Data().GetSessionCount() == Sessions && Data().GetConnectedSessionCount() == Connected;
        })) << Data().GetSessionCount() << " sessions, " << Data().GetConnectedSessionCount() << " connected, not "
            << Sessions << " and " << Connected;
    }
    void LoggedIn(TSessionClient& Client, const std::string& User = "ana", const std::string& Password = "pa") {
        ASSERT_EQ(Client.Open(Port()), 0);
        ASSERT_EQ(Client.Login(User, Password), 0);
    }
    // The log entries with Text, as (category, user) pairs.
    std::vector<std::pair<int, std::string>> Entries(const std::string& Text) {
        // The text must match in full: "Login" does not find "Login denied". That differs from
        // CapturedServerLog::Count, which goes by prefix.
        std::vector<std::pair<int, std::string>> Found;
        for (const auto& Record : Server.log().Records())
            if (LogRecordText(Record, server::LogMessageOffset) == Text)
                Found.emplace_back(Record.Bytes[server::LogCategoryOffset],
                                   LogRecordText(Record, server::LogUserNameOffset));
        return Found;
    }

    // Outlives the server: a connection thread may still be running an
    // event whose hook it loaded before TearDown cleared them.
    RecordedEvents Events;
    ServerEngine Server;
};

// ---- Connect ----

TEST_F(SessionServerTest, OnlyVersionsFourAreAcceptedAndARefusalClosesWithoutItems) {
    // The rows sit on both edges of the accepted range, 40000 to 49999. The negated value wraps to
    // a huge unsigned number and must not pass for 40000.
    const struct {
        std::uint64_t Version;
        int Code;
    } Cases[] = {{39999, REZEZO_REMOTEVERSION}, {50000, REZEZO_REMOTEVERSION}, {40000, 0}, {49999, 0},
                 {std::uint64_t(-40000), REZEZO_REMOTEVERSION}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Version);
        TSessionClient Client;
        ASSERT_EQ(Client.Open(Port(), Case.Version), Case.Code);
        if (Case.Code != 0) {
            // A refusal carries its code and nothing else, and the server then closes the
            // connection.
            EXPECT_EQ(Client.Items.ItemsLeft(), 0u);
            EXPECT_TRUE(Client.ClosedWithin(2000));
        }
    }
    // Three of the five rows are refused, and each leaves one entry.
    EXPECT_EQ(Entries("Connection rejected, incorrect client version").size(), 3u);
    EXPECT_EQ(Entries("Connection rejected, incorrect client version")[0].first, lcConnectRejected);
}

TEST_F(SessionServerTest, TheConnectReplyCarriesTheExtraValueFrom42300On) {
    // The two versions lie on either side of the boundary, so only the second reply may hold the
    // extra item.
    for (const std::uint64_t Version : {42299u, 42300u}) {
        SCOPED_TRACE(Version);
        TSessionClient Client;
        ASSERT_EQ(Client.Open(Port(), Version), 0);
        EXPECT_NE(Client.Handle, 0u);
        // The items are read in the order they were sent: the server's version, the extra number
        // where there is one, then the text. No item left over shows that nothing else was added.
        EXPECT_EQ(Client.Items.ReadInteger<std::uint64_t>(), 42600u);
        if (Version >= 42300) {
            EXPECT_EQ(Client.Items.ReadInteger<std::uint32_t>(), 3u);
        }
        EXPECT_EQ(Client.Items.ReadText(), "REZEZOVCLSTD");
        EXPECT_EQ(Client.Items.ItemsLeft(), 0u);
    }
    const auto Accepted = Entries("Connection accepted");
    // Fatal on a wrong size, because the next line indexes the list.
    ASSERT_EQ(Accepted.size(), 2u);
    EXPECT_EQ(Accepted[0].first, lcConnect);
}

class EncryptedOnlyServerTest : public SessionServerTest {
protected:
    EncryptedOnlyServerTest() : SessionServerTest(16, true) {}
};

TEST_F(EncryptedOnlyServerTest, EncryptionIsCheckedBeforeTheAddress) {
    // The plain client now breaks both rules, so the code it gets tells which check ran first.
    ChangeSettings([](TConfigSettings& S) { S.BlockedAddresses = {"127.0.0.1"}; });
    TSessionClient Plain;
    EXPECT_EQ(Plain.Open(Port(), 42600, false), REZEZO_REMOTEENCRYPTREQ);
    EXPECT_TRUE(Plain.ClosedWithin(2000));
    TSessionClient Encrypted;
    EXPECT_EQ(Encrypted.Open(Port(), 42600, true), REZEZO_REMOTEADDRESSBLOCK);
    // One entry, from the encrypted client: the plain one was turned away before its address was
    // looked at.
    ASSERT_EQ(Entries("Connection rejected, address is blocked").size(), 1u);
    EXPECT_EQ(Entries("Connection rejected, address is blocked")[0].first, lcAddressBlocked);
    // Neither refusal may leave a session behind.
    ExpectCounts(0, 0);
}

TEST_F(EncryptedOnlyServerTest, AnEncryptedSessionTalksEncipheredAfterTheHandshake) {
    TSessionClient Client;
    ASSERT_EQ(Client.Open(Port(), 42600, true), 0);
    // The handshake itself goes without this cipher, so it is switched on only after Open has
    // succeeded.
    Client.UseCipher("quorndapelt");
    EXPECT_EQ(Client.Login("ana", "pa"), 0);
    EXPECT_EQ(Client.Login("ana", "pa"), REZEZO_REMOTEINVREQUEST);  // already logged in
}

TEST_F(SessionServerTest, TheConnectionMaximumCountsAttachedSessions) {
    ChangeSettings([](TConfigSettings& S) { S.MaxConnections = 2; });
    TSessionClient First, Second, Third, Fourth;
    LoggedIn(First);
    // Second does not log in and still takes a place: the limit counts connections, not logins.
    ASSERT_EQ(Second.Open(Port()), 0);
    EXPECT_EQ(Third.Open(Port()), REZEZO_REMOTEMAXCONNECT);
    EXPECT_TRUE(Third.ClosedWithin(2000));
    ASSERT_TRUE(First.Logout());
    EXPECT_TRUE(First.ClosedWithin(2000));
    // The freed place is waited for; otherwise Fourth could arrive while First's session still
    // counts.
    ExpectCounts(1, 1);
    EXPECT_EQ(Fourth.Open(Port()), 0);
}

TEST_F(SessionServerTest, ASecondHandshakeOnOneConnectionChangesNothing) {
    TSessionClient Client;
    LoggedIn(Client);
    const std::uint32_t Handle = Client.Handle;
    // Both handshake requests get the same refusal, and neither may create a second session or
    // detach the first.
    EXPECT_EQ(Client.SendConnect(), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Client.SendReconnect(Handle), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Data().GetSessionCount(), 1);
    EXPECT_EQ(Data().GetConnectedSessionCount(), 1);
    // The connection and its session go on.
    ASSERT_TRUE(Client.Send(REQUEST_PING));
    // A ping is not answered, so silence is the expected result here; an error reply would break
    // it.
    EXPECT_TRUE(Client.SilentFor(200));
    // Refused because ana is still logged in, which shows that the session kept its state.
    EXPECT_EQ(Client.Login("ana", "pa"), REZEZO_REMOTEINVREQUEST);
}

// ---- Login ----

TEST_F(SessionServerTest, LoginRefusalsComeInTheirOrderAndLeaveTheConnectionOpen) {
    TSessionClient Client;
    ASSERT_EQ(Client.Open(Port()), 0);
    // Changed after the connection was opened: the setting is looked at when a login arrives, so
    // an open connection is affected too.
    ChangeSettings([](TConfigSettings& S) { S.DenyLogins = true; });
    // The password is right, so this code can come only from the denial.
    EXPECT_EQ(Client.Login("ana", "pa"), REZEZO_REMOTENOLOGIN);
    ChangeSettings([](TConfigSettings& S) { S.DenyLogins = false; });
    EXPECT_EQ(Client.Login("ana", "wrong"), REZEZO_REMOTEINVLOGIN);
    EXPECT_EQ(Client.Items.ItemsLeft(), 0u);
    EXPECT_EQ(Client.Login("ana", "pa"), 0);
    // One entry per attempt, each under its own category and with the user's name, even where the
    // login failed.
    EXPECT_EQ(Entries("Login denied"), (std::vector<std::pair<int, std::string>>{{lcLoginDenied, "ana"}}));
    EXPECT_EQ(Entries("Invalid login"), (std::vector<std::pair<int, std::string>>{{lcInvalidLogin, "ana"}}));
    EXPECT_EQ(Entries("Login"), (std::vector<std::pair<int, std::string>>{{lcLogin, "ana"}}));
}

// The waits a refused login's reply is held for, as the server works
// them out, one refusal after another.
TEST(RefusedLoginWaits, DoubleUpToTheMostCountedPerConnectionAndPerAddress) {
    // No listener is started: the waits are computed by direct calls, so the test does not have to
    // sit through them.
    ServerEngine Server;
    server::TDataServer& Data = Server.server();
    Data.SetLoginDelays(50, 2000);
    struct TStep {
        const char* Address;
        std::uint32_t ConnectionRefusals;  // 0: a login that passes
        std::uint32_t WaitMs;
    };
    // A wait is 50 ms doubled for each refusal after the first, up to 2000, by the larger of the
    // connection's count and the address's. Step 2 has connection count 1, but it is the address's
    // third refusal: 50 * 4 = 200. The address gains one per call: after the login that clears it,
    // the row with count 4 waits 400, and the next, the address's third, waits 200.
    const std::vector<TStep> Steps = {
        {"10.0.0.1", 1, 50},     {"10.0.0.1", 2, 100},  {"10.0.0.1", 1, 200},  // a new connection goes on
        {"10.0.0.2", 1, 50},     {"10.0.0.2", 7, 2000},                         // the connection's count holds
        {"10.0.0.1", 0, 0},      {"10.0.0.1", 1, 50},   {"10.0.0.1", 4, 400},  // a login forgives the address
        {"10.0.0.1", 1, 200},    {"10.0.0.1", 1, 400},  {"10.0.0.1", 1, 800},  {"10.0.0.1", 1, 1600},
        {"10.0.0.1", 1, 2000},   {"10.0.0.1", 9, 2000},
    };
    // The steps share the server's counts, so their order is part of the test.
    for (std::size_t I = 0; I < Steps.size(); ++I) {
        const TStep& Step = Steps[I];
        if (Step.ConnectionRefusals == 0)
            Data.NoteLogin(Step.Address);
        else
            EXPECT_EQ(Data.NoteRefusedLogin(Step.Address, Step.ConnectionRefusals), Step.WaitMs) << "step " << I;
    }
    // Twenty wrong passwords on one connection: over 10 s in all.
    std::uint64_t Total = 0;
    // Six waits double from 50 to 1600 and come to 3150 ms; the seventh would be 3200 and is cut
    // to 2000, as are the rest. The sum is 3150 + 28000 = 31150 ms.
    for (std::uint32_t N = 1; N <= 20; ++N) Total += Data.NoteRefusedLogin("10.0.0.3", N);
    EXPECT_EQ(Total, 50u + 100 + 200 + 400 + 800 + 1600 + 14 * 2000);
    // A flood of addresses does not grow the table without end: past its
    // size every count starts over.
    for (std::size_t I = 0; I < server::TDataServer::RefusedAddressesMax; ++I)
        Data.NoteRefusedLogin("10.1." + std::to_string(I / 256) + "." + std::to_string(I % 256), 1);
    // This address had twenty refusals and would wait 2000 ms; the first wait again shows that its
    // count was dropped.
    EXPECT_EQ(Data.NoteRefusedLogin("10.0.0.3", 1), 50u);
}

TEST_F(SessionServerTest, ARefusedLoginWaitsOnItsConnectionAloneWhichStaysOpen) {
    // Five refusals wait 40, 80, 160, 160 and 160 ms, 600 in all. Only this lower bound is tested,
    // since a busy machine may take longer.
    Data().SetLoginDelays(40, 160);
    TSessionClient Client;
    ASSERT_EQ(Client.Open(Port()), 0);
    const auto Start = Clock::now();
    for (int I = 0; I < 5; ++I) EXPECT_EQ(Client.Login("ana", "wrong"), REZEZO_REMOTEINVLOGIN);
    EXPECT_GE(Clock::now() - Start, std::chrono::milliseconds(40 + 80 + 160 * 3));
    EXPECT_EQ(Entries("Invalid login").size(), 5u);
    // The earlier refusals neither closed the connection nor bar a correct login on it.
    EXPECT_EQ(Client.Login("ana", "pa"), 0);

    // A guess held for long: another client's login is answered meanwhile,
    // and the server's stop ends the wait.
    Data().SetLoginDelays(60000, 60000);
    TSessionClient Guessing;
    ASSERT_EQ(Guessing.Open(Port()), 0);
    // Sent without waiting for the reply: it is held for a minute, and Login would block the test
    // that long.
    ASSERT_TRUE(Guessing.Send(REQUEST_LOGIN, [&](TRemoteItemWriter& W) { WriteLogin(W, "bor", "x", Guessing.LoginKey()); }));
    // The sixth entry, after the five above, shows that the server has refused this login and now
    // holds the reply.
    ASSERT_TRUE(WaitUntil([&] { return Entries("Invalid login").size() == 6u; }));
    TSessionClient Other;
    ASSERT_EQ(Other.Open(Port()), 0);
    // bor has a single connection to give, so this also shows that the refused guess did not take
    // it.
    EXPECT_EQ(Other.Login("bor", "pb"), 0);
    // A wait of 0 only looks: the held reply has not been sent by the time Other is logged in.
    EXPECT_FALSE(Guessing.Socket.WaitForData(0));
}

TEST_F(SessionServerTest, AUserAtItsMaximumIsRefusedUntilAnotherConnectionEnds) {
    TSessionClient First, Second, Third;
    LoggedIn(First, "bor", "pb");
    ASSERT_EQ(Second.Open(Port()), 0);
    // The password is right. The code is the same as for the server's own maximum, so the log text
    // tells the two limits apart.
    EXPECT_EQ(Second.Login("bor", "pb"), REZEZO_REMOTEMAXCONNECT);
    EXPECT_EQ(Entries("Connection rejected, max user connections reached").size(), 1u);
    First.Close();
    ExpectCounts(2, 1);  // First's session is dead now, and holds no connection of bor
    // Sent on the connection that was refused before, which therefore stayed open.
    EXPECT_EQ(Second.Login("bor", "pb"), 0);
}

TEST_F(SessionServerTest, MalformedLoginBlocksAre11287AndTheConnectionStaysOpen) {
    TSessionClient Client;
    ASSERT_EQ(Client.Open(Port()), 0);
    // Each row breaks one rule of the login block, which is a four-byte size followed by that many
    // enciphered bytes, and all must end in the same refusal.
    const std::vector<std::uint8_t> Block(16, 0);
    const std::vector<std::function<void(TRemoteItemWriter&)>> Rows = {
        [&](TRemoteItemWriter& W) {  // size item of 2 bytes
            W.WriteInteger<std::uint16_t>(16);
            W.WriteItem(Block.data(), 16);
        },
        [&](TRemoteItemWriter& W) {  // size unequal to the block
            W.WriteInteger<std::uint32_t>(8);
            W.WriteItem(Block.data(), 16);
        },
        [&](TRemoteItemWriter& W) {  // not a multiple of 8
            W.WriteInteger<std::uint32_t>(12);
            W.WriteItem(Block.data(), 12);
        },
        [&](TRemoteItemWriter& W) {  // above 512
            // 520 is a multiple of 8 and agrees with its size item, so only the upper limit can
            // refuse it.
            const std::vector<std::uint8_t> Large(520, 0);
            W.WriteInteger<std::uint32_t>(520);
            W.WriteItem(Large.data(), 520);
        },
        [&](TRemoteItemWriter& W) {  // a user length byte past the block
            std::vector<std::uint8_t> Bad(8, 0);
            // The block is enciphered with the right key so that it deciphers back to this length
            // byte; 200 then points far past the 8 bytes there are.
            Bad[0] = 200;
            Server.engine().EncryptBuffer(Client.LoginKey(), Bad.data(), 8);
            W.WriteInteger<std::uint32_t>(8);
            W.WriteItem(Bad.data(), 8);
        },
        [&](TRemoteItemWriter&) {},  // no items at all
    };
    for (std::size_t Row = 0; Row < Rows.size(); ++Row) {
        SCOPED_TRACE(Row);
        // The rows go over one connection, so each also proves that the one before left it usable.
        ASSERT_TRUE(Client.Send(REQUEST_LOGIN, Rows[Row]));
        ASSERT_TRUE(Client.Receive());
        // The same code as for a wrong password: the reply does not tell what was wrong with the
        // block.
        EXPECT_EQ(Client.Header.Code, REZEZO_REMOTEINVLOGIN);
    }
    EXPECT_EQ(Client.Login("ana", "pa"), 0);
}

TEST_F(SessionServerTest, RequestsBeforeTheirStepAreInvalidAndOpenNothing) {
    TSessionClient Client;
    // Connect opens the socket without a handshake, so this login comes one step too early.
    ASSERT_TRUE(Client.Connect(Port()));
    EXPECT_EQ(Client.Login("ana", "pa"), REZEZO_REMOTEINVREQUEST);
    ASSERT_EQ(Client.SendConnect(), 0);
    // After the handshake and before a login, opening a directory is still too early.
    ASSERT_TRUE(Client.Send(REQUEST_OPENDATADIR, [](TRemoteItemWriter& W) {
        WriteOpenDirectory(W, {"Memory", false}, 42600);
    }));
    ASSERT_TRUE(Client.Receive());
    EXPECT_EQ(Client.Header.Code, REZEZO_REMOTEINVREQUEST);
    // The engine session exists from the handshake on, so its directory list can be inspected to
    // see that the refused request opened nothing.
    const TDataSession* Engine = Data().FindEngineSession(Client.Handle);
    ASSERT_NE(Engine, nullptr);
    EXPECT_TRUE(Engine->Directories().empty());
    // Logged in: codes outside the table, and 780 outside a callback, stay invalid.
    ASSERT_EQ(Client.Login("ana", "pa"), 0);
    for (const std::uint16_t Code : {std::uint16_t(770), std::uint16_t(1171), std::uint16_t(1181),
                                     std::uint16_t(850), std::uint16_t(780), std::uint16_t(5)}) {
        SCOPED_TRACE(Code);
        ASSERT_TRUE(Client.Send(Code));
        ASSERT_TRUE(Client.Receive());
        EXPECT_EQ(Client.Header.Code, REZEZO_REMOTEINVREQUEST);
    }
    // The login names the engine session after the user and the handle, so two sessions of one
    // user differ.
    EXPECT_EQ(Engine->SessionName, "ana_" + std::to_string(Client.Handle));
    EXPECT_EQ(Engine->CurrentUserName, "ana");
}

// ---- Lifecycle ----

TEST_F(SessionServerTest, ADropBeforeLoginLeavesNothingAndRaisesConnectThenLogout) {
    TSessionClient Client;
    ASSERT_EQ(Client.Open(Port()), 0);
    ExpectCounts(1, 1);
    // Without a login there is nothing to come back to, so the session is removed at once instead
    // of staying as a dead one.
    Client.Close();
    ExpectCounts(0, 0);
    // DetachThread raises the logout event for a session that is not logged in; a disconnect event
    // would belong to a logged-in one.
    EXPECT_EQ(Events.Snapshot(), (Strings{"connect 127.0.0.1", "logout 77"}));
    // Waited for on its own, because the entry need not be written by the time the counts have
    // changed.
    EXPECT_TRUE(WaitUntil([&] { return Entries("Connection closed").size() == 1; }));
    EXPECT_EQ(Entries("Connection closed")[0].first, lcDisconnect);
}

TEST_F(SessionServerTest, ADroppedLoginIsADeadSessionThatAReconnectTakesBack) {
    TSessionClient Client;
    LoggedIn(Client);
    const std::uint32_t Handle = Client.Handle;
    // Kept to compare with the engine session found after the reconnect.
    TDataSession* Engine = Data().FindEngineSession(Handle);
    // The connection is reset instead of closed in order, and the session must survive that too.
    Client.DropWithReset();
    ExpectCounts(1, 0);
    // A logged-in session raises disconnect, not logout: the application may still see it again.
    EXPECT_EQ(Events.Snapshot(), (Strings{"connect 127.0.0.1", "login ana 77", "disconnect 77 127.0.0.1"}));
    Events.Clear();

    TSessionClient Again;  // same client name and thread id
    EXPECT_EQ(Again.Reconnect(Port(), Handle), 0);
    ExpectCounts(1, 1);
    // The same object, so whatever was open in it is still there.
    EXPECT_EQ(Data().FindEngineSession(Handle), Engine);
    // No second connect event; the value 77 from the first connect was kept with the session.
    EXPECT_EQ(Events.Snapshot(), (Strings{"reconnect 127.0.0.1 77"}));
    EXPECT_EQ(Entries("Re-connection accepted").size(), 1u);
    // Logged in still: a second login is refused, logout ends it.
    EXPECT_EQ(Again.Login("ana", "pa"), REZEZO_REMOTEINVREQUEST);
    ASSERT_TRUE(Again.Logout());
    EXPECT_TRUE(Again.ClosedWithin(2000));
    ExpectCounts(0, 0);
    EXPECT_EQ(Entries("Logout").size(), 1u);
    // The user's connections are all back.
    TSessionClient Bor1;
    // bor's one connection is free, so this login passes.
    LoggedIn(Bor1, "bor", "pb");
}

TEST_F(SessionServerTest, AReconnectFromAnotherProcessOrAfterLogoutIsNotFound) {
    // A reconnect must match the client name and thread id as well as the handle, so this client
    // states both.
    TSessionClient Client("POS14242", 1);
    LoggedIn(Client);
    const std::uint32_t Handle = Client.Handle;
    Client.Close();
    ExpectCounts(1, 0);
    // Each row changes one of the two values and keeps the other, so each is seen to count by
    // itself.
    for (const auto& [Name, Thread] : {std::pair<std::string, std::uint32_t>{"POS14243", 1}, {"POS14242", 2}}) {
        SCOPED_TRACE(Name + " " + std::to_string(Thread));
        TSessionClient Other(Name, Thread);
        EXPECT_EQ(Other.Reconnect(Port(), Handle), REZEZO_REMOTECONNECT);
        EXPECT_TRUE(Other.ClosedWithin(2000));
    }
    const auto NotFound = Entries("Re-connection rejected, session not found");
    ASSERT_EQ(NotFound.size(), 2u);
    EXPECT_EQ(NotFound[0].first, lcSessionNotFound);
    // The name compares without case.
    TSessionClient Same("pos14242", 1);
    // The two failed attempts left the dead session in place for its rightful client.
    ASSERT_EQ(Same.Reconnect(Port(), Handle), 0);
    ASSERT_TRUE(Same.Logout());
    ExpectCounts(0, 0);
    TSessionClient Late;
    // Logout ended the session for good, so its handle finds nothing.
    EXPECT_EQ(Late.Reconnect(Port(), Handle), REZEZO_REMOTECONNECT);
}

TEST_F(SessionServerTest, AReconnectWhileTheOldConnectionLivesClosesIt) {
    TSessionClient Old;
    LoggedIn(Old);
    TSessionClient New;
    // Under a second shows that the server closes the old connection itself and does not wait for
    // its 5-second timeout.
    const auto Start = Clock::now();
    EXPECT_EQ(New.Reconnect(Port(), Old.Handle), 0);
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(1));
    EXPECT_TRUE(Old.ClosedWithin(2000));
    ExpectCounts(1, 1);
    // The old connection's disconnect comes before the reconnect, so the application does not see
    // one session attached twice.
    EXPECT_EQ(Events.Snapshot(),
              (Strings{"connect 127.0.0.1", "login ana 77", "disconnect 77 127.0.0.1", "reconnect 127.0.0.1 77"}));
}

TEST_F(SessionServerTest, AReconnectOverTheUsersMaximumIsRefusedAndLeavesADeadSession) {
    TSessionClient First;
    LoggedIn(First, "bor", "pb");
    const std::uint32_t Handle = First.Handle;
    First.Close();
    ExpectCounts(1, 0);
    // While First's session is dead it holds no connection of bor, so a client under another name
    // can take the only one.
    TSessionClient Other("OTHER1", 9);
    LoggedIn(Other, "bor", "pb");
    TSessionClient Again;
    EXPECT_EQ(Again.Reconnect(Port(), Handle), REZEZO_REMOTEMAXCONNECT);
    EXPECT_TRUE(Again.ClosedWithin(2000));
    // First's session is dead again, not removed, beside Other's live one.
    ExpectCounts(2, 1);
    // Closing the refused connection gave back nothing it had not taken:
    // Other still holds bor's one connection.
    TSessionClient Probe("PROBE1", 5);
    ASSERT_EQ(Probe.Open(Port()), 0);
    // Had the refused reconnect lowered bor's count, this login would pass.
    EXPECT_EQ(Probe.Login("bor", "pb"), REZEZO_REMOTEMAXCONNECT);
    // A refused login keeps its connection and session: the probe's goes
    // with its close, not with the idle time-out.
    Probe.Close();
    ASSERT_TRUE(Other.Logout());
    ExpectCounts(1, 0);
    TSessionClient Third("THIRD1", 3);
    // Third passes only if the count went back to 0, and Fourth is refused below only if it is 1
    // again. Together they show that the count did not drift either way.
    LoggedIn(Third, "bor", "pb");
    TSessionClient Fourth("FOURTH1", 4);
    ASSERT_EQ(Fourth.Open(Port()), 0);
    EXPECT_EQ(Fourth.Login("bor", "pb"), REZEZO_REMOTEMAXCONNECT);
}

// ---- The dead-session sweep ----

class SweepTest : public SessionServerTest {
protected:
    // The limit is above the 70 clients used below: a dropped client may count as connected for a
    // moment while the next one arrives.
    SweepTest() : SessionServerTest(100) {}
    // Count clients log in, each with its own client name, and drop.
    std::vector<std::uint32_t> DeadSessions(int Count) {
        std::vector<std::uint32_t> Handles;
        for (int I = 0; I < Count; ++I) {
            // The client lives for one pass of the loop, so its connection drops at the end of it.
            // The distinct names let a test reconnect to a chosen session later.
            TSessionClient Client("SWEEP" + std::to_string(I), 1);
            EXPECT_EQ(Client.Open(Port()), 0);
            EXPECT_EQ(Client.Login("ana", "pa"), 0);
            Handles.push_back(Client.Handle);
        }
        // The handles are returned only once the server has seen the last drop; a sweep before
        // that would find fewer dead sessions.
        ExpectCounts(Count, 0);
        return Handles;
    }
};

TEST_F(SweepTest, BeyondTheMaximumTheNewestDeadSessionsGo) {
    ChangeSettings([](TConfigSettings& S) {
        // 70 dead sessions against a maximum of 64 leave six to remove. An expiration of 0 keeps
        // age from removing any, so the maximum alone decides.
        S.MaxDeadSessions = 64;
        S.DeadSessionExpiration = 0;
    });
    const auto Handles = DeadSessions(70);
    Data().RemoveDeadSessions();
    EXPECT_EQ(Data().GetSessionCount(), 64);
    for (int I = 0; I < 70; ++I)
        EXPECT_EQ(Data().FindEngineSession(Handles[std::size_t(I)]) != nullptr, I < 64) << I;
    const auto Removed = Entries("Dead session removed");
    ASSERT_EQ(Removed.size(), 6u);
    // The entry names the user of the removed session.
    EXPECT_EQ(Removed[0], (std::pair<int, std::string>{lcDeadSession, "ana"}));
    TSessionClient Gone("SWEEP69", 1);
    // Name and thread id are right for both clients, so the difference lies in whether their
    // sessions were kept.
    EXPECT_EQ(Gone.Reconnect(Port(), Handles[69]), REZEZO_REMOTECONNECT);
    TSessionClient Kept("SWEEP3", 1);
    EXPECT_EQ(Kept.Reconnect(Port(), Handles[3]), 0);
}

TEST_F(SweepTest, MaximumZeroRemovesEveryDeadSessionButNoAttachedOne) {
    ChangeSettings([](TConfigSettings& S) { S.MaxDeadSessions = 0; });
    DeadSessions(3);
    TSessionClient Alive;
    LoggedIn(Alive);
    // Clears the connects, logins and disconnects of the setup, leaving only what the sweep
    // raises.
    Events.Clear();
    Data().RemoveDeadSessions();
    EXPECT_EQ(Data().GetSessionCount(), 1);
    EXPECT_EQ(Data().GetConnectedSessionCount(), 1);
    EXPECT_EQ(Entries("Dead session removed").size(), 3u);
    // The sweep raises logout alone, because the disconnect event came when each connection
    // dropped. The attached session raises nothing.
    EXPECT_EQ(Events.Snapshot(), (Strings{"logout 77", "logout 77", "logout 77"}));
}

TEST_F(SweepTest, ExpiredSessionsGoAtTheTimersSweep) {
    ChangeSettings([](TConfigSettings& S) { S.DeadSessionExpiration = 2; });
    // The timer sweeps every second, so a session that expires after two should be gone well
    // within the 6 seconds allowed below.
    Data().SetDeadSessionInterval(1);
    DeadSessions(1);
    const auto Dropped = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return Data().GetSessionCount() == 0; }, 6000));
    // Dropped is read slightly after the real drop, since ExpectCounts polls first; the bound is
    // therefore 1900 ms and not 2000.
    EXPECT_GE(Clock::now() - Dropped, std::chrono::milliseconds(1900));
    EXPECT_EQ(Entries("Dead session removed").size(), 1u);
}

TEST_F(SweepTest, AZeroIntervalIsASecond) {
    // Intervals are given in seconds and kept in milliseconds, so 30 gives 30000; 0 is raised to 1
    // second.
    Data().SetDeadSessionInterval(0);
    EXPECT_EQ(Data().DeadSessionIntervalMs(), 1000u);
    Data().SetDeadSessionInterval(30);
    EXPECT_EQ(Data().DeadSessionIntervalMs(), 30000u);
}

// ---- Handles of other sessions ----

TEST_F(SessionServerTest, AHandleOfAnotherSessionIsRefusedLikeAnUnknownOne) {
    korvex::testing::TempDir Folder;
    // The threads have no client and are not started; they serve only as owners, so CreateSession
    // can attach a session to each.
    TServerThread Mine(Data(), std::make_unique<korvex::os::TDataSocket>());
    TServerThread Theirs(Data(), std::make_unique<korvex::os::TDataSocket>());
    Mine.ClientName = "MINE1";
    Theirs.ClientName = "THEIRS1";
    const std::uint32_t MineHandle = Data().CreateSession(Mine);
    Data().CreateSession(Theirs);
    TDataSession* Engine = Data().FindEngineSession(MineHandle);
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Local";
    Options.Directory = Folder.path().string();
    TDataDirectory* Directory = Engine->OpenDataDirectory(Options);
    ASSERT_NE(Directory, nullptr);
    EXPECT_EQ(Mine.FindSessionObject<TDataDirectory>(Directory->Handle()), Directory);
    // Turns a call into the code of the engine error it throws, or 0 when it returns, so refusals
    // can be compared like values.
    const auto Refused = [](const std::function<void()>& Call) {
        try {
            Call();
        } catch (const EREZEZOEngineError& Error) {
            return Error.ErrorCode;
        }
        return TErrorCode(0);
    };
    // The directory exists but belongs to Mine's session, so Theirs must not reach it.
    EXPECT_EQ(Refused([&] { Theirs.FindSessionObject<TDataDirectory>(Directory->Handle()); }),
              REZEZO_REMOTEINVREQUEST);
    // A handle of the thread's own, but of a session and not a directory: the kind is checked too.
    // The unknown handle below gets the same code, so a client cannot tell these cases apart.
    EXPECT_EQ(Refused([&] { Mine.FindSessionObject<TDataDirectory>(MineHandle); }), REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Refused([&] { Mine.FindSessionObject<TDataDirectory>(0x7fffff00u); }), REZEZO_REMOTEINVREQUEST);
    // The engine session's hooks answer for this thread's client.
    std::string Found;
    // The memory database is found without regard to case, and its directory is the client's name,
    // which keeps clients apart.
    Engine->GetDatabaseDirectory("memory", Found, 255);
    EXPECT_EQ(Found, "MINE1");
    // An unconfigured database has its own code, unlike the handle refusals above.
    EXPECT_EQ(Refused([&] { Engine->GetDatabaseDirectory("Nikjer", Found, 255); }), REZEZO_REMOTENODB);
    TDatabaseRights Rights = 0;
    Engine->GetDatabaseRights("Memory", Rights);
    EXPECT_EQ(Rights, AllDatabaseRights);
    // Opened directly on the engine session, the directory has been given no rights yet, so even
    // reading is refused until the bit is set below.
    EXPECT_EQ(Refused([&] { Engine->CheckDatabaseRight(Directory, drRead); }), REZEZO_REMOTENOTAUTH);
    Directory->Rights = RightBit(drRead);
    EXPECT_EQ(Refused([&] { Engine->CheckDatabaseRight(Directory, drRead); }), TErrorCode(0));
    // Both sessions count as connected because each has its thread attached, although no client is
    // there.
    ExpectCounts(2, 2);
}

}  // namespace
