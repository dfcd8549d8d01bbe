/*
 * Runs a function on a pthread of a chosen stack size and waits for it to end.
 */
#include "platform/os/stack_thread_testsupport.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace korvex::testing {

void RunWithStack(std::size_t StackBytes, const std::function<void()>& Body) {
    pthread_attr_t Attributes;
    ASSERT_EQ(pthread_attr_init(&Attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&Attributes, StackBytes), 0);
    auto Run = [](void* Argument) -> void* {
        (*static_cast<const std::function<void()>*>(Argument))();
        return nullptr;
    };
    pthread_t Thread;
    // The thread gets only a pointer to Body, which stays valid because the join below comes
    // before the return.
    const int Created = pthread_create(&Thread, &Attributes, Run, const_cast<std::function<void()>*>(&Body));
    pthread_attr_destroy(&Attributes);
    // Checked after the attributes are destroyed, since a failed ASSERT returns at once.
    ASSERT_EQ(Created, 0);
    ASSERT_EQ(pthread_join(Thread, nullptr), 0);
}

}  // namespace korvex::testing
