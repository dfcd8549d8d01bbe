// The buffer cache of a table file. TBuffer is one cached unit (a record of
// the data file, a page of the index file, a block of the BLOB file);
// TBufferedFile is a TEngineFile with a cache of such units, kept in unit
// order with a most-recently-used chain. It reads runs of units ahead,
// writes changed units back as runs of consecutive units, and keeps changed
// units in memory while its table is in a transaction.
//
// The cache has no lock of its own: a table is used by one thread at a time,
// under its session's lock. The file's section brackets every seek with its
// read or write, because openers share the file object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/files/cache_seams.h"
#include "engine/core/files/engine_file.h"
#include "platform/os/bulk_block.h"

namespace rezezo {

class TBufferedFile;

// The fixed size counted for one buffer object beside its data, so that a
// budget gives the same number of buffers on every machine.
inline constexpr std::uint32_t RecordBufferOverhead = 36;
inline constexpr std::uint32_t PageBufferOverhead = 56;  // pages and BLOB blocks

// Buffers that a budget of BudgetBytes holds for units of DataSize bytes:
// BudgetBytes div (DataSize + Overhead), at most CountBound, at least 1;
// CountBound when DataSize is 0.
std::uint32_t CacheBufferCount(std::int32_t BudgetBytes, std::int32_t CountBound,
                               std::uint32_t DataSize, std::uint32_t Overhead);

class TBuffer;
class TPlainUnits;

// The changed flag of a buffer. It reads and assigns as a bool; a buffer
// that turns clean tells its file, whose victim search skips a run of
// changed buffers it has seen only while none of them can have turned clean.
class TDirtyFlag {
public:
    explicit TDirtyFlag(TBuffer& Holder) : Holder(Holder) {}
    TDirtyFlag(const TDirtyFlag&) = delete;
    TDirtyFlag& operator=(bool Value) {
        if (Flag && !Value) Cleaned();
        Flag = Value;
        Restamp();
        return *this;
    }
    TDirtyFlag& operator=(const TDirtyFlag& Other) { return *this = Other.Flag; }
    operator bool() const { return Flag; }

private:
    void Cleaned();
    void Restamp();

    TBuffer& Holder;
    bool Flag = false;
};

class TBuffer {
public:
    // Data is sized to Owner's GetDataSize and zero-filled.
    explicit TBuffer(TBufferedFile& Owner);
    virtual ~TBuffer() = default;
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    TBufferedFile* Owner;
    TDirtyFlag Dirty{*this};     // the data differs from the file
    std::uint16_t PinCount = 0;  // callers holding the buffer
    std::uint32_t Number = 0;    // the unit number, from 1
    std::unique_ptr<std::uint8_t[]> Data;
    std::uint32_t AllocatedSize = 0;
    std::uint32_t DataSize = 0;
    // The owner's unit size when the buffer was made. DataSize cannot tell
    // it later: an index page sizes its data to its entries.
    std::uint32_t MadeForSize = 0;
    TBuffer* Next = nullptr;  // MRU chain, toward less recently used
    TBuffer* Prev = nullptr;
    std::size_t StorageSlot = 0;  // its place in the owner's Storage
    // The unit's bytes as the file holds them, while KeptNumber is Number:
    // a commit's journal takes its old bytes from here instead of reading
    // them back. Only the owner's cache sets it (TBufferedFile::KeptImage).
    std::vector<std::uint8_t> Kept;
    std::uint32_t KeptNumber = 0;
    // Taken afresh from the owner whenever the buffer is made or Dirty is
    // assigned, which every load, clear, copy and change of its data does:
    // a reader that saw this stamp on unit Number and sees it again knows
    // the data is the same without comparing it.
    std::uint64_t Stamp = 0;

