// TExpressionVerifier: types a parsed tree before it is evaluated. It walks
// the tree bottom-up, binds column references through its owner's column
// callback, checks every operand against fixed sets of admitted types and
// subtypes, and writes each node's DataType, SubType, ValueSize and Scale.
// It rewrites the tree in three ways: a string constant met by a date, time
// or timestamp becomes a constant of that type; a boolean or integer value
// standing alone as a condition becomes value = TRUE; NULLIF gets a scratch
// boolean as its third argument. Every failure is raised as the owner's
// coded error at the offending node's position; the tree is then left as
// far as it was verified and the owner frees it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/error_codes.h"
#include "engine/core/query_services.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {

// Two 256-bit sets: the admitted DataType codes and the admitted SubType
// codes. An operand passes when both its codes are in (they are not paired).
struct TTypeSet {
    std::array<std::uint64_t, 4> Types{};
    std::array<std::uint64_t, 4> SubTypes{};

    constexpr TTypeSet() = default;
    constexpr TTypeSet(std::initializer_list<std::uint8_t> TypeCodes,
                       std::initializer_list<std::uint8_t> SubTypeCodes) {
        for (std::uint8_t Code : TypeCodes) Types[Code >> 6] |= std::uint64_t{1} << (Code & 63);
        for (std::uint8_t Code : SubTypeCodes) SubTypes[Code >> 6] |= std::uint64_t{1} << (Code & 63);
    }
    constexpr bool HasType(std::uint8_t Code) const { return (Types[Code >> 6] >> (Code & 63)) & 1; }
    constexpr bool HasSubType(std::uint8_t Code) const { return (SubTypes[Code >> 6] >> (Code & 63)) & 1; }
    constexpr bool Admits(std::uint8_t Type, std::uint8_t SubType) const {
        return HasType(Type) && HasSubType(SubType);
    }
};

// The named sets of the operand checks, and the four source sets of CAST.
enum class TTypeSetId : std::uint8_t {
    Comparable,
    Ordered,
    Addable,
    Subtractable,
    String,
    StringOrMemo,
    Memo,
    Blob,
    Nothing,
    Boolean,
    Number,
    BooleanOrNumber,
    Integer,
    BooleanOrInteger,
    DateOrTimestamp,
    Time,
    DateTime,
    Bytes,
    Scalar,
    NumberOrDateTime,
    DateOrInteger,
    TimeOrInteger,
    DateTimeOrInteger,
    CastToDate,
    CastToNumber,
    CastToTime,
    CastToTimestamp,
};
inline constexpr int TypeSetCount = 27;

const TTypeSet& TypeSetOf(TTypeSetId Id);
std::string_view TypeSetName(TTypeSetId Id);

// "NULL", then ", " and each admitted type name in message order, with
// " or " for the last blank when two or more names follow "NULL". A list
// that names Memo does not also name BLOB.
std::string TypeListText(const TTypeSet& Set);

// How the right operand of a binary operator is checked, chosen by the
// left operand's family; one row of the rule table each.
enum class TOperandFamily : std::uint8_t {
    None,  // untyped, or a type no rule names
    String,
    MemoBlob,
    OtherBlob,
    Boolean,
    Integer,  // smallint, integer, word, largeint
    FloatOrBCD,
    Bytes,  // bytes, varbytes
    Date,
    Timestamp,
    Time,
};
TOperandFamily OperandFamily(std::uint8_t DataType, std::uint8_t SubType);

enum class TRightCheck : std::uint8_t {
    Unchecked,
    InSet,           // the row's set
    StringElseSet,   // String when the right operand is a string, else the row's set
};
struct TRightRule {
    TRightCheck Check = TRightCheck::Unchecked;
    TTypeSetId Set = TTypeSetId::Nothing;
};
// The left operand's set for a binary operator code; false when the code
// checks nothing. Code 0 stands for CheckComparableOperands.
bool LeftOperandSet(std::uint8_t Code, TTypeSetId& Set);
// The right operand's rule for a code (0: CheckComparableOperands) and
// the left family.
TRightRule RightOperandRule(std::uint8_t Code, TOperandFamily LeftFamily);

std::uint8_t UnaryResultType(std::uint8_t Code, std::uint8_t Type);
std::uint8_t UnaryResultSubType(std::uint8_t Code, std::uint8_t SubType);
// The pair as written, then swapped; 0 when neither gives a type.
std::uint8_t BinaryResultType(std::uint8_t Code, std::uint8_t Left, std::uint8_t Right);
std::uint8_t BinaryResultSubType(std::uint8_t Code, std::uint8_t LeftType, std::uint8_t LeftSubType,
                                 std::uint8_t RightType, std::uint8_t RightSubType);

class TExpressionVerifier {
public:
    explicit TExpressionVerifier(TExpContext Owner) : Owner(Owner) {}
    TExpressionVerifier(const TExpressionVerifier&) = delete;
    TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

