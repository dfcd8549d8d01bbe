// Files of the engine on POSIX: opening with share modes, reading and
// writing at a position kept per handle, byte-range locks, deleting and
// renaming, attributes and listings.
//
// Names are the engine's texts: Windows-1250, at most 255 bytes, with "\"
// or "/" between the parts. They are converted to UTF-8 here and nowhere
// else. The last part of a name is matched within its directory without
// regard to case: the exact entry when there is one, else the one entry that
// differs from it only in case; two such entries and no exact one make the
// name ambiguous (EACCES).
//
// Failures are reported only by results (a negative handle, -1, false) with
// errno set; nothing here throws. Sharing and lock conflicts, and a target
// name that is taken, set EWOULDBLOCK or EEXIST.
//
// The database directory must lie on a local file system: flock and
// open-file-description locks are not reliable over the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::os {

// An open file: a descriptor above 2. 0 means "no handle"; a failed open or
// create gives OSInvalidHandle.
using TOSHandle = int;
inline constexpr TOSHandle OSInvalidHandle = -1;

// Origins of OSSeekFile.
inline constexpr int OSSeekFromStart = 0;
inline constexpr int OSSeekFromCurrent = 1;
inline constexpr int OSSeekFromEnd = 2;

// Opens an existing regular file, read-write unless ReadOnly. Exclusive
// keeps every other open out (and fails while anyone has it open); a shared
// open only keeps exclusive ones out. A file without any write permission
// bit (the read-only attribute) cannot be opened for writing, not even by
// root. Temporary and Hidden have no effect on POSIX. ResolvedName, when
// given, receives the name as found on disk (Windows-1250, "/" delimiters).
TOSHandle OSOpenFile(std::string_view Name, bool ReadOnly, bool Exclusive, bool Temporary,
                     bool Hidden, std::string* ResolvedName = nullptr);
// Creates the file, or empties an existing one (an existing case variant of
// the name included), and holds it exclusively. A file open anywhere else is
// refused and left untouched; so is an existing read-only file.
TOSHandle OSCreateFile(std::string_view Name, bool Temporary, bool Hidden,
                       std::string* ResolvedName = nullptr);
// Creates a file that does not exist yet, under no case variant of its name
// either, and holds it exclusively; an existing file is refused (EEXIST)
// and left untouched.
TOSHandle OSCreateNewFile(std::string_view Name, std::string* ResolvedName = nullptr);
bool OSCloseFile(TOSHandle Handle);
// A shared open given back while its handle stays: exclusive opens, deletes
// and renames elsewhere go ahead as if it were closed. The re-take fails
// (errno set) when an exclusive opener holds the file or Name no longer
// leads to the file the handle has open.
bool OSGiveBackShare(TOSHandle Handle);
bool OSRetakeShare(TOSHandle Handle, std::string_view Name);

// Both refuse a file that any process, this one included, holds open.
// A read-only file is not deleted.
bool OSDeleteFile(std::string_view Name);
// Never replaces an existing file (EEXIST), also across file systems, where
// the file is copied; a failure leaves the source whole and no partial
// target. A target that differs from the source only in case renames it.
bool OSRenameFile(std::string_view OldName, std::string_view NewName);
// Swaps the complete file Source into Target's place in one step
// (OSReplaceFile, the one rename that replaces). Both names resolve like
// every name here, so an existing case variant of Target is the entry
// replaced, and both take the open-file probe: a file that any process,
// this one included, holds open is refused (EWOULDBLOCK). Source must lie
// in Target's directory.
bool OSReplaceNamedFile(std::string_view Source, std::string_view Target);

// Directories: the last part resolves without regard to case.
bool OSDirectoryExists(std::string_view Name);
// Creates every missing directory of Name, parents first; false (errno
// set) when any step fails, such as a regular file where a directory
// should be. An existing directory is a success.
bool OSForceDirectories(std::string_view Name);

// The position belongs to the handle, shared by everyone who uses it: a
// seek and the read or write after it belong under one lock of the caller.
// The new position, or -1 when it would be negative.
std::int64_t OSSeekFile(TOSHandle Handle, int Origin, std::int64_t Offset);
// Bytes read from the position (fewer at the end of the file), or -1.
std::int32_t OSReadFile(TOSHandle Handle, void* Buffer, std::int32_t Count);
// One read of OSReadFilePieces: Count bytes at Offset into Buffer. Result
// is what OSReadFile gives after a seek to Offset: the bytes read (fewer at
// the end of the file), or -1 with Error the errno.
struct TOSReadPiece {
    std::int64_t Offset = 0;
    void* Buffer = nullptr;
    std::int32_t Count = 0;
    std::int32_t Result = 0;
    int Error = 0;
};
// Reads every piece, in one system call where the kernel allows it; a
// piece that fails stops none of the others. The position is left past
// the last piece, as its own read would leave it. False (errno set),
// nothing read, for an unknown handle or a piece of a negative offset or
// count.
bool OSReadFilePieces(TOSHandle Handle, TOSReadPiece* Pieces, std::size_t Count);
// Count written at the position, or -1.
std::int32_t OSWriteFile(TOSHandle Handle, const void* Buffer, std::int32_t Count);
// Cuts or extends the file to the position.
bool OSTruncateFile(TOSHandle Handle);
bool OSFlushFile(TOSHandle Handle);
// Flushes of open handles asked for since the process started; tests see
// through it whether a commit reached the disk.
std::uint64_t OSFlushFileCalls();

