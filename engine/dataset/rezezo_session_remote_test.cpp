// A remote session component started and stopped against a scripted server
// on loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_trace_record.h"
#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/core/request_codes.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/rezezo_session.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::TScriptedPeer;

// Codes come back in the order the peer recorded its requests, so comparing the whole vector
// checks the sequence and also that nothing extra was sent.
std::vector<std::uint16_t> RemoteRequestCodes(const TScriptedPeer& Peer) {
    std::vector<std::uint16_t> Out;
    for (const auto& R : Peer.Requests()) Out.push_back(R.Header.Code);
    return Out;
}

// Peer is declared before Remote because the constructor reads Peer.Port(), and because members
// are destroyed in reverse order: the session is gone before the server it talked to.
class RemoteSessionComponent : public korvex::testing::ComponentLayerTest {
protected:
    TScriptedPeer Peer;
    TREZEZOSession Remote{nullptr};
    int LoginsAsked = 0;

    // The connection settings are made while the session is still inactive. The peer's port is
    // already known here, although each test calls Peer.Start() only after writing its script.
    RemoteSessionComponent() {
        Remote.SetSessionName("Remote");
        Remote.SetSessionType(TSessionType::stRemote);
        Remote.SetRemoteAddress("127.0.0.1");
        Remote.SetRemotePort(Peer.Port());
        Remote.SetRemoteTimeout(60);
        // No user set: the login event is asked for one.
        Remote.OnRemoteLogin = [this](TREZEZOSession&, std::string& User, std::string& Password, bool& Continue) {
            ++LoginsAsked;
            // Continue arrives true for a login, so a handler that only fills in user and password
            // lets the start go on.
            EXPECT_TRUE(Continue);
            User = "blagajna";
            Password = "geslo";
        };
    }
    void Finish() { EXPECT_TRUE(Peer.Finish()) << Peer.Failure(); }
};

TEST_F(RemoteSessionComponent, StartConnectsLogsInAndSendsTheSessionParamsAndStopLogsOut) {
    // One scripted step per client step: the connect is accepted with session ID 7, the two zero
    // answers serve the login and the session parameters, and ReceiveRequest takes the logout,
    // which gets no reply.
    Peer.AcceptConnect(7).Answer(0).Answer(0).ReceiveRequest();
    Peer.Start();
    Remote.SetActive(true);
    ASSERT_TRUE(Remote.Active());
    TDataSession& Data = *Remote.DataSession();
    EXPECT_TRUE(Data.IsRemote());
    EXPECT_TRUE(Data.LoggedIn());
    EXPECT_EQ(Data.SessionID(), 7u);
    EXPECT_EQ(Data.RemoteUser, "blagajna");
    EXPECT_EQ(LoginsAsked, 1);
    EXPECT_EQ(RemoteRequestCodes(Peer),
              (std::vector<std::uint16_t>{REQUEST_CONNECTPARAMS, REQUEST_LOGIN, REQUEST_SESSIONPARAMS}));
    Remote.SetActive(false);
    EXPECT_FALSE(Remote.Active());
    Finish();
    // Compared after Finish(), when the peer is done with its script and the logout has been
    // recorded.
    EXPECT_EQ(RemoteRequestCodes(Peer), (std::vector<std::uint16_t>{REQUEST_CONNECTPARAMS, REQUEST_LOGIN,
                                                                     REQUEST_SESSIONPARAMS, REQUEST_LOGOUT}));
}

