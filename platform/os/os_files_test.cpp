/*
 * Drives the file layer through real files in temporary folders and checks what it did by a second
 * route: std::filesystem, pread, or reading the contents back by name. The tests go from plain
 * reading and writing through share modes, name matching, size probes and range locks to rename,
 * replace, directories, file age and listing. Refused calls are as much the subject as successful
 * ones, so errno is often set to 0 just before a call, since a value left by an earlier failure
 * could otherwise pass for the expected one. Handles mostly sit in a scope guard, so that a failed
 * ASSERT, which returns from the test at once, still closes them.
 */
#include "platform/os/os_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/os/codepage1250.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/read_ring.h"
#include "platform/os/replace_file.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::os {
namespace {

namespace fs = std::filesystem;
using korvex::testing::TempDir;

constexpr auto PutFile = korvex::testing::PutFileContents;
constexpr auto GetFile = korvex::testing::GetFileContents;

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// The sort goes by bytes and puts capitals first: "C.DAT" comes before "b.dat". Subdirectories are
// listed too, so an unexpected leftover of either kind shows up.
std::vector<std::string> Entries(const fs::path& Dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A handle closed at the end of the scope.
struct Handle {
    // Built in place and not copied: two copies would both close the same number.
    explicit Handle(TOSHandle H) : H(H) {}
    ~Handle()
    {
        // A test that closes the handle itself sets H to 0, which this check skips. Otherwise the
        // destructor would close the number a second time, when it may already belong to another
        // open file.
        if (H > 0) OSCloseFile(H);
    }
    TOSHandle H;
};

TEST(OSFiles, ReadWriteSeekTruncateAtTheHandlesPosition)
{
    TempDir dir;
    Handle f(OSCreateFile(dir.file("t.dat"), false, false));
    ASSERT_GT(f.H, 2);
    EXPECT_EQ(OSWriteFile(f.H, "hello world", 11), 11);
    EXPECT_EQ(OSSeekFile(f.H, OSSeekFromStart, 6), 6);
    char buffer[16] = {};
    EXPECT_EQ(OSReadFile(f.H, buffer, 16), 5);  // short at the end of the file
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(OSSeekFile(f.H, OSSeekFromCurrent, 0), 11);
    // The end is at 11, so -6 lands on 5. The truncation that follows takes no length: it cuts at
    // this position and leaves "hello".
    EXPECT_EQ(OSSeekFile(f.H, OSSeekFromEnd, -6), 5);
    EXPECT_TRUE(OSTruncateFile(f.H));
    EXPECT_EQ(GetFile(dir.file("t.dat")), "hello");
    EXPECT_EQ(OSSeekFile(f.H, OSSeekFromEnd, -6), -1);  // before the start: refused
    // The refused seek must not have moved the position, which is still 5.
    EXPECT_EQ(OSSeekFile(f.H, OSSeekFromCurrent, 0), 5);
    EXPECT_EQ(OSSeekFile(f.H, OSSeekFromStart, 100), 100);  // past the end: extends on write
    EXPECT_EQ(OSWriteFile(f.H, "!", 1), 1);
    // One byte written at offset 100 makes 101. The position is then the end of the file, so the
    // next read gives 0, not the -1 of a failure.
    EXPECT_EQ(fs::file_size(dir.file("t.dat")), 101u);
    EXPECT_EQ(OSReadFile(f.H, buffer, 4), 0);
    EXPECT_TRUE(OSFlushFile(f.H));

    EXPECT_TRUE(OSCloseFile(f.H));
    errno = 0;
    EXPECT_FALSE(OSCloseFile(f.H));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(OSReadFile(f.H, buffer, 1), -1);
    f.H = 0;
}

// Pieces read through the ring and one call each come back alike, and as
// pread reads them: short across the end, empty past it, a failure only in
// its own piece.
TEST(OSFiles, PiecesReadAloneOrInOneBatchGiveWhatPreadGives)
{
    TempDir dir;
    std::string bytes(10000, '\0');
    // k * 7 alone repeats every 256 bytes, and a read from the wrong block could then look right.
    // The second term breaks that: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = char(k * 7 + k / 251);
    PutFile(dir.file("p.dat"), bytes);
    Handle f(OSOpenFile(dir.file("p.dat"), false, false, false, false));
    ASSERT_GT(f.H, 2);
    struct Case {
        std::int64_t Offset;
        std::int32_t Count;
    };
    // Against 10000 bytes these give 100, 50, 0, 0, 0, 4000 and 1 bytes: a full read, one across
    // the end, one at the end, one far past it, an empty request, a long one and the last byte
    // alone.
    const std::vector<Case> cases = {{0, 100}, {9950, 100}, {10000, 10}, {20000, 10}, {5000, 0}, {123, 4000},
                                     {9999, 1}};
    // More pieces than one ring holds.
    std::vector<Case> many;
    // Neighbouring pieces overlap by 13 bytes, as the step is 67 and the length 80. The last one
    // starts at 149 * 67 = 9983, so it alone is short, with 17 bytes.
    for (int k = 0; k < 150; ++k) many.push_back({std::int64_t(k) * 67 % 10000, 80});
    // The cast gives both pointers the same const type; without it the braced list has no single
    // element type and the loop does not compile.
    for (const std::vector<Case>* set : {&cases, static_cast<const std::vector<Case>*>(&many)})
        for (const bool ring : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (ring ? "ring" : "one by one") << ", pieces " << set->size());
            // The switch outlives this round, so the former setting is kept here and put back at
            // the end of the round.
            const bool was = SetReadRingAllowed(ring);
            std::vector<std::string> into(set->size());
            std::vector<TOSReadPiece> pieces;
            for (std::size_t k = 0; k < set->size(); ++k) {
                // The expected buffer further down starts with the same filler, so comparing whole
                // strings also proves that nothing was written beyond the bytes a short read
                // returned. Each string gets its full size before its address is taken, as a later
                // resize could move it.
                into[k].assign(std::size_t((*set)[k].Count), '\x55');
                // Result and Error start at -2, which no correct answer here equals, so a field
                // the call forgets to fill is noticed.
                pieces.push_back({(*set)[k].Offset, into[k].data(), (*set)[k].Count, -2, -2});
            }
            const std::uint64_t batches = ReadRingBatches();
            ASSERT_TRUE(OSReadFilePieces(f.H, pieces.data(), pieces.size()));
            // Where the ring does not work the batch must still succeed with the same bytes, so
            // only the counter check depends on it. With the ring switched off the counter has to
            // stand still.
            if (ring && ReadRingWorks()) EXPECT_GT(ReadRingBatches(), batches);
            if (!ring) EXPECT_EQ(ReadRingBatches(), batches);
            for (std::size_t k = 0; k < set->size(); ++k) {
                std::string want(std::size_t((*set)[k].Count), '\x55');
                // pread takes its own offset and moves no position, so it can serve as the
                // reference without disturbing the position checked after the loop.
                const ssize_t n = pread(f.H, want.data(), want.size(), (*set)[k].Offset);
                EXPECT_EQ(pieces[k].Result, n) << k;
                EXPECT_EQ(pieces[k].Error, 0) << k;
                EXPECT_EQ(into[k], want) << k;
            }
            // A batch leaves the handle where reading the pieces in turn would: at the end of what
            // the last one got. That is 9999 + 1 in the first set and 9983 + 17 in the second,
            // 10000 both times.
            EXPECT_EQ(OSSeekFile(f.H, OSSeekFromCurrent, 0), set->back().Offset + pieces.back().Result);
            SetReadRingAllowed(was);
        }

    // A failing read is its piece's alone; a bad piece or handle reads none.
    const int writeOnly = open(dir.file("p.dat").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    char a[8] = {}, b[8] = {};
    TRingRead mixed[2] = {{f.H, 16, a, 8, 0, 0, false}, {writeOnly, 16, b, 8, 0, 0, false}};
    // False means that the ring could not take the reads, and there is then nothing to compare.
    // When it did, the call succeeds although one read failed: the failure stands in that read's
    // Error as a negative errno value.
    if (TryReadRing(mixed, 2)) {
        EXPECT_TRUE(mixed[0].Finished && mixed[1].Finished);
        EXPECT_EQ(mixed[0].Done, 8u);
        EXPECT_EQ(std::string(a, 8), bytes.substr(16, 8));
        EXPECT_EQ(mixed[1].Error, -EBADF);
    }
    close(writeOnly);
    TOSReadPiece bad[2] = {{0, a, 8, 0, 0}, {-1, b, 8, 0, 0}};
    errno = 0;
    EXPECT_FALSE(OSReadFilePieces(f.H, bad, 2));
    EXPECT_EQ(errno, EINVAL);
    // Only the first piece is passed, and it is a valid one, so the refusal can come from the
    // handle alone. errno still holds EINVAL from the call before, so EBADF has to be newly set.
    EXPECT_FALSE(OSReadFilePieces(12345, bad, 1));
    EXPECT_EQ(errno, EBADF);
}

TEST(OSFiles, ReadOnlyHandleRefusesWrites)
{
    TempDir dir;
    PutFile(dir.file("t.dat"), "abc");
    Handle f(OSOpenFile(dir.file("t.dat"), true, false, false, false));
    ASSERT_GT(f.H, 2);
    errno = 0;
    EXPECT_EQ(OSWriteFile(f.H, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(GetFile(dir.file("t.dat")), "abc");
}

// The second argument of OSOpenFile asks for read-only access and the third for sole use. Two
// shared handles may coexist, even a writing and a reading one, but sole use is refused while any
// other handle is open and keeps out later ones.
TEST(OSFiles, ShareModesBetweenHandles)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    PutFile(name, "keep me");
    {
        Handle a(OSOpenFile(name, false, false, false, false));
        Handle b(OSOpenFile(name, true, false, false, false));
        ASSERT_GT(a.H, 2);
        ASSERT_GT(b.H, 2);
        errno = 0;
        EXPECT_EQ(OSOpenFile(name, false, true, false, false), OSInvalidHandle);
        EXPECT_EQ(errno, EWOULDBLOCK);
        errno = 0;
        // Creating empties an existing file, so the share check has to come before the truncation.
        // The contents read back below would be gone if the order were reversed.
        EXPECT_EQ(OSCreateFile(name, false, false), OSInvalidHandle);
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(GetFile(name), "keep me");
    }
    {
        Handle a(OSOpenFile(name, false, true, false, false));
        ASSERT_GT(a.H, 2);
        errno = 0;
        EXPECT_EQ(OSOpenFile(name, true, false, false, false), OSInvalidHandle);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    Handle created(OSCreateFile(name, false, false));
    ASSERT_GT(created.H, 2);
    EXPECT_EQ(fs::file_size(name), 0u);
}

// open(2) itself would accept a directory for reading and answer EISDIR for writing. The layer
// reports EACCES in all three cases, and its existence and delete calls do not treat a directory
// as a file.
TEST(OSFiles, DirectoriesAndMissingFiles)
{
    TempDir dir;
    fs::create_directory(dir.path() / "sub.dat");
    std::string sub = dir.file("sub.dat");
    errno = 0;
    EXPECT_EQ(OSOpenFile(sub, true, false, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(OSOpenFile(sub, false, false, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(OSCreateFile(sub, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(OSFileExists(sub));
    EXPECT_FALSE(OSDeleteFile(sub));
    EXPECT_TRUE(fs::is_directory(sub));

    std::string missing = dir.file("missing.dat");
    errno = 0;
    EXPECT_EQ(OSFileReadOnlyState(missing), -1);
    // 2 is the value of ENOENT on Linux.
    EXPECT_EQ(errno, 2);
    EXPECT_FALSE(OSFileExists(missing));
    errno = 0;
    EXPECT_EQ(OSOpenFile(missing, true, false, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(OSDeleteFile(missing));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(OSRenameFile(missing, dir.file("other.dat")));
    EXPECT_EQ(errno, ENOENT);
}

// The kernel lets root write to a file of mode 0444, so these refusals hold for root only if the
// layer looks at the mode bits itself. The state is 1 for read-only, 0 for writable and -1 for a
// missing file.
TEST(OSFiles, ReadOnlyAttributeComesFromTheModeBits)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    PutFile(name, "frozen");
    EXPECT_EQ(OSFileReadOnlyState(name), 0);
    fs::permissions(name, fs::perms(0444));
    EXPECT_EQ(OSFileReadOnlyState(name), 1);  // for root as well
    errno = 0;
    EXPECT_EQ(OSOpenFile(name, false, false, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(OSCreateFile(name, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    // unlink(2) asks for write permission on the folder, not on the file, so it would have removed
    // this one.
    EXPECT_FALSE(OSDeleteFile(name));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(GetFile(name), "frozen");

    Handle f(OSOpenFile(name, true, false, false, false));
    ASSERT_GT(f.H, 2);
    EXPECT_TRUE(OSLockFile(f.H, 10, 1));  // a read lock through a read-only handle
    EXPECT_TRUE(OSUnlockFile(f.H, 10, 1));
}

TEST(OSFiles, NamesMatchWithoutRegardToCase)
{
    TempDir dir;
    PutFile(dir.file("Artikli.dat"), "artikli");
    std::string resolved;
    std::string asked = dir.path().string() + "\\ARTIKLI.DAT";
    Handle f(OSOpenFile(asked, true, false, false, false, &resolved));
    ASSERT_GT(f.H, 2);
    // The name handed back has the spelling found on disk and a forward slash in place of the
    // backslash.
    EXPECT_EQ(resolved, dir.path().string() + "/Artikli.dat");
    char buffer[8];
    EXPECT_EQ(OSReadFile(f.H, buffer, 7), 7);
    EXPECT_EQ(OSFileReadOnlyState(dir.file("artikli.DAT")), 0);
    EXPECT_TRUE(OSFileExists(dir.file("ARTIKLI.dat")));
    // Asked as named: only the exact entry counts, and only a regular file.
    EXPECT_FALSE(OSFileExistsAsNamed(dir.file("ARTIKLI.dat")));
    EXPECT_TRUE(OSFileExistsAsNamed(dir.path().string() + "\\Artikli.dat"));
    EXPECT_FALSE(OSFileExistsAsNamed(dir.path().string()));

    // Windows-1250 names reach the disk as UTF-8; ČAJ finds čaj.
    Handle c(OSCreateFile(dir.file("\xE8" "aj.dat"), false, false));
    ASSERT_GT(c.H, 2);
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "a"
    // of the name is one.
    EXPECT_TRUE(fs::exists(dir.path() / "\xC4\x8D" "aj.dat"));
    EXPECT_TRUE(OSFileExists(dir.file("\xC8" "AJ.DAT")));

    // Two case variants and no exact name: ambiguous.
    PutFile(dir.file("x.dat"), "1");
    PutFile(dir.file("X.DAT"), "2");
    errno = 0;
    EXPECT_EQ(OSOpenFile(dir.file("x.Dat"), true, false, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EACCES);
    // An exact name settles it even when variants exist; the content "2" shows that this file was
    // opened and not its twin.
    Handle exact(OSOpenFile(dir.file("X.DAT"), true, false, false, false));
    ASSERT_GT(exact.H, 2);
    EXPECT_EQ(OSReadFile(exact.H, buffer, 1), 1);
    EXPECT_EQ(buffer[0], '2');
}

// A short name's variants are asked for one by one, a long one's are
// looked for in a listing of the folder: both give the same answers.
TEST(OSFiles, ShortAndLongNamesFindTheOneCaseVariant)
{
    struct TCase {
        std::vector<std::string> OnDisk;  // Windows-1250
        std::string Asked;
        std::string Resolved;  // empty: refused as ambiguous
    };
    const TCase cases[] = {
        {{"\xE8" ".d"}, "\xC8" ".D", "\xE8" ".d"},  // č.d for Č.D, asked by name
        {{"\xE8" "ebula.dat"}, "\xC8" "EBULA.DAT", "\xE8" "ebula.dat"},  // from the listing
        {{"t1.dat", "T1.DAT"}, "t1.Dat", ""},
        {{"zaloga.dat", "ZALOGA.DAT"}, "Zaloga.dat", ""},
        {{"t1.dat", "T1.DAT", "t1.Dat"}, "t1.Dat", "t1.Dat"},  // the exact name wins
        {{"b.x"}, "B.x", "b.x"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Asked);
        TempDir dir;
        // The test writes to the disk directly and must convert the name to UTF-8 itself, whereas
        // the layer is asked in Windows-1250 and does its own conversion.
        for (const std::string& name : c.OnDisk) PutFile(dir.path() / Cp1250ToUtf8(name), name);
        std::string resolved;
        errno = 0;
        Handle f(OSOpenFile(dir.file(c.Asked), true, false, false, false, &resolved));
        if (c.Resolved.empty()) {
            EXPECT_EQ(f.H, OSInvalidHandle);
            EXPECT_EQ(errno, EACCES);
            continue;
        }
        ASSERT_GT(f.H, 2);
        // The resolved name comes back in Windows-1250 too, not in the UTF-8 form it has on disk.
        EXPECT_EQ(resolved, dir.file(c.Resolved));
        EXPECT_TRUE(OSFileExists(dir.file(c.Asked)));
    }
}

TEST(OSFiles, CreateReusesACaseVariant)
{
    TempDir dir;
    PutFile(dir.file("Artikli.dat"), "old rows");
    std::string resolved;
    Handle f(OSCreateFile(dir.file("artikli.DAT"), false, false, &resolved));
    ASSERT_GT(f.H, 2);
    EXPECT_EQ(resolved, dir.file("Artikli.dat"));
    // On a case-sensitive file system a create by the literal name would have left two entries
    // here, with the old rows still in the first.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Artikli.dat"});
    EXPECT_EQ(fs::file_size(dir.file("Artikli.dat")), 0u);
}

TEST(OSFiles, BadNamesAreRefused)
{
    TempDir dir;
    std::string longName = dir.path().string() + "/" + std::string(256, 'a');
    // The cut leaves 256 characters for the whole path, so its last part is at most 255 and within
    // what Linux accepts. The refusal therefore tests the layer's own limit on the full name.
    longName.resize(256);
    errno = 0;
    EXPECT_EQ(OSCreateFile(longName, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(OSOpenFile("", true, false, false, false), OSInvalidHandle);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // The explicit length keeps the zero byte in the string. A C call would stop at it and create
    // a file named "a", which the empty listing below rules out.
    EXPECT_EQ(OSCreateFile(dir.file(std::string("a\0b", 3)), false, false), OSInvalidHandle);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(Entries(dir.path()).empty());
}

// The journal's probe converts its name once and asks the disk each time:
// a file that appears, grows, turns into a directory or goes is seen at the
// next ask, exactly as by name.
TEST(OSFiles, ASizeProbeAsksTheDiskEachTime)
{
    TempDir dir;
    const std::string name = dir.file("Commit.jnl");
    const TExactFileSizeProbe probe(name);
    // Asks the probe and the by-name call for the same answer. -1 stands for no regular file under
    // that name, so an empty file, which gives 0, stays distinct from a missing one.
    const auto bothSay = [&](std::int64_t expected) {
        EXPECT_EQ(probe.Size(), expected);
        EXPECT_EQ(OSExactFileSize(name), expected);
    };
    bothSay(-1);
    PutFile(name, "");
    bothSay(0);
    PutFile(name, "12345");
    bothSay(5);
    ASSERT_TRUE(fs::remove(name));
    fs::create_directory(name);
    bothSay(-1);
    fs::remove(name);
    // A case variant is another file to an exact name.
    PutFile(dir.file("COMMIT.JNL"), "x");
    bothSay(-1);

    // A bad name does not make the constructor fail. The error comes at the ask, as errno is
    // cleared only after the probe was built.
    const TExactFileSizeProbe bad(std::string("a\0b", 3));
    errno = 0;
    EXPECT_EQ(bad.Size(), -1);
    EXPECT_EQ(errno, EINVAL);
}

// The probe keeps its folder: renamed, the folder is still where it looks,
// and a folder made in its old place is none of its business; removed, it
// holds no file. A probe whose folder is missing from the start asks by the
// whole name and sees the file once it appears.
TEST(OSFiles, ASizeProbeStaysWithItsFolder)
{
    TempDir dir;
    const fs::path folder = dir.path() / "db";
    fs::create_directory(folder);
    const TExactFileSizeProbe probe((folder / "Commit.jnl").string());
    PutFile((folder / "Commit.jnl").string(), "abc");
    EXPECT_EQ(probe.Size(), 3);

    fs::rename(folder, dir.path() / "moved");
    EXPECT_EQ(probe.Size(), 3);
    fs::create_directory(folder);
    PutFile((folder / "Commit.jnl").string(), "other journal");
    // The file at the old path now has 13 bytes, so 3 can only come from "abc" in the moved
    // folder.
    EXPECT_EQ(probe.Size(), 3);
    PutFile((dir.path() / "moved" / "Commit.jnl").string(), "");
    EXPECT_EQ(probe.Size(), 0);

    fs::remove_all(dir.path() / "moved");
    errno = 0;
    // A folder and a file still exist under the original path, so -1 shows that the probe does not
    // fall back to the name.
    EXPECT_EQ(probe.Size(), -1);
    EXPECT_EQ(errno, ENOENT);

    const fs::path later = dir.path() / "later";
    const TExactFileSizeProbe early((later / "Commit.jnl").string());
    EXPECT_EQ(early.Size(), -1);
    fs::create_directory(later);
    PutFile((later / "Commit.jnl").string(), "12");
    EXPECT_EQ(early.Size(), 2);
}

TEST(OSFiles, DescriptorZeroIsNeverAHandle)
{
    TempDir dir;
    PutFile(dir.file("t.dat"), "x");
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    // Makes 0 the lowest free number, which the kernel hands to the next open. The layer has to
    // move the file above 2, out of the range of the standard streams.
    close(0);
    TOSHandle h = OSOpenFile(dir.file("t.dat"), true, false, false, false);
    // Has to be asked before stdin is put back on 0. The checks wait until after that, so that a
    // failure does not leave the process without stdin.
    int zeroFree = fcntl(0, F_GETFD);
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_GT(h, 2);
    EXPECT_EQ(zeroFree, -1);  // the descriptor was moved, not kept
    EXPECT_TRUE(OSCloseFile(h));
}

TEST(OSFiles, RangeLocksThroughOneHandle)
{
    TempDir dir;
    Handle f(OSCreateFile(dir.file("t.dat"), false, false));
    ASSERT_GT(f.H, 2);
    // Holds bytes 100 to 109. So 109 and the range 90 to 100 collide with it, while 110 and 99
    // only touch it and are free. The kernel would let one owner lock its own bytes again, so
    // refusing that is up to the handle's list.
    EXPECT_TRUE(OSLockFile(f.H, 100, 10));
    errno = 0;
    EXPECT_FALSE(OSLockFile(f.H, 109, 1));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(OSLockFile(f.H, 100, 10));
    EXPECT_FALSE(OSLockFile(f.H, 90, 11));
    EXPECT_TRUE(OSLockFile(f.H, 110, 5));
    EXPECT_TRUE(OSLockFile(f.H, 99, 1));
    EXPECT_FALSE(OSUnlockFile(f.H, 105, 5));  // not the start of a held range
    EXPECT_FALSE(OSUnlockFile(f.H, 100, 5));  // not its length
    EXPECT_TRUE(OSUnlockFile(f.H, 100, 10));
    EXPECT_TRUE(OSLockFile(f.H, 109, 1));

    // The largest offset; the end of a range starting there no longer fits the type. The cases
    // build on each other, so their order matters: once top is held, top - 1 with length 2
    // collides, and top - 10 with length 9 reaches up to top - 2, taken just before. To fcntl a
    // length of 0 means up to the end of the file and a negative one the bytes before the offset,
    // so both have to be refused beforehand.
    const std::int64_t top = 0x7FFFFFFFFFFFFFFF;
    struct Case {
        std::int64_t Offset, Length;
        bool Ok;
    } cases[] = {
        {0, 0, false},        {-1, 1, false},      {top, 1, true},
        {top - 1, 2, false},  {top - 2, 1, true},  {top - 10, 9, false},
        {top - 1, 1, true},   {0, -5, false},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(OSLockFile(f.H, c.Offset, c.Length), c.Ok) << c.Offset << "+" << c.Length;
        if (!c.Ok) {
            // An impossible range reports the same error as one that is taken.
            EXPECT_EQ(errno, EWOULDBLOCK);
        }
    }
}

TEST(OSFiles, NeighbouringLocksAreReleasedAsOneRun)
{
    TempDir dir;
    PutFile(dir.file("t.dat"), "");
    Handle a(OSOpenFile(dir.file("t.dat"), false, false, false, false));
    Handle b(OSOpenFile(dir.file("t.dat"), false, false, false, false));
    for (std::int64_t at = 100; at < 110; ++at) ASSERT_TRUE(OSLockFile(a.H, at, 1));
    ASSERT_TRUE(OSLockFile(a.H, 111, 1));
    // A gap at 110, or a span past the held bytes: refused, nothing released.
    errno = 0;
    EXPECT_FALSE(OSUnlockFileRun(a.H, 100, 12));
    EXPECT_EQ(errno, ENOLCK);
    EXPECT_FALSE(OSUnlockFileRun(a.H, 99, 5));
    // The second handle tries the bytes, so a lock that had been dropped in the kernel would show
    // up here as a success.
    for (std::int64_t at : {100, 105, 109, 111}) EXPECT_FALSE(OSLockFile(b.H, at, 1)) << at;

    // Bytes 102 to 107, out of the middle of the run: the locks on both sides must survive.
    EXPECT_TRUE(OSUnlockFileRun(a.H, 102, 6));
    // Released in the kernel and in the handle's own list alike.
    for (std::int64_t at = 102; at < 108; ++at) EXPECT_TRUE(OSLockFile(b.H, at, 1)) << at;
    for (std::int64_t at : {100, 101, 108, 109, 111}) EXPECT_FALSE(OSLockFile(b.H, at, 1)) << at;
    EXPECT_TRUE(OSLockFile(a.H, 110, 1));
    EXPECT_FALSE(OSUnlockFile(a.H, 102, 1));
    EXPECT_TRUE(OSUnlockFile(a.H, 101, 1));
    // Covers 108 to 111, which is one unbroken run only because 110 was locked a few lines above.
    EXPECT_TRUE(OSUnlockFileRun(a.H, 108, 4));
    EXPECT_TRUE(OSLockFile(b.H, 110, 2));
}

// Ordinary fcntl locks belong to the process: two handles in it would not collide, and closing one
// would drop the locks of the other. Resting on those alone, the layer would fail this test.
TEST(OSFiles, RangeLocksBetweenHandlesOfOneProcess)
{
    TempDir dir;
    PutFile(dir.file("t.dat"), "");
    Handle a(OSOpenFile(dir.file("t.dat"), false, false, false, false));
    Handle b(OSOpenFile(dir.file("t.dat"), false, false, false, false));
    EXPECT_TRUE(OSLockFile(a.H, 0, 10));
    EXPECT_FALSE(OSLockFile(b.H, 5, 1));
    EXPECT_TRUE(OSLockFile(b.H, 10, 1));
    EXPECT_TRUE(OSCloseFile(a.H));  // closing one handle drops its locks only
    a.H = 0;
    EXPECT_TRUE(OSLockFile(b.H, 5, 1));
    EXPECT_FALSE(OSLockFile(b.H, 10, 1));
}

// A thread remembers the handles it used last; a close anywhere, or a new
// open that takes a closed handle's number, must not find what it kept.
TEST(OSFiles, AReusedHandleNumberStartsAfresh)
{
    TempDir dir;
    TOSHandle first = OSCreateFile(dir.file("a.dat"), false, false);
    ASSERT_GT(first, 2);
    ASSERT_EQ(OSWriteFile(first, "0123456789", 10), 10);
    ASSERT_TRUE(OSLockFile(first, 20, 4));
    ASSERT_TRUE(OSCloseFile(first));

    Handle second(OSCreateFile(dir.file("b.dat"), false, false));
    // A precondition rather than a result: unless the number comes back, the checks below prove
    // nothing. Left over from the first file, a position of 10 or the lock at 20 would show in
    // them.
    ASSERT_EQ(second.H, first) << "the kernel gives the lowest free number";
    EXPECT_EQ(OSSeekFile(second.H, OSSeekFromCurrent, 0), 0);
    EXPECT_TRUE(OSLockFile(second.H, 20, 4));
    EXPECT_TRUE(OSUnlockFile(second.H, 20, 4));
    EXPECT_FALSE(OSUnlockFile(second.H, 20, 4));

    // Closed by another thread after this one used it: the position is
    // the layer's own, so only a forgotten state answers -1.
    EXPECT_EQ(OSSeekFile(second.H, OSSeekFromStart, 3), 3);
    // The join makes sure that the close is over before this thread asks again.
    std::thread([&] { EXPECT_TRUE(OSCloseFile(second.H)); }).join();
    errno = 0;
    EXPECT_EQ(OSSeekFile(second.H, OSSeekFromCurrent, 0), -1);
    EXPECT_EQ(errno, EBADF);
    second.H = 0;
}

TEST(OSFiles, DeleteRefusesAnOpenFile)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    PutFile(name, "rows");
    {
        Handle f(OSOpenFile(name, true, false, false, false));
        errno = 0;
        // unlink(2) would succeed on an open file, so the refusal is the layer's own.
        EXPECT_FALSE(OSDeleteFile(name));
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(GetFile(name), "rows");
    }
    EXPECT_TRUE(OSDeleteFile(dir.file("T.DAT")));
    EXPECT_FALSE(fs::exists(name));
}

TEST(OSFiles, RenameNeverReplaces)
{
    TempDir dir;
    PutFile(dir.file("a.dat"), "A");
    PutFile(dir.file("b.dat"), "B");
    errno = 0;
    // rename(2) would silently replace the target, and would report success for a file renamed to
    // itself, which is refused here as well.
    EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("b.dat")));
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("B.DAT")));  // a case variant is taken too
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("a.dat")));
    EXPECT_EQ(GetFile(dir.file("a.dat")), "A");
    EXPECT_EQ(GetFile(dir.file("b.dat")), "B");
    {
        Handle f(OSOpenFile(dir.file("a.dat"), true, false, false, false));
        errno = 0;
        EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("c.dat")));
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    EXPECT_TRUE(OSRenameFile(dir.path().string() + "\\A.dat", dir.file("c.dat")));
    // The variant found for the new name is the source itself, so it must not count as taken.
    EXPECT_TRUE(OSRenameFile(dir.file("c.dat"), dir.file("C.DAT")));  // only the case changes
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"C.DAT", "b.dat"}));
    EXPECT_EQ(GetFile(dir.file("C.DAT")), "A");
}

// The unflushed swap (a step of the engine's table replacement) resolves
// and probes exactly as the flushed one.
TEST(OSFiles, ReplaceNamedFileSwapsTheWholeFileIntoPlace)
{
    for (const auto Replace : {&OSReplaceNamedFile, &OSReplaceNamedFileUnflushed}) {
        SCOPED_TRACE(Replace == &OSReplaceNamedFile ? "flushed" : "unflushed");
        TempDir dir;
        Put(dir.file("cfg.tmp"), "new");
        Put(dir.file("CFG.SCF"), "old");
        {
            Handle f(OSOpenFile(dir.file("cfg.scf"), true, false, false, false));
            errno = 0;
            EXPECT_FALSE(Replace(dir.file("cfg.tmp"), dir.file("cfg.scf")));
            EXPECT_EQ(errno, EWOULDBLOCK);
        }
        {
            Handle f(OSOpenFile(dir.file("cfg.tmp"), true, false, false, false));
            errno = 0;
            EXPECT_FALSE(Replace(dir.file("cfg.tmp"), dir.file("cfg.scf")));
            EXPECT_EQ(errno, EWOULDBLOCK);
        }
        EXPECT_EQ(Get(dir.file("CFG.SCF")), "old");
        // The existing case variant is the entry replaced.
        EXPECT_TRUE(Replace(dir.file("CFG.tmp"), dir.file("cfg.scf")));
        // The target keeps the spelling it had on disk, not the one asked for, and the temporary
        // name is gone.
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"CFG.SCF"});
        EXPECT_EQ(Get(dir.file("CFG.SCF")), "new");
        errno = 0;
        EXPECT_FALSE(Replace(dir.file("cfg.tmp"), dir.file("cfg.scf")));
        EXPECT_EQ(errno, ENOENT);
        // A missing target is simply the new name.
        Put(dir.file("x.tmp"), "x");
        EXPECT_TRUE(Replace(dir.file("x.tmp"), dir.file("x.scf")));
        EXPECT_EQ(Get(dir.file("x.scf")), "x");
    }
}

TEST(OSFiles, ForceDirectoriesCreatesEveryMissingParent)
{
    TempDir dir;
    const std::string deep = dir.file("a/b/c");
    EXPECT_FALSE(OSDirectoryExists(deep));
    EXPECT_TRUE(OSForceDirectories(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(OSForceDirectories(deep + "/"));  // existing: a success
    EXPECT_TRUE(OSDirectoryExists(dir.file("a/B")));  // the last part without regard to case
    // A case variant of an existing part is used, not made a second time.
    EXPECT_TRUE(OSForceDirectories(dir.file("A/B/d")));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a"});
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/d")));
    // A regular file where a directory should be.
    Put(dir.file("plain"), "x");
    EXPECT_FALSE(OSDirectoryExists(dir.file("plain")));
    errno = 0;
    EXPECT_FALSE(OSForceDirectories(dir.file("plain/sub")));
    EXPECT_EQ(errno, ENOTDIR);
    // An existing path counts as success only if it is a directory.
    EXPECT_FALSE(OSForceDirectories(dir.file("plain")));
    EXPECT_FALSE(OSForceDirectories(""));
}

TEST(OSFiles, RenameAcrossFileSystemsMovesTheWholeFile)
{
    TempDir dir;
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
    struct stat shm, tmp;
    ASSERT_EQ(stat("/dev/shm", &shm), 0);
    ASSERT_EQ(stat(dir.path().c_str(), &tmp), 0);
    // On one file system a plain rename would do, and the copying that a move between two needs
    // would go untested.
    if (shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm and " << dir.path() << " lie on one file system";

    // /dev/shm is shared by the whole machine, so the process id keeps parallel runs apart.
    std::string source = "/dev/shm/korvex-move-" + std::to_string(getpid()) + ".dat";
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    PutFile(source, bytes);
    fs::permissions(source, fs::perms(0640));
    PutFile(dir.file("taken.dat"), "taken");

    EXPECT_FALSE(OSRenameFile(source, dir.file("TAKEN.dat")));
    EXPECT_EQ(GetFile(dir.file("taken.dat")), "taken");
    EXPECT_EQ(GetFile(source), bytes);

    ASSERT_TRUE(OSRenameFile(source, dir.file("moved.dat")));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(GetFile(dir.file("moved.dat")), bytes);
    EXPECT_EQ(fs::status(dir.file("moved.dat")).permissions(), fs::perms(0640));
    // The full listing also shows that neither the refused nor the successful move left a partial
    // copy behind.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"moved.dat", "taken.dat"}));
}

// The packed DOS date-time of a local time.
std::int32_t Dos(int Year, int Month, int Day, int Hour, int Minute, int Second)
{
    // The date fills the upper 16 bits and the time the lower, with seconds in steps of two. For
    // 2020-06-15 10:20:30 the date is 40 * 512 + 6 * 32 + 15 = 20687 and the time 10 * 2048 + 20 *
    // 32 + 15 = 21135, together 0x50CF528F. Late years set the top bit and come out negative, but
    // -1 would need month 15 and so stays free to mean no age.
    return std::int32_t(std::uint32_t(((Year - 1980) << 9) | (Month << 5) | Day) << 16 |
                        std::uint32_t((Hour << 11) | (Minute << 5) | (Second / 2)));
}

void Stamp(const std::string& Path, int Year, int Month, int Day, int Hour, int Minute, int Second)
{
    std::tm local{};
    local.tm_year = Year - 1900;
    local.tm_mon = Month - 1;
    local.tm_mday = Day;
    local.tm_hour = Hour;
    local.tm_min = Minute;
    local.tm_sec = Second;
    // Lets mktime work out whether daylight saving applies on that date; a fixed 0 would shift
    // summer times by an hour in zones that have it.
    local.tm_isdst = -1;
    timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), times, 0), 0);
}

TEST(OSFiles, FileAgeIsTheLocalDosDateTime)
{
    TempDir dir;
    std::string name = dir.file("t.dat");
    PutFile(name, "");
    Stamp(name, 2020, 6, 15, 10, 20, 30);
    EXPECT_EQ(OSFileAge(name), Dos(2020, 6, 15, 10, 20, 30));
    EXPECT_TRUE(OSFileExists(name));
    // The seven year bits end at 1980 + 127 = 2107. The odd second is halved to 29 and so stands
    // for 58.
    Stamp(name, 2107, 12, 31, 23, 59, 59);
    EXPECT_EQ(OSFileAge(name), Dos(2107, 12, 31, 23, 59, 59));
    Stamp(name, 1979, 12, 31, 23, 59, 58);
    EXPECT_EQ(OSFileAge(name), -1);
    // Existence follows the age: a file dated before 1980 has none and counts as absent, although
    // it is on disk.
    EXPECT_FALSE(OSFileExists(name));
    EXPECT_EQ(OSFileAge(dir.path().string()), -1);
}

TEST(OSFiles, FindFilesListsMatchingRegularFiles)
{
    TempDir dir;
    // The names go to disk as UTF-8. The last one has a character that Windows-1250 lacks, so no
    // mask finds it; the name with a leading dot and the directory below are left out too.
    for (const char* name : {"Artikli.dat", "stranke.DAT", "x.idx", ".skrit.dat", "noext",
                             "\xC4\x8D" "aj.dat", "\xE6\x97\xA5.dat"})
        PutFile(dir.file(name), "");
    fs::create_directory(dir.path() / "sub.dat");
    // The old entry shows that the list is emptied before it is filled.
    std::vector<std::string> list{"stale"};
    std::string base = dir.path().string() + "\\";

    struct Case {
        std::string Mask;
        bool WithExtension;
        std::vector<std::string> Expected;
    } cases[] = {
        {"*.dat", false, {"Artikli", "stranke", "\xE8" "aj"}},
        {"*.DAT", true, {"Artikli.dat", "stranke.DAT", "\xE8" "aj.dat"}},
        {"*.*", true, {"Artikli.dat", "noext", "stranke.DAT", "x.idx", "\xE8" "aj.dat"}},
        {"?AJ.dat", true, {"\xE8" "aj.dat"}},
        {"\xC8" "*", true, {"\xE8" "aj.dat"}},
        {"*.blb", true, {}},
        {"missing/*.*", true, {}},
    };
    for (const Case& c : cases) {
        // The expected order is by Windows-1250 bytes, which puts 0xE8 after all the ASCII
        // letters. "*.*" also takes a name without a dot, "?" stands for one character and not one
        // byte of its UTF-8 form, and a missing folder gives an empty list.
        OSFindFiles(list, base + c.Mask, c.WithExtension);
        EXPECT_EQ(list, c.Expected) << c.Mask;
    }
}

}  // namespace
}  // namespace korvex::os
