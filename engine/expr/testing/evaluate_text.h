// Test support: a tree evaluated over the fake column source, and a node's
// value shown as text for tables of expected results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/testing/fake_column_source.h"

namespace korvex::testing {

// EvaluateExpression over Record through Source's read callback.
void EvaluateOverSource(rezezo::TExpToken& Tree, TFakeColumnSource& Source, const std::vector<std::uint8_t>& Record,
                        std::uint32_t Locale = 0);

// "NULL"; a string or memo quoted ('abc'); a boolean "bool:" and its raw
// 16-bit value; integers as numbers; a float in its shortest exact form;
// a date as YYYY-MM-DD; a time "time:" and its milliseconds; a timestamp
// "ts:" and its milliseconds; a BCD "bcd:" and its currency units (value
// x 10,000) "/" and its scale; anything else "type:" and its code.
std::string ShowValue(const rezezo::TExpToken& Token);

}  // namespace korvex::testing
