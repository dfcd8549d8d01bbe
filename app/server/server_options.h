// The command line of the database server program: the server properties
// with their defaults, the databases to add and where to write the ports.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvex::server_app {

struct TServerOptions {
    std::string Name = "DBSRVR";
    std::string Description = "REZEZO Database Server";
    std::string MainAddress;  // empty: every address
    std::int32_t MainPort = 12005;
    std::int32_t MainThreads = 10;
    std::string AdminAddress;
    std::int32_t AdminPort = 12006;
    std::int32_t AdminThreads = 1;
    bool EncryptedOnly = false;
    std::string ConfigFile = "dbsrvr";
    // NAME=DIRECTORY pairs, in the order given.
    std::vector<std::pair<std::string, std::string>> Databases;
    std::string PortFile;
};

enum class TParseResult { Run, Help, Bad };

// Reads the arguments after the program name. Bad leaves the reason in
// Error.
TParseResult ParseServerOptions(const std::vector<std::string>& Args, TServerOptions& Options, std::string& Error);

std::string ServerUsage();

}  // namespace korvex::server_app
