// The statement's trees evaluated for the rows at hand: conditions over
// the current source rows, HAVING over a result row, and the values of
// constants, of the select list and of a sub-query's result row.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;
using rezezo::sql::TDataQuery;

class QueryEvaluation : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::TSqlTableSpec T;
        T.Fields = {CursorField(1, "a", rezezo::TypeInteger), CursorField(2, "Name", rezezo::TypeString, 0, 20)};
        T.Rows = {"a=1;Name=Kava", "a=2;Name=Caj", "-a=3", "a=4;Name=Sok"};
        korvex::testing::MakeSqlTable(*Own, "t", T);
        korvex::testing::TSqlTableSpec U;
        U.Fields = {CursorField(1, "b", rezezo::TypeInteger), CursorField(2, "k", rezezo::TypeInteger)};
        U.Rows = {"b=1;k=10", "b=3;k=30", "b=4;k=40"};
        korvex::testing::MakeSqlTable(*Own, "u", U);
    }

    // The current row of source table Index, from assignments.
    static void SetRow(TDataQuery& Q, std::size_t Index, const std::string& Assignments) {
        rezezo::sql::TSourceTable& Table = *Q.SourceTables.at(Index);
        Table.Cursor()->InitRecord(*Table.RecordBuffer);
        korvex::testing::SetFieldValues(*Table.Cursor(), *Table.RecordBuffer, Assignments);
    }

    // A row of the query's result table, from assignments.
    static std::unique_ptr<rezezo::TRecord> ResultRow(const TDataQuery& Q, const std::string& Assignments) {
        auto Row = korvex::testing::NewRecordBuffer(*Q.ResultCursor);
        Q.ResultCursor->InitRecord(*Row);
        korvex::testing::SetFieldValues(*Q.ResultCursor, *Row, Assignments);
        return Row;
    }
};

TEST_F(QueryEvaluation, ScanConditionOverTheCurrentRows) {
    TDataQuery& Q = Verified("SELECT * FROM t, u WHERE t.a + u.b = 5");
    ASSERT_TRUE(Q.ScanTree);
    EXPECT_TRUE(Q.EvaluateDeferredCondition());
    SetRow(Q, 0, "a=2");
    SetRow(Q, 1, "b=3");
    EXPECT_TRUE(Q.EvaluateScanCondition());
    SetRow(Q, 1, "b=4");
    EXPECT_FALSE(Q.EvaluateScanCondition());
    // A NULL column makes the condition unknown, which selects nothing.
    SetRow(Q, 1, "b");
    EXPECT_FALSE(Q.EvaluateScanCondition());
}

TEST_F(QueryEvaluation, HavingOverAResultRow) {
    TDataQuery& Q = Verified("SELECT a, COUNT(*) AS n FROM t GROUP BY a HAVING COUNT(*) > 1");
    EXPECT_TRUE(Q.EvaluateHavingExpression(*ResultRow(Q, "a=1\nn=2")));
    EXPECT_FALSE(Q.EvaluateHavingExpression(*ResultRow(Q, "a=1\nn=1")));
}

TEST_F(QueryEvaluation, Values) {
    TDataQuery& Q = Verified("SELECT a * 2 + 1, 2 * 3, Name FROM t, u");
    Q.EvaluateValue(Q.ResultFields[1]->Expression.get());
    EXPECT_EQ(rezezo::ReadIntegerValue(*Q.ResultFields[1]->Expression), 6);
    SetRow(Q, 0, "a=20\nName=Kava");
    Q.EvaluateRowValue(Q.ResultFields[0]->Expression.get());
    EXPECT_EQ(rezezo::ReadIntegerValue(*Q.ResultFields[0]->Expression), 41);
    Q.EvaluateRowValue(Q.ResultFields[2]->Expression.get());
    EXPECT_EQ(rezezo::ReadTextValue(*Q.ResultFields[2]->Expression), "Kava");

    // The token of a canned IN sub-query reads the sub-query's result row.
    TDataQuery& Outer = Verified("SELECT * FROM u WHERE b IN (SELECT a + 1 FROM t)");
    TDataQuery& Sub = *Outer.SubQueries.front();
    rezezo::TExpToken* Holder = Outer.ScanTree->GetArgument(1);
    Outer.EvaluateSourceValue(Sub, *ResultRow(Sub, "Expression=7"), Holder);
    EXPECT_FALSE(Holder->IsNull);
    EXPECT_EQ(rezezo::ReadIntegerValue(*Holder), 7);
}

// The accepted candidates of Q as "a/b" pairs of its first two select
// columns, in the order the loop hands them over; at most Stop of them.
std::string Candidates(TDataQuery& Q, std::size_t Stop = 100) {
    std::string Out;
    std::size_t Count = 0;
    Q.ForEachCandidate([&] {
        std::string Pair;
        for (std::size_t i = 0; i < 2 && i < Q.ResultFields.size(); ++i) {
            rezezo::TExpToken& Column = *Q.ResultFields[i]->Expression;
            Q.EvaluateRowValue(&Column);
            Pair += (i ? "/" : "") + (Column.IsNull ? std::string("null") : std::to_string(rezezo::ReadIntegerValue(Column)));
        }
        Out += (Out.empty() ? "" : " ") + Pair;
        return ++Count < Stop;
    });
    return Out;
}

TEST_F(QueryEvaluation, CandidateLoop) {
    // The nested loop over the tables, deleted records passed over; the
    // scan condition picks the candidates.
    EXPECT_EQ(Candidates(Verified("SELECT a, b FROM t, u WHERE t.a + u.b = 5")), "1/4 2/3 4/1");
    EXPECT_EQ(Candidates(Verified("SELECT a, b FROM t, u")), "1/1 1/3 1/4 2/1 2/3 2/4 4/1 4/3 4/4");
    // The action's answer stops the loop.
    EXPECT_EQ(Candidates(Verified("SELECT a, b FROM t, u WHERE t.a + u.b = 5"), 2), "1/4 2/3");
    // A deferred condition, as the WHERE optimiser leaves one.
    TDataQuery& Deferred = Verified("SELECT a, a FROM t WHERE a > 1");
    Deferred.AddDeferredCondition(std::move(Deferred.WhereTree));
    EXPECT_EQ(Candidates(Deferred), "2/2 4/4");
    // A condition without columns is tested once, before any row is read.
    TDataQuery& Never = Verified("SELECT a, b FROM t, u WHERE 1 = 2");
    Never.AddScanCondition(std::move(Never.WhereTree));
    EXPECT_FALSE(Never.FirstRow());
    EXPECT_EQ(Candidates(Never), "");
    TDataQuery& Always = Verified("SELECT a, b FROM t, u WHERE 1 = 1");
    Always.AddScanCondition(std::move(Always.WhereTree));
    ASSERT_TRUE(Always.FirstRow());
    EXPECT_TRUE(Always.NextDrivingRow());
    Always.EvaluateRowValue(Always.ResultFields[0]->Expression.get());
    EXPECT_EQ(rezezo::ReadIntegerValue(*Always.ResultFields[0]->Expression), 2);
}

}  // namespace
