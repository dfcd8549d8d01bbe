// Imports of arbitrary bytes, shared by the hostile-import test and the
// import_scan_fuzz target: a table with a field of every kind a text value
// converts into, and one import whose options come from the input's first
// byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

// Locale 1060: Id integer with the unique primary, A string(20), B fixed
// string(20) with a default, D date, T time, S timestamp, C BCD(2), F
// float, L boolean, W word, G largeint, M memo; V integer 0..1000 with a
// default of 5.
rezezo::TTableDefinition ImportScanDefinition();

// One import into Cursor (open, on a table of ImportScanDefinition). The
// first byte chooses: bits 0-2 the delimiter (";" ";" "," tab "|" and
// three refused ones: 0, '"', blank), bit 3 a header line, bits 4-5 the
// field list (all in order, none, reversed with every third entry nil, the
// first three), bit 6 ISO dates, bit 7 the decimal point. The rest is the
// file. Raises what the import raises.
std::uint32_t ImportScanInput(rezezo::TDataCursor& Cursor, const std::uint8_t* Data, std::size_t Size);

// The codes an import of any bytes may end in: its own, an unknown field,
// and those of appending a record.
bool IsImportOutcome(rezezo::TErrorCode Code);

}  // namespace korvex::testing
