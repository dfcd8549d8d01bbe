// The select list verified: hidden aggregates put behind the written
// columns, stars expanded into the tables' fields, every column typed,
// bound to its table and named, and the checks that span the list.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/text/locale_compare.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/verify/column_binding.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan/source_table.h"

namespace rezezo::sql {

namespace {

// Checks the select list in successive passes over ResultFields and fills in what later steps read
// from each column: types, sizes, source table, number and unique name. VerifySelectColumns drives
// the passes, with AddTableColumns expanding stars and MakeResultColumnName choosing names from
// the shared TakenNames_ and NextSuffix_. Aggregate calls inside expressions are then rewritten as
// references to the result columns holding their values. VerifyHaving does the same for the HAVING
// tree, so it needs the columns already typed and numbered. RaiseError is relied on not to return.
constexpr std::size_t MaxColumns = 1024;
// Applied in bytes, to aliases and to names that get a suffix.
constexpr std::size_t MaxNameLength = 60;
constexpr std::int32_t MaxValueSize = 513;  // 512 characters and the #0
// One less than MaxValueSize, since byte values carry no closing #0.
constexpr std::int32_t MaxBytesSize = 512;

// Each prefix ends in a space, ready for the column name. Kinds without a case give an empty
// prefix, which leaves a plain column's name as it is.
std::string_view AggregatePrefix(std::uint8_t Kind) {
    switch (Kind) {
    case AggregateKind::Sum: return "Sum Of ";
    case AggregateKind::RunSum: return "Running Sum Of ";
    case AggregateKind::Min: return "Min Of ";
    case AggregateKind::Max: return "Max Of ";
    case AggregateKind::Avg: return "Average Of ";
    case AggregateKind::StdDev: return "StdDev Of ";
    case AggregateKind::Count: return "Count Of ";
    default: return {};
    }
}

// The last Count bytes of Text: a long name loses its start, not its end.
std::string LastBytes(std::string_view Text, std::size_t Count) {
    // LastBytes("Customer", 3) gives "mer"; a text that is short enough comes back whole. The cut
    // counts bytes, not characters.
    return std::string(Text.size() > Count ? Text.substr(Text.size() - Count) : Text);
}

// True for COUNT over the bare star only. COUNT of a named column has that column's name in the
// argument and takes the ordinary aggregate path.
bool IsCountStar(const TResultField& Field) {
    const TExpToken* Argument = Field.Expression ? Field.Expression->GetArgument(0) : nullptr;
    return Field.AggregateKind == AggregateKind::Count && Argument && Argument->Kind == TokenKind::ColumnName &&
           Argument->ColumnName() == "*";
}

// The pointers belong to Query.ResultFields and are good only while its columns stay in place.
// Hidden aggregates are left out because they are not part of the written list.
std::vector<TResultField*> VisibleColumns(const TDataQuery& Query) {
    std::vector<TResultField*> Out;
    for (const auto& Field : Query.ResultFields)
        if (!Field->HiddenAggregate) Out.push_back(Field.get());
    return Out;
}

}  // namespace

// The alias comes first, then the column name with its aggregate prefix, then a stock word:
// SUM(Total) becomes "Sum Of Total", SUM over an expression "Sum Of Expr", a plain expression
// "Expression". The name is not recorded here; the caller must put it into TakenNames_ before
// asking for the next.
std::string TDataQuery::MakeResultColumnName(std::string_view Alias, std::string_view ColumnName,
                                             std::uint8_t Kind) const {
    std::string Base;
    if (!Alias.empty())
        Base = LastBytes(Alias, MaxNameLength);
    else if (!ColumnName.empty())
        Base = std::string(AggregatePrefix(Kind)) + std::string(ColumnName);
    else
        Base = Kind == AggregateKind::None ? std::string("Expression") : std::string(AggregatePrefix(Kind)) + "Expr";
    // RecordID and RecordHash count as taken from the start, so a result column based on the name
    // RecordID becomes RecordID_1.
    const auto Taken = [&](const std::string& Name) {
        return CompareNames(Name, "RecordID") == 0 || CompareNames(Name, "RecordHash") == 0 ||
               TakenNames_.count(Name) != 0;
    };
    if (!Taken(Base)) return Base;
    // Names only ever get taken, so a suffix tried once for this base never
    // frees again: the next try starts behind it.
    int& Next = NextSuffix_[Base];
    // A base seen for the first time has 0 in the map, raised to 1 here. Three columns called
    // Total become Total, Total_1 and Total_2.
    for (Next = std::max(Next, 1);; ++Next) {
        const std::string Suffix = "_" + std::to_string(Next);
        // The base gives way to the suffix, again losing its start: a 60-byte base with "_1" keeps
        // its last 58 bytes, which makes 60 in all.
        std::string Name = (Base.size() + Suffix.size() > MaxNameLength
                                ? LastBytes(Base, MaxNameLength - Suffix.size())
                                : Base) +
                           Suffix;
        if (!Taken(Name)) {
            ++Next;
            return Name;
        }
    }
}

// Inserts a column at Place for each field of Table that is not hidden, and returns the place
// behind the last one, where the caller goes on. A null descriptor ends the walk.
std::size_t TDataQuery::AddTableColumns(std::size_t Place, TSourceTable& Table, const TResultField& Star) {
    for (int Number = 1;; ++Number) {
        const TFieldDescriptor* Descriptor = Table.Cursor()->GetPhysicalFieldDesc(Number);
        if (!Descriptor) return Place;
        // Number still advances over a hidden field, so the FieldNo stored below is the table's
        // physical number and may have gaps.
        if (Descriptor->Hidden()) continue;
        const std::string Name = Descriptor->FieldName();
        auto Field = std::make_unique<TResultField>(this);
        Field->SourceTable = &Table;
        Field->TableName = Table.CorrelationName;
        Field->SetColumnName(Name);
        Field->Text = Name;
        Field->FieldNo = static_cast<std::int16_t>(Number);
        // The field's name stands as the column's alias.
        Field->ResultName = Name;
        // Makes the naming pass treat ResultName as an alias, so the field name is kept, with a
        // suffix if it is already taken.
        Field->NameGenerated = false;
        TExpTreePtr Token(new TExpToken);
        Token->Kind = TokenKind::ColumnName;
        Token->Text = Name;
        Token->SetColumnName(Name);
        Token->SetTableName(Table.CorrelationName);
        // The star's query and position are copied so that an error in an expanded column points
        // at the star the user wrote.
        Token->Query = Star.Expression ? Star.Expression->Query : SelfContext();
        Token->Line = Star.Expression ? Star.Expression->Line : 0;
        Token->Column = Star.Expression ? Star.Expression->Column : 0;
        Field->Expression = std::move(Token);
        ResultFields.insert(ResultFields.begin() + static_cast<std::ptrdiff_t>(Place++), std::move(Field));
        // Counted as the stars expand: a list that is too long is refused
        // before the rest of it is built.
        if (ResultFields.size() > MaxColumns)
            Verifier().RaiseError(ResultFields[MaxColumns]->Expression.get(),
                                  "Maximum number of columns (" + std::to_string(MaxColumns) + ") exceeded");
    }
}

namespace {

// An aggregate call made a reference to the result column Column that
// holds its value; its arguments are freed.
void MakeResultReference(TExpToken* Node, const TResultField& Column) {
    // The node is rewritten in place, so whatever points to it stays valid. Column must already
    // have its number and result type, which are copied below.
    for (TExpToken*& Argument : Node->Arguments) FreeExpressionTree(Argument);
    Node->Arguments.clear();
    Node->Kind = TokenKind::ColumnName;
    Node->Code = ExpOperatorCode::None;
    Node->FunctionDefinition = nullptr;
    Node->SetColumnName(Column.ResultName);
    // With no table name, FindResultColumn also compares ResultName, the name just stored in the
    // node. That lets a later lookup find the column again.
    Node->SetTableName({});
    Node->SourceTable = nullptr;
    // From here on FieldNo is a result column number counted from 1, not a field of a source
    // table; the null SourceTable goes with that.
    Node->FieldNo = static_cast<std::int16_t>(Column.ResultNumber);
    Node->DataType = Column.ResultType;
    Node->SubType = Column.ResultSubType;
    Node->DeclareValueSize(Column.ResultSize);
    Node->Scale = Column.ResultScale;
}

}  // namespace

// Swaps each aggregate call it reaches in HAVING for a reference to the equal result column. Calls
// are matched by comparing whole trees, so the columns in their arguments must be bound beforehand
// in the same way as in the select list.
void TDataQuery::VerifyHaving() {
    // Through unary and binary operators only: predicates and other
    // functions are not searched.
    struct TWalk {
        TDataQuery& Query;
        void Visit(TExpToken* Node) {
            if (!Node) return;
            if (IsAggregateCall(Node)) {
                // Hidden aggregates are in ResultFields too and can match. A call with no equal
                // there is an error, since no column would hold its value.
                const TResultField* Column = Query.FindResultColumnByExpression(Node);
                if (!Column) Query.Verifier().RaiseError(Node, "Expression in HAVING clause not found in source columns");
                MakeResultReference(Node, *Column);
                // The arguments have just been freed, so the walk must not go below this node.
                return;
            }
            if (Node->Kind != TokenKind::UnaryOperator && Node->Kind != TokenKind::BinaryOperator &&
                Node->Kind != TokenKind::CompareOperator)
                return;
            Visit(Node->Left);
            Visit(Node->Right);
        }
    } Walk{*this};
    Walk.Visit(HavingTree.get());
}

// Unlike the HAVING walk, this one also goes through function arguments. In SUM(a) + 1 the call
// becomes a reference to its hidden column and the addition stays.
void TDataQuery::ReplaceAggregateCalls(TExpToken* Node) {
    if (!Node) return;
    if (const TResultField* Hidden = HiddenAggregateOf(Node)) {
        MakeResultReference(Node, *Hidden);
        return;
    }
    ReplaceAggregateCalls(Node->Left);
    ReplaceAggregateCalls(Node->Right);
    for (TExpToken* Argument : Node->Arguments) ReplaceAggregateCalls(Argument);
}

// The order of the passes matters. The first three settle which columns exist, so the numbers
// given in pass 5 hold; pass 4 types and binds the expressions whose field numbers pass 5 reads;
// pass 6 comes after naming because the references it makes carry the names and numbers.
void TDataQuery::VerifySelectColumns() {
    TExpressionVerifier& V = Verifier();
    const auto ColumnNameMessage = [](const TResultField& Field) {
        return "Expected column name but instead found " + Field.Text;
    };

    // 1. The hidden aggregates stand behind the written columns.
    for (auto& Hidden : AggregateFields) ResultFields.push_back(std::move(Hidden));
    // The moved-from entries are null pointers; left in place, they would be appended to the list
    // by another run.
    AggregateFields.clear();

    // 2. Stars expanded in place, the tables of a bare star in written order.
    for (std::size_t i = 0; i < ResultFields.size();) {
        // COUNT(*) is no star to expand; its aggregate kind keeps it out, and pass 5 handles it.
        if (ResultFields[i]->ColumnName != "*" || ResultFields[i]->AggregateKind != AggregateKind::None) {
            ++i;
            continue;
        }
        const TResultField& Written = *ResultFields[i];
        // A star stands for several columns, so one alias cannot name it.
        if (!Written.NameGenerated)
            V.RaiseError(Written.Alias ? Written.Alias.get() : Written.Expression.get(),
                         "Invalid use of column correlation name " + Written.ResultName);
        std::vector<TSourceTable*> Tables;
        if (!Written.TableName.empty()) {
            int Unused = 0;
            TSourceTable* Table = FindSourceColumn(Written.TableName, "*", Unused, false);
            if (!Table) V.RaiseError(Written.Expression.get(), ColumnNameMessage(Written));
            Tables.push_back(Table);
        } else {
            for (const auto& Table : SourceTables) Tables.push_back(Table.get());
            // Only the local pointers are sorted; SourceTables keeps its own order, which need not
            // be the written one.
            std::stable_sort(Tables.begin(), Tables.end(),
                             [](const TSourceTable* A, const TSourceTable* B) { return A->Position < B->Position; });
        }
        // Star keeps the written column alive after its slot is erased, because AddTableColumns
        // reads the query and position from it.
        const std::unique_ptr<TResultField> Star = std::move(ResultFields[i]);
        ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
        // The index moves past what was inserted. For x, *, y over tables of 2 and 3 visible
        // fields it goes from 1 to 3 to 6, where y now stands.
        for (TSourceTable* Table : Tables) i = AddTableColumns(i, *Table, *Star);
    }

    // 3. The limit, hidden columns included.
    if (ResultFields.size() > MaxColumns)
        V.RaiseError(ResultFields[MaxColumns]->Expression.get(),
                     "Maximum number of columns (" + std::to_string(MaxColumns) + ") exceeded");

    // 4. Typing.
    V.SetColumnCallback(&SelfContext(), &BindSourceColumn);
    for (const auto& Each : ResultFields) {
        TResultField& Field = *Each;
        TExpToken* Expression = Field.Expression.get();
        // Without an expression there is nothing to type, and the column keeps the types it has.
        if (!Expression) continue;
        V.Verify(Expression, false, true);
        // For an aggregate the source is its argument and the result is the call: COUNT over a
        // string column has a string source and the result type of COUNT. For other columns both
        // are the same token.
        const TExpToken* Source = Expression;
        if (Field.AggregateKind != AggregateKind::None && Expression->GetArgument(0))
            Source = Expression->GetArgument(0);
        Field.SourceType = Source->DataType;
        Field.SourceSubType = Source->SubType;
        // Sizes are clipped at 513, still above the 512 allowed for bytes, so the check for
        // oversized byte values below works on the clipped figure.
        Field.SourceSize = std::min(Source->ValueSize(), MaxValueSize);
        Field.SourceScale = Source->Scale;
        Field.ResultType = Expression->DataType;
        Field.ResultSubType = Expression->SubType;
        Field.ResultSize = std::min(Expression->ValueSize(), MaxValueSize);
        Field.ResultScale = Expression->Scale;
        switch (Field.ResultType) {
        case TypeBLOB:
            // Hidden columns raise this flag as well. Pass 9 reads it to refuse set operations
            // without ALL.
            HasBlobColumn = true;
            if (Field.Calculated) HasBlobExpression = true;
            break;
        case TypeString:
            // A size of 1 has room for the #0 alone and says nothing of the real length, so the
            // widest size is taken. The source size follows only when source and result are the
            // same token.
            if (Field.ResultSize == 1) Field.ResultSize = MaxValueSize;
            if (Source == Expression) Field.SourceSize = Field.ResultSize;
            break;
        case TypeBytes:
        case TypeVarBytes:
            if (Field.ResultSize > MaxBytesSize)
                V.RaiseError(Expression, "Maximum field size (" + std::to_string(MaxBytesSize) +
                                             ") exceeded for column expression " + Field.Text);
            // Zero means no size is known; the column then gets the full 512 bytes.
            if (Field.ResultSize == 0) Field.ResultSize = MaxBytesSize;
            if (Source == Expression) Field.SourceSize = Field.ResultSize;
            break;
        default:
            // A NULL constant that typing left without one of the types above gives the column no
            // usable type.
            if (Expression->Kind == TokenKind::ConstantValue && Expression->IsNull)
                V.RaiseError(Expression, "Invalid column expression");
            break;
        }
    }

    // 5. Binding and naming, each name unique among those before it.
    TakenNames_.clear();
    // Cleared together with the taken names, since remembered suffixes make sense only beside the
    // names that used them up.
    NextSuffix_.clear();
    // Kept so that the missing GROUP BY in pass 7 is reported at an aggregate.
    const TResultField* FirstAggregate = nullptr;
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
        TResultField& Field = *ResultFields[i];
        // Copied before ResultName is overwritten. A generated name counts as no alias, so a new
        // one is made from the column.
        const std::string Alias = Field.NameGenerated ? std::string() : Field.ResultName;
        TExpToken* Expression = Field.Expression.get();
        Field.ResultNumber = static_cast<std::int32_t>(i + 1);
        int Number = 0;
        if (Field.AggregateKind != AggregateKind::None) {
            HasAggregateColumn = true;
            if (!FirstAggregate) FirstAggregate = &Field;
        }
        // COUNT(*) names no field, so it is tied to the first field of its table, or of the first
        // source table when none is named. The result name is still made from the star: "Count Of
        // *".
        if (IsCountStar(Field)) {
            Field.CountStar = true;
            TSourceTable* Table = Field.TableName.empty() ? GetFirstSourceTable() : FindSourceTable(Field.TableName);
            if (!Table) V.RaiseError(Expression, ColumnNameMessage(Field));
            int First = 0;
            std::string FirstName;
            Table->GetFirstField(First, FirstName);
            Field.SourceTable = Table;
            Field.TableName = Table->CorrelationName;
            Field.ColumnName = FirstName;
            Field.FieldNo = static_cast<std::int16_t>(First);
            Field.ResultName = MakeResultColumnName(Alias, "*", AggregateKind::Count);
        } else if (Field.AggregateKind != AggregateKind::None) {
            TSourceTable* Table = FindSourceColumn(Field.TableName, Field.ColumnName, Number, true);
            if (!Table) V.RaiseError(Expression, ColumnNameMessage(Field));
            const TExpToken* Argument = Expression ? Expression->GetArgument(0) : nullptr;
            // Only an argument that is a bare column lends its field number and name. SUM(a)
            // becomes "Sum Of a", while SUM(a + 1) becomes "Sum Of Expr".
            const bool Plain = Argument && Argument->Kind == TokenKind::ColumnName;
            Field.SourceTable = Table;
            Field.TableName = Table->CorrelationName;
            if (Plain) Field.FieldNo = Argument->FieldNo;
            Field.ResultName = MakeResultColumnName(Alias, Plain ? Field.ColumnName : "", Field.AggregateKind);
        } else {
            // SUM(a) + 1 does not count as a plain column, but SUM(a) + b does because of b. This
            // must be asked before pass 6, which turns the calls into column references that look
            // the same as b.
            if (!Field.Calculated || !Expression || ContainsNonAggregatedColumn(Expression))
                HasNonAggregateColumn = true;
            // An expression column goes with the first table; its own
            // columns were bound while it was typed.
            TSourceTable* Table = Field.Calculated ? FindSourceColumn(Field.TableName, "", Number, true)
                                                   : FindSourceColumn(Field.TableName, Field.ColumnName, Number, true);
            if (!Table) V.RaiseError(Expression, ColumnNameMessage(Field));
            Field.SourceTable = Table;
            Field.TableName = Table->CorrelationName;
            // Typing has already bound the expression, so its field number is used; the number
            // from the table lookup serves only a column without one.
            if (!Field.Calculated) Field.FieldNo = Expression ? Expression->FieldNo : static_cast<std::int16_t>(Number);
            Field.ResultName = MakeResultColumnName(Alias, Field.Calculated ? "" : Field.ColumnName, AggregateKind::None);
        }
        // MakeResultColumnName only reads this set. Without the insert, the ID fields of two
        // tables would both be called ID instead of ID and ID_1.
        TakenNames_.insert(Field.ResultName);
    }

