// Column binding over real tables: which table an unqualified name takes,
// the system fields, and the messages of unknown columns and of conditions
// that are not boolean.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree_testsupport.h"
#include "engine/expr/expression_text.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::CursorField;
using rezezo::TExpToken;
using rezezo::sql::TQueryStatement;

// Each test gets its own directory with two empty tables. Both have a Naziv column, while Kolicina
// is in Zaloga alone and Zapst in Artikli alone, so a lookup can be ambiguous, unique or fail.
class ColumnBinding : public ::testing::Test {
protected:
    void SetUp() override {
        Own = &Sessions.Open(Dir.path().string() + "/");
        korvex::testing::TSqlTableSpec Zaloga;
        Zaloga.Fields = {CursorField(1, "Kolicina", rezezo::TypeInteger),
                         CursorField(2, "Naziv", rezezo::TypeString, 0, 30)};
        korvex::testing::MakeSqlTable(*Own, "Zaloga", Zaloga);
        korvex::testing::TSqlTableSpec Artikli;
        Artikli.Fields = {CursorField(1, "Zapst", rezezo::TypeInteger),
                          CursorField(2, "Naziv", rezezo::TypeString, 0, 20)};
        korvex::testing::MakeSqlTable(*Own, "Artikli", Artikli);
    }
    // Parsed, tables opened, WHERE verified.
    TQueryStatement& Verified(const std::string& Text) {
        // The previous statement is destroyed here, so a reference returned by an earlier call is
        // no longer valid. Tables must be open before VerifyWhere, since binding needs their
        // cursors.
        Statement = std::make_unique<TQueryStatement>(*Own);
        Statement->Parse(Text, 1, 1);
        Statement->Query().OpenSourceTables();
        Statement->Query().VerifyWhere(true);
        return *Statement;
    }
    std::string MessageOf(const std::string& Text) {
        try {
            Verified(Text);
        } catch (const rezezo::EREZEZOEngineError& Error) {
            EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLPARSE);
            return Error.what();
        }
        // This text contains none of the expected messages, so a statement that wrongly verifies
        // fails the caller's search.
        return "no error";
    }

    korvex::testing::TSessionFixture Sessions;
    korvex::testing::TempDir Dir;
    rezezo::TDataDirectory* Own = nullptr;
    std::unique_ptr<TQueryStatement> Statement;
};

// The column leaves of a tree, left to right.
void CollectColumns(TExpToken* Token, std::vector<TExpToken*>& Out) {
    if (!Token) return;
    CollectColumns(Token->Left, Out);
    if (Token->Kind == rezezo::TokenKind::ColumnName) Out.push_back(Token);
    CollectColumns(Token->Right, Out);
}

TEST_F(ColumnBinding, UnqualifiedNamesTakeTheFirstTableThatHoldsThem) {
    TQueryStatement& S = Verified(
        "SELECT * FROM Zaloga z, Artikli a WHERE Zapst = 1 AND Naziv = 'x' AND a.Naziv = 'y' AND RecordID > 0");
    std::vector<TExpToken*> Columns;
    CollectColumns(S.Query().WhereTree.get(), Columns);
    ASSERT_EQ(Columns.size(), 4u);
    // Zapst is missing from Zaloga and falls through to a. Plain Naziv is in both tables and takes
    // z, the first in FROM, while a.Naziv goes to field 2 of a. RecordID is a system field, so the
    // first table answers with -1.
    const struct {
        const char* Table;
        int Field;
        std::uint8_t Type;
    } Expected[] = {
        {"a", 1, rezezo::TypeInteger}, {"z", 2, rezezo::TypeString}, {"a", 2, rezezo::TypeString},
        {"z", -1, rezezo::TypeInteger}};
    for (std::size_t I = 0; I < Columns.size(); ++I) {
        SCOPED_TRACE(Columns[I]->ColumnName());
        const auto* Table = static_cast<rezezo::sql::TSourceTable*>(Columns[I]->SourceTable);
        ASSERT_NE(Table, nullptr);
        EXPECT_EQ(Table->CorrelationName, Expected[I].Table);
        EXPECT_EQ(Columns[I]->TableName(), Expected[I].Table);
        EXPECT_EQ(Columns[I]->FieldNo, Expected[I].Field);
        if (Expected[I].Type) {
            EXPECT_EQ(Columns[I]->DataType, Expected[I].Type);
        }
    }
    // Naziv in Zaloga is declared with 30 characters, and its bound size is one byte more.
    EXPECT_EQ(Columns[1]->ValueSize(), 31);
}