    // Dirty, Number and the first min(DataSize, Source.DataSize) bytes;
    // PinCount stays.
    virtual void Assign(const TBuffer& Source);
    // DataSize bytes in; Dirty := true.
    virtual void SetData(const void* Source);
    virtual void GetData(void* Dest) const;
    // Zero data, Dirty := false. Tag is for the kinds (an index page takes
    // its index number from it).
    virtual void Clear(std::uint8_t Tag);
    // GetDataSize bytes from the unit's disk image; Dirty := false. Kinds
    // decode or decipher here.
    virtual void LoadFromImage(const std::uint8_t* Image);
    // GetDataSize bytes into the unit's disk image, every other byte of its
    // GetImageSize zero; Dirty := false. Kinds encode or encipher here, and
    // fill the whole image too: the flush does not clear it first.
    virtual void SaveToImage(std::uint8_t* Image);
    // The same two for a file whose units are enciphered, on the image as
    // deciphered: LoadFromImage is the deciphering and LoadFromPlainImage,
    // SaveToImage is SaveToPlainImage and the enciphering. A unit kind that
    // deciphers nothing needs neither: they are its LoadFromImage and
    // SaveToImage.
    virtual void LoadFromPlainImage(const std::uint8_t* Plain);
    virtual void SaveToPlainImage(std::uint8_t* Plain);
    virtual bool SameAs(const TBuffer& Other) const;
    virtual bool SameData(const void* Other) const;

    void SetNumber(std::uint32_t Value) { Number = Value; }
    // Resizes the data block, never shrinking it.
    void SetSize(std::uint32_t Size);
    // A block of at least Size bytes, the data and DataSize kept.
    void Reserve(std::uint32_t Size);
    // This buffer's block goes to Other and Other's comes here; each keeps
    // its DataSize bytes. Done only where each block holds the other's data
    // and this one has room past its data to stage Other's: no block is
    // made. Bytes past DataSize are not kept. Says whether it was done.
    bool TradeBlocks(TBuffer& Other);
    void Pin() { ++PinCount; }
    void Unpin() {
        if (PinCount > 0) --PinCount;
    }
};

// The cached buffers by unit number, for a lookup that costs the same at
// any cache size: open addressing with linear probing, at most half full.
// A buffer is in it from when its unit is placed in the cache until it is
// chosen to leave, and keeps its number meanwhile.
class TUnitTable {
public:
    TBuffer* Find(std::uint32_t Number) const;
    // Number must not be in the table; 0 is never a unit.
    void Insert(TBuffer* Buffer);
    void Erase(std::uint32_t Number);
    void Clear();
    // No units, the room kept while it is at most four times Expected's:
    // a table refilled after every drop was grown anew each time.
    void Empty(std::size_t Expected);
    // Gives back the room a large transaction left: at most 8 slots a unit.
    void Fit();
    // Room for Count units without growing on the way: a preload knows how
    // many come, and each doubling would place every unit in again.
    void Reserve(std::size_t Count);
    std::size_t Size() const { return Count; }
    std::size_t Room() const { return Slots.size(); }

private:
    static constexpr std::size_t MinRoom = 16;
    struct TSlot {
        std::uint32_t Number = 0;  // 0: empty
        TBuffer* Buffer = nullptr;
    };
    std::vector<TSlot> Slots;  // a power of two in size, or empty
    std::size_t Count = 0;

    std::size_t Home(std::uint32_t Number) const;
    void Grow();
    void Rebuild(std::size_t Size);
};

class TBufferedFile : public TEngineFile {
public:
    // No cache at all when Table is remote.
    explicit TBufferedFile(TTableFileOwner& Table);
    // Closes the file; nothing is written.
    ~TBufferedFile() override;

    TTableFileOwner& Table;

