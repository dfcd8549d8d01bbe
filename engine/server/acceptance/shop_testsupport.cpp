/*
 * Runs a database server in a child process on a temporary folder, drives it with many client
 * sessions at once and then checks the tables it left behind. A test builds the server object,
 * runs a load in which each thread logs in one session and repeats a sales transaction, waits
 * until the sessions are gone, stops the child and opens the folder locally to count and audit.
 * The load's threads share a login gate, the optional list of live handles and one result, while
 * each fills its own tally and merges it under a lock at its end. A transaction's number is built
 * into its records' sequence numbers, so the local checks can tell which transactions arrived.
 */
#include "engine/server/acceptance/shop_testsupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/testing/local_folder.h"

namespace rezezo::server::acceptance {

using testing::InLocalFolder;

namespace {

testing::TServerChildSetup ShopSetupWith(const TShopOptions& Options) {
    testing::TServerChildSetup Setup = ShopSetup(Options.Sweep, Options.EngineTransLockWaits);
    // The wrapper holds copies of both functions, since it runs later in the child and must not
    // refer back to Options. The shop's part goes first, so the test's additions find its
    // configuration already made.
    if (Options.MoreConfiguration)
        Setup.Configure = [Shop = Setup.Configure, More = Options.MoreConfiguration](TConfiguration& Configuration) {
            Shop(Configuration);
            More(Configuration);
        };
    return Setup;
}

}  // namespace

TShopServer::TShopServer(TShopOptions Options)
    : Child_(std::make_unique<testing::TServerChild>(Dir.path().string(), ShopSetupWith(Options))) {
    if (Options.OwnEngine) Started = std::make_unique<korvex::testing::StartedEngine>();
}

// Members go in reverse order of declaration: this process's engine first, then the child, and the
// temporary folder last, so the folder outlives the server that runs in it. Keep that order in the
// class.
TShopServer::~TShopServer() = default;

void TShopServer::Aim(TDataSession& Session, const std::string& User, const std::string& Password) const {
    Child_->Aim(Session, User, Password);
}

// The returned Shop is a plain pointer obtained from Session, so use it only while Session lives.
// When the login or the opening raises, the half-made Result frees the session on the way out.
TShopSession TShopServer::Login(const std::string& User, const std::string& Password) const {
    TShopSession Result;
    Result.Session = std::make_unique<TDataSession>();
    Aim(*Result.Session, User, Password);
    Result.Session->Login();
    TOpenDirectoryOptions Options;
    Options.DatabaseName = ShopDatabase;
    Result.Shop = Result.Session->OpenDataDirectory(Options);
    return Result;
}

// The cipher is set between connecting and logging in. A refusal at either step raises, so callers
// use the returned client without a null test.
std::unique_ptr<testing::TSessionClient> TShopServer::Admin() const {
    auto Client = std::make_unique<testing::TSessionClient>("ADMIN1", 7);
    if (Client->Open(Child_->AdminPort(), 42600, true) != 0) throw std::runtime_error("admin connect refused");
    Client->UseCipher("quorndapelt");
    if (Client->Login(AdminUser, AdminPassword) != 0) throw std::runtime_error("admin login refused");
    return Client;
}

void TShopServer::Restart() {
    Child_->Kill();
    // The old child object must be gone before the next one is made on the same folder;
    // make_unique alone would build the new child first and destroy the old one afterwards.
    // References taken earlier from Child() end here.
    Child_.reset();
    // This setup does not go through ShopSetupWith: the constructor's options are not applied
    // again, and the configuration comes from what the folder kept. The engine tuning is not taken
    // from there, so it is handed over anew.
    testing::TServerChildSetup Again;
    Again.KeepSavedSettings = true;
    Again.TuneEngine = TuneShopEngine;
    Child_ = std::make_unique<testing::TServerChild>(Dir.path().string(), Again);
}

std::int32_t TShopServer::LocalCount(const std::string& Table) {
    // Stays -1 if the callback never sets it, which no real count can equal, so an unopened table
    // is not taken for an empty one.
    std::int32_t Count = -1;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName(Table);
        Cursor.OpenCursor();
        Count = Cursor.GetRecordCount();
    });
    return Count;
}

std::int64_t TShopServer::LocalCounterSum() {
    std::int64_t Sum = -1;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName("Stevci");
        Cursor.OpenCursor();
        Sum = CounterSum(Cursor);
    });
    return Sum;
}

