// Fields and indexes as a caller hands them to table creation, for the
// tests and the fuzz targets alike.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"

namespace korvex::testing {

// A field: number, name, type, subtype, declared size and decimals;
// nothing derived yet.
rezezo::TFieldDescriptor CursorField(std::int16_t Number, const std::string& Name, std::uint8_t Type,
                                     std::uint8_t SubType = 0, std::uint16_t Size = 0, std::uint8_t Decimals = 0);
rezezo::TIndexDescriptor CursorIndex(const std::string& Name, std::initializer_list<std::int16_t> Fields,
                                     bool Unique = true);

}  // namespace korvex::testing
