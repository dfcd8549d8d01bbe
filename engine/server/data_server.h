// The database server object: its two listeners with one thread per
// accepted connection, its configuration, its log entries and its timers.
// The engine holds it through core's TDataServer; the server module's
// factory (server_factory.h) makes it.
//
// Locks: the configuration's, the listeners' and logLock, which is always
// taken last (entries are logged with the others held).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/md5.h"
#include "engine/core/server_services.h"
#include "engine/core/thread_timer.h"
#include "engine/server/base_thread.h"
#include "engine/server/configuration.h"
#include "engine/server/server_log.h"
#include "platform/os/os_socket.h"

namespace rezezo::server {

class TDataServer;

// Makes the connection object for one accepted socket.
using TConnectionFactory =
    std::function<std::unique_ptr<TBaseThread>(TDataServer& Server, std::unique_ptr<korvex::os::TDataSocket> Socket)>;

// One listener with its accept thread and the threads of its connections.
class TBindServerSocket {
public:
    TBindServerSocket(TDataServer& Server, bool Admin) : Server(Server), Admin(Admin) {}
    ~TBindServerSocket() { Deactivate(); }
    TBindServerSocket(const TBindServerSocket&) = delete;
    TBindServerSocket& operator=(const TBindServerSocket&) = delete;

    // Listens on Address (empty: every address) and Port (0: a free one);
    // false when the socket cannot be bound.
    bool Activate(std::string_view Address, std::uint16_t Port);
    // Stops accepting, shuts every connection down and joins its thread.
    void Deactivate();
    bool Active() const { return Accepting.joinable(); }
    std::uint16_t BoundPort() const { return Active() ? Listener.BoundPort() : 0; }
    int LastError() const { return Listener.LastError(); }
    std::size_t ConnectionCount();

    TConnectionFactory Factory;

private:
    struct TConnection {
        std::unique_ptr<TBaseThread> Thread;
        std::thread Runner;
        std::atomic<bool> Finished{false};
    };
    void AcceptLoop();
    // Joins the connections whose threads have ended.
    void Reap();
    // Connection threads this listener runs at most: beyond them an
    // accepted socket is closed at once.
    std::size_t ConnectionLimit();

    TDataServer& Server;
    const bool Admin;
    korvex::os::TListenSocket Listener;
    std::thread Accepting;
    std::atomic<bool> Stopping{false};
    std::mutex ConnectionsLock;
    std::vector<std::unique_ptr<TConnection>> Connections;
};

class TDataServer : public rezezo::TDataServer, public TServerLog {
public:
    // Create: the listeners stay inactive, both timers run. Raises the
    // engine's error when the configuration cannot be loaded.
    TDataServer(std::string_view ServerName, std::string_view ServerDescription,
                std::string_view ServerMainAddress, std::int32_t ServerMainPort,
                std::int32_t ServerMainThreadCacheSize, std::string_view ServerAdminAddress,
                std::int32_t ServerAdminPort, std::int32_t ServerAdminThreadCacheSize,
                bool ServerEncryptedOnly, std::string_view ServerEncryptionPassword,
                std::string_view ServerConfigFileName, std::string_view ServerConfigPassword);
    // Destroy: timers, both listeners (their connections joined), the
    // configuration saved when it changed.
    ~TDataServer() override;

    // The configuration file name for a setting: ".scf" forced on it.
    static std::string ConfigFileNameFor(std::string_view Setting);

    // ---- Listeners ----
    void StartServer() override;
    void StopServer();
    void StartAdminServer() override;
    void StopAdminServer();
    bool MainStopped() const { return MainStopped_.load(); }
    std::uint16_t GetMainPort() const { return MainListener.BoundPort(); }
    std::uint16_t GetAdminPort() const { return AdminListener.BoundPort(); }
    // What each listener makes for an accepted socket (tests replace them).
    void SetMainConnectionFactory(TConnectionFactory Factory) { MainListener.Factory = std::move(Factory); }
    void SetAdminConnectionFactory(TConnectionFactory Factory) { AdminListener.Factory = std::move(Factory); }
    std::size_t MainConnectionCount() { return MainListener.ConnectionCount(); }

    // ---- Log ----
    void LogEvent(TLogEntryType EntryType, TLogCategory Category, TDateTime DateTime, std::string_view Message,
                  std::int64_t ServerVersion, std::int64_t ClientVersion, std::string_view RemoteAddress,
                  bool Encrypted, std::string_view UserName, std::uint16_t RequestCode,
                  std::uint32_t ThreadId, std::uint32_t Session);
    // An entry without a connection (the configuration's, the listeners').
    void LogEvent(TLogEntryType EntryType, TLogCategory Category, std::string_view Message) override;
    std::int32_t GetLogCount();
    void GetLogRecord(std::uint32_t Number, TServerLogRecord& Record);

    // ---- State ----
    // Whole seconds since the main listener started; -1 while it is stopped.
    std::int64_t GetUpTime() const;
    TDateTime GetUTCDateTime() const;
    double GetMemoryUsage() const { return 0.0; }

    const std::string& ServerName() const { return ServerName_; }
    const std::string& ServerDescription() const { return ServerDescription_; }
    bool EncryptedOnly() const { return EncryptedOnly_; }
    TConfiguration& Configuration() { return *Configuration_; }
    const TConfiguration& Configuration() const { return *Configuration_; }
    // The key every connection builds its cipher from.
    const TMD5Digest& CipherKey() const { return CipherKey_; }

    // Timer handlers, filled by the session sweep and the scheduled events.
    virtual void RemoveDeadSessions() {}
    virtual void CheckScheduledEvents() {}

private:
    std::string StartText(bool Admin) const;

    std::string ServerName_;
    std::string ServerDescription_;
    std::string MainAddress;
    std::int32_t MainPort;
    std::int32_t MainThreadCacheSize;
    std::string AdminAddress;
    std::int32_t AdminPort;
    std::int32_t AdminThreadCacheSize;
    bool EncryptedOnly_;
    std::string EncryptionPassword;
    TMD5Digest CipherKey_{};
    void* CipherContext = nullptr;
    std::int32_t CipherContextSize = 0;
    std::string ConfigFileName;
    std::string ConfigPassword;

    std::mutex ListenersLock;  // starts and stops, one at a time
    std::atomic<bool> MainStopped_{true};
    std::atomic<TDateTime> StartTime{0};
    std::mutex LogLock;
    std::unique_ptr<TConfiguration> Configuration_;
    TBindServerSocket MainListener{*this, false};
    TBindServerSocket AdminListener{*this, true};
    TThreadTimer DeadSessionTimer;
    TThreadTimer EventTimer;
};

}  // namespace rezezo::server
