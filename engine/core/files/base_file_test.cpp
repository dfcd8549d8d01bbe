// The behaviour memory files and disk files share, run over both kinds, and
// what only memory files do.
#include "engine/core/files/base_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/files/shared_files_testsupport.h"

namespace rezezo {
namespace {

using korvex::testing::SharedFilesFixture;

// The bool parameter picks the kind, true for memory files and false for disk files. A body under
// TEST_P runs once for each kind, so it may assert only what both do.
class EitherFile : public SharedFilesFixture, public ::testing::WithParamInterface<bool> {
protected:
    EitherFile() : SharedFilesFixture(GetParam()) {}

    // A new file of Size bytes (byte i is i mod 251), open for writing.
    std::int32_t Filled(const std::string& Bare, TBaseFile*& File, std::int64_t Size)
    {
        std::int32_t h = Create(Bare, File);
        std::string bytes(std::size_t(Size), '\0');
        // Since 251 lies below 256, a byte's value tells its offset within a run of 251, and the
        // pattern never lines up with power-of-two pages. Byte 999 holds 999 - 3 * 251 = 246.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The
        // opener's position is left at Size.
        EXPECT_EQ(Write(File, h, bytes), Size);
        return h;
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, EitherFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             // GoogleTest builds the test name from this text, so it must be
                             // unique for each parameter value and made of letters, digits or
                             // underscores.
                             return Info.param ? "Memory" : "Disk";
                         });

// Walks through the sharing rules: -11013 refuses an open or create that clashes with a present
// opener, and a refusal leaves the earlier opener able to close normally.
TEST_P(EitherFile, ExclusiveOpensAndCreatesOfOpenFilesAreRefused)
{
    TBaseFile* file = nullptr;
    std::int32_t creator = Create("t.dat", file);
    ASSERT_EQ(creator, 1);
    TBaseFile* other = nullptr;
    EXPECT_EQ(Open("t.dat", other), -11013);  // a created file is held exclusively
    EXPECT_EQ(Create("t.dat", other), -11013);
    ASSERT_EQ(Close(file, creator), 0);

    // The last argument asks for exclusive access, which shuts out even a plain second open.
    std::int32_t a = Open("t.dat", file, false, true);
    ASSERT_GT(a, 0);
    EXPECT_EQ(Open("t.dat", other), -11013);
    ASSERT_EQ(Close(file, a), 0);

    std::int32_t b = Open("t.dat", file);
    ASSERT_GT(b, 0);
    // Exclusive access is refused as long as one shared opener remains, so the rule holds in both
    // directions.
    EXPECT_EQ(Open("t.dat", other, false, true), -11013);
    // Names match without regard to case, and a second open yields the same object. The id follows
    // b directly although an open was refused in between: a refusal uses up no id.
    std::int32_t c = Open("T.DAT", other);
    EXPECT_EQ(other, file);
    EXPECT_EQ(c, b + 1);  // ids count up and are never reused
    EXPECT_EQ(file->OpenCount, 2);
    EXPECT_EQ(Create("t.dat", other), -11013);
    EXPECT_EQ(Close(file, b), 0);
    EXPECT_EQ(Close(file, c), 0);
    EXPECT_EQ(Close(file, c), -11010);  // not open any more
}

TEST_P(EitherFile, ClosingTheLastOpenerOfATemporaryFileDeletesIt)
{
    TBaseFile* file = nullptr;
    // The third argument makes the file temporary, so the single close below is also the last one
    // and removes it.
    std::int32_t h = Create("tmp.dat", file, true);
    ASSERT_GT(h, 0);
    EXPECT_EQ(Write(file, h, "scratch"), 7);
    EXPECT_TRUE(Tables.FileExists(Name("tmp.dat"), InMemory));
    EXPECT_EQ(Close(file, h), 0);
    EXPECT_FALSE(Tables.FileExists(Name("tmp.dat"), InMemory));
    // For a memory file this shows that nothing was left on disk under that name either.
    EXPECT_FALSE(std::filesystem::exists(Dir.file("tmp.dat")));
}

TEST_P(EitherFile, ShortReadsAtTheEnd)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Filled("t.dat", file, 100);
    EXPECT_EQ(file->SeekFile(h, FileSeekFromEnd, -30), 70);
    // Asks for 100 bytes at offset 70 of 100, so only the remaining 30 come back. The first of
    // them holds 70, its own offset.
    std::string tail = Read(file, h, 100);
    ASSERT_EQ(tail.size(), 30u);
    EXPECT_EQ(tail[0], char(70));
    // A move by 0 from the current position reports it: the short read advanced by the 30 bytes
    // delivered, not by the 100 requested.
    EXPECT_EQ(file->SeekFile(h, FileSeekFromCurrent, 0), 100);
    // Seeking past the end is allowed and does not grow the file. The later seek from the end
    // still counts from 100 and gives 92.
    EXPECT_EQ(file->SeekFile(h, FileSeekFromStart, 150), 150);
    EXPECT_EQ(Read(file, h, 10), "");
    EXPECT_EQ(file->SeekFile(h, FileSeekFromEnd, -8), 92);
    EXPECT_EQ(file->GetSize(), 100);
}

TEST_P(EitherFile, WritingNothingCutsOrExtends)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Filled("t.dat", file, 5000);
    EXPECT_EQ(file->SeekFile(h, FileSeekFromStart, 1000), 1000);
    // A write of no bytes sets the end of the file at the opener's position, here cutting 5000
    // bytes to 1000.
    EXPECT_EQ(file->WriteData(h, nullptr, 0), 0);
    EXPECT_EQ(file->GetSize(), 1000);
    // Cut-off bytes come back as zeros when the file grows over them.
    file->SeekFile(h, FileSeekFromStart, 3000);
    // The write lands at offset 3000, so the file grows to 3001 bytes and offsets 1000 to 2999
    // become a gap.
    EXPECT_EQ(Write(file, h, "x"), 1);
    file->SeekFile(h, FileSeekFromStart, 999);
    // Reads offsets 999 to 3000: one surviving byte, 2000 zeros from the gap, then the 'x'. Old
    // pattern bytes showing up here would mean the cut had left them readable.
    std::string back = Read(file, h, 2002);
    ASSERT_EQ(back.size(), 2002u);
    EXPECT_EQ(back[0], char(999 % 251));
    EXPECT_EQ(back.substr(1, 2000), std::string(2000, '\0'));
    EXPECT_EQ(back[2001], 'x');
}

