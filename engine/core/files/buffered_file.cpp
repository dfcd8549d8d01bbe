#include "engine/core/files/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/files/plain_units.h"

namespace rezezo {

namespace {

// A run longer than this goes out in several writes, so one write call and
// its work image stay bounded even after a transaction grew the cache. The
// bound is small because the kernel's page cache sizes the blocks it keeps
// a file's pages in by the writes that first make them: after a bulk commit
// wrote 16 MiB runs, each later single-page write of a commit cost its page's
// whole 2 MiB block (on ext4, a 4 KB write into a file first written in 16
// MiB writes took seven times as long as into one first written in 64 KB
// writes), and the bill's commit spent a third of its time there.
constexpr std::uint64_t kMaxRunBytes = 64u << 10;

// Changed units this close apart go out in one write, the units between
// them written as the file holds them: a write call costs more than the
// bytes it repeats. Index pages changed by one commit often lie every
// other page, where two indexes grew side by side.
constexpr std::uint32_t kMaxBridgedUnits = 2;

// A read's or a flush's work image up to this size stays for the next one:
// most reads are of one unit, and allocating, filling and freeing a block
// for each of them cost more than the read itself under the sanitizers.
constexpr std::uint32_t kKeptReadImageBytes = 64u << 10;

// Size zero bytes, set in one block move: a value-initialised array is
// filled byte by byte under the sanitizers, and buffers are made and grown
// on every insert.
std::unique_ptr<std::uint8_t[]> ZeroedBlock(std::uint32_t Size) {
    auto Block = std::make_unique_for_overwrite<std::uint8_t[]>(Size);
    std::memset(Block.get(), 0, Size);
    return Block;
}

}  // namespace

std::uint32_t CacheBufferCount(std::int32_t BudgetBytes, std::int32_t CountBound,
                               std::uint32_t DataSize, std::uint32_t Overhead) {
    const std::int64_t Bound = std::max<std::int64_t>(CountBound, 1);
    std::int64_t Count = Bound;
    if (DataSize != 0)
        Count = std::min<std::int64_t>(std::max<std::int64_t>(BudgetBytes, 0) /
                                           (std::int64_t{DataSize} + Overhead),
                                       Bound);
    return static_cast<std::uint32_t>(std::max<std::int64_t>(Count, 1));
}

// ---- TBuffer ----

void TDirtyFlag::Cleaned() { Holder.Owner->ForgetDirtyRun(); }

void TDirtyFlag::Restamp() { Holder.Stamp = Holder.Owner->NextStamp(); }

TBuffer::TBuffer(TBufferedFile& Owner)
    : Owner(&Owner),
      Data(ZeroedBlock(Owner.GetDataSize())),
      AllocatedSize(Owner.GetDataSize()),
      DataSize(AllocatedSize),
      MadeForSize(AllocatedSize),
      Stamp(Owner.NextStamp()) {}

void TBuffer::Assign(const TBuffer& Source) {
    Dirty = Source.Dirty;
    Number = Source.Number;
    std::memcpy(Data.get(), Source.Data.get(), std::min(DataSize, Source.DataSize));
}

void TBuffer::SetData(const void* Source) {
    std::memcpy(Data.get(), Source, DataSize);
    Dirty = true;
}

void TBuffer::GetData(void* Dest) const { std::memcpy(Dest, Data.get(), DataSize); }

void TBuffer::Clear(std::uint8_t /*Tag*/) {
    std::memset(Data.get(), 0, AllocatedSize);
    Dirty = false;
}

void TBuffer::LoadFromImage(const std::uint8_t* Image) {
    std::memcpy(Data.get(), Image, std::min(Owner->GetDataSize(), AllocatedSize));
    Dirty = false;
}

void TBuffer::SaveToImage(std::uint8_t* Image) {
    const std::uint32_t Size = Owner->GetImageSize();
    const std::uint32_t Copied = std::min({Owner->GetDataSize(), AllocatedSize, Size});
    std::memcpy(Image, Data.get(), Copied);
    std::memset(Image + Copied, 0, Size - Copied);
    Dirty = false;
}

void TBuffer::LoadFromPlainImage(const std::uint8_t* Plain) { LoadFromImage(Plain); }

void TBuffer::SaveToPlainImage(std::uint8_t* Plain) { SaveToImage(Plain); }

bool TBuffer::SameAs(const TBuffer& Other) const {
    return DataSize == Other.DataSize && std::memcmp(Data.get(), Other.Data.get(), DataSize) == 0;
}

bool TBuffer::SameData(const void* Other) const {
    return std::memcmp(Data.get(), Other, DataSize) == 0;
}

void TBuffer::SetSize(std::uint32_t Size) {
    if (Size == DataSize) return;
    Reserve(Size);
    DataSize = Size;
}

void TBuffer::Reserve(std::uint32_t Size) {
    if (Size <= AllocatedSize) return;
    auto Grown = std::make_unique_for_overwrite<std::uint8_t[]>(Size);
    std::memcpy(Grown.get(), Data.get(), AllocatedSize);
    std::memset(Grown.get() + AllocatedSize, 0, Size - AllocatedSize);
    Data = std::move(Grown);
    AllocatedSize = Size;
}

bool TBuffer::TradeBlocks(TBuffer& Other) {
    if (&Other == this || DataSize > Other.AllocatedSize || Other.DataSize > AllocatedSize - DataSize) return false;
    std::uint8_t* Staged = Data.get() + DataSize;
    std::memcpy(Staged, Other.Data.get(), Other.DataSize);
    std::memcpy(Other.Data.get(), Data.get(), DataSize);
    std::memmove(Data.get(), Staged, Other.DataSize);
    std::swap(Data, Other.Data);
    std::swap(AllocatedSize, Other.AllocatedSize);
    return true;
}

// ---- TUnitTable ----

std::size_t TUnitTable::Home(std::uint32_t Number) const {
    // Fibonacci hashing: neighbouring units land far apart.
    return static_cast<std::size_t>(Number * 0x9E3779B9u) & (Slots.size() - 1);
}

TBuffer* TUnitTable::Find(std::uint32_t Number) const {
    if (Slots.empty()) return nullptr;
    const std::size_t Mask = Slots.size() - 1;
    for (std::size_t At = Home(Number);; At = (At + 1) & Mask) {
        if (Slots[At].Number == Number) return Slots[At].Buffer;
        if (Slots[At].Number == 0) return nullptr;
    }
}

void TUnitTable::Insert(TBuffer* Buffer) {
    if (2 * (Count + 1) > Slots.size()) Grow();
    const std::size_t Mask = Slots.size() - 1;
    std::size_t At = Home(Buffer->Number);
    while (Slots[At].Number != 0) At = (At + 1) & Mask;
    Slots[At] = {Buffer->Number, Buffer};
    ++Count;
}

void TUnitTable::Erase(std::uint32_t Number) {
    if (Slots.empty()) return;
    const std::size_t Mask = Slots.size() - 1;
    std::size_t Hole = Home(Number);
    while (Slots[Hole].Number != Number) {
        if (Slots[Hole].Number == 0) return;
        Hole = (Hole + 1) & Mask;
    }
    // Later members of the probe run move back into the hole when their
    // home does not lie between the hole and them, so no search stops short.
    for (std::size_t Next = (Hole + 1) & Mask; Slots[Next].Number != 0; Next = (Next + 1) & Mask) {
        const std::size_t Wanted = Home(Slots[Next].Number);
        const bool Between = Hole <= Next ? (Hole < Wanted && Wanted <= Next) : (Hole < Wanted || Wanted <= Next);
        if (Between) continue;
        Slots[Hole] = Slots[Next];
        Hole = Next;
    }
    Slots[Hole] = {};
    --Count;
}

void TUnitTable::Clear() {
    std::vector<TSlot>().swap(Slots);
    Count = 0;
}

void TUnitTable::Empty(std::size_t Expected) {
    if (Slots.size() > MinRoom && Slots.size() / 4 > Expected) {
        Clear();
        return;
    }
    std::fill(Slots.begin(), Slots.end(), TSlot{});
    Count = 0;
}

void TUnitTable::Fit() {
    if (Slots.size() <= MinRoom || 8 * Count >= Slots.size()) return;
    std::size_t Size = MinRoom;
    while (Size < 2 * Count) Size *= 2;
    Rebuild(Size);
}

void TUnitTable::Reserve(std::size_t Count) {
    if (2 * Count <= Slots.size()) return;
    std::size_t Size = std::max<std::size_t>(Slots.size(), MinRoom);
    while (Size < 2 * Count) Size *= 2;
    Rebuild(Size);
}

void TUnitTable::Grow() { Rebuild(std::max<std::size_t>(2 * Slots.size(), MinRoom)); }

void TUnitTable::Rebuild(std::size_t Size) {
    std::vector<TSlot> Old(Size);
    Old.swap(Slots);
    Count = 0;
    for (const TSlot& Slot : Old)
        if (Slot.Number != 0) Insert(Slot.Buffer);
}

// ---- TBufferedFile ----

TBufferedFile::TBufferedFile(TTableFileOwner& Table) : Table(Table) {
    if (!Table.IsRemote()) {
        Buffers.emplace();
        WriteList.emplace();
    }
}

TBufferedFile::~TBufferedFile() { TBufferedFile::CloseFile(); }

void TBufferedFile::OpenFile() {
    if (Opened) return;
    Plain.reset();
    TEngineFile::OpenFile();
    // What the file's last opener kept, to be checked against the file.
    if (Buffers) Plain = TakeStashedPlainUnits(FileName);
}

void TBufferedFile::CloseFile() {
    if (!Opened) return;
    FreeBuffers();
    StashPlainUnits(FileName, std::move(Plain));
    Appending = TAppendRun{};
    KeepingImages = false;
    Idle.clear();
    TEngineFile::CloseFile();
}

TBufferedFile::TBufferList& TBufferedFile::List() {
    if (!Buffers) RaiseBuffersCorrupt();  // a remote table's file has no cache
    return *Buffers;
}

std::int64_t TBufferedFile::UnitOffset(std::uint32_t Number) {
    return GetHeaderSize() + (std::int64_t{Number} - 1) * GetImageSize();
}

bool TBufferedFile::InReadWindow(std::uint32_t Number) {
    if (ReadWindowSize == 0) return false;
    const std::int64_t Offset = UnitOffset(Number);
    return Offset >= ReadWindowStart && Offset < ReadWindowStart + std::int64_t{ReadWindowSize};
}

std::int64_t TBufferedFile::GetEndOffset() {
    return GetHeaderSize() + std::int64_t{GetUnitCount()} * GetImageSize();
}

std::uint32_t TBufferedFile::GetCursorReadAhead(TCacheCursor*, TReadDirection) { return 1; }

void TBufferedFile::ResetCache() {
    if (Buffers) Buffers->Capacity = GetCacheSize();
    ReadAheadCount = GetReadAheadCount();
}

void TBufferedFile::Truncate() {
    if (Plain) Plain->Uncheck();
    {
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, GetHeaderSize());
        WriteBuffer(nullptr, 0);
    }
    if (Table.GetForceBufferFlush()) FlushFile();
    Table.SetWritten(true);
}

