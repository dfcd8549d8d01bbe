// Test support: a statement parsed as a handle parses it, and the check
// that its parameter list holds exactly the markers of its trees.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/sql/query_statement.h"

namespace rezezo {
class TDataDirectory;
}

namespace korvex::testing {

struct TSqlParse {
    std::unique_ptr<rezezo::sql::TQueryStatement> Statement;
    // Set when the parse raised an engine error; the statement stays.
    std::optional<rezezo::EREZEZOEngineError> Error;
};

// A statement of the database "shop" parses Text from Line and Column;
// engine errors are caught, anything else passes on.
TSqlParse ParseSql(std::string_view Text, std::int32_t Line = 1, std::int32_t Column = 1);

// Walks every tree of the statement's queries and their nested queries.
// Empty when the parameter list holds exactly their "?" markers, each once,
// in text order; otherwise what is wrong.
std::string CheckParameterList(const rezezo::sql::TQueryStatement& Statement);

// Parses every prefix of Text, the whole text included: each must give a
// statement whose parameter list passes CheckParameterList, or error 11949
// with an empty list and the parser back on the top query. Empty when all
// do; otherwise the first prefix that does not, and why.
std::string CheckPrefixes(std::string_view Text);

// Parsing Text must raise 11949 with Message (its context included; a short
// string, as is the text formatted from it) at Line and Column, for the
// database "shop", and leave no marker listed and the parser back on the
// top query; every prefix must pass CheckPrefixes. Empty when all holds;
// otherwise what does not.
std::string CheckParseError(std::string_view Text, std::string_view Message, std::int32_t Line,
                            std::int32_t Column);

// Text, parsed as a statement of Directory, must verify with 11949 and
// Message (its context included) at Line and Column, the directory's
// database named. Empty when it does; otherwise what differs.
std::string CheckVerifyError(rezezo::TDataDirectory& Directory, std::string_view Text, std::string_view Message,
                             std::int32_t Line, std::int32_t Column);

// Calls Visit on every tree of Query and of the queries below it.
template <typename TVisit>
void ForEachTree(const rezezo::sql::TDataQuery& Query, TVisit&& Visit) {
    for (const auto& Field : Query.ResultFields) {
        Visit(Field->Expression.get());
        Visit(Field->Alias.get());
    }
    for (const auto& Field : Query.AggregateFields) Visit(Field->Expression.get());
    for (const auto& Join : Query.JoinExpressions) Visit(Join->Condition.get());
    for (const auto& Field : Query.UpdateFields) Visit(Field->Token.get());
    for (const auto& Value : Query.UpdateValues) Visit(Value->Expression.get());
    for (const auto& Field : Query.CreateFields) {
        Visit(Field->NameToken.get());
        Visit(Field->NewNameToken.get());
    }
    for (const auto& Index : Query.CreateIndexes)
        for (const auto& Field : Index->Fields) Visit(Field->Token.get());
    if (Query.TextIndex)
        for (const auto& Field : Query.TextIndex->Fields) Visit(Field->Token.get());
    for (const auto& Field : Query.OrderByFields) Visit(Field->Token.get());
    for (const auto& Field : Query.GroupByFields) Visit(Field->Token.get());
    Visit(Query.WhereTree.get());
    Visit(Query.HavingTree.get());
    Visit(Query.ScanTree.get());
    Visit(Query.DeferredTree.get());
    for (const auto& Sub : Query.SubQueries) ForEachTree(*Sub, Visit);
    for (const auto& Member : Query.SetQueries) ForEachTree(*Member, Visit);
}

}  // namespace korvex::testing
