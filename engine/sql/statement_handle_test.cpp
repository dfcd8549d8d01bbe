// The statement handle as a client uses it: prepare once, bind values laid
// out as descriptors, a buffer and BLOB copies, execute, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/safe_object.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::BuildStatementParams;
using korvex::testing::TBuiltParams;
using korvex::testing::TSqlParam;
using rezezo::sql::TQueryStatement;
namespace Kind = rezezo::sql::StatementKind;

class StatementHandleTest : public korvex::testing::SqlStatementTest {
protected:
    // Builds table t with 12 rows. Id and a are equal, so a condition on a can be read straight
    // off the Ids returned, and b cycles through 1, 2, 0.
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::TSqlTableSpec T;
        T.Fields = {korvex::testing::CursorField(1, "Id", rezezo::TypeInteger),
                    korvex::testing::CursorField(2, "a", rezezo::TypeInteger),
                    korvex::testing::CursorField(3, "b", rezezo::TypeInteger),
                    korvex::testing::CursorField(4, "name", rezezo::TypeString, 0, 10)};
        T.Indexes = {korvex::testing::CursorIndex("", {1}), korvex::testing::CursorIndex("ByB", {3}, false)};
        // For i = 4 the row is "Id=4;a=4;b=1;name=n4".
        for (int i = 1; i <= 12; ++i)
            T.Rows.push_back("Id=" + std::to_string(i) + ";a=" + std::to_string(i) + ";b=" + std::to_string(i % 3) +
                             ";name=n" + std::to_string(i));
        korvex::testing::MakeSqlTable(*Own, "t", T);
    }

    std::unique_ptr<TQueryStatement> Prepared(const std::string& Text, bool Live = false) {
        auto S = std::make_unique<TQueryStatement>(*Own);
        // Must be set before Prepare, because the choice of a live result is made there.
        S->RequestLive = Live;
        S->Prepare(Text);
        return S;
    }

    // The Ids the execution returns, in the result's order.
    static std::vector<std::int64_t> Ids(TQueryStatement& S, const rezezo::sql::TStatementParams& Params) {
        rezezo::TDataCursor* Result = nullptr;
        std::string Plan;
        EXPECT_TRUE(S.Execute(Result, Params, false, Plan));
        std::vector<std::int64_t> Out;
        // A missing result and an empty one both come back as an empty list. A NULL Id would show
        // as -1.
        if (!Result) return Out;
        for (const auto& Id : korvex::testing::IntegerColumn(*Result, "Id")) Out.push_back(Id.value_or(-1));
        return Out;
    }

    static std::vector<std::int64_t> Ids(TQueryStatement& S, const std::vector<TSqlParam>& Params) {
        // Built owns the memory the view points into, so it has to live until Execute has copied
        // the values into the markers.
        const TBuiltParams Built = BuildStatementParams(Params);
        return Ids(S, Built.View());
    }

    // Opens a cursor separate from the statement's result, so a saved table is checked by what was
    // written to it.
    std::unique_ptr<rezezo::TDataCursor> OpenTable(const std::string& Name) {
        auto Cursor = std::make_unique<rezezo::TDataCursor>(*Own, false);
        Cursor->SetTableName(Name);
        Cursor->OpenCursor();
        return Cursor;
    }
};

// Takes the length from ValueSize, so zeros inside the value are kept and the extra zero that
// binding puts behind it does not show.
std::string MarkerBytes(const rezezo::TExpToken& Marker) {
    return std::string(reinterpret_cast<const char*>(Marker.Value()), static_cast<std::size_t>(Marker.ValueSize()));
}

