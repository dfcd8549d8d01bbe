// Test helpers: a file's whole contents written and read back in one call.
#pragma once

#include <string>

namespace korvex::testing {

void PutFileContents(const std::string& Path, const std::string& Bytes);
// The file's bytes; empty when it cannot be read.
std::string GetFileContents(const std::string& Path);

}  // namespace korvex::testing
