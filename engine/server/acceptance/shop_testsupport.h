// The shop the server's acceptance tests run against: a server child with
// room for 400 connections and a connection timeout of 2 s, serving the
// shop of shop_tables.h.
//
// The client sessions of a test are the engine's own remote sessions in
// the test's process; the server child is forked before this process
// installs its engine, and the child is forked again on the same folder
// for a restart.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/server/testing/server_child.h"
#include "engine/server/testing/session_client.h"
#include "engine/server/testing/shop_tables.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
class TDataCursor;
class TDataDirectory;
namespace sql {
class TQueryStatement;
}
}

namespace rezezo::server::acceptance {

// The shop's users, tables and transaction.
using namespace testing::shop;

struct TShopOptions {
    // The dead-session sweep every second, removing sessions dead for 3 s.
    bool Sweep = false;
    // This process gets an engine of its own, started (off when the test
    // brings its own, as the component layer does).
    bool OwnEngine = true;
    // The server's transaction-lock waits as the engine has them (32,768
    // tries 3 ms apart, about 100 s) instead of the shop's 1 s.
    bool EngineTransLockWaits = false;
    // Runs in the child after the shop's own configuration: more users and
    // their rights.
    std::function<void(TConfiguration&)> MoreConfiguration;
};

// A remote session logged in, with the shop's directory open.
struct TShopSession {
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Shop = nullptr;
};

// How many Promet records each client has of each tag (a tag numbers the
// records Tag * PerTag .. Tag * PerTag + PerTag - 1): client -> tag -> count.
using TSalesByTag = std::map<int, std::map<int, int>>;
TSalesByTag SalesByTag(TDataDirectory& Directory, int PerTag);

class TShopServer {
public:
    explicit TShopServer(TShopOptions Options = {});
    ~TShopServer();

    std::string Folder() const { return Dir.file(ShopFolderName); }
    // The folder the server runs in, its configuration and both databases
    // inside.
    std::string Root() const { return Dir.path().string(); }
    testing::TServerChild& Child() { return *Child_; }
    std::uint16_t MainPort() const { return Child_->MainPort(); }

    // Aims Session at the main port as User.
    void Aim(TDataSession& Session, const std::string& User, const std::string& Password) const;
    // A new remote session of User, logged in, Trgovina open (raises the
    // engine's error when refused).
    TShopSession Login(const std::string& User, const std::string& Password) const;
    // A raw client logged in on the admin port as Admin. The server drops a
    // connection idle for the connection timeout (2 s): keep it busy.
    std::unique_ptr<testing::TSessionClient> Admin() const;

    // Stops the child cleanly; false when it did not report the stop.
    bool Stop() { return Child_->Stop(); }
    // SIGKILL, then a new child on the same folder with the settings it
    // saved.
    void Restart();

    // Checks of the folder through a local session, the child stopped.
    std::int32_t LocalCount(const std::string& Table);
    std::int64_t LocalCounterSum();
    // Promet's records of each client and transaction.
    TSalesByTag LocalSalesByTag();
    // TableAudit's findings of both tables, "Table: finding" each.
    std::vector<std::string> LocalAudit();

private:
    korvex::testing::TempDir Dir;
    std::unique_ptr<testing::TServerChild> Child_;
    std::unique_ptr<korvex::testing::StartedEngine> Started;
};

// An admin request answering a 32-bit count (1190 sessions, 1200 attached).
std::uint32_t AdminCount(testing::TSessionClient& Admin, std::uint16_t Code);
// 1230 on Handle: 1 removed, 0 none such, -code when refused.
int RemoveSession(testing::TSessionClient& Admin, std::uint32_t Handle);

// The shop's load: Sessions sessions of Pisar, each on its own thread,
// run Transactions transactions each. A transaction appends 5 Promet
// records of its session (the first with a memo) and adds one to a
// counter row the session picks; a lock refusal rolls it back and runs it
// again. Between transactions a session reads a block of 20 Promet records
// (one read-ahead) and runs a SELECT COUNT, which must see at least its own
// records. Every session logs out at the end.
// The handles of the load's sessions while they are logged in, for a test
// that cuts their connections meanwhile.
class TLiveSessions {
public:
    void Add(std::uint32_t Handle);
    void Remove(std::uint32_t Handle);
    // One of them chosen by Random, or none.
    std::optional<std::uint32_t> Pick(std::mt19937& Random);

private:
    std::mutex Lock;
    std::vector<std::uint32_t> Handles;
};

struct TShopLoad {
    int Sessions = 0;
    int Transactions = 0;
    // Session numbers start here (their Stranka values), so that loads
    // beside each other keep apart.
    int FirstSession = 1;
    // A session still refused after this gives up (a failure, no hang).
    int DeadlineSeconds = 120;
    // The connections are cut while the load runs: a change whose answer a
    // cut took (the engine says its outcome is unknown) is rolled back and
    // run again inside a transaction; a commit's is left as it is, and the
    // transaction's number is listed in the result. Every session is listed
    // in Live while it is logged in.
    TLiveSessions* Live = nullptr;
    // When set, a session that has run its Transactions runs more while
    // this answers true (and the deadline has not passed): a test that
    // needs the load to outlast its own work sizes it by that work.
    std::function<bool()> KeepOn = nullptr;
};
struct TUnknownCommit {
    int Session = 0;
    int Tag = 0;
};
struct TShopLoadResult {
    // Transactions begun, each ending committed or of unknown outcome
    // unless its session failed.
    std::int64_t Begun = 0;
    std::int64_t Committed = 0;
    std::int64_t Refusals = 0;
    // Transactions rolled back and run again after a change's answer was cut.
    std::int64_t Rerun = 0;
    // Commits whose answer a cut took.
    std::vector<TUnknownCommit> UnknownCommits;
    // What went wrong, one line per failed session.
    std::vector<std::string> Failures;
};
TShopLoadResult RunShopLoad(const TShopServer& Shop, const TShopLoad& Load);

// Logs User in Maximum times at once on raw clients of Port (the admin
// port for an administrator), then once more; empty when all of them got
// in and the extra one was refused with the maximum's error, else what
// went otherwise. Every client logs out again.
std::string LoginsUpToMaximum(std::uint16_t Port, const std::string& User, const std::string& Password, int Maximum,
                              bool Administrator = false);
// Waits up to 10 s until the server lists no session, attached or dead
// (a logout is not answered, so the last ones may still be ending).
bool NoSessionsLeft(const TShopServer& Shop);

// The seed of a seeded run, printed: KORVEX_SHOP_SEED when set (to repeat
// a run), else a fresh one.
unsigned AcceptanceSeed();

using korvex::testing::RaisedCode;

}  // namespace rezezo::server::acceptance
