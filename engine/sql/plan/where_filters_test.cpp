// WHERE conditions placed as table filters before the joins or as
// conditions tested on each candidate row, with the plan's sentences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree_testsupport.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/testing/filter_trees.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::sql::TDataQuery;

constexpr int WhereRows = 1000;

class WhereFilters : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        // t: x indexed, y a word; Id = row number.
        korvex::testing::TSqlTableSpec T;
        T.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "x", rezezo::TypeInteger),
                    CursorField(3, "y", rezezo::TypeString, 0, 20)};
        T.Indexes = {CursorIndex("", {1}), CursorIndex("ByX", {2}, false)};
        for (int i = 1; i <= WhereRows; ++i)
            T.Rows.push_back("Id=" + std::to_string(i) + ";x=" + std::to_string(i % 100) + ";y=" + Word(i));
        korvex::testing::MakeSqlTable(*Own, "t", T);
        // u, v and w share a layout without indexes on y; w is three times
        // as large, so that a filter over it costs more than u's and v's.
        for (const auto& [Name, Count] : {std::pair{"u", 10}, std::pair{"v", 10}, std::pair{"w", 30}}) {
            korvex::testing::TSqlTableSpec U;
            U.Fields = {CursorField(1, "Id", rezezo::TypeInteger), CursorField(2, "y", rezezo::TypeInteger),
                        CursorField(3, "Koda", rezezo::TypeString, 0, 10)};
            for (int i = 1; i <= Count; ++i)
                U.Rows.push_back("Id=" + std::to_string(i) + ";y=" + std::to_string(i % 5) + ";Koda=" +
                                 (i == 1 ? "A*" : i == 2 ? "Ab" : "B"));
            korvex::testing::MakeSqlTable(*Own, Name, U);
        }
    }

    static std::string Word(int i) { return i % 7 == 0 ? "zaz" : "ab"; }

    // Both passes on a verified statement with a plan.
    TDataQuery& Applied(const std::string& Text) {
        TDataQuery& Q = Verified(Text);
        Statement->GeneratePlan = true;
        Q.ResetFilters();
        Q.AddWherePlanHeader();
        Q.ApplyWhereClause(1);
        Q.ApplyWhereClause(0);
        return Q;
    }

    // The plan's lines as written, the wrapping taken out.
    std::vector<std::string> Plan() const {
        std::vector<std::string> Lines;
        for (std::string Line : Statement->PlanLines) {
            for (std::size_t At; (At = Line.find("\r\n")) != std::string::npos;) Line.erase(At, 2);
            Lines.push_back(Line);
        }
        return Lines;
    }

    // The first select column's values over the accepted candidates.
    static std::vector<int> Rows(TDataQuery& Q) {
        std::vector<int> Out;
        Q.ForEachCandidate([&] {
            std::string Tuple;
            rezezo::TExpToken& Column = *Q.ResultFields[0]->Expression;
            Q.EvaluateRowValue(&Column);
            Out.push_back(Column.IsNull ? -1 : rezezo::ReadIntegerValue(Column));
            return true;
        });
        return Out;
    }

    static std::vector<int> Expected(bool (*Keep)(int)) {
        std::vector<int> Out;
        for (int i = 1; i <= WhereRows; ++i)
            if (Keep(i)) Out.push_back(i);
        return Out;
    }

    static std::size_t ActiveFilters(const TDataQuery& Q, std::size_t Table) {
        const rezezo::TDataCursor& Cursor = *Q.SourceTables.at(Table)->Cursor();
        std::size_t Count = 0;
        for (std::size_t i = 0; i < Cursor.GetFilterCount(); ++i) Count += Cursor.GetFilter(i)->Active;
        return Count;
    }

    static std::string FormA(const rezezo::TFilter& Filter, const std::string& Table, bool Rewritten = false) {
        return std::string(Rewritten ? "has been rewritten and is " : "is ") + "OPTIMIZED, covers " +
               std::to_string(Filter.Tree->EstimatedCount) + " rows or index keys, costs " +
               std::to_string(Filter.Tree->EstimatedCost) + " bytes, and will be applied to the " + Table +
               " before any joins";
    }
};

