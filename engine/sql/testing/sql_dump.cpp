/*
 * Writes a query and the queries nested in it as indented text, so that a test can compare what
 * parsing and verification left behind. DumpInto gathers the plain members in a TFields, which
 * drops values equal to their defaults, then adds the lists, the result cursor and the nested
 * queries by recursion. Tables are shown by their place in the query's list instead of by pointer,
 * so the text does not change from run to run. The order of the calls is the order of the output,
 * so moving one changes the dump.
 */
#include "engine/sql/testing/sql_dump.h"

#include <concepts>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_text.h"
#include "engine/expr/testing/exp_tree_dump.h"

namespace korvex::testing {

using namespace rezezo::sql;
// The SQL module's query, not the engine's interface of the same name.
using rezezo::sql::TDataQuery;
using rezezo::TExpToken;
using rezezo::TExpTreePtr;

namespace {

// Quotes inside the text are not escaped: the dump is meant for reading and comparing, not for
// parsing back.
std::string Quoted(std::string_view Text) { return "\"" + std::string(Text) + "\""; }

// "Name=value" pieces of one item, or "Name: value" lines of a query; each
// only when the value differs from the default.
class TFields {
public:
    // With a Default of true only false is shown, as for NameGenerated.
    void Add(std::string_view Name, bool Value, bool Default = false) {
        if (Value != Default) Put(Name, Value ? "true" : "false");
    }
    // Leaves bool to the overload above, which prints words. The type_identity_t keeps Default out
    // of deduction, so T comes from Value alone and a plain literal can serve as the default. A
    // char counts as an integer here and would print as its number.
    template <typename T>
        requires(std::integral<T> && !std::same_as<T, bool>)
    void Add(std::string_view Name, T Value, std::type_identity_t<T> Default = T{}) {
        if (Value != Default) Put(Name, std::to_string(Value));
    }
    // Value has to be a std::string already: a bare character pointer would convert to bool more
    // readily and pick the first overload.
    void Add(std::string_view Name, const std::string& Value, const std::string& Default = {}) {
        if (Value != Default) Put(Name, Quoted(Value));
    }
    // A null tree is the default and adds nothing.
    void Add(std::string_view Name, const TExpTreePtr& Tree) {
        if (Tree) Put(Name, DumpExpressionTree(Tree.get()));
    }
    // Adds the piece without comparing or quoting, so the caller decides whether it appears and
    // how it looks.
    void AddText(std::string_view Name, std::string Value) { Put(Name, std::move(Value)); }

