// Between the engine's field types and the dataset's: the two maps, the
// size rule of a definition, and a field definition read from an engine
// field descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/values/field_descriptor.h"
#include "engine/dataset/base/field_types.h"

namespace rezezo::dataset {

struct TEngineFieldType {
    std::uint8_t DataType = 0;  // 0: the engine has no such type
    std::uint8_t SubType = 0;
};

// The dataset type of an engine type and subtype; ftUnknown for a type the
// dataset cannot show.
TFieldType EngineToFieldType(std::uint8_t EngineDataType, std::uint8_t EngineDataSubType);
// The engine type and subtype a dataset type is stored as.
TEngineFieldType FieldToEngineType(TFieldType DataType);

// Raises "Invalid field size" when Size does not suit DataType: 1 to 512 for
// the string and byte types, 0 to 32 for BCD, 0 for every other type.
void CheckFieldSize(TFieldType DataType, std::int32_t Size);

// One engine field as a dataset knows it; texts are UTF-8.
struct TEngineFieldDef {
    std::int32_t FieldNo = 0;
    std::string Name;
    TFieldType DataType = ftUnknown;
    std::int32_t Size = 0;
    bool Required = false;
    std::string DefaultValue;
    std::string MinValue;
    std::string MaxValue;
    std::string Description;
    std::uint8_t CharCase = 0;
    std::uint8_t Compression = 0;
};

// A definition of type ftUnknown is never to be added to a dataset.
TEngineFieldDef DescriptorToFieldDef(const TFieldDescriptor& Descriptor);

}  // namespace rezezo::dataset
