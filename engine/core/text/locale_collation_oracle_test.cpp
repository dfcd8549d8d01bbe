// Our collation tables against ICU, the oracle: ICU "sl" at primary
// strength for 1060, "en_GB" for 2057, with the case level on where case
// counts. Only the sign of each comparison has to agree.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/text/locale_compare.h"
#include "platform/os/codepage1250.h"

namespace rezezo {
namespace {

// Lets unique_ptr release the collator through ICU's own close function when a test leaves scope.
struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// Primary strength looks at base letters only, so é equals e. The case level adds a comparison of
// case alone without bringing the marks back, which is what LocaleCompareText does when IgnoreCase
// is false. Callers therefore pass the negated ignoreCase.
Collator MakeCollator(const char* locale, bool caseLevel) {
    UErrorCode status = U_ZERO_ERROR;
    Collator c(ucol_open(locale, &status));
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    ucol_setStrength(c.get(), UCOL_PRIMARY);
    ucol_setAttribute(c.get(), UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return c;
}

std::u16string Utf16(const std::string& cp1250) {
    std::string utf8 = korvex::os::Cp1250ToUtf8(cp1250);
    // A UTF-8 text has at least as many bytes as its UTF-16 form has units (é is two bytes and one
    // unit), so this size always suffices, with one unit over for the terminator. The resize below
    // cuts the string to the real length.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, utf8.data(),
                  int32_t(utf8.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(length);
    return out;
}

// Turns a text into ICU's binary sort key. Two keys compared byte by byte give the order of the
// collator that made them, so keys are comparable only when they come from the same collator with
// the same settings.
std::string SortKey(const UCollator* c, const std::string& cp1250) {
    std::u16string s = Utf16(cp1250);
    std::string key(64, '\0');
    for (;;) {
        int32_t n = ucol_getSortKey(c, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()),
                                    reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        // ICU returns the size the whole key needs, even when the buffer is too small. A key of 80
        // bytes fails the test against 64, the buffer grows to 80 and the second round fits.
        if (n <= int32_t(key.size())) {
            key.resize(n);
            return key;
        }
        key.resize(n);
    }
}

int OracleSign(int v) { return (v > 0) - (v < 0); }
// std::string compares its bytes as unsigned, as sort keys require. The result of compare can be
// any positive or negative number, so it is reduced to -1, 0 or 1 before it is held against ours.
int CompareKeys(const std::string& a, const std::string& b) { return OracleSign(a.compare(b)); }

// Used in failure messages only. Control characters have no Unicode name, so they show up there as
// an empty text.
std::string CharName(char byte) {
    std::u16string s = Utf16(std::string(1, byte));
    char name[128] = "";
    UErrorCode status = U_ZERO_ERROR;
    u_charName(s[0], U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    return name;
}

struct Config {
    std::uint32_t locale;
    const char* icu;
};
// Pairs each installed locale id with the ICU locale that stands as its reference. 1060 reaches
// our Slovenian table and 2057 the root one, so the loops over this array exercise both tables.
const Config Configs[] = {{1060, "sl"}, {2057, "en_GB"}};

// The five control characters that ICU orders as white space; ours, like
// every control character, are ignorable.
bool IsWhiteSpaceControl(int b) { return b >= 0x09 && b <= 0x0D; }
// Classifies the decoded character, not the byte. One UTF-16 unit is enough, since the characters
// of Windows-1250 all lie in the basic plane.
bool IsLetterOrDigit(int b) {
    std::u16string s = Utf16(std::string(1, char(b)));
    return u_isalnum(s[0]);
}

TEST(CollationOracle, EveryPairOfLettersAndDigits) {
    std::vector<std::string> chars;
    // Starts at 1 because a byte 0 would end the zero-terminated text and leave it empty.
    for (int b = 1; b < 256; ++b)
        if (IsLetterOrDigit(b)) chars.emplace_back(1, char(b));
    ASSERT_GT(chars.size(), 120u);  // a-z, A-Z, 0-9 and the code page's own letters
    for (const Config& config : Configs) {
        for (bool ignoreCase : {true, false}) {
            Collator icu = MakeCollator(config.icu, !ignoreCase);
            int failures = 0;
            for (const std::string& a : chars) {
                for (const std::string& b : chars) {
                    int ours = LocaleCompareText(config.locale, a.c_str(), b.c_str(), ignoreCase, 0);
                    int theirs = CompareKeys(SortKey(icu.get(), a), SortKey(icu.get(), b));
                    // failures counts each disagreement, but only the first 19 are printed, so
                    // that a broken table does not flood the log. The check after the loops
                    // reports the full count.
                    if (ours != theirs && ++failures < 20)
                        ADD_FAILURE() << config.locale << " IgnoreCase=" << ignoreCase << ": " << CharName(a[0])
                                      << " vs " << CharName(b[0]) << ": ours " << ours << ", ICU " << theirs;
                }
            }
            EXPECT_EQ(failures, 0);
        }
    }
}

// Names: Slovenian with marks significant and case ignored, as ICU "sl" at
// secondary strength.
TEST(CollationOracle, NamesKeepMarksAndIgnoreCase) {
    Collator icu = MakeCollator("sl", false);
    // Replaces the primary strength set by MakeCollator. Secondary strength brings in the marks,
    // while case differences sit at the tertiary level and stay out, as in CompareNames.
    ucol_setStrength(icu.get(), UCOL_SECONDARY);
    std::vector<std::string> texts;
    for (int b = 1; b < 256; ++b)
        if (IsLetterOrDigit(b)) texts.emplace_back(1, char(b));
    // Two- and three-letter texts show where in the word a mark counts, which single letters
    // cannot: "áb" and "ab" have the same letters and differ in the first mark only. A text that
    // has no Windows-1250 form is left out by the test below instead of failing.
    for (const char* pair : {"ab", "áb", "ab́", "Ab", "aB", "ąb", "łab", "lab", "ĺab", "ľab", "Ćao", "čao"})
        if (auto t = korvex::os::Utf8ToCp1250(pair)) texts.push_back(*t);
    int failures = 0;
    for (const std::string& a : texts)
        for (const std::string& b : texts) {
            int ours = CompareNames(a, b);
            int theirs = CompareKeys(SortKey(icu.get(), a), SortKey(icu.get(), b));
            if (ours != theirs && ++failures < 20)
                ADD_FAILURE() << korvex::os::Cp1250ToUtf8(a) << " vs " << korvex::os::Cp1250ToUtf8(b) << ": ours "
                              << ours << ", ICU " << theirs;
        }
    EXPECT_EQ(failures, 0);
}

// Every other byte, symbols and punctuation included, agrees with ICU too,
// except where ours departs by decision: TAB, LF, VT, FF and CR are
// ignorable here, white space for ICU. So they depart against each other
// and against the bytes both ignore, and nowhere else.
TEST(CollationOracle, SymbolsDepartOnlyWhereListed) {
    for (const Config& config : Configs) {
        Collator icu = MakeCollator(config.icu, true);
        std::vector<std::string> keys(256);
        // One key per byte, made once and reused for the 255 by 255 pairs. Entry 0 stays unused.
        for (int b = 1; b < 256; ++b) keys[b] = SortKey(icu.get(), std::string(1, char(b)));
        // A byte that ICU ignores gives the same key as the empty text, and this is how such bytes
        // are recognised.
        const std::string emptyKey = SortKey(icu.get(), "");
        auto ignoredByBoth = [&](int b) { return keys[b] == emptyKey; };
        std::set<std::pair<int, int>> departures;
        for (int a = 1; a < 256; ++a) {
            for (int b = 1; b < 256; ++b) {
                std::string x(1, char(a)), y(1, char(b));
                int ours = LocaleCompareText(config.locale, x.c_str(), y.c_str(), false, 0);
                if (ours != CompareKeys(keys[a], keys[b])) departures.insert({a, b});
            }
        }
        std::set<std::pair<int, int>> listed;
        // Builds the expected departures from the rule alone. TAB against LF is listed, since ours
        // gives 0 where ICU orders them, and so is TAB against a byte both ignore. TAB against "a"
        // is not: both sides put TAB first, ours because an ignorable byte leaves nothing to
        // compare. A byte against itself is equal on both sides, hence a != b.
        for (int a = 1; a < 256; ++a)
            for (int b = 1; b < 256; ++b)
                if (a != b && ((IsWhiteSpaceControl(a) && (IsWhiteSpaceControl(b) || ignoredByBoth(b))) ||
                               (IsWhiteSpaceControl(b) && ignoredByBoth(a))))
                    listed.insert({a, b});
        for (auto [a, b] : departures)
            if (!listed.count({a, b}))
                ADD_FAILURE() << config.locale << ": unlisted departure " << CharName(char(a)) << " vs "
                              << CharName(char(b));
        // The reverse check keeps the list exact: a pair that no longer departs fails here, so a
        // change in the tables cannot leave a stale exception behind.
        for (auto [a, b] : listed)
            if (!departures.count({a, b}))
                ADD_FAILURE() << config.locale << ": listed departure agrees with ICU " << CharName(char(a))
                              << " vs " << CharName(char(b));
    }
}

// Finds the word list next to this source file through __FILE__, so the source tree has to be
// present when the test runs. A missing file is a non-fatal failure and gives an empty list, which
// callers must tolerate.
std::vector<std::string> ReadWords() {
    std::filesystem::path file = std::filesystem::path(__FILE__).parent_path() / "testdata" / "slovene_words.txt";
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);) {
        // Callers use front(), back() and title[0] on the words, so an empty one must not get
        // through.
        if (line.empty()) continue;
        auto cp = korvex::os::Utf8ToCp1250(line);
        EXPECT_TRUE(cp.has_value()) << line;
        if (cp) words.push_back(*cp);
    }
    return words;
}

TEST(CollationOracle, EveryPairOfSloveneWords) {
    std::vector<std::string> words = ReadWords();
    ASSERT_GE(words.size(), 2000u);
    // Checks the word list itself before it is used: each of the five letters has to occur at the
    // start in both cases, inside a word and at the end. Otherwise the comparison below could pass
    // without having tried them.
    for (const char* letter : {"č", "ć", "đ", "š", "ž"}) {
        std::string lower = korvex::os::Utf8ToCp1250(letter).value();
        std::string upper = korvex::os::Cp1250Upper(lower);
        auto has = [&](auto pred) { return std::any_of(words.begin(), words.end(), pred); };
        EXPECT_TRUE(has([&](const std::string& w) { return w.front() == lower[0]; })) << letter << " first";
        EXPECT_TRUE(has([&](const std::string& w) { return w.front() == upper[0]; })) << letter << " first, upper";
        EXPECT_TRUE(has([&](const std::string& w) {
            // The search starts at index 1 and the hit must lie before the last byte, so first and
            // last positions do not count. When the letter is absent, find returns npos, the
            // largest value, and the comparison is false.
            return w.size() > 2 && w.find(lower[0], 1) < w.size() - 1;
        })) << letter << " inside";
        EXPECT_TRUE(has([&](const std::string& w) { return w.back() == lower[0]; })) << letter << " last";
    }
    for (const Config& config : Configs) {
        for (bool ignoreCase : {true, false}) {
            Collator icu = MakeCollator(config.icu, !ignoreCase);
            std::vector<std::string> keys;
            // 2000 words make 1,999,000 pairs, so the keys are made once per word here and not
            // once per pair.
            for (const std::string& w : words) keys.push_back(SortKey(icu.get(), w));
            int failures = 0;
            for (std::size_t i = 0; i < words.size(); ++i) {
                for (std::size_t j = i + 1; j < words.size(); ++j) {
                    int ours = LocaleCompareText(config.locale, words[i].c_str(), words[j].c_str(), ignoreCase, 0);
                    int theirs = CompareKeys(keys[i], keys[j]);
                    if (ours != theirs && ++failures < 20)
                        ADD_FAILURE() << config.locale << " IgnoreCase=" << ignoreCase << ": "
                                      << korvex::os::Cp1250ToUtf8(words[i]) << " vs "
                                      << korvex::os::Cp1250ToUtf8(words[j]) << ": ours " << ours << ", ICU "
                                      << theirs;
                }
            }
            EXPECT_EQ(failures, 0);
        }
    }
}

// Each word in every case (lower, upper, capitalised, and with č ć đ š ž
// folded to c d s z), sorted by ICU: every neighbour pair agrees with ours.
TEST(CollationOracle, SloveneWordsInEveryCase) {
    std::vector<std::string> texts;
    for (const std::string& w : ReadWords()) {
        std::string lower = korvex::os::Cp1250Lower(w);
        std::string upper = korvex::os::Cp1250Upper(w);
        // One byte is one character in Windows-1250, so exchanging the first byte capitalises the
        // word.
        std::string title = lower;
        title[0] = upper[0];
        std::string folded = w;
        for (char& c : folded) {
            // The letters in this source are UTF-8 and take two bytes, so the single byte is
            // converted before it is compared. The tests read u, not c, so a replacement already
            // made cannot trigger another.
            std::string u = korvex::os::Cp1250ToUtf8(std::string(1, c));
            if (u == "č" || u == "ć") c = 'c';
            if (u == "Č" || u == "Ć") c = 'C';
            if (u == "đ") c = 'd';
            if (u == "Đ") c = 'D';
            if (u == "š") c = 's';
            if (u == "Š") c = 'S';
            if (u == "ž") c = 'z';
            if (u == "Ž") c = 'Z';
        }
        for (const std::string& t : {w, lower, upper, title, folded}) texts.push_back(t);
    }
    // unique removes only adjacent duplicates, so the texts are sorted by bytes first. Duplicates
    // are common: a word already in lower case equals its lower form.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    for (const Config& config : Configs) {
        for (bool ignoreCase : {true, false}) {
            Collator icu = MakeCollator(config.icu, !ignoreCase);
            std::vector<std::pair<std::string, std::string>> keyed;
            for (const std::string& t : texts) keyed.emplace_back(SortKey(icu.get(), t), t);
            // Sorts by ICU key, then by bytes, which puts texts with equal keys side by side. For
            // a neighbouring pair ICU's answer is thus -1 or 0, and 0 demands that ours finds them
            // equal too.
            std::sort(keyed.begin(), keyed.end());
            int failures = 0;
            // Written as i + 1 < size so that an empty list ends the loop at once; size() - 1
            // would wrap around to a huge number.
            for (std::size_t i = 0; i + 1 < keyed.size(); ++i) {
                const auto& [ka, a] = keyed[i];
                const auto& [kb, b] = keyed[i + 1];
                int ours = LocaleCompareText(config.locale, a.c_str(), b.c_str(), ignoreCase, 0);
                int theirs = CompareKeys(ka, kb);
                if (ours != theirs && ++failures < 20)
                    ADD_FAILURE() << config.locale << " IgnoreCase=" << ignoreCase << ": "
                                  << korvex::os::Cp1250ToUtf8(a) << " vs " << korvex::os::Cp1250ToUtf8(b)
                                  << ": ours " << ours << ", ICU " << theirs;
            }
            EXPECT_EQ(failures, 0);
        }
    }
}

}  // namespace
}  // namespace rezezo
