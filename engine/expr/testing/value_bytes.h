// Test support: the native bytes of values, as expression nodes and
// conversion buffers hold them, for tables of expected results.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/core/values/number_library.h"

namespace korvex::testing {

using TValueBytes = std::vector<std::uint8_t>;

template <typename T>
TValueBytes LittleEndianBytes(T Value) {
    TValueBytes Out(sizeof(T));
    rezezo::PutLittleEndian(Out.data(), Value);
    return Out;
}
inline TValueBytes I16(std::int16_t V) { return LittleEndianBytes(V); }
inline TValueBytes I32(std::int32_t V) { return LittleEndianBytes(V); }
inline TValueBytes I64(std::int64_t V) { return LittleEndianBytes(V); }
inline TValueBytes F64(double V) { return LittleEndianBytes(std::bit_cast<std::uint64_t>(V)); }
// The characters and their terminating zero.
TValueBytes Text(std::string_view S);
// The 34-byte BCD of Value with Scale places; std::logic_error when it
// cannot be made.
TValueBytes Bcd(rezezo::TCurrency Value, std::uint8_t Scale);

}  // namespace korvex::testing
