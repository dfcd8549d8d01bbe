// The statement kinds: a byte set by the statement dispatch, with the name
// messages and plans show and the database right the kind needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rezezo::sql {

namespace StatementKind {
inline constexpr std::uint8_t Unknown = 0;
inline constexpr std::uint8_t Select = 1;
inline constexpr std::uint8_t Insert = 2;
inline constexpr std::uint8_t Update = 3;
inline constexpr std::uint8_t Delete = 4;
inline constexpr std::uint8_t CreateTable = 5;
inline constexpr std::uint8_t AlterTable = 6;
inline constexpr std::uint8_t EmptyTable = 7;
inline constexpr std::uint8_t OptimizeTable = 8;
inline constexpr std::uint8_t ExportTable = 9;
inline constexpr std::uint8_t ImportTable = 10;
inline constexpr std::uint8_t VerifyTable = 11;
inline constexpr std::uint8_t RepairTable = 12;
inline constexpr std::uint8_t UpgradeTable = 13;
inline constexpr std::uint8_t DropTable = 14;
inline constexpr std::uint8_t RenameTable = 15;
inline constexpr std::uint8_t CreateIndex = 16;
inline constexpr std::uint8_t DropIndex = 17;
inline constexpr std::uint8_t StartTransaction = 18;
inline constexpr std::uint8_t Rollback = 19;
inline constexpr std::uint8_t Commit = 20;
inline constexpr std::uint8_t Backup = 21;   // named, but no text produces it
inline constexpr std::uint8_t Restore = 22;  // named, but no text produces it
}  // namespace StatementKind

// The database rights a session checks (its right numbers).
namespace DatabaseRight {
inline constexpr std::uint8_t Read = 0;
inline constexpr std::uint8_t Insert = 1;
inline constexpr std::uint8_t Update = 2;
inline constexpr std::uint8_t Delete = 3;
inline constexpr std::uint8_t Create = 4;
inline constexpr std::uint8_t Alter = 5;
inline constexpr std::uint8_t Drop = 6;
inline constexpr std::uint8_t Rename = 7;
inline constexpr std::uint8_t Maintain = 8;
inline constexpr std::uint8_t Backup = 9;
inline constexpr std::uint8_t Restore = 10;
}  // namespace DatabaseRight

// "UNKNOWN" for a kind outside 1-22.
std::string_view GetStatementName(std::uint8_t Kind);
// The right the kind needs; none for the transaction kinds and unknown ones.
std::optional<std::uint8_t> StatementRight(std::uint8_t Kind);

}  // namespace rezezo::sql
