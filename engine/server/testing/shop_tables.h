// The shop that the server's acceptance tests and the soak run share: the
// users Admin, Ana (read only) and Pisar (read, insert, update, delete),
// the database "Trgovina" with Promet (the clients' records: client id,
// sequence number, a unique secondary index over both, a memo) and Stevci
// (10 counter rows, all 0), and "Skladisce", which only Pisar may use;
// and the load's transaction over both tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/server/testing/server_child.h"

namespace rezezo {
class TDataCursor;
class TDataDirectory;
class TDataEngine;
namespace sql {
class TQueryStatement;
}
}

namespace rezezo::server::testing::shop {

inline constexpr char ShopDatabase[] = "Trgovina";
inline constexpr char ShopFolderName[] = "trgovina";
inline constexpr char AdminUser[] = "Admin";
inline constexpr char AdminPassword[] = "Skrbnik7";
inline constexpr char AdminCipher[] = "quorndapelt";
inline constexpr char ReaderUser[] = "Ana";
inline constexpr char ReaderPassword[] = "Bralka7";
inline constexpr char WriterUser[] = "Pisar";
inline constexpr char WriterPassword[] = "Pisar7";
inline constexpr std::uint16_t ServerMaxConnections = 400;
inline constexpr std::uint16_t AdminMaxConnections = 10;
inline constexpr std::uint16_t ReaderMaxConnections = 5;
inline constexpr std::uint16_t WriterMaxConnections = 400;
inline constexpr std::uint16_t ShopConnectionTimeout = 2;
inline constexpr int CounterRows = 10;
inline constexpr int SalesPerTransaction = 5;
inline constexpr std::uint16_t ShopTransLockRetryCount = 50;
inline constexpr std::uint16_t ShopTransLockWaitTime = 20;

// The server child's setup that writes the shop's configuration (saved in
// its folder) and creates the tables; Sweep adds the dead-session sweep
// every second, removing sessions dead for 3 s; EngineTransLockWaits keeps
// the engine's own transaction-lock waits (about 100 s) instead of the
// shop's 1 s.
TServerChildSetup ShopSetup(bool Sweep, bool EngineTransLockWaits = false);
// A transaction that waits for another one gives up after about a second,
// well inside the client's reply timeout.
void TuneShopEngine(TDataEngine& Server);

// Promet: appends the record of Client and Sequence (with Memo when not
// empty) through an open cursor, local or remote.
void AppendSale(TDataCursor& Promet, std::int32_t Client, std::int32_t Sequence, const std::string& Memo = "");
// Stevci: adds one to counter Row (1..10) through an open cursor.
void IncrementCounter(TDataCursor& Stevci, int Row);
// The sum of every counter through an open cursor.
std::int64_t CounterSum(TDataCursor& Stevci);
// Promet's record count through a SELECT COUNT(*) on Directory, prepared
// once and run again at each call.
class TSaleCount {
public:
    explicit TSaleCount(TDataDirectory& Directory);
    ~TSaleCount();
    std::int64_t operator()();

private:
    std::unique_ptr<sql::TQueryStatement> Statement;
};

// The engine's refusals that a retry may overcome.
bool IsLockRefusal(TErrorCode Code);

// The load's transaction over cursors of Shop: Promet gets the records of
// Client numbered Tag * 5 .. Tag * 5 + 4 (the first with a memo), and
// counter Row goes up by one. False when a lock was refused, the
// transaction rolled back; any other error is raised, and then whether
// the transaction committed is not known.
bool CommitSale(TDataDirectory& Shop, TDataCursor& Promet, TDataCursor& Stevci, int Client, int Tag, int Row);

}  // namespace rezezo::server::testing::shop