TSalesByTag SalesByTag(TDataDirectory& Directory, int PerTag) {
    TSalesByTag Sales;
    TDataCursor Promet(Directory, false);
    Promet.SetTableName("Promet");
    Promet.OpenCursor();
    auto Record = korvex::testing::NewRecordBuffer(Promet);
    Promet.SetToBegin();
    while (Promet.GetNextRecord(Record->Data.get()) == 0) {
        const int Client = int(korvex::testing::IntField(Promet, *Record, "Stranka").value_or(-1));
        const int Sequence = int(korvex::testing::IntField(Promet, *Record, "Zaporedje").value_or(-1));
        // Whole division turns a sequence number back into its transaction: with PerTag 5,
        // sequences 10 to 14 all give tag 2. A transaction that was applied once shows a count of
        // 5, a lost one has no entry, and one applied twice shows 10. PerTag must not be zero.
        ++Sales[Client][Sequence / PerTag];
    }
    return Sales;
}

TSalesByTag TShopServer::LocalSalesByTag() {
    TSalesByTag Sales;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) { Sales = SalesByTag(Directory, SalesPerTransaction); });
    return Sales;
}

// The load's threads add and remove handles while a test's thread picks from them, so each of the
// three methods takes Lock.
void TLiveSessions::Add(std::uint32_t Handle) {
    std::lock_guard<std::mutex> Guard(Lock);
    Handles.push_back(Handle);
}

void TLiveSessions::Remove(std::uint32_t Handle) {
    std::lock_guard<std::mutex> Guard(Lock);
    std::erase(Handles, Handle);
}

std::optional<std::uint32_t> TLiveSessions::Pick(std::mt19937& Random) {
    std::lock_guard<std::mutex> Guard(Lock);
    // Without this return, size() - 1 would wrap around on an empty list and the index would run
    // outside it.
    if (Handles.empty()) return std::nullopt;
    // The handle is a copy and the lock is released on return, so its session may log out before
    // the caller acts on it. Callers must accept that the handle no longer exists.
    return Handles[std::uniform_int_distribution<std::size_t>(0, Handles.size() - 1)(Random)];
}

std::vector<std::string> TShopServer::LocalAudit() {
    std::vector<std::string> Findings;
    InLocalFolder(Folder(), [&](TDataDirectory& Directory) {
        for (const char* Table : {"Promet", "Stevci"})
            for (const std::string& Finding : korvex::testing::TableAudit::Check(Directory, Table))
                Findings.push_back(std::string(Table) + ": " + Finding);
    });
    return Findings;
}

std::uint32_t AdminCount(testing::TSessionClient& Admin, std::uint16_t Code) {
    if (Admin.Ask(Code) != 0) throw std::runtime_error("admin request " + std::to_string(Code) + " refused");
    return Admin.Items.ReadInteger<std::uint32_t>();
}

int RemoveSession(testing::TSessionClient& Admin, std::uint32_t Handle) {
    const int Reply =
        Admin.Ask(REQUEST_REMOVESESSION, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Handle); });
    return Reply == 0 ? Admin.Items.ReadInteger<std::uint8_t>() : -Reply;
}

