// The on-disk format of the table files, in one place for reader and writer:
// the 25-byte TableFileHeader that opens the 512-byte header of the data,
// index and BLOB file, the rest of the data and BLOB headers, the record
// prefix and the BLOB block header, with the limits a reader checks before
// it trusts a size. Numbers are little-endian; a short string is a length
// byte and Windows-1250 bytes. Nothing here overlays a struct on file bytes:
// every value is read and written at its offset.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/md5.h"

namespace rezezo {

class TEngineFile;
class TTableFileOwner;

// ---- TableFileHeader: bytes 0-24 of every table file ----
namespace table_file_layout {
inline constexpr std::size_t HeaderSize = 512;     // the header block of each file
inline constexpr std::size_t ChangeCounter = 0;    // u32, +1 at every header write or mark
inline constexpr std::size_t Reserved = 4;         // 4 bytes, zero
inline constexpr std::size_t Version = 8;          // u8, 6 = current format
inline constexpr std::size_t Signature = 9;        // 16 bytes: MD5 of the creator's EngineSignature
inline constexpr std::size_t PrefixSize = 25;
}  // namespace table_file_layout

// ---- DataFileHeader: the data file's 512 bytes, never enciphered ----
namespace data_header_layout {
inline constexpr std::size_t FirstFreeRecord = 25;   // u32, head of the deleted-record chain; 0 none
inline constexpr std::size_t NextRecord = 29;        // u32, physical records + 1
inline constexpr std::size_t LastRecordID = 33;      // u32
inline constexpr std::size_t LastAutoInc = 37;       // u32
inline constexpr std::size_t RecordCount = 41;       // u32, live records
inline constexpr std::size_t RecordLength = 45;      // u16, a multiple of 8
inline constexpr std::size_t FieldCount = 47;        // u16, 1..1024
inline constexpr std::size_t BlobFieldCount = 49;    // u16, type-3 fields; 0 = no BLOB file
inline constexpr std::size_t BlobBlockSize = 51;     // u32
inline constexpr std::size_t BlobCounter = 55;       // u32, last BLOB id given out
inline constexpr std::size_t IndexPageSize = 59;     // u32
inline constexpr std::size_t LastUpdated = 63;       // f64, local date-time - 693,594
inline constexpr std::size_t Description = 71;       // short string of 100
inline constexpr std::size_t Encrypted = 172;        // u8, 1 = descriptors and units enciphered
inline constexpr std::size_t PasswordCheck = 173;    // 16 bytes: the key's digest enciphered with it
inline constexpr std::size_t LocaleID = 189;         // u32, 0 = byte order
inline constexpr std::size_t UserMajorVersion = 193; // u16
inline constexpr std::size_t UserMinorVersion = 195; // u16
inline constexpr std::size_t ChangedMark = 197;      // u8, the writer's changed flag as it stood
// 198-511 zero in files this engine creates, kept as read.

inline constexpr std::size_t DescriptionLength = 100;
inline constexpr std::size_t PasswordCheckSize = 16;
// Field descriptor i (from 1) lies at 512 + (i - 1) x 768.
inline constexpr std::size_t DescriptorsOffset = 512;
}  // namespace data_header_layout

// ---- Record: the 25-byte prefix, then a null-flag byte and value per field ----
namespace record_layout {
inline constexpr std::size_t Status = 0;      // u8, see below
inline constexpr std::size_t Link = 1;        // u32: next deleted record, or a live record's own number
inline constexpr std::size_t RecordID = 5;    // u32
inline constexpr std::size_t RecordHash = 9;  // 16 bytes, MD5 of the field area
inline constexpr std::size_t Fields = 25;
inline constexpr std::size_t RecordHashSize = 16;

inline constexpr std::uint8_t StatusLive = 0;
inline constexpr std::uint8_t StatusDeleted = 1;  // every other value reads as live
}  // namespace record_layout

// ---- BlobFileHeader: the BLOB file's 512 bytes, enciphered whole ----
namespace blob_header_layout {
inline constexpr std::size_t FirstFreeBlock = 25;  // u32, head of the free-block chain; 0 none
inline constexpr std::size_t NextBlock = 29;       // u32, blocks + 1
inline constexpr std::size_t ChangedMark = 33;     // u8, as in the data header
}  // namespace blob_header_layout

// ---- BlobBlockHeader: the first 18 of a block's B bytes ----
namespace block_layout {
inline constexpr std::size_t PrevBlock = 0;  // u32, 0 in the first block
inline constexpr std::size_t NextBlock = 4;  // u32, 0 in the last; in a free block the next free one
inline constexpr std::size_t UsedBytes = 8;  // u16, data bytes held, 1..B - 18
inline constexpr std::size_t BlobID = 10;    // u32, the same in every block of a chain
inline constexpr std::size_t BlobSize = 14;  // u32, the value's length, first block only
inline constexpr std::size_t HeaderSize = 18;
}  // namespace block_layout

// ---- Limits a reader checks before it uses a size ----
inline constexpr std::uint16_t MaxFieldCount = 1024;
inline constexpr std::uint16_t MaxBlobFieldCount = 128;
inline constexpr std::uint32_t FieldDescriptorSize = 768;
// A record is the prefix and its fields rounded up to 8: at least 32 bytes,
// and at most 65,534, so at most 65,528.
inline constexpr std::uint32_t MinRecordLength = 32;
inline constexpr std::uint32_t RecordLengthLimit = 65534;
inline constexpr std::uint32_t MaxRecordLength = 65528;
inline constexpr std::uint32_t MinBlobBlockSize = 64;
inline constexpr std::uint32_t MaxBlobBlockSize = 65536;
// Days between 0001-01-01 and 1899-12-30, taken off the stored update time.
inline constexpr double LastUpdatedBias = 693594.0;
// RecordIDs and BLOB ids wrap from this value to 1.
inline constexpr std::uint32_t MaxCounterValue = 2147483647;

// The text every engine accepts as creator beside its own signature.
const TMD5Digest& DefaultSignatureDigest();

// Counter + 1 with the wrap from 2,147,483,647 to 1 (any value at or above
// it, a damaged negative one included, goes to 1).
inline std::uint32_t NextCounterValue(std::uint32_t Value) {
    return Value >= MaxCounterValue ? 1 : Value + 1;
}

// Value rounded up to a multiple of 8.
inline std::uint64_t RoundUpTo8(std::uint64_t Value) { return (Value + 7) / 8 * 8; }

// A fixed-size block of file bytes with typed access at fixed offsets; the
// bounds of every access are checked when it is compiled.
template <std::size_t N>
class TByteBlock {
public:
    static constexpr std::size_t Size = N;
    std::array<std::uint8_t, N> Bytes{};

