// The data server object: its log record, its listeners and its
// configuration file name, on a real server engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/request_codes.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/server/server_factory.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/server_log_record.h"
#include "engine/server/testing/raw_client.h"

namespace {

using namespace rezezo;
using rezezo::server::LogAddressOffset;
using rezezo::server::LogEntryTypeOffset;
using rezezo::server::LogMessageOffset;
using rezezo::server::LogRequestCodeOffset;
using rezezo::server::LogRequestNameOffset;
using rezezo::server::LogServerVersionOffset;
using rezezo::server::LogSessionOffset;
using rezezo::server::LogThreadIdOffset;
using rezezo::server::LogUserNameOffset;
using korvex::testing::LogRecordText;
using korvex::testing::ServerEngine;
namespace srvtest = rezezo::server::testing;

// The fields are read back twice, in two ways. The single reads use the same offset constants as
// the code that writes the record, so a moved offset could pass them; the comparison with the
// stored bytes catches it, along with any change in padding or in a field not read here. A change
// to the record's layout therefore needs a new golden file.
TEST(DataServerLog, RecordFieldsAreCutAndLaidOutAsTheGoldenRecord) {
    ServerEngine Server;
    const std::string User(40, 'u');
    const std::string Address = std::string(66, '1') + "2.0.0";  // 71 characters
    Server.server().LogEvent(leWarning, lcLogin, 46000.25, "Golden entry", 42600, 41900, Address, true, User,
                             REQUEST_LOGIN, 4321, 77);
    const auto Records = Server.log().Records();
    ASSERT_FALSE(Records.empty());
    // The newest entry is the last one, so whatever was logged earlier does not matter here.
    const TServerLogRecord& Record = Records.back();
    EXPECT_EQ(LogRecordText(Record, LogUserNameOffset), std::string(30, 'u'));
    // 71 characters go in and the first 60 stay. The cut falls inside the run of 66 ones, so the
    // "2.0.0" at the end is lost entirely.
    EXPECT_EQ(LogRecordText(Record, LogAddressOffset), Address.substr(0, 60));
    EXPECT_EQ(LogRecordText(Record, LogRequestNameOffset), "REQUEST_LOGIN");
    EXPECT_EQ(GetLittleEndian<std::uint32_t>(&Record.Bytes[LogThreadIdOffset]), 4321u);
    EXPECT_EQ(GetLittleEndian<std::uint32_t>(&Record.Bytes[LogSessionOffset]), 77u);
    // The golden file is found beside this source file, through __FILE__, so the test needs the
    // source tree at run time.
    const auto Golden = korvex::testing::ReadHexFixture(
        "log_record_golden.hex", std::filesystem::path(__FILE__).parent_path() / "testdata");
    EXPECT_EQ(std::vector<std::uint8_t>(Record.Bytes.begin(), Record.Bytes.end()), Golden);

    // A message is cut at 255 characters.
    Server.server().LogEvent(leInformation, lcError, std::string(300, 'm'));
    // The text is stored behind a single length byte, which can count no further than 255.
    EXPECT_EQ(Server.log().Messages().back(), std::string(255, 'm'));
}

void CountSeven(void*, std::int32_t& Count) { Count = 7; }
// Writes a one-character message the way the record holds it: the length byte 1 first, then the
// digit. Number 3 gives '0' + 3, the text "3"; this works for one-digit numbers only.
void FillNumbered(void*, std::uint32_t Number, TServerLogRecord& Record) {
    EXPECT_EQ(Record.Bytes[100], 0);  // cleared before the hook fills it
    Record.Bytes[LogMessageOffset] = 1;
    Record.Bytes[LogMessageOffset + 1] = std::uint8_t('0' + Number);
}

TEST(DataServerLog, ReadingTheLogBackGoesThroughTheEngineEvents) {
    ServerEngine Server;
    EXPECT_EQ(Server.server().GetLogCount(), 0);  // no handler
    // The hooks are set after the server was made and after a first count of 0, so the server has
    // to look them up at each call and not keep what it found at its creation.
    Server.engine().SetServerLogCountHook(nullptr, CountSeven);
    Server.engine().SetServerLogRecordHook(nullptr, FillNumbered);
    EXPECT_EQ(Server.server().GetLogCount(), 7);
    TServerLogRecord Record;
    // Filled with a value other than zero, so that the hook's look at byte 100 fails unless
    // GetLogRecord clears the record before passing it on.
    Record.Bytes.fill(0xEE);
    Server.server().GetLogRecord(3, Record);
    EXPECT_EQ(LogRecordText(Record, LogMessageOffset), "3");
}

TEST(DataServerLog, ConnectionEntriesCarryTheConnectionsFields) {
    ServerEngine Server;
    Server.StartListeners();
    srvtest::TRawClient Client;
    ASSERT_TRUE(Client.Connect(Server.server().GetMainPort()));
    ASSERT_TRUE(Client.Send(srvtest::TestOtherError));
    ASSERT_TRUE(Client.Receive());
    // Stays all zero when no entry matches, and the address check below then fails. With several
    // matches the last one is kept. The log is read without waiting, so the entry has to be
    // written before the client gets its reply.
    TServerLogRecord Entry{};
    for (const auto& Record : Server.log().Records())
        if (LogRecordText(Record, LogMessageOffset) == "Engine error [test failure]") Entry = Record;
    EXPECT_EQ(Entry.Bytes[LogEntryTypeOffset], leError);
    EXPECT_EQ(LogRecordText(Entry, LogAddressOffset), "127.0.0.1");
    EXPECT_EQ(GetLittleEndian<std::uint16_t>(&Entry.Bytes[LogRequestCodeOffset]), srvtest::TestOtherError);
    EXPECT_NE(GetLittleEndian<std::uint32_t>(&Entry.Bytes[LogThreadIdOffset]), 0u);
    EXPECT_EQ(GetLittleEndian<std::int64_t>(&Entry.Bytes[LogServerVersionOffset]), 42600);
}

// A second start while running and a second stop while stopped must add no log entry, which the
// counts of 1 prove. The start entry names the port as set, here 0, not the one that was bound.
TEST(DataServerListeners, StartAndStopActOnceAndTheUpTimeFollows) {
    ServerEngine Server;
    rezezo::server::TDataServer& S = Server.server();
    EXPECT_EQ(S.GetUpTime(), -1);
    Server.StartListeners();
    S.StartServer();
    EXPECT_EQ(Server.log().Count("Starting server on address 127.0.0.1 and port 0"), 1u);
    EXPECT_EQ(Server.log().Count("Starting admin server on address 127.0.0.1 and port 0"), 1u);
    EXPECT_NE(S.GetMainPort(), 0);
    EXPECT_NE(S.GetAdminPort(), 0);
    // The up time counts whole seconds, so the sleep goes a little past one second to be sure of
    // reading at least 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_GE(S.GetUpTime(), 1);
    S.StopServer();
    S.StopServer();
    EXPECT_EQ(Server.log().Count("Stopping server on address"), 1u);
    EXPECT_EQ(S.GetUpTime(), -1);
    EXPECT_EQ(S.GetMainPort(), 0);
    S.StartServer();
    // The count begins anew with each start: the seconds before the stop are not carried over.
    EXPECT_EQ(S.GetUpTime(), 0);
    // The shorter text leaves out address and port, so it matches the second start whatever port
    // that entry names. The admin server's entry has a different wording and is not counted.
    EXPECT_EQ(Server.log().Count("Starting server on"), 2u);
    EXPECT_EQ(S.GetUTCDateTime() > 46000, true);
    EXPECT_EQ(S.GetMemoryUsage(), 0.0);
}

TEST(DataServerListeners, ABusyPortIsLoggedAndRaised) {
    ServerEngine Server;
    korvex::os::TListenSocket Taken;
    // Port 0 lets the system choose a free port, which this socket then holds for the whole test,
    // so the second server is certain to find it taken.
    ASSERT_TRUE(Taken.Listen("127.0.0.1", 0));
    rezezo::server::TDataServer Second("S", "D", "127.0.0.1", Taken.BoundPort(), 1, "127.0.0.1", 0, 1, false,
                                       "quorndapelt", Server.dir().file("second"), "");
    EXPECT_THROW(Second.StartServer(), std::runtime_error);
    // The entry of the second server appears in the fixture's log, as both servers report through
    // the same engine.
    EXPECT_EQ(Server.log().Count("Internal error starting server [Cannot listen: "), 1u);
    EXPECT_TRUE(Second.MainStopped());
}

TEST(DataServerListeners, TheAdminListenerAnswersEveryRequestAsInvalidForNow) {
    ServerEngine Server;
    rezezo::server::TDataServer Plain("S", "D", "127.0.0.1", 0, 1, "127.0.0.1", 0, 1, false, "quorndapelt",
                                      Server.dir().file("plain"), "");
    Plain.StartAdminServer();
    srvtest::TRawClient Client;
    ASSERT_TRUE(Client.Connect(Plain.GetAdminPort()));
    ASSERT_TRUE(Client.Send(1080));
    ASSERT_TRUE(Client.Receive());
    EXPECT_EQ(Client.Header.Code, REZEZO_REMOTEINVREQUEST);
    EXPECT_EQ(Client.ErrorTexts(), std::vector<std::string>(8, ""));  // a client of version 0
}

TEST(DataServerListeners, SocketsBeyondTheConnectionBoundAreClosedAtOnce) {
    ServerEngine Server(30, 1);  // 4 x 1 + 16 = 20 connections
    Server.StartListeners();
    std::vector<std::unique_ptr<srvtest::TRawClient>> Idle;
    for (int i = 0; i < 20; ++i) {
        Idle.push_back(std::make_unique<srvtest::TRawClient>());
        ASSERT_TRUE(Idle.back()->Connect(Server.server().GetMainPort()));
    }
    // Connect can succeed on the client's side before the accept thread has taken the socket over,
    // so the test waits until the server itself counts all twenty.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Server.server().MainConnectionCount() < 20 && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Server.server().MainConnectionCount(), 20u);
    srvtest::TRawClient Extra;
    // The surplus client still connects: it is turned away only after the accept, so it sees a
    // closed connection and not a failed connect.
    ASSERT_TRUE(Extra.Connect(Server.server().GetMainPort()));
    EXPECT_TRUE(Extra.ClosedWithin(1000));
    // The entry follows the close.
    for (int i = 0; i < 100 && Server.log().Count("Connection rejected") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Server.log().Count("Connection rejected, too many connections"), 1u);
    EXPECT_TRUE(Idle.front()->SilentFor(100));  // the others stay
}

// Waits until Done holds, 10 s at most.
bool Within10s(const std::function<bool()>& Done) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Done is asked before the clock, so a condition that already holds returns without a sleep,
    // and one that comes true during the last sleep still counts.
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One connection: an echo asked and answered, then closed.
bool EchoOnce(std::uint16_t Port) {
    // A local object, so the connection closes on every way out, also when one of the steps below
    // fails and the rest are skipped.
    srvtest::TRawClient Client;
    return Client.Connect(Port) &&
           Client.Send(srvtest::TestEcho, [](rezezo::TRemoteItemWriter& W) { W.WriteText("nit"); }) &&
           Client.Receive(5000) && Client.Header.Code == 0;
}

// A finished connection's thread waits in the listener's cache for the
// next connection: the threads alive stay at the cache size, not at the
// number of connections, and a new size takes effect at once.
TEST(DataServerListeners, FinishedConnectionThreadsWaitInACacheOfTheConfiguredSize) {
    ServerEngine Server;  // a main cache of 10
    Server.StartListeners();
    rezezo::server::TDataServer& S = Server.server();
    const std::uint16_t Port = S.GetMainPort();
    // Counts connections, not threads: once it holds, surplus threads may still be about to leave,
    // which is why the thread counts further down are waited for as well.
    const auto Settled = [&S] { return S.MainConnectionCount() == 0; };

    for (int Cycle = 0; Cycle < 1000; ++Cycle) ASSERT_TRUE(EchoOnce(Port)) << "cycle " << Cycle;
    ASSERT_TRUE(Within10s(Settled));
    // At most ten and not exactly one: a new connection can arrive before the thread of the
    // previous one is back in the cache, and then another thread is started.
    EXPECT_LE(S.MainThreadsStarted(), 10u) << "a thread for every connection";
    EXPECT_LE(S.MainThreadCount(), 10u);

    // Twenty at once, then all gone: ten threads stay for the next ones.
    const auto Burst = [&](int Count) {
        std::vector<std::unique_ptr<srvtest::TRawClient>> Open;
        for (int i = 0; i < Count; ++i) {
            Open.push_back(std::make_unique<srvtest::TRawClient>());
            ASSERT_TRUE(Open.back()->Connect(Port));
        }
        // All connections must be served at the same time before any closes; otherwise a thread
        // freed early could serve a later one and fewer threads would start. A failed ASSERT in
        // here leaves only the lambda, not the test.
        ASSERT_TRUE(Within10s([&] { return S.MainConnectionCount() == std::size_t(Count); }));
        Open.clear();
        ASSERT_TRUE(Within10s(Settled));
    };
    Burst(20);
    EXPECT_TRUE(Within10s([&S] { return S.MainThreadCount() == 10; })) << S.MainThreadCount();
    // Read only after the count has settled at ten idle threads. The next burst of 20 then takes
    // those ten and starts ten more, hence Before + 10.
    const std::size_t Before = S.MainThreadsStarted();
    Burst(20);
    EXPECT_EQ(S.MainThreadsStarted(), Before + 10) << "the cached ten serve again";

    // Eight of the ten idle threads must leave without a new connection arriving to prompt them.
    S.SetMainThreadCacheSize(2);
    EXPECT_TRUE(Within10s([&S] { return S.MainThreadCount() == 2; })) << S.MainThreadCount();
    S.SetMainThreadCacheSize(0);
    EXPECT_TRUE(Within10s([&S] { return S.MainThreadCount() == 0; })) << S.MainThreadCount();
    // With a cache of 0 a connection is still served, by a thread that ends when the connection
    // does.
    ASSERT_TRUE(EchoOnce(Port));
    ASSERT_TRUE(Within10s(Settled));
    EXPECT_TRUE(Within10s([&S] { return S.MainThreadCount() == 0; })) << "nothing cached";
}

TEST(DataServerConfiguration, TheFileNameGetsTheConfigurationExtension) {
    EXPECT_EQ(rezezo::server::TDataServer::ConfigFileNameFor(""), "dbsrvr.scf");
    // Another extension is kept and ".scf" added after it, while an ".SCF" in capitals is replaced
    // by the small-letter form and not doubled. An empty setting gives the default name.
    EXPECT_EQ(rezezo::server::TDataServer::ConfigFileNameFor("server.cfg"), "server.cfg.scf");
    EXPECT_EQ(rezezo::server::TDataServer::ConfigFileNameFor("data\\srv.SCF"), "data\\srv.scf");

    // On disk the Windows-style name lands in the folder it names.
    ServerEngine Server;
    std::filesystem::create_directory(Server.dir().path() / "data");
    {
        rezezo::server::TDataServer Named("S", "D", "127.0.0.1", 0, 1, "127.0.0.1", 0, 1, false, "quorndapelt",
                                          Server.dir().file("data") + "\\srv.SCF", "");
        // The backslash must have become the platform's own separator. Where it is an ordinary
        // character in file names, the file would otherwise land beside the folder under a name
        // containing "data\srv".
        EXPECT_EQ(Named.Configuration().FileName(), (Server.dir().path() / "data" / "srv.scf").string());
    }
}

}  // namespace
