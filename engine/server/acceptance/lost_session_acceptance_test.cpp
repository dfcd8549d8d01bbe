// A client whose connection is cut in the middle of a transaction. While
// its session waits on the server, the reconnect takes the transaction up
// again and the commit keeps everything. When the session was removed
// meanwhile, the server has rolled the transaction back: the commit raises
// the reconnect's refusal, so does every later request, and nothing of the
// transaction reaches the table.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/acceptance/shop_testsupport.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;

constexpr int Sales = 5;

struct TLostCase {
    const char* Name;
    bool Removed;
};

class LostSession : public ::testing::TestWithParam<TLostCase> {};

// Waits until the server holds the session without a connection.
bool Detached(rezezo::server::testing::TSessionClient& Admin) {
    for (int I = 0; I < 500; ++I) {
        if (AdminCount(Admin, REQUEST_GETCONNECTEDSESSIONS) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_P(LostSession, ACutTransactionIsTakenUpAgainOrRefusedAsAWhole) {
    const TLostCase Case = GetParam();
    TShopServer Shop;
    {
        TShopSession Own = Shop.Login(WriterUser, WriterPassword);
        TDataCursor Promet(*Own.Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        const std::vector<std::string> Tables{"Promet"};
        Own.Shop->StartTransaction(false, Tables);
        for (int I = 1; I <= Sales; ++I) AppendSale(Promet, 5, I);

        const auto Admin = Shop.Admin();
        const std::uint32_t Handle = Own.Session->SessionID();
        ASSERT_EQ(Admin->Ask(REQUEST_DISCONNECTSESSION,
                             [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Handle); }),
                  0);
        ASSERT_TRUE(Detached(*Admin));
        if (Case.Removed) ASSERT_EQ(RemoveSession(*Admin, Handle), 1);

        if (Case.Removed) {
            EXPECT_EQ(RaisedCode([&] { Own.Shop->Commit(false, true, false); }), REZEZO_REMOTECONNECT);
            // Nothing of the transaction can be applied later either.
            EXPECT_EQ(RaisedCode([&] { Own.Shop->Commit(false, true, false); }), REZEZO_REMOTECONNECT);
            EXPECT_EQ(RaisedCode([&] { AppendSale(Promet, 5, Sales + 1); }), REZEZO_REMOTECONNECT);
        } else {
            Own.Shop->Commit(false, true, false);
            EXPECT_EQ(Promet.GetRecordCount(), Sales);
            Own.Session->Logout();
        }
    }

    // Another session finds the table free and holding exactly what was
    // committed.
    TShopSession Other = Shop.Login(WriterUser, WriterPassword);
    {
        TDataCursor Promet(*Other.Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        EXPECT_EQ(Promet.GetRecordCount(), Case.Removed ? 0 : Sales);
        const std::vector<std::string> Tables{"Promet"};
        Other.Shop->StartTransaction(false, Tables);
        AppendSale(Promet, 6, 1);
        Other.Shop->Commit(false, true, false);
    }
    Other.Session->Logout();
    ASSERT_TRUE(Shop.Stop());
    EXPECT_EQ(Shop.LocalCount("Promet"), (Case.Removed ? 0 : Sales) + 1);
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, LostSession,
                         ::testing::Values(TLostCase{"SessionKept", false}, TLostCase{"SessionRemoved", true}),
                         [](const ::testing::TestParamInfo<TLostCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
