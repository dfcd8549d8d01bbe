// TDataQuery: one SQL statement as the parser fills it, verification
// resolves it and execution runs it. A statement handle owns the top query;
// sub-queries and the members of a set-operation chain hang below it, and
// all of them share the handle's parser, verifier and parameter list.
//
// The parser (sql_parser.cpp, select_parser.cpp and the parsers of the
// other kinds) consists of methods of this class. Every list that owns its
// items holds them as unique_ptrs; so do the hidden aggregate fields, which
// stay owned here until verification moves them into the result fields.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/query_services.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/sql/plan/kept_where_filters.h"
#include "engine/sql/plan/refresh_hold.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/sql_nodes.h"
#include "engine/sql/statement_kinds.h"

namespace rezezo {
class TDataSession;
class TExpressionVerifier;
}  // namespace rezezo

namespace rezezo::sql {

class TQueryStatement;
class TSourceReadBatch;
class TSortedRows;

// What each clause lets its expressions contain (TParseFlags).
namespace ClauseFlags {
using namespace rezezo::ParseFlags;
inline constexpr TParseFlags SelectItem = AllowAggregates | AllowStar | AllowPredicates | AllowQualifiedNames;  // 39
inline constexpr TParseFlags Where = AllowPredicates | AllowParameters | AllowSubQueries | AllowQualifiedNames;  // 60
inline constexpr TParseFlags JoinCondition = AllowPredicates | AllowParameters | AllowQualifiedNames;  // 44
inline constexpr TParseFlags Having = AllowAggregates | AllowPredicates | AllowQualifiedNames;  // 37
inline constexpr TParseFlags InsertValue = AllowPredicates | AllowParameters;  // 12
inline constexpr TParseFlags SetValue = AllowPredicates | AllowParameters | AllowQualifiedNames;  // 44
inline constexpr TParseFlags NameItem = AllowQualifiedNames;  // aliases, ORDER BY and GROUP BY items
}  // namespace ClauseFlags

namespace NestingKind {
inline constexpr std::uint8_t TopLevel = 0;
inline constexpr std::uint8_t InsertSelect = 1;
inline constexpr std::uint8_t SubQuery = 2;
}  // namespace NestingKind

namespace SetOperation {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Union = 1;
inline constexpr std::uint8_t UnionAll = 2;
inline constexpr std::uint8_t Intersect = 3;
inline constexpr std::uint8_t IntersectAll = 4;
inline constexpr std::uint8_t Except = 5;
inline constexpr std::uint8_t ExceptAll = 6;
}  // namespace SetOperation

// A 256-bit character set of a full-text index option.
using TCharacterSet = std::array<std::uint64_t, 4>;

// Items compared as names (CompareNames); Sort and Find use that order.
class TSourceAliasStringList {
public:
    bool AcceptDuplicates = false;
    std::vector<std::string> Items;

    void Add(std::string Item) { Items.push_back(std::move(Item)); }
    // Splits Text at Separator and appends each piece.
    void AddSplit(std::string_view Text, char Separator);
    void Sort();
    // A binary search of the sorted list: true and the first equal item's
    // index (any equal item's when duplicates are accepted), or false and
    // the insertion point.
    bool Find(std::string_view Text, int& Index) const;
};

class TDataQuery final : public rezezo::TDataQuery {
public:
    explicit TDataQuery(TQueryStatement* Statement);
    ~TDataQuery() override;
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // ---- Identity and nesting ----
    TQueryStatement* OwnerStatement;
    TDataQuery* Parent = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> SubQueries;
    std::vector<std::unique_ptr<TDataQuery>> SetQueries;
    bool Executed = false;
    std::uint8_t StatementKind = StatementKind::Unknown;
    bool CreateIndexNoCase = false;
    bool CreateIndexUnique = false;
    bool Parenthesised = false;

    // ---- Execution settings and figures ----
    double ExecutionTime = 0;
    bool RequestLive = false;
    std::int32_t RowsAffected = 0;
    std::int32_t MaxRowCount = -1;

    // ---- SELECT flags ----
    bool Distinct = false;
    bool AggregateInside = false;
    bool UsesAvg = false;
    bool UsesStdDev = false;
    bool UsesRunSum = false;
    bool Calculated = false;
    bool MultiTable = false;
    bool NoJoinOptimize = false;
    bool JoinOptimizeCosts = false;
    bool WherePresent = false;
    bool HavingPresent = false;
    bool HavingNeedsGroupBy = false;
    bool OrderByPresent = false;
    bool OrderByImplicit = false;
    std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
    bool OrderByNoCase = false;
    std::int32_t OrderByLine = 0;  // of the ORDER keyword, for messages
    std::int32_t OrderByColumn = 0;
    bool GroupByPresent = false;
    std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
    bool LiveResult = false;
    bool BorrowedResultCursor = false;
    std::uint8_t NestingKind = NestingKind::TopLevel;
    std::uint8_t SetOperation = SetOperation::None;

    // ---- Names given in the statement ----
    std::string TableName;
    std::string NewTableName;
    bool ImportExportExclusive = false;
    std::string IndexName;
    std::string FileName;

    // ---- Import and export options ----
    char Delimiter = ',';
    bool WithHeaders = false;
    std::unique_ptr<std::vector<std::string>> ColumnNames;  // null: all columns
    std::string DateFormat = "yyyy-mm-dd";
    std::string TimeFormat = "hh:mm:ss.zzz ampm";
    char DecimalSeparator = '.';
    bool ForceIndexRebuild = false;

