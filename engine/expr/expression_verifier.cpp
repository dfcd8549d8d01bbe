/*
 * Binds and types an expression tree in place, bottom up. VerifyToken sets a node's parent and
 * passes it to the method for its kind, which verifies the operands first, converts text constants
 * that meet a date or time value, checks the operand types against the tables below and then sets
 * the node's type, subtype, size and scale. Columns are bound through the callback, so it must be
 * set before Verify if they are to be bound. With wrapping on, a bare boolean or integer used as a
 * condition becomes x = TRUE. A mismatch is raised with its source position.
 */
#include "engine/expr/expression_verifier.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/data_engine.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/little_endian.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/short_string.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_values.h"

namespace rezezo {

namespace Code = ExpOperatorCode;

namespace {

// Short names for the type codes, so that the rows of the tables below fit on a line or two.
constexpr std::uint8_t T_S = TypeString, T_D = TypeDate, T_B = TypeBLOB, T_L = TypeBoolean,
                       T_SI = TypeSmallInt, T_I = TypeInteger, T_F = TypeFloat, T_BCD = TypeBCD,
                       T_BY = TypeBytes, T_T = TypeTime, T_TS = TypeTimestamp, T_W = TypeWord,
                       T_VB = TypeVarBytes, T_LI = TypeLargeInt;
constexpr std::uint8_t S_0 = SubTypeNone, S_M = SubTypeCurrency, S_ME = SubTypeMemo,
                       S_G = SubTypeGraphic, S_A = SubTypeAutoInc, S_FX = SubTypeFixedChar,
                       S_GU = SubTypeGUID;

// A set holds a list of types and a list of subtypes. The lists are not tied to each other: Blob
// has one type and three subtypes, Number has six types and three subtypes.
struct TNamedSet {
    std::string_view Name;
    TTypeSet Set;
};

// In TTypeSetId order.
constexpr TNamedSet TypeSets[TypeSetCount] = {
    {"Comparable",
     {{T_S, T_D, T_B, T_L, T_SI, T_I, T_F, T_BCD, T_BY, T_T, T_TS, T_W, T_VB, T_LI},
      {S_0, S_M, S_ME, S_G, S_A, S_FX, S_GU}}},
    {"Ordered",
     {{T_S, T_D, T_B, T_SI, T_I, T_F, T_BCD, T_BY, T_T, T_TS, T_W, T_VB, T_LI}, {S_0, S_M, S_ME, S_A, S_FX, S_GU}}},
    {"Addable", {{T_S, T_D, T_B, T_SI, T_I, T_F, T_BCD, T_T, T_TS, T_W, T_LI}, {S_0, S_M, S_ME, S_A, S_FX, S_GU}}},
    {"Subtractable", {{T_D, T_SI, T_I, T_F, T_BCD, T_T, T_TS, T_W, T_LI}, {S_0, S_M, S_A}}},
    {"String", {{T_S}, {S_0, S_FX, S_GU}}},
    {"StringOrMemo", {{T_S, T_B}, {S_0, S_ME, S_FX, S_GU}}},
    {"Memo", {{T_B}, {S_ME}}},
    {"Blob", {{T_B}, {S_0, S_ME, S_G}}},
    {"Nothing", {{}, {}}},
    {"Boolean", {{T_L}, {S_0}}},
    {"Number", {{T_SI, T_I, T_F, T_BCD, T_W, T_LI}, {S_0, S_M, S_A}}},
    {"BooleanOrNumber", {{T_L, T_SI, T_I, T_F, T_BCD, T_W, T_LI}, {S_0, S_M, S_A}}},
    {"Integer", {{T_SI, T_I, T_W, T_LI}, {S_0, S_A}}},
    {"BooleanOrInteger", {{T_L, T_SI, T_I, T_W, T_LI}, {S_0, S_A}}},
    {"DateOrTimestamp", {{T_D, T_TS}, {S_0}}},
    {"Time", {{T_T}, {S_0}}},
    {"DateTime", {{T_D, T_T, T_TS}, {S_0}}},
    {"Bytes", {{T_BY, T_VB}, {S_0}}},
    {"Scalar", {{T_S, T_D, T_SI, T_I, T_F, T_BCD, T_T, T_TS, T_W, T_LI}, {S_0, S_M, S_A, S_FX, S_GU}}},
    {"NumberOrDateTime", {{T_D, T_T, T_TS, T_SI, T_I, T_F, T_BCD, T_W, T_LI}, {S_0, S_M, S_A}}},
    {"DateOrInteger", {{T_D, T_SI, T_I, T_W, T_LI}, {S_0, S_A}}},
    {"TimeOrInteger", {{T_T, T_SI, T_I, T_W, T_LI}, {S_0, S_A}}},
    {"DateTimeOrInteger", {{T_D, T_T, T_TS, T_SI, T_I, T_W, T_LI}, {S_0, S_A}}},
    {"CastToDate", {{T_S, T_D, T_BY, T_TS, T_VB}, {S_0, S_FX}}},
    {"CastToNumber", {{T_S, T_L, T_SI, T_I, T_F, T_BCD, T_BY, T_W, T_VB, T_LI}, {S_0, S_M, S_A, S_FX}}},
    {"CastToTime", {{T_S, T_BY, T_T, T_TS, T_VB}, {S_0, S_FX}}},
    {"CastToTimestamp", {{T_S, T_D, T_BY, T_T, T_TS, T_VB}, {S_0, S_FX}}},
};

// Message order of the type names; NoSubType: the name needs only the type.
constexpr int NoSubType = -1;
// SubType is an int so that NoSubType, -1, cannot collide with a real subtype, which fits in a
// byte.
struct TTypeNameEntry {
    std::uint8_t Type;
    int SubType;
};
// The order is also a rule for TypeListText: the memo entry must come before the plain BLOB entry,
// because naming the memo is what suppresses the plain name.
constexpr TTypeNameEntry TypeNameOrder[] = {
    {T_S, S_FX}, {T_S, S_GU},        {T_S, S_0},  {T_BY, NoSubType}, {T_VB, NoSubType}, {T_L, NoSubType},
    {T_SI, NoSubType}, {T_W, NoSubType}, {T_I, S_A}, {T_I, S_0},     {T_LI, NoSubType}, {T_F, S_M},
    {T_F, S_0},  {T_BCD, NoSubType}, {T_D, NoSubType}, {T_T, NoSubType}, {T_TS, NoSubType}, {T_B, S_ME},
    {T_B, S_G},  {T_B, S_0},
};

// The integer family in all its widths. Autoincrement is a subtype of integer and so belongs here;
// boolean does not.
constexpr bool IsIntegerType(std::uint8_t Type) {
    return Type == T_SI || Type == T_I || Type == T_W || Type == T_LI;
}
// I of the result rules: smallint, integer or word.
constexpr bool IsShortInteger(std::uint8_t Type) { return Type == T_SI || Type == T_I || Type == T_W; }
// Boolean is no number here. The rules that let it stand beside numbers name the BooleanOrNumber
// or BooleanOrInteger set instead.
constexpr bool IsNumberType(std::uint8_t Type) { return IsIntegerType(Type) || Type == T_F || Type == T_BCD; }
constexpr bool IsDateTimeType(std::uint8_t Type) { return Type == T_D || Type == T_T || Type == T_TS; }
constexpr bool IsStringOrBlob(std::uint8_t Type) { return Type == T_S || Type == T_B; }

// The rule table of the right operands. Code 0 is CheckComparableOperands.
struct TRightRow {
    // FirstCode and LastCode are an inclusive range of operator codes, so the codes between them
    // must stay adjacent. Greater to LessOrEqual, for one, has to span the four ordering
    // comparisons.
    std::uint8_t FirstCode;
    std::uint8_t LastCode;
    TOperandFamily Family;
    TRightRule Rule;
};
using F = TOperandFamily;
using R = TRightCheck;
using Id = TTypeSetId;
// Looked up by operator code and the family of the left operand. With a date on the left, + admits
// only an integer on the right, so date + 3 passes and date + date is refused; 3 + date passes
// through the row for integers. A family without a row leaves the right operand unchecked.
constexpr TRightRow RightRows[] = {
    {Code::And, Code::Or, F::Boolean, {R::InSet, Id::Boolean}},
    // =, <>
    {Code::Equal, Code::NotEqual, F::String, {R::StringElseSet, Id::StringOrMemo}},
    {Code::Equal, Code::NotEqual, F::MemoBlob, {R::StringElseSet, Id::StringOrMemo}},
    {Code::Equal, Code::NotEqual, F::OtherBlob, {R::InSet, Id::Nothing}},
    {Code::Equal, Code::NotEqual, F::Boolean, {R::InSet, Id::BooleanOrInteger}},
    {Code::Equal, Code::NotEqual, F::Integer, {R::InSet, Id::BooleanOrNumber}},
    {Code::Equal, Code::NotEqual, F::FloatOrBCD, {R::InSet, Id::Number}},
    {Code::Equal, Code::NotEqual, F::Bytes, {R::InSet, Id::Bytes}},
    {Code::Equal, Code::NotEqual, F::Date, {R::InSet, Id::DateOrTimestamp}},
    {Code::Equal, Code::NotEqual, F::Timestamp, {R::InSet, Id::DateOrTimestamp}},
    {Code::Equal, Code::NotEqual, F::Time, {R::InSet, Id::Time}},
    // >, <, >=, <=; bytes leave the right operand unchecked.
    {Code::Greater, Code::LessOrEqual, F::String, {R::StringElseSet, Id::StringOrMemo}},
    {Code::Greater, Code::LessOrEqual, F::MemoBlob, {R::StringElseSet, Id::StringOrMemo}},
    {Code::Greater, Code::LessOrEqual, F::OtherBlob, {R::InSet, Id::Nothing}},
    {Code::Greater, Code::LessOrEqual, F::Integer, {R::InSet, Id::Number}},
    {Code::Greater, Code::LessOrEqual, F::FloatOrBCD, {R::InSet, Id::Number}},
    {Code::Greater, Code::LessOrEqual, F::Date, {R::InSet, Id::DateOrTimestamp}},
    {Code::Greater, Code::LessOrEqual, F::Timestamp, {R::InSet, Id::DateOrTimestamp}},
    {Code::Greater, Code::LessOrEqual, F::Time, {R::InSet, Id::Time}},
    // +
    {Code::Add, Code::Add, F::String, {R::StringElseSet, Id::StringOrMemo}},
    {Code::Add, Code::Add, F::MemoBlob, {R::StringElseSet, Id::StringOrMemo}},
    {Code::Add, Code::Add, F::OtherBlob, {R::InSet, Id::Nothing}},
    {Code::Add, Code::Add, F::Integer, {R::InSet, Id::NumberOrDateTime}},
    {Code::Add, Code::Add, F::FloatOrBCD, {R::InSet, Id::Number}},
    {Code::Add, Code::Add, F::Date, {R::InSet, Id::Integer}},
    {Code::Add, Code::Add, F::Time, {R::InSet, Id::Integer}},
    {Code::Add, Code::Add, F::Timestamp, {R::InSet, Id::Integer}},
    // -
    {Code::Subtract, Code::Subtract, F::Integer, {R::InSet, Id::Number}},
    {Code::Subtract, Code::Subtract, F::FloatOrBCD, {R::InSet, Id::Number}},
    {Code::Subtract, Code::Subtract, F::Date, {R::InSet, Id::DateOrInteger}},
    {Code::Subtract, Code::Subtract, F::Time, {R::InSet, Id::TimeOrInteger}},
    {Code::Subtract, Code::Subtract, F::Timestamp, {R::InSet, Id::DateTimeOrInteger}},
    // *, /
    {Code::Multiply, Code::Divide, F::Integer, {R::InSet, Id::Number}},
    {Code::Multiply, Code::Divide, F::FloatOrBCD, {R::InSet, Id::Number}},
    {Code::Mod, Code::Mod, F::Integer, {R::InSet, Id::Integer}},
    // CheckComparableOperands
    {0, 0, F::String, {R::StringElseSet, Id::StringOrMemo}},
    {0, 0, F::MemoBlob, {R::StringElseSet, Id::Memo}},
    {0, 0, F::OtherBlob, {R::InSet, Id::Blob}},
    {0, 0, F::Boolean, {R::InSet, Id::BooleanOrInteger}},
    {0, 0, F::Integer, {R::InSet, Id::BooleanOrNumber}},
    {0, 0, F::FloatOrBCD, {R::InSet, Id::Number}},
    {0, 0, F::Bytes, {R::InSet, Id::Bytes}},
    {0, 0, F::Date, {R::InSet, Id::DateOrTimestamp}},
    {0, 0, F::Timestamp, {R::InSet, Id::DateOrTimestamp}},
    {0, 0, F::Time, {R::InSet, Id::Time}},
};

// Accepts a null pointer. A constant made from '' counts too, since an empty text is NULL here.
bool IsNullConstant(const TExpToken* Token) {
    return Token && Token->Kind == TokenKind::ConstantValue && Token->IsNull;
}

// A constant of the integer family read by its type; anything else counts
// as 0.
std::int64_t IntegerValue(const TExpToken& Token) {
    // The length of a CAST is read through this, so a length that is not a constant becomes 0 and
    // fails the range check that starts at 1.
    if (Token.Kind != TokenKind::ConstantValue || Token.IsNull) return 0;
    switch (Token.DataType) {
    case T_SI: case T_W: case T_I: case T_LI: return ReadIntegerFamilyValue(Token);
    default: return 0;
    }
}

// Writes a date, time or timestamp value into a constant of that type.
void StoreDateTime(TExpToken& Token, std::uint8_t Type, TDateTime Value) {
    Token.DataType = Type;
    Token.Scale = 0;
    if (Type == T_TS) {
        // The size is declared before the value is written, so that the token has the room. The
        // timestamp goes in as its eight raw bytes, not converted to an integer number.
        Token.DeclareValueSize(8);
        PutLittleEndian(Token.Value(), std::bit_cast<std::uint64_t>(DateTimeToStoredTimeStamp(Value)));
    } else {
        Token.DeclareValueSize(4);
        PutLittleEndian(Token.Value(), Type == T_D ? DateTimeToStoredDate(Value) : DateTimeToStoredTime(Value));
    }
}

// The callers pass only the date, time and timestamp types, so the default is the timestamp. A
// text that does not parse leaves as EConversionError, which both callers catch.
TDateTime ParseDateTimeText(std::uint8_t Type, std::string_view Text) {
    switch (Type) {
    case T_D: return ParseSQLDate(Text);
    case T_T: return ParseSQLTime(Text);
    default: return ParseSQLTimeStamp(Text);
    }
}

bool IsResultCopyTarget(std::uint8_t Type) { return Type == T_B; }

// The node takes Source's type and subtype (a BLOB as memo where asked),
// its size, and Scale 0.
void TakeFrom(TExpToken& Token, const TExpToken& Source, bool BlobAsMemo) {
    Token.DataType = Source.DataType;
    // Only a BLOB has its subtype replaced; a string keeps its own. The upper case of a memo is
    // thus a memo of the same size.
    Token.SubType = BlobAsMemo && IsResultCopyTarget(Source.DataType) ? S_ME : Source.SubType;
    Token.DeclareValueSize(Source.ValueSize());
    Token.Scale = 0;
}

// Unlike TakeFrom this keeps the scale and a BLOB's own subtype. Value, null flag and position are
// not touched.
void TakeAll(TExpToken& Token, const TExpToken& Source) {
    Token.DataType = Source.DataType;
    Token.SubType = Source.SubType;
    Token.DeclareValueSize(Source.ValueSize());
    Token.Scale = Source.Scale;
}

// For results whose type does not depend on the operands. Subtype and scale are cleared, so
// nothing set earlier survives a second verification.
void SetFixedResult(TExpToken& Token, std::uint8_t Type, std::int32_t Size) {
    Token.DataType = Type;
    Token.SubType = 0;
    Token.DeclareValueSize(Size);
    Token.Scale = 0;
}

// What the function table does with a node's arguments and result.
enum class TArgs : std::uint8_t {
    // Also used for custom functions, whose arguments VerifyCustomFunction walks itself, by the
    // parameter list of the definition.
    None,
    One,           // arg 0
    OneOptional,   // arg 0 when present
    Two,           // args 0, 1
    TwoOptional,   // arg 0, and arg 1 when present
    Three,         // args 0, 1, 2
    ThreeOptional, // args 0, 1, and arg 2 when present
    Every,         // every argument, each with the first check
};
// Each value but None stands for the operand check of the same name in VerifyFunction. None must
// stay first: entries left out of a row's Checks are zero and mean no check.
enum class TCheck : std::uint8_t {
    None, Text, Scalar, BooleanOrInteger, Number, NumberOrDateTime, Integer, DateTime,
};
enum class TResult : std::uint8_t {
    Fixed,        // the row's type and size
    SumRule,      // SUM, RUNSUM, AVG
    MinMaxRule,
    FromArg0,     // type, subtype, size and scale
    Arg0AsMemo,   // from arg 0, BLOB as memo
    Arg1AsMemo,
    Arg2AsMemo,
    Repeat,
    Concat,
    ModRule,
    Parser,       // as set by the parser
    Special,      // handled by its own code
};
// One row covers an inclusive range of function codes. Type and Size are read only where Result is
// Fixed, and with Every the first check applies to all arguments.
struct TFunctionRule {
    std::uint8_t FirstCode;
    std::uint8_t LastCode;
    TArgs Args;
    TCheck Checks[3];
    TResult Result;
    std::uint8_t Type = 0;
    std::int32_t Size = 0;
};
using A = TArgs;
using C = TCheck;
using Res = TResult;
// The first matching row wins, so ranges must not overlap by accident, and a new code inside a
// range silently takes that row's rule. The counts in Args are also a promise that the arguments
// exist: the result rules read arguments 0 to 2 directly.
constexpr TFunctionRule FunctionRules[] = {
    {Code::Sum, Code::RunSum, A::One, {C::Number}, Res::SumRule},
    {Code::Avg, Code::Avg, A::One, {C::NumberOrDateTime}, Res::SumRule},
    {Code::Count, Code::Count, A::One, {}, Res::Fixed, T_I, 4},
    {Code::Min, Code::Max, A::One, {C::Scalar}, Res::MinMaxRule},
    {Code::StdDev, Code::StdDev, A::One, {C::Number}, Res::Fixed, T_F, 8},
    {Code::Upper, Code::Lower, A::One, {C::Text}, Res::Arg0AsMemo},
    {Code::Substring, Code::Substring, A::ThreeOptional, {C::Text, C::Integer, C::Integer}, Res::Arg0AsMemo},
    {Code::Replace, Code::Replace, A::Three, {C::Text, C::Text, C::Text}, Res::Arg2AsMemo},
    {Code::Pos, Code::Occurs, A::Two, {C::Text, C::Text}, Res::Fixed, T_I, 4},
    {Code::LTrim, Code::AllTrim, A::Two, {C::Text, C::Text}, Res::Arg1AsMemo},
    {Code::Length, Code::Length, A::One, {C::Text}, Res::Fixed, T_I, 4},
    {Code::Left, Code::Right, A::Two, {C::Text, C::Integer}, Res::Arg0AsMemo},
    {Code::Repeat, Code::Repeat, A::Two, {C::Text, C::Integer}, Res::Repeat},
    {Code::Concat, Code::Concat, A::Two, {C::Text, C::Text}, Res::Concat},
    {Code::Cast, Code::Cast, A::One, {}, Res::Special},
    {Code::ExtractYear, Code::ExtractMSecond, A::One, {}, Res::Special},
    {Code::YearsFromMSecs, Code::MSecsFromMSecs, A::One, {C::Number}, Res::Fixed, T_I, 4},
    {Code::If, Code::If, A::Three, {C::BooleanOrInteger}, Res::Special},
    {Code::Coalesce, Code::Coalesce, A::Every, {}, Res::Special},
    {Code::IfNull, Code::IfNull, A::Three, {}, Res::Special},
    {Code::Abs, Code::Abs, A::One, {C::Number}, Res::FromArg0},
    {Code::Round, Code::Round, A::TwoOptional, {C::Number, C::Integer}, Res::FromArg0},
    {Code::Truncate, Code::Truncate, A::TwoOptional, {C::Number, C::Integer}, Res::FromArg0},
    {Code::Mod, Code::Mod, A::Two, {C::Integer, C::Integer}, Res::ModRule},
    {Code::ACos, Code::ATan, A::One, {C::Number}, Res::Fixed, T_F, 8},
    {Code::Cos, Code::Exp, A::One, {C::Number}, Res::Fixed, T_F, 8},
    {Code::Log, Code::Log10, A::One, {C::Number}, Res::Fixed, T_F, 8},
    {Code::Radians, Code::Radians, A::One, {C::Number}, Res::Fixed, T_F, 8},
    {Code::Sin, Code::Tan, A::One, {C::Number}, Res::Fixed, T_F, 8},
    {Code::ATan2, Code::ATan2, A::Two, {C::Number, C::Number}, Res::Fixed, T_F, 8},
    {Code::Power, Code::Power, A::Two, {C::Number, C::Number}, Res::Fixed, T_F, 8},
    {Code::Ceiling, Code::Ceiling, A::One, {C::Number}, Res::Fixed, T_LI, 8},
    {Code::Floor, Code::Floor, A::One, {C::Number}, Res::Fixed, T_LI, 8},
    {Code::Pi, Code::Pi, A::None, {}, Res::Fixed, T_F, 8},
    {Code::Rand, Code::Rand, A::OneOptional, {C::Integer}, Res::Fixed, T_F, 8},
    {Code::Sign, Code::Sign, A::One, {C::Number}, Res::Fixed, T_I, 4},
    {Code::TextSearch, Code::TextOccurs, A::Two, {C::Text, C::Text}, Res::Special},
    {Code::LastAutoInc, Code::IdentCurrent, A::One, {C::Text}, Res::Special},
    {Code::CustomFunction, Code::CustomFunction, A::None, {}, Res::Special},
    {Code::CurrentDate, Code::CurrentGUID, A::None, {}, Res::Parser},
    {Code::NullIf, Code::NullIf, A::Two, {}, Res::Special},
    {Code::Case, Code::Case, A::Two, {}, Res::Special},
    {Code::CaseWhenList, Code::CaseWhenList, A::Every, {C::BooleanOrInteger}, Res::Parser},
    {Code::CaseResultList, Code::CaseResultList, A::Every, {}, Res::Special},
};

// Answers null for a code in no row; VerifyFunction then returns with the node and its arguments
// unverified.
const TFunctionRule* FindFunctionRule(std::uint8_t FunctionCode) {
    for (const TFunctionRule& Rule : FunctionRules)
        if (FunctionCode >= Rule.FirstCode && FunctionCode <= Rule.LastCode) return &Rule;
    return nullptr;
}

// Value sizes are declared as 32-bit numbers. Sizes are computed in 64 bits and compared with this
// before they are narrowed.
constexpr std::int64_t MaxValueSize = std::numeric_limits<std::int32_t>::max();

}  // namespace

// ---- Sets and rules ----

const TTypeSet& TypeSetOf(TTypeSetId Id) { return TypeSets[static_cast<int>(Id)].Set; }

// The id is used directly as the table index without a range check, so the enum and the table have
// to grow together.
std::string_view TypeSetName(TTypeSetId Id) { return TypeSets[static_cast<int>(Id)].Name; }

std::string TypeListText(const TTypeSet& Set) {
    // NULL heads the list whatever the set holds, and an empty set gives just NULL.
    std::string Text = "NULL";
    int Names = 0;
    bool NamedMemo = false;
    for (const TTypeNameEntry& Entry : TypeNameOrder) {
        if (!Set.HasType(Entry.Type)) continue;
        // An entry with a subtype is named only if the set has both its type and that subtype.
        if (Entry.SubType != NoSubType && !Set.HasSubType(static_cast<std::uint8_t>(Entry.SubType))) continue;
        // A plain BLOB passes a memo set without being named in its list.
        if (Entry.Type == T_B && Entry.SubType == S_0 && NamedMemo) continue;
        if (Entry.Type == T_B && Entry.SubType == S_ME) NamedMemo = true;
        Text += ", ";
        // Zero and NoSubType both fall to the type name; only a real subtype has a name of its
        // own.
        Text += Entry.SubType > 0 ? SubTypeName(static_cast<std::uint8_t>(Entry.SubType)) : DataTypeName(Entry.Type);
        ++Names;
    }
    // With two or more names the last blank becomes " or ", so the text reads "NULL, A, or B".
    // With one name it stays "NULL, A".
    if (Names >= 2) Text.replace(Text.rfind(' '), 1, " or ");
    return Text;
}

TOperandFamily OperandFamily(std::uint8_t DataType, std::uint8_t SubType) {
    switch (DataType) {
    case T_S: return F::String;
    // Memos are kept apart because they may meet strings in comparisons and +, where the rules for
    // other BLOBs admit nothing.
    case T_B: return SubType == S_ME ? F::MemoBlob : F::OtherBlob;
    case T_L: return F::Boolean;
    case T_SI: case T_I: case T_W: case T_LI: return F::Integer;
    case T_F: case T_BCD: return F::FloatOrBCD;
    case T_BY: case T_VB: return F::Bytes;
    case T_D: return F::Date;
    case T_TS: return F::Timestamp;
    case T_T: return F::Time;
    default: return F::None;
    }
}

// Answers false for a code that has no rule, and then leaves Set unassigned, so a caller must test
// the result before it reads Set. Code 0 stands for the plain comparability check.
bool LeftOperandSet(std::uint8_t OperatorCode, TTypeSetId& Set) {
    switch (OperatorCode) {
    case 0: case Code::Equal: case Code::NotEqual: Set = Id::Comparable; return true;
    case Code::And: case Code::Or: Set = Id::Boolean; return true;
    case Code::Greater: case Code::Less: case Code::GreaterOrEqual: case Code::LessOrEqual:
        Set = Id::Ordered;
        return true;
    case Code::Add: Set = Id::Addable; return true;
    case Code::Subtract: Set = Id::Subtractable; return true;
    case Code::Multiply: case Code::Divide: Set = Id::Number; return true;
    case Code::Mod: Set = Id::Integer; return true;
    default: return false;
    }
}

TRightRule RightOperandRule(std::uint8_t OperatorCode, TOperandFamily LeftFamily) {
    // A linear search; no row may repeat a code and family pair, since only the first one is
    // found.
    for (const TRightRow& Row : RightRows)
        if (OperatorCode >= Row.FirstCode && OperatorCode <= Row.LastCode && Row.Family == LeftFamily)
            return Row.Rule;
    // No row means the default rule, which asks nothing of the right operand.
    return {};
}

std::uint8_t UnaryResultType(std::uint8_t OperatorCode, std::uint8_t Type) {
    // NOT is boolean whatever it stands on, while a sign keeps its operand's type. Any other code
    // gives 0, the mark of an untyped node.
    if (OperatorCode == Code::Not) return T_L;
    if (OperatorCode == Code::Negate || OperatorCode == Code::UnaryPlus) return Type;
    return 0;
}

std::uint8_t UnaryResultSubType(std::uint8_t OperatorCode, std::uint8_t SubType) {
    return OperatorCode == Code::Negate || OperatorCode == Code::UnaryPlus ? SubType : 0;
}

namespace {

// Numbers under +, - and *.
std::uint8_t NumberResult(std::uint8_t L, std::uint8_t R) {
    // The pairs are listed in one direction only. Integer with float finds nothing here, and
    // BinaryResultType asks again with the sides swapped, which gives float. Large integer with
    // BCD becomes BCD in the same way, and BCD with float becomes float.
    if (IsShortInteger(L) && IsShortInteger(R)) return T_I;
    if (L == T_LI && (IsShortInteger(R) || R == T_LI)) return T_LI;
    if (L == T_F && IsNumberType(R)) return T_F;
    if (L == T_BCD && (IsShortInteger(R) || R == T_LI || R == T_BCD)) return T_BCD;
    return 0;
}

// One pair as written; 0 when no rule names it.
std::uint8_t PairResult(std::uint8_t OperatorCode, std::uint8_t L, std::uint8_t R) {
    // All integer widths may be added to or taken from a date, time or timestamp, and the result
    // keeps the type of that value.
    const bool RIsCount = IsShortInteger(R) || R == T_LI;
    switch (OperatorCode) {
    case Code::Add:
        if (L == T_S && R == T_S) return T_S;
        // Two strings were handled above, so at least one side is a BLOB here and the joined text
        // becomes one.
        if (IsStringOrBlob(L) && IsStringOrBlob(R)) return T_B;
        if (IsDateTimeType(L) && RIsCount) return L;
        return NumberResult(L, R);
    case Code::Subtract:
        // The difference of two dates or two times is an integer; as soon as a timestamp takes
        // part it is a float. These tests come before the rule for counts, which keeps the left
        // type.
        if ((L == T_D && R == T_D) || (L == T_T && R == T_T)) return T_I;
        if ((L == T_D && R == T_TS) || (L == T_TS && R == T_D) || (L == T_TS && R == T_T) ||
            (L == T_T && R == T_TS) || (L == T_TS && R == T_TS))
            return T_F;
        if (IsDateTimeType(L) && RIsCount) return L;
        return NumberResult(L, R);
    case Code::Multiply:
        return NumberResult(L, R);
    case Code::Divide:
        // Integer division gives a float, so 7 / 2 is typed as float. BCD stays BCD against an
        // integer or another BCD, but a float on either side makes the result float.
        if (L == T_BCD && (RIsCount || R == T_BCD)) return T_BCD;
        if (L == T_F && IsNumberType(R)) return T_F;
        if (IsNumberType(L) && IsNumberType(R) && L != T_BCD && R != T_BCD) return T_F;
        return 0;
    case Code::Mod:
        // The short integers share the result type integer. A large integer on either side gives a
        // large integer, through the swapped second try if it stands on the right.
        if (IsShortInteger(L) && IsShortInteger(R)) return T_I;
        if (L == T_LI && RIsCount) return T_LI;
        return 0;
    default:
        return 0;
    }
}

}  // namespace

std::uint8_t BinaryResultType(std::uint8_t OperatorCode, std::uint8_t Left, std::uint8_t Right) {
    // Decided before the test for untyped operands, so that a comparison with NULL is still
    // boolean. The range needs the codes Equal to LessOrEqual to be adjacent.
    if ((OperatorCode >= Code::Equal && OperatorCode <= Code::LessOrEqual) || OperatorCode == Code::And ||
        OperatorCode == Code::Or)
        return T_L;
    if (Left == 0 || Right == 0) return 0;
    if (std::uint8_t Type = PairResult(OperatorCode, Left, Right)) return Type;
    // The swapped try is meant for pairs that PairResult lists one way only. For - it would also
    // type 3 - date as a date, but VerifyBinary has refused those operands before it asks.
    return PairResult(OperatorCode, Right, Left);
}

std::uint8_t BinaryResultSubType(std::uint8_t OperatorCode, std::uint8_t LeftType, std::uint8_t LeftSubType,
                                 std::uint8_t RightType, std::uint8_t RightSubType) {
    // Text joined with a BLOB is a memo, whatever the subtype of the BLOB.
    if (OperatorCode == Code::Add && (LeftType == T_B || (LeftType == T_S && RightType == T_B))) return S_ME;
    // Currency wins: one currency operand is enough to make the result of an arithmetic operator
    // currency. The range runs over the codes from Add to Divide.
    if (OperatorCode >= Code::Add && OperatorCode <= Code::Divide && (LeftSubType == S_M || RightSubType == S_M))
        return S_M;
    return 0;
}

// ---- Raises ----

void TExpressionVerifier::RaiseErrorAt(std::int32_t Line, std::int32_t Column, std::string_view Message) {
    // The context is appended before the text is cut to a short string, so a very long message
    // loses its end, the context included.
    const std::string Text = std::string(Message) + " in " + Context;
    Engine().RaiseError(ErrorCode, "", "", DatabaseName, TableName, "", "", ShortString(Text), "", "", Line,
                        Column);
}

void TExpressionVerifier::RaiseError(TExpToken* Token, std::string_view Message) {
    const TExpToken* At = FindRightmostOperand(Token);
    RaiseErrorAt(At ? At->Line : 0, At ? At->Column : 0, Message);
}

void TExpressionVerifier::RaiseExpected(TExpToken* Token, std::string_view What) {
    // Unlike RaiseError this points at the token itself and quotes only its own text, not the text
    // of the tree below it.
    RaiseErrorAt(Token->Line, Token->Column,
                 "Expected " + std::string(What) + " but instead found " + Token->Text);
}

void TExpressionVerifier::RaiseTypeExpected(TExpToken* Token, const TTypeSet& Set) {
    RaiseExpected(Token, TypeListText(Set) + " expression");
}

void TExpressionVerifier::RaiseKindExpected(TExpToken* Token, std::uint32_t KindFlags) {
    std::vector<std::string_view> Names;
    // Bit n of KindFlags stands for kind n, so the loop starts at 1 and bit 0 means nothing. Kinds
    // without a text are left out of the list.
    for (std::uint8_t Kind = 1; Kind <= TokenKind::FunctionName; ++Kind)
        if ((KindFlags >> Kind) & 1 && !TokenKindText(Kind).empty()) Names.push_back(TokenKindText(Kind));
    std::string List;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        if (i != 0) List += ", ";
        // The last of several names gets "or " after its comma: two names read "A, or B", three
        // read "A, B, or C".
        if (i != 0 && i + 1 == Names.size()) List += "or ";
        List += Names[i];
    }
    RaiseExpected(Token, List);
}

