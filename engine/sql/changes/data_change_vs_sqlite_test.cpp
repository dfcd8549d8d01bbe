// INSERT ... SELECT, UPDATE and DELETE run on our tables and on SQLite's
// copy of the same rows: after each statement the target holds the same
// rows in both, and both count the same rows changed.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"
#include "platform/os/codepage1250.h"

namespace {

using korvex::testing::CursorIndex;

class DataChangeVsSqlite : public korvex::testing::SqlStatementTest {
protected:
    // a<L> and b<L>; Ids from 1 in both, so that a.Id = b.Id joins on a
    // unique key. b has an index on s; the target a has indexes on n, k and
    // s, which the statements assign, so an UPDATE may move a record within
    // the index it is scanned by.
    void MakeChangeTables(std::mt19937& Random, int RowsA, int RowsB, const std::string& L) {
        korvex::testing::TSqlTableSpec A = korvex::testing::OracleTableSpec();
        A.Indexes = {CursorIndex("", {1}), CursorIndex("ByN", {2}, false), CursorIndex("ByK", {4}, false),
                     CursorIndex("ByS", {7}, false)};
        for (int i = 1; i <= RowsA; ++i) A.Rows.push_back(korvex::testing::OracleRow(Random, i));
        Oracle.AddTable(*Own, "a" + L, A);
        korvex::testing::TSqlTableSpec B = korvex::testing::OracleTableSpec();
        B.Indexes = {CursorIndex("", {1}), CursorIndex("ByS", {7}, false)};
        for (int i = 1; i <= RowsB; ++i) B.Rows.push_back(korvex::testing::OracleRow(Random, i));
        Oracle.AddTable(*Own, "b" + L, B);
    }

    // Ours run as a client runs it, Sqlite (the same statement when empty)
    // on SQLite; Target's rows and the counts compared.
    void ExpectSameChange(const std::string& Target, const std::string& Ours, const std::string& Sqlite = "") {
        SCOPED_TRACE(Ours);
        const int Expected = Oracle.Execute(korvex::os::Cp1250ToUtf8(Sqlite.empty() ? Ours : Sqlite));
        const korvex::testing::TStatementRun Done = korvex::testing::RunStatement(*Own, Ours);
        EXPECT_TRUE(Done.Completed);
        EXPECT_EQ(Done.RowsAffected, Expected);
        EXPECT_EQ(korvex::testing::CannedRowsText(korvex::testing::OurSortedRows(*Own, Target)),
                  korvex::testing::CannedRowsText(korvex::testing::SqliteSortedRows(Oracle, Target)));
    }

