/*
 * Converts text between Windows-1250 and UTF-8 and maps case within the code page. Both directions
 * go through Unicode code points and share one table for the high half, so they cannot disagree
 * about a byte. The strict and the substituting conversions use the same decoder and encoder and
 * differ only in what they do on failure. Case mapping works on single bytes through tables built
 * at compile time, independent of the process locale.
 */
#include "platform/os/codepage1250.h"

#include <array>
#include <cstdint>
#include <utility>

namespace korvex::os {

namespace {

// Characters of bytes 0x80-0xFF; below 0x80 the code page is ASCII.
constexpr char16_t kHighHalf[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// Upper and lower case of the letters above 0x7F that have a partner.
constexpr std::uint8_t kHighCasePairs[][2] = {
    {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F},  // Š Ś Ť Ž Ź
    {0xA3, 0xB3}, {0xA5, 0xB9}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xBC, 0xBE},  // Ł Ą Ş Ż Ľ
};

struct CaseMaps {
    std::array<std::uint8_t, 256> upper{};
    std::array<std::uint8_t, 256> lower{};
};

constexpr CaseMaps MakeCaseMaps() {
    CaseMaps maps;
    // Starting from the identity leaves every byte without a partner unchanged, so only real pairs
    // need to be entered below.
    for (int b = 0; b < 256; ++b) maps.upper[b] = maps.lower[b] = std::uint8_t(b);
    // Enters one pair in both directions: pair(0x8A, 0x9A) sets upper[0x9A] to 0x8A and
    // lower[0x8A] to 0x9A.
    auto pair = [&maps](int upper, int lower) {
        maps.upper[lower] = std::uint8_t(upper);
        maps.lower[upper] = std::uint8_t(lower);
    };
    for (int b = 'A'; b <= 'Z'; ++b) pair(b, b + 0x20);
    for (const auto& p : kHighCasePairs) pair(p[0], p[1]);
    // Ŕ..Ţ and ŕ..ţ lie 0x20 apart, except × (0xD7) and ÷ (0xF7).
    for (int b = 0xC0; b <= 0xDE; ++b)
        if (b != 0xD7) pair(b, b + 0x20);
    return maps;
}

constexpr CaseMaps kCase = MakeCaseMaps();

// Writes one to three bytes, by the size of the code point. U+010D becomes C4 8D; U+20AC becomes
// E2 82 AC, from its top 4, middle 6 and low 6 bits.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {  // the code page has nothing above U+FFFF
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes the character at text[pos] and advances pos; nullopt when the
// bytes there are not a well-formed UTF-8 sequence.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
    // The caller must keep pos below text.size(), since the lead byte is read unchecked. The cast
    // keeps bytes from 0x80 up from turning negative where char is signed.
    auto byte = [&text](std::size_t i) { return std::uint8_t(text[i]); };
    std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    char32_t c;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters;
    // continuation bytes and F5 to FF fall through to the refusal as well.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return std::nullopt;
    }
    // Checked before any continuation byte is read; pos is within text here, so the subtraction
    // cannot wrap.
    if (text.size() - pos < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t b = byte(pos + i);
        // Only the second byte has a range that depends on the lead; later ones need just the top
        // bits 10. E0 80 AF fails here because 80 lies below A0.
        if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    // pos moves only on success. After a failure it still points at the lead byte, and the callers
    // must stop or step on themselves.
    pos += length;
    return c;
}

// Searches the high half for the character. U+0080 finds no entry, although 0x80 is a valid byte,
// because that byte stands for U+20AC.
std::optional<char> EncodeCp1250(char32_t c) {
    if (c < 0x80) return char(c);
    for (int i = 0; i < 128; ++i)
        if (kHighHalf[i] == c) return char(0x80 + i);
    return std::nullopt;
}

std::string MapBytes(std::string_view text, const std::array<std::uint8_t, 256>& map) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = char(map[std::uint8_t(text[i])]);
    return out;
}

}  // namespace

std::string Cp1250ToUtf8(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (char ch : Text) {
        // The unsigned value is needed for both the comparison and the table index; a signed char
        // would make the index negative.
        std::uint8_t b = std::uint8_t(ch);
        AppendUtf8(out, b < 0x80 ? char32_t(b) : char32_t(kHighHalf[b - 0x80]));
    }
    return out;
}

TCp1250Conversion ConvertUtf8ToCp1250(std::string_view Utf8) {
    TCp1250Conversion result;
    result.Text.reserve(Utf8.size());
    std::size_t pos = 0;
    while (pos < Utf8.size()) {
        // DecodeUtf8 has already moved pos past a well-formed character the code page lacks, so
        // the reported offset has to be saved beforehand.
        std::size_t start = pos;
        std::optional<char32_t> c = DecodeUtf8(Utf8, pos);
        std::optional<char> b = c ? EncodeCp1250(*c) : std::nullopt;
        if (!b) {
            // Drops the part converted so far, so that a failed result carries no text that could
            // pass for a whole conversion.
            result.Text.clear();
            result.Failure = c ? TCp1250Conversion::TFailure::NoCp1250Form
                               : TCp1250Conversion::TFailure::InvalidUtf8;
            result.Offset = start;
            result.CodePoint = c.value_or(0);
            return result;
        }
        result.Text += *b;
    }
    return result;
}

std::optional<std::string> Utf8ToCp1250(std::string_view Utf8) {
    TCp1250Conversion converted = ConvertUtf8ToCp1250(Utf8);
    if (converted.Failure != TCp1250Conversion::TFailure::None) return std::nullopt;
    // The move is spelled out because a member of a local is not moved implicitly on return.
    return std::move(converted.Text);
}

std::string Utf8ToCp1250Substituted(std::string_view Utf8) {
    std::string Text;
    Text.reserve(Utf8.size());
    std::size_t pos = 0;
    while (pos < Utf8.size()) {
        std::size_t start = pos;
        std::optional<char32_t> c = DecodeUtf8(Utf8, pos);
        std::optional<char> b = c ? EncodeCp1250(*c) : std::nullopt;
        Text += b ? *b : '?';
        if (!c) pos = start + 1;
    }
    return Text;
}

char Cp1250UpperChar(char C) { return char(kCase.upper[std::uint8_t(C)]); }
char Cp1250LowerChar(char C) { return char(kCase.lower[std::uint8_t(C)]); }
std::string Cp1250Upper(std::string_view Text) { return MapBytes(Text, kCase.upper); }
std::string Cp1250Lower(std::string_view Text) { return MapBytes(Text, kCase.lower); }

}  // namespace korvex::os
