/*
 * Exercises the evaluator for binary, unary and partial-compare operators by building operand
 * nodes by hand, running one operator into a result node filled with marker bytes, and comparing
 * flag, size and bytes with an expectation. The matrix test derives its expectations from a rule
 * table and long double arithmetic kept here, apart from the evaluator, so a change of rule has to
 * be made in both places. Another test parses and verifies filter texts and checks that the
 * evaluator keeps the type and size the verifier gave the node. The remaining tests pin single
 * cases: wrapping, rounding, floating-point errors, NULL handling and nodes whose buffers are
 * missing or too short.
 */
#include "engine/expr/exp_operators.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/testing/value_bytes.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/parse_text.h"

namespace rezezo {
namespace exp_operators_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::InstalledEngine;
using TBytes = korvex::testing::TValueBytes;
using korvex::testing::Bcd;
using korvex::testing::F64;
using korvex::testing::I16;
using korvex::testing::I32;
using korvex::testing::I64;
using korvex::testing::Text;


using TNode = std::unique_ptr<TExpToken>;

// Builds an operand whose ValueSize is exactly the number of bytes given, so a caller can make a
// value too short for its type just by passing fewer bytes. Scale is stored on the node as well as
// inside BCD bytes, and the two may differ.
TNode Operand(std::uint8_t Type, const TBytes& Bytes, bool IsNull = false, std::uint8_t Scale = 0) {
    TNode Node(new TExpToken);
    Node->Text = "operand";
    Node->DataType = Type;
    Node->Scale = Scale;
    Node->IsNull = IsNull;
    Node->SetValueSize(std::int32_t(Bytes.size()));
    // The copy is skipped for an empty value because a node sized to 0 can have a null buffer.
    if (!Bytes.empty()) std::memcpy(Node->Value(), Bytes.data(), Bytes.size());
    return Node;
}

// DataType stays as the constructor leaves it, which the rules here read as TypeNone; that is what
// separates the literal from a typed operand with IsNull set.
TNode NullLiteral() {
    TNode Node(new TExpToken);
    Node->Text = "NULL";
    Node->IsNull = true;
    return Node;
}

// Differs from the zeros of a NULL result and from the 0 or 1 of a boolean one, so an untouched
// result can be told from a written one.
constexpr std::uint8_t Sentinel = 0xEE;

// A result node as the verifier leaves it: ValueSize set, the bytes
// sentinels.
TNode ResultNode(std::int32_t Size) {
    TNode Node(new TExpToken);
    Node->Text = "result";
    Node->SetValueSize(Size);
    // Fills the whole capacity and not just ValueSize, so that a write past the end of the value
    // shows up too.
    std::memset(Node->Value(), Sentinel, std::size_t(Node->ValueCapacity()));
    return Node;
}

// TypeNone stands for the NULL literal; with the fourteen real types that gives 15 x 15 = 225
// ordered pairs per operator.
constexpr std::uint8_t AllTypes[] = {TypeNone,    TypeString, TypeDate,     TypeBLOB, TypeBoolean,
                                     TypeSmallInt, TypeInteger, TypeFloat,  TypeBCD,  TypeBytes,
                                     TypeTime,    TypeTimestamp, TypeWord,  TypeVarBytes, TypeLargeInt};
// 3 to 8 are the comparisons, 10 and 11 AND and OR, 17 to 20 the arithmetic signs and 72 MOD, as
// OperatorText spells them. Thirteen codes over 225 pairs make 2,925 combinations in the matrix
// test.
constexpr std::uint8_t MatrixCodes[] = {3, 4, 5, 6, 7, 8, 10, 11, 17, 18, 19, 20, 72};

// ---- The Part's tables, as data ----

enum class TFam { Null, Text, Int, Float, BCD, Bool, Date, Time, TS, Bin };
// Groups types that share the same rules. SmallInt, Integer, Word and LargeInt arrive through the
// default, so a type added to AllTypes without a case here would be tested as an integer.
TFam Fam(std::uint8_t Type) {
    switch (Type) {
    case TypeNone: return TFam::Null;
    case TypeString: case TypeBLOB: return TFam::Text;
    case TypeFloat: return TFam::Float;
    case TypeBCD: return TFam::BCD;
    case TypeBoolean: return TFam::Bool;
    case TypeDate: return TFam::Date;
    case TypeTime: return TFam::Time;
    case TypeTimestamp: return TFam::TS;
    case TypeBytes: case TypeVarBytes: return TFam::Bin;
    default: return TFam::Int;
    }
}

// Nothing means the pair has no rule and the result node must stay untouched; Null means the rule
// applies and produces NULL. The tests check the two quite differently.
enum class TForm { Nothing, Boolean, Int32, Int64, Float, BCD, Text, Null };

// One rule: the operator codes it covers, the two families, and the kind of result. EitherOrder
// also accepts the families swapped; temporal arithmetic leaves it off because date - integer has
// a rule and integer - date has none.
struct TTableRow {
    std::set<std::uint8_t> Codes;
    TFam Left, Right;
    TForm Form;
    bool EitherOrder;
};

// Equality is for families that can be equal or not but have no order, which here are booleans and
// byte strings.
const std::set<std::uint8_t> Compare6 = {3, 4, 5, 6, 7, 8}, Equality = {3, 4}, AddSubMul = {17, 18, 19},
                             AllArith = {17, 18, 19, 20}, Plus = {17}, PlusMinus = {17, 18}, Minus = {18};

// A pair that matches no row has no rule. TypedForm takes the first match, so a new row must not
// overlap an earlier one with a different form.
const std::vector<TTableRow>& PartRows() {
    static const std::vector<TTableRow> Rows = {
        // Comparisons.
        {Compare6, TFam::Text, TFam::Text, TForm::Boolean, false},
        {Compare6, TFam::Int, TFam::Int, TForm::Boolean, false},
        {Compare6, TFam::Int, TFam::Float, TForm::Boolean, true},
        {Compare6, TFam::Float, TFam::Float, TForm::Boolean, false},
        {Compare6, TFam::BCD, TFam::Int, TForm::Boolean, true},
        {Compare6, TFam::BCD, TFam::Float, TForm::Boolean, true},
        {Compare6, TFam::BCD, TFam::BCD, TForm::Boolean, false},
        {Equality, TFam::Bool, TFam::Bool, TForm::Boolean, false},
        {Equality, TFam::Bool, TFam::Int, TForm::Boolean, true},
        {Compare6, TFam::Date, TFam::Date, TForm::Boolean, false},
        {Compare6, TFam::Date, TFam::TS, TForm::Boolean, true},
        {Compare6, TFam::Time, TFam::Time, TForm::Boolean, false},
        {Compare6, TFam::TS, TFam::TS, TForm::Boolean, false},
        {Equality, TFam::Bin, TFam::Bin, TForm::Boolean, false},
        // AND, OR.
        {{10, 11}, TFam::Bool, TFam::Bool, TForm::Boolean, false},
        // Arithmetic: the result forms (largeint is sorted out below).
        {Plus, TFam::Text, TFam::Text, TForm::Text, false},
        {{17, 18, 19, 72}, TFam::Int, TFam::Int, TForm::Int32, false},
        {{20}, TFam::Int, TFam::Int, TForm::Float, false},
        {AllArith, TFam::Float, TFam::Int, TForm::Float, true},
        {AllArith, TFam::Float, TFam::Float, TForm::Float, false},
        {AllArith, TFam::BCD, TFam::Int, TForm::BCD, true},
        {AllArith, TFam::BCD, TFam::BCD, TForm::BCD, false},
        {AllArith, TFam::BCD, TFam::Float, TForm::Float, true},
        // Temporal arithmetic.
        {PlusMinus, TFam::Date, TFam::Int, TForm::Int32, false},
        {Plus, TFam::Int, TFam::Date, TForm::Int32, false},
        {Minus, TFam::Date, TFam::Date, TForm::Int32, false},
        {PlusMinus, TFam::Time, TFam::Int, TForm::Int32, false},
        {Plus, TFam::Int, TFam::Time, TForm::Int32, false},
        {Minus, TFam::Time, TFam::Time, TForm::Int32, false},
        {PlusMinus, TFam::TS, TFam::Int, TForm::Float, false},
        {Plus, TFam::Int, TFam::TS, TForm::Float, false},
        {Minus, TFam::TS, TFam::Date, TForm::Float, false},
        {Minus, TFam::TS, TFam::Time, TForm::Float, false},
        {Minus, TFam::TS, TFam::TS, TForm::Float, false},
    };
    return Rows;
}

// Looks up a pair of real types; FormOf deals with the NULL literal before it gets here.
TForm TypedForm(std::uint8_t Code, std::uint8_t L, std::uint8_t R) {
    for (const TTableRow& Row : PartRows()) {
        if (!Row.Codes.count(Code)) continue;
        const bool Match = (Fam(L) == Row.Left && Fam(R) == Row.Right) ||
                           (Row.EitherOrder && Fam(L) == Row.Right && Fam(R) == Row.Left);
        if (!Match) continue;
        // Int32 widens to Int64 when both sides are integers and one is a largeint: integer +
        // largeint gives Int64. Date + largeint stays Int32, because the left family is Date.
        if (Row.Form == TForm::Int32 && Fam(L) == TFam::Int && Fam(R) == TFam::Int &&
            (L == TypeLargeInt || R == TypeLargeInt))
            return TForm::Int64;
        return Row.Form;
    }
    return TForm::Nothing;
}

bool IsComparisonCode(std::uint8_t Code) { return Code >= 3 && Code <= 8; }

// The form written for a pair: the tables above, and the NULL literal,
// which every comparison and arithmetic operator takes on either side
// (step 2 decides a comparison, arithmetic gives NULL), but + of a text and
// the literal has no rule; AND and OR read it as 0.
TForm FormOf(std::uint8_t Code, std::uint8_t L, std::uint8_t R) {
    if (L != TypeNone && R != TypeNone) return TypedForm(Code, L, R);
    if (Code == 10 || Code == 11) {
        const std::uint8_t Other = L == TypeNone ? R : L;
        // NULL AND boolean, and NULL AND NULL, yield a boolean; NULL AND integer has no rule.
        return Other == TypeNone || Other == TypeBoolean ? TForm::Boolean : TForm::Nothing;
    }
    if (IsComparisonCode(Code)) return TForm::Boolean;
    const std::uint8_t Other = L == TypeNone ? R : L;
    // The literal wins over the table: string * NULL is NULL although string * string has no rule.
    // Just + with a text is left without one.
    return Code == 17 && Fam(Other) == TFam::Text ? TForm::Nothing : TForm::Null;
}

// Gives the result size a test allocates. Text is 5 because the representative texts join to
// "abcd" plus its terminating zero. Nothing and Null take 8 as a plain choice, since no value is
// formed there.
std::int32_t SizeOfForm(TForm Form) {
    switch (Form) {
    case TForm::Boolean: return 2;
    case TForm::Int32: return 4;
    case TForm::Int64: case TForm::Float: return 8;
    case TForm::BCD: return 34;
    case TForm::Text: return 5;
    default: return 8;
    }
}

// ---- Representative operands ----

const std::int32_t DayD = 737000;  // a day of 2018
// Left minus right is 1,000,000, and the left time is the later one, as ExpectedValue assumes for
// temporal pairs.
const std::int32_t TimeL = 3600000, TimeR = 2600000;
// The day number is widened to 64 bits before the multiplication, since the product is far beyond
// 32 bits.
const double StampL = double(std::int64_t(DayD) * MSecsPerDay + 3600000);
// Lies 1,000 before the start of DayD, so it is earlier than both the left date and the left
// timestamp; StampL - StampR is 3,601,000.
const double StampR = double(std::int64_t(DayD) * MSecsPerDay - 1000);

// Left: integers 7, float 3.5, BCD 1.5; right: integers 2, float 0.5, BCD
// 0.25. Booleans are true on both sides.
TNode Representative(std::uint8_t Type, bool Left, bool IsNull = false) {
    // The values must stay in step with NumberOf and ExpectedValue, which repeat them. IsNull sets
    // the flag but keeps the value bytes, so a test can see whether an operator looks at the flag
    // or at the bytes.
    switch (Type) {
    case TypeNone: return NullLiteral();
    case TypeString: case TypeBLOB: return Operand(Type, Text(Left ? "ab" : "cd"), IsNull);
    case TypeDate: return Operand(Type, I32(Left ? DayD : DayD - 3), IsNull);
    case TypeBoolean: return Operand(Type, I16(1), IsNull);
    case TypeSmallInt: return Operand(Type, I16(Left ? 7 : 2), IsNull);
    case TypeWord: return Operand(Type, I16(Left ? 7 : 2), IsNull);
    case TypeInteger: return Operand(Type, I32(Left ? 7 : 2), IsNull);
    case TypeLargeInt: return Operand(Type, I64(Left ? 7 : 2), IsNull);
    case TypeFloat: return Operand(Type, F64(Left ? 3.5 : 0.5), IsNull);
    // BCD test values are given in ten-thousandths: 15000 is 1.5 and 2500 is 0.25. The scale of 2
    // goes both into the bytes and onto the node.
    case TypeBCD: return Operand(Type, Bcd(Left ? 15000 : 2500, 2), IsNull, 2);
    // The two byte strings differ in their last byte only, so a comparison that stops early would
    // call them equal.
    case TypeBytes: case TypeVarBytes: return Operand(Type, Left ? TBytes{1, 2, 3} : TBytes{1, 2, 4}, IsNull);
    case TypeTime: return Operand(Type, I32(Left ? TimeL : TimeR), IsNull);
    case TypeTimestamp: return Operand(Type, F64(Left ? StampL : StampR), IsNull);
    default: return NullLiteral();
    }
}

// Numeric value of the representative operand. The default stands for BCD, so callers must pass a
// numeric type; the fractions are exact in binary and bring no rounding into the expectation.
long double NumberOf(std::uint8_t Type, bool Left) {
    switch (Fam(Type)) {
    case TFam::Int: return Left ? 7 : 2;
    case TFam::Float: return Left ? 3.5L : 0.5L;
    default: return Left ? 1.5L : 0.25L;
    }
}

// Turns a three-way result (-1, 0 or 1 for left against right) into the truth of a comparison. The
// default is code 8, so other codes must be kept out by the caller.
bool SignTrue(std::uint8_t Code, int Sign) {
    switch (Code) {
    case 3: return Sign == 0;
    case 4: return Sign != 0;
    case 5: return Sign > 0;
    case 6: return Sign < 0;
    case 7: return Sign >= 0;
    default: return Sign <= 0;
    }
}

// Step 2 of the NULL rules.
bool NullRule(std::uint8_t Code, bool LeftNull, bool RightNull) {
    // Two NULLs count as equal, so =, >= and <= hold for them and <> does not. With one NULL only
    // <> holds. The rule is meant for pairs with at least one NULL; for none it would wrongly make
    // <> true.
    const bool Both = LeftNull && RightNull;
    switch (Code) {
    case 3: case 7: case 8: return Both;
    case 4: return !Both;
    default: return false;
    }
}

// The value bytes of a non-NULL pair's result.
TBytes ExpectedValue(std::uint8_t Code, std::uint8_t L, std::uint8_t R, TForm Form) {
    // Works out the result from the representative values without asking the evaluator. It expects
    // a left operand from the left set and a right one from the right set.
    const TFam FL = Fam(L), FR = Fam(R);
    if (Code == 10 || Code == 11) {
        // Both representative booleans are true, so a side is true exactly when it is a boolean;
        // FormOf has let in nothing but booleans and the literal.
        const bool A = L == TypeBoolean, B = R == TypeBoolean;  // the literal reads as 0
        return I16(Code == 10 ? A && B : A || B);
    }
    if (IsComparisonCode(Code)) {
        // A text on the left of the literal is compared by its bytes for >= and <=, giving 1 and
        // 0. The codes > and <, and a literal on the left, follow the NULL rule below.
        if (FL == TFam::Text && FR == TFam::Null && Code >= 7) return I16(Code == 7);  // "ab" against ""
        if (FL == TFam::Null || FR == TFam::Null) return I16(NullRule(Code, FL == TFam::Null, FR == TFam::Null));
        int Sign = 1;  // dates, times and timestamps: left later
        // For byte strings any sign but 0 would do, because they are tested for equality only.
        if (FL == TFam::Text || FL == TFam::Bin) Sign = -1;  // "ab" < "cd", {1,2,3} <> {1,2,4}
        else if (FL == TFam::Bool || FR == TFam::Bool) Sign = 0;  // both true
        else if (FL == TFam::Int || FL == TFam::Float || FL == TFam::BCD) {
            const long double A = NumberOf(L, true), B = NumberOf(R, false);
            // Needed for mixed pairs where the left value is not the larger one: BCD 1.5 against
            // integer 2 gives -1, while integer 7 against BCD 0.25 gives 1.
            Sign = A < B ? -1 : (A > B ? 1 : 0);
        }
        return I16(SignTrue(Code, Sign));
    }
    const auto Op = [&](long double A, long double B) -> long double {
        switch (Code) {
        case 17: return A + B;
        case 18: return A - B;
        case 19: return A * B;
        case 20: return A / B;
        // fmod keeps the sign of the dividend, as integer MOD is expected to do; the
        // representative pair 7 and 2 gives 1.
        default: return std::fmod(A, B);
        }
    };
    switch (Form) {
    case TForm::Text: return Text("abcd");
    // Scales to ten-thousandths: 1.5 * 0.25 = 0.375 becomes 3750 and 7 / 0.25 = 28 becomes 280000.
    // The representative pairs all come out exact at four decimals, so rounding is left to the
    // edge tests.
    case TForm::BCD: return Bcd(TCurrency(std::llround(Op(NumberOf(L, true), NumberOf(R, false)) * 10000)), 2);
    case TForm::Int32: case TForm::Int64: case TForm::Float: break;
    default: return {};
    }
    long double Value = 0;
    const long double Day = MSecsPerDay;
    // Temporal pairs use the operand constants directly, since NumberOf knows numbers only. Date +
    // integer is 737000 + 2 = 737002; integer + date is 7 + 736997 = 737004, because the right
    // date is three days earlier. Timestamp - date comes to three days and 3,600,000.
    if (FL == TFam::Date && FR == TFam::Int) Value = Op(DayD, 2);
    else if (FL == TFam::Int && FR == TFam::Date) Value = 7 + (DayD - 3);
    else if (FL == TFam::Date && FR == TFam::Date) Value = 3;
    else if (FL == TFam::Time && FR == TFam::Int) Value = Op(TimeL, 2);
    else if (FL == TFam::Int && FR == TFam::Time) Value = 7 + TimeR;
    else if (FL == TFam::Time && FR == TFam::Time) Value = TimeL - TimeR;
    else if (FL == TFam::TS && FR == TFam::Int) Value = Op(StampL, 2);
    else if (FL == TFam::Int && FR == TFam::TS) Value = 7 + StampR;
    else if (FL == TFam::TS && FR == TFam::Date) Value = StampL - (DayD - 3) * Day;
    else if (FL == TFam::TS && FR == TFam::Time) Value = StampL - TimeR;
    else if (FL == TFam::TS && FR == TFam::TS) Value = StampL - StampR;
    else Value = Op(NumberOf(L, true), NumberOf(R, false));
    if (Form == TForm::Int32) return I32(std::int32_t(Value));
    if (Form == TForm::Int64) return I64(std::int64_t(Value));
    return F64(double(Value));
}

// What an operator left in the result node, copied out so that the node itself can be dropped.
struct TOutcome {
    bool Written;
    bool IsNull;
    std::int32_t ValueSize;
    TBytes Bytes;  // the first ValueSize bytes
};

// Runs one operator with locale 0 on a fresh result node. ResultSize plays the part of the size
// the verifier would have set.
TOutcome RunBinary(std::uint8_t Code, const TExpToken& L, const TExpToken& R, std::int32_t ResultSize) {
    TNode Result = ResultNode(ResultSize);
    EvaluateBinaryOperator(Code, L, R, *Result, 0);
    TOutcome Out{false, Result->IsNull, Result->ValueSize(), {}};
    Out.Bytes.assign(Result->Value(), Result->Value() + Result->ValueSize());
    // Scans the capacity and not just ValueSize, so a stray write behind the value counts as
    // written.
    for (std::int32_t I = 0; I < Result->ValueCapacity(); ++I)
        if (Result->Value()[I] != Sentinel) Out.Written = true;
    // A division by zero sets IsNull and leaves the bytes alone, so the flag and the size have to
    // be looked at as well.
    Out.Written = Out.Written || Out.IsNull || Out.ValueSize != ResultSize;
    return Out;
}

// Labels a failure inside the nested loops, for example "17 Date NULL".
std::string PairName(std::uint8_t Code, std::uint8_t L, std::uint8_t R) {
    const auto Name = [](std::uint8_t T) { return T == TypeNone ? std::string("NULL") : std::string(DataTypeName(T)); };
    return std::to_string(Code) + " " + Name(L) + " " + Name(R);
}

// Every code over every ordered pair of the fourteen types and the NULL
// literal: the Part's tables say what is written, the representative
// operands what value; then the same with the left operand NULL.
TEST(OperatorMatrixTest, EveryCodeOverEveryPair) {
    InstalledEngine Installed;
    int Written = 0;
    for (std::uint8_t Code : MatrixCodes)
        for (std::uint8_t L : AllTypes)
            for (std::uint8_t R : AllTypes) {
                SCOPED_TRACE(PairName(Code, L, R));
                const TForm Form = FormOf(Code, L, R);
                // The evaluator's own rule lookup must agree with the table in both directions: no
                // rule missing and none extra.
                EXPECT_EQ(BinaryOperatorRule(Code, L, R) == TBinaryRule::None, Form == TForm::Nothing);
                const std::int32_t Size = SizeOfForm(Form);
                const TNode Left = Representative(L, true), Right = Representative(R, false);
                const TOutcome Out = RunBinary(Code, *Left, *Right, Size);
                if (Form == TForm::Nothing) {
                    // Without a rule the evaluator must leave bytes, flag and size as they were.
                    EXPECT_FALSE(Out.Written);
                    continue;
                }
                ++Written;
                if (Form == TForm::Null) {
                    EXPECT_TRUE(Out.IsNull);
                    // Arithmetic with a NULL operand clears the value to zeros, unlike division by
                    // zero, which leaves the old bytes in place.
                    EXPECT_EQ(Out.Bytes, TBytes(std::size_t(Size), 0));
                    continue;
                }
                EXPECT_FALSE(Out.IsNull);
                EXPECT_EQ(Out.ValueSize, Size);
                EXPECT_EQ(Out.Bytes, ExpectedValue(Code, L, R, Form));

                // The literal on the left is NULL already and was covered by the first run.
                if (L == TypeNone) continue;
                // The left operand NULL.
                const TNode NullLeft = Representative(L, true, true);
                const TOutcome WithNull = RunBinary(Code, *NullLeft, *Right, Size);
                // Ordering two texts reads the bytes and ignores the flag, whereas = and <> on
                // texts obey it. NullLeft still holds "ab", so the ordering must come out as in
                // the first run.
                const bool OrdersTexts = Fam(L) == TFam::Text && Code >= 5 && Code <= 8;
                if (Code == 10 || Code == 11 || Form == TForm::Text || OrdersTexts) {
                    // The NULL flag is not consulted.
                    EXPECT_FALSE(WithNull.IsNull);
                    EXPECT_EQ(WithNull.Bytes, Out.Bytes);
                } else if (IsComparisonCode(Code)) {
                    EXPECT_FALSE(WithNull.IsNull);
                    // The right side counts as NULL just for the literal: integer NULL = 5 gives
                    // 0, integer NULL = NULL gives 1.
                    EXPECT_EQ(WithNull.Bytes, I16(NullRule(Code, true, R == TypeNone)));
                } else {
                    EXPECT_TRUE(WithNull.IsNull);
                    EXPECT_EQ(WithNull.Bytes, TBytes(std::size_t(Size), 0));
                }
            }
    // Guards against a run in which no pair had a rule and the checks above were skipped.
    EXPECT_GT(Written, 0);
}

// The cases the Part lists, as they stand.
TEST(OperatorMatrixTest, CasesOfThePart) {
    InstalledEngine Installed;
    // Runs a comparison or logical operator into a two-byte result and returns it as a number;
    // such a result is expected to be 0 or 1, not NULL.
    const auto Bool = [](std::uint8_t Code, const TExpToken& L, const TExpToken& R) {
        const TOutcome Out = RunBinary(Code, L, R, 2);
        EXPECT_FALSE(Out.IsNull);
        return GetLittleEndian<std::int16_t>(Out.Bytes.data());
    };
    const TNode Null = NullLiteral(), Five = Operand(TypeInteger, I32(5));
    EXPECT_EQ(Bool(3, *Null, *Null), 1);
    EXPECT_EQ(Bool(4, *Null, *Null), 0);
    EXPECT_EQ(Bool(4, *Null, *Five), 1);
    EXPECT_EQ(Bool(7, *Null, *Null), 1);
    EXPECT_EQ(Bool(5, *Null, *Null), 0);
    EXPECT_EQ(Bool(6, *Null, *Five), 0);
    // A NULL string whose bytes hold an empty text sorts first.
    const TNode NullText = Operand(TypeString, Text(""), true), A = Operand(TypeString, Text("a"));
    // The ordering reads the empty bytes and finds "" < "a", while = in the next check sees the
    // flag and gives 0.
    EXPECT_EQ(Bool(6, *NullText, *A), 1);
    EXPECT_EQ(Bool(3, *NullText, *A), 0);
    const TNode Abc = Operand(TypeString, Text("abc")), ABC = Operand(TypeString, Text("ABC")),
                Abd = Operand(TypeString, Text("abd"));
    // Case counts for equality and "abc" sorts before "abd" under all three locales. The same
    // result node serves both evaluations, which works because each one overwrites it.
    for (std::uint32_t Locale : {0u, 1060u, 2057u}) {
        TNode Result = ResultNode(2);
        EvaluateBinaryOperator(3, *Abc, *ABC, *Result, Locale);
        EXPECT_EQ(ReadSmallIntValue(*Result), 0) << Locale;
        EvaluateBinaryOperator(6, *Abc, *Abd, *Result, Locale);
        EXPECT_EQ(ReadSmallIntValue(*Result), 1) << Locale;
    }
    // Both hold the same two bytes, but they read as 65535 for a word and -1 for a smallint, so
    // comparing raw bytes would give the wrong answer.
    const TNode Word = Operand(TypeWord, I16(-1)), Small = Operand(TypeSmallInt, I16(-1));
    EXPECT_EQ(Bool(3, *Word, *Small), 0);
    const TNode One = Operand(TypeInteger, I32(1)), Two = Operand(TypeInteger, I32(2)),
                Zero = Operand(TypeInteger, I32(0)), True = Operand(TypeBoolean, I16(1)),
                False = Operand(TypeBoolean, I16(0));
    // An integer is compared with a boolean by whether it is zero, so 2 equals TRUE just as 1
    // does.
    EXPECT_EQ(Bool(3, *One, *True), 1);
    EXPECT_EQ(Bool(3, *Two, *True), 1);
    EXPECT_EQ(Bool(4, *Zero, *False), 0);
    // A boolean of -1 is stored as 1.
    const TNode MinusOne = Operand(TypeBoolean, I16(-1));
    EXPECT_EQ(Bool(10, *MinusOne, *MinusOne), 1);
    EXPECT_EQ(Bool(3, *MinusOne, *True), 1);

    const TNode Seven = Operand(TypeInteger, I32(7)), MinusSeven = Operand(TypeInteger, I32(-7));
    // Dividing two integers gives a float, so 7 / 2 is 3.5 and not 3.
    EXPECT_EQ(RunBinary(20, *Seven, *Two, 8).Bytes, F64(3.5));
    EXPECT_EQ(RunBinary(72, *Seven, *Two, 4).Bytes, I32(1));
    EXPECT_EQ(RunBinary(72, *MinusSeven, *Two, 4).Bytes, I32(-1));
    // A zero divisor sets IsNull and stops there. MOD of integers would need 4 bytes, yet the 8
    // given here stay as they are, which shows that the size is not touched either.
    for (std::uint8_t Code : {20, 72}) {
        const TOutcome Out = RunBinary(Code, *Seven, *Zero, 8);
        EXPECT_TRUE(Out.IsNull) << int(Code);
        EXPECT_EQ(Out.Bytes, TBytes(8, Sentinel)) << "the value is left as it was";
    }
    const TNode Max = Operand(TypeInteger, I32(INT32_MAX));
    EXPECT_EQ(RunBinary(17, *Max, *One, 4).Bytes, I32(INT32_MIN));
    const TNode Price = Operand(TypeBCD, Bcd(12500, 2), false, 2), Three = Operand(TypeInteger, I32(3));
    EXPECT_EQ(RunBinary(19, *Price, *Three, 34).Bytes, Bcd(37500, 2));
    const TNode Ten = Operand(TypeBCD, Bcd(100000, 2), false, 2), ThreeBcd = Operand(TypeBCD, Bcd(30000, 2), false, 2);
    EXPECT_EQ(RunBinary(20, *Ten, *ThreeBcd, 34).Bytes, Bcd(33333, 2));
    const TNode Ab = Operand(TypeString, Text("ab")), NullString = Operand(TypeString, Text(""), true);
    // A NULL text joins as its bytes, here empty, so the result is "ab" and not NULL; the size of
    // 3 counts the terminating zero.
    const TOutcome Joined = RunBinary(17, *Ab, *NullString, 3);
    EXPECT_FALSE(Joined.IsNull);
    EXPECT_EQ(Joined.Bytes, Text("ab"));
    EXPECT_TRUE(RunBinary(17, *Five, *Null, 4).IsNull);
    const TNode Day1 = Operand(TypeDate, I32(737000)), Day2 = Operand(TypeDate, I32(737010));
    EXPECT_EQ(RunBinary(18, *Day2, *Day1, 4).Bytes, I32(10));
    EXPECT_EQ(RunBinary(17, *Day1, *One, 4).Bytes, I32(737001));
    const TNode Stamp1 = Operand(TypeTimestamp, F64(5000.0)), Stamp2 = Operand(TypeTimestamp, F64(12500.0));
    EXPECT_EQ(RunBinary(18, *Stamp2, *Stamp1, 8).Bytes, F64(7500.0));
}

// ---- Cross-check with the verifier ----

const char* OperatorText(std::uint8_t Code) {
    switch (Code) {
    case 3: return "=";
    case 4: return "<>";
    case 5: return ">";
    case 6: return "<";
    case 7: return ">=";
    case 8: return "<=";
    case 10: return "AND";
    case 11: return "OR";
    case 17: return "+";
    case 18: return "-";
    case 19: return "*";
    case 20: return "/";
    default: return "MOD";
    }
}

// A value of the node's type within its verified size.
void GiveValue(TExpToken& Node) {
    if (Node.DataType == TypeNone) return;
    const TNode Source = Representative(Node.DataType, true);
    const std::int32_t Size = std::min(Node.ValueSize(), Source->ValueSize());
    // Clears first, so that the bytes beyond a shorter representative value are zero and not
    // leftovers.
    if (Node.ValueSize() > 0) std::memset(Node.Value(), 0, std::size_t(Node.ValueSize()));
    if (Size > 0) std::memcpy(Node.Value(), Source->Value(), std::size_t(Size));
    // A text cut to the node's size may have lost its terminating zero, so the last byte is forced
    // to 0. This needs a ValueSize of at least 1.
    if (Node.DataType == TypeString || Node.DataType == TypeBLOB) Node.Value()[Node.ValueSize() - 1] = 0;
}

TEST(OperatorVerifierCrossCheckTest, AdmittedPairsWriteTheVerifiedForm) {
    InstalledEngine Installed;
    korvex::testing::StartEngineWithFunctions(Installed.engine(), {});
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    korvex::testing::TFakeColumnSource Source;
    std::vector<std::string> Names;
    // Operands are taken by field name so that their types come from the column source; "NULL" is
    // added as the literal.
    for (const TFieldDescriptor& Field : Source.Fields()) Names.push_back(Field.FieldName());
    Names.push_back("NULL");

    // Admitted by the verifier, but without a rule here.
    std::set<std::string> NoRule;
    int Checked = 0;
    for (std::uint8_t Code : MatrixCodes)
        for (const std::string& LeftName : Names)
            for (const std::string& RightName : Names) {
                const std::string Text = LeftName + " " + OperatorText(Code) + " " + RightName;
                TExpTreePtr Tree;
                try {
                    // Rejection by the verifier is the normal outcome for many combinations, so
                    // the exception means skip and not failure.
                    Tree = korvex::testing::VerifyFilterText(Parser, Verifier, Source, Text);
                } catch (const EREZEZOEngineError&) {
                    continue;  // not admitted
                }
                // A non-boolean operator standing alone is wrapped as "= TRUE".
                TExpToken* Node = Tree.get();
                // For "Qty + Qty" the root would be the added comparison, and the operator under
                // test is its left child.
                if (Node->Code != Code) Node = Node->Left;
                ASSERT_EQ(Node->Code, Code) << Text;
                GiveValue(*Node->Left);
                GiveValue(*Node->Right);
                const std::uint8_t Type = Node->DataType;
                const std::int32_t Size = Node->ValueSize();
                // Taken over the whole capacity just before evaluation, so any write can be seen.
                const std::vector<std::uint8_t> Before(Node->Value(), Node->Value() + Node->ValueCapacity());
                EvaluateBinaryOperator(Code, *Node->Left, *Node->Right, *Node, 0);
                // Used only for pairs without a rule. Where a rule exists, the result may happen
                // to equal the earlier bytes, so an unchanged node proves nothing there.
                const bool Written = Node->IsNull || Node->ValueSize() != Size ||
                                     Before != std::vector<std::uint8_t>(Node->Value(), Node->Value() + Node->ValueCapacity());
                if (BinaryOperatorRule(Code, Node->Left->DataType, Node->Right->DataType) == TBinaryRule::None) {
                    EXPECT_FALSE(Written) << Text;
                    // Keyed by type names and not field names, so several columns of one type give
                    // a single entry.
                    NoRule.insert(std::string(OperatorText(Code)) + " " +
                                  (Node->Left->DataType ? std::string(DataTypeName(Node->Left->DataType)) : "NULL") +
                                  " " +
                                  (Node->Right->DataType ? std::string(DataTypeName(Node->Right->DataType)) : "NULL"));
                    continue;
                }
                ++Checked;
                // Later stages rely on what the verifier decided, so evaluation must keep both the
                // type and the size.
                EXPECT_EQ(Node->DataType, Type) << Text;
                EXPECT_EQ(Node->ValueSize(), Size) << Text;
            }
    EXPECT_GT(Checked, 0);
    // + of a text and the NULL literal; the orderings of bytes and varbytes,
    // whose right operand the verifier leaves unchecked; AND and OR of the
    // NULL literal with a right operand that is no condition.
    std::set<std::string> Expected = {"+ BLOB NULL", "+ NULL BLOB", "+ NULL String", "+ String NULL"};
    // Four operators, two binary types on the left and fourteen on the right make 112 entries.
    for (std::string_view Op : {"<", "<=", ">", ">="})
        for (std::string_view Binary : {"Bytes", "VarBytes"})
            for (std::string_view Right : {"BCD", "BLOB", "Boolean", "Bytes", "Date", "Float", "Integer", "LargeInt",
                                           "SmallInt", "String", "Time", "Timestamp", "VarBytes", "Word"})
                Expected.insert(std::string(Op) + " " + std::string(Binary) + " " + std::string(Right));
    // Eighteen more entries. Boolean is not listed because it has a rule; the four integer types
    // have none, so the comparison below would fail if such a pair came out of the verifier.
    for (std::string_view Op : {"AND", "OR"})
        for (std::string_view Right :
             {"BCD", "BLOB", "Bytes", "Date", "Float", "String", "Time", "Timestamp", "VarBytes"})
            Expected.insert(std::string(Op) + " NULL " + std::string(Right));
    // Compared as whole sets, so the test fails both when the verifier admits a new pair without a
    // rule and when a listed pair gains one or is no longer admitted.
    EXPECT_EQ(NoRule, Expected);
}

// ---- Arithmetic edges ----

std::string FloatErrorOf(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const EFloatingPointError& Error) {
        return Error.what();
    }
    return "no error";
}

