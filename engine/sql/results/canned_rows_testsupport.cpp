/*
 * Turns the rows of a result cursor into text, so that a test can compare them with rows from
 * elsewhere. CannedRows walks the cursor in its active order and passes each visible column to
 * CannedValueText, which reads the value by its engine type and renders it; CannedRowsText then
 * joins the rows into lines for printing. The walk moves the cursor and frees the BLOBs opened on
 * it after each row, so a caller must not count on its position or on open values afterwards.
 * Sorted is for results whose order is not part of what is tested.
 */
#include "engine/sql/results/canned_rows_testsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/core/values/bcd.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"

namespace korvex::testing {

namespace {

// hh:mm, with :ss.mmm when the time has seconds.
std::string CannedTimeText(std::int32_t MSecs) {
    char Text[32];
    // The remainder covers seconds and milliseconds together: 45,000,000 gives "12:30" and
    // 45,005,250 gives "12:30:05.250".
    if (MSecs % 60'000 == 0)
        std::snprintf(Text, sizeof Text, "%02d:%02d", MSecs / 3'600'000, MSecs / 60'000 % 60);
    else
        std::snprintf(Text, sizeof Text, "%02d:%02d:%02d.%03d", MSecs / 3'600'000, MSecs / 60'000 % 60,
                      MSecs / 1000 % 60, MSecs % 1000);
    return Text;
}

}  // namespace

// A visible column's value as text (see the header).
std::string CannedValueText(rezezo::TDataCursor& Cursor, rezezo::TRecord& Record, int Position) {
    rezezo::TFieldDescriptor& Field = *Cursor.GetFieldDescAt(Position);
    bool IsNull = true;
    // A BLOB's record bytes are not its text, so only the null flag is asked for here and the text
    // is read through the field's name.
    if (Field.EngineDataType() == rezezo::TypeBLOB) {
        Cursor.GetFieldValue(Field, Record, nullptr, IsNull);
        return IsNull ? "NULL" : korvex::testing::TextField(Cursor, Record, Field.FieldName());
    }
    // The eight zeroed spare bytes end a string that fills its field and keep the fixed reads of
    // up to eight bytes inside the buffer.
    std::vector<std::uint8_t> Bytes(std::size_t(Field.PhysicalSize()) + 8, 0);
    Cursor.GetFieldValue(Field, Record, Bytes.data(), IsNull);
    if (IsNull) return "NULL";
    const std::uint8_t* At = Bytes.data();
    switch (Field.EngineDataType()) {
    case rezezo::TypeString: return reinterpret_cast<const char*>(At);
    case rezezo::TypeSmallInt:
    // A boolean is read as a two-byte number like a small integer and so prints as a number, not
    // as a word.
    case rezezo::TypeBoolean: {
        std::int16_t V;
        std::memcpy(&V, At, 2);
        return std::to_string(V);
    }
    case rezezo::TypeWord: {
        std::uint16_t V;
        std::memcpy(&V, At, 2);
        return std::to_string(V);
    }
    case rezezo::TypeInteger: {
        std::int32_t V;
        std::memcpy(&V, At, 4);
        return std::to_string(V);
    }
    case rezezo::TypeLargeInt: {
        std::int64_t V;
        std::memcpy(&V, At, 8);
        return std::to_string(V);
    }
    case rezezo::TypeFloat: {
        double V;
        std::memcpy(&V, At, 8);
        char Text[64];
        // Ten significant digits hide rounding noise: 0.1 + 0.2 prints as 0.3.
        std::snprintf(Text, sizeof Text, "%.10g", V);
        return Text;
    }
    case rezezo::TypeDate: {
        // Day 1 is 0001-01-01.
        std::int32_t V;
        std::memcpy(&V, At, 4);
        // One is taken off because the count starts at 1: day 366 comes out as 0002-01-01, year 1
        // having 365 days.
        const std::chrono::year_month_day Day{std::chrono::sys_days{std::chrono::year{1} / 1 / 1} +
                                              std::chrono::days{V - 1}};
        char Text[32];
        std::snprintf(Text, sizeof Text, "%04d-%02u-%02u", int(Day.year()), unsigned(Day.month()), unsigned(Day.day()));
        return Text;
    }
    case rezezo::TypeTime: {
        std::int32_t V;
        std::memcpy(&V, At, 4);
        return CannedTimeText(V);
    }
    case rezezo::TypeTimestamp: {
        double V;
        std::memcpy(&V, At, 8);
        // The double holds whole milliseconds: the quotient by the length of a day is the day
        // number, the remainder the time of day. 217,800,000 is day 2 at 12:30.
        const auto MSecs = static_cast<std::int64_t>(V);
        int Year = 0, Month = 0, Day = 0;
        if (!rezezo::DecodeDayNumber(static_cast<std::int32_t>(MSecs / rezezo::MSecsPerDay), Year, Month, Day))
            return "bad timestamp";
        char Text[32];
        std::snprintf(Text, sizeof Text, "%04d-%02d-%02d ", Year, Month, Day);
        return Text + CannedTimeText(static_cast<std::int32_t>(MSecs % rezezo::MSecsPerDay));
    }
    case rezezo::TypeBCD: {
        rezezo::TBcd V;
        std::memcpy(&V, At, sizeof V);
        char Text[64];
        // The currency value counts ten-thousandths, so 12500 prints as "1.2500".
        std::snprintf(Text, sizeof Text, "%.4f", static_cast<double>(rezezo::BCDToCurrency(V)) / 10000.0);
        return Text;
    }
    // An unhandled type gives its number as text, so it shows up in a comparison instead of ending
    // the test run.
    default: return "type " + std::to_string(Field.EngineDataType());
    }
}

// The result's rows in its order, visible columns only.
std::vector<TCannedRow> CannedRows(rezezo::TDataCursor& Cursor) {
    std::vector<int> Visible;
    // Positions count from 1. Hidden columns, such as helpers added to the result, would otherwise
    // appear in the compared rows.
    for (int k = 1; k <= Cursor.GetFieldCount(); ++k)
        if (!Cursor.GetFieldDescAt(k)->Hidden()) Visible.push_back(k);
    auto Record = korvex::testing::NewRecordBuffer(Cursor);
    std::vector<TCannedRow> Rows;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record->Data.get()) == 0) {
        TCannedRow Row;
        for (int k : Visible) Row.push_back(CannedValueText(Cursor, *Record, k));
        Rows.push_back(Row);
        // Values opened while rendering this row are let go before the buffer takes the next one.
        Cursor.FreeAllBlobs(true);
    }
    return Rows;
}

std::string CannedRowsText(const std::vector<TCannedRow>& Rows) {
    std::string Out;
    for (const auto& Row : Rows) {
        Out += "(";
        // The separator goes before each value but the first, giving "(1, NULL)".
        for (std::size_t k = 0; k < Row.size(); ++k) Out += (k ? ", " : "") + Row[k];
        Out += ")\n";
    }
    return Out;
}

std::vector<TCannedRow> Sorted(std::vector<TCannedRow> Rows) {
    // Sorts as text, so "10" comes before "9"; both sides of a comparison must go through here.
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

}  // namespace korvex::testing
