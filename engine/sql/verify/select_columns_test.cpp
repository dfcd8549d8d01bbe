// Select-list verification on real tables: stars expanded, columns typed,
// bound and named, hidden aggregates behind the written columns, and the
// messages of the list's checks at their place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_statement_testsupport.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/testing/sql_tables.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::CursorField;
using rezezo::sql::TDataQuery;

// The fixture for tests that stop right after the select list. SetUp makes tables t and u, which
// both hold b and Name, so stars clash and an unqualified name has two possible homes.
// VerifyColumns drives the engine, while Names and MessageOf turn the outcome into one string that
// a case table can compare.
class SelectColumns : public korvex::testing::SqlStatementTest {
protected:
    void SetUp() override {
        SqlStatementTest::SetUp();
        korvex::testing::TSqlTableSpec T;
        // The two Name fields differ in length, 20 here and 30 in u, so the size of a result
        // column shows which table it was bound to. Memo and Secret serve the BLOB and hidden
        // field tests. The numbers 1 to 5 are the FieldNo values the tests expect.
        T.Fields = {CursorField(1, "a", rezezo::TypeInteger), CursorField(2, "b", rezezo::TypeInteger),
                    CursorField(3, "Name", rezezo::TypeString, 0, 20),
                    CursorField(4, "Memo", rezezo::TypeBLOB, rezezo::SubTypeMemo, 0),
                    CursorField(5, "Secret", rezezo::TypeInteger)};
        korvex::testing::MakeSqlTable(*Own, "t", T);
        korvex::testing::TSqlTableSpec U;
        U.Fields = {CursorField(1, "b", rezezo::TypeInteger), CursorField(2, "Name", rezezo::TypeString, 0, 30),
                    CursorField(3, "k", rezezo::TypeInteger)};
        korvex::testing::MakeSqlTable(*Own, "u", U);
    }

    // The query and its sub-queries and set members, each with its tables
    // opened and its select list verified, the nested ones first.
    static void VerifyColumns(TDataQuery& Q) {
        // Recursion takes the nested queries in the same order as VerifyStatement, but each query
        // stops after its select list, so no index is chosen and no result is built.
        for (const auto& Sub : Q.SubQueries) VerifyColumns(*Sub);
        for (const auto& Member : Q.SetQueries) VerifyColumns(*Member);
        // The tables must be open first, since stars and names are resolved against their fields.
        Q.OpenSourceTables();
        Q.VerifySelectColumns();
    }

    // Parsed leaves its query in the fixture's Statement as well. The tests finish with one
    // returned reference before they parse the next text; keep to that when adding checks.
    TDataQuery& ColumnsVerified(const std::string& Text) {
        TDataQuery& Q = Parsed(Text);
        VerifyColumns(Q);
        return Q;
    }

    // Names are joined in ResultFields order with a bar between them. Hidden aggregates are in
    // that list too, so they show up after the written columns.
    static std::string Names(const TDataQuery& Q) {
        std::string Out;
        for (const auto& Field : Q.ResultFields) Out += (Out.empty() ? "" : "|") + Field->ResultName;
        return Out;
    }

    std::string MessageOf(const std::string& Text) {
        return MessageAfter(Text, [](TDataQuery& Q) { VerifyColumns(Q); }, rezezo::REZEZO_SQLPARSE);
    }
};

