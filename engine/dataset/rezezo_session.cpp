/*
 * Ties a component to an engine session that does the real work, and keeps the list of database
 * components that use it. Setters store values in the component; Start copies them into a new
 * engine session, and some setters also forward later changes. SetActive leads to Start or Stop,
 * and a non-null EngineSession is the whole meaning of "active", so the points where it is set and
 * cleared matter. Calls from the engine come back through static hooks that receive the component
 * as a plain pointer and raise its events. Text is converted on its way to and from the engine.
 */
#include "engine/dataset/rezezo_session.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "engine/core/short_string.h"
#include "engine/core/text/path_names.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_engine.h"

namespace rezezo::dataset {

// Refuses an Owner that already holds an auto-named session; a null Owner skips that check, which
// lets ComponentOf make wrappers freely.
TREZEZOSession::TREZEZOSession(TComponent* Owner)
    : TComponent(Owner), ProcParams(std::make_unique<TREZEZOParams>(this)) {
    TREZEZOEngine& Engine = TREZEZOEngine::Current();
    if (Owner != nullptr)
        for (TREZEZOSession* Other : Engine.Sessions())
            if (Other->Owner() == Owner && Other->AutoName)
                DatabaseError("This auto-session already exists", this);
    // Registration comes last because an error above leaves the constructor, and the destructor
    // then does not run. Registering earlier would leave a dangling pointer in the engine's list.
    Engine.AddSession(this);
}

TREZEZOSession::~TREZEZOSession() {
    try {
        SetActive(false);
    } catch (...) {
        // Stopping frees the engine session whatever the shutdown event does.
    }
    // Stopping closes the listed databases but need not empty the list, so the rest are released
    // here before the session is taken out of the engine.
    ReleaseDatabases();
    // Uses Instance and tests it for null, where the other methods that need the engine call
    // Current: at destruction there may be no engine component left.
    if (TREZEZOEngine* Engine = TREZEZOEngine::Instance()) {
        Engine->FreeAutoSessionNumber(AutoNumber);
        Engine->RemoveSession(this);
    }
}

std::string TREZEZOSession::EngineVersion() const { return EngineVersionText; }

void TREZEZOSession::CheckInactive() const {
    if (Active())
        DatabaseError("Cannot perform this operation on an active session", this);
}

void TREZEZOSession::CheckActive() const {
    if (!Active())
        DatabaseError("Cannot perform this operation on an inactive session", this);
}

void TREZEZOSession::SetActive(bool Value) {
    // While the component is being loaded, the value is only remembered; Loaded applies it once
    // the other properties have been read.
    if (ComponentState().Contains(csLoading)) {
        StreamedActive = Value;
        return;
    }
    if (Value == Active())
        return;
    if (Value)
        Start();
    else
        Stop();
}

// Auto-named sessions hand their name to the owner's datasets first, so those refer to the right
// session before it starts.
void TREZEZOSession::Loaded() {
    TComponent::Loaded();
    if (AutoName)
        UpdateOwnedDataSets();
    if (!StreamedActive)
        return;
    // At design time a failed start is reported through HandleException and loading goes on; at
    // run time the error reaches the caller.
    if (ComponentState().Contains(csDesigning)) {
        try {
            SetActive(true);
        } catch (...) {
            HandleException(std::current_exception());
        }
    } else {
        SetActive(true);
    }
}

void TREZEZOSession::Start() {
    TREZEZOEngine& Engine = TREZEZOEngine::Current();
    // Checked before the engine is activated, so a refused start leaves the engine as it was.
    if (Type == TSessionType::stRemote && Engine.EngineType() == etServer)
        DatabaseError("Cannot activate a remote session with the server engine", this);
    Engine.SetActive(true);
    // The event runs before the name is checked and while EngineSession is still null, so a
    // handler can still set the session name or the inactive-only settings.
    if (OnStartup)
        OnStartup(*this);
    if (Name_.empty())
        DatabaseError("Session name is missing", this);
    // The default session skips this step, which ends the recursion through SetActive and Start.
    if (!SameText(Name_, DefaultSessionName))
        Engine.GetSession(DefaultSessionName)->SetActive(true);
    TDataEngine& Data = Engine.DataEngine();
    TDataSession* Session = nullptr;
    Data.CreateSession(Session);
    // Stored before the session is configured, so that Stop in the handler below can find and free
    // it when a later step raises. From here on Active() is true, although the setup is not
    // finished.
    EngineSession = Session;
    try {
        // The address tells live session components apart.
        Session->SessionName =
            ShortString(ToEngineText(Name_, "the session name") + "_" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        // Setters used while inactive only stored their values, so each stored setting is passed
        // on here. A new setting needs a line here as well as its setter.
        Session->SetPrivateDir(ToEngineText(Settings.PrivateDir, "the private directory"));
        Session->SetStrictChangeDetection(Settings.StrictChangeDetection);
        Session->SetForceBufferFlush(Settings.ForceBufferFlush);
        Session->SetLockRetryCount(Settings.LockRetryCount);
        Session->SetLockWaitTime(Settings.LockWaitTime);
        Session->SetLockProtocol(Settings.LockProtocol);
        Session->SetProgressSteps(Settings.ProgressSteps);
        Session->SetPasswordHook(this, &TREZEZOSession::PasswordCallback);
        Session->SetInCallback(true);
        if (Type == TSessionType::stRemote)
            StartRemote(*Session);
        else
            Session->SessionType = TSessionType::stLocal;
    } catch (...) {
        // Stop also raises OnShutdown, so a start that fails after the engine session was created
        // still gives that event. Errors before that point do not.
        Stop();
        throw;
    }
}

// Copies the remote settings, connects, binds the hooks, then logs in. The hooks must be in place
// before Login, because the login hook supplies the user name and password. Errors go up to Start,
// which stops the session.
void TREZEZOSession::StartRemote(TDataSession& Session) {
    const TRemoteSettings& R = RemoteSettings;
    Session.RemoteEncryption = R.RemoteEncryption;
    Session.RemoteEncryptionPassword = ShortString(ToEngineText(R.RemoteEncryptionPassword, "the remote settings"));
    Session.RemoteCompression = R.RemoteCompression;
    Session.RemoteHost = ShortString(ToEngineText(R.RemoteHost, "the remote settings"));
    Session.RemoteAddress = ShortString(ToEngineText(R.RemoteAddress, "the remote settings"));
    Session.RemotePort = R.RemotePort;
    Session.RemoteService = ShortString(ToEngineText(R.RemoteService, "the remote settings"));
    Session.RemoteTrace = R.RemoteTrace;
    Session.RemoteUser = ShortString(ToEngineText(R.RemoteUser, "the remote settings"));
    Session.RemotePassword = ShortString(ToEngineText(R.RemotePassword, "the remote settings"));
    Session.RemoteTimeout = R.RemoteTimeout;
    Session.RemotePing = R.RemotePing;
    Session.RemotePingInterval = R.RemotePingInterval;
    Session.SessionType = TSessionType::stRemote;
    Session.Connect();
    BindRemoteHooks(Session, true);
    // The login event is asked only while starting.
    struct TUnbindLogin {
        TDataSession& Session;
        // Runs on every way out, also when Login or SendSessionParams raises. The other hooks stay
        // bound until Stop.
        ~TUnbindLogin() { Session.SetRemoteLoginHook(nullptr, nullptr); }
    } Unbind{Session};
    Session.Login();
    Session.SendSessionParams();
}

// Sets or clears all the remote hooks together; a hook added to one half needs its counterpart in
// the other, or it would keep pointing at this component. The lambdas look up the event at each
// call, so a handler may be assigned or removed after binding.
void TREZEZOSession::BindRemoteHooks(TDataSession& Session, bool Bind) {
    if (!Bind) {
        Session.SetRemoteLoginHook(nullptr, nullptr);
        Session.SetRemoteTimeoutHook(nullptr, nullptr);
        Session.SetRemoteSendProgressHook(nullptr, nullptr);
        Session.SetRemoteReceiveProgressHook(nullptr, nullptr);
        Session.SetRemoteReconnectHook(nullptr, nullptr);
        Session.SetProcedureProgressHook(nullptr, nullptr);
        Session.SetRemoteTraceHook(nullptr, nullptr);
        return;
    }
    Session.SetRemoteLoginHook(this, [](void* Self, std::string& User, std::string& Password) {
        // Self was passed as a TREZEZOSession pointer and must be cast back to exactly that type:
        // the class has two bases, and a pointer to one of them could have another address.
        auto& S = *static_cast<TREZEZOSession*>(Self);
        if (!S.OnRemoteLogin)
            return false;
        // The handler works on converted copies, which are written back even when it sets Continue
        // to false.
        std::string UserText = FromEngineText(User);
        std::string PasswordText = FromEngineText(Password);
        bool Continue = true;
        S.OnRemoteLogin(S, UserText, PasswordText, Continue);
        User = ShortString(ToEngineText(UserText, "the user name"));
        Password = ShortString(ToEngineText(PasswordText, "the password"));
        return Continue;
    });
    Session.SetRemoteTimeoutHook(this, [](void* Self, bool& StayConnected) {
        auto& S = *static_cast<TREZEZOSession*>(Self);
        if (S.OnRemoteTimeout)
            S.OnRemoteTimeout(S, StayConnected);
    });
    Session.SetRemoteSendProgressHook(this, [](void* Self, std::int32_t Bytes, std::int32_t Percent) {
        auto& S = *static_cast<TREZEZOSession*>(Self);
        if (S.OnRemoteSendProgress)
            S.OnRemoteSendProgress(S, Bytes, Percent);
    });
    Session.SetRemoteReceiveProgressHook(this, [](void* Self, std::int32_t Bytes, std::int32_t Percent) {
        auto& S = *static_cast<TREZEZOSession*>(Self);
        if (S.OnRemoteReceiveProgress)
            S.OnRemoteReceiveProgress(S, Bytes, Percent);
    });
    Session.SetRemoteTraceHook(this, [](void* Self, const TRemoteTraceRecord& Record) {
        auto& S = *static_cast<TREZEZOSession*>(Self);
        if (S.OnRemoteTrace)
            S.OnRemoteTrace(S, Record);
    });
    Session.SetRemoteReconnectHook(this, [](void* Self, bool& Continue, bool& StopAsking) {
        auto& S = *static_cast<TREZEZOSession*>(Self);
        if (S.OnRemoteReconnect)
            S.OnRemoteReconnect(S, Continue, StopAsking);
    });
    Session.SetProcedureProgressHook(this, [](void* Self, std::string_view Status, std::int32_t Percent, bool& Abort) {
        auto& S = *static_cast<TREZEZOSession*>(Self);
        if (S.OnRemoteProcedureProgress)
            S.OnRemoteProcedureProgress(S, FromEngineText(Status), Percent, Abort);
    });
}

// Returns the component kept by the engine session if it is a TREZEZOSession; the cast gives null
// both for no component and for one of another type, and a wrapper is then made.
TREZEZOSession& TREZEZOSession::ComponentOf(TDataSession& Session) {
    if (auto* Kept = dynamic_cast<TREZEZOSession*>(Session.SessionComponent()))
        return *Kept;
    auto Made = std::make_unique<TREZEZOSession>(nullptr);
    // The reference is taken before the move below, which leaves Made empty. Attaching comes
    // before the handover, so an error while attaching destroys the new component here.
    TREZEZOSession& Wrapper = *Made;
    Wrapper.AttachEngineSession(Session);
    Session.SetSessionComponent(std::move(Made));
    return Wrapper;
}

void TREZEZOSession::AttachEngineSession(TDataSession& Session) {
    EngineSession = &Session;
    // Set ahead of the conversions, which may raise: the destructor then finds the flag and does
    // not free an engine session that belongs to someone else.
    Wrapper = true;
    // Written directly, since SetSessionName would refuse the change: the component already counts
    // as active. The check for duplicate names is passed over too.
    Name_ = FromEngineText(Session.SessionName);
    Settings.PrivateDir = FromEngineText(Session.GetPrivateDir());
    Settings.StrictChangeDetection = Session.GetStrictChangeDetection();
    Settings.ForceBufferFlush = Session.GetForceBufferFlush();
    Settings.LockRetryCount = Session.GetLockRetryCount();
    Settings.LockWaitTime = Session.GetLockWaitTime();
    Settings.LockProtocol = Session.GetLockProtocol();
    Settings.ProgressSteps = Session.GetProgressSteps();
    Session.SetPasswordHook(this, &TREZEZOSession::PasswordCallback);
}

void TREZEZOSession::Stop() {
    // Databases are closed while the engine session still exists and EngineSession still points to
    // it.
    CloseDatabases();
    if (EngineSession != nullptr) {
        TDataSession* Session = EngineSession;
        // Cleared before logging out and freeing, so code reached from those calls sees an
        // inactive session and a nested SetActive(false) does nothing.
        EngineSession = nullptr;
        // A wrapper leaves the engine session to its owner.
        if (!Wrapper) {
            if (Session->IsRemote()) {
                try {
                    Session->Logout();
                } catch (...) {
                    // Leaving the server never keeps a session alive.
                }
                // Unbound only after Logout, so events can still be raised while leaving the
                // server.
                BindRemoteHooks(*Session, false);
            }
            TREZEZOEngine::Current().DataEngine().FreeSession(Session);
        }
    }
    // Raised last, for wrappers too, when Active() is already false; an error in the handler can
    // no longer keep the engine session alive.
    if (OnShutdown)
        OnShutdown(*this);
}

bool TREZEZOSession::PasswordCallback(void* Data) {
    auto* Self = static_cast<TREZEZOSession*>(Data);
    if (Self->OnPassword) {
        // Starts false, unlike Continue in the login hook: a handler that leaves it alone declines
        // the request. The event carries no password; a handler can add one with Sender's
        // AddTablePassword.
        bool Continue = false;
        Self->OnPassword(*Self, Continue);
        return Continue;
    }
    return false;
}

// Changes the name only while inactive, and for an auto-named session only when called through
// NameItself. Several sessions may have an empty name, but Start refuses to run one.
void TREZEZOSession::SetSessionName(const std::string& Value) {
    // This comparison is exact while the duplicate check ignores case, so changing "sales" to
    // "Sales" goes through as a real change; skipping this session below keeps it from clashing
    // with itself.
    if (Value == Name_)
        return;
    if (AutoName && !NamingItself)
        DatabaseError("Cannot perform this operation on the active auto-session", this);
    CheckInactive();
    // The result is dropped; the call is here so that a failing conversion raises now, with the
    // old name kept, and not in Start.
    ToEngineText(Value, "the session name");
    if (!Value.empty())
        for (TREZEZOSession* Other : TREZEZOEngine::Current().Sessions())
            if (Other != this && SameText(Other->Name_, Value))
                DatabaseErrorFmt("Session name '%s' already exists", {Value}, this);
    Name_ = Value;
}

void TREZEZOSession::SetAutoSessionName(bool Value) {
    if (Value == AutoName)
        return;
    TREZEZOEngine& Engine = TREZEZOEngine::Current();
    if (!Value) {
        // Turning it off keeps the current session name and gives back only the number.
        AutoName = false;
        Engine.FreeAutoSessionNumber(AutoNumber);
        AutoNumber = -1;
        return;
    }
    CheckInactive();
    // Stricter than the constructor, which objects only to an auto-named session: here any other
    // session with the same owner is refused. Sessions without an owner count as having the same
    // one.
    for (TREZEZOSession* Other : Engine.Sessions())
        if (Other != this && Other->Owner() == Owner())
            DatabaseError("The active auto-session can be the only active session", this);
    const int Number = Engine.AllocAutoSessionNumber();
    try {
        // The name may clash with another session, so the number is given back on failure, and
        // AutoNumber and AutoName are set only once the name is accepted.
        NameItself(Number);
    } catch (...) {
        Engine.FreeAutoSessionNumber(Number);
        throw;
    }
    AutoNumber = Number;
    AutoName = true;
    UpdateOwnedDataSets();
}

void TREZEZOSession::NameItself(int Number) {
    // Opens the guard in SetSessionName for this one call and closes it again even when the call
    // raises. In the constructor body Flag is the parameter, which refers to the same bool as the
    // member.
    struct TNaming {
        bool& Flag;
        explicit TNaming(bool& Flag) : Flag(Flag) { Flag = true; }
        ~TNaming() { Flag = false; }
    } Naming(NamingItself);
    // Numbers start at 0 but names at 1: component "Session1" with Number 0 becomes "Session1_1".
    SetSessionName(Name() + "_" + std::to_string(Number + 1));
}

void TREZEZOSession::SetName(const std::string& NewName) {
    const std::string OldName = Name();
    // The component is renamed first because NameItself builds the session name from Name(). If
    // that raises, for instance because the session is active, the old component name is put back;
    // the session name was not yet touched.
    TComponent::SetName(NewName);
    if (!AutoName)
        return;
    try {
        NameItself(AutoNumber);
    } catch (...) {
        TComponent::SetName(OldName);
        throw;
    }
    UpdateOwnedDataSets();
}

// Name serves as setter suffix, as field of Settings and as suffix of the engine session's setter,
// so all three must match. The engine is called before the value is stored, so an error there
// leaves the old setting. Wrappers pass the change on too.
#define REZEZO_AT_ONCE(Name, Type)                  \
    void TREZEZOSession::Set##Name(Type Value) {    \
        if (Settings.Name == Value)                 \
            return;                                 \
        if (EngineSession != nullptr)               \
            EngineSession->Set##Name(Value);        \
        Settings.Name = Value;                      \
    }
REZEZO_AT_ONCE(ForceBufferFlush, bool)
REZEZO_AT_ONCE(LockRetryCount, std::uint8_t)
REZEZO_AT_ONCE(LockWaitTime, std::uint16_t)
REZEZO_AT_ONCE(LockProtocol, TLockProtocol)
REZEZO_AT_ONCE(StrictChangeDetection, bool)
#undef REZEZO_AT_ONCE

void TREZEZOSession::SetProgressSteps(std::uint16_t Value) {
    // Too large a value is dropped, not reduced to the limit: 150 while 20 is stored leaves 20,
    // whereas 0 and 100 are accepted.
    if (Value > 100 || Value == Settings.ProgressSteps)
        return;
    if (EngineSession != nullptr)
        EngineSession->SetProgressSteps(Value);
    Settings.ProgressSteps = Value;
}

void TREZEZOSession::SetPrivateDir(const std::string& Value) {
    if (Value == Settings.PrivateDir)
        return;
    // Converted even while inactive, so a failing conversion raises here and changes nothing. The
    // component keeps the text as given; the engine gets the converted form.
    const std::string Engine = ToEngineText(Value, "the private directory");
    if (EngineSession != nullptr)
        EngineSession->SetPrivateDir(Engine);
    Settings.PrivateDir = Value;
}

void TREZEZOSession::SetSessionType(TSessionType Value) {
    if (Value == Type)
        return;
    // Start reads the type to choose between a local and a remote setup, so a change while active
    // would not match the running session.
    CheckInactive();
    Type = Value;
}

template <class T>
void TREZEZOSession::SetInactiveOnly(T& Slot, const T& Value) {
    // Comparing first means that assigning the current value never raises, even while active.
    if (Slot == Value)
        return;
    CheckInactive();
    // The conversion applies to text only, so it is compiled just for strings; numbers and flags
    // skip it. Its result is dropped, as only a possible error matters.
    if constexpr (std::is_same_v<T, std::string>)
        ToEngineText(Value, "the remote settings");
    Slot = Value;
}

// The setters built on SetInactiveOnly take effect at the next start, when StartRemote copies the
// fields; a local session stores them without using them.
void TREZEZOSession::SetRemoteEncryption(bool Value) { SetInactiveOnly(RemoteSettings.RemoteEncryption, Value); }
void TREZEZOSession::SetRemoteEncryptionPassword(const std::string& Value) {
    SetInactiveOnly(RemoteSettings.RemoteEncryptionPassword, Value);
}
void TREZEZOSession::SetRemoteHost(const std::string& Value) { SetInactiveOnly(RemoteSettings.RemoteHost, Value); }
void TREZEZOSession::SetRemoteAddress(const std::string& Value) {
    SetInactiveOnly(RemoteSettings.RemoteAddress, Value);
}
void TREZEZOSession::SetRemotePort(std::int32_t Value) { SetInactiveOnly(RemoteSettings.RemotePort, Value); }
void TREZEZOSession::SetRemoteService(const std::string& Value) {
    SetInactiveOnly(RemoteSettings.RemoteService, Value);
}
void TREZEZOSession::SetRemoteUser(const std::string& Value) { SetInactiveOnly(RemoteSettings.RemoteUser, Value); }
void TREZEZOSession::SetRemotePassword(const std::string& Value) {
    SetInactiveOnly(RemoteSettings.RemotePassword, Value);
}

// The lower limit is applied before the comparison: a RemoteTimeout of 10 becomes 60, and does
// nothing if 60 is already stored. A limit of 0 or false changes no value. The engine session's
// field is assigned directly, without a setter, and a wrapper stores the value for itself only.
#define REZEZO_REMOTE_AT_ONCE(Name, Type, Lowest)                     \
    void TREZEZOSession::Set##Name(Type Value) {                        \
        Value = std::max<Type>(Value, Lowest);                          \
        if (RemoteSettings.Name == Value)                               \
            return;                                                     \
        if (EngineSession != nullptr && !Wrapper)                       \
            EngineSession->Name = Value;                                \
        RemoteSettings.Name = Value;                                    \
    }
