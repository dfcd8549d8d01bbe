// TREZEZOSession: the component face of one engine session. It holds the
// session's settings, starts and stops the engine session and keeps its
// table passwords.
//
// Contract:
// - "At once" settings are stored while inactive and, while active, passed
//   to the engine session immediately; "inactive only" settings raise
//   "Cannot perform this operation on an active session" when changed while
//   active. An unchanged value does nothing.
// - Starting activates the engine component and, for any session but the
//   default one, the default session first. A start that fails leaves the
//   session inactive with its engine session freed.
// - Without OnPassword a table password request is declined (no dialog).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component_services.h"
#include "engine/core/data_session.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/rezezo_params.h"

namespace rezezo::dataset {

class TREZEZOEngine;
class TREZEZODatabase;

inline constexpr const char* DefaultSessionName = "Default";

using TLockProtocol = rezezo::TLockProtocol;
using TTraceRecord = rezezo::TRemoteTraceRecord;
using TSessionType = rezezo::TSessionType;

class TREZEZOSession : public TComponent, public rezezo::TSessionComponent {
public:
    // "This auto-session already exists" when Owner has an auto-named
    // session.
    explicit TREZEZOSession(TComponent* Owner);
    ~TREZEZOSession() override;
    std::string ClassName() const override { return "TREZEZOSession"; }
    // An auto-named session follows its component's name; a rename the
    // session cannot follow leaves both names as they were.
    void SetName(const std::string& NewName) override;

    bool Active() const { return EngineSession != nullptr; }
    void SetActive(bool Value);
    std::string EngineVersion() const;

    const std::string& SessionName() const { return Name_; }
    void SetSessionName(const std::string& Value);
    bool AutoSessionName() const { return AutoName; }
    void SetAutoSessionName(bool Value);
    int AutoSessionNumber() const { return AutoNumber; }

    bool KeepConnections() const { return Keep; }
    void SetKeepConnections(bool Value) { Keep = Value; }

    bool ForceBufferFlush() const { return Settings.ForceBufferFlush; }
    void SetForceBufferFlush(bool Value);
    std::uint8_t LockRetryCount() const { return Settings.LockRetryCount; }
    void SetLockRetryCount(std::uint8_t Value);
    std::uint16_t LockWaitTime() const { return Settings.LockWaitTime; }
    void SetLockWaitTime(std::uint16_t Value);
    TLockProtocol LockProtocol() const { return Settings.LockProtocol; }
    void SetLockProtocol(TLockProtocol Value);
    const std::string& PrivateDir() const { return Settings.PrivateDir; }
    void SetPrivateDir(const std::string& Value);
    // Above 100 is ignored.
    std::uint16_t ProgressSteps() const { return Settings.ProgressSteps; }
    void SetProgressSteps(std::uint16_t Value);
    bool StrictChangeDetection() const { return Settings.StrictChangeDetection; }
    void SetStrictChangeDetection(bool Value);

    TSessionType SessionType() const { return Type; }
    void SetSessionType(TSessionType Value);

    // The remote settings; those marked "inactive only" raise while active.
    struct TRemoteSettings {
        bool RemoteEncryption = false;                       // inactive only
        std::string RemoteEncryptionPassword = "quorndapelt"; // inactive only
        std::uint8_t RemoteCompression = 0;                   // at once
        std::string RemoteHost;                               // inactive only
        std::string RemoteAddress = "127.0.0.1";              // inactive only
        std::int32_t RemotePort = 12005;                      // inactive only
        std::string RemoteService;                            // inactive only
        bool RemoteTrace = false;                             // at once
        std::string RemoteUser;                               // inactive only
        std::string RemotePassword;                           // inactive only
        std::uint16_t RemoteTimeout = 300;                    // at least 60; at once
        bool RemotePing = false;                              // at once: starts or stops pinging
        std::uint16_t RemotePingInterval = 60;                // at least 30; at once
    };
    const TRemoteSettings& Remote() const { return RemoteSettings; }
    void SetRemoteEncryption(bool Value);
    void SetRemoteEncryptionPassword(const std::string& Value);
    void SetRemoteCompression(std::uint8_t Value);
    void SetRemoteHost(const std::string& Value);
    void SetRemoteAddress(const std::string& Value);
    void SetRemotePort(std::int32_t Value);
    void SetRemoteService(const std::string& Value);
    void SetRemoteTrace(bool Value);
    void SetRemoteUser(const std::string& Value);
    void SetRemotePassword(const std::string& Value);
    void SetRemoteTimeout(std::uint16_t Value);
    void SetRemotePing(bool Value);
    void SetRemotePingInterval(std::uint16_t Value);

