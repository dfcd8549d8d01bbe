/*
 * Pins down the comparison, name, id and case functions with fixed expected values that need no
 * ICU. A table drives LocaleCompareText across locale 0, Slovenian, English and an id that is not
 * installed; separate tests cover reading limits, single characters, names, id arithmetic and
 * in-place case mapping. Accented test texts mostly pass through W, since the functions expect one
 * byte per character.
 */
#include "engine/core/text/locale_compare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/codepage1250.h"

namespace rezezo {
namespace {

// Test texts are written in UTF-8 and compared as the engine holds them.
std::string W(std::string_view utf8) { return korvex::os::Utf8ToCp1250(utf8).value(); }

// One row of the table. The texts are UTF-8 and are converted in the test, so length counts
// Windows-1250 characters and not the bytes written here. expected is the sign for a against b.
struct TextCase {
    std::uint32_t locale;
    const char* a;
    const char* b;
    bool ignoreCase;
    std::int32_t length;
    int expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.locale << " '" << c.a << "' '" << c.b << "' IgnoreCase=" << c.ignoreCase << " Length=" << c.length;
}

class LocaleCompareTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(LocaleCompareTextCases, Sign) {
    const TextCase& c = GetParam();
    std::string a = W(c.a), b = W(c.b);
    EXPECT_EQ(LocaleCompareText(c.locale, a.c_str(), b.c_str(), c.ignoreCase, c.length), c.expected);
    // Runs the same row with the texts swapped and expects the opposite sign, so each row also
    // proves that the comparison is symmetric and one order per pair is enough in the table.
    EXPECT_EQ(LocaleCompareText(c.locale, b.c_str(), a.c_str(), c.ignoreCase, c.length), -c.expected);
}

// Some rows depend on the order of the levels. "aB" against "Ab" is -1 because the letters tie and
// the first case difference has the lower case on the left. "Ab" against "b" is -1 because the
// letter decides before case. "ß" against "st" is -1 because it expands to "ss" and s sorts before
// t. "ab" against "abc" is 0 at length 2, where both are cut to "ab", and -1 at length 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleCompareTextCases,
    ::testing::Values(
        // Locale 0: bytes; a proper prefix first; IgnoreCase on upper-cased bytes.
        TextCase{0, "ab", "abc", false, 0, -1}, TextCase{0, "B", "a", false, 0, -1},
        TextCase{0, "a", "B", true, 0, -1}, TextCase{0, "abc", "ABC", true, 0, 0},
        TextCase{0, "abcX", "abcY", false, 3, 0}, TextCase{0, "č", "Č", true, 0, 0},
        TextCase{0, "é", "f", false, 0, 1},
        // Slovenian: marks ignored, č ć đ š ž letters of their own, case after.
        TextCase{1060, "é", "e", true, 0, 0}, TextCase{1060, "é", "e", false, 0, 0},
        TextCase{1060, "č", "c", true, 0, 1}, TextCase{1060, "ć", "č", true, 0, 1},
        TextCase{1060, "đ", "d", true, 0, 1}, TextCase{1060, "ž", "zz", true, 0, 1},
        TextCase{1060, "a", "A", false, 0, -1}, TextCase{1060, "a", "A", true, 0, 0},
        TextCase{1060, "aB", "Ab", false, 0, -1}, TextCase{1060, "Ab", "b", false, 0, -1},
        TextCase{1060, "ß", "ss", true, 0, 0}, TextCase{1060, "ß", "SS", true, 0, 0},
        TextCase{1060, "ß", "st", true, 0, -1}, TextCase{1060, "Müller", "MULLER", true, 0, 0},
        TextCase{1060, "łódź", "lodz", true, 0, 0}, TextCase{1060, "abcX", "abcY", false, 3, 0},
        TextCase{1060, "ab", "abc", false, 2, 0}, TextCase{1060, "ab", "abc", false, 3, -1},
        TextCase{1060, "a\x01-b", "a-b", false, 0, 0}, TextCase{1060, "a\u00ADb", "ab", false, 0, 0},
        TextCase{1060, "a b", "a\u00A0b", false, 0, 0}, TextCase{1060, "…", "...", false, 0, 0},
        TextCase{1060, "-", "0", false, 0, -1}, TextCase{1060, "9", "a", false, 0, -1},
        TextCase{1060, "zz", "µ", false, 0, -1},
        // English (United Kingdom): the root order, č is c with a mark.
        TextCase{2057, "č", "c", true, 0, 0}, TextCase{2057, "š", "s", false, 0, 0},
        TextCase{2057, "Đ", "d", true, 0, 0}, TextCase{2057, "čb", "cc", true, 0, -1},
        // A locale we do not know sorts in the root order.
        TextCase{1031, "č", "c", true, 0, 0}));

TEST(LocaleCompareText, LocaleZeroNeverReadsPastSharedZero) {
    // Exact-size heap copies, so the sanitizer sees any read past the #0.
    auto heap = [](const char* s) {
        char* p = new char[std::strlen(s) + 1];
        std::strcpy(p, s);
        return p;
    };
    char* a = heap("ab");
    char* b = heap("ab");
    // The length of 200 reaches far beyond the three bytes of each copy, so the comparison has to
    // stop at the #0 at index 2.
    EXPECT_EQ(LocaleCompareText(0, a, b, false, 200), 0);
    EXPECT_EQ(LocaleCompareText(0, a, b, true, 200), 0);
    // Under a locale two places must respect the #0: the loop that skips the common start and the
    // cursors that take over after it.
    EXPECT_EQ(LocaleCompareText(1060, a, b, false, 200), 0);
    delete[] a;
    delete[] b;
    EXPECT_EQ(LocaleCompareText(1060, nullptr, "", false, 0), 0);
    // The null text counts as "", so its #0 is compared with "a" and sorts first.
    EXPECT_EQ(LocaleCompareText(0, nullptr, "a", false, 0), -1);
}

TEST(LocaleCompareChar, CaseAfterLetterAndBytesForLocaleZero) {
    EXPECT_EQ(LocaleCompareChar(0, 'a', 'B'), 1);
    EXPECT_EQ(LocaleCompareChar(0, '\xE8', 'd'), 1);  // č is byte 0xE8
    EXPECT_EQ(LocaleCompareChar(1060, 'a', 'A'), -1);
    EXPECT_EQ(LocaleCompareChar(1060, 'A', 'b'), -1);
    EXPECT_EQ(LocaleCompareChar(1060, W("é")[0], 'e'), 0);
    // Slovenian č is a letter of its own between c and d.
    EXPECT_EQ(LocaleCompareChar(1060, W("č")[0], 'd'), -1);
    // The elements of ß are those of "ss": the first ties with s and the second is left over,
    // which gives 1. Against t the first element already decides, hence -1 on the next line.
    EXPECT_EQ(LocaleCompareChar(1060, W("ß")[0], 's'), 1);
    EXPECT_EQ(LocaleCompareChar(1060, W("ß")[0], 't'), -1);
    EXPECT_EQ(LocaleCompareChar(1060, '\0', '\x01'), 0);  // both ignorable
    // Steps of 7 and 5 sample 37 by 52 byte pairs across the whole code page, the ignorable and
    // undefined ranges included.
    for (int c1 = 0; c1 < 256; c1 += 7)
        for (int c2 = 0; c2 < 256; c2 += 5)
            EXPECT_EQ(CompareChar(1060, char(c1), char(c2)), LocaleCompareChar(1060, char(c1), char(c2)));
}

TEST(CompareNames, CaseIgnoredMarksSignificant) {
    EXPECT_EQ(CompareNames("Customers", "CUSTOMERS"), 0);
    EXPECT_EQ(CompareNames("abc", "abd"), -1);
    EXPECT_EQ(CompareNames("abd", "abc"), 1);
    EXPECT_EQ(CompareNames("Artikli.dat", "artikli.DAT"), 0);
    // The letters tie and the mark decides, so é follows e. On the next line the letter decides
    // first, and é still precedes f.
    EXPECT_EQ(CompareNames(W("é"), "e"), 1);
    EXPECT_EQ(CompareNames(W("é"), "f"), -1);
    EXPECT_EQ(CompareNames(W("Čaj"), "caj"), 1);
    EXPECT_EQ(CompareNames(W("čaj"), "daj"), -1);
    EXPECT_EQ(CompareNames(W("ŠOLA"), W("šola")), 0);
    // Case is consulted only after letters and marks tie, and lower case comes first.
    EXPECT_EQ(CompareNamesWithCase("abc", "ABC"), -1);
    EXPECT_EQ(CompareNamesWithCase("abc", "abc"), 0);
}

TEST(LocaleIDs, PartsAndInstalledLocales) {
    EXPECT_EQ(MakeLocaleID(1060, 0), 1060u);
    // Sort id 1 lands in bit 16, above the language id 0x0407.
    EXPECT_EQ(MakeLocaleID(0x0407, 1), 0x10407u);
    // 1060 is 1 * 1024 + 36, so the primary part is 36 and the sub-language 1. In the same way
    // 2057 is 2 * 1024 + 9.
    EXPECT_EQ(PrimaryLanguageID(1060), 36);
    EXPECT_EQ(SubLanguageID(1060), 1);
    EXPECT_EQ(MakeLanguageID(36, 1), 1060);
    EXPECT_EQ(MakeLanguageID(9, 2), 2057);
    EXPECT_TRUE(IsLocaleInstalled(1060));
    EXPECT_TRUE(IsLocaleInstalled(2057));
    EXPECT_FALSE(IsLocaleInstalled(0));
    // 1031 can still be used for comparing, through the root table, but does not count as
    // installed.
    EXPECT_FALSE(IsLocaleInstalled(1031));
}

TEST(LocaleCase, InPlaceThroughTheCodePage) {
    for (std::uint32_t locale : {0u, 1060u, 2057u}) {
        // The tail holds characters that must survive both mappings unchanged: ß and µ have no
        // upper-case byte in the code page, and the euro sign, digit and spaces have no case.
        std::string s = W("čšž ćđ abc ßµ €1");
        LocaleUpperCase(locale, s.data());
        EXPECT_EQ(s, W("ČŠŽ ĆĐ ABC ßµ €1"));
        LocaleLowerCase(locale, s.data());
        EXPECT_EQ(s, W("čšž ćđ abc ßµ €1"));
    }
    // The explicit length of 5 keeps the #0 inside the string, so the test can see that "cd"
    // behind it stays in lower case.
    std::string stop("ab\0cd", 5);
    LocaleUpperCase(1060, stop.data());
    EXPECT_EQ(stop, std::string("AB\0cd", 5));
    LocaleUpperCase(1060, nullptr);
}

}  // namespace
}  // namespace rezezo
