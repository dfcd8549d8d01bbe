// The application's statements checked on hand-written rows: the rows each
// check starts from, the rows each statement gives or leaves, and the
// values the application gives their markers. One copy serves the checks
// through the statement handle and those through the query component.
//
// The marker values live in engine/dataset/testdata/app_marker_values.txt:
// one line per execution, each value with the typed setter the
// application uses for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/app_statements/app_database_testsupport.h"

namespace rezezo {
class TDataCursor;
}

namespace korvex::testing {

// Rows of one table, written as AddAppRows reads them.
struct TAppTableRows {
    std::string Table;
    std::vector<std::string> Rows;
};

// A SELECT entry and what it returns: the columns kept (empty: all of
// them), sorted when it has no order of its own.
struct TAppSelectCase {
    std::string Entry;
    std::vector<std::string> Columns;
    bool Sort;
    std::string Rows;
};

// A data change and the rows Check then returns.
struct TAppChangeCase {
    std::string Entry;
    std::int32_t RowsAffected;
    std::string Check;
    std::string Rows;
};

// The daily closing's statements on their rows.
const std::vector<TAppTableRows>& AppClosingRows();
const std::vector<TAppSelectCase>& AppClosingCases();
// Every other SELECT on one small set of rows.
const std::vector<TAppTableRows>& AppSelectRows();
const std::vector<TAppSelectCase>& AppSelectCases();
// The data changes, in order, each seeing what the ones before it left.
const std::vector<TAppTableRows>& AppChangeRows();
const std::vector<TAppChangeCase>& AppChangeCases();

// A marker's value: the typed setter ("Text", "Integer", "Float",
// "Boolean", "Date", "Time", "DateTime", or "Null" with a type name as
// its value) and the value's text.
struct TAppMarkerValue {
    std::string Setter;
    std::string Value;
};
// The values of Entry's markers at its Occurrence-th execution (0-based);
// raises std::runtime_error when the fixture has none.
const std::vector<TAppMarkerValue>& AppMarkerValues(const std::string& Entry, std::size_t Occurrence = 0);
// The values as the query component hands them to the engine.
TSqlParam AppMarkerParam(const TAppMarkerValue& Value);
std::vector<TSqlParam> AppMarkerParams(const std::vector<TAppMarkerValue>& Values);

// Result's rows as Case writes them: its columns kept, sorted when asked.
std::string AppResultText(rezezo::TDataCursor& Result, const TAppSelectCase& Case);

}  // namespace korvex::testing
