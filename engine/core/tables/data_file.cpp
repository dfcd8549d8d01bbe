/*
 * Keeps a table's records in one file, as a header, an array of field descriptors and then records
 * of one fixed length, numbered from 1. TRecord is the cached buffer of one record and converts it
 * to and from its disk image, while TDataFile holds the header and descriptors in memory and
 * serves records through the buffer cache it inherits. Changes to header and descriptors stay in
 * memory until WriteHeader and WriteFieldDescs store them, each with its own sign of change.
 * Deleted records form a chain that starts in the header, and TakeRecordSlot uses it up before the
 * file grows.
 */
#include "engine/core/tables/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/values/field_types.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"

namespace rezezo {

namespace {

using namespace data_header_layout;

}  // namespace

// ---- TRecord ----

TRecord::TRecord(TDataFile& Owner) : TBuffer(Owner) {}

// The constructor accepts nothing but a TDataFile, so the cast needs no check.
TDataFile& TRecord::File() const { return *static_cast<TDataFile*>(Owner); }

void TRecord::SetStatus(std::uint8_t Value) {
    Data[record_layout::Status] = Value;
    Dirty = true;
}

// The link field has two uses: in a deleted record it names the next free one, in a live record it
// holds the record's own number. The status decides, and a live record answers 0 so that its
// number is not taken for a link.
std::uint32_t TRecord::GetNextFree() const {
    if (GetStatus() != record_layout::StatusDeleted) return 0;
    return GetLittleEndian<std::uint32_t>(&Data[record_layout::Link]);
}

// Overwrites the record number. The status has to be deleted for GetNextFree to give this value
// back.
void TRecord::SetNextFree(std::uint32_t Value) {
    PutLittleEndian<std::uint32_t>(&Data[record_layout::Link], Value);
    Dirty = true;
}

// Shares its bytes with the free link, so any link still needed must be read first. Dirty stays as
// it was, so this call alone does not mark the record for writing.
void TRecord::SetRecordNo(std::uint32_t Value) {
    PutLittleEndian<std::uint32_t>(&Data[record_layout::Link], Value);
}

std::uint32_t TRecord::GetRecordID() const {
    return GetLittleEndian<std::uint32_t>(&Data[record_layout::RecordID]);
}

void TRecord::SetRecordID(std::uint32_t Value) {
    PutLittleEndian<std::uint32_t>(&Data[record_layout::RecordID], Value);
    Dirty = true;
}

TMD5Digest TRecord::GetRecordHash() const {
    TMD5Digest Hash{};
    std::memcpy(Hash.data(), &Data[record_layout::RecordHash], Hash.size());
    return Hash;
}

void TRecord::SetRecordHash(const TMD5Digest& Value) {
    std::memcpy(&Data[record_layout::RecordHash], Value.data(), Value.size());
    Dirty = true;
}

// Deciphers in the record's own buffer after the copy, so Image itself stays as it was read.
void TRecord::LoadFromImage(const std::uint8_t* Image) {
    LoadFromPlainImage(Image);
    if (File().IsEncrypted()) File().Table.DecryptBuffer(Data.get(), static_cast<std::int32_t>(DataSize));
}

void TRecord::LoadFromPlainImage(const std::uint8_t* Plain) {
    // The length may have grown since this buffer was made (a header read
    // again); the buffer follows it.
    SetSize(File().GetDataSize());
    std::memcpy(Data.get(), Plain, DataSize);
    Dirty = false;
}

// The copy in Image is enciphered, not the record, which stays readable in the cache.
void TRecord::SaveToImage(std::uint8_t* Image) {
    SaveToPlainImage(Image);
    if (!File().IsEncrypted()) return;
    try {
        File().Table.EncryptBuffer(Image, static_cast<std::int32_t>(DataSize));
    } catch (...) {
        // SaveToPlainImage has already cleared the flag. Without setting it again, a failed
        // encryption would leave a changed record that looks saved.
        Dirty = true;
        throw;
    }
}

void TRecord::SaveToPlainImage(std::uint8_t* Plain) {
    // Raises before anything is copied when the header gives an unusable record length. Otherwise
    // Plain must have room for the whole record.
    SetSize(File().GetDataSize());
    std::memcpy(Plain, Data.get(), DataSize);
    Dirty = false;
}

// ---- TDataFile ----

TDataFile::TDataFile(TTableFileOwner& Table) : TBufferedFile(Table) {
    // Record ID and record hash lie in the fixed part of a record and are not in the stored
    // descriptor array. Their descriptors are built here once, so lookups by number or name can
    // treat them like other fields.
    RecordIDDesc.SetFieldNo(RecordIDFieldNo);
    RecordIDDesc.SetFieldName("RecordID");
    RecordIDDesc.SetEngineDataType(TypeInteger);
    RecordIDDesc.SetPhysicalSize(4);
    RecordIDDesc.SetNullOffset(record_layout::RecordID);

    RecordHashDesc.SetFieldNo(RecordHashFieldNo);
    RecordHashDesc.SetFieldName("RecordHash");
    RecordHashDesc.SetEngineDataType(TypeBytes);
    RecordHashDesc.SetEngineDataSubType(SubTypeRecordHash);
    RecordHashDesc.SetDeclaredSize(record_layout::RecordHashSize);
    RecordHashDesc.SetPhysicalSize(record_layout::RecordHashSize);
    RecordHashDesc.SetNullOffset(record_layout::RecordHash);
}

std::string TDataFile::GetName() const { return Table.GetDisplayName(); }

// The order matters: the signature is checked before any header value is used, the field count
// before descriptors are read, and the password before they are deciphered. The cache comes last
// because its size depends on the record length.
void TDataFile::OpenFile() {
    TBufferedFile::OpenFile();
    // Nothing of a file opened earlier may remain if this opening fails halfway.
    Header.Bytes.fill(0);
    FieldDescs.clear();
    FieldDescsChanged = false;
    ReadHeader();
    if (const TErrorCode Code = Header.Check(Engine().SignatureDigest())) RaiseTableError(Table, Code);
    if (GetFieldCount() > MaxFieldCount) RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    if (IsEncrypted()) Table.CheckPassword(GetPasswordCheck());
    ReadFieldDescs();
    ResetCache();
}

// Descriptor changes that were not written are dropped here, so WriteFieldDescs has to come before
// closing.
void TDataFile::CloseFile() {
    FieldDescs.clear();
    FieldDescsChanged = false;
    TBufferedFile::CloseFile();
}

void TDataFile::CreateFile() {
    TBufferedFile::CreateFile();
    Header.Init(Engine().SignatureDigest());
    FieldDescs.clear();
    FieldDescsChanged = false;
    // Record numbers start at 1. The next number being 1 therefore means an empty file, and
    // GetUnitCount gives 0.
    Header.Put<std::uint32_t, NextRecord>(1);
    MarkChanged();
}

// Each buffer the cache gets from here is a TRecord, which is what makes the cast in GetRecord
// valid.
std::unique_ptr<TBuffer> TDataFile::NewBuffer() { return std::make_unique<TRecord>(*this); }

void TDataFile::RaiseBuffersCorrupt() { RaiseTableError(Table, REZEZO_FILECORRUPT); }

// Meant to run before a record is added. The sum is made in 64 bits, so a large record count
// cannot wrap round and pass the test.
void TDataFile::CheckTableFull() {
    const std::uint64_t Records = GetUnitCount();
    // The file ends after the record to come: it never grows past the
    // maximum, above which the lock regions lie.
    const std::uint64_t End =
        static_cast<std::uint64_t>(GetHeaderSize()) + std::uint64_t{GetRecordSize()} * (Records + 1);
    // A file that ends exactly at MaxFileSize is still allowed, while reaching MaxRecords already
    // means full.
    if (Records >= Engine().MaxRecords || End > Engine().MaxFileSize)
        RaiseTableError(Table, REZEZO_TABLEFULL);
}

// The number of records is not stored by itself but follows from the next record number, so
// raising that adds one.
void TDataFile::AddUnit() { SetNextRecordNumber(GetNextRecordNumber() + 1); }

std::uint32_t TDataFile::GetCacheSize() {
    return CacheBufferCount(Engine().MaxTableDataBufferSize, Engine().MaxTableDataBufferCount,
                            GetRecordSize(), RecordBufferOverhead);
}

// Half the cache is the upper bound, so one run of reading ahead cannot push out everything else.
// 59 buffers give 29, and a single buffer still gives 1.
std::uint32_t TDataFile::GetReadAheadCount() {
    if (!Buffers) return 1;
    return static_cast<std::uint32_t>(std::max<std::size_t>(Buffers->Capacity / 2, 1));
}

// SetFieldDescs rounds lengths up to 8, the block size of the cipher, so any other length means a
// damaged header.
bool TDataFile::RecordLengthUsable() const {
    const std::uint32_t Length = GetRecordSize();
    return Length >= MinRecordLength && Length <= MaxRecordLength && Length % 8 == 0;
}

// Buffers are sized by this value, so a damaged length is refused here before anything is
// allocated or copied with it.
std::uint32_t TDataFile::GetImageSize() {
    if (!RecordLengthUsable()) RaiseBuffersCorrupt();
    return GetRecordSize();
}

std::uint32_t TDataFile::GetDataSize() { return GetImageSize(); }

// Records start right behind the descriptors, so a different field count moves the place of every
// record in the file.
std::int64_t TDataFile::GetHeaderSize() {
    return static_cast<std::int64_t>(DescriptorsOffset) +
           std::int64_t{FieldDescriptorSize} * GetFieldCount();
}

std::uint32_t TDataFile::GetUnitCount() {
    const std::uint32_t Next = GetNextRecordNumber();
    // A next number of 0 can come only from a blank or damaged header. Subtracting from it would
    // wrap round to over four billion records.
    return Next == 0 ? 0 : Next - 1;
}

std::uint32_t TDataFile::GetChangeCounter() { return Header.ChangeCounter(); }

std::uint32_t TDataFile::GetCursorReadAhead(TCacheCursor* Cursor, TReadDirection Direction) {
    if (Cursor == nullptr) return 1;
    const std::uint32_t Limit = std::max<std::uint32_t>(ReadAheadCount, 1);
    // The cursor's wish is kept between 1 and the limit: with a limit of 29, a wish of 0 becomes 1
    // and a wish of 50 becomes 29.
    return std::clamp<std::uint32_t>(Cursor->GetReadAheadCount(Limit, Direction), 1, Limit);
}

void TDataFile::ReadHeader() { ReadTableHeader(*this, Table, Header, data_header_layout::ChangedMark, false); }

bool TDataFile::WriteHeader(bool Force) {
    // Without a marked change nothing is written, and the caller learns that from the false
    // result.
    if (!Force && !GetHeaderMarked()) return false;
    // Stored with the bias taken off; GetLastUpdated adds it again, so both must use the same
    // constant.
    Header.PutDouble<LastUpdated>(LocalNow() - LastUpdatedBias);
    return WriteTableHeader(*this, Table, Header, data_header_layout::ChangedMark, false, true);
}

void TDataFile::MarkHeaderChanged() { MarkTableHeaderChanged(Table, Header, data_header_layout::ChangedMark); }

void TDataFile::Truncate() {
    TBufferedFile::Truncate();
    // The change counter goes on: others compare it with what they saw.
    Header.Put<std::uint32_t, FirstFreeRecord>(0);
    Header.Put<std::uint32_t, NextRecord>(1);
    Header.Put<std::uint32_t, LastRecordID>(0);
    Header.Put<std::uint32_t, LastAutoInc>(0);
    Header.Put<std::uint32_t, RecordCount>(0);
    MarkChanged();
}

// Reads the header into memory again whatever the outcome, then compares the counter from before.
// The field descriptors are not read again.
bool TDataFile::HeaderChanged() {
    const std::uint32_t Before = Header.ChangeCounter();
    ReadHeader();
    return Header.ChangeCounter() != Before;
}

// ---- Field descriptors ----

void TDataFile::SetFieldDescs(std::span<const TFieldDescriptor> Descriptors) {
    // All checks come before the first assignment, so a refused list leaves the present fields and
    // record length in force.
    if (Descriptors.size() > MaxFieldCount) RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    std::uint16_t BlobFields = 0;
    std::uint64_t Length = record_layout::Fields;
    for (const TFieldDescriptor& Descriptor : Descriptors) {
        if (Descriptor.EngineDataType() == TypeBLOB) {
            // Tested before counting up, so exactly MaxBlobFieldCount BLOB fields are accepted.
            if (BlobFields == MaxBlobFieldCount) RaiseTableError(Table, REZEZO_BLOBLIMIT);
            ++BlobFields;
        }
        // Each stored field takes one byte more than its physical size, and computed fields take
        // no room. Fields of 4 and 20 bytes add 5 + 21 = 26 to the fixed part. The 64-bit sum
        // cannot wrap before the limit is tested.
        if (!Descriptor.Computed()) Length += std::uint64_t{Descriptor.PhysicalSize()} + 1;
    }
    Length = RoundUpTo8(Length);
    // The limit applies to the rounded length, since that is what each record occupies.
    if (Length > RecordLengthLimit) RaiseTableError(Table, REZEZO_RECTOOBIG);

    FieldDescs.assign(Descriptors.begin(), Descriptors.end());
    SetFieldCount(static_cast<std::uint16_t>(Descriptors.size()));
    SetBlobFieldCount(BlobFields);
    SetRecordSize(static_cast<std::uint16_t>(Length));
    MarkChanged();
    // Separate from the header's mark: after this call both WriteHeader and WriteFieldDescs are
    // needed, or the count and length on disk would not fit the descriptors there.
    FieldDescsChanged = true;
}

void TDataFile::ReadFieldDescs() {
    const std::size_t Count = GetFieldCount();
    if (Count > MaxFieldCount) RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    // A count whose descriptors pass the end of the file is a damaged header,
    // not a failed read.
    if (static_cast<std::int64_t>(DescriptorsOffset + Count * FieldDescriptorSize) > GetSize())
        RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    std::vector<std::uint8_t> Area(Count * FieldDescriptorSize);
    if (!Area.empty()) {
        {
            // Seek and read depend on the same file position, so they are kept together in one
            // section. Deciphering needs no file and happens after its end.
            TFileSectionGuard Section(*this);
            Seek(SeekFromStart, DescriptorsOffset);
            ReadBuffer(Area.data(), static_cast<std::int32_t>(Area.size()), false);
        }
        // The array is enciphered as one piece in WriteFieldDescs, so it must be deciphered as one
        // piece and not descriptor by descriptor.
        if (IsEncrypted()) Table.DecryptBuffer(Area.data(), static_cast<std::int32_t>(Area.size()));
    }
    // Built aside and moved in at the end, so a failed read keeps the old descriptors. On disk
    // they lie FieldDescriptorSize apart, but only StoredSize bytes of each are taken.
    std::vector<TFieldDescriptor> Read(Count);
    for (std::size_t i = 0; i < Count; ++i)
        std::memcpy(Read[i].Bytes.data(), Area.data() + i * FieldDescriptorSize,
                    TFieldDescriptor::StoredSize);
    FieldDescs = std::move(Read);
    FieldDescsChanged = false;
}

void TDataFile::SetRemoteImage(const TTableFileHeader& Image, std::span<const TFieldDescriptor> Descriptors) {
    const std::uint16_t Count = Image.Get<std::uint16_t, FieldCount>();
    // The count in the image has to agree with the descriptors that came with it, because
    // GetHeaderSize and the lookups rely on the two being equal.
    if (Count > MaxFieldCount || Count != Descriptors.size()) RaiseTableError(Table, REZEZO_HEADERCORRUPT);
    std::vector<TFieldDescriptor> Taken(Count);
    for (std::size_t i = 0; i < Count; ++i)
        std::memcpy(Taken[i].Bytes.data(), Descriptors[i].Bytes.data(), TFieldDescriptor::StoredSize);
    Header = Image;
    // The image may have been taken while its sender had changes pending. Here it counts as
    // unchanged, so an unforced WriteHeader has nothing to do.
    Header.Bytes[data_header_layout::ChangedMark] = 0;
    FieldDescs = std::move(Taken);
    FieldDescsChanged = false;
}

void TDataFile::SetRemoteCounters(std::uint32_t PhysicalRecordCount, std::uint32_t LastAutoIncValue,
                                  TDateTime LastUpdatedValue, std::uint32_t RecordCountValue) {
    // A mirror of the server's header: nothing here is ever written.
    Header.Put<std::uint32_t, NextRecord>(PhysicalRecordCount + 1);
    Header.Put<std::uint32_t, LastAutoInc>(LastAutoIncValue);
    Header.PutDouble<LastUpdated>(LastUpdatedValue - LastUpdatedBias);
    Header.Put<std::uint32_t, RecordCount>(RecordCountValue);
}

bool TDataFile::WriteFieldDescs() {
    if (!FieldDescsChanged) return false;
    // Only the stored part goes to disk; the memory-only part is zero there.
    std::vector<std::uint8_t> Area(FieldDescs.size() * FieldDescriptorSize, 0);
    for (std::size_t i = 0; i < FieldDescs.size(); ++i)
        std::memcpy(Area.data() + i * FieldDescriptorSize, FieldDescs[i].Bytes.data(),
                    TFieldDescriptor::StoredSize);
    if (!Area.empty()) {
        // Enciphers the copy in Area, so the descriptors in memory stay readable. It is done
        // before the section begins, which keeps the section short.
        if (IsEncrypted()) Table.EncryptBuffer(Area.data(), static_cast<std::int32_t>(Area.size()));
        TFileSectionGuard Section(*this);
        Seek(SeekFromStart, DescriptorsOffset);
        WriteBuffer(Area.data(), static_cast<std::int32_t>(Area.size()));
    }
    if (Table.GetForceBufferFlush()) FlushFile();
    // Cleared last, so a write or flush that fails leaves the change waiting for another try.
    FieldDescsChanged = false;
    return true;
}

// Positions count from 1, and the two built-in fields are found by their reserved numbers. The
// pointer leads into FieldDescs and is no longer valid once that list is replaced, as by
// SetFieldDescs or closing.
TFieldDescriptor* TDataFile::GetFieldDesc(int Position) {
    if (Position == RecordIDFieldNo) return &RecordIDDesc;
    if (Position == RecordHashFieldNo) return &RecordHashDesc;
    if (Position < 1 || static_cast<std::size_t>(Position) > FieldDescs.size()) return nullptr;
    return &FieldDescs[static_cast<std::size_t>(Position) - 1];
}

// Searches by the number stored in the descriptor, which can differ from its place in the list. A
// field numbered 7 in third place is found and gets list position 3.
TFieldDescriptor* TDataFile::FindFieldDescByNumber(int Number) {
    if (Number == RecordIDFieldNo) return &RecordIDDesc;
    if (Number == RecordHashFieldNo) return &RecordHashDesc;
    for (std::size_t i = 0; i < FieldDescs.size(); ++i) {
        if (FieldDescs[i].FieldNo() == Number) {
            FieldDescs[i].SetListPosition(static_cast<std::uint16_t>(i + 1));
            return &FieldDescs[i];
        }
    }
    return nullptr;
}

// Gives the position in the list, not the stored number, despite the name, and 0 when there is no
// such field. The built-in names are tried first, so they win over a listed field of the same
// name.
int TDataFile::GetFieldNumber(std::string_view Name) {
    const std::string_view Wanted = TrimmedView(Name);
    if (CompareNames(Wanted, "RecordID") == 0) return RecordIDFieldNo;
    if (CompareNames(Wanted, "RecordHash") == 0) return RecordHashFieldNo;
    for (std::size_t i = 0; i < FieldDescs.size(); ++i)
        if (CompareNames(TrimmedView(FieldDescs[i].FieldName()), Wanted) == 0) return static_cast<int>(i + 1);
    return 0;
}

TFieldDescriptor* TDataFile::FindFieldDesc(std::string_view Name) {
    const int Position = GetFieldNumber(Name);
    if (Position == 0) return nullptr;
    TFieldDescriptor* Found = GetFieldDesc(Position);
    // Only fields from the list have a place in it; the built-in ones are returned without one
    // being set.
    if (Position > 0) Found->SetListPosition(static_cast<std::uint16_t>(Position));
    return Found;
}

// Takes over only what leaves the record layout alone. Type, sizes and field number are not
// copied, since existing records were laid out by them. A position outside the list is ignored
// without an error.
void TDataFile::UpdateFieldDesc(int Position, const TFieldDescriptor& Source) {
    if (Position < 1 || static_cast<std::size_t>(Position) > FieldDescs.size()) return;
    TFieldDescriptor& Target = FieldDescs[static_cast<std::size_t>(Position) - 1];
    Target.SetFieldName(Source.FieldName());
    Target.SetEngineDataSubType(Source.EngineDataSubType());
    Target.SetDescription(Source.Description());
    Target.SetRequired(Source.Required());
    Target.SetMinValue(Source.MinValue());
    Target.SetMaxValue(Source.MaxValue());
    Target.SetDefaultValue(Source.DefaultValue());
    FieldDescsChanged = true;
}

void TDataFile::SetFieldNumber(int Position, std::int16_t Number) {
    if (Position < 1 || static_cast<std::size_t>(Position) > FieldDescs.size()) return;
    FieldDescs[static_cast<std::size_t>(Position) - 1].SetFieldNo(Number);
    FieldDescsChanged = true;
}

void TDataFile::SetFieldCompression(int Position, std::uint8_t Level) {
    if (Position < 1 || static_cast<std::size_t>(Position) > FieldDescs.size()) return;
    FieldDescs[static_cast<std::size_t>(Position) - 1].SetCompression(Level);
    FieldDescsChanged = true;
}

// ---- Header ----

void TDataFile::SetTableInfo(const TDataTableInfo& Info) {
    Header.Put<std::uint32_t, LocaleID>(Info.LocaleID);
    Header.Put<std::uint16_t, UserMajorVersion>(Info.UserMajorVersion);
    Header.Put<std::uint16_t, UserMinorVersion>(Info.UserMinorVersion);
    Header.Bytes[Encrypted] = Info.Encrypted ? 1 : 0;
    std::memcpy(Header.Bytes.data() + PasswordCheck, Info.PasswordCheck.data(), PasswordCheckSize);
    Header.PutText<Description, DescriptionLength>(Info.Description);
    Header.Put<std::uint32_t, IndexPageSize>(Info.IndexPageSize);
    Header.Put<std::uint32_t, BlobBlockSize>(Info.BlobBlockSize);
    // 0xFFFFFFFF is stored as 0; other values go in unchanged.
    Header.Put<std::uint32_t, LastAutoInc>(Info.LastAutoInc == 0xFFFFFFFFu ? 0 : Info.LastAutoInc);
    MarkChanged();
}

std::uint32_t TDataFile::GetRecordCount() const { return Header.Get<std::uint32_t, RecordCount>(); }
void TDataFile::SetRecordCount(std::uint32_t Value) { SetHeaderValue<std::uint32_t, RecordCount>(Value); }
void TDataFile::IncRecordCount() { SetRecordCount(GetRecordCount() + 1); }
void TDataFile::DecRecordCount() {
    // Stops at 0, since the unsigned count would otherwise wrap round to its largest value.
    if (GetRecordCount() > 0) SetRecordCount(GetRecordCount() - 1);
}

std::uint32_t TDataFile::GetNextRecordNumber() const { return Header.Get<std::uint32_t, NextRecord>(); }
void TDataFile::SetNextRecordNumber(std::uint32_t Value) { SetHeaderValue<std::uint32_t, NextRecord>(Value); }
std::uint16_t TDataFile::GetFieldCount() const { return Header.Get<std::uint16_t, FieldCount>(); }
void TDataFile::SetFieldCount(std::uint16_t Value) { SetHeaderValue<std::uint16_t, FieldCount>(Value); }
std::uint16_t TDataFile::GetBlobFieldCount() const { return Header.Get<std::uint16_t, BlobFieldCount>(); }
void TDataFile::SetBlobFieldCount(std::uint16_t Value) { SetHeaderValue<std::uint16_t, BlobFieldCount>(Value); }
std::uint16_t TDataFile::GetRecordSize() const { return Header.Get<std::uint16_t, RecordLength>(); }
void TDataFile::SetRecordSize(std::uint16_t Value) { SetHeaderValue<std::uint16_t, RecordLength>(Value); }

std::uint32_t TDataFile::GetLastRecordID() const { return Header.Get<std::uint32_t, LastRecordID>(); }
void TDataFile::SetLastRecordID(std::uint32_t Value) { SetHeaderValue<std::uint32_t, LastRecordID>(Value); }
// The advanced value goes into the header before it is returned, so the next call continues from
// it. Until the header is written, the file still holds the old one.
std::uint32_t TDataFile::NextRecordID() {
    const std::uint32_t Value = NextCounterValue(GetLastRecordID());
    SetLastRecordID(Value);
    return Value;
}

std::uint32_t TDataFile::GetLastAutoInc() const { return Header.Get<std::uint32_t, LastAutoInc>(); }
void TDataFile::SetLastAutoInc(std::uint32_t Value) { SetHeaderValue<std::uint32_t, LastAutoInc>(Value); }

std::uint32_t TDataFile::GetBlobCounter() const { return Header.Get<std::uint32_t, BlobCounter>(); }
// Works like NextRecordID on a counter of its own, which Truncate does not reset.
std::uint32_t TDataFile::NextBlobNumber() {
    const std::uint32_t Value = NextCounterValue(GetBlobCounter());
    SetHeaderValue<std::uint32_t, BlobCounter>(Value);
    return Value;
}

std::uint32_t TDataFile::GetBlobBlockSize() const { return Header.Get<std::uint32_t, BlobBlockSize>(); }
std::uint32_t TDataFile::GetIndexPageSize() const { return Header.Get<std::uint32_t, IndexPageSize>(); }
std::uint32_t TDataFile::GetLocaleID() const { return Header.Get<std::uint32_t, LocaleID>(); }
std::uint16_t TDataFile::GetUserMajorVersion() const { return Header.Get<std::uint16_t, UserMajorVersion>(); }
std::uint16_t TDataFile::GetUserMinorVersion() const { return Header.Get<std::uint16_t, UserMinorVersion>(); }
std::string TDataFile::GetDescription() const { return Header.GetText<Description, DescriptionLength>(); }
TDateTime TDataFile::GetLastUpdated() const { return Header.GetDouble<LastUpdated>() + LastUpdatedBias; }

TPasswordCheckBlock TDataFile::GetPasswordCheck() const {
    TPasswordCheckBlock Block{};
    std::memcpy(Block.data(), Header.Bytes.data() + PasswordCheck, Block.size());
    return Block;
}

// A stored head of 0 means that no record is free, and the answer is then the number just past the
// end. With 10 records and none deleted it is 11.
std::uint32_t TDataFile::GetFreeRecord() const {
    const std::uint32_t Head = Header.Get<std::uint32_t, FirstFreeRecord>();
    return Head != 0 ? Head : GetNextRecordNumber();
}

void TDataFile::SetFreeRecord(std::uint32_t Value) { SetHeaderValue<std::uint32_t, FirstFreeRecord>(Value); }

// ---- Records ----

bool TDataFile::GetRecord(TCacheCursor* Cursor, std::uint32_t Number, bool ReadAhead,
                          TReadDirection Direction, TRecord*& Record) {
    // Cleared first, so the caller does not keep a pointer from an earlier call when the buffer
    // cannot be had.
    Record = nullptr;
    TBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, 0, Number, ReadAhead, Direction, Buffer)) return false;
    // Valid because NewBuffer makes nothing but TRecord objects for this file.
    Record = static_cast<TRecord*>(Buffer);
    return true;
}