// Integer results keep their low bits: 65536 * 65536 is 2^32 and leaves 0, and 2^32 + 1 days added
// to 737000 give 737001. The smallest integer MOD -1 must give 0; computed directly it is
// undefined in C++ and stops the program on some processors.
TEST(OperatorArithmeticEdgesTest, IntegersWrapAndNeverTrap) {
    InstalledEngine Installed;
    const std::int64_t Int64Min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t Int64Max = std::numeric_limits<std::int64_t>::max();
    // Holds its operands in unique pointers and so cannot be copied, which is why the cases sit in
    // a plain array and not in a vector filled from a braced list.
    struct TCase {
        std::string_view Name;
        std::uint8_t Code;
        TNode Left, Right;
        bool IsNull;
        // Also sets the result size for the run; for a NULL outcome it holds marker bytes, as the
        // value must stay untouched.
        TBytes Result;
    };
    // The BCD quotients show ties going to the even neighbour at four decimals: 0.0001 / 2 is half
    // a unit and becomes 0, while 0.0003 / 2 is one and a half units and becomes 2. A negative
    // value mirrors this, -0.0003 / 2 giving -2. When BCD meets a float the result is a float, and
    // a divisor of -0.0 counts as zero.
    TCase Cases[] = {
        {"int32 max + 1", 17, Operand(TypeInteger, I32(INT32_MAX)), Operand(TypeInteger, I32(1)), false, I32(INT32_MIN)},
        {"int32 min - 1", 18, Operand(TypeInteger, I32(INT32_MIN)), Operand(TypeSmallInt, I16(1)), false, I32(INT32_MAX)},
        {"int32 product wraps", 19, Operand(TypeInteger, I32(65536)), Operand(TypeInteger, I32(65536)), false, I32(0)},
        {"int64 max + 1", 17, Operand(TypeLargeInt, I64(Int64Max)), Operand(TypeLargeInt, I64(1)), false, I64(Int64Min)},
        {"int64 min * -1", 19, Operand(TypeLargeInt, I64(Int64Min)), Operand(TypeInteger, I32(-1)), false, I64(Int64Min)},
        {"int32 min MOD -1", 72, Operand(TypeInteger, I32(INT32_MIN)), Operand(TypeInteger, I32(-1)), false, I32(0)},
        {"int64 min MOD -1", 72, Operand(TypeLargeInt, I64(Int64Min)), Operand(TypeLargeInt, I64(-1)), false, I64(0)},
        {"-7 MOD 2", 72, Operand(TypeInteger, I32(-7)), Operand(TypeInteger, I32(2)), false, I32(-1)},
        {"7 MOD -2", 72, Operand(TypeInteger, I32(7)), Operand(TypeSmallInt, I16(-2)), false, I32(1)},
        {"word 65535 + smallint 1", 17, Operand(TypeWord, I16(-1)), Operand(TypeSmallInt, I16(1)), false, I32(65536)},
        {"7 / 0", 20, Operand(TypeInteger, I32(7)), Operand(TypeInteger, I32(0)), true, TBytes(8, Sentinel)},
        {"7 MOD 0", 72, Operand(TypeInteger, I32(7)), Operand(TypeInteger, I32(0)), true, TBytes(4, Sentinel)},
        {"largeint MOD 0", 72, Operand(TypeLargeInt, I64(7)), Operand(TypeInteger, I32(0)), true, TBytes(8, Sentinel)},
        {"date + largeint 2^32 + 1", 17, Operand(TypeDate, I32(737000)), Operand(TypeLargeInt, I64(4294967297LL)), false,
         I32(737001)},
        {"largeint 2^32 + 1 + date", 17, Operand(TypeLargeInt, I64(4294967297LL)), Operand(TypeDate, I32(737000)), false,
         I32(737001)},
        {"time - time below midnight", 18, Operand(TypeTime, I32(1000)), Operand(TypeTime, I32(5000)), false, I32(-4000)},
        {"date wraps in 32 bits", 17, Operand(TypeDate, I32(INT32_MAX)), Operand(TypeInteger, I32(1)), false,
         I32(INT32_MIN)},
        // BCD, exactly in 128 bits and rounded once, ties to even.
        {"1.25 * 3", 19, Operand(TypeBCD, Bcd(12500, 2), false, 2), Operand(TypeInteger, I32(3)), false, Bcd(37500, 2)},
        {"10.00 / 3.00", 20, Operand(TypeBCD, Bcd(100000, 2), false, 2), Operand(TypeBCD, Bcd(30000, 2), false, 2), false,
         Bcd(33333, 2)},
        {"0.0001 / 2", 20, Operand(TypeBCD, Bcd(1, 4), false, 4), Operand(TypeInteger, I32(2)), false, Bcd(0, 4)},
        {"0.0003 / 2", 20, Operand(TypeBCD, Bcd(3, 4), false, 4), Operand(TypeInteger, I32(2)), false, Bcd(2, 4)},
        {"-0.0003 / 2", 20, Operand(TypeBCD, Bcd(-3, 4), false, 4), Operand(TypeInteger, I32(2)), false, Bcd(-2, 4)},
        {"1 / 0.0003", 20, Operand(TypeInteger, I32(1)), Operand(TypeBCD, Bcd(3, 4), false, 4), false,
         Bcd(33333333, 4)},
        {"900,000,000,000 * 100", 19, Operand(TypeBCD, Bcd(9000000000000000LL, 0)), Operand(TypeInteger, I32(100)),
         false, Bcd(900000000000000000LL, 0)},
        {"BCD 1.5 * BCD 1.5", 19, Operand(TypeBCD, Bcd(15000, 4), false, 4), Operand(TypeBCD, Bcd(15000, 2), false, 2),
         false, Bcd(22500, 4)},
        {"BCD / BCD 0", 20, Operand(TypeBCD, Bcd(15000, 2), false, 2), Operand(TypeBCD, Bcd(0, 2), false, 2), true,
         TBytes(34, Sentinel)},
        {"BCD 1.5 - float 0.25", 18, Operand(TypeBCD, Bcd(15000, 2), false, 2), Operand(TypeFloat, F64(0.25)), false,
         F64(1.25)},
        {"float 0.25 - BCD 1.5", 18, Operand(TypeFloat, F64(0.25)), Operand(TypeBCD, Bcd(15000, 2), false, 2), false,
         F64(-1.25)},
        {"float 3 / BCD 1.5", 20, Operand(TypeFloat, F64(3.0)), Operand(TypeBCD, Bcd(15000, 2), false, 2), false,
         F64(2.0)},
        {"BCD 3 / float 1.5", 20, Operand(TypeBCD, Bcd(30000, 2), false, 2), Operand(TypeFloat, F64(1.5)), false,
         F64(2.0)},
        {"BCD / float 0", 20, Operand(TypeBCD, Bcd(30000, 2), false, 2), Operand(TypeFloat, F64(0.0)), true,
         TBytes(8, Sentinel)},
        {"1.0 / 0.0", 20, Operand(TypeFloat, F64(1.0)), Operand(TypeFloat, F64(0.0)), true, TBytes(8, Sentinel)},
        {"1.0 / -0.0", 20, Operand(TypeFloat, F64(1.0)), Operand(TypeFloat, F64(-0.0)), true, TBytes(8, Sentinel)},
    };
    for (TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TOutcome Out = RunBinary(C.Code, *C.Left, *C.Right, std::int32_t(C.Result.size()));
        EXPECT_EQ(Out.IsNull, C.IsNull);
        EXPECT_EQ(Out.Bytes, C.Result);
    }
    // The quotient of 10.00 / 3.00 is the currency 33,333, stored at scale 2.
    TNode Quotient = ResultNode(34);
    // Index 18 is the case "10.00 / 3.00"; adding or removing a case before it shifts the index.
    EvaluateBinaryOperator(20, *Cases[18].Left, *Cases[18].Right, *Quotient, 0);
    // Reading the bytes back gives 3.33, not 3.3333, because scale 2 keeps two decimals.
    EXPECT_EQ(ReadCurrencyValue(*Quotient), 33300);

    // Starts from a result of size 0 to show that a comparison sets the size to 2 itself.
    const auto Compare = [](std::uint8_t Code, const TExpToken& L, const TExpToken& R) {
        TNode Result = ResultNode(0);
        EvaluateBinaryOperator(Code, L, R, *Result, 0);
        EXPECT_EQ(Result->ValueSize(), 2);
        return ReadSmallIntValue(*Result);
    };
    // 9 x 10^22 does not wrap.
    EXPECT_EQ(Compare(5, *Operand(TypeLargeInt, I64(9000000000000000000LL)), *Operand(TypeBCD, Bcd(10000, 2))), 1);
    EXPECT_EQ(Compare(6, *Operand(TypeBCD, Bcd(10000, 2)), *Operand(TypeLargeInt, I64(-9000000000000000000LL))), 0);
    EXPECT_EQ(Compare(3, *Operand(TypeBCD, Bcd(15000, 2)), *Operand(TypeFloat, F64(1.5))), 1);
    EXPECT_EQ(Compare(3, *Operand(TypeFloat, F64(1.5)), *Operand(TypeBCD, Bcd(15000, 2))), 1);
    // 2^53 + 1 against 2^53 in extended precision.
    EXPECT_EQ(Compare(3, *Operand(TypeLargeInt, I64(9007199254740993LL)), *Operand(TypeFloat, F64(9007199254740992.0))),
              0);
    // The date is scaled to the timestamp's unit first: day 2 becomes 2 * MSecsPerDay, which is 1
    // more than the timestamp.
    EXPECT_EQ(Compare(5, *Operand(TypeDate, I32(2)), *Operand(TypeTimestamp, F64(2.0 * MSecsPerDay - 1))), 1);
}

