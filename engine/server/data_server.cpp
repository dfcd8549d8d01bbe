/*
 * Runs a database server with one listener for clients and one for administrators, and keeps the
 * sessions, log and scheduled events behind them. Each listener's accept thread turns a socket
 * into a job through its factory and hands it to an idle or new worker; sessions are attached to
 * the threads of such jobs. A logged-in session outlives its connection and stays listed until it
 * is attached again, removed, or, for clients, swept by a timer. A second timer starts due events
 * on threads of their own. Logging happens while session or listener locks are held, so the log
 * lock is taken last.
 */
#include "engine/server/data_server.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/little_endian.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/calendar.h"
#include "engine/core/values/date_time.h"
#include "engine/server/admin/admin_session.h"
#include "engine/server/admin/admin_thread.h"
#include "engine/server/server_log_record.h"
#include "engine/server/server_thread.h"
#include "engine/core/data_session.h"
#include "platform/os/os_system.h"

namespace rezezo::server {

namespace {

// Bounds how long a quiet accept loop takes to notice Stopping, and with it most of the wait in
// Deactivate's first join. It also sets how often finished workers are collected when no client
// comes.
constexpr std::uint32_t AcceptPollMs = 100;
constexpr int ListenBacklog = 128;
constexpr std::size_t AdminConnectionLimit = 16;
// One check a minute. A time window narrower than this can fall between two checks.
constexpr std::uint32_t EventTimerInterval = 60000;

// Writes a length byte and then the text, without a terminator. Longer text is cut: "abc" at
// offset 10 with Max 2 stores 2 at 10 and "ab" at 11 and 12. Max must not exceed 255, or the
// length would not fit its byte.
void PutShortText(TServerLogRecord& Record, std::size_t Offset, std::string_view Text, std::size_t Max) {
    const std::size_t Length = std::min(Text.size(), Max);
    Record.Bytes[Offset] = std::uint8_t(Length);
    std::memcpy(&Record.Bytes[Offset + 1], Text.data(), Length);
}

// One step below normal, where the system lets a thread lower itself.
void LowerThreadPriority() { ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 1); }

}  // namespace

// ---- TBindServerSocket ----

bool TBindServerSocket::Activate(std::string_view Address, std::uint16_t Port) {
    // An active listener keeps its address and port: a second call changes nothing and reports
    // success.
    if (Active()) return true;
    // Room for a burst of clients while the accept loop starts threads.
    if (!Listener.Listen(Address, Port, ListenBacklog)) return false;
    // A previous Deactivate left this true. It has to be cleared before the thread starts, or
    // AcceptLoop would end at once.
    Stopping.store(false);
    Accepting = std::thread([this] { AcceptLoop(); });
    return true;
}

// The accept thread is joined first, so no worker can be added while the rest are told to go. Must
// not be called from one of this listener's own workers, which would then join itself.
void TBindServerSocket::Deactivate() {
    if (!Active()) return;
    Stopping.store(true);
    Accepting.join();
    Listener.Close();
    std::vector<std::unique_ptr<TWorker>> Ending;
    {
        std::lock_guard<std::mutex> Guard(ConnectionsLock);
        for (auto& Worker : Workers) {
            // Work takes a job out of its worker under this same lock, so a job seen here cannot
            // be destroyed during the call.
            if (Worker->Job) Worker->Job->Terminate();
            // Also set on busy workers: when the job ends, the wait in Work returns at once and
            // finds no job, which ends the thread.
            Worker->Leaving = true;
            Worker->Wake.notify_one();
        }
    }
    // A worker takes its lock to give up its connection: joined without it.
    for (;;) {
        TWorker* Next = nullptr;
        {
            std::lock_guard<std::mutex> Guard(ConnectionsLock);
            if (Workers.empty()) break;
            // Ending keeps the worker object alive until its thread is joined, as the thread still
            // uses the object's fields on its way out.
            Ending.push_back(std::move(Workers.back()));
            Workers.pop_back();
            Next = Ending.back().get();
        }
        Next->Runner.join();
    }
}

// Counts workers that hold a job, so idle threads kept in the cache do not use up the connection
// limit.
std::size_t TBindServerSocket::ConnectionCount() {
    std::lock_guard<std::mutex> Guard(ConnectionsLock);
    return std::size_t(std::count_if(Workers.begin(), Workers.end(), [](const auto& W) { return W->Job != nullptr; }));
}

void TBindServerSocket::CloseConnections() {
    std::lock_guard<std::mutex> Guard(ConnectionsLock);
    for (auto& Worker : Workers)
        if (Worker->Job) Worker->Job->CloseConnection();
}

// Trims idle workers at once; busy ones compare themselves with the new size when their job ends.
// With five idle and a size of 2, the first three idle ones are told to leave and the loop stops.
void TBindServerSocket::SetCacheSize(std::size_t Size) {
    std::lock_guard<std::mutex> Guard(ConnectionsLock);
    CacheSize = Size;
    std::size_t Idle = IdleCount();
    for (auto& Worker : Workers) {
        if (Idle <= CacheSize) break;
        if (Worker->Job || Worker->Leaving) continue;
        Worker->Leaving = true;
        Worker->Wake.notify_one();
        --Idle;
    }
}

// Includes idle workers, unlike ConnectionCount. A finished thread is left out even while its
// entry still waits for Reap.
std::size_t TBindServerSocket::ThreadCount() {
    std::lock_guard<std::mutex> Guard(ConnectionsLock);
    return std::size_t(
        std::count_if(Workers.begin(), Workers.end(), [](const auto& W) { return !W->Finished.load(); }));
}

std::size_t TBindServerSocket::ThreadsStarted() {
    std::lock_guard<std::mutex> Guard(ConnectionsLock);
    return Started;
}

// The caller must hold ConnectionsLock. It is not taken here, because the callers already have it
// and it is not recursive.
std::size_t TBindServerSocket::IdleCount() const {
    return std::size_t(
        std::count_if(Workers.begin(), Workers.end(), [](const auto& W) { return !W->Job && !W->Leaving; }));
}

// A bound on threads, looser than the configured maximum, which CanAcceptConnection compares with
// connected sessions. A maximum of 100 allows 416 connections here, and a maximum of 0 still
// allows 16.
std::size_t TBindServerSocket::ConnectionLimit() {
    return Admin ? AdminConnectionLimit : 4 * std::size_t(Server.Configuration().MaxConnections()) + 16;
}

