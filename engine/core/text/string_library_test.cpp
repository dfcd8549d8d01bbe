/*
 * Pins the text library's results case by case, mostly at the edges: empty, zero, negative and
 * oversized arguments. The long-string tests pass literals and compare returned values. The
 * zero-terminated tests write through Buffer and Text, whose heap blocks fit each result to the
 * byte, so a sanitizer build turns an overrun into a failure. The class test walks all 256 bytes,
 * and the scrambling test runs on random bytes from a fixed seed. Each test makes its own data, so
 * their order does not matter.
 */
#include "engine/core/text/string_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace rezezo {
namespace {

TEST(PlanTexts, Vocabulary) {
    EXPECT_EQ(OptimizationLevelToStr(0), "UN-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelToStr(1), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelToStr(2), "OPTIMIZED");
    EXPECT_EQ(OptimizationLevelToStr(3), "");
    EXPECT_EQ(JoinTypeToStr(0), "CARTESIAN JOIN");
    EXPECT_EQ(JoinTypeToStr(1), "INNER JOIN");
    EXPECT_EQ(JoinTypeToStr(2), "LEFT OUTER JOIN");
    const char* sets[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL", ""};
    // The loop covers both ends of the range: 0 and 7 give "", while 1 to 6 have a text. The
    // streamed index names the failing operation.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(SetOperationToStr(i), sets[i]) << i;
}

// For character types the size includes the #0, so 11 gives CHAR(10) and 21 gives VARCHAR(20);
// byte types print it unchanged, so 16 gives BYTES(16). A subtype without a name of its own falls
// back to the type's general text, as 22 does under type 1.
TEST(FieldTypeToSQLStr, EveryRow) {
    struct Row {
        int type, subType, size, scale;
        const char* text;
    } rows[] = {
        {1, 31, 11, 0, "CHAR(10)"},  {1, 32, 11, 0, "WIDECHAR(10)"}, {1, 50, 39, 0, "GUID"},
        {1, 0, 21, 0, "VARCHAR(20)"}, {1, 22, 5, 0, "VARCHAR(4)"},    {2, 0, 4, 0, "DATE"},
        {3, 22, 0, 0, "MEMO"},        {3, 26, 0, 0, "GRAPHIC"},       {3, 0, 0, 0, "BLOB"},
        {4, 0, 2, 0, "BOOLEAN"},      {5, 0, 2, 0, "SMALLINT"},       {6, 29, 4, 0, "AUTOINC"},
        {6, 0, 4, 0, "INTEGER"},      {7, 21, 8, 0, "MONEY"},         {7, 0, 8, 0, "FLOAT"},
        {8, 0, 34, 2, "DECIMAL(0,2)"}, {9, 0, 16, 0, "BYTES(16)"},    {10, 0, 4, 0, "TIME"},
        {11, 0, 8, 0, "TIMESTAMP"},   {12, 0, 2, 0, "WORD"},          {15, 0, 100, 0, "VARBYTES(100)"},
        {18, 0, 8, 0, "LARGEINT"},    {13, 0, 0, 0, ""},              {0, 0, 0, 0, ""},
        {19, 0, 0, 0, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(FieldTypeToSQLStr(r.type, r.subType, r.size, r.scale), r.text) << r.type;
}

TEST(LongStrings, SplitAndCut) {
    // Starts filled, so a split that appended instead of replacing would fail.
    std::vector<std::string> list = {"stale"};
    // Cut at each comma, the rest of the text goes from ",b," to "b," to "", and an empty rest
    // adds no fourth part.
    SplitToStringList("a,,b,", ",", list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
    SplitToStringList("", ",", list);
    EXPECT_TRUE(list.empty());
    // A leading delimiter does yield an empty part, unlike a trailing one.
    SplitToStringList(",a", ",", list);
    EXPECT_EQ(list, (std::vector<std::string>{"", "a"}));
    // The delimiter is matched whole; cutting at single semicolons would leave an empty part in
    // the middle.
    SplitToStringList("one;;two", ";;", list);
    EXPECT_EQ(list, (std::vector<std::string>{"one", "two"}));

    std::string text = "abc", token;
    CutFirstToken(text, ",", token);
    EXPECT_EQ(token, "abc");
    EXPECT_EQ(text, "");
}

TEST(LongStrings, PositionsAndCopies) {
    EXPECT_EQ(LastPos("ab", "abcab"), 4);
    EXPECT_EQ(LastPos("x", "abc"), 0);
    // An empty Sub gives the length here, whereas PCharPos gives 0 for one.
    EXPECT_EQ(LastPos("", "abc"), 3);
    EXPECT_EQ(PosText("x", "abc"), 0);
    EXPECT_EQ(PosText("bc", "abcbc"), 2);
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    // Width is a minimum: a longer text comes back uncut.
    EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
    EXPECT_EQ(RepeatString("ab", 3), "ababab");
    EXPECT_EQ(RepeatString("ab", 0), "");
    EXPECT_EQ(RepeatString("ab", -2), "");
    EXPECT_EQ(CopyLeft("abc", 2), "ab");
    EXPECT_EQ(CopyLeft("abc", 9), "abc");
    EXPECT_EQ(CopyLast("abc", 2), "bc");
    EXPECT_EQ(CopyLast("abc", 9), "abc");
    EXPECT_EQ(CopyMid("abcdef", 2, 3), "bcd");
    EXPECT_EQ(CopyMid("abcdef", 5, 9), "ef");
    // A start past the end must give ""; a bare std::string_view::substr would throw
    // std::out_of_range here.
    EXPECT_EQ(CopyMid("abc", 7, 1), "");
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
}

TEST(LongStrings, UndoubleQuotes) {
    EXPECT_EQ(UndoubleQuotes('\'', "it''s"), "it's");
    EXPECT_EQ(UndoubleQuotes('\'', "''''"), "''");
    EXPECT_EQ(UndoubleQuotes('\'', "say \"\"hi\"\""), "say \"\"hi\"\"");
    EXPECT_EQ(UndoubleQuotes('"', "say \"\"hi\"\" it''s"), "say \"hi\" it''s");
    EXPECT_EQ(UndoubleQuotes(0, "\"\"a''"), "\"a'");
    // The quote left from a collapsed pair is not paired again with the one before it, or a single
    // quote would remain.
    EXPECT_EQ(UndoubleQuotes('\'', "'''"), "''");
}

TEST(LongStrings, CopyListKeepsItems) {
    int a = 1, b = 2;
    std::vector<int*> source = {&a, &b}, dest = {&b};
    // Raises the capacity well above the two items, so the last check shows that the copy takes
    // over the capacity and not just the size.
    source.reserve(10);
    CopyList(source, dest);
    EXPECT_EQ(dest, source);
    EXPECT_GE(dest.capacity(), 10u);
}

// Zero-terminated texts go through buffers of exactly the size the caller
// computed, so the sanitizer sees any byte written or read beyond them.
std::unique_ptr<char[]> Buffer(std::size_t size) { return std::make_unique<char[]>(size); }
// A writable copy in a block of strlen + 1 bytes, so "ab" takes 3; the trims need this because
// they change the text in place.
std::unique_ptr<char[]> Text(const char* s) {
    auto p = Buffer(std::strlen(s) + 1);
    std::strcpy(p.get(), s);
    return p;
}

TEST(PCharTexts, RepeatExactlyCountTimes) {
    auto one = Buffer(1);
    // Buffer returns zeroed memory, which already reads as an empty text; the mark makes the test
    // fail unless the #0 is really written.
    one[0] = 'x';
    PCharRepeat("ab", 0, one.get());
    EXPECT_STREQ(one.get(), "");
    PCharRepeat("ab", -3, one.get());
    EXPECT_STREQ(one.get(), "");
    // Three times two characters and the #0 make 7 bytes, so a fourth copy would overrun.
    auto seven = Buffer(7);
    PCharRepeat("ab", 3, seven.get());
    EXPECT_STREQ(seven.get(), "ababab");
}

TEST(PCharTexts, EmptySearchTextIsNeverFound) {
    auto s = Text("abc");
    EXPECT_EQ(PCharOccurs("", s.get()), 0);
    EXPECT_EQ(PCharPos("", s.get()), 0);
    // Length and replacement must agree on the empty Old, since callers size Dest from the length:
    // 3 here, hence the 4-byte buffer.
    EXPECT_EQ(PCharReplacedLength("", "xyz", s.get()), 3);
    auto dest = Buffer(4);
    PCharReplaceAll("", "xyz", s.get(), dest.get());
    EXPECT_STREQ(dest.get(), "abc");
}

TEST(PCharTexts, SearchAndReplace) {
    EXPECT_EQ(PCharPos("b", "abc"), 2);
    EXPECT_EQ(PCharPos("x", "abc"), 0);
    // Matches start at positions 1 and 3 and the fifth "a" is left over; counting overlaps would
    // give 4.
    EXPECT_EQ(PCharOccurs("aa", "aaaaa"), 2);  // non-overlapping
    EXPECT_EQ(PCharOccurs("ab", "abcab"), 2);
    EXPECT_EQ(PCharReplacedLength("ab", "X", "abcab"), 3);
    auto s = Text("abcab");
    // Two matches each grow by one character, so 5 becomes 7, and the #0 makes 8 bytes.
    auto dest = Buffer(std::size_t(PCharReplacedLength("ab", "XYZ", s.get())) + 1);
    PCharReplaceAll("ab", "XYZ", s.get(), dest.get());
    EXPECT_STREQ(dest.get(), "XYZcXYZ");
    auto same = Buffer(6);
    PCharReplaceAll("ab", "ab", s.get(), same.get());
    EXPECT_STREQ(same.get(), "abcab");
    auto shorter = Buffer(3);
    // Replaced text is not searched again: the two pairs give "aa", not a further reduced "a".
    PCharReplaceAll("aa", "a", "aaaa", shorter.get());
    EXPECT_STREQ(shorter.get(), "aa");
}

TEST(PCharTexts, LeftRightAndTrim) {
    auto s = Text("ab");
    auto dest = Buffer(3);
    // Count 5 exceeds the length 2, so it must be clamped; otherwise the copy would start before
    // the text.
    PCharRight(s.get(), 5, dest.get());
    EXPECT_STREQ(dest.get(), "ab");
    PCharRight(s.get(), 1, dest.get());
    EXPECT_STREQ(dest.get(), "b");
    // Dest still holds "b", so the empty result has to be written.
    PCharRight(s.get(), 0, dest.get());
    EXPECT_STREQ(dest.get(), "");
    PCharLeft(s.get(), 5, dest.get());
    EXPECT_STREQ(dest.get(), "ab");
    PCharLeft(s.get(), 1, dest.get());
    EXPECT_STREQ(dest.get(), "a");
    PCharLeft(s.get(), -1, dest.get());
    EXPECT_STREQ(dest.get(), "");

    auto t = Text("xxaxbxx");
    // The remaining text moves to the front of the same buffer, which is why the pointer stays
    // valid for the next trim.
    PCharTrimLeft(t.get(), 'x');
    EXPECT_STREQ(t.get(), "axbxx");
    PCharTrimRight(t.get(), 'x');
    EXPECT_STREQ(t.get(), "axb");
    auto u = Text("  a  ");
    PCharTrim(u.get(), ' ');
    EXPECT_STREQ(u.get(), "a");
    // With nothing but trimmed characters, the scan from the end must stop at the start of the
    // buffer.
    auto all = Text("xxx");
    PCharTrim(all.get(), 'x');
    EXPECT_STREQ(all.get(), "");
}

TEST(CharacterClasses, EveryByte) {
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, bytes from 128 up become negative, so a class test that compares
        // without converting to unsigned fails here. Byte 255 is not a letter.
        char c = char(b);
        bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
        EXPECT_EQ(IsIdentStartChar(c), letter) << b;
        EXPECT_EQ(IsDigitChar(c), b >= '0' && b <= '9') << b;
        EXPECT_EQ(IsIdentChar(c), letter || (b >= '0' && b <= '9')) << b;
        EXPECT_EQ(IsIdentSymbolChar(c), b == 33 || b == 36 || b == 64) << b;
        EXPECT_EQ(IsOperatorChar(c), b != 0 && std::string("*+,-./:;<=>\\`").find(c) != std::string::npos) << b;
    }
}

TEST(CharSets, StringFormAndBits) {
    EXPECT_EQ(CharSetToString(StringToCharSet("cab")), "abc");
    // The explicit length 3 keeps the #0 and the byte after it; without it the string would end at
    // "a".
    TCharSet set = StringToCharSet(std::string("a\0\xFF", 3));
    EXPECT_TRUE(InCharSet(set, '\0'));
    EXPECT_EQ(CharSetToString(set), "a\xFF");  // #0 is never written
    // "a" is 97, so it is bit 1 of byte 12, and that byte equals 2.
    EXPECT_EQ(set[97 / 8], 1 << (97 % 8));
    EXPECT_EQ(CharSetToString(TCharSet{}), "");

    std::uint32_t v = 0;
    AssignBit(v, 3, true);
    AssignBit(v, 35, true);  // bit 35 mod 32 = 3 again
    AssignBit(v, 31, true);
    EXPECT_EQ(v, 0x80000008u);
    EXPECT_TRUE(IsBitSet(v, 3));
    // 63 mod 32 is 31, the bit set above; likewise 67 below means bit 3, whose clearing leaves
    // 0x80000000.
    EXPECT_TRUE(IsBitSet(v, 63));
    EXPECT_FALSE(IsBitSet(v, 4));
    AssignBit(v, 67, false);
    EXPECT_EQ(v, 0x80000000u);
}

TEST(ScrambleBuffer, RestoresAndSkipsWholeMultiplesOf65536) {
    std::vector<std::uint8_t> data(70000);
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(5);
    for (auto& b : data) b = std::uint8_t(rng());
    const auto original = data;

    ScrambleBuffer(data.data(), 65536, 7, 200);
    EXPECT_EQ(data, original);

    // The low 16 bits of 70,000 are 4,464, not 0, so this call does scramble.
    ScrambleBuffer(data.data(), 70000, 7, 200);
    EXPECT_NE(data, original);
    // First byte: xor with Seed2 xor Seed1; then S1 counts up and S2 down, both mod 256.
    EXPECT_EQ(data[0], original[0] ^ 200 ^ 7);
    EXPECT_EQ(data[1], original[1] ^ 199 ^ 8);
    // Both counters have wrapped by index 300: 200 - 300 gives 156 and 7 + 300 gives 51.
    EXPECT_EQ(data[300], original[300] ^ std::uint8_t(200 - 300) ^ std::uint8_t(7 + 300));
    // The same seeds produce the same byte sequence, and a second XOR with it cancels the first.
    ScrambleBuffer(data.data(), 70000, 7, 200);
    EXPECT_EQ(data, original);
}

}  // namespace
}  // namespace rezezo
