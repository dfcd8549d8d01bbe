#include "engine/core/text/locale_string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/codepage1250.h"

namespace rezezo {
namespace {

std::string ToCp1250(std::string_view utf8) { return korvex::os::Utf8ToCp1250(utf8).value(); }

std::vector<std::string> Items(const TLocaleStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(korvex::os::Cp1250ToUtf8(list[i]));
    return out;
}

// AddAll of words into a list holding Before (or nothing) keeps what Add
// of each in turn keeps: the strings, their order and their numbers.
void ExpectAddAllKeepsWhatAddKeeps(const std::vector<std::string>& Before, const std::vector<std::string>& Words) {
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty list" : "list with entries");
        TLocaleStringList one, all;
        for (TLocaleStringList* list : {&one, &all}) {
            list->SetLocaleID(1060);
            if (!empty)
                for (const std::string& w : Before) list->Add(w, 9);
        }
        for (const std::string& w : Words) one.Add(w);
        all.AddAll(Words);
        ASSERT_EQ(Items(all), Items(one));
        for (int i = 0; i < one.Count(); ++i) EXPECT_EQ(all.Data(i), one.Data(i)) << i;
    }
}

TEST(TLocaleStringList, SlovenianOrderAndDuplicatesIgnoringCase) {
    TLocaleStringList list;
    EXPECT_EQ(list.GetLocaleID(), 0u);
    list.SetLocaleID(1060);
    for (const char* w : {"žaba", "zebra", "Šola", "sok", "čaj", "ćevap", "đak", "dan", "cesta"}) list.Add(ToCp1250(w));
    const std::vector<std::string> expected = {"cesta", "čaj", "ćevap", "dan", "đak", "sok", "Šola", "zebra", "žaba"};
    EXPECT_EQ(Items(list), expected);
    EXPECT_EQ(list.Add(ToCp1250("ČAJ")), 1);  // the index of the one already there
    EXPECT_EQ(list.Count(), 9);
    EXPECT_EQ(list[1], ToCp1250("čaj"));

    int index = -1;
    EXPECT_TRUE(list.Find(ToCp1250("ŠOLA"), index));
    EXPECT_EQ(index, 6);
    EXPECT_FALSE(list.Find(ToCp1250("dom"), index));
    EXPECT_EQ(index, 4);  // between dan and đak
    EXPECT_FALSE(list.Find("zz", index));
    EXPECT_EQ(index, 8);

    list.Delete(0);
    EXPECT_EQ(list.Count(), 8);
    EXPECT_THROW(list.Delete(8), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Find("a", index));
    EXPECT_EQ(index, 0);
}

// Adding many at once keeps what adding one by one keeps: the order, and of
// strings equal but for case the one there first or added first.
TEST(TLocaleStringList, AddAllKeepsWhatAddKeeps) {
    const std::vector<std::string> before = {ToCp1250("Čaj"), "sok", "beseda7"};
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) words.push_back((i / 120 == 1 ? "BESEDA" : "beseda") + std::to_string(i * 7 % 120));
    for (const char* w : {"čaj", "ČAJ", "zebra", "Žaba", "žaba", "cesta", "SOK"}) words.push_back(ToCp1250(w));
    ExpectAddAllKeepsWhatAddKeeps(before, words);
}

// Words already in order, as a table stores them, and near misses of that
// order: each keeps what adding one by one keeps.
TEST(TLocaleStringList, AddAllOfOrderedWordsKeepsWhatAddKeeps) {
    const std::vector<std::string> before = {"alfa", "beta"};
    const std::vector<std::vector<std::string>> cases = {
        {"delta10", "delta2", "gama"},      // in order after the list
        {"beta0", "gama", "zeta"},          // the first barely after the list's last
        {"BETA", "gama"},                   // the first equal to the list's last
        {"aa", "gama"},                     // the first before the list's last
        {"gama", "GAMA", "zeta"},           // two equal but for case
        {"gama", "zeta", "eta"},            // out of order at the end
        {},
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(::testing::PrintToString(words));
        ExpectAddAllKeepsWhatAddKeeps(before, words);
    }
}