    template <std::integral T, std::size_t At>
    T Get() const {
        static_assert(At + sizeof(T) <= N);
        return GetLittleEndian<T>(Bytes.data() + At);
    }
    template <std::integral T, std::size_t At>
    void Put(T Value) {
        static_assert(At + sizeof(T) <= N);
        PutLittleEndian<T>(Bytes.data() + At, Value);
    }
    template <std::size_t At>
    double GetDouble() const {
        static_assert(At + 8 <= N);
        const std::uint64_t Bits = GetLittleEndian<std::uint64_t>(Bytes.data() + At);
        double Value;
        std::memcpy(&Value, &Bits, 8);
        return Value;
    }
    template <std::size_t At>
    void PutDouble(double Value) {
        static_assert(At + 8 <= N);
        std::uint64_t Bits;
        std::memcpy(&Bits, &Value, 8);
        PutLittleEndian<std::uint64_t>(Bytes.data() + At, Bits);
    }
    // A damaged length byte reads as the slot's capacity.
    template <std::size_t At, std::size_t Capacity>
    std::string GetText() const {
        static_assert(At + 1 + Capacity <= N);
        const std::size_t Length = Bytes[At] < Capacity ? Bytes[At] : Capacity;
        return std::string(reinterpret_cast<const char*>(Bytes.data() + At + 1), Length);
    }
    // Cut to the slot; the rest of the slot is zeroed.
    template <std::size_t At, std::size_t Capacity>
    void PutText(std::string_view Value) {
        static_assert(At + 1 + Capacity <= N);
        const std::size_t Length = Value.size() < Capacity ? Value.size() : Capacity;
        Bytes[At] = static_cast<std::uint8_t>(Length);
        std::memcpy(Bytes.data() + At + 1, Value.data(), Length);
        std::memset(Bytes.data() + At + 1 + Length, 0, Capacity - Length);
    }
};

// The 512-byte header block of a table file with its 25-byte prefix.
class TTableFileHeader : public TByteBlock<table_file_layout::HeaderSize> {
public:
    std::uint32_t ChangeCounter() const { return Get<std::uint32_t, table_file_layout::ChangeCounter>(); }
    void SetChangeCounter(std::uint32_t Value) { Put<std::uint32_t, table_file_layout::ChangeCounter>(Value); }
    std::uint8_t Version() const { return Bytes[table_file_layout::Version]; }
    void SetVersion(std::uint8_t Value) { Bytes[table_file_layout::Version] = Value; }
    TMD5Digest Signature() const;

    // All zero, then version 6 and Signature: the header of a new file.
    void Init(const TMD5Digest& Signature);
    // Whether a file with this header may be opened by an engine whose
    // signature digest is EngineDigest: 0 when it may; 12035 for a version
    // older than the current one, 12036 for an unknown version or a digest
    // that is neither EngineDigest nor that of "QZSOPB_ACO".
    TErrorCode Check(const TMD5Digest& EngineDigest) const;
};

// The header steps the three table files share. MarkAt is the kind's
// changed-mark byte: the writer's changed flag, kept in the block and
// written as it stands. Enciphered says the whole block is enciphered on
// disk with the table's key; in memory it is always plain. The seek and the
// transfer are one step inside the shared file's section.
//
// Reads the block (a short read raises 9217) and clears the mark; nothing
// is checked here. Both keep the block's bytes as the file holds them as
// the file's head (TEngineFile::KeepHead).
void ReadTableHeader(TEngineFile& File, TTableFileOwner& Table, TTableFileHeader& Header,
                     std::size_t MarkAt, bool Enciphered);
// When Force or marked: change counter + 1, the block written, the table's
// headers-changed flag set, the mark cleared; true. Otherwise nothing is
// written and the result is false.
bool WriteTableHeader(TEngineFile& File, TTableFileOwner& Table, TTableFileHeader& Header,
                      std::size_t MarkAt, bool Enciphered, bool Force);
// Change counter + 1 and marked, without writing (inside a transaction);
// the table's flag set.
void MarkTableHeaderChanged(TTableFileOwner& Table, TTableFileHeader& Header, std::size_t MarkAt);

// Cuts the file to NewSize (a zero-length write at that position), then
// flushes it to disk when Flush.
void CutFile(TEngineFile& File, std::int64_t NewSize, bool Flush);

// Raises Code with the table's database and display names; never returns.
[[noreturn]] void RaiseTableError(const TTableFileOwner& Table, TErrorCode Code);

}  // namespace rezezo
