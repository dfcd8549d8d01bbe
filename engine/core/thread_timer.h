// A timer that calls its handler at a fixed interval from a thread of its
// own, independent of any message loop (remote-session ping, server sweeps).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace rezezo {

class TThreadTimer;
using TTimerEvent = std::function<void(TThreadTimer& Timer)>;

// The thread of one running timer. It shares its state with the timer through
// a shared_ptr and never reaches into the timer object: the handler and its
// argument are copied in when the thread is made. It waits for Release before
// its first interval begins, so the timer is fully updated before any call.
class TTimerThread {
public:
    TTimerThread(uint32_t Interval, TTimerEvent OnTimer, TThreadTimer* Sender);
    TTimerThread(const TTimerThread&) = delete;
    TTimerThread& operator=(const TTimerThread&) = delete;
    ~TTimerThread();

    // Tells the thread to end. Unless called from the handler running on this
    // very thread, waits until the thread has ended, so no handler call is
    // running or will start once Stop returns; on the handler's own thread the
    // thread is detached and ends as soon as the handler returns.
    void Stop();
    // Lets the thread begin its first interval.
    void Release();

private:
    struct TShared {
        std::mutex Lock;
        std::condition_variable Wake;
        bool Released = false;
        bool Stopping = false;
    };
    static void Execute(std::shared_ptr<TShared> Shared, uint32_t Interval, TTimerEvent OnTimer,
                        TThreadTimer* Sender);

    std::shared_ptr<TShared> Shared_;
    std::thread Thread_;
};

// Interval in milliseconds (default 1,000), Enabled (default false), OnTimer
// (default none). The timer runs a thread only while the interval is not 0,
// it is enabled and it has a handler. Every change that keeps it running
// replaces the thread, so the next call comes one full interval after the
// change.
//
// The handler runs on the timer's thread. Stopping, changing or destroying the
// timer waits for a handler call under way to end before anything changes;
// the owner must therefore not hold, while it does so, a lock that its
// handler takes. A handler may change or destroy its own timer. One thread at
// a time changes a timer.
class TThreadTimer {
public:
    TThreadTimer() = default;
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;
    ~TThreadTimer();

    uint32_t Interval() const { return Interval_; }
    bool Enabled() const { return Enabled_; }
    const TTimerEvent& OnTimer() const { return OnTimer_; }

    // Act only when the value differs.
    void SetInterval(uint32_t Milliseconds);
    void SetEnabled(bool Value);
    // Always acts (a running timer restarts its interval).
    void SetOnTimer(TTimerEvent Handler);

    // Calls OnTimer with this timer, when one is set.
    void DoTimer();

    bool HasThread() const { return Thread_ != nullptr; }
    // Counts the threads this timer has started; a test reads it to see
    // whether a change replaced the thread.
    uint64_t ThreadGeneration() const { return Generation_; }

private:
    void StopThread();
    // A thread when the interval is not 0, the timer is enabled and has a
    // handler.
    void StartThread();

    uint32_t Interval_ = 1000;
    std::unique_ptr<TTimerThread> Thread_;
    TTimerEvent OnTimer_;
    bool Enabled_ = false;
    uint64_t Generation_ = 0;
};

}  // namespace rezezo
