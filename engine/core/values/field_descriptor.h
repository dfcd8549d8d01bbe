// TFieldDescriptor: the 768-byte descriptor of one field. Bytes 0-479 are
// what a data file stores (little-endian); 480-767 are used only in memory
// and are zero in stored descriptors. The block is kept as raw bytes with
// accessors at fixed offsets, so that reading a descriptor from a file is a
// plain copy and every accessor stays inside the block whatever it holds:
// a short string's length byte is clamped to its slot.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rezezo {

namespace field_descriptor_layout {
inline constexpr std::size_t FieldNo = 0;            // i16; -1 RecordID, -2 RecordHash
inline constexpr std::size_t FieldName = 2;          // short string of 60
inline constexpr std::size_t Description = 63;       // short string of 100
inline constexpr std::size_t EngineDataType = 164;   // u8
inline constexpr std::size_t EngineDataSubType = 165; // u8
inline constexpr std::size_t DeclaredSize = 166;     // u16, 0 for fixed types
inline constexpr std::size_t DeclaredDecimals = 168; // u8, BCD only
inline constexpr std::size_t PhysicalSize = 169;     // u16, bytes in the record
inline constexpr std::size_t PhysicalDecimals = 171; // u8
inline constexpr std::size_t NullOffset = 172;       // u16, the null-flag byte in the record
inline constexpr std::size_t Required = 174;         // u8, 1 = a value must be given
inline constexpr std::size_t CharCase = 175;         // u8, 0 as given, 1 lower, 2 upper
inline constexpr std::size_t MinValue = 176;         // short string of 100
inline constexpr std::size_t MaxValue = 277;         // short string of 100
inline constexpr std::size_t DefaultValue = 378;     // short string of 100
inline constexpr std::size_t Compression = 479;      // u8, BLOB compression level 0-9
// Memory only from here.
inline constexpr std::size_t Computed = 480;         // u8, value from an expression
inline constexpr std::size_t ExpressionHandle = 481; // u32
inline constexpr std::size_t Hidden = 485;           // u8, not offered, not hashed
inline constexpr std::size_t SourceName = 486;       // short string of 100, "table.field"
inline constexpr std::size_t SourceFieldNo = 587;    // u16
inline constexpr std::size_t ListPosition = 589;     // u16, position in the table's list
inline constexpr std::size_t SourceDatabase = 591;   // short string of 100

inline constexpr std::size_t NameLength = 60;
inline constexpr std::size_t TextLength = 100;
inline constexpr std::size_t StoredSize = 480;
inline constexpr std::size_t Size = 768;
}  // namespace field_descriptor_layout

// The highest BLOB compression level, as zlib counts them.
inline constexpr std::uint8_t MaxCompressionLevel = 9;

inline constexpr std::int16_t RecordIDFieldNo = -1;
inline constexpr std::int16_t RecordHashFieldNo = -2;

class TFieldDescriptor {
public:
    static constexpr std::size_t Size = field_descriptor_layout::Size;
    static constexpr std::size_t StoredSize = field_descriptor_layout::StoredSize;

    std::array<std::uint8_t, Size> Bytes{};

    std::int16_t FieldNo() const { return std::int16_t(GetU16(field_descriptor_layout::FieldNo)); }
    void SetFieldNo(std::int16_t Value) { PutU16(field_descriptor_layout::FieldNo, std::uint16_t(Value)); }

    std::string FieldName() const { return GetText(field_descriptor_layout::FieldName, field_descriptor_layout::NameLength); }
    void SetFieldName(std::string_view Value) { PutText(field_descriptor_layout::FieldName, field_descriptor_layout::NameLength, Value); }
    std::string Description() const { return GetText(field_descriptor_layout::Description, field_descriptor_layout::TextLength); }
    void SetDescription(std::string_view Value) { PutText(field_descriptor_layout::Description, field_descriptor_layout::TextLength, Value); }

    std::uint8_t EngineDataType() const { return Bytes[field_descriptor_layout::EngineDataType]; }
    void SetEngineDataType(std::uint8_t Value) { Bytes[field_descriptor_layout::EngineDataType] = Value; }
    std::uint8_t EngineDataSubType() const { return Bytes[field_descriptor_layout::EngineDataSubType]; }
    void SetEngineDataSubType(std::uint8_t Value) { Bytes[field_descriptor_layout::EngineDataSubType] = Value; }

    std::uint16_t DeclaredSize() const { return GetU16(field_descriptor_layout::DeclaredSize); }
    void SetDeclaredSize(std::uint16_t Value) { PutU16(field_descriptor_layout::DeclaredSize, Value); }
    std::uint8_t DeclaredDecimals() const { return Bytes[field_descriptor_layout::DeclaredDecimals]; }
    void SetDeclaredDecimals(std::uint8_t Value) { Bytes[field_descriptor_layout::DeclaredDecimals] = Value; }
    std::uint16_t PhysicalSize() const { return GetU16(field_descriptor_layout::PhysicalSize); }
    void SetPhysicalSize(std::uint16_t Value) { PutU16(field_descriptor_layout::PhysicalSize, Value); }
    std::uint8_t PhysicalDecimals() const { return Bytes[field_descriptor_layout::PhysicalDecimals]; }
    void SetPhysicalDecimals(std::uint8_t Value) { Bytes[field_descriptor_layout::PhysicalDecimals] = Value; }

