// The grammar half of TExpressionParser: the tokens of the lexer become a
// tree of TExpToken nodes, one operation per precedence level.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/values/conversion_errors.h"
#include "engine/core/data_engine.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/number_text.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/query_services.h"
#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_parser.h"

namespace rezezo {

namespace {

using namespace ParseFlags;
namespace Code = ExpOperatorCode;

// Items of one IN ( ... ) list of values.
constexpr std::int32_t MaxInListItems = 100000;

// Takes the star from the operands behind an operator. The first operand of a level keeps it, so
// that a lone "*" can pass down to PrimaryLevel; CheckNotStar then refuses it if an operator
// follows, as in "* + 1". The cast is needed because & yields an int.
constexpr TParseFlags WithoutStar(TParseFlags Flags) { return static_cast<TParseFlags>(Flags & ~AllowStar); }

// The parts EXTRACT knows, in the order of its error text.
struct TExtractPart {
    std::string_view Name;
    std::uint8_t Code;
};
// BuiltInFunction searches this table but spells the names out again in its error text, so a part
// added here must be added there too.
constexpr TExtractPart ExtractParts[] = {
    {"YEAR", Code::ExtractYear},           {"MONTH", Code::ExtractMonth},
    {"WEEK", Code::ExtractWeek},           {"DAY", Code::ExtractDay},
    {"DAYOFWEEK", Code::ExtractDayOfWeek}, {"DAYOFYEAR", Code::ExtractDayOfYear},
    {"HOUR", Code::ExtractHour},           {"MINUTE", Code::ExtractMinute},
    {"SECOND", Code::ExtractSecond},       {"MSECOND", Code::ExtractMSecond},
};

// The SQL data types: keyword, type, subtype and what may follow.
struct TDataTypeKeyword {
    // What DataTypeInto reads behind the keyword: nothing for Plain, an optional IDENTITY, an
    // optional "(precision, scale)" whose two numbers come together, or a "(length)" that must be
    // there.
    enum class TForm : std::uint8_t { Plain, Identity, PrecisionScale, Length };
    std::string_view Name;
    std::uint8_t DataType;
    std::uint8_t SubType;
    TForm Form;
};
// Searched from the top, and the first match wins. Several names may share one meaning: CHAR and
// CHARACTER both give TypeString with SubTypeFixedChar and both ask for a length.
constexpr TDataTypeKeyword DataTypeKeywords[] = {
    {"SMALLINT", TypeSmallInt, 0, TDataTypeKeyword::TForm::Plain},
    {"WORD", TypeWord, 0, TDataTypeKeyword::TForm::Plain},
    {"INTEGER", TypeInteger, 0, TDataTypeKeyword::TForm::Identity},
    {"INT", TypeInteger, 0, TDataTypeKeyword::TForm::Identity},
    {"LARGEINT", TypeLargeInt, 0, TDataTypeKeyword::TForm::Plain},
    {"AUTOINC", TypeInteger, SubTypeAutoInc, TDataTypeKeyword::TForm::Plain},
    {"DECIMAL", TypeBCD, 0, TDataTypeKeyword::TForm::PrecisionScale},
    {"NUMERIC", TypeBCD, 0, TDataTypeKeyword::TForm::PrecisionScale},
    {"FLOAT", TypeFloat, 0, TDataTypeKeyword::TForm::PrecisionScale},
    {"MONEY", TypeFloat, SubTypeCurrency, TDataTypeKeyword::TForm::Plain},
    {"CHARACTER", TypeString, SubTypeFixedChar, TDataTypeKeyword::TForm::Length},
    {"CHAR", TypeString, SubTypeFixedChar, TDataTypeKeyword::TForm::Length},
    {"VARCHAR", TypeString, 0, TDataTypeKeyword::TForm::Length},
    {"WIDECHAR", TypeString, SubTypeWideChar, TDataTypeKeyword::TForm::Length},
    {"GUID", TypeString, SubTypeGUID, TDataTypeKeyword::TForm::Plain},
    {"BYTES", TypeBytes, 0, TDataTypeKeyword::TForm::Length},
    {"BINARY", TypeBytes, 0, TDataTypeKeyword::TForm::Length},
    {"VARBYTES", TypeVarBytes, 0, TDataTypeKeyword::TForm::Length},
    {"VARBINARY", TypeVarBytes, 0, TDataTypeKeyword::TForm::Length},
    {"DATE", TypeDate, 0, TDataTypeKeyword::TForm::Plain},
    {"TIME", TypeTime, 0, TDataTypeKeyword::TForm::Plain},
    {"TIMESTAMP", TypeTimestamp, 0, TDataTypeKeyword::TForm::Plain},
    {"BOOLEAN", TypeBoolean, 0, TDataTypeKeyword::TForm::Plain},
    {"BOOL", TypeBoolean, 0, TDataTypeKeyword::TForm::Plain},
    {"BIT", TypeBoolean, 0, TDataTypeKeyword::TForm::Plain},
    {"BLOB", TypeBLOB, 0, TDataTypeKeyword::TForm::Plain},
    {"LONGVARBINARY", TypeBLOB, 0, TDataTypeKeyword::TForm::Plain},
    {"LONGVARCHAR", TypeBLOB, SubTypeMemo, TDataTypeKeyword::TForm::Plain},
    {"MEMO", TypeBLOB, SubTypeMemo, TDataTypeKeyword::TForm::Plain},
    {"GRAPHIC", TypeBLOB, SubTypeGraphic, TDataTypeKeyword::TForm::Plain},
};

// The width of T alone sets the value's size, so the caller must pass the type that fits DataType:
// an int32 for TypeInteger makes 4 bytes, an int64 for TypeLargeInt 8, and an int16 for
// TypeBoolean 2. Nothing here compares the two.
template <std::integral T>
void SetIntegerValue(TExpToken& Token, std::uint8_t DataType, T Value) {
    Token.DataType = DataType;
    Token.SetValueSize(sizeof(T));
    PutLittleEndian(Token.Value(), Value);
}

void SetFloatValue(TExpToken& Token, double Value) {
    Token.DataType = TypeFloat;
    Token.SetValueSize(sizeof(double));
    PutLittleEndian(Token.Value(), std::bit_cast<std::uint64_t>(Value));
}

// The size counts the bytes of Value and a terminator, zeros within Value included. The one-byte
// text made from #0 thus has a size of 2, although a reader that stops at the first zero finds it
// empty.
void SetStringValue(TExpToken& Token, std::string_view Value) {
    Token.DataType = TypeString;
    Token.SetValueSize(static_cast<std::int32_t>(Value.size() + 1));
    if (!Value.empty()) std::memcpy(Token.Value(), Value.data(), Value.size());
    Token.Value()[Value.size()] = 0;
}

}  // namespace

// A built-in name: its code, the form of its arguments and the result the
// parser fixes. A is an additive expression, E a full one, P a primary; all
// lose the star unless the form says otherwise.
struct TBuiltInFunction {
    // BuiltInFunction switches on the form to read the arguments, so a new form needs a case there
    // as well; without one it would accept nothing but an empty "()".
    enum class TForm : std::uint8_t {
        Aggregate,    // ( A ), needs AllowAggregates; COUNT keeps the star
        One,          // ( A )
        OnePrimary,   // ( P )
        Two,          // ( A Keyword|, A ), or ( A , A ) without a keyword
        Substring,    // ( A FROM|, A [FOR|, A] )
        Replace,      // ( A WITH|, A IN|, A )
        Cast,         // ( E AS|, data type )
        Trim,         // ( LEADING|TRAILING|BOTH P FROM|, A ), the code by the keyword
        TrimBlanks,   // ( A ) behind a made " " argument, as TRIM has two
        Extract,      // ( part FROM|, A ), the code by the part
        OptionalTo,   // ( A [TO|, P] )
        NoArguments,  // an empty "()" may follow
        Rand,         // [ ( [ [RANGE] A ] ) ]
        Conditional,  // ( E THEN|, E ELSE|, E ); IF adds AllowPredicates and keeps the star
        NullIf,       // ( E , E )
        Case,
        Coalesce,     // ( E {, E} )
        TextSearch,   // ( A IN|, P )
        True,
        False,
        Null,
    };
    std::string_view Name;
    std::uint8_t Code;
    TForm Form;
    std::string_view Keyword = {};  // Two: the word that may stand for the ","
    std::uint8_t ResultType = 0;    // 0: the verifier's
    std::uint8_t ResultSize = 0;    // 0: the verifier's
};

namespace {

using TForm = TBuiltInFunction::TForm;

// Tested in this order, so that of two names that compare equal the first
// wins, as it always has.
constexpr TBuiltInFunction BuiltInFunctions[] = {
    {"SUM", Code::Sum, TForm::Aggregate},
    {"RUNSUM", Code::RunSum, TForm::Aggregate},
    {"AVG", Code::Avg, TForm::Aggregate},
    {"STDDEV", Code::StdDev, TForm::Aggregate},
    {"MIN", Code::Min, TForm::Aggregate},
    {"MAX", Code::Max, TForm::Aggregate},
    {"COUNT", Code::Count, TForm::Aggregate},
    {"LOWER", Code::Lower, TForm::One, {}, TypeString},
    {"LCASE", Code::Lower, TForm::One, {}, TypeString},
    {"UPPER", Code::Upper, TForm::One, {}, TypeString},
    {"UCASE", Code::Upper, TForm::One, {}, TypeString},
    {"LEFT", Code::Left, TForm::Two, "FOR", TypeString},
    {"RIGHT", Code::Right, TForm::Two, "FOR", TypeString},
    {"REPEAT", Code::Repeat, TForm::Two, "FOR", TypeString},
    {"CONCAT", Code::Concat, TForm::Two, "WITH", TypeString},
    {"LENGTH", Code::Length, TForm::One, {}, TypeInteger, 4},
    {"SUBSTRING", Code::Substring, TForm::Substring, {}, TypeString},
    {"REPLACE", Code::Replace, TForm::Replace, {}, TypeString},
    {"POS", Code::Pos, TForm::Two, "IN", TypeInteger, 4},
    {"POSITION", Code::Pos, TForm::Two, "IN", TypeInteger, 4},
    {"OCCURS", Code::Occurs, TForm::Two, "IN", TypeInteger, 4},
    {"CAST", Code::Cast, TForm::Cast},
    {"TRIM", Code::AllTrim, TForm::Trim, {}, TypeString},
    {"ALLTRIM", Code::AllTrim, TForm::TrimBlanks, {}, TypeString},
    {"LTRIM", Code::LTrim, TForm::TrimBlanks, {}, TypeString},
    {"RTRIM", Code::RTrim, TForm::TrimBlanks, {}, TypeString},
    {"EXTRACT", Code::ExtractYear, TForm::Extract, {}, TypeInteger, 4},
    {"YEARSFROMMSECS", Code::YearsFromMSecs, TForm::One, {}, TypeInteger, 4},
    {"DAYSFROMMSECS", Code::DaysFromMSecs, TForm::One, {}, TypeInteger, 4},
    {"HOURSFROMMSECS", Code::HoursFromMSecs, TForm::One, {}, TypeInteger, 4},
    {"MINSFROMMSECS", Code::MinsFromMSecs, TForm::One, {}, TypeInteger, 4},
    {"SECSFROMMSECS", Code::SecsFromMSecs, TForm::One, {}, TypeInteger, 4},
    {"MSECSFROMMSECS", Code::MSecsFromMSecs, TForm::One, {}, TypeInteger, 4},
    {"ABS", Code::Abs, TForm::One},
    {"ROUND", Code::Round, TForm::OptionalTo},
    {"MOD", Code::Mod, TForm::Two},
    {"ACOS", Code::ACos, TForm::One, {}, TypeFloat, 8},
    {"ASIN", Code::ASin, TForm::One, {}, TypeFloat, 8},
    {"ATAN", Code::ATan, TForm::One, {}, TypeFloat, 8},
    {"ATAN2", Code::ATan2, TForm::Two, {}, TypeFloat, 8},
    {"CEILING", Code::Ceiling, TForm::One, {}, TypeLargeInt, 8},
    {"CEIL", Code::Ceiling, TForm::One, {}, TypeLargeInt, 8},
    {"COS", Code::Cos, TForm::One, {}, TypeFloat, 8},
    {"COT", Code::Cot, TForm::One, {}, TypeFloat, 8},
    {"DEGREES", Code::Degrees, TForm::One, {}, TypeFloat, 8},
    {"EXP", Code::Exp, TForm::One, {}, TypeFloat, 8},
    {"FLOOR", Code::Floor, TForm::One, {}, TypeLargeInt, 8},
    {"LOG", Code::Log, TForm::One, {}, TypeFloat, 8},
    {"LOG10", Code::Log10, TForm::One, {}, TypeFloat, 8},
    {"PI", Code::Pi, TForm::NoArguments, {}, TypeFloat, 8},
    {"POWER", Code::Power, TForm::Two, "TO", TypeFloat, 8},
    {"RADIANS", Code::Radians, TForm::One, {}, TypeFloat, 8},
    {"RAND", Code::Rand, TForm::Rand, {}, TypeFloat, 8},
    {"SIGN", Code::Sign, TForm::One, {}, TypeInteger, 4},
    {"SIN", Code::Sin, TForm::One, {}, TypeFloat, 8},
    {"SQRT", Code::Sqrt, TForm::One, {}, TypeFloat, 8},
    {"TAN", Code::Tan, TForm::One, {}, TypeFloat, 8},
    {"TRUNCATE", Code::Truncate, TForm::OptionalTo},
    {"TRUNC", Code::Truncate, TForm::OptionalTo},
    {"IF", Code::If, TForm::Conditional},
    {"IFNULL", Code::IfNull, TForm::Conditional},
    {"NULLIF", Code::NullIf, TForm::NullIf},
    {"CASE", Code::Case, TForm::Case},
    {"COALESCE", Code::Coalesce, TForm::Coalesce},
    {"TEXTSEARCH", Code::TextSearch, TForm::TextSearch, {}, TypeBoolean},
    {"TEXTOCCURS", Code::TextOccurs, TForm::TextSearch, {}, TypeWord},
    {"LASTAUTOINC", Code::LastAutoInc, TForm::OnePrimary, {}, TypeInteger, 4},
    {"IDENT_CURRENT", Code::IdentCurrent, TForm::OnePrimary, {}, TypeInteger, 4},
    {"CURRENT_DATE", Code::CurrentDate, TForm::NoArguments, {}, TypeDate, 4},
    {"CURRENT_TIME", Code::CurrentTime, TForm::NoArguments, {}, TypeTime, 4},
    {"CURRENT_TIMESTAMP", Code::CurrentTimestamp, TForm::NoArguments, {}, TypeTimestamp, 8},
    {"CURRENT_GUID", Code::CurrentGUID, TForm::NoArguments, {}, TypeString, 39},
    {"TRUE", Code::None, TForm::True},
    {"FALSE", Code::None, TForm::False},
    {"NULL", Code::None, TForm::Null},
};

// The table's entries in the order of their names, ties in table order: a
// name is looked up by halving, and of two equal names the first still wins.
const TBuiltInFunction* FindBuiltInFunction(std::string_view Name) {
    constexpr std::size_t Count = std::size(BuiltInFunctions);
    static_assert(Count <= 256, "the order is kept in bytes");
    // Sorted once, on the first call; the language makes the initialisation of a static local run
    // a single time even when several threads arrive together. The array holds places in
    // BuiltInFunctions, not entries, so the table itself keeps its order.
    static const std::array<std::uint8_t, Count> ByName = [] {
        std::array<std::uint8_t, Count> Order{};
        for (std::size_t i = 0; i < Count; ++i) Order[i] = static_cast<std::uint8_t>(i);
        std::stable_sort(Order.begin(), Order.end(), [](std::uint8_t A, std::uint8_t B) {
            return CompareNames(BuiltInFunctions[A].Name, BuiltInFunctions[B].Name) < 0;
        });
        return Order;
    }();
    const auto At = std::lower_bound(ByName.begin(), ByName.end(), Name, [](std::uint8_t Entry, std::string_view Key) {
        return CompareNames(BuiltInFunctions[Entry].Name, Key) < 0;
    });
    // lower_bound answers the first entry not below Name, which need not be equal to it. In
    // alphabetical order a search for "PRICE" stops at RADIANS, and only the second comparison
    // shows that there is no such function.
    if (At == ByName.end() || CompareNames(BuiltInFunctions[*At].Name, Name) != 0) return nullptr;
    return &BuiltInFunctions[*At];
}

}  // namespace

// Counts the grammar levels entered; the count passing MaxExpressionNesting
// raises at the current token.
struct TExpressionParser::TNestingGuard {
    // Counts levels that are open at the same time, not levels passed: in "(1) + (2)" each
    // parenthesis holds two, its own and its number's, and gives both back before the next begins.
    explicit TNestingGuard(TExpressionParser& Parser) : Parser(Parser) {
        if (++Parser.Nesting_ > MaxExpressionNesting) {
            // Taken back by hand, because the destructor does not run for an object whose
            // constructor throws. Without this the parser would keep one level too many after the
            // error.
            --Parser.Nesting_;
            Parser.RaiseTooDeep();
        }
    }
    ~TNestingGuard() { --Parser.Nesting_; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

    TExpressionParser& Parser;
};

// ---- Public entries ----

TExpTreePtr TExpressionParser::ParseExpression(TParseFlags Flags) { return OrLevel(Flags).Tree; }
// These entries pass on the tree alone. The height in a TParsed serves only while further nodes
// are being put above the tree, so it is dropped here.
TExpTreePtr TExpressionParser::ParseAnd(TParseFlags Flags) { return AndLevel(Flags).Tree; }
TExpTreePtr TExpressionParser::ParseNot(TParseFlags Flags) { return NotLevel(Flags).Tree; }
TExpTreePtr TExpressionParser::ParseComparison(TParseFlags Flags) { return ComparisonLevel(Flags).Tree; }
TExpTreePtr TExpressionParser::ParseAdditive(TParseFlags Flags) { return AdditiveLevel(Flags).Tree; }
TExpTreePtr TExpressionParser::ParseMultiplicative(TParseFlags Flags) {
    return MultiplicativeLevel(Flags).Tree;
}
TExpTreePtr TExpressionParser::ParseUnary(TParseFlags Flags) { return UnaryLevel(Flags).Tree; }
TExpTreePtr TExpressionParser::ParsePrimary(TParseFlags Flags) { return PrimaryLevel(Flags).Tree; }

// Answers false only when Optional is set and the current token is no data type; Token is then
// unchanged. Height begins at 1 for Token alone and serves the depth check on the arguments, after
// which it is dropped.
bool TExpressionParser::ParseDataType(TExpToken& Token, TParseFlags Flags, bool Optional) {
    std::int32_t Height = 1;
    return DataTypeInto(Token, Flags, Optional, Height);
}

// Text, line and column come from the saved position, not from the current token, so
// SaveTokenPosition must have run on the token the node is to stand for. Query is whichever one
// the parser holds at this moment, which SubQuery changes for a while.
TExpTreePtr TExpressionParser::NewToken() const {
    TExpTreePtr Token(new TExpToken);
    Token->Text = GetSavedTokenText();
    Token->Line = static_cast<std::int32_t>(SavedLine_);
    Token->Column = GetSavedTokenColumn();
    Token->Query = Query;
    return Token;
}

// StarColumn stores the star as a column named "*", so a name test finds it. It is asked of a left
// operand once an operator is seen, as that operand was parsed while the star was still allowed.
void TExpressionParser::CheckNotStar(const TExpToken& Token) const {
    if (Token.Kind == TokenKind::ColumnName && Token.ColumnName() == "*") RaiseInvalidExpression(true);
}

// ---- Building nodes ----

TExpressionParser::TParsed TExpressionParser::NewNode(std::uint8_t Kind, std::uint8_t Code,
                                                      std::uint8_t DataType) const {
    // Height 1 is a node without children. The tree sits in an owning pointer from the start, so
    // an error raised further on in the parse frees it.
    TParsed Node{NewToken(), 1};
    Node.Tree->Kind = Kind;
    Node.Tree->Code = Code;
    Node.Tree->DataType = DataType;
    return Node;
}

// Keeps a node's height one above its tallest child: a node of 1 given a child of 3 becomes 4, and
// a second child of 2 leaves it at 4. TNestingGuard cannot replace this check, because a chain
// such as "1 + 1 + 1" is built in a loop: each operator makes the tree one level higher while the
// nesting count stays where it was.
void TExpressionParser::Grow(std::int32_t& Height, std::int32_t ChildHeight) const {
    Height = std::max(Height, ChildHeight + 1);
    if (Height > MaxExpressionDepth) RaiseTooDeep();
}

// The child is linked before the height is checked. If Grow raises, the child already belongs to
// Node and is freed with it.
void TExpressionParser::SetLeft(TParsed& Node, TParsed Left) {
    Node.Tree->Left = Left.Tree.release();
    Grow(Node.Height, Left.Height);
}

void TExpressionParser::SetRight(TParsed& Node, TParsed Right) {
    Node.Tree->Right = Right.Tree.release();
    Grow(Node.Height, Right.Height);
}

// Puts Argument at Index and frees what stood there before, so a token that already has arguments
// can be given a data type anew. Index may lie past the end of the list: DataTypeInto writes
// places 1 and 2 whether or not place 0 is filled.
void TExpressionParser::PutArgument(TExpToken& Node, std::int32_t& Height, std::int32_t Index,
                                    TParsed Argument) {
    // Makes the place with a null in it first, so that the FreeExpressionTree below has no older
    // tree to free there and the place can then be filled like one that existed.
    if (Index >= Node.ArgumentCount()) Node.SetArgument(Index, nullptr);
    TExpToken*& Slot = Node.Arguments[static_cast<std::size_t>(Index)];
    FreeExpressionTree(Slot);
    Slot = Argument.Tree.release();
    Grow(Height, Argument.Height);
}

void TExpressionParser::AddArgument(TParsed& Node, TParsed Argument) {
    PutArgument(*Node.Tree, Node.Height, Node.Tree->ArgumentCount(), std::move(Argument));
}

// unused
TExpressionParser::TParsed TExpressionParser::OperatorOver(TParsed Left, std::uint8_t Kind,
                                                           std::uint8_t Code, std::uint8_t DataType) {
    CheckNotStar(*Left.Tree);
    SaveTokenPosition();
    TParsed Node = NewNode(Kind, Code, DataType);
    if (Kind == TokenKind::ExtendedBinaryOperator)
        AddArgument(Node, std::move(Left));
    else
        SetLeft(Node, std::move(Left));
    return Node;
}

// The required form of SkipKeywordOrComma: with neither the word nor a comma at hand it raises,
// naming both, as in "FROM or ,".
void TExpressionParser::ExpectKeywordOrComma(std::string_view Keyword) {
    if (!SkipKeywordOrComma(Keyword)) RaiseExpected(std::string(Keyword) + " or ,", false);
}

// Lets the SQL spelling and the plain one give the same tree: SUBSTRING(a FROM 2 FOR 3) and
// SUBSTRING(a, 2, 3) both end up with the arguments a, 2 and 3. When it answers false, no token
// has been consumed.
bool TExpressionParser::SkipKeywordOrComma(std::string_view Keyword) {
    if (!IsKeyword(Keyword) && !IsToken(',')) return false;
    NextToken();
    return true;
}

// ---- Levels, lowest precedence first ----

TExpressionParser::TParsed TExpressionParser::OrLevel(TParseFlags Flags) {
    // The operands are whole AND chains, which is what makes AND bind tighter: "a OR b AND c"
    // becomes OR(a, AND(b, c)).
    return LogicalChain(Flags, "OR", Code::Or, &TExpressionParser::AndLevel);
}

TExpressionParser::TParsed TExpressionParser::AndLevel(TParseFlags Flags) {
    return LogicalChain(Flags, "AND", Code::And, &TExpressionParser::NotLevel);
}

TExpressionParser::TParsed TExpressionParser::LogicalChain(TParseFlags Flags, std::string_view Keyword,
                                                           std::uint8_t Operator, TLevel Operand) {
    // The loop groups from the left: "a AND b AND c" becomes AND(AND(a, b), c), each finished node
    // being the left operand of the next. Only this first operand is parsed with the caller's
    // flags; the later ones lose the star.
    TParsed Left = (this->*Operand)(Flags);
    while (IsKeyword(Keyword)) {
        TParsed Node = OperatorOver(std::move(Left), TokenKind::BinaryOperator, Operator, TypeBoolean);
        NextToken();
        SetRight(Node, (this->*Operand)(WithoutStar(Flags)));
        Left = std::move(Node);
    }
    return Left;
}

TExpressionParser::TParsed TExpressionParser::NotLevel(TParseFlags Flags) {
    // NOT stands above the comparisons and below AND, so "NOT a = 1 AND b" negates "a = 1" and
    // leaves b alone.
    if (!IsKeyword("NOT")) return ComparisonLevel(Flags);
    SaveTokenPosition();
    TParsed Node = NewNode(TokenKind::UnaryOperator, Code::Not, TypeBoolean);
    NextToken();
    SetLeft(Node, ComparisonLevel(WithoutStar(Flags)));
    return Node;
}

TExpressionParser::TParsed TExpressionParser::ComparisonLevel(TParseFlags Flags) {
    // At most one comparison or predicate is read here, as there is no loop: in "a = b = c" the
    // second "=" stays the current token and is left to the caller. An identifier may open a
    // predicate or be a word of the surrounding construct, which Predicate sorts out.
    TParsed Left = AdditiveLevel(Flags);
    switch (TokenType_) {
    case '=':
    case '<':
    case '>':
        return Comparison(std::move(Left), Flags);
    case ExpTokenType::Identifier:
        return Predicate(std::move(Left), Flags);
    default:
        return Left;
    }
}

TExpressionParser::TParsed TExpressionParser::Comparison(TParsed Left, TParseFlags Flags) {
    TParsed Node = OperatorOver(std::move(Left), TokenKind::BinaryOperator, Code::Equal, TypeBoolean);
    // Kept because NextToken replaces TokenType_, and the meaning depends on both characters: for
    // "<=" First is '<' and the current token is '='.
    const std::uint8_t First = TokenType_;
    NextToken();
    // The two characters of <>, <=, >< and >= are tokens of their own,
    // so blanks may stand between them.
    std::uint8_t Operator = Code::Equal;
    bool Pair = false;
    if (First == '<') {
        Pair = IsToken('>') || IsToken('=');
        Operator = IsToken('>') ? Code::NotEqual : IsToken('=') ? Code::LessOrEqual : Code::Less;
    } else if (First == '>') {
        Pair = IsToken('<') || IsToken('=');
        Operator = IsToken('<') ? Code::NotEqual : IsToken('=') ? Code::GreaterOrEqual : Code::Greater;
    }
    Node.Tree->Code = Operator;
    if (Pair) {
        // Must come before NextToken: the second character is still the current token, so the text
        // can reach from the saved position up to it.
        Node.Tree->Text = GetSavedTokenText();
        NextToken();
    }
    SetRight(Node, AdditiveLevel(WithoutStar(Flags)));
    return Node;
}

TExpressionParser::TParsed TExpressionParser::Predicate(TParsed Left, TParseFlags Flags) {
    const TParseFlags Inner = WithoutStar(Flags);
    std::uint8_t Operator;
    TParsed Node;
    // Behind a finished operand NOT can only begin a negated predicate, so the node is made at
    // once, with NOT as its position. Its code and text follow when the next word is known, and
    // that text then covers both words, as in "NOT LIKE".
    if (IsKeyword("NOT")) {
        Node = OperatorOver(std::move(Left), TokenKind::ExtendedBinaryOperator, Code::None, TypeBoolean);
        NextToken();
        if (IsKeyword("BETWEEN"))
            Operator = Code::NotBetween;
        else if (IsKeyword("LIKE"))
            Operator = Code::NotLike;
        else if (IsKeyword("IN"))
            Operator = Code::NotInList;
        else
            RaiseExpected("expression", false);
        if (!(Flags & AllowPredicates)) RaiseInvalidExpression(true);
        Node.Tree->Text = GetSavedTokenText();
    } else {
        // Unlike the NOT branch, this one makes no node before the word is recognised. An
        // identifier such as THEN, FROM or AND belongs to the caller, and Left must go back to it
        // unchanged and without a check of the flags.
        if (IsKeyword("BETWEEN"))
            Operator = Code::Between;
        else if (IsKeyword("LIKE"))
            Operator = Code::Like;
        else if (IsKeyword("IN"))
            Operator = Code::InList;
        else if (IsKeyword("IS"))
            return IsNull(std::move(Left), Flags);
        else
            return Left;
        if (!(Flags & AllowPredicates)) RaiseInvalidExpression(false);
        Node = OperatorOver(std::move(Left), TokenKind::ExtendedBinaryOperator, Code::None, TypeBoolean);
    }
    Node.Tree->Code = Operator;
    NextToken();
    switch (Operator) {
    case Code::Between:
    case Code::NotBetween:
        // The bounds are additive expressions, which stop at AND, so the word is still there to
        // separate them. In "a BETWEEN 1 AND 5 AND b" the first AND is consumed here, and the
        // second goes back to AndLevel as the logical operator. The node ends with three
        // arguments: a, 1 and 5.
        AddArgument(Node, AdditiveLevel(Inner));
        CheckKeyword("AND");
        NextToken();
        AddArgument(Node, AdditiveLevel(Inner));
        break;
    case Code::Like:
    case Code::NotLike:
        AddArgument(Node, AdditiveLevel(Inner));
        // With ESCAPE the node has three arguments, without it two, so the count tells whether an
        // escape was written.
        if (IsKeyword("ESCAPE")) {
            NextToken();
            AddArgument(Node, PrimaryLevel(Inner));
        }
        break;
    default:
        ExpectToken('(');
        if (IsKeyword("SELECT")) {
            if (!(Flags & AllowSubQueries)) RaiseInvalidExpression(false);
            SubQuery(Node);
        } else {
            // Each item costs a node of its own, and more when typed and
            // made a filter: a list past the limit is refused before it
            // takes the memory of its whole text.
            do {
                // The value before IN is argument 0, so the count is one more than the items read.
                // After 100,000 items it is 100,001, and the item that would follow is refused
                // before it is parsed.
                if (Node.Tree->ArgumentCount() > MaxInListItems)
                    Raise("IN list of more than " + std::to_string(MaxInListItems) + " items in " + Context, LineNo_,
                          GetTokenColumn());
                AddArgument(Node, AdditiveLevel(Inner));
            } while (SkipToken(','));
        }
        ExpectToken(')');
        break;
    }
    return Node;
}

TExpressionParser::TParsed TExpressionParser::IsNull(TParsed Left, TParseFlags Flags) {
    // No operator of its own is made for IS: "a IS NULL" becomes "a = NULL constant", and IS NOT
    // NULL the same with NotEqual. A node of this shape therefore has its operands in Left and
    // Right, not in the argument list as the other predicates do.
    TParsed Node = OperatorOver(std::move(Left), TokenKind::BinaryOperator, Code::Equal, TypeBoolean);
    NextToken();
    if (IsKeyword("NOT")) {
        NextToken();
        if (!IsKeyword("NULL")) RaiseExpected("NULL", false);
        Node.Tree->Code = Code::NotEqual;
    } else if (!IsKeyword("NULL")) {
        RaiseExpected("NULL or NOT", false);
    }
    if (!(Flags & AllowPredicates)) RaiseInvalidExpression(true);
    // Read while NULL is still the current token, so that the operator's text can run from IS up
    // to it. The constant made next would take the same text from the saved position, which is why
    // its own is cleared.
    Node.Tree->Text = GetSavedTokenText();
    TParsed Null = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
    Null.Tree->Text.clear();
    Null.Tree->IsNull = true;
    NextToken();
    SetRight(Node, std::move(Null));
    return Node;
}

// Turns the IN node into its sub-query form and adds a holder node as argument 1, behind the value
// tested. The holder's Query points at the inner query and its Text is that query's statement.
// SELECT is the current token on entry; the closing parenthesis is left for Predicate to check.
void TExpressionParser::SubQuery(TParsed& Node) {
    TQueryStatement* Statement = Owner.Statement();
    TDataQuery* Outer = Query.Query();
    // Only an SQL statement makes query objects; a filter has none.
    if (!Statement || !Outer) RaiseInvalidExpression(false);
    SaveTokenPosition();
    // Only the two list codes arrive here, so whatever is not NotInList was IN.
    Node.Tree->Code = Node.Tree->Code == Code::NotInList ? Code::NotInSubQuery : Code::InSubQuery;
    TParsed Holder = NewNode(TokenKind::ColumnName, Code::None, TypeNone);
    std::unique_ptr<TDataQuery> Created = Statement->CreateQuery();
    TDataQuery* Inner = Created.get();
    Holder.Tree->Query = TExpContext(Inner);
    // The outer query takes the new one over before it is parsed, so an error in the inner
    // statement leaves no query without an owner. Inner was fetched before the move because
    // Created is empty afterwards.
    Outer->AddSubQuery(std::move(Created));
    Inner->SetSubQuery(true, TDataQuery::SubQueryKindIn);
    {
        // The parser's query is the sub-query's for the hand-off only,
        // whichever way it ends.
        struct TQuerySwitch {
            TExpressionParser& Parser;
            TExpContext Saved;
            ~TQuerySwitch() { Parser.Query = Saved; }
        } Switch{*this, Query};
        // Counts the sub-query as one more level for as long as its statement is parsed. Should
        // the limit be passed here, Switch already exists and puts the query back, although it has
        // not been changed yet.
        TNestingGuard Nesting(*this);
        Query = TExpContext(Inner);
        Inner->ParseStatement(Outer);
    }
    Holder.Tree->Text = Inner->StatementText();
    AddArgument(Node, std::move(Holder));
}

TExpressionParser::TParsed TExpressionParser::AdditiveLevel(TParseFlags Flags) {
    // Groups from the left, which matters for subtraction: "10 - 4 - 3" is (10 - 4) - 3 = 3, while
    // grouping from the right would give 9.
    TParsed Left = MultiplicativeLevel(Flags);
    for (;;) {
        std::uint8_t Operator;
        if (IsToken('+') || IsToken('|'))
            Operator = Code::Add;
        else if (IsToken('-'))
            Operator = Code::Subtract;
        else
            break;
        // The left operand's type is the node's first one. It is read now because Left is moved
        // into the node further down.
        const std::uint8_t DataType = Left.Tree->DataType;
        // The steps of OperatorOver are written out here because "||" needs its second bar read
        // between saving the position and making the node. A single "|" gets into this branch too
        // and is stopped by CheckToken.
        CheckNotStar(*Left.Tree);
        SaveTokenPosition();
        // "||" joins texts; the verifier tells it from "+" by the types.
        if (IsToken('|')) {
            NextToken();
            CheckToken('|');
        }
        TParsed Node = NewNode(TokenKind::BinaryOperator, Operator, DataType);
        SetLeft(Node, std::move(Left));
        // Leaves the operator behind; for "||" the current token is its second bar, the first
        // having been passed above.
        NextToken();
        SetRight(Node, MultiplicativeLevel(WithoutStar(Flags)));
        Left = std::move(Node);
    }
    return Left;
}

TExpressionParser::TParsed TExpressionParser::MultiplicativeLevel(TParseFlags Flags) {
    TParsed Left = UnaryLevel(Flags);
    for (;;) {
        std::uint8_t Operator;
        // An operand has just been read, so "*" can only mean multiplication here; the star that
        // stands for columns is met in PrimaryLevel, where an operand is expected. MOD is told
        // apart the same way: between operands it is this operator, in an operand's place it is
        // the function MOD(a, b). Both give the same code.
        if (IsToken('*'))
            Operator = Code::Multiply;
        else if (IsToken('/'))
            Operator = Code::Divide;
        else if (IsKeyword("MOD"))
            Operator = Code::Mod;
        else
            break;
        TParsed Node =
            OperatorOver(std::move(Left), TokenKind::BinaryOperator, Operator, TypeNone);
        // Set after the call because the operand has been moved: its type can now be reached only
        // through the node.
        Node.Tree->DataType = Node.Tree->Left->DataType;
        NextToken();
        SetRight(Node, UnaryLevel(WithoutStar(Flags)));
        Left = std::move(Node);
    }
    return Left;
}

TExpressionParser::TParsed TExpressionParser::UnaryLevel(TParseFlags Flags) {
    // The sign takes a primary, so it binds tighter than the operators: "-a * b" is (-a) * b. One
    // sign is read per operand, as PrimaryLevel knows neither "+" nor "-"; a second one needs
    // parentheses, as in "-(+a)".
    if (!IsToken('+') && !IsToken('-')) return PrimaryLevel(Flags);
    SaveTokenPosition();
    TParsed Node =
        NewNode(TokenKind::UnaryOperator, IsToken('-') ? Code::Negate : Code::UnaryPlus, TypeNone);
    NextToken();
    TParsed Operand = PrimaryLevel(WithoutStar(Flags));
    Node.Tree->DataType = Operand.Tree->DataType;
    // The sign's own text is followed by the operand's, so "- 5" reads "-5" whatever blanks stood
    // between.
    Node.Tree->Text += Operand.Tree->Text;
    SetLeft(Node, std::move(Operand));
    return Node;
}

TExpressionParser::TParsed TExpressionParser::PrimaryLevel(TParseFlags Flags) {
    // Every cycle of the grammar passes through here.
    TNestingGuard Nesting(*this);
    // The kind of token decides alone, without looking ahead. Each branch consumes the tokens it
    // takes, so on return the current token is the first one behind the primary.
    switch (TokenType_) {
    case ExpTokenType::Integer:
    case ExpTokenType::Float:
        return NumberConstant();
    case ExpTokenType::String:
        return TextConstant();
    case ExpTokenType::CharCode:
        return CharacterConstant();
    case '(': {
        NextToken();
        // Parentheses make no node: the shape of the tree already holds the grouping, and the
        // inner tree is returned as it is. The star is dropped for the inside, so "(*)" is refused
        // even where "*" is allowed.
        TParsed Inner = OrLevel(WithoutStar(Flags));
        ExpectToken(')');
        return Inner;
    }
    case '*':
        if (!(Flags & AllowStar)) RaiseInvalidExpression(false);
        return StarColumn();
    case '?':
        if (!(Flags & AllowParameters)) RaiseInvalidExpression(false);
        return ParameterMarker();
    case ExpTokenType::BracketedName:
    case ExpTokenType::QuotedName:
        // A name in brackets or quotes is not looked up among the functions, so a column that
        // shares a function's name can be written this way.
        return ColumnReference(Flags);
    case ExpTokenType::Identifier:
        return NamedPrimary(Flags);
    default:
        RaiseExpected("expression", false);
    }
}

// ---- Primaries ----

TExpressionParser::TParsed TExpressionParser::NumberConstant() {
    SaveTokenPosition();
    TParsed Node = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
    const std::string_view Text = TokenView();
    // An integer takes the first type that holds it: 2147483647 stays an integer, 2147483648
    // becomes a largeint, and 9223372036854775808 goes on to be read as a float. The sign is not
    // part of the token, so "-2147483648" is a negated largeint.
    if (TokenType_ == ExpTokenType::Integer && IsValidIntegerStr(Text)) {
        SetIntegerValue(*Node.Tree, TypeInteger, *TryParseInt32(Text));
    } else if (TokenType_ == ExpTokenType::Integer && IsValidLargeIntStr(Text)) {
        SetIntegerValue(*Node.Tree, TypeLargeInt, *TryParseInt64(Text));
    } else {
        // Fixed "." whatever the locale; an overflow is no number either.
        std::optional<double> Value;
        try {
            Value = ParseSQLFloat(Text);
        } catch (const EConversionError&) {
        }
        if (!Value) RaiseExpected("numeric expression", false);
        SetFloatValue(*Node.Tree, *Value);
    }
    // A list of many numbers holds their bytes, not a full buffer each.
    Node.Tree->CutValueToSize();
    NextToken();
    return Node;
}

TExpressionParser::TParsed TExpressionParser::TextConstant() {
    SaveTokenPosition();
    TParsed Node = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
    const std::string Value = GetTokenString();
    SetStringValue(*Node.Tree, Value);
    // '' is the NULL text, still typed.
    Node.Tree->IsNull = Value.empty();
    NextToken();
    return Node;
}

TExpressionParser::TParsed TExpressionParser::CharacterConstant() {
    SaveTokenPosition();
    // Drops the leading mark and keeps the digits: "#65" leaves "65" and becomes the one-byte text
    // "A". The number must fit one byte, so "#256" is refused, as is a mark without digits.
    const std::string_view Digits = TokenView().substr(1);
    std::optional<std::int32_t> Character;
    if (!Digits.empty()) Character = TryParseInt32(Digits);
    if (!Character || *Character < 0 || *Character > 255) RaiseExpected("character constant", false);
    TParsed Node = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
    const char Value = static_cast<char>(*Character);
    // #0 is the empty text, which is not NULL.
    SetStringValue(*Node.Tree, std::string_view(&Value, 1));
    NextToken();
    return Node;
}

TExpressionParser::TParsed TExpressionParser::ParameterMarker() {
    SaveTokenPosition();
    TParsed Node = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
    Node.Tree->IsNull = true;
    // The statement is given a plain pointer while the tree goes on owning the node. A copy of the
    // node would not be in the statement's list, which Case has to allow for. Without a statement
    // the marker is just an untyped NULL.
    if (TQueryStatement* Statement = Owner.Statement()) Statement->AddParameter(Node.Tree.get());
    NextToken();
    return Node;
}

TExpressionParser::TParsed TExpressionParser::StarColumn() {
    SaveTokenPosition();
    TParsed Node = NewNode(TokenKind::ColumnName, Code::None, TypeNone);
    Node.Tree->SetColumnName("*");
    NextToken();
    return Node;
}

TExpressionParser::TParsed TExpressionParser::ColumnReference(TParseFlags Flags) {
    SaveTokenPosition();
    TParsed Node = NewNode(TokenKind::ColumnName, Code::None, TypeNone);
    // Copied before the parser moves on, because only the next token tells whether this is the
    // column or, with a "." behind it, the table.
    std::string Name = GetTokenString();
    NextToken();
    if (IsToken('.')) {
        if (!(Flags & AllowQualifiedNames)) RaiseInvalidExpression(false);
        NextToken();
        if (IsToken('*')) {
            if (!(Flags & AllowStar)) RaiseInvalidExpression(false);
        } else if (!IsNameToken()) {
            RaiseExpected("identifier", false);
        }
        // A table given by its file: without directory or extension.
        Node.Tree->SetTableName(ExtractBareFileName(Name, Engine().TableDataExtension));
        // The name behind the dot takes the place of the first, which has become the table:
        // "Orders.Total" gives table Orders and column Total. The text is read anew before
        // NextToken so that it can cover the qualified name, not just its first part.
        Name = GetTokenString();
        Node.Tree->Text = GetSavedTokenText();
        NextToken();
    }
    Node.Tree->SetColumnName(TrimmedView(Name));
    return Node;
}

TExpressionParser::TParsed TExpressionParser::NamedPrimary(TParseFlags Flags) {
    // A plain identifier is tried as a built-in name, then as a custom function, and is a column
    // only if both fail. An unquoted column that shares its name with a function is therefore read
    // as that function.
    if (TokenType_ == ExpTokenType::Identifier)
        if (const TBuiltInFunction* Function = FindBuiltInFunction(TokenView()))
            return BuiltInFunction(*Function, Flags);
    // Built-in names come first: a custom function cannot replace one.
    if (const TFunctionDefinition* Function = Engine().FindFunction(TokenView()))
        return CustomFunction(*Function, Flags);
    return ColumnReference(Flags);
}

TExpressionParser::TParsed TExpressionParser::BuiltInFunction(const TBuiltInFunction& Function,
                                                              TParseFlags Flags) {
    const TParseFlags Inner = WithoutStar(Flags);
    // Holds the name's position for every node made from it, including the one in Case, which
    // relies on this call and does not save on its own account.
    SaveTokenPosition();
    switch (Function.Form) {
    case TForm::True:
    case TForm::False: {
        TParsed Node = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
        SetIntegerValue(*Node.Tree, TypeBoolean, static_cast<std::int16_t>(Function.Form == TForm::True));
        NextToken();
        return Node;
    }
    case TForm::Null: {
        TParsed Node = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
        Node.Tree->IsNull = true;
        NextToken();
        return Node;
    }
    case TForm::Case:
        return Case(Flags);
    case TForm::Aggregate:
        if (!(Flags & AllowAggregates)) RaiseInvalidExpression(false);
        break;
    default:
        break;
    }

    TParsed Node = NewNode(TokenKind::FunctionName, Function.Code, Function.ResultType);
    // Gives the node its result size where the table fixes one; for a text such as UPPER's the
    // size depends on the argument, so the table leaves it at 0.
    if (Function.ResultSize != 0) Node.Tree->SetValueSize(Function.ResultSize);
    NextToken();
    if (Function.Form == TForm::NoArguments || Function.Form == TForm::Rand) {
        // The parentheses may be left out: CURRENT_DATE and CURRENT_DATE() give the same node
        // without arguments. RAND may also hold one additive expression, so RAND(10) and
        // RAND(RANGE 10) both get the argument 10.
        if (SkipToken('(')) {
            if (Function.Form == TForm::Rand && !IsToken(')')) {
                if (IsKeyword("RANGE")) NextToken();
                AddArgument(Node, AdditiveLevel(Inner));
            }
            ExpectToken(')');
        }
        return Node;
    }

    ExpectToken('(');
    switch (Function.Form) {
    case TForm::Aggregate:
        // COUNT adds the star even where the surrounding expression does not allow it, so COUNT(*)
        // parses wherever aggregates do. It covers a star standing alone only: in COUNT(* + 1) the
        // operator refuses it.
        AddArgument(Node, AdditiveLevel(Function.Code == Code::Count ? Flags | AllowStar : Inner));
        break;
    case TForm::One:
        AddArgument(Node, AdditiveLevel(Inner));
        break;
    case TForm::OnePrimary:
        AddArgument(Node, PrimaryLevel(Inner));
        break;
    case TForm::Two:
        AddArgument(Node, AdditiveLevel(Inner));
        // A function without a keyword, such as MOD, accepts the comma only; LEFT accepts LEFT(a
        // FOR 3) as well as LEFT(a, 3), with the same two arguments.
        if (Function.Keyword.empty())
            ExpectToken(',');
        else
            ExpectKeywordOrComma(Function.Keyword);
        AddArgument(Node, AdditiveLevel(Inner));
        break;
    case TForm::Substring:
        AddArgument(Node, AdditiveLevel(Inner));
        ExpectKeywordOrComma("FROM");
        AddArgument(Node, AdditiveLevel(Inner));
        if (SkipKeywordOrComma("FOR")) AddArgument(Node, AdditiveLevel(Inner));
        break;
    case TForm::Replace:
        // The arguments keep the order in which they are written, so what follows IN is argument
        // 2.
        AddArgument(Node, AdditiveLevel(Inner));
        ExpectKeywordOrComma("WITH");
        AddArgument(Node, AdditiveLevel(Inner));
        ExpectKeywordOrComma("IN");
        AddArgument(Node, AdditiveLevel(Inner));
        break;
    case TForm::Cast:
        AddArgument(Node, OrLevel(Inner));
        ExpectKeywordOrComma("AS");
        // The type is written to the function's own node, and its numbers join the argument list
        // from place 1, so the operand must already be in place 0. CAST(x AS DECIMAL(10, 2)) ends
        // with x, 10 and 2. Node.Height goes along by reference so that these arguments count in
        // the depth check.
        DataTypeInto(*Node.Tree, Inner, false, Node.Height);
        break;
    case TForm::Trim:
        // One of the three words is required and decides the code; the AllTrim in the table is
        // overwritten in any case. TRIM(LEADING '0' FROM a) becomes LTrim with the arguments '0'
        // and a, the same shape that LTRIM(a) gets from the made blank.
        if (IsKeyword("LEADING"))
            Node.Tree->Code = Code::LTrim;
        else if (IsKeyword("TRAILING"))
            Node.Tree->Code = Code::RTrim;
        else if (IsKeyword("BOTH"))
            Node.Tree->Code = Code::AllTrim;
        else
            RaiseExpected("LEADING, TRAILING, or BOTH", false);
        NextToken();
        AddArgument(Node, PrimaryLevel(Inner));
        ExpectKeywordOrComma("FROM");
        AddArgument(Node, AdditiveLevel(Inner));
        break;
    case TForm::TrimBlanks: {
        // The blank that TRIM would name, so that both forms have the same
        // two arguments.
        TParsed Blank = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
        // NewNode took its text from the saved position, which is the function's name, so the
        // constant is given the text of a blank instead.
        Blank.Tree->Text = " ";
        SetStringValue(*Blank.Tree, " ");
        AddArgument(Node, std::move(Blank));
        AddArgument(Node, AdditiveLevel(Inner));
        break;
    }
    case TForm::Extract: {
        const TExtractPart* Part = nullptr;
        for (const TExtractPart& Candidate : ExtractParts)
            if (IsKeyword(Candidate.Name)) Part = &Candidate;
        if (!Part)
            RaiseExpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND",
                          false);
        // Replaces the code from the function table: that entry names ExtractYear only because it
        // must hold one. The part itself is not kept as an argument, so the node has a single
        // argument, the value behind FROM.
        Node.Tree->Code = Part->Code;
        NextToken();
        ExpectKeywordOrComma("FROM");
        AddArgument(Node, AdditiveLevel(Inner));
        break;
    }
    case TForm::OptionalTo:
        AddArgument(Node, AdditiveLevel(Inner));
        // ROUND(a) has one argument, ROUND(a TO 2) and ROUND(a, 2) have two. The second is a
        // primary, so a calculated one needs parentheses of its own.
        if (SkipKeywordOrComma("TO")) AddArgument(Node, PrimaryLevel(Inner));
        break;
    case TForm::Conditional: {
        // The condition of IF is often a predicate, so IF(a IS NULL THEN 0 ELSE a) parses even
        // where the surrounding expression allows none. IFNULL gets no such addition and has just
        // the caller's flags without the star.
        const TParseFlags Arguments = Function.Code == Code::If ? Flags | AllowPredicates : Inner;
        AddArgument(Node, OrLevel(Arguments));
        ExpectKeywordOrComma("THEN");
        AddArgument(Node, OrLevel(Arguments));
        ExpectKeywordOrComma("ELSE");
        AddArgument(Node, OrLevel(Arguments));
        break;
    }
    case TForm::NullIf:
        AddArgument(Node, OrLevel(Inner));
        if (!SkipToken(',')) RaiseExpected(",", false);
        AddArgument(Node, OrLevel(Inner));
        break;
    case TForm::Coalesce:
        // The first argument is read before any comma is looked for, so an empty COALESCE() is
        // refused while a single argument is accepted.
        do AddArgument(Node, OrLevel(Inner));
        while (SkipToken(','));
        break;
    case TForm::TextSearch:
        AddArgument(Node, AdditiveLevel(Inner));
        ExpectKeywordOrComma("IN");
        AddArgument(Node, PrimaryLevel(Inner));
        break;
    default:
        break;
    }
    ExpectToken(')');
    return Node;
}

TExpressionParser::TParsed TExpressionParser::CustomFunction(const TFunctionDefinition& Function,
                                                             TParseFlags Flags) {
    const TParseFlags Inner = WithoutStar(Flags);
    const std::uint8_t ParamCount = Function.ParamCount;
    SaveTokenPosition();
    TParsed Node = NewNode(TokenKind::FunctionName, Code::CustomFunction, Function.ResultType);
    Node.Tree->SubType = Function.ResultSubType;
    // The result type comes from the definition, so the size can be set before the arguments are
    // read; a type that has no native size gets 0.
    Node.Tree->SetValueSize(NativeValueSize(Function.ResultType, Function.ResultSubType));
    NextToken();
    // The parentheses are required even for a function without parameters, which is called as
    // "F()". The number of arguments must match the definition exactly: a missing one fails at
    // ExpectToken(',') and one too many at ExpectToken(')').
    ExpectToken('(');
    for (std::uint8_t i = 0; i < ParamCount; ++i) {
        if (i != 0) ExpectToken(',');
        AddArgument(Node, OrLevel(Inner));
    }
    ExpectToken(')');
    return Node;
}

TExpressionParser::TParsed TExpressionParser::Case(TParseFlags Flags) {
    const TParseFlags Inner = WithoutStar(Flags);
    // CASE is current and saved. Its node holds the list of conditions and
    // the list of results, which has one item more: the ELSE value.
    TParsed Node = NewNode(TokenKind::FunctionName, Code::Case, TypeNone);
    // The two lists run in step: result i belongs to condition i. "CASE a WHEN 1 THEN x WHEN 2
    // THEN y END" gives the conditions a = 1 and a = 2 and the results x, y and a NULL.
    TParsed Conditions = NewNode(TokenKind::FunctionName, Code::CaseWhenList, TypeNone);
    TParsed Results = NewNode(TokenKind::FunctionName, Code::CaseResultList, TypeNone);
    NextToken();
    // An operand is compared with each WHEN value through a copy of its
    // own; the operand itself goes with this frame. A "?" in it would be
    // listed once and bound in none of the copies, so it takes none.
    TParsed Operand;
    // Without an operand the WHEN follows at once, Operand stays empty and each condition is taken
    // as it is written. The check below then asks for at least one WHEN in both forms.
    if (!IsKeyword("WHEN")) Operand = OrLevel(static_cast<TParseFlags>(Inner & ~AllowParameters));
    if (!IsKeyword("WHEN")) RaiseExpected("WHEN", false);
    do {
        SaveTokenPosition();
        TParsed Equal;
        if (Operand.Tree) {
            Equal = NewNode(TokenKind::BinaryOperator, Code::Equal, TypeBoolean);
            Equal.Tree->Text = "=";
            // Each comparison owns and later frees its left side, so they cannot share one operand
            // tree. The copy has the same shape, so the operand's height holds for it too.
            SetLeft(Equal, TParsed{CopyExpressionTree(Operand.Tree.get()), Operand.Height});
        }
        NextToken();
        TParsed Condition = OrLevel(Inner);
        if (Equal.Tree) {
            SetRight(Equal, std::move(Condition));
            // The finished comparison takes the place of the bare WHEN value, so the list holds
            // conditions in both forms of CASE.
            Condition = std::move(Equal);
        }
        AddArgument(Conditions, std::move(Condition));
        if (!IsKeyword("THEN")) RaiseExpected("THEN", false);
        NextToken();
        AddArgument(Results, OrLevel(Inner));
    } while (IsKeyword("WHEN"));
    if (IsKeyword("ELSE")) {
        NextToken();
        AddArgument(Results, OrLevel(Inner));
    } else {
        // Makes the result that applies when no condition holds, so that the list keeps its one
        // extra item. There is no word to stand for, so the node takes its position from the token
        // at hand and gets its text by hand.
        SaveTokenPosition();
        TParsed Null = NewNode(TokenKind::ConstantValue, Code::None, TypeNone);
        Null.Tree->Text = "NULL";
        Null.Tree->IsNull = true;
        AddArgument(Results, std::move(Null));
    }
    if (!IsKeyword("END")) RaiseExpected("END", false);
    NextToken();
    // The lists are attached only now that they are complete: AddArgument passes on the height a
    // list has at that moment, and anything added later would be missing from the depth check.
    AddArgument(Node, std::move(Conditions));
    AddArgument(Node, std::move(Results));
    return Node;
}

bool TExpressionParser::DataTypeInto(TExpToken& Token, TParseFlags Flags, bool Optional,
                                     std::int32_t& Height) {
    const TDataTypeKeyword* Found = nullptr;
    for (const TDataTypeKeyword& Keyword : DataTypeKeywords)
        if (IsKeyword(Keyword.Name)) {
            Found = &Keyword;
            break;
        }
    if (!Found) {
        // Left before Token is written to and before a token is consumed, so the caller can go on
        // as if no type had been asked for.
        if (Optional) return false;
        RaiseExpected("SQL data type", false);
    }
    const TParseFlags Inner = WithoutStar(Flags);
    Token.DataType = Found->DataType;
    Token.SubType = Found->SubType;
    NextToken();
    switch (Found->Form) {
    case TDataTypeKeyword::TForm::Plain:
        break;
    case TDataTypeKeyword::TForm::Identity:
        // INTEGER IDENTITY ends with the same type and subtype as AUTOINC.
        if (IsKeyword("IDENTITY")) {
            Token.SubType = SubTypeAutoInc;
            NextToken();
        }
        break;
    case TDataTypeKeyword::TForm::PrecisionScale:
        // DECIMAL may stand alone, but once the parenthesis is open both numbers are required, so
        // "DECIMAL(10)" fails at the comma. They go to places 1 and 2, place 0 being the one that
        // CAST uses for its operand.
        if (SkipToken('(')) {
            PutArgument(Token, Height, 1, PrimaryLevel(Inner));
            ExpectToken(',');
            PutArgument(Token, Height, 2, PrimaryLevel(Inner));
            ExpectToken(')');
        }
        break;
    case TDataTypeKeyword::TForm::Length:
        // The length is not optional: VARCHAR without one is refused here. It goes to place 1,
        // where a precision would stand.
        ExpectToken('(');
        PutArgument(Token, Height, 1, PrimaryLevel(Inner));
        ExpectToken(')');
        break;
    }
    return true;
}

}  // namespace rezezo