// A fifth name for four written columns, as in the second case, is the hidden COUNT(a) that the
// expression COUNT(a) + 1 needs. The last case shows the suffix counting on: Name, Name_1, then
// Name_2.
TEST_F(SelectColumns, ResultNames) {
    // Ten characters over what a result name keeps: the expected name is 60 long.
    const std::string Long70(70, 'x');
    // Exactly 60 characters, with a different last one to show which end gives way. The second use
    // has no room for its suffix, so two characters go from the front: 58 remain, the z among
    // them, and "_1" brings the name back to 60.
    const std::string Long60 = std::string(59, 'y') + "z";
    const struct {
        std::string Text;
        std::string Names;
    } Cases[] = {
        {"SELECT COUNT(*) FROM t", "Count Of *"},
        {"SELECT SUM(a), SUM(a * 2), COUNT(a) + 1, AVG(b) AS Povp FROM t",
         "Sum Of a|Sum Of Expr|Expression|Povp|Count Of a"},
        {"SELECT MIN(a), MAX(Name), STDDEV(a), RUNSUM(b), AVG(a) FROM t",
         "Min Of a|Max Of Name|StdDev Of a|Running Sum Of b|Average Of a"},
        // Stars take the tables in written order; clashing names get a
        // suffix, and so do the system fields' names.
        {"SELECT * FROM t, u", "a|b|Name|Memo|Secret|b_1|Name_1|k"},
        {"SELECT u.*, a AS RecordID, b AS recordhash FROM t, u", "b|Name|k|RecordID_1|recordhash_1"},
        {"SELECT a AS " + Long70 + " FROM t", std::string(60, 'x')},
        {"SELECT a AS " + Long60 + ", b AS " + Long60 + " FROM t",
         Long60 + "|" + Long60.substr(2) + "_1"},
        {"SELECT Name, Name, u.Name FROM t, u", "Name|Name_1|Name_2"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // The whole string is compared, so a missing, extra or reordered column fails the case as
        // well as a wrong name.
        EXPECT_EQ(Names(ColumnsVerified(Case.Text)), Case.Names);
    }
}

TEST_F(SelectColumns, StarsLeaveHiddenFieldsOut) {
    // The two steps are called by hand here because the hidden mark has to be set between them:
    // the descriptor exists once the table is open, and the star is expanded in
    // VerifySelectColumns.
    TDataQuery& Q = Parsed("SELECT t.* FROM t");
    Q.OpenSourceTables();
    // Field 5 is Secret, the last one of t.
    Q.SourceTables[0]->Cursor()->GetPhysicalFieldDesc(5)->SetHidden(true);
    Q.VerifySelectColumns();
    EXPECT_EQ(Names(Q), "a|b|Name|Memo");
    // The list index counts from 0 and FieldNo from 1, so the fourth column, Memo, is field 4.
    EXPECT_EQ(Q.ResultFields[3]->FieldNo, 4);
    // A BLOB field selected as it stands counts as a column, not as an expression. The difference
    // matters later, as CanReturnLiveResult refuses a query with HasBlobExpression.
    EXPECT_TRUE(Q.HasBlobColumn);
    EXPECT_FALSE(Q.HasBlobExpression);
}

TEST_F(SelectColumns, ThousandEqualNamesStayDistinct) {
    std::string Text = "SELECT a";
    // One name is already there and the loop adds 1023, which gives 1024 columns, the most a list
    // may have.
    for (int i = 1; i < 1024; ++i) Text += ", a";
    TDataQuery& Q = ColumnsVerified(Text + " FROM t");
    ASSERT_EQ(Q.ResultFields.size(), 1024u);
    EXPECT_EQ(Q.ResultFields[1]->ResultName, "a_1");
    // The first a keeps its name, so the suffix equals the zero-based index.
    EXPECT_EQ(Q.ResultFields[1023]->ResultName, "a_1023");
    // The same text with one more column makes 1025 and must be refused.
    EXPECT_THROW(ColumnsVerified(Text + ", b FROM t"), rezezo::EREZEZOEngineError);
}

TEST_F(SelectColumns, BindingTypesAndHiddenAggregates) {
    TDataQuery& Q = ColumnsVerified("SELECT a + 1, Name, u.Name, RecordID FROM t, u");
    // Nothing hidden is added, because no column holds an aggregate.
    ASSERT_EQ(Q.ResultFields.size(), 4u);
    // An expression column goes with the first table.
    EXPECT_EQ(Q.ResultFields[0]->SourceTable, Q.SourceTables[0].get());
    EXPECT_EQ(Q.ResultFields[0]->ResultType, rezezo::TypeInteger);
    // An unqualified name binds to the first table that holds it.
    const auto& Name = *Q.ResultFields[1];
    EXPECT_EQ(Name.SourceTable, Q.SourceTables[0].get());
    EXPECT_EQ(Name.FieldNo, 3);
    EXPECT_EQ(Name.ResultType, rezezo::TypeString);
    // The result size is the declared length plus one: 20 gives 21 here, and 30 gives 31 for the
    // column of u below.
    EXPECT_EQ(Name.ResultSize, 21);
    EXPECT_EQ(Q.ResultFields[2]->SourceTable, Q.SourceTables[1].get());
    EXPECT_EQ(Q.ResultFields[2]->ResultSize, 31);
    // RecordID is a system field and takes a number below zero, apart from the stored fields,
    // which count from 1.
    EXPECT_EQ(Q.ResultFields[3]->FieldNo, -1);
    EXPECT_TRUE(Q.HasNonAggregateColumn);
    EXPECT_FALSE(Q.HasAggregateColumn);
    // The hidden SUM(a) stands behind the written columns, and the call in
    // the first column reads it.
    VerifyColumns(Parsed("SELECT SUM(a) + 1, COUNT(*) FROM t"));
    // The query is fetched again through Statement, since Q belongs to the text parsed before.
    auto& Fields = Statement->Query().ResultFields;
    ASSERT_EQ(Fields.size(), 3u);
    // COUNT(*) stands for the table's first stored field.
    EXPECT_TRUE(Fields[1]->CountStar);
    EXPECT_EQ(Fields[1]->ColumnName, "a");
    EXPECT_EQ(Fields[1]->FieldNo, 1);
    EXPECT_TRUE(Fields[2]->HiddenAggregate);
    // Result numbers count from 1, so the hidden column at index 2 is number 3. The rewritten call
    // below carries the same 3 as its FieldNo.
    EXPECT_EQ(Fields[2]->ResultNumber, 3);
    EXPECT_EQ(Fields[2]->ResultName, "Sum Of a");
    // Left of the plus sign stood SUM(a). After verification the token is a plain column read with
    // no arguments, and its FieldNo means a result column, not a field of t.
    const rezezo::TExpToken* Call = Fields[0]->Expression->Left;
    EXPECT_EQ(Call->Kind, rezezo::TokenKind::ColumnName);
    EXPECT_EQ(Call->ColumnName(), "Sum Of a");
    EXPECT_EQ(Call->FieldNo, 3);
    EXPECT_TRUE(Call->Arguments.empty());
    EXPECT_TRUE(Statement->Query().HasAggregateColumn);
    // SUM(a) + 1 counts as an aggregate column although it is an expression with a constant in it.
    EXPECT_FALSE(Statement->Query().HasNonAggregateColumn);
}

TEST_F(SelectColumns, MessagesStandAtTheirPlace) {
    // Columns count from 1 in the whole text. With too many columns in a set member the place is
    // the first surplus one (Name, column 39), with too few it is the member's last one (k, column
    // 46). The last case checks just that an error with a place is raised for the differing types.
    const struct {
        const char* Text;
        const char* Message;
    } Cases[] = {
        {"SELECT * AS x FROM t", "Invalid use of column correlation name x in SELECT SQL statement at line 1, column 13"},
        {"SELECT v.* FROM t", "Expected column name but instead found v.* in SELECT SQL statement at line 1, column 8"},
        {"SELECT a, COUNT(*) FROM t",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement at "
         "line 1, column 11"},
        {"SELECT a, NULL FROM t", "Invalid column expression in SELECT SQL statement at line 1, column 11"},
        {"SELECT a FROM t WHERE a IN (SELECT b, k FROM u)",
         "The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement at line 1, column 39"},
        {"SELECT a, b FROM t UNION SELECT b, k, Name FROM u",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in SELECT "
         "SQL statement at line 1, column 39"},
        {"SELECT a, b, Name FROM t UNION ALL SELECT b, k FROM u",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in SELECT "
         "SQL statement at line 1, column 46"},
        {"SELECT Memo FROM t UNION SELECT Name FROM u",
         "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries containing "
         "BLOB columns in SELECT SQL statement at line 1, column 8"},
        {"SELECT a FROM t UNION ALL SELECT Name FROM u", " in SELECT SQL statement at line 1, column "},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const std::string Message = MessageOf(Case.Text);
        // The expected text may be any part of the message, so wording around it does not matter;
        // the full message is printed on failure.
        EXPECT_NE(Message.find(Case.Message), std::string::npos) << Message;
    }
}

// Column 1025 reached through a star: the list is refused while it grows.
TEST_F(SelectColumns, StarsCountTowardsTheColumnLimit) {
    // Either table alone stays under 1024 columns with its 600; only the star over both passes it.
    for (const char* Name : {"w1", "w2"}) {
        korvex::testing::TSqlTableSpec Wide;
        for (int i = 1; i <= 600; ++i)
            Wide.Fields.push_back(CursorField(i, "f" + std::to_string(i), rezezo::TypeSmallInt));
        korvex::testing::MakeSqlTable(*Own, Name, Wide);
    }
    // Neither table has a field a, yet the limit is what gets reported, at the star in column 11.
    // The limit is therefore met before the name a is refused.
    EXPECT_NE(MessageOf("SELECT a, * FROM w1, w2").find(
                  "Maximum number of columns (1024) exceeded in SELECT SQL statement at line 1, column 11"),
              std::string::npos);
    // A star over one table is accepted, so the refusal above comes from the sum and not from a
    // wide table.
    EXPECT_EQ(ColumnsVerified("SELECT * FROM w1").ResultFields.size(), 600u);
}

}  // namespace

