// Sets of table names as conditions combine them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/verify/table_references.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

// Each row gives two name sets, the expected result and the expected flag. In the row "b" + "a;B",
// "b" is found in the second set whatever its case, so the larger set comes back spelled as it was
// given. "a;b" + "b;c" share one name but neither holds the other, so the result is empty and
// spanning.
TEST(TableReferences, CombineTableNamesAsSets) {
    const struct {
        const char* A;
        const char* B;
        const char* Result;
        bool Spans;
    } Cases[] = {
        {"", "", "", false},
        {"a", "", "a", false},
        {"", "B", "B", false},
        {"a", "A", "a", false},
        {"a", "b", "a;b", true},
        {"a;b", "B;A", "a;b", false},
        {"a;b;c", "C;a", "a;b;c", false},
        {"b", "a;B", "a;B", false},
        {"a;b", "c", "", true},
        {"a;b", "b;c", "", true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.A) + " + " + Case.B);
        // Starts false for each row because CombineTableNames only ever sets the flag; a value
        // kept from a spanning row would fail the next one.
        bool Spans = false;
        EXPECT_EQ(rezezo::sql::CombineTableNames(Case.A, Case.B, Spans), Case.Result);
        EXPECT_EQ(Spans, Case.Spans);
    }
}

// Two small tables; each case's WHERE is parsed, not verified, so the
// walk binds the columns itself.
class ReferencedTables : public ::testing::Test {
protected:
    // Makes the two tables in a fresh folder for each test. No column name occurs in both, so a
    // condition may leave out the correlation name and still mean one table: Kolicina and Naziv
    // belong to z, Zapst and Cena to a.
    void SetUp() override {
        Own = &Sessions.Open(Dir.path().string() + "/");
        korvex::testing::TSqlTableSpec Zaloga;
        Zaloga.Fields = {korvex::testing::CursorField(1, "Kolicina", rezezo::TypeInteger),
                         korvex::testing::CursorField(2, "Naziv", rezezo::TypeString, 0, 30)};
        korvex::testing::MakeSqlTable(*Own, "Zaloga", Zaloga);
        korvex::testing::TSqlTableSpec Artikli;
        Artikli.Fields = {korvex::testing::CursorField(1, "Zapst", rezezo::TypeInteger),
                          korvex::testing::CursorField(2, "Cena", rezezo::TypeInteger)};
        korvex::testing::MakeSqlTable(*Own, "Artikli", Artikli);
    }
    // Parses the condition behind a fixed FROM list and opens the source tables, without which the
    // columns could not be looked up. The returned query belongs to Statement, so the next call
    // replaces it and ends the life of the earlier reference and its tokens.
    rezezo::sql::TDataQuery& Opened(const std::string& Where) {
        Statement = std::make_unique<rezezo::sql::TQueryStatement>(*Own);
        Statement->Parse("SELECT * FROM Zaloga z, Artikli a WHERE " + Where, 1, 1);
        Statement->Query().OpenSourceTables();
        return Statement->Query();
    }

    // Members are destroyed in reverse order: the statement goes first, while the folder and the
    // session it works on still exist.
    korvex::testing::TSessionFixture Sessions;
    korvex::testing::TempDir Dir;
    rezezo::TDataDirectory* Own = nullptr;
    std::unique_ptr<rezezo::sql::TQueryStatement> Statement;
};

// The OR row shows how names build up: the left side gives "z", the right side "a;z" in the order
// its columns stand, and since "z" is a subset the larger set stays as it is, hence "a;z" and not
// "z;a". With AND between z.Kolicina = 1 and a.Cena = 2 two different single names meet, which
// gives "z;a" and spans.
TEST_F(ReferencedTables, NamesAndSpanningByNodeKind) {
    const struct {
        const char* Where;
        const char* Name;
        bool Spans;
        bool Cross;
    } Cases[] = {
        {"1 = 1", "", false, false},
        {"Kolicina > 2", "z", false, false},
        {"NOT (a.Cena > 2)", "a", false, false},
        {"Zapst + 1 = 3", "a", false, false},
        {"z.Kolicina = a.Zapst", "z;a", false, true},
        {"z.Kolicina + a.Zapst = 3", "z;a", true, false},
        {"z.Kolicina = 1 AND a.Cena = 2", "z;a", true, false},
        {"z.Kolicina = 1 AND z.Naziv = 'x'", "z", false, false},
        {"z.Kolicina = a.Zapst AND z.Naziv = 'x'", "z;a", false, true},
        {"z.Kolicina = 1 OR a.Zapst = z.Kolicina", "a;z", false, true},
        {"Kolicina BETWEEN 1 AND Cena", "z;a", true, false},
        {"UPPER(Naziv) = 'X'", "z", false, false},
        {"Zapst IN (SELECT Kolicina FROM Zaloga)", "", true, false},
        {"(z.Kolicina = a.Zapst) AND (a.Cena = z.Kolicina + 1) AND z.Naziv = 'x'", "z;a", false, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Where);
        rezezo::sql::TDataQuery& Query = Opened(Case.Where);
        // A filled name shows that the function overwrites it, also where no table is read, as in
        // 1 = 1.
        std::string Name = "junk";
        const bool Spans = rezezo::sql::GetReferencedTables(Query, Query.WhereTree.get(), Name);
        EXPECT_EQ(Spans, Case.Spans);
        // For the IN sub-query only the flags are checked; its row's empty Name is not an expected
        // value.
        if (std::string(Case.Where).find("SELECT") == std::string::npos) {
            EXPECT_EQ(Name, Case.Name);
        }
        EXPECT_EQ(rezezo::sql::HasCrossTableComparison(Query, Query.WhereTree.get()), Case.Cross);
    }
}

TEST_F(ReferencedTables, ColumnsAreBoundOnTheWay) {
    rezezo::sql::TDataQuery& Query = Opened("Cena = 1");
    std::string Name;
    rezezo::sql::GetReferencedTables(Query, Query.WhereTree.get(), Name);
    // The condition's root is the comparison, so its left child is the column token. Cena is the
    // second field of Artikli, which is where field number 2 comes from.
    const rezezo::TExpToken* Column = Query.WhereTree->Left;
    ASSERT_EQ(Column->Kind, rezezo::TokenKind::ColumnName);
    ASSERT_NE(Column->SourceTable, nullptr);
    EXPECT_EQ(static_cast<const rezezo::sql::TSourceTable*>(Column->SourceTable)->CorrelationName, "a");
    EXPECT_EQ(Column->TableName(), "a");
    EXPECT_EQ(Column->FieldNo, 2);
}

}  // namespace