    // The cached buffers in ascending unit number, as plain pointers so that
    // making room moves a few words; Storage owns them in no order.
    // Capacity is the cache's current limit. A deque, because the usual
    // change is at an end: appends come in at the top while the oldest,
    // lowest units leave at the bottom, and an insert or removal elsewhere
    // moves only the shorter side.
    struct TBufferList {
        // A constructor of its own, not member initialisers: clang decides
        // whether std::optional may build the list before this class is
        // complete, and would answer no.
        TBufferList() : Capacity(0) {}
        std::deque<TBuffer*> Items;
        std::size_t Capacity;
        std::vector<std::unique_ptr<TBuffer>> Storage;
    };

    // Opens only when not open.
    void OpenFile() override;
    // Drops every buffer unwritten, then closes: the table flushes first.
    void CloseFile() override;

    // The pinned buffer of unit Number. Number = GetUnitCount + 1 appends a
    // unit without reading. With ReadAhead and a direction, a miss reads the
    // cursor's run of units in one call. False, with Buffer nil, when the
    // cursor reports that the table changed: the caller starts over.
    bool GetBuffer(TCacheCursor* Cursor, std::uint8_t Tag, std::uint32_t Number, bool ReadAhead,
                   TReadDirection Direction, TBuffer*& Buffer);
    // Unpins; nil is allowed. Every buffer from GetBuffer is released once.
    void ReleaseBuffer(TBuffer* Buffer);
    // Writes every changed, unpinned buffer, one write per run of
    // consecutive units, a run bridging a short gap of clean units whose
    // file bytes are kept (written back unchanged); true when anything
    // was written. A buffer stays
    // Dirty until its run is written, so a failed write (9218) loses
    // nothing. Without ForSpace a Dirty pinned buffer raises the corrupt
    // error; with it, it is skipped.
    bool FlushBuffers(bool ForSpace);
    // Frees one buffer that is neither Dirty nor pinned, flushing to make
    // one when there is none (also inside a transaction).
    bool FreeOneBuffer();
    // Shrinks back to GetCacheSize, as far as Dirty and pinned buffers allow.
    void TrimCache();
    // Lets the cache hold Count buffers, never fewer than its limit now,
    // until ResetCache, TrimCache or NarrowCache.
    void WidenCache(std::uint32_t Count);
    // Back to GetCacheSize as the limit, or to the buffers held when more:
    // no buffer is written or dropped, so it cannot fail.
    void NarrowCache() noexcept;
    // Units 1..Count read into the cache in windows of Window units, as a
    // forward read-ahead reads them, and left unpinned. For a run that holds
    // its table exclusively and then reads the units out of order, under a
    // TWideCache that holds them all: one read call per window instead of
    // one per unit.
    void Preload(std::uint8_t Tag, std::uint32_t Count, std::uint32_t Window);
    // For a run that holds the file against every writer and reads its
    // units out of order: the file's bytes up to its last unit read in
    // windows of Window bytes into one block, when they fit Budget; a miss
    // inside them is then copied from the block instead of costing a read
    // call (or a piece of one) of its own, and the cache works as before.
    // Only a speed-up: false, holding nothing, when the bytes do not fit or
    // cannot be read. A write through this file, FreeBuffers (the table
    // changed) and DropHeldImage let them go.
    bool HoldImage(std::uint64_t Budget, std::uint32_t Window);
    void DropHeldImage() noexcept;
    bool HoldsImage() const { return HeldSize > 0; }
    // For a reader that copies a unit out and releases it at once: unit
    // Number loaded from the held image into a buffer outside the cache,
    // when the image holds it and neither the cache nor an append run does,
    // so that the miss costs a copy without the room-making of a place in
    // the cache. Buffer is nil when the unit is not served so (the caller
    // reads through GetBuffer); false, with Buffer nil, when the cursor
    // reports that the table changed, as GetBuffer does. The buffer is
    // released as GetBuffer's are and never changed. With a direction, the
    // held bytes of the unit the cursor reads next are asked for ahead.
    bool GetLooseBuffer(TCacheCursor* Cursor, std::uint32_t Number, TReadDirection Direction, TBuffer*& Buffer);
    // For a file that only grows while nothing else reads or writes it (a
    // new table filled by a copy that holds it exclusively, outside a
    // transaction): from BeginAppendRun on, a unit appended by GetBuffer is
    // built in a buffer outside the cache, and its image joins a run of
    // consecutive units that goes to the file in one write of at most
    // 64 KiB, the same bytes a flush of those units would write. It
    // spares each unit the cache's room-making (a victim, a flush, a place
    // in the list) while it could only ever be written once. The units
    // still open (the last few appended) are served by GetBuffer like cached
    // ones; a read of a unit of the run already sealed, FlushBuffers and
    // EndAppendRun write the run first, and FreeBuffers and CloseFile drop it unwritten, as they drop
    // changed buffers. EndAppendRun writes and ends it; it may raise, and
    // the run then stays for a later flush.
    void BeginAppendRun();
    void EndAppendRun();
    bool InAppendRun() const { return Appending.On; }
    // Off, BeginAppendRun starts nothing: for the tests that hold a run's
    // bytes against those the cache writes for the same appends.
    static inline bool AppendRunsAllowed = true;

