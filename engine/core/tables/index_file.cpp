/*
 * Keeps a table's index file: a header with the index count, root pages and free-page chain, a
 * block of descriptors, and pages cached by the base class. Definitions live in Descs and page
 * pointers in the header, each with its own changed mark, so a change of definition usually
 * touches both. The header has to be read before the descriptors, because its index count decides
 * which blocks are taken. New pages come from the free chain or from the end of the file. The text
 * index also has a chain of parameter pages, walked by TParamsStream for reading and writing.
 */
#include "engine/core/tables/index_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "engine/core/data_engine.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/text/string_library.h"

namespace rezezo {

namespace {

using namespace index_header_layout;

// The name the primary index goes by in messages.
constexpr std::string_view PrimaryName = "Primary";

}  // namespace

// Descs gets its full length here and is only refilled afterwards, so a number that passes
// CheckIndexNumber is a valid subscript even while the file is closed.
TIndexFile::TIndexFile(TTableFileOwner& Table) : TBufferedFile(Table), Descs(IndexDescriptorCount) {}

std::string TIndexFile::GetName() const { return Table.GetDisplayName(); }

std::uint32_t TIndexFile::PageSize() const {
    // The size comes from the table, not from this file, and is tested at each use before any
    // arithmetic rests on it. A size of 4100 is refused because 4100 % 8 is 4.
    const std::uint32_t Size = Table.GetIndexPageSize();
    if (Size < MinIndexPageSize || Size > MaxIndexPageSize || Size % 8 != 0)
        RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    return Size;
}

void TIndexFile::RaiseIndexError(TErrorCode Code, std::string_view FieldName, std::string_view IndexName) const {
    Engine().RaiseError(Code, "", "", Table.GetDatabaseName(), Table.GetDisplayName(), FieldName, IndexName, "", "",
                        "", 0, 0);
}

void TIndexFile::CheckIndexNumber(std::uint32_t n) const {
    if (n >= IndexDescriptorCount) RaiseTableError(Table, REZEZO_INDEXCORRUPT);
}

// ---- Slots ----

void TIndexFile::OpenFile() {
    TBufferedFile::OpenFile();
    // Whatever an earlier open left is wiped first, so a failure in one of the checks below leaves
    // no old definitions behind.
    Header.Bytes.fill(0);
    std::fill(Descs.begin(), Descs.end(), TIndexDescriptor{});
    DescsChanged = false;
    ReadHeader();
    if (const TErrorCode Code = Header.Check(Engine().SignatureDigest())) RaiseTableError(Table, Code);
    if (GetIndexCount() > MaxSecondaryIndexes) RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    // Called only for its check: a bad page size has to stop the open before any page is asked
    // for.
    PageSize();
    ReadIndexDescs();
    ResetCache();
}

void TIndexFile::SetRemoteImage(const TTableFileHeader& Image, std::span<const TIndexDescriptor> Indexes,
                                const TIndexDescriptor& TextIndex) {
    // The checks read the member Header, so the image goes in first and the old one is put back on
    // a refusal. Descs is replaced only after the last check.
    const TTableFileHeader Before = Header;
    Header = Image;
    // The image mirrors what the server holds, so nothing in it waits to be written.
    Header.Bytes[index_header_layout::ChangedMark] = 0;
    try {
        // The list includes the primary index, which the count leaves out: a count of 2 needs
        // exactly 3 descriptors.
        if (GetIndexCount() > MaxSecondaryIndexes || Indexes.size() != std::size_t{GetIndexCount()} + 1)
            RaiseTableError(Table, REZEZO_HEADERCORRUPT);
        PageSize();
    } catch (...) {
        Header = Before;
        throw;
    }
    std::fill(Descs.begin(), Descs.end(), TIndexDescriptor{});
    std::copy(Indexes.begin(), Indexes.end(), Descs.begin());
    Descs[TextIndexNumber] = TextIndex;
    DescsChanged = false;
}

void TIndexFile::CloseFile() {
    // Unwritten descriptor changes are dropped here, so whoever wants them kept calls
    // WriteIndexDescs before closing.
    std::fill(Descs.begin(), Descs.end(), TIndexDescriptor{});
    DescsChanged = false;
    TBufferedFile::CloseFile();
}

void TIndexFile::CreateFile() {
    // Tested here and not through PageSize, because a bad size at creation is a limit the request
    // broke, not a corrupt header. It comes before the base class creates anything.
    const std::uint32_t Size = Table.GetIndexPageSize();
    if (Size < MinIndexPageSize || Size > MaxIndexPageSize || Size % 8 != 0) RaiseTableError(Table, REZEZO_INDEXLIMIT);
    TBufferedFile::CreateFile();
    Header.Init(Engine().SignatureDigest());
    std::fill(Descs.begin(), Descs.end(), TIndexDescriptor{});
    DescsChanged = false;
    // Pages are numbered from 1 and 0 means no page, so a next page of 1 describes a file without
    // pages.
    Header.Put<std::uint32_t, NextPage>(1);
    MarkChanged();
}

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() { return std::make_unique<TPage>(*this); }

void TIndexFile::RaiseBuffersCorrupt() { RaiseTableError(Table, REZEZO_INDEXCORRUPT); }

void TIndexFile::CheckTableFull() {
    // The end of the file after one more page: with 9 pages it is the header area plus 10 page
    // sizes. The 64-bit arithmetic keeps the product from wrapping before the comparison.
    const std::uint64_t End =
        static_cast<std::uint64_t>(IndexFileHeaderSize) + std::uint64_t{PageSize()} * (std::uint64_t{GetPageCount()} + 1);
    if (End > Engine().MaxFileSize) RaiseTableError(Table, REZEZO_TABLEFULL);
}

void TIndexFile::AddUnit() { SetNextPageNumber(GetNextPageNumber() + 1); }

std::uint32_t TIndexFile::GetCacheSize() {
    const std::uint32_t Size = Table.GetIndexPageSize();
    // The size is taken unchecked here, so Room is held at 0 for one smaller than the page header;
    // the subtraction would otherwise wrap to a huge value.
    const std::uint32_t Room = Size > index_page_layout::HeaderSize ? Size - index_page_layout::HeaderSize : 0;
    return CacheBufferCount(Engine().MaxTableIndexBufferSize, Engine().MaxTableIndexBufferCount, Room,
                            PageBufferOverhead);
}

std::uint32_t TIndexFile::GetImageSize() { return PageSize(); }

std::uint32_t TIndexFile::GetDataSize() { return PageSize() - index_page_layout::HeaderSize; }

void TIndexFile::ReadHeader() { ReadTableHeader(*this, Table, Header, index_header_layout::ChangedMark, Table.IsEncrypted()); }

bool TIndexFile::WriteHeader(bool Force) {
    return WriteTableHeader(*this, Table, Header, index_header_layout::ChangedMark, Table.IsEncrypted(), Force);
}

void TIndexFile::MarkHeaderChanged() { MarkTableHeaderChanged(Table, Header, index_header_layout::ChangedMark); }

void TIndexFile::Truncate() {
    // Only the header is reset below. The descriptors stay, so the emptied file keeps its index
    // definitions, with every root at 0.
    TBufferedFile::Truncate();
    Header.SetVersion(TableFormatVersion);
    // The change counter goes on: others compare it with what they saw.
    Header.Put<std::uint32_t, NextPage>(1);
    Header.Put<std::uint32_t, FirstFreePage>(0);
    static_assert(DataRootPages == RootPages + 4 * IndexDescriptorCount);
    // One fill clears both root arrays, 4 bytes for each index in each array. That works only
    // while they are adjacent, which the assertion above holds.
    std::fill_n(Header.Bytes.begin() + RootPages, 2 * 4 * IndexDescriptorCount, std::uint8_t{0});
    MarkChanged();
}

bool TIndexFile::HeaderChanged() {
    // The re-read replaces the header in memory, so header changes not yet written are lost; call
    // this only when there are none. The test is for inequality, so a counter that has wrapped
    // round still counts as changed.
    const std::uint32_t Before = Header.ChangeCounter();
    ReadHeader();
    return Header.ChangeCounter() != Before;
}

// ---- Header ----

std::uint8_t TIndexFile::GetIndexCount() const { return Header.Bytes[IndexCount]; }

void TIndexFile::SetIndexCount(std::uint8_t Value) { SetHeaderValue<std::uint8_t, IndexCount>(Value); }

std::uint32_t TIndexFile::PagePointer(std::size_t Array, std::uint32_t n) const {
    CheckIndexNumber(n);
    return GetLittleEndian<std::uint32_t>(Header.Bytes.data() + Array + 4 * std::size_t{n});
}

void TIndexFile::SetPagePointer(std::size_t Array, std::uint32_t n, std::uint32_t Value) {
    // PagePointer checks n before anything is written. Storing an equal value leaves the header
    // unmarked, which spares a write and a move of the change counter.
    if (PagePointer(Array, n) == Value) return;
    PutLittleEndian<std::uint32_t>(Header.Bytes.data() + Array + 4 * std::size_t{n}, Value);
    MarkChanged();
}

std::uint32_t TIndexFile::GetRootPage(std::uint32_t n) const { return PagePointer(RootPages, n); }
void TIndexFile::SetRootPage(std::uint32_t n, std::uint32_t Value) { SetPagePointer(RootPages, n, Value); }
std::uint32_t TIndexFile::GetDataRootPage(std::uint32_t n) const { return PagePointer(DataRootPages, n); }
void TIndexFile::SetDataRootPage(std::uint32_t n, std::uint32_t Value) { SetPagePointer(DataRootPages, n, Value); }

std::uint32_t TIndexFile::GetFreePage() const {
    const std::uint32_t Head = Header.Get<std::uint32_t, FirstFreePage>();
    // With an empty chain the answer is the number just past the last page: a next page of 8 gives
    // 8 although the file holds 7 pages. FreePage tells the two cases apart by comparing with
    // GetNextPageNumber.
    return Head != 0 ? Head : GetNextPageNumber();
}

void TIndexFile::SetFreePage(std::uint32_t Value) { SetHeaderValue<std::uint32_t, FirstFreePage>(Value); }

std::uint32_t TIndexFile::GetNextPageNumber() const { return Header.Get<std::uint32_t, NextPage>(); }

void TIndexFile::SetNextPageNumber(std::uint32_t Value) { SetHeaderValue<std::uint32_t, NextPage>(Value); }

std::uint32_t TIndexFile::GetPageCount() const {
    const std::uint32_t Next = GetNextPageNumber();
    // A header with 0 here would otherwise give the largest 32-bit number as page count and make
    // any page pointer look valid.
    return Next == 0 ? 0 : Next - 1;
}

// 0 passes because it ends a chain or stands for an empty index.
bool TIndexFile::IsValidPagePointer(std::uint32_t Page) const { return Page == 0 || Page <= GetPageCount(); }

// ---- Descriptors ----

const TIndexDescriptor& TIndexFile::GetIndexDesc(std::uint32_t n) const {
    CheckIndexNumber(n);
    return Descs[n];
}

// Judged by the first key field alone; the other properties of the block are not looked at.
bool TIndexFile::IsDefaultPrimaryIndex() const { return Descs[PrimaryIndexNumber].FieldNumber(0) == RecordIDFieldNo; }

void TIndexFile::ReadIndexDescs() {
    const std::uint32_t Count = GetIndexCount();
    // Tested again although OpenFile did so, since HeaderChanged may have brought in another
    // count. A count of 200 would make the first cipher part below run past the area.
    if (Count > MaxSecondaryIndexes) RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    // Not cleared first: a short read raises before any byte of it is used.
    const auto Area = std::make_unique_for_overwrite<std::uint8_t[]>(IndexDescriptorsSize);
    {
        // Seek and read belong together, as the read starts where the seek left the file position.
        // The section ends before the deciphering, which needs only memory.
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, IndexDescriptorsOffset);
        ReadBuffer(Area.get(), static_cast<std::int32_t>(IndexDescriptorsSize), false);
    }
    if (Table.IsEncrypted()) {
        // Blocks 0..count and 31 are taken, so only they are deciphered.
        constexpr auto Block = static_cast<std::int32_t>(index_descriptor_layout::Size);
        // Each part is an offset and a length. With a count of 2 the first covers blocks 0 to 2, 3
        // x 768 = 2304 bytes, and the second is block 31, at 23808.
        const TCipherPart Taken[] = {{0, static_cast<std::int32_t>(Count + 1) * Block},
                                     {static_cast<std::int32_t>(TextIndexNumber) * Block, Block}};
        Table.DecryptBufferParts(Area.get(), static_cast<std::int32_t>(IndexDescriptorsSize), Taken);
    }
    for (std::uint32_t n = 0; n < IndexDescriptorCount; ++n) {
        if (n <= Count || n == TextIndexNumber)
            std::memcpy(Descs[n].Bytes.data(), Area.get() + n * index_descriptor_layout::Size,
                        index_descriptor_layout::Size);
        else
            Descs[n] = TIndexDescriptor{};
    }
    DescsChanged = false;
}