REZEZO_REMOTE_AT_ONCE(RemoteCompression, std::uint8_t, 0)
REZEZO_REMOTE_AT_ONCE(RemoteTrace, bool, false)
REZEZO_REMOTE_AT_ONCE(RemoteTimeout, std::uint16_t, 60)
#undef REZEZO_REMOTE_AT_ONCE

// The engine session's own setters start, restart or stop its pinging.
void TREZEZOSession::SetRemotePing(bool Value) {
    if (RemoteSettings.RemotePing == Value)
        return;
    // A wrapper keeps the value to itself and leaves the pinging of a session it does not own
    // alone.
    if (EngineSession != nullptr && !Wrapper)
        EngineSession->SetRemotePing(Value);
    RemoteSettings.RemotePing = Value;
}

void TREZEZOSession::SetRemotePingInterval(std::uint16_t Value) {
    // Raised to the limit first, so 10 is stored as 30 and the engine session gets 30 as well.
    Value = std::max<std::uint16_t>(Value, 30);
    if (RemoteSettings.RemotePingInterval == Value)
        return;
    if (EngineSession != nullptr && !Wrapper)
        EngineSession->SetRemotePingInterval(Value);
    RemoteSettings.RemotePingInterval = Value;
}

void TREZEZOSession::AddTablePassword(const std::string& Password) {
    // Also guards the pointer used next, which is null while inactive. Passwords go only to the
    // engine session: the component keeps no copy, so they must be added again after a stop and a
    // new start.
    CheckActive();
    EngineSession->AddPassword(ShortString(ToEngineText(Password, "the password")));
}