    // ---- Result and sources ----
    TDataDirectory* ResultDirectory = nullptr;
    TDataCursor* ResultCursor = nullptr;
    std::vector<std::unique_ptr<TSourceTable>> SourceTables;
    // LASTAUTOINC and IDENT_CURRENT tables; never part of the FROM list.
    std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
    std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
    std::vector<std::unique_ptr<TResultField>> ResultFields;
    std::vector<std::unique_ptr<TResultField>> AggregateFields;
    std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
    std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
    std::vector<std::unique_ptr<TCreateField>> CreateFields;
    std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
    std::unique_ptr<TCreateIndex> TextIndex;
    TExpTreePtr WhereTree;
    TExpTreePtr HavingTree;
    TExpTreePtr ScanTree;      // verification and optimisation
    TExpTreePtr DeferredTree;  // the WHERE optimiser's

    // ---- Table options ----
    bool Encrypted = false;
    std::string Password;
    std::int32_t LocaleID = 0;
    std::int32_t IndexPageSize = 4096;
    std::int32_t BlobBlockSize = 512;
    std::string Description;
    std::uint16_t UserMajorVersion = 1;
    std::uint16_t UserMinorVersion = 0;
    std::int32_t LastAutoInc = -1;
    bool NoBackup = false;
    bool EncryptedGiven = false;
    bool LocaleGiven = false;
    bool IndexPageSizeGiven = false;
    bool BlobBlockSizeGiven = false;
    bool DescriptionGiven = false;
    bool UserMajorVersionGiven = false;
    bool UserMinorVersionGiven = false;
    bool CommitIntervalGiven = false;
    bool LastAutoIncGiven = false;

    // ---- INSERT, UPDATE and DELETE options ----
    std::int32_t CommitInterval = 0;
    bool Flush = false;

    // ---- Other statement options ----
    std::int32_t TopCount = -1;
    bool IfExists = false;
    bool IfNotExists = false;
    std::vector<std::string> StopWords;
    bool StopWordsGiven = false;
    TCharacterSet SpaceCharacters{};
    bool SpaceCharactersGiven = false;
    TCharacterSet IncludeCharacters{};
    bool IncludeCharactersGiven = false;
    bool SelectStar = false;
    std::unique_ptr<std::vector<std::string>> TransactionTables;  // null until needed
    std::string Text;  // the statement's source text
    bool SelectIdentity = false;

    // ---- The seam the expression layers see ----
    rezezo::TQueryStatement* Statement() const override;
    rezezo::TDataQuery* ParentQuery() const override { return Parent; }
    std::string StatementText() const override { return Text; }
    int SubQueryCount() const override { return static_cast<int>(SubQueries.size()); }
    rezezo::TDataQuery* SubQuery(int Index) const override;
    rezezo::TDataQuery* AddSubQuery(std::unique_ptr<rezezo::TDataQuery> SubQuery) override;
    bool IsSubQuery() const override { return NestingKind == NestingKind::SubQuery; }
    int SubQueryKind() const override { return NestingKind; }
    // The sub-query of an IN predicate: nesting kind 2, always live.
    void SetSubQuery(bool IsSubQuery, int Kind) override;
    int SourceTableCount() const override { return static_cast<int>(SourceTables.size()); }
    rezezo::TSourceTable* SourceTable(int Index) const override;
    // A function table (LASTAUTOINC, IDENT_CURRENT).
    rezezo::TSourceTable* AddSourceTable() override;
    void ParseStatement(rezezo::TDataQuery* ParentQuery) override;
    // The IN filter on Query's result cursor for the current outer rows:
    // made (and written to the plan) at the first row, refreshed after.
    void ExecuteSubQuery(rezezo::TDataQuery* Query, TExpToken* Predicate) override;
    // The result cursor's filtered count; 11950 before there is a result.
    std::uint32_t ResultRecordCount() const override;
    // The sub-query's result column = the predicate's tested value, as a
    // constant linked to it (its own type unless it converts exactly).
    TExpTreePtr BuildSubQueryCondition(TExpToken* Predicate);
    // A column of this query's canned result table, typed as stored there.
    TExpTreePtr ResultColumnToken(int Number) const;
    // The IN filter on this sub-query's result cursor; ResetFilters forgets it.
    TFilter* SubQueryFilter = nullptr;

    // ---- Services ----
    void AddSubQuery(std::unique_ptr<TDataQuery> SubQuery);
    void AddSetQuery(std::unique_ptr<TDataQuery> SetQuery);
    TSourceTable* GetFirstSourceTable() const;
    // 11950 "SQL execution error - <Message>" through the statement.
    [[noreturn]] void RaiseError(std::string_view Message) const;
    static std::string_view GetStatementName(std::uint8_t Kind) { return sql::GetStatementName(Kind); }
    // The hidden aggregate field lifted out of a select item for the call
    // token Call; null for any other token.
    TResultField* HiddenAggregateOf(const TExpToken* Call) const;

