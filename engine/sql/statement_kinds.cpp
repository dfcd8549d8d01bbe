/*
 * Turns a statement's kind byte into its name and the database right it needs, with both lookups
 * going through EntryOf so that they share one table, one bounds check and one fallback entry.
 */
#include "engine/sql/statement_kinds.h"

#include <array>

namespace rezezo::sql {

namespace {

// Rows match the StatementKind constants by position alone, so the row at 14 must stay DROP TABLE.
// An empty Right differs from DatabaseRight::Read, whose value is 0.
struct TKindEntry {
    std::string_view Name;
    std::optional<std::uint8_t> Right;
};

constexpr std::optional<std::uint8_t> None = std::nullopt;

// Indexed by kind; entry 0 stands for every kind outside the table.
constexpr std::array<TKindEntry, 23> Kinds = {{
    {"UNKNOWN", None},
    {"SELECT", DatabaseRight::Read},
    {"INSERT", DatabaseRight::Insert},
    {"UPDATE", DatabaseRight::Update},
    {"DELETE", DatabaseRight::Delete},
    {"CREATE TABLE", DatabaseRight::Create},
    {"ALTER TABLE", DatabaseRight::Alter},
    {"EMPTY TABLE", DatabaseRight::Delete},
    {"OPTIMIZE TABLE", DatabaseRight::Maintain},
    {"EXPORT TABLE", DatabaseRight::Read},
    {"IMPORT TABLE", DatabaseRight::Insert},
    {"VERIFY TABLE", DatabaseRight::Maintain},
    {"REPAIR TABLE", DatabaseRight::Maintain},
    {"UPGRADE TABLE", DatabaseRight::Maintain},
    {"DROP TABLE", DatabaseRight::Drop},
    {"RENAME TABLE", DatabaseRight::Rename},
    {"CREATE INDEX", DatabaseRight::Create},
    {"DROP INDEX", DatabaseRight::Drop},
    {"START TRANSACTION", None},
    {"ROLLBACK", None},
    {"COMMIT", None},
    {"BACKUP", DatabaseRight::Backup},
    {"RESTORE", DatabaseRight::Restore},
}};

// Kind is unsigned, so one upper bound is enough: 22 gives RESTORE, 23 and above give UNKNOWN.
const TKindEntry& EntryOf(std::uint8_t Kind) { return Kind < Kinds.size() ? Kinds[Kind] : Kinds[0]; }

}  // namespace

std::string_view GetStatementName(std::uint8_t Kind) { return EntryOf(Kind).Name; }

std::optional<std::uint8_t> StatementRight(std::uint8_t Kind) { return EntryOf(Kind).Right; }

}  // namespace rezezo::sql
