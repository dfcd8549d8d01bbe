// The SELECT grammar: the select list, INTO, the FROM list with its joins,
// WHERE, GROUP BY, HAVING, ORDER BY, the result options and the
// set-operation chain.
#include <limits>
#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/core/little_endian.h"
#include "engine/core/short_string.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/number_text.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/expression_text.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace rezezo::sql {

namespace {

namespace Code = ExpOperatorCode;

// Token or anything below it is an aggregate call. Trees stay within
// MaxExpressionDepth, which bounds the recursion.
bool HasAggregate(const TExpToken* Token) {
    // Ends the recursion: operands are passed down without a check, and SetAggregateField passes
    // the argument of a call that may have none.
    if (!Token) return false;
    // Counts the token itself, so a caller that treats a bare call differently has to test
    // IsAggregateCall first.
    if (IsAggregateCall(Token)) return true;
    if (HasAggregate(Token->Left) || HasAggregate(Token->Right)) return true;
    for (const TExpToken* Argument : Token->Arguments)
        if (HasAggregate(Argument)) return true;
    return false;
}

// The SQL text of a hidden aggregate's call, rebuilt from its tree, for
// its name and plans.
std::string AggregateCallText(const TExpToken& Call) { return ExpressionToText(&Call); }

// The value of an integer constant; the caller has checked the type.
std::int64_t IntegerValue(const TExpToken& Token) {
    // Each type is read with its own width and sign: the word 65535 stays 65535 and does not
    // become -1. Widening to 64 bits lets the caller check the range before narrowing.
    switch (Token.DataType) {
    case TypeSmallInt: return GetLittleEndian<std::int16_t>(Token.Value());
    case TypeWord: return GetLittleEndian<std::uint16_t>(Token.Value());
    case TypeLargeInt: return GetLittleEndian<std::int64_t>(Token.Value());
    default: return GetLittleEndian<std::int32_t>(Token.Value());
    }
}

// The name tokens that end a FROM item instead of naming its correlation.
// FULL among them: it starts a join that is refused, never an alias.
constexpr std::string_view FromStopWords[] = {
    "EXCLUSIVE", "LEFT",   "RIGHT",     "INNER",  "JOIN",           "WHERE",          "ORDER",
    "GROUP",     "HAVING", "TOP",       "RANGE",  "ENCRYPTED",      "LOCALE",         "NOJOINOPTIMIZE",
    "JOINOPTIMIZECOSTS",   "UNION",     "INTERSECT", "EXCEPT",      "FULL",
};

}  // namespace

// Reads the clauses in the order of the grammar, each method leaving the current token behind its
// clause. A member of a set operation stops early: its ORDER BY and any further UNION belong to
// the first query, which reads them in ParseSetOperations. The closing parenthesis is taken after
// the options and before a set operation, so "(SELECT a FROM u) UNION ..." works.
void TDataQuery::ParseSelect() {
    TExpressionParser& P = Parser();
    // @@IDENTITY arrives as two @ tokens and a name. It is a statement of its own, with no select
    // list or FROM, hence the early return.
    if (P.IsToken('@')) {
        P.NextToken();
        P.ExpectToken('@');
        P.CheckKeyword("IDENTITY");
        P.NextToken();
        SelectIdentity = true;
        ParseEndOfStatement();
        return;
    }
    if (P.IsKeyword("ALL")) P.NextToken();
    if (P.IsKeyword("DISTINCT")) {
        Distinct = true;
        P.NextToken();
    }
    do {
        // Added before it is parsed, so the query already owns the field if the item raises. The
        // vector holds pointers, and the field keeps its address as the list grows.
        ResultFields.push_back(std::make_unique<TResultField>(this));
        ParseSelectItem(*ResultFields.back());
    } while (P.SkipToken(','));
    // True for a lone star; "SELECT *, a" has two fields and is not one.
    SelectStar = ResultFields.size() == 1 && ResultFields.front()->ColumnName == "*";
    ParseInto();
    ParseFromList();
    ParseWhere();
    ParseGroupBy();
    ParseHaving();
    // SetOperation was set by ParseSetOperations before this member was parsed.
    const bool Member = SetOperation != SetOperation::None;
    if (!Member) ParseOrderBy();
    ParseSelectOptions();
    if (Parenthesised) P.ExpectToken(')');
    if (Member) return;
    // An explicit ORDER BY closes the query, so no set operation is looked for after it. The
    // implicit order of a sub-query does not count.
    if (!OrderByPresent || OrderByImplicit) ParseSetOperations();
    // A nested query leaves the rest to its parent, such as ")" or the COMMIT INTERVAL 100 of an
    // INSERT.
    if (NestingKind == NestingKind::TopLevel) ParseEndOfStatement();
}

