// The connection thread over loopback: a real server engine, real listeners
// and raw clients that speak the frame byte by byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/blowfish_oracle_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/md5.h"
#include "engine/core/request_codes.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/testing/raw_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::testing;
using korvex::testing::ServerEngine;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> Bytes(std::size_t Count, std::uint8_t Value) { return std::vector<std::uint8_t>(Count, Value); }

// Sends the test connect request and checks its empty reply.
void ConnectAs(TRawClient& Client, std::uint32_t Version, bool Encrypted = false) {
    // The version is stored before the exchange, so the client object holds the same number the
    // server is told. A failed ASSERT here ends only this helper, and the calling test goes on.
    Client.Version = Version;
    ASSERT_TRUE(Client.Send(TestConnect, [&](TRemoteItemWriter& W) {
        W.WriteInteger<std::uint32_t>(Version);
        // This only asks the server for encryption. The client gets no cipher here, so a test that
        // goes on with an encrypted connection has to call UseCipher itself.
        W.WriteInteger<std::uint8_t>(Encrypted ? 1 : 0);
    }));
    ASSERT_TRUE(Client.Receive());
    ASSERT_EQ(Client.Header.Code, 0);
}

// An echo of Text comes back whole.
void ExpectEcho(TRawClient& Client, const std::string& Text) {
    ASSERT_TRUE(Client.Send(TestEcho, [&](TRemoteItemWriter& W) { W.WriteText(Text); }));
    ASSERT_TRUE(Client.Receive());
    ASSERT_EQ(Client.Header.Code, 0);
    EXPECT_EQ(Client.Items.ReadText(), Text);
}

// Gives each test its own engine and one client that has already passed the connect at version
// 42600. A fatal failure in SetUp, also inside ConnectAs, keeps the test body from running.
class ServerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server.StartListeners();
        ASSERT_TRUE(Client.Connect(Server.server().GetMainPort()));
        ConnectAs(Client, 42600);
    }
    // Declared before Client, so it is destroyed after it: the engine outlives the client object.
    ServerEngine Server;
    TRawClient Client;
};

// One way to misbehave on a fresh connection. Act only sends; the loop in the test opens the
// connection and judges how soon the server closes it.
struct HostileCase {
    const char* Name;
    std::function<void(TRawClient&)> Act;
    // The connection timeout plus 1 s; inflating up to the 64 MiB limit
    // before the refusal is seconds of work under the sanitizers.
    std::uint32_t AllowMs = 2000;
};

// Sends the same 13 payload bytes each time and varies only the declared total, so the length
// alone decides the outcome.
void SendTotal(TRawClient& C, std::uint32_t Total) {
    C.SendRaw(TRawClient::RawMessage(TestEcho, 0, Bytes(13, 1), Total));
}

