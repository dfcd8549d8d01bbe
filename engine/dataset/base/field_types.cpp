/*
 * Maps field type numbers to their names and default sizes, by a table and a switch.
 */
#include "engine/dataset/base/field_types.h"

namespace rezezo::dataset {

namespace {

// Indexed by the type's number, so the order must follow TFieldType: ftTypedBinary, 21, opens the
// fourth row after three rows of seven. A name left out would shift those after it.
constexpr const char* kFieldTypeNames[FieldTypeCount] = {
    "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",   "ftWord",      "ftBoolean",  "ftFloat",
    "ftCurrency",   "ftBCD",        "ftDate",     "ftTime",      "ftDateTime",  "ftBytes",    "ftVarBytes",
    "ftAutoInc",    "ftBlob",       "ftMemo",     "ftGraphic",   "ftFmtMemo",   "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor",    "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",     "ftArray",
    "ftReference",  "ftDataSet",    "ftOraBlob",  "ftOraClob",   "ftVariant",   "ftInterface", "ftIDispatch",
    "ftGuid",       "ftTimeStamp",  "ftFMTBcd",
};

}  // namespace

// The enumeration is unsigned, so the upper bound is the only check needed before indexing.
const char* FieldTypeName(TFieldType Type) { return Type < FieldTypeCount ? kFieldTypeNames[Type] : ""; }

std::int32_t DefaultFieldSize(TFieldType Type) {
    switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        return 20;
    case ftBytes:
    case ftVarBytes:
        return 16;
    case ftBCD:
        return 4;
    case ftArray:
        return 10;
    case ftGuid:
        return 38;
    default:
        return 0;
    }
}

}  // namespace rezezo::dataset
