/*
 * Keeps count of the questions a callback filter puts to its counter, and accepts a record by the
 * parity of one integer field.
 */
#include "engine/cursor/filters/filter_testsupport.h"

#include <cstring>

namespace korvex::testing {

void TFilterCallCounter::Reset() {
    Calls = 0;
    Asked.clear();
}

bool TFilterCallCounter::Ask(void* Owner, std::uint16_t RecordSize, const std::uint8_t* Record,
                             std::int32_t Number) {
    auto& Self = *static_cast<TFilterCallCounter*>(Owner);
    ++Self.Calls;
    Self.Asked.insert(Number);
    std::int32_t Value = 0;
    // A record too short for the value leaves 0, which is even and so passes.
    if (std::size_t(Self.Offset) + 1 + sizeof Value <= RecordSize)
        std::memcpy(&Value, Record + Self.Offset + 1, sizeof Value);
    return Value % 2 == 0;
}

}  // namespace korvex::testing
