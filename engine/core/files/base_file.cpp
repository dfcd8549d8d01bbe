/*
 * Keeps track of who has a file open and serves its reads, writes, seeks and byte-range locks,
 * either from pages in memory or through one OS handle. The base class does the bookkeeping: ids,
 * open counts, positions and a logical size. The memory file wraps that bookkeeping around the
 * copying of bytes; the disk file takes ids and permissions from it but leaves position and size
 * to the OS. A memory file that outgrows its bound moves into a private disk file and seeks there
 * before each transfer. A create or open comes first, since its handle id is what reads, writes
 * and seeks look up.
 */
#include "engine/core/files/base_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"

namespace rezezo {

// ---------------------------------------------------------------------------
// TBaseFile

TFileOpener* TBaseFile::FindOpener(std::int32_t HandleId)
{
    auto it = std::find_if(Openers.begin(), Openers.end(),
                           [HandleId](const TFileOpener& O) { return O.HandleId == HandleId; });
    // The pointer leads into the vector, so adding or closing an opener can leave it dangling.
    // Callers use it only while they hold FileSection.
    return it == Openers.end() ? nullptr : &*it;
}

std::int32_t TBaseFile::AddOpener(bool ReadOnly)
{
    // Both limits are tested before either counter moves: 65,535 openers at once, or the last
    // 32-bit id handed out, gives the negative code. As ids are not reused, a stale id finds
    // nobody instead of a later opener.
    if (OpenCount == std::numeric_limits<std::uint16_t>::max() ||
        LastHandleId == std::numeric_limits<std::int32_t>::max())
        return -std::int32_t(REZEZO_OSEMFILE);
    ++LastHandleId;
    Openers.push_back(TFileOpener{LastHandleId, 0, ReadOnly});
    ++OpenCount;
    return LastHandleId;
}

TFileOpener* TBaseFile::WritableOpener(std::int32_t HandleId, std::int32_t& Result)
{
    TFileOpener* opener = FindOpener(HandleId);
    // Set before the permission test, so a caller that gets nullptr can return Result as it
    // stands.
    Result = 0;
    if (opener != nullptr && opener->ReadOnly) {
        errno = EBADF;
        Result = -1;
        return nullptr;
    }
    return opener;
}

std::int64_t TBaseFile::GetSize()
{
    std::lock_guard guard(FileSection);
    return Size;
}

std::int32_t TBaseFile::CreateFile()
{
    std::lock_guard guard(FileSection);
    std::int32_t id = AddOpener(false);
    // Ids start at 1 and failures are negative, so a refused create leaves the size and the kept
    // head alone.
    if (id > 0) {
        Size = 0;
        KeptHead.clear();
    }
    return id;
}

std::int32_t TBaseFile::OpenFile(bool& ReadOnly)
{
    std::lock_guard guard(FileSection);
    // The parameter hides the member, and either one is enough. An opener that asks for writing
    // (false) on a file whose shared access is read-only (true) is granted true, and learns of it
    // through the parameter.
    bool granted = ReadOnly || this->ReadOnly;
    std::int32_t id = AddOpener(granted);
    if (id > 0) ReadOnly = granted;
    return id;
}

void TBaseFile::CloseFile(std::int32_t HandleId)
{
    std::lock_guard guard(FileSection);
    auto it = std::find_if(Openers.begin(), Openers.end(),
                           [HandleId](const TFileOpener& O) { return O.HandleId == HandleId; });
    if (it == Openers.end()) return;
    // An idle opener is counted in both OpenCount and IdleCount, so it has to leave both. This
    // must come before the erase, which ends the life of the entry.
    if (it->Idle) --IdleCount;
    Openers.erase(it);
    --OpenCount;
}

std::int32_t TBaseFile::RenameFile(std::string_view NewName)
{
    std::lock_guard guard(FileSection);
    FileName = NewName;
    return 0;
}

std::int32_t TBaseFile::DeleteFile()
{
    std::lock_guard guard(FileSection);
    KeptHead.clear();
    return 0;
}

std::int32_t TBaseFile::ReadData(std::int32_t HandleId, void* /*Buffer*/, std::int32_t Count)
{
    std::lock_guard guard(FileSection);
    TFileOpener* opener = FindOpener(HandleId);
    // A position may lie before the start or past the end after a seek, and then nothing is read.
    // With Size 100, position 90 and Count 20, 10 bytes are available and the position moves to
    // 100.
    if (opener == nullptr || Count <= 0 || opener->Position < 0 || opener->Position > Size) return 0;
    std::int32_t available = std::int32_t(std::min<std::int64_t>(Count, Size - opener->Position));
    opener->Position += available;
    return available;
}

void TBaseFile::ReadPieces(std::int32_t HandleId, korvex::os::TOSReadPiece* Pieces, std::size_t Count)
{
    std::lock_guard guard(FileSection);
    for (std::size_t k = 0; k < Count; ++k) {
        korvex::os::TOSReadPiece& Piece = Pieces[k];
        // Both calls are virtual and take FileSection again, which works because it is re-entrant.
        // A memory file reads its pieces this way too, from its pages or from the disk file it
        // moved to.
        SeekFile(HandleId, FileSeekFromStart, Piece.Offset);
        Piece.Result = ReadData(HandleId, Piece.Buffer, Piece.Count);
        // errno means something only after a failed read, and must be taken before the next piece
        // can change it.
        Piece.Error = Piece.Result < 0 ? errno : 0;
    }
}

std::int32_t TBaseFile::WriteData(std::int32_t HandleId, const void* /*Buffer*/, std::int32_t Count)
{
    std::lock_guard guard(FileSection);
    std::int32_t result;
    TFileOpener* opener = WritableOpener(HandleId, result);
    if (opener == nullptr) return result;
    // The limit is tested by subtraction because adding Count to a position near the 64-bit
    // maximum would overflow. A negative position, which SeekFile allows, is refused here.
    if (Count < 0 || opener->Position < 0 ||
        opener->Position > std::numeric_limits<std::int64_t>::max() - Count) {
        errno = EINVAL;
        return -1;
    }
    // With 512 bytes kept, a write at 511 forgets them and one at 512 does not.
    ForgetHeadAt(opener->Position);
    // Only the size changes, in either direction; the position stays.
    if (Count == 0) {
        Size = opener->Position;
        return 0;
    }
    Size = std::max(Size, opener->Position + Count);
    opener->Position += Count;
    return Count;
}

bool TBaseFile::FlushFile(std::int32_t /*HandleId*/) { return true; }

std::int64_t TBaseFile::SeekFile(std::int32_t HandleId, int Origin, std::int64_t Offset)
{
    std::lock_guard guard(FileSection);
    TFileOpener* opener = FindOpener(HandleId);
    if (opener == nullptr) return 0;
    // Any origin other than current or end counts from the start.
    std::int64_t base = Origin == FileSeekFromCurrent ? opener->Position
                        : Origin == FileSeekFromEnd   ? Size
                                                      : 0;
    std::int64_t position;
    // A sum that overflows leaves the position where it was, and the caller gets that old position
    // back.
    if (!__builtin_add_overflow(base, Offset, &position)) opener->Position = position;
    return opener->Position;
}

bool TBaseFile::LockRange(std::int64_t Offset, std::int64_t Length)
{
    // Memory locks have a section of their own, so taking one does not wait for a read or write
    // that holds FileSection.
    std::lock_guard guard(LockSection);
    return LockedRanges.Add(Offset, Length);
}

bool TBaseFile::CanLockRange(std::int64_t Offset, std::int64_t Length)
{
    std::lock_guard guard(LockSection);
    return LockedRanges.CanAdd(Offset, Length);
}

bool TBaseFile::UnlockRange(std::int64_t Offset, std::int64_t /*Length*/)
{
    std::lock_guard guard(LockSection);
    // The start alone identifies the range; the length passed in is not compared.
    std::ptrdiff_t index = LockedRanges.Find(Offset);
    if (index < 0) return false;
    LockedRanges.RemoveAt(index);
    return true;
}

bool TBaseFile::UnlockRun(std::int64_t Offset, std::int64_t Length)
{
    std::lock_guard guard(LockSection);
    std::size_t count = 0;
    std::ptrdiff_t index = LockedRanges.FindRun(Offset, Length, count);
    if (index < 0) return false;
    LockedRanges.RemoveRun(index, count);
    return true;
}

// ---------------------------------------------------------------------------
// TMemoryFile

void TMemoryFile::GrowCapacity(std::int64_t Target)
{
    // Rounds up to whole pages: a Target of 65,536 needs one page, 65,537 needs two. The new
    // entries are null and take no page memory yet.
    if (Target > Capacity()) Pages.resize(std::size_t((Target + PageSize - 1) / PageSize));
}

template <class TStep>
void TMemoryFile::ForEachPagePart(std::int64_t Start, std::int64_t Count, TStep Step)
{
    for (std::int64_t done = 0; done < Count;) {
        std::int64_t at = Start + done;
        std::size_t page = std::size_t(at / PageSize);
        std::int64_t offset = at % PageSize;
        // Each step ends at the page's end or at the end of the range. Start 65,530 with Count 10
        // gives 6 bytes at offset 65,530 of page 0, then 4 bytes at offset 0 of page 1.
        std::int64_t part = std::min(Count - done, PageSize - offset);
        Step(Pages[page], std::size_t(offset), std::size_t(done), std::size_t(part));
        done += part;
    }
}

TMemoryFile::~TMemoryFile()
{
    std::lock_guard guard(FileSection);
    // Needed here because the disk object's own destructor only closes its handle and would leave
    // the file on disk.
    DropDisk();
}

void TMemoryFile::DropDisk()
{
    if (!Disk) return;
    // This object is the disk file's only opener, so closing its id also closes the OS handle
    // before the file is deleted.
    Disk->CloseFile(DiskHandle);
    Disk->DeleteFile();
    Disk.reset();
    DiskHandle = 0;
}

std::int32_t TMemoryFile::Spill()
{
    auto disk = std::make_unique<TPhysicalFile>(Engine);
    disk->FileName = FileName;
    disk->Exclusive = true;
    // The name was free when the file was made in memory: whatever took it
    // since is refused, never emptied.
    disk->CreateNew = true;
    disk->Hidden = Hidden;
    const std::int32_t id = disk->CreateFile();
    if (id < 0) return -1;
    // Pages never written stay holes; the final cut gives the file its size.
    bool written = true;
    // Capacity can reach past Size, so the loop stops at Size and the last page is cut short. With
    // Size 70,000, page 0 gives 65,536 bytes and page 1 gives 4,464.
    for (std::size_t page = 0; written && page < Pages.size() && std::int64_t(page) * PageSize < Size; ++page) {
        if (!Pages[page]) continue;
        const std::int64_t at = std::int64_t(page) * PageSize;
        const std::int32_t part = std::int32_t(std::min(PageSize, Size - at));
        disk->SeekFile(id, FileSeekFromStart, at);
        const std::int32_t done = disk->WriteData(id, Pages[page].get(), part);
        // A short write is not an error to the OS and sets no errno, so one is supplied for the
        // caller to report.
        if (done >= 0 && done < part) errno = ENOSPC;
        written = done == part;
    }
    if (written) {
        disk->SeekFile(id, FileSeekFromStart, Size);
        written = disk->WriteData(id, nullptr, 0) == 0;
    }
    if (!written) {
        // Closing and deleting can change errno, so the cause of the failure is saved across them.
        const int error = errno;
        disk->CloseFile(id);
        disk->DeleteFile();
        errno = error;
        return -1;
    }
    // The disk file takes over only once it is complete. Until here the pages are untouched, so
    // the failing returns above leave a working memory file.
    Disk = std::move(disk);
    DiskHandle = id;
    Pages.clear();
    Pages.shrink_to_fit();
    return 0;
}

std::int32_t TMemoryFile::CreateFile()
{
    std::lock_guard guard(FileSection);
    std::int32_t id = TBaseFile::CreateFile();
    // The old bytes go only once the creator has its id; a refused create keeps them.
    if (id > 0) {
        Pages.clear();
        DropDisk();
    }
    return id;
}

std::int32_t TMemoryFile::DeleteFile()
{
    std::lock_guard guard(FileSection);
    TBaseFile::DeleteFile();
    DropDisk();
    return 0;
}

std::int32_t TMemoryFile::ReadData(std::int32_t HandleId, void* Buffer, std::int32_t Count)
{
    std::lock_guard guard(FileSection);
    if (Disk) {
        TFileOpener* opener = FindOpener(HandleId);
        if (opener == nullptr || Count <= 0 || opener->Position < 0 || opener->Position >= Size) return 0;
        const std::int32_t wanted = std::int32_t(std::min<std::int64_t>(Count, Size - opener->Position));
        // The disk file has one position for all openers of this object, so each transfer seeks to
        // the calling opener's own position first.
        Disk->SeekFile(DiskHandle, FileSeekFromStart, opener->Position);
        const std::int32_t done = Disk->ReadData(DiskHandle, Buffer, wanted);
        if (done > 0) opener->Position += done;
        return done;
    }
    std::int32_t count = TBaseFile::ReadData(HandleId, Buffer, Count);
    if (count == 0) return 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    // The base read has already moved the position past the bytes, so the copy starts count bytes
    // back.
    ForEachPagePart(FindOpener(HandleId)->Position - count, count,
                    [out](const TPage& Page, std::size_t Offset, std::size_t Done, std::size_t Part) {
                        if (Page)
                            std::memcpy(out + Done, Page.get() + Offset, Part);
                        else
                            std::memset(out + Done, 0, Part);
                    });
    return count;
}

std::int32_t TMemoryFile::WriteData(std::int32_t HandleId, const void* Buffer, std::int32_t Count)
{
    std::lock_guard guard(FileSection);
    std::int32_t result;
    TFileOpener* opener = WritableOpener(HandleId, result);
    if (opener == nullptr) return result;
    std::int64_t start = opener->Position;
    if (Count < 0 || start < 0) {
        errno = EINVAL;
        return -1;
    }
    // MaxSize is far larger than any 32-bit Count, so the subtraction cannot go negative, while
    // start + Count could overflow.
    if (start > MaxSize - Count) {
        errno = EFBIG;
        return -1;
    }
    // With a bound of 100,000, a write of 10 bytes at 99,990 stays in memory and one of 20 moves
    // the file first. If the move fails, the write fails too and the file stays in memory.
    if (!Disk && SpillBound > 0 && start + Count > SpillBound && Spill() < 0) return -1;
    if (Disk) {
        // Forgotten before the write, because even a failed write may have changed some of those
        // bytes.
        ForgetHeadAt(start);
        Disk->SeekFile(DiskHandle, FileSeekFromStart, start);
        const std::int32_t done = Disk->WriteData(DiskHandle, Buffer, Count);
        if (done < 0) return done;
        if (Count == 0) {
            Size = start;
        } else {
            // Counts what was really written, so after a short write the size and position still
            // match the disk file.
            Size = std::max(Size, start + done);
            opener->Position = start + done;
        }
        return done;
    }
    // Every page the write needs exists before anything changes, so a
    // failure leaves the file as it was.
    try {
        GrowCapacity(start + Count);
        ForEachPagePart(start, Count, [](TPage& Page, std::size_t, std::size_t, std::size_t) {
            if (!Page) Page.reset(new std::uint8_t[PageSize]());
        });
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    // The size and the start are both taken before the base call, which moves Size and the
    // opener's position.
    std::int64_t oldSize = Size;
    // Cannot fail here: the opener, the signs and the upper limit were all checked above.
    result = TBaseFile::WriteData(HandleId, Buffer, Count);
    if (Count == 0) {
        // Bytes cut off read as zeros when the file grows over them again.
        if (Size < oldSize)
            ForEachPagePart(Size, oldSize - Size,
                            [](TPage& Page, std::size_t Offset, std::size_t, std::size_t Part) {
                                if (Page) std::memset(Page.get() + Offset, 0, Part);
                            });
        return result;
    }
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    ForEachPagePart(start, Count,
                    [in](TPage& Page, std::size_t Offset, std::size_t Done, std::size_t Part) {
                        // No null test is needed, since the loop above gave each page in this
                        // range its memory.
                        std::memcpy(Page.get() + Offset, in + Done, Part);
                    });
    return result;
}

// ---------------------------------------------------------------------------
// TPhysicalFile

TPhysicalFile::~TPhysicalFile()
{
    if (Handle > 0) korvex::os::OSCloseFile(Handle);
}

std::int32_t TPhysicalFile::OSFailure() { return -std::int32_t(Engine.SetOSError()); }

std::int64_t TPhysicalFile::GetSize()
{
    std::lock_guard guard(FileSection);
    if (Handle <= 0) return 0;
    return korvex::os::OSSeekFile(Handle, korvex::os::OSSeekFromEnd, 0);
}

std::int32_t TPhysicalFile::CreateFile()
{
    std::lock_guard guard(FileSection);
    // There is room for one OS handle, so a create is refused while one is open.
    if (Handle > 0) return -std::int32_t(REZEZO_OSEACCES);
    std::string resolved;
    korvex::os::TOSHandle handle = CreateNew ? korvex::os::OSCreateNewFile(FileName, &resolved)
                                             : korvex::os::OSCreateFile(FileName, Temporary, Hidden, &resolved);
    if (handle < 0) return OSFailure();
    std::int32_t id = TBaseFile::CreateFile();
    // The handle is not yet stored in the object, so it must be closed here or it would leak.
    if (id < 0) {
        korvex::os::OSCloseFile(handle);
        return id;
    }
    Handle = handle;
    FileName = resolved;
    ReadOnly = false;
    FileReadOnly = false;
    KeptHead.clear();
    return id;
}

std::int32_t TPhysicalFile::OpenFile(bool& ReadOnly)
{
    std::lock_guard guard(FileSection);
    // Only the first opener reaches the OS; later ones share its handle and get the access it was
    // opened with.
    if (OpenCount > 0) return TBaseFile::OpenFile(ReadOnly);

    // A handle for writing is granted only to a file that carries no
    // read-only attribute (no write bit, a read-only file system), so the
    // attribute is asked for only when that open fails.
    FileReadOnly = false;
    bool readOnlyHandle = false;
    std::string resolved;
    korvex::os::TOSHandle handle =
        korvex::os::OSOpenFile(FileName, false, Exclusive, Temporary, Hidden, &resolved);
    if (handle < 0) {
        // -1 means the state could not be read, and the open fails. Otherwise a read-only handle
        // is tried, even if the attribute is not set; FileReadOnly records only the attribute,
        // while ReadOnly records the access obtained.
        int state = korvex::os::OSFileReadOnlyState(FileName);
        if (state == -1) return OSFailure();
        FileReadOnly = state == 1;
        readOnlyHandle = true;
        handle = korvex::os::OSOpenFile(FileName, true, Exclusive, Temporary, Hidden, &resolved);
    }
    if (handle < 0) return OSFailure();
    Handle = handle;
    FileName = resolved;
    // Must be set before the base call, which reads it to decide what this opener is granted.
    this->ReadOnly = readOnlyHandle;
    std::int32_t id = TBaseFile::OpenFile(ReadOnly);
    if (id < 0) {
        korvex::os::OSCloseFile(Handle);
        Handle = 0;
    }
    return id;
}

void TPhysicalFile::CloseFile(std::int32_t HandleId)
{
    std::lock_guard guard(FileSection);
    TBaseFile::CloseFile(HandleId);
    // The base call has already lowered the count. The handle can be gone before the last close if
    // DropHandle ran.
    if (OpenCount == 0 && Handle > 0) {
        korvex::os::OSCloseFile(Handle);
        Handle = 0;
        // Unopened, the file is anybody's to change.
        KeptHead.clear();
    }
}

bool TPhysicalFile::GiveBackShares()
{
    std::lock_guard guard(FileSection);
    // Unshared, the file is anybody's to change.
    KeptHead.clear();
    return Handle > 0 && korvex::os::OSGiveBackShare(Handle);
}

bool TPhysicalFile::RetakeShares()
{
    std::lock_guard guard(FileSection);
    return Handle > 0 && korvex::os::OSRetakeShare(Handle, FileName);
}

void TPhysicalFile::DropHandle()
{
    std::lock_guard guard(FileSection);
    KeptHead.clear();
    // Openers and counts stay, so each opener can still call CloseFile, which then finds no handle
    // to close.
    if (Handle > 0) korvex::os::OSCloseFile(Handle);
    Handle = 0;
}

std::int32_t TPhysicalFile::RenameFile(std::string_view NewName)
{
    std::lock_guard guard(FileSection);
    // The name changes only after the OS has renamed the file, so a failure leaves FileName
    // leading to the file.
    if (!korvex::os::OSRenameFile(FileName, NewName)) return OSFailure();
    FileName = NewName;
    return 0;
}

std::int32_t TPhysicalFile::DeleteFile()
{
    std::lock_guard guard(FileSection);
    KeptHead.clear();
    if (!korvex::os::OSDeleteFile(FileName)) return OSFailure();
    return 0;
}

std::int32_t TPhysicalFile::ReadData(std::int32_t HandleId, void* Buffer, std::int32_t Count)
{
    std::lock_guard guard(FileSection);
    if (FindOpener(HandleId) == nullptr) return 0;
    // Reads at the handle's shared position, not at the opener's Position. A caller that seeks
    // first must hold FileSection across both calls, or another opener may move it in between.
    return korvex::os::OSReadFile(Handle, Buffer, Count);
}

void TPhysicalFile::ReadPieces(std::int32_t HandleId, korvex::os::TOSReadPiece* Pieces, std::size_t Count)
{
    std::lock_guard guard(FileSection);
    const bool Known = FindOpener(HandleId) != nullptr;
    if (Known && korvex::os::OSReadFilePieces(Handle, Pieces, Count)) return;
    // Taken at once, before anything can change errno. If the OS call fails, each piece is marked
    // failed with this one error; an unknown id gives 0 and no error.
    const int Error = errno;
    for (std::size_t k = 0; k < Count; ++k) {
        Pieces[k].Result = Known ? -1 : 0;
        Pieces[k].Error = Known ? Error : 0;
    }
}

std::int32_t TPhysicalFile::WriteData(std::int32_t HandleId, const void* Buffer, std::int32_t Count)
{
    std::lock_guard guard(FileSection);
    std::int32_t result;
    if (WritableOpener(HandleId, result) == nullptr) return result;
    // The OS is asked for the position only when there is a head to lose, which saves a call on
    // other writes. It must happen before the write moves the position.
    if (!KeptHead.empty()) ForgetHeadAt(korvex::os::OSSeekFile(Handle, korvex::os::OSSeekFromCurrent, 0));
    if (Count == 0) return korvex::os::OSTruncateFile(Handle) ? 0 : -1;
    return korvex::os::OSWriteFile(Handle, Buffer, Count);
}

bool TPhysicalFile::FlushFile(std::int32_t /*HandleId*/)
{
    std::lock_guard guard(FileSection);
    return korvex::os::OSFlushFile(Handle);
}

std::int64_t TPhysicalFile::SeekFile(std::int32_t HandleId, int Origin, std::int64_t Offset)
{
    std::lock_guard guard(FileSection);
    if (FindOpener(HandleId) == nullptr) return 0;
    // Origin goes to the OS layer untranslated, so the FileSeekFrom values must agree with its
    // OSSeekFrom values.
    return korvex::os::OSSeekFile(Handle, Origin, Offset);
}

bool TPhysicalFile::LockRange(std::int64_t Offset, std::int64_t Length)
{
    // Takes FileSection, not LockSection, because it needs Handle to stay open during the call.
    // LockedRanges is not used for a disk file; its ranges are held through the OS layer.
    std::lock_guard guard(FileSection);
    return Handle > 0 && korvex::os::OSLockFile(Handle, Offset, Length);
}

bool TPhysicalFile::CanLockRange(std::int64_t Offset, std::int64_t Length)
{
    std::lock_guard guard(FileSection);
    return Handle > 0 && korvex::os::OSCanLockFile(Handle, Offset, Length);
}

bool TPhysicalFile::UnlockRange(std::int64_t Offset, std::int64_t Length)
{
    std::lock_guard guard(FileSection);
    return Handle > 0 && korvex::os::OSUnlockFile(Handle, Offset, Length);
}

bool TPhysicalFile::UnlockRun(std::int64_t Offset, std::int64_t Length)
{
    std::lock_guard guard(FileSection);
    return Handle > 0 && korvex::os::OSUnlockFileRun(Handle, Offset, Length);
}

}  // namespace rezezo
