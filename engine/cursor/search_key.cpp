// Leading parts of search keys: their bounds and compare lengths.
#include "engine/cursor/search_key.h"

#include <algorithm>

#include "engine/core/tables/index_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/key_range.h"

namespace rezezo {

namespace {

// What key field Position (from 0) adds to a key: has-value byte and key
// bytes.
std::uint32_t KeyFieldBytes(const TDataCursor& Cursor, std::size_t Position) {
    // Answered before IndexInfo is consulted; the 1 is the has-value byte.
    if (Cursor.GetIndexNumber() == TDataCursor::TextIndexNumber) return 1u + text_key_layout::KeySize;
    const TCursorIndexInfo& Info = Cursor.IndexInfo();
    return KeyFieldSize(Info.FieldNumbers[Position], Info.Fields[Position]);
}

}  // namespace

std::uint8_t SearchKeyFieldCount(const TDataCursor& Cursor) {
    const std::uint8_t Number = Cursor.GetIndexNumber();
    if (Number == TDataCursor::NoIndex) return 0;
    if (Number == TDataCursor::TextIndexNumber) return 1;
    // The limit also keeps a larger count in a descriptor from wrapping in the 8-bit result.
    return std::uint8_t(std::min<std::size_t>(Cursor.IndexInfo().FieldCount, MaxKeyFields));
}

// With key fields of 21 and 11 bytes and a key of 32, a FieldCount of 1 and a PartialLength of 50
// give Length 21 first; the partial length is cut to 10, and Length ends at 32.
TSearchKeyPart SearchKeyPart(const TDataCursor& Cursor, std::int64_t FieldCount, std::int64_t PartialLength) {
    TSearchKeyPart Part;
    const std::uint8_t Fields = SearchKeyFieldCount(Cursor);
    const std::uint32_t KeyLength = Cursor.KeyLength();
    // Clamped at 64 bits before narrowing: 300 becomes the field count, where a bare cast would
    // make it 44.
    Part.FieldCount = std::uint8_t(std::clamp<std::int64_t>(FieldCount, 0, Fields));
    std::uint32_t Length = 0;
    for (std::size_t k = 0; k < Part.FieldCount; ++k) Length += KeyFieldBytes(Cursor, k);
    // A damaged descriptor may claim more than the key holds.
    Length = std::min(Length, KeyLength);
    // There must be room for the next field's has-value byte and at least one key byte, which also
    // keeps the unsigned subtraction below from wrapping.
    if (PartialLength > 0 && Part.FieldCount < Fields && Length + 1 < KeyLength) {
        Part.PartialLength = std::uint16_t(std::min<std::int64_t>(PartialLength, KeyLength - Length - 1));
        Length += Part.PartialLength + 1u;
    }
    Part.Length = std::uint16_t(Length);
    return Part;
}

TSearchKeyPart LeadingSearchPart(const TDataCursor& Cursor, std::int64_t FieldCount, std::int64_t PartialLength) {
    TSearchKeyPart Part = SearchKeyPart(Cursor, FieldCount, PartialLength);
    const std::uint8_t Fields = SearchKeyFieldCount(Cursor);
    // Physical order leaves before the index's uniqueness is asked for.
    if (Fields == 0) return Part;
    if (!Cursor.IndexInfo().Unique) {
        if (Part.FieldCount == 0 && Part.PartialLength == 0) Part = SearchKeyPart(Cursor, Fields, 0);
        Part.Partial = true;
    } else {
        // On a unique index of three fields, two whole fields are partial, three are exact, and no
        // field with 4 bytes is partial.
        Part.Partial = (Part.FieldCount > 0 && Part.FieldCount < Fields) ||
                       (Part.FieldCount == 0 && Part.PartialLength > 0);
    }
    return Part;
}

void FillSearchKey(TDataCursor& Cursor, std::uint8_t* Key, const TSearchKeyPart& Part, bool High) {
    if (High)
        Cursor.FillKeyHigh(Key, Part.Length);
    else
        Cursor.FillKeyLow(Key, Part.Length);
}

}  // namespace rezezo
