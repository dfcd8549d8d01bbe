/*
 * Runs both replace functions on real files in a temporary directory and checks content, mode,
 * errno and leftovers. The copying path needs a second file system, so those checks use /dev/shm
 * and are skipped where it is missing or on the same device. The mode test walks a table of cases
 * under a fixed umask, because the expected mode of a new document depends on it.
 */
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
    // The old text is longer than the new, so bytes left over from writing in place would show up
    // in the comparison.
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
    // Cleared first, so that ENOENT can only come from the call under test.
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
    // Different device numbers mean different file systems, which is what makes rename fail with
    // EXDEV.
    if (stat("/dev/shm", &B) != 0 || A.st_dev == B.st_dev) GTEST_SKIP() << "no second file system";
    // The process id keeps test runs at the same time from sharing a file in this common folder.
    const fs::path Source = fs::path("/dev/shm") / ("korvex-replace-" + std::to_string(getpid()));
    // 200000 bytes are more than three of the copy's 65536-byte buffers (196608), so its loop has
    // to go round several times and end on a partly filled one.
    Write(Source, std::string(200000, 'z'));
    chmod(Source.c_str(), 0640);
    Write(Dir.path() / "cfg", "old");
    ASSERT_TRUE(OSReplaceFile(Source.string(), Dir.file("cfg")));
    EXPECT_EQ(Read(Dir.path() / "cfg"), std::string(200000, 'z'));
    EXPECT_FALSE(fs::exists(Source));
    struct stat C;
    ASSERT_EQ(stat(Dir.file("cfg").c_str(), &C), 0);
    // The temporary copy starts as 0600, so 0640 here shows that the source's mode was carried
    // over.
    EXPECT_EQ(C.st_mode & 0777, 0640u);
    // Nothing of the copy is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.path()), fs::directory_iterator()), 1);
}

// A failed stat gives 07777, a mode that none of the cases expects, so a missing file fails the
// comparison.
mode_t ModeOf(const std::string& Path) {
    struct stat St {};
    return ::stat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 07777;
}

// The plain swap keeps the source's mode, whatever the umask: a file of
// secrets made 0600 stays 0600. A document takes the mode a saved file
// should have, also when it comes from another file system.
TEST(ReplaceFile, DocumentsGetTheUsersModeAndOtherFilesKeepTheirOwn) {
    testing::TempDir Dir;
    struct stat A, B;
    ASSERT_EQ(stat(Dir.path().c_str(), &A), 0);
    const bool OtherFileSystem = stat("/dev/shm", &B) == 0 && A.st_dev != B.st_dev;
    const std::string Elsewhere = "/dev/shm/korvex-replace-mode-" + std::to_string(getpid());
    struct Case {
        const char* Name;
        bool Document;
        bool FromElsewhere;
        int Existing;  // the target's mode, or -1 for none
        mode_t Expected;
    } Cases[] = {
        {"secret, new", false, false, -1, 0600},
        {"secret over 0644", false, false, 0644, 0600},
        {"document, new", true, false, -1, 0640},
        {"document over 0604", true, false, 0604, 0604},
        {"document over set-id bits", true, false, 04755, 0755},
        {"document from elsewhere, new", true, true, -1, 0640},
        {"document from elsewhere over 0444", true, true, 0444, 0444},
    };
    // With 027 a new document gets 0666 & ~027 = 0640. That differs from the source's 0600 and
    // from the 0644 a umask of 022 would give, so neither can pass for the right answer. The umask
    // belongs to the whole process and is put back after the loop.
    const mode_t Saved = ::umask(027);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (C.FromElsewhere && !OtherFileSystem) continue;
        const std::string Source = C.FromElsewhere ? Elsewhere : Dir.file("source");
        const std::string Target = Dir.file(C.Name);
        Write(Source, "new");
        // Set explicitly, because under this umask the stream creates the file as 0640.
        ASSERT_EQ(::chmod(Source.c_str(), 0600), 0);
        if (C.Existing >= 0) {
            Write(Target, "old");
            // The mode follows the text, since a target of 0444 would refuse an ordinary user's
            // write. Replacing it still works, as rename needs write permission on the folder and
            // not on the file.
            ASSERT_EQ(::chmod(Target.c_str(), static_cast<mode_t>(C.Existing)), 0);
        }
        ASSERT_TRUE(C.Document ? OSReplaceDocument(Source, Target) : OSReplaceFile(Source, Target));
        EXPECT_EQ(ModeOf(Target), C.Expected) << std::oct << ModeOf(Target);
        EXPECT_EQ(Read(Target), "new");
    }
    ::umask(Saved);
    errno = 0;
    // A missing source already fails at the chmod, before any flush or rename.
    EXPECT_FALSE(OSReplaceDocument(Dir.file("none"), Dir.file("target")));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace korvex::os