// Joins workers whose thread has ended. They are taken out of the list under the lock and joined
// after it is released, so other users of the list do not wait for the joins.
void TBindServerSocket::Reap() {
    std::vector<std::unique_ptr<TWorker>> Left;
    {
        std::lock_guard<std::mutex> Guard(ConnectionsLock);
        auto Split = std::stable_partition(Workers.begin(), Workers.end(),
                                           [](const auto& W) { return !W->Finished.load(); });
        std::move(Split, Workers.end(), std::back_inserter(Left));
        Workers.erase(Split, Workers.end());
    }
    for (auto& Worker : Left) Worker->Runner.join();
}

// A worker's whole life: wait for a job, run it, give it up, then stay for another or leave. The
// lock is held except while the job runs and while it is destroyed.
void TBindServerSocket::Work(TWorker& Worker) {
    LowerThreadPriority();
    std::unique_lock<std::mutex> Lock(ConnectionsLock);
    for (;;) {
        // A new worker gets its job before its thread starts, so it passes straight through here
        // the first time. The condition also covers wake-ups without a cause.
        Worker.Wake.wait(Lock, [&Worker] { return Worker.Job != nullptr || Worker.Leaving; });
        // A job comes before Leaving. If Deactivate marks a worker that has not yet begun its job,
        // the job still runs, having already been told to terminate.
        if (!Worker.Job) break;
        TBaseThread* Job = Worker.Job.get();
        // Run lasts as long as the connection. Under the lock it would block the accept loop, the
        // counts and CloseConnections for all that time.
        Lock.unlock();
        Job->Run();
        Lock.lock();
        // From here on Terminate and CloseConnection can no longer reach the job, and the worker
        // counts as idle. With a cache of 2 and two others idle, IdleCount gives 3 and this worker
        // leaves.
        std::unique_ptr<TBaseThread> Done = std::move(Worker.Job);
        // Waiting idle, this worker counts itself: one beyond the cache goes.
        if (Stopping.load() || IdleCount() > CacheSize) Worker.Leaving = true;
        Lock.unlock();
        // Destroyed outside the lock, so the destructor holds nobody up. Hand may give this worker
        // its next job meanwhile; the wait above then returns at once.
        Done.reset();
        Lock.lock();
    }
    // Set while the lock is still held: once Reap can see it, the thread has nothing left to do
    // but return, and the join is short.
    Worker.Finished.store(true);
}

// Takes over the job and gives it to the first idle worker, or starts a new thread if there is
// none. A worker marked Leaving is passed over even if it still waits, since it would end without
// looking for another job.
void TBindServerSocket::Hand(std::unique_ptr<TBaseThread> Job) {
    std::lock_guard<std::mutex> Guard(ConnectionsLock);
    for (auto& Worker : Workers) {
        if (Worker->Job || Worker->Leaving) continue;
        Worker->Job = std::move(Job);
        Worker->Wake.notify_one();
        return;
    }
    auto Worker = std::make_unique<TWorker>();
    Worker->Job = std::move(Job);
    TWorker* Running = Worker.get();
    // The thread first needs ConnectionsLock, which is held here, so it cannot begin its work
    // before it is listed. Running stays valid when the unique_ptr moves into the vector, as the
    // worker itself does not move.
    Running->Runner = std::thread([this, Running] { Work(*Running); });
    ++Started;
    Workers.push_back(std::move(Worker));
}

void TBindServerSocket::AcceptLoop() {
    while (!Stopping.load()) {
        std::unique_ptr<korvex::os::TDataSocket> Socket = Listener.Accept(AcceptPollMs);
        // Done on every pass, with or without a new socket, so that ended threads do not pile up
        // on a quiet listener.
        Reap();
        if (!Socket) continue;
        // This thread alone hands out jobs, so the count cannot grow between this check and Hand.
        // A listener without a factory turns every client away.
        if (ConnectionCount() >= ConnectionLimit() || !Factory) {
            Socket->Close();
            Server.LogEvent(leWarning, lcConnectRejected, "Connection rejected, too many connections");
            continue;
        }
        std::unique_ptr<TBaseThread> Job;
        // A failure to build the job costs this one connection; the loop goes on accepting.
        try {
            Job = Factory(Server, std::move(Socket));
        } catch (const std::exception& Error) {
            Server.LogEvent(leError, lcConnect, std::string("Internal error [") + Error.what() + "]");
            continue;
        }
        Hand(std::move(Job));
    }
}

// ---- TDataServer ----

void TDataServer::SetMainThreadCacheSize(std::int32_t Size) {
    // The setting is kept as given, while the listener gets at least 0: -5 is stored as -5 but
    // means no idle threads. Converted without the max, a negative size would become a huge one.
    MainThreadCacheSize.store(Size);
    MainListener.SetCacheSize(std::size_t(std::max(Size, 0)));
}

void TDataServer::SetAdminThreadCacheSize(std::int32_t Size) {
    AdminThreadCacheSize.store(Size);
    AdminListener.SetCacheSize(std::size_t(std::max(Size, 0)));
}

std::string TDataServer::ConfigFileNameFor(std::string_view Setting) {
    return ReplaceFileExt(Setting.empty() ? std::string_view("dbsrvr") : Setting, ".scf", ".scf");
}

