/*
 * Translates field types between the engine's numeric type and subtype pairs and the dataset's own
 * enumeration, and builds dataset field definitions from engine descriptors. Each direction has
 * its own table, and the engine-to-dataset side checks telling subtypes before it falls back on
 * the table. The two are not exact inverses, because several dataset types share one engine type.
 * The size rule and the descriptor reader use the same test for which types carry a declared size.
 */
#include "engine/dataset/engine_field_types.h"

#include <array>

#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/text_boundary.h"

namespace rezezo::dataset {

namespace {

// Engine subtypes that choose a dataset type of their own.
constexpr std::uint8_t stFixedChar = 31;
constexpr std::uint8_t stWideString = 32;
constexpr std::uint8_t stGuid = 50;
constexpr std::uint8_t stMemo = 22;
constexpr std::uint8_t stFormattedMemo = 24;
constexpr std::uint8_t stWideMemo = 33;
constexpr std::uint8_t stGraphic = 26;
constexpr std::uint8_t stAutoInc = 29;
constexpr std::uint8_t stMoney = 21;

// By engine type, the dataset type when the subtype says nothing more.
constexpr std::array<TFieldType, 24> EngineTypeMap = {
    ftUnknown,   // 0
    ftString,    // 1 string
    ftDate,      // 2 date
    ftBlob,      // 3 BLOB
    ftBoolean,   // 4 boolean
    ftSmallint,  // 5 smallint
    ftInteger,   // 6 integer
    ftFloat,     // 7 float
    ftBCD,       // 8 BCD
    ftBytes,     // 9 bytes
    ftTime,      // 10 time
    ftDateTime,  // 11 timestamp
    ftWord,      // 12 word
    ftInteger,   // 13
    ftUnknown,   // 14
    ftVarBytes,  // 15 varbytes
    ftUnknown,   // 16
    ftUnknown,   // 17
    ftLargeint,  // 18
    ftLargeint,  // 19
    ftADT,       // 20
    ftArray,     // 21
    ftReference, // 22
    ftDataSet,   // 23
};

// Built at compile time by a lambda that is called on the spot. Entries are set by enumerator, so
// they do not depend on the order of the enumeration, and a type not named here keeps {0, 0}, the
// mark for no engine type.
constexpr std::array<TEngineFieldType, FieldTypeCount> FieldTypeMap = [] {
    std::array<TEngineFieldType, FieldTypeCount> Map{};
    Map[ftString] = {1, 0};
    Map[ftFixedChar] = {1, stFixedChar};
    Map[ftWideString] = {1, stWideString};
    Map[ftGuid] = {1, stGuid};
    Map[ftDate] = {2, 0};
    // These six share the plain BLOB pair, so reading any of them back gives ftBlob.
    for (TFieldType Type : {ftBlob, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob})
        Map[Type] = {3, 0};
    Map[ftMemo] = {3, stMemo};
    // Stored with the plain memo subtype, so a formatted memo comes back as ftMemo.
    Map[ftFmtMemo] = {3, stMemo};
    Map[ftGraphic] = {3, stGraphic};
    Map[ftBoolean] = {4, 0};
    Map[ftSmallint] = {5, 0};
    Map[ftInteger] = {6, 0};
    Map[ftAutoInc] = {6, stAutoInc};
    Map[ftFloat] = {7, 0};
    Map[ftCurrency] = {7, stMoney};
    Map[ftBCD] = {8, 0};
    Map[ftBytes] = {9, 0};
    Map[ftTime] = {10, 0};
    Map[ftDateTime] = {11, 0};
    Map[ftWord] = {12, 0};
    Map[ftVarBytes] = {15, 0};
    // One way only: engine type 17 maps to ftUnknown in the other table.
    Map[ftCursor] = {17, 0};
    Map[ftLargeint] = {18, 0};
    Map[ftADT] = {20, 0};
    Map[ftArray] = {21, 0};
    Map[ftReference] = {22, 0};
    Map[ftDataSet] = {23, 0};
    return Map;
}();

// Decides both the size range in CheckFieldSize and whether DescriptorToFieldDef copies the
// declared size. A type added here changes both.
bool HasDeclaredSize(TFieldType Type) {
    switch (Type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftBytes: case ftVarBytes:
        return true;
    default:
        return false;
    }
}

}  // namespace

TFieldType EngineToFieldType(std::uint8_t EngineDataType, std::uint8_t EngineDataSubType) {
    // Guards the table index: the table ends at 23, while the parameter can hold values up to 255.
    if (EngineDataType >= EngineTypeMap.size())
        return ftUnknown;
    // Strings, bytes and varbytes carry the fixed-char, wide and GUID kinds
    // in their subtype.
    if (EngineDataType == 1 || EngineDataType == 9 || EngineDataType == 15) {
        // Bytes with subtype 31 therefore read as ftFixedChar, and FieldToEngineType would store
        // that as type 1, not 9. Other subtypes fall through to the table.
        switch (EngineDataSubType) {
        case stFixedChar: return ftFixedChar;
        case stWideString: return ftWideString;
        case stGuid: return ftGuid;
        default: break;
        }
    }
    if (EngineDataType == 3) {
        // The three memo subtypes merge into ftMemo. A BLOB subtype not tested here, such as 31,
        // ends as ftBlob.
        if (EngineDataSubType == stMemo || EngineDataSubType == stFormattedMemo || EngineDataSubType == stWideMemo)
            return ftMemo;
        if (EngineDataSubType == stGraphic)
            return ftGraphic;
    }
    if (EngineDataType == 6 && EngineDataSubType == stAutoInc)
        return ftAutoInc;
    if (EngineDataType == 7 && EngineDataSubType == stMoney)
        return ftCurrency;
    // A subtype that means nothing for its type is ignored: type 5 with subtype 29 is still
    // ftSmallint.
    return EngineTypeMap[EngineDataType];
}

TEngineFieldType FieldToEngineType(TFieldType DataType) {
    // A value past the last enumerator gives {0, 0}, the same answer as a type the engine lacks.
    if (DataType >= FieldTypeMap.size())
        return {};
    return FieldTypeMap[DataType];
}

// A type with a fixed width must state 0, not its byte count: ftInteger with size 4 raises. For
// BCD the size is the number of decimals, so 0 is valid there.
void CheckFieldSize(TFieldType DataType, std::int32_t Size) {
    bool Valid;
    if (HasDeclaredSize(DataType))
        Valid = Size >= 1 && Size <= 512;
    else if (DataType == ftBCD)
        Valid = Size >= 0 && Size <= 32;
    else
        Valid = Size == 0;
    if (!Valid)
        DatabaseError("Invalid field size");
}

TEngineFieldDef DescriptorToFieldDef(const TFieldDescriptor& Descriptor) {
    TEngineFieldDef Def;
    Def.FieldNo = Descriptor.FieldNo();
    Def.Name = FromEngineText(Descriptor.FieldName());
    // Set before the size, because the dataset type decides which descriptor value becomes Size.
    Def.DataType = EngineToFieldType(Descriptor.EngineDataType(), Descriptor.EngineDataSubType());
    // A BCD field with declared size 20 and 2 decimals gets Size 2. Types outside both branches
    // keep 0 whatever the descriptor declares, which is the value CheckFieldSize wants for them.
    if (HasDeclaredSize(Def.DataType))
        Def.Size = Descriptor.DeclaredSize();
    else if (Def.DataType == ftBCD)
        Def.Size = Descriptor.DeclaredDecimals();
    Def.Required = Descriptor.Required();
    Def.DefaultValue = FromEngineText(Descriptor.DefaultValue());
    Def.MinValue = FromEngineText(Descriptor.MinValue());
    Def.MaxValue = FromEngineText(Descriptor.MaxValue());
    Def.Description = FromEngineText(Descriptor.Description());
    Def.CharCase = Descriptor.CharCase();
    Def.Compression = Descriptor.Compression();
    return Def;
}

}  // namespace rezezo::dataset
