/*
 * Checks the typing of parsed expression trees against a fake table. Most tests parse a text, let
 * the verifier bind its columns through the fake column source, and then compare either the full
 * error message or the DataType, SubType, ValueSize and Scale written on the nodes. Tests that go
 * through the fixture's Verify use the filter settings; the others call the verifier directly and
 * must first set its error code, context and column callback. Many trees are verified twice,
 * because a second pass over a typed and rewritten tree must leave it unchanged. The operand rules
 * are also run over pairs of fake columns and compared with a rule table written out a second time
 * here.
 */
#include "engine/expr/expression_verifier.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/values/date_time.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/core/little_endian.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/testing/exp_tree_dump.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"
#include "platform/os/stack_thread_testsupport.h"

namespace rezezo {
namespace {

using korvex::testing::HalfThreadStack;
using korvex::testing::RunWithStack;

using korvex::testing::CatchEngineError;
using korvex::testing::DumpExpressionTree;
using korvex::testing::InstalledEngine;
using korvex::testing::TFakeColumnSource;
using korvex::testing::VerifyFilterText;

// Each test gets its own engine, parser, verifier and column source. Within one test these are
// shared, so an error code, owner or callback set for one text stays in force for the next until
// something replaces it.
class VerifierTest : public ::testing::Test {
protected:
    // Runs after the members below are constructed. The test functions registered here are what
    // let filter texts call MYFUNC, which the edge cases and the wrapping test rely on.
    VerifierTest() { korvex::testing::StartEngineWithFunctions(Installed.engine(), korvex::testing::TestFunctions()); }

    // Verifies as a filter does, so a lone boolean or integer comes back wrapped as a comparison
    // with TRUE. The caller owns the returned tree; pointers to its nodes are good only while that
    // tree lives.
    TExpTreePtr Verify(std::string_view Text) { return VerifyFilterText(Parser, Verifier, Source, Text); }
    // Gives the whole text of the raised error, with the code prefix and the line and column.
    // Tests that care only about the message proper read ErrorMessage instead, which ends after
    // the context.
    std::string ErrorOf(std::string_view Text) {
        return CatchEngineError([&] { Verify(Text); }).what();
    }

