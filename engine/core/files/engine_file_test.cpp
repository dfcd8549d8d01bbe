/*
 * Runs TEngineFile against disk files and checks what it returns, raises and leaves on disk. The
 * fixture gives each test its own directory and engine; FileWith writes the starting bytes with a
 * standard stream before the engine opens them, and ErrorOf turns a raised engine error into a
 * value to compare. Where the final bytes matter, the file is closed first and read back with
 * std::ifstream, so the result does not rest on the engine's own reads.
 */
#include "engine/core/files/engine_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace rezezo {
namespace {

class EngineFile : public ::testing::Test {
protected:
    // A disk file holding Text, opened through a new opener.
    std::unique_ptr<TEngineFile> FileWith(const std::string& Text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before OpenFile sees it. A t.dat left by an earlier call is truncated.
        std::ofstream(Dir.file("t.dat"), std::ios::binary) << Text;
        auto File = std::make_unique<TEngineFile>();
        File->FileName = Dir.file("t.dat");
        File->OpenFile();
        return File;
    }

    korvex::testing::TempDir Dir;
    // Declared after Dir and so destroyed before it: the engine goes while the directory object
    // still exists.
    korvex::testing::InstalledEngine Installed;
};

// When Action raises nothing, the test is marked failed and an error with code 0 comes back, so
// callers can go on comparing. Exceptions of other types pass through.
EREZEZOEngineError ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EREZEZOEngineError& E) {
        return E;
    }
    ADD_FAILURE() << "no engine error";
    return EREZEZOEngineError(0, TErrorRecord{});
}

TEST_F(EngineFile, OpeningAMissingFileRaisesNotFoundWithItsName) {
    TEngineFile File;
    File.FileName = Dir.file("missing.dat");
    const EREZEZOEngineError E = ErrorOf([&] { File.OpenFile(); });
    EXPECT_EQ(E.ErrorCode, REZEZO_OSENOENT);
    EXPECT_EQ(E.ErrorTableName, File.FileName);
    EXPECT_EQ(E.OSErrorCode, 2);
    EXPECT_FALSE(File.Opened);
    EXPECT_EQ(File.Handle, 0);
}

TEST_F(EngineFile, ShortReadsRaiseUnlessAllowed) {
    auto File = FileWith("0123456789");
    char Buffer[16] = {};
    EXPECT_EQ(File->ReadBuffer(Buffer, 4, false), 4);
    // The first read left the position at 4, so 6 of the 16 bytes asked for remain.
    EXPECT_EQ(File->ReadBuffer(Buffer, 16, true), 6);
    EXPECT_EQ(std::string(Buffer, 6), "456789");
    File->Seek(SeekFromStart, 8);
    // From 8 two bytes are left of the four asked for, and without the allowance that is an error.
    const EREZEZOEngineError E = ErrorOf([&] { File->ReadBuffer(Buffer, 4, false); });
    EXPECT_EQ(E.ErrorCode, REZEZO_READERR);
    EXPECT_EQ(E.ErrorTableName, File->FileName);
}

