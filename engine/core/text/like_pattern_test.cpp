/*
 * Checks the LIKE matcher against a table of value, pattern, escape and expected result, then the
 * two character helpers on their own. The table is written in UTF-8 and converted to Windows-1250
 * just before each match, because the matcher works on single bytes. Locale 0 rows pin down byte
 * matching and backtracking, the others the effect of collation.
 */
#include "engine/core/text/like_pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/codepage1250.h"

namespace rezezo {
namespace {

struct LikeCase {
    std::uint32_t locale;
    const char* value;    // UTF-8
    const char* pattern;  // UTF-8
    char escape;
    bool expected;
};

// GoogleTest finds this overload by argument type and prints it for a failing row in place of the
// raw bytes of the struct.
void PrintTo(const LikeCase& c, std::ostream* os) {
    *os << c.locale << " '" << c.value << "' LIKE '" << c.pattern << "' escape " << int(c.escape);
}

class MatchLikePatternCases : public ::testing::TestWithParam<LikeCase> {};

TEST_P(MatchLikePatternCases, Result) {
    const LikeCase& c = GetParam();
    // Named strings, so that the c_str() pointers stay valid during the match.
    std::string value = korvex::os::Utf8ToCp1250(c.value).value();
    std::string pattern = korvex::os::Utf8ToCp1250(c.pattern).value();
    EXPECT_EQ(MatchLikePattern(c.locale, value.c_str(), pattern.c_str(), c.escape), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchLikePatternCases,
    ::testing::Values(
        LikeCase{0, "abc", "a%c", 0, true}, LikeCase{0, "abc", "a_c", 0, true},
        LikeCase{0, "ac", "a_c", 0, false}, LikeCase{0, "a%c", "a!%c", '!', true},
        LikeCase{0, "abc", "a!%c", '!', false}, LikeCase{0, "", "%", 0, true},
        LikeCase{0, "abc", "%b%", 0, true},
        // More of the same matcher: backtracking, ends, escapes at the end.
        LikeCase{0, "", "", 0, true}, LikeCase{0, "", "_", 0, false}, LikeCase{0, "a", "", 0, false},
        LikeCase{0, "abcbd", "%b_", 0, true}, LikeCase{0, "abcbx", "a%bd", 0, false},
        LikeCase{0, "xaab", "%ab", 0, true}, LikeCase{0, "ab", "a!", '!', false},
        LikeCase{0, "a_", "a!_", '!', true}, LikeCase{0, "ab", "a!_", '!', false},
        LikeCase{0, "abc", "ABC", 0, false}, LikeCase{0, "é", "e", 0, false},
        // Under a locale: marks ignored, case respected, č its own letter.
        LikeCase{1060, "é", "e", 0, true}, LikeCase{1060, "A", "a", 0, false},
        LikeCase{1060, "č", "c", 0, false}, LikeCase{1060, "Čaša", "Č%a", 0, true},
        LikeCase{1060, "Müller", "Mu%", 0, true}, LikeCase{2057, "č", "c", 0, true}));

TEST(NextCharPtr, NeverStepsPastTheEnd) {
    for (std::uint32_t locale : {0u, 1060u}) {
        const char text[] = "ab";
        const char* p = text;
        NextCharPtr(locale, p);
        EXPECT_EQ(p, text + 1);
        // This step reaches the #0 at text + 2. The two after it must leave p there, since the
        // matcher relies on a pointer at the end staying put.
        NextCharPtr(locale, p);
        NextCharPtr(locale, p);
        NextCharPtr(locale, p);
        EXPECT_EQ(p, text + 2);
    }
}

TEST(LocaleCompareMBChar, OneByteOneCharacter) {
    EXPECT_EQ(LocaleCompareMBChar(0, "a", "B"), 1);
    EXPECT_EQ(LocaleCompareMBChar(1060, "a", "B"), -1);
    EXPECT_EQ(LocaleCompareMBChar(1060, "\xE9", "e"), 0);  // é
    // Masking 0x10000 | 1060 leaves 1060, where č (0xE8) is a letter after c. The root table would
    // give 0.
    EXPECT_EQ(LocaleCompareMBChar(0x10000 | 1060, "\xE8", "c"), 1);  // only the low 16 bits count
}

}  // namespace
}  // namespace rezezo
