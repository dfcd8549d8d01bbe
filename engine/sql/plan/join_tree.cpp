// The join tree: the links between the FROM tables, the JOIN clauses made
// joins, the checks of their targets, RIGHT OUTER joins turned round, and
// the split of each join's condition into what the join needs and what
// belongs to WHERE or to the target's row condition.
#include <algorithm>
#include <vector>

#include "engine/core/text/string_library.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_text.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/verify/table_references.h"

namespace rezezo::sql {

namespace {

bool IsAndOr(const TExpToken* Node) {
    return Node && Node->Kind == TokenKind::BinaryOperator &&
           (Node->Code == ExpOperatorCode::And || Node->Code == ExpOperatorCode::Or);
}

bool IsNot(const TExpToken* Node) {
    return Node && Node->Kind == TokenKind::UnaryOperator && Node->Code == ExpOperatorCode::Not;
}

bool IsArgumentNode(const TExpToken* Node) {
    return Node && (Node->Kind == TokenKind::ExtendedBinaryOperator || Node->Kind == TokenKind::FunctionName);
}

// The table of the first column under Node, bound on the way; null when
// there is none or no table of Query holds it.
TSourceTable* FirstColumnTable(const TDataQuery& Query, TExpToken* Node) {
    TExpToken* Column = FindFirstColumnReference(Node);
    return Column ? BindColumnTable(Query, Column) : nullptr;
}

// A walk of the join tree deeper than the statement has tables has met a
// cycle.
void CheckDepth(const TDataQuery& Query, std::size_t Depth) {
    // With 3 tables, depths 0 to 3 pass and 4 raises. The loops and the recursion that call this
    // rely on the raise to get out of a cycle.
    if (Depth > Query.SourceTables.size()) Query.RaiseError(JoinOptimizationError);
}

bool DependsOn(const TJoin& Join, const TSourceTable* Table, const TDataQuery& Query,
               std::vector<const TSourceTable*>& Seen);

// A comparison under Node has a column of Table first on one of its sides.
bool ComparesColumnOf(const TDataQuery& Query, TExpToken* Node, const TSourceTable* Table) {
    // Just the first column of each side counts. The descent passes through unary, binary and
    // compare operators, so a comparison inside a function's arguments is not found.
    if (!Node) return false;
    if (IsComparison(Node) && (FirstColumnTable(Query, Node->Left) == Table ||
                               FirstColumnTable(Query, Node->Right) == Table))
        return true;
    if (Node->Kind != TokenKind::UnaryOperator && Node->Kind != TokenKind::BinaryOperator &&
        Node->Kind != TokenKind::CompareOperator)
        return false;
    return ComparesColumnOf(Query, Node->Left, Table) || ComparesColumnOf(Query, Node->Right, Table);
}

// While a right outer join is turned round, a cross link that the check
// of join targets drops later may still lead back up the tree: a table met
// again adds nothing to what its first meeting answered.
bool DependsOn(const TJoin& Join, const TSourceTable* Table, const TDataQuery& Query,
               std::vector<const TSourceTable*>& Seen) {
    // The joins below the target are asked too, because they move along with this join: it depends
    // on Table as soon as one of them does.
    if (ComparesColumnOf(Query, Join.Condition.get(), Table)) return true;
    if (std::find(Seen.begin(), Seen.end(), Join.Target) != Seen.end()) return false;
    Seen.push_back(Join.Target);
    return std::any_of(Join.Target->Joins.begin(), Join.Target->Joins.end(),
                       [&](const auto& Below) { return DependsOn(*Below, Table, Query, Seen); });
}

// FindJoinSource leaves the source's column on the left when it finds the target's there. Turning
// a join round exchanges source and target, so the sides of its comparisons have to change places
// as well.
void MirrorAll(TExpToken* Node) {
    if (!Node || (Node->Kind != TokenKind::UnaryOperator && Node->Kind != TokenKind::BinaryOperator &&
                  Node->Kind != TokenKind::CompareOperator))
        return;
    if (IsComparison(Node)) SwapComparisonSides(Node);
    MirrorAll(Node->Left);
    MirrorAll(Node->Right);
}

// Slot's node replaced by the operand Keep of it; the rest of the node is
// freed.
void ReplaceByOperand(TExpToken*& Slot, TExpToken* TExpToken::*Keep) {
    // Slot is the parent's own pointer, so the kept operand takes the node's place in the tree.
    // Keep must be nulled before the free, which would otherwise take the kept operand with it.
    TExpToken* Node = Slot;
    Slot = Node->*Keep;
    Node->*Keep = nullptr;
    FreeExpressionTree(Node);
}

// TJoin::SplitExpression's walk over one node; true when the node left the
// condition (moved, or freed with everything under it moved).
class TConditionSplit {
public:
    explicit TConditionSplit(TJoin& Join) : Join_(Join), Query_(*Join.Source->Query) {}

