// Test helpers for field values and BLOBs: records appended without the
// record-editing steps, and a checker of the BLOB file's chains.
#pragma once

#include <cstdint>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// Appends Source as a live record through a new record slot, with the next
// RecordID, and counts it; the record number. Keys and BLOB values are the
// caller's.
std::uint32_t AppendTestRecord(rezezo::TDataCursor& Cursor, rezezo::TRecord& Source);

}  // namespace korvex::testing
