// Share modes, range locks, deletes and renames between real processes: a
// forked child (A) calls only the file layer, the test process is B.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/child_process_testsupport.h"
#include "platform/os/os_files.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/read_ring.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::os {
namespace {

using korvex::testing::ChildProcess;
using korvex::testing::TempDir;

constexpr auto Put = korvex::testing::PutFileContents;
constexpr auto Get = korvex::testing::GetFileContents;

// A opens Name as asked, says whether that worked, and keeps it open until
// told 'c' (close, then say '1') or until it is killed.
std::function<void(ChildProcess&)> HoldOpen(std::string Name, bool ReadOnly, bool Exclusive)
{
    return [=](ChildProcess& A) {
        TOSHandle h = OSOpenFile(Name, ReadOnly, Exclusive, false, false);
        A.Say(h > 0);
        while (A.Listen() != 'c') {
        }
        A.Say(OSCloseFile(h));
    };
}

TEST(OSFilesProcesses, ExclusiveOpenKeepsOthersOut)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    Put(name, "A's rows");
    {
        ChildProcess a(HoldOpen(name, false, true));
        ASSERT_EQ(a.Hear(), '1');
        errno = 0;
        EXPECT_EQ(OSOpenFile(name, true, false, false, false), OSInvalidHandle);
        EXPECT_EQ(errno, EWOULDBLOCK);
        errno = 0;
        EXPECT_EQ(OSCreateFile(name, false, false), OSInvalidHandle);
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(Get(name), "A's rows");
        a.Tell('c');
        EXPECT_EQ(a.Hear(), '1');
        EXPECT_EQ(a.Join(), 0);
    }
    TOSHandle b = OSOpenFile(name, true, false, false, false);
    EXPECT_GT(b, 2);
    OSCloseFile(b);
}

// Reads submitted through this process's rings so far, as the kernel
// shows them: the sum of the submission tails of every ring handle.
unsigned long RingSubmissions()
{
    unsigned long sum = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.find("io_uring") == std::string::npos) continue;
        std::ifstream in("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SqTail:", 0) == 0) sum += std::stoul(line.substr(7));
    }
    return sum;
}

// A forked child shares the memory of the rings it inherits with its
// parent: it reads through a ring of its own, and the parent's ring sees
// none of the child's reads.
TEST(OSFilesProcesses, AForkedChildNeverSubmitsThroughItsParentsRing)
{
    if (!ReadRingWorks()) GTEST_SKIP() << "the kernel gives no submission ring here";
    TempDir dir;
    std::string name = dir.file("t.dat");
    std::string bytes(4096, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = char(k * 13 + 1);
    Put(name, bytes);
    TOSHandle h = OSOpenFile(name, true, false, false, false);
    ASSERT_GT(h, 2);
    const auto readTwo = [&] {
        char a[16], b[16];
        TOSReadPiece pieces[2] = {{100, a, 16, 0, 0}, {3000, b, 16, 0, 0}};
        return OSReadFilePieces(h, pieces, 2) && pieces[0].Result == 16 && pieces[1].Result == 16 &&
               std::memcmp(a, bytes.data() + 100, 16) == 0 && std::memcmp(b, bytes.data() + 3000, 16) == 0;
    };
    ASSERT_TRUE(readTwo());
    const unsigned long before = RingSubmissions();
    ASSERT_GT(before, 0u);
    const std::uint64_t batchesAtFork = ReadRingBatches();
    {
        ChildProcess a([&](ChildProcess& A) {
            bool ok = true;
            for (int round = 0; round < 3; ++round) ok = ok && readTwo();
            A.Say(ok && ReadRingBatches() == batchesAtFork + 3);
        });
        EXPECT_EQ(a.Hear(), '1');
        EXPECT_EQ(a.Join(), 0);
    }
    EXPECT_EQ(RingSubmissions(), before);
    EXPECT_TRUE(readTwo());
    EXPECT_EQ(RingSubmissions(), before + 2);
    OSCloseFile(h);
}

TEST(OSFilesProcesses, SharedOpensCoexist)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    Put(name, "rows");
    ChildProcess a(HoldOpen(name, false, false));
    ASSERT_EQ(a.Hear(), '1');
    TOSHandle b = OSOpenFile(name, false, false, false, false);
    EXPECT_GT(b, 2);
    errno = 0;
    EXPECT_EQ(OSOpenFile(name, false, true, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EWOULDBLOCK);
    OSCloseFile(b);
}

TEST(OSFilesProcesses, DeleteAndRenameRefuseAFileOpenElsewhere)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    Put(name, "B holds this");
    ChildProcess a(HoldOpen(name, true, false));
    ASSERT_EQ(a.Hear(), '1');
    errno = 0;
    EXPECT_FALSE(OSDeleteFile(name));
    EXPECT_EQ(errno, EWOULDBLOCK);
    errno = 0;
    EXPECT_FALSE(OSRenameFile(name, dir.file("u.dat")));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(Get(name), "B holds this");
    EXPECT_FALSE(std::filesystem::exists(dir.file("u.dat")));
    a.Tell('c');
    EXPECT_EQ(a.Hear(), '1');
    EXPECT_TRUE(OSRenameFile(name, dir.file("u.dat")));
    EXPECT_TRUE(OSDeleteFile(dir.file("u.dat")));
}