void TExpressionVerifier::CheckColumnName(TExpToken* Token) {
    if (Token->Kind != TokenKind::ColumnName) RaiseKindExpected(Token, 1u << TokenKind::ColumnName);
}

void TExpressionVerifier::CheckConstantValue(TExpToken* Token) {
    if (Token->Kind != TokenKind::ConstantValue) RaiseKindExpected(Token, 1u << TokenKind::ConstantValue);
}

void TExpressionVerifier::CheckColumnOrConstant(TExpToken* Token) {
    if (Token->Kind != TokenKind::ColumnName && Token->Kind != TokenKind::ConstantValue)
        RaiseKindExpected(Token, (1u << TokenKind::ColumnName) | (1u << TokenKind::ConstantValue));
}

bool TExpressionVerifier::IsUpperLowerCall(const TExpToken* Token) {
    return Token && Token->Kind == TokenKind::FunctionName &&
           (Token->Code == Code::Upper || Token->Code == Code::Lower);
}

bool TExpressionVerifier::IsUpperLowerOfColumn(const TExpToken* Token) {
    // The column must be the direct and only argument: UPPER(Name) qualifies, UPPER(Name + 'x')
    // does not.
    return IsUpperLowerCall(Token) && Token->ArgumentCount() == 1 && Token->Arguments[0] &&
           Token->Arguments[0]->Kind == TokenKind::ColumnName;
}

