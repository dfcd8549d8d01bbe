/*
 * Cuts delimited text into tokens, one per NextToken call, and turns scan failures into import
 * errors. Each call sets Start, End and Kind_, which TokenText, TokenValue and the error methods
 * then read, so they describe the latest token only. Line ends come back as ordinary tokens; the
 * line count moves only when the caller calls NextLine.
 */
#include "engine/cursor/maintenance/import_parser.h"

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/text/string_library.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

TImportParser::TImportParser(TDataCursor& Cursor, char Delimiter) : Cursor(Cursor), Delimiter(Delimiter) {}

void TImportParser::SetText(std::string_view NewText) {
    Text = NewText;
    HasText = true;
    Pos = Start = End = LineStart = 0;
    Kind_ = TokenEnd;
    Line_ = 1;
}

int TImportParser::NextToken() {
    while (At(Pos) == ' ') ++Pos;
    Start = Pos;
    const char Ch = At(Pos);
    if (Ch == '\'' || Ch == '"') {
        std::size_t I = Pos + 1;
        for (;;) {
            const char C = At(I);
            if (C == Ch) {
                // A doubled quote is data, so only a single one closes the token: in 'a''b' the
                // pair at 2 and 3 is skipped and the quote at 5 closes it, giving End 6.
                if (At(I + 1) != Ch) break;
                I += 2;
                continue;
            }
            if (C == '\0' || C == '\r' || C == '\n') {
                End = I;
                // Set before Expected, which picks its "Missing" wording by this kind.
                Kind_ = TokenEnd;
                Expected(Ch);
            }
            ++I;
        }
        Pos = End = I + 1;
        Kind_ = Ch == '\'' ? TokenSingleQuoted : TokenDoubleQuoted;
    } else if (IsStop(Ch)) {
        // A zero token stays where it is, so that every later call meets it.
        if (Ch != '\0') ++Pos;
        End = Pos;
        Kind_ = static_cast<unsigned char>(Ch);
    } else {
        while (!IsStop(At(Pos))) ++Pos;
        // Only a stop character ends a plain token, so later spaces and quotes stay in it: with a
        // comma delimiter, "ab c ,d" gives "ab c " and End 5.
        End = Pos;
        Kind_ = TokenPlain;
    }
    return Kind_;
}

std::string_view TImportParser::TokenText() const {
    if (Start >= Text.size()) return {};
    return Text.substr(Start, std::min(End, Text.size()) - Start);
}

std::string TImportParser::TokenValue() const {
    const std::string_view Raw = TokenText();
    if ((Kind_ == TokenSingleQuoted || Kind_ == TokenDoubleQuoted) && Raw.size() >= 2)
        return UndoubleQuotes(Raw.front(), Raw.substr(1, Raw.size() - 2));
    return UndoubleQuotes('\0', Raw);
}

void TImportParser::NextLine() {
    ++Line_;
    // Call this once the line end is consumed, since columns count from Pos: LineStart 5 and Start
    // 7 give column 3.
    LineStart = Pos;
}

std::int32_t TImportParser::Column() const {
    if (!HasText) return 0;
    return std::int32_t(Start - LineStart + 1);
}

void TImportParser::Raise(std::string_view Message) const {
    Engine().RaiseError(REZEZO_IMPORTERROR, "", "", Cursor.GetDatabaseName(), Cursor.GetDisplayTableName(), "", "",
                        Message, "", "", Line_, Column());
}

void TImportParser::Error(std::string_view Message) const {
    Raise(std::string(Message) + " in import data");
}

void TImportParser::InvalidExpression() const {
    Raise("Invalid expression " + std::string(TokenText()) + " found in import data");
}

void TImportParser::Expected(char Ch) const {
    if (Kind_ == TokenEnd || Kind_ == TokenCR || Kind_ == TokenLF)
        Raise("Missing " + std::string(1, Ch) + " in import data");
    Raise("Expected " + std::string(1, Ch) + " but instead found " + std::string(TokenText()) + " in import data");
}

}  // namespace rezezo
