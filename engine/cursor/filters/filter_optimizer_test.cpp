/*
 * Tests how record filters are answered from a table's indexes: the level each condition gets, the
 * record set it builds, its estimated cost, and the reads it needs. Most tests take the same path:
 * fill a table through the fixture, add a filter, check the level on its tree, activate it and
 * compare the record numbers in its bitmap with a record-by-record oracle. Level 2 is a condition
 * the indexes answer whole, level 1 one that still needs the record test on a narrowed set, and
 * level 0 one left to the record test. Each fixture owns its own table and cursor, so tests share
 * no records, but inside a test the active index, the filters and the call counter carry over from
 * step to step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_optimizer_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/filter_oracle.h"
#include "platform/os/stack_thread_testsupport.h"
#include "platform/os/syscall_counts_testsupport.h"
#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"

namespace filter_optimizer_test {
namespace {

using korvex::testing::TWarenFixture;
using korvex::testing::TWarenRow;
using rezezo::TDataCursor;
using rezezo::TExpToken;
using rezezo::TFilter;
namespace waren = korvex::testing::waren;
namespace Code = rezezo::ExpOperatorCode;

// ---- Levels ----

struct LevelCase {
    // The condition as a user would write it; it also serves as the trace text when a case fails.
    const char* Text;
    // Expected level after preparation, so a condition rewritten by the parser is judged in its
    // rewritten form.
    std::uint8_t Level;
    // Set in the last two rows alone, where plain string comparisons must find an index that
    // ignores case.
    bool CaseInsensitive = false;
};

// Runs a table of conditions against the fixture's indexes. The rows come in near pairs that
// differ in one property, such as an indexed and an unindexed column or AND and OR, so a wrong
// level points at the rule that broke.
TEST(FilterOptimizerLevels, EachConditionFormGetsTheLevelItsIndexesGive) {
    TWarenFixture T;
    // Values follow the order Naziv, Kolicina, Cena, Datum, Opis2, Opis, which the other rows in
    // these tests use too.
    T.Append({"Smith", 5, 1.5, 737791, "ab", "red car"});
    const LevelCase Cases[] = {
        {"1 = 1", 2},
        {"1 = 0", 2},
        {"Kolicina > 10", 2},
        {"Kolicina = 10", 2},
        {"10 < Kolicina", 2},  // turned round at preparation
        {"Kolicina IS NULL", 2},
        {"Cena <= 2.5", 2},
        {"Datum >= '2021-01-01'", 2},
        {"Opis2 = 'ab'", 0},           // no index
        {"Naziv = 'Sm*'", 2},
        {"Naziv <> 'Sm*'", 1},
        {"Naziv LIKE 'Sm%'", 2},       // prepared into a prefix comparison
        {"Naziv LIKE 'S%h'", 0},
        {"Kolicina IN (1, 2, NULL)", 2},
        {"Kolicina NOT IN (1, 2)", 2},
        {"Kolicina BETWEEN 1 AND 5", 2},
        {"Kolicina NOT BETWEEN 1 AND NULL", 2},
        {"Kolicina IN (1, Kolicina)", 0},
        {"NOT (Kolicina > 10)", 1},
        {"NOT (Opis2 = 'ab')", 0},
        {"Kolicina > 10 AND Naziv = 'Sm*'", 2},
        {"Kolicina > 10 AND COUNTED(Opis2) LIKE 'a%b'", 1},
        {"Kolicina > 10 OR COUNTED(Opis2) LIKE 'a%b'", 0},
        {"Kolicina > 10 OR Naziv <> 'Sm*'", 1},
        {"Kolicina > 10 OR Cena < 1", 2},
        {"Opis2 = 'x' AND COUNTED(Opis2) = 'x'", 0},
        {"UPPER(Naziv) = UPPER('smith')", 2},
        {"LOWER(Naziv) > LOWER('S')", 2},
        {"UPPER(Naziv) = 'SMITH'", 0},  // IgnoreCase is not set
        {"Kolicina + 1 > 10", 0},
        {"TEXTSEARCH('red car*' IN Opis)", 2},
        {"TEXTSEARCH('red car*' IN Opis2)", 0},  // not word-indexed
        {"TEXTSEARCH('th*' IN Opis)", 0},        // a prefix of a stop word
        {"Naziv = 'smith'", 2, true},
        {"Naziv > 'smith'", 2, true},
    };
    for (const LevelCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        TFilter* F = T.AddText(Case.Text, Case.CaseInsensitive);
        EXPECT_EQ(F->OptimizeLevel, Case.Level);
        // The filter carries a copy of its root's level, and the two must agree after any
        // reordering.
        EXPECT_EQ(F->Tree->OptimizeLevel, Case.Level);
        // Dropped at once, so the next condition is analysed with no earlier filter left on the
        // cursor.
        T.Cursor->DropFilter(F);
    }
}

// Checks the level on each inner node, not just the root. Analysis must not stop at the first
// operand that settles the result: Opis2 = 'x' already makes its OR level 0, yet Kolicina > 1
// beside it must still get its 2.
TEST(FilterOptimizerLevels, EveryOperandOfTheLogicalChainsIsAnalysed) {
    TWarenFixture T;
    TFilter* F = T.AddText("NOT (Opis2 = 'x' OR Kolicina > 1) AND (Cena > 1 OR Naziv = 'a')", false, false, false);
    const TExpToken* Root = F->Tree;
    ASSERT_EQ(Root->Code, Code::And);
    // Reordering may have swapped the operands of the AND, so the two sides are found by operator
    // and not by position.
    const TExpToken* Not = Root->Left->Code == Code::Not ? Root->Left : Root->Right;
    const TExpToken* Or = Root->Left->Code == Code::Not ? Root->Right : Root->Left;
    EXPECT_EQ(Not->OptimizeLevel, 0);
    // The OR joins levels 0 and 2. Records that match just the unindexed side are in no index
    // range, so the whole OR falls to 0.
    EXPECT_EQ(Not->Left->OptimizeLevel, 0);
    EXPECT_EQ(Not->Left->Left->OptimizeLevel, 0);
    EXPECT_EQ(Not->Left->Right->OptimizeLevel, 2);
    EXPECT_EQ(Or->OptimizeLevel, 2);
    EXPECT_EQ(Or->Left->OptimizeLevel, 2);
    EXPECT_EQ(Or->Right->OptimizeLevel, 2);
    // AND joins 0 from the NOT with 2 from the OR and gives 1: the index side narrows the records
    // and the rest are tested.
    EXPECT_EQ(Root->OptimizeLevel, 1);
    EXPECT_EQ(Root->Left, Or) << "the answered side is moved to the front";
    EXPECT_TRUE(F->Reordered);
}

// Pins how an index is chosen when several start with the same column, by asking SelectFilterIndex
// directly instead of through a filter.
TEST(FilterOptimizerLevels, TheShorterKeyWinsThenTheLowerNumberAndTheCaseRulesHold) {
    TWarenFixture T;
    TDataCursor& C = *T.Cursor;
    struct Case {
        int Field;
        // CaseInsensitive asks for an index of that kind on a string column. AnyCase accepts
        // either kind, so both Naziv indexes compete and the lower number decides.
        bool CaseInsensitive, AnyCase;
        int Index;  // -1 none
    } Cases[] = {
        {waren::Kolicina, false, false, waren::PoKolicini},  // shorter than PoKoliciniInNazivu
        {waren::Kolicina, true, false, waren::PoKolicini},   // not a string: any case
        {waren::Naziv, false, false, waren::PoNazivu},
        {waren::Naziv, true, false, waren::PoNazivuCI},
        {waren::Naziv, true, true, waren::PoNazivu},         // equal keys: the lower number
        {waren::Cena, false, false, waren::PoCeni},
        {waren::Opis2, false, true, -1},
        {waren::Opis, false, true, -1},                      // never the word index
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Field);
        // Reset for each case, so a selection that fails can be told from one that happens to
        // leave the index of the case before.
        C.SetActiveIndex(waren::PoDatumu);
        EXPECT_EQ(C.SelectFilterIndex(std::int16_t(K.Field), K.CaseInsensitive, K.AnyCase), K.Index >= 0);
        // A successful choice becomes the active index; a failed one must leave PoDatumu in place.
        EXPECT_EQ(C.GetIndexNumber(), K.Index >= 0 ? K.Index : waren::PoDatumu);
    }
}

// Analysis selects indexes as it goes, so it has to put the cursor's own index back. The condition
// touches the word index and two ordinary ones to give it several chances to leave the wrong one
// active.
TEST(FilterOptimizerLevels, TheAnalysisLeavesTheActiveIndexAsItWas) {
    TWarenFixture T;
    T.Cursor->SetActiveIndex(waren::PoDatumu);
    TFilter* F = T.AddText("TEXTSEARCH('red' IN Opis) AND Naziv = 'a*' AND Kolicina IN (1, 2)");
    EXPECT_EQ(F->OptimizeLevel, 2);
    EXPECT_EQ(T.Cursor->GetIndexNumber(), waren::PoDatumu);
    // The same holds for a cursor without an active index, which must not end up on the last index
    // that was looked at.
    T.Cursor->SetActiveIndex(TDataCursor::NoIndex);
    EXPECT_EQ(T.Cursor->OptimizeFilter(F->Tree, false), 2);
    EXPECT_EQ(T.Cursor->GetIndexNumber(), TDataCursor::NoIndex);
}

// Changes the constants of prepared trees into types and sizes that cannot be turned into an index
// key. The analysis must answer 0 for them and must not read past the value's size.
TEST(FilterOptimizerLevels, ConstantsTheEncoderCannotReadLeaveTheConditionToTheRecordTest) {
    TWarenFixture T;
    TFilter* Good = T.AddText("Kolicina = 5");
    ASSERT_EQ(Good->OptimizeLevel, 2);
    // The same tree with a 2-byte text, and with a 1-byte BCD, as a peer
    // may send them.
    struct Case {
        std::uint8_t Type;
        std::int32_t Size;
    } Cases[] = {{rezezo::TypeString, 2}, {rezezo::TypeBCD, 1}, {rezezo::TypeInteger, 2}};
    for (const Case& K : Cases) {
        SCOPED_TRACE(int(K.Type));
        // Each case alters its own copy, so the filter's tree keeps its good constant for the next
        // one.
        rezezo::TExpTreePtr Tree = rezezo::CopyExpressionTree(Good->Tree);
        Tree->Right->DataType = K.Type;
        Tree->Right->SetValueSize(K.Size);
        // Fills exactly the new size, so the 2-byte text is '55' with no terminator inside it.
        std::memset(Tree->Right->Value(), '5', std::size_t(K.Size));
        EXPECT_EQ(T.Cursor->OptimizeFilter(Tree.get(), false), 0);
    }
    // A string without its #0 inside its size, against a string column.
    TFilter* Text = T.AddText("Naziv = 'abc'");
    ASSERT_EQ(Text->OptimizeLevel, 2);
    rezezo::TExpTreePtr Tree = rezezo::CopyExpressionTree(Text->Tree);
    // Cuts the value of 'abc' to two bytes, which leaves 'ab' and puts the terminator outside the
    // size.
    Tree->Right->SetValueSize(2);
    EXPECT_EQ(T.Cursor->OptimizeFilter(Tree.get(), false), 0);
}

// Goes through all nine pairs. They differ most on a mixed pair: 0 with 2 gives 1 under AND,
// because one side can still narrow the set, but 0 under OR.
TEST(FilterOptimizerLevels, LevelsCombineByTheirTables) {
    for (std::uint8_t A = 0; A <= 2; ++A)
        for (std::uint8_t B = 0; B <= 2; ++B) {
            SCOPED_TRACE(std::to_string(A) + " " + std::to_string(B));
            // AND is 2 when both sides are 2, 0 when both are 0, and 1 for the other pairs, so 0
            // with 1 is 1.
            EXPECT_EQ(TDataCursor::AndOptimizeLevel(A, B), A == 2 && B == 2 ? 2 : A == 0 && B == 0 ? 0 : 1);
            // OR is no better than its weaker side: 1 with 2 gives 1, and a 0 on either side gives
            // 0.
            EXPECT_EQ(TDataCursor::OrOptimizeLevel(A, B), A == 2 && B == 2 ? 2 : A >= 1 && B >= 1 ? 1 : 0);
        }
}

}  // namespace
}  // namespace filter_optimizer_test

namespace filter_optimizer_test {
namespace {

// Returns the record numbers a filter selects right now. The numbers are copied out before
// DropFilter, since the bitmap is reached through the filter.
std::vector<std::int32_t> OptActiveSet(TWarenFixture& T, const std::string& Text) {
    TFilter* F = T.AddText(Text);
    T.Cursor->ActivateFilter(F);
    std::vector<std::int32_t> Set = T.Members(*F->Records);
    T.Cursor->DropFilter(F);
    return Set;
}

// Follows the word index through edits, a delete and a reused slot. Words left behind by any of
// these steps would bring back a record whose memo no longer holds them.
TEST(FilterOptimizerTextSearch, WordsFollowModifiesAndDeletesThroughTheCursor) {
    TWarenFixture T;
    T.Append({"a", 1, {}, {}, {}, "voda sir"});
    T.Append({"b", 2, {}, {}, {}, "voda sir"});
    T.Append({"c", 3, {}, {}, {}, "kruh"});
    // Record 1 loses 'sir' and gains 'kruh', while record 3 goes the other way below, so each of
    // the two searches has one record to find and one to have dropped.
    T.ModifyRow(1, {"a", 1, {}, {}, {}, "kruh"});
    T.DeleteRow(2);
    T.ModifyRow(3, {"c", 3, {}, {}, {}, "sir"});
    // The deleted slot is taken again, and its memo then emptied.
    ASSERT_EQ(T.Append({"d", 4, {}, {}, {}, "sir"}), 2);
    // Slot 2 held 'sir' twice, once before its delete and once from the new row. After this edit
    // neither may be found.
    T.ModifyRow(2, {"d", 4, {}, {}, {}, {}});
    EXPECT_EQ(OptActiveSet(T, "TEXTSEARCH('sir' IN Opis)"), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(OptActiveSet(T, "TEXTSEARCH('kr*' IN Opis)"), (std::vector<std::int32_t>{1}));
}

}  // namespace
}  // namespace filter_optimizer_test

namespace filter_optimizer_test {
namespace {

// 400 rows over a few values; every tenth row deleted again.
class FilterOptimizerSets : public ::testing::Test {
protected:
    // Record numbers start at 1, so the row built from i becomes record i + 1. The periods 13, 17
    // and 11 spread NULLs over three columns, and the shorter cycles repeat each value often
    // enough for ranges to hold many keys.
    FilterOptimizerSets() {
        const char* const Names[] = {"Smith", "Smart", "Sn", "S", "smith", "\x8Amit", "Miza", "Sm"};
        const char* const Notes[] = {"ab", "axb", "b", "a", "acb"};
        for (int i = 0; i < 400; ++i) {
            TWarenRow Row;
            // Skipping the assignment leaves the optional empty, which the fixture stores as NULL.
            // Row i = 0 is therefore NULL in Naziv, Kolicina and Opis2 at once.
            if (i % 13 != 0) Row.Naziv = Names[i % 8];
            if (i % 17 != 0) Row.Kolicina = i % 40;
            Row.Cena = double(i % 50) - 10;
            Row.Datum = 737791 + i % 30;
            if (i % 11 != 0) Row.Opis2 = Notes[i % 5];
            T.Append(Row);
        }
        // Deletes records 10, 20 and so on up to 400, which are 40 of them, and leaves 360. A set
        // that holds a multiple of ten has picked up a deleted record.
        for (int i = 10; i <= 400; i += 10) T.DeleteRow(i);
    }
    // The expected set, found by testing the records one by one; it adds no filter to the cursor
    // through the fixture.
    std::vector<std::int32_t> Oracle(const std::string& Text, bool CaseInsensitive = false) {
        return T.Members(*korvex::testing::FilterOracle(*T.Cursor, Text, CaseInsensitive));
    }
    // The set as the optimizer builds it. The level is checked without stopping the test, so a
    // wrong level still shows whether the records were right.
    std::vector<std::int32_t> Set(const std::string& Text, std::uint8_t Level, bool Estimate = false) {
        TFilter* F = T.AddText(Text, false, false, Estimate);
        EXPECT_EQ(F->OptimizeLevel, Level) << Text;
        T.Cursor->ActivateFilter(F);
        std::vector<std::int32_t> Members = T.Members(*F->Records);
        T.Cursor->DropFilter(F);
        return Members;
    }
    std::vector<std::int32_t> Live() { return Oracle("1 = 1"); }

    TWarenFixture T;
};

// Builds a set for each kind of indexed condition and compares it with the oracle, with most
// weight on NULL bounds and negations, where a range and its complement are easiest to get wrong.
TEST_F(FilterOptimizerSets, EachRowOfTheLevelTableBuildsTheRecordByRecordSet) {
    EXPECT_EQ(Set("1 = 1", 2), Live());
    EXPECT_EQ(Live().size(), 360u);
    EXPECT_TRUE(Set("1 = 0", 2).empty());
    // The complement of the prefix range, without the deleted records.
    const std::vector<std::int32_t> NotSm = Set("Naziv <> 'Sm*'", 1);
    EXPECT_EQ(NotSm, Oracle("Naziv <> 'Sm*'"));
    // A complement taken over all record slots would let the deleted ones in, and those are the
    // multiples of ten.
    for (std::int32_t Number : NotSm) EXPECT_NE(Number % 10, 0) << Number;
    // One NULL bound of an integer: nothing.
    EXPECT_TRUE(Set("Kolicina BETWEEN NULL AND 30", 2).empty());
    EXPECT_TRUE(Oracle("Kolicina BETWEEN NULL AND 30").empty());
    // Its negation: every live record, NULL values too, and no deleted one.
    EXPECT_EQ(Set("Kolicina NOT BETWEEN NULL AND 30", 2), Live());
    EXPECT_EQ(Set("Kolicina NOT BETWEEN 5 AND NULL", 2), Oracle("Kolicina NOT BETWEEN 5 AND NULL"));
    // NOT BETWEEN 5 AND NULL holds for each live record, so its negation must leave nothing. The
    // outer NOT also takes the level from 2 to 1.
    EXPECT_TRUE(Set("NOT (Kolicina NOT BETWEEN 5 AND NULL)", 1).empty());
    // Both NULL: IS NULL, and its negation every value.
    EXPECT_EQ(Set("Kolicina BETWEEN NULL AND NULL", 2), Oracle("Kolicina BETWEEN NULL AND NULL"));
    EXPECT_EQ(Set("Kolicina NOT BETWEEN NULL AND NULL", 2), Oracle("Kolicina NOT BETWEEN NULL AND NULL"));
    // Guards against a trivial match: record 1 is live and has a NULL Kolicina, so the set of
    // records with a value must be smaller than the live set.
    EXPECT_LT(Oracle("Kolicina NOT BETWEEN NULL AND NULL").size(), Live().size());
    for (const char* Text : {"Kolicina IN (3, 5, NULL)", "Kolicina NOT IN (3, NULL)", "Kolicina NOT BETWEEN 5 AND 30",
                             "NOT (Kolicina > 10)", "Kolicina > 30 OR Cena < 0", "Naziv = 'Sm*' AND Kolicina <> 4"}) {
        SCOPED_TRACE(Text);
        // Just one text in the list starts with NOT, and it is expected at level 1; the others are
        // at 2.
        EXPECT_EQ(Set(Text, 2 - (std::string(Text).starts_with("NOT") ? 1 : 0)), Oracle(Text));
    }
}

// Counts calls of COUNTED to show how many records reach the record test, which the resulting set
// alone would not reveal.
TEST_F(FilterOptimizerSets, AnAnsweredConditionLeavesTheRecordTestOnlyItsRecords) {
    const std::vector<std::int32_t> Above = Oracle("Kolicina > 10");
    // Cleared after the first oracle run. The oracle texts below use plain Opis2 without COUNTED,
    // so they add nothing to the count whichever side of the comparison is evaluated first.
    T.Counted.Calls = 0;
    EXPECT_EQ(Set("Kolicina > 10 AND COUNTED(Opis2) LIKE 'a%b'", 1),
              Oracle("Kolicina > 10 AND Opis2 LIKE 'a%b'"));
    // One call for each record the index let through, NULL notes included, because the function
    // counts a call before it looks at its argument.
    EXPECT_EQ(T.Counted.Calls, int(Above.size()));
    // With OR everything is tested.
    T.Counted.Calls = 0;
    EXPECT_EQ(Set("Kolicina > 10 OR COUNTED(Opis2) LIKE 'a%b'", 0), Oracle("Kolicina > 10 OR Opis2 LIKE 'a%b'"));
    EXPECT_EQ(T.Counted.Calls, int(Live().size() - Above.size())) << "every record where the OR is still open";
}

// The costly condition is written first, so the number of calls shows whether the indexed one was
// really moved ahead of it.
TEST_F(FilterOptimizerSets, ReorderingPutsTheAnsweredConditionFirst) {
    // Ten rows have i % 40 = 5, but i = 85 is also a multiple of 17 and is NULL, which leaves nine
    // records and so nine calls below.
    const std::vector<std::int32_t> Five = Oracle("Kolicina = 5");
    // The swap must happen by level alone as well as when costs are estimated.
    for (bool Estimate : {false, true}) {
        SCOPED_TRACE(Estimate);
        TFilter* F = T.AddText("COUNTED(Opis2) LIKE 'a%' AND Kolicina = 5", false, false, Estimate);
        EXPECT_TRUE(F->Reordered);
        EXPECT_EQ(F->OptimizeLevel, 1);
        T.Counted.Calls = 0;
        T.Cursor->ActivateFilter(F);
        EXPECT_EQ(T.Members(*F->Records), Oracle("Opis2 LIKE 'a%' AND Kolicina = 5"));
        EXPECT_EQ(T.Counted.Calls, int(Five.size()));
        T.Cursor->DropFilter(F);
    }
    // In a chain of five the cheapest answered condition ends leftmost.
    TFilter* F = T.AddText("Opis2 LIKE '%a%' AND Kolicina > 5 AND Naziv = 'S*' AND Kolicina = 7 AND Cena > 0", false,
                           false, true);
    EXPECT_TRUE(F->Reordered);
    const TExpToken* Leftmost = F->Tree;
    while (Leftmost->Code == Code::And) Leftmost = Leftmost->Left;
    ASSERT_EQ(Leftmost->Code, Code::Equal);
    // Naziv = 'S*' is an equality too, so the column has to be checked to know that Kolicina = 7
    // won.
    EXPECT_EQ(Leftmost->Left->ColumnName(), "Kolicina");
    T.Cursor->ActivateFilter(F);
    EXPECT_EQ(T.Members(*F->Records),
              Oracle("Opis2 LIKE '%a%' AND Kolicina > 5 AND Naziv = 'S*' AND Kolicina = 7 AND Cena > 0"));
}

// Checks estimated counts against real ones, then the cost derived from them. The counts match the
// live records, so deleted ones must have no keys left in the index.
TEST_F(FilterOptimizerSets, EstimatesCountTheKeysOfTheRange) {
    // PoKolicini: has-value byte, 4 key bytes and the RecordID.
    constexpr std::int64_t K = 9;
    for (const char* Text : {"Kolicina = 5", "Kolicina < 5", "Kolicina > 5", "Kolicina = NULL"}) {
        SCOPED_TRACE(Text);
        TFilter* F = T.AddText(Text, false, false, true);
        const std::int64_t Count = std::int64_t(Oracle(Text).size());
        EXPECT_EQ(F->Tree->EstimatedCount, Count);
        // Bytes of the keys plus four tenths of that, in integer arithmetic. Kolicina = 5 has nine
        // keys: 81 bytes, plus 324 / 10 = 32, gives 113.
        EXPECT_EQ(F->Tree->EstimatedCost, Count * K + Count * K * 4 / 10);
        T.Cursor->DropFilter(F);
    }
    TFilter* F = T.AddText("Kolicina BETWEEN 3 AND 20", false, false, true);
    // A range with two bounds is estimated as the smaller of its one-sided counts, which can be
    // more than it really holds. Values up to 20 are 21 of the forty, values from 3 are 37, so the
    // upper bound decides here.
    const std::size_t High = Oracle("Kolicina <= 20").size(), Low = Oracle("Kolicina >= 3").size();
    EXPECT_EQ(F->Tree->EstimatedCount, std::int32_t(std::min(High, Low)));
    T.Cursor->DropFilter(F);
    // An unanswered condition is a full scan; the text index is not counted.
    F = T.AddText("Opis2 = 'ab'", false, false, true);
    // Without an index the count is that of the physical records, and the cost is the bytes of
    // reading each of them.
    EXPECT_EQ(F->Tree->EstimatedCount, std::int32_t(T.Cursor->GetPhysicalRecordCount()));
    EXPECT_EQ(F->Tree->EstimatedCost,
              std::int64_t(T.Cursor->GetPhysicalRecordCount()) * T.Cursor->GetRecordSize());
}

TEST(FilterOptimizerCosts, GoldenCostsOfAPlainAndACompressedIndex) {
    // Kolicina 0..29, each seven times: Kolicina = 5 counts 7 keys of K = 9
    // bytes, 63 bytes to read, and the truncated share of moving through
    // them, 0.4 of it on plain leaves and 0.3 on compressed ones.
    struct Case {
        const char* Table;
        std::uint8_t Compression;
        std::int64_t Cost;
    } Cases[] = {{"Plain", rezezo::icNone, 63 + 25}, {"Packed", rezezo::icFull, 63 + 18}};
    TWarenFixture T;
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Table);
        rezezo::TTableDefinition D = korvex::testing::WarenDefinition();
        // The definition differs in this one setting between the two tables, so any difference in
        // cost comes from the compression.
        D.Indexes[waren::PoKolicini].SetCompression(K.Compression);
        T.Create(K.Table, D);
        TDataCursor& C = T.NewCursor(K.Table, true);
        C.OpenCursor();
        for (std::int32_t i = 0; i < 210; ++i) {
            auto R = korvex::testing::NewRecordBuffer(C);
            C.InitRecord(*R);
            const std::int32_t Kolicina = i % 30;
            C.PutField(waren::Kolicina, *R, &Kolicina);
            C.AppendRecord(*R, false, true, false, false, false);
        }
        // Goes to the cursor of the new table, because the fixture's AddText would add the filter
        // to its own. The seventh argument turns on the estimate.
        TFilter* F = C.AddFilter(nullptr, "Kolicina = 5", nullptr, true, nullptr, false, true, false, false);
        EXPECT_EQ(F->OptimizeLevel, 2);
        EXPECT_EQ(F->Tree->EstimatedCount, 7);
        EXPECT_EQ(F->Tree->EstimatedCost, K.Cost);
        C.DropFilter(F);
    }
}

}  // namespace
}  // namespace filter_optimizer_test

namespace filter_optimizer_test {
namespace {

// ---- Constants longer than the key ----

TEST(FilterOptimizerLongConstants, TextsLongerThanTheFieldGiveTheRecordByRecordSet) {
    // Naziv holds 30 characters. Full is one name that fills it, Long that
    // name with more after it: no record equals Long, Full sorts below it.
    const std::string Full = "Abcdefghij\x9A" "abcdefghi\xE8" "ABCDEFGHI";
    // The 30 are 10 + 1 + 9 + 1 + 9. The literal is split after each \x escape because the letters
    // that follow are hex digits and would be read into it. Stopping here matters: a shorter name
    // would not fill the field.
    ASSERT_EQ(Full.size(), 30u);
    // 33 characters, three more than the field can store.
    const std::string Long = Full + "xyz";
    // Characters the locale passes over, then a letter: cut to the key's
    // length the text would be "S" alone, above Smart; whole it is below.
    const std::string Ignored = "S" + std::string(40, '\x15') + "T";
    TWarenFixture T;
    // Each name is stored three times, so records 1-3 hold Full, 4-6 its first 29 characters, 7-9
    // the 30 after its first, and so on to 25-27 for S.
    for (const std::string& Name : {Full, Full.substr(0, 29), Long.substr(1, 30), std::string("Abd"),
                                    std::string("abcdefghij\x9A" "abcdefghi\xE8" "abcdefghi"), std::string("Zz"),
                                    std::string("Smart"), std::string("Sz"), std::string("S")})
        for (int i = 0; i < 3; ++i) T.Append({Name, i, {}, {}, {}, {}});
    // Record 28 has a NULL name, which the negated conditions must treat as the record test does.
    T.Append({{}, 9, {}, {}, {}, {}});
    // Removes the middle copy of Full, leaving 1 and 3, so complements also meet a deleted record
    // among the names that matter.
    T.DeleteRow(2);
    for (const std::string& Constant : {Long, Ignored}) {
        const std::string L = "'" + Constant + "'";
        const std::string Texts[] = {"Naziv = " + L,
                                     "Naziv <> " + L,
                                     "Naziv < " + L,
                                     "Naziv <= " + L,
                                     "Naziv > " + L,
                                     "Naziv >= " + L,
                                     "Naziv BETWEEN " + L + " AND 'Zz'",
                                     "Naziv NOT BETWEEN 'A' AND " + L,
                                     "Naziv IN ('Zz', " + L + ")",
                                     "Naziv NOT IN ('Zz', " + L + ")",
                                     "Naziv = '" + Constant + "*'",
                                     "Naziv <> '" + Constant + "*'",
                                     "UPPER(Naziv) = UPPER(" + L + ")",
                                     "Naziv = " + L + " AND Kolicina >= 0"};
        for (const std::string& Text : Texts)
            for (bool CaseInsensitive : {false, true}) {
                SCOPED_TRACE(Text + (CaseInsensitive ? " [case-insensitive]" : ""));
                // Taken before the filter is added, so the expected set cannot depend on it.
                const std::vector<std::int32_t> Expected =
                    T.Members(*korvex::testing::FilterOracle(*T.Cursor, Text, CaseInsensitive));
                TFilter* F = T.AddText(Text, CaseInsensitive);
                T.Cursor->ActivateFilter(F);
                // The level goes into the message and is not checked: either path is allowed here
                // as long as the records agree.
                EXPECT_EQ(T.Members(*F->Records), Expected) << "level " << int(F->OptimizeLevel);
                T.Cursor->DropFilter(F);
            }
    }
    // The record test reads the whole constant: Full is below Long, never
    // equal to it; Smart (records 19-21) is below Ignored, Sz above it.
    const std::string L = "'" + Long + "'";
    EXPECT_TRUE(T.Members(*korvex::testing::FilterOracle(*T.Cursor, "Naziv = " + L)).empty());
    const std::vector<std::int32_t> Below = T.Members(*korvex::testing::FilterOracle(*T.Cursor, "Naziv < " + L));
    EXPECT_TRUE(std::count(Below.begin(), Below.end(), 1) == 1 && std::count(Below.begin(), Below.end(), 3) == 1);
    const std::vector<std::int32_t> Above =
        T.Members(*korvex::testing::FilterOracle(*T.Cursor, "Naziv > '" + Ignored + "'"));
    EXPECT_EQ(std::count(Above.begin(), Above.end(), 19), 0);
    EXPECT_EQ(std::count(Above.begin(), Above.end(), 22), 1);
}

// ---- Words ----

class FilterOptimizerWords : public ::testing::Test {
protected:
    // Nine records with the same Kolicina and Opis2, so a difference in results can come from Opis
    // alone. The empty note gives record 8 no memo text.
    FilterOptimizerWords() {
        const char* const Notes[] = {"red car", "red cart", "red cat", "blue cab", "cars", "the red Carpet", "the", "",
                                     "RED CAR"};
        for (const char* Note : Notes) {
            TWarenRow Row;
            Row.Kolicina = 1;
            Row.Opis2 = "x";
            if (*Note != 0) Row.Opis = Note;
            T.Append(Row);
        }
    }
    // Selects through the optimizer and checks the level on the way, as opposed to Oracle, which
    // tests each record.
    std::vector<std::int32_t> Words(const std::string& Text, std::uint8_t Level) {
        TFilter* F = T.AddText(Text);
        EXPECT_EQ(F->OptimizeLevel, Level) << Text;
        T.Cursor->ActivateFilter(F);
        std::vector<std::int32_t> Set = T.Members(*F->Records);
        T.Cursor->DropFilter(F);
        return Set;
    }
    std::vector<std::int32_t> Oracle(const std::string& Text) {
        return T.Members(*korvex::testing::FilterOracle(*T.Cursor, Text));
    }
    TWarenFixture T;
};

// Both paths are compared with written-out numbers and not just with each other, so a mistake they
// shared would still show.
TEST_F(FilterOptimizerWords, TextSearchOverTheWordIndexMatchesTheRecordTest) {
    using V = std::vector<std::int32_t>;
    struct Case {
        const char* Text;
        V Expected;
    } Cases[] = {
        {"TEXTSEARCH('red car*' IN Opis)", {1, 2, 6, 9}},
        {"TEXTSEARCH('car*' IN Opis)", {1, 2, 5, 6, 9}},  // never cat or cab alone
        {"TEXTSEARCH('car' IN Opis)", {1, 9}},            // not cars
        {"TEXTSEARCH('ca*' IN Opis)", {1, 2, 3, 4, 5, 6, 9}},
        {"TEXTSEARCH('the red' IN Opis)", {1, 2, 3, 6, 9}},  // the stop word is left out
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Text);
        // For 'red car*' the cart and Carpet records match by prefix and RED CAR in any case,
        // while 'red cat' drops out at the third letter.
        EXPECT_EQ(Words(K.Text, 2), K.Expected);
        EXPECT_EQ(Oracle(K.Text), K.Expected);
    }
    // A prefix of a stop word meets words the index never holds: tested.
    EXPECT_EQ(Words("TEXTSEARCH('th*' IN Opis)", 0), (V{6, 7}));
    EXPECT_EQ(Oracle("TEXTSEARCH('th*' IN Opis)"), (V{6, 7}));
    // An empty prefix meets every word, the stop words too.
    const V AnyWord = Oracle("TEXTSEARCH('*' IN Opis)");
    // Two empty sets would be equal as well, so the expected one is first shown to hold something.
    EXPECT_FALSE(AnyWord.empty());
    EXPECT_EQ(Words("TEXTSEARCH('*' IN Opis)", 0), AnyWord);
}

// The index holds no stop words, so a search for one finds no keys. The record test leaves the
// word out, has no condition left to fail, and accepts each record, even number 8 without text.
TEST_F(FilterOptimizerWords, AStopWordAloneSelectsNothingOverTheIndexAndEverythingRecordByRecord) {
    // Pinned: the two paths part here and only here.
    EXPECT_TRUE(Words("TEXTSEARCH('the' IN Opis)", 2).empty());
    EXPECT_EQ(Oracle("TEXTSEARCH('the' IN Opis)").size(), 9u);
    // Beside a level-0 sibling the OR is tested whole: every record.
    EXPECT_EQ(Words("TEXTSEARCH('the' IN Opis) OR Opis2 LIKE '%y%'", 0).size(), 9u);
}

TEST(FilterOptimizerWordFields, APrefixSelectsTheWordsOfItsOwnFieldOnly) {
    // Two memos in one word index: their keys differ only in the field
    // number before the word, so a prefix range must keep both its bytes.
    constexpr int Opomba = 7;
    TWarenFixture T;
    rezezo::TTableDefinition D = korvex::testing::WarenDefinition();
    // A second memo column, so that the word index below covers two fields.
    D.Fields.push_back(korvex::testing::CursorField(Opomba, "Opomba", rezezo::TypeBLOB, rezezo::SubTypeMemo));
    D.Indexes[TDataCursor::TextIndexNumber] = korvex::testing::CursorIndex("", {waren::Opis, Opomba}, false);
    T.Create("Zapiski", D);
    TDataCursor& C = T.NewCursor("Zapiski", true);
    C.OpenCursor();
    const std::pair<std::string, std::string> Rows[] = {
        {"red car", "blue"}, {"blue", "cow"}, {"cab", "red"}, {"sir", "cart kruh"}, {"kruh", "sir"}};
    for (const auto& [Opis, Note] : Rows) {
        auto R = korvex::testing::NewRecordBuffer(C);
        C.InitRecord(*R);
        // Receives the size from OpenBlob. Each memo is opened in the record buffer before its
        // text is put in, and both are freed after the append.
        std::int32_t Size = 0;
        C.OpenBlob(waren::Opis, *R, rezezo::BlobModeReadWrite, false, false, Size);
        C.PutBlob(waren::Opis, *R, 0, Opis.data(), std::int32_t(Opis.size()), false);
        C.OpenBlob(Opomba, *R, rezezo::BlobModeReadWrite, false, false, Size);
        C.PutBlob(Opomba, *R, 0, Note.data(), std::int32_t(Note.size()), false);
        C.AppendRecord(*R, false, true, false, false, false);
        C.FreeRecordBlobs(*R);
    }
    using V = std::vector<std::int32_t>;
    // Rows 4 and 5 hold 'sir' and 'kruh' in opposite fields. For 's* k*' IN Opomba no single memo
    // has both words, so a range that ran over into Opis would wrongly select both rows.
    const std::pair<const char*, V> Cases[] = {{"TEXTSEARCH('c*' IN Opis)", {1, 3}},
                                               {"TEXTSEARCH('c*' IN Opomba)", {2, 4}},
                                               {"TEXTSEARCH('k*' IN Opis)", {5}},
                                               {"TEXTSEARCH('cow' IN Opis)", {}},
                                               {"TEXTSEARCH('s* k*' IN Opomba)", {}}};
    for (const auto& [Text, Expected] : Cases) {
        SCOPED_TRACE(Text);
        // Added on C itself, since AddText would use the fixture's cursor, whose table has no
        // Opomba.
        TFilter* F = C.AddFilter(nullptr, Text, nullptr, true, nullptr, false, false, false, false);
        EXPECT_EQ(F->OptimizeLevel, 2);
        C.ActivateFilter(F);
        EXPECT_EQ(T.Members(*F->Records), Expected);
        EXPECT_EQ(T.Members(*korvex::testing::FilterOracle(C, Text)), Expected);
        C.DropFilter(F);
    }
}

// ---- Reads ----

TEST(FilterOptimizerReads, AnAnsweredConditionBuildsItsSetWithoutReadingARecord) {
    // Measures read calls to show that an indexed condition builds its set from index pages alone,
    // then repeats the condition on a table without a fitting index to show that the measurement
    // does see record reads.
    TWarenFixture T(4096);
    for (int i = 0; i < 3000; ++i) T.Append({"n", i % 100, 1.0, 737791, "x", i % 3 == 0 ? "red car" : "blue cab"});
    // An index cache that holds every index page.
    T.engine().MaxTableIndexBufferSize = 1 << 24;
    // Comes after the larger limit is set, so the cursor is opened again under it.
    T.Reopen();
    TDataCursor& C = *T.Cursor;
    // Warms the pages of Index, reading no record.
    const auto Warm = [&](std::initializer_list<std::uint8_t> Indexes) {
        // Dropping the buffers first makes sure that no record page cached earlier can hide a read
        // in the measured step.
        C.DiscardBuffers(false, false, false);
        const std::uint8_t Active = C.GetIndexNumber();
        for (std::uint8_t Index : Indexes) {
            C.SetIndexNumber(Index);
            std::vector<std::uint8_t> Low(TDataCursor::KeyImageSize), High(TDataCursor::KeyImageSize);
            C.SetLowestKey(Low.data());
            C.SetHighestKey(High.data());
            rezezo::TRecordsBitmap All;
            All.SetRecordCount(std::int32_t(C.GetPhysicalRecordCount()));
            // The range from the lowest to the highest key walks the whole index, which brings its
            // pages into the cache. The bitmap is thrown away.
            C.CollectKeyRange(Low.data(), High.data(), All);
        }
        // Collecting ranges needed other indexes selected, and the measured step must start on the
        // one the cursor had.
        C.SetIndexNumber(Active);
    };
    // The cursor walks PoKolicini, whose pages are warm too: the activation
    // ends by finding its first record there.
    C.SetActiveIndex(waren::PoKolicini);
    // The activation reads the record the cursor comes to stand on and,
    // for TEXTSEARCH, the memo its record test reads.
    const struct {
        const char* Text;
        std::uint8_t Index;
        // The most reads the activation may take, not an exact count.
        long ActivationReads;
    } Cases[] = {{"Kolicina > 10", waren::PoKolicini, 1},
                 {"TEXTSEARCH('red car*' IN Opis)", TDataCursor::TextIndexNumber, 2}};
    for (const auto& Case : Cases) {
        const char* const Text = Case.Text;
        const std::uint8_t Index = Case.Index;
        const long ActivationReads = Case.ActivationReads;
        SCOPED_TRACE(Text);
        TFilter* F = T.AddText(Text);
        EXPECT_EQ(F->OptimizeLevel, 2);
        // Set by hand because ApplyFilter is called directly here, without ActivateFilter.
        F->Active = true;
        // The first function prepares the caches and the second is what gets measured, so the
        // reads made by warming do not count.
        EXPECT_EQ(korvex::testing::LeastReadCalls([&] { Warm({Index}); }, [&] {
                      C.BeginRead();
                      C.ApplyFilter(*F);
                      C.EndRead();
                  }),
                  0);
        EXPECT_EQ(T.Members(*F->Records), T.Members(*korvex::testing::FilterOracle(C, Text)));
        EXPECT_LE(korvex::testing::LeastReadCalls(
                      [&] {
                          // The filter is active from the step above or from an earlier run, and
                          // activation has to start from an inactive one.
                          if (F->Active) C.DeactivateFilter(F);
                          Warm({Index, waren::PoKolicini});
                      },
                      [&] { C.ActivateFilter(F); }),
                  ActivationReads);
        EXPECT_EQ(C.GetRecordCount(), F->Records->CountRecords());
        C.DropFilter(F);
    }
    // Without the index the same condition reads the records.
    T.Create("Ohne", [] {
        // Same columns as the usual table, but Kolicina comes second in both indexes that used to
        // start with it, so no key range can answer a condition on it alone.
        rezezo::TTableDefinition D = korvex::testing::WarenDefinition(4096);
        // No index starts with Kolicina.
        D.Indexes[waren::PoKolicini] = korvex::testing::CursorIndex("PoCeniInKolicini", {waren::Cena, waren::Kolicina}, false);
        D.Indexes[waren::PoKoliciniInNazivu] =
            korvex::testing::CursorIndex("PoNazivuInKolicini", {waren::Naziv, waren::Kolicina}, false);
        return D;
    }());
    TDataCursor& Ohne = T.NewCursor("Ohne", true);
    Ohne.OpenCursor();
    for (std::int32_t i = 0; i < 300; ++i) {
        auto R = korvex::testing::NewRecordBuffer(Ohne);
        Ohne.InitRecord(*R);
        Ohne.PutField(waren::Kolicina, *R, &i);
        Ohne.AppendRecord(*R, false, true, false, false, false);
    }
    // Written out: the discards below drop what an exclusive cursor caches.
    Ohne.FlushBuffers(true, false);
    TFilter* F = Ohne.AddFilter(nullptr, "Kolicina > 10", nullptr, true, nullptr, false, false, false, false);
    EXPECT_EQ(F->OptimizeLevel, 0);
    F->Active = true;
    // Without this the zero reads above would prove little, since a counter that saw nothing would
    // pass too.
    EXPECT_GT(korvex::testing::LeastReadCalls([&] { Ohne.DiscardBuffers(false, false, false); },
                                              [&] {
                                                  Ohne.BeginRead();
                                                  Ohne.ApplyFilter(*F);
                                                  Ohne.EndRead();
                                              }),
              0);
    // Kolicina runs from 0 to 299, so the values above 10 are 11 to 299, which are 289.
    EXPECT_EQ(F->Records->CountRecords(), 289);
}

}  // namespace
}  // namespace filter_optimizer_test

namespace filter_optimizer_test {
namespace {

// ---- Deep trees ----

TEST(FilterOptimizerDeep, AnAndChainAsDeepAsTreesMayBeIsAnalysedReorderedAndBuilt) {
    // Pushes analysis, reordering and building to the deepest tree allowed, on a reduced stack, to
    // show that their recursion still fits.
    TWarenFixture T;
    for (int i = 0; i < 100; ++i) T.Append({"n", i, 1.0, 737791, "x", {}});
    TFilter* One = T.AddText("Kolicina <> 0");
    ASSERT_EQ(One->OptimizeLevel, 2);
    // Kolicina <> k for k = 0, 1, ...: each AND adds one level above the
    // two of a comparison.
    rezezo::TExpTreePtr Chain;
    const std::int32_t Conditions = rezezo::MaxExpressionDepth - 2;
    for (std::int32_t k = 0; k < Conditions; ++k) {
        // Each condition is a copy of one prepared comparison with its constant overwritten, which
        // avoids parsing a text that long.
        rezezo::TExpTreePtr Condition = rezezo::CopyExpressionTree(One->Tree);
        // Wraps at 150 so the constants stay in a small range; those from 100 to 149 match no row
        // and therefore exclude none.
        const std::int32_t Value = k % 150;
        std::memcpy(Condition->Right->Value(), &Value, sizeof Value);
        rezezo::AddAndCondition(Chain, std::move(Condition));
    }
    T.Cursor->DropFilter(One);
    // The chain is handed over to the filter and may be reordered there, so the oracle gets its
    // own copy in the original order.
    rezezo::TExpTreePtr Copy = rezezo::CopyExpressionTree(Chain.get());
    // Declared outside the function that runs on the small stack, so the results can be compared
    // after it returns.
    std::vector<std::int32_t> Built, Expected;
    korvex::testing::RunWithStack(korvex::testing::HalfThreadStack, [&] {
        // release gives up the chain's ownership to the cursor's filter, so Chain is empty from
        // here on.
        TFilter* F = T.Cursor->AddFilter(nullptr, nullptr, Chain.release(), true, nullptr, false, true, false, false);
        // Once the first conditions leave few records, the rest are
        // cheaper tested on those than answered: demoted, level 1.
        EXPECT_EQ(F->OptimizeLevel, 1);
        T.Cursor->ActivateFilter(F);
        Built = T.Members(*F->Records);
        Expected = T.Members(*korvex::testing::FilterOracleTree(*T.Cursor, *Copy));
    });
    // Kolicina 100..149 never occurs and 0..99 each once: nothing passes.
    EXPECT_EQ(Built, Expected);
    // Holds because the chain has at least one condition for each of the values 0 to 99.
    EXPECT_TRUE(Built.empty());
}

}  // namespace
}  // namespace filter_optimizer_test