    // The kind's right on Directory through the session (11288 when the
    // user lacks it); kinds without a right return at once.
    void CheckStatementRight(TDataDirectory* Directory);
    // Null for a parse-only statement.
    TDataSession* GetSession() const;
    TDataDirectory* GetDirectory() const;
    // The session's percent step between progress reports (100 for none).
    std::int32_t GetProgressStep() const;
    bool GetGeneratePlan() const;
    // Callback bridges: Data is the query; each forwards to the statement's
    // callback of its kind.
    static void QueryProgressBridge(void* Data, std::uint16_t Percent, bool& Abort);
    static void ProgressBridge(void* Data, std::uint16_t Percent);
    static void StepProgressBridge(void* Data, std::string_view Step, std::uint16_t Percent);
    static void DataLostBridge(void* Data, std::uint8_t Cause, std::string_view Context, bool& Continue,
                               bool& StopAsking);
    static void LogBridge(void* Data, std::string_view Text);
    // A canned result's cursor is closed and freed (a temporary table's
    // files go with it) and its directory released; a live result's cursor
    // is its source table's and only let go of.
    void CloseResult();

    // ---- Execution ----
    // Runs the prepared and verified statement: the sub-queries and set
    // members first, then the statement by its kind, timed and framed in
    // the plan. Result is the SELECT's cursor, null otherwise. False when a
    // progress callback aborted a SELECT or one of its sub-queries.
    bool ExecuteStatement(TDataCursor*& Result);
    // Each source cursor refreshed; the "Tables Involved" plan section.
    void AddTablesInvolved();
    // The LASTAUTOINC and IDENT_CURRENT tables refreshed; one without an
    // open cursor is an illegal use.
    void RefreshIdentityTables();

    // ---- Statement verification ----
    // The sub-queries, then the set-operation members, then the statement
    // by its kind.
    void VerifyStatement();
    // SELECT: the select list, then either a live result over the driving
    // table's cursor or the definition and creation of the result table.
    void VerifySelect();
    // INSERT: the target opened, the sub-query's values made, the target
    // columns ("*" allowed) and the values checked.
    void VerifyInsert();
    // UPDATE and DELETE: the tables joined with the target kept driving,
    // the join conditions taken out of WHERE before it is typed; UPDATE's
    // target columns and values checked in between.
    void VerifyUpdate();
    void VerifyDelete();
    void VerifyChangeRows(bool Update);
    // The statement's right on the target's database on a server session.
    void CheckTargetRight();
    // Each target column bound to the stored field of the target (the first
    // table); "*" only when AllowStar, expanded in place. The counts of
    // columns and values must match.
    void VerifyUpdateFields(bool AllowStar);
    // One target column per stored field of Table that is not hidden,
    // inserted at Place in field order at the star's position; answers the
    // place after the last one.
    std::size_t AddTableUpdateFields(std::size_t Place, TSourceTable& Table, const TUpdateField& Star);
    // Each value typed (INSERT ... VALUES without columns, UPDATE over every
    // FROM table; INSERT ... SELECT's are typed already), a string constant
    // made a date, time or timestamp for such a column, and checked as
    // comparable with its column.
    void VerifyUpdateValues(bool AllowNull);
    // The values of INSERT ... SELECT: per visible column of the sub-query,
    // a copy of its expression (live) or a token reading its result column.
    void AddSubQueryValues();
    void VerifyCreateTable();
    void VerifyAlterTable();
    void VerifyCreateIndex();
    // ---- Definitions for CREATE TABLE, ALTER TABLE and CREATE INDEX ----
    // What verification makes of the column, index and text-index clauses
    // and execution hands to the cursor: the fields in table order, the
    // indexes 0 (the primary) to the last, and the text index.
    static constexpr std::size_t MaxFieldDescriptors = 1024;
    static constexpr std::size_t MaxIndexDescriptors = 31;
    std::vector<TFieldDescriptor> FieldDescriptors;
    std::vector<TIndexDescriptor> IndexDescriptors;
    TIndexDescriptor TextIndexDescriptor{};
    // ALTER TABLE found something to change.
    bool Restructure = false;
    // Index descriptor Into made from Clause, its fields looked up in
    // Fields: the first field's name, then RecordID and RecordHash, then
    // the first field of the name; an unknown name is the statement's
    // column-name error at the field.
    void BuildIndexDescriptor(TIndexDescriptor& Into, const TCreateIndex& Clause,
                              const std::vector<TFieldDescriptor>& Fields);
    // The text index "Sys Text" over Clause's fields, looked up the same way.
    void BuildTextIndexDescriptor(const TCreateIndex& Clause, const std::vector<TFieldDescriptor>& Fields);

    // ---- INSERT, UPDATE and DELETE ----
    // One row of values; no transaction of its own.
    void ExecuteInsertValues();
    // Each false when the progress callback aborted the loop.
    bool ExecuteInsertSelect();
    bool ExecuteUpdate();
    bool ExecuteDelete();
    // Change detection suspended (or resumed) on the cursor of every table
    // of this query and its sub-queries that reads the target.
    void MarkTargetCursors(bool Suspend);
    // Value, evaluated, into Field of Record: NULL, a BLOB written from its
    // start (emptied first in UPDATE), or a value converted to the column's
    // type when its own differs.
    void StoreValue(TDataCursor& Cursor, TRecord& Record, const TUpdateField& Field, TExpToken& Value, bool Update);

