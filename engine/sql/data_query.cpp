/*
 * Provides the basic services of a query node: ownership of nested queries and tables, orderly
 * teardown, and access to the parser, verifier and errors of the owning statement. The alias list
 * and the correlation names share one order, CompareNames, so names equal under it count as the
 * same name. The expression layers see queries through a base type, and AsSqlQuery turns such a
 * pointer back into this module's type.
 */
#include "engine/sql/data_query.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"

namespace rezezo::sql {

// ---- Nodes ----

void TResultField::SetColumnName(std::string_view Name) {
    if (Name == ColumnName) return;
    ColumnName = std::string(Name);
    // Only the first real name becomes the result name: after "Naziv" and then "Cena", the column
    // is Cena but the result name is still Naziv.
    if (ResultName.empty() && Name != "*") ResultName = ColumnName;
}

void TCreateIndex::ClearFields() {
    while (!Fields.empty()) Fields.pop_back();
}

// ---- Source alias lists ----

void TSourceAliasStringList::AddSplit(std::string_view Text, char Separator) {
    // Empty pieces are kept: "a;;b" split at ';' adds "a", "" and "b", and an empty text adds one
    // empty item.
    for (;;) {
        const std::size_t At = Text.find(Separator);
        Add(std::string(Text.substr(0, At)));
        if (At == std::string_view::npos) return;
        Text.remove_prefix(At + 1);
    }
}

void TSourceAliasStringList::Sort() {
    // Stable, so items equal as names keep the order in which they were added.
    std::stable_sort(Items.begin(), Items.end(),
                     [](const std::string& A, const std::string& B) { return CompareNames(A, B) < 0; });
}

// The list must have been sorted by Sort. For "b" in {"b", "b", "b"} the first probe hits index 1;
// without AcceptDuplicates the search goes on to the left and answers 0, with it the loop ends at
// once with 1. An empty list gives false and index 0.
bool TSourceAliasStringList::Find(std::string_view Text, int& Index) const {
    int Low = 0;
    int High = static_cast<int>(Items.size()) - 1;
    bool Found = false;
    while (Low <= High) {
        const int Middle = Low + (High - Low) / 2;
        const int Order = CompareNames(Items[static_cast<std::size_t>(Middle)], Text);
        if (Order < 0) {
            Low = Middle + 1;
        } else {
            High = Middle - 1;
            if (Order == 0) {
                Found = true;
                // The first of equal items, unless duplicates are welcome.
                if (AcceptDuplicates) Low = Middle;
            }
        }
    }
    Index = Low;
    return Found;
}

// ---- The query ----

TDataQuery::TDataQuery(TQueryStatement* Statement) : OwnerStatement(Statement) {}

TDataQuery::~TDataQuery() {
    // Before the cursors it names go, with a lock it may hold.
    RefreshHold.End();
    KeptWhere.Forget();
    // The result goes first: a live one is a source table's cursor.
    CloseResult();
    // Nested queries go last: tokens of this query's trees name them.
    ColumnNames.reset();
    TransactionTables.reset();
    StopWords.clear();
    SourceTables.clear();
    FunctionTables.clear();
    JoinExpressions.clear();
    ResultFields.clear();
    // These are borrowed pointers to call tokens and hidden fields; nothing is freed through them.
    AggregateLinks_.clear();
    AggregateFields.clear();
    UpdateFields.clear();
    UpdateValues.clear();
    CreateFields.clear();
    CreateIndexes.clear();
    TextIndex.reset();
    OrderByFields.clear();
    GroupByFields.clear();
    WhereTree.reset();
    HavingTree.reset();
    ScanTree.reset();
    DeferredTree.reset();
    SubQueries.clear();
    SetQueries.clear();
}

rezezo::TQueryStatement* TDataQuery::Statement() const { return OwnerStatement; }

rezezo::TDataQuery* TDataQuery::SubQuery(int Index) const {
    // An index out of range, a negative one included, throws std::out_of_range.
    return SubQueries.at(static_cast<std::size_t>(Index)).get();
}

rezezo::TDataQuery* TDataQuery::AddSubQuery(std::unique_ptr<rezezo::TDataQuery> SubQuery) {
    std::unique_ptr<TDataQuery> Own(AsSqlQuery(SubQuery.release()));
    // Taken before the move, which leaves Own null.
    TDataQuery* Added = Own.get();
    AddSubQuery(std::move(Own));
    return Added;
}

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> SubQuery) { SubQueries.push_back(std::move(SubQuery)); }

void TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> SetQuery) { SetQueries.push_back(std::move(SetQuery)); }

void TDataQuery::SetSubQuery(bool IsSubQuery, int Kind) {
    // Before "::" only namespaces and types are looked up, so NestingKind::TopLevel is the
    // namespace's constant although a member has the same name.
    NestingKind = IsSubQuery ? static_cast<std::uint8_t>(Kind) : NestingKind::TopLevel;
    // Turning the sub-query state off does not reset RequestLive.
    if (IsSubQuery) RequestLive = true;
}

rezezo::TSourceTable* TDataQuery::SourceTable(int Index) const {
    return SourceTables.at(static_cast<std::size_t>(Index)).get();
}

rezezo::TSourceTable* TDataQuery::AddSourceTable() {
    FunctionTables.push_back(std::make_unique<TSourceTable>(this));
    // The table is held by unique_ptr, so this pointer stays valid when the list grows.
    return FunctionTables.back().get();
}

TSourceTable* TDataQuery::GetFirstSourceTable() const {
    return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

void TDataQuery::RaiseError(std::string_view Message) const { OwnerStatement->RaiseError(Message); }

TResultField* TDataQuery::HiddenAggregateOf(const TExpToken* Call) const {
    // Calls are matched by token address, not by text, so two calls written alike are told apart.
    for (const auto& [Token, Field] : AggregateLinks_)
        if (Token == Call) return Field;
    return nullptr;
}

TExpressionParser& TDataQuery::Parser() const { return OwnerStatement->Parser; }

TExpressionVerifier& TDataQuery::Verifier() const { return OwnerStatement->Verifier; }

bool TDataQuery::TNameLess::operator()(const std::string& A, const std::string& B) const {
    return CompareNames(A, B) < 0;
}

void TDataQuery::CheckCorrelationName(std::string_view Name, TSourceTable* Table) {
    // When the name is taken, emplace changes nothing and At points to the earlier entry, which
    // gives the error its position.
    const auto [At, Added] = CorrelationNames_.emplace(std::string(Name), Table);
    if (Added) return;
    const TSourceTable& Earlier = *At->second;
    Verifier().RaiseErrorAt(Earlier.Line, Earlier.Column,
                            "Duplicate table or table correlation name " + std::string(Name));
}

// The cast is unchecked: Query must be null, which stays null, or a query of this module.
TDataQuery* AsSqlQuery(rezezo::TDataQuery* Query) { return static_cast<TDataQuery*>(Query); }

TDataQuery* AsSqlQuery(const TExpContext& Context) { return AsSqlQuery(Context.Query()); }

}  // namespace rezezo::sql
