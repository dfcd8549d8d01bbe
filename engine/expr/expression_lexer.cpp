// The lexer half of TExpressionParser; the grammar lives in its own file.
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/short_string.h"
#include "engine/core/text/string_library.h"
#include "engine/expr/expression_parser.h"

namespace rezezo {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
// Counting #0 as a stop keeps the scans that test this from running past the end mark.
bool IsLineBreakOrEnd(char C) { return C == '\0' || C == LF || C == CR; }
bool IsExponent(char C) { return C == 'E' || C == 'e'; }

}  // namespace

TExpressionParser::TExpressionParser(TExpContext Owner) : Owner(Owner) {}

TExpressionParser::~TExpressionParser() = default;

// Loads a text without reading a token: the type stays End until NextToken is called. Line and
// Column say where the text starts, so a piece cut from a larger text reports positions in that
// larger text.
void TExpressionParser::SetText(std::string_view Text, std::int32_t Line, std::int32_t Column) {
    ClearText();
    // The copy ends at the first #0, which is the lexer's end mark.
    const std::size_t Length = std::min(Text.find('\0'), Text.size());
    TextCopy_ = std::make_unique<char[]>(Length + 1);
    if (Length != 0) std::memcpy(TextCopy_.get(), Text.data(), Length);
    TextCopy_[Length] = '\0';
    // The size counts the end mark, so an empty text has size 1 and differs from no text at all,
    // which has size 0.
    TextSize_ = Length + 1;
    Cursor_ = TokenStart_ = QuotedEnd_ = LineStart_ = 0;
    SavedStart_ = SavedLineStart_ = StatementMark_ = ExpressionMark_ = PreviousEnd_ = NoPosition;
    TokenType_ = ExpTokenType::End;
    LineNo_ = SavedLine_ = static_cast<std::uint32_t>(Line);
    // The base is the column of the character at LineStart_. It holds for the first line only, as
    // NewLine sets it back to 1.
    ColumnBase_ = SavedColumnBase_ = Column;
}

void TExpressionParser::ClearText() {
    if (TextSize_ == 0) return;
    TextCopy_.reset();
    TextSize_ = 0;
    Cursor_ = TokenStart_ = QuotedEnd_ = StatementMark_ = ExpressionMark_ = PreviousEnd_ =
        LineStart_ = NoPosition;
    TokenType_ = ExpTokenType::End;
    LineNo_ = 0;
}

std::string TExpressionParser::GetText() const {
    return TextSize_ == 0 ? std::string() : std::string(TextCopy_.get(), TextSize_ - 1);
}

// Copies the half-open range from From up to, but not including, To. A cleared text, an unset
// position and an empty or reversed range all give an empty string, so callers can pass marks that
// were never set.
std::string TExpressionParser::Slice(TPosition From, TPosition To) const {
    if (TextSize_ == 0 || From == NoPosition || To == NoPosition || To <= From) return {};
    return std::string(TextCopy_.get() + From, To - From);
}

// After is the offset of the first character of the new line, so the caller must have moved past
// the whole line break first.
void TExpressionParser::NewLine(TPosition After) {
    ++LineNo_;
    ColumnBase_ = 1;
    LineStart_ = After;
}

