// Expression evaluation: the walk over a verified tree for one record,
// writing every node's value into the node, so the root holds the result.
// One thread evaluates a tree at a time; the evaluator keeps no state of
// its own (the evaluated-value limit of exp_values.h aside).
//
// Trees from a remote client arrive unverified: a node that lacks an
// operand, argument or sub-query its rule needs raises the internal error
// (11949) rather than being dereferenced, and sizes are computed in 64 bits
// and refused with 11016 above the evaluated-value limit before the node
// changes. Operators and functions raise EFloatingPointError and
// EConversionError with the runtime library's texts.
#pragma once

#include <cstdint>

#include "engine/core/query_services.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {

// Evaluates the tree under Token for the record in RecordBuffer (opaque
// here; may be null), reading columns through ColumnCallback with Owner as
// its data. Locale rules text comparison, LIKE and case mapping.
void EvaluateExpression(TExpToken* Token, const std::uint8_t* RecordBuffer, TExpContext* Owner,
                        TColumnCallback ColumnCallback, std::uint32_t Locale);

// Result gets Operand's value converted to Result's type, subtype, size
// and scale; a value that does not convert makes Result NULL.
void EvaluateCast(TExpToken& Result, const TExpToken& Operand);

// The call of a custom function node (code 98).
void CallCustomFunction(TExpToken* Token, const std::uint8_t* RecordBuffer, TExpContext* Owner,
                        TColumnCallback ColumnCallback, std::uint32_t Locale);

// Constant folding: a new constant node holding Expression's value, of
// Target's type unless the value is a string or already of that type.
TExpTreePtr EvaluateAsConstant(const TExpToken& Target, TExpToken* Expression, const std::uint8_t* RecordBuffer,
                               TExpContext* Owner, TColumnCallback ColumnCallback, std::uint32_t Locale);
// The same value written into Constant's value fields (its kind becomes a
// constant; its text, position and links stay), so that a constant
// refreshed for every row allocates nothing. Target may be Constant.
void EvaluateIntoConstant(TExpToken& Constant, const TExpToken& Target, TExpToken& Expression,
                          const std::uint8_t* RecordBuffer, TExpContext* Owner, TColumnCallback ColumnCallback,
                          std::uint32_t Locale);

// ---- Shared by the evaluator's own parts ----

// The inputs every recursive step passes on unchanged.
struct TEvaluation {
    const std::uint8_t* RecordBuffer = nullptr;
    TExpContext* Owner = nullptr;
    TColumnCallback ColumnCallback = nullptr;
    std::uint32_t Locale = 0;
};

// One node and what lies under it.
void EvaluateNode(TExpToken& Token, const TEvaluation& Evaluation);
// Argument Index of Token, which its rule needs: the internal error naming
// Token when it is not there.
TExpToken& NeededArgument(const TExpToken& Token, std::int32_t Index);
// The scalar functions (texts, dates and times, numbers); false for any
// other code.
bool EvaluateScalarFunction(TExpToken& Token, const TEvaluation& Evaluation);

}  // namespace rezezo
