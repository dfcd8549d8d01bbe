// The words of the last search text a cursor cut for TEXTSEARCH and
// TEXTOCCURS, kept for the next record of the same search. Without a word
// filter the cut depends only on the text, the table's locale and the two
// character sets, so those are what the kept words are checked against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/text/locale_string_list.h"
#include "engine/core/text/string_library.h"

namespace rezezo {

class TSearchWordsMemo {
public:
    // Shared, so that a search still holds its words when a hook it calls
    // makes the cursor cut another text.
    using TWords = std::shared_ptr<const TLocaleStringList>;

    // The words kept for Text under these settings; nullptr when none are.
    TWords Find(std::string_view Text, std::uint32_t Locale, const TCharSet& Include, const TCharSet& Space) const {
        if (!Words_ || Text != Text_ || Locale != Locale_ || Include != Include_ || Space != Space_) return nullptr;
        return Words_;
    }
    void Keep(std::string_view Text, std::uint32_t Locale, const TCharSet& Include, const TCharSet& Space,
              TWords Words) {
        Text_.assign(Text);
        Locale_ = Locale;
        Include_ = Include;
        Space_ = Space;
        Words_ = std::move(Words);
    }

private:
    std::string Text_;
    std::uint32_t Locale_ = 0;
    TCharSet Include_{};
    TCharSet Space_{};
    TWords Words_;
};

}  // namespace rezezo
