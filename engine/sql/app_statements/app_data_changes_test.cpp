// The application's INSERT, UPDATE and DELETE statements, run with their
// markers one after the other on a database shaped like the application's,
// each followed by the rows of its table written by hand
// (app_cases_testsupport).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/app_statements/app_cases_testsupport.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/app_statements.h"
#include "engine/sql/testing/run_statement.h"

namespace {

// Every case runs in the one test on one database, because each change works on the rows the
// earlier ones left. SetUp calls the base first, then creates the tables, and only then adds rows
// to them.
class AppDataChanges : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::MakeAppDatabase(*Own);
        for (const auto& Table : korvex::testing::AppChangeRows()) korvex::testing::AddAppRows(*Own, Table.Table, Table.Rows);
    }

    std::vector<korvex::testing::TAppStatement> Entries_ = korvex::testing::LoadAppStatements();
};

TEST_F(AppDataChanges, EachLeavesTheRowsWrittenByHand) {
    std::set<std::string> Covered;
    std::map<std::string, std::size_t> Turns;
    for (const korvex::testing::TAppChangeCase& Case : korvex::testing::AppChangeCases()) {
        // Turn counts the earlier cases of the same entry: the map starts a new name at 0, so an
        // entry's second case gets 1 and reads the marker values of its second execution.
        const std::size_t Turn = Turns[Case.Entry]++;
        SCOPED_TRACE(Case.Entry + std::string(" #") + std::to_string(Turn));
        Covered.insert(Case.Entry);
        const korvex::testing::TAppStatement* Entry = korvex::testing::FindAppStatement(Entries_, Case.Entry);
        // Ends the test here, since Entry is dereferenced next and later cases depend on this
        // change having run.
        ASSERT_NE(Entry, nullptr);
        const korvex::testing::TStatementRun Done =
            korvex::testing::RunStatement(
            *Own, Entry->Text, korvex::testing::AppMarkerParams(korvex::testing::AppMarkerValues(Case.Entry, Turn)));
        EXPECT_TRUE(Done.Completed);
        EXPECT_EQ(Done.RowsAffected, Case.RowsAffected);
        const korvex::testing::TStatementRun Check = korvex::testing::RunStatement(*Own, Case.Check);
        ASSERT_NE(Check.Result, nullptr);
        EXPECT_EQ(korvex::testing::CannedRowsText(korvex::testing::CannedRows(*Check.Result)), Case.Rows);
    }
    // Every data-changing entry of the file has its case.
    for (const korvex::testing::TAppStatement& Entry : Entries_) {
        // The first word ends at a space or a carriage return, so a keyword alone on its line is
        // cut correctly too. Without either, find_first_of gives npos and substr keeps the whole
        // text.
        const std::string Word = Entry.Text.substr(0, Entry.Text.find_first_of(" \r"));
        if (Word == "insert" || Word == "update" || Word == "delete") {
            EXPECT_EQ(Covered.count(Entry.Name), 1u) << Entry.Name;
        }
    }
}

}  // namespace