bool TIndexFile::WriteIndexDescs(bool Force) {
    if (!Force && !DescsChanged) return false;
    // The header's count may be out of range; the cut keeps blocks between the last secondary
    // index and the text index from being written as definitions.
    const std::uint32_t Count = std::min<std::uint32_t>(GetIndexCount(), MaxSecondaryIndexes);
    // Blocks not in use go out as zeros, so a removed index leaves none of its definition in the
    // file.
    std::vector<std::uint8_t> Area(IndexDescriptorsSize, 0);
    for (std::uint32_t n = 0; n < IndexDescriptorCount; ++n) {
        if (n > Count && n != TextIndexNumber) continue;
        std::uint8_t* Block = Area.data() + n * index_descriptor_layout::Size;
        std::memcpy(Block, Descs[n].Bytes.data(), index_descriptor_layout::Size);
        Block[index_descriptor_layout::RemovalMark] = 0;  // memory only
    }
    // The copy is enciphered, never Descs, which stays readable. The whole area is done at once,
    // unused blocks included.
    if (Table.IsEncrypted()) Table.EncryptBuffer(Area.data(), static_cast<std::int32_t>(Area.size()));
    {
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, IndexDescriptorsOffset);
        WriteBuffer(Area.data(), static_cast<std::int32_t>(Area.size()));
    }
    if (Table.GetForceBufferFlush()) FlushFile();
    // Cleared last: when the write or the flush raises, the mark is still set and the next call
    // writes again.
    DescsChanged = false;
    return true;
}