void TREZEZOSession::RemoveTablePassword(const std::string& Password) {
    CheckActive();
    EngineSession->RemovePassword(ShortString(ToEngineText(Password, "the password")));
}

void TREZEZOSession::RemoveAllTablePasswords() {
    CheckActive();
    EngineSession->RemoveAllPasswords();
}

// ---- Databases ----

namespace {

// A path compares by its first 255 characters, as the engine keeps it.
std::string DatabaseKey(const std::string& Name) {
    // Only names with a path are cut, and the limit counts bytes of the string. Two 300-byte paths
    // that differ only at byte 280 therefore get the same key and count as one database.
    std::string Key = NormalizePathDelimiters(Name);
    if (ContainsPath(Key) && Key.size() > 255)
        Key.resize(255);
    return Key;
}

}  // namespace

void TREZEZOSession::AddDatabase(TREZEZODatabase* Database) {
    // A database joins once, and its place in the list matters: lookups return the first match,
    // and closing goes from the last to the first.
    if (std::find(DatabaseList.begin(), DatabaseList.end(), Database) == DatabaseList.end())
        DatabaseList.push_back(Database);
}

void TREZEZOSession::RemoveDatabase(TREZEZODatabase* Database) {
    auto It = std::find(DatabaseList.begin(), DatabaseList.end(), Database);
    if (It != DatabaseList.end())
        DatabaseList.erase(It);
}