TEST(OperatorArithmeticEdgesTest, TrappedFloatAndCurrencyErrors) {
    InstalledEngine Installed;
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const std::string Overflow = "Floating point overflow", Invalid = "Invalid floating point operation";
    // Takes the operands by value, so they live until the call has ended. The result has 34 bytes,
    // the largest fixed size used here, whatever form the operator writes.
    const auto Binary = [](std::uint8_t Code, TNode L, TNode R) {
        return FloatErrorOf([&] {
            TNode Result = ResultNode(34);
            EvaluateBinaryOperator(Code, *L, *R, *Result, 0);
        });
    };
    EXPECT_EQ(Binary(19, Operand(TypeFloat, F64(1e308)), Operand(TypeInteger, I32(10))), Overflow);
    // This pair has no rule, so the sum is not formed and cannot overflow; the subtraction below
    // does the same sum through a negative operand and overflows.
    EXPECT_EQ(Binary(17, Operand(TypeTimestamp, F64(1.7e308)), Operand(TypeTimestamp, F64(1.7e308))), "no error")
        << "timestamps only subtract";
    EXPECT_EQ(Binary(18, Operand(TypeTimestamp, F64(1.7e308)), Operand(TypeTimestamp, F64(-1.7e308))), Overflow);
    EXPECT_EQ(Binary(17, Operand(TypeFloat, F64(INFINITY)), Operand(TypeFloat, F64(-INFINITY))), Invalid);
    // Comparing with NaN raises the error too, where plain C++ would quietly return false.
    for (std::uint8_t Code : {3, 6, 17})
        EXPECT_EQ(Binary(Code, Operand(TypeFloat, F64(NaN)), Operand(TypeFloat, F64(1.0))), Invalid) << int(Code);
    EXPECT_EQ(Binary(3, Operand(TypeInteger, I32(1)), Operand(TypeFloat, F64(NaN))), Invalid);
    EXPECT_EQ(Binary(5, Operand(TypeBCD, Bcd(1, 2)), Operand(TypeFloat, F64(NaN))), Invalid);
    EXPECT_EQ(Binary(3, Operand(TypeTimestamp, F64(NaN)), Operand(TypeDate, I32(1))), Invalid);
    // 900,000,000,000 * 10,000 is 9 x 10^19 ten-thousandths, above the 64-bit limit of about 9.22
    // x 10^18. Currency overflow is reported, whereas integers wrap.
    EXPECT_EQ(Binary(19, Operand(TypeBCD, Bcd(9000000000000000LL, 0)), Operand(TypeInteger, I32(10000))), Overflow);
    EXPECT_EQ(Binary(17, Operand(TypeBCD, Bcd(INT64_MAX, 4), false, 4), Operand(TypeBCD, Bcd(1, 4), false, 4)),
              Overflow);
    // 10^15 divided by 0.0001 is 10^19, or 10^23 ten-thousandths.
    EXPECT_EQ(Binary(20, Operand(TypeLargeInt, I64(1000000000000000LL)), Operand(TypeBCD, Bcd(1, 4), false, 4)),
              Overflow);
    // A NULL operand is not read: no error.
    EXPECT_EQ(Binary(17, Operand(TypeFloat, F64(NaN), true), Operand(TypeFloat, F64(1.0))), "no error");
    // The smallest 64-bit currency has no positive counterpart, so unary minus reports overflow
    // here, while the same step on a largeint wraps back to itself.
    EXPECT_EQ(FloatErrorOf([] {
                  TNode Result = ResultNode(34);
                  EvaluateUnaryOperator(15, *Operand(TypeBCD, Bcd(INT64_MIN, 4), false, 4), *Result);
              }),
              Overflow);
}

