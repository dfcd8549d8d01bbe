// Join execution: each join's condition becomes a filter on its target's
// cursor in which every value read from another table is a constant that
// remembers where it came from, so that the filter is brought up to date
// for each row of the joining tables instead of being built anew.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/text/string_library.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/condition_preparation.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_text.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/join_shape.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/verify/table_references.h"

namespace rezezo::sql {

namespace {

namespace Code = ExpOperatorCode;

// Which tables a part of a condition reads: the join's target, others.
struct TTablesRead {
    // Both flags stay false for a part made of constants alone, and both are true for a part that
    // mixes the target with another table, which the filter builder refuses.
    bool Target = false;
    bool Other = false;
};

// Walks the operands and the arguments and sets a flag for each column met. Flags are set and not
// cleared here, so one Read gathers the result of the whole subtree. A column that binds to
// anything but Target counts as Other, a null binding included.
void CollectTablesRead(const TDataQuery& Query, TExpToken* Node, const TSourceTable* Target, TTablesRead& Read) {
    if (!Node) return;
    if (Node->Kind == TokenKind::ColumnName) {
        const TSourceTable* Table = BindColumnTable(Query, Node);
        (Table == Target ? Read.Target : Read.Other) = true;
        return;
    }
    CollectTablesRead(Query, Node->Left, Target, Read);
    CollectTablesRead(Query, Node->Right, Target, Read);
    for (TExpToken* Argument : Node->Arguments) CollectTablesRead(Query, Argument, Target, Read);
}

TTablesRead TablesRead(const TDataQuery& Query, TExpToken* Node, const TSourceTable* Target) {
    TTablesRead Read;
    CollectTablesRead(Query, Node, Target, Read);
    return Read;
}

// Every value of type From keeps its meaning as a value of type To: only
// then may a value from another row be folded into the compared column's
// type. Any narrower pair would round, cut or clamp the value and select
// other rows than the condition does.
bool ConvertsExactly(std::uint8_t From, std::uint8_t To) {
    // The relation runs one way: TypeInteger to TypeFloat passes, but TypeFloat to TypeInteger
    // falls to the default and fails. A type without a case of its own converts exactly to itself
    // alone.
    if (From == To) return true;
    switch (From) {
    case TypeSmallInt:
    case TypeWord:
        return To == TypeInteger || To == TypeLargeInt || To == TypeFloat;
    case TypeInteger:
        return To == TypeLargeInt || To == TypeFloat;
    case TypeDate:
        return To == TypeTimestamp;
    default:
        return false;
    }
}

// Both sides must carry the same function code: UPPER(a) against UPPER(b) qualifies, UPPER(a)
// against LOWER(b) does not.
bool SameUpperLowerOfColumns(const TExpToken* A, const TExpToken* B) {
    return TExpressionVerifier::IsUpperLowerOfColumn(A) && TExpressionVerifier::IsUpperLowerOfColumn(B) &&
           A->Code == B->Code;
}

// Token's own fields without operands or arguments.
TExpTreePtr FilterNodeCopy(const TExpToken& Token) {
    TExpTreePtr Node(new TExpToken);
    Node->Assign(Token);
    // The copy must not point at the original's operands, or two trees would hold the same nodes.
    // The argument list keeps its length with null slots, so that a caller can fill each position
    // by its index.
    Node->Left = Node->Right = nullptr;
    Node->Arguments.assign(Token.Arguments.size(), nullptr);
    Node->Line = Token.Line;
    Node->Column = Token.Column;
    Node->FunctionDefinition = Token.FunctionDefinition;
    Node->Parent = nullptr;
    return Node;
}

// Ownership passes from the smart pointer to the raw slot in Parent's tree. A null Child, as Build
// gives for a missing operand, leaves the slot null.
void AttachFilterOperand(TExpToken& Parent, TExpToken*& Slot, TExpTreePtr Child) {
    if (Child) Child->Parent = &Parent;
    Slot = Child.release();
}

// Source's value over the current rows as a constant of Typed's type
// when every value of its own converts exactly, else of its own type;
// linked to Source for the refresh of each later row.
TExpTreePtr LinkedConstant(TDataQuery& Query, const TExpToken& Typed, TExpToken& Source) {
    // For a TypeSmallInt source compared with a TypeInteger column the constant becomes
    // TypeInteger. A TypeFloat source holding 2.5 against the same column keeps its own type,
    // because as an integer it would match other rows.
    const TExpToken& Type = ConvertsExactly(Source.DataType, Typed.DataType) ? Typed : Source;
    TExpTreePtr Constant = EvaluateAsConstant(Type, &Source, nullptr, &Query.SelfContext(), &SourceColumnValue,
                                              static_cast<std::uint32_t>(Query.LocaleID));
    // This points back into the join condition or predicate the value came from, not at a copy.
    // That tree must therefore outlive the filter, since LinkedValuesChanged evaluates the source
    // again through this pointer.
    Constant->SourceExpression = &Source;
    Constant->Text = ExpressionToText(&Source);
    Constant->Line = Source.Line;
    Constant->Column = Source.Column;
    return Constant;
}

// The filter tree of one join condition over the current rows of the
// tables before the target.
class TFilterConditionBuilder {
public:
    TFilterConditionBuilder(TDataQuery& Query, const TSourceTable* Target)
        : Query_(Query), Target_(Target), Locale_(static_cast<std::uint32_t>(Query.LocaleID)) {}

