#include "engine/core/thread_timer.h"

#include <chrono>
#include <utility>

namespace rezezo {

TTimerThread::TTimerThread(uint32_t Interval, TTimerEvent OnTimer, TThreadTimer* Sender)
    : Shared_(std::make_shared<TShared>()),
      Thread_(&TTimerThread::Execute, Shared_, Interval, std::move(OnTimer), Sender) {}

TTimerThread::~TTimerThread() {
    Stop();
}

void TTimerThread::Stop() {
    if (!Thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> Guard(Shared_->Lock);
        Shared_->Stopping = true;
    }
    Shared_->Wake.notify_all();
    if (Thread_.get_id() == std::this_thread::get_id()) {
        Thread_.detach();
    } else {
        Thread_.join();
    }
}

void TTimerThread::Release() {
    // Once released, a handler may destroy its timer and with it this
    // object: only the local reference is touched after that, and the
    // notify happens while the thread cannot yet run.
    const std::shared_ptr<TShared> Shared = Shared_;
    std::lock_guard<std::mutex> Guard(Shared->Lock);
    Shared->Released = true;
    Shared->Wake.notify_all();
}

// The stop flag is checked under the lock before every wait and every call,
// so a stop can never slip in between a time-out and the next wait.
void TTimerThread::Execute(std::shared_ptr<TShared> Shared, uint32_t Interval, TTimerEvent OnTimer,
                           TThreadTimer* Sender) {
    std::unique_lock<std::mutex> Lock(Shared->Lock);
    Shared->Wake.wait(Lock, [&] { return Shared->Released || Shared->Stopping; });
    for (;;) {
        const auto Deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(Interval);
        if (Shared->Wake.wait_until(Lock, Deadline, [&] { return Shared->Stopping; }))
            return;
        Lock.unlock();
        try {
            OnTimer(*Sender);
        } catch (...) {
            // A failing handler call must not end the process; the next
            // interval calls it again.
        }
        Lock.lock();
    }
}

TThreadTimer::~TThreadTimer() { StopThread(); }

// Each change stops the thread first, so a handler call under way never sees
// a half-made change, then starts a fresh one.
void TThreadTimer::SetInterval(uint32_t Milliseconds) {
    if (Milliseconds == Interval_)
        return;
    StopThread();
    Interval_ = Milliseconds;
    StartThread();
}

void TThreadTimer::SetEnabled(bool Value) {
    if (Value == Enabled_)
        return;
    StopThread();
    Enabled_ = Value;
    StartThread();
}

void TThreadTimer::SetOnTimer(TTimerEvent Handler) {
    StopThread();
    OnTimer_ = std::move(Handler);
    StartThread();
}

void TThreadTimer::DoTimer() {
    if (OnTimer_)
        OnTimer_(*this);
}

void TThreadTimer::StopThread() {
    if (Thread_ == nullptr)
        return;
    // Moved out first: a handler that changes its own timer re-enters here.
    std::unique_ptr<TTimerThread> Old = std::move(Thread_);
    Old->Stop();
}

void TThreadTimer::StartThread() {
    if (Interval_ == 0 || !Enabled_ || !OnTimer_)
        return;
    Thread_ = std::make_unique<TTimerThread>(Interval_, OnTimer_, this);
    ++Generation_;
    Thread_->Release();
}

}  // namespace rezezo