// -- MRU chain --

void TBufferedFile::LinkAtHead(TBuffer* Buffer) {
    Buffer->Prev = nullptr;
    Buffer->Next = MRUHead;
    if (MRUHead != nullptr) MRUHead->Prev = Buffer;
    MRUHead = Buffer;
    if (MRUTail == nullptr) MRUTail = Buffer;
}

void TBufferedFile::Unlink(TBuffer* Buffer) {
    // The rest of the run stays changed and closes up behind it.
    if (Buffer == DirtyRun) DirtyRun = Buffer->Next;
    if (Buffer->Prev != nullptr) Buffer->Prev->Next = Buffer->Next;
    else MRUHead = Buffer->Next;
    if (Buffer->Next != nullptr) Buffer->Next->Prev = Buffer->Prev;
    else MRUTail = Buffer->Prev;
    Buffer->Next = Buffer->Prev = nullptr;
}

void TBufferedFile::MoveToHead(TBuffer* Buffer) {
    if (Buffer == MRUHead) return;
    Unlink(Buffer);
    LinkAtHead(Buffer);
}

// -- lookup --

TBuffer* TBufferedFile::FindRecentBuffer(std::uint32_t Number) {
    TBuffer* Buffer = MRUHead;
    for (unsigned Scan = GetMRUScanCount(); Scan > 0 && Buffer != nullptr; --Scan) {
        if (Buffer->Number == Number) return Buffer;
        Buffer = Buffer->Next;
    }
    return nullptr;
}

bool TBufferedFile::FindBuffer(std::uint32_t Number, std::size_t& Index) {
    const auto& Items = List().Items;
    // A scan asks for the neighbours of the unit it found last: look there
    // before searching. Numbers are unique, so a match is the answer.
    for (std::size_t At = LastFound > 0 ? LastFound - 1 : 0; At <= LastFound + 1 && At < Items.size(); ++At)
        if (Items[At]->Number == Number) {
            Index = LastFound = At;
            return true;
        }
    std::size_t Low = 0;
    std::size_t High = Items.size();
    while (Low < High) {
        const std::size_t Mid = Low + (High - Low) / 2;
        const int Order = CompareBufferNumbers(Items[Mid]->Number, Number);
        if (Order == 0) {
            Index = LastFound = Mid;
            return true;
        }
        if (Order < 0) Low = Mid + 1;
        else High = Mid;
    }
    Index = Low;
    return false;
}

TBuffer* TBufferedFile::FindHeld(std::uint32_t Number) {
    const auto& Items = List().Items;
    if (!Items.empty()) {
        const std::uint32_t Lowest = Items.front()->Number;
        if (Number >= Lowest && Number - Lowest < Items.size()) {
            TBuffer* Guess = Items[Number - Lowest];
            if (Guess->Number == Number) return Guess;
        }
    }
    return Units.Find(Number);
}

// -- getting buffers --

