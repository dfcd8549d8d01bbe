// Collation of Windows-1250 text: our stand-in for the operating system's
// locale compare. For every byte the table gives its collation elements
// (one, or several for ß, … and ™, none for ignorable bytes); each element
// carries a primary weight (the letter, digit or symbol), a mark (accent,
// caron, stroke ...) and a case. Comparisons decide at the primary level
// first, then by marks where they count, then by case.
//
// The tables are built once from the ordered lists in collation1250.cpp,
// which are the source: index order on disk depends on them, so nothing
// here may come from the C library's locales or from ICU.
#pragma once

#include <array>
#include <cstdint>

namespace korvex::os {

// The marks of the code page's letters, in the order they sort.
enum class TMark : std::uint8_t {
    None,
    Acute,
    Breve,
    Circumflex,
    Caron,
    Ring,
    Diaeresis,
    DoubleAcute,
    DotAbove,
    Cedilla,
    Ogonek,
    Stroke,
};

struct TCollationElement {
    std::uint16_t Primary = 0;  // 1 and up; higher sorts later
    TMark Mark = TMark::None;
    bool Upper = false;  // lower case (and caseless) sorts first
};

struct TCharCollation {
    std::uint8_t Count = 0;  // 0: the byte is ignorable
    std::array<TCollationElement, 3> Elements{};
};

using TCollationTable = std::array<TCharCollation, 256>;

enum class TCollation {
    Root,       // the common order of the letters (English, United Kingdom)
    Slovenian,  // č, ć, đ, š and ž are letters of their own
};

// Built on first use, thread-safe; the same table for the life of the process.
const TCollationTable& Collation1250(TCollation Which);

}  // namespace korvex::os