// Writes past the end, within a page and across pages, and a cut followed
// by a write past the new end: every byte never written, or cut off, reads
// as a zero, whatever the memory behind it held.
TEST_P(EitherFile, BytesNeverWrittenReadAsZeros)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("t.dat", file);
    // The expected content, changed in step with the file and compared as a whole at the end.
    std::string model;
    const auto WriteAt = [&](std::int64_t At, const std::string& Bytes) {
        file->SeekFile(h, FileSeekFromStart, At);
        ASSERT_EQ(Write(file, h, Bytes), std::int32_t(Bytes.size()));
        // The model must grow first, because std::string::replace throws when its start lies past
        // the end. Growing from 2 bytes for a write at 10 also puts the expected zeros at 2 to 9.
        if (model.size() < std::size_t(At) + Bytes.size()) model.resize(std::size_t(At) + Bytes.size(), '\0');
        model.replace(std::size_t(At), Bytes.size(), Bytes);
    };
    WriteAt(0, "ab");
    WriteAt(10, "cd");
    WriteAt(3000, std::string(100, 'e'));
    WriteAt(70000, "fg");  // the second page, with the rest of the first unwritten
    // Cutting to 5 drops "cd" at offsets 10 and 11. The next write, at 12, grows the file over
    // them, and they must now read as zeros.
    file->SeekFile(h, FileSeekFromStart, 5);
    ASSERT_EQ(file->WriteData(h, nullptr, 0), 0);
    model.resize(5);
    WriteAt(12, "hi");
    // Offset 65530 leaves 6 bytes in the first page of 65536, so "jklmno" goes there and "pq"
    // opens the second.
    WriteAt(65530, "jklmnopq");  // across the page boundary, over cut-off bytes
    file->SeekFile(h, FileSeekFromStart, 0);
    // Asking for 10 bytes more than the model holds also catches a file that ended up too long.
    EXPECT_EQ(Read(file, h, std::int32_t(model.size()) + 10), model);
}

