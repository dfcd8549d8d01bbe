// Test helper: expression nodes built by hand as the parser makes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/exp_tree.h"

namespace korvex::testing {

// A column reference (kind 5) whose text and name are Name.
rezezo::TExpTreePtr MakeColumn(std::string_view Name);
// A 4-byte integer constant (kind 6) written as its decimal text.
rezezo::TExpTreePtr MakeIntegerConstant(std::int32_t Value);
// A string constant: Text as written (quotes included), Value its value.
rezezo::TExpTreePtr MakeStringConstant(std::string_view Text, std::string_view Value);
// An operator of Kind with its operands (Right may be null), which it owns.
rezezo::TExpTreePtr MakeOperator(std::uint8_t Kind, std::uint8_t Code, std::string_view Text,
                                 rezezo::TExpTreePtr Left, rezezo::TExpTreePtr Right = nullptr);

}  // namespace korvex::testing
