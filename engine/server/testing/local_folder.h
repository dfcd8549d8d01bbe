// Tests that run a server (in-process or as a child) look at the table
// files it serves through a local session of the engine installed in the
// test's own process.
#pragma once

#include <functional>
#include <string>

namespace rezezo {
class TDataDirectory;
}

namespace rezezo::server::testing {

// Runs Use on a directory of Folder in a new local session of the installed
// engine, which knows Password when one is given; the session is freed
// afterwards, also when Use raises.
void InLocalFolder(const std::string& Folder, const std::function<void(TDataDirectory&)>& Use,
                   const std::string& Password = "");

}  // namespace rezezo::server::testing
