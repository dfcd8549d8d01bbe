/*
 * Checks SQL parsing and verification by returning a text: empty when all holds, otherwise the
 * first thing found wrong. ParseSql turns an engine error into a value, so that the checks can
 * look at the statement a failed parse leaves behind. CheckParseError compares the error of the
 * whole text and then hands the text to CheckPrefixes, which parses each shorter start of it as
 * well. CheckVerifyError covers the next stage, where parsing must succeed and verification must
 * fail.
 */
#include "engine/sql/testing/parse_sql.h"

#include <set>
#include <tuple>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/short_string.h"
#include "engine/expr/exp_operator_codes.h"

namespace korvex::testing {

using rezezo::EREZEZOEngineError;
using rezezo::ErrorMessageMax;
using rezezo::REZEZO_SQLPARSE;
using rezezo::ShortString;
using rezezo::TExpContext;
using rezezo::TExpToken;
namespace sql = rezezo::sql;
namespace TokenKind = rezezo::TokenKind;

// Statement stays set when Parse throws, which the checks on leftover state rely on. Exceptions of
// other types pass through to the caller.
TSqlParse ParseSql(std::string_view Text, std::int32_t Line, std::int32_t Column) {
    TSqlParse Result;
    Result.Statement = std::make_unique<sql::TQueryStatement>("shop");
    try {
        Result.Statement->Parse(Text, Line, Column);
    } catch (const EREZEZOEngineError& Error) {
        Result.Error = Error;
    }
    return Result;
}

namespace {

// Collects into a set, so a marker reached through more than one tree or path counts once.
void CollectMarkers(const TExpToken* Tree, std::set<const TExpToken*>& Markers) {
    if (!Tree) return;
    if (Tree->Kind == TokenKind::ConstantValue && Tree->Text == "?") Markers.insert(Tree);
    CollectMarkers(Tree->Left, Markers);
    CollectMarkers(Tree->Right, Markers);
    for (const TExpToken* Argument : Tree->Arguments) CollectMarkers(Argument, Markers);
}

}  // namespace

std::string CheckParameterList(const sql::TQueryStatement& Statement) {
    std::set<const TExpToken*> Markers;
    ForEachTree(Statement.Query(), [&](const TExpToken* Tree) { CollectMarkers(Tree, Markers); });
    // With equal counts, no repeats and every listed marker found in a tree, the list and the
    // trees hold the same markers.
    if (Statement.Parameters.size() != Markers.size())
        return "the list holds " + std::to_string(Statement.Parameters.size()) + " markers, the trees " +
               std::to_string(Markers.size());
    std::set<const TExpToken*> Seen;
    const TExpToken* Previous = nullptr;
    for (const TExpToken* Marker : Statement.Parameters) {
        if (!Markers.count(Marker)) return "a listed marker is in no tree";
        if (!Seen.insert(Marker).second) return "a marker is listed twice";
        // Line is compared first, then column: (2, 1) may follow (1, 30), but an equal position
        // fails as well as an earlier one.
        if (Previous && std::tie(Previous->Line, Previous->Column) >= std::tie(Marker->Line, Marker->Column))
            return "markers out of text order at line " + std::to_string(Marker->Line) + ", column " +
                   std::to_string(Marker->Column);
        Previous = Marker;
    }
    return {};
}

// Lengths run from 0 to the full size, so a 6-character text is parsed 7 times, the empty and the
// whole text included. A prefix may parse or fail, but a failure must be REZEZO_SQLPARSE, with no
// markers left and the parser on the top query.
std::string CheckPrefixes(std::string_view Text) {
    for (std::size_t Length = 0; Length <= Text.size(); ++Length) {
        const std::string_view Prefix = Text.substr(0, Length);
        TSqlParse Parsed = ParseSql(Prefix);
        const sql::TQueryStatement& Statement = *Parsed.Statement;
        std::string Problem;
        if (!Parsed.Error) {
            Problem = CheckParameterList(Statement);
        } else if (Parsed.Error->ErrorCode != REZEZO_SQLPARSE) {
            Problem = "error " + std::to_string(Parsed.Error->ErrorCode);
        } else if (!Statement.Parameters.empty()) {
            Problem = "markers listed after an error";
        } else if (!(Statement.Parser.Query == TExpContext(static_cast<rezezo::TDataQuery*>(&Statement.Query())))) {
            Problem = "the parser is not back on the top query";
        }
        if (!Problem.empty()) return std::string(Prefix) + ": " + Problem;
    }
    return {};
}

namespace {

// Error is the statement's SQL parse error with Message at Line and Column
// for Database; empty when it is, otherwise what differs.
std::string CompareSqlError(const EREZEZOEngineError& Error, std::string_view Message, std::int32_t Line,
                            std::int32_t Column, std::string_view Database) {
    const std::string Expected = ShortString(Message);
    const std::string Formatted = "SQL parsing error - " + Expected + " at line " + std::to_string(Line) +
                                  ", column " + std::to_string(Column);
    // The limit cuts only the formatted part, before the prefix is added, so What itself can be
    // longer than ErrorMessageMax.
    const std::string What = "REZEZO Engine Error # 11949 " + Formatted.substr(0, ErrorMessageMax);
    // The code is compared first, so that a different kind of error is reported with its full
    // text.
    if (Error.ErrorCode != REZEZO_SQLPARSE) return "error " + std::to_string(Error.ErrorCode) + ": " + Error.what();
    if (Error.ErrorMessage != Expected) return "message \"" + Error.ErrorMessage + "\"";
    if (Error.ErrorLine != Line || Error.ErrorColumn != Column)
        return "at line " + std::to_string(Error.ErrorLine) + ", column " + std::to_string(Error.ErrorColumn);
    if (std::string(Error.what()) != What) return "formatted \"" + std::string(Error.what()) + "\"";
    if (Error.ErrorDatabaseName != Database) return "database \"" + Error.ErrorDatabaseName + "\"";
    return {};
}

}  // namespace

std::string CheckParseError(std::string_view Text, std::string_view Message, std::int32_t Line,
                            std::int32_t Column) {
    TSqlParse Parsed = ParseSql(Text);
    if (!Parsed.Error) return "no error";
    // "shop" is the database name ParseSql gives its statement.
    if (std::string Differs = CompareSqlError(*Parsed.Error, Message, Line, Column, "shop"); !Differs.empty())
        return Differs;
    const sql::TQueryStatement& Statement = *Parsed.Statement;
    if (!Statement.Parameters.empty()) return "markers listed after the error";
    if (!(Statement.Parser.Query == TExpContext(static_cast<rezezo::TDataQuery*>(&Statement.Query()))))
        return "the parser is not back on the top query";
    return CheckPrefixes(Text);
}

std::string CheckVerifyError(rezezo::TDataDirectory& Directory, std::string_view Text, std::string_view Message,
                             std::int32_t Line, std::int32_t Column) {
    sql::TQueryStatement Statement(Directory);
    // Parsing has its own try block, so a parse error cannot pass for the verification error, even
    // with the same message and position.
    try {
        Statement.Parse(Text, 1, 1);
    } catch (const EREZEZOEngineError& Error) {
        return std::string("a parse error: ") + Error.what();
    }
    try {
        Statement.Query().VerifyStatement();
    } catch (const EREZEZOEngineError& Error) {
        return CompareSqlError(Error, Message, Line, Column, Directory.GetDatabaseName());
    }
    return "no error";
}

}  // namespace korvex::testing
