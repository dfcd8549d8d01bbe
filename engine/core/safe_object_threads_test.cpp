#include "engine/core/safe_object.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rezezo::TSafeKind;
using rezezo::TSafeObject;

class TTestStatement : public TSafeObject {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::QueryStatement;
    TTestStatement() : TSafeObject(SafeKind) {}
};

// Four threads make and destroy objects while a fifth looks their handles up.
// Each maker checks that its own handles die with their objects; the reader
// checks that a statement handle is never taken for another kind.
TEST(SafeObjectThreads, ConcurrentCreateDestroyAndLookup) {
    constexpr int Makers = 4;
    constexpr int PerMaker = 25000;  // 100,000 objects in all
    std::array<std::atomic<uint32_t>, Makers> Published{};
    std::atomic<int> Running{Makers};
    std::atomic<int> MakerFaults{0};
    std::atomic<int> ReaderFaults{0};
    std::atomic<long> Lookups{0};

    std::vector<std::thread> Threads;
    for (int M = 0; M < Makers; ++M) {
        Threads.emplace_back([&, M] {
            for (int I = 0; I < PerMaker; ++I) {
                auto Statement = std::make_unique<TTestStatement>();
                const uint32_t Handle = Statement->Handle();
                Published[M].store(Handle, std::memory_order_relaxed);
                if (!TSafeObject::IsValid(Handle, TSafeKind::QueryStatement))
                    ++MakerFaults;
                Statement.reset();
                if (TSafeObject::IsValid(Handle))
                    ++MakerFaults;
            }
            --Running;
        });
    }
    Threads.emplace_back([&] {
        while (Running.load() > 0) {
            for (auto& Slot : Published) {
                const uint32_t Handle = Slot.load(std::memory_order_relaxed);
                if (TSafeObject::IsValid(Handle, TSafeKind::DataCursor))
                    ++ReaderFaults;
                // Only the answer is used: the object may die right after it, and
                // nothing here keeps it alive as a server's session lock would.
                if (TSafeObject::IsValid(Handle, TSafeKind::QueryStatement))
                    ++Lookups;
            }
        }
    });
    for (auto& Thread : Threads)
        Thread.join();

    EXPECT_EQ(MakerFaults.load(), 0);
    EXPECT_EQ(ReaderFaults.load(), 0);
    for (auto& Slot : Published)
        EXPECT_FALSE(TSafeObject::IsValid(Slot.load()));
}

}  // namespace
