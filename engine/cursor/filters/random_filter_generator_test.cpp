/*
 * Checks the random filter generator and uses it to compare the engine's filtering with an oracle.
 * The fixture creates one table whose columns differ in type and indexing, and the generator takes
 * its columns from the open cursor. One test compares two generators with equal seeds and looks
 * for the expected syntax in their texts. The next loads random rows, activates generated filters
 * and compares the records walked with the oracle's and with those of a level-0 tree. The last
 * checks the tree copy that this comparison relies on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/records/raw_record_loader_testsupport.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/filter_oracle.h"
#include "engine/cursor/testing/level_zero_tree.h"
#include "engine/cursor/testing/random_filter_generator.h"
#include "engine/expr/exp_tree.h"

namespace random_filter_generator_test {
namespace {

using korvex::testing::RandomFilterGenerator;
using rezezo::TDataCursor;
using Bytes = std::vector<std::uint8_t>;

// The numbers follow the order of the field list below and start at 1, while the generator's
// column list starts at 0: Opis is field 6 but Columns[5].
constexpr int FieldNaziv = 1, FieldKolicina = 2, FieldCena = 3, FieldDatum = 4, FieldOpis2 = 5, FieldOpis = 6;

// Locale 1060: Naziv string(30) with a case-sensitive and a case-insensitive
// index, Kolicina integer (indexed), Cena float (descending index), Datum
// date (indexed), Opis2 string(20) without an index, Opis a word-indexed
// memo.
rezezo::TTableDefinition GeneratedDefinition() {
    using korvex::testing::CursorField;
    using korvex::testing::CursorIndex;
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    D.Fields = {CursorField(FieldNaziv, "Naziv", rezezo::TypeString, 0, 30),
                CursorField(FieldKolicina, "Kolicina", rezezo::TypeInteger),
                CursorField(FieldCena, "Cena", rezezo::TypeFloat),
                CursorField(FieldDatum, "Datum", rezezo::TypeDate),
                CursorField(FieldOpis2, "Opis2", rezezo::TypeString, 0, 20),
                CursorField(FieldOpis, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    D.Indexes[1] = CursorIndex("PoNazivu", {FieldNaziv}, false);
    D.Indexes[2] = CursorIndex("PoNazivuCI", {FieldNaziv}, false);
    D.Indexes[2].SetCaseInsensitive(true);
    D.Indexes[3] = CursorIndex("PoKolicini", {FieldKolicina}, false);
    D.Indexes[4] = CursorIndex("PoCeni", {FieldCena}, false);
    D.Indexes[4].SetFieldDescending(0, true);
    D.Indexes[5] = CursorIndex("PoDatumu", {FieldDatum}, false);
    D.IndexCount = 5;
    // The word index has a slot of its own and is not part of the IndexCount above, which covers
    // slots 1 to 5.
    D.Indexes[TDataCursor::TextIndexNumber] = CursorIndex("", {FieldOpis}, false);
    return D;
}

}  // namespace

class GeneratedFilters : public ::testing::Test, public korvex::testing::TCursorFixture {
protected:
    // The base fixture is complete before this body runs, so Create and NewCursor can be used
    // here. Each test gets a new fixture object, and with it a newly created table without rows.
    GeneratedFilters() {
        Create("Gen", GeneratedDefinition());
        Cursor = &NewCursor("Gen", true);
        Cursor->OpenCursor();
    }
    TDataCursor* Cursor = nullptr;
};

TEST_F(GeneratedFilters, SameSeedSameTextsAndEveryIngredientAppears) {
    const auto Columns = RandomFilterGenerator::ColumnsOf(*Cursor);
    ASSERT_EQ(Columns.size(), 6u);
    EXPECT_TRUE(Columns[5].TextIndexed);
    // Both generators get the same columns, seed and stop words before the first Next, so the
    // texts can be compared in lockstep.
    RandomFilterGenerator A(Columns, 42), B(Columns, 42);
    A.SetStopWords(Cursor->GetStopWords());
    B.SetStopWords(Cursor->GetStopWords());
    std::string All;
    int Deepest = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string Text = A.Next();
        ASSERT_EQ(Text, B.Next()) << i;
        All += Text + "\n";
        int Depth = 0;
        for (char C : Text) {
            // Counts every parenthesis, also those of function calls and lists. For "NOT (UPPER(x)
            // IN (1))" the depth goes 1, 2, 1, 2, 1, 0, so the deepest level is 2.
            Depth += C == '(' ? 1 : C == ')' ? -1 : 0;
            Deepest = std::max(Deepest, Depth);
        }
    }
    // The search runs over all 600 texts joined together, so an ingredient need only turn up in
    // one of them.
    for (const char* Ingredient :
         {" = ", " <> ", " > ", " < ", " >= ", " <= ", "*'", " IN (", " NOT IN (", "NULL,", " BETWEEN NULL",
          " NOT BETWEEN ", "NOT (", ") OR (", ") AND (", "UPPER(", "LOWER(", "TEXTSEARCH(", " LIKE ", "1 = 0"})
        EXPECT_NE(All.find(Ingredient), std::string::npos) << Ingredient;
    EXPECT_GE(Deepest, 5);
    // Stop words appear in TEXTSEARCH beside other words only.
    const std::vector<std::string> Stops = Cursor->GetStopWords();
    // With an empty list the loop below could not fail, whatever the generator wrote.
    ASSERT_FALSE(Stops.empty());
    for (std::size_t At = All.find("TEXTSEARCH('"); At != std::string::npos; At = All.find("TEXTSEARCH('", At + 1)) {
        // The opening TEXTSEARCH(' is 12 characters long, so Begin is the first character of the
        // search words.
        const std::size_t Begin = At + 12, End = All.find("' IN ", Begin);
        const std::string Words = All.substr(Begin, End - Begin);
        // The whole quoted text is compared with each stop word, so only a search made of a single
        // stop word fails; a stop word beside another word passes.
        EXPECT_EQ(std::find(Stops.begin(), Stops.end(), Words), Stops.end()) << Words;
    }
}

// Generated filters on a small table: each is accepted or raises a coded
// or conversion error, and an activated one selects what the oracle selects,
// as does its tree forced to level 0 when tested record by record.
TEST_F(GeneratedFilters, FiltersMatchTheOracle) {
    // Fixed seeds here and for Random below make a failing filter come up again on the next run.
    // The generator supplies words for the rows as well as the filter texts.
    RandomFilterGenerator Generator(RandomFilterGenerator::ColumnsOf(*Cursor), 2026);
    Generator.SetStopWords(Cursor->GetStopWords());
    korvex::testing::RawRecordLoader Loader(*Cursor);
    std::mt19937 Random(5);
    for (int i = 0; i < 80; ++i) {
        Bytes Image = Loader.NewImage();
        // About one row in eight leaves the field as NewImage made it; the same goes for the three
        // fields below. Opis2 is written in every row.
        if (Random() % 8 != 0) Loader.SetString(Image, FieldNaziv, Generator.WordVariant());
        if (Random() % 8 != 0) Loader.SetInteger(Image, FieldKolicina, std::int32_t(Random() % 60) - 5);
        // The cast comes before the subtraction because Random() is unsigned and 0 - 200 would
        // wrap. The values run from -25 to 24.875 in steps of 0.125, which a double holds exactly.
        const double Cena = double(std::int32_t(Random() % 400) - 200) / 8;
        if (Random() % 8 != 0) Loader.SetField(Image, FieldCena, &Cena, sizeof Cena);
        // Gives day numbers from 737041 to 738540.
        if (Random() % 8 != 0) Loader.SetInteger(Image, FieldDatum, 737791 + std::int32_t(Random() % 1500) - 750);
        Loader.SetString(Image, FieldOpis2, Generator.WordVariant());
        std::string Memo;
        // Joins up to four words, each followed by a space; one time in five, on average, the memo
        // stays empty.
        for (unsigned n = Random() % 5; n > 0; --n) Memo += Generator.WordVariant() + " ";
        // The loader leaves the word index out: the memo goes in with its
        // words as an append puts them, so word searches over the index see it.
        const std::uint32_t Number = Loader.Append(Image, true);
        // Needs the number that Append returned, so it has to come second. An empty memo passes
        // field number 0 instead of Opis.
        korvex::testing::AddRecordWordsOf(*Cursor, Number, Memo.empty() ? 0 : FieldOpis, Memo);
    }
    // In physical order the walk meets the records by ascending number, as the bitmap loops below
    // list them, so the vectors can be compared without sorting.
    Cursor->SetIndexNumber(TDataCursor::NoIndex);
    Cursor->RecalcRange();
    int Accepted = 0, Selective = 0;
    for (int i = 0; i < 150; ++i) {
        const std::string Text = Generator.Next();
        SCOPED_TRACE("seed 2026, filter " + std::to_string(i) + ": " + Text);
        // Stays null when AddFilter raises. An error from a later call leaves it set, which is why
        // Active is tested as well before comparing.
        rezezo::TFilter* Filter = nullptr;
        std::vector<std::int32_t> Walked;
        try {
            Filter = Cursor->AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, false, false, false);
            Cursor->ActivateFilter(Filter);
            Cursor->SetToBegin();
            while (Cursor->GetNextRecord(nullptr) == 0) Walked.push_back(Cursor->GetPhysicalRecordNumber());
        } catch (const rezezo::EREZEZOEngineError&) {
        } catch (const rezezo::EConversionError&) {
        } catch (const rezezo::EFloatingPointError&) {
        }
        if (Filter != nullptr && Cursor->GetFilterCount() == 1 && Filter->Active) {
            ++Accepted;
            const auto Oracle = korvex::testing::FilterOracle(*Cursor, Text);
            std::vector<std::int32_t> Want;
            for (std::int32_t n = 0; Oracle->FindNextRecord(n, 1);) Want.push_back(n);
            EXPECT_EQ(Walked, Want);
            // Counts a filter that selects between 1 and 79 of the 80 rows.
            Selective += !Want.empty() && Want.size() < 80;
            // Works on a copy, so the tree of the active filter keeps its levels.
            rezezo::TExpTreePtr Plain = korvex::testing::LevelZeroCopy(*Filter->Tree);
            rezezo::TRecordsBitmap Tested;
            Cursor->TestRecordsOneByOne(Tested, Plain.get(), nullptr, nullptr, rezezo::TFilterBuildMode::All);
            std::vector<std::int32_t> Got;
            for (std::int32_t n = 0; Tested.FindNextRecord(n, 1);) Got.push_back(n);
            EXPECT_EQ(Got, Want);
        }
        // Runs after a failed pass too. A filter left behind would make the next count 2, and that
        // pass would then skip its comparison without failing.
        if (Cursor->GetFilterCount() > 0) Cursor->DropFilter(nullptr);
    }
    // Most texts are sound conditions; a few raise (a day that does not exist).
    EXPECT_GE(Accepted, 120);
    // Neither all nor none for many of them: the comparison has teeth.
    EXPECT_GE(Selective, 35) << Accepted;
}

// The level-0 copy is the same tree with every level cleared.
TEST_F(GeneratedFilters, LevelZeroCopyClearsEveryLevel) {
    rezezo::TFilter* Filter =
        Cursor->AddFilter(nullptr, "(Kolicina > 1 AND Naziv IN ('a', NULL)) OR NOT (Cena BETWEEN 1 AND 2)", nullptr,
                          true, nullptr, false, false, false, false);
    // The list grows while it is walked, so the loop goes by index: push_back may move the
    // elements and would invalidate iterators.
    std::vector<rezezo::TExpToken*> Nodes{Filter->Tree};
    for (std::size_t i = 0; i < Nodes.size(); ++i) {
        rezezo::TExpToken* N = Nodes[i];
        // Gives each node a level other than 0, so that the copy has something to clear.
        N->OptimizeLevel = 2;
        for (rezezo::TExpToken* Child : {N->Left, N->Right})
            if (Child != nullptr) Nodes.push_back(Child);
        for (rezezo::TExpToken* Child : N->Arguments)
            if (Child != nullptr) Nodes.push_back(Child);
    }
    // Makes sure the walk reached into the tree and did not stop at a few nodes near the root.
    ASSERT_GE(Nodes.size(), 10u);
    rezezo::TExpTreePtr Copy = korvex::testing::LevelZeroCopy(*Filter->Tree);
    // These are plain pointers into the tree that Copy owns, valid only as long as Copy lives.
    std::vector<rezezo::TExpToken*> Seen{Copy.get()};
    for (std::size_t i = 0; i < Seen.size(); ++i) {
        rezezo::TExpToken* N = Seen[i];
        EXPECT_EQ(N->OptimizeLevel, 0);
        for (rezezo::TExpToken* Child : {N->Left, N->Right})
            if (Child != nullptr) Seen.push_back(Child);
        for (rezezo::TExpToken* Child : N->Arguments)
            if (Child != nullptr) Seen.push_back(Child);
    }
    EXPECT_EQ(Seen.size(), Nodes.size());
    // The filter's own nodes still have level 2 while the copy's have 0, so this equality concerns
    // the expression and not the levels.
    EXPECT_TRUE(rezezo::ExpressionTreesEqual(Copy.get(), Filter->Tree));
}

}  // namespace random_filter_generator_test
