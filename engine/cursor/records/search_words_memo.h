// The words of the last few search texts a cursor cut for TEXTSEARCH and
// TEXTOCCURS, kept for the next records of the same searches (a filter may
// hold several). Without a word filter the cut depends only on the text,
// the table's locale and the two character sets, so those are what kept
// words are checked against.
#pragma once

#include <array>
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
    // makes the cursor cut other texts.
    using TWords = std::shared_ptr<const TLocaleStringList>;

    // The words kept for Text under these settings; nullptr when none are.
    TWords Find(std::string_view Text, std::uint32_t Locale, const TCharSet& Include, const TCharSet& Space) const {
        for (const TEntry& E : Entries_)
            if (E.Words && E.Text == Text && E.Locale == Locale && E.Include == Include && E.Space == Space)
                return E.Words;
        return nullptr;
    }
    // Takes the place of the entry kept longest.
    void Keep(std::string_view Text, std::uint32_t Locale, const TCharSet& Include, const TCharSet& Space,
              TWords Words) {
        TEntry& E = Entries_[Next_];
        Next_ = (Next_ + 1) % Entries_.size();
        E.Text.assign(Text);
        E.Locale = Locale;
        E.Include = Include;
        E.Space = Space;
        E.Words = std::move(Words);
    }

private:
    struct TEntry {
        std::string Text;
        std::uint32_t Locale = 0;
        TCharSet Include{};
        TCharSet Space{};
        TWords Words;
    };
    std::array<TEntry, 8> Entries_{};
    std::size_t Next_ = 0;
};

}  // namespace rezezo