// Walks the slots up to the first 0 and does not trust the definition's own field count. For
// RecordHash followed by a stored field with 10 key bytes it gives 17 + 11 = 28 and 2 fields. On
// an error the outputs hold partial sums, so they are usable only after a normal return.
void TIndexFile::SumKeyFields(const TIndexDescriptor& Definition, std::string_view IndexName,
                              std::uint32_t& FieldsSize, std::uint8_t& Fields) const {
    FieldsSize = 0;
    Fields = 0;
    for (std::size_t Slot = 0; Slot < TIndexDescriptor::Slots; ++Slot) {
        const std::int16_t Number = Definition.FieldNumber(Slot);
        if (Number == 0) break;
        const TFieldDescriptor* Field = Table.GetFieldDescByNumber(Number);
        // RecordID and RecordHash are no fields of the table, so a null Field is right for them
        // and only for them.
        if (Number != RecordIDFieldNo && Number != RecordHashFieldNo) {
            if (Field == nullptr) RaiseIndexError(REZEZO_INVALIDIDXDESC, std::to_string(Number), IndexName);
            if (Field->EngineDataType() == TypeBLOB) RaiseIndexError(REZEZO_SEARCHCOLREQD, Field->FieldName(), IndexName);
        }
        FieldsSize += KeyFieldSize(Number, Field);
        ++Fields;
    }
}

