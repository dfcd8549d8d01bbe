/*
 * Wraps one TDataEngine in a component that the whole process shares, handed out by Create and
 * given back by Release under a reference count. Most settings pass through Change, which ignores
 * an equal value and refuses a new one while the engine runs, except during loading. SetActive
 * starts the engine with the stored settings, then its two listeners, and on the way down closes
 * the sessions before stopping it. The engine reaches the component's events through hooks that
 * carry the component as their data pointer, with text converted at the border. The session list
 * and the automatic session numbers share SessionLock.
 */
#include "engine/dataset/rezezo_engine.h"

#include <algorithm>
#include <stdexcept>

#include "engine/core/short_string.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/rezezo_functions.h"
#include "engine/dataset/rezezo_session.h"

namespace rezezo::dataset {

namespace {

// Set by Create once the constructor has returned and cleared at the end of the destructor.
TREZEZOEngine* SharedEngine = nullptr;

// Gives the extension its leading dot: "dat" becomes ".dat", ".dat" stays as it is, and an empty
// value becomes ".".
std::string TableExtension(const std::string& Value) {
    return Value.starts_with(".") ? Value : "." + Value;
}

}  // namespace

// Makes the engine on the first call and hands out the same one afterwards, so a later Owner is
// not used: the component keeps the owner it was built with. A call that finds two references
// already held is refused before anything changes.
TREZEZOEngine* TREZEZOEngine::Create(TComponent* Owner) {
    if (SharedEngine == nullptr) {
        SharedEngine = new TREZEZOEngine(Owner);
    } else {
        if (SharedEngine->References >= 2)
            DatabaseError("An engine component already exists");
        if (SharedEngine->ComponentState().Contains(csDesigning)) {
            // Stopping comes first because RestoreDefaults sets the extensions through Change,
            // which throws on a running engine when a value differs.
            SharedEngine->SetActive(false);
            SharedEngine->RestoreDefaults();
        }
    }
    ++SharedEngine->References;
    return SharedEngine;
}

// Null, or a pointer other than the shared engine, is ignored. With two references the first call
// just counts down to one; the second reaches zero and deletes, after which Create builds a new
// engine.
void TREZEZOEngine::Release(TREZEZOEngine* Engine) {
    if (Engine == nullptr || Engine != SharedEngine)
        return;
    if (--Engine->References > 0)
        return;
    delete Engine;
}

TREZEZOEngine* TREZEZOEngine::Instance() { return SharedEngine; }

// For callers that can't go on without an engine; Instance returns null in the same situation.
TREZEZOEngine& TREZEZOEngine::Current() {
    if (SharedEngine == nullptr)
        throw std::logic_error("no component layer");
    return *SharedEngine;
}

// SharedEngine is still null while this runs, so code called from here has to use the object
// itself or the installed engine, not Current.
TREZEZOEngine::TREZEZOEngine(TComponent* Owner)
    : TComponent(Owner), EngineObject(std::make_unique<TDataEngine>()) {
    EngineObject->BuildLocaleList();
    InstallEngine(*EngineObject);
    // Has to exist before RestoreDefaults, which clears the list.
    FunctionList = std::make_unique<TREZEZOFunctions>(this);
    RestoreDefaults();
    EngineObject->SetFunctionListHook(this, &TREZEZOEngine::EngineFunctionListCallback);
    BindServerHooks();
    BindTriggerHooks();
}

TREZEZOEngine::~TREZEZOEngine() {
    // A destructor is noexcept by default, so an exception leaving it would end the process.
    try {
        SetActive(false);
    } catch (...) {
        // The engine goes away in any case; its files close with it.
    }
    // Sessions and owned components go while EngineObject and SharedEngine are still in place, so
    // their own cleanup can reach both. SharedEngine is cleared last for the same reason, and
    // EngineObject is destroyed after this body.
    FreeSessions();
    DestroyComponents();
    UninstallEngine(*EngineObject);
    EngineObject->FreeLocaleList();
    SharedEngine = nullptr;
}

// Writes the component's copy of a setting and the engine's together, mostly without going through
// Change and its check. The extensions do go through it, so the engine should be inactive when
// this is called.
void TREZEZOEngine::RestoreDefaults() {
    TDataEngine& E = *EngineObject;
    Type = etClient;
    E.EngineType = etClient;
    Signature = "QZSOPB_ACO";
    E.SetEngineSignature(Signature);
    LargeFiles = false;
    E.LargeFileSupport = false;
    FilterCounts = true;
    LockFile = "rezezo.lck";
    E.LockFileName = LockFile;
    ServerSettings = TServerSettings{};
    // A fresh engine object supplies the buffer, extension and lock defaults, so these numbers are
    // not repeated here and can't drift from the engine's own.
    const TDataEngine Defaults;
    E.MaxTableDataBufferSize = Defaults.MaxTableDataBufferSize;
    E.MaxTableDataBufferCount = Defaults.MaxTableDataBufferCount;
    E.MaxTableIndexBufferSize = Defaults.MaxTableIndexBufferSize;
    E.MaxTableIndexBufferCount = Defaults.MaxTableIndexBufferCount;
    E.MaxTableBlobBufferSize = Defaults.MaxTableBlobBufferSize;
    E.MaxTableBlobBufferCount = Defaults.MaxTableBlobBufferCount;
    // Counts through the enumerators from exData to exBlobTemp, which therefore have to stay
    // consecutive. The default is turned into component text first because SetExtension converts
    // its argument back to engine text.
    for (int Which = exData; Which <= exBlobTemp; ++Which)
        SetExtension(TExtension(Which), FromEngineText([&]() -> const std::string& {
            switch (TExtension(Which)) {
            case exData: return Defaults.TableDataExtension;
            case exIndex: return Defaults.TableIndexExtension;
            case exBlob: return Defaults.TableBlobExtension;
            case exDataBackup: return Defaults.TableDataBackupExtension;
            case exIndexBackup: return Defaults.TableIndexBackupExtension;
            case exBlobBackup: return Defaults.TableBlobBackupExtension;
            case exDataUpgrade: return Defaults.TableDataUpgradeExtension;
            case exIndexUpgrade: return Defaults.TableIndexUpgradeExtension;
            case exBlobUpgrade: return Defaults.TableBlobUpgradeExtension;
            case exDataTemp: return Defaults.TableDataTempExtension;
            case exIndexTemp: return Defaults.TableIndexTempExtension;
            // Stands for exBlobTemp, the one value of the loop without a case of its own. A new
            // extension needs a case here as well as in ExtensionSlot.
            default: return Defaults.TableBlobTempExtension;
            }
        }()));
    E.CreateTempTablesInDatabase = Defaults.CreateTempTablesInDatabase;
    E.TableFilterIndexThreshhold = Defaults.TableFilterIndexThreshhold;
    E.TableReadLockWaitTime = Defaults.TableReadLockWaitTime;
    E.TableReadLockRetryCount = Defaults.TableReadLockRetryCount;
    E.TableWriteLockWaitTime = Defaults.TableWriteLockWaitTime;
    E.TableWriteLockRetryCount = Defaults.TableWriteLockRetryCount;
    E.TableTransLockWaitTime = Defaults.TableTransLockWaitTime;
    E.TableTransLockRetryCount = Defaults.TableTransLockRetryCount;
    E.TableMaxReadLockCount = Defaults.TableMaxReadLockCount;
    // Cleared through the setters, not by assignment, since an empty event must also unbind its
    // hook in the engine.
    SetOnCryptoInit(nullptr);
    SetOnEncryptBlock(nullptr);
    SetOnDecryptBlock(nullptr);
    SetOnCryptoReset(nullptr);
    SetOnCompress(nullptr);
    SetOnDecompress(nullptr);
    SetOnTextIndexFilter(nullptr);
    SetOnTextIndexTokenFilter(nullptr);
    SetOnCustomFunction(nullptr);
    // Plain assignment is enough here: the procedure hook is bound by BindServerHooks and does not
    // depend on whether an event is set.
    OnServerProcedure = nullptr;
    FunctionList->Clear();
    for (TTriggerEvent* Event : {&BeforeInsertTrigger, &AfterInsertTrigger, &BeforeUpdateTrigger,
                                 &AfterUpdateTrigger, &BeforeDeleteTrigger, &AfterDeleteTrigger})
        *Event = nullptr;
    OnInsertError = nullptr;
    OnUpdateError = nullptr;
    OnDeleteError = nullptr;
}

namespace {

// Turns a hook's data pointer back into the component. This holds because the hooks using it are
// registered with this, so a new hook must pass the same pointer type.
TREZEZOEngine& Self(void* Data) { return *static_cast<TREZEZOEngine*>(Data); }

}  // namespace

// Each replacement's hook is bound while its event is set.
#define REZEZO_REPLACEMENT_EVENT(Name, EventType, Member, ...)            \
    void TREZEZOEngine::SetOn##Name(EventType Event) {                    \
        Member = std::move(Event);                                        \
        if (Member)                                                       \
            EngineObject->Set##Name##Hook(this, __VA_ARGS__);             \
        else                                                              \
            EngineObject->Set##Name##Hook(nullptr, nullptr);              \
    }
