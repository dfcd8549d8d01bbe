// The engine's default word-index parameters: what a table gets when its
// creator names no stop words or character sets of its own.
#pragma once

#include "engine/core/tables/index_file.h"
#include "engine/core/text/string_library.h"

namespace rezezo {

// The 22 default stop words, in the order the engine lists them.
const std::vector<std::string>& DefaultStopWords();
// Bytes 1-32 and the operator characters end a word.
TCharSet DefaultSpaceChars();
// The identifier characters among bytes 33-255 are kept inside words.
TCharSet DefaultIncludeChars();
// All three into Params.
void GetDefaultTextIndexParams(TTextIndexParams& Params);

// Turns on bit C, as InCharSet reads it.
inline void CharSetInclude(TCharSet& Set, std::uint8_t C) { Set[C / 8] |= std::uint8_t(1u << (C % 8)); }

}  // namespace rezezo