TREZEZODatabase* TREZEZOSession::FindDatabase(const std::string& Name) const {
    const std::string Wanted = DatabaseKey(Name);
    for (TREZEZODatabase* Database : DatabaseList)
        if (SameText(DatabaseKey(Database->DatabaseName()), Wanted))
            return Database;
    return nullptr;
}

TREZEZODatabase* TREZEZOSession::FindNamedDatabase(const std::string& Name, const TREZEZODatabase* Except) const {
    const std::string Wanted = DatabaseKey(Name);
    for (TREZEZODatabase* Database : DatabaseList) {
        // An unnamed database is passed over unless it is temporary; otherwise an empty Name would
        // match it.
        if (Database == Except || (Database->DatabaseName().empty() && !Database->Temporary()))
            continue;
        if (SameText(DatabaseKey(Database->DatabaseName()), Wanted))
            return Database;
    }
    return nullptr;
}

// Reuses a listed database of that name or makes a temporary one owned by this session, then opens
// it and counts the use.
TREZEZODatabase* TREZEZOSession::OpenDatabase(const std::string& Name) {
    SetActive(true);
    TREZEZODatabase* Database = FindDatabase(Name);
    const bool Made = Database == nullptr;
    try {
        if (Made) {
            Database = new TREZEZODatabase(this);
            Database->Temporary_ = true;
            Database->SetDatabaseName(Name);
            // A remote session hands the name over as the remote database even if it looks like a
            // path. In a local session a path also becomes the directory, unless it names a memory
            // database.
            if (Type == TSessionType::stRemote)
                Database->SetRemoteDatabase(Name);
            else if (ContainsPath(Name) && !IsMemoryDatabase(Name))
                Database->SetDirectory(Name);
            Database->SetKeepConnection(Keep);
        }
        Database->Open();
    } catch (...) {
        // Only a database made by this call is deleted; one that was found stays with its owner.
        if (Made)
            delete Database;
        throw;
    }
    // Counted after a successful open, so a failed one leaves no use behind for CloseDatabase to
    // balance.
    ++Database->UseCount_;
    return Database;
}

