/*
 * Checks the locale list, the lookups by name and id, the sort tables and the two comparison
 * functions against fixed expectations. Letters outside ASCII are written as UTF-8 and converted
 * by B, because the tables hold Windows-1250 bytes. Tests that need tables create their own
 * TLocaleTables, so a table built in one test does not count in another.
 */
#include "engine/core/text/locale_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/core/text/locale_compare.h"
#include "platform/os/codepage1250.h"

namespace rezezo {
namespace {

// Keeps only the first byte of the converted text, so the argument should be a single character:
// "µ" gives 0xB5.
std::uint8_t B(std::string_view utf8) { return std::uint8_t(korvex::os::Utf8ToCp1250(utf8).value().at(0)); }

TEST(LocaleList, AnsiFirstThenByName) {
    TLocaleTables tables;
    ASSERT_EQ(tables.LocaleCount(), 3u);
    const struct {
        std::uint32_t id;
        const char* name;
        const char* abbreviation;
    } expected[] = {{0, "ANSI Standard", "ANSI"},
                    {2057, "English (United Kingdom)", "ENG"},
                    {1060, "Slovenian", "SLV"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tables.LocaleAt(i).LocaleID, expected[i].id);
        EXPECT_EQ(tables.LocaleAt(i).Name, expected[i].name);
        EXPECT_EQ(tables.LocaleAt(i).Abbreviation, expected[i].abbreviation);
    }
    // Freeing drops the ANSI entry as well, and building again must restore all three without
    // doubling any.
    tables.FreeLocaleList();
    EXPECT_EQ(tables.LocaleCount(), 0u);
    tables.BuildLocaleList();
    EXPECT_EQ(tables.LocaleCount(), 3u);
}

TEST(LocaleList, NamesAndSupport) {
    TLocaleTables tables;
    EXPECT_EQ(tables.FindLocaleID("SLOVENIAN"), 1060u);
    EXPECT_EQ(tables.FindLocaleID("english (united kingdom)"), 2057u);
    EXPECT_EQ(tables.FindLocaleID("German"), 0u);
    EXPECT_EQ(tables.FindLocaleID(""), 0u);
    EXPECT_TRUE(tables.LocaleNameExists("ansi standard"));
    EXPECT_FALSE(tables.LocaleNameExists("Slovenia"));
    EXPECT_TRUE(tables.IsLocaleSupported(0));
    EXPECT_TRUE(tables.IsLocaleSupported(1060));
    EXPECT_TRUE(tables.IsLocaleSupported(2057));
    EXPECT_FALSE(tables.IsLocaleSupported(1031));
}

TEST(LocaleSortTable, AnsiAndUnknownAreTheIdentity) {
    TLocaleTables tables;
    // No entry has the id 12345 or 1031, so both get the table of the ANSI entry in front.
    for (std::uint32_t id : {0u, 12345u, 1031u}) {
        const TSortTable& t = tables.GetLocaleSortTable(id);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i) << id;
    }
    // With the list freed there is no front entry to fall back on, and the constant identity table
    // answers even for 1060.
    TLocaleTables empty;
    empty.FreeLocaleList();
    EXPECT_EQ(empty.GetLocaleSortTable(1060)[200], 200);
}

TEST(LocaleSortTable, SlovenianOrder) {
    TLocaleTables tables;
    const TSortTable& t = tables.GetLocaleSortTable(1060);
    for (int i = 0; i <= 30; ++i) EXPECT_EQ(t[i], i);
    std::vector<int> seen(256, 0);
    for (std::uint8_t c : t) ++seen[c];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));  // a permutation

    // Turns the table round: from a character to its place in the order. The search cannot fail,
    // as the check above found every character once.
    auto pos = [&t](std::uint8_t c) { return int(std::find(t.begin(), t.end(), c) - t.begin()); };
    for (const char* c : {"c", "C", "ç", "Ç"}) EXPECT_LT(pos(B(c)), pos(B("č"))) << c;
    EXPECT_LT(pos(B("č")), pos(B("Č")));
    EXPECT_LT(pos(B("Č")), pos(B("ć")));
    EXPECT_LT(pos(B("Ć")), pos(B("d")));
    EXPECT_LT(pos(B("Ď")), pos(B("đ")));
    EXPECT_LT(pos(B("ß")), pos(B("š")));
    EXPECT_LT(pos(B("Ż")), pos(B("ž")));
    EXPECT_LT(pos('9'), pos('a'));
    EXPECT_LT(pos('-'), pos('0'));
    EXPECT_EQ(t[255], B("µ"));
    // Neighbours never compare above each other; equal ones go by byte.
    for (int i = 31; i < 255; ++i) {
        // The loop starts at 31 because lower entries are fixed by position, not by comparison,
        // and ends at 254 so that i + 1 stays inside the table.
        int r = LocaleCompareChar(1060, char(t[i]), char(t[i + 1]));
        EXPECT_LE(r, 0) << i;
        if (r == 0) {
            EXPECT_LT(t[i], t[i + 1]) << i;
        }
    }
    // A second request must give the same object, not just equal contents, and leave the build
    // count at 1. Entry 2 is Slovenian, last of the three by name.
    EXPECT_EQ(&tables.GetLocaleSortTable(1060), &t);
    EXPECT_EQ(tables.LocaleAt(2).SortTableBuildCount(), 1);
}

TEST(LocaleSortTable, EnglishJoinsCaronLettersToTheirBase) {
    TLocaleTables tables;
    const TSortTable& t = tables.GetLocaleSortTable(2057);
    auto pos = [&t](std::uint8_t c) { return int(std::find(t.begin(), t.end(), c) - t.begin()); };
    // By byte, č (0xE8) would follow C (0x43). If the two compared equal, the stable sort would
    // leave them that way, so this holds only when the comparison itself puts č lower.
    EXPECT_LT(pos(B("č")), pos(B("C")));  // lower-case c-variants, then upper
    EXPECT_LT(pos(B("Č")), pos(B("d")));
    EXPECT_LT(pos(B("đ")), pos(B("D")));
}

TEST(LocaleComparisons, LocaleNamesAndSortCharacters) {
    TDataLocale a(nullptr), b(nullptr);
    a.Name = "English (United Kingdom)";
    b.Name = "Slovenian";
    EXPECT_EQ(CompareLocaleNames(a, b), -1);
    EXPECT_EQ(CompareLocaleNames(b, a), 1);
    b.Name = "english (United Kingdom)";
    EXPECT_EQ(CompareLocaleNames(b, a), -1);  // case counts
    // The same pair under two locales: 1060 treats č as a letter above c, while 2057 finds them
    // equal, which leaves their order in the table to the byte values.
    EXPECT_EQ(CompareSortCharacters({1060, B("č")}, {1060, 'c'}), 1);
    EXPECT_EQ(CompareSortCharacters({2057, B("č")}, {2057, 'c'}), 0);
    // Locale 0 ranks B (0x42) below a (0x61), in line with the identity table, where upper-case
    // ASCII letters precede lower-case ones.
    EXPECT_EQ(CompareSortCharacters({0, 'B'}, {0, 'a'}), -1);
}

}  // namespace
}  // namespace rezezo
