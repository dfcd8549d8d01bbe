// Where a fuzz target keeps the files it writes: a memory file system when
// the system has one. Targets that copy or restore a database for every
// input otherwise wait on the disk for each flush, which is no part of
// what they test.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace korvex::fuzz {

inline std::string ScratchParent() {
    std::error_code Error;
    if (std::filesystem::is_directory("/dev/shm", Error)) return "/dev/shm";
    return std::filesystem::temp_directory_path().string();
}

}  // namespace korvex::fuzz
