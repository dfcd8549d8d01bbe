/*
 * Plays the part of an SQL statement and its queries for expression tests, without tables to run
 * on. The statement owns the parser and creates queries, and each query reads its SELECT through
 * that one parser and refers back to the statement for shared counters. Running a sub-query stores
 * a scripted record count in it, which ResultRecordCount then returns.
 */
#include "engine/expr/testing/fake_query_statement.h"

#include <stdexcept>

#include "engine/core/error_codes.h"

namespace korvex::testing {

using namespace rezezo;

TQueryStatement* TFakeDataQuery::Statement() const { return &Statement_; }

TDataQuery* TFakeDataQuery::SubQuery(int Index) const {
    return SubQueries_.at(static_cast<std::size_t>(Index)).get();
}

// Takes ownership. The returned pointer stays good as more are added, since the vector moves its
// owning pointers and not the queries.
TDataQuery* TFakeDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> SubQuery) {
    SubQueries_.push_back(std::move(SubQuery));
    return SubQueries_.back().get();
}

void TFakeDataQuery::SetSubQuery(bool IsSubQuery, int Kind) {
    IsSubQuery_ = IsSubQuery;
    SubQueryKind_ = Kind;
}

bool TFakeSourceTable::TextSearch(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                                  std::string_view FieldText) {
    // Nothing is searched: the arguments are copied for the test to inspect, and the answer is the
    // one the test has set.
    Calls.push_back({FieldNo, std::string(FieldName), std::string(Words), std::string(FieldText)});
    return SearchAnswer;
}

std::int32_t TFakeSourceTable::TextOccurs(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                                          std::string_view FieldText) {
    Calls.push_back({FieldNo, std::string(FieldName), std::string(Words), std::string(FieldText)});
    return OccursAnswer;
}

TSourceTable* TFakeDataQuery::SourceTable(int Index) const {
    return SourceTables_.at(static_cast<std::size_t>(Index)).get();
}

TSourceTable* TFakeDataQuery::AddSourceTable() {
    SourceTables_.push_back(std::make_unique<TFakeSourceTable>());
    return SourceTables_.back().get();
}

void TFakeDataQuery::ExecuteSubQuery(TDataQuery* Query, TExpToken* Predicate) {
    auto* SubQuery = dynamic_cast<TFakeDataQuery*>(Query);
    if (!SubQuery || (ScriptedCounts.empty() && !Statement_.UnscriptedCount))
        throw std::logic_error("TFakeDataQuery: no sub-query run scripted");
    // Kept as a bare pointer, so it may be followed only while the predicate's tree lives.
    Predicates.push_back(Predicate);
    if (ScriptedCounts.empty()) {
        SubQuery->ResultCount_ = *Statement_.UnscriptedCount;
    } else {
        // Counts are used up from the front. With 3 and 0 scripted, the first run gives 3 and the
        // second 0. Later runs take UnscriptedCount, or throw if it is not set.
        SubQuery->ResultCount_ = ScriptedCounts.front();
        ScriptedCounts.erase(ScriptedCounts.begin());
    }
    SubQuery->HasResult_ = true;
}

std::uint32_t TFakeDataQuery::ResultRecordCount() const {
    if (!HasResult_) throw std::logic_error("TFakeDataQuery: no result");
    return ResultCount_;
}

void TFakeDataQuery::ParseStatement(TDataQuery* ParentQuery) {
    TExpressionParser& Parser = Statement_.Parser;
    // The counter belongs to the statement, so nested queries count too: a FailParseCall of 2
    // fails the second query parsed, wherever it stands.
    if (++Statement_.ParseCalls == Statement_.FailParseCall) Parser.RaiseInvalidExpression(false);
    Parent_ = ParentQuery;
    // An enclosing statement keeps its own mark.
    struct TMarkKeeper {
        TExpressionParser& Parser;
        TExpressionParser::TPosition Mark;
        // Runs on a parse error as well, so an outer query gets its mark back on each way out.
        ~TMarkKeeper() { Parser.SetStatementMark(Mark); }
    } Keeper{Parser, Parser.StatementMark()};

    Parser.CheckKeyword("SELECT");
    // Set while SELECT is still the current token, hence before NextToken. GetStatementText below
    // is called before Keeper puts the outer mark back.
    Parser.MarkStatementStart();
    Parser.NextToken();
    // The select list may hold aggregates and a star, while WHERE below takes parameters and
    // sub-queries instead.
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
    // The cast makes the context name the base type TDataQuery, not the fake's own class.
    Parser.Query = TExpContext(static_cast<TDataQuery*>(&MainQuery_));
}

// The new query refers to this statement, which must outlive it.
std::unique_ptr<TDataQuery> TFakeQueryStatement::CreateQuery() {
    ++QueriesCreated;
    return std::make_unique<TFakeDataQuery>(*this);
}

TExpTreePtr TFakeQueryStatement::ParseText(std::string_view Text, TParseFlags Flags) {
    Parser.SetText(Text, 1, 1);
    // ParseExpression starts at the current token, so the first one is fetched beforehand.
    Parser.NextToken();
    return Parser.ParseExpression(Flags);
}

}  // namespace korvex::testing
