// The release server program run by the soak in the shop's folder on
// loopback: started, killed with SIGKILL and started again, stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace korvex::testing {
class PeerProcess;
}

namespace korvex::soak {

class TSoakServer {
public:
    // Program runs in Folder, whose configuration file the shop's setup
    // wrote; it lives at most Lifetime.
    TSoakServer(std::string Program, std::string Folder, std::chrono::seconds Lifetime);
    ~TSoakServer();

    // Starts the program and waits for its port file; false (with the
    // program's output in Error) when it does not come.
    bool Start(std::string& Error);
    std::uint16_t MainPort() const { return Main; }
    std::uint16_t AdminPort() const { return Admin; }
    // True while the program runs.
    bool Running();
    void Kill();
    // SIGTERM: true when the program ended by itself with status 0.
    bool Stop(std::string& Error);

private:
    std::string Program;
    std::string Folder;
    std::chrono::seconds Lifetime;
    std::unique_ptr<korvex::testing::PeerProcess> Process;
    std::uint16_t Main = 0;
    std::uint16_t Admin = 0;
};

}  // namespace korvex::soak
