// Rights of a user on a server database and on a server procedure: bit n of
// a 32-bit set stands for right n. The server's configuration stores the
// sets, the session's right-check hook tests them, and the SQL engine asks
// for one right by statement kind, so all of them share these numbers.
#pragma once

#include <cstdint>

namespace rezezo {

using TDatabaseRights = std::uint32_t;

enum TDatabaseRight : std::uint8_t {
    drRead = 0,      // open or list the database, SELECT, EXPORT TABLE
    drInsert = 1,    // INSERT, IMPORT TABLE
    drUpdate = 2,    // UPDATE
    drDelete = 3,    // DELETE, EMPTY TABLE
    drCreate = 4,    // CREATE TABLE, CREATE INDEX
    drAlter = 5,     // ALTER TABLE
    drDrop = 6,      // DROP TABLE, DROP INDEX
    drRename = 7,    // RENAME TABLE
    drMaintain = 8,  // OPTIMIZE, VERIFY, REPAIR, UPGRADE TABLE
    drBackup = 9,    // backup requests
    drRestore = 10,  // restore requests
};

inline constexpr TDatabaseRights RightBit(TDatabaseRight Right) { return TDatabaseRights{1} << Right; }
inline constexpr bool HasRight(TDatabaseRights Rights, TDatabaseRight Right) {
    return (Rights & RightBit(Right)) != 0;
}

// Read to restore: what an administrator holds everywhere.
inline constexpr TDatabaseRights AllDatabaseRights = 0x7FF;
// The one procedure right, execute, is bit 0.
inline constexpr TDatabaseRights ProcedureExecuteRight = 0x1;

}  // namespace rezezo