// Leaves the server configured but not listening; StartServer and StartAdminServer open the ports.
// The two timers already run when this returns.
TDataServer::TDataServer(std::string_view ServerName, std::string_view ServerDescription,
                         std::string_view ServerMainAddress, std::int32_t ServerMainPort,
                         std::int32_t ServerMainThreadCacheSize, std::string_view ServerAdminAddress,
                         std::int32_t ServerAdminPort, std::int32_t ServerAdminThreadCacheSize,
                         bool ServerEncryptedOnly, std::string_view ServerEncryptionPassword,
                         std::string_view ServerConfigFileName, std::string_view ServerConfigPassword)
    : ServerName_(ServerName),
      ServerDescription_(ServerDescription),
      MainAddress(ServerMainAddress),
      MainPort(ServerMainPort),
      MainThreadCacheSize(ServerMainThreadCacheSize),
      AdminAddress(ServerAdminAddress),
      AdminPort(ServerAdminPort),
      AdminThreadCacheSize(ServerAdminThreadCacheSize),
      EncryptedOnly_(ServerEncryptedOnly),
      EncryptionPassword(ServerEncryptionPassword) {
    // The cipher key is the MD5 digest of the password, so it has 16 bytes however long the
    // password is.
    MD5DigestString(EncryptionPassword, CipherKey_);
    Engine().CryptoInit(CipherKey_.data(), std::int32_t(CipherKey_.size()), CipherContext, CipherContextSize);
    // The destructor does not run when a constructor throws, so the crypto context has to be freed
    // by hand here. The configuration is held by a unique_ptr and frees itself.
    try {
        Configuration_ = std::make_unique<TConfiguration>(this);
        ConfigFileName = ConfigFileNameFor(ServerConfigFileName);
        ConfigPassword = ServerConfigPassword.empty() ? std::string("quorndapelt") : std::string(ServerConfigPassword);
        Configuration_->SetFileName(ConfigFileName);
        Configuration_->SetPassword(ConfigPassword);
        Configuration_->LoadFromFile();
        Configuration_->CheckTempDirectory();
    } catch (...) {
        FreeCryptoContext(CipherContext, CipherContextSize);
        throw;
    }
    // Set before any start, because AcceptLoop rejects connections while its listener has no
    // factory.
    SetMainConnectionFactory([](TDataServer& Server, std::unique_ptr<korvex::os::TDataSocket> Socket) {
        return std::make_unique<TServerThread>(Server, std::move(Socket));
    });
    SetAdminConnectionFactory([](TDataServer& Server, std::unique_ptr<korvex::os::TDataSocket> Socket) {
        return std::make_unique<TAdminThread>(Server, std::move(Socket));
    });
    SetDeadSessionInterval(Configuration_->DeadSessionInterval());
    // The timers come last: their handlers use Configuration_, which must be loaded before the
    // first one fires.
    DeadSessionTimer.SetOnTimer([this](TThreadTimer&) { RemoveDeadSessions(); });
    DeadSessionTimer.SetEnabled(true);
    EventTimer.SetInterval(EventTimerInterval);
    EventTimer.SetOnTimer([this](TThreadTimer&) { CheckScheduledEvents(); });
    EventTimer.SetEnabled(true);
}

// The order matters. The timers go off first so that no new sweep or event begins, then running
// events are awaited, then the listeners stop. Sessions are freed after that, since a job that
// still runs may be using its session.
TDataServer::~TDataServer() {
    EventTimer.SetEnabled(false);
    DeadSessionTimer.SetEnabled(false);
    // A running event marks its end in the configuration: wait for it
    // before anything it reaches is freed.
    JoinEventThreads(true);
    // StopServer logs a failure and throws it again, and a destructor must not let it out. Each
    // step has its own try, so one failure does not skip the next step.
    try {
        StopServer();
    } catch (...) {
    }
    try {
        StopAdminServer();
    } catch (...) {
    }
    try {
        if (Configuration_->Modified()) Configuration_->SaveToFile();
    } catch (...) {
    }
    Configuration_.reset();
    FreeSessions();
    FreeAdminSessions();
    FreeCryptoContext(CipherContext, CipherContextSize);
}

// Used for both the start and the stop message. An empty address means all of them: for the
// administrators' side with port 5000 the text is "admin server on all addresses and port 5000".
std::string TDataServer::StartText(bool Admin) const {
    const std::string& Address = Admin ? AdminAddress : MainAddress;
    const std::string What = Admin ? "admin server" : "server";
    const std::string Port = std::to_string(Admin ? AdminPort.load() : MainPort.load());
    return Address.empty() ? What + " on all addresses and port " + Port
                           : What + " on address " + Address + " and port " + Port;
}

namespace {

std::string ListenFailure(int Error) {
    return std::string("Cannot listen: ") + std::strerror(Error);
}

}  // namespace

// Does nothing if the server already runs. ListenersLock keeps starts and stops of both servers
// from overlapping.
void TDataServer::StartServer() {
    std::lock_guard<std::mutex> Guard(ListenersLock);
    if (!MainStopped_.load()) return;
    LogEvent(leInformation, lcServerStart, "Starting " + StartText(false));
    try {
        MainListener.SetCacheSize(std::size_t(std::max(MainThreadCacheSize.load(), 0)));
        if (!MainListener.Activate(MainAddress, std::uint16_t(MainPort.load())))
            throw std::runtime_error(ListenFailure(MainListener.LastError()));
        // With a port of 0 the system picks one, and the real number is kept from here on. If it
        // picked 40123, a stop and a new start ask for 40123 again.
        MainPort.store(MainListener.BoundPort());
        // Stored before the stopped flag is cleared, because GetUpTime reads it as soon as it
        // finds the server running.
        StartTime.store(LocalNow());
        MainStopped_.store(false);
        Engine().DoServerStart();
    } catch (const std::exception& Error) {
        LogEvent(leError, lcServerStart, std::string("Internal error starting server [") + Error.what() + "]");
        throw;
    }
}

void TDataServer::StopServer() {
    std::lock_guard<std::mutex> Guard(ListenersLock);
    if (MainStopped_.load()) return;
    LogEvent(leInformation, lcServerStop, "Stopping " + StartText(false));
    try {
        // Set before the connections end, so GetUpTime gives -1 and the connected count reads 0
        // while Deactivate still waits for the workers.
        MainStopped_.store(true);
        MainListener.Deactivate();
        Engine().DoServerStop();
    } catch (const std::exception& Error) {
        LogEvent(leError, lcServerStop, std::string("Internal error stopping server [") + Error.what() + "]");
        throw;
    }
}

// Unlike StartServer it has no early return. A call on a running admin server logs the start
// again, but Activate leaves the listener as it is and the same port is stored.
void TDataServer::StartAdminServer() {
    std::lock_guard<std::mutex> Guard(ListenersLock);
    LogEvent(leInformation, lcServerStart, "Starting " + StartText(true));
    try {
        AdminListener.SetCacheSize(std::size_t(std::max(AdminThreadCacheSize.load(), 0)));
        if (!AdminListener.Activate(AdminAddress, std::uint16_t(AdminPort.load())))
            throw std::runtime_error(ListenFailure(AdminListener.LastError()));
        AdminPort.store(AdminListener.BoundPort());
    } catch (const std::exception& Error) {
        LogEvent(leError, lcServerStart, std::string("Internal error starting admin server [") + Error.what() + "]");
        throw;
    }
}

