// Test helper: runs a body on a thread of its own with a stack of a given
// size, so that a test shows how much stack deep recursion really needs.
#pragma once

#include <cstddef>
#include <functional>

namespace korvex::testing {

// Runs Body to its end on a new thread with StackBytes of stack; a failure
// to make the thread fails the calling test.
void RunWithStack(std::size_t StackBytes, const std::function<void()>& Body);

// Half of the default thread stack: the margin the expression limits keep.
constexpr std::size_t HalfThreadStack = std::size_t{4} << 20;

}  // namespace korvex::testing
