// The operators on typed values: the evaluator hands them evaluated operand
// nodes and they write the result into the operator node's value and
// IsNull. They never choose a result type: the verifier has typed the node,
// and each operand pair writes one fixed form, which is that type's. A pair
// without a rule writes nothing. The caller clears the result's IsNull.
//
// Errors: operands are read through exp_values.h, so a node whose buffer
// does not hold its type raises the internal error; a NaN operand of a
// float operation raises EFloatingPointError "Invalid floating point
// operation", and a float or currency result out of range "Floating point
// overflow". Division and MOD by zero give NULL.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace rezezo {

// How a binary operator code treats an ordered pair of operand types (0 is
// the untyped NULL literal). One table holds them all; evaluation and the
// tests both enumerate it.
enum class TBinaryRule : std::uint8_t {
    None,  // nothing is written
    Logic,  // AND, OR over the 16-bit values
    // Comparisons.
    CompareNullLiteral,  // the NULL flags decide
    OrderTexts,          // >, <, >=, <= of texts, NULL flags not consulted
    CompareTexts,
    CompareIntegers,
    CompareFloats,       // integer family or float with float, extended
    CompareBCDInteger,   // exact, in 128 bits
    CompareBCDFloat,
    CompareBCDs,
    CompareBooleans,     // = and <> only: both 0 or both not 0
    CompareDates,
    CompareDateTimeStamp,
    CompareTimes,
    CompareTimeStamps,
    CompareBinary,       // = and <> only
    // Arithmetic.
    NullArithmetic,      // a NULL literal operand: a NULL result
    Concatenate,
    Int32Arithmetic,
    Int64Arithmetic,
    IntegerDivide,       // / of two integers: a float
    FloatArithmetic,
    BCDArithmetic,
    BCDFloatArithmetic,
    DateInteger,         // date +/- n
    IntegerDate,         // n + date
    DateDate,
    TimeInteger,
    IntegerTime,
    TimeTime,
    TimeStampInteger,
    IntegerTimeStamp,
    TimeStampDate,
    TimeStampTime,
    TimeStampTimeStamp,
};

// The rule for Code (3-8, 10, 11, 17-20, 72) and the pair; None for other
// codes and types.
TBinaryRule BinaryOperatorRule(std::uint8_t Code, std::uint8_t LeftType, std::uint8_t RightType);

// NOT (9), unary minus (15), unary plus (16).
void EvaluateUnaryOperator(std::uint8_t Code, const TExpToken& Operand, TExpToken& Result);

// Codes 3-8, 10, 11, 17-20 and 72, by BinaryOperatorRule.
void EvaluateBinaryOperator(std::uint8_t Code, const TExpToken& Left, const TExpToken& Right, TExpToken& Result,
                            std::uint32_t Locale);

// = (3) and <> (4) of a partial-length comparison: two texts compare over
// their first Length characters (0: whole), without regard to case when
// IgnoreCase; NULLs as for =. Other codes and pairs write nothing.
void EvaluatePartialCompare(std::uint8_t Code, std::uint16_t Length, bool IgnoreCase, const TExpToken& Left,
                            const TExpToken& Right, TExpToken& Result, std::uint32_t Locale);

}  // namespace rezezo