// Sorts the item into one of four cases: a column, an aggregate call, an expression with
// aggregates inside such as SUM(a) + 1, or any other expression. The bare call is tested before
// HasAggregate, which is true for it as well.
void TDataQuery::ParseSelectItem(TResultField& Field) {
    TExpressionParser& P = Parser();
    P.MarkExpressionStart();
    Field.Expression = P.ParseExpression(ClauseFlags::SelectItem);
    if (P.IsKeyword("AS")) {
        P.NextToken();
        // After AS the alias is required. Without AS a name counts as an alias unless it is INTO
        // or FROM, which begin the next clauses.
        Field.Alias = P.ParsePrimary(ClauseFlags::NameItem);
    } else if (P.IsNameToken() && !P.IsKeyword("INTO") && !P.IsKeyword("FROM")) {
        Field.Alias = P.ParsePrimary(ClauseFlags::NameItem);
    }
    const std::string ItemText = P.GetExpressionText();
    TExpToken* Tree = Field.Expression.get();
    if (Tree->Kind == TokenKind::ColumnName) {
        Field.Calculated = false;
        Field.Text = ItemText;
        Field.TableName = Tree->TableName();
        Field.SetColumnName(Tree->ColumnName());
    } else if (IsAggregateCall(Tree)) {
        SetAggregateField(Field, *Tree, ItemText);
    } else if (HasAggregate(Tree)) {
        // Replaces nothing in the tree; it adds one hidden field per aggregate call and a link
        // from the call to that field.
        CollectAggregates(Tree);
        Field.Calculated = true;
        Field.AggregateInside = true;
        Field.Text = ItemText;
        Calculated = true;
        AggregateInside = true;
    } else {
        Field.Calculated = true;
        Field.Text = ItemText;
        Calculated = true;
    }
    // Comes last because SetAggregateField clears ResultName. In "SUM(a) total" the alias must win
    // over the name that is generated later.
    if (Field.Alias) {
        Verifier().CheckColumnName(Field.Alias.get());
        Field.ResultName = Field.Alias->ColumnName();
        Field.NameGenerated = false;
    }
}

