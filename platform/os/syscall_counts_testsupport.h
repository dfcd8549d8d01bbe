// Test and benchmark helper: this process's read and write system calls so
// far, as the kernel counts them in /proc/self/io.
#pragma once

namespace korvex::testing {

struct TSysCalls {
    long Reads = 0;
    long Writes = 0;
};

TSysCalls ReadSysCalls();

}  // namespace korvex::testing
