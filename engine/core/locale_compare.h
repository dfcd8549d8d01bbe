// Comparison and case mapping of Windows-1250 text under a locale. Locale 0
// is plain byte order; 1060 (Slovenian) and 2057 (English, United Kingdom)
// compare through our own collation tables (platform/os/collation1250.h).
// Every function here is an allocation-free table lookup: string keys and
// filters call them for every value.
#pragma once

#include <cstdint>

namespace rezezo {

// In place, up to the terminating #0. Windows-1250 case mapping does not
// differ between the locales, so every locale, 0 included, maps through the
// code page's own case maps; letters without a single-byte partner (ß, µ)
// stay as they are. A null S is left alone.
void LocaleUpperCase(std::uint32_t Locale, char* S);
void LocaleLowerCase(std::uint32_t Locale, char* S);

}  // namespace rezezo
