// Test support: a second process that holds a table of the application
// open, as another till on the same data folder would.
#pragma once

#include <memory>
#include <string>

#include "platform/os/child_process_testsupport.h"

namespace korvex::testing {

// Forks a child that opens Table of Folder with the application tables'
// password and says '1' once it is open ('0', with the reason on standard
// error, when it cannot be); it keeps the table open until told anything.
std::unique_ptr<ChildProcess> HoldTableOpen(const std::string& Folder, const std::string& Table);

}  // namespace korvex::testing
