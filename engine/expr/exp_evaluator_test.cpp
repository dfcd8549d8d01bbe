/*
 * Pins down what evaluation leaves in a tree's root, for expressions written as text and for nodes
 * built by hand. The text route parses and verifies against a fake column source, evaluates over
 * the fixture's record and compares the root in ShowValue's notation. The hand-built route skips
 * the verifier, so those tests set types, sizes and arguments themselves before calling
 * EvaluateExpression. Trees are often evaluated several times with a changed record, marker or
 * table, which would expose anything wrongly kept from the run before. The closing tests lower the
 * evaluated-value limit, shared state outside the trees, and watch how far buffers grow.
 */
#include "engine/expr/exp_evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_limits.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"
#include "engine/expr/testing/value_bytes.h"
#include "platform/os/stack_thread_testsupport.h"

namespace rezezo {
namespace exp_evaluator_test {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::InstalledEngine;
using korvex::testing::MakeField;
using korvex::testing::ShowValue;
using korvex::testing::TFakeColumnSource;
using korvex::testing::TFakeSourceTable;

// LongName is wide enough for the 300 letters whose doubling passes 512 characters in
// CastResultsKeepTheirSizes. Naziv gives ShortTextsCannotExhaustMemory a column to repeat, so the
// size there depends on the record and not on a literal.
std::vector<TFieldDescriptor> EvaluatorFields() {
    std::vector<TFieldDescriptor> Fields = TFakeColumnSource::DefaultFields();
    Fields.push_back(MakeField(25, "LongName", TypeString, 0, 300));
    Fields.push_back(MakeField(26, "Naziv", TypeString, 0, 60));
    return Fields;
}

// Restores the evaluated-value limit on every path.
struct TEvaluatorLimit {
    // SetMaxEvaluatedValueSize returns the limit it replaces, which is kept for the destructor.
    // Because the limit lies outside the fixture, one left lowered would carry over into later
    // tests.
    explicit TEvaluatorLimit(std::int32_t Limit) : Previous(SetMaxEvaluatedValueSize(Limit)) {}
    ~TEvaluatorLimit() { SetMaxEvaluatedValueSize(Previous); }
    std::int32_t Previous;
};

// Record holds the current row and Source says how its columns are laid out and read. Tests change
// Record between evaluations, so a tree verified once can be run for many rows.
class EvaluatorTest : public ::testing::Test {
protected:
    // Runs after the members are built: Source must exist before it can supply an empty record,
    // and the custom functions are given to the engine before a test body verifies its first text.
    EvaluatorTest() {
        korvex::testing::StartEngineWithFunctions(Installed.engine(), korvex::testing::TestFunctions());
        Record = Source.EmptyRecord();
    }

    // Stops before evaluation, so a test can change the record, inspect declared sizes or evaluate
    // the same tree repeatedly. Wrap is handed on for the form a condition takes as a filter.
    TExpTreePtr Verified(std::string_view Text, bool Wrap = false) {
        return korvex::testing::VerifyExpressionText(Parser, Verifier, Source, Text, Wrap);
    }
    // Takes Record as it stands at the call, so a Put made after verification is seen by the next
    // evaluation.
    void Evaluate(TExpToken& Tree) { korvex::testing::EvaluateOverSource(Tree, Source, Record); }
    TExpTreePtr Evaluated(std::string_view Text, bool Wrap = false) {
        TExpTreePtr Tree = Verified(Text, Wrap);
        Evaluate(*Tree);
        return Tree;
    }
    std::string ErrorOf(std::string_view Text) {
        return CatchEngineError([&] { Evaluated(Text); }).what();
    }

