// Conditions that span tables, run through the statement handle and
// compared with SQLite over the same rows: FROM lists in every order, NOT
// and OR over two tables' columns, a WHERE comparison under an outer join,
// HAVING over aggregates of expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/results/canned_rows_testsupport.h"
#include "engine/sql/sql_oracle_testsupport.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/run_statement.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using korvex::testing::TCannedRow;

class CrossTableConditions : public korvex::testing::SqlStatementTest {
protected:
    // Table Name of integer columns, each row a list of "column=value".
    void Table(const std::string& Name, const std::vector<std::string>& Columns, const std::vector<std::string>& Rows,
               bool Indexed = false) {
        korvex::testing::TSqlTableSpec Spec;
        Spec.LocaleID = 1060;
        // A key of its own, so that the primary index takes duplicates of
        // the columns.
        Spec.Fields.push_back(CursorField(1, "nr", rezezo::TypeInteger));
        std::int16_t Number = 1;
        for (const std::string& Column : Columns) Spec.Fields.push_back(CursorField(++Number, Column, rezezo::TypeInteger));
        if (Indexed) {
            Spec.Indexes = {CursorIndex("", {1})};
            for (std::int16_t i = 2; i <= Number; ++i)
                Spec.Indexes.push_back(CursorIndex("By" + Columns[static_cast<std::size_t>(i - 2)], {i}, false));
        }
        int Row = 0;
        for (const std::string& Values : Rows) Spec.Rows.push_back("nr=" + std::to_string(++Row) + ";" + Values);
        Oracle.AddTable(*Own, Name, Spec);
    }

    std::string Ours(const std::string& Sql) {
        korvex::testing::TStatementRun Run = korvex::testing::RunStatement(*Own, Sql);
        if (!Run.Result) return "no result";
        return korvex::testing::CannedRowsText(korvex::testing::Sorted(korvex::testing::CannedRows(*Run.Result)));
    }

    std::string Sqlites(const std::string& Sql) {
        return korvex::testing::CannedRowsText(korvex::testing::Sorted(Oracle.SelectText(Sql)));
    }

    void ExpectSqlitesRows(const std::string& Sql) {
        SCOPED_TRACE(Sql);
        std::string Got;
        try {
            Got = Ours(Sql);
        } catch (const std::exception& Error) {
            Got = Error.what();
        }
        EXPECT_EQ(Got, Sqlites(Sql));
    }

    // Each order of Tables in FROM before Where, or each Step-th of them.
    void ExpectEveryOrder(const std::string& Select, std::vector<std::string> Tables, const std::string& Where,
                          int Step = 1) {
        std::sort(Tables.begin(), Tables.end());
        int Order = 0;
        do {
            if (Order++ % Step != 0) continue;
            std::string From;
            for (const std::string& Table : Tables) From += (From.empty() ? "" : ", ") + Table;
            ExpectSqlitesRows(Select + " FROM " + From + " WHERE " + Where);
        } while (std::next_permutation(Tables.begin(), Tables.end()) && !HasFailure());
    }

    korvex::testing::TSqliteOracle Oracle;
};