// Fills a field from an aggregate call, for select items and for the hidden fields of
// CollectAggregates alike. The Uses flags are set on the query, so one such field marks the whole
// query.
void TDataQuery::SetAggregateField(TResultField& Field, const TExpToken& Call, const std::string& FieldText) {
    TExpToken* First = Call.GetArgument(0);
    // SUM(MAX(a)) is refused, with the error on the inner argument. A missing argument is null,
    // for which HasAggregate returns false.
    if (HasAggregate(First)) Verifier().RaiseError(First, "Invalid nesting of aggregate functions");
    switch (Call.Code) {
    case Code::Sum: Field.AggregateKind = AggregateKind::Sum; break;
    case Code::RunSum:
        Field.AggregateKind = AggregateKind::RunSum;
        UsesRunSum = true;
        break;
    case Code::Min: Field.AggregateKind = AggregateKind::Min; break;
    case Code::Max: Field.AggregateKind = AggregateKind::Max; break;
    case Code::Avg:
        Field.AggregateKind = AggregateKind::Avg;
        UsesAvg = true;
        break;
    case Code::StdDev:
        Field.AggregateKind = AggregateKind::StdDev;
        UsesStdDev = true;
        break;
    // Aggregate codes without a case of their own are treated as a count.
    default: Field.AggregateKind = AggregateKind::Count; break;
    }
    // A call without an argument has no source column to record and keeps just its kind.
    if (!First) return;
    // SUM(a) reads the column a directly and is not calculated. SUM(a * 2) takes the other branch
    // and marks both field and query as calculated.
    if (First->Kind == TokenKind::ColumnName) {
        Field.Calculated = false;
        Field.TableName = First->TableName();
        Field.SetColumnName(First->ColumnName());
        Field.Text = FieldText;
        // Verification names an aggregate's result column.
        Field.ResultName.clear();
    } else {
        Field.Calculated = true;
        Field.Text = FieldText;
        Calculated = true;
    }
}

// Walks an expression and stops at each aggregate call. A column met outside such a call raises,
// so SUM(a) + b is refused even with GROUP BY b, which has not been read at this point. The a
// inside SUM is never visited, as the walk does not enter the call. Constants fall through to the
// default.
void TDataQuery::CollectAggregates(TExpToken* Tree) {
    if (!Tree) return;
    switch (Tree->Kind) {
    case TokenKind::UnaryOperator:
        CollectAggregates(Tree->Left);
        break;
    case TokenKind::BinaryOperator:
    case TokenKind::CompareOperator:
        CollectAggregates(Tree->Left);
        CollectAggregates(Tree->Right);
        break;
    case TokenKind::ExtendedBinaryOperator:
        for (TExpToken* Argument : Tree->Arguments) CollectAggregates(Argument);
        break;
    case TokenKind::FunctionName: {
        // An ordinary function may wrap aggregates, so its arguments are searched like operands.
        if (!IsAggregateCall(Tree)) {
            for (TExpToken* Argument : Tree->Arguments) CollectAggregates(Argument);
            break;
        }
        auto Hidden = std::make_unique<TResultField>(this);
        // The hidden field owns a copy of the call, while the original stays in the item's tree.
        Hidden->Expression = CopyExpressionTree(Tree);
        Hidden->HiddenAggregate = true;
        TResultField& Field = *Hidden;
        AggregateFields.push_back(std::move(Hidden));
        // Holds plain pointers to the call and to the hidden field. Both must outlive the link, so
        // the item's tree must not be rebuilt while links point into it.
        AggregateLinks_.emplace_back(Tree, &Field);
        SetAggregateField(Field, *Tree, AggregateCallText(*Tree));
        break;
    }
    case TokenKind::ColumnName:
        Verifier().RaiseError(Tree, "Invalid use of non-aggregated column in expression");
    default:
        break;
    }
}

void TDataQuery::ParseInto() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("INTO")) return;
    // INTO belongs to a query without a parent; in a sub-query or a set-operation member it is an
    // error.
    if (Parent) P.RaiseInvalidExpression(false);
    P.NextToken();
    RequestLive = false;
    TableName = ParseTableName();
}

// Counts the parentheses in front of a FROM item. ParseFromClause takes them off again after the
// joins, so the count carries over between the two. The limit is tested before the increment, as
// an unsigned count would wrap to 0.
void TDataQuery::SkipOpenParentheses() {
    TExpressionParser& P = Parser();
    while (P.SkipToken('(')) {
        if (OpenParentheses_ == std::numeric_limits<std::uint32_t>::max()) P.RaiseExpected("table name", false);
        ++OpenParentheses_;
    }
}

