#include "engine/expr/condition_preparation.h"

#include <algorithm>

namespace rezezo {

bool IsPrefixPattern(std::string_view Text, char Wildcard, char Escape) {
    if (Text.empty()) return false;
    const bool IsEscape0 = Escape != 0 && Text.front() == Escape;
    if (!IsEscape0 && std::all_of(Text.begin(), Text.end(), [&](char C) { return C == Wildcard; }))
        return true;
    const std::size_t Last = Text.size() - 1;
    if (Text[Last] != Wildcard) return false;
    if (Last > 0 && Escape != 0 && Text[Last - 1] == Escape) return false;
    for (std::size_t i = 0; i < Last; ++i) {
        if (Text[i] != Wildcard) continue;
        const bool FollowedByWildcard = Text[i + 1] == Wildcard;
        const bool Escaped = i > 0 && Escape != 0 && Text[i - 1] == Escape;
        if (!FollowedByWildcard && !Escaped) return false;
    }
    return true;
}

}  // namespace rezezo
