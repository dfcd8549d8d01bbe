// The application's schema and its builder. The 26 tables live here as data,
// one entry per table in the order the builder processes them, and
// MakeDatabase brings a database directory to that one definition: every
// missing table is created, then every table is restructured to it, and the
// program's version is stamped into the settings row. There are no
// per-version migration steps; columns are only ever appended.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

// The table header uses the cursor's definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_defs.h"
#include "engine/dataset/rezezo_table.h"

namespace rezezo::dataset {
class TREZEZOQuery;
}
namespace korvex::ui {
class TLabel;
class TProgressBar;
}  // namespace korvex::ui

namespace korvex::shell {

class TdZentavo;

// A:autoinc S:string of Size bytes I:integer F:float B:boolean D:date T:time
// DT:date and time M:memo G:graphic.
enum class TColumnType : std::uint8_t { A, S, I, F, B, D, T, DT, M, G };

struct TColumnSpec {
    const char* Name;
    TColumnType Type;
    std::int32_t Size;    // strings only; 0 for the other types
    const char* Default;  // UTF-8; nullptr: the column is null when not given
};

// Every index covers one column, ascending and case-sensitive.
struct TIndexSpec {
    const char* Name;
    const char* Column;
    bool Primary;  // primary and unique; the others are neither
    rezezo::dataset::TIndexCompression Compression;
};

struct TTableSpec {
    const char* FileName;  // "Artikli.dat"; statements say "artikli"
    std::span<const TColumnSpec> Columns;
    std::span<const TIndexSpec> Indexes;
    bool Encrypted;  // with the table password (TablePassword)
    std::uint16_t UserMajorVersion;
};

// The 26 tables in the builder's order.
std::span<const TTableSpec> ApplicationSchema();
rezezo::dataset::TFieldType FieldTypeOf(TColumnType Type);

// The options a table is created and restructured with. Exactly "English"
// selects the English (United Kingdom) locale, anything else Slovenian.
rezezo::dataset::TTableOptions SchemaTableOptions(const TTableSpec& Table, const std::string& SchemaLanguage);
// Clears Table's definitions and adds Spec's columns (numbered by position)
// and indexes.
void DefineSchemaTable(rezezo::dataset::TREZEZOTable& Table, const TTableSpec& Spec);

// The operator a database without users gets, and the one the traffic
// reset puts back.
inline const std::string DefaultOperatorName = "blagajnik";
inline const std::string DefaultOperatorPassword = "12";
inline const std::string DefaultOperatorCode = "10";
inline const std::string DefaultOperatorTaxNumber = "20486395";

// Moves the progress target's bar while a table is restructured. The target
// is a guarded pointer, so a window freed since the last run leaves it null.
class TProgressHandler {
public:
    void AlterProgress(rezezo::dataset::TDataSet* Sender, std::uint16_t PercentDone);
};
void SetProgressTarget(ui::TProgressBar* Bar);
ui::TProgressBar* ProgressTarget();

// A table whose data file is missing while its backup copies are there: an
// interrupted restructure. Building it anew would later overwrite the only
// copy of its rows, so the builder stops before it touches anything.
class EInterruptedRestructure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Brings DatabaseName (a database of the default session, else a folder;
// empty for the current one) to the schema, inserts the single settings
// rows and the default operator where their tables are empty, and, when
// Stamp, stamps Version through Ukaz, a command query on the same
// database. StatusLabel (may be null) names each table and ends with
// "Končano.". Engine errors reach the caller; the version is then left as
// it was.
void MakeDatabase(const std::string& DatabaseName, ui::TLabel* StatusLabel, const std::string& SchemaLanguage,
                  rezezo::dataset::TREZEZOQuery& Ukaz, const QString& Version, bool Stamp = true);
// Start-up's call: the main window's data folder, its user label as the
// status label, its command query and its version text; Slovenian. The
// version is not stamped: start-up stamps it after the reindex
// (StampSchemaVersion), so that a start killed before then builds again.
void MakeDatabase(TdZentavo& Main);
// Version written into the settings row through Ukaz.
void StampSchemaVersion(rezezo::dataset::TREZEZOQuery& Ukaz, const QString& Version);

}  // namespace korvex::shell