TSourceTable& TDataQuery::ParseSourceTable() {
    TExpressionParser& P = Parser();
    auto Table = std::make_unique<TSourceTable>(this);
    // Positions start at 1 and follow the order of the text, across commas and joins. Line and
    // column are taken before ParseTableName moves past the name.
    Table->Position = static_cast<std::int32_t>(SourceTables.size() + 1);
    Table->Line = static_cast<std::int32_t>(P.LineNo());
    Table->Column = P.GetTokenColumn();
    TSourceTable& Added = *Table;
    SourceTables.push_back(std::move(Table));
    Added.SetTableName(ParseTableName());
    return Added;
}

// After AS any name token is accepted, even a stop word: "t AS LEFT" names a correlation, "t LEFT"
// begins a join. The method steps past AS but leaves the name itself for the caller.
bool TDataQuery::AtCorrelationName(std::span<const std::string_view> StopWords) {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("AS")) {
        P.NextToken();
        if (!P.IsNameToken()) P.RaiseExpected("table correlation name", false);
        return true;
    }
    if (!P.IsNameToken()) return false;
    for (std::string_view Word : StopWords)
        if (P.IsKeyword(Word)) return false;
    return true;
}

void TDataQuery::ParseCorrelationName(TSourceTable& Table, std::span<const std::string_view> StopWords) {
    TExpressionParser& P = Parser();
    if (!AtCorrelationName(StopWords)) return;
    // The name is read before the step to the next token, and too long a one is refused rather
    // than cut.
    std::string Name = P.GetTokenString();
    if (Name.size() > ShortStringMax) P.RaiseExpected("table correlation name", false);
    Table.SetCorrelationName(Name);
    P.NextToken();
}

void TDataQuery::FinishTableReference(TSourceTable& Table) {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("EXCLUSIVE")) {
        Table.Exclusive = 1;
        P.NextToken();
    }
    // Checked after the correlation name has been read, so an alias is compared and not the table
    // name it replaces. The table itself is passed along, as it is already in SourceTables.
    CheckCorrelationName(Table.CorrelationName, &Table);
}

// A set-operation member is recognised through its parent. In "INSERT INTO t SELECT a FROM u UNION
// SELECT a FROM v COMMIT FLUSH" the query on v needs the same answer as the one on u.
bool TDataQuery::InInsertSelect() const {
    if (NestingKind == NestingKind::InsertSelect) return true;
    return SetOperation != SetOperation::None && Parent && Parent->NestingKind == NestingKind::InsertSelect;
}

void TDataQuery::ParseFromList() {
    TExpressionParser& P = Parser();
    P.CheckKeyword("FROM");
    P.NextToken();
    for (;;) {
        SkipOpenParentheses();
        TSourceTable& Table = ParseSourceTable();
        // In the SELECT of an INSERT, COMMIT starts the INSERT's own clause and must not become an
        // alias. Elsewhere it is an ordinary name, and "u AS COMMIT" works in both places.
        if (!InInsertSelect() || !P.IsKeyword("COMMIT")) ParseCorrelationName(Table, FromStopWords);
        FinishTableReference(Table);
        ParseFromClause();
        if (!P.IsToken(',')) break;
        MultiTable = true;
        P.NextToken();
    }
}

