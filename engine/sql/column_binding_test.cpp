// Column binding over real tables: which table an unqualified name takes,
// the system fields, and the messages of unknown columns and of conditions
// that are not boolean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::CursorField;
using rezezo::TExpToken;
using rezezo::sql::TQueryStatement;

// Naziv is in both tables with different lengths (30 and 20) and Zapst only in Artikli, so a
// binding to the wrong table shows in the table, field number or size.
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
        // The fixture keeps the statement, so the returned reference and the tokens of its trees
        // live until the next call, which frees them.
        Statement = std::make_unique<TQueryStatement>(*Own);
        Statement->Parse(Text, 1, 1);
        // Binding looks columns up in the tables' fields, so the tables are opened before WHERE is
        // verified.
        Statement->Query().OpenSourceTables();
        Statement->Query().VerifyWhere(true);
        return *Statement;
    }
    // Text that verifies gives "no error", which matches none of the expected messages. An
    // exception of another type is not caught here and fails the test.
    std::string MessageOf(const std::string& Text) {
        try {
            Verified(Text);
        } catch (const rezezo::EREZEZOEngineError& Error) {
            EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLPARSE);
            return Error.what();
        }
        return "no error";
    }

    korvex::testing::TSessionFixture Sessions;
    korvex::testing::TempDir Dir;
    rezezo::TDataDirectory* Own = nullptr;
    // Declared last and so destroyed first, while the session and directory it was built on still
    // exist.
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
    // In the order of the text: Zapst skips Zaloga, which lacks it, and binds to a; plain Naziv
    // stops at z; a.Naziv goes to a by its qualifier; RecordID, a system field numbered -1, is
    // found in the first table.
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
    // Zaloga's 30 characters plus one byte; Artikli's Naziv is declared with only 20.
    EXPECT_EQ(Columns[1]->ValueSize(), 31);
}

TEST_F(ColumnBinding, LookupsByTableAndColumn) {
    TQueryStatement& S = Verified("SELECT * FROM Zaloga z, Artikli a");
    auto& Q = S.Query();
    EXPECT_EQ(Q.FindSourceTable(""), Q.SourceTables[0].get());
    // Correlation names match without regard to case.
    EXPECT_EQ(Q.FindSourceTable("A"), Q.SourceTables[1].get());
    // Once a table has a correlation name, its own name no longer finds it.
    EXPECT_EQ(Q.FindSourceTable("Artikli"), nullptr);
    // A marker value that shows whether a lookup wrote the field number.
    int Number = 77;
    EXPECT_EQ(Q.FindSourceColumn("a", "*", Number, false), Q.SourceTables[1].get());
    EXPECT_EQ(Number, 77);  // nothing looked up
    EXPECT_EQ(Q.FindSourceColumn("", "", Number, true), Q.SourceTables[0].get());
    // Without AllowEmpty an empty column name is looked up like any other and found nowhere.
    EXPECT_EQ(Q.FindSourceColumn("", "", Number, false), nullptr);
    // A qualified lookup stays in its table: Artikli has Zapst, but z does not.
    EXPECT_EQ(Q.FindSourceColumn("z", "Zapst", Number, false), nullptr);
    EXPECT_EQ(Q.FindSourceColumn("nema", "*", Number, false), nullptr);
    EXPECT_EQ(Q.FindSourceColumn("a", "RecordHash", Number, false), Q.SourceTables[1].get());
    EXPECT_EQ(Number, -2);
    EXPECT_EQ(Q.FindSourceColumn("", "zapst", Number, false), Q.SourceTables[1].get());
    EXPECT_EQ(Number, 1);
}

// Columns count from 1, and a qualified name is reported at its qualifier: 29 characters stand
// before z.Zapst, hence column 30. The last case is refused at the root of its tree, the +.
TEST_F(ColumnBinding, MessagesStandAtTheToken) {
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
        // Only a part of the message is compared. The streamed second call runs only when the
        // check fails.
        EXPECT_NE(MessageOf(Case.Text).find(Case.Message), std::string::npos) << MessageOf(Case.Text);
    }
}

}  // namespace