TEST_P(EitherFile, OffsetsPastTwoGigabytes)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("big.dat", file);
    // Larger than 2,147,483,647, so an offset or size squeezed into a signed 32-bit integer
    // anywhere on the way would fail here.
    const std::int64_t far = 3'000'000'000;
    EXPECT_EQ(file->SeekFile(h, FileSeekFromStart, far), far);
    EXPECT_EQ(Write(file, h, "tail"), 4);
    EXPECT_EQ(file->GetSize(), far + 4);
    file->SeekFile(h, FileSeekFromStart, far - 2);
    // The length 6 is spelled out because the text begins with zero bytes, where a plain C string
    // would end. Two gap bytes and four written ones are all that remain of the ten requested.
    EXPECT_EQ(Read(file, h, 10), std::string("\0\0tail", 6));
    file->SeekFile(h, FileSeekFromStart, 0);
    EXPECT_EQ(Read(file, h, 4), std::string(4, '\0'));
}

// Arguments are a start and a length: (100, 10) covers 100 to 109. A range touching 109 clashes,
// while one starting at 110 is merely adjacent and is granted.
TEST_P(EitherFile, RangeLocks)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("t.dat", file);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(file->LockRange(100, 10));
    EXPECT_FALSE(file->LockRange(109, 1));
    EXPECT_TRUE(file->LockRange(110, 5));
    // Nothing was locked starting at 105, so this fails and the lock at 100 stays whole until it
    // is released by its own start and length.
    EXPECT_FALSE(file->UnlockRange(105, 5));
    EXPECT_TRUE(file->UnlockRange(100, 10));
    EXPECT_TRUE(file->LockRange(109, 1));
    // Start plus length is exactly the largest signed 64-bit value, which is still accepted. The
    // next request would pass that value and also overlaps this lock.
    EXPECT_TRUE(file->LockRange(0x7FFFFFFFFFFFFFFE, 1));
    EXPECT_FALSE(file->LockRange(0x7FFFFFFFFFFFFFFE, 2));
}