bool TBufferedFile::GetBuffer(TCacheCursor* Cursor, std::uint8_t Tag, std::uint32_t Number,
                              bool ReadAhead, TReadDirection Direction, TBuffer*& Buffer) {
    Buffer = nullptr;
    if (Number == 0 || !Buffers) RaiseBuffersCorrupt();
    const std::uint64_t UnitCount = GetUnitCount();

    if (Number == UnitCount + 1) {
        CheckTableFull();
        if (Units.Find(Number) != nullptr) RaiseBuffersCorrupt();  // a unit past the end
        if (Plain) Plain->Erase(Number);
        if (Appending.On && !Table.GetInTransaction()) {
            if (TBuffer* Outside = AppendOutsideCache(Tag, Number)) {
                AddUnit();
                Buffer = Outside;
                return true;
            }
        }
        TBuffer* Result = nullptr;
        try {
            PrepareSpares(1);
            Result = UseSpare(Tag, Number);
            Fresh.push_back(Result);
        } catch (...) {
            AbandonSpares(nullptr);
            throw;
        }
        PlaceFresh(false);
        Result->Pin();
        AddUnit();
        Buffer = Result;
        return true;
    }

    if (Appending.On) {
        for (const auto& Open : Appending.Open)
            if (Open->Number == Number) {
                Open->Pin();
                Buffer = Open.get();
                return true;
            }
        if (Number >= Appending.First && Number - Appending.First < Appending.Count) WriteSealedUnits();
    }
    TBuffer* Found = FindRecentBuffer(Number);
    if (Found == nullptr) Found = FindHeld(Number);
    if (Found != nullptr) {
        MoveToHead(Found);
    } else {
        if (Cursor != nullptr && !Table.GetStrictChangeDetection() && Cursor->LockAndCheckChanged())
            return false;
        std::uint32_t Count = 1;
        if (ReadAhead && Direction != TReadDirection::None) {
            const std::uint64_t Wanted = GetCursorReadAhead(Cursor, Direction);
            // A backward window ends at the unit and must not reach before
            // unit 1; a forward one stops at the last unit.
            const std::uint64_t Available =
                Direction == TReadDirection::Backward ? Number
                : Number <= UnitCount                 ? UnitCount - Number + 1
                                                      : 1;
            Count = static_cast<std::uint32_t>(std::max<std::uint64_t>(std::min(Wanted, Available), 1));
        }
        Found = LoadPlainUnits(Tag, Number, Direction, Count);
        if (Found == nullptr) {
            Count = UnitsBeforePlain(Number, Direction, Count);
            if (Cursor != nullptr && ReadAhead && Direction != TReadDirection::None)
                ReadScattered(*Cursor, Tag, Number, Direction,
                              Direction == TReadDirection::Backward ? Number - Count + 1 : Number, Count);
            Found = ReadUnits(Tag, Number, Direction, Count);
        }
    }
    if (Found == nullptr || Found->Number != Number) RaiseBuffersCorrupt();
    Found->Pin();
    Buffer = Found;
    return true;
}

void TBufferedFile::ReleaseBuffer(TBuffer* Buffer) {
    if (Buffer != nullptr) Buffer->Unpin();
}

void TBufferedFile::ReserveReadImage(std::uint32_t Size) {
    // Only the whole units read are used, so the image needs no zeroing.
    if (ReadImageSize >= Size) return;
    ReadImage.reset();
    ReadImageSize = 0;
    ReadImage = std::make_unique_for_overwrite<std::uint8_t[]>(Size);
    ReadImageSize = Size;
}

bool TBufferedFile::ShortReadAllowed() {
    // Units appended since the last write may still exist only in the cache.
    return (Exclusive || Table.GetInTransaction()) && Table.GetWritten();
}

bool TBufferedFile::CopyHeld(std::uint8_t* Into, std::int64_t Offset, std::uint32_t Size) const {
    if (Offset < 0 || std::uint64_t(Offset) > HeldSize || HeldSize - std::uint64_t(Offset) < Size) return false;
    std::memcpy(Into, Held.Data() + Offset, Size);
    return true;
}

bool TBufferedFile::HoldImage(std::uint64_t Budget, std::uint32_t Window) {
    DropHeldImage();
    if (!Buffers || Window == 0) return false;
    try {
        const std::int64_t End = GetEndOffset();
        if (End <= 0 || std::uint64_t(End) > Budget) return false;
        korvex::os::TBulkBlock Block(static_cast<std::size_t>(End));
        std::int64_t Done = 0;
        while (Done < End) {
            const std::uint32_t Size = std::uint32_t(std::min<std::int64_t>(Window, End - Done));
            const std::int32_t Read = ReadImageAt(Block.Data() + Done, Done, Size);
            if (Read <= 0) break;
            Done += Read;
            if (std::uint32_t(Read) < Size) break;
        }
        if (Done == 0) return false;
        Held = std::move(Block);
        HeldSize = std::uint64_t(Done);
        return true;
    } catch (const std::exception&) {
        // The reads that need a unit meet the same error where they would
        // have without the block.
        DropHeldImage();
        return false;
    }
}

void TBufferedFile::DropHeldImage() noexcept {
    Held = korvex::os::TBulkBlock();
    HeldSize = 0;
}

bool TBufferedFile::GetLooseBuffer(TCacheCursor* Cursor, std::uint32_t Number, TReadDirection Direction,
                                   TBuffer*& Buffer) {
    Buffer = nullptr;
    if (HeldSize == 0 || !Buffers || Appending.On || Number == 0 || Number > GetUnitCount()) return true;
    if (Loose && Loose->PinCount > 0) return true;
    const std::uint32_t Size = GetImageSize();
    const std::int64_t Offset = UnitOffset(Number);
    if (Size == 0 || Offset < 0 || std::uint64_t(Offset) > HeldSize || HeldSize - std::uint64_t(Offset) < Size)
        return true;
    if (FindRecentBuffer(Number) != nullptr || FindHeld(Number) != nullptr) return true;
    if (Cursor != nullptr && !Table.GetStrictChangeDetection() && Cursor->LockAndCheckChanged()) return false;
    if (!Loose || Loose->MadeForSize != GetDataSize()) Loose = NewBuffer();
    Loose->SetNumber(Number);
    LoadImage(*Loose, Held.Data() + Offset);
    Loose->Pin();
    Buffer = Loose.get();
    // The next unit lies anywhere in the image: its bytes are on their way
    // while the caller works on this one.
    if (Cursor != nullptr && Direction != TReadDirection::None) {
        Scattered.clear();
        Cursor->GetScatteredReadAhead(Number, 1, Direction, Scattered);
        if (!Scattered.empty() && Scattered.front() != 0 && Scattered.front() <= GetUnitCount()) {
            const std::int64_t Next = UnitOffset(Scattered.front());
            if (Next >= 0 && std::uint64_t(Next) <= HeldSize && HeldSize - std::uint64_t(Next) >= Size) {
                __builtin_prefetch(Held.Data() + Next);
                __builtin_prefetch(Held.Data() + Next + Size - 1);
            }
        }
    }
    return true;
}

std::int32_t TBufferedFile::ReadImageAt(std::uint8_t* Into, std::int64_t Offset, std::uint32_t Size) {
    if (CopyHeld(Into, Offset, Size)) return static_cast<std::int32_t>(Size);
    const bool AllowShort = ShortReadAllowed();
    TFileSectionGuard Section(*this);
    Seek(SeekFromStart, Offset);
    return ReadBuffer(Into, static_cast<std::int32_t>(Size), AllowShort);
}

