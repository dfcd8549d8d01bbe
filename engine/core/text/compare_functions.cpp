/*
 * Orders names by their trimmed, upper-cased Windows-1250 bytes.
 */
#include "engine/core/text/compare_functions.h"

#include "engine/core/text/path_names.h"
#include "platform/os/codepage1250.h"

namespace rezezo {

int CompareFileNames(std::string_view FileName, std::string_view Name)
{
    // Without copies: the tables compare on every open.
    std::string_view a = TrimmedView(FileName), b = TrimmedView(Name);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Unsigned, so that bytes from 128 up sort after the ASCII letters whatever the signedness
        // of char.
        auto x = static_cast<unsigned char>(korvex::os::Cp1250UpperChar(a[i]));
        auto y = static_cast<unsigned char>(korvex::os::Cp1250UpperChar(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With no difference in the common part the shorter name comes first: "ART" before "ARTIKLI".
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace rezezo
