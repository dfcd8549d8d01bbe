// The session's requests over loopback against the scripted peer: the
// handshake, login, the retry rule after a lost connection, callbacks,
// time-outs, session parameters and passwords; and the shared session
// messages in both directions.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/testing/scripted_peer.h"
#include "engine/core/silent_abort.h"
#include "platform/os/os_system.h"

namespace korvex::testing {
namespace remote_requests_test {

using namespace rezezo;

// A wrong size is recorded as a failure and gives 0, so a short item is never read past its end
// and the test can go on to its other checks.
std::uint64_t ItemU64(const std::vector<std::uint8_t>& Item) {
    EXPECT_EQ(Item.size(), 8u);
    return Item.size() == 8 ? GetLittleEndian<std::uint64_t>(Item.data()) : 0;
}
std::uint32_t ItemU32(const std::vector<std::uint8_t>& Item) {
    EXPECT_EQ(Item.size(), 4u);
    return Item.size() == 4 ? GetLittleEndian<std::uint32_t>(Item.data()) : 0;
}
std::string ItemText(const std::vector<std::uint8_t>& Item) { return {Item.begin(), Item.end()}; }

// The codes in the order the peer recorded them, across its connections. One comparison thus fixes
// both what was sent and what was not: {0, 40, 10, 40} is a connect, the session parameters, a
// reconnect and the session parameters again.
std::vector<std::uint16_t> Codes(const TScriptedPeer& Peer) {
    std::vector<std::uint16_t> Out;
    for (const TPeerRequest& R : Peer.Requests()) Out.push_back(R.Header.Code);
    return Out;
}

// A callback that carries nothing but its sub-code, as a 2-byte item. One with further fields is
// built with WriteCallbackSubCode followed by the writer of those fields.
TPeerItems CallbackItems(std::uint16_t SubCode) { return {PeerInteger<std::uint16_t>(SubCode)}; }

// Holds a scripted server and the session under test. A test writes the script, starts the peer,
// makes its calls and then compares what the peer recorded. Members are destroyed in reverse
// order, so Session goes while Peer and the installed engine still exist; keep that declaration
// order.
class RemoteRequestsTest : public ::testing::Test {
protected:
    InstalledEngine Installed;
    TScriptedPeer Peer;
    TDataSession Session;