TEST(OperatorUnaryTest, NotMinusAndPlus) {
    InstalledEngine Installed;
    // Runs one unary operator on a fresh result. Written is fixed at false because these checks
    // look at the bytes and the flag instead.
    const auto Unary = [](std::uint8_t Code, TNode Operand, std::int32_t Size) {
        TNode Result = ResultNode(Size);
        EvaluateUnaryOperator(Code, *Operand, *Result);
        TOutcome Out{false, Result->IsNull, Result->ValueSize(),
                     TBytes(Result->Value(), Result->Value() + Result->ValueSize())};
        return Out;
    };
    EXPECT_EQ(Unary(9, Operand(TypeBoolean, I16(0)), 2).Bytes, I16(1));
    // Any value but 0 counts as true, so NOT of -1 is 0.
    EXPECT_EQ(Unary(9, Operand(TypeBoolean, I16(-1)), 2).Bytes, I16(0));
    EXPECT_EQ(Unary(9, Operand(TypeBoolean, I16(0), true), 2).Bytes, I16(1)) << "IsNull is not consulted";
    EXPECT_EQ(Unary(15, Operand(TypeInteger, I32(INT32_MIN)), 4).Bytes, I32(INT32_MIN));
    EXPECT_EQ(Unary(15, Operand(TypeSmallInt, I16(-32768)), 2).Bytes, I16(-32768));
    // The word result 65535 has the same two bytes as the smallint -1.
    EXPECT_EQ(Unary(15, Operand(TypeWord, I16(1)), 2).Bytes, I16(-1));
    EXPECT_EQ(Unary(15, Operand(TypeLargeInt, I64(INT64_MIN)), 8).Bytes, I64(INT64_MIN));
    EXPECT_EQ(Unary(15, Operand(TypeDate, I32(5)), 4).Bytes, I32(-5));
    EXPECT_EQ(Unary(15, Operand(TypeTimestamp, F64(5.5)), 8).Bytes, F64(-5.5));
    EXPECT_EQ(Unary(15, Operand(TypeBCD, Bcd(12500, 2), false, 2), 34).Bytes, Bcd(-12500, 2));
    const TOutcome Null = Unary(15, Operand(TypeInteger, I32(5), true), 4);
    EXPECT_TRUE(Null.IsNull);
    // A NULL operand sets the flag and leaves the old bytes, unlike binary arithmetic, which
    // clears them to zero.
    EXPECT_EQ(Null.Bytes, TBytes(4, Sentinel));
    // Minus has no rule for texts, so the result stays untouched.
    EXPECT_EQ(Unary(15, Operand(TypeString, Text("ab")), 3).Bytes, TBytes(3, Sentinel));
    EXPECT_EQ(Unary(16, Operand(TypeFloat, F64(-2.5)), 8).Bytes, F64(-2.5));
    // A damaged BCD reads 0 and is re-made at the operand's scale.
    TBytes Damaged = Bcd(15000, 2);
    // The half-bytes A and B are not decimal digits, which makes the BCD value unreadable.
    Damaged[2 + 15] = 0xAB;
    // The node says scale 3 while its bytes were made at scale 2, so the expected result shows
    // that the node's scale is used.
    EXPECT_EQ(Unary(16, Operand(TypeBCD, Damaged, false, 3), 34).Bytes, Bcd(0, 3));
    EXPECT_EQ(Unary(16, Operand(TypeString, Text("abc")), 4).Bytes, Text("abc"));
    EXPECT_TRUE(Unary(16, Operand(TypeString, Text("abc"), true), 4).IsNull);
}