// The four tables of a chain whose FROM order skips along it: the rows
// must not depend on the order, nor on which table is smallest (the join
// ordering then tries other driving tables).
TEST_F(CrossTableConditions, FromOrderDoesNotChangeAChainsRows) {
    struct TLoad {
        int A, B, C, D;
        bool Indexed;
    };
    const TLoad Loads[] = {{1, 1, 1, 1, false}, {3, 1, 1, 1, false}, {1, 3, 2, 1, true}, {2, 1, 3, 4, true}};
    int L = 0;
    for (const TLoad& Load : Loads) {
        SCOPED_TRACE(L);
        const std::string S = std::to_string(L++);
        const auto Rows = [](int Count, const std::string& Columns) {
            std::vector<std::string> Made;
            for (int i = 1; i <= Count; ++i) {
                std::string Row;
                std::size_t From = 0;
                for (std::size_t At; From <= Columns.size(); From = At + 1) {
                    At = Columns.find(',', From);
                    if (At == std::string::npos) At = Columns.size();
                    Row += (Row.empty() ? "" : ";") + Columns.substr(From, At - From) + "=" + std::to_string(1 + i % 2);
                }
                Made.push_back(Row);
            }
            return Made;
        };
        Table("a" + S, {"x"}, Rows(Load.A, "x"), Load.Indexed);
        Table("b" + S, {"y"}, Rows(Load.B, "y"), Load.Indexed);
        Table("c" + S, {"z"}, Rows(Load.C, "z"), Load.Indexed);
        Table("d" + S, {"y", "z"}, Rows(Load.D, "y,z"), Load.Indexed);
        ExpectEveryOrder("SELECT a.x, b.y, c.z, d.y", {"a" + S + " a", "b" + S + " b", "c" + S + " c", "d" + S + " d"},
                         "c.z = d.z AND d.y = b.y");
    }
}

TEST_F(CrossTableConditions, FiveTableChainInManyOrders) {
    Table("t1", {"id", "a"}, {"id=1;a=1"});
    Table("t2", {"id", "a", "b"}, {"id=2;a=1;b=2"});
    Table("t3", {"id", "b", "c"}, {"id=3;b=2;c=3", "id=4;b=2;c=9"});
    Table("t4", {"id", "c", "d"}, {"id=5;c=3;d=4"});
    Table("t5", {"id", "d"}, {"id=6;d=4", "id=7;d=4", "id=8;d=5"});
    ExpectEveryOrder("SELECT t1.id, t2.id, t3.id, t4.id, t5.id", {"t1", "t2", "t3", "t4", "t5"},
                     "t1.a = t2.a AND t3.b = t2.b AND t4.c = t3.c AND t5.d = t4.d", 5);
    // A star rather than a chain, and a condition of two tables already
    // joined through a third.
    ExpectEveryOrder("SELECT t1.id, t2.id, t3.id, t5.id", {"t1", "t2", "t3", "t5"},
                     "t2.a = t1.a AND t2.b = t3.b AND t5.id > t2.id AND t3.c < t5.d + t1.a");
}

TEST_F(CrossTableConditions, NotAndOrOverTwoTablesKeepTheirRows) {
    Table("t1", {"id", "a", "b"}, {"id=1;a=1;b=5", "id=2;a=4;b=0"});
    Table("t2", {"id", "v"}, {"id=1;v=3", "id=2;v=0"});
    for (const char* Sql : {
             "SELECT t2.id FROM t1, t2 WHERE NOT (t2.v <= t1.a) OR 1 = 0",
             "SELECT t2.id FROM t1, t2 WHERE 1 = 0 OR NOT (t2.v <= t1.a)",
             "SELECT t1.id, t2.id FROM t1, t2 WHERE NOT (NOT (t1.b > t2.id))",
             "SELECT t1.id, t2.id FROM t1, t2 WHERE NOT (t1.a = t2.v OR t1.b < t2.v)",
             "SELECT t1.id, t2.id FROM t1, t2 WHERE (NOT (t1.a > t2.v) OR t2.id = 2) AND t1.b > 0",
             "SELECT t1.id, t2.id FROM t1, t2 WHERE t1.a = t2.id OR NOT (t1.b <> t2.v)",
             "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t1.a < t2.v + 5 AND NOT (t1.b <= t2.v)",
             "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t1.a < t2.v + 5 AND (NOT (t1.b <= t2.v) OR t2.id = 9)",
         })
        ExpectSqlitesRows(Sql);
}

