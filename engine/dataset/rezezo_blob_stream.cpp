/*
 * Passes reads, writes, seeks and resizing of one BLOB field to the dataset's cursor, using the
 * record buffer and field number taken once at construction. The constructor opens the BLOB unless
 * an edited one is already open; the destructor frees it under the same test, so a changed BLOB
 * outlives the stream. In between, Opened decides whether a call reaches the cursor, and
 * IsModified tells the destructor to mark the field and raise the change event.
 */
#include "engine/dataset/rezezo_blob_stream.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include "engine/core/tables/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/rezezo_record.h"

namespace rezezo::dataset {

namespace {

// The cursor takes 32-bit values, so a seek to 2147483648 reaches it as -1 instead of wrapping.
constexpr std::int64_t Addressable = std::numeric_limits<std::int32_t>::max();

// A position or count the cursor can take; -1 (which its checks refuse)
// for any other.
std::int32_t CursorValue(std::int64_t Value) { return Value >= 0 && Value <= Addressable ? std::int32_t(Value) : -1; }

}  // namespace

TREZEZOBlobStream::TREZEZOBlobStream(TBlobField& Field, TBlobStreamMode Mode)
    : Field(Field), DataSet(dynamic_cast<TREZEZOBaseDataSet*>(Field.DataSet())), FieldNo(Field.FieldNo()) {
    if (DataSet == nullptr || DataSet->Cursor() == nullptr)
        return;
    Record = DataSet->GetActiveRecordBuffer();
    if (Record == nullptr)
        return;
    Physical = DataSet->PhysicalFieldNumbers();
    if (Mode != bmRead) {
        if (Field.ReadOnly())
            DatabaseErrorFmt("Field '%s' cannot be modified", {Field.DisplayName()}, DataSet);
        Writable = DataSet->BlobWriteAllowed();
        if (!Writable)
            Mode = bmRead;
    }
    // A modified field's BLOB is still open in the cursor from an earlier stream, so it is not
    // opened again.
    if (OtherRecord() || !Field.Modified()) {
        std::int32_t Size = 0;
        DataSet->Cursor()->OpenBlob(FieldNo, *Record, Writable ? BlobModeReadWrite : BlobModeRead, Physical, false,
                                    Size);
    }
    // Set before Truncate, which does nothing on a stream that is not open.
    Opened = true;
    if (Mode == bmWrite)
        Truncate();
}

TREZEZOBlobStream::~TREZEZOBlobStream() {
    if (!Opened)
        return;
    // Marked first, so the test below sees a changed field and leaves its BLOB open for post or
    // cancel.
    if (IsModified)
        Field.SetModified(true);
    // An exception leaving a destructor would end the program.
    try {
        if (OtherRecord() || !Field.Modified())
            DataSet->Cursor()->FreeBlob(FieldNo, *Record, Physical);
        if (IsModified)
            DataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&Field));
    } catch (...) {
        HandleException(std::current_exception());
    }
}

bool TREZEZOBlobStream::OtherRecord() const {
    return DataSet->State() == dsFilter || DataSet->State() == dsOldValue;
}

std::int64_t TREZEZOBlobStream::Read(void* Buffer, std::int64_t Count) {
    if (!Opened)
        return 0;
    std::int32_t Copied = 0;
    // A larger Count is cut to the 32-bit limit and gives a short read.
    DataSet->Cursor()->GetBlob(FieldNo, *Record, CursorValue(Position), Buffer,
                               CursorValue(std::min(Count, Addressable)), Copied, Physical);
    Position += Copied;
    return Copied;
}

std::int64_t TREZEZOBlobStream::Write(const void* Buffer, std::int64_t Count) {
    if (!Opened || !Writable)
        return 0;
    DataSet->Cursor()->PutBlob(FieldNo, *Record, CursorValue(Position), Buffer, CursorValue(Count), Physical);
    Position += Count;
    IsModified = true;
    return Count;
}

std::int64_t TREZEZOBlobStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        // Results below zero or past the end are kept as they are until the next read or write.
        Position = Offset;
        break;
    case TSeekOrigin::soCurrent:
        Position += Offset;
        break;
    case TSeekOrigin::soEnd:
        Position = GetBlobSize() + Offset;
        break;
    }
    return Position;
}

std::int64_t TREZEZOBlobStream::GetBlobSize() const {
    if (!Opened)
        return 0;
    std::int32_t Size = 0;
    DataSet->Cursor()->GetBlobSize(FieldNo, *Record, Size, Physical);
    return Size;
}

void TREZEZOBlobStream::SetSize(std::int64_t NewSize) {
    if (!Opened)
        return;
    const std::int64_t Now = GetBlobSize();
    if (Now == NewSize)
        return;
    // Growing from 10 to 25 bytes is a put of no bytes at position 25; Position stays.
    if (Now < NewSize)
        DataSet->Cursor()->PutBlob(FieldNo, *Record, CursorValue(NewSize), nullptr, 0, Physical);
    else
        DataSet->Cursor()->TruncateBlob(FieldNo, *Record, CursorValue(NewSize), Physical);
    IsModified = true;
}

void TREZEZOBlobStream::Truncate() {
    if (!Opened)
        return;
    DataSet->Cursor()->TruncateBlob(FieldNo, *Record, CursorValue(Position), Physical);
    IsModified = true;
}

}  // namespace rezezo::dataset