    // ---- Execution of kinds 5-17 ----
    // Each checks IF [NOT] EXISTS, hands the statement's callbacks to the
    // target cursor where its operation reports, and calls that operation.
    void ExecuteCreateTable();
    void ExecuteAlterTable();
    void ExecuteEmptyTable();
    void ExecuteOptimizeTable();
    void ExecuteExportTable();
    void ExecuteImportTable();
    // EXPORT (false) or IMPORT (true).
    void ExecuteTransfer(bool Import);
    void ExecuteVerifyTable();
    void ExecuteRepairTable();
    void ExecuteUpgradeTable();
    void ExecuteDropTable();
    void ExecuteRenameTable();
    void ExecuteCreateIndex();
    void ExecuteDropIndex();
    // Whichever of the thirteen Kind is; false for any other kind.
    bool ExecuteTableStatement(std::uint8_t Kind);
    // The target table exists in the statement's database.
    bool TargetTableExists() const;
    // The descriptors of EXPORT and IMPORT: the COLUMNS list's fields, or
    // every field in order with a column-name list made for the call.
    // Answers whether that list was made here.
    bool LoadTransferFields(std::vector<TFieldDescriptor>& Descriptors);
    // Releases the descriptors and a column-name list made by the load.
    void FreeTransferFields(std::vector<TFieldDescriptor>& Descriptors, bool OwnList);

    // One FROM table, no sub-query, one column: COUNT(*), or MIN or MAX of
    // a column that leads an index (its number kept).
    bool CanUseAggregateShortcut();
    // The driving table's first index (primary first) that the ORDER BY
    // items cover as a prefix; none for an expression item or with set
    // members.
    void FindOrderByIndex();
    bool CanReturnLiveResult() const;
    // This query, its sub-queries or set members read the table of that
    // database and name (names compared without regard to case).
    bool ReadsTable(std::string_view DatabaseName, std::string_view TableName) const;
    // The result's field list, installed in the driving table's cursor.
    void SetLiveFieldDefs();
    // The directory and a cursor, not opened, for the INTO table, the
    // table a DDL or maintenance statement names, or a temporary result
    // table in the session's private directory.
    void OpenTargetTable();
    // The result table defined, created and opened through the cursor of
    // OpenTargetTable.
    void BuildResultTable();
    bool ImplicitGroupBy = false;
    bool AggregateShortcut = false;
    std::uint8_t AggregateShortcutIndex = 0;
    bool OrderByIndexFound = false;
    std::uint8_t OrderByIndex = 0;
    bool OrderByExpression = false;
    // The driving table's use count was raised for the live result.
    bool ResultUseCounted = false;

    // ---- Source tables ----
    // Numbers the FROM tables 1..n as their levels and opens each; the
    // first table's locale becomes the statement's unless LOCALE was given.
    void OpenSourceTables();
    // The LASTAUTOINC and IDENT_CURRENT tables, read-only.
    void OpenFunctionTables();
    void AllocRecordBuffers();
    // Stable by level: among equal levels the list order stays.
    void SortSourceTables();
    void NumberSourceTables();
    // Each FROM table's join conditions, in list order.
    void VerifyJoinConditions(bool AllowNull);
    // ANDed in; each marks its clause present.
    void AddWhereCondition(TExpTreePtr Condition);
    void AddScanCondition(TExpTreePtr Condition);
    void AddDeferredCondition(TExpTreePtr Condition);
    bool ScanPresent = false;
    bool DeferredPresent = false;

    // ---- The join tree ----
    // WHERE comparisons between two tables become inner joins; what spans
    // tables in another way goes to the scan expression. A taken root
    // leaves no WHERE clause.
    void ExtractJoinConditions();
    // Each FROM table's joins split (TJoin::SplitExpression), in list order.
    void OptimizeJoinConditions();
    // A SELECT's tree of inner and cross joins that left a comparison
    // between two tables to the scan becomes a chain in which each table is
    // joined through the conditions that link it to the tables before it.
    void LinkJoinsThroughConditions();
    // A cross join from each FROM table to the next.
    void LinkSourceTables();
    // Each JOIN clause becomes a join from the table its condition connects
    // the clause's table to; the condition goes with it.
    void AddJoinClauses();
    // A table may be the target of one real join; cross joins beside one,
    // and to the driving level, are dropped.
    void CheckJoinTargets();
    // Re-roots the tree until no RIGHT OUTER join is left; outside SELECT
    // the statement's target must stay the driving table.
    void ConvertRightOuterJoins();
    // The table other than Target that Expression connects Target to; null
    // when none. May swap a comparison's sides to put Target on the right.
    TSourceTable* FindJoinSource(TExpToken* Expression, const TSourceTable* Target) const;
    // Every column of Expression belongs to a table of at most Level (or to
    // an enclosing query); columns are bound on the way.
    bool ReferencesEarlierTables(TExpToken* Expression, std::int32_t Level) const;
    // Makes Table the root of its part of the tree: the joins on the way up
    // are reversed and the tables moved before their old parents. Without
    // ThroughCrossJoins the climb stops at a cross link, so that the table
    // above it keeps its place.
    void RerootJoins(std::uint8_t Kind, TSourceTable* Table, bool ThroughCrossJoins = true);
    // With Move Table goes to Before's place, else the two change places;
    // both must be FROM tables.
    void MoveSourceTable(const TSourceTable* Before, const TSourceTable* Table, bool Move);
    // The first FROM table with a join of Kind to Table; null when none.
    TSourceTable* FindJoinParent(std::uint8_t Kind, const TSourceTable* Table) const;
    bool IsInnerJoinTarget(const TSourceTable* Table) const;
    // Up from Table through inner parents, some table has a parent of Kind.
    bool IsUnderJoinKind(std::uint8_t Kind, const TSourceTable* Table) const;
    // Up through inner, else left outer, else right outer parents; cross
    // joins are not followed.
    TSourceTable* FindJoinRoot(TSourceTable* Table) const;
    // A join other than Join, not a cross join, leads to Target.
    bool HasOtherJoinTo(const TJoin* Join, const TSourceTable* Target) const;
    // The join tree as plan text: the driving table, then one paragraph per
    // join with its kind and its expression and the target's row condition.
    std::string DescribeJoins() const;