    // Declared first so that the engine is there before the parser and the verifier are built and
    // is torn down after them.
    InstalledEngine Installed;
    TExpressionParser Parser{TExpContext()};
    TExpressionVerifier Verifier{TExpContext()};
    TFakeColumnSource Source;
};

// Builds the complete text a failing filter must give, so a wrong position fails a test just as a
// wrong message does. The line is fixed at 1, which limits it to texts without line breaks. Column
// counts from 1: in "Name = 1" the offending constant stands at column 8.
std::string FilterError(std::string_view Message, int Column) {
    return "REZEZO Engine Error # 10051 Filter error for the table 'customer' - " + std::string(Message) +
           " in filter expression at line 1, column " + std::to_string(Column);
}

// The wording is part of what is checked: NULL comes first although it is no member of a set, and
// the names follow in message order, not in order of type code.
constexpr std::string_view StringOrMemoList = "NULL, FixedChar, GUID, String, or Memo";
constexpr std::string_view BooleanOrNumberList =
    "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD";
constexpr std::string_view DateTimeList = "NULL, Date, Time, or Timestamp";

// Pins the text of 23 of the 27 sets. The four CAST source sets are not in this table; their lists
// are checked through the CAST errors in EdgeCasesOfFilters. A list with a single name after NULL
// has no "or", as in "NULL, Memo", while two names give "NULL, Memo, or Graphic".
TEST(TypeSetsTest, EachSetHasItsList) {
    const std::pair<TTypeSetId, std::string_view> Cases[] = {
        {TTypeSetId::Comparable,
         "NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, "
         "Currency, Float, BCD, Date, Time, Timestamp, Memo, or Graphic"},
        {TTypeSetId::Ordered,
         "NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
         "Float, BCD, Date, Time, Timestamp, or Memo"},
        {TTypeSetId::Addable,
         "NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, "
         "Time, Timestamp, or Memo"},
        {TTypeSetId::Subtractable,
         "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp"},
        {TTypeSetId::String, "NULL, FixedChar, GUID, or String"},
        {TTypeSetId::StringOrMemo, StringOrMemoList},
        {TTypeSetId::Memo, "NULL, Memo"},
        {TTypeSetId::Blob, "NULL, Memo, or Graphic"},
        {TTypeSetId::Nothing, "NULL"},
        {TTypeSetId::Boolean, "NULL, Boolean"},
        {TTypeSetId::Number, "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD"},
        {TTypeSetId::BooleanOrNumber, BooleanOrNumberList},
        {TTypeSetId::Integer, "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt"},
        {TTypeSetId::BooleanOrInteger, "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt"},
        {TTypeSetId::DateOrTimestamp, "NULL, Date, or Timestamp"},
        {TTypeSetId::Time, "NULL, Time"},
        {TTypeSetId::DateTime, DateTimeList},
        {TTypeSetId::Bytes, "NULL, Bytes, or VarBytes"},
        {TTypeSetId::Scalar,
         "NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, "
         "Time, or Timestamp"},
        {TTypeSetId::NumberOrDateTime,
         "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp"},
        {TTypeSetId::DateOrInteger, "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date"},
        {TTypeSetId::TimeOrInteger, "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Time"},
        {TTypeSetId::DateTimeOrInteger, "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Date, Time, or Timestamp"},
    };
    for (const auto& [Id, List] : Cases) EXPECT_EQ(TypeListText(TypeSetOf(Id)), List) << TypeSetName(Id);
    // A plain BLOB passes StringOrMemo although the list does not name it.
    EXPECT_TRUE(TypeSetOf(TTypeSetId::StringOrMemo).Admits(TypeBLOB, 0));
}

// Walks the borders between the operand sets. An integer column equals TRUE without error, since
// equality admits booleans beside numbers, yet "Amount > TRUE" fails because ordering admits
// numbers only. A bytes column on the left of ">" leaves the right side unchecked, so both a
// string and a boolean pass. A graphic column admits nothing but NULL.
TEST_F(VerifierTest, EdgeCasesOfFilters) {
    struct TCase {
        std::string_view Text;
        std::string Error;  // empty: passes
    };
    // The reported position is that of the operand that broke the rule, not of the operator. The
    // left operand chooses the set, so "Name = 1" complains about 1 at column 8 with the text
    // list, while "1 = Name" complains about Name at column 5 with the number list.
    const TCase Cases[] = {
        {"Name = 'abc'", ""},
        {"Name = 1", FilterError("Expected " + std::string(StringOrMemoList) + " expression but instead found 1", 8)},
        {"1 = Name", FilterError("Expected " + std::string(BooleanOrNumberList) + " expression but instead found Name", 5)},
        {"Amount > TRUE", FilterError("Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
                                      "expression but instead found TRUE", 10)},
        {"Amount = TRUE", ""},
        {"BytesCol > 'x'", ""},
        {"BytesCol > Active", ""},
        {"Memo = 'x'", ""},
        {"GraphicCol = 'x'", FilterError("Expected NULL expression but instead found 'x'", 14)},
        {"GraphicCol = NULL", ""},
        {"OrderDate = 'abc'", FilterError("Expected " + std::string(DateTimeList) + " expression but instead found 'abc'", 13)},
        {"COALESCE(NULL, NULL)",
         FilterError("At least one of the COALESCE expression arguments must be a non-NULL value", 10)},
        {"EXTRACT(YEAR FROM Name) = 1",
         FilterError("Expected " + std::string(DateTimeList) + " expression but instead found Name", 19)},
        {"TEXTSEARCH('abc' IN 'xyz')", FilterError("Expected column name but instead found 'xyz'", 21)},
        {"NoSuchColumn = 1", FilterError("Expected column name but instead found NoSuchColumn", 1)},
        {"LASTAUTOINC(Name) = 1", FilterError("Expected constant value but instead found Name", 13)},
        {"MYFUNC(Name, 1) = 1", FilterError("Expected " + std::string(BooleanOrNumberList) + " expression but instead found Name", 8)},
        {"CAST(DateCol AS INTEGER) = 1",
         FilterError("Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
                     "LargeInt, Currency, Float, or BCD expression but instead found DateCol", 6)},
        {"IDENT_CURRENT(Name) = 1", FilterError("Expected constant value but instead found Name", 15)},
        // The source sets of the other CAST targets; a boolean target takes the number set.
        {"CAST(TimeCol AS DATE) = OrderDate",
         FilterError("Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but instead "
                     "found TimeCol", 6)},
        {"CAST(GuidCol AS DATE) = OrderDate",
         FilterError("Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but instead "
                     "found GuidCol", 6)},
        {"CAST(DateCol AS TIME) = TimeCol",
         FilterError("Expected NULL, FixedChar, String, Bytes, VarBytes, Time, or Timestamp expression but instead "
                     "found DateCol", 6)},
        {"CAST(Qty AS TIMESTAMP) = TimestampCol",
         FilterError("Expected NULL, FixedChar, String, Bytes, VarBytes, Date, Time, or Timestamp expression but "
                     "instead found Qty", 6)},
        {"CAST(TimeCol AS BOOLEAN)",
         FilterError("Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
                     "LargeInt, Currency, Float, or BCD expression but instead found TimeCol", 6)},
        {"CAST(TimestampCol AS DATE) = OrderDate", ""},
        {"CAST(TimestampCol AS TIME) = TimeCol", ""},
        {"CAST(DateCol AS TIMESTAMP) = TimestampCol", ""},
        {"CAST(MoneyCol AS BOOLEAN)", ""},
        {"CAST(Memo AS CHAR(10)) = 'a'", ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        if (Case.Error.empty())
            EXPECT_NO_THROW(Verify(Case.Text));
        else
            EXPECT_EQ(ErrorOf(Case.Text), Case.Error);
    }
}

// Computes the expected day number with the engine's own conversion, so the tests below compare
// stored values without spelling out the encoding.
std::int32_t DateNumber(std::string_view Text) { return DateTimeToStoredDate(ParseSQLDate(Text)); }

// A string constant that meets a date must be replaced by a typed constant whichever side it
// stands on, and also as a bound of BETWEEN or as the argument of EXTRACT, where there is no typed
// operand beside it.
TEST_F(VerifierTest, DateTextsBecomeDateConstants) {
    // Reads the constant's four bytes back as a little-endian integer, so it proves that the value
    // was converted and not just relabelled. The ASSERT leaves only this lambda; the calling test
    // goes on.
    auto ExpectDate = [](const TExpToken* Constant, std::string_view Text) {
        ASSERT_NE(Constant, nullptr);
        EXPECT_EQ(Constant->DataType, TypeDate);
        EXPECT_EQ(Constant->ValueSize(), 4);
        EXPECT_EQ(GetLittleEndian<std::int32_t>(Constant->Value()), DateNumber(Text));
    };
    // Passing a node of an unnamed tree is sound here: the temporary owner lives until the whole
    // call statement ends. The BETWEEN tree below needs a name because two statements use it.
    ExpectDate(Verify("OrderDate = '2021-02-28'")->Right, "2021-02-28");
    ExpectDate(Verify("'2021-02-28' = OrderDate")->Left, "2021-02-28");
    TExpTreePtr Between = Verify("OrderDate BETWEEN '2021-01-01' AND '2021-12-31'");
    // Argument 0 is the tested value, so the two bounds are arguments 1 and 2.
    ExpectDate(Between->GetArgument(1), "2021-01-01");
    ExpectDate(Between->GetArgument(2), "2021-12-31");
    TExpTreePtr Year = Verify("EXTRACT(YEAR FROM '2020-05-06') = 2020");
    ExpectDate(Year->Left->GetArgument(0), "2020-05-06");
    // With no column to take a type from, the text itself must yield the type: '10:00' becomes a
    // time here, where '2020-05-06' became a date above. The EXTRACT call is an integer in its own
    // right, whatever its argument turned into.
    TExpTreePtr Hour = Verify("EXTRACT(HOUR FROM '10:00') = 10");
    EXPECT_EQ(Hour->Left->GetArgument(0)->DataType, TypeTime);
    EXPECT_EQ(Hour->Left->GetArgument(0)->ValueSize(), 4);
    EXPECT_EQ(Hour->Left->DataType, TypeInteger);
}

// The four attributes the verifier writes on a node. Scale may be left out of a row, which then
// expects 0.
struct TResultCase {
    std::string_view Text;
    std::uint8_t Type;
    std::uint8_t SubType;
    std::int32_t Size;
    std::uint8_t Scale = 0;
};

// Each text is verified as the left operand of "IS" below: the node checked
// is the root's left side when the filter is "<expr> = <expr>"... kept
// simple: the root of the verified tree, verified without wrapping.
TEST_F(VerifierTest, ResultTypesAndSizes) {
    // String sizes are the character count plus one byte: 'ab' + 'cd' gives 2 + 2 + 1 = 5,
    // REPEAT('ab' FOR 3) gives 2 * 3 + 1 = 7, and CONCAT('ab', Name) gives 2 + 20 + 1 = 23 because
    // Name takes 21. A repeat count that is a column cannot be multiplied out, so REPEAT(Name FOR
    // Qty) keeps 21. Currency survives from either side of an operator. Adding DECIMAL(10,4) to
    // BCDCol raises the scale to 4, while ROUND(BCDCol, 1) leaves it at 2.
    const TResultCase Cases[] = {
        {"Amount + Qty", TypeInteger, 0, 4},
        {"Amount / Qty", TypeFloat, 0, 8},
        {"MoneyCol + Qty", TypeFloat, SubTypeCurrency, 8},
        {"Qty - MoneyCol", TypeFloat, SubTypeCurrency, 8},
        {"MoneyCol * 2", TypeFloat, SubTypeCurrency, 8},
        {"MoneyCol / 2", TypeFloat, SubTypeCurrency, 8},
        {"'ab' + 'cd'", TypeString, 0, 5},
        {"OrderDate - DateCol", TypeInteger, 0, 4},
        {"TimestampCol - DateCol", TypeFloat, 0, 8},
        {"OrderDate + Qty", TypeDate, 0, 4},
        {"Memo + Name", TypeBLOB, SubTypeMemo, 8 + 21 - 1},
        {"BCDCol + CAST(Qty AS DECIMAL(10,4))", TypeBCD, 0, 34, 4},
        {"BCDCol * Qty", TypeBCD, 0, 34, 2},
        {"LargeIntCol + Qty", TypeLargeInt, 0, 8},
        {"SmallCol MOD 3", TypeInteger, 0, 4},
        {"-AutoIncCol", TypeInteger, SubTypeAutoInc, 4},
        {"UPPER(Memo)", TypeBLOB, SubTypeMemo, 8},
        {"UPPER(Name)", TypeString, 0, 21},
        {"REPLACE('a' WITH 'bbbb' IN Name)", TypeString, 0, 21},
        {"TRIM(BOTH 'x' FROM Name)", TypeString, 0, 21},
        {"REPEAT('ab' FOR 3)", TypeString, 0, 7},
        {"REPEAT(Name FOR Qty)", TypeString, 0, 21},
        {"MOD(SmallCol, 3)", TypeInteger, 0, 4},
        {"MOD(LargeIntCol, 3)", TypeLargeInt, 0, 8},
        {"COALESCE(IntCol, FloatCol)", TypeFloat, 0, 8},
        {"IF(Active, SmallCol, FloatCol)", TypeFloat, 0, 8},
        {"CASE WHEN Active THEN Qty ELSE LargeIntCol END", TypeLargeInt, 0, 8},
        {"CONCAT('ab', Name)", TypeString, 0, 23},
        {"CAST(Name AS CHAR(512))", TypeString, SubTypeFixedChar, 513},
        {"CAST(Qty AS DECIMAL(10,2))", TypeBCD, 0, 34, 2},
        {"CAST(NULL AS WIDECHAR(256))", TypeString, SubTypeWideChar, 257},
        {"ROUND(BCDCol, 1)", TypeBCD, 0, 34, 2},
        {"CEILING(FloatCol)", TypeLargeInt, 0, 8},
        {"LENGTH(Name)", TypeInteger, 0, 4},
    };
    // The trees below do not go through the fixture's Verify, so the message settings and the
    // column source must be put in place here before the first tree is verified.
    Verifier.ErrorCode = REZEZO_INVALIDFILTER;
    Verifier.Context = "filter expression";
    Source.Attach(Verifier);
    for (const TResultCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        TExpTreePtr Tree = korvex::testing::ParseFilterText(Parser, Case.Text);
        // Wrapping is off, since otherwise an integer root such as LENGTH(Name) would end up below
        // a new boolean comparison and the root would no longer show the type under test. NULL is
        // admitted because one row casts a bare NULL.
        Verifier.Verify(Tree.get(), false, true);
        EXPECT_EQ(Tree->DataType, Case.Type);
        EXPECT_EQ(Tree->SubType, Case.SubType);
        EXPECT_EQ(Tree->ValueSize(), Case.Size);
        EXPECT_EQ(Tree->Scale, Case.Scale);
        // A second pass changes nothing.
        TExpTreePtr Copy = CopyExpressionTree(Tree.get());
        Verifier.Verify(Tree.get(), false, true);
        EXPECT_TRUE(ExpressionTreesEqual(Tree.get(), Copy.get()));
    }
}

// Types aggregates under the settings of an SQL statement, with neither wrapping nor untyped
// operands admitted. SUM widens: a smallint sum is an integer, an integer sum a largeint. MIN of
// an autoinc column drops the autoinc subtype, whereas negating that column in the table above
// keeps it.
TEST_F(VerifierTest, AggregatesUnderSQLFlags) {
    korvex::testing::TFakeQueryStatement Statement;
    Verifier.ErrorCode = REZEZO_SQLPARSE;
    Verifier.Context = "SELECT SQL statement";
    // The owner is the statement's main query, converted to its TDataQuery base before the context
    // is built from it.
    Source.SetOwner(TExpContext(static_cast<TDataQuery*>(&Statement.MainQuery())));
    Source.Attach(Verifier);
    const TResultCase Cases[] = {
        {"SUM(SmallCol)", TypeInteger, 0, 4},
        {"SUM(IntCol)", TypeLargeInt, 0, 8},
        {"SUM(FloatCol)", TypeFloat, 0, 8},
        {"AVG(DateCol)", TypeDate, 0, 4},
        {"MIN(AutoIncCol)", TypeInteger, 0, 4},
        {"MAX(Name)", TypeString, 0, 21},
        {"COUNT(*)", TypeInteger, 0, 4},
    };
    for (const TResultCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        TExpTreePtr Tree = Statement.ParseText(Case.Text, ParseFlags::AllowAggregates | ParseFlags::AllowStar);
        // The bind count runs on across the cases, so it is sampled just before each verification.
        // Comparing it afterwards shows whether this one tree asked for a column; COUNT(*) must
        // not.
        const int Calls = Source.BindCalls();
        Verifier.Verify(Tree.get(), false, false);
        EXPECT_EQ(Tree->DataType, Case.Type);
        EXPECT_EQ(Tree->SubType, Case.SubType);
        EXPECT_EQ(Tree->ValueSize(), Case.Size);
        if (Case.Text == "COUNT(*)") {
            EXPECT_EQ(Source.BindCalls(), Calls);  // never for "*"
        }
    }
    // The SQL form of a type error.
    TExpTreePtr Tree = Statement.ParseText("Name = 1", ParseFlags::AllowPredicates);
    EXPECT_EQ(std::string(CatchEngineError([&] { Verifier.Verify(Tree.get(), false, false); }).what()),
              "REZEZO Engine Error # 11949 SQL parsing error - Expected " + std::string(StringOrMemoList) +
                  " expression but instead found 1 in SELECT SQL statement at line 1, column 8");
}

// A filter has to end in a true condition, so a boolean or integer standing alone becomes a
// comparison with TRUE. The proof is equality with the tree of the same condition written out by
// hand.
TEST_F(VerifierTest, ConditionsAreWrapped) {
    Verifier.ErrorCode = REZEZO_INVALIDFILTER;
    Source.Attach(Verifier);
    TExpTreePtr Wrapped = Verify("Active");
    TExpTreePtr Written = Verify("Active = TRUE");
    EXPECT_TRUE(ExpressionTreesEqual(Wrapped.get(), Written.get()));
    // The rewrite puts a new level into the tree, so both children must point to the comparison as
    // their parent. Equal types alone would not show a stale parent link.
    EXPECT_EQ(Wrapped->Left->Parent, Wrapped.get());
    EXPECT_EQ(Wrapped->Right->Parent, Wrapped.get());
    // The comparison goes below NOT, around its operand, and not around the NOT itself. Under AND
    // each side is wrapped on its own.
    EXPECT_TRUE(ExpressionTreesEqual(Verify("NOT Active").get(), Verify("NOT (Active = TRUE)").get()));
    EXPECT_TRUE(ExpressionTreesEqual(Verify("Qty").get(), Verify("Qty = TRUE").get()));
    EXPECT_TRUE(ExpressionTreesEqual(Verify("1").get(), Verify("1 = TRUE").get()));
    EXPECT_TRUE(ExpressionTreesEqual(Verify("Active AND Qty").get(), Verify("(Active = TRUE) AND (Qty = TRUE)").get()));
    // The new root is a plain boolean: the autoinc subtype belongs to the column below and must
    // not be carried up.
    TExpTreePtr AutoInc = Verify("AutoIncCol");
    EXPECT_EQ(AutoInc->DataType, TypeBoolean);
    EXPECT_EQ(AutoInc->SubType, 0);
    EXPECT_EQ(AutoInc->Code, ExpOperatorCode::Equal);
    // A string is neither boolean nor integer, so the call stays the root even with wrapping on.
    TExpTreePtr Upper = Verify("UPPER(Name)");
    EXPECT_EQ(Upper->Kind, TokenKind::FunctionName);
    EXPECT_EQ(Upper->DataType, TypeString);
    // An integer function result is wrapped like a column; the call itself moves down to become
    // the left operand.
    TExpTreePtr Custom = Verify("MYFUNC(Qty, 1)");
    EXPECT_EQ(Custom->Code, ExpOperatorCode::Equal);
    EXPECT_EQ(Custom->Left->Code, ExpOperatorCode::CustomFunction);
    // Not wrapped without the flag or below a comparison.
    TExpTreePtr Plain = korvex::testing::ParseFilterText(Parser, "Active");
    Verifier.Verify(Plain.get(), false, true);
    EXPECT_EQ(Plain->Kind, TokenKind::ColumnName);
    // A second pass leaves every wrapped tree as it is.
    for (std::string_view Text : {"Active", "NOT Active", "Qty", "1", "CAST(Qty AS INTEGER)", "COALESCE(Active, NULL)"}) {
        SCOPED_TRACE(Text);
        TExpTreePtr Tree = Verify(Text);
        // For "NOT Active" the root stays the unary operator, so the inserted comparison is looked
        // for one level down.
        EXPECT_EQ(Tree->Kind == TokenKind::UnaryOperator ? Tree->Left->Code : Tree->Code, ExpOperatorCode::Equal);
        TExpTreePtr Copy = CopyExpressionTree(Tree.get());
        // Wrapping is on again for this pass. The root is already a comparison, and wrapping it
        // once more would grow the tree to (Active = TRUE) = TRUE and further on every later pass.
        Verifier.Verify(Tree.get(), true, true);
        EXPECT_TRUE(ExpressionTreesEqual(Tree.get(), Copy.get()));
        EXPECT_EQ(CheckExpressionTreeShape(Tree.get()), TTreeShapeError::None);
    }
}

// NULLIF is written with two arguments and carries a third, a boolean of two bytes, after
// verification. Verifying again has to find that argument and keep it; otherwise the argument
// count would rise with each pass.
TEST_F(VerifierTest, NullIfKeepsOneScratchArgument) {
    TExpTreePtr Tree = Verify("NULLIF(Qty, 3) = 1");
    TExpToken* NullIf = Tree->Left;
    ASSERT_EQ(NullIf->ArgumentCount(), 3);
    TExpToken* Scratch = NullIf->Arguments[2];
    EXPECT_EQ(Scratch->DataType, TypeBoolean);
    EXPECT_EQ(Scratch->ValueSize(), 2);
    Verifier.Verify(Tree.get(), true, true);
    ASSERT_EQ(NullIf->ArgumentCount(), 3);
    // Compares addresses: the very same node must be kept, not replaced by an equal one.
    EXPECT_EQ(NullIf->Arguments[2], Scratch);
    EXPECT_EQ(Scratch->DataType, TypeBoolean);
    EXPECT_EQ(Scratch->ValueSize(), 2);
    EXPECT_EQ(Scratch->Parent, NullIf);
    // The scratch boolean is no alternative of a text NULLIF.
    TExpTreePtr Text = Verify("NULLIF(Name, 'x') = 'y'");
    // On this pass the boolean already stands beside two text arguments. If it counted as an
    // alternative, its type would clash with theirs and raise an error.
    EXPECT_NO_THROW(Verifier.Verify(Text.get(), true, true));
}

// The declared length and scale must be judged at full width before they are narrowed or used to
// size anything.
TEST_F(VerifierTest, CastSizesAreCheckedBeforeSizing) {
    const std::string Length = "Length argument must be greater than 0 and less than or equal to 512";
    // The values lie on both sides of the range 1 to 512. 4294967297 is 2^32 + 1, which would
    // become a harmless 1 if cut to 32 bits before the check, and 2000000000 fits in 32 bits but
    // is far beyond the limit.
    for (std::string_view N : {"0", "513", "4294967297", "2000000000"}) {
        const std::string Text = "CAST(Name AS CHAR(" + std::string(N) + ")) = 'a'";
        SCOPED_TRACE(Text);
        EXPECT_EQ(CatchEngineError([&] { Verify(Text); }).ErrorMessage, Length + " in filter expression");
    }
    // WIDECHAR has a lower limit than CHAR: 257 is refused with the same message that names 512. A
    // length of 256 gets past the length check, and the statement below then fails for another
    // reason: the comparison does not admit the wide subtype, so the error names the CAST.
    EXPECT_EQ(CatchEngineError([&] { Verify("CAST(NULL AS WIDECHAR(257)) = 'a'"); }).ErrorMessage,
              Length + " in filter expression");
    EXPECT_NE(std::string(CatchEngineError([&] { Verify("CAST(Name AS WIDECHAR(256)) = 'a'"); }).what()).find(
                  "but instead found CAST"),
              std::string::npos);
    const std::string Scale =
        "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";
    EXPECT_EQ(ErrorOf("CAST(Qty AS DECIMAL(10,5)) = 1"), FilterError(Scale, 24));
    EXPECT_EQ(ErrorOf("CAST(Qty AS DECIMAL(10,260)) = 1"), FilterError(Scale, 24));
    EXPECT_EQ(ErrorOf("CAST(Qty AS BYTES(0)) = 1"), FilterError(Length, 1));
}

// Computed sizes must fit in 32 bits. 'ab' repeated 2147483647 times needs 4294967295 bytes; the
// nested repeats give 200000 and then 20000000000 characters. The last count is the largest 64-bit
// integer, so doubling it would wrap even in 64 bits and could slip under the limit unless the
// count is bounded first.
TEST_F(VerifierTest, LargeSizesRaise) {
    for (std::string_view Text : {"REPEAT('ab' FOR 2147483647) = 'a'", "REPEAT(REPEAT('ab' FOR 100000) FOR 100000) = 'a'",
                                  "REPEAT('ab' FOR 9223372036854775807) = 'a'"}) {
        SCOPED_TRACE(Text);
        EXPECT_EQ(CatchEngineError([&] { Verify(Text); }).ErrorMessage,
                  "Expression value is too large in filter expression");
    }
    // A count of -5 repeats nothing.
    TExpTreePtr Tree = korvex::testing::ParseFilterText(Parser, "REPEAT('ab' FOR 1)");
    // Overwrites the parsed count in place, relying on the constant being a four-byte integer. A
    // negative count has to act as 0, leaving only the one extra byte; the plain formula would
    // give 2 * -5 + 1 = -9.
    PutLittleEndian(Tree->Arguments[1]->Value(), std::int32_t{-5});
    Source.Attach(Verifier);
    Verifier.Verify(Tree.get(), false, true);
    EXPECT_EQ(Tree->ValueSize(), 1);
}

// Both functions name a table in a string constant, and verifying one under a query adds that
// table to the query's source tables. The statement is new on each pass of the loop, so the count
// starts again at zero.
TEST_F(VerifierTest, LastAutoIncMakesOneSourceTableForAQuery) {
    for (std::string_view Function : {"LASTAUTOINC", "IDENT_CURRENT"}) {
        SCOPED_TRACE(Function);
        korvex::testing::TFakeQueryStatement Statement;
        Verifier.ErrorCode = REZEZO_SQLPARSE;
        Verifier.Context = "SQL statement";
        // Must be repeated for each function, because the filter check at the end of the loop body
        // resets the owner to an empty context.
        Source.SetOwner(TExpContext(static_cast<TDataQuery*>(&Statement.MainQuery())));
        Source.Attach(Verifier);
        TExpTreePtr Tree = Statement.ParseText(std::string(Function) + "('Orders')", 0);
        Verifier.Verify(Tree.get(), false, false);
        // The second verification has to reuse the table bound by the first, or the count below
        // would be 2.
        Verifier.Verify(Tree.get(), false, false);
        ASSERT_EQ(Statement.MainQuery().SourceTableCount(), 1);
        EXPECT_EQ(Statement.MainQuery().SourceTable(0)->TableName(), "Orders");
        EXPECT_EQ(Tree->SourceTable, Statement.MainQuery().SourceTable(0));
        EXPECT_EQ(Tree->DataType, TypeInteger);
        EXPECT_EQ(Tree->ValueSize(), 4);
        // A filter makes none.
        Source.SetOwner(TExpContext());
        // An empty owner has no query to hold a source table, so the call is typed but its
        // SourceTable stays null.
        EXPECT_EQ(Verify(std::string(Function) + "('Orders') = 1")->Left->SourceTable, nullptr);
    }
}

// A column source that also types an IN sub-query's holder, as the SQL
// engine types it from the sub-query's select item.
struct THolderTypingSource {
    TExpContext Context;  // first, so that the callback's data leads back
    TFakeColumnSource* Columns = nullptr;
    // Tokens in the order the verifier asked for them; not owned, and valid only as long as the
    // tree they came from.
    std::vector<TExpToken*> Seen;

    // Records each token before deciding, so refused ones are seen too. A token with a column name
    // goes to the fake table; one without a name is taken for the sub-query holder and typed as a
    // four-byte integer, which is what the tests expect to meet.
    static bool Callback(TExpContext* Data, const std::uint8_t*, TExpToken* Token) {
        auto* Self = reinterpret_cast<THolderTypingSource*>(Data);
        Self->Seen.push_back(Token);
        if (!Token->ColumnName().empty()) return Self->Columns->Bind(*Token);
        Token->DataType = TypeInteger;
        Token->SetValueSize(4);
        return true;
    }
};

// The holder of an IN sub-query has no type of its own from the parser. The verifier must offer it
// to the column callback and then treat the type it gets back like that of any other operand.
TEST_F(VerifierTest, InSubQueryHolderReachesTheColumnCallback) {
    constexpr TParseFlags Where = ParseFlags::AllowPredicates | ParseFlags::AllowParameters |
                                  ParseFlags::AllowSubQueries | ParseFlags::AllowQualifiedNames;
    korvex::testing::TFakeQueryStatement Statement;
    Verifier.ErrorCode = REZEZO_SQLPARSE;
    Verifier.Context = "SELECT SQL statement";
    THolderTypingSource Holders;
    Holders.Context = TExpContext(static_cast<TDataQuery*>(&Statement.MainQuery()));
    Holders.Columns = &Source;
    // Takes the place of Source.Attach, which would route the holder straight to the fake table.
    // The verifier keeps only the pointer, so Holders has to outlive the verifications that use
    // it.
    Verifier.SetColumnCallback(&Holders.Context, THolderTypingSource::Callback);

    for (std::string_view Text : {"Qty IN (SELECT a FROM t)", "Qty NOT IN (SELECT a FROM t)"}) {
        SCOPED_TRACE(Text);
        Holders.Seen.clear();
        TExpTreePtr Tree = Statement.ParseText(Text, Where);
        Verifier.Verify(Tree.get(), true, false);
        const TExpToken* Holder = Tree->GetArgument(1);
        // Two calls are expected, in this order: the tested column Qty, then the holder, which is
        // argument 1 of the IN node.
        ASSERT_EQ(Holders.Seen.size(), 2u);
        EXPECT_EQ(Holders.Seen[1], Holder);
        EXPECT_EQ(Holder->DataType, TypeInteger);
        EXPECT_EQ(Tree->DataType, TypeBoolean);
        EXPECT_EQ(Tree->ValueSize(), 2);
    }
    // The holder's type is checked against the tested value.
    TExpTreePtr Tree = Statement.ParseText("Name IN (SELECT a FROM t)", Where);
    EXPECT_EQ(std::string(CatchEngineError([&] { Verifier.Verify(Tree.get(), true, false); }).what()),
              "REZEZO Engine Error # 11949 SQL parsing error - Expected " + std::string(StringOrMemoList) +
                  " expression but instead found SELECT a FROM t in SELECT SQL statement at line 1, column 10");
    // A holder the callback does not bind is no column name.
    Source.SetOwner(Holders.Context);
    Source.Attach(Verifier);
    Tree = Statement.ParseText("Qty IN (SELECT a FROM t)", Where);
    const int Calls = Source.BindCalls();
    EXPECT_EQ(std::string(CatchEngineError([&] { Verifier.Verify(Tree.get(), true, false); }).what()),
              "REZEZO Engine Error # 11949 SQL parsing error - Expected column name but instead found "
              "SELECT a FROM t in SELECT SQL statement at line 1, column 9");
    // Both tokens reached the callback, Qty and the holder. The error therefore comes from the
    // refusal of the holder and not from skipping it.
    EXPECT_EQ(Source.BindCalls(), Calls + 2);
}

// The right operand's set by operator and left type, as the rule table
// reads; nullopt: unchecked. "S|" marks String for a string right operand.
struct TExpectedRight {
    // When false the right operand may be of any type, and the other two fields carry no meaning.
    bool Checked = false;
    // When true, a right operand of string type is held against the String set, and Set applies to
    // the rest. This changes only which list an error shows, for instance when a string carries a
    // subtype that String does not admit.
    bool StringFirst = false;
    TTypeSetId Set = TTypeSetId::Nothing;
};
// Spells out the expected rule in plain branches without calling RightOperandRule, so the matrix
// below compares two separate statements of it. A change to the rule table has to be made here as
// well.
TExpectedRight ExpectedRight(std::uint8_t Code, std::uint8_t Type, std::uint8_t SubType) {
    using S = TTypeSetId;
    // Memo shares TypeBLOB with other blobs and differs only by subtype. Each branch therefore
    // tests Memo before plain TypeBLOB; in the other order memos would fall under the Nothing set.
    const bool Memo = Type == TypeBLOB && SubType == SubTypeMemo;
    const bool Int = Type == TypeSmallInt || Type == TypeInteger || Type == TypeWord || Type == TypeLargeInt;
    const bool FloatBCD = Type == TypeFloat || Type == TypeBCD;
    const bool DateTs = Type == TypeDate || Type == TypeTimestamp;
    const auto In = [](S Set) { return TExpectedRight{true, false, Set}; };
    const TExpectedRight Textual{true, true, S::StringOrMemo};
    switch (Code) {
    case 10: case 11: return Type == TypeBoolean ? In(S::Boolean) : TExpectedRight{};
    case 3: case 4:
        if (Type == TypeString || Memo) return Textual;
        if (Type == TypeBLOB) return In(S::Nothing);
        if (Type == TypeBoolean) return In(S::BooleanOrInteger);
        if (Int) return In(S::BooleanOrNumber);
        if (FloatBCD) return In(S::Number);
        if (Type == TypeBytes || Type == TypeVarBytes) return In(S::Bytes);
        if (DateTs) return In(S::DateOrTimestamp);
        if (Type == TypeTime) return In(S::Time);
        return {};
    // Differs from codes 3 and 4 in that a boolean or bytes left operand has no row and numbers no
    // longer admit booleans. A boolean never gets this far, since the Ordered set refuses it on
    // the left; bytes do, and leave the right side unchecked.
    case 5: case 6: case 7: case 8:
        if (Type == TypeString || Memo) return Textual;
        if (Type == TypeBLOB) return In(S::Nothing);
        if (Int || FloatBCD) return In(S::Number);
        if (DateTs) return In(S::DateOrTimestamp);
        if (Type == TypeTime) return In(S::Time);
        return {};
    case 17:
        if (Type == TypeString || Memo) return Textual;
        if (Type == TypeBLOB) return In(S::Nothing);
        // The rule is not symmetric: an integer on the left admits dates and times on the right,
        // but a date or time on the left admits only integers.
        if (Int) return In(S::NumberOrDateTime);
        if (FloatBCD) return In(S::Number);
        if (DateTs || Type == TypeTime) return In(S::Integer);
        return {};
    case 18:
        if (Int || FloatBCD) return In(S::Number);
        if (Type == TypeDate) return In(S::DateOrInteger);
        if (Type == TypeTime) return In(S::TimeOrInteger);
        if (Type == TypeTimestamp) return In(S::DateTimeOrInteger);
        return {};
    // The left type need not be looked at for these codes, because the left set has already
    // limited it to numbers, or to integers for 72.
    case 19: case 20: return In(S::Number);
    case 72: return In(S::Integer);
    default: return {};
    }
}

// The default serves code 72, the only code in the matrix without a case of its own.
TTypeSetId ExpectedLeft(std::uint8_t Code) {
    switch (Code) {
    case 10: case 11: return TTypeSetId::Boolean;
    case 3: case 4: return TTypeSetId::Comparable;
    case 5: case 6: case 7: case 8: return TTypeSetId::Ordered;
    case 17: return TTypeSetId::Addable;
    case 18: return TTypeSetId::Subtractable;
    case 19: case 20: return TTypeSetId::Number;
    default: return TTypeSetId::Integer;
    }
}

// Runs 13 operator codes over each pair of operands, with untyped operands admitted and refused,
// and predicts the exact message for each combination. The same nodes serve as operands
// throughout, and one node may stand on both sides, so the prediction holds only while the check
// leaves their types alone.
TEST_F(VerifierTest, OperandMatrix) {
    Verifier.ErrorCode = REZEZO_INVALIDFILTER;
    Verifier.Context = "filter expression";
    std::vector<TExpTreePtr> Operands;
    for (const TFieldDescriptor& Field : Source.Fields()) {
        TExpTreePtr Column(new TExpToken);
        Column->Kind = TokenKind::ColumnName;
        Column->SetColumnName(Field.FieldName());
        Column->Text = Field.FieldName();
        // Binding through the source gives the column its types, just as the callback would during
        // verification.
        ASSERT_TRUE(Source.Bind(*Column));
        Operands.push_back(std::move(Column));
    }
    // A NULL constant keeps DataType 0, the untyped operand whose fate depends on AllowNull.
    TExpTreePtr Null(new TExpToken);
    Null->Kind = TokenKind::ConstantValue;
    Null->IsNull = true;
    Null->Text = "NULL";
    Operands.push_back(std::move(Null));
    // An untyped operand passes by AllowNull alone; otherwise both the type and the subtype must
    // be in the set.
    const auto Passes = [](const TTypeSet& Set, const TExpToken& Operand, bool AllowNull) {
        return (AllowNull && Operand.DataType == 0) || Set.Admits(Operand.DataType, Operand.SubType);
    };
    for (std::uint8_t Code : {3, 4, 5, 6, 7, 8, 10, 11, 17, 18, 19, 20, 72})
        for (const TExpTreePtr& Left : Operands)
            for (const TExpTreePtr& Right : Operands)
                for (bool AllowNull : {true, false}) {
                    SCOPED_TRACE(std::to_string(Code) + " " + Left->Text + " " + Right->Text + " " +
                                 std::to_string(AllowNull));
                    const TTypeSet& LeftSet = TypeSetOf(ExpectedLeft(Code));
                    std::string Expected;
                    // The left operand is judged first and its error hides one on the right. An
                    // untyped left operand that was admitted gives no family to choose a rule
                    // from, so the right side is then left unchecked and no error is expected.
                    if (!Passes(LeftSet, *Left, AllowNull)) {
                        Expected = "Expected " + TypeListText(LeftSet) + " expression but instead found " + Left->Text;
                    } else if (Left->DataType != 0) {
                        const TExpectedRight Rule = ExpectedRight(Code, Left->DataType, Left->SubType);
                        const TTypeSet& RightSet = TypeSetOf(
                            Rule.StringFirst && Right->DataType == TypeString ? TTypeSetId::String : Rule.Set);
                        if (Rule.Checked && !Passes(RightSet, *Right, AllowNull))
                            Expected = "Expected " + TypeListText(RightSet) + " expression but instead found " +
                                       Right->Text;
                    }
                    // Handles both outcomes: without an exception nothing may have been expected,
                    // and with one the message must match. An unexpected exception fails too, as
                    // it cannot equal an empty expectation plus the context.
                    try {
                        Verifier.CheckBinaryOperands(Code, Left.get(), Right.get(), AllowNull);
                        EXPECT_EQ(Expected, "");
                    } catch (const EREZEZOEngineError& Error) {
                        EXPECT_EQ(Error.ErrorMessage, Expected + " in filter expression");
                    }
                }
}

// This function picks the node at which an error is reported. The trees are only parsed, so a, b
// and c need not exist as columns. A line break in the text makes sure that the line counts as
// well as the column. A call is its own answer, not its argument, and null gives null.
TEST(FindRightmostOperandTest, PicksTheLastInTheSource) {
    TExpressionParser Parser{TExpContext()};
    InstalledEngine Installed;
    TExpTreePtr Tree = korvex::testing::ParseFilterText(Parser, "(a +\n b) = c");
    EXPECT_EQ(FindRightmostOperand(Tree.get())->ColumnName(), "c");
    EXPECT_EQ(FindRightmostOperand(Tree->Left)->ColumnName(), "b");
    TExpTreePtr Call = korvex::testing::ParseFilterText(Parser, "UPPER(a)");
    EXPECT_EQ(FindRightmostOperand(Call.get()), Call.get());
    EXPECT_EQ(FindRightmostOperand(nullptr), nullptr);
}


// Verification recurses down the tree, so a long chain costs stack. 4095 comparisons joined by OR
// are verified on the reduced stack HalfThreadStack; a larger frame in the recursive methods would
// show up here as a stack overflow.
TEST_F(VerifierTest, LongestChainVerifiesOnASmallStack) {
    RunWithStack(HalfThreadStack, [&] {
        std::string Chain = "Qty = 1";
        for (int Term = 2; Term <= 4095; ++Term) Chain += " OR Qty = " + std::to_string(Term);
        TExpTreePtr Tree = Verify(Chain);
        EXPECT_EQ(Tree->DataType, TypeBoolean);
    });
}

}  // namespace
}  // namespace rezezo