void TDataServer::StopAdminServer() {
    std::lock_guard<std::mutex> Guard(ListenersLock);
    // The admin side has no stopped flag of its own; the listener's state decides.
    if (!AdminListener.Active()) return;
    LogEvent(leInformation, lcServerStop, "Stopping " + StartText(true));
    try {
        AdminListener.Deactivate();
    } catch (const std::exception& Error) {
        LogEvent(leError, lcServerStop, std::string("Internal error stopping admin server [") + Error.what() + "]");
        throw;
    }
}

// Packs one entry into a record of fixed layout with little-endian numbers and passes it to the
// engine. LogLock also covers the readers of the log. It is not recursive, so whatever handles the
// record must not call LogEvent on the same thread.
void TDataServer::LogEvent(TLogEntryType EntryType, TLogCategory Category, TDateTime DateTime,
                           std::string_view Message, std::int64_t ServerVersion, std::int64_t ClientVersion,
                           std::string_view RemoteAddress, bool Encrypted, std::string_view UserName,
                           std::uint16_t RequestCode, std::uint32_t ThreadId, std::uint32_t Session) {
    std::lock_guard<std::mutex> Guard(LogLock);
    // Zeroed first, so the bytes behind each short text are 0 and not leftovers from the stack.
    TServerLogRecord Record{};
    // The date is stored as the bit pattern of its floating-point value, not converted to an
    // integer.
    PutLittleEndian<std::uint64_t>(&Record.Bytes[LogDateTimeOffset], std::bit_cast<std::uint64_t>(DateTime));
    Record.Bytes[LogEntryTypeOffset] = EntryType;
    Record.Bytes[LogCategoryOffset] = Category;
    PutShortText(Record, LogMessageOffset, Message, LogMessageMax);
    PutLittleEndian<std::int64_t>(&Record.Bytes[LogServerVersionOffset], ServerVersion);
    PutLittleEndian<std::int64_t>(&Record.Bytes[LogClientVersionOffset], ClientVersion);
    PutShortText(Record, LogAddressOffset, RemoteAddress, LogAddressMax);
    Record.Bytes[LogEncryptedOffset] = Encrypted ? 1 : 0;
    PutShortText(Record, LogUserNameOffset, UserName, LogUserNameMax);
    PutLittleEndian<std::uint16_t>(&Record.Bytes[LogRequestCodeOffset], RequestCode);
    PutShortText(Record, LogRequestNameOffset, TDataEngine::RequestName(RequestCode), LogRequestNameMax);
    PutLittleEndian<std::uint32_t>(&Record.Bytes[LogThreadIdOffset], ThreadId);
    PutLittleEndian<std::uint32_t>(&Record.Bytes[LogSessionOffset], Session);
    Engine().DoServerLogEvent(Record);
}

// For the server's own messages, which have no client behind them: the client fields stay empty or
// 0 and the time is now.
void TDataServer::LogEvent(TLogEntryType EntryType, TLogCategory Category, std::string_view Message) {
    LogEvent(EntryType, Category, LocalNow(), Message, EngineVersion, 0, "", false, "", 0, 0, 0);
}

std::int32_t TDataServer::GetLogCount() {
    std::lock_guard<std::mutex> Guard(LogLock);
    return Engine().DoServerLogCount();
}

void TDataServer::GetLogRecord(std::uint32_t Number, TServerLogRecord& Record) {
    std::lock_guard<std::mutex> Guard(LogLock);
    // Cleared before the engine fills it, so the caller's earlier contents cannot show through if
    // nothing is written.
    Record = TServerLogRecord{};
    Engine().DoServerLogRecord(Number, Record);
}

// Whole seconds since StartServer, or -1 when stopped. Dates count days, so half a day gives 0.5 *
// 86400 = 43200. The small addend keeps a difference that comes out as 29.9999999 from being cut
// to 29.
std::int64_t TDataServer::GetUpTime() const {
    if (MainStopped_.load()) return -1;
    return std::int64_t(std::floor((LocalNow() - StartTime.load()) * 86400.0 + 1e-6));
}

TDateTime TDataServer::GetUTCDateTime() const { return korvex::os::UTCNow(); }

// ---- Sessions ----

std::vector<std::unique_ptr<TServerSession>>::iterator TDataServer::FindSession(std::uint32_t Handle) {
    // The caller must hold SessionsLock, and the iterator is good only until the list next
    // changes.
    return std::find_if(Sessions.begin(), Sessions.end(),
                        [Handle](const auto& Listed) { return Listed->Handle() == Handle; });
}

// Needs SessionsLock held, and Listed is invalid afterwards. The session leaves the list before
// its engine session is freed, so an exception cannot leave a half-freed one listed. The counters
// are the caller's task. ErrorPrefix ends in an open bracket that is closed here.
void TDataServer::FreeSession(std::vector<std::unique_ptr<TServerSession>>::iterator Listed,
                              TLogCategory Category, std::string_view ErrorPrefix, std::uint32_t ThreadId,
                              std::string_view UserName) {
    std::unique_ptr<TServerSession> Freed = std::move(*Listed);
    Sessions.erase(Listed);
    const std::uint32_t Handle = Freed->Handle();
    try {
        Freed->FreeEngineSession();
    } catch (const std::exception& Error) {
        LogEvent(leError, Category, LocalNow(), std::string(ErrorPrefix) + Error.what() + "]", EngineVersion, 0,
                 Freed->LastAddress, false, UserName, 0, ThreadId, Handle);
    }
}

// UserName is passed in because RemoveListed clears the session's own name before it calls this,
// and the log entry still needs it.
void TDataServer::DetachSession(TServerSession& Session, std::uint32_t ThreadId, std::string_view UserName) {
    try {
        Session.DetachThread();
    } catch (const std::exception& Error) {
        // The application's event handler failed: the thread is let go of
        // all the same.
        LogEvent(leError, lcDisconnect, LocalNow(), std::string("Internal error removing session [") + Error.what() + "]",
                 EngineVersion, 0, Session.LastAddress, false, UserName, 0, ThreadId, Session.Handle());
    }
}

std::uint32_t TDataServer::CreateSession(TServerThread& Thread) {
    TConfigSettings Settings;
    // Settings and path are worked out before SessionsLock is taken, which keeps other connections
    // from waiting for them.
    Configuration().GetSettings(Settings);
    const std::string PrivateDirectory = ExpandFileName(Settings.TempDirectory);
    std::lock_guard<std::mutex> Guard(SessionsLock);
    Sessions.push_back(std::make_unique<TServerSession>(*this, PrivateDirectory));
    TServerSession& Session = *Sessions.back();
    ++SessionCount;
    InstallSessionHooks(*Session.EngineSession, Thread);
    Session.AttachThread(Thread);
    ++ConnectedCount;
    const std::uint32_t Handle = Session.Handle();
    // Last, so that a handler of the connect event finds the session listed, attached and counted.
    // It runs under SessionsLock and must not call methods here that take that lock.
    Session.DoConnect();
    return Handle;
}