void TBufferedFile::ReadScattered(TCacheCursor& Cursor, std::uint8_t Tag, std::uint32_t Number,
                                  TReadDirection Direction, std::uint32_t First, std::uint32_t Count) {
    // The window's units count against the same limit as the window. Inside
    // a transaction the changed buffers may fill the cache: read-ahead
    // there would only grow it.
    const std::uint32_t Limit = ReadAheadCount > Count ? ReadAheadCount - Count : 0;
    if (Limit == 0 || Table.GetInTransaction()) return;
    Scattered.clear();
    Cursor.GetScatteredReadAhead(Number, Limit, Direction, Scattered);
    if (Scattered.size() > Limit) Scattered.resize(Limit);
    const std::uint32_t UnitCount = GetUnitCount();
    std::erase_if(Scattered, [&](std::uint32_t N) {
        return N == 0 || N > UnitCount || (N >= First && N - First < Count) || Units.Find(N) != nullptr ||
               (Plain && Plain->Holds(N));
    });
    if (Scattered.empty()) return;
    // In file order, each unit once; one placement for them all.
    std::sort(Scattered.begin(), Scattered.end());
    Scattered.erase(std::unique(Scattered.begin(), Scattered.end()), Scattered.end());
    const std::uint32_t ImageSize = GetImageSize();
    if (ImageSize == 0) RaiseBuffersCorrupt();
    // The units go to the kernel in batches of one call each; a batch's
    // images stay within the kept read image's size where units allow.
    const std::size_t Batch = std::max<std::size_t>(kKeptReadImageBytes / ImageSize, 1);
    ReserveReadImage(static_cast<std::uint32_t>(std::min(Batch, Scattered.size()) * ImageSize));
    const bool AllowShort = ShortReadAllowed();
    TBuffer* Broken = nullptr;
    try {
        PrepareSpares(Scattered.size());
        bool Stopped = false;
        for (std::size_t First = 0; First < Scattered.size() && !Stopped; First += Batch) {
            const std::size_t Count = std::min(Batch, Scattered.size() - First);
            Pieces.resize(Count);
            for (std::size_t k = 0; k < Count; ++k)
                Pieces[k] = {UnitOffset(Scattered[First + k]), ReadImage.get() + k * ImageSize,
                             static_cast<std::int32_t>(ImageSize), 0, 0};
            const bool AllHeld = std::all_of(Pieces.begin(), Pieces.begin() + std::ptrdiff_t(Count), [&](auto& Piece) {
                if (!CopyHeld(static_cast<std::uint8_t*>(Piece.Buffer), Piece.Offset, std::uint32_t(Piece.Count)))
                    return false;
                Piece.Result = Piece.Count;
                return true;
            });
            if (!AllHeld) {
                TFileSectionGuard Section(*this);
                ReadPieces(Pieces.data(), Count);
            }
            // In file order, as reading them one by one would: the first
            // unit that fails or is short ends the read-ahead.
            for (std::size_t k = 0; k < Count; ++k) {
                const std::int32_t Read = CheckRead(Pieces[k].Result, Pieces[k].Count, AllowShort, Pieces[k].Error);
                // A unit not yet on disk is read when it is asked for.
                if (Read < static_cast<std::int32_t>(ImageSize)) {
                    Stopped = true;
                    break;
                }
                TBuffer* Loaded = UseSpare(Tag, Scattered[First + k]);
                try {
                    LoadImage(*Loaded, ReadImage.get() + k * ImageSize);
                } catch (...) {
                    Unlink(Loaded);
                    Broken = Loaded;
                    throw;
                }
                Fresh.push_back(Loaded);
            }
        }
    } catch (...) {
        AbandonSpares(Broken);
        throw;
    }
    AbandonSpares(nullptr);
}

TBuffer* TBufferedFile::ReadUnits(std::uint8_t Tag, std::uint32_t Number, TReadDirection Direction,
                                  std::uint32_t Count) {
    const std::uint32_t ImageSize = GetImageSize();
    if (ImageSize == 0) RaiseBuffersCorrupt();
    // One read call stays within the 32-bit count of the file layer.
    Count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        Count, std::max<std::uint64_t>(std::numeric_limits<std::int32_t>::max() / ImageSize, 1)));
    const std::uint32_t First = Direction == TReadDirection::Backward ? Number - Count + 1 : Number;

    struct WindowReset {
        TBufferedFile& File;
        ~WindowReset() {
            File.ReadWindowSize = 0;
            File.ReadWindowStart = 0;
            if (File.ReadImageSize > kKeptReadImageBytes) {
                File.ReadImage.reset();
                File.ReadImageSize = 0;
            }
        }
    } Reset{*this};
    ReadWindowSize = ImageSize * Count;
    ReadWindowStart = UnitOffset(First);
    // A single unit whose image is kept is read straight into the block
    // that becomes its kept image.
    const bool Lone = Count == 1 && KeepingImages;
    std::uint8_t* Images = nullptr;
    if (Lone) {
        LoneImage.resize(ImageSize);
        Images = LoneImage.data();
    } else {
        ReserveReadImage(ReadWindowSize);
        Images = ReadImage.get();
    }
    const std::int32_t Read = ReadImageAt(Images, ReadWindowStart, ReadWindowSize);
    const std::uint32_t Whole = static_cast<std::uint32_t>(std::max(Read, 0)) / ImageSize;

    if (Whole == 0) return nullptr;

    // The window's units that are cached already: one search, then a walk,
    // because the units are consecutive.
    auto& Items = List().Items;
    constexpr std::size_t NotCached = std::numeric_limits<std::size_t>::max();
    WindowPlaces.assign(Whole, NotCached);
    std::size_t Spare = 0;
    if (Whole == 1 && Units.Find(First) == nullptr) {
        // A miss of one unit, the usual read: the table says it in one look,
        // where the search below costs a walk down Items.
        Spare = 1;
    } else {
        std::size_t At = 0;
        FindBuffer(First, At);
        for (std::uint32_t k = 0; k < Whole; ++k) {
            while (At < Items.size() && Items[At]->Number < First + k) ++At;
            if (At < Items.size() && Items[At]->Number == First + k) WindowPlaces[k] = At;
            else ++Spare;
        }
    }

    // The unit asked for is handled last, so it ends at the MRU head. Items
    // keeps its order until PlaceFresh: only the cached units' places are
    // used meanwhile.
    const bool Backward = Direction == TReadDirection::Backward;
    TBuffer* Result = nullptr;
    TBuffer* Broken = nullptr;
    try {
        PrepareSpares(Spare);
        for (std::uint32_t Step = 0; Step < Whole; ++Step) {
            const std::uint32_t k = Backward ? Step : Whole - 1 - Step;
            const std::uint8_t* Image = Images + std::size_t{k} * ImageSize;
            if (WindowPlaces[k] != NotCached) {
                TBuffer* Cached = Items[WindowPlaces[k]];
                if (!Cached->Dirty && Cached->PinCount == 0) {
                    try {
                        LoadImage(*Cached, Image);
                    } catch (...) {
                        Unlink(Cached);
                        Units.Erase(Cached->Number);
                        Dropped.push_back(WindowPlaces[k]);
                        Broken = Cached;
                        throw;
                    }
                }
                // What was just read is the file's, whether or not the
                // buffer took it.
                if (Lone) TradeLoneImage(*Cached);
                else NoteImage(*Cached, Image);
                Result = Cached;
                continue;
            }
            TBuffer* Loaded = UseSpare(Tag, First + k);
            try {
                LoadImage(*Loaded, Image);
            } catch (...) {
                Unlink(Loaded);
                Broken = Loaded;
                throw;
            }
            if (Lone) TradeLoneImage(*Loaded);
            else NoteImage(*Loaded, Image);
            Fresh.push_back(Loaded);
            Result = Loaded;
        }
    } catch (...) {
        AbandonSpares(Broken);
        throw;
    }
    PlaceFresh(!Backward);
    return Result;
}

