/*
 * Checks the code page conversions and case maps, largely by going through all 256 bytes. Where an
 * independent answer exists, glibc serves as the oracle: iconv for the characters, towupper_l and
 * towlower_l for case. The five undefined bytes are handled apart, because iconv refuses them
 * while the code under test gives them control characters. Tables of malformed and unmappable
 * input cover the failures, the reported offsets and the substituting variant.
 */
#include "platform/os/codepage1250.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstring>

namespace korvex::os {
namespace {

constexpr unsigned char kUndefined[] = {0x81, 0x83, 0x88, 0x90, 0x98};

bool IsUndefined(int b) {
    for (unsigned char u : kUndefined)
        if (u == b) return true;
    return false;
}

// glibc's converter between two encodings, or nullopt where it refuses.
std::optional<std::string> Iconv(const char* to, const char* from, std::string in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, iconv_t(-1)) << from << " -> " << to;
    if (cd == iconv_t(-1)) return std::nullopt;
    // Ample for the conversions here: one code page byte grows to at most three bytes of UTF-8 or
    // one four-byte wchar_t.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t srcLeft = in.size(), dstLeft = out.size();
    std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // iconv reports both an invalid and a cut input sequence as -1, so either ends as nullopt.
    if (rc == std::size_t(-1)) return std::nullopt;
    // dstLeft counts the unused bytes at the end; what remains is exactly what iconv wrote, zero
    // bytes included.
    out.resize(out.size() - dstLeft);
    return out;
}

std::string Byte(int b) { return std::string(1, char(b)); }

TEST(Codepage1250, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += char(b);
        std::optional<std::string> back = Utf8ToCp1250(Cp1250ToUtf8(Byte(b)));
        ASSERT_TRUE(back.has_value()) << "byte " << b;
        EXPECT_EQ(*back, Byte(b)) << "byte " << b;
    }
    // The bytes are also converted as one string, which shows that neighbours do not affect each
    // other and that the leading zero byte does not end the text.
    EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
}

TEST(Codepage1250, UndefinedBytesStandForC1Controls) {
    for (unsigned char b : kUndefined) {
        // The two-byte form of U+0080 to U+00BF is C2 followed by the code point's own low byte,
        // so b can be used as it stands.
        std::string expected = {char(0xC2), char(b)};  // U+0081 ... in UTF-8
        EXPECT_EQ(Cp1250ToUtf8(Byte(b)), expected) << "byte " << int(b);
    }
}

TEST(Codepage1250, DefinedBytesAgreeWithGlibc) {
    int defined = 0;
    for (int b = 0; b < 256; ++b) {
        std::optional<std::string> glibc = Iconv("UTF-8", "CP1250", Byte(b));
        if (IsUndefined(b)) {
            EXPECT_FALSE(glibc.has_value()) << "byte " << b;
            continue;
        }
        ++defined;
        ASSERT_TRUE(glibc.has_value()) << "byte " << b;
        EXPECT_EQ(Cp1250ToUtf8(Byte(b)), *glibc) << "byte " << b;
        EXPECT_EQ(Utf8ToCp1250(*glibc), Byte(b)) << "byte " << b;
    }
    // 256 bytes less the five undefined ones; this catches a loop that skips more than it should.
    EXPECT_EQ(defined, 251);
}