// Runs one prepared statement several times with too many values, too few and a NULL, then checks
// how the two sorts of BLOB are stored in their markers.
TEST_F(StatementHandleTest, ValuesBindByPositionAndMissingOnesKeepTheirs) {
    // With 6 and 1 the rows are those where a is above 6 and a % 3 is 1: 7 and 10. With 9 in the
    // first marker only 10 is left.
    auto S = Prepared("SELECT * FROM t WHERE a > ? AND b = ?");
    ASSERT_EQ(S->ParamCount, 2);
    // A third value is ignored.
    EXPECT_EQ(Ids(*S, {TSqlParam::Integer(6), TSqlParam::Integer(1), TSqlParam::Integer(99)}),
              (std::vector<std::int64_t>{7, 10}));
    // One value: the second marker keeps 1.
    EXPECT_EQ(Ids(*S, {TSqlParam::Integer(9)}), (std::vector<std::int64_t>{10}));

    // NULL whatever the bytes say.
    TBuiltParams Built = BuildStatementParams({TSqlParam::Integer(0)});
    // Byte 0 is the first parameter's flag byte; 0 marks it NULL while the four value bytes stay
    // as they were.
    Built.Buffer[0] = 0;
    // A comparison with NULL is never true, so no row passes.
    EXPECT_EQ(Ids(*S, Built.View()), std::vector<std::int64_t>{});
    EXPECT_TRUE(S->Parameters[0]->IsNull);
    EXPECT_FALSE(S->Parameters[1]->IsNull);

    // A memo arrives as a zero-terminated text, any other BLOB as its bytes.
    auto Text = Prepared("SELECT * FROM t WHERE ? IS NULL OR ? IS NULL");
    const std::string Long(600, 'x');
    // Neither value is NULL, so the condition fails for each row; the run serves to fill the
    // markers looked at below.
    EXPECT_EQ(Ids(*Text, {TSqlParam::Blob(Long, rezezo::SubTypeMemo), TSqlParam::Blob(Long, rezezo::SubTypeGraphic)}),
              std::vector<std::int64_t>{});
    const rezezo::TExpToken& Memo = *Text->Parameters[0];
    const rezezo::TExpToken& Graphic = *Text->Parameters[1];
    EXPECT_EQ(Memo.ValueSize(), 601);
    EXPECT_EQ(MarkerBytes(Memo), Long + '\0');
    EXPECT_EQ(Graphic.ValueSize(), 600);
    EXPECT_EQ(MarkerBytes(Graphic), Long);
    EXPECT_EQ(Graphic.SubType, rezezo::SubTypeGraphic);
}

