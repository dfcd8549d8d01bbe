// The byte stream of an expression tree, shared by its writer and reader.
//
// A node is 19 items in a fixed order; an item is a u32 length, then that
// many bytes. Numbers are little-endian on every host. The nodes of a tree
// follow each other in pre-order (node, left subtree, right subtree, each
// argument's subtree); a node's offsets are absolute positions of its
// children from the start of the tree's bytes, 0 for an absent child. The
// stream carries no header or length of its own: the message item around it
// gives its byte count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rezezo::exp_stream {

inline constexpr int ItemCount = 19;
inline constexpr std::size_t LengthSize = 4;  // u32 before each item

// Items, 1-based, with the length of the fixed ones.
inline constexpr int TextItem = 1;            // Text, any length
inline constexpr int KindItem = 2;            // u8, in the peer's numbering
inline constexpr int CodeItem = 3;            // u8
inline constexpr int OptimizeLevelItem = 4;   // u8
inline constexpr int ColumnNameItem = 5;      // 0-255 bytes
inline constexpr int FieldNoItem = 6;         // i16
inline constexpr int ValueSizeItem = 7;       // i32
inline constexpr int ValueItem = 8;           // exactly ValueSize bytes
inline constexpr int IsNullItem = 9;          // u8
inline constexpr int PartialLengthItem = 10;  // i32
inline constexpr int IgnoreCaseItem = 11;     // u8
inline constexpr int ReservedItem = 12;       // u8
inline constexpr int DataTypeItem = 13;       // u8
inline constexpr int SubTypeItem = 14;        // u8
inline constexpr int ScaleItem = 15;          // u8
inline constexpr int LeftOffsetItem = 16;     // i32
inline constexpr int RightOffsetItem = 17;    // i32
inline constexpr int ArgumentCountItem = 18;  // i32
inline constexpr int FirstArgumentOffsetItem = 19;  // i32

// The length a fixed item must have; 0 for the three of variable length.
constexpr std::uint32_t FixedItemLength(int Item) {
    switch (Item) {
    case KindItem: case CodeItem: case OptimizeLevelItem: case IsNullItem:
    case IgnoreCaseItem: case ReservedItem: case DataTypeItem: case SubTypeItem:
    case ScaleItem:
        return 1;
    case FieldNoItem:
        return 2;
    case ValueSizeItem: case PartialLengthItem: case LeftOffsetItem: case RightOffsetItem:
    case ArgumentCountItem: case FirstArgumentOffsetItem:
        return 4;
    default:
        return 0;
    }
}

// The bytes of all fixed items together.
inline constexpr std::size_t FixedItemBytes = 35;
// A node with empty text, no name and no value: the smallest there is.
inline constexpr std::size_t MinNodeSize = ItemCount * LengthSize + FixedItemBytes;
static_assert(MinNodeSize == 111);

// Kinds in the numbering of peers at engine version 40500 or lower.
inline constexpr std::int32_t OldKindsVersion = 40500;

}  // namespace rezezo::exp_stream

namespace rezezo {

// Why a received stream was refused. The reader checks every length, count
// and offset against the bytes it was given before it allocates for them.
enum class TStreamError : std::uint8_t {
    None,
    ItemPastEnd,        // an item's length or bytes run past the byte count
    FixedItemLength,    // a fixed item of another length
    NameTooLong,        // a column name over 255 bytes
    NegativeValueSize,
    ValueItemLength,    // the value item's length differs from ValueSize
    ArgumentCount,      // below 0, or more arguments than the bytes left can hold
    ArgumentOffset,     // a count without an offset, or an offset without a count
    OffsetOutOfRange,   // an offset below 0 or not below the byte count
    TooDeep,            // deeper than MaxExpressionDepth
    TooLarge,           // more bytes than a 32-bit offset can address
};

constexpr std::string_view StreamErrorText(TStreamError Error) {
    switch (Error) {
    case TStreamError::None: return "no error";
    case TStreamError::ItemPastEnd: return "item runs past the end of the stream";
    case TStreamError::FixedItemLength: return "fixed item of a wrong length";
    case TStreamError::NameTooLong: return "column name longer than 255 bytes";
    case TStreamError::NegativeValueSize: return "negative value size";
    case TStreamError::ValueItemLength: return "value item differs from the value size";
    case TStreamError::ArgumentCount: return "argument count out of range";
    case TStreamError::ArgumentOffset: return "argument count and offset disagree";
    case TStreamError::OffsetOutOfRange: return "offset outside the stream";
    case TStreamError::TooDeep: return "tree nested too deeply";
    case TStreamError::TooLarge: return "stream too large";
    }
    return "unknown error";
}

}  // namespace rezezo
