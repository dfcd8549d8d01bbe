// The session lock: re-entrant for its owner, and a timed attempt of
// another thread (the ping) gives up while it is held.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/core/data_session.h"

namespace korvex::testing {
namespace data_session_threads_test {

TEST(DataSessionLock, ReentrantAndTimedForOtherThreads) {
    rezezo::TDataSession Session;
    Session.Lock();
    Session.Lock();
    auto Attempt = [&Session] {
        const bool Taken = Session.TryLockFor(std::chrono::milliseconds(20));
        if (Taken) Session.Unlock();
        return Taken;
    };
    EXPECT_FALSE(std::async(std::launch::async, Attempt).get());
    Session.Unlock();
    EXPECT_FALSE(std::async(std::launch::async, Attempt).get()) << "still held once";
    Session.Unlock();
    EXPECT_TRUE(std::async(std::launch::async, Attempt).get());
}

}  // namespace data_session_threads_test
}  // namespace korvex::testing
