/*
 * Implements the manual-reset event as a flag under a mutex plus a condition variable that wakes
 * its waiters.
 */
#include "platform/os/os_sync.h"

#include <chrono>

namespace korvex::os {

bool OSSetEvent(TOSEvent& Event)
{
    {
        std::lock_guard guard(Event.Mutex);
        Event.Signalled = true;
    }
    // Notified after unlocking, so woken threads need not wait for this one's lock.
    Event.Changed.notify_all();
    return true;
}

bool OSResetEvent(TOSEvent& Event)
{
    std::lock_guard guard(Event.Mutex);
    Event.Signalled = false;
    return true;
}

int OSWaitForEvent(TOSEvent& Event, std::uint32_t Milliseconds)
{
    std::unique_lock guard(Event.Mutex);
    // The predicate absorbs spurious wake-ups and an event already set.
    bool signalled = Event.Changed.wait_for(guard, std::chrono::milliseconds(Milliseconds),
                                            [&Event] { return Event.Signalled; });
    return signalled ? OSWaitSignalled : OSWaitTimeout;
}

}  // namespace korvex::os