    // Continue starts true; without the event the login is declined.
    std::function<void(TREZEZOSession& Sender, std::string& UserName, std::string& Password, bool& Continue)>
        OnRemoteLogin;
    std::function<void(TREZEZOSession& Sender, bool& StayConnected)> OnRemoteTimeout;
    std::function<void(TREZEZOSession& Sender, std::int32_t NumBytes, std::int32_t PercentDone)>
        OnRemoteSendProgress;
    std::function<void(TREZEZOSession& Sender, std::int32_t NumBytes, std::int32_t PercentDone)>
        OnRemoteReceiveProgress;
    // Only while RemoteTrace is on; the record is the event's own copy.
    std::function<void(TREZEZOSession& Sender, TTraceRecord TraceRecord)> OnRemoteTrace;
    std::function<void(TREZEZOSession& Sender, bool& Continue, bool& StopAsking)> OnRemoteReconnect;
    std::function<void(TREZEZOSession& Sender, const std::string& Status, std::int32_t PercentDone, bool& Abort)>
        OnRemoteProcedureProgress;

    std::function<void(TREZEZOSession& Sender, bool& Continue)> OnPassword;
    std::function<void(TREZEZOSession& Sender)> OnStartup;
    std::function<void(TREZEZOSession& Sender)> OnShutdown;

    // Require an active session.
    void AddTablePassword(const std::string& Password);
    void RemoveTablePassword(const std::string& Password);
    void RemoveAllTablePasswords();

    // The engine session while active, else nullptr.
    TDataSession* DataSession() const { return EngineSession; }

    // Makes this component the wrapper of an engine session that someone
    // else owns: its name, private directory and the six settings are taken
    // from it and its password hook is bound here. The engine session frees
    // the wrapper with itself.
    void AttachEngineSession(TDataSession& Session);
    // Owned by its engine session rather than by the engine component.
    bool IsWrapper() const { return Wrapper; }
    // The session component of an engine session: the one it keeps, or a
    // wrapper made now and left to it.
    static TREZEZOSession& ComponentOf(TDataSession& Session);

    // The parameters of a server procedure while the engine component's
    // OnServerProcedure runs: the client's inputs, and what goes back.
    TREZEZOParams& ProcedureParams() const { return *ProcParams; }

    // ---- Databases ----
    // The database components of this session, in the order they joined.
    void AddDatabase(TREZEZODatabase* Database);
    void RemoveDatabase(TREZEZODatabase* Database);
    int DatabaseCount() const { return int(DatabaseList.size()); }
    TREZEZODatabase* Databases(int Index) const { return DatabaseList.at(std::size_t(Index)); }
    // The first database named Name (case-insensitive; a path compares by
    // its first 255 characters), or nullptr.
    TREZEZODatabase* FindDatabase(const std::string& Name) const;
    // As FindDatabase, skipping unnamed databases the session did not make
    // itself, and Except.
    TREZEZODatabase* FindNamedDatabase(const std::string& Name, const TREZEZODatabase* Except = nullptr) const;
    // Starts the session and opens the database named Name, making a
    // temporary one (a path becomes its directory) when no database has
    // that name; one use more. A temporary database made here is freed
    // again when the open fails.
    TREZEZODatabase* OpenDatabase(const std::string& Name);
    // One use less; at none, unless the database keeps its connection, a
    // temporary database is freed and any other closed.
    void CloseDatabase(TREZEZODatabase* Database);
    // The auto-named session that Owner holds, or nullptr.
    static TREZEZOSession* AutoSessionOf(const TComponent* Owner);
    // Every dataset and database component of this session's owner takes
    // this session's name.
    void UpdateOwnedDataSets();

protected:
    void Loaded() override;

private:
    struct TSessionSettings {
        std::string PrivateDir;
        bool StrictChangeDetection = false;
        bool ForceBufferFlush = false;
        std::uint8_t LockRetryCount = 15;
        std::uint16_t LockWaitTime = 100;
        TLockProtocol LockProtocol = TLockProtocol::lpPessimistic;
        std::uint16_t ProgressSteps = 20;
    };

    void Start();
    void Stop();
    void CheckInactive() const;
    void CheckActive() const;
    static bool PasswordCallback(void* Data);
    void StartRemote(TDataSession& Session);
    void BindRemoteHooks(TDataSession& Session, bool Bind);
    template <class T>
    void SetInactiveOnly(T& Slot, const T& Value);
    // Component name, "_" and the auto number + 1.
    void NameItself(int Number);
    // Closes this session's databases, the last first; temporary ones are
    // freed.
    void CloseDatabases();
    // At the session's end: temporary databases freed, the others closed
    // and moved to the default session.
    void ReleaseDatabases();

    std::string Name_;
    bool AutoName = false;
    bool NamingItself = false;
    int AutoNumber = -1;
    bool Keep = true;
    TSessionSettings Settings;
    TSessionType Type = TSessionType::stLocal;
    TRemoteSettings RemoteSettings;
    TDataSession* EngineSession = nullptr;
    bool Wrapper = false;
    bool StreamedActive = false;
    std::vector<TREZEZODatabase*> DatabaseList;
    std::unique_ptr<TREZEZOParams> ProcParams;
};

}  // namespace rezezo::dataset
