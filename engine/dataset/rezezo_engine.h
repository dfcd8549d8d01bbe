// TREZEZOEngine: the component face of the process's one engine object. It
// carries the engine's settings, starts and stops the engine (and the
// database server of a server engine) and keeps the list of session
// components.
//
// Contract:
// - There is one instance per process. Create hands out the shared one and
//   counts a reference; the component layer holds the first, one further
//   holder is allowed, and a third Create raises "An engine component
//   already exists". Release drops a reference; the last one stops the
//   engine, frees every session component and the engine object.
// - A setting: an unchanged value does nothing; a change while the engine
//   is active raises "Cannot perform this operation when the engine is
//   active" (not while loading from a form file) and keeps the old value;
//   otherwise the value is clamped as its row says and written to the engine
//   object at once, except the server settings and the lock file name, which
//   are handed to the engine when it starts.
// - Texts are UTF-8 here and Windows-1250 in the engine; a text without a
//   Windows-1250 form raises and the setting keeps its old value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/server_services.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"

namespace rezezo::dataset {

class TREZEZODatabase;
class TREZEZOFunctions;
class TREZEZOParams;
class TREZEZORecord;
class TREZEZOSession;
class TVariant;

using TEngineType = rezezo::TEngineType;
constexpr TEngineType etClient = TEngineType::etClient;
constexpr TEngineType etServer = TEngineType::etServer;

inline constexpr const char* EngineVersionText = "4.26 Build 3";

class TREZEZOEngine : public TComponent {
public:
    static TREZEZOEngine* Create(TComponent* Owner = nullptr);
    static void Release(TREZEZOEngine* Engine);
    // The shared instance, or nullptr while there is none.
    static TREZEZOEngine* Instance();
    // The shared instance; std::logic_error while there is none.
    static TREZEZOEngine& Current();

    std::string ClassName() const override { return "TREZEZOEngine"; }
    TDataEngine& DataEngine() { return *EngineObject; }

    bool Active() const;
    void SetActive(bool Value);
    std::string EngineVersion() const { return EngineVersionText; }
    void SetEngineVersion(const std::string&) {}

    TEngineType EngineType() const { return Type; }
    void SetEngineType(TEngineType Value);
    const std::string& EngineSignature() const { return Signature; }
    void SetEngineSignature(const std::string& Value);
    bool LargeFileSupport() const { return LargeFiles; }
    void SetLargeFileSupport(bool Value);
    bool FilterRecordCounts() const { return FilterCounts; }
    void SetFilterRecordCounts(bool Value) { FilterCounts = Value; }
    const std::string& LockFileName() const { return LockFile; }
    void SetLockFileName(const std::string& Value);

    // The custom SQL functions the engine offers from its next start.
    TREZEZOFunctions& Functions() const { return *FunctionList; }
    // Copies the items; only while the engine is inactive.
    void SetFunctions(const TREZEZOFunctions& Value);

    // The buffer sizes and counts, each with its lower bound.
    std::int32_t MaxTableDataBufferSize() const { return EngineObject->MaxTableDataBufferSize; }
    void SetMaxTableDataBufferSize(std::int32_t Value);
    std::int32_t MaxTableDataBufferCount() const { return EngineObject->MaxTableDataBufferCount; }
    void SetMaxTableDataBufferCount(std::int32_t Value);
    std::int32_t MaxTableIndexBufferSize() const { return EngineObject->MaxTableIndexBufferSize; }
    void SetMaxTableIndexBufferSize(std::int32_t Value);
    std::int32_t MaxTableIndexBufferCount() const { return EngineObject->MaxTableIndexBufferCount; }
    void SetMaxTableIndexBufferCount(std::int32_t Value);
    std::int32_t MaxTableBlobBufferSize() const { return EngineObject->MaxTableBlobBufferSize; }
    void SetMaxTableBlobBufferSize(std::int32_t Value);
    std::int32_t MaxTableBlobBufferCount() const { return EngineObject->MaxTableBlobBufferCount; }
    void SetMaxTableBlobBufferCount(std::int32_t Value);

