// The one object per file and process through which the engine reads and
// writes it: TPhysicalFile for a file on disk, TMemoryFile for a file of the
// in-memory database. Everybody in the process who has the file open shares
// the object; each opener has a handle id of its own, counting up from 1 and
// never reused. The shared file tables (shared_files.h) make and free them.
//
// Results are negative engine codes on failure (never exceptions): the OS
// error mapped by TDataEngine::SetOSError, which keeps the OS number for the
// next raised error. Reads and writes return -1 instead, with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/lock_range_list.h"
#include "platform/os/os_files.h"
#include "platform/os/os_sync.h"

namespace rezezo {

class TDataEngine;
class TPhysicalFile;

// Origins of SeekFile.
inline constexpr int FileSeekFromStart = 0;
inline constexpr int FileSeekFromCurrent = 1;
inline constexpr int FileSeekFromEnd = 2;

struct TFileOpener {
    std::int32_t HandleId;
    std::int64_t Position;  // a memory file's position for this opener
    bool ReadOnly;          // granted: asked for, or the file allows no writing
    bool Idle = false;      // its table waits between statements (shared_files.h)
};

class TBaseFile {
public:
    explicit TBaseFile(TDataEngine& Engine) : Engine(Engine) {}
    virtual ~TBaseFile() = default;
    TBaseFile(const TBaseFile&) = delete;
    TBaseFile& operator=(const TBaseFile&) = delete;

    TDataEngine& Engine;
    // LockSection guards LockedRanges, FileSection everything else. A disk
    // file's openers share one OS position: a caller that seeks and then
    // reads or writes holds FileSection across both (it is re-entrant).
    korvex::os::TCriticalSection LockSection;
    korvex::os::TCriticalSection FileSection;
    bool Exclusive = false;     // open for one opener only
    bool ReadOnly = false;      // the shared access allows no writing
    bool FileReadOnly = false;  // the file carries the read-only attribute
    bool Temporary = false;     // deleted when its last opener closes it
    bool Hidden = false;
    // Freed by the tables at its last close instead of staying listed
    // (a memory file that was open when its table was freed).
    bool Released = false;
    // The full path, written with "/"; once a disk file is open, as it
    // lies on disk. The key of the shared file tables.
    std::string FileName;
    std::int64_t Size = 0;  // logical size of a memory file
    korvex::os::TLockRangeList LockedRanges;
    std::uint16_t OpenCount = 0;
    std::uint16_t IdleCount = 0;  // openers that are idle
    // All openers idle and the OS share given back (GiveBackShares).
    bool SharesGivenBack = false;
    std::vector<TFileOpener> Openers;
    std::int32_t LastHandleId = 0;
    // The file's first bytes as it holds them now, kept by whoever just read
    // or wrote exactly them (a table header); any other write or cut that
    // starts inside them forgets them, and so do a create, a delete and the
    // last close. A commit's journal copies a header's old bytes from here
    // instead of reading them back. Under FileSection.
    std::vector<std::uint8_t> KeptHead;

    virtual std::int64_t GetSize();
    // The creator's handle id; the file is emptied.
    virtual std::int32_t CreateFile();
    // A new opener's handle id. ReadOnly in: what the opener asks; out:
    // what it is granted.
    virtual std::int32_t OpenFile(bool& ReadOnly);
    // Unknown ids are ignored.
    virtual void CloseFile(std::int32_t HandleId);
    virtual std::int32_t RenameFile(std::string_view NewName);
    virtual std::int32_t DeleteFile();
    // Bytes read at the opener's position (fewer at the end); 0 for an
    // unknown handle id.
    virtual std::int32_t ReadData(std::int32_t HandleId, void* Buffer, std::int32_t Count);
    // Each piece read at its own offset as a seek there and ReadData would
    // read it (Result 0 for an unknown handle id); the opener's position is
    // left past the last piece.
    virtual void ReadPieces(std::int32_t HandleId, korvex::os::TOSReadPiece* Pieces, std::size_t Count);
    // Count, or -1 (an opener granted ReadOnly gets EBADF); Count 0 cuts or
    // extends the file at the position. 0 for an unknown handle id.
    virtual std::int32_t WriteData(std::int32_t HandleId, const void* Buffer, std::int32_t Count);
    virtual bool FlushFile(std::int32_t HandleId);
    // The new position; 0 for an unknown handle id.
    virtual std::int64_t SeekFile(std::int32_t HandleId, int Origin, std::int64_t Offset);
    // Never waits: false at once when any byte of the range is held.
    virtual bool LockRange(std::int64_t Offset, std::int64_t Length);
    // Whether LockRange would succeed now; takes nothing.
    virtual bool CanLockRange(std::int64_t Offset, std::int64_t Length);
    // Releases the range that starts at Offset.
    virtual bool UnlockRange(std::int64_t Offset, std::int64_t Length);
    // Releases, all at once, the held ranges that make up [Offset, Offset +
    // Length) end to end; false, releasing nothing, when they do not.
    virtual bool UnlockRun(std::int64_t Offset, std::int64_t Length);

    // The opener with that id, or nullptr. Under FileSection.
    TFileOpener* FindOpener(std::int32_t HandleId);