// Copies one property after another into a blank block, so stray bytes of the given block, its
// removal mark and slots past the counted fields never reach Descs. The length and the field count
// are the computed ones, not those in Definition.
TIndexDescriptor TIndexFile::StoredDefinition(const TIndexDescriptor& Definition, std::uint32_t KeyLength,
                                              std::uint8_t Fields) {
    TIndexDescriptor Stored;
    Stored.SetName(Definition.Name());
    Stored.SetKeyLength(static_cast<std::uint16_t>(KeyLength));
    Stored.SetDescending(Definition.Descending());
    Stored.SetCaseInsensitive(Definition.CaseInsensitive());
    Stored.SetUnique(Definition.Unique());
    Stored.SetCompression(Definition.Compression());
    Stored.SetFieldCount(Fields);
    for (std::size_t Slot = 0; Slot < Fields; ++Slot) {
        Stored.SetFieldNumber(Slot, Definition.FieldNumber(Slot));
        Stored.SetFieldDescending(Slot, Definition.FieldDescending(Slot));
    }
    Stored.SetNoCounts(Definition.NoCounts());
    return Stored;
}

void TIndexFile::SetPrimaryIndexDesc(const TIndexDescriptor& Definition) {
    // A key length of 0 marks a block never defined. That and the default index may be replaced; a
    // real primary key has to be removed through DeleteIndex first.
    if (Descs[PrimaryIndexNumber].KeyLength() != 0 && !IsDefaultPrimaryIndex())
        RaiseIndexError(REZEZO_PRIMARYKEYREDEFINE, "", PrimaryName);
    if (Definition.FieldCount() > MaxKeyFields) RaiseIndexError(REZEZO_INDEXLIMIT, "", PrimaryName);
    std::uint32_t Size = 0;
    std::uint8_t Fields = 0;
    SumKeyFields(Definition, PrimaryName, Size, Fields);
    // A definition without key fields is no error: the table gets the RecordID index.
    TIndexDescriptor Stored = TIndexDescriptor::DefaultPrimary();
    if (Fields > 0) {
        if (!KeyFieldsSizeFits(Size, PageSize())) RaiseIndexError(REZEZO_INVALIDKEY, "", PrimaryName);
        // Size serves as the key length unchanged, because a primary index is unique and its keys
        // carry no RecordID suffix.
        Stored = StoredDefinition(Definition, Size, Fields);
        Stored.SetName("");
        Stored.SetUnique(true);
    }
    Descs[PrimaryIndexNumber] = Stored;
    DescsChanged = true;
    // The old root belongs to another key order, so the index starts out empty.
    SetRootPage(PrimaryIndexNumber, 0);
    SetDataRootPage(PrimaryIndexNumber, 0);
}

