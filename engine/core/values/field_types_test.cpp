/*
 * Pins the names and sizes that follow from a type code, and the byte layout of TFieldDescriptor.
 * The size tests fill a descriptor, derive its physical size with SetFieldPhysicalSize and then
 * compare the key and buffer sizes read from it. The descriptor tests write through the setters
 * and look at the raw Bytes array, so a moved or resized slot shows up at once.
 */
#include "engine/core/values/field_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/values/field_descriptor.h"

namespace rezezo {
namespace {

TEST(FieldTypes, DisplayNames) {
    EXPECT_EQ(DataTypeName(TypeString), "String");
    EXPECT_EQ(DataTypeName(TypeTimestamp), "Timestamp");
    EXPECT_EQ(DataTypeName(TypeVarBytes), "VarBytes");
    EXPECT_EQ(DataTypeName(TypeLargeInt), "LargeInt");
    EXPECT_EQ(DataTypeName(TypeNone), "");
    EXPECT_EQ(DataTypeName(13), "");
    EXPECT_EQ(SubTypeName(SubTypeCurrency), "Currency");
    EXPECT_EQ(SubTypeName(SubTypeFixedChar), "FixedChar");
    EXPECT_EQ(SubTypeName(SubTypeGUID), "GUID");
    // Subtypes 32 and 100 affect sizes or mark a field but have no printed name, so the result is
    // empty as for an unknown code.
    EXPECT_EQ(SubTypeName(SubTypeWideChar), "");
    EXPECT_EQ(SubTypeName(SubTypeRecordHash), "");
}

// One row of inputs and expected sizes. The value buffer size has no column because the loop
// derives it as the larger of Native and Physical.
struct SizeCase {
    std::uint8_t Type, SubType;
    std::uint16_t Declared, Physical, Native, Key;
};

TEST(FieldTypes, SizesByType) {
    const SizeCase Cases[] = {
        {TypeString, 0, 20, 21, 513, 21},
        {TypeString, SubTypeWideChar, 20, 41, 256, 41},
        {TypeString, SubTypeGUID, 38, 39, 39, 39},
        {TypeDate, 0, 0, 4, 4, 4},
        {TypeBLOB, SubTypeMemo, 0, 8, 513, 8},
        {TypeBoolean, 0, 0, 2, 2, 2},
        {TypeSmallInt, 0, 0, 2, 2, 2},
        {TypeInteger, SubTypeAutoInc, 40, 4, 4, 4},
        {TypeFloat, SubTypeCurrency, 0, 8, 8, 8},
        {TypeBCD, 0, 0, 34, 34, 8},
        {TypeBytes, SubTypeRecordHash, 16, 16, 513, 16},
        {TypeTime, 0, 0, 4, 4, 4},
        {TypeTimestamp, 0, 0, 8, 8, 8},
        {TypeWord, 0, 0, 2, 2, 2},
        {TypeVarBytes, 0, 700, 700, 513, 700},
        {TypeLargeInt, 0, 0, 8, 8, 8},
        {13, 0, 7, 7, 0, 7},
    };
    for (const SizeCase& C : Cases) {
        // Labels a failure with the codes of its row, such as 1/32 for a wide string.
        SCOPED_TRACE(std::to_string(C.Type) + "/" + std::to_string(C.SubType));
        TFieldDescriptor D;
        D.SetEngineDataType(C.Type);
        D.SetEngineDataSubType(C.SubType);
        D.SetDeclaredSize(C.Declared);
        // Must follow the three setters above it, since it computes the size from their values.
        SetFieldPhysicalSize(D);
        EXPECT_EQ(D.PhysicalSize(), C.Physical);
        EXPECT_EQ(NativeValueSize(C.Type, C.SubType), C.Native);
        EXPECT_EQ(FieldKeySize(D), C.Key);
        EXPECT_EQ(FieldValueBufferSize(D), std::max(C.Native, C.Physical));
    }
}

// A WIDECHAR(256) value is 513 bytes, more than its native size of 256: the
// buffer for a field's value must be sized by the field.
TEST(FieldTypes, ValueBufferHoldsTheLongestWideString) {
    TFieldDescriptor D;
    D.SetEngineDataType(TypeString);
    D.SetEngineDataSubType(SubTypeWideChar);
    D.SetDeclaredSize(256);
    SetFieldPhysicalSize(D);
    EXPECT_EQ(D.PhysicalSize(), 513);
    EXPECT_EQ(NativeValueSize(TypeString, SubTypeWideChar), 256);
    EXPECT_EQ(FieldValueBufferSize(D), 513);
}

TEST(FieldTypes, HugeDeclaredStringSizeSaturates) {
    // The exact sizes would be 2 x 40000 + 1 = 80001 and 65535 + 1 = 65536, both too large for 16
    // bits.
    EXPECT_EQ(PhysicalFieldSize(TypeString, SubTypeWideChar, 40000), 0xFFFF);
    EXPECT_EQ(PhysicalFieldSize(TypeString, 0, 0xFFFF), 0xFFFF);
}

TEST(FieldDescriptor, FieldsLieAtTheirOffsets) {
    TFieldDescriptor D;
    D.SetFieldNo(RecordHashFieldNo);
    D.SetFieldName("Zapst");
    D.SetEngineDataType(TypeBCD);
    D.SetEngineDataSubType(7);
    D.SetDeclaredSize(0x1234);
    D.SetDeclaredDecimals(2);
    D.SetPhysicalDecimals(3);
    D.SetPhysicalSize(0xABCD);
    D.SetNullOffset(0x0102);
    D.SetRequired(true);
    D.SetCharCase(2);
    D.SetMinValue("1");
    D.SetMaxValue("99");
    D.SetDefaultValue("5");
    D.SetCompression(9);
    D.SetComputed(true);
    D.SetExpressionHandle(0x11223344);
    D.SetHidden(true);
    D.SetSourceName("t.f");
    D.SetSourceFieldNo(0x0506);
    D.SetListPosition(0x0708);
    D.SetSourceDatabase("db");

    // Numbers of several bytes lie low byte first, so the declared size 0x1234 appears as 0x34 and
    // then 0x12. The test values have differing bytes, which makes a swapped order visible.
    const auto& B = D.Bytes;
    EXPECT_EQ(B[0], 0xFE);
    EXPECT_EQ(B[1], 0xFF);
    EXPECT_EQ(D.FieldNo(), -2);
    // Strings are stored as a length byte followed by their characters; the name's length is at 2
    // and its text starts at 3.
    EXPECT_EQ(B[2], 5);
    EXPECT_EQ(std::memcmp(&B[3], "Zapst", 5), 0);
    EXPECT_EQ(B[164], TypeBCD);
    EXPECT_EQ(B[165], 7);
    EXPECT_EQ(B[166], 0x34);
    EXPECT_EQ(B[167], 0x12);
    EXPECT_EQ(B[168], 2);
    EXPECT_EQ(B[169], 0xCD);
    EXPECT_EQ(B[170], 0xAB);
    EXPECT_EQ(B[171], 3);
    EXPECT_EQ(B[172], 0x02);
    EXPECT_EQ(B[174], 1);
    EXPECT_EQ(B[175], 2);
    // The value texts take 101 bytes each, a length byte and 100 characters: minimum at 176,
    // maximum at 277, default at 378, and the compression byte follows at 479.
    EXPECT_EQ(B[176], 1);
    EXPECT_EQ(B[177], '1');
    EXPECT_EQ(B[277], 2);
    EXPECT_EQ(B[378], 1);
    EXPECT_EQ(B[379], '5');
    EXPECT_EQ(B[479], 9);
    EXPECT_EQ(B[480], 1);
    // The four-byte handle fills 481 to 484; checking its lowest and highest byte fixes both its
    // place and its order.
    EXPECT_EQ(B[481], 0x44);
    EXPECT_EQ(B[484], 0x11);
    EXPECT_EQ(B[485], 1);
    EXPECT_EQ(B[486], 3);
    EXPECT_EQ(B[587], 0x06);
    EXPECT_EQ(B[589], 0x08);
    EXPECT_EQ(B[591], 2);
    EXPECT_EQ(D.SourceDatabase(), "db");

    D.SetFieldNo(RecordIDFieldNo);
    EXPECT_EQ(D.FieldNo(), -1);
}

TEST(FieldDescriptor, ShortStringsStayInTheirSlots) {
    TFieldDescriptor D;
    D.SetFieldName(std::string(70, 'n'));
    // The name's text has bytes 3 to 62, so 60 of the 70 characters fit and the rest are cut.
    EXPECT_EQ(D.FieldName(), std::string(60, 'n'));
    EXPECT_EQ(D.Bytes[63], 0);  // the description's length byte is untouched

    D.SetFieldName("ab");
    // The two new characters are at 3 and 4, so byte 5 held an 'n' of the longer name before.
    EXPECT_EQ(D.Bytes[5], 0);  // the old tail is cleared

    // A damaged length byte never reads past its slot.
    D.Bytes[2] = 200;
    EXPECT_EQ(D.FieldName().size(), 60u);
    // The last slot has room for 100 characters, so a length of 255 is read as 100.
    D.Bytes[591] = 255;
    EXPECT_EQ(D.SourceDatabase().size(), 100u);
}

}  // namespace
}  // namespace rezezo
