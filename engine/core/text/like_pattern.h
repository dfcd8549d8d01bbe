// The SQL LIKE matcher of the expression evaluator, and the character
// stepping it is built on. Texts are zero-terminated Windows-1250, which
// has no lead bytes: one byte is one character under every locale.
#pragma once

#include <cstdint>

namespace rezezo {

// Value LIKE Pattern: "%" any run of characters, "_" one character, Escape
// (#0 for none) makes the next pattern character literal. Under a locale,
// characters compare with marks ignored and case respected; locale 0
// compares bytes.
bool MatchLikePattern(std::uint32_t Locale, const char* Value, const char* Pattern, char Escape);

// Steps P to the next character; never past the terminating #0.
void NextCharPtr(std::uint32_t Locale, const char*& P);

// The characters at P1 and P2 under the locale (its low 16 bits): -1/0/1.
int LocaleCompareMBChar(std::uint32_t Locale, const char* P1, const char* P2);

}  // namespace rezezo