    void SetUp() override {
        Session.SessionType = TSessionType::stRemote;
        Session.RemoteAddress = "127.0.0.1";
        // Read before Peer.Start(), so the peer has to know its port from its construction on.
        Session.RemotePort = Peer.Port();
        Session.RemoteTimeout = 5;
    }
    void StartAndConnect() {
        Peer.Start();
        Session.Connect();
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(Session.Connected());
    }
    // A request of Code through the request pattern.
    void Send(std::uint16_t Code, const TPeerItems& Items = {}) {
        // The lock spans all the steps, so no request of another thread can come between
        // BeginRequest and Exchange. Items may be written only between BeginRequest and
        // EncodeRequest.
        TSessionLock Guard(Session);
        Session.CheckConnected();
        Session.SetRequestCode(Code);
        Session.BeginRequest();
        for (const auto& Item : Items) Session.WriteItem(Item.data(), std::uint32_t(Item.size()));
        Session.EncodeRequest();
        Session.Exchange();
    }
    void Finish() { EXPECT_TRUE(Peer.Finish()) << Peer.Failure(); }
};

// The engine error code that Call raises, or 0 when it returns normally, so a comparison with an
// expected code also fails if nothing was raised. What is set only when an engine error is caught.
// Exceptions of other types pass through to the test.
TErrorCode RaisedCode(const std::function<void()>& Call, std::string* What = nullptr) {
    try {
        Call();
    } catch (const EREZEZOEngineError& E) {
        if (What != nullptr) *What = E.what();
        return E.ErrorCode;
    }
    return 0;
}

// ---- Handshake ----

TEST_F(RemoteRequestsTest, ConnectSendsItsParametersAndReadsTheReply) {
    Peer.AcceptConnect(7, 42600);
    StartAndConnect();
    EXPECT_EQ(Session.SessionID(), 7u);
    EXPECT_EQ(Session.ServerVersion(), 42600u);
    Finish();
    const auto Requests = Peer.Requests();
    // Fatal on purpose: the lines below index into the list, and a wrong count would read outside
    // it.
    ASSERT_EQ(Requests.size(), 1u);
    const TPeerRequest& R = Requests[0];
    EXPECT_EQ(R.Header.Code, REQUEST_CONNECTPARAMS);
    ASSERT_EQ(R.Items.size(), 4u);
    EXPECT_EQ(ItemU64(R.Items[0]), 42600u);
    EXPECT_EQ(R.Items[1], std::vector<std::uint8_t>{0});
    // The name and the decimal process id are joined without a separator: a computer "HOST" and
    // process 512 give "HOST512".
    EXPECT_EQ(ItemText(R.Items[2]), korvex::os::OSComputerName() + std::to_string(korvex::os::OSProcessID()));
    EXPECT_EQ(ItemU32(R.Items[3]), korvex::os::OSThreadID());
}

// Connecting must also work when the reply names a lower version, and the session must keep the
// number from the reply. Later requests choose their items by it, as the directory and transaction
// tests show.
TEST_F(RemoteRequestsTest, AnOlderServerSendsNoExtraValue) {
    Peer.AcceptConnect(9, 42200);
    StartAndConnect();
    EXPECT_EQ(Session.SessionID(), 9u);
    EXPECT_EQ(Session.ServerVersion(), 42200u);
    Finish();
}

TEST(RemoteConnectRefusals, EachRaisesWithTheServerNameAndLeavesTheSessionDisconnected) {
    InstalledEngine Installed;
    for (const TErrorCode Code : {REZEZO_REMOTEVERSION, REZEZO_REMOTEENCRYPTREQ, REZEZO_REMOTEMAXCONNECT,
                                  REZEZO_REMOTEADDRESSBLOCK}) {
        SCOPED_TRACE(Code);
        // A script is used up by its one refusal, so each code gets a new peer and a new session.
        TScriptedPeer Peer;
        // Accept alone takes the connection and leaves the reply to the connect parameters to the
        // script; AcceptConnect would have answered them with success.
        Peer.Accept().Answer(Code);
        Peer.Start();
        TDataSession Session;
        Session.SessionType = TSessionType::stRemote;
        Session.RemotePort = Peer.Port();
        std::string What;
        EXPECT_EQ(RaisedCode([&] { Session.Connect(); }, &What), Code);
        EXPECT_FALSE(Session.Connected());
        if (Code == REZEZO_REMOTEENCRYPTREQ) {
            EXPECT_EQ(What, "REZEZO Engine Error # 11277 The database server at '127.0.0.1' requires an encrypted "
                            "connection");
        }
        EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
    }
}

TEST_F(RemoteRequestsTest, AShortSessionIdIsADecodeErrorAndNoListenerCannotConnect) {
    // A connect reply written by hand whose first item, the session id, has 3 bytes instead of 4.
    // Integers are read only at their exact width, so the reply is refused rather than filled up
    // with a zero byte, and the half-made connection must not remain.
    Peer.Accept().Answer(0, {{1, 2, 3}, PeerInteger<std::uint64_t>(42600), PeerInteger<std::uint32_t>(0),
                             PeerText("x")});
    Peer.Start();
    EXPECT_EQ(RaisedCode([&] { Session.Connect(); }), REZEZO_UNCOMPRESS);
    EXPECT_FALSE(Session.Connected());
    Finish();

    TDataSession Other;
    Other.SessionType = TSessionType::stRemote;
    {
        // Port 0 lets the system choose a free port. The number has to be read while the socket is
        // still open, and the connect has to come after the block has closed it.
        korvex::os::TListenSocket Closed;  // a port nobody listens on once it is gone
        Closed.Listen("127.0.0.1", 0);
        Other.RemotePort = Closed.BoundPort();
    }
    EXPECT_EQ(RaisedCode([&] { Other.Connect(); }), REZEZO_REMOTECONNECT);
    EXPECT_FALSE(Other.Connected());
}

// ---- Login ----

TEST_F(RemoteRequestsTest, LoginBlockIsEncipheredWhateverTheEncryptionSetting) {
    Peer.AcceptConnect().Answer(0);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    Session.Login();
    EXPECT_TRUE(Session.LoggedIn());
    Finish();
    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    ASSERT_EQ(Requests[1].Header.Code, REQUEST_LOGIN);
    ASSERT_EQ(Requests[1].Items.size(), 2u);
    // Each text takes a length byte and its characters: 1 + 2 for "ab" and 1 + 2 for "cd" make 6,
    // filled up with zeros to the next multiple of 8. This item states the size of the block that
    // follows it.
    EXPECT_EQ(ItemU32(Requests[1].Items[0]), 8u);
    // A copy, because DecryptBuffer works in place and the recorded request should stay as it
    // arrived.
    std::vector<std::uint8_t> Block = Requests[1].Items[1];
    ASSERT_EQ(Block.size(), 8u);
    // The key is built here without help from the session, so the test would notice if both
    // directions of the session's own code changed together. CryptoInit hands the context over
    // through Key and KeySize, and the test must free it.
    TMD5Digest Digest;
    MD5DigestString("quorndapelt", Digest);
    void* Key = nullptr;
    std::int32_t KeySize = 0;
    Engine().CryptoInit(Digest.data(), std::int32_t(Digest.size()), Key, KeySize);
    Engine().DecryptBuffer(Key, Block.data(), 8);
    FreeCryptoContext(Key, KeySize);
    EXPECT_EQ(Block, (std::vector<std::uint8_t>{2, 'a', 'b', 2, 'c', 'd', 0, 0}));
}

// Calls counts how often the session asked; Supply is what the hook answers. The hook fills in a
// user and a password in either case.
struct LoginHookState {
    int Calls = 0;
    bool Supply = true;
};
bool SupplyLogin(void* Data, std::string& User, std::string& Password) {
    auto& State = *static_cast<LoginHookState*>(Data);
    ++State.Calls;
    User = "u";
    Password = "p";
    return State.Supply;
}

// No RemoteUser is set, so each attempt asks the hook anew. One call of Login makes all three
// attempts by itself: the first two refusals lead to another question, and the third is raised and
// drops the connection.
TEST_F(RemoteRequestsTest, AnEmptyUserAsksTheHookAndThreeRefusalsEndIn11287) {
    Peer.AcceptConnect().Answer(REZEZO_REMOTEINVLOGIN).Answer(REZEZO_REMOTEINVLOGIN).Answer(REZEZO_REMOTEINVLOGIN);
    LoginHookState State;
    Session.SetRemoteLoginHook(&State, SupplyLogin);
    StartAndConnect();
    EXPECT_EQ(RaisedCode([&] { Session.Login(); }), REZEZO_REMOTEINVLOGIN);
    EXPECT_EQ(State.Calls, 3);
    EXPECT_FALSE(Session.Connected());
    EXPECT_FALSE(Session.LoggedIn());
    Finish();
    EXPECT_EQ(Peer.RequestCount(REQUEST_LOGIN), 3);
}

// Only an invalid login is tried again. The script holds a single answer after the connect, so a
// second attempt would find no step for it.
TEST_F(RemoteRequestsTest, AnotherRefusalOfTheLoginRaisesAndDisconnects) {
    Peer.AcceptConnect().Answer(REZEZO_REMOTENOLOGIN);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    EXPECT_EQ(RaisedCode([&] { Session.Login(); }), REZEZO_REMOTENOLOGIN);
    EXPECT_FALSE(Session.Connected());
    Finish();
}

TEST(RemoteLoginBlock, RoundTripsAndRefusesMalformedBlocks) {
    InstalledEngine Installed;
    TMD5Digest Digest;
    MD5DigestString("quorndapelt", Digest);
    void* Key = nullptr;
    std::int32_t KeySize = 0;
    Engine().CryptoInit(Digest.data(), std::int32_t(Digest.size()), Key, KeySize);
    // Decodes the items with the key they were written with. A malformed block gives an empty
    // result, not an exception, so the cases below can run in one loop.
    const auto Read = [&](const TPeerItems& Items) {
        TPeerItemReader Reader(Items);
        return ReadLogin(*Reader, Key);
    };
    // 255 is the longest text one length byte can describe. Two of them need 1 + 255 + 1 + 255 =
    // 512 bytes, already a multiple of 8, so this is the largest block and has no filling.
    const std::string Long(255, 'x');
    const std::string LongPassword(255, 'y');
    const TPeerItems Written = WrittenPeerItems([&](TRemoteItemWriter& W) { WriteLogin(W, Long, LongPassword, Key); });
    EXPECT_EQ(ItemU32(Written[0]), 512u);
    const auto Back = Read(Written);
    ASSERT_TRUE(Back.has_value());
    EXPECT_EQ(Back->UserName, Long);
    EXPECT_EQ(Back->Password, LongPassword);

    // A block whose user length byte points past its end, enciphered.
    std::vector<std::uint8_t> Pointing(8, 0);
    // A text of 200 bytes cannot lie in an 8-byte block. The block is enciphered afterwards, so
    // the bad length appears only once it has been deciphered, and the check has to be made on the
    // plain bytes.
    Pointing[0] = 200;
    Engine().EncryptBuffer(Key, Pointing.data(), 8);
    const std::vector<std::uint8_t> Eight(8, 0);
    // Each case breaks one rule: the size is a 4-byte item, it equals the length of the block, it
    // is a multiple of 8 (12 is not), it is at most 512 (520 is a multiple of 8 but too large),
    // the inner lengths stay inside the block, and the block is there at all.
    const struct {
        const char* Name;
        TPeerItems Items;
    } Cases[] = {
        {"2-byte size item", {PeerInteger<std::uint16_t>(8), Eight}},
        {"S 16 over an 8-byte block", {PeerInteger<std::uint32_t>(16), Eight}},
        {"S 12", {PeerInteger<std::uint32_t>(12), std::vector<std::uint8_t>(12, 0)}},
        {"S 520", {PeerInteger<std::uint32_t>(520), std::vector<std::uint8_t>(520, 0)}},
        {"length byte 200", {PeerInteger<std::uint32_t>(8), Pointing}},
        {"no block", {PeerInteger<std::uint32_t>(8)}},
    };
    for (const auto& Case : Cases) EXPECT_FALSE(Read(Case.Items).has_value()) << Case.Name;
    FreeCryptoContext(Key, KeySize);
}

// ---- Reconnect and the retry rule ----

TEST_F(RemoteRequestsTest, ADroppedRepeatableRequestIsResentOnceAfterAReconnect) {
    // The peer reads the first 40 and closes without a reply. The test calls SendSessionParams
    // once, so the second 40 must come from the session's own retry.
    Peer.AcceptConnect(7).ReceiveRequest().Close().AcceptReconnect().Answer(0);
    StartAndConnect();
    Session.SendSessionParams();
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 40, 10, 40}));
    const auto Requests = Peer.Requests();
    // The reconnect request was built and sent in between, yet the repeated request must match the
    // first in its items and its total size.
    EXPECT_EQ(Requests[1].Items, Requests[3].Items);
    EXPECT_EQ(Requests[1].TotalSize, Requests[3].TotalSize);
    const TPeerRequest& Re = Requests[2];
    // The items of the connect parameters with the session id, the 7 given by the first connect,
    // put in second place.
    ASSERT_EQ(Re.Items.size(), 5u);
    EXPECT_EQ(ItemU64(Re.Items[0]), 42600u);
    EXPECT_EQ(ItemU32(Re.Items[1]), 7u);
    EXPECT_EQ(Re.Items[2], std::vector<std::uint8_t>{0});
    EXPECT_EQ(ItemText(Re.Items[3]), korvex::os::OSComputerName() + std::to_string(korvex::os::OSProcessID()));
    EXPECT_EQ(ItemU32(Re.Items[4]), korvex::os::OSThreadID());
}