    // One line per field, for a query.
    std::string Lines(const std::string& Indent) const {
        // Each line ends with a line feed, so the result can be appended to directly; with no
        // fields it is empty.
        std::string Out;
        for (const auto& [Name, Value] : Fields_) Out += Indent + Name + ": " + Value + "\n";
        return Out;
    }
    // One line for all, for a list item.
    std::string Inline() const {
        // Pieces are parted by a single blank, with none at either end.
        std::string Out;
        for (const auto& [Name, Value] : Fields_) Out += (Out.empty() ? "" : " ") + Name + "=" + Value;
        return Out;
    }

private:
    // Kept as a list of pairs and not as a map, so the output follows the order of the calls and
    // does not sort by name.
    void Put(std::string_view Name, std::string Value) { Fields_.emplace_back(std::string(Name), std::move(Value)); }
    std::vector<std::pair<std::string, std::string>> Fields_;
};

// The number (from 1) of the select item whose tree holds the call token
// linked to Hidden; 0 for none.
int LinkedItem(const TDataQuery& Query, const TResultField& Hidden) {
    // Searches a tree depth first: the node itself, its Left and Right, then its Arguments, since
    // a call may stand inside another call's arguments.
    struct TFinder {
        const TDataQuery& Owner;
        const TResultField& Field;
        bool Holds(const TExpToken* Tree) const {
            if (!Tree) return false;
            // Compares addresses, so two hidden aggregates with equal contents are still told
            // apart.
            if (Owner.HiddenAggregateOf(Tree) == &Field) return true;
            if (Holds(Tree->Left) || Holds(Tree->Right)) return true;
            for (const TExpToken* Argument : Tree->Arguments)
                if (Holds(Argument)) return true;
            return false;
        }
    } Finder{Query, Hidden};
    // The first item that holds the call wins when several do.
    for (std::size_t i = 0; i < Query.ResultFields.size(); ++i)
        if (Finder.Holds(Query.ResultFields[i]->Expression.get())) return static_cast<int>(i + 1);
    return 0;
}

// Declared ahead because ResultFieldLine uses it before its definition.
int TableNumber(const TDataQuery& Query, const TSourceTable* Table);

// "type/subtype:size.scale", the parts after the type only when not 0.
std::string TypeText(std::uint8_t Type, std::uint8_t SubType, std::int32_t Size, std::uint8_t Scale) {
    // Type 3 with subtype 7, size 0 and scale 2 gives "3/7.2"; type 1 with size 20 gives "1:20".
    // The separator shows which part follows when others are left out.
    std::string Out = std::to_string(Type);
    if (SubType != 0) Out += "/" + std::to_string(SubType);
    if (Size != 0) Out += ":" + std::to_string(Size);
    if (Scale != 0) Out += "." + std::to_string(Scale);
    return Out;
}

// Serves both ResultFields and AggregateFields. Before verification the later pieces are mostly at
// their defaults and drop out, so the same line suits a query that was only parsed.
std::string ResultFieldLine(const TDataQuery& Query, const TResultField& F) {
    TFields Out;
    Out.Add("ColumnName", F.ColumnName);
    Out.Add("TableName", F.TableName);
    Out.Add("ResultName", F.ResultName);
    Out.Add("NameGenerated", F.NameGenerated, true);
    Out.Add("Calculated", F.Calculated);
    Out.Add("AggregateKind", F.AggregateKind);
    Out.Add("HiddenAggregate", F.HiddenAggregate);
    Out.Add("AggregateInside", F.AggregateInside);
    Out.Add("Text", F.Text);
    Out.Add("Expression", F.Expression);
    Out.Add("Alias", F.Alias);
    // Searched only for a hidden aggregate. A result of 0, no item holding its call, equals the
    // default and prints nothing.
    if (F.HiddenAggregate) Out.Add("LinkedFromItem", LinkedItem(Query, F));
    // What verification filled.
    Out.Add("Number", F.ResultNumber);
    // A column without a table gives 0, so the piece is left out.
    Out.Add("Table", TableNumber(Query, F.SourceTable));
    Out.Add("FieldNo", F.FieldNo);
    Out.Add("CountStar", F.CountStar);
    if (F.SourceType != 0)
        Out.AddText("Source", TypeText(F.SourceType, F.SourceSubType, F.SourceSize, F.SourceScale));
    if (F.ResultType != 0)
        Out.AddText("Result", TypeText(F.ResultType, F.ResultSubType, F.ResultSize, F.ResultScale));
    Out.Add("SupportCount", F.SupportCountField);
    Out.Add("SupportSum", F.SupportSumField);
    return Out.Inline();
}

// Finds the table by address and counts from 1. Null, or a table that is not in this query's own
// list, gives 0.
int TableNumber(const TDataQuery& Query, const TSourceTable* Table) {
    for (std::size_t i = 0; i < Query.SourceTables.size(); ++i)
        if (Query.SourceTables[i].get() == Table) return static_cast<int>(i + 1);
    return 0;
}

// "kind->target" for each join, the target by its place in the list, and
// the condition as SQL text.
std::string JoinsText(const TDataQuery& Query, const TSourceTable& T) {
    // A join of kind 1 to the second table, followed by one of kind 0 to the third without a
    // condition, reads [1->2 "..."; 0->3].
    std::string Out;
    for (const auto& Join : T.Joins) {
        Out += (Out.empty() ? "" : "; ") + std::to_string(Join->Kind) + "->" +
               std::to_string(TableNumber(Query, Join->Target));
        if (Join->Condition) Out += " " + Quoted(rezezo::ExpressionToText(Join->Condition.get()));
    }
    return "[" + Out + "]";
}

std::string SourceTableLine(const TDataQuery& Query, const TSourceTable& T) {
    TFields Out;
    Out.Add("TableName", T.TableName());
    // Uses TableName as the default, so the written name shows only where it differs.
    Out.Add("Written", T.NameAsWritten(), T.TableName());
    Out.Add("DatabaseName", T.DatabaseName);
    Out.Add("CorrelationName", T.CorrelationName);
    Out.Add("Exclusive", T.Exclusive);
    Out.Add("Position", T.Position);
    Out.Add("Line", T.Line);
    Out.Add("Column", T.Column);
    Out.Add("Level", T.JoinLevel);
    // Guarded here because AddText has no default test: without it a table with no joins would
    // print "Joins=[]".
    if (!T.Joins.empty()) Out.AddText("Joins", JoinsText(Query, T));
    if (T.RowCondition) Out.AddText("RowCondition", Quoted(rezezo::ExpressionToText(T.RowCondition.get())));
    return Out.Inline();
}

// Writes a heading and one numbered line per item, or nothing at all for an empty list. Items
// holds pointers, and Line receives the object each points to, so no entry may be null.
template <typename TItems, typename TLine>
void AddList(std::string& Out, const std::string& Indent, std::string_view Name, const TItems& Items, TLine&& Line) {
    if (Items.empty()) return;
    Out += Indent + std::string(Name) + ":\n";
    for (std::size_t i = 0; i < Items.size(); ++i)
        Out += Indent + "  " + std::to_string(i + 1) + ". " + Line(*Items[i]) + "\n";
}

// Shared by the CreateIndexes list and the single TextIndex, so both read alike.
std::string CreateIndexLine(const TCreateIndex& I) {
    TFields Out;
    Out.Add("IndexName", I.IndexName);
    Out.Add("Unique", I.Unique);
    Out.Add("NoCase", I.NoCase);
    Out.Add("Compression", I.Compression);
    Out.Add("Add", I.Add);
    Out.Add("Redefine", I.Redefine);
    Out.Add("Drop", I.Drop);
    Out.Add("Line", I.Line);
    Out.Add("Column", I.Column);
    std::string Fields;
    for (const auto& F : I.Fields) {
        // A fresh TFields for each column; their inline texts are joined with "; " inside one pair
        // of brackets.
        TFields Field;
        Field.Add("ColumnName", F->ColumnName);
        Field.Add("Descending", F->Descending);
        Field.Add("Text", F->Text);
        Field.Add("Token", F->Token);
        Fields += (Fields.empty() ? "" : "; ") + Field.Inline();
    }
    // An empty list shows too: a full-text index may have no columns.
    Out.AddText("Fields", "[" + Fields + "]");
    return Out.Inline();
}

// The set is a bit map in 64-bit words: C >> 6 picks the word and C & 63 the bit. For 'A', 65,
// that is word 1, bit 1. C is an int so that it can reach 256 and end the loop. Members come out
// in code order, unprintable ones as they are.
std::string CharacterSetText(const TCharacterSet& Set) {
    std::string Out;
    for (int C = 0; C < 256; ++C)
        if ((Set[static_cast<std::size_t>(C >> 6)] >> (C & 63)) & 1) Out += static_cast<char>(C);
    return Quoted(Out);
}

// The quotes go around the joined text, not around each name: two names read "A;B", and an empty
// list reads "".
std::string JoinedNames(const std::vector<std::string>& Names) {
    std::string Out;
    for (const std::string& Name : Names) Out += (Out.empty() ? "" : ";") + Name;
    return Quoted(Out);
}

// A borrowed result names its source table and index; a result table of
// the statement's own is shown with its fields and indexes once open.
std::string ResultCursorText(const TDataQuery& Q, const std::string& Indent) {
    // Q.ResultCursor must not be null; DumpInto tests it before calling.
    rezezo::TDataCursor& Cursor = *Q.ResultCursor;
    std::string Out;
    if (Q.BorrowedResultCursor) {
        // Found by comparing cursor addresses; stays 0 when no source table owns the cursor.
        int Table = 0;
        for (std::size_t i = 0; i < Q.SourceTables.size(); ++i)
            if (Q.SourceTables[i]->Cursor() == &Cursor) Table = static_cast<int>(i + 1);
        return Indent + "ResultCursor: borrowed from table " + std::to_string(Table) + " at index " +
               std::to_string(Cursor.GetIndexNumber()) + "\n";
    }
    Out += Indent + "ResultCursor: " + Quoted(Cursor.GetTableName()) + (Cursor.IsOpen() ? "" : " not open") + "\n";
    // The fields and indexes are read only from an open cursor.
    if (!Cursor.IsOpen()) return Out;
    Out += Indent + "  BlobBlockSize=" + std::to_string(Cursor.GetBlobBlockSize()) + "\n";
    // Fields are numbered from 1, so the last number is the count itself.
    for (int n = 1; n <= Cursor.GetFieldCount(); ++n) {
        const rezezo::TFieldDescriptor& D = *Cursor.GetFieldDesc(n);
        TFields Field;
        Field.Add("FieldNo", D.FieldNo());
        Field.Add("Name", D.FieldName());
        Field.AddText("Type", TypeText(D.EngineDataType(), D.EngineDataSubType(), D.DeclaredSize(), D.DeclaredDecimals()));
        Field.Add("Hidden", D.Hidden());
        Field.Add("Origin", D.SourceName());
        Out += Indent + "  Field " + Field.Inline() + "\n";
    }
    // Runs from 0 up to and including the count, unlike the fields: a count of 2 prints the
    // indexes 0, 1 and 2.
    for (std::uint8_t n = 0; n <= Cursor.GetIndexCount(); ++n) {
        const rezezo::TIndexDescriptor& X = Cursor.GetIndexDesc(n);
        TFields Index;
        Index.Add("Name", X.Name());
        Index.Add("Unique", X.Unique());
        Index.Add("NoCase", X.CaseInsensitive());
        Index.Add("Descending", X.Descending());
        Index.Add("Compression", X.Compression());
        // Field numbers in key order, with a minus before a descending one: "[1,-3]" is field 1
        // ascending, then field 3 descending.
        std::string Fields;
        for (std::size_t k = 0; k < X.FieldCount(); ++k)
            Fields += std::string(k ? "," : "") + (X.FieldDescending(k) ? "-" : "") + std::to_string(X.FieldNumber(k));
        Index.AddText("Fields", "[" + Fields + "]");
        Out += Indent + "  Index " + Index.Inline() + "\n";
    }
    return Out;
}

// Appends to Out, so that nested queries continue the same text. The kind is written first and
// without a default test, so even an untouched query gives one line.
void DumpInto(std::string& Out, const TDataQuery& Q, const std::string& Indent) {
    Out += Indent + "Kind: " + std::to_string(Q.StatementKind) + " " +
           std::string(TDataQuery::GetStatementName(Q.StatementKind)) + "\n";
    // A newly built query supplies the defaults that are not plain zero or empty. The dump thus
    // follows a change of such a default without an edit here.
    const TDataQuery Fresh(nullptr);
    TFields F;
    F.Add("Executed", Q.Executed);
    F.Add("CreateIndexNoCase", Q.CreateIndexNoCase);
    F.Add("CreateIndexUnique", Q.CreateIndexUnique);
    F.Add("Parenthesised", Q.Parenthesised);
    F.Add("RequestLive", Q.RequestLive);
    F.Add("RowsAffected", Q.RowsAffected);
    F.Add("MaxRowCount", Q.MaxRowCount, Fresh.MaxRowCount);
    F.Add("Distinct", Q.Distinct);
    F.Add("AggregateInside", Q.AggregateInside);
    F.Add("UsesAvg", Q.UsesAvg);
    F.Add("UsesStdDev", Q.UsesStdDev);
    F.Add("UsesRunSum", Q.UsesRunSum);
    F.Add("Calculated", Q.Calculated);
    F.Add("MultiTable", Q.MultiTable);
    F.Add("NoJoinOptimize", Q.NoJoinOptimize);
    F.Add("JoinOptimizeCosts", Q.JoinOptimizeCosts);
    F.Add("WherePresent", Q.WherePresent);
    F.Add("HavingPresent", Q.HavingPresent);
    F.Add("HavingNeedsGroupBy", Q.HavingNeedsGroupBy);
    F.Add("OrderByPresent", Q.OrderByPresent);
    F.Add("OrderByImplicit", Q.OrderByImplicit);
    F.Add("OrderByNoCase", Q.OrderByNoCase);
    F.Add("GroupByPresent", Q.GroupByPresent);
    F.Add("LiveResult", Q.LiveResult);
    F.Add("BorrowedResultCursor", Q.BorrowedResultCursor);
    F.Add("NestingKind", Q.NestingKind);
    F.Add("SetOperation", Q.SetOperation);
    F.Add("TableName", Q.TableName);
    F.Add("NewTableName", Q.NewTableName);
    F.Add("ImportExportExclusive", Q.ImportExportExclusive);
    F.Add("IndexName", Q.IndexName);
    F.Add("FileName", Q.FileName);
    // Turned into a string of one character, since the overload for integers would print the
    // character's number. The same holds for DecimalSeparator.
    F.Add("Delimiter", std::string(1, Q.Delimiter), std::string(1, Fresh.Delimiter));
    F.Add("WithHeaders", Q.WithHeaders);
    // Tests presence and not size, so an empty list that was given prints as "" and differs from
    // no list at all.
    if (Q.ColumnNames) F.AddText("ColumnNames", JoinedNames(*Q.ColumnNames));
    F.Add("DateFormat", Q.DateFormat, Fresh.DateFormat);
    F.Add("TimeFormat", Q.TimeFormat, Fresh.TimeFormat);
    F.Add("DecimalSeparator", std::string(1, Q.DecimalSeparator), std::string(1, Fresh.DecimalSeparator));
    F.Add("ForceIndexRebuild", Q.ForceIndexRebuild);
    F.Add("WhereTree", Q.WhereTree);
    F.Add("HavingTree", Q.HavingTree);
    F.Add("ScanTree", Q.ScanTree);
    F.Add("DeferredTree", Q.DeferredTree);
    F.Add("Encrypted", Q.Encrypted);
    F.Add("Password", Q.Password);
    F.Add("LocaleID", Q.LocaleID);
    F.Add("IndexPageSize", Q.IndexPageSize, Fresh.IndexPageSize);
    F.Add("BlobBlockSize", Q.BlobBlockSize, Fresh.BlobBlockSize);
    F.Add("Description", Q.Description);
    F.Add("UserMajorVersion", Q.UserMajorVersion, Fresh.UserMajorVersion);
    F.Add("UserMinorVersion", Q.UserMinorVersion, Fresh.UserMinorVersion);
    F.Add("LastAutoInc", Q.LastAutoInc, Fresh.LastAutoInc);
    F.Add("NoBackup", Q.NoBackup);
    // The Given flags are printed apart from their values: a page size given as its default hides
    // IndexPageSize but still prints "IndexPageSizeGiven: true".
    F.Add("EncryptedGiven", Q.EncryptedGiven);
    F.Add("LocaleGiven", Q.LocaleGiven);
    F.Add("IndexPageSizeGiven", Q.IndexPageSizeGiven);
    F.Add("BlobBlockSizeGiven", Q.BlobBlockSizeGiven);
    F.Add("DescriptionGiven", Q.DescriptionGiven);
    F.Add("UserMajorVersionGiven", Q.UserMajorVersionGiven);
    F.Add("UserMinorVersionGiven", Q.UserMinorVersionGiven);
    F.Add("CommitIntervalGiven", Q.CommitIntervalGiven);
    F.Add("LastAutoIncGiven", Q.LastAutoIncGiven);
    F.Add("CommitInterval", Q.CommitInterval);
    F.Add("Flush", Q.Flush);
    F.Add("TopCount", Q.TopCount, Fresh.TopCount);
    F.Add("IfExists", Q.IfExists);
    F.Add("IfNotExists", Q.IfNotExists);
    // Here an empty list prints nothing; the StopWordsGiven line is what can tell a given empty
    // list apart.
    if (!Q.StopWords.empty()) F.AddText("StopWords", JoinedNames(Q.StopWords));
    F.Add("StopWordsGiven", Q.StopWordsGiven);
    // Compared with an empty set first, because AddText would otherwise print an empty pair of
    // quotes.
    if (Q.SpaceCharacters != TCharacterSet{}) F.AddText("SpaceCharacters", CharacterSetText(Q.SpaceCharacters));
    F.Add("SpaceCharactersGiven", Q.SpaceCharactersGiven);
    if (Q.IncludeCharacters != TCharacterSet{})
        F.AddText("IncludeCharacters", CharacterSetText(Q.IncludeCharacters));
    F.Add("IncludeCharactersGiven", Q.IncludeCharactersGiven);
    F.Add("SelectStar", Q.SelectStar);
    if (Q.TransactionTables) F.AddText("TransactionTables", JoinedNames(*Q.TransactionTables));
    F.Add("SelectIdentity", Q.SelectIdentity);
    F.Add("HasAggregateColumn", Q.HasAggregateColumn);
    F.Add("HasNonAggregateColumn", Q.HasNonAggregateColumn);
    F.Add("HasBlobColumn", Q.HasBlobColumn);
    F.Add("HasBlobExpression", Q.HasBlobExpression);
    F.Add("ImplicitGroupBy", Q.ImplicitGroupBy);
    F.Add("AggregateShortcut", Q.AggregateShortcut);
    // Printed only under its flag, and with 255 as the default so that index 0 shows; the usual
    // default of 0 would hide it.
    if (Q.AggregateShortcut) F.Add("AggregateShortcutIndex", Q.AggregateShortcutIndex, std::uint8_t{255});
    F.Add("OrderByIndexFound", Q.OrderByIndexFound);
    // Index 0 has to show here too, so 255 is again the value left out.
    if (Q.OrderByIndexFound) F.Add("OrderByIndex", Q.OrderByIndex, std::uint8_t{255});
    F.Add("OrderByExpression", Q.OrderByExpression);
    F.Add("ResultUseCounted", Q.ResultUseCounted);
    // The plain members are written out at this point; a later F.Add would be lost.
    Out += F.Lines(Indent);

    // Text is the item as a string and Token its tree, so both are shown and a difference between
    // them can be seen.
    AddList(Out, Indent, "OrderByFields", Q.OrderByFields, [](const TOrderByField& I) {
        TFields Item;
        Item.Add("ColumnName", I.ColumnName);
        Item.Add("TableName", I.TableName);
        Item.Add("ColumnNumber", I.ColumnNumber);
        Item.Add("Descending", I.Descending);
        Item.Add("Text", I.Text);
        Item.Add("Token", I.Token);
        return Item.Inline();
    });
    AddList(Out, Indent, "GroupByFields", Q.GroupByFields, [](const TGroupByField& I) {
        TFields Item;
        Item.Add("ColumnName", I.ColumnName);
        Item.Add("TableName", I.TableName);
        Item.Add("ColumnNumber", I.ColumnNumber);
        Item.Add("Text", I.Text);
        Item.Add("Token", I.Token);
        return Item.Inline();
    });
    // Captures Q because a table's joins are shown by the places of their targets in
    // Q.SourceTables.
    const auto TableLine = [&](const TSourceTable& T) { return SourceTableLine(Q, T); };
    AddList(Out, Indent, "SourceTables", Q.SourceTables, TableLine);
    AddList(Out, Indent, "FunctionTables", Q.FunctionTables, TableLine);
    // Table is the number the same table has under SourceTables above, so the two lists can be
    // read together.
    AddList(Out, Indent, "JoinExpressions", Q.JoinExpressions, [&](const TJoinExpression& J) {
        TFields Item;
        Item.Add("Kind", J.Kind);
        Item.Add("Table", TableNumber(Q, J.Table));
        Item.Add("Condition", J.Condition);
        return Item.Inline();
    });
    AddList(Out, Indent, "ResultFields", Q.ResultFields,
            [&](const TResultField& R) { return ResultFieldLine(Q, R); });
    // Uses the select items' writer, so a hidden aggregate also names the item that its call
    // stands in.
    AddList(Out, Indent, "AggregateFields", Q.AggregateFields,
            [&](const TResultField& R) { return ResultFieldLine(Q, R); });
    AddList(Out, Indent, "UpdateFields", Q.UpdateFields, [](const TUpdateField& U) {
        TFields Item;
        Item.Add("ColumnName", U.ColumnName);
        Item.Add("TableName", U.TableName);
        Item.Add("Text", U.Text);
        Item.Add("Token", U.Token);
        return Item.Inline();
    });
    AddList(Out, Indent, "UpdateValues", Q.UpdateValues, [](const TUpdateValue& V) {
        TFields Item;
        Item.Add("Text", V.Text);
        Item.Add("Expression", V.Expression);
        return Item.Inline();
    });
    // As with the query's own options, the Given flags show a clause that set a value equal to its
    // default: an empty default value leaves only "DefaultValueGiven=true".
    AddList(Out, Indent, "CreateFields", Q.CreateFields, [](const TCreateField& C) {
        TFields Item;
        Item.Add("ColumnName", C.ColumnName);
        Item.Add("NewColumnName", C.NewColumnName);
        Item.Add("DataType", C.DataType);
        Item.Add("SubType", C.SubType);
        Item.Add("Size", C.Size);
        Item.Add("Scale", C.Scale);
        Item.Add("Description", C.Description);
        Item.Add("Required", C.Required);
        Item.Add("RequiredGiven", C.RequiredGiven);
        Item.Add("CharCase", C.CharCase);
        Item.Add("CharCaseGiven", C.CharCaseGiven);
        Item.Add("CompressionLevel", C.CompressionLevel);
        Item.Add("CompressionGiven", C.CompressionGiven);
        Item.Add("MinValue", C.MinValue);
        Item.Add("MinValueGiven", C.MinValueGiven);
        Item.Add("MaxValue", C.MaxValue);
        Item.Add("MaxValueGiven", C.MaxValueGiven);
        Item.Add("DefaultValue", C.DefaultValue);
        Item.Add("DefaultValueGiven", C.DefaultValueGiven);
        Item.Add("Add", C.Add);
        Item.Add("Redefine", C.Redefine);
        Item.Add("Drop", C.Drop);
        Item.Add("Position", C.Position);
        Item.Add("Text", C.Text);
        Item.Add("NameToken", C.NameToken);
        Item.Add("NewNameToken", C.NewNameToken);
        Item.Add("IfExists", C.IfExists);
        Item.Add("IfNotExists", C.IfNotExists);
        return Item.Inline();
    });
    // Comes after the source tables, whose numbers a borrowed result refers to.
    if (Q.ResultCursor) Out += ResultCursorText(Q, Indent);
    AddList(Out, Indent, "CreateIndexes", Q.CreateIndexes, CreateIndexLine);
    // A single index and not a list, so it stands on one line without a number.
    if (Q.TextIndex) Out += Indent + "TextIndex: " + CreateIndexLine(*Q.TextIndex) + "\n";
    if (!Q.Text.empty()) Out += Indent + "Text: " + Quoted(Q.Text) + "\n";
    // Four blanks deeper than this query, which sets a nested query apart from the list items,
    // indented by two.
    const std::string Inner = Indent + "    ";
    for (std::size_t i = 0; i < Q.SubQueries.size(); ++i) {
        Out += Indent + "SubQuery " + std::to_string(i + 1) + ":\n";
        // The nested query prints its own kind, members and lists. Its table numbers refer to its
        // own SourceTables, so table 1 there is not table 1 here.
        DumpInto(Out, *Q.SubQueries[i], Inner);
    }
    // Numbered separately from the sub-queries: both series start at 1.
    for (std::size_t i = 0; i < Q.SetQueries.size(); ++i) {
        Out += Indent + "SetQuery " + std::to_string(i + 1) + ":\n";
        DumpInto(Out, *Q.SetQueries[i], Inner);
    }
}

}  // namespace

// The outermost query has no indent, and the text ends with a line feed.
std::string DumpDataQuery(const TDataQuery& Query) {
    std::string Out;
    DumpInto(Out, Query, "");
    return Out;
}

}  // namespace korvex::testing
