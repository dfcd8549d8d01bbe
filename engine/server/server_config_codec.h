// The configuration file's codec: pure functions over byte spans. Every
// reader takes the end of its input and reads only inside it; damage raises
// the engine's coded error with the file's name as the table name: 15002
// for a body that does not decipher and decompress, 9217 for anything else.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/core/zlib_compression.h"
#include "engine/server/config_contents.h"

namespace rezezo {

// Appends the body items of Version (the old layout below 40000) to Body.
// A body over ConfigBodyMax raises 9218: it would not load again.
void WriteConfigBody(std::int64_t Version, const TConfigContents& Contents, std::string_view FileName,
                     TByteBuffer& Body);

// Reads a plain body of Version into Contents, which starts empty. An entry
// joins its list only once all its fields are read, so after an error
// Contents holds whole entries only: those read before the damage.
void ReadConfigBody(std::int64_t Version, std::span<const std::uint8_t> Body, std::string_view FileName,
                    TConfigContents& Contents);

// A whole file from a plain body: the version, then (from 40000 on) the
// body deflated at level 9 and enciphered with Context; below 40000 the
// body as it is.
void EncodeConfigFile(std::int64_t Version, std::span<const std::uint8_t> Body, void* Context,
                      std::string_view FileName, TByteBuffer& File);

// The version of a whole file, and its plain body into Body. A file
// shorter than the version or over ConfigFileMax raises 9217; the body is
// never inflated past ConfigBodyMax.
std::int64_t DecodeConfigFile(std::span<const std::uint8_t> File, void* Context, std::string_view FileName,
                              TByteBuffer& Body);

}  // namespace rezezo