// These lambdas call their event without testing it. That works because clearing the event through
// its setter takes the hook away too; assigning the member directly would break the pairing.
REZEZO_REPLACEMENT_EVENT(CryptoInit, TCryptoInitEvent, CryptoInitEvent,
    [](void* Data, const void* Key, std::int32_t KeyLen, void*& OutData, std::int32_t& OutBytes) {
        Self(Data).CryptoInitEvent(Self(Data), Key, KeyLen, OutData, OutBytes);
    })
REZEZO_REPLACEMENT_EVENT(EncryptBlock, TCryptoBlockEvent, EncryptBlockEvent,
    [](void* Data, void* Context, std::uint8_t* Block) { Self(Data).EncryptBlockEvent(Self(Data), Context, Block); })
REZEZO_REPLACEMENT_EVENT(DecryptBlock, TCryptoBlockEvent, DecryptBlockEvent,
    [](void* Data, void* Context, std::uint8_t* Block) { Self(Data).DecryptBlockEvent(Self(Data), Context, Block); })
REZEZO_REPLACEMENT_EVENT(CryptoReset, TCryptoResetEvent, CryptoResetEvent,
    [](void* Data, void* Context) { Self(Data).CryptoResetEvent(Self(Data), Context); })
REZEZO_REPLACEMENT_EVENT(Compress, TCompressEvent, CompressEvent,
    [](void* Data, const void* In, std::int32_t InBytes, std::uint8_t Level, std::vector<std::uint8_t>& Out) {
        Self(Data).CompressEvent(Self(Data), In, InBytes, Level, Out);
    })
