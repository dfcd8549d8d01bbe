// Turning a verified condition into the form that cursor filters evaluate
// and optimise.
#pragma once

#include <string_view>

namespace rezezo {

// A non-empty text ending in Wildcard with no other wildcard that matters:
// either made only of wildcards (the first not being Escape), or ending in
// an unescaped Wildcard where every other Wildcard is followed by another
// or preceded by Escape. Escape 0 is none. Looks at single bytes.
bool IsPrefixPattern(std::string_view Text, char Wildcard, char Escape);

}  // namespace rezezo
