// The database server object: its two listeners with one thread per
// accepted connection, its configuration, its log entries and its timers.
// The engine holds it through core's TDataServer; the server module's
// factory (server_factory.h) makes it.
//
// Locks: the configuration's, the listeners', the session lock and logLock,
// which is always taken last (entries are logged with the others held).
// The configuration's lock and the session lock are never held together:
// what a session operation needs of the configuration is read before it
// takes the session lock. The session events (the engine's server connect,
// reconnect, login, logout and disconnect hooks) run inside the session
// lock, so an application's handler must not call back into the server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <unordered_map>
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
#include "engine/server/server_session.h"
#include "platform/os/os_socket.h"

namespace rezezo {
class TServerThread;
class TAdminSession;
}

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
    // Shuts every connection's socket down; the listener goes on accepting.
    void CloseConnections();

    TConnectionFactory Factory;

    // Finished connection threads kept for the next connections: at most
    // Size wait idle; a smaller size lets the surplus go at once.
    void SetCacheSize(std::size_t Size);
    // Threads alive (serving or waiting idle), and started since the
    // listener was made.
    std::size_t ThreadCount();
    std::size_t ThreadsStarted();

private:
    // A thread that serves one connection after another: Job is the
    // connection it serves, none while it waits idle in the cache.
    struct TWorker {
        std::unique_ptr<TBaseThread> Job;
        std::thread Runner;
        std::condition_variable Wake;
        bool Leaving = false;
        std::atomic<bool> Finished{false};
    };
    void AcceptLoop();
    void Work(TWorker& Worker);
    // Gives Job to an idle worker, or to a new one.
    void Hand(std::unique_ptr<TBaseThread> Job);
    std::size_t IdleCount() const;
    // Joins the workers that have left.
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
    std::vector<std::unique_ptr<TWorker>> Workers;
    std::size_t CacheSize = 0;
    std::size_t Started = 0;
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
    // The main listener's thread cache: set now, kept for its next start.
    void SetMainThreadCacheSize(std::int32_t Size);
    void SetAdminThreadCacheSize(std::int32_t Size);
    std::size_t MainThreadCount() { return MainListener.ThreadCount(); }
    std::size_t MainThreadsStarted() { return MainListener.ThreadsStarted(); }
    // Shuts the socket of every main connection down; their sessions then
    // end as at any lost connection.
    void CloseMainConnections() { MainListener.CloseConnections(); }

    // ---- Refused logins ----
    // A refused login's reply waits: 50 ms after the first refusal, doubling
    // with each further one up to 2 s, counted on the connection and on the
    // client's address alike (the larger count holds); a login that passes
    // clears the address's count. Returns the wait for this refusal.
    std::uint32_t NoteRefusedLogin(const std::string& Address, std::uint32_t ConnectionRefusals);
    void NoteLogin(const std::string& Address);
    // Tests scale the waits down.
    void SetLoginDelays(std::uint32_t FirstMs, std::uint32_t MaxMs);
    static constexpr std::uint32_t LoginDelayFirstMs = 50;
    static constexpr std::uint32_t LoginDelayMaxMs = 2000;
    // The addresses with refusals kept at most; past it the counts start
    // over, so that a flood of addresses cannot grow the table.
    static constexpr std::size_t RefusedAddressesMax = 4096;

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

    // ---- Main-server sessions, all under the session lock. Each operation
    // finds the session by its handle in the list first: a stale handle
    // finds nothing and changes nothing. ----
    struct TSessionInfo {
        std::uint32_t Handle = 0;
        TDateTime CreatedAt = 0;
        TDateTime LastActivity = 0;
        std::string UserName;
        std::string CurrentAddress;
        bool Encrypted = false;
        std::string LastAddress;
    };
    // A new session attached to Thread, with the engine session's hooks
    // owned by it; raises the connect event. Returns its handle.
    std::uint32_t CreateSession(TServerThread& Thread);
    // The login: the session's user, its engine session's name and current
    // user; raises the login event.
    bool SetSessionUser(std::uint32_t Handle, std::string_view UserName);
    // Re-attaches the session to Thread when it is listed with Thread's
    // client name (without regard to case) and client thread id. A session
    // still attached elsewhere has that connection closed and is Busy: the
    // caller asks again later.
    bool AttachToSession(TServerThread& Thread, std::uint32_t Handle, bool& Busy);
    // The end of a connection: a logged-in session stays as a dead session,
    // any other is freed.
    // Logout: the session is detached (its connection closed) and freed.
    // Caller, when given, is a thread other than the session's own (the
    // admin server's): a session attached to another thread may be in the
    // middle of a request on its engine session, so it is only marked and
    // its connection shut down; its own thread ends it at the end of its
    // connection, as a normal disconnect or logout would.
    bool RemoveSessionOnDisconnect(std::uint32_t Handle, const TBaseThread* Caller = nullptr);
    bool RemoveSession(std::uint32_t Handle, const TBaseThread* Caller = nullptr);
    std::int32_t GetSessionCount();
    // 0 while the main listener is stopped.
    std::int32_t GetConnectedSessionCount();
    bool CanAcceptConnection();
    // Number counts from 1 in list order.
    bool GetSessionInfo(std::int32_t Number, TSessionInfo& Info);
    // The engine session of a listed session (tests look at it in-process).
    TDataSession* FindEngineSession(std::uint32_t Handle);
    // The sweep: removes dead sessions past the expiration, and the newest
    // dead ones beyond the maximum.
    void RemoveDeadSessions();
    // The sweep's interval in seconds; 0 is taken as 1.
    void SetDeadSessionInterval(std::uint16_t Seconds);
    std::uint32_t DeadSessionIntervalMs() const { return DeadSessionTimer.Interval(); }
    // How often the sweep has run since the server was made.
    std::uint32_t SweepCount() const { return SweepRuns.load(); }

    // ---- Admin sessions, all under the admin session lock, which is never
    // held together with the session lock or the configuration's. No
    // counter, no application event; they are never swept. ----
    // A new admin session attached to Thread; its handle.
    std::uint32_t CreateAdminSession(TBaseThread& Thread);
    bool SetAdminSessionUser(std::uint32_t Handle, std::string_view UserName);
    // As AttachToSession, without an engine session to hand over.
    bool AttachToAdminSession(TBaseThread& Thread, std::uint32_t Handle, bool& Busy);
    // The end of an admin connection: a logged-in session stays without a
    // thread, any other is freed.
    bool RemoveAdminSessionOnDisconnect(std::uint32_t Handle);
    // Logout: detached (its connection closed) and freed.
    bool RemoveAdminSession(std::uint32_t Handle);
    std::size_t AdminSessionCount();

    // The listeners' ports as a client reaches them: the bound one, or the
    // configured one while the listener is stopped. Their addresses as
    // configured (empty: every address).
    std::uint16_t MainPortSetting() const;
    std::uint16_t AdminPortSetting() const;
    const std::string& MainAddressSetting() const { return MainAddress; }
    const std::string& AdminAddressSetting() const { return AdminAddress; }

    // ---- Scheduled events ----
    // The check the event timer runs: every event that is idle and due by
    // LocalNow() is marked running and started on a thread of its own.
    // Finished event threads are joined first.
    void CheckScheduledEvents();
    // One run of the event on a new thread. The caller has set its running
    // flag already, so that no later check starts it a second time.
    void StartScheduledEvent(const std::string& EventName);
    // Whether an event with this schedule and lastRun is due at Now.
    static bool ScheduledEventDue(const TEventSchedule& Schedule, TDateTime LastRun, TDateTime Now);
    // Event threads not yet joined (running, or finished since the last check).
    std::size_t EventThreadCount();