TEST_F(WhereFilters, OneTableFilterAndDeferredLike) {
    TDataQuery& Q = Applied("SELECT Id FROM t WHERE x = 5");
    rezezo::TDataCursor& Cursor = *Q.SourceTables[0]->Cursor();
    ASSERT_EQ(Cursor.GetFilterCount(), 1u);
    const rezezo::TFilter& Filter = *Cursor.GetFilter(0);
    EXPECT_TRUE(Filter.Active);
    EXPECT_GT(Filter.Tree->EstimatedCount, 0);
    const std::vector<std::string> Want = {"WHERE Clause Execution", "----------------------", "", "The expression:",
                                           "", "x = 5", "", FormA(Filter, "t table (t)"), ""};
    EXPECT_EQ(Plan(), Want);
    EXPECT_EQ(Rows(Q), Expected([](int i) { return i % 100 == 5; }));
    EXPECT_TRUE(Q.WhereCostCounted);
    EXPECT_EQ(Q.WhereCostTotal, Filter.Tree->EstimatedCost);

    // Without joins a condition no index helps is tested row by row.
    TDataQuery& Like = Applied("SELECT Id FROM t WHERE y LIKE '%z%'");
    EXPECT_EQ(Like.SourceTables[0]->Cursor()->GetFilterCount(), 0u);
    ASSERT_TRUE(Like.DeferredTree);
    const std::vector<std::string> Deferred = {
        "WHERE Clause Execution", "----------------------", "", "The expression:", "", "y LIKE '%z%'", "",
        "is UN-OPTIMIZED and will be applied to each candidate row in the t table (t) as the result set is generated",
        ""};
    EXPECT_EQ(Plan(), Deferred);
    EXPECT_EQ(Rows(Like), Expected([](int i) { return i % 7 == 0; }));
}

TEST_F(WhereFilters, OneTableAndChainIsOneRewrittenFilter) {
    // A condition of one table is applied whole: its AND chain is ordered
    // with the indexed comparison first.
    TDataQuery& Q = Applied("SELECT Id FROM t WHERE y LIKE '%z%' AND x = 7");
    rezezo::TDataCursor& Cursor = *Q.SourceTables[0]->Cursor();
    ASSERT_EQ(Cursor.GetFilterCount(), 1u);
    const rezezo::TFilter& Filter = *Cursor.GetFilter(0);
    EXPECT_TRUE(Filter.Reordered);
    const std::vector<std::string> Plan_ = Plan();
    ASSERT_EQ(Plan_.size(), 9u);
    EXPECT_EQ(Plan_[5], "y LIKE '%z%' AND x = 7");
    EXPECT_EQ(Plan_[7], "has been rewritten and is PARTIALLY-OPTIMIZED, covers " +
                            std::to_string(Filter.Tree->EstimatedCount) + " rows or index keys, costs " +
                            std::to_string(Filter.Tree->EstimatedCost) +
                            " bytes, and will be applied to the t table (t) before any joins");
    EXPECT_EQ(Rows(Q), Expected([](int i) { return i % 100 == 7 && i % 7 == 0; }));
}

TEST_F(WhereFilters, HeaderNotes) {
    const std::string NotNote =
        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need for "
        "an additional record scan to remove deleted records";
    TDataQuery& Q = Applied("SELECT Id FROM t WHERE NOT (x = 5)");
    const std::vector<std::string> Plan_ = Plan();
    ASSERT_GE(Plan_.size(), 5u);
    EXPECT_EQ(Plan_[3], NotNote);
    EXPECT_EQ(Plan_[4], "");
    EXPECT_EQ(Rows(Q), Expected([](int i) { return i % 100 != 5; }));
    // Both notes, in their order, over a hand-made tree.
    TDataQuery& Both = Verified("SELECT Id FROM t");
    Statement->GeneratePlan = true;
    auto Search = korvex::testing::MakeOperator(rezezo::TokenKind::FunctionName, rezezo::ExpOperatorCode::TextSearch,
                                                "TEXTSEARCH", nullptr);
    Both.WhereTree = korvex::testing::MakeOperator(rezezo::TokenKind::UnaryOperator, rezezo::ExpOperatorCode::Not,
                                                   "NOT", std::move(Search));
    Both.AddWherePlanHeader();
    const std::vector<std::string> Want = {
        "WHERE Clause Execution", "----------------------", "",
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs", "",
        NotNote, ""};
    EXPECT_EQ(Plan(), Want);
}

