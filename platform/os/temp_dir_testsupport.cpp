/*
 * Creates and removes temporary test directories, and finds the folder for test artifacts.
 */
#include "platform/os/temp_dir_testsupport.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace korvex::testing {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-test-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so the real name is there afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error_code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ArtifactsDir()
{
    const char* env = std::getenv("KORVEX_ARTIFACTS");
    std::filesystem::path dir = env != nullptr ? env : "artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace korvex::testing
