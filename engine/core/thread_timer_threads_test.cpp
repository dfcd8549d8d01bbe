/*
 * Checks when rezezo::TThreadTimer has a running thread, when its handler is called, and what
 * happens when the timer is changed or destroyed during a call. A thread exists while the timer is
 * enabled, its interval is not 0 and a handler is set; the setters start, replace or stop it as
 * that changes. The handler then runs on that thread, so results come back to the test through
 * atomics and promises. DoTimer instead calls the handler directly, and its effect is there on
 * return.
 */
#include "engine/core/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rezezo::TThreadTimer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(ThreadTimer, RunsAThreadOnlyWithIntervalEnabledAndHandler) {
    TThreadTimer Timer;
    EXPECT_EQ(Timer.Interval(), 1000u);
    EXPECT_FALSE(Timer.Enabled());
    EXPECT_FALSE(Timer.HasThread());

    Timer.SetOnTimer([](TThreadTimer&) {});
    EXPECT_FALSE(Timer.HasThread());  // disabled
    Timer.SetEnabled(true);
    EXPECT_TRUE(Timer.HasThread());
    Timer.SetInterval(0);
    EXPECT_FALSE(Timer.HasThread());  // interval 0
    Timer.SetInterval(500);
    EXPECT_TRUE(Timer.HasThread());
    Timer.SetOnTimer(nullptr);
    EXPECT_FALSE(Timer.HasThread());  // no handler
    Timer.SetOnTimer([](TThreadTimer&) {});
    EXPECT_TRUE(Timer.HasThread());
    Timer.SetEnabled(false);
    EXPECT_FALSE(Timer.HasThread());
}

TEST(ThreadTimer, OnlyRealChangesAndEveryHandlerSetReplaceTheThread) {
    TThreadTimer Timer;
    Timer.SetInterval(10000);
    Timer.SetOnTimer([](TThreadTimer&) {});
    Timer.SetEnabled(true);
    // The generation counts thread starts, so an unchanged value shows that repeating the same
    // settings left the running thread alone.
    const uint64_t Running = Timer.ThreadGeneration();
    Timer.SetInterval(10000);
    Timer.SetEnabled(true);
    EXPECT_EQ(Timer.ThreadGeneration(), Running);
    Timer.SetInterval(20000);
    EXPECT_EQ(Timer.ThreadGeneration(), Running + 1);
    Timer.SetOnTimer(Timer.OnTimer());  // the same handler again still restarts
    EXPECT_EQ(Timer.ThreadGeneration(), Running + 2);
}

TEST(ThreadTimer, FirstCallComesAFullIntervalAfterEnabling) {
    // Promise and flag are declared before the timer and so destroyed after it, which keeps the
    // handler's references valid.
    std::promise<Clock::time_point> FirstCall;
    std::atomic<bool> Called{false};
    TThreadTimer Timer;
    Timer.SetInterval(60);
    Timer.SetOnTimer([&](TThreadTimer&) {
        if (!Called.exchange(true))
            FirstCall.set_value(Clock::now());
    });
    // Taken before enabling, so the measured span can be longer than the real wait but not
    // shorter.
    const Clock::time_point Enabled = Clock::now();
    Timer.SetEnabled(true);
    const Clock::time_point At = FirstCall.get_future().get();
    EXPECT_GE(At - Enabled, 60ms);
    Timer.SetEnabled(false);
}

TEST(ThreadTimer, HandlerGetsItsTimerAndDoTimerCallsTheHandler) {
    TThreadTimer Timer;
    std::atomic<TThreadTimer*> Seen{nullptr};
    Timer.DoTimer();  // no handler: nothing
    Timer.SetOnTimer([&](TThreadTimer& Sender) { Seen = &Sender; });
    Timer.DoTimer();
    EXPECT_EQ(Seen.load(), &Timer);
}

// No handler call may start or still run once destruction has returned,
// while handlers are often under way at the moment of the stop.
TEST(ThreadTimer, NoHandlerCallAfterDestroy) {
    constexpr int Workers = 4;
    // 1,000 timers in all: a stop that returned while its handler still
    // ran showed in 12 to 46 of them on a busy machine, so more rounds only
    // add waiting.
    constexpr int Rounds = 250;
    std::atomic<int> Late{0};
    std::atomic<long> Calls{0};
    std::vector<std::thread> Threads;
    for (int W = 0; W < Workers; ++W) {
        Threads.emplace_back([&, W] {
            for (int R = 0; R < Rounds; ++R) {
                // Handler and worker share ownership of the flag, so a late call could still read
                // it after the round is over.
                auto Destroyed = std::make_shared<std::atomic<bool>>(false);
                auto Timer = std::make_unique<TThreadTimer>();
                // The first call is due after 1 ms and lasts 2 ms, so of the stops at 0, 700, 1400
                // and 2100 microseconds the first two normally come before it and the others
                // during it.
                Timer->SetInterval(1);
                Timer->SetOnTimer([Destroyed, &Late, &Calls](TThreadTimer&) {
                    if (Destroyed->load())
                        ++Late;
                    ++Calls;
                    std::this_thread::sleep_for(2ms);
                    // Checked again after the sleep, to catch a call that began in time but
                    // outlived the destructor.
                    if (Destroyed->load())
                        ++Late;
                });
                Timer->SetEnabled(true);
                // Stop at varying points: before the first call, during one, between two.
                std::this_thread::sleep_for(std::chrono::microseconds(((R + W) % 4) * 700));
                Timer.reset();
                Destroyed->store(true);
            }
        });
    }
    for (auto& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Late.load(), 0);
    EXPECT_GT(Calls.load(), 0);  // the stops did meet running handlers
}

TEST(ThreadTimer, HandlerMayDestroyItsOwnTimer) {
    std::promise<void> Done;
    auto* Timer = new TThreadTimer();
    Timer->SetInterval(1);
    Timer->SetOnTimer([&Done](TThreadTimer& Self) {
        // The destructor runs on the timer's own thread here, so it must not wait for that thread
        // to end. The capture is read afterwards, so the running handler must outlive its timer.
        delete &Self;
        Done.set_value();
    });
    Timer->SetEnabled(true);
    EXPECT_EQ(Done.get_future().wait_for(30s), std::future_status::ready);
}

TEST(ThreadTimer, HandlerMayChangeItsOwnTimer) {
    std::promise<void> Stopped;
    std::atomic<int> Calls{0};
    TThreadTimer Timer;
    Timer.SetInterval(1);
    Timer.SetOnTimer([&](TThreadTimer& Self) {
        const int Call = ++Calls;
        if (Call == 1)
            Self.SetInterval(2);  // replaces its own thread
        if (Call == 2) {
            Self.SetEnabled(false);
            Stopped.set_value();
        }
    });
    Timer.SetEnabled(true);
    ASSERT_EQ(Stopped.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(Timer.HasThread());
    EXPECT_EQ(Timer.Interval(), 2u);
    // Enabling started the first thread and the change from 1 to 2 ms the second; disabling starts
    // none.
    EXPECT_EQ(Timer.ThreadGeneration(), 2u);
}

}  // namespace
