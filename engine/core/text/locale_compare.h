// Comparison and case mapping of Windows-1250 text under a locale. Locale 0
// is plain byte order; 1060 (Slovenian) compares through the Slovenian
// collation table and every other locale through the root one
// (platform/os/collation1250.h). Accents and other marks are ignored by
// every comparison here except the name comparisons. All functions are
// allocation-free table lookups: string keys and filters call them for
// every value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace rezezo {

// A locale id holds the sort id in bits 16-19 and the language id in bits
// 0-15; a language id the primary language in bits 0-9 and the
// sub-language in bits 10-15.
constexpr std::uint32_t MakeLocaleID(std::uint16_t LanguageID, std::uint16_t SortID) {
    return (std::uint32_t(SortID) << 16) | LanguageID;
}
constexpr std::uint16_t MakeLanguageID(std::uint8_t Primary, std::uint8_t Sub) {
    return std::uint16_t((std::uint16_t(Sub) << 10) | Primary);
}
constexpr std::uint16_t PrimaryLanguageID(std::uint16_t LanguageID) { return LanguageID & 1023; }
constexpr std::uint16_t SubLanguageID(std::uint16_t LanguageID) { return LanguageID >> 10; }

// The locales this system has in place of the operating system's: 1060
// (Slovenian) and 2057 (English, United Kingdom). Texts are Windows-1250.
struct TInstalledLocale {
    std::uint32_t LocaleID;
    std::string_view Name;          // display name
    std::string_view Abbreviation;  // abbreviated language name
};
std::span<const TInstalledLocale> InstalledLocales();
bool IsLocaleInstalled(std::uint32_t LocaleID);

// Single characters: primary level, then case (lower first); marks ignored.
// Locale 0: the bytes unsigned.
int LocaleCompareChar(std::uint32_t Locale, char C1, char C2);
int CompareChar(std::uint32_t Locale, char C1, char C2);
// The collation elements a byte stands for under Locale: 0 for an
// ignorable byte, 2 or more for an expansion (ß as "ss"); 1 under locale 0.
int LocaleElementCount(std::uint32_t Locale, char C);

// Two zero-terminated texts, -1/0/1. Under a locale the whole texts are
// compared at the primary level first and then, unless IgnoreCase, at the
// case level; marks are ignored. A Length above 0 limits each text to that
// many characters (a text ending sooner takes part up to its end).
// Locale 0 compares bytes over Length, or the length of S1 plus its #0 (a
// proper prefix sorts first), stopping at a #0 that both texts share;
// IgnoreCase compares the bytes upper-cased. A null text counts as empty.
int LocaleCompareText(std::uint32_t Locale, const char* S1, const char* S2, bool IgnoreCase,
                      std::int32_t Length);
// The first seven primary weights of Text under a locale other than 0, as
// LocaleCompareText reads it (at most Length bytes, up to a #0): each plus
// one in a byte of its own, the low seven bytes from the top down, 0 past
// the text's end. Two
// texts whose prefixes differ compare as their prefixes (case-sensitive),
// whatever follows. False when a weight does not fit a byte.
bool LocalePrimaryPrefix(std::uint32_t Locale, const char* Text, std::int32_t Length, std::uint64_t& Prefix);

// In place, up to the terminating #0. Windows-1250 case mapping does not
// differ between the locales, so every locale, 0 included, maps through the
// code page's own case maps; letters without a single-byte partner (ß, µ)
// stay as they are. A null S is left alone.
void LocaleUpperCase(std::uint32_t Locale, char* S);
void LocaleLowerCase(std::uint32_t Locale, char* S);

// Names of tables, fields, indexes and files, ordered as the shop machine's
// runtime orders them (Slovenian): case ignored, marks significant. -1/0/1.
int CompareNames(std::string_view A, std::string_view B);
// The same with case significant after the marks.
int CompareNamesWithCase(std::string_view A, std::string_view B);

}  // namespace rezezo
