#include "engine/sql/constant_string.h"

#include "engine/core/values/field_types.h"

namespace rezezo::sql {

std::string EvaluateConstantString(TExpressionVerifier& Verifier, TExpToken& Tree) {
    // Here: the first column reference, refused as "constant value".
    static constexpr TTypeSet PlainString({TypeString}, {SubTypeNone});
    Verifier.CheckOperandType(&Tree, PlainString, false);
    // Here: evaluation without a record, the text up to the first #0.
    Verifier.RaiseErrorAt(Tree.Line, Tree.Column, "Constant string expressions not supported yet");
}

}  // namespace rezezo::sql