    // Copies the logical operators and descends through them until it meets a part that can be
    // settled whole: a comparison, a predicate, or a boolean that reads either the target or other
    // tables. Changes of operator and side are made in the copy, so the condition can be built
    // again, first to rate the join and later to run it.
    TExpTreePtr Build(TExpToken* Node) {
        if (!Node) return nullptr;
        // A NOT over constants alone is not split here; it reads no table and ends in Prepared
        // below.
        if (Node->Kind == TokenKind::UnaryOperator && Node->Code == Code::Not && ContainsColumnReference(Node->Left)) {
            TExpTreePtr Copy = FilterNodeCopy(*Node);
            AttachFilterOperand(*Copy, Copy->Left, Build(Node->Left));
            return Copy;
        }
        if (Node->Kind == TokenKind::BinaryOperator && (Node->Code == Code::And || Node->Code == Code::Or)) {
            TExpTreePtr Copy = FilterNodeCopy(*Node);
            AttachFilterOperand(*Copy, Copy->Left, Build(Node->Left));
            AttachFilterOperand(*Copy, Copy->Right, Build(Node->Right));
            return Copy;
        }
        if (IsComparison(Node)) return Comparison(*Node);
        if (Node->Kind == TokenKind::ExtendedBinaryOperator) return Predicate(*Node);
        // Besides boolean functions and constants, the target's side of a comparison arrives here,
        // since Comparison passes it back through Build. It reads the target alone and so goes to
        // Prepared.
        const TTablesRead Read = TablesRead(Query_, Node, Target_);
        if (Read.Target && Read.Other) Query_.RaiseError(JoinOptimizationError);
        // A boolean of the other tables' rows alone is one value per row.
        if (Read.Other) return Linked(*Node, *Node);
        return Prepared(*Node);
    }

private:
    TExpTreePtr Prepared(const TExpToken& Node) const {
        // Serves the parts that read no table but the target, so nothing in them has to be linked
        // to another table's row.
        return PrepareConditionTree(&Node, &Query_.SelfContext(), &SourceColumnValue, Locale_, false, true);
    }

    TExpTreePtr Linked(const TExpToken& Typed, TExpToken& Source) const {
        return LinkedConstant(Query_, Typed, Source);
    }

