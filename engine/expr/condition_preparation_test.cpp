/*
 * Checks prepared condition trees by shape and by the records they select. The fixture builds 40
 * records whose NULLs and boundary values are spread by different moduli. A filter text is parsed,
 * verified, turned and prepared, then evaluated over these records and compared with a
 * hand-written predicate or with the unprepared tree. Further tests cover a fold that throws, a
 * chain at the depth limit on a small stack, and LIKE prefixes against generated words. Expected
 * results depend on the clock the fixture installs, so it must be set before a filter that uses
 * CURRENT_TIMESTAMP is prepared.
 */
#include "engine/expr/condition_preparation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/boolean_values.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_text.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/parse_text.h"
#include "engine/expr/testing/value_bytes.h"
#include "platform/os/codepage1250.h"
#include "platform/os/stack_thread_testsupport.h"

namespace rezezo {
namespace condition_preparation_test {
namespace {

namespace Code = ExpOperatorCode;
using korvex::testing::MakeField;
using korvex::testing::ShowValue;
using korvex::testing::TFakeColumnSource;

// Used for both folding and evaluation unless a test passes another locale; the two must agree, or
// a prepared tree is compared under different text rules.
constexpr std::uint32_t Slovene = 1060;

// The filters name these columns in their text. The types are chosen for what folding does to a
// constant: narrowing to an integer range, dropping a fraction, cutting decimals, dropping a time
// of day.
std::vector<TFieldDescriptor> PreparationFields() {
    return {MakeField(1, "Name", TypeString, 0, 30),   MakeField(2, "Amount", TypeFloat),
            MakeField(3, "SmallCol", TypeSmallInt),    MakeField(4, "IntCol", TypeInteger),
            MakeField(5, "BcdCol", TypeBCD, 0, 10, 2), MakeField(6, "DateCol", TypeDate)};
}

// The values of one record, for the selections a test computes itself.
struct TRow {
    // Empty means NULL. It repeats what the record holds, so a predicate can decide by name
    // without reading record bytes.
    std::optional<std::string> Name;
    std::vector<std::uint8_t> Record;
};

// Day must exist in March 2026, as the optional is dereferenced unchecked.
std::int32_t PreparationDay(int Day) { return *TryEncodeDayNumber(2026, 3, Day); }

// Evaluation needs a started engine, so the constructor starts it first, then replaces the clock,
// then fills Rows. Tests share nothing through the fixture, but the clock is global to them and
// has to be put back.
class ConditionPreparationTest : public ::testing::Test {
protected:
    ConditionPreparationTest() {
        korvex::testing::StartEngineWithFunctions(Installed.engine(), korvex::testing::TestFunctions());
        // Noon of 2026-03-10.
        const TDateTime Noon = *TryEncodeDate(2026, 3, 10) + 0.5;
        // The previous clock is kept for the destructor. Noon matters: DateCol < CURRENT_TIMESTAMP
        // loses its time of day when folded to 2026-03-10, and must become <= so that records of
        // that day stay selected.
        SavedClock = SetLocalClock([Noon] { return Noon; });
        const char* Names[] = {"Smith", "Smart", "Jones", "SM",  "Sm%x", "smith", "Sm",   "Smyth", nullptr, "Sm*",
                               "S*m",   "s*M",   "a%b",   "a%bc", "ab",  "Sm%",   "Šmid", "čas",   "Zala",  "a_b"};
        // The columns repeat with periods 20, 8, 9, 7, 6 and 11, so their NULLs mostly fall in
        // different records. A column that is not put stays as EmptyRecord made it.
        for (int i = 0; i < 40; ++i) {
            TRow Row;
            Row.Record = Source.EmptyRecord();
            std::vector<std::uint8_t>& R = Row.Record;
            // Records 8 and 28 get no name; the other names come twice, 20 records apart.
            if (const char* Name = Names[i % 20]; Name && !(i == 28)) {
                Row.Name = Name;
                Source.PutText(R, "Name", Name);
            }
            // Runs in halves from -10 in record 0 to 9 in record 38; record 39 is NULL.
            if (i % 8 != 7) Source.Put(R, "Amount", korvex::testing::F64((i - 20) * 0.5));
            // The ends of the 16-bit range are needed by the clamped constants: SmallCol < 100000
            // becomes <= 32767, and a result of < 32767 would lose record 1. Record 2 does the
            // same for -32768.
            const std::int16_t Smalls[] = {0, 32767, -32768, 1, 100, 5, -1, 2, 32766};
            if (i % 9 != 8) Source.Put(R, "SmallCol", korvex::testing::I16(Smalls[i % 9]));
            // Values from -1 to 3. Those at 0 tell IntCol <= 0, the right form of IntCol < 0.5,
            // from IntCol < 0.
            if (i % 7 != 6) Source.Put(R, "IntCol", korvex::testing::I32(i % 5 - 1));
            // In ten-thousandths: 1.22, 1.23, 1.24 and 1.25. Folding 1.23456 to two decimals gives
            // 1.23, so the records holding 1.23 show whether < was changed to <=.
            if (i % 6 != 5) Source.Put(R, "BcdCol", korvex::testing::Bcd(12200 + (i % 4) * 100, 2));
            // 8 to 12 March, two days on either side of the fixture's clock.
            if (i % 11 != 10) Source.Put(R, "DateCol", korvex::testing::I32(PreparationDay(8 + i % 5)));
            Rows.push_back(std::move(Row));
        }
    }
    ~ConditionPreparationTest() override { SetLocalClock(SavedClock); }

