// The join tree as verification builds it: WHERE comparisons made joins,
// JOIN clauses, their checks and messages, RIGHT OUTER joins turned round,
// and ON conditions split between the join, WHERE and the row condition.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/testing/join_summary.h"
#include "engine/sql/testing/sql_dump.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::CursorField;
using rezezo::sql::TDataQuery;

class JoinTree : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        for (const char* Name : {"a", "b", "c", "d"}) {
            korvex::testing::TSqlTableSpec Spec;
            Spec.Fields = {CursorField(1, "x", rezezo::TypeInteger), CursorField(2, "y", rezezo::TypeInteger),
                           CursorField(3, "z", rezezo::TypeInteger)};
            korvex::testing::MakeSqlTable(*Own, Name, Spec);
        }
    }

    // The verification steps that build the join tree, in the order SELECT
    // (canned) and UPDATE or DELETE take them.
    static void BuildJoinTree(TDataQuery& Q) {
        const bool Select = Q.StatementKind == rezezo::sql::StatementKind::Select;
        Q.OpenSourceTables();
        Q.AllocRecordBuffers();
        Q.LinkSourceTables();
        Q.AddJoinClauses();
        Q.ConvertRightOuterJoins();
        if (Select && Q.WhereTree) Q.VerifyWhere(true);
        if (Q.WhereTree) Q.ExtractJoinConditions();
        Q.SortSourceTables();
        Q.NumberSourceTables();
        Q.CheckJoinTargets();
        if (!Select && Q.WhereTree) Q.VerifyWhere(true);
        if (Q.ScanTree) Q.VerifyScanCondition(true);
        if (Q.SourceTables.size() > 1) {
            Q.VerifyJoinConditions(true);
            Q.OptimizeJoinConditions();
            if (Q.WhereTree) Q.ExtractJoinConditions();
        }
    }

    TDataQuery& Prepared(const std::string& Text) {
        TDataQuery& Q = Parsed(Text);
        BuildJoinTree(Q);
        return Q;
    }

    static std::string Summary(const TDataQuery& Q) { return korvex::testing::JoinTreeSummary(Q); }

    std::string MessageOf(const std::string& Text) { return MessageAfter(Text, BuildJoinTree); }
};

