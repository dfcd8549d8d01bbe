/*
 * Supplies the stop words and character sets of a word index. The word list is built once, at
 * first use, and shared by reference, while both sets are computed afresh at each call by testing
 * bytes one at a time.
 */
#include "engine/core/tables/text_index_defaults.h"

namespace rezezo {

const std::vector<std::string>& DefaultStopWords() {
    static const std::vector<std::string> Words{"A",  "AN",   "AND",  "BE",  "FOR",  "HOW",  "IN",    "IS",
                                                "IT", "OF",   "ON",   "OR",  "THAT", "THE",  "THIS",  "TO",
                                                "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    return Words;
}

TCharSet DefaultSpaceChars() {
    TCharSet Set{};
    for (int C = 1; C <= 32; ++C) CharSetInclude(Set, std::uint8_t(C));
    for (int C = 0; C < 256; ++C)
        if (IsOperatorChar(char(C))) CharSetInclude(Set, std::uint8_t(C));
    return Set;
}

TCharSet DefaultIncludeChars() {
    TCharSet Set{};
    // Starting at 33 keeps the blanks that DefaultSpaceChars takes out of this set.
    for (int C = 33; C < 256; ++C)
        if (IsIdentChar(char(C))) CharSetInclude(Set, std::uint8_t(C));
    return Set;
}

void GetDefaultTextIndexParams(TTextIndexParams& Params) {
    Params.StopWords = DefaultStopWords();
    Params.SpaceChars = DefaultSpaceChars();
    Params.IncludeChars = DefaultIncludeChars();
}

}  // namespace rezezo
