/*
 * Orders two file names after trimming and upper-casing both by code page 1250, so differences of
 * case or outer blanks count as equal.
 */
#include "engine/core/compare_functions.h"

#include "engine/core/path_names.h"
#include "platform/os/codepage1250.h"

namespace rezezo {

int CompareFileNames(std::string_view FileName, std::string_view Name)
{
    std::string a = korvex::os::Cp1250Upper(TrimBlanks(FileName));
    std::string b = korvex::os::Cp1250Upper(TrimBlanks(Name));
    int order = a.compare(b);  // bytes as unsigned characters
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace rezezo
