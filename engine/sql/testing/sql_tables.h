// Tables for the SQL engine's tests and fuzz targets, made in an open
// directory from a short list of columns, indexes and rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/tables/index_descriptor.h"
#include "engine/core/values/field_descriptor.h"

namespace rezezo {
class TDataCursor;
class TDataDirectory;
}

namespace korvex::testing {

struct TSqlTableSpec {
    std::vector<rezezo::TFieldDescriptor> Fields;  // CursorField
    // The primary first (CursorIndex), then the secondaries; none gives the
    // default primary index.
    std::vector<rezezo::TIndexDescriptor> Indexes;
    std::uint32_t LocaleID = 0;
    std::uint32_t BlobBlockSize = 512;
    // Encrypted with this password when not empty.
    std::string Password;
    // One row a string of "Name=Value" assignments separated by ';' (see
    // SetFieldValues; "Name" alone stores null; floats, BCDs and timestamps
    // take decimal text with "."). A row that starts with "-"
    // is appended and then deleted again.
    std::vector<std::string> Rows;
};

// Creates table Name in Directory and appends the rows through a cursor of
// its own, which is closed again when this returns.
// Rows written as TSqlTableSpec's rows, appended through an open Cursor.
void AppendSqlRows(rezezo::TDataCursor& Cursor, const std::vector<std::string>& Rows);
void MakeSqlTable(rezezo::TDataDirectory& Directory, const std::string& Name, const TSqlTableSpec& Spec);

}  // namespace korvex::testing