// A long IN list is looked up as a set of its constants; a marker among
// them takes a new value at every run, which the next run must see.
TEST_F(StatementHandleTest, ALongInListTakesEachRunsMarkerValue) {
    std::string List;
    // Adds forty constants from 100 to 139. None of them occurs in a, so only the marker and the
    // small constants decide the result.
    for (int Entry = 100; Entry < 140; ++Entry) List += ", " + std::to_string(Entry);
    auto S = Prepared("SELECT * FROM t WHERE a IN (?" + List + ")");
    // The second run must drop 4 from the set and take 9; a set kept from the first run would
    // return 4 again.
    EXPECT_EQ(Ids(*S, {TSqlParam::Integer(4)}), std::vector<std::int64_t>{4});
    EXPECT_EQ(Ids(*S, {TSqlParam::Integer(9)}), std::vector<std::int64_t>{9});
    auto Negated = Prepared("SELECT * FROM t WHERE a NOT IN (?, 1, 2, 3" + List + ")");
    // Of 1 to 12, the constants remove 1, 2 and 3 and the marker removes 12. In the next run the
    // marker removes 4 instead, and 12 returns.
    EXPECT_EQ(Ids(*Negated, {TSqlParam::Integer(12)}), (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(Ids(*Negated, {TSqlParam::Integer(4)}), (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10, 11, 12}));
}

// Pins the byte layout itself: a flag byte, then the value, or for a BLOB a 4-byte length and a
// 4-byte position in the list of copies, low byte first. Changing the layout would break clients
// that write it themselves.
TEST_F(StatementHandleTest, AGoldenBufferBindsAsLaidOut) {
    // A string "ab", a NULL memo, a graphic of 3 bytes (copy 2) and a memo
    // of 2 characters (copy 1), written out byte by byte.
    const std::vector<std::uint8_t> Buffer = {
        1, 'a', 'b', 0,           // offset 0: string of 3
        0, 0, 0, 0, 0, 0, 0, 0, 0,  // offset 4: NULL memo
        1, 3, 0, 0, 0, 2, 0, 0, 0,  // offset 13: L 3, P 2
        1, 2, 0, 0, 0, 1, 0, 0, 0,  // offset 22: L 2, P 1
    };
    const std::vector<std::uint8_t> First = {'c', 'z'};
    const std::vector<std::uint8_t> Second = {0xff, 0x00, 0x7f};
    // The positions in the buffer count from 1, so P 2 means Second. The graphic refers to the
    // second copy and the memo after it to the first, which shows that the position is followed
    // and not the order of the parameters.
    const std::vector<rezezo::TParamBlobView> Copies = {First, Second};
    std::vector<rezezo::TFieldDescriptor> D(4);
    const struct {
        std::uint8_t Type, SubType;
        std::uint16_t Size, Offset;
    } Layout[] = {{rezezo::TypeString, 0, 3, 0},
                  {rezezo::TypeBLOB, rezezo::SubTypeMemo, 8, 4},
                  {rezezo::TypeBLOB, rezezo::SubTypeGraphic, 8, 13},
                  {rezezo::TypeBLOB, rezezo::SubTypeMemo, 8, 22}};
    for (std::size_t i = 0; i < D.size(); ++i) {
        D[i].SetEngineDataType(Layout[i].Type);
        D[i].SetEngineDataSubType(Layout[i].SubType);
        D[i].SetPhysicalSize(Layout[i].Size);
        D[i].SetNullOffset(Layout[i].Offset);
    }
    // The header's encoder writes what the test wrote by hand.
    const TBuiltParams Built = BuildStatementParams({TSqlParam::String("ab"), TSqlParam::Null(rezezo::TypeBLOB),
                                                     TSqlParam::Blob("cz"), TSqlParam::Blob("\xff", 26)});
    // The first 13 bytes cover the string (4 bytes) and the NULL memo (9 bytes).
    EXPECT_EQ(std::vector<std::uint8_t>(Built.Buffer.begin(), Built.Buffer.begin() + 13),
              std::vector<std::uint8_t>(Buffer.begin(), Buffer.begin() + 13));
    // Here the third parameter is the memo "cz", so its length is 2. Its position is 1 although a
    // NULL BLOB stands before it: a NULL takes no place in the list of copies.
    EXPECT_EQ(std::vector<std::uint8_t>(Built.Buffer.begin() + 13, Built.Buffer.begin() + 22),
              (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 1, 0, 0, 0}));

    auto S = Prepared("SELECT * FROM t WHERE ? IS NULL AND ? IS NULL AND ? IS NULL AND ? IS NULL");
    // The string is not NULL, so the AND fails for each row and the result is empty; what matters
    // is the state of the markers.
    EXPECT_EQ(Ids(*S, {4, D, Buffer, Copies}), std::vector<std::int64_t>{});
    const auto& P = S->Parameters;
    // The length is passed explicitly in these checks because the expected bytes contain zeros,
    // which would otherwise end the text early.
    EXPECT_EQ(MarkerBytes(*P[0]), std::string("ab\0", 3));
    EXPECT_TRUE(P[1]->IsNull);
    EXPECT_FALSE(P[2]->IsNull);
    EXPECT_EQ(MarkerBytes(*P[2]), std::string("\xff\x00\x7f", 3));
    // The client sent two characters; the third byte is the zero that binding counts into a memo's
    // size.
    EXPECT_EQ(MarkerBytes(*P[3]), std::string("cz\0", 3));
}