    // InsideOr is true below an OR and bars each way to the WHERE: a WHERE condition has to hold
    // by itself, while one branch of an OR need not. The result tells the caller above to close
    // the gap the node leaves.
    bool Split(TExpToken*& Slot, bool InsideOr) {
        TExpToken* Node = Slot;
        if (!Node) return false;
        std::string Name;
        // A NOT leaves as a whole or stays as a whole. Its operand can't be taken out piece by
        // piece, since NOT (a AND b) is not the same as NOT a AND NOT b.
        if (IsNot(Node)) {
            if (GetReferencedTables(Query_, Node, Name)) return ToRowCondition(Slot);
            if (Inner() && !InsideOr) return ToWhere(Slot);
            // Nothing under a NOT that spans no tables spans them either.
            if (Split(Node->Left, InsideOr)) Query_.RaiseError(JoinOptimizationError);
            return false;
        }
        if (IsAndOr(Node)) {
            const bool Or = Node->Code == ExpOperatorCode::Or;
            if (Or && GetReferencedTables(Query_, Node, Name)) return ToRowCondition(Slot);
            // The operands are split one by one when the node may not go to the WHERE whole, or
            // when a side holds a comparison across tables that the join itself needs. What passes
            // this test is an inner join's condition without such a comparison, and it moves in
            // one piece.
            if (!Inner() || InsideOr || HasCrossTableComparison(Query_, Node->Left) ||
                HasCrossTableComparison(Query_, Node->Right)) {
                const bool Within = InsideOr || Or;
                const bool LeftGone = Split(Node->Left, Within);
                const bool RightGone = Split(Node->Right, Within);
                if (LeftGone && RightGone) {
                    // Both operands are gone, so the operator has nothing left to combine, and its
                    // removal is reported upwards.
                    FreeExpressionTree(Slot);
                    return true;
                }
                // If B.x = 5 leaves A.id = B.id AND B.x = 5, the AND is freed and Slot holds A.id
                // = B.id.
                if (LeftGone) ReplaceByOperand(Slot, &TExpToken::Right);
                if (RightGone) ReplaceByOperand(Slot, &TExpToken::Left);
                return false;
            }
            return ToWhere(Slot);
        }
        if (IsComparison(Node)) {
            const bool LeftColumn = ContainsColumnReference(Node->Left);
            const bool RightColumn = ContainsColumnReference(Node->Right);
            // A comparison with columns on both sides is what links the tables, so it stays in the
            // condition unless it goes to the target's row condition. It is not sent to the WHERE
            // from here.
            if (LeftColumn && RightColumn)
                return GetReferencedTables(Query_, Node, Name) ? ToRowCondition(Slot) : false;
            // A comparison of constants, such as 1 = 1, stays where it is.
            if (!LeftColumn && !RightColumn) return false;
            // Here the right side alone has a column: 5 = B.x is turned so that the column stands
            // on the left before the part is handed on.
            if (RightColumn) SwapComparisonSides(Node);
            return SplitCall(Slot, InsideOr);
        }
        if (IsArgumentNode(Node)) return SplitCall(Slot, InsideOr);
        return false;
    }

private:
    // An inner join inside an outer join's target joins within that
    // target's rows: what it holds back must not leave for the WHERE,
    // which would also refuse the rows the outer join makes up of NULLs.
    bool Inner() const {
        return Join_.Kind == JoinKind::Inner && !Query_.IsUnderJoinKind(JoinKind::LeftOuter, Join_.Target);
    }

    // The row condition is tried first, for each join kind and inside an OR too; the WHERE is open
    // to inner joins outside an OR. Whatever fits neither stays with the join.
    bool SplitCall(TExpToken*& Slot, bool InsideOr) {
        std::string Name;
        if (GetReferencedTables(Query_, Slot, Name)) return ToRowCondition(Slot);
        if (Inner() && !InsideOr) return ToWhere(Slot);
        return false;
    }