    std::uint16_t NullOffset() const { return GetU16(field_descriptor_layout::NullOffset); }
    void SetNullOffset(std::uint16_t Value) { PutU16(field_descriptor_layout::NullOffset, Value); }
    bool Required() const { return Bytes[field_descriptor_layout::Required] != 0; }
    void SetRequired(bool Value) { Bytes[field_descriptor_layout::Required] = Value ? 1 : 0; }
    std::uint8_t CharCase() const { return Bytes[field_descriptor_layout::CharCase]; }
    void SetCharCase(std::uint8_t Value) { Bytes[field_descriptor_layout::CharCase] = Value; }

    std::string MinValue() const { return GetText(field_descriptor_layout::MinValue, field_descriptor_layout::TextLength); }
    void SetMinValue(std::string_view Value) { PutText(field_descriptor_layout::MinValue, field_descriptor_layout::TextLength, Value); }
    std::string MaxValue() const { return GetText(field_descriptor_layout::MaxValue, field_descriptor_layout::TextLength); }
    void SetMaxValue(std::string_view Value) { PutText(field_descriptor_layout::MaxValue, field_descriptor_layout::TextLength, Value); }
    std::string DefaultValue() const { return GetText(field_descriptor_layout::DefaultValue, field_descriptor_layout::TextLength); }
    void SetDefaultValue(std::string_view Value) { PutText(field_descriptor_layout::DefaultValue, field_descriptor_layout::TextLength, Value); }

    std::uint8_t Compression() const { return Bytes[field_descriptor_layout::Compression]; }
    void SetCompression(std::uint8_t Value) { Bytes[field_descriptor_layout::Compression] = Value; }

    bool Computed() const { return Bytes[field_descriptor_layout::Computed] != 0; }
    void SetComputed(bool Value) { Bytes[field_descriptor_layout::Computed] = Value ? 1 : 0; }
    std::uint32_t ExpressionHandle() const { return GetU32(field_descriptor_layout::ExpressionHandle); }
    void SetExpressionHandle(std::uint32_t Value) { PutU32(field_descriptor_layout::ExpressionHandle, Value); }
    bool Hidden() const { return Bytes[field_descriptor_layout::Hidden] != 0; }
    void SetHidden(bool Value) { Bytes[field_descriptor_layout::Hidden] = Value ? 1 : 0; }
    std::string SourceName() const { return GetText(field_descriptor_layout::SourceName, field_descriptor_layout::TextLength); }
    void SetSourceName(std::string_view Value) { PutText(field_descriptor_layout::SourceName, field_descriptor_layout::TextLength, Value); }
    std::uint16_t SourceFieldNo() const { return GetU16(field_descriptor_layout::SourceFieldNo); }
    void SetSourceFieldNo(std::uint16_t Value) { PutU16(field_descriptor_layout::SourceFieldNo, Value); }
    std::uint16_t ListPosition() const { return GetU16(field_descriptor_layout::ListPosition); }
    void SetListPosition(std::uint16_t Value) { PutU16(field_descriptor_layout::ListPosition, Value); }
    std::string SourceDatabase() const { return GetText(field_descriptor_layout::SourceDatabase, field_descriptor_layout::TextLength); }
    void SetSourceDatabase(std::string_view Value) { PutText(field_descriptor_layout::SourceDatabase, field_descriptor_layout::TextLength, Value); }

private:
    std::uint16_t GetU16(std::size_t At) const {
        return std::uint16_t(Bytes[At] | (Bytes[At + 1] << 8));
    }
    void PutU16(std::size_t At, std::uint16_t Value) {
        Bytes[At] = std::uint8_t(Value);
        Bytes[At + 1] = std::uint8_t(Value >> 8);
    }
    std::uint32_t GetU32(std::size_t At) const {
        return std::uint32_t(Bytes[At]) | (std::uint32_t(Bytes[At + 1]) << 8) |
               (std::uint32_t(Bytes[At + 2]) << 16) | (std::uint32_t(Bytes[At + 3]) << 24);
    }
    void PutU32(std::size_t At, std::uint32_t Value) {
        for (int I = 0; I < 4; ++I)
            Bytes[At + I] = std::uint8_t(Value >> (8 * I));
    }
    // A damaged length byte reads as the slot's capacity.
    std::string GetText(std::size_t At, std::size_t Capacity) const {
        const std::size_t Length = std::min<std::size_t>(Bytes[At], Capacity);
        return std::string(reinterpret_cast<const char*>(&Bytes[At + 1]), Length);
    }
    // Cut to the slot; the rest of the slot is zeroed so stored bytes do not
    // depend on what the slot held before.
    void PutText(std::size_t At, std::size_t Capacity, std::string_view Value) {
        const std::size_t Length = std::min(Value.size(), Capacity);
        Bytes[At] = std::uint8_t(Length);
        std::copy_n(Value.data(), Length, reinterpret_cast<char*>(&Bytes[At + 1]));
        std::fill(Bytes.begin() + std::ptrdiff_t(At + 1 + Length),
                  Bytes.begin() + std::ptrdiff_t(At + 1 + Capacity), std::uint8_t(0));
    }
};

static_assert(sizeof(TFieldDescriptor) == TFieldDescriptor::Size);

// Physical size from type, subtype and declared size; physical decimals
// from the declared decimals.
void SetFieldPhysicalSize(TFieldDescriptor& Descriptor);
void SetFieldPhysicalDecimals(TFieldDescriptor& Descriptor);
// 8 for BCD fields, else the physical size.
std::uint16_t FieldKeySize(const TFieldDescriptor& Descriptor);
// max(NativeValueSize, physical size): a buffer that holds any value of the
// field.
std::uint16_t FieldValueBufferSize(const TFieldDescriptor& Descriptor);

}  // namespace rezezo