namespace {

// Refused and Rerun both mean that the transaction was rolled back and the same tag is tried
// again; they differ only in which tally they raise. Committed and Unknown both end the tag.
enum class TSaleOutcome { Committed, Refused, Rerun, Unknown };

// Rolls back whatever transaction the server may still hold for Shop. A
// rollback whose own answer was cut is asked again; with no transaction
// open the server does nothing.
void EndTransaction(TDataDirectory& Shop) {
    // Up to eleven tries, Try 0 to 10. An error other than an unknown outcome is raised at once,
    // and so is the eleventh unknown outcome.
    for (int Try = 0;; ++Try) {
        try {
            Shop.Rollback(false);
            return;
        } catch (const EREZEZOEngineError& Error) {
            if (Error.ErrorCode != REZEZO_REMOTEOUTCOMEUNKNOWN || Try == 10) throw;
        }
    }
}

// The load's transaction as a client does it across cuts: a change whose
// outcome is unknown inside the transaction is undone with the rest; a
// commit whose outcome is unknown is not run again, since it may have
// been carried out.
TSaleOutcome CommitSaleAcrossCuts(TDataDirectory& Shop, TDataCursor& Promet, TDataCursor& Stevci, int Client,
                                  int Tag, int Row) {
    static const std::vector<std::string> Tables{"Promet", "Stevci"};
    try {
        Shop.StartTransaction(false, Tables);
        // Sequences run from Tag * 5 to Tag * 5 + 4 with five sales per transaction, so tag 3
        // writes 15 to 19. A rerun uses the same numbers, which is why the failed try has to be
        // rolled back first: otherwise the tag would show too many records.
        for (int K = 0; K < SalesPerTransaction; ++K)
            AppendSale(Promet, Client, Tag * SalesPerTransaction + K,
                       K == 0 ? "Racun " + std::to_string(Client) + "/" + std::to_string(Tag) : "");
        IncrementCounter(Stevci, Row);
    } catch (const EREZEZOEngineError& Error) {
        const bool Unknown = Error.ErrorCode == REZEZO_REMOTEOUTCOMEUNKNOWN;
        // Anything but a lock refusal or a cut answer is a real failure and ends the session. The
        // rollback is left to the logout in that case.
        if (!Unknown && !IsLockRefusal(Error.ErrorCode)) throw;
        EndTransaction(Shop);
        return Unknown ? TSaleOutcome::Rerun : TSaleOutcome::Refused;
    }
    try {
        Shop.Commit(false, true, false);
        return TSaleOutcome::Committed;
    } catch (const EREZEZOEngineError& Error) {
        if (Error.ErrorCode != REZEZO_REMOTEOUTCOMEUNKNOWN) throw;
        // A commit that never reached the server leaves the transaction
        // open there.
        EndTransaction(Shop);
        // The rollback succeeds whether the commit was carried out or never arrived, so it does
        // not settle the question. The tag is reported as unknown and the test has to accept
        // either result for it.
        return TSaleOutcome::Unknown;
    }
}

// Keeps a session's handle in the load's list while it is logged in.
struct TListed {
    TLiveSessions* Live;
    std::uint32_t Handle;
    TListed(TLiveSessions* Live, std::uint32_t Handle) : Live(Live), Handle(Handle) {
        if (Live != nullptr) Live->Add(Handle);
    }
    ~TListed() {
        if (Live != nullptr) Live->Remove(Handle);
    }
};

// Belongs to one thread, so it needs no lock. The thread's function owns it and passes it down by
// reference, so the counts reached before a failure are still there when the error is caught.
struct TSessionTally {
    std::int64_t Begun = 0, Committed = 0, Refusals = 0, Rerun = 0;
    std::vector<TUnknownCommit> Unknown;
};

// The transactions of one logged-in session; raises on anything but a lock
// refusal (and, across cuts, an unknown outcome), naming the request of an
// engine error.
void RunLoggedIn(TShopSession& Own, const TShopLoad& Load, int Number,
                 std::chrono::steady_clock::time_point Deadline, TSessionTally& Tally) {
    // Made before the work, so that the request of an error is still the
    // last one when it is caught: the cursors' ends make requests of their own.
    std::unique_ptr<TDataCursor> PrometCursor, StevciCursor, BlockCursor;
    std::unique_ptr<TSaleCount> SaleCounter;
    try {
        PrometCursor = std::make_unique<TDataCursor>(*Own.Shop, false);
        TDataCursor& Promet = *PrometCursor;
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        StevciCursor = std::make_unique<TDataCursor>(*Own.Shop, false);
        TDataCursor& Stevci = *StevciCursor;
        Stevci.SetTableName("Stevci");
        Stevci.OpenCursor();
        // A second cursor on the same table, so that reading blocks from the beginning does not
        // move the cursor that appends.
        BlockCursor = std::make_unique<TDataCursor>(*Own.Shop, false);
        TDataCursor& Block = *BlockCursor;
        Block.SetTableName("Promet");
        Block.ReadAheadRecordCount = 20;
        Block.OpenCursor();
        SaleCounter = std::make_unique<TSaleCount>(*Own.Shop);
        TSaleCount& SaleCount = *SaleCounter;
        // Gives rows 1 to CounterRows: session CounterRows - 1 gets the last row and session
        // CounterRows gets row 1. Sessions whose numbers differ by CounterRows share a row and
        // compete for it.
        const int Row = Number % CounterRows + 1;
        // The first Load.Transactions run without asking KeepOn or the clock; after them KeepOn
        // must be set and answer true, with time left. The loop below still checks the deadline
        // before each try.
        const auto GoOn = [&](int T) {
            if (T < Load.Transactions) return true;
            return Load.KeepOn && Load.KeepOn() && std::chrono::steady_clock::now() < Deadline;
        };
        for (int T = 0; GoOn(T); ++T) {
            ++Tally.Begun;
            // Repeats the same T until it is committed or its outcome is unknown, so a refused
            // transaction leaves no gap in the tags.
            for (;;) {
                if (std::chrono::steady_clock::now() > Deadline)
                    throw std::runtime_error("still refused at the load's deadline");
                // Live decides how errors are treated: with a list of live sessions the
                // connections may be cut, and unknown outcomes are handled; without one they count
                // as failures.
                const TSaleOutcome Outcome = Load.Live != nullptr
                                                 ? CommitSaleAcrossCuts(*Own.Shop, Promet, Stevci, Number, T, Row)
                                                 : CommitSale(*Own.Shop, Promet, Stevci, Number, T, Row)
                                                       ? TSaleOutcome::Committed
                                                       : TSaleOutcome::Refused;
                if (Outcome == TSaleOutcome::Committed) {
                    ++Tally.Committed;
                    break;
                }
                // Not counted as committed, so the read checks below stay lower bounds that hold
                // whether or not the commit took effect.
                if (Outcome == TSaleOutcome::Unknown) {
                    Tally.Unknown.push_back({Number, T});
                    break;
                }
                ++(Outcome == TSaleOutcome::Rerun ? Tally.Rerun : Tally.Refusals);
            }
            const std::int64_t Committed = Tally.Committed;
            Block.SetToBegin();
            auto Record = korvex::testing::NewRecordBuffer(Block);
            int Read = 0;
            while (Read < 20 && Block.GetNextRecord(Record->Data.get()) == 0) ++Read;
            // The session must see at least its own committed records, up to the block's size:
            // after one transaction 5, after three 15, from four on 20. Other sessions' records
            // can only raise the number.
            if (Read < std::min<std::int64_t>(20, Committed * SalesPerTransaction))
                throw std::runtime_error("a block read gave " + std::to_string(Read) + " records");
            const std::int64_t Seen = SaleCount();
            if (Seen < Committed * SalesPerTransaction)
                throw std::runtime_error("SELECT COUNT saw " + std::to_string(Seen) + " records");
        }
    } catch (const EREZEZOEngineError& Error) {
        // The request code has to be read here, while the cursors declared outside the try block
        // still exist, because closing them would replace it.
        throw std::runtime_error(std::string(Error.what()) + " (request " +
                                 std::to_string(Own.Session->GetRequestCode()) + ")");
    }
}

// One session's share of the load.
void RunLoadSession(const TShopServer& Shop, const TShopLoad& Load, int Number,
                    std::chrono::steady_clock::time_point Deadline, std::mutex& LoginGate, TSessionTally& Tally) {
    // One login at a time: with hundreds of threads starting at once on two
    // busy cores, a client's login can come later than the connection
    // timeout (2 s) after its connect, and the server has dropped the idle
    // connection by then.
    std::unique_lock<std::mutex> Gate(LoginGate);
    // If the login raises, Gate's destructor releases the mutex, so the next thread is not left
    // waiting.
    TShopSession Own = Shop.Login(WriterUser, WriterPassword);
    Gate.unlock();
    // A session that fails still logs out, so that its locks go with it.
    struct TLogout {
        TDataSession& Session;
        ~TLogout() {
            // A destructor must not let an exception out: during the unwinding of a failed session
            // that would end the whole process and hide the first error.
            try {
                Session.Logout();
            } catch (const std::exception&) {
            }
        }
    } Logout{*Own.Session};
    // Declared after Logout and so destroyed before it: the handle leaves the list before the
    // session logs out.
    const TListed Listed(Load.Live, Own.Session->SessionID());
    RunLoggedIn(Own, Load, Number, Deadline, Tally);
}

}  // namespace

