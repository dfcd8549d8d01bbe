// The application's grouped statements of the daily closing, run with their
// markers on a database shaped like the application's, against rows
// written by hand and against sums the test computes itself.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <strings.h>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_library.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/app_statements/app_cases_testsupport.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/app_statements.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CannedRows;
using korvex::testing::CannedRowsText;
using korvex::testing::Sorted;
using korvex::testing::TSqlParam;

// Runs stored statements by entry name on a database made anew for each test and compares what
// they return with expected results. Two tests hand tables of rows and cases to ExpectCases, which
// fills the tables, looks each entry up and runs it with its turn's marker values. The third
// generates its own lines, keeps running sums beside them and reads the statement's row through
// RowsOf. Rows must be added before a statement runs, since the tables start out empty.
TSqlParam DateParam(int Year, unsigned Month, unsigned Day) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%04d-%02u-%02u", Year, Month, Day);
    return korvex::testing::AppParam("dokumenti", "Datum", Text);
}

// Googletest builds a new fixture for each test, so rows added by one test are not seen by
// another.
class AppGroupedStatements : public korvex::testing::SqlStatementTest {
protected:
    // The base SetUp goes first because the tables are created in Own, which comes from the base
    // fixture.
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::MakeAppDatabase(*Own);
    }

    void AddRows(const std::string& Table, const std::vector<std::string>& Rows) {
        korvex::testing::AddAppRows(*Own, Table, Rows);
    }

    // Columns names the result's columns kept, in that order (case
    // ignored); empty keeps them all.
    std::vector<korvex::testing::TCannedRow> RowsOf(const std::string& Name, const std::vector<TSqlParam>& Params,
                                                    const std::vector<std::string>& Columns = {}) {
        const korvex::testing::TAppStatement* Entry = korvex::testing::FindAppStatement(Entries_, Name);
        if (!Entry) {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // recorded here and an empty list goes back to the caller.
            ADD_FAILURE() << "no entry " << Name;
            return {};
        }
        korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Entry->Text, Params);
        EXPECT_TRUE(Done.Completed) << Name;
        if (!Done.Result) return {};
        std::vector<korvex::testing::TCannedRow> Rows = CannedRows(*Done.Result);
        if (Columns.empty()) return Rows;
        std::vector<std::size_t> Kept;
        std::size_t Visible = 0;
        std::vector<std::string> Names;
        // Field numbers start at 1. Hidden fields are passed over so that a position in Names is
        // also a position in a row of CannedRows.
        for (int k = 1; k <= Done.Result->GetFieldCount(); ++k)
            if (!Done.Result->GetFieldDescAt(k)->Hidden()) Names.push_back(Done.Result->GetFieldDescAt(k)->FieldName());
        for (const std::string& Column : Columns) {
            for (Visible = 0; Visible < Names.size(); ++Visible)
                if (strcasecmp(Names[Visible].c_str(), Column.c_str()) == 0) break;
            if (Visible == Names.size()) {
                ADD_FAILURE() << Name << " has no column " << Column;
                return {};
            }
            // Kept holds zero-based positions in the order asked for: with result columns A, B and
            // C, asking for "c" and "A" gives 2, 0.
            Kept.push_back(Visible);
        }
        for (auto& Row : Rows) {
            korvex::testing::TCannedRow Picked;
            for (std::size_t k : Kept) Picked.push_back(Row[k]);
            Row = Picked;
        }
        return Rows;
    }

    // Adds Rows, then runs each case's entry with the marker values of its
    // turn and compares what it returns.
    void ExpectCases(const std::vector<korvex::testing::TAppTableRows>& Rows,
                     const std::vector<korvex::testing::TAppSelectCase>& Cases) {
        for (const auto& Table : Rows) AddRows(Table.Table, Table.Rows);
        // Counts how often each entry has come up, so the order of Cases matters: an entry's first
        // case takes marker values of turn 0, its second those of turn 1.
        std::map<std::string, std::size_t> Turns;
        for (const auto& Case : Cases) {
            SCOPED_TRACE(Case.Entry);
            const korvex::testing::TAppStatement* Entry = korvex::testing::FindAppStatement(Entries_, Case.Entry);
            // A failed ASSERT leaves ExpectCases only, dropping the remaining cases; the calling
            // test goes on with its next statement.
            ASSERT_NE(Entry, nullptr);
            const auto Params =
                korvex::testing::AppMarkerParams(korvex::testing::AppMarkerValues(Case.Entry, Turns[Case.Entry]++));
            korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Entry->Text, Params);
            EXPECT_TRUE(Done.Completed);
            ASSERT_NE(Done.Result, nullptr);
            EXPECT_EQ(korvex::testing::AppResultText(*Done.Result, Case), Case.Rows);
        }
    }

    std::vector<korvex::testing::TAppStatement> Entries_ = korvex::testing::LoadAppStatements();
};