bool TDataServer::SetSessionUser(std::uint32_t Handle, std::string_view UserName) {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    const auto Listed = FindSession(Handle);
    if (Listed == Sessions.end()) return false;
    TServerSession& Session = **Listed;
    Session.UserName = std::string(UserName);
    // The handle keeps sessions of one user apart: Ana with handle 7 becomes "Ana_7".
    Session.EngineSession->SessionName = Session.UserName + "_" + std::to_string(Handle);
    Session.EngineSession->CurrentUserName = Session.UserName;
    Session.DoLogin();
    return true;
}

// Takes up a session whose connection was lost. False with Busy set means that the old connection
// still holds it and a later try may succeed; false without Busy means that this handle cannot be
// attached.
bool TDataServer::AttachToSession(TServerThread& Thread, std::uint32_t Handle, bool& Busy) {
    Busy = false;
    std::lock_guard<std::mutex> Guard(SessionsLock);
    const auto Listed = FindSession(Handle);
    if (Listed == Sessions.end()) return false;
    TServerSession& Session = **Listed;
    // The handle alone is not enough: client name and client thread must match those the session
    // was made for.
    if (!SameNameText(Session.ClientName, Thread.ClientName) || Session.ClientThreadId != Thread.ClientThreadId)
        return false;
    // Removed on an administrator's request: gone once its thread lets go.
    if (Session.Ending == TServerSession::TEnding::Remove) return false;
    if (Session.IsAttached()) {
        // The old connection lets go of the session at its own end, which
        // waits for this lock.
        Session.Thread->CloseConnection();
        Busy = true;
        return false;
    }
    // The engine session still refers to the connection that was lost, so it is pointed at the new
    // one before the reconnect event is raised.
    Session.EngineSession->SetServerThread(&Thread);
    Session.AttachThread(Thread);
    ++ConnectedCount;
    Session.DoReconnect();
    return true;
}

// Leaves the ending to the thread that owns the session, which may be in the middle of using it.
// The mark is stored and the connection closed; the owner then acts on the mark in
// RemoveSessionOnDisconnect. False means that the caller has to do the work itself: it is the
// owner, no thread is attached, or no caller was given.
bool TDataServer::MarkForOwner(TServerSession& Session, const TBaseThread* Caller, TServerSession::TEnding Ending) {
    if (Caller == nullptr || !Session.IsAttached() || Session.Thread == Caller) return false;
    // The greater ending is kept, so a later, lesser request does not undo an earlier one. This
    // relies on the order of the values in TEnding.
    Session.Ending = std::max(Session.Ending, Ending);
    Session.Thread->CloseConnection();
    return true;
}

void TDataServer::RemoveListed(std::vector<std::unique_ptr<TServerSession>>::iterator Listed) {
    TServerSession& Session = **Listed;
    // Thread and user are copied now, because the steps below clear the name and let go of the
    // thread while the log entries still need both.
    const std::uint32_t ThreadId = Session.IsAttached() ? Session.Thread->ThreadId() : 0;
    const std::string UserName = Session.UserName;
    // Without a user the detach raises the logout event, not the disconnect.
    Session.UserName.clear();
    if (Session.IsAttached()) --ConnectedCount;
    --SessionCount;
    DetachSession(Session, ThreadId, UserName);
    FreeSession(Listed, lcDisconnect, "Internal error removing session [", ThreadId, UserName);
}

// Ends a connection's hold on its session. A logged-in session is detached and stays listed, one
// without a login is freed, and one already marked Remove goes in either case. False means only
// that the handle is unknown.
bool TDataServer::RemoveSessionOnDisconnect(std::uint32_t Handle, const TBaseThread* Caller) {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    const auto Listed = FindSession(Handle);
    if (Listed == Sessions.end()) return false;
    TServerSession& Session = **Listed;
    if (MarkForOwner(Session, Caller, TServerSession::TEnding::Disconnect)) return true;
    if (Session.Ending == TServerSession::TEnding::Remove) {
        RemoveListed(Listed);
        return true;
    }
    // This call carries out a pending Disconnect. Left set, the mark would stay on the session
    // through its next connection.
    Session.Ending = TServerSession::TEnding::None;
    const std::uint32_t ThreadId = Session.IsAttached() ? Session.Thread->ThreadId() : 0;
    const std::string UserName = Session.UserName;
    // Only the connected count drops here: five sessions with three connected become five with
    // two.
    if (Session.LoggedIn()) {
        if (Session.IsAttached()) {
            --ConnectedCount;
            DetachSession(Session, ThreadId, UserName);
        }
        return true;
    }
    if (Session.IsAttached()) --ConnectedCount;
    --SessionCount;
    DetachSession(Session, ThreadId, UserName);
    FreeSession(Listed, lcDisconnect, "Internal error removing session [", ThreadId, UserName);
    return true;
}

// True means that the session was found, not that it is gone: if another thread owns it, it
// disappears when that thread ends its connection.
bool TDataServer::RemoveSession(std::uint32_t Handle, const TBaseThread* Caller) {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    const auto Listed = FindSession(Handle);
    if (Listed == Sessions.end()) return false;
    if (!MarkForOwner(**Listed, Caller, TServerSession::TEnding::Remove)) RemoveListed(Listed);
    return true;
}

std::int32_t TDataServer::GetSessionCount() {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    return SessionCount;
}

std::int32_t TDataServer::GetConnectedSessionCount() {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    return MainStopped_.load() ? 0 : ConnectedCount;
}

bool TDataServer::CanAcceptConnection() {
    const std::int32_t Maximum = Configuration().MaxConnections();
    // The place must still be free: with a maximum of 10, nine connected sessions allow one more
    // and ten do not. The count is read under the lock but compared after its release, so the
    // answer is a snapshot.
    return GetConnectedSessionCount() < Maximum;
}

