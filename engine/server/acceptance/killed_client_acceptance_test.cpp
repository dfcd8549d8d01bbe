// A client process killed in the middle of a transaction: its logged-in
// session waits for a reconnect with its locks, so another session is
// refused the table until the session goes, through the dead-session
// sweep or an administrator's removal. Nothing of its transaction stays.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/acceptance/shop_testsupport.h"
#include "platform/os/child_process_testsupport.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;
using korvex::testing::ChildProcess;

constexpr int UncommittedSales = 50;
constexpr int HandleDigits = 10;

// The forked client: its own engine, a transaction over Promet with 50
// records appended, its session handle told to the parent; then it waits
// to be killed.
void RunTransactionAndWait(ChildProcess& Child, const TShopServer& Shop) {
    try {
        UninstallEngine(Engine());
    } catch (const std::logic_error&) {
    }
    TDataEngine ClientEngine;
    InstallEngine(ClientEngine);
    try {
        TDataSession Session;
        Shop.Aim(Session, WriterUser, WriterPassword);
        Session.Login();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = ShopDatabase;
        TDataDirectory* Directory = Session.OpenDataDirectory(Options);
        TDataCursor Promet(*Directory, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        const std::vector<std::string> Tables{"Promet"};
        Directory->StartTransaction(false, Tables);
        for (int I = 1; I <= UncommittedSales; ++I) AppendSale(Promet, 77, I, I % 10 == 0 ? "neobdelano" : "");
        Child.Say('1');
        std::string Handle = std::to_string(Session.SessionID());
        Handle.insert(0, std::size_t(HandleDigits) - Handle.size(), '0');
        for (const char Digit : Handle) Child.Say(Digit);
        Child.Listen();  // until the kill
    } catch (const std::exception&) {
        Child.Say('E');
    }
}

struct TKillCase {
    const char* Name;
    bool BySweep;
};

class KilledClient : public ::testing::TestWithParam<TKillCase> {};

TEST_P(KilledClient, HoldsItsLocksUntilItsSessionGoesAndLeavesNothing) {
    const TKillCase Case = GetParam();
    TShopOptions Options;
    Options.Sweep = Case.BySweep;
    TShopServer Shop(Options);

    std::uint32_t DeadHandle = 0;
    ChildProcess Client([&Shop](ChildProcess& C) { RunTransactionAndWait(C, Shop); });
    ASSERT_TRUE(Client.AnswerWaiting(30000));
    ASSERT_EQ(Client.Hear(), '1');
    for (int I = 0; I < HandleDigits; ++I) {
        ASSERT_TRUE(Client.AnswerWaiting(5000));
        DeadHandle = DeadHandle * 10 + std::uint32_t(Client.Hear() - '0');
    }
    Client.Kill();

    TShopSession Other = Shop.Login(WriterUser, WriterPassword);
    // Its record and table locks give up at once (request 40); the
    // transaction byte waits as the server's engine says (about 1 s here).
    Other.Session->SetLockRetryCount(1);
    Other.Session->SetLockWaitTime(10);
    const std::vector<std::string> Tables{"Promet"};
    EXPECT_EQ(RaisedCode([&] { Other.Shop->StartTransaction(false, Tables); }), REZEZO_TRANSLOCK);
    EXPECT_EQ(AdminCount(*Shop.Admin(), REQUEST_GETSESSIONS), 2u);
    EXPECT_EQ(AdminCount(*Shop.Admin(), REQUEST_GETCONNECTEDSESSIONS), 1u);

    const auto Killed = std::chrono::steady_clock::now();
    if (!Case.BySweep) {
        // No sweep comes: still refused a while later.
        EXPECT_EQ(RaisedCode([&] { Other.Shop->StartTransaction(false, Tables); }), REZEZO_TRANSLOCK);
        EXPECT_EQ(RemoveSession(*Shop.Admin(), DeadHandle), 1);
    }
    TErrorCode Code = REZEZO_TRANSLOCK;
    while (Code == REZEZO_TRANSLOCK && std::chrono::steady_clock::now() - Killed < std::chrono::seconds(15)) {
        Code = RaisedCode([&] { Other.Shop->StartTransaction(false, Tables); });
        if (Code == REZEZO_TRANSLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(Code, 0);
    if (Case.BySweep) {
        EXPECT_GE(std::chrono::steady_clock::now() - Killed, std::chrono::seconds(2));
    }
    EXPECT_EQ(AdminCount(*Shop.Admin(), REQUEST_GETSESSIONS), 1u);
    {
        TDataCursor Promet(*Other.Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        EXPECT_EQ(Promet.GetRecordCount(), 0);
        AppendSale(Promet, 1, 1, "po odstranitvi");
        Other.Shop->Commit(false, true, false);
        EXPECT_EQ(Promet.GetRecordCount(), 1);
    }
    Other.Session->Logout();
    ASSERT_TRUE(Shop.Stop());
    EXPECT_EQ(Shop.LocalCount("Promet"), 1);
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, KilledClient,
                         ::testing::Values(TKillCase{"BySweep", true}, TKillCase{"ByAdministrator", false}),
                         [](const ::testing::TestParamInfo<TKillCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
