// A database server in a forked child process, for tests that run the real
// client session against the real server: a remote session cannot live on
// a server engine, so the two never share a process.
//
// The child installs an engine of its own as a server engine, in the
// directory the test prepared (the configuration file lies there), starts
// both listeners on ports the system picks and tells the parent which.
// The parent then drives it: a clean stop, cutting every main connection,
// or SIGKILL. The child keeps its log for the admin's log requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/server/configuration.h"

namespace korvex::testing {
class ChildProcess;
}
namespace rezezo {
class TDataEngine;
class TDataSession;
}

namespace rezezo::server::testing {

struct TServerChildSetup {
    std::uint16_t ConnectionTimeout = 5;
    std::uint16_t MaxConnections = 32;
    // A restarted server: the settings come from the directory's file as
    // they were saved, and the three above are not applied.
    bool KeepSavedSettings = false;
    // Runs in the child on the server's configuration before the listeners
    // start: users, databases and settings, saved to the directory's file.
    std::function<void(TConfiguration&)> Configure;
    // Runs in the child on its engine before it starts (its lock waits).
    std::function<void(TDataEngine&)> TuneEngine;
    // A refused login's first wait and the most it grows to: scaled down
    // from the server's 50 ms and 2 s, which a test of the waits sets.
    std::uint32_t LoginDelayFirstMs = 1;
    std::uint32_t LoginDelayMaxMs = 20;
};

class TServerChild {
public:
    // Forks the child in Directory and waits until it listens; raises
    // std::runtime_error when it does not.
    explicit TServerChild(const std::string& Directory, TServerChildSetup Setup = {});
    // Stops the child when it still runs.
    ~TServerChild();
    TServerChild(const TServerChild&) = delete;
    TServerChild& operator=(const TServerChild&) = delete;

    std::uint16_t MainPort() const { return MainPort_; }
    std::uint16_t AdminPort() const { return AdminPort_; }
    // The child's process id.
    int ProcessId() const;
    // Makes Session a remote session of this server's main listener that
    // logs in as User.
    void Aim(TDataSession& Session, const std::string& User, const std::string& Password) const;
    // The engine stops cleanly (the server and its sessions freed); true
    // once the child has reported it.
    bool Stop();
    // Stops the engine cleanly, then lets the child process end: its exit
    // status (0 for a clean end; a sanitizer's report makes it other), or
    // -1 when the stop was not reported.
    int StopAndExit();
    // Every main connection's socket is shut down; the listener goes on.
    bool CutConnections();
    void Kill();

private:
    bool Command(char Code);
    std::unique_ptr<korvex::testing::ChildProcess> Child;
    std::uint16_t MainPort_ = 0;
    std::uint16_t AdminPort_ = 0;
    bool Stopped = false;
};

}  // namespace rezezo::server::testing
