// The WHERE conditions that name one table become filters on that table's
// cursor before any join, or are kept back and tested on each candidate
// row; every decision is written to the plan.
#include <string>

#include "engine/core/text/string_library.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/condition_preparation.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_text.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/verify/table_references.h"

namespace rezezo::sql {

namespace {

std::string TableWords(const TSourceTable& Table) {
    return Table.TableName() + " table (" + Table.CorrelationName + ")";
}

// A comparison, NOT, AND or OR: a node a cursor filter can test as it is.
bool IsComparisonOrLogic(const TExpToken& Node) {
    if (Node.Kind == TokenKind::CompareOperator || Node.Kind == TokenKind::ExtendedBinaryOperator) return true;
    if (Node.Kind != TokenKind::UnaryOperator && Node.Kind != TokenKind::BinaryOperator) return false;
    return Node.Code >= ExpOperatorCode::Equal && Node.Code <= ExpOperatorCode::Or;
}

// Node, standing as a condition of its own, as "Node = TRUE".
void WrapAsTrueComparison(TExpToken*& Node) {
    TExpTreePtr True = MakeTrueConstant();
    TExpTreePtr Compare(new TExpToken);
    Compare->Text = "=";
    Compare->Kind = TokenKind::BinaryOperator;
    Compare->Code = ExpOperatorCode::Equal;
    Compare->DataType = TypeBoolean;
    Compare->DeclareValueSize(2);
    for (TExpToken* Made : {Compare.get(), True.get()}) {
        Made->Query = Node->Query;
        Made->Line = Node->Line;
        Made->Column = Node->Column;
    }
    Compare->Parent = Node->Parent;
    Node->Parent = Compare.get();
    True->Parent = Compare.get();
    Compare->Left = Node;
    Compare->Right = True.release();
    Node = Compare.release();
}

// Whether WrapLoneOperands would wrap anything in Node.
bool HasLoneOperand(const TExpToken& Node) {
    if (!IsComparisonOrLogic(Node)) return true;
    if (Node.Code < ExpOperatorCode::Not || Node.Code > ExpOperatorCode::Or) return false;
    for (const TExpToken* Operand : {Node.Left, Node.Right})
        if (Operand && HasLoneOperand(*Operand)) return true;
    return false;
}

void WrapLoneOperands(TExpToken*& Node) {
    if (!IsComparisonOrLogic(*Node)) {
        WrapAsTrueComparison(Node);
        return;
    }
    if (Node->Code < ExpOperatorCode::Not || Node->Code > ExpOperatorCode::Or) return;
    for (TExpToken** Operand : {&Node->Left, &Node->Right})
        if (*Operand) WrapLoneOperands(*Operand);
}

// A copy of Condition whose lone columns, constants and function calls
// (the whole condition, or an operand of NOT, AND or OR) are compared with
// TRUE: a filter selects by comparisons, and a NULL then selects nothing.
TExpTreePtr WithLoneOperandsWrapped(const TExpToken* Condition) {
    TExpTreePtr Copy = CopyExpressionTree(Condition);
    TExpToken* Root = Copy.release();
    try {
        WrapLoneOperands(Root);
    } catch (...) {
        // Each wrap links its nodes only once both are made: the tree is
        // whole.
        Copy.reset(Root);
        throw;
    }
    return TExpTreePtr(Root);
}

}  // namespace

void TDataQuery::AddWherePlanHeader() {
    if (!GetGeneratePlan()) return;
    AddPlanLine(*this, "WHERE Clause Execution");
    AddPlanLine(*this, "----------------------");
    AddPlanLine(*this, "");
    if (ContainsTextSearch(WhereTree.get())) {
        AddPlanLine(*this,
                    "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
                    "I/O costs");
        AddPlanLine(*this, "");
    }
    if (ContainsNotOperator(WhereTree.get())) {
        AddPlanLine(*this,
                    "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
                    "the need for an additional record scan to remove deleted records");
        AddPlanLine(*this, "");
    }
}

void TDataQuery::ResetFilters() {
    WhereCostCounted = false;
    WhereCostTotal = 0;
    for (const auto& Table : SourceTables)
        for (const auto& Join : Table->Joins) {
            Join->DropFilter();
            Join->ConditionShown = false;
        }
    for (const auto& Table : SourceTables) {
        TDataCursor* Cursor = Table->Cursor();
        if (Cursor && Cursor->GetFilterCount() != 0 && !KeptWhere.Hold(*this, *Cursor)) Cursor->DropFilter(nullptr);
        Table->AtEnd = 0;
    }
    SubQueryFilter = nullptr;
    DeferredTree.reset();
    DeferredPresent = false;
}

void TDataQuery::ApplyWhereClause(int Pass) {
    if (!WhereTree) return;
    ApplyWhereConditions(Pass, WhereTree.get());
    // Pass 0 comes last.
    if (Pass == 0) KeptWhere.Settle(*this);
}

void TDataQuery::ApplyWhereConditions(int Pass, TExpToken* Expression) {
    if (!Expression) return;
    std::string Name;
    const bool Spans = GetReferencedTables(*this, Expression, Name);
    switch (Expression->Kind) {
    case TokenKind::UnaryOperator:
        break;
    case TokenKind::BinaryOperator:
    case TokenKind::CompareOperator:
        if (Spans) {
            ApplyWhereConditions(Pass, Expression->Left);
            ApplyWhereConditions(Pass, Expression->Right);
            return;
        }
        break;
    case TokenKind::ExtendedBinaryOperator:
        if (Spans) RaiseError("Internal error: table filter error");
        break;
    default:
        break;
    }
    TSourceTable* Table = FindSourceTable(Name);
    if (!Table)
        RaiseError("Internal error: table correlation name " + Name +
                   " referenced in WHERE clause is not defined in the FROM clause");
    const bool Applicable = Expression->Kind == TokenKind::UnaryOperator ||
                            Expression->Kind == TokenKind::BinaryOperator ||
                            Expression->Kind == TokenKind::CompareOperator ||
                            Expression->Kind == TokenKind::ExtendedBinaryOperator;
    if (Applicable) {
        OptimizeWhereClause(Pass, Expression, Table);
        return;
    }
    // A live result and the single aggregate read their rows through the
    // cursor's filters alone: nothing would test a deferred condition.
    if (LiveResult || AggregateShortcut) {
        OptimizeWhereClause(Pass, Expression, Table);
        return;
    }
    // A lone column, constant or function call is no comparison a filter
    // could use; dropping it would select rows it rejects.
    if (Pass != 0) return;
    AddDeferredCondition(CopyExpressionTree(Expression));
    if (GetGeneratePlan()) {
        AddPlanLine(*this, "The expression:");
        AddPlanLine(*this, "");
        AddPlanLine(*this, ExpressionToText(Expression));
        AddPlanLine(*this, "");
        AddPlanLine(*this, "is UN-OPTIMIZED and will be applied to each candidate row in the " + TableWords(*Table) +
                               " as the result set is generated");
        AddPlanLine(*this, "");
    }
}

void TDataQuery::OptimizeWhereClause(int Pass, const TExpToken* Condition, TSourceTable* Table) {
    const auto Locale = static_cast<std::uint32_t>(LocaleID);
    const bool FiltersOnly = LiveResult || AggregateShortcut;
    // The preparation copies the condition anyway: a wrapped copy is made
    // only where a lone operand needs it.
    const TExpTreePtr Wrapped =
        FiltersOnly && HasLoneOperand(*Condition) ? WithLoneOperandsWrapped(Condition) : TExpTreePtr();
    const TExpToken* Tested = Wrapped ? Wrapped.get() : Condition;
    // In SQL a "*" in a constant is a character, never a partial match.
    const auto Prepare = [&] {
        return PrepareConditionTree(Tested, &SelfContext(), &SourceColumnValue, Locale, false, true);
    };
    TDataCursor& Cursor = *Table->Cursor();
    const auto Expression = [&] {
        AddPlanLine(*this, "The expression:");
        AddPlanLine(*this, "");
        AddPlanLine(*this, ExpressionToText(Condition));
        AddPlanLine(*this, "");
    };
    const auto Defer = [&](TExpTreePtr Prepared, bool OuterTarget) {
        AddDeferredCondition(std::move(Prepared));
        if (!GetGeneratePlan()) return;
        Expression();
        if (OuterTarget)
            AddPlanLine(*this,
                        "will be applied to each candidate row in the result set as the result set is generated due "
                        "to the " +
                            TableWords(*Table) + " being the target of an OUTER join");
        else
            AddPlanLine(*this, "is UN-OPTIMIZED and will be applied to each candidate row in the " +
                                   TableWords(*Table) + " as the result set is generated");
        AddPlanLine(*this, "");
    };
    const auto AddFilter = [&](TExpTreePtr Prepared) {
        // A filter's set may take any number of reads: no refresh lock is
        // kept through it.
        RefreshHold.End();
        if (TFilter* Kept = KeptWhere.Reuse(Cursor, Prepared)) return Kept;
        TFilter* Filter = Cursor.AddFilter(nullptr, nullptr, Prepared.get(), true, nullptr, false, true, false, true);
        Prepared.release();
        KeptWhere.Added(Filter);
        return Filter;
    };
    // Switches the filter on, its cost counted and its plan sentence written.
    const auto Activate = [&](TFilter* Filter) {
        const TExpToken& Root = *Filter->Tree;
        WhereCostCounted = true;
        WhereCostTotal += Root.EstimatedCost;
        if (GetGeneratePlan()) {
            Expression();
            AddPlanLine(*this, std::string(Filter->Reordered ? "has been rewritten and is " : "is ") +
                                   OptimizationLevelToStr(Root.OptimizeLevel) + ", covers " +
                                   std::to_string(Root.EstimatedCount) + " rows or index keys, costs " +
                                   std::to_string(Root.EstimatedCost) + " bytes, and will be applied to the " +
                                   TableWords(*Table) + " before any joins");
            AddPlanLine(*this, "");
        }
        Cursor.ActivateFilter(Filter);
    };
    const auto UnderOuterJoin = [&] { return MultiTable && IsUnderJoinKind(JoinKind::LeftOuter, Table); };

    TExpTreePtr Prepared = Prepare();
    if (!Prepared) return;
    if (FiltersOnly) {
        // Every condition becomes a filter once: a live result runs pass 0
        // alone, the single aggregate both, filtered in pass 1.
        if ((LiveResult && Pass == 0) || (!LiveResult && Pass == 1)) Activate(AddFilter(std::move(Prepared)));
        return;
    }
    const std::uint8_t Level = Cursor.OptimizeFilter(Prepared.get(), false);
    if (Level != 0) {
        if (Pass == 0) return;
        if (UnderOuterJoin())
            Defer(std::move(Prepared), true);
        else
            Activate(AddFilter(std::move(Prepared)));
        return;
    }
    if (Pass != 0) return;
    if (!MultiTable) {
        Defer(std::move(Prepared), false);
        return;
    }
    if (UnderOuterJoin()) {
        Defer(std::move(Prepared), true);
        return;
    }
    TFilter* Filter = AddFilter(std::move(Prepared));
    if (WhereCostCounted && Filter->Tree->EstimatedCost > WhereCostTotal) {
        Cursor.DropFilter(Filter);
        Defer(Prepare(), false);
        return;
    }
    Activate(Filter);
}

}  // namespace rezezo::sql