    // Drops every buffer, changed or not, without writing (rollback, a
    // change by another session). The buffer objects of the units dropped
    // are kept, at most as many as the cache holds, for the reads that
    // follow: a writer among others drops its cache at every commit of
    // theirs, and built each buffer anew. TrimCache and CloseFile let them
    // go.
    void FreeBuffers();
    // Buffer objects kept by FreeBuffers for reuse.
    std::size_t CountIdle() const { return Idle.size(); }
    std::int64_t GetEndOffset();

    // Abstract slots filled by the file kinds.
    virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
    [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
    // Raises 9479 when one more unit does not fit.
    virtual void CheckTableFull() = 0;
    // One more unit; the header is changed.
    virtual void AddUnit() = 0;
    virtual std::uint32_t GetCacheSize() = 0;
    virtual std::uint32_t GetReadAheadCount() = 0;
    virtual std::uint32_t GetImageSize() = 0;  // bytes of a unit on disk
    virtual std::uint32_t GetDataSize() = 0;   // bytes of a unit in its buffer
    virtual std::int64_t GetHeaderSize() = 0;  // offset of unit 1
    virtual std::uint32_t GetUnitCount() = 0;
    virtual std::uint32_t GetChangeCounter() = 0;
    virtual std::uint8_t GetMRUScanCount() = 0;
    virtual std::uint8_t GetCacheGrowth() = 0;
    // Units worth reading at once for Cursor; 1 here.
    virtual std::uint32_t GetCursorReadAhead(TCacheCursor* Cursor, TReadDirection Direction);
    // Capacity := GetCacheSize, then ReadAheadCount := GetReadAheadCount.
    virtual void ResetCache();
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool Force) = 0;
    virtual void MarkHeaderChanged() = 0;
    // Cuts the file after its header; buffers and unit count are the
    // caller's.
    virtual void Truncate();
    virtual void VerifyFile() = 0;
    virtual bool RepairFile(TCacheCursor* Cursor, bool VerifyOnly) = 0;
    // Re-reads the header; true when another process changed it.
    virtual bool HeaderChanged() = 0;

    // -1, 0 or 1 as A is below, equal to or above B: the order of Buffers.
    static int CompareBufferNumbers(std::uint32_t A, std::uint32_t B) {
        return A < B ? -1 : (A > B ? 1 : 0);
    }