    // ---- Select-list verification ----
    // Hidden aggregates appended, stars expanded, every column typed, bound
    // and named; then the checks of aggregates, IN sub-queries and set
    // operations.
    void VerifySelectColumns();
    // One column per stored field of Table that is not hidden, inserted at
    // Place in field order; Star gives the position for messages. Answers
    // the place after the last column inserted.
    std::size_t AddTableColumns(std::size_t Place, TSourceTable& Table, const TResultField& Star);
    // A result name: the alias cut to its last 60 bytes, else the column
    // name or "Expr" behind the aggregate's prefix ("Expression" alone);
    // made unique against the names the columns before it took and
    // RecordID and RecordHash by a suffix "_n".
    std::string MakeResultColumnName(std::string_view Alias, std::string_view ColumnName, std::uint8_t Kind) const;
    // An aggregate call inside a select expression becomes a reference to
    // the hidden column that holds its value; its arguments are freed.
    void ReplaceAggregateCalls(TExpToken* Node);
    // The first result column (in list order) with that table and column
    // name, or without a table name with that column name or result name;
    // aggregates by their column name only when IncludeAggregates. Number
    // gets its result number. Null when none.
    TResultField* FindResultColumn(bool IncludeAggregates, std::string_view Name, int& Number,
                                   std::string_view TableName) const;
    // The first result column whose expression equals Tree.
    TResultField* FindResultColumnByExpression(const TExpToken* Tree) const;
    // Each item names a result column, by number or name, that is no BLOB.
    void VerifyOrderBy();
    void VerifyGroupBy();
    void VerifyDistinct();
    // Some column is an aggregate and none reads a column outside one.
    bool IsAggregateOnly() const;
    // The HAVING condition typed and checked as a boolean: first its
    // aggregates' arguments bound to the source tables, then (ByResult) its
    // columns to the result columns.
    void VerifyHavingCondition(bool ByResult);
    // Each aggregate call of HAVING becomes a reference to the result
    // column that computes it.
    void VerifyHaving();
    bool HasAggregateColumn = false;
    bool HasNonAggregateColumn = false;
    bool HasBlobColumn = false;
    bool HasBlobExpression = false;

    // ---- Column binding ----
    // This query as the context the column callbacks get.
    TExpContext& SelfContext() { return SelfContext_; }
    // The first FROM table with correlation name Name; the first table for
    // an empty name; null when none.
    TSourceTable* FindSourceTable(std::string_view Name) const;
    // The table that holds ColumnName (the first in list order without a
    // table name: there is no ambiguity check); "*", and an empty name when
    // AllowEmpty, take the table at once. FieldNumber is set only when a
    // column was looked up.
    TSourceTable* FindSourceColumn(std::string_view TableName, std::string_view ColumnName, int& FieldNumber,
                                   bool AllowEmpty) const;
    // The condition checks: typed with BindQueryColumn, then a boolean.
    void VerifyWhere(bool AllowNull);
    void VerifyScanCondition(bool AllowNull);
    void VerifyJoinCondition(TSourceTable* Table, TExpToken* Condition, bool AllowNull);

    // ---- Evaluation, in the statement's locale ----
    // The scan and deferred conditions against the current source rows;
    // true when the result is a true boolean (no condition: true).
    bool EvaluateScanCondition();
    bool EvaluateDeferredCondition();
    // HAVING against a row of this query's result table.
    bool EvaluateHavingExpression(const TRecord& ResultRow);
    // Each leaves the value in Expression: no columns; the columns of a
    // result row of SubQuery; the columns of the current source rows.
    void EvaluateValue(TExpToken* Expression);
    void EvaluateSourceValue(TDataQuery& SubQuery, const TRecord& SubQueryRow, TExpToken* Expression);
    void EvaluateRowValue(TExpToken* Expression);

    // ---- WHERE filters ----
    // The "WHERE Clause Execution" plan section's header and its NOTEs.
    void AddWherePlanHeader();
    // Pass 1 turns the conditions an index helps into filters before any
    // join; pass 0 places the rest (filters, or deferred conditions).
    void ApplyWhereClause(int Pass);
    void ApplyWhereConditions(int Pass, TExpToken* Expression);
    void OptimizeWhereClause(int Pass, const TExpToken* Condition, TSourceTable* Table);
    // At least one WHERE filter was costed; the total of those switched on.
    bool WhereCostCounted = false;
    std::int64_t WhereCostTotal = 0;
    // Before each run: the cost total cleared, the join filters dropped and
    // their plan marks cleared, every source cursor's filters dropped and
    // its end mark cleared, the deferred conditions freed. The WHERE
    // filters a prepared SELECT of one table keeps stay for the next run.
    void ResetFilters();
    TKeptWhereFilters KeptWhere;
    TRefreshHold RefreshHold;