TEST_F(WhereFilters, LiveResultAndSingleAggregateFilterEveryCondition) {
    // A condition no index helps still becomes a filter, once.
    RequestLive = true;
    TDataQuery& Live = Applied("SELECT Id FROM t WHERE y LIKE '%z%'");
    ASSERT_TRUE(Live.LiveResult);
    EXPECT_FALSE(Live.DeferredTree);
    EXPECT_EQ(ActiveFilters(Live, 0), 1u);
    EXPECT_EQ(Plan().at(7).substr(0, 20), "is UN-OPTIMIZED, cov");
    EXPECT_EQ(Rows(Live), Expected([](int i) { return i % 7 == 0; }));
    RequestLive = false;
    TDataQuery& Count = Applied("SELECT COUNT(*) FROM t WHERE y LIKE '%z%'");
    ASSERT_TRUE(Count.AggregateShortcut);
    EXPECT_FALSE(Count.DeferredTree);
    EXPECT_EQ(ActiveFilters(Count, 0), 1u);
}

TEST_F(WhereFilters, JoinedConditionsEachOnItsTable) {
    TDataQuery& Q = Applied("SELECT a.Id FROM t a, u b WHERE a.x = 1 AND b.y > 2");
    // a.x = 1 is an index's filter from pass 1; b.y > 2, which no index
    // helps, would cost more than it and is tested on each candidate.
    ASSERT_EQ(ActiveFilters(Q, 0), 1u);
    ASSERT_EQ(Q.SourceTables[1]->Cursor()->GetFilterCount(), 0u);
    const std::vector<std::string> Plan_ = Plan();
    ASSERT_EQ(Plan_.size(), 15u);
    EXPECT_EQ(Plan_[5], "a.x = 1");
    EXPECT_EQ(Plan_[11], "b.y > 2");
    EXPECT_EQ(Plan_[13],
              "is UN-OPTIMIZED and will be applied to each candidate row in the u table (b) as the result set is "
              "generated");
    EXPECT_EQ(korvex::testing::StrayFilterColumns(Q), "");
    // Ten rows of t with x = 1, each with the four rows of u where y > 2.
    EXPECT_EQ(Rows(Q).size(), 10u * 4u);
}

TEST_F(WhereFilters, OuterJoinTargetIsNeverFiltered) {
    TDataQuery& Q = Applied("SELECT b.Id FROM u b LEFT OUTER JOIN t a ON a.Id = b.Id WHERE a.x = 3");
    EXPECT_EQ(Q.SourceTables[1]->Cursor()->GetFilterCount(), 0u);
    ASSERT_TRUE(Q.DeferredTree);
    const std::vector<std::string> Plan_ = Plan();
    ASSERT_EQ(Plan_.size(), 9u);
    EXPECT_EQ(Plan_[7],
              "will be applied to each candidate row in the result set as the result set is generated due to the t "
              "table (a) being the target of an OUTER join");
}