    // The twelve table extensions, by their engine setting; a value without
    // a leading "." gets one.
    enum TExtension {
        exData, exIndex, exBlob, exDataBackup, exIndexBackup, exBlobBackup,
        exDataUpgrade, exIndexUpgrade, exBlobUpgrade, exDataTemp, exIndexTemp, exBlobTemp,
    };
    std::string Extension(TExtension Which) const;
    void SetExtension(TExtension Which, const std::string& Value);

    bool CreateTempTablesInDatabase() const { return EngineObject->CreateTempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool Value);
    // Above 100 is ignored.
    std::uint8_t TableFilterIndexThreshhold() const { return EngineObject->TableFilterIndexThreshhold; }
    void SetTableFilterIndexThreshhold(std::uint8_t Value);
    std::uint16_t TableReadLockWaitTime() const { return EngineObject->TableReadLockWaitTime; }
    void SetTableReadLockWaitTime(std::uint16_t Value);
    std::uint16_t TableReadLockRetryCount() const { return EngineObject->TableReadLockRetryCount; }
    void SetTableReadLockRetryCount(std::uint16_t Value);
    std::uint16_t TableWriteLockWaitTime() const { return EngineObject->TableWriteLockWaitTime; }
    void SetTableWriteLockWaitTime(std::uint16_t Value);
    std::uint16_t TableWriteLockRetryCount() const { return EngineObject->TableWriteLockRetryCount; }
    void SetTableWriteLockRetryCount(std::uint16_t Value);
    std::uint16_t TableTransLockWaitTime() const { return EngineObject->TableTransLockWaitTime; }
    void SetTableTransLockWaitTime(std::uint16_t Value);
    std::uint16_t TableTransLockRetryCount() const { return EngineObject->TableTransLockRetryCount; }
    void SetTableTransLockRetryCount(std::uint16_t Value);
    // 0 is ignored.
    std::uint16_t TableMaxReadLockCount() const { return EngineObject->TableMaxReadLockCount; }
    void SetTableMaxReadLockCount(std::uint16_t Value);

    // The server's settings, handed to the engine when it starts.
    struct TServerSettings {
        std::string ServerName = "DBSRVR";
        std::string ServerDescription = "REZEZO Database Server";
        std::string ServerMainAddress;
        std::int32_t ServerMainPort = 12005;
        std::int32_t ServerMainThreadCacheSize = 10;
        std::string ServerAdminAddress;
        std::int32_t ServerAdminPort = 12006;
        std::int32_t ServerAdminThreadCacheSize = 1;
        bool ServerEncryptedOnly = false;
        std::string ServerEncryptionPassword = "quorndapelt";
        std::string ServerConfigFileName = "dbsrvr.scf";
        std::string ServerConfigPassword = "quorndapelt";
    };
    const TServerSettings& Server() const { return ServerSettings; }
    // All at once, under the same rules as one setting.
    void SetServer(const TServerSettings& Value);

    std::function<void(TREZEZOEngine& Sender)> OnStartup;
    std::function<void(TREZEZOEngine& Sender)> OnShutdown;

    // Replacements of the engine's cipher, compression and text-index
    // steps. Setting one binds its engine hook, clearing it (an empty
    // function) unbinds it, and the engine uses its own step again.
    using TCryptoInitEvent = std::function<void(TREZEZOEngine& Sender, const void* Key, std::int32_t KeyLen,
                                                void*& OutData, std::int32_t& OutDataBytes)>;
    using TCryptoBlockEvent = std::function<void(TREZEZOEngine& Sender, void* Data, std::uint8_t* BlockBuffer)>;
    using TCryptoResetEvent = std::function<void(TREZEZOEngine& Sender, void* Data)>;
    using TCompressEvent = std::function<void(TREZEZOEngine& Sender, const void* InBuffer, std::int32_t InBytes,
                                              std::uint8_t Level, std::vector<std::uint8_t>& OutBuffer)>;
    using TDecompressEvent = std::function<void(TREZEZOEngine& Sender, const void* InBuffer, std::int32_t InBytes,
                                                std::vector<std::uint8_t>& OutBuffer)>;
    using TTextIndexFilterEvent = std::function<void(TREZEZOEngine& Sender, const std::string& TableName,
                                                     const std::string& FieldName, std::string& TextToIndex)>;
    using TTextIndexTokenFilterEvent =
        std::function<void(TREZEZOEngine& Sender, const std::string& TableName, const std::string& FieldName,
                           const std::string& TextIndexToken, bool& Include)>;
    void SetOnCryptoInit(TCryptoInitEvent Event);
    void SetOnEncryptBlock(TCryptoBlockEvent Event);
    void SetOnDecryptBlock(TCryptoBlockEvent Event);
    void SetOnCryptoReset(TCryptoResetEvent Event);
    void SetOnCompress(TCompressEvent Event);
    void SetOnDecompress(TDecompressEvent Event);
    void SetOnTextIndexFilter(TTextIndexFilterEvent Event);
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Event);