// Locks [Offset, Offset + Length) without waiting. Fails (EWOULDBLOCK) when
// any byte of it is locked through any handle of any process, this handle
// included, and for a length below 1, a negative offset or a range past
// 0x7FFFFFFFFFFFFFFF. Through a handle opened read-only the lock is a read
// lock, which still keeps every writer's lock out.
bool OSLockFile(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);
// Whether OSLockFile of the range would succeed now, taking nothing: one
// call where a lock and its unlock take two. False (EWOULDBLOCK) when it
// would fail for a lock; false also for an unknown handle or a range
// OSLockFile refuses.
bool OSCanLockFile(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);
// Unlocks exactly a range locked before through this handle.
bool OSUnlockFile(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);
// Unlocks in one call every range locked before through this handle that
// together make up [Offset, Offset + Length) exactly; fails (ENOLCK),
// releasing nothing, when they do not.
bool OSUnlockFileRun(TOSHandle Handle, std::int64_t Offset, std::int64_t Length);
// Unlocks asked of the kernel since the process started; tests see through
// it that a run of neighbours went in one.
std::uint64_t OSUnlockFileCalls();

// -1 with errno ENOENT for a missing file; 1 for a file without any write
// permission bit or on a read-only mount; else 0.
int OSFileReadOnlyState(std::string_view Name);
// The last-write time in local time as a DOS date-time (date in the high
// word); -1 for a missing name, anything but a regular file, or a year
// outside 1980-2107.
std::int32_t OSFileAge(std::string_view Name);
bool OSFileExists(std::string_view Name);
// A regular file of exactly this name (no case variant looked for).
bool OSFileExistsAsNamed(std::string_view Name);
// Fills List with the names (no path) of the regular files that match Mask's
// last part, "*" and "?" compared without regard to case ("*.*" is every
// name), sorted. Dot-files and names without a Windows-1250 form are left
// out; so is each name's extension unless WithExtension.
void OSFindFiles(std::vector<std::string>& List, std::string_view Mask, bool WithExtension);
// "*" (any run) and "?" (any one byte) matching of a whole name; the caller
// folds the case of both alike first.
bool OSMatchWildcards(std::string_view Name, std::string_view Mask);

// Plain access for a file that no share mode guards and that only its own
// writer names exactly (the commit journal): no case variant is looked for,
// and an opener elsewhere never stops a read, a replace or a delete.
// The size of the regular file Name, -1 when there is none.
std::int64_t OSExactFileSize(std::string_view Name);
// OSExactFileSize of one name asked again and again (the journal's check at
// every table lock): the name is converted once, and its folder is kept
// open, so an ask costs one stat of the leaf alone, without walking the
// path. The folder is the one that was there when the probe was made: once
// renamed, the probe looks in it under its new name, and never in whatever
// took its old one; once removed, no file is found in it. Where the folder
// cannot be opened, each ask goes by the whole name. A bad name answers -1,
// as OSExactFileSize does.
class TExactFileSizeProbe {
public:
    explicit TExactFileSizeProbe(std::string_view Name);
    ~TExactFileSizeProbe();
    TExactFileSizeProbe(const TExactFileSizeProbe&) = delete;
    TExactFileSizeProbe& operator=(const TExactFileSizeProbe&) = delete;
    std::int64_t Size() const;
    const std::string& Name() const { return Given; }

private:
    std::string Given;     // as asked for, to tell whether it still fits
    std::string Path;      // UTF-8, empty for a bad name
    std::string Leaf;      // Path's last part, asked of Folder
    int Folder = -1;       // the folder's handle (O_PATH); -1: ask by Path
    int BadNameError = 0;  // errno of a bad name
};
// At most Max bytes from the start of the file; false (errno set) when it
// cannot be opened or read, ENOENT for a missing file.
bool OSReadFileHead(std::string_view Name, std::vector<std::uint8_t>& Bytes, std::size_t Max);
// A missing file counts as removed.
bool OSRemoveFile(std::string_view Name);
// Makes the directory's entries (a create, rename or delete in it) durable.
bool OSFlushDirectory(std::string_view Name);

// A file of that kind that its writer keeps open between uses: opened
// read-write, made when missing (Created then true); OSInvalidHandle with
// errno set on failure.
TOSHandle OSOpenKeptFile(std::string_view Name, bool& Created);
// Its size, and whether a name still leads to it (false once deleted).
bool OSKeptFileState(TOSHandle Handle, std::int64_t& Size, bool& Linked);
// Parts one after another from the start of the file, in as few calls as
// the system allows; false (errno set) when any step fails, and then the
// file may hold part of them.
bool OSWriteKeptFile(TOSHandle Handle, const std::vector<std::pair<const void*, std::size_t>>& Parts);
// Cut to nothing.
bool OSEmptyKeptFile(TOSHandle Handle);
// Its data and size made durable.
bool OSSyncKeptFile(TOSHandle Handle);
void OSCloseKeptFile(TOSHandle Handle);

}  // namespace korvex::os