// Damages one part of a valid parameter set at a time and expects Execute to name the position at
// fault while the markers keep their values.
TEST_F(StatementHandleTest, InvalidParametersBindNothing) {
    auto S = Prepared("SELECT * FROM t WHERE a > ? AND b = ?");
    const std::vector<TSqlParam> Good = {TSqlParam::Integer(6), TSqlParam::Integer(1)};
    EXPECT_EQ(Ids(*S, Good), (std::vector<std::int64_t>{7, 10}));
    // Parameter is the position expected in the message. Several cases damage the third or fourth
    // parameter although the statement has two markers: the whole set is checked, including values
    // that would be ignored.
    struct TCase {
        const char* Name;
        std::int32_t Parameter;
        void (*Damage)(TBuiltParams&, std::int32_t& Count);
    } Cases[] = {
        {"count past the descriptors", 5, [](TBuiltParams&, std::int32_t& Count) { Count = 5; }},
        {"negative count", 1, [](TBuiltParams&, std::int32_t& Count) { Count = -1; }},
        {"unknown type", 2, [](TBuiltParams& B, std::int32_t&) { B.Descriptors[1].SetEngineDataType(13); }},
        {"unknown subtype", 1, [](TBuiltParams& B, std::int32_t&) { B.Descriptors[0].SetEngineDataSubType(22); }},
        {"integer of 8 bytes", 2, [](TBuiltParams& B, std::int32_t&) { B.Descriptors[1].SetPhysicalSize(8); }},
        {"string of 514", 3, [](TBuiltParams& B, std::int32_t&) { B.Descriptors[2].SetPhysicalSize(514); }},
        {"value past the buffer", 2, [](TBuiltParams& B, std::int32_t&) { B.Descriptors[1].SetNullOffset(19); }},
        {"offset past the buffer", 1, [](TBuiltParams& B, std::int32_t&) { B.Descriptors[0].SetNullOffset(60000); }},
        {"BLOB of 9", 4, [](TBuiltParams& B, std::int32_t&) { B.Descriptors[3].SetPhysicalSize(9); }},
        {"negative length", 4, [](TBuiltParams& B, std::int32_t&) { B.Buffer[15] = 0xff; B.Buffer[18] = 0x80; }},
        {"length longer than the copy", 4, [](TBuiltParams& B, std::int32_t&) { B.Buffer[15] = 5; }},
        {"length shorter than the copy", 4, [](TBuiltParams& B, std::int32_t&) { B.Buffer[15] = 3; }},
        {"position 0", 4, [](TBuiltParams& B, std::int32_t&) { B.Buffer[19] = 0; }},
        {"position past the list", 4, [](TBuiltParams& B, std::int32_t&) { B.Buffer[19] = 2; }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Two integers of 4 bytes, a string "ab" (3), a memo of 4 at offset 14.
        TBuiltParams Built = BuildStatementParams(
            {TSqlParam::Integer(0), TSqlParam::Integer(2), TSqlParam::String("ab"), TSqlParam::Blob("wxyz")});
        // The sizes are 5 + 5 + 4 + 9 = 23, counting a flag byte for each value. The memo's flag
        // is byte 14, its length bytes 15 to 18 and its position bytes 19 to 22; the cases above
        // write to these numbers, so they change with the layout.
        ASSERT_EQ(Built.Buffer.size(), 23u);
        std::int32_t Count = 4;
        Case.Damage(Built, Count);
        rezezo::sql::TStatementParams Params = Built.View();
        // Set on the view after it is made, since the count is damaged apart from the descriptors
        // and the buffer.
        Params.Count = Count;
        rezezo::TDataCursor* Result = nullptr;
        std::string Plan;
        const auto Error = korvex::testing::CatchEngineError([&] { S->Execute(Result, Params, false, Plan); });
        EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLEXEC);
        EXPECT_NE(std::string(Error.what()).find("Internal error: invalid parameter " + std::to_string(Case.Parameter)),
                  std::string::npos)
            << Error.what();
        // Nothing was bound: the markers still hold 6 and 1.
        EXPECT_EQ(S->Parameters[0]->Value()[0], 6);
        EXPECT_EQ(S->Parameters[1]->Value()[0], 1);
        // Running the good set again shows that the statement still works after the refusal, and
        // leaves 6 and 1 for the next case.
        EXPECT_EQ(Ids(*S, Good), (std::vector<std::int64_t>{7, 10}));
    }
}

