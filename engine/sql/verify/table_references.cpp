/*
 * Finds out which source tables an expression refers to and whether it spans more than one of
 * them. GetReferencedTables walks the token tree and binds the columns it reaches through
 * BindColumnTable, so the walk also changes the tokens. The names from each branch are merged by
 * CombineTableNames into one text, separated by semicolons. HasCrossTableComparison uses the same
 * two steps to look for a comparison between tables under AND and OR.
 */
#include "engine/sql/verify/table_references.h"

#include "engine/core/text/locale_compare.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

namespace {

// Sorting makes the order of the names in the text irrelevant: "b;a" and "a;b" give the same list.
TSourceAliasStringList SortedNames(std::string_view Text) {
    TSourceAliasStringList List;
    List.AddSplit(Text, ';');
    List.Sort();
    return List;
}

// Every name of Part is in Whole.
bool HoldsAll(const TSourceAliasStringList& Whole, const TSourceAliasStringList& Part) {
    int At = 0;
    for (const std::string& Name : Part.Items)
        if (!Whole.Find(Name, At)) return false;
    return true;
}

// Returns false because one column cannot span tables. An unbound column leaves Name empty, and
// CombineTableNames then lets the other side decide.
bool ColumnTable(const TDataQuery& Query, TExpToken* Token, std::string& Name) {
    const TSourceTable* Table = BindColumnTable(Query, Token);
    // Outside a correlated sub-query the column is a constant per row.
    Name = Table ? Table->CorrelationName : std::string();
    return false;
}

}  // namespace

// Relies on the comparison codes from Equal to LessOrEqual being consecutive. A null node is no
// comparison.
bool IsComparison(const TExpToken* Node) {
    return Node && (Node->Kind == TokenKind::BinaryOperator || Node->Kind == TokenKind::CompareOperator) &&
           Node->Code >= ExpOperatorCode::Equal && Node->Code <= ExpOperatorCode::LessOrEqual;
}

bool IsOtherQueryColumn(const TDataQuery& Query, const TExpToken* Column) {
    const TDataQuery* Owner = AsSqlQuery(Column->Query);
    return Owner && Owner != &Query;
}

// On success the token gets its table, its field number and the correlation name as table name, so
// that later steps compare one form of the name. Returns null and leaves the token as it was when
// no source table has the column.
TSourceTable* BindColumnTable(const TDataQuery& Query, TExpToken* Column) {
    // The token of an IN sub-query's column is bound in that sub-query.
    if (IsOtherQueryColumn(Query, Column)) return nullptr;
    int Number = 0;
    TSourceTable* Table = Query.FindSourceColumn(Column->TableName(), Column->ColumnName(), Number, false);
    if (!Table) return nullptr;
    Column->SourceTable = Table;
    Column->SetTableName(Table->CorrelationName);
    // A number of 0 carries no field position, so the token keeps the one it has.
    if (Number != 0) Column->FieldNo = static_cast<std::int16_t>(Number);
    return Table;
}

// Returns true when the expression cannot be treated as a condition on one table or as a join
// condition. With tables a and b, a.x + b.y gives true, while a.x = b.y gives false with Name
// "a;b".
bool GetReferencedTables(const TDataQuery& Query, TExpToken* Expression, std::string& Name) {
    Name.clear();
    if (!Expression) return false;
    switch (Expression->Kind) {
    case TokenKind::UnaryOperator:
        return GetReferencedTables(Query, Expression->Left, Name);
    case TokenKind::BinaryOperator:
    case TokenKind::CompareOperator: {
        std::string Left;
        std::string Right;
        // Both sides are walked before either result is looked at, so the columns on the right are
        // bound even when the left already spans.
        const bool LeftSpans = GetReferencedTables(Query, Expression->Left, Left);
        const bool RightSpans = GetReferencedTables(Query, Expression->Right, Right);
        bool Spans = false;
        Name = CombineTableNames(Left, Right, Spans);
        // Stands before the join test, so a side that spans by itself, as in a.x + b.y = c.z, is
        // not taken for a join condition.
        if (LeftSpans || RightSpans) return true;
        // Two tables' columns compared make a join condition.
        if (IsComparison(Expression) && ContainsColumnReference(Expression->Left) && ContainsColumnReference(Expression->Right))
            return false;
        return Spans;
    }
    case TokenKind::ExtendedBinaryOperator:
    case TokenKind::FunctionName: {
        // Returns before the arguments are visited: Name stays empty and their columns are not
        // bound here.
        if (Expression->Code == ExpOperatorCode::InSubQuery || Expression->Code == ExpOperatorCode::NotInSubQuery)
            return true;
        bool Spans = false;
        for (TExpToken* Argument : Expression->Arguments) {
            std::string Part;
            if (GetReferencedTables(Query, Argument, Part)) Spans = true;
            Name = CombineTableNames(Name, Part, Spans);
        }
        return Spans;
    }
    case TokenKind::ColumnName:
        return ColumnTable(Query, Expression, Name);
    default:
        Name = Expression->TableName();
        return false;
    }
}

bool HasCrossTableComparison(const TDataQuery& Query, TExpToken* Expression) {
    if (!Expression) return false;
    // The right side is walked only when the left has no match.
    if (Expression->Code == ExpOperatorCode::And || Expression->Code == ExpOperatorCode::Or)
        return HasCrossTableComparison(Query, Expression->Left) || HasCrossTableComparison(Query, Expression->Right);
    if (!IsComparison(Expression) || !ContainsColumnReference(Expression->Left) ||
        !ContainsColumnReference(Expression->Right))
        return false;
    std::string Left;
    std::string Right;
    GetReferencedTables(Query, Expression->Left, Left);
    GetReferencedTables(Query, Expression->Right, Right);
    bool Spans = false;
    CombineTableNames(Left, Right, Spans);
    return Spans;
}

// Spans is only ever set to true here, so callers start it at false and may pass the same flag
// repeatedly. "a" and "b" give "a;b" and set it; "a;b" and "b" give "a;b" and leave it; "a;b" and
// "c" give an empty text and set it.
std::string CombineTableNames(std::string_view A, std::string_view B, bool& Spans) {
    if (B.empty()) return std::string(A);
    if (A.empty()) return std::string(B);
    if (A.find(';') != std::string_view::npos || B.find(';') != std::string_view::npos) {
        const TSourceAliasStringList First = SortedNames(A);
        const TSourceAliasStringList Second = SortedNames(B);
        const bool SecondInFirst = HoldsAll(First, Second);
        const bool FirstInSecond = HoldsAll(Second, First);
        // A set that one side already names adds no table: the pair of
        // comparisons a.x = b.y AND a.z = b.w stays one join candidate.
        if (SecondInFirst) return std::string(A);
        if (FirstInSecond) return std::string(B);
        Spans = true;
        return {};
    }
    if (CompareNames(A, B) == 0) return std::string(A);
    Spans = true;
    return std::string(A) + ";" + std::string(B);
}

}  // namespace rezezo::sql