// ---- Partial compare ----

TEST(OperatorPartialCompareTest, LeadingCharactersAndCase) {
    InstalledEngine Installed;
    // Returns 0 or 1 for a written result and -1 when nothing was written.
    const auto Partial = [](std::uint8_t Code, std::uint16_t Length, bool IgnoreCase, const TExpToken& L,
                            const TExpToken& R, std::uint32_t Locale) -> int {
        TNode Result = ResultNode(2);
        EvaluatePartialCompare(Code, Length, IgnoreCase, L, R, *Result, Locale);
        // Checking the first byte is enough, since a boolean result puts 0 or 1 there.
        if (Result->Value()[0] == Sentinel && !Result->IsNull) return -1;  // nothing written
        EXPECT_FALSE(Result->IsNull);
        return ReadSmallIntValue(*Result);
    };
    const TNode Smith = Operand(TypeString, Text("Smith")), Sm = Operand(TypeString, Text("Sm")),
                SMITH = Operand(TypeString, Text("SMITH")), LowerSm = Operand(TypeBLOB, Text("sm"));
    for (std::uint32_t Locale : {0u, 1060u}) {
        SCOPED_TRACE(Locale);
        // A length of 2 compares the first two characters, so "Smith" matches "Sm"; a length of 0,
        // two checks further on, compares the whole texts and they differ.
        EXPECT_EQ(Partial(3, 2, false, *Smith, *Sm, Locale), 1);
        EXPECT_EQ(Partial(4, 2, false, *Smith, *Sm, Locale), 0);
        EXPECT_EQ(Partial(3, 0, false, *Smith, *Sm, Locale), 0);
        EXPECT_EQ(Partial(3, 2, false, *SMITH, *LowerSm, Locale), 0);
        EXPECT_EQ(Partial(3, 2, true, *SMITH, *LowerSm, Locale), 1);
    }
    // Windows-1250: č is 0xE8, é is 0xE9.
    const TNode Caj = Operand(TypeString, Text("\xE8" "aj")), PlainCaj = Operand(TypeString, Text("caj")),
                EAcute = Operand(TypeString, Text("\xE9")), E = Operand(TypeString, Text("e"));
    // Under this locale č and c are different letters, while é and e in the next check count as
    // equal even though case is not ignored.
    EXPECT_EQ(Partial(3, 0, false, *Caj, *PlainCaj, 1060), 0);
    EXPECT_EQ(Partial(3, 0, false, *EAcute, *E, 1060), 1);
    // NULLs follow step 2.
    const TNode NullText = Operand(TypeString, Text("Sm"), true), Null = NullLiteral();
    // Both operands hold the bytes "Sm", so the 0 can only come from the NULL flag.
    EXPECT_EQ(Partial(3, 2, false, *NullText, *Sm, 0), 0);
    EXPECT_EQ(Partial(4, 2, false, *NullText, *Sm, 0), 1);
    EXPECT_EQ(Partial(3, 2, false, *NullText, *NullText, 0), 1);
    EXPECT_EQ(Partial(3, 2, false, *Smith, *Null, 0), 0);
    EXPECT_EQ(Partial(4, 0, false, *Null, *Smith, 0), 1);
    // Nothing for other pairs and codes.
    const TNode Five = Operand(TypeInteger, I32(5));
    EXPECT_EQ(Partial(3, 0, false, *Five, *Five, 0), -1);
    EXPECT_EQ(Partial(3, 0, false, *Smith, *Five, 0), -1);
    // Partial comparison knows = and <> only; an ordering code writes nothing even for two texts.
    EXPECT_EQ(Partial(5, 2, false, *Smith, *Sm, 0), -1);
    EXPECT_EQ(Partial(17, 2, false, *Smith, *Sm, 0), -1);
}

