/*
 * Evaluates unary and binary operators on typed expression values. Each operand type is reduced to
 * a family, and the family pair together with the operator code selects a rule. The rules are
 * computed at compile time into one table, which BinaryOperatorRule reads. EvaluateBinaryOperator
 * handles logic and concatenation itself, then passes comparisons to CompareValues and the rest to
 * Arithmetic, which read the operands in the form the rule names and write the result. Unary
 * operators switch on the operand type directly, and partial comparisons test the families without
 * the table. No mutable state is kept between calls.
 */
#include "engine/expr/exp_operators.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/text/locale_compare.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/boolean_values.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_values.h"

namespace rezezo {

namespace {

namespace Code = ExpOperatorCode;
using R = TBinaryRule;


// ---- The rule table ----

enum class TFamily : std::uint8_t { Other, Null, Text, Integer, Float, BCD, Boolean, Date, Time, TimeStamp, Binary };

// Groups type codes that share the same rules, so the rule functions test families instead of
// single types. A type not listed falls into Other, and the binary rule functions give Other no
// rule, not even against a NULL literal.
constexpr TFamily FamilyOf(std::uint8_t Type) {
    switch (Type) {
    case TypeNone: return TFamily::Null;
    case TypeString: case TypeBLOB: return TFamily::Text;
    case TypeSmallInt: case TypeInteger: case TypeWord: case TypeLargeInt: return TFamily::Integer;
    case TypeFloat: return TFamily::Float;
    case TypeBCD: return TFamily::BCD;
    case TypeBoolean: return TFamily::Boolean;
    case TypeDate: return TFamily::Date;
    case TypeTime: return TFamily::Time;
    case TypeTimestamp: return TFamily::TimeStamp;
    case TypeBytes: case TypeVarBytes: return TFamily::Binary;
    default: return TFamily::Other;
    }
}

// The range test relies on Add through Divide being numbered without a gap that another operator
// fills; Mod lies outside that run and is tested alone.
constexpr bool IsArithmetic(std::uint8_t C) {
    return (C >= Code::Add && C <= Code::Divide) || C == Code::Mod;
}

// Tests run from special to general, and the first match wins. Pairs that match nothing, such as a
// date with a time, end in None, and then nothing is written.
constexpr R ComparisonRule(std::uint8_t C, std::uint8_t LT, std::uint8_t RT) {
    using F = TFamily;
    const F L = FamilyOf(LT), Rt = FamilyOf(RT);
    // Relies on Equal and NotEqual being numbered below Greater. RuleOf calls this function for
    // comparison codes only, so whatever is not an ordering is an equality.
    const bool Ordering = C >= Code::Greater;
    const bool Equality = !Ordering;
    // Must stand before the NULL literal test below, which would otherwise take the text with NULL
    // literal case. Only a text on the left with >= or <= is caught here: text >= NULL gives
    // OrderTexts, while text = NULL and NULL >= text give CompareNullLiteral.
    if (L == F::Text && (Rt == F::Text || (Rt == F::Null && (C == Code::GreaterOrEqual || C == Code::LessOrEqual))))
        return Ordering ? R::OrderTexts : R::CompareTexts;
    if ((L == F::Null && Rt != F::Other) || (Rt == F::Null && L != F::Other)) return R::CompareNullLiteral;
    // Matches the two families in either order, so a rule found through it must cope with swapped
    // operands. CompareValues does this for the BCD rules by checking which side holds the BCD.
    const auto Pair = [&](F A, F B) { return (L == A && Rt == B) || (L == B && Rt == A); };
    if (L == F::Integer && Rt == F::Integer) return R::CompareIntegers;
    if (Pair(F::Integer, F::Float) || Pair(F::Float, F::Float)) return R::CompareFloats;
    if (Pair(F::BCD, F::Integer)) return R::CompareBCDInteger;
    if (Pair(F::BCD, F::Float)) return R::CompareBCDFloat;
    if (Pair(F::BCD, F::BCD)) return R::CompareBCDs;
    // Booleans and byte strings have rules for = and <> only; an ordering of them drops through to
    // None.
    if (Equality && (Pair(F::Boolean, F::Boolean) || Pair(F::Boolean, F::Integer))) return R::CompareBooleans;
    if (Pair(F::Date, F::Date)) return R::CompareDates;
    if (Pair(F::Date, F::TimeStamp)) return R::CompareDateTimeStamp;
    if (Pair(F::Time, F::Time)) return R::CompareTimes;
    if (Pair(F::TimeStamp, F::TimeStamp)) return R::CompareTimeStamps;
    if (Equality && Pair(F::Binary, F::Binary)) return R::CompareBinary;
    return R::None;
}

// The rules of typed pairs; NULL literals are added by ArithmeticRule.
constexpr R TypedArithmeticRule(std::uint8_t C, std::uint8_t LT, std::uint8_t RT) {
    using F = TFamily;
    const F L = FamilyOf(LT), Rt = FamilyOf(RT);
    const auto Pair = [&](F A, F B) { return (L == A && Rt == B) || (L == B && Rt == A); };
    const bool Plus = C == Code::Add, Minus = C == Code::Subtract, Mod = C == Code::Mod;
    if (Plus && L == F::Text && Rt == F::Text) return R::Concatenate;
    // Division leaves the integers here and becomes a float operation. For the other operators one
    // largeint operand is enough for 64 bits: smallint + largeint is Int64Arithmetic, smallint +
    // word is Int32Arithmetic.
    if (L == F::Integer && Rt == F::Integer) {
        if (C == Code::Divide) return R::IntegerDivide;
        return LT == TypeLargeInt || RT == TypeLargeInt ? R::Int64Arithmetic : R::Int32Arithmetic;
    }
    // MOD exists for two integers only, and those have returned above. The evaluators further down
    // count on this when their default branch means division.
    if (Mod) return R::None;
    if (Pair(F::Float, F::Integer) || Pair(F::Float, F::Float)) return R::FloatArithmetic;
    if (Pair(F::BCD, F::Integer) || Pair(F::BCD, F::BCD)) return R::BCDArithmetic;
    if (Pair(F::BCD, F::Float)) return R::BCDFloatArithmetic;
    // From here on only + and - can have a rule, so a date times a number gets None.
    if (!Plus && !Minus) return R::None;
    // Order matters for the date and time pairs, hence no use of Pair: date - 3 and 3 + date have
    // rules, 3 - date has none.
    if (L == F::Date && Rt == F::Integer) return R::DateInteger;
    if (L == F::Time && Rt == F::Integer) return R::TimeInteger;
    if (L == F::TimeStamp && Rt == F::Integer) return R::TimeStampInteger;
    if (Plus && L == F::Integer && Rt == F::Date) return R::IntegerDate;
    if (Plus && L == F::Integer && Rt == F::Time) return R::IntegerTime;
    if (Plus && L == F::Integer && Rt == F::TimeStamp) return R::IntegerTimeStamp;
    if (Minus && L == F::Date && Rt == F::Date) return R::DateDate;
    if (Minus && L == F::Time && Rt == F::Time) return R::TimeTime;
    if (Minus && L == F::TimeStamp && Rt == F::Date) return R::TimeStampDate;
    if (Minus && L == F::TimeStamp && Rt == F::Time) return R::TimeStampTime;
    if (Minus && L == F::TimeStamp && Rt == F::TimeStamp) return R::TimeStampTimeStamp;
    return R::None;
}

// Sizes both type dimensions of the table. BinaryOperatorRule refuses codes from this value up
// before it indexes, so a type numbered 19 or higher has no rule until this is raised.
constexpr std::uint8_t TypeCount = 19;  // type codes 0 .. 18

// A NULL literal on either side makes a NULL result, whatever the other
// operand; but + of a text and a NULL literal has no rule: only two texts
// concatenate.
constexpr R ArithmeticRule(std::uint8_t C, std::uint8_t LT, std::uint8_t RT) {
    // The typed rules are skipped once a literal is present, so text - NULL gives a NULL result
    // although text - text has no rule. With NULL on both sides the other family is Null as well,
    // and the result is again NullArithmetic.
    if (LT != TypeNone && RT != TypeNone) return TypedArithmeticRule(C, LT, RT);
    const TFamily Other = FamilyOf(LT == TypeNone ? RT : LT);
    if (Other == TFamily::Other) return R::None;
    if (C == Code::Add && Other == TFamily::Text) return R::None;
    return R::NullArithmetic;
}

// The position of a code here is the first index of RuleTable, and BinaryOperatorRule searches
// this list to find it. An operator handled in RuleOf but not listed here would still be answered
// with None.
constexpr std::array<std::uint8_t, 13> TableCodes = {Code::Equal, Code::NotEqual, Code::Greater,  Code::Less,
                                                     Code::GreaterOrEqual, Code::LessOrEqual, Code::And,
                                                     Code::Or, Code::Add, Code::Subtract, Code::Multiply,
                                                     Code::Divide, Code::Mod};

constexpr R RuleOf(std::uint8_t C, std::uint8_t LT, std::uint8_t RT) {
    if (IsComparisonCode(C)) return ComparisonRule(C, LT, RT);
    if (IsArithmetic(C)) return ArithmeticRule(C, LT, RT);
    if (C == Code::And || C == Code::Or) {
        // AND and OR take booleans and NULL literals only; integers are not accepted as truth
        // values here, although = and <> compare them with booleans.
        const auto LogicOperand = [](std::uint8_t T) { return T == TypeBoolean || T == TypeNone; };
        return LogicOperand(LT) && LogicOperand(RT) ? R::Logic : R::None;
    }
    return R::None;
}

using TRuleTable = std::array<std::array<std::array<R, TypeCount>, TypeCount>, TableCodes.size()>;

constexpr TRuleTable MakeRuleTable() {
    TRuleTable Table{};
    for (std::size_t I = 0; I < TableCodes.size(); ++I)
        for (std::uint8_t L = 0; L < TypeCount; ++L)
            for (std::uint8_t Rt = 0; Rt < TypeCount; ++Rt) Table[I][L][Rt] = RuleOf(TableCodes[I], L, Rt);
    return Table;
}

// Built entirely at compile time: 13 codes by 19 by 19 types give 4693 one-byte entries, so a
// lookup at run time runs none of the rule functions.
constexpr TRuleTable RuleTable = MakeRuleTable();

// ---- Reading operands ----

bool IsNullOperand(const TExpToken& Token) { return Token.DataType == TypeNone || Token.IsNull; }

// The 16-bit value of a logic operand; a NULL literal holds no value and
// reads as 0.
std::int16_t LogicValue(const TExpToken& Token) {
    // IsNull is not looked at: a boolean flagged NULL still counts by the 16 bits in its buffer.
    // Logic is therefore two-valued, and NOT of a NULL literal is true.
    return Token.DataType == TypeNone ? 0 : ReadSmallIntValue(Token);
}

// An integer-family or float operand in extended precision; NaN raises.
long double ExtendedValue(const TExpToken& Token) {
    // Where long double is the 80-bit x87 format, its 64-bit mantissa holds each int64 exactly, so
    // a largeint compared with a float is not rounded first.
    const long double Value =
        Token.DataType == TypeFloat ? ReadFloatValue(Token) : static_cast<long double>(ReadIntegerFamilyValue(Token));
    if (std::isnan(Value)) RaiseFloatError(InvalidFloatOperation);
    return Value;
}

long double TimeStampValue(const TExpToken& Token) {
    const double Value = ReadFloatValue(Token);
    if (std::isnan(Value)) RaiseFloatError(InvalidFloatOperation);
    return Value;
}

// Makes an owned string, which gives CompareTexts a terminated c_str that lives until its
// comparison call has finished.
std::string TextValue(const TExpToken& Token) { return std::string(ReadTextValue(Token)); }

template <typename T>
int Sign(T A, T B) {
    return A < B ? -1 : (B < A ? 1 : 0);
}

// ---- Comparisons ----

// Step 2: decides when at least one operand is NULL.
std::optional<bool> NullComparison(std::uint8_t C, bool LeftNull, bool RightNull) {
    // An empty answer tells the caller to compare the values themselves.
    if (!LeftNull && !RightNull) return std::nullopt;
    const bool Both = LeftNull && RightNull;
    // The result is a plain true or false and is itself not NULL: NULL = NULL is true, NULL <> 5
    // is true, NULL = 5 is false, and both NULL < 5 and NULL > NULL are false.
    switch (C) {
    case Code::Equal: case Code::GreaterOrEqual: case Code::LessOrEqual: return Both;
    case Code::NotEqual: return !Both;
    default: return false;
    }
}

// Turns a three-way result into the answer for one operator: with S = -1, <, <= and <> are true.
// The default branch stands for <=, so callers must pass a comparison code.
bool FromSign(std::uint8_t C, int S) {
    switch (C) {
    case Code::Equal: return S == 0;
    case Code::NotEqual: return S != 0;
    case Code::Greater: return S > 0;
    case Code::Less: return S < 0;
    case Code::GreaterOrEqual: return S >= 0;
    default: return S <= 0;
    }
}

int CompareTexts(const TExpToken& Left, const TExpToken& Right, std::uint32_t Locale, bool IgnoreCase,
                 std::int32_t Length) {
    return ClampCompareResult(
        LocaleCompareText(Locale, TextValue(Left).c_str(), TextValue(Right).c_str(), IgnoreCase, Length));
}

// The left operand's ValueSize bytes against the right's, whose bytes
// beyond its own ValueSize (or its buffer) count as zero. Neither buffer is
// read outside itself.
int CompareBinary(const TExpToken& Left, const TExpToken& Right) {
    // Counts the bytes that can really be read: the smaller of size and capacity, and 0 for a
    // missing buffer or a negative size.
    const auto Held = [](const TExpToken& T) {
        return T.Value() ? static_cast<std::size_t>(std::max(0, std::min(T.ValueSize(), T.ValueCapacity()))) : 0u;
    };
    // The left size alone sets how far the comparison goes, so swapping the operands can change
    // the answer. Left 01 02 against right 01 02 09 is equal; the other way round, 09 meets a zero
    // and the values differ.
    const std::size_t Count = static_cast<std::size_t>(std::max(0, Left.ValueSize()));
    const std::size_t LeftHeld = std::min(Held(Left), Count), RightHeld = std::min(Held(Right), Count);
    const std::size_t Common = std::min(LeftHeld, RightHeld);
    if (Common > 0) {
        const int S = std::memcmp(Left.Value(), Right.Value(), Common);
        if (S != 0) return S < 0 ? -1 : 1;
    }
    for (std::size_t I = Common; I < Count; ++I) {
        const std::uint8_t A = I < LeftHeld ? Left.Value()[I] : 0, B = I < RightHeld ? Right.Value()[I] : 0;
        if (A != B) return A < B ? -1 : 1;
    }
    return 0;
}

// A BCD against an integer-family value, exactly.
int CompareBCDInteger(const TExpToken& Bcd, const TExpToken& Integer) {
    // The integer is scaled up to currency units instead of dividing the BCD, so no fraction is
    // lost. An int64 times 10000 can exceed 64 bits, hence the 128-bit product.
    const __int128 Units = static_cast<__int128>(ReadIntegerFamilyValue(Integer)) * CurrencyScale;
    return Sign<__int128>(ReadCurrencyValue(Bcd), Units);
}

int CompareBCDFloat(const TExpToken& Bcd, const TExpToken& Float) {
    return Sign<long double>(ReadCurrencyValue(Bcd), ExtendedValue(Float) * CurrencyScale);
}

bool CompareValues(R Rule, std::uint8_t C, const TExpToken& Left, const TExpToken& Right, std::uint32_t Locale) {
    // Must come before the NULL test, because ordering two texts goes by their contents even if
    // one is flagged NULL.
    if (Rule == R::OrderTexts) return FromSign(C, CompareTexts(Left, Right, Locale, false, 0));
    if (const auto Decided = NullComparison(C, IsNullOperand(Left), IsNullOperand(Right))) return *Decided;
    switch (Rule) {
    case R::CompareTexts: return FromSign(C, CompareTexts(Left, Right, Locale, false, 0));
    case R::CompareIntegers: return FromSign(C, Sign(ReadIntegerFamilyValue(Left), ReadIntegerFamilyValue(Right)));
    case R::CompareFloats: return FromSign(C, Sign(ExtendedValue(Left), ExtendedValue(Right)));
    case R::CompareBCDInteger:
        // The helper wants the BCD first, so with the BCD on the right the operands are swapped
        // and the sign is negated. For 2 < 2.5 it compares 25000 with 20000, gets 1, and -1 makes
        // the answer true.
        return FromSign(C, Left.DataType == TypeBCD ? CompareBCDInteger(Left, Right) : -CompareBCDInteger(Right, Left));
    case R::CompareBCDFloat:
        return FromSign(C, Left.DataType == TypeBCD ? CompareBCDFloat(Left, Right) : -CompareBCDFloat(Right, Left));
    case R::CompareBCDs: return FromSign(C, Sign(ReadCurrencyValue(Left), ReadCurrencyValue(Right)));
    case R::CompareBooleans: {
        const auto Truth = [](const TExpToken& T) {
            return T.DataType == TypeBoolean ? ReadSmallIntValue(T) != 0 : ReadIntegerFamilyValue(T) != 0;
        };
        // Only sameness is known, so 1 here means different and not greater. That is enough
        // because the table gives this rule to = and <> alone. Boolean true equals the integer 5,
        // since both are not 0.
        return FromSign(C, Truth(Left) == Truth(Right) ? 0 : 1);
    }
    case R::CompareDates: case R::CompareTimes:
        return FromSign(C, Sign(ReadIntegerValue(Left), ReadIntegerValue(Right)));
    // The date is scaled from days to the milliseconds of a timestamp, so it equals only the
    // timestamp at the very start of that day.
    case R::CompareDateTimeStamp: {
        const auto MSecs = [](const TExpToken& T) {
            return T.DataType == TypeDate ? static_cast<long double>(ReadIntegerValue(T)) * MSecsPerDay
                                          : TimeStampValue(T);
        };
        return FromSign(C, Sign(MSecs(Left), MSecs(Right)));
    }
    case R::CompareTimeStamps: return FromSign(C, Sign(TimeStampValue(Left), TimeStampValue(Right)));
    case R::CompareBinary: return FromSign(C, CompareBinary(Left, Right));
    default: return false;  // only NULL literals reach here, and step 2 has decided
    }
}

// ---- Arithmetic ----

std::uint32_t Low32(std::int64_t V) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(V)); }
// Integer results are computed on unsigned values, where overflow wraps by definition, and turned
// back into signed ones here. Doing the sum on signed values would be undefined on overflow.
std::int32_t FromBits32(std::uint32_t Bits) { return static_cast<std::int32_t>(Bits); }
std::int64_t FromBits64(std::uint64_t Bits) { return static_cast<std::int64_t>(Bits); }

