// A pseudo-terminal pair standing in for a serial device: a port is mapped
// to the slave's path, and the test reads what arrives at the master.
#pragma once

#include <string>

namespace korvex::serial::testing {

class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool Ok() const { return Master >= 0 && Slave >= 0; }
    // Everything the master can read, until nothing more comes for 100 ms.
    std::string ReadAll() const;

    int Master = -1;
    // Held open by the test, so that what was written stays readable after
    // the port closes, and so that the line settings can be read.
    int Slave = -1;
    std::string SlavePath;
};

}  // namespace korvex::serial::testing
