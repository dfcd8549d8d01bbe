/*
 * Compares Windows-1250 texts by walking the collation elements of both sides in step. Each
 * comparison first picks its path: locale 0 goes to plain bytes, any other id picks a table
 * through TableOf and hands two cursors to CompareElements. The cursors hide ignorable bytes and
 * expansions, so CompareElements sees only a stream of weights. The public functions differ in how
 * a text ends and in which levels, marks or case, may break a tie.
 */
#include "engine/core/text/locale_compare.h"

#include <cstddef>
#include <limits>

#include "platform/os/codepage1250.h"
#include "platform/os/collation1250.h"

namespace rezezo {

namespace {

using korvex::os::TCharCollation;
using korvex::os::TCollation;
using korvex::os::TCollationElement;
using korvex::os::TCollationTable;

constexpr TInstalledLocale Installed[] = {
    {1060, "Slovenian", "SLV"},
    {2057, "English (United Kingdom)", "ENG"},
};

// Only the language part of the id decides, so 0x10000 | 1060 also gets the Slovenian table. Ids
// that are not installed fall back to the root order and are not refused.
const TCollationTable& TableOf(std::uint32_t Locale) {
    return Collation1250((Locale & 0xFFFF) == 1060 ? TCollation::Slovenian : TCollation::Root);
}

// Walks the collation elements of a text, skipping ignorable bytes. The
// text ends after Limit bytes, or at a #0 when StopAtZero.
class TElementCursor {
public:
    TElementCursor(const TCollationTable& Table, const char* Text, std::size_t Limit, bool StopAtZero)
        : Table_(Table), P_(reinterpret_cast<const unsigned char*>(Text)), Left_(Limit),
          StopAtZero_(StopAtZero) {}