// -- room --

TBuffer* TBufferedFile::Adopt(std::unique_ptr<TBuffer> Buffer) {
    auto& Storage = List().Storage;
    Buffer->StorageSlot = Storage.size();
    Storage.push_back(std::move(Buffer));
    return Storage.back().get();
}

void TBufferedFile::Discard(TBuffer* Buffer) {
    auto& Storage = List().Storage;
    const std::size_t Slot = Buffer->StorageSlot;
    if (Slot >= Storage.size() || Storage[Slot].get() != Buffer) RaiseBuffersCorrupt();
    if (Slot + 1 != Storage.size()) {
        std::swap(Storage[Slot], Storage.back());
        Storage[Slot]->StorageSlot = Slot;
    }
    Storage.pop_back();
}

void TBufferedFile::PrepareSpares(std::size_t Count) {
    auto& List = this->List();
    for (std::size_t k = 0; k < Count; ++k) {
        const std::size_t Held = List.Items.size() - Dropped.size() + Fresh.size() + Spares.size();
        TBuffer* Buffer = nullptr;
        if (Held >= List.Capacity) {
            // Inside a transaction no changed buffer is written to make room.
            Buffer = TakeVictim(!Table.GetInTransaction());
            if (Buffer != nullptr) {
                std::size_t At = 0;
                if (!FindBuffer(Buffer->Number, At) || List.Items[At] != Buffer) RaiseBuffersCorrupt();
                Unlink(Buffer);
                Units.Erase(Buffer->Number);
                Dropped.push_back(At);
            } else {
                List.Capacity += GetCacheGrowth();
            }
        }
        if (Buffer == nullptr) Buffer = Adopt(ReuseOrNewBuffer());
        Spares.push_back(Buffer);
    }
}

std::unique_ptr<TBuffer> TBufferedFile::ReuseOrNewBuffer() {
    if (!Idle.empty()) {
        // Units of another size (the header was read anew) make the kept
        // buffers useless.
        if (Idle.back()->MadeForSize == GetDataSize()) {
            std::unique_ptr<TBuffer> Buffer = std::move(Idle.back());
            Idle.pop_back();
            return Buffer;
        }
        Idle.clear();
    }
    return NewBuffer();
}

TBuffer* TBufferedFile::UseSpare(std::uint8_t Tag, std::uint32_t Number) {
    if (Spares.empty()) RaiseBuffersCorrupt();
    TBuffer* Buffer = Spares.back();
    Spares.pop_back();
    Buffer->Clear(Tag);
    ForgetImage(*Buffer);
    Buffer->SetNumber(Number);
    LinkAtHead(Buffer);
    return Buffer;
}

void TBufferedFile::PlaceFresh(bool Descending) {
    auto& Items = List().Items;
    if (Descending) std::reverse(Fresh.begin(), Fresh.end());
    if (!std::is_sorted(Dropped.begin(), Dropped.end())) std::sort(Dropped.begin(), Dropped.end());
    if (Fresh.size() == 1 && Dropped.size() == 1 && Items[Dropped.front()] == Fresh.front()) {
        // The victim took the unit read in its place: it moves to where its
        // new number sorts, the items between closing up, in one pass.
        MoveToPlace(Dropped.front());
    } else if (Fresh.size() + Dropped.size() <= 2) {
        // One eviction: two short moves are cheaper than a merge.
        for (auto Place = Dropped.rbegin(); Place != Dropped.rend(); ++Place)
            Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(*Place));
        for (TBuffer* Buffer : Fresh) {
            // An appended unit goes past every cached one: no search.
            if (Items.empty() || Buffer->Number > Items.back()->Number) {
                Items.push_back(Buffer);
                continue;
            }
            std::size_t At = 0;
            FindBuffer(Buffer->Number, At);
            Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(At), Buffer);
        }
    } else if (Dropped.empty() && (Items.empty() || Fresh.front()->Number > Items.back()->Number)) {
        // A window past every cached unit, as a forward read through the
        // file brings: it goes on at the end, with no pass over the list.
        Items.insert(Items.end(), Fresh.begin(), Fresh.end());
    } else if (!Fresh.empty() && !Dropped.empty() && Dropped.back() + 1 == Dropped.size() &&
               (Items.size() == Dropped.size() || Fresh.front()->Number > Items.back()->Number)) {
        // A forward read through a full cache: its victims are the lowest
        // units, the front of the list, and its window goes past the rest.
        // The front goes and the window goes on at the end; a merge would
        // pass over the whole list for each window.
        Items.erase(Items.begin(), Items.begin() + std::ptrdiff_t(Dropped.size()));
        Items.insert(Items.end(), Fresh.begin(), Fresh.end());
    } else {
        // Only the tail from the first change on is merged: the items below
        // it stay where they are. A preload's windows come in ascending order
        // into a list that a smaller cache left spread over the file, and
        // merging the whole list for each window made the preload quadratic.
        // The items before the first dropped place keep their numbers, so
        // the search stays inside them: a victim may carry a new number.
        const std::size_t Limit = Dropped.empty() ? Items.size() : Dropped.front();
        std::size_t From = Limit;
        if (!Fresh.empty()) {
            const std::uint32_t Lowest = Fresh.front()->Number;
            From = std::size_t(std::lower_bound(Items.begin(), Items.begin() + std::ptrdiff_t(Limit), Lowest,
                                                [](const TBuffer* B, std::uint32_t N) { return B->Number < N; }) -
                               Items.begin());
        }
        MergedItems.assign(Items.begin() + std::ptrdiff_t(From), Items.end());
        Items.erase(Items.begin() + std::ptrdiff_t(From), Items.end());
        std::size_t NextDropped = 0;
        std::size_t NextFresh = 0;
        for (std::size_t k = 0; k < MergedItems.size(); ++k) {
            if (NextDropped < Dropped.size() && Dropped[NextDropped] == From + k) {
                ++NextDropped;
                continue;
            }
            while (NextFresh < Fresh.size() && Fresh[NextFresh]->Number < MergedItems[k]->Number)
                Items.push_back(Fresh[NextFresh++]);
            Items.push_back(MergedItems[k]);
        }
        while (NextFresh < Fresh.size()) Items.push_back(Fresh[NextFresh++]);
        MergedItems.clear();
    }
    for (TBuffer* Buffer : Fresh) Units.Insert(Buffer);
    Fresh.clear();
    Dropped.clear();
}

