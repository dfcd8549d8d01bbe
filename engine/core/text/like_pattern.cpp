/*
 * Matches a text against a LIKE pattern in one loop that moves a pointer through each of them and
 * backs up to a remembered "%" when they disagree. Single characters are compared through
 * LocaleCompareChar and the tail of the pattern through LocaleCompareText, so both follow the
 * collation of the locale.
 */
#include "engine/core/text/like_pattern.h"

#include "engine/core/text/locale_compare.h"

namespace rezezo {

void NextCharPtr(std::uint32_t, const char*& P) {
    if (*P != 0) ++P;
}

int LocaleCompareMBChar(std::uint32_t Locale, const char* P1, const char* P2) {
    return LocaleCompareChar(Locale & 0xFFFF, *P1, *P2);
}

// Greedy matching with one remembered "%": on a mismatch, go back to it and
// let it swallow one more character of Value.
bool MatchLikePattern(std::uint32_t Locale, const char* Value, const char* Pattern, char Escape) {
    const char* starPattern = nullptr;
    const char* starValue = nullptr;
    // The "%" is read again one character further on and records itself there. Clearing
    // starPattern ends the search: once Value has run out, the next call returns false. "xaab"
    // LIKE "%ab" restarts at "aab", then at "ab", which matches.
    auto restart = [&]() {
        if (starPattern == nullptr) return false;
        Pattern = starPattern;
        Value = starValue;
        NextCharPtr(Locale, Value);
        starPattern = nullptr;
        return true;
    };
    for (;;) {
        // Has to precede the end-of-value test, which would reject "abc" LIKE "abc%" when only the
        // "%" is left.
        if (LocaleCompareText(Locale, Pattern, "%", false, 0) == 0) return true;
        if (*Value == 0 && *Pattern != 0) {
            if (!restart()) return false;
            continue;
        }
        if (*Value == 0 && *Pattern == 0) return true;
        bool literal = false;
        // The escape and the character after it are handled in one pass, so the tail test above
        // does not take an escaped "%" for a wildcard.
        if (Escape != 0 && *Pattern == Escape) {
            NextCharPtr(Locale, Pattern);
            literal = true;
        }
        if (!literal && *Pattern == '%') {
            starPattern = Pattern;
            starValue = Value;
            NextCharPtr(Locale, Pattern);
        } else if (!literal && *Pattern == '_') {
            NextCharPtr(Locale, Pattern);
            NextCharPtr(Locale, Value);
        } else if (LocaleCompareMBChar(Locale, Value, Pattern) == 0) {
            NextCharPtr(Locale, Pattern);
            NextCharPtr(Locale, Value);
        } else if (!restart()) {
            return false;
        }
    }
}

}  // namespace rezezo