    // Sorts the comparison by what each side reads. With no other table it is prepared whole; with
    // the target on one side it becomes column against linked value; with other tables alone both
    // sides become linked values.
    TExpTreePtr Comparison(TExpToken& Node) {
        const TTablesRead Left = TablesRead(Query_, Node.Left, Target_);
        const TTablesRead Right = TablesRead(Query_, Node.Right, Target_);
        // A side that mixes the target with another table cannot be split
        // into a column and a value: the split keeps such parts out.
        if ((Left.Target && Left.Other) || (Right.Target && Right.Other)) Query_.RaiseError(JoinOptimizationError);
        if (!Left.Other && !Right.Other) return Prepared(Node);
        TExpTreePtr Copy = FilterNodeCopy(Node);
        if (Left.Target || Right.Target) {
            // The target's side goes left, the other row's value right.
            const bool TargetLeft = Left.Target;
            // With the target t on the right, o.Total > t.Limit has t.Limit as Column and o.Total
            // as Value, and the mirrored copy reads t.Limit < o.Total.
            TExpToken& Column = TargetLeft ? *Node.Left : *Node.Right;
            TExpToken& Value = TargetLeft ? *Node.Right : *Node.Left;
            // Only the copy is mirrored. Node keeps its sides and operator, which the plan text
            // and any later build read.
            if (!TargetLeft) MirrorComparisonOperator(Copy.get());
            // Both original sides are examined here because the value's side is about to become a
            // plain constant, in which the function call can no longer be seen.
            if (SameUpperLowerOfColumns(Node.Left, Node.Right)) Copy->IgnoreCase = true;
            AttachFilterOperand(*Copy, Copy->Left, Build(&Column));
            // The column is given as the wanted type, so the value takes the column's type where
            // that loses nothing.
            AttachFilterOperand(*Copy, Copy->Right, Linked(Column, Value));
            return Copy;
        }
        // Neither side reads the target: a value per row of the others.
        AttachFilterOperand(*Copy, Copy->Left, Linked(*Node.Left, *Node.Left));
        // The left side sets the type for both. If the left is TypeInteger and the right
        // TypeSmallInt, both constants are TypeInteger; the other way round each keeps its own
        // type.
        AttachFilterOperand(*Copy, Copy->Right, Linked(*Node.Left, *Node.Right));
        return Copy;
    }

    // Handles predicates that keep their operands in the argument list, with the tested value
    // first. One that reads both the target and another table raises an error; one that reads
    // other tables alone is rebuilt from linked constants.
    TExpTreePtr Predicate(TExpToken& Node) {
        const TTablesRead Read = TablesRead(Query_, &Node, Target_);
        if (!Read.Other) return Prepared(Node);
        if (Read.Target) Query_.RaiseError(JoinOptimizationError);
        TExpToken* Tested = Node.GetArgument(0);
        // Without a tested value there is nothing to type the arguments by, so the whole predicate
        // becomes one linked boolean.
        if (!Tested) return Linked(Node, Node);
        TExpTreePtr Copy = FilterNodeCopy(Node);
        AttachFilterOperand(*Copy, Copy->Arguments[0], Linked(*Tested, *Tested));
        // A null argument is skipped and its slot in the copy stays null, so the later arguments
        // keep their positions. Each takes the tested value's type where the conversion is exact.
        for (std::size_t i = 1; i < Node.Arguments.size(); ++i)
            if (TExpToken* Argument = Node.Arguments[i])
                AttachFilterOperand(*Copy, Copy->Arguments[i], Linked(*Tested, *Argument));
        return Copy;
    }