void TBufferedFile::MoveToPlace(std::size_t At) {
    auto& Items = List().Items;
    const auto Begin = Items.begin();
    const std::uint32_t Number = Items[At]->Number;
    const auto Above = [](std::uint32_t N, const TBuffer* B) { return N < B->Number; };
    const std::size_t Size = Items.size();
    // A deque's insert and erase each move only the shorter side. The usual
    // case, an append whose victim was the oldest unit at the bottom, then
    // moves nothing, where a rotate would move every item between. The
    // insert comes first: it alone may throw, and then nothing has changed.
    const auto Cheaper = [Size](std::size_t Insert, std::size_t Erase, std::size_t Span) {
        return std::min(Insert, Size - Insert) + std::min(Erase, Size - Erase) < Span;
    };
    if (At + 1 < Size && Items[At + 1]->Number < Number) {
        const auto To = std::upper_bound(Begin + std::ptrdiff_t(At + 1), Items.end(), Number, Above);
        const std::size_t Place = std::size_t(To - Begin);
        if (Cheaper(Place, At, Place - At)) {
            TBuffer* Moving = Items[At];
            Items.insert(To, Moving);
            Items.erase(Items.begin() + std::ptrdiff_t(At));
        } else {
            std::rotate(Begin + std::ptrdiff_t(At), Begin + std::ptrdiff_t(At + 1), To);
        }
    } else if (At > 0 && Items[At - 1]->Number > Number) {
        const auto To = std::upper_bound(Begin, Begin + std::ptrdiff_t(At), Number, Above);
        const std::size_t Place = std::size_t(To - Begin);
        if (Cheaper(Place, At + 1, At + 1 - Place)) {
            TBuffer* Moving = Items[At];
            Items.insert(To, Moving);
            Items.erase(Items.begin() + std::ptrdiff_t(At + 1));
        } else {
            std::rotate(To, Begin + std::ptrdiff_t(At), Begin + std::ptrdiff_t(At + 1));
        }
    }
}

void TBufferedFile::AbandonSpares(TBuffer* Broken) {
    std::vector<TBuffer*> Unused;
    Unused.swap(Spares);
    if (Broken != nullptr) Unused.push_back(Broken);
    PlaceFresh(false);
    for (TBuffer* Buffer : Unused) Discard(Buffer);
}

TBuffer* TBufferedFile::FindVictim() {
    // The least recently used buffer that is clean and unpinned. The known
    // run of changed buffers at the tail holds none, so the walk starts
    // past it and lengthens it while it meets only changed buffers.
    bool Extending = true;
    for (TBuffer* Buffer = DirtyRun != nullptr ? DirtyRun->Prev : MRUTail; Buffer != nullptr;
         Buffer = Buffer->Prev) {
        if (Buffer->Dirty) {
            if (Extending) DirtyRun = Buffer;
            continue;
        }
        // The units of a running read stay: the read still fills them in.
        if (Buffer->PinCount == 0 && !InReadWindow(Buffer->Number)) return Buffer;
        Extending = false;
    }
    return nullptr;
}

TBuffer* TBufferedFile::TakeVictim(bool Flush) {
    TBuffer* Victim = FindVictim();
    if (Victim == nullptr && Flush && FlushBuffers(true)) Victim = FindVictim();
    return Victim;
}

bool TBufferedFile::FreeOneBuffer() {
    if (!Buffers) return false;
    TBuffer* Victim = TakeVictim(true);
    if (Victim == nullptr) return false;
    auto& Items = List().Items;
    std::size_t At = 0;
    if (!FindBuffer(Victim->Number, At) || Items[At] != Victim) RaiseBuffersCorrupt();
    Unlink(Victim);
    Units.Erase(Victim->Number);
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(At));
    Discard(Victim);
    return true;
}

void TBufferedFile::TrimCache() {
    Idle.clear();
    if (!Buffers) return;
    const std::size_t Size = GetCacheSize();
    auto& Items = Buffers->Items;
    // After a transaction or a preload many buffers go: each leaves the
    // chain as it is chosen, and Items and Units are closed up once, not
    // once per buffer. A victim is clean, so a flush for the next one
    // passes over those chosen; nothing looks a unit up meanwhile.
    std::vector<TBuffer*> Victims;
    struct CloseUp {
        TBufferedFile& File;
        std::vector<TBuffer*>& Victims;
        ~CloseUp() {
            if (Victims.empty()) {
                File.Units.Fit();
                return;
            }
            // Marked by their place in Storage: no sort of the victims, and
            // one pass over Items.
            auto& Storage = File.Buffers->Storage;
            std::vector<bool> Leaving(Storage.size());
            for (const TBuffer* Victim : Victims) Leaving[Victim->StorageSlot] = true;
            auto& Items = File.Buffers->Items;
            std::erase_if(Items, [&](const TBuffer* B) { return Leaving[B->StorageSlot]; });
            File.LastFound = 0;
            if (2 * Victims.size() >= File.Units.Size()) {
                // Most go: placing the few that stay beats finding every
                // victim's slot.
                File.Units.Clear();
                File.Units.Reserve(Items.size());
                for (TBuffer* Kept : Items) File.Units.Insert(Kept);
            } else {
                for (const TBuffer* Victim : Victims) File.Units.Erase(Victim->Number);
                File.Units.Fit();
            }
            // Storage closes up in one pass too: discarding victim by victim
            // moved the last buffer into each hole, a miss on a far object
            // for every buffer that goes.
            std::size_t Kept = 0;
            for (std::size_t Slot = 0; Slot < Storage.size(); ++Slot) {
                if (Leaving[Slot]) continue;
                if (Kept != Slot) {
                    Storage[Kept] = std::move(Storage[Slot]);
                    Storage[Kept]->StorageSlot = Kept;
                }
                ++Kept;
            }
            Storage.resize(Kept);
        }
    } Done{*this, Victims};
    while (Items.size() - Victims.size() > Size) {
        TBuffer* Victim = TakeVictim(true);
        if (Victim == nullptr) break;
        Unlink(Victim);
        Victims.push_back(Victim);
    }
    // The limit is what stays: Items still holds the victims here.
    Buffers->Capacity = std::max(Items.size() - Victims.size(), Size);
}

void TBufferedFile::WidenCache(std::uint32_t Count) {
    if (Buffers && Count > Buffers->Capacity) Buffers->Capacity = Count;
}

void TBufferedFile::NarrowCache() noexcept {
    if (!Buffers) return;
    try {
        Buffers->Capacity = std::max<std::size_t>(Buffers->Items.size(), GetCacheSize());
    } catch (...) {
        // A size the header cannot give leaves the limit where it is.
    }
}

void TBufferedFile::Preload(std::uint8_t Tag, std::uint32_t Count, std::uint32_t Window) {
    if (!Buffers || Window == 0) return;
    Count = std::uint32_t(std::min<std::uint64_t>(Count, GetUnitCount()));
    const std::size_t Held =
        std::min<std::size_t>(std::max(Buffers->Capacity, Units.Size()), std::size_t{Count} + Units.Size());
    Units.Reserve(Held);
    Buffers->Storage.reserve(Held);
    for (std::uint32_t First = 1; First <= Count;) {
        const std::uint32_t Units = std::min(Window, Count - First + 1);
        if (ReadUnits(Tag, First, TReadDirection::Forward, Units) == nullptr) return;
        First += Units;
    }
}

void TBufferedFile::FreeBuffers() {
    if (Plain) Plain->Uncheck();
    DropHeldImage();
    DropAppendRun();
    MRUHead = MRUTail = DirtyRun = nullptr;
    if (!Buffers) {
        Units.Clear();
        return;
    }
    // The reads that follow fill the cache again, up to its limit.
    Units.Empty(Buffers->Capacity);
    Buffers->Items.clear();
    Spares.clear();
    Fresh.clear();
    Dropped.clear();
    auto& Storage = Buffers->Storage;
    const std::size_t Keep = std::min(Buffers->Capacity, MaxIdle);
    while (!Storage.empty()) {
        std::unique_ptr<TBuffer>& Last = Storage.back();
        if (Idle.size() < Keep && Last->PinCount == 0) {
            Last->Next = Last->Prev = nullptr;
            Idle.push_back(std::move(Last));
        }
        Storage.pop_back();
    }
}

