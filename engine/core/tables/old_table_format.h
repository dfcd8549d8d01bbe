// The on-disk formats of tables of versions 0-5, in one place for the
// upgrade's readers and the test writer of old tables: the 127-byte data
// header, the field definitions, the record prefix, the index header with
// its definitions and text index, the BLOB header and blocks, the seeds of
// their scrambling and the rule that turns an old byte offset into a block
// number. Numbers are little-endian; a short string is a length byte and
// its characters. Versions 0 and 1 share the layouts of version 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rezezo {

// ---- Scrambling of an encrypted old table ----
// Each scrambled unit is one ScrambleBuffer call starting from its pair.
struct TScramblePair {
    std::uint8_t Seed1;
    std::uint8_t Seed2;
};
// The description and the password in the data header.
inline constexpr TScramblePair OldScramblePairA{0x4B, 0xB4};
// Field and index definitions, records, index and BLOB headers, blocks and
// parameter pages.
inline constexpr TScramblePair OldScramblePairB{0x2D, 0xD2};

// ---- Versions ----
inline constexpr std::uint8_t OldVersionLast = 5;         // 0-5 are upgraded
inline constexpr std::uint8_t OldVersionLongDefs = 3;     // from here 768-byte field and 120-byte index definitions
inline constexpr std::uint8_t OldVersionCharCase = 4;     // from here the character case is stored
inline constexpr std::uint8_t OldVersionBlobIDs = 4;      // from here BLOB ids stand in records and the header
inline constexpr std::uint8_t OldVersionBlockNumbers = 5; // from here BLOB references are block numbers
inline constexpr std::uint8_t OldVersionTextIndex = 5;    // only here the text index and its parameter chain

// ---- Old data header: 127 bytes at offset 0 of the data file ----
namespace old_data_header_layout {
inline constexpr std::size_t Size = 127;
inline constexpr std::size_t ChangeCounter = 0;     // u32
inline constexpr std::size_t BlobBlockSize = 4;     // u32, rounded up to 8 by the upgrade
inline constexpr std::size_t Version = 8;           // u8, 0-5
inline constexpr std::size_t FirstFreeRecord = 9;   // u32, head of the deleted-record chain
inline constexpr std::size_t NextRecord = 13;       // u32, physical records + 1
inline constexpr std::size_t LastRecordID = 17;     // u32, also the last auto-increment value
inline constexpr std::size_t RecordLength = 21;     // u16, old record length
inline constexpr std::size_t FieldCount = 23;       // u16
inline constexpr std::size_t BlobFieldCount = 25;   // u16
inline constexpr std::size_t LastUpdated = 27;      // 8 bytes, time of the last header write
inline constexpr std::size_t Description = 35;      // short string of 50, scrambled with pair A
inline constexpr std::size_t Encrypted = 86;        // u8, 1 = scrambled
inline constexpr std::size_t Password = 87;         // short string of 15, scrambled with pair A
inline constexpr std::size_t LanguageID = 103;      // u16
inline constexpr std::size_t SortID = 105;          // u16
inline constexpr std::size_t UserMajorVersion = 107; // u16
inline constexpr std::size_t UserMinorVersion = 109; // u16
// 111 unused.
inline constexpr std::size_t LastBlobID = 112;      // u32, versions 4 and 5 only
// 116-126 unused.

inline constexpr std::size_t DescriptionLength = 50;
inline constexpr std::size_t PasswordLength = 15;
// The field definitions follow the header.
inline constexpr std::size_t FieldDefsOffset = 127;
}  // namespace old_data_header_layout

// ---- Old field definition: one per field after the header ----
// The offsets of one version family; 0 in CharCase means not stored.
struct TOldFieldDefLayout {
    std::size_t Size;
    std::size_t Number;           // u16
    std::size_t Name;             // short string of 30
    std::size_t Description;      // short string of 50
    std::size_t DataType;         // u8
    std::size_t SubType;          // u8
    std::size_t DeclaredSize;     // u8
    std::size_t DeclaredDecimals; // u8
    std::size_t Scale;            // u8, of a BCD value
    std::size_t Offset;           // u16, the field's place in the old record
    std::size_t Required;         // u8
    std::size_t CharCase;         // u8, versions 4 and 5
    std::size_t MinValue;         // short string of 50
    std::size_t MaxValue;         // short string of 50
    std::size_t DefaultValue;     // short string of 50
};
// Versions 0-2.
inline constexpr TOldFieldDefLayout OldFieldDefLayoutShort{265, 0, 2, 33, 84, 85, 86, 87, 87, 88, 90, 0, 92, 143, 194};
// Versions 3-5 (version 3 stores no character case at 93).
inline constexpr TOldFieldDefLayout OldFieldDefLayoutLong{768, 0, 2, 33, 84, 85, 86, 87, 89, 90, 92, 93, 94, 145, 196};
inline constexpr std::size_t OldFieldNameLength = 30;
inline constexpr std::size_t OldFieldDescriptionLength = 50;
inline constexpr std::size_t OldFieldValueTextLength = 50;

inline constexpr const TOldFieldDefLayout& OldFieldDefLayout(std::uint8_t Version) {
    return Version >= OldVersionLongDefs ? OldFieldDefLayoutLong : OldFieldDefLayoutShort;
}

// ---- Old record: the prefix, then each field at its old offset ----
namespace old_record_layout {
inline constexpr std::size_t Status = 0;    // u8, 1 = deleted
inline constexpr std::size_t Link = 1;      // u32, next deleted record
inline constexpr std::size_t RecordID = 5;  // u32
inline constexpr std::size_t PrefixSize = 9;
// A field is a null-flag byte and its value, except an auto-increment
// field (its value alone). Values differ from the current ones in:
inline constexpr std::size_t ScaledBCDSize = 8;       // BCD, versions 0-4: i64 scaled by 10,000
inline constexpr std::size_t BlobOffsetSize = 4;      // BLOB, versions 0-3: u32 byte offset only
inline constexpr std::size_t BlobReferenceSize = 8;   // BLOB, versions 4-5: u32 offset or block, u32 BLOB id
}  // namespace old_record_layout