void TREZEZOSession::CloseDatabase(TREZEZODatabase* Database) {
    if (Database == nullptr)
        return;
    // Never goes below zero. With two uses, the first call leaves 1 and returns; the second
    // reaches 0 and goes on. Since Keep starts true and is passed to temporary databases, these
    // normally stay open even then, until the session stops.
    if (Database->UseCount_ > 0)
        --Database->UseCount_;
    if (Database->UseCount_ > 0 || Database->KeepConnection())
        return;
    if (!Database->Temporary())
        Database->Close();
    else if (!Database->ComponentState().Contains(csDestroying))
        delete Database;
}

void TREZEZOSession::CloseDatabases() {
    // Works on a copy, because deleting or closing a database can change DatabaseList. A pointer
    // from the copy may be stale, so it is looked up in the live list before it is used.
    const std::vector<TREZEZODatabase*> Listed = DatabaseList;
    for (auto It = Listed.rbegin(); It != Listed.rend(); ++It) {
        TREZEZODatabase* Database = *It;
        // An earlier one may have taken it along.
        if (std::find(DatabaseList.begin(), DatabaseList.end(), Database) == DatabaseList.end())
            continue;
        // Neither the use count nor KeepConnection is asked here: stopping the session ends every
        // connection.
        if (Database->Temporary())
            delete Database;
        else
            Database->Close();
    }
}