// A float result; the infinities and NaN are the errors a trap would give.
void WriteFloatResult(TExpToken& Result, long double Value) {
    // Narrowing comes before the tests on purpose: a value such as 1e400 is finite in extended
    // precision but infinite as a double, and has to raise the overflow.
    const double Stored = static_cast<double>(Value);
    if (std::isnan(Stored)) RaiseFloatError(InvalidFloatOperation);
    if (std::isinf(Stored)) RaiseFloatError(FloatOverflow);
    WriteFloatValue(Result, Stored);
}

// N / D rounded to the nearest integer, ties to even.
__int128 DivideRounded(__int128 N, __int128 D) {
    // The quotient is cut toward zero and then moved one away from zero when the remainder is over
    // half, or exactly half with an odd quotient. So 5 / 2 stays 2, 7 / 2 becomes 4 and -7 / 2
    // becomes -4. D must not be 0; BCDArithmetic checks that first.
    __int128 Quotient = N / D;
    const __int128 Remainder = N % D;
    const __int128 Twice = (Remainder < 0 ? -Remainder : Remainder) * 2;
    const __int128 Divisor = D < 0 ? -D : D;
    if (Twice > Divisor || (Twice == Divisor && (Quotient & 1) != 0)) Quotient += (N < 0) != (D < 0) ? -1 : 1;
    return Quotient;
}

