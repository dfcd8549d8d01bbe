// Test support: one SQL statement run on a directory as a client runs it,
// parsed, verified, its "?" markers given values by position, and executed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/param_blob_reference.h"
#include "engine/sql/query_statement.h"

namespace rezezo {
class TDataCursor;
class TDataDirectory;
}  // namespace rezezo

namespace korvex::testing {

// The value of one "?" marker: its type, subtype and native bytes, or NULL.
// A BLOB holds its bytes here (a memo's without a #0); a string longer
// than 512 characters travels as a memo, as the query component sends it.
struct TSqlParam {
    std::uint8_t DataType = 0;  // TypeNone: a NULL of no type
    std::uint8_t SubType = 0;
    bool IsNull = true;
    // The value's bytes as a node holds them; a string ends with its #0.
    std::vector<std::uint8_t> Bytes;

    static TSqlParam Null(std::uint8_t DataType = 0);
    static TSqlParam Integer(std::int32_t Value);
    static TSqlParam LargeInt(std::int64_t Value);
    static TSqlParam Float(double Value);
    static TSqlParam Boolean(bool Value);
    static TSqlParam String(std::string_view Value);
    static TSqlParam Date(std::int32_t DayNumber);
    // A BLOB of SubType (memo, graphic ...).
    static TSqlParam Blob(std::string_view Bytes, std::uint8_t SubType = rezezo::SubTypeMemo);
    // A text as the query component sends one: trailing blanks dropped, an
    // empty one NULL, a long one a memo.
    static TSqlParam Text(std::string_view Value);
};

// Parameter values laid out as a client hands them to Execute: one
// descriptor and one has-value byte plus value per parameter, BLOBs
// through references into Blobs.
struct TBuiltParams {
    std::vector<rezezo::TFieldDescriptor> Descriptors;
    std::vector<std::uint8_t> Buffer;
    std::vector<std::vector<std::uint8_t>> Blobs;
    std::vector<rezezo::TParamBlobView> BlobViews;

    rezezo::sql::TStatementParams View() const {
        return {static_cast<std::int32_t>(Descriptors.size()), Descriptors, Buffer, BlobViews};
    }
};
TBuiltParams BuildStatementParams(const std::vector<TSqlParam>& Params);

struct TRunOptions {
    bool RequestLive = false;   // asked of a SELECT
    bool GeneratePlan = false;  // the plan lines are collected
    std::int32_t MaxRowCount = -1;
    // Runs on the new statement before the parse (to set callbacks, say).
    std::function<void(rezezo::sql::TQueryStatement&)> Configure;

    // A live SELECT, with or without its plan.
    static TRunOptions Live(bool GeneratePlan = false) {
        TRunOptions Options;
        Options.RequestLive = true;
        Options.GeneratePlan = GeneratePlan;
        return Options;
    }
};

struct TStatementRun {
    // Owns the result cursor; it goes with the directory when that closes
    // first.
    std::unique_ptr<rezezo::sql::TQueryStatement> Statement;
    rezezo::TDataCursor* Result = nullptr;  // null when no rows are returned
    std::int32_t RowsAffected = 0;
    double ExecutionTime = 0;
    bool Completed = false;  // false when a progress callback aborted it
    std::string Plan;        // the plan lines joined with CR LF; empty without a plan
};

// Text prepared as a statement of Directory through its handle, then
// executed with Params in text order. Engine errors pass on unchanged; a
// count of Params other than the markers' throws std::invalid_argument
// before anything is executed.
TStatementRun RunStatement(rezezo::TDataDirectory& Directory, std::string_view Text,
                           const std::vector<TSqlParam>& Params = {}, const TRunOptions& Options = {});

// The integer-family column Name of every record Cursor shows, from its
// first to its last in its order; none for a NULL. std::runtime_error when
// there is no such column.
std::vector<std::optional<std::int64_t>> IntegerColumn(rezezo::TDataCursor& Cursor, const std::string& Name);

// Column Name of every record Cursor shows, first to last, as text: a
// string as it stands, an integer-family value in decimal, "null" for a
// NULL. Each record goes through Before, when given, first. The cursor's
// engine error when there is no such column.
std::vector<std::string> ColumnTexts(rezezo::TDataCursor& Cursor, const std::string& Name,
                                     const std::function<void(rezezo::TRecord&)>& Before = {});

}  // namespace korvex::testing