// Two sessions of one process share the file object: the record byte one
// holds, the other cannot take.
TEST_P(EitherFile, TwoOpenersOfOneProcessExcludeEachOther)
{
    TBaseFile* file = nullptr;
    const std::int32_t filler = Filled("t.dat", file, 10);
    ASSERT_EQ(Close(file, filler), 0);
    TBaseFile* first = nullptr;
    TBaseFile* second = nullptr;
    std::int32_t a = Open("t.dat", first);
    std::int32_t b = Open("t.dat", second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Both opens give one object, so a refusal below comes from the object's own record of locks
    // and not from a second handle on the file.
    ASSERT_EQ(first, second);
    // Far past the 10 bytes of the file: a lock need not cover bytes that exist.
    const std::int64_t record = 0x7FFFFFFFFFFFFFFF - 7;
    EXPECT_TRUE(first->LockRange(record, 1));
    EXPECT_FALSE(second->LockRange(record, 1));
    // The neighbouring byte is free, so each opener can hold a record byte of its own at the same
    // time.
    EXPECT_TRUE(second->LockRange(record - 1, 1));
    EXPECT_TRUE(first->UnlockRange(record, 1));
    EXPECT_TRUE(second->LockRange(record, 1));
}

TEST_P(EitherFile, RenameAndDeleteOfOpenFilesAreRefused)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("a.dat", file);
    TBaseFile* other = nullptr;
    std::int32_t g = Create("b.dat", other);
    ASSERT_EQ(Close(other, g), 0);
    // Here the target is the open file, found despite its different case; in the next call it is
    // the source. Either one being open refuses the rename with -11013, while a missing source
    // gives -11010.
    EXPECT_EQ(Tables.RenameSharedFile(Name("b.dat"), InMemory, Name("A.DAT")), -11013);
    EXPECT_EQ(Tables.RenameSharedFile(Name("a.dat"), InMemory, Name("c.dat")), -11013);
    EXPECT_EQ(Tables.DeleteSharedFile(Name("a.dat"), InMemory), -11013);
    EXPECT_EQ(Tables.RenameSharedFile(Name("missing.dat"), InMemory, Name("d.dat")), -11010);
    EXPECT_EQ(Tables.DeleteSharedFile(Name("missing.dat"), InMemory), -11010);
    ASSERT_EQ(Close(file, h), 0);

    // Both files are closed now, yet the rename is still refused because b.dat exists: renaming
    // never overwrites a target.
    EXPECT_EQ(Tables.RenameSharedFile(Name("a.dat"), InMemory, Name("b.dat")), -11013);
    EXPECT_EQ(Tables.RenameSharedFile(Name("a.dat"), InMemory, Name("c.dat")), 0);
    EXPECT_FALSE(Tables.FileExists(Name("a.dat"), InMemory));
    EXPECT_TRUE(Tables.FileExists(Name("C.dat"), InMemory));
    EXPECT_EQ(Tables.DeleteSharedFile(Name("c.dat"), InMemory), 0);
    EXPECT_FALSE(Tables.FileExists(Name("c.dat"), InMemory));
}

TEST_P(EitherFile, UniqueNamesDifferOnlyInTheCounter)
{
    std::string directory = InMemory ? "Memory" : Dir.path().string();
    std::string first = Tables.GetUniqueFileName(directory, ".dat", InMemory);
    TBaseFile* file = nullptr;
    // The first name is put to use before the second is requested, so the two names belong to two
    // existing files.
    ASSERT_GT(Tables.CreateSharedFile(first, InMemory, file, false, false), 0);
    // The directory now ends in a slash. Equal lengths and equal beginnings below show that no
    // second slash is added.
    std::string second = Tables.GetUniqueFileName(directory + "/", ".dat", InMemory);
    ASSERT_GT(Tables.CreateSharedFile(second, InMemory, file, false, false), 0);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(first.substr(0, first.size() - 5), second.substr(0, second.size() - 5));
    // The last five characters are the counter's final digit and ".dat", which is why 5 is cut off
    // when the beginnings are compared.
    EXPECT_EQ(first.substr(first.size() - 5), "0.dat");
    EXPECT_EQ(second.substr(second.size() - 5), "1.dat");
    EXPECT_EQ(first.substr(0, directory.size() + 1), directory + "/");
}

TEST_P(EitherFile, GetFileNames)
{
    // x.idx is there to be left out, and the lower-case extensions must match the upper-case
    // pattern.
    for (const char* bare : {"Artikli.dat", "stranke.dat", "x.idx"}) {
        TBaseFile* file = nullptr;
        ASSERT_GT(Create(bare, file), 0);
    }
    std::vector<std::string> list;
    std::string pattern = InMemory ? "Memory\\*.DAT" : Dir.path().string() + "\\*.DAT";
    Tables.GetFileNames(InMemory, pattern, list, false);
    EXPECT_EQ(list, (std::vector<std::string>{"Artikli", "stranke"}));
    // The last argument keeps the extension. The list still holds the earlier result, so the exact
    // comparison also shows that the call replaces its content.
    Tables.GetFileNames(InMemory, pattern, list, true);
    EXPECT_EQ(list, (std::vector<std::string>{"Artikli.dat", "stranke.dat"}));
}

