/*
 * Helpers for tests that write and read BLOB fields through a cursor. The fixture keeps Record, a
 * working copy of one row, apart from the cursor's own buffers; LoadRecord and SaveRecord copy
 * between the two. A test creates the table, opens it, makes or loads a record, and only then
 * works on values. WriteValue goes through to the stored row, while the word and has-value readers
 * look at the working copy alone.
 */
#include "engine/cursor/blob_chain_checker_testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/little_endian.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/values/field_types.h"

namespace korvex::testing {

// Returns the new record's number, or 0 with a test failure when no slot is given. Source receives
// the same number and ID, so the caller can go on using it as the stored record.
std::uint32_t AppendTestRecord(rezezo::TDataCursor& Cursor, rezezo::TRecord& Source) {
    rezezo::TRecord* Slot = nullptr;
    if (!Cursor.NewRecordSlot(Slot)) {
        ADD_FAILURE() << "no record slot";
        return 0;
    }
    const std::uint32_t Number = Slot->Number;
    // Copied before the setters run, so that Source's old bytes cannot replace the status, number
    // and ID given to the slot.
    std::memcpy(Slot->Data.get(), Source.Data.get(), Slot->DataSize);
    Slot->SetStatus(rezezo::record_layout::StatusLive);
    Slot->SetRecordNo(Number);
    Slot->SetRecordID(Cursor.NextRecordID());
    Slot->Dirty = true;
    Source.SetRecordNo(Number);
    Source.SetRecordID(Slot->GetRecordID());
    Cursor.IncRecordCount();
    Cursor.ReleaseRecordBuffer(Slot);
    return Number;
}

// Fields 2 and 4 are both memos and differ in compression, so tests can compare the two forms.
rezezo::TTableDefinition BlobDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.BlobBlockSize = 512;
    D.Fields = {CursorField(1, "Naziv", rezezo::TypeString, 0, 20),
                CursorField(2, "Opis", rezezo::TypeBLOB, rezezo::SubTypeMemo),
                CursorField(3, "Slika", rezezo::TypeBLOB, rezezo::SubTypeGraphic),
                CursorField(4, "Stisnjen", rezezo::TypeBLOB, rezezo::SubTypeMemo)};
    // Index 3 is field number 4: the list counts from 0, field numbers from 1.
    D.Fields[3].SetCompression(6);
    return D;
}

void TBlobCursorFixture::CreateBlobTable(rezezo::TTableDefinition Definition) { Create("Blobi", Definition); }

void TBlobCursorFixture::OpenBlobTable(bool Exclusive) {
    Cursor = &NewCursor("Blobi", Exclusive);
    Cursor->OpenCursor();
    Record = Cursor->Table()->AllocRecord();
}

void TBlobCursorFixture::CloseBlobTable() {
    Cursor->Table()->FlushBuffers(false);
    // Record came from the cursor's table, so it is let go before the cursor is deleted.
    Record.reset();
    delete Cursor;
    Cursor = nullptr;
}

std::uint32_t TBlobCursorFixture::NewRecord() {
    // Zeroing also clears the has-value bytes, so the fields of a new record start without a
    // value.
    std::memset(Record->Data.get(), 0, Record->DataSize);
    return AppendTestRecord(*Cursor, *Record);
}

void TBlobCursorFixture::LoadRecord(std::uint32_t Number) {
    rezezo::TRecord* Stored = nullptr;
    // On failure this leaves only LoadRecord; the caller runs on with Record unchanged.
    ASSERT_TRUE(Cursor->GetRecordBuffer(Number, Stored));
    std::memcpy(Record->Data.get(), Stored->Data.get(), Record->DataSize);
    Cursor->ReleaseRecordBuffer(Stored);
}

void TBlobCursorFixture::SaveRecord() {
    rezezo::TRecord* Stored = nullptr;
    // Despite its name, the call's result serves here as the record number to fetch.
    const std::uint32_t Number = std::uint32_t(Cursor->GetRecordErrorCode(*Record));
    ASSERT_TRUE(Cursor->GetRecordBuffer(Number, Stored, false));
    std::memcpy(Stored->Data.get(), Record->Data.get(), Record->DataSize);
    // Set while the buffer is still held, together with the change it marks.
    Stored->Dirty = true;
    Cursor->ReleaseRecordBuffer(Stored);
}

// Freeing comes last, because the steps before it work on the open BLOBs. The stored row is not
// updated here; WriteValue calls SaveRecord afterwards for that.
void TBlobCursorFixture::WriteSequence() {
    Cursor->AssignBlobIds(*Record, false);
    Cursor->WriteChangedBlobs();
    Cursor->StoreOpenBlobs(*Record, false);
    Cursor->FreeAllBlobs(false);
}

void TBlobCursorFixture::WriteValue(int Field, const std::vector<std::uint8_t>& Bytes) {
    std::int32_t Size = 0;
    Cursor->OpenBlob(Field, *Record, rezezo::BlobModeReadWrite, false, true, Size);
    // Without this a shorter value would keep the old tail: 4 bytes written over 10 would leave 6
    // old ones behind.
    Cursor->TruncateBlob(Field, *Record, 0, false);
    Cursor->PutBlob(Field, *Record, 0, Bytes.data(), std::int32_t(Bytes.size()), false);
    WriteSequence();
    SaveRecord();
}

std::vector<std::uint8_t> TBlobCursorFixture::ReadValue(int Field) {
    std::int32_t Size = 0;
    Cursor->OpenBlob(Field, *Record, rezezo::BlobModeRead, false, false, Size);
    // OpenBlob reports the length, which sizes the buffer; GetBlob must then deliver exactly that
    // many bytes.
    std::vector<std::uint8_t> Bytes(std::size_t(Size), 0);
    std::int32_t Copied = 0;
    Cursor->GetBlob(Field, *Record, 0, Bytes.data(), Size, Copied, false);
    EXPECT_EQ(Copied, Size);
    Cursor->FreeBlob(Field, *Record, false);
    return Bytes;
}

// The field's data starts one byte after its has-value byte: with NullOffset 10 the first word is
// bytes 11 to 14.
std::int32_t TBlobCursorFixture::FirstWord(int Field) const {
    return rezezo::GetLittleEndian<std::int32_t>(Record->Data.get() + Cursor->GetFieldDesc(Field)->NullOffset() + 1);
}

std::int32_t TBlobCursorFixture::SecondWord(int Field) const {
    // One has-value byte and the four bytes of the first word come before it.
    return rezezo::GetLittleEndian<std::int32_t>(Record->Data.get() + Cursor->GetFieldDesc(Field)->NullOffset() + 5);
}

bool TBlobCursorFixture::HasValue(int Field) const {
    return Record->Data[Cursor->GetFieldDesc(Field)->NullOffset()] != 0;
}

}  // namespace korvex::testing
