// ASCII case-insensitive matching for the fixed keywords of value texts
// ("TRUE", "AM", "CURRENT_DATE" ...), which are plain ASCII in every locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace rezezo {

constexpr char AsciiUpper(char C) { return C >= 'a' && C <= 'z' ? char(C - 'a' + 'A') : C; }

constexpr bool StartsWithAsciiNoCase(std::string_view Text, std::string_view Prefix) {
    if (Text.size() < Prefix.size())
        return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I)
        if (AsciiUpper(Text[I]) != AsciiUpper(Prefix[I]))
            return false;
    return true;
}

constexpr bool EqualsAsciiNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && StartsWithAsciiNoCase(A, B);
}

// The position of the first Word in Text, npos when absent.
constexpr std::size_t FindAsciiNoCase(std::string_view Text, std::string_view Word) {
    for (std::size_t I = 0; I + Word.size() <= Text.size(); ++I)
        if (StartsWithAsciiNoCase(Text.substr(I), Word))
            return I;
    return std::string_view::npos;
}

}  // namespace rezezo