// A call gets one resend and no more. Both copies of the request reach the peer, and the second
// loss is raised to the caller with the session left disconnected.
TEST_F(RemoteRequestsTest, ASecondDropRaisesTheLostConnection) {
    Peer.AcceptConnect().ReceiveRequest().Close().AcceptReconnect().ReceiveRequest().Close();
    StartAndConnect();
    EXPECT_EQ(RaisedCode([&] { Session.SendSessionParams(); }), REZEZO_REMOTECOMMLOST);
    EXPECT_FALSE(Session.Connected());
    Finish();
    EXPECT_EQ(Peer.RequestCount(REQUEST_SESSIONPARAMS), 2);
}

// The peer has read the append before the connection goes, so the row may already be stored and a
// resend could store it twice. The session therefore reports an unknown outcome and leaves the
// decision to the caller. It does not stay unusable: the next request reconnects first.
TEST_F(RemoteRequestsTest, ARequestTheServerMayHaveRunIsNotResent) {
    Peer.AcceptConnect().ReceiveRequest().Close().AcceptReconnect().Answer(0);
    StartAndConnect();
    EXPECT_EQ(RaisedCode([&] { Send(REQUEST_APPENDRECORD, {PeerText("row")}); }), REZEZO_REMOTEOUTCOMEUNKNOWN);
    EXPECT_FALSE(Session.Connected());
    Send(REQUEST_APPENDRECORD, {PeerText("row 2")});
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 270, 10, 270}));
    // Shows that the second 270 is the caller's new request and not a late resend of "row".
    EXPECT_EQ(ItemText(Peer.Requests()[3].Items[0]), "row 2");
}