void TIndexFile::AddSecondaryIndexDesc(const TIndexDescriptor& Definition) {
    // Name below is a view into this string, which therefore has to live to the end of the method.
    // All checks come before the first change, so a refused definition leaves the file's state
    // alone.
    const std::string Given = Definition.Name();
    const std::uint8_t Count = GetIndexCount();
    if (Count >= MaxSecondaryIndexes || Definition.FieldCount() > MaxKeyFields)
        RaiseIndexError(REZEZO_INDEXLIMIT, "", Given);
    const std::string_view Name = TrimmedView(Given);
    if (Name.empty()) RaiseIndexError(REZEZO_INDEXNAMEREQUIRED, "", "");
    if (!IsIdentStartChar(Name.front())) RaiseIndexError(REZEZO_INVALIDINDEXNAME, "", Name);
    // Starts at 1, as the primary index has no name to clash with. Both sides are trimmed, so
    // names differing only in outer blanks count as equal.
    for (std::uint32_t n = 1; n <= Count; ++n)
        if (CompareNames(TrimmedView(Descs[n].Name()), Name) == 0) RaiseIndexError(REZEZO_INDEXEXISTS, "", Name);
    std::uint32_t Size = 0;
    std::uint8_t Fields = 0;
    SumKeyFields(Definition, Name, Size, Fields);
    if (!KeyFieldsSizeFits(Size, PageSize())) RaiseIndexError(REZEZO_INVALIDKEY, "", Name);

    // Secondary indexes fill slots 1 to the count without gaps: with 4 present the new one takes
    // slot 5. Fields of 20 bytes make its key length 20 when unique, otherwise 24.
    const std::uint32_t n = Count + 1u;
    Descs[n] = StoredDefinition(Definition, KeyLengthOf(Size, Definition.Unique()), Fields);
    DescsChanged = true;
    SetIndexCount(static_cast<std::uint8_t>(n));
    SetRootPage(n, 0);
    SetDataRootPage(n, 0);
}

void TIndexFile::ReplaceSecondaryIndexDesc(std::uint32_t n, const TIndexDescriptor& Definition) {
    if (n < 1 || n > MaxSecondaryIndexes) RaiseTableError(Table, REZEZO_INDEXCORRUPT);
    const std::string Given = Definition.Name();
    if (Definition.FieldCount() > MaxKeyFields) RaiseIndexError(REZEZO_INDEXLIMIT, "", Given);
    const std::string_view Name = TrimmedView(Given);
    if (Name.empty()) RaiseIndexError(REZEZO_INDEXNAMEREQUIRED, "", "");
    if (!IsIdentStartChar(Name.front())) RaiseIndexError(REZEZO_INVALIDINDEXNAME, "", Name);
    std::uint32_t Size = 0;
    std::uint8_t Fields = 0;
    SumKeyFields(Definition, Name, Size, Fields);
    if (!KeyFieldsSizeFits(Size, PageSize())) RaiseIndexError(REZEZO_INVALIDKEY, "", Name);
    Descs[n] = StoredDefinition(Definition, KeyLengthOf(Size, Definition.Unique()), Fields);
    DescsChanged = true;
    // The slot keeps its number and the index count stays, but the pages under the old root are
    // sorted by the old key and can't serve the new definition.
    SetRootPage(n, 0);
    SetDataRootPage(n, 0);
}

void TIndexFile::SetTextIndexDesc(const TIndexDescriptor& Definition) {
    if (Definition.FieldCount() > MaxKeyFields) RaiseIndexError(REZEZO_INDEXLIMIT, "", Definition.Name());
    TIndexDescriptor& Block = Descs[TextIndexNumber];
    // The removal mark is state of this process and not part of a definition, so it is saved
    // across the assignment and the fill below.
    const std::uint8_t Mark = Block.Bytes[index_descriptor_layout::RemovalMark];
    Block = Definition;
    std::fill(Block.Bytes.begin() + index_descriptor_layout::NoCounts + 1, Block.Bytes.end(), std::uint8_t{0});
    Block.Bytes[index_descriptor_layout::RemovalMark] = Mark;
    DescsChanged = true;
    // Only the root of the word entries is reset. The data root leads to the parameter chain,
    // which WriteTextIndexParams goes on using.
    SetRootPage(TextIndexNumber, 0);
}

void TIndexFile::UpdateIndexDesc(std::uint32_t n, const TIndexDescriptor& Definition) {
    // Unlike the other methods, an unknown number is ignored here and raises nothing.
    if (n > GetIndexCount() && n != TextIndexNumber) return;
    if (n >= IndexDescriptorCount) return;
    TIndexDescriptor& Block = Descs[n];
    // Only the name, field numbers and directions change. Key length, flags and root pages stay,
    // so this suits changes after which the stored keys are still right, such as a renumbering of
    // fields.
    Block.SetName(Definition.Name());
    for (std::size_t Slot = 0; Slot < TIndexDescriptor::Slots; ++Slot) {
        Block.SetFieldNumber(Slot, Definition.FieldNumber(Slot));
        Block.SetFieldDescending(Slot, Definition.FieldDescending(Slot));
    }
    DescsChanged = true;
}