    const std::optional<TBufferList>& GetBuffers() const { return Buffers; }
    // The cached buffer of unit Number, nil when none; the cache is not
    // touched.
    TBuffer* FindCached(std::uint32_t Number) const { return Units.Find(Number); }
    // Units FindCached knows of: as many as Items holds when no step of
    // making room is under way.
    std::size_t CountCached() const { return Units.Size(); }
    std::size_t GetUnitTableRoom() const { return Units.Room(); }
    TBuffer* GetMRUHead() const { return MRUHead; }
    TBuffer* GetMRUTail() const { return MRUTail; }
    // The buffer nearest the MRU head of the run at the chain's tail that
    // the victim search found changed; nil when it knows of none. Every
    // buffer from it to the tail is Dirty.
    TBuffer* GetDirtyTailRun() const { return DirtyRun; }
    // A buffer turned clean: the run may hold a victim now.
    void ForgetDirtyRun() { DirtyRun = nullptr; }
    std::uint32_t GetReadAheadLimit() const { return ReadAheadCount; }
    // A stamp no buffer of this file has had before.
    std::uint64_t NextStamp() { return ++LastStamp; }
    // The last stamp given: unchanged while no buffer of this file was
    // loaded, changed or copied.
    std::uint64_t LatestStamp() const { return LastStamp; }

    // From On, each unit read or written keeps its disk image beside its
    // buffer, so that a commit can journal a changed unit's old bytes
    // without reading them back. Off drops nothing: an image stays right
    // until its unit is written again, and every write keeps or forgets it.
    void KeepImages(bool On) { KeepingImages = On; }
    // The disk image of Buffer's unit, exactly as the file holds it now
    // (GetImageSize bytes); nil when none is kept. A unit written while its
    // table is in a transaction (an early write to make room) has none: its
    // old bytes are no longer the file's.
    const std::uint8_t* KeptImage(const TBuffer& Buffer);
    // The kept images are not the file's any more (its bytes were put back
    // from a journal): they go.
    void ForgetImages() noexcept;
    static void ForgetImage(TBuffer& Buffer) noexcept { Buffer.KeptNumber = 0; }

    // The deciphered units of an enciphered file kept beside the cache
    // (engine/core/files/plain_units.h); nil while none is kept.
    const TPlainUnits* GetPlainUnits() const { return Plain.get(); }

protected:
    std::optional<TBufferList> Buffers;
    std::optional<std::vector<TBuffer*>> WriteList;  // scratch of FlushBuffers
    std::uint32_t ReadAheadCount = 0;                // set by ResetCache

private:
    // The file range being read, so that a flush for space leaves its
    // changed units alone; both 0 when no read runs.
    std::uint32_t ReadWindowSize = 0;
    std::int64_t ReadWindowStart = 0;
    // The work image of a read: kept for the next read while it is small,
    // freed after a large read-ahead.
    std::unique_ptr<std::uint8_t[]> ReadImage;
    std::uint32_t ReadImageSize = 0;
    // The work image of a flush: a small one stays for the next flush, a
    // large one goes after it. Each unit's save fills its part whole, so it
    // is never cleared first.
    std::unique_ptr<std::uint8_t[]> WriteImage;
    std::size_t WriteImageSize = 0;
    bool KeepingImages = false;
    // The image of a single unit read or written while images are kept. Its
    // block goes to the unit's buffer as the kept image and the buffer's old
    // block comes back here: a trade, not a copy of every image.
    std::vector<std::uint8_t> LoneImage;
    // HoldImage's block and how many of the file's bytes it holds.
    korvex::os::TBulkBlock Held;
    std::uint64_t HeldSize = 0;
    // GetLooseBuffer's buffer; made when first needed.
    std::unique_ptr<TBuffer> Loose;
    // Size bytes at Offset copied from the held block when it holds them all.
    bool CopyHeld(std::uint8_t* Into, std::int64_t Offset, std::uint32_t Size) const;
    // The units appended since BeginAppendRun and not written yet: the
    // images of First .. First + Count - 1, then Open, the last few still
    // in their buffers, in ascending numbers (a BLOB chain holds one block
    // while it takes the next). Spare keeps the buffers of sealed units.
    struct TAppendRun {
        static constexpr std::size_t MaxOpen = 4;
        bool On = false;
        std::vector<std::unique_ptr<TBuffer>> Open;
        std::vector<std::unique_ptr<TBuffer>> Spare;
        std::vector<std::uint8_t> Images;
        std::uint32_t First = 0;
        std::uint32_t Count = 0;
    };
    TAppendRun Appending;
    // Unit Number appended outside the cache; nil when every open unit is
    // still held, and the cache takes it.
    TBuffer* AppendOutsideCache(std::uint8_t Tag, std::uint32_t Number);
    // The open units from the lowest on that nobody holds join the images;
    // a full run is written.
    void SealReleasedUnits();
    void SealUnit(TBuffer& Unit);
    // The images and the open units nobody holds go to the file; true when
    // anything was written. A failed write keeps them. A held open unit
    // that changed is the corrupt error, as in FlushBuffers, unless
    // ForSpace.
    bool WriteAppendRun(bool ForSpace);
    // The images alone; the open units stay.
    bool WriteSealedUnits();
    void DropAppendRun() noexcept;

