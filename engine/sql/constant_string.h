// The value of a constant text expression in a table definition (the stop
// words and the character sets of a full-text index), computed at parse
// time.
#pragma once

#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_verifier.h"

namespace rezezo::sql {

// Tree has been verified without a column callback, NULL admitted, so that
// a column reference reaches this check untyped. In this order: a column
// reference anywhere in it is refused with the verifier's expected-error for
// "constant value" at that column; the whole tree must be a string with no
// subtype (the verifier's type error, NULL refused); it is evaluated without
// a record, and its whole text up to the first #0 is the answer. Errors are
// raised through Verifier.
//
// The column search and the evaluation come with the expression evaluator;
// until then the type check is made and every expression it passes is
// refused with the coded "not supported yet" error at the expression.
std::string EvaluateConstantString(TExpressionVerifier& Verifier, TExpToken& Tree);

}  // namespace rezezo::sql
