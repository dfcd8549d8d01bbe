/*
 * Checks how the cursor cuts text into words, drops stop words, builds word keys and answers
 * TEXTSEARCH and TEXTOCCURS. The fixture tests call the cursor directly, changing one influence at
 * a time: the table's own parameters, the engine's text and word filters, the separators and the
 * locale. The last test reaches the same searches through parsed expressions, with the cursor set
 * as source table, and compares 2000 generated records with a simple reference count. Non-ASCII
 * letters are written as single bytes such as \xE8, so the expected results depend on the table's
 * locale.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/tables/text_index_key_format.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/value_bytes.h"

namespace cursor_text_words_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TCursorFixture;
using rezezo::TDataCursor;
using rezezo::TLocaleStringList;

// Keeps the order of the list, which is sorted by the locale and not by place in the text, so
// expected values must be written in sorted order.
std::vector<std::string> ListOf(const TLocaleStringList& L) {
    std::vector<std::string> Out;
    for (int i = 0; i < L.Count(); ++i) Out.push_back(L[i]);
    return Out;
}

// Cursor is a member with an initializer, so NewCursor runs before the constructor body. The table
// is created only then, and it must exist by the time OpenCursor is called.
class CursorTextWords : public TCursorFixture, public ::testing::Test {
protected:
    CursorTextWords() {
        Create("Zaloga");
        Cursor.OpenCursor();
    }
    // Goes through the text filter hook and drops stop words, so a test that installs a hook sees
    // its effect here.
    std::vector<std::string> Indexed(std::string_view Text) {
        TLocaleStringList Words;
        Cursor.IndexedTextWords("Opis", Text, Words);
        return ListOf(Words);
    }
    TDataCursor& Cursor = NewCursor("Zaloga");
};

TEST_F(CursorTextWords, DefaultParametersCutIndexAndSearch) {
    using W = std::vector<std::string>;
    EXPECT_EQ(Indexed("Hello, World!"), (W{"Hello", "World"}));
    // "The" is taken out by the default stop words.
    EXPECT_EQ(Indexed("The cat"), (W{"cat"}));
    // In field text "*" is no wildcard but ends a word like "-" does, so the four pieces come out
    // separately and sorted.
    EXPECT_EQ(Indexed("x*y e-mail"), (W{"e", "mail", "x", "y"}));
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "the cat", "The cat sat"));
    // A stop word of the search need not be in the field.
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "the cat", "a black cat"));
    // Only words without "*" are excused as stop words. "th*" needs a field word starting with
    // "th", and "a black cat" has none.
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "th* cat", "a black cat"));
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "ca*", "Catalogue"));
    // An empty search gives no words, so no word can fail and the result stays true.
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "", "anything"));
    // A bare "*" has an empty prefix and asks only that the field has at least one word:
    // "anything" has one, the empty text on the next line has none.
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "*", "anything"));
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "*", ""));
    // One missing word fails the whole search: "cat" is found, "dog" is not.
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "cat dog", "The cat sat"));
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "do*", "The cat sat"));
    // Č is a letter of its own under 1060, after C.
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "ca*", "\xC8" "aj"));
    // Count is the sum over the search words of their counts in the field. "cat dog" over "cat dog
    // dog" gives 1 + 2 = 3, "*" over "a b b" gives 1 + 2 = 3, and "the cat" over "the the cat"
    // gives 1 because stop words add nothing.
    struct TOccurs {
        std::string Search, Field;
        std::int32_t Count;
    } Occurs[] = {
        {"ca*", "cat cat cap", 3},
        // The search lands inside the run of matches; those before it count.
        {"ab*", "abc abd abe abf x", 4},
        {"\xE8" "aj*", "\xC8" "AJ  \xC8" "ajna sok, \xE8" "ajnik.", 3},
        {"dog", "dog Dog DOG", 3},
        {"\xE8" "aj", "\xE8" "aj \xC8" "aj \xC8" "AJ", 3},
        {"cat dog", "cat dog dog", 3},
        {"the cat", "the the cat", 1},
        {"*", "a b b", 3},
        {"bird", "cat", 0},
    };
    // The field number may be 0 here because TextOccurs ignores it; the field is known by its
    // name.
    for (const TOccurs& O : Occurs) EXPECT_EQ(Cursor.TextOccurs(0, "Opis", O.Search, O.Field), O.Count) << O.Search;
}

TEST_F(CursorTextWords, WordKeyUsesTheTablesLocale) {
    std::vector<std::uint8_t> Key(rezezo::text_index_key_layout::Size);
    Cursor.BuildTextWordKey(2, "\xE8" "aj", 7, Key.data());
    // The field number 2 is stored high byte first, and the word is stored in upper case under the
    // locale, so \xE8 becomes \xC8.
    std::vector<std::uint8_t> Expected = {0x01, 0x00, 0x02, 0xC8, 0x41, 0x4A};
    // 3 word bytes and 58 zeros fill the 61 bytes between the field number and the record number.
    Expected.insert(Expected.end(), 58, 0);
    // Record 7 is stored high byte first with the top bit set.
    Expected.insert(Expected.end(), {0x80, 0x00, 0x00, 0x07});
    EXPECT_EQ(Key, Expected);
}

// Changes only a text that is exactly "secret", which shows which texts pass through the filter.
void ReplaceText(void*, std::string_view, std::string_view, std::string& Text) {
    if (Text == "secret") Text = "dog bird";
}
// Changes the text before it throws, so a test can tell whether the half-made change was kept.
void FailingTextFilter(void*, std::string_view, std::string_view, std::string& Text) {
    Text = "changed";
    throw std::runtime_error("text filter failed");
}
// Excludes the word before it throws, for the same reason.
void FailingWordFilter(void*, std::string_view, std::string_view, std::string_view, bool& Include) {
    Include = false;
    throw std::runtime_error("word filter failed");
}

TEST_F(CursorTextWords, TextFilterReplacesTheFieldTextAndFailingHooksChangeNothing) {
    engine().SetTextIndexFilterHook(nullptr, ReplaceText);
    EXPECT_EQ(Indexed("secret"), (std::vector<std::string>{"bird", "dog"}));
    EXPECT_TRUE(Cursor.TextSearch(0, "Opis", "dog", "secret"));
    // The search text itself is not filtered.
    EXPECT_FALSE(Cursor.TextSearch(0, "Opis", "secret", "cat"));
    engine().SetTextIndexFilterHook(nullptr, FailingTextFilter);
    engine().SetTextIndexTokenFilterHook(nullptr, FailingWordFilter);
    // If the failed text filter's change were kept, the word would be "changed"; if the failed
    // word filter's were, the list would be empty.
    EXPECT_EQ(Indexed("The cat"), (std::vector<std::string>{"cat"}));
    // While a word filter is installed the search text is cut anew on each call and the kept words
    // are not used.
    EXPECT_EQ(Cursor.TextOccurs(0, "Opis", "ca*", "cat cat cap"), 3);
    engine().SetTextIndexFilterHook(nullptr, nullptr);
    engine().SetTextIndexTokenFilterHook(nullptr, nullptr);
}

TEST_F(CursorTextWords, ParametersOfTheTableAreLoadedOncePerOpen) {
    rezezo::TTableDefinition D = korvex::testing::SampleDefinition();
    D.HasStopWords = true;
    D.StopWords = {"JE", "IN"};
    // The separators are replaced as a whole: from here only the space and "|" end a word.
    D.SpaceChars = {};
    rezezo::CharSetInclude(D.SpaceChars, ' ');
    rezezo::CharSetInclude(D.SpaceChars, '|');
    Create("Lastni", D);
    TDataCursor& Own = NewCursor("Lastni");
    Own.OpenCursor();
    TLocaleStringList Words;
    // "|" splits off "in", which the table's own list drops, while "The" stays because the default
    // stop words no longer apply. The order ignores case, which puts "The" last.
    Own.IndexedTextWords("Opis", "The cat je,tu|in", Words);
    // "," is kept out of words but no longer ends one.
    EXPECT_EQ(ListOf(Words), (std::vector<std::string>{"cat", "jetu", "The"}));
    EXPECT_TRUE(Own.IsStopWord("in"));
    EXPECT_FALSE(Own.IsStopWord("the"));
    Own.CloseCursor();
    // The table's stop words must still be in force after a close and a new open.
    Own.OpenCursor();
    EXPECT_TRUE(Own.IsStopWord("Je"));
}

// Compares bytes exactly, so "Car" would pass.
void DropCar(void*, std::string_view, std::string_view, std::string_view Word, bool& Include) {
    if (Word == "car") Include = false;
}

// The cursor keeps the words of the last search text; each case searches
// the same text before and after a change that cuts it differently.
TEST_F(CursorTextWords, SearchWordsAreCutAgainWhenTheirSettingsChange) {
    // The separators.
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "red-car", "red car"));
    rezezo::TCharSet Spaces = rezezo::DefaultSpaceChars(), Includes = rezezo::DefaultIncludeChars();
    // Clears the bit of "-" in the set: character 45 is bit 5 of byte 5.
    Spaces['-' / 8] &= std::uint8_t(~(1u << ('-' % 8)));
    // Without this "-" would be neither separator nor word character, and "red-car" would be cut
    // to "redcar", as "je,tu" is above.
    rezezo::CharSetInclude(Includes, '-');
    Cursor.SetTextIndexParams(nullptr, Spaces, Includes);
    // The text is now one word, which "red car" lacks. Words kept from the first search, "red" and
    // "car", would still match.
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "red-car", "red car"));
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "red-car", "red-car"));
    Cursor.SetTextIndexParams(nullptr, rezezo::DefaultSpaceChars(), rezezo::DefaultIncludeChars());
    // A word filter, installed and removed between records.
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "red car", "red bus"));
    engine().SetTextIndexTokenFilterHook(nullptr, DropCar);
    // The filter drops "car" from the search, so "red" alone has to be found.
    EXPECT_TRUE(Cursor.TextSearch(4, "Opis", "red car", "red bus"));
    engine().SetTextIndexTokenFilterHook(nullptr, nullptr);
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "red car", "red bus"));
    // The locale: under 1060 marks are ignored with case, so the two are
    // one word; under plain byte order two.
    EXPECT_EQ(Cursor.TextOccurs(4, "Opis", "cafe caf\xE9", "cafe"), 1);
    rezezo::TTableDefinition D = korvex::testing::SampleDefinition();
    // The same cursor is reopened on a table with another locale and searches the same text, so
    // only the locale can make the kept words unusable.
    D.LocaleID = 0;
    Create("Bajti", D);
    Cursor.CloseCursor();
    Cursor.SetTableName("Bajti");
    Cursor.OpenCursor();
    EXPECT_FALSE(Cursor.TextSearch(4, "Opis", "cafe caf\xE9", "cafe"));
}

// ---- The cursor as the source table of TEXTSEARCH and TEXTOCCURS ----

const std::vector<std::string>& Vocabulary() {
    // Four of the sixteen words start with \xE8aj in either case. "caj" and \xE8a are near misses:
    // one has the plain letter, the other is too short.
    static const std::vector<std::string> Words = {
        "\xE8" "aj", "\xE8" "ajnik", "\xC8" "ajna", "\xC8" "AJ", "caj", "kava", "mleko", "\x9A" "al",
        "\x9E" "lica", "sok", "\xE8" "okolada", "kruh", "vino", "the", "voda", "\xE8" "a"};
    return Words;
}

// The reference for the prefix search, made without the word lists: upper case under 1060, then
// rfind from position 0, which can match only at the start.
bool StartsWithCaj(const std::string& Word) {
    std::string Upper = Word;
    rezezo::LocaleUpperCase(1060, Upper.data());
    return Upper.rfind("\xC8" "AJ", 0) == 0;
}

TEST(CursorOwnSourceTable, TextSearchAndOccursOfAFilterOverSeededRecords) {
    TCursorFixture Fixture;
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 60), CursorField(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(3, "Cena", rezezo::TypeFloat), CursorField(4, "Kolicina", rezezo::TypeInteger)};
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {1, 2}, false);
    Fixture.Create("Artikli", D);
    TDataCursor& Cursor = Fixture.NewCursor("Artikli");
    Cursor.OpenCursor();
    EXPECT_EQ(Cursor.SourceTable().Cursor(), &Cursor);
    EXPECT_EQ(Cursor.SourceTable().TableName(), "Artikli");
    EXPECT_EQ(Cursor.SourceTable().GetLastAutoInc(), 0);

    std::vector<rezezo::TFieldDescriptor> Fields;
    for (int i = 1; i <= Cursor.GetFieldCount(); ++i) Fields.push_back(*Cursor.GetPhysicalFieldDescAt(i));
    korvex::testing::TFakeColumnSource Source(Fields);
    // Hands TEXTSEARCH and TEXTOCCURS in the expressions below over to this cursor.
    Source.SetSourceTable(&Cursor.SourceTable());
    rezezo::TExpressionParser Parser{rezezo::TExpContext()};
    rezezo::TExpressionVerifier Verifier{rezezo::TExpContext()};
    rezezo::TExpTreePtr Filter = korvex::testing::VerifyFilterText(
        Parser, Verifier, Source, "TEXTSEARCH('\xE8" "aj*' IN Opis) AND Cena > 2 * 5 AND UPPER(Naziv) LIKE '\xC8%'");
    rezezo::TExpTreePtr Count =
        korvex::testing::VerifyExpressionText(Parser, Verifier, Source, "TEXTOCCURS('\xE8" "aj*' IN Opis)", false);

    // The fixed seed gives the same records on each run, so a failing record number can be found
    // again.
    std::mt19937 Random(16);
    const auto Pick = [&](std::size_t N) { return std::size_t(Random() % N); };
    const std::string Names[] = {"\xC8" "aj zeleni", "\xE8" "okolada", "Cvet", "\x8A" "ipek", "\xC8" "ista voda"};
    // Each of these ends a word, and the double space must not produce an empty one.
    const char* Separators[] = {" ", ", ", "  ", ".", "-"};
    int Selected = 0;
    for (int r = 0; r < 2000; ++r) {
        std::vector<std::uint8_t> Record = Source.EmptyRecord();
        const std::string Name = Names[Pick(5)];
        Source.PutText(Record, "Naziv", Name);
        // Prices run from 0.00 to 19.99, so about half of them pass the filter's limit of 10.
        const double Price = double(Pick(2000)) / 100.0;
        Source.Put(Record, "Cena", korvex::testing::F64(Price));
        std::string Memo;
        std::int32_t Expected = 0;
        for (std::size_t w = Pick(12); w > 0; --w) {
            const std::string& Word = Vocabulary()[Pick(Vocabulary().size())];
            Memo += Word + Separators[Pick(5)];
            if (StartsWithCaj(Word)) ++Expected;
        }
        // A memo without words is stored as null or as empty text at random; both must count 0.
        Source.SetBlob("Opis", Memo.empty() && Pick(2) ? std::nullopt : std::optional<std::string>(Memo));
        korvex::testing::EvaluateOverSource(*Filter, Source, Record, 1060);
        korvex::testing::EvaluateOverSource(*Count, Source, Record, 1060);
        // UPPER makes both cases of the first letter pass the LIKE, so three of the five names
        // qualify.
        const bool Reference = Expected > 0 && Price > 10 && (Name[0] == '\xC8' || Name[0] == '\xE8');
        ASSERT_EQ(rezezo::ReadSmallIntValue(*Filter) != 0, Reference) << r << ": " << Memo;
        ASSERT_EQ(rezezo::ReadIntegerValue(*Count), Expected) << r << ": " << Memo;
        ASSERT_EQ(Cursor.TextOccurs(2, "Opis", "\xE8" "aj*", Memo), Expected);
        Selected += Reference;
    }
    // Guards against a run in which hardly any record passes the filter, where the comparisons
    // above would prove little.
    EXPECT_GT(Selected, 50);
}

}  // namespace
}  // namespace cursor_text_words_test