// ---------------------------------------------------------------------------
// Memory files only

class MemoryFile : public SharedFilesFixture {
protected:
    MemoryFile() : SharedFilesFixture(true) {}
};

TEST_F(MemoryFile, BytesStayAfterTheLastCloseUntilCreatedAgain)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("t.dat", file);
    EXPECT_EQ(Write(file, h, "kept"), 4);
    ASSERT_EQ(Close(file, h), 0);
    EXPECT_TRUE(Listed("t.dat"));

    TBaseFile* again = nullptr;
    std::int32_t g = Open("t.dat", again);
    // The object outlives its last close with its bytes, and the ids go on from 1 to 2 and 3
    // across closes.
    EXPECT_EQ(again, file);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(Read(again, g, 10), "kept");
    ASSERT_EQ(Close(again, g), 0);

    // Creating over a closed file is allowed and reuses the object, but empties it and gives up
    // its pages.
    std::int32_t c = Create("T.DAT", again);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(again, file);
    EXPECT_EQ(again->GetSize(), 0);
    EXPECT_EQ(static_cast<TMemoryFile*>(again)->Capacity(), 0);
}

TEST_F(MemoryFile, ReplaceTakesTheTargetsNameAndDropsTheOldTarget)
{
    TBaseFile* target = nullptr;
    TBaseFile* source = nullptr;
    std::int32_t t = Create("cfg.scf", target);
    EXPECT_EQ(Write(target, t, "old"), 3);
    std::int32_t s = Create("cfg.tmp", source);
    EXPECT_EQ(Write(source, s, "new"), 3);
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), true, Name("CFG.SCF")), -11013);  // both open
    ASSERT_EQ(Close(target, t), 0);
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), true, Name("CFG.SCF")), -11013);  // the source open
    ASSERT_EQ(Close(source, s), 0);
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), true, Name("CFG.SCF")), 0);
    EXPECT_FALSE(Listed("cfg.tmp"));
    TBaseFile* file = nullptr;
    std::int32_t h = Open("cfg.scf", file);
    // The source object itself now answers to the target's name, so the bytes were not copied into
    // the old target.
    EXPECT_EQ(file, source);
    EXPECT_EQ(Read(file, h, 10), "new");
    ASSERT_EQ(Close(file, h), 0);
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.tmp"), true, Name("cfg.scf")), -11010);
    // Replacing a file by itself is refused as a clash, even though it exists and is closed.
    EXPECT_EQ(Tables.ReplaceSharedFile(Name("cfg.scf"), true, Name("cfg.scf")), -11013);
}

TEST_F(MemoryFile, EachOpenerHasItsOwnPosition)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("t.dat", file);
    EXPECT_EQ(Write(file, h, "0123456789abcdefghij"), 20);
    ASSERT_EQ(Close(file, h), 0);
    std::int32_t a = Open("t.dat", file);
    std::int32_t b = Open("t.dat", file);
    EXPECT_EQ(Read(file, a, 10), "0123456789");
    EXPECT_EQ(Read(file, b, 3), "012");
    // Opener a continues at 10, unmoved by b's read of three bytes at the start.
    EXPECT_EQ(Read(file, a, 3), "abc");
    EXPECT_EQ(file->SeekFile(99, FileSeekFromStart, 5), 0);  // unknown handle id
    EXPECT_EQ(Read(file, 99, 3), "");
    // An unknown id writes 0 bytes; it does not give the -1 of a failed write.
    EXPECT_EQ(Write(file, 99, "x"), 0);
}

