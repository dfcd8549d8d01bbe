// dbsrvr: the database server as a program of its own. It serves the
// databases of its configuration until SIGTERM or SIGINT; scheduled jobs and
// server procedures are the application's, so it installs no handler for
// them.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/server/server_options.h"
#include "app/server/server_program.h"

namespace {

using namespace korvex::server_app;

sigset_t StopSignals() {
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGINT);
    return Set;
}

}  // namespace

int main(int argc, char** argv) {
    TServerOptions Options;
    std::string Error;
    switch (ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc), Options, Error)) {
        case TParseResult::Help:
            std::cout << ServerUsage();
            return 0;
        case TParseResult::Bad:
            std::cerr << "dbsrvr: " << Error << "\n" << ServerUsage();
            return 2;
        case TParseResult::Run:
            break;
    }

    // Blocked before the first thread exists, so every thread inherits the
    // mask and only the sigwait below takes the stop signals.
    const sigset_t Stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &Stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TServerProgram Program;
    std::vector<std::string> Warnings;
    if (!Program.Start(Options, TServerSecrets::FromEnvironment(), "dbsrvr.log", Error, Warnings)) {
        std::cerr << "dbsrvr: " << Error << std::endl;
        return 1;
    }
    for (const std::string& Warning : Warnings) std::cerr << "dbsrvr: warning: " << Warning << std::endl;
    std::cout << "dbsrvr: serving; stop with Ctrl-C or SIGTERM" << std::endl;

    int Signal = 0;
    sigwait(&Stop, &Signal);
    // A second signal ends the program at once, whatever the stop is doing.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &Stop, nullptr);
    std::cout << "dbsrvr: stopping" << std::endl;
    Program.Stop();
    return 0;
}