TEST_F(ServerThreadTest, HostileFramesCloseWithoutReplyAndOthersAreServed) {
    const auto Bomb = TRawClient::RawMessage(TestEcho, 1, DeflatedZeros(std::uint64_t(1) << 30));
    // The cases start on a bare socket with no connect request sent; only the last one goes
    // through ConnectAs, because it needs an encrypted connection.
    const std::vector<HostileCase> Cases = {
        {"wrong digest",
         [](TRawClient& C) {
             auto M = TRawClient::RawMessage(TestEcho, 0, Bytes(13, 1));
             M[3] ^= 0xFF;
             C.SendRaw(M);
         }},
        {"total 8", [](TRawClient& C) { SendTotal(C, 8); }},
        {"total 26", [](TRawClient& C) { SendTotal(C, 26); }},
        {"total 31", [](TRawClient& C) { SendTotal(C, 31); }},
        {"total 0xFFFFFFFF", [](TRawClient& C) { SendTotal(C, 0xFFFFFFFFu); }},
        {"10 bytes then silence",
         [](TRawClient& C) { C.SendRaw(TRawClient::RawMessage(TestEcho, 0, Bytes(13, 1)).data(), 10); }},
        {"payload size above the total",
         [](TRawClient& C) {
             auto M = TRawClient::RawMessage(TestEcho, 0, Bytes(13, 1));
             // Read low byte first, E8 03 is 1000, while the message carries only 13 payload
             // bytes.
             M[RemotePayloadSizeOffset] = 0xE8;
             M[RemotePayloadSizeOffset + 1] = 0x03;
             C.SendRaw(M);
         }},
        {"compression byte 1 over garbage",
         [](TRawClient& C) { C.SendRaw(TRawClient::RawMessage(TestEcho, 1, Bytes(45, 0xA7))); }},
        {"1 GiB of zeros deflated into one message",
         [&](TRawClient& C) { C.SendRaw(Bomb); }, 15000},
        {"plaintext on an encrypted connection",
         [](TRawClient& C) {
             // The server expects enciphered messages after this connect, but UseCipher is not
             // called, so the next request goes out in plain text.
             ConnectAs(C, 42600, true);
             C.Send(TestEcho, [](TRemoteItemWriter& W) { W.WriteText("plain text where a cipher belongs"); });
         }},
    };
    // The well-behaved client is served all along, every 200 ms (connected
    // after the bomb is made, which takes longer than the idle time-out).
    TRawClient Steady;
    ASSERT_TRUE(Steady.Connect(Server.server().GetMainPort()));
    ConnectAs(Steady, 42600);
    std::atomic<bool> Done{false};
    std::atomic<int> Served{0}, Failed{0};
    // From here until the join only this thread uses Steady. The checks short-circuit, so a failed
    // send or receive counts as one failed round and its items are not read.
    std::thread Keeper([&] {
        while (!Done.load()) {
            const bool Ok = Steady.Send(TestEcho, [](TRemoteItemWriter& W) { W.WriteText("keeper"); }) &&
                            Steady.Receive() && Steady.Header.Code == 0 && Steady.Items.ReadText() == "keeper";
            (Ok ? Served : Failed)++;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRawClient Hostile;
        ASSERT_TRUE(Hostile.Connect(Server.server().GetMainPort()));
        Case.Act(Hostile);
        // The clock starts after Act has returned, so the time spent sending, which matters for
        // the deflated gigabyte, is not held against the limit.
        const auto Start = Clock::now();
        EXPECT_TRUE(Hostile.ClosedWithin(Case.AllowMs));
        EXPECT_LT(Clock::now() - Start, std::chrono::milliseconds(Case.AllowMs));
    }
    Done.store(true);
    // The counters are read after the join, when no round can still change them.
    Keeper.join();
    EXPECT_EQ(Failed.load(), 0);
    EXPECT_GT(Served.load(), 5);
    // Ten cases leave just four of these entries, so a connection can also be closed without one.
    // A new case has to adjust this count if it fails in decoding.
    EXPECT_EQ(Server.log().Count("Internal error processing request ["), 4u)  // the decode failures
        << ::testing::PrintToString(Server.log().Messages());
}

TEST_F(ServerThreadTest, DrippingAMessageClosesItAboutATimeoutAfterItsFirstByte) {
    TRawClient Hostile;
    ASSERT_TRUE(Hostile.Connect(Server.server().GetMainPort()));
    const auto Message = TRawClient::RawMessage(TestEcho, 0, Bytes(45, 1));
    // Taken before the header goes out, so the measured time covers the whole drip and not just
    // the wait for the close.
    const auto Start = Clock::now();
    ASSERT_TRUE(Hostile.SendRaw(Message.data(), RemoteHeaderSize));
    // WaitForData both paces the drip and ends it once the socket has something to report, such as
    // the close. At 500 ms a byte the 45 payload bytes alone would need over 22 seconds, so the
    // message cannot complete first.
    for (std::size_t i = RemoteHeaderSize; i < Message.size() && !Hostile.Socket.WaitForData(500); ++i)
        Hostile.SendRaw(&Message[i], 1);
    EXPECT_TRUE(Hostile.ClosedWithin(1000));
    const auto Elapsed = Clock::now() - Start;
    // With a timeout of about one second, a limit renewed by each byte would not expire at this
    // pace. Closing between 900 and 1900 ms shows that the time runs for the message as a whole.
    EXPECT_GT(Elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(Elapsed, std::chrono::milliseconds(1900));
}

TEST_F(ServerThreadTest, BadItemsAndUnknownCodesAnswerAndKeepTheConnection) {
    struct ItemCase {
        const char* Name;
        std::uint16_t Code;
        std::vector<std::uint8_t> Payload;
        std::uint16_t Expected;
    };
    // The item's length says 100, but growing the vector to 14 bytes leaves only 10 bytes of text
    // after the 4-byte length.
    std::vector<std::uint8_t> Truncated = {100, 0, 0, 0};
    Truncated.resize(14, 'x');
    // 44 + 1 * 256 is 300, and 304 bytes hold the length and the full text. The item is complete,
    // so only the 255-byte destination can refuse it.
    std::vector<std::uint8_t> Long = {44, 1, 0, 0};  // 300 bytes
    Long.resize(304, 'y');
    const std::vector<ItemCase> Cases = {
        {"truncated item", TestShortText, Truncated, REZEZO_UNCOMPRESS},
        {"300 bytes into a 255-byte text", TestShortText, Long, REZEZO_UNCOMPRESS},
        {"unknown code", 2999, {}, REZEZO_REMOTEINVREQUEST},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Sent as raw payload, because an item writer would put a matching length before the text.
        // The echo after each case shows that the same connection still serves requests.
        ASSERT_TRUE(Client.SendRaw(TRawClient::RawMessage(Case.Code, 0, Case.Payload)));
        ASSERT_TRUE(Client.Receive());
        EXPECT_EQ(Client.Header.Code, Case.Expected);
        ExpectEcho(Client, Case.Name);
    }
}

TEST(ServerThread, APingBeforeConnectGetsNoReplyAndAnIdleConnectionCloses) {
    ServerEngine Server;
    Server.StartListeners();
    TRawClient Client;
    ASSERT_TRUE(Client.Connect(Server.server().GetMainPort()));
    ASSERT_TRUE(Client.Send(REQUEST_PING));
    // 700 ms stays below the timeout of about one second, so the connection is still open for the
    // connect that follows.
    EXPECT_TRUE(Client.SilentFor(700));
    ConnectAs(Client, 42600);  // the handshake is still on: the connect is served
    const auto Start = Clock::now();
    EXPECT_TRUE(Client.ClosedWithin(2500));
    // The connect starts the idle time anew: counted from the ping, the close would come only
    // about 300 ms after this start.
    EXPECT_GT(Clock::now() - Start, std::chrono::milliseconds(800));
}

// Reads the size from the bytes as they travelled, so it is the length after compression, which is
// what the padding follows.
std::uint32_t WirePayloadSize(const std::vector<std::uint8_t>& Wire) {
    return TRemoteMessageHeader::Get(Wire.data()).PayloadSize;
}

TEST(ServerThread, RepliesAreCompressedAndPaddedForTheClientsVersion) {
    ServerEngine Server;
    Server.StartListeners();
    struct LevelCase {
        std::uint32_t Version;
        std::size_t ItemBytes;  // the reply's payload is 4 more
        std::uint8_t Byte;
    };
    // At version 42600 the expected byte depends on the payload: 44 bytes give 51 and 12 bytes
    // give 50. The older version gets 5 for the same 12 bytes.
    for (const LevelCase& Case : {LevelCase{42600, 40, 51}, LevelCase{42600, 8, 50}, LevelCase{40500, 8, 5}}) {
        SCOPED_TRACE(std::to_string(Case.Version) + "/" + std::to_string(Case.ItemBytes));
        TRawClient Client;
        ASSERT_TRUE(Client.Connect(Server.server().GetMainPort()));
        Client.Level = 5;
        ConnectAs(Client, Case.Version);
        ASSERT_TRUE(Client.Send(TestEcho, [&](TRemoteItemWriter& W) { W.WriteText(std::string(Case.ItemBytes, 'q')); }));
        ASSERT_TRUE(Client.Receive());
        EXPECT_EQ(Client.Wire[RemoteCompressionOffset], Case.Byte);
        EXPECT_EQ(Client.Items.ReadText(), std::string(Case.ItemBytes, 'q'));
        EXPECT_EQ(Client.Wire.size() % 8, 0u);
        // Whatever lies between the end of the payload and the multiple of 8 has to be zero.
        for (std::size_t i = RemoteHeaderSize + WirePayloadSize(Client.Wire); i < Client.Wire.size(); ++i)
            EXPECT_EQ(Client.Wire[i], 0) << i;
    }
}

TEST(ServerThread, AnEncryptedConnectionIsEncipheredAfterItsFirstReply) {
    ServerEngine Server;
    Server.StartListeners();
    TRawClient Client;
    ASSERT_TRUE(Client.Connect(Server.server().GetMainPort()));
    ConnectAs(Client, 42600, true);  // decoded without a cipher: the first reply is plain
    // Must come after the connect's reply, which arrives in plain text, and before the first
    // enciphered request.
    Client.UseCipher("quorndapelt");
    ASSERT_TRUE(Client.Send(TestEcho, [](TRemoteItemWriter& W) { W.WriteText("secret words"); }));
    ASSERT_TRUE(Client.Receive());
    EXPECT_EQ(Client.Items.ReadText(), "secret words");
    const std::size_t Total = Client.Wire.size();
    ASSERT_EQ(Total % 8, 0u);
    TMD5Digest Key{};
    MD5DigestString("quorndapelt", Key);
    // The cipher covers the message from byte 20 up to its last four bytes. As the total is a
    // multiple of 8, so is this range: a total of 48 leaves 24 bytes, three whole Blowfish blocks.
    const std::vector<std::uint8_t> Plain(Client.Plain.begin() + 20, Client.Plain.begin() + Total - 4);
    const auto Expected = korvex::testing::OracleBlowfishCBC(Key.data(), int(Key.size()), Plain);
    EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Client.Wire.begin() + 20));
    // The last four bytes are equal on the wire and in the decoded message, so they travel
    // unenciphered.
    EXPECT_TRUE(std::equal(Client.Wire.end() - 4, Client.Wire.end(), Client.Plain.begin() + Total - 4));
}

TEST_F(ServerThreadTest, ErrorRepliesCarryTheContextForTheClientsVersion) {
    auto RaiseError = [&](std::uint16_t Code) {
        ASSERT_TRUE(Client.Send(TestEngineError, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint16_t>(Code); }));
        ASSERT_TRUE(Client.Receive());
        EXPECT_EQ(Client.Header.Code, Code);
    };
    RaiseError(REZEZO_KEYVIOL);
    EXPECT_EQ(Client.ErrorTexts(), (std::vector<std::string>{"user", "db", "table", "field", "index", "message",
                                                             "proc", "event", "3", "7"}));
    // A key violation is answered but not logged. The count of 1 further down also covers the
    // older client's key violation, which must leave no entry either.
    EXPECT_EQ(Server.log().Count("Engine error ["), 0u);

    TRawClient Old;
    ASSERT_TRUE(Old.Connect(Server.server().GetMainPort()));
    ConnectAs(Old, 40800);
    ASSERT_TRUE(Old.Send(TestEngineError, [](TRemoteItemWriter& W) { W.WriteInteger<std::uint16_t>(REZEZO_KEYVIOL); }));
    ASSERT_TRUE(Old.Receive());
    // Version 40800 gets the eight texts without the two numbers, 3 and 7, that end the newer
    // reply.
    EXPECT_EQ(Old.ErrorTexts(),
              (std::vector<std::string>{"user", "db", "table", "field", "index", "message", "proc", "event"}));

    RaiseError(10050);
    EXPECT_EQ(Server.log().Count("Engine error ["), 1u);

    ASSERT_TRUE(Client.Send(TestOtherError));
    ASSERT_TRUE(Client.Receive());
    EXPECT_EQ(Client.Header.Code, REZEZO_REMOTEUNKNOWN);
    // An exception that is not an engine error has no context, so only the message, at index 5, is
    // filled and the two numbers are 0.
    EXPECT_EQ(Client.ErrorTexts(), (std::vector<std::string>{"", "", "", "", "", "test failure", "", "", "0", "0"}));

    ASSERT_TRUE(Client.Send(TestLargeReply, [](TRemoteItemWriter& W) {
        // Asks for as many bytes as a whole message may have, so with its framing the reply is
        // over the limit.
        W.WriteInteger<std::uint32_t>(RemoteMaxMessageSize);
    }));
    // The server builds the whole 64 MB reply before refusing it: under the
    // sanitizers on a busy machine that has taken longer than the usual 5 s.
    ASSERT_TRUE(Client.Receive(60000));
    EXPECT_EQ(Client.Header.Code, REZEZO_REMOTEUNKNOWN);
    EXPECT_EQ(Client.ErrorTexts()[5], "Reply larger than the largest message (67108864 bytes)");
    ExpectEcho(Client, "after the large reply");
}