REZEZO_REPLACEMENT_EVENT(Decompress, TDecompressEvent, DecompressEvent,
    [](void* Data, const void* In, std::int32_t InBytes, std::vector<std::uint8_t>& Out) {
        Self(Data).DecompressEvent(Self(Data), In, InBytes, Out);
    })
REZEZO_REPLACEMENT_EVENT(TextIndexFilter, TTextIndexFilterEvent, TextIndexFilterEvent,
    [](void* Data, std::string_view Table, std::string_view Field, std::string& Text) {
        // Text is input and result at once: the handler edits a converted copy, and the copy is
        // written back in engine text. An exception from the handler leaves Text as it was.
        std::string Utf8 = FromEngineText(Text);
        Self(Data).TextIndexFilterEvent(Self(Data), FromEngineText(Table), FromEngineText(Field), Utf8);
        Text = ToEngineText(Utf8, "the text to index");
    })
REZEZO_REPLACEMENT_EVENT(TextIndexTokenFilter, TTextIndexTokenFilterEvent, TextIndexTokenFilterEvent,
    [](void* Data, std::string_view Table, std::string_view Field, std::string_view Token, bool& Include) {
        // Include goes through by reference, so the handler's answer reaches the engine directly,
        // while the token is a converted copy that it can't alter.
        Self(Data).TextIndexTokenFilterEvent(Self(Data), FromEngineText(Table), FromEngineText(Field),
                                             FromEngineText(Token), Include);
    })
#undef REZEZO_REPLACEMENT_EVENT