TEST_F(RemoteSessionComponent, TraceAndPingFollowTheirSwitchesWhileActive) {
    // The third zero answer is for the SendSessionParams() call made below while tracing is off;
    // the start itself uses up the first two.
    Peer.AcceptConnect().Answer(0).Answer(0).Answer(0).ReceiveRequest();
    Peer.Start();
    std::vector<TTraceRecord> Traced;
    Remote.OnRemoteTrace = [&](TREZEZOSession& Sender, TTraceRecord Record) {
        EXPECT_EQ(&Sender, &Remote);
        Traced.push_back(Record);
    };
    // Turns the records into pairs of event and code, then empties Traced, so a call reports just
    // what came since the previous one. Request records give their request code, the others their
    // reply code, which is why a disconnect reads as {Disconnect, 0}.
    const auto Steps = [&] {
        std::vector<std::pair<int, int>> Out;
        for (const TTraceRecord& R : Traced)
            // Copied out: the record is packed.
            Out.emplace_back(int(R.EventType), R.EventType == std::uint8_t(TRemoteTraceEvent::Request)
                                                   ? int(R.RequestCode)
                                                   : int(R.ReplyCode));
        Traced.clear();
        return Out;
    };
    using Steps_t = std::vector<std::pair<int, int>>;
    constexpr int Request = int(TRemoteTraceEvent::Request), Reply = int(TRemoteTraceEvent::Reply),
                  Disconnect = int(TRemoteTraceEvent::Disconnect);
    // Set before the start, so the switch has to be kept and applied once the session is
    // connected.
    Remote.SetRemoteTrace(true);
    Remote.SetActive(true);
    ASSERT_TRUE(Remote.Active());
    // The hooks are bound once connected, so the first step seen is the login.
    ASSERT_EQ(Traced.size(), 4u);
    // These checks index into Traced, so they must come before Steps(), which clears it.
    EXPECT_EQ(TraceText(Traced[0].Address), "127.0.0.1");
    EXPECT_EQ(std::int32_t(Traced[0].Port), Peer.Port());
    EXPECT_EQ(TraceText(Traced[0].User), "blagajna");
    EXPECT_EQ(Steps(), (Steps_t{{Request, REQUEST_LOGIN}, {Reply, 0}, {Request, REQUEST_SESSIONPARAMS}, {Reply, 0}}));

    TDataSession& Data = *Remote.DataSession();
    EXPECT_FALSE(Data.Pinging());
    Remote.SetRemotePing(true);
    EXPECT_TRUE(Data.Pinging());
    Remote.SetRemotePingInterval(45);
    EXPECT_EQ(Data.RemotePingInterval, 45);
    EXPECT_TRUE(Data.Pinging());
    Remote.SetRemotePing(false);
    EXPECT_FALSE(Data.Pinging());

    // Off, a step goes untraced; on again, the stop is traced up to the
    // disconnect.
    Remote.SetRemoteTrace(false);
    // The request really goes out and is answered from the script; only its trace is absent.
    Data.SendSessionParams();
    EXPECT_TRUE(Traced.empty());
    Remote.SetRemoteTrace(true);
    Remote.SetActive(false);
    // The logout has no Reply record: the script receives it without answering, and the disconnect
    // follows directly.
    EXPECT_EQ(Steps(), (Steps_t{{Request, REQUEST_LOGOUT}, {Disconnect, 0}}));
    Finish();
}

TEST_F(RemoteSessionComponent, TheLoginEventIsAskedOnlyWhileStarting) {
    // Started, then logged out and asked to log in again without a user:
    // with no login event bound any more the engine declines at once.
    Peer.AcceptConnect().Answer(0).Answer(0).ReceiveRequest().AcceptConnect();
    Peer.Start();
    Remote.SetActive(true);
    TDataSession& Data = *Remote.DataSession();
    Data.Logout();
    // The first start left the user from the login event here. Without clearing both values the
    // second login would have credentials to send.
    Data.RemoteUser.clear();
    Data.RemotePassword.clear();
    try {
        Data.Login();
        ADD_FAILURE() << "logged in without a user";
    } catch (const EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, REZEZO_REMOTEINVLOGIN);
    }
    EXPECT_EQ(LoginsAsked, 1);
    Finish();
    // Two logins were tried but one request reached the peer, which shows that the second stopped
    // on the client side.
    EXPECT_EQ(Peer.RequestCount(REQUEST_LOGIN), 1);
    Remote.SetActive(false);
}

TEST_F(RemoteSessionComponent, ARefusedLoginLeavesTheSessionInactive) {
    // The single answer refuses the login, so the start breaks off before the session parameters.
    Peer.AcceptConnect().Answer(REZEZO_REMOTENOLOGIN);
    Peer.Start();
    bool Down = false;
    Remote.OnShutdown = [&](TREZEZOSession&) { Down = true; };
    try {
        Remote.SetActive(true);
        ADD_FAILURE() << "the remote start succeeded";
    } catch (const EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, REZEZO_REMOTENOLOGIN);
    }
    // A start that throws still runs the shutdown event and leaves the component inactive, so
    // handlers can see OnShutdown without a completed start.
    EXPECT_FALSE(Remote.Active());
    EXPECT_TRUE(Down);
    EXPECT_EQ(LoginsAsked, 1);
    Finish();
    EXPECT_EQ(Peer.RequestCount(REQUEST_SESSIONPARAMS), 0);
    // Only the default session's engine session is left.
    EXPECT_EQ(Engine().SessionCount(), 1u);
}

}  // namespace
}  // namespace rezezo::dataset