void TREZEZOSession::ReleaseDatabases() {
    const bool IsDefault = SameText(Name_, DefaultSessionName);
    // Nothing in the loop erases an entry, so it ends only because the database's destructor or
    // SessionDestroyed takes the database off the list. A change to either must keep that up.
    while (!DatabaseList.empty()) {
        TREZEZODatabase* Database = DatabaseList.back();
        // Either way it leaves the list.
        if (Database->Temporary() && Database->Owner() == this)
            delete Database;
        else
            Database->SessionDestroyed(IsDefault);
    }
}

TREZEZOSession* TREZEZOSession::AutoSessionOf(const TComponent* Owner) {
    TREZEZOEngine* Engine = TREZEZOEngine::Instance();
    // A missing engine gives nullptr, not an error, so this can be asked before the engine exists
    // or after it is gone.
    if (Owner == nullptr || Engine == nullptr)
        return nullptr;
    for (TREZEZOSession* Session : Engine->Sessions())
        if (Session->Owner() == Owner && Session->AutoName)
            return Session;
    return nullptr;
}

void TREZEZOSession::UpdateOwnedDataSets() {
    TComponent* Holder = Owner();
    if (Holder == nullptr)
        return;
    // Visits only the owner's direct components, not those nested deeper. Components of other
    // kinds are passed over, and names that already match are not set again.
    for (int I = 0; I < Holder->ComponentCount(); ++I) {
        TComponent* Component = Holder->Components(I);
        if (auto* Database = dynamic_cast<TREZEZODatabase*>(Component)) {
            if (Database->SessionName() != Name_)
                Database->SetSessionName(Name_);
        } else if (auto* Client = dynamic_cast<TDatabaseClient*>(Component)) {
            if (Client->SessionName() != Name_)
                Client->SetSessionName(Name_);
        }
    }
}

}  // namespace rezezo::dataset
