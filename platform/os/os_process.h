// Starting another program and leaving it to run on its own, as the
// program's installers and remote help do.
#pragma once

#include <string>

namespace korvex::os {

// Starts the file Path in a process group of its own and returns without
// waiting for it. A file without the owner's execute bit gets it first: a
// file fetched over FTP has none. The child is reaped when it ends by a
// thread that waits for that child alone, so no zombie stays behind and no
// other child's exit status is taken. False with errno set when the start
// fails (ENOEXEC for a file that is no program for this system).
bool OSStartProgram(const std::string& Path);

}  // namespace korvex::os
