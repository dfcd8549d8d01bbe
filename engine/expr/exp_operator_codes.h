// The one table of token kinds and operator and function codes that the
// parser, verifier, evaluator, optimiser and SQL engine share. Both are a
// byte of every node (TExpToken::Kind and TExpToken::Code) and travel in the
// tree stream; codes 0-2, 12-14, 103 and 104 are never used.
#pragma once

#include <cstdint>
#include <string_view>

namespace rezezo {

namespace TokenKind {
inline constexpr std::uint8_t UnaryOperator = 1;           // Left
inline constexpr std::uint8_t BinaryOperator = 2;          // Left, Right
inline constexpr std::uint8_t CompareOperator = 3;         // Left, Right; PartialLength, IgnoreCase
inline constexpr std::uint8_t ExtendedBinaryOperator = 4;  // Arguments: the tested operand first
inline constexpr std::uint8_t ColumnName = 5;              // also the holder of an IN sub-query
inline constexpr std::uint8_t ConstantValue = 6;
inline constexpr std::uint8_t Reserved = 7;                // made by nothing, left as it is
inline constexpr std::uint8_t FunctionName = 8;            // Arguments
}  // namespace TokenKind

// The words the verifier's messages use for a kind; empty for other kinds.
constexpr std::string_view TokenKindText(std::uint8_t Kind) {
    switch (Kind) {
    case TokenKind::UnaryOperator: return "unary operator";
    case TokenKind::BinaryOperator: return "binary operator";
    case TokenKind::CompareOperator: return "compare operator";
    case TokenKind::ExtendedBinaryOperator: return "extended binary operator";
    case TokenKind::ColumnName: return "column name";
    case TokenKind::ConstantValue: return "constant value";
    case TokenKind::FunctionName: return "function name";
    default: return {};
    }
}

namespace ExpOperatorCode {
inline constexpr std::uint8_t None = 0;  // leaves
// Comparisons.
inline constexpr std::uint8_t Equal = 3;
inline constexpr std::uint8_t NotEqual = 4;
inline constexpr std::uint8_t Greater = 5;
inline constexpr std::uint8_t Less = 6;
inline constexpr std::uint8_t GreaterOrEqual = 7;
inline constexpr std::uint8_t LessOrEqual = 8;
// Logic.
inline constexpr std::uint8_t Not = 9;
inline constexpr std::uint8_t And = 10;
inline constexpr std::uint8_t Or = 11;
// Arithmetic; "||" is Add too.
inline constexpr std::uint8_t Negate = 15;
inline constexpr std::uint8_t UnaryPlus = 16;
inline constexpr std::uint8_t Add = 17;
inline constexpr std::uint8_t Subtract = 18;
inline constexpr std::uint8_t Multiply = 19;
inline constexpr std::uint8_t Divide = 20;
// Aggregates.
inline constexpr std::uint8_t Sum = 21;
inline constexpr std::uint8_t RunSum = 22;
inline constexpr std::uint8_t Count = 23;
inline constexpr std::uint8_t Min = 24;
inline constexpr std::uint8_t Max = 25;
inline constexpr std::uint8_t Avg = 26;
inline constexpr std::uint8_t StdDev = 27;
// Predicates (kind 4).
inline constexpr std::uint8_t Like = 28;
inline constexpr std::uint8_t InList = 29;
inline constexpr std::uint8_t InSubQuery = 30;
inline constexpr std::uint8_t Between = 33;
inline constexpr std::uint8_t NotBetween = 34;
inline constexpr std::uint8_t NotLike = 35;
inline constexpr std::uint8_t NotInList = 36;
inline constexpr std::uint8_t NotInSubQuery = 37;
// String functions.
inline constexpr std::uint8_t Upper = 31;  // also UCASE
inline constexpr std::uint8_t Lower = 32;  // also LCASE
inline constexpr std::uint8_t Substring = 38;
inline constexpr std::uint8_t Replace = 39;
inline constexpr std::uint8_t Pos = 40;  // also POSITION
inline constexpr std::uint8_t Occurs = 41;
inline constexpr std::uint8_t LTrim = 42;    // TRIM LEADING
inline constexpr std::uint8_t RTrim = 43;    // TRIM TRAILING
inline constexpr std::uint8_t AllTrim = 44;  // TRIM BOTH
inline constexpr std::uint8_t Length = 45;
inline constexpr std::uint8_t Left = 46;
inline constexpr std::uint8_t Right = 47;
inline constexpr std::uint8_t Repeat = 48;
inline constexpr std::uint8_t Concat = 49;
inline constexpr std::uint8_t Cast = 50;
// EXTRACT of a part.
inline constexpr std::uint8_t ExtractYear = 51;
inline constexpr std::uint8_t ExtractMonth = 52;
inline constexpr std::uint8_t ExtractWeek = 53;
inline constexpr std::uint8_t ExtractDay = 54;
inline constexpr std::uint8_t ExtractDayOfWeek = 55;
inline constexpr std::uint8_t ExtractDayOfYear = 56;
inline constexpr std::uint8_t ExtractHour = 57;
inline constexpr std::uint8_t ExtractMinute = 58;
inline constexpr std::uint8_t ExtractSecond = 59;
inline constexpr std::uint8_t ExtractMSecond = 60;
// Whole units of a count of milliseconds.
inline constexpr std::uint8_t YearsFromMSecs = 61;
inline constexpr std::uint8_t DaysFromMSecs = 62;
inline constexpr std::uint8_t HoursFromMSecs = 63;
inline constexpr std::uint8_t MinsFromMSecs = 64;
inline constexpr std::uint8_t SecsFromMSecs = 65;
inline constexpr std::uint8_t MSecsFromMSecs = 66;
// Conditional.
inline constexpr std::uint8_t If = 67;
inline constexpr std::uint8_t Coalesce = 68;
inline constexpr std::uint8_t IfNull = 69;
// Numeric.
inline constexpr std::uint8_t Abs = 70;
inline constexpr std::uint8_t Round = 71;
inline constexpr std::uint8_t Mod = 72;  // the function and the operator
inline constexpr std::uint8_t ACos = 73;
inline constexpr std::uint8_t ASin = 74;
inline constexpr std::uint8_t ATan = 75;
inline constexpr std::uint8_t ATan2 = 76;
inline constexpr std::uint8_t Ceiling = 77;  // also CEIL
inline constexpr std::uint8_t Cos = 78;
inline constexpr std::uint8_t Cot = 79;
inline constexpr std::uint8_t Degrees = 80;
inline constexpr std::uint8_t Exp = 81;
inline constexpr std::uint8_t Floor = 82;
inline constexpr std::uint8_t Log = 83;
inline constexpr std::uint8_t Log10 = 84;
inline constexpr std::uint8_t Pi = 85;
inline constexpr std::uint8_t Power = 86;
inline constexpr std::uint8_t Radians = 87;
inline constexpr std::uint8_t Rand = 88;
inline constexpr std::uint8_t Sign = 89;
inline constexpr std::uint8_t Sin = 90;
inline constexpr std::uint8_t Sqrt = 91;
inline constexpr std::uint8_t Tan = 92;
inline constexpr std::uint8_t Truncate = 93;  // also TRUNC
// Text index and auto-increment.
inline constexpr std::uint8_t TextSearch = 94;
inline constexpr std::uint8_t TextOccurs = 95;
inline constexpr std::uint8_t LastAutoInc = 96;
inline constexpr std::uint8_t IdentCurrent = 97;
// A custom function; its name is the node's Text.
inline constexpr std::uint8_t CustomFunction = 98;
inline constexpr std::uint8_t CurrentDate = 99;
inline constexpr std::uint8_t CurrentTime = 100;
inline constexpr std::uint8_t CurrentTimestamp = 101;
inline constexpr std::uint8_t CurrentGUID = 102;
inline constexpr std::uint8_t NullIf = 105;
// CASE and its two lists.
inline constexpr std::uint8_t Case = 106;
inline constexpr std::uint8_t CaseWhenList = 107;
inline constexpr std::uint8_t CaseResultList = 108;
}  // namespace ExpOperatorCode

// One of the six comparison operators.
inline constexpr bool IsComparisonCode(std::uint8_t Code) {
    return Code >= ExpOperatorCode::Equal && Code <= ExpOperatorCode::LessOrEqual;
}

}  // namespace rezezo