void WriteCurrencyResult(TExpToken& Result, __int128 Units, std::uint8_t Scale) {
    // The 128-bit value must be checked before the cast, which would otherwise silently drop the
    // high bits.
    if (Units < INT64_MIN || Units > INT64_MAX) RaiseFloatError(FloatOverflow);
    TBcd Bcd;
    if (!CurrencyToBCD(Scale, Bcd, static_cast<TCurrency>(Units))) RaiseFloatError(FloatOverflow);
    WriteBCDValue(Result, Bcd);
}

// Writes the result, or answers false for a division by zero.
bool Int32Arithmetic(std::uint8_t C, std::int64_t A, std::int64_t B, TExpToken& Result) {
    // Both operands are cut to 32 bits and results wrap: 2147483647 + 1 gives -2147483648.
    const std::uint32_t X = Low32(A), Y = Low32(B);
    switch (C) {
    case Code::Add: WriteIntegerValue(Result, FromBits32(X + Y)); return true;
    case Code::Subtract: WriteIntegerValue(Result, FromBits32(X - Y)); return true;
    case Code::Multiply: WriteIntegerValue(Result, FromBits32(X * Y)); return true;
    // Only MOD arrives here, since the table sends integer division to IntegerDivide. The
    // remainder takes the sign of the left operand: -7 MOD 3 is -1.
    default: {
        const std::int32_t N = FromBits32(X), D = FromBits32(Y);
        if (D == 0) return false;
        // INT32_MIN MOD -1 traps on x86-64; the remainder is 0.
        WriteIntegerValue(Result, D == -1 ? 0 : N % D);
        return true;
    }
    }
}

