// Field values in record buffers: reading and storing them with the store
// rules, the record prefix, and the descriptor lookups by name.
#include <cstring>
#include <string>

#include "engine/core/little_endian.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/boolean_values.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

namespace {

// The two values PutFieldValue compares Descriptor.CharCase() with; a string field with another
// value keeps its letters as given.
constexpr std::uint8_t CaseLower = 1;
constexpr std::uint8_t CaseUpper = 2;

}  // namespace

// ---- Values ----

void TDataCursor::GetFieldValue(const TFieldDescriptor& Descriptor, const TRecord& Record, void* Value,
                                bool& IsNull) {
    // Comes before the offset becomes an address: a descriptor kept as stored from a damaged table
    // can point past the record, and then nothing is read and Value stays untouched.
    CheckFieldBounds(Descriptor, Record);
    const std::uint8_t* At = Record.Data.get() + Descriptor.NullOffset();
    // Fields with a negative number, such as the record ID and hash, have no null-flag byte: their
    // value starts at NullOffset() itself, so it is copied from At and not from At + 1.
    if (Descriptor.FieldNo() < 0) {
        IsNull = false;
        if (Value != nullptr) std::memcpy(Value, At, Descriptor.PhysicalSize());
        return;
    }
    IsNull = At[0] == 0;
    // A caller that needs only the null flag passes no buffer, as ReadColumnValue does for a BLOB.
    if (Value == nullptr) return;
    // A BLOB yields only its first word, so Value needs 4 bytes for it whatever size the
    // descriptor claims. The second word is read by GetBlobNumber.
    const std::size_t Count =
        Descriptor.EngineDataType() == TypeBLOB ? sizeof(std::int32_t) : Descriptor.PhysicalSize();
    std::memcpy(Value, At + 1, Count);
}

// Stores one value behind its null flag: At[0] is 0 for null and 1 for a value, and the bytes
// follow from At + 1. A computed field without AllowComputed and a hidden field are passed over
// silently, leaving the record and its Dirty mark as they were.
void TDataCursor::PutFieldValue(const TFieldDescriptor& Descriptor, TRecord& Record, const void* Value,
                                bool AllowComputed, bool BlobEmpty) {
    if (Descriptor.Computed() && !AllowComputed) return;
    if (Descriptor.FieldNo() < 0) return;
    CheckFieldBounds(Descriptor, Record);
    std::uint8_t* At = Record.Data.get() + Descriptor.NullOffset();
    std::uint8_t* Bytes = At + 1;
    const std::size_t Size = Descriptor.PhysicalSize();
    const std::uint8_t Type = Descriptor.EngineDataType();
    Record.Dirty = true;
    if (Value == nullptr) {
        // For a BLOB only the first word is cleared; the number in the second word stays.
        std::memset(Bytes, 0, Type == TypeBLOB ? sizeof(std::int32_t) : Size);
        At[0] = 0;
    } else if (Type == TypeString) {
        // The whole field is cleared first, so that "abc" stored over a longer text leaves none of
        // the old letters behind its end.
        std::memset(Bytes, 0, Size);
        // The last byte keeps the #0.
        std::size_t Length = Size > 0 ? strnlen(static_cast<const char*>(Value), Size - 1) : 0;
        std::memcpy(Bytes, Value, Length);
        // Length must shrink with the blanks, because the null flag is taken from it: "abc   "
        // goes from 6 to 3, and "   " goes to 0 and becomes null. A fixed-length string keeps its
        // blanks and so its value.
        if (Descriptor.EngineDataSubType() != SubTypeFixedChar)
            while (Length > 0 && Bytes[Length - 1] == ' ') Bytes[--Length] = 0;
        // The table's own locale decides how letters change case; the cursor's LocaleID serves
        // only while there is no table.
        const std::uint32_t Locale = Table_ != nullptr ? Table_->GetLocaleID() : LocaleID;
        if (Size > 0 && Descriptor.CharCase() == CaseLower) LocaleLowerCase(Locale, reinterpret_cast<char*>(Bytes));
        if (Size > 0 && Descriptor.CharCase() == CaseUpper) LocaleUpperCase(Locale, reinterpret_cast<char*>(Bytes));
        // An empty string is stored as null.
        At[0] = Length > 0 ? 1 : 0;
    } else if (Type == TypeBLOB) {
        // The second word is not written here. A first word of 5 has a value and 0 is null, while
        // -3 has a value unless BlobEmpty says that the open value is empty.
        const std::int32_t First = GetLittleEndian<std::int32_t>(static_cast<const std::uint8_t*>(Value));
        PutLittleEndian<std::int32_t>(Bytes, First);
        // A negative first word is the handle of a value open here.
        At[0] = First < 0 ? (BlobEmpty ? 0 : 1) : (First != 0 ? 1 : 0);
    } else {
        std::memcpy(Bytes, Value, Size);
        // Runs on the copied bytes, so 2 or 65,535 ends up as 1 in the record. The size test keeps
        // the two-byte access within the field.
        if (Type == TypeBoolean && Size >= sizeof(std::int16_t))
            PutLittleEndian<std::int16_t>(Bytes, NormalizeBoolean(GetLittleEndian<std::int16_t>(Bytes)));
        At[0] = 1;
    }
    // Computed fields follow each store into an ordinary one. A store into a computed field starts
    // no calculation, so a calculation that stores its results through here does not set off
    // another.
    if (!Descriptor.Computed()) CalcFields(Record);
}

