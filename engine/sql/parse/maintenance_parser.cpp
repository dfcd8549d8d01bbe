// The statements on one table (EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY,
// REPAIR, UPGRADE, DROP TABLE, RENAME, DROP INDEX), the transaction
// statements and the clauses all kinds 5-20 share.
#include <string>
#include <string_view>

#include "engine/core/short_string.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_text.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"

namespace rezezo::sql {

// Reads the statements that work on one table, and the transaction statements, into the fields of
// the query object. Each parse method takes its clauses from the shared token stream in a fixed
// order, mostly optional ones, and finishes with ParseEndOfStatement, so a clause out of place is
// refused there. The helpers look at the current token, raise on it if it does not fit, and step
// past it only once it is accepted; this keeps errors on the offending token.
bool TDataQuery::ParseKeywords(std::initializer_list<std::string_view> Words) {
    if (!Parser().IsKeyword(*Words.begin())) return false;
    // The first word decides. Once it is there the rest is required, so IF without EXISTS raises
    // and is not reported as an absent clause.
    ExpectKeywords(Words);
    return true;
}

// On success the current token is the one after the last word.
void TDataQuery::ExpectKeywords(std::initializer_list<std::string_view> Words) {
    TExpressionParser& P = Parser();
    for (std::string_view Word : Words) {
        P.CheckKeyword(Word);
        P.NextToken();
    }
}

bool TDataQuery::ParseIfExists() { return ParseKeywords({"IF", "EXISTS"}); }
bool TDataQuery::ParseIfNotExists() { return ParseKeywords({"IF", "NOT", "EXISTS"}); }

// Both bounds are allowed values. The range is checked before the token is passed, so the error
// still points at the number.
std::int32_t TDataQuery::ParseInteger(std::int32_t Min, std::int32_t Max) {
    TExpressionParser& P = Parser();
    // The text test comes before StrToInt and refuses digits that do not fit, such as 99999999999.
    if (!P.IsToken(ExpTokenType::Integer) || !IsValidIntegerStr(P.GetTokenText())) P.RaiseExpected("Integer", false);
    const std::int32_t Value = StrToInt(P.GetTokenText());
    if (Value < Min || Value > Max) P.RaiseExpected("Integer", false);
    P.NextToken();
    return Value;
}

// Checks the length and not the kind of token, which is up to the caller. A text of exactly
// ShortStringMax bytes is accepted.
std::string TDataQuery::ParseShortText(std::string_view What) {
    TExpressionParser& P = Parser();
    std::string Text = P.GetTokenString();
    // Cut, it would be another text: a shorter path, another description.
    if (Text.size() > ShortStringMax) P.RaiseExpected(What, false);
    P.NextToken();
    return Text;
}

// Common form of the statements that take a table and no options; VERIFY, UPGRADE and DROP TABLE
// reuse it as it is.
void TDataQuery::ParseEmptyTable() {
    IfExists = ParseIfExists();
    TableName = ParseTableName();
    ParseEndOfStatement();
}

void TDataQuery::ParseVerifyTable() { ParseEmptyTable(); }
void TDataQuery::ParseUpgradeTable() { ParseEmptyTable(); }
void TDataQuery::ParseDropTable() { ParseEmptyTable(); }

void TDataQuery::ParseOptimizeTable() {
    TExpressionParser& P = Parser();
    IfExists = ParseIfExists();
    TableName = ParseTableName();
    // Without ON, IndexName keeps its value.
    if (P.IsKeyword("ON")) {
        P.NextToken();
        if (!P.IsNameToken()) P.RaiseExpected("index name", false);
        IndexName = ParseShortText("index name");
    }
    ParseNoBackup();
    ParseEndOfStatement();
}

void TDataQuery::ParseRepairTable() {
    TExpressionParser& P = Parser();
    IfExists = ParseIfExists();
    TableName = ParseTableName();
    if (P.IsKeyword("FORCEINDEXREBUILD")) {
        ForceIndexRebuild = true;
        P.NextToken();
    }
    ParseEndOfStatement();
}

void TDataQuery::ParseRenameTable() {
    TExpressionParser& P = Parser();
    IfExists = ParseIfExists();
    TableName = ParseTableName();
    P.CheckKeyword("TO");
    P.NextToken();
    NewTableName = ParseTableName();
    ParseEndOfStatement();
}

void TDataQuery::ParseDropIndex() {
    TExpressionParser& P = Parser();
    IfExists = ParseIfExists();
    TableName = ParseTableName();
    // The index is written behind the table and a dot, as in t.i; the dot is what makes an index
    // name required.
    if (P.SkipToken('.')) {
        if (!P.IsNameToken()) P.RaiseExpected("index name", false);
        IndexName = ParseShortText("index name");
    }
    ParseEndOfStatement();
}

void TDataQuery::ParseExportTable() { ParseImportExport("TO"); }
void TDataQuery::ParseImportTable() { ParseImportExport("FROM"); }

// EXPORT and IMPORT differ here only in the word before the file name. EXCLUSIVE belongs between
// table and that word.
void TDataQuery::ParseImportExport(std::string_view Direction) {
    TExpressionParser& P = Parser();
    IfExists = ParseIfExists();
    TableName = ParseTableName();
    if (P.IsKeyword("EXCLUSIVE")) {
        ImportExportExclusive = true;
        P.NextToken();
    }
    P.CheckKeyword(Direction);
    P.NextToken();
    if (!P.IsNameToken()) P.RaiseExpected("file name", false);
    FileName = ParseShortText("file name");
    ParseDelimiter();
    ParseWithHeaders();
    ParseColumnList();
    ParseFormats();
    ParseEndOfStatement();
}

void TDataQuery::ParseDelimiter() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("DELIMITER")) return;
    P.NextToken();
    Delimiter = ParseDelimiterChar();
}

