/*
 * Builds fixed-layout function records and keeps them in a table that is filled by a hook and
 * searched by name. Load empties the table, lets the hook write straight into Entries_, and sets
 * Count_ only once the hook has returned. Find walks the first Count_ entries in order, so a later
 * duplicate name is hidden by the earlier one.
 */
#include "engine/core/function_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/os/codepage1250.h"

namespace rezezo {

std::unique_ptr<TFunctionDefinition> MakeFunctionDefinition(
    std::string_view Name, uint8_t ResultType, uint8_t ResultSubType,
    std::span<const std::pair<uint8_t, uint8_t>> Params) {
    if (Params.size() > TFunctionDefinition::ParamMax) {
        throw std::length_error("a custom function takes at most 64 parameters");
    }
    auto Definition = std::make_unique<TFunctionDefinition>();
    std::memset(Definition.get(), 0, sizeof(TFunctionDefinition));
    const std::size_t Length = std::min(Name.size(), TFunctionDefinition::NameMax);
    // At most 128 after the cut, so the length fits its single byte.
    Definition->NameLength = static_cast<uint8_t>(Length);
    std::memcpy(Definition->Name, Name.data(), Length);
    Definition->ResultType = ResultType;
    Definition->ResultSubType = ResultSubType;
    Definition->ParamCount = static_cast<uint8_t>(Params.size());
    for (std::size_t I = 0; I < Params.size(); ++I) {
        Definition->Params[2 * I] = Params[I].first;
        Definition->Params[2 * I + 1] = Params[I].second;
    }
    return Definition;
}

void TFunctionTable::Load(void* Data, TFunctionListProc Procedure) {
    // Comes before the null check, so a load without a hook still empties the table.
    Free();
    if (Procedure == nullptr)
        return;
    uint16_t Count = 0;
    try {
        Procedure(Data, Count, std::span<std::unique_ptr<TFunctionDefinition>>(Entries_));
    } catch (...) {
        Free();
        throw;
    }
    // A hook that reports 1100 leaves 1023 here, which keeps Find inside Entries_.
    Count_ = std::min(Count, Capacity);
}

void TFunctionTable::Free() {
    Count_ = 0;
    for (auto& Entry : Entries_)
        Entry.reset();
}

const TFunctionDefinition* TFunctionTable::Find(std::string_view Name) const {
    for (uint16_t I = 0; I < Count_; ++I) {
        const TFunctionDefinition* Definition = Entries_[I].get();
        if (Definition == nullptr)
            continue;  // a count the hook did not fill
        const std::string_view Stored = Definition->FunctionName();
        // The sizes are compared first because std::equal takes no end for Name and would read
        // past a shorter one.
        if (Stored.size() == Name.size() &&
            std::equal(Stored.begin(), Stored.end(), Name.begin(), [](char A, char B) {
                return korvex::os::Cp1250UpperChar(A) == korvex::os::Cp1250UpperChar(B);
            })) {
            return Definition;
        }
    }
    return nullptr;
}

}  // namespace rezezo