TEST_F(ColumnBinding, LookupsByTableAndColumn) {
    TQueryStatement& S = Verified("SELECT * FROM Zaloga z, Artikli a");
    auto& Q = S.Query();
    EXPECT_EQ(Q.FindSourceTable(""), Q.SourceTables[0].get());
    EXPECT_EQ(Q.FindSourceTable("A"), Q.SourceTables[1].get());
    // Once a table has an alias, its real name no longer finds it; "A" above matches a because
    // case is ignored.
    EXPECT_EQ(Q.FindSourceTable("Artikli"), nullptr);
    // An arbitrary start value that no lookup here returns, so that an untouched output can be
    // told from a written one.
    int Number = 77;
    EXPECT_EQ(Q.FindSourceColumn("a", "*", Number, false), Q.SourceTables[1].get());
    EXPECT_EQ(Number, 77);  // nothing looked up
    // With AllowEmpty an empty column name asks for the whole table, as "*" does. Without it the
    // empty name is looked up like any other, and no table holds it.
    EXPECT_EQ(Q.FindSourceColumn("", "", Number, true), Q.SourceTables[0].get());
    EXPECT_EQ(Q.FindSourceColumn("", "", Number, false), nullptr);
    EXPECT_EQ(Q.FindSourceColumn("z", "Zapst", Number, false), nullptr);
    EXPECT_EQ(Q.FindSourceColumn("nema", "*", Number, false), nullptr);
    EXPECT_EQ(Q.FindSourceColumn("a", "RecordHash", Number, false), Q.SourceTables[1].get());
    EXPECT_EQ(Number, -2);
    // Zaloga has no such column, so the search moves on to Artikli and reports its field 1,
    // despite the lower-case spelling.
    EXPECT_EQ(Q.FindSourceColumn("", "zapst", Number, false), Q.SourceTables[1].get());
    EXPECT_EQ(Number, 1);
}

TEST_F(ColumnBinding, MessagesStandAtTheToken) {
    // Columns count from 1: Cena starts at column 45 of the first statement. For a qualified name
    // the position is that of the qualifier, so z.Zapst is reported at 30. The third condition
    // binds well but yields a number, and the message names "+" because the type check looks at
    // the root of the tree.
    const struct {
        const char* Text;
        const char* Message;
    } Cases[] = {
        {"SELECT * FROM Zaloga WHERE Kolicina = 1 AND Cena = 2",
         "Expected column name but instead found Cena in SELECT SQL statement at line 1, column 45"},
        {"SELECT * FROM Zaloga z WHERE z.Zapst = 1",
         "Expected column name but instead found z.Zapst in SELECT SQL statement at line 1, column 30"},
        {"SELECT * FROM Zaloga WHERE Kolicina + 1", "Boolean expression but instead found + in SELECT SQL statement"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // Cases hold just part of the message, hence the search instead of a comparison.
        EXPECT_NE(MessageOf(Case.Text).find(Case.Message), std::string::npos) << MessageOf(Case.Text);
    }
}

}  // namespace

