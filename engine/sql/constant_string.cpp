#include "engine/sql/constant_string.h"

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_values.h"

namespace rezezo::sql {

std::string EvaluateConstantString(TExpressionVerifier& Verifier, TExpToken& Tree) {
    if (TExpToken* Column = FindFirstColumnReference(&Tree)) Verifier.RaiseExpected(Column, "constant value");
    static constexpr TTypeSet PlainString({TypeString}, {SubTypeNone});
    Verifier.CheckOperandType(&Tree, PlainString, false);
    // Errors are kept for after the catch blocks: the verifier raises anew,
    // and an engine error raised inside a handler would nest in it.
    std::string Failure;
    try {
        // Every value the evaluation builds, its terminator included.
        const TThreadValueLimit Limit(MaxConstantStringLength + 1);
        // No table is open yet, so no locale rules the case mapping.
        EvaluateExpression(&Tree, nullptr, nullptr, nullptr, 0);
    } catch (const EConversionError& E) {
        Failure = E.what();
    } catch (const EFloatingPointError& E) {
        Failure = E.what();
    } catch (const EREZEZOEngineError& E) {
        if (E.ErrorCode != REZEZO_OSENOMEM) throw;
        Failure = "Constant string expression longer than " + std::to_string(MaxConstantStringLength) +
                  " characters";
    }
    if (!Failure.empty()) Verifier.RaiseErrorAt(Tree.Line, Tree.Column, Failure);
    if (Tree.IsNull) return {};
    const std::string_view Text = ReadTextValue(Tree);
    return std::string(Text.substr(0, Text.find('\0')));
}

}  // namespace rezezo::sql