bool Int64Arithmetic(std::uint8_t C, std::int64_t A, std::int64_t B, TExpToken& Result) {
    const auto X = static_cast<std::uint64_t>(A), Y = static_cast<std::uint64_t>(B);
    switch (C) {
    case Code::Add: WriteLargeIntValue(Result, FromBits64(X + Y)); return true;
    case Code::Subtract: WriteLargeIntValue(Result, FromBits64(X - Y)); return true;
    case Code::Multiply: WriteLargeIntValue(Result, FromBits64(X * Y)); return true;
    default:
        if (B == 0) return false;
        // As in 32 bits, a divisor of -1 is answered without dividing, because INT64_MIN % -1
        // overflows.
        WriteLargeIntValue(Result, B == -1 ? 0 : A % B);
        return true;
    }
}

bool FloatArithmetic(std::uint8_t C, long double A, long double B, TExpToken& Result) {
    switch (C) {
    case Code::Add: WriteFloatResult(Result, A + B); return true;
    case Code::Subtract: WriteFloatResult(Result, A - B); return true;
    case Code::Multiply: WriteFloatResult(Result, A * B); return true;
    default:
        // Tested before dividing, so a zero divisor becomes a NULL result in
        // EvaluateBinaryOperator and not an infinity that WriteFloatResult would raise as an
        // error.
        if (B == 0) return false;
        WriteFloatResult(Result, A / B);
        return true;
    }
}