TEST_F(JoinTree, WhereComparisonsBecomeJoinsOrScanConditions) {
    const struct {
        const char* Text;
        const char* Expected;
    } Cases[] = {
        // A comparison of two tables' columns joins them; the rest stays.
        {"SELECT * FROM a, b WHERE a.x = b.y AND a.z = 1", "a1 1>b[a.x = b.y]; b2; WHERE a.z = 1; "},
        // The side of the earlier table goes left.
        {"SELECT * FROM a, b WHERE b.y = a.x", "a1 1>b[a.x = b.y]; b2; "},
        {"SELECT * FROM a, b WHERE b.y > a.x", "a1 1>b[a.x < b.y]; b2; "},
        // Constants in a side, ORs and NOTs across tables: scan conditions.
        {"SELECT * FROM a, b WHERE a.x = b.y + 1", "a1 0>b; b2; SCAN a.x = b.y + 1"},
        {"SELECT * FROM a, b WHERE a.x = b.y OR a.z = 1", "a1 0>b; b2; SCAN a.x = b.y OR a.z = 1"},
        {"SELECT * FROM a, b WHERE NOT (a.x = b.y) AND a.y = 2", "a1 0>b; b2; WHERE a.y = 2; SCAN NOT a.x = b.y"},
        {"SELECT * FROM a, b WHERE a.x + b.x = 3", "a1 0>b; b2; SCAN a.x + b.x = 3"},
        {"SELECT * FROM a, b WHERE a.x IN (b.x, 1)", "a1 0>b; b2; SCAN a.x IN (b.x , 1)"},
        // Columns of one table stay in WHERE, whichever side they stand.
        {"SELECT * FROM a, b WHERE a.x = a.y AND 1 = b.z", "a1 0>b; b2; WHERE a.x = a.y AND b.z = 1; "},
        // Two comparisons between the same tables make one join.
        {"SELECT * FROM a, b WHERE a.x = b.x AND b.y = a.y", "a1 1>b[a.x = b.x AND a.y = b.y]; b2; "},
        // Across an outer join the comparison filters the combined rows.
        {"SELECT * FROM a LEFT JOIN b ON a.x = b.x WHERE a.y = b.y",
         "a1 2>b[a.x = b.x]; b2; SCAN a.y = b.y"},
        // c may stand on no row: b's comparison with it filters the rows
        // the outer join makes, and is no second join into c.
        {"SELECT * FROM b, a LEFT JOIN c ON a.x = c.x WHERE b.y = c.y",
         "b1 0>a; a2 2>c[a.x = c.x]; c3; SCAN b.y = c.y"},
        // Inner-joined inside an outer join's target: still a filter.
        {"SELECT * FROM a RIGHT JOIN b ON a.x = b.x JOIN c ON c.y = a.y WHERE c.z > a.z",
         "b1 2>a[b.x = a.x]; c2; a3 1>c[a.y = c.y]; SCAN c.z > a.z"},
        // b stands above d through the cross link to c: d's join reads
        // b's row as well, where turning b round would close a cycle.
        {"SELECT * FROM a, b, c, d WHERE c.z = d.z AND d.y = b.y",
         "a1 0>b; b2 0>c; c3 1>d[c.z = d.z AND b.y = d.y]; d4; "},
        // An inner join into c exists: a's comparison with c makes c the
        // source of a join to a, and the tables follow the new levels.
        {"SELECT * FROM a, b, c WHERE b.x = c.x AND a.x = c.y",
         "b1 1>c[b.x = c.x]; c2 1>a[c.y = a.x]; a3; "},
        // In a DELETE the target keeps the driving place: c becomes the root
        // of its part of the tree and hangs under a.
        {"DELETE FROM a, b, c WHERE b.x = c.x AND a.x = c.y", "a1 1>c[a.x = c.y]; c2 1>b[c.x = b.x]; b3; "},
        // c is reached from a already: the comparison cannot be a join.
        {"SELECT * FROM a, b, c WHERE a.x = b.x AND b.y = c.y AND a.z = c.z",
         "a1 1>b[a.x = b.x]; b2 1>c[b.y = c.y]; c3; SCAN a.z = c.z"},
        // A taken root leaves no WHERE clause.
        {"DELETE FROM a, b WHERE a.x = b.x", "a1 1>b[a.x = b.x]; b2; "},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        TDataQuery& Q = Prepared(Case.Text);
        EXPECT_EQ(Summary(Q), Case.Expected);
        EXPECT_EQ(Q.WherePresent, Q.WhereTree != nullptr);
        EXPECT_EQ(Q.ScanPresent, Q.ScanTree != nullptr);
    }
}

TEST_F(JoinTree, JoinClausesLinksAndRightOuterJoins) {
    const struct {
        const char* Text;
        const char* Expected;
    } Cases[] = {
        {"SELECT * FROM a, b, c", "a1 0>b; b2 0>c; c3; "},
        // The cross link to c gives way to the real join into it.
        {"SELECT * FROM a, b, c WHERE a.x = c.x", "a1 0>b 1>c[a.x = c.x]; b2; c3; "},
        // The ON condition finds its source, whichever side names it.
        {"SELECT * FROM a JOIN b ON b.x = a.x JOIN c ON c.y = b.y",
         "a1 1>b[a.x = b.x]; b2 1>c[b.y = c.y]; c3; "},
        {"SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON c.y = a.y", "a1 1>b[a.x = b.x] 1>c[a.y = c.y]; b2; c3; "},
        // A RIGHT OUTER join turned round: b drives, a is its outer target.
        {"SELECT * FROM a RIGHT JOIN b ON a.x = b.x", "b1 2>a[b.x = a.x]; a2; "},
        {"SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.x JOIN c ON c.y = b.y",
         "b1 2>a[b.x = a.x] 1>c[b.y = c.y]; a2; c3; "},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(Summary(Prepared(Case.Text)), Case.Expected);
    }
}