// Reads a string constant and returns its first character: ',' gives the comma. Shared by
// DELIMITER and DECIMAL.
char TDataQuery::ParseDelimiterChar() {
    TExpressionParser& P = Parser();
    TExpressionVerifier& V = Verifier();
    TExpTreePtr Token = P.ParsePrimary(0);
    static constexpr TTypeSet PlainString({TypeString}, {SubTypeNone});
    // Type and constancy are checked before Value() is read below, where a column name or a number
    // would have no character to offer.
    V.CheckOperandType(Token.get(), PlainString, false);
    V.CheckConstantValue(Token.get());
    // '' (the NULL text) and #0 (the empty one) have no first character:
    // the separator would be byte 0.
    if (Token->IsNull || Token->Value()[0] == 0) V.RaiseTypeExpected(Token.get(), PlainString);
    return static_cast<char>(Token->Value()[0]);
}

char TDataQuery::ParseDecimalChar() { return ParseDelimiterChar(); }

void TDataQuery::ParseWithHeaders() {
    if (ParseKeywords({"WITH", "HEADERS"})) WithHeaders = true;
}

void TDataQuery::ParseColumnList() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("COLUMNS")) return;
    P.NextToken();
    P.ExpectToken('(');
    // The list is created on demand, so it stays null when no COLUMNS clause was given. The loop
    // below asks for at least one name; an empty pair of parentheses raises.
    if (!ColumnNames) ColumnNames = std::make_unique<std::vector<std::string>>();
    do {
        if (!P.IsNameToken()) P.RaiseExpected("column name", false);
        ColumnNames->push_back(ParseShortText("column name"));
    } while (P.SkipToken(','));
    P.ExpectToken(')');
}

// DATE, TIME and DECIMAL may each be left out, but not swapped: after TIME, a DATE is no longer
// looked for.
void TDataQuery::ParseFormats() {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("DATE")) {
        P.NextToken();
        if (!P.IsStringToken()) P.RaiseExpected("date format string", false);
        DateFormat = ParseShortText("date format string");
    }
    if (P.IsKeyword("TIME")) {
        P.NextToken();
        if (!P.IsStringToken()) P.RaiseExpected("time format string", false);
        TimeFormat = ParseShortText("time format string");
    }
    if (P.IsKeyword("DECIMAL")) {
        P.NextToken();
        DecimalSeparator = ParseDecimalChar();
    }
}

void TDataQuery::ParseStartTransaction() {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("WITH")) {
        P.NextToken();
        // A list that already exists is emptied, so the tables of an earlier parse do not stay in
        // it.
        if (TransactionTables)
            TransactionTables->clear();
        else
            TransactionTables = std::make_unique<std::vector<std::string>>();
        do {
            TransactionTables->push_back(ParseTableName());
        } while (P.SkipToken(','));
    }
    ParseEndOfStatement();
}

void TDataQuery::ParseRollback() {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("WORK")) P.NextToken();
    ParseEndOfStatement();
}

// WORK has no effect and must precede FLUSH if both are given.
void TDataQuery::ParseCommit() {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("WORK")) P.NextToken();
    if (P.IsKeyword("FLUSH")) {
        Flush = true;
        P.NextToken();
    }
    ParseEndOfStatement();
}

}  // namespace rezezo::sql
