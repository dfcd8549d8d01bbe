// The server configuration file: an 8-byte version, then the body. From
// version 40000 on the body is zlib-compressed and then enciphered in whole
// 8-byte blocks; older files hold it plain, with scrambled texts. Reader and
// writer both take their layout from here.
#pragma once

#include <cstdint>

#include "engine/core/data_engine.h"

namespace rezezo {

// Bytes of the version that opens the file: a 64-bit little-endian integer.
inline constexpr std::size_t ConfigVersionBytes = 8;
// The version every save writes.
inline constexpr std::int64_t ConfigVersionWritten = EngineVersion;
// Below this the old layout: plain, scrambled texts, no procedures or events.
inline constexpr std::int64_t ConfigNewLayoutFrom = 40000;
// Users carry maxConnections from this version on.
inline constexpr std::int64_t ConfigUserMaxConnectionsFrom = 40900;
// The maxConnections of a user read from an older file.
inline constexpr std::uint16_t ConfigOlderUserMaxConnections = 100;
// Databases carry a description from this version on.
inline constexpr std::int64_t ConfigDatabaseDescriptionFrom = 42200;
// Procedures are stored only in versions above this one.
inline constexpr std::int64_t ConfigProceduresAbove = 40400;
// Procedures carry a description from this version on.
inline constexpr std::int64_t ConfigProcedureDescriptionFrom = 42300;

// The longest stored text (a u32 length, then its bytes).
inline constexpr std::uint32_t ConfigTextMax = 255;
// The largest plain body a reader inflates or a writer produces.
inline constexpr std::uint32_t ConfigBodyMax = 64u << 20;
// zlib's compressBound, the most a body of n bytes deflates into.
constexpr std::uint64_t ConfigCompressBound(std::uint64_t n) {
    return n + (n >> 12) + (n >> 14) + (n >> 25) + 13;
}
// The largest file a reader takes: the version and the largest deflated body.
inline constexpr std::uint64_t ConfigFileMax = ConfigVersionBytes + ConfigCompressBound(ConfigBodyMax);

// The scrambler seeds of every text in the old layout.
inline constexpr std::uint8_t ConfigOldSeed1 = 0x4B;
inline constexpr std::uint8_t ConfigOldSeed2 = 0xD2;

// Extensions of the configuration file and of its backup.
inline constexpr const char* ConfigFileExtension = ".scf";
inline constexpr const char* ConfigBackupExtension = ".scb";
// Appended to the file's name for the copy of a file that failed to load;
// the server never reads it.
inline constexpr const char* ConfigUnreadableSuffix = ".bad";

// The event's interval field: the u16 interval, then two bytes that repeat
// the first two weekday flags.
inline constexpr std::uint32_t ConfigEventIntervalBytes = 4;

// The zlib level of every save.
inline constexpr std::uint8_t ConfigCompressionLevel = 9;

}  // namespace rezezo
