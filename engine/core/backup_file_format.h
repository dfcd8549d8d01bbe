// The backup file: the header that names the tables, then one image per
// table. Its writer and its reader (backup_file.cpp) share these constants.
// All integers are little-endian; a short string is one length byte and
// that many Windows-1250 bytes.
//
// Header:
//   offset 0, 16 bytes: MD5 digest of the writing engine's signature;
//   offset 16, 8 bytes: the engine version, BackupVersion (written, never read);
//   offset 24, 8 bytes: the backup's date-time, an IEEE double;
//   offset 32: the description, a short string;
//   then 4 bytes: the table count N, unsigned;
//   then N short strings: the table names, without path and data extension.
// Table image, for each of the N tables in the same order:
//   the data file's name, a short string, without path;
//   4 bytes: the table's BLOB field count, unsigned; 0 means no BLOB image;
//   8 bytes: the data file's size in bytes, signed;
//   the data file as a compressed file image (file_images.h) of that size;
//   the index file's name, 8 bytes of its size, its image;
//   with BLOB fields, the BLOB file's name, 8 bytes of its size, its image.
#pragma once

#include <cstdint>

namespace rezezo::backup_file_format {

inline constexpr std::int64_t SignatureOffset = 0;    // 16 bytes: MD5 of the signature
inline constexpr std::int64_t VersionOffset = 16;     // 8 bytes: u64 engine version
inline constexpr std::int64_t DateTimeOffset = 24;    // 8 bytes: f64 date-time
inline constexpr std::int64_t DescriptionOffset = 32; // short string
inline constexpr std::int32_t SignatureSize = 16;
inline constexpr std::int32_t VersionSize = 8;
inline constexpr std::int32_t DateTimeSize = 8;
inline constexpr std::int32_t CountSize = 4;          // u32 table count N
inline constexpr std::int32_t BlobFieldCountSize = 4; // u32 BLOB field count of a table
inline constexpr std::int32_t FileSizeSize = 8;       // i64 size of one table file
inline constexpr std::int32_t MinShortStringSize = 1; // the length byte of an empty text

inline constexpr std::uint64_t BackupVersion = 42600;

}  // namespace rezezo::backup_file_format
