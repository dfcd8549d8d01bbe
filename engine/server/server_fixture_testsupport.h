// An in-process server engine for the server's tests: installed with the
// server factory, its configuration in a temporary directory, both ports
// chosen by the system, the log captured, and a short connection timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/server/data_server.h"
#include "engine/server/testing/test_dispatch_thread.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {

// The server's log entries as the log-event hook received them.
class CapturedServerLog {
public:
    void Add(const rezezo::TServerLogRecord& Record);
    std::vector<rezezo::TServerLogRecord> Records();
    // The messages, in order.
    std::vector<std::string> Messages();
    // Entries whose message starts with Prefix.
    std::size_t Count(const std::string& Prefix);

private:
    std::mutex Lock;
    std::vector<rezezo::TServerLogRecord> Records_;
};

std::string LogRecordText(const rezezo::TServerLogRecord& Record, std::size_t Offset);

class ServerEngine {
public:
    // Starts a server engine (not its listeners) whose connections time out
    // after ConnectionTimeout seconds; both listeners, once started, make
    // test dispatch threads, or with MainServerThreads the main listener
    // makes the server's own connection threads, and with AdminServerThreads
    // the admin listener its own.
    explicit ServerEngine(std::uint16_t ConnectionTimeout = 1, std::uint16_t MaxConnections = 16,
                          bool MainServerThreads = false, bool EncryptedOnly = false,
                          bool AdminServerThreads = false);
    ~ServerEngine();

    // Starts the engine again after Stop (a new server object).
    void Start();
    void StartListeners();
    rezezo::server::TDataServer& server();
    rezezo::TDataEngine& engine() { return Installed.engine(); }
    CapturedServerLog& log() { return Log; }
    const std::shared_ptr<rezezo::server::testing::TTestCallbackLog>& callbacks() { return Callbacks; }
    TempDir& dir() { return Dir; }

private:
    TempDir Dir;
    InstalledEngine Installed;
    CapturedServerLog Log;
    std::shared_ptr<rezezo::server::testing::TTestCallbackLog> Callbacks;
    std::uint16_t ConnectionTimeout;
    std::uint16_t MaxConnections;
    bool MainServerThreads;
    bool EncryptedOnly;
    bool AdminServerThreads;
};

}  // namespace korvex::testing
