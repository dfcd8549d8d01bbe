// The real statement classes behind the interfaces the expression layers
// use, and the small services of the statement model.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_engine_testsupport.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/testing/exp_tree_dump.h"
#include "engine/sql/testing/parse_sql.h"
#include "engine/sql/testing/sql_dump.h"

namespace rezezo::sql {
namespace {

using korvex::testing::CatchEngineError;
using korvex::testing::CheckParameterList;
using korvex::testing::ParseSql;

// The cast to the base class matches the one the statement makes when it sets Parser.Query, so
// contexts built here compare equal to the parser's.
TExpContext ContextOf(TDataQuery& Query) { return TExpContext(static_cast<rezezo::TDataQuery*>(&Query)); }

class SqlQuerySeam : public ::testing::Test {
protected:
    korvex::testing::InstalledEngine Engine_;
};

// Three levels deep, each query must come out with its own text, parent and nodes, although one
// parser reads them all in a single pass.
TEST_F(SqlQuerySeam, NestedSubQueriesKeepTheirOwnTextAndMarkers) {
    auto Parsed = ParseSql(
        "SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d IN (SELECT e FROM v WHERE f = ?)) AND g = ?");
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    TQueryStatement& Statement = *Parsed.Statement;
    TDataQuery& Top = Statement.Query();
    ASSERT_EQ(Top.SubQueryCount(), 1);
    TDataQuery& Middle = *Top.SubQueries[0];
    ASSERT_EQ(Middle.SubQueryCount(), 1);
    TDataQuery& Inner = *Middle.SubQueries[0];

    for (TDataQuery* Sub : {&Middle, &Inner}) {
        EXPECT_TRUE(Sub->IsSubQuery());
        EXPECT_EQ(Sub->SubQueryKind(), TDataQuery::SubQueryKindIn);
        EXPECT_TRUE(Sub->RequestLive);
    }
    EXPECT_EQ(Middle.ParentQuery(), &Top);
    EXPECT_EQ(Inner.ParentQuery(), &Middle);
    // A nested text starts at its SELECT and stops before the closing parenthesis. The top text is
    // still whole, so reading the inner ones did not move its start.
    EXPECT_EQ(Top.StatementText(),
              "SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d IN (SELECT e FROM v WHERE f = ?)) AND g = ?");
    EXPECT_EQ(Middle.StatementText(), "SELECT c FROM u WHERE d IN (SELECT e FROM v WHERE f = ?)");
    EXPECT_EQ(Inner.StatementText(), "SELECT e FROM v WHERE f = ?");
    // The holders carry the same texts.
    const TExpToken* MiddleHolder = Top.WhereTree->Left->GetArgument(1);
    EXPECT_EQ(MiddleHolder->Text, Middle.StatementText());
    EXPECT_EQ(MiddleHolder->Query, ContextOf(Middle));
    EXPECT_EQ(Middle.WhereTree->GetArgument(1)->Text, Inner.StatementText());

    ASSERT_EQ(Statement.Parameters.size(), 2u);
    // Markers are numbered in the order they are read, not by depth: "f = ?" comes first in the
    // text, so the innermost query owns parameter 0 and the top one parameter 1. The list points
    // at the very nodes of the trees.
    EXPECT_EQ(Statement.Parameters[0], Inner.WhereTree->Right);
    EXPECT_EQ(Statement.Parameters[1], Top.WhereTree->Right->Right);
    EXPECT_EQ(Statement.ParamCount, 2);
    EXPECT_EQ(CheckParameterList(Statement), "");
    EXPECT_EQ(Statement.Parser.Query, ContextOf(Top));
    // Each query's nodes name their own query.
    EXPECT_EQ(Inner.WhereTree->Right->Query, ContextOf(Inner));
    EXPECT_EQ(AsSqlQuery(Inner.WhereTree->Right->Query), &Inner);
}

// Each text breaks inside a nested select, so the raise passes through at least one outer query
// that was waiting for its sub-query to finish. The second has already read two markers by then,
// and neither may stay in the list.
TEST_F(SqlQuerySeam, AFailingSubQueryLeavesTheOuterStatementCurrent) {
    const char* Texts[] = {
        "SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d IN (SELECT e FROM WHERE f = ?)) AND g = ?",
        "SELECT a FROM t WHERE b = ? AND c IN (SELECT d FROM u WHERE e = ? AND f IN (SELECT SUM(g) + h FROM v))",
        "SELECT a FROM t WHERE b IN (SELECT c FROM u UNION SELECT d FROM v x y)",
    };
    for (const char* Text : Texts) {
        auto Parsed = ParseSql(Text);
        ASSERT_TRUE(Parsed.Error.has_value()) << Text;
        EXPECT_EQ(Parsed.Statement->Parser.Query, ContextOf(Parsed.Statement->Query())) << Text;
        // Parse restores the query and empties the parameters after a raise but does not touch the
        // context, so this text must have been put back by the nested parse on its way out.
        EXPECT_EQ(Parsed.Statement->Parser.Context, "SELECT SQL statement") << Text;
        EXPECT_TRUE(Parsed.Statement->Parameters.empty()) << Text;
    }
}

// Drives the parser directly instead of through Parse, so the error code, mark and context that a
// statement normally sets up are set by hand.
TEST_F(SqlQuerySeam, NestedStatementsHandTheMarkAndContextsBack) {
    TQueryStatement Statement("shop");
    TExpressionParser& P = Statement.Parser;
    P.ErrorCode = Statement.Verifier.ErrorCode = REZEZO_SQLPARSE;
    const std::string Text = "x IN (SELECT a FROM t WHERE a IN (SELECT b FROM u)) AND y = 1";
    P.SetText(Text, 1, 1);
    P.NextToken();
    P.MarkStatementStart();
    // A DELETE context differs from the one a nested SELECT sets, so a context that was not handed
    // back would be noticed.
    P.Context = Statement.Verifier.Context = "DELETE SQL statement";
    TExpTreePtr Tree = P.ParseExpression(ClauseFlags::Where);
    // Both nested selects set a mark of their own; getting the full text here shows that the outer
    // mark came back.
    EXPECT_EQ(P.GetStatementText(), Text);
    EXPECT_EQ(P.Context, "DELETE SQL statement");
    EXPECT_EQ(Statement.Verifier.Context, "DELETE SQL statement");

    // A raise inside names the nested statement; the outer one gets its
    // context back all the same.
    P.SetText("x IN (SELECT a FROM t WHERE)", 1, 1);
    P.NextToken();
    const EREZEZOEngineError Error = CatchEngineError([&] { P.ParseExpression(ClauseFlags::Where); });
    // The message names SELECT, the statement being read when the expression after WHERE was
    // missing, and not the outer DELETE.
    EXPECT_EQ(Error.ErrorMessage, "Expected expression but instead found ) in SELECT SQL statement");
    EXPECT_EQ(P.Context, "DELETE SQL statement");
    EXPECT_EQ(Statement.Verifier.Context, "DELETE SQL statement");
    EXPECT_EQ(P.Query, ContextOf(Statement.Query()));
}

// A table named inside a function belongs to the query too, but in a list of its own. If it landed
// among the source tables, the query would have two of them instead of the one in FROM.
TEST_F(SqlQuerySeam, FunctionTablesStayOutOfTheFromList) {
    auto Parsed = ParseSql("SELECT LASTAUTOINC('Orders') FROM t");
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    TQueryStatement& Statement = *Parsed.Statement;
    TDataQuery& Top = Statement.Query();
    TExpContext Data = ContextOf(Top);
    // The expression holds only a string constant and no column, so no column procedure is needed.
    Statement.Verifier.SetColumnCallback(&Data, nullptr);
    Statement.Verifier.Verify(Top.ResultFields[0]->Expression.get(), false, false);
    ASSERT_EQ(Top.FunctionTables.size(), 1u);
    EXPECT_EQ(Top.FunctionTables[0]->TableName(), "Orders");
    // The call's node points at the very table object the query owns, so it is valid only as long
    // as the query is.
    EXPECT_EQ(Top.ResultFields[0]->Expression->SourceTable, Top.FunctionTables[0].get());
    ASSERT_EQ(Top.SourceTableCount(), 1);
    EXPECT_EQ(Top.SourceTable(0)->TableName(), "t");
}

// The statement is parsed but never executed, so the sub-query exists without any rows. Asking for
// them must raise an execution error, not a parse error.
TEST_F(SqlQuerySeam, ExecutionServicesRaiseBeforeTheSubQueryHasAResult) {
    auto Parsed = ParseSql("SELECT a FROM t WHERE a IN (SELECT b FROM u)");
    ASSERT_FALSE(Parsed.Error.has_value());
    TDataQuery& Top = Parsed.Statement->Query();
    const EREZEZOEngineError Run =
        CatchEngineError([&] { Top.ExecuteSubQuery(Top.SubQueries[0].get(), Top.WhereTree.get()); });
    EXPECT_EQ(Run.ErrorCode, REZEZO_SQLEXEC);
    EXPECT_EQ(Run.ErrorDatabaseName, "shop");
    // what() gives the full text with number and prefix, while ErrorMessage, checked below, is the
    // bare message.
    EXPECT_EQ(std::string(Run.what()),
              "REZEZO Engine Error # 11950 SQL execution error - Internal error: the sub-query has no result");
    EXPECT_EQ(CatchEngineError([&] { Top.ResultRecordCount(); }).ErrorCode, REZEZO_SQLEXEC);
    EXPECT_EQ(CatchEngineError([&] { Top.RaiseError("no table"); }).ErrorMessage, "no table");
}

// One handle is parsed three times: with a marker, with INTO, and with a text that fails. Nothing
// of an earlier parse may show in a later one.
TEST_F(SqlQuerySeam, EachParseStartsFromAFreshTopQuery) {
    TQueryStatement Statement("shop");
    // Both are set on the statement before parsing; Parse copies them to the new query once it
    // knows that it is a SELECT.
    Statement.RequestLive = true;
    Statement.MaxRowCount = 10;
    Statement.Parse("SELECT a FROM t WHERE a = ?", 1, 1);
    EXPECT_EQ(Statement.ParamCount, 1);
    EXPECT_TRUE(Statement.Query().RequestLive);
    EXPECT_EQ(Statement.Query().MaxRowCount, 10);
    Statement.Parse("SELECT b INTO r FROM u", 1, 1);
    // One table, "u": the "t" of the first parse went away with its query.
    ASSERT_EQ(Statement.Query().SourceTables.size(), 1u);
    EXPECT_EQ(Statement.Query().SourceTables[0]->TableName(), "u");
    EXPECT_TRUE(Statement.Parameters.empty());
    EXPECT_EQ(Statement.ParamCount, 0);
    // INTO makes a canned result.
    EXPECT_FALSE(Statement.Query().RequestLive);
    EXPECT_EQ(Statement.Parser.Query, ContextOf(Statement.Query()));
    // A failed parse leaves the statement with an empty list.
    EXPECT_THROW(Statement.Parse("SELECT a FROM t WHERE a = ? AND", 1, 1), EREZEZOEngineError);
    EXPECT_TRUE(Statement.Parameters.empty());
    EXPECT_EQ(Statement.Parser.Query, ContextOf(Statement.Query()));
}

TEST_F(SqlQuerySeam, StatementsAreSafeObjects) {
    std::uint32_t Handle;
    {
        TQueryStatement Statement("shop");
        // The number is kept beyond the block, because only the handle can still be asked about
        // once the object is gone.
        Handle = Statement.Handle();
        EXPECT_EQ(TSafeObject::Find<TQueryStatement>(Handle), &Statement);
    }
    EXPECT_FALSE(TSafeObject::IsValid(Handle));
}

TEST(SqlStatementKinds, NamesAndRights) {
    EXPECT_EQ(TDataQuery::GetStatementName(1), "SELECT");
    EXPECT_EQ(TDataQuery::GetStatementName(16), "CREATE INDEX");
    EXPECT_EQ(TDataQuery::GetStatementName(21), "BACKUP");
    EXPECT_EQ(TDataQuery::GetStatementName(22), "RESTORE");
    // 0 and 23 lie just outside the lowest and highest kinds named here, and 255 is the largest
    // value the byte holds; all must give a name rather than fail.
    EXPECT_EQ(TDataQuery::GetStatementName(0), "UNKNOWN");
    EXPECT_EQ(TDataQuery::GetStatementName(23), "UNKNOWN");
    EXPECT_EQ(TDataQuery::GetStatementName(255), "UNKNOWN");
    EXPECT_EQ(StatementRight(1), DatabaseRight::Read);
    EXPECT_EQ(StatementRight(7), DatabaseRight::Delete);
    EXPECT_EQ(StatementRight(10), DatabaseRight::Insert);
    EXPECT_EQ(StatementRight(21), DatabaseRight::Backup);
    // These kinds give an empty optional, so a caller must test it before using the right. The
    // cast to int prints a number, since a uint8_t would be streamed as a character.
    for (std::uint8_t Kind : {0, 18, 19, 20, 23}) EXPECT_FALSE(StatementRight(Kind).has_value()) << int(Kind);
}

// Sorting and finding both ignore case; if only one did, "B" in one list could not be found as "b"
// in the other.
TEST(SqlSourceAliasLists, FindAcrossOrderAndCase) {
    TSourceAliasStringList Left;
    TSourceAliasStringList Right;
    Left.AddSplit("a;B", ';');
    Right.AddSplit("b;A", ';');
    Left.Sort();
    Right.Sort();
    EXPECT_EQ(Right.Items, (std::vector<std::string>{"A", "b"}));
    int Index = -1;
    for (const std::string& Item : Left.Items) EXPECT_TRUE(Right.Find(Item, Index)) << Item;
    for (const std::string& Item : Right.Items) EXPECT_TRUE(Left.Find(Item, Index)) << Item;
    EXPECT_TRUE(Right.Find("B", Index));
    EXPECT_EQ(Index, 1);
    // On a miss Index is the place where the item would go: "aa" falls between "A" and "b", so 1,
    // and "c" goes after the last, so 2.
    EXPECT_FALSE(Right.Find("aa", Index));
    EXPECT_EQ(Index, 1);
    EXPECT_FALSE(Right.Find("c", Index));
    EXPECT_EQ(Index, 2);
    // Equal items: the first of them.
    TSourceAliasStringList Many;
    Many.AddSplit("x;X;x;y", ';');
    Many.Sort();
    EXPECT_TRUE(Many.Find("X", Index));
    EXPECT_EQ(Index, 0);
}

// The star is kept as the column name but leaves the result name empty. The first real name fills
// it, and a later one changes only the column name, so "Sifra" survives "Opis".
TEST(SqlResultFields, TheStarNamesNoResultColumn) {
    TResultField Field(nullptr);
    Field.SetColumnName("*");
    EXPECT_EQ(Field.ColumnName, "*");
    EXPECT_EQ(Field.ResultName, "");
    Field.SetColumnName("Sifra");
    EXPECT_EQ(Field.ResultName, "Sifra");
    Field.SetColumnName("Opis");
    EXPECT_EQ(Field.ResultName, "Sifra");
}

}  // namespace
}  // namespace rezezo::sql