TEST_F(RemoteRequestsTest, AnIdleConnectionTheServerClosedIsReconnectedBeforeTheRequest) {
    Peer.AcceptConnect().Close().AcceptReconnect().Answer(0);
    StartAndConnect();
    // Until the peer's close has arrived the socket still looks connected.
    for (int i = 0; i < 200 && Session.Socket()->IsConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An append is not repeated after a loss, but here the loss is noticed before anything is
    // sent. No 270 can have run, so the session may reconnect and send it: the codes hold one 270,
    // after the 10.
    Send(REQUEST_APPENDRECORD, {PeerText("row")});
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 10, 270}));
    EXPECT_EQ(Peer.Accepts(), 2);
}

void DeclineForGood(void*, bool& Continue, bool& StopAsking) {
    Continue = false;
    StopAsking = true;
}

// The refusal is remembered: the second call aborts as well, and the peer has still accepted only
// one connection. An explicit Connect lifts it. The script expects AcceptConnect there, not
// AcceptReconnect, because Connect begins a new session with the connect parameters.
TEST_F(RemoteRequestsTest, AReconnectHookThatStopsAskingAbortsUntilTheNextConnect) {
    Peer.AcceptConnect().ReceiveRequest().Close().AcceptConnect();
    Session.SetRemoteReconnectHook(nullptr, DeclineForGood);
    StartAndConnect();
    EXPECT_THROW(Session.SendSessionParams(), ESilentAbort);
    EXPECT_THROW(Session.SendSessionParams(), ESilentAbort);
    EXPECT_EQ(Peer.Accepts(), 1);
    Session.Connect();
    EXPECT_TRUE(Session.Connected());
    Finish();
    EXPECT_EQ(Peer.Accepts(), 2);
}

struct NestedState {
    TDataSession* Session = nullptr;
};
// Runs while the session still waits for the reply to its own request, and sends another request
// on that same session. The returned true becomes the byte 1 in the answer to the callback.
bool AddPasswordFromHook(void* Data) {
    static_cast<NestedState*>(Data)->Session->AddPassword("P");
    return true;
}

// One call sends six messages in all, the connect included: the 40 brings a password callback, the
// hook sends its 80 and gets a reply, the 780 answers the callback, and then the connection drops.
// After the reconnect only the 40 goes out again.
TEST_F(RemoteRequestsTest, AServedCallbackWithANestedRequestRetriesTheOriginal) {
    Peer.AcceptConnect()
        .ReceiveRequest()
        .Reply({REZEZO_REMOTECALLBACK, CallbackItems(CallbackPassword), 0, 42600})
        .Answer(0)  // the nested 80
        .ReceiveRequest()  // the 780
        .Close()
        .AcceptReconnect()
        .Answer(0);
    NestedState State{&Session};
    Session.SetPasswordHook(&State, AddPasswordFromHook);
    StartAndConnect();
    Session.SendSessionParams();
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 40, 80, 780, 10, 40}));
    const auto Requests = Peer.Requests();
    EXPECT_EQ(ItemText(Requests[2].Items[0]), "P");
    EXPECT_EQ(Requests[3].Items, TPeerItems{{1}});
    // The request kept for the retry must be the outer 40, although the 80 and the 780 were sent
    // after it.
    EXPECT_EQ(Requests[5].Items, Requests[1].Items);
    EXPECT_TRUE(Session.Passwords().empty());
}

// ---- Callbacks and errors ----

struct ProgressSeen {
    std::string Status;
    // Never reported by the script, so it remains visible if the hook was not called.
    std::int32_t Percent = -1;
};
// Status is a view whose text need not outlast the call, so it is copied. Abort is set to show
// that the hook's answer travels back to the server.
void AbortProgress(void* Data, std::string_view Status, std::int32_t PercentDone, bool& Abort) {
    auto& Seen = *static_cast<ProgressSeen*>(Data);
    Seen.Status = std::string(Status);
    Seen.Percent = PercentDone;
    Abort = true;
}

TEST_F(RemoteRequestsTest, ServedCallbacksAreAnsweredAndTheWaitGoesOn) {
    Peer.AcceptConnect()
        .ReceiveRequest()
        .Reply({REZEZO_REMOTECALLBACK, CallbackItems(CallbackPassword), 0, 42600})
        .ReceiveRequest()
        .Reply({REZEZO_REMOTECALLBACK, WrittenPeerItems([](TRemoteItemWriter& W) {
                    // The sub-code comes first, as the session needs it to know how to read the
                    // fields behind it.
                    WriteCallbackSubCode(W, CallbackProcedureProgress);
                    WriteProcedureProgress(W, {"Counting", 42, false});
                }),
                0, 42600})
        .Answer(0);
    ProgressSeen Seen;
    Session.SetProcedureProgressHook(&Seen, AbortProgress);
    StartAndConnect();
    Session.SendSessionParams();
    Finish();
    // Each callback gets its own 780, and the session then goes on waiting for the reply to the
    // same 40. The abort does not end the call on the client's side: the server decides what
    // follows, and here it answers with success.
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 40, 780, 780}));
    EXPECT_EQ(Peer.Requests()[2].Items, TPeerItems{{0}});  // no password hook
    EXPECT_EQ(Peer.Requests()[3].Items, TPeerItems{{1}});  // the hook's Abort
    EXPECT_EQ(Seen.Status, "Counting");
    EXPECT_EQ(Seen.Percent, 42);
}