// A locks [Offset, Offset + Length) and tries a second lock of its last
// byte through the same handle; then it waits to be killed. Asking whether
// a lock would be taken answers as the lock would, and takes nothing.
TEST(OSFilesProcesses, RangeLocksBetweenProcessesAndAfterAKill)
{
    struct Case {
        std::int64_t Offset, Length;
        std::int64_t Inside;    // a byte of A's range
        std::int64_t Outside;   // a range next to it
        std::int64_t OutsideLength;
    } cases[] = {
        {100, 10, 105, 110, 5},
        {0x7FFFFFFFFFFFFFFE, 1, 0x7FFFFFFFFFFFFFFE, 0x7FFFFFFFFFFFFFFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Offset);
        TempDir dir;
        std::string name = dir.file("t.dat");
        Put(name, "");
        ChildProcess a([&](ChildProcess& A) {
            TOSHandle h = OSOpenFile(name, false, false, false, false);
            A.Say(h > 0 && OSLockFile(h, c.Offset, c.Length));
            A.Say(OSLockFile(h, c.Offset + c.Length - 1, 1));
            A.Say(OSCanLockFile(h, c.Offset + c.Length - 1, 1));
            A.Listen();
        });
        ASSERT_EQ(a.Hear(), '1');
        EXPECT_EQ(a.Hear(), '0');
        EXPECT_EQ(a.Hear(), '0');

        TOSHandle b = OSOpenFile(name, false, false, false, false);
        ASSERT_GT(b, 2);
        errno = 0;
        EXPECT_FALSE(OSCanLockFile(b, c.Inside, 1));
        EXPECT_EQ(errno, EWOULDBLOCK);
        errno = 0;
        EXPECT_FALSE(OSLockFile(b, c.Inside, 1));
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_FALSE(OSLockFile(b, c.Offset, c.Length));
        EXPECT_TRUE(OSCanLockFile(b, c.Outside, c.OutsideLength));
        EXPECT_TRUE(OSLockFile(b, c.Outside, c.OutsideLength));
        EXPECT_FALSE(OSCanLockFile(b, c.Outside, c.OutsideLength));
        a.Kill();
        EXPECT_TRUE(OSCanLockFile(b, c.Offset, c.Length));
        EXPECT_TRUE(OSLockFile(b, c.Offset, c.Length));
        OSCloseFile(b);
    }
}

TEST(OSFilesProcesses, ReadLockOfAReadOnlyHandleKeepsWritersOut)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    Put(name, "");
    ChildProcess a([&](ChildProcess& A) {
        TOSHandle h = OSOpenFile(name, true, false, false, false);
        A.Say(h > 0 && OSLockFile(h, 1000, 1));
        A.Listen();
    });
    ASSERT_EQ(a.Hear(), '1');
    TOSHandle b = OSOpenFile(name, false, false, false, false);
    EXPECT_FALSE(OSLockFile(b, 1000, 1));
    a.Kill();
    EXPECT_TRUE(OSLockFile(b, 1000, 1));
    OSCloseFile(b);
}

}  // namespace
}  // namespace korvex::os