    // ---- Join ordering ----
    // Of every join's filter condition as the target's cursor rates it, the
    // levels combined as an AND chain's; 2 without conditions.
    std::uint8_t GetJoinOptimizeLevel();
    bool HasJoins() const;
    // A smaller driving table when one keeps the joins' level and validity;
    // at most one new order stays. Writes the "Join Ordering" section.
    void OptimizeJoinOrder();
    // Before the candidate loop: the WHERE filters of pass 1, the join order
    // (unless an index gives the order), pass 0, then the plan's scan and
    // join sections.
    void PrepareCandidateRows();
    // The smallest INNER join target that may drive (a SELECT without row
    // conditions, not under a LEFT OUTER join, not tried before), when it
    // has strictly fewer rows than the driving table; never with
    // NOJOINOPTIMIZE.
    bool HasSmallerDriver() const;
    // Makes that candidate the driving table; answers the driving table as
    // it was before, so that a rejected order can be undone. NOJOINOPTIMIZE
    // keeps the declared order here too.
    TSourceTable* ChooseSmallerDriver();
    void MakeDriver(TSourceTable* Table);
    // ChooseSmallerDriver kept when the tree stays sound and the joins' level
    // does not fall below LevelBefore; else the tree as it was.
    bool TrySmallerDriver(std::uint8_t LevelBefore);
    // Each join's condition names only its target and tables before it.
    bool JoinExpressionsValid() const;
    // Tables tried as driving table by the current join ordering.
    std::vector<const TSourceTable*> TriedDrivers;

    // ---- Rows over the join tree ----
    // The driving table and every join positioned on a combined row; each
    // answers whether there is one. FirstRow first tests a scan or deferred
    // condition without columns once: false there means no rows at all.
    bool FirstRow();
    bool NextRow();
    bool LastRow();
    bool PriorRow();
    // The driving table's next record, the rest of the current one's
    // combinations left out.
    bool NextDrivingRow();
    // Each combined row that passes the scan and deferred conditions goes
    // to Action, which answers whether to go on; the BLOBs the sources
    // opened are released after every candidate. Progress is reported per
    // driving record through the statement's query-progress callback, which
    // may abort: false then, true otherwise.
    // An Action that sets NextFromDrivingRow_ has the loop go on with
    // NextDrivingRow instead of NextRow.
    bool ForEachCandidate(const std::function<bool()>& Action);
    bool NextFromDrivingRow_ = false;
    // Records the source tables' navigation has read, over every execution
    // of this query: what a plan costs, in rows, for tests to read.
    std::uint64_t SourceRecordsRead = 0;
    // Join filters built or brought up to date for new values, likewise.
    std::uint64_t JoinFilterBuilds = 0;
    // Inside a row loop, every AbortCheckInterval records read ask the
    // progress callback again, with the last percent, even when the percent
    // has not grown: one driving row whose joins read for minutes is still
    // asked. An abort unwinds to the loop, which answers false. Tests
    // lower it, so that a small statement shows what a large one does.
    static inline std::uint32_t AbortCheckInterval = 10000;
    void CountSourceRecord();
    // The percent the row loop reported last, and the loops now running.
    std::int32_t LastProgressPercent = 0;
    int RowLoopDepth = 0;
    std::uint32_t ReadsSinceAsked = 0;
    // The read locks of the row loop now running, given back while the
    // callback is asked.
    TSourceReadBatch* ActiveReadBatch = nullptr;
    // Without joins: the scan first gathers every candidate, then Action
    // runs on each with the target's cursor standing on it, so Action may
    // move the record within the scanned index. Progress and the return
    // value are those of ForEachCandidate.
    bool ForEachGatheredCandidate(const std::function<void()>& Action);
    // Each source cursor stores and frees the BLOBs opened on its record.
    void ReleaseSourceBlobs();

    // ---- Canned results ----
    // The canned SELECT: plan, the result emptied and its index chosen, the
    // candidate rows prepared and generated, the set members merged, then
    // the result on its primary index at its beginning. False when a
    // progress callback aborted the generation.
    bool ExecuteCannedSelect();
    // The generators; each false when a progress callback aborted.
    // Sorted, when given, takes the rows instead of the result.
    bool GenerateRows(TSortedRows* Sorted = nullptr);
    // GenerateRows with the result's keys gathered and its indexes built
    // once at the end, unless the rows are cut to TOP as they come; rows
    // ordered by no index of a source table are sorted before they are
    // written.
    bool GenerateGatheredRows();
    // TOP is applied row by row during the generation, through the result's
    // primary index.
    bool TopWhileGenerating() const { return TopCount >= 0 && SetQueries.empty() && !OrderByIndexFound; }
    bool GenerateDistinctRows();
    bool GenerateIdentityRow();
    // Row is cleared (InitRecord) and filled from the current source rows:
    // the plain and BLOB columns, then the per-row expressions.
    void FillResultRow(TRecord& Row);
    // FillResultRow's value buffer, kept from row to row.
    std::vector<std::uint8_t> FillValue_;
    void EvaluateRowExpressions(TRecord& Row);
    // The loop must end before Count accepted candidates are exceeded.
    bool RowLimitReached(std::int32_t Count) const;
    // Row kept among the first TopCount rows of the primary index, the last
    // one dropped when it no longer is; the active index comes back.
    void AddTopRow(TRecord& Row);
    // The rows of each set member merged into this result by its operation.
    void MergeResultSets();
    void CreateMergeIndex(std::uint8_t Operation);
    void DropMergeIndex();
    // Rows deleted from the end of the primary index until TopCount remain.
    void TrimToTop();
    // Accepted candidates of the last generation, duplicates included.
    std::int32_t AcceptedCandidates = 0;