// Currency arithmetic in 128 bits, one rounding to a whole unit.
bool BCDArithmetic(std::uint8_t C, const TExpToken& Left, const TExpToken& Right, TExpToken& Result) {
    const bool LeftBcd = Left.DataType == TypeBCD, RightBcd = Right.DataType == TypeBCD;
    // The result takes the scale of the left operand if that is a BCD, otherwise that of the
    // right; at least one of them is a BCD by the rule.
    const std::uint8_t Scale = LeftBcd ? Left.Scale : Right.Scale;
    const __int128 A = LeftBcd ? ReadCurrencyValue(Left) : ReadIntegerFamilyValue(Left);
    const __int128 B = RightBcd ? ReadCurrencyValue(Right) : ReadIntegerFamilyValue(Right);
    // Units of A and B in ten-thousandths for + and -.
    const __int128 UA = LeftBcd ? A : A * CurrencyScale, UB = RightBcd ? B : B * CurrencyScale;
    __int128 Units = 0;
    switch (C) {
    case Code::Add: Units = UA + UB; break;
    case Code::Subtract: Units = UA - UB; break;
    // Two currency values carry the factor 10000 twice, so one is divided out: 1.5 * 2.5 is 15000
    // * 25000 / 10000 = 37500, or 3.75. With a plain integer the product already has the right
    // factor: 15000 * 3 = 45000, or 4.5.
    case Code::Multiply: Units = LeftBcd && RightBcd ? DivideRounded(A * B, CurrencyScale) : A * B; break;
    default:
        if (B == 0) return false;
        // Each branch scales the dividend so that the quotient comes out in ten-thousandths. 10 /
        // 4 is 100000 * 10000 / 40000 for two BCDs, 100000 / 4 for a BCD by an integer, and 10 *
        // 10000 * 10000 / 40000 for an integer by a BCD; all give 25000, or 2.5.
        if (LeftBcd && RightBcd) Units = DivideRounded(A * CurrencyScale, B);
        else if (LeftBcd) Units = DivideRounded(A, B);
        else Units = DivideRounded(A * CurrencyScale * CurrencyScale, B);
        break;
    }
    WriteCurrencyResult(Result, Units, Scale);
    return true;
}