TEST(Codepage1250, RefusesWhatItCannotRepresent) {
    struct Case {
        const char* what;
        std::string utf8;
    };
    const Case cases[] = {
        {"o with stroke", "\xC3\xB8"},
        {"o with stroke inside a word", "n\xC3\xB8kkel"},
        {"U+0080, whose byte is the euro sign", "\xC2\x80"},
        {"a character beyond U+FFFF", "\xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80"},
        {"sequence cut at the end", "abc\xC4"},
        {"sequence cut by ASCII", "\xC4 x"},
        {"three-byte sequence cut", "\xE2\x82"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong three-byte", "\xE0\x80\xAF"},
        {"overlong four-byte", "\xF0\x80\x80\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"byte never used by UTF-8", "\xFF"},
    };
    // Each input must fail as a whole: "n\xC3\xB8kkel" gives nullopt although the letters around
    // the bad character would convert.
    for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1250(c.utf8), std::nullopt) << c.what;
    // The characters beside them still convert.
    EXPECT_EQ(Utf8ToCp1250("\xE2\x82\xAC \xC4\x8D"), std::string("\x80 \xE8"));
    // The explicit length 3 is needed, since a plain literal would end at the embedded zero byte.
    EXPECT_EQ(Utf8ToCp1250(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Codepage1250, TellsWhereAndWhyATextDoesNotConvert) {
    using F = TCp1250Conversion::TFailure;
    struct Case {
        std::string utf8;
        F failure;
        std::size_t offset;
        char32_t codePoint;
    };
    // Offsets count bytes of the input, not characters: in the second case the first character
    // takes bytes 0 and 1, so the failing one is at 2. Invalid UTF-8 leaves the code point at 0.
    const Case cases[] = {
        {"Sm\xC3\xB8rrebr\xC3\xB8" "d", F::NoCp1250Form, 2, 0xF8},
        {"\xC4\x8D\xF0\x9F\x98\x80", F::NoCp1250Form, 2, 0x1F600},
        {"ab\xC3", F::InvalidUtf8, 2, 0},
        {"\xC4\x8D\xC0\xAF", F::InvalidUtf8, 2, 0},
        {"x\xE2\x82", F::InvalidUtf8, 1, 0},
    };
    for (const Case& c : cases) {
        TCp1250Conversion r = ConvertUtf8ToCp1250(c.utf8);
        EXPECT_EQ(r.Failure, c.failure) << c.utf8;
        EXPECT_EQ(r.Offset, c.offset) << c.utf8;
        EXPECT_EQ(r.CodePoint, c.codePoint) << c.utf8;
        EXPECT_EQ(r.Text, "") << c.utf8;
    }
    TCp1250Conversion ok = ConvertUtf8ToCp1250("\xC4\x8D");
    EXPECT_EQ(ok.Failure, F::None);
    EXPECT_EQ(ok.Text, "\xE8");
}

TEST(Codepage1250, SloveneAndOtherCasePairs) {
    const unsigned char pairs[][2] = {
        {0xC8, 0xE8}, {0x8A, 0x9A}, {0x8E, 0x9E}, {0xA3, 0xB3},  // Č Š Ž Ł
        {0xC6, 0xE6}, {0xD0, 0xF0}, {0xA5, 0xB9}, {0xBC, 0xBE},  // Ć Đ Ą Ľ
        {0xDE, 0xFE}, {'A', 'a'},   {'Z', 'z'},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(Cp1250UpperChar(char(p[1])), char(p[0])) << int(p[1]);
        EXPECT_EQ(Cp1250LowerChar(char(p[0])), char(p[1])) << int(p[0]);
    }
    // These sit at the edges of the regular 0x20 distance: 0xD7 and 0xF7 are the exception inside
    // the range, and 0xDF and 0xFF lie just past its end, so a loop running one step too far would
    // pair them.
    for (int b : {0xDF, 0xB5, 0xD7, 0xF7, 0xFF, int('5')}) {  // ß µ × ÷ ˙
        EXPECT_EQ(Cp1250UpperChar(char(b)), char(b)) << b;
        EXPECT_EQ(Cp1250LowerChar(char(b)), char(b)) << b;
    }
    EXPECT_EQ(Cp1250ToUtf8(Cp1250Upper(*Utf8ToCp1250("čaj"))), "ČAJ");
    EXPECT_EQ(Cp1250ToUtf8(Cp1250Lower(*Utf8ToCp1250("ŠUMNIK Ž"))), "šumnik ž");
}

// Every byte's case partner is the one Unicode gives its character, when that
// character is in the code page; otherwise the byte stays. glibc is the oracle.
TEST(Codepage1250, CaseMapsAgreeWithUnicode) {
    // A locale object of its own keeps the result independent of the locale the test process runs
    // in.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    ASSERT_NE(utf8, locale_t(0));
    auto inPage = [](int b, wint_t mapped) {
        wchar_t w = wchar_t(mapped);
        std::optional<std::string> back =
            Iconv("CP1250", "WCHAR_T", std::string(reinterpret_cast<const char*>(&w), sizeof w));
        // A partner outside the code page means that the byte must stay as it is: the capital of µ
        // (0xB5) is U+039C, which has no byte here, so 0xB5 is expected back.
        return back ? (*back)[0] : char(b);
    };
    for (int b = 0; b < 256; ++b) {
        if (IsUndefined(b)) {  // control characters: no case
            EXPECT_EQ(Cp1250UpperChar(char(b)), char(b));
            EXPECT_EQ(Cp1250LowerChar(char(b)), char(b));
            // The iconv call below would refuse these bytes and fail the assertion.
            continue;
        }
        std::optional<std::string> wide = Iconv("WCHAR_T", "CP1250", Byte(b));
        // The size check makes sure that exactly one wide character came back before its bytes are
        // copied into c.
        ASSERT_TRUE(wide && wide->size() == sizeof(wchar_t)) << b;
        wchar_t c;
        std::memcpy(&c, wide->data(), sizeof c);
        EXPECT_EQ(Cp1250UpperChar(char(b)), inPage(b, towupper_l(wint_t(c), utf8))) << "byte " << b;
        EXPECT_EQ(Cp1250LowerChar(char(b)), inPage(b, towlower_l(wint_t(c), utf8))) << "byte " << b;
    }
    freelocale(utf8);
}

TEST(Codepage1250, SubstitutedConversionKeepsWhatConvertsAndMarksTheRest)
{
    struct TCase {
        const char* Utf8;
        std::string Cp1250;
    } Cases[] = {
        {"\u010Cebela \u017Du\u017Eek", "\xC8" "ebela \x8Eu\x9E" "ek"},
        {"Alfa \u03A9 d.o.o.", "Alfa ? d.o.o."},
        {"\xF0\x9F\x98\x80!", "?!"},
        {"a\xC4", "a?"},
        {"\xC0\xAFz", "??z"},
        {"", ""},
    };
    // The number of question marks matters: a well-formed four-byte character gives one, while the
    // two stray bytes C0 AF give one each. The cut sequence at the end of "a\xC4" shows that the
    // loop still finishes.
    for (const TCase& Case : Cases) EXPECT_EQ(Utf8ToCp1250Substituted(Case.Utf8), Case.Cp1250) << Case.Utf8;
}

}  // namespace
}  // namespace korvex::os