bool TExpressionVerifier::IsTextSearchCall(const TExpToken* Token) {
    return Token && Token->Kind == TokenKind::FunctionName && Token->Code == Code::TextSearch;
}

// ---- Operand checks ----

void TExpressionVerifier::CheckOperandType(TExpToken* Token, const TTypeSet& Set, bool AllowNull) {
    // Type 0 marks an operand whose type is not known, such as a bare NULL. It passes only where
    // the caller allows it; otherwise it is tested like any type.
    if (AllowNull && Token->DataType == 0) return;
    if (!Set.Admits(Token->DataType, Token->SubType)) RaiseTypeExpected(Token, Set);
}

void TExpressionVerifier::CheckOperandBySet(TExpToken* Token, TTypeSetId Set, bool AllowNull) {
    CheckOperandType(Token, TypeSetOf(Set), AllowNull);
}

void TExpressionVerifier::CheckTextOperand(TExpToken* Token, bool AllowNull) {
    // The set is chosen by the operand's type, so the message stays short: a string with a refused
    // subtype is told of strings, anything else of memos. An untyped NULL goes to the memo set and
    // passes there when allowed.
    CheckOperandBySet(Token, Token->DataType == T_S ? Id::String : Id::Memo, AllowNull);
}
void TExpressionVerifier::CheckBlobOperand(TExpToken* Token, bool AllowNull) {
    CheckOperandBySet(Token, Id::Blob, AllowNull);
}
void TExpressionVerifier::CheckScalarOperand(TExpToken* Token, bool AllowNull) {
    CheckOperandBySet(Token, Id::Scalar, AllowNull);
}
void TExpressionVerifier::CheckBooleanOrIntegerOperand(TExpToken* Token, bool AllowNull) {
    CheckOperandBySet(Token, Id::BooleanOrInteger, AllowNull);
}
void TExpressionVerifier::CheckNumericOperand(TExpToken* Token, bool AllowNull) {
    CheckOperandBySet(Token, Id::Number, AllowNull);
}
void TExpressionVerifier::CheckNumericOrDateTimeOperand(TExpToken* Token, bool AllowNull) {
    CheckOperandBySet(Token, Id::NumberOrDateTime, AllowNull);
}
void TExpressionVerifier::CheckIntegerOperand(TExpToken* Token, bool AllowNull) {
    CheckOperandBySet(Token, Id::Integer, AllowNull);
}
void TExpressionVerifier::CheckDateTimeOperand(TExpToken* Token, bool AllowNull) {
    CheckOperandBySet(Token, Id::DateTime, AllowNull);
}