void TIndexFile::DeleteIndex(std::uint32_t n, bool Remove) {
    CheckIndexNumber(n);
    const std::uint32_t Count = GetIndexCount();
    if (Remove && n >= 1 && n <= MaxSecondaryIndexes) {
        if (n > Count) return;
        // Descriptor and both roots move down together, or an index would end up with another's
        // pages. Removing 2 of 5 puts 3, 4 and 5 into slots 2, 3 and 4 and a blank into 5. The
        // last slot read is MaxSecondaryIndexes, so the text index is never moved. Later indexes
        // change their number, so callers have to look up any they kept.
        for (std::uint32_t j = n; j < MaxSecondaryIndexes; ++j) {
            Descs[j] = Descs[j + 1];
            SetRootPage(j, GetRootPage(j + 1));
            SetDataRootPage(j, GetDataRootPage(j + 1));
        }
        Descs[MaxSecondaryIndexes] = TIndexDescriptor{};
        SetRootPage(MaxSecondaryIndexes, 0);
        SetDataRootPage(MaxSecondaryIndexes, 0);
        SetIndexCount(static_cast<std::uint8_t>(Count - 1));
        DescsChanged = true;
        return;
    }
    // Without removal the index is only emptied: a secondary or text index keeps its definition.
    // The primary can't leave its slot, so with either value of Remove it falls back to the
    // default definition.
    SetRootPage(n, 0);
    if (n == PrimaryIndexNumber && !IsDefaultPrimaryIndex()) {
        Descs[PrimaryIndexNumber] = TIndexDescriptor::DefaultPrimary();
        DescsChanged = true;
    }
}

bool TIndexFile::IndexExists(std::string_view Name) const {
    const std::string_view Wanted = TrimmedView(Name);
    const std::uint32_t Count = std::min<std::uint32_t>(GetIndexCount(), MaxSecondaryIndexes);
    // Starts at 0, unlike the duplicate test in AddSecondaryIndexDesc, so the primary's stored
    // name is compared as well.
    for (std::uint32_t n = 0; n <= Count; ++n)
        if (CompareNames(TrimmedView(Descs[n].Name()), Wanted) == 0) return true;
    return false;
}

// ---- Pages ----

bool TIndexFile::GetPage(TCacheCursor* Cursor, std::uint8_t Tag, std::uint32_t Number, TPage*& Page) {
    Page = nullptr;
    TBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, Tag, Number, false, TReadDirection::None, Buffer)) return false;
    // NewBuffer makes nothing but TPage objects for this cache, so the cast holds. The page stays
    // pinned until the caller releases it.
    Page = static_cast<TPage*>(Buffer);
    return true;
}

bool TIndexFile::NewPage(TCacheCursor* Cursor, std::uint8_t Tag, TPage*& Page) {
    Page = nullptr;
    const std::uint32_t Head = Header.Get<std::uint32_t, FirstFreePage>();
    // Checked before use, since a damaged head could otherwise point past the end of the file.
    if (!IsValidPagePointer(Head)) RaiseBuffersCorrupt();
    TPage* Taken = nullptr;
    if (!GetPage(Cursor, Tag, GetFreePage(), Taken)) return false;
    if (Head != 0) {
        // A page that still holds entries is in use: taking it would
        // overwrite an index.
        if (Taken->GetEntryCount() != 0) {
            ReleaseBuffer(Taken);
            RaiseBuffersCorrupt();
        }
        // The link has to be read before Clear wipes the page; it becomes the new head of the free
        // chain, or 0 when this was the last free page.
        SetFreePage(Taken->GetNextPage());
    }
    // Cleared as a change, so that nothing the page held reaches the disk.
    Taken->Clear(Tag);
    Taken->Dirty = true;
    Page = Taken;
    return true;
}

void TIndexFile::FreePage(TPage& Page) {
    // NewPage accepts a page from the chain only when it has no entries.
    Page.SetEntryCount(0);
    const std::uint32_t Head = GetFreePage();
    // GetFreePage answers an empty chain with the next page number, which must not be stored as a
    // link, so it becomes 0. With head 3, freeing page 7 links 7 to 3 and makes 7 the head. The
    // page stays pinned; the caller releases it.
    Page.SetNextPage(Head == GetNextPageNumber() ? 0 : Head);
    SetFreePage(Page.Number);
}

std::unique_ptr<TPage> TIndexFile::NewDetachedPage(std::uint8_t Tag) {
    auto Page = std::make_unique<TPage>(*this);
    Page->Clear(Tag);
    return Page;
}

// ---- The text-index parameter chain ----

namespace {

// The cursor found the table changed under a chain walk.
struct TTableChanged {};

}  // namespace

