#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_optimizer_testsupport.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/testing/filter_oracle.h"
#include "engine/cursor/testing/level_zero_tree.h"
#include "engine/cursor/testing/random_filter_generator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"

namespace filter_optimizer_differential_test {
namespace {

using korvex::testing::RandomFilterGenerator;
using korvex::testing::TWarenFixture;
using korvex::testing::TWarenRow;
using rezezo::TDataCursor;
using rezezo::TFilter;
using rezezo::TRecordsBitmap;
namespace waren = korvex::testing::waren;

constexpr std::int32_t DiffRecords = 10000;
constexpr int DiffDeleted = 1500;
constexpr int DiffChanges = 1000;
// Sized to keep both phases within two minutes on one core under the
// sanitizers: each filter reads the whole table twice (oracle and level-0
// copy). The fuzz target gives the volume.
constexpr int DiffFiltersBuilt = 120, DiffFiltersChanged = 100, DiffFiltersReopened = 75;
constexpr std::uint32_t DiffSeed = 20261213;

// A row of the generator's vocabulary: names in case and mark variants,
// some filling their column, NULLs in every column but the memo sometimes.
TWarenRow DiffRow(RandomFilterGenerator& Words, std::mt19937& Random) {
    const auto Chance = [&](unsigned Percent) { return Random() % 100 < Percent; };
    TWarenRow Row;
    if (Chance(5)) Row.Naziv = Words.RepeatedWord(30);
    else if (!Chance(8)) Row.Naziv = Words.WordVariant();
    if (!Chance(8)) Row.Kolicina = std::int32_t(Random() % 600) - 50;
    if (!Chance(5)) Row.Cena = double(std::int32_t(Random() % 20000) - 1000) / 8;
    if (!Chance(5)) Row.Datum = 737791 + std::int32_t(Random() % 900);
    if (!Chance(10)) Row.Opis2 = Words.WordVariant() + " " + Words.WordVariant();
    if (!Chance(10)) {
        std::string Memo;
        for (unsigned n = 1 + Random() % 5; n > 0; --n) Memo += Words.WordVariant() + " ";
        if (Chance(30)) Memo += "the ";
        Row.Opis = Memo;
    }
    return Row;
}

// The same shape with the same constants. Evaluation writes the current
// value into every other node, a column's size included, so only the
// constants must be as prepared.
bool DiffSameConstants(const rezezo::TExpToken* A, const rezezo::TExpToken* B) {
    if (A == nullptr || B == nullptr) return A == B;
    if (A->Kind != B->Kind || A->Code != B->Code || A->ArgumentCount() != B->ArgumentCount()) return false;
    if (A->Kind == rezezo::TokenKind::ConstantValue && !rezezo::TokensEqual(*A, *B)) return false;
    if (!DiffSameConstants(A->Left, B->Left) || !DiffSameConstants(A->Right, B->Right)) return false;
    for (std::int32_t i = 0; i < A->ArgumentCount(); ++i)
        if (!DiffSameConstants(A->GetArgument(i), B->GetArgument(i))) return false;
    return true;
}

class FilterOptimizerDifferential : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each filter reads the whole table twice besides its own build:
        // from a cache that holds it all rather than from the files.
        Table = new TWarenFixture(1024, true, true);
        Generator = new RandomFilterGenerator(RandomFilterGenerator::ColumnsOf(*Table->Cursor), DiffSeed);
        Generator->SetStopWords(Table->Cursor->GetStopWords());
        std::mt19937 Random(DiffSeed);
        for (std::int32_t i = 0; i < DiffRecords; ++i) Table->Append(DiffRow(*Generator, Random));
        std::vector<std::int32_t> Numbers(DiffRecords);
        for (std::int32_t i = 0; i < DiffRecords; ++i) Numbers[std::size_t(i)] = i + 1;
        std::shuffle(Numbers.begin(), Numbers.end(), Random);
        for (int i = 0; i < DiffDeleted; ++i) Table->DeleteRow(Numbers[std::size_t(i)]);
    }
    static void TearDownTestSuite() {
        delete Generator;
        delete Table;
        Generator = nullptr;
        Table = nullptr;
    }

    static std::vector<std::int32_t> Members(const TRecordsBitmap& Set) { return Table->Members(Set); }

