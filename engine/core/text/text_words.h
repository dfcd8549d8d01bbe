// Cutting a text into the words of the full-text index, and the index key
// of one word. The cursor's word upkeep, TEXTSEARCH and TEXTOCCURS share
// this one cutter.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/text/locale_string_list.h"
#include "engine/core/text/string_library.h"

namespace rezezo {

// Clears Words and fills it with the words of Text. A byte in SpaceChars
// ends a word ("*" does not when AllowWildcard); a byte in IncludeChars
// ("*" too when AllowWildcard) is kept, up to 60 characters a word; any
// other byte is dropped without ending the word. Each word is offered to
// the engine's word filter (TableName, FieldName) and added when accepted.
// Each entry's number is its count, at most 65535, with CountMode, else the
// offset in Text of the first character kept of its first occurrence. The
// list keeps its locale: words compare without regard to case under it.
void ExtractTextWords(std::string_view TableName, std::string_view FieldName, bool AllowWildcard, bool CountMode,
                      const TCharSet& IncludeChars, const TCharSet& SpaceChars, TLocaleStringList& Words,
                      std::string_view Text);

// The text-index key of Word in field FieldNumber for RecordID into Key
// (text_index_key_layout::Size bytes): the word upper-cased under Locale and
// cut to 60 characters.
void MakeTextIndexKey(std::uint32_t Locale, std::uint16_t FieldNumber, std::string_view Word, std::uint32_t RecordID,
                      std::uint8_t* Key);

}  // namespace rezezo
