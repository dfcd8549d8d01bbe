// Share modes, range locks, deletes and renames between real processes: a
// forked child (A) calls only the file layer, the test process is B.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/os/child_process_testsupport.h"
#include "platform/os/os_files.h"
#include "platform/os/file_contents_testsupport.h"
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
// byte through the same handle; then it waits to be killed.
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
            A.Listen();
        });
        ASSERT_EQ(a.Hear(), '1');
        EXPECT_EQ(a.Hear(), '0');

        TOSHandle b = OSOpenFile(name, false, false, false, false);
        ASSERT_GT(b, 2);
        errno = 0;
        EXPECT_FALSE(OSLockFile(b, c.Inside, 1));
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_FALSE(OSLockFile(b, c.Offset, c.Length));
        EXPECT_TRUE(OSLockFile(b, c.Outside, c.OutsideLength));
        a.Kill();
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
