// The engine's table of custom SQL functions: what the application offers
// through the function-list hook at engine start, looked up by name by the
// expression parser, verifier and evaluator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace rezezo {

// One function's definition, a fixed 260-byte record.
struct TFunctionDefinition {
    static constexpr std::size_t NameMax = 128;
    static constexpr std::size_t ParamMax = 64;

    uint8_t NameLength;  // short string of at most NameMax bytes
    char Name[NameMax];
    uint8_t ResultType;  // engine data type
    uint8_t ResultSubType;
    uint8_t ParamCount;            // at most ParamMax
    uint8_t Params[2 * ParamMax];  // type and subtype of each parameter, zeros after

    std::string_view FunctionName() const { return {Name, NameLength}; }
    uint8_t ParamType(std::size_t Index) const { return Params[2 * Index]; }
    uint8_t ParamSubType(std::size_t Index) const { return Params[2 * Index + 1]; }
};
static_assert(sizeof(TFunctionDefinition) == 260);
static_assert(offsetof(TFunctionDefinition, Name) == 1);
static_assert(offsetof(TFunctionDefinition, ResultType) == 129);
static_assert(offsetof(TFunctionDefinition, ResultSubType) == 130);
static_assert(offsetof(TFunctionDefinition, ParamCount) == 131);
static_assert(offsetof(TFunctionDefinition, Params) == 132);

// A record for the function-list hook to store: the name cut to 128 bytes,
// everything after the last parameter zero. More than 64 parameters cannot
// be described and throw std::length_error.
std::unique_ptr<TFunctionDefinition> MakeFunctionDefinition(
    std::string_view Name, uint8_t ResultType, uint8_t ResultSubType,
    std::span<const std::pair<uint8_t, uint8_t>> Params);

// The function-list hook: sets Count and stores one new record per function
// in Table, in the application's order. Table.size() is the capacity; a
// larger Count is cut to it. The records belong to the engine.
using TFunctionListProc = void (*)(void* Data, uint16_t& Count,
                                   std::span<std::unique_ptr<TFunctionDefinition>> Table);

// Written only while the engine is inactive (loaded at start, freed at stop),
// read from any thread without a lock.
class TFunctionTable {
public:
    static constexpr uint16_t Capacity = 1023;

    TFunctionTable() = default;
    TFunctionTable(const TFunctionTable&) = delete;
    TFunctionTable& operator=(const TFunctionTable&) = delete;

    // Frees what is loaded, then asks the hook for the definitions (nothing
    // without a hook). When the hook raises, what it stored is freed and the
    // exception goes on.
    void Load(void* Data, TFunctionListProc Procedure);
    void Free();
    // The first definition whose name equals Name without regard to case
    // (the code page's case map), or nullptr.
    const TFunctionDefinition* Find(std::string_view Name) const;

    uint16_t Count() const { return Count_; }

private:
    uint16_t Count_ = 0;
    std::array<std::unique_ptr<TFunctionDefinition>, Capacity> Entries_;
};

}  // namespace rezezo
