#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/text/locale_list.h"

namespace rezezo {
namespace {

// Eight threads ask for 1060's table at once, before anyone has built it:
// all get the same complete table, built once.
TEST(LocaleSortTableThreads, FirstRequestsAtOnceBuildOneTable) {
    for (int round = 0; round < 20; ++round) {
        TLocaleTables tables;
        std::atomic<int> ready{0};
        std::vector<const TSortTable*> got(8, nullptr);
        std::vector<int> last(8, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 8) std::this_thread::yield();
                got[i] = &tables.GetLocaleSortTable(1060);
                last[i] = (*got[i])[255];
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(got[i], got[0]);
            EXPECT_EQ(last[i], 0xB5);  // µ sorts last: the table was complete when read
        }
        EXPECT_EQ(tables.LocaleAt(2).LocaleID, 1060u);
        EXPECT_EQ(tables.LocaleAt(2).SortTableBuildCount(), 1);
    }
}

}  // namespace
}  // namespace rezezo