// t1 and t2 join each other inside the target of an outer join: the WHERE
// comparison of the two filters the joined rows, NULL-extended ones too.
TEST_F(CrossTableConditions, WhereUnderAnOuterJoinFiltersTheJoinedRows) {
    Table("t1", {"id", "j"}, {"id=1;j=1", "id=2;j=2"});
    Table("t2", {"id", "k"}, {"id=1;k=1", "id=2;k=2"});
    Table("t4", {"id", "m"}, {"id=1;m=1", "id=2;m=2", "id=3;m=9"});
    for (const char* Sql : {
             // No t1 row for m = 9: t2 is NULL with it, although NULL <> k
             // holds by this engine's NULL rules.
             "SELECT t1.id, t2.id, t4.id FROM t1 INNER JOIN t2 ON t1.j <> t2.k RIGHT OUTER JOIN t4 ON t1.j = t4.m",
             "SELECT t1.id, t2.id, t4.id FROM t1 INNER JOIN t2 ON t1.j = t2.k RIGHT OUTER JOIN t4 ON t2.k = t4.m "
             "WHERE t2.k > t1.j",
             "SELECT t4.id, t2.id, t1.id FROM t4 LEFT OUTER JOIN t2 ON t4.m = t2.k LEFT OUTER JOIN t1 ON t2.k = t1.j "
             "WHERE t1.id > 0 AND t2.id = t1.id",
         })
        ExpectSqlitesRows(Sql);
    EXPECT_EQ(Ours("SELECT t1.id FROM t1 INNER JOIN t2 ON t1.j = t2.k RIGHT OUTER JOIN t4 ON t2.k = t4.m "
                   "WHERE t2.k > t1.j"),
              "");
}

TEST_F(CrossTableConditions, HavingFindsAnAggregateOfAnExpressionInTheSelectList) {
    Table("t", {"a", "b"}, {"a=1;b=1", "a=-3;b=1", "a=0;b=2", "a=2;b=3", "a=5;b=3"});
    for (const char* Sql : {
             "SELECT b, SUM(a + 1) FROM t GROUP BY b HAVING SUM(a + 1) > 1",
             "SELECT b, SUM(abs(a)) FROM t GROUP BY b HAVING SUM(abs(a)) > 1",
             "SELECT b, MAX(a * 2) FROM t GROUP BY b HAVING MAX(a * 2) < 4",
             "SELECT b, MIN(a - b) AS low, COUNT(*) FROM t GROUP BY b HAVING MIN(a - b) <> -1 AND COUNT(*) > 1",
         })
        ExpectSqlitesRows(Sql);
    EXPECT_NE(VerifyMessage("SELECT b, SUM(a + 1) FROM t GROUP BY b HAVING SUM(a + 2) > 1")
                  .find("Expression in HAVING clause not found in source columns"),
              std::string::npos);
}

}  // namespace

namespace {

// A RIGHT OUTER join that ends an inner chain whose first table has two
// inner joins: turning it round meets the cross link FROM left to the
// chain's second branch, which leads back up until the check of join
// targets drops it.
TEST_F(CrossTableConditions, ARightOuterJoinAfterABranchedInnerChain) {
    Table("p", {"n"}, {"n=1", "n=2", "n=3"});
    Table("q", {"m"}, {"m=1", "m=2", "m=2"});
    Table("r", {"g", "n"}, {"g=2;n=1", "g=3;n=2", "g=1;n=4"});
    Table("s", {"n"}, {"n=1", "n=2"});
    Table("u", {"m"}, {"m=1", "m=2", "m=5"});
    for (const char* Sql : {
             "SELECT p.nr, q.nr, r.nr, s.nr, u.nr FROM p JOIN q ON p.n = q.m JOIN r ON p.n <= r.g INNER JOIN s "
             "ON r.n = s.n RIGHT OUTER JOIN u ON s.n = u.m",
             "SELECT p.nr, r.nr, u.nr FROM p JOIN q ON p.n = q.m JOIN r ON p.n <= r.g INNER JOIN s ON r.n = s.n "
             "RIGHT OUTER JOIN u ON s.n = u.m WHERE p.nr IS NOT NULL AND q.m = r.n",
         })
        ExpectSqlitesRows(Sql);
}

}  // namespace
