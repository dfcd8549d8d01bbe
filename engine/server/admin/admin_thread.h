// The admin server's connection thread: the base request loop with a
// stricter handshake (encryption always, administrators only, no
// connection maximum) and the admin requests on the configuration's
// entries (entry_requests.h), the server's settings, log, state and
// main-server sessions.
#pragma once

#include <cstdint>

#include "engine/server/admin/admin_session.h"
#include "engine/server/base_thread.h"

namespace rezezo {

class TAdminThread : public TBaseThread {
public:
    using TBaseThread::TBaseThread;
    // A thread that ends without its end of connection still lets go of
    // its session.
    ~TAdminThread() override;

    // The attached session, when it is still listed and attached here.
    TAdminSession* LiveSession();

protected:
    void EndConnection() override;
    void DispatchRequest(std::uint16_t Code) override;
    bool AwaitsLogin() override {
        const TAdminSession* Attached = LiveSession();
        return Attached == nullptr || !Attached->LoggedIn();
    }

private:
    using THandler = void (TAdminThread::*)();
    static THandler FindHandler(std::uint16_t Code);

    void HandleConnect();
    void HandleReconnect();
    void HandleLogin();
    void HandleLogout();
    void HandleSessionParams();
    void HandleModifyConfig();
    void HandleGetConfig();
    void HandleLogCount();
    void HandleLogRecord();
    void HandleServerName();
    void HandleServerDescription();
    void HandleStartServer();
    void HandleStopServer();
    void HandleUpTime();
    void HandleMemoryUsage();
    void HandleMainPort();
    void HandleAdminPort();
    void HandleMainAddress();
    void HandleAdminAddress();
    void HandleSessions();
    void HandleConnectedSessions();
    void HandleSessionInfo();
    void HandleDisconnectSession();
    void HandleRemoveSession();
    void HandleDateTime();
    void HandleUTCDateTime();
};

}  // namespace rezezo