void TExpressionVerifier::CheckUnaryOperand(std::uint8_t OperatorCode, TExpToken* Operand, bool AllowNull) {
    // NOT wants a real boolean. An integer operand gets through only because wrapping has already
    // turned it into x = TRUE, which is boolean.
    if (OperatorCode == Code::Not) CheckOperandBySet(Operand, Id::Boolean, AllowNull);
    else if (OperatorCode == Code::Negate || OperatorCode == Code::UnaryPlus)
        CheckOperandBySet(Operand, Id::Number, AllowNull);
}

void TExpressionVerifier::CheckRightOperand(TRightRule Rule, TExpToken* Right, bool AllowNull) {
    switch (Rule.Check) {
    case R::Unchecked: return;
    case R::InSet: CheckOperandBySet(Right, Rule.Set, AllowNull); return;
    case R::StringElseSet:
        // A string on the right is held to the string set, so that an error lists just the string
        // types; any other operand is tested against the row's set.
        CheckOperandBySet(Right, Right->DataType == T_S ? Id::String : Rule.Set, AllowNull);
        return;
    }
}

void TExpressionVerifier::CheckBinaryOperands(std::uint8_t OperatorCode, TExpToken* Left, TExpToken* Right,
                                              bool AllowNull) {
    TTypeSetId LeftSet;
    // Code 0 is turned away because its rows belong to CheckComparableOperands. An operator
    // without a left rule is not checked at all.
    if (OperatorCode == 0 || !LeftOperandSet(OperatorCode, LeftSet)) return;
    CheckOperandBySet(Left, LeftSet, AllowNull);
    // With an untyped left operand there is no family to look up, so the right operand goes
    // unchecked as well.
    if (Left->DataType == 0) return;
    CheckRightOperand(RightOperandRule(OperatorCode, OperandFamily(Left->DataType, Left->SubType)), Right,
                      AllowNull);
}