void TExpressionParser::SkipBlanks() {
    for (;;) {
        const char C = At(Cursor_);
        // The cast keeps bytes above 127 from turning negative where char is signed and so passing
        // for blanks. #0 is shut out because the end mark must stop the loop.
        if (C != '\0' && static_cast<unsigned char>(C) <= 32) {
            ++Cursor_;
            if (C == LF) {
                NewLine(Cursor_);
            } else if (C == CR) {
                // CR LF counts as one line break. LF CR counts as two, since the LF branch takes
                // no second character.
                if (At(Cursor_) == LF) ++Cursor_;
                NewLine(Cursor_);
            }
        } else if (C == '-' && At(Cursor_ + 1) == '-') {
            // The comment stops before its line break, which the next round takes as a blank and
            // counts as a line.
            Cursor_ += 2;
            while (!IsLineBreakOrEnd(At(Cursor_))) ++Cursor_;
        } else if (C == '/' && At(Cursor_ + 1) == '*') {
            // The error names the text from the last token on, so it is
            // reported on that token's line.
            const std::uint32_t TokenLine = LineNo_;
            const TPosition TokenLineStart = LineStart_;
            const std::int32_t TokenColumnBase = ColumnBase_;
            Cursor_ += 2;
            for (;;) {
                const char D = At(Cursor_);
                if (D == '\0') {
                    // TokenStart_ still belongs to the previous token, because NextToken moves it
                    // only after the blanks. The line data is put back before raising, since the
                    // column is worked out from LineStart_ and ColumnBase_.
                    LineNo_ = TokenLine;
                    LineStart_ = TokenLineStart;
                    ColumnBase_ = TokenColumnBase;
                    RaiseCharExpected('/');
                }
                ++Cursor_;
                if (D == '*' && At(Cursor_) == '/') {
                    ++Cursor_;
                    break;
                }
                if (D == LF) {
                    NewLine(Cursor_);
                } else if (D == CR) {
                    if (At(Cursor_) == LF) ++Cursor_;
                    NewLine(Cursor_);
                }
            }
        } else {
            return;
        }
    }
}

// Expects Cursor_ on the opening character and TokenStart_ already set. It scans with a local
// position and moves Cursor_ only once the end is known, either just past the closing character
// or, for an unclosed token, where the error text should end.
void TExpressionParser::ReadQuoted(char Close, std::uint8_t Type) {
    TPosition Position = Cursor_ + 1;
    for (;;) {
        const char C = At(Position);
        if (IsLineBreakOrEnd(C)) {
            // The token ends before the last character of the line, as the
            // message shows it.
            Cursor_ = QuotedEnd_ = Position - 1;
            TokenType_ = Type;
            RaiseCharExpected(Close);
        }
        if (C == Close) {
            // Only quotes double; a bracket closes at the first "]".
            if (Close != ']' && At(Position + 1) == Close) {
                // Both quotes are stepped over as content. In 'It''s' the pair at offsets 3 and 4
                // is skipped and the quote at offset 6 closes the token.
                Position += 2;
                continue;
            }
            Cursor_ = QuotedEnd_ = Position + 1;
            TokenType_ = Type;
            return;
        }
        ++Position;
    }
}

// Only cuts the number out and does not check its form, so "1e" and "1.2.3" each come out as one
// Float. NextToken calls it on a digit or on a point with a digit after it.
void TExpressionParser::ReadNumber() {
    TokenType_ = ExpTokenType::Integer;
    if (At(Cursor_) == '.') {
        // A leading point takes no second point: .5.5 is two numbers.
        TokenType_ = ExpTokenType::Float;
        ++Cursor_;
        for (;;) {
            const char C = At(Cursor_);
            if (IsDigit(C) || IsExponent(C) ||
                ((C == '+' || C == '-') && IsExponent(At(Cursor_ - 1))))
                ++Cursor_;
            else
                return;
        }
    }
    while (IsDigit(At(Cursor_))) ++Cursor_;
    for (;;) {
        const char C = At(Cursor_);
        // A sign belongs to the number only right after the exponent letter: "1E+5-2" takes the
        // plus but stops at the minus, giving 1E+5, - and 2.
        if (C == '+' || C == '-') {
            if (!IsExponent(At(Cursor_ - 1))) return;
        } else if (!IsDigit(C) && C != '.' && !IsExponent(C)) {
            return;
        }
        ++Cursor_;
        TokenType_ = ExpTokenType::Float;
    }
}