    TBuffer* MRUHead = nullptr;
    TBuffer* MRUTail = nullptr;
    // Inside a transaction the tail of the chain fills with changed buffers
    // that may not be written; remembering how far they reach spares the
    // victim search a walk past all of them on every miss.
    TBuffer* DirtyRun = nullptr;
    // Scratch of the room-making steps, kept to spare allocations per read.
    std::vector<TBuffer*> Spares;
    std::vector<TBuffer*> Fresh;
    std::vector<std::size_t> Dropped;
    std::vector<std::size_t> WindowPlaces;
    std::vector<std::uint32_t> Scattered;
    std::vector<korvex::os::TOSReadPiece> Pieces;  // scratch of ReadScattered
    std::deque<TBuffer*> MergedItems;
    std::size_t LastFound = 0;  // where FindBuffer found a unit last
    std::uint64_t LastStamp = 0;
    // Items by number; a buffer leaves it when chosen as a victim, before
    // a spare can take another number.
    TUnitTable Units;
    // Buffers FreeBuffers let go, owned and in no list: a spare is taken
    // from here before one is made. Each takes its unit through Clear, as a
    // victim does.
    std::vector<std::unique_ptr<TBuffer>> Idle;
    static constexpr std::size_t MaxIdle = 256;
    // An idle buffer of today's unit size, else a new one.
    std::unique_ptr<TBuffer> ReuseOrNewBuffer();

    TBufferList& List();
    std::int64_t UnitOffset(std::uint32_t Number);
    bool InReadWindow(std::uint32_t Number);
    TBuffer* FindRecentBuffer(std::uint32_t Number);
    // The cached buffer of unit Number, nil when none. Where Items holds
    // consecutive units from its first on (a preloaded file, one filled
    // from its start), the place follows from the number: one look into
    // Items, not a probe into Units, whose slots lie far apart and miss the
    // processor's cache on every lookup of a walk in another order.
    TBuffer* FindHeld(std::uint32_t Number);
    // Binary search; when not found, Index is the insertion point.
    bool FindBuffer(std::uint32_t Number, std::size_t& Index);
    TBuffer* ReadUnits(std::uint8_t Tag, std::uint32_t Number, TReadDirection Direction,
                       std::uint32_t Count);
    // ReadImage holds at least Size bytes.
    void ReserveReadImage(std::uint32_t Size);
    // Whether a read may come back short without an error.
    bool ShortReadAllowed();
    // Size bytes from Offset into Into, in the file's section; the bytes
    // read.
    std::int32_t ReadImageAt(std::uint8_t* Into, std::int64_t Offset, std::uint32_t Size);
    // The units Cursor will read next that are neither cached nor in the
    // window First..First + Count - 1, one read each: the lock and change
    // check of the miss serve them all. Read before the window, so that the
    // unit asked for still ends at the MRU head.
    void ReadScattered(TCacheCursor& Cursor, std::uint8_t Tag, std::uint32_t Number, TReadDirection Direction,
                       std::uint32_t First, std::uint32_t Count);

