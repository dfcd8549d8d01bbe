// TExpressionParser: the lexer of filter and SQL texts and, above it, the
// expression grammar. Each cursor owns one for its filters; each SQL
// statement owns one, and the SQL parser drives its lexer through whole
// statements. The lexer holds its own copy of the text, cuts it into tokens
// on demand with one token of lookahead, counts lines and columns and
// raises the parse errors with their position.
//
// Only NextToken, SkipToken and ExpectToken consume a token; the Is... and
// Check... tests never advance, so a caller may test a keyword and consume
// it once it has decided.
//
// The grammar (expression_grammar.cpp) is a recursive descent with one
// operation per precedence level. It builds the tree only: kinds, codes,
// literal values and the result types a function fixes by itself; binding
// and typing are the verifier's. Every level owns what it has built until
// it returns, so a raise frees the partial tree and the caller never sees
// one. Two limits keep a hostile text from exhausting the stack: the
// grammar's own nesting (MaxExpressionNesting) and the height of the tree
// it makes (MaxExpressionDepth), which every later tree walk relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/error_codes.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_tree.h"

namespace rezezo {

// Token types; any other value is a one-character token whose type is that
// character's code ("(" 40, "," 44, "=" 61 ...).
namespace ExpTokenType {
inline constexpr std::uint8_t End = 0;
inline constexpr std::uint8_t Identifier = 1;     // letter, "_" or byte 128-254 first
inline constexpr std::uint8_t BracketedName = 2;  // [...]
inline constexpr std::uint8_t String = 3;         // '...', '' for one quote
inline constexpr std::uint8_t QuotedName = 4;     // "...", "" for one quote
inline constexpr std::uint8_t CharCode = 5;       // # and digits
inline constexpr std::uint8_t Integer = 6;
inline constexpr std::uint8_t Float = 7;
}  // namespace ExpTokenType

// Which constructs the caller of a grammar level admits; one byte. Every
// operand after the first at a level, and every function argument, loses
// AllowStar; the other bits pass down.
using TParseFlags = std::uint8_t;
namespace ParseFlags {
inline constexpr TParseFlags AllowAggregates = 1;      // SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT
inline constexpr TParseFlags AllowStar = 2;            // "*" as a column name, alone or as t.*
inline constexpr TParseFlags AllowPredicates = 4;      // LIKE, BETWEEN, IN, IS [NOT] NULL, NOT forms
inline constexpr TParseFlags AllowParameters = 8;      // "?" parameter markers
inline constexpr TParseFlags AllowSubQueries = 16;     // [NOT] IN (SELECT ...)
inline constexpr TParseFlags AllowQualifiedNames = 32; // t.c column references
}  // namespace ParseFlags

struct TBuiltInFunction;  // a name of the grammar's own functions

class TExpressionParser {
public:
    explicit TExpressionParser(TExpContext Owner);
    ~TExpressionParser();
    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    // A position in the text copy; NoPosition is none.
    using TPosition = std::size_t;
    static constexpr TPosition NoPosition = std::numeric_limits<std::size_t>::max();

    // ---- The owner's error context ----
    TExpContext Owner;  // the statement or the cursor that made the parser
    TErrorCode ErrorCode = 0;  // REZEZO_INVALIDFILTER or REZEZO_SQLPARSE
    std::string DatabaseName;
    std::string TableName;  // a filter's table; empty for SQL
    std::string Context;    // ends every message after " in "
    TExpContext Query;      // given to every new token

    // ---- Text ----
    // Drops any old text and copies Text up to its first #0 (a #0 inside
    // ends it). Line and Column are those of its first character, so that
    // positions refer to a larger text the piece came from. Call NextToken
    // next for the first token.
    void SetText(std::string_view Text, std::int32_t Line, std::int32_t Column);
    void ClearText();
    // The whole text held.
    std::string GetText() const;
    // Length of the copy + 1; 0 when no text is held.
    std::size_t TextSize() const { return TextSize_; }

    // ---- Tokens ----
    // Reads the next token and answers its type (ExpTokenType).
    std::uint8_t NextToken();
    // Consumes the current token without reading past it: the end of the
    // text follows, whatever the text holds after it (a statement ends at
    // its ";", and what comes after is never lexed).
    void FinishAtToken();
    std::uint8_t TokenType() const { return TokenType_; }
    // The current token as written, delimiters included.
    std::string GetTokenText() const;
    // Its value: without the delimiters of types 2-4, doubled quotes
    // collapsed (only '' in a string).
    std::string GetTokenString() const;
    std::uint32_t LineNo() const { return LineNo_; }
    std::int32_t GetTokenColumn() const;

