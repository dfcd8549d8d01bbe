// The shared file tables over disk files: names, read-only files, other
// processes, and freeing the tables while files are open.
#include "engine/core/files/shared_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/core/files/shared_files_testsupport.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/os_files.h"

namespace rezezo {
namespace {

namespace fs = std::filesystem;
using korvex::testing::ChildProcess;
using korvex::testing::GetFileContents;
using korvex::testing::PutFileContents;
using korvex::testing::SharedFilesFixture;

// The fixture keeps its default InMemory = false here, so bare names passed to Create, Open and
// Close become paths in the temporary directory. Memory files in these tests are reached through
// Tables or the engine directly, with the "Memory/" prefix spelled out.
class DiskFiles : public SharedFilesFixture {};

// Sorted because directory_iterator gives entries in no fixed order, while the tests compare
// against a literal list.
std::vector<std::string> Entries(const fs::path& Dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DiskFiles, NamesMatchWithoutRegardToCaseAndDelimiter)
{
    PutFileContents(Dir.file("Artikli.dat"), "rows");
    TBaseFile* a = nullptr;
    TBaseFile* b = nullptr;
    std::int32_t ha = Open("ARTIKLI.DAT", a);
    std::string backslashed = Dir.path().string() + "\\artikli.dat";
    // Runs on the joined path, so the directory part gets backslashes too and the whole name
    // differs in its delimiters.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    bool readOnly = false, fileReadOnly = false;
    std::int32_t hb = Tables.OpenSharedFile(backslashed, false, b, fileReadOnly, readOnly, false, false, false);
    ASSERT_GT(ha, 0);
    ASSERT_GT(hb, 0);
    // Both spellings must lead to one object; two objects for one path would each keep their own
    // idea of who has the file open.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->OpenCount, 2);
    // The object carries the spelling found on disk, not that of either opener.
    EXPECT_EQ(a->FileName, Dir.file("Artikli.dat"));
    EXPECT_EQ(Close(a, ha), 0);
    EXPECT_EQ(Close(b, hb), 0);

    TBaseFile* created = nullptr;
    // Creating over an existing, closed file empties that file and keeps its spelling. On a
    // case-sensitive file system a name taken as typed would leave two entries, Artikli.dat and
    // artikli.DAT.
    std::int32_t hc = Create("artikli.DAT", created);
    ASSERT_GT(hc, 0);
    EXPECT_EQ(created->FileName, Dir.file("Artikli.dat"));
    EXPECT_EQ(Entries(Dir.path()), std::vector<std::string>{"Artikli.dat"});
    EXPECT_EQ(fs::file_size(Dir.file("Artikli.dat")), 0u);
}

TEST_F(DiskFiles, ReadOnlyAttribute)
{
    PutFileContents(Dir.file("t.dat"), "frozen");
    fs::permissions(Dir.file("t.dat"), fs::perms(0444));
    TBaseFile* file = nullptr;
    bool granted = false, fileReadOnly = false;
    // Writing is asked for and the open still succeeds, but as read-only: granted comes back true
    // because of the 0444 mode.
    std::int32_t h = Open("t.dat", file, false, false, &granted, &fileReadOnly);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(granted);
    EXPECT_TRUE(fileReadOnly);
    EXPECT_EQ(Write(file, h, "x"), -1);
    // The refused write has not moved the position, so reading starts at byte 0; 10 bytes are
    // asked for and the 6 that exist come back.
    EXPECT_EQ(Read(file, h, 10), "frozen");
    EXPECT_EQ(Close(file, h), 0);
    // Nobody has the file open any more; the read-only attribute alone makes the delete fail, with
    // the same code as a file in use.
    EXPECT_EQ(Tables.DeleteSharedFile(Name("t.dat"), false), -11013);
    EXPECT_EQ(GetFileContents(Dir.file("t.dat")), "frozen");
}

TEST_F(DiskFiles, MissingFileCarriesTheOSError)
{
    TBaseFile* file = nullptr;
    EXPECT_EQ(Open("missing.dat", file), -11010);
    EXPECT_EQ(file, nullptr);
    try {
        // The exception is expected to carry ENOENT (2), left over from the failed open above, so
        // a file call that fails in another way must not be put between the two.
        Installed.engine().RaiseError(REZEZO_OSENOENT, "", "", "", "missing", "", "", "", "", "", 0, 0);
    } catch (const EREZEZOEngineError& e) {
        EXPECT_EQ(e.OSErrorCode, 2);
    }
    // A directory does not count as an existing file, yet opening it reports -11013 and not
    // -11010, since something does bear that name.
    fs::create_directory(Dir.path() / "sub.dat");
    EXPECT_FALSE(Tables.FileExists(Name("sub.dat"), false));
    EXPECT_EQ(Open("sub.dat", file), -11013);
}

// The first opener asks for reading only, the second for writing: the file
// is open read-write underneath, and each gets what it asked for.
TEST_F(DiskFiles, LaterWriterOfAFileFirstOpenedReadOnly)
{
    PutFileContents(Dir.file("t.dat"), "0000");
    TBaseFile* file = nullptr;
    bool readerGranted = false, writerGranted = true;
    std::int32_t reader = Open("t.dat", file, true, false, &readerGranted);
    std::int32_t writer = Open("t.dat", file, false, false, &writerGranted);
    ASSERT_GT(reader, 0);
    ASSERT_GT(writer, 0);
    EXPECT_TRUE(readerGranted);
    EXPECT_FALSE(writerGranted);
    // This flag belongs to the shared object, not to an opener: it is false because the file
    // underneath is writable, although the first opener was granted reading only.
    EXPECT_FALSE(file->ReadOnly);

    std::lock_guard guard(file->FileSection);
    // Writing "ab" at offset 1 turns "0000" into "0ab0" and leaves the writer at 3, hence the seek
    // back to 0 before it reads.
    file->SeekFile(writer, FileSeekFromStart, 1);
    EXPECT_EQ(Write(file, writer, "ab"), 2);
    file->SeekFile(writer, FileSeekFromStart, 0);
    EXPECT_EQ(Read(file, writer, 4), "0ab0");
    // The reader has a position of its own, which the writer's seeks do not set.
    file->SeekFile(reader, FileSeekFromStart, 0);
    EXPECT_EQ(Read(file, reader, 4), "0ab0");
    // Cleared first, so that the EBADF checked below can only come from this refused write.
    errno = 0;
    EXPECT_EQ(Write(file, reader, "z"), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(GetFileContents(Dir.file("t.dat")), "0ab0");
}

TEST_F(DiskFiles, FreeingTheTablesKeepsOpenFilesUntilTheirLastClose)
{
    TBaseFile* disk = nullptr;
    TBaseFile* memory = nullptr;
    TBaseFile* idle = nullptr;
    std::int32_t hd = Create("t.dat", disk);
    std::int32_t hm = Tables.CreateSharedFile("Memory/t.dat", true, memory, false, false);
    const std::int32_t hi = Tables.CreateSharedFile("Memory/idle.dat", true, idle, false, false);
    // A closed memory file stays listed with its bytes. That gives the test an object without an
    // opener, the one kind the free may drop at once.
    ASSERT_EQ(Tables.CloseSharedFile(idle, true, hi), 0);
    ASSERT_TRUE(Listed("idle.dat", true));

    Tables.FreePhysicalFiles();
    Tables.FreeMemoryFiles();
    EXPECT_FALSE(Listed("idle.dat", true));  // nobody had it open
    EXPECT_EQ(Write(disk, hd, "disk"), 4);
    EXPECT_EQ(Write(memory, hm, "memory"), 6);
    // The write left this opener at offset 6, the end of the file, so it has to go back before it
    // can read its bytes.
    memory->SeekFile(hm, FileSeekFromStart, 0);
    EXPECT_EQ(Read(memory, hm, 6), "memory");
    // The free has not unlisted the open files, so another opener would still find the same object
    // and not make a second one.
    EXPECT_TRUE(Listed("t.dat", false));
    EXPECT_TRUE(Listed("t.dat", true));

    EXPECT_EQ(Close(disk, hd), 0);
    EXPECT_EQ(Tables.CloseSharedFile(memory, true, hm), 0);
    EXPECT_FALSE(Listed("t.dat", false));
    EXPECT_FALSE(Listed("t.dat", true));  // dropped at its last close, as the free meant
    EXPECT_EQ(GetFileContents(Dir.file("t.dat")), "disk");
}

// The same through the engine object: its Stop frees the tables, and
// destroying it with files still open leaks nothing.
TEST_F(DiskFiles, EngineStopKeepsOpenFilesUsable)
{
    TDataEngine& engine = Installed.engine();
    TBaseFile* disk = nullptr;
    TBaseFile* memory = nullptr;
    TBaseFile* idle = nullptr;
    std::int32_t hd = engine.CreateSharedFile(Dir.file("t.dat"), false, disk, false, false);
    std::int32_t hm = engine.CreateSharedFile("Memory/t.dat", true, memory, false, false);
    const std::int32_t hi = engine.CreateSharedFile("Memory/idle.dat", true, idle, false, false);
    ASSERT_EQ(engine.CloseSharedFile(idle, true, hi), 0);
    engine.Stop();
    EXPECT_FALSE(engine.FileExists("Memory/idle.dat", true));
    EXPECT_EQ(Write(disk, hd, "disk"), 4);
    EXPECT_EQ(Write(memory, hm, "memory"), 6);
    EXPECT_TRUE(engine.FileExists("Memory/t.dat", true));
    // Without the Stop before it, this close would leave the memory file listed; now it is the
    // last close of a file already marked to go.
    EXPECT_EQ(engine.CloseSharedFile(memory, true, hm), 0);
    EXPECT_FALSE(engine.FileExists("Memory/t.dat", true));
    EXPECT_EQ(GetFileContents(Dir.file("t.dat")), "disk");
    // The disk file stays open: the engine's destruction frees it.
    bool fileReadOnly = false, readOnly = false;
    // The exclusive open is refused because hd is still open, which shows that the disk file is
    // still listed after Stop, under any case. The variable idle only serves as the out parameter.
    EXPECT_EQ(engine.OpenSharedFile(Dir.file("T.DAT"), false, idle, fileReadOnly, readOnly, true,
                                    false, false),
              -11013);
}

TEST_F(DiskFiles, UniqueFileNamesRunOut)
{
    // Every counter taken: 65,536 memory files, created in name order.
    std::string first = Tables.GetUniqueFileName("Memory", ".dat", true);
    // No memory file exists yet, so the first name ends in counter 0, and cutting the 5 characters
    // of "0.dat" leaves the part shared by all the names.
    std::string stem = first.substr(0, first.size() - 5);  // "Memory/<prefix>"
    std::vector<std::string> names;
    for (int counter = 0; counter <= 0xFFFF; ++counter) names.push_back(stem + std::to_string(counter) + ".dat");
    // Counters are not padded, so name order is not number order: 10.dat comes before 2.dat.
    // Creating in name order lets entries go to the end of the sorted table instead of shifting
    // thousands of others each time.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        TBaseFile* file = nullptr;
        // The files are left open on purpose; the destructor of the tables frees them.
        ASSERT_GT(Tables.CreateSharedFile(name, true, file, false, false), 0) << name;
    }
    try {
        Tables.GetUniqueFileName("Memory", ".dat", true);
        FAIL() << "a name was found";
    } catch (const EREZEZOEngineError& e) {
        EXPECT_EQ(e.ErrorCode, REZEZO_OSEACCES);
        EXPECT_EQ(e.ErrorTableName, "Memory");
    }
}

TEST_F(DiskFiles, RenameFromAnotherFileSystem)
{
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm on this machine";
    ASSERT_EQ(stat(Dir.path().c_str(), &tmp), 0);
    // On one device a plain rename would do, and the move between file systems, which rename()
    // refuses with EXDEV, would not be tested.
    if (shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm and " << Dir.path() << " lie on one file system";
    // The process id keeps test runs at the same time from using each other's file in this shared
    // directory.
    std::string source = "/dev/shm/korvex-shared-" + std::to_string(getpid()) + ".dat";
    std::string bytes(200000, 'r');
    // One odd byte among equal ones, so that a copy with shifted or missing blocks does not
    // compare equal.
    bytes[12345] = '!';
    PutFileContents(source, bytes);
    ASSERT_EQ(Tables.RenameSharedFile(source, false, Name("moved.dat")), 0);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(GetFileContents(Dir.file("moved.dat")), bytes);
}

// ---------------------------------------------------------------------------
// Another process (a forked child calling only the OS layer) holds the file.

std::function<void(ChildProcess&)> HoldOpen(std::string Name, bool Exclusive)
{
    // Captures by value, since the child's body runs after HoldOpen has returned and its
    // parameters are gone.
    return [=](ChildProcess& A) {
        // The parent waits for this answer before it touches the file; otherwise its calls could
        // run before the child has the file open. '1' means that the open succeeded.
        A.Say(korvex::os::OSOpenFile(Name, false, Exclusive, false, false) > 0);
        A.Listen();
    };
}

TEST_F(DiskFiles, AnotherProcessHoldsTheFileExclusively)
{
    PutFileContents(Dir.file("t.dat"), "A's");
    ChildProcess a(HoldOpen(Dir.file("t.dat"), true));
    ASSERT_EQ(a.Hear(), '1');
    TBaseFile* file = nullptr;
    EXPECT_EQ(Open("t.dat", file, true), -11013);
    // The create has to be refused before it empties the file, which the check of the contents
    // confirms.
    EXPECT_EQ(Create("t.dat", file), -11013);
    EXPECT_EQ(GetFileContents(Dir.file("t.dat")), "A's");
    // Neither failed call may leave an entry behind, or the name would look open in this process.
    EXPECT_FALSE(Listed("t.dat"));
}

TEST_F(DiskFiles, AnotherProcessSharesTheFile)
{
    PutFileContents(Dir.file("t.dat"), "shared");
    ChildProcess a(HoldOpen(Dir.file("t.dat"), false));
    ASSERT_EQ(a.Hear(), '1');
    TBaseFile* file = nullptr;
    std::int32_t h = Open("t.dat", file);
    ASSERT_GT(h, 0);
    EXPECT_EQ(Read(file, h, 6), "shared");
    EXPECT_EQ(Close(file, h), 0);
    // This process has closed the file, so its own table would allow the delete; the refusal comes
    // from the child's share alone.
    EXPECT_EQ(Tables.DeleteSharedFile(Name("t.dat"), false), -11013);
    EXPECT_EQ(Tables.RenameSharedFile(Name("t.dat"), false, Name("u.dat")), -11013);
    EXPECT_EQ(GetFileContents(Dir.file("t.dat")), "shared");
    EXPECT_FALSE(fs::exists(Dir.file("u.dat")));
    // The end of the child releases its share, and the rename refused just before now succeeds.
    a.Kill();
    EXPECT_EQ(Tables.RenameSharedFile(Name("t.dat"), false, Name("u.dat")), 0);
    EXPECT_EQ(Tables.DeleteSharedFile(Name("u.dat"), false), 0);
    EXPECT_TRUE(Entries(Dir.path()).empty());
}

TEST_F(DiskFiles, ReplaceSwapsAClosedFileIntoPlace)
{
    PutFileContents(Dir.file("cfg.tmp"), "new");
    PutFileContents(Dir.file("Cfg.scf"), "old");
    TBaseFile* file = nullptr;
    std::int32_t h = Open("cfg.scf", file);
    ASSERT_GT(h, 0);
    // Refused because the target is open; the next attempt is refused because the source is.
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), false, Name("cfg.scf")), -11013);
    EXPECT_EQ(Close(file, h), 0);
    h = Open("cfg.tmp", file);
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), false, Name("cfg.scf")), -11013);
    EXPECT_EQ(Close(file, h), 0);
    {
        // The inner block ends the child before the replace that has to succeed.
        ChildProcess a(HoldOpen(Dir.file("cfg.scf"), false));
        ASSERT_EQ(a.Hear(), '1');
        EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), false, Name("cfg.scf")), -11013);
    }
    EXPECT_EQ(GetFileContents(Dir.file("Cfg.scf")), "old");
    // The target keeps its spelling on disk, Cfg.scf, whatever the caller typed, and cfg.tmp is
    // gone from the directory.
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), false, Name("CFG.SCF")), 0);
    EXPECT_EQ(Entries(Dir.path()), std::vector<std::string>{"Cfg.scf"});
    EXPECT_EQ(GetFileContents(Dir.file("Cfg.scf")), "new");
    // The source was used up by the replace, so a second one finds nothing to move.
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), false, Name("cfg.scf")), -11010);
}

TEST_F(DiskFiles, RecordLocksBetweenProcesses)
{
    PutFileContents(Dir.file("t.dat"), "");
    std::string name = Dir.file("t.dat");
    ChildProcess a([name](ChildProcess& A) {
        korvex::os::TOSHandle h = korvex::os::OSOpenFile(name, false, false, false, false);
        // The lock covers bytes 100 to 109. The file is empty: a range may be locked beyond its
        // end.
        A.Say(h > 0 && korvex::os::OSLockFile(h, 100, 10));
        A.Listen();
    });
    ASSERT_EQ(a.Hear(), '1');
    TBaseFile* file = nullptr;
    ASSERT_GT(Open("t.dat", file), 0);
    // Byte 105 lies within the child's range, while 110 to 114 starts right after its last byte
    // and is free.
    EXPECT_FALSE(file->LockRange(105, 1));
    EXPECT_TRUE(file->LockRange(110, 5));
    a.Kill();
    // The operating system drops a process's locks when it ends, so the full range can be had now.
    EXPECT_TRUE(file->LockRange(100, 10));
}

}  // namespace
}  // namespace rezezo