    // Index_ remembers the place within the current byte between calls: ß has two elements, so it
    // is returned twice before P_ moves on. A byte with no elements fails the Index_ test at once
    // and is passed over. Null means the end.
    const TCollationElement* Next() {
        for (;;) {
            // Left_ is tested first, so a text without a #0 is not read beyond its limit.
            if (Left_ == 0 || (StopAtZero_ && *P_ == 0)) return nullptr;
            const TCharCollation& c = Table_[*P_];
            if (Index_ < c.Count) return &c.Elements[Index_++];
            ++P_;
            --Left_;
            Index_ = 0;
        }
    }

private:
    const TCollationTable& Table_;
    const unsigned char* P_;
    std::size_t Left_;
    bool StopAtZero_;
    std::uint8_t Index_ = 0;
};

int Sign(int V) { return (V > 0) - (V < 0); }

// Primary weights decide first; then the first mark difference (when
// Marks), then the first case difference (when Cases). Elements pair up
// one to one once the primary weights are all equal.
int CompareElements(TElementCursor A, TElementCursor B, bool Marks, bool Cases) {
    int markDiff = 0;
    int caseDiff = 0;
    for (;;) {
        const TCollationElement* x = A.Next();
        const TCollationElement* y = B.Next();
        if (x == nullptr || y == nullptr) {
            // A text that runs out first sorts first, whatever mark or case difference was noted
            // before: "Ab" against "abc" has a case difference of 1 but returns -1.
            if (x != nullptr) return 1;
            if (y != nullptr) return -1;
            break;
        }
        if (x->Primary != y->Primary) return x->Primary < y->Primary ? -1 : 1;
        if (Marks && markDiff == 0 && x->Mark != y->Mark) markDiff = x->Mark < y->Mark ? -1 : 1;
        if (Cases && caseDiff == 0 && x->Upper != y->Upper) caseDiff = x->Upper ? 1 : -1;
    }
    return markDiff != 0 ? markDiff : caseDiff;
}

// The views carry their own length and need no #0, so the cursors do not stop at one.
int CompareNamesAt(std::string_view A, std::string_view B, bool Cases) {
    const TCollationTable& t = TableOf(1060);
    return CompareElements(TElementCursor(t, A.data(), A.size(), false),
                           TElementCursor(t, B.data(), B.size(), false), true, Cases);
}

int CompareBytesToZero(const char* S1, const char* S2, std::size_t Count, bool Upper) {
    for (std::size_t i = 0; i < Count; ++i) {
        char a = S1[i];
        char b = S2[i];
        if (Upper) {
            a = korvex::os::Cp1250UpperChar(a);
            b = korvex::os::Cp1250UpperChar(b);
        }
        // Plain char may be signed, so the bytes are compared as unsigned; otherwise č (0xE8)
        // could sort before "a".
        if (a != b) return std::uint8_t(a) < std::uint8_t(b) ? -1 : 1;
        // Both bytes are 0 here. Going on would read past the end of both texts when Count is
        // larger than they are.
        if (a == 0) return 0;
    }
    return 0;
}

}  // namespace

std::span<const TInstalledLocale> InstalledLocales() { return Installed; }

bool IsLocaleInstalled(std::uint32_t LocaleID) {
    for (const TInstalledLocale& l : Installed)
        if (l.LocaleID == LocaleID) return true;
    return false;
}

int LocaleCompareChar(std::uint32_t Locale, char C1, char C2) {
    if (Locale == 0) return Sign(int(std::uint8_t(C1)) - int(std::uint8_t(C2)));
    const TCollationTable& t = TableOf(Locale);
    // The cursors point at the local parameters and have a limit of one byte. ß against "s" gives
    // 1, because its second element is left over.
    return CompareElements(TElementCursor(t, &C1, 1, false), TElementCursor(t, &C2, 1, false), false, true);
}

int CompareChar(std::uint32_t Locale, char C1, char C2) { return LocaleCompareChar(Locale, C1, C2); }

int LocaleElementCount(std::uint32_t Locale, char C) {
    if (Locale == 0) return 1;
    return TableOf(Locale)[std::uint8_t(C)].Count;
}

int LocaleCompareText(std::uint32_t Locale, const char* S1, const char* S2, bool IgnoreCase,
                      std::int32_t Length) {
    if (S1 == nullptr) S1 = "";
    if (S2 == nullptr) S2 = "";
    if (Locale == 0) {
        // The extra one takes in the #0 of S1: "ab" against "abc" compares three bytes, and 0
        // against "c" gives -1.
        std::size_t count = Length > 0 ? std::size_t(Length) : std::char_traits<char>::length(S1) + 1;
        return CompareBytesToZero(S1, S2, count, IgnoreCase);
    }
    const TCollationTable& t = TableOf(Locale);
    std::size_t limit = Length > 0 ? std::size_t(Length) : std::numeric_limits<std::size_t>::max();
    // Equal bytes have equal elements at every level: skip the common start.
    std::size_t same = 0;
    while (same < limit && S1[same] == S2[same] && S1[same] != 0) ++same;
    return CompareElements(TElementCursor(t, S1 + same, limit - same, true),
                           TElementCursor(t, S2 + same, limit - same, true), false, !IgnoreCase);
}

// A Length of 0 returns false here, while LocaleCompareText takes it as no limit. After false,
// Prefix may be partly filled and must not be used.
bool LocalePrimaryPrefix(std::uint32_t Locale, const char* Text, std::int32_t Length, std::uint64_t& Prefix) {
    Prefix = 0;
    if (Locale == 0 || Length <= 0) return false;
    TElementCursor Elements(TableOf(Locale), Text, std::size_t(Length), true);
    for (int Shift = 48; Shift >= 0; Shift -= 8) {
        const TCollationElement* Element = Elements.Next();
        if (Element == nullptr) return true;
        if (Element->Primary >= 0xFF) return false;
        // Adding one keeps 0 free for the end of the text, so a shorter text gets the smaller
        // prefix. Weights 10 and 20 become bytes 11 and 21, giving 0x000B150000000000. The step of
        // 8 from 48 down to 0 makes seven bytes.
        Prefix |= std::uint64_t(Element->Primary + 1u) << Shift;
    }
    return true;
}

void LocaleUpperCase(std::uint32_t, char* S) {
    if (S == nullptr) return;
    for (; *S != 0; ++S) *S = korvex::os::Cp1250UpperChar(*S);
}

void LocaleLowerCase(std::uint32_t, char* S) {
    if (S == nullptr) return;
    for (; *S != 0; ++S) *S = korvex::os::Cp1250LowerChar(*S);
}

int CompareNames(std::string_view A, std::string_view B) { return CompareNamesAt(A, B, false); }

int CompareNamesWithCase(std::string_view A, std::string_view B) { return CompareNamesAt(A, B, true); }

}  // namespace rezezo