TEST_F(RemoteRequestsTest, AnUnservedCallbackDisconnectsWith11285AndTheNextRequestReconnects) {
    Peer.AcceptConnect()
        .ReceiveRequest()
        .Reply({REZEZO_REMOTECALLBACK, CallbackItems(9), 0, 42600})
        .AcceptReconnect()
        .Answer(0);
    // Sub-code 9 is one the session does not serve. It cannot answer, so it gives up the
    // connection and does not repeat the request. The codes look like those of a retry, but here
    // the second 40 belongs to the second call.
    StartAndConnect();
    EXPECT_EQ(RaisedCode([&] { Session.SendSessionParams(); }), REZEZO_REMOTECALLBACKERR);
    EXPECT_FALSE(Session.Connected());
    Session.SendSessionParams();
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 40, 10, 40}));
}

TEST_F(RemoteRequestsTest, AnErrorReplyRaisesTheServersContextAndTheSessionGoesOn) {
    const TPeerItems Context = WrittenPeerItems([](TRemoteItemWriter& W) {
        TErrorReplyContext C;
        C.Texts = {"user", "Sales", "Orders", "", "", "", "", ""};
        C.Line = 3;
        C.Column = 4;
        WriteErrorReply(W, C, 42600);
    });
    // An error reply is a complete reply, so the connection stays in use. The second call is
    // answered over it, and the peer counts one accept.
    Peer.AcceptConnect().Answer(9729, Context).Answer(0);
    StartAndConnect();
    try {
        Session.SendSessionParams();
        ADD_FAILURE() << "no error";
    } catch (const EREZEZOEngineError& E) {
        EXPECT_EQ(E.ErrorCode, 9729);
        EXPECT_EQ(E.ErrorServerName, "127.0.0.1");
        EXPECT_EQ(E.ErrorDatabaseName, "Sales");
        EXPECT_EQ(E.ErrorTableName, "Orders");
        EXPECT_EQ(E.ErrorLine, 3);
        EXPECT_EQ(E.ErrorColumn, 4);
    }
    EXPECT_TRUE(Session.Connected());
    Session.SendSessionParams();
    Finish();
    EXPECT_EQ(Peer.Accepts(), 1);
}

// Stays is how many time-outs the hook sits out before it declines; 0 declines the first. Calls is
// atomic because the peer's script reads it while the session's thread counts.
struct TimeoutHookState {
    std::atomic<int> Calls = 0;
    int Stays = 0;
};
void TimeoutHook(void* Data, bool& StayConnected) {
    auto& State = *static_cast<TimeoutHookState*>(Data);
    // Compares the count before this call. With Stays at 2, the calls see 0, 1 and 2: the first
    // two stay connected and the third declines.
    StayConnected = State.Calls++ < State.Stays;
}

// A time-out is handled like a lost connection: one reconnect and one resend, then the end. Each
// stall has to outlast the RemoteTimeout of 1, or the peer would move on too early. The hook
// changes only how the call ends: with a silent abort if it declined, otherwise with the lost
// connection error.
TEST(RemoteTimeouts, AStallingServerEndsAfterOneRetryWithTheHooksAnswer) {
    InstalledEngine Installed;
    for (const bool WithHook : {false, true}) {
        SCOPED_TRACE(WithHook);
        TScriptedPeer Peer;
        Peer.AcceptConnect().ReceiveRequest().Stall(1500).AcceptReconnect().ReceiveRequest().Stall(1500);
        Peer.Start();
        TDataSession Session;
        Session.SessionType = TSessionType::stRemote;
        Session.RemotePort = Peer.Port();
        Session.RemoteTimeout = 1;
        TimeoutHookState State;  // declines at once
        if (WithHook) Session.SetRemoteTimeoutHook(&State, TimeoutHook);
        Session.Connect();
        if (WithHook)
            EXPECT_THROW(Session.SendSessionParams(), ESilentAbort);
        else
            EXPECT_EQ(RaisedCode([&] { Session.SendSessionParams(); }), REZEZO_REMOTECOMMLOST);
        EXPECT_FALSE(Session.Connected());
        EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
        EXPECT_EQ(Peer.RequestCount(REQUEST_SESSIONPARAMS), 2);
        EXPECT_EQ(Peer.Accepts(), 2);
    }
}

// The reply is tied to the hook's count and not to a delay, so the test does not depend on how
// long a wait really takes. While the hook stays connected nothing is sent again, hence one
// request and one accept.
TEST_F(RemoteRequestsTest, AHookThatStaysConnectedTwiceGetsTheReplyOnTheThirdWait) {
    TimeoutHookState State;
    State.Stays = 2;  // a third time-out would decline and abort
    // The reply goes out once the hook has kept the connection twice.
    Peer.AcceptConnect().ReceiveRequest().WaitUntil([&State] { return State.Calls == 2; }).Reply({0, {}, 0, 42600});
    Session.RemoteTimeout = 1;
    Session.SetRemoteTimeoutHook(&State, TimeoutHook);
    StartAndConnect();
    Session.SendSessionParams();
    EXPECT_EQ(State.Calls, 2);
    EXPECT_TRUE(Session.Connected());
    Finish();
    EXPECT_EQ(Peer.Accepts(), 1);
    EXPECT_EQ(Peer.RequestCount(REQUEST_SESSIONPARAMS), 1);
}