TEST_F(MemoryFile, CapacityGrowsInWholePages)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("t.dat", file);
    auto* memory = static_cast<TMemoryFile*>(file);
    EXPECT_EQ(Write(file, h, std::string(5000, 'a')), 5000);
    EXPECT_EQ(memory->Capacity(), 65536);
    file->SeekFile(h, FileSeekFromStart, 1000);
    EXPECT_EQ(file->WriteData(h, nullptr, 0), 0);
    EXPECT_EQ(file->GetSize(), 1000);
    // Cutting the file shortens its size only; the page stays allocated.
    EXPECT_EQ(memory->Capacity(), 65536);
    file->SeekFile(h, FileSeekFromStart, 65535);
    // The two bytes fall at 65535 and 65536, the second in a new page, so the capacity doubles to
    // 2 * 65536.
    EXPECT_EQ(Write(file, h, "ab"), 2);  // up to byte 65,536
    EXPECT_EQ(memory->Capacity(), 131072);
    file->SeekFile(h, FileSeekFromStart, 65535);
    EXPECT_EQ(Read(file, h, 2), "ab");
}

TEST_F(MemoryFile, WritesOutsideTheFileFailAndChangeNothing)
{
    TBaseFile* file = nullptr;
    std::int32_t h = Create("t.dat", file);
    EXPECT_EQ(Write(file, h, "abc"), 3);
    // The seek itself accepts a negative offset and returns it. The read and write that follow are
    // what turn it down, with no bytes and with -1.
    EXPECT_EQ(file->SeekFile(h, FileSeekFromStart, -5), -5);
    EXPECT_EQ(Read(file, h, 3), "");
    EXPECT_EQ(Write(file, h, "x"), -1);
    file->SeekFile(h, FileSeekFromStart, TMemoryFile::MaxSize);
    EXPECT_EQ(Write(file, h, "x"), -1);
    EXPECT_EQ(file->GetSize(), 3);
    // Still the one page that "abc" needed: a refused write allocates nothing.
    EXPECT_EQ(static_cast<TMemoryFile*>(file)->Capacity(), 65536);
}

TEST_F(MemoryFile, UnlockMatchesTheStartAlone)
{
    TBaseFile* file = nullptr;
    ASSERT_GT(Create("t.dat", file), 0);
    EXPECT_TRUE(file->LockRange(100, 10));
    // The length 1 differs from the locked 10, yet the whole range is released, as the lock at 105
    // then proves.
    EXPECT_TRUE(file->UnlockRange(100, 1));
    EXPECT_TRUE(file->LockRange(105, 1));
}