unsigned AcceptanceSeed() {
    const char* Given = std::getenv("KORVEX_SHOP_SEED");
    // Text that is not a number gives seed 0, by the rules of strtoul.
    const unsigned Seed = Given != nullptr ? unsigned(std::strtoul(Given, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u (KORVEX_SHOP_SEED=%u repeats the run)\n", Seed, Seed);
    return Seed;
}

std::string LoginsUpToMaximum(std::uint16_t Port, const std::string& User, const std::string& Password, int Maximum,
                              bool Administrator) {
    std::vector<std::unique_ptr<testing::TSessionClient>> Clients;
    std::string Wrong;
    const auto Connect = [&](testing::TSessionClient& Client) {
        const int Code = Client.Open(Port, 42600, Administrator);
        if (Code == 0 && Administrator) Client.UseCipher("quorndapelt");
        return Code == 0 ? Client.Login(User, Password) : Code;
    };
    // The server drops a connection idle for its timeout (2 s): the ones
    // logged in already are kept busy while the others come.
    auto Pinged = std::chrono::steady_clock::now();
    // Runs Maximum + 1 times: with a maximum of 3, logins 0 to 2 must succeed and login 3 must be
    // refused. The clients stay in the vector so that their connections keep counting, and the
    // first wrong answer ends the loop.
    for (int I = 0; I <= Maximum && Wrong.empty(); ++I) {
        if (std::chrono::steady_clock::now() - Pinged > std::chrono::milliseconds(300)) {
            for (auto& Client : Clients) Client->Send(REQUEST_PING);
            Pinged = std::chrono::steady_clock::now();
        }
        Clients.push_back(std::make_unique<testing::TSessionClient>("KASA" + std::to_string(I), std::uint32_t(I + 1)));
        const int Code = Connect(*Clients.back());
        if (I < Maximum && Code != 0)
            Wrong = User + "'s login " + std::to_string(I + 1) + " of " + std::to_string(Maximum) + " got " +
                    std::to_string(Code);
        if (I == Maximum && Code != REZEZO_REMOTEMAXCONNECT)
            Wrong = User + "'s login beyond " + std::to_string(Maximum) + " got " + std::to_string(Code);
    }
    for (auto& Client : Clients) Client->Logout();
    return Wrong;
}

bool NoSessionsLeft(const TShopServer& Shop) {
    for (int Try = 0; Try < 100; ++Try) {
        auto Admin = Shop.Admin();
        // Both counts must be zero in the same try. The sleeps alone make up the 10 s, and the
        // requests add to it; a refused admin login raises instead of counting as a failed try.
        if (AdminCount(*Admin, REQUEST_GETSESSIONS) == 0 && AdminCount(*Admin, REQUEST_GETCONNECTEDSESSIONS) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TShopLoadResult RunShopLoad(const TShopServer& Shop, const TShopLoad& Load) {
    TShopLoadResult Result;
    std::mutex Lock, LoginGate;
    std::vector<std::thread> Threads;
    Threads.reserve(std::size_t(Load.Sessions));
    // One deadline for the whole load, fixed before the threads start, so time spent waiting at
    // the login gate counts against it.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Load.DeadlineSeconds);
    for (int I = 0; I < Load.Sessions; ++I) {
        const int Number = Load.FirstSession + I;
        // The references point to this function's locals and stay valid because all threads are
        // joined before it returns. Number is copied since it differs for each thread.
        Threads.emplace_back([&Shop, &Load, &Result, &Lock, &LoginGate, Number, Deadline] {
            TSessionTally Tally;
            std::string Failure;
            try {
                RunLoadSession(Shop, Load, Number, Deadline, LoginGate, Tally);
            } catch (const std::exception& Error) {
                Failure = "session " + std::to_string(Number) + " after " + std::to_string(Tally.Committed) +
                          " transactions: " + Error.what();
            }
            // Taken once, after the work, so merging does not slow the load. A failed session's
            // tally is added as well, which is why Begun can exceed the committed and unknown
            // transactions together.
            std::lock_guard<std::mutex> Guard(Lock);
            Result.Begun += Tally.Begun;
            Result.Committed += Tally.Committed;
            Result.Refusals += Tally.Refusals;
            Result.Rerun += Tally.Rerun;
            Result.UnknownCommits.insert(Result.UnknownCommits.end(), Tally.Unknown.begin(), Tally.Unknown.end());
            if (!Failure.empty()) Result.Failures.push_back(Failure);
        });
    }
    for (std::thread& Each : Threads) Each.join();
    return Result;
}

}  // namespace rezezo::server::acceptance