// Receives a callback message of the test sub-code.
void ExpectCallback(TRawClient& Client) {
    ASSERT_TRUE(Client.Receive());
    ASSERT_EQ(Client.Header.Code, REZEZO_REMOTECALLBACK);
    EXPECT_EQ(Client.Items.ReadInteger<std::uint16_t>(), TestCallbackSubCode);
}

void Answer(TRawClient& Client, std::uint8_t Value) {
    ASSERT_TRUE(Client.Send(REQUEST_CALLBACKRESPONSE, [&](TRemoteItemWriter& W) { W.WriteInteger(Value); }));
}

TEST_F(ServerThreadTest, NestedRequestsAreServedWhileACallbackWaits) {
    ASSERT_TRUE(Client.Send(TestEcho, [](TRemoteItemWriter& W) { W.WriteText("outer"); }));
    ASSERT_TRUE(Client.Receive());
    // Kept as the reference: the reply to the callback request must match it byte for byte, which
    // shows that the callback and both nested replies left the outer reply alone.
    const std::vector<std::uint8_t> Plain = Client.Wire;

    ASSERT_TRUE(Client.Send(TestCallback, [](TRemoteItemWriter& W) { W.WriteText("outer"); }));
    ExpectCallback(Client);
    ExpectEcho(Client, "nested one");
    ExpectEcho(Client, "nested two");
    Answer(Client, 1);
    ASSERT_TRUE(Client.Receive());
    EXPECT_EQ(Client.Wire, Plain);
    // The first value is the result of SendCallback, 1 for an answered wait, and the second is the
    // byte the client answered with.
    EXPECT_EQ(Server.callbacks()->WaitFor(1, 2000), (std::vector<std::pair<int, std::uint8_t>>{{1, 1}}));
}

