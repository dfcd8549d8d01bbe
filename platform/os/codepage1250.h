// Windows-1250, the code page of the engine's text, and UTF-8, the text of
// the operating system and of the user interface. This is the one place
// where the two meet.
//
// Every byte has a character: the five bytes the code page leaves undefined
// (0x81, 0x83, 0x88, 0x90, 0x98) stand for the control characters of the
// same number (U+0081 ...), so any engine text survives a round trip. The
// way back fails, rather than substituting "?", for a character the code page
// lacks and for input that is not valid UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::os {

// Plain ASCII (no byte above 0x7F) is the same text in both encodings.
constexpr bool IsAscii(std::string_view Text) {
    for (char C : Text)
        if (static_cast<unsigned char>(C) >= 0x80) return false;
    return true;
}

std::string Cp1250ToUtf8(std::string_view Text);
// nullopt for invalid UTF-8 (overlong forms, surrogates, cut sequences
// included) or a character outside the code page.
std::optional<std::string> Utf8ToCp1250(std::string_view Utf8);

// The same conversion, telling why a text does not convert: the offset of
// the first byte that starts no well-formed sequence, or the offset and
// code point of the first character the code page lacks. Text is the whole
// conversion when Failure is None, and empty otherwise.
struct TCp1250Conversion {
    enum class TFailure { None, InvalidUtf8, NoCp1250Form };
    std::string Text;
    TFailure Failure = TFailure::None;
    std::size_t Offset = 0;
    char32_t CodePoint = 0;  // for NoCp1250Form
};
TCp1250Conversion ConvertUtf8ToCp1250(std::string_view Utf8);
// For text that must go on in any case (a reply saved in the code page):
// each character the code page lacks, and each byte that starts no
// well-formed sequence, becomes "?".
std::string Utf8ToCp1250Substituted(std::string_view Utf8);

// The code page's own case maps. Letters with no single-byte partner
// (ß 0xDF, µ 0xB5) and all other bytes map to themselves.
char Cp1250UpperChar(char C);
char Cp1250LowerChar(char C);
std::string Cp1250Upper(std::string_view Text);
std::string Cp1250Lower(std::string_view Text);

}  // namespace korvex::os
