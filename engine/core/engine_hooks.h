// The engine's hooks: the ways the application replaces or observes engine
// steps (cipher, compression, text-index filtering, custom functions,
// triggers, server events). Each hook is a pair (Data, Procedure); the engine
// hands Data back on every call. An empty Procedure means the engine's own
// default.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/function_table.h"
#include "engine/core/server_services.h"
#include "engine/core/values/param_blob_reference.h"

namespace rezezo {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TRecord;
class TFieldDescriptor;  // a 768-byte field descriptor

// A custom function's result: allocated by the hook, freed by the evaluator.
// Empty means NULL.
using TFunctionResult = std::unique_ptr<uint8_t[]>;

// Parameters of a server procedure as the wire carries them: Count field
// descriptors of 768 bytes each, one value buffer, and the BLOB copies the
// buffer's references name (engine/core/values/param_blob_reference.h:
// position P is entry P - 1).
struct TProcedureParams {
    uint16_t Count = 0;
    std::vector<uint8_t> Descriptors;
    std::vector<uint8_t> Values;
    std::vector<std::vector<uint8_t>> Blobs;

    void Clear() {
        Count = 0;
        Descriptors.clear();
        Values.clear();
        Blobs.clear();
    }
};

// Trigger kinds.
inline constexpr uint8_t TriggerBeforeInsert = 0;
inline constexpr uint8_t TriggerAfterInsert = 1;
inline constexpr uint8_t TriggerBeforeUpdate = 2;
inline constexpr uint8_t TriggerAfterUpdate = 3;
inline constexpr uint8_t TriggerBeforeDelete = 4;
inline constexpr uint8_t TriggerAfterDelete = 5;
// Trigger-error kinds and actions.
inline constexpr uint8_t TriggerErrorInsert = 0;
inline constexpr uint8_t TriggerErrorUpdate = 1;
inline constexpr uint8_t TriggerErrorDelete = 3;
inline constexpr uint8_t ActionFail = 0;
inline constexpr uint8_t ActionAbort = 1;
inline constexpr uint8_t ActionRetry = 2;

// The procedures. Texts are short strings of the engine's code page.
// A context that the crypto-init hook reports with a size above 0 belongs to
// the caller, who frees it; a size of 0 leaves it with the hook.
using TCryptoInitProc = void (*)(void* Data, const void* Key, int32_t KeyLength, void*& OutData,
                                 int32_t& OutDataBytes);
using TCryptoBlockProc = void (*)(void* Data, void* Context,
                                  uint8_t* BlockBuffer);  // 8 bytes, in place
using TCryptoResetProc = void (*)(void* Data, void* Context);
using TCompressProc = void (*)(void* Data, const void* InBuffer, int32_t InBytes, uint8_t Level,
                               std::vector<uint8_t>& OutBuffer);
using TDecompressProc = void (*)(void* Data, const void* InBuffer, int32_t InBytes,
                                 std::vector<uint8_t>& OutBuffer);
using TTextIndexFilterProc = void (*)(void* Data, std::string_view TableName,
                                      std::string_view FieldName, std::string& TextToIndex);
using TTextIndexTokenFilterProc = void (*)(void* Data, std::string_view TableName,
                                           std::string_view FieldName, std::string_view Token,
                                           bool& Include);
// A BLOB or long-text argument's value in ParamBuffer is an 8-byte
// reference (param_blob_reference.h) into Blobs, whose views hold for the
// call.
using TCustomFunctionProc = void (*)(void* Data, std::string_view Name, uint8_t ParamCount,
                                     const TFieldDescriptor* Params, const uint8_t* ParamBuffer,
                                     std::span<const TParamBlobView> Blobs, uint8_t ResultType,
                                     uint32_t& ResultSize, TFunctionResult& Result);
// TFunctionListProc: function_table.h.
// Current is the record the engine writes (or has written, for an after
// kind): a trigger's change lands in it. Old is writable because opening its
// BLOBs writes their handles into it.
using TTriggerProc = void (*)(void* Data, uint8_t Kind, TDataSession* Session,
                              TDataDirectory* Directory, TDataCursor* Cursor, int32_t RecordNumber,
                              TRecord& Current, TRecord& Old);
using TTriggerErrorProc = void (*)(void* Data, uint8_t Kind, TDataSession* Session,
                                   TDataDirectory* Directory, TDataCursor* Cursor,
                                   int32_t RecordNumber, TRecord& Buffer, std::exception_ptr E,
                                   uint8_t& Action);
using TServerEventProc = void (*)(void* Data);  // start, stop
using TServerLogEventProc = void (*)(void* Data, const TServerLogRecord& LogRecord);
using TServerLogCountProc = void (*)(void* Data, int32_t& LogCount);
using TServerLogRecordProc = void (*)(void* Data, uint32_t Number, TServerLogRecord& LogRecord);
using TServerConnectProc = void (*)(void* Data, bool IsEncrypted, std::string_view ConnectAddress,
                                    uint32_t& UserData);
using TServerReconnectProc = void (*)(void* Data, bool IsEncrypted, std::string_view ConnectAddress,
                                      uint32_t UserData);
using TServerLoginProc = void (*)(void* Data, std::string_view UserName, uint32_t UserData);
using TServerLogoutProc = void (*)(void* Data, uint32_t& UserData);
using TServerDisconnectProc = void (*)(void* Data, uint32_t UserData,
                                       std::string_view LastConnectAddress);
using TServerScheduledEventProc = void (*)(void* Data, std::string_view EventName, bool& Completed);
using TServerProcedureProc = void (*)(void* Data, TDataSession* Session,
                                      std::string_view ProcedureName,
                                      const TProcedureParams& Inputs, TProcedureParams& Outputs);

template <class Proc>
struct THook {
    void* Data = nullptr;
    Proc Procedure = nullptr;
    explicit operator bool() const { return Procedure != nullptr; }
};

// One hook. A reader gets Data and Procedure of the same pair with a single
// atomic load and no lock: a set publishes a new immutable pair and keeps the
// old ones (a reader may still hold one), reusing a pair already made for
// the same values, so memory stays bounded by the distinct pairs ever set.
template <class Proc>
class THookSlot {
public:
    THook<Proc> Get() const noexcept {
        const THook<Proc>* Pair = Current_.load(std::memory_order_acquire);
        return Pair != nullptr ? *Pair : THook<Proc>{};
    }
    // Callers serialise sets (TEngineHooks does).
    void Set(void* Data, Proc Procedure) {
        const THook<Proc>* Pair = nullptr;
        for (const THook<Proc>& Kept : Pairs_) {
            if (Kept.Data == Data && Kept.Procedure == Procedure)
                Pair = &Kept;
        }
        if (Pair == nullptr) {
            Pairs_.push_front(THook<Proc>{Data, Procedure});
            Pair = &Pairs_.front();
        }
        Current_.store(Pair, std::memory_order_release);
    }

private:
    std::atomic<const THook<Proc>*> Current_{nullptr};
    std::forward_list<THook<Proc>> Pairs_;
};

// The engine's hook set: the setters, and what the callers read.
class TEngineHooks {
public:
    TEngineHooks() = default;
    TEngineHooks(const TEngineHooks&) = delete;
    TEngineHooks& operator=(const TEngineHooks&) = delete;