TEST_F(ServerThreadTest, NestingDeeperThanFourLevelsIsRefused) {
    ASSERT_TRUE(Client.Send(TestCallback, [](TRemoteItemWriter& W) { W.WriteText("level 0"); }));
    ExpectCallback(Client);
    for (int Level = 1; Level <= 5; ++Level) {
        ASSERT_TRUE(Client.Send(TestCallback, [&](TRemoteItemWriter& W) { W.WriteText("level " + std::to_string(Level)); }));
        // Levels 1 to 4 are the permitted nested requests, each stopping in its own callback. The
        // fifth sends no callback, so the next message is its refusal.
        if (Level < 5) ExpectCallback(Client);
    }
    ASSERT_TRUE(Client.Receive());
    EXPECT_EQ(Client.Header.Code, REZEZO_REMOTEINVREQUEST);
    // The refusal leaves level 4 waiting. Each answer goes to the innermost wait, so the replies
    // come back from level 4 down to the outer request.
    for (int Level = 4; Level >= 0; --Level) {
        Answer(Client, std::uint8_t(Level));
        ASSERT_TRUE(Client.Receive());
        EXPECT_EQ(Client.Header.Code, 0);
        EXPECT_EQ(Client.Items.ReadText(), "level " + std::to_string(Level));
    }
}

TEST_F(ServerThreadTest, AClientThatLeavesMidCallbackLeavesTheHandlerItsDefault) {
    ASSERT_TRUE(Client.Send(TestCallback, [](TRemoteItemWriter& W) { W.WriteText("abandoned"); }));
    ExpectCallback(Client);
    Client.Close();
    const auto Notes = Server.callbacks()->WaitFor(1, 3000);
    ASSERT_EQ(Notes.size(), 1u);
    // Any result other than 1 means that no answer came, and the handler then notes its default,
    // 0.
    EXPECT_NE(Notes[0].first, 1);
    EXPECT_EQ(Notes[0].second, 0);
    const auto Deadline = Clock::now() + std::chrono::seconds(3);
    // The handler's note comes before the connection thread has finished, so the count is polled
    // for up to three seconds instead of being read once.
    while (Server.server().MainConnectionCount() > 0 && Clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Server.server().MainConnectionCount(), 0u);
}

}  // namespace
