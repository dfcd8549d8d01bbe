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

// The words a cut has already put in its list, byte for byte, in a small
// table by hash: a long text repeats its few words many times, and each
// repeat would otherwise search the list under the locale to add nothing.
// A slot holds the last word that hashed to it; a miss just searches.
class TRecentWords {
public:
    bool Holds(std::string_view Word) const {
        const TSlot& Slot = Slots[SlotOf(Word)];
        return Slot.Length == Word.size() && std::memcmp(Slot.Bytes.data(), Word.data(), Word.size()) == 0;
    }
    void Keep(std::string_view Word) {
        TSlot& Slot = Slots[SlotOf(Word)];
        Slot.Length = std::uint8_t(Word.size());
        std::memcpy(Slot.Bytes.data(), Word.data(), Word.size());
    }

private:
    static constexpr std::size_t SlotCount = 32;
    static std::size_t SlotOf(std::string_view Word) {
        std::uint32_t Hash = 2166136261u;
        for (const char C : Word) Hash = (Hash ^ std::uint8_t(C)) * 16777619u;
        return Hash % SlotCount;
    }
    struct TSlot {
        std::uint8_t Length = 0;  // 0: empty, as no word is
        std::array<char, text_index_key_layout::MaxWordLength> Bytes;
    };
    std::array<TSlot, SlotCount> Slots{};
};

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
    // Words are never taken out during a cut, so a word added before is
    // still present; only a count needs the entry itself.
    TRecentWords Recent;
    const auto Offer = [&] {
        if (Length == 0) return;
        bool Include = true;
        const std::string_view Found(Word.data(), Length);
        Engine().DoTextIndexTokenFilter(TableName, FieldName, Found, Include);
        if (Include && (CountMode || !Recent.Holds(Found))) {
            const auto [Index, Added] = Words.TryAdd(std::string(Found), CountMode ? 1 : FirstOffset);
            if (!Added && CountMode && Words.Data(Index) < MaxWordCount) Words.SetData(Index, Words.Data(Index) + 1);
            if (!CountMode) Recent.Keep(Found);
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