// Moves to the next token and returns its type. TokenStart_ and Cursor_ then enclose the token,
// and most other methods read from these two.
std::uint8_t TExpressionParser::NextToken() {
    if (TextSize_ == 0) return TokenType_ = ExpTokenType::End;
    // Taken before the blanks are skipped, so the statement and expression texts end right behind
    // the token before the current one, without the blanks or comments that follow it.
    PreviousEnd_ = Cursor_;
    SkipBlanks();
    TokenStart_ = Cursor_;
    const char C = At(Cursor_);
    if (IsIdentStartChar(C)) {
        ++Cursor_;
        while (IsIdentChar(At(Cursor_)) || IsIdentSymbolChar(At(Cursor_))) ++Cursor_;
        TokenType_ = ExpTokenType::Identifier;
    } else if (C == '#') {
        ++Cursor_;
        while (IsDigit(At(Cursor_))) ++Cursor_;
        TokenType_ = ExpTokenType::CharCode;
    } else if (C == '\'') {
        ReadQuoted('\'', ExpTokenType::String);
    } else if (C == '"') {
        ReadQuoted('"', ExpTokenType::QuotedName);
    } else if (C == '[') {
        ReadQuoted(']', ExpTokenType::BracketedName);
    } else if (IsDigit(C) || (C == '.' && IsDigit(At(Cursor_ + 1)))) {
        ReadNumber();
    } else if (C == '\0') {
        // The cursor stays on the end mark, so further calls return End again.
        TokenType_ = ExpTokenType::End;
    } else {
        // Any other character is a token whose type is its own byte value. No operators are joined
        // here: "<=" arrives as < and then =.
        ++Cursor_;
        TokenType_ = static_cast<std::uint8_t>(C);
    }
    return TokenType_;
}

// Ends the reading behind the current token. With PreviousEnd_ at Cursor_, the statement and
// expression texts now include that token, and the current token becomes an empty End token.
void TExpressionParser::FinishAtToken() {
    if (TextSize_ == 0) return;
    PreviousEnd_ = Cursor_;
    TokenStart_ = Cursor_;
    TokenType_ = ExpTokenType::End;
}

std::string TExpressionParser::GetTokenText() const { return Slice(TokenStart_, Cursor_); }

std::string TExpressionParser::GetTokenString() const {
    switch (TokenType_) {
    case ExpTokenType::String:
        // The offsets drop the opening and closing quote; QuotedEnd_ lies one past the closing
        // one.
        return UndoubleQuotes('\'', Slice(TokenStart_ + 1, QuotedEnd_ - 1));
    case ExpTokenType::BracketedName:
    case ExpTokenType::QuotedName:
        return UndoubleQuotes('\0', Slice(TokenStart_ + 1, QuotedEnd_ - 1));
    default:
        return UndoubleQuotes('\0', GetTokenText());
    }
}

std::int32_t TExpressionParser::GetTokenColumn() const {
    if (TokenStart_ == NoPosition || LineStart_ == NoPosition) return 0;
    return static_cast<std::int32_t>(TokenStart_ - LineStart_) + ColumnBase_;
}

// The line start and column base are saved along with the token, because reading on may cross a
// line break and change both.
void TExpressionParser::SaveTokenPosition() {
    SavedStart_ = TokenStart_;
    SavedLine_ = LineNo_;
    SavedLineStart_ = LineStart_;
    SavedColumnBase_ = ColumnBase_;
}

// Runs up to the end of the current token, not just of the saved one, so it shows everything read
// since the save.
std::string TExpressionParser::GetSavedTokenText() const { return Slice(SavedStart_, Cursor_); }

std::int32_t TExpressionParser::GetSavedTokenColumn() const {
    if (SavedStart_ == NoPosition || SavedLineStart_ == NoPosition) return 0;
    // The base of the saved token's own line: the first line of a piece
    // may start at a column other than 1.
    return static_cast<std::int32_t>(SavedStart_ - SavedLineStart_) + SavedColumnBase_;
}

std::string TExpressionParser::GetStatementText() const {
    return Slice(StatementMark_, PreviousEnd_);
}