// The looser test for values that must agree without an operator between them, such as the
// arguments of COALESCE. It uses the rows of code 0, where, unlike for =, two plain BLOBs may
// meet.
void TExpressionVerifier::CheckComparableOperands(TExpToken* Left, TExpToken* Right, bool AllowNull) {
    CheckOperandBySet(Left, Id::Comparable, AllowNull);
    if (Left->DataType == 0) return;
    CheckRightOperand(RightOperandRule(0, OperandFamily(Left->DataType, Left->SubType)), Right, AllowNull);
}

void TExpressionVerifier::CheckCastSource(TExpToken* Operand, TExpToken* CastToken, bool AllowNull) {
    // The target type is tested first, on the CAST node itself, and may never be untyped.
    CheckOperandBySet(CastToken, Id::Comparable, false);
    // The set depends on the target: a boolean may be cast to a number but not to a date, and a
    // BLOB to none of the types listed here.
    switch (CastToken->DataType) {
    case T_D: CheckOperandBySet(Operand, Id::CastToDate, AllowNull); return;
    case T_T: CheckOperandBySet(Operand, Id::CastToTime, AllowNull); return;
    case T_TS: CheckOperandBySet(Operand, Id::CastToTimestamp, AllowNull); return;
    case T_L: case T_SI: case T_I: case T_F: case T_BCD: case T_W: case T_LI:
        CheckOperandBySet(Operand, Id::CastToNumber, AllowNull);
        return;
    // Strings, bytes and BLOBs take a source of any type.
    default: return;
    }
}

// ---- Rewrites ----

void TExpressionVerifier::CoerceDateTimeConstant(TExpToken* Operand, TExpToken* Other) {
    // Works in one direction: Operand gives the type, and Other is changed only if it is a string
    // constant. Callers run it both ways round; after one call has converted a constant the other
    // finds no string and does nothing.
    if (!IsDateTimeType(Operand->DataType) || Other->Kind != TokenKind::ConstantValue || Other->DataType != T_S)
        return;
    // '' is a NULL text: it takes the type and keeps no value.
    if (Other->IsNull) {
        // The zero date need not be stored as zero bytes, so the value is cleared after the type
        // and size are set. The token stays NULL.
        StoreDateTime(*Other, Operand->DataType, 0);
        std::memset(Other->Value(), 0, static_cast<std::size_t>(Other->ValueSize()));
    } else {
        TDateTime Value = 0;
        try {
            // The text is parsed in full before StoreDateTime writes over the token that holds it,
            // so a failure leaves the constant as it was.
            Value = ParseDateTimeText(Operand->DataType, ReadTextValue(*Other));
        } catch (const EConversionError&) {
            // The message names the three date and time types, not just the one the other operand
            // has.
            RaiseTypeExpected(Other, TypeSetOf(Id::DateTime));
        }
        StoreDateTime(*Other, Operand->DataType, Value);
    }
    // StoreDateTime has cleared the scale, so the operand's scale has to be set after it.
    Other->Scale = Operand->Scale;
}

void TExpressionVerifier::CoerceExtractArgument(TExpToken* Argument) {
    if (Argument->Kind != TokenKind::ConstantValue || Argument->DataType != T_S) return;
    // Taken as a copy of its own, since the loop may read the text several times before the token
    // is overwritten.
    const std::string Text(ReadTextValue(*Argument));
    // No other operand gives the type here, so the first one that parses decides, in the order
    // date, time, timestamp. A failed try moves on to the next and changes nothing in the token.
    for (std::uint8_t Type : {T_D, T_T, T_TS}) {
        try {
            const TDateTime Value = ParseDateTimeText(Type, Text);
            StoreDateTime(*Argument, Type, Value);
            return;
        } catch (const EConversionError&) {
        }
    }
    RaiseTypeExpected(Argument, TypeSetOf(Id::DateTime));
}

