// The dataset's field types, kinds and attributes. The numbers of
// TFieldType are fixed: parameters and old form data carry them.
#pragma once

#include <cstdint>

#include "engine/dataset/base/persistent.h"

namespace rezezo::dataset {

enum TFieldType : std::uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};
inline constexpr int FieldTypeCount = 38;

// "ftString" for ftString; "" for a number outside the type.
const char* FieldTypeName(TFieldType Type);

// The size a definition gets when its type is set: 20 for the string
// types, 16 for bytes and var-bytes, 4 for BCD, 10 for arrays, 38 for a
// GUID, 0 for every other type.
std::int32_t DefaultFieldSize(TFieldType Type);

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
constexpr TFieldKind fkData = TFieldKind::fkData;
constexpr TFieldKind fkCalculated = TFieldKind::fkCalculated;
constexpr TFieldKind fkLookup = TFieldKind::fkLookup;
constexpr TFieldKind fkInternalCalc = TFieldKind::fkInternalCalc;
constexpr TFieldKind fkAggregate = TFieldKind::fkAggregate;

enum class TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
constexpr TFieldAttribute faHiddenCol = TFieldAttribute::faHiddenCol;
constexpr TFieldAttribute faReadonly = TFieldAttribute::faReadonly;
constexpr TFieldAttribute faRequired = TFieldAttribute::faRequired;
constexpr TFieldAttribute faLink = TFieldAttribute::faLink;
constexpr TFieldAttribute faUnNamed = TFieldAttribute::faUnNamed;
constexpr TFieldAttribute faFixed = TFieldAttribute::faFixed;
using TFieldAttributes = TSet<TFieldAttribute>;

}  // namespace rezezo::dataset