bool TDataServer::GetSessionInfo(std::int32_t Number, TSessionInfo& Info) {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    // Numbers start at 1, so 1 is Sessions[0]. They are positions, not handles: removing a session
    // lowers the number of each one listed after it.
    if (Number < 1 || std::size_t(Number) > Sessions.size()) return false;
    const TServerSession& Session = *Sessions[std::size_t(Number) - 1];
    Info.Handle = Session.Handle();
    Info.CreatedAt = Session.CreatedAt;
    Info.LastActivity = Session.LastActivity;
    Info.UserName = Session.UserName;
    Info.CurrentAddress = Session.CurrentAddress;
    Info.Encrypted = Session.Encrypted;
    Info.LastAddress = Session.LastAddress;
    return true;
}

// The pointer is used after the lock is released and belongs to the listed session, so the caller
// must know that the session is not removed meanwhile.
TDataSession* TDataServer::FindEngineSession(std::uint32_t Handle) {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    const auto Listed = FindSession(Handle);
    return Listed == Sessions.end() ? nullptr : (*Listed)->EngineSession;
}

void TDataServer::SetDeadSessionInterval(std::uint16_t Seconds) {
    // A zero interval would make the sweep a busy loop.
    DeadSessionTimer.SetInterval(std::max<std::uint32_t>(Seconds, 1) * 1000u);
}

// Removes unattached sessions that have expired or exceed the allowed number. With MaxDead 2 and
// four unexpired ones, the third in list order goes, the scan restarts, the former fourth is now
// third and goes too, and two remain.
void TDataServer::RemoveDeadSessions() {
    ++SweepRuns;
    const std::int32_t MaxDead = Configuration().MaxDeadSessions();
    const std::int64_t Expiration = Configuration().DeadSessionExpiration();
    std::lock_guard<std::mutex> Guard(SessionsLock);
    bool Removed = true;
    while (Removed) {
        Removed = false;
        const TDateTime Now = LocalNow();
        std::int32_t Dead = 0;
        for (auto Listed = Sessions.begin(); Listed != Sessions.end(); ++Listed) {
            TServerSession& Session = **Listed;
            if (Session.IsAttached()) continue;
            ++Dead;
            // An expiration of 0 turns the age limit off. Otherwise the age must exceed it: at
            // 300, a session idle for 300 seconds stays and one idle for 301 goes.
            const bool Expired =
                Expiration != 0 && std::int64_t(std::floor((Now - Session.LastActivity) * 86400.0 + 1e-6)) > Expiration;
            if (Dead <= MaxDead && !Expired) continue;
            --SessionCount;
            // Copied because FreeSession destroys the session, while the entry that reports the
            // removal is written after it.
            const std::uint32_t Handle = Session.Handle();
            const std::string UserName = Session.UserName;
            const std::string LastAddress = Session.LastAddress;
            try {
                // No thread is attached, so the logout event is raised directly instead of through
                // a detach. If its handler fails, the session is removed all the same.
                Session.DoLogout();
            } catch (const std::exception& Error) {
                LogEvent(leError, lcDeadSession, LocalNow(),
                         std::string("Internal error removing dead session [") + Error.what() + "]", EngineVersion,
                         0, LastAddress, false, UserName, 0, 0, Handle);
            }
            FreeSession(Listed, lcDeadSession, "Internal error removing dead session [", 0, UserName);
            LogEvent(leWarning, lcDeadSession, LocalNow(), "Dead session removed", EngineVersion, 0, LastAddress,
                     false, UserName, 0, 0, Handle);
            Removed = true;
            // FreeSession erased from the vector, which makes Listed invalid, so the scan starts
            // again from the front.
            break;
        }
    }
}

// Used when the server is destroyed: errors are dropped and no logout events are raised here. Each
// session leaves the list before it is freed, so a failing one cannot stall the loop.
void TDataServer::FreeSessions() {
    std::lock_guard<std::mutex> Guard(SessionsLock);
    while (!Sessions.empty()) {
        std::unique_ptr<TServerSession> Freed = std::move(Sessions.back());
        Sessions.pop_back();
        try {
            Freed->FreeEngineSession();
        } catch (...) {
        }
    }
    SessionCount = 0;
    ConnectedCount = 0;
}

// ---- Admin sessions ----

std::vector<std::unique_ptr<TAdminSession>>::iterator TDataServer::FindAdminSession(std::uint32_t Handle) {
    return std::find_if(AdminSessions.begin(), AdminSessions.end(),
                        [Handle](const auto& Listed) { return Listed->Handle() == Handle; });
}

// Needs AdminSessionsLock held, and Listed is invalid afterwards. The thread's number is read
// before the detach, after which the session no longer knows its thread.
void TDataServer::FreeAdminSession(std::vector<std::unique_ptr<TAdminSession>>::iterator Listed) {
    std::unique_ptr<TAdminSession> Freed = std::move(*Listed);
    AdminSessions.erase(Listed);
    const std::uint32_t ThreadId = Freed->IsAttached() ? Freed->Thread->ThreadId() : 0;
    try {
        Freed->DetachThread();
    } catch (const std::exception& Error) {
        LogEvent(leError, lcDisconnect, LocalNow(), std::string("Internal error removing admin session [") + Error.what() + "]",
                 EngineVersion, 0, Freed->LastAddress, false, Freed->UserName, 0, ThreadId, Freed->Handle());
    }
}

std::uint32_t TDataServer::CreateAdminSession(TBaseThread& Thread) {
    std::lock_guard<std::mutex> Guard(AdminSessionsLock);
    AdminSessions.push_back(std::make_unique<TAdminSession>(*this));
    AdminSessions.back()->AttachThread(Thread);
    return AdminSessions.back()->Handle();
}

bool TDataServer::SetAdminSessionUser(std::uint32_t Handle, std::string_view UserName) {
    std::lock_guard<std::mutex> Guard(AdminSessionsLock);
    const auto Listed = FindAdminSession(Handle);
    if (Listed == AdminSessions.end()) return false;
    (*Listed)->UserName = std::string(UserName);
    return true;
}

// Follows the same rules as AttachToSession, but there is no engine session to redirect and no
// reconnect event to raise.
bool TDataServer::AttachToAdminSession(TBaseThread& Thread, std::uint32_t Handle, bool& Busy) {
    Busy = false;
    std::lock_guard<std::mutex> Guard(AdminSessionsLock);
    const auto Listed = FindAdminSession(Handle);
    if (Listed == AdminSessions.end()) return false;
    TAdminSession& Session = **Listed;
    if (!SameNameText(Session.ClientName, Thread.ClientName) || Session.ClientThreadId != Thread.ClientThreadId)
        return false;
    if (Session.IsAttached()) {
        Session.Thread->CloseConnection();
        Busy = true;
        return false;
    }
    Session.AttachThread(Thread);
    return true;
}

