// The data-changing statements: INSERT, UPDATE and DELETE. Each works on
// the tables themselves, so each asks for a live result before anything
// else; the target is always source table number 1.
#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/core/short_string.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace rezezo::sql {

namespace {

// Reads the three statements left to right from the query's token parser and records them in the
// query: tables in SourceTables, columns in UpdateFields, new values in UpdateValues, plus option
// flags. Every table goes through the same three calls in the same order: the reference, its
// correlation name, then FinishTableReference. The stop words tell the middle call which words
// carry on the statement instead of naming the table. Options come last, and ParseEndOfStatement
// closes each statement.
constexpr std::string_view InsertStopWords[] = {"EXCLUSIVE", "VALUES", "SELECT"};
// Without SET here, "UPDATE Items SET" would take SET as the correlation name of Items.
constexpr std::string_view UpdateStopWords[] = {"EXCLUSIVE", "SET"};
// FULL ends an item too: it starts a join that is refused, never an alias.
constexpr std::string_view ChangeFromStopWords[] = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "FULL",
};

}  // namespace

// Reads the target, an optional column list, then VALUES or a SELECT. UpdateFields ends up with
// the listed columns or a single "*" entry, so it is never empty. The number of values is not
// compared with the number of columns here.
void TDataQuery::ParseInsert() {
    RequestLive = true;
    TExpressionParser& P = Parser();
    P.CheckKeyword("INTO");
    P.NextToken();
    TSourceTable& Target = ParseSourceTable();
    ParseCorrelationName(Target, InsertStopWords);
    FinishTableReference(Target);

    // Without a column list the values go to all columns, in table order.
    P.SaveTokenPosition();
    bool SelectInParentheses = false;
    bool ColumnList = false;
    // An opening parenthesis can start a column list or a SELECT, and only the token after it
    // tells: "(Id, Name)" is a list, "(SELECT" is not.
    if (P.SkipToken('(')) {
        SelectInParentheses = P.IsKeyword("SELECT");
        ColumnList = !SelectInParentheses;
    }
    if (ColumnList) {
        do {
            UpdateFields.push_back(std::make_unique<TUpdateField>(this));
            ParseUpdateField(*UpdateFields.back());
        } while (P.SkipToken(','));
        P.ExpectToken(')');
    } else {
        // Builds by hand the entry that a written "*" stands for, token included, so later steps
        // find a token in every field.
        auto All = std::make_unique<TUpdateField>(this);
        All->Token = P.NewToken();
        All->Token->Kind = TokenKind::ColumnName;
        All->Token->Text = "*";
        All->Token->SetColumnName("*");
        All->ColumnName = "*";
        All->Text = "*";
        UpdateFields.push_back(std::move(All));
    }

    // After "(SELECT" the VALUES branch is ruled out, and the parenthesis already taken is matched
    // further down.
    if (!SelectInParentheses && P.IsKeyword("VALUES")) {
        P.NextToken();
        P.ExpectToken('(');
        do {
            UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
            ParseUpdateValue(*UpdateValues.back(), ClauseFlags::InsertValue);
        } while (P.SkipToken(','));
        P.ExpectToken(')');
    } else {
        if (!P.IsKeyword("SELECT")) P.RaiseExpected("VALUES or SELECT", false);
        std::unique_ptr<TDataQuery> Select = OwnerStatement->CreateSqlQuery();
        // The reference stays good after the pointer is moved, because only ownership changes
        // hands. The query is thus part of the tree before its own text is parsed.
        TDataQuery& Added = *Select;
        Added.RequestLive = true;
        Added.NestingKind = NestingKind::InsertSelect;
        AddSubQuery(std::move(Select));
        ParseNested(Added);
        if (SelectInParentheses) P.ExpectToken(')');
    }
    ParseInsertOptions();
    ParseEndOfStatement();
}

void TDataQuery::ParseUpdate() {
    RequestLive = true;
    TExpressionParser& P = Parser();
    TSourceTable& Target = ParseSourceTable();
    ParseCorrelationName(Target, UpdateStopWords);
    FinishTableReference(Target);

    P.CheckKeyword("SET");
    P.NextToken();
    // Each round adds one field and one value, so the two lists match by index: "SET Price = 2,
    // Name = 'x'" puts Price and 2 at index 0, Name and 'x' at index 1.
    do {
        UpdateFields.push_back(std::make_unique<TUpdateField>(this));
        ParseUpdateField(*UpdateFields.back());
        P.ExpectToken('=');
        UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
        ParseUpdateValue(*UpdateValues.back(), ClauseFlags::SetValue);
    } while (P.SkipToken(','));

    if (P.IsKeyword("FROM")) {
        P.NextToken();
        ParseUpdateFromList(ChangeFromStopWords);
    }
    ParseWhere();
    ParseUpdateOptions();
    ParseEndOfStatement();
}

