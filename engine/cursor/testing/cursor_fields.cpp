#include "engine/cursor/testing/cursor_fields.h"

namespace korvex::testing {

rezezo::TFieldDescriptor CursorField(std::int16_t Number, const std::string& Name, std::uint8_t Type,
                                     std::uint8_t SubType, std::uint16_t Size, std::uint8_t Decimals) {
    rezezo::TFieldDescriptor F;
    F.SetFieldNo(Number);
    F.SetFieldName(Name);
    F.SetEngineDataType(Type);
    F.SetEngineDataSubType(SubType);
    F.SetDeclaredSize(Size);
    F.SetDeclaredDecimals(Decimals);
    return F;
}

rezezo::TIndexDescriptor CursorIndex(const std::string& Name, std::initializer_list<std::int16_t> Fields,
                                     bool Unique) {
    rezezo::TIndexDescriptor X;
    X.SetName(Name);
    X.SetFields(Fields);
    X.SetUnique(Unique);
    return X;
}

}  // namespace korvex::testing