    // Per hook: Set<Name>Hook (Data, Procedure), and <Name>Hook () for the
    // pair as one unit.
#define REZEZO_ENGINE_HOOK(Name, Proc)                 \
    void Set##Name##Hook(void* Data, Proc Procedure) { \
        std::lock_guard<std::mutex> Guard(SetLock_);   \
        Name##Hook_.Set(Data, Procedure);              \
    }                                                  \
    THook<Proc> Name##Hook() const noexcept {          \
        return Name##Hook_.Get();                      \
    }                                                  \
                                                       \
private:                                               \
    THookSlot<Proc> Name##Hook_;                       \
                                                       \
public:
    REZEZO_ENGINE_HOOK(CryptoInit, TCryptoInitProc)
    REZEZO_ENGINE_HOOK(EncryptBlock, TCryptoBlockProc)
    REZEZO_ENGINE_HOOK(DecryptBlock, TCryptoBlockProc)
    REZEZO_ENGINE_HOOK(CryptoReset, TCryptoResetProc)
    REZEZO_ENGINE_HOOK(Compress, TCompressProc)
    REZEZO_ENGINE_HOOK(Decompress, TDecompressProc)
    REZEZO_ENGINE_HOOK(TextIndexFilter, TTextIndexFilterProc)
    REZEZO_ENGINE_HOOK(TextIndexTokenFilter, TTextIndexTokenFilterProc)
    REZEZO_ENGINE_HOOK(CustomFunction, TCustomFunctionProc)
    REZEZO_ENGINE_HOOK(FunctionList, TFunctionListProc)
    REZEZO_ENGINE_HOOK(Trigger, TTriggerProc)
    REZEZO_ENGINE_HOOK(TriggerError, TTriggerErrorProc)
    REZEZO_ENGINE_HOOK(ServerStart, TServerEventProc)
    REZEZO_ENGINE_HOOK(ServerStop, TServerEventProc)
    REZEZO_ENGINE_HOOK(ServerLogEvent, TServerLogEventProc)
    REZEZO_ENGINE_HOOK(ServerLogCount, TServerLogCountProc)
    REZEZO_ENGINE_HOOK(ServerLogRecord, TServerLogRecordProc)
    REZEZO_ENGINE_HOOK(ServerConnect, TServerConnectProc)
    REZEZO_ENGINE_HOOK(ServerReconnect, TServerReconnectProc)
    REZEZO_ENGINE_HOOK(ServerLogin, TServerLoginProc)
    REZEZO_ENGINE_HOOK(ServerLogout, TServerLogoutProc)
    REZEZO_ENGINE_HOOK(ServerDisconnect, TServerDisconnectProc)
    REZEZO_ENGINE_HOOK(ServerScheduledEvent, TServerScheduledEventProc)
    REZEZO_ENGINE_HOOK(ServerProcedure, TServerProcedureProc)
#undef REZEZO_ENGINE_HOOK

private:
    std::mutex SetLock_;
};

}  // namespace rezezo
