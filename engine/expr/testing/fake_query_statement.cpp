#include "engine/expr/testing/fake_query_statement.h"

#include <stdexcept>

#include "engine/core/error_codes.h"

namespace korvex::testing {

using namespace rezezo;

TQueryStatement* TFakeDataQuery::Statement() const { return &Statement_; }

TDataQuery* TFakeDataQuery::SubQuery(int Index) const {
    return SubQueries_.at(static_cast<std::size_t>(Index)).get();
}

TDataQuery* TFakeDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> SubQuery) {
    SubQueries_.push_back(std::move(SubQuery));
    return SubQueries_.back().get();
}

void TFakeDataQuery::SetSubQuery(bool IsSubQuery, int Kind) {
    IsSubQuery_ = IsSubQuery;
    SubQueryKind_ = Kind;
}

namespace {

class TFakeSourceTable : public TSourceTable {
public:
    TDataCursor* Cursor() const override { return nullptr; }
    std::string TableName() const override { return Name_; }
    void SetTableName(std::string_view Name) override { Name_ = std::string(Name.substr(0, 255)); }

private:
    std::string Name_;
};

}  // namespace

TSourceTable* TFakeDataQuery::SourceTable(int Index) const {
    return SourceTables_.at(static_cast<std::size_t>(Index)).get();
}

TSourceTable* TFakeDataQuery::AddSourceTable() {
    SourceTables_.push_back(std::make_unique<TFakeSourceTable>());
    return SourceTables_.back().get();
}

void TFakeDataQuery::ExecuteSubQuery(TDataQuery*, TExpToken*) {
    throw std::logic_error("TFakeDataQuery: sub-queries are not run");
}

std::uint32_t TFakeDataQuery::ResultRecordCount() const {
    throw std::logic_error("TFakeDataQuery: no result");
}

void TFakeDataQuery::ParseStatement(TDataQuery* ParentQuery) {
    TExpressionParser& Parser = Statement_.Parser;
    if (++Statement_.ParseCalls == Statement_.FailParseCall) Parser.RaiseInvalidExpression(false);
    Parent_ = ParentQuery;
    // An enclosing statement keeps its own mark.
    struct TMarkKeeper {
        TExpressionParser& Parser;
        TExpressionParser::TPosition Mark;
        ~TMarkKeeper() { Parser.SetStatementMark(Mark); }
    } Keeper{Parser, Parser.StatementMark()};

    Parser.CheckKeyword("SELECT");
    Parser.MarkStatementStart();
    Parser.NextToken();
    Select_ = Parser.ParseExpression(ParseFlags::AllowAggregates | ParseFlags::AllowStar |
                                     ParseFlags::AllowPredicates | ParseFlags::AllowQualifiedNames);
    Parser.CheckKeyword("FROM");
    Parser.NextToken();
    if (!Parser.IsNameToken()) Parser.RaiseExpected("identifier", false);
    FromTable_ = Parser.GetTokenString();
    Parser.NextToken();
    if (Parser.IsKeyword("WHERE")) {
        Parser.NextToken();
        Where_ = Parser.ParseExpression(ParseFlags::AllowPredicates | ParseFlags::AllowParameters |
                                        ParseFlags::AllowSubQueries | ParseFlags::AllowQualifiedNames);
    }
    StatementText_ = Parser.GetStatementText();
}

TFakeQueryStatement::TFakeQueryStatement() : Parser(TExpContext(this)) {
    Parser.ErrorCode = REZEZO_SQLPARSE;
    Parser.Context = "SQL statement";
    Parser.Query = TExpContext(static_cast<TDataQuery*>(&MainQuery_));
}

std::unique_ptr<TDataQuery> TFakeQueryStatement::CreateQuery() {
    ++QueriesCreated;
    return std::make_unique<TFakeDataQuery>(*this);
}

TExpTreePtr TFakeQueryStatement::ParseText(std::string_view Text, TParseFlags Flags) {
    Parser.SetText(Text, 1, 1);
    Parser.NextToken();
    return Parser.ParseExpression(Flags);
}

}  // namespace korvex::testing
