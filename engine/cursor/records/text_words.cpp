// The cursor's side of the full-text index: its word parameters, cutting a
// field's text into words, the word keys, and the searches behind
// TEXTSEARCH and TEXTOCCURS.
#include <memory>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/text_words.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// Attempts at reading the parameters while other sessions change the table.
constexpr int ParamsReadAttempts = 16;

// The field's words of Search, each with its count in the field (count
// lists) or 1 (position lists); a word ending in "*" takes every field
// word that starts with the characters before it.
template <class Found>
void MatchWords(const TLocaleStringList& Search, const TLocaleStringList& Field, Found&& OnWord) {
    for (int i = 0; i < Search.Count(); ++i) {
        const std::string& Word = Search[i];
        if (Word.back() == '*') {
            const std::string Prefix = Word.substr(0, Word.size() - 1);
            std::int64_t Sum = 0;
            bool Any = false;
            if (Prefix.empty()) {
                for (int j = 0; j < Field.Count(); ++j) Sum += Field.Data(j);
                Any = Field.Count() > 0;
            } else {
                // The binary search may land on any entry of the run of
                // matches: the run is walked from its first entry.
                const int Length = int(Prefix.size());
                const auto Matches = [&](int j) {
                    return LocaleCompareText(Field.GetLocaleID(), Field[j].c_str(), Prefix.c_str(), true, Length) == 0;
                };
                int j = 0;
                if (Field.FindPartial(Prefix, j, Length)) {
                    while (j > 0 && Matches(j - 1)) --j;
                    for (; j < Field.Count() && Matches(j); ++j) Sum += Field.Data(j);
                    Any = true;
                }
            }
            if (!OnWord(Word, Any, Sum)) return;
        } else {
            int j = 0;
            const bool Any = Field.Find(Word, j);
            if (!OnWord(Word, Any, Any ? std::int64_t(Field.Data(j)) : 0)) return;
        }
    }
}

// The words of a field's text as the text filter leaves it, without
// wildcards.
void ParseFieldText(TDataCursor& Cursor, std::string_view FieldName, bool CountMode, TLocaleStringList& Words,
                    std::string_view Text) {
    const char* Filtered = nullptr;
    std::uint32_t Length = 0;
    std::unique_ptr<char[]> Block;
    Engine().DoTextIndexFilter(Cursor.GetTableName(), FieldName, Text.data(), std::uint32_t(Text.size()), Filtered,
                               Length, Block);
    Cursor.ParseTextWords(Cursor.GetTableName(), FieldName, false, CountMode, Words, std::string_view(Filtered, Length));
}

}  // namespace

// ---- Parameters ----

void TDataCursor::TextIndexParams() {
    if (TextParamsLoaded) return;
    LoadTextIndexParams();
}

void TDataCursor::LoadTextIndexParams() {
    if (IsRemote()) return RemoteLoadTextIndexParams();
    TDataTable& T = OpenTable();
    TTextIndexParams Params;
    TParamsRead Read = TParamsRead::TableChanged;
    for (int Attempt = 0; Attempt < ParamsReadAttempts && Read == TParamsRead::TableChanged; ++Attempt) {
        Params = {};
        Read = T.IndexFile.ReadTextIndexParams(this, Params);
    }
    if (Read == TParamsRead::TableChanged) RaiseCursorError(REZEZO_INDEXCORRUPT);
    if (Read == TParamsRead::NoChain) GetDefaultTextIndexParams(Params);
    StopWords.Clear();
    StopWords.SetLocaleID(T.GetLocaleID());
    StopWords.AddAll(Params.StopWords);
    SpaceChars = Params.SpaceChars;
    IncludeChars = Params.IncludeChars;
    TextParamsChanged = false;
    TextParamsLoaded = true;
}

// ---- Words ----

void TDataCursor::ParseTextWords(std::string_view Table, std::string_view FieldName, bool AllowWildcard,
                                 bool CountMode, TLocaleStringList& Words, std::string_view Text) {
    TextIndexParams();
    Words.SetLocaleID(OpenTable().GetLocaleID());
    ExtractTextWords(Table, FieldName, AllowWildcard, CountMode, IncludeChars, SpaceChars, Words, Text);
}

