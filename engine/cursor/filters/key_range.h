// The fixed layout of the text index's keys, which key ranges fill and walk
// byte by byte. The range functions themselves are TDataCursor members
// (data_cursor.h, "Key ranges").
#pragma once

#include <cstdint>

namespace rezezo::text_key_layout {

inline constexpr std::uint16_t HasValue = 0;     // 1 for every word key
inline constexpr std::uint16_t FieldNumber = 1;  // 2 bytes, EncodeWordKey
inline constexpr std::uint16_t Word = 3;         // the upper-cased word, #0-ended when shorter
inline constexpr std::uint16_t WordSize = 61;
inline constexpr std::uint16_t RecordID = 64;  // 4 bytes
inline constexpr std::uint16_t KeyLength = 68;
// FieldKeySize of the word part as BuildKeyRange takes it: the field number
// and the word.
inline constexpr std::uint16_t KeySize = 63;

}  // namespace rezezo::text_key_layout
