// Booleans and comparison results as the engine stores and passes them: a
// boolean is 16 bits, 0 or 1 after every operation, and a comparison answers
// -1, 0 or 1. The expression operators, the engine and the cursor all
// normalise through these two, so that a stored true is always 1.
#pragma once

#include <cstdint>

namespace rezezo {

// 0 and 1 unchanged, any other value 1.
constexpr std::int16_t NormalizeBoolean(std::int16_t Value) { return Value == 0 ? 0 : 1; }

// 1 when positive, -1 when negative, else 0.
constexpr std::int32_t ClampCompareResult(std::int32_t Value) { return Value > 0 ? 1 : (Value < 0 ? -1 : 0); }

}  // namespace rezezo