// A walk along the parameter chain of index 31, reading or writing its
// stream. Each u32 and each run of bytes lies whole in one page: what does
// not fit in the rest of a page starts at offset 0 of the next.
class TParamsStream {
public:
    TParamsStream(TIndexFile& File, TCacheCursor* Cursor)
        : File(File), Cursor(Cursor), Room(File.GetDataSize()) {}
    // Gives back the page still pinned when the walk ends or an exception leaves it.
    ~TParamsStream() { File.ReleaseBuffer(Page); }
    TParamsStream(const TParamsStream&) = delete;
    TParamsStream& operator=(const TParamsStream&) = delete;

    void OpenForReading(std::uint32_t First) { Load(First, false); }

    // Walks the first Count pages of the chain from First, as far as it
    // goes, with the reader's checks: a write never starts on a chain it
    // cannot finish through.
    void Probe(std::uint32_t First, std::uint32_t Count) {
        Load(First, false);
        // A chain shorter than Count is no error, because Write appends the pages that are
        // lacking. A Count of 3 loads the first page and at most two more.
        for (std::uint32_t k = 1; k < Count && Page->GetNextPage() != 0; ++k) Load(Page->GetNextPage(), false);
    }

    void Read(void* To, std::uint32_t Count) {
        // Nothing in the stream is split between pages, so a length beyond a whole data area can
        // only be damage.
        if (Count > Room) File.RaiseBuffersCorrupt();
        // With a Room of 100 and At at 98, a 4-byte number skips the last 2 bytes and is read from
        // offset 0 of the next page.
        if (At + Count > Room) {
            const std::uint32_t Next = Page->GetNextPage();
            if (Next == 0) File.RaiseBuffersCorrupt();  // the stream ends early
            Load(Next, false);
        }
        std::memcpy(To, Page->Data.get() + At, Count);
        At += Count;
    }
    std::uint32_t ReadU32() {
        std::uint8_t Bytes[4];
        Read(Bytes, 4);
        return GetLittleEndian<std::uint32_t>(Bytes);
    }

    void OpenForWriting() {
        // An old chain is overwritten from its first page, so the root in the header stays. If the
        // new stream is shorter, the pages behind it remain linked; the reader doesn't get to
        // them, as the stored counts end the stream first.
        const std::uint32_t First = File.GetDataRootPage(TextIndexNumber);
        if (First != 0) {
            Load(First, true);
            return;
        }
        Append();
        File.SetDataRootPage(TextIndexNumber, Page->Number);
    }

    // Count must not exceed Room. PutParams keeps to that with words cut to MaxStopWordLength and
    // sets of fixed size.
    void Write(const void* From, std::uint32_t Count) {
        if (At + Count > Room) {
            const std::uint32_t Next = Page->GetNextPage();
            if (Next != 0) {
                Load(Next, true);
            } else {
                // The full page stays pinned until its successor has a number to link to. Page is
                // set to null so that, if Append throws, the destructor doesn't release the same
                // page a second time.
                TPage* Previous = Page;
                Page = nullptr;
                try {
                    Append();
                } catch (...) {
                    File.ReleaseBuffer(Previous);
                    throw;
                }
                Previous->SetNextPage(Page->Number);
                File.ReleaseBuffer(Previous);
            }
        }
        std::memcpy(Page->Data.get() + At, From, Count);
        At += Count;
        Page->Dirty = true;
    }
    void WriteU32(std::uint32_t Value) {
        std::uint8_t Bytes[4];
        PutLittleEndian<std::uint32_t>(Bytes, Value);
        Write(Bytes, 4);
    }

private:
    TIndexFile& File;
    TCacheCursor* Cursor;
    const std::uint32_t Room;  // the data area of a page
    TPage* Page = nullptr;     // pinned
    std::uint32_t At = 0;
    std::set<std::uint32_t> Visited;

    // Page Number of the chain, never one outside the file or one already
    // walked, so that a damaged link can neither run off nor loop.
    void Load(std::uint32_t Number, bool ForWriting) {
        const std::uint32_t Pages = File.GetPageCount();
        if (Number == 0 || Number > Pages || Visited.count(Number) != 0 || Visited.size() >= Pages)
            File.RaiseBuffersCorrupt();
        Visited.insert(Number);
        File.ReleaseBuffer(Page);
        Page = nullptr;
        // A false answer means the cursor found the table changed; the exception carries that out
        // of the nested calls to the public method.
        if (!File.GetPage(Cursor, TextIndexNumber, Number, Page)) throw TTableChanged{};
        // This also protects writing: a damaged link to a page of index entries is refused before
        // its data is cleared.
        if (Page->GetPageType() != PageTextParams) File.RaiseBuffersCorrupt();
        Page->ExpandToPageSize();
        if (ForWriting) {
            // Only the data area is cleared. The page's next link survives, and Write follows it
            // to reuse the rest of the old chain.
            std::memset(Page->Data.get(), 0, Room);
            Page->Dirty = true;
        }
        At = 0;
    }