// -- writing --

bool TBufferedFile::FlushBuffers(bool ForSpace) {
    if (!Buffers) return false;
    const bool Appended = Appending.On && WriteAppendRun(ForSpace);
    std::vector<TBuffer*>& Writes = *WriteList;
    Writes.clear();
    for (TBuffer* Buffer : Buffers->Items) {
        if (!Buffer->Dirty) continue;
        if (Buffer->PinCount > 0) {
            if (!ForSpace) RaiseBuffersCorrupt();
            continue;
        }
        if (InReadWindow(Buffer->Number)) continue;  // left for later
        Writes.push_back(Buffer);
    }
    if (Writes.empty()) return Appended;

    struct Cleanup {
        TBufferedFile& File;
        ~Cleanup() {
            File.WriteList->clear();
            if (File.WriteImageSize > kKeptReadImageBytes) {
                File.WriteImage.reset();
                File.WriteImageSize = 0;
            }
        }
    } Done{*this};
    const std::size_t MaxRun = std::max<std::size_t>(kMaxRunBytes / GetImageSize(), 1);
    for (std::size_t Start = 0; Start < Writes.size();) {
        std::size_t End = Start + 1;
        while (End < Writes.size() && Writes[End]->Number - Writes[Start]->Number < MaxRun &&
               Bridgeable(Writes[End - 1]->Number, Writes[End]->Number))
            ++End;
        WriteRun(&Writes[Start], End - Start);
        Start = End;
    }
    return true;
}

// -- Append run --

void TBufferedFile::BeginAppendRun() {
    if (!Buffers || Appending.On || !AppendRunsAllowed) return;
    Appending = TAppendRun{};
    Appending.Open.reserve(TAppendRun::MaxOpen);
    // Every unit's buffer goes back to Spare without an allocation that
    // could fail after it was sealed.
    Appending.Spare.reserve(TAppendRun::MaxOpen);
    Appending.Images.reserve(std::max<std::size_t>(kMaxRunBytes, GetImageSize()));
    Appending.On = true;
}

void TBufferedFile::EndAppendRun() {
    if (!Appending.On) return;
    WriteAppendRun(false);
    // A unit still held would lose its buffer.
    if (!Appending.Open.empty()) RaiseBuffersCorrupt();
    Appending = TAppendRun{};
}

TBuffer* TBufferedFile::AppendOutsideCache(std::uint8_t Tag, std::uint32_t Number) {
    SealReleasedUnits();
    auto& Open = Appending.Open;
    if (Open.size() >= TAppendRun::MaxOpen || (!Open.empty() && Open.back()->Number + 1 != Number)) return nullptr;
    std::unique_ptr<TBuffer> Unit;
    if (!Appending.Spare.empty()) {
        // One dropped while a caller held it is still that caller's.
        if (Appending.Spare.back()->PinCount > 0) return nullptr;
        Unit = std::move(Appending.Spare.back());
        Appending.Spare.pop_back();
    } else {
        Unit = NewBuffer();
    }
    Unit->Clear(Tag);
    Unit->Number = Number;
    if (Plain) Plain->Erase(Number);
    Unit->Pin();
    Open.push_back(std::move(Unit));
    return Open.back().get();
}

void TBufferedFile::SealReleasedUnits() {
    auto& Open = Appending.Open;
    while (!Open.empty() && Open.front()->PinCount == 0) {
        SealUnit(*Open.front());
        Appending.Spare.push_back(std::move(Open.front()));
        Open.erase(Open.begin());
        if ((std::size_t{Appending.Count} + 1) * GetImageSize() > kMaxRunBytes) WriteSealedUnits();
    }
}

void TBufferedFile::SealUnit(TBuffer& Unit) {
    const std::uint32_t Number = Unit.Number;
    // A unit never changed is not written by a flush either; the run
    // holds consecutive units only, so it goes first.
    const bool Consecutive = Appending.Count == 0 || Appending.First + Appending.Count == Number;
    if (!Unit.Dirty || !Consecutive) WriteSealedUnits();
    if (Unit.Dirty) {
        const std::size_t ImageSize = GetImageSize();
        Appending.Images.resize((std::size_t{Appending.Count} + 1) * ImageSize);
        if (Appending.Count == 0) Appending.First = Number;
        // The run's images reach the file later: its units' deciphered
        // images are not kept meanwhile.
        if (Plain) Plain->Erase(Number);
        Unit.SaveToImage(Appending.Images.data() + std::size_t{Appending.Count} * ImageSize);
        ++Appending.Count;
    }
    Unit.Number = 0;
}

bool TBufferedFile::WriteSealedUnits() {
    if (Appending.Count == 0) return false;
    DropHeldImage();
    const std::size_t Bytes = std::size_t{Appending.Count} * GetImageSize();
    {
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, UnitOffset(Appending.First));
        WriteBuffer(Appending.Images.data(), static_cast<std::int32_t>(Bytes));
        Table.SetWritten(true);
    }
    Appending.First += Appending.Count;
    Appending.Count = 0;
    Appending.Images.clear();
    return true;
}

bool TBufferedFile::WriteAppendRun(bool ForSpace) {
    SealReleasedUnits();
    for (const auto& Open : Appending.Open)
        if (Open->Dirty && !ForSpace) RaiseBuffersCorrupt();
    return WriteSealedUnits();
}

void TBufferedFile::DropAppendRun() noexcept {
    Appending.Count = 0;
    Appending.Images.clear();
    // A holder keeps a valid buffer, now of no unit.
    for (auto& Open : Appending.Open) {
        Open->Number = 0;
        Appending.Spare.push_back(std::move(Open));
    }
    Appending.Open.clear();
}

bool TBufferedFile::Bridgeable(std::uint32_t Before, std::uint32_t After) {
    if (After - Before - 1 > kMaxBridgedUnits) return false;
    for (std::uint32_t Number = Before + 1; Number < After; ++Number) {
        const TBuffer* Between = Units.Find(Number);
        if (Between == nullptr || Between->Dirty || InReadWindow(Number) || KeptImage(*Between) == nullptr)
            return false;
    }
    return true;
}