    bool ToRowCondition(TExpToken*& Slot) {
        // Part takes ownership of the node, so Slot has to be nulled: the join's condition would
        // otherwise still point to a tree that now belongs to the table.
        TExpTreePtr Part(Slot);
        Slot = nullptr;
        Join_.Target->AddRowCondition(std::move(Part));
        return true;
    }

    bool ToWhere(TExpToken*& Slot) {
        // The same handover of ownership as in ToRowCondition, with the query as the new owner.
        TExpTreePtr Part(Slot);
        Slot = nullptr;
        Query_.AddWhereCondition(std::move(Part));
        return true;
    }

    TJoin& Join_;
    TDataQuery& Query_;
};

}  // namespace

// ---- TJoin ----

void TJoin::AddCondition(std::uint8_t NewKind, TExpTreePtr More) {
    // Without a condition the kind stays too, so a cross link is not turned into a join that has
    // nothing to test.
    if (!More) return;
    Kind = NewKind;
    AddAndCondition(Condition, std::move(More));
}

void TJoin::MirrorComparisons() { MirrorAll(Condition.get()); }

// Seen starts empty for each question, since what was met while asking about one table says
// nothing about another.
bool TJoin::DependsOn(const TSourceTable* Table) const {
    std::vector<const TSourceTable*> Seen;
    return sql::DependsOn(*this, Table, *Source->Query, Seen);
}

void TJoin::SplitExpression() {
    if (!Condition) return;
    TConditionSplit Split(*this);
    // The walk gets the slot and not the node, because the root itself may leave and Condition
    // must then follow.
    WalkTreeSlot(Condition, [&](TExpToken*& Root) { return Split.Split(Root, false); });
}

// ---- TSourceTable ----

std::size_t TSourceTable::JoinInsertPosition(const TJoin& Join) const {
    // The place right after the last join whose target Join depends on, so that those targets come
    // before it. If it depends on joins 0 and 2 of four, the position is 3; if on none, 0.
    std::size_t Position = 0;
    for (std::size_t i = 0; i < Joins.size(); ++i)
        if (Join.DependsOn(Joins[i]->Target)) Position = i + 1;
    return Position;
}

void TSourceTable::OptimizeJoinConditions() {
    for (const auto& Join : Joins) Join->SplitExpression();
}

// ---- TDataQuery ----

void TDataQuery::OptimizeJoinConditions() {
    for (const auto& Table : SourceTables) Table->OptimizeJoinConditions();
}

// Chains the tables in FROM order: A, B, C get the links A to B and B to C. Each table but the
// first thus has a parent even if no condition names it; CheckJoinTargets drops the links that
// real joins make needless.
void TDataQuery::LinkSourceTables() {
    for (std::size_t i = 1; i < SourceTables.size(); ++i)
        SourceTables[i - 1]->AddJoin(JoinKind::Cross, nullptr, SourceTables[i].get());
}

void TDataQuery::AddJoinClauses() {
    for (const auto& Clause : JoinExpressions) {
        TSourceTable* Target = Clause->Table;
        TExpToken* Condition = Clause->Condition.get();
        // The search also binds the columns and may swap a comparison's sides, so it has to run
        // before the condition is moved into the join.
        TSourceTable* Source = FindJoinSource(Condition, Target);
        if (!Source)
            Verifier().RaiseError(Condition,
                                  "JOIN clause expression for table " + Target->CorrelationName + " is invalid");
        // For a target of level 3 the source must have level 1 or 2, and the condition may read
        // levels 1 to 3. A table that comes later in the numbering is refused.
        if (Source->JoinLevel >= Target->JoinLevel || !ReferencesEarlierTables(Condition, Target->JoinLevel))
            Verifier().RaiseError(Condition, "Table correlation name " + Source->CorrelationName +
                                                 " in JOIN clause expression is invalid");
        Source->AddJoin(Clause->Kind, std::move(Clause->Condition), Target);
    }
}

// Finds the table a JOIN clause hangs below: one other than Target whose column the condition sets
// against another column. Null means that the condition links no such table; a NOT is not looked
// into and yields null.
TSourceTable* TDataQuery::FindJoinSource(TExpToken* Expression, const TSourceTable* Target) const {
    if (!Expression) return nullptr;
    if (IsAndOr(Expression)) {
        TSourceTable* Left = FindJoinSource(Expression->Left, Target);
        TSourceTable* Right = FindJoinSource(Expression->Right, Target);
        // The later table wins: if one operand gives a table of level 1 and the other a table of
        // level 2, the join hangs below level 2.
        if (Left && Right) return Left->JoinLevel > Right->JoinLevel ? Left : Right;
        return Left ? Left : Right;
    }
    if (IsComparison(Expression)) {
        TSourceTable* Left = FirstColumnTable(*this, Expression->Left);
        TSourceTable* Right = FirstColumnTable(*this, Expression->Right);
        // A comparison with a constant, such as B.x = 5, limits one table and links none, so it
        // names no source.
        if (!ContainsColumnReference(Expression->Left) || !ContainsColumnReference(Expression->Right)) return nullptr;
        if (Left && Left != Target) return Left;
        if (Right && Right != Target) {
            // Target = source becomes source = target, the order the return above finds already in
            // place.
            if (Left == Target) SwapComparisonSides(Expression);
            return Right;
        }
        return nullptr;
    }
    // An operator or function with arguments links tables when its first argument and a later one
    // both read columns. The first argument's table is preferred; a later one counts when the
    // first belongs to Target or to no table of this query.
    if (IsArgumentNode(Expression) && !Expression->Arguments.empty() &&
        ContainsColumnReference(Expression->Arguments.front())) {
        TSourceTable* First = FirstColumnTable(*this, Expression->Arguments.front());
        for (std::size_t i = 1; i < Expression->Arguments.size(); ++i) {
            TExpToken* Argument = Expression->Arguments[i];
            if (!ContainsColumnReference(Argument)) continue;
            if (First && First != Target) return First;
            TSourceTable* Other = FirstColumnTable(*this, Argument);
            if (Other && Other != Target) return Other;
        }
    }
    return nullptr;
}

// True when each column under Expression belongs to a table up to and including Level, or has one
// value for all rows here. A missing operand passes, which lets the recursion run over unary nodes
// and leaves.
bool TDataQuery::ReferencesEarlierTables(TExpToken* Expression, std::int32_t Level) const {
    if (!Expression) return true;
    if (Expression->Kind == TokenKind::ColumnName) {
        // A sub-query's result is the same for every row here.
        if (IsOtherQueryColumn(*this, Expression)) return true;
        if (const TSourceTable* Table = BindColumnTable(*this, Expression)) return Table->JoinLevel <= Level;
        // An enclosing query's column is a constant here.
        int Number = 0;
        // Looks outwards through the enclosing queries, nearest first. A column that none of them
        // knows makes the whole expression fail.
        for (const TDataQuery* Outer = Parent; Outer; Outer = Outer->Parent)
            if (Outer->FindSourceColumn(Expression->TableName(), Expression->ColumnName(), Number, false))
                return true;
        return false;
    }
    if (!ReferencesEarlierTables(Expression->Left, Level) || !ReferencesEarlierTables(Expression->Right, Level))
        return false;
    return std::all_of(Expression->Arguments.begin(), Expression->Arguments.end(),
                       [&](TExpToken* Argument) { return ReferencesEarlierTables(Argument, Level); });
}

// With several such joins to Table, the first source in the present order of SourceTables is
// returned, so a reorder can change the answer.
TSourceTable* TDataQuery::FindJoinParent(std::uint8_t Kind, const TSourceTable* Table) const {
    for (const auto& Each : SourceTables)
        if (Each->HasJoin(Kind, Table)) return Each.get();
    return nullptr;
}

bool TDataQuery::IsInnerJoinTarget(const TSourceTable* Table) const {
    return FindJoinParent(JoinKind::Inner, Table) != nullptr;
}

// Climbs through inner joins alone: if A is left outer joined to B and B inner joined to C, then C
// counts as under the left outer join as well, because its rows appear within B's. A link of
// another kind ends the climb.
bool TDataQuery::IsUnderJoinKind(std::uint8_t Kind, const TSourceTable* Table) const {
    for (std::size_t Depth = 0; Table; ++Depth) {
        CheckDepth(*this, Depth);
        if (FindJoinParent(Kind, Table)) return true;
        Table = FindJoinParent(JoinKind::Inner, Table);
    }
    return false;
}

// Cross links are not followed, so the result is the top of the group that real joins hold
// together. A table that no real join leads to is its own root.
TSourceTable* TDataQuery::FindJoinRoot(TSourceTable* Table) const {
    for (std::size_t Depth = 0;; ++Depth) {
        CheckDepth(*this, Depth);
        TSourceTable* Parent = FindJoinParent(JoinKind::Inner, Table);
        if (!Parent) Parent = FindJoinParent(JoinKind::LeftOuter, Table);
        if (!Parent) Parent = FindJoinParent(JoinKind::RightOuter, Table);
        if (!Parent) return Table;
        Table = Parent;
    }
}

// Compares joins by address, so a second join from the same source to the same target is found
// too. Cross links don't count as rivals.
bool TDataQuery::HasOtherJoinTo(const TJoin* Join, const TSourceTable* Target) const {
    for (const auto& Table : SourceTables)
        for (const auto& Each : Table->Joins)
            if (Each.get() != Join && Each->Kind != JoinKind::Cross && Each->Target == Target) return true;
    return false;
}

void TDataQuery::CheckJoinTargets() {
    for (const auto& Table : SourceTables) {
        auto& Joins = Table->Joins;
        // Runs backwards, so that an erase shifts just the joins already checked.
        for (std::size_t i = Joins.size(); i-- > 0;) {
            TJoin& Join = *Joins[i];
            const bool Cross = Join.Kind == JoinKind::Cross;
            if (HasOtherJoinTo(&Join, Join.Target)) {
                if (!Cross) {
                    const std::string Message = "Table correlation name " + Join.Target->CorrelationName +
                                                " is the target of multiple join conditions in the WHERE or "
                                                "JOIN clause";
                    if (Join.Condition) Verifier().RaiseError(Join.Condition.get(), Message);
                    Verifier().RaiseErrorAt(Join.Target->Line, Join.Target->Column, Message);
                }
                // The reference Join dangles once the entry is erased, which is why the loop goes
                // on without reading it again.
                Joins.erase(Joins.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // LinkSourceTables makes no link into the first table, but turning joins round
            // renumbers the tables and can leave a cross link into the one that now has level 1.
            if (Cross && Join.Target->JoinLevel == 1) Joins.erase(Joins.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Turns one table's joins per round and then searches afresh, since each turn reorders
// SourceTables and renumbers the levels. It ends when no table is under a right outer join;
// CheckDepth ends it if the rounds outnumber the tables.
void TDataQuery::ConvertRightOuterJoins() {
    for (std::size_t Round = 0;; ++Round) {
        CheckDepth(*this, Round);
        TSourceTable* Table = nullptr;
        for (const auto& Each : SourceTables)
            if (IsUnderJoinKind(JoinKind::RightOuter, Each.get())) {
                Table = Each.get();
                break;
            }
        if (!Table) return;
        // In a statement other than SELECT the first table has to keep its place, and the turn
        // would put Table ahead of it.
        if (StatementKind != StatementKind::Select && FindJoinRoot(Table) == GetFirstSourceTable())
            Verifier().RaiseErrorAt(Table->Line, Table->Column,
                                    Table->TableName() + " table cannot be the target of a RIGHT OUTER JOIN");
        RerootJoins(JoinKind::RightOuter, Table);
        NumberSourceTables();
    }
}

namespace {

// Makes Table the top of its path by turning each link above it. The recursion deals with the
// upper links first: with A to B to C and Table C, A to B becomes B to A, then B to C becomes C to
// B, which gives C to B to A.
void Reroot(TDataQuery& Query, std::uint8_t Kind, TSourceTable* Table, bool ThroughCross, std::size_t Depth) {
    CheckDepth(Query, Depth);
    TSourceTable* Parent = Query.FindJoinParent(Kind, Table);
    // An inner join on the way is turned as well, matching the climb of IsUnderJoinKind, which
    // passes through inner joins to reach the right outer one.
    if (!Parent && Kind == JoinKind::RightOuter) Parent = Query.FindJoinParent(JoinKind::Inner, Table);
    if (!Parent && ThroughCross) Parent = Query.FindJoinParent(JoinKind::Cross, Table);
    if (!Parent) return;
    Reroot(Query, Kind, Parent, ThroughCross, Depth + 1);

    // Must be read before the erase below, as the count still includes the join about to be
    // turned.
    const bool ParentBranches = Parent->Joins.size() > 1;
    auto At = std::find_if(Parent->Joins.begin(), Parent->Joins.end(),
                           [&](const auto& Join) { return Join->Target == Table; });
    if (At == Parent->Joins.end()) Query.RaiseError(JoinOptimizationError);
    std::unique_ptr<TJoin> Join = std::move(*At);
    Parent->Joins.erase(At);
    Join->Source = Table;
    Join->Target = Parent;
    Join->MirrorComparisons();
    // A right outer join keeps all rows of its target. That target is now the source, and keeping
    // all rows of the source is a left outer join; an inner join reads the same both ways.
    if (Join->Kind == JoinKind::RightOuter) Join->Kind = JoinKind::LeftOuter;
    // Needs the new Source and Target in place, because DependsOn follows the joins below the
    // target.
    const std::size_t Position = Table->JoinInsertPosition(*Join);
    Table->Joins.insert(Table->Joins.begin() + static_cast<std::ptrdiff_t>(Position), std::move(Join));

    Query.MoveSourceTable(Parent, Table, ParentBranches);
    // With branches left below Parent, Table's other targets must also come before it. From A, B,
    // C, D, where A joins B and C and B joins D, moving B gives B, A, C, D, and moving D then
    // gives B, D, A, C.
    if (!ParentBranches) return;
    for (const auto& Other : Table->Joins)
        if (Other->Target != Parent) Query.MoveSourceTable(Parent, Other->Target, true);
}

}  // namespace

void TDataQuery::RerootJoins(std::uint8_t Kind, TSourceTable* Table, bool ThroughCrossJoins) {
    Reroot(*this, Kind, Table, ThroughCrossJoins, 0);
}

// With Move, Table is put right in front of Before and the rest keep their order; without it the
// two change places. The tables themselves stay at their addresses, so the pointers that joins
// hold remain valid.
void TDataQuery::MoveSourceTable(const TSourceTable* Before, const TSourceTable* Table, bool Move) {
    auto Place = [&](const TSourceTable* Which) {
        return std::find_if(SourceTables.begin(), SourceTables.end(),
                            [&](const auto& Each) { return Each.get() == Which; });
    };
    auto From = Place(Table);
    auto To = Place(Before);
    if (From == SourceTables.end() || To == SourceTables.end()) RaiseError(JoinOptimizationError);
    if (!Move) {
        std::iter_swap(From, To);
        return;
    }
    std::unique_ptr<TSourceTable> Moving = std::move(*From);
    SourceTables.erase(From);
    // The place is looked up again because the erase has invalidated To.
    SourceTables.insert(Place(Before), std::move(Moving));
}

// Lists the joins in the present order of tables, so the text shows the tree as planned and not as
// written in the FROM clause.
std::string TDataQuery::DescribeJoins() const {
    const auto Named = [](const TSourceTable& Table) {
        return Table.TableName() + " table (" + Table.CorrelationName + ")";
    };
    const TSourceTable* Driving = GetFirstSourceTable();
    std::string Text = Driving ? "The driver table is the " + Named(*Driving) : std::string();
    for (const auto& Table : SourceTables)
        for (const auto& Join : Table->Joins) {
            Text += "\r\n\r\n";
            const TSourceTable& Target = *Join->Target;
            const std::string Sentence = "The " + Named(*Table) + " is joined to the " + Named(Target) + " with ";
            if (Join->Kind == JoinKind::Cross) {
                Text += Sentence + "a " + JoinTypeToStr(Join->Kind);
                continue;
            }
            if (!Join->Condition && !Target.RowCondition) continue;
            Text += Sentence + "the " + JoinTypeToStr(Join->Kind) + " expression:\r\n\r\n";
            // SplitExpression may have moved parts, or all, of the condition to the target's row
            // condition. Both are printed, joined by AND when both exist.
            if (Join->Condition) {
                Text += ExpressionToText(Join->Condition.get());
                if (Target.RowCondition) Text += " AND ";
            }
            if (Target.RowCondition) Text += ExpressionToText(Target.RowCondition.get());
        }
    return Text;
}

}  // namespace rezezo::sql