// Reads the joins that follow a FROM item, left to right. All branches leave JOIN as the current
// token, so the step behind it is shared. ON is required here, which is why the stop words are
// fewer than for a plain item.
void TDataQuery::ParseFromClause() {
    TExpressionParser& P = Parser();
    constexpr std::string_view JoinStopWords[] = {"EXCLUSIVE", "ON"};
    bool Joined = false;
    for (;;) {
        std::uint8_t Kind;
        if (P.IsKeyword("JOIN")) {
            Kind = JoinKind::Inner;
        } else if (P.IsKeyword("INNER")) {
            P.NextToken();
            P.CheckKeyword("JOIN");
            Kind = JoinKind::Inner;
        } else if (P.IsKeyword("LEFT") || P.IsKeyword("RIGHT")) {
            // Decided before the step to the next token, while LEFT or RIGHT is still current.
            Kind = P.IsKeyword("LEFT") ? JoinKind::LeftOuter : JoinKind::RightOuter;
            P.NextToken();
            if (P.IsKeyword("OUTER")) P.NextToken();
            P.CheckKeyword("JOIN");
        } else {
            break;
        }
        P.NextToken();
        Joined = true;
        MultiTable = true;
        TSourceTable& Table = ParseSourceTable();
        ParseCorrelationName(Table, JoinStopWords);
        FinishTableReference(Table);
        P.CheckKeyword("ON");
        P.NextToken();
        TExpTreePtr Condition = ParseJoinCondition();
        // Keeps the address of the table, which stays valid because SourceTables holds pointers.
        JoinExpressions.push_back(std::make_unique<TJoinExpression>(this, &Table, std::move(Condition), Kind));
        // For "((a JOIN b ON ...) JOIN c ON ...)" the count starts at 2, falls to 1 after the
        // first condition and to 0 after the second. At 0 a further ")" is left alone, since it
        // may close the sub-query around this one.
        while (OpenParentheses_ > 0 && P.IsToken(')')) {
            P.NextToken();
            --OpenParentheses_;
        }
    }
    // Full outer joins are not supported, after a join or a plain table.
    if (P.IsKeyword("FULL")) P.RaiseInvalidExpression(false);
    if (Joined && OpenParentheses_ > 0) P.RaiseExpected(")", false);
}

TExpTreePtr TDataQuery::ParseWhereExpression() { return Parser().ParseExpression(ClauseFlags::Where); }

TExpTreePtr TDataQuery::ParseHavingExpression() { return Parser().ParseExpression(ClauseFlags::Having); }

TExpTreePtr TDataQuery::ParseJoinCondition() { return Parser().ParseExpression(ClauseFlags::JoinCondition); }

void TDataQuery::ParseWhere() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("WHERE")) return;
    P.NextToken();
    WherePresent = true;
    WhereTree = ParseWhereExpression();
}

// GROUP without BY raises, and at least one field is required.
void TDataQuery::ParseGroupBy() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("GROUP")) return;
    P.NextToken();
    P.CheckKeyword("BY");
    P.NextToken();
    GroupByPresent = true;
    do {
        GroupByFields.push_back(std::make_unique<TGroupByField>(this));
        ParseGroupByField(*GroupByFields.back());
    } while (P.SkipToken(','));
}

void TDataQuery::ParseHaving() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("HAVING")) return;
    P.NextToken();
    HavingPresent = true;
    // Only noted here; nothing in this method compares it with GroupByPresent.
    HavingNeedsGroupBy = true;
    HavingTree = ParseHavingExpression();
}

// Runs once from ParseSelect and again after a chain of set operations. Without an ORDER BY, a
// sub-query gets the order "1" by default and other queries get none.
void TDataQuery::ParseOrderBy() {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("ORDER")) {
        // Taken while ORDER is the current token, so the stored position is that of the clause and
        // not of its first field.
        OrderByLine = static_cast<std::int32_t>(P.LineNo());
        OrderByColumn = P.GetTokenColumn();
        P.NextToken();
        P.CheckKeyword("BY");
        P.NextToken();
        // An explicit order replaces the one a sub-query got by default.
        if (OrderByImplicit) {
            // Happens with "IN (SELECT a FROM u UNION SELECT a FROM v ORDER BY a)": the first call
            // added the default order, the second finds the real one.
            OrderByFields.clear();
            OrderByImplicit = false;
        }
        OrderByPresent = true;
        do {
            OrderByFields.push_back(std::make_unique<TOrderByField>(this));
            ParseOrderByField(*OrderByFields.back());
        } while (P.SkipToken(','));
        // Stands once after the last field and applies to the whole list.
        if (P.IsKeyword("NOCASE")) {
            OrderByNoCase = true;
            P.NextToken();
        }
        return;
    }
    // The second test keeps the call after a chain from adding another default field.
    if (NestingKind != NestingKind::SubQuery || OrderByImplicit) return;
    OrderByPresent = true;
    OrderByImplicit = true;
    OrderByNoCase = false;
    auto Field = std::make_unique<TOrderByField>(this);
    Field->ColumnNumber = 1;
    Field->Text = "1";
    // Builds the token that a written "ORDER BY 1" would yield: a four-byte integer constant.
    Field->Token.reset(new TExpToken);
    TExpToken& One = *Field->Token;
    One.Kind = TokenKind::ConstantValue;
    One.Text = "1";
    One.Query = TExpContext(static_cast<rezezo::TDataQuery*>(this));
    One.DataType = TypeInteger;
    // The size is set before the value is written, so that the buffer has room for the four bytes.
    One.SetValueSize(sizeof(std::int32_t));
    PutLittleEndian(One.Value(), std::int32_t{1});
    OrderByFields.push_back(std::move(Field));
}