std::string TExpressionParser::GetExpressionText() const {
    return RemoveLineBreaks(Slice(ExpressionMark_, PreviousEnd_));
}

// An unquoted keyword is an Identifier and passes as well; a caller that must tell them apart has
// to ask IsKeyword.
bool TExpressionParser::IsNameToken() const {
    return TokenType_ == ExpTokenType::Identifier || TokenType_ == ExpTokenType::BracketedName ||
           TokenType_ == ExpTokenType::QuotedName;
}

// Points into TextCopy_ without copying, so the view must not be kept across SetText or ClearText.
std::string_view TExpressionParser::TokenView() const {
    if (TextSize_ == 0 || TokenStart_ == NoPosition || Cursor_ == NoPosition || Cursor_ <= TokenStart_)
        return {};
    return std::string_view(TextCopy_.get() + TokenStart_, Cursor_ - TokenStart_);
}

bool TExpressionParser::IsKeyword(std::string_view Word) const {
    // An identifier has no quotes, so its string is its text.
    return TokenType_ == ExpTokenType::Identifier && CompareNames(TokenView(), Word) == 0;
}

// The type goes into the message as a character, so this suits tokens whose type is their own
// character, such as a parenthesis.
void TExpressionParser::CheckToken(std::uint8_t Type) const {
    if (!IsToken(Type)) RaiseCharExpected(static_cast<char>(Type));
}

void TExpressionParser::CheckKeyword(std::string_view Word) const {
    if (!IsKeyword(Word)) RaiseExpected(Word, false);
}

bool TExpressionParser::SkipToken(std::uint8_t Type) {
    if (!IsToken(Type)) return false;
    NextToken();
    return true;
}

void TExpressionParser::ExpectToken(std::uint8_t Type) {
    CheckToken(Type);
    NextToken();
}

// Callers count on this not returning: RaiseCharExpected has no else between its two messages, and
// ReadQuoted would scan on past the line's end.
void TExpressionParser::Raise(std::string_view Message, std::uint32_t Line, std::int32_t Column) const {
    Engine().RaiseError(ErrorCode, "", "", DatabaseName, TableName, "", "", ShortString(Message), "", "",
                        static_cast<std::int32_t>(Line), Column);
}

void TExpressionParser::RaiseCharExpected(char Character) const {
    const char AtStart = TokenStart_ == NoPosition ? '\0' : At(TokenStart_);
    const std::string What(1, Character);
    if (IsLineBreakOrEnd(AtStart))
        Raise("Missing " + What + " in " + Context, LineNo_, GetTokenColumn());
    Raise("Expected " + What + " but instead found " + GetTokenText() + " in " + Context, LineNo_,
          GetTokenColumn());
}

void TExpressionParser::RaiseExpected(std::string_view What, bool AtSaved) const {
    const std::uint32_t Line = AtSaved ? SavedLine_ : LineNo_;
    const std::int32_t Column = AtSaved ? GetSavedTokenColumn() : GetTokenColumn();
    // The current token decides between the two forms even when AtSaved is set. If the text has
    // run out, the message says "Missing" but still carries the saved position.
    if (TokenStart_ == NoPosition || At(TokenStart_) == '\0')
        Raise("Missing " + std::string(What) + " in " + Context, Line, Column);
    Raise("Expected " + std::string(What) + " but instead found " +
              (AtSaved ? GetSavedTokenText() : GetTokenText()) + " in " + Context,
          Line, Column);
}

void TExpressionParser::RaiseInvalidExpression(bool AtSaved) const {
    Raise("Invalid expression " + (AtSaved ? GetSavedTokenText() : GetTokenText()) + " found in " + Context,
          AtSaved ? SavedLine_ : LineNo_, AtSaved ? GetSavedTokenColumn() : GetTokenColumn());
}

void TExpressionParser::RaiseTooDeep() const {
    Raise("Expression nested too deeply in " + Context, LineNo_, GetTokenColumn());
}

}  // namespace rezezo
