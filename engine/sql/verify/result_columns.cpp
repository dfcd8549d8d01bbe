// The result columns as ORDER BY, GROUP BY, DISTINCT and HAVING see them:
// lookups by name and by expression, the checks of the items, and the two
// column bindings of HAVING.
#include <string>

#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"

namespace rezezo::sql {

namespace {

constexpr std::size_t MaxItems = 1024;

// ORDER BY and GROUP BY items alike: each names a result column by number
// or by name, and that column is no BLOB.
template <typename TItem>
void VerifyItems(TDataQuery& Query, std::vector<std::unique_ptr<TItem>>& Items, const std::string& Clause) {
    TExpressionVerifier& V = Query.Verifier();
    if (Items.size() > MaxItems)
        V.RaiseError(Items[MaxItems]->Token.get(),
                     "Maximum number of " + Clause + " columns (" + std::to_string(MaxItems) + ") exceeded");
    for (const auto& Item : Items) {
        TExpToken* At = Item->Token.get();
        const TResultField* Column = nullptr;
        if (Item->ColumnNumber != 0) {
            if (Item->ColumnNumber > Query.ResultFields.size())
                V.RaiseError(At, "Expected column number but instead found " + Item->Text);
            Column = Query.ResultFields[Item->ColumnNumber - 1u].get();
            if (Column->SourceType == TypeBLOB) V.RaiseError(At, "Invalid " + Clause + " BLOB column number");
            continue;
        }
        int Number = 0;
        Column = Query.FindResultColumn(false, Item->ColumnName, Number, Item->TableName);
        if (!Column) V.RaiseError(At, "Expected column name but instead found " + Item->Text);
        Item->ColumnNumber = static_cast<std::uint16_t>(Number);
        if (Column->SourceType == TypeBLOB) V.RaiseError(At, "Invalid " + Clause + " BLOB column name");
    }
}

void CheckHaving(TDataQuery& Query, TColumnCallback Callback) {
    if (!Query.HavingTree) return;
    TExpressionVerifier& V = Query.Verifier();
    V.SetColumnCallback(&Query.SelfContext(), Callback);
    V.Verify(Query.HavingTree.get(), false, true);
    // A HAVING condition must have its type by now.
    V.CheckOperandType(Query.HavingTree.get(), TypeSetOf(TTypeSetId::Boolean), false);
}

}  // namespace

TResultField* TDataQuery::FindResultColumn(bool IncludeAggregates, std::string_view Name, int& Number,
                                           std::string_view TableName) const {
    for (const auto& Field : ResultFields) {
        const bool ByColumn = IncludeAggregates || Field->AggregateKind == AggregateKind::None;
        const bool Found =
            TableName.empty()
                ? (ByColumn && CompareNames(Field->ColumnName, Name) == 0) || CompareNames(Field->ResultName, Name) == 0
                : ByColumn && CompareNames(Field->TableName, TableName) == 0 && CompareNames(Field->ColumnName, Name) == 0;
        if (Found) {
            Number = Field->ResultNumber;
            return Field.get();
        }
    }
    return nullptr;
}

TResultField* TDataQuery::FindResultColumnByExpression(const TExpToken* Tree) const {
    for (const auto& Field : ResultFields)
        if (Field->Expression && ExpressionTreesEqual(Field->Expression.get(), Tree)) return Field.get();
    return nullptr;
}

void TDataQuery::VerifyOrderBy() { VerifyItems(*this, OrderByFields, "ORDER BY"); }

void TDataQuery::VerifyGroupBy() { VerifyItems(*this, GroupByFields, "GROUP BY"); }

void TDataQuery::VerifyDistinct() {
    for (const auto& Field : ResultFields)
        if (Field->SourceType == TypeBLOB) Verifier().RaiseError(Field->Expression.get(), "Invalid DISTINCT BLOB column");
}

bool TDataQuery::IsAggregateOnly() const {
    // Read from what the select list's binding found: by now each aggregate
    // call inside an expression reads its hidden column, a column reference
    // that a walk of the tree could not tell from a source column.
    return HasAggregateColumn && !HasNonAggregateColumn;
}

void TDataQuery::VerifyHavingCondition(bool ByResult) {
    CheckHaving(*this, ByResult ? &BindResultColumn : &BindAggregateArgumentColumn);
}

bool BindAggregateArgumentColumn(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    // A column anywhere inside the call, SUM(a + 1) too: bound as the select
    // list's copy of the call is, so that the two trees compare equal.
    for (const TExpToken* Above = Token->Parent; Above; Above = Above->Parent)
        if (IsAggregateCall(Above)) return BindSourceColumn(Data, RecordBuffer, Token);
    return true;
}

bool BindResultColumn(TExpContext* Data, const std::uint8_t*, TExpToken* Token) {
    const TDataQuery* Query = AsSqlQuery(*Data);
    int Number = 0;
    const TResultField* Column =
        Query ? Query->FindResultColumn(true, Token->ColumnName(), Number, Token->TableName()) : nullptr;
    if (!Column) return false;
    Token->SetTableName(Column->TableName);
    Token->FieldNo = static_cast<std::int16_t>(Number);
    Token->SourceTable = nullptr;
    Token->DataType = Column->ResultType;
    Token->SubType = Column->ResultSubType;
    Token->DeclareValueSize(Column->ResultSize);
    Token->Scale = Column->ResultScale;
    return true;
}

}  // namespace rezezo::sql