    // Filters drawn with random options and active index: the analysed
    // tree's set, the level-0 copy's and the oracle's are the same, and the
    // activation leaves the tree as AddFilter prepared it.
    static void CheckFilters(int Count, std::mt19937& Random) {
        TDataCursor& C = *Table->Cursor;
        const std::uint8_t Indexes[] = {TDataCursor::NoIndex, waren::PoKolicini, waren::PoCeni, waren::PoDatumu,
                                        waren::PoKoliciniInNazivu, waren::PoNazivu, waren::PoNazivuCI};
        const auto Started = std::chrono::steady_clock::now();
        for (int i = 0; i < Count; ++i) {
            const std::string Text = Generator->Next(5);
            const bool CaseInsensitive = Random() % 2 == 0, NoPartial = Random() % 3 == 0;
            const bool Estimate = Random() % 2 == 0;
            SCOPED_TRACE("seed " + std::to_string(DiffSeed) + " filter " + std::to_string(i) + ": " + Text +
                         (CaseInsensitive ? " [case-insensitive]" : "") + (NoPartial ? " [no partial]" : "") +
                         (Estimate ? " [estimate]" : ""));
            C.SetActiveIndex(Indexes[Random() % std::size(Indexes)]);
            std::unique_ptr<TRecordsBitmap> Expected;
            try {
                Expected = korvex::testing::FilterOracle(C, Text, CaseInsensitive, NoPartial);
            } catch (const rezezo::EREZEZOEngineError&) {
                continue;
            } catch (const rezezo::EConversionError&) {
                continue;
            } catch (const rezezo::EFloatingPointError&) {
                continue;
            }
            TFilter* F = C.AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, Estimate,
                                     CaseInsensitive, NoPartial);
            rezezo::TExpTreePtr Prepared = rezezo::CopyExpressionTree(F->Tree);
            C.ActivateFilter(F);
            EXPECT_EQ(Members(*F->Records), Members(*Expected)) << "level " << int(F->OptimizeLevel);
            EXPECT_TRUE(DiffSameConstants(F->Tree, Prepared.get())) << "the build changed a constant";
            // A tree at level 0 is built record by record already.
            if (F->OptimizeLevel == 0) {
                C.DropFilter(F);
                continue;
            }
            rezezo::TExpTreePtr Plain = korvex::testing::LevelZeroCopy(*F->Tree);
            TRecordsBitmap ByRecord;
            ByRecord.SetRecordCount(std::int32_t(C.GetPhysicalRecordCount()));
            ByRecord.SetAll();
            F->BuildConditionRecords(ByRecord, Plain.get(), rezezo::TFilterBuildMode::All);
            EXPECT_EQ(Members(ByRecord), Members(*Expected)) << "the level-0 copy";
            C.DropFilter(F);
            if (HasFailure()) return;
        }
        std::printf("%d filters: %.1f s\n", Count,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count());
    }

    static TWarenFixture* Table;
    static RandomFilterGenerator* Generator;
};

TWarenFixture* FilterOptimizerDifferential::Table = nullptr;
RandomFilterGenerator* FilterOptimizerDifferential::Generator = nullptr;

TEST_F(FilterOptimizerDifferential, IndexedSetsEqualRecordByRecordSetsAsBuiltAndAfterAReopen) {
    TDataCursor& C = *Table->Cursor;
    // Every index is at least three levels deep.
    for (std::uint8_t Index = waren::PoKolicini; Index <= waren::PoNazivuCI; ++Index) {
        C.SetActiveIndex(Index);
        korvex::testing::BTreeChecker Checker(C);
        EXPECT_TRUE(Checker.Check().empty()) << int(Index);
        EXPECT_GE(Checker.Depth(), 3u) << int(Index);
    }
    std::mt19937 Random(DiffSeed + 1);
    CheckFilters(DiffFiltersBuilt, Random);
    if (HasFailure()) return;
    Table->Reopen();
    CheckFilters(DiffFiltersReopened, Random);
}

TEST_F(FilterOptimizerDifferential, IndexedSetsEqualRecordByRecordSetsAfterChanges) {
    TDataCursor& C = *Table->Cursor;
    std::mt19937 Random(DiffSeed + 2);
    // Appends, modifies and deletes through the cursor.
    C.SetActiveIndex(TDataCursor::NoIndex);
    for (int i = 0; i < DiffChanges; ++i) {
        const std::int32_t Physical = std::int32_t(C.GetPhysicalRecordCount());
        switch (Random() % 3) {
        case 0: Table->Append(DiffRow(*Generator, Random)); break;
        case 1: Table->ModifyRow(1 + std::int32_t(Random() % std::uint32_t(Physical)), DiffRow(*Generator, Random)); break;
        default: Table->DeleteRow(1 + std::int32_t(Random() % std::uint32_t(Physical))); break;
        }
    }
    CheckFilters(DiffFiltersChanged, Random);
}

}  // namespace
}  // namespace filter_optimizer_differential_test
