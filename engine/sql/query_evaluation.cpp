// The statement's trees evaluated for the rows at hand: conditions over the
// current source rows, HAVING over a result row, and values of the select
// list, of constants and of a sub-query's result row.
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/column_binding.h"
#include "engine/sql/data_query.h"

namespace rezezo::sql {

namespace {

// The null test comes first, so an unknown result counts as false and its value is never read. A
// row whose condition compares with NULL is therefore left out.
bool IsTrue(const TExpToken& Token) { return !Token.IsNull && ReadSmallIntValue(Token) != 0; }

}  // namespace

// A query without this tree accepts the row. Otherwise evaluation leaves its result in the root
// token, which is why the tree itself is tested afterwards.
bool TDataQuery::EvaluateScanCondition() {
    if (!ScanTree) return true;
    EvaluateRowValue(ScanTree.get());
    return IsTrue(*ScanTree);
}

bool TDataQuery::EvaluateDeferredCondition() {
    if (!DeferredTree) return true;
    EvaluateRowValue(DeferredTree.get());
    return IsTrue(*DeferredTree);
}

// Columns are read from the finished result row through ResultColumnValue, not from the source
// cursors as in the two conditions above.
bool TDataQuery::EvaluateHavingExpression(const TRecord& ResultRow) {
    if (!HavingTree) return true;
    EvaluateExpression(HavingTree.get(), ResultRowBuffer(ResultRow), &SelfContext(), &ResultColumnValue,
                       static_cast<std::uint32_t>(LocaleID));
    return IsTrue(*HavingTree);
}

// Neither a row nor a column callback is given, so this suits only expressions that need no column
// value.
void TDataQuery::EvaluateValue(TExpToken* Expression) {
    EvaluateExpression(Expression, nullptr, &SelfContext(), nullptr, static_cast<std::uint32_t>(LocaleID));
}

// The context passed is the sub-query's: ResultColumnValue takes the cursor from it, and this
// query's own cursor would not match SubQueryRow.
void TDataQuery::EvaluateSourceValue(TDataQuery& SubQuery, const TRecord& SubQueryRow, TExpToken* Expression) {
    EvaluateExpression(Expression, ResultRowBuffer(SubQueryRow), &SubQuery.SelfContext(), &ResultColumnValue,
                       static_cast<std::uint32_t>(LocaleID));
}

void TDataQuery::EvaluateRowValue(TExpToken* Expression) {
    EvaluateExpression(Expression, nullptr, &SelfContext(), &SourceColumnValue, static_cast<std::uint32_t>(LocaleID));
}

// Returns true in either case. With no query, open result cursor, row or matching field, the token
// becomes NULL and no error is raised.
bool ResultColumnValue(TExpContext* Data, const std::uint8_t* RecordBuffer, TExpToken* Token) {
    const TDataQuery* Query = AsSqlQuery(*Data);
    TDataCursor* Cursor = Query ? Query->ResultCursor : nullptr;
    const TFieldDescriptor* Field =
        Cursor && RecordBuffer && Cursor->IsOpen() ? Cursor->GetPhysicalFieldDesc(Token->FieldNo) : nullptr;
    if (!Field) {
        Token->IsNull = true;
        return true;
    }
    Cursor->ReadColumnValue(*Field, *reinterpret_cast<const TRecord*>(RecordBuffer), *Token);
    return true;
}

}  // namespace rezezo::sql
