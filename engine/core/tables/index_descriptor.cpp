/*
 * Builds the fixed index definitions, edits key field slots and works out how long a key may be.
 * Callers add up KeyFieldSize over the fields, test the sum with KeyFieldsSizeFits and hand it to
 * KeyLengthOf for the length to store. The size functions keep no state.
 */
#include "engine/core/tables/index_descriptor.h"

#include <algorithm>

#include "engine/core/values/field_descriptor.h"

namespace rezezo {

void TIndexDescriptor::SetFields(std::initializer_list<std::int16_t> Numbers) {
    std::size_t Slot = 0;
    for (std::int16_t Number : Numbers) {
        if (Slot == Slots) break;
        SetFieldNumber(Slot++, Number);
    }
    SetFieldCount(static_cast<std::uint8_t>(Slot));
    // SumKeyFields stops at the first 0, so numbers left from a longer list have to go. The
    // descending flags are not touched here.
    for (; Slot < Slots; ++Slot) SetFieldNumber(Slot, 0);
}

void TIndexDescriptor::RemoveField(std::size_t Slot) {
    if (Slot >= Slots) return;
    // Going upwards reads each slot before it is overwritten. FieldCount stays as it was.
    for (std::size_t j = Slot; j + 1 < Slots; ++j) {
        SetFieldNumber(j, FieldNumber(j + 1));
        SetFieldDescending(j, FieldDescending(j + 1));
    }
    SetFieldNumber(Slots - 1, 0);
    SetFieldDescending(Slots - 1, false);
}

TIndexDescriptor TIndexDescriptor::DefaultPrimary() {
    TIndexDescriptor Index;
    Index.SetKeyLength(RecordIDKeySize);
    Index.SetUnique(true);
    Index.SetCompression(icNone);
    Index.SetFields({RecordIDFieldNo});
    return Index;
}

TIndexDescriptor TIndexDescriptor::TextIndex(std::initializer_list<std::int16_t> Fields) {
    TIndexDescriptor Index;
    Index.SetName(TextIndexName);
    Index.SetKeyLength(TextIndexKeyLength);
    Index.SetUnique(false);
    Index.SetCompression(icFull);
    Index.SetNoCounts(true);
    Index.SetFields(Fields);
    return Index;
}

std::uint32_t KeyFieldSize(std::int16_t FieldNo, const TFieldDescriptor* Field) {
    if (FieldNo == RecordIDFieldNo) return RecordIDKeySize;
    if (FieldNo == RecordHashFieldNo) return RecordHashKeySize;
    if (FieldNo == 0 || Field == nullptr) return 0;
    return std::uint32_t{FieldKeySize(*Field)} + 1;
}

std::uint32_t MaxKeyFieldsSize(std::uint32_t PageSize) {
    // A page size below the header size gives 0 instead of wrapping. A Room of 4000 allows 1333
    // bytes; from 12318 on the fixed 4106 decides.
    const std::uint32_t Room = PageSize > index_page_layout::HeaderSize ? PageSize - index_page_layout::HeaderSize : 0;
    return std::min(MaxKeyFieldsLength, Room / 3);
}

bool KeyFieldsSizeFits(std::uint32_t FieldsSize, std::uint32_t PageSize) {
    return FieldsSize >= 1 && FieldsSize <= MaxKeyFieldsSize(PageSize);
}

std::uint32_t KeyLengthOf(std::uint32_t FieldsSize, bool Unique) {
    return Unique ? FieldsSize : FieldsSize + RecordIDSuffixSize;
}

bool KeyLengthUsable(std::uint32_t KeyLength, bool Unique, std::uint32_t PageSize) {
    // The suffix widens the limit too: where the fields may take 1333 bytes, a non-unique K may
    // reach 1337.
    return KeyLength >= 1 && KeyLength <= KeyLengthOf(MaxKeyFieldsSize(PageSize), Unique);
}

}  // namespace rezezo