// ---- Settings and passwords ----

TEST_F(RemoteRequestsTest, ChangedSettingsTravelOnlyWhileLoggedIn) {
    // Besides the connect, the script answers only the login and one 40. The codes below show that
    // three of the four calls of SetLockRetryCount sent nothing.
    Peer.AcceptConnect().Answer(0).Answer(0);
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    Session.SetLockRetryCount(3);  // not logged in: nothing
    // Leaves 15 in place before the login, so that the next call with 15 changes nothing.
    Session.SetLockRetryCount(15);
    StartAndConnect();
    Session.Login();
    Session.SetLockRetryCount(15);  // unchanged
    Session.SetLockRetryCount(3);
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 20, 40}));
    // The whole set of settings travels although one changed. The lock retry count is the third
    // item, a single byte 3.
    const TPeerItems Expected = {{0}, {0}, {3}, PeerInteger<std::uint16_t>(100), {0}, PeerInteger<std::uint16_t>(20)};
    EXPECT_EQ(Peer.Requests()[2].Items, Expected);
    const bool Before = Session.RemoteEncryption;
    // In this state the setter leaves the value alone and raises nothing, so a caller that must
    // know has to read it back.
    Session.SetRemoteEncryption(!Before);
    EXPECT_EQ(Session.RemoteEncryption, Before);
}

TEST_F(RemoteRequestsTest, PasswordsOfARemoteSessionLiveOnTheServer) {
    // Unlike the settings above, passwords are sent on a session that is connected but not logged
    // in. The local list stays empty throughout, and removing them all needs no items.
    Peer.AcceptConnect().Answer(0).Answer(0).Answer(0);
    StartAndConnect();
    Session.AddPassword("P");
    Session.RemovePassword("P");
    Session.RemoveAllPasswords();
    EXPECT_TRUE(Session.Passwords().empty());
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 80, 90, 100}));
    EXPECT_EQ(Peer.Requests()[1].Items, TPeerItems{PeerText("P")});
    EXPECT_EQ(Peer.Requests()[2].Items, TPeerItems{PeerText("P")});
    EXPECT_TRUE(Peer.Requests()[3].Items.empty());
}

TEST_F(RemoteRequestsTest, LogoutSendsWithoutWaitingAndDisconnects) {
    // The peer reads the logout and never replies, so a session that waited for an answer would
    // run into its time-out here.
    Peer.AcceptConnect().Answer(0).ReceiveRequest();
    Session.RemoteUser = "ab";
    Session.RemotePassword = "cd";
    StartAndConnect();
    Session.Logout();  // not logged in: nothing
    EXPECT_TRUE(Session.Connected());
    Session.Login();
    Session.Logout();
    EXPECT_FALSE(Session.LoggedIn());
    EXPECT_FALSE(Session.Connected());
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 20, 30}));
}

// ---- Directories and transactions ----

TPeerItems OpenReply(std::uint32_t Handle, bool ReadOnly) {
    // The handle given here is what the client must send back in later requests on the directory.
    return WrittenPeerItems([&](TRemoteItemWriter& W) { WriteOpenDirectoryReply(W, {Handle, ReadOnly}); });
}

TEST(RemoteDirectories, TheKeepOpenByteTravelsFrom41700On) {
    InstalledEngine Installed;
    for (const std::uint64_t Version : {41700u, 41600u}) {
        SCOPED_TRACE(Version);
        TScriptedPeer Peer;
        Peer.AcceptConnect(7, Version).Answer(0, OpenReply(0x1234, true));
        Peer.Start();
        TDataSession Session;
        Session.SessionType = TSessionType::stRemote;
        Session.RemotePort = Peer.Port();
        Session.Connect();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Sales";
        Options.KeepTablesOpen = true;
        TDataDirectory* Directory = Session.OpenDataDirectory(Options);
        EXPECT_EQ(Directory->RemoteHandle, 0x1234u);
        EXPECT_TRUE(Directory->ReadOnly);
        EXPECT_TRUE(Directory->Path.empty());
        EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
        // The byte 1 is KeepTablesOpen. A server below 41700 gets the name alone and the option is
        // dropped without an error; the two versions lie on either side of that limit.
        const TPeerItems Expected =
            Version >= 41700 ? TPeerItems{PeerText("Sales"), {1}} : TPeerItems{PeerText("Sales")};
        EXPECT_EQ(Peer.Requests()[1].Items, Expected);
    }
}

TEST_F(RemoteRequestsTest, OpenAndCloseCountReferencesAndTellTheServerOnlyAtTheEnds) {
    Peer.AcceptConnect().Answer(0, OpenReply(0x1234, false)).Answer(0, OpenReply(0x1234, false)).ReceiveRequest().Close();
    StartAndConnect();
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Sales";
    TDataDirectory* First = Session.OpenDataDirectory(Options);
    // Opening the same name again gives the same object with a higher count, but the server is
    // still asked: the codes hold two 60s for the two opens.
    EXPECT_EQ(Session.OpenDataDirectory(Options), First);
    EXPECT_EQ(First->RefCount, 2);
    Options.DatabaseName = "Other";
    // With NoRequest the directory exists only on the client, so its handle stays 0, and closing
    // it sends no 70 either.
    Options.NoRequest = true;
    TDataDirectory* Quiet = Session.OpenDataDirectory(Options);
    EXPECT_EQ(Quiet->RemoteHandle, 0u);
    Session.CloseDataDirectory(First);  // count 1: nothing sent
    Session.CloseDataDirectory(First);  // 70, whose reply never comes: ignored
    EXPECT_EQ(Session.Directories().size(), 1u);
    Session.CloseDataDirectory(Quiet, true);
    EXPECT_TRUE(Session.Directories().empty());
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 60, 60, 70}));
    EXPECT_EQ(Peer.Requests()[3].Items, TPeerItems{PeerInteger<std::uint32_t>(0x1234)});
}

