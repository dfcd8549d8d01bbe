// The text-index parameters as the cursor hands them out: each getter loads
// them first.
#include "engine/cursor/data_cursor.h"

namespace rezezo {

std::vector<std::string> TDataCursor::GetStopWords() {
    TextIndexParams();
    std::vector<std::string> Words;
    Words.reserve(std::size_t(StopWords.Count()));
    for (int i = 0; i < StopWords.Count(); ++i) Words.push_back(StopWords[i]);
    return Words;
}

TCharSet TDataCursor::GetSpaceChars() {
    TextIndexParams();
    return SpaceChars;
}

TCharSet TDataCursor::GetIncludeChars() {
    TextIndexParams();
    return IncludeChars;
}

}  // namespace rezezo
