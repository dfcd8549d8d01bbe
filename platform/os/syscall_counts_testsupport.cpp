/*
 * Reads the kernel's per-process call counters and measures with them how many reads an action
 * makes.
 */
#include "platform/os/syscall_counts_testsupport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace korvex::testing {

TSysCalls ReadSysCalls() {
    std::ifstream In("/proc/self/io");
    TSysCalls Calls;
    std::string Key;
    long Value = 0;
    while (In >> Key >> Value) {
        if (Key == "syscr:") Calls.Reads = Value;
        if (Key == "syscw:") Calls.Writes = Value;
    }
    return Calls;
}

long LeastReadCalls(const std::function<void()>& Setup, const std::function<void()>& Action) {
    // Both start above any real count, so the first round replaces them.
    long Empty = 1L << 40, Measured = 1L << 40;
    for (int Round = 0; Round < 3; ++Round) {
        Setup();
        std::fflush(nullptr);
        const long A = ReadSysCalls().Reads;
        // B - A is the cost of one counter reading, and D - C is Action plus one such reading.
        // With least values of 3 and 8, the answer is 5.
        const long B = ReadSysCalls().Reads;
        const long C = ReadSysCalls().Reads;
        Action();
        const long D = ReadSysCalls().Reads;
        Empty = std::min(Empty, B - A);
        Measured = std::min(Measured, D - C);
    }
    return Measured - Empty;
}

}  // namespace korvex::testing
