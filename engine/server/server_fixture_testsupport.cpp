/*
 * Runs a database server engine inside the test process and captures its log. The constructor
 * installs the factory and the log hook, then Start brings up the engine and adjusts the new
 * server; StartListeners is a separate step, so a test can finish its setup before clients arrive.
 * Log records travel from the hook through CaptureLogEvent into CapturedServerLog, where tests
 * read copies.
 */
#include "engine/server/server_fixture_testsupport.h"

#include "engine/server/server_factory.h"
#include "engine/server/server_log_record.h"

namespace korvex::testing {

void CapturedServerLog::Add(const rezezo::TServerLogRecord& Record) {
    std::lock_guard<std::mutex> Guard(Lock);
    Records_.push_back(Record);
}

std::vector<rezezo::TServerLogRecord> CapturedServerLog::Records() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Records_;
}

std::string LogRecordText(const rezezo::TServerLogRecord& Record, std::size_t Offset) {
    // The byte at Offset is the length and the text follows it; bytes past that length are
    // undefined and must not be read.
    return std::string(reinterpret_cast<const char*>(&Record.Bytes[Offset + 1]), Record.Bytes[Offset]);
}

std::vector<std::string> CapturedServerLog::Messages() {
    std::vector<std::string> Texts;
    // Records takes the lock itself, so it must not be held here: the mutex is not recursive.
    for (const auto& Record : Records()) Texts.push_back(LogRecordText(Record, rezezo::server::LogMessageOffset));
    return Texts;
}

std::size_t CapturedServerLog::Count(const std::string& Prefix) {
    std::size_t Found = 0;
    // Searching backwards from position 0 can match only at the start, so this adds 1 for a text
    // that begins with Prefix.
    for (const auto& Text : Messages()) Found += Text.rfind(Prefix, 0) == 0;
    return Found;
}

namespace {

void CaptureLogEvent(void* Data, const rezezo::TServerLogRecord& Record) {
    static_cast<CapturedServerLog*>(Data)->Add(Record);
}

}  // namespace

ServerEngine::ServerEngine(std::uint16_t ConnectionTimeout, std::uint16_t MaxConnections, bool MainServerThreads,
                           bool EncryptedOnly, bool AdminServerThreads)
    : Callbacks(std::make_shared<rezezo::server::testing::TTestCallbackLog>()),
      ConnectionTimeout(ConnectionTimeout),
      MaxConnections(MaxConnections),
      MainServerThreads(MainServerThreads),
      EncryptedOnly(EncryptedOnly),
      AdminServerThreads(AdminServerThreads) {
    // The factory, engine type and hook must be in place before Start, which creates the server
    // and may already log.
    rezezo::server::InstallDataServerFactory();
    engine().EngineType = rezezo::TEngineType::etServer;
    engine().SetServerLogEventHook(&Log, CaptureLogEvent);
    Start();
}

ServerEngine::~ServerEngine() { engine().Stop(); }

void ServerEngine::Start() {
    // Port 0 lets the system choose a free port, so tests can run side by side.
    engine().Start("rezezo.lck", "DBSRVR", "REZEZO Database Server", "127.0.0.1", 0, 10, "127.0.0.1",
                   0, 1, EncryptedOnly, "quorndapelt", Dir.file("server"), "");
    rezezo::TConfigSettings Settings;
    // Start makes a new server object, so the settings, delays and connection factories are
    // applied again each time. Reading the settings first keeps the ones not changed here.
    server().Configuration().GetSettings(Settings);
    Settings.ConnectionTimeout = ConnectionTimeout;
    Settings.MaxConnections = MaxConnections;
    Settings.TempDirectory = Dir.path().string();
    server().Configuration().SetSettings(Settings);
    // Refused logins wait 1 ms, doubling up to 20: the tests of the waits
    // set their own.
    server().SetLoginDelays(1, 20);
    if (!MainServerThreads)
        server().SetMainConnectionFactory(rezezo::server::testing::TTestDispatchThread::Factory(Callbacks));
    if (!AdminServerThreads)
        server().SetAdminConnectionFactory(rezezo::server::testing::TTestDispatchThread::Factory(Callbacks));
}

void ServerEngine::StartListeners() {
    engine().StartAdminServer();
    engine().StartServer();
}

rezezo::server::TDataServer& ServerEngine::server() {
    // The cast holds because the installed factory creates exactly this class; it needs a started
    // engine.
    return *static_cast<rezezo::server::TDataServer*>(engine().Server());
}

}  // namespace korvex::testing
