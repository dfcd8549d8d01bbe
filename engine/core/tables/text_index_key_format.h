// The key of one word in the text index (index 31), in one place for the
// writer of the keys and every reader: a marker byte, the field's number,
// the word and the record's RecordID. Keys compare as unsigned bytes up to
// the word, which compares under the table's locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/tables/index_file_format.h"

namespace rezezo {

namespace text_index_key_layout {
inline constexpr std::size_t Marker = 0;       // u8, always MarkerValue
inline constexpr std::size_t FieldNumber = 1;  // u16, big-endian (EncodeWordKey)
inline constexpr std::size_t Word = 3;         // WordSize bytes: the word upper-cased, zero-padded
inline constexpr std::size_t RecordID = 64;    // u32, order-preserving signed (EncodeIntegerKey)
inline constexpr std::size_t Size = 68;

inline constexpr std::uint8_t MarkerValue = 1;
inline constexpr std::size_t WordSize = RecordID - Word;
// A word keeps at most this many characters; the slot's last byte stays 0.
inline constexpr std::size_t MaxWordLength = WordSize - 1;
}  // namespace text_index_key_layout

static_assert(text_index_key_layout::Size == TextIndexKeyLength);
static_assert(text_index_key_layout::WordSize == 61);

}  // namespace rezezo
