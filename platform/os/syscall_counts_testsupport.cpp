#include "platform/os/syscall_counts_testsupport.h"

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

}  // namespace korvex::testing