// The same words out of order, added again and again to new lists as a
// table's stop words are at every load, and lists that differ from them in
// a string, in the locale or by a word alike but for case: each keeps what
// Add keeps.
TEST(TLocaleStringList, AddAllOfTheSameWordsOutOfOrderAgainKeepsWhatAddKeeps) {
    std::vector<std::string> words;
    for (int i = 0; i < 40; ++i) words.push_back("beseda" + std::to_string(i));
    for (const char* w : {"čaj", "dan", "cesta", "Žaba", "zebra"}) words.push_back(ToCp1250(w));
    std::vector<std::string> changed = words;
    changed[12] = "beseda120";
    std::vector<std::string> twice = words;
    twice.push_back(ToCp1250("ČAJ"));
    const struct {
        const char* Name;
        std::uint32_t Locale;
        const std::vector<std::string>& Words;
    } Cases[] = {{"first", 1060, words},           {"again", 1060, words},
                 {"under locale 0", 0, words},     {"again under 1060", 1060, words},
                 {"a string changed", 1060, changed}, {"a word twice", 1060, twice},
                 {"after that", 1060, words},      {"and again", 1060, words}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TLocaleStringList one, all;
        one.SetLocaleID(Case.Locale);
        all.SetLocaleID(Case.Locale);
        for (const std::string& w : Case.Words) one.Add(w);
        all.AddAll(Case.Words);
        EXPECT_EQ(Items(all), Items(one));
    }
}

TEST(TLocaleStringList, LocaleZeroAndLocaleChangeWithoutResort) {
    TLocaleStringList list;
    for (const char* w : {"cherry", "apple", "Banana"}) list.Add(w);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"apple", "Banana", "cherry"}));
    list.Add("apple");
    list.Add("APPLE");
    EXPECT_EQ(list.Count(), 3);

    TLocaleStringList bytes;  // locale 0 puts č (0xE8) after every ASCII letter
    for (const char* w : {"čaj", "dan", "cesta"}) bytes.Add(ToCp1250(w));
    EXPECT_EQ(Items(bytes), (std::vector<std::string>{"cesta", "dan", "čaj"}));
    bytes.SetLocaleID(1060);
    EXPECT_EQ(Items(bytes), (std::vector<std::string>{"cesta", "dan", "čaj"}));
    bytes.Sort();
    EXPECT_EQ(Items(bytes), (std::vector<std::string>{"cesta", "čaj", "dan"}));
}

TEST(TLocaleStringList, EntriesCarryData) {
    TLocaleStringList list;
    list.Add("b", 2);
    list.Add("a", 1);
    EXPECT_EQ(list.Data(0), 1u);
    EXPECT_EQ(list.Data(1), 2u);
    list.SetData(0, 7);
    EXPECT_EQ(list.Data(0), 7u);
    list.Add("A", 99);  // ignored, data unchanged
    EXPECT_EQ(list.Data(0), 7u);
}

TEST(TLocaleStringList, FindWildcardAndPartial) {
    TLocaleStringList list;
    list.Add("north*");
    list.Add("south");
    int index = -1;
    EXPECT_TRUE(list.FindWildcard("northwind", index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(list.FindWildcard("NORTH", index));
    EXPECT_FALSE(list.FindWildcard("nor", index));
    EXPECT_TRUE(list.FindWildcard("South", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.FindWildcard("southern", index));

    TLocaleStringList words;
    words.SetLocaleID(1060);
    for (const char* w : {"čaj", "čajnik", "čas", "dan"}) words.Add(ToCp1250(w));
    index = 0;
    EXPECT_TRUE(words.FindPartial(ToCp1250("ČAJ"), index, 3));
    EXPECT_LE(index, 1);
    index = 2;  // the search starts where Index points
    EXPECT_FALSE(words.FindPartial(ToCp1250("čaj"), index, 3));
    EXPECT_EQ(index, 2);
    index = 0;
    EXPECT_FALSE(words.FindPartial(ToCp1250("cas"), index, 3));
    EXPECT_EQ(index, 0);
}

TEST(LocaleListsEqual, OrderCaseAndAbsentLists) {
    TLocaleStringList a, b, c;
    for (const char* w : {"ena", "dva"}) a.Add(w);
    for (const char* w : {"ENA", "Dva"}) b.Add(w);
    EXPECT_TRUE(LocaleListsEqual(1060, &a, &b));
    c.Add("ena");
    EXPECT_FALSE(LocaleListsEqual(1060, &a, &c));
    c.Add("tri");
    EXPECT_FALSE(LocaleListsEqual(1060, &a, &c));
    EXPECT_FALSE(LocaleListsEqual(1060, &a, nullptr));
    EXPECT_FALSE(LocaleListsEqual(1060, nullptr, &a));
    EXPECT_TRUE(LocaleListsEqual(1060, nullptr, nullptr));

    TLocaleStringList bytes, slovenian;  // the same items in another order
    slovenian.SetLocaleID(1060);
    for (const char* w : {"čaj", "dan"}) {
        bytes.Add(ToCp1250(w));
        slovenian.Add(ToCp1250(w));
    }
    EXPECT_NE(bytes[0], slovenian[0]);
    EXPECT_FALSE(LocaleListsEqual(1060, &bytes, &slovenian));
}

}  // namespace
}  // namespace rezezo
