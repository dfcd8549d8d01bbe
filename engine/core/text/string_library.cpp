/*
 * Turns numeric codes into SQL wording and offers small operations on strings, zero-terminated
 * buffers, character sets and bits. Nothing is remembered between calls. Positions count from 1,
 * with 0 for "not found". The PChar functions with a Dest are not told its size, so the caller
 * must provide room for the result and its closing zero; PCharReplacedLength works out the length
 * that PCharReplaceAll will write.
 */
#include "engine/core/text/string_library.h"

#include <algorithm>
#include <cstring>

namespace rezezo {

namespace {

std::size_t Length(const char* S) { return std::strlen(S); }

// Where Sub first occurs in S, nullptr when it does not;
// an empty Sub never occurs.
const char* Find(const char* S, const char* Sub) {
    // strstr finds an empty text at once, and PCharOccurs would then step forward by 0 bytes and
    // never finish.
    if (*Sub == 0) return nullptr;
    return std::strstr(S, Sub);
}

}  // namespace

// ---- Plan and SQL texts ----

std::string OptimizationLevelToStr(int Level) {
    switch (Level) {
        case 0: return "UN-OPTIMIZED";
        case 1: return "PARTIALLY-OPTIMIZED";
        case 2: return "OPTIMIZED";
        default: return "";
    }
}

std::string JoinTypeToStr(int JoinType) {
    switch (JoinType) {
        case 0: return "CARTESIAN JOIN";
        case 1: return "INNER JOIN";
        case 2: return "LEFT OUTER JOIN";
        default: return "";
    }
}

std::string SetOperationToStr(int Operation) {
    // These codes start at 1, so 0 falls to the default and gives an empty text.
    switch (Operation) {
        case 1: return "UNION";
        case 2: return "UNION ALL";
        case 3: return "INTERSECT";
        case 4: return "INTERSECT ALL";
        case 5: return "EXCEPT";
        case 6: return "EXCEPT ALL";
        default: return "";
    }
}

std::string FieldTypeToSQLStr(int Type, int SubType, int Size, int Scale) {
    auto sized = [](const char* name, int n) { return std::string(name) + "(" + std::to_string(n) + ")"; };
    switch (Type) {
        case 1:
            // The sized types under this case show one less than Size: a Size of 21 gives
            // CHAR(20). BYTES and VARBYTES below show Size unchanged.
            if (SubType == 31) return sized("CHAR", Size - 1);
            if (SubType == 32) return sized("WIDECHAR", Size - 1);
            if (SubType == 50) return "GUID";
            return sized("VARCHAR", Size - 1);
        case 2: return "DATE";
        case 3:
            if (SubType == 22) return "MEMO";
            if (SubType == 26) return "GRAPHIC";
            return "BLOB";
        case 4: return "BOOLEAN";
        case 5: return "SMALLINT";
        case 6: return SubType == 29 ? "AUTOINC" : "INTEGER";
        case 7: return SubType == 21 ? "MONEY" : "FLOAT";
        case 8: return "DECIMAL(0," + std::to_string(Scale) + ")";
        case 9: return sized("BYTES", Size);
        case 10: return "TIME";
        case 11: return "TIMESTAMP";
        case 12: return "WORD";
        case 15: return sized("VARBYTES", Size);
        case 18: return "LARGEINT";
        default: return "";
    }
}

// ---- Long strings ----

void CutFirstToken(std::string& Text, std::string_view Delimiter, std::string& Token) {
    // An empty delimiter would be found at 0 and cut nothing off, leaving SplitToStringList in an
    // endless loop. Treating it as not found makes the whole text one token.
    std::size_t at = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
    if (at == std::string::npos) {
        Token = std::move(Text);
        // A moved-from string has no promised content, and SplitToStringList ends only when Text
        // is empty.
        Text.clear();
        return;
    }
    Token = Text.substr(0, at);
    Text.erase(0, at + Delimiter.size());
}

void SplitToStringList(std::string Text, std::string_view Delimiter, std::vector<std::string>& List) {
    List.clear();
    std::string token;
    // The loop stops as soon as nothing is left, so "a;b;" gives "a" and "b" without an empty last
    // entry, while ";a" gives an empty entry and "a".
    while (!Text.empty()) {
        CutFirstToken(Text, Delimiter, token);
        List.push_back(token);
    }
}

std::string PadLeft(std::string_view Text, std::size_t Width, char Ch) {
    // A longer text is returned uncut; without this test the unsigned subtraction below would wrap
    // to a huge count.
    if (Text.size() >= Width) return std::string(Text);
    return std::string(Width - Text.size(), Ch) + std::string(Text);
}

std::string RepeatString(std::string_view Text, int Count) {
    std::string out;
    // Must come before the cast, which would turn a negative count into an enormous size.
    if (Count <= 0) return out;
    out.reserve(Text.size() * std::size_t(Count));
    for (int i = 0; i < Count; ++i) out += Text;
    return out;
}

std::string CopyLeft(std::string_view Text, int Count) {
    return std::string(Text.substr(0, Count > 0 ? std::size_t(Count) : 0));
}

std::string CopyLast(std::string_view Text, int Count) {
    std::size_t n = std::min(Text.size(), Count > 0 ? std::size_t(Count) : 0);
    return std::string(Text.substr(Text.size() - n));
}

std::string CopyMid(std::string_view Text, int Start, int Count) {
    // Start counts from 1: Start 3 and Count 2 on "abcdef" give from = 2 and "cd". A Start below 1
    // is taken as 1 and does not shorten Count.
    std::size_t from = Start > 1 ? std::size_t(Start - 1) : 0;
    // substr throws when its start lies beyond the end, so that case is answered here.
    if (from >= Text.size() || Count <= 0) return "";
    return std::string(Text.substr(from, std::size_t(Count)));
}

int PosText(std::string_view Sub, std::string_view Text) {
    if (Sub.empty()) return 0;
    std::size_t at = Text.find(Sub);
    return at == std::string_view::npos ? 0 : int(at) + 1;
}

int LastPos(std::string_view Sub, std::string_view Text) {
    // An empty Sub counts as found at the text's length, unlike in PosText, where it gives 0.
    if (Sub.empty()) return int(Text.size());
    std::size_t at = Text.rfind(Sub);
    return at == std::string_view::npos ? 0 : int(at) + 1;
}

std::string RemoveLineBreaks(std::string_view Text) {
    std::string out;
    for (char c : Text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string UndoubleQuotes(char Quote, std::string_view Text) {
    auto treated = [Quote](char c) {
        // A single or double quote as Quote limits the work to that character; with another value
        // both kinds are treated, though a pair must still be two of the same.
        if (Quote == '"' || Quote == '\'') return c == Quote;
        return c == '"' || c == '\'';
    };
    std::string out(Text);
    // Going backwards, an erase moves only characters already dealt with. Four quotes in a row: i
    // = 4 removes one, i = 2 removes another, and two remain.
    for (std::size_t i = out.size(); i >= 2; --i) {
        if (treated(out[i - 1]) && out[i - 2] == out[i - 1]) {
            out.erase(i - 1, 1);
            --i;  // the kept quote is not paired again
        }
    }
    return out;
}

// ---- Zero-terminated texts ----

void PCharTrimLeft(char* S, char Ch) {
    std::size_t n = 0;
    while (S[n] != 0 && S[n] == Ch) ++n;
    // The ranges overlap, hence memmove; the extra byte carries the closing zero along.
    if (n > 0) std::memmove(S, S + n, Length(S + n) + 1);
}

void PCharTrimRight(char* S, char Ch) {
    std::size_t n = Length(S);
    while (n > 0 && S[n - 1] == Ch) --n;
    S[n] = 0;
}

void PCharTrim(char* S, char Ch) {
    // Trimming the right end first leaves fewer bytes for the left trim to move.
    PCharTrimRight(S, Ch);
    PCharTrimLeft(S, Ch);
}

void PCharLeft(const char* S, int Count, char* Dest) {
    // strnlen looks at no more than Count bytes, so S need not be terminated within them.
    std::size_t n = Count > 0 ? strnlen(S, std::size_t(Count)) : 0;
    std::memmove(Dest, S, n);
    Dest[n] = 0;
}

void PCharRight(const char* S, int Count, char* Dest) {
    std::size_t length = Length(S);
    std::size_t n = Count > 0 ? std::min(length, std::size_t(Count)) : 0;
    std::memmove(Dest, S + length - n, n);
    Dest[n] = 0;
}

void PCharRepeat(const char* S, int Count, char* Dest) {
    std::size_t length = Length(S);
    char* p = Dest;
    // Dest must not overlap S and needs Count times the length plus one byte. With Count at 0 or
    // below just the closing zero is written.
    for (int i = 0; i < Count; ++i, p += length) std::memcpy(p, S, length);
    *p = 0;
}

int PCharPos(const char* Sub, const char* S) {
    const char* at = Find(S, Sub);
    return at == nullptr ? 0 : int(at - S) + 1;
}

int PCharOccurs(const char* Sub, const char* S) {
    int count = 0;
    std::size_t step = Length(Sub);
    // The search goes on behind the match, so "aa" occurs twice in "aaaa", not three times.
    // PCharReplaceAll steps the same way, which keeps the computed length in line with it.
    for (const char* at = Find(S, Sub); at != nullptr; at = Find(at + step, Sub)) ++count;
    return count;
}

int PCharReplacedLength(const char* Old, const char* New, const char* S) {
    // The difference is taken in signed numbers because New may be shorter. "ab" to "xyz" in
    // "abcab" gives 5 + 2 * (3 - 2) = 7, closing zero not counted.
    return int(Length(S)) + PCharOccurs(Old, S) * (int(Length(New)) - int(Length(Old)));
}

void PCharReplaceAll(const char* Old, const char* New, const char* S, char* Dest) {
    std::size_t oldLength = Length(Old), newLength = Length(New);
    // With nothing to change, memmove allows Dest to be S itself. The replacing loop below copies
    // with memcpy and needs separate buffers.
    if (oldLength == 0 || std::strcmp(Old, New) == 0) {
        std::memmove(Dest, S, Length(S) + 1);
        return;
    }
    char* out = Dest;
    for (const char* at = Find(S, Old); at != nullptr; at = Find(S, Old)) {
        std::memcpy(out, S, std::size_t(at - S));
        out += at - S;
        std::memcpy(out, New, newLength);
        out += newLength;
        S = at + oldLength;
    }
    std::strcpy(out, S);
}

// ---- Character classes ----

bool IsIdentStartChar(char C) {
    // Compared as unsigned, since bytes from 128 up are negative where char is signed. 255 is left
    // out of the range.
    auto b = std::uint8_t(C);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

bool IsIdentChar(char C) { return IsIdentStartChar(C) || IsDigitChar(C); }

bool IsIdentSymbolChar(char C) { return C == '!' || C == '$' || C == '@'; }

bool IsOperatorChar(char C) {
    // strchr also finds the closing zero of its list, so a zero byte would pass without the first
    // test.
    return C != 0 && std::strchr("*+,-./:;<=>\\`", C) != nullptr;
}

// ---- Character sets and bits ----

bool InCharSet(const TCharSet& Set, char C) {
    auto b = std::uint8_t(C);
    // The upper five bits pick the byte and the lower three the bit: "A" is 65, so byte 8, bit 1.
    return (Set[b >> 3] >> (b & 7)) & 1;
}

TCharSet StringToCharSet(std::string_view Text) {
    TCharSet set{};
    for (char c : Text) set[std::uint8_t(c) >> 3] |= std::uint8_t(1u << (std::uint8_t(c) & 7));
    return set;
}

std::string CharSetToString(const TCharSet& Set) {
    std::string out;
    // Starts at 1, so a zero byte in the set is not written. The result is in byte order without
    // repeats: a set made from "cab" comes back as "abc".
    for (int b = 1; b < 256; ++b)
        if (InCharSet(Set, char(b))) out += char(b);
    return out;
}

bool IsBitSet(std::uint32_t Value, std::uint32_t Bit) { return (Value >> (Bit % 32)) & 1u; }

void AssignBit(std::uint32_t& Value, std::uint32_t Bit, bool On) {
    // The remainder keeps the shift below 32, beyond which it is undefined; bit 33 therefore means
    // bit 1, as in IsBitSet.
    std::uint32_t mask = 1u << (Bit % 32);
    Value = On ? (Value | mask) : (Value & ~mask);
}

// ---- Older formats ----

void ScrambleBuffer(void* Buffer, std::uint32_t Length, std::uint8_t Seed1, std::uint8_t Seed2) {
    // Only the low 16 bits are tested, so a Length of 0x10000 leaves the buffer untouched, while
    // 0x10001 changes all 65537 bytes.
    if ((Length & 0xFFFF) == 0) return;
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::uint8_t s1 = Seed1, s2 = Seed2;
    for (std::uint32_t i = 0; i < Length; ++i) {
        // XOR undoes itself, so a second call with the same seeds and length restores the buffer.
        // The seeds wrap at 256: from 1 and 2 the bytes applied are 3, 3, 3 and then 4 ^ 255 =
        // 251.
        p[i] ^= std::uint8_t(s2 ^ s1);
        ++s1;
        --s2;
    }
}

}  // namespace rezezo