TEST_F(MemoryFile, ReadOnlyOpenerCannotWrite)
{
    TBaseFile* file = nullptr;
    const std::int32_t creator = Create("t.dat", file);
    ASSERT_EQ(Close(file, creator), 0);
    bool granted = false;
    std::int32_t reader = Open("t.dat", file, true, false, &granted);
    std::int32_t writer = Open("t.dat", file, false);
    EXPECT_TRUE(granted);
    // Cleared first, since a library call that succeeds need not reset errno and an old value
    // could pass for the expected one.
    errno = 0;
    EXPECT_EQ(Write(file, reader, "x"), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(Write(file, writer, "y"), 1);
    // The reader still stands at 0 after its refused write and sees at once what the other opener
    // wrote.
    EXPECT_EQ(Read(file, reader, 1), "y");
}

// A memory file given a bound: its bytes move to a disk file of its name
// when a write would pass it, and every opener goes on where it stood.
class SpillingFile : public MemoryFile {
protected:
    // A full disk path serves as the memory file's name, since that name is also where the bytes
    // go when they leave memory.
    std::string DiskName() const { return Dir.file("r.dat"); }
    bool OnDisk() const { return std::filesystem::exists(DiskName()); }
    std::int32_t CreateBounded(TBaseFile*& File, std::int64_t Bound, bool Temporary = false)
    {
        const std::int32_t h = Tables.CreateSharedFile(DiskName(), true, File, Temporary, false);
        // The bound is set only after a successful create, when File is known to point to the new
        // object.
        if (h > 0) static_cast<TMemoryFile*>(File)->SpillBound = Bound;
        return h;
    }
    std::int32_t OpenTemporary(TBaseFile*& File)
    {
        bool fileReadOnly = false, readOnly = false;
        return Tables.OpenSharedFile(DiskName(), true, File, fileReadOnly, readOnly, false, true, false);
    }
};

TEST_F(SpillingFile, PastTheBoundTheBytesMoveToDiskAndOpenersGoOnWhereTheyStood)
{
    TBaseFile* file = nullptr;
    // Created without the temporary flag, so the close that follows keeps the file and its bound
    // for the two openers below.
    const std::int32_t creator = CreateBounded(file, 100);
    ASSERT_EQ(Close(file, creator), 0);
    const std::int32_t a = OpenTemporary(file);
    const std::int32_t b = OpenTemporary(file);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    auto* memory = static_cast<TMemoryFile*>(file);
    // Starts with an entry so that an empty result shows the call cleared the list and did not
    // simply leave it alone.
    std::vector<std::string> listed{"?"};
    Tables.GetFileNames(true, "*", listed, true);
    EXPECT_EQ(listed, std::vector<std::string>());  // it stands in for a disk file
    EXPECT_EQ(Write(file, a, std::string(60, 'a')), 60);
    EXPECT_EQ(Read(file, b, 10), std::string(10, 'a'));
    EXPECT_FALSE(memory->Spilled());
    EXPECT_FALSE(OnDisk());

    EXPECT_EQ(Write(file, a, std::string(60, 'b')), 60);  // bytes 60..119 pass the bound
    EXPECT_TRUE(memory->Spilled());
    EXPECT_EQ(memory->Capacity(), 0);
    ASSERT_TRUE(OnDisk());
    EXPECT_EQ(std::filesystem::file_size(DiskName()), 120u);
    // Opener b stood at 10 before the move, so 55 bytes reach offset 64: 50 of 'a' up to 59, then
    // 5 of 'b'.
    EXPECT_EQ(Read(file, b, 55), std::string(50, 'a') + std::string(5, 'b'));
    EXPECT_EQ(Read(file, a, 10), "");  // at the end
    EXPECT_EQ(file->GetSize(), 120);

    file->SeekFile(a, FileSeekFromStart, 200);
    EXPECT_EQ(Write(file, a, "z"), 1);
    file->SeekFile(b, FileSeekFromStart, 118);
    // Offsets 118 to 200 are 83 bytes: the last two of 'b', 80 zeros from the gap at 120 to 199,
    // and the 'z'.
    EXPECT_EQ(Read(file, b, 100), "bb" + std::string(80, '\0') + "z");
    file->SeekFile(a, FileSeekFromStart, 50);
    EXPECT_EQ(file->WriteData(a, nullptr, 0), 0);
    EXPECT_EQ(file->GetSize(), 50);
    EXPECT_EQ(std::filesystem::file_size(DiskName()), 50u);

    // The last close of a temporary file deletes it, on disk too.
    ASSERT_EQ(Close(file, a), 0);
    ASSERT_EQ(Close(file, b), 0);
    EXPECT_FALSE(OnDisk());
    EXPECT_FALSE(Tables.FileExists(DiskName(), true));
}

TEST_F(SpillingFile, UnwrittenPagesStayZerosAndAnEmptiedOrFreedFileLeavesTheDisk)
{
    TBaseFile* file = nullptr;
    const std::int32_t h = CreateBounded(file, 3 * TMemoryFile::PageSize);
    EXPECT_EQ(Write(file, h, "x"), 1);
    file->SeekFile(h, FileSeekFromStart, 2 * TMemoryFile::PageSize + 5);  // page 1 never written
    EXPECT_EQ(Write(file, h, "y"), 1);
    file->SeekFile(h, FileSeekFromStart, 3 * TMemoryFile::PageSize - 1);
    // The second 'z' lands at offset 3 * PageSize, one byte past the bound, and that is enough to
    // start the move.
    EXPECT_EQ(Write(file, h, "zz"), 2);
    ASSERT_TRUE(OnDisk());
    file->SeekFile(h, FileSeekFromStart, 0);
    std::string all = Read(file, h, std::int32_t(4 * TMemoryFile::PageSize));
    ASSERT_EQ(all.size(), std::size_t(3 * TMemoryFile::PageSize + 1));
    EXPECT_EQ(all[0], 'x');
    EXPECT_EQ(all[std::size_t(2 * TMemoryFile::PageSize + 5)], 'y');
    EXPECT_EQ(all.substr(all.size() - 2), "zz");
    // Only x, y and the two z were ever written, so every other byte, the whole unwritten page
    // included, must be zero.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\0'), std::ptrdiff_t(all.size() - 4));

    // Created again, the file is empty and in memory.
    ASSERT_EQ(Close(file, h), 0);
    // CreateBounded is bypassed on purpose: the bound is not set again, so a later move to disk
    // can only come from the old value.
    const std::int32_t again = Tables.CreateSharedFile(DiskName(), true, file, false, false);
    EXPECT_FALSE(OnDisk());
    EXPECT_EQ(file->GetSize(), 0);
    EXPECT_EQ(Write(file, again, std::string(3 * TMemoryFile::PageSize + 1, 'q')), 3 * TMemoryFile::PageSize + 1);
    EXPECT_TRUE(OnDisk());  // the bound stays with the object
    ASSERT_EQ(Close(file, again), 0);
    EXPECT_TRUE(OnDisk());  // unopened, the bytes stay
    ASSERT_EQ(Tables.DeleteSharedFile(DiskName(), true), 0);
    EXPECT_FALSE(OnDisk());

    // Tables freed with the file still listed take its disk file along.
    {
        // Separate tables in a scope of their own, so their destructor runs before the final
        // check. The close inside is of a file that is not temporary and leaves it on disk.
        TSharedFileTables Own{Installed.engine()};
        const std::int32_t k = Own.CreateSharedFile(DiskName(), true, file, false, false);
        static_cast<TMemoryFile*>(file)->SpillBound = 10;
        EXPECT_EQ(Write(file, k, std::string(20, 'k')), 20);
        EXPECT_TRUE(OnDisk());
        EXPECT_EQ(Own.CloseSharedFile(file, true, k), 0);
    }
    EXPECT_FALSE(OnDisk());
}

TEST_F(SpillingFile, AMoveThatFailsChangesNothing)
{
    TBaseFile* file = nullptr;
    const std::string Name = Dir.file("missing/r.dat");  // no such folder
    // Succeeds although the folder is missing, because the disk is not touched until the bytes
    // have to move.
    const std::int32_t h = Tables.CreateSharedFile(Name, true, file, false, false);
    ASSERT_GT(h, 0);
    static_cast<TMemoryFile*>(file)->SpillBound = 10;
    EXPECT_EQ(Write(file, h, "abcdefgh"), 8);
    errno = 0;
    // 8 + 6 = 14 passes the bound of 10, and the disk file cannot be created. The write fails as a
    // whole: not even the 2 bytes that would still fit are kept.
    EXPECT_EQ(Write(file, h, "ijklmn"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(static_cast<TMemoryFile*>(file)->Spilled());
    EXPECT_EQ(file->GetSize(), 8);
    file->SeekFile(h, FileSeekFromStart, 0);
    EXPECT_EQ(Read(file, h, 20), "abcdefgh");
    file->SeekFile(h, FileSeekFromStart, 2);
    EXPECT_EQ(Write(file, h, "XY"), 2);  // within the bound, still in memory
    file->SeekFile(h, FileSeekFromStart, 0);
    EXPECT_EQ(Read(file, h, 20), "abXYefgh");
}

}  // namespace
}  // namespace rezezo
