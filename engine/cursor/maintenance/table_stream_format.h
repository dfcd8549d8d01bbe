// The table stream block, in one place for SaveToStream and LoadFromStream:
// a 26-byte header, one entry per field, then the records to the end of the
// block. Numbers are little-endian and read at their offsets, never through
// a struct; a reader takes the block's end and checks every length against
// it before it trusts the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rezezo::table_stream_layout {

// ---- Header: bytes 0-25 ----
inline constexpr std::size_t Signature = 0;    // 16 bytes: MD5 of the writing engine's signature
inline constexpr std::size_t Version = 16;     // i64, the stream version
inline constexpr std::size_t FieldCount = 24;  // u16, at most MaxFieldCount
inline constexpr std::size_t HeaderSize = 26;  // the field entries start here
inline constexpr std::size_t SignatureSize = 16;

// A reader accepts the running engine's digest or the digest of this text.
inline constexpr std::string_view DefaultSignature = "QZSOPB_ACO";

// ---- Versions ----
inline constexpr std::int64_t CurrentVersion = 42600;   // what a save writes
inline constexpr std::int64_t WideSizeVersion = 40200;  // from here the entry's size takes 2 bytes, before 1
inline constexpr std::int64_t HashVersion = 41800;      // from here record headers carry the RecordHash

inline constexpr std::uint16_t MaxFieldCount = 1024;

// ---- Field entry, in this order ----
// u8 data type (an engine data type); physical size, u16 (u8 before
// WideSizeVersion); u8 physical decimals; u8 name length, then the name's
// bytes.
inline constexpr std::size_t EntryFixedSize = 5;  // type, size, decimals and name length at 2-byte sizes

// ---- Record header, modes 1 and 2 only ----
inline constexpr std::size_t HeaderLink = 0;       // u32: mode 1 the physical record number, mode 2 the stored link
inline constexpr std::size_t HeaderRecordID = 4;   // u32
inline constexpr std::size_t HeaderHash = 8;       // 16 bytes, only from HashVersion on
inline constexpr std::size_t HashSize = 16;
inline constexpr std::size_t RecordHeaderSize = 25;     // link, RecordID, hash, status
inline constexpr std::size_t OldRecordHeaderSize = 9;   // link, RecordID, status
inline constexpr std::uint8_t StatusLive = 0;     // u8 status after the hash: 0 live
inline constexpr std::uint8_t StatusDeleted = 1;  // deleted: mode 2 deletes the linked record

// ---- Values: per field entry, in entry order ----
inline constexpr std::uint8_t ValueNull = 0;     // u8 has-value byte; nothing follows
inline constexpr std::uint8_t ValuePresent = 1;  // the value follows: a BLOB's u32 length and bytes,
                                                 // any other field's physical-size bytes as stored
inline constexpr std::size_t BlobLengthSize = 4;

// ---- Modes ----
inline constexpr std::uint8_t ModeRecords = 0;   // records only; a load appends
inline constexpr std::uint8_t ModeKeepIDs = 1;   // with headers; a load keeps link, RecordID and hash
inline constexpr std::uint8_t ModeChanges = 2;   // changed records of a refill table; a load applies them

// The staging buffer a save fills before it appends to the block.
inline constexpr std::size_t StagingSize = 65536;

}  // namespace rezezo::table_stream_layout
