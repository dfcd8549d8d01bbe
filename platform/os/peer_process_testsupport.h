// Test helpers for real peers: a Debian program or one of our Python
// scripts started on loopback beside a test (an FTP, SMTP, HTTPS or print
// server), and a command run to its end (openssl, xmlsec1, zbarimg, lpadmin,
// pdftotext, unzip, Python oracles). Every wait has a deadline, so a peer
// that hangs fails its test instead of stalling the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace korvex::testing {

using Deadline = std::chrono::milliseconds;

// What a finished command printed and how it ended.
struct ProgramResult {
    std::string Out;
    std::string Err;
    int ExitStatus = -1;   // exit code when the program exited normally
    int Signal = 0;        // the signal that ended it, or 0
    bool TimedOut = false; // killed at the deadline
    bool Ok() const { return !TimedOut && Signal == 0 && ExitStatus == 0; }
};

// Runs argv[0] (looked up on PATH) with argv, feeds it Input on standard
// input and returns its output once it has exited. A program still running
// at the deadline is killed and reported as TimedOut. A program that cannot
// be started ends with exit status 127 and the reason in Err.
ProgramResult RunProgram(const std::vector<std::string>& Argv, Deadline Limit = std::chrono::seconds(60),
                         const std::string& Input = {});

// The names a shared library exports (its defined dynamic symbols, read
// with nm); throws std::runtime_error when nm fails.
std::set<std::string> ExportedNames(const std::string& Library);

// A server program started for one test. Its standard output and error go
// to a log file whose text the test may read (LogText) when it fails.
class PeerProcess {
public:
    // Starts the program; throws std::runtime_error when it cannot start.
    // Lifetime is the most it may live: the destructor kills it in any case,
    // and a peer still running at its deadline is killed by Stop.
    explicit PeerProcess(const std::vector<std::string>& Argv, Deadline Lifetime = std::chrono::minutes(5),
                         const std::vector<std::string>& Environment = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t Id() const { return Pid; }
    bool Running();
    // Waits until something accepts connections on 127.0.0.1:Port; false
    // when the peer exits first or the deadline passes.
    bool WaitForPort(uint16_t Port, Deadline Limit = std::chrono::seconds(20));
    // Waits until the file exists (a peer that writes its port or a ready
    // mark); false when the peer exits first or the deadline passes.
    bool WaitForFile(const std::string& Path, Deadline Limit = std::chrono::seconds(20));
    // Waits until the peer has printed Text (a line it writes after its
    // ready mark); false when the peer exits first or the deadline passes.
    bool WaitForLog(const std::string& Text, Deadline Limit = std::chrono::seconds(20));
    // SIGTERM, then SIGKILL after a grace period; returns the wait status.
    int Stop(Deadline Grace = std::chrono::seconds(5));
    // What the peer printed so far.
    std::string LogText() const;

private:
    pid_t Pid = -1;
    int Status = 0;
    bool Reaped = false;
    std::string LogPath;
    std::chrono::steady_clock::time_point End;
    bool Reap(bool Block);
    // Polls Ready until it holds, or the peer has exited (Ready then has a
    // last look), or Limit passes.
    bool WaitUntil(Deadline Limit, const std::function<bool()>& Ready);
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
uint16_t FreeLoopbackPort();

}  // namespace korvex::testing
