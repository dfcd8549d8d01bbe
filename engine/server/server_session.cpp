/*
 * Ties a remote session to the connection thread that serves it and turns its life into the
 * engine's server events. AttachThread links both sides and copies the client's identity;
 * DetachThread raises the closing event, then cuts the link. TServerSession adds the engine
 * session, which stays open between two attachments, and the UserData that the connect event
 * returns and later events receive.
 */
#include "engine/server/server_session.h"

#include <exception>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/server/base_thread.h"

namespace rezezo {

TBaseSession::TBaseSession(server::TDataServer& Server)
    : TSafeObject(TSafeKind::BaseSession), Server(Server), CreatedAt(LocalNow()), LastActivity(CreatedAt) {}

TBaseSession::~TBaseSession() { Unregister(); }

void TBaseSession::AttachThread(TBaseThread& NewThread) {
    // Both directions of the link are set together, and DetachThread clears both, so neither side
    // keeps a pointer to the other.
    NewThread.SetSession(this);
    Thread = &NewThread;
    CurrentAddress = NewThread.RemoteAddress();
    LastAddress = CurrentAddress;
    ClientName = NewThread.ClientName;
    ClientThreadId = NewThread.ClientThreadId;
    Encrypted = NewThread.Encrypted();
    LastActivity = LocalNow();
}

void TBaseSession::DetachThread() {
    // Logged in without a thread means a dead session, whose disconnect event was raised when its
    // thread left.
    if (LoggedIn() && !IsAttached()) return;
    std::exception_ptr Failure;
    try {
        // The event comes before the close, while the address and thread are still set.
        if (LoggedIn())
            DoDisconnect();
        else
            DoLogout();
    } catch (...) {
        // The thread is let go of all the same; the caller hears of it.
        Failure = std::current_exception();
    }
    if (IsAttached()) {
        Thread->CloseConnection();
        LastActivity = LocalNow();
        Thread->SetSession(nullptr);
        CurrentAddress.clear();
        Encrypted = false;
        Thread = nullptr;
    }
    if (Failure) std::rethrow_exception(Failure);
}

TServerSession::TServerSession(server::TDataServer& Server, std::string_view PrivateDirectory)
    : TBaseSession(Server) {
    Engine().CreateSession(EngineSession);
    EngineSession->SetPrivateDir(PrivateDirectory);
}

TServerSession::~TServerSession() {
    try {
        FreeEngineSession();
    } catch (...) {
    }
}

void TServerSession::FreeEngineSession() {
    // Out of the registry before the engine session goes, so that no
    // handle finds a session half taken apart.
    Unregister();
    TDataSession* Freed = EngineSession;
    // The field is cleared before the call, so a second call, such as the destructor's, frees
    // nothing twice even if FreeSession throws.
    EngineSession = nullptr;
    if (Freed) Engine().FreeSession(Freed);
}

void TServerSession::DoConnect() { UserData = Engine().DoServerConnect(Encrypted, CurrentAddress); }

void TServerSession::DoReconnect() { Engine().DoServerReconnect(Encrypted, CurrentAddress, UserData); }

void TServerSession::DoLogin() { Engine().DoServerLogin(UserName, UserData); }

void TServerSession::DoLogout() { Engine().DoServerLogout(UserData); }

void TServerSession::DoDisconnect() { Engine().DoServerDisconnect(UserData, LastAddress); }

}  // namespace rezezo
