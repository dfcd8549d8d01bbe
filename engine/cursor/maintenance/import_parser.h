// The scanner of delimited text imports: cuts a piece of an import file into
// values, line ends and delimiters, and raises the import's coded error
// (11309) with the table name, the line and the column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rezezo {

class TDataCursor;

class TImportParser {
public:
    // Token kinds; any other kind is the character itself: 0 (end of the
    // text or a zero byte), LF, CR or the delimiter.
    static constexpr int TokenPlain = 1;
    static constexpr int TokenSingleQuoted = 3;
    static constexpr int TokenDoubleQuoted = 4;
    static constexpr int TokenEnd = 0;
    static constexpr int TokenLF = 10;
    static constexpr int TokenCR = 13;

    TImportParser(TDataCursor& Cursor, char Delimiter);
    TImportParser(const TImportParser&) = delete;
    TImportParser& operator=(const TImportParser&) = delete;

    // Scans Text from its start, line 1; past its end the text reads as
    // zero bytes. The bytes stay the caller's and must outlive the scan.
    void SetText(std::string_view Text);
    int NextToken();
    bool TokenIs(int Kind) const { return Kind_ == Kind; }
    int Kind() const { return Kind_; }
    // The raw characters of the token, quotes included.
    std::string_view TokenText() const;
    // A quoted token without its quotes, doubled quotes of its kind
    // collapsed; any other token with doubled quotes of both kinds
    // collapsed.
    std::string TokenValue() const;
    // Where the scan and the current token stand, from the start of the
    // text (a zero token stands where it was met).
    std::size_t Position() const { return Pos; }
    std::size_t TokenStart() const { return Start; }
    // The text after the scan position.
    std::string_view Remaining() const { return Pos < Text.size() ? Text.substr(Pos) : std::string_view(); }
    char DelimiterChar() const { return Delimiter; }
    void NextLine();
    // 1-based; 0 before any text was set, as is the line.
    std::int32_t Column() const;
    std::int32_t Line() const { return Line_; }

    // Each raises 11309.
    [[noreturn]] void Error(std::string_view Text) const;
    [[noreturn]] void InvalidExpression() const;
    [[noreturn]] void Expected(char Ch) const;

private:
    TDataCursor& Cursor;
    char Delimiter;
    std::string_view Text;
    bool HasText = false;
    std::size_t Pos = 0;
    std::size_t Start = 0;
    std::size_t End = 0;  // one past the token
    int Kind_ = TokenEnd;
    std::size_t LineStart = 0;
    std::int32_t Line_ = 0;

    char At(std::size_t I) const { return I < Text.size() ? Text[I] : '\0'; }
    bool IsStop(char Ch) const { return Ch == '\0' || Ch == '\n' || Ch == '\r' || Ch == Delimiter; }
    [[noreturn]] void Raise(std::string_view Message) const;
};

}  // namespace rezezo
