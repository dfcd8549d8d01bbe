// What the engine core, the expression language and the cursor need of the
// SQL engine: the query object a sub-query becomes, a statement's source
// tables, the statement handle, the column callback and the cursor options
// the SQL engine sets. The SQL engine implements the classes; the layers
// below hold them only through these interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rezezo {

class TBaseThread;  // a server connection thread
class TDataCursor;
class TExpContext;  // the owner a column callback serves
class TExpToken;    // a node of an expression tree
class TQueryStatement;
class TSourceTable;

// Binds or reads one column node (kind 5). The verifier calls it to bind:
// fill the node's FieldNo, SourceTable, DataType, SubType, ValueSize and
// Scale from the column it names, and answer false when no such column
// exists. The evaluator calls it to read: write the current row's value of
// the bound column into the node's Value in the node's DataType form and set
// its IsNull (the answer is ignored). RecordBuffer may be null. The SQL
// engine's callbacks get its TDataQuery's context as Data; a cursor's
// filter callbacks keep the same contract.
using TColumnCallback = bool (*)(TExpContext* Data, const std::uint8_t* RecordBuffer,
                                 TExpToken* Token);

// One statement's query object: the main query or one of its sub-queries.
// Destroying it destroys its sub-queries and source tables.
class TDataQuery {
public:
    static constexpr int SubQueryKindIn = 2;  // the sub-query of an IN predicate

    virtual ~TDataQuery() = default;

    virtual TQueryStatement* Statement() const = 0;
    virtual TDataQuery* ParentQuery() const = 0;
    // The SQL text of the statement it parsed.
    virtual std::string StatementText() const = 0;

    virtual int SubQueryCount() const = 0;
    virtual TDataQuery* SubQuery(int Index) const = 0;
    // Appends SubQuery, which this query owns from then on; answers it.
    virtual TDataQuery* AddSubQuery(std::unique_ptr<TDataQuery> SubQuery) = 0;
    virtual bool IsSubQuery() const = 0;
    virtual int SubQueryKind() const = 0;
    virtual void SetSubQuery(bool IsSubQuery, int Kind) = 0;

    virtual int SourceTableCount() const = 0;
    virtual TSourceTable* SourceTable(int Index) const = 0;
    // A new source table with no fields, appended and owned by this query.
    virtual TSourceTable* AddSourceTable() = 0;

    // Parses one statement with the statement's shared parser, from its
    // current token (SELECT for a sub-query) to the first token after the
    // statement, and records ParentQuery as its parent. Syntax errors are
    // raised with code 11949; the caller restores the parser's query.
    virtual void ParseStatement(TDataQuery* ParentQuery) = 0;
    // Query is the sub-query of an IN or NOT IN (SELECT ...) node, Predicate
    // that node. Afterwards Query's result holds exactly the rows matching the
    // predicate's first argument for the current outer values. Failures of
    // the cursor operations are raised.
    virtual void ExecuteSubQuery(TDataQuery* Query, TExpToken* Predicate) = 0;
    // Rows of the result cursor; all the evaluator asks of it.
    virtual std::uint32_t ResultRecordCount() const = 0;
};

// The SQL statement handle.
class TQueryStatement {
public:
    // A statement registered in a directory removes itself from the
    // directory's statement list here; the directory relies on that when it
    // destroys the statements still registered.
    virtual ~TQueryStatement() = default;

    // A new, empty query object of this statement (TDataQuery.Create).
    virtual std::unique_ptr<TDataQuery> CreateQuery() = 0;
    // Appends a "?" parameter marker, in the order the parser meets them; the
    // token stays owned by its tree.
    virtual void AddParameter(TExpToken* Marker) = 0;
    // Each of the statement's callbacks that is set gets Thread as its owner.
    virtual void SetCallbackThread(TBaseThread* Thread) = 0;
};

// One source table of a statement.
class TSourceTable {
public:
    virtual ~TSourceTable() = default;

    virtual TDataCursor* Cursor() const = 0;
    // The first part of the names of custom-function parameters.
    virtual std::string TableName() const = 0;
    // Name: up to 255 characters; path delimiters are normalised, the table
    // file extension removed, and a path part selects that directory.
    virtual void SetTableName(std::string_view Name) = 0;

    // What the expression evaluator asks of the table's cursor: a full-text
    // search or count of Words in one field's text of the current row (the
    // text as the evaluator holds it, not read again), and the table's last
    // auto-increment value.
    virtual bool TextSearch(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                            std::string_view FieldText) = 0;
    virtual std::int32_t TextOccurs(std::int16_t FieldNo, std::string_view FieldName, std::string_view Words,
                                    std::string_view FieldText) = 0;
    virtual std::int32_t GetLastAutoInc() = 0;
};

// Options the SQL engine sets on a cursor before it opens; the cursor only
// reads them.
struct TCursorOptions {
    bool ResultCursor = false;   // serves a query's result
    bool SourceCursor = false;   // over a source table, opened with no index;
                                 // with ResultCursor: a live result
    bool TemporaryExtensions = false;  // temporary result table files
    bool UncountedOpen = false;        // opening does not count as a use
    bool NoTriggers = false;           // the record triggers are not called
    bool KeepRecordIDs = false;        // appends keep the RecordID they carry
    // Set while UPDATE or DELETE writes the very table this cursor reads.
    bool ChangeDetectionSuspended = false;
};

}  // namespace rezezo
