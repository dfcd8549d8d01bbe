#include "engine/sql/testing/sql_tables.h"

#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"

namespace korvex::testing {

void MakeSqlTable(rezezo::TDataDirectory& Directory, const std::string& Name, const TSqlTableSpec& Spec) {
    rezezo::TTableDefinition Definition;
    Definition.LocaleID = Spec.LocaleID;
    Definition.BlobBlockSize = Spec.BlobBlockSize;
    Definition.Fields = Spec.Fields;
    for (std::size_t I = 0; I < Spec.Indexes.size() && I < Definition.Indexes.size(); ++I)
        Definition.Indexes[I] = Spec.Indexes[I];
    Definition.IndexCount = static_cast<std::uint8_t>(Spec.Indexes.empty() ? 0 : Spec.Indexes.size() - 1);
    rezezo::TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Name);
    Cursor.Exclusive = true;
    Cursor.CreateTable(Definition);
    Cursor.Exclusive = false;
    Cursor.OpenCursor();
    for (const std::string& Row : Spec.Rows) {
        const bool Deleted = !Row.empty() && Row.front() == '-';
        std::string Assignments = Deleted ? Row.substr(1) : Row;
        std::replace(Assignments.begin(), Assignments.end(), ';', '\n');
        auto Record = NewRecordBuffer(Cursor);
        Cursor.InitRecord(*Record);
        SetFieldValues(Cursor, *Record, Assignments);
        Cursor.AppendRecord(*Record, true, true, false, false, false);
        Cursor.FreeRecordBlobs(*Record);
        if (Deleted) {
            // The edit compares the record with the one read: read it first.
            auto Current = NewRecordBuffer(Cursor);
            Cursor.GetCurRecord(*Current, false);
            Cursor.GetCurRecord(*Current, true);
            Cursor.DeleteRecord(*Current, true);
        }
    }
}

}  // namespace korvex::testing