// A session without a login is freed; a logged-in one stays listed for a later attach. The timed
// sweep walks only the client sessions, so this one stays until RemoveAdminSession or the end of
// the server.
bool TDataServer::RemoveAdminSessionOnDisconnect(std::uint32_t Handle) {
    std::lock_guard<std::mutex> Guard(AdminSessionsLock);
    const auto Listed = FindAdminSession(Handle);
    if (Listed == AdminSessions.end()) return false;
    if (!(*Listed)->LoggedIn()) {
        FreeAdminSession(Listed);
        return true;
    }
    // No events can fail here: the detach only lets go of the thread.
    (*Listed)->DetachThread();
    return true;
}

bool TDataServer::RemoveAdminSession(std::uint32_t Handle) {
    std::lock_guard<std::mutex> Guard(AdminSessionsLock);
    const auto Listed = FindAdminSession(Handle);
    if (Listed == AdminSessions.end()) return false;
    (*Listed)->UserName.clear();
    FreeAdminSession(Listed);
    return true;
}

std::size_t TDataServer::AdminSessionCount() {
    std::lock_guard<std::mutex> Guard(AdminSessionsLock);
    return AdminSessions.size();
}

void TDataServer::FreeAdminSessions() {
    std::lock_guard<std::mutex> Guard(AdminSessionsLock);
    while (!AdminSessions.empty()) FreeAdminSession(std::prev(AdminSessions.end()));
}

// Returns the milliseconds to wait before answering a refused login, doubling with each refusal.
// With a first delay of 100 and a maximum of 5000, counts 1, 2 and 3 give 100, 200 and 400, and
// count 7 gives 5000 instead of 6400. The larger of the connection's and the address's count is
// used, so reconnecting does not start again at the first delay.
std::uint32_t TDataServer::NoteRefusedLogin(const std::string& Address, std::uint32_t ConnectionRefusals) {
    std::uint32_t Count = ConnectionRefusals;
    {
        std::lock_guard<std::mutex> Guard(RefusedLoginsLock);
        // A new address that finds the table full empties it, so it cannot grow beyond
        // RefusedAddressesMax. An address already listed just counts on.
        if (RefusedLogins.size() >= RefusedAddressesMax && !RefusedLogins.contains(Address)) RefusedLogins.clear();
        std::uint32_t& OfAddress = RefusedLogins[Address];
        OfAddress = std::min<std::uint32_t>(OfAddress + 1, 32);
        Count = std::max(Count, OfAddress);
    }
    // Count is at least 1 here, since the address was just counted, so the subtraction cannot
    // wrap. The shift stops at 20, and a 32-bit delay shifted that far still fits in 64 bits.
    const std::uint64_t Wait = std::uint64_t(LoginDelayFirst.load()) << std::min<std::uint32_t>(Count - 1, 20);
    return std::uint32_t(std::min<std::uint64_t>(Wait, LoginDelayMax.load()));
}

// Forgets the address's refusals after a login, so its own count starts again at 1.
void TDataServer::NoteLogin(const std::string& Address) {
    std::lock_guard<std::mutex> Guard(RefusedLoginsLock);
    RefusedLogins.erase(Address);
}

void TDataServer::SetLoginDelays(std::uint32_t FirstMs, std::uint32_t MaxMs) {
    LoginDelayFirst.store(FirstMs);
    LoginDelayMax.store(MaxMs);
}

// While listening this is the port really bound, which differs from the setting when that was 0;
// otherwise it is the stored one.
std::uint16_t TDataServer::MainPortSetting() const {
    const std::uint16_t Bound = MainListener.BoundPort();
    return Bound != 0 ? Bound : std::uint16_t(MainPort.load());
}

std::uint16_t TDataServer::AdminPortSetting() const {
    const std::uint16_t Bound = AdminListener.BoundPort();
    return Bound != 0 ? Bound : std::uint16_t(AdminPort.load());
}

}  // namespace rezezo::server

// ---- Scheduled events ----