TEST_F(RemoteRequestsTest, TableNamesAndExistenceAskTheServer) {
    const TPeerItems Names = WrittenPeerItems([](TRemoteItemWriter& W) { WriteNameList(W, {"Orders", "Items"}); });
    // A valid list whose count is then raised to 5 while only two names follow. Reading the third
    // name finds no item left, which must raise the decode error and not return a shorter list.
    TPeerItems Short = Names;
    Short[0] = PeerInteger<std::uint32_t>(5);
    Peer.AcceptConnect().Answer(0, OpenReply(9, false)).Answer(0, Names).Answer(0, Short).Answer(0, {{1}});
    StartAndConnect();
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Sales";
    TDataDirectory* Directory = Session.OpenDataDirectory(Options);
    std::vector<std::string> List;
    Directory->GetTableNames(List);
    EXPECT_EQ(List, (std::vector<std::string>{"Orders", "Items"}));
    EXPECT_EQ(RaisedCode([&] { Directory->GetTableNames(List); }), REZEZO_UNCOMPRESS);
    EXPECT_TRUE(Directory->TableExists("Orders", false, false));
    EXPECT_FALSE(Directory->TableExists("Orders", true, false));  // the file check skipped: nothing sent
    Finish();
    EXPECT_EQ(Codes(Peer), (std::vector<std::uint16_t>{0, 60, 50, 50, 450}));
    // The 450 carries the directory's handle before the table name. Two calls of TableExists
    // produced just this one.
    EXPECT_EQ(Peer.Requests()[4].Items, (TPeerItems{PeerInteger<std::uint32_t>(9), PeerText("Orders")}));
}

TEST(RemoteTransactions, TheTableListTravelsFrom40600On) {
    InstalledEngine Installed;
    for (const std::uint64_t Version : {40600u, 40500u}) {
        SCOPED_TRACE(Version);
        TScriptedPeer Peer;
        Peer.AcceptConnect(7, Version).Answer(0, OpenReply(9, false)).Answer(0);
        Peer.Start();
        TDataSession Session;
        Session.SessionType = TSessionType::stRemote;
        Session.RemotePort = Peer.Port();
        Session.RemoteTimeout = 1;
        Session.Connect();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Sales";
        TDataDirectory* Directory = Session.OpenDataDirectory(Options);
        const std::string Tables[] = {"a", "b"};
        Directory->StartTransaction(false, Tables);
        EXPECT_TRUE(Directory->InTransaction);
        EXPECT_TRUE(Peer.Finish()) << Peer.Failure();
        const auto Requests = Peer.Requests();
        ASSERT_EQ(Requests.size(), 3u);
        const auto Handle = PeerInteger<std::uint32_t>(9);
        // The list goes as a count and then one item for each name. A server below 40600 gets the
        // handle alone, and the transaction still starts although a list was passed.
        const TPeerItems Start = Version >= 40600 ? TPeerItems{Handle, PeerInteger<std::uint32_t>(2), {'a'}, {'b'}}
                                                  : TPeerItems{Handle};
        EXPECT_EQ(Requests[2].Header.Code, REQUEST_STARTTRANS);
        EXPECT_EQ(Requests[2].Items, Start);
    }
}

TEST_F(RemoteRequestsTest, CommitSendsItsFlagsAndRollbackItsHandle) {
    Peer.AcceptConnect().Answer(0, OpenReply(9, false)).Answer(0).Answer(0).Answer(0).Answer(0).Answer(0);
    StartAndConnect();
    TOpenDirectoryOptions Options;
    Options.DatabaseName = "Sales";
    TDataDirectory* Directory = Session.OpenDataDirectory(Options);
    Directory->StartTransaction(false);
    EXPECT_TRUE(Directory->InTransaction);
    // The first argument decides whether the transaction goes on: true leaves InTransaction set
    // after the commit, false clears it.
    Directory->Commit(true, false, false);
    EXPECT_TRUE(Directory->InTransaction);
    Directory->Commit(false, true, false);
    EXPECT_FALSE(Directory->InTransaction);
    Directory->StartTransaction(false);
    Directory->Rollback(false);
    Finish();
    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 7u);
    const auto Handle = PeerInteger<std::uint32_t>(9);
    // Without a table list the count is still sent, as 0.
    EXPECT_EQ(Requests[2].Items, (TPeerItems{Handle, PeerInteger<std::uint32_t>(0)}));
    // The flags travel in the opposite order to the arguments: Commit(true, false, false) sends 0
    // and then 1, so the first argument is the last item.
    EXPECT_EQ(Requests[3].Items, (TPeerItems{Handle, {0}, {1}}));
    EXPECT_EQ(Requests[4].Items, (TPeerItems{Handle, {1}, {0}}));
    EXPECT_EQ(Requests[6].Header.Code, REQUEST_ROLLBACKTRANS);
    EXPECT_EQ(Requests[6].Items, TPeerItems{Handle});
}

// ---- Trace records ----