// The result is a float, not a currency. A is always the BCD in ten-thousandths and F the float,
// whichever side they came from, so - and / must look at LeftBcd to restore the order.
bool BCDFloatArithmetic(std::uint8_t C, const TExpToken& Left, const TExpToken& Right, TExpToken& Result) {
    const bool LeftBcd = Left.DataType == TypeBCD;
    const long double A = LeftBcd ? ReadCurrencyValue(Left) : ReadCurrencyValue(Right);  // the currency value
    const long double F = LeftBcd ? ExtendedValue(Right) : ExtendedValue(Left);
    const long double Scale = CurrencyScale;
    switch (C) {
    case Code::Add: WriteFloatResult(Result, (A + F * Scale) / Scale); return true;
    case Code::Subtract:
        WriteFloatResult(Result, LeftBcd ? (A - F * Scale) / Scale : (F * Scale - A) / Scale);
        return true;
    case Code::Multiply: WriteFloatResult(Result, A * F / Scale); return true;
    default:
        // Tests whichever operand stands on the right. Then 1.5 / 0.5 is 15000 / 0.5 / 10000 = 3,
        // and 3 / 1.5 is 3 / 15000 * 10000 = 2.
        if ((LeftBcd ? F : A) == 0) return false;
        WriteFloatResult(Result, LeftBcd ? A / F / Scale : F / A * Scale);
        return true;
    }
}

