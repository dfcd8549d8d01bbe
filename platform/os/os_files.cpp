#include "platform/os/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/os/codepage1250.h"
#include "platform/os/lock_range_list.h"
#include "platform/os/read_ring.h"
#include "platform/os/replace_file.h"

namespace korvex::os {

namespace {

constexpr std::size_t kNameMax = 255;

// ---------------------------------------------------------------------------
// Names

// A name on its way to the OS: the engine's form with "/" delimiters, and
// the UTF-8 path of the entry it stands for.
struct TOSName {
    std::string Engine;  // Windows-1250
    std::string Path;    // UTF-8
};

std::size_t LeafStart(std::string_view Name)
{
    std::size_t slash = Name.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string DirectoryOf(std::string_view Path)
{
    std::size_t leaf = LeafStart(Path);
    if (leaf == 0) return ".";
    if (leaf == 1) return "/";
    return std::string(Path.substr(0, leaf - 1));
}

bool SameFile(const struct stat& A, const struct stat& B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// The name as given, checked and converted, without looking at the disk.
bool ConvertName(std::string_view Name, TOSName& Out)
{
    if (Name.size() > kNameMax) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (Name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (Name.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    Out.Engine.assign(Name);
    std::replace(Out.Engine.begin(), Out.Engine.end(), '\\', '/');
    Out.Path = Cp1250ToUtf8(Out.Engine);
    return true;
}

// Per byte, the bytes of the same upper case (the byte itself among them).
const std::array<std::string, 256>& CaseClasses()
{
    static const std::array<std::string, 256> classes = [] {
        std::array<std::string, 256> out;
        for (int c = 0; c < 256; ++c)
            for (int d = 0; d < 256; ++d)
                if (Cp1250UpperChar(char(d)) == Cp1250UpperChar(char(c))) out[std::size_t(c)].push_back(char(d));
        return out;
    }();
    return classes;
}

// A leaf with at most this many case variants is looked for by asking for
// each variant by name: a listing reads the whole folder (the temporary
// folder may hold thousands of entries) to answer for one name.
constexpr std::size_t kMaxCaseProbes = 16;

std::size_t CaseVariantCount(std::string_view Leaf)
{
    std::size_t count = 1;
    for (char c : Leaf) {
        count *= CaseClasses()[std::uint8_t(c)].size();
        if (count > kMaxCaseProbes) break;
    }
    return count;
}

// The existing case variants of Leaf (other than Leaf) in Directory (its
// UTF-8 path with the final "/", or empty for the current folder): the
// last one found in Found, their number returned.
int ProbeCaseVariants(const std::string& Directory, std::string_view Leaf, std::optional<std::string>& Found)
{
    const auto& classes = CaseClasses();
    std::string variant(Leaf);
    std::vector<std::size_t> choice(Leaf.size(), 0);
    for (std::size_t i = 0; i < Leaf.size(); ++i) variant[i] = classes[std::uint8_t(Leaf[i])][0];
    int variants = 0;
    for (;;) {
        if (variant != Leaf) {
            struct stat st;
            if (lstat((Directory + Cp1250ToUtf8(variant)).c_str(), &st) == 0) {
                ++variants;
                Found = variant;
            }
        }
        std::size_t i = 0;
        for (; i < Leaf.size(); ++i) {
            const std::string& group = classes[std::uint8_t(Leaf[i])];
            if (++choice[i] < group.size()) {
                variant[i] = group[choice[i]];
                break;
            }
            choice[i] = 0;
            variant[i] = group[0];
        }
        if (i == Leaf.size()) return variants;
    }
}

// The same from a listing of Directory: none when the exact name appears
// meanwhile, or when the folder cannot be listed (the open that follows
// reports it).
int ListCaseVariants(const std::string& Directory, std::string_view Leaf, std::optional<std::string>& Found)
{
    std::string wanted = Cp1250Upper(Leaf);
    DIR* dir = opendir(Directory.c_str());
    if (dir == nullptr) return 0;
    int variants = 0;
    while (dirent* entry = readdir(dir)) {
        std::optional<std::string> entryName = Utf8ToCp1250(entry->d_name);
        if (!entryName || entryName->size() != wanted.size()) continue;
        if (*entryName == Leaf) {
            variants = 0;
            Found.reset();
            break;
        }
        if (Cp1250Upper(*entryName) == wanted) {
            ++variants;
            Found = std::move(entryName);
        }
    }
    closedir(dir);
    return variants;
}

// The name resolved on disk: the exact entry when it exists, else its one
// case variant. A name with no entry stays as given. False (errno set) for
// a bad name or two case variants without an exact one.
bool ResolveName(std::string_view Name, TOSName& Out)
{
    if (!ConvertName(Name, Out)) return false;
    struct stat st;
    if (lstat(Out.Path.c_str(), &st) == 0 || errno != ENOENT) return true;
    std::size_t leafAt = LeafStart(Out.Engine);
    std::string_view leaf = std::string_view(Out.Engine).substr(leafAt);
    if (leaf.empty() || leaf == "." || leaf == "..") return true;

    std::optional<std::string> found;
    int variants = CaseVariantCount(leaf) <= kMaxCaseProbes
                       ? ProbeCaseVariants(Cp1250ToUtf8(std::string_view(Out.Engine).substr(0, leafAt)), leaf, found)
                       : ListCaseVariants(DirectoryOf(Out.Path), leaf, found);
    if (variants > 1) {
        errno = EACCES;
        return false;
    }
    if (found) {
        Out.Engine.replace(leafAt, std::string::npos, *found);
        Out.Path = Cp1250ToUtf8(Out.Engine);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Descriptors

void CloseKeepingErrno(int Fd)
{
    int saved = errno;
    close(Fd);
    errno = saved;
}

// Moves a descriptor off 0, 1 and 2: 0 means "no handle" to the engine, and
// a table file must never sit where a stray print would land.
int MoveAboveStandard(int Fd)
{
    if (Fd > 2) return Fd;
    int moved = fcntl(Fd, F_DUPFD_CLOEXEC, 3);
    CloseKeepingErrno(Fd);
    return moved;
}

int FlockNoWait(int Fd, int Operation)
{
    int rc;
    do {
        rc = flock(Fd, Operation | LOCK_NB);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1 && errno == EAGAIN) errno = EWOULDBLOCK;
    return rc;
}

// After the flock, the name must still lead to the file that was opened: a
// process that deleted or renamed it meanwhile held it exclusively then.
bool StillNamed(int Fd, const std::string& Path, struct stat* Opened)
{
    struct stat byName;
    if (fstat(Fd, Opened) == -1) return false;
    if (stat(Path.c_str(), &byName) == -1 || !SameFile(*Opened, byName)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

bool HasWriteBit(const struct stat& St) { return (St.st_mode & 0222) != 0; }

// Opens Path with Flags (non-blocking, so that a FIFO cannot stall us) and
// refuses anything but a regular file. -1 with errno set on failure.
int OpenRegular(const std::string& Path, int Flags, mode_t Mode = 0)
{
    int fd = open(Path.c_str(), Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, Mode);
    if (fd == -1) {
        if (errno == EISDIR) errno = EACCES;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == -1) {
        CloseKeepingErrno(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A fresh descriptor on Path holding flock(LOCK_EX): the proof that no
// descriptor anywhere has the file open. Closed when it goes out of scope.
class TExclusiveProbe {
public:
    ~TExclusiveProbe()
    {
        if (Fd != -1) CloseKeepingErrno(Fd);
    }
    bool Take(const std::string& Path)
    {
        Fd = OpenRegular(Path, O_RDONLY);
        if (Fd == -1) return false;
        return FlockNoWait(Fd, LOCK_EX) == 0 && StillNamed(Fd, Path, &Stat);
    }
    int Fd = -1;
    struct stat Stat {};
};

// ---------------------------------------------------------------------------
// Handles

// What the layer keeps per OS handle: the position every user of the handle
// shares, and the ranges locked through it, which the kernel does not refuse
// to the same open file description.
struct THandleState {
    explicit THandleState(bool ReadOnly) : ReadOnly(ReadOnly) {}
    const bool ReadOnly;  // the descriptor was opened O_RDONLY
    std::mutex PositionMutex;
    std::int64_t Position = 0;  // guarded by PositionMutex
    std::mutex LockMutex;
    TLockRangeList Ranges;  // guarded by LockMutex
    // The file the handle has open, as the open found it under its name.
    bool Identified = false;
    dev_t Device = 0;
    ino_t Inode = 0;
};

std::mutex gRegistryMutex;
std::unordered_map<int, std::shared_ptr<THandleState>>& Registry()
{
    static auto* registry = new std::unordered_map<int, std::shared_ptr<THandleState>>();
    return *registry;
}

std::shared_ptr<THandleState> Lookup(TOSHandle Handle)
{
    std::lock_guard guard(gRegistryMutex);
    auto it = Registry().find(Handle);
    if (it == Registry().end()) {
        errno = EBADF;
        return nullptr;
    }
    return it->second;
}

// Finishes an open: the handle above 2, the read-ahead hint, the state.
TOSHandle Register(int Fd, bool ReadOnly, const TOSName& Name, std::string* ResolvedName)
{
    Fd = MoveAboveStandard(Fd);
    if (Fd == -1) return OSInvalidHandle;
    posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    {
        std::lock_guard guard(gRegistryMutex);
        Registry()[Fd] = std::make_shared<THandleState>(ReadOnly);
    }
    if (ResolvedName != nullptr) *ResolvedName = Name.Engine;
    return Fd;
}

// Whether Count bytes from Position stay within the largest file offset.
bool FitsAfter(std::int64_t Position, std::int32_t Count)
{
    if (Count <= std::numeric_limits<std::int64_t>::max() - Position) return true;
    errno = EFBIG;
    return false;
}

std::atomic<std::uint64_t> UnlockFileCalls{0};

// An open-file-description lock: never the classic record locks, which any
// close of the file by this process would drop, and never waiting.
bool SetRangeLock(TOSHandle Handle, short Type, std::int64_t Offset, std::int64_t Length)
{
    if (Type == F_UNLCK) UnlockFileCalls.fetch_add(1, std::memory_order_relaxed);
    struct flock lock {};
    lock.l_type = Type;
    lock.l_whence = SEEK_SET;
    lock.l_start = Offset;
    lock.l_len = Length;
    return fcntl(Handle, F_OFD_SETLK, &lock) == 0;
}

// Whether a lock of Type would be granted now; takes nothing.
bool RangeLockFree(TOSHandle Handle, short Type, std::int64_t Offset, std::int64_t Length)
{
    struct flock lock {};
    lock.l_type = Type;
    lock.l_whence = SEEK_SET;
    lock.l_start = Offset;
    lock.l_len = Length;
    if (fcntl(Handle, F_OFD_GETLK, &lock) != 0) return false;
    if (lock.l_type == F_UNLCK) return true;
    errno = EWOULDBLOCK;
    return false;
}

// The lock OSLockFile takes, taken (Take) or only asked for.
bool LockOrAsk(TOSHandle Handle, std::int64_t Offset, std::int64_t Length, bool Take)
{
    auto state = Lookup(Handle);
    if (!state) return false;
    std::lock_guard guard(state->LockMutex);
    if (!state->Ranges.CanAdd(Offset, Length)) {
        errno = EWOULDBLOCK;
        return false;
    }
    const short Type = state->ReadOnly ? F_RDLCK : F_WRLCK;
    if (!(Take ? SetRangeLock(Handle, Type, Offset, Length) : RangeLockFree(Handle, Type, Offset, Length))) {
        if (errno == EAGAIN || errno == EACCES) errno = EWOULDBLOCK;
        return false;
    }
    if (Take) state->Ranges.Add(Offset, Length);
    return true;
}

// ---------------------------------------------------------------------------
// Masks of OSFindFiles

// Both arguments upper-cased. A mask ending in ".*" also matches names
// without an extension, as the platform's listing does ("*.*" is every name).
bool MatchMask(std::string_view Name, std::string_view Mask)
{
    if (OSMatchWildcards(Name, Mask)) return true;
    if (Mask.size() >= 2 && Mask.substr(Mask.size() - 2) == ".*")
        return OSMatchWildcards(Name, Mask.substr(0, Mask.size() - 2));
    return false;
}

// ---------------------------------------------------------------------------
// Moving a file to another file system

bool WriteAll(int Fd, const char* Data, std::size_t Count)
{
    while (Count > 0) {
        ssize_t n = write(Fd, Data, Count);
        if (n == -1) {
            if (errno == EINTR) continue;
            return false;
        }
        Data += n;
        Count -= std::size_t(n);
    }
    return true;
}

bool CopyContents(int From, int To)
{
    auto buffer = std::make_unique<char[]>(65536);
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(From, buffer.get(), 65536, offset);
        if (n == -1) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!WriteAll(To, buffer.get(), std::size_t(n))) return false;
        offset += n;
    }
}

void SyncDirectory(const std::string& Directory)
{
    int fd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return;
    fsync(fd);
    close(fd);
}

// Copies the source (open as Source, held exclusively) under a temporary
// name beside Target, makes it durable, links it to Target (which never
// replaces) and only then removes the temporary name and the source.
bool MoveAcrossFileSystems(int Source, const struct stat& SourceStat, const std::string& SourcePath,
                           const std::string& Target)
{
    std::string directory = DirectoryOf(Target);
    std::string temporary = directory + "/.rezezo-move-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) return false;
    const struct timespec times[2] = {SourceStat.st_atim, SourceStat.st_mtim};
    bool copied = CopyContents(Source, fd) && fchmod(fd, SourceStat.st_mode & 07777) == 0 &&
                  futimens(fd, times) == 0 && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) == -1 && copied) {
        copied = false;
        saved = errno;
    }
    if (!copied || link(temporary.c_str(), Target.c_str()) == -1) {
        if (copied) saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    unlink(temporary.c_str());
    SyncDirectory(directory);
    if (unlink(SourcePath.c_str()) == -1) {
        saved = errno;
        unlink(Target.c_str());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

bool OSMatchWildcards(std::string_view Name, std::string_view Mask)
{
    std::size_t n = 0, m = 0;
    std::size_t starAt = std::string_view::npos, resumeAt = 0;
    while (n < Name.size()) {
        if (m < Mask.size() && Mask[m] == '*') {
            starAt = m++;
            resumeAt = n;
        } else if (m < Mask.size() && (Mask[m] == '?' || Mask[m] == Name[n])) {
            ++m;
            ++n;
        } else if (starAt != std::string_view::npos) {
            m = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (m < Mask.size() && Mask[m] == '*') ++m;
    return m == Mask.size();
}

// ---------------------------------------------------------------------------

TOSHandle OSOpenFile(std::string_view Name, bool ReadOnly, bool Exclusive, bool /*Temporary*/,
                     bool /*Hidden*/, std::string* ResolvedName)
{
    // The exact name first: only a name that is not there is looked for
    // among its case variants.
    TOSName name;
    if (!ConvertName(Name, name)) return OSInvalidHandle;
    int fd = OpenRegular(name.Path, ReadOnly ? O_RDONLY : O_RDWR);
    if (fd == -1 && errno == ENOENT) {
        if (!ResolveName(Name, name)) return OSInvalidHandle;
        fd = OpenRegular(name.Path, ReadOnly ? O_RDONLY : O_RDWR);
    }
    if (fd == -1) return OSInvalidHandle;
    struct stat st;
    if (FlockNoWait(fd, Exclusive ? LOCK_EX : LOCK_SH) == -1 || !StillNamed(fd, name.Path, &st)) {
        CloseKeepingErrno(fd);
        return OSInvalidHandle;
    }
    if (!ReadOnly && !HasWriteBit(st)) {
        close(fd);
        errno = EACCES;
        return OSInvalidHandle;
    }
    TOSHandle handle = Register(fd, ReadOnly, name, ResolvedName);
    if (handle != OSInvalidHandle) {
        std::shared_ptr<THandleState> state = Lookup(handle);
        state->Identified = true;
        state->Device = st.st_dev;
        state->Inode = st.st_ino;
    }
    return handle;
}

TOSHandle OSCreateFile(std::string_view Name, bool /*Temporary*/, bool /*Hidden*/,
                       std::string* ResolvedName)
{
    TOSName name;
    if (!ResolveName(Name, name)) return OSInvalidHandle;
    // Not O_TRUNC: the file is emptied only once it is held exclusively.
    int fd = -1;
    bool created = false;
    for (int attempt = 0; fd == -1 && attempt < 8; ++attempt) {
        fd = OpenRegular(name.Path, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd != -1) {
            created = true;
        } else if (errno == EEXIST) {
            fd = OpenRegular(name.Path, O_RDWR);
            if (fd == -1 && errno != ENOENT) return OSInvalidHandle;
        } else {
            return OSInvalidHandle;
        }
    }
    if (fd == -1) return OSInvalidHandle;
    struct stat st;
    if (FlockNoWait(fd, LOCK_EX) == -1 || !StillNamed(fd, name.Path, &st)) {
        CloseKeepingErrno(fd);
        return OSInvalidHandle;
    }
    if (!created && !HasWriteBit(st)) {
        close(fd);
        errno = EACCES;
        return OSInvalidHandle;
    }
    // An empty file is left alone: on ext4 a truncation to zero makes the
    // close write the file's new pages out at once.
    if (st.st_size != 0 && ftruncate(fd, 0) == -1) {
        CloseKeepingErrno(fd);
        return OSInvalidHandle;
    }
    return Register(fd, false, name, ResolvedName);
}

TOSHandle OSCreateNewFile(std::string_view Name, std::string* ResolvedName)
{
    TOSName name;
    if (!ResolveName(Name, name)) return OSInvalidHandle;
    // A case variant found on disk resolves the name to itself: the
    // exclusive create then refuses it as it refuses the exact name.
    const int fd = OpenRegular(name.Path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd == -1) return OSInvalidHandle;
    struct stat st;
    if (FlockNoWait(fd, LOCK_EX) == -1 || !StillNamed(fd, name.Path, &st)) {
        CloseKeepingErrno(fd);
        return OSInvalidHandle;
    }
    return Register(fd, false, name, ResolvedName);
}

bool OSCloseFile(TOSHandle Handle)
{
    {
        std::lock_guard guard(gRegistryMutex);
        if (Registry().erase(Handle) == 0) {
            errno = EBADF;
            return false;
        }
    }
    return close(Handle) == 0;
}

bool OSGiveBackShare(TOSHandle Handle)
{
    return FlockNoWait(Handle, LOCK_UN) == 0;
}

bool OSRetakeShare(TOSHandle Handle, std::string_view Name)
{
    TOSName name;
    if (!ConvertName(Name, name)) return false;
    std::shared_ptr<THandleState> state = Lookup(Handle);
    if (state == nullptr) return false;
    struct stat st;
    if (FlockNoWait(Handle, LOCK_SH) == 0) {
        // A handle's file never changes: only the name is asked again.
        if (!state->Identified) {
            if (StillNamed(Handle, name.Path, &st)) return true;
        } else if (stat(name.Path.c_str(), &st) == 0 && st.st_dev == state->Device && st.st_ino == state->Inode) {
            return true;
        } else {
            errno = ENOENT;
        }
    }
    const int saved = errno;
    FlockNoWait(Handle, LOCK_UN);
    errno = saved;
    return false;
}

bool OSDeleteFile(std::string_view Name)
{
    TOSName name;
    if (!ResolveName(Name, name)) return false;
    TExclusiveProbe probe;
    if (!probe.Take(name.Path)) return false;
    if (!HasWriteBit(probe.Stat)) {
        errno = EACCES;
        return false;
    }
    return unlink(name.Path.c_str()) == 0;
}

bool OSRenameFile(std::string_view OldName, std::string_view NewName)
{
    TOSName source, target, asGiven;
    if (!ResolveName(OldName, source) || !ResolveName(NewName, target) ||
        !ConvertName(NewName, asGiven))
        return false;
    struct stat sourceStat, targetStat;
    if (lstat(target.Path.c_str(), &targetStat) == 0) {
        // Taken, unless the only entry of that name is the source itself and
        // the new name changes its case.
        if (target.Path != source.Path || asGiven.Path == source.Path) {
            errno = EEXIST;
            return false;
        }
    }
    TExclusiveProbe probe;
    if (!probe.Take(source.Path)) return false;
    sourceStat = probe.Stat;
    const std::string& to = asGiven.Path;

    if (renameat2(AT_FDCWD, source.Path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // A file system without the no-replace rename: a link never replaces.
        if (link(source.Path.c_str(), to.c_str()) == 0) {
            if (unlink(source.Path.c_str()) == 0) return true;
            int saved = errno;
            unlink(to.c_str());
            errno = saved;
            return false;
        }
    }
    if (errno != EXDEV) return false;
    return MoveAcrossFileSystems(probe.Fd, sourceStat, source.Path, to);
}

namespace {

bool ReplaceNamedFile(std::string_view Source, std::string_view Target, bool Flush)
{
    TOSName source, target;
    if (!ResolveName(Source, source) || !ResolveName(Target, target)) return false;
    TExclusiveProbe sourceProbe, targetProbe;
    if (!sourceProbe.Take(source.Path)) return false;
    struct stat st;
    if (lstat(target.Path.c_str(), &st) == 0) {
        if (!targetProbe.Take(target.Path)) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // The probes hold both files until the swap is done.
    if (Flush) return OSReplaceFile(source.Path, target.Path);
    return rename(source.Path.c_str(), target.Path.c_str()) == 0;
}

}  // namespace

bool OSReplaceNamedFile(std::string_view Source, std::string_view Target)
{
    return ReplaceNamedFile(Source, Target, true);
}

bool OSReplaceNamedFileUnflushed(std::string_view Source, std::string_view Target)
{
    return ReplaceNamedFile(Source, Target, false);
}

bool OSStartWriteBack(std::string_view Name)
{
    TOSName name;
    if (!ResolveName(Name, name)) return false;
    const int fd = open(name.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    const bool ok = sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
    CloseKeepingErrno(fd);
    return ok;
}

bool OSDirectoryExists(std::string_view Name)
{
    TOSName name;
    if (!ResolveName(Name, name)) return false;
    struct stat st;
    return stat(name.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OSForceDirectories(std::string_view Name)
{
    TOSName given;
    if (!ConvertName(Name, given)) return false;
    // Each prefix in turn, resolved like a name, so that an existing case
    // variant of a part is used rather than a second directory made.
    std::string done, donePath;
    std::size_t at = 0;
    const std::string& engine = given.Engine;
    if (!engine.empty() && engine[0] == '/') {
        done = donePath = "/";
        at = 1;
    }
    while (at <= engine.size()) {
        std::size_t next = engine.find('/', at);
        if (next == std::string::npos) next = engine.size();
        std::string_view part = std::string_view(engine).substr(at, next - at);
        at = next + 1;
        if (part.empty() || part == ".") continue;
        std::string prefix = done.empty() || done.back() == '/' ? done + std::string(part)
                                                                 : done + "/" + std::string(part);
        TOSName name;
        if (!ResolveName(prefix, name)) return false;
        struct stat st;
        if (stat(name.Path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
        } else if (errno != ENOENT || (mkdir(name.Path.c_str(), 0777) != 0 && errno != EEXIST)) {
            return false;
        }
        done = name.Engine;
        donePath = name.Path;
    }
    struct stat st;
    return !donePath.empty() && stat(donePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t OSSeekFile(TOSHandle Handle, int Origin, std::int64_t Offset)
{
    auto state = Lookup(Handle);
    if (!state) return -1;
    std::lock_guard guard(state->PositionMutex);
    std::int64_t base;
    switch (Origin) {
    case OSSeekFromStart:
        base = 0;
        break;
    case OSSeekFromCurrent:
        base = state->Position;
        break;
    case OSSeekFromEnd: {
        struct stat st;
        if (fstat(Handle, &st) == -1) return -1;
        base = st.st_size;
        break;
    }
    default:
        errno = EINVAL;
        return -1;
    }
    std::int64_t position;
    if (__builtin_add_overflow(base, Offset, &position) || position < 0) {
        errno = EINVAL;
        return -1;
    }
    state->Position = position;
    return position;
}

namespace {

// Moves Count bytes at Offset on from Done, one Step(done, offset) after
// another, past short moves and EINTR; returns what was moved, or -1 with
// errno. A step that moves nothing ends a read (the end of the file) and
// fails a write.
template <class TStep>
std::int32_t TransferFrom(std::int64_t Offset, std::int32_t Count, std::int32_t Done, bool Reading, TStep Step)
{
    while (Done < Count) {
        ssize_t n = Step(Done, Offset + Done);
        if (n == -1) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            if (Reading) break;
            errno = EIO;
            return -1;
        }
        Done += std::int32_t(n);
    }
    return Done;
}

// Moves Count bytes at the handle's position, one pread or pwrite of the
// rest at a time, and advances the position by what was moved.
template <class TStep>
std::int32_t Transfer(TOSHandle Handle, std::int32_t Count, bool Reading, TStep Step)
{
    auto state = Lookup(Handle);
    if (!state) return -1;
    if (Count < 0) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard guard(state->PositionMutex);
    if (!FitsAfter(state->Position, Count)) return -1;
    const std::int32_t done = TransferFrom(state->Position, Count, 0, Reading, Step);
    if (done >= 0) state->Position += done;
    return done;
}

}  // namespace

std::int32_t OSReadFile(TOSHandle Handle, void* Buffer, std::int32_t Count)
{
    auto* bytes = static_cast<char*>(Buffer);
    return Transfer(Handle, Count, true, [&](std::int32_t Done, std::int64_t Offset) {
        return pread(Handle, bytes + Done, std::size_t(Count - Done), Offset);
    });
}

namespace {

// One piece read on from Done as OSReadFile reads: past short reads and
// EINTR, until Count bytes are in or a read moves nothing.
void ReadPieceOn(TOSHandle Handle, TOSReadPiece& Piece, std::int32_t Done)
{
    auto* bytes = static_cast<char*>(Piece.Buffer);
    Piece.Result = TransferFrom(Piece.Offset, Piece.Count, Done, true, [&](std::int32_t At, std::int64_t Offset) {
        return pread(Handle, bytes + At, std::size_t(Piece.Count - At), Offset);
    });
    Piece.Error = Piece.Result < 0 ? errno : 0;
}

}  // namespace

bool OSReadFilePieces(TOSHandle Handle, TOSReadPiece* Pieces, std::size_t Count)
{
    auto state = Lookup(Handle);
    if (!state) return false;
    for (std::size_t k = 0; k < Count; ++k) {
        if (Pieces[k].Offset < 0 || Pieces[k].Count < 0) {
            errno = EINVAL;
            return false;
        }
        if (!FitsAfter(Pieces[k].Offset, Pieces[k].Count)) return false;
    }
    if (Count == 0) return true;
    std::lock_guard guard(state->PositionMutex);
    // A single piece gains nothing from the ring.
    thread_local std::vector<TRingRead> Batch;
    bool Ringed = false;
    if (Count > 1) {
        Batch.resize(Count);
        for (std::size_t k = 0; k < Count; ++k)
            Batch[k] = {Handle, Pieces[k].Offset, Pieces[k].Buffer, std::uint32_t(Pieces[k].Count), 0, 0, false};
        Ringed = TryReadRing(Batch.data(), Count);
    }
    for (std::size_t k = 0; k < Count; ++k) {
        TOSReadPiece& Piece = Pieces[k];
        std::int32_t Done = 0;
        if (Ringed && Batch[k].Finished) {
            const int Error = -Batch[k].Error;
            if (Error != 0 && Error != EINTR && Error != EAGAIN) {
                Piece.Result = -1;
                Piece.Error = Error;
                continue;
            }
            Done = std::int32_t(Batch[k].Done);
            // Nothing moved without an error: the end of the file.
            if (Error == 0 && (Done == Piece.Count || Done == 0)) {
                Piece.Result = Done;
                Piece.Error = 0;
                continue;
            }
        }
        ReadPieceOn(Handle, Piece, Done);
    }
    const TOSReadPiece& Last = Pieces[Count - 1];
    state->Position = Last.Offset + std::max(Last.Result, 0);
    return true;
}

std::int32_t OSWriteFile(TOSHandle Handle, const void* Buffer, std::int32_t Count)
{
    const auto* bytes = static_cast<const char*>(Buffer);
    return Transfer(Handle, Count, false, [&](std::int32_t Done, std::int64_t Offset) {
        return pwrite(Handle, bytes + Done, std::size_t(Count - Done), Offset);
    });
}

bool OSTruncateFile(TOSHandle Handle)
{
    auto state = Lookup(Handle);
    if (!state) return false;
    std::lock_guard guard(state->PositionMutex);
    return ftruncate(Handle, state->Position) == 0;
}

namespace {
std::atomic<std::uint64_t> FlushFileCalls{0};
}

std::uint64_t OSFlushFileCalls() { return FlushFileCalls.load(); }

std::uint64_t OSUnlockFileCalls() { return UnlockFileCalls.load(); }

bool OSFlushFile(TOSHandle Handle)
{
    if (!Lookup(Handle)) return false;
    FlushFileCalls.fetch_add(1);
    return fsync(Handle) == 0;
}

bool OSLockFile(TOSHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    return LockOrAsk(Handle, Offset, Length, true);
}

bool OSCanLockFile(TOSHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    return LockOrAsk(Handle, Offset, Length, false);
}

bool OSUnlockFile(TOSHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    auto state = Lookup(Handle);
    if (!state) return false;
    std::lock_guard guard(state->LockMutex);
    std::ptrdiff_t index = state->Ranges.Find(Offset);
    if (index < 0 || state->Ranges[index].Length != Length) {
        errno = ENOLCK;
        return false;
    }
    if (!SetRangeLock(Handle, F_UNLCK, Offset, Length)) return false;
    state->Ranges.RemoveAt(index);
    return true;
}

bool OSUnlockFileRun(TOSHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    auto state = Lookup(Handle);
    if (!state) return false;
    std::lock_guard guard(state->LockMutex);
    std::size_t count = 0;
    std::ptrdiff_t index = state->Ranges.FindRun(Offset, Length, count);
    if (index < 0) {
        errno = ENOLCK;
        return false;
    }
    if (!SetRangeLock(Handle, F_UNLCK, Offset, Length)) return false;
    state->Ranges.RemoveRun(index, count);
    return true;
}

int OSFileReadOnlyState(std::string_view Name)
{
    TOSName name;
    if (!ResolveName(Name, name)) return -1;
    struct stat st;
    if (stat(name.Path.c_str(), &st) == -1) {
        if (errno == ENOTDIR) errno = ENOENT;
        return -1;
    }
    if (!HasWriteBit(st)) return 1;
    struct statvfs fs;
    if (statvfs(name.Path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return 1;
    return 0;
}

std::int32_t OSFileAge(std::string_view Name)
{
    TOSName name;
    if (!ResolveName(Name, name)) return -1;
    struct stat st;
    if (stat(name.Path.c_str(), &st) == -1) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENOENT;
        return -1;
    }
    std::tm local;
    if (localtime_r(&st.st_mtime, &local) == nullptr) return -1;
    int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    std::uint32_t date = std::uint32_t(year - 1980) << 9 | std::uint32_t(local.tm_mon + 1) << 5 |
                         std::uint32_t(local.tm_mday);
    std::uint32_t time = std::uint32_t(local.tm_hour) << 11 | std::uint32_t(local.tm_min) << 5 |
                         std::uint32_t(std::min(local.tm_sec, 59) / 2);
    return std::int32_t(date << 16 | time);
}

bool OSFileExists(std::string_view Name) { return OSFileAge(Name) != -1; }

bool OSFileExistsAsNamed(std::string_view Name)
{
    TOSName name;
    struct stat st;
    return ConvertName(Name, name) && stat(name.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void OSFindFiles(std::vector<std::string>& List, std::string_view Mask, bool WithExtension)
{
    List.clear();
    TOSName name;
    if (!ConvertName(Mask, name)) return;
    std::string pattern = Cp1250Upper(std::string_view(name.Engine).substr(LeafStart(name.Engine)));
    DIR* dir = opendir(DirectoryOf(name.Path).c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::optional<std::string> found = Utf8ToCp1250(entry->d_name);
        if (!found || !MatchMask(Cp1250Upper(*found), pattern)) continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, 0) == -1 || !S_ISREG(st.st_mode)) continue;
        if (!WithExtension) {
            std::size_t dot = found->rfind('.');
            if (dot != std::string::npos) found->erase(dot);
        }
        List.push_back(std::move(*found));
    }
    closedir(dir);
    std::sort(List.begin(), List.end(), [](const std::string& A, const std::string& B) {
        return Cp1250Upper(A) < Cp1250Upper(B);
    });
}

namespace {

// The size that a stat (its result Rc) found, -1 for anything but a
// regular file.
std::int64_t RegularFileSize(int Rc, const struct stat& St)
{
    return Rc == 0 && S_ISREG(St.st_mode) ? static_cast<std::int64_t>(St.st_size) : -1;
}

std::int64_t RegularFileSize(const std::string& Path)
{
    struct stat st;
    return RegularFileSize(stat(Path.c_str(), &st), st);
}

}  // namespace

std::int64_t OSExactFileSize(std::string_view Name)
{
    TOSName name;
    if (!ConvertName(Name, name)) return -1;
    return RegularFileSize(name.Path);
}

TExactFileSizeProbe::TExactFileSizeProbe(std::string_view Name) : Given(Name)
{
    TOSName name;
    if (!ConvertName(Name, name)) {
        BadNameError = errno;
        return;
    }
    Path = std::move(name.Path);
    const std::size_t leaf = LeafStart(Path);
    if (leaf == Path.size()) return;  // names a folder: no leaf to ask for
    Leaf = Path.substr(leaf);
    const int saved = errno;
    const int folder = open(DirectoryOf(Path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Folder = folder == -1 ? -1 : MoveAboveStandard(folder);
    errno = saved;
}

TExactFileSizeProbe::~TExactFileSizeProbe()
{
    if (Folder >= 0) close(Folder);
}

std::int64_t TExactFileSizeProbe::Size() const
{
    if (Path.empty()) {
        errno = BadNameError;
        return -1;
    }
    if (Folder < 0) return RegularFileSize(Path);
    struct stat st;
    return RegularFileSize(fstatat(Folder, Leaf.c_str(), &st, 0), st);
}

bool OSReadFileHead(std::string_view Name, std::vector<std::uint8_t>& Bytes, std::size_t Max)
{
    Bytes.clear();
    TOSName name;
    if (!ConvertName(Name, name)) return false;
    const int fd = open(name.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        Bytes.resize(std::min<std::size_t>(Max, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0))));
        std::size_t done = 0;
        while (ok && done < Bytes.size()) {
            const ssize_t got = pread(fd, Bytes.data() + done, Bytes.size() - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ok = false;
            else done += static_cast<std::size_t>(got);
        }
        // A file cut meanwhile reads short: what was read is the file.
        if (!ok && done > 0) {
            Bytes.resize(done);
            ok = true;
        }
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool OSRemoveFile(std::string_view Name)
{
    TOSName name;
    if (!ConvertName(Name, name)) return false;
    return unlink(name.Path.c_str()) == 0 || errno == ENOENT;
}

bool OSFlushDirectory(std::string_view Name)
{
    TOSName name;
    if (!ConvertName(Name, name)) return false;
    const int fd = open(name.Path.empty() ? "." : name.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return false;
    const bool ok = fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

TOSHandle OSOpenKeptFile(std::string_view Name, bool& Created)
{
    Created = false;
    TOSName name;
    if (!ConvertName(Name, name)) return OSInvalidHandle;
    for (;;) {
        int fd = open(name.Path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd != -1 || errno != ENOENT) return fd == -1 ? OSInvalidHandle : fd;
        fd = open(name.Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd != -1) {
            Created = true;
            return fd;
        }
        if (errno != EEXIST) return OSInvalidHandle;
    }
}

bool OSKeptFileState(TOSHandle Handle, std::int64_t& Size, bool& Linked)
{
    struct stat st;
    if (fstat(Handle, &st) != 0) return false;
    Size = static_cast<std::int64_t>(st.st_size);
    Linked = st.st_nlink > 0;
    return true;
}

bool OSWriteKeptFile(TOSHandle Handle, const std::vector<std::pair<const void*, std::size_t>>& Parts)
{
    std::vector<iovec> Left;
    for (const auto& [Data, Size] : Parts)
        if (Size > 0) Left.push_back({const_cast<void*>(Data), Size});
    off_t at = 0;
    std::size_t first = 0;
    while (first < Left.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(Left.size() - first, IOV_MAX));
        const ssize_t put = pwritev(Handle, Left.data() + first, count, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        at += put;
        // A short write: the parts written go, the one cut resumes.
        auto done = static_cast<std::size_t>(put);
        while (first < Left.size() && done >= Left[first].iov_len) done -= Left[first++].iov_len;
        if (done > 0) {
            Left[first].iov_base = static_cast<std::uint8_t*>(Left[first].iov_base) + done;
            Left[first].iov_len -= done;
        }
    }
    return true;
}

bool OSEmptyKeptFile(TOSHandle Handle) { return ftruncate(Handle, 0) == 0; }

bool OSSyncKeptFile(TOSHandle Handle) { return fdatasync(Handle) == 0; }

void OSCloseKeptFile(TOSHandle Handle)
{
    if (Handle >= 0) close(Handle);
}

}  // namespace korvex::os
