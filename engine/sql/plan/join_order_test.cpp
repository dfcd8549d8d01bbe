// The choice of a smaller driving table among the INNER join targets, the
// move to it and back, and the check that every join condition still
// names only tables before its target.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/testing/join_summary.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;
using rezezo::sql::TDataQuery;

class JoinOrder : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // a, c and d hold three rows each, b and e one.
        for (const auto& [Name, Count] :
             {std::pair{"a", 3}, std::pair{"b", 1}, std::pair{"c", 3}, std::pair{"d", 3}, std::pair{"e", 1}}) {
            korvex::testing::TSqlTableSpec Spec;
            Spec.Fields = {CursorField(1, "x", rezezo::TypeInteger), CursorField(2, "y", rezezo::TypeInteger)};
            for (int i = 1; i <= Count; ++i)
                Spec.Rows.push_back("x=" + std::to_string(i) + ";y=" + std::to_string(i));
            korvex::testing::MakeSqlTable(*Own, Name, Spec);
        }
    }

    static std::string OrderOf(const TDataQuery& Q) { return korvex::testing::JoinTreeSummary(Q); }
};

TEST_F(JoinOrder, SmallerInnerTargetBecomesDriverAndCanBeUndone) {
    TDataQuery& Q = Verified("SELECT * FROM a JOIN b ON a.x = b.x");
    ASSERT_EQ(OrderOf(Q), "a1 1>b[a.x = b.x]; b2; ");
    ASSERT_TRUE(Q.HasSmallerDriver());
    rezezo::sql::TSourceTable* Old = Q.ChooseSmallerDriver();
    EXPECT_EQ(Old->CorrelationName, "a");
    EXPECT_EQ(OrderOf(Q), "b1 1>a[b.x = a.x]; a2; ");
    EXPECT_TRUE(Q.JoinExpressionsValid());
    EXPECT_EQ(Q.DescribeJoins(),
              "The driver table is the b table (b)\r\n\r\nThe b table (b) is joined to the a table (a) with the "
              "INNER JOIN expression:\r\n\r\nb.x = a.x");
    // b drives now: nothing smaller is left to try.
    EXPECT_FALSE(Q.HasSmallerDriver());
    Q.MakeDriver(Old);
    EXPECT_EQ(OrderOf(Q), "a1 1>b[a.x = b.x]; b2; ");
}

TEST_F(JoinOrder, TheFewestRowsWinAmongSeveralTargets) {
    // b is the third table; among b, c (and the earlier equal d) b wins.
    TDataQuery& Q = Verified("SELECT * FROM a JOIN c ON a.x = c.x JOIN b ON c.y = b.y");
    ASSERT_TRUE(Q.HasSmallerDriver());
    Q.ChooseSmallerDriver();
    EXPECT_EQ(OrderOf(Q), "b1 1>c[b.y = c.y]; c2 1>a[c.x = a.x]; a3; ");
    EXPECT_TRUE(Q.JoinExpressionsValid());
}

TEST_F(JoinOrder, EqualCandidatesKeepTheEarlierTable) {
    TDataQuery& Q = Verified("SELECT * FROM a JOIN b ON a.x = b.x JOIN e ON a.y = e.y");
    Q.ChooseSmallerDriver();
    EXPECT_EQ(Q.GetFirstSourceTable()->CorrelationName, "b");
}

TEST_F(JoinOrder, NoSmallerDriver) {
    const char* Cases[] = {
        // Equal counts never reorder.
        "SELECT * FROM a JOIN d ON a.x = d.x",
        // A LEFT OUTER target, and an INNER target under one, may not drive.
        "SELECT * FROM a LEFT JOIN b ON a.x = b.x",
        "SELECT * FROM a LEFT JOIN c ON a.x = c.x JOIN b ON c.y = b.y",
        // A row condition anywhere keeps the declared order.
        "SELECT * FROM a JOIN b ON a.x = b.x AND (a.y = 1 OR b.y = 2)",
        "SELECT * FROM a JOIN b ON a.x = b.x NOJOINOPTIMIZE",
        // A cross join is no INNER join.
        "SELECT * FROM a, b",
    };
    for (const char* Text : Cases) {
        SCOPED_TRACE(Text);
        TDataQuery& Q = Verified(Text);
        const std::string Before = OrderOf(Q);
        EXPECT_FALSE(Q.HasSmallerDriver());
        Q.ChooseSmallerDriver();
        EXPECT_EQ(OrderOf(Q), Before);
    }
}

TEST_F(JoinOrder, UpdateOrDeleteKeepsItsTableDriving) {
    // b, smaller and the root of its own part, would take the driving role
    // from a through the cross link if a re-rooting were allowed.
    TDataQuery& Q = Verified("SELECT * FROM a, c JOIN b ON c.x = b.x");
    const std::string Before = OrderOf(Q);
    ASSERT_EQ(Before, "a1 0>c; c2 1>b[c.x = b.x]; b3; ");
    for (std::uint8_t Kind : {rezezo::sql::StatementKind::Update, rezezo::sql::StatementKind::Delete}) {
        Q.StatementKind = Kind;
        EXPECT_FALSE(Q.HasSmallerDriver());
        Q.ChooseSmallerDriver();
        EXPECT_EQ(OrderOf(Q), Before);
    }
    Q.StatementKind = rezezo::sql::StatementKind::Select;
    EXPECT_TRUE(Q.HasSmallerDriver());
}

TEST_F(JoinOrder, TriedTablesAreNotOfferedAgain) {
    TDataQuery& Q = Verified("SELECT * FROM a JOIN b ON a.x = b.x");
    Q.TriedDrivers.push_back(Q.SourceTables[1].get());
    EXPECT_FALSE(Q.HasSmallerDriver());
    Q.TriedDrivers.clear();
    EXPECT_TRUE(Q.HasSmallerDriver());
}

TEST_F(JoinOrder, ConditionNamingALaterTableIsInvalid) {
    TDataQuery& Q = Verified("SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y");
    ASSERT_TRUE(Q.JoinExpressionsValid());
    // c moved above b: the join into c names b, now later than c.
    Q.SourceTables[2]->JoinLevel = 1;
    EXPECT_FALSE(Q.JoinExpressionsValid());
}

}  // namespace