    // ---- Grouped results ----
    // Rows folded into their groups through "GroupBy"; after a complete
    // loop the running sums, averages, per-group expressions and HAVING.
    bool GenerateGroupedRows();
    // The one row of aggregates without GROUP BY: COUNT(*) from the record
    // count and MIN or MAX from one end of an index where the shortcut
    // holds, else the candidate loop; the driving table comes back in
    // physical order after the shortcut.
    bool GenerateSingleGroupRow();
    // Kind's form of a value of Type in Value: SUM, RUNSUM and AVG widen
    // (smallint and word to integer, integer to largeint), 6 squares a
    // float, 7 makes a float of a number, COUNT gives the integer 1.
    // Answers the value's type now.
    static std::uint8_t PrepareAggregateValue(std::uint8_t Kind, std::uint8_t Type, std::vector<std::uint8_t>& Value);
    // An aggregate column's part of a new row from a source value of Type
    // and Scale: COUNT 1 or 0, AVG its sum and count, STDDEV its square,
    // sum and count.
    void StoreAggregateValue(const TResultField& Column, TRecord& Row, std::uint8_t Type, std::uint8_t Scale,
                             std::vector<std::uint8_t>& Value, bool IsNull);
    // Value, of Type, into the result field FieldNo, converted when the
    // field's type differs.
    void PutAggregateValue(int FieldNo, TRecord& Row, std::uint8_t Type, std::uint8_t Scale,
                           std::vector<std::uint8_t>& Value);
    // A computed column's evaluated value stored in Row.
    void StoreExpressionValue(const TResultField& Column, TRecord& Row, TExpToken& Expression);
    // Each aggregate of NewRow that has a value folded into GroupRow.
    void AccumulateGroupRow(const TRecord& NewRow, TRecord& GroupRow);
    // NewValue folded into GroupValue by Kind (SUM, RUNSUM, AVG, 6 for
    // squares, COUNT add; MIN and MAX keep the least or greatest, strings
    // under the statement's locale); a NULL group takes the new value.
    void AggregateValue(std::uint8_t Kind, std::uint8_t Type, bool GroupIsNull, std::uint8_t* GroupValue,
                        const std::uint8_t* NewValue, std::uint8_t Scale) const;
    void FinishAverages(TRecord& Row);
    // The running values of the RUNSUM columns, by result column.
    using TRunningSums = std::vector<std::optional<std::vector<std::uint8_t>>>;
    void StartRunningSums(const TRecord& Row, TRunningSums& Running);
    void AddRunningSums(TRecord& Row, TRunningSums& Running);
    // Each column computed per group evaluated against Row itself.
    void EvaluateGroupExpressions(TRecord& Row);

    // ---- Parser ----
    TExpressionParser& Parser() const;
    TExpressionVerifier& Verifier() const;
    // Parses Inner, a query of this statement, with the parser's query set
    // to it; the query comes back on every exit.
    void ParseNested(TDataQuery& Inner);
    std::string ParseTableName();
    void ParseEndOfStatement();
    // Raises "Duplicate table or table correlation name" at the earlier
    // table when another table of this query has Name; records Table.
    void CheckCorrelationName(std::string_view Name, TSourceTable* Table);

private:
    struct TNameLess {
        bool operator()(const std::string& A, const std::string& B) const;
    };

    void ParseSelect();
    void ParseSelectItem(TResultField& Field);
    void SetAggregateField(TResultField& Field, const TExpToken& Call, const std::string& FieldText);
    void CollectAggregates(TExpToken* Tree);
    void ParseInto();
    void ParseFromList();
    void SkipOpenParentheses();
    TSourceTable& ParseSourceTable();
    // True when the current token is a correlation name: the name after
    // AS (which must be one), or a name that is none of StopWords. The name
    // itself stays current.
    bool AtCorrelationName(std::span<const std::string_view> StopWords);
    void ParseCorrelationName(TSourceTable& Table, std::span<const std::string_view> StopWords);
    // EXCLUSIVE after a table reference, then the reference's name recorded.
    void FinishTableReference(TSourceTable& Table);
    // The SELECT of an INSERT, or a set member of it: the INSERT's COMMIT
    // option may follow its FROM list.
    bool InInsertSelect() const;
    // An integer token within 32 bits, else "Integer" is expected.
    std::int32_t ParseInteger();
    void ParseFromClause();
    void ParseWhere();
    void ParseGroupBy();
    void ParseHaving();
    void ParseOrderBy();
    void ParseSelectOptions();
    void ParseTop();
    void ParseLocale();
    void ParseEncrypted();
    void ParseNoJoinOptimize();
    void ParseJoinOptimizeCosts();
    void ParseSetOperations();
    void ParseOrderByField(TOrderByField& Field);
    void ParseGroupByField(TGroupByField& Field);
    // A column reference, or an integer constant 1..65535 as a column number.
    void TakeItemReference(TExpToken* Item, std::string& TableName, std::string& ColumnName,
                           std::uint16_t& ColumnNumber);
    TExpTreePtr ParseWhereExpression();
    TExpTreePtr ParseHavingExpression();
    TExpTreePtr ParseJoinCondition();

