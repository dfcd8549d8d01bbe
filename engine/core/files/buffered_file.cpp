#include "engine/core/files/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rezezo {

namespace {

// A run longer than this goes out in several writes, so one write call and
// its work image stay bounded even after a transaction grew the cache.
constexpr std::uint64_t kMaxRunBytes = 16u << 20;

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

TBuffer::TBuffer(TBufferedFile& Owner)
    : Owner(&Owner),
      Data(std::make_unique<std::uint8_t[]>(Owner.GetDataSize())),
      AllocatedSize(Owner.GetDataSize()),
      DataSize(AllocatedSize) {}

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
    std::memcpy(Image, Data.get(), std::min(Owner->GetDataSize(), AllocatedSize));
    Dirty = false;
}

bool TBuffer::SameAs(const TBuffer& Other) const {
    return DataSize == Other.DataSize && std::memcmp(Data.get(), Other.Data.get(), DataSize) == 0;
}

bool TBuffer::SameData(const void* Other) const {
    return std::memcmp(Data.get(), Other, DataSize) == 0;
}

void TBuffer::SetSize(std::uint32_t Size) {
    if (Size == DataSize) return;
    if (Size > AllocatedSize) {
        auto Grown = std::make_unique<std::uint8_t[]>(Size);
        std::memcpy(Grown.get(), Data.get(), AllocatedSize);
        Data = std::move(Grown);
        AllocatedSize = Size;
    }
    DataSize = Size;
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
    if (!Opened) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
    if (!Opened) return;
    FreeBuffers();
    TEngineFile::CloseFile();
}

TBufferedFile::TBufferList& TBufferedFile::List() {
    if (!Buffers) RaiseBuffersCorrupt();  // a remote table's file has no cache
    return *Buffers;
}

std::int64_t TBufferedFile::UnitOffset(std::uint32_t Number) {
    return GetHeaderSize() + (std::int64_t{Number} - 1) * GetImageSize();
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
    std::size_t Low = 0;
    std::size_t High = Items.size();
    while (Low < High) {
        const std::size_t Mid = Low + (High - Low) / 2;
        const int Order = CompareBufferNumbers(Items[Mid]->Number, Number);
        if (Order == 0) {
            Index = Mid;
            return true;
        }
        if (Order < 0) Low = Mid + 1;
        else High = Mid;
    }
    Index = Low;
    return false;
}

std::unique_ptr<TBuffer> TBufferedFile::RemoveFromList(TBuffer* Buffer, std::size_t* Index) {
    auto& Items = List().Items;
    std::size_t At = 0;
    if (!FindBuffer(Buffer->Number, At) || Items[At].get() != Buffer) RaiseBuffersCorrupt();
    std::unique_ptr<TBuffer> Owned = std::move(Items[At]);
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(At));
    if (Index != nullptr) *Index = At;
    return Owned;
}

void TBufferedFile::InsertIntoList(std::unique_ptr<TBuffer> Buffer, std::size_t Index) {
    auto& Items = List().Items;
    Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(Index), std::move(Buffer));
}

// -- getting buffers --

bool TBufferedFile::GetBuffer(TCacheCursor* Cursor, std::uint8_t Tag, std::uint32_t Number,
                              bool ReadAhead, TReadDirection Direction, TBuffer*& Buffer) {
    Buffer = nullptr;
    if (Number == 0 || !Buffers) RaiseBuffersCorrupt();
    const std::uint64_t UnitCount = GetUnitCount();

    if (Number == UnitCount + 1) {
        CheckTableFull();
        std::size_t Index = 0;
        if (FindBuffer(Number, Index)) RaiseBuffersCorrupt();  // a unit past the end
        std::unique_ptr<TBuffer> Appended = AllocBuffer(Tag, Number, Index);
        TBuffer* Result = Appended.get();
        InsertIntoList(std::move(Appended), Index);
        Result->Pin();
        AddUnit();
        Buffer = Result;
        return true;
    }

    TBuffer* Found = FindRecentBuffer(Number);
    std::size_t Index = 0;
    if (Found == nullptr && FindBuffer(Number, Index)) Found = List().Items[Index].get();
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
        Found = ReadUnits(Tag, Number, Direction, Count);
    }
    if (Found == nullptr || Found->Number != Number) RaiseBuffersCorrupt();
    Found->Pin();
    Buffer = Found;
    return true;
}

void TBufferedFile::ReleaseBuffer(TBuffer* Buffer) {
    if (Buffer != nullptr) Buffer->Unpin();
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
            std::vector<std::uint8_t>().swap(File.ReadImage);
        }
    } Reset{*this};
    ReadWindowSize = ImageSize * Count;
    ReadWindowStart = UnitOffset(First);
    ReadImage.resize(ReadWindowSize);

    // Units appended since the last write may still exist only in the cache.
    const bool AllowShort = (Exclusive || Table.GetInTransaction()) && Table.GetWritten();
    std::int32_t Read = 0;
    {
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, ReadWindowStart);
        Read = ReadBuffer(ReadImage.data(), static_cast<std::int32_t>(ReadWindowSize), AllowShort);
    }
    const std::uint32_t Whole = static_cast<std::uint32_t>(std::max(Read, 0)) / ImageSize;

    // The unit asked for is handled last, so it ends at the MRU head.
    TBuffer* Result = nullptr;
    auto Merge = [&](std::uint32_t k) {
        const std::uint32_t Unit = First + k;
        const std::uint8_t* Image = ReadImage.data() + std::size_t{k} * ImageSize;
        std::size_t Index = 0;
        if (FindBuffer(Unit, Index)) {
            TBuffer* Cached = List().Items[Index].get();
            if (!Cached->Dirty && Cached->PinCount == 0) {
                try {
                    Cached->LoadFromImage(Image);
                } catch (...) {
                    Unlink(Cached);
                    RemoveFromList(Cached, nullptr);
                    throw;
                }
            }
            Result = Cached;
            return;
        }
        std::unique_ptr<TBuffer> Loaded = AllocBuffer(Tag, Unit, Index);
        try {
            Loaded->LoadFromImage(Image);
        } catch (...) {
            Unlink(Loaded.get());
            throw;
        }
        Result = Loaded.get();
        InsertIntoList(std::move(Loaded), Index);
    };
    if (Direction == TReadDirection::Backward) {
        for (std::uint32_t k = 0; k < Whole; ++k) Merge(k);
    } else {
        for (std::uint32_t k = Whole; k > 0; --k) Merge(k - 1);
    }
    return Result;
}

