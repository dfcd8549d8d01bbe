// Test helper: cache budgets that hold every record, page and block of a
// test-sized table (a few megabytes), for cases that read a whole table over
// and over and guard no rule of the cache itself. A file takes its budget
// when it opens, so set them before the table opens.
#pragma once

#include <cstdint>

#include "engine/core/data_engine.h"

namespace korvex::testing {

inline void CacheWholeTables(rezezo::TDataEngine& Engine) {
    constexpr std::int32_t Bytes = 1 << 28, Count = 1 << 20;
    Engine.MaxTableDataBufferSize = Engine.MaxTableIndexBufferSize = Engine.MaxTableBlobBufferSize = Bytes;
    Engine.MaxTableDataBufferCount = Engine.MaxTableIndexBufferCount = Engine.MaxTableBlobBufferCount = Count;
}

}  // namespace korvex::testing