void TDataCursor::GetField(int FieldNo, const TRecord& Record, void* Value, bool& IsNull) {
    GetFieldValue(*GetFieldDesc(FieldNo), Record, Value, IsNull);
}

// Takes the table's own field numbers, negative ones included. GetPhysicalFieldDesc answers an
// unknown number with null, which has to become an error before the descriptor is used.
void TDataCursor::GetPhysicalField(int FieldNo, const TRecord& Record, void* Value, bool& IsNull) {
    const TFieldDescriptor* D = GetPhysicalFieldDesc(FieldNo);
    if (D == nullptr) RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(FieldNo));
    GetFieldValue(*D, Record, Value, IsNull);
}

void TDataCursor::PutField(int FieldNo, TRecord& Record, const void* Value, bool AllowComputed, bool BlobEmpty) {
    PutFieldValue(*GetFieldDesc(FieldNo), Record, Value, AllowComputed, BlobEmpty);
}

// Always passes false for AllowComputed, so a computed field cannot be changed by its physical
// number; PutField is the way to do that.
void TDataCursor::PutPhysicalField(int FieldNo, TRecord& Record, const void* Value, bool BlobEmpty) {
    const TFieldDescriptor* D = GetPhysicalFieldDesc(FieldNo);
    if (D == nullptr) RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(FieldNo));
    PutFieldValue(*D, Record, Value, false, BlobEmpty);
}

// ---- Record prefix ----

std::uint8_t TDataCursor::GetRecordStatus(const TRecord& Record) const { return Record.GetStatus(); }
void TDataCursor::SetRecordStatus(TRecord& Record, std::uint8_t Status) { Record.SetStatus(Status); }

std::int32_t TDataCursor::GetRecordErrorCode(const TRecord& Record) const {
    return GetLittleEndian<std::int32_t>(Record.Data.get() + record_layout::Link);
}

// The code takes the four bytes at record_layout::Link, so setting it overwrites what was there.
// The record is not marked dirty here.
void TDataCursor::SetRecordErrorCode(TRecord& Record, std::int32_t Code) {
    PutLittleEndian<std::int32_t>(Record.Data.get() + record_layout::Link, Code);
}

