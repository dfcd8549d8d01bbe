/*
 * Answers questions about a type code and subtype with stateless switches: its printed name,
 * whether a field may have it, and how many bytes its values take. The sizes build on each other:
 * the declared size gives the physical size in the record, and from that follow the key length and
 * the value buffer size. The functions that take a descriptor pass its stored values to the plain
 * ones. FieldKeySize and FieldValueBufferSize read the stored physical size, so
 * SetFieldPhysicalSize must run before them, once type, subtype and declared size are set.
 */
#include "engine/core/values/field_types.h"

#include <algorithm>

#include "engine/core/values/field_descriptor.h"

namespace rezezo {

// The returned view points at a string literal, so it stays valid without an owner.
std::string_view DataTypeName(std::uint8_t DataType) {
    switch (DataType) {
    case TypeString: return "String";
    case TypeDate: return "Date";
    case TypeBLOB: return "BLOB";
    case TypeBoolean: return "Boolean";
    case TypeSmallInt: return "SmallInt";
    case TypeInteger: return "Integer";
    case TypeFloat: return "Float";
    case TypeBCD: return "BCD";
    case TypeBytes: return "Bytes";
    case TypeTime: return "Time";
    case TypeTimestamp: return "Timestamp";
    case TypeWord: return "Word";
    case TypeVarBytes: return "VarBytes";
    case TypeLargeInt: return "LargeInt";
    default: return "";
    }
}

std::string_view SubTypeName(std::uint8_t SubType) {
    switch (SubType) {
    case SubTypeCurrency: return "Currency";
    case SubTypeMemo: return "Memo";
    case SubTypeGraphic: return "Graphic";
    case SubTypeAutoInc: return "AutoInc";
    case SubTypeFixedChar: return "FixedChar";
    case SubTypeGUID: return "GUID";
    default: return "";
    }
}

std::uint16_t NativeValueSize(std::uint8_t DataType, std::uint8_t SubType) {
    switch (DataType) {
    case TypeString:
        if (SubType == SubTypeWideChar)
            return 256;
        // The 38 characters of a GUID with its braces, and the #0.
        if (SubType == SubTypeGUID)
            return 39;
        return MaxNativeValueSize;
    case TypeBLOB:
    case TypeBytes:
    case TypeVarBytes:
        return MaxNativeValueSize;
    case TypeDate:
    case TypeInteger:
    case TypeTime:
        return 4;
    case TypeBoolean:
    case TypeSmallInt:
    case TypeWord:
        return 2;
    case TypeFloat:
    case TypeTimestamp:
    case TypeLargeInt:
        return 8;
    case TypeBCD:
        return BCDValueSize;
    default:
        return 0;
    }
}

// A new type code must be listed here and in the size switches, or it falls to their defaults.
bool IsEngineDataType(std::uint8_t Type) {
    switch (Type) {
    case TypeString:
    case TypeDate:
    case TypeBLOB:
    case TypeBoolean:
    case TypeSmallInt:
    case TypeInteger:
    case TypeFloat:
    case TypeBCD:
    case TypeBytes:
    case TypeTime:
    case TypeTimestamp:
    case TypeWord:
    case TypeVarBytes:
    case TypeLargeInt:
        return true;
    default:
        return false;
    }
}

std::uint16_t PhysicalFieldSize(std::uint8_t DataType, std::uint8_t SubType,
                                std::uint16_t DeclaredSize) {
    switch (DataType) {
    case TypeString: {
        // Descriptors are checked against the string limits before they are
        // used; a size that would not fit 16 bits saturates, never wraps to
        // a small buffer.
        const std::uint32_t Size = SubType == SubTypeWideChar ? 2u * DeclaredSize + 1u
                                                             : DeclaredSize + 1u;
        // For example, a wide string declared as 40000 needs 80001 bytes and gets 65535; a bare
        // cast to 16 bits would give 14465.
        return std::uint16_t(std::min<std::uint32_t>(Size, 0xFFFF));
    }
    case TypeDate:
    case TypeInteger:
    case TypeTime:
        return 4;
    // The record holds just the block and id of a BLOB, 8 bytes, while its native value buffer is
    // 513.
    case TypeBLOB:
    case TypeFloat:
    case TypeTimestamp:
    case TypeLargeInt:
        return 8;
    case TypeBoolean:
    case TypeSmallInt:
    case TypeWord:
        return 2;
    case TypeBCD:
        return BCDValueSize;
    // Bytes and VarBytes take the declared size as it is, with no room added for a terminator.
    default:
        return DeclaredSize;
    }
}

std::uint16_t ValueBufferSize(std::uint8_t DataType, std::uint8_t SubType,
                              std::uint16_t PhysicalSize) {
    // Either side can win: VarBytes of 700 needs 700 rather than 513, while a wide string of 20
    // has a physical size of 41 and still gets 256.
    return std::max(NativeValueSize(DataType, SubType), PhysicalSize);
}

std::uint16_t KeySizeOfType(std::uint8_t DataType, std::uint16_t PhysicalSize) {
    return DataType == TypeBCD ? BCDKeySize : PhysicalSize;
}

void SetFieldPhysicalSize(TFieldDescriptor& Descriptor) {
    Descriptor.SetPhysicalSize(PhysicalFieldSize(
        Descriptor.EngineDataType(), Descriptor.EngineDataSubType(), Descriptor.DeclaredSize()));
}

void SetFieldPhysicalDecimals(TFieldDescriptor& Descriptor) {
    Descriptor.SetPhysicalDecimals(Descriptor.DeclaredDecimals());
}

std::uint16_t FieldKeySize(const TFieldDescriptor& Descriptor) {
    return KeySizeOfType(Descriptor.EngineDataType(), Descriptor.PhysicalSize());
}

std::uint16_t FieldValueBufferSize(const TFieldDescriptor& Descriptor) {
    return ValueBufferSize(Descriptor.EngineDataType(), Descriptor.EngineDataSubType(),
                           Descriptor.PhysicalSize());
}

}  // namespace rezezo