private:
    std::string StartText(bool Admin) const;
    // The listed session with Handle, or the end of the list.
    std::vector<std::unique_ptr<TServerSession>>::iterator FindSession(std::uint32_t Handle);
    // Frees the session and takes it out of the list; a failure is logged
    // with ErrorPrefix and the list entry goes all the same.
    void FreeSession(std::vector<std::unique_ptr<TServerSession>>::iterator Listed, TLogCategory Category,
                     std::string_view ErrorPrefix, std::uint32_t ThreadId, std::string_view UserName);
    // DetachThread, with a failure of the application's event logged.
    void DetachSession(TServerSession& Session, std::uint32_t ThreadId, std::string_view UserName);
    // Logs the session out and frees it (the logout event, the counts).
    void RemoveListed(std::vector<std::unique_ptr<TServerSession>>::iterator Listed);
    // True when the session is attached to a thread other than Caller and
    // was marked with Ending instead of being ended here.
    static bool MarkForOwner(TServerSession& Session, const TBaseThread* Caller, TServerSession::TEnding Ending);
    void FreeSessions();
    std::vector<std::unique_ptr<TAdminSession>>::iterator FindAdminSession(std::uint32_t Handle);
    // Detaches and frees a listed admin session; a failure is logged.
    void FreeAdminSession(std::vector<std::unique_ptr<TAdminSession>>::iterator Listed);
    void FreeAdminSessions();

    std::string ServerName_;
    std::string ServerDescription_;
    std::string MainAddress;
    // The setting's port; with 0, the one the first start bound, so that a
    // restart of the listener binds it again and clients find it.
    std::atomic<std::int32_t> MainPort;
    // Kept as the settings give them: our listeners start a thread for each
    // connection and keep no idle ones, so nothing reads the cache sizes yet.
    std::atomic<std::int32_t> MainThreadCacheSize;
    std::string AdminAddress;
    std::atomic<std::int32_t> AdminPort;  // as MainPort
    std::atomic<std::int32_t> AdminThreadCacheSize;
    bool EncryptedOnly_;
    std::string EncryptionPassword;
    TMD5Digest CipherKey_{};
    void* CipherContext = nullptr;
    std::int32_t CipherContextSize = 0;
    std::string ConfigFileName;
    std::string ConfigPassword;

    std::mutex ListenersLock;  // starts and stops, one at a time
    std::mutex RefusedLoginsLock;
    std::unordered_map<std::string, std::uint32_t> RefusedLogins;  // by client address
    std::atomic<std::uint32_t> LoginDelayFirst{LoginDelayFirstMs};
    std::atomic<std::uint32_t> LoginDelayMax{LoginDelayMaxMs};
    std::atomic<bool> MainStopped_{true};
    std::atomic<TDateTime> StartTime{0};
    std::mutex LogLock;
    std::unique_ptr<TConfiguration> Configuration_;
    TBindServerSocket MainListener{*this, false};
    TBindServerSocket AdminListener{*this, true};
    TThreadTimer DeadSessionTimer;
    std::atomic<std::uint32_t> SweepRuns{0};
    TThreadTimer EventTimer;

    struct TEventThread {
        std::thread Runner;
        std::atomic<bool> Finished{false};
    };
    void RunScheduledEvent(const std::string& EventName);
    // Joins the finished event threads, or with All every one of them.
    void JoinEventThreads(bool All);
    std::mutex EventThreadsLock;
    std::vector<std::unique_ptr<TEventThread>> EventThreads;

    std::mutex SessionsLock;
    std::vector<std::unique_ptr<TServerSession>> Sessions;  // in creation order
    std::int32_t SessionCount = 0;
    std::int32_t ConnectedCount = 0;

    std::mutex AdminSessionsLock;
    std::vector<std::unique_ptr<TAdminSession>> AdminSessions;  // in creation order
};

}  // namespace rezezo::server