bool TDataCursor::IsStopWord(const std::string& Word) {
    TextIndexParams();
    int Index = 0;
    return StopWords.Find(Word, Index);
}

void TDataCursor::IndexedTextWords(std::string_view FieldName, std::string_view Text, TLocaleStringList& Words) {
    ParseFieldText(*this, FieldName, false, Words, Text);
    for (int i = Words.Count() - 1; i >= 0; --i)
        if (IsStopWord(Words[i])) Words.Delete(i);
}

void TDataCursor::BuildTextWordKey(std::uint16_t FieldNumber, std::string_view Word, std::uint32_t RecordID,
                                   std::uint8_t* Key) {
    MakeTextIndexKey(OpenTable().GetLocaleID(), FieldNumber, Word, RecordID, Key);
}

// ---- Searches ----

TSearchWordsMemo::TWords TDataCursor::SearchWords(std::string_view FieldName, std::string_view SearchText) {
    const auto Cut = [&] {
        auto Words = std::make_shared<TLocaleStringList>();
        ParseTextWords(TableName, FieldName, true, false, *Words, SearchText);
        return Words;
    };
    if (Engine().TextIndexTokenFilterHook()) return Cut();
    TextIndexParams();
    const std::uint32_t Locale = OpenTable().GetLocaleID();
    if (auto Kept = SearchWordsMemo.Find(SearchText, Locale, IncludeChars, SpaceChars)) return Kept;
    auto Words = Cut();
    // A filter installed while the text was cut may have dropped words.
    if (!Engine().TextIndexTokenFilterHook())
        SearchWordsMemo.Keep(SearchText, Locale, IncludeChars, SpaceChars, Words);
    return Words;
}

bool TDataCursor::TextSearch(std::int16_t FieldNumber, std::string_view FieldName, std::string_view SearchText,
                             std::string_view FieldText) {
    (void)FieldNumber;
    const TSearchWordsMemo::TWords Search = SearchWords(FieldName, SearchText);
    TLocaleStringList Field;
    ParseFieldText(*this, FieldName, false, Field, FieldText);
    bool Result = true;
    MatchWords(*Search, Field, [&](const std::string& Word, bool Found, std::int64_t) {
        if (Found || (Word.back() != '*' && IsStopWord(Word))) return true;
        Result = false;
        return false;
    });
    return Result;
}

std::int32_t TDataCursor::TextOccurs(std::int16_t FieldNumber, std::string_view FieldName,
                                     std::string_view SearchText, std::string_view FieldText) {
    (void)FieldNumber;
    const TSearchWordsMemo::TWords Search = SearchWords(FieldName, SearchText);
    TLocaleStringList Field;
    ParseFieldText(*this, FieldName, true, Field, FieldText);
    // Counts are at most 65535 a word and a search has fewer words than
    // bytes, so the sum is bounded; it is kept within 32 bits all the same.
    std::int64_t Total = 0;
    MatchWords(*Search, Field, [&](const std::string& Word, bool, std::int64_t Count) {
        if (Word.back() == '*' || !IsStopWord(Word)) Total += Count;
        return true;
    });
    return std::int32_t(std::min<std::int64_t>(Total, INT32_MAX));
}

// ---- The cursor as a source table ----

std::string TDataCursor::TOwnSourceTable::TableName() const { return Owner_.GetTableName(); }
void TDataCursor::TOwnSourceTable::SetTableName(std::string_view Name) { Owner_.SetTableName(Name); }
bool TDataCursor::TOwnSourceTable::TextSearch(std::int16_t FieldNo, std::string_view FieldName,
                                              std::string_view Words, std::string_view FieldText) {
    return Owner_.TextSearch(FieldNo, FieldName, Words, FieldText);
}
std::int32_t TDataCursor::TOwnSourceTable::TextOccurs(std::int16_t FieldNo, std::string_view FieldName,
                                                      std::string_view Words, std::string_view FieldText) {
    return Owner_.TextOccurs(FieldNo, FieldName, Words, FieldText);
}
std::int32_t TDataCursor::TOwnSourceTable::GetLastAutoInc() { return std::int32_t(Owner_.GetLastAutoInc()); }

}  // namespace rezezo