    // Installed is declared first and therefore destroyed last, after the parser, verifier and
    // source that follow it.
    InstalledEngine Installed;
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    TFakeColumnSource Source{EvaluatorFields()};
    std::vector<std::uint8_t> Record;
};

// Expected is in ShowValue's notation: "bool:1" for a boolean, bare digits for a number, quotes
// around a text, NULL without quotes. In "bcd:15000/2" the value 1.5 is counted in ten-thousandths
// (1.5 * 10000 = 15000), with the scale of 2 after the slash.
struct TEvaluationCase {
    std::string_view Text;
    std::string_view Expected;
    std::string_view Unread = {};  // a column the evaluation must not read
};

// The answers have two values, not SQL's three. A NULL boolean counts by its value bytes, so with
// Active NULL over zero bytes NOT Active is true. NULL also equals NULL, which makes NULL IN (1,
// NULL) and NULL BETWEEN NULL AND NULL true.
TEST_F(EvaluatorTest, EvaluationTable) {
    Source.Put(Record, "Qty", korvex::testing::I32(7));
    Source.PutNull(Record, "Active");  // NULL with value bytes 0
    Source.PutNull(Record, "Name");
    Source.SetBlob("Memo", "abcdefgh");
    // Rows with a third entry check that evaluation stops early. FALSE AND (Qty / 0 = 1) would
    // otherwise divide by zero, and COALESCE(NULL, 2, Qty) has its answer at the 2. A failed cast
    // gives NULL and no error: '12x' is not read as 12.
    const TEvaluationCase Cases[] = {
        {"FALSE AND (Qty / 0 = 1)", "bool:0", "Qty"},
        {"TRUE OR Qty = 1", "bool:1", "Qty"},
        {"TRUE AND Qty = 7", "bool:1"},
        {"NOT Active", "bool:1"},
        {"Active AND TRUE", "bool:0"},
        {"'abc' NOT LIKE 'x%'", "bool:1"},
        {"Name NOT LIKE 'x%'", "bool:1"},
        {"NULL LIKE '%'", "bool:0"},
        {"'a%c' LIKE 'a!%c' ESCAPE '!'", "bool:1"},
        {"'abc' LIKE 'a!%' ESCAPE '!'", "bool:0"},
        {"5 IN (1, NULL, 5)", "bool:1"},
        {"NULL IN (1, NULL)", "bool:1"},
        {"NULL NOT IN (1, 2)", "bool:1"},
        {"Qty IN (1, 2)", "bool:0"},
        {"Qty BETWEEN 1 AND 7", "bool:1"},
        {"Qty NOT BETWEEN 1 AND 6", "bool:1"},
        {"Qty BETWEEN 8 AND 9", "bool:0"},
        {"NULL BETWEEN NULL AND NULL", "bool:1"},
        {"COALESCE(Name, NULL)", "NULL"},
        {"COALESCE(NULL, 2, Qty)", "2", "Qty"},
        {"IF(Qty = 7 THEN 'yes' ELSE 'no')", "'yes'"},
        {"IFNULL(NULL THEN 'a' ELSE 'b')", "'a'"},
        {"IFNULL(1 THEN 'a' ELSE 'b')", "'b'"},
        {"NULLIF(3, 3)", "NULL"},
        {"NULLIF(3, 4)", "3"},
        {"CASE WHEN 1 = 2 THEN 'x' END", "NULL"},
        {"CASE WHEN Qty = 6 THEN 'six' WHEN Qty = 7 THEN 'seven' ELSE 'other' END", "'seven'"},
        {"CASE Qty WHEN 1 THEN 'one' ELSE 'other' END", "'other'"},
        {"CAST('12x' AS INTEGER)", "NULL"},
        {"CAST('12' AS INTEGER)", "12"},
        {"CAST(Memo AS CHAR(5))", "'abcde'"},
        {"CAST(1.5 AS DECIMAL(10,2))", "bcd:15000/2"},
        {"CAST(5 AS BOOLEAN)", "bool:1"},
        {"Name + 'x'", "'x'"},
        {"Qty * 2 + 1", "15"},
        {"-Qty", "-7"},
    };
    for (const TEvaluationCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // Source counts reads over the whole table of cases, so the difference is compared and not
        // the count itself. It is taken before Evaluated, so a read made during verification would
        // fail the case as well.
        const int ReadsBefore = Case.Unread.empty() ? 0 : Source.ReadsOf(Case.Unread);
        TExpTreePtr Tree = Evaluated(Case.Text);
        EXPECT_EQ(ShowValue(*Tree), Case.Expected);
        if (!Case.Unread.empty()) {
            EXPECT_EQ(Source.ReadsOf(Case.Unread), ReadsBefore);
        }
    }
    // A condition as a filter has it: wrapped, the same answer.
    EXPECT_EQ(ShowValue(*Evaluated("Qty = 7", true)), "bool:1");
}

// A long list of integer constants is looked up as a set; whatever the
// list holds, each tested value gets the answer of the entry-by-entry
// comparison, also when one tree is evaluated again for another row.
TEST_F(EvaluatorTest, LongInListsAnswerAsTheirEntriesCompared) {
    // 40 entries 100..139, then those of the case.
    std::string Ints;
    // Each entry brings its own trailing comma, so a case's list can be appended directly and
    // closes the IN list.
    for (int Entry = 100; Entry < 140; ++Entry) Ints += std::to_string(Entry) + ", ";
    struct TListCase {
        std::string List;
        std::vector<std::pair<std::optional<std::int32_t>, bool>> Answers;  // Qty (nullopt: NULL), IN
    };
    // Qty 139 and 140 stand on either side of the last common entry. In the first list 7 comes
    // after 1000, so a lookup that relied on the entries being written in ascending order would
    // miss it.
    const TListCase Cases[] = {
        {"1000, 7", {{7, true}, {8, false}, {100, true}, {139, true}, {140, false}, {std::nullopt, false}}},
        // 2^32 + 7 is no 7 at a narrower width.
        {"4294967303", {{7, false}, {120, true}}},
        // A NULL entry: NULL equals it.
        {"NULL", {{std::nullopt, true}, {7, false}, {105, true}}},
        // A float entry compares as a float.
        {"7.0", {{7, true}, {8, false}}},
        {"6.5 + 0.5", {{7, true}, {101, true}, {6, false}}},
    };
    for (const TListCase& Case : Cases) {
        // NOT IN is expected to be the exact opposite, for NULL too: with no NULL in the list, a
        // NULL Qty gives false for IN and true for NOT IN.
        for (const bool Negated : {false, true}) {
            const std::string Text = std::string(Negated ? "Qty NOT IN (" : "Qty IN (") + Ints + Case.List + ")";
            // The tail shows the entries that tell the cases apart. The 40 common entries alone
            // take 40 * 5 = 200 characters, so the subtraction cannot go below zero.
            SCOPED_TRACE(Text.substr(Text.size() - 30));
            // Verified once for all the answers of a case: whatever the first evaluation prepares
            // from the list has to serve the later rows, including a change from an integer to
            // NULL.
            TExpTreePtr Tree = Verified(Text);
            for (const auto& [Qty, In] : Case.Answers) {
                SCOPED_TRACE(Qty ? std::to_string(*Qty) : "NULL");
                if (Qty)
                    Source.Put(Record, "Qty", korvex::testing::I32(*Qty));
                else
                    Source.PutNull(Record, "Qty");
                Evaluate(*Tree);
                // In != Negated turns the expected answer round for NOT IN: Qty 8 in the first
                // case has In false, so with Negated true the result is "bool:1".
                EXPECT_EQ(ShowValue(*Tree), In != Negated ? "bool:1" : "bool:0");
            }
        }
    }
    // Other widths of the tested value.
    Source.Put(Record, "SmallCol", korvex::testing::I16(7));
    // 4294967303 is 2^32 + 7, so its low 32 bits are 7. Cutting the tested value down to the width
    // of the entries would wrongly find it in the list ending in 7.
    Source.Put(Record, "LargeIntCol", korvex::testing::I64(4294967303));
    EXPECT_EQ(ShowValue(*Evaluated("SmallCol IN (" + Ints + "1000, 7)")), "bool:1");
    EXPECT_EQ(ShowValue(*Evaluated("LargeIntCol IN (" + Ints + "1000, 7)")), "bool:0");
    EXPECT_EQ(ShowValue(*Evaluated("LargeIntCol IN (" + Ints + "4294967303)")), "bool:1");
}

// A "?" marker keeps its node and takes a new value at every run: a list
// that holds one is never taken as a set of the values it had first.
TEST_F(EvaluatorTest, ALongInListSeesItsMarkersNewValue) {
    korvex::testing::TFakeQueryStatement Statement;
    std::string List;
    // The comma leads here, because the marker stands first in the list and the constants follow
    // it.
    for (int Entry = 100; Entry < 140; ++Entry) List += ", " + std::to_string(Entry);
    TExpTreePtr In =
        Statement.ParseText("5 IN (?" + List + ")", ParseFlags::AllowPredicates | ParseFlags::AllowParameters);
    ASSERT_EQ(Statement.Parameters.size(), 1u);
    // A reference into the tree that In owns, so writing through it changes the list that the next
    // evaluation sees.
    TExpToken& Marker = *Statement.Parameters[0];
    // With 6 the answer must turn false although 5 was in the list on the run before, and the last
    // 5 must turn it true again. A set kept from either earlier run would fail one of these steps.
    for (const auto& [Value, Expected] : {std::pair{5, "bool:1"}, std::pair{6, "bool:0"}, std::pair{5, "bool:1"}}) {
        Marker.DataType = TypeInteger;
        Marker.IsNull = false;
        WriteIntegerValue(Marker, Value);
        EvaluateExpression(In.get(), nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(ShowValue(*In), Expected) << "marker " << Value;
    }
}

TEST_F(EvaluatorTest, CastResultsKeepTheirSizes) {
    // A NULL result still has a size here: one byte, the room of a terminator.
    TExpTreePtr Blob = Evaluated("CAST(NULL AS BLOB)");
    EXPECT_TRUE(Blob->IsNull);
    EXPECT_EQ(Blob->ValueSize(), 1);

    // A text longer than 512 characters through the common type of
    // COALESCE comes out whole.
    const std::string Long(300, 'n');
    // 300 + 300 gives 600 characters, beyond the 512 at which a common text type might cut it.
    // Reading the value back shows that neither the sum nor the COALESCE around it shortened the
    // text.
    Source.PutText(Record, "LongName", Long);
    TExpTreePtr Doubled = Evaluated("COALESCE(LongName + LongName, 'x')");
    EXPECT_FALSE(Doubled->IsNull);
    EXPECT_EQ(ReadTextValue(*Doubled), Long + Long);

    // The BCD bytes themselves.
    TExpTreePtr Decimal = Evaluated("CAST(1.5 AS DECIMAL(10,2))");
    const korvex::testing::TValueBytes Expected = korvex::testing::Bcd(15000, 2);
    ASSERT_EQ(Decimal->ValueSize(), static_cast<std::int32_t>(Expected.size()));
    EXPECT_EQ(std::memcmp(Decimal->Value(), Expected.data(), Expected.size()), 0);
}

TEST_F(EvaluatorTest, SubQueriesRunOnThePredicatesQuery) {
    korvex::testing::TFakeQueryStatement Statement;
    const auto Where = ParseFlags::AllowPredicates | ParseFlags::AllowSubQueries | ParseFlags::AllowQualifiedNames;
    TExpTreePtr In = Statement.ParseText("Qty IN (SELECT a FROM t)", Where);
    TExpTreePtr NotIn = Statement.ParseText("Qty NOT IN (SELECT a FROM t)", Where);
    korvex::testing::TFakeDataQuery& Main = Statement.MainQuery();
    // Each run uses up one count, from the front. 0 rows make IN false, 3 make it true, and 1
    // makes NOT IN false; the final check that the list is empty shows that each evaluation asked
    // the query once.
    Main.ScriptedCounts = {0, 3, 1};
    // No column callback: evaluating the tested operand would raise.
    const auto Run = [](TExpToken& Tree) {
        EvaluateExpression(&Tree, nullptr, nullptr, nullptr, 0);
        return ShowValue(Tree);
    };
    EXPECT_EQ(Run(*In), "bool:0");
    EXPECT_EQ(Run(*In), "bool:1");
    EXPECT_EQ(Run(*NotIn), "bool:0");
    // The query receives the predicate node itself, and In appears twice because its second
    // evaluation runs the sub-query again instead of reusing the first count.
    EXPECT_EQ(Main.Predicates, (std::vector<TExpToken*>{In.get(), In.get(), NotIn.get()}));
    EXPECT_TRUE(Main.ScriptedCounts.empty());
}

TEST_F(EvaluatorTest, TextIndexFunctionsAskTheColumnsSourceTable) {
    // The length is given because the text has a zero byte in the middle: built from the literal
    // alone, the string would end at "ab" and the two functions could not be told apart below.
    Source.SetBlob("Memo", std::string("ab\0cd", 5));
    // Without a source table: false and 0.
    EXPECT_EQ(ShowValue(*Evaluated("TEXTSEARCH('cd' IN Memo)")), "bool:0");
    EXPECT_EQ(ShowValue(*Evaluated("TEXTOCCURS('cd' IN Memo)")), "0");

    TFakeSourceTable Table;
    Table.SetTableName("Artikli");
    Table.SearchAnswer = true;
    Table.OccursAnswer = 4;
    Source.SetSourceTable(&Table);
    EXPECT_EQ(ShowValue(*Evaluated("TEXTSEARCH('cd' IN Memo)")), "bool:1");
    EXPECT_EQ(ShowValue(*Evaluated("TEXTOCCURS('cd' IN Memo)")), "4");
    ASSERT_EQ(Table.Calls.size(), 2u);
    // TEXTSEARCH gets every byte held, TEXTOCCURS the text to its zero.
    EXPECT_EQ(Table.Calls[0].FieldNo, 9);
    EXPECT_EQ(Table.Calls[0].FieldName, "Memo");
    EXPECT_EQ(Table.Calls[0].Words, "cd");
    EXPECT_EQ(Table.Calls[0].FieldText, std::string("ab\0cd", 5));
    EXPECT_EQ(Table.Calls[1].FieldText, "ab");

    // Evaluated twice without being verified again: 0 while the node has no table bound, then the
    // table's value once SourceTable is set on the node.
    TExpTreePtr AutoInc = Verified("LASTAUTOINC('Artikli')");
    Evaluate(*AutoInc);
    EXPECT_EQ(ShowValue(*AutoInc), "0");
    Table.LastAutoInc = 41;
    AutoInc->SourceTable = &Table;  // as the verifier binds an SQL owner's
    Evaluate(*AutoInc);
    EXPECT_EQ(ShowValue(*AutoInc), "41");
}

// ---- Hand-built trees, as a remote client may send them ----

TExpToken* Node(std::uint8_t Kind, std::uint8_t Code, std::string_view Text) {
    // The node belongs to the caller until it is hung under a parent or given to a TExpTreePtr.
    // DataType and the value are left as a new token has them, so a test sets those its case
    // depends on.
    auto* Token = new TExpToken;
    Token->Kind = Kind;
    Token->Code = Code;
    Token->Text = std::string(Text);
    return Token;
}

TExpToken* IntegerConstant(std::int32_t Value) {
    TExpToken* Token = Node(TokenKind::ConstantValue, 0, std::to_string(Value));
    WriteIntegerValue(*Token, Value);
    Token->DataType = TypeInteger;
    return Token;
}

// Argument 0 is the tested operand and the entries would follow it, so a single argument means an
// empty list. That is a legal form and not a missing argument: nothing matches, which makes IN
// false and NOT IN true.
TEST_F(EvaluatorTest, EmptyInListsAnswerByTheirForm) {
    for (const auto& [Code, Expected] : {std::pair{ExpOperatorCode::InList, "bool:0"},
                                         std::pair{ExpOperatorCode::NotInList, "bool:1"}}) {
        TExpTreePtr Tree(Node(TokenKind::ExtendedBinaryOperator, Code, "IN"));
        Tree->DataType = TypeBoolean;
        Tree->SetArgument(0, IntegerConstant(5));
        EvaluateExpression(Tree.get(), nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(ShowValue(*Tree), Expected);
    }
}

TEST_F(EvaluatorTest, IllegalNodesRaiseTheInternalError) {
    // The position in the messages is 0, 0 because hand-built nodes never pass through the parser
    // that would place them.
    const std::string Prefix = "REZEZO Engine Error # 11949 SQL parsing error - Internal error: ";
    const std::string Suffix = " at line 0, column 0";
    // Takes ownership of the node it is given, so the whole tree is freed after the error. The
    // null callback is part of the test: a tree that reaches a column has no way to read it.
    const auto ErrorOfTree = [&](TExpToken* Built) {
        TExpTreePtr Tree(Built);
        const EREZEZOEngineError Error =
            CatchEngineError([&] { EvaluateExpression(Tree.get(), nullptr, nullptr, nullptr, 0); });
        EXPECT_EQ(Error.ErrorCode, REZEZO_SQLPARSE);
        return std::string(Error.what());
    };

    TExpToken* Plus = Node(TokenKind::BinaryOperator, ExpOperatorCode::Add, "+");
    Plus->Left = IntegerConstant(1);
    EXPECT_EQ(ErrorOfTree(Plus), Prefix + "Expression node \"+\" specified illegally" + Suffix);

    // The second argument has the kind and text of a sub-query's holder but no query attached. The
    // error names the IN node and not the holder.
    TExpToken* In = Node(TokenKind::ExtendedBinaryOperator, ExpOperatorCode::InSubQuery, "IN");
    In->SetArgument(0, IntegerConstant(1));
    In->SetArgument(1, Node(TokenKind::ColumnName, 0, "SELECT a FROM t"));
    EXPECT_EQ(ErrorOfTree(In), Prefix + "Expression node \"IN\" specified illegally" + Suffix);

    // Both arguments are present and the node is still refused, so two plain constants are not
    // everything its rule needs. The verified NULLIF(3, 4) in EvaluationTable does evaluate.
    TExpToken* NullIf = Node(TokenKind::FunctionName, ExpOperatorCode::NullIf, "NULLIF");
    NullIf->SetArgument(0, IntegerConstant(1));
    NullIf->SetArgument(1, IntegerConstant(2));
    EXPECT_EQ(ErrorOfTree(NullIf), Prefix + "Expression node \"NULLIF\" specified illegally" + Suffix);

    // MYFUNC takes two parameters.
    TExpToken* Custom = Node(TokenKind::FunctionName, ExpOperatorCode::CustomFunction, "MYFUNC");
    Custom->SetArgument(0, IntegerConstant(1));
    EXPECT_EQ(ErrorOfTree(Custom), Prefix + "Function \"MYFUNC\" specified illegally" + Suffix);

    TExpToken* Column = Node(TokenKind::ColumnName, 0, "Name");
    Column->SetColumnName("Name");
    EXPECT_EQ(ErrorOfTree(Column), Prefix + "Column \"Name\" specified illegally" + Suffix);

    // A boolean operand whose buffer does not hold its value.
    TExpToken* And = Node(TokenKind::BinaryOperator, ExpOperatorCode::And, "AND");
    And->Left = Node(TokenKind::ConstantValue, 0, "TRUE");
    And->Left->DataType = TypeBoolean;
    And->Left->SetValueSize(0);
    And->Right = IntegerConstant(1);
    EXPECT_EQ(ErrorOfTree(And), Prefix + "Expression node \"TRUE\" specified illegally" + Suffix);
}

// ValueSize counts the terminator, as with the 'a' of size 2 further down. Adding two sizes and
// dropping one terminator gives 2 + 2 - 1 = 3 there, but 0 + 0 - 1 = -1 here, so the result needs
// a floor of one byte.
TEST_F(EvaluatorTest, TextsOfNoSizeConcatenateIntoOneByte) {
    // A NULL plain BLOB has ValueSize 0; their sum is still a terminator.
    TExpTreePtr Plus(Node(TokenKind::BinaryOperator, ExpOperatorCode::Add, "+"));
    Plus->DataType = TypeBLOB;
    for (TExpToken** Side : {&Plus->Left, &Plus->Right}) {
        *Side = Node(TokenKind::ConstantValue, 0, "blob");
        (*Side)->DataType = TypeBLOB;
        (*Side)->SetValueSize(0);
    }
    EvaluateExpression(Plus.get(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(Plus->ValueSize(), 1);
    EXPECT_EQ(ReadTextValue(*Plus), "");
}

TEST_F(EvaluatorTest, ConstantsFoldToTheTargetsType) {
    // Stands for the column or operand a constant is folded for: its type and size are set and its
    // value is left alone. The temporary lives until the end of the statement that calls Fold, so
    // dereferencing it in the argument is fine.
    const auto Target = [](std::uint8_t Type, std::int32_t Size) {
        auto Token = std::make_unique<TExpToken>();
        Token->DataType = Type;
        Token->SetValueSize(Size);
        return Token;
    };
    // The verified tree is destroyed on return, so the constant handed back must hold its own
    // value and not refer to the expression.
    const auto Fold = [&](const TExpToken& Into, std::string_view Text) {
        TExpTreePtr Tree = Verified(Text);
        return EvaluateAsConstant(Into, Tree.get(), Record.data(), Source.Owner(), TFakeColumnSource::ReadCallback,
                                  0);
    };
    // 70000 lies above 32767, the largest smallint, so folding to that type stops there and sets
    // ValueLost. The float target takes 70000 + 1 = 70001 without loss.
    Source.Put(Record, "Qty", korvex::testing::I32(70000));
    // Saturated into a smallint, the loss flagged.
    TExpTreePtr Small = Fold(*Target(TypeSmallInt, 2), "Qty");
    EXPECT_EQ(Small->Kind, TokenKind::ConstantValue);
    EXPECT_EQ(ShowValue(*Small), "32767");
    EXPECT_TRUE(Small->ValueLost);
    TExpTreePtr Float = Fold(*Target(TypeFloat, 8), "Qty + 1");
    EXPECT_EQ(ShowValue(*Float), "70001");
    EXPECT_FALSE(Float->ValueLost);
    // A string stays a string; a NULL takes the target's type.
    TExpTreePtr Text = Fold(*Target(TypeInteger, 4), "'abc'");
    EXPECT_EQ(ShowValue(*Text), "'abc'");
    // Qty is still 70000, so the condition fails and the ELSE branch yields the NULL.
    TExpTreePtr Null = Fold(*Target(TypeFloat, 8), "IF(Qty = 1 THEN Qty ELSE NULL)");
    EXPECT_EQ(Null->DataType, TypeFloat);
    EXPECT_TRUE(Null->IsNull);
    // A pair the conversion does not cover folds to zero bytes.
    TExpTreePtr Uncovered = Fold(*Target(TypeBLOB, 8), "Qty");
    EXPECT_EQ(Uncovered->DataType, TypeBLOB);
    EXPECT_EQ(Uncovered->ValueSize(), 8);
    EXPECT_EQ(std::count(Uncovered->Value(), Uncovered->Value() + 8, 0), 8);

    // Refreshed in place, its own type as the target: the type it had
    // rules, whatever the value it is given brings, and its text stays.
    TExpTreePtr Refreshed = Fold(*Target(TypeFloat, 8), "Qty");
    Refreshed->Text = "Qty";
    TExpTreePtr Sum = Verified("Qty + 1");
    Source.Put(Record, "Qty", korvex::testing::I32(41));
    // The same node is both target and destination. Its float type and size of 8 have to be taken
    // before the integer sum 41 + 1 is written, or the constant would turn into an integer on its
    // first refresh.
    EvaluateIntoConstant(*Refreshed, *Refreshed, *Sum, Record.data(), Source.Owner(), TFakeColumnSource::ReadCallback,
                         0);
    EXPECT_EQ(Refreshed->DataType, TypeFloat);
    EXPECT_EQ(Refreshed->ValueSize(), 8);
    EXPECT_EQ(ShowValue(*Refreshed), "42");
    EXPECT_EQ(Refreshed->Text, "Qty");
}

// A left-deep chain of Depth nodes over Leaf.
TExpTreePtr LeftDeepChain(std::int32_t Depth, std::uint8_t Code, const std::function<TExpToken*()>& Leaf) {
    // Depth 1 is the leaf alone; depth 3 is op(op(leaf, leaf), leaf). A chain of Depth levels
    // therefore has Depth leaves, which is why the concatenation test expects that many letters.
    TExpTreePtr Tree(Leaf());
    for (std::int32_t Level = 1; Level < Depth; Level += 1) {
        TExpToken* Parent = Node(TokenKind::BinaryOperator, Code, "op");
        Parent->DataType = Tree->DataType;
        // release empties Tree before the reset below; without it, reset would delete the chain
        // that Parent has just taken as its left operand.
        Parent->Left = Tree.release();
        Parent->Right = Leaf();
        Tree.reset(Parent);
    }
    return Tree;
}

TEST_F(EvaluatorTest, DeepChainsEvaluateWithinHalfAThreadStack) {
    // With TRUE in every leaf no AND is settled by its left side, so the right operands are
    // evaluated too.
    const auto True = [] {
        TExpToken* Token = Node(TokenKind::ConstantValue, 0, "TRUE");
        Token->DataType = TypeBoolean;
        WriteBooleanValue(*Token, true);
        return Token;
    };
    const auto Letter = [] {
        TExpToken* Token = Node(TokenKind::ConstantValue, 0, "'a'");
        Token->DataType = TypeString;
        // One letter and its terminator; the size is set before the text is written into it.
        Token->SetValueSize(2);
        WriteTextValue(*Token, "a");
        return Token;
    };
    TExpTreePtr Ands = LeftDeepChain(MaxExpressionDepth, ExpOperatorCode::And, True);
    TExpTreePtr Texts = LeftDeepChain(MaxExpressionDepth, ExpOperatorCode::Add, Letter);
    // Evaluation alone runs on the reduced stack. The chains are built outside it and are exactly
    // as deep as MaxExpressionDepth allows, the deepest recursion a legal tree can cause.
    korvex::testing::RunWithStack(korvex::testing::HalfThreadStack, [&] {
        EvaluateExpression(Ands.get(), nullptr, nullptr, nullptr, 0);
        EvaluateExpression(Texts.get(), nullptr, nullptr, nullptr, 0);
    });
    EXPECT_EQ(ShowValue(*Ands), "bool:1");
    EXPECT_EQ(ReadTextValue(*Texts), std::string(MaxExpressionDepth, 'a'));
}

}  // namespace
}  // namespace exp_evaluator_test
}  // namespace rezezo

namespace rezezo {
namespace exp_evaluator_test {
namespace {

// Every node's buffer, however large its declared size.
std::int32_t LargestCapacity(const TExpToken* Token) {
    // Ends the recursion at absent operands, so leaves and nodes with one operand need no case of
    // their own.
    if (!Token) return 0;
    std::int32_t Largest = std::max({Token->ValueCapacity(), LargestCapacity(Token->Left), LargestCapacity(Token->Right)});
    for (const TExpToken* Argument : Token->Arguments) Largest = std::max(Largest, LargestCapacity(Argument));
    return Largest;
}

// Also run with ASAN_OPTIONS=max_allocation_size_mb=64 (CMakeLists.txt), so
// that an allocation sized from a count or a declared size fails it.
class ExprHugeValuesTest : public EvaluatorTest {};

TEST_F(ExprHugeValuesTest, TypingAllocatesNothingAndEvaluationRefusesBeforeGrowing) {
    TExpTreePtr Tree = Verified("UPPER(LEFT(REPEAT('ab' FOR 1000000000) FOR 5))");
    // From the root UPPER through LEFT to REPEAT. Its declared size is 2 * 1000000000 + 1 for the
    // terminator, just within a 32-bit integer, while its buffer still has the minimum capacity.
    const TExpToken& Repeat = *Tree->Arguments[0]->Arguments[0];
    EXPECT_EQ(Repeat.ValueSize(), 2'000'000'001);
    EXPECT_LE(LargestCapacity(Tree.get()), TExpToken::MinValueCapacity);
    // The stream still carries the declared size, zero-padded.
    EXPECT_EQ(Repeat.GetStreamSize() - Repeat.Text.size() - Repeat.ColumnName().size(),
              exp_stream::MinNodeSize + 2'000'000'001u);

    // Lowered after verification, so the refusal comes from evaluation. The capacity checked at
    // the end is still the minimum: the size was rejected before the node's buffer grew.
    TEvaluatorLimit Limit(1 << 20);
    const EREZEZOEngineError Error = CatchEngineError([&] { Evaluate(*Tree); });
    EXPECT_EQ(Error.ErrorCode, REZEZO_OSENOMEM);
    EXPECT_EQ(Repeat.ValueCapacity(), TExpToken::MinValueCapacity);
}

TEST_F(ExprHugeValuesTest, SizesFollowTheTextNotTheCount) {
    // The count now comes from the record. 2 * 2147483647 + 1 is 4294967295, which as a signed
    // 32-bit number would be -1 and slip under the limit, so the product has to be formed in 64
    // bits.
    Source.Put(Record, "Qty", korvex::testing::I32(2'147'483'647));
    EXPECT_EQ(CatchEngineError([&] { Evaluated("REPEAT('ab' FOR Qty)"); }).ErrorCode, REZEZO_OSENOMEM);

    TExpTreePtr Repeated = Evaluated("REPEAT('ab' FOR 400000)");
    EXPECT_EQ(ReadTextValue(*Repeated).size(), 800'000u);
    EXPECT_EQ(Repeated->ValueSize(), 800'001);

    // 20 letters, so LEFT and RIGHT with the largest count must report 21 bytes with the
    // terminator: the size follows the text there is, not the count asked for.
    const std::string Name = "abcdefghijklmnopqrst";
    Source.PutText(Record, "Name", Name);
    for (std::string_view Text : {"LEFT(Name FOR 2147483647)", "RIGHT(Name FOR 2147483647)"}) {
        TExpTreePtr Tree = Evaluated(Text);
        EXPECT_EQ(ReadTextValue(*Tree), Name) << Text;
        EXPECT_EQ(Tree->ValueSize(), 21) << Text;
    }
}

TEST_F(ExprHugeValuesTest, ShortTextsCannotExhaustMemory) {
    TEvaluatorLimit Limit(1 << 20);
    Source.PutText(Record, "Naziv", "naziv");
    // The fourth text fits, 200000 + 200000 characters being under the limit of 1048576. The last
    // two have small parts and a large result: REPLACE makes 4 * 500000 = 2000000 characters,
    // CONCAT 600000 + 600000 = 1200000.
    const std::string_view Texts[] = {
        "UPPER(LEFT(REPEAT('ab' FOR 1000000000) FOR 5))",
        "REPEAT('ab' FOR 1000000000) + REPEAT('cd' FOR 1000000000)",
        "COALESCE(REPEAT(Naziv FOR 2000000), 'x')",
        "REPEAT('ab' FOR 100000) + REPEAT('cd' FOR 100000)",
        "REPLACE('a' WITH REPEAT('b' FOR 500000) IN 'aaaa')",
        "CONCAT(REPEAT('ab' FOR 300000), REPEAT('cd' FOR 300000))",
    };
    for (std::string_view Text : Texts) {
        SCOPED_TRACE(Text);
        // Either outcome passes: a text within the limit, or a refusal by one of two errors, the
        // out-of-memory code or the invalid filter whose message says the value is too large.
        // Another error code fails the test.
        try {
            TExpTreePtr Tree = Evaluated(Text);
            EXPECT_LE(ReadTextValue(*Tree).size(), std::size_t{1} << 20);
        } catch (const EREZEZOEngineError& Error) {
            const bool TooLarge = Error.ErrorCode == REZEZO_INVALIDFILTER &&
                                  std::string(Error.what()).find("Expression value is too large") != std::string::npos;
            EXPECT_TRUE(Error.ErrorCode == REZEZO_OSENOMEM || TooLarge) << Error.what();
        }
    }
}

}  // namespace
}  // namespace exp_evaluator_test
}  // namespace rezezo