// Fills either the names or the number, according to the kind of item; the other outputs keep
// their values.
void TDataQuery::TakeItemReference(TExpToken* Item, std::string& ItemTable, std::string& ItemColumn,
                                   std::uint16_t& ColumnNumber) {
    TExpressionVerifier& V = Verifier();
    V.CheckColumnOrConstant(Item);
    if (Item->Kind == TokenKind::ColumnName) {
        ItemTable = Item->TableName();
        ItemColumn = Item->ColumnName();
        return;
    }
    V.CheckIntegerOperand(Item, false);
    // A number a 16-bit field cannot hold, or 0, names no column.
    const std::int64_t Number = IntegerValue(*Item);
    // Accepts 1 to 65535. Without the test the cast would turn 65536 into 0 and 70000 into 4464,
    // another column.
    if (Number < 1 || Number > std::numeric_limits<std::uint16_t>::max()) V.RaiseExpected(Item, "column number");
    ColumnNumber = static_cast<std::uint16_t>(Number);
}

// Ascending is the default, so ASC changes no field. The text is taken after the direction has
// been read.
void TDataQuery::ParseOrderByField(TOrderByField& Field) {
    TExpressionParser& P = Parser();
    P.MarkExpressionStart();
    Field.Token = P.ParsePrimary(ClauseFlags::NameItem);
    if (P.IsKeyword("ASC") || P.IsKeyword("ASCENDING")) {
        P.NextToken();
    } else if (P.IsKeyword("DESC") || P.IsKeyword("DESCENDING")) {
        Field.Descending = true;
        P.NextToken();
    }
    Field.Text = P.GetExpressionText();
    TakeItemReference(Field.Token.get(), Field.TableName, Field.ColumnName, Field.ColumnNumber);
}

void TDataQuery::ParseGroupByField(TGroupByField& Field) {
    TExpressionParser& P = Parser();
    P.MarkExpressionStart();
    Field.Token = P.ParsePrimary(ClauseFlags::NameItem);
    Field.Text = P.GetExpressionText();
    TakeItemReference(Field.Token.get(), Field.TableName, Field.ColumnName, Field.ColumnNumber);
}

// The options have a fixed order and each may be absent. One written too early for its place is
// left over for whatever is parsed next.
void TDataQuery::ParseSelectOptions() {
    ParseTop();
    ParseLocale();
    ParseEncrypted();
    ParseNoJoinOptimize();
    ParseJoinOptimizeCosts();
}

void TDataQuery::ParseTop() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("TOP")) return;
    P.NextToken();
    TopCount = ParseInteger();
}

// Takes an unsigned literal that fits 32 bits; a minus sign is a token of its own and raises.
std::int32_t TDataQuery::ParseInteger() {
    TExpressionParser& P = Parser();
    if (!P.IsToken(ExpTokenType::Integer) || !IsValidIntegerStr(P.GetTokenText())) P.RaiseExpected("Integer", false);
    const std::int32_t Value = StrToInt(P.GetTokenText());
    P.NextToken();
    return Value;
}