// Checks what a client can read from the handle after Prepare, before anything is executed, and
// then the row limit and the error position.
TEST_F(StatementHandleTest, PrepareReportsKindFlagsCountAndTable) {
    // Asked is the client's wish for a live result and Live what it gets: the DISTINCT query asks
    // for one and is refused.
    struct TCase {
        const char* Text;
        bool Asked;
        std::uint8_t Kind;
        bool Live, Borrowed, Star;
        std::int32_t Params;
        const char* Table;
    } Cases[] = {
        {"SELECT * FROM t WHERE a = ?", true, Kind::Select, true, true, true, 1, ""},
        {"SELECT Id, b FROM t ORDER BY b", false, Kind::Select, false, false, false, 0, ""},
        {"SELECT DISTINCT b FROM t", true, Kind::Select, false, false, false, 0, ""},
        {"INSERT INTO t (Id, a) VALUES (?, ?)", false, Kind::Insert, false, false, false, 2, "t"},
        {"UPDATE t SET a = ? WHERE Id = ?", false, Kind::Update, false, false, false, 2, "t"},
        {"DELETE FROM t WHERE b = 0", false, Kind::Delete, false, false, false, 0, "t"},
        {"CREATE INDEX ByName ON t (name)", false, Kind::CreateIndex, false, false, false, 0, "t"},
        {"START TRANSACTION", false, Kind::StartTransaction, false, false, false, 0, ""},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        auto S = Prepared(Case.Text, Case.Asked);
        EXPECT_EQ(S->StatementKind, Case.Kind);
        EXPECT_EQ(S->LiveResult, Case.Live);
        EXPECT_EQ(S->BorrowedResult, Case.Borrowed);
        EXPECT_EQ(S->SelectStar, Case.Star);
        EXPECT_EQ(S->ParamCount, Case.Params);
        // A SELECT reports no table name; the statements that change a table or its indexes report
        // theirs.
        EXPECT_EQ(S->TableName, Case.Table);
        EXPECT_FALSE(S->IsRemote());
        EXPECT_EQ(S->GetServerVersion(), 0u);
        // Only a SELECT takes what the client asked.
        EXPECT_EQ(S->Query().RequestLive, Case.Kind == Kind::Select ? Case.Asked : true);
    }

    // The row limit reaches a SELECT, at Prepare and after it.
    auto S = std::make_unique<TQueryStatement>(*Own);
    // No query exists yet, so the limit waits in the statement until Prepare.
    S->MaxRowCount = 5;
    S->Prepare("SELECT Id FROM t ORDER BY Id");
    EXPECT_EQ(Ids(*S, std::vector<TSqlParam>{}).size(), 5u);
    // Takes effect at the next run without another Prepare: 2 rows in place of 5.
    S->SetMaxRowCount(2);
    EXPECT_EQ(Ids(*S, std::vector<TSqlParam>{}), (std::vector<std::int64_t>{1, 2}));
    auto Other = std::make_unique<TQueryStatement>(*Own);
    Other->SetMaxRowCount(2);
    Other->Prepare("DELETE FROM t WHERE Id > 100");
    // The DELETE's query keeps its own value of -1 although the statement was given 2.
    EXPECT_EQ(Other->Query().MaxRowCount, -1);

    // Positions count from where the text starts in the script.
    const auto Error = korvex::testing::CatchEngineError([&] {
        TQueryStatement Bad(*Own);
        Bad.Prepare("SELECT *\nFROM t WHERE a = = 1", 5, 3);
    });
    EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLPARSE);
    EXPECT_EQ(Error.ErrorLine, 6);
}