// ---- Old index header: at offset 0 of the index file, scrambled whole ----
namespace old_index_header_layout {
inline constexpr std::size_t ChangeCounter = 0;   // u32
inline constexpr std::size_t Version = 8;         // u8, as in the data header (the test writer's choice)
inline constexpr std::size_t IndexCount = 13;     // u8, secondary indexes 0..30
inline constexpr std::size_t Definitions = 14;    // definition 0 the primary, then 1..IndexCount
inline constexpr std::size_t SizeShort = 2560;    // versions 0-2
inline constexpr std::size_t SizeLong = 4096;     // versions 3-5
// Versions 3-5:
inline constexpr std::size_t NoPrimary = 3978;    // u8, non-zero: no primary index was defined
// Version 5:
inline constexpr std::size_t TextFieldCount = 3891;   // u8, 0..16
inline constexpr std::size_t TextFieldNumbers = 3908; // 16 x u16
inline constexpr std::size_t TextParamsPage = 3950;   // u32, first page of the parameter chain; 0 none
}  // namespace old_index_header_layout

inline constexpr std::size_t OldIndexHeaderSize(std::uint8_t Version) {
    return Version >= OldVersionLongDefs ? old_index_header_layout::SizeLong : old_index_header_layout::SizeShort;
}

// ---- Old index definition ----
// The offsets of one version family; 0 in Compression means not stored.
struct TOldIndexDefLayout {
    std::size_t Size;
    std::size_t Name;            // short string of 30 (cut to 60 in the new descriptor)
    std::size_t KeyLength;       // u8 in versions 0-2, u16 in 3-5
    std::size_t KeyLengthWidth;  // 1 or 2
    std::size_t Descending;      // u8
    std::size_t CaseInsensitive; // u8
    std::size_t Unique;          // u8
    std::size_t Compression;     // u8, versions 3-5
    std::size_t FieldCount;      // u8, 1..16
    std::size_t FieldNumbers;    // 16 x u16
};
inline constexpr TOldIndexDefLayout OldIndexDefLayoutShort{76, 0, 31, 1, 32, 33, 34, 0, 35, 36};
inline constexpr TOldIndexDefLayout OldIndexDefLayoutLong{120, 0, 31, 2, 33, 34, 35, 36, 37, 54};
inline constexpr std::size_t OldIndexNameLength = 30;
inline constexpr std::size_t OldMaxKeyFields = 16;
inline constexpr std::size_t OldMaxSecondaryIndexes = 30;

inline constexpr const TOldIndexDefLayout& OldIndexDefLayout(std::uint8_t Version) {
    return Version >= OldVersionLongDefs ? OldIndexDefLayoutLong : OldIndexDefLayoutShort;
}

// ---- Old index pages: page n at n x 4096 ----
namespace old_index_page_layout {
inline constexpr std::size_t PageSize = 4096;
inline constexpr std::size_t PageType = 0;  // u8, 4 on a page of the parameter chain (the test writer's choice)
inline constexpr std::size_t PrevPage = 3;  // u32
inline constexpr std::size_t NextPage = 7;  // u32, next page of the chain; 0 on the last
}  // namespace old_index_page_layout

// ---- Old BLOB header: 512 bytes at offset 0 of the BLOB file, scrambled whole ----
namespace old_blob_header_layout {
inline constexpr std::size_t Size = 512;
inline constexpr std::size_t ChangeCounter = 0;   // u32
inline constexpr std::size_t Version = 8;         // u8, as in the data header (the test writer's choice)
inline constexpr std::size_t FirstFreeBlock = 9;  // u32, byte offset in versions 0-4, else block number
inline constexpr std::size_t NextBlock = 13;      // u32, byte offset in versions 0-4, else block number
}  // namespace old_blob_header_layout

// ---- Old BLOB block: the old block size each, block n at 512 + (n - 1) x size ----
// Bytes 0-17 and the rest are scrambled separately.
namespace old_block_layout {
inline constexpr std::size_t PrevBlock = 0;  // u32, byte offset in versions 0-4, else block number
inline constexpr std::size_t NextBlock = 4;  // u32, byte offset in versions 0-4, else block number
inline constexpr std::size_t UsedBytes = 8;  // u16, data bytes held
inline constexpr std::size_t BlobID = 10;    // u32
inline constexpr std::size_t BlobSize = 14;  // u32, the value's length, first block only
inline constexpr std::size_t HeaderSize = 18;
}  // namespace old_block_layout

inline constexpr std::uint32_t OldMinBlobBlockSize = 19;
inline constexpr std::uint32_t OldMaxBlobBlockSize = 65536;

// An old byte offset as a block number: 0 stays 0. The caller has checked
// that Offset is 0 or at least 512 and that BlockSize is not 0.
inline constexpr std::uint32_t OldOffsetToBlock(std::uint32_t Offset, std::uint32_t BlockSize) {
    return Offset == 0 ? 0 : (Offset - old_blob_header_layout::Size) / BlockSize + 1;
}
// The byte offset of block Block (from 1) in an old BLOB file.
inline constexpr std::uint64_t OldBlockOffset(std::uint32_t Block, std::uint32_t BlockSize) {
    return old_blob_header_layout::Size + std::uint64_t(Block - 1) * BlockSize;
}

}  // namespace rezezo