void TREZEZOEngine::BindServerHooks() {
    // Bound once and left in place. Each lambda looks at its event when the call arrives, so these
    // events can be set or cleared later without touching the engine, unlike the replacement
    // events above.
    TDataEngine& E = *EngineObject;
    E.SetServerStartHook(this, [](void* Data) {
        if (Self(Data).OnServerStart)
            Self(Data).OnServerStart(Self(Data));
    });
    E.SetServerStopHook(this, [](void* Data) {
        if (Self(Data).OnServerStop)
            Self(Data).OnServerStop(Self(Data));
    });
    E.SetServerLogEventHook(this, [](void* Data, const TServerLogRecord& Record) {
        if (Self(Data).OnServerLogEvent)
            Self(Data).OnServerLogEvent(Self(Data), Record);
    });
    // With no event set, Count keeps the value the engine passed in; the same goes for Record,
    // User and Completed in the hooks below.
    E.SetServerLogCountHook(this, [](void* Data, std::int32_t& Count) {
        if (Self(Data).OnServerLogCount)
            Self(Data).OnServerLogCount(Self(Data), Count);
    });
    E.SetServerLogRecordHook(this, [](void* Data, std::uint32_t Number, TServerLogRecord& Record) {
        if (Self(Data).OnServerLogRecord)
            Self(Data).OnServerLogRecord(Self(Data), Number, Record);
    });
    // User is a reference here, so the handler can give the connection its number. On a reconnect
    // it comes by value and is just reported.
    E.SetServerConnectHook(this, [](void* Data, bool Encrypted, std::string_view Address, std::uint32_t& User) {
        if (Self(Data).OnServerConnect)
            Self(Data).OnServerConnect(Self(Data), Encrypted, FromEngineText(Address), User);
    });
    E.SetServerReconnectHook(this, [](void* Data, bool Encrypted, std::string_view Address, std::uint32_t User) {
        if (Self(Data).OnServerReconnect)
            Self(Data).OnServerReconnect(Self(Data), Encrypted, FromEngineText(Address), User);
    });
    E.SetServerLoginHook(this, [](void* Data, std::string_view UserName, std::uint32_t User) {
        if (Self(Data).OnServerLogin)
            Self(Data).OnServerLogin(Self(Data), FromEngineText(UserName), User);
    });
    E.SetServerLogoutHook(this, [](void* Data, std::uint32_t& User) {
        if (Self(Data).OnServerLogout)
            Self(Data).OnServerLogout(Self(Data), User);
    });
    E.SetServerDisconnectHook(this, [](void* Data, std::uint32_t User, std::string_view Address) {
        if (Self(Data).OnServerDisconnect)
            Self(Data).OnServerDisconnect(Self(Data), User, FromEngineText(Address));
    });
    E.SetServerScheduledEventHook(this, [](void* Data, std::string_view Name, bool& Completed) {
        if (Self(Data).OnServerScheduledEvent)
            Self(Data).OnServerScheduledEvent(Self(Data), FromEngineText(Name), Completed);
    });
    E.SetServerProcedureHook(this, &TREZEZOEngine::EngineServerProcedureCallback);
}

// Throws while the engine runs. Change and SetServer call it before they store anything, so a
// refused change leaves the old value.
void TREZEZOEngine::CheckInactive() const {
    if (EngineObject->Active())
        DatabaseError("Cannot perform this operation when the engine is active", this);
}

// Common path of the setters. Apply runs only for a value that differs and is allowed, and it has
// to do the storing itself, in the component, the engine or both.
template <class T, class Store>
void TREZEZOEngine::Change(const T& Current, const T& Value, Store&& Apply) {
    // Comparing before checking lets a caller set the current value again on a running engine
    // without an error.
    if (Current == Value)
        return;
    // While the component is loading, properties are taken as they come, whatever the engine's
    // state.
    if (!ComponentState().Contains(csLoading))
        CheckInactive();
    Apply();
}

// Asks the engine itself, so no second flag has to be kept in step.
bool TREZEZOEngine::Active() const { return EngineObject->Active(); }

// Starts or stops the engine with its sessions and listeners. Asking for the state it is already
// in does nothing and raises no events.
void TREZEZOEngine::SetActive(bool Value) {
    // During loading the other settings may not have arrived yet, so the wish is just noted and
    // Loaded carries it out.
    if (ComponentState().Contains(csLoading)) {
        StreamedActive = Value;
        return;
    }
    if (Value == EngineObject->Active())
        return;
    if (Value) {
        if (OnStartup)
            OnStartup(*this);
        // Read after OnStartup, so a handler can still change the settings: the engine is not
        // active yet and Change lets it. An exception from the handler gives up the start.
        const TServerSettings& S = ServerSettings;
        EngineObject->Start(ToEngineText(ShortString(LockFile), "LockFileName"),
                            ToEngineText(ShortString(S.ServerName), "ServerName"),
                            ToEngineText(ShortString(S.ServerDescription), "ServerDescription"),
                            ToEngineText(ShortString(S.ServerMainAddress), "ServerMainAddress"), S.ServerMainPort,
                            S.ServerMainThreadCacheSize,
                            ToEngineText(ShortString(S.ServerAdminAddress), "ServerAdminAddress"), S.ServerAdminPort,
                            S.ServerAdminThreadCacheSize, S.ServerEncryptedOnly,
                            ToEngineText(ShortString(S.ServerEncryptionPassword), "ServerEncryptionPassword"),
                            ToEngineText(ShortString(S.ServerConfigFileName), "ServerConfigFileName"),
                            ToEngineText(ShortString(S.ServerConfigPassword), "ServerConfigPassword"));
        // The administration listener first, so the server can be managed
        // as soon as clients can reach it.
        EngineObject->StartAdminServer();
        EngineObject->StartServer();
    } else {
        // Sessions are closed while the engine still runs beneath them. OnShutdown comes after
        // Stop, so its handler already finds the engine stopped.
        DeactivateSessions();
        EngineObject->Stop();
        if (OnShutdown)
            OnShutdown(*this);
    }
}