// Dates and times in 32 bits, wrapping; a largeint counts by its low bits.
void Wrap32(TExpToken& Result, std::uint32_t A, std::uint32_t B, bool Minus) {
    WriteIntegerValue(Result, FromBits32(Minus ? A - B : A + B));
}

// Expects operands already known not to be NULL and a rule for typed arithmetic. False means a
// zero divisor with nothing written; the date, time and timestamp rules always answer true.
bool Arithmetic(R Rule, std::uint8_t C, const TExpToken& Left, const TExpToken& Right, TExpToken& Result) {
    const bool Minus = C == Code::Subtract;
    switch (Rule) {
    case R::Int32Arithmetic: return Int32Arithmetic(C, ReadIntegerFamilyValue(Left), ReadIntegerFamilyValue(Right), Result);
    case R::Int64Arithmetic: return Int64Arithmetic(C, ReadIntegerFamilyValue(Left), ReadIntegerFamilyValue(Right), Result);
    // Two integers share the float path, so 7 / 2 gives 3.5.
    case R::IntegerDivide: case R::FloatArithmetic:
        return FloatArithmetic(C, ExtendedValue(Left), ExtendedValue(Right), Result);
    case R::BCDArithmetic: return BCDArithmetic(C, Left, Right, Result);
    case R::BCDFloatArithmetic: return BCDFloatArithmetic(C, Left, Right, Result);
    case R::DateInteger: case R::TimeInteger:
        Wrap32(Result, Low32(ReadIntegerValue(Left)), Low32(ReadIntegerFamilyValue(Right)), Minus);
        return true;
    // The date or time the verifier types the sum as: the low 32 bits of
    // a largeint sum are the same.
    case R::IntegerDate: case R::IntegerTime:
        Wrap32(Result, Low32(ReadIntegerFamilyValue(Left)), Low32(ReadIntegerValue(Right)), false);
        return true;
    case R::DateDate: case R::TimeTime:
        Wrap32(Result, Low32(ReadIntegerValue(Left)), Low32(ReadIntegerValue(Right)), true);
        return true;
    // The integer is added unscaled and so counts milliseconds, while for a date it counts days:
    // timestamp + 1000 is one second later.
    case R::TimeStampInteger: {
        const long double N = static_cast<long double>(ReadIntegerFamilyValue(Right));
        WriteFloatResult(Result, Minus ? TimeStampValue(Left) - N : TimeStampValue(Left) + N);
        return true;
    }
    case R::IntegerTimeStamp:
        WriteFloatResult(Result, static_cast<long double>(ReadIntegerFamilyValue(Left)) + TimeStampValue(Right));
        return true;
    case R::TimeStampDate:
        WriteFloatResult(Result,
                         TimeStampValue(Left) - static_cast<long double>(ReadIntegerValue(Right)) * MSecsPerDay);
        return true;
    // A time is subtracted unscaled, unlike the date above, because it is already in the
    // timestamp's unit.
    case R::TimeStampTime:
        WriteFloatResult(Result, TimeStampValue(Left) - static_cast<long double>(ReadIntegerValue(Right)));
        return true;
    case R::TimeStampTimeStamp: WriteFloatResult(Result, TimeStampValue(Left) - TimeStampValue(Right)); return true;
    default: return true;
    }
}

}  // namespace

TBinaryRule BinaryOperatorRule(std::uint8_t C, std::uint8_t LeftType, std::uint8_t RightType) {
    // Guards the table index; type codes come from the tokens and may lie outside the table.
    if (LeftType >= TypeCount || RightType >= TypeCount) return R::None;
    for (std::size_t I = 0; I < TableCodes.size(); ++I)
        if (TableCodes[I] == C) return RuleTable[I][LeftType][RightType];
    return R::None;
}