    // A custom function evaluated for one row: FunctionParams holds the
    // call's arguments (texts UTF-8); Result starts unassigned. An
    // unassigned or Null Result, or one that does not convert to the
    // declared result type, makes the call NULL, and so does an exception,
    // which the evaluator takes as the function's failure. Runs on the
    // thread of the engine operation, once for every row that evaluates the
    // call. Setting it binds the engine's custom-function hook, clearing it
    // unbinds it.
    using TCustomFunctionEvent = std::function<void(TREZEZOEngine& Sender, const std::string& FunctionName,
                                                    TREZEZOParams& FunctionParams, TVariant& Result)>;
    void SetOnCustomFunction(TCustomFunctionEvent Event);
    const TCustomFunctionEvent& OnCustomFunction() const { return CustomFunctionEvent; }

    // The database server's events; texts are UTF-8, a log record is a copy.
    std::function<void(TREZEZOEngine& Sender)> OnServerStart;
    std::function<void(TREZEZOEngine& Sender)> OnServerStop;
    std::function<void(TREZEZOEngine& Sender, TServerLogRecord LogRecord)> OnServerLogEvent;
    std::function<void(TREZEZOEngine& Sender, std::int32_t& LogCount)> OnServerLogCount;
    std::function<void(TREZEZOEngine& Sender, std::uint32_t Number, TServerLogRecord& LogRecord)> OnServerLogRecord;
    std::function<void(TREZEZOEngine& Sender, bool IsEncrypted, const std::string& ConnectAddress,
                       std::uint32_t& UserData)>
        OnServerConnect;
    std::function<void(TREZEZOEngine& Sender, bool IsEncrypted, const std::string& ConnectAddress,
                       std::uint32_t UserData)>
        OnServerReconnect;
    std::function<void(TREZEZOEngine& Sender, const std::string& UserName, std::uint32_t UserData)> OnServerLogin;
    std::function<void(TREZEZOEngine& Sender, std::uint32_t& UserData)> OnServerLogout;
    std::function<void(TREZEZOEngine& Sender, std::uint32_t UserData, const std::string& LastConnectAddress)>
        OnServerDisconnect;
    std::function<void(TREZEZOEngine& Sender, const std::string& EventName, bool& Completed)>
        OnServerScheduledEvent;
    // A client's server procedure: the session component of its engine
    // session (the wrapper triggers use) holds the inputs in
    // ProcedureParams, reloaded for every call; what ProcedureParams holds
    // when the handler returns goes back to the client. Without a handler
    // the client gets no parameters back.
    std::function<void(TREZEZOEngine& Sender, TREZEZOSession& ServerSession, const std::string& ProcedureName)>
        OnServerProcedure;