// The base call has to come first: as long as csLoading is set, SetActive would merely note the
// value again instead of starting.
void TREZEZOEngine::Loaded() {
    TComponent::Loaded();
    if (StreamedActive) {
        if (ComponentState().Contains(csDesigning)) {
            // At design time a failed start is reported and loading goes on; at run time the
            // exception reaches whoever is loading the component.
            try {
                SetActive(true);
            } catch (...) {
                HandleException(std::current_exception());
            }
        } else {
            SetActive(true);
        }
    }
}

void TREZEZOEngine::SetEngineType(TEngineType Value) {
    Change(Type, Value, [&] { Type = Value; EngineObject->EngineType = Value; });
}

void TREZEZOEngine::SetEngineSignature(const std::string& Value) {
    Change(Signature, Value, [&] {
        // The engine is given the signature before the member is set, so a conversion that throws
        // leaves the old value in both places.
        EngineObject->SetEngineSignature(ToEngineText(ShortString(Value), "EngineSignature"));
        Signature = Value;
    });
}

void TREZEZOEngine::SetLargeFileSupport(bool Value) {
    Change(LargeFiles, Value, [&] { LargeFiles = Value; EngineObject->LargeFileSupport = Value; });
}

void TREZEZOEngine::SetLockFileName(const std::string& Value) {
    Change(LockFile, Value, [&] {
        // The result is dropped, as the call serves only as a check on the text. The engine gets
        // the name later, when SetActive passes LockFile to Start.
        ToEngineText(Value, "LockFileName");
        LockFile = Value;
    });
}

// Raises a value below Lowest to Lowest before comparing, so too small a value is neither refused
// nor stored. There is no upper bound. The explicit std::max<Type> is needed because Lowest is an
// int literal and the setting may be 16 bits wide.
#define REZEZO_CLAMPED_SETTING(Name, Type, Lowest)                          \
    void TREZEZOEngine::Set##Name(Type Value) {                               \
        const Type Clamped = std::max<Type>(Value, Lowest);                   \
        Change(EngineObject->Name, Clamped, [&] { EngineObject->Name = Clamped; }); \
    }
// For example, 4096 is stored as 8192 here, and when 8192 is already set the same call changes
// nothing and passes even on a running engine. The settings with a lowest of 0 are unsigned, so
// every value goes through unaltered.
REZEZO_CLAMPED_SETTING(MaxTableDataBufferSize, std::int32_t, 8192)
REZEZO_CLAMPED_SETTING(MaxTableDataBufferCount, std::int32_t, 16)
REZEZO_CLAMPED_SETTING(MaxTableIndexBufferSize, std::int32_t, 32768)
REZEZO_CLAMPED_SETTING(MaxTableIndexBufferCount, std::int32_t, 8)
REZEZO_CLAMPED_SETTING(MaxTableBlobBufferSize, std::int32_t, 8192)
REZEZO_CLAMPED_SETTING(MaxTableBlobBufferCount, std::int32_t, 32)
REZEZO_CLAMPED_SETTING(TableReadLockWaitTime, std::uint16_t, 0)
REZEZO_CLAMPED_SETTING(TableReadLockRetryCount, std::uint16_t, 0)
REZEZO_CLAMPED_SETTING(TableWriteLockWaitTime, std::uint16_t, 0)
REZEZO_CLAMPED_SETTING(TableWriteLockRetryCount, std::uint16_t, 0)
REZEZO_CLAMPED_SETTING(TableTransLockWaitTime, std::uint16_t, 0)
REZEZO_CLAMPED_SETTING(TableTransLockRetryCount, std::uint16_t, 0)
#undef REZEZO_CLAMPED_SETTING