    korvex::testing::TSqliteOracle Oracle;
};

TEST_F(DataChangeVsSqlite, HandWrittenChangesLeaveWhatSqliteLeaves) {
    std::mt19937 Random(11);
    MakeChangeTables(Random, 30, 20, "");
    ExpectSameChange("a", "UPDATE a SET n = n + 1 WHERE n >= 2");
    // Records moved backward and forward within the index the scan walks:
    // each is changed once, and none after it is passed over.
    ExpectSameChange("a", "UPDATE a SET k = NULL, s = 'ab' WHERE k = 3");
    ExpectSameChange("a", "UPDATE a SET k = k + 1 WHERE k BETWEEN 1 AND 3");
    ExpectSameChange("a", "UPDATE a SET n = n + 10 WHERE n >= 2");
    ExpectSameChange("a", "UPDATE a SET n = n - 10 WHERE n >= 1");
    ExpectSameChange("a", "UPDATE a SET s = 'Ana' WHERE s = 'a'");
    ExpectSameChange("a", "DELETE FROM a WHERE k = 2 OR n < -5");
    ExpectSameChange("a", "DELETE FROM a WHERE k >= 3");
    ExpectSameChange("a", "UPDATE a SET n = a.n + 10 FROM a INNER JOIN b ON a.Id = b.Id WHERE a.n >= 2",
                     "UPDATE a SET n = a.n + 10 FROM b WHERE a.Id = b.Id AND a.n >= 2");
    ExpectSameChange("a", "UPDATE a SET k = NULL FROM a INNER JOIN b ON a.Id = b.Id WHERE a.k = 4",
                     "UPDATE a SET k = NULL FROM b WHERE a.Id = b.Id AND a.k = 4");
    ExpectSameChange("a", "UPDATE a SET g = g * 2 + 0.25, f = NULL WHERE f < 0");
    ExpectSameChange("a", "UPDATE a SET m = m + 1 WHERE k IN (SELECT k FROM a WHERE n > 2 AND k IS NOT NULL)");
    ExpectSameChange("a", "UPDATE a SET n = a.n + b.n FROM a INNER JOIN b ON a.Id = b.Id WHERE b.m > 1",
                     "UPDATE a SET n = a.n + b.n FROM b WHERE a.Id = b.Id AND b.m > 1");
    ExpectSameChange("a", "DELETE FROM a INNER JOIN b ON a.m = b.n WHERE b.k = 1",
                     "DELETE FROM a WHERE Id IN (SELECT a.Id FROM a INNER JOIN b ON a.m = b.n WHERE b.k = 1)");
    ExpectSameChange("a", "INSERT INTO a SELECT Id + 1000, n, m, k, g, f, s, w FROM b WHERE k IS NOT NULL");
    // A computed column makes the source a canned result.
    ExpectSameChange("a", "INSERT INTO a (Id, n, m, g, w) SELECT Id + 2000, n * 2, m, g - 1, w FROM b WHERE w LIKE 'a%'");
    ExpectSameChange("a", "DELETE FROM a WHERE s IS NULL OR n > 3");
}

// A SET value that reads a column assigned before it in the same statement
// differs by design (ours sees the new value), so no generated pair does.
struct TAssignment {
    const char* Text;
    char Target;
    const char* Reads;
};
const TAssignment ChangeAssignments[] = {
    {"n = n + 1", 'n', "n"}, {"n = m", 'n', "m"},       {"k = NULL", 'k', ""},  {"k = n * 2", 'k', "n"},
    {"g = g + 0.5", 'g', "g"}, {"f = g", 'f', "g"},     {"s = w", 's', "w"},    {"s = NULL", 's', ""},
    {"m = m + 1", 'm', "m"},   {"w = 'ba'", 'w', ""},
};

// Statements drawn from the scope in which both systems agree; the seed is
// printed on failure and CHANGE_SEED replays it.
TEST_F(DataChangeVsSqlite, GeneratedChangesLeaveWhatSqliteLeaves) {
    const unsigned Seed = korvex::testing::OracleSeed("CHANGE_SEED");
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    const auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<unsigned>(Count)); };
    for (int Load = 0; Load < 3 && !HasFailure(); ++Load) {
        const std::string L = std::to_string(Load), A = "a" + L, B = "b" + L;
        MakeChangeTables(Random, 5 + Pick(30), Pick(20), L);
        for (int Round = 0; Round < 8 && !HasFailure(); ++Round) {
            const std::string OnA = korvex::testing::OracleCondition(Random, A, false);
            const std::string OnB = korvex::testing::OracleCondition(Random, B, false);
            std::string Set;
            const TAssignment& First = ChangeAssignments[Pick(int(std::size(ChangeAssignments)))];
            Set = First.Text;
            if (Pick(2)) {
                const TAssignment& Second = ChangeAssignments[Pick(int(std::size(ChangeAssignments)))];
                if (Second.Target != First.Target && std::string(Second.Reads).find(First.Target) == std::string::npos)
                    Set += std::string(", ") + Second.Text;
            }
            switch (Pick(6)) {
            case 0: ExpectSameChange(A, "UPDATE " + A + " SET " + Set + (Pick(4) ? " WHERE " + OnA : "")); break;
            case 1: ExpectSameChange(A, "DELETE FROM " + A + " WHERE " + OnA); break;
            case 2:
                ExpectSameChange(A, "INSERT INTO " + A + " SELECT Id + " + std::to_string(1000 * (Round + 1)) +
                                        ", n, m, k, g, f, s, w FROM " + B + " WHERE " + OnB);
                break;
            case 3: {
                // Qualified by the table, as SQLite's UPDATE ... FROM reads it.
                const char T = First.Target;
                const std::string Source = T == 's' || T == 'w' ? ".w" : T == 'g' || T == 'f' ? ".g" : ".n";
                const std::string Qualified = std::string(1, T) + " = " + B + Source;
                ExpectSameChange(A, "UPDATE " + A + " SET " + Qualified + " FROM " + A + " INNER JOIN " + B + " ON " + A +
                                        ".Id = " + B + ".Id WHERE " + OnB,
                                 "UPDATE " + A + " SET " + Qualified + " FROM " + B + " WHERE " + A + ".Id = " + B +
                                     ".Id AND " + OnB);
                break;
            }
            case 4:
                ExpectSameChange(A, "DELETE FROM " + A + " INNER JOIN " + B + " ON " + A + ".n = " + B + ".n WHERE " + OnB,
                                 "DELETE FROM " + A + " WHERE Id IN (SELECT " + A + ".Id FROM " + A + " INNER JOIN " + B +
                                     " ON " + A + ".n = " + B + ".n WHERE " + OnB + ")");
                break;
            default:
                ExpectSameChange(A, "UPDATE " + A + " SET " + Set + " WHERE n IN (SELECT n FROM " + B + " WHERE " + OnB + ")");
                break;
            }
        }
    }
}

}  // namespace
