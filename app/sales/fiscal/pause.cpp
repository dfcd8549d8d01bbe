/*
 * Sends each wait to a replaceable function shared under a mutex, or sleeps when none is
 * installed.
 */
#include "app/sales/fiscal/pause.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace korvex::sales {
namespace {

std::mutex PauseMutex;
TPause InstalledPause;

}  // namespace

void Pause(int Milliseconds)
{
    // The copy is called after the mutex is released, so a pause may itself call SetPause without
    // deadlock.
    TPause Installed;
    {
        std::lock_guard Lock(PauseMutex);
        Installed = InstalledPause;
    }
    if (Installed) {
        Installed(Milliseconds);
        return;
    }
    if (Milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

TPause SetPause(TPause Replacement)
{
    std::lock_guard Lock(PauseMutex);
    // The swap leaves the former pause in the parameter, ready to return.
    std::swap(InstalledPause, Replacement);
    return Replacement;
}

}  // namespace korvex::sales