TEST_F(JoinTree, JoinMessagesStandAtTheirPlace) {
    const struct {
        const char* Text;
        const char* Message;
    } Cases[] = {
        {"SELECT * FROM a JOIN b ON b.x = 1",
         "JOIN clause expression for table b is invalid in SELECT SQL statement at line 1, column 33"},
        {"SELECT * FROM a JOIN b ON b.x = c.x JOIN c ON c.y = a.y",
         "Table correlation name c in JOIN clause expression is invalid in SELECT SQL statement at line 1, "
         "column 33"},
        {"SELECT * FROM a JOIN b ON a.x = b.x AND c.y = 1 JOIN c ON c.x = a.x",
         "Table correlation name a in JOIN clause expression is invalid in SELECT SQL statement at line 1, "
         "column 47"},
        {"SELECT * FROM a LEFT JOIN b ON a.x = b.x RIGHT JOIN c ON b.y = c.y",
         "Table correlation name b is the target of multiple join conditions in the WHERE or JOIN clause in "
         "SELECT SQL statement at line 1, column 38"},
        {"DELETE FROM a RIGHT JOIN b ON a.x = b.x",
         "b table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement at line 1, column 26"},
        {"DELETE FROM a, b, c WHERE a.x = b.x AND a.y = (b.y = c.y)",
         "Internal error: cannot validate table correlation names involved in join"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const std::string Message = MessageOf(Case.Text);
        EXPECT_NE(Message.find(Case.Message), std::string::npos) << Message;
    }
}

TEST_F(JoinTree, OnConditionsSplitBetweenJoinWhereAndRowCondition) {
    const struct {
        const char* Text;
        const char* Expected;
    } Cases[] = {
        // An INNER part naming one table goes to WHERE ...
        {"SELECT * FROM a JOIN b ON a.x = b.x AND b.y = 1", "a1 1>b[a.x = b.x]; b2; WHERE b.y = 1; "},
        {"SELECT * FROM a JOIN b ON a.x = b.x AND b.y = 1 AND a.z IN (1, 2)",
         "a1 1>b[a.x = b.x]; b2; WHERE b.y = 1 AND a.z IN (1 , 2); "},
        // ... the same part of a LEFT OUTER join stays.
        {"SELECT * FROM a LEFT JOIN b ON a.x = b.x AND b.y = 1", "a1 2>b[a.x = b.x AND b.y = 1]; b2; "},
        // Spanning ORs and NOTs go to the target's row condition.
        {"SELECT * FROM a JOIN b ON a.x = b.x AND (a.y = 1 OR b.y = 2)",
         "a1 1>b[a.x = b.x]; b2 row[a.y = 1 OR b.y = 2]; "},
        {"SELECT * FROM a LEFT JOIN b ON a.x = b.x AND NOT (a.y + b.y = 1)",
         "a1 2>b[a.x = b.x]; b2 row[NOT a.y + b.y = 1]; "},
        {"SELECT * FROM a JOIN b ON a.x + b.x = a.y AND a.x = b.y", "a1 1>b[a.x = b.y]; b2 row[a.x + b.x = a.y]; "},
        // A condition with nothing left for the join leaves none.
        {"SELECT * FROM a JOIN b ON (a.y = 1 OR b.y = 2) AND a.x = b.x AND (a.z = 1 OR b.z = 1)",
         "a1 1>b[a.x = b.x]; b2 row[a.y = 1 OR b.y = 2 AND a.z = 1 OR b.z = 1]; "},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(Summary(Prepared(Case.Text)), Case.Expected);
    }
}

// Re-rooting, the tree queries and their bound, on a tree built by hand.
TEST_F(JoinTree, RerootingKeepsEveryJoinAndRefusesACycle) {
    TDataQuery& Q = Prepared("SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y");
    auto* A = Q.SourceTables[0].get();
    auto* B = Q.SourceTables[1].get();
    auto* C = Q.SourceTables[2].get();
    EXPECT_EQ(Q.FindJoinRoot(C), A);
    EXPECT_TRUE(Q.IsInnerJoinTarget(C));
    EXPECT_FALSE(Q.IsUnderJoinKind(2, C));
    EXPECT_TRUE(A->Joins[0]->DependsOn(C));  // through the join below b
    EXPECT_FALSE(B->Joins[0]->DependsOn(A));
    Q.RerootJoins(1, C);
    Q.NumberSourceTables();
    EXPECT_EQ(Summary(Q), "c1 1>b[c.y = b.y]; b2 1>a[b.x = a.x]; a3; ");
    EXPECT_EQ(Q.FindJoinRoot(A), C);

    // A cycle is a fault of the tree: every walk stops with the internal
    // error instead of running on.
    A->Joins.push_back(std::make_unique<rezezo::sql::TJoin>(A, C, nullptr, 1));
    for (const auto& Walk : std::initializer_list<std::function<void()>>{
             [&] { Q.FindJoinRoot(A); }, [&] { Q.IsUnderJoinKind(2, A); }, [&] { Q.RerootJoins(1, A); }}) {
        try {
            Walk();
            ADD_FAILURE() << "no error";
        } catch (const rezezo::EREZEZOEngineError& Error) {
            EXPECT_EQ(Error.ErrorCode, rezezo::REZEZO_SQLEXEC);
            EXPECT_NE(std::string(Error.what()).find("Internal error: join optimization error"), std::string::npos);
        }
    }
    A->Joins.clear();
    EXPECT_THROW(Q.MoveSourceTable(A, nullptr, true), rezezo::EREZEZOEngineError);
}

TEST_F(JoinTree, DumpShowsLevelsJoinsAndRowConditions) {
    const std::string Dump =
        korvex::testing::DumpDataQuery(Prepared("SELECT * FROM a JOIN b ON a.x = b.x AND (a.y = 1 OR b.y = 2)"));
    EXPECT_NE(Dump.find("CorrelationName=\"a\" Position=1 Line=1 Column=15 Level=1 Joins=[1->2 \"a.x = b.x\"]"),
              std::string::npos)
        << Dump;
    EXPECT_NE(Dump.find("Level=2 RowCondition=\"a.y = 1 OR b.y = 2\""), std::string::npos) << Dump;
}

}  // namespace