    // Record triggers of every cursor. Session, database and record are
    // wrappers of the engine's objects, made on first need and then kept
    // (and freed) by those objects. A before event's change of the record
    // goes into the record the engine writes. An exception of a handler
    // that is not an engine error becomes engine error 11314, naming the
    // table.
    using TTriggerEvent = std::function<void(TREZEZOEngine& Sender, TREZEZOSession& TriggerSession,
                                             TREZEZODatabase& TriggerDatabase, const std::string& TableName,
                                             TREZEZORecord& CurrentRecord)>;
    // A failed insert, update or delete: Action (fail at first) tells the
    // engine to raise the error, end silently or try again.
    using TTriggerErrorEvent =
        std::function<void(TREZEZOEngine& Sender, TREZEZOSession& ErrorSession, TREZEZODatabase& ErrorDatabase,
                           const std::string& TableName, TREZEZORecord& CurrentRecord, const std::exception& E,
                           TDataAction& Action)>;
    TTriggerEvent BeforeInsertTrigger;
    TTriggerEvent AfterInsertTrigger;
    TTriggerEvent BeforeUpdateTrigger;
    TTriggerEvent AfterUpdateTrigger;
    TTriggerEvent BeforeDeleteTrigger;
    TTriggerEvent AfterDeleteTrigger;
    TTriggerErrorEvent OnInsertError;
    TTriggerErrorEvent OnUpdateError;
    TTriggerErrorEvent OnDeleteError;

    // ---- The session list ----
    void AddSession(TREZEZOSession* Session);
    void RemoveSession(TREZEZOSession* Session);
    // Case-insensitive; the default session for an empty name; nullptr when
    // none has the name.
    TREZEZOSession* FindSession(const std::string& Name);
    // As FindSession; "Session name '%s' is not valid" instead of nullptr.
    TREZEZOSession* GetSession(const std::string& Name);
    std::vector<TREZEZOSession*> Sessions();
    int AllocAutoSessionNumber();
    void FreeAutoSessionNumber(int Number);
    // Last created first, under the lock for the whole walk.
    void DeactivateSessions();
    void FreeSessions();

    void CheckInactive() const;

protected:
    void Loaded() override;

private:
    explicit TREZEZOEngine(TComponent* Owner);
    ~TREZEZOEngine() override;
    void RestoreDefaults();
    void BindServerHooks();
    // Defined with the trigger callbacks.
    void BindTriggerHooks();
    // Defined with the function and procedure callbacks.
    static void EngineFunctionListCallback(void* Data, std::uint16_t& Count,
                                           std::span<std::unique_ptr<TFunctionDefinition>> Table);
    static void EngineCustomFunctionCallback(void* Data, std::string_view Name, std::uint8_t ParamCount,
                                             const TFieldDescriptor* Params, const std::uint8_t* ParamBuffer,
                                             std::span<const TParamBlobView> Blobs, std::uint8_t ResultType,
                                             std::uint32_t& ResultSize, TFunctionResult& Result);
    static void EngineServerProcedureCallback(void* Data, TDataSession* Session, std::string_view ProcedureName,
                                              const TProcedureParams& Inputs, TProcedureParams& Outputs);
    // Unchanged does nothing; else the inactive check, then Store.
    template <class T, class Store>
    void Change(const T& Current, const T& Value, Store&& Apply);

    std::unique_ptr<TDataEngine> EngineObject;
    TCryptoInitEvent CryptoInitEvent;
    TCryptoBlockEvent EncryptBlockEvent;
    TCryptoBlockEvent DecryptBlockEvent;
    TCryptoResetEvent CryptoResetEvent;
    TCompressEvent CompressEvent;
    TDecompressEvent DecompressEvent;
    TTextIndexFilterEvent TextIndexFilterEvent;
    TTextIndexTokenFilterEvent TextIndexTokenFilterEvent;
    TCustomFunctionEvent CustomFunctionEvent;
    std::unique_ptr<TREZEZOFunctions> FunctionList;
    TEngineType Type = etClient;
    std::string Signature = "QZSOPB_ACO";
    bool LargeFiles = false;
    bool FilterCounts = true;
    std::string LockFile = "rezezo.lck";
    TServerSettings ServerSettings;
    bool StreamedActive = false;
    int References = 0;

    std::recursive_mutex SessionLock;
    std::vector<TREZEZOSession*> SessionList;  // creation order
    std::vector<bool> AutoNumbers;
};

}  // namespace rezezo::dataset
