// The shop's load with 50 sessions, for the thread sanitizer's tree: the
// server's sessions, locks and transactions under many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/server/acceptance/shop_testsupport.h"

namespace {

using namespace rezezo::server::acceptance;

TEST(ShopSessionsThreads, FiftyWritersCountEveryTransactionOnce) {
    TShopServer Shop;
    const TShopLoad Load{50, 10, 1};
    const TShopLoadResult Result = RunShopLoad(Shop, Load);
    EXPECT_EQ(Result.Failures, std::vector<std::string>{});
    const int Transactions = Load.Sessions * Load.Transactions;
    EXPECT_EQ(Result.Committed, Transactions);
    ASSERT_TRUE(NoSessionsLeft(Shop));
    ASSERT_TRUE(Shop.Stop());
    EXPECT_EQ(Shop.LocalCount("Promet"), Transactions * SalesPerTransaction);
    EXPECT_EQ(Shop.LocalCounterSum(), Transactions);
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

}  // namespace
