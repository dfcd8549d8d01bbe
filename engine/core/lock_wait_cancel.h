// A thread's way to end its lock waits early. While the flag a thread has
// set here reads true, a cancellable lock wait on that thread gives up at
// its next try, as if its retries had run out, and its caller raises the
// engine's lock error. The waits that may be cut short are those for a
// transaction byte: another session's transaction can keep them waiting
// for minutes. The lock layer knows nothing of who sets the flag.
#pragma once

#include <atomic>

namespace rezezo {

class TLockWaitCancel {
public:
    // Flag is watched on this thread until the guard ends; it must outlive it.
    explicit TLockWaitCancel(const std::atomic<bool>& Flag);
    ~TLockWaitCancel();
    TLockWaitCancel(const TLockWaitCancel&) = delete;
    TLockWaitCancel& operator=(const TLockWaitCancel&) = delete;

    // True when the calling thread's flag is set.
    static bool Requested();

private:
    const std::atomic<bool>* Previous;
};

}  // namespace rezezo