    TExpContext Owner;
    TErrorCode ErrorCode = 0;  // REZEZO_INVALIDFILTER or REZEZO_SQLPARSE
    std::string DatabaseName;
    std::string TableName;
    std::string Context;  // ends every message after " in "
    TExpContext* CallbackData = nullptr;  // not owned
    TColumnCallback ColumnCallback = nullptr;

    void SetColumnCallback(TExpContext* Data, TColumnCallback Callback) {
        CallbackData = Data;
        ColumnCallback = Callback;
    }

    // A filter passes both flags set. Trees from the parser and the stream
    // stay within MaxExpressionDepth, which bounds the recursion.
    void Verify(TExpToken* Tree, bool WrapConditions, bool AllowNull);
    void VerifyToken(TExpToken* Token, TExpToken* Parent, bool WrapConditions, bool AllowNull);

    // AllowNull admits an operand of DataType 0.
    void CheckOperandType(TExpToken* Token, const TTypeSet& Set, bool AllowNull);
    void CheckTextOperand(TExpToken* Token, bool AllowNull);
    void CheckBlobOperand(TExpToken* Token, bool AllowNull);
    void CheckScalarOperand(TExpToken* Token, bool AllowNull);
    void CheckBooleanOrIntegerOperand(TExpToken* Token, bool AllowNull);
    void CheckNumericOperand(TExpToken* Token, bool AllowNull);
    void CheckNumericOrDateTimeOperand(TExpToken* Token, bool AllowNull);
    void CheckIntegerOperand(TExpToken* Token, bool AllowNull);
    void CheckDateTimeOperand(TExpToken* Token, bool AllowNull);
    void CheckUnaryOperand(std::uint8_t Code, TExpToken* Operand, bool AllowNull);
    void CheckBinaryOperands(std::uint8_t Code, TExpToken* Left, TExpToken* Right, bool AllowNull);
    void CheckComparableOperands(TExpToken* Left, TExpToken* Right, bool AllowNull);
    void CheckCastSource(TExpToken* Operand, TExpToken* CastToken, bool AllowNull);
    // The alternatives of IF, IFNULL, NULLIF, COALESCE and CASE..THEN from
    // position First on (NULLIF's scratch third argument not among them).
    void CheckCommonArgumentType(std::string_view Name, std::int32_t First, bool WrapConditions,
                                 TExpToken* Token);
    // The size of a declared type (a CAST target, an SQL column definition);
    // lengths and scales are checked whole before anything is sized.
    void VerifyDataTypeSize(TExpToken* Token);
    void CoerceDateTimeConstant(TExpToken* Operand, TExpToken* Other);
    void WrapAsCondition(TExpToken* Token, bool WrapConditions);

    [[noreturn]] void RaiseTypeExpected(TExpToken* Token, const TTypeSet& Set);
    // Flags: bit n for kind n.
    [[noreturn]] void RaiseKindExpected(TExpToken* Token, std::uint32_t KindFlags);
    [[noreturn]] void RaiseExpected(TExpToken* Token, std::string_view What);
    [[noreturn]] void RaiseErrorAt(std::int32_t Line, std::int32_t Column, std::string_view Message);
    // At FindRightmostOperand(Token).
    [[noreturn]] void RaiseError(TExpToken* Token, std::string_view Message);

    void CheckColumnName(TExpToken* Token);
    void CheckConstantValue(TExpToken* Token);
    void CheckColumnOrConstant(TExpToken* Token);
    static bool IsUpperLowerCall(const TExpToken* Token);
    static bool IsUpperLowerOfColumn(const TExpToken* Token);
    static bool IsTextSearchCall(const TExpToken* Token);

private:
    void VerifyUnary(TExpToken* Token, bool Wrap, bool AllowNull);
    void VerifyBinary(TExpToken* Token, bool Wrap, bool AllowNull);
    void VerifyPredicate(TExpToken* Token, bool Wrap, bool AllowNull);
    void VerifyColumn(TExpToken* Token, bool Wrap);
    void VerifyFunction(TExpToken* Token, bool Wrap, bool AllowNull);
    void VerifySpecialFunction(TExpToken* Token, bool Wrap, bool AllowNull);
    void CheckOperandBySet(TExpToken* Token, TTypeSetId Set, bool AllowNull);
    void CheckRightOperand(TRightRule Rule, TExpToken* Right, bool AllowNull);
    void CommonArgumentType(std::string_view Name, std::int32_t First, std::int32_t End, bool Wrap,
                            TExpToken* Token);
    void CoerceExtractArgument(TExpToken* Argument);
    void BindSourceTable(TExpToken* Token);
    void VerifyCustomFunction(TExpToken* Token, bool Wrap, bool AllowNull);
    void SetNullIfScratch(TExpToken* Token);
    // Sets a computed size, raising "Expression value is too large" above
    // the 32-bit limit.
    void SetComputedSize(TExpToken* Token, std::int64_t Size);
    TExpToken* Argument(TExpToken* Token, std::int32_t Index);
};

}  // namespace rezezo