    // 6. Aggregate calls inside expressions read their hidden columns.
    if (AggregateInside)
        for (const auto& Field : ResultFields)
            if (Field->AggregateInside) ReplaceAggregateCalls(Field->Expression.get());

    // 7. Aggregates beside plain columns need a GROUP BY.
    if (HasAggregateColumn && HasNonAggregateColumn && !GroupByPresent)
        V.RaiseError(FirstAggregate->Expression.get(),
                     "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");

    // Taken once the list is final, so the pointers hold for the remaining checks.
    const std::vector<TResultField*> Mine = VisibleColumns(*this);
    // 8. An IN sub-query gives one column.
    if (NestingKind == NestingKind::SubQuery && Mine.size() > 1)
        V.RaiseError(Mine[1]->Expression.get(), "The number of columns in an IN sub-query cannot be more than 1");

    // 9. The members of a set operation match this query column by column.
    for (const auto& Other : SetQueries) {
        // The members' result types and expressions are compared below, so their own select lists
        // must be verified first. An empty list is let through without comparison. On a mismatch
        // the error points at the member's first surplus column, or at its last one when it has
        // too few.
        const std::vector<TResultField*> Theirs = VisibleColumns(*Other);
        if (Theirs.size() != Mine.size() && !Theirs.empty())
            V.RaiseError((Theirs.size() > Mine.size() ? Theirs[Mine.size()] : Theirs.back())->Expression.get(),
                         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
                         "must match");
        // Only the three forms without ALL are named; this query's BLOB columns are refused for
        // these alone.
        const bool WithoutAll = Other->SetOperation == SetOperation::Union ||
                                Other->SetOperation == SetOperation::Intersect ||
                                Other->SetOperation == SetOperation::Except;
        if (HasBlobColumn && WithoutAll)
            for (const auto& Field : ResultFields)
                if (Field->ResultType == TypeBLOB)
                    V.RaiseError(Field->Expression.get(),
                                 "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL "
                                 "clause on queries containing BLOB columns");
        // Both lengths bound the loop because an empty member list gets this far.
        for (std::size_t k = 0; k < Mine.size() && k < Theirs.size(); ++k) {
            TExpToken* Left = Mine[k]->Expression.get();
            TExpToken* Right = Theirs[k]->Expression.get();
            if (!Left || !Right) continue;
            V.CheckComparableOperands(Left, Right, true);
            // One BLOB in the pair is enough to have both operands checked, the member's side
            // first.
            if (Mine[k]->ResultType == TypeBLOB || Theirs[k]->ResultType == TypeBLOB) {
                V.CheckBlobOperand(Right, true);
                V.CheckBlobOperand(Left, true);
            }
        }
    }
}

}  // namespace rezezo::sql