void TExpressionVerifier::WrapAsCondition(TExpToken* Token, bool WrapConditions) {
    if (!WrapConditions) return;
    const std::uint8_t Type = Token->DataType;
    // Only a boolean or an integer can stand for a condition. Untyped, string and float operands
    // stay as they are, and the checks of the parent decide on them.
    if (Type != T_L && !IsIntegerType(Type)) return;
    // A condition is the root of the tree or an operand of NOT, AND or OR. In Flag AND IntCol + 1
    // = 2 the column Flag is wrapped, while IntCol under the + is not. This reads Parent, so
    // VerifyToken must have set it.
    if (Token->Parent && Token->Parent->Code != Code::Not && Token->Parent->Code != Code::And &&
        Token->Parent->Code != Code::Or)
        return;
    // Held by a smart pointer until the end, so it is freed if making the copy throws. It takes
    // the position of the wrapped operand, where errors about it should point.
    TExpTreePtr True = MakeTrueConstant();
    True->Query = Token->Query;
    True->Line = Token->Line;
    True->Column = Token->Column;

    // The old contents move into a new node and the token itself becomes the = operator. Pointers
    // to the token held by its parent, or by the method that is verifying it, therefore stay
    // valid.
    TExpToken* Copy = new TExpToken;
    Copy->Assign(*Token);
    Copy->Line = Token->Line;
    Copy->Column = Token->Column;
    Copy->FunctionDefinition = Token->FunctionDefinition;
    Copy->SourceExpression = Token->SourceExpression;
    Copy->Parent = Token;
    // Children that named the token as parent now belong under the copy. Without this, climbing
    // from them would skip the copy and land on the = node.
    for (TExpToken* Child : {Copy->Left, Copy->Right})
        if (Child && Child->Parent == Token) Child->Parent = Copy;
    for (TExpToken* Child : Copy->Arguments)
        if (Child && Child->Parent == Token) Child->Parent = Copy;

    // Exactly the node the parser makes for x = TRUE, at the same place.
    Token->Text = "=";
    Token->Kind = TokenKind::BinaryOperator;
    Token->Code = Code::Equal;
    // What described the old operand is reset field by field; a column name, table or function
    // definition left behind would make the operator look like the column or call it replaced.
    Token->OptimizeLevel = 0;
    Token->EstimatedCount = 0;
    Token->EstimatedCost = 0;
    Token->AndDepth = 0;
    Token->SetColumnName("");
    Token->FieldNo = 0;
    Token->SetTableName("");
    Token->SourceTable = nullptr;
    Token->FunctionDefinition = nullptr;
    Token->SourceExpression = nullptr;
    Token->IsNull = false;
    Token->ValueLost = false;
    Token->PartialLength = 0;
    Token->IgnoreCase = false;
    Token->Reserved = 0;
    Token->DataType = T_L;
    Token->SubType = 0;
    Token->Scale = 0;
    // The size of a boolean, as in the other boolean results here.
    Token->DeclareValueSize(2);
    // The arguments live on under the copy, so the operator forgets its list, and its old Left is
    // replaced by the copy itself.
    Token->Arguments.clear();
    Token->Left = Copy;
    True->Parent = Token;
    Token->Right = True.release();
}

void TExpressionVerifier::SetNullIfScratch(TExpToken* Token) {
    // Argument 2 of NULLIF is a working token, not something the user wrote. One that exists is
    // used again, so verifying a tree twice adds no second one, but its fields are set afresh each
    // time.
    TExpToken* Scratch = Token->GetArgument(2);
    if (!Scratch) {
        Scratch = new TExpToken;
        Token->SetArgument(2, Scratch);
    }
    Scratch->Parent = Token;
    Scratch->Query = Token->Query;
    Scratch->DataType = T_L;
    Scratch->SubType = 0;
    Scratch->Scale = 0;
    Scratch->IsNull = false;
    Scratch->DeclareValueSize(2);
}

// ---- Sizes ----

void TExpressionVerifier::SetComputedSize(TExpToken* Token, std::int64_t Size) {
    // Size arrives in 64 bits, so the sum of two 32-bit sizes is still exact here. Too large
    // raises, and a negative one becomes 0.
    if (Size > MaxValueSize) RaiseError(Token, "Expression value is too large");
    Token->DeclareValueSize(static_cast<std::int32_t>(std::max<std::int64_t>(Size, 0)));
}

void TExpressionVerifier::VerifyDataTypeSize(TExpToken* Token) {
    static constexpr std::string_view LengthMessage =
        "Length argument must be greater than 0 and less than or equal to 512";
    TExpToken* Operand = Token->GetArgument(0);
    TExpToken* Length = Token->GetArgument(1);
    switch (Token->DataType) {
    case T_S:
        Token->Scale = 0;
        if (Token->SubType == S_GU) {
            // A GUID text has one fixed size, and a length argument is not even looked at.
            Token->DeclareValueSize(39);
        } else if (Length) {
            CheckIntegerOperand(Length, false);
            const std::int64_t Characters = IntegerValue(*Length);
            // Checked before doubling: a huge wide length must not overflow.
            if (Characters < 1 || Characters > 512) RaiseError(Token, LengthMessage);
            // The limit of 512 is in bytes. 256 wide characters make 512 and pass, 257 make 514
            // and raise.
            const std::int64_t Bytes = Token->SubType == SubTypeWideChar ? 2 * Characters : Characters;
            if (Bytes > 512) RaiseError(Token, LengthMessage);
            // One more than the length, for the terminator: VARCHAR(20) gets size 21. The size
            // counts characters even for a wide string.
            Token->DeclareValueSize(static_cast<std::int32_t>(Characters + 1));
        } else {
            // Without a length the source's size is taken over as it is, terminator included, and
            // 10 serves where there is no operand.
            Token->DeclareValueSize(Operand ? Operand->ValueSize() : 10);
        }
        return;
    case T_BY:
    case T_VB: {
        Token->Scale = 0;
        std::int64_t Size = 0;
        if (Length) {
            CheckIntegerOperand(Length, false);
            Size = IntegerValue(*Length);
        } else {
            Size = Operand ? Operand->ValueSize() : 10;
        }
        // Tested for both origins of the size, so a source of more than 512 bytes raises when no
        // length is given. No terminator is added for bytes.
        if (Size < 1 || Size > 512) RaiseError(Token, LengthMessage);
        Token->DeclareValueSize(static_cast<std::int32_t>(Size));
        return;
    }
    case T_BCD: {
        TExpToken* ScaleArgument = Token->GetArgument(2);
        std::int64_t Scale = 0;
        // The scale counts only when a precision stands before it: DECIMAL(10,2) gets scale 2,
        // DECIMAL(10) scale 0. The precision does not affect the stored size, which is the same
        // for every BCD.
        if (Length && ScaleArgument) {
            CheckIntegerOperand(ScaleArgument, false);
            Scale = IntegerValue(*ScaleArgument);
            if (Scale < 0 || Scale > 4)
                RaiseError(ScaleArgument,
                           "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0");
        }
        Token->DeclareValueSize(BCDValueSize);
        Token->Scale = static_cast<std::uint8_t>(Scale);
        return;
    }
    case T_B:
        Token->Scale = 0;
        // A BLOB takes the size of its source; without an operand the size already on the node
        // remains.
        if (Operand) Token->DeclareValueSize(Operand->ValueSize());
        return;
    default:
        // Covers the types with one fixed size. A type without one leaves size and scale alone.
        if (FixedValueSize(Token->DataType) > 0) {
            Token->DeclareValueSize(FixedValueSize(Token->DataType));
            Token->Scale = 0;
        }
        return;
    }
}

// ---- The walk ----

void TExpressionVerifier::Verify(TExpToken* Tree, bool WrapConditions, bool AllowNull) {
    // The root has no parent, and that is one of the places where WrapAsCondition may act.
    VerifyToken(Tree, nullptr, WrapConditions, AllowNull);
}

void TExpressionVerifier::VerifyToken(TExpToken* Token, TExpToken* Parent, bool WrapConditions, bool AllowNull) {
    if (!Token) return;
    // Set before anything else, because WrapAsCondition looks at the parent while this call is
    // still running. A moved or copied tree gets its links right again by being verified.
    Token->Parent = Parent;
    switch (Token->Kind) {
    case TokenKind::UnaryOperator: VerifyUnary(Token, WrapConditions, AllowNull); return;
    case TokenKind::BinaryOperator: VerifyBinary(Token, WrapConditions, AllowNull); return;
    case TokenKind::ExtendedBinaryOperator: VerifyPredicate(Token, WrapConditions, AllowNull); return;
    case TokenKind::ColumnName: VerifyColumn(Token, WrapConditions); return;
    // The parser has typed the constant, so only the wrapping is left to do: under AND, an integer
    // 1 becomes 1 = TRUE.
    case TokenKind::ConstantValue: WrapAsCondition(Token, WrapConditions); return;
    case TokenKind::FunctionName: VerifyFunction(Token, WrapConditions, AllowNull); return;
    default: return;
    }
}

TExpToken* TExpressionVerifier::Argument(TExpToken* Token, std::int32_t Index) {
    TExpToken* Found = Token->GetArgument(Index);
    // The parser and the stream's shape check give every code its arguments.
    if (!Found) throw std::invalid_argument("TExpressionVerifier: an argument is missing");
    return Found;
}