    TDataQuery& Query_;
    const TSourceTable* Target_;
    std::uint32_t Locale_;
};

// A linked constant of Tree would take another value for the current rows.
// A SELECT changes no table while it reads, so a filter whose constants all
// keep their values selects the same records as when it was last built.
// Each value is evaluated into Scratch, so that the check allocates nothing.
bool LinkedValuesChanged(TDataQuery& Query, const TExpToken* Node, TExpToken& Scratch) {
    // Searches the filter tree for linked constants, evaluates each one's source over the current
    // rows and stops at the first difference. Constants without a source are passed over, as they
    // do not depend on a row.
    if (!Node) return false;
    if (Node->Kind == TokenKind::ConstantValue && Node->SourceExpression) {
        // Scratch is overwritten for each linked constant, so its content counts only until the
        // next one is evaluated.
        EvaluateIntoConstant(Scratch, *Node, *Node->SourceExpression, nullptr, &Query.SelfContext(), &OuterColumnValue,
                             static_cast<std::uint32_t>(Query.LocaleID));
        // Sizes must agree before the bytes are compared, or memcmp could read past the shorter
        // value.
        if (Scratch.IsNull != Node->IsNull || Scratch.DataType != Node->DataType ||
            Scratch.ValueSize() != Node->ValueSize())
            return true;
        // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different. That
        // costs a needless refresh but cannot leave an outdated filter in place.
        return Scratch.ValueSize() > 0 &&
               std::memcmp(Scratch.Value(), Node->Value(), static_cast<std::size_t>(Scratch.ValueSize())) != 0;
    }
    if (LinkedValuesChanged(Query, Node->Left, Scratch) || LinkedValuesChanged(Query, Node->Right, Scratch))
        return true;
    return std::any_of(Node->Arguments.begin(), Node->Arguments.end(),
                       [&](const TExpToken* Argument) { return LinkedValuesChanged(Query, Argument, Scratch); });
}

// "is <LEVEL>" with the cost per candidate row when costs are considered.
std::string JoinLevelSentence(const TFilter& Filter, bool Costs) {
    // The text is a predicate that continues the expression printed just before it. With costs on
    // and an estimate of 4096 it ends in "and is estimated to cost 4096 bytes per candidate row".
    const TExpToken& Root = *Filter.Tree;
    std::string Text = std::string(Filter.Reordered ? "has been rewritten and is " : "is ") +
                       OptimizationLevelToStr(Root.OptimizeLevel);
    if (Costs) Text += " and is estimated to cost " + std::to_string(Root.EstimatedCost) + " bytes per candidate row";
    return Text;
}

// Leaves the sentence open: the caller adds the verdict, such as "is UN-OPTIMIZED", as the next
// plan line.
void AddExpressionLines(TDataQuery& Query, const TExpToken* Expression) {
    AddPlanLine(Query, "The expression:");
    AddPlanLine(Query, "");
    AddPlanLine(Query, ExpressionToText(Expression));
    AddPlanLine(Query, "");
}

}  // namespace

// ---- TJoin ----

TExpTreePtr TJoin::BuildFilterCondition(TExpToken* Expression) {
    // Each call returns a new tree owned by the caller. Its linked constants hold the values of
    // the rows that are current at the time of the call.
    return TFilterConditionBuilder(*Source->Query, Target).Build(Expression);
}

// Restricts the target's cursor to the records that match the current rows of the joining tables,
// so those must be positioned first. The first call builds, describes and activates the filter;
// later calls refresh it or leave it alone. A join without a condition sets no filter.
void TJoin::ApplyFilter() {
    if (!Condition) return;
    TDataQuery& Query = *Source->Query;
    TDataCursor& Cursor = *Target->Cursor();
    if (Filter) {
        if (!LinkedScratch) LinkedScratch.reset(new TExpToken);
        // If a SELECT meets the joining values 7, 7 and 9, the first row builds the filter, the
        // second leaves it as it is and the third reapplies it, so JoinFilterBuilds grows by 2.
        // Other statements may change the records they read, so for them equal values do not prove
        // that the same records still match, and the filter is reapplied every time.
        if (Query.StatementKind == StatementKind::Select && !LinkedValuesChanged(Query, Filter->Tree, *LinkedScratch))
            return;
        ++Query.JoinFilterBuilds;
        Cursor.ReapplyFilter(Filter, nullptr, static_cast<std::uint32_t>(Query.LocaleID), &OuterColumnValue,
                             &Query.SelfContext());
        return;
    }
    ++Query.JoinFilterBuilds;
    TExpTreePtr Tree = BuildFilterCondition(Condition.get());
    // Tree stays the owner during the call and gives the nodes up only once AddFilter has
    // returned, so an exception thrown from it does not leak them.
    TFilter* Added = Cursor.AddFilter(nullptr, nullptr, Tree.get(), true, nullptr, true, Query.JoinOptimizeCosts,
                                      false, true);
    // The cursor owns the tree from here on.
    Tree.release();
    Filter = Added;
    // Reached only when the filter is first built, so the plan describes the condition once and
    // not for every joining row.
    if (Query.GetGeneratePlan()) {
        if (ContainsTextSearch(Condition.get())) {
            AddPlanLine(Query,
                        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
                        "I/O costs");
            AddPlanLine(Query, "");
        }
        if (ContainsNotOperator(Condition.get())) {
            AddPlanLine(Query,
                        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
                        "the need for an additional record scan to remove deleted records");
            AddPlanLine(Query, "");
        }
        AddExpressionLines(Query, Condition.get());
        AddPlanLine(Query, JoinLevelSentence(*Filter, Query.JoinOptimizeCosts));
        AddPlanLine(Query, "");
    }
    Cursor.ActivateFilter(Filter);
}

// ConditionShown limits the description to one per join, however many rows are joined. It is set
// even when no plan is being generated.
void TJoin::AddTargetConditionPlan() {
    if (!Target->RowCondition || ConditionShown) return;
    TDataQuery& Query = *Source->Query;
    if (Query.GetGeneratePlan()) {
        AddExpressionLines(Query, Target->RowCondition.get());
        AddPlanLine(Query, "is UN-OPTIMIZED");
        AddPlanLine(Query, "");
    }
    ConditionShown = true;
}

// The member is cleared before the cursor drops the filter, so the join holds no pointer to a
// dropped filter. The next ApplyFilter then builds from the condition again. If the target has no
// cursor, only the pointer is forgotten.
void TJoin::DropFilter() {
    TFilter* Dropped = Filter;
    Filter = nullptr;
    if (Dropped && Target->Cursor()) Target->Cursor()->DropFilter(Dropped);
}

// ---- TDataQuery ----

std::uint8_t TDataQuery::GetJoinOptimizeLevel() {
    // The starting level is also the answer when no join has a condition. Each join's own level is
    // combined into it and stored in the join as well.
    std::uint8_t Level = 2;
    for (const auto& Table : SourceTables)
        for (const auto& Join : Table->Joins) {
            if (!Join->Condition) continue;
            // This tree serves the rating alone. It is freed at the end of each turn of the loop
            // and is not added to the cursor as a filter.
            TExpTreePtr Tree = Join->BuildFilterCondition(Join->Condition.get());
            Join->OptimizeLevel = Join->Target->Cursor()->OptimizeFilter(Tree.get(), false);
            Level = TDataCursor::AndOptimizeLevel(Level, Join->OptimizeLevel);
        }
    return Level;
}

// Joins of every kind count, including those without a condition.
bool TDataQuery::HasJoins() const {
    for (const auto& Table : SourceTables)
        if (!Table->Joins.empty()) return true;
    return false;
}

// Rates the joins in their present order, then tries other driving tables until one is accepted or
// the passes run out. The reordering happens with or without a plan; GetGeneratePlan decides only
// whether the steps are described.
void TDataQuery::OptimizeJoinOrder() {
    const bool Plan = GetGeneratePlan();
    // The joins are read when the lambda is called, so the same lambda prints the order before the
    // attempts and the one accepted after them.
    const auto Describe = [&] {
        AddPlanLine(*this, "");
        AddPlanLine(*this, DescribeJoins());
        AddPlanLine(*this, "");
    };
    if (Plan) {
        AddPlanLine(*this, "Join Ordering");
        AddPlanLine(*this, "-------------");
        Describe();
        if (!NoJoinOptimize) {
            AddPlanLine(*this, "Optimizer will attempt to re-order the joins to a more optimal order");
            AddPlanLine(*this,
                        "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave "
                        "the joins in their declared order");
            AddPlanLine(*this, "");
        }
    }
    // This is the level that every attempt is measured against, so it has to be taken before
    // TrySmallerDriver is first called.
    const std::uint8_t Before = GetJoinOptimizeLevel();
    TriedDrivers.clear();
    bool Attempted = false;
    bool Accepted = false;
    // The number of source tables bounds the attempts: with three tables there are at most three
    // passes, and the first accepted order ends the loop.
    for (std::size_t Pass = 0; Pass < SourceTables.size() && !Accepted; ++Pass) {
        if (!HasSmallerDriver()) continue;
        Attempted = true;
        Accepted = TrySmallerDriver(Before);
    }
    if (!Plan) return;
    if (Accepted) {
        AddPlanLine(*this, "Optimized Join Ordering");
        AddPlanLine(*this, "-----------------------");
        Describe();
        return;
    }
    // NOJOINOPTIMIZE is given as the reason only if no attempt was made. If attempts were made and
    // none was accepted, the joins are reported as already optimal.
    if (!Attempted && NoJoinOptimize)
        AddPlanLine(*this,
                    "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                    "clause");
    else
        AddPlanLine(*this, "The joins are already in optimal order and cannot be optimized any further");
    AddPlanLine(*this, "");
}

// Runs the steps before the rows are read in a fixed order: the WHERE clause with 1, the check of
// the join tree, the ordering of the joins, then the WHERE clause with 0. The plan sections at the
// end describe the outcome and change no joins.
void TDataQuery::PrepareCandidateRows() {
    if (WhereTree) {
        AddWherePlanHeader();
        ApplyWhereClause(1);
    }
    const bool Joined = HasJoins();
    // Navigation would read a table out of the tree never, or twice.
    if (Joined && !JoinTreeSound(*this)) RaiseError(JoinOptimizationError);
    // With OrderByIndexFound set the joins keep their order. Otherwise the tree has passed the
    // soundness check before any reordering starts from it.
    if (Joined && !OrderByIndexFound) OptimizeJoinOrder();
    if (WhereTree) ApplyWhereClause(0);
    if (!GetGeneratePlan()) return;
    if (ScanTree) {
        AddPlanLine(*this, "Scan Expression Execution");
        AddPlanLine(*this, "-------------------------");
        AddPlanLine(*this, "");
        AddExpressionLines(*this, ScanTree.get());
        AddPlanLine(*this,
                    "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
                    "generated");
        AddPlanLine(*this, "");
    }
    if (Joined) {
        AddPlanLine(*this, "Join Execution");
        AddPlanLine(*this, "--------------");
        AddPlanLine(*this, "");
        if (JoinOptimizeCosts) {
            AddPlanLine(*this, "Costs ARE being taken into account when executing this join");
            AddPlanLine(*this,
                        "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                        "stop considering costs when optimizing this join");
        } else {
            AddPlanLine(*this, "Costs ARE NOT being taken into account when executing this join");
            AddPlanLine(*this,
                        "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                        "consider costs when optimizing this join");
        }
        AddPlanLine(*this, "");
    }
}

// ---- IN sub-queries ----

TExpTreePtr TDataQuery::ResultColumnToken(int Number) const {
    // Columns are numbered from 1 here: BuildSubQueryCondition asks for 1 to get the first. A
    // missing result cursor and a missing column end in the same error.
    const TFieldDescriptor* Field = ResultCursor ? ResultCursor->GetPhysicalFieldDesc(Number) : nullptr;
    if (!Field) RaiseError("Internal error: the sub-query's result has no column " + std::to_string(Number));
    TExpTreePtr Token(new TExpToken);
    Token->Kind = TokenKind::ColumnName;
    Token->SetColumnName(Field->FieldName());
    Token->FieldNo = Field->FieldNo();
    Token->DataType = Field->EngineDataType();
    Token->SubType = Field->EngineDataSubType();
    Token->Scale = Field->PhysicalDecimals();
    Token->SetValueSize(Field->PhysicalSize());
    return Token;
}

// Turns an IN test into an equality on the sub-query's result. For o.CustNo IN (SELECT ID FROM
// Customers) the left side is the ID column and the right side a linked constant with the CustNo
// of the current row of o.
TExpTreePtr TDataQuery::BuildSubQueryCondition(TExpToken* Predicate) {
    TExpToken* Tested = Predicate ? Predicate->GetArgument(0) : nullptr;
    if (!Tested || ResultFields.empty() || !ResultFields.front()->Expression)
        RaiseError("Internal error: sub-query predicate without a tested value or column");
    TExpToken& Column = *ResultFields.front()->Expression;
    TExpTreePtr Compare(new TExpToken);
    Compare->Kind = TokenKind::BinaryOperator;
    Compare->Code = Code::Equal;
    Compare->DataType = TypeBoolean;
    Compare->Line = Predicate->Line;
    Compare->Column = Predicate->Column;
    // Decided from the selected expression itself, because the token made by ResultColumnToken
    // names a column of the result and no longer shows the function.
    if (SameUpperLowerOfColumns(&Column, Tested)) Compare->IgnoreCase = true;
    // A live result is compared through a copy of the selected expression; otherwise the left side
    // is the first physical column of the result cursor.
    AttachFilterOperand(*Compare, Compare->Left, LiveResult ? CopyExpressionTree(&Column) : ResultColumnToken(1));
    // The tested value belongs to the query around this one; its columns
    // are read from that query's current rows.
    TDataQuery* Outer = AsSqlQuery(Tested->Query);
    AttachFilterOperand(*Compare, Compare->Right, LinkedConstant(Outer ? *Outer : *this, Column, *Tested));
    return Compare;
}

// Narrows the sub-query's result to the records equal to the tested value of the current outer
// row. The first call builds the filter and keeps it in the sub-query; each later call brings it
// up to date for the next row.
void TDataQuery::ExecuteSubQuery(rezezo::TDataQuery* Query, TExpToken* Predicate) {
    TDataQuery* Sub = AsSqlQuery(Query);
    if (!Sub || !Sub->ResultCursor) RaiseError("Internal error: the sub-query has no result");
    TDataCursor& Cursor = *Sub->ResultCursor;
    if (Sub->SubQueryFilter) {
        // Unlike TJoin::ApplyFilter, this reapplies the filter on every call without checking
        // whether the linked value has changed.
        Cursor.ReapplyFilter(Sub->SubQueryFilter, nullptr, static_cast<std::uint32_t>(LocaleID), &OuterColumnValue,
                             &SelfContext());
        return;
    }
    TExpTreePtr Tree = Sub->BuildSubQueryCondition(Predicate);
    TFilter* Added = Cursor.AddFilter(nullptr, nullptr, Tree.get(), true, nullptr, true, true, false, true);
    // The cursor owns the tree from here on.
    Tree.release();
    Sub->SubQueryFilter = Added;
    // The plan lines go to the query that runs the sub-query, not to Sub, and only when the filter
    // is first built.
    if (GetGeneratePlan()) {
        AddPlanLine(*this, "Sub-Query Execution");
        AddPlanLine(*this, "-------------------");
        AddPlanLine(*this, "");
        AddExpressionLines(*this, Predicate);
        AddPlanLine(*this, JoinLevelSentence(*Added, true));
        AddPlanLine(*this, "");
    }
    Cursor.ActivateFilter(Added);
}

std::uint32_t TDataQuery::ResultRecordCount() const {
    // Asking before there is a result is an error, so that it cannot be mistaken for a result
    // without records.
    if (!ResultCursor) RaiseError("Internal error: the query has no result yet");
    return static_cast<std::uint32_t>(ResultCursor->GetRecordCount());
}

}  // namespace rezezo::sql
