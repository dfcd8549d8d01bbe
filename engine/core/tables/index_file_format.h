// The on-disk format of the index file (".idx"), in one place for reader
// and writer: the 512-byte IndexFileHeader after the shared TableFileHeader
// (table_file_header.h), the area of 32 index descriptors of 768 bytes, the
// 13-byte IndexPageHeader and the limits a reader checks before it trusts a
// size. Numbers are little-endian. In an encrypted table the whole header,
// the whole descriptor area and each whole page are enciphered, each as one
// chain from a zero IV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rezezo {

// ---- IndexFileHeader: bytes 0-511, after the 25-byte TableFileHeader ----
namespace index_header_layout {
inline constexpr std::size_t FirstFreePage = 25;  // u32, head of the free-page chain; 0 none
inline constexpr std::size_t NextPage = 29;       // u32, pages + 1
inline constexpr std::size_t IndexCount = 33;     // u8, secondary indexes 0..30
inline constexpr std::size_t RootPages = 34;      // 32 x u32, root of index n at 34 + 4n; 0 empty
inline constexpr std::size_t DataRootPages = 162; // 32 x u32; index 31: first parameter page
inline constexpr std::size_t ChangedMark = 290;   // u8, the writer's changed flag as it stood
// 291-511 zero.
}  // namespace index_header_layout

// ---- TIndexDescriptor: block n of the area describes index n ----
namespace index_descriptor_layout {
inline constexpr std::size_t Name = 0;              // short string of 60; empty for the primary
inline constexpr std::size_t KeyLength = 61;        // u16, K
// 63-125 zero.
inline constexpr std::size_t Descending = 126;      // u8, the whole index
inline constexpr std::size_t CaseInsensitive = 127; // u8, string keys upper-cased
inline constexpr std::size_t Unique = 128;          // u8, 1 for the primary
inline constexpr std::size_t Compression = 129;     // u8, TIndexCompression
inline constexpr std::size_t FieldCount = 130;      // u8, 1..128
inline constexpr std::size_t FieldDescending = 131; // 128 x u8, per key field
inline constexpr std::size_t FieldNumbers = 259;    // 128 x i16, stored numbers; ends at the first 0
inline constexpr std::size_t NoCounts = 515;        // u8, inner pages keep no sub-tree counts
// 516 zero.
inline constexpr std::size_t RemovalMark = 517;     // u8, a repair's mark, memory only
// 518-767 zero.

inline constexpr std::size_t NameLength = 60;
inline constexpr std::size_t Size = 768;
}  // namespace index_descriptor_layout

// ---- The descriptor area and the pages ----
inline constexpr std::size_t IndexDescriptorCount = 32;
inline constexpr std::size_t IndexDescriptorsOffset = 512;
inline constexpr std::size_t IndexDescriptorsSize = 0x6000;  // 32 x 768
// Page n lies at 0x6200 + (n - 1) x page size.
inline constexpr std::int64_t IndexFileHeaderSize = 0x6200;

// ---- IndexPageHeader: the first 13 bytes of a page ----
namespace index_page_layout {
inline constexpr std::size_t PageType = 0;    // u8, below
inline constexpr std::size_t EntryCount = 1;  // u16
inline constexpr std::size_t PrevPage = 3;    // u32, left sibling; 0 first
inline constexpr std::size_t NextPage = 7;    // u32, right sibling; the next free or parameter page
inline constexpr std::size_t PackedSize = 11; // u16, entry bytes of a compressed leaf; 0 elsewhere
inline constexpr std::size_t HeaderSize = 13;
}  // namespace index_page_layout

// Page types.
inline constexpr std::uint8_t PageRootInner = 0;  // root with children
inline constexpr std::uint8_t PageInner = 1;
inline constexpr std::uint8_t PageLeaf = 2;
inline constexpr std::uint8_t PageRootLeaf = 3;
inline constexpr std::uint8_t PageTextParams = 4; // a page of the text-index parameter chain
inline constexpr std::uint8_t MaxPageType = 4;

// Key compression of the leaves of an index (inner pages are never
// compressed). On disk a compressed leaf entry is the counts, the key bytes
// they leave, and the u32 record number.
enum TIndexCompression : std::uint8_t {
    icNone = 0,
    icDuplicateByte = 1,  // u8 d: leading bytes shared with the previous key
    icTrailingByte = 2,   // u8 t: trailing zero bytes dropped
    icFull = 3,           // u8 d, u8 t
};

// ---- Numbers and limits ----
inline constexpr std::uint8_t PrimaryIndexNumber = 0;
inline constexpr std::uint8_t MaxSecondaryIndexes = 30;
inline constexpr std::uint8_t TextIndexNumber = 31;
// Page tags that name no index: a page cleared for them has K 0.
inline constexpr std::uint8_t NoIndexTag = 128;
inline constexpr std::uint8_t NoIndexTagAlt = 255;
inline constexpr std::size_t MaxKeyFields = 128;
// The key fields of an index sum to at most this many bytes, and to at most
// a third of a page's data area.
inline constexpr std::uint32_t MaxKeyFieldsLength = 4106;
// Key bytes of RecordID and RecordHash with their has-value byte.
inline constexpr std::uint32_t RecordIDKeySize = 5;
inline constexpr std::uint32_t RecordHashKeySize = 17;
// The RecordID that ends every key of a non-unique index.
inline constexpr std::uint32_t RecordIDSuffixSize = 4;
inline constexpr std::uint32_t MinIndexPageSize = 1024;
inline constexpr std::uint32_t MaxIndexPageSize = 16384;
// d and t are counted up to this, so that both fit a byte.
inline constexpr std::uint32_t MaxCompressionCount = 254;
// An unpacked entry in memory: the key, u32 pointer, u32 sub-tree count,
// u8 d, u8 t.
inline constexpr std::uint32_t EntryOverhead = 10;

// The text index: block 31.
inline constexpr std::string_view TextIndexName = "Sys Text";
inline constexpr std::uint16_t TextIndexKeyLength = 68;
// The parameter stream's character sets are 32 bytes each.
inline constexpr std::uint32_t TextIndexSetSize = 32;
// A stop word is a short string.
inline constexpr std::uint32_t MaxStopWordLength = 255;

}  // namespace rezezo
