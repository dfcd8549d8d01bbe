// TableAudit: the tests' oracle of a sound table. It reports every finding
// as one line of text:
// - every fault line of the engine's verify (prefixed "verify: "): the
//   three file headers, the text-index parameters, each record's hash,
//   RecordID, keys, words and BLOB chains, and the data header's counters;
// - what verify does not look at: the deleted records exactly the free
//   chain; every index 0..count and the text index sound under BTreeChecker,
//   each index holding the live count and the text index exactly as many
//   keys as the records' distinct indexed words per field, so that no stale
//   key survives; every BLOB chain under BlobChainChecker, which also finds
//   blocks no chain holds.
// The table is verified first and then opened exclusively, without an
// index, so that damage does not stop it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

class TableAudit {
public:
    // Empty when table Name of Directory is sound; the table must not be
    // open in this process.
    static std::vector<std::string> Check(rezezo::TDataDirectory& Directory, const std::string& Name);
};

// Record Number's words into the text index as an append puts them there
// (AddRecordWords on the stored record), its memo MemoField (a stored
// field number; 0 for none) first given the text Memo, written through
// the BLOB write sequence. The record's hash stays valid: it leaves BLOB
// fields out.
void AddRecordWordsOf(rezezo::TDataCursor& Cursor, std::uint32_t Number, int MemoField = 0,
                      std::string_view Memo = {});

// The text index of an open cursor's table in key order, one entry a line:
// "<field> <WORD> <RecordID> @<record>". The active index is kept.
std::vector<std::string> TextIndexEntries(rezezo::TDataCursor& Cursor);

}  // namespace korvex::testing
