// The shop's load of two hundred real client sessions while an
// administrator cuts their connections fifty times: no read fails, a
// change whose answer a cut took is reported as of unknown outcome (never
// as lost), and the stored counters are exactly the commits reported done
// plus those of unknown outcome that the server carried out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/server/acceptance/shop_testsupport.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;

constexpr int CutsWanted = 50;
constexpr auto RecentCut = std::chrono::milliseconds(1500);

TEST(ShopUnderCuts, FiftyCutsLoseNoReadAndLeaveTheCountersExact) {
    TShopServer Shop;
    TLiveSessions Live;
    TShopLoad Load{200, 5, 1};
    Load.Live = &Live;

    std::atomic<bool> LoadDone{false}, CutterEnded{false};
    std::atomic<int> Cuts{0};
    int AdminLost = 0;
    // On a busy machine the cuts come slower than the load's own work: the
    // sessions go on with further sales until the cutter has made them all.
    Load.KeepOn = [&] { return !CutterEnded; };
    std::string CutterFailure;
    std::thread Cutter([&] {
        try {
            auto Admin = Shop.Admin();
            std::mt19937 Random(AcceptanceSeed());
            // A session is cut again only once it has long reconnected: the
            // client sends a request once more after a cut, not twice.
            std::map<std::uint32_t, std::chrono::steady_clock::time_point> LastCut;
            const auto CutLately = [&](std::uint32_t Handle) {
                const auto Found = LastCut.find(Handle);
                return Found != LastCut.end() && std::chrono::steady_clock::now() - Found->second < RecentCut;
            };
            while (!LoadDone && Cuts < CutsWanted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const auto Handle = Live.Pick(Random);
                int Reply = 0;
                if (!Handle || CutLately(*Handle)) {
                    Reply = Admin->Ask(REQUEST_PING);  // the admin connection stays busy
                } else {
                    LastCut[*Handle] = std::chrono::steady_clock::now();
                    Reply = Admin->Ask(REQUEST_DISCONNECTSESSION,
                                       [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(*Handle); });
                    if (Reply == 0) ++Cuts;
                }
                // On a machine busy enough to keep an answer past its wait,
                // the administrator connects again.
                if (Reply < 0) {
                    ++AdminLost;
                    Admin = Shop.Admin();
                }
            }
        } catch (const std::exception& Error) {
            CutterFailure = Error.what();
        }
        CutterEnded = true;
    });
    const TShopLoadResult Result = RunShopLoad(Shop, Load);
    LoadDone = true;
    Cutter.join();
    std::printf("%d cuts; %lld transactions, %lld committed, %zu commits of unknown outcome, %lld reruns, "
                "%lld lock refusals\n",
                Cuts.load(), static_cast<long long>(Result.Begun), static_cast<long long>(Result.Committed), Result.UnknownCommits.size(),
                static_cast<long long>(Result.Rerun), static_cast<long long>(Result.Refusals));
    EXPECT_EQ(CutterFailure, "");
    EXPECT_EQ(Cuts, CutsWanted) << "the load ended before the cuts (at its deadline); the admin connected again "
                                << AdminLost << " times";
    // A read the cut took, or a change reported lost, fails its session.
    EXPECT_EQ(Result.Failures, std::vector<std::string>{});
    EXPECT_GE(Result.Begun, Load.Sessions * Load.Transactions);
    EXPECT_EQ(Result.Committed + std::int64_t(Result.UnknownCommits.size()), Result.Begun);
    ASSERT_TRUE(NoSessionsLeft(Shop));
    ASSERT_TRUE(Shop.Stop());

    // Each commit of unknown outcome is wholly there or wholly absent.
    std::int64_t Applied = 0;
    const TSalesByTag Stored = Shop.LocalSalesByTag();
    const auto StoredOf = [&Stored](const TUnknownCommit& Unknown) {
        const auto Client = Stored.find(Unknown.Session);
        if (Client == Stored.end()) return 0;
        const auto Tag = Client->second.find(Unknown.Tag);
        return Tag == Client->second.end() ? 0 : Tag->second;
    };
    for (const TUnknownCommit& Unknown : Result.UnknownCommits) {
        const int Sales = StoredOf(Unknown);
        EXPECT_TRUE(Sales == 0 || Sales == SalesPerTransaction)
            << "session " << Unknown.Session << " transaction " << Unknown.Tag << ": " << Sales;
        if (Sales == SalesPerTransaction) ++Applied;
    }
    EXPECT_EQ(Shop.LocalCounterSum(), Result.Committed + Applied);
    EXPECT_EQ(Shop.LocalCount("Promet"), (Result.Committed + Applied) * SalesPerTransaction);
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

}  // namespace