// The first item names the UPDATE table again; it adds no table.
void TDataQuery::ParseUpdateFromList(std::span<const std::string_view> StopWords) {
    // Relies on ParseUpdate having parsed the target already, as it takes the front of
    // SourceTables.
    TExpressionParser& P = Parser();
    TSourceTable& Target = *SourceTables.front();
    SkipOpenParentheses();
    // The position is kept because ParseTableName moves past the item before the name can be
    // compared, and the error should point at its start.
    const std::int32_t ItemLine = static_cast<std::int32_t>(P.LineNo());
    const std::int32_t ItemColumn = P.GetTokenColumn();
    // The item as written: its first token, then any "\" part.
    std::string Written = P.GetTokenText();
    const std::size_t FirstSize = P.GetTokenString().size();
    const std::string Name = ParseTableName();
    // Adds only what follows the first token: with first token shop and name shop\Items, the 4
    // characters are skipped and "\Items" is appended.
    Written += Name.substr(FirstSize);
    if (CompareNames(ExtractBareFileName(Name, Engine().TableDataExtension), Target.TableName()) != 0)
        Verifier().RaiseErrorAt(ItemLine, ItemColumn, "Expected UPDATE table name but instead found " + Written);
    // The correlation name may be left out here, but a given one must equal the target's: after
    // "UPDATE Items I", the item "Items X" is refused.
    if (AtCorrelationName(StopWords)) {
        if (CompareNames(P.GetTokenString(), Target.CorrelationName) != 0)
            P.RaiseExpected("UPDATE table correlation name", false);
        P.NextToken();
    }
    if (P.IsKeyword("EXCLUSIVE")) {
        // Goes to the target itself, since this item has no table entry of its own.
        Target.Exclusive = 1;
        P.NextToken();
    }
    ParseFromClause();
    // Further items are tables in their own right, and it is a comma that sets MultiTable here.
    while (P.SkipToken(',')) {
        MultiTable = true;
        ParseChangeFromItem(StopWords);
    }
}

// One comma-separated item with whatever ParseFromClause reads after it. DELETE uses it for every
// item, UPDATE for those after the first.
void TDataQuery::ParseChangeFromItem(std::span<const std::string_view> StopWords) {
    SkipOpenParentheses();
    TSourceTable& Table = ParseSourceTable();
    ParseCorrelationName(Table, StopWords);
    FinishTableReference(Table);
    ParseFromClause();
}

void TDataQuery::ParseDelete() {
    RequestLive = true;
    TExpressionParser& P = Parser();
    P.CheckKeyword("FROM");
    P.NextToken();
    // MultiTable is set only once a comma is seen: "FROM A" leaves it alone, "FROM A, B" sets it.
    for (;;) {
        ParseChangeFromItem(ChangeFromStopWords);
        if (!P.SkipToken(',')) break;
        MultiTable = true;
    }
    ParseWhere();
    ParseDeleteOptions();
    ParseEndOfStatement();
}

void TDataQuery::ParseUpdateField(TUpdateField& Field) {
    TExpressionParser& P = Parser();
    P.MarkExpressionStart();
    // Parses a primary, not a whole expression. In "Price = 2" an expression would run on through
    // the equals sign as a comparison, and ParseUpdate could not find it.
    Field.Token = P.ParsePrimary(ClauseFlags::NameItem);
    Verifier().CheckColumnName(Field.Token.get());
    Field.Text = P.GetExpressionText();
    Field.TableName = Field.Token->TableName();
    Field.ColumnName = Field.Token->ColumnName();
}

// The mark must come before parsing, as it is where the text returned by GetExpressionText starts.
// Flags says whether the value belongs to INSERT or to SET.
void TDataQuery::ParseUpdateValue(TUpdateValue& Value, TParseFlags Flags) {
    TExpressionParser& P = Parser();
    P.MarkExpressionStart();
    Value.Expression = P.ParseExpression(Flags);
    Value.Text = P.GetExpressionText();
}

// Takes COMMIT INTERVAL n, COMMIT FLUSH, or COMMIT INTERVAL n FLUSH. COMMIT on its own is an
// error, and no COMMIT at all leaves the fields untouched.
void TDataQuery::ParseCommitClause() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("COMMIT")) return;
    P.NextToken();
    if (P.IsKeyword("INTERVAL")) {
        P.NextToken();
        CommitInterval = ParseInteger();
        CommitIntervalGiven = true;
        // An interval without FLUSH is complete, so the current token is left for the next clause.
        if (!P.IsKeyword("FLUSH")) return;
    } else if (!P.IsKeyword("FLUSH")) {
        P.RaiseExpected("INTERVAL and/or FLUSH", false);
    }
    Flush = true;
    P.NextToken();
}

void TDataQuery::ParseInsertOptions() { ParseCommitClause(); }

// The order is fixed: each clause is tried once, so a COMMIT written after a join option is not
// picked up here.
void TDataQuery::ParseUpdateOptions() {
    ParseCommitClause();
    ParseNoJoinOptimize();
    ParseJoinOptimizeCosts();
}

void TDataQuery::ParseDeleteOptions() { ParseUpdateOptions(); }

}  // namespace rezezo::sql
