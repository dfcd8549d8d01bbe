// Engine data types and subtypes: one byte each, shared by field
// descriptors, expression nodes, custom-function parameters and the dataset
// layer's field definitions. This header fixes the codes, the names that
// type checks print and the sizes that follow from a type.
#pragma once

#include <cstdint>
#include <string_view>

namespace rezezo {

// Data types. 0 is no type (a NULL literal); 13, 14, 16, 17 and codes
// above 18 have no rule of their own.
inline constexpr std::uint8_t TypeNone = 0;
inline constexpr std::uint8_t TypeString = 1;     // characters and #0
inline constexpr std::uint8_t TypeDate = 2;       // i32 day number, day 1 = 0001-01-01
inline constexpr std::uint8_t TypeBLOB = 3;       // first block and BLOB id, u32 each
inline constexpr std::uint8_t TypeBoolean = 4;    // 16-bit, non-zero is true
inline constexpr std::uint8_t TypeSmallInt = 5;   // i16
inline constexpr std::uint8_t TypeInteger = 6;    // i32
inline constexpr std::uint8_t TypeFloat = 7;      // double
inline constexpr std::uint8_t TypeBCD = 8;        // 34-byte packed decimal
inline constexpr std::uint8_t TypeBytes = 9;      // raw bytes of the declared size
inline constexpr std::uint8_t TypeTime = 10;      // i32 milliseconds since midnight
inline constexpr std::uint8_t TypeTimestamp = 11; // double: day number x 86,400,000 + ms
inline constexpr std::uint8_t TypeWord = 12;      // u16
inline constexpr std::uint8_t TypeVarBytes = 15;  // bytes of variable length
inline constexpr std::uint8_t TypeLargeInt = 18;  // i64

// Whether Type is one of the codes above that a field may have.
bool IsEngineDataType(std::uint8_t Type);

// Subtypes; 0 is none. The dataset layer may store further BLOB subtypes,
// which the engine treats like any other BLOB.
inline constexpr std::uint8_t SubTypeNone = 0;
inline constexpr std::uint8_t SubTypeCurrency = 21;   // Float: money (MONEY)
inline constexpr std::uint8_t SubTypeMemo = 22;       // BLOB: text
inline constexpr std::uint8_t SubTypeGraphic = 26;    // BLOB: picture
inline constexpr std::uint8_t SubTypeAutoInc = 29;    // Integer: assigned on insert
inline constexpr std::uint8_t SubTypeFixedChar = 31;  // String: CHAR
inline constexpr std::uint8_t SubTypeWideChar = 32;   // String: two bytes a character
inline constexpr std::uint8_t SubTypeGUID = 50;       // String: 38 characters with braces
inline constexpr std::uint8_t SubTypeRecordHash = 100; // Bytes: the hidden RecordHash

// Sizes of the fixed stored values.
inline constexpr std::uint16_t BCDValueSize = 34;
inline constexpr std::uint16_t BCDKeySize = 8;
// The value buffer of string, BLOB and bytes values.
inline constexpr std::uint16_t MaxNativeValueSize = 513;

// The names type checks print ("String", "Currency" ...); empty for 0 and
// for codes without a name (subtypes 32 and 100 among them).
std::string_view DataTypeName(std::uint8_t DataType);
std::string_view SubTypeName(std::uint8_t SubType);

// The size of a value buffer for a value of the type, as values move
// between the engine, expression nodes and the dataset layer. 0 for codes
// without a rule. Note (1, 32) is 256 although a WIDECHAR field can be
// longer: size buffers for a field's value with ValueBufferSize.
std::uint16_t NativeValueSize(std::uint8_t DataType, std::uint8_t SubType);

// The physical size of a field's value in a record, from its type, subtype
// and declared size (characters or bytes; 0 for fixed types).
std::uint16_t PhysicalFieldSize(std::uint8_t DataType, std::uint8_t SubType,
                                std::uint16_t DeclaredSize);

// A buffer that holds any value of a field of this physical size:
// max(NativeValueSize, PhysicalSize).
std::uint16_t ValueBufferSize(std::uint8_t DataType, std::uint8_t SubType,
                              std::uint16_t PhysicalSize);

// The length of the field's part of an index key: 8 for BCD, else the
// physical size.
std::uint16_t KeySizeOfType(std::uint8_t DataType, std::uint16_t PhysicalSize);

}  // namespace rezezo
