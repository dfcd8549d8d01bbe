// FilterOracle: the records a filter text selects, found the plain way.
// The text is prepared as AddFilter prepares it, on a tree of its own, and
// evaluated on every live record read straight by its physical number; no
// record set, range, index or key list of the cursor takes part.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/core/records_bitmap.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// The records of Cursor's table (open, local) that pass FilterText; sized to
// the physical record count. Errors of the text raise as AddFilter's do.
std::unique_ptr<rezezo::TRecordsBitmap> FilterOracle(rezezo::TDataCursor& Cursor, std::string_view FilterText,
                                                      bool CaseInsensitive = false, bool NoPartialCompare = false);

// The same for a prepared tree of the caller's.
std::unique_ptr<rezezo::TRecordsBitmap> FilterOracleTree(rezezo::TDataCursor& Cursor, rezezo::TExpToken& Tree);

}  // namespace korvex::testing
