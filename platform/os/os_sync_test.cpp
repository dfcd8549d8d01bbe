/*
 * Checks that the section can be entered again by its owner and that an event stays set until
 * reset.
 */
#include "platform/os/os_sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvex::os {
namespace {

TEST(OSSync, CriticalSectionIsReEntrant)
{
    TCriticalSection section;
    section.Enter();
    {
        std::lock_guard again(section);
        section.Enter();
        section.Leave();
    }
    section.Leave();
    // Free again: another thread gets in.
    std::thread other([&section] {
        section.Enter();
        section.Leave();
    });
    other.join();
}

TEST(OSSync, ManualResetEventStaysSignalledUntilReset)
{
    TOSEvent event;
    EXPECT_EQ(OSWaitForEvent(event, 0), OSWaitTimeout);
    EXPECT_TRUE(OSSetEvent(event));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(OSWaitForEvent(event, 0), OSWaitSignalled);
    EXPECT_TRUE(OSResetEvent(event));
    EXPECT_EQ(OSWaitForEvent(event, 1), OSWaitTimeout);

    std::thread setter([&event] { OSSetEvent(event); });
    // Passes whether the setter runs before or after the wait begins, as the flag persists; the
    // ten-minute limit only bounds a hang.
    EXPECT_EQ(OSWaitForEvent(event, 600000), OSWaitSignalled);
    setter.join();
}

}  // namespace
}  // namespace korvex::os