void TREZEZOEngine::SetCreateTempTablesInDatabase(bool Value) {
    Change(EngineObject->CreateTempTablesInDatabase, Value,
           [&] { EngineObject->CreateTempTablesInDatabase = Value; });
}

void TREZEZOEngine::SetTableFilterIndexThreshhold(std::uint8_t Value) {
    // Out-of-range values are ignored, not clamped: 100 is stored, 101 leaves the old value and
    // raises no error, even while the engine runs.
    if (Value > 100)
        return;
    Change(EngineObject->TableFilterIndexThreshhold, Value,
           [&] { EngineObject->TableFilterIndexThreshhold = Value; });
}

void TREZEZOEngine::SetTableMaxReadLockCount(std::uint16_t Value) {
    // Zero is dropped silently, so this setter can't bring the count below 1.
    if (Value == 0)
        return;
    Change(EngineObject->TableMaxReadLockCount, Value, [&] { EngineObject->TableMaxReadLockCount = Value; });
}

namespace {

// Gives the engine's own string by reference, so one mapping serves both reading and writing. The
// switch has no default, which lets a compiler warn about an enumerator without a case; the throw
// catches a number cast from outside the enumeration.
std::string& ExtensionSlot(TDataEngine& E, TREZEZOEngine::TExtension Which) {
    switch (Which) {
    case TREZEZOEngine::exData: return E.TableDataExtension;
    case TREZEZOEngine::exIndex: return E.TableIndexExtension;
    case TREZEZOEngine::exBlob: return E.TableBlobExtension;
    case TREZEZOEngine::exDataBackup: return E.TableDataBackupExtension;
    case TREZEZOEngine::exIndexBackup: return E.TableIndexBackupExtension;
    case TREZEZOEngine::exBlobBackup: return E.TableBlobBackupExtension;
    case TREZEZOEngine::exDataUpgrade: return E.TableDataUpgradeExtension;
    case TREZEZOEngine::exIndexUpgrade: return E.TableIndexUpgradeExtension;
    case TREZEZOEngine::exBlobUpgrade: return E.TableBlobUpgradeExtension;
    case TREZEZOEngine::exDataTemp: return E.TableDataTempExtension;
    case TREZEZOEngine::exIndexTemp: return E.TableIndexTempExtension;
    case TREZEZOEngine::exBlobTemp: return E.TableBlobTempExtension;
    }
    throw std::logic_error("unknown table extension");
}

}  // namespace

std::string TREZEZOEngine::Extension(TExtension Which) const {
    return FromEngineText(ExtensionSlot(*EngineObject, Which));
}

// The value is brought to its stored form before the comparison, so "dat" counts as equal to a
// stored ".dat" and does not trip the check on a running engine.
void TREZEZOEngine::SetExtension(TExtension Which, const std::string& Value) {
    const std::string Engine = ShortString(ToEngineText(TableExtension(Value), "the table extension"));
    std::string& Slot = ExtensionSlot(*EngineObject, Which);
    Change(Slot, Engine, [&] { Slot = Engine; });
}

void TREZEZOEngine::SetServer(const TServerSettings& Value) {
    // All texts are tried before anything is stored, so one bad text leaves the old settings
    // whole. The converted forms are not kept; SetActive converts again when it starts the engine.
    for (const std::string* Text : {&Value.ServerName, &Value.ServerDescription, &Value.ServerMainAddress,
                                    &Value.ServerAdminAddress, &Value.ServerEncryptionPassword,
                                    &Value.ServerConfigFileName, &Value.ServerConfigPassword})
        ToEngineText(*Text, "the server settings");
    // Compares field by field. A field added to TServerSettings has to be added here too, or a
    // change in it alone would be taken for no change and lost.
    const auto Same = [](const TServerSettings& A, const TServerSettings& B) {
        return A.ServerName == B.ServerName && A.ServerDescription == B.ServerDescription &&
               A.ServerMainAddress == B.ServerMainAddress && A.ServerMainPort == B.ServerMainPort &&
               A.ServerMainThreadCacheSize == B.ServerMainThreadCacheSize &&
               A.ServerAdminAddress == B.ServerAdminAddress && A.ServerAdminPort == B.ServerAdminPort &&
               A.ServerAdminThreadCacheSize == B.ServerAdminThreadCacheSize &&
               A.ServerEncryptedOnly == B.ServerEncryptedOnly &&
               A.ServerEncryptionPassword == B.ServerEncryptionPassword &&
               A.ServerConfigFileName == B.ServerConfigFileName &&
               A.ServerConfigPassword == B.ServerConfigPassword;
    };
    if (Same(ServerSettings, Value))
        return;
    // The same rule as in Change: an equal value passes at any time, a different one needs an
    // inactive engine unless the component is loading.
    if (!ComponentState().Contains(csLoading))
        CheckInactive();
    ServerSettings = Value;
}

