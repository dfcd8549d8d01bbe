// Column tokens bound to the fields of the statement's source tables, and
// the checks of the conditions that bind through them.
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

// Tables are matched by correlation name, so "Zaloga z" is found as z and not as Zaloga. An empty
// name means the first table in FROM order, and null means there is no match.
TSourceTable* TDataQuery::FindSourceTable(std::string_view Name) const {
    if (SourceTables.empty()) return nullptr;
    if (Name.empty()) return SourceTables.front().get();
    for (const auto& Table : SourceTables)
        if (CompareNames(Table->CorrelationName, Name) == 0) return Table.get();
    return nullptr;
}

// A qualified name is settled by the first table with that correlation name; if that table lacks
// the column, no other is tried. An unqualified name goes to the first table in FROM order that
// holds it, without an ambiguity error. When a whole table is asked for, FieldNumber is left as it
// was, so callers must initialise it.
TSourceTable* TDataQuery::FindSourceColumn(std::string_view TableName, std::string_view ColumnName,
                                           int& FieldNumber, bool AllowEmpty) const {
    const bool Whole = ColumnName == "*" || (AllowEmpty && ColumnName.empty());
    if (!TableName.empty()) {
        TSourceTable* Table = nullptr;
        for (const auto& Each : SourceTables)
            if (CompareNames(Each->CorrelationName, TableName) == 0) {
                Table = Each.get();
                break;
            }
        if (!Table || Whole) return Table;
        FieldNumber = Table->FindFieldNumber(ColumnName);
        return FieldNumber != 0 ? Table : nullptr;
    }
    if (Whole) return GetFirstSourceTable();
    for (const auto& Table : SourceTables) {
        const int Number = Table->FindFieldNumber(ColumnName);
        // Zero alone means not found. System fields have negative numbers, such as -1 for
        // RecordID, so a test for > 0 would lose them.
        if (Number != 0) {
            FieldNumber = Number;
            return Table.get();
        }
    }
    return nullptr;
}

namespace {

// Nothing in the token changes until the table, its cursor and the field are all found, so a
// failed bind leaves it as it was. Number stays 0 for "*", which therefore never binds as a
// column.
bool BindIn(const TDataQuery& Query, TExpToken* Token) {
    int Number = 0;
    TSourceTable* Table = Query.FindSourceColumn(Token->TableName(), Token->ColumnName(), Number, false);
    if (!Table || Number == 0 || !Table->Cursor()) return false;
    const TFieldDescriptor* Field = Table->Cursor()->GetPhysicalFieldDesc(Number);
    if (!Field) return false;
    Token->SourceTable = Table;
    Token->FieldNo = static_cast<std::int16_t>(Number);
    // An unqualified token is given its table's correlation name here, so later readers see it as
    // qualified.
    Token->SetTableName(Table->CorrelationName);
    Token->DataType = Field->EngineDataType();
    Token->SubType = Field->EngineDataSubType();
    Token->SetValueSize(Field->PhysicalSize());
    Token->Scale = Field->PhysicalDecimals();
    return true;
}

// An absent condition is accepted. The callback is set before each Verify so that columns bind
// against this query. The boolean check comes last because the type of the whole condition depends
// on the types its columns receive while binding.
void CheckCondition(TDataQuery& Query, TExpToken* Condition, bool AllowNull) {
    if (!Condition) return;
    TExpressionVerifier& V = Query.Verifier();
    V.SetColumnCallback(&Query.SelfContext(), &BindQueryColumn);
    V.Verify(Condition, false, AllowNull);
    V.CheckOperandType(Condition, TypeSetOf(TTypeSetId::Boolean), AllowNull);
}

}  // namespace

bool BindSourceColumn(TExpContext* Data, const std::uint8_t*, TExpToken* Token) {
    const TDataQuery* Query = AsSqlQuery(*Data);
    return Query && BindIn(*Query, Token);
}

namespace {

// The token that stands for an IN sub-query's single column, verified with
// the query around it: a live sub-query's column binds among its own
// tables, a canned one's is its first result column.
bool BindInSubQuery(const TDataQuery& Sub, TExpToken* Token) {
    if (Sub.ResultFields.empty()) return false;
    const TResultField& First = *Sub.ResultFields.front();
    if (Sub.LiveResult) {
        // The token takes the name of the sub-query's first result column before binding, because
        // BindIn looks it up by the names the token carries.
        Token->SetColumnName(First.ColumnName);
        Token->SetTableName(First.TableName);
        return BindIn(Sub, Token);
    }
    Token->SetTableName(First.TableName);
    Token->SetColumnName(First.ResultName);
    // A canned result has no source table to read from, so the pointer is cleared and FieldNo
    // holds a result number instead of a stored field's number. SourceColumnValue would give NULL
    // for such a token.
    Token->SourceTable = nullptr;
    Token->FieldNo = static_cast<std::int16_t>(First.ResultNumber);
    Token->DataType = First.SourceType;
    Token->SubType = First.SourceSubType;
    Token->SetValueSize(First.SourceSize);
    Token->Scale = First.SourceScale;
    return true;
}

}  // namespace

bool BindQueryColumn(TExpContext* Data, const std::uint8_t*, TExpToken* Token) {
    const TDataQuery* Verified = AsSqlQuery(*Data);
    const TDataQuery* Owner = AsSqlQuery(Token->Query);
    // A token that belongs to a different query, nested as a sub-query, stands for that
    // sub-query's column. Everything else, including a token without an owning query, binds in the
    // query being verified.
    if (Owner && Owner != Verified && Owner->NestingKind == NestingKind::SubQuery)
        return BindInSubQuery(*Owner, Token);
    // Only the query's own tables: a sub-query is verified, and runs, before
    // any row of the query around it exists, so a column of that query
    // could only be read from no row.
    return Verified && BindIn(*Verified, Token);
}

// The row comes from the bound table's own RecordBuffer; the first two arguments are not used. A
// missing table, cursor, buffer or field gives NULL and still returns true, so an unbound column
// does not stop the evaluation.
bool SourceColumnValue(TExpContext*, const std::uint8_t*, TExpToken* Token) {
    const auto* Table = dynamic_cast<const TSourceTable*>(Token->SourceTable);
    const TFieldDescriptor* Field =
        Table && Table->Cursor() && Table->RecordBuffer ? Table->Cursor()->GetPhysicalFieldDesc(Token->FieldNo) : nullptr;
    if (!Field) {
        Token->IsNull = true;
        return true;
    }
    Table->Cursor()->ReadColumnValue(*Field, *Table->RecordBuffer, *Token);
    return true;
}

// The token already points to its table, so a column of an outer query is read in the same way,
// whichever query is being evaluated.
bool OuterColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    return SourceColumnValue(Data, RecordBuffer, Token);
}

void TDataQuery::VerifyWhere(bool AllowNull) { CheckCondition(*this, WhereTree.get(), AllowNull); }

void TDataQuery::VerifyScanCondition(bool AllowNull) { CheckCondition(*this, ScanTree.get(), AllowNull); }

// The table argument is not used: an ON condition may name any source table of the query, not just
// the two being joined.
void TDataQuery::VerifyJoinCondition(TSourceTable*, TExpToken* Condition, bool AllowNull) {
    CheckCondition(*this, Condition, AllowNull);
}

}  // namespace rezezo::sql