void TExpressionVerifier::VerifyUnary(TExpToken* Token, bool Wrap, bool AllowNull) {
    TExpToken* Left = Token->Left;
    if (!Left) throw std::invalid_argument("TExpressionVerifier: an operand is missing");
    // Left still points to the right node afterwards, since wrapping rewrites a node in place. Its
    // type must be read only after this call, because wrapping may have changed it to boolean.
    VerifyToken(Left, Token, Wrap, AllowNull);
    CheckUnaryOperand(Token->Code, Left, AllowNull);
    Token->DataType = UnaryResultType(Token->Code, Left->DataType);
    Token->SubType = UnaryResultSubType(Token->Code, Left->SubType);
    Token->DeclareValueSize(Left->ValueSize());
    Token->Scale = Left->Scale;
}

void TExpressionVerifier::VerifyBinary(TExpToken* Token, bool Wrap, bool AllowNull) {
    TExpToken* Left = Token->Left;
    TExpToken* Right = Token->Right;
    if (!Left || !Right) throw std::invalid_argument("TExpressionVerifier: an operand is missing");
    // Wrap is handed down to every operator, but takes effect only below AND, OR and NOT, where
    // WrapAsCondition finds a fitting parent.
    VerifyToken(Left, Token, Wrap, AllowNull);
    VerifyToken(Right, Token, Wrap, AllowNull);
    // Must come before the check: a date column compared with a text constant would be refused, as
    // a date admits only a date or timestamp on its right.
    CoerceDateTimeConstant(Left, Right);
    CoerceDateTimeConstant(Right, Left);
    CheckBinaryOperands(Token->Code, Left, Right, AllowNull);
    Token->DataType = BinaryResultType(Token->Code, Left->DataType, Right->DataType);
    Token->SubType = BinaryResultSubType(Token->Code, Left->DataType, Left->SubType, Right->DataType, Right->SubType);
    if (Token->Code == Code::Add && IsStringOrBlob(Left->DataType) && IsStringOrBlob(Right->DataType)) {
        // Both sizes count a terminator and the result needs one: sizes 11 and 21, for 10 and 20
        // characters, give 31.
        SetComputedSize(Token, std::int64_t{Left->ValueSize()} + Right->ValueSize() - 1);
        Token->Scale = 0;
    } else if (FixedValueSize(Token->DataType) > 0) {
        Token->DeclareValueSize(FixedValueSize(Token->DataType));
        // A BCD result keeps the finer scale of the two, so scales 2 and 4 give 4.
        Token->Scale = Token->DataType == T_BCD ? std::max(Left->Scale, Right->Scale) : 0;
    }
}

void TExpressionVerifier::VerifyPredicate(TExpToken* Token, bool Wrap, bool AllowNull) {
    switch (Token->Code) {
    case Code::Like:
    case Code::NotLike:
        for (std::int32_t i = 0; i < 3; ++i) {
            // Text and pattern must be there, while the escape character in argument 2 may be
            // missing and then ends the loop.
            TExpToken* Item = i < 2 ? Argument(Token, i) : Token->GetArgument(i);
            if (!Item) break;
            VerifyToken(Item, Token, Wrap, AllowNull);
            CheckTextOperand(Item, AllowNull);
        }
        break;
    case Code::InList:
    case Code::NotInList:
    case Code::Between:
    case Code::NotBetween:
    case Code::InSubQuery:
    case Code::NotInSubQuery: {
        TExpToken* Tested = Argument(Token, 0);
        VerifyToken(Tested, Token, Wrap, AllowNull);
        // With a subquery only argument 1 is compared with the tested value; the other forms
        // compare every argument after the first.
        const std::int32_t Last = Token->Code == Code::InSubQuery || Token->Code == Code::NotInSubQuery
                                      ? 1
                                      : Token->ArgumentCount() - 1;
        for (std::int32_t i = 1; i <= Last; ++i) {
            TExpToken* Item = Argument(Token, i);
            VerifyToken(Item, Token, Wrap, AllowNull);
            // The first item of a date type turns a constant on the tested side into a date, and
            // that in turn converts the text constants after it. In 'text' BETWEEN DateCol AND
            // 'text' the first pass converts the left text and the second pass the last one.
            CoerceDateTimeConstant(Item, Tested);
            CoerceDateTimeConstant(Tested, Item);
            // The rules of = are used for BETWEEN too, not those of the ordering operators.
            CheckBinaryOperands(Code::Equal, Tested, Item, AllowNull);
        }
        break;
    }
    default:
        break;
    }
    // Applies to any predicate code, also to one the switch does not name, whose arguments are
    // then left unverified.
    SetFixedResult(*Token, T_L, 2);
}

void TExpressionVerifier::VerifyColumn(TExpToken* Token, bool Wrap) {
    // The star names no single column and is not bound. A callback that answers false has not
    // found the column. Without a callback the types already on the token are used.
    if (Token->ColumnName() != "*" && ColumnCallback) {
        if (!ColumnCallback(CallbackData, nullptr, Token)) RaiseKindExpected(Token, 1u << TokenKind::ColumnName);
    }
    // Comes after the callback, because the decision needs the type that binding has set.
    WrapAsCondition(Token, Wrap);
}

void TExpressionVerifier::VerifyFunction(TExpToken* Token, bool Wrap, bool AllowNull) {
    const TFunctionRule* Rule = FindFunctionRule(Token->Code);
    if (!Rule) return;
    // Arguments verified, then checked in order.
    std::int32_t Count = 0;
    switch (Rule->Args) {
    case A::None: Count = 0; break;
    case A::One: Count = 1; break;
    // The optional forms verify an argument only if it is present, while the others let Argument
    // throw when one is missing.
    case A::OneOptional: Count = std::min(Token->ArgumentCount(), 1); break;
    case A::Two: Count = 2; break;
    case A::TwoOptional: Count = Token->GetArgument(1) ? 2 : 1; break;
    case A::Three: Count = 3; break;
    case A::ThreeOptional: Count = Token->GetArgument(2) ? 3 : 2; break;
    case A::Every: Count = Token->ArgumentCount(); break;
    }
    // All arguments are verified before the first is checked, so an error inside the second
    // argument is raised ahead of a wrong type of the first.
    for (std::int32_t i = 0; i < Count; ++i) VerifyToken(Argument(Token, i), Token, Wrap, AllowNull);
    for (std::int32_t i = 0; i < Count; ++i) {
        TExpToken* Item = Token->Arguments[static_cast<std::size_t>(i)];
        // With Every the first check serves all arguments. The test against 3 keeps the index
        // inside the array of checks.
        switch (Rule->Args == A::Every ? Rule->Checks[0] : (i < 3 ? Rule->Checks[i] : C::None)) {
        case C::None: break;
        case C::Text: CheckTextOperand(Item, AllowNull); break;
        case C::Scalar: CheckScalarOperand(Item, AllowNull); break;
        case C::BooleanOrInteger: CheckBooleanOrIntegerOperand(Item, AllowNull); break;
        case C::Number: CheckNumericOperand(Item, AllowNull); break;
        case C::NumberOrDateTime: CheckNumericOrDateTimeOperand(Item, AllowNull); break;
        case C::Integer: CheckIntegerOperand(Item, AllowNull); break;
        case C::DateTime: CheckDateTimeOperand(Item, AllowNull); break;
        }
    }
    // Null for a function without arguments. The rules below that read it belong to rows which
    // require at least one.
    TExpToken* First = Token->GetArgument(0);
    switch (Rule->Result) {
    case Res::Fixed: SetFixedResult(*Token, Rule->Type, Rule->Size); break;
    case Res::SumRule:
        // The sum of many small values needs more room: smallint and word become integer, integer
        // becomes large integer. An untyped NULL counts as float, and the remaining types stay
        // what they are.
        if (First->DataType == T_SI || First->DataType == T_W) SetFixedResult(*Token, T_I, 4);
        else if (First->DataType == T_I) SetFixedResult(*Token, T_LI, 8);
        else if (First->DataType == 0) SetFixedResult(*Token, T_F, 8);
        else TakeAll(*Token, *First);
        break;
    case Res::MinMaxRule:
        if (First->DataType == 0) {
            SetFixedResult(*Token, T_F, 8);
        } else {
            TakeAll(*Token, *First);
            // The smallest or largest value of an autoincrement column is a plain integer.
            if (Token->SubType == S_A) Token->SubType = 0;
        }
        break;
    case Res::FromArg0: TakeAll(*Token, *First); break;
    case Res::Arg0AsMemo: TakeFrom(*Token, *First, true); break;
    // A trim has the characters to remove first and the text second, so the result follows
    // argument 1.
    case Res::Arg1AsMemo: TakeFrom(*Token, *Token->Arguments[1], true); break;
    // REPLACE works on its last argument: in REPLACE('a', 'b', Name) the result has the type of
    // Name.
    case Res::Arg2AsMemo: TakeFrom(*Token, *Token->Arguments[2], true); break;
    case Res::Repeat: {
        TakeFrom(*Token, *First, true);
        const TExpToken* Count = Token->Arguments[1];
        // Only a constant count is known now. For any other the size stays that of a single copy
        // of the text.
        if (Count->Kind == TokenKind::ConstantValue && !Count->IsNull) {
            // A negative count repeats nothing, as the evaluator has it.
            const std::int64_t Times = std::max<std::int64_t>(IntegerValue(*Count), 0);
            const std::int64_t Unit = std::max<std::int64_t>(First->ValueSize() - 1, 0);
            // Dividing first keeps the product below from overflowing 64 bits with a huge count.
            // For example, a text of size 4 has a unit of 3, and repeated 5 times it gets size 16.
            if (Unit != 0 && Times > (MaxValueSize - 1) / Unit) RaiseError(Token, "Expression value is too large");
            SetComputedSize(Token, Unit * Times + 1);
        }
        break;
    }
    case Res::Concat: {
        const TExpToken* Second = Token->Arguments[1];
        Token->DataType = PairResult(Code::Add, First->DataType, Second->DataType);
        if (Token->DataType == 0) Token->DataType = PairResult(Code::Add, Second->DataType, First->DataType);
        // Reached when one side is untyped, as in a concatenation with NULL; the side that has a
        // type decides.
        if (Token->DataType == 0) Token->DataType = First->DataType ? First->DataType : Second->DataType;
        Token->SubType =
            BinaryResultSubType(Code::Add, First->DataType, First->SubType, Second->DataType, Second->SubType);
        Token->Scale = 0;
        SetComputedSize(Token, std::int64_t{First->ValueSize()} + Second->ValueSize() - 1);
        break;
    }
    case Res::ModRule:
        Token->DataType = BinaryResultType(Code::Mod, First->DataType, Token->Arguments[1]->DataType);
        Token->SubType = 0;
        Token->Scale = 0;
        if (FixedValueSize(Token->DataType) > 0) Token->DeclareValueSize(FixedValueSize(Token->DataType));
        break;
    case Res::Parser: break;
    case Res::Special: VerifySpecialFunction(Token, Wrap, AllowNull); break;
    }
}

