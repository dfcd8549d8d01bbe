// The application's tables as the SQL tests need them: the column lists,
// defaults and indexes of every table that the application's statements
// (testdata/app_statements.sql) name, and a database made of them through
// table creation, with the table options the application uses.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/sql/testing/run_statement.h"

namespace rezezo {
class TDataDirectory;
}

namespace korvex::testing {

// A column: name, type code (A autoinc, S<n> string, I, F, B, D, T, DT
// timestamp, M memo, G graphic) and default ("" for none; Windows-1250).
struct TSchemaColumn {
    std::string Name;
    std::string Code;
    std::string Default;
};

// A secondary index over one column, ascending and not unique.
struct TSchemaIndex {
    std::string Name;
    std::string Column;
    bool Full;  // full key compression, else none
};

struct TSchemaTable {
    std::string Name;  // as statements name it, in lower case
    std::vector<TSchemaColumn> Columns;
    bool PrimaryFull;  // the primary index on Zapst
    std::vector<TSchemaIndex> Indexes;
    bool Encrypted;
    int MajorVersion;
};

// The SQL type of a type code, and the engine type, subtype and size it
// stands for.
struct TSchemaType {
    std::string Sql;
    std::uint8_t DataType;
    std::uint8_t SubType;
    std::uint16_t Size;
};
TSchemaType SchemaType(const std::string& Code);

const std::vector<TSchemaTable>& AppSchemaTables();
// A table shows as its name in test output.
void PrintTo(const TSchemaTable& Table, std::ostream* Out);

// The password of the encrypted tables.
inline const std::string AppTablePassword = "tabelnogeslo";

// Creates every table of AppSchemaTables in Directory: locale 1060, index
// pages of 4096 bytes, BLOB blocks of 512, the encrypted ones with
// AppTablePassword (which the session must hold to open them afterwards).
// No rows.
void MakeAppDatabase(rezezo::TDataDirectory& Directory);

// Column Column of table Table (any case) with the value Text, as the value
// of a "?" marker typed as the column is: dates written yyyy-mm-dd, times
// hh:mm, timestamps yyyy-mm-dd hh:mm, booleans True or False, memos as text.
TSqlParam AppParam(const std::string& Table, const std::string& Column, const std::string& Text);
// Markers' values written "Column=Text;Column;..." in marker order; a column
// alone is a NULL of its type.
std::vector<TSqlParam> AppParams(const std::string& Table, const std::string& Values);

// Rows written as AppendSqlRows writes them, appended in one transaction,
// with the values of date and time columns written as AppParam reads them.
void AddAppRows(rezezo::TDataDirectory& Directory, const std::string& Table, std::vector<std::string> Rows);

}  // namespace korvex::testing