namespace rezezo::server {

namespace {

// The fraction of a date is its time of day: 0.25 is 06:00, or 21600000. It counts forward for
// negative dates too, hence the absolute value. Rounding to whole milliseconds lets equal times
// compare equal despite small floating-point differences.
std::int64_t MillisecondOfDay(TDateTime Value) {
    return std::llround(std::fabs(Value - std::trunc(Value)) * 86400000.0);
}

// Both ends belong to the window. StartTime must not be later than EndTime, or no moment matches.
bool InTimeWindow(const TEventSchedule& Schedule, TDateTime Now) {
    const std::int64_t Time = MillisecondOfDay(Now);
    return Time >= MillisecondOfDay(Schedule.StartTime) && Time <= MillisecondOfDay(Schedule.EndTime);
}

// Compares whole days, so the last day counts until its midnight even if EndDate carries an
// earlier time.
bool InDateWindow(const TEventSchedule& Schedule, TDateTime Now) {
    const double Today = std::trunc(Now);
    return Today >= std::trunc(Schedule.StartDate) && Today <= std::trunc(Schedule.EndDate);
}

bool MonthlyDayMatches(const TEventSchedule& Schedule, TDateTime Now) {
    // 1 to 31 is a calendar day, so 31 matches nothing in a month of 30 days. The weekday range
    // picks a certain weekday within the month, and any other value matches no day.
    const int DayRule = Schedule.DayOfMonth;
    if (DayRule >= 1 && DayRule <= 31) {
        int Year = 0, Month = 0, Day = 0;
        DecodeDate(Now, Year, Month, Day);
        return Day == DayRule;
    }
    if (DayRule >= FirstWeekdayOfMonth && DayRule <= LastWeekdayOfMonth)
        return MonthHasNthWeekday(DayRule, Schedule.Weekday, Now);
    return false;
}

std::string EventText(const std::string& EventName, std::string_view What) {
    return "Scheduled event " + EventName + std::string(What);
}

}  // namespace

// Decides from its arguments alone and changes nothing. Every kind needs Now inside both the time
// and the date window; they differ in how LastRun and the calendar day count.
bool TDataServer::ScheduledEventDue(const TEventSchedule& Schedule, TDateTime LastRun, TDateTime Now) {
    // Stored schedules keep any bit pattern: one that is no number is
    // never due.
    for (const TDateTime Value : {Schedule.StartDate, Schedule.EndDate, Schedule.StartTime, Schedule.EndTime, LastRun})
        if (!std::isfinite(Value)) return false;
    switch (Schedule.RunKind) {
        case rtOnce:
            // A LastRun of 0 stands for never run, so one completed run ends the event for good.
            return LastRun == 0 && InTimeWindow(Schedule, Now) && InDateWindow(Schedule, Now);
        case rtHourly:
            return ElapsedHours(LastRun, Now) >= Schedule.Interval && InTimeWindow(Schedule, Now) &&
                   InDateWindow(Schedule, Now);
        case rtDaily:
            return ElapsedDays(LastRun, Now) >= Schedule.Interval && InTimeWindow(Schedule, Now) &&
                   InDateWindow(Schedule, Now);
        case rtWeekly:
            // DayOfWeek counts from 1 and Days from 0, hence the subtraction.
            return ElapsedWeeks(LastRun, Now) >= Schedule.Interval && Schedule.Days[DayOfWeek(Now) - 1] &&
                   InTimeWindow(Schedule, Now) && InDateWindow(Schedule, Now);
        case rtMonthly: {
            if (!InDateWindow(Schedule, Now)) return false;
            int Year = 0, Month = 0, Day = 0;
            DecodeDate(Now, Year, Month, Day);
            if (!Schedule.Months[std::size_t(Month - 1)] || !MonthlyDayMatches(Schedule, Now) ||
                !InTimeWindow(Schedule, Now))
                return false;
            // A completed run stored today's start as its lastRun: the
            // job runs once on its day, not at every check of its window.
            const TDateTime TodaysStart =
                ComposeDateTime(std::trunc(Now), std::fabs(Schedule.StartTime - std::trunc(Schedule.StartTime)));
            // After a completed run both sides are equal, so the event rests for the remaining
            // checks of that day. On its next matching day the start is later and the event is due
            // again.
            return LastRun < TodaysStart;
        }
        default:
            return false;
    }
}

void TDataServer::CheckScheduledEvents() {
    // Collects the threads that ended since the last check, without waiting for those still
    // running.
    JoinEventThreads(false);
    std::vector<std::string> Names;
    // The names are a copy, so events may change during the loop. One deleted meanwhile makes
    // GetEvent fail and is skipped.
    Configuration_->GetEventNames(Names);
    for (const std::string& Name : Names) {
        TEventSchedule Schedule;
        TDateTime LastRun = 0;
        bool Running = false;
        if (!Configuration_->GetEvent(Name, Schedule, LastRun, Running) || Running) continue;
        bool Due = false;
        try {
            Due = ScheduledEventDue(Schedule, LastRun, LocalNow());
        } catch (const std::exception&) {
            // A lastRun or date outside the calendar never makes an event due.
        }
        if (!Due) continue;
        // Marked here, not on the new thread, so that a check that comes
        // before the thread gets going does not start the event again.
        if (!Configuration_->SetEventRunning(Name, true)) continue;
        try {
            StartScheduledEvent(Name);
        } catch (const std::exception& Error) {
            // Without a thread nobody else would clear the mark, and each later check would skip
            // the event as running.
            Configuration_->SetEventRunning(Name, false);
            LogEvent(leError, lcScheduledEvent, EventText(Name, " error [" + std::string(Error.what()) + "]"));
        }
    }
}

void TDataServer::StartScheduledEvent(const std::string& EventName) {
    auto Event = std::make_unique<TEventThread>();
    TEventThread* Running = Event.get();
    std::lock_guard<std::mutex> Guard(EventThreadsLock);
    // The name is captured by value, because the caller's string may be gone before the thread
    // reads it. Running stays valid until JoinEventThreads has joined the thread.
    Running->Runner = std::thread([this, Running, EventName] {
        LowerThreadPriority();
        RunScheduledEvent(EventName);
        // The thread's last step, so a join after it is seen takes hardly any time.
        Running->Finished.store(true);
    });
    EventThreads.push_back(std::move(Event));
}

// Runs on the event's own thread and lets no exception out of the handler, which would end the
// whole process.
void TDataServer::RunScheduledEvent(const std::string& EventName) {
    LogEvent(leInformation, lcScheduledEvent, EventText(EventName, " started"));
    try {
        bool Completed = false;
        Engine().DoServerScheduledEvent(EventName, Completed);
        if (Completed) {
            // Only a completed run is recorded. One that fails or does not complete keeps its old
            // last run, so it can be due again at the next check inside its window.
            Configuration_->SetEventCompleted(EventName);
            LogEvent(leInformation, lcScheduledEvent, EventText(EventName, " completed"));
        } else {
            LogEvent(leWarning, lcScheduledEvent, EventText(EventName, " did not complete"));
        }
    } catch (const std::exception& Error) {
        LogEvent(leError, lcScheduledEvent, EventText(EventName, " error [" + std::string(Error.what()) + "]"));
    } catch (...) {
        LogEvent(leError, lcScheduledEvent, EventText(EventName, " error [unknown exception]"));
    }
    // Reached from each outcome above, and after the completion is stored: a check that comes in
    // between still sees the event running and does not start it twice.
    Configuration_->SetEventRunning(EventName, false);
}

// With All false only finished threads are joined; with All true the predicate fails for each one,
// so the whole list is taken and running events are awaited. The joins happen outside the lock,
// which leaves the list usable meanwhile. An event must not call this with All, as it would wait
// for itself.
void TDataServer::JoinEventThreads(bool All) {
    std::vector<std::unique_ptr<TEventThread>> Ended;
    {
        std::lock_guard<std::mutex> Guard(EventThreadsLock);
        auto Split = std::stable_partition(EventThreads.begin(), EventThreads.end(), [All](const auto& Event) {
            return !All && !Event->Finished.load();
        });
        std::move(Split, EventThreads.end(), std::back_inserter(Ended));
        EventThreads.erase(Split, EventThreads.end());
    }
    for (auto& Event : Ended) Event->Runner.join();
}

// Includes threads that have finished but were not joined yet, so the number can stay up until the
// next check.
std::size_t TDataServer::EventThreadCount() {
    std::lock_guard<std::mutex> Guard(EventThreadsLock);
    return EventThreads.size();
}

}  // namespace rezezo::server
