// Test and benchmark helper: this process's read and write system calls so
// far, as the kernel counts them in /proc/self/io.
#pragma once

#include <functional>

namespace korvex::testing {

struct TSysCalls {
    long Reads = 0;
    long Writes = 0;
};

TSysCalls ReadSysCalls();

// The read calls Action makes, less those of reading the counters, the
// least of three rounds (the sanitizers' probes only ever add calls); Setup
// runs before each round.
long LeastReadCalls(const std::function<void()>& Setup, const std::function<void()>& Action);

}  // namespace korvex::testing
