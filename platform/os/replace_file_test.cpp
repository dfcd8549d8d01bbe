#include "platform/os/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/temp_dir_testsupport.h"

namespace korvex::os {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

std::string Read(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

TEST(ReplaceFile, SwapsTheNewFileOverTheOldOne) {
    testing::TempDir Dir;
    Write(Dir.path() / "cfg.new", "new");
    Write(Dir.path() / "cfg", "old, longer");
    ASSERT_TRUE(OSReplaceFile(Dir.file("cfg.new"), Dir.file("cfg")));
    EXPECT_EQ(Read(Dir.path() / "cfg"), "new");
    EXPECT_FALSE(fs::exists(Dir.path() / "cfg.new"));
}

TEST(ReplaceFile, CreatesTheTargetWhenMissing) {
    testing::TempDir Dir;
    Write(Dir.path() / "a", "x");
    ASSERT_TRUE(OSReplaceFile(Dir.file("a"), Dir.file("b")));
    EXPECT_EQ(Read(Dir.path() / "b"), "x");
}

TEST(ReplaceFile, AMissingSourceLeavesTheTargetAsItWas) {
    testing::TempDir Dir;
    Write(Dir.path() / "cfg", "old");
    errno = 0;
    EXPECT_FALSE(OSReplaceFile(Dir.file("none"), Dir.file("cfg")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Read(Dir.path() / "cfg"), "old");
}

// /dev/shm is a tmpfs of its own: the rename fails with EXDEV there and the
// file is copied beside the target instead.
TEST(ReplaceFile, WorksAcrossFileSystems) {
    testing::TempDir Dir;
    struct stat A, B;
    ASSERT_EQ(stat(Dir.path().c_str(), &A), 0);
    if (stat("/dev/shm", &B) != 0 || A.st_dev == B.st_dev) GTEST_SKIP() << "no second file system";
    const fs::path Source = fs::path("/dev/shm") / ("korvex-replace-" + std::to_string(getpid()));
    Write(Source, std::string(200000, 'z'));
    chmod(Source.c_str(), 0640);
    Write(Dir.path() / "cfg", "old");
    ASSERT_TRUE(OSReplaceFile(Source.string(), Dir.file("cfg")));
    EXPECT_EQ(Read(Dir.path() / "cfg"), std::string(200000, 'z'));
    EXPECT_FALSE(fs::exists(Source));
    struct stat C;
    ASSERT_EQ(stat(Dir.file("cfg").c_str(), &C), 0);
    EXPECT_EQ(C.st_mode & 0777, 0640u);
    // Nothing of the copy is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace korvex::os
