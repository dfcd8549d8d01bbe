/*
 * Creates a table from a short specification and fills it with rows written as text. MakeSqlTable
 * turns the specification into a table definition, creates and opens the table, and hands the rows
 * to AppendSqlRows, which can also be used with a cursor that is already open. Each row passes
 * through StoreNumberValues first, which writes float, BCD and timestamp values straight into the
 * record and returns the remaining assignments for SetFieldValues. The record has to be
 * initialised before either of them writes to it.
 */
#include "engine/sql/testing/sql_tables.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"

namespace korvex::testing {

namespace {

// The float and BCD assignments of Assignments ('\n'-separated) stored
// from their decimal text; the rest is left for SetFieldValues.
std::string StoreNumberValues(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, const std::string& Assignments) {
    std::string Rest;
    std::size_t Start = 0;
    // The bound is <= so that an empty string still makes one harmless pass. The last piece sets
    // End to size(), so Start becomes size() + 1 and the loop ends.
    while (Start <= Assignments.size()) {
        std::size_t End = Assignments.find('\n', Start);
        if (End == std::string::npos) End = Assignments.size();
        const std::string Line = Assignments.substr(Start, End - Start);
        Start = End + 1;
        const std::size_t Equals = Line.find('=');
        const rezezo::TFieldDescriptor* Field =
            Equals == std::string::npos ? nullptr : Cursor.FindPhysicalFieldDesc(Line.substr(0, Equals));
        // A line without "=" or with an unknown field name gets type 0 and so goes into Rest
        // unchanged, leaving SetFieldValues to deal with it.
        const std::uint8_t Type = Field ? Field->EngineDataType() : 0;
        if (Type != rezezo::TypeFloat && Type != rezezo::TypeBCD && Type != rezezo::TypeTimestamp) {
            if (!Line.empty()) Rest += Line + "\n";
            continue;
        }
        char Text[64] = {};
        const std::string Value = Line.substr(Equals + 1);
        if (Type == rezezo::TypeTimestamp) {
            // A timestamp is its day number x 86,400,000 + ms, as a double.
            std::size_t Used = 0;
            const double Number = std::stod(Value, &Used);
            // stod stops at the first character it can't use, so "12x" would pass as 12 without
            // this comparison of lengths.
            if (Used != Value.size()) throw std::invalid_argument("not a number: " + Value);
            std::uint8_t* At = Record.Data.get() + Field->NullOffset();
            // The byte at NullOffset is set to 1 to mark the field as filled, and the value
            // follows directly after it.
            At[0] = 1;
            std::memcpy(At + 1, &Number, sizeof Number);
            continue;
        }
        // A value may have at most 63 characters, which leaves the last byte of Text as the
        // terminating zero.
        if (Value.size() >= sizeof(Text)) throw std::invalid_argument("number too long: " + Value);
        Value.copy(Text, Value.size());
        // The conversion works in place: Text goes in as decimal digits and comes out as the
        // field's binary form, which is then copied into the record.
        if (!rezezo::StrToNumberField(Text, sizeof(Text), Type, Field->PhysicalDecimals(), '.'))
            throw std::invalid_argument("not a number: " + Value);
        std::uint8_t* At = Record.Data.get() + Field->NullOffset();
        At[0] = 1;
        std::memcpy(At + 1, Text, Type == rezezo::TypeFloat ? 8 : sizeof(rezezo::TBcd));
    }
    return Rest;
}

}  // namespace

void AppendSqlRows(rezezo::TDataCursor& Cursor, const std::vector<std::string>& Rows) {
    for (const std::string& Row : Rows) {
        const bool Deleted = !Row.empty() && Row.front() == '-';
        std::string Assignments = Deleted ? Row.substr(1) : Row;
        // Every ";" separates assignments, so a value can't contain one. "A=1;B=x" becomes the two
        // lines "A=1" and "B=x".
        std::replace(Assignments.begin(), Assignments.end(), ';', '\n');
        auto Record = NewRecordBuffer(Cursor);
        Cursor.InitRecord(*Record);
        SetFieldValues(Cursor, *Record, StoreNumberValues(Cursor, *Record, Assignments));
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

void MakeSqlTable(rezezo::TDataDirectory& Directory, const std::string& Name, const TSqlTableSpec& Spec) {
    rezezo::TTableDefinition Definition;
    Definition.LocaleID = Spec.LocaleID;
    Definition.BlobBlockSize = Spec.BlobBlockSize;
    Definition.Encrypted = !Spec.Password.empty();
    Definition.Password = Spec.Password;
    Definition.Fields = Spec.Fields;
    for (std::size_t I = 0; I < Spec.Indexes.size() && I < Definition.Indexes.size(); ++I)
        Definition.Indexes[I] = Spec.Indexes[I];
    // Counts the secondary indexes without the primary: three entries give 2. The empty list is
    // handled apart because size() - 1 would wrap around.
    Definition.IndexCount = static_cast<std::uint8_t>(Spec.Indexes.empty() ? 0 : Spec.Indexes.size() - 1);
    rezezo::TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Name);
    // Exclusive is set for the creation and cleared again before the table is opened for the rows.
    Cursor.Exclusive = true;
    Cursor.CreateTable(Definition);
    Cursor.Exclusive = false;
    Cursor.OpenCursor();
    AppendSqlRows(Cursor, Spec.Rows);
}

}  // namespace korvex::testing
