// Pinging over loopback against the scripted peer: pings arrive while the
// session is idle, never interleave with a request of another thread,
// report no progress, leave no thread behind and stop from any thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/testing/scripted_peer.h"

namespace korvex::testing {
namespace remote_ping_threads_test {

using namespace rezezo;
using Clock = std::chrono::steady_clock;

int TaskCount() {
    int Count = 0;
    if (DIR* Dir = opendir("/proc/self/task")) {
        while (const dirent* Entry = readdir(Dir))
            if (Entry->d_name[0] != '.') ++Count;
        closedir(Dir);
    }
    return Count;
}

void CountProgress(void* Data, std::int32_t, std::int32_t) { ++*static_cast<std::atomic<int>*>(Data); }

class RemotePingTest : public ::testing::Test {
protected:
    InstalledEngine Installed;
    TScriptedPeer Peer;
    TDataSession Session;
    std::atomic<int> Progress = 0;

    void SetUp() override {
        Session.SessionType = TSessionType::stRemote;
        Session.RemotePort = Peer.Port();
        Session.RemoteTimeout = 5;
        Session.RemoteUser = "ab";
        Session.RemotePassword = "cd";
        Session.RemotePing = true;
        Session.RemotePingInterval = 1;
    }
    void LogIn() {
        Peer.Start();
        Session.Connect();
        Session.Login();
        ASSERT_TRUE(Session.LoggedIn());
    }
    int Pings() const { return Peer.RequestCount(REQUEST_PING); }
};

TEST_F(RemotePingTest, AnIdleSessionPingsAndARequestOfAnotherThreadNeverInterleaves) {
    Peer.AcceptConnect().Answer(0).ReceiveRequest().ReceiveRequest().AnswerAmidPings(0);
    Session.SetRemoteSendProgressHook(&Progress, CountProgress);
    LogIn();
    Progress = 0;  // what the login reported
    EXPECT_TRUE(Session.Pinging());
    const auto Start = Clock::now();
    while (Pings() < 2 && Clock::now() - Start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(Pings(), 2);
    EXPECT_EQ(Progress.load(), 0);  // pings report no progress
    // A request from another thread while the timer goes on: every message
    // the peer reads decodes, or its script fails.
    std::async(std::launch::async, [this] { Session.SendSessionParams(); }).get();
    EXPECT_GT(Progress.load(), 0);
    Session.StopPing();
    EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
    EXPECT_EQ(Peer.RequestCount(REQUEST_SESSIONPARAMS), 1);
}

TEST_F(RemotePingTest, IntervalChangesLeaveNoThreadBehindAndStopPingNeedsNoLock) {
    Peer.AcceptConnect().Answer(0);
    Session.RemotePingInterval = 60;  // no ping goes out during the test
    LogIn();
    Session.SetRemotePingInterval(61);
    const int Tasks = TaskCount();
    for (std::uint16_t Interval = 62; Interval < 72; ++Interval) Session.SetRemotePingInterval(Interval);
    EXPECT_EQ(TaskCount(), Tasks);

    // Stopped from a thread that holds the session lock.
    const auto Start = Clock::now();
    std::async(std::launch::async, [this] {
        TSessionLock Guard(Session);
        Session.StopPing();
    }).get();
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(1));
    EXPECT_FALSE(Session.Pinging());
    EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
}

TEST_F(RemotePingTest, LogoutStopsPingingAndFreeingAPingingSessionLeavesNoThread) {
    const int Tasks = TaskCount();
    Peer.AcceptConnect().Answer(0).ReceiveRequest();
    Session.RemotePingInterval = 60;
    LogIn();
    EXPECT_TRUE(Session.Pinging());
    Session.Logout();
    EXPECT_FALSE(Session.Pinging());
    EXPECT_FALSE(Session.Connected());
    EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
    EXPECT_EQ(Peer.RequestCount(REQUEST_LOGOUT), 1);

    {
        TScriptedPeer Other;
        Other.AcceptConnect().Answer(0);
        Other.Start();
        auto Pinging = std::make_unique<TDataSession>();
        Pinging->SessionType = TSessionType::stRemote;
        Pinging->RemotePort = Other.Port();
        Pinging->RemoteUser = "ab";
        Pinging->RemotePassword = "cd";
        Pinging->RemotePing = true;
        Pinging->RemotePingInterval = 60;
        Pinging->Connect();
        Pinging->Login();
        EXPECT_TRUE(Pinging->Pinging());
        Pinging.reset();
        EXPECT_TRUE(Other.Finish()) << Other.Failure();
    }
    // The peers' and the timers' threads are gone too.
    EXPECT_LE(TaskCount(), Tasks + 1);  // this fixture's peer thread may still be joining
}

// A cursor of a remote directory sends its close when it is freed, as the
// remote cursors do; what that request raised is kept.
class ClosingCursor : public TRegisteredCursor {
public:
    ClosingCursor(TDataDirectory& Directory, TErrorCode& Raised) : Directory(Directory), Raised(Raised) {}
    ~ClosingCursor() override {
        try {
            std::vector<std::string> Names;
            Directory.GetTableNames(Names);
        } catch (const EREZEZOEngineError& E) {
            Raised = E.ErrorCode;
        } catch (...) {
            Raised = 1;
        }
    }
    void SetServerThread(TBaseThread*) override {}

private:
    TDataDirectory& Directory;
    TErrorCode& Raised;
};

int ReconnectsAsked = 0;
void CountReconnect(void*, bool& Continue, bool&) {
    ++ReconnectsAsked;
    Continue = true;
}

// A logged-in, pinging session with an open remote directory and a cursor
// on it, freed with its connection alive or after the server dropped it.
TEST(RemoteSessionDestruction, FreesCursorsWhileConnectedNeverReconnectsAndLeavesNoThread) {
    InstalledEngine Installed;
    for (const bool Dropped : {false, true}) {
        SCOPED_TRACE(Dropped);
        const int Tasks = TaskCount();
        ReconnectsAsked = 0;
        TErrorCode Raised = 0;
        {
            TScriptedPeer Peer;
            Peer.AcceptConnect().Answer(0).Answer(0, WrittenPeerItems([](TRemoteItemWriter& W) {
                WriteOpenDirectoryReply(W, {5, false});
            }));
            if (Dropped)
                Peer.Close();
            else
                Peer.Answer(0, WrittenPeerItems([](TRemoteItemWriter& W) { WriteNameList(W, {}); }));
            Peer.Start();
            auto Session = std::make_unique<TDataSession>();
            Session->SessionType = TSessionType::stRemote;
            Session->RemotePort = Peer.Port();
            Session->RemoteTimeout = 5;
            Session->RemoteUser = "ab";
            Session->RemotePassword = "cd";
            Session->RemotePing = true;
            Session->RemotePingInterval = 60;
            Session->SetRemoteReconnectHook(nullptr, CountReconnect);
            Session->Connect();
            Session->Login();
            TOpenDirectoryOptions Options;
            Options.DatabaseName = "Sales";
            TDataDirectory* Directory = Session->OpenDataDirectory(Options);
            Directory->AddCursor(new ClosingCursor(*Directory, Raised));
            EXPECT_TRUE(Session->Pinging());
            if (Dropped) {
                for (int i = 0; i < 200 && Session->Socket()->IsConnected(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            Session.reset();
            EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
            EXPECT_EQ(Peer.Accepts(), 1);
            EXPECT_EQ(Peer.RequestCount(REQUEST_GETTABLENAMES), Dropped ? 0 : 1);
        }
        EXPECT_EQ(Raised, Dropped ? REZEZO_REMOTECOMMLOST : 0);
        EXPECT_EQ(ReconnectsAsked, 0);
        EXPECT_EQ(TaskCount(), Tasks);
    }
}

}  // namespace remote_ping_threads_test
}  // namespace korvex::testing
