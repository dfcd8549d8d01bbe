// Test helper: a fresh temporary directory, removed with all it holds when
// the object goes out of scope. Every test that touches files makes one.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file inside the directory, as a string.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Folder for pictures and documents a person may look at after a test run
// (KORVEX_ARTIFACTS, set by CTest); created on first use.
std::filesystem::path ArtifactsDir();

}  // namespace korvex::testing
