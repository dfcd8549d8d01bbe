// The slots of a record-block operation: Count records of the cursor's
// record size side by side, and beside them Count bookmarks of its key
// length. Count goes in as the slots offered and comes out as the slots
// handled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rezezo {

struct TRecordSlots {
    std::span<std::uint8_t> Records;
    std::span<std::uint8_t> Bookmarks;
    std::int32_t Count = 0;

    std::span<std::uint8_t> Record(std::int32_t Slot, std::size_t RecordSize) const {
        return Records.subspan(std::size_t(Slot) * RecordSize, RecordSize);
    }
    std::span<std::uint8_t> Bookmark(std::int32_t Slot, std::size_t KeyLength) const {
        return Bookmarks.subspan(std::size_t(Slot) * KeyLength, KeyLength);
    }
};

// One record's field values for a block add or update, per cursor field in
// order: whether it holds a value, and the value in the field's physical
// form; a BLOB field's contents lie in Blob instead.
struct TPackedField {
    bool HasValue = false;
    std::vector<std::uint8_t> Value;
    std::span<const std::uint8_t> Blob;
};

struct TPackedRecord {
    std::vector<TPackedField> Fields;
};

}  // namespace rezezo