// ---- Hostile nodes ----

TEST(OperatorHostileNodeTest, FixedOperandWithoutItsBytesRaisesTheInternalError) {
    InstalledEngine Installed;
    // Three ways for a fixed-size operand to lack its bytes: a buffer with ValueSize 0, a buffer
    // that has been released, and a BCD value of 20 bytes where 34 are needed.
    TNode Fresh(new TExpToken);  // a buffer, ValueSize 0
    Fresh->Text = "Qty";
    Fresh->DataType = TypeInteger;
    TNode Freed(new TExpToken);
    Freed->Text = "Qty";
    Freed->DataType = TypeInteger;
    Freed->SetValueSize(4);
    Freed->SetValueSize(0);
    // Checks the premise of the case: shrinking from 4 to 0 must really leave a null buffer.
    ASSERT_EQ(Freed->Value(), nullptr);
    TNode Short = Operand(TypeBCD, TBytes(20, 0));
    // The error message quotes the node's text, so all three nodes need the same name.
    Short->Text = "Qty";
    const TNode One = Operand(TypeInteger, I32(1));
    for (const TExpToken* Bad : {Fresh.get(), Freed.get(), Short.get()}) {
        // Each side is read separately, so the bad node is tried on the left and on the right.
        for (bool BadLeft : {true, false}) {
            TNode Result = ResultNode(4);
            const EREZEZOEngineError Error = CatchEngineError([&] {
                EvaluateBinaryOperator(17, BadLeft ? *Bad : *One, BadLeft ? *One : *Bad, *Result, 0);
            });
            EXPECT_EQ(Error.ErrorCode, REZEZO_SQLPARSE);
            EXPECT_EQ(Error.ErrorMessage, "Internal error: Expression node \"Qty\" specified illegally");
            EXPECT_EQ(Error.ErrorLine, 0);
            EXPECT_EQ(Error.ErrorColumn, 0);
        }
        TNode Result = ResultNode(4);
        EXPECT_EQ(CatchEngineError([&] { EvaluateUnaryOperator(15, *Bad, *Result); }).ErrorCode, REZEZO_SQLPARSE);
    }
}

