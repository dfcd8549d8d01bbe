#include "engine/core/text/text_words.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/tables/text_index_key_format.h"
#include "engine/core/text/key_encoding.h"
#include "engine/core/text/locale_compare.h"

namespace rezezo {

namespace {

constexpr std::uint32_t MaxWordCount = 65535;
// Entries reserved up front: a field's few words take no reallocation; a
// long text's list grows as it fills.
constexpr std::size_t InitialWordCapacity = 16;

}  // namespace

void ExtractTextWords(std::string_view TableName, std::string_view FieldName, bool AllowWildcard, bool CountMode,
                      const TCharSet& IncludeChars, const TCharSet& SpaceChars, TLocaleStringList& Words,
                      std::string_view Text) {
    using text_index_key_layout::MaxWordLength;
    Words.Clear();
    // Words are separated, so a text holds at most half its length of them;
    // a short text's list then grows without a reallocation.
    Words.Reserve(int(std::min<std::size_t>(Text.size() / 2 + 1, InitialWordCapacity)));
    std::array<char, MaxWordLength + 1> Word{};
    std::size_t Length = 0;
    std::uint32_t FirstOffset = 0;
    const auto Offer = [&] {
        if (Length == 0) return;
        bool Include = true;
        Engine().DoTextIndexTokenFilter(TableName, FieldName, std::string_view(Word.data(), Length), Include);
        if (Include) {
            const auto [Index, Added] = Words.TryAdd(std::string(Word.data(), Length), CountMode ? 1 : FirstOffset);
            if (!Added && CountMode && Words.Data(Index) < MaxWordCount) Words.SetData(Index, Words.Data(Index) + 1);
        }
        Word.fill(0);
        Length = 0;
    };
    for (std::size_t Offset = 0; Offset < Text.size(); ++Offset) {
        const char C = Text[Offset];
        const bool Wildcard = AllowWildcard && C == '*';
        if (!InCharSet(SpaceChars, C) || Wildcard) {
            if ((InCharSet(IncludeChars, C) || Wildcard) && Length < MaxWordLength) {
                if (Length == 0) FirstOffset = std::uint32_t(Offset);
                Word[Length++] = C;
            }
        } else {
            Offer();
        }
    }
    Offer();
}

void MakeTextIndexKey(std::uint32_t Locale, std::uint16_t FieldNumber, std::string_view Word, std::uint32_t RecordID,
                      std::uint8_t* Key) {
    namespace L = text_index_key_layout;
    std::memset(Key, 0, L::Size);
    Key[L::Marker] = L::MarkerValue;
    EncodeWordKey(FieldNumber, Key + L::FieldNumber);
    std::array<char, L::WordSize> Upper{};
    // A word holds no zero byte; one that did would end it here.
    const std::size_t Length = std::min({Word.size(), L::MaxWordLength, Word.find('\0')});
    std::memcpy(Upper.data(), Word.data(), Length);
    LocaleUpperCase(Locale, Upper.data());
    std::memcpy(Key + L::Word, Upper.data(), Length);
    EncodeIntegerKey(std::int32_t(RecordID), Key + L::RecordID);
}

}  // namespace rezezo