    // While every opener is idle a disk file gives its shared open back to
    // the OS (the handle stays) and forgets its kept head; the re-take
    // fails when an exclusive opener holds the file or its name leads
    // elsewhere now. A memory file has nothing to give back.
    virtual bool GiveBackShares() { return true; }
    virtual bool RetakeShares() { return true; }
    // The OS handle closed for good, the openers left to close.
    virtual void DropHandle() {}

protected:
    // A write or cut at Position: the kept head goes when it starts inside
    // it (or the position is not known). Under FileSection.
    void ForgetHeadAt(std::int64_t Position) {
        if (Position < 0 || Position < static_cast<std::int64_t>(KeptHead.size())) KeptHead.clear();
    }

protected:
    // Adds an opener at position 0: its handle id, or a negative code when
    // no more can be counted.
    std::int32_t AddOpener(bool ReadOnly);
    // The opener's write permission checked: nullptr with Result 0 for an
    // unknown id, -1 (EBADF) for one granted ReadOnly.
    TFileOpener* WritableOpener(std::int32_t HandleId, std::int32_t& Result);
};

// A file kept in memory, in zero-filled pages of 65,536 bytes. Its bytes
// stay after its last opener closes it, until it is deleted or emptied.
class TMemoryFile : public TBaseFile {
public:
    static constexpr std::int64_t PageSize = 65536;
    // The largest table file the engine allows; writes beyond it fail.
    static constexpr std::int64_t MaxSize = 128'000'000'000;

    using TBaseFile::TBaseFile;
    ~TMemoryFile() override;

    // A write that would take the file past SpillBound bytes (0: no bound)
    // first moves its bytes into a disk file of its name, where it lives on
    // until it is deleted or emptied; that disk file goes with the object.
    // Only files that stand in for disk files have a bound, and listings of
    // memory files leave them out.
    std::int64_t SpillBound = 0;
    bool Spilled() const { return Disk != nullptr; }

    // Bytes covered by pages: a multiple of PageSize that only grows until
    // the file is emptied.
    std::int64_t Capacity() const { return std::int64_t(Pages.size()) * PageSize; }

    std::int32_t CreateFile() override;
    std::int32_t DeleteFile() override;
    std::int32_t ReadData(std::int32_t HandleId, void* Buffer, std::int32_t Count) override;
    std::int32_t WriteData(std::int32_t HandleId, const void* Buffer, std::int32_t Count) override;

private:
    using TPage = std::unique_ptr<std::uint8_t[]>;

    // The pages written to a new disk file; on failure (-1, errno set)
    // nothing has changed. Under FileSection.
    std::int32_t Spill();
    // Gives up the disk file, if any. Under FileSection.
    void DropDisk();
    std::unique_ptr<TPhysicalFile> Disk;
    std::int32_t DiskHandle = 0;

    // Adds pages until Capacity covers Target bytes. A page is allocated on
    // its first write; until then it reads as zeros.
    void GrowCapacity(std::int64_t Target);
    // Step(Page, OffsetInPage, DoneSoFar, PartLength) for each page that
    // [Start, Start + Count) touches, in order; Capacity must cover it.
    template <class TStep>
    void ForEachPagePart(std::int64_t Start, std::int64_t Count, TStep Step);

    std::vector<TPage> Pages;
};

// A file on disk with one OS handle per process, whoever opens it. The
// handle is opened read-write whenever the file allows it, whatever the
// first opener asked, so that a later opener that asks for writing gets it.
class TPhysicalFile : public TBaseFile {
public:
    using TBaseFile::TBaseFile;
    ~TPhysicalFile() override;

    korvex::os::TOSHandle Handle = 0;  // 0 while closed
    // CreateFile makes only a new file, refusing one that exists.
    bool CreateNew = false;

    // The size from the OS; moves the shared position to the end.
    std::int64_t GetSize() override;
    std::int32_t CreateFile() override;
    std::int32_t OpenFile(bool& ReadOnly) override;
    void CloseFile(std::int32_t HandleId) override;
    bool GiveBackShares() override;
    bool RetakeShares() override;
    void DropHandle() override;
    std::int32_t RenameFile(std::string_view NewName) override;
    std::int32_t DeleteFile() override;
    std::int32_t ReadData(std::int32_t HandleId, void* Buffer, std::int32_t Count) override;
    void ReadPieces(std::int32_t HandleId, korvex::os::TOSReadPiece* Pieces, std::size_t Count) override;
    std::int32_t WriteData(std::int32_t HandleId, const void* Buffer, std::int32_t Count) override;
    bool FlushFile(std::int32_t HandleId) override;
    std::int64_t SeekFile(std::int32_t HandleId, int Origin, std::int64_t Offset) override;
    bool LockRange(std::int64_t Offset, std::int64_t Length) override;
    bool CanLockRange(std::int64_t Offset, std::int64_t Length) override;
    bool UnlockRange(std::int64_t Offset, std::int64_t Length) override;
    bool UnlockRun(std::int64_t Offset, std::int64_t Length) override;

private:
    // The last OS error as a negative engine code.
    std::int32_t OSFailure();
};

}  // namespace rezezo