namespace {

TEST_F(JoinTree, DescribeJoinsText) {
    const std::string Gap = "\r\n\r\n";
    EXPECT_EQ(Prepared("SELECT * FROM a, b, c").DescribeJoins(),
              "The driver table is the a table (a)" + Gap +
                  "The a table (a) is joined to the b table (b) with a CARTESIAN JOIN" + Gap +
                  "The b table (b) is joined to the c table (c) with a CARTESIAN JOIN");
    TDataQuery& Q = Prepared("SELECT * FROM a x INNER JOIN b ON x.x = b.y LEFT OUTER JOIN c ON b.y = c.x WHERE c.z > 1");
    const std::string Head = "The driver table is the a table (x)" + Gap +
                             "The a table (x) is joined to the b table (b) with the INNER JOIN expression:" + Gap +
                             "x.x = b.y" + Gap +
                             "The b table (b) is joined to the c table (c) with the LEFT OUTER JOIN expression:" + Gap;
    EXPECT_EQ(Q.DescribeJoins(), Head + "b.y = c.x");
    // The target's row condition follows the join's expression, or stands
    // alone; a join with neither gets no sentence.
    ASSERT_TRUE(Q.WhereTree);
    Q.SourceTables[2]->AddRowCondition(std::move(Q.WhereTree));
    EXPECT_EQ(Q.DescribeJoins(), Head + "b.y = c.x AND c.z > 1");
    Q.SourceTables[1]->Joins[0]->Condition.reset();
    EXPECT_EQ(Q.DescribeJoins(), Head + "c.z > 1");
    Q.SourceTables[2]->RowCondition.reset();
    EXPECT_EQ(Q.DescribeJoins(), Head.substr(0, Head.find("The b table")));
}

}  // namespace