// -- room --

std::unique_ptr<TBuffer> TBufferedFile::AllocBuffer(std::uint8_t Tag, std::uint32_t Number,
                                                    std::size_t& Index) {
    if (List().Items.size() >= List().Capacity) return ReuseBuffer(Tag, Number, Index);
    std::unique_ptr<TBuffer> Buffer = NewBuffer();
    Buffer->Clear(Tag);
    Buffer->SetNumber(Number);
    LinkAtHead(Buffer.get());
    return Buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::ReuseBuffer(std::uint8_t Tag, std::uint32_t Number,
                                                    std::size_t& Index) {
    // Inside a transaction no changed buffer is written to make room.
    if (TBuffer* Victim = TakeVictim(!Table.GetInTransaction())) {
        std::size_t At = 0;
        std::unique_ptr<TBuffer> Buffer = RemoveFromList(Victim, &At);
        if (At < Index) --Index;
        MoveToHead(Buffer.get());
        Buffer->Clear(Tag);
        Buffer->SetNumber(Number);
        return Buffer;
    }
    List().Capacity += GetCacheGrowth();
    std::unique_ptr<TBuffer> Buffer = NewBuffer();
    Buffer->Clear(Tag);
    Buffer->SetNumber(Number);
    LinkAtHead(Buffer.get());
    return Buffer;
}

TBuffer* TBufferedFile::FindVictim() {
    for (TBuffer* Buffer = MRUTail; Buffer != nullptr; Buffer = Buffer->Prev)
        if (!Buffer->Dirty && Buffer->PinCount == 0) return Buffer;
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
    Unlink(Victim);
    RemoveFromList(Victim, nullptr);
    return true;
}

void TBufferedFile::TrimCache() {
    if (!Buffers) return;
    const std::size_t Size = GetCacheSize();
    while (Buffers->Items.size() > Size && FreeOneBuffer()) {
    }
    Buffers->Capacity = std::max(Buffers->Items.size(), Size);
}

void TBufferedFile::FreeBuffers() {
    MRUHead = MRUTail = nullptr;
    if (!Buffers) return;
    auto& Items = Buffers->Items;
    while (!Items.empty()) Items.pop_back();
}

// -- writing --

bool TBufferedFile::FlushBuffers(bool ForSpace) {
    if (!Buffers) return false;
    std::vector<TBuffer*>& Writes = *WriteList;
    Writes.clear();
    const std::int64_t WindowEnd = ReadWindowStart + ReadWindowSize;
    for (const auto& Item : Buffers->Items) {
        TBuffer* Buffer = Item.get();
        if (!Buffer->Dirty) continue;
        if (Buffer->PinCount > 0) {
            if (!ForSpace) RaiseBuffersCorrupt();
            continue;
        }
        const std::int64_t Offset = UnitOffset(Buffer->Number);
        if (Offset >= ReadWindowStart && Offset < WindowEnd) continue;  // left for later
        Writes.push_back(Buffer);
    }
    if (Writes.empty()) return false;

    struct Cleanup {
        TBufferedFile& File;
        ~Cleanup() {
            File.WriteList->clear();
            std::vector<std::uint8_t>().swap(File.WriteImage);
        }
    } Done{*this};
    const std::size_t MaxRun = std::max<std::size_t>(kMaxRunBytes / GetImageSize(), 1);
    for (std::size_t Start = 0; Start < Writes.size();) {
        std::size_t End = Start + 1;
        while (End < Writes.size() && End - Start < MaxRun &&
               Writes[End]->Number == Writes[End - 1]->Number + 1)
            ++End;
        WriteRun(&Writes[Start], End - Start);
        Start = End;
    }
    return true;
}

void TBufferedFile::WriteRun(TBuffer* const* Run, std::size_t Length) {
    const std::uint32_t ImageSize = GetImageSize();
    const std::size_t Bytes = Length * ImageSize;
    WriteImage.resize(Bytes);
    try {
        for (std::size_t k = 0; k < Length; ++k) Run[k]->SaveToImage(WriteImage.data() + k * ImageSize);
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, UnitOffset(Run[0]->Number));
        WriteBuffer(WriteImage.data(), static_cast<std::int32_t>(Bytes));
        Table.SetWritten(true);
    } catch (...) {
        // Not on disk: the changes stay in the cache for a later flush.
        for (std::size_t k = 0; k < Length; ++k) Run[k]->Dirty = true;
        throw;
    }
}

}  // namespace rezezo