    // A new page of type 4 becomes the current one.
    void Append() {
        // Overwrites Page without releasing it, so the caller has to have put a pinned page aside
        // first, as Write does.
        if (!File.NewPage(Cursor, TextIndexNumber, Page)) throw TTableChanged{};
        Visited.insert(Page->Number);
        Page->SetPageType(PageTextParams);
        Page->ExpandToPageSize();
        At = 0;
    }
};

namespace {

// The pages a stream takes by the fit rule, counted without writing.
class TPageCounter {
public:
    explicit TPageCounter(std::uint32_t Room) : Room(Room) {}
    void Write(const void*, std::uint32_t Count) {
        // Has to stay the same rule as in TParamsStream::Write, or Probe would check too few
        // pages. With a Room of 100, runs of 60, 4 and 40 bytes take 2 pages, as 64 + 40 doesn't
        // fit the first.
        if (At + Count > Room) {
            ++Pages;
            At = 0;
        }
        At += Count;
    }
    void WriteU32(std::uint32_t) { Write(nullptr, 4); }
    std::uint32_t Pages = 1;

private:
    std::uint32_t Room;
    std::uint32_t At = 0;
};

// The stream of the parameters, into a page chain or a counter.
template <class TSink>
void PutParams(TSink& Sink, const TTextIndexParams& Params) {
    // The layout is the word count, each word as length and bytes, then the two character sets,
    // each behind its size. ReadTextIndexParams expects exactly this order.
    Sink.WriteU32(static_cast<std::uint32_t>(Params.StopWords.size()));
    for (const std::string& Word : Params.StopWords) {
        // Longer words are cut, because the reader takes a length above the limit for damage.
        const auto Length = static_cast<std::uint32_t>(std::min<std::size_t>(Word.size(), MaxStopWordLength));
        Sink.WriteU32(Length);
        Sink.Write(Word.data(), Length);
    }
    for (const auto* Set : {&Params.SpaceChars, &Params.IncludeChars}) {
        Sink.WriteU32(TextIndexSetSize);
        Sink.Write(Set->data(), TextIndexSetSize);
    }
}

}  // namespace

TParamsRead TIndexFile::ReadTextIndexParams(TCacheCursor* Cursor, TTextIndexParams& Params) {
    const std::uint32_t First = GetDataRootPage(TextIndexNumber);
    if (First == 0) return TParamsRead::NoChain;
    try {
        // Declared inside the try block, so its page is released before the handler returns
        // TableChanged.
        TParamsStream Stream(*this, Cursor);
        Stream.OpenForReading(First);
        // Filled apart from Params, which is assigned only after the last set has been read; on
        // any other outcome the caller's values are unchanged.
        TTextIndexParams Read;
        const std::uint32_t Words = Stream.ReadU32();
        if (Words > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) RaiseBuffersCorrupt();
        // As many as one page can hold at 4 bytes each: a damaged count
        // reserves no more than that.
        Read.StopWords.reserve(std::min<std::uint32_t>(Words, GetDataSize() / 4));
        // Every word takes at least its length from a chain the file bounds,
        // so a damaged count ends with the stream.
        for (std::uint32_t i = 0; i < Words; ++i) {
            const std::uint32_t Length = Stream.ReadU32();
            if (Length > MaxStopWordLength) RaiseBuffersCorrupt();
            std::string Word(Length, '\0');
            Stream.Read(Word.data(), Length);
            Read.StopWords.push_back(std::move(Word));
        }
        for (auto* Set : {&Read.SpaceChars, &Read.IncludeChars}) {
            // The size is fixed, so another value means that the stream is damaged or the reader
            // is out of step with it.
            if (Stream.ReadU32() != TextIndexSetSize) RaiseBuffersCorrupt();
            Stream.Read(Set->data(), TextIndexSetSize);
        }
        Params = std::move(Read);
        return TParamsRead::Read;
    } catch (const TTableChanged&) {
        return TParamsRead::TableChanged;
    }
}

bool TIndexFile::WriteTextIndexParams(TCacheCursor* Cursor, const TTextIndexParams& Params) {
    try {
        const std::uint32_t First = GetDataRootPage(TextIndexNumber);
        if (First != 0) {
            // A dry run finds how many pages the new stream needs, and that many of the old chain
            // are checked before writing clears the first. Damage is thus found while the old
            // parameters are still whole.
            TPageCounter Counter(GetDataSize());
            PutParams(Counter, Params);
            // A temporary stream, gone with its pin at the end of the statement. Writing needs one
            // of its own, since Load refuses pages already in Visited and would take the second
            // walk for a loop.
            TParamsStream(*this, Cursor).Probe(First, Counter.Pages);
        }
        TParamsStream Stream(*this, Cursor);
        Stream.OpenForWriting();
        PutParams(Stream, Params);
        return true;
    } catch (const TTableChanged&) {
        return false;
    }
}

}  // namespace rezezo