// Accepts LOCALE CODE with a number or LOCALE with a name. The tests run left to right, so
// StrToInt sees only text that passed the check. The token is passed at the end for both forms, as
// its text is read twice.
void TDataQuery::ParseLocale() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("LOCALE")) return;
    P.NextToken();
    if (P.IsKeyword("CODE")) {
        P.NextToken();
        if (!P.IsToken(ExpTokenType::Integer) || !IsValidIntegerStr(P.GetTokenText()) ||
            !Engine().IsLocaleSupported(static_cast<std::uint32_t>(StrToInt(P.GetTokenText()))))
            P.RaiseExpected("locale code", false);
        LocaleID = StrToInt(P.GetTokenText());
    } else {
        if (!P.IsNameToken() || !Engine().LocaleNameExists(P.GetTokenString()))
            P.RaiseExpected("locale constant", false);
        LocaleID = static_cast<std::int32_t>(Engine().FindLocaleID(P.GetTokenString()));
    }
    LocaleGiven = true;
    P.NextToken();
}

void TDataQuery::ParseEncrypted() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("ENCRYPTED")) return;
    P.NextToken();
    P.CheckKeyword("WITH");
    P.NextToken();
    if (!P.IsStringToken()) P.RaiseExpected("String", false);
    // A cut password would encipher the table under another password than
    // the one given.
    Password = ParseShortText("password");
    // An empty password counts as given but does not switch encryption on, hence the two flags.
    Encrypted = !Password.empty();
    EncryptedGiven = true;
}

void TDataQuery::ParseNoJoinOptimize() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("NOJOINOPTIMIZE")) return;
    NoJoinOptimize = true;
    P.NextToken();
}

void TDataQuery::ParseJoinOptimizeCosts() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("JOINOPTIMIZECOSTS")) return;
    JoinOptimizeCosts = true;
    P.NextToken();
}

// Reads the whole chain in one loop and hangs each member on this query, so "a UNION b EXCEPT c"
// gives two members side by side and not one inside the other.
void TDataQuery::ParseSetOperations() {
    TExpressionParser& P = Parser();
    bool Parsed = false;
    for (;;) {
        std::uint8_t Operation;
        if (P.IsKeyword("UNION"))
            Operation = SetOperation::Union;
        else if (P.IsKeyword("INTERSECT"))
            Operation = SetOperation::Intersect;
        else if (P.IsKeyword("EXCEPT"))
            Operation = SetOperation::Except;
        else
            break;
        if (OrderByPresent && !OrderByImplicit) P.RaiseInvalidExpression(false);
        P.NextToken();
        if (P.IsKeyword("ALL")) {
            // Relies on the ALL form of each operation having the code right after its plain form;
            // new codes must not be put between them. DISTINCT leaves the operation as it is.
            ++Operation;
            P.NextToken();
        } else if (P.IsKeyword("DISTINCT")) {
            P.NextToken();
        }
        // The dispatch would take any statement kind here.
        if (!P.IsKeyword("SELECT") && !P.IsToken('(')) P.RaiseExpected("SELECT", false);
        std::unique_ptr<TDataQuery> Member = OwnerStatement->CreateSqlQuery();
        // The reference is taken first, because Member is empty once it has been moved into
        // AddSetQuery.
        TDataQuery& Added = *Member;
        Added.RequestLive = true;
        // Must be set before ParseNested, since ParseSelect reads it to leave ORDER BY and the
        // rest of the chain to this query.
        Added.SetOperation = Operation;
        AddSetQuery(std::move(Member));
        ParseNested(Added);
        Parsed = true;
    }
    // Without a chain, ParseSelect has already read ORDER BY and the options. After one, they are
    // read here for the first query, behind the last member.
    if (!Parsed) return;
    ParseOrderBy();
    ParseSelectOptions();
}

}  // namespace rezezo::sql