TEST_F(EngineFile, WritingNothingCutsAtThePositionAndGetSizeKeepsIt) {
    auto File = FileWith("0123456789");
    EXPECT_EQ(File->Seek(SeekFromStart, 3), 3);
    EXPECT_EQ(File->GetSize(), 10);
    // A seek by 0 reports the position, which GetSize must have left at 3.
    EXPECT_EQ(File->Seek(SeekFromCurrent, 0), 3);
    // A write of zero bytes cuts the file at the position: 10 bytes become 3.
    File->WriteBuffer(nullptr, 0);
    EXPECT_EQ(File->GetSize(), 3);
    File->Seek(SeekFromEnd, 0);
    File->WriteBuffer("ab", 2);
    File->CloseFile();
    std::ifstream In(Dir.file("t.dat"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "012ab");
}

TEST_F(EngineFile, NegativeResultsAreRaisedAndUnboundFilesAnswerNothing) {
    auto File = FileWith("x");
    EXPECT_EQ(ErrorOf([&] { File->DeleteFile(); }).ErrorCode, REZEZO_OSEACCES);  // open: in use
    auto Second = std::make_unique<TEngineFile>();
    Second->FileName = File->FileName;
    Second->Exclusive = true;
    EXPECT_EQ(ErrorOf([&] { Second->OpenFile(); }).ErrorCode, REZEZO_OSEACCES);
    EXPECT_TRUE(File->LockBytes(true, 100, 10));
    // Byte 105 lies inside the locked range 100 to 109, so even the opener holding it is refused a
    // second lock.
    EXPECT_FALSE(File->LockBytes(true, 105, 1));
    EXPECT_TRUE(File->LockBytes(false, 100, 10));

    File->CloseFile();
    File->RenameFile(Dir.file("u.dat"));
    EXPECT_EQ(File->FileName, Dir.file("u.dat"));
    EXPECT_TRUE(File->Exists());
    // On a closed file, seeking, sizing and locking answer 0 or false, while reading and writing
    // below raise, even with short reads allowed.
    EXPECT_EQ(File->Seek(SeekFromEnd, 0), 0);
    EXPECT_EQ(File->GetSize(), 0);
    EXPECT_FALSE(File->LockBytes(true, 0, 1));
    char Byte = 0;
    EXPECT_EQ(ErrorOf([&] { File->ReadBuffer(&Byte, 1, true); }).ErrorCode, REZEZO_READERR);
    EXPECT_EQ(ErrorOf([&] { File->WriteBuffer(&Byte, 1); }).ErrorCode, REZEZO_WRITEERR);
    File->DeleteFile();
    EXPECT_FALSE(File->Exists());
}

// A commit's journal copies a table header's old bytes from the kept head
// instead of reading them: the head must be the file's bytes, so a write or
// a cut that reaches it, by any opener of the process, makes it go.
TEST_F(EngineFile, AKeptHeadStaysOnlyUntilAWriteOfAnyOpenerReachesIt) {
    struct TCase {
        const char* Name;
        std::int64_t At;
        const char* Written;  // nullptr: a cut at At
        bool Kept;
    };
    // The head covers bytes 0 to 7, so a change at 8 leaves it alone, while "XY" at 7 touches
    // bytes 7 and 8 and drops it.
    const TCase Cases[] = {
        {"a write past the head", 8, "XY", true},
        {"a cut past the head", 8, nullptr, true},
        {"a write into its last byte", 7, "XY", false},
        {"a write at its first byte", 0, "X", false},
        {"a cut inside it", 5, nullptr, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto Keeper = FileWith("0123456789abcdef");
        char Head[8] = {};
        Keeper->ReadBuffer(Head, 8, false);
        Keeper->KeepHead(Head, 8);
        // The change comes through a second opener, so the keeper's head must react to writes it
        // did not make.
        TEngineFile Other;
        Other.FileName = Keeper->FileName;
        Other.OpenFile();
        Other.Seek(SeekFromStart, Case.At);
        Other.WriteBuffer(Case.Written, Case.Written != nullptr ? std::int32_t(std::strlen(Case.Written)) : 0);
        char Copy[8] = {};
        EXPECT_FALSE(Keeper->CopyKeptHead(Copy, 4)) << "a head of another size";
        ASSERT_EQ(Keeper->CopyKeptHead(Copy, 8), Case.Kept);
        // Both openers must close before the last check, because the head goes with the last
        // close.
        Other.CloseFile();
        Keeper->CloseFile();
        std::ifstream In(Dir.file("t.dat"), std::ios::binary);
        const std::string Now(std::istreambuf_iterator<char>(In), {});
        if (Case.Kept) EXPECT_EQ(std::string(Copy, 8), Now.substr(0, 8));
        // Closed by all, the file is anybody's to change.
        Keeper->OpenFile();
        EXPECT_FALSE(Keeper->CopyKeptHead(Copy, 8)) << "a head outlived the last close";
    }
}

}  // namespace
}  // namespace rezezo