    void SaveTokenPosition();
    // From the saved token up to the end of the current one, as written.
    std::string GetSavedTokenText() const;
    std::uint32_t SavedLine() const { return SavedLine_; }
    std::int32_t GetSavedTokenColumn() const;

    // The marks are set at the current token; the texts run from the mark
    // to the end of the last consumed token. The expression text loses its
    // line breaks, the statement text keeps them.
    void MarkStatementStart() { StatementMark_ = TokenStart_; }
    void MarkExpressionStart() { ExpressionMark_ = TokenStart_; }
    std::string GetStatementText() const;
    std::string GetExpressionText() const;
    // A statement that parses a nested one keeps its own mark across it.
    TPosition StatementMark() const { return StatementMark_; }
    void SetStatementMark(TPosition Mark) { StatementMark_ = Mark; }

    bool IsToken(std::uint8_t Type) const { return TokenType_ == Type; }
    bool IsNameToken() const;
    bool IsStringToken() const { return TokenType_ == ExpTokenType::String; }
    // An identifier equal to Word as a name (case ignored); quoted and
    // bracketed words never are keywords.
    bool IsKeyword(std::string_view Word) const;
    void CheckToken(std::uint8_t Type) const;
    void CheckKeyword(std::string_view Word) const;
    bool SkipToken(std::uint8_t Type);
    void ExpectToken(std::uint8_t Type);

    // ---- Errors ----
    // Raised as ErrorCode with DatabaseName, TableName, the message (cut to
    // a short string) and the position; every other context is empty.
    // "Missing c in <Context>" at a line break or the end of the text,
    // otherwise "Expected c but instead found <token> in <Context>".
    [[noreturn]] void RaiseCharExpected(char Character) const;
    // The same with a word; "Missing" only at the end of the text. AtSaved
    // names the saved token and everything after it, at its position.
    [[noreturn]] void RaiseExpected(std::string_view What, bool AtSaved) const;
    [[noreturn]] void RaiseInvalidExpression(bool AtSaved) const;
    // The grammar went deeper than MaxExpressionNesting, or a node higher
    // than MaxExpressionDepth, at the current token.
    [[noreturn]] void RaiseTooDeep() const;

    // ---- Grammar ----
    // From the current token up to the first token that cannot continue
    // the expression, which stays current; what follows is the caller's
    // business. The OR level, then the lower levels, which the SQL parser
    // also calls directly.
    TExpTreePtr ParseExpression(TParseFlags Flags);
    TExpTreePtr ParseAnd(TParseFlags Flags);
    TExpTreePtr ParseNot(TParseFlags Flags);
    TExpTreePtr ParseComparison(TParseFlags Flags);
    TExpTreePtr ParseAdditive(TParseFlags Flags);
    TExpTreePtr ParseMultiplicative(TParseFlags Flags);
    TExpTreePtr ParseUnary(TParseFlags Flags);
    TExpTreePtr ParsePrimary(TParseFlags Flags);
    // An SQL data type into Token's DataType and SubType, its length or its
    // precision and scale into argument positions 1 and 2 (0 is a CAST's
    // operand). With Optional and no type keyword current: false, nothing
    // consumed; without Optional that raises "SQL data type".
    bool ParseDataType(TExpToken& Token, TParseFlags Flags, bool Optional);
    // A node with the saved token's text and position and the parser's
    // Query.
    TExpTreePtr NewToken() const;
    // A star column used as the left operand of an operator: raises with
    // the saved text, from the star through the operator.
    void CheckNotStar(const TExpToken& Token) const;

private:
    // A parsed operand and the height of its tree, carried up so that no
    // level walks a tree again.
    struct TParsed {
        TExpTreePtr Tree;
        std::int32_t Height = 0;
    };
    struct TNestingGuard;

