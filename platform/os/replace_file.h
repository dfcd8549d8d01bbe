// Swaps a complete temporary file into place in one step: readers see the
// old file or the new one, never a part. The one exception to our rule that
// renames never replace; used for configuration saves, downloads and
// rendered files.
#pragma once

#include <string_view>

namespace korvex::os {

// Moves Source over Target (which may exist). Source is flushed to disk
// first. Across file systems it is copied into a temporary file beside
// Target, which is then renamed over it, and Source is removed. Returns
// false with errno set when it fails; Target is then unchanged.
bool OSReplaceFile(std::string_view Source, std::string_view Target);

}  // namespace korvex::os