    // Verified as a filter, its comparison turned so that the column is on
    // the left, as a filter does before preparing.
    TExpTreePtr Filter(std::string_view Text) {
        TExpTreePtr Tree = korvex::testing::VerifyFilterText(Parser, Verifier, Source, Text);
        // The range test takes the codes from Equal to LessOrEqual as consecutive. With the swap,
        // -5 < Amount becomes Amount > -5, which is why the case table expects Greater with -5 on
        // the right. Comparisons with columns on both sides stay as written.
        if (Tree->Kind == TokenKind::BinaryOperator && Tree->Code >= Code::Equal && Tree->Code <= Code::LessOrEqual &&
            !ContainsColumnReference(Tree->Left) && ContainsColumnReference(Tree->Right))
            SwapComparisonSides(Tree.get());
        return Tree;
    }
    TExpTreePtr Prepared(const TExpToken& Tree, bool CaseInsensitive = false, bool NoPartialCompare = false) {
        return PrepareConditionTree(&Tree, Source.Owner(), TFakeColumnSource::ReadCallback, Slovene, CaseInsensitive,
                                    NoPartialCompare);
    }
    // The result is left in the tree's own value, so Tree cannot be const and the value has to be
    // read before the next record is evaluated.
    bool Selects(TExpToken& Tree, const TRow& Row, std::uint32_t Locale = Slovene) {
        korvex::testing::EvaluateOverSource(Tree, Source, Row.Record, Locale);
        return NormalizeBoolean(GetLittleEndian<std::int16_t>(Tree.Value())) != 0;
    }
    // One entry per element of Rows, in the same order, so an index serves both.
    std::vector<bool> Selection(TExpToken& Tree) {
        std::vector<bool> Out;
        for (const TRow& Row : Rows) Out.push_back(Selects(Tree, Row));
        return Out;
    }

