// The leading part of a key image that a search or a range bound uses, and
// the filling of the rest. Counts may come from a caller or from the wire
// unchecked: every part is bounded by the active index's facts, so the
// compare length never exceeds the key length.
#pragma once

#include <cstdint>

namespace rezezo {

class TDataCursor;

struct TSearchKeyPart {
    // Whole leading key fields, 0..the key field count.
    std::uint8_t FieldCount = 0;
    // Key bytes of the next key field; 0 when there is no next field.
    std::uint16_t PartialLength = 0;
    // The compare length L: (PartialLength + 1 when PartialLength > 0) plus
    // (field key size + 1) for each whole field; at most the key length.
    std::uint16_t Length = 0;
    // Whether the search goes by the leading part (fill, nearest, compare
    // over Length) rather than by the exact whole key.
    bool Partial = false;
};

// Key fields of the active index as a search counts them: the text index
// has one (field number and word), physical order none.
std::uint8_t SearchKeyFieldCount(const TDataCursor& Cursor);

// FieldCount below 0 counts as 0, above the key field count as the key
// field count; PartialLength applies only when a next key field exists and
// is cut so that Length stays within the key. Partial is left false.
TSearchKeyPart SearchKeyPart(const TDataCursor& Cursor, std::int64_t FieldCount, std::int64_t PartialLength);

// The part Find, SetRange and Locate's index path search by: the bounded
// part, partial when it covers fewer than all key fields, when it is only a
// partial length, or on a non-unique index, where a part of nothing means
// every key field (the RecordID left out). Physical order is never partial.
TSearchKeyPart LeadingSearchPart(const TDataCursor& Cursor, std::int64_t FieldCount, std::int64_t PartialLength);

// Everything in Key after Part.Length filled so that it sorts lowest
// (highest when High) among the keys sharing those bytes.
void FillSearchKey(TDataCursor& Cursor, std::uint8_t* Key, const TSearchKeyPart& Part, bool High);

}  // namespace rezezo
