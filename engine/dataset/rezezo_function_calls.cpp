// The engine component's side of custom SQL functions and server
// procedures: the function table built at engine start, a call handed to
// OnCustomFunction and its result handed back in the engine's native form,
// and a client's procedure handed to OnServerProcedure through its session
// component's ProcedureParams.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/base/variant.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_functions.h"
#include "engine/dataset/rezezo_params.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/expr/value_conversion.h"

namespace rezezo::dataset {

namespace {

TREZEZOEngine& CallbackEngine(void* Data) { return *static_cast<TREZEZOEngine*>(Data); }

// The buffer a result is converted in: the largest native value.
constexpr std::size_t ResultBufferSize = MaxNativeValueSize;

template <typename T>
void PutValue(std::uint8_t* Buffer, T Value) {
    std::memcpy(Buffer, &Value, sizeof(T));
}

// The variant's own engine type and its value in Buffer (zeroed), with the
// value's size; 0 for a kind that has no engine form here.
std::uint8_t VariantValue(const TVariant& Value, const std::string& FunctionName, std::uint8_t* Buffer,
                          std::uint16_t& Size) {
    switch (Value.VarType()) {
    case TVarType::varSmallint:
    case TVarType::varByte:
        PutValue<std::int16_t>(Buffer, std::int16_t(Value.AsInteger()));
        Size = 2;
        return TypeSmallInt;
    case TVarType::varInteger:
        PutValue<std::int32_t>(Buffer, Value.AsInteger());
        Size = 4;
        return TypeInteger;
    case TVarType::varSingle:
    case TVarType::varDouble:
        PutValue<double>(Buffer, Value.AsFloat());
        Size = 8;
        return TypeFloat;
    case TVarType::varCurrency: {
        TBcd Bcd;
        if (!CurrencyToBCD(4, Bcd, Value.AsCurrency()))
            return 0;
        static_assert(sizeof(TBcd) == BCDValueSize);
        std::memcpy(Buffer, &Bcd, sizeof(TBcd));
        Size = BCDValueSize;
        return TypeBCD;
    }
    case TVarType::varDate:
        PutValue<double>(Buffer, DateTimeToStoredTimeStamp(Value.AsDateTime()));
        Size = 8;
        return TypeTimestamp;
    case TVarType::varBoolean:
        PutValue<std::uint16_t>(Buffer, Value.AsBoolean() ? 1 : 0);
        Size = 2;
        return TypeBoolean;
    case TVarType::varString: {
        const std::string Text = ToEngineText(Value.AsString(), "the result of function '" + FunctionName + "'");
        // The text and its #0 must fit the buffer: a longer one does not
        // convert.
        if (Text.size() + 1 > ResultBufferSize)
            return 0;
        std::memcpy(Buffer, Text.data(), Text.size());
        Size = std::uint16_t(Text.size() + 1);
        return TypeString;
    }
    default:
        return 0;
    }
}

// A BLOB result: the string's bytes and a #0. A text goes to the engine's
// code page; the bytes kind (our form of a byte string) goes as it is.
void BlobResult(const TVariant& Value, const std::string& FunctionName, std::uint32_t& ResultSize,
                TFunctionResult& Result) {
    std::string Bytes;
    if (Value.VarType() == TVarType::varString)
        Bytes = ToEngineText(Value.AsString(), "the result of function '" + FunctionName + "'");
    else if (Value.VarType() == TVarType::varBytes)
        Bytes = Value.AsBytes();
    else
        return;
    Result = std::make_unique<std::uint8_t[]>(Bytes.size() + 1);
    std::memcpy(Result.get(), Bytes.data(), Bytes.size());
    Result[Bytes.size()] = 0;
    ResultSize = std::uint32_t(Bytes.size() + 1);
}

// The value buffer the descriptors address: up to the end of the farthest
// value.
std::size_t ValueBufferLength(std::span<const TFieldDescriptor> Descriptors) {
    std::size_t End = 0;
    for (const TFieldDescriptor& D : Descriptors)
        End = std::max(End, std::size_t(D.NullOffset()) + 1 + D.PhysicalSize());
    return End;
}

}  // namespace

void TREZEZOEngine::SetFunctions(const TREZEZOFunctions& Value) { FunctionList->Assign(&Value); }

void TREZEZOEngine::SetOnCustomFunction(TCustomFunctionEvent Event) {
    CustomFunctionEvent = std::move(Event);
    if (CustomFunctionEvent)
        EngineObject->SetCustomFunctionHook(this, &TREZEZOEngine::EngineCustomFunctionCallback);
    else
        EngineObject->SetCustomFunctionHook(nullptr, nullptr);
}

void TREZEZOEngine::EngineFunctionListCallback(void* Data, std::uint16_t& Count,
                                               std::span<std::unique_ptr<TFunctionDefinition>> Table) {
    CallbackEngine(Data).Functions().BuildFunctionTable(Count, Table);
}

void TREZEZOEngine::EngineCustomFunctionCallback(void* Data, std::string_view Name, std::uint8_t ParamCount,
                                                 const TFieldDescriptor* Params, const std::uint8_t* ParamBuffer,
                                                 std::span<const TParamBlobView> Blobs, std::uint8_t ResultType,
                                                 std::uint32_t& ResultSize, TFunctionResult& Result) {
    TREZEZOEngine& Engine = CallbackEngine(Data);
    Result.reset();
    ResultSize = 0;
    // Copied before the call: the hook may be cleared while it runs.
    const TCustomFunctionEvent Event = Engine.CustomFunctionEvent;
    if (!Event)
        return;
    const std::string FunctionName = FromEngineText(Name);

    // The arguments and the result live on this call's stack, so every way
    // out frees them, and calls on other threads share nothing.
    const std::span<const TFieldDescriptor> Descriptors(Params, Params != nullptr ? ParamCount : 0);
    std::vector<std::uint8_t> DescriptorBytes;
    DescriptorBytes.reserve(Descriptors.size() * TFieldDescriptor::Size);
    for (const TFieldDescriptor& D : Descriptors)
        DescriptorBytes.insert(DescriptorBytes.end(), D.Bytes.begin(), D.Bytes.end());
    const std::size_t ValuesLength = ParamBuffer != nullptr ? ValueBufferLength(Descriptors) : 0;
    TREZEZOParams FunctionParams(&Engine);
    FunctionParams.LoadFromEngine(std::uint16_t(Descriptors.size()), DescriptorBytes,
                                  std::span<const std::uint8_t>(ParamBuffer, ValuesLength), Blobs);

    TVariant Value;
    Event(Engine, FunctionName, FunctionParams, Value);
    if (Value.IsEmpty() || Value.IsNull())
        return;

    if (ResultType == TypeBLOB) {
        BlobResult(Value, FunctionName, ResultSize, Result);
        return;
    }
    std::uint8_t Buffer[ResultBufferSize] = {};
    std::uint16_t Size = 0;
    const std::uint8_t OwnType = VariantValue(Value, FunctionName, Buffer, Size);
    const std::uint16_t TargetSize = NativeValueSize(ResultType, 0);
    if (OwnType == 0 || TargetSize == 0)
        return;
    bool Converted = false;
    try {
        Converted = ConvertValue(OwnType, Size, OwnType == TypeBCD ? 4 : 0, ResultType, TargetSize, 4, Buffer,
                                 sizeof(Buffer));
    } catch (const std::exception&) {
        // A value outside the target's reach is no result, not an error.
        Converted = false;
    }
    if (!Converted)
        return;
    Result = std::make_unique<std::uint8_t[]>(TargetSize);
    std::memcpy(Result.get(), Buffer, TargetSize);
    ResultSize = TargetSize;
}

void TREZEZOEngine::EngineServerProcedureCallback(void* Data, TDataSession* Session,
                                                  std::string_view ProcedureName, const TProcedureParams& Inputs,
                                                  TProcedureParams& Outputs) {
    TREZEZOEngine& Engine = CallbackEngine(Data);
    Outputs.Clear();
    const auto Event = Engine.OnServerProcedure;
    if (!Event || Session == nullptr)
        return;
    TREZEZOSession& Component = TREZEZOSession::ComponentOf(*Session);
    TREZEZOParams& Params = Component.ProcedureParams();
    Params.LoadFromEngine(Inputs);
    Event(Engine, Component, FromEngineText(ProcedureName));
    Outputs = Params.BuildEngineParams();
}

}  // namespace rezezo::dataset