struct TraceLog {
    // Kept as raw bytes, and read back by offset, so the tests also hold the record's layout
    // fixed.
    std::vector<std::array<std::uint8_t, sizeof(TRemoteTraceRecord)>> Records;
    bool Throw = false;
    std::uint8_t Type(std::size_t i) const { return Records[i][8]; }
    template <class T>
    T At(std::size_t i, std::size_t Offset) const { return GetLittleEndian<T>(Records[i].data() + Offset); }
    // A text field begins with its length byte: for the address at 271 that byte is 9 and the
    // characters start at 272.
    std::string Text(std::size_t i, std::size_t Offset) const {
        return std::string(reinterpret_cast<const char*>(Records[i].data()) + Offset + 1, Records[i][Offset]);
    }
    std::vector<int> Types() const {
        std::vector<int> Out;
        for (std::size_t i = 0; i < Records.size(); ++i) Out.push_back(Type(i));
        return Out;
    }
};

// The log is gone before the session: the session must not trace into it.
struct TraceHookGuard {
    TDataSession& Session;
    // Locals are destroyed in reverse order, so the guard must be declared after the log to unhook
    // it first.
    ~TraceHookGuard() { Session.SetRemoteTraceHook(nullptr, nullptr); }
};

void KeepTraceRecord(void* Data, const TRemoteTraceRecord& Record) {
    auto& Log = *static_cast<TraceLog*>(Data);
    // The record is stored before the hook throws, so a throwing log is still complete.
    Log.Records.emplace_back();
    std::memcpy(Log.Records.back().data(), &Record, sizeof Record);
    if (Log.Throw) throw std::runtime_error("trace viewer failed");
}

TEST_F(RemoteRequestsTest, ARequestAndItsReplyAreTracedBetweenConnectAndDisconnect) {
    TraceLog Log;
    TraceHookGuard Guard{Session};
    Session.SetRemoteTraceHook(&Log, KeepTraceRecord);
    Session.RemoteTrace = true;
    Session.RemoteUser = "anna";
    Peer.AcceptConnect().Answer(0, {PeerText("abcde")});
    StartAndConnect();
    Session.SendSessionParams();
    Session.Disconnect();
    Finish();
    // Type 0 is the connect and 2 the disconnect. Between them each 3 is a request and the 4 after
    // it its reply: one pair for the connect parameters and one for the session parameters.
    ASSERT_EQ(Log.Types(), (std::vector<int>{0, 3, 4, 3, 4, 2}));
    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    for (std::size_t i = 0; i < Log.Records.size(); ++i) {
        EXPECT_EQ(Log.At<std::int32_t>(i, 527), Session.RemotePort);
        EXPECT_EQ(Log.Text(i, 271), "127.0.0.1");
        EXPECT_EQ(Log.Text(i, 787), "anna");
    }
    EXPECT_EQ(Log.At<std::uint16_t>(1, 1043), REQUEST_CONNECTPARAMS);
    // The traced size must equal what the peer really received.
    EXPECT_EQ(Log.At<std::uint32_t>(1, 1301), Requests[0].TotalSize);
    EXPECT_EQ(Log.At<std::uint16_t>(3, 1043), REQUEST_SESSIONPARAMS);
    EXPECT_EQ(Log.Text(3, 1045), "REQUEST_SESSIONPARAMS");
    EXPECT_EQ(Log.At<std::uint32_t>(3, 1301), Requests[1].TotalSize);
    EXPECT_EQ(Log.At<std::uint32_t>(3, 1563), 0u);  // a request carries no reply fields
    EXPECT_EQ(Log.At<std::uint16_t>(4, 1305), 0u);
    EXPECT_EQ(Log.Text(4, 1307), "");
    // The reply has one item, "abcde": 27 bytes of header, 4 of length and 5 of text make 36.
    EXPECT_EQ(Log.At<std::uint32_t>(4, 1563), RemoteHeaderSize + 4 + 5);
    EXPECT_EQ(Log.At<std::uint16_t>(4, 1043), 0u);  // a reply carries no request fields
    EXPECT_EQ(Log.At<std::uint16_t>(5, 1043), 0u);
}

TEST_F(RemoteRequestsTest, AReconnectIsTracedAndAThrowingTraceHookChangesNothing) {
    TraceLog Log;
    // The hook now throws on each record. If that got out of the session, the plain call of
    // SendSessionParams below would end the test.
    Log.Throw = true;
    TraceHookGuard Guard{Session};
    Session.SetRemoteTraceHook(&Log, KeepTraceRecord);
    const TPeerItems Context = WrittenPeerItems([](TRemoteItemWriter& W) {
        TErrorReplyContext C;
        C.Texts = {"", "", "", "", "", "", "", ""};
        WriteErrorReply(W, C, 42600);
    });
    Peer.AcceptConnect().ReceiveRequest().Close().AcceptReconnect().Answer(0).Answer(9729, Context);
    StartAndConnect();  // traced nothing: the setting was off
    Session.RemoteTrace = true;
    Session.SendSessionParams();
    EXPECT_EQ(RaisedCode([&] { Session.SendSessionParams(); }), 9729);
    Finish();
    // the dropped 40; the reconnect and its parameters; the resent 40; the refused 40
    ASSERT_EQ(Log.Types(), (std::vector<int>{3, 2, 1, 3, 4, 3, 4, 3, 4}));
    // The dropped 40 leaves a request without a reply. Then come the disconnect, a type 1 in place
    // of the first connect's 0, and this request for the session to be taken up again.
    EXPECT_EQ(Log.At<std::uint16_t>(3, 1043), REQUEST_RECONNECT);
    EXPECT_EQ(Log.At<std::uint16_t>(8, 1305), 9729u);
    EXPECT_EQ(Log.Text(8, 1307), ErrorName(9729));
    // Without this, two empty names would satisfy the comparison above.
    EXPECT_FALSE(Log.Text(8, 1307).empty());
    EXPECT_TRUE(Session.Connected());
}

}  // namespace remote_requests_test
}  // namespace korvex::testing
