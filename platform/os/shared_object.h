// What the loaders of our shared objects share: the file found in a folder
// whatever the case of its name, and the check that the file is whole
// before dlopen maps it.
#pragma once

#include <string>

namespace korvex::os {

// The full path of the regular file named Name (compared without regard to
// ASCII case) in Folder; the exact name wins when several match. Empty when
// there is none or the folder cannot be read.
std::string OSFindFileAnyCase(const std::string& Folder, const std::string& Name);

// dlopen maps a shared object's segments before it reads them, so a file cut
// short (a broken download) ends the process with SIGBUS instead of an error.
// True when Path is a shared object of this machine whose headers and
// segments all lie inside the file; otherwise false with the reason in Error.
bool OSSharedObjectWhole(const std::string& Path, std::string& Error);

// The shared object Name of Folder (found whatever its case and checked
// whole first) opened with dlopen; null with the reason in Error.
void* OSOpenSharedObject(const std::string& Folder, const std::string& Name, std::string& Error);

}  // namespace korvex::os