// Keeps the bare pointer. A session that is not a wrapper is deleted by FreeSessions if it is
// still listed then, so one destroyed earlier has to be removed from the list first.
void TREZEZOEngine::AddSession(TREZEZOSession* Session) {
    std::lock_guard Guard(SessionLock);
    SessionList.push_back(Session);
}

void TREZEZOEngine::RemoveSession(TREZEZOSession* Session) {
    std::lock_guard Guard(SessionLock);
    std::erase(SessionList, Session);
}

// An empty name means the default session. Names are compared without case, and the session added
// first wins if two match. Gives null when there is none; GetSession is the variant that throws.
TREZEZOSession* TREZEZOEngine::FindSession(const std::string& Name) {
    std::lock_guard Guard(SessionLock);
    const std::string Wanted = Name.empty() ? std::string(DefaultSessionName) : Name;
    for (TREZEZOSession* Session : SessionList)
        if (SameText(Session->SessionName(), Wanted))
            return Session;
    return nullptr;
}

TREZEZOSession* TREZEZOEngine::GetSession(const std::string& Name) {
    TREZEZOSession* Session = FindSession(Name);
    // The message shows the name as it was asked for, so a missing default session requested with
    // an empty name is reported as ''.
    if (Session == nullptr)
        DatabaseErrorFmt("Session name '%s' is not valid", {Name}, this);
    return Session;
}

// Hands out a copy, so a caller's loop is not disturbed when sessions join or leave the list
// meanwhile.
std::vector<TREZEZOSession*> TREZEZOEngine::Sessions() {
    std::lock_guard Guard(SessionLock);
    return SessionList;
}

// Gives the lowest free number, counting from 0. With numbers 0 and 2 taken, the next call returns
// 1 and the one after it 3, for which the list grows.
int TREZEZOEngine::AllocAutoSessionNumber() {
    std::lock_guard Guard(SessionLock);
    auto Free = std::find(AutoNumbers.begin(), AutoNumbers.end(), false);
    if (Free == AutoNumbers.end()) {
        AutoNumbers.push_back(true);
        return int(AutoNumbers.size()) - 1;
    }
    *Free = true;
    return int(Free - AutoNumbers.begin());
}

// Marks the number for reuse and leaves the list at its length, since the position is the number.
// A number that was never given out, such as -1, is ignored.
void TREZEZOEngine::FreeAutoSessionNumber(int Number) {
    std::lock_guard Guard(SessionLock);
    if (Number >= 0 && std::size_t(Number) < AutoNumbers.size())
        AutoNumbers[std::size_t(Number)] = false;
}

// Goes from the newest session to the oldest and leaves them in the list. Closing a session may
// take others out, so the index is checked again each time: if the list shrinks from 3 to 1 at
// index 2, index 1 is skipped and index 0 still gets its turn.
void TREZEZOEngine::DeactivateSessions() {
    std::lock_guard Guard(SessionLock);
    for (std::size_t I = SessionList.size(); I-- > 0;)
        if (I < SessionList.size())
            SessionList[I]->SetActive(false);
}

void TREZEZOEngine::FreeSessions() {
    // Held across the deletions. A session that calls RemoveSession on its way out takes this lock
    // again on the same thread, so SessionLock has to allow that.
    std::lock_guard Guard(SessionLock);
    // Each session leaves the list as it goes; a wrapper belongs to its
    // engine session and goes with it.
    for (std::size_t I = SessionList.size(); I-- > 0;)
        if (I < SessionList.size() && !SessionList[I]->IsWrapper())
            delete SessionList[I];
}

}  // namespace rezezo::dataset