    // Making room works in three steps, so that a window of many units moves
    // the list once: PrepareSpares finds the buffers (new ones while the
    // capacity allows, then victims, which leave the MRU chain and have their
    // places noted in Dropped); UseSpare gives each its unit; PlaceFresh
    // takes the Dropped places out of Items and puts the Fresh buffers in.
    void PrepareSpares(std::size_t Count);
    TBuffer* UseSpare(std::uint8_t Tag, std::uint32_t Number);
    void PlaceFresh(bool Descending);
    // Items[At], whose number changed, moves to its sorted place.
    void MoveToPlace(std::size_t At);
    // Frees what an interrupted step left: the spares and Broken, after the
    // fresh buffers are placed.
    void AbandonSpares(TBuffer* Broken);
    TBuffer* Adopt(std::unique_ptr<TBuffer> Buffer);
    void Discard(TBuffer* Buffer);

    // Image as Buffer's kept image when images are kept, else none.
    void NoteImage(TBuffer& Buffer, const std::uint8_t* Image);
    // LoneImage becomes Buffer's kept image; images are kept.
    void TradeLoneImage(TBuffer& Buffer);
    // An enciphered file's units are deciphered once while they stay as
    // the file holds them: the images deciphered are kept in Plain, beyond
    // the cache's own few buffers, and a miss whose unit is kept there
    // loads it without a read. They go with every write of their unit and
    // whenever the buffers go (another session's change, a rollback).
    std::unique_ptr<TPlainUnits> Plain;
    // Plain when the file's units are enciphered and it has a cache, made
    // when first needed; nil otherwise.
    TPlainUnits* PlainCache();
    // Buffer takes Image, a unit's image as read, through the kept
    // deciphered units where the file keeps them.
    void LoadImage(TBuffer& Buffer, const std::uint8_t* Image);
    // Buffer's image for a write into Image, its deciphered image kept.
    void SaveImage(TBuffer& Buffer, std::uint8_t* Image);
    // A miss of unit Number served from Plain: the run of at most Count
    // units from Number in Direction that Plain keeps and the cache does
    // not hold, loaded without a read; nil when Plain does not keep Number.
    TBuffer* LoadPlainUnits(std::uint8_t Tag, std::uint32_t Number, TReadDirection Direction, std::uint32_t Count);
    // The units of a read window from Number on (Count of them in
    // Direction) up to the first that Plain keeps: the read stops there.
    std::uint32_t UnitsBeforePlain(std::uint32_t Number, TReadDirection Direction, std::uint32_t Count);
    TBuffer* FindVictim();
    // A victim, flushing for one when there is none and Flush allows.
    TBuffer* TakeVictim(bool Flush);
    // Run holds changed buffers in ascending unit order; a gap between two
    // of them holds only units Bridgeable found, written from their kept
    // images.
    void WriteRun(TBuffer* const* Run, std::size_t Length);
    // Whether the units between Before and After, a few at most, are all
    // cached, clean, outside a running read and with the file's bytes
    // kept, so that one write can cover both sides.
    bool Bridgeable(std::uint32_t Before, std::uint32_t After);
    void LinkAtHead(TBuffer* Buffer);
    void Unlink(TBuffer* Buffer);
    void MoveToHead(TBuffer* Buffer);
};

// A wider cache for the life of a run that holds its table exclusively and
// reads the file out of order (verify and repair look up every record's
// keys in record order): pages stay read once instead of once per lookup.
class TWideCache {
public:
    TWideCache(TBufferedFile& File, std::uint32_t Count) : File(File) { File.WidenCache(Count); }
    ~TWideCache() { File.NarrowCache(); }
    TWideCache(const TWideCache&) = delete;
    TWideCache& operator=(const TWideCache&) = delete;

private:
    TBufferedFile& File;
};

}  // namespace rezezo
