// TEngineFile: one opener of one shared file. It holds the file's name, its
// open flags and its handle id in the shared file object, and raises every
// negative result of the file layer as an engine error whose table name is
// GetName().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/error_codes.h"
#include "platform/os/os_files.h"

namespace rezezo {

class TBaseFile;

// Progress of a copy: the name of the table-side file and a percentage.
using TFileProgress = std::function<void(std::string_view FileName, int Percent)>;

// Seek origins.
inline constexpr int SeekFromStart = 0;
inline constexpr int SeekFromCurrent = 1;
inline constexpr int SeekFromEnd = 2;

// While set, called after every write of any file by this thread: a
// commit's write-back counts its writes through it for the crash tests.
extern thread_local void (*FileWriteObserver)();

class TEngineFile {
public:
    TEngineFile() = default;
    // Closes the file when it is open.
    virtual ~TEngineFile();
    TEngineFile(const TEngineFile&) = delete;
    TEngineFile& operator=(const TEngineFile&) = delete;

    bool InMemory = false;
    TBaseFile* FileObject = nullptr;  // the shared file, nil while closed
    std::string FileName;             // full path, a short string
    std::int32_t Handle = 0;          // this opener's id in FileObject, 0 while closed
    bool Exclusive = false;
    bool ReadOnly = false;      // asked for, and after the open what was granted
    bool FileReadOnly = false;  // the file carries the read-only attribute
    bool Opened = false;
    bool Temporary = false;
    bool Hidden = false;

    // The name in error messages: FileName here; table files give their
    // table's name.
    virtual std::string GetName() const;
    // 11010 when the file does not exist; else the shared open.
    virtual void OpenFile();
    virtual void CloseFile();
    // This opener idle between statements, and active again; Resume is
    // false when the file must be closed and opened afresh (shared_files.h).
    void GoIdle();
    bool Resume();
    virtual void CreateFile();
    virtual void DeleteFile();
    virtual void RenameFile(const std::string& NewName);
    // Copies the whole file into a new file of the same kind (memory or
    // disk), as a compressed image when CompressionLevel > 0.
    virtual void CopyToFile(const std::string& DestName, std::uint8_t CompressionLevel,
                            const TFileProgress& OnProgress, std::uint16_t ProgressStep);
    // Replaces the contents from such an image file.
    virtual void CopyFromFile(const std::string& SourceName, const TFileProgress& OnProgress,
                              std::uint16_t ProgressStep);
    // Writes the first Size bytes of the file as an image at Target's
    // position; 9217 when the file is shorter.
    virtual void CopyToEngineFile(TEngineFile& Target, std::int64_t Size, std::uint8_t CompressionLevel,
                                  const TFileProgress& OnProgress, std::uint16_t ProgressStep);
    // Reads the image of Size bytes at Source's position back into this file.
    virtual void CopyFromEngineFile(TEngineFile& Source, std::int64_t Size,
                                    const TFileProgress& OnProgress, std::uint16_t ProgressStep);
    // Moves Source's position past the image of Size bytes stored there.
    virtual void SkipImageInFile(TEngineFile& Source, std::int64_t Size);
    // Bytes read at this opener's position. Fewer than Count raise 9217
    // unless AllowShort; so does a read with no file bound.
    virtual std::int32_t ReadBuffer(void* Buffer, std::int32_t Count, bool AllowShort);
    // Each piece read at its own offset, in one system call where the
    // kernel allows it, inside the caller's section; nothing is raised
    // here: CheckRead gives each piece ReadBuffer's verdict.
    void ReadPieces(korvex::os::TOSReadPiece* Pieces, std::size_t Count);
    // The bytes of a read that returned Read for Count asked; raises as
    // ReadBuffer does, with Error as the OS error of a failed read.
    std::int32_t CheckRead(std::int32_t Read, std::int32_t Count, bool AllowShort, int Error) const;
    // Raises 9218 when fewer than Count bytes are written or no file is
    // bound. Count 0 cuts (or extends) the file at the position.
    virtual void WriteBuffer(const void* Buffer, std::int32_t Count);
    virtual void FlushFile();

    // The new position; 0 when no file is bound.
    std::int64_t Seek(int Origin, std::int64_t Offset);
    // The size; the position stays where it was, also when taking the size
    // fails. 0 when no file is bound.
    std::int64_t GetSize();
    bool Exists() const;
    // The shared file's section: every seek and the read or write after it
    // run inside it, because the openers of a disk file share one position.
    void EnterSection();
    void LeaveSection();
    // Locks or unlocks a byte range without waiting; false when no file is
    // bound or the range is taken.
    bool LockBytes(bool Lock, std::int64_t Offset, std::int64_t Length);
    // Whether LockBytes would lock the range now; locks nothing.
    bool CanLockBytes(std::int64_t Offset, std::int64_t Length);
    // Unlocks, in one step, byte ranges locked one by one that lie end to
    // end over [Offset, Offset + Length); false, unlocking none, when they
    // do not cover it exactly.
    bool UnlockByteRun(std::int64_t Offset, std::int64_t Length);

    // The file's first Size bytes, just read or written whole by the
    // caller inside the file's section, kept on the shared file until a
    // write reaches them.
    void KeepHead(const void* Bytes, std::size_t Size);
    // The kept first Size bytes copied into Into; false, copying nothing,
    // when no head of that size is kept.
    bool CopyKeptHead(void* Into, std::size_t Size);

    // Raises Code with GetName() as the table name; never returns.
    [[noreturn]] void RaiseFileError(TErrorCode Code) const;

protected:
    // Raises -Result when the file layer returned a negative code.
    void CheckResult(std::int64_t Result) const;
};

// Holds a file's section for a scope: the section of the shared file bound
// when the scope began.
class TFileSectionGuard {
public:
    explicit TFileSectionGuard(TEngineFile& File);
    ~TFileSectionGuard();
    TFileSectionGuard(const TFileSectionGuard&) = delete;
    TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

private:
    TBaseFile* File;
};

}  // namespace rezezo