namespace {

// Adds the checks that need a finished select list. The passes are called directly, so a message
// can be tested without building a result table.
class ResultChecks : public SelectColumns {
protected:
    // The select list, then ORDER BY, GROUP BY or DISTINCT and the two
    // passes of HAVING, in the order a canned SELECT takes them.
    TDataQuery& Checked(const std::string& Text) {
        TDataQuery& Q = ColumnsVerified(Text);
        // The same three calls as in VerifySelect. They change HavingTree in place: its aggregate
        // calls end up as reads of result columns.
        if (Q.HavingTree) {
            Q.VerifyHavingCondition(false);
            Q.VerifyHaving();
            Q.VerifyHavingCondition(true);
        }
        // Grouping takes precedence over DISTINCT, as in VerifySelect.
        if (Q.GroupByPresent)
            Q.VerifyGroupBy();
        else if (Q.Distinct)
            Q.VerifyDistinct();
        if (Q.OrderByPresent) Q.VerifyOrderBy();
        return Q;
    }
    std::string CheckMessage(const std::string& Text) {
        try {
            Checked(Text);
        } catch (const rezezo::EREZEZOEngineError& Error) {
            return Error.what();
        }
        // A text that passes all checks returns this, so the caller's search fails with a readable
        // reason.
        return "no error";
    }
};

TEST_F(ResultChecks, MessagesOfOrderGroupDistinctAndHaving) {
    // Items given by number and by name have separate BLOB messages, so both forms are tested. In
    // the last case SUM(a) is selected but SUM(b) is not, and HAVING may only use an aggregate
    // that the result holds.
    const struct {
        const char* Text;
        const char* Message;
    } Cases[] = {
        {"SELECT a, b FROM t ORDER BY 3", "Expected column number but instead found 3 in SELECT SQL statement at line 1, column 29"},
        {"SELECT a, Memo FROM t ORDER BY 2", "Invalid ORDER BY BLOB column number in SELECT SQL statement at line 1, column 32"},
        {"SELECT a, Memo FROM t ORDER BY Memo", "Invalid ORDER BY BLOB column name in SELECT SQL statement at line 1, column 32"},
        {"SELECT a FROM t ORDER BY k", "Expected column name but instead found k in SELECT SQL statement at line 1, column 26"},
        {"SELECT Memo, COUNT(*) FROM t GROUP BY 1", "Invalid GROUP BY BLOB column number in SELECT SQL statement at line 1, column 39"},
        {"SELECT Memo, COUNT(*) FROM t GROUP BY Memo", "Invalid GROUP BY BLOB column name in SELECT SQL statement at line 1, column 39"},
        {"SELECT DISTINCT a, Memo FROM t", "Invalid DISTINCT BLOB column in SELECT SQL statement at line 1, column 20"},
        {"SELECT a, SUM(a) FROM t GROUP BY a HAVING SUM(b) > 1",
         "Expression in HAVING clause not found in source columns in SELECT SQL statement at line 1, column 43"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const std::string Message = CheckMessage(Case.Text);
        EXPECT_NE(Message.find(Case.Message), std::string::npos) << Message;
    }
    std::string Many = "SELECT a FROM t ORDER BY a";
    // One item plus 1024 more makes 1025. Repeated items count each time.
    for (int i = 1; i < 1025; ++i) Many += ", a";
    EXPECT_NE(CheckMessage(Many).find("Maximum number of ORDER BY columns (1024) exceeded"), std::string::npos);
}

TEST_F(ResultChecks, ItemsAndHavingReadTheResultColumns) {
    TDataQuery& Q = Checked("SELECT a, SUM(b) AS s FROM t GROUP BY a HAVING SUM(b) > 1 AND a > 0 ORDER BY s, t.a");
    // The root is AND, its left side is the comparison, and the left side of that was SUM(b).
    const rezezo::TExpToken* Sum = Q.HavingTree->Left->Left;
    EXPECT_EQ(Sum->Kind, rezezo::TokenKind::ColumnName);
    EXPECT_EQ(Sum->ColumnName(), "s");
    // SUM(b) was matched to the second result column and takes its alias s and its number.
    EXPECT_EQ(Sum->FieldNo, 2);
    EXPECT_TRUE(Sum->Arguments.empty());
    EXPECT_EQ(Q.HavingTree->Right->Left->FieldNo, 1);  // a, by the result column
    // Items are stored as result column numbers from 1, whether written as an alias (s) or with a
    // table name (t.a).
    EXPECT_EQ(Q.OrderByFields[0]->ColumnNumber, 2);
    EXPECT_EQ(Q.OrderByFields[1]->ColumnNumber, 1);
    EXPECT_EQ(Q.GroupByFields[0]->ColumnNumber, 1);
    EXPECT_FALSE(Q.IsAggregateOnly());
    // A constant beside aggregates does not spoil the property, but at least one aggregate is
    // needed, as the next check shows.
    EXPECT_TRUE(ColumnsVerified("SELECT COUNT(*), MAX(a), 1 FROM t").IsAggregateOnly());
    EXPECT_FALSE(ColumnsVerified("SELECT a + 1 FROM t").IsAggregateOnly());
    // An aggregate is found by its result name, never by its argument.
    int Number = 0;
    TDataQuery& Sums = ColumnsVerified("SELECT SUM(a), b FROM t GROUP BY b");
    EXPECT_EQ(Sums.FindResultColumn(false, "a", Number, ""), nullptr);
    // With true as the first argument, the name a does lead to SUM(a), unlike the call above.
    EXPECT_EQ(Sums.FindResultColumn(true, "a", Number, ""), Sums.ResultFields[0].get());
    // Result names are compared without regard to case.
    EXPECT_EQ(Sums.FindResultColumn(false, "sum of a", Number, ""), Sums.ResultFields[0].get());
    EXPECT_EQ(Number, 1);
}

}  // namespace
