// A callback filter's procedure for tests: it passes the records whose
// integer field is even, counting its questions and remembering whom they
// were about.
#pragma once

#include <cstdint>
#include <set>

namespace korvex::testing {

struct TFilterCallCounter {
    int Calls = 0;
    std::set<std::int32_t> Asked;
    // The field's null-flag byte in the record; its 4-byte value follows.
    std::uint16_t Offset = 0;
    void Reset();
    // Owner is the counter.
    static bool Ask(void* Owner, std::uint16_t RecordSize, const std::uint8_t* Record, std::int32_t Number);
};

}  // namespace korvex::testing