TEST(OperatorHostileNodeTest, TextsAndBytesStayInsideTheirBuffers) {
    InstalledEngine Installed;
    // 5,000 bytes without a zero read as 4,999 characters.
    TNode Long = Operand(TypeString, TBytes(5000, 'a'));
    EXPECT_EQ(Long->ValueCapacity(), 5000);
    EXPECT_EQ(ReadTextValue(*Long).size(), 4999u);
    TNode Joined = ResultNode(6000);
    EvaluateBinaryOperator(17, *Long, *Operand(TypeString, Text("b")), *Joined, 0);
    EXPECT_EQ(std::string(ReadTextValue(*Joined)), std::string(4999, 'a') + "b");
    // Concatenation writes no more than the result's ValueSize.
    TNode Cut = ResultNode(4);
    EvaluateBinaryOperator(17, *Operand(TypeString, Text("abc")), *Operand(TypeString, Text("def")), *Cut, 0);
    // Three characters and the zero fill the 4 bytes; the fifth must still hold the marker.
    // Reading it needs a capacity above ValueSize.
    EXPECT_EQ(TBytes(Cut->Value(), Cut->Value() + 5), (TBytes{'a', 'b', 'c', 0, Sentinel}));

    // Bytes: 70,000 against 8, in both orders; the right operand's bytes
    // beyond its ValueSize count as zero whatever its buffer holds.
    TBytes LongBytes(70000, 0);
    LongBytes[0] = 7;
    TNode Big = Operand(TypeBytes, LongBytes), Small = Operand(TypeVarBytes, TBytes{7, 0, 0, 0, 0, 0, 0, 0});
    // Puts non-zero bytes behind the value, so that a comparison reading the buffer instead of the
    // 8 valid bytes would find a difference. It needs a capacity of at least 8.
    std::memset(Small->Value() + 8, 0xFF, std::size_t(Small->ValueCapacity() - 8));
    const auto Equal = [](const TExpToken& L, const TExpToken& R) {
        TNode Result = ResultNode(2);
        EvaluateBinaryOperator(3, L, R, *Result, 0);
        return ReadSmallIntValue(*Result);
    };
    EXPECT_EQ(Equal(*Big, *Small), 1);
    EXPECT_EQ(Equal(*Small, *Big), 1);
    Big->Value()[69999] = 1;
    // With the long value on the left, all 70,000 bytes are compared and the last one differs from
    // the assumed zero.
    EXPECT_EQ(Equal(*Big, *Small), 0);
    // The comparison runs over the left operand's length, so swapping the operands can change the
    // answer: here just 8 bytes are looked at.
    EXPECT_EQ(Equal(*Small, *Big), 1) << "over the left operand's ValueSize";
    // A freed buffer counts as no bytes.
    TNode NoBuffer(new TExpToken);
    NoBuffer->DataType = TypeBytes;
    NoBuffer->SetValueSize(8);
    NoBuffer->SetValueSize(0);
    // A left operand of length 0 leaves nothing to compare, so it equals anything; the other way
    // round, the leading 7 meets an assumed zero and the two differ.
    EXPECT_EQ(Equal(*NoBuffer, *Small), 1);
    EXPECT_EQ(Equal(*Small, *NoBuffer), 0);
}

}  // namespace
}  // namespace exp_operators_test
}  // namespace rezezo