void EvaluateUnaryOperator(std::uint8_t C, const TExpToken& Operand, TExpToken& Result) {
    if (C == Code::Not) {
        WriteBooleanValue(Result, LogicValue(Operand) == 0);
        return;
    }
    if (C != Code::Negate && C != Code::UnaryPlus) return;
    const bool Minus = C == Code::Negate;
    // Comes before any read, so the buffer of a NULL operand is not touched. Only the flag is set;
    // the result's value stays as it was.
    if (IsNullOperand(Operand)) {
        Result.IsNull = true;
        return;
    }
    switch (Operand.DataType) {
    // Both 16-bit types go through the same bits, negated modulo 65536: smallint -32768 stays
    // -32768, and word 1 becomes 65535.
    case TypeSmallInt: case TypeWord: {
        const std::uint16_t Bits = ReadWordValue(Operand);
        WriteWordValue(Result, Minus ? static_cast<std::uint16_t>(0u - Bits) : Bits);
        return;
    }
    case TypeInteger: case TypeDate: case TypeTime: {
        const std::uint32_t Bits = Low32(ReadIntegerValue(Operand));
        WriteIntegerValue(Result, FromBits32(Minus ? 0u - Bits : Bits));
        return;
    }
    case TypeLargeInt: {
        const auto Bits = static_cast<std::uint64_t>(ReadLargeIntValue(Operand));
        WriteLargeIntValue(Result, FromBits64(Minus ? 0u - Bits : Bits));
        return;
    }
    // Written directly and not through WriteFloatResult, so a NaN or an infinity is passed on here
    // without an error.
    case TypeFloat: case TypeTimestamp: {
        const double Value = ReadFloatValue(Operand);
        WriteFloatValue(Result, Minus ? -Value : Value);
        return;
    }
    case TypeBCD: {
        const __int128 Units = ReadCurrencyValue(Operand);
        // Negated in 128 bits, so the lowest currency value, which has no positive counterpart in
        // 64 bits, raises the overflow instead of wrapping.
        WriteCurrencyResult(Result, Minus ? -Units : Units, Operand.Scale);
        return;
    }
    default: {
        if (Minus) return;
        // Other values are copied as they are, within both buffers.
        const std::int32_t Held = Operand.Value() ? std::min(Operand.ValueSize(), Operand.ValueCapacity()) : 0;
        // The size is only ever raised, never cut. Growing and zeroing must come before the copy,
        // since zeroing afterwards would wipe the copied bytes.
        if (Result.ValueSize() < Operand.ValueSize()) SetResultSize(Result, Operand.ValueSize());
        GrowValue(Result, Held);
        ZeroValue(Result);
        if (Held > 0 && Result.Value())
            std::memcpy(Result.Value(), Operand.Value(),
                        static_cast<std::size_t>(std::min(Held, std::min(Result.ValueSize(), Result.ValueCapacity()))));
        return;
    }
    }
}

void EvaluateBinaryOperator(std::uint8_t C, const TExpToken& Left, const TExpToken& Right, TExpToken& Result,
                            std::uint32_t Locale) {
    const R Rule = BinaryOperatorRule(C, Left.DataType, Right.DataType);
    switch (Rule) {
    case R::None:
        return;
    // Logic and concatenation are finished before the NULL test below, so neither looks at IsNull
    // and neither gives a NULL result.
    case R::Logic: {
        const bool L = LogicValue(Left) != 0, Rv = LogicValue(Right) != 0;
        WriteBooleanValue(Result, C == Code::And ? L && Rv : L || Rv);
        return;
    }
    case R::Concatenate:
        WriteTextValue(Result, TextValue(Left) + TextValue(Right));
        return;
    default:
        break;
    }
    // Must precede the NULL test too: a comparison with a NULL operand still writes a boolean,
    // which CompareValues decides.
    if (IsComparisonCode(C)) {
        WriteBooleanValue(Result, CompareValues(Rule, C, Left, Right, Locale));
        return;
    }
    // Covers both the untyped literal, known from the rule, and typed operands whose IsNull flag
    // is set at run time.
    if (Rule == R::NullArithmetic || IsNullOperand(Left) || IsNullOperand(Right)) {
        Result.IsNull = true;
        ZeroValue(Result);
        return;
    }
    if (!Arithmetic(Rule, C, Left, Right, Result)) Result.IsNull = true;  // division by zero
}

void EvaluatePartialCompare(std::uint8_t C, std::uint16_t Length, bool IgnoreCase, const TExpToken& Left,
                            const TExpToken& Right, TExpToken& Result, std::uint32_t Locale) {
    if (C != Code::Equal && C != Code::NotEqual) return;
    const TFamily L = FamilyOf(Left.DataType), Rt = FamilyOf(Right.DataType);
    const bool Texts = L == TFamily::Text && Rt == TFamily::Text;
    const bool WithNullLiteral =
        (L == TFamily::Null && Rt != TFamily::Other) || (Rt == TFamily::Null && L != TFamily::Other);
    if (!Texts && !WithNullLiteral) return;
    // A NULL literal counts as a NULL operand, so such a pair is always settled here and only two
    // texts that are not NULL reach the comparison below.
    if (const auto Decided = NullComparison(C, IsNullOperand(Left), IsNullOperand(Right))) {
        WriteBooleanValue(Result, *Decided);
        return;
    }
    WriteBooleanValue(Result, FromSign(C, CompareTexts(Left, Right, Locale, IgnoreCase, Length)));
}

}  // namespace rezezo