    // Declared first, so it is built before the parser, verifier and source and destroyed after
    // them.
    korvex::testing::InstalledEngine Installed;
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    TFakeColumnSource Source{PreparationFields()};
    std::vector<TRow> Rows;
    TLocalClock SavedClock;
};

// False for NULL. A predicate for <> therefore has to accept a missing name itself.
bool StartsWith(const std::optional<std::string>& Name, std::string_view Prefix) {
    return Name && Name->starts_with(Prefix);
}

// Cases are written as positional initialisers, so the order of these fields is part of the table;
// a new field belongs at the end, with a default.
struct TPreparationCase {
    std::string_view Filter;
    bool CaseInsensitive = false, NoPartialCompare = false;
    // The prepared root: kind, code, PartialLength, IgnoreCase; then its
    // right operand's value as ShowValue shows it, "-" for none, and the
    // operand's ValueLost.
    std::uint8_t Kind, Code;
    std::int32_t PartialLength = 0;
    bool IgnoreCase = false;
    // With "-" the right operand is not looked at, as for LIKE, IN or AND roots.
    std::string_view Constant = "-";
    bool ValueLost = false;
    // Null: what the unprepared filter selects.
    std::function<bool(const TRow&)> Selects = nullptr;
};

TEST_F(ConditionPreparationTest, PreparedShapesSelectWhatTheConditionMeans) {
    using K = std::uint8_t;
    const K C3 = TokenKind::CompareOperator, B2 = TokenKind::BinaryOperator, P4 = TokenKind::ExtendedBinaryOperator;
    auto All = [](const TRow&) { return true; };
    auto None = [](const TRow&) { return false; };
    // Predicates stand where preparation changes the meaning: unprepared, 'Sm*' is plain text, and
    // LIKE '%' is false for NULL. A condition decided without the column becomes a comparison with
    // bool:1: Equal selects all, NotEqual none, so SmallCol = 100000 ends as NotEqual. BETWEEN 0.5
    // AND 2.5 turns into AND because its lower bound needs > 0, which BETWEEN cannot express.
    // NoPartialCompare stops '*' prefixes but not LIKE ones, and CaseInsensitive sets IgnoreCase
    // for = but not for LIKE. PartialLength counts the text without escapes: 'Sm\%%' gives 'Sm%'
    // and 3.
    const TPreparationCase Cases[] = {
        {"Name = 'Sm*'", false, false, C3, Code::Equal, 2, false, "'Sm'", false,
         [](const TRow& R) { return StartsWith(R.Name, "Sm"); }},
        {"Name <> 'Sm*'", false, false, C3, Code::NotEqual, 2, false, "'Sm'", false,
         [](const TRow& R) { return !R.Name || !StartsWith(R.Name, "Sm"); }},
        {"Name = 'Sm*'", false, true, C3, Code::Equal, 0, false, "'Sm*'"},
        {"Name = 'S*m'", false, false, B2, Code::Equal, 0, false, "'S*m'"},
        {"Name = 'S*m'", true, false, C3, Code::Equal, 0, true, "'S*m'", false,
         [](const TRow& R) { return R.Name && korvex::os::Cp1250Upper(*R.Name) == "S*M"; }},
        {"Name = 'Sm*'", true, false, C3, Code::Equal, 2, true, "'Sm'", false,
         [](const TRow& R) { return R.Name && korvex::os::Cp1250Upper(*R.Name).starts_with("SM"); }},
        {"Name = '*'", false, false, B2, Code::Equal, 0, false, "bool:1", false, All},
        {"Name = '**'", false, false, B2, Code::Equal, 0, false, "bool:1", false, All},
        {"Name <> '*'", false, false, B2, Code::NotEqual, 0, false, "bool:1", false, None},
        {"Name = 'Smith'", true, false, C3, Code::Equal, 0, true, "'Smith'", false,
         [](const TRow& R) { return R.Name && korvex::os::Cp1250Upper(*R.Name) == "SMITH"; }},
        {"Name = 'Smith'", false, true, B2, Code::Equal, 0, false, "'Smith'"},
        {"Name LIKE 'Sm%'", false, false, C3, Code::Equal, 2, false, "'Sm'"},
        {"Name LIKE 'Sm%'", true, true, C3, Code::Equal, 2, false, "'Sm'"},
        {"Name NOT LIKE 'Sm%'", false, true, C3, Code::NotEqual, 2, false, "'Sm'"},
        {"Name LIKE 'S_m%'", false, true, P4, Code::Like},
        {"Name LIKE '%m'", false, true, P4, Code::Like},
        {"Name LIKE 'Sm\\%%' ESCAPE '\\'", false, true, C3, Code::Equal, 3, false, "'Sm%'"},
        {"Name LIKE 'a\\%b%' ESCAPE '\\'", false, true, C3, Code::Equal, 3, false, "'a%b'"},
        {"Name LIKE '\\%' ESCAPE '\\'", false, true, P4, Code::Like},
        {"Name LIKE 'S\x13m%'", false, true, P4, Code::Like},
        {"Name LIKE '%'", false, true, B2, Code::Equal, 0, false, "bool:1", false, All},
        {"UPPER(Name) = UPPER('smith')", false, true, B2, Code::Equal, 0, true, "'SMITH'"},
        {"UPPER(Name) LIKE UPPER('sm%')", false, true, C3, Code::Equal, 2, true, "'SM'"},
        {"Amount > 2 * 5", false, true, B2, Code::Greater, 0, false, "10"},
        {"-5 < Amount", false, true, B2, Code::Greater, 0, false, "-5"},
        {"SmallCol < 100000", false, true, B2, Code::LessOrEqual, 0, false, "32767", true},
        {"SmallCol = 100000", false, true, B2, Code::NotEqual, 0, false, "bool:1"},
        {"SmallCol <> 100000", false, true, B2, Code::Equal, 0, false, "bool:1"},
        {"SmallCol > -100000", false, true, B2, Code::GreaterOrEqual, 0, false, "-32768", true},
        {"IntCol < 0.5", false, true, B2, Code::LessOrEqual, 0, false, "0"},
        {"IntCol >= 0.5", false, true, B2, Code::Greater, 0, false, "0"},
        {"IntCol > -1.5", false, true, B2, Code::GreaterOrEqual, 0, false, "-1"},
        {"IntCol <= -1.5", false, true, B2, Code::Less, 0, false, "-1"},
        {"IntCol IN (1, 1.5, 2)", false, true, P4, Code::InList},
        {"IntCol NOT IN (1.5)", false, true, B2, Code::Equal, 0, false, "bool:1"},
        {"IntCol IN (1.5, 2.5)", false, true, B2, Code::NotEqual, 0, false, "bool:1"},
        {"IntCol BETWEEN 0.5 AND 2.5", false, true, B2, Code::And},
        {"IntCol NOT BETWEEN 0.5 AND 2.5", false, true, TokenKind::UnaryOperator, Code::Not},
        {"IntCol BETWEEN 0 AND 2", false, true, P4, Code::Between},
        {"BcdCol < 1.23456", false, true, B2, Code::LessOrEqual, 0, false, "bcd:12300/2"},
        {"DateCol < CURRENT_TIMESTAMP", false, true, B2, Code::LessOrEqual, 0, false, "2026-03-10"},
        {"DateCol >= CURRENT_TIMESTAMP", false, true, B2, Code::Greater, 0, false, "2026-03-10"},
        {"CASE WHEN 1 = 2 THEN 'x' END IS NULL AND IntCol = 1", false, true, B2, Code::And},
        {"CASE WHEN IntCol = 1 THEN 'x' WHEN 2 > 1 THEN 'y' ELSE 'z' END = 'y'", false, true, B2, Code::Equal},
        {"IntCol = TRUE", false, true, B2, Code::Equal, 0, false, "bool:1"},
        {"IntCol <> (1 = 1)", false, true, B2, Code::NotEqual, 0, false, "bool:1"},
        {"Name > NULL", false, true, B2, Code::Greater, 0, false, "NULL"},
        {"Name >= NULL", false, true, B2, Code::GreaterOrEqual, 0, false, "NULL"},
        {"Name = 'Sm*' AND IntCol < 0.5", false, true, B2, Code::And},
    };
    for (const TPreparationCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Filter) + (Case.CaseInsensitive ? " case-insensitive" : "") +
                     (Case.NoPartialCompare ? " no partial compare" : ""));
        TExpTreePtr Tree = Filter(Case.Filter);
        // Taken before preparing, so that a change made to the input tree shows in the comparison
        // below.
        TExpTreePtr Copy = CopyExpressionTree(Tree.get());
        TExpTreePtr Result = Prepared(*Tree, Case.CaseInsensitive, Case.NoPartialCompare);
        EXPECT_TRUE(ExpressionTreesEqual(Tree.get(), Copy.get()));
        // Stops the whole test, not just this case, because everything after it reads Result.
        ASSERT_NE(Result, nullptr);
        EXPECT_EQ(Result->Kind, Case.Kind);
        EXPECT_EQ(Result->Code, Case.Code);
        EXPECT_EQ(Result->PartialLength, Case.PartialLength);
        EXPECT_EQ(Result->IgnoreCase, Case.IgnoreCase);
        if (Case.Constant != "-") {
            ASSERT_NE(Result->Right, nullptr);
            EXPECT_EQ(ShowValue(*Result->Right), Case.Constant);
            EXPECT_EQ(Result->Right->ValueLost, Case.ValueLost);
            // A folded constant must carry its column's type. Boolean constants are left out:
            // IntCol = TRUE keeps bool:1 beside an integer column.
            if (Result->Left && Result->Right->DataType != TypeNone && Result->Right->DataType != TypeBoolean &&
                Result->Left->DataType != TypeBoolean) {
                EXPECT_EQ(Result->Right->DataType, Result->Left->DataType);
            }
        }
        const std::vector<bool> Got = Selection(*Result);
        for (std::size_t i = 0; i < Rows.size(); ++i) {
            // The unprepared tree is evaluated only now, after the check that preparing left it
            // unchanged.
            const bool Expected = Case.Selects ? Case.Selects(Rows[i]) : Selects(*Tree, Rows[i]);
            EXPECT_EQ(Got[i], Expected) << "record " << i << " name " << Rows[i].Name.value_or("NULL");
        }
    }
}

// Explains why the case table gives LIKE '%' a predicate of its own: the unprepared tree would
// give another answer for records 8 and 28.
TEST_F(ConditionPreparationTest, UnpreparedLikeOfOnlyPercentIsFalseForNull) {
    // Kept as it is: prepared, the same filter is true for every record.
    TExpTreePtr Tree = Filter("Name LIKE '%'");
    for (const TRow& Row : Rows) {
        if (Row.Name) continue;
        EXPECT_FALSE(Selects(*Tree, Row));
    }
}

TEST_F(ConditionPreparationTest, FailedFoldFreesWhatWasBuiltAndKeepsTheInput) {
    // 1e308 * 10 exceeds the range of a double. The failing fold is placed as a direct operand, in
    // the second branch of an AND, and inside an IN list beside a prefix comparison, so the error
    // arises at different depths of the tree.
    for (std::string_view Text : {"Amount > 1e308 * 10", "IntCol = 0 AND 1e308 * 10 > 1",
                                  "Name = 'Sm*' OR IntCol IN (1, 1e308 * 10)"}) {
        TExpTreePtr Tree = Filter(Text);
        TExpTreePtr Copy = CopyExpressionTree(Tree.get());
        EXPECT_THROW(Prepared(*Tree), EFloatingPointError) << Text;
        EXPECT_TRUE(ExpressionTreesEqual(Tree.get(), Copy.get())) << Text;
    }
}

TEST_F(ConditionPreparationTest, DeepestAndChainIsPreparedSearchedAndPrinted) {
    TExpTreePtr Comparison = Filter("IntCol < 0.5");
    bool Done = false;
    // The functions called here walk a tree as deep as the limit allows, and must manage on this
    // reduced stack. The comparison is parsed outside, so only the walks are measured.
    korvex::testing::RunWithStack(korvex::testing::HalfThreadStack, [&] {
        // Comparisons of two levels under MaxExpressionDepth - 2 ANDs.
        TExpTreePtr Chain;
        // MaxExpressionDepth - 1 comparisons need one AND fewer, since the first becomes the chain
        // itself. With a limit of 5 that is 4 comparisons under 3 ANDs, and 3 + 2 levels make 5.
        for (std::int32_t i = 0; i < MaxExpressionDepth - 1; ++i)
            AddAndCondition(Chain, CopyExpressionTree(Comparison.get()));
        TExpTreePtr Result = Prepared(*Chain);
        TExpTreePtr Copy = CopyExpressionTree(Result.get());
        EXPECT_TRUE(ExpressionTreesEqual(Result.get(), Copy.get()));
        EXPECT_FALSE(ExpressionTreesEqual(Result.get(), Chain.get()));  // < became <=
        EXPECT_TRUE(ContainsColumnReference(Result.get()));
        EXPECT_FALSE(ContainsNotOperator(Result.get()));
        EXPECT_EQ(FindFirstColumnReference(Result.get())->ColumnName(), "IntCol");
        const std::string Text = ExpressionToText(Result.get());
        // The operator is the new one, but the constant still prints as 0.5 although its folded
        // value is 0: the text follows the literal as written.
        EXPECT_TRUE(Text.starts_with("IntCol <= 0.5 AND IntCol <= 0.5 AND"));
        // Every comparison but the last is followed by " AND ", five characters. Two comparisons
        // give 2 * 18 - 5 = 31.
        EXPECT_EQ(Text.size(), (MaxExpressionDepth - 1) * std::string_view("IntCol <= 0.5 AND ").size() - 5);
        Done = true;
    });
    // Shows that the body ran to its end.
    EXPECT_TRUE(Done);
}

// Words of Windows-1250 letters with c-caron, s-caron, z-caron and e-acute
// in both cases, after a start that the patterns' prefixes may match.
std::vector<std::string> PreparationWords() {
    // A hex escape takes in every hex digit that follows, so "\x8am" works only because m is not
    // one; a letter from a to f there would need a split literal.
    const std::string_view Starts[] = {"", "Sm", "sm", "SM", "\x8am", "Sm%", "a%b", "A%B", "\xe8", "\xc8", "c", "C",
                                       "\xe9", "Sm\\", "a%"};
    // The wildcards and the escape character are included because in a column's text they are
    // ordinary characters, and only the pattern may give them a meaning.
    const std::string_view Letters = "bamSs%_\\\xe8\xc8\x9a\x8a\x9e\x8e\xe9\xc9";
    // The fixed seed and the plain remainders give the same words on each run, so a failure can be
    // repeated.
    std::mt19937 Random(20261212);
    std::vector<std::string> Words;
    for (int i = 0; i < 2100; ++i) {
        std::string Word(Starts[Random() % std::size(Starts)]);
        // Adds up to four letters. With none, the word is the bare start, which may be empty text
        // but is not NULL.
        for (std::size_t n = Random() % 5; n > 0; --n) Word += Letters[Random() % Letters.size()];
        Words.push_back(Word);
    }
    return Words;
}

TEST_F(ConditionPreparationTest, LikePrefixSelectsWhatLikeSelects) {
    const std::vector<std::string> Words = PreparationWords();
    std::vector<TRow> WordRows;
    for (const std::string& Word : Words) {
        TRow Row{Word, Source.EmptyRecord()};
        Source.PutText(Row.Record, "Name", Word);
        WordRows.push_back(std::move(Row));
    }
    struct TPattern {
        std::string_view Filter;
        // Whether the pattern must become a partial comparison; the selection must equal that of
        // LIKE either way.
        bool Prefix;
    };
    const TPattern Patterns[] = {
        {"Name LIKE 'Sm%'", true},         {"Name LIKE 'Sm\\%%' ESCAPE '\\'", true},
        {"Name LIKE 'a\\%b%' ESCAPE '\\'", true}, {"Name LIKE '\xe8%'", true},
        {"Name LIKE '\xc8%'", true},      {"Name NOT LIKE '\xc8%'", true},
        {"Name LIKE 'S_m%'", false},       {"Name LIKE '%m'", false},
        {"Name LIKE '\\%' ESCAPE '\\'", false},
    };
    for (std::uint32_t Locale : {0u, Slovene}) {
        for (const TPattern& Pattern : Patterns) {
            SCOPED_TRACE(std::string(Pattern.Filter) + " locale " + std::to_string(Locale));
            TExpTreePtr Tree = Filter(Pattern.Filter);
            // Called directly because Prepared always folds with Slovene, while here folding and
            // evaluation have to use the loop's locale.
            TExpTreePtr Result = PrepareConditionTree(Tree.get(), Source.Owner(), TFakeColumnSource::ReadCallback,
                                                      Locale, false, false);
            EXPECT_EQ(Result->Kind == TokenKind::CompareOperator, Pattern.Prefix);
            int Matches = 0;
            for (const TRow& Row : WordRows) {
                const bool Like = Selects(*Tree, Row, Locale);
                EXPECT_EQ(Selects(*Result, Row, Locale), Like) << Row.Name.value_or("NULL");
                Matches += Like;
            }
            EXPECT_GT(Matches, 0);  // the words reach the pattern
        }
    }
}

}  // namespace
}  // namespace condition_preparation_test
}  // namespace rezezo