void TBufferedFile::WriteRun(TBuffer* const* Run, std::size_t Length) {
    DropHeldImage();
    const std::uint32_t ImageSize = GetImageSize();
    const std::uint32_t First = Run[0]->Number;
    const std::size_t Bytes = std::size_t{Run[Length - 1]->Number - First + 1} * ImageSize;
    // A write inside a transaction makes room before the commit: the
    // commit's journal must get the bytes from before the transaction,
    // which the file no longer holds and no image may claim.
    const bool Early = Table.GetInTransaction();
    // A single unit is encoded straight into the block that becomes its
    // kept image, unless a read that makes room holds the unit it read in
    // that block.
    const bool Lone = Length == 1 && KeepingImages && !Early && ReadWindowSize == 0;
    std::uint8_t* Images = nullptr;
    if (Lone) {
        LoneImage.resize(ImageSize);
        Images = LoneImage.data();
    } else {
        if (WriteImageSize < Bytes) {
            WriteImage.reset();
            WriteImageSize = 0;
            WriteImage = std::make_unique_for_overwrite<std::uint8_t[]>(Bytes);
            WriteImageSize = Bytes;
        }
        Images = WriteImage.get();
    }
    const auto ImageOf = [&](std::uint32_t Number) { return Images + std::size_t{Number - First} * ImageSize; };
    try {
        for (std::size_t k = 0; k < Length; ++k) {
            // A bridged unit goes out as the file holds it: its bytes on
            // disk stay what they were.
            if (k > 0)
                for (std::uint32_t Number = Run[k - 1]->Number + 1; Number < Run[k]->Number; ++Number) {
                    TBuffer* Between = Units.Find(Number);
                    const std::uint8_t* Image = Between != nullptr ? KeptImage(*Between) : nullptr;
                    if (Image == nullptr) RaiseBuffersCorrupt();
                    std::memcpy(ImageOf(Number), Image, ImageSize);
                }
            SaveImage(*Run[k], ImageOf(Run[k]->Number));
        }
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, UnitOffset(First));
        WriteBuffer(Images, static_cast<std::int32_t>(Bytes));
        Table.SetWritten(true);
    } catch (...) {
        // Not on disk, or only in part: the changes stay in the cache for a
        // later flush, and what the file holds of them is not known.
        for (std::size_t k = 0; k < Length; ++k) {
            Run[k]->Dirty = true;
            ForgetImage(*Run[k]);
            if (Plain) Plain->Erase(Run[k]->Number);
        }
        throw;
    }
    if (Lone) {
        TradeLoneImage(*Run[0]);
        return;
    }
    for (std::size_t k = 0; k < Length; ++k) {
        if (Early) ForgetImage(*Run[k]);
        else NoteImage(*Run[k], ImageOf(Run[k]->Number));
    }
}

void TBufferedFile::NoteImage(TBuffer& Buffer, const std::uint8_t* Image) {
    if (!KeepingImages) {
        ForgetImage(Buffer);
        return;
    }
    Buffer.Kept.assign(Image, Image + GetImageSize());
    Buffer.KeptNumber = Buffer.Number;
}

void TBufferedFile::TradeLoneImage(TBuffer& Buffer) {
    Buffer.Kept.swap(LoneImage);
    Buffer.KeptNumber = Buffer.Number;
}

const std::uint8_t* TBufferedFile::KeptImage(const TBuffer& Buffer) {
    if (Buffer.KeptNumber == 0 || Buffer.KeptNumber != Buffer.Number || Buffer.Kept.size() != GetImageSize())
        return nullptr;
    return Buffer.Kept.data();
}

void TBufferedFile::ForgetImages() noexcept {
    if (Plain) Plain->Uncheck();
    if (!Buffers) return;
    for (TBuffer* Buffer : Buffers->Items) ForgetImage(*Buffer);
}

// -- deciphered units --

TPlainUnits* TBufferedFile::PlainCache() {
    if (!Buffers || !Table.IsEncrypted()) return nullptr;
    if (!Plain) Plain = std::make_unique<TPlainUnits>();
    return Plain.get();
}

void TBufferedFile::LoadImage(TBuffer& Buffer, const std::uint8_t* Image) {
    TPlainUnits* Kept = PlainCache();
    if (Kept == nullptr) return Buffer.LoadFromImage(Image);
    const std::uint32_t Size = GetImageSize();
    if (const std::uint8_t* Known = Kept->Match(Buffer.Number, Image, Size))
        return Buffer.LoadFromPlainImage(Known);
    std::uint8_t* Into = Kept->Place(Buffer.Number, Size);
    if (Into == nullptr) return Buffer.LoadFromImage(Image);
    try {
        std::memcpy(Into, Image, Size);
        std::memcpy(Into + Size, Image, Size);
        Table.DecryptBuffer(Into, static_cast<std::int32_t>(Size));
        Buffer.LoadFromPlainImage(Into);
    } catch (...) {
        Kept->Erase(Buffer.Number);
        throw;
    }
}

void TBufferedFile::SaveImage(TBuffer& Buffer, std::uint8_t* Image) {
    TPlainUnits* Kept = PlainCache();
    if (Kept == nullptr) return Buffer.SaveToImage(Image);
    const std::uint32_t Size = GetImageSize();
    Kept->Erase(Buffer.Number);
    // The unit is the file's once the write is done; a write that fails
    // erases it again.
    Buffer.SaveToPlainImage(Image);
    try {
        std::uint8_t* Into = Kept->Place(Buffer.Number, Size);
        if (Into != nullptr) std::memcpy(Into, Image, Size);
        Table.EncryptBuffer(Image, static_cast<std::int32_t>(Size));
        if (Into != nullptr) std::memcpy(Into + Size, Image, Size);
    } catch (...) {
        Kept->Erase(Buffer.Number);
        Buffer.Dirty = true;
        throw;
    }
}

std::uint32_t TBufferedFile::UnitsBeforePlain(std::uint32_t Number, TReadDirection Direction, std::uint32_t Count) {
    if (!Plain || Plain->CountChecked() == 0) return Count;
    for (std::uint32_t k = 1; k < Count; ++k)
        if (Plain->Holds(Direction == TReadDirection::Backward ? Number - k : Number + k)) return k;
    return Count;
}

TBuffer* TBufferedFile::LoadPlainUnits(std::uint8_t Tag, std::uint32_t Number, TReadDirection Direction,
                                       std::uint32_t Count) {
    TPlainUnits* Kept = PlainCache();
    if (Kept == nullptr || !Kept->Holds(Number)) return nullptr;
    if (Kept->UnitBytes() != GetImageSize()) {
        // The header was read anew with units of another size.
        Kept->Release();
        return nullptr;
    }
    // A run of units appended and not yet written stays out: its images
    // reach the file later than a changed buffer's would.
    const bool Backward = Direction == TReadDirection::Backward;
    const std::uint64_t UnitCount = GetUnitCount();
    std::uint32_t Run = 1;
    while (Run < Count && !Appending.On) {
        const std::uint32_t Next = Backward ? Number - Run : Number + Run;
        if (Next == 0 || Next > UnitCount || !Kept->Holds(Next) || Units.Find(Next) != nullptr) break;
        ++Run;
    }
    TBuffer* Result = nullptr;
    TBuffer* Broken = nullptr;
    try {
        PrepareSpares(Run);
        // Making room may have written changed units, whose deciphered
        // images took the room of kept ones: the run ends before the first
        // unit no longer kept, and is empty when that is Number.
        std::uint32_t Held = 0;
        while (Held < Run && Kept->Holds(Backward ? Number - Held : Number + Held)) ++Held;
        Run = Held;
        // The unit asked for comes last, so that it ends at the MRU head.
        for (std::uint32_t Step = 0; Step < Run; ++Step) {
            const std::uint32_t k = Run - 1 - Step;
            const std::uint32_t Unit = Backward ? Number - k : Number + k;
            TBuffer* Loaded = UseSpare(Tag, Unit);
            try {
                Loaded->LoadFromPlainImage(Kept->Find(Unit));
            } catch (...) {
                Unlink(Loaded);
                Broken = Loaded;
                throw;
            }
            Fresh.push_back(Loaded);
            Result = Loaded;
        }
    } catch (...) {
        AbandonSpares(Broken);
        throw;
    }
    PlaceFresh(!Backward);
    std::vector<TBuffer*> Unused;
    Unused.swap(Spares);
    for (TBuffer* Buffer : Unused) Discard(Buffer);
    return Result;
}

}  // namespace rezezo
