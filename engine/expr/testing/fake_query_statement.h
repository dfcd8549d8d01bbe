// Test support: an SQL statement handle and its query objects, as far as
// the expression parser reaches them. The statement owns the one parser
// (code 11949, context "SQL statement") that its queries read with.
//
// ParseStatement reads
//   SELECT <expression> FROM <name> [WHERE <expression>]
// the select item with the flags of a select list (1+2+4+32) and the WHERE
// condition with those of a WHERE clause (4+8+16+32), so sub-queries nest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/query_services.h"
#include "engine/expr/expression_parser.h"

namespace korvex::testing {

class TFakeQueryStatement;

// A source table that holds its name and answers the evaluator's text-index
// and auto-increment questions from a script, recording what it was asked.
class TFakeSourceTable : public rezezo::TSourceTable {
public:
    struct TTextCall {
        std::int16_t FieldNo;
        std::string FieldName;
        std::string Words;
        std::string FieldText;
    };

    rezezo::TDataCursor* Cursor() const override { return nullptr; }
    std::string TableName() const override { return Name_; }
    void SetTableName(std::string_view Name) override { Name_ = std::string(Name.substr(0, 255)); }
    bool TextSearch(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                    std::string_view FieldText) override;
    std::int32_t TextOccurs(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                            std::string_view FieldText) override;
    std::int32_t GetLastAutoInc() override { return LastAutoInc; }

    bool SearchAnswer = false;
    std::int32_t OccursAnswer = 0;
    std::int32_t LastAutoInc = 0;
    std::vector<TTextCall> Calls;

private:
    std::string Name_;
};

class TFakeDataQuery : public rezezo::TDataQuery {
public:
    explicit TFakeDataQuery(TFakeQueryStatement& Statement) : Statement_(Statement) {}

    rezezo::TQueryStatement* Statement() const override;
    rezezo::TDataQuery* ParentQuery() const override { return Parent_; }
    std::string StatementText() const override { return StatementText_; }

    int SubQueryCount() const override { return static_cast<int>(SubQueries_.size()); }
    rezezo::TDataQuery* SubQuery(int Index) const override;
    rezezo::TDataQuery* AddSubQuery(std::unique_ptr<rezezo::TDataQuery> SubQuery) override;
    bool IsSubQuery() const override { return IsSubQuery_; }
    int SubQueryKind() const override { return SubQueryKind_; }
    void SetSubQuery(bool IsSubQuery, int Kind) override;

    // Source tables hold only their names (LASTAUTOINC's tables).
    int SourceTableCount() const override { return static_cast<int>(SourceTables_.size()); }
    rezezo::TSourceTable* SourceTable(int Index) const override;
    rezezo::TSourceTable* AddSourceTable() override;
    // Scripted sub-query runs: each ExecuteSubQuery records its predicate
    // and gives Query (a fake query) the next count of ScriptedCounts as its
    // result, or the statement's UnscriptedCount when none is left. Without
    // either it throws std::logic_error, and so does ResultRecordCount of a
    // query that never ran.
    void ExecuteSubQuery(rezezo::TDataQuery* Query, rezezo::TExpToken* Predicate) override;
    std::uint32_t ResultRecordCount() const override;
    std::vector<std::uint32_t> ScriptedCounts;
    std::vector<rezezo::TExpToken*> Predicates;

    void ParseStatement(rezezo::TDataQuery* ParentQuery) override;

    // What the last ParseStatement read.
    const rezezo::TExpToken* SelectItem() const { return Select_.get(); }
    const rezezo::TExpToken* Where() const { return Where_.get(); }
    const std::string& FromTable() const { return FromTable_; }

private:
    TFakeQueryStatement& Statement_;
    rezezo::TDataQuery* Parent_ = nullptr;
    std::vector<std::unique_ptr<rezezo::TDataQuery>> SubQueries_;
    std::vector<std::unique_ptr<rezezo::TSourceTable>> SourceTables_;
    bool IsSubQuery_ = false;
    bool HasResult_ = false;
    std::uint32_t ResultCount_ = 0;
    int SubQueryKind_ = 0;
    std::string StatementText_;
    std::string FromTable_;
    rezezo::TExpTreePtr Select_;
    rezezo::TExpTreePtr Where_;
};

class TFakeQueryStatement : public rezezo::TQueryStatement {
public:
    TFakeQueryStatement();

    std::unique_ptr<rezezo::TDataQuery> CreateQuery() override;
    void AddParameter(rezezo::TExpToken* Marker) override { Parameters.push_back(Marker); }
    void SetCallbackThread(rezezo::TBaseThread*) override {}

    // The statement's own query, the parser's Query to begin with.
    TFakeDataQuery& MainQuery() { return MainQuery_; }

    // SetText(Text, 1, 1), the first token, then ParseExpression(Flags),
    // as an SQL clause hands an expression to the parser.
    rezezo::TExpTreePtr ParseText(std::string_view Text, rezezo::TParseFlags Flags);

    rezezo::TExpressionParser Parser;
    // The markers in the order the parser added them; not owned.
    std::vector<rezezo::TExpToken*> Parameters;
    int QueriesCreated = 0;
    // The result count of every sub-query run that no query scripted.
    std::optional<std::uint32_t> UnscriptedCount;
    int ParseCalls = 0;
    // The ParseStatement call of this number (1 the first) raises before it
    // reads anything; 0 never.
    int FailParseCall = 0;

private:
    TFakeDataQuery MainQuery_{*this};
};

}  // namespace korvex::testing