    using TLevel = TParsed (TExpressionParser::*)(TParseFlags Flags);
    TParsed OrLevel(TParseFlags Flags);
    TParsed AndLevel(TParseFlags Flags);
    // Operands of Operand's level joined by the keyword, left to right.
    TParsed LogicalChain(TParseFlags Flags, std::string_view Keyword, std::uint8_t Operator, TLevel Operand);
    TParsed NotLevel(TParseFlags Flags);
    TParsed ComparisonLevel(TParseFlags Flags);
    TParsed AdditiveLevel(TParseFlags Flags);
    TParsed MultiplicativeLevel(TParseFlags Flags);
    TParsed UnaryLevel(TParseFlags Flags);
    TParsed PrimaryLevel(TParseFlags Flags);
    // Parts of the levels, kept out of them so that the recursive frames
    // stay small.
    TParsed Comparison(TParsed Left, TParseFlags Flags);
    TParsed Predicate(TParsed Left, TParseFlags Flags);
    TParsed IsNull(TParsed Left, TParseFlags Flags);
    void SubQuery(TParsed& Node);
    TParsed NumberConstant();
    TParsed TextConstant();
    TParsed CharacterConstant();
    TParsed ParameterMarker();
    TParsed StarColumn();
    TParsed ColumnReference(TParseFlags Flags);
    TParsed NamedPrimary(TParseFlags Flags);
    TParsed BuiltInFunction(const TBuiltInFunction& Function, TParseFlags Flags);
    TParsed CustomFunction(const TFunctionDefinition& Function, TParseFlags Flags);
    TParsed Case(TParseFlags Flags);
    bool DataTypeInto(TExpToken& Token, TParseFlags Flags, bool Optional, std::int32_t& Height);

    // A node of height 1 from NewToken.
    TParsed NewNode(std::uint8_t Kind, std::uint8_t Code, std::uint8_t DataType) const;
    // CheckNotStar on Left, the operator's position saved, and a node over
    // Left (its first argument for a predicate) while the operator is current.
    TParsed OperatorOver(TParsed Left, std::uint8_t Kind, std::uint8_t Code, std::uint8_t DataType);
    // Each attaches first, then raises when the node has grown too high,
    // so that the child goes with the node.
    void SetLeft(TParsed& Node, TParsed Left);
    void SetRight(TParsed& Node, TParsed Right);
    void AddArgument(TParsed& Node, TParsed Argument);
    void PutArgument(TExpToken& Node, std::int32_t& Height, std::int32_t Index, TParsed Argument);
    void Grow(std::int32_t& Height, std::int32_t ChildHeight) const;
    // The keyword or ",", consumed; else "<Keyword> or ," expected.
    void ExpectKeywordOrComma(std::string_view Keyword);
    bool SkipKeywordOrComma(std::string_view Keyword);
    // The current token as written, without a copy.
    std::string_view TokenView() const;

    char At(TPosition Position) const { return TextCopy_[Position]; }
    std::string Slice(TPosition From, TPosition To) const;
    void NewLine(TPosition After);
    // Skips blanks and comments before a token, counting line breaks.
    void SkipBlanks();
    void ReadQuoted(char Close, std::uint8_t Type);
    void ReadNumber();
    [[noreturn]] void Raise(std::string_view Message, std::uint32_t Line, std::int32_t Column) const;

    std::size_t TextSize_ = 0;
    std::unique_ptr<char[]> TextCopy_;  // exactly TextSize_ bytes, #0 last
    TPosition Cursor_ = NoPosition;       // next character to examine
    TPosition TokenStart_ = NoPosition;
    TPosition SavedStart_ = NoPosition;
    std::uint8_t TokenType_ = ExpTokenType::End;
    TPosition QuotedEnd_ = NoPosition;    // after the closing delimiter
    TPosition StatementMark_ = NoPosition;
    TPosition ExpressionMark_ = NoPosition;
    TPosition PreviousEnd_ = NoPosition;  // the cursor before the current token's blanks
    std::uint32_t LineNo_ = 0;            // line of the cursor
    TPosition LineStart_ = NoPosition;    // first character of the cursor's line
    std::uint32_t SavedLine_ = 0;
    TPosition SavedLineStart_ = NoPosition;
    std::int32_t ColumnBase_ = 0;  // column of the first character of the line
    std::int32_t SavedColumnBase_ = 0;  // ColumnBase_ of the saved token's line
    std::int32_t Nesting_ = 0;  // grammar levels entered and not yet left
};

}  // namespace rezezo