// Runs one statement twice with a plan wanted and checks the shape of both texts, then runs it
// once without a plan.
TEST_F(StatementHandleTest, EachExecutionHandsBackItsOwnPlan) {
    auto S = Prepared("SELECT Id, name, a, b, a + b AS total_of_a_and_b, name || '-' || name AS doubled_name_column "
                      "FROM t WHERE a > ? ORDER BY name");
    std::vector<std::string> Plans;
    // a > 3 leaves 9 rows and a > 9 leaves 3; the footers below expect these numbers.
    for (int Bound : {3, 9}) {
        const TBuiltParams Built = BuildStatementParams({TSqlParam::Integer(Bound)});
        rezezo::TDataCursor* Result = nullptr;
        std::string Plan;
        ASSERT_TRUE(S->Execute(Result, Built.View(), true, Plan));
        Plans.push_back(Plan);
    }
    const std::string Rule(80, '=');
    for (std::size_t i = 0; i < Plans.size(); ++i) {
        const std::string& Plan = Plans[i];
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(Plan.rfind(Rule + "\r\nSQL statement (Executed with 4.26 Build 3)\r\n", 0), 0u) << Plan;
        const std::string Footer = ">>>>> " + std::to_string(i == 0 ? 9 : 3) + " rows affected in ";
        const std::size_t At = Plan.rfind(Footer);
        ASSERT_NE(At, std::string::npos) << Plan;
        // The closing rule must be the end of the text: its position, plus 2 for the line break
        // before it, plus its 80 characters gives the plan's length.
        EXPECT_EQ(Plan.find("\r\n" + Rule, At) + 2 + Rule.size(), Plan.size());
        // One header each: the second does not carry the first.
        EXPECT_EQ(Plan.find("SQL statement (Executed"), Plan.rfind("SQL statement (Executed"));
        // Lines that could break do so within 80 columns.
        std::size_t Start = 0;
        while (Start < Plan.size()) {
            // The last line may have no line break after it; find then returns npos and the
            // minimum falls back to the end of the text.
            const std::size_t End = std::min(Plan.find("\r\n", Start), Plan.size());
            const std::string Line = Plan.substr(Start, End - Start);
            // Only a line with a space, comma or hyphen among its first 79 characters could have
            // been broken, so only such a line must keep to 80 columns.
            if (Line.substr(0, 79).find_first_of(" ,-") != std::string::npos) {
                EXPECT_LE(Line.size(), 80u) << Line;
            }
            Start = End + 2;
        }
    }
    EXPECT_NE(Plans[0], Plans[1]);
    rezezo::TDataCursor* Result = nullptr;
    // Filled beforehand to show that Execute clears the text even when no plan is wanted.
    std::string Plan = "stale";
    S->Execute(Result, {}, false, Plan);
    EXPECT_EQ(Plan, "");
    EXPECT_TRUE(S->PlanLines.empty());
}

// Data is the vector given to SetProgressCallback, which has to outlive the saves that report to
// it.
void RecordPercent(void* Data, std::uint16_t Percent) { static_cast<std::vector<int>*>(Data)->push_back(Percent); }

// Saves a result held in a table of its own and then a live one, and compares each copy with what
// the result showed.
TEST_F(StatementHandleTest, SaveResultCopiesTheRowsShownWithTheIndexes) {
    auto Canned = Prepared("SELECT Id, b FROM t WHERE a > 4");
    rezezo::TDataCursor* Result = nullptr;
    std::string Plan;
    Canned->Execute(Result, {}, false, Plan);
    ASSERT_NE(Result, nullptr);
    // Read before the save, so the comparison does not depend on where the copy leaves the cursor.
    const auto Expected = korvex::testing::IntegerColumn(*Result, "Id");
    std::vector<int> Percents;
    Canned->SetProgressCallback(&Percents, &RecordPercent);
    Canned->SaveResult("", "saved", true);
    ASSERT_FALSE(Percents.empty());
    EXPECT_EQ(Percents.back(), 100);
    auto Saved = OpenTable("saved");
    EXPECT_EQ(korvex::testing::IntegerColumn(*Saved, "Id"), Expected);
    EXPECT_EQ(Saved->GetSecondaryIndexCount(), Result->GetSecondaryIndexCount());

    // A live result saves what its filter shows, with the table's indexes.
    auto Live = Prepared("SELECT * FROM t WHERE b = 2", true);
    ASSERT_TRUE(Live->LiveResult);
    // Result now points to the live statement's cursor; Canned is not asked about again.
    Live->Execute(Result, {}, false, Plan);
    Percents.clear();
    Live->SaveResult("", "saved_live", false);
    EXPECT_TRUE(Percents.empty());
    auto SavedLive = OpenTable("saved_live");
    EXPECT_EQ(korvex::testing::IntegerColumn(*SavedLive, "Id"),
              (std::vector<std::optional<std::int64_t>>{2, 5, 8, 11}));
    // The table has an unnamed index on Id and ByB on b. Only ByB counts as secondary, and it is
    // number 1.
    EXPECT_EQ(SavedLive->GetSecondaryIndexCount(), 1);
    EXPECT_EQ(SavedLive->GetIndexDesc(1).Name(), "ByB");
}

