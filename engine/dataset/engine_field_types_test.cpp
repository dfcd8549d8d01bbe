/*
 * Pins the field type maps, the size rule and the descriptor reader with tables of literal engine
 * numbers, so a changed constant or map entry shows up as a failing row. The mapping is tested in
 * each direction, and the second test also sends each result back, to record which types survive
 * the round trip and which collapse into another. The last test builds descriptors by hand and
 * checks the definition read from them.
 */
#include "engine/dataset/engine_field_types.h"

#include <gtest/gtest.h>

#include "engine/core/engine_error.h"

namespace rezezo::dataset {
namespace {

TEST(EngineFieldTypes, EngineTypeToDatasetType) {
    struct Row { std::uint8_t Type, SubType; TFieldType Expected; };
    // Besides the plain types, the rows cover subtypes that override the type, as 31, 32 and 50 do
    // for types 1, 9 and 15, and subtypes that must be ignored, as in {5, 29} and {12, 21}. {24,
    // 0} is the first type past the table and 255 the largest the parameter can hold.
    const Row Rows[] = {
        {1, 0, ftString},      {1, 31, ftFixedChar},  {9, 31, ftFixedChar},   {15, 31, ftFixedChar},
        {1, 32, ftWideString}, {9, 32, ftWideString}, {15, 32, ftWideString}, {1, 50, ftGuid},
        {9, 50, ftGuid},       {15, 50, ftGuid},      {2, 0, ftDate},         {3, 22, ftMemo},
        {3, 24, ftMemo},       {3, 33, ftMemo},       {3, 26, ftGraphic},     {3, 0, ftBlob},
        {3, 31, ftBlob},       {4, 0, ftBoolean},     {5, 0, ftSmallint},     {6, 0, ftInteger},
        {6, 29, ftAutoInc},    {7, 0, ftFloat},       {7, 21, ftCurrency},    {8, 0, ftBCD},
        {9, 0, ftBytes},       {10, 0, ftTime},       {11, 0, ftDateTime},    {12, 0, ftWord},
        {13, 0, ftInteger},    {15, 0, ftVarBytes},   {18, 0, ftLargeint},    {19, 0, ftLargeint},
        {20, 0, ftADT},        {21, 0, ftArray},      {22, 0, ftReference},   {23, 0, ftDataSet},
        {0, 0, ftUnknown},     {14, 0, ftUnknown},    {16, 0, ftUnknown},     {17, 0, ftUnknown},
        {24, 0, ftUnknown},    {255, 29, ftUnknown},  {5, 29, ftSmallint},    {12, 21, ftWord},
    };
    // The casts to int matter: a std::uint8_t would be streamed as a character.
    for (const Row& R : Rows)
        EXPECT_EQ(EngineToFieldType(R.Type, R.SubType), R.Expected) << int(R.Type) << "/" << int(R.SubType);
}

TEST(EngineFieldTypes, DatasetTypeToEngineTypeAndBack) {
    // Back is the type expected after a trip through the engine pair. It differs from Type where
    // information is lost: ftOraClob returns as ftBlob, ftFmtMemo as ftMemo and ftCursor as
    // ftUnknown.
    struct Row { TFieldType Type; std::uint8_t EngineType, SubType; TFieldType Back; };
    const Row Rows[] = {
        {ftString, 1, 0, ftString},          {ftFixedChar, 1, 31, ftFixedChar},  {ftWideString, 1, 32, ftWideString},
        {ftGuid, 1, 50, ftGuid},             {ftDate, 2, 0, ftDate},             {ftBlob, 3, 0, ftBlob},
        {ftParadoxOle, 3, 0, ftBlob},        {ftDBaseOle, 3, 0, ftBlob},         {ftTypedBinary, 3, 0, ftBlob},
        {ftOraBlob, 3, 0, ftBlob},           {ftOraClob, 3, 0, ftBlob},          {ftMemo, 3, 22, ftMemo},
        {ftFmtMemo, 3, 22, ftMemo},          {ftGraphic, 3, 26, ftGraphic},      {ftBoolean, 4, 0, ftBoolean},
        {ftSmallint, 5, 0, ftSmallint},      {ftInteger, 6, 0, ftInteger},       {ftAutoInc, 6, 29, ftAutoInc},
        {ftFloat, 7, 0, ftFloat},            {ftCurrency, 7, 21, ftCurrency},    {ftBCD, 8, 0, ftBCD},
        {ftBytes, 9, 0, ftBytes},            {ftTime, 10, 0, ftTime},            {ftDateTime, 11, 0, ftDateTime},
        {ftWord, 12, 0, ftWord},             {ftVarBytes, 15, 0, ftVarBytes},    {ftCursor, 17, 0, ftUnknown},
        {ftLargeint, 18, 0, ftLargeint},     {ftADT, 20, 0, ftADT},              {ftArray, 21, 0, ftArray},
        {ftReference, 22, 0, ftReference},   {ftDataSet, 23, 0, ftDataSet},      {ftUnknown, 0, 0, ftUnknown},
        {ftVariant, 0, 0, ftUnknown},        {ftInterface, 0, 0, ftUnknown},     {ftIDispatch, 0, 0, ftUnknown},
        {ftTimeStamp, 0, 0, ftUnknown},      {ftFMTBcd, 0, 0, ftUnknown},
    };
    for (const Row& R : Rows) {
        const TEngineFieldType Engine = FieldToEngineType(R.Type);
        EXPECT_EQ(Engine.DataType, R.EngineType) << FieldTypeName(R.Type);
        EXPECT_EQ(Engine.SubType, R.SubType) << FieldTypeName(R.Type);
        // Feeds the pair just obtained into the reverse map, so an error in either map can fail
        // this line.
        EXPECT_EQ(EngineToFieldType(Engine.DataType, Engine.SubType), R.Back) << FieldTypeName(R.Type);
    }
    // FieldTypeCount is the first value past the table, so this exercises the bounds check and not
    // an entry.
    EXPECT_EQ(FieldToEngineType(TFieldType(FieldTypeCount)).DataType, 0);
}

TEST(EngineFieldTypes, CheckFieldSizeAndDefaultSizes) {
    struct Row { TFieldType Type; std::int32_t Size; bool Accepted; };
    // The rows sit on the edges of each range: 0, 1, 512 and 513 for strings, and -1, 0, 32 and 33
    // for BCD. Integer and memo show that types without a declared size refuse even a small one.
    const Row Rows[] = {
        {ftBCD, 33, false},      {ftBCD, 0, true},       {ftBCD, 32, true},       {ftBCD, -1, false},
        {ftInteger, 4, false},   {ftInteger, 0, true},   {ftString, 512, true},   {ftString, 513, false},
        {ftString, 0, false},    {ftString, 1, true},    {ftBytes, 512, true},    {ftVarBytes, 0, false},
        {ftFixedChar, 20, true}, {ftWideString, 513, false}, {ftGuid, 38, true},  {ftMemo, 1, false},
    };
    for (const Row& R : Rows) {
        if (R.Accepted) {
            EXPECT_NO_THROW(CheckFieldSize(R.Type, R.Size)) << FieldTypeName(R.Type) << " " << R.Size;
        } else {
            // A manual try, because both the message and the class of the error are checked.
            // ADD_FAILURE runs only if the size was wrongly accepted.
            try {
                CheckFieldSize(R.Type, R.Size);
                ADD_FAILURE() << FieldTypeName(R.Type) << " " << R.Size << " accepted";
            } catch (const EDatabaseError& E) {
                EXPECT_EQ(E.Message(), "Invalid field size");
                // The null cast shows that this is a plain database error, not one carrying an
                // engine error code.
                EXPECT_EQ(dynamic_cast<const EREZEZOEngineError*>(&E), nullptr);
            }
        }
    }
    struct SizeRow { TFieldType Type; std::int32_t Size; };
    // Default sizes come from a separate function, so they are listed here on their own. Types
    // without a size, ftUnknown included, default to 0.
    const SizeRow Defaults[] = {
        {ftString, 20}, {ftFixedChar, 20}, {ftWideString, 20}, {ftBytes, 16}, {ftVarBytes, 16}, {ftBCD, 4},
        {ftArray, 10},  {ftGuid, 38},      {ftInteger, 0},     {ftMemo, 0},   {ftUnknown, 0},
    };
    for (const SizeRow& R : Defaults)
        EXPECT_EQ(DefaultFieldSize(R.Type), R.Size) << FieldTypeName(R.Type);
}

TEST(EngineFieldTypes, DescriptorToFieldDef) {
    TFieldDescriptor Memo;
    Memo.SetFieldNo(3);
    Memo.SetFieldName("Opis");
    Memo.SetEngineDataType(3);
    // Subtype 24 is the formatted memo, which must read as ftMemo. The declared size of 7 set next
    // has to be dropped, since a memo carries none.
    Memo.SetEngineDataSubType(24);
    Memo.SetDeclaredSize(7);
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "a"
    // of "aj" is one.
    Memo.SetDescription("\xC8" "aj");  // "Čaj" in Windows-1250
    Memo.SetDefaultValue("x");
    Memo.SetMinValue("a");
    Memo.SetMaxValue("z");
    Memo.SetRequired(true);
    Memo.SetCharCase(2);
    Memo.SetCompression(6);
    const TEngineFieldDef Def = DescriptorToFieldDef(Memo);
    EXPECT_EQ(Def.FieldNo, 3);
    EXPECT_EQ(Def.Name, "Opis");
    EXPECT_EQ(Def.DataType, ftMemo);
    EXPECT_EQ(Def.Size, 0);
    EXPECT_TRUE(Def.Required);
    EXPECT_EQ(Def.DefaultValue, "x");
    EXPECT_EQ(Def.MinValue, "a");
    EXPECT_EQ(Def.MaxValue, "z");
    // The single byte C8 has become the two UTF-8 bytes C4 8C, which shows that the text was
    // converted and not copied.
    EXPECT_EQ(Def.Description, "\xC4\x8C" "aj");
    EXPECT_EQ(Def.CharCase, 2);
    EXPECT_EQ(Def.Compression, 6);

    // An auto-increment integer that declares its 4 bytes still gets Size 0.
    TFieldDescriptor Counter;
    Counter.SetEngineDataType(6);
    Counter.SetEngineDataSubType(29);
    Counter.SetDeclaredSize(4);
    EXPECT_EQ(DescriptorToFieldDef(Counter).DataType, ftAutoInc);
    EXPECT_EQ(DescriptorToFieldDef(Counter).Size, 0);

    TFieldDescriptor Text;
    Text.SetEngineDataType(1);
    Text.SetDeclaredSize(40);
    EXPECT_EQ(DescriptorToFieldDef(Text).Size, 40);

    // The two declared numbers differ, 20 and 2, so the check can tell that Size came from the
    // decimals.
    TFieldDescriptor Number;
    Number.SetEngineDataType(8);
    Number.SetDeclaredSize(20);
    Number.SetDeclaredDecimals(2);
    EXPECT_EQ(DescriptorToFieldDef(Number).DataType, ftBCD);
    EXPECT_EQ(DescriptorToFieldDef(Number).Size, 2);
}

}  // namespace
}  // namespace rezezo::dataset
