// The engine's own remote session against the real server in a forked
// child: connect, login, reconnect and logout as an application sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "platform/os/os_system.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using namespace rezezo;
using rezezo::server::testing::TServerChild;
using rezezo::server::testing::TServerChildSetup;
using rezezo::server::testing::TSessionClient;

// Turns the outcome of a call into a code that can be compared: the engine error's code, or 0 when
// nothing was thrown, so comparing with 0 asserts success. An exception of another type is not
// caught here and fails the test.
TErrorCode RaisedBy(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const EREZEZOEngineError& Error) {
        return Error.ErrorCode;
    }
    return 0;
}

// A logout is not answered: the server may still be at it when the next
// request of another session arrives.
void Eventually(const std::function<void()>& Call) {
    // Retries only while the server answers REZEZO_REMOTEMAXCONNECT; any other engine error goes
    // straight to the test. Try runs from 0 to 50, so the call is made at most 51 times with 50
    // pauses of 20 ms between them, about one second, before the last refusal is rethrown.
    for (int Try = 0;; ++Try) {
        try {
            return Call();
        } catch (const EREZEZOEngineError& Error) {
            if (Try == 50 || Error.ErrorCode != REZEZO_REMOTEMAXCONNECT) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The two users differ in how many connections they may hold: ana 10, bor 1. Tests about a user's
// own limit therefore log in as bor, and tests about the server's limit as ana, whose 10 is not
// reached.
TServerChildSetup Users(std::uint16_t MaxConnections = 32) {
    TServerChildSetup Setup;
    Setup.MaxConnections = MaxConnections;
    Setup.Configure = [](TConfiguration& Configuration) {
        Configuration.AddUser("ana", "pa", 10, false, "");
        Configuration.AddUser("bor", "pb", 1, false, "");
    };
    return Setup;
}

// The child is forked before this process installs its client engine.
class RemoteClientTest : public ::testing::Test {
protected:
    explicit RemoteClientTest(std::uint16_t MaxConnections = 32) : Child(Dir.path().string(), Users(MaxConnections)) {}

    void Prepare(TDataSession& Session, const std::string& User, const std::string& Password) {
        Child.Aim(Session, User, Password);
    }

    // The order of these three members matters, since members are built in the order declared: the
    // directory must exist before the child is given its path, and the child must be forked before
    // the engine is installed. They are destroyed in reverse, so the directory goes last.
    korvex::testing::TempDir Dir;
    TServerChild Child;
    korvex::testing::InstalledEngine Installed;
};

TEST_F(RemoteClientTest, ConnectAndLoginGiveASessionOfTheServersVersion) {
    TDataSession Session;
    Prepare(Session, "ana", "pa");
    Session.Connect();
    ASSERT_TRUE(Session.Connected());
    // The session has its handle from the connect alone, before any user has logged in.
    EXPECT_NE(Session.SessionID(), 0u);
    EXPECT_EQ(Session.ServerVersion(), 42600u);
    Session.Login();
    EXPECT_TRUE(Session.LoggedIn());
    Session.Logout();
    EXPECT_FALSE(Session.Connected());
}

// Supplies the same bad password on every call, so asking again can never make the login succeed.
bool WrongPassword(void*, std::string& User, std::string& Password) {
    User = "ana";
    Password = "wrong";
    return true;
}

TEST_F(RemoteClientTest, AWrongPasswordEndsIn11287AfterThreeTries) {
    TDataSession Session;
    // User and password are left empty so that the credentials come from the hook.
    Prepare(Session, "", "");
    Session.SetRemoteLoginHook(nullptr, WrongPassword);
    EXPECT_EQ(RaisedBy([&] { Session.Login(); }), REZEZO_REMOTEINVLOGIN);
    EXPECT_FALSE(Session.LoggedIn());
    EXPECT_FALSE(Session.Connected());
    // With the hook gone the login takes its credentials from the session's own fields. The failed
    // login left the session disconnected, so this also shows that Login connects by itself and
    // that the same session object can be used again.
    Session.SetRemoteLoginHook(nullptr, nullptr);
    Session.RemoteUser = "ana";
    Session.RemotePassword = "pa";
    Session.Login();
    EXPECT_TRUE(Session.LoggedIn());
}

TEST_F(RemoteClientTest, ACutConnectionIsReconnectedToTheSameSessionAndLoggedOut) {
    TDataSession Session;
    Prepare(Session, "bor", "pb");
    Session.Login();
    ASSERT_TRUE(Session.LoggedIn());
    const std::uint32_t Handle = Session.SessionID();
    ASSERT_TRUE(Child.CutConnections());
    // Waits up to 200 times 10 ms, two seconds, for the client's socket to notice the cut. Without
    // the wait Reconnect could run while the socket still counts as connected.
    for (int I = 0; I < 200 && Session.Socket()->IsConnected(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // bor may hold one connection: the reconnect takes it again only
    // because the cut connection gave it back.
    Session.Reconnect();
    ASSERT_TRUE(Session.Connected());
    // An equal handle shows that the old session was taken up again; a fresh connect and login
    // would not prove that.
    EXPECT_EQ(Session.SessionID(), Handle);
    Session.Logout();
    EXPECT_FALSE(Session.Connected());

    // The logout has no reply, so the server frees the session some time
    // after the client has gone. bor's one connection coming free shows
    // that it has.
    TDataSession Next;
    Prepare(Next, "bor", "pb");
    Eventually([&] { Next.Login(); });
    EXPECT_TRUE(Next.LoggedIn());
    // And the handle is gone then, for this very client too.
    TSessionClient Same(korvex::os::OSComputerName() + std::to_string(korvex::os::OSProcessID()),
                        korvex::os::OSThreadID());
    // The client above presents this process's own computer name, process and thread, so the
    // refusal cannot be put down to a different client asking for the handle.
    EXPECT_EQ(Same.Reconnect(Child.MainPort(), Handle), REZEZO_REMOTECONNECT);
}

// A server drops a connection that has not logged in within its
// connection timeout. A login sent later than that after the connect goes
// again, once, on a new connection, and the session works.
TEST(RemoteClientSlowLogin, ALoginLaterThanTheConnectionTimeoutGoesThroughOnANewConnection) {
    korvex::testing::TempDir Dir;
    TServerChildSetup Setup = Users();
    // Must stay well below the 2500 ms sleep further down. If the timeout outlasted the sleep, the
    // login would go out on the first connection and the second one would never be tried.
    Setup.ConnectionTimeout = 1;
    TServerChild Child(Dir.path().string(), Setup);
    korvex::testing::InstalledEngine Installed;
    TDataSession Session;
    Child.Aim(Session, "ana", "pa");
    Session.Connect();
    ASSERT_TRUE(Session.Connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Code 0 means the dropped connection stays hidden from the application: Login raises nothing
    // although its first connection is gone.
    EXPECT_EQ(RaisedBy([&] { Session.Login(); }), 0);
    EXPECT_TRUE(Session.LoggedIn());
    // An ordinary request after the login shows that the new connection carries more than the
    // login itself.
    EXPECT_EQ(RaisedBy([&] { Session.SendSessionParams(); }), 0);
    Session.Logout();
}

TEST_F(RemoteClientTest, TheUsersMaximumRefusesASecondLogin) {
    TDataSession First, Second;
    Prepare(First, "bor", "pb");
    Prepare(Second, "bor", "pb");
    First.Login();
    // First holds bor's only connection. The refusal comes at the login, not at the connect, and
    // it also closes the connection Second had opened.
    EXPECT_EQ(RaisedBy([&] { Second.Login(); }), REZEZO_REMOTEMAXCONNECT);
    EXPECT_FALSE(Second.Connected());
    First.Logout();
    Eventually([&] { Second.Login(); });
    EXPECT_TRUE(Second.LoggedIn());
}

class FullRemoteClientTest : public RemoteClientTest {
protected:
    // Allows one connection for the whole server, where the base fixture's default is 32.
    FullRemoteClientTest() : RemoteClientTest(1) {}
};

TEST_F(FullRemoteClientTest, AServerAtItsMaximumRefusesTheConnect) {
    TDataSession First, Second;
    Prepare(First, "ana", "pa");
    Prepare(Second, "ana", "pa");
    // Connecting is enough to take the server's only place; First has not logged in when Second is
    // refused. As ana may hold 10 connections, the refusal can only come from the server's
    // maximum.
    First.Connect();
    EXPECT_EQ(RaisedBy([&] { Second.Connect(); }), REZEZO_REMOTEMAXCONNECT);
    EXPECT_FALSE(Second.Connected());
    First.Login();
    First.Logout();
    Eventually([&] { Second.Connect(); });
    EXPECT_TRUE(Second.Connected());
}

TEST_F(RemoteClientTest, AStoppedServerLosesTheSession) {
    TDataSession Session;
    Prepare(Session, "ana", "pa");
    Session.Login();
    ASSERT_TRUE(Child.Stop());
    // Gives the client up to two seconds to see that the stopped server closed the connection, so
    // that the reconnect starts from a lost one.
    for (int I = 0; I < 200 && Session.Socket()->IsConnected(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(RaisedBy([&] { Session.Reconnect(); }), REZEZO_REMOTECONNECT);
    EXPECT_FALSE(Session.Connected());
}

TEST(RemoteClientRestart, AChangedPasswordOutlivesTheServer) {
    // The directory is declared outside the inner block because both servers work on it in turn.
    // The block ends the first server and its client engine before the second child is forked.
    korvex::testing::TempDir Dir;
    {
        TServerChild First(Dir.path().string(), Users());
        korvex::testing::InstalledEngine Installed;
        TSessionClient Ana("POS1", 1);
        ASSERT_EQ(Ana.Open(First.MainPort()), 0);
        ASSERT_EQ(Ana.Login("ana", "pa"), 0);
        ASSERT_EQ(Ana.Ask(REQUEST_CHANGEPASSWORD, [](TRemoteItemWriter& W) {
            W.WriteText("ana");
            W.WriteText("novo");
        }), 0);
        // Logged in as ana, the client may not change bor's password, and the server answers as if
        // there were no such user.
        EXPECT_EQ(Ana.Ask(REQUEST_CHANGEPASSWORD, [](TRemoteItemWriter& W) {
            W.WriteText("bor");
            W.WriteText("novo");
        }), REZEZO_REMOTENOUSER);
        ASSERT_TRUE(First.Stop());
    }
    TServerChild Second(Dir.path().string(), Users());  // the users exist already: the adds change nothing
    korvex::testing::InstalledEngine Installed;
    TSessionClient Ana("POS1", 1);
    ASSERT_EQ(Ana.Open(Second.MainPort()), 0);
    EXPECT_EQ(Ana.Login("ana", "pa"), REZEZO_REMOTEINVLOGIN);
    // Shows that the refused change left bor's password alone. The three logins share one
    // connection, so a refused login here does not end it.
    EXPECT_EQ(Ana.Login("bor", "novo"), REZEZO_REMOTEINVLOGIN);
    EXPECT_EQ(Ana.Login("ana", "novo"), 0);
}

// ---- Databases through the engine's remote directory ----

TServerChildSetup WithShop() {
    TServerChildSetup Setup = Users();
    // Copies the user setup before Configure is replaced below. The new function holds that copy
    // by value, because it runs after this function has returned.
    const auto AddUsers = Setup.Configure;
    Setup.Configure = [AddUsers](TConfiguration& Configuration) {
        AddUsers(Configuration);
        bool Failed = false;
        Configuration.AddDatabase("Trgovina", "", "trgovina", Failed);
        // Only ana gets a right on the database, and only to read; the table is therefore created
        // below through a local session, not by a remote user.
        Configuration.AddDatabaseUser("Trgovina", "ana", RightBit(drRead));
        TDataSession* Local = nullptr;
        Engine().CreateSession(Local);
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Trgovina";
        Options.Directory = "trgovina";
        TDataDirectory* Directory = Local->OpenDataDirectory(Options);
        {
            // The inner block destroys the cursor before FreeSession, since the cursor works on a
            // directory that was opened by that session.
            TDataCursor Cursor(*Directory, false);
            Cursor.SetTableName("Artikli");
            Cursor.Exclusive = true;
            TTableDefinition Definition = korvex::testing::SampleDefinition();
            Cursor.CreateTable(Definition);
        }
        Engine().FreeSession(Local);
    };
    return Setup;
}

class RemoteDatabaseTest : public ::testing::Test {
protected:
    RemoteDatabaseTest() : Child(Dir.path().string(), WithShop()) {}
    void SetUp() override {
        Child.Aim(Session, "ana", "pa");
        Session.Login();
    }
    TDataDirectory* Open(const std::string& Name) {
        TOpenDirectoryOptions Options;
        // Only the name is given, unlike in the local setup above: where the database lies is the
        // server's knowledge.
        Options.DatabaseName = Name;
        return Session.OpenDataDirectory(Options);
    }

    korvex::testing::TempDir Dir;
    TServerChild Child;
    korvex::testing::InstalledEngine Installed;
    // Declared last and so destroyed first, while the client engine and the server child still
    // exist.
    TDataSession Session;
};

TEST_F(RemoteDatabaseTest, ADatabaseOpensListsAndRunsATransaction) {
    TDataDirectory* Shop = Open("Trgovina");
    ASSERT_NE(Shop, nullptr);
    std::vector<std::string> Names;
    Shop->GetTableNames(Names);
    EXPECT_EQ(Names, std::vector<std::string>{"Artikli"});
    EXPECT_TRUE(Shop->TableExists("Artikli", false, false));
    EXPECT_FALSE(Shop->TableExists("Nic", false, false));
    // These calls return nothing that is checked; an engine error from one of them would fail the
    // test. The first transaction names no tables, the second is limited to one.
    Shop->StartTransaction(false);
    Shop->Commit(false, false, false);
    Shop->Commit(false, true, false);
    Shop->StartTransaction(false, std::vector<std::string>{"Artikli"});
    Shop->Rollback(false);
    Session.CloseDataDirectory(Shop);
    // No database of this name was added to the configuration.
    EXPECT_EQ(RaisedBy([&] { Open("Zaprta"); }), REZEZO_REMOTENODB);
}

TEST_F(RemoteDatabaseTest, ARepeatableRequestGoesThroughACutConnection) {
    const std::uint32_t Handle = Session.SessionID();
    ASSERT_TRUE(Child.CutConnections());
    // No wait for the socket here, unlike in the reconnect tests: the request itself has to meet
    // the cut connection and get through. The call is not wrapped, so an error would fail the
    // test.
    Session.SetLockRetryCount(3);  // request 40, sent while logged in
    EXPECT_TRUE(Session.Connected());
    EXPECT_EQ(Session.SessionID(), Handle);
    // Opening a database shows that the login survived along with the handle.
    TDataDirectory* Shop = Open("Trgovina");
    std::vector<std::string> Names;
    Shop->GetTableNames(Names);
    EXPECT_EQ(Names.size(), 1u);
    Session.CloseDataDirectory(Shop);
    Session.Logout();
}

}  // namespace