// A live result's computed column is worked out for each record it shows,
// from the table's own fields whatever the column's position, with the
// and its saved copy keeps the values.
TEST_F(StatementHandleTest, ALiveResultsComputedColumnsReadTheirValues) {
    // Expected holds the column's texts in row order. For Ids 1 to 3, a * 2 + 1 gives 3, 5, 7, and
    // b - a gives 1 - 1, 2 - 2 and 0 - 3.
    struct TCase {
        const char* Sql;
        const char* Column;
        std::vector<std::string> Expected;
    };
    const TCase Cases[] = {
        // d stands where the table has a: a read by position reads d itself.
        {"SELECT name, a * 2 + 1 AS d FROM t WHERE Id < 4", "d", {"3", "5", "7"}},
        // b is the table's third field, past the result's two.
        {"SELECT b - a AS d, Id FROM t WHERE Id < 4", "d", {"0", "0", "-3"}},
        {"SELECT Id, UPPER(name) + '!' AS u FROM t WHERE Id > 10", "u", {"N11!", "N12!"}},
        {"SELECT Id, RecordID * 10 AS r FROM t WHERE Id < 3", "r", {"10", "20"}},
    };
    int Copy = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Sql);
        auto S = Prepared(Case.Sql, true);
        // Without a live result the values would come from a result table, and the rest of the
        // case would not test the computation.
        ASSERT_TRUE(S->LiveResult);
        rezezo::TDataCursor* Result = nullptr;
        std::string Plan;
        ASSERT_TRUE(S->Execute(Result, {}, false, Plan));
        ASSERT_NE(Result, nullptr);
        EXPECT_EQ(korvex::testing::ColumnTexts(*Result, Case.Column), Case.Expected);
        // Each case needs a new name because the saved tables share one folder.
        const std::string Saved = "computed" + std::to_string(++Copy);
        S->SaveResult("", Saved, false);
        auto Table = OpenTable(Saved);
        // Here the column is an ordinary stored field, so equal texts show that the computed
        // values were written into the copy.
        EXPECT_EQ(korvex::testing::ColumnTexts(*Table, Case.Column), Case.Expected);
    }
}

// Closes the directory while two statements and their results are still alive, and checks that it
// frees them all.
TEST_F(StatementHandleTest, StatementsGoWithTheirDirectory) {
    // Freed by the directory: each exactly once (the sanitizers see a
    // second free), and nothing is left for the fixture to free.
    auto* First = Prepared("SELECT * FROM t", true).release();
    // release() gives up the test's ownership; from here the directory alone frees the statements.
    auto* Second = Prepared("SELECT Id FROM t").release();
    rezezo::TDataCursor* Result = nullptr;
    std::string Plan;
    First->Execute(Result, {}, false, Plan);
    // Handles are kept in place of pointers, because they can still be looked up after their
    // objects are gone.
    const std::uint32_t LiveResult = Result ? Result->Handle() : 0;
    Second->Execute(Result, {}, false, Plan);
    const std::uint32_t CannedResult = Result ? Result->Handle() : 0;
    const std::uint32_t Handles[] = {First->Handle(), Second->Handle(), LiveResult, CannedResult};
    // Shows that the four objects were registered, without which the check at the end would prove
    // nothing.
    for (const std::uint32_t Handle : Handles) ASSERT_TRUE(rezezo::TSafeObject::IsValid(Handle));
    // The canned result's table lies in the same folder, so the directory
    // is open more than once: every open is closed.
    for (std::uint16_t Opens = Own->RefCount; Opens > 0; --Opens) Sessions.session().CloseDataDirectory(Own);
    // The pointer would dangle from here on.
    Own = nullptr;
    // A handle stays registered exactly as long as its object lives.
    for (const std::uint32_t Handle : Handles) EXPECT_FALSE(rezezo::TSafeObject::IsValid(Handle));
}

}  // namespace
