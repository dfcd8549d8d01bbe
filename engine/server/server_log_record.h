// The layout of one server log entry (TServerLogRecord): the same 416 bytes
// go to the engine's log events and, unchanged, to the admin client that
// reads the log. Little-endian and packed; a text is one length byte and up
// to the stated number of characters, the bytes after it undefined.
#pragma once

#include <cstddef>

namespace rezezo::server {

inline constexpr std::size_t LogDateTimeOffset = 0;         // local time, IEEE double, days since 1899-12-30
inline constexpr std::size_t LogEntryTypeOffset = 8;        // TLogEntryType, one byte
inline constexpr std::size_t LogCategoryOffset = 9;         // TLogCategory, one byte
inline constexpr std::size_t LogMessageOffset = 10;         // text of up to LogMessageMax characters
inline constexpr std::size_t LogMessageMax = 255;
inline constexpr std::size_t LogServerVersionOffset = 266;  // i64, the server's own version
inline constexpr std::size_t LogClientVersionOffset = 274;  // i64, the connection's client version or 0
inline constexpr std::size_t LogAddressOffset = 282;        // text of up to LogAddressMax characters
inline constexpr std::size_t LogAddressMax = 60;
inline constexpr std::size_t LogEncryptedOffset = 343;      // 1 when the connection is encrypted
inline constexpr std::size_t LogUserNameOffset = 344;       // text of up to LogUserNameMax characters
inline constexpr std::size_t LogUserNameMax = 30;
inline constexpr std::size_t LogRequestCodeOffset = 375;    // u16, 0 outside requests
inline constexpr std::size_t LogRequestNameOffset = 377;    // text of up to LogRequestNameMax characters
inline constexpr std::size_t LogRequestNameMax = 30;
inline constexpr std::size_t LogThreadIdOffset = 408;       // u32, the connection thread's id or 0
inline constexpr std::size_t LogSessionOffset = 412;        // u32, the session handle or 0
inline constexpr std::size_t LogRecordSize = 416;

}  // namespace rezezo::server
