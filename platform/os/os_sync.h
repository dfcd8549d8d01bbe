// Synchronisation of the engine: a re-entrant critical section and a
// manual-reset event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvex::os {

// Re-entrant: the owning thread may enter again and leaves once per entry.
// The buffer cache relies on this, entering a file's section around a seek
// and then reading through calls that enter it again. Usable with
// std::lock_guard.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { Mutex.lock(); }
    void Leave() { Mutex.unlock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex Mutex;
};

// A manual-reset event that starts not signalled: once set, every wait
// returns at once until it is reset.
class TOSEvent {
public:
    TOSEvent() = default;
    TOSEvent(const TOSEvent&) = delete;
    TOSEvent& operator=(const TOSEvent&) = delete;

private:
    friend bool OSSetEvent(TOSEvent& Event);
    friend bool OSResetEvent(TOSEvent& Event);
    friend int OSWaitForEvent(TOSEvent& Event, std::uint32_t Milliseconds);

    std::mutex Mutex;
    std::condition_variable Changed;
    bool Signalled = false;  // guarded by Mutex
};

inline constexpr int OSWaitSignalled = 1;
inline constexpr int OSWaitTimeout = 2;

bool OSSetEvent(TOSEvent& Event);
bool OSResetEvent(TOSEvent& Event);
// OSWaitSignalled when the event is or becomes signalled within
// Milliseconds, else OSWaitTimeout.
int OSWaitForEvent(TOSEvent& Event, std::uint32_t Milliseconds);

}  // namespace korvex::os
