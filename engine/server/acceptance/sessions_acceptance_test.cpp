// Two hundred real client sessions of one user on the shop's server, each
// on its own thread: every transaction counted exactly once, the sessions
// and the users' connections all given back, the tables sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/server/acceptance/shop_testsupport.h"

namespace {

using namespace rezezo::server::acceptance;

TEST(ShopSessions, TwoHundredWritersCountEveryTransactionOnceAndGiveEverythingBack) {
    TShopServer Shop;
    const TShopLoad Load{200, 10, 1};
    const TShopLoadResult Result = RunShopLoad(Shop, Load);
    std::printf("%lld transactions, %lld lock refusals retried\n", static_cast<long long>(Result.Committed),
                static_cast<long long>(Result.Refusals));
    EXPECT_EQ(Result.Failures, std::vector<std::string>{});
    const int Transactions = Load.Sessions * Load.Transactions;
    EXPECT_EQ(Result.Committed, Transactions);
    ASSERT_TRUE(NoSessionsLeft(Shop));

    EXPECT_EQ(LoginsUpToMaximum(Shop.MainPort(), ReaderUser, ReaderPassword, ReaderMaxConnections), "");
    EXPECT_EQ(LoginsUpToMaximum(Shop.MainPort(), WriterUser, WriterPassword, WriterMaxConnections), "");
    EXPECT_EQ(LoginsUpToMaximum(Shop.Child().AdminPort(), AdminUser, AdminPassword, AdminMaxConnections, true), "");

    ASSERT_TRUE(Shop.Stop());
    EXPECT_EQ(Shop.LocalCount("Promet"), Transactions * SalesPerTransaction);
    EXPECT_EQ(Shop.LocalCounterSum(), Transactions);
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

}  // namespace