namespace {

TEST_F(ColumnBinding, JoinConditionsBindThroughTheirJoins) {
    // The same steps run with a valid ON condition and with one that names a column missing from
    // z, which shows that the exception comes from the binding and not from the setup.
    for (const bool Good : {true, false}) {
        Statement = std::make_unique<TQueryStatement>(*Own);
        Statement->Parse(Good ? "SELECT * FROM Zaloga z JOIN Artikli a ON a.Zapst = z.Kolicina"
                              : "SELECT * FROM Zaloga z JOIN Artikli a ON a.Zapst = z.Cena",
                         1, 1);
        auto& Q = Statement->Query();
        Q.OpenSourceTables();
        auto& Clause = *Q.JoinExpressions.at(0);
        // The condition is moved from the parsed clause to the first table's join list by hand,
        // before it is verified. After the move Clause.Condition is empty, so the tree has to be
        // read through Joins, as is done below.
        Q.SourceTables[0]->AddJoin(Clause.Kind, std::move(Clause.Condition), Clause.Table);
        if (!Good) {
            EXPECT_THROW(Q.VerifyJoinConditions(true), rezezo::EREZEZOEngineError);
            continue;
        }
        Q.VerifyJoinConditions(true);
        std::vector<TExpToken*> Columns;
        CollectColumns(Q.SourceTables[0]->Joins.at(0)->Condition.get(), Columns);
        ASSERT_EQ(Columns.size(), 2u);
        // The join is stored on table 0, yet its condition binds to both tables: a.Zapst, written
        // first, to table 1 and z.Kolicina to table 0.
        EXPECT_EQ(Columns[0]->SourceTable, Q.SourceTables[1].get());
        EXPECT_EQ(Columns[1]->SourceTable, Q.SourceTables[0].get());
    }
}

TEST(SourceTableJoins, AddJoinMergesIntoTheFirstJoinOfTheKindOrACrossJoin) {
    korvex::testing::TSessionFixture Sessions;  // an engine to raise through
    // The statement is parsed but its tables are never opened, so a, b and c need not exist. The
    // joins are built directly on the parsed source tables.
    TQueryStatement Statement("Baza");
    Statement.Parse("SELECT * FROM a, b, c", 1, 1);
    auto& Q = Statement.Query();
    auto* A = Q.SourceTables[0].get();
    auto* B = Q.SourceTables[1].get();
    auto* C = Q.SourceTables[2].get();
    auto Constant = [](int Value) { return korvex::testing::MakeIntegerConstant(Value); };
    // A cross join takes the first condition and its kind.
    A->AddJoin(0, nullptr, B);
    // Kind 0 is the cross join. Adding kind 1 for the same table turns that entry into kind 1
    // instead of adding a second one, so the count stays 1 and HasJoin no longer finds kind 0.
    A->AddJoin(1, Constant(1), B);
    ASSERT_EQ(A->Joins.size(), 1u);
    EXPECT_TRUE(A->HasJoin(1, B));
    EXPECT_FALSE(A->HasJoin(0, B));
    // The same kind ANDs in; another non-zero kind is passed over.
    A->AddJoin(1, Constant(2), B);
    EXPECT_EQ(rezezo::ExpressionToText(A->Joins[0]->Condition.get()), "1 AND 2");
    // The existing entry has kind 1, which is neither the same kind nor a cross join, so kind 2
    // gets an entry of its own for the same table.
    A->AddJoin(2, Constant(3), B);
    ASSERT_EQ(A->Joins.size(), 2u);
    EXPECT_TRUE(A->HasJoin(2, B));
    // An empty condition changes nothing on a join it finds.
    A->AddJoin(2, nullptr, B);
    EXPECT_EQ(A->Joins.size(), 2u);
    EXPECT_EQ(rezezo::ExpressionToText(A->Joins[1]->Condition.get()), "3");
    // Levels follow the joins that are not cross joins.
    B->AddJoin(1, Constant(4), C);
    // Numbering starts from the level of the table it is called on. With A at 1, B becomes 2
    // although A joins it twice, and C, reached through B, becomes 3. The 9s are there to show
    // that old levels are overwritten.
    A->JoinLevel = 1;
    B->JoinLevel = C->JoinLevel = 9;
    A->RenumberJoinLevels();
    EXPECT_EQ(B->JoinLevel, 2);
    EXPECT_EQ(C->JoinLevel, 3);
    // A cycle is refused, never walked for ever.
    C->AddJoin(1, Constant(5), A);
    EXPECT_THROW(A->RenumberJoinLevels(), rezezo::EREZEZOEngineError);
}


// The current row's values as expressions read them, through the table each
// column is bound to.
TEST(SourceColumnValues, ReadTheBoundTablesCurrentRow) {
    korvex::testing::TSessionFixture Sessions;
    korvex::testing::TempDir Dir;
    rezezo::TDataDirectory& Own = Sessions.Open(Dir.path().string() + "/");
    korvex::testing::TSqlTableSpec Opombe;
    Opombe.Fields = {CursorField(1, "Kolicina", rezezo::TypeInteger),
                     CursorField(2, "Naziv", rezezo::TypeString, 0, 30),
                     CursorField(3, "Opomba", rezezo::TypeBLOB, rezezo::SubTypeMemo, 0)};
    korvex::testing::MakeSqlTable(Own, "Opombe", Opombe);
    TQueryStatement S(Own);
    S.Parse("SELECT * FROM Opombe o WHERE Kolicina = 1 AND Naziv = 'x' AND Opomba = 'y' AND o.Kolicina = 2", 1, 1);
    S.Query().OpenSourceTables();
    // Without these buffers each column would read as NULL. The table has no rows; the test writes
    // its values directly into the buffer that SourceColumnValue reads.
    S.Query().AllocRecordBuffers();
    S.Query().VerifyWhere(true);
    std::vector<TExpToken*> Columns;
    CollectColumns(S.Query().WhereTree.get(), Columns);
    ASSERT_EQ(Columns.size(), 4u);
    rezezo::sql::TSourceTable& Table = *S.Query().GetFirstSourceTable();
    rezezo::TDataCursor& Cursor = *Table.Cursor();
    rezezo::TRecord& Row = *Table.RecordBuffer;

    korvex::testing::SetIntField(Cursor, Row, "Kolicina", 7);
    korvex::testing::SetTextField(Cursor, Row, "Naziv", "Kava");
    korvex::testing::SetNullField(Cursor, Row, "Opomba");
    // Null context and buffer will do here because the function takes all it needs from the token.
    for (TExpToken* Column : Columns) EXPECT_TRUE(rezezo::sql::SourceColumnValue(nullptr, nullptr, Column));
    EXPECT_FALSE(Columns[0]->IsNull);
    std::int32_t Number = 0;
    // Value() gives raw bytes, so the integer is copied out instead of being read through a cast
    // pointer.
    std::memcpy(&Number, Columns[0]->Value(), sizeof Number);
    EXPECT_EQ(Number, 7);
    // Reading replaces the declared size with that of the actual text: four letters and the
    // terminating zero.
    EXPECT_EQ(Columns[1]->ValueSize(), 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(Columns[1]->Value()), "Kava");
    EXPECT_TRUE(Columns[2]->IsNull);
    ASSERT_EQ(Columns[2]->ValueSize(), 1);
    // A null memo still leaves one zero byte, so the value can be read as an empty string.
    EXPECT_EQ(Columns[2]->Value()[0], 0);

    korvex::testing::SetTextField(Cursor, Row, "Opomba", "brez sladkorja");
    // The row changes with no new binding, so the reads below show that each call goes back to the
    // buffer. The second Kolicina token held 7 after the first round and must now be NULL, and the
    // memo is 14 characters plus the terminator.
    korvex::testing::SetNullField(Cursor, Row, "Kolicina");
    EXPECT_TRUE(rezezo::sql::OuterColumnValue(nullptr, nullptr, Columns[2]));
    EXPECT_FALSE(Columns[2]->IsNull);
    ASSERT_EQ(Columns[2]->ValueSize(), 15);
    EXPECT_STREQ(reinterpret_cast<const char*>(Columns[2]->Value()), "brez sladkorja");
    EXPECT_TRUE(rezezo::sql::SourceColumnValue(nullptr, nullptr, Columns[3]));
    EXPECT_TRUE(Columns[3]->IsNull);

    // A column bound to no table reads NULL.
    Columns[1]->SourceTable = nullptr;
    // Cleared first, so that the NULL seen below must have been set by the call itself.
    Columns[1]->IsNull = false;
    EXPECT_TRUE(rezezo::sql::SourceColumnValue(nullptr, nullptr, Columns[1]));
    EXPECT_TRUE(Columns[1]->IsNull);
}

}  // namespace