std::uint32_t TDataCursor::GetRecordID(const TRecord& Record) const { return Record.GetRecordID(); }
void TDataCursor::SetRecordID(TRecord& Record, std::uint32_t ID) { Record.SetRecordID(ID); }
TMD5Digest TDataCursor::GetRecordHash(const TRecord& Record) const { return Record.GetRecordHash(); }
void TDataCursor::SetRecordHash(TRecord& Record, const TMD5Digest& Hash) { Record.SetRecordHash(Hash); }

// ---- BLOB ids ----

const TFieldDescriptor& TDataCursor::BlobFieldDesc(int FieldNo, const TRecord& Record, bool Physical) {
    const TFieldDescriptor* D = Physical ? GetPhysicalFieldDesc(FieldNo) : GetFieldDesc(FieldNo);
    if (D == nullptr) RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(FieldNo));
    // The type is checked before the bounds: a field of another type gives REZEZO_NOTABLOB, and
    // only a real BLOB is tested for room in the record.
    if (D->EngineDataType() != TypeBLOB) RaiseCursorError(REZEZO_NOTABLOB, D->FieldName());
    CheckFieldBounds(*D, Record);
    return *D;
}

std::int32_t TDataCursor::GetBlobNumber(int FieldNo, const TRecord& Record, bool Physical) {
    const TFieldDescriptor& D = BlobFieldDesc(FieldNo, Record, Physical);
    // One flag byte and the 4-byte first word come before the number, so it starts 5 bytes after
    // NullOffset().
    return GetLittleEndian<std::int32_t>(Record.Data.get() + D.NullOffset() + 1 + sizeof(std::int32_t));
}

// Changes only the second word. The null flag and the first word stay, so a null field remains
// null with a new number.
void TDataCursor::SetBlobNumber(int FieldNo, TRecord& Record, std::int32_t Number, bool Physical) {
    const TFieldDescriptor& D = BlobFieldDesc(FieldNo, Record, Physical);
    PutLittleEndian<std::int32_t>(Record.Data.get() + D.NullOffset() + 1 + sizeof(std::int32_t), Number);
    Record.Dirty = true;
}

// ---- Descriptors ----

bool TDataCursor::FieldExists(std::string_view Name) const {
    // Searches only the fields this cursor shows, so "RecordID" is not found here although
    // FindPhysicalFieldNumber answers -1 for it.
    const std::string Wanted = TrimBlanks(Name);
    for (const auto& D : FieldDescs)
        if (CompareNames(TrimBlanks(D->FieldName()), Wanted) == 0) return true;
    return false;
}

TFieldDescriptor* TDataCursor::FindPhysicalFieldDesc(std::string_view Name) {
    return OpenTable().FindFieldDesc(Name);
}

// 0 means no such field. Hidden fields have negative numbers, so a caller must test for 0 and not
// for a positive result.
int TDataCursor::FindPhysicalFieldNumber(std::string_view Name) {
    const TFieldDescriptor* D = FindPhysicalFieldDesc(Name);
    return D != nullptr ? D->FieldNo() : 0;
}

void TDataCursor::UpdateFieldDesc(int Position, const TFieldDescriptor& Descriptor) {
    OpenTable().UpdateFieldDesc(Position, Descriptor);
}

void TDataCursor::SetIndexDesc(std::uint8_t N, const TIndexDescriptor& Definition) {
    TDataTable& T = OpenTable();
    if (N == 0)
        T.AddPrimaryIndex(Definition);
    else if (N == TextIndexNumber)
        T.IndexFile.SetTextIndexDesc(Definition);
    else
        T.UpdateIndexDesc(N, Definition);
    // The cursor keeps facts of its active index, such as field numbers and key length; without
    // the reload they would still describe the old definition.
    if (N == IndexNumber) LoadIndexInfo();
}

// Unlike SetIndexDesc, sends each number, 0 included, down the same path.
void TDataCursor::UpdateIndexDesc(std::uint8_t N, const TIndexDescriptor& Source) {
    OpenTable().UpdateIndexDesc(N, Source);
    if (N == IndexNumber) LoadIndexInfo();
}

}  // namespace rezezo