TEST_F(WhereFilters, UnoptimisedJoinedConditionsByCost) {
    // u's filter is the first costed and stays; v's costs as much as the
    // total so far and stays; w's costs more than both and is deferred.
    TDataQuery& Q = Applied("SELECT a.Id FROM u a, v b, w c WHERE a.y = a.Id AND b.y = b.Id AND c.y = c.Id + 1");
    EXPECT_EQ(ActiveFilters(Q, 0), 1u);
    EXPECT_EQ(ActiveFilters(Q, 1), 1u);
    EXPECT_EQ(Q.SourceTables[2]->Cursor()->GetFilterCount(), 0u);
    const rezezo::TFilter& First = *Q.SourceTables[0]->Cursor()->GetFilter(0);
    const rezezo::TFilter& Second = *Q.SourceTables[1]->Cursor()->GetFilter(0);
    EXPECT_EQ(First.Tree->EstimatedCost, Second.Tree->EstimatedCost);
    EXPECT_EQ(Q.WhereCostTotal, First.Tree->EstimatedCost * 2);
    EXPECT_EQ(korvex::testing::StrayFilterColumns(Q), "");
    ASSERT_TRUE(Q.DeferredTree);
    const std::vector<std::string> Plan_ = Plan();
    ASSERT_EQ(Plan_.size(), 21u);
    EXPECT_EQ(Plan_[19],
              "is UN-OPTIMIZED and will be applied to each candidate row in the w table (c) as the result set is "
              "generated");
    // y = Id mod 5: y = Id holds for Id 1-4, y = Id + 1 never, y = 0 for
    // six rows of w.
    EXPECT_TRUE(Rows(Q).empty());
    TDataQuery& Some = Applied("SELECT a.Id FROM u a, v b, w c WHERE a.y = a.Id AND b.y = b.Id AND c.y = 0");
    EXPECT_EQ(Rows(Some).size(), 4u * 4u * 6u);
}

TEST_F(WhereFilters, StarIsACharacter) {
    // As a filter (joined, no index) and as a deferred condition.
    TDataQuery& Filtered = Applied("SELECT a.Id FROM u a, v b WHERE a.Koda = 'A*' AND b.Id = 1");
    EXPECT_EQ(ActiveFilters(Filtered, 0), 1u);
    EXPECT_EQ(Rows(Filtered), std::vector<int>{1});
    TDataQuery& Deferred = Applied("SELECT Id FROM u WHERE Koda = 'A*'");
    EXPECT_TRUE(Deferred.DeferredTree);
    EXPECT_EQ(Rows(Deferred), std::vector<int>{1});
}

TEST_F(WhereFilters, WalkErrorsAndLoneConditions) {
    // A constant carries the name of its table; one that names no table
    // of the statement is refused.
    auto Stray = korvex::testing::MakeOperator(rezezo::TokenKind::CompareOperator, rezezo::ExpOperatorCode::Equal, "=",
                                               korvex::testing::MakeIntegerConstant(1),
                                               korvex::testing::MakeIntegerConstant(1));
    Stray->Left->SetTableName("zz");
    const std::string Message = MessageAfter(
        "SELECT Id FROM u",
        [&](TDataQuery& Query) {
            Query.VerifyStatement();
            Query.ApplyWhereConditions(0, Stray.get());
        },
        11950);
    EXPECT_NE(Message.find("Internal error: table correlation name zz referenced in WHERE clause is not defined in the "
                           "FROM clause"),
              std::string::npos)
        << Message;
    // A lone constant is kept back for each candidate, never dropped.
    TDataQuery& Lone = Applied("SELECT Id FROM u");
    Lone.WhereTree = korvex::testing::MakeIntegerConstant(0);
    Lone.ApplyWhereClause(0);
    ASSERT_TRUE(Lone.DeferredTree);
    EXPECT_EQ(Plan().back(), "");
    EXPECT_EQ(Plan()[Plan().size() - 2],
              "is UN-OPTIMIZED and will be applied to each candidate row in the u table (u) as the result set is "
              "generated");
}

TEST_F(WhereFilters, ResetLeavesNoFilter) {
    TDataQuery& Q = Applied("SELECT a.Id FROM t a, u b WHERE a.x = 1 AND b.y > 2");
    const std::vector<int> First = Rows(Q);
    Q.ResetFilters();
    EXPECT_EQ(Q.SourceTables[0]->Cursor()->GetFilterCount(), 0u);
    EXPECT_EQ(Q.SourceTables[1]->Cursor()->GetFilterCount(), 0u);
    EXPECT_FALSE(Q.WhereCostCounted);
    EXPECT_EQ(Q.WhereCostTotal, 0);
    Q.ApplyWhereClause(1);
    Q.ApplyWhereClause(0);
    EXPECT_EQ(Rows(Q), First);
}

}  // namespace
