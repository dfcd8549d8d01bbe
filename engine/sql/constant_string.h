// The value of a constant text expression in a table definition (the stop
// words and the character sets of a full-text index), computed at parse
// time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_verifier.h"

namespace rezezo::sql {

// The longest text a constant string expression may make, and so the
// largest value its evaluation may build on the way. A character set has
// 256 members, and a stop-word list is loaded whole each time the table
// opens: 65,535 characters hold thousands of words, and keep what a short
// statement (REPEAT('a ' FOR 999999999)) can make one parse allocate small.
inline constexpr std::int32_t MaxConstantStringLength = 65535;

// Tree has been verified without a column callback, NULL admitted, so that
// a column reference reaches this check untyped. In this order: a column
// reference anywhere in it is refused with the verifier's expected-error for
// "constant value" at that column; the whole tree must be a string with no
// subtype (the verifier's type error, NULL refused); it is evaluated without
// a record, and its whole text up to the first #0 is the answer. A
// conversion or floating-point error of the evaluation, and any value above
// MaxConstantStringLength characters, is the verifier's coded error at the
// expression. Errors are raised through Verifier.
std::string EvaluateConstantString(TExpressionVerifier& Verifier, TExpToken& Tree);

}  // namespace rezezo::sql
