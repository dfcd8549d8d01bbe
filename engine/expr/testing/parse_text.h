// Test support: a filter parsed as a cursor parses it, and an engine started
// with custom functions registered through its function-list hook.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_parser.h"

namespace korvex::testing {

// The parser set for a filter of the table "customer" (10051, context
// "filter expression"), then SetText(Text, 1, 1), the first token and
// ParseExpression with AllowPredicates alone. What follows the expression
// is left current.
rezezo::TExpTreePtr ParseFilterText(rezezo::TExpressionParser& Parser, std::string_view Text);
// The same with any parse flags.
rezezo::TExpTreePtr ParseFilterText(rezezo::TExpressionParser& Parser, std::string_view Text,
                                    rezezo::TParseFlags Flags);

struct TTestFunction {
    std::string_view Name;
    std::uint8_t ResultType;
    std::vector<std::uint8_t> ParamTypes;  // subtypes 0
};

// MYFUNC(integer, integer) -> integer and ZERO() -> integer.
const std::vector<TTestFunction>& TestFunctions();

// Registers Functions through the function-list hook and starts Engine (a
// client engine); the hook is removed again, so a later start loads none.
void StartEngineWithFunctions(rezezo::TDataEngine& Engine, std::span<const TTestFunction> Functions);

}  // namespace korvex::testing
