// An administrator stops the main listener while many sessions queue for
// one table's transaction lock behind a session that holds it. The stop
// joins every connection thread, so a thread waiting for the lock must give
// up at once rather than when its tries run out (about 100 s with the
// engine's waits); the holder's session waits dead for its reconnect with
// its transaction, and after the restart every session goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/acceptance/shop_testsupport.h"
#include "engine/server/testing/raw_client.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;
using Clock = std::chrono::steady_clock;

constexpr int Waiters = 24;
constexpr std::int32_t HolderClient = 1000;
const std::vector<std::string> SalesOnly{"Promet"};

// One of the queued sessions: its first start waits on the server until the
// stop cuts it (or, sent too late to queue, finds the listener stopped);
// once the listener is back (its port in NewPort) it runs its transaction
// until it commits or the deadline passes.
struct TWaiter {
    std::thread Runner;
    TErrorCode FirstStart = 0;
    TErrorCode LastFailure = 0;
    bool Committed = false;
    std::string Escaped;
};

void RunWaiter(const TShopServer& Shop, int Number, TWaiter& Self, std::atomic<int>& Queued,
               std::atomic<int>& CutOff, std::atomic<int>& NewPort) {
    try {
        TShopSession Mine = Shop.Login(WriterUser, WriterPassword);
        TDataCursor Promet(*Mine.Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        ++Queued;
        Self.FirstStart = RaisedCode([&] { Mine.Shop->StartTransaction(false, SalesOnly); });
        ++CutOff;
        while (NewPort.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (NewPort.load() < 0) return;  // the test failed before the restart
        Mine.Session->RemotePort = NewPort.load();
        const auto Deadline = Clock::now() + std::chrono::seconds(30);
        while (!Self.Committed && Clock::now() < Deadline) {
            Self.LastFailure = RaisedCode([&] {
                Mine.Shop->StartTransaction(false, SalesOnly);
                for (int I = 1; I <= SalesPerTransaction; ++I) AppendSale(Promet, Number, I, I == 1 ? "po zagonu" : "");
                Mine.Shop->Commit(false, true, false);
            });
            Self.Committed = Self.LastFailure == 0;
            if (!Self.Committed && Mine.Shop->InTransaction) RaisedCode([&] { Mine.Shop->Rollback(false); });
        }
        Promet.CloseCursor();
        Mine.Session->Logout();
    } catch (const std::exception& Error) {
        Self.Escaped = Error.what();
    }
}

// Lets every waiter go on, also when the test fails early, and joins it.
struct TJoinWaiters {
    std::vector<TWaiter>& Queue;
    std::atomic<int>& NewPort;
    ~TJoinWaiters() {
        int Unset = 0;
        NewPort.compare_exchange_strong(Unset, -1);
        for (TWaiter& Waiter : Queue)
            if (Waiter.Runner.joinable()) Waiter.Runner.join();
    }
};

TEST(MainStopUnderLoad, QueuedLockWaitsGiveUpAndTheWorkGoesOnAfterTheRestart) {
    TShopOptions Options;
    Options.EngineTransLockWaits = true;
    TShopServer Shop(Options);

    TShopSession Holder = Shop.Login(WriterUser, WriterPassword);
    const std::uint32_t HolderHandle = Holder.Session->SessionID();
    TDataCursor HolderSales(*Holder.Shop, false);
    HolderSales.SetTableName("Promet");
    HolderSales.OpenCursor();
    Holder.Shop->StartTransaction(false, SalesOnly);
    for (int I = 1; I <= SalesPerTransaction; ++I) AppendSale(HolderSales, HolderClient, I);

    std::atomic<int> Queued{0};
    std::atomic<int> CutOff{0};
    std::atomic<int> NewPort{0};
    std::vector<TWaiter> Queue(Waiters);
    TJoinWaiters JoinAll{Queue, NewPort};
    for (int I = 0; I < Waiters; ++I)
        Queue[std::size_t(I)].Runner = std::thread(
            [&, I] { RunWaiter(Shop, I + 1, Queue[std::size_t(I)], Queued, CutOff, NewPort); });
    const auto QueueDeadline = Clock::now() + std::chrono::seconds(20);
    while (Queued.load() < Waiters && Clock::now() < QueueDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Queued.load(), Waiters);
    // Their start requests reach the server's lock wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    {
        auto Admin = Shop.Admin();
        Admin->ReplyTimeoutMs = 20000;
        const auto Asked = Clock::now();
        ASSERT_EQ(Admin->Ask(REQUEST_STOPSERVER), 0);
        EXPECT_LT(Clock::now() - Asked, std::chrono::seconds(3));
    }
    server::testing::TRawClient Late;
    EXPECT_FALSE(Late.Connect(Shop.MainPort()));
    // The restart waits for every first start to end: a waiter whose start
    // went out after the half second (a loaded machine) finds the listener
    // stopped, where after the restart it would queue behind the holder and
    // get the lock once the holder commits.
    const auto CutDeadline = Clock::now() + std::chrono::seconds(20);
    while (CutOff.load() < Waiters && Clock::now() < CutDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(CutOff.load(), Waiters);
    {
        // Every session stays, the waiters' with nothing held, the holder's
        // with its transaction, dead until its client comes back.
        auto Admin = Shop.Admin();
        EXPECT_EQ(AdminCount(*Admin, REQUEST_GETSESSIONS), std::uint32_t(Waiters + 1));
        ASSERT_EQ(Admin->Ask(REQUEST_STARTSERVER), 0);
        const std::uint32_t Port = AdminCount(*Admin, REQUEST_GETMAINPORT);

        Holder.Session->RemotePort = std::int32_t(Port);
        for (int I = SalesPerTransaction + 1; I <= 2 * SalesPerTransaction; ++I) AppendSale(HolderSales, HolderClient, I);
        Holder.Shop->Commit(false, true, false);
        EXPECT_EQ(Holder.Session->SessionID(), HolderHandle);
        NewPort.store(std::int32_t(Port));
    }
    for (TWaiter& Waiter : Queue) Waiter.Runner.join();

    int Committed = 0;
    for (const TWaiter& Waiter : Queue) {
        EXPECT_EQ(Waiter.Escaped, "");
        // Cut off by the stop: the connection went, the lock was never held.
        EXPECT_NE(Waiter.FirstStart, 0);
        EXPECT_TRUE(Waiter.Committed) << "last refusal " << Waiter.LastFailure;
        Committed += Waiter.Committed ? 1 : 0;
    }
    HolderSales.CloseCursor();
    Holder.Session->Logout();
    // Every client logged out: no session may stay behind dead.
    ASSERT_TRUE(NoSessionsLeft(Shop));
    ASSERT_TRUE(Shop.Stop());
    EXPECT_EQ(Shop.LocalCount("Promet"), 2 * SalesPerTransaction + Committed * SalesPerTransaction);
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

}  // namespace
