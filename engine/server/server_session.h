// The server's side of one remote session. It outlives the connection that
// made it: a logged-in client that loses its connection leaves its session
// in the server's list without a thread (a dead session), with its engine
// session and everything open in it, until it reconnects or the sweep
// removes it.
//
// Every field is written under the data server's session lock; the thread
// attached to a session reads them without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/safe_object.h"
#include "engine/core/values/date_time.h"

namespace rezezo {

class TBaseThread;
class TDataSession;

namespace server {
class TDataServer;
}

class TBaseSession : public TSafeObject {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::BaseSession;

    explicit TBaseSession(server::TDataServer& Server);
    ~TBaseSession() override;

    server::TDataServer& Server;
    TDateTime CreatedAt = 0;
    TDateTime LastActivity = 0;
    TBaseThread* Thread = nullptr;
    std::string UserName;  // empty until a login: not empty means logged in
    std::string CurrentAddress;
    std::string LastAddress;
    std::string ClientName;  // computer name followed by the process id
    std::uint32_t ClientThreadId = 0;
    bool Encrypted = false;

    bool IsAttached() const { return Thread != nullptr; }
    bool LoggedIn() const { return !UserName.empty(); }
    void AttachThread(TBaseThread& NewThread);
    // Raises DoDisconnect (logged in) or DoLogout (not), closes the attached
    // connection and lets go of the thread; a dead session is left alone.
    void DetachThread();

    virtual void DoConnect() {}
    virtual void DoReconnect() {}
    virtual void DoLogin() {}
    virtual void DoLogout() {}
    virtual void DoDisconnect() {}
};

// A session of the main server: it owns an engine session, and raises the
// engine's server events for the application.
class TServerSession : public TBaseSession {
public:
    // PrivateDirectory: the configuration's temporary directory.
    TServerSession(server::TDataServer& Server, std::string_view PrivateDirectory);
    // Frees the engine session with all that is open in it; failures are
    // swallowed here, FreeEngineSession reports them.
    ~TServerSession() override;
    void FreeEngineSession();

    TDataSession* EngineSession = nullptr;
    // What the application's connect event returned; handed to its later
    // events.
    std::uint32_t UserData = 0;
    // What another thread (the admin server's) asked of this session while
    // its own thread was serving it; that thread carries it out at the end
    // of its connection. A session marked for removal is never attached
    // again.
    enum class TEnding : std::uint8_t { None, Disconnect, Remove };
    TEnding Ending = TEnding::None;

    void DoConnect() override;
    void DoReconnect() override;
    void DoLogin() override;
    void DoLogout() override;
    void DoDisconnect() override;
};

}  // namespace rezezo
