/*
 * Builds record images in memory and puts them into a table through a cursor's slot, key and BLOB
 * calls, below record editing. An image starts as zeros, gets its fields through the Set methods
 * and is stored by Append, which returns the record number that the later calls take. Stored
 * records are pinned only for short stretches, and BLOB work runs on a detached copy that is
 * written back at the end. The methods share the cursor's active index and its open BLOBs, so key
 * work restores the index and BLOB work frees what it opened, also on errors.
 */
#include "engine/cursor/records/raw_record_loader_testsupport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/tables/table_file_header.h"

namespace korvex::testing {

namespace {

// Returns a pinned buffer, never null; the caller has to give it back with ReleaseRecordBuffer.
rezezo::TRecord* PinRecord(rezezo::TDataCursor& Cursor, std::uint32_t Number) {
    rezezo::TRecord* Record = nullptr;
    if (!Cursor.GetRecordBuffer(Number, Record)) throw std::runtime_error("the table changed under the loader");
    return Record;
}

// The stored record Number as a detached copy, which BLOB opens may change.
std::unique_ptr<rezezo::TRecord> CopyRecord(rezezo::TDataCursor& Cursor, std::uint32_t Number) {
    std::unique_ptr<rezezo::TRecord> Copy = Cursor.Table()->AllocRecord();
    rezezo::TRecord* Stored = PinRecord(Cursor, Number);
    std::memcpy(Copy->Data.get(), Stored->Data.get(), std::min(Copy->DataSize, Stored->DataSize));
    Cursor.ReleaseRecordBuffer(Stored);
    return Copy;
}

// Guards the narrowing to a signed length: 2,147,483,648 would no longer fit.
std::int32_t BlobLength(std::size_t Size) {
    if (Size > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("a BLOB value longer than 2,147,483,647 bytes");
    return std::int32_t(Size);
}

}  // namespace

// With all bytes zero, each field's has-value byte is 0, so fields that are never set stay null.
std::vector<std::uint8_t> RawRecordLoader::NewImage() const {
    return std::vector<std::uint8_t>(Cursor.GetRecordSize(), 0);
}

void RawRecordLoader::SetField(std::vector<std::uint8_t>& Image, int Number, const void* Value,
                               std::size_t Size) const {
    const rezezo::TFieldDescriptor* Field = Cursor.GetPhysicalFieldDesc(Number);
    if (Field == nullptr) throw std::invalid_argument("no such field");
    const std::size_t Offset = Field->NullOffset();
    const std::size_t Room = Field->PhysicalSize();
    // The field takes its has-value byte and Room bytes: at offset 25 with 4 bytes of room, the
    // image must be at least 30 bytes long.
    if (Offset + 1 + Room > Image.size()) throw std::invalid_argument("field outside the record");
    Image[Offset] = 1;
    // Clearing the whole field first keeps the tail of a longer earlier value from showing behind
    // a shorter new one. A value longer than Room is cut without an error.
    std::fill_n(Image.begin() + Offset + 1, Room, std::uint8_t{0});
    std::memcpy(Image.data() + Offset + 1, Value, std::min(Size, Room));
}

void RawRecordLoader::SetString(std::vector<std::uint8_t>& Image, int Number, std::string_view Text) const {
    SetField(Image, Number, Text.data(), Text.size());
}

// Stores four little-endian bytes. A narrower field keeps the low ones, and a wider one is filled
// with zeros, not with the sign.
void RawRecordLoader::SetInteger(std::vector<std::uint8_t>& Image, int Number, std::int32_t Value) const {
    std::uint8_t Bytes[4];
    rezezo::PutLittleEndian<std::int32_t>(Bytes, Value);
    SetField(Image, Number, Bytes, sizeof Bytes);
}

std::uint32_t RawRecordLoader::Append(const std::vector<std::uint8_t>& Image, bool WithKeys) {
    rezezo::TRecord* Record = nullptr;
    if (!Cursor.NewRecordSlot(Record)) throw std::runtime_error("the table changed under the loader");
    const std::uint32_t Number = Record->Number;
    // An image shorter than the record leaves the rest of the slot as it was, so images should
    // come from NewImage.
    const std::size_t Size = std::min<std::size_t>(Image.size(), Record->DataSize);
    std::memcpy(Record->Data.get(), Image.data(), Size);
    namespace rl = rezezo::record_layout;
    // Status, number, ID and hash go in after the image, because the copy would otherwise
    // overwrite them. The hash comes last, so it is calculated from the finished record.
    Record->Data[rl::Status] = rl::StatusLive;
    Record->SetRecordNo(Number);
    Record->SetRecordID(Cursor.NextRecordID());
    Record->SetRecordHash(Cursor.CalcRecordHash(*Record));
    Record->Dirty = true;
    Cursor.ReleaseRecordBuffer(Record);
    Cursor.IncRecordCount();
    // InsertKeys pins the record again by its number, so the slot is released first. If a key
    // fails, the record and the raised count stay.
    if (WithKeys) InsertKeys(Number);
    return Number;
}

std::uint32_t RawRecordLoader::Append(const std::vector<std::uint8_t>& Image, const std::vector<TLoaderBlob>& Blobs,
                                      bool WithKeys) {
    const std::uint32_t Number = Append(Image, WithKeys);
    StoreBlobs(Number, Blobs);
    return Number;
}

void RawRecordLoader::StoreBlobs(std::uint32_t Number, const std::vector<TLoaderBlob>& Blobs) {
    // BLOB opens may change the record they are given. With a copy, a failure leaves the stored
    // record with its old references.
    std::unique_ptr<rezezo::TRecord> Copy = CopyRecord(Cursor, Number);
    try {
        for (const TLoaderBlob& Blob : Blobs) {
            std::int32_t Size = 0;
            Cursor.OpenBlob(Blob.Field, *Copy, rezezo::BlobModeReadWrite, true, true, Size);
            // Emptied first, so that a shorter value does not keep the end of a longer old one.
            Cursor.TruncateBlob(Blob.Field, *Copy, 0, true);
            Cursor.PutBlob(Blob.Field, *Copy, 0, Blob.Bytes.data(), BlobLength(Blob.Bytes.size()), true);
        }
        // The order matters: the chains are written under the assigned IDs, and only then do their
        // references go into the copy. The opens are freed last, since StoreOpenBlobs works from
        // them.
        Cursor.AssignBlobIds(*Copy, true);
        Cursor.WriteChangedBlobs();
        Cursor.StoreOpenBlobs(*Copy, true);
        Cursor.FreeAllBlobs(false);
    } catch (...) {
        Cursor.FreeAllBlobs(false);
        throw;
    }
    rezezo::TRecord* Stored = PinRecord(Cursor, Number);
    // Copies the whole record back, not just the references, so the stored record must not be
    // changed while StoreBlobs runs.
    std::memcpy(Stored->Data.get(), Copy->Data.get(), std::min(Copy->DataSize, Stored->DataSize));
    Stored->Dirty = true;
    Cursor.ReleaseRecordBuffer(Stored);
}

std::vector<std::uint8_t> RawRecordLoader::ReadBlob(std::uint32_t Number, int Field) {
    std::unique_ptr<rezezo::TRecord> Copy = CopyRecord(Cursor, Number);
    std::int32_t Size = 0;
    Cursor.OpenBlob(Field, *Copy, rezezo::BlobModeRead, true, false, Size);
    std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(Size));
    std::int32_t Copied = 0;
    try {
        Cursor.GetBlob(Field, *Copy, 0, Bytes.data(), Size, Copied, true);
    } catch (...) {
        Cursor.FreeBlob(Field, *Copy, true);
        throw;
    }
    Cursor.FreeBlob(Field, *Copy, true);
    // Keeps only the bytes that were really copied, should they be fewer than the open announced.
    Bytes.resize(std::size_t(Copied));
    return Bytes;
}

// Builds the record's key in index 0 and each secondary index, so three secondary indexes mean
// four calls of Change. BuildKey and the key calls work on the active index, which is why it is
// switched here and put back on both ways out. Key is reused, so Change must not keep the pointer.
template <class Apply>
void RawRecordLoader::ForEachKey(std::uint32_t Number, Apply&& Change) {
    const std::uint8_t Active = Cursor.GetIndexNumber();
    std::vector<std::uint8_t> Key(rezezo::TDataCursor::KeyImageSize);
    try {
        for (std::uint8_t n = 0; n <= Cursor.GetSecondaryIndexCount(); ++n) {
            Cursor.SetIndexNumber(n);
            rezezo::TRecord* Record = PinRecord(Cursor, Number);
            try {
                Cursor.BuildKey(*Record, Key.data());
            } catch (...) {
                Cursor.ReleaseRecordBuffer(Record);
                throw;
            }
            // The pin is given up before Change touches the index; the key is already in its own
            // buffer.
            Cursor.ReleaseRecordBuffer(Record);
            Change(Key.data(), Number);
        }
    } catch (...) {
        Cursor.SetIndexNumber(Active);
        throw;
    }
    Cursor.SetIndexNumber(Active);
}

void RawRecordLoader::InsertKeys(std::uint32_t Number) {
    ForEachKey(Number, [&](const std::uint8_t* Key, std::uint32_t Record) { Cursor.InsertKey(Key, Record); });
}

void RawRecordLoader::DeleteKeys(std::uint32_t Number) {
    ForEachKey(Number, [&](const std::uint8_t* Key, std::uint32_t) { Cursor.DeleteKey(Key); });
}

void RawRecordLoader::Delete(std::uint32_t Number, bool WithKeys) {
    // The keys are built from the stored record, so they have to go while its slot is still in
    // use.
    if (WithKeys) DeleteKeys(Number);
    rezezo::TRecord* Record = PinRecord(Cursor, Number);
    Cursor.FreeRecordSlot(*Record);
    Cursor.ReleaseRecordBuffer(Record);
    Cursor.DecRecordCount();
}

// Builds the key in a scratch record that takes no slot, so nothing in the table changes. The
// result depends on which index is active at the time of the call.
std::vector<std::uint8_t> RawRecordLoader::KeyOf(const std::vector<std::uint8_t>& Image) {
    rezezo::TRecord Scratch(Cursor.Table()->DataFile);
    std::memcpy(Scratch.Data.get(), Image.data(), std::min<std::size_t>(Image.size(), Scratch.DataSize));
    std::vector<std::uint8_t> Key(Cursor.KeyLength());
    Cursor.BuildKey(Scratch, Key.data());
    return Key;
}

}  // namespace korvex::testing