void TExpressionVerifier::VerifySpecialFunction(TExpToken* Token, bool Wrap, bool AllowNull) {
    TExpToken* First = Token->GetArgument(0);
    switch (Token->Code) {
    case Code::Cast:
        // A NULL constant may be cast to any type, so the source check is skipped for it. The size
        // of the target is still worked out.
        if (!IsNullConstant(First)) CheckCastSource(First, Token, AllowNull);
        VerifyDataTypeSize(Token);
        WrapAsCondition(Token, Wrap);
        return;
    case Code::If:
        // The range starts at 1 because argument 0 is the condition and does not contribute to the
        // result type.
        CommonArgumentType("IF", 1, 3, Wrap, Token);
        return;
    case Code::IfNull:
        CommonArgumentType("IFNULL", 1, 3, Wrap, Token);
        return;
    case Code::Coalesce:
        CommonArgumentType("COALESCE", 0, Token->ArgumentCount(), Wrap, Token);
        return;
    case Code::NullIf:
        // Stops before argument 2, which is the scratch token and no value of the user's. The
        // scratch token is made only after the two values have passed.
        CommonArgumentType("NULLIF", 0, 2, Wrap, Token);
        SetNullIfScratch(Token);
        return;
    case Code::CaseResultList:
        CommonArgumentType("CASE..THEN", 0, Token->ArgumentCount(), Wrap, Token);
        return;
    case Code::Case:
        // Argument 1 is the list of results, already verified as an argument of this node, so its
        // common type is simply taken over.
        TakeAll(*Token, *Argument(Token, 1));
        return;
    case Code::TextSearch:
    case Code::TextOccurs:
        // The second argument must be a column itself; an expression over a column is refused.
        CheckColumnName(Token->Arguments[1]);
        if (Token->Code == Code::TextSearch) {
            SetFixedResult(*Token, T_L, 2);
            WrapAsCondition(Token, Wrap);
        } else {
            SetFixedResult(*Token, T_I, 4);
        }
        return;
    case Code::LastAutoInc:
    case Code::IdentCurrent:
        // The table name must be known now, since BindSourceTable reads it from the constant.
        CheckConstantValue(First);
        BindSourceTable(Token);
        SetFixedResult(*Token, T_I, 4);
        return;
    case Code::CustomFunction:
        VerifyCustomFunction(Token, Wrap, AllowNull);
        return;
    default:
        // The EXTRACT codes form a range and are tested here instead of being listed as cases.
        if (Token->Code >= Code::ExtractYear && Token->Code <= Code::ExtractMSecond) {
            // Only a constant's text is known before evaluation.
            CoerceExtractArgument(First);
            CheckDateTimeOperand(First, AllowNull);
            SetFixedResult(*Token, T_I, 4);
        }
        return;
    }
}

void TExpressionVerifier::CheckCommonArgumentType(std::string_view Name, std::int32_t First, bool WrapConditions,
                                                  TExpToken* Token) {
    // NULLIF is cut to two arguments because a tree verified before may already carry the scratch
    // token as the third.
    const std::int32_t End = Token->Code == Code::NullIf ? std::min(Token->ArgumentCount(), 2) : Token->ArgumentCount();
    CommonArgumentType(Name, First, End, WrapConditions, Token);
}

void TExpressionVerifier::CommonArgumentType(std::string_view Name, std::int32_t First, std::int32_t End, bool Wrap,
                                             TExpToken* Token) {
    bool AllNull = true;
    // Every argument being a NULL constant leaves no type to choose. An empty range ends up here
    // as well and is reported at the node itself.
    for (std::int32_t i = First; i < End; ++i) AllNull = AllNull && IsNullConstant(Argument(Token, i));
    if (AllNull) {
        TExpToken* At = Token->GetArgument(First);
        RaiseError(At ? At : Token,
                   "At least one of the " + std::string(Name) + " expression arguments must be a non-NULL value");
    }
    // Each argument is compared with its right neighbour. A date converts the text constant after
    // it, which is then a date when its own turn comes and converts the next one.
    for (std::int32_t i = First; i + 1 < End; ++i) {
        TExpToken* A = Token->Arguments[static_cast<std::size_t>(i)];
        TExpToken* B = Token->Arguments[static_cast<std::size_t>(i) + 1];
        CoerceDateTimeConstant(A, B);
        CoerceDateTimeConstant(B, A);
        CheckComparableOperands(A, B, true);
    }
    TakeAll(*Token, *Token->Arguments[static_cast<std::size_t>(First)]);
    for (std::int32_t i = First; i < End; ++i) {
        // A larger size or scale takes over the whole description, type included: integer, size 4,
        // followed by float, size 8, gives float. On a tie the earlier argument stays.
        const TExpToken& Item = *Token->Arguments[static_cast<std::size_t>(i)];
        if (Item.ValueSize() > Token->ValueSize() || Item.Scale > Token->Scale) TakeAll(*Token, Item);
    }
    WrapAsCondition(Token, Wrap);
}

void TExpressionVerifier::BindSourceTable(TExpToken* Token) {
    // A token already bound is left alone, so a second verification adds no second table to the
    // query. Without callback data or a query there is nothing to bind to.
    if (Token->SourceTable || !CallbackData) return;
    TDataQuery* Query = CallbackData->Query();
    if (!Query) return;
    TSourceTable* Table = Query->AddSourceTable();
    // The caller has made sure that argument 0 is a constant and a text, so its value can be read
    // as the table name.
    Table->SetTableName(ReadTextValue(*Token->Arguments[0]));
    Token->SourceTable = Table;
}

void TExpressionVerifier::VerifyCustomFunction(TExpToken* Token, bool Wrap, bool AllowNull) {
    // Looked up by the name as written in the token. If the engine does not know it, the node
    // stays as the parser left it.
    const TFunctionDefinition* Definition = Engine().FindFunction(Token->Text);
    if (!Definition) return;
    // Bounded by the capacity of the definition as well as by its count, so the parameter arrays
    // are not read past their end.
    for (std::size_t n = 0; n < Definition->ParamCount && n < TFunctionDefinition::ParamMax; ++n) {
        TExpToken* Item = Argument(Token, static_cast<std::int32_t>(n));
        VerifyToken(Item, Token, Wrap, AllowNull);
        // Freed also when the check raises.
        TExpTreePtr Scratch(new TExpToken);
        // A stand-alone token plays the declared parameter as left operand, so that the argument,
        // on the right, is judged by the usual comparability rules and named in the error. An
        // integer parameter thus accepts a boolean or any number.
        Scratch->DataType = Definition->ParamType(n);
        Scratch->SubType = Definition->ParamSubType(n);
        // An error about the parameter type itself then points at the argument in the user's text.
        Scratch->Line = Item->Line;
        Scratch->Column = Item->Column;
        CheckComparableOperands(Scratch.get(), Item, AllowNull);
    }
    WrapAsCondition(Token, Wrap);
}

}  // namespace rezezo
