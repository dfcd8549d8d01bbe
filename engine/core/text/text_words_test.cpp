/*
 * Checks how a text is cut into index words and how one word becomes a key. Cut runs the cutter
 * under locale 1060 with the default sets and returns each word with its number; WordsOf keeps the
 * words alone. Tests that cut hold an InstalledEngine, because the cutter passes each word to the
 * engine's filter; the key tests compare raw bytes and need none.
 */
#include "engine/core/text/text_words.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/tables/text_index_key_format.h"

namespace text_words_test {
namespace {

using korvex::testing::InstalledEngine;
using rezezo::TLocaleStringList;

// The words of Text under the default sets at locale 1060, as (word,
// number) pairs in list order.
std::vector<std::pair<std::string, std::uint32_t>> Cut(std::string_view Text, bool Wildcard = false,
                                                        bool CountMode = false) {
    TLocaleStringList Words;
    Words.SetLocaleID(1060);
    // Must be gone afterwards, which shows that the cutter clears the list; the locale set above
    // has to survive that.
    Words.Add("stale");
    // These names reach the word filter, and DropSecret checks them.
    rezezo::ExtractTextWords("Artikli", "Opis", Wildcard, CountMode, rezezo::DefaultIncludeChars(),
                             rezezo::DefaultSpaceChars(), Words, Text);
    std::vector<std::pair<std::string, std::uint32_t>> Out;
    for (int i = 0; i < Words.Count(); ++i) Out.emplace_back(Words[i], Words.Data(i));
    return Out;
}

std::vector<std::string> WordsOf(std::string_view Text, bool Wildcard = false) {
    std::vector<std::string> Out;
    for (const auto& [Word, Number] : Cut(Text, Wildcard)) Out.push_back(Word);
    return Out;
}

using Words = std::vector<std::string>;

TEST(TextWordCutting, DefaultSetsTable) {
    InstalledEngine Fixture;
    // Characters past the sixtieth are dropped up to the next separator, so the last ten do not
    // form a second word.
    const std::string Long70(70, 'q');
    struct TCase {
        std::string Text;
        bool Wildcard;
        Words Expected;
    } Cases[] = {
        {"Hello, World!", false, {"Hello", "World"}},
        {"don't", false, {"dont"}},
        {"e-mail", false, {"e", "mail"}},
        {"x*y", false, {"x", "y"}},
        {"x*y", true, {"x*y"}},
        {"ca* dog", true, {"ca*", "dog"}},
        {Long70, false, {std::string(60, 'q')}},
        {"", false, {}},
        {" \t\r\n,;", false, {}},
        // Byte 0, 127 and 255 neither end a word nor stay in it.
        {std::string("a\0b\x7F" "c\xFF" "d", 7), false, {"abcd"}},
        // č, š, ž are kept; C sorts before Č under 1060.
        {"\xE8" "aj cvet \xE8" "rka", false, {"cvet", "\xE8" "aj", "\xE8" "rka"}},
        // Duplicates, case ignored, keep the first spelling.
        {"dog Dog DOG", false, {"dog"}},
    };
    // Expected words stand in the list's locale order, not text order: "cvet" comes first although
    // another word precedes it in the text. The apostrophe is in neither set, so "don't" stays one
    // word, while the hyphen separates.
    for (const TCase& C : Cases) EXPECT_EQ(WordsOf(C.Text, C.Wildcard), C.Expected) << C.Text;
}

TEST(TextWordCutting, PositionModeKeepsFirstOffsetsAndCountModeCountsToTheCap) {
    InstalledEngine Fixture;
    using Pairs = std::vector<std::pair<std::string, std::uint32_t>>;
    // "cat" starts at 2 and again at 13; the repeat does not move the stored offset.
    EXPECT_EQ(Cut("  cat dog, ..cat"), (Pairs{{"cat", 2}, {"dog", 6}}));
    // The dropped apostrophe at 0 does not count; the offset is that of the first character kept.
    EXPECT_EQ(Cut("'cat"), (Pairs{{"cat", 1}}));
    EXPECT_EQ(Cut("cat cat cap", false, true), (Pairs{{"cap", 1}, {"cat", 2}}));
    // The three spellings differ only in case, so they count as one entry under the first
    // spelling.
    EXPECT_EQ(Cut("\xE8" "aj \xC8" "aj \xC8" "AJ", false, true), (Pairs{{"\xE8" "aj", 3}}));
    // Many words of one length, each twice: every one listed once, at its
    // first offset, however the repeats are told apart.
    std::string Twice;
    // The 100 words are made in ascending order, as the list returns them, and take 3 bytes each,
    // so the offsets run 0, 3, up to 297. TRecentWords has 32 slots, so words must share some, and
    // repeats whose slot was overwritten go through the list search.
    Pairs Listed;
    for (char A = 'a'; A <= 'j'; ++A)
        for (char B = 'a'; B <= 'j'; ++B) {
            Listed.emplace_back(std::string{A, B}, std::uint32_t(Twice.size()));
            Twice += std::string{A, B} + " ";
        }
    // The second half starts at 300; none of its offsets may show up.
    Twice += Twice;
    EXPECT_EQ(Cut(Twice), Listed);
    std::string Many;
    // 70,000 is above the cap, so the count has to stop at 65,535 and not wrap.
    for (int i = 0; i < 70000; ++i) Many += "ab ";
    EXPECT_EQ(Cut(Many, false, true), (Pairs{{"ab", 65535}}));
}

void DropSecret(void*, std::string_view Table, std::string_view Field, std::string_view Token, bool& Include) {
    // A raising hook lets the word through, so wrong names would show up as "secret" in the
    // result, not as an exception.
    if (Table != "Artikli" || Field != "Opis") throw std::logic_error("names");
    Include = Token != "secret";
}

void FailingFilter(void*, std::string_view, std::string_view, std::string_view, bool& Include) {
    // Refuses the word before raising, so the test shows that the failure overrides this answer.
    Include = false;
    throw std::runtime_error("filter failed");
}

TEST(TextWordCutting, EveryWordIsOfferedToTheWordFilter) {
    InstalledEngine Fixture;
    Fixture.engine().SetTextIndexTokenFilterHook(nullptr, DropSecret);
    EXPECT_EQ(WordsOf("top secret plan"), (Words{"plan", "top"}));
    // A hook that raises lets the word through.
    Fixture.engine().SetTextIndexTokenFilterHook(nullptr, FailingFilter);
    EXPECT_EQ(WordsOf("top secret plan"), (Words{"plan", "secret", "top"}));
}

TEST(TextWordCutting, ListsOfOtherSetsFollowTheirSets) {
    InstalledEngine Fixture;
    rezezo::TCharSet Spaces{}, Includes{};
    rezezo::CharSetInclude(Spaces, '|');
    for (char C : std::string("ab-")) rezezo::CharSetInclude(Includes, std::uint8_t(C));
    TLocaleStringList Found;
    // "c" is not an included character, so its section leaves no word and nothing is added; the
    // other three sections give one word each.
    rezezo::ExtractTextWords("T", "F", false, false, Includes, Spaces, Found, "a-b|b a|c|ab");
    ASSERT_EQ(Found.Count(), 3);
    EXPECT_EQ(Found[0], "a-b");
    EXPECT_EQ(Found[1], "ab");
    // The blank is neither: it is dropped and "b a" is one word.
    EXPECT_EQ(Found[2], "ba");
}

TEST(TextWordKey, KeyOfFieldTwoWordCajRecordSeven) {
    // The 0xAA fill exposes any byte the key builder leaves unwritten, padding included.
    std::vector<std::uint8_t> Key(rezezo::text_index_key_layout::Size, 0xAA);
    rezezo::MakeTextIndexKey(1060, 2, "\xE8" "aj", 7, Key.data());
    // The marker, field 2 with its high byte first, then the word in upper case: 0xE8 becomes 0xC8
    // under 1060.
    std::vector<std::uint8_t> Expected = {0x01, 0x00, 0x02, 0xC8, 0x41, 0x4A};
    // The word area is 61 bytes, so three characters leave 58 zeros.
    Expected.insert(Expected.end(), 58, 0);
    // The record number is stored high byte first with its sign bit flipped, so 7 becomes
    // 0x80000007.
    Expected.insert(Expected.end(), {0x80, 0x00, 0x00, 0x07});
    EXPECT_EQ(Key, Expected);
}

TEST(TextWordKey, WordsAreCutToSixtyAndRecordIDsOrderAsSigned) {
    std::vector<std::uint8_t> Key(rezezo::text_index_key_layout::Size, 0xAA);
    // As a signed number 0xFFFFFFFF is -1; flipping the sign bit gives 0x7FFFFFFF, which sorts
    // bytewise before record 0 at 0x80000000.
    rezezo::MakeTextIndexKey(0, 0x1234, std::string(70, 'z'), 0xFFFFFFFF, Key.data());
    EXPECT_EQ(Key[1], 0x12);
    EXPECT_EQ(Key[2], 0x34);
    EXPECT_EQ(std::string(Key.begin() + 3, Key.begin() + 63), std::string(60, 'Z'));
    // Even a full 60-character word leaves the last byte of its area zero.
    EXPECT_EQ(Key[63], 0);
    EXPECT_EQ((std::vector<std::uint8_t>(Key.begin() + 64, Key.end())), (std::vector<std::uint8_t>{0x7F, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace text_words_test
