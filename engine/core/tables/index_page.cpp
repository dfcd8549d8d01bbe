/*
 * Keeps one index page in memory as entries of equal size and converts it to and from its tighter
 * disk form, where leaves may drop key bytes shared with the previous key and trailing zeros.
 * Clear takes the key's shape from the index descriptor and has to come before a load, because the
 * image doesn't hold it. Inserts and deletes move whole entries but leave the packed size alone.
 * On compressed leaves UpdateEntryCompression therefore runs after a single insert and before a
 * single delete, and RecalcPackedSize after bulk changes. Saving trusts the counts these leave in
 * the entries.
 */
#include "engine/core/tables/index_page.h"

#include <algorithm>
#include <cstring>

#include "engine/core/tables/index_descriptor.h"
#include "engine/core/tables/index_file.h"

namespace rezezo {

namespace {

namespace pl = index_page_layout;

// Offsets inside an unpacked entry of K + 10 bytes.
constexpr std::uint32_t PointerAt = 0;  // after the key
// Filled on inner pages that keep counts; a load leaves it 0 elsewhere.
constexpr std::uint32_t CountAt = 4;
// Leading key bytes equal to those of the entry before, which the packed form leaves out.
constexpr std::uint32_t DuplicatesAt = 8;
// Zero bytes left out at the key's end, or just before the RecordID suffix of a non-unique key.
constexpr std::uint32_t TrailingAt = 9;

constexpr std::uint32_t RecordNumberSize = 4;
// Every packed leaf entry holds at least a count byte and the record number.
constexpr std::uint32_t MinPackedEntry = 1 + RecordNumberSize;

// N bytes of one entry or of a packed entry's part: a page load or save
// copies hundreds of them, and a library call per piece cost more than the
// bytes (under the sanitizers each call also checks both ranges). Fixed-size
// moves instead, the last one overlapping its forerunner; the ranges never
// overlap each other.
inline void CopyEntryBytes(std::uint8_t* To, const std::uint8_t* From, std::uint32_t N) {
    if (N < 8) {
        if (N >= 4) {
            std::memcpy(To, From, 4);
            // For N = 6 the two moves cover bytes 0-3 and 2-5.
            std::memcpy(To + N - 4, From + N - 4, 4);
            return;
        }
        for (std::uint32_t At = 0; At < N; ++At) To[At] = From[At];
        return;
    }
    std::uint32_t At = 0;
    for (; At + 8 <= N; At += 8) std::memcpy(To + At, From + At, 8);
    // For N = 13 the loop copies bytes 0-7 and this copies 5-12. It needs N of at least 8, which
    // the branch above ensures.
    if (At < N) std::memcpy(To + N - 8, From + N - 8, 8);
}

}  // namespace

TPage::TPage(TIndexFile& Owner) : TBuffer(Owner) { DataSize = 0; }

TIndexFile& TPage::File() const { return *static_cast<TIndexFile*>(Owner); }

void TPage::Corrupt() { RaiseTableError(File().Table, REZEZO_INDEXCORRUPT); }

// ---- Header ----

void TPage::SetPageType(std::uint8_t Value) {
    if (GetPageType() == Value) return;
    PageHeader.Bytes[pl::PageType] = Value;
    Dirty = true;
}

void TPage::SetEntryCountField(std::uint16_t Value) {
    if (GetEntryCount() == Value) return;
    PageHeader.Put<std::uint16_t, pl::EntryCount>(Value);
    Dirty = true;
}

// Resizes the block as well as setting the count, and added entries start zeroed. A text parameter
// page holds a raw data area instead of entries, so only its count field changes. The key length
// is checked first because the entry size derives from it; a count of 0 needs no usable key.
void TPage::SetEntryCount(std::uint16_t Value) {
    if (GetPageType() != PageTextParams) {
        if (Value > 0) CheckKeyLength();
        ResizeEntries(Value);
    }
    SetEntryCountField(Value);
}

void TPage::SetPrevPage(std::uint32_t Value) {
    if (GetPrevPage() == Value) return;
    PageHeader.Put<std::uint32_t, pl::PrevPage>(Value);
    Dirty = true;
}

void TPage::SetNextPage(std::uint32_t Value) {
    if (GetNextPage() == Value) return;
    PageHeader.Put<std::uint32_t, pl::NextPage>(Value);
    Dirty = true;
}

void TPage::SetPackedSize(std::uint32_t Value) {
    if (PackedSize == Value) return;
    PackedSize = Value;
    // The header field has 16 bits, so it is capped at 65535 while the member keeps the full size.
    // IsOverfull reads the member for that reason.
    PageHeader.Put<std::uint16_t, pl::PackedSize>(static_cast<std::uint16_t>(std::min<std::uint32_t>(Value, 0xFFFF)));
    Dirty = true;
}

// ---- Entries ----

void TPage::CheckKeyLength() const {
    if (Compression > icFull || !KeyLengthUsable(KeyLength, Unique, File().PageSize()))
        File().RaiseBuffersCorrupt();
}

// Grows by at least half: with 1000 bytes allocated and 1012 needed, 1500 are reserved.
void TPage::ReserveForEntries(std::uint32_t Count) {
    const std::uint32_t Bytes = Count * EntrySize();
    if (Bytes > AllocatedSize) Reserve(std::max(Bytes, AllocatedSize + AllocatedSize / 2));
}

void TPage::ResizeEntries(std::uint32_t Count) {
    const std::uint32_t Bytes = Count * EntrySize();
    const std::uint32_t Old = DataSize;
    if (Old == 0 && Bytes > AllocatedSize) {
        // Nothing to keep (a page being read in or refilled): a new block,
        // not a copy of the old one, and zeroed once, below.
        Data = std::make_unique_for_overwrite<std::uint8_t[]>(Bytes);
        AllocatedSize = Bytes;
    }
    // Growing by whole steps: a page filled one insert at a time would
    // otherwise copy its block once per entry.
    ReserveForEntries(Count);
    SetSize(Bytes);
    // Only the added bytes are zeroed. Callers that need a wholly zeroed block set DataSize to 0
    // first.
    if (Bytes > Old) std::memset(Data.get() + Old, 0, Bytes - Old);
}

// Drops the page type, the entry count and the links to neighbour pages along with the entries,
// and leaves Dirty as it is.
void TPage::ClearEntries() {
    PageHeader.Bytes.fill(0);
    PackedSize = 0;
    DataSize = 0;
}

void TPage::CheckEntry(std::uint32_t i) const {
    // The entries must also lie in the buffer: a page that held a data area
    // keeps it until it is given entries.
    const std::uint32_t Count = GetEntryCount();
    // Entries are numbered from 1. The product is taken in 64 bits so that a large count cannot
    // wrap past the test. Passing for one entry shows that the whole counted range lies in the
    // buffer.
    if (i < 1 || i > Count || std::uint64_t{Count} * EntrySize() > DataSize) File().RaiseBuffersCorrupt();
}

std::uint8_t* TPage::Entry(std::uint32_t i) { return Data.get() + std::size_t{i - 1} * EntrySize(); }
const std::uint8_t* TPage::Entry(std::uint32_t i) const { return Data.get() + std::size_t{i - 1} * EntrySize(); }

std::uint8_t* TPage::GetEntryKey(std::uint32_t i) {
    CheckEntry(i);
    return Entry(i);
}

const std::uint8_t* TPage::GetEntryKey(std::uint32_t i) const {
    CheckEntry(i);
    return Entry(i);
}

// An empty page answers 0 for whatever i is given, where the key accessors raise; SetEntryPointer
// likewise does nothing there.
std::uint32_t TPage::GetEntryPointer(std::uint32_t i) const {
    if (GetEntryCount() == 0) return 0;
    CheckEntry(i);
    return GetLittleEndian<std::uint32_t>(Entry(i) + KeyLength + PointerAt);
}

void TPage::SetEntryPointer(std::uint32_t i, std::uint32_t Value) {
    if (GetEntryCount() == 0) return;
    CheckEntry(i);
    std::uint8_t* At = Entry(i) + KeyLength + PointerAt;
    if (GetLittleEndian<std::uint32_t>(At) == Value) return;
    PutLittleEndian<std::uint32_t>(At, Value);
    Dirty = true;
}

// Replaces the key only. The pointer and compression counts stay, so on a compressed leaf the
// counts of this entry and the next must be worked out again.
void TPage::SetEntryKey(const std::uint8_t* Key, std::uint32_t i) {
    CheckEntry(i);
    std::memcpy(Entry(i), Key, KeyLength);
    Dirty = true;
}

// Position comes in as the number of entries that stay in front and goes out as the new entry's
// number. With 3 entries and Position 1, entries 2 and 3 move up and Position becomes 2; a value
// above the count appends. The new entry's pointer and counts are 0 until set. Key must lie
// outside this page's block, which the resize may replace.
void TPage::InsertEntry(const std::uint8_t* Key, std::uint32_t& Position) {
    const std::uint32_t Count = GetEntryCount();
    if (Count == 0xFFFF || std::uint64_t{Count} * EntrySize() > DataSize) Corrupt();
    CheckKeyLength();
    Position = std::min(Position, Count);
    ResizeEntries(Count + 1);
    // Taken after the resize, since growing can move the block.
    std::uint8_t* At = Data.get() + std::size_t{Position} * EntrySize();
    std::memmove(At + EntrySize(), At, std::size_t{Count - Position} * EntrySize());
    std::memset(At, 0, EntrySize());
    std::memcpy(At, Key, KeyLength);
    SetEntryCountField(static_cast<std::uint16_t>(Count + 1));
    ++Position;
    Dirty = true;
}

// On return i names the entry that followed, or the new last one if the last was deleted: deleting
// 3 of 3 gives 2, and deleting a sole entry gives 0.
void TPage::DeleteEntry(std::uint32_t& i) {
    CheckEntry(i);
    const std::uint32_t Count = GetEntryCount();
    std::uint8_t* At = Entry(i);
    // The later entries close the gap before the block shrinks, so that they still lie within its
    // size.
    std::memmove(At, At + EntrySize(), std::size_t{Count - i} * EntrySize());
    ResizeEntries(Count - 1);
    SetEntryCountField(static_cast<std::uint16_t>(Count - 1));
    i = std::min(i, Count - 1);
    Dirty = true;
}

void TPage::CheckEntries(std::uint32_t First, std::uint32_t Count) const {
    // First 3 with Count 2 needs at least 4 entries. A First of 0 can get past this sum and is
    // caught by CheckEntry.
    if (Count == 0 || std::uint64_t{First} + Count - 1 > GetEntryCount()) File().RaiseBuffersCorrupt();
    CheckEntry(First);
}

// Position has the same meaning as in InsertEntry but is not handed back. Source and target need
// equal key lengths, as entries are copied as whole blocks. A page cannot be its own source,
// because the resize and the move would disturb the entries being read.
void TPage::InsertEntriesFrom(const TPage& From, std::uint32_t First, std::uint32_t Count, std::uint32_t Position) {
    if (Count == 0) return;
    From.CheckEntries(First, Count);
    const std::uint32_t Have = GetEntryCount();
    if (&From == this || From.KeyLength != KeyLength || Have + Count > 0xFFFF ||
        std::uint64_t{Have} * EntrySize() > DataSize)
        Corrupt();
    CheckKeyLength();
    Position = std::min(Position, Have);
    const std::uint32_t Size = EntrySize();
    ResizeEntries(Have + Count);
    std::uint8_t* At = Data.get() + std::size_t{Position} * Size;
    std::memmove(At + std::size_t{Count} * Size, At, std::size_t{Have - Position} * Size);
    std::memcpy(At, From.Entry(First), std::size_t{Count} * Size);
    // What an entry inserted alone would not take over.
    const bool Counts = IsInner() && !NoCounts;
    // The compression counts described neighbours on the source page and mean nothing here, so
    // they are reset. Sub-tree counts are carried over only if this page keeps them; from a leaf
    // source each would be 1.
    for (std::uint32_t i = 0; i < Count; ++i) {
        std::uint8_t* E = At + std::size_t{i} * Size + KeyLength;
        PutLittleEndian<std::uint32_t>(E + CountAt, Counts ? From.GetSubtreeCount(First + i) : 0);
        E[DuplicatesAt] = 0;
        E[TrailingAt] = 0;
    }
    SetEntryCountField(static_cast<std::uint16_t>(Have + Count));
    Dirty = true;
}

void TPage::DeleteEntries(std::uint32_t First, std::uint32_t Count) {
    if (Count == 0) return;
    CheckEntries(First, Count);
    const std::uint32_t Have = GetEntryCount();
    const std::uint32_t Size = EntrySize();
    std::uint8_t* At = Entry(First);
    // With 10 entries, First 4 and Count 3, the 4 entries from number 7 on move down to place 4.
    std::memmove(At, At + std::size_t{Count} * Size, std::size_t{Have - (First - 1) - Count} * Size);
    ResizeEntries(Have - Count);
    SetEntryCountField(static_cast<std::uint16_t>(Have - Count));
    Dirty = true;
}

std::uint8_t TPage::GetEntryDuplicates(std::uint32_t i) const {
    CheckEntry(i);
    return Entry(i)[KeyLength + DuplicatesAt];
}

std::uint8_t TPage::GetEntryTrailing(std::uint32_t i) const {
    CheckEntry(i);
    return Entry(i)[KeyLength + TrailingAt];
}

// ---- Sub-tree counts ----

std::uint32_t TPage::GetSubtreeCount(std::uint32_t i) const {
    // A leaf entry stands for one record, so callers can add up either kind of page alike.
    if (!IsInner()) return 1;
    CheckEntry(i);
    return GetLittleEndian<std::uint32_t>(Entry(i) + KeyLength + CountAt);
}

void TPage::SetSubtreeCount(std::uint32_t i, std::uint32_t Value) {
    if (!IsInner() || NoCounts) return;
    CheckEntry(i);
    std::uint8_t* At = Entry(i) + KeyLength + CountAt;
    if (GetLittleEndian<std::uint32_t>(At) == Value) return;
    PutLittleEndian<std::uint32_t>(At, Value);
    Dirty = true;
}

void TPage::IncSubtreeCount(std::uint32_t i) {
    if (!IsInner() || NoCounts) return;
    SetSubtreeCount(i, GetSubtreeCount(i) + 1);
}

void TPage::DecSubtreeCount(std::uint32_t i) {
    if (!IsInner() || NoCounts) return;
    const std::uint32_t Count = GetSubtreeCount(i);
    // Stops at 0 instead of wrapping round to a huge count.
    if (Count > 0) SetSubtreeCount(i, Count - 1);
}

std::uint32_t TPage::GetRecordTotal() const {
    if (!IsInner()) return GetEntryCount();
    std::uint32_t Total = 0;
    for (std::uint32_t i = 1; i <= GetEntryCount(); ++i) Total += GetSubtreeCount(i);
    return Total;
}

// On an inner page with counts 5, 7 and 4, i = 3 gives 12. An i past the end sums all entries
// there, while a leaf answers i - 1 without a bounds check.
std::uint32_t TPage::GetRecordsBefore(std::uint32_t i) const {
    if (i == 0) return 0;
    if (!IsInner()) return i - 1;
    std::uint32_t Total = 0;
    const std::uint32_t Last = std::min<std::uint32_t>(i - 1, GetEntryCount());
    if (Last == 0) return 0;
    // Every search from the root sums these: the entries' bounds are
    // checked once for all of them.
    CheckEntry(Last);
    const std::uint32_t Size = EntrySize();
    const std::uint8_t* Count = Entry(1) + KeyLength + CountAt;
    for (std::uint32_t j = 1; j <= Last; ++j, Count += Size) Total += GetLittleEndian<std::uint32_t>(Count);
    return Total;
}

// ---- Size and compression counts ----

std::uint32_t TPage::GetCapacity() const {
    // Counts what fits uncompressed on disk, not in memory. With room for 4000 bytes and a 12-byte
    // key, an inner page with counts holds 4000 / 20 = 200 entries, and a leaf 4000 / 16 = 250.
    const std::uint32_t Room = File().GetDataSize();
    if (IsInner()) return Room / (KeyLength + (NoCounts ? 4u : 8u));
    return Room / (KeyLength + RecordNumberSize);
}

// In memory a page may outgrow its disk room. Callers have to ask this before saving, because
// SaveToPlainImage refuses such a page; on a compressed leaf the answer is as current as
// PackedSize.
bool TPage::IsOverfull() const {
    if (IsCompressedLeaf()) return PackedSize > File().GetDataSize();
    return GetEntryCount() > GetCapacity();
}

// The most zeros that may be dropped once d leading bytes are gone, so the two parts never
// overlap. A unique key of 10 bytes with d = 4 allows 6; a non-unique key keeps its RecordID
// suffix out of the count.
std::uint32_t TPage::TrailingLimit(std::uint32_t d) const {
    if (d > KeyLength) return 0;
    const std::uint32_t Rest = KeyLength - d;
    if (Unique) return Rest;
    return Rest < 5 ? 0 : Rest - RecordIDSuffixSize;
}

// The 5 is one count byte plus the 4-byte record number, the 6 has two count bytes. Under icFull,
// K = 20, d = 6 and t = 9 give 11 bytes.
std::uint32_t TPage::PackedEntrySize(std::uint32_t d, std::uint32_t t) const {
    switch (Compression) {
        case icDuplicateByte: return KeyLength - d + 5;
        case icTrailingByte: return KeyLength - t + 5;
        case icFull: return KeyLength - d - t + 6;
        default: return KeyLength + RecordNumberSize;
    }
}

std::uint32_t TPage::PackedEntrySize(std::uint32_t i) const {
    const std::uint8_t* E = Entry(i);
    return PackedEntrySize(E[KeyLength + DuplicatesAt], E[KeyLength + TrailingAt]);
}

// Previous is the entry to compare with, or 0 for none, which leaves d at 0. Under icFull, the
// unique key 41 42 43 00 00 00 00 00 after 41 42 50 00 00 00 00 00 gets d = 2 and t = 5, so one
// key byte is stored and the entry packs into 7 bytes. Both counts are capped to fit their single
// bytes.
void TPage::ComputeCounts(std::uint32_t i, std::uint32_t Previous) {
    std::uint8_t* E = Entry(i);
    std::uint32_t d = 0;
    if ((Compression == icDuplicateByte || Compression == icFull) && Previous != 0) {
        const std::uint8_t* P = Entry(Previous);
        const std::uint32_t Limit = std::min<std::uint32_t>(KeyLength, MaxCompressionCount);
        while (d < Limit && P[d] == E[d]) ++d;
    }
    std::uint32_t t = 0;
    if (Compression == icTrailingByte || Compression == icFull) {
        // Counted back from the last key byte, or from the byte before the
        // RecordID of a non-unique key.
        const std::uint32_t Limit = std::min(TrailingLimit(d), MaxCompressionCount);
        const std::uint32_t End = Unique ? KeyLength : KeyLength - RecordIDSuffixSize;
        while (t < Limit && E[End - 1 - t] == 0) ++t;
    }
    if (E[KeyLength + DuplicatesAt] != d || E[KeyLength + TrailingAt] != t) {
        E[KeyLength + DuplicatesAt] = static_cast<std::uint8_t>(d);
        E[KeyLength + TrailingAt] = static_cast<std::uint8_t>(t);
        Dirty = true;
    }
}

// Adjusts the packed size for one entry without a pass over the page. For an insert, entry i must
// already be in place; for a delete it must still be there, since its size and its neighbour are
// read here.
void TPage::UpdateEntryCompression(std::uint32_t i, bool Inserted) {
    if (!IsCompressedLeaf()) {
        SetPackedSize(0);
        return;
    }
    CheckEntry(i);
    const std::uint32_t Count = GetEntryCount();
    // With trailing compression alone an entry's size doesn't depend on the one before, so the
    // next entry needs no update.
    const bool Duplicates = Compression != icTrailingByte;
    std::int64_t Size = PackedSize;
    if (Inserted) {
        ComputeCounts(i, i - 1);
        Size += PackedEntrySize(i);
        if (i < Count && Duplicates) {
            // The next entry's old size has to come off before its counts change, because the size
            // is computed from those counts.
            Size -= PackedEntrySize(i + 1);
            ComputeCounts(i + 1, i);
            Size += PackedEntrySize(i + 1);
        }
    } else {
        Size -= PackedEntrySize(i);
        if (i < Count && Duplicates) {
            Size -= PackedEntrySize(i + 1);
            // Once i is gone the next entry follows i - 1, or nothing when i is the first.
            ComputeCounts(i + 1, i - 1);
            Size += PackedEntrySize(i + 1);
        }
    }
    SetPackedSize(static_cast<std::uint32_t>(std::max<std::int64_t>(Size, 0)));
}

void TPage::RecalcPackedSize() {
    if (!IsCompressedLeaf()) {
        SetPackedSize(0);
        return;
    }
    const std::uint32_t Count = GetEntryCount();
    // Checking the last entry covers all of them, so the loop can use unchecked access.
    if (Count > 0) CheckEntry(Count);
    std::uint32_t Size = 0;
    for (std::uint32_t i = 1; i <= Count; ++i) {
        ComputeCounts(i, i - 1);
        Size += PackedEntrySize(i);
    }
    SetPackedSize(Size);
}

// Turns the block into a raw data area of full page room, keeping the bytes present and zeroing
// the rest.
void TPage::ExpandToPageSize() {
    const std::uint32_t Room = File().GetDataSize();
    const std::uint32_t Old = DataSize;
    SetSize(Room);
    if (Room > Old) std::memset(Data.get() + Old, 0, Room - Old);
}

// ---- Buffer slots ----

void TPage::Clear(std::uint8_t Tag) {
    // A page's data is its entries, none after this; every step that gives
    // it entries or a data area zeroes the bytes it takes, so the block is
    // left as it is. Zeroing it cost a pass over a text-index block on
    // every page a cache miss reads.
    Dirty = false;
    ClearEntries();
    // Tag is the index number. The values are copied, so a later change to the descriptor doesn't
    // reach a page already set up.
    if (Tag < IndexDescriptorCount) {
        const TIndexDescriptor& Index = File().GetIndexDesc(Tag);
        KeyLength = Index.KeyLength();
        Unique = Index.Unique();
        NoCounts = Index.NoCounts();
        Compression = Index.Compression();
    } else {
        KeyLength = 0;
        Unique = false;
        NoCounts = false;
        Compression = icNone;
    }
}

// A copy takes over the dirty mark and the key's shape along with the data, so it can be unpacked
// or saved like its source. The owning file is not touched in the page branch.
void TPage::Assign(const TBuffer& Source) {
    const auto* Other = dynamic_cast<const TPage*>(&Source);
    if (Other == nullptr) {
        TBuffer::Assign(Source);
        return;
    }
    Dirty = Other->Dirty;
    Number = Other->Number;
    SetSize(Other->DataSize);
    std::memcpy(Data.get(), Other->Data.get(), Other->DataSize);
    PageHeader = Other->PageHeader;
    KeyLength = Other->KeyLength;
    Unique = Other->Unique;
    NoCounts = Other->NoCounts;
    Compression = Other->Compression;
    PackedSize = Other->PackedSize;
}

void TPage::LoadFromImage(const std::uint8_t* Image) {
    TIndexFile& Index = File();
    // Only a ciphered page needs a work copy: a plain image is decoded
    // where the read left it.
    if (!Index.Table.IsEncrypted()) return LoadFromPlainImage(Image);
    const std::uint32_t Size = Index.PageSize();
    // Work belongs to the file and is overwritten by the next ciphered load; the caller's image
    // stays as read.
    Index.Work.assign(Image, Image + Size);
    Index.Table.DecryptBuffer(Index.Work.data(), static_cast<std::int32_t>(Size));
    LoadFromPlainImage(Index.Work.data());
}

void TPage::LoadFromPlainImage(const std::uint8_t* Plain) {
    TIndexFile& Index = File();
    const std::uint32_t Size = Index.PageSize();
    const std::uint32_t Room = Size - pl::HeaderSize;
    const std::uint8_t* Area = Plain + pl::HeaderSize;
    std::memcpy(PageHeader.Bytes.data(), Plain, pl::HeaderSize);
    Dirty = false;
    // The page is emptied before raising, so a failure midway leaves no half-read entries or links
    // behind.
    auto Fail = [&] {
        ClearEntries();
        Corrupt();
    };

    const std::uint8_t Type = GetPageType();
    if (Type > MaxPageType) Fail();
    if (Type == PageTextParams) {
        DataSize = 0;
        ExpandToPageSize();
        std::memcpy(Data.get(), Area, Room);
        PackedSize = PageHeader.Get<std::uint16_t, pl::PackedSize>();
        return;
    }
    const std::uint32_t Count = GetEntryCount();
    const std::uint32_t StoredPacked = PageHeader.Get<std::uint16_t, pl::PackedSize>();
    PackedSize = 0;
    // Makes ResizeEntries zero the whole block. The unpacking below never writes the dropped
    // zeros, so old bytes would otherwise end up inside keys.
    DataSize = 0;
    if (Count > 0 && (Compression > icFull || !KeyLengthUsable(KeyLength, Unique, Size))) Fail();
    const std::uint32_t K = KeyLength;

    if (!IsCompressedLeaf()) {
        PageHeader.Put<std::uint16_t, pl::PackedSize>(0);
        const bool Counts = IsInner() && !NoCounts;
        // The compression count bytes are not stored on these pages; the sub-tree count is, on
        // inner pages that keep it.
        const std::uint32_t Stored = K + RecordNumberSize + (Counts ? 4 : 0);
        // Tested before the copy, so that a wrong count cannot read past the image.
        if (std::uint64_t{Count} * Stored > Room) Fail();
        ResizeEntries(Count);
        // Strides in locals: a store through E may alias the page's own
        // fields, and re-reading them per entry cost more than the copy.
        const std::size_t Stride = EntrySize();
        const std::uint32_t Kept = K + RecordNumberSize;
        std::uint8_t* E = Data.get();
        const std::uint8_t* From = Area;
        for (std::uint32_t i = 1; i <= Count; ++i, E += Stride, From += Stored) {
            CopyEntryBytes(E, From, Kept);
            if (Counts) std::memcpy(E + K + CountAt, From + Kept, 4);
        }
        return;
    }

    // An early bound before memory is taken: with room for 4000 bytes, more than 800 entries
    // cannot be right.
    if (std::uint64_t{Count} * MinPackedEntry > Room) Fail();
    ResizeEntries(Count);
    const std::uint32_t CountBytes = Compression == icFull ? 2 : 1;
    std::uint32_t At = 0;
    for (std::uint32_t i = 1; i <= Count; ++i) {
        if (At + CountBytes > Room) Fail();
        std::uint32_t d = 0;
        std::uint32_t t = 0;
        if (Compression == icDuplicateByte) d = Area[At];
        else if (Compression == icTrailingByte) t = Area[At];
        else {
            d = Area[At];
            t = Area[At + 1];
        }
        if (i == 1) d = 0;  // the first key is stored whole
        // Together these keep d + t within K, so Stored cannot wrap below 0.
        if (d > K || t > TrailingLimit(d)) Fail();
        const std::uint32_t Stored = K - d - t;
        if (std::uint64_t{At} + CountBytes + Stored + RecordNumberSize > Room) Fail();
        const std::uint8_t* From = Area + At + CountBytes;
        std::uint8_t* E = Entry(i);
        // The shared bytes come from the previous entry as already unpacked, so entries have to be
        // read in order. Stored bytes 02 05 43 with K = 8 and a unique key take two bytes from
        // there, then 43, and leave five zeros.
        CopyEntryBytes(E, Entry(i - 1), d);
        if (t > 0 && !Unique) {
            // The RecordID bytes come after the dropped zeros.
            const std::uint32_t Head = Stored - RecordIDSuffixSize;
            CopyEntryBytes(E + d, From, Head);
            std::memcpy(E + K - RecordIDSuffixSize, From + Head, RecordIDSuffixSize);
        } else {
            CopyEntryBytes(E + d, From, Stored);
        }
        std::memcpy(E + K + PointerAt, From + Stored, RecordNumberSize);
        E[K + DuplicatesAt] = static_cast<std::uint8_t>(d);
        E[K + TrailingAt] = static_cast<std::uint8_t>(t);
        At += CountBytes + Stored + RecordNumberSize;
    }
    // The walk must end exactly where the header says the packed entries end; a shorter or longer
    // total is refused.
    if (At != StoredPacked) Fail();
    PackedSize = At;
}

void TPage::SaveToImage(std::uint8_t* Image) {
    SaveToPlainImage(Image);
    TIndexFile& Index = File();
    if (!Index.Table.IsEncrypted()) return;
    try {
        Index.Table.EncryptBuffer(Image, static_cast<std::int32_t>(Index.PageSize()));
    } catch (...) {
        // SaveToPlainImage has already cleared the mark. It is set again so that the change isn't
        // taken for written when enciphering fails.
        Dirty = true;
        throw;
    }
}

void TPage::SaveToPlainImage(std::uint8_t* Image) {
    TIndexFile& Index = File();
    const std::uint32_t Size = Index.PageSize();
    const std::uint32_t Room = Size - pl::HeaderSize;
    std::uint8_t* Area = Image + pl::HeaderSize;
    const std::uint8_t Type = GetPageType();
    const std::uint32_t Count = GetEntryCount();
    const std::uint32_t K = KeyLength;
    // The bytes of the area the entries leave; only those are cleared, since
    // a flush's image is fresh memory and clearing all of it first touched
    // every byte twice.
    std::uint32_t Used = 0;

    if (Type == PageTextParams) {
        Used = std::min(DataSize, Room);
        std::memcpy(Area, Data.get(), Used);
    } else {
        // What is on disk is what the entries take: 0 but on compressed
        // leaves.
        std::uint32_t Packed = 0;
        // An empty page is written without these checks, as no entry size is needed.
        if (Count > 0) {
            if (Type > MaxPageType) Corrupt();
            CheckKeyLength();
            CheckEntry(Count);
        }
        if (!IsCompressedLeaf()) {
            const bool Counts = IsInner() && !NoCounts;
            const std::uint32_t Stored = K + RecordNumberSize + (Counts ? 4 : 0);
            if (std::uint64_t{Count} * Stored > Room) Corrupt();
            const std::size_t Stride = EntrySize();
            const std::uint32_t Kept = K + RecordNumberSize;
            const std::uint8_t* E = Data.get();
            std::uint8_t* To = Area;
            for (std::uint32_t i = 1; i <= Count; ++i, E += Stride, To += Stored) {
                CopyEntryBytes(To, E, Kept);
                if (Counts) std::memcpy(To + Kept, E + K + CountAt, 4);
            }
            Used = Count * Stored;
        } else {
            const std::uint32_t CountBytes = Compression == icFull ? 2 : 1;
            for (std::uint32_t i = 1; i <= Count; ++i) {
                const std::uint8_t* E = Entry(i);
                // The counts are written as they stand in the entries, not recomputed. A stale d
                // would make the next load rebuild the key from the wrong bytes. The first entry
                // has no forerunner, so it is stored with d = 0.
                const std::uint32_t d = i == 1 ? 0 : E[K + DuplicatesAt];
                const std::uint32_t t = E[K + TrailingAt];
                if (d > K || t > TrailingLimit(d)) Corrupt();
                const std::uint32_t Stored = K - d - t;
                // An overfull leaf is refused here before any of this entry's bytes are written
                // past the area.
                if (std::uint64_t{Packed} + CountBytes + Stored + RecordNumberSize > Room) Corrupt();
                std::uint8_t* To = Area + Packed;
                if (Compression == icDuplicateByte) To[0] = static_cast<std::uint8_t>(d);
                else if (Compression == icTrailingByte) To[0] = static_cast<std::uint8_t>(t);
                else {
                    To[0] = static_cast<std::uint8_t>(d);
                    To[1] = static_cast<std::uint8_t>(t);
                }
                To += CountBytes;
                if (t > 0 && !Unique) {
                    const std::uint32_t Head = Stored - RecordIDSuffixSize;
                    CopyEntryBytes(To, E + d, Head);
                    // The suffix follows the head directly; the zeros between them exist only as
                    // the count t.
                    std::memcpy(To + Head, E + K - RecordIDSuffixSize, RecordIDSuffixSize);
                } else {
                    CopyEntryBytes(To, E + d, Stored);
                }
                std::memcpy(To + Stored, E + K + PointerAt, RecordNumberSize);
                Packed += CountBytes + Stored + RecordNumberSize;
            }
            Used = Packed;
        }
        PackedSize = Packed;
        PageHeader.Put<std::uint16_t, pl::PackedSize>(static_cast<std::uint16_t>(Packed));
    }
    // Clears what the entries left, so that earlier contents of the image don't reach the disk.
    // The checks above keep Used within Room.
    std::memset(Area + Used, 0, Room - Used);
    std::memcpy(Image, PageHeader.Bytes.data(), pl::HeaderSize);
    // Comes last, so a page refused above keeps its dirty mark.
    Dirty = false;
}

}  // namespace rezezo
