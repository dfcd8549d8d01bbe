// TIndexDescriptor: the 768-byte block that describes one index, kept as raw
// bytes with accessors at fixed offsets (index_file_format.h), so that every
// accessor stays inside the block whatever a file put there. Beside it the
// key rule that the descriptor operations, verify and repair and the pages
// all apply: what a key field counts and how long a key may be.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"

namespace rezezo {

class TFieldDescriptor;

class TIndexDescriptor : public TByteBlock<index_descriptor_layout::Size> {
public:
    // Key field slots are numbered from 0.
    static constexpr std::size_t Slots = MaxKeyFields;

    std::string Name() const {
        return GetText<index_descriptor_layout::Name, index_descriptor_layout::NameLength>();
    }
    void SetName(std::string_view Value) {
        PutText<index_descriptor_layout::Name, index_descriptor_layout::NameLength>(Value);
    }
    std::uint16_t KeyLength() const { return Get<std::uint16_t, index_descriptor_layout::KeyLength>(); }
    void SetKeyLength(std::uint16_t Value) { Put<std::uint16_t, index_descriptor_layout::KeyLength>(Value); }
    bool Descending() const { return Bytes[index_descriptor_layout::Descending] != 0; }
    void SetDescending(bool Value) { Bytes[index_descriptor_layout::Descending] = Value ? 1 : 0; }
    bool CaseInsensitive() const { return Bytes[index_descriptor_layout::CaseInsensitive] != 0; }
    void SetCaseInsensitive(bool Value) { Bytes[index_descriptor_layout::CaseInsensitive] = Value ? 1 : 0; }
    bool Unique() const { return Bytes[index_descriptor_layout::Unique] != 0; }
    void SetUnique(bool Value) { Bytes[index_descriptor_layout::Unique] = Value ? 1 : 0; }
    // As stored: a damaged block may hold any byte.
    std::uint8_t Compression() const { return Bytes[index_descriptor_layout::Compression]; }
    void SetCompression(std::uint8_t Value) { Bytes[index_descriptor_layout::Compression] = Value; }
    std::uint8_t FieldCount() const { return Bytes[index_descriptor_layout::FieldCount]; }
    void SetFieldCount(std::uint8_t Value) { Bytes[index_descriptor_layout::FieldCount] = Value; }
    bool FieldDescending(std::size_t Slot) const {
        return Slot < Slots && Bytes[index_descriptor_layout::FieldDescending + Slot] != 0;
    }
    void SetFieldDescending(std::size_t Slot, bool Value) {
        if (Slot < Slots) Bytes[index_descriptor_layout::FieldDescending + Slot] = Value ? 1 : 0;
    }
    // 0 past the last slot.
    std::int16_t FieldNumber(std::size_t Slot) const {
        if (Slot >= Slots) return 0;
        return GetLittleEndian<std::int16_t>(Bytes.data() + index_descriptor_layout::FieldNumbers + 2 * Slot);
    }
    void SetFieldNumber(std::size_t Slot, std::int16_t Value) {
        if (Slot < Slots)
            PutLittleEndian<std::int16_t>(Bytes.data() + index_descriptor_layout::FieldNumbers + 2 * Slot, Value);
    }
    // Slots 0.. hold Numbers in order, the rest 0; the field count follows
    // (cut to 128 slots).
    void SetFields(std::initializer_list<std::int16_t> Numbers);
    bool NoCounts() const { return Bytes[index_descriptor_layout::NoCounts] != 0; }
    void SetNoCounts(bool Value) { Bytes[index_descriptor_layout::NoCounts] = Value ? 1 : 0; }
    bool RemovalMark() const { return Bytes[index_descriptor_layout::RemovalMark] != 0; }
    void SetRemovalMark(bool Value) { Bytes[index_descriptor_layout::RemovalMark] = Value ? 1 : 0; }

    // Removes Slot: the later slots and their descending flags move up, the
    // last slot becomes 0.
    void RemoveField(std::size_t Slot);

    // What a table without a primary key has, and what a removed primary
    // index becomes: no name, K 5, unique, no compression, one key field,
    // RecordID.
    static TIndexDescriptor DefaultPrimary();
    // Block 31: "Sys Text", K 68, not unique, icFull, no counts, over the
    // word-indexed fields (none: the table has no word index).
    static TIndexDescriptor TextIndex(std::initializer_list<std::int16_t> Fields);
};

static_assert(sizeof(TIndexDescriptor) == index_descriptor_layout::Size);

// ---- The key rule ----
// What one key field adds to a key: its has-value byte and key bytes, 5 in
// all for RecordID (-1), 17 for RecordHash (-2), FieldKeySize + 1 for a
// stored field (Field, the table's field of that number). 0 for a number
// that names no field (Field nullptr, or 0).
std::uint32_t KeyFieldSize(std::int16_t FieldNo, const TFieldDescriptor* Field);
// The most the key fields of an index may add up to on pages of PageSize:
// 4106, and a third of a page's data area, so that a page holds 3 entries.
std::uint32_t MaxKeyFieldsSize(std::uint32_t PageSize);
// Whether key fields adding up to FieldsSize make a key pages of PageSize
// take: at least 1 byte, at most MaxKeyFieldsSize.
bool KeyFieldsSizeFits(std::uint32_t FieldsSize, std::uint32_t PageSize);
// The key length K of an index whose fields add up to FieldsSize: a key of
// a non-unique index ends with the 4-byte RecordID.
std::uint32_t KeyLengthOf(std::uint32_t FieldsSize, bool Unique);
// Whether pages of PageSize can hold entries of K bytes for such an index:
// K is one the rule can give.
bool KeyLengthUsable(std::uint32_t KeyLength, bool Unique, std::uint32_t PageSize);

}  // namespace rezezo
