// Test helper: a private CUPS scheduler of the test's own, with its
// configuration, spool and logs in a temporary directory and a local socket
// as its only listener. Queues print to a capture backend that stores each
// job's bytes as <capture folder>/<job id>.bin.
#pragma once

#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::testing {

// A job as the scheduler reports it.
struct CupsJobInfo {
    int Id = 0;
    std::string Title;
    std::string Printer;
    int State = 0;  // ipp_jstate_t: 3 pending ... 7 cancelled, 8 aborted, 9 completed
};

class CupsServer {
public:
    // Writes the configuration and starts cupsd; throws std::runtime_error,
    // with the error log, when it does not answer within the deadline.
    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // The path of the scheduler's socket: the value for SetPrintServer.
    std::string Socket() const;
    // Adds an enabled queue that accepts jobs and prints to its own capture
    // folder; Default makes it the server's default. Throws on failure.
    void AddQueue(const std::string& Name, bool Default = false);
    // Stops the queue accepting jobs (cupsreject). Throws on failure.
    void RejectJobs(const std::string& Name);
    std::filesystem::path CaptureFolder(const std::string& Name) const;
    // The files the queue's backend wrote, by job id.
    std::vector<std::filesystem::path> Captures(const std::string& Name) const;
    // The bytes of a job's capture, or nothing when there is none.
    std::optional<std::string> Capture(const std::string& Name, int JobId) const;

    // Every job the scheduler knows (completed ones included).
    std::vector<CupsJobInfo> Jobs() const;
    std::optional<CupsJobInfo> Job(int JobId) const;
    // Waits, polling the scheduler, until the job has reached a final state
    // (completed, cancelled or aborted); returns that job, or nothing at the
    // deadline.
    std::optional<CupsJobInfo> WaitForJobEnd(int JobId, Deadline Limit = std::chrono::seconds(20)) const;

    // Kills the scheduler at once (SIGKILL), then starts it again on the same
    // configuration, queues and socket.
    void Kill();
    void Restart();

    // cupsd's error log, for failure messages.
    std::string ErrorLog() const;

private:
    TempDir Dir;
    std::unique_ptr<PeerProcess> Daemon;
    void Start();
    void Admin(const std::vector<std::string>& Argv) const;
};

}  // namespace korvex::testing