    // Kinds 2-20.
    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    // The items of UPDATE ... FROM and DELETE FROM after the first.
    void ParseChangeFromItem(std::span<const std::string_view> StopWords);
    void ParseUpdateFromList(std::span<const std::string_view> StopWords);
    void ParseUpdateField(TUpdateField& Field);
    void ParseUpdateValue(TUpdateValue& Value, TParseFlags Flags);
    void ParseCommitClause();
    void ParseInsertOptions();
    void ParseUpdateOptions();
    void ParseDeleteOptions();
    void ParseCreateTable();
    void ParseAlterTable();
    void ParseEmptyTable();
    void ParseOptimizeTable();
    void ParseExportTable();
    void ParseImportTable();
    void ParseVerifyTable();
    void ParseRepairTable();
    void ParseUpgradeTable();
    void ParseDropTable();
    void ParseRenameTable();
    void ParseCreateIndex();
    void ParseDropIndex();
    void ParseStartTransaction();
    void ParseRollback();
    void ParseCommit();

    // Clauses of kinds 5-20. A clause of fixed keywords: false, nothing
    // consumed, when the first is not current; otherwise each is checked
    // and consumed.
    bool ParseKeywords(std::initializer_list<std::string_view> Words);
    // Each of Words checked and consumed.
    void ExpectKeywords(std::initializer_list<std::string_view> Words);
    // IF [NOT] EXISTS answer whether they were given;
    // the caller sets the query's or the column item's flag.
    bool ParseIfExists();
    bool ParseIfNotExists();
    // An integer token within Min..Max, else "Integer" is expected at it:
    // a value is never cut to the width of the field it goes to.
    std::int32_t ParseInteger(std::int32_t Min, std::int32_t Max);
    // The current token's text (delimiters removed), which must fit a short
    // string, else What is expected at it; consumed.
    std::string ParseShortText(std::string_view What);
    // A name the grammar would cut to a short string, and so into another
    // column's name, is refused as "column name" before it is parsed.
    void CheckColumnNameLength();
    void ParseColumnNameAndType(TCreateField& Field, bool TypeRequired);
    void ParseColumnDefinition(TCreateField& Field);
    std::string ParseConstraintValue(std::uint8_t Which);
    // A PRIMARY KEY or UNIQUE clause of a column: an index of that column.
    void AddColumnIndex(TCreateField& Field, bool Primary);
    // The clause that starts at CONSTRAINT, PRIMARY, UNIQUE or NOCASE.
    TCreateIndex& ParsePrimaryKeyClause();
    void ParseIndexOptions(TCreateIndex& Index);
    void ParseIndexFields(TCreateIndex& Index);
    void ParseIndexField(TCreateIndexField& Field);
    void ParseIndexCompression(TCreateIndex& Index);
    void ParseCreateTableOptions();
    void ParseAlterTableOptions();
    void ParseTextIndex();
    void ParseDescription();
    void ParseIndexPageSize();
    void ParseBlobBlockSize();
    void ParseUserVersion();
    void ParseLastAutoInc();
    void ParseNoBackup();
    void ParseAlterColumnItem(bool Add);
    // EXPORT and IMPORT after their table name; Direction is TO or FROM.
    void ParseImportExport(std::string_view Direction);
    void ParseDelimiter();
    void ParseWithHeaders();
    void ParseColumnList();
    void ParseFormats();
    // A constant text made of string constants joined with "+": the whole
    // text, never cut.
    std::string ParseStringExpression();
    char ParseDelimiterChar();
    char ParseDecimalChar();

    // Position of the statement's first keyword: where a CREATE INDEX
    // clause starts.
    std::int32_t KeywordLine_ = 0;
    std::int32_t KeywordColumn_ = 0;

    std::uint32_t OpenParentheses_ = 0;  // across the whole FROM list
    std::map<std::string, TSourceTable*, TNameLess> CorrelationNames_;
    // Result names given so far in select-list verification, and for each
    // base name the next suffix worth trying.
    std::set<std::string, TNameLess> TakenNames_;
    mutable std::map<std::string, int, TNameLess> NextSuffix_;
    TExpContext SelfContext_{static_cast<rezezo::TDataQuery*>(this)};
    // Each aggregate call of a select item and its hidden field.
    std::vector<std::pair<const TExpToken*, TResultField*>> AggregateLinks_;
    void WritePlanHeader();
    void WritePlanFooter();
    // With parameters the conditions are typed again with their values.
    void VerifyConditionsWithParameters();
    // The live result: its plan lines and the WHERE filters on the driving
    // cursor, which is the result.
    bool ExecuteLiveSelect();

    // The cursor of the target or result table when it is this query's own.
    std::unique_ptr<TDataCursor> OwnedResultCursor_;
};

// The plan line of a result ordered by index Number of Cursor, the driving
// table Table's (NoIndex: physical order).
std::string IndexOrderLine(TDataCursor& Cursor, std::uint8_t Number, const std::string& Table);

// The execution clock; tests put a wrapping counter in its place.
extern std::uint32_t (*ExecutionTickSource)();

// Test seam: called between the creation of a result table and its open;
// null in the product. A test raises from it as a failed open would.
extern void (*ResultTableOpenSeam)();

// The SQL query behind a token's or parser's query context; null for none.
// Every query of an SQL statement is one of this module's.
TDataQuery* AsSqlQuery(rezezo::TDataQuery* Query);
TDataQuery* AsSqlQuery(const TExpContext& Context);

}  // namespace rezezo::sql