TEST_F(AppGroupedStatements, DailyClosingGivesTheRowsWrittenByHand) {
    ExpectCases(korvex::testing::AppClosingRows(), korvex::testing::AppClosingCases());
}

// Every other SELECT the application sends, on one small set of rows.
TEST_F(AppGroupedStatements, EverySelectGivesTheRowsWrittenByHand) {
    ExpectCases(korvex::testing::AppSelectRows(), korvex::testing::AppSelectCases());
    std::set<std::string> Covered;
    for (const auto* Cases : {&korvex::testing::AppClosingCases(), &korvex::testing::AppSelectCases()})
        for (const auto& Case : *Cases) Covered.insert(Case.Entry);
    // No SELECT of the application's is left out.
    for (const auto& Entry : Entries_)
        if (strncasecmp(Entry.Text.c_str(), "select", 6) == 0) {
            // Only entries whose text begins with "select", in any case, are held to this, so a
            // new one needs a case in one of the two lists.
            EXPECT_TRUE(Covered.count(Entry.Name)) << Entry.Name;
        }
}

// Promet over many generated lines equals the sums of the test's own loop.
TEST_F(AppGroupedStatements, PrometOverManyLinesEqualsItsOwnSums) {
    // K1 and K2 carry the date the statement is run with and K3 the day after, so lines of K3 must
    // stay out of the result.
    AddRows("dokumenti", {"Dokument=MP;Stevilka=1;Datum=2026-12-14;Kljuc=K1", "Dokument=MP;Stevilka=2;Datum=2026-12-14;Kljuc=K2",
                          "Dokument=MP;Stevilka=3;Datum=2026-12-15;Kljuc=K3"});
    // The fixed seed makes mt19937 yield the same numbers on every run, so a failure can be
    // repeated.
    std::mt19937 Random(56);
    const double Rates[] = {22, 9.5, 0, 5};
    double Skupaj20 = 0, Skupaj85 = 0, Skupaj0 = 0, Skupaj = 0, Popusti = 0;
    std::vector<std::string> Lines;
    for (int i = 0; i < 5000; ++i) {
        const int Key = 1 + int(Random() % 3);
        // Pc runs from 0 to 999.75 in quarters, at most five significant digits, so %g writes it
        // without loss and the table gets the values the loop computes with.
        const double Kolicina = 1 + Random() % 5, Pc = double(Random() % 4000) / 4.0;
        const double Rabat = Random() % 2 ? 10 : 0, Super = Random() % 2 ? 5 : 0, Povracilo = Random() % 2 ? 0.1 : 0;
        const double Ddv = Rates[Random() % 4];
        char Line[200];
        std::snprintf(Line, sizeof Line, "Dokument=MP;Kolicina=%g;Pc=%g;Rabat=%g;SuperRabat=%g;Povracilo=%g;DDV=%g;Kljuc=K%d", Kolicina,
                      Pc, Rabat, Super, Povracilo, Ddv, Key);
        Lines.push_back(Line);
        // The line is already in Lines, so K3 rows reach the table but not the expected sums.
        if (Key == 3) continue;
        // The two discounts compound. With Kolicina 2, Pc 100, Rabat 10, Super 5 and Povracilo
        // 0.1, Net is 2 * 99.9 * 0.9 * 0.95 = 170.829, added as 170.83. Skupaj leaves Povracilo
        // out and gets 171, Popusti gets 29.
        const double Net = Kolicina * (Pc - Povracilo) * (1 - Rabat / 100) * (1 - Super / 100);
        // Exact comparison works because Ddv is copied from Rates. Lines at rate 5 match none of
        // the three sums and count only in Skupaj and Popusti. Each line is rounded before adding;
        // rounding just the total could give a different sum.
        if (Ddv == 22) Skupaj20 += rezezo::RoundFloat(2, Net);
        if (Ddv == 9.5) Skupaj85 += rezezo::RoundFloat(2, Net);
        if (Ddv == 0) Skupaj0 += rezezo::RoundFloat(2, Net);
        Skupaj += rezezo::RoundFloat(2, Kolicina * Pc * (1 - Rabat / 100) * (1 - Super / 100));
        Popusti += rezezo::RoundFloat(2, Kolicina * Pc * (1 - (1 - Rabat / 100) * (1 - Super / 100)));
    }
    AddRows("pozicije", Lines);
    // Parameters stand in the order of the statement's markers, the document code before the date.
    const auto Rows = RowsOf("Promet", {TSqlParam::String("MP"), DateParam(2026, 12, 14)});
    ASSERT_EQ(Rows.size(), 1u);
    ASSERT_EQ(Rows[0].size(), 6u);
    const double Expected[] = {Skupaj20, Skupaj85, Skupaj0, Skupaj, Popusti};
    // The sums are compared from the second column on, in the order of Expected; the first column
    // is not checked. The tolerance absorbs the binary error gathered over thousands of additions.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(std::stod(Rows[0][std::size_t(k) + 1]), Expected[k], 0.01) << k;
}

}  // namespace
