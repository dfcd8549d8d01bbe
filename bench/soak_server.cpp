/*
 * Runs the server as a child process and learns its two ports from a file the server writes into
 * its folder. Start may be called again after Kill or Stop, both of which drop the process object.
 * The ports are valid only after a successful Start.
 */
#include "bench/soak_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/os/peer_process_testsupport.h"

namespace korvex::soak {

namespace {

constexpr char PortFile[] = "ports";

}  // namespace

TSoakServer::TSoakServer(std::string Program, std::string Folder, std::chrono::seconds Lifetime)
    : Program(std::move(Program)), Folder(std::move(Folder)), Lifetime(Lifetime) {}

// Defined here because the header only declares PeerProcess, and unique_ptr needs the complete
// type to delete it.
TSoakServer::~TSoakServer() = default;

bool TSoakServer::Start(std::string& Error) {
    const std::filesystem::path Ports = std::filesystem::path(Folder) / PortFile;
    // A file left by an earlier run would end the wait at once and yield that run's ports.
    std::filesystem::remove(Ports);
    // Zero marks a port as not read, which is how a short or malformed file is noticed below.
    Main = Admin = 0;
    // The main listener gets a fixed port: one given as 0 would take another
    // free port each time an administrator starts it again.
    const std::string MainPort = std::to_string(korvex::testing::FreeLoopbackPort());
    // The program finds its configuration and databases in its current
    // directory.
    Process = std::make_unique<korvex::testing::PeerProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", Folder, Program,
                                 "--main-address", "127.0.0.1", "--admin-address", "127.0.0.1", "--main-port", MainPort,
                                 "--admin-port", "0", "--port-file", PortFile},
        Lifetime);
    if (!Process->WaitForFile(Ports.string(), std::chrono::seconds(60))) {
        Error = "the server did not start: " + Process->LogText();
        return false;
    }
    std::ifstream In(Ports);
    In >> Main >> Admin;
    if (Main == 0 || Admin == 0) {
        Error = "the server's port file is incomplete";
        return false;
    }
    return true;
}

bool TSoakServer::Running() { return Process && Process->Running(); }

// Start's shell line ends in exec, so the signal hits the server itself and not a surrounding
// shell.
void TSoakServer::Kill() {
    if (!Process) return;
    ::kill(Process->Id(), SIGKILL);
    Process->Stop(std::chrono::seconds(5));
    Process.reset();
}

bool TSoakServer::Stop(std::string& Error) {
    if (!Process) return false;
    const int Status = Process->Stop(std::chrono::seconds(60));
    // A death by signal has no exit code, so WIFEXITED is tested first.
    const bool Clean = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    if (!Clean) Error = "the server did not stop cleanly (wait status " + std::to_string(Status) + "): " + Process->LogText();
    Process.reset();
    return Clean;
}

}  // namespace korvex::soak