// Takes the head of the free chain, or a new record at the end when the chain is empty. With a
// chain 7, 3 it gives record 7 and makes 3 the head. The record count is left to the caller, as is
// releasing the record.
bool TDataFile::TakeRecordSlot(TCacheCursor* Cursor, TRecord*& Record) {
    Record = nullptr;
    // Read raw, since GetFreeRecord hides the difference between a chained record and a new one.
    const std::uint32_t Head = Header.Get<std::uint32_t, FirstFreeRecord>();
    // A damaged head must not hand out a record that lives outside the
    // chain: its data would be overwritten.
    if (Head != 0 && Head > GetUnitCount()) RaiseBuffersCorrupt();
    TRecord* Slot = nullptr;
    if (!GetRecord(Cursor, GetFreeRecord(), false, TReadDirection::None, Slot)) return false;
    if (Head != 0 && Slot->GetStatus() != record_layout::StatusDeleted) {
        // The buffer has to be given back before the exception leaves, because the caller never
        // receives a pointer to release.
        ReleaseBuffer(Slot);
        RaiseBuffersCorrupt();
    }
    // The link must be read before the next line writes the record number over it.
    SetFreeRecord(Slot->GetNextFree());
    Slot->SetRecordNo(Slot->Number);
    Record = Slot;
    return true;
}

void TDataFile::FreeRecordSlot(TRecord& Record) {
    Record.SetStatus(record_layout::StatusDeleted);
    const std::uint32_t Head = GetFreeRecord();
    // With an empty chain GetFreeRecord gives the next record number, which is no real link, so 0
    // is stored to end the chain. With 10 records and none free, deleting record 4 sees 11, stores
    // link 0 and makes 4 the head.
    Record.SetNextFree(Head == GetNextRecordNumber() ? 0 : Head);
    SetFreeRecord(Record.Number);
}

}  // namespace rezezo
