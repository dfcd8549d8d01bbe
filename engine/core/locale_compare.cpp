/*
 * Maps the case of a C string in place through the Windows-1250 character functions, ignoring the
 * locale argument.
 */
#include "engine/core/locale_compare.h"

#include "platform/os/codepage1250.h"

namespace rezezo {

void LocaleUpperCase(std::uint32_t, char* S) {
    if (S == nullptr) return;
    for (; *S != 0; ++S) *S = korvex::os::Cp1250UpperChar(*S);
}

void LocaleLowerCase(std::uint32_t, char* S) {
    if (S == nullptr) return;
    for (; *S != 0; ++S) *S = korvex::os::Cp1250LowerChar(*S);
}

}  // namespace rezezo
